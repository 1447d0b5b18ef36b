// Environment creation: the registry part of an environment, made from the installation's
// registry descriptor file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AdmReport.h"
#include "DescriptorReader.h"
#include "KT4INITENV.h"
#include "PathList.h"
#include "VariableWriter.h"

namespace {

AdmMessageVariables g_messages;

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

// "Cannot create environment file.", then the registry store's own reason (the store and the
// error), which that message does not hold.
void ReportCannotCreate() {
  g_messages.AdmMsgDefault = "Cannot create environment file.";
  ReportAdmMessage(g_messages, "ErrMessage5.Text");
  ReportStoreFailure();
}

// The descriptor was not found: name the relative path of the file for this system's family.
// Gives 4 when the system is of neither family, else 1 after the report.
int ReportDescriptorNotFound(const VELUnicodeString& searchPaths,
                             const VELUnicodeString& descriptorType) {
  g_messages.AdmMsgParameterCount = 2;
  VELOSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(VELOSVERSIONINFOW);
  if (VELGetVersionExW(&version)) {
    if (version.dwPlatformId == VEL_VER_PLATFORM_WIN32_NT) {
      g_messages.AdmMsgParameters[0] = R"(reffiles\registry\FileTreeRegistryDescriptor)";
    } else if (version.dwPlatformId == VEL_VER_PLATFORM_WIN32_WINDOWS) {
      g_messages.AdmMsgParameters[0] = R"(reffiles\registry\FileTreeRegWinDescriptor)";
    } else {
      const char* const text = "Operating system is not Windows NT or Windows 98";
      LogMessage(VELUnicodeString(text));
      if (PrintMessages) VELConsoleLine(VEL_STDOUT, text);
      return 4;
    }
  } else {
    // Without a version to go by, name the file that was looked for.
    VELUnicodeString searched("reffiles\\registry\\");
    searched.Append(descriptorType.Compare(VELUnicodeString("server"))
                        ? "FileTreeRegistryDescriptorServer"
                        : "FileTreeRegistryDescriptor");
    g_messages.AdmMsgParameters[0] = searched;
  }
  g_messages.AdmMsgParameters[1] = searchPaths;
  VELUnicodeString text(" Can Not Find File: ");
  text.Append(g_messages.AdmMsgParameters[0]);
  text.Append(" \nFile was search in: ").Append(searchPaths);
  g_messages.AdmMsgDefault = text;
  ReportAdmMessage(g_messages, "ErrMessage9.Text");
  return 1;
}

}  // namespace

int VELInitEnv(VELUnicodeString& envName, VELUnicodeString& installPaths,
               VELUnicodeString& storageDir, VELUnicodeString& installOption,
               VELUnicodeString& osDir, VELUnicodeString& unused, VELUnicodeString& newOption,
               VELUnicodeString& installType, int messageSwitch) {
  PrintMessages = messageSwitch;
  // Only the reason of a failure of this creation is reported with it.
  VELRegistryResetError();
  VELString catalogPath;
  if (VELGetEnvironmentVariable("VELAdmCatalogPath", catalogPath))
    g_messages.AdmCatalogDir = catalogPath;

  // A name the shared check refuses could address a key outside the environment's own.
  if (installPaths.IsEmpty() || envName.IsEmpty() || !VELIsValidName(envName)) {
    ReportArgumentList(installPaths, envName);
    return 1;
  }

  const VELUnicodeString descriptorType =
      installType.Compare(VELUnicodeString("server")) ? installType : VELUnicodeString("interractif");
  VELUnicodeString searchPaths;
  if (osDir.IsEmpty()) {
    searchPaths = installPaths;
  } else {
    VELMakeConcat(installPaths, osDir, searchPaths);
  }

  VELUnicodeString descriptorFile;
  VELUnicodeString lookupType = descriptorType;
  VELGetRegFile(searchPaths, descriptorFile, lookupType);
  if (descriptorFile.IsEmpty()) return ReportDescriptorNotFound(searchPaths, descriptorType);

  VELUnicodeString text;
  if (LoadDescriptorText(descriptorFile, text) != 0) return 1;

  const int prepared = VELWriteEnvInit(envName, installPaths, storageDir, osDir, newOption,
                                       installOption);
  if (prepared == 1 || prepared == -1) {
    ReportCannotCreate();
    return 1;
  }
  if (prepared == 10) return 10;

  VariableTable table;
  if (ParseDescriptorText(text, descriptorFile, table) != 0) return 1;

  // Every variable name is checked before the first write, so a refused one leaves nothing
  // behind on any platform.
  if (CheckVariableNames(table, text, descriptorFile) != 0) return 1;
  // The table holds copies of all it needs: the text's storage goes before the store takes its
  // share (taken out and dropped; clearing the text would keep its buffer).
  text.TakeText();

  // All entries of one creation go into the store as one unit: a creation that fails (or dies)
  // half-way leaves nothing of itself.
  std::string key("Software\\MORVANE\\VELVariables\\");
  key += envName.ConvertToChar();
  VELRegistryBatch batch(installOption == "yes" ? VEL_HKEY_LOCAL_MACHINE : VEL_HKEY_CURRENT_USER,
                         key.c_str());
  if (table.Count > 0 && !batch.IsActive()) {
    // Without the unit (a store that cannot be opened, may not be written or is locked by another
    // process past the wait) the writes could only be made one by one, each waiting in vain or,
    // once the store is free, leaving a part of the environment: none is tried.
    ReportCannotCreate();
    return 1;
  }
  // What the writes need of the table, in UTF-8 as the store takes it, its texts one after the
  // other in one buffer: the table itself (a string and three list items a variable, and its
  // index) goes before the store takes its share, so that the two are not both whole at once.
  // Each variable's data ends with a zero byte, for the store.
  struct Packed {
    uint32_t nameSize;
    uint32_t dataSize : 31;
    uint32_t path : 1;
  };
  std::vector<Packed> packed;
  std::string texts;
  {
    size_t units = 0;
    for (int i = 1; i <= table.Count; ++i) {
      const bool path = table.Types.CodeOf(i) == SectionList::kFileTree;
      units += table.Names[i].View().size() + (path ? table.Paths[i] : table.Values[i]).View().size();
    }
    // Most descriptors are ASCII: one byte a unit, and a zero byte a variable.
    texts.reserve(units + static_cast<size_t>(table.Count));
    packed.reserve(static_cast<size_t>(table.Count));
    for (int i = 1; i <= table.Count; ++i) {
      const bool path = table.Types.CodeOf(i) == SectionList::kFileTree;
      const size_t start = texts.size();
      AppendUtf8(texts, table.Names[i].View());
      const size_t nameEnd = texts.size();
      AppendUtf8(texts, (path ? table.Paths[i] : table.Values[i]).View());
      packed.push_back({static_cast<uint32_t>(nameEnd - start),
                        static_cast<uint32_t>(texts.size() - nameEnd), path ? 1u : 0u});
      texts.push_back('\0');
    }
    table = VariableTable();
  }

  MarkerPending = 1;
  bool stored = true;
  // Every path variable joins its sub-paths to each of the same installation paths: they are
  // split once, here, and each list is built as its variable is written, in the room of the last.
  const std::string narrowPaths = installPaths.ToUtf8();
  const NarrowConcatBuilder paths(narrowPaths);
  std::string pathList;
  // A variable that cannot be stored does not stop the others; the creation as a whole failed.
  // The names were all checked above (the environment's on entry).
  size_t at = 0;
  for (const Packed& variable : packed) {
    const std::string_view name(texts.data() + at, variable.nameSize);
    const std::string_view data(texts.data() + at + variable.nameSize, variable.dataSize);
    at += variable.nameSize + variable.dataSize + 1;
    if (variable.path) PathListOf(paths, data, pathList);
    if (WriteVariableUtf8(envName, installPaths, name, variable.path,
                          variable.path ? std::string_view(pathList) : data, installOption) != 0)
      stored = false;
  }
  VELUnicodeString envPath = storageDir;
  envPath.Append(u'\\').Append(envName);
  VELWriteEnvEnd(envPath);
  if (stored && batch.IsActive() && !batch.Commit()) stored = false;
  if (!stored) {
    // The batch ends uncommitted, so its writes are undone.
    ReportCannotCreate();
    return 1;
  }
  return 0;
}
