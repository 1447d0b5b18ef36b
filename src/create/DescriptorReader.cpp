// The registry descriptor file reader. A descriptor is a run of entries
//   \<section>[\<sub-path>]\<name>="<value>"<line end>
// with the sections "FileTree" (path variables) and "Reference Variables" (also written
// "Reference_Variables"). The parser works on views of the text and builds every output string
// once, so a descriptor is read in time linear in its length.
#include "DescriptorReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "AdmReport.h"
#include "KT4INITENV.h"
#include "PathList.h"

namespace {

AdmMessageVariables g_messages;

using View = std::u16string_view;
constexpr size_t kNone = View::npos;

VELUnicodeString FromView(View v) {
  return VELUnicodeString(v.data(), static_cast<int>(v.size()));
}

size_t HashOf(View name) { return std::hash<View>{}(name); }

// Position of the first c at or after from, kNone when there is none. Where the processor has
// SSE2 (every x86-64 one) the text is searched eight units at a time, so that the runs between
// the marks of an entry cost little; the unit-by-unit loop finds the exact place.
size_t FindUnit(View text, char16_t c, size_t from) {
  const char16_t* d = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= n; i += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted)) != 0) break;
  }
#endif
  for (; i < n; ++i)
    if (d[i] == c) return i;
  return kNone;
}

// Position of the last c in text, kNone when there is none; searched from the end as FindUnit
// searches from the start.
size_t FindLastUnit(View text, char16_t c) {
  const char16_t* d = text.data();
  size_t i = text.size();
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
  for (; i >= 8; i -= 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i - 8));
    const unsigned hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted)));
    // Two mask bits per unit: the highest set bit belongs to the last match of the block.
    if (hits != 0) return i - 8 + static_cast<size_t>(31 - __builtin_clz(hits)) / 2;
  }
#endif
  while (i > 0) {
    --i;
    if (d[i] == c) return i;
  }
  return kNone;
}

void ReportFileFailure(const char* key, const VELUnicodeString& path, const char* lead,
                       const char* tail) {
  g_messages.AdmMsgParameters[0] = path;
  g_messages.AdmMsgParameterCount = 1;
  VELUnicodeString text(lead);
  text.Append(path);
  text.Append(tail);
  g_messages.AdmMsgDefault = text;
  ReportAdmMessage(g_messages, key);
}

// The warning of a file longer than the part that is read: the file, and how much of it is left
// out (bytes, and the line ends among them: about one variable a line).
void ReportCut(const VELUnicodeString& path, unsigned long long bytes, unsigned long long lines,
               bool countedAll) {
  const std::string more = countedAll ? "" : "more than ";
  g_messages.AdmMsgParameters[0] = path;
  g_messages.AdmMsgParameters[1] = VELUnicodeString((more + std::to_string(bytes)).c_str());
  g_messages.AdmMsgParameters[2] = VELUnicodeString((more + std::to_string(lines)).c_str());
  g_messages.AdmMsgParameterCount = 3;
  VELUnicodeString text("Warning: the registry descriptor file ");
  text.Append(path);
  text.Append((" is cut at " + std::to_string(kDescriptorReadLimit) + " bytes: its last " +
               more + std::to_string(bytes) + " bytes (" + more + std::to_string(lines) +
               " lines) are left out, and the variables they hold are not created.")
                  .c_str());
  g_messages.AdmMsgDefault = text;
  ReportAdmMessage(g_messages, "DescriptorCut.Text");
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// The section's code; false for a section the reader does not know.
bool SectionOf(View section, SectionList::Code& code) {
  if (section == u"FileTree") {
    code = SectionList::kFileTree;
  } else if (section == u"Reference Variables") {
    code = SectionList::kReferenceVariables;
  } else if (section == u"Reference_Variables") {
    code = SectionList::kReferenceUnderscore;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SectionList

const VELUnicodeString& SectionList::operator[](int index) const {
  if (index < 1 || index > Size()) return outside_;
  return spellings_[codes_[static_cast<size_t>(index - 1)]];
}

VELUnicodeString& SectionList::operator[](int index) {
  if (index < 1 || index > Size()) {
    outside_.Reset();
    return outside_;
  }
  return spellings_[codes_[static_cast<size_t>(index - 1)]];
}

// ---------------------------------------------------------------------------------------------
// VariableTable

// Each slot holds an index (from 1, 0 for a free slot) and the hash of that variable's name, so
// that a probe looks at a name's text only when the hashes agree.
int VariableTable::Find(View name) const {
  if (slots_.empty()) return 0;
  const size_t hash = HashOf(name);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == 0) return 0;
    if (slot.hash == static_cast<unsigned>(hash) && Names[slot.id].View() == name) return slot.id;
  }
}

void VariableTable::Reset() {
  Names.Reset();
  Types.Reset();
  Values.Reset();
  Paths.Reset();
  Count = 0;
  slots_.clear();
}

void VariableTable::Rehash(size_t slots) {
  // At most half the slots in use keeps the probes short.
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(slots, Slot{});
  const size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.id == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void VariableTable::Expect(size_t variables) {
  Names.Reserve(static_cast<int>(variables));
  Types.Reserve(variables);
  Values.Reserve(static_cast<int>(variables));
  Paths.Reserve(static_cast<int>(variables));
  size_t slots = 64;
  while (slots < variables * 2) slots *= 2;
  if (slots > slots_.size()) Rehash(slots);
}

int VariableTable::FindOrAdd(View name, bool& added) {
  added = false;
  if (static_cast<size_t>(Count + 1) * 2 > slots_.size())
    Rehash(slots_.empty() ? 64 : slots_.size() * 2);
  // One hash for the lookup and, when the name is new, for its slot.
  const size_t hash = HashOf(name);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i].id != 0; i = (i + 1) & mask) {
    if (slots_[i].hash == static_cast<unsigned>(hash) && Names[slots_[i].id].View() == name)
      return slots_[i].id;
  }
  Names.Append(FromView(name));
  slots_[i] = Slot{++Count, static_cast<unsigned>(hash)};
  added = true;
  return Count;
}

// ---------------------------------------------------------------------------------------------
// Reading

int LoadDescriptorText(const VELUnicodeString& descriptorFile, VELUnicodeString& text) {
  std::unique_ptr<FILE, FileCloser> file(VELFOpen(descriptorFile.ConvertToChar(), "rb"));
  if (!file) {
    ReportFileFailure("ErrMessage11.Text", descriptorFile, "Can Not Open File: ", "");
    return 1;
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(kDescriptorReadLimit);
  size_t length = std::fread(buffer.get(), 1, kDescriptorReadLimit, file.get());
  if (length == 0) {
    file.reset();
    ReportFileFailure("ErrMessage15.Text", descriptorFile, "Can Not Read File: ", ".\n");
    return 1;
  }
  // What lies past the limit is not read; it is counted, so that a cut file is said to be one
  // (its variables beyond the limit are not created) instead of passing for a whole one.
  unsigned long long leftBytes = 0, leftLines = 0;
  bool countedAll = true;
  if (length == static_cast<size_t>(kDescriptorReadLimit)) {
    char rest[65536];
    for (size_t n; (n = std::fread(rest, 1, sizeof rest, file.get())) > 0;) {
      leftBytes += n;
      for (size_t i = 0; i < n; ++i) leftLines += rest[i] == '\n' ? 1 : 0;
      // A device or an endless file is not read to its end.
      if (leftBytes >= kDescriptorCountLimit) {
        countedAll = false;
        break;
      }
    }
  }
  if (std::fclose(file.release()) != 0) {
    ReportFileFailure("ErrMessage5.Text", descriptorFile, "Can Not Close File: ", ".\n");
    return 1;
  }
  if (leftBytes > 0) ReportCut(descriptorFile, leftBytes, leftLines, countedAll);
  if (buffer[length - 1] == '\n') --length;
  // The text ends at the first zero byte.
  if (const void* zero = std::memchr(buffer.get(), '\0', length))
    length = static_cast<size_t>(static_cast<const char*>(zero) - buffer.get());
  const std::string_view bytes(buffer.get(), length);
  if (VELIsUtf8(bytes)) {
    text = VELUnicodeString(buffer.get(), static_cast<int>(length));
    return 0;
  }
  // Taken as UTF-8, every such byte would become U+FFFD ("M\xFCller" stored as "M?ller"): a file
  // that is no UTF-8 was written by a Windows tool in its code page.
  text = VELUnicodeString(VELWindows1252ToUtf16(bytes));
  VELUnicodeString note("The registry descriptor file ");
  note.Append(descriptorFile).Append(" is not UTF-8 text: it is read in the Windows-1252 code page.");
  LogMessage(note);
  return 0;
}

template <typename Char>
void PathListOf(const BasicConcatBuilder<Char>& paths, std::basic_string_view<Char> subPaths,
                std::basic_string<Char>& out) {
  using Text = std::basic_string_view<Char>;
  out.clear();
  thread_local std::basic_string<Char> more;
  bool first = true;
  for (;;) {
    const size_t end = subPaths.find(Char('='));
    const Text entry = subPaths.substr(0, end);
    if (!first) out.push_back(Char(';'));
    if (!entry.empty() && entry.front() == Char('+')) {
      if (first) {
        paths.Build(entry.substr(1), out);
      } else if (paths.Build(entry.substr(1), more)) {
        out.append(more);
      }
    }
    if (end == Text::npos) return;
    subPaths.remove_prefix(end + 1);
    first = false;
  }
}

template void PathListOf(const BasicConcatBuilder<char16_t>&, std::u16string_view,
                         std::u16string&);
template void PathListOf(const BasicConcatBuilder<char>&, std::string_view, std::string&);

// ---------------------------------------------------------------------------------------------
// Names

namespace {

// Where the first entry of the variable named name starts in the text: the entries walked as the
// parser walks them. Only a refused name is looked for, so the parser keeps no places.
size_t FirstEntryOf(View all, View name) {
  size_t p = 0;
  for (;;) {
    const size_t equal = FindUnit(all, u'=', p);
    if (equal == kNone) return all.size();
    const size_t open = FindUnit(all, u'"', equal);
    if (open == kNone) return all.size();
    const size_t close = FindUnit(all, u'"', open + 1);
    if (close == kNone) return all.size();
    const View key = all.substr(p, equal - p);
    const size_t last = FindLastUnit(key, u'\\');
    if (last != kNone && last > 0 && key.substr(last + 1) == name) return p;
    p = close + 1;
    for (size_t i = close + 1; i <= close + 2; ++i) {
      if (i < all.size() && (all[i] == u'\n' || all[i] == u'\r')) ++p;
    }
  }
}

}  // namespace

int CheckVariableNames(const VariableTable& table, const VELUnicodeString& text,
                       const VELUnicodeString& descriptorFile) {
  for (int i = 1; i <= table.Count; ++i) {
    if (VELIsValidValueName(table.Names[i])) continue;
    // The line the entry starts on: one more than the line ends before it (a line feed, a
    // carriage return and a line feed, or a carriage return alone).
    const View all = text.View();
    const size_t end = FirstEntryOf(all, table.Names[i].View());
    size_t line = 1;
    for (size_t k = 0; k < end; ++k) {
      if (all[k] == u'\n' || (all[k] == u'\r' && (k + 1 >= all.size() || all[k + 1] != u'\n')))
        ++line;
    }
    g_messages.AdmMsgParameters[0] = table.Names[i];
    g_messages.AdmMsgParameters[1] = VELUnicodeString(std::to_string(line).c_str());
    g_messages.AdmMsgParameters[2] = descriptorFile;
    g_messages.AdmMsgParameterCount = 3;
    VELUnicodeString message("The variable name \"");
    message.Append(table.Names[i]).Append("\" on line ").Append(g_messages.AdmMsgParameters[1]);
    message.Append(" of ").Append(descriptorFile);
    message.Append(" cannot be stored: a variable name may not be empty or hold a backslash or a "
                   "control character.");
    g_messages.AdmMsgDefault = message;
    ReportAdmMessage(g_messages, "BadVariableName.Text");
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Parsing

int ParseDescriptorText(const VELUnicodeString& text, const VELUnicodeString& descriptorFile,
                        VariableTable& table) {
  table.Reset();
  const View all = text.View();

  // The table is sized up front from the length of the text (an entry of a real descriptor
  // takes some 50 characters, and a variable often several entries) rather than grown, moving
  // every string, entry by entry; a text of short entries still grows it as needed.
  constexpr size_t kCharactersPerVariable = 64;
  table.Expect(std::min<size_t>(all.size() / kCharactersPerVariable, kDescriptorReadLimit / 16));

  size_t p = 0;
  for (;;) {
    const size_t equal = FindUnit(all, u'=', p);
    if (equal == kNone) return 0;
    // An "=" without two double quotes after it starts no complete entry: like text without
    // any "=", it ends the descriptor (this is where a file cut at the read limit stops).
    const size_t open = FindUnit(all, u'"', equal);
    if (open == kNone) return 0;
    const size_t close = FindUnit(all, u'"', open + 1);
    if (close == kNone) return 0;

    const View key = all.substr(p, equal - p);
    const View value = all.substr(open + 1, close - open - 1);

    // The key's first character is skipped unseen; the section runs up to the next backslash,
    // the name follows the last one, and a path variable's sub-path lies between the two.
    const size_t sectionEnd = key.size() > 1 ? FindUnit(key, u'\\', 1) : kNone;
    View section, name, subPath;
    SectionList::Code kind = SectionList::kFileTree;
    bool known = false;
    if (sectionEnd != kNone) {
      const size_t last = FindLastUnit(key, u'\\');
      section = key.substr(1, sectionEnd - 1);
      name = key.substr(last + 1);
      subPath = key.substr(sectionEnd, last - sectionEnd);
      known = SectionOf(section, kind);
    } else if (key.size() > 1) {
      // No backslash after the section: the key names no variable.
      section = key.substr(1);
    }

    if (!known) {
      g_messages.AdmMsgParameters[0] = FromView(name);
      g_messages.AdmMsgParameters[1] = FromView(section);
      g_messages.AdmMsgParameters[2] = FromView(value);
      g_messages.AdmMsgParameters[3] = VELUnicodeString();
      g_messages.AdmMsgParameters[4] = descriptorFile;
      g_messages.AdmMsgParameterCount = 5;
      VELUnicodeString message("Undefined Variable Type.");
      message.Append("\n\nVariable         : ").Append(g_messages.AdmMsgParameters[0]);
      message.Append("\nVariable Type: ").Append(g_messages.AdmMsgParameters[1]);
      message.Append("\nVariable Data : ").Append(g_messages.AdmMsgParameters[2]);
      message.Append("\nVariable Path : ");
      message.Append("\nData File         : ").Append(descriptorFile);
      g_messages.AdmMsgDefault = message;
      ReportAdmMessage(g_messages, "ErrMessage12.Text");
      return 1;
    }

    bool added = false;
    const int id = table.FindOrAdd(name, added);
    // The entry's part of the variable's sub-paths (see VariableTable::Paths).
    const bool pathEntry = kind == SectionList::kFileTree;
    if (!added) {
      // A later entry of a variable adds to it; the type stays that of the first entry. Each
      // addition is made whole first, ";" included, so that the variable's text grows once.
      if (!value.empty()) {
        std::u16string more;
        more.reserve(1 + value.size());
        more.push_back(u';');
        more.append(value);
        table.Values[id].Append(VELUnicodeString(std::move(more)));
      }
      std::u16string more;
      more.reserve(2 + (pathEntry ? subPath.size() : 0));
      more.push_back(u'=');
      more.push_back(pathEntry ? u'+' : u'-');
      if (pathEntry) more.append(subPath);
      table.Paths[id].Append(VELUnicodeString(std::move(more)));
    } else {
      std::u16string entry;
      entry.reserve(1 + (pathEntry ? subPath.size() : 0));
      entry.push_back(pathEntry ? u'+' : u'-');
      if (pathEntry) entry.append(subPath);
      table.Types.Append(kind);
      table.Values.Append(FromView(value));
      table.Paths.Append(VELUnicodeString(std::move(entry)));
    }

    // Past the closing quote and up to two line-end characters after it.
    p = close + 1;
    for (size_t i = close + 1; i <= close + 2; ++i) {
      if (i < all.size() && (all[i] == u'\n' || all[i] == u'\r')) ++p;
    }
  }
}
