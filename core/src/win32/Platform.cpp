// Windows backend of the core's platform services: the W functions on UTF-16 paths.
#include "Win32.h"
#include "ShellEntries.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <direct.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../Platform.h"
#include "VELChangeRecord.h"
#include "VELCommandLine.h"
#include "VELListValVELUnicodeString.h"

namespace vel::win32 {

int ErrnoFromError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

HRESULT HresultFromError(DWORD error) { return HRESULT_FROM_WIN32(error); }

std::string ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n && buffer) text.assign(buffer, n);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(error);
  return Narrow(text);
}

namespace {

// The path made full in the "\\?\" form, which is taken as it stands: "/", "." and ".." are
// resolved first. The path itself when it cannot be made full.
std::wstring LongForm(const std::wstring& wide) {
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                       nullptr);
    if (n == 0) return wide;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.assign(n + 1, L'\0');
  }
  std::wstring out = full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC" : L"\\\\?\\";
  out.append(full, full.rfind(L"\\\\", 0) == 0 ? 1 : 0, std::wstring::npos);
  return out;
}

}  // namespace

std::wstring WidePath(std::string_view path) {
  std::wstring wide = Wide(path);
  // CreateDirectoryW takes MAX_PATH less the 12 characters of an 8.3 file name.
  constexpr size_t kShortEnough = MAX_PATH - 12;
  if (wide.size() < kShortEnough || wide.rfind(L"\\\\?\\", 0) == 0 ||
      wide.rfind(L"\\\\.\\", 0) == 0)
    return wide;
  return LongForm(wide);
}

DWORD Attributes(const std::string& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(WidePath(path).c_str());
}

bool TestDeniesAdministrator() {
#ifdef KT4_TEST_HOOKS
  wchar_t text[4];
  const DWORD n = ::GetEnvironmentVariableW(L"VELTestAdministrator", text, 4);
  return n == 1 && text[0] == L'0';
#else
  return false;
#endif
}

}  // namespace vel::win32

namespace {

using namespace vel::win32;

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Attributes of what the path finally names, through links, as stat() sees it.
DWORD TargetAttributes(const std::string& path) {
  DWORD attributes = Attributes(path);
  if (!IsReparsePoint(attributes)) return attributes;
  UniqueHandle file(::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !::GetFileInformationByHandle(file.Get(), &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

void SetError(int* error, DWORD code) {
  if (error) *error = ErrnoFromError(code);
}

// Writes all of data with WriteFile; false with the OS error in error.
bool WriteAll(HANDLE file, std::string_view data, DWORD& error) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr)) {
      error = ::GetLastError();
      return false;
    }
    if (written == 0) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    p += written;
    left -= written;
  }
  return true;
}

// The final path of an open file, as GetFinalPathNameByHandleW gives it.
bool FinalPathOf(HANDLE file, std::wstring& out) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          FILE_NAME_NORMALIZED);
    if (n == 0) return false;
    if (n < buffer.size()) {
      buffer.resize(n);
      out = std::move(buffer);
      return true;
    }
    buffer.assign(n + 1, L'\0');
  }
}

// The final path of a link (or of any file).
bool FinalPath(const std::string& path, std::wstring& out) {
  UniqueHandle file(::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && FinalPathOf(file.Get(), out);
}

// Whether a failed rename over the original may work a moment later: the file is held open by
// a scanner, an editor or an indexer that did not allow its deletion (Windows answers such a
// rename with ERROR_ACCESS_DENIED, Wine with ERROR_SHARING_VIOLATION).
bool Transient(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED || code == ERROR_USER_MAPPED_FILE;
}

// Gives the temporary file the original's access-control list (with its protection from the
// folder's inheritance), and its owner and group where the user may: a new file would have the
// folder's defaults instead. ERROR_SUCCESS, or the OS error (the list could not be copied).
DWORD CopyRights(const std::wstring& original, const std::wstring& temp) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  PSID owner = nullptr, group = nullptr;
  DWORD rc = ::GetNamedSecurityInfoW(original.c_str(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION |
                                         GROUP_SECURITY_INFORMATION,
                                     &owner, &group, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return rc;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
  rc = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(temp.c_str()), SE_FILE_OBJECT, what, nullptr,
                               nullptr, dacl, nullptr);
  // Another owner takes a privilege to give: without it the file is the user's, as any file the
  // user saves.
  if (rc == ERROR_SUCCESS)
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>(temp.c_str()), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner, group,
                            nullptr, nullptr);
  ::LocalFree(descriptor);
  return rc;
}

// Renames the temporary file over the original, which keeps the original's rights: the copy takes
// its access-control list first. The rename is what makes the save atomic: a reader sees the old
// file or the new one, never none. (ReplaceFileW would keep the rights as well, but Wine's moves
// the original away before it moves the replacement in.) A reader that has the file open (reads
// take no lock), or a scanner or editor, keeps Windows from replacing it until it lets go, a
// moment later: the rename is tried again for about two seconds. ERROR_SUCCESS, or the OS error;
// the original is then as it was.
DWORD ReplaceKeepingRights(const std::wstring& path, const std::wstring& temp) {
  DWORD code = CopyRights(path, temp);
  if (code != ERROR_SUCCESS) return code;
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ERROR_SUCCESS;
    code = ::GetLastError();
    if (!Transient(code) || attempt >= 200) return code;
    ::Sleep(10);
  }
}

// The temporary files of a save sit beside the file (a rename never crosses volumes) and are
// named after it: "<name>.<digest>.<process id>-<number>.tmp", the name cut (at a character) to
// 200 characters so that the temporary of a name of 255 still has a name, and the digest
// (FNV-1a, 16 hex digits) of the whole name, so that two names that begin alike never share the
// pattern: the clean-up of one file never takes another's temporary for its own.
constexpr size_t kTemporaryNameRoom = 200;

// "<name>.<digest>." of the file at path.
std::wstring TemporaryPrefix(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t cut = std::min(name.size(), kTemporaryNameRoom);
  if (cut > 0 && cut < name.size() && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
  return name.substr(0, cut) + L"." + Wide(VELChangeDigest(Narrow(name)).substr(8)) + L".";
}

// A name for a temporary file beside the target.
std::wstring TemporaryName(const std::wstring& target) {
  static std::atomic<unsigned> counter{0};
  const unsigned n = counter.fetch_add(1) ^ (::GetTickCount() << 12);
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  return folder + TemporaryPrefix(target) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(n) + L".tmp";
}

// Rewrites the file's own bytes in place, under the save's lock. The part past the old end goes
// first: a volume without room refuses it before any old byte changed, and the file is cut back.
DWORD RewriteInPlace(const std::wstring& path, std::string_view content) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.Get(), &size)) return ::GetLastError();
  const size_t old = static_cast<size_t>(size.QuadPart);
  auto at = [&](size_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file.Get(), to, nullptr, FILE_BEGIN) != 0;
  };
  DWORD code = ERROR_SUCCESS;
  if (content.size() > old && !(at(old) && WriteAll(file.Get(), content.substr(old), code))) {
    if (code == ERROR_SUCCESS) code = ::GetLastError();
    if (at(old)) ::SetEndOfFile(file.Get());
    return code;
  }
  if (!at(0) || !WriteAll(file.Get(), content.substr(0, std::min(old, content.size())), code))
    return code == ERROR_SUCCESS ? ::GetLastError() : code;
  if (content.size() < old && !(at(content.size()) && ::SetEndOfFile(file.Get())))
    return ::GetLastError();
  if (!::FlushFileBuffers(file.Get())) return ::GetLastError();
  return ERROR_SUCCESS;
}

// Replaces the file at path (a final path, no link), as ReplaceFile says. With inPlace, a folder
// that refuses the temporary file gets the file rewritten in place instead, and *inPlace says so.
bool ReplaceAt(const std::wstring& path, std::string_view content, int* error,
               std::string* inPlace) {
  DWORD original = ::GetFileAttributesW(path.c_str());
  if (original != INVALID_FILE_ATTRIBUTES && (original & FILE_ATTRIBUTE_DIRECTORY)) {
    if (error) *error = EISDIR;
    return false;
  }
  if (original != INVALID_FILE_ATTRIBUTES && (original & FILE_ATTRIBUTE_READONLY)) {
    // MoveFileExW would refuse to replace it anyway; say so before anything is written.
    if (error) *error = EACCES;
    return false;
  }
  // The temporary file takes the original's attributes (hidden, system, archive...).
  DWORD keep = original == INVALID_FILE_ATTRIBUTES
                   ? FILE_ATTRIBUTE_NORMAL
                   : original & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (keep == 0) keep = FILE_ATTRIBUTE_NORMAL;

  std::wstring temp;
  UniqueHandle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temp = TemporaryName(path);
    // A new file only, and a link of its name is never followed: the name is drawn again.
    file.Reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             keep | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (!file) {
    const DWORD code = ::GetLastError();
    // No file can be added to the folder: the file itself is rewritten, under the lock.
    if (inPlace && code == ERROR_ACCESS_DENIED && original != INVALID_FILE_ATTRIBUTES) {
      *inPlace = "no file can be made in its folder";
      const DWORD rewritten = RewriteInPlace(path, content);
      if (rewritten == ERROR_SUCCESS) return true;
      SetError(error, rewritten);
      return false;
    }
    SetError(error, code);
    return false;
  }
  auto fail = [&](DWORD code) {
    file.Reset();
    ::DeleteFileW(temp.c_str());
    SetError(error, code);
    return false;
  };
  DWORD code = 0;
  if (!WriteAll(file.Get(), content, code)) return fail(code);
  if (!::FlushFileBuffers(file.Get())) return fail(::GetLastError());
  file.Reset();
  // A new file has nothing to keep.
  if (original == INVALID_FILE_ATTRIBUTES) {
    if (!::MoveFileExW(temp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return fail(::GetLastError());
    return true;
  }
  code = ReplaceKeepingRights(path, temp);
  if (code != ERROR_SUCCESS) return fail(code);
  return true;
}

// The path a save replaces: the final path of the file a link names, else the path itself.
std::wstring SavedPath(const std::string& given) {
  std::wstring path = WidePath(given);
  if (vel::platform::IsSymbolicLink(given)) {
    std::wstring target;
    if (FinalPath(given, target)) path = std::move(target);
  }
  return path;
}

// The mutex that keeps the saves of one file apart, on the whole machine (every session and
// user): named after the file's final path (upper case, as the file system compares names), so
// that every spelling of the path and every link to the file takes the same one. Any user may
// wait for it and release it, whoever made it first; an administrator's save never shuts a
// user out.
HANDLE SaveMutex(const std::wstring& finalPath, DWORD& code) {
  std::wstring upper(finalPath.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, finalPath.data(),
                                static_cast<int>(finalPath.size()), upper.data(),
                                static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n <= 0) upper = finalPath;
  upper.resize(static_cast<size_t>(n > 0 ? n : static_cast<int>(finalPath.size())));
  const std::wstring name =
      L"Global\\KT4INITENV.envfile." + Wide(VELChangeDigest(Narrow(upper)).substr(8));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // System and administrators: all; everyone: wait for it and release it.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor,
          nullptr)) {
    code = ::GetLastError();
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE mutex = ::CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  code = mutex ? ERROR_SUCCESS : ::GetLastError();
  ::LocalFree(descriptor);
  return mutex;
}

// The file the path names (through links), as a disk file that may be saved: true with its
// final path, or false with why not (an errno value or kNotRegularFile in error).
bool SavedFinalPath(const std::string& given, std::wstring& finalPath, int& error) {
  UniqueHandle file(::CreateFileW(WidePath(given).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    error = vel::platform::IsDirectory(given) ? EISDIR : ErrnoFromError(code);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
    error = vel::platform::kNotRegularFile;
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = EISDIR;
    return false;
  }
  if (FinalPathOf(file.Get(), finalPath)) return true;
  // Wine gives no final path longer than MAX_PATH: the file a path without a link names is the
  // one of its full path.
  if (vel::platform::IsSymbolicLink(given)) {
    error = ErrnoFromError(::GetLastError());
    return false;
  }
  const std::wstring wide = Wide(given);
  finalPath = wide.rfind(L"\\\\?\\", 0) == 0 ? wide : LongForm(wide);
  return true;
}

}  // namespace

namespace vel::platform {

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (auto& c : out)
    if (c == '/') c = '\\';
  return out;
}

char Separator() { return '\\'; }

int Access(const std::string& path, int mode) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  // As _waccess: a read-only file cannot be written; the attribute means nothing on a folder.
  if ((mode & 2) && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  return 0;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = TargetAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(const std::string& path) {
  DWORD attributes = TargetAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool IsSymbolicLink(const std::string& path) { return IsReparsePoint(Attributes(path)); }

bool ListDirectory(const std::string& path, std::vector<std::string>& names) {
  std::wstring pattern = WidePath(path);
  if (pattern.empty()) pattern = L".";
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  UniqueFind find(::FindFirstFileW(pattern.c_str(), &data));
  if (!find) return ::GetLastError() == ERROR_FILE_NOT_FOUND && IsDirectory(path);
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (::FindNextFileW(find.Get(), &data));
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

bool ReadFile(const std::string& path, std::string& content, size_t limit, int* error) {
  content.clear();
  DWORD attributes = TargetAttributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (error) *error = EISDIR;
    return false;
  }
  UniqueHandle file(::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    SetError(error, ::GetLastError());
    return false;
  }
  LARGE_INTEGER size;
  if (::GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0) {
    size_t want = static_cast<size_t>(size.QuadPart);
    if (limit && want > limit) want = limit;
    content.reserve(want);
  }
  char buffer[65536];
  while (!limit || content.size() < limit) {
    DWORD room = sizeof buffer;
    if (limit && limit - content.size() < room) room = static_cast<DWORD>(limit - content.size());
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buffer, room, &n, nullptr)) {
      SetError(error, ::GetLastError());
      content.clear();
      return false;
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  return true;
}

bool ReadRegularFile(const std::string& path, std::string& content, size_t limit, int* error) {
  content.clear();
  UniqueHandle file(::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // A folder cannot be opened this way; say what it is.
    const DWORD code = ::GetLastError();
    if (IsDirectory(path)) {
      if (error) *error = EISDIR;
    } else {
      SetError(error, code);
    }
    return false;
  }
  // What the handle reaches, not what the name looked like: a disk file, never a device (NUL,
  // CON, a COM port) or a pipe.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
    if (error) *error = kNotRegularFile;
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (error) *error = EISDIR;
    return false;
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) {
    if (error) *error = kFileTooLarge;
    return false;
  }
  content.reserve(static_cast<size_t>(size));
  char buffer[65536];
  // One byte more than the limit tells a file that grew past it while it was read.
  while (content.size() <= limit) {
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) {
      SetError(error, ::GetLastError());
      content.clear();
      return false;
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  if (content.size() > limit) {
    if (error) *error = kFileTooLarge;
    content.clear();
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& given, std::string_view content, int* error) {
  // Replace the file a symbolic link points to, and keep the link.
  return ReplaceAt(SavedPath(given), content, error, nullptr);
}

bool LockedFile::Lock(const std::string& given, int* error) {
  Unlock();
  int code = 0;
  std::wstring path;
  for (;;) {
    if (!SavedFinalPath(given, path, code)) break;
    DWORD failure = ERROR_SUCCESS;
    UniqueHandle mutex(SaveMutex(path, failure));
    if (!mutex) {
      code = ErrnoFromError(failure);
      break;
    }
    // An abandoned mutex is one whose save was killed: it is this one's now, and the temporary
    // file it left goes with the clean-up.
    const DWORD waited = ::WaitForSingleObject(mutex.Get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      code = ErrnoFromError(::GetLastError());
      break;
    }
    // The link may name another file by now: only the mutex of the file the path names keeps
    // the saves apart.
    std::wstring now;
    if (SavedFinalPath(given, now, code) && now == path) {
      handle_ = reinterpret_cast<intptr_t>(mutex.Release());
      path_ = Narrow(path);
      return true;
    }
    ::ReleaseMutex(mutex.Get());
  }
  if (error) *error = code;
  return false;
}

void LockedFile::Unlock() {
  if (handle_ != -1) {
    UniqueHandle mutex(reinterpret_cast<HANDLE>(handle_));
    ::ReleaseMutex(mutex.Get());
  }
  handle_ = -1;
  path_.clear();
}

void LockedFile::ClearStaleTemporaries() const {
  if (!Held()) return;
  const std::wstring path = Wide(path_);
  const size_t cut = path.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? L"." : path.substr(0, cut);
  const std::wstring prefix = TemporaryPrefix(path);
  WIN32_FIND_DATAW data;
  UniqueFind find(::FindFirstFileW((folder + L"\\" + prefix + L"*.tmp").c_str(), &data));
  if (!find) return;
  do {
    const std::wstring_view name = data.cFileName;
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::wstring_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const size_t dash = middle.find(L'-');
    bool numbers = dash != std::wstring_view::npos && dash > 0 && dash + 1 < middle.size();
    for (size_t i = 0; numbers && i < middle.size(); ++i)
      numbers = i == dash || (middle[i] >= L'0' && middle[i] <= L'9');
    if (!numbers || name.substr(name.size() - 4) != L".tmp") continue;
    // Only a file, as a save leaves it; a link of that name is left alone.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    ::DeleteFileW((folder + L"\\" + std::wstring(name)).c_str());
  } while (::FindNextFileW(find.Get(), &data));
}

bool LockedFile::Replace(std::string_view content, int* error, std::string* inPlace) {
  std::string rewritten;
  const bool ok = Held() && ReplaceAt(Wide(path_), content, error, &rewritten);
  if (!Held() && error) *error = EBADF;
  if (inPlace) *inPlace = rewritten;
  return ok;
}

bool AppendFile(const std::string& path, std::string_view content) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file. Windows
  // makes such a write atomic; Wine finds the end and writes in two steps, so the write is also
  // held under an exclusive lock of one byte far beyond any data, which every writer of the log
  // takes: the entries of processes writing at once never interleave.
  UniqueHandle file(::CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  if (content.empty()) return true;
  if (content.size() > MAXDWORD) return false;
  OVERLAPPED region = {};
  region.Offset = 0;
  region.OffsetHigh = 0x7FFFFFFF;
  const bool locked = ::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != 0;
  DWORD written = 0;
  const bool ok = ::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()),
                              &written, nullptr) &&
                  written == content.size();
  if (locked) ::UnlockFileEx(file.Get(), 0, 1, 0, &region);
  return ok;
}

bool MakeDirectories(const std::string& given) {
  if (given.empty()) return false;
  if (IsDirectory(given)) return true;
  const std::string path = NativePath(given);
  // The part that cannot be created: a drive ("C:\"), a UNC share ("\\server\share\") or a
  // "\\?\" prefix.
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    start = 2;
  } else if (path.rfind("\\\\?\\", 0) == 0) {
    start = 4;
    if (path.size() >= 6 && path[5] == ':') start = 6;
  } else if (path.rfind("\\\\", 0) == 0) {
    size_t server = path.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : path.find('\\', server + 1);
    if (share == std::string::npos) return IsDirectory(path);
    start = share;
  }
  size_t i = start;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    if (j > start && j > i) {
      std::string partial = path.substr(0, j);
      if (!IsDirectory(partial)) {
        if (!::CreateDirectoryW(WidePath(partial).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
          return false;
      }
    }
    i = j + 1;
  }
  return IsDirectory(path);
}

int MakeDirectory(const std::string& path) {
  // The runtime's own _wmkdir, so that errno is the runtime's (EEXIST when it exists).
  return ::_wmkdir(WidePath(path).c_str()) == 0 ? 0 : -1;
}

bool RemoveDirectory(const std::string& path) {
  const std::wstring wide = WidePath(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A link to a file is removed as a file; a link or junction to a folder, and an empty folder,
  // by RemoveDirectoryW, which never follows a link.
  if (IsReparsePoint(attributes) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return ::DeleteFileW(wide.c_str()) != 0;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return ::RemoveDirectoryW(wide.c_str()) != 0;
}

bool DeleteFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A link or junction to a folder is deleted as the link; a real folder is not a file.
    return IsReparsePoint(attributes) && ::RemoveDirectoryW(wide.c_str()) != 0;
  }
  return ::DeleteFileW(wide.c_str()) != 0;
}

FILE* OpenFile(const std::string& path, const char* mode) {
  return ::_wfopen(WidePath(path).c_str(), Wide(mode).c_str());
}

bool GetEnv(const char* name, std::string& value) {
  if (!name || !*name) return false;
  // The process environment itself, not the runtime's copy: always current.
  const std::wstring wide = Wide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide.c_str(), buffer.data(),
                                        static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      value = Narrow(buffer);
      return true;
    }
    buffer.assign(n, L'\0');
  }
}

bool SetEnv(const char* name, const char* value) {
  if (!name || !*name) return false;
  const std::wstring wide = Wide(name);
  // The runtime's copy first (getenv of any module sees it; an empty text removes it there),
  // then the process environment, which GetEnv reads and child processes inherit.
  if (value) {
    const std::wstring text = Wide(value);
    ::_wputenv_s(wide.c_str(), text.c_str());
    return ::SetEnvironmentVariableW(wide.c_str(), text.c_str()) != 0;
  }
  ::_wputenv_s(wide.c_str(), L"");
  return ::SetEnvironmentVariableW(wide.c_str(), nullptr) != 0 ||
         ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

std::string ModuleDirectory() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleDirectory), &module))
    return ".";
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= 32768) return ".";
    buffer.assign(buffer.size() * 2, L'\0');
  }
  size_t cut = buffer.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return ".";
  return Narrow(std::wstring_view(buffer).substr(0, cut));
}

bool IsAdministrator() {
  if (TestDeniesAdministrator()) return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &administrators))
    return false;
  BOOL member = FALSE;
  // A filtered token of a user of the group holds the group deny-only: no member here.
  if (!::CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  ::FreeSid(administrators);
  if (!member) return false;
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size))
    return true;  // no elevation to ask about: membership decides
  return elevation.TokenIsElevated != 0;
}

std::string DefaultLogDirectory() {
  std::string base;
  if (!GetEnv("LOCALAPPDATA", base) || base.empty()) {
    wchar_t folder[MAX_PATH];
    if (SUCCEEDED(ShellGetFolderPath(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                                     folder)))
      base = Narrow(folder);
    else if (!GetEnv("TEMP", base) || base.empty())
      base = ".";
  }
  if (!base.empty() && base.back() == '\\') base.pop_back();
  return base + "\\kt4initenv\\log";
}

std::string DefaultOS() { return "win64"; }

void ProcessArguments(std::vector<std::string>& args) {
  args.clear();
  const wchar_t* line = ::GetCommandLineW();
  if (!line) return;
  // The C runtime's own rules, so that the arguments are those main() was given.
  VELListValVELUnicodeString list;
  VELSplitCommandLine(VELUnicodeString(reinterpret_cast<const VELUnicodeChar*>(line)), list, 1);
  args.reserve(static_cast<size_t>(list.Size()));
  for (int i = 1; i <= list.Size(); ++i) args.push_back(list[i].ToUtf8());
}

bool QueryPlatformId(uint32_t& platformId, uint32_t& major, uint32_t& minor, uint32_t& build) {
  OSVERSIONINFOW info;
  static_assert(sizeof info == 276, "OSVERSIONINFOW is 276 bytes");
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  platformId = info.dwPlatformId;
  major = info.dwMajorVersion;
  minor = info.dwMinorVersion;
  build = info.dwBuildNumber;
  return true;
}

void* OpenDirectory(const std::string& path) {
  // A link or junction is never opened as a folder: open the name itself and look at it.
  UniqueHandle dir(::CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  if (!dir) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(dir.Get(), &info)) return nullptr;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return nullptr;
  return dir.Release();
}

void CloseDirectory(void* handle) {
  UniqueHandle dir(static_cast<HANDLE>(handle));
}

}  // namespace vel::platform

namespace vel::platform {

bool MayCreate(const std::string& path) {
  // The nearest folder above the path that exists.
  std::string folder = path;
  for (;;) {
    const size_t cut = folder.find_last_of("\\/");
    if (cut == std::string::npos) return false;
    folder.resize(cut);
    if (folder.size() == 2 && folder[1] == ':') folder.push_back('\\');
    if (IsDirectory(folder)) break;
    if (cut == 0 || folder.size() <= 3) return false;
  }
  // Opening the folder for adding entries asks its access list, and makes nothing.
  UniqueHandle handle(::CreateFileW(Wide(folder).c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(handle);
}

}  // namespace vel::platform
