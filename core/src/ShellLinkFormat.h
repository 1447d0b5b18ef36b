// The Shell Link binary format (".lnk" files): the writer behind the POSIX shell-link object and
// the helpers the reader shares with it. Only what the suite's shortcuts hold is written: the
// header, the link info with the target as local base path (code-page and UTF-16 forms), the
// description, arguments and icon location as UTF-16 string data, and the terminal block.
#ifndef VEL_CORE_SHELL_LINK_FORMAT_H
#define VEL_CORE_SHELL_LINK_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vel::shelllink {

// Sizes and identifiers of the format.
inline constexpr uint32_t kHeaderSize = 0x4C;
inline constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Link flags.
inline constexpr uint32_t kHasLinkTargetIdList = 0x00000001;
inline constexpr uint32_t kHasLinkInfo = 0x00000002;
inline constexpr uint32_t kHasName = 0x00000004;
inline constexpr uint32_t kHasRelativePath = 0x00000008;
inline constexpr uint32_t kHasWorkingDir = 0x00000010;
inline constexpr uint32_t kHasArguments = 0x00000020;
inline constexpr uint32_t kHasIconLocation = 0x00000040;
inline constexpr uint32_t kIsUnicode = 0x00000080;
inline constexpr uint32_t kForceNoLinkInfo = 0x00000100;

// Link info flags.
inline constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
inline constexpr uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;

inline constexpr uint32_t kDriveFixed = 3;
inline constexpr int kShowNormal = 1;

// A string of the string data holds at most this many characters (its count is 16 bits).
inline constexpr size_t kMaxStringChars = 0xFFFF;

// What a shell-link object has been given. Empty texts are not written.
struct Link {
  std::u16string target;
  std::u16string arguments;
  std::u16string iconLocation;
  std::u16string description;
  int iconIndex = 0;
  int showCommand = kShowNormal;
};

// The bytes of the file for the link; false (bytes untouched) when a text is longer than the
// format can hold.
bool Serialize(const Link& link, std::string& bytes);

// The code-page form of a text (Windows-1252; a character it lacks becomes "?", as
// WideCharToMultiByte makes it), and back.
std::string ToCodePage(std::u16string_view text);
std::u16string FromCodePage(std::string_view text);

}  // namespace vel::shelllink

#endif
