// The shell-link reader (VELParseShellLink) on arbitrary bytes.
//
// Checked beside the sanitizers: a refused input leaves the output as a fresh one; an accepted
// one reports the structures its flags announce; and the file reader (VELReadShellLink) gives
// the same answer as the parser for the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <KT4GROUP.h>

#include "FuzzSupport.h"

namespace {

constexpr unsigned kHasLinkTargetIdList = 0x1;
constexpr unsigned kHasLinkInfo = 0x2;
constexpr unsigned kForceNoLinkInfo = 0x100;

bool Same(const VELShellLinkInfo& a, const VELShellLinkInfo& b) {
  return a.linkFlags == b.linkFlags && a.fileAttributes == b.fileAttributes &&
         a.showCommand == b.showCommand && a.iconIndex == b.iconIndex && a.hotKey == b.hotKey &&
         a.hasLinkInfo == b.hasLinkInfo && a.hasIdList == b.hasIdList &&
         a.localBasePath == b.localBasePath && a.localBasePathAnsi == b.localBasePathAnsi &&
         a.commonPathSuffix == b.commonPathSuffix && a.name == b.name &&
         a.relativePath == b.relativePath && a.workingDir == b.workingDir &&
         a.arguments == b.arguments && a.iconLocation == b.iconLocation;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& sandbox = kt4fuzz::Sandbox();
  VELShellLinkInfo info;
  // Output left over from an earlier call must go, whatever the result.
  info.arguments = VELUnicodeString("left over");
  info.hasLinkInfo = 7;
  const int parsed = VELParseShellLink(data, size, info);
  if (parsed != 0) {
    kt4fuzz::Check(Same(info, VELShellLinkInfo()), "a refused link leaves the output fresh");
  } else {
    kt4fuzz::Check(size >= 0x4C, "an accepted link holds the whole header");
    kt4fuzz::Check(info.hasIdList == ((info.linkFlags & kHasLinkTargetIdList) ? 1 : 0),
                   "the item id list is reported as its flag announces");
    kt4fuzz::Check(info.hasLinkInfo == ((info.linkFlags & kHasLinkInfo) &&
                                                !(info.linkFlags & kForceNoLinkInfo)
                                            ? 1
                                            : 0),
                   "the link info is reported as its flags announce");
  }

  const std::string file = sandbox.Work("fuzz.lnk");
  kt4fuzz::WriteFile(file, std::string(reinterpret_cast<const char*>(data), size));
  VELShellLinkInfo fromFile;
  const int read = VELReadShellLink(file.c_str(), fromFile);
  kt4fuzz::Check(read == parsed, "the file reader answers as the parser does");
  kt4fuzz::Check(Same(fromFile, info), "the file reader reads what the parser does");
  return 0;
}
