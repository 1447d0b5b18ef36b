// Library-internal reader of the registry descriptor file: the file's text, and the table of
// variables parsed from it, in the order of their first entry.
#ifndef KT4INITENV_DESCRIPTOR_READER_H
#define KT4INITENV_DESCRIPTOR_READER_H

#include <string>
#include <string_view>
#include <vector>

#include <KT4GROUP.h>

// Only this many bytes of a descriptor file are read; the rest is ignored.
constexpr int kDescriptorReadLimit = 409600;
// How much of what lies past the limit is counted for the warning of a cut file, at most.
constexpr unsigned long long kDescriptorCountLimit = 64ULL << 20;

// The sections of the variables of a table, indexed from 1 like its lists. A type is always one
// of the three section names the reader accepts, as written in the file, so each spelling is kept
// once and every variable holds a small code for it instead of a copy of its own.
class SectionList {
 public:
  enum Code : unsigned char { kFileTree, kReferenceVariables, kReferenceUnderscore };

  int Size() const { return static_cast<int>(codes_.size()); }
  // The section of the variable at index (from 1, within the list).
  Code CodeOf(int index) const { return codes_[static_cast<size_t>(index - 1)]; }
  // The type of the variable at index (from 1); an empty text outside the list. The text is the
  // one the table shares among all variables of that section: read it, never change it.
  const VELUnicodeString& operator[](int index) const;
  VELUnicodeString& operator[](int index);

 private:
  friend class VariableTable;
  friend int ParseDescriptorText(const VELUnicodeString&, const VELUnicodeString&,
                                 class VariableTable&);
  void Append(Code code) { codes_.push_back(code); }
  void Reset() { codes_.clear(); }
  void Reserve(size_t count) { codes_.reserve(count); }

  std::vector<Code> codes_;
  VELUnicodeString spellings_[3] = {VELUnicodeString("FileTree"),
                                    VELUnicodeString("Reference Variables"),
                                    VELUnicodeString("Reference_Variables")};
  VELUnicodeString outside_;
};

// Four parallel lists indexed from 1 (names, types as written in the file, values, the sub-paths
// of the path lists) and the number of variables. Beside them an index by name, so that a lookup
// never walks the lists; fill the table through ParseDescriptorText only, which keeps the index current.
class VariableTable {
 public:
  VELListValVELUnicodeString Names;
  SectionList Types;
  VELListValVELUnicodeString Values;
  // Of each variable the sub-paths of its entries, from which PathListOf builds its path list
  // when it is written: the lists themselves, the installation paths again for every entry, would
  // be the largest part of the table. Each entry gives "+" and its sub-path when it is of the
  // FileTree section, "-" when not; the entries are joined by "=", which no key holds.
  VELListValVELUnicodeString Paths;
  int Count = 0;

  // Index (from 1) of the variable with exactly this name, 0 when there is none.
  int Find(std::u16string_view name) const;
  void Reset();

 private:
  friend int ParseDescriptorText(const VELUnicodeString&, const VELUnicodeString&,
                                 VariableTable&);
  // Room for this many variables, so that the lists and the index do not grow one by one.
  void Expect(size_t variables);
  // Index of the variable with this name; a name not there yet is appended as a new variable
  // (the other lists are filled by the parser) and added is set.
  int FindOrAdd(std::u16string_view name, bool& added);
  void Rehash(size_t slots);

  struct Slot {
    int id = 0;  // index from 1, 0 for a free slot
    unsigned hash = 0;  // the low bits of the name's hash
  };
  std::vector<Slot> slots_;
};

// Reads the first bytes of the file (up to kDescriptorReadLimit) into text, without a final line
// feed and up to the first zero byte. The bytes are UTF-8 text; bytes that are not are read in the
// Windows-1252 code page, what the suite's Windows tools write, and the log says so. 0 when read,
// 1 after a reported failure.
int LoadDescriptorText(const VELUnicodeString& descriptorFile, VELUnicodeString& text);

// Parses the text into table (reset first): path variables keep their sub-paths, for PathListOf.
// 0 when the whole text was parsed; 1 after a reported undefined section, the
// table then holds the variables before it and must not be written.
int ParseDescriptorText(const VELUnicodeString& text, const VELUnicodeString& descriptorFile,
                        VariableTable& table);

// The path list of a variable from the sub-paths its entry in the table's Paths holds: each
// FileTree entry gives the installation paths (paths, as the parse was given them) joined to its
// sub-path, any other entry nothing, and the entries are joined by ";". out is reused, so that a
// creation builds each list in the room of the one before.
// The narrow form takes the UTF-8 of both and gives the UTF-8 of the list.
template <typename Char>
class BasicConcatBuilder;
template <typename Char>
void PathListOf(const BasicConcatBuilder<Char>& paths, std::basic_string_view<Char> subPaths,
                std::basic_string<Char>& out);

// Checks the name of every variable of the table parsed from text as a registry value name
// (VELIsValidValueName). 0 when all may be stored; 1 after the report of the first that may not,
// which names the variable, the line of its first entry and the descriptor file.
int CheckVariableNames(const VariableTable& table, const VELUnicodeString& text,
                       const VELUnicodeString& descriptorFile);

#endif
