// Runs of envadm on one scope at the same time take turns: each waits for the store and the shell
// folders while another run changes them, and none fails for the other's sake (a removal taking
// away the start-menu folder a creation is about to write into, a store another run holds).
#include <cstdlib>
#include <thread>

#include "EnvAdmTest.h"

namespace kt4test {
namespace {

class EnvadmTurns : public EnvAdmTest {};

// Eight processes, each creating and removing environments of its own of one product line (their
// shortcuts share the start-menu folders, with -tools the all-users ones too) round after round.
// KT4_TURNS_ROUNDS sets the rounds (a few by default; 100 by hand).
TEST_F(EnvadmTurns, EightProcessesCreatingAndRemovingNeverFailForEachOther) {
  const char* setting = std::getenv("KT4_TURNS_ROUNDS");
  const int rounds = setting && *setting ? std::atoi(setting) : IsWindows() ? 2 : 12;
  const int processes = 8;
  const bool tools = Administrator();
  std::vector<std::vector<std::string>> envs(processes);
  for (auto& mine : envs)
    for (int i = 0; i < rounds; ++i) mine.push_back(NewEnv("PRDX"));
  const Snapshot before = Everything();
  std::vector<std::string> failures(processes);
  std::vector<std::thread> threads;
  for (int p = 0; p < processes; ++p) {
    threads.emplace_back([&, p] {
      for (const std::string& env : envs[p]) {
        std::vector<std::string> create = {"create", "-e", env, "-p", SampleInstall()};
        if (tools) create.push_back("-tools");
        for (const std::vector<std::string>& args :
             {create, std::vector<std::string>{"remove", "-e", env}}) {
          const Result r = Envadm(args);
          if (r.status != 0) failures[p] += args[0] + " " + env + ": " + r.out + r.err + "\n";
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  // Nothing of any environment is left: no value, no shortcut, no manifest. A folder or key that
  // one creation made may stay empty, when another environment still used it as that creation's
  // removal ran (a removal takes back only what its creation made and what is empty by then).
  for (const auto& [path, data] : Everything()) {
    if (before.count(path) && before.at(path) == data) continue;
    EXPECT_TRUE(data == "<folder>" || data == "<key>") << path << " is left";
    EXPECT_EQ(path.find("VELManifests"), std::string::npos) << path << " is left";
    EXPECT_EQ(path.find("VELIntents"), std::string::npos) << path << " is left";
  }
}

}  // namespace
}  // namespace kt4test
