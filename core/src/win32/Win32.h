// The one header of the Windows backend that includes <windows.h>: text conversion for the W
// functions, the owner of every handle and COM pointer, and the mapping of the OS error codes to
// the numbers the portable core speaks (errno, HRESULT).
#ifndef VEL_CORE_WIN32_H
#define VEL_CORE_WIN32_H

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00  // Windows 10: RegDeleteKeyExW, TokenElevation, GetFinalPathNameByHandleW
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The portable core has functions of these names; the backend calls the W forms by name.
#undef DeleteFile
#undef RemoveDirectory
#undef ReplaceFile

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "VELUnicodeString.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the W functions take UTF-16");

namespace vel::win32 {

// UTF-8 to the UTF-16 form the W functions take; invalid bytes become U+FFFD.
inline std::wstring Wide(std::string_view utf8) {
  std::u16string u = VELUtf8ToUtf16(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

inline std::string Narrow(std::wstring_view utf16) {
  return VELUtf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

inline const wchar_t* W(const VELUnicodeChar* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

// Owner of one OS handle, closed on destruction; Traits names the type, the value that means
// "none" and the function that closes it.
template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle h) : handle_(h) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  explicit operator bool() const { return Traits::IsValid(handle_); }
  Handle Get() const { return handle_; }
  // The address to hand an OS call that delivers a new handle; the old one is closed first.
  Handle* Put() {
    Reset();
    return &handle_;
  }
  Handle Release() {
    Handle h = handle_;
    handle_ = Traits::Invalid();
    return h;
  }
  void Reset(Handle h = Traits::Invalid()) {
    if (Traits::IsValid(handle_)) Traits::Close(handle_);
    handle_ = h;
  }

 private:
  Handle handle_ = Traits::Invalid();
};

// Kernel handles: files, tokens, processes. CreateFileW gives INVALID_HANDLE_VALUE on failure,
// most other calls null; neither is closed.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::CloseHandle(h); }
};

// Registry keys. The predefined roots (HKEY_CURRENT_USER...) are never closed.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) {
    return h != nullptr && (reinterpret_cast<ULONG_PTR>(h) & 0x80000000u) == 0;
  }
  static void Close(Handle h) { ::RegCloseKey(h); }
};

// FindFirstFileW searches.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::FindClose(h); }
};

// COM interface pointers: one reference, released on destruction.
template <typename Interface>
struct ComTraits {
  using Handle = Interface*;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { h->Release(); }
};

using UniqueHandle = ScopedHandle<KernelHandleTraits>;
using UniqueKey = ScopedHandle<RegistryKeyTraits>;
using UniqueFind = ScopedHandle<FindHandleTraits>;
template <typename Interface>
using ComPtr = ScopedHandle<ComTraits<Interface>>;

// The errno value for an OS error code, for the parts of the core that speak errno.
int ErrnoFromError(DWORD error);
// The HRESULT for an OS error code (HRESULT_FROM_WIN32).
HRESULT HresultFromError(DWORD error);
// The system's text for an OS error code, without the trailing line break.
std::string ErrorText(DWORD error);

// A file path in the form the W file functions take whatever its length: a path of MAX_PATH or
// more (less the room CreateDirectoryW keeps for a file name) is made full and given the "\\?\"
// form, without which Windows refuses it unless long paths are turned on for the whole system.
// (Wine takes long paths in either form.)
std::wstring WidePath(std::string_view path);

// GetFileAttributesW; INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD Attributes(const std::string& path);
// The way to a file below a shell folder, held while the object lives (ShellTree.cpp): every
// folder on the way is open and checked, and cannot be renamed, moved or deleted meanwhile, so a
// change made at the file's path lands where it was checked. Refusal() is 0 when the way may be
// taken (or the path lies below no shell folder), else the errno of the refusal: ELOOP for a
// link or reparse point on the way or at the file itself, ENOENT, ENOTDIR.
class HeldWay {
 public:
  explicit HeldWay(const std::string& path);
  ~HeldWay();
  HeldWay(const HeldWay&) = delete;
  HeldWay& operator=(const HeldWay&) = delete;
  int Refusal() const { return refusal_; }

 private:
  struct Levels;
  std::unique_ptr<Levels> levels_;
  int refusal_ = 0;
};

// Within a shortcut batch on this thread (ShellTree.cpp), what does not change between its
// shortcuts is found once: the shell folders a lookup gave, keyed by the folder id and the
// lookup's flags; InShortcutBatch tells whether one is open.
bool InShortcutBatch();
bool BatchShellFolder(int key, std::wstring& path);
void RememberBatchShellFolder(int key, const std::wstring& path);
// The shell-link object a batch keeps for its next link (ShellLinkObject.cpp), released when the
// batch ends and before COM is uninitialised on the thread.
void DropKeptShellLink();

// Test seam of a test build (KT4_TEST_HOOKS; false in any other): the setting
// VELTestAdministrator=0, which only the tests set, makes the process count as no administrator
// (Wine runs every process as one). It can only take rights away.
bool TestDeniesAdministrator();

}  // namespace vel::win32

#endif
