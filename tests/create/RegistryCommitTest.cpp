// VELInitEnv on the Windows registry: a creation is all or nothing there too, though the
// registry has no transaction (the backend writes into a staging key and moves it into place),
// and it costs one registry call per value plus a constant, and one more per value of an
// existing environment, which is read once.
#include "CreationFixture.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace kt4test {
namespace {

class RegistryCommit : public CreationTest {
 protected:
  // A user creation of the installation, messages off.
  int Create(const std::string& env, const std::string& paths) {
    VELUnicodeString name(env.c_str()), install(paths.c_str()), storage("C:\\Storage"), option(""),
        os(""), unused(""), newOption(""), type("interractif");
    return VELInitEnv(name, install, storage, option, os, unused, newOption, type, 0);
  }
  std::string WithVariables(int count, const std::string& value) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += "\\Reference Variables\\V" + std::to_string(i) + "=\"" + value + "\"\n";
    return Installation(UniqueName("inst"), "FileTreeRegistryDescriptor", text);
  }
  using Values = std::map<std::string, std::string>;
  Values Current(const std::string& env) const {
    Values out;
    for (const auto& [name, data] : Stored(VEL_HKEY_CURRENT_USER, env)) out[name] = data;
    return out;
  }
  // Whether the registry holds anything of a batch below the environments' key: a staging key
  // ("|" after U+FFFF) or the value of a move. Read with the registry's own calls.
  static bool BatchTraces() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\MORVANE\\VELVariables", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return false;
    HKEY staging = nullptr;
    const bool traces =
        RegOpenKeyExW(key, L"\xFFFF|staging", 0, KEY_READ, &staging) == ERROR_SUCCESS ||
        RegQueryValueExW(key, L"|staging", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    if (staging) RegCloseKey(staging);
    RegCloseKey(key);
    return traces;
  }
};

// The backend's counter for the tests of the registry calls the process has made; null when the
// backend has none.
using RegistryCounter = unsigned long long (*)();
RegistryCounter RegistryCallCounter() {
  static const RegistryCounter counter = reinterpret_cast<RegistryCounter>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"KT4GROUP.dll"), "VELTestRegistryCalls")));
  return counter;
}
unsigned long long RegistryCalls() {
  const RegistryCounter counter = RegistryCallCounter();
  return counter ? counter() : 0;
}

// Every change a creation makes fails in turn (the setting VELTestFailRegistryWrite, read only
// by the backend, fails the Nth change of a batch, as a full or damaged hive would): each failed
// creation gives 1 and leaves the environment exactly as it was before, the next one that gets
// through stores it whole, and no staging key or move value is left behind at any point.
TEST_F(RegistryCommit, ACreationThatFailsAtAnyChangeLeavesTheEarlierState) {
  const std::string oldInstall = WithVariables(3, "old");
  std::string text = "\\Reference Variables\\V0=\"new\"\n\\Reference Variables\\V1=\"new\"\n";
  text += "\\Reference Variables\\NEW1=\"new\"\n\\Reference Variables\\NEW2=\"new\"\n";
  const std::string newInstall = Installation(UniqueName("inst"), "FileTreeRegistryDescriptor", text);
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing environment" : "a fresh environment");
    const std::string env = NewEnv();
    Values before;
    if (existing) {
      ASSERT_EQ(Create(env, oldInstall), 0);
      before = Current(env);
      ASSERT_EQ(before.size(), 4u);
    }
    Values whole = before;
    whole[env] = newInstall;
    for (const char* name : {"V0", "V1", "NEW1", "NEW2"}) whole[name] = "new";

    int failures = 0;
    bool stored = false;
    for (int n = 1; n <= 40 && !stored; ++n) {
      SCOPED_TRACE("change " + std::to_string(n) + " fails");
      int result = -1;
      {
        ScopedSetting fail("VELTestFailRegistryWrite", std::to_string(n).c_str());
        result = Create(env, newInstall);
      }
      EXPECT_FALSE(BatchTraces());
      if (result == 0) {
        stored = true;
        EXPECT_EQ(Current(env), whole);
      } else {
        ++failures;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Current(env), before);
        EXPECT_EQ(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str()).IsOpen(), existing ? 1 : 0);
      }
    }
    EXPECT_TRUE(stored) << "the creation never got through";
    // The copy of the old key, the staging key, the values, the move: several steps each.
    EXPECT_GE(failures, existing ? 9 : 8);
  }
}

// The registry requests of a creation (under Wine each one a round trip to the Wine server):
// one per value plus a constant for a fresh environment; over an existing one, one more per old
// value (the old key is read once, name and data of a value in one request), and no more under
// a record of changes, whose questions about what each write replaces are answered from that
// reading. The calls of a creation of 1,000 values exceed those of 100 values by exactly the
// difference, and the constant is small.
TEST_F(RegistryCommit, ACreationCostsOneRegistryCallPerValuePlusAConstant) {
  ASSERT_NE(RegistryCallCounter(), nullptr) << "the backend's counter is missing";
  // An environment that is there all along, so that neither creation makes the common key.
  ASSERT_EQ(Create(NewEnv(), WithVariables(1, "x")), 0);
  struct Cost {
    long long fresh = 0, again = 0, recorded = 0, fewer = 0;
  };
  std::map<int, Cost> costs;
  // The calls of one creation beyond the given number.
  auto beyond = [](const std::function<int()>& create, long long expected) {
    const unsigned long long start = RegistryCalls();
    EXPECT_EQ(create(), 0);
    return static_cast<long long>(RegistryCalls() - start) - expected;
  };
  for (int count : {100, 1000}) {
    const std::string install = WithVariables(count, "C:\\Suite\\value");
    const std::string env = NewEnv();
    // The environment entry is one more value.
    const long long values = count + 1;
    costs[count].fresh = beyond([&] { return Create(env, install); }, values);
    ASSERT_EQ(Stored(VEL_HKEY_CURRENT_USER, env).size(), static_cast<size_t>(values));
    costs[count].again = beyond([&] { return Create(env, install); }, 2 * values);
    costs[count].recorded = beyond(
        [&] {
          VELChangeRecord record(VELChangeRecord::Apply);
          record.Start();
          const int result = Create(env, install);
          record.Stop();
          EXPECT_EQ(record.Changes().size(), static_cast<size_t>(values));
          return result;
        },
        2 * values);
    // A descriptor of half the variables: the other half is written back as it was.
    const std::string half = WithVariables(count / 2, "C:\\Suite\\value");
    costs[count].fewer = beyond([&] { return Create(env, half); }, 2 * values);
    EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, env).size(), static_cast<size_t>(values));
  }
  EXPECT_EQ(costs[1000].fresh, costs[100].fresh);
  EXPECT_EQ(costs[1000].again, costs[100].again);
  EXPECT_EQ(costs[1000].recorded, costs[100].recorded);
  EXPECT_EQ(costs[1000].fewer, costs[100].fewer);
  EXPECT_GT(costs[100].fresh, 0);
  EXPECT_LE(costs[100].fresh, 30);
  EXPECT_LE(costs[100].again, 30);
  EXPECT_LE(costs[100].recorded, costs[100].again + 5);
  EXPECT_LE(costs[100].fewer, 30);
  std::printf("registry calls beyond one per value: %lld fresh; beyond two per value over an "
              "existing one: %lld, %lld under a record, %lld with half the variables\n",
              costs[100].fresh, costs[100].again, costs[100].recorded, costs[100].fewer);
}

// Over an environment of many values the old key is read by several threads, each its own range
// of the values (where the machine has more than one processor). What they read is what a read
// in one thread gives: the old values the descriptor no longer lists stay, with their data. A
// value that appears in the key while they read it (another program writing there) makes the
// backend read the key again in one thread, so that the new key keeps that value too.
TEST_F(RegistryCommit, AReCreationKeepsWhatTheOldKeyHeldEvenWhenItChangesUnderTheRead) {
  using Hook = void (*)(void (*)());
  const Hook setHook = reinterpret_cast<Hook>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"KT4GROUP.dll"), "VELTestRegistryAfterParallelRead")));
  ASSERT_NE(setHook, nullptr) << "the backend's hook is missing";
  static std::wstring keyPath;
  static int reads = 0;
  static bool add = false;
  const std::string env = NewEnv();
  const std::string key = EnvKey(env);
  keyPath.assign(key.begin(), key.end());
  ASSERT_EQ(Create(env, WithVariables(1000, "old")), 0);
  Values expected = Current(env);
  ASSERT_EQ(expected.size(), 1001u);
  setHook([] {
    ++reads;
    HKEY k = nullptr;
    if (!add || RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS)
      return;
    const wchar_t data[] = L"under the read";
    RegSetValueExW(k, L"ADDED", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
    RegCloseKey(k);
  });
  for (bool change : {false, true}) {
    SCOPED_TRACE(change ? "a value added under the read" : "the key unchanged");
    add = change;
    reads = 0;
    const std::string half = WithVariables(500, change ? "newer" : "new");
    for (int i = 0; i < 500; ++i) expected["V" + std::to_string(i)] = change ? "newer" : "new";
    expected[env] = half;
    if (change) expected["ADDED"] = "under the read";
    const int result = Create(env, half);
    EXPECT_EQ(result, 0);
    if (reads == 0) {
      setHook(nullptr);
      GTEST_SKIP() << "one processor: the old key is read in one thread";
    }
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(Current(env), expected);
  }
  setHook(nullptr);
}

// A removal of an environment reads its key once, name and data of a value in one request, and
// removes it in one call at the commit: one registry request per value plus a constant, with or
// without a record of changes (which asks what each removal takes away).
TEST_F(RegistryCommit, ARemovalCostsOneRegistryCallPerValuePlusAConstant) {
  ASSERT_NE(RegistryCallCounter(), nullptr) << "the backend's counter is missing";
  // An environment that is there all along, so that no removal takes the common key.
  ASSERT_EQ(Create(NewEnv(), WithVariables(1, "x")), 0);
  auto remove = [](const std::string& env) {
    VELUnicodeString name(env.c_str()), option(""), unused("");
    return VELDelEnv(name, option, unused, 0);
  };
  std::map<int, std::pair<long long, long long>> costs;  // without and with a record
  for (int count : {100, 1000}) {
    const std::string install = WithVariables(count, "C:\\Suite\\value");
    for (bool recorded : {false, true}) {
      const std::string env = NewEnv();
      ASSERT_EQ(Create(env, install), 0);
      VELChangeRecord record(VELChangeRecord::Apply);
      if (recorded) record.Start();
      const unsigned long long start = RegistryCalls();
      EXPECT_EQ(remove(env), 0);
      const long long beyond = static_cast<long long>(RegistryCalls() - start) - (count + 1);
      if (recorded) {
        record.Stop();
        EXPECT_GE(record.Changes().size(), static_cast<size_t>(count + 1));
      }
      (recorded ? costs[count].second : costs[count].first) = beyond;
      EXPECT_TRUE(Stored(VEL_HKEY_CURRENT_USER, env).empty());
      EXPECT_EQ(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str()).IsOpen(), 0);
    }
  }
  EXPECT_EQ(costs[1000], costs[100]);
  EXPECT_LE(costs[100].first, 30);
  // The record asks besides whether the key and its parent hold other keys and values.
  EXPECT_LE(costs[100].second, 50);
  std::printf("registry calls of a removal beyond one per value: %lld, %lld under a record\n",
              costs[100].first, costs[100].second);
}

}  // namespace
}  // namespace kt4test

#else

TEST(RegistryCommit, RunsOnlyInTheWindowsBuild) {
  GTEST_SKIP() << "the staging key of a creation is the Windows registry's; the POSIX store has "
                  "a transaction (CreationTransaction)";
}

#endif
