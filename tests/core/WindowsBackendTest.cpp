// Checks of the Windows backend against the system itself: what the core stores in the registry,
// creates in the shell folders and saves as shell links is read back with the registry's and the
// system's own calls (and reg.exe), not only through the core.
#include "TestSupport.h"
#include "LnkInfo.h"

#ifdef _WIN32

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "RegistryCaseClasses.h"
#include "../../core/src/CaseFoldTable.h"

namespace {

std::wstring Wide(const std::string& s) {
  std::u16string u = VELUtf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(const std::wstring& s) {
  return VELUtf16ToUtf8(std::u16string(s.begin(), s.end()));
}

// A string value read with the registry's own calls, in the 64-bit view.
bool RawValue(HKEY root, const std::string& key, const std::string& name, std::wstring& data,
              DWORD* type = nullptr) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, Wide(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &h) != 0)
    return false;
  DWORD t = 0, size = 0;
  const std::wstring n = Wide(name);
  bool ok = RegQueryValueExW(h, n.c_str(), nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
  std::vector<BYTE> buffer(size + 2);
  ok = ok && RegQueryValueExW(h, n.c_str(), nullptr, &t, buffer.data(), &size) == ERROR_SUCCESS;
  RegCloseKey(h);
  if (!ok) return false;
  data.assign(reinterpret_cast<const wchar_t*>(buffer.data()), size / 2);
  while (!data.empty() && data.back() == 0) data.pop_back();
  if (type) *type = t;
  return true;
}

bool RawKeyExists(HKEY root, const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, Wide(key).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != 0) return false;
  RegCloseKey(h);
  return true;
}

std::string AsciiLower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string UniqueName() {
  std::random_device rd;
  return "T" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(rd());
}

// Every test gets its own key below "Software\MORVANE\KT4Test" in both scopes, removed with
// everything in it afterwards.
class WindowsRegistry : public kt4test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    key_ = "Software\\MORVANE\\KT4Test\\" + UniqueName();
  }
  void TearDown() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteTreeW(root, Wide(key_).c_str());
      RegDeleteKeyExW(root, L"Software\\MORVANE\\KT4Test", KEY_WOW64_64KEY, 0);  // when empty
    }
    Sandbox::TearDown();
  }
  std::string Name(const std::string& value) const { return key_ + "\\" + value; }

  std::string key_;
};

TEST_F(WindowsRegistry, StringValuesRoundTripInBothScopesAsRegSz) {
  struct Case {
    const char* name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"PLAIN", "C:\\Suite\\code\\bin;D:\\Other"},
      {"Accentué", "Clé d'accès é à ü"},
      {"Кириллица", "Путь\\к\\файлу"},
      {"日本語", "環境変数の値"},
      {"EMPTY", ""},
      {"LARGE", std::string(200000, 'x') + "ÿ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(MVPutEnv(Name(c.name).c_str(), c.value.c_str()), nullptr);
    ASSERT_NE(MVADMPutEnv(Name(c.name).c_str(), c.value.c_str(), nullptr), nullptr);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      std::wstring raw;
      DWORD type = 0;
      ASSERT_TRUE(RawValue(root, key_, c.name, raw, &type));
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      EXPECT_TRUE(raw == Wide(c.value));
    }
    const char* user = MVGetEnv(Name(c.name).c_str());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(std::string(user), c.value);
    const char* machine = MVADMGetEnv(Name(c.name).c_str(), nullptr);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(std::string(machine), c.value);
  }
}

TEST_F(WindowsRegistry, RegQueryReadsWhatTheCoreStored) {
  ASSERT_NE(MVPutEnv(Name("VELDIR").c_str(), "C:\\Suite\\Q7R19"), nullptr);
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::string reg = Narrow(system) + "\\reg.exe";
  std::string output;
  int status =
      kt4test::Run(reg, {"query", "HKCU\\" + key_, "/v", "VELDIR", "/reg:64"}, &output);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("VELDIR"), std::string::npos) << output;
  EXPECT_NE(output.find("REG_SZ"), std::string::npos) << output;
  EXPECT_NE(output.find("C:\\Suite\\Q7R19"), std::string::npos) << output;
}

TEST_F(WindowsRegistry, NamesMatchWithoutRegardToCaseAndKeepTheirCase) {
  ASSERT_NE(MVPutEnv(Name("MixedCase\\ValueName").c_str(), "one"), nullptr);
  std::string upper = key_;
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const char* found = MVGetEnv((upper + "\\MIXEDCASE\\valuename").c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "one");
  // Replacing through another spelling keeps one value, with the case it was first written in.
  ASSERT_NE(MVPutEnv((upper + "\\mixedcase\\VALUENAME").c_str(), "two"), nullptr);
  VELRegistry reg(VEL_HKEY_CURRENT_USER, (key_ + "\\MixedCase").c_str());
  char name[64], data[64];
  ASSERT_NE(reg.Enum(name, sizeof name, data, sizeof data, 0), 0);
  EXPECT_STREQ(name, "ValueName");
  EXPECT_STREQ(data, "two");
  EXPECT_EQ(reg.Enum(name, sizeof name, data, sizeof data, 0), 0);
  VELRegistry parent(VEL_HKEY_CURRENT_USER, key_.c_str());
  ASSERT_NE(parent.EnumKey(name, sizeof name), 0);
  EXPECT_STREQ(name, "MixedCase");
}

// The core's case folding is the registry's own, for every UTF-16 unit: the registry is asked, as
// the table's generator asks it (tools/casefold), and its answer must be the checked-in table.
TEST(WindowsCaseFolding, TheTableIsTheRegistrysFoldOfEveryUnit) {
  std::vector<char16_t> registry;
  std::string error;
  ASSERT_TRUE(kt4casefold::RegistryFolds(Wide("Software\\KT4 case classes " + UniqueName()).c_str(),
                                         registry, error))
      << error;
  std::vector<char16_t> table(0x10000);
  for (size_t c = 0; c < table.size(); ++c) table[c] = static_cast<char16_t>(c);
  for (const auto& fold : vel::casefold::kFolds) table[fold[0]] = fold[1];
  int differ = 0;
  for (size_t c = 1; c < table.size(); ++c) {
    if (registry[c] == table[c]) continue;
    if (++differ <= 20)
      ADD_FAILURE() << std::hex << "unit " << c << ": the registry folds it to " << unsigned(registry[c])
                    << ", the table to " << unsigned(table[c]);
  }
  EXPECT_EQ(differ, 0);
}

TEST_F(WindowsRegistry, ABareNameNeverReachesAValueAtTheRoot) {
  // A value at the root of the user's registry whose name a bare text would give.
  const std::string bare = UniqueName();
  const std::wstring wide = Wide(bare);
  const wchar_t data[] = L"keep";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, nullptr, wide.c_str(), REG_SZ, data, sizeof data),
            ERROR_SUCCESS);
  EXPECT_EQ(MVDelEnv(bare.c_str()), 0);
  EXPECT_EQ(MVDelEnv(("\\" + bare).c_str()), 0);
  EXPECT_EQ(MVDelEnv(("\\\\" + bare).c_str()), 0);
  EXPECT_EQ(MVGetEnv(("\\" + bare).c_str()), nullptr);
  EXPECT_EQ(MVPutEnv(("\\" + bare).c_str(), "changed"), nullptr);
  std::wstring raw;
  EXPECT_TRUE(RawValue(HKEY_CURRENT_USER, "", bare, raw));
  EXPECT_TRUE(raw == L"keep");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, nullptr, wide.c_str());
}

TEST_F(WindowsRegistry, DelEnvRemovesOneValueOnce) {
  ASSERT_NE(MVPutEnv(Name("ENV\\A").c_str(), "1"), nullptr);
  ASSERT_NE(MVPutEnv(Name("ENV\\B").c_str(), "2"), nullptr);
  EXPECT_EQ(MVDelEnv(Name("env\\a").c_str()), 1);
  EXPECT_EQ(MVDelEnv(Name("ENV\\A").c_str()), 0);
  EXPECT_EQ(MVDelEnv(Name("MISSING\\A").c_str()), 0);
  std::wstring raw;
  EXPECT_FALSE(RawValue(HKEY_CURRENT_USER, key_ + "\\ENV", "A", raw));
  EXPECT_TRUE(RawValue(HKEY_CURRENT_USER, key_ + "\\ENV", "B", raw));
}

TEST_F(WindowsRegistry, ClrEnvLeavesAKeyThatStillHoldsOtherKeys) {
  ASSERT_NE(MVPutEnv(Name("Parent\\VALUE").c_str(), "p"), nullptr);
  ASSERT_NE(MVPutEnv(Name("Parent\\Child\\VALUE").c_str(), "c"), nullptr);
  EXPECT_EQ(MVClrEnv(Name("Parent").c_str()), 0);
  std::wstring raw;
  EXPECT_TRUE(RawValue(HKEY_CURRENT_USER, key_ + "\\Parent", "VALUE", raw));
  EXPECT_TRUE(RawValue(HKEY_CURRENT_USER, key_ + "\\Parent\\Child", "VALUE", raw));
  VELString message;
  EXPECT_NE(VELRegistryLastError(&message), 0);

  EXPECT_EQ(MVClrEnv(Name("Parent\\Child").c_str()), 1);
  EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\Parent\\Child"));
  EXPECT_EQ(MVClrEnv(Name("parent").c_str()), 1);  // its values go with it
  EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\Parent"));
  EXPECT_EQ(MVClrEnv(Name("Parent").c_str()), 0);
  // The root itself is never a key to remove.
  EXPECT_EQ(MVClrEnv(""), 0);
  EXPECT_EQ(MVClrEnv("\\"), 0);
  EXPECT_EQ(MVADMClrEnv("\\\\", nullptr), 0);
  EXPECT_TRUE(RawKeyExists(HKEY_CURRENT_USER, "Software"));
}

TEST_F(WindowsRegistry, EnumDeliversEveryValueOnceEvenWhileTheyAreRemoved) {
  const std::vector<std::string> names = {"C", "A", "B", "Éé", "D"};
  for (const auto& n : names) ASSERT_NE(MVPutEnv(Name("E\\" + n).c_str(), (n + "-data").c_str()), nullptr);
  VELRegistry reg(VEL_HKEY_CURRENT_USER, (key_ + "\\E").c_str());
  ASSERT_NE(reg.IsOpen(), 0);
  std::vector<std::string> seen;
  char name[2048], data[2048];
  while (reg.Enum(name, sizeof name, data, sizeof data, 0)) {
    EXPECT_EQ(std::string(data), std::string(name) + "-data");
    seen.push_back(name);
    // Removing the value just read must not make the enumeration skip the next one.
    EXPECT_EQ(MVDelEnv(Name("E\\" + seen.back()).c_str()), 1);
  }
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(reg.Enum(name, sizeof name, data, sizeof data, 0), 0);

  VELRegistry missing(VEL_HKEY_CURRENT_USER, (key_ + "\\NoSuchKey").c_str());
  EXPECT_EQ(missing.IsOpen(), 0);
  EXPECT_EQ(missing.Enum(name, sizeof name, data, sizeof data, 0), 0);
}

TEST_F(WindowsRegistry, EnumCutsTextsToTheBuffersAtACharacterBoundary) {
  ASSERT_NE(MVPutEnv(Name("Cut\\ÉÉÉ").c_str(), "ЖЖЖЖ"), nullptr);
  VELRegistry reg(VEL_HKEY_CURRENT_USER, (key_ + "\\Cut").c_str());
  char name[4], data[6];
  ASSERT_NE(reg.Enum(name, sizeof name, data, sizeof data, 0), 0);
  EXPECT_STREQ(name, "É");    // 3 bytes of room: one whole character of two bytes
  EXPECT_STREQ(data, "ЖЖ");   // 5 bytes of room: two whole characters
}

TEST_F(WindowsRegistry, BatchWritesSurviveRemovalOfItsKeyAndCommitFlushes) {
  VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, Name("ENV").c_str());
  ASSERT_NE(batch.IsActive(), 0);
  for (int i = 0; i < 200; ++i) {
    const std::string n = Name("ENV\\VAR" + std::to_string(i));
    ASSERT_NE(MVPutEnv(n.c_str(), std::to_string(i).c_str()), nullptr) << i;
  }
  ASSERT_NE(MVGetEnv(Name("ENV\\VAR7").c_str()), nullptr);
  EXPECT_STREQ(MVGetEnv(Name("ENV\\VAR7").c_str()), "7");
  // The batch keeps the key open; removing it must not leave the batch writing into a deleted key.
  EXPECT_EQ(MVClrEnv(Name("ENV").c_str()), 1);
  EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\ENV"));
  ASSERT_NE(MVPutEnv(Name("ENV\\AGAIN").c_str(), "yes"), nullptr);
  EXPECT_NE(batch.Commit(), 0);
  std::wstring raw;
  ASSERT_TRUE(RawValue(HKEY_CURRENT_USER, key_ + "\\ENV", "AGAIN", raw));
  EXPECT_TRUE(raw == L"yes");
  EXPECT_FALSE(RawValue(HKEY_CURRENT_USER, key_ + "\\ENV", "VAR7", raw));
}

// The staging key of the Windows backend: "|" (which no environment name holds) after U+FFFF.
const std::string kStaging = "\xEF\xBF\xBF|staging";

// The values of a key read with the registry's own calls, by name; empty when there is no key.
std::map<std::string, std::string> RawValues(HKEY root, const std::string& key) {
  std::map<std::string, std::string> out;
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, Wide(key).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != 0) return out;
  std::vector<BYTE> data(4096);
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    DWORD size = static_cast<DWORD>(data.size());
    const LONG rc = RegEnumValueW(h, i, name, &nameLength, nullptr, nullptr, data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      data.resize(size + 2);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    out[Narrow(std::wstring(name, nameLength))] = Narrow(text);
  }
  RegCloseKey(h);
  return out;
}

void RawPut(HKEY root, const std::string& key, const std::string& name, const std::string& data) {
  const std::wstring text = Wide(data);
  ASSERT_EQ(RegSetKeyValueW(root, Wide(key).c_str(), Wide(name).c_str(), REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
}

using Values = std::map<std::string, std::string>;

// A batch on the key ENV changes it as one: nothing of it is seen from outside until the
// commit, and a batch that ends without one leaves the key as it was, without a trace.
TEST_F(WindowsRegistry, ABatchChangesItsKeyAllAtOnceOrNotAtAll) {
  struct Case {
    HKEY raw;
    VELRootKey root;
    bool commit;
  } const cases[] = {
      {HKEY_CURRENT_USER, VEL_HKEY_CURRENT_USER, false},
      {HKEY_CURRENT_USER, VEL_HKEY_CURRENT_USER, true},
      {HKEY_LOCAL_MACHINE, VEL_HKEY_LOCAL_MACHINE, true},
  };
  auto put = [](VELRootKey root, const std::string& name, const char* value) {
    return root == VEL_HKEY_LOCAL_MACHINE ? MVADMPutEnv(name.c_str(), value, nullptr)
                                          : MVPutEnv(name.c_str(), value);
  };
  auto get = [](VELRootKey root, const std::string& name) {
    return root == VEL_HKEY_LOCAL_MACHINE ? MVADMGetEnv(name.c_str(), nullptr)
                                          : MVGetEnv(name.c_str());
  };
  auto del = [](VELRootKey root, const std::string& name) {
    return root == VEL_HKEY_LOCAL_MACHINE ? MVADMDelEnv(name.c_str(), nullptr)
                                          : MVDelEnv(name.c_str());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root == VEL_HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU") +
                 (c.commit ? " committed" : " not committed"));
    const std::string env = key_ + "\\ENV";
    RegDeleteTreeW(c.raw, Wide(env).c_str());
    RawPut(c.raw, env, "KEPT", "old");
    RawPut(c.raw, env, "CHANGED", "old");
    RawPut(c.raw, env, "GONE", "old");
    const Values before = RawValues(c.raw, env);
    {
      VELRegistryBatch batch(c.root, Name("ENV").c_str());
      ASSERT_NE(batch.IsActive(), 0);
      EXPECT_EQ(del(c.root, Name("ENV\\GONE")), 1);
      EXPECT_EQ(del(c.root, Name("ENV\\GONE")), 0);
      EXPECT_EQ(get(c.root, Name("ENV\\GONE")), nullptr);
      ASSERT_NE(put(c.root, Name("ENV\\CHANGED"), "new"), nullptr);
      ASSERT_NE(put(c.root, Name("ENV\\ADDED"), "new"), nullptr);
      // The batch reads its own writes; the registry outside still has the key as it was.
      EXPECT_STREQ(get(c.root, Name("ENV\\CHANGED")), "new");
      EXPECT_STREQ(get(c.root, Name("ENV\\KEPT")), "old");
      EXPECT_EQ(RawValues(c.raw, env), before);
      if (c.commit) {
        VELString error;
        EXPECT_NE(batch.Commit(), 0) << (VELRegistryLastError(&error), error.ConvertToChar());
      }
    }
    const Values after =
        c.commit ? Values{{"KEPT", "old"}, {"CHANGED", "new"}, {"ADDED", "new"}} : before;
    EXPECT_EQ(RawValues(c.raw, env), after);
    // Only the key itself is left below its parent: no staging key, no value of the move.
    VELRegistry parent(c.root, key_.c_str());
    char name[256];
    std::vector<std::string> keys;
    while (parent.EnumKey(name, sizeof name)) keys.push_back(name);
    EXPECT_EQ(keys, std::vector<std::string>{"ENV"});
    EXPECT_FALSE(RawKeyExists(c.raw, key_ + "\\" + kStaging));
    EXPECT_TRUE(RawValues(c.raw, key_).empty());
  }
}

// A batch reads its key's old values once and writes into the staging key only what it changes;
// at the commit every value it neither wrote nor removed is there as it was, with its type and
// its whole data, and so are keys below it. Reads in between (the batch's own, an enumeration)
// see the key as the batch has it.
TEST_F(WindowsRegistry, ABatchKeepsWhatItDoesNotWriteWithItsTypeAndData) {
  const std::string env = key_ + "\\ENV";
  const std::string longText(10000, 'x');  // beyond the first answer buffer of every read
  for (bool enumerate : {false, true}) {
    SCOPED_TRACE(enumerate ? "enumerated in the batch" : "not enumerated");
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(env).c_str());
    RawPut(HKEY_CURRENT_USER, env, "KEPT", "old");
    RawPut(HKEY_CURRENT_USER, env, "CHANGED", "old");
    RawPut(HKEY_CURRENT_USER, env, "GONE", "old");
    RawPut(HKEY_CURRENT_USER, env, "LONG", longText);
    RawPut(HKEY_CURRENT_USER, env + "\\SUB", "INNER", "below");
    const DWORD number = 42;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Wide(env).c_str(), L"NUMBER", REG_DWORD, &number,
                              sizeof number),
              ERROR_SUCCESS);
    {
      VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, env.c_str());
      ASSERT_NE(batch.IsActive(), 0);
      EXPECT_STREQ(MVGetEnv((env + "\\LONG").c_str()), longText.c_str());
      ASSERT_NE(MVPutEnv((env + "\\changed").c_str(), "new"), nullptr);
      ASSERT_NE(MVPutEnv((env + "\\ADDED").c_str(), "new"), nullptr);
      EXPECT_EQ(MVDelEnv((env + "\\GONE").c_str()), 1);
      EXPECT_EQ(MVDelEnv((env + "\\GONE").c_str()), 0);
      EXPECT_EQ(MVDelEnv((env + "\\NEVER").c_str()), 0);
      EXPECT_STREQ(MVGetEnv((env + "\\KEPT").c_str()), "old");
      EXPECT_STREQ(MVGetEnv((env + "\\CHANGED").c_str()), "new");
      EXPECT_EQ(MVGetEnv((env + "\\GONE").c_str()), nullptr);
      EXPECT_EQ(MVGetEnv((env + "\\NUMBER").c_str()), nullptr);  // not a string
      EXPECT_STREQ(MVGetEnv((env + "\\SUB\\INNER").c_str()), "below");
      if (enumerate) {
        VELRegistry key(VEL_HKEY_CURRENT_USER, env.c_str());
        std::vector<char> name(64), data(20000);
        Values seen;
        while (key.Enum(name.data(), 64, data.data(), 20000, 0)) seen[name.data()] = data.data();
        EXPECT_EQ(seen, (Values{{"KEPT", "old"}, {"changed", "new"}, {"ADDED", "new"},
                                {"LONG", longText}, {"NUMBER", ""}}));
        // Removed after the enumeration: the value is gone from the staging key as well.
        EXPECT_EQ(MVDelEnv((env + "\\KEPT").c_str()), 1);
        EXPECT_EQ(MVGetEnv((env + "\\KEPT").c_str()), nullptr);
      }
      // Nothing of it is seen outside before the commit.
      std::wstring raw;
      ASSERT_TRUE(RawValue(HKEY_CURRENT_USER, env, "GONE", raw));
      EXPECT_NE(batch.Commit(), 0);
    }
    Values expected{{"changed", "new"}, {"ADDED", "new"}, {"LONG", longText}, {"NUMBER", "*"}};
    if (!enumerate) expected["KEPT"] = "old";
    Values after = RawValues(HKEY_CURRENT_USER, env);
    if (after.count("NUMBER")) after["NUMBER"] = "*";  // its bytes, compared below
    EXPECT_EQ(after, expected);
    DWORD type = 0, read = 0, size = sizeof read;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, Wide(env).c_str(), L"NUMBER", RRF_RT_ANY, &type,
                           &read, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, number);
    EXPECT_EQ(RawValues(HKEY_CURRENT_USER, env + "\\SUB"), (Values{{"INNER", "below"}}));
    EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\" + kStaging));
  }
}

// The keys a batch made above its key go with it when it ends without its commit, and a batch
// that takes its own writes back key by key (as a record of changes undoes a failed run inside
// an outer batch) leaves nothing, committed or not.
TEST_F(WindowsRegistry, WhatABatchMadeAboveItsKeyGoesWithIt) {
  const std::string env = key_ + "\\Level\\ENV";
  for (bool takeBack : {false, true}) {
    for (bool commit : {false, true}) {
      if (!takeBack && commit) continue;  // a committed creation stays, as tested above
      SCOPED_TRACE(std::string(takeBack ? "taken back" : "left") + (commit ? ", committed" : ""));
      ASSERT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_));
      {
        VELRegistryBatch outer(VEL_HKEY_CURRENT_USER, env.c_str());
        {
          VELRegistryBatch inner(VEL_HKEY_CURRENT_USER, env.c_str());
          ASSERT_NE(MVPutEnv((env + "\\A").c_str(), "1"), nullptr);
          ASSERT_NE(MVPutEnv((env + "\\B").c_str(), "2"), nullptr);
          EXPECT_NE(inner.Commit(), 0);
        }
        EXPECT_TRUE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\Level"));
        if (takeBack) {
          EXPECT_EQ(MVDelEnv((env + "\\B").c_str()), 1);
          EXPECT_EQ(MVDelEnv((env + "\\A").c_str()), 1);
          EXPECT_EQ(MVClrEnv(env.c_str()), 1);
          EXPECT_EQ(MVClrEnv((key_ + "\\Level").c_str()), 1);
          EXPECT_EQ(MVClrEnv(key_.c_str()), 1);
        }
        if (commit) {
          EXPECT_NE(outer.Commit(), 0);
        }
      }
      EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\Level"));
      EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_));
    }
  }
}

// What a batch that died at some point leaves, and what the next listing of the parent's keys,
// or the next batch below it, makes of it: the staging key goes, unless the parent's value
// "|staging" says that its move into place had begun; then the move is finished.
TEST_F(WindowsRegistry, WhatADeadBatchLeftIsFinishedOrTakenBack) {
  struct Case {
    const char* what;
    const char* move;      // the parent's value "|staging", or null
    const char* stage;     // the staging key's value A, or null for no staging key
    const char* old;       // ENV's value A, or null for no ENV
    const char* expected;  // ENV's value A afterwards, or null for no ENV
  } const cases[] = {
      {"died while writing a fresh key", nullptr, "new", nullptr, nullptr},
      {"died while writing over a key", nullptr, "new", "old", "old"},
      {"died before the old key went", "ENV", "new", "old", "new"},
      {"died before the rename", "ENV", "new", nullptr, "new"},
      {"died before the value went", "ENV", nullptr, "new", "new"},
      {"a value that names no key of one level", "..\\ENV", "new", "old", "old"},
  };
  for (bool byListing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (byListing ? ", then a listing" : ", then a batch"));
      RegDeleteTreeW(HKEY_CURRENT_USER, Wide(key_).c_str());
      RawPut(HKEY_CURRENT_USER, key_ + "\\OTHER", "X", "1");
      if (c.stage) RawPut(HKEY_CURRENT_USER, key_ + "\\" + kStaging, "A", c.stage);
      if (c.old) RawPut(HKEY_CURRENT_USER, key_ + "\\ENV", "A", c.old);
      if (c.move) RawPut(HKEY_CURRENT_USER, key_, "|staging", c.move);

      if (byListing) {
        VELRegistry parent(VEL_HKEY_CURRENT_USER, key_.c_str());
        char name[256];
        std::vector<std::string> keys;
        while (parent.EnumKey(name, sizeof name)) keys.push_back(name);
        std::sort(keys.begin(), keys.end());
        // The listing shows the keys as they are once the dead batch is dealt with.
        const std::vector<std::string> listed =
            c.expected ? std::vector<std::string>{"ENV", "OTHER"} : std::vector<std::string>{"OTHER"};
        EXPECT_EQ(keys, listed);
      } else {
        VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, Name("OTHER").c_str());
        ASSERT_NE(MVPutEnv(Name("OTHER\\Y").c_str(), "2"), nullptr);
        EXPECT_NE(batch.Commit(), 0);
      }
      std::wstring a;
      EXPECT_EQ(RawValue(HKEY_CURRENT_USER, key_ + "\\ENV", "A", a), c.expected != nullptr);
      if (c.expected) {
        EXPECT_EQ(Narrow(a), c.expected);
      }
      EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\" + kStaging));
      EXPECT_TRUE(RawValues(HKEY_CURRENT_USER, key_).empty());
    }
  }
}

// A key that is not there is an answer; a key that may not be read is a failure, never "not
// there".
TEST_F(WindowsRegistry, ReadsTellAKeyThatIsNotThereFromOneThatCannotBeRead) {
  ASSERT_NE(MVPutEnv(Name("ENV\\A").c_str(), "1"), nullptr);
  const char* value = nullptr;
  EXPECT_EQ(VELRegistryRead(VEL_HKEY_CURRENT_USER, Name("ENV\\a").c_str(), &value),
            VEL_REGISTRY_FOUND);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(VELRegistryRead(VEL_HKEY_CURRENT_USER, Name("ENV\\B").c_str(), &value),
            VEL_REGISTRY_ABSENT);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(VELRegistryRead(VEL_HKEY_CURRENT_USER, Name("MISSING\\A").c_str(), &value),
            VEL_REGISTRY_ABSENT);
  VELRegistry missing(VEL_HKEY_CURRENT_USER, Name("MISSING").c_str());
  EXPECT_EQ(missing.IsOpen(), 0);
  EXPECT_EQ(missing.Failed(), 0);

  // A key whose access list grants nothing: opening it to read is refused.
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key_ + "\\Closed").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, L"A", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ACL acl;
  InitializeAcl(&acl, sizeof acl, ACL_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
  const LONG set = RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, &sd);
  RegCloseKey(h);
  // Opened to everyone again at the end, so that the key can be removed with the test's own.
  struct Reopen {
    std::wstring key;
    ~Reopen() {
      HKEY k = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, WRITE_DAC | KEY_WOW64_64KEY, &k) != 0)
        return;
      SECURITY_DESCRIPTOR open;
      InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
      SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
      RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &open);
      RegCloseKey(k);
    }
  } reopen{Wide(key_ + "\\Closed")};
  HKEY probe = nullptr;
  const LONG open = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key_ + "\\Closed").c_str(), 0,
                                  KEY_QUERY_VALUE | KEY_WOW64_64KEY, &probe);
  if (probe) RegCloseKey(probe);
  if (set != ERROR_SUCCESS || open != ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "this registry does not refuse a key by its access list (Wine)";
  VELRegistryResetError();
  EXPECT_EQ(VELRegistryRead(VEL_HKEY_CURRENT_USER, Name("Closed\\A").c_str(), &value),
            VEL_REGISTRY_FAILED);
  VELString message;
  EXPECT_EQ(VELRegistryLastError(&message), ERROR_ACCESS_DENIED);
  VELRegistry closed(VEL_HKEY_CURRENT_USER, Name("Closed").c_str());
  EXPECT_EQ(closed.IsOpen(), 0);
  EXPECT_EQ(closed.Failed(), 1);
}

// A dead batch that deleted the old key and did not rename the staging key yet leaves the key
// missing for a moment: a read of it finishes the move, so that no reader takes the environment
// for gone.
TEST_F(WindowsRegistry, AReadOfAKeyWhoseMoveADeadBatchLeftFinishesIt) {
  struct Case {
    const char* what;
    bool (*read)(const std::string& key);
  } const cases[] = {
      {"a value read", [](const std::string& key) {
         const char* a = MVGetEnv((key + "\\ENV\\A").c_str());
         return a && std::string(a) == "new";
       }},
      {"the key looked for", [](const std::string& key) {
         return VELRegistry(VEL_HKEY_CURRENT_USER, (key + "\\ENV").c_str()).IsOpen() != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_CURRENT_USER, Wide(key_).c_str());
    RawPut(HKEY_CURRENT_USER, key_ + "\\" + kStaging, "A", "new");
    RawPut(HKEY_CURRENT_USER, key_, "|staging", "ENV");
    EXPECT_TRUE(c.read(key_));
    std::wstring a;
    ASSERT_TRUE(RawValue(HKEY_CURRENT_USER, key_ + "\\ENV", "A", a));
    EXPECT_EQ(Narrow(a), "new");
    EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, key_ + "\\" + kStaging));
    EXPECT_TRUE(RawValues(HKEY_CURRENT_USER, key_).empty());
  }
}

TEST_F(WindowsRegistry, LastErrorKeepsTheOsCodeAndNamesIt) {
  // A volatile key cannot hold a lasting one: the registry refuses with its own code.
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key_ + "\\Volatile").c_str(), 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(h);
  EXPECT_EQ(MVPutEnv(Name("Volatile\\Child\\VALUE").c_str(), "x"), nullptr);
  VELString message;
  EXPECT_EQ(VELRegistryLastError(&message), ERROR_CHILD_MUST_BE_VOLATILE);
  const std::string text = message.ConvertToChar();
  EXPECT_NE(text.find("Volatile"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(ERROR_CHILD_MUST_BE_VOLATILE)), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------

class WindowsFiles : public kt4test::Sandbox {};

TEST_F(WindowsFiles, SavedEnvironmentFileKeepsItsAttributesAndLeavesNoTemporaryFile) {
  const std::string dir = Work("envs");
  const std::string file = kt4test::Join(dir, "Q7R19.env");
  kt4test::WriteFile(file, "# comment\r\nA=1\r\n");
  ASSERT_TRUE(SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_HIDDEN));
  {
    VELSysEnvManager manager;
    VELSysEnv* env = nullptr;
    ASSERT_EQ(manager.Read(VELUnicodeString(file.c_str()), 1, env, 2), 0);
    env->PutEnv("A", "2", 1, 0, "");
    ASSERT_EQ(manager.Write(env, 1), 0);
  }
  EXPECT_EQ(kt4test::ReadFile(file), "# comment\r\nA=2\r\n");
  DWORD attributes = GetFileAttributesW(Wide(file).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(kt4test::ListFiles(dir), std::vector<std::string>{"Q7R19.env"});
}

TEST_F(WindowsFiles, AFileThatCannotBeReplacedStaysAsItWas) {
  const std::string dir = Work("envs");
  const std::string file = kt4test::Join(dir, "Q7R19.env");
  kt4test::WriteFile(file, "A=1\n");
  ASSERT_TRUE(SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
  {
    VELSysEnvManager manager;
    VELSysEnv* env = nullptr;
    ASSERT_EQ(manager.Read(VELUnicodeString(file.c_str()), 1, env, 2), 0);
    env->PutEnv("A", "2", 1, 0, "");
    EXPECT_NE(manager.Write(env, 1), 0);
  }
  EXPECT_EQ(kt4test::ReadFile(file), "A=1\n");
  EXPECT_EQ(kt4test::ListFiles(dir), std::vector<std::string>{"Q7R19.env"});
  SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The explicit access-control list of a saved file, as SDDL; empty when it cannot be read.
std::wstring Dacl(const std::string& file) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(Wide(file).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return L"";
  wchar_t* text = nullptr;
  std::wstring out;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &text, nullptr))
    out = text;
  LocalFree(text);
  LocalFree(sd);
  return out;
}

int ChangeVariable(const std::string& file, const char* value) {
  VELSysEnvManager manager;
  VELSysEnv* env = nullptr;
  if (manager.Read(VELUnicodeString(file.c_str()), 1, env, 2) != 0 || !env) return -1;
  env->PutEnv("A", value, 1, 0, "");
  return manager.Write(env, 1);
}

// A change of a variable keeps the file's own access-control list (ReplaceFileW), here one that
// lets only the system and the user at the file.
TEST_F(WindowsFiles, ASaveKeepsTheFilesAccessControlList) {
  const std::string file = kt4test::Join(Work("envs"), "Q7R19.env");
  kt4test::WriteFile(file, "A=1\n");
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid));
  const std::wstring wanted = L"D:P(A;;FA;;;SY)(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wanted.c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  const DWORD set = SetNamedSecurityInfoW(
      const_cast<wchar_t*>(Wide(file).c_str()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
  const std::wstring before = Dacl(file);
  // Wine answers success but keeps no list of its own on a file (it derives one from the Unix
  // mode), so there is nothing to keep there.
  if (before != wanted) GTEST_SKIP() << "this system keeps no explicit access-control list on a file";
  ASSERT_EQ(ChangeVariable(file, "2"), 0);
  EXPECT_EQ(kt4test::ReadFile(file), "A=2\n");
  EXPECT_TRUE(Dacl(file) == before) << Narrow(Dacl(file));
}

// A file another program holds open without letting it be replaced (a scanner, an editor) is
// waited for (about two seconds); one held for longer makes the save fail and stays as it was.
TEST_F(WindowsFiles, ASaveWaitsBrieflyForAFileHeldOpen) {
  const std::string dir = Work("envs");
  const std::string file = kt4test::Join(dir, "Q7R19.env");
  kt4test::WriteFile(file, "A=1\n");
  // Whether the save has made its temporary copy beside the file, and so tries to replace it.
  auto replacing = [&] {
    for (const auto& name : kt4test::ListFiles(dir))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    return false;
  };
  struct Case {
    const char* what;
    bool saved;
  } const cases[] = {{"let go while the save waits", true}, {"held for the whole save", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = kt4test::ReadFile(file);
    HANDLE held = CreateFileW(Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::atomic<bool> saveEnded{false};
    std::thread holder([&] {
      // The holder lets go when the save has begun to replace the file (and a moment more, so
      // that the save's first try meets the file held), well inside its wait; or only when the
      // save has ended.
      while (!saveEnded && !(c.saved && replacing())) Sleep(1);
      if (!saveEnded) Sleep(50);
      CloseHandle(held);
    });
    const int result = ChangeVariable(file, c.saved ? "2" : "3");
    saveEnded = true;
    holder.join();
    EXPECT_EQ(result == 0, c.saved);
    EXPECT_EQ(kt4test::ReadFile(file), c.saved ? "A=2\n" : content);
    EXPECT_EQ(kt4test::ListFiles(dir), std::vector<std::string>{"Q7R19.env"});
  }
}

// Paths past MAX_PATH: folders, environment files, their search and removal. (Windows needs
// the "\\?\" form for them unless long paths are turned on for the system; Wine takes both.)
TEST_F(WindowsFiles, PathsPastMaxPathWork) {
  std::string dir = Work("long");
  ASSERT_EQ(VELMkdir(dir.c_str()), 0);
  for (char c = 'a'; dir.size() < 300; ++c) {
    dir += "\\" + std::string(60, c);
    ASSERT_EQ(VELMkdir(dir.c_str()), 0) << dir.size();
  }
  EXPECT_EQ(VELFileAccess(dir.c_str(), 0), 0);
  const std::string file = dir + "\\Q7R19.env";
  {
    HANDLE h = CreateFileW(Wide("\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "A=1\nB=${A}x\n", 12, &written, nullptr);
    CloseHandle(h);
  }
  EXPECT_EQ(VELChVELEnv(file.c_str(), "A", "2"), 0);
  char* value = nullptr;
  ASSERT_EQ(VELReadVELEnvExp(file.c_str(), "B", &value, 0), 0);
  EXPECT_STREQ(value, "2x");
  VELFreeVELEnvValue(value);
  const VELUnicodeString found(VELFindPath("Q7R19.env", ("C:\\nowhere;" + dir).c_str()));
  EXPECT_STREQ(found.ConvertToChar(), file.c_str());
  VELUnicodeString text(file.c_str());
  EXPECT_EQ(VELDeleteFile(&text), 0);
  EXPECT_NE(VELFileAccess(file.c_str(), 0), 0);
  const std::u16string wide = VELUtf8ToUtf16(dir);
  EXPECT_NE(VELRemoveDirectoryW(wide.c_str()), 0);
  EXPECT_NE(VELFileAccess(dir.c_str(), 0), 0);
}

TEST_F(WindowsFiles, MkdirSetsErrnoAndNonAsciiPathsWork) {
  const std::string dir = Work("Dossier été Папка");
  EXPECT_EQ(VELMkdir(dir.c_str()), 0);
  DWORD attributes = GetFileAttributesW(Wide(dir).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  errno = 0;
  EXPECT_EQ(VELMkdir(dir.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(VELMkdir(Work("missing\\child").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(VELFileAccess(dir.c_str(), 0), 0);
  const std::u16string wide = VELUtf8ToUtf16(dir);
  EXPECT_NE(VELRemoveDirectoryW(wide.c_str()), 0);
  EXPECT_EQ(VELFileAccess(dir.c_str(), 0), -1);
}

TEST_F(WindowsFiles, LinksToFoldersAreRemovedAsLinksAndNeverOpenedAsFolders) {
  const std::string target = Work("target");
  const std::string link = Work("link");
  kt4test::WriteFile(kt4test::Join(target, "inside.txt"), "x");
  const BOOL made = CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                                       SYMBOLIC_LINK_FLAG_DIRECTORY |
                                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD linkAttributes = GetFileAttributesW(Wide(link).c_str());
  // Wine 8 answers success without making the link; Windows refuses it to a user without the
  // privilege when developer mode is off.
  if (!made || linkAttributes == INVALID_FILE_ATTRIBUTES ||
      !(linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system made no symbolic link to a folder for the test";
  VELDirectory handle;
  EXPECT_NE(VELOpenDirectory(link.c_str(), &handle), 0);
  EXPECT_EQ(VELOpenDirectory(target.c_str(), &handle), 0);
  EXPECT_EQ(VELCloseDirectory(&handle), 0);

  VELUnicodeString linkText(link.c_str());
  EXPECT_EQ(VELDeleteFile(&linkText), 0);
  EXPECT_FALSE(kt4test::Exists(link));
  EXPECT_TRUE(kt4test::Exists(kt4test::Join(target, "inside.txt")));

  ASSERT_TRUE(CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY |
                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  const std::u16string wide = VELUtf8ToUtf16(link);
  EXPECT_NE(VELRemoveDirectoryW(wide.c_str()), 0);
  EXPECT_FALSE(kt4test::Exists(link));
  EXPECT_TRUE(kt4test::Exists(kt4test::Join(target, "inside.txt")));
}

TEST_F(WindowsFiles, EnvironmentChangesReachTheProcessAndTheRuntime) {
  const char* name = "KT4_WINDOWS_BACKEND_TEST";
  ASSERT_EQ(VELSetEnvironmentVariable(name, "Ωmega é"), 0);
  wchar_t buffer[64] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"KT4_WINDOWS_BACKEND_TEST", buffer, 64), 0u);
  EXPECT_TRUE(std::wstring(buffer) == L"Ωmega é");
  const wchar_t* runtime = _wgetenv(L"KT4_WINDOWS_BACKEND_TEST");
  ASSERT_NE(runtime, nullptr);
  EXPECT_TRUE(std::wstring(runtime) == L"Ωmega é");
  VELString value;
  ASSERT_EQ(VELGetEnvironmentVariable(name, value), 1);
  EXPECT_STREQ(value.ConvertToChar(), "Ωmega é");

  // Changed behind the core's back: the core still reads the process's current value.
  SetEnvironmentVariableW(L"KT4_WINDOWS_BACKEND_TEST", L"direct");
  ASSERT_EQ(VELGetEnvironmentVariable(name, value), 1);
  EXPECT_STREQ(value.ConvertToChar(), "direct");

  ASSERT_EQ(VELSetEnvironmentVariable(name, nullptr), 0);
  EXPECT_EQ(GetEnvironmentVariableW(L"KT4_WINDOWS_BACKEND_TEST", buffer, 64), 0u);
  EXPECT_EQ(_wgetenv(L"KT4_WINDOWS_BACKEND_TEST"), nullptr);
  EXPECT_EQ(VELGetEnvironmentVariable(name, value), 0);
}

TEST_F(WindowsFiles, ExpandEnvironmentStringsReportsTheRoomItNeeds) {
  kt4test::ScopedSetting setting("KT4_EXPAND_TEST", "Ωmega");
  const std::u16string source = u"%KT4_EXPAND_TEST%\\x %KT4_NO_SUCH_NAME%";
  const std::u16string expected = u"Ωmega\\x %KT4_NO_SUCH_NAME%";
  EXPECT_EQ(VELExpandEnvironmentStringsW(source.c_str(), nullptr, 0), expected.size() + 1);
  VELUnicodeChar small[4] = {u'z', u'z', u'z', u'z'};
  EXPECT_EQ(VELExpandEnvironmentStringsW(source.c_str(), small, 4), expected.size() + 1);
  VELUnicodeChar room[2048];
  ASSERT_EQ(VELExpandEnvironmentStringsW(source.c_str(), room, 2048), expected.size() + 1);
  EXPECT_TRUE(std::u16string(room) == expected);
  EXPECT_EQ(VELExpandEnvironmentStringsW(nullptr, room, 2048), 0u);
}

TEST_F(WindowsFiles, LogDefaultsToLocalAppData) {
  kt4test::ScopedSetting noLog("VELLogPath", nullptr);
  wchar_t local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  const std::string expected = Narrow(local) + "\\kt4initenv\\log\\";
  const std::string path = VELSysLog::GetLogFilePath().ConvertToChar();
  EXPECT_EQ(path.rfind(expected, 0), 0u) << path;
}

TEST(WindowsSystem, VersionQueryIsTheNtFamily) {
  VELOSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_NE(VELGetVersionExW(&info), 0);
  EXPECT_EQ(info.dwPlatformId, static_cast<uint32_t>(VEL_VER_PLATFORM_WIN32_NT));
  EXPECT_GE(info.dwMajorVersion, 5u);
  info.dwOSVersionInfoSize = 148;  // the size of another structure is refused
  EXPECT_EQ(VELGetVersionExW(&info), 0);
}

// The programs declare themselves long-path aware in their manifest (resource 1 of RT_MANIFEST),
// and set their ANSI code page to UTF-8: envadm and the test programs, this one among them, whose
// code page then is UTF-8 (Windows 10 1903 and later take the setting, and so does Wine 8).
TEST(WindowsSystem, ProgramsDeclareLongPathsAndTheUtf8CodePage) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  for (const std::string& program : {kt4test::ProgramPath("envadm"), std::string()}) {
    SCOPED_TRACE(program.empty() ? "this test program" : program);
    HMODULE module = program.empty() ? GetModuleHandleW(nullptr)
                                     : LoadLibraryExW(Wide(program).c_str(), nullptr,
                                                      LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    ASSERT_NE(data, nullptr);
    const std::string manifest(data, SizeofResource(module, resource));
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("http://schemas.microsoft.com/SMI/2016/WindowsSettings"),
              std::string::npos);
    EXPECT_NE(manifest.find("<ws3:activeCodePage>UTF-8</ws3:activeCodePage>"), std::string::npos)
        << manifest;
    if (!program.empty()) FreeLibrary(module);
  }
}

// Text for a console goes there in UTF-16, so that letters of no single code page show as
// themselves; files and pipes get UTF-8 (the tests read every output so).
TEST(WindowsSystem, AConsoleShowsTheLettersOfTheText) {
  const int status = kt4test::RunInOwnConsole(kt4test::ProgramPath("consolewriter"), {});
  EXPECT_NE(status, 2) << "the program was given no console";
  EXPECT_EQ(status, 0) << "the console shows other letters than were written";
}

TEST(WindowsSystem, AdministratorCheckAgreesWithTheShell) {
  VELAdmMainEnv env;
  EXPECT_EQ(env.IsSystemAdmin(), IsUserAnAdmin() ? 1 : 0);
  EXPECT_STREQ(env.GetOS(), "win64");
}

// ---------------------------------------------------------------------------------------------

class WindowsShell : public kt4test::Sandbox {};

TEST_F(WindowsShell, FolderLookupsGiveTheShellsFoldersAndCreateThem) {
  for (int folder : {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY, VEL_CSIDL_COMMON_PROGRAMS,
                     VEL_CSIDL_COMMON_DESKTOPDIRECTORY}) {
    SCOPED_TRACE(folder);
    VELUnicodeString path;
    int error = -1;
    ASSERT_EQ(VELSHGetFolderPathW(nullptr, folder, nullptr, 0, path, error), 0);
    wchar_t expected[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, folder, nullptr, 0, expected), S_OK);
    EXPECT_TRUE(std::wstring(reinterpret_cast<const wchar_t*>(path.ConvertToUCChar())) ==
                std::wstring(expected));
    DWORD attributes = GetFileAttributesW(expected);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  VELUnicodeString path("left over");
  int error = 0;
  EXPECT_NE(VELSHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path, error), 0);
  EXPECT_EQ(path.IsEmpty(), 1);
}

TEST_F(WindowsShell, ShellLinksNeedComOnTheThread) {
  VELHRESULT result = 0;
  IVELShellLink* link = nullptr;
  std::thread([&] { result = VELCoCreateShellLink(&link); }).join();
  EXPECT_EQ(result, VEL_CO_E_NOTINITIALIZED);
  EXPECT_EQ(link, nullptr);
}

TEST_F(WindowsShell, SavedShellLinkReadsBackWithEveryField) {
  // Wine 8's shell link keeps the target only in the code-page form (link info and item list),
  // so the target's characters stay inside the code page here; arguments, icon location and the
  // link's own file name are UTF-16 and take any character.
  const std::string folder = Work("Raccourcis été");
  kt4test::MakeDirs(folder);
  const std::string target = kt4test::Join(folder, "VELSTART Ölaf.exe");
  kt4test::WriteFile(target, "");
  const std::string icon = kt4test::Join(Work("Значки 日本"), "icon.exe");
  kt4test::WriteFile(icon, "");
  const std::string file = kt4test::Join(folder, "Q7R19 環境 Ярлык.lnk");
  const VELUnicodeString targetText(target.c_str());
  const VELUnicodeString iconText(icon.c_str());
  const VELUnicodeString arguments("-env \"Q7R19 Среда 日本\" -direnv C:\\Users\\Ölaf\\");
  const VELUnicodeString fileText(file.c_str());

  std::thread worker([&] {
    ASSERT_EQ(VELCoInitialize(nullptr), VEL_S_OK);
    EXPECT_EQ(VELCoInitialize(nullptr), VEL_S_FALSE);
    VELCoUninitialize();
    IVELShellLink* link = nullptr;
    ASSERT_EQ(VELCoCreateShellLink(&link), VEL_S_OK);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->SetPath(targetText.ConvertToUCChar()), VEL_S_OK);
    EXPECT_EQ(link->SetArguments(arguments.ConvertToUCChar()), VEL_S_OK);
    EXPECT_EQ(link->SetIconLocation(iconText.ConvertToUCChar(), 0), VEL_S_OK);
    EXPECT_EQ(link->SetShowCmd(SW_SHOWNORMAL), VEL_S_OK);
    EXPECT_EQ(link->SetPath(nullptr), VEL_E_INVALIDARG);
    IVELPersistFile* persist = nullptr;
    ASSERT_EQ(link->QueryPersistFile(&persist), VEL_S_OK);
    ASSERT_NE(persist, nullptr);
    EXPECT_EQ(persist->Save(fileText.ConvertToUCChar(), 1), VEL_S_OK);
    persist->Release();
    link->Release();
    VELCoUninitialize();
  });
  worker.join();

  VELShellLinkInfo info;
  ASSERT_EQ(VELReadShellLink(file.c_str(), info), 0);
  EXPECT_STREQ(info.arguments.ConvertToChar(), arguments.ConvertToChar());
  EXPECT_STREQ(info.iconLocation.ConvertToChar(), icon.c_str());
  EXPECT_EQ(info.iconIndex, 0);
  EXPECT_EQ(info.showCommand, SW_SHOWNORMAL);
  // The target as the shell reads it back from the file (link info and item list), with every
  // character of its name: the code-page form of the link info cannot hold them all.
  std::wstring readTarget;
  std::thread reader([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IShellLinkW* shell = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&shell)),
              S_OK);
    IPersistFile* persist = nullptr;
    ASSERT_EQ(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Load(Wide(file).c_str(), STGM_READ), S_OK);
    wchar_t path[MAX_PATH] = {};
    EXPECT_TRUE(SUCCEEDED(shell->GetPath(path, MAX_PATH, nullptr, 0)));
    readTarget = path;
    persist->Release();
    shell->Release();
    CoUninitialize();
  });
  reader.join();
  EXPECT_EQ(AsciiLower(Narrow(readTarget)), AsciiLower(target));
}

// Within a shortcut batch one shell-link object serves link after link: each link must come out
// byte for byte as from a fresh object, whatever the link before it was given (a field the next
// one does not give, a target the shell did not take) and with the same results.
TEST_F(WindowsShell, LinksOfABatchAreTheBytesOfFreshObjects) {
  const std::string folder = Work("batch targets");
  kt4test::MakeDirs(folder);
  const std::string first = kt4test::Join(folder, "VELSTART.EXE");
  const std::string second = kt4test::Join(folder, "TOOL.EXE");
  kt4test::WriteFile(first, "launcher");
  kt4test::WriteFile(second, "tool");
  // A link holds the times of its target and of every folder on the way to it: both folders of
  // links are made now (making one changes the work folder's write time), and the first read of
  // a file, or listing of a folder, changed since it was last read moves its access time
  // (relatime). Read and listed now, they keep their times through both runs below.
  kt4test::MakeDirs(Work("fresh"));
  kt4test::MakeDirs(Work("batch"));
  kt4test::ReadFile(first);
  kt4test::ReadFile(second);
  const VELUnicodeString wide(folder.c_str());
  for (std::wstring at(reinterpret_cast<const wchar_t*>(wide.ConvertToUCChar()));;) {
    WIN32_FIND_DATAW found;
    const HANDLE list = ::FindFirstFileW((at + L"\\*").c_str(), &found);
    if (list != INVALID_HANDLE_VALUE) {
      while (::FindNextFileW(list, &found)) {
      }
      ::FindClose(list);
    }
    const size_t cut = at.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut < 3) break;
    at.resize(cut);
  }
  struct Link {
    const char* name;
    std::string target;
    const char* arguments;    // null: not given
    std::string icon;         // empty: not given
    int show;                 // -1: not given
    const char* description;  // null: not given
  } const links[] = {
      {"every field", first, " -run A.EXE -env E", second, SW_HIDE, "first"},
      {"the target alone", second, nullptr, "", -1, nullptr},
      {"a target that does not exist", kt4test::Join(folder, "MISSING.EXE"), " -x", "", SW_HIDE,
       nullptr},
      {"after the target not found", first, " -run B.EXE", first, SW_HIDE, nullptr},
      {"a target longer than a link holds", kt4test::Join(folder, std::string(280, 'x')), " -y",
       "", SW_HIDE, nullptr},
      {"after the refused target", second, " -run D.EXE", first, SW_HIDE, nullptr},
      {"empty arguments and another show", second, "", "", SW_SHOWMINIMIZED, ""},
      {"the tool form again", first, " -run C.EXE -env E", second, SW_HIDE, nullptr},
  };
  struct Result {
    VELHRESULT path = 0, saved = 0;
  };
  // Writes every link into the folder, in a batch or each from a fresh object.
  auto write = [&](const std::string& into, bool batch, std::vector<Result>& results) {
    std::thread([&] {
      ASSERT_EQ(VELCoInitialize(nullptr), VEL_S_OK);
      {
        std::optional<VELShortcutBatch> scope;
        if (batch) scope.emplace();
        for (const Link& l : links) {
          Result r;
          IVELShellLink* link = nullptr;
          ASSERT_EQ(VELCoCreateShellLink(&link), VEL_S_OK);
          IVELPersistFile* persist = nullptr;
          ASSERT_EQ(link->QueryPersistFile(&persist), VEL_S_OK);
          const VELUnicodeString target(l.target.c_str());
          r.path = link->SetPath(target.ConvertToUCChar());
          if (l.arguments) link->SetArguments(VELUnicodeString(l.arguments).ConvertToUCChar());
          if (!l.icon.empty())
            link->SetIconLocation(VELUnicodeString(l.icon.c_str()).ConvertToUCChar(), 0);
          if (l.show >= 0) link->SetShowCmd(l.show);
          if (l.description)
            link->SetDescription(VELUnicodeString(l.description).ConvertToUCChar());
          const std::string file = kt4test::Join(into, std::string(l.name) + ".lnk");
          r.saved = persist->Save(VELUnicodeString(file.c_str()).ConvertToUCChar(), 1);
          persist->Release();
          link->Release();
          results.push_back(r);
        }
      }
      VELCoUninitialize();
    }).join();
  };
  std::vector<Result> fresh, batched;
  write(Work("fresh"), false, fresh);
  write(Work("batch"), true, batched);
  ASSERT_EQ(fresh.size(), std::size(links));
  ASSERT_EQ(batched.size(), std::size(links));
  for (size_t i = 0; i < std::size(links); ++i) {
    SCOPED_TRACE(links[i].name);
    EXPECT_EQ(batched[i].path, fresh[i].path);
    EXPECT_EQ(batched[i].saved, fresh[i].saved);
    const std::string name = std::string(links[i].name) + ".lnk";
    std::string expected = kt4test::ReadFile(kt4test::Join(Work("fresh"), name));
    std::string found = kt4test::ReadFile(kt4test::Join(Work("batch"), name));
    ASSERT_GT(expected.size(), 0x4Cu);
    // The header's copy of the target's creation, access and write times is the file system's,
    // not the link's: on a file system that moves access times on every read it may differ.
    for (std::string* bytes : {&expected, &found})
      if (bytes->size() >= 0x34) std::fill(bytes->begin() + 0x1C, bytes->begin() + 0x34, '\0');
    EXPECT_TRUE(found == expected) << "the link differs from a fresh object's";
  }
  // A target not found is held; the one past the limit is refused in both, and the link is saved
  // all the same.
  EXPECT_EQ(fresh[2].path, VEL_S_OK);
  EXPECT_EQ(fresh[4].path, VEL_E_FILENAME_EXCED_RANGE);
}

// The target, arguments and icon of a saved shortcut, read back as the shell reads the file.
TEST_F(WindowsShell, ReadShellLinkTargetGivesWhatTheLinkHolds) {
  struct Case {
    const char* what;
    const char* folder;
  };
  std::vector<Case> cases = {{"letters of the code page", "Übersicht Ölaf é"}};
  // Windows keeps the target in UTF-16 as well. Wine 8's shell link keeps it in the code page
  // only, when it saves a link and when it loads one, so there the target's letters stay inside
  // the code page.
  if (!kt4test::UnderWine()) cases.push_back({"letters of no code page", "Ярлыки 日本 Ωmega"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Work(c.folder);
    kt4test::MakeDirs(folder);
    const std::string target = kt4test::Join(folder, "VELSTART.exe");
    kt4test::WriteFile(target, "");
    const std::string icon = kt4test::Join(folder, "APP.exe");
    kt4test::WriteFile(icon, "");
    const std::string file = kt4test::Join(folder, "Q7R19 環境.lnk");
    const VELUnicodeString targetText(target.c_str()), iconText(icon.c_str()),
        arguments(" -env \"Среда 日本\""), fileText(file.c_str());
    std::thread([&] {
      ASSERT_EQ(VELCoInitialize(nullptr), VEL_S_OK);
      IVELShellLink* link = nullptr;
      ASSERT_EQ(VELCoCreateShellLink(&link), VEL_S_OK);
      EXPECT_EQ(link->SetPath(targetText.ConvertToUCChar()), VEL_S_OK);
      EXPECT_EQ(link->SetArguments(arguments.ConvertToUCChar()), VEL_S_OK);
      EXPECT_EQ(link->SetIconLocation(iconText.ConvertToUCChar(), 0), VEL_S_OK);
      IVELPersistFile* persist = nullptr;
      ASSERT_EQ(link->QueryPersistFile(&persist), VEL_S_OK);
      EXPECT_EQ(persist->Save(fileText.ConvertToUCChar(), 1), VEL_S_OK);
      persist->Release();
      link->Release();
      VELCoUninitialize();
    }).join();

    VELShellLinkTarget read;
    ASSERT_EQ(VELReadShellLinkTarget(file.c_str(), read), 0);
    // Windows may give the file system's spelling of the target: compared without case.
    EXPECT_EQ(CompareStringOrdinal(reinterpret_cast<const wchar_t*>(read.target.ConvertToUCChar()),
                                   -1, Wide(target).c_str(), -1, TRUE),
              CSTR_EQUAL)
        << read.target.ConvertToChar();
    EXPECT_STREQ(read.arguments.ConvertToChar(), arguments.ConvertToChar());
    EXPECT_STREQ(read.iconLocation.ConvertToChar(), icon.c_str());
    EXPECT_EQ(read.iconIndex, 0);
  }
  // What is no shell link gives no target.
  const std::string text = Work("not a link.lnk");
  kt4test::WriteFile(text, "not a link");
  VELShellLinkTarget read;
  EXPECT_NE(VELReadShellLinkTarget(text.c_str(), read), 0);
  EXPECT_NE(VELReadShellLinkTarget(Work("missing.lnk").c_str(), read), 0);
}

}  // namespace

#else

TEST(WindowsBackend, RunsOnlyInTheWindowsBuild) {
  GTEST_SKIP() << "checks the Windows registry, shell folders and COM shell links; this is the "
                  "POSIX build";
}

#endif
