// A record of changes. While a record is active on a thread, every change that the core makes to
// the system on that thread is written down in it, with what the change replaced: registry values
// set or deleted, keys made or removed, folders made or removed, files written (a shell link with
// the fields it was given and the bytes it holds) or deleted. The core's callers call the core as
// always: they do not see whether a record is active.
//
// A record serves three ways of running a call:
// - Apply: the changes are made, and recorded; Undo takes them back, in reverse, restoring what
//   each one replaced.
// - Plan: nothing is changed on the system. Each change is recorded with the outcome the system
//   would give it, and the core's reads (registry values and keys, file and folder checks) see
//   the planned changes as made, so the call takes the path it would take for real.
// - Replay of a record kept from an earlier run (ToJson, FromJson): Compare tells what of the
//   record is no longer on the system as it was made, TakeBack removes what the record made and
//   is still as it was made.
//
// What is recorded: the registry functions (MVPutEnv, MVADMPutEnv, MVDelEnv, MVADMDelEnv,
// MVClrEnv, MVADMClrEnv), VELMkdir, VELRemoveDirectoryW, VELDeleteFile, the Save of a shell link,
// the shell-folder lookups that create a missing folder, and the save of an environment file
// (VELSysEnvManager::Write; a plan records it without saving: it takes the file's own lock as a
// save does, which makes no file, and the plan's reads of the file see it as it is). The core's
// own files (the registry store, logs, traces) are not part of a record.
#ifndef VEL_CHANGE_RECORD_H
#define VEL_CHANGE_RECORD_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VELCoreExport.h"
#include "VELTypes.h"

enum VELChangeKind {
  VEL_CHANGE_SET_VALUE = 1,
  VEL_CHANGE_DELETE_VALUE,
  VEL_CHANGE_MAKE_KEY,
  VEL_CHANGE_REMOVE_KEY,
  VEL_CHANGE_MAKE_FOLDER,
  VEL_CHANGE_REMOVE_FOLDER,
  VEL_CHANGE_WRITE_FILE,
  VEL_CHANGE_DELETE_FILE
};

// The fields of a shell link (UTF-8): what it was given, or what its file holds when read back.
struct VELLinkFields {
  std::string target;
  std::string arguments;
  std::string iconLocation;
  int iconIndex = 0;
  int showCommand = 0;

  bool operator==(const VELLinkFields& other) const = default;
};

struct VELChange {
  VELChangeKind kind = VEL_CHANGE_SET_VALUE;
  // Attempted and failed (in a plan: would fail); nothing was changed.
  int failed = 0;

  // Registry changes: the scope, the key path (its levels joined by one backslash) and, for a
  // value, its name.
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  std::string key;
  std::string name;
  // Set value: the data stored. A value set read back from the compact text of a kept record
  // (FromKeptText) has no data: digest holds the digest of the data stored instead.
  std::string data;
  // Set value, delete value, write file, delete file: something was there before, and old holds
  // it (a value's data; a file's bytes, kept in memory only: the text form has their digest).
  int replaced = 0;
  std::string old;
  // Remove key: the values the key held, in its order.
  std::vector<std::pair<std::string, std::string>> values;

  // Folders and files: the path in the platform's form.
  std::string path;
  // Write file of a shell link: the fields the link was given, and (Apply only) what the saved
  // file holds when read back.
  int isLink = 0;
  VELLinkFields link;
  int hasReadBack = 0;
  VELLinkFields readBack;
  // Write file of a shell link: what the link refused of what it was given, in words (its target,
  // when the link cannot hold it whole); empty when it took everything. Such a link is no
  // shortcut to its command: in a plan the write would fail; applied, the file is saved without
  // the target, as the shortcut writer saves it, and the call that made it fails.
  std::string refused;
  // Write file, delete file: size and digest ("fnv1a64:" and 16 hex digits) of the bytes
  // written, or deleted; size -1 and no digest when unknown (a plan). Set value of a kept
  // record's compact text: the digest of the data stored (size -1).
  long long size = -1;
  std::string digest;
};

// What Compare and TakeBack find on the system for a change of the record.
struct VELChangeDifference {
  enum What {
    Missing = 1,        // the value, or the file, is not there
    Changed = 2,        // it is there with other data, or other fields (or other bytes)
    TargetMissing = 3,  // a shortcut as it was made, whose target is no longer there
    Kept = 4,           // TakeBack: left, for it holds what it was not given (a folder or key)
    Unreadable = 5,     // the store cannot be read (VELRegistryLastError tells why)
    Added = 6           // a value the key holds that the record never set (VELManifest::Compare)
  };
  What what = Missing;
  VELChange change;         // the record's change, the last one for its value or file
  std::string found;        // a value's data as found
  VELLinkFields foundLink;  // a shortcut's fields as read back
  std::string detail;       // what differs, in words
};

class KT4GROUP_API VELChangeRecord {
 public:
  enum Mode { Apply = 0, Plan = 1 };

  explicit VELChangeRecord(Mode mode = Apply);
  ~VELChangeRecord();
  VELChangeRecord(const VELChangeRecord&) = delete;
  VELChangeRecord& operator=(const VELChangeRecord&) = delete;

  Mode GetMode() const;

  // Makes this record the one that the calling thread's changes go to, until Stop (or the
  // record's destruction). A record started while another is active hides it until it stops.
  void Start();
  void Stop();
  int IsActive() const;

  // The changes in the order they were made (or attempted).
  const std::vector<VELChange>& Changes() const;
  // The same changes one at a time, oldest first (newestFirst 0) or newest first, each built for
  // the call in one object that the next call reuses: a caller that goes through a large record
  // once (a manifest's thousands of values) holds no list of it. visit must not change the
  // record.
  void ForEach(int newestFirst, void (*visit)(void* context, const VELChange& change),
               void* context) const;
  template <typename F>
  void ForEach(int newestFirst, F&& f) const {
    ForEach(newestFirst, [](void* context, const VELChange& change) {
      (*static_cast<F*>(context))(change);
    }, &f);
  }
  // The changes that were attempted and failed.
  int FailedCount() const;

  // Asked before the record starts: an applied record then keeps of each value set the digest of
  // its data (in digest) instead of the data, as a manifest keeps it: for a run whose record is
  // kept to tell what was made rather than printed with its data. What a value replaced is kept
  // whole, for Undo.
  void KeepDigests(int on);

  // Takes the changes back in reverse (recording suspended meanwhile), restoring what each one
  // replaced: values, keys, files, folders. The number of changes that could not be taken back,
  // 0 when the system is as it was before them.
  int Undo();
  // The same for the changes of folders and files only: for a run whose registry changes went
  // with the batch that was not committed (its rollback takes them back at once).
  int UndoFiles();

  // Appends a change, or every change of another record (to extend a kept record by the changes
  // of a later run).
  void Add(const VELChange& change);
  void Append(const VELChangeRecord& other);
  // Keeps, of each value, key, folder and file, only its last change, and drops the changes that
  // failed: what Compare and TakeBack go by, so a kept record extended run after run stays as
  // large as what it made.
  void Compact();
  // Drops the changes that failed and those whose value, key, folder or file the later record
  // changes too: what is left, followed by the later record, is the two records compacted.
  void Supersede(const VELChangeRecord& later);

  // The record as JSON text (an array of changes), and back. made 1 leaves out the changes that
  // failed; made 2 also what the changes replaced, which a record kept to tell what was made (a
  // manifest) has no use for. FromJson gives 0 and appends the changes, or non-zero (appending
  // nothing) when the text is not such an array.
  std::string ToJson(int made = 0) const;
  static int FromJson(const std::string& text, VELChangeRecord& record);
  // The same text, one change at a time: sink gets the JSON object of each change (without the
  // array's brackets and commas), so that a large record is written out without being held
  // twice.
  void ForEachJson(int made, void (*sink)(void* context, const char* json, size_t size),
                   void* context) const;

  // The compact text of a record kept to tell what was made (a manifest), one change a line:
  // changes that failed, and what the changes replaced, are left out; a value set keeps only its
  // name and the digest of its data, and its key is written once for the values set in it one
  // after the other; every other change is its JSON object, as ToJson(2) gives it. sink gets the
  // text some kilobytes at a time, in whole lines (each with its line end), so that a large
  // record is written out without being held twice. FromKeptText gives 0 and appends the changes (value sets with their digest
  // in place of their data), or non-zero (appending nothing) when the text is not such a record.
  void ForEachKeptLine(void (*sink)(void* context, const char* line, size_t size),
                       void* context) const;
  static int FromKeptText(std::string_view text, VELChangeRecord& record);
  // The same, superseded by later as it is read: the changes that Supersede(later) would drop
  // are not taken in, so that a kept record about to be superseded by a run is never held whole
  // beside it.
  static int FromKeptText(std::string_view text, VELChangeRecord& record,
                          const VELChangeRecord& later);

  // The values and files the record made, as they are on the system now: one difference for each
  // whose last change is no longer as it made it. Shortcuts are compared by their fields read
  // back (target, arguments, icon) and their target must exist.
  std::vector<VELChangeDifference> Compare() const;

  // Removes, newest first, what the record made and is still as it made it: values holding the
  // data set, files holding the bytes written, folders that are empty; with keys set, only the
  // keys it made that are now empty. What is left is appended to left. 0 when nothing made is
  // left behind.
  int TakeBack(std::vector<VELChangeDifference>& left, int keys);

  struct Impl;

 private:
  // The test builds' hook that makes a change of the record fail (VELTestHooks.h).
  friend struct VELChangeRecordTestAccess;
  static int FromKeptTextInto(std::string_view text, VELChangeRecord& record,
                              const void* supersededBy);
  std::unique_ptr<Impl> impl_;
};

// The digest that a change keeps of a file's bytes, or of a kept value's data.
KT4GROUP_API std::string VELChangeDigest(std::string_view bytes);

// Whether data is what the value set of the change stored: its data, or for a change of a kept
// record's compact text, data of its digest.
KT4GROUP_API int VELChangeStored(const VELChange& change, std::string_view data);

// Reads a shell-link file back into its fields: the target (local base path and suffix, or the
// relative path), arguments and icon location, each up to its first zero. 0 on success.
KT4GROUP_API int VELReadLinkFields(const char* path, VELLinkFields& fields);

#endif
