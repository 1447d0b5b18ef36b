// Renames a folder away and back again and again, as another program of the user could, until a
// stop file exists: swapper FOLDER AWAY STOPFILE. Prints "<renames away> <renames refused>" at
// the end: a rename the system refused because the folder is held (on Windows a handle without
// FILE_SHARE_DELETE refuses it with a sharing violation) is counted and tried again. The folder
// is at its name again when the program ends.
#include <cerrno>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <KT4GROUP.h>

namespace {

#ifdef _WIN32
std::wstring Wide(const char* text) {
  const std::u16string u = VELUtf8ToUtf16(text);
  return std::wstring(u.begin(), u.end());
}
#endif

// 0 when renamed, 1 when the system refused it for a holder, -1 for another failure.
int Rename(const char* from, const char* to) {
#ifdef _WIN32
  if (::MoveFileW(Wide(from).c_str(), Wide(to).c_str())) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? 1 : -1;
#else
  if (std::rename(from, to) == 0) return 0;
  return errno == EBUSY ? 1 : -1;
#endif
}

bool Exists(const char* path) { return VELFileAccess(path, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* folder = argv[1];
  const char* away = argv[2];
  const char* stop = argv[3];
  long swaps = 0, refused = 0;
  while (!Exists(stop)) {
    const int result = Rename(folder, away);
    if (result == 1) ++refused;
    if (result != 0) continue;
    ++swaps;
    // Back at once, however long that takes.
    while (Rename(away, folder) != 0) {
    }
  }
  std::printf("%ld %ld\n", swaps, refused);
  return 0;
}
