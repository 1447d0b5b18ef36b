// Windows shell-link object behind VELCoCreateShellLink: the shell's own IShellLinkW and its
// IPersistFile, each behind the core's interface and forwarding every call; SetPath also makes
// sure that the link holds the whole target.
#include "Win32.h"
#include "ShellEntries.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <atomic>
#include <cwchar>
#include <new>
#include <string>

#include "../ChangeHooks.h"
#include "../Platform.h"
#include "VELShell.h"

namespace {

using namespace vel::win32;

// Room for the longest path the W functions take.
constexpr int kPathRoom = 32768;

// Whether the shell's target is the path it was given: the same full path, compared without
// regard to case as the file system compares (the shell may also give back the file system's
// spelling).
bool SamePath(const std::wstring& stored, const wchar_t* given) {
  std::wstring full(kPathRoom, L'\0');
  const DWORD n = ::GetFullPathNameW(given, kPathRoom, full.data(), nullptr);
  if (n == 0 || n >= static_cast<DWORD>(kPathRoom)) return false;
  full.resize(n);
  return ::CompareStringOrdinal(stored.c_str(), static_cast<int>(stored.size()), full.c_str(),
                                static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
}

// The core's objects count their own references; each holds one reference of the shell's.
class PersistForwarder final : public IVELPersistFile {
 public:
  explicit PersistForwarder(ComPtr<IPersistFile> persist) : persist_(std::move(persist)) {}

  VELHRESULT Save(const VELUnicodeChar* path, int remember) override {
    if (!path) return VEL_E_INVALIDARG;
    // The shell saves through junctions and links: below a shell folder none may be on the way,
    // nor stand where the shortcut goes.
    if (ReparsePointBelowShellFolder(Narrow(W(path))))
      return HRESULT_FROM_WIN32(ERROR_CANT_ACCESS_FILE);
    // Test seam: no administrator saves into the all-users folders (see ShellTree.cpp).
    vel::platform::ShellPath below;
    if (TestDeniesAdministrator() && vel::platform::FindShellPath(Narrow(W(path)), below) &&
        below.machine)
      return E_ACCESSDENIED;
    return persist_.Get()->Save(W(path), remember ? TRUE : FALSE);
  }
  unsigned long Release() override {
    unsigned long left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~PersistForwarder() override = default;
  ComPtr<IPersistFile> persist_;
  std::atomic<unsigned long> references_{1};
};

class LinkForwarder final : public IVELShellLink {
 public:
  explicit LinkForwarder(ComPtr<IShellLinkW> link) : link_(std::move(link)) {}

  // Only S_OK is a target that the link holds: the shell answers S_FALSE for one it could not
  // take whole (or cannot find), and may keep less than it was given without saying so (a
  // target past MAX_PATH), so the target is read back and must be the one given.
  VELHRESULT SetPath(const VELUnicodeChar* path) override {
    if (!path) return VEL_E_INVALIDARG;
    const HRESULT hr = link_.Get()->SetPath(W(path));
    const size_t length = std::wcslen(W(path));
    const HRESULT tooLong = length >= MAX_PATH ? HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
                                               : E_FAIL;
    if (hr != S_OK) return FAILED(hr) ? hr : tooLong;
    std::wstring back(kPathRoom, L'\0');
    if (link_.Get()->GetPath(back.data(), kPathRoom, nullptr, SLGP_RAWPATH) != S_OK) return tooLong;
    back.resize(std::wcslen(back.c_str()));
    return SamePath(back, W(path)) ? S_OK : tooLong;
  }
  VELHRESULT SetArguments(const VELUnicodeChar* arguments) override {
    return arguments ? link_.Get()->SetArguments(W(arguments)) : VEL_E_INVALIDARG;
  }
  VELHRESULT SetIconLocation(const VELUnicodeChar* path, int index) override {
    return path ? link_.Get()->SetIconLocation(W(path), index) : VEL_E_INVALIDARG;
  }
  VELHRESULT SetShowCmd(int showCommand) override { return link_.Get()->SetShowCmd(showCommand); }
  VELHRESULT SetDescription(const VELUnicodeChar* description) override {
    return description ? link_.Get()->SetDescription(W(description)) : VEL_E_INVALIDARG;
  }
  VELHRESULT QueryPersistFile(IVELPersistFile** persist) override {
    if (!persist) return VEL_E_INVALIDARG;
    *persist = nullptr;
    ComPtr<IPersistFile> file;
    HRESULT hr = link_.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()));
    if (FAILED(hr)) return hr;
    if (!file) return VEL_E_FAIL;
    *persist = new PersistForwarder(std::move(file));
    return VEL_S_OK;
  }
  unsigned long Release() override {
    unsigned long left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~LinkForwarder() override = default;
  ComPtr<IShellLinkW> link_;
  std::atomic<unsigned long> references_{1};
};

}  // namespace

VELHRESULT VELCoCreateShellLink(IVELShellLink** link) {
  if (!link) return VEL_E_INVALIDARG;
  *link = nullptr;
  ComPtr<IShellLinkW> shell;
  HRESULT hr = ComCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(shell.Put()));
  if (FAILED(hr)) return hr;
  if (!shell) return VEL_E_FAIL;
  // Under a record of changes its Save is recorded.
  *link = vel::changes::WrapShellLink(new LinkForwarder(std::move(shell)));
  return VEL_S_OK;
}
