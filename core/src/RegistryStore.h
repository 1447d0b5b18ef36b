// What the portable core asks of a backend's registry store beyond the registry calls: the
// store's own folder and file, which a run that made them takes back, and calls that must not
// wait for another process (the clean-up after a failure that waited already).
#ifndef VEL_CORE_REGISTRY_STORE_H
#define VEL_CORE_REGISTRY_STORE_H

#include <string>
#include <vector>

#include "VELTypes.h"

namespace vel::registry {

// The folder that holds the scope's store (POSIX: VELUserRoot, VELMachineRoot); empty on
// Windows, whose registry is the system's own.
std::string StoreFolder(VELRootKey root);

// POSIX, with the scope's turn held: when the store holds no key at all, removes the store file,
// so that the folder made for it can go too; a store that holds something, or cannot be read
// or locked, stays. Other processes that had the file open find it gone at their next call. True
// when no store file is left. Windows: false, nothing is done.
bool DropEmptyStore(VELRootKey root);

// Windows, with the scope's turn held: finishes or takes back what a batch that died left beside
// the keys and above them (its staging keys, the marker of its commit, in their parents and the
// levels above those), before anything reads them as they are.
// POSIX: nothing, a batch that died left nothing.
void SettleCommits(VELRootKey root, const std::vector<std::string>& keyPaths);

// While it lives, the registry calls of the thread do not wait for a store that another process
// has locked (POSIX; the Windows registry has no such wait): they fail at once.
class NoWait {
 public:
  NoWait();
  ~NoWait();
  NoWait(const NoWait&) = delete;
  NoWait& operator=(const NoWait&) = delete;
};

}  // namespace vel::registry

#endif
