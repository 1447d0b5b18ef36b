// A caller of the plain entry points with its ordinary argv, in the narrow text of its platform:
// on Windows the system's ANSI code page (this program's manifest, unlike the others', keeps it:
// Windows-1252 under Wine's default locale), on POSIX UTF-8.
//   narrowcaller codepage                    prints the narrow code page ("UTF-8", "code page N")
//   narrowcaller set FILE VARIABLE VALUE     VELChVELEnv; exit 0 when saved, 1 when not
//   narrowcaller get FILE VARIABLE EXPECTED  VELReadVELEnv; exit 0 when the value came back as
//                                            EXPECTED (the same bytes), 3 when other, 1 on failure
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <KT4INITENV.h>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "codepage") == 0) {
    std::printf("%s\n", VELNarrowCodePage().c_str());
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "set") == 0)
    return VELChVELEnv(argv[2], argv[3], argv[4]) == 0 ? 0 : 1;
  if (argc == 5 && std::strcmp(argv[1], "get") == 0) {
    char* value = nullptr;
    if (VELReadVELEnv(argv[2], argv[3], &value) != 0 || !value) return 1;
    const bool same = std::strcmp(value, argv[4]) == 0;
    VELFreeVELEnvValue(value);
    return same ? 0 : 3;
  }
  return 2;
}
