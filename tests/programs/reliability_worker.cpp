// A tool process for the reliability tests: runs the library's operations in loops, the way
// several administration tools would at the same time, and reports what went wrong.
//
//   reliability_worker cycle <prefix> <rounds> <installPaths> <os>
//       creates <prefix><i> for every round in the user scope and removes every even-numbered
//       one again right after its successor was created; exit 0 when no call failed
//   reliability_worker change <file> <variable> <rounds>
//       sets the variable to "<variable>-<i>" in round i, after checking that the value of the
//       previous round is still there; exit 0 when every call succeeded and no change was lost
//   reliability_worker report <tag> <rounds>
//       has each round's creation refused with a long message naming "<tag> <i>" (one log entry
//       each); exit 0 when every call gave 1
//   reliability_worker create <env> <installPaths> <os> <installOption>
//   reliability_worker remove <env> <installOption>
//       one creation or removal; the exit status is its result
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <KT4INITENV.h>

namespace {

int Create(const std::string& env, const std::string& paths, const std::string& os,
           const std::string& option) {
  VELUnicodeString name(env.c_str()), install(paths.c_str()), storage("C:\\Storage"),
      installOption(option.c_str()), osDir(os.c_str()), unused(""), newOption("yes"),
      type("interractif");
  return VELInitEnv(name, install, storage, installOption, osDir, unused, newOption, type, 0);
}

int Remove(const std::string& env, const std::string& option) {
  VELUnicodeString name(env.c_str()), installOption(option.c_str()), unused("");
  return VELDelEnv(name, installOption, unused, 0);
}

std::string LastRegistryError() {
  VELString text;
  const int code = VELRegistryLastError(&text);
  return std::to_string(code) + " " + text.ConvertToChar();
}

int Cycle(const std::string& prefix, int rounds, const std::string& paths, const std::string& os) {
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::string env = prefix + std::to_string(i);
    if (const int r = Create(env, paths, os, "no"); r != 0) {
      std::printf("create %s gave %d (registry: %s)\n", env.c_str(), r, LastRegistryError().c_str());
      ++failed;
    }
    if (i % 2 == 1) {
      const std::string previous = prefix + std::to_string(i - 1);
      if (const int r = Remove(previous, "no"); r != 0) {
        std::printf("remove %s gave %d (registry: %s)\n", previous.c_str(), r,
                    LastRegistryError().c_str());
        ++failed;
      }
    }
  }
  std::printf("failed %d\n", failed);
  return failed == 0 ? 0 : 1;
}

int Change(const std::string& file, const std::string& variable, int rounds) {
  int lost = 0, failed = 0;
  std::string expected;  // empty: the variable is not there yet
  for (int i = 0; i < rounds; ++i) {
    char* value = nullptr;
    const int read = VELReadVELEnv(file.c_str(), variable.c_str(), &value);
    const std::string seen = read == 0 && value ? value : "";
    std::free(value);
    if (!expected.empty() && seen != expected) {
      std::printf("round %d: %s is \"%s\", not \"%s\"\n", i, variable.c_str(), seen.c_str(),
                  expected.c_str());
      ++lost;
    }
    const std::string next = variable + "-" + std::to_string(i);
    if (VELChVELEnv(file.c_str(), variable.c_str(), next.c_str()) != 0) {
      VELString reason;
      VELEnvFileLastError(&reason);
      std::printf("round %d: the change failed (%s)\n", i, reason.ConvertToChar());
      ++failed;
      continue;
    }
    expected = next;
  }
  std::printf("lost %d failed %d\n", lost, failed);
  return failed ? 2 : lost ? 1 : 0;
}

int Report(const std::string& tag, int rounds) {
  int unexpected = 0;
  for (int i = 0; i < rounds; ++i) {
    // The installation paths are the message's first parameter: a few kilobytes, so that a
    // message written in pieces would show in the log.
    std::string paths = "<" + tag + " " + std::to_string(i) + ":";
    paths.append(3000, tag.empty() ? 'x' : tag[0]);
    paths += ">";
    VELUnicodeString name("refused/name"), install(paths.c_str()), storage("C:\\Storage"),
        installOption("no"), osDir(""), unused(""), newOption(""), type("interractif");
    if (VELInitEnv(name, install, storage, installOption, osDir, unused, newOption, type, 0) != 1)
      ++unexpected;
  }
  return unexpected == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "cycle" && argc == 6) return Cycle(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
  if (mode == "change" && argc == 5) return Change(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "report" && argc == 4) return Report(argv[2], std::atoi(argv[3]));
  if (mode == "create" && argc == 6) return Create(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "remove" && argc == 4) return Remove(argv[2], argv[3]);
  return 100;
}
