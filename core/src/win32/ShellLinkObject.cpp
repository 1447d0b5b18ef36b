// Windows shell-link object behind VELCoCreateShellLink: the shell's own IShellLinkW and its
// IPersistFile, each behind the core's interface and forwarding every call; SetPath also makes
// sure that the link holds the whole target. Within a shortcut batch one object serves link
// after link (see LinkState).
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
// spelling); an empty target reads back empty.
bool SamePath(const std::wstring& stored, const wchar_t* given) {
  if (!*given) return stored.empty();
  std::wstring full(kPathRoom, L'\0');
  const DWORD n = ::GetFullPathNameW(given, kPathRoom, full.data(), nullptr);
  if (n == 0 || n >= static_cast<DWORD>(kPathRoom)) return false;
  full.resize(n);
  return ::CompareStringOrdinal(stored.c_str(), static_cast<int>(stored.size()), full.c_str(),
                                static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
}

// The fields a link object was given; a kept object that had a field the next link does not
// give is not reused for it (a fresh object has none of them).
enum Field : unsigned {
  kPath = 1,
  kArguments = 2,
  kIcon = 4,
  kShow = 8,
  kDescription = 16,
};

// The shell's object of one link and what it was given, shared by the link and its persist
// face. Within a shortcut batch the object goes back to the batch when the link is released
// after a good Save, and the batch's next link starts from it: every field the next link gives
// replaces the old one, and one it does not give (or a target the shell did not take whole)
// makes the Save start again from a fresh object given the same fields, so that no value of one
// link reaches the next.
class LinkState {
 public:
  LinkState(ComPtr<IShellLinkW> link, ComPtr<IPersistFile> persist, unsigned had)
      : link_(std::move(link)), persist_(std::move(persist)), had_(had) {}
  ~LinkState();
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  void AddRef() { ++references_; }
  void Release() {
    if (--references_ == 0) delete this;
  }

  IShellLinkW* Link() const { return link_.Get(); }

  // Each setter notes the field given and whether the shell took it.
  HRESULT Given(unsigned field, HRESULT hr) {
    given_ |= field;
    if (hr != S_OK) clean_ = false;
    return hr;
  }
  VELHRESULT SetPath(const wchar_t* path);
  void KeepArguments(const wchar_t* value) { arguments_ = value; }
  void KeepIcon(const wchar_t* value, int index) {
    icon_ = value;
    iconIndex_ = index;
  }
  void KeepShow(int show) { show_ = show; }
  void KeepDescription(const wchar_t* value) { description_ = value; }

  HRESULT Save(const wchar_t* path, BOOL remember);

 private:
  // The object to save: this one, or a fresh one given the same fields when this one holds a
  // field of an earlier link (or a target it did not take whole).
  HRESULT Fresh();

  ComPtr<IShellLinkW> link_;
  ComPtr<IPersistFile> persist_;
  unsigned had_;         // the fields of the earlier links (a kept object); 0 for a new one
  unsigned given_ = 0;   // the fields given to this link
  bool clean_ = true;    // every field given was taken as given
  bool saved_ = false;   // the last Save wrote the file
  std::wstring path_, arguments_, icon_, description_;
  int iconIndex_ = 0, show_ = SW_SHOWNORMAL;
  std::atomic<unsigned long> references_{1};
};

// The object a batch keeps between two links of this thread, with the fields it was given.
struct KeptLink {
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  unsigned fields = 0;
};
thread_local KeptLink t_kept;

LinkState::~LinkState() {
  // Back to the batch only an object whose fields were all taken and whose Save wrote its file:
  // its state is then exactly the fields it was given.
  if (saved_ && clean_ && InShortcutBatch() && !t_kept.link) {
    t_kept.link = link_.Release();
    t_kept.persist = persist_.Release();
    t_kept.fields = given_ | had_;
  }
}

// A link holds its target when the target reads back as given, whatever SetPath answered: the
// shell answers S_FALSE for a target it cannot find (a launcher not installed yet), which the
// link still holds, and may keep less than it was given without saying so (a target past
// MAX_PATH). A target the link cannot hold whole is refused, and the link is left with no target
// rather than part of one (so a Save still made, as the shortcut writer makes it, holds nothing
// that could start). The object then took a field differently from the way it was given, so it
// is not kept for the batch's next link.
VELHRESULT LinkState::SetPath(const wchar_t* path) {
  path_ = path;
  given_ |= kPath;
  const HRESULT hr = link_.Get()->SetPath(path);
  if (hr != S_OK) clean_ = false;
  if (FAILED(hr) && hr != E_FAIL) return hr;
  std::wstring back(kPathRoom, L'\0');
  if (link_.Get()->GetPath(back.data(), kPathRoom, nullptr, SLGP_RAWPATH) == S_OK || !*path) {
    back.resize(std::wcslen(back.c_str()));
    if (SamePath(back, path)) return S_OK;
  }
  clean_ = false;
  path_.clear();
  link_.Get()->SetPath(L"");
  return std::wcslen(path) > VEL_MAX_LINK_TARGET ? VEL_E_FILENAME_EXCED_RANGE : VEL_E_INVALID_NAME;
}

HRESULT LinkState::Fresh() {
  if (had_ == 0 || ((had_ & ~given_) == 0 && clean_)) return S_OK;
  ComPtr<IShellLinkW> link;
  HRESULT hr = ComCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(link.Put()));
  if (FAILED(hr)) return hr;
  if (!link) return E_FAIL;
  ComPtr<IPersistFile> persist;
  hr = link.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.Put()));
  if (FAILED(hr)) return hr;
  if (!persist) return E_FAIL;
  // The results were told already: each call is made again for the state it leaves.
  if (given_ & kPath) link.Get()->SetPath(path_.c_str());
  if (given_ & kArguments) link.Get()->SetArguments(arguments_.c_str());
  if (given_ & kIcon) link.Get()->SetIconLocation(icon_.c_str(), iconIndex_);
  if (given_ & kShow) link.Get()->SetShowCmd(show_);
  if (given_ & kDescription) link.Get()->SetDescription(description_.c_str());
  link_ = std::move(link);
  persist_ = std::move(persist);
  had_ = 0;
  return S_OK;
}

HRESULT LinkState::Save(const wchar_t* path, BOOL remember) {
  saved_ = false;
  const HRESULT fresh = Fresh();
  if (FAILED(fresh)) return fresh;
  const HRESULT hr = persist_.Get()->Save(path, remember);
  saved_ = SUCCEEDED(hr);
  return hr;
}

// The core's objects count their own references; each holds one reference of the shared state.
class PersistForwarder final : public IVELPersistFile {
 public:
  explicit PersistForwarder(LinkState* state) : state_(state) { state_->AddRef(); }

  VELHRESULT Save(const VELUnicodeChar* path, int remember) override {
    if (!path) return VEL_E_INVALIDARG;
    // The shell saves through junctions and links: below a shell folder none may be on the way,
    // nor stand where the shortcut goes, and the folders on the way are held while it saves.
    // (The file itself is the shell's to open: a link made there between the check and the save
    // would take a program that may make links, and under Wine the Unix side, which Windows'
    // semantics do not stop.)
    const HeldWay way(Narrow(W(path)));
    if (way.Refusal() != 0) return HRESULT_FROM_WIN32(ERROR_CANT_ACCESS_FILE);
    // Test seam: no administrator saves into the all-users folders (see ShellTree.cpp).
    vel::platform::ShellPath below;
    if (TestDeniesAdministrator() && vel::platform::FindShellPath(Narrow(W(path)), below) &&
        below.machine)
      return E_ACCESSDENIED;
    return state_->Save(W(path), remember ? TRUE : FALSE);
  }
  unsigned long Release() override {
    unsigned long left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~PersistForwarder() override { state_->Release(); }
  LinkState* state_;
  std::atomic<unsigned long> references_{1};
};

class LinkForwarder final : public IVELShellLink {
 public:
  explicit LinkForwarder(LinkState* state) : state_(state) {}

  VELHRESULT SetPath(const VELUnicodeChar* path) override {
    if (!path) return VEL_E_INVALIDARG;
    return state_->SetPath(W(path));
  }
  VELHRESULT SetArguments(const VELUnicodeChar* arguments) override {
    if (!arguments) return VEL_E_INVALIDARG;
    state_->KeepArguments(W(arguments));
    return state_->Given(kArguments, state_->Link()->SetArguments(W(arguments)));
  }
  VELHRESULT SetIconLocation(const VELUnicodeChar* path, int index) override {
    if (!path) return VEL_E_INVALIDARG;
    state_->KeepIcon(W(path), index);
    return state_->Given(kIcon, state_->Link()->SetIconLocation(W(path), index));
  }
  VELHRESULT SetShowCmd(int showCommand) override {
    state_->KeepShow(showCommand);
    return state_->Given(kShow, state_->Link()->SetShowCmd(showCommand));
  }
  VELHRESULT SetDescription(const VELUnicodeChar* description) override {
    if (!description) return VEL_E_INVALIDARG;
    state_->KeepDescription(W(description));
    return state_->Given(kDescription, state_->Link()->SetDescription(W(description)));
  }
  VELHRESULT QueryPersistFile(IVELPersistFile** persist) override {
    if (!persist) return VEL_E_INVALIDARG;
    *persist = new PersistForwarder(state_);
    return VEL_S_OK;
  }
  unsigned long Release() override {
    unsigned long left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~LinkForwarder() override { state_->Release(); }
  LinkState* state_;
  std::atomic<unsigned long> references_{1};
};

}  // namespace

namespace vel::win32 {

void DropKeptShellLink() {
  KeptLink kept = t_kept;
  t_kept = KeptLink();
  if (kept.persist) kept.persist->Release();
  if (kept.link) kept.link->Release();
}

}  // namespace vel::win32

VELHRESULT VELCoCreateShellLink(IVELShellLink** link) {
  if (!link) return VEL_E_INVALIDARG;
  *link = nullptr;
  ComPtr<IShellLinkW> shell;
  ComPtr<IPersistFile> file;
  unsigned had = 0;
  if (t_kept.link && InShortcutBatch()) {
    // The object the batch's last link left, with the fields it holds.
    *shell.Put() = t_kept.link;
    *file.Put() = t_kept.persist;
    had = t_kept.fields;
    t_kept = KeptLink();
  } else {
    HRESULT hr = ComCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkW, reinterpret_cast<void**>(shell.Put()));
    if (FAILED(hr)) return hr;
    if (!shell) return VEL_E_FAIL;
    hr = shell.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()));
    if (FAILED(hr)) return hr;
    if (!file) return VEL_E_FAIL;
  }
  // Under a record of changes its Save is recorded.
  *link = vel::changes::WrapShellLink(new LinkForwarder(new LinkState(std::move(shell),
                                                                      std::move(file), had)));
  return VEL_S_OK;
}
