// VELAdmOpt: the class-wide analysis of the administration tools' command line and its queries.
//
// The analysis records what was given and marks what it does not accept; it rejects nothing by
// itself, and prints only the development trace of the arguments (VELTrace "VELAdmOpt", shown
// when VELDevelopmentStage turns the traces on). The tool decides through IsOtherOpt and the
// other queries.
#include "VELAdmOpt.h"

#include <VELAdmMainEnv.h>

#include <cstring>
#include <type_traits>

namespace {

// The value words "yes", "no", "user" and "global" are taken in any case.
bool SameWordIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + ('a' - 'A'));
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + ('a' - 'A'));
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

char* CopyText(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

void Release(char*& text) {
  delete[] text;
  text = nullptr;
}

const char* const YesNoWords[] = {"yes", "no", nullptr};
const char* const ModeWords[] = {"user", "global", nullptr};

}  // namespace

int VELAdmOpt::OnceOnly = 1;
int VELAdmOpt::argc = 0;
char** VELAdmOpt::argv = nullptr;
VELTrace* VELAdmOpt::TraceTools = nullptr;
int VELAdmOpt::other_opt = 0;
int VELAdmOpt::NbOfVarOption = 0;
VELUnicodeString* VELAdmOpt::ListOfVar = nullptr;

char* VELAdmOpt::Opt_ToolsEnvName = nullptr;
char* VELAdmOpt::Opt_ToolsEnvDir = nullptr;
char* VELAdmOpt::Opt_ToolsEnvPath = nullptr;
char* VELAdmOpt::Opt_ToolsEnvVar = nullptr;
char* VELAdmOpt::Opt_ToolsEnvLP = nullptr;
char* VELAdmOpt::Opt_ToolsEnvUpd = nullptr;
char* VELAdmOpt::Opt_ToolsEnvRep = nullptr;
char* VELAdmOpt::Opt_ToolsEnvCom = nullptr;
char* VELAdmOpt::Opt_ToolsEnvCN = nullptr;
char* VELAdmOpt::Opt_ToolsEnvPXA = nullptr;
char* VELAdmOpt::Opt_ToolsEnvCopy = nullptr;
char* VELAdmOpt::Opt_ToolsEnvOptInc = nullptr;
char* VELAdmOpt::Opt_ToolsEnvMandInc = nullptr;

VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsServer = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptDel = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptTools = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptReg = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptUnreg = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptHelp = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptNew = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptDesktop = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptStartM = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptIcone = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptI = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptVerbose = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptAppend = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptNoTms = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptRmIncludes = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptRefresh = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptLitteral = VELAdmOpt::NoOption;
VELAdmOpt::Answer VELAdmOpt::Cmd_ToolsOptShort = VELAdmOpt::NoOption;
VELAdmOpt::Answer2 VELAdmOpt::Cmd_ToolsEnvMode = VELAdmOpt::NoMode;

// ---------------------------------------------------------------------------------------------
// Lifecycle

VELAdmOpt::VELAdmOpt() : UnknownOpt() {
  if (OnceOnly == 0) return;  // the analysis in force is shared
  {
    VELAdmMainEnv context;
    context.GetArgcArgv(argc, argv);
  }
  if (TraceTools == nullptr) TraceTools = new VELTrace("VELAdmOpt", "", 0, "STDOUT", 1024);
  AnalyseToolsArguments();
  DumpToolsArguments(TraceTools);
  OnceOnly = 0;
}

VELAdmOpt::VELAdmOpt(const VELAdmOpt& other) : UnknownOpt(other.UnknownOpt) {}

VELAdmOpt& VELAdmOpt::operator=(const VELAdmOpt& other) {
  UnknownOpt = other.UnknownOpt;
  return *this;
}

// Any destruction ends the analysis for every object, so that the next construction analyses the
// arguments afresh (a tool that hands over new arguments relies on this).
VELAdmOpt::~VELAdmOpt() {
  Release(Opt_ToolsEnvName);
  Release(Opt_ToolsEnvDir);
  Release(Opt_ToolsEnvPath);
  Release(Opt_ToolsEnvVar);
  Release(Opt_ToolsEnvLP);
  Release(Opt_ToolsEnvUpd);
  Release(Opt_ToolsEnvRep);
  Release(Opt_ToolsEnvCom);
  Release(Opt_ToolsEnvCN);
  Release(Opt_ToolsEnvPXA);
  Release(Opt_ToolsEnvCopy);
  Release(Opt_ToolsEnvOptInc);
  Release(Opt_ToolsEnvMandInc);

  delete[] ListOfVar;
  ListOfVar = nullptr;
  NbOfVarOption = 0;

  Cmd_ToolsServer = NoOption;
  Cmd_ToolsOptDel = NoOption;
  Cmd_ToolsOptTools = NoOption;
  Cmd_ToolsOptReg = NoOption;
  Cmd_ToolsOptUnreg = NoOption;
  Cmd_ToolsOptHelp = NoOption;
  Cmd_ToolsOptNew = NoOption;
  Cmd_ToolsOptDesktop = NoOption;
  Cmd_ToolsOptStartM = NoOption;
  Cmd_ToolsOptIcone = NoOption;
  Cmd_ToolsOptI = NoOption;
  Cmd_ToolsOptVerbose = NoOption;
  Cmd_ToolsOptAppend = NoOption;
  Cmd_ToolsOptNoTms = NoOption;
  Cmd_ToolsOptRmIncludes = NoOption;
  Cmd_ToolsOptRefresh = NoOption;
  Cmd_ToolsOptLitteral = NoOption;
  Cmd_ToolsOptShort = NoOption;
  Cmd_ToolsEnvMode = NoMode;

  delete TraceTools;
  TraceTools = nullptr;
  OnceOnly = 1;
  other_opt = 0;
}

// ---------------------------------------------------------------------------------------------
// Analysis

void VELAdmOpt::AnalyseToolsArguments() {
  if (argc <= 0 || argv == nullptr) return;

  // "-h" and "-help" each may be given once; either one asks for help.
  bool helpShort = false;
  bool helpLong = false;

  struct Flag {
    const char* name;
    Answer* answer;
    bool* mark;
  };
  const Flag flags[] = {
      {"-server", &Cmd_ToolsServer, nullptr},
      {"-del", &Cmd_ToolsOptDel, nullptr},
      {"-tools", &Cmd_ToolsOptTools, nullptr},
      {"-regserver", &Cmd_ToolsOptReg, nullptr},
      {"-unregserver", &Cmd_ToolsOptUnreg, nullptr},
      {"-h", nullptr, &helpShort},
      {"-help", nullptr, &helpLong},
      {"-append", &Cmd_ToolsOptAppend, nullptr},
      {"-notms", &Cmd_ToolsOptNoTms, nullptr},
      {"-rm_includes", &Cmd_ToolsOptRmIncludes, nullptr},
      {"-refresh", &Cmd_ToolsOptRefresh, nullptr},
      {"-l", &Cmd_ToolsOptLitteral, nullptr},
      {"-short", &Cmd_ToolsOptShort, nullptr},
  };

  struct ValueOption {
    const char* name;
    char** value;
  };
  const ValueOption values[] = {
      {"-e", &Opt_ToolsEnvName},
      {"-d", &Opt_ToolsEnvDir},
      {"-p", &Opt_ToolsEnvPath},
      {"-var", &Opt_ToolsEnvVar},
      {"-cs", &Opt_ToolsEnvLP},
      {"-u", &Opt_ToolsEnvUpd},
      {"-k", &Opt_ToolsEnvRep},
      {"-com", &Opt_ToolsEnvCom},
      {"-cn", &Opt_ToolsEnvCN},
      {"-pxa", &Opt_ToolsEnvPXA},
      {"-cf", &Opt_ToolsEnvCopy},
      {"-add_opt_inc", &Opt_ToolsEnvOptInc},
      {"-add_mand_inc", &Opt_ToolsEnvMandInc},
  };

  // The yes/no commands whose value is required: refused while their answer is Undefined.
  struct RequiredYesNo {
    const char* name;
    Answer* answer;
  };
  const RequiredYesNo required[] = {
      {"-desktop", &Cmd_ToolsOptDesktop},
      {"-menu", &Cmd_ToolsOptStartM},
      {"-icone", &Cmd_ToolsOptIcone},
      {"-icon", &Cmd_ToolsOptIcone},
      {"-i", &Cmd_ToolsOptI},
  };

  // IsCmd works on an int; the members are int-sized enumerations, copied in and out.
  auto command = [this](char**& cursor, const char* name, const char* const* words, int fallback,
                        auto& member) {
    int answer = static_cast<int>(member);
    const int accepted = IsCmd(cursor, name, words, fallback, &answer);
    member = static_cast<std::remove_reference_t<decltype(member)>>(answer);
    return accepted;
  };

  char** const end = argv + argc;
  for (char** cursor = argv + 1; cursor < end && *cursor != nullptr; ++cursor) {
    bool accepted = false;

    for (const ValueOption& option : values) {
      if (IsOpt(cursor, option.name, *option.value)) {
        accepted = true;
        break;
      }
    }

    if (!accepted) {
      for (const Flag& flag : flags) {
        if (std::strcmp(*cursor, flag.name) != 0) continue;
        if (flag.mark != nullptr) {
          if (*flag.mark) continue;
          *flag.mark = true;
        } else {
          if (*flag.answer != NoOption) continue;
          *flag.answer = Yes;
        }
        accepted = true;
        break;
      }
    }

    if (!accepted) accepted = command(cursor, "-new", YesNoWords, Yes, Cmd_ToolsOptNew) != 0;

    if (!accepted) {
      for (const RequiredYesNo& option : required) {
        if (command(cursor, option.name, YesNoWords, Undefined, *option.answer) &&
            *option.answer != Undefined) {
          accepted = true;
          break;
        }
      }
    }

    if (!accepted) accepted = command(cursor, "-v", YesNoWords, Yes, Cmd_ToolsOptVerbose) != 0;

    if (!accepted) {
      accepted = command(cursor, "-a", ModeWords, UndefinedMode, Cmd_ToolsEnvMode) &&
                 Cmd_ToolsEnvMode != UndefinedMode;
    }

    if (!accepted) {
      // The cursor may stand on a value that a test took and then refused: that value is the
      // argument reported.
      other_opt = 1;
      UnknownOpt = *cursor;
    }
  }

  Cmd_ToolsOptHelp = (helpShort || helpLong) ? Yes : NoOption;
}

int VELAdmOpt::IsOpt(char**& cursor, const char* option, char*& value) {
  if (cursor == nullptr || *cursor == nullptr || option == nullptr) return 0;
  if (std::strcmp(*cursor, option) != 0) return 0;

  // The value is the next argument; none, or one that looks like an option, leaves the option
  // unaccepted.
  char** const next = cursor + 1;
  if (next >= argv + argc || *next == nullptr || (*next)[0] == '-') return 0;
  cursor = next;

  if (value != nullptr) return std::strcmp(value, *cursor) == 0 ? 1 : 0;

  value = CopyText(*cursor);
  if (TraceTools != nullptr && TraceTools->IsActive())
    TraceTools->TraPrint("Found an argument: %s = %s\n", option, value);

  if (&value == &Opt_ToolsEnvVar) {
    // Every "-var" adds one entry, in command-line order; each takes two arguments, so the argc
    // entries always suffice.
    if (ListOfVar == nullptr) ListOfVar = new VELUnicodeString[argc];
    if (NbOfVarOption < argc) {
      ListOfVar[NbOfVarOption] = value;
      ++NbOfVarOption;
    }
    Release(value);
  }
  return 1;
}

int VELAdmOpt::IsCmd(char**& cursor, const char* command, const char* const* values,
                     int defaultAnswer, int* answer) {
  if (cursor == nullptr || *cursor == nullptr || command == nullptr || answer == nullptr) return 0;
  if (std::strcmp(*cursor, command) != 0) return 0;

  char** const next = cursor + 1;
  if (values != nullptr && values[0] != nullptr && next < argv + argc && *next != nullptr &&
      (*next)[0] != '-') {
    for (int k = 1; values[k - 1] != nullptr; ++k) {
      if (!SameWordIgnoringCase(*next, values[k - 1])) continue;
      cursor = next;
      if (*answer == 0 || *answer == k) {
        *answer = k;
        return 1;
      }
      return 0;
    }
  }

  // No value word taken: a following argument is analysed on its own.
  if (*answer != 0) return 0;
  *answer = defaultAnswer != 0 ? defaultAnswer : 1;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Queries

VELAdmOpt::Answer2 VELAdmOpt::IsCommand(Command2 which) {
  return which == EnvMode ? Cmd_ToolsEnvMode : NoMode;
}

VELAdmOpt::Answer VELAdmOpt::IsCommand(Command which) {
  switch (which) {
    case Server: return Cmd_ToolsServer;
    case Del: return Cmd_ToolsOptDel;
    case Tools: return Cmd_ToolsOptTools;
    case Reg: return Cmd_ToolsOptReg;
    case Unreg: return Cmd_ToolsOptUnreg;
    case Help: return Cmd_ToolsOptHelp;
    case Append: return Cmd_ToolsOptAppend;
    case NoTms: return Cmd_ToolsOptNoTms;
    case RmIncludes: return Cmd_ToolsOptRmIncludes;
    case Refresh: return Cmd_ToolsOptRefresh;
    case Litteral: return Cmd_ToolsOptLitteral;
    case Short: return Cmd_ToolsOptShort;
  }
  return NoOption;
}

VELAdmOpt::Answer VELAdmOpt::IsCommand(CommandYesNo which) {
  switch (which) {
    case New: return Cmd_ToolsOptNew;
    case Desktop: return Cmd_ToolsOptDesktop;
    case I: return Cmd_ToolsOptI;
    case Verbose: return Cmd_ToolsOptVerbose;
    case StartM: return Cmd_ToolsOptStartM;
    case Icone: return Cmd_ToolsOptIcone;
  }
  return NoOption;
}

const char* VELAdmOpt::GetOption(Option which) {
  switch (which) {
    case EnvName: return Opt_ToolsEnvName;
    case EnvDir: return Opt_ToolsEnvDir;
    case EnvPath: return Opt_ToolsEnvPath;
    case EnvVar: return (ListOfVar != nullptr && NbOfVarOption > 0) ? ListOfVar[0].ConvertToChar()
                                                                     : nullptr;
    case EnvLP: return Opt_ToolsEnvLP;
    case EnvUpd: return Opt_ToolsEnvUpd;
    case EnvRep: return Opt_ToolsEnvRep;
    case EnvCom: return Opt_ToolsEnvCom;
    case EnvCN: return Opt_ToolsEnvCN;
    case EnvPXA: return Opt_ToolsEnvPXA;
    case EnvCopy: return Opt_ToolsEnvCopy;
    case EnvOptInc: return Opt_ToolsEnvOptInc;
    case EnvMandInc: return Opt_ToolsEnvMandInc;
  }
  return nullptr;
}

VELUnicodeString* VELAdmOpt::GetVarOption() { return NbOfVarOption > 0 ? ListOfVar : nullptr; }

int VELAdmOpt::GetNbOfVarOption() { return NbOfVarOption; }

VELUnicodeString VELAdmOpt::GetUnknownOpt() { return UnknownOpt; }

VELAdmOpt::Answer VELAdmOpt::IsOtherOpt(AllOpt allowed) {
  if (other_opt) return Yes;

  struct Row {
    unsigned bit;
    bool given;
    const char* text;
  };
  // The order in which a disallowed option is reported.
  const Row rows[] = {
      {All_EnvName, Opt_ToolsEnvName != nullptr, "-e"},
      {All_EnvDir, Opt_ToolsEnvDir != nullptr, "-d"},
      {All_EnvPath, Opt_ToolsEnvPath != nullptr, "-p"},
      {All_EnvVar, NbOfVarOption > 0, "-var"},
      {All_EnvLP, Opt_ToolsEnvLP != nullptr, "-cs"},
      {All_EnvUpd, Opt_ToolsEnvUpd != nullptr, "-u"},
      {All_EnvRep, Opt_ToolsEnvRep != nullptr, "-k"},
      {All_EnvCom, Opt_ToolsEnvCom != nullptr, "-com"},
      {All_EnvCN, Opt_ToolsEnvCN != nullptr, "-cn"},
      {All_EnvPXA, Opt_ToolsEnvPXA != nullptr, "-pxa"},
      {All_EnvCopy, Opt_ToolsEnvCopy != nullptr, "-cf"},
      {All_EnvMandInc, Opt_ToolsEnvMandInc != nullptr, "-add_mand_inc"},
      {All_EnvOptInc, Opt_ToolsEnvOptInc != nullptr, "-add_opt_inc"},
      {All_Server, Cmd_ToolsServer != NoOption, "-server"},
      {All_Del, Cmd_ToolsOptDel != NoOption, "-del"},
      {All_Tools, Cmd_ToolsOptTools != NoOption, "-tools"},
      {All_Reg, Cmd_ToolsOptReg != NoOption, "-regserver"},
      {All_Unreg, Cmd_ToolsOptUnreg != NoOption, "-unregserver"},
      {All_Help, Cmd_ToolsOptHelp != NoOption, "-h"},
      {All_Append, Cmd_ToolsOptAppend != NoOption, "-append"},
      {All_NoTms, Cmd_ToolsOptNoTms != NoOption, "-notms"},
      {All_Refresh, Cmd_ToolsOptRefresh != NoOption, "-refresh"},
      {All_Litteral, Cmd_ToolsOptLitteral != NoOption, "-l"},
      {All_Short, Cmd_ToolsOptShort != NoOption, "-short"},
      {All_RmIncludes, Cmd_ToolsOptRmIncludes != NoOption, "-rm_includes"},
      {All_New, Cmd_ToolsOptNew != NoOption, "-new"},
      {All_Desktop, Cmd_ToolsOptDesktop != NoOption, "-desktop"},
      {All_StartM, Cmd_ToolsOptStartM != NoOption, "-menu"},
      {All_Icone, Cmd_ToolsOptIcone != NoOption, "-icon"},
      {All_I, Cmd_ToolsOptI != NoOption, "-i"},
      {All_Verbose, Cmd_ToolsOptVerbose != NoOption, "-v"},
      {All_EnvMode, Cmd_ToolsEnvMode != NoMode, "-a"},
  };
  const unsigned allowedBits = static_cast<unsigned>(allowed);
  for (const Row& row : rows) {
    if (row.given && (allowedBits & row.bit) == 0) {
      UnknownOpt = row.text;
      return Yes;
    }
  }

  if (TraceTools != nullptr && TraceTools->IsActive())
    TraceTools->TraPrint("%s", "###### Command Line Analysis, second Level\nALL OK\n");
  return No;
}

VELAdmOpt::Answer VELAdmOpt::IsInvalidCommandLine() {
  if (Cmd_ToolsOptShort != NoOption) return Yes;
  if (TraceTools != nullptr && TraceTools->IsActive())
    TraceTools->TraPrint("%s", "###### Command Line Analysis, second Level\nALL OK\n");
  return No;
}
