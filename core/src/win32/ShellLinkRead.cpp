// Windows: what a shortcut starts, as the shell's own IShellLinkW reads the file. The file's
// link information may hold the target in the code page only (Wine writes it so); the shell
// gives it whole, in Unicode.
#include "Win32.h"
#include "ShellEntries.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <string>

#include "VELShell.h"

using namespace vel::win32;

namespace {

constexpr int kRoom = 32768;  // the longest path the W functions take

// COM on the calling thread for the length of one call, unless the thread has it already.
class ComForCall {
 public:
  ComForCall() {
    const HRESULT hr = ComInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: initialised already, and counted once more; RPC_E_CHANGED_MODE: the thread has
    // the other apartment, which serves as well.
    ours_ = hr == S_OK || hr == S_FALSE;
    usable_ = ours_ || hr == RPC_E_CHANGED_MODE;
  }
  ~ComForCall() {
    if (ours_) ComUninitialize();
  }
  ComForCall(const ComForCall&) = delete;
  ComForCall& operator=(const ComForCall&) = delete;
  bool Usable() const { return usable_; }

 private:
  bool ours_ = false;
  bool usable_ = false;
};

VELUnicodeString Text(const std::wstring& buffer) {
  return VELUnicodeString(reinterpret_cast<const VELUnicodeChar*>(buffer.c_str()));
}

}  // namespace

int VELReadShellLinkTarget(const char* path, VELShellLinkTarget& link) {
  link = VELShellLinkTarget();
  if (!path) return 1;
  // Only a file that is a well-formed shell link is handed to the shell.
  VELShellLinkInfo info;
  if (VELReadShellLink(path, info) != 0) return 1;
  ComForCall com;
  if (!com.Usable()) return 1;
  ComPtr<IShellLinkW> shell;
  if (FAILED(ComCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(shell.Put()))) ||
      !shell)
    return 1;
  ComPtr<IPersistFile> file;
  if (FAILED(shell.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()))) ||
      !file)
    return 1;
  if (FAILED(file.Get()->Load(Wide(path).c_str(), STGM_READ))) return 1;
  std::wstring buffer(kRoom, L'\0');
  if (FAILED(shell.Get()->GetPath(buffer.data(), kRoom, nullptr, SLGP_RAWPATH))) return 1;
  link.target = Text(buffer);
  buffer.assign(kRoom, L'\0');
  if (SUCCEEDED(shell.Get()->GetArguments(buffer.data(), kRoom))) link.arguments = Text(buffer);
  buffer.assign(kRoom, L'\0');
  int index = 0;
  if (SUCCEEDED(shell.Get()->GetIconLocation(buffer.data(), kRoom, &index))) {
    link.iconLocation = Text(buffer);
    link.iconIndex = index;
  }
  return 0;
}
