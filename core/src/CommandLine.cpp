// Command lines as the C runtime of Windows splits them, and quoting that survives the split.
#include "VELCommandLine.h"

#include <string>

void VELSplitCommandLine(const VELUnicodeString& line, VELListValVELUnicodeString& args,
                         int firstIsProgram) {
  const std::u16string_view s = line.View();
  size_t i = 0;
  const size_t n = s.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };

  if (firstIsProgram) {
    // The program name: quotes group, backslashes are plain characters.
    std::u16string program;
    bool quoted = false;
    while (i < n) {
      char16_t c = s[i];
      if (c == u'"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      program.push_back(c);
      ++i;
    }
    args.Append(VELUnicodeString(std::move(program)));
  }

  while (true) {
    while (i < n && blank(s[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n) {
      char16_t c = s[i];
      if (c == u'\\') {
        size_t count = 0;
        while (i < n && s[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < n && s[i] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2 == 1) {
            arg.push_back(u'"');
            ++i;
          }
          // An even count leaves the quote to the next round, where it groups.
        } else {
          arg.append(count, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && s[i + 1] == u'"') {
          // "" inside a group is a literal quote.
          arg.push_back(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      arg.push_back(c);
      ++i;
    }
    args.Append(VELUnicodeString(std::move(arg)));
  }
}

VELUnicodeString VELQuoteArgument(const VELUnicodeString& argument, int force) {
  const std::u16string_view s = argument.View();
  bool needs = force || s.empty() || s.find_first_of(u" \t\"") != std::u16string_view::npos;
  if (!needs) return argument;
  std::u16string out;
  out.push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : s) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      out.append(backslashes * 2 + 1, u'\\');
      out.push_back(u'"');
    } else {
      out.append(backslashes, u'\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  // Backslashes before the closing quote are doubled so the quote still closes the group.
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return VELUnicodeString(std::move(out));
}
