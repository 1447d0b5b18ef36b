// create, plan, remove, verify and repair. Each runs the library's own calls; what they change is
// the core's record of changes (VELChangeRecord): plan prints the record of a run under a plan,
// create takes its record back when the run fails and keeps it as the environment's manifest when
// it succeeds, remove takes back what the manifest lists, verify compares it with the system and
// repair runs the creation again under a record that extends it.
#include <string>
#include <vector>

#include "EnvAdm.h"
#include "EnvRegistry.h"
#include "Manifest.h"
#include "NameAnalysis.h"
#include "Report.h"

namespace envadm {

namespace {

// The library's messages go to the standard output, except under -json, whose document is all
// the output holds: they then reach the suite's log only.
int Messages(const Request& request) { return request.Json() ? 0 : 1; }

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
  for (const VELChange& c : record.Changes()) {
    if (c.failed) Note("this change failed: %s", Describe(c).c_str());
    // The shortcut functions tell no reason of their own: a link that refused its target says it.
    if (!c.refused.empty()) {
      const std::string text = "the shortcut " + c.path + " cannot be made: " + c.refused;
      Note("%s", text.c_str());
      AddMessage(text);
    }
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

// Takes back what a failed run made, and says so. The number of changes left.
int TakeBackRun(VELChangeRecord& record, const std::string& envName, const char* verb) {
  NoteFailedChanges(record);
  const int left = record.Undo();
  int made = 0;
  for (const VELChange& c : record.Changes()) made += c.failed ? 0 : 1;
  if (left == 0) {
    Note("%s %s failed; the %d changes it made are taken back", verb, envName.c_str(), made);
  } else {
    Note("%s %s failed; %d of the %d changes it made could not be taken back", verb,
         envName.c_str(), left, made);
  }
  return left;
}

// The manifest of the environment, or the exit status of its refusal: a manifest that is there
// but cannot be read stops the verb.
int Load(const Scope& scope, const std::string& envName, Manifest& manifest, ManifestState& state,
         bool changes = true) {
  std::string why;
  state = LoadManifest(scope, envName, manifest, why, changes);
  if (state != ManifestState::Unreadable) return 0;
  Note("%s", why.c_str());
  return 1;
}

// A run of the creation under an applied record, with the registry part and the manifest written
// as one unit where the store allows it: create, and repair.
struct Made {
  int status = 0;
  int left = 0;  // changes of a failed run that could not be taken back
};

// With a manifest there (found), the run's changes take the place of its changes of the same
// things; else the run's changes are the manifest. With merge, the manifest's record becomes the
// two merged (for a later Compare); else it is only written so.
Made MakeAndKeep(const Creation& creation, Manifest& manifest, bool found, bool merge,
                 VELChangeRecord& record, int messages, const char* verb) {
  Made made;
  // On POSIX one store transaction for the registry part and the manifest, committed at the end;
  // the creation's own batch nests inside it.
  VELRegistryBatch unit(creation.scope.root, EnvironmentKey(creation.envName).c_str());
  ApplyFailureSeam(record);
  made.status = RunStatus(RunCreation(creation, record, messages), record);
  if (made.status == 10) return made;
  if (made.status == 0) {
    std::vector<const VELChangeRecord*> records;
    std::string why;
    // The changes of the manifest there are read now that the run's own memory is free again,
    // superseded by the run's as they are read.
    const bool read = found && !manifest.changesRead;
    if (read && !LoadManifestChanges(creation.scope, creation.envName, manifest, why, &record)) {
      Note("%s", why.c_str());
      made.status = 1;
      made.left = TakeBackRun(record, creation.envName, verb);
      return made;
    }
    if (found) {
      if (!read) manifest.record->Supersede(record);
      records.push_back(manifest.record.get());
    }
    records.push_back(&record);
    manifest.creation = creation;
    const bool stored = StoreManifest(creation, records, why);
    if (found && merge) manifest.record->Append(record);
    if (!stored) {
      Note("the manifest of %s cannot be written: %s", creation.envName.c_str(), why.c_str());
      made.status = 1;
    } else if (unit.IsActive() && !unit.Commit()) {
      VELString message;
      VELRegistryLastError(&message);
      Note("the registry part of %s cannot be made durable: %s", creation.envName.c_str(),
           message.ConvertToChar());
      made.status = 1;
    }
  }
  if (made.status != 0) {
    NoteRights(creation);
    made.left = TakeBackRun(record, creation.envName, verb);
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

}  // namespace

int Create(const Request& request) {
  const Creation creation = CreationAskedFor(request);
  const std::string& envName = creation.envName;
  Manifest manifest;
  ManifestState state = ManifestState::None;
  // Whether there is a manifest, and that it can be read: its changes only after the run.
  if (UsableName(envName)) {
    if (const int refused = Load(creation.scope, envName, manifest, state, false)) return refused;
    manifest.changesRead = false;
  }
  VELChangeRecord record(VELChangeRecord::Apply);
  // Printed only under -json: else the record is the manifest, which keeps digests of the data.
  if (!request.Json()) record.KeepDigests(1);
  const Made made = MakeAndKeep(creation, manifest, state == ManifestState::Found, false, record,
                                Messages(request), "the creation of");
  if (request.Json()) {
    Json doc = Head("create", envName, creation.scope, made.status);
    doc["undone"] = made.status != 0 && made.status != 10;
    doc["left"] = made.left;
    PrintJson(doc, record.ToJson());
  } else if (made.status == 10) {
    Line("The environment " + envName + " exists already; -new no keeps it as it is.");
  } else if (made.status == 0) {
    Line("Environment " + envName + " created (" + creation.scope.name + " scope).");
  }
  return made.status;
}

int Plan(const Request& request) {
  const Creation creation = CreationAskedFor(request);
  VELChangeRecord record(VELChangeRecord::Plan);
  ApplyFailureSeam(record);
  const int status = RunStatus(RunCreation(creation, record, Messages(request)), record);
  if (request.Json()) {
    PrintJson(Head("plan", creation.envName, creation.scope, status), record.ToJson());
    return status;
  }
  if (status == 10) {
    Line("The environment " + creation.envName +
         " exists already; -new no keeps it: create would change nothing.");
    return status;
  }
  Line("Plan for environment " + creation.envName + " (" + creation.scope.name +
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

int Remove(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envText = request.Value(VELAdmOpt::EnvName);
  VELUnicodeString envName(envText.c_str()), option(scope.installOption), unused;
  Manifest manifest;
  ManifestState state = ManifestState::None;
  if (UsableName(envText)) {
    std::string why;
    state = LoadManifest(scope, envText, manifest, why);
    // A damaged manifest does not keep an environment: it goes, and the library's removal is all.
    if (state == ManifestState::Unreadable) Note("%s; it is removed without it", why.c_str());
  }
  const bool found = state == ManifestState::Found;
  // The library looks for the start-menu folder of the product line it is given; without -cs,
  // that is the one the environment name carries (or the one create was given).
  VELUnicodeString productLine(request.Value(VELAdmOpt::EnvLP).c_str());
  if (!request.Given(VELAdmOpt::EnvLP)) {
    const VELUnicodeString given(found ? manifest.creation.productLine.c_str() : "");
    productLine = AnalyseEnvName(envName, given).productLine;
  }
  int result = VELDelEnv(envName, option, unused, 1);
  // An environment whose registry part is not there (or stays) keeps its shortcuts too.
  if (result != 0) return result;
  result = VELDelEnvUser(envName, option, unused, productLine, 1);
  if (result == 0 && (request.Flag(VELAdmOpt::Tools) || (found && manifest.creation.tools))) {
    VELUnicodeString toolsOption("tools");
    result = VELDelEnvUser(envName, toolsOption, unused, productLine, 1);
  }
  if (result != 0) return result;

  // What the manifest lists and the library's removal left: the tool shortcuts below the label
  // with blanks, folders, the keys above the environment's. The keys go last, after the manifest
  // that lives below one of them.
  std::vector<VELChangeDifference> left;
  if (found) manifest.record->TakeBack(left, 0);
  if (state != ManifestState::None) DeleteManifest(scope, envText);
  if (found) manifest.record->TakeBack(left, 1);
  for (const VELChangeDifference& d : left) {
    const VELChange& c = d.change;
    Line(
        "Left as it is: " + (c.path.empty() ? std::string(scope.rootName) + "\\" + c.key : c.path) +
        " (" + d.detail + ")");
  }
  Line("Environment " + envText + " removed (" + scope.name + " scope).");
  return 0;
}

int Verify(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envName = request.Value(VELAdmOpt::EnvName);
  if (!UsableName(envName)) return Refuse(VELSysEnvManager::InvalidEnvNameOption);
  Manifest manifest;
  ManifestState state = ManifestState::None;
  if (const int refused = Load(scope, envName, manifest, state)) return refused;
  if (state == ManifestState::None) {
    bool exists = false;
    if (EnvironmentExists(scope.root, envName, exists) == StoreRead::kFailed)
      return StoreFailure(scope.name);
    if (!exists) {
      const int code = Refuse(VELSysEnvManager::EnvironmentNotFound);
      Note("there is no environment %s in the %s scope", envName.c_str(), scope.name);
      return code;
    }
    Note(
        "%s has no manifest (it was created before envadm kept one): there is nothing to "
        "compare it with",
        envName.c_str());
    return 1;
  }
  const std::vector<VELChangeDifference> differences = manifest.record->Compare();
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
  Manifest manifest;
  ManifestState state = ManifestState::None;
  if (const int refused = Load(scope, envName, manifest, state)) return refused;
  if (state == ManifestState::None) {
    bool exists = false;
    if (EnvironmentExists(scope.root, envName, exists) == StoreRead::kFailed)
      return StoreFailure(scope.name);
    if (!exists) {
      const int code = Refuse(VELSysEnvManager::EnvironmentNotFound);
      Note("there is no environment %s in the %s scope", envName.c_str(), scope.name);
      return code;
    }
    Note("%s has no manifest (it was created before envadm kept one): create it again instead",
         envName.c_str());
    return 1;
  }

  // What it was made with, with what is given now in its place.
  Creation creation = manifest.creation;
  creation.envName = envName;
  creation.scope = scope;
  creation.keepExisting = false;
  if (request.Given(VELAdmOpt::EnvPath)) creation.installPaths = request.Value(VELAdmOpt::EnvPath);
  if (request.Given(VELAdmOpt::EnvDir)) creation.storageDir = request.Value(VELAdmOpt::EnvDir);
  if (request.Given(VELAdmOpt::EnvLP)) creation.productLine = request.Value(VELAdmOpt::EnvLP);
  creation.server = creation.server || request.Flag(VELAdmOpt::Server);
  creation.tools = creation.tools || request.Flag(VELAdmOpt::Tools);
  creation.refresh = request.Flag(VELAdmOpt::Refresh);
  creation.desktop = request.YesNo(VELAdmOpt::Desktop, creation.desktop);
  creation.menu = request.YesNo(VELAdmOpt::StartM, creation.menu);

  VELChangeRecord record(VELChangeRecord::Apply);
  const Made made =
      MakeAndKeep(creation, manifest, true, true, record, Messages(request), "the repair of");
  std::vector<VELChangeDifference> differences;
  int status = made.status;
  if (status == 0) {
    differences = manifest.record->Compare();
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
