// VELString: narrow (UTF-8) text of the core, used for catalog names, keys and directories.
#ifndef VEL_STRING_H
#define VEL_STRING_H

#include <string>

#include "VELCoreExport.h"

class KT4GROUP_API VELString {
 public:
  VELString();
  VELString(const char* text);  // null gives the empty text
  VELString(const std::string& text);
  VELString(const VELString& other);
  VELString(VELString&& other) noexcept;
  ~VELString();
  VELString& operator=(const VELString& other);
  VELString& operator=(VELString&& other) noexcept;
  VELString& operator=(const char* text);

  int GetLengthInChar() const;
  int IsEmpty() const;
  const char* ConvertToChar() const;
  int operator==(const char* text) const;
  int operator==(const VELString& other) const { return text_ == other.text_; }
  VELString& Append(const char* text);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

#endif
