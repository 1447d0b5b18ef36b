// envadm, the administration tool: what its verbs share. Each verb gets the one analysis of its
// arguments (VELAdmOpt) and gives the exit status: 0 on success, else the library's result code.
#ifndef ENVADM_ENVADM_H
#define ENVADM_ENVADM_H

#include <string>

#include <KT4INITENV.h>

namespace envadm {

// The registry scope an environment lives in, chosen by "-a user|global" (user when not given),
// and the install option the library is called with for it.
struct Scope {
  bool global = false;
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  const char* installOption = "no";  // "yes" for the administrator scope
  const char* name = "user";
  const char* rootName = "HKEY_CURRENT_USER";
};

// The scope of "-a global" (global) or "-a user".
Scope ScopeOf(bool global);

class Request {
 public:
  Request(VELAdmOpt& options, bool json) : options_(options), json_(json) {}

  // The value of a value option, empty when it was not given.
  std::string Value(VELAdmOpt::Option which) const;
  bool Given(VELAdmOpt::Option which) const { return options_.GetOption(which) != nullptr; }
  bool Flag(VELAdmOpt::Command which) const;
  // A yes/no command: fallback when it was not given.
  bool YesNo(VELAdmOpt::CommandYesNo which, bool fallback) const;
  Scope GetScope() const;
  VELAdmOpt& Options() const { return options_; }
  // "-json": one JSON document on the standard output instead of lines of text (the tool's own
  // option, taken off the command line before the analysis sees it).
  bool Json() const { return json_; }

 private:
  VELAdmOpt& options_;
  bool json_ = false;
};

// The catalog of the library's messages.
constexpr const char* kCatalog = "VELAdministration";
// "Software\MORVANE\VELVariables", the key below which every environment has its own.
constexpr const char* kVariablesKey = "Software\\MORVANE\\VELVariables";

// The exit status of verify (and repair) when the system differs from the manifest.
constexpr int kDifferences = 5;
// The exit status of create when -new no keeps the environment there (the library's result).
constexpr int kKept = 10;

// Shows the message of an environment-manager return code (VELEnvDisplayErrorMsg) and gives the
// code, which becomes the exit status.
int Refuse(VELSysEnvManager::ReturnCode code);
// A line of the tool's own on the standard error, after what the standard output holds so far.
void Note(const char* format, ...) VEL_PRINTF_LIKE(1, 2);
// A line on the standard output.
void Line(const std::string& text);

// The path made absolute against the current folder, as the platform does; a path that is
// absolute already, or empty, as it is.
std::string AbsolutePath(const std::string& path);
// Each path of a ";"-separated list made absolute.
std::string AbsolutePaths(const std::string& list);

// Puts the standard output into binary mode, so that bytes reach it unchanged.
void SetBinaryStdout();
// A write past the process's file-size limit fails (and is reported) instead of ending the
// process by a signal.
void IgnoreFileSizeSignal();

// The verbs.
int Create(const Request& request);
int Plan(const Request& request);
int Remove(const Request& request);
int Verify(const Request& request);
int Repair(const Request& request);
int List(const Request& request);
int Show(const Request& request);
int Export(const Request& request);
int Get(const Request& request);
int Set(const Request& request);
int Lines(const Request& request);

}  // namespace envadm

#endif
