// The registry part of an environment as a file that reg import takes: "Windows Registry Editor
// Version 5.00", UTF-16 little-endian with its byte-order mark and CRLF line ends, as regedit
// writes it, so that every character of a value survives the import.
#ifndef ENVADM_REG_FILE_H
#define ENVADM_REG_FILE_H

#include <string>
#include <vector>

#include "EnvRegistry.h"

namespace envadm {

// The file's text (without the byte-order mark). Values are REG_SZ: written between double quotes
// with backslashes and double quotes escaped, or, when they hold a line break or another control
// character that a quoted value cannot carry, as hex(1) (REG_SZ in hexadecimal). A value name
// that holds a control character cannot be written at all: it goes to refused and the result is
// empty.
std::u16string RegFileText(const std::string& rootName, const std::string& keyPath,
                           const std::vector<RegistryValue>& values, std::string& refused);

// The bytes of the file: byte-order mark, then the text in UTF-16 little-endian.
std::string RegFileBytes(const std::u16string& text);

}  // namespace envadm

#endif
