// Inside of VELSysEnv: the lines of the environment file as read, and its variables.
#ifndef VEL_CORE_ENV_FILE_H
#define VEL_CORE_ENV_FILE_H

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VELSysEnv.h"

struct VELSysEnv::Impl {
  struct Line {
    std::string text;    // the bytes of the line, without its ending
    std::string ending;  // "\n", "\r\n", "\r", or empty for a last line without one
    int var = -1;        // index of the variable this line defines
  };
  struct Var {
    std::string name;
    std::string value;
    int line = -1;  // -1: new, goes at the end of the file
    bool changed = false;
  };

  std::vector<Line> lines;
  std::vector<Var> vars;
  std::unordered_map<std::string, size_t> index;
  std::string newLine = "\n";  // the file's own line ending, for new lines
  std::string bom;             // a UTF-8 byte order mark the file starts with, kept on save
  std::string path;            // the file the environment was read from

  void Parse(std::string_view content);
  std::string Serialize() const;
  const Var* Find(std::string_view name) const;
  void Set(const std::string& name, const std::string& value);
  void Expand(int mode);
};

#endif
