// envadm VERB [options]: the verb is the first argument; the arguments after it are the command
// line of the standard vocabulary, handed to VELAdmOpt through the administration context. Each
// verb takes only its own options and refuses any other with the library's message.
#include "EnvAdm.h"
#include "Report.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace envadm {

std::string Request::Value(VELAdmOpt::Option which) const {
  const char* value = options_.GetOption(which);
  return value ? std::string(value) : std::string();
}

bool Request::Flag(VELAdmOpt::Command which) const {
  return options_.IsCommand(which) == VELAdmOpt::Yes;
}

bool Request::YesNo(VELAdmOpt::CommandYesNo which, bool fallback) const {
  switch (options_.IsCommand(which)) {
    case VELAdmOpt::Yes:
      return true;
    case VELAdmOpt::No:
      return false;
    default:
      return fallback;
  }
}

Scope ScopeOf(bool global) {
  Scope scope;
  if (global) {
    scope.global = true;
    scope.root = VEL_HKEY_LOCAL_MACHINE;
    scope.installOption = "yes";
    scope.name = "global";
    scope.rootName = "HKEY_LOCAL_MACHINE";
  }
  return scope;
}

Scope Request::GetScope() const {
  return ScopeOf(options_.IsCommand(VELAdmOpt::EnvMode) == VELAdmOpt::Global);
}

int Refuse(VELSysEnvManager::ReturnCode code) {
  VELEnvDisplayErrorMsg(code, kCatalog);
  return static_cast<int>(code);
}

void Note(const char* format, ...) {
  std::fflush(stdout);
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text = "envadm: ";
  if (n > 0) {
    const size_t prefix = text.size();
    text.resize(prefix + static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data() + prefix, static_cast<size_t>(n) + 1, format, args);
    text.resize(prefix + static_cast<size_t>(n));
  }
  va_end(args);
  // A console gets the text whole, in UTF-16; a file or a pipe its UTF-8 bytes.
  VELConsoleLine(VEL_STDERR, text.c_str());
  // What failed and why is in the document's messages too.
  AddMessage(text.substr(8));
}

void Line(const std::string& text) {
  // One write a line: on Windows each write asks for the stream's buffer and, on a console, for
  // its conversion.
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line.push_back('\n');
  VELConsoleWrite(VEL_STDOUT, line.data(), line.size());
}

}  // namespace envadm

namespace {

using envadm::Request;

constexpr unsigned kCreateOptions =
    VELAdmOpt::All_EnvName | VELAdmOpt::All_EnvPath | VELAdmOpt::All_EnvDir |
    VELAdmOpt::All_EnvMode | VELAdmOpt::All_Server | VELAdmOpt::All_New |
    VELAdmOpt::All_Desktop | VELAdmOpt::All_StartM | VELAdmOpt::All_Tools |
    VELAdmOpt::All_Refresh | VELAdmOpt::All_EnvLP;
// Every verb takes these.
constexpr unsigned kCommonOptions = VELAdmOpt::All_Help | VELAdmOpt::All_Verbose;

// An option a verb cannot do without: the option, what it gives, and the exit status (with the
// library's message of it) when it is missing or empty.
struct Required {
  VELAdmOpt::Option option;
  const char* what;
  VELSysEnvManager::ReturnCode code;
};

constexpr Required kName = {VELAdmOpt::EnvName, "the environment name (-e)",
                            VELSysEnvManager::InvalidEnvNameOption};
constexpr Required kInstall = {VELAdmOpt::EnvPath, "the installation directories (-p)",
                               VELSysEnvManager::BadOptions};
constexpr Required kFile = {VELAdmOpt::EnvDir, "the environment file (-d)",
                            VELSysEnvManager::InvalidEnvDirOption};
constexpr Required kVariable = {VELAdmOpt::EnvVar, "the variable (-var)",
                                VELSysEnvManager::EnvVarOptionNotFound};

struct Verb {
  const char* name;
  unsigned options;
  int (*run)(const Request&);
  std::vector<Required> required;
};

constexpr unsigned kRepairOptions = kCreateOptions & ~static_cast<unsigned>(VELAdmOpt::All_New);

const Verb kVerbs[] = {
    {"create", kCreateOptions, envadm::Create, {kName, kInstall}},
    {"plan", kCreateOptions, envadm::Plan, {kName, kInstall}},
    {"remove",
     VELAdmOpt::All_EnvName | VELAdmOpt::All_EnvMode | VELAdmOpt::All_Tools | VELAdmOpt::All_EnvLP,
     envadm::Remove, {kName}},
    {"verify", VELAdmOpt::All_EnvName | VELAdmOpt::All_EnvMode, envadm::Verify, {kName}},
    {"repair", kRepairOptions, envadm::Repair, {kName}},
    {"list", VELAdmOpt::All_EnvMode, envadm::List, {}},
    {"show", VELAdmOpt::All_EnvName | VELAdmOpt::All_EnvMode, envadm::Show, {kName}},
    {"export", VELAdmOpt::All_EnvName | VELAdmOpt::All_EnvMode, envadm::Export, {kName}},
    {"get", VELAdmOpt::All_EnvDir | VELAdmOpt::All_EnvVar | VELAdmOpt::All_Litteral, envadm::Get,
     {kFile, kVariable}},
    {"set", VELAdmOpt::All_EnvDir | VELAdmOpt::All_EnvVar, envadm::Set, {kFile, kVariable}},
    {"lines", VELAdmOpt::All_EnvPath, envadm::Lines, {kInstall}},
};

// The first option the verb needs that is missing, said with what it gives; then an environment
// name that cannot be one, said with why. 0, or the exit status.
int CheckRequired(const Verb& verb, VELAdmOpt& options) {
  for (const Required& r : verb.required) {
    const char* value = options.GetOption(r.option);
    const bool missing = r.option == VELAdmOpt::EnvVar ? options.GetNbOfVarOption() == 0
                                                       : !value || !*value;
    if (!missing) continue;
    const int code = envadm::Refuse(r.code);
    envadm::Note("%s needs %s", verb.name, r.what);
    return code;
  }
  if (const char* name = options.GetOption(VELAdmOpt::EnvName)) {
    if (const char* why = VELNameRefusal(VELUnicodeString(name))) {
      envadm::Note("the environment name \"%s\" is invalid: %s", name, why);
      return VELSysEnvManager::InvalidEnvNameOption;
    }
  }
  return 0;
}

const char* const kUsage =
    "Usage: envadm VERB [options]\n"
    "\n"
    "  create -e ENV -p INSTALLDIRS [-d STORAGEDIR] [-a user|global] [-server] [-new yes|no]\n"
    "         [-desktop yes|no] [-menu yes|no] [-tools] [-refresh] [-cs PRODUCTLINE] [-json]\n"
    "      Creates the environment's registry part from the installation's registry descriptor\n"
    "      file, then its shortcuts on the desktop and in the start menu. -server takes the\n"
    "      server descriptor; -new no keeps an existing environment (exit status 10); -tools\n"
    "      also makes the tool shortcuts for all users; -refresh leaves existing shortcuts as\n"
    "      they are. Defaults: -a user -new yes -desktop yes -menu yes. What it made is kept as\n"
    "      the environment's manifest; when anything fails, what this run made is taken back.\n"
    "  plan   (the options of create)\n"
    "      Runs the creation without changing anything and shows every change it would make:\n"
    "      values with their data, keys, folders, shortcuts with their target and arguments.\n"
    "      The exit status is the one create would give.\n"
    "  remove -e ENV [-a user|global] [-tools] [-cs PRODUCTLINE] [-json]\n"
    "      Removes the environment's registry part and its shortcuts (with -tools, the tool\n"
    "      shortcuts too), then what its manifest lists and is still as it was made.\n"
    "  verify -e ENV [-a user|global] [-json]\n"
    "      Compares the environment with its manifest: values missing or changed, shortcuts\n"
    "      missing, changed or whose target is gone. Exit status 0 when it is as it was made,\n"
    "      5 when it differs.\n"
    "  repair -e ENV [-p INSTALLDIRS] [-d STORAGEDIR] [-a user|global] [-server]\n"
    "         [-desktop yes|no] [-menu yes|no] [-tools] [-refresh] [-cs PRODUCTLINE] [-json]\n"
    "      Makes what verify finds missing or changed again, as create makes it, with the\n"
    "      options the manifest holds unless given, and extends the manifest.\n"
    "  list   [-a user|global] [-json]\n"
    "      The environments of the scope, one a line.\n"
    "  show   -e ENV [-a user|global] [-json]\n"
    "      The environment's variables with their values, and the shortcuts its manifest lists\n"
    "      with their targets and arguments.\n"
    "  export -e ENV [-a user|global] [-json]\n"
    "      The environment's registry part as a \"Windows Registry Editor Version 5.00\" file\n"
    "      (UTF-16) on the standard output, for reg import.\n"
    "  get    -d ENVFILE -var NAME [-l] [-json]\n"
    "      The value of a variable of an environment file, with its ${NAME} references\n"
    "      expanded (-l: as written).\n"
    "  set    -d ENVFILE -var NAME=VALUE [-json]\n"
    "      Sets a variable of an environment file and saves the file.\n"
    "  lines  -p INSTALLDIRS [-json]\n"
    "      The product lines present in the installation, one a line.\n"
    "\n"
    "Every verb also takes -v [yes|no] (development traces on or off) and -h or -help (this\n"
    "text, also envadm --help); -json prints one JSON document instead of lines, and the\n"
    "messages and the development traces then go to the standard error. INSTALLDIRS is a list of\n"
    "installation directories separated by \";\"; the operating-system folder below each one\n"
    "comes from the setting VELOS. The exit status is 0 on success, otherwise the library's\n"
    "result code. envadm --version (or -version) prints the version of the library.\n";

int Usage() {
  VELConsoleWrite(VEL_STDOUT, kUsage, std::strlen(kUsage));
  return 0;
}

// The arguments the process was started with, as the administration context gives them (UTF-8
// on every platform).
std::vector<std::string> ProcessArguments() {
  int argc = 0;
  char** argv = nullptr;
  VELAdmMainEnv context;
  context.GetArgcArgv(argc, argv);
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  if (args.empty()) args.emplace_back("envadm");
  return args;
}

// Hands the program name and the arguments from index first on to the analysis.
void HandOver(const std::vector<std::string>& args, size_t first) {
  std::vector<const char*> handed;
  handed.push_back(args[0].c_str());
  for (size_t i = first; i < args.size(); ++i) handed.push_back(args[i].c_str());
  handed.push_back(nullptr);
  VELAdmMainEnv::SetArgcArgv(static_cast<int>(handed.size() - 1), handed.data());
}

// Refuses what the verb does not take: an argument the analysis did not accept, or a given option
// outside the verb's own.
bool Refused(VELAdmOpt& options, unsigned allowed) {
  const bool refused = options.IsOtherOpt(static_cast<VELAdmOpt::AllOpt>(allowed)) == VELAdmOpt::Yes;
  VELUnicodeString unknown = options.GetUnknownOpt();
  // "-server" and "-cn" share one bit; no verb takes "-cn", so it is refused on its own.
  if (!refused && (allowed & VELAdmOpt::All_Server) && options.GetOption(VELAdmOpt::EnvCN)) {
    unknown = "-cn";
  } else if (!refused) {
    return false;
  }
  envadm::Refuse(VELSysEnvManager::BadOptions);
  if (!unknown.IsEmpty()) envadm::Note("refused argument: %s", unknown.ConvertToChar());
  return true;
}

// "-v yes" (or "-v" alone) turns the development traces on for the rest of the run, "-v no" off.
void ApplyVerbose(VELAdmOpt& options) {
  switch (options.IsCommand(VELAdmOpt::Verbose)) {
    case VELAdmOpt::Yes:
      VELSetDevelopmentStage(1);
      break;
    case VELAdmOpt::No:
      VELSetDevelopmentStage(0);
      break;
    default:
      break;
  }
}

// An argument's bytes with those outside printable ASCII as \xHH, for a message.
std::string Escaped(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xF]);
    }
  }
  return out;
}

int Run() {
  const std::vector<std::string> args = ProcessArguments();
  // Text that is not UTF-8 (a POSIX argument is bytes) would reach the library with U+FFFD in
  // place of its bytes: another variable, another value, another file. It is refused before
  // anything is read.
  for (size_t i = 1; i < args.size(); ++i) {
    if (VELIsUtf8(args[i])) continue;
    const int code = envadm::Refuse(VELSysEnvManager::BadOptions);
    envadm::Note("argument %s is not UTF-8 text: %s", std::to_string(i).c_str(),
                 Escaped(args[i]).c_str());
    return code;
  }
  if (args.size() < 2) {
    const int code = envadm::Refuse(VELSysEnvManager::BadOptions);
    envadm::Note("a verb is missing; envadm -h shows the usage");
    return code;
  }

  const std::string& first = args[1];
  if (first == "-h" || first == "-help" || first == "--help") {
    // "--help" is the "-h" of the analysis, which knows the single-dash forms only.
    std::vector<std::string> handed(args.begin(), args.end());
    handed[1] = "-h";
    HandOver(handed, 1);
    VELAdmOpt options;
    if (Refused(options, kCommonOptions)) return VELSysEnvManager::BadOptions;
    return Usage();
  }

  // The version of the library this run loaded, alone on the command line.
  if (first == "--version" || first == "-version") {
    if (args.size() > 2) {
      const int code = envadm::Refuse(VELSysEnvManager::BadOptions);
      envadm::Note("refused argument: %s", args[2].c_str());
      return code;
    }
    std::printf("envadm (KT4INITENV) %s\n", VELGetLibraryVersion());
    return 0;
  }

  const Verb* verb = nullptr;
  for (const Verb& candidate : kVerbs) {
    if (first == candidate.name) verb = &candidate;
  }
  if (!verb) {
    const int code = envadm::Refuse(VELSysEnvManager::BadOptions);
    envadm::Note("unknown verb: %s; envadm -h shows the usage", first.c_str());
    return code;
  }

  // -json is the tool's own: the analysis of the standard vocabulary never sees it.
  std::vector<std::string> handed(args.begin(), args.end());
  bool json = false;
  for (size_t i = 2; i < handed.size();) {
    if (handed[i] == "-json") {
      json = true;
      handed.erase(handed.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // Under -json the standard output holds the document alone: the development traces of the run
  // (those of the analysis too) and the library's messages go to the standard error.
  if (json) {
    VELSetTraceStream(VEL_STDERR);
    VELConsoleDivert(1);
  }
  // Under -json the library's messages of the run go into the document too.
  std::optional<VELLogCopy> messages;
  if (json) messages.emplace();
  envadm::KeepMessages(messages ? &*messages : nullptr);
  HandOver(handed, 2);
  // One analysis for the whole run: the texts it hands out live as long as this object.
  VELAdmOpt options;
  int status = VELSysEnvManager::BadOptions;
  if (!Refused(options, verb->options | kCommonOptions)) {
    if (options.IsCommand(VELAdmOpt::Help) == VELAdmOpt::Yes) {
      VELConsoleDivert(0);
      status = Usage();
    } else {
      ApplyVerbose(options);
      status = CheckRequired(*verb, options);
      if (status == 0) status = verb->run(Request(options, json));
    }
  }
  // A failure that envadm said nothing of (the library printed why) is said to have failed on
  // the standard error too. 5 (verify's differences) and 10 (-new no kept the environment) are
  // answers, not failures.
  if (status != 0 && status != envadm::kDifferences && status != envadm::kKept &&
      envadm::OwnMessageCount() == 0)
    envadm::Note("%s failed (exit status %d)", verb->name, status);
  // A run that ended before its verb printed its document still gives one: its status, and
  // what failed in its messages.
  if (json && !envadm::DocumentPrinted() && options.IsCommand(VELAdmOpt::Help) != VELAdmOpt::Yes) {
    envadm::Json doc = envadm::Document(verb->name);
    if (const char* name = options.GetOption(VELAdmOpt::EnvName)) doc["environment"] = name;
    doc["status"] = status;
    envadm::PrintJson(doc);
  }
  envadm::KeepMessages(nullptr);
  VELConsoleDivert(0);
  return status;
}

}  // namespace

int main() {
  envadm::IgnoreFileSizeSignal();
  // A listing goes to a console in large pieces, not a round trip to it a line.
  VELConsoleHold(1);
  const int status = Run();
  VELConsoleHold(0);
  return status;
}
