// The message catalog reader and message building on arbitrary catalog content.
//
// Input: the content of a catalog file; its first byte also gives the number of parameters a
// message is built with (0 to 12, more than the ten a message can take). Every key the content
// seems to hold is looked up and built through the core (VELMsgCatalog, VELMsg) and through the
// library (VELAdmMsg). Checked beside the sanitizers: any readable file loads; VELAdmMsg gives the
// core's message, or the default text exactly when the key has none; and building puts each
// parameter in place of its own placeholder and nowhere else (parameters stand out as
// private-use characters, which put back as placeholders give the message built without
// parameters).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <KT4INITENV.h>

#include "FuzzSupport.h"

namespace {

constexpr char16_t kFirstMarker = 0xE001;

VELUnicodeString Markers[10];

// The message with each marker written back as its placeholder; false when the message holds a
// marker of its own, for which the check means nothing.
bool PutPlaceholdersBack(std::u16string_view built, std::u16string_view plain, std::u16string& out) {
  for (char16_t c : plain)
    if (c >= kFirstMarker && c < kFirstMarker + 10) return false;
  for (char16_t c : built) {
    if (c >= kFirstMarker && c < kFirstMarker + 10) {
      out += u'%';
      out += c == kFirstMarker + 9 ? std::u16string(u"10")
                                   : std::u16string(1, static_cast<char16_t>(u'1' + (c - kFirstMarker)));
    } else {
      out += c;
    }
  }
  return true;
}

void CheckBuilding(const VELMsg& message, int count) {
  const VELUnicodeString plain = message.BuildMessage(nullptr, 0);
  const VELUnicodeString built = message.BuildMessage(Markers, count);
  std::u16string back;
  if (PutPlaceholdersBack(built.View(), plain.View(), back))
    kt4fuzz::Check(back == plain.View(), "each parameter goes in place of its own placeholder");
  if (count <= 0)
    kt4fuzz::Check(built == plain, "a message built without parameters keeps its placeholders");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  std::filesystem::create_directories(kt4fuzz::Sandbox().Work("catalogs"));
  for (int i = 0; i < 10; ++i) Markers[i] = VELUnicodeString(std::u16string(1, kFirstMarker + i));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& sandbox = kt4fuzz::Sandbox();
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const int count = size > 0 ? data[0] % 13 : 0;
  const std::string dir = sandbox.Work("catalogs");
  kt4fuzz::WriteFile(dir + "/FuzzCatalog.msg", content);

  VELMsgCatalog catalog;
  kt4fuzz::Check(catalog.LoadMsgCatalog(VELString("FuzzCatalog"), dir.c_str()) == 1,
                 "a readable catalog file loads");

  // The keys the content seems to hold: the text before the first "=" of each line. VELAdmMsg
  // reads the catalog again for every call, so only the first keys go through it.
  int libraryCalls = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view raw = line.substr(0, eq);
    const size_t first = raw.find_first_not_of(" \t");
    const std::string_view trimmed =
        first == std::string_view::npos
            ? std::string_view()
            : raw.substr(first, raw.find_last_not_of(" \t") + 1 - first);
    for (std::string_view key : {raw, trimmed}) {
      const VELString name{std::string(key)};
      const VELMsg message = catalog.GetCatalogMsg(name);
      CheckBuilding(message, count);
      if (++libraryCalls > 16) continue;
      const VELUnicodeString fallback("DEFAULT TEXT");
      const int parameterCount = count;
      const VELUnicodeString shown = VELAdmMsg(VELString("FuzzCatalog"), VELString(dir), name,
                                               fallback, Markers, parameterCount);
      if (message.IsEmpty()) {
        kt4fuzz::Check(shown == fallback, "a key without text shows the default text");
      } else {
        kt4fuzz::Check(shown == message.BuildMessage(parameterCount > 0 ? Markers : nullptr,
                                                     parameterCount > 10 ? 10 : parameterCount),
                       "VELAdmMsg gives the catalog's message");
      }
    }
  }

  // The whole input as one message text.
  CheckBuilding(VELMsg(VELUnicodeString(content.data(), static_cast<int>(content.size()))), count);
  return 0;
}
