// What the benchmark programs share: a sandbox that points the library's settings into a fresh
// temporary folder, files, a sample installation made around a descriptor text, and the product
// line of a number of tools.
#ifndef KT4BENCH_BENCH_SUPPORT_H
#define KT4BENCH_BENCH_SUPPORT_H

#include <string>
#include <vector>

namespace kt4bench {

// A benchmark whose setup fails has nothing to measure: the message on the standard error, and
// the program ends with exit code 2.
[[noreturn]] void Fail(const std::string& what);

std::string Join(const std::string& a, const std::string& b);
void MakeDirs(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
void RemoveAll(const std::string& path);

// A temporary folder that holds the user and machine roots, the log folder and whatever the
// benchmark makes there; the settings VELUserRoot, VELMachineRoot and VELLogPath point into it
// (VELProductLines too, when a file is given), traces are off, and everything is removed and
// set back on destruction.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& relative) const { return Join(path_, relative); }
  void SetProductLines(const std::string& file);

 private:
  void Set(const char* name, const char* value);

  std::string path_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// An installation of two roots below the sandbox, "rootA" holding the descriptor (interactive)
// and "rootB" nothing: the installation concatenation "<sandbox>/rootA;<sandbox>/rootB". With an
// operating-system folder the descriptor is below "rootA/<osDir>", where a creation with that
// folder (envadm's, say) looks for it.
std::string MakeInstallation(const Sandbox& sandbox, const std::string& descriptorText,
                             const std::string& osDir = std::string());

// The product line "BENCH" (label "Bench_Suite") of the given number of tools T0000, T0001, ...
// (every fourth started through the launcher), their programs and the launcher VELSTART.EXE in
// the folder bin, made here, and its product-line file in the sandbox, which VELProductLines
// names from then on.
void MakeToolProductLine(Sandbox& sandbox, const std::string& bin, int tools);

}  // namespace kt4bench

#endif
