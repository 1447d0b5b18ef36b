// Undo: each change taken back, newest first, through the core's own calls (below the shell
// folders never through a link), and checked: a change counts as undone when what it replaced is
// there again. A failed run is rolled back so, and envadm takes back the files of a run that
// failed before its commit.
#include <string>

#include "../Platform.h"
#include "Recorder.h"
#include "VELRegistry.h"

namespace vel::changes {

const char* PutIn(VELRootKey root, const std::string& name, const std::string& data) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMPutEnv(name.c_str(), data.c_str(), nullptr)
                                        : MVPutEnv(name.c_str(), data.c_str());
}
int DeleteIn(VELRootKey root, const std::string& name) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMDelEnv(name.c_str(), nullptr)
                                        : MVDelEnv(name.c_str());
}
int ClearIn(VELRootKey root, const std::string& path) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMClrEnv(path.c_str(), nullptr)
                                        : MVClrEnv(path.c_str());
}
// The value's data: 1 and data when it is there, 0 when it is not, -1 when the store cannot be
// read.
int ValueIn(VELRootKey root, const std::string& name, std::string& data) {
  const char* found = nullptr;
  switch (VELRegistryRead(root, name.c_str(), &found)) {
    case VEL_REGISTRY_FOUND:
      data = found ? found : "";
      return 1;
    case VEL_REGISTRY_ABSENT:
      return 0;
    default:
      return -1;
  }
}

std::string EntryName(const VELChange& change) { return change.key + "\\" + change.name; }

bool KeyIsEmpty(VELRootKey root, const std::string& path) {
  VELRegistry key(root, path.c_str());
  char name[512], data[16];
  return key.Enum(name, sizeof name, data, sizeof data, 0) == 0 &&
         VELRegistry(root, path.c_str()).EnumKey(name, sizeof name) == 0;
}

namespace {

bool Restored(VELRootKey root, const std::string& name, int present, const std::string& data) {
  std::string found;
  const int there = ValueIn(root, name, found);
  return present ? there == 1 && found == data : there == 0;
}

// The file operations of the undoing: below the shell folders, as the core's own calls make them
// there (never through a link); elsewhere as the platform makes them.
bool RemoveFolderAt(const std::string& path) {
  vel::platform::ShellPath below;
  return vel::platform::FindShellPath(path, below) ? vel::platform::RemoveDirectoryBelow(below)
                                                   : vel::platform::RemoveDirectory(path);
}
bool MakeFolderAt(const std::string& path) {
  vel::platform::ShellPath below;
  return (vel::platform::FindShellPath(path, below) ? vel::platform::MakeDirectoryBelow(below)
                                                    : vel::platform::MakeDirectory(path)) == 0;
}
bool DeleteFileAt(const std::string& path) {
  vel::platform::ShellPath below;
  return vel::platform::FindShellPath(path, below) ? vel::platform::DeleteFileBelow(below)
                                                   : vel::platform::DeleteFile(path);
}
bool WriteFileAt(const std::string& path, const std::string& bytes, int* error) {
  vel::platform::ShellPath below;
  return vel::platform::FindShellPath(path, below)
             ? vel::platform::WriteFileBelow(below, bytes, error)
             : vel::platform::ReplaceFile(path, bytes, error);
}

}  // namespace

// Takes one change back; true when what it replaced is there again.
bool UndoChange(const VELChange& c) {
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE: {
      const std::string name = EntryName(c);
      if (c.replaced) {
        PutIn(c.root, name, c.old);
      } else {
        DeleteIn(c.root, name);
      }
      return Restored(c.root, name, c.replaced, c.old);
    }
    case VEL_CHANGE_DELETE_VALUE: {
      const std::string name = EntryName(c);
      PutIn(c.root, name, c.old);
      return Restored(c.root, name, 1, c.old);
    }
    case VEL_CHANGE_MAKE_KEY:
      if (!VELRegistry(c.root, c.key.c_str()).IsOpen()) return true;
      // Only an empty key goes: whatever someone else put into it stays.
      return KeyIsEmpty(c.root, c.key) && ClearIn(c.root, c.key) == 1;
    case VEL_CHANGE_REMOVE_KEY: {
      bool ok = true;
      for (const auto& [name, data] : c.values) {
        PutIn(c.root, c.key + "\\" + name, data);
        ok = ok && Restored(c.root, c.key + "\\" + name, 1, data);
      }
      if (c.values.empty()) {
        // A key is made with a value: the unnamed one, removed again at once.
        PutIn(c.root, c.key + "\\", "");
        DeleteIn(c.root, c.key + "\\");
      }
      return ok && VELRegistry(c.root, c.key.c_str()).IsOpen();
    }
    case VEL_CHANGE_MAKE_FOLDER:
      if (!vel::platform::IsDirectory(c.path)) return true;
      return RemoveFolderAt(c.path);
    case VEL_CHANGE_REMOVE_FOLDER:
      return vel::platform::IsDirectory(c.path) || MakeFolderAt(c.path);
    case VEL_CHANGE_WRITE_FILE: {
      int error = 0;
      if (c.replaced) return WriteFileAt(c.path, c.old, &error);
      return vel::platform::Access(c.path, 0) != 0 || DeleteFileAt(c.path);
    }
    case VEL_CHANGE_DELETE_FILE: {
      int error = 0;
      return !c.replaced || WriteFileAt(c.path, c.old, &error);
    }
  }
  return false;
}

}  // namespace vel::changes

using vel::changes::IsRegistryChange;
using vel::changes::Recorder;
using vel::changes::Suspend;
using vel::changes::UndoChange;

int VELChangeRecord::Undo() {
  Recorder& r = impl_->recorder;
  if (r.Planning()) return 0;  // nothing was made
  Suspend suspend;
  int left = 0;
  const std::vector<VELChange>& changes = r.Changes();
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (!it->failed && !UndoChange(*it)) ++left;
  }
  return left;
}

int VELChangeRecord::UndoFiles() {
  Recorder& r = impl_->recorder;
  if (r.Planning()) return 0;
  Suspend suspend;
  int left = 0;
  const std::vector<VELChange>& changes = r.Changes();
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (!it->failed && !IsRegistryChange(it->kind) && !UndoChange(*it)) ++left;
  }
  return left;
}

