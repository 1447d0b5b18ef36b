// Inside of VELSysEnv: the lines of the environment file as read, its variables, and their
// expansions once ExpandEnv asked for them.
#ifndef VEL_CORE_ENV_FILE_H
#define VEL_CORE_ENV_FILE_H

#include <memory>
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
  // The expanded values handed out by GetEnv, by variable. A text once handed out stays where it
  // is until the environment goes (a change of a variable only retires it), so a copy of the
  // environment starts without any.
  struct Expansions {
    std::unordered_map<size_t, std::unique_ptr<std::string>> values;  // null: over the budget
    std::vector<std::unique_ptr<std::string>> retired;
    Expansions() = default;
    Expansions(const Expansions&) {}
    Expansions& operator=(const Expansions&) {
      Retire();
      return *this;
    }
    void Retire();
  };

  std::vector<Line> lines;
  std::vector<Var> vars;
  std::unordered_map<std::string, size_t> index;
  std::string newLine = "\n";  // the file's own line ending, for new lines
  std::string bom;             // a UTF-8 byte order mark the file starts with, kept on save
  std::string path;            // the file the environment was read from
  bool expanded = false;       // ExpandEnv was called: GetEnv gives expanded values
  int expandMode = 0;
  mutable Expansions expansions;

  void Parse(std::string_view content);
  std::string Serialize() const;
  const Var* Find(std::string_view name) const;
  void Set(const std::string& name, const std::string& value);
  // The value of the variable with its references expanded, built when first asked for; null
  // when it cannot be built within the expansion budget.
  const std::string* Expanded(size_t var) const;
  // Expands the one variable into out; false when that takes more than the budget.
  bool Expand(size_t var, std::string& out) const;
};

namespace vel::envfile {
// The expansion budget: the text that the expansion of one variable may build, its own value
// and those of all the variables its references reach together.
constexpr size_t kExpansionBudget = size_t{64} << 20;
// Sets what VELEnvFileLastError gives on this thread.
void SetLastError(int code, const std::string& message);
}  // namespace vel::envfile

#endif
