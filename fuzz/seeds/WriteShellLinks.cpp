// Writes the seed shortcuts of the shell-link target with the core's own shell-link object: the
// kinds of links the library makes (environment, tool and application shortcuts), and a few with
// long, empty and non-ASCII texts. Usage: fuzz_seed_shelllinks <folder>.
#include <cstdio>
#include <string>

#include <KT4GROUP.h>

namespace {

struct Seed {
  const char* file;
  const char16_t* target;
  const char16_t* arguments;
  const char16_t* icon;
  int iconIndex;
  const char16_t* description;
};

const Seed kSeeds[] = {
    {"environment.lnk", u"C:\\MORVANE\\rootA\\win64\\code\\bin\\VELSTART.EXE",
     u"-env PRDX.Q7R19.Main -direnv \"C:\\Users\\me\\AppData\\Roaming\\MORVANE\\Env\" -nowindow",
     u"C:\\MORVANE\\rootA\\win64\\code\\bin\\PRDXLOAD.EXE", 0, u"PRDX Q7R19 Main"},
    {"tool.lnk", u"C:\\MORVANE\\rootA\\win64\\code\\bin\\PRDXEDIT.EXE", u"-mode edit",
     u"C:\\MORVANE\\rootA\\win64\\code\\bin\\PRDXEDIT.EXE", 2, u"Editor"},
    {"application.lnk", u"C:\\MORVANE\\rootB\\win64\\code\\TalvoraDbSetup\\PRDXDBSETUP.EXE",
     u"-init \"a b\" \"back\\\\slash\\\\\"", u"", 0, u""},
    {"nonascii.lnk", u"C:\\Programme\\Übersicht\\ÄÖÜ €.EXE", u"-e \"Café.Q7R19.Überall\"",
     u"C:\\Programme\\Übersicht\\ÄÖÜ €.EXE", 1, u"日本語の説明"},
    {"target-only.lnk", u"/opt/kt4/bin/PRDXVIEW.EXE", nullptr, nullptr, 0, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  VELCoInitialize(nullptr);
  int failures = 0;
  for (const Seed& s : kSeeds) {
    IVELShellLink* link = nullptr;
    if (VELCoCreateShellLink(&link) < 0 || !link) return 1;
    link->SetPath(reinterpret_cast<const VELUnicodeChar*>(s.target));
    if (s.arguments) link->SetArguments(reinterpret_cast<const VELUnicodeChar*>(s.arguments));
    if (s.icon) link->SetIconLocation(reinterpret_cast<const VELUnicodeChar*>(s.icon), s.iconIndex);
    if (s.description)
      link->SetDescription(reinterpret_cast<const VELUnicodeChar*>(s.description));
    link->SetShowCmd(1);
    IVELPersistFile* persist = nullptr;
    if (link->QueryPersistFile(&persist) < 0 || !persist) return 1;
    const VELUnicodeString path((std::string(argv[1]) + "/" + s.file).c_str());
    if (persist->Save(path.ConvertToUCChar(), 1) < 0) {
      std::fprintf(stderr, "cannot save %s\n", s.file);
      ++failures;
    }
    persist->Release();
    link->Release();
  }
  VELCoUninitialize();
  return failures ? 1 : 0;
}
