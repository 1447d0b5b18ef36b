// Shell-link files: the writer of the Shell Link binary format used by the POSIX shell-link object,
// and the reader that the tests and the tools use on every platform. The reader takes any bytes:
// every offset and count is checked against the data before it is followed.
#include <cstring>
#include <optional>
#include <string>

#include "Platform.h"
#include "ShellLinkFormat.h"
#include "VELShell.h"

namespace vel::shelllink {

namespace {

// Windows-1252 characters of the bytes 0x80-0x9F; 0 where the code page leaves the byte
// undefined (it then stands for the C1 control of the same number).
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void PutU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

void PutUtf16(std::string& out, std::u16string_view text) {
  for (char16_t c : text) PutU16(out, c);
}

// One string of the string data: its count of characters, then the characters (no terminator).
void PutCountedString(std::string& out, std::u16string_view text) {
  PutU16(out, static_cast<uint32_t>(text.size()));
  PutUtf16(out, text);
}

// The link info for a local target: volume id (a fixed drive without label), the local base path
// in the code-page form, an empty common path suffix, and both again in UTF-16.
std::string LinkInfo(std::u16string_view target) {
  constexpr uint32_t kInfoHeaderSize = 0x24;  // with the two Unicode offsets
  constexpr uint32_t kVolumeIdSize = 0x11;    // 16 bytes of fields and the empty label
  const std::string basePath = ToCodePage(target);

  const uint32_t volumeIdOffset = kInfoHeaderSize;
  const uint32_t localBasePathOffset = volumeIdOffset + kVolumeIdSize;
  const uint32_t commonPathSuffixOffset = localBasePathOffset + static_cast<uint32_t>(basePath.size()) + 1;
  const uint32_t localBasePathUnicodeOffset = commonPathSuffixOffset + 1;
  const uint32_t commonPathSuffixUnicodeOffset =
      localBasePathUnicodeOffset + 2 * static_cast<uint32_t>(target.size() + 1);
  const uint32_t size = commonPathSuffixUnicodeOffset + 2;

  std::string info;
  info.reserve(size);
  PutU32(info, size);
  PutU32(info, kInfoHeaderSize);
  PutU32(info, kVolumeIdAndLocalBasePath);
  PutU32(info, volumeIdOffset);
  PutU32(info, localBasePathOffset);
  PutU32(info, 0);  // no common network relative link
  PutU32(info, commonPathSuffixOffset);
  PutU32(info, localBasePathUnicodeOffset);
  PutU32(info, commonPathSuffixUnicodeOffset);
  // Volume id: size, drive type, serial number, label offset, the empty label.
  PutU32(info, kVolumeIdSize);
  PutU32(info, kDriveFixed);
  PutU32(info, 0);
  PutU32(info, 0x10);
  info.push_back('\0');
  info.append(basePath);
  info.push_back('\0');
  info.push_back('\0');  // common path suffix
  PutUtf16(info, target);
  PutU16(info, 0);
  PutU16(info, 0);  // common path suffix, UTF-16
  return info;
}

}  // namespace

std::string ToCodePage(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    for (int b = 0; b < 32; ++b) {
      const char16_t table = kHighControls[b];
      if ((table != 0 && table == c) || (table == 0 && c == 0x80 + b)) {
        mapped = static_cast<char>(0x80 + b);
        break;
      }
    }
    // A surrogate pair is one character: one "?".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;
    out.push_back(mapped);
  }
  return out;
}

std::u16string FromCodePage(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b <= 0x9F && kHighControls[b - 0x80] != 0)
      out.push_back(kHighControls[b - 0x80]);
    else
      out.push_back(static_cast<char16_t>(b));
  }
  return out;
}

bool Serialize(const Link& link, std::string& bytes) {
  for (const std::u16string* text : {&link.description, &link.arguments, &link.iconLocation})
    if (text->size() > kMaxStringChars) return false;

  uint32_t flags = kIsUnicode;
  if (!link.target.empty()) flags |= kHasLinkInfo;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconLocation.empty()) flags |= kHasIconLocation;

  std::string out;
  PutU32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
  PutU32(out, flags);
  PutU32(out, 0);                  // file attributes
  out.append(24, '\0');            // creation, access and write times
  PutU32(out, 0);                  // file size
  PutU32(out, static_cast<uint32_t>(link.iconIndex));
  PutU32(out, static_cast<uint32_t>(link.showCommand));
  PutU16(out, 0);                  // no hot key
  out.append(10, '\0');            // reserved
  if (out.size() != kHeaderSize) return false;

  if (flags & kHasLinkInfo) out.append(LinkInfo(link.target));
  // String data, in the order of the format: name, relative path, working dir, arguments, icon.
  if (flags & kHasName) PutCountedString(out, link.description);
  if (flags & kHasArguments) PutCountedString(out, link.arguments);
  if (flags & kHasIconLocation) PutCountedString(out, link.iconLocation);
  PutU32(out, 0);  // terminal block of the extra data
  bytes = std::move(out);
  return true;
}

namespace {

// Bounds-checked reads of little-endian fields.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  size_t Size() const { return size_; }
  bool Has(size_t at, size_t length) const { return at <= size_ && length <= size_ - at; }

  std::optional<uint32_t> U16(size_t at) const {
    if (!Has(at, 2)) return std::nullopt;
    return static_cast<uint32_t>(data_[at] | (data_[at + 1] << 8));
  }
  std::optional<uint32_t> U32(size_t at) const {
    if (!Has(at, 4)) return std::nullopt;
    return static_cast<uint32_t>(data_[at]) | (static_cast<uint32_t>(data_[at + 1]) << 8) |
           (static_cast<uint32_t>(data_[at + 2]) << 16) |
           (static_cast<uint32_t>(data_[at + 3]) << 24);
  }
  // A zero-terminated code-page string starting at at and ending before end.
  std::optional<std::string> CString(size_t at, size_t end) const {
    if (end > size_ || at >= end) return std::nullopt;
    const void* zero = std::memchr(data_ + at, 0, end - at);
    if (!zero) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data_ + at),
                       static_cast<const unsigned char*>(zero) - (data_ + at));
  }
  // A zero-terminated UTF-16 string starting at at and ending before end.
  std::optional<std::u16string> WString(size_t at, size_t end) const {
    if (end > size_) return std::nullopt;
    std::u16string out;
    for (size_t i = at; i + 1 < end; i += 2) {
      const char16_t c = static_cast<char16_t>(data_[i] | (data_[i + 1] << 8));
      if (c == 0) return out;
      out.push_back(c);
    }
    return std::nullopt;
  }
  std::u16string Utf16(size_t at, size_t chars) const {
    std::u16string out;
    out.reserve(chars);
    for (size_t i = 0; i < chars; ++i)
      out.push_back(static_cast<char16_t>(data_[at + 2 * i] | (data_[at + 2 * i + 1] << 8)));
    return out;
  }
  std::string_view Bytes(size_t at, size_t length) const {
    return std::string_view(reinterpret_cast<const char*>(data_ + at), length);
  }

 private:
  const unsigned char* data_;
  size_t size_;
};

// The link info structure at offset; false when it does not lie within the data or its offsets
// point outside it.
bool ParseLinkInfo(const Reader& r, size_t offset, VELShellLinkInfo& info, size_t& next) {
  auto size = r.U32(offset);
  auto headerSize = r.U32(offset + 4);
  auto flags = r.U32(offset + 8);
  if (!size || !headerSize || !flags) return false;
  if (*size < 0x1C || *headerSize < 0x1C || *headerSize > *size || !r.Has(offset, *size))
    return false;
  const size_t end = offset + *size;
  auto field = [&](size_t at) -> std::optional<uint32_t> {
    if (at + 4 > *headerSize) return std::nullopt;
    return r.U32(offset + at);
  };
  auto volumeIdOffset = field(0x0C);
  auto localBasePathOffset = field(0x10);
  auto networkOffset = field(0x14);
  auto suffixOffset = field(0x18);
  if (!volumeIdOffset || !localBasePathOffset || !networkOffset || !suffixOffset) return false;
  const bool unicodeOffsets = *headerSize >= 0x24;

  if (*flags & kVolumeIdAndLocalBasePath) {
    // The volume id must lie within the link info; its contents are not needed.
    auto volumeSize = r.U32(offset + *volumeIdOffset);
    if (*volumeIdOffset >= *size || !volumeSize || *volumeSize < 0x10 ||
        *volumeSize > *size - *volumeIdOffset)
      return false;
    auto path = r.CString(offset + *localBasePathOffset, end);
    if (*localBasePathOffset >= *size || !path) return false;
    info.localBasePathAnsi = VELUnicodeString(vel::platform::FromLinkCodePage(*path));
    info.localBasePath = info.localBasePathAnsi;
    if (unicodeOffsets) {
      auto wideOffset = field(0x1C);
      if (!wideOffset) return false;
      if (*wideOffset != 0) {
        auto wide = r.WString(offset + *wideOffset, end);
        if (*wideOffset >= *size || !wide) return false;
        info.localBasePath = VELUnicodeString(std::move(*wide));
      }
    }
  }
  if (*suffixOffset != 0) {
    auto suffix = r.CString(offset + *suffixOffset, end);
    if (*suffixOffset >= *size || !suffix) return false;
    info.commonPathSuffix = VELUnicodeString(vel::platform::FromLinkCodePage(*suffix));
    if (unicodeOffsets) {
      auto wideOffset = field(0x20);
      if (!wideOffset) return false;
      if (*wideOffset != 0) {
        auto wide = r.WString(offset + *wideOffset, end);
        if (*wideOffset >= *size || !wide) return false;
        info.commonPathSuffix = VELUnicodeString(std::move(*wide));
      }
    }
  }
  next = end;
  return true;
}

}  // namespace

}  // namespace vel::shelllink

int VELParseShellLink(const unsigned char* data, size_t size, VELShellLinkInfo& info) {
  using namespace vel::shelllink;
  info = VELShellLinkInfo();
  if (!data) return -1;
  const Reader r(data, size);
  auto headerSize = r.U32(0);
  if (!headerSize || *headerSize != kHeaderSize || !r.Has(0, kHeaderSize)) return -1;
  if (std::memcmp(data + 4, kLinkClsid, sizeof kLinkClsid) != 0) return -1;

  VELShellLinkInfo parsed;
  parsed.linkFlags = *r.U32(0x14);
  parsed.fileAttributes = *r.U32(0x18);
  parsed.iconIndex = static_cast<int>(*r.U32(0x38));
  parsed.showCommand = static_cast<int>(*r.U32(0x3C));
  parsed.hotKey = static_cast<unsigned short>(*r.U16(0x40));
  size_t at = kHeaderSize;

  if (parsed.linkFlags & kHasLinkTargetIdList) {
    auto idListSize = r.U16(at);
    if (!idListSize || !r.Has(at + 2, *idListSize)) return -1;
    // The item ids must fill the list exactly and end with the terminating zero size.
    size_t item = at + 2;
    const size_t end = at + 2 + *idListSize;
    while (true) {
      auto itemSize = r.U16(item);
      if (!itemSize || item + 2 > end) return -1;
      if (*itemSize == 0) break;
      if (*itemSize < 2 || *itemSize > end - item) return -1;
      item += *itemSize;
    }
    parsed.hasIdList = 1;
    at = end;
  }

  if ((parsed.linkFlags & kHasLinkInfo) && !(parsed.linkFlags & kForceNoLinkInfo)) {
    size_t next = at;
    if (!ParseLinkInfo(r, at, parsed, next)) return -1;
    parsed.hasLinkInfo = 1;
    at = next;
  } else if (parsed.linkFlags & kHasLinkInfo) {
    // Present but to be ignored: skip it by its size.
    auto infoSize = r.U32(at);
    if (!infoSize || !r.Has(at, *infoSize)) return -1;
    at += *infoSize;
  }

  const bool unicode = (parsed.linkFlags & kIsUnicode) != 0;
  struct StringField {
    uint32_t flag;
    VELUnicodeString* target;
  } const fields[] = {{kHasName, &parsed.name},
                      {kHasRelativePath, &parsed.relativePath},
                      {kHasWorkingDir, &parsed.workingDir},
                      {kHasArguments, &parsed.arguments},
                      {kHasIconLocation, &parsed.iconLocation}};
  for (const auto& f : fields) {
    if (!(parsed.linkFlags & f.flag)) continue;
    auto count = r.U16(at);
    if (!count) return -1;
    const size_t bytes = unicode ? 2 * static_cast<size_t>(*count) : *count;
    if (!r.Has(at + 2, bytes)) return -1;
    *f.target = unicode ? VELUnicodeString(r.Utf16(at + 2, *count))
                        : VELUnicodeString(vel::platform::FromLinkCodePage(r.Bytes(at + 2, bytes)));
    // Some writers (Wine's shell-link object among them) count a terminating null in the length;
    // the text ends there, as it does for the shell's own reader.
    const size_t end = f.target->View().find(u'\0');
    if (end != std::u16string_view::npos) f.target->Resize(static_cast<int>(end));
    at += 2 + bytes;
  }

  // Extra data: blocks of at least 8 bytes up to the terminal block (a size below 4). Files that
  // end without the terminal block are accepted, as the shell accepts them.
  while (r.Has(at, 4)) {
    const uint32_t blockSize = *r.U32(at);
    if (blockSize < 4) break;
    if (blockSize < 8 || !r.Has(at, blockSize)) return -1;
    at += blockSize;
  }

  info = std::move(parsed);
  return 0;
}

int VELReadShellLink(const char* path, VELShellLinkInfo& info) {
  info = VELShellLinkInfo();
  if (!path || !*path) return -1;
  std::string content;
  int error = 0;
  // Link files are small; anything larger than 16 MB is not one.
  constexpr size_t kLimit = 16u << 20;
  if (!vel::platform::ReadFile(vel::platform::NativePath(path), content, kLimit + 1, &error))
    return -1;
  if (content.size() > kLimit) return -1;
  return VELParseShellLink(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           info);
}
