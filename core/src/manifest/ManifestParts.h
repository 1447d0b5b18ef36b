// What the files of the manifest service share: the places of an environment that a manifest or
// an intent may name, the reading of a key's values in one enumeration, the writing of a text
// into chunk values, and the registry calls of a scope.
#ifndef VEL_CORE_MANIFEST_PARTS_H
#define VEL_CORE_MANIFEST_PARTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VELChangeRecord.h"
#include "VELManifest.h"
#include "VELTypes.h"

namespace vel::manifest {

constexpr const char* kManifestsKey = "Software\\MORVANE\\VELManifests";
constexpr const char* kIntentsKey = "Software\\MORVANE\\VELIntents";
constexpr const char* kVariablesKey = "Software\\MORVANE\\VELVariables";
// A chunk of a manifest's or an intent's text, one value: 32 KiB of UTF-8. That is more than the
// 2,048 bytes Windows advises a registry value to hold (larger data belongs in a file), yet well
// within what its registry keeps; fewer, larger values keep a manifest's read and write to few
// calls.
constexpr size_t kChunkSize = 32768;

const char* RootName(VELRootKey root);
// What the store said of the thread's last failed call, with its code.
std::string RegistryError();

// The registry calls of a scope: the user's forms or the administrator's.
bool Put(VELRootKey root, const std::string& name, const std::string& data);
int Del(VELRootKey root, const std::string& name);
int Clr(VELRootKey root, const std::string& key);

// The values of a key, name and data, in one enumeration; a value too long for the
// enumeration's room is read on its own. false when the store cannot be read; exists tells
// whether the key is there.
using Values = std::vector<std::pair<std::string, std::string>>;
bool ReadValues(VELRootKey root, const std::string& key, Values& values, bool& exists);
// The data of the value of that name (without regard to case), or null.
const std::string* Find(const Values& values, std::string_view name);

// Writes a text into the values Chunk1, Chunk2, ... of a key as it comes, a chunk at a time,
// each ending between two characters of UTF-8.
class ChunkWriter {
 public:
  ChunkWriter(VELRootKey root, const std::string& key) : root_(root), key_(key) {}
  void Write(std::string_view text);
  // Writes what is left; false (with the reason) when a chunk could not be written.
  bool Finish(std::string& why);
  int Count() const { return count_; }

 private:
  void Flush(size_t size);
  VELRootKey root_;
  std::string key_;
  std::string buffer_;
  int count_ = 0;
  bool ok_ = true;
  std::string why_;
};

// The chunks of a text that Chunks counts, joined: false (why: what is wrong) when the count is
// no number or does not match the chunks present, which are read from values.
bool JoinChunks(const Values& values, std::string& text, std::string& why);
// Removes the values Chunk<n> with n above count, as values lists them.
bool DeleteChunksAbove(VELRootKey root, const std::string& key, const Values& values, long count);

// The places an environment's manifest or intent may name: the shell folders of its scope, the
// folders above them, the environment file in its storage folder, and its own keys.
class Places {
 public:
  Places(VELRootKey root, const std::string& envName, const std::string& storageDir);
  // Empty when the change lies in the places; else what is wrong with it, in words that name it.
  std::string Refusal(const VELChange& change) const;

 private:
  struct Path {
    std::string root;                 // "/", "c:", "\\server\share" (folded where names are)
    std::vector<std::string> levels;  // as the text reads, "." and ".." resolved
  };
  static bool Resolve(const std::string& text, Path& out);
  // Whether below lies strictly below above (strict) or is it or below it (!strict).
  static bool Within(const Path& below, const Path& above, bool strict);
  bool KeyAllowed(const std::string& key, bool ancestorsToo) const;

  VELRootKey root_;
  std::string envName_;
  std::vector<std::string> envKey_;  // the environment's key, its levels folded
  std::vector<Path> shellFolders_;
  bool hasStorage_ = false;
  Path storage_;
};

// Checks every change of the record against the places; false with why naming the first change
// that lies outside.
bool CheckRecord(const Places& places, const VELChangeRecord& record, std::string& why);
// The same for the kept text of a record (VELChangeRecord::ForEachKeptLine), before it is read
// into one: each key line once for the values below it.
bool CheckKeptText(const Places& places, std::string_view text, std::string& why);
// A change in a few words, for a message: its operation and what it names.
std::string Named(const VELChange& change);

}  // namespace vel::manifest

// What a VELManifest holds.
struct VELManifest::Impl {
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  std::string envName;
  std::string key;
  int state = None;
  std::string why;
  int format = 2;
  std::string creation;
  std::string storageDir;  // of the creation, for the environment file among the places
  uint64_t checked = 0;    // the digest of the record's text last checked, 0 for none
  std::unique_ptr<VELChangeRecord> record = std::make_unique<VELChangeRecord>();

  std::string Named() const {
    return "the manifest " + std::string(vel::manifest::RootName(root)) + "\\" + key;
  }
  // Sets the state, with why; gives the state.
  int Refuse(const std::string& reason);
  int Fail();
};

#endif
