// The shortcuts of an environment as the library names and makes them: the environment shortcut
// on the desktop and in the product line's start-menu folder, and the tool shortcuts in its
// "Tools" folder. "plan" shows what create would write, create uses the same plan to take back
// what a failed run made, and "show" reads the shortcuts back from the same places.
#ifndef ENVADM_SHORTCUTS_H
#define ENVADM_SHORTCUTS_H

#include <string>
#include <vector>

#include "EnvAdm.h"
// The naming scheme of the shortcuts, compiled in from the library's own source (AnalyseEnvName,
// ReplaceEvery), so that plan, show and remove name shortcuts exactly as the library does.
#include "NameAnalysis.h"

namespace envadm {

// What create is asked for.
struct ShortcutRequest {
  VELUnicodeString envName;
  VELUnicodeString installPaths;  // as given, without the operating-system folder
  VELUnicodeString storageDir;
  VELUnicodeString os;
  VELUnicodeString productLine;
  Scope scope;
  bool desktop = true;
  bool menu = true;
  bool tools = false;
  bool refresh = false;
};

struct PlannedShortcut {
  std::string path;
  VELUnicodeString target;
  VELUnicodeString arguments;
  VELUnicodeString icon;  // empty: the shortcut shows no icon of its own
  bool kept = false;      // the file exists and -refresh leaves it as it is
};

struct ShortcutPlan {
  std::vector<PlannedShortcut> shortcuts;  // in the order they are written
  std::vector<std::string> folders;        // start-menu folders the run creates, parents first
  std::vector<std::string> notes;          // what is not made, and why
  int result = 0;                          // 1 when create cannot make the shortcuts
};

// The shortcuts create would write for the request, changing nothing.
ShortcutPlan PlanShortcuts(const ShortcutRequest& request);

// Every place where create puts a shortcut of the environment, whatever the installation holds:
// the environment shortcut in the scope's start menu and on its desktop, and the tool shortcuts
// in the all-users start menu, with the folders that hold them (innermost first).
struct ShortcutPlaces {
  std::vector<std::string> environment;
  std::vector<std::string> tools;
  std::vector<std::string> folders;
};
ShortcutPlaces PlacesOf(const VELUnicodeString& envName, const VELUnicodeString& productLine,
                        const Scope& scope);

// Removes the shortcut files create made at those places (with tools, the tool shortcuts too),
// and the folders left empty. Only files that read back as shortcuts are deleted.
void RemoveShortcutsAt(const ShortcutPlaces& places, bool tools);

struct ShortcutContent {
  VELUnicodeString target;
  VELUnicodeString arguments;
  VELUnicodeString icon;
};
// Reads a shortcut file back; false when there is none or it is no shortcut.
bool ReadShortcut(const std::string& path, ShortcutContent& content);

// The lines that describe one shortcut, as plan and show print them.
void PrintShortcut(const std::string& path, const ShortcutContent& content);

bool FileExists(const std::string& path);

}  // namespace envadm

#endif
