// VELUnicodeString: the core's text. It stores UTF-16; its narrow form is UTF-8. Bytes that are not
// valid UTF-8 become U+FFFD when a narrow text is taken in, so no input can make it fail.
// Positions and lengths are counted in UTF-16 code units ("characters").
#ifndef VEL_UNICODE_STRING_H
#define VEL_UNICODE_STRING_H

#include <string>
#include <string_view>

#include "VELCoreExport.h"
#include "VELTypes.h"

class KT4GROUP_API VELUnicodeString {
 public:
  VELUnicodeString();
  VELUnicodeString(const char* utf8);  // null gives the empty text
  VELUnicodeString(const char* utf8, int byteLength);
  VELUnicodeString(const VELUnicodeChar* utf16);  // null gives the empty text
  VELUnicodeString(const VELUnicodeChar* utf16, int length);
  explicit VELUnicodeString(std::u16string text);
  VELUnicodeString(const VELUnicodeString& other);
  VELUnicodeString(VELUnicodeString&& other) noexcept;
  ~VELUnicodeString();

  VELUnicodeString& operator=(const VELUnicodeString& other);
  VELUnicodeString& operator=(VELUnicodeString&& other) noexcept;
  VELUnicodeString& operator=(const char* utf8);

  int GetLengthInChar() const;
  // Bytes of the UTF-16 form; 0 when empty.
  int GetLengthInByte() const;
  int IsEmpty() const;

  // Position (0-based) of text at or after start (direction 1), or the last position at or
  // before start (any other direction; start -1 means the end); -1 when not found.
  int SearchSubString(const VELUnicodeString& text, int start = 0, int direction = 1) const;
  // The characters [start, start + length), clamped to the text; a negative length means up to
  // the end.
  VELUnicodeString SubString(int start, int length) const;
  // 2 when both texts are identical, 0 when they differ.
  int Compare(const VELUnicodeString& other) const;
  // Replaces the first occurrence of oldText; gives its position, or -1 when there is none.
  int ReplaceSubString(const VELUnicodeString& oldText, const VELUnicodeString& newText);
  void Remove(int start, int length);
  void Insert(int position, const VELUnicodeString& text);
  void Resize(int length);
  VELUnicodeString& Append(const VELUnicodeString& text);
  VELUnicodeString& Append(const char* utf8);
  VELUnicodeString& Append(VELUnicodeChar c);
  void Reset();

  // UTF-8 form; valid until the text changes or is destroyed.
  const char* ConvertToChar() const;
  // Zero-terminated UTF-16 form; valid until the text changes or is destroyed.
  const VELUnicodeChar* ConvertToUCChar() const;
  void BuildFromWChar(const VELUnicodeChar* utf16);
  void BuildFromWChar(const VELUnicodeChar* utf16, int length);

  // The character at index, 0 outside the text.
  VELUnicodeChar operator[](int index) const;
  int operator==(const char* utf8) const;
  int operator!=(const char* utf8) const { return !(*this == utf8); }
  int operator==(const VELUnicodeString& other) const { return text_ == other.text_; }
  int operator!=(const VELUnicodeString& other) const { return text_ != other.text_; }
  VELUnicodeString& operator+=(const VELUnicodeString& text) { return Append(text); }
  VELUnicodeString& operator+=(const char* utf8) { return Append(utf8); }

  // Direct access for the core's and the library's own C++ code.
  std::u16string_view View() const { return text_; }
  const std::u16string& Text() const { return text_; }
  std::string ToUtf8() const;

 private:
  void Changed() { narrowValid_ = false; }

  std::u16string text_;
  mutable std::string narrow_;
  mutable bool narrowValid_ = false;
};

KT4GROUP_API VELUnicodeString operator+(const VELUnicodeString& a, const VELUnicodeString& b);

// UTF-8 <-> UTF-16 conversions used throughout the core. Invalid input becomes U+FFFD.
KT4GROUP_API std::u16string VELUtf8ToUtf16(std::string_view utf8);
KT4GROUP_API std::string VELUtf16ToUtf8(std::u16string_view utf16);
// Whether the bytes are valid UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF):
// exactly the texts VELUtf8ToUtf16 takes without a replacement.
KT4GROUP_API bool VELIsUtf8(std::string_view bytes);
// Text in the Windows-1252 code page (what Windows tools of Western Europe write), decoded: every
// byte is one character.
KT4GROUP_API std::u16string VELWindows1252ToUtf16(std::string_view bytes);

#endif
