/*
 * Works out the registry values that creating an environment would store, reading the registry but
 * writing nothing to it. The request passes through a chain of checks: names, descriptor lookup,
 * descriptor text, optional test for an existing environment, parsing, variable names. The first
 * failing step sets the plan's result and returns, so the value list is filled only when the
 * result stays 0. Failure reports share one message record, which the catalog directory is put
 * into before the first check.
 */
#include "Variables.h"

#include <cstdio>

#include "AdmReport.h"
#include "DescriptorReader.h"

namespace envadm {

namespace {

// Lives across calls: what one report sets stays in place until something overwrites it.
AdmMessageVariables g_messages;

// The messages are those the creation reports at the same steps.
void ReportArgumentList(const VELUnicodeString& installPaths, const VELUnicodeString& envName) {
  g_messages.AdmMsgParameters[0] = installPaths;
  g_messages.AdmMsgParameters[1] = envName;
  g_messages.AdmMsgParameterCount = 2;
  VELUnicodeString text("Argument list not properly set\n");
  text.Append("Concatenation: ").Append(installPaths);
  text.Append("\nConcatName: ").Append(envName);
  g_messages.AdmMsgDefault = text;
  ReportAdmMessage(g_messages, "ErrMessage3.Text");
}

// Returns the plan's result: 4 when the version is read but belongs to neither Windows family,
// otherwise 1. The 4 path skips the message catalog and writes its fixed text to the log, and to
// standard output if PrintMessages is set.
int ReportDescriptorNotFound(const VELUnicodeString& searchPaths, bool server) {
  g_messages.AdmMsgParameterCount = 2;
  VELOSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(VELOSVERSIONINFOW);
  if (VELGetVersionExW(&version)) {
    if (version.dwPlatformId == VEL_VER_PLATFORM_WIN32_NT) {
      g_messages.AdmMsgParameters[0] = "reffiles\\registry\\FileTreeRegistryDescriptor";
    } else if (version.dwPlatformId == VEL_VER_PLATFORM_WIN32_WINDOWS) {
      g_messages.AdmMsgParameters[0] = "reffiles\\registry\\FileTreeRegWinDescriptor";
    } else {
      const char* const text = "Operating system is not Windows NT or Windows 98";
      VELSysLog::Write(VELUnicodeString(text));
      if (PrintMessages) VELConsoleLine(VEL_STDOUT, text);
      return 4;
    }
  } else {
    g_messages.AdmMsgParameters[0] = server ? "reffiles\\registry\\FileTreeRegistryDescriptorServer"
                                            : "reffiles\\registry\\FileTreeRegistryDescriptor";
  }
  g_messages.AdmMsgParameters[1] = searchPaths;
  VELUnicodeString text(" Can Not Find File: ");
  text.Append(g_messages.AdmMsgParameters[0]);
  text.Append(" \nFile was search in: ").Append(searchPaths);
  g_messages.AdmMsgDefault = text;
  ReportAdmMessage(g_messages, "ErrMessage9.Text");
  return 1;
}

// Registry value names are compared without regard to case: two names that differ only in case
// are one value, which keeps the case it was first written in and the data written last.
std::string Folded(const std::string& name) {
  // Folds ASCII letters only; the bytes of other UTF-8 characters are compared as they are.
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

void Store(std::vector<RegistryValue>& values, const VELUnicodeString& name,
           const VELUnicodeString& data) {
  const std::string key = Folded(name.ToUtf8());
  for (RegistryValue& value : values) {
    if (Folded(value.name) == key) {
      // The entry keeps its place in the list: storing "Path"=a, "Lib"=b, "PATH"=c leaves
      // "Path"=c, "Lib"=b.
      value.data = data.ToUtf8();
      return;
    }
  }
  values.push_back({name.ToUtf8(), data.ToUtf8()});
}

}  // namespace

VariablePlan PlanVariables(const VariableRequest& request) {
  VariablePlan plan;
  VELString catalogPath;
  if (VELGetEnvironmentVariable("VELAdmCatalogPath", catalogPath))
    g_messages.AdmCatalogDir = catalogPath;

  if (request.installPaths.IsEmpty() || request.envName.IsEmpty() ||
      !VELIsValidName(request.envName)) {
    ReportArgumentList(request.installPaths, request.envName);
    plan.result = 1;
    return plan;
  }

  // Without an operating-system folder the paths are searched as given.
  VELUnicodeString searchPaths = request.installPaths;
  if (!request.os.IsEmpty()) VELMakeConcat(request.installPaths, request.os, searchPaths);
  VELUnicodeString descriptorFile;
  VELUnicodeString lookupType(request.server ? "server" : "interractif");
  VELGetRegFile(searchPaths, descriptorFile, lookupType);
  // An empty file name is how the lookup's failure is recognised here.
  if (descriptorFile.IsEmpty()) {
    plan.result = ReportDescriptorNotFound(searchPaths, request.server);
    return plan;
  }
  // Set before the later checks, so results 1 and 10 from them still carry the descriptor's path.
  plan.descriptorFile = descriptorFile.ToUtf8();

  VELUnicodeString text;
  // Comes before the test for an existing environment, so a descriptor that fails to load gives 1
  // even where that test would give 10.
  if (LoadDescriptorText(descriptorFile, text) != 0) {
    plan.result = 1;
    return plan;
  }
  // The installation paths with the operating-system folder, as the environment entry holds them.
  const VELUnicodeString& installPaths = searchPaths;

  if (request.keepExisting) {
    const std::string entry = EnvironmentKey(request.envName.ToUtf8()) + "\\" +
                              request.envName.ToUtf8();
    const char* value = nullptr;
    const int user = VELRegistryRead(VEL_HKEY_CURRENT_USER, entry.c_str(), &value);
    // The machine hive is read only when the user hive has no hit. A hit in either outweighs a
    // failed read: user failed and machine found gives 10, user failed and machine absent gives 1.
    const int machine = user == VEL_REGISTRY_FOUND
                            ? VEL_REGISTRY_ABSENT
                            : VELRegistryRead(VEL_HKEY_LOCAL_MACHINE, entry.c_str(), &value);
    if (user == VEL_REGISTRY_FOUND || machine == VEL_REGISTRY_FOUND) {
      plan.result = 10;
      return plan;
    }
    if (user == VEL_REGISTRY_FAILED || machine == VEL_REGISTRY_FAILED) {
      // As the creation: it cannot tell whether the environment is there, so it fails.
      g_messages.AdmMsgDefault = "Cannot create environment file.";
      ReportAdmMessage(g_messages, "ErrMessage5.Text");
      VELString reason;
      VELRegistryLastError(&reason);
      if (!reason.IsEmpty()) {
        VELSysLog::Write(reason.ConvertToChar());
        if (PrintMessages) std::printf("%s\n", reason.ConvertToChar());
      }
      plan.result = 1;
      return plan;
    }
  }

  VariableTable table;
  if (ParseDescriptorText(text, installPaths, descriptorFile, table) != 0) {
    plan.result = 1;
    return plan;
  }
  // Must pass before the first Store, so that a rejected name leaves no partial list.
  if (CheckVariableNames(table, text, descriptorFile) != 0) {
    plan.result = 1;
    return plan;
  }
  // The environment entry goes in with the first variable: a descriptor without any stores
  // nothing.
  if (table.Count > 0) Store(plan.values, request.envName, installPaths);
  // The table counts from 1. A variable whose name matches the environment's, ignoring case,
  // replaces the data of the environment entry stored just before.
  for (int i = 1; i <= table.Count; ++i) {
    Store(plan.values, table.Names[i], table.Types[i] == "FileTree" ? table.Paths[i] : table.Values[i]);
  }
  return plan;
}

}  // namespace envadm
