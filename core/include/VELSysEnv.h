// Environments and the environment manager.
//
// Environment file: UTF-8 text, one NAME=VALUE a line; lines starting with "!" or "#", and blank
// lines, are comments. A variable defined twice keeps its first definition (the later lines stay
// in the file as they are). "${NAME}" in a value refers to another variable of the environment.
// A save rewrites only the lines of changed variables (a new variable goes at the end) and keeps
// every other byte, line endings included; it writes a temporary file in the same folder, flushes
// it and renames it over the original, so a failed save leaves the original as it was. Where no
// temporary file can be made in the folder (the user may write the file but not its folder), the
// file is changed in place instead, flushed, and the save says so (VELEnvFileLastSaveInPlace).
#ifndef VEL_SYSENV_H
#define VEL_SYSENV_H

#include <memory>

#include "VELCoreExport.h"
#include "VELListValVELUnicodeString.h"
#include "VELString.h"
#include "VELUnicodeString.h"

class KT4GROUP_API VELSysEnv {
 public:
  enum Mode { NoMode = 0, User = 1, Global = 2 };

  VELSysEnv();
  VELSysEnv(const VELSysEnv& other);
  VELSysEnv& operator=(const VELSysEnv& other);
  ~VELSysEnv();

  // Value of the variable, or null when the environment does not define it (or, after ExpandEnv,
  // when its value cannot be expanded within the budget). The text is owned by the environment
  // and stays valid until the variable changes or the environment is destroyed.
  const char* GetEnv(const char* name) const;
  // Sets the variable (options and type are kept for the suite's other tools: options 1 creates
  // or replaces, type 0 is a plain variable; the third text is a comment, not stored). A name
  // that is empty or holds "=" or a line break, and a value that holds a line break, are
  // ignored: they would change other lines of the file.
  void PutEnv(VELUnicodeString name, VELUnicodeString value, int options, int type,
              VELUnicodeString text);
  // From now on GetEnv gives the values with their ${NAME} references replaced by the values of
  // the environment's variables, recursively; each value is expanded when first asked for, from
  // the variables as they are then. Mode 0 takes only the environment's own variables; any other
  // mode also takes names the environment lacks from the process environment. A cycle or an
  // unknown name leaves the reference as written. The expansion of one value may build at most
  // 64 MB of text, its own and that of every value its references reach: past that GetEnv gives
  // null for it (ExpansionFailed tells) and VELEnvFileLastError says why, whatever the rest of
  // the file holds. The variables themselves keep their values as written (a save writes those).
  // Gives 0.
  int ExpandEnv(int mode);
  // After ExpandEnv: whether the variable is defined but its value cannot be expanded within the
  // budget.
  bool ExpansionFailed(const char* name) const;

  int GetNbOfVariables() const;
  // Name of the variable at index (from 1, in file order), empty outside.
  VELUnicodeString GetVariableName(int index) const;

  struct Impl;
  Impl& GetImpl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One tool of a product line, from the product-line file.
class KT4GROUP_API VELSysEnvTool {
 public:
  VELSysEnvTool();
  VELSysEnvTool(const VELSysEnvTool& other);
  VELSysEnvTool& operator=(const VELSysEnvTool& other);
  ~VELSysEnvTool();

  VELUnicodeString GetName() const;
  VELUnicodeString GetLabel() const;
  VELUnicodeString GetOptions() const;
  VELUnicodeString GetConditions() const;
  int IsLaunchedByVELSTART() const;

  void Set(const VELUnicodeString& name, const VELUnicodeString& label,
           const VELUnicodeString& options, const VELUnicodeString& conditions, int launched);

 private:
  VELUnicodeString name_, label_, options_, conditions_;
  int launched_ = 0;
};

class KT4GROUP_API VELSysEnvManager {
 public:
  // Return codes of the manager (the numbers are shared with the suite's tools).
  enum ReturnCode {
    Success = 0,
    Failure = 1,
    EnvFileNotFound = 3,
    NoSuchVariable = 4,
    BadOptions = 8,
    MandatoryIncludeNotAccessible = 13,
    IncludedFileNotFound = 14,
    InvalidEnvNameOption = 18,
    InvalidEnvDirOption = 19,
    InvalidEnvModeOption = 20,
    InvalidEnvVarOption = 21,
    InvalidEnvModeValue = 22,
    EnvVarOptionNotFound = 23,
    EnvModeNotSpecified = 24,
    CannotDeleteOfficialVariable = 25,
    EnvFileNotReadable = 27,
    SpecifiedFolderNotFound = 28,
    VariableNotDefined = 35,
    EnvironmentNotFound = 40
  };

  VELSysEnvManager();
  ~VELSysEnvManager();
  VELSysEnvManager(const VELSysEnvManager&) = delete;
  VELSysEnvManager& operator=(const VELSysEnvManager&) = delete;

  // Reads an environment. Mode 1: name is the path of an environment file. The value selector is
  // kept for the suite's other tools (2: the variables as written). The environment is owned by
  // the manager and lives until the manager is destroyed. Only a regular file of at most 64 MB is
  // read (checked on the opened file); a device, a pipe or a larger file is EnvFileNotReadable.
  // A read takes no lock and makes no file. Gives Success, EnvFileNotFound, EnvFileNotReadable or
  // Failure.
  int Read(const VELUnicodeString& name, int mode, VELSysEnv*& environment, int value);
  // Saves an environment read by this manager to its file (flag 1, through a link: the file it
  // names): under a lock of the file itself, which every save of it takes and which makes no
  // file, the file is read again, the variables changed in the environment are set in what it
  // holds now, and the result is saved; so a change saved by another process since the read is
  // kept. A result larger than the 64 MB a read takes is not saved. Temporary files left by saves
  // of the file that were killed are removed. 0 when saved.
  int Write(VELSysEnv* environment, int flag);

  // Product lines and tools, from the product-line file (setting VELProductLines). Names are
  // looked up with "_" and blank treated alike. 0 on success.
  int GetListOfProductLines(VELListValVELUnicodeString& list, int mode);
  // Label of a product line; an unknown product line has its own name as label.
  VELUnicodeString GetLabelForProductLine(const VELUnicodeString& productLine);
  // Load module of a product line; "NONE" when it has none or is unknown.
  VELUnicodeString GetModuleForProductLine(const VELUnicodeString& productLine);
  // Tools of a product line: 0 with an array made with array-new (released by the caller with
  // array-delete) and its size; non-zero for an unknown product line (tools and count untouched).
  int GetListOfTools(VELUnicodeString productLine, VELSysEnvTool*& tools, int& count);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What VELEnvFileLastError gives besides the OS errors.
enum VELEnvFileError {
  VELEnvFileNotRegular = -2,  // a device, a pipe, a socket...
  VELEnvFileTooLarge = -3,    // more than 64 MB, or a save that would make it so
  VELEnvValueTooLarge = -4    // a value whose expansion passes its budget (VELSysEnv::ExpandEnv)
};

// Error of the last Read or Write of a manager on this thread, or of the last expansion that
// failed: 0 when it succeeded, else the OS error or a VELEnvFileError, and a text that names the
// file and the reason.
KT4GROUP_API int VELEnvFileLastError(VELString* message);
// Whether the last Write of a manager on this thread that saved its file changed it in place
// rather than replacing it whole (no temporary file could be made in its folder): 1 with the
// reason in message, else 0. Such a save is flushed, but a reader may see it half done, and a
// save killed midway leaves the file half changed.
KT4GROUP_API int VELEnvFileLastSaveInPlace(VELString* message);

#endif
