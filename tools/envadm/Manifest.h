// What create is asked for, the run of the library that makes it, and the manifest: the record of
// what was made for an environment, kept in the scope's store beside the environment.
//
// The manifest lives below "Software\MORVANE\VELManifests\<env>" in the registry scope of the
// environment (on POSIX in the same SQLite database as the environment, and written in the same
// transaction as its registry part), so whoever may read the environment may read its manifest,
// and only who may write it may write the manifest. Its values: "Format" (2), "Creation" (what the
// creation was asked for, as JSON), and the changes made, cut into "Chunk1", "Chunk2", ... of at
// most kChunkSize bytes, with their count in "Chunks": in format 2 the record's compact text
// (VELChangeRecord::ForEachKeptLine: a value by its name and the digest of its data), in format 1,
// still read, the record's JSON array with every value's data.
#ifndef ENVADM_MANIFEST_H
#define ENVADM_MANIFEST_H

#include <memory>
#include <string>

#include "EnvAdm.h"
#include "Report.h"

namespace envadm {

// What a creation is asked for: the options of create (and of repair).
struct Creation {
  std::string envName;
  std::string installPaths;  // as given, without the operating-system folder
  std::string storageDir;
  std::string os;
  std::string productLine;
  Scope scope;
  bool server = false;
  bool keepExisting = false;  // -new no
  bool desktop = true;
  bool menu = true;
  bool tools = false;
  bool refresh = false;
};

// The creation the request asks for.
Creation CreationAskedFor(const Request& request);
// The creation as the manifest keeps it (and show -json gives it): "environment", "scope",
// "installPaths", "storageDir", "os", "productLine", "server", "desktop", "menu", "tools",
// "refresh".
Json CreationJson(const Creation& creation);

// Runs the library's creation under the record: VELInitEnv, then VELInitEnvUser, then with -tools
// VELInitEnvUser again for the tool shortcuts. The same run for plan, create and repair, so that
// a plan takes the path the creation takes. Gives the library's result; messages is the library's
// message switch.
int RunCreation(const Creation& creation, VELChangeRecord& record, int messages);

// The test seam of the record, in a test build only (KT4_TEST_HOOKS): the setting VELFailChange=N
// fails the Nth change of the run.
void ApplyFailureSeam(VELChangeRecord& record);

// "Software\MORVANE\VELManifests\<env>".
std::string ManifestKey(const std::string& envName);

struct Manifest {
  Creation creation;  // what the last create or repair was asked for
  int format = 2;     // of the manifest read
  std::unique_ptr<VELChangeRecord> record = std::make_unique<VELChangeRecord>();
  bool changesRead = true;  // false when only the creation was read
};

enum class ManifestState { Found, None, Unreadable };

// Reads the environment's manifest (without changes: only what the creation was asked for);
// Unreadable (with the reason in why) when it is there but cannot be read or understood.
ManifestState LoadManifest(const Scope& scope, const std::string& envName, Manifest& manifest,
                           std::string& why, bool changes = true);
// Reads the changes of a manifest that LoadManifest found; false (with the reason) when they
// cannot be read or understood. With supersededBy, the record read is superseded by it
// (Supersede), the changes it drops left out as they are read: for a run about to take the
// manifest's place.
bool LoadManifestChanges(const Scope& scope, const std::string& envName, Manifest& manifest,
                         std::string& why, const VELChangeRecord* supersededBy = nullptr);
// Writes the manifest of the creation, the changes made for it (those of the records, one after
// the other, failed ones left out), in place of the one there; false (with the reason) when it
// cannot.
bool StoreManifest(const Creation& creation, const std::vector<const VELChangeRecord*>& records,
                   std::string& why);
// Removes the manifest and, once no manifest is left, its parent key.
void DeleteManifest(const Scope& scope, const std::string& envName);

// The changes of a run that change something: those that failed are left out, and so are values
// stored again with the data they held and files written again with the bytes they held.
std::vector<VELChange> EffectiveChanges(const VELChangeRecord& record);

}  // namespace envadm

#endif
