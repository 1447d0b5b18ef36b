// create, plan, remove, verify and repair. Each runs the library's own calls; what they change is
// the core's record of changes (VELChangeRecord), and the environment's manifest is the core's
// (VELManifest):
// - plan prints the record of a run under a plan, with the manifest's own writes;
// - create and repair hold the scope's turn for the whole run, write the intent of the files and
//   folders the run is about to make (a plan of its shortcuts), then make the registry part and
//   the shortcuts and write the manifest in one batch with the registry part. A run that fails
//   ends the batch uncommitted (its registry part goes with it) and takes back its files;
// - remove asks the library's removal what it would delete (a plan), keeps what the manifest says
//   changed since it was made, and commits the registry part's removal with the manifest's and
//   with the intent of the deletions, which it then makes;
// - verify compares the manifest with the system;
// and every one of them first settles what an interrupted run of the environment left.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "EnvAdm.h"
#include "EnvRegistry.h"
#include "Manifest.h"
#include "Report.h"

namespace envadm {

namespace {

// The library's messages are printed: on the standard output, or under -json (whose document is
// all the output holds) on the standard error; the document's "messages" carries them too.
int Messages(const Request&) { return 1; }

// A name the name check takes: the manifest's key is named after the environment.
bool UsableName(const std::string& envName) {
  return !envName.empty() && VELIsValidName(VELUnicodeString(envName.c_str()));
}

// The status of a run: the library's result, and a failure when a change of the run failed even
// though the library went on without it (a tool shortcut that could not be written).
int RunStatus(int result, const VELChangeRecord& record) {
  return result == 0 && record.FailedCount() > 0 ? 1 : result;
}

void NoteFailedChanges(const VELChangeRecord& record) {
  record.ForEach(0, [](const VELChange& c) {
    if (c.failed) Note("this change failed: %s", Describe(c).c_str());
    // The shortcut functions tell no reason of their own: a link that refused its target says it.
    if (!c.refused.empty())
      Note("the shortcut %s cannot be made: %s", c.path.c_str(), c.refused.c_str());
  });
}

// A creation asked for shortcuts that made none says why: the environment shortcut starts the
// load module of a product line, which the name's first part gives (PRODUCTLINE.RELEASE.NAME)
// unless -cs names one, and a product line without a load module has no shortcut.
void NoteNoShortcut(const Creation& creation, const VELChangeRecord& record) {
  if (!creation.desktop && !creation.menu) return;
  bool made = false;
  record.ForEach(1, [&made](const VELChange& c) {
    made = made || (c.kind == VEL_CHANGE_WRITE_FILE && c.isLink);
  });
  if (made) return;
  const std::string& name = creation.envName;
  const size_t dot = name.find('.');
  const bool threeParts = dot != std::string::npos && dot > 0 &&
                          std::count(name.begin(), name.end(), '.') == 2;
  if (creation.productLine.empty() && !threeParts) {
    Note("no shortcut is made for %s: its name has no product-line part "
         "(PRODUCTLINE.RELEASE.NAME) and no -cs names the product line",
         name.c_str());
  } else {
    const std::string line = creation.productLine.empty() ? name.substr(0, dot)
                                                          : creation.productLine;
    Note("no shortcut is made for %s: the product line %s has no load module to start",
         name.c_str(), line.c_str());
  }
}

// What a failed run of the creation was asked for that needs an administrator, when the user is
// none: the likely reason, said beside the changes that failed.
void NoteRights(const Creation& creation) {
  if (VELAdmMainEnv().IsSystemAdmin() != 0) return;
  if (creation.scope.global)
    Note("an environment for all users (-a global) can only be created by an administrator");
  if (creation.tools)
    Note("the tool shortcuts are made for all users, which needs an administrator");
}

std::string StoreReason() {
  VELString message;
  VELRegistryLastError(&message);
  return message.IsEmpty() ? std::string("the registry store refused it") : message.Text();
}

// What is left of a change, for a line: its path, or its key.
std::string Where(const VELChange& c, const Scope& scope) {
  return c.path.empty() ? std::string(scope.rootName) + "\\" + c.key : c.path;
}

// The JSON arrays of two records' changes as one.
std::string Joined(const std::string& first, const std::string& second) {
  if (second.size() <= 2) return first;
  if (first.size() <= 2) return second;
  return first.substr(0, first.size() - 1) + "," + second.substr(1);
}

// What an interrupted run of the environment left is settled before anything else: the intent
// it wrote is finished (a creation's files and folders taken back, a removal's deletions
// completed), with the scope's turn held. 0, or 1 when it could not be (said).
// With own, the intent is the run's own, settled after its failure: only what goes wrong is said.
// unreadable: the store could not be read at all.
int SettleInterrupted(const Scope& scope, const std::string& envName, int wait = 1,
                      bool* settled = nullptr, bool own = false, bool* unreadable = nullptr) {
  std::vector<VELChangeDifference> left;
  std::string why;
  const int done = VELFinishIntent(scope.root, envName, left, why, wait);
  if (settled) *settled = done > 0;
  if (unreadable) *unreadable = done == -2;
  if (!why.empty()) Note("%s", why.c_str());
  if (done == 1 && !own)
    Note("what an interrupted creation of %s made is taken back", envName.c_str());
  if (done == 2 && !own) Note("an interrupted removal of %s is completed", envName.c_str());
  for (const VELChangeDifference& d : left)
    Note("left as it is: %s (%s)", Where(d.change, scope).c_str(), d.detail.c_str());
  return done < 0 ? 1 : 0;
}

// A run of the creation under an applied record, with the registry part and the manifest written
// as one unit: create, and repair.
struct Made {
  int status = 0;
  int left = 0;                 // changes of a failed run that could not be taken back
  // The manifest's own writes, for a JSON report (made into its text only then).
  std::shared_ptr<VELChangeRecord> manifestChanges;
  std::string ManifestChangesJson() const {
    return manifestChanges ? manifestChanges->ToJson() : std::string();
  }
};

// With a manifest there (found), the run's changes take the place of its changes of the same
// things; else the run's changes are the manifest. With merge, the manifest's record becomes the
// two merged (for a later Compare); else it is only written so. The record holds what the run's
// turn made already (the store's folder).
Made MakeAndKeep(const Creation& creation, Manifest& manifest, bool found, bool merge,
                 VELChangeRecord& record, int messages, const char* verb) {
  Made made;
  const Scope& scope = creation.scope;
  const std::string& envName = creation.envName;
  std::string why;

  // What the run is about to make to files and folders, written down before the first of them
  // is made: the folders of its turn, and what a plan of its shortcuts makes. The plan's own
  // messages are the run's, which the run writes itself.
  std::vector<VELChange> intent;
  for (const VELChange& c : record.Changes())
    if (!c.failed) intent.push_back(c);
  {
    VELLogSilence silence;
    VELChangeRecord plan(VELChangeRecord::Plan);
    plan.Start();
    RunShortcuts(creation, 0);
    plan.Stop();
    for (const VELChange& c : plan.Changes()) {
      if (!c.failed && (c.kind == VEL_CHANGE_MAKE_FOLDER || c.kind == VEL_CHANGE_WRITE_FILE))
        intent.push_back(c);
    }
  }
  std::vector<VELChange> madeKeys;
  if (!intent.empty() &&
      VELWriteIntent(scope.root, envName, VEL_INTENT_CREATE, intent, why, &madeKeys) != 0) {
    Note("%s", why.c_str());
    made.status = 1;
    made.left = record.UndoFiles();
    return made;
  }
  // The keys the intent's write made for the store (a new one) are the run's.
  for (const VELChange& c : madeKeys) record.Add(c);

  bool committed = false;
  auto ownRecord = std::make_shared<VELChangeRecord>(VELChangeRecord::Apply);
  VELChangeRecord& own = *ownRecord;  // the manifest's own writes
  {
    const std::string keys[] = {EnvironmentKey(envName), VELManifest::KeyOf(envName),
                                VELIntentKey(envName)};
    const char* paths[] = {keys[0].c_str(), keys[1].c_str(), keys[2].c_str()};
    // A batch that cannot be started refuses the library's own too, which then says why.
    VELRegistryBatch unit(scope.root, paths, 3);
    made.status = RunStatus(RunCreation(creation, record, messages), record);
    if (made.status == 0 && found && manifest.store.ReadChanges(&record) != VELManifest::Found) {
      // The changes of the manifest there, read now that the run's own memory is free again,
      // superseded by the run's as they are read.
      Note("%s", manifest.store.Why().c_str());
      made.status = 1;
    }
    if (made.status == 0) {
      std::vector<const VELChangeRecord*> records;
      if (found) records.push_back(&manifest.store.Record());
      records.push_back(&record);
      own.Start();
      const bool stored = manifest.store.Write(CreationText(creation), records, why) == 0;
      own.Stop();
      if (found && merge) manifest.store.Record().Append(record);
      if (!stored) {
        Note("the manifest of %s cannot be written: %s", envName.c_str(), why.c_str());
        made.status = 1;
      } else if (VELClearIntent(scope.root, envName) != 0) {
        Note("the intent of %s cannot be removed: %s", envName.c_str(), StoreReason().c_str());
        made.status = 1;
      } else if (!unit.Commit()) {
        Note("the registry part of %s cannot be made durable: %s", envName.c_str(),
             StoreReason().c_str());
        made.status = 1;
      } else {
        committed = true;
      }
    }
    // Not committed: the batch takes the registry part back as it ends.
  }
  if (committed) {
    made.manifestChanges = std::move(ownRecord);
    return made;
  }
  // The files and folders the run made, then what its intent names (without a second wait for
  // a store that made the commit wait already: the next run settles what is left).
  if (made.status != 10) {
    NoteFailedChanges(record);
    NoteRights(creation);
  }
  made.left = record.UndoFiles();
  SettleInterrupted(scope, envName, 0, nullptr, true);
  if (made.status == 10) return made;
  int changes = 0;
  for (const VELChange& c : record.Changes()) changes += c.failed ? 0 : 1;
  if (made.left == 0) {
    Note("%s %s failed; the %d changes it made are taken back", verb, envName.c_str(), changes);
  } else {
    Note("%s %s failed; %d of the %d changes it made could not be taken back", verb,
         envName.c_str(), made.left, changes);
  }
  return made;
}

Json Head(const char* command, const std::string& envName, const Scope& scope, int status) {
  Json doc = Document(command);
  doc["environment"] = envName;
  doc["scope"] = scope.name;
  doc["status"] = status;
  return doc;
}

// The state of the manifest, and 0, or the exit status of its refusal (said): a manifest that
// cannot be read or fails the checks stops the verb.
int Load(const Scope& scope, const std::string& envName, Manifest& manifest, ManifestState& state,
         bool changes) {
  std::string why;
  state = LoadManifest(scope, envName, manifest, why, changes);
  if (state == ManifestState::Found || state == ManifestState::None) return 0;
  Note("%s", why.c_str());
  if (state == ManifestState::Refused)
    Note("remove takes the environment away without it; create makes it anew after that");
  return 1;
}

// The run's turn at the scope, taken under the record (a store folder it makes is one of the
// run's changes), and what an interrupted run left settled. 0, or the exit status of a failure.
int BeginRun(const Scope& scope, const std::string& envName, VELRegistryTurn& turn,
             bool* settled = nullptr, bool* unreadable = nullptr) {
  if (!turn.IsHeld()) {
    Note("%s", StoreReason().c_str());
    if (unreadable) *unreadable = true;
    return 1;
  }
  return SettleInterrupted(scope, envName, 1, settled, false, unreadable);
}

}  // namespace

int Create(const Request& request) {
  const Creation creation = CreationAskedFor(request);
  const std::string& envName = creation.envName;
  VELChangeRecord record(VELChangeRecord::Apply);
  // Printed only under -json: else the record is the manifest, which keeps digests of the data.
  if (!request.Json()) record.KeepDigests(1);
  ApplyFailureSeam(record);
  Made made;
  if (!UsableName(envName)) {
    // The library refuses the name with its own message, before it makes anything.
    made.status = RunStatus(RunCreation(creation, record, Messages(request)), record);
  } else {
    record.Start();
    VELRegistryTurn turn(creation.scope.root, VEL_TURN_MAKE);
    record.Stop();
    Manifest manifest(creation.scope, envName);
    ManifestState state = ManifestState::None;
    if (const int failed = BeginRun(creation.scope, envName, turn)) {
      made.status = failed;
      made.left = record.UndoFiles();
    } else if (const int refused = Load(creation.scope, envName, manifest, state, false)) {
      made.status = refused;
      made.left = record.UndoFiles();
    } else {
      made = MakeAndKeep(creation, manifest, state == ManifestState::Found, false, record,
                         Messages(request), "the creation of");
    }
  }
  if (made.status == 0) NoteNoShortcut(creation, record);
  if (made.status == 10)
    AddMessage("the environment " + envName + " exists already; -new no keeps it as it is");
  if (request.Json()) {
    Json doc = Head("create", envName, creation.scope, made.status);
    doc["undone"] = made.status != 0 && made.status != 10;
    doc["left"] = made.left;
    PrintJson(doc, Joined(record.ToJson(), made.ManifestChangesJson()));
  } else if (made.status == 10) {
    Line("The environment " + envName + " exists already; -new no keeps it as it is.");
  } else if (made.status == 0) {
    Line("Environment " + envName + " created (" + creation.scope.name + " scope).");
  }
  return made.status;
}

int Plan(const Request& request) {
  const Creation creation = CreationAskedFor(request);
  const std::string& envName = creation.envName;
  VELChangeRecord record(VELChangeRecord::Plan);
  ApplyFailureSeam(record);
  int status = 0;
  Manifest manifest(creation.scope, envName);
  ManifestState state = ManifestState::None;
  if (UsableName(envName)) status = Load(creation.scope, envName, manifest, state, false);
  if (status == 0) {
    // The store folder the run's turn would make.
    record.Start();
    if (UsableName(envName)) VELRegistryTurn turn(creation.scope.root, VEL_TURN_MAKE);
    record.Stop();
    status = RunStatus(RunCreation(creation, record, Messages(request)), record);
  }
  if (status == 0 && UsableName(envName)) {
    std::vector<const VELChangeRecord*> records;
    if (state == ManifestState::Found) {
      if (manifest.store.ReadChanges(&record) != VELManifest::Found) {
        Note("%s", manifest.store.Why().c_str());
        status = 1;
      }
      records.push_back(&manifest.store.Record());
    }
    // The manifest's own writes go into the plan too, seeing its keys as made: what the run
    // made is kept apart for them.
    VELChangeRecord made;
    made.Append(record);
    records.push_back(&made);
    std::string why;
    record.Start();
    if (status == 0) manifest.store.Write(CreationText(creation), records, why);
    record.Stop();
  }
  if (request.Json()) {
    PrintJson(Head("plan", envName, creation.scope, status), record.ToJson());
    return status;
  }
  if (status == 10) {
    Line("The environment " + envName +
         " exists already; -new no keeps it: create would change nothing.");
    return status;
  }
  Line("Plan for environment " + envName + " (" + creation.scope.name +
       " scope); nothing is changed.");
  Line("Changes:");
  PrintChanges(record.Changes(), true);
  if (status == 0) {
    Line("create would succeed.");
  } else {
    Line("create would fail with exit status " + std::to_string(status) +
         ", and take back what it made.");
  }
  return status;
}

namespace {

// The removal, with what it changed in record and what it left as it is in kept.
int RunRemoval(const Request& request, VELChangeRecord& record,
               std::vector<VELChangeDifference>& kept) {
  const Scope scope = request.GetScope();
  const std::string envText = request.Value(VELAdmOpt::EnvName);
  VELUnicodeString envName(envText.c_str()), option(scope.installOption), unused;
  // A name the check refuses is the library's argument error, before anything is touched.
  if (!UsableName(envText)) return VELDelEnv(envName, option, unused, 1);
  ApplyFailureSeam(record);
  VELRegistryTurn turn(scope.root, 0);
  bool settled = false, unreadable = false;
  if (const int failed = BeginRun(scope, envText, turn, &settled, &unreadable)) {
    // A store that cannot be read (or is held past the wait) is the library's to report, as its
    // removal of the registry part meets it.
    return unreadable ? VELDelEnv(envName, option, unused, 1) : failed;
  }

  Manifest manifest(scope, envText);
  std::string why;
  const ManifestState state = LoadManifest(scope, envText, manifest, why, true);
  if (state == ManifestState::Failed) {
    Note("%s", why.c_str());
    return VELDelEnv(envName, option, unused, 1);
  }
  // A manifest that cannot be trusted does not keep an environment: it goes, and the library's
  // removal is all.
  if (state == ManifestState::Refused)
    Note("%s; the environment is removed by the library's removal alone", why.c_str());
  const bool found = state == ManifestState::Found;
  bool exists = false;
  if (EnvironmentExists(scope.root, envText, exists) == StoreRead::kFailed)
    return StoreFailure(scope.name);
  if (!exists && state == ManifestState::None) {
    // What an interrupted run left was all there was of it: it is gone now.
    if (settled) return 0;
    // Nothing of it at all: the library says so.
    return VELDelEnv(envName, option, unused, 1);
  }

  // The library looks for the start-menu folder of the product line it is given; without -cs,
  // that is the one the environment name carries (or the one create was given).
  VELUnicodeString productLine(request.Value(VELAdmOpt::EnvLP).c_str());
  if (!request.Given(VELAdmOpt::EnvLP)) {
    const VELUnicodeString given(found ? manifest.creation.productLine.c_str() : "");
    productLine = AnalyseEnvName(envName, given).productLine;
  }
  // What the library's removal deletes, asked of it under a plan: its deletions are made below,
  // less the shortcuts that changed since they were made.
  VELChangeRecord plan(VELChangeRecord::Plan);
  plan.Start();
  VELDelEnvUser(envName, option, unused, productLine, 1);
  if (request.Flag(VELAdmOpt::Tools) || (found && manifest.creation.tools)) {
    VELUnicodeString toolsOption("tools");
    VELDelEnvUser(envName, toolsOption, unused, productLine, 1);
  }
  plan.Stop();
  std::vector<VELChangeDifference> left;
  const std::vector<VELChange> removal =
      VELRemovalOf(found ? &manifest.store : nullptr, plan, left);

  // The registry part, the manifest and the intent of the deletions, as one.
  {
    const std::string keys[] = {EnvironmentKey(envText), VELManifest::KeyOf(envText),
                                VELIntentKey(envText)};
    const char* paths[] = {keys[0].c_str(), keys[1].c_str(), keys[2].c_str()};
    VELRegistryBatch unit(scope.root, paths, 3);
    if (!unit.IsActive()) {
      Note("%s cannot be removed: %s", envText.c_str(), StoreReason().c_str());
      return 1;
    }
    record.Start();
    int result = exists ? VELDelEnv(envName, option, unused, 1) : 0;
    if (result == 0 && state != ManifestState::None && manifest.store.Delete() != 0) {
      Note("the manifest of %s cannot be removed: %s", envText.c_str(), StoreReason().c_str());
      result = 1;
    }
    if (result == 0 && VELWriteIntent(scope.root, envText, VEL_INTENT_REMOVE, removal, why) != 0) {
      Note("%s", why.c_str());
      result = 1;
    }
    record.Stop();
    // An environment whose registry part stays keeps its shortcuts too.
    if (result != 0) {
      NoteFailedChanges(record);
      return result;
    }
    if (!unit.Commit()) {
      Note("the removal of %s cannot be made durable: %s", envText.c_str(), StoreReason().c_str());
      return 1;
    }
  }
  // The deletions it committed to.
  record.Start();
  const int done = VELFinishIntent(scope.root, envText, left, why, 1);
  record.Stop();
  NoteFailedChanges(record);
  kept = left;
  if (done < 0) {
    Note("%s", why.c_str());
    return 1;
  }
  if (!why.empty()) Note("%s", why.c_str());
  return 0;
}

}  // namespace

int Remove(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envName = request.Value(VELAdmOpt::EnvName);
  VELChangeRecord record(VELChangeRecord::Apply);
  std::vector<VELChangeDifference> kept;
  const int status = RunRemoval(request, record, kept);
  if (request.Json()) {
    Json doc = Head("remove", envName, scope, status);
    Json keptJson = Json::array();
    for (const VELChangeDifference& d : kept) {
      Json item{{"detail", d.detail}};
      if (d.change.path.empty()) {
        item["root"] = scope.rootName;
        item["key"] = d.change.key;
      } else {
        item["path"] = d.change.path;
      }
      keptJson.push_back(std::move(item));
    }
    doc["kept"] = std::move(keptJson);
    PrintJson(doc, record.ToJson());
    return status;
  }
  for (const VELChangeDifference& d : kept)
    Line("Left as it is: " + Where(d.change, scope) + " (" + d.detail + ")");
  if (status == 0) Line("Environment " + envName + " removed (" + scope.name + " scope).");
  return status;
}

int Verify(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envName = request.Value(VELAdmOpt::EnvName);
  if (!UsableName(envName)) return Refuse(VELSysEnvManager::InvalidEnvNameOption);
  {
    // What an interrupted run left is settled when no other run holds the scope; else what is
    // committed is compared as it is.
    VELRegistryTurn turn(scope.root, VEL_TURN_NOWAIT);
    if (turn.IsHeld()) SettleInterrupted(scope, envName);
  }
  if (VELIntentPending(scope.root, envName) == 1)
    Note("a run on %s is under way, or was interrupted and is settled by the next create, repair "
         "or remove of it",
         envName.c_str());
  Manifest manifest(scope, envName);
  ManifestState state = ManifestState::None;
  if (const int refused = Load(scope, envName, manifest, state, true)) return refused;
  bool absent = false;
  if (const int missing = RequireEnvironment(scope, envName, &absent)) {
    if (absent && state == ManifestState::Found)
      Note("a manifest of %s is left without it, which remove takes away", envName.c_str());
    return missing;
  }
  if (state == ManifestState::None) {
    Note(
        "%s has no manifest (it was created before envadm kept one): there is nothing to "
        "compare it with",
        envName.c_str());
    return 1;
  }
  const std::vector<VELChangeDifference> differences = manifest.store.Compare();
  // A value that cannot be read is no difference: the verification failed.
  for (const VELChangeDifference& d : differences) {
    if (d.what == VELChangeDifference::Unreadable) return StoreFailure(scope.name);
  }
  const int status = differences.empty() ? 0 : kDifferences;
  if (request.Json()) {
    Json doc = Head("verify", envName, scope, status);
    doc["differences"] = DifferencesJson(differences);
    PrintJson(doc);
  } else if (differences.empty()) {
    Line("Environment " + envName + " (" + scope.name + " scope) is as it was made.");
  } else {
    Line("Environment " + envName + " (" + scope.name + " scope) differs from what was made:");
    PrintDifferences(differences);
  }
  return status;
}

int Repair(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envName = request.Value(VELAdmOpt::EnvName);
  if (!UsableName(envName)) return Refuse(VELSysEnvManager::InvalidEnvNameOption);
  VELChangeRecord record(VELChangeRecord::Apply);
  ApplyFailureSeam(record);
  VELRegistryTurn turn(scope.root, 0);
  if (const int failed = BeginRun(scope, envName, turn)) return failed;
  Manifest manifest(scope, envName);
  ManifestState state = ManifestState::None;
  if (const int refused = Load(scope, envName, manifest, state, false)) return refused;
  if (state == ManifestState::None) {
    if (const int missing = RequireEnvironment(scope, envName)) return missing;
    Note("%s has no manifest (it was created before envadm kept one): create it again instead",
         envName.c_str());
    return 1;
  }

  // What it was made with, with what is given now in its place.
  Creation creation = manifest.creation;
  creation.envName = envName;
  creation.scope = scope;
  creation.keepExisting = false;
  if (request.Given(VELAdmOpt::EnvPath))
    creation.installPaths = AbsolutePaths(request.Value(VELAdmOpt::EnvPath));
  if (request.Given(VELAdmOpt::EnvDir))
    creation.storageDir = AbsolutePath(request.Value(VELAdmOpt::EnvDir));
  if (request.Given(VELAdmOpt::EnvLP)) creation.productLine = request.Value(VELAdmOpt::EnvLP);
  creation.server = creation.server || request.Flag(VELAdmOpt::Server);
  creation.tools = creation.tools || request.Flag(VELAdmOpt::Tools);
  creation.refresh = request.Flag(VELAdmOpt::Refresh);
  creation.desktop = request.YesNo(VELAdmOpt::Desktop, creation.desktop);
  creation.menu = request.YesNo(VELAdmOpt::StartM, creation.menu);

  const Made made =
      MakeAndKeep(creation, manifest, true, true, record, Messages(request), "the repair of");
  std::vector<VELChangeDifference> differences;
  int status = made.status;
  if (status == 0) {
    differences = manifest.store.Compare();
    if (!differences.empty()) status = kDifferences;
    for (const VELChangeDifference& d : differences) {
      if (d.what == VELChangeDifference::Unreadable) status = StoreFailure(scope.name);
    }
  }
  const std::vector<VELChange> changes = EffectiveChanges(record);
  if (request.Json()) {
    Json doc = Head("repair", envName, scope, status);
    doc["undone"] = made.status != 0;
    doc["left"] = made.left;
    doc["differences"] = DifferencesJson(differences);
    PrintJson(doc, made.status == 0 ? ChangesText(changes) : record.ToJson());
  } else if (made.status == 0) {
    Line("Environment " + envName + " repaired (" + scope.name + " scope); what changed:");
    PrintChanges(changes, false);
    if (!differences.empty()) {
      Line("It still differs from what was made:");
      PrintDifferences(differences);
    }
  }
  return status;
}

}  // namespace envadm
