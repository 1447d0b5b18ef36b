// The environment file reader and writer: read a file of arbitrary content, change one variable,
// save, read back.
//
// Input: the file's content, then the new value, then one byte with the value's length and one
// byte that picks the variable (an odd byte: one of the file's own variables; an even byte: a name
// of the table below, valid or not). The change goes through the library's VELChVELEnv and the
// result is read back with VELReadVELEnv and the core's manager. Checked: a refused name or value
// (one that would change other lines, or text that is not UTF-8) fails and leaves the file as it
// was; an accepted change saves a file that is the old one with only the variable's first
// defining line rewritten (or the variable added at the end, on a line break of the file's own
// kind: a line feed, a carriage return and a line feed, or a carriage return), gives the new value
// back, and leaves every other variable as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <KT4INITENV.h>

#include "FuzzSupport.h"

namespace {

const char* const kNames[] = {
    "NEW_VARIABLE", "Path", "A", "x y", "\xC3\xA9t\xC3\xA9", "\xFF\xFE", "", "#comment", "!bang",
    "a=b", "line\nbreak", "cr\rname", "VEL_ROOT ", " VEL_ROOT", ("\xEF\xBB\xBF" "BOM"),
};

struct Snapshot {
  std::vector<std::string> names;                  // in file order, as the manager names them
  std::vector<std::optional<std::string>> values;  // the value each name finds
};

Snapshot Take(const std::string& file) {
  Snapshot s;
  VELSysEnvManager manager;
  VELSysEnv* env = nullptr;
  kt4fuzz::Check(manager.Read(VELUnicodeString(file.c_str()), 1, env, 2) == 0 && env,
                 "an existing environment file reads");
  for (int i = 1; i <= env->GetNbOfVariables(); ++i) {
    s.names.push_back(env->GetVariableName(i).ToUtf8());
    const char* v = env->GetEnv(s.names.back().c_str());
    s.values.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  return s;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The line end that starts at i of text (a line feed, a carriage return and a line feed, or a
// carriage return alone), empty when there is none.
std::string_view LineEndAt(std::string_view text, size_t i) {
  if (i >= text.size() || (text[i] != '\n' && text[i] != '\r')) return {};
  return text.substr(i, text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
}

// The file as a save of the change must leave it: the first line that defines the variable
// rewritten, every other byte kept; or, for a variable the file lacks, the variable appended.
std::string Saved(const std::string& content, const std::string& name, const std::string& value) {
  const size_t bodyStart = content.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0;
  const std::string_view body = std::string_view(content).substr(bodyStart);
  std::string newLine;
  for (size_t pos = 0; pos < body.size();) {
    size_t textEnd = pos;
    while (textEnd < body.size() && LineEndAt(body, textEnd).empty()) ++textEnd;
    const std::string_view ending = LineEndAt(body, textEnd);
    if (newLine.empty()) newLine = std::string(ending);
    const std::string_view text = body.substr(pos, textEnd - pos);
    const size_t eq = text.find('=');
    if (!text.empty() && text[0] != '!' && text[0] != '#' && eq != std::string_view::npos &&
        eq > 0 && text.substr(0, eq) == name) {
      return content.substr(0, bodyStart + pos) + name + "=" + value +
             content.substr(bodyStart + textEnd);
    }
    pos = textEnd + ending.size();
  }
  if (newLine.empty()) newLine = "\n";
  std::string out = content;
  if (!body.empty() && body.back() != '\n' && body.back() != '\r') out += newLine;
  return out + name + "=" + value + newLine;
}

// A file without a byte order mark whose saved text would start like one gets a mark in front,
// so that the reader keeps the first name whole.
std::string Expected(const std::string& content, const std::string& name, const std::string& value) {
  std::string saved = Saved(content, name, value);
  if (content.compare(0, kBom.size(), kBom) != 0 && saved.compare(0, kBom.size(), kBom) == 0)
    saved.insert(0, kBom);
  return saved;
}

bool Refused(const std::string& name, const std::string& value) {
  return name.empty() || name.find_first_of("=\r\n") != std::string::npos || name[0] == '!' ||
         name[0] == '#' || value.find_first_of("\r\n") != std::string::npos ||
         !VELIsUtf8(name) || !VELIsUtf8(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto& sandbox = kt4fuzz::Sandbox();
  const char* bytes = reinterpret_cast<const char*>(data);
  const unsigned pick = data[size - 1];
  const size_t valueLength = std::min<size_t>(data[size - 2] % 64, size - 2);
  const size_t contentLength = size - 2 - valueLength;
  const std::string content(bytes, contentLength);
  // The entry points take zero-terminated texts.
  const std::string value = std::string(bytes + contentLength, valueLength).c_str();

  const std::string file = sandbox.Work("env.txt");
  kt4fuzz::WriteFile(file, content);
  const Snapshot before = Take(file);

  std::string name;
  if ((pick & 1) && !before.names.empty())
    name = before.names[(pick >> 1) % before.names.size()];
  else
    name = kNames[(pick >> 1) % (sizeof kNames / sizeof kNames[0])];

  const int changed = VELChVELEnv(file.c_str(), name.c_str(), value.c_str());
  const std::string after = kt4fuzz::ReadFile(file);
  if (Refused(name, value)) {
    kt4fuzz::Check(changed == -1, "a refused name or value fails");
    kt4fuzz::Check(after == content, "a refused change leaves the file as it was");
    sandbox.ClearLogs();
    return 0;
  }
  kt4fuzz::Check(changed == 0, "an accepted change of a writable file succeeds");

  // Both are UTF-8 (anything else is refused): the file holds the bytes given.
  const std::string& savedName = name;
  const std::string& savedValue = value;
  kt4fuzz::Check(after == Expected(content, savedName, savedValue),
                 "the save rewrites the variable's own line only, or appends it");

  char* read = nullptr;
  kt4fuzz::Check(VELReadVELEnv(file.c_str(), savedName.c_str(), &read) == 0 && read,
                 "the changed variable reads back");
  kt4fuzz::Check(savedValue == read, "the changed variable has its new value");
  std::free(read);
  read = nullptr;
  kt4fuzz::Check(VELReadVELEnvExp(file.c_str(), savedName.c_str(), &read, pick >> 7) == 0 && read,
                 "the changed variable reads back expanded");
  std::free(read);

  const Snapshot now = Take(file);
  bool existed = false;
  for (size_t i = 0; i < before.names.size(); ++i) {
    if (before.names[i] == savedName) {
      existed = existed || before.values[i].has_value();
      continue;
    }
    kt4fuzz::Check(now.names.size() > i && now.names[i] == before.names[i],
                   "the other variables keep their names and order");
    kt4fuzz::Check(now.values[i] == before.values[i], "the other variables keep their values");
  }
  kt4fuzz::Check(now.names.size() == before.names.size() + (existed ? 0 : 1),
                 "a change adds a variable only when the file lacked it");
  sandbox.ClearLogs();
  return 0;
}
