// envadm's create, create again with other options and with the same ones, repair and remove,
// each killed at a random point of its run (SIGKILL natively, TerminateProcess on Windows): after
// every kill the environment, its manifest and its shortcuts are there and verify finds them as
// made (0), or none of them is there and the registry and the shell folders are as before the
// round; then a create and a remove succeed and leave nothing.
//
// The seed of the random points is printed; KT4_KILL_SEED replays a run. KT4_KILL_ROUNDS sets
// the rounds: a few by default, so that the suite stays quick; the long runs (200 natively, 100
// under Wine) are made by hand with it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "ChildProcess.h"
#include "EnvAdmTest.h"

namespace kt4test {
namespace {

class EnvadmKills : public EnvAdmTest {
 protected:
  // An installation with the sample's programs and a descriptor of many variables, so that a
  // run takes long enough to be hit in the middle (fewer under Wine, where every registry call
  // is a round trip to the server and a process starts slowly).
  std::string LargeInstall(const std::string& name, const std::string& value, int extra) {
    const int count = (IsWindows() ? 600 : 4000) + extra;
    std::string text;
    for (int i = 0; i < count; ++i)
      text += "\\Reference Variables\\V" + std::to_string(i) + "=\"" + value + "\"\n";
    return MakeInstall(name, text.c_str(), true);
  }

  // A creation of the environment from the installation, with its shortcuts for all users when
  // the test may make them.
  std::vector<std::string> Create(const std::string& env, const std::string& install) {
    std::vector<std::string> args = {"create", "-e", env, "-p", install, "-d", Work("store")};
    if (Administrator()) args.push_back("-tools");
    return args;
  }

  static long Setting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
  }

  // Microseconds of a whole run.
  static long Timed(const std::vector<std::string>& args) {
    const auto begin = std::chrono::steady_clock::now();
    const Result r = Envadm(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - begin)
                                 .count());
  }
};

TEST_F(EnvadmKills, AfterAnyKillTheEnvironmentIsWholeOrAbsent) {
  const long rounds = Setting("KT4_KILL_ROUNDS", IsWindows() ? 3 : 12);
  const unsigned seed = static_cast<unsigned>(Setting("KT4_KILL_SEED", std::random_device{}()));
  std::printf("kill rounds: %ld, seed: %u (KT4_KILL_SEED replays it)\n", rounds, seed);
  std::mt19937 random{seed};

  const std::string first = LargeInstall("first", "one", 0);
  const std::string second = LargeInstall("second", "two", 40);
  // How long each run takes when it is not killed. What is there after it is what every round
  // must leave (a first removal may take a common key that was there empty).
  const std::string probe = NewEnv("PRDX");
  const long createTime = Timed(Create(probe, first));
  const long recreateTime = Timed(Create(probe, second));
  const long repairTime = Timed({"repair", "-e", probe, "-p", first});
  const long removeTime = Timed({"remove", "-e", probe});
  const Snapshot before = Everything();

  // What is there after a kill: the environment as it was made (verify 0), or nothing of it.
  auto check = [&](const std::string& env, const char* what, int round) {
    const Result v = Envadm({"verify", "-e", env});
    if (v.status == 0) return true;
    EXPECT_EQ(v.status, 40) << what << " killed in round " << round << " (seed " << seed
                            << "): verify says " << v.out << v.err;
    const Snapshot now = Everything();
    EXPECT_TRUE(now == before) << what << " killed in round " << round << " (seed " << seed
                               << ") left, without the environment:\n"
                               << Difference(before, now) << "verify said: " << v.out << v.err;
    return false;
  };
  int killed = 0, runs = 0;
  auto killAtRandom = [&](const std::vector<std::string>& args, long upTo) {
    ChildProcess run(ProgramPath("envadm"), args);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, upTo)(random)));
    run.Kill();
    ++runs;
    if (run.Wait(nullptr)) ++killed;
  };
  for (long round = 0; round < rounds && !HasFailure(); ++round) {
    const std::string env = NewEnv("PRDX");
    killAtRandom(Create(env, first), createTime);
    if (!check(env, "a creation", static_cast<int>(round))) {
      const Result made = Envadm(Create(env, first));
      ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    killAtRandom(Create(env, second), recreateTime);
    ASSERT_TRUE(check(env, "a creation over the environment", static_cast<int>(round)));
    killAtRandom({"repair", "-e", env, "-p", first}, repairTime);
    ASSERT_TRUE(check(env, "a repair", static_cast<int>(round)));
    // Over shortcuts it writes again as they are (those of the repair, when it was not killed).
    killAtRandom(Create(env, first), recreateTime);
    ASSERT_TRUE(check(env, "a creation with the same options", static_cast<int>(round)));
    killAtRandom({"remove", "-e", env}, removeTime);
    check(env, "a removal", static_cast<int>(round));
    // Whatever the kills left, a create and a remove succeed and leave nothing.
    Result r = Envadm(Create(env, second));
    ASSERT_EQ(r.status, 0) << "round " << round << ": " << r.out << r.err;
    ASSERT_EQ(Envadm({"verify", "-e", env}).status, 0) << "round " << round;
    r = Envadm({"remove", "-e", env});
    ASSERT_EQ(r.status, 0) << "round " << round << ": " << r.out << r.err;
    const Snapshot after = Everything();
    ASSERT_TRUE(after == before) << "round " << round << " (seed " << seed << "):\n"
                                 << Difference(before, after);
  }
  // Kills land while the run still works: in a long run most of them (a loaded machine ends some
  // runs early, and the few rounds of the suite on a loaded machine may see most end first, so
  // there at least one). The figures go to the test's output.
  std::printf("runs killed in the middle: %d of %d (create %ld us, create again %ld us, repair "
              "%ld us, remove %ld us)\n",
              killed, runs, createTime, recreateTime, repairTime, removeTime);
  EXPECT_GT(killed, runs >= 100 ? runs / 3 : 0);
}

// The Windows registry commits several keys in steps, between any two of which a run may die:
// each change of the registry that a create, a create over the environment with other options, a
// repair and a remove make is in turn the one before which the run ends (the test seam
// VELTestEndAtRegistryChange, which ends it as a kill does). After every end the environment is
// whole (as it was, or as the run makes it) or absent, and absent it left nothing at all.
TEST_F(EnvadmKills, ARunEndedBeforeAnyChangeOfTheRegistryLeavesTheEnvironmentWholeOrAbsent) {
  if (!IsWindows())
    GTEST_SKIP() << "the POSIX store changes the registry in one transaction of SQLite; the "
                    "random kills reach its runs";
  const std::string first = MakeInstall("first", "\\Reference Variables\\V=\"one\"\n", true);
  const std::string second = MakeInstall(
      "second", "\\Reference Variables\\V=\"two\"\n\\Reference Variables\\W=\"2\"\n", true);
  const std::string probe = NewEnv("PRDX");
  ASSERT_EQ(Envadm(Create(probe, first)).status, 0);
  ASSERT_EQ(Envadm({"remove", "-e", probe}).status, 0);
  const Snapshot before = Everything();
  auto nothingLeft = [&](const char* what, long n) {
    const Snapshot now = Everything();
    EXPECT_TRUE(now == before) << what << " ended before change " << n << " left:\n"
                               << Difference(before, now);
  };

  constexpr int kEnded = 86;  // the seam's exit status
  const char* const verbs[] = {"a creation", "a creation over the environment", "a repair",
                               "a removal"};
  for (int verb = 0; verb < 4; ++verb) {
    const char* what = verbs[verb];
    const std::string env = NewEnv("PRDX");
    const std::vector<std::string> args =
        verb == 0   ? Create(env, first)
        : verb == 1 ? Create(env, second)
        : verb == 2 ? std::vector<std::string>{"repair", "-e", env, "-p", first}
                    : std::vector<std::string>{"remove", "-e", env};
    long n = 1;
    for (bool ended = true; ended && !HasFailure(); ++n) {
      if (verb > 0 && Envadm({"verify", "-e", env}).status != 0) {
        ASSERT_EQ(Envadm(Create(env, first)).status, 0) << n;
      }
      {
        ScopedSetting end("VELTestEndAtRegistryChange", std::to_string(n).c_str());
        const Result r = Envadm(args);
        ended = r.status == kEnded;
        if (!ended) {
          EXPECT_EQ(r.status, 0) << what << ": " << r.out << r.err;
        }
      }
      const Result v = Envadm({"verify", "-e", env});
      if (v.status != 0) {
        EXPECT_EQ(v.status, 40) << what << " ended before change " << n << ": " << v.out << v.err;
        nothingLeft(what, n);
      } else if (verb == 0) {
        const Result r = Envadm({"remove", "-e", env});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        nothingLeft(what, n);
      }
    }
    std::printf("%s made %ld changes of the registry\n", what, n - 2);
    EXPECT_GT(n, 10) << what;
    // Whatever the ends left, a remove leaves nothing.
    if (Envadm({"verify", "-e", env}).status == 0) {
      const Result r = Envadm({"remove", "-e", env});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    nothingLeft(what, n);
  }
}

}  // namespace
}  // namespace kt4test
