/*
 * Prepares and takes down the file system and settings that benchmarks run against. Building a
 * Sandbox makes a fresh folder and redirects the settings into it, and the two builders at the end
 * then fill that folder with input. Settings changed through Set are logged in saved_, which the
 * destructor replays before it deletes the folder. Setup steps that detect an error end in Fail,
 * so callers get no status to check.
 */
#include "BenchSupport.h"

#include <KT4GROUP.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace kt4bench {

namespace {

// Paths are UTF-8 throughout; std::filesystem takes them as char8_t.
fs::path U8(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string Str(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::exit(2);
}

// An absolute b replaces a entirely, so pass relative parts to stay below a.
std::string Join(const std::string& a, const std::string& b) { return Str(U8(a) / U8(b)); }

void MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(U8(path), ec);
  if (ec) Fail("cannot create " + path + ": " + ec.message());
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(U8(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) Fail("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not a call to Fail.
std::string ReadFile(const std::string& path) {
  std::ifstream in(U8(path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(U8(path), ec);
}

Sandbox::Sandbox() {
  static std::atomic<int> counter{0};
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate =
        base / ("kt4bench-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another attempt and no existing folder is adopted.
    if (fs::create_directory(candidate, ec)) path_ = Str(candidate);
  }
  if (path_.empty()) Fail("no temporary folder");
  MakeDirs(*this / "user");
  MakeDirs(*this / "machine");
  MakeDirs(*this / "log");
  Set("VELUserRoot", (*this / "user").c_str());
  Set("VELMachineRoot", (*this / "machine").c_str());
  Set("VELLogPath", (*this / "log").c_str());
  Set("VELAdmCatalogPath", nullptr);
  Set("VELDevelopmentStage", nullptr);
  Set("VELEnvName", nullptr);
  Set("VELEnvDir", nullptr);
  VELSetDevelopmentStage(-1);
}

Sandbox::~Sandbox() {
  // Newest first, because a name can be saved twice: if VELProductLines was unset, then a.json,
  // then b.json, this puts back a.json and finally the unset state.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    VELSetEnvironmentVariable(it->first.c_str(),
                              it->second.first ? it->second.second.c_str() : nullptr);
  RemoveAll(path_);
}

void Sandbox::SetProductLines(const std::string& file) { Set("VELProductLines", file.c_str()); }

void Sandbox::Set(const char* name, const char* value) {
  VELString old;
  const bool had = VELGetEnvironmentVariable(name, old) != 0;
  // The flag tells a variable that was not set from one set to an empty value.
  saved_.push_back({name, {had, old.ConvertToChar()}});
  VELSetEnvironmentVariable(name, value);
}

std::string MakeInstallation(const Sandbox& sandbox, const std::string& descriptorText,
                             const std::string& osDir) {
  const std::string rootA = sandbox / "rootA", rootB = sandbox / "rootB";
  // With osDir "bench" the descriptor goes below rootA/bench/reffiles/registry, with none below
  // rootA/reffiles/registry; the returned list names plain rootA either way.
  const std::string top = osDir.empty() ? rootA : Join(rootA, osDir);
  const std::string registry = Join(Join(top, "reffiles"), "registry");
  MakeDirs(registry);
  MakeDirs(rootB);
  WriteFile(Join(registry, "FileTreeRegistryDescriptor"), descriptorText);
  return rootA + ";" + rootB;
}

void MakeToolProductLine(Sandbox& sandbox, const std::string& bin, int tools) {
  std::string json = R"({"productLines":[{"name":"BENCH","label":"Bench_Suite","module":"NONE","tools":[)";
  MakeDirs(bin);
  WriteFile(Join(bin, "VELSTART.EXE"), "launcher");
  char tool[256];
  for (int i = 0; i < tools; ++i) {
    // For i = 5 this yields a leading comma, name T0005, option "-mode 5" and false, since 5 % 4
    // is 1.
    std::snprintf(tool, sizeof tool,
                  R"(%s{"name":"T%04d","label":"Tool %04d","options":"-mode %d","conditions":"",)"
                  R"("launchedByLauncher":%s})",
                  i ? "," : "", i, i, i, i % 4 == 0 ? "true" : "false");
    json += tool;
    std::snprintf(tool, sizeof tool, "T%04d.EXE", i);
    WriteFile(Join(bin, tool), "tool");
  }
  json += "]}]}";
  const std::string lines = sandbox / "productlines.json";
  WriteFile(lines, json);
  sandbox.SetProductLines(lines);
}

}  // namespace kt4bench
