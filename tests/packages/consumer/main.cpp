// A small tool built against the installed package: the library's version, a message of the
// catalogs installed with it, and a path list made by the library, one a line.
#include <cstdio>

#include <KT4INITENV.h>

int main() {
  std::printf("version=%s\n", VELGetLibraryVersion());
  VELUnicodeString text = VELAdmMsg(VELString("VELAdministration"), VELString(""),
                                    VELString("BadOptions.Text"), VELUnicodeString("no catalog"),
                                    nullptr, 0);
  std::printf("message=%s\n", text.ConvertToChar());
  VELUnicodeString concat;
  const int status = VELMakeConcat(VELUnicodeString("C:\\a;C:\\b"), VELUnicodeString("\\bin"), concat);
  std::printf("concat=%d %s\n", status, concat.ConvertToChar());
  return 0;
}
