// The hooks through which the places of the core that change the system (the registry functions
// of both backends, the file functions, the shell-link Save and the shell-folder lookups) and the
// reads that must see a plan's changes reach the record of changes (VELChangeRecord). Each hook is
// given the real operation to run, so the record needs to know nothing of a backend's insides,
// and a thread without an active record pays one test of a thread-local pointer.
#ifndef VEL_CORE_CHANGE_HOOKS_H
#define VEL_CORE_CHANGE_HOOKS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "VELShell.h"
#include "VELTypes.h"

namespace vel::changes {

struct Recorder;
// The thread's active record (null when there is none, and while the record itself calls the
// core), and whether it is a plan.
extern thread_local Recorder* t_active;
extern thread_local bool t_planning;

inline bool Active() { return t_active != nullptr; }
inline bool Planning() { return t_planning; }

// A backend's registry operations, as its exported functions would run them without a record.
struct RegistryCalls {
  const char* (*get)(VELRootKey root, const char* name);
  const char* (*put)(VELRootKey root, const char* name, const char* value);
  int (*del)(VELRootKey root, const char* name);
  int (*clr)(VELRootKey root, const char* keyPath);
};

const char* RecordedGet(const RegistryCalls& calls, VELRootKey root, const char* name);
const char* RecordedPut(const RegistryCalls& calls, VELRootKey root, const char* name,
                        const char* value);
int RecordedDelete(const RegistryCalls& calls, VELRootKey root, const char* name);
int RecordedClear(const RegistryCalls& calls, VELRootKey root, const char* keyPath);

// MVGetEnv / MVADMGetEnv: a plan answers with its own values.
inline const char* GetValue(const RegistryCalls& calls, VELRootKey root, const char* name) {
  return t_planning ? RecordedGet(calls, root, name) : calls.get(root, name);
}
// VELRegistryRead in a plan: 1 (with the value, valid until the next such call of the thread)
// or 0 when the plan set or removed the value or its key, -1 when the plan does not know it.
int PlannedValue(VELRootKey root, const char* name, const char** value);
// MVPutEnv / MVADMPutEnv.
inline const char* PutValue(const RegistryCalls& calls, VELRootKey root, const char* name,
                            const char* value) {
  return t_active ? RecordedPut(calls, root, name, value) : calls.put(root, name, value);
}
// MVDelEnv / MVADMDelEnv.
inline int DeleteValue(const RegistryCalls& calls, VELRootKey root, const char* name) {
  return t_active ? RecordedDelete(calls, root, name) : calls.del(root, name);
}
// MVClrEnv / MVADMClrEnv.
inline int ClearKey(const RegistryCalls& calls, VELRootKey root, const char* keyPath) {
  return t_active ? RecordedClear(calls, root, keyPath) : calls.clr(root, keyPath);
}

// VELRegistry::DeleteRemaining in the scope of the key: the values that go, in the order of the
// enumeration, with what each holds (as the store or, in a plan, the plan has them), read in one
// pass. They are recorded as removals of one value each, the last one first; remove(skip)
// removes them all in one change of the store, but for the one at index skip (npos: none) whose
// removal the test seam fails, and gives true when the store did. A plan removes nothing. The
// number of values removed (in a plan: that would be).
int RecordedDeleteValues(VELRootKey root, const std::string& keyPath,
                         const std::vector<std::pair<std::string, std::string>>& values,
                         const std::function<bool(size_t skip)>& remove);

// VELRegistry's reads while a plan is active (Planning()): whether the key exists, its values
// and its sub-keys, as the backend found them, changed into what they are with the plan made.
// The key path is given as the backend's GetKeyPath gives it.
int PlannedKeyOpen(VELRootKey root, const std::string& keyPath, int open);
void PlannedValues(VELRootKey root, const std::string& keyPath,
                   std::vector<std::pair<std::string, std::string>>& values);
void PlannedKeys(VELRootKey root, const std::string& keyPath, std::vector<std::string>& keys);

// VELMkdir on the native path: make runs the real _mkdir (0, or -1 with errno).
int RecordedMakeFolder(const std::string& path, const std::function<int()>& make);
template <typename F>
int MakeFolder(const std::string& path, F&& make) {
  return t_active ? RecordedMakeFolder(path, std::function<int()>(make)) : make();
}
// VELRemoveDirectoryW: remove gives true when the folder went.
bool RecordedRemoveFolder(const std::string& path, const std::function<bool()>& remove);
template <typename F>
bool RemoveFolder(const std::string& path, F&& remove) {
  return t_active ? RecordedRemoveFolder(path, std::function<bool()>(remove)) : remove();
}
// VELDeleteFile: remove gives true when the file went.
bool RecordedDeleteFile(const std::string& path, const std::function<bool()>& remove);
template <typename F>
bool RemoveFile(const std::string& path, F&& remove) {
  return t_active ? RecordedDeleteFile(path, std::function<bool()>(remove)) : remove();
}
// A shell-folder lookup that creates the folder (and its missing parents) when it is missing:
// make creates them and gives true when the folder is there. Only called for a missing folder.
bool RecordedMakeFolders(const std::string& path, const std::function<bool()>& make);
template <typename F>
bool MakeFolders(const std::string& path, F&& make) {
  return t_active ? RecordedMakeFolders(path, std::function<bool()>(make)) : make();
}

// The save of an environment file: the file held before, the content saved, and save, which
// writes it (false with *error set when it cannot). A plan records the save and makes none.
bool RecordedSaveFile(const std::string& path, const std::string& before,
                      const std::string& content, int* error, const std::function<bool()>& save);
template <typename F>
bool SaveFile(const std::string& path, const std::string& before, const std::string& content,
              int* error, F&& save) {
  return t_active ? RecordedSaveFile(path, before, content, error, std::function<bool()>(save))
                  : save();
}

// VELFileAccess and VELOpenDirectory in a plan: whether the plan knows the path, and then what
// it holds there (exists: -1 none, 0 a file, 1 a folder).
bool PlannedEntry(const std::string& path, int& exists);
// A shell-folder lookup: whether a plan is active and made the folder at the path.
bool PlannedFolder(const std::string& path);
// The handle VELOpenDirectory gives for a folder that exists only in a plan.
void* PlannedDirectoryHandle();

// VELCoCreateShellLink: the link object as the backend made it, or, while a record is active, an
// object that forwards every call to it and records its Save.
IVELShellLink* RecordedShellLink(IVELShellLink* link);
inline IVELShellLink* WrapShellLink(IVELShellLink* link) {
  return t_active && link ? RecordedShellLink(link) : link;
}
// A backend whose link object writes bytes it made itself (POSIX) tells the recorded Save what
// it wrote, so that the record does not read the file back for them. The shell's own Save
// (Windows) tells nothing: its bytes are read back.
void NoteSavedLinkBytes(std::string&& bytes);

}  // namespace vel::changes

#endif
