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
    // As the shell's object of Windows: a target longer than a link holds is refused, and the
    // link keeps no part of it.
    if (link_.target.size() > VEL_MAX_LINK_TARGET) {
      link_.target.clear();
      return VEL_E_FILENAME_EXCED_RANGE;
    }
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
    // Written whole or not at all: a new file renamed over the link, which is replaced as it is (a
    // symbolic link as the link, never what it names). The folder must exist, and below a shell
    // folder no level of it may be a link. Like the Save of Windows, it does not wait for the
    // disk: a link is made again by the next creation, and a thousand tool shortcuts would
    // otherwise cost two disk flushes each.
    const std::string file = vel::posix::Normal(vel::platform::NativePath(VELUtf16ToUtf8(path)));
    vel::platform::ShellPath where;
    if (!vel::platform::FindShellPath(file, where)) {
      // Elsewhere the folder is taken as it is named.
      const size_t cut = file.find_last_of('/');
      if (cut == std::string::npos || cut + 1 >= file.size()) return VEL_E_INVALIDARG;
      where.folder = cut == 0 ? "/" : file.substr(0, cut);
      where.names = {file.substr(cut + 1)};
      where.machine = vel::posix::BelowMachineRoot(file);
    }
    if (!vel::platform::WriteFileBelow(where, bytes, &error)) return VEL_E_FAIL;
    vel::changes::NoteSavedLinkBytes(std::move(bytes));
    return VEL_S_OK;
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
