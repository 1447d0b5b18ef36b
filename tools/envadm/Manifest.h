// What create is asked for, the runs of the library that make and remove an environment, and the
// environment's manifest as the core keeps it (VELManifest): the record of what was made, with
// what the creation was asked for ("Creation", the JSON text of CreationJson). The core reads,
// checks, writes and removes the manifest in the batch that changes the environment; envadm
// reads what it was made with from it, and asks the library what to do.
#ifndef ENVADM_MANIFEST_H
#define ENVADM_MANIFEST_H

#include <memory>
#include <string>
#include <vector>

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
// The same as the text the manifest holds.
std::string CreationText(const Creation& creation);

// The library's creation under the active record, in its two parts: the registry part
// (VELInitEnv), and the shortcuts (VELInitEnvUser, then with -tools VELInitEnvUser again for the
// tool shortcuts). The same calls for plan, create and repair, so that a plan takes the path the
// creation takes. Each gives the library's result; messages is the library's message switch. A
// registry part that stores no variable (a descriptor without entries) is no environment: the
// run fails with 1 and says so.
int RunRegistryPart(const Creation& creation, int messages);
int RunShortcuts(const Creation& creation, int messages);
// Both, under the record (started and stopped here).
int RunCreation(const Creation& creation, VELChangeRecord& record, int messages);

// The test seam of the record, in a test build only (KT4_TEST_HOOKS): the setting VELFailChange=N
// fails the Nth change of the run.
void ApplyFailureSeam(VELChangeRecord& record);

// The environment's manifest, read through the core, with the creation it names.
struct Manifest {
  Manifest(const Scope& scope, const std::string& envName) : store(scope.root, envName.c_str()) {}
  VELManifest store;
  Creation creation;  // what the last create or repair was asked for
};

enum class ManifestState { Found, None, Refused, Failed };

// Reads the environment's manifest (with changes, its record too). Refused (why: the manifest
// and what is wrong with it) when it is damaged, of an unknown format, or names what lies outside
// the environment's places; Failed when the store cannot be read.
ManifestState LoadManifest(const Scope& scope, const std::string& envName, Manifest& manifest,
                           std::string& why, bool changes = true);

// The changes of a run that change something: those that failed are left out, and so are values
// stored again with the data they held and files written again with the bytes they held.
std::vector<VELChange> EffectiveChanges(const VELChangeRecord& record);

}  // namespace envadm

#endif
