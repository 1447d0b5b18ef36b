// VELAdmOpt: the command-line analysis shared by all environment administration tools.
//
// The first object constructed in the process fetches the arguments from the administration
// context (VELAdmMainEnv::GetArgcArgv), analyses them into class-wide members and writes a summary
// to the command-line trace "VELAdmOpt". Every object then answers from that one analysis; the
// destruction of any object ends it, and the next construction analyses again.
#ifndef VEL_ADM_OPT_H
#define VEL_ADM_OPT_H

#include <VELTrace.h>
#include <VELUnicodeString.h>

#include "KT4INITENVExport.h"

// Keeps the analysed command line in static members, so the state belongs to the process and not
// to an object; UnknownOpt is the one data member an object has for itself. The Opt_ fields carry
// option texts and the Cmd_ fields carry answers. Queries name an option by enumerator, and the
// static Dump methods read the same members without needing an object.
class KT4INITENV_API VELAdmOpt {
 public:
  // Zero is reported in the trace as an option missing from the command line, which keeps it apart
  // from an explicit No (2).
  enum Answer : int { NoOption = 0, Yes = 1, No = 2, Undefined = 3 };
  enum Answer2 : int { NoMode = 0, User = 1, Global = 2, UndefinedMode = 3 };

  enum Option : int {
    EnvName = 0,
    EnvDir = 1,
    EnvPath = 2,
    EnvVar = 3,
    EnvLP = 4,
    EnvUpd = 5,
    EnvRep = 6,
    EnvCom = 7,
    EnvCN = 8,
    EnvPXA = 9,
    EnvCopy = 10,
    EnvOptInc = 11,
    EnvMandInc = 12
  };
  enum Command : int {
    Server = 0,
    Del = 1,
    Tools = 2,
    Reg = 3,
    Unreg = 4,
    Help = 5,
    Append = 6,
    NoTms = 7,
    RmIncludes = 8,
    Refresh = 9,
    Litteral = 10,
    Short = 11
  };
  // The command enumerations overlap in value: Server, New and EnvMode are all 0. The enumerator's
  // type picks the IsCommand overload, so a cast between them asks about another command.
  enum CommandYesNo : int { New = 0, Desktop = 1, I = 2, Verbose = 3, StartM = 4, Icone = 5 };
  enum Command2 : int { EnvMode = 0 };

  // One bit per option or command; a tool passes the union of what it allows. Bit 8 stands for
  // both "-cn" and "-server".
  enum AllOpt : unsigned {
    // The bit numbers do not follow the enumerators above: EnvPXA is 9 there but bit 19 here, so a
    // mask cannot be made by shifting by an Option or Command. A union is a plain unsigned number
    // and needs a cast back to AllOpt: All_EnvName | All_Help is 1 + 8192 = 8193.
    All_EnvName = 1u << 0,
    All_EnvDir = 1u << 1,
    All_EnvPath = 1u << 2,
    All_EnvVar = 1u << 3,
    All_EnvLP = 1u << 4,
    All_EnvUpd = 1u << 5,
    All_EnvRep = 1u << 6,
    All_EnvCom = 1u << 7,
    All_EnvCN = 1u << 8,
    All_Server = 1u << 8,
    All_Del = 1u << 9,
    All_Tools = 1u << 10,
    All_Reg = 1u << 11,
    All_Unreg = 1u << 12,
    All_Help = 1u << 13,
    All_New = 1u << 14,
    All_Desktop = 1u << 15,
    All_I = 1u << 16,
    All_Verbose = 1u << 17,
    All_EnvMode = 1u << 18,
    All_EnvPXA = 1u << 19,
    All_StartM = 1u << 20,
    All_Icone = 1u << 21,
    All_EnvCopy = 1u << 22,
    All_Append = 1u << 23,
    All_NoTms = 1u << 24,
    All_EnvOptInc = 1u << 25,
    All_EnvMandInc = 1u << 26,
    All_RmIncludes = 1u << 27,
    All_Refresh = 1u << 28,
    All_Litteral = 1u << 29,
    All_Short = 1u << 30
  };

  VELAdmOpt();
  // A by-value parameter creates another object whose destructor runs too; pass by reference where
  // the analysis must outlive the call.
  VELAdmOpt(const VELAdmOpt& other);
  VELAdmOpt& operator=(const VELAdmOpt& other);
  ~VELAdmOpt();

  Answer2 IsCommand(Command2 which);
  Answer IsCommand(Command which);
  Answer IsCommand(CommandYesNo which);
  const char* GetOption(Option which);
  VELUnicodeString* GetVarOption();
  int GetNbOfVarOption();
  VELUnicodeString GetUnknownOpt();
  Answer IsOtherOpt(AllOpt allowed);
  Answer IsInvalidCommandLine();

 private:
  void AnalyseToolsArguments();
  int IsOpt(char**& cursor, const char* option, char*& value);
  // The answer travels as int, the underlying type of Answer and Answer2 alike, so one signature
  // can serve both.
  int IsCmd(char**& cursor, const char* command, const char* const* values, int defaultAnswer,
            int* answer);

  static void DumpToolsArguments(VELTrace* trace);
  static void DumpVal(VELTrace* trace, const char* value, const char* label);
  static void DumpAnswer(VELTrace* trace, Answer answer, const char* label);
  static void DumpMode(VELTrace* trace, Answer2 mode, const char* label);
  static void DumpType(VELTrace* trace, Answer answer, const char* label);

  static int OnceOnly;
  static int argc;
  static char** argv;
  static VELTrace* TraceTools;
  static int other_opt;
  static int NbOfVarOption;
  // Can be null; test it together with NbOfVarOption before reading an entry.
  static VELUnicodeString* ListOfVar;

  // Null in an Opt_ field is dumped as "Undefined", while an empty text is dumped as ''.
  static char* Opt_ToolsEnvName;
  static char* Opt_ToolsEnvDir;
  static char* Opt_ToolsEnvPath;
  static char* Opt_ToolsEnvVar;
  static char* Opt_ToolsEnvLP;
  static char* Opt_ToolsEnvUpd;
  static char* Opt_ToolsEnvRep;
  static char* Opt_ToolsEnvCom;
  static char* Opt_ToolsEnvCN;
  static char* Opt_ToolsEnvPXA;
  static char* Opt_ToolsEnvCopy;
  static char* Opt_ToolsEnvOptInc;
  static char* Opt_ToolsEnvMandInc;

  static Answer Cmd_ToolsServer;
  static Answer Cmd_ToolsOptDel;
  static Answer Cmd_ToolsOptTools;
  static Answer Cmd_ToolsOptReg;
  static Answer Cmd_ToolsOptUnreg;
  static Answer Cmd_ToolsOptHelp;
  static Answer Cmd_ToolsOptNew;
  static Answer Cmd_ToolsOptDesktop;
  static Answer Cmd_ToolsOptStartM;
  static Answer Cmd_ToolsOptIcone;
  static Answer Cmd_ToolsOptI;
  static Answer Cmd_ToolsOptVerbose;
  static Answer Cmd_ToolsOptAppend;
  static Answer Cmd_ToolsOptNoTms;
  static Answer Cmd_ToolsOptRmIncludes;
  static Answer Cmd_ToolsOptRefresh;
  static Answer Cmd_ToolsOptLitteral;
  static Answer Cmd_ToolsOptShort;
  static Answer2 Cmd_ToolsEnvMode;

  VELUnicodeString UnknownOpt;
};

#endif
