// KT4INITENV: the environment administration library of the suite. This header declares every
// exported function; the class VELAdmOpt has its own header, included here.
//
// The library creates the registry part of an environment from an installation's registry
// descriptor file, gives it its shortcuts, removes both again, reads and changes single variables of
// environment files, and reports failures as catalog messages of "VELAdministration".
#ifndef KT4INITENV_H
#define KT4INITENV_H

#include <KT4GROUP.h>

#include "KT4INITENVExport.h"
#include "VELAdmOpt.h"

// ---------------------------------------------------------------------------------------------
// Messages and error display

// The library-wide message switch: while non-zero, reported messages are also printed on the
// standard output. VELInitEnv, VELInitEnvUser, VELDelEnv and VELDelEnvUser copy their message
// switch argument into it.
extern KT4INITENV_API int PrintMessages;

// The message of key in the catalog (directory empty: the setting VELAdmCatalogPath, else the
// installed catalogs), built with the parameters; the default text, or "Can Not Print Error
// Message", when the catalog or the key gives nothing.
KT4INITENV_API VELUnicodeString VELAdmMsg(const VELString& catalogName, const VELString& catalogDir,
                                          const VELString& key, const VELUnicodeString& defaultText,
                                          VELUnicodeString* parameters, const int& parameterCount);
// One line on the standard output and one log entry (log "velenv") for a return code of the
// environment manager. Always 0.
KT4INITENV_API int VELEnvDisplayErrorMsg(VELSysEnvManager::ReturnCode code, const char* catalogName);

extern "C" KT4INITENV_API int MORVANE_PXA2_INTERNAL_KT4INITENV(void);

// The version of this library as loaded ("1.0.0"): the one of the DLL or shared object the caller
// runs with, which may be newer than the headers it was built with. Static text, never null.
extern "C" KT4INITENV_API const char* VELGetLibraryVersion(void);

// ---------------------------------------------------------------------------------------------
// Installed product lines

// Appends to productLines the product lines present in the installation; gives the list's size.
KT4INITENV_API int VELGetListOfAvailablePrdLines(VELUnicodeString& installPath,
                                                 VELListValVELUnicodeString& productLines, int mode);

// ---------------------------------------------------------------------------------------------
// One variable of an environment file (plain entry points on narrow text)

extern "C" {
// The value of variable in envFile, as a copy allocated with malloc (the caller frees it). 0 on
// success, -1 on failure.
KT4INITENV_API VELLibStatus VELReadVELEnv(const char* envFile, const char* variable, char** value);
// The same after the environment's references have been expanded (ExpandEnv(expandMode)); a
// value whose references make more text than an expansion may build is a failure (-1, a null
// value and a line in the log that says so), never the value half expanded.
KT4INITENV_API VELLibStatus VELReadVELEnvExp(const char* envFile, const char* variable, char** value,
                                             int expandMode);
// Frees a value handed out by VELReadVELEnv or VELReadVELEnvExp (null is allowed). The value
// comes from the malloc of this library's C runtime, so free of the same runtime releases it
// as well; a caller built with another runtime (another compiler, another version of the
// Windows C runtime, a debug runtime) has its own heap and must release it here.
KT4INITENV_API void VELFreeVELEnvValue(char* value);
// Sets variable to newValue in envFile and saves the file. 0 on success, -1 on failure. A file
// whose folder takes no new file is changed in place, and the log says that the change was not
// atomic.
KT4INITENV_API VELLibStatus VELChVELEnv(const char* envFile, const char* variable,
                                        const char* newValue);
}

// ---------------------------------------------------------------------------------------------
// Environment creation

// Appends suffix to every element of the ";"-separated list. 0, or 1 for an empty list.
KT4INITENV_API int VELMakeConcat(const VELUnicodeString& list, const VELUnicodeString& suffix,
                                 VELUnicodeString& result);
// Removes repeated elements of the list, keeping the first occurrence of each.
KT4INITENV_API void DisableDoubleStrings(VELUnicodeString list, VELUnicodeString& result);
// Finds the registry descriptor file of the installation: 0 with its path, -1 when not found.
KT4INITENV_API VELLib2Status VELGetRegFile(const VELUnicodeString& installPaths,
                                           VELUnicodeString& descriptorFile,
                                           VELUnicodeString& installType);

// Set while the environment entry of a creation is still to be written (with its first variable).
extern KT4INITENV_API int MarkerPending;

// Prepares a creation: 0 to go on, 1 for an empty or refused environment name (reported) or, with
// newOption "no", a registry store that could not be read (its reason in VELRegistryLastError),
// 10 when newOption is "no" and the environment exists in either scope.
KT4INITENV_API int VELWriteEnvInit(VELUnicodeString& envName, VELUnicodeString& installPaths,
                                   VELUnicodeString& storageDir, VELUnicodeString& osDir,
                                   VELUnicodeString& newOption, VELUnicodeString& installOption);
KT4INITENV_API int VELWriteEnv(VELUnicodeString& envName, VELUnicodeString& installPaths,
                               VELUnicodeString& variableName, VELUnicodeString& variableType,
                               VELUnicodeString& variableValue, VELUnicodeString& variablePath,
                               VELUnicodeString& installOption);
KT4INITENV_API int VELWriteEnvEnd(VELUnicodeString& envPath);
// Creates the registry part of an environment from the installation's descriptor file.
KT4INITENV_API int VELInitEnv(VELUnicodeString& envName, VELUnicodeString& installPaths,
                              VELUnicodeString& storageDir, VELUnicodeString& installOption,
                              VELUnicodeString& osDir, VELUnicodeString& unused,
                              VELUnicodeString& newOption, VELUnicodeString& installType,
                              int messageSwitch);

// ---------------------------------------------------------------------------------------------
// Shortcuts

KT4INITENV_API int VELAdmLink(VELUnicodeString command, VELUnicodeString linkName,
                              VELUnicodeString subFolder, VELUnicodeString comment,
                              VELUnicodeString iconPath, VELUnicodeString installOption,
                              int placement, int iconFlag, int refreshFlag);
KT4INITENV_API int VELInitEnvUser(VELUnicodeString& envName, VELUnicodeString& envPath,
                                  VELUnicodeString& storageDir, VELUnicodeString& installOption,
                                  VELUnicodeString& os, VELUnicodeString& kenexType,
                                  VELUnicodeString productLine, int messageSwitch, int desktopIcon,
                                  int menuIcon, int refreshFlag);
KT4INITENV_API int PXAInitEnvUser(VELUnicodeString iEnvName, VELUnicodeString iConcatenation,
                                  VELUnicodeString iEnvDir, VELUnicodeString iOption,
                                  VELUnicodeString OsType, VELUnicodeString iApplicationName,
                                  int ignored1, int ignored2, int desktopFlag, int startMenuFlag,
                                  int refreshFlag, VELUnicodeString productLine);
KT4INITENV_API int CheckDesktopShortcuts(VELUnicodeString envName, VELSysEnv::Mode mode,
                                         VELUnicodeString productLine);

// ---------------------------------------------------------------------------------------------
// Environment removal

KT4INITENV_API int VELDelReg(VELRegistry& key, VELUnicodeString& name);
KT4INITENV_API int VELADMDelReg(VELRegistry& key, VELUnicodeString& name);
KT4INITENV_API int VELDelEnv(VELUnicodeString& envName, VELUnicodeString& installOption,
                             VELUnicodeString& unused, int messageSwitch);
KT4INITENV_API int VELDelEnvUser(VELUnicodeString& envName, VELUnicodeString& installOption,
                                 VELUnicodeString& unused, VELUnicodeString& productLine,
                                 int messageSwitch);

#endif
