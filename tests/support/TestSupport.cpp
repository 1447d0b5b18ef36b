#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kt4test {

std::string KeptText(const VELChangeRecord& record) {
  std::string text;
  record.ForEachKeptLine(
      [](void* to, const char* piece, size_t size) {
        static_cast<std::string*>(to)->append(piece, size);
      },
      &text);
  return text;
}

namespace {
fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string Str(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
}  // namespace

bool IsWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

std::string SourcePath(const std::string& relative) {
  std::string root = KT4_SOURCE_DIR;
  if (IsWindows() && !root.empty() && root[0] == '/') root = "Z:" + root;
  std::string out = Join(root, relative);
  if (IsWindows()) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string ExamplesPath(const std::string& relative) {
  return SourcePath(relative.empty() ? std::string("examples") : "examples/" + relative);
}

std::string ProgramPath(const std::string& name) {
  std::string dir = KT4_PROGRAM_DIR;
  if (IsWindows() && !dir.empty() && dir[0] == '/') dir = "Z:" + dir;
  std::string out = Join(dir, IsWindows() ? name + ".exe" : name);
  if (IsWindows()) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  const char sep = IsWindows() ? '\\' : '/';
  if (a.back() == '/' || a.back() == '\\') return a + b;
  return a + sep + b;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(U8(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p = U8(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(U8(path), ec));
}

void MakeDirs(const std::string& path) { fs::create_directories(U8(path)); }

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(U8(dir), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = Str(fs::relative(it->path(), U8(dir)));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
// A whole number from the setting, or the fallback when it is not set or not one.
long long NumberSetting(const char* name, long long fallback) {
  VELString text;
  if (!VELGetEnvironmentVariable(name, text)) return fallback;
  const std::string digits = text.ConvertToChar();
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  return std::stoll(digits);
}
}  // namespace

unsigned TestSeed() {
  const long long given = NumberSetting("KT4_TEST_SEED", -1);
  const unsigned seed = given >= 0 ? static_cast<unsigned>(given) : std::random_device{}();
  std::printf("random seed %u (KT4_TEST_SEED=%u makes the same choices)\n", seed, seed);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

int KillRounds(int defaultRounds) {
  const long long given = NumberSetting("KT4_KILL_ROUNDS", -1);
  return given > 0 && given < 100000 ? static_cast<int>(given) : defaultRounds;
}

ScopedSetting::ScopedSetting(const char* name, const char* value) : name_(name) {
  VELString old;
  had_ = VELGetEnvironmentVariable(name, old) != 0;
  old_ = old.ConvertToChar();
  VELSetEnvironmentVariable(name, value);
}

ScopedSetting::~ScopedSetting() {
  VELSetEnvironmentVariable(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

#ifdef _WIN32
namespace {
constexpr const wchar_t* kUserShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring Wide(const std::string& text) {
  const VELUnicodeString wide(text.c_str());
  return std::wstring(reinterpret_cast<const wchar_t*>(wide.ConvertToUCChar()));
}
}  // namespace

ShellFoldersBelow::ShellFoldersBelow(bool allUsers, const std::string& root) : allUsers_(allUsers) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kUserShellFolders, 0,
                      nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open User Shell Folders";
    return;
  }
  const std::pair<const char*, std::string> folders[] = {
      {allUsers ? "Common Programs" : "Programs", Join(Join(root, "Start Menu"), "Programs")},
      {allUsers ? "Common Desktop" : "Desktop", Join(root, "Desktop")}};
  for (const auto& [name, folder] : folders) {
    Saved saved;
    saved.name = name;
    const std::wstring value = Wide(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      saved.data.resize(size);
      saved.had = RegQueryValueExW(key, value.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(saved.data.data()),
                                   &size) == ERROR_SUCCESS;
      saved.data.resize(size);
      saved.type = type;
    }
    saved_.push_back(saved);
    const std::wstring path = Wide(folder);
    EXPECT_EQ(RegSetValueExW(key, value.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS)
        << name;
  }
  RegCloseKey(key);
}

ShellFoldersBelow::~ShellFoldersBelow() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(allUsers_ ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kUserShellFolders, 0,
                    KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  for (const Saved& saved : saved_) {
    const std::wstring value = Wide(saved.name);
    if (saved.had)
      RegSetValueExW(key, value.c_str(), 0, saved.type,
                     reinterpret_cast<const BYTE*>(saved.data.data()),
                     static_cast<DWORD>(saved.data.size()));
    else
      RegDeleteValueW(key, value.c_str());
  }
  RegCloseKey(key);
}
#else
ShellFoldersBelow::ShellFoldersBelow(bool allUsers, const std::string& root)
    : setting_(std::make_unique<ScopedSetting>(allUsers ? "VELMachineRoot" : "VELUserRoot",
                                               root.c_str())),
      allUsers_(allUsers) {}

ShellFoldersBelow::~ShellFoldersBelow() = default;
#endif

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "kt4test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
    fs::path p = base / name;
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = Str(p);
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Make read-only folders of a test removable again.
  for (auto it = fs::recursive_directory_iterator(U8(path_), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!fs::is_symlink(it->symlink_status()))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(U8(path_), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(U8(path_), ec);
}

void Sandbox::SetUp() {
  dir_ = std::make_unique<TempDir>();
  auto set = [&](const char* name, const std::string* value) {
    settings_.push_back(std::make_unique<ScopedSetting>(name, value ? value->c_str() : nullptr));
  };
  const std::string user = UserRoot(), machine = MachineRoot(), log = LogDir();
  const std::string lines = ExamplesPath("productlines.json");
  set("VELUserRoot", &user);
  set("VELMachineRoot", &machine);
  set("VELLogPath", &log);
  set("VELProductLines", &lines);
  set("VELAdmCatalogPath", nullptr);
  set("VELDevelopmentStage", nullptr);
  set("VELEnvName", nullptr);
  set("VELEnvDir", nullptr);
  set("VELOS", nullptr);
  // The test seams of the Windows backend, which single tests turn on.
  set("VELTestAdministrator", nullptr);
  set("VELTestFailRegistryWrite", nullptr);
  set("VELTestEndAtRegistryChange", nullptr);
  VELSetDevelopmentStage(-1);
#ifdef _WIN32
  for (int id : {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY, VEL_CSIDL_COMMON_PROGRAMS,
                 VEL_CSIDL_COMMON_DESKTOPDIRECTORY}) {
    VELUnicodeString folder;
    int error = 0;
    if (VELSHGetFolderPathW(nullptr, id, nullptr, 0, folder, error) != 0) continue;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(U8(folder.ToUtf8()), ec))
      names.push_back(Str(entry.path().filename()));
    std::sort(names.begin(), names.end());
    shellFolders_.emplace_back(folder.ToUtf8(), std::move(names));
  }
  for (int scope = 0; scope < 2; ++scope) {
    HKEY key = nullptr;
    morvane_[scope] = RegOpenKeyExW(scope ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                    L"Software\\MORVANE", 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
  }
#endif
}

void Sandbox::TearDown() {
  VELSetDevelopmentStage(-1);
  VELOverrideVersionPlatform(0);
#ifdef _WIN32
  for (const auto& [folder, names] : shellFolders_) {
    std::vector<fs::path> added;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(U8(folder), ec))
      if (!std::binary_search(names.begin(), names.end(), Str(entry.path().filename())))
        added.push_back(entry.path());
    for (const auto& path : added) fs::remove_all(path, ec);  // a link goes as the link
  }
  shellFolders_.clear();
  for (int scope = 0; scope < 2; ++scope)
    if (!morvane_[scope])
      RegDeleteTreeW(scope ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\MORVANE");
#endif
  settings_.clear();
  dir_.reset();
}

std::string Sandbox::Log(const std::string& name) const {
  return ReadFile(Join(LogDir(), name + ".log"));
}

#ifdef _WIN32
namespace {
// The command line of the program with the arguments, each one argument whatever it holds, as
// the C runtime splits them.
std::u16string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  VELUnicodeString line = VELQuoteArgument(VELUnicodeString(program.c_str()), 1);
  for (const auto& a : args) {
    line.Append(" ");
    line.Append(VELQuoteArgument(VELUnicodeString(a.c_str()), 0));
  }
  return std::u16string(line.View());
}
}  // namespace

int Run(const std::string& program, const std::vector<std::string>& args, std::string* output,
        std::string* errors) {
  std::u16string cmd = CommandLine(program, args);
  // A start that fails says why on the test's output: the status alone (-1) does not tell a
  // failed start from a child that ended with -1.
  auto cannot = [&](const char* what) {
    std::fprintf(stderr, "Run: %s failed for %s (error %lu)\n", what, program.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return -1;
  };
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readPipe = nullptr, writePipe = nullptr;
  if (!CreatePipe(&readPipe, &writePipe, &sa, 0)) return cannot("CreatePipe");
  SetHandleInformation(readPipe, HANDLE_FLAG_INHERIT, 0);
  // The standard error goes to a file of its own: two pipes read one after the other could
  // block the child on the one not read yet.
  std::string errorFile;
  HANDLE errorHandle = GetStdHandle(STD_ERROR_HANDLE);
  if (errors) {
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"err", 0, file))
      return cannot("GetTempFileNameW");
    errorFile = VELUnicodeString(reinterpret_cast<const VELUnicodeChar*>(file)).ToUtf8();
    errorHandle = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &sa,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (errorHandle == INVALID_HANDLE_VALUE) return cannot("CreateFileW");
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writePipe;
  si.hStdError = errorHandle;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, TRUE,
                           0, nullptr, nullptr, &si, &pi);
  const DWORD startError = ok ? 0 : GetLastError();
  CloseHandle(writePipe);
  if (errors) CloseHandle(errorHandle);
  if (!ok) {
    CloseHandle(readPipe);
    SetLastError(startError);
    return cannot("CreateProcessW");
  }
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(readPipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(readPipe);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code)) code = static_cast<DWORD>(cannot("GetExitCodeProcess"));
  // An exception or a status of the system ends the child with a code that reads as a negative
  // number: it is shown as the system has it.
  if (code >= 0x80000000u)
    std::fprintf(stderr, "Run: %s ended with 0x%08lx\n", program.c_str(),
                 static_cast<unsigned long>(code));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (output) *output = out;
  if (errors) {
    *errors = ReadFile(errorFile);
    DeleteFileW(reinterpret_cast<const wchar_t*>(VELUnicodeString(errorFile.c_str()).ConvertToUCChar()));
  }
  return static_cast<int>(code);
}

int RunInOwnConsole(const std::string& program, const std::vector<std::string>& args) {
  std::u16string cmd = CommandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

int RunUnprivileged(const std::string&, const std::vector<std::string>&, std::string*) {
  return -1;
}
#else
namespace {

// Runs the program in a child process, as user and group 65534 when unprivileged is set.
int RunChild(const std::string& program, const std::vector<std::string>& args,
             std::string* output, std::string* errors, bool unprivileged) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // The standard error goes to a file of its own: two pipes read one after the other could
  // block the child on the one not read yet.
  FILE* errorFile = errors ? std::tmpfile() : nullptr;
  if (errors && !errorFile) return -1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    if (errorFile) dup2(fileno(errorFile), 2);
    close(fds[0]);
    close(fds[1]);
    if (unprivileged && !BecomeSpareUser()) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = out;
  if (errorFile) {
    errors->clear();
    std::rewind(errorFile);
    while (size_t got = std::fread(buffer, 1, sizeof buffer, errorFile)) errors->append(buffer, got);
    std::fclose(errorFile);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

int Run(const std::string& program, const std::vector<std::string>& args, std::string* output,
        std::string* errors) {
  return RunChild(program, args, output, errors, false);
}

int RunUnprivileged(const std::string& program, const std::vector<std::string>& args,
                    std::string* output) {
  return RunChild(program, args, output, nullptr, true);
}
#endif

#ifdef _WIN32
namespace {
constexpr DWORD kKilled = 0xDEAD;
}

WorkerProcess::WorkerProcess(const std::vector<std::string>& args) {
  const std::string program = ProgramPath("reliability_worker");
  std::u16string cmd = CommandLine(program, args);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = null;
  si.hStdError = null;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &si, &pi)) {
    process_ = pi.hProcess;
    CloseHandle(pi.hThread);
  } else {
    ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
  }
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
}

void WorkerProcess::Kill() {
  if (process_) TerminateProcess(static_cast<HANDLE>(process_), kKilled);
}

bool WorkerProcess::Wait(int* exitStatus) {
  if (exitStatus) *exitStatus = -1;
  if (!process_) return false;
  WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  CloseHandle(static_cast<HANDLE>(process_));
  process_ = nullptr;
  const bool killed = code == kKilled;
  if (exitStatus && !killed) *exitStatus = static_cast<int>(code);
  return killed;
}
#else
WorkerProcess::WorkerProcess(const std::vector<std::string>& args) {
  const std::string program = ProgramPath("reliability_worker");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << program;
}

void WorkerProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool WorkerProcess::Wait(int* exitStatus) {
  if (exitStatus) *exitStatus = -1;
  if (pid_ <= 0) return false;
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  pid_ = -1;
  const bool killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  if (exitStatus && !killed && WIFEXITED(raw)) *exitStatus = WEXITSTATUS(raw);
  return killed;
}
#endif

#ifndef _WIN32
bool BecomeSpareUser() {
  return setgroups(0, nullptr) == 0 && setgid(kSpareUser) == 0 && setuid(kSpareUser) == 0;
}

int RunInChild(const std::function<int()>& body, unsigned seconds) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (seconds) alarm(seconds);
    _exit(body() & 0xff);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

PipeWithText::PipeWithText(const std::string& path, const std::string& text) {
  if (mkfifo(path.c_str(), 0644) != 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = fork();
  if (pid_ == 0) {
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
      const int fd = open(path.c_str(), O_WRONLY);  // waits for a reader
      if (fd < 0) _exit(2);
      if (write(fd, text.data(), text.size()) < 0) {
        // the reader went away first
      }
      close(fd);
    }
  }
}

PipeWithText::~PipeWithText() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}
#endif

std::string RefusedRegistryChange(const std::string& machineRoot, const std::string& verb,
                                  const std::string& key) {
#ifdef _WIN32
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, ERROR_ACCESS_DENIED, 0,
                                 reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), buffer ? n : 0);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
    text.pop_back();
  return "registry: cannot " + verb + " HKEY_LOCAL_MACHINE\\" + key + ": " + VELUtf16ToUtf8(text) +
         " (5)\n";
#else
  (void)verb;
  (void)key;
  return "registry store " + Join(machineRoot, "registry.db") +
         ": only an administrator may change the machine store\n";
#endif
}

}  // namespace kt4test
