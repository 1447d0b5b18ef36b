// Registry variables. An entry is named by one narrow text: a key path, a backslash and the value
// name ("Software\MORVANE\VELVariables\ENV\VAR"). The user forms (MV...) work below
// HKEY_CURRENT_USER, the administrator forms (MVADM...) below HKEY_LOCAL_MACHINE. Key paths and
// value names are compared without regard to case and keep the case they were written in.
//
// Windows: the registry (64-bit view), string values through the W functions. POSIX: an SQLite
// database per scope, "registry.db" below VELUserRoot and VELMachineRoot; the machine store can be
// read by anyone and written only by an administrator.
#ifndef VEL_REGISTRY_H
#define VEL_REGISTRY_H

#include <memory>

#include "VELCoreExport.h"
#include "VELString.h"
#include "VELTypes.h"

// Stored value, or null when there is none. The text stays valid until the next registry call on
// the same thread.
KT4GROUP_API const char* MVGetEnv(const char* name);
KT4GROUP_API const char* MVADMGetEnv(const char* name, const char* reserved);
// Stores the value (creating the key), replacing an entry of the same name. Non-null when stored.
KT4GROUP_API const char* MVPutEnv(const char* name, const char* value);
KT4GROUP_API const char* MVADMPutEnv(const char* name, const char* value, const char* reserved);
// Removes one value; a text without a backslash names no value and removes nothing. 1 when a value
// was removed, 0 otherwise.
KT4GROUP_API int MVDelEnv(const char* name);
KT4GROUP_API int MVADMDelEnv(const char* name, const char* reserved);
// Removes the key at the path with the values left in it; a key that still holds other keys stays.
// 1 when the key was removed, 0 otherwise.
KT4GROUP_API int MVClrEnv(const char* keyPath);
KT4GROUP_API int MVADMClrEnv(const char* keyPath, const char* reserved);

// Error of the last registry call of the thread that failed: the OS or SQLite code (0 for none)
// and a text that names the store (the key on Windows, the store file on POSIX) and the reason.
KT4GROUP_API int VELRegistryLastError(VELString* message);
// Forgets the error kept for VELRegistryLastError, so that a caller can tell whether the calls
// that follow fail.
KT4GROUP_API void VELRegistryResetError();

// How a read of the registry ended. A value, key or store that is not there is an answer; a store
// that cannot be read (damaged, locked by another process past the wait, an I/O error, no right
// to read it) is a failure, never taken for "not there".
enum VELRegistryReadResult { VEL_REGISTRY_FAILED = -1, VEL_REGISTRY_ABSENT = 0, VEL_REGISTRY_FOUND = 1 };
// Reads the value of an entry named as MVGetEnv names it, in the scope of root: FOUND with the
// value in *value (valid until the next registry call of the thread), ABSENT, or FAILED with the
// reason in VELRegistryLastError. *value is null unless FOUND.
KT4GROUP_API int VELRegistryRead(VELRootKey root, const char* name, const char** value);

// One key, for enumeration.
class KT4GROUP_API VELRegistry {
 public:
  VELRegistry(VELRootKey root, const char* keyPath);
  ~VELRegistry();
  VELRegistry(const VELRegistry&) = delete;
  VELRegistry& operator=(const VELRegistry&) = delete;

  // Non-zero when the key exists.
  int IsOpen() const;
  // Non-zero when the key could not be read: opening it, or reading its values or sub-keys,
  // failed for another reason than that the key is not there (VELRegistryLastError names it).
  // IsOpen, Enum and EnumKey then give 0, so a caller that does not ask would take the failure
  // for a key that does not exist or holds nothing.
  int Failed() const;
  // The key path the object was opened on, its levels joined by one backslash.
  VELString GetKeyPath() const;
  // Next value of the key: its name and data (cut to the buffer sizes, always zero-terminated).
  // POSIX gives the values in the order they were first stored; Windows in the registry's own
  // order (Wine's is by name). Non-zero when a value was delivered, 0 when none is
  // left (or the key does not exist). The last argument is reserved (0).
  int Enum(char* name, int nameSize, char* data, int dataSize, int flag);
  // Starts the enumeration again from its first value, with the values it read when it started
  // (the key is not read again): a caller that goes through them twice sees the same values.
  void Restart();
  // The type of the value the last Enum gave, as the registry keeps it: 1 (REG_SZ) for a string
  // as the core writes them, the only type the POSIX store knows; on Windows the registry's own
  // number of any other type (2 REG_EXPAND_SZ, 3 REG_BINARY, 4 REG_DWORD, ...), whose data Enum
  // gives as the text of a REG_EXPAND_SZ and empty for the others. 0 before the first value.
  int ValueType() const;
  // Next sub-key of the key, by name. Non-zero when delivered, 0 when none is left.
  int EnumKey(char* name, int nameSize);
  // Removes the values that the enumeration has not delivered yet (all of them when it has not
  // started) from the scope of from, as MVDelEnv (HKEY_CURRENT_USER) or MVADMDelEnv
  // (HKEY_LOCAL_MACHINE) on each name would, the last one first, and ends the enumeration. A
  // value that cannot be removed stays. POSIX removes the values of the key's own scope with one
  // statement, and reads what they hold only for a record of changes, in the same pass. The
  // number of values removed.
  int DeleteRemaining(VELRootKey from);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A creation batch: while it lives, the writes of this thread to the scope belong to one unit. On
// POSIX it is one store transaction, committed durably by Commit and rolled back when the batch
// ends without Commit (or the process dies first). On Windows the changes to the batch's key
// (keyPath, with the keys below it) go into a staging key beside it, which Commit moves into
// place (RegRenameKey); a batch that ends without Commit leaves the key as it was, and what a
// process that died left is finished or taken back by the next batch of the scope, or the next
// EnumKey of the parent. Batches of one scope, in any process, take turns.
//
// A batch of several keys (a tool's run that changes an environment's key and the keys that
// describe it) changes all of them as one: on POSIX they are in the one transaction anyway; on
// Windows each gets its staging key and the commit writes one marker that names every move and
// removal, so that the next batch or listing finishes all of them or none.
class KT4GROUP_API VELRegistryBatch {
 public:
  VELRegistryBatch(VELRootKey root, const char* keyPath);
  VELRegistryBatch(VELRootKey root, const char* const* keyPaths, int count);
  ~VELRegistryBatch();
  VELRegistryBatch(const VELRegistryBatch&) = delete;
  VELRegistryBatch& operator=(const VELRegistryBatch&) = delete;

  // Non-zero when the batch was started.
  int IsActive() const;
  // Ends the batch keeping its writes; non-zero when they are durable.
  int Commit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The turn of this thread at the changes of a scope. While it is held, no other process, nor
// another thread, makes a batch or a single write in the scope: batches and the single writes
// outside them take the turn themselves, and a run of several batches (a tool's create or
// remove, with what it does to files in between) takes it for the whole run. Turns nest on a
// thread. A holder that dies lets go of it: POSIX locks the folder of the scope's store
// (flock), Windows takes the scope's named mutex.
//
// Taking it waits for the holder (POSIX: VELRegistryBusyTimeout, Windows: a minute), unless
// VEL_TURN_NOWAIT asks to take it only when it is free. With VEL_TURN_MAKE a POSIX store folder
// that is not there is made (recorded by an active record of changes, as its missing levels;
// a plan only records them); without it such a scope holds nothing to take turns at, and the turn
// counts as held. A user who may not change the machine's scope cannot hold it from the others:
// the turn counts as held and takes nothing.
enum VELRegistryTurnFlags { VEL_TURN_NOWAIT = 1, VEL_TURN_MAKE = 2 };
class KT4GROUP_API VELRegistryTurn {
 public:
  VELRegistryTurn(VELRootKey root, int flags);
  ~VELRegistryTurn();
  VELRegistryTurn(const VELRegistryTurn&) = delete;
  VELRegistryTurn& operator=(const VELRegistryTurn&) = delete;

  // Non-zero when the turn is this thread's; 0 when it could not be had (VELRegistryLastError
  // says why: another holder past the wait, a folder that cannot be made or opened).
  int IsHeld() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

#endif
