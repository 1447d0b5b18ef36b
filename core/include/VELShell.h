// Shell services: shell folders, COM initialisation and shell links.
//
// Windows: SHGetFolderPathW, CoInitialize, CoCreateInstance(CLSID_ShellLink) with IShellLinkW
// and IPersistFile. POSIX: the folders below VELUserRoot and VELMachineRoot ("Start Menu/Programs"
// and "Desktop"), and the core's own writer of the Shell Link binary format behind the same calls.
#ifndef VEL_SHELL_H
#define VEL_SHELL_H

#include <cstddef>

#include "VELCoreExport.h"
#include "VELTypes.h"
#include "VELUnicodeString.h"

// SHGetFolderPathW for the four folders of VELShellFolder: 0 with the folder's path, else
// non-zero with path left empty and error set to the OS error. A folder that does not exist is
// created where permitted; one that cannot be created counts as a failed lookup. With
// VEL_CSIDL_FLAG_NO_CREATE in folder, nothing is created and a missing folder is a failed lookup
// whose error is VEL_SHELL_FOLDER_MISSING: a folder that simply is not there yet, not a lookup
// that could not be made.
constexpr int VEL_SHELL_FOLDER_MISSING = 2;  // ENOENT, ERROR_FILE_NOT_FOUND
KT4GROUP_API int VELSHGetFolderPathW(void* window, int folder, void* token, unsigned flags,
                                     VELUnicodeString& path, int& error);

// A batch of shortcut writes on the calling thread, such as the tool shortcuts of one creation.
// Below the shell folders nothing is written or deleted through a symbolic link (a reparse point
// on Windows), and a shortcut file that is a link is replaced as the link; while a batch lives,
// the folders reached below the shell folders are looked up once and kept (on POSIX, open), so
// each shortcut costs little more than its own file. Batches nest; the outermost ends the keeping,
// and a removal below a shell folder forgets what was kept.
class KT4GROUP_API VELShortcutBatch {
 public:
  VELShortcutBatch();
  ~VELShortcutBatch();
  VELShortcutBatch(const VELShortcutBatch&) = delete;
  VELShortcutBatch& operator=(const VELShortcutBatch&) = delete;
};

// CoInitialize / CoUninitialize on the calling thread: S_OK for the first initialisation of the
// thread, S_FALSE when already initialised.
KT4GROUP_API VELHRESULT VELCoInitialize(void* reserved);
KT4GROUP_API void VELCoUninitialize();

// IPersistFile of a shell link.
class IVELPersistFile {
 public:
  // Saves the link to the file at path (UTF-16).
  virtual VELHRESULT Save(const VELUnicodeChar* path, int remember) = 0;
  virtual unsigned long Release() = 0;

 protected:
  virtual ~IVELPersistFile() = default;
};

// The longest target a shell link holds whole, in UTF-16 units: the shell's IShellLinkW keeps a
// target of less than MAX_PATH (260) characters.
#define VEL_MAX_LINK_TARGET 259

// IShellLinkW.
class IVELShellLink {
 public:
  // Gives the link its target. A target the link cannot hold whole (longer than
  // VEL_MAX_LINK_TARGET: VEL_E_FILENAME_EXCED_RANGE) is refused and leaves the link with no
  // target; one that does not exist (yet) is taken.
  virtual VELHRESULT SetPath(const VELUnicodeChar* path) = 0;
  virtual VELHRESULT SetArguments(const VELUnicodeChar* arguments) = 0;
  virtual VELHRESULT SetIconLocation(const VELUnicodeChar* path, int index) = 0;
  virtual VELHRESULT SetShowCmd(int showCommand) = 0;
  virtual VELHRESULT SetDescription(const VELUnicodeChar* description) = 0;
  // QueryInterface for IPersistFile.
  virtual VELHRESULT QueryPersistFile(IVELPersistFile** persist) = 0;
  virtual unsigned long Release() = 0;

 protected:
  virtual ~IVELShellLink() = default;
};

// CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW). Fails with
// CO_E_NOTINITIALIZED when COM is not initialised on the thread.
KT4GROUP_API VELHRESULT VELCoCreateShellLink(IVELShellLink** link);

// What a shell-link file holds, as read back by VELReadShellLink.
struct VELShellLinkInfo {
  unsigned linkFlags = 0;
  unsigned fileAttributes = 0;
  int showCommand = 0;
  int iconIndex = 0;
  unsigned short hotKey = 0;
  int hasLinkInfo = 0;
  int hasIdList = 0;
  VELUnicodeString localBasePath;         // the target, from the link info (Unicode form if any)
  VELUnicodeString localBasePathAnsi;     // the code-page form of the link info
  VELUnicodeString commonPathSuffix;
  VELUnicodeString name;                  // description
  VELUnicodeString relativePath;
  VELUnicodeString workingDir;
  VELUnicodeString arguments;
  VELUnicodeString iconLocation;
};

// What a shortcut starts, as the system reads the file: its target, arguments and icon.
struct VELShellLinkTarget {
  VELUnicodeString target;
  VELUnicodeString arguments;
  VELUnicodeString iconLocation;
  int iconIndex = 0;
};

// Reads what the shortcut file at path starts. Windows asks the shell's own IShellLinkW (so the
// target comes whole, in Unicode, whatever code page the file's link information is in), with
// COM initialised for the call when the thread has not done so; POSIX reads the file with
// VELReadShellLink. 0 on success, non-zero when the file cannot be read as a shell link.
KT4GROUP_API int VELReadShellLinkTarget(const char* path, VELShellLinkTarget& link);

// Reads a shell-link file (the Shell Link binary format); 0 on success, non-zero when the file
// cannot be read or is not a well-formed shell link. Safe on any input.
KT4GROUP_API int VELReadShellLink(const char* path, VELShellLinkInfo& info);
KT4GROUP_API int VELParseShellLink(const unsigned char* data, size_t size, VELShellLinkInfo& info);

#endif
