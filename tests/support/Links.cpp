#include "Links.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "LnkInfo.h"
#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace kt4test {

namespace {

fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

#ifdef _WIN32
// Runs a Unix program on the Unix side of Wine, with Unix paths as its arguments, and waits until
// done() holds: Wine hands a Unix child neither a pipe nor its exit status.
template <typename Done>
bool RunOnUnixSide(const char* program, std::initializer_list<std::string> arguments, Done done) {
  // Wine splits the command line by the rules of Windows into the Unix program's arguments.
  VELUnicodeString line(program);
  for (const std::string& argument : arguments) {
    if (argument.empty()) return false;
    line.Append(" ");
    line.Append(VELQuoteArgument(VELUnicodeString(argument.c_str()), 1));
  }
  std::u16string command(line.View());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(command.data()), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int waited = 0; waited < 400 && !done(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}
#endif

}  // namespace

bool IsSymbolicLink(const std::string& path) {
#ifdef _WIN32
  const std::u16string wide = VELUtf8ToUtf16(path);
  const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str()));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(U8(path), ec));
#endif
}

bool RemoveSymbolicLink(const std::string& path) {
  if (!IsSymbolicLink(path)) return !Exists(path);
#ifdef _WIN32
  const std::u16string wide = VELUtf8ToUtf16(path);
  const wchar_t* name = reinterpret_cast<const wchar_t*>(wide.c_str());
  if (RemoveDirectoryW(name) || DeleteFileW(name)) return true;
  // Wine removes a Unix link to a folder neither way.
  if (UnderWine())
    return RunOnUnixSide("/bin/rm -f", {UnixPath(path)}, [&] { return !IsSymbolicLink(path); });
  return false;
#else
  std::error_code ec;
  return fs::remove(U8(path), ec);
#endif
}

bool MakeSymbolicLink(const std::string& target, const std::string& link, bool directory) {
  std::error_code ec;
  // Never remove_all a link: it would empty the folder the link names.
  if (IsSymbolicLink(link)) {
    if (!RemoveSymbolicLink(link)) return false;
  } else {
    fs::remove_all(U8(link), ec);
  }
  fs::create_directories(U8(link).parent_path(), ec);
#ifdef _WIN32
  if (UnderWine()) {
    // Wine's CreateSymbolicLinkW answers success and makes nothing, and Wine shows a Unix link to
    // a file as the file itself (deleting it deletes the file it names): only links to folders
    // can stand for what Windows makes.
    if (!directory) return false;
    return RunOnUnixSide("/bin/ln -sfn", {UnixPath(target), UnixPath(link)},
                         [&] { return IsSymbolicLink(link); });
  }
#endif
  if (directory)
    fs::create_directory_symlink(U8(target), U8(link), ec);
  else
    fs::create_symlink(U8(target), U8(link), ec);
  return IsSymbolicLink(link);
}

}  // namespace kt4test
