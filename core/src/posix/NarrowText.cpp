// The narrow text of the plain entry points on POSIX: UTF-8, as the core's own (VELNarrowText.h).
// A link's code-page text is Windows-1252, the code page of the core's own writer.
#include "VELNarrowText.h"

#include "../Platform.h"
#include "../ShellLinkFormat.h"
#include "VELUnicodeString.h"

int VELNarrowToUtf8(const char* text, std::string& utf8) {
  utf8 = text ? text : "";
  return VELIsUtf8(utf8) ? 1 : 0;
}

int VELUtf8ToNarrow(std::string_view utf8, std::string& narrow) {
  narrow.assign(utf8);
  return 1;
}

std::string VELNarrowCodePage() { return "UTF-8"; }

namespace vel::platform {

std::u16string FromLinkCodePage(std::string_view bytes) {
  return vel::shelllink::FromCodePage(bytes);
}

}  // namespace vel::platform
