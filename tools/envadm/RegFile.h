// The registry part of an environment as a file that reg import takes: "Windows Registry Editor
// Version 5.00", UTF-16 little-endian with its byte-order mark and CRLF line ends, as regedit
// writes it, so that every character of a value survives the import.
#ifndef ENVADM_REG_FILE_H
#define ENVADM_REG_FILE_H

#include <string>

namespace envadm {

// Whether a value of that name cannot be written to the file: the empty name, and a name that
// holds a control character (a line break would end its line).
bool RegFileRefuses(const std::string& name);

// The file is made piece by piece, each appended to bytes in UTF-16 little-endian, so that an
// environment of any size is written out a piece at a time: the head (byte-order mark, the
// editor's line and the key's), each value, the end.
void AppendRegFileHead(std::string& bytes, const std::string& rootName, const std::string& keyPath);
// Values are REG_SZ: written between double quotes with backslashes and double quotes escaped,
// or, when they hold a line break or another control character that a quoted value cannot carry,
// as hex(1) (REG_SZ in hexadecimal). The name must be one the file takes (RegFileRefuses).
void AppendRegFileValue(std::string& bytes, const std::string& name, const std::string& data);
void AppendRegFileEnd(std::string& bytes);
// The text of the file's bytes (after the byte-order mark) in UTF-8.
std::string RegFileUtf8(const std::string& bytes);

}  // namespace envadm

#endif
