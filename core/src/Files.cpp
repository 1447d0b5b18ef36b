// Files and directories of the core: access checks, file search, deletion, directory handles.
// Below the shell folders every call goes through the platform's functions that never follow a
// link there (Platform.h, FindShellPath).
#include <cerrno>
#include <string>
#include <vector>

#include "CaseFold.h"
#include "ChangeHooks.h"
#include "Platform.h"
#include "Settings.h"
#include "VELFile.h"
#include "VELShell.h"

namespace {

// Finds the file below dir by matching each component of the relative path without regard to
// case; false when a component has no match.
bool FindIgnoringCase(const std::string& dir, const std::string& relative, std::string& found) {
  // current grows by one matched component per pass, taking the spelling found on disk. With
  // "Doc/READ.txt" below "base" and "doc/read.txt" on disk, it goes from "base" to "base/doc" to
  // "base/doc/read.txt".
  std::string current = dir;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty()) {
      // Leading, doubled and trailing separators give empty parts. They are skipped, so "a//b"
      // matches like "a/b".
      if (end == relative.size()) break;
      continue;
    }
    std::string exact = vel::settings::Join(current, part);
    // The spelling as given is tried first. It saves listing the folder, and it wins where two
    // names differ only in case.
    if (vel::platform::Access(exact, 0) == 0) {
      current = exact;
    } else {
      std::vector<std::string> names;
      if (!vel::platform::ListDirectory(current.empty() ? "." : current, names)) return false;
      const std::u16string wanted = vel::FoldCase(VELUtf8ToUtf16(part));
      bool matched = false;
      for (const auto& name : names) {
        // The first match in listing order is taken for good. If a later component is missing
        // below it, a sibling that differs only in case is not tried.
        if (vel::FoldCase(VELUtf8ToUtf16(name)) == wanted) {
          current = vel::settings::Join(current, name);
          matched = true;
          break;
        }
      }
      if (!matched) return false;
    }
    if (end == relative.size()) break;
  }
  found = current;
  // The last check still matters: a relative path of separators alone leaves dir itself in found,
  // and a listed name may be a link to nothing.
  return vel::platform::Access(found, 0) == 0;
}

}  // namespace

int VELFileAccess(const char* path, int mode) {
  if (!path || !*path) return -1;
  const std::string native = vel::platform::NativePath(path);
  // A plan's own files and folders are there, those it removes are not.
  int planned = -1;
  // While planning, the plan's answer comes before the disk's, and mode plays no part in it. Only
  // a path the plan knows nothing of goes on to the real checks.
  if (vel::changes::Planning() && vel::changes::PlannedEntry(native, planned))
    return planned >= 0 ? 0 : -1;
  vel::platform::ShellPath below;
  if (vel::platform::FindShellPath(native, below)) return vel::platform::AccessBelow(below, mode);
  return vel::platform::Access(native, mode);
}

int VELFileAccess(const VELUnicodeString* path, int mode, int) {
  if (!path) return -1;
  return VELFileAccess(path->ConvertToChar(), mode);
}

int VELDeleteFile(const VELUnicodeString* path) {
  if (!path || path->IsEmpty()) return -1;
  const std::string native = vel::platform::NativePath(path->ConvertToChar());
  // The deletion is handed to RemoveFile as a callback, so the change layer stands between the
  // caller and the disk. The callback picks the variant that treats a link as the link when the
  // path lies below a shell folder.
  return vel::changes::RemoveFile(native, [&] {
           vel::platform::ShellPath below;
           if (vel::platform::FindShellPath(native, below))
             return vel::platform::DeleteFileBelow(below);
           return vel::platform::DeleteFile(native);
         })
             ? 0
             : -1;
}

// Tries each directory of the ";" list in order, first with the exact name, then ignoring case, so
// an inexact match in an early directory beats an exact one in a later directory. The returned
// pointer belongs to a buffer of this thread and holds until the next successful search on it; a
// failed search leaves the buffer alone.
const char* VELFindPath(const char* file, const char* concatenation) {
  thread_local std::string result;
  if (!file || !*file || !concatenation) return nullptr;
  const std::string relative = vel::platform::NativePath(file);
  const std::string list = concatenation;
  size_t start = 0;
  while (start <= list.size()) {
    // For "a;;b" the passes see "a" (end 1), an empty element (end 2) and "b" (end 4, the list's
    // size, which ends the loop).
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = vel::platform::NativePath(std::string_view(list).substr(start, end - start));
    // An empty element (";;", a trailing ";") names no directory, not the current one.
    if (dir.empty()) {
      if (end == list.size()) break;
      start = end + 1;
      continue;
    }
    std::string candidate = vel::settings::Join(dir, relative);
    if (vel::platform::Access(candidate, 0) == 0) {
      result = candidate;
      return result.c_str();
    }
    std::string found;
    if (FindIgnoringCase(dir, relative, found)) {
      result = found;
      return result.c_str();
    }
    if (end == list.size()) break;
    start = end + 1;
  }
  return nullptr;
}

int VELOpenDirectory(const char* path, VELDirectory* directory) {
  if (!directory) return -1;
  // Cleared before anything can fail, so after a failed open VELCloseDirectory finds nothing to
  // close. A handle already stored here is overwritten, not closed.
  directory->handle = nullptr;
  if (!path || !*path) return -1;
  const std::string native = vel::platform::NativePath(path);
  int planned = -1;
  if (vel::changes::Planning() && vel::changes::PlannedEntry(native, planned)) {
    // Only the value 1 opens as a directory; any other entry the plan knows fails here, even if
    // the disk still holds a directory at that path.
    if (planned != 1) return -1;
    // This handle is a marker that no platform call opened. VELCloseDirectory compares against it
    // and must keep it away from CloseDirectory.
    directory->handle = vel::changes::PlannedDirectoryHandle();
    return 0;
  }
  vel::platform::ShellPath below;
  void* handle = vel::platform::FindShellPath(native, below)
                     ? vel::platform::OpenDirectoryBelow(below)
                     : vel::platform::OpenDirectory(native);
  if (!handle) return -1;
  directory->handle = handle;
  return 0;
}

int VELCloseDirectory(VELDirectory* directory) {
  if (!directory || !directory->handle) return -1;
  if (directory->handle != vel::changes::PlannedDirectoryHandle())
    vel::platform::CloseDirectory(directory->handle);
  // Clearing the handle makes a second close return -1 instead of releasing the same handle twice.
  directory->handle = nullptr;
  return 0;
}

int VELMkdir(const char* path) {
  if (!path || !*path) {
    // No system call runs on this path, so errno is set by hand for callers that read it after -1.
    errno = ENOENT;
    return -1;
  }
  const std::string native = vel::platform::NativePath(path);
  return vel::changes::MakeFolder(native, [&] {
    vel::platform::ShellPath below;
    if (vel::platform::FindShellPath(native, below))
      return vel::platform::MakeDirectoryBelow(below);
    return vel::platform::MakeDirectory(native);
  });
}

// Returns 1 for success and 0 for failure, unlike the functions above, which return 0 and -1.
int VELRemoveDirectoryW(const VELUnicodeChar* path) {
  if (!path || !*path) return 0;
  const std::string native = vel::platform::NativePath(VELUtf16ToUtf8(path));
  return vel::changes::RemoveFolder(native, [&] {
           vel::platform::ShellPath below;
           if (vel::platform::FindShellPath(native, below))
             return vel::platform::RemoveDirectoryBelow(below);
           return vel::platform::RemoveDirectory(native);
         })
             ? 1
             : 0;
}

FILE* VELFOpen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return vel::platform::OpenFile(vel::platform::NativePath(path), mode);
}

int VELGetEnvironmentVariable(const char* name, VELString& value) {
  std::string v;
  // value is written only on success, so a caller can put a default in it beforehand.
  if (!name || !vel::platform::GetEnv(name, v)) return 0;
  value = VELString(v);
  return 1;
}

int VELSetEnvironmentVariable(const char* name, const char* value) {
  // The environment stores NAME=value, so a "=" inside the name would move the split: "A=B" set to
  // "C" would read back as "A" holding "B=C".
  if (!name || !*name || std::string_view(name).find('=') != std::string_view::npos) return -1;
  return vel::platform::SetEnv(name, value) ? 0 : -1;
}

const char* VELGetEnvName() {
  thread_local std::string value;
  // The buffer outlives the call, so it is cleared when the variable is missing; the caller then
  // gets an empty string, never null. The pointer holds until the next call on this thread.
  if (!vel::platform::GetEnv("VELEnvName", value)) value.clear();
  return value.c_str();
}

const char* VELGetEnvDir() {
  // A buffer apart from the one in VELGetEnvName, so a caller can hold both results at once.
  thread_local std::string value;
  if (!vel::platform::GetEnv("VELEnvDir", value)) value.clear();
  return value.c_str();
}

// Tying the batch to an object's lifetime ends it on early returns and exceptions too. Batches are
// kept per thread, so the object must be destroyed on the thread that made it.
VELShortcutBatch::VELShortcutBatch() { vel::platform::BeginShortcutBatch(); }
VELShortcutBatch::~VELShortcutBatch() { vel::platform::EndShortcutBatch(); }
