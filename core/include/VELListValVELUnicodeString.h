// VELListValVELUnicodeString: a list of texts indexed from 1, and VELToken, the core tokenizer.
#ifndef VEL_LIST_H
#define VEL_LIST_H

#include <vector>

#include "VELCoreExport.h"
#include "VELUnicodeString.h"

class KT4GROUP_API VELListValVELUnicodeString {
 public:
  VELListValVELUnicodeString();
  VELListValVELUnicodeString(const VELListValVELUnicodeString& other);
  VELListValVELUnicodeString(VELListValVELUnicodeString&& other) noexcept;
  ~VELListValVELUnicodeString();
  VELListValVELUnicodeString& operator=(const VELListValVELUnicodeString& other);
  VELListValVELUnicodeString& operator=(VELListValVELUnicodeString&& other) noexcept;

  int Size() const;
  void Append(const VELUnicodeString& value);
  void Append(VELUnicodeString&& value);
  // Index (from 1) of the first entry identical to value, 0 when there is none.
  int Locate(const VELUnicodeString& value) const;
  // Keeps the first occurrence of every entry, in order.
  void RemoveDuplicates();
  void Reset();
  void Reserve(int count);
  // Entries are indexed from 1; an index outside the list gives an empty text (writes to it are
  // lost), never memory outside the list.
  VELUnicodeString& operator[](int index);
  const VELUnicodeString& operator[](int index) const;

 private:
  std::vector<VELUnicodeString> items_;
  VELUnicodeString outside_;
};

// VELToken splits a text into tokens: each call skips separators, then gives the text up to the
// next separator; the empty text at the end.
class KT4GROUP_API VELToken {
 public:
  explicit VELToken(const VELUnicodeString& text);
  ~VELToken();
  VELUnicodeString GetNextToken(const VELUnicodeString& separators);

 private:
  VELUnicodeString text_;
  int position_ = 0;
};

#endif
