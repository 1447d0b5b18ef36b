// The POSIX turn at a registry scope's changes (VELRegistryTurn): an exclusive flock on the folder
// of the scope's store, held by one thread of one process at a time. The store's batches and
// single writes take it before SQLite's own lock, so the order of the two locks is always the
// same and two writers never wait for each other in turn.
#ifndef VEL_CORE_POSIX_REGISTRY_TURN_H
#define VEL_CORE_POSIX_REGISTRY_TURN_H

#include <string>

#include "VELTypes.h"

namespace vel::posix {

// The folder of the scope's store: VELUserRoot or VELMachineRoot in the native form.
std::string StoreFolder(VELRootKey root);

// Makes the store's folder with its missing levels: for the machine's scope each 0755 whatever the
// umask (anyone reads the machine store, so anyone must reach it), else with the caller's umask.
bool MakeStoreFolder(const std::string& dir, bool machine);

// Takes the turn of the calling thread at the scope, or nests in the one it holds. flags are
// those of VELRegistryTurn. false when it could not be had; why then names the store folder and
// the reason. Every TakeTurn that succeeds is matched by one LeaveTurn.
bool TakeTurn(VELRootKey root, int flags, std::string& why);
void LeaveTurn(VELRootKey root);
// Whether the thread holds the lock of the scope's folder itself (not only a turn that counts as
// held because there was nothing to take turns at).
bool HoldsTurnLock(VELRootKey root);

// Whether the thread's registry calls may not wait for another process now (NoWait).
bool NoWaitActive();

// Keeps the error of the thread's last registry call (VELRegistryLastError).
void SetRegistryError(int code, const std::string& message);

}  // namespace vel::posix

#endif
