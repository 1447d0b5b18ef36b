// Lookup of the registry descriptor file of an installation: "reffiles\registry" below every
// installation directory, the server installation with its own file.
#include <cstdio>

#include "AdmReport.h"
#include "KT4INITENV.h"

namespace {
const char* const kRegistryFolder = "\\reffiles\\registry";
const char* const kInteractiveFile = "FileTreeRegistryDescriptor";
const char* const kServerFile = "FileTreeRegistryDescriptorServer";
const char* const kNotFound = "Registry Descriptor File not found.";
}  // namespace

VELLib2Status VELGetRegFile(const VELUnicodeString& installPaths, VELUnicodeString& descriptorFile,
                            VELUnicodeString& installType) {
  if (!installPaths.IsEmpty()) {
    VELUnicodeString searchPaths;
    VELMakeConcat(installPaths, VELUnicodeString(kRegistryFolder), searchPaths);
    // The first directory that holds the file wins; neither name stands in for the other.
    const char* name = installType.Compare(VELUnicodeString("server")) ? kServerFile : kInteractiveFile;
    if (const char* found = VELFindPath(name, searchPaths.ConvertToChar())) {
      descriptorFile = found;
      return 0;
    }
  }
  LogMessage(VELUnicodeString(""));
  LogMessage(VELUnicodeString(kNotFound));
  if (PrintMessages) VELConsoleLine(VEL_STDOUT, (std::string("\n") + kNotFound).c_str());
  return -1;
}
