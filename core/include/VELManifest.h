// The manifest of an environment and the intent of a run: what a tool that creates, repairs and
// removes environments keeps beside each one, in the environment's own registry scope.
//
// The manifest is the record of changes (VELChangeRecord) of what the environment's creation
// made, kept below "Software\MORVANE\VELManifests\<env>" and written in the same batch
// (VELRegistryBatch) as the environment's registry part, so that the two are there together or
// not at all. Its values: "Format" ("2"), "Creation" (what the creation was asked for, the
// caller's JSON text), and the record's kept text (VELChangeRecord::ForEachKeptLine) cut at
// character boundaries into "Chunk1", "Chunk2", ... with their count in "Chunks". A manifest of
// format 1, the record's JSON array, is still read.
//
// The store is data that others may have written: before anything of a manifest is obeyed, each
// of its changes is checked to lie in the environment's own places. A path is resolved as its
// text reads (".", "..", doubled separators) and must lie below one of the scope's shell folders
// (the user's programs and desktop folders and the all-users ones, which hold the tool shortcuts
// of a creation, for the user's scope; the two all-users folders for the machine's); a folder
// made may also be one of those folders or a folder above them (a store folder that did not
// exist); a file may also be the environment file in the storage folder that "Creation" names.
// A key must be the environment's own key, one below it, or one of the keys above it; a value,
// one of the environment's key or below it. The chunks present must be those that "Chunks"
// counts. A manifest that fails any of this is refused, with the reason, and nothing of it is
// taken back.
//
// The intent: before a run makes, replaces or deletes the first file or folder, it writes what
// it is about to do below "Software\MORVANE\VELIntents\<env>" ("Verb", "Chunks", "Chunk1", ...;
// one change a line), durable on its own; the batch that commits the run removes it. A run that
// dies leaves it, and the next run on the environment, holding the scope's turn, finishes it
// (FinishIntent): a creation's files and folders are taken back (those it made deleted, those it
// replaced written back as they were), a removal's deletions are completed.
#ifndef VEL_MANIFEST_H
#define VEL_MANIFEST_H

#include <memory>
#include <string>
#include <vector>

#include "VELChangeRecord.h"
#include "VELCoreExport.h"
#include "VELTypes.h"

class KT4GROUP_API VELManifest {
 public:
  enum State {
    None = 0,      // the environment has no manifest
    Found = 1,     // read, and every change of it checked
    Refused = 2,   // there, but damaged, of an unknown format, or with a change outside the
                   // environment's places: Why() names it
    Failed = 3     // the store cannot be read (VELRegistryLastError)
  };

  VELManifest(VELRootKey root, const char* envName);
  ~VELManifest();
  VELManifest(const VELManifest&) = delete;
  VELManifest& operator=(const VELManifest&) = delete;

  // "Software\MORVANE\VELManifests" and the manifest's key below it.
  static const char* ParentKey();
  static std::string KeyOf(const std::string& envName);

  // Reads the manifest in one enumeration of its key. With changes 0 only the format and the
  // creation are read and checked, and ReadChanges reads the record later.
  int Read(int changes);
  // Reads and checks the record of a manifest that Read found. With supersededBy, the changes
  // that VELChangeRecord::Supersede(*supersededBy) would drop are left out as they are read (a
  // run about to take the manifest's place). Found or Refused / Failed.
  int ReadChanges(const VELChangeRecord* supersededBy);

  int GetState() const;
  const std::string& Why() const;
  int Format() const;
  // The "Creation" text as the manifest holds it.
  const std::string& Creation() const;
  // The record read (empty until the changes are read).
  VELChangeRecord& Record() const;

  // Writes the manifest of a creation (creation: its JSON text) with the changes of the records,
  // one after the other, failed ones left out, in the place of the one there: chunks that the
  // new one does not have go. Meant for the batch that makes the environment (outside a batch
  // every value is a write of its own). 0, or -1 with the reason in why.
  int Write(const std::string& creation, const std::vector<const VELChangeRecord*>& records,
            std::string& why);
  // Removes the manifest's key with its values, and the parent key once it holds no other
  // manifest. 0, or -1 when the key stays.
  int Delete();

  // What verify tells: VELChangeRecord::Compare of the record, with the values of the
  // environment's key read in one enumeration, and beside the record's own differences the
  // values the key holds that the record never set (Added) and values of another type than the
  // string the creation wrote (Changed, in the registry of Windows).
  std::vector<VELChangeDifference> Compare() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The intent of a run, for an environment of a scope.
enum VELIntentVerb { VEL_INTENT_CREATE = 1, VEL_INTENT_REMOVE = 2 };

// "Software\MORVANE\VELIntents\<env>".
KT4GROUP_API std::string VELIntentKey(const std::string& envName);

// Writes the intent: verb, and the changes to files and folders the run is about to make. A
// creation's: the folders it makes and the files it writes (a file it replaces with the bytes it
// held, in old); a removal's: the files it deletes (with the digest of what each holds) and the
// folders and keys it removes once they are empty. Its own batch, committed before it returns
// (inside a batch of the caller, a part of that one). The keys above the intents' key that the
// write makes ("Software", "Software\MORVANE" of a new store) stay after the intent, as the
// run's: they go to madeKeys (as changes that make them), and are taken back with the intent
// when the run does not commit. 0, or -1 with the reason in why.
KT4GROUP_API int VELWriteIntent(VELRootKey root, const std::string& envName, int verb,
                                const std::vector<VELChange>& changes, std::string& why,
                                std::vector<VELChange>* madeKeys = nullptr);
// Removes the intent, and its parent key once no other intent is left: a part of the caller's
// batch, or on its own. 0, or -1.
KT4GROUP_API int VELClearIntent(VELRootKey root, const std::string& envName);
// Whether an intent is there: 1, 0, -1 when the store cannot be read.
KT4GROUP_API int VELIntentPending(VELRootKey root, const std::string& envName);
// Finishes what the intent says, with the scope's turn held by the caller (VELRegistryTurn): a
// creation's changes are taken back, newest first; a removal's are completed in their order,
// each file only while it holds the bytes it held when the removal was decided, each folder and
// key only once empty, the keys in one batch with the intent's own removal. A store folder that
// is to go goes with its store, once the store holds nothing. What is left behind, each with why,
// goes to left. An intent that fails the checks of a manifest is removed without being obeyed,
// and why says so. A change that could not be made (a file that could not be deleted or written
// back) keeps the intent for the next run. 0 when there was none, 1 when a creation's was taken
// back, 2 when a removal's was completed, -1 when it could not be finished or removed, -2 when
// the store could not be read (why).
// With wait 0 the store is not waited for (a clean-up after a run that waited already).
KT4GROUP_API int VELFinishIntent(VELRootKey root, const std::string& envName,
                                 std::vector<VELChangeDifference>& left, std::string& why,
                                 int wait);

// What a removal deletes of files and folders and takes back of keys, as the changes of its
// intent: the files that the plan of the library's removal deletes (libraryPlan) and those the
// manifest lists, each only while it is as it was made (a shortcut that reads back with the
// fields it was made with, as verify compares it; any other file with its bytes): a file that
// changed since stays, and left says so, as "Changed"; the folders and keys the creation made,
// which the manifest lists, once they are empty; without a manifest (null), the folders the
// library's removal removes.
KT4GROUP_API std::vector<VELChange> VELRemovalOf(const VELManifest* manifest,
                                                 const VELChangeRecord& libraryPlan,
                                                 std::vector<VELChangeDifference>& left);

#endif
