// Symbolic links for the tests of what must never be followed.
#ifndef KT4_TEST_LINKS_H
#define KT4_TEST_LINKS_H

#include <string>

namespace kt4test {

// Makes link, a symbolic link that names target (a folder when directory is set), replacing
// whatever is at link; false when this platform will not let the test make one. Windows makes it
// with CreateSymbolicLinkW where the user may. Wine's CreateSymbolicLinkW answers success and
// makes nothing, so under Wine a link to a folder is made on the Unix side, where Wine shows it as
// the reparse point that Windows would have; a link to a file Wine shows as the file itself, so
// none is made there.
bool MakeSymbolicLink(const std::string& target, const std::string& link, bool directory);

// Whether the path is a symbolic link (a reparse point on Windows) itself.
bool IsSymbolicLink(const std::string& path);

// Removes the link itself, never what it names; true when no link is left there.
bool RemoveSymbolicLink(const std::string& path);

}  // namespace kt4test

#endif
