// lnkinfo (Debian's liblnk-utils) reading a shell-link file, for the tests of the shortcuts.
// Natively it runs as a child process; in the Windows build under Wine it is started through
// Wine's support for Unix programs, with its output and status written to files, since Wine
// connects neither the pipe nor the exit status of a Unix child.
#ifndef KT4_TEST_LNK_INFO_H
#define KT4_TEST_LNK_INFO_H

#include <map>
#include <string>

namespace kt4test {

struct LnkInfoReport {
  bool ran = false;  // lnkinfo could be started and finished
  int status = -1;   // its exit status
  std::string output;
  // "Label : value" lines of the output, by label ("Local path", "Command line arguments",
  // "Icon location", "Icon index", "Show Window value", "Working directory", "Description",
  // "Hot Key value"...).
  std::map<std::string, std::string> fields;

  bool Has(const std::string& label) const { return fields.count(label) != 0; }
  std::string Field(const std::string& label) const {
    auto it = fields.find(label);
    return it == fields.end() ? std::string() : it->second;
  }
};

LnkInfoReport RunLnkInfo(const std::string& linkFile);

// The target path as the platform's shell link keeps it for a file that exists: on Windows the
// full path with "\" separators (SetPath makes it so); under Wine, in addition, only what the ANSI
// code page holds (everything under this build's UTF-8), since Wine's shell link writes its link
// info and item ids in that code page alone, where Windows adds the UTF-16 form (a character the
// code page lacks becomes "?"). The core's own writer keeps the path as given.
std::string ShellLinkTarget(const std::string& path);

// A text of a link as lnkinfo shows it: lnkinfo reads the link's code-page texts as Windows-1252,
// and Wine's shell link holds the target in the code page of the process that saved it alone,
// which is UTF-8 for this build's programs (their manifest): there lnkinfo shows the UTF-8 bytes
// as Windows-1252 letters. Elsewhere the text itself.
std::string LnkInfoText(const std::string& text);

// Whether the Windows build runs under Wine.
bool UnderWine();

// The Unix path of a path of the test (under Wine, from Wine's kernel32; empty when the Windows
// build runs on Windows); natively the path itself.
std::string UnixPath(const std::string& path);

}  // namespace kt4test

#endif
