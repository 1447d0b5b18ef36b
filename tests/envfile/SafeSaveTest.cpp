// The save of an environment file is safe for every user and every name, and a read of one is
// whole or a failure: one table of cases, each run in a fresh sandbox. A case makes its files,
// runs its change (or read, or envadm), and says what it got and what it must find afterwards:
// the result, the file's text, the names in the file's folder (no lock file, no temporary file,
// nothing made through a link), and what the log or the message must say.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const char kSample[] = "# sample\nA=1\nLAST=end\n";

fs::path FsPath(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// The names in the folder, sorted; a link is a name like any other, never followed.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(folder), ec)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a case got, and what it must find.
struct Outcome {
  std::string skip;  // why the case cannot run on this build
  int status = 0;    // what the call gave
  int wanted = 0;    // what it must give
  std::string file;  // the environment file the case is about
  std::string text;  // what the file must hold afterwards (when file is set)
  std::vector<std::string> folder;    // what the file's folder must hold afterwards
  std::string said;                   // the log or the message of the call
  std::string note;                   // a text that said must hold
  std::vector<std::string> problems;  // whatever else the case found wrong
};

class SafeSave;

struct SaveCase {
  const char* name;
  std::function<Outcome(SafeSave&)> run;
};
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class SafeSave : public kt4test::Sandbox, public ::testing::WithParamInterface<SaveCase> {
 public:
  using Sandbox::LogDir;
  using Sandbox::Work;
  // The path of a file in the folder "env", as the platform spells it.
  std::string Env(const std::string& name) const { return kt4test::Join(Work("env"), name); }
  std::string Velenv() const { return Log("velenv"); }
  // A change of the sample, one line replaced.
  static std::string Sample(const std::string& a, const std::string& last) {
    return "# sample\nA=" + a + "\nLAST=" + last + "\n";
  }
  static Outcome Skip(const std::string& why) {
    Outcome o;
    o.skip = why;
    return o;
  }
  // The sample file of the given name, in the folder "env".
  std::string SampleFile(const std::string& name) const {
    const std::string file = Env(name);
    kt4test::WriteFile(file, kSample);
    return file;
  }
  // The name a killed save of the file would have left for its temporary.
  static std::string StaleTemporary(const std::string& name) {
    const std::string digest = VELChangeDigest(name).substr(8);
    return kt4test::IsWindows() ? name + "." + digest + ".1234-5678.tmp"
                                : "." + name + "." + digest + ".kt4save-Ab3dE9";
  }
  // A symbolic link to a file; false where this system makes none for the user.
  static bool Link(const std::string& target, const std::string& link) {
#ifdef _WIN32
    // Windows makes one for a user who is no administrator in developer mode only. (Wine's
    // CreateSymbolicLinkW answers success and makes nothing: the link is looked for.)
    const std::u16string from = VELUtf8ToUtf16(link), to = VELUtf8ToUtf16(target);
    const auto* name = reinterpret_cast<const wchar_t*>(from.c_str());
    if (!CreateSymbolicLinkW(name, reinterpret_cast<const wchar_t*>(to.c_str()),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
      return false;
    const DWORD attributes = GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::error_code ec;
    fs::create_symlink(FsPath(target), FsPath(link), ec);
    return !ec;
#endif
  }
  static std::string Envadm(const std::vector<std::string>& args, int& status) {
    std::string out, err;
    status = kt4test::Run(kt4test::ProgramPath("envadm"), args, &out, &err);
    return out + err;
  }
#ifndef _WIN32
  // The log must take the entries of a child that runs as the spare user.
  void OpenTheLog() const {
    kt4test::MakeDirs(LogDir());
    chmod(LogDir().c_str(), 0777);
    const std::string log = kt4test::Join(LogDir(), "velenv.log");
    kt4test::WriteFile(log, "");
    chmod(log.c_str(), 0666);
  }
  // Runs body in a child as the spare user when this process is root, as itself otherwise.
  static int AsAUser(const std::function<int()>& body) {
    return kt4test::RunInChild(
        [&] { return geteuid() == 0 && !kt4test::BecomeSpareUser() ? 90 : body(); }, 60);
  }
#endif
};

// A change of every name and sample in the table.
int Change(const std::string& file, const char* name, const char* value) {
  return VELChVELEnv(file.c_str(), name, value);
}

// A file of a name of n bytes (characters on Windows) is changed twice: a temporary file has a
// name however long the file's is, and the second save's clean-up finds nothing of its own.
Outcome NameOfLength(SafeSave& t, size_t n) {
  Outcome o;
  const std::string name = std::string(n - 4, 'n') + ".env";
  o.file = t.SampleFile(name);
  o.status = Change(o.file, "A", "2");
  if (o.status == 0) o.status = Change(o.file, "LAST", "changed");
  o.text = SafeSave::Sample("2", "changed");
  o.folder = {name};
  return o;
}

// A file of about half a megabyte whose 200 values take in a value of 512 KB twice each: all of
// them expanded make 200 MB, far past the budget of one expansion. BIN takes it in once, on the
// first or the last line: what the other lines make changes nothing for it.
Outcome SmallValueAmongLargeOnes(SafeSave& t, bool first) {
  Outcome o;
  const std::string root(size_t{512} << 10, 'r');
  std::string content = first ? "BIN=${ROOT}/bin\n" : "";
  content += "ROOT=" + root + "\n";
  for (int i = 0; i < 200; ++i) content += "X" + std::to_string(i) + "=${ROOT}${ROOT}\n";
  if (!first) content += "BIN=${ROOT}/bin\n";
  o.file = t.Env("large.env");
  kt4test::WriteFile(o.file, content);
  char* value = nullptr;
  o.status = VELReadVELEnvExp(o.file.c_str(), "BIN", &value, 0);
  if (!value || std::string(value) != root + "/bin")
    o.problems.push_back(value ? "BIN came back as " + std::string(value).substr(0, 40) + "..."
                               : "BIN came back as nothing");
  VELFreeVELEnvValue(value);
  o.text = content;
  o.folder = {"large.env"};
  return o;
}

#ifndef _WIN32
// envadm with an argument that is not UTF-8: refused with exit status 8 before any file is
// opened. The file that U+FFFD in place of the bytes would name stays as it was.
Outcome NotUtf8(SafeSave& t, const std::vector<std::string>& args) {
  Outcome o;
  o.file = t.SampleFile("\xEF\xBF\xBD.txt");
  std::vector<std::string> full;
  for (const std::string& a : args)
    full.push_back(a == "FILE" ? o.file : a == "BAD" ? t.Env("\xFF.txt") : a);
  o.said = SafeSave::Envadm(full, o.status);
  o.wanted = 8;
  o.text = kSample;
  o.folder = {"\xEF\xBF\xBD.txt"};
  o.note = "is not UTF-8 text";
  return o;
}

// Nothing root's save makes or leaves may keep the file's owner from the next change.
Outcome RootThenOwner(SafeSave& t) {
  if (geteuid() != 0) return SafeSave::Skip("only root may change the file of another user");
  Outcome o;
  o.file = t.SampleFile("PRDX.env");
  chown(t.Work("env").c_str(), kt4test::kSpareUser, kt4test::kSpareUser);
  chown(o.file.c_str(), kt4test::kSpareUser, kt4test::kSpareUser);
  chmod(o.file.c_str(), 0644);
  const mode_t mask = umask(077);
  const int asRoot = Change(o.file, "A", "root");
  umask(mask);
  if (asRoot != 0) o.problems.push_back("root's change failed");
  t.OpenTheLog();
  o.status = SafeSave::AsAUser([&] { return Change(o.file, "LAST", "owner") == 0 ? 0 : 1; });
  o.text = SafeSave::Sample("root", "owner");
  o.folder = {"PRDX.env"};
  struct stat st;
  if (stat(o.file.c_str(), &st) != 0 || st.st_uid != kt4test::kSpareUser ||
      (st.st_mode & 07777) != 0644)
    o.problems.push_back("the file's owner or mode changed");
  return o;
}

// The file o.file, with the text o.text, may be written by anyone, its folder by nobody but
// root: the change runs as a user, and its result is o.status.
void InAFolderThatTakesNoNewFile(SafeSave& t, Outcome& o, const std::function<int()>& change) {
  kt4test::WriteFile(o.file, o.text);
  chmod(o.file.c_str(), 0666);
  chmod(t.Work("env").c_str(), 0555);
  t.OpenTheLog();
  o.status = SafeSave::AsAUser(change);
  chmod(t.Work("env").c_str(), 0755);
  o.folder = {"PRDX.env"};
  o.said = t.Velenv();
}

// The change is written into the file itself, and the log says it was not atomic.
Outcome InPlaceInAFolderThatTakesNoNewFile(SafeSave& t) {
  Outcome o;
  o.file = t.Env("PRDX.env");
  o.text = kSample;
  InAFolderThatTakesNoNewFile(t, o, [&] { return Change(o.file, "LAST", "changed") == 0 ? 0 : 1; });
  o.text = SafeSave::Sample("1", "changed");
  o.note = "\nWARNING: " + o.file +
           ": changed in place, not atomically: no file can be made in its folder\n"
           "\nEnvironmnet file saved.\n";
  return o;
}

// A sticky folder open to all (as /tmp) lets a user add a file, but not replace one of another
// user: a file of root that everyone may write is changed in place.
Outcome InPlaceInAStickyFolder(SafeSave& t) {
  if (geteuid() != 0) return SafeSave::Skip("only root may give the file to another user");
  Outcome o;
  o.file = t.SampleFile("PRDX.env");
  chmod(o.file.c_str(), 0666);
  chmod(t.Work("env").c_str(), 01777);
  t.OpenTheLog();
  o.status = SafeSave::AsAUser([&] { return Change(o.file, "LAST", "changed") == 0 ? 0 : 1; });
  chmod(t.Work("env").c_str(), 0755);
  o.text = SafeSave::Sample("1", "changed");
  o.folder = {"PRDX.env"};
  o.said = t.Velenv();
  o.note = "\nWARNING: " + o.file +
           ": changed in place, not atomically: its folder does not let this user replace it\n";
  return o;
}

// The file may not grow (the file-size limit, as a full disk would refuse it): the new end is
// refused before any old byte changed, and the file is cut back to its size.
Outcome NoRoomInAFolderThatTakesNoNewFile(SafeSave& t) {
  Outcome o;
  o.file = t.Env("PRDX.env");
  o.text = kSample;
  for (int i = 0; i < 100; ++i) o.text += "# padding line " + std::to_string(i) + "\n";
  const std::string value(200, 'v');
  InAFolderThatTakesNoNewFile(t, o, [&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = o.text.size() + 16;
    setrlimit(RLIMIT_FSIZE, &limit);
    return Change(o.file, "LAST", value.c_str()) == -1 ? 0 : 1;
  });
  o.note = "\nVELChVELEnv ... OK\n\nERROR: Unable to save environment file.\n";
  return o;
}
#endif

// A case that runs on POSIX only: elsewhere it is skipped, saying why.
#ifndef _WIN32
#define ON_POSIX(why, ...) __VA_ARGS__
#else
#define ON_POSIX(why, ...) [](SafeSave&) { return SafeSave::Skip(why); }
#endif

const char* const kNoLinks =
    "this system makes no symbolic link for the user (Windows makes one in developer mode or for "
    "an administrator; Wine's CreateSymbolicLinkW answers success and makes none)";
const char* const kNoUsers =
    "Windows has no umask and no user ids: a save there keeps the file's access-control list "
    "(WindowsBackendTest)";
const char* const kUtf16Arguments =
    "Windows hands a program its arguments as UTF-16 text: there are no bytes that are not text";
const char* const kNoReadOnlyFolder =
    "the Wine tests run as root, who may add a file to any folder, and Wine keeps no "
    "access-control list that could refuse it";

const SaveCase kCases[] = {
    {"a link at the name of the lock file a save used to make",
     [](SafeSave& t) {
       Outcome o;
       o.file = t.SampleFile("PRDX.env");
       const std::string outside = t.Work("outside");
       kt4test::MakeDirs(outside);
       // A link that leads nowhere yet: a save that opened it to create a lock file would make
       // the file it names.
       if (!SafeSave::Link(kt4test::Join(outside, "made"), t.Env("PRDX.env.lock")))
         return SafeSave::Skip(kNoLinks);
       o.status = Change(o.file, "LAST", "changed");
       o.text = SafeSave::Sample("1", "changed");
       o.folder = {"PRDX.env", "PRDX.env.lock"};
       if (!kt4test::ListFiles(outside).empty())
         o.problems.push_back("a file was made through the link");
       return o;
     }},
    {"a link at the name of a temporary file of the save",
     [](SafeSave& t) {
       Outcome o;
       o.file = t.SampleFile("PRDX.env");
       const std::string outside = kt4test::Join(t.Work("outside"), "kept.txt");
       kt4test::WriteFile(outside, "kept\n");
       const std::string stale = SafeSave::StaleTemporary("PRDX.env");
       if (!SafeSave::Link(outside, t.Env(stale)))
         return SafeSave::Skip(kNoLinks);
       o.status = Change(o.file, "LAST", "changed");
       o.text = SafeSave::Sample("1", "changed");
       // The clean-up removes the temporary files of killed saves, never a link in their place.
       o.folder = {"PRDX.env", stale};
       std::sort(o.folder.begin(), o.folder.end());
       if (kt4test::ReadFile(outside) != "kept\n")
         o.problems.push_back("the file the link names was changed or removed");
       return o;
     }},
    {"root with umask 077, then the file's owner", ON_POSIX(kNoUsers, RootThenOwner)},
    {"a name of 250 bytes", [](SafeSave& t) { return NameOfLength(t, 250); }},
    {"a name of 251 bytes", [](SafeSave& t) { return NameOfLength(t, 251); }},
    {"a name of 252 bytes", [](SafeSave& t) { return NameOfLength(t, 252); }},
    {"a name of 253 bytes", [](SafeSave& t) { return NameOfLength(t, 253); }},
    {"a name of 254 bytes", [](SafeSave& t) { return NameOfLength(t, 254); }},
    {"a name of 255 bytes", [](SafeSave& t) { return NameOfLength(t, 255); }},
    {"two names that share their first 230 bytes, two writers each",
     [](SafeSave& t) {
       // Each writer checks before every change that its previous one is still there.
       Outcome o;
       const char* setting = std::getenv("KT4_SAVE_ROUNDS");  // more by hand
       const std::string rounds = setting && *setting ? setting : "30";
       const std::string head = "# shared\nKEEP=1\n";
       const std::string common(230, 'c');
       const std::vector<std::string> names = {common + "-first.env", common + "-other.env"};
       for (const std::string& name : names) kt4test::WriteFile(t.Env(name), head);
       struct Writer {
         std::string file, variable;
         std::string output;
         int status = -1;
       };
       std::vector<Writer> writers;
       for (const char* variable : {"W1", "W2", "W3", "W4"})
         writers.push_back({t.Env(names[writers.size() / 2]), variable, "", -1});
       std::vector<std::thread> threads;
       for (Writer& w : writers) {
         threads.emplace_back([&w, &rounds] {
           w.status = kt4test::Run(kt4test::ProgramPath("reliability_worker"),
                                   {"change", w.file, w.variable, rounds}, &w.output);
         });
       }
       for (std::thread& thread : threads) thread.join();
       const std::string last = std::to_string(std::atoi(rounds.c_str()) - 1);
       for (size_t i = 0; i < writers.size(); ++i) {
         const Writer& w = writers[i];
         if (w.status != 0) {
           ++o.status;
           o.problems.push_back(w.variable + ": " + w.output);
         }
         if (i % 2) continue;
         const Writer& other = writers[i + 1];
         const std::string a = w.variable + "=" + w.variable + "-" + last + "\n";
         const std::string b = other.variable + "=" + other.variable + "-" + last + "\n";
         const std::string text = kt4test::ReadFile(w.file);
         if (text != head + a + b && text != head + b + a)
           o.problems.push_back("a change was lost: " + text);
       }
       o.folder = names;
       return o;
     }},
    {"a value that takes in a large one, on the first line",
     [](SafeSave& t) { return SmallValueAmongLargeOnes(t, true); }},
    {"a value that takes in a large one, on the last line",
     [](SafeSave& t) { return SmallValueAmongLargeOnes(t, false); }},
    {"a value whose references multiply past the budget",
     [](SafeSave& t) {
       Outcome o;
       std::string content = "L0=xxxxxxxxxxxxxxxx\n";
       for (int i = 1; i <= 40; ++i)
         content += "L" + std::to_string(i) + "=${L" + std::to_string(i - 1) + "}${L" +
                    std::to_string(i - 1) + "}\n";
       o.file = t.Env("bomb.env");
       kt4test::WriteFile(o.file, content);
       char* value = nullptr;
       if (VELReadVELEnvExp(o.file.c_str(), "L2", &value, 0) != 0 || !value ||
           std::string(value) != std::string(64, 'x'))
         o.problems.push_back("L2 was not expanded");
       VELFreeVELEnvValue(value);
       value = reinterpret_cast<char*>(&o);  // anything but null: the call must reset it
       o.status = VELReadVELEnvExp(o.file.c_str(), "L40", &value, 0);
       o.wanted = -1;
       if (value) o.problems.push_back("a value was handed out");
       o.text = content;
       o.folder = {"bomb.env"};
       o.said = t.Velenv();
       o.note = "ERROR: " + o.file +
                ": the value of L40 cannot be expanded: its references make more than 64 MB of "
                "text\n";
       return o;
     }},
    {"envadm set with a -d path that is not UTF-8",
     ON_POSIX(kUtf16Arguments,
              [](SafeSave& t) { return NotUtf8(t, {"set", "-d", "BAD", "-var", "A=2"}); })},
    {"envadm get with a -d path that is not UTF-8",
     ON_POSIX(kUtf16Arguments,
              [](SafeSave& t) { return NotUtf8(t, {"get", "-d", "BAD", "-var", "A"}); })},
    {"envadm set with a -var name that is not UTF-8",
     ON_POSIX(kUtf16Arguments,
              [](SafeSave& t) { return NotUtf8(t, {"set", "-d", "FILE", "-var", "A\xFF=2"}); })},
    {"envadm set with a -var value that is not UTF-8",
     ON_POSIX(kUtf16Arguments,
              [](SafeSave& t) { return NotUtf8(t, {"set", "-d", "FILE", "-var", "A=\xFF"}); })},
    {"a file of exactly 64 MB that a change would make larger",
     [](SafeSave& t) {
       Outcome o;
       const std::string file = t.SampleFile("PRDX.env");
       const std::uintmax_t limit = std::uintmax_t{64} << 20;
       fs::resize_file(FsPath(file), limit);  // zeros after the sample, as a sparse file
       o.status = Change(file, "LAST", "longer than end");
       o.wanted = -1;
       VELString reason;
       VELEnvFileLastError(&reason);
       o.said = reason.ConvertToChar();
       o.note = file + ": cannot be saved: it would be larger than 64 MB";
       std::error_code ec;
       if (fs::file_size(FsPath(file), ec) != limit)
         o.problems.push_back("the file's size changed");
       if (kt4test::ReadFile(file).compare(0, std::strlen(kSample), kSample) != 0)
         o.problems.push_back("the file's text changed");
       o.folder = {"PRDX.env"};
       return o;
     }},
    {"a writable file in a folder that takes no new file",
     ON_POSIX(kNoReadOnlyFolder, InPlaceInAFolderThatTakesNoNewFile)},
    {"a file of root that everyone may write, in a sticky folder",
     ON_POSIX(kNoReadOnlyFolder, InPlaceInAStickyFolder)},
    {"a folder that takes no new file, and no room for the change",
     ON_POSIX(kNoReadOnlyFolder, NoRoomInAFolderThatTakesNoNewFile)},
};

TEST_P(SafeSave, KeepsEveryFileAndUserSafe) {
  const Outcome o = GetParam().run(*this);
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;
  EXPECT_EQ(o.status, o.wanted);
  if (!o.file.empty()) {
    EXPECT_EQ(kt4test::ReadFile(o.file), o.text);
  }
  EXPECT_EQ(Names(Work("env")), o.folder);
  if (!o.note.empty()) {
    EXPECT_NE(o.said.find(o.note), std::string::npos) << o.said;
  }
  for (const std::string& problem : o.problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Table, SafeSave, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (auto& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
