// Helpers the shortcut functions share: ownership of the shell-link interfaces, file search on
// the core's texts, and the quoting of values written into a shortcut's command line.
#ifndef KT4INITENV_SHORTCUT_SUPPORT_H
#define KT4INITENV_SHORTCUT_SUPPORT_H

#include <KT4GROUP.h>

// Owns one reference of a shell-link interface and releases it when it goes.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  Interface** Out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

// CoInitialize on the calling thread for one scope: CoUninitialize balances it only when it
// succeeded.
class ComScope {
 public:
  ComScope() : result_(VELCoInitialize(nullptr)) {}
  ~ComScope() {
    if (Initialised()) VELCoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool Initialised() const { return result_ == VEL_S_OK || result_ == VEL_S_FALSE; }

 private:
  VELHRESULT result_;
};

// The full path of file in the first directory of the concatenation that holds it, empty when
// none does.
inline VELUnicodeString FindInPath(const VELUnicodeString& file,
                                   const VELUnicodeString& concatenation) {
  const char* found = VELFindPath(file.ConvertToChar(), concatenation.ConvertToChar());
  return found ? VELUnicodeString(found) : VELUnicodeString();
}

inline bool HoldsDoubleQuote(const VELUnicodeString& text) {
  return text.SearchSubString("\"", 0, 1) >= 0;
}

#endif
