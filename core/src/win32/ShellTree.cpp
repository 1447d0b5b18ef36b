// Windows backend of the folders below the shell folders: a level below a shell folder that is a
// reparse point (a junction or a symbolic link) is refused before anything is made, written or
// deleted through it. A file or folder that is itself a link is deleted as the link; a shortcut is
// never saved over one. Within a shortcut batch the shell folders are looked up once, and the
// folders on the way to its shortcuts are checked and made once.
#include "Win32.h"
#include "ShellEntries.h"

#include <shlobj.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../Platform.h"
#include "VELTypes.h"

namespace {

using namespace vel::win32;

struct Batch {
  int depth = 0;
  bool foldersKnown = false;
  std::vector<vel::platform::ShellPath> folders;
  // The lookups of VELSHGetFolderPathW that found their folder, by id and flags.
  std::vector<std::pair<int, std::wstring>> lookups;
  // Folders below a shell folder found in this batch to be folders and no reparse points.
  std::unordered_set<std::string> passable;
  // Folders below a shell folder that this batch made or found there: made again, each gives
  // EEXIST without asking the system.
  std::unordered_set<std::string> made;

  // A removal below a shell folder may take a folder the batch knows.
  void ForgetFolders() {
    passable.clear();
    made.clear();
  }
};

thread_local Batch t_batch;

// The four shell folders as the system names them, existing or not.
std::vector<vel::platform::ShellPath> ShellFolders() {
  std::vector<vel::platform::ShellPath> out;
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
    vel::platform::ShellPath folder;
    folder.folder = Narrow(buffer);
    while (folder.folder.size() > 3 && folder.folder.back() == '\\') folder.folder.pop_back();
    folder.machine = f.machine;
    out.push_back(std::move(folder));
  }
  return out;
}

const std::vector<vel::platform::ShellPath>& KnownShellFolders(
    std::vector<vel::platform::ShellPath>& scratch) {
  if (t_batch.depth == 0) {
    scratch = ShellFolders();
    return scratch;
  }
  if (!t_batch.foldersKnown) {
    t_batch.folders = ShellFolders();
    t_batch.foldersKnown = true;
  }
  return t_batch.folders;
}

// Whether the text starts with the folder, compared as Windows compares file names (ordinal,
// without regard to case), and goes on below it.
bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != L'\\')
    return false;
  return ::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

std::string Full(const vel::platform::ShellPath& path, size_t count) {
  std::string out = path.folder;
  for (size_t i = 0; i < count; ++i) {
    if (out.empty() || out.back() != '\\') out.push_back('\\');
    out.append(path.names[i]);
  }
  return out;
}

// Whether one of the first count levels below the shell folder is a reparse point. In a batch a
// folder on the way that was found to be none is not asked about again; the last level (the
// file or folder itself) always is.
bool ReparsePointOnTheWay(const vel::platform::ShellPath& path, size_t count) {
  const bool batch = t_batch.depth > 0;
  for (size_t i = 1; i <= count && i <= path.names.size(); ++i) {
    const bool onTheWay = i < path.names.size();
    std::string level = Full(path, i);
    if (batch && onTheWay && t_batch.passable.count(level)) continue;
    const DWORD attributes = ::GetFileAttributesW(WidePath(level).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
    if (batch && onTheWay && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      t_batch.passable.insert(std::move(level));
  }
  return false;
}

bool LevelsAbovePassable(const vel::platform::ShellPath& path) {
  return !path.names.empty() && !ReparsePointOnTheWay(path, path.names.size() - 1);
}

// Test seam: a process that counts as no administrator (VELTestAdministrator=0) changes nothing
// in the all-users folders, as the access-control lists of those folders on Windows let only
// administrators change them. (Wine's prefix lets anyone change them.)
bool AllUsersRefused(const vel::platform::ShellPath& path) {
  if (!path.machine || !TestDeniesAdministrator()) return false;
  errno = EACCES;
  return true;
}

}  // namespace

namespace vel::win32 {

bool ReparsePointBelowShellFolder(const std::string& path) {
  vel::platform::ShellPath below;
  return vel::platform::FindShellPath(path, below) &&
         ReparsePointOnTheWay(below, below.names.size());
}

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

bool FindShellPath(const std::string& given, ShellPath& below) {
  if (given.empty()) return false;
  std::wstring path = Wide(NativePath(given));
  // Doubled separators read as one, but for the two of a UNC path.
  std::wstring collapsed;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' && i > 1 && !collapsed.empty() && collapsed.back() == L'\\') continue;
    collapsed.push_back(path[i]);
  }
  std::vector<ShellPath> scratch;
  const ShellPath* best = nullptr;
  std::wstring bestFolder;
  for (const ShellPath& folder : KnownShellFolders(scratch)) {
    const std::wstring f = Wide(folder.folder);
    if (StartsWithFolder(collapsed, f) && (!best || f.size() > bestFolder.size())) {
      best = &folder;
      bestFolder = f;
    }
  }
  if (!best) return false;
  std::vector<std::string> names;
  size_t i = bestFolder.size() + 1;
  while (i <= collapsed.size()) {
    size_t j = collapsed.find(L'\\', i);
    if (j == std::wstring::npos) j = collapsed.size();
    const std::wstring name = collapsed.substr(i, j - i);
    if (name == L"..") {
      // Above the shell folder: not below it.
      if (names.empty()) return false;
      names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(Narrow(name));
    }
    i = j + 1;
  }
  if (names.empty()) return false;
  below.folder = best->folder;
  below.machine = best->machine;
  below.names = std::move(names);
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
  if (!LevelsAbovePassable(path)) {
    errno = ELOOP;
    return -1;
  }
  const int made = MakeDirectory(full);
  if (batch) {
    const int code = errno;
    const DWORD attributes = made == 0 || code == EEXIST
                                 ? ::GetFileAttributesW(WidePath(full).c_str())
                                 : INVALID_FILE_ATTRIBUTES;
    // Only a folder that is no reparse point: anything else is asked about each time.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      t_batch.made.insert(full);
    errno = code;
  }
  return made;
}

bool RemoveDirectoryBelow(const ShellPath& path) {
  t_batch.ForgetFolders();
  return !AllUsersRefused(path) && LevelsAbovePassable(path) && RemoveDirectory(Full(path, path.names.size()));
}

bool DeleteFileBelow(const ShellPath& path) {
  t_batch.ForgetFolders();
  return !AllUsersRefused(path) && LevelsAbovePassable(path) && DeleteFile(Full(path, path.names.size()));
}

int AccessBelow(const ShellPath& path, int mode) {
  if (!LevelsAbovePassable(path)) return -1;
  return Access(Full(path, path.names.size()), mode);
}

bool WriteFileBelow(const ShellPath& path, std::string_view content, int* error) {
  if (AllUsersRefused(path)) {
    if (error) *error = EACCES;
    return false;
  }
  if (ReparsePointOnTheWay(path, path.names.size())) {
    if (error) *error = ELOOP;
    return false;
  }
  return ReplaceFile(Full(path, path.names.size()), content, error);
}

void ClearWriteLeftovers(const ShellPath&) {}

void* OpenDirectoryBelow(const ShellPath& path) {
  if (!LevelsAbovePassable(path)) return nullptr;
  return OpenDirectory(Full(path, path.names.size()));
}

bool MakeShellFolder(const std::string& path, bool) { return MakeDirectories(path); }

void BeginShortcutBatch() { ++t_batch.depth; }

void EndShortcutBatch() {
  if (t_batch.depth == 0) return;
  if (--t_batch.depth == 0) {
    // The kept link object first, while the batch's COM is surely still initialised.
    vel::win32::DropKeptShellLink();
    t_batch.foldersKnown = false;
    t_batch.folders.clear();
    t_batch.lookups.clear();
    t_batch.ForgetFolders();
  }
}

}  // namespace vel::platform
