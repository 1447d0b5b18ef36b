// The summary of the analysed command line, written to the command-line trace "VELAdmOpt" for
// developers. Nothing depends on it; it is written only while the trace is active.
#include "VELAdmOpt.h"

namespace {

const char* const DashLine = "----------------------------------------------\n";

// The null test has to come first, because IsActive is called through the pointer.
bool Writable(const VELTrace* trace) { return trace != nullptr && trace->IsActive(); }

// Does not test the trace: callers ask Writable first. The label is padded to 14 characters but
// not cut, so "Name and Value" just fits and "Mandatory Include", with 17, pushes its value three
// columns to the right. The shown text must not be null, as "%s" requires a string.
void Line(const VELTrace* trace, const char* label, const char* shown) {
  trace->TraPrint("> %-14s = '%s'\n", label, shown);
}

}  // namespace

void VELAdmOpt::DumpVal(VELTrace* trace, const char* value, const char* label) {
  if (!Writable(trace)) return;
  Line(trace, label, value != nullptr ? value : "Undefined");
}

// The initial text covers a number outside the enumeration, such as 7, which matches no case.
// Leaving out a default label lets a compiler warn when a new enumerator has no case.
void VELAdmOpt::DumpAnswer(VELTrace* trace, Answer answer, const char* label) {
  if (!Writable(trace)) return;
  const char* shown = "Undefined status";
  switch (answer) {
    case NoOption: shown = "No Option in command line"; break;
    case Yes: shown = "Yes"; break;
    case No: shown = "No"; break;
    case Undefined: shown = "Undefined status"; break;
  }
  Line(trace, label, shown);
}

// Separate from DumpAnswer because the same numbers read differently: 1 is User here and Yes
// there.
void VELAdmOpt::DumpMode(VELTrace* trace, Answer2 mode, const char* label) {
  if (!Writable(trace)) return;
  const char* shown = "Undefined status";
  switch (mode) {
    case NoMode: shown = "No Option in command line"; break;
    case User: shown = "User"; break;
    case Global: shown = "Global"; break;
    case UndefinedMode: shown = "Undefined status"; break;
  }
  Line(trace, label, shown);
}

// Takes the same enumeration as DumpAnswer but words it for the server command, where Yes and No
// tell two kinds of environment apart.
void VELAdmOpt::DumpType(VELTrace* trace, Answer answer, const char* label) {
  if (!Writable(trace)) return;
  const char* shown = "Undefined status";
  switch (answer) {
    case NoOption: shown = "No Option in command line"; break;
    case Yes: shown = "Server"; break;
    case No: shown = "Intercatif"; break;
    case Undefined: shown = "Undefined status"; break;
  }
  Line(trace, label, shown);
}

// Reads the static members as they stand, so it has to run after the analysis has filled them. The
// early return skips the whole summary; the helpers repeat the test for their own callers.
void VELAdmOpt::DumpToolsArguments(VELTrace* trace) {
  if (!Writable(trace)) return;

  trace->TraPrint("%s", DashLine);
  // Fixed lines are passed as data to "%s", so a percent sign added to one would be printed and
  // not taken as a format.
  trace->TraPrint("%s", "|  \"V E L A d m O p t\"  --> Trace \"maintools\"|\n");
  trace->TraPrint("%s", DashLine);
  trace->TraPrint("%s", "###### Manipulated Environment Informations\n");
  DumpVal(trace, Opt_ToolsEnvName, "Name");
  DumpVal(trace, Opt_ToolsEnvDir, "Dir");
  DumpVal(trace, Opt_ToolsEnvPath, "Path");
  DumpVal(trace, Opt_ToolsEnvLP, "LP");
  DumpMode(trace, Cmd_ToolsEnvMode, "Mode");
  DumpType(trace, Cmd_ToolsServer, "Type");

  trace->TraPrint("%s", "###### Manipulated Variable Informations\n");
  // Shows the first variable alone: with three in the list, entries 1 and 2 do not appear. A null
  // list or a zero count gives null, which DumpVal prints as "Undefined".
  const char* firstVar =
      (ListOfVar != nullptr && NbOfVarOption > 0) ? ListOfVar[0].ConvertToChar() : nullptr;
  DumpVal(trace, firstVar, "Name and Value");
  DumpVal(trace, Opt_ToolsEnvUpd, "Update");
  DumpVal(trace, Opt_ToolsEnvRep, "Replace");
  DumpVal(trace, Opt_ToolsEnvCom, "Comment");
  DumpVal(trace, Opt_ToolsEnvCN, "Company Name");
  DumpVal(trace, Opt_ToolsEnvOptInc, "Optional Include");
  DumpVal(trace, Opt_ToolsEnvMandInc, "Mandatory Include");
  DumpVal(trace, Opt_ToolsEnvPXA, "PXA ");
  DumpVal(trace, Opt_ToolsEnvCopy, "CopyFrom");

  trace->TraPrint("%s", "###### Miscelaneous Informations\n");
  // Commands that were not given get a line as well, so a 0 in this field prints "No Option in
  // command line".
  DumpAnswer(trace, Cmd_ToolsOptNew, "new");
  DumpAnswer(trace, Cmd_ToolsOptDesktop, "desktop");
  DumpAnswer(trace, Cmd_ToolsOptStartM, "menu");
  DumpAnswer(trace, Cmd_ToolsOptIcone, "icone");
  DumpAnswer(trace, Cmd_ToolsOptI, "i");
  DumpAnswer(trace, Cmd_ToolsOptDel, "del");
  DumpAnswer(trace, Cmd_ToolsOptTools, "tools");
  DumpAnswer(trace, Cmd_ToolsOptVerbose, "verbose");
  DumpAnswer(trace, Cmd_ToolsOptAppend, "append");
  DumpAnswer(trace, Cmd_ToolsOptReg, "regserver");
  DumpAnswer(trace, Cmd_ToolsOptUnreg, "unregserver");
  DumpAnswer(trace, Cmd_ToolsOptNoTms, "notms");
  DumpAnswer(trace, Cmd_ToolsOptRmIncludes, "rm_includes");
  DumpAnswer(trace, Cmd_ToolsOptLitteral, "litteral");
  DumpAnswer(trace, Cmd_ToolsOptShort, "short");
  DumpAnswer(trace, Cmd_ToolsOptRefresh, "refresh");
  DumpAnswer(trace, Cmd_ToolsOptHelp, "help");

  trace->TraPrint("%s", "###### Command Line Analysis, first Level\n");
  // Any non-zero other_opt counts as unexpected. No AllOpt mask is involved, so this line does not
  // tell whether the running tool allows the options given.
  trace->TraPrint("%s", other_opt ? "An Option is not expected\n"
                                  : "All options/Cmds are expected options\n");
  trace->TraPrint("%s", DashLine);
}
