// POSIX shell-link object behind VELCoCreateShellLink: one object with its IShellLinkW and
// IPersistFile faces and one reference count, as the COM object of Windows; Save writes the Shell
// Link binary format.
#include <new>
#include <string>

#include "../ChangeHooks.h"
#include "../Platform.h"
#include "PosixAccess.h"
#include "../ShellLinkFormat.h"
#include "VELShell.h"

namespace vel::posix {
bool ComInitialised();
}

namespace {

std::u16string Text(const VELUnicodeChar* text) { return text ? std::u16string(text) : std::u16string(); }

class ShellLinkObject final : public IVELShellLink, public IVELPersistFile {
 public:
  VELHRESULT SetPath(const VELUnicodeChar* path) override {
    if (!path) return VEL_E_INVALIDARG;
    link_.target = Text(path);
    return VEL_S_OK;
  }
  VELHRESULT SetArguments(const VELUnicodeChar* arguments) override {
    if (!arguments) return VEL_E_INVALIDARG;
    link_.arguments = Text(arguments);
    return VEL_S_OK;
  }
  VELHRESULT SetIconLocation(const VELUnicodeChar* path, int index) override {
    link_.iconLocation = Text(path);
    link_.iconIndex = index;
    return VEL_S_OK;
  }
  VELHRESULT SetShowCmd(int showCommand) override {
    link_.showCommand = showCommand;
    return VEL_S_OK;
  }
  VELHRESULT SetDescription(const VELUnicodeChar* description) override {
    if (!description) return VEL_E_INVALIDARG;
    link_.description = Text(description);
    return VEL_S_OK;
  }
  VELHRESULT QueryPersistFile(IVELPersistFile** persist) override {
    if (!persist) return VEL_E_INVALIDARG;
    ++references_;
    *persist = this;
    return VEL_S_OK;
  }

  VELHRESULT Save(const VELUnicodeChar* path, int) override {
    if (!path || !*path) return VEL_E_INVALIDARG;
    std::string bytes;
    if (!vel::shelllink::Serialize(link_, bytes)) return VEL_E_INVALIDARG;
    int error = 0;
    // Written whole or not at all: a temporary file renamed over the link. The folder must exist.
    // Like the Save of Windows, it does not wait for the disk: a link is made again by the next
    // creation, and a thousand tool shortcuts would otherwise cost two disk flushes each.
    const std::string file = vel::platform::NativePath(VELUtf16ToUtf8(path));
    if (vel::platform::IsDirectory(file)) return VEL_E_FAIL;
    return vel::posix::ReplaceFileUnflushed(file, bytes, &error) ? VEL_S_OK : VEL_E_FAIL;
  }

  // One count for both faces: releasing either face releases the same object.
  unsigned long Release() override {
    const unsigned long left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~ShellLinkObject() override = default;

  vel::shelllink::Link link_;
  unsigned long references_ = 1;
};

}  // namespace

VELHRESULT VELCoCreateShellLink(IVELShellLink** link) {
  if (!link) return VEL_E_INVALIDARG;
  *link = nullptr;
  if (!vel::posix::ComInitialised()) return VEL_CO_E_NOTINITIALIZED;
  auto* object = new (std::nothrow) ShellLinkObject();
  if (!object) return VEL_E_OUTOFMEMORY;
  // Under a record of changes its Save is recorded.
  *link = vel::changes::WrapShellLink(object);
  return VEL_S_OK;
}
