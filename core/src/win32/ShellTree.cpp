// Windows backend of the folders below the shell folders. Nothing is made, written or deleted
// through a reparse point (a junction or a symbolic link) below a shell folder, and no level can
// be swapped for one in between: every level below the shell folder is opened as a handle by its
// name, relative to the handle of the level above (NtCreateFile with a RootDirectory), without
// following a link, and held with FILE_LIST_DIRECTORY and without FILE_SHARE_DELETE, so that
// while the change below it is made no process can rename, move or delete it. Each is checked by
// its handle: a folder, no reparse point, and named by the path of the level above and its own
// name (Wine 8 opens the folder a link names even when asked not to; the path the handle names
// tells it). The change itself is made relative to the held folder above it, or by a handle of
// the file or folder opened without following a link: a file or folder that is itself a link is
// deleted as the link (FileDispositionInfo on that handle); a shortcut is never saved over one.
// The shell folders themselves may be links: they are the configured places.
//
// Within a shortcut batch the shell folders are looked up once, and the folders on the way to its
// shortcuts are held, checked and made once, for the batch's whole life.
#include "Win32.h"
#include "ShellEntries.h"

#include <shlobj.h>
#include <winternl.h>

#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../Platform.h"
#include "../ShellBackend.h"
#include "VELTypes.h"

namespace {

using namespace vel::win32;

// ntdll's NtCreateFile, for names relative to a held folder, and its status to an OS error code.
// ntdll is in every process: no import of its own, no load.
using NtCreateFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);

struct Ntdll {
  NtCreateFileCall create = nullptr;
  StatusToErrorCall toError = nullptr;
};

const Ntdll& NtCalls() {
  static const Ntdll calls = [] {
    Ntdll n;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      n.create = reinterpret_cast<NtCreateFileCall>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
      n.toError = reinterpret_cast<StatusToErrorCall>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return n;
  }();
  return calls;
}

constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusNameCollision = static_cast<LONG>(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION

// What may be shared with the holder of a folder on the way: reading and writing below it, never
// its renaming or deletion.
constexpr ULONG kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens name below the folder parent (a handle), without following a link. The OS error code,
// ERROR_SUCCESS with out set.
DWORD OpenBelow(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, UniqueHandle& out) {
  const Ntdll& nt = NtCalls();
  if (!nt.create || !nt.toError) return ERROR_CALL_NOT_IMPLEMENTED;
  if (name.empty() || name.size() > 0x7FFF) return ERROR_INVALID_NAME;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  // Names compare as the file system compares them: without regard to case.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const LONG status =
      nt.create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                share, disposition,
                options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                    FILE_SYNCHRONOUS_IO_NONALERT,
                nullptr, 0);
  if (status == kStatusNameCollision) return ERROR_ALREADY_EXISTS;
  if (status != kStatusSuccess) return nt.toError(status);
  out.Reset(handle);
  return ERROR_SUCCESS;
}

// The path the system gives for the handle, without the "\\?\" form; empty when it gives none.
std::wstring HandlePath(HANDLE handle) {
  std::wstring path(512, L'\0');
  for (int round = 0; round < 3; ++round) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(),
                                                static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
      if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
      return path;
    }
    path.assign(n + 1, L'\0');
  }
  return std::wstring();
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The attributes of the entry open as handle; INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD HandleAttributes(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return INVALID_FILE_ATTRIBUTES;
  return tag.FileAttributes;
}

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A folder held open: the shell folder (opened as configured, links followed), or a level below
// it (see the top of the file). path: the path the system gives for it.
struct Held {
  UniqueHandle handle;
  std::wstring path;
};

// Whether the entry open as handle, found by name below the folder held as parent, is where the
// path of the parent and the name say: on Windows a handle opened without following a link is
// the link itself, which its attributes tell; Wine opens what a link names, which only its path
// tells. When the system gives no path for one of them, the attributes decide.
bool InPlace(const Held& parent, const std::wstring& name, HANDLE handle) {
  if (parent.path.empty()) return true;
  const std::wstring path = HandlePath(handle);
  if (path.empty()) return true;
  std::wstring expected = parent.path;
  if (expected.empty() || expected.back() != L'\\') expected.push_back(L'\\');
  expected += name;
  return SamePath(path, expected);
}

struct Batch {
  int depth = 0;
  std::vector<vel::platform::ShellPath> folders;
  // The lookups of VELSHGetFolderPathW that found their folder, by id and flags.
  std::vector<std::pair<int, std::wstring>> lookups;
  // The shell folders and the folders below them that this batch holds, by their path as given
  // (see Walk): held for the batch's life.
  std::unordered_map<std::string, std::unique_ptr<Held>> held;
  // Folders below a shell folder that this batch made or found there: made again, each gives
  // EEXIST without asking the system.
  std::unordered_set<std::string> made;

  // A removal below a shell folder may take a folder the batch holds or knows: the batch lets go
  // of them all first (a held folder cannot be deleted, not even by its holder).
  void ForgetFolders() {
    held.clear();
    made.clear();
  }
};

thread_local Batch t_batch;

std::string Full(const vel::platform::ShellPath& path, size_t count) {
  std::string out = path.folder;
  for (size_t i = 0; i < count; ++i) {
    if (out.empty() || out.back() != '\\') out.push_back('\\');
    out.append(path.names[i]);
  }
  return out;
}

// The shell folder and the first levels below it, held for the walk's life (or, in a batch, for
// the batch's). The errno of a refusal: ENOENT for a level that is not there, ENOTDIR for one that
// is no folder, ELOOP for a link or reparse point (or a level that leads elsewhere).
class Walk {
 public:
  // Holds the shell folder of path and its first count levels; false, with errno set, when one
  // of them cannot be held.
  bool Hold(const vel::platform::ShellPath& path, size_t count) {
    const bool batch = t_batch.depth > 0;
    const Held* above = Find(path.folder);
    if (!above) {
      auto shell = std::make_unique<Held>();
      // The configured place, as it is: a link there is followed.
      shell->handle.Reset(::CreateFileW(WidePath(path.folder).c_str(),
                                        FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kAnyShare,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
      if (!shell->handle) return Refuse(ErrnoFromError(::GetLastError()));
      shell->path = HandlePath(shell->handle.Get());
      above = Keep(path.folder, std::move(shell), batch);
    }
    last_ = above;
    for (size_t i = 1; i <= count && i <= path.names.size(); ++i) {
      const std::string level = Full(path, i);
      const Held* known = Find(level);
      if (!known) {
        auto held = std::make_unique<Held>();
        const std::wstring name = Wide(path.names[i - 1]);
        const DWORD error = OpenBelow(last_->handle.Get(), name,
                                      FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kHeldShare,
                                      FILE_OPEN, 0, held->handle);
        if (error != ERROR_SUCCESS) return Refuse(ErrnoFromError(error));
        const DWORD attributes = HandleAttributes(held->handle.Get());
        if (IsReparsePoint(attributes) || !InPlace(*last_, name, held->handle.Get()))
          return Refuse(ELOOP);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
          return Refuse(ENOTDIR);
        held->path = HandlePath(held->handle.Get());
        known = Keep(level, std::move(held), batch);
      }
      last_ = known;
    }
    return true;
  }

  // The deepest folder held.
  const Held& Last() const { return *last_; }

 private:
  static bool Refuse(int code) {
    errno = code;
    return false;
  }
  const Held* Find(const std::string& path) const {
    if (t_batch.depth == 0) return nullptr;
    auto it = t_batch.held.find(path);
    return it == t_batch.held.end() ? nullptr : it->second.get();
  }
  const Held* Keep(const std::string& path, std::unique_ptr<Held> held, bool batch) {
    const Held* kept = held.get();
    if (batch) {
      t_batch.held[path] = std::move(held);
    } else {
      own_.push_back(std::move(held));
    }
    return kept;
  }

  std::vector<std::unique_ptr<Held>> own_;
  const Held* last_ = nullptr;
};

// Whether the text starts with the folder, compared as Windows compares file names (ordinal,
// without regard to case), and goes on below it.
bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != L'\\')
    return false;
  return ::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// Test seam of a test build (KT4_TEST_HOOKS): a process that counts as no administrator
// (VELTestAdministrator=0) changes nothing in the all-users folders, as the access-control lists
// of those folders on Windows let only administrators change them. (Wine's prefix lets anyone
// change them.)
bool AllUsersRefused(const vel::platform::ShellPath& path) {
  if (!path.machine || !TestDeniesAdministrator()) return false;
  errno = EACCES;
  return true;
}

// Opens the last level of path (its file or folder) below the held folder above it without
// following a link, for access; false, with the OS error set (and errno), when it cannot be had,
// or when it lies elsewhere than its name says (Wine: a link it followed), which is ELOOP.
bool OpenLast(const vel::platform::ShellPath& path, const Held& above, ACCESS_MASK access,
              UniqueHandle& entry, DWORD& attributes) {
  const std::wstring name = Wide(path.names.back());
  const DWORD error = OpenBelow(above.handle.Get(), name, access | FILE_READ_ATTRIBUTES,
                                kAnyShare, FILE_OPEN, 0, entry);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(error);
    errno = ErrnoFromError(error);
    return false;
  }
  attributes = HandleAttributes(entry.Get());
  if (!IsReparsePoint(attributes) && !InPlace(above, name, entry.Get())) {
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    errno = ELOOP;
    return false;
  }
  return true;
}

// Deletes the entry open as handle (opened with DELETE): as itself, a link as the link.
bool DeleteByHandle(HANDLE handle) {
  // Its one member is DeleteFile, a name <windows.h> takes as a macro.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return true;
  errno = ErrnoFromError(::GetLastError());
  return false;
}

}  // namespace

struct vel::win32::HeldWay::Levels {
  Walk walk;
};

namespace vel::win32 {

HeldWay::HeldWay(const std::string& path) {
  vel::platform::ShellPath below;
  if (!vel::platform::FindShellPath(path, below)) return;
  levels_ = std::make_unique<Levels>();
  if (!levels_->walk.Hold(below, below.names.size() - 1)) {
    refusal_ = errno;
    return;
  }
  // The file itself: absent, or no link, and where its name says.
  UniqueHandle entry;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (OpenLast(below, levels_->walk.Last(), 0, entry, attributes)) {
    if (IsReparsePoint(attributes)) refusal_ = ELOOP;
  } else if (errno == ELOOP) {
    refusal_ = ELOOP;
  }
}

HeldWay::~HeldWay() = default;

bool InShortcutBatch() { return t_batch.depth > 0; }

bool BatchShellFolder(int key, std::wstring& path) {
  if (t_batch.depth == 0) return false;
  for (const auto& [k, p] : t_batch.lookups) {
    if (k == key) {
      path = p;
      return true;
    }
  }
  return false;
}

void RememberBatchShellFolder(int key, const std::wstring& path) {
  if (t_batch.depth == 0) return;
  std::wstring known;
  if (!BatchShellFolder(key, known)) t_batch.lookups.emplace_back(key, path);
}

}  // namespace vel::win32

namespace vel::platform::shell {

bool InBatch() { return t_batch.depth > 0; }

std::vector<ShellPath> SystemShellFolders() {
  std::vector<ShellPath> out;
  const struct {
    int id;
    bool machine;
  } folders[] = {{CSIDL_PROGRAMS, false},
                 {CSIDL_DESKTOPDIRECTORY, false},
                 {CSIDL_COMMON_PROGRAMS, true},
                 {CSIDL_COMMON_DESKTOPDIRECTORY, true}};
  for (const auto& f : folders) {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (ShellGetFolderPath(nullptr, f.id | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT,
                           buffer) != S_OK)
      continue;
    ShellPath folder;
    folder.folder = Narrow(buffer);
    while (folder.folder.size() > 3 && folder.folder.back() == '\\') folder.folder.pop_back();
    folder.machine = f.machine;
    out.push_back(std::move(folder));
  }
  return out;
}

std::string NativeForm(const std::string& given) {
  const std::wstring path = Wide(NativePath(given));
  // Doubled separators read as one, but for the two of a UNC path.
  std::wstring collapsed;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' && i > 1 && !collapsed.empty() && collapsed.back() == L'\\') continue;
    collapsed.push_back(path[i]);
  }
  return Narrow(collapsed);
}

size_t LevelsStart(const std::string& path, const std::string& folder) {
  const std::wstring p = Wide(path), f = Wide(folder);
  if (!StartsWithFolder(p, f)) return 0;
  return Narrow(p.substr(0, f.size())).size() + 1;
}

char Separator() { return '\\'; }

}  // namespace vel::platform::shell

namespace vel::platform {

bool ShellFolderPath(int id, std::string& folder) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (ShellGetFolderPath(nullptr, id | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT,
                         buffer) != S_OK)
    return false;
  folder = Narrow(buffer);
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return true;
}

int MakeDirectoryBelow(const ShellPath& path) {
  if (AllUsersRefused(path)) return -1;
  const bool batch = t_batch.depth > 0;
  const std::string full = Full(path, path.names.size());
  if (batch && t_batch.made.count(full)) {
    errno = EEXIST;
    return -1;
  }
  Walk walk;
  if (!walk.Hold(path, path.names.size() - 1)) return -1;
  // Made in the folder held above it (it takes that folder's inheritable access rules, as
  // CreateDirectoryW gives them).
  UniqueHandle made;
  const std::wstring name = Wide(path.names.back());
  const DWORD error = OpenBelow(walk.Last().handle.Get(), name, FILE_LIST_DIRECTORY, kAnyShare,
                                FILE_CREATE, FILE_DIRECTORY_FILE, made);
  if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
    errno = ErrnoFromError(error);
    return -1;
  }
  if (batch) {
    // Only a folder that is no reparse point and lies where its name says is known as made: any
    // other is asked about each time.
    UniqueHandle entry;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (error == ERROR_SUCCESS ? (attributes = HandleAttributes(made.Get())) != INVALID_FILE_ATTRIBUTES
                               : OpenLast(path, walk.Last(), 0, entry, attributes)) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsReparsePoint(attributes))
        t_batch.made.insert(full);
    }
  }
  if (error == ERROR_ALREADY_EXISTS) {
    errno = EEXIST;
    return -1;
  }
  return 0;
}

namespace {

// Removes the last level of path, a folder (once empty) or a file: a link there, to either, goes
// as the link.
bool DeleteBelow(const ShellPath& path, bool folder) {
  t_batch.ForgetFolders();
  if (AllUsersRefused(path)) return false;
  Walk walk;
  if (!walk.Hold(path, path.names.size() - 1)) return false;
  UniqueHandle entry;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (!OpenLast(path, walk.Last(), DELETE, entry, attributes)) return false;
  const bool isFolder =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!IsReparsePoint(attributes) && (attributes == INVALID_FILE_ATTRIBUTES || isFolder != folder)) {
    // A file is no folder to remove, and a real folder no file to delete.
    ::SetLastError(folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
    errno = folder ? ENOTDIR : EISDIR;
    return false;
  }
  return DeleteByHandle(entry.Get());
}

}  // namespace

bool RemoveDirectoryBelow(const ShellPath& path) { return DeleteBelow(path, true); }

bool DeleteFileBelow(const ShellPath& path) { return DeleteBelow(path, false); }

int AccessBelow(const ShellPath& path, int mode) {
  Walk walk;
  if (!walk.Hold(path, path.names.size() - 1)) return -1;
  return Access(Full(path, path.names.size()), mode);
}

bool WriteFileBelow(const ShellPath& path, std::string_view content, int* error) {
  if (AllUsersRefused(path)) {
    if (error) *error = EACCES;
    return false;
  }
  vel::win32::HeldWay way(Full(path, path.names.size()));
  if (way.Refusal() != 0) {
    if (error) *error = way.Refusal();
    return false;
  }
  return ReplaceFile(Full(path, path.names.size()), content, error);
}

void ClearWriteLeftovers(const ShellPath&) {}

void* OpenDirectoryBelow(const ShellPath& path) {
  Walk walk;
  if (!walk.Hold(path, path.names.size() - 1)) return nullptr;
  return OpenDirectory(Full(path, path.names.size()));
}

bool MakeShellFolder(const std::string& path, bool) { return MakeDirectories(path); }

void BeginShortcutBatch() { ++t_batch.depth; }

void EndShortcutBatch() {
  if (t_batch.depth == 0) return;
  if (--t_batch.depth == 0) {
    // The kept link object first, while the batch's COM is surely still initialised.
    vel::win32::DropKeptShellLink();
    ForgetShellFolders();
    t_batch.lookups.clear();
    t_batch.ForgetFolders();
  }
}

}  // namespace vel::platform
