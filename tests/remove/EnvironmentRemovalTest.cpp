// VELDelEnv, VELDelReg and VELADMDelReg: the registry part of an environment, read back through
// the core; the order of removal; a key of 100,000 values; the scopes, messages and results.
#include <algorithm>
#include <string>
#include <vector>

#include "RemovalTest.h"

namespace kt4test {
namespace {

class EnvironmentRemoval : public RemovalTest {
 protected:
  // Removes the environment; the standard output of the call goes to output when given.
  int Remove(const std::string& env, const std::string& option, int messages = 1,
             std::string* output = nullptr) {
    VELUnicodeString name(env.c_str()), install(option.c_str()), unused("ignored");
    int result = -1;
    std::string out = OutputOf([&] { result = VELDelEnv(name, install, unused, messages); });
    if (output) *output = out;
    return result;
  }

  // An environment in the scope with the values, in this order.
  void Make(VELRootKey root, const std::string& env, const std::vector<std::string>& names) {
    for (const std::string& n : names)
      ASSERT_TRUE(Put(root, EnvKey(env) + "\\" + n, "value of " + n)) << n;
  }

  // Whether this process may change the administrator scope (natively: run as root).
  bool MachineWritable() {
    const std::string probe = EnvKey(NewEnv("KT4PROBE")) + "\\probe";
    if (!Put(VEL_HKEY_LOCAL_MACHINE, probe, "1")) return false;
    MVADMDelEnv(probe.c_str(), nullptr);
    return true;
  }

  static std::vector<std::string> Names(const Entries& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.first);
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// VELDelReg and VELADMDelReg

TEST_F(EnvironmentRemoval, DelRegRemovesTheValuesAfterTheOneReadAndOnlyInItsOwnKey) {
  const std::string env = NewEnv(), other = NewEnv();
  Make(VEL_HKEY_CURRENT_USER, env, {"A", "B", "C"});
  Make(VEL_HKEY_CURRENT_USER, other, {"A", "B", "C"});

  VELRegistry key(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str());
  char name[2048], data[2048];
  ASSERT_TRUE(key.Enum(name, sizeof name, data, sizeof data, 0));
  ASSERT_STREQ(name, "A");
  // The name argument is not read: any text, the empty one included.
  VELUnicodeString anything("");
  EXPECT_EQ(VELDelReg(key, anything), 1);

  EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env))), std::vector<std::string>{"A"})
      << "the values that followed the one read are removed, the one read is the caller's";
  EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(other))),
            (std::vector<std::string>{"A", "B", "C"}))
      << "a value of the same name in another key stays";
}

TEST_F(EnvironmentRemoval, DelRegOnAnExhaustedOrMissingKeyRemovesNothing) {
  const std::string env = NewEnv();
  Make(VEL_HKEY_CURRENT_USER, env, {"A"});
  VELUnicodeString name("A");
  {
    VELRegistry key(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str());
    char n[2048], d[2048];
    ASSERT_TRUE(key.Enum(n, sizeof n, d, sizeof d, 0));
    EXPECT_EQ(VELDelReg(key, name), 1);
  }
  {
    VELRegistry missing(VEL_HKEY_CURRENT_USER, EnvKey(env + "MISSING").c_str());
    EXPECT_EQ(VELDelReg(missing, name), 1);
  }
  EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env))), std::vector<std::string>{"A"});
}

TEST_F(EnvironmentRemoval, AdmDelRegWorksInTheAdministratorScopeOnly) {
  if (!MachineWritable()) GTEST_SKIP() << "the administrator scope is read-only for this user";
  const std::string env = NewEnv();
  Make(VEL_HKEY_LOCAL_MACHINE, env, {"A", "B", "C"});
  Make(VEL_HKEY_CURRENT_USER, env, {"A", "B", "C"});

  VELRegistry key(VEL_HKEY_LOCAL_MACHINE, EnvKey(env).c_str());
  char name[2048], data[2048];
  ASSERT_TRUE(key.Enum(name, sizeof name, data, sizeof data, 0));
  VELUnicodeString first(name);
  EXPECT_EQ(VELADMDelReg(key, first), 1);
  EXPECT_EQ(Names(KeyValues(VEL_HKEY_LOCAL_MACHINE, EnvKey(env))), std::vector<std::string>{"A"});
  EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env))),
            (std::vector<std::string>{"A", "B", "C"}));
}

// The order of removal is what the record of changes sees: a value removal each, the last value
// first, with the data each value held, whole (the core removes the run of values in one go).
TEST_F(EnvironmentRemoval, ValuesAreRemovedLastReadFirst) {
  const std::string env = NewEnv(), kept = NewEnv();
  Make(VEL_HKEY_CURRENT_USER, env, {"A", "B", "C"});
  Make(VEL_HKEY_CURRENT_USER, kept, {"X"});
  // Longer than any buffer of an enumeration: the record keeps it whole.
  const std::string longData(100000, 'd');
  ASSERT_TRUE(Put(VEL_HKEY_CURRENT_USER, EnvKey(env) + "\\B", longData));

  // What the record holds: each removal of a value as "name=data", in its order, and the values
  // of each key removal after a "|".
  auto removals = [&env](const VELChangeRecord& record) {
    std::vector<std::string> out;
    for (const VELChange& c : record.Changes()) {
      if (c.kind == VEL_CHANGE_DELETE_VALUE)
        out.push_back((c.failed ? "failed " : "") + c.name + "=" + c.old.substr(0, 10));
      if (c.kind == VEL_CHANGE_REMOVE_KEY && c.key == EnvKey(env)) {
        std::string left = "|";
        for (const auto& [name, data] : c.values) left += name + ";";
        out.push_back(left);
      }
    }
    return out;
  };
  const std::vector<std::string> expected = {"C=value of C", "B=dddddddddd", "A=value of A", "|"};
  {
    // A plan removes nothing and tells the same order.
    VELChangeRecord plan(VELChangeRecord::Plan);
    plan.Start();
    ASSERT_EQ(Remove(env, "no"), 0);
    plan.Stop();
    EXPECT_EQ(removals(plan), expected);
    EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env))),
              (std::vector<std::string>{"A", "B", "C"}));
  }
  {
    VELChangeRecord record;
    record.Start();
    ASSERT_EQ(Remove(env, "no"), 0);
    record.Stop();
    EXPECT_EQ(removals(record), expected);
    size_t longOld = 0;
    for (const VELChange& c : record.Changes())
      if (c.kind == VEL_CHANGE_DELETE_VALUE && c.name == "B") longOld = c.old.size();
    EXPECT_EQ(longOld, longData.size());
    EXPECT_FALSE(KeyExists(VEL_HKEY_CURRENT_USER, EnvKey(env)));
    EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(kept))), std::vector<std::string>{"X"});
    // Taken back, the values are there again with what they held.
    EXPECT_EQ(record.Undo(), 0);
    EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env))),
              (std::vector<std::string>{"A", "B", "C"}));
    const char* b = MVGetEnv((EnvKey(env) + "\\B").c_str());
    EXPECT_EQ(b ? std::string(b) : std::string(), longData);
  }
  {
    // A value whose removal fails stays, and goes with its key; the others go as before.
    VELChangeRecord record;
    VELTestFailChange(record, 2);
    record.Start();
    ASSERT_EQ(Remove(env, "no"), 0);
    record.Stop();
    EXPECT_EQ(removals(record), (std::vector<std::string>{"C=value of C", "failed B=dddddddddd",
                                                          "A=value of A", "|B;"}));
    EXPECT_FALSE(KeyExists(VEL_HKEY_CURRENT_USER, EnvKey(env)));
  }

  // VELDelReg alone: the values after the one read, the last one first.
  Make(VEL_HKEY_CURRENT_USER, env, {"P", "Q", "R", "S"});
  {
    VELChangeRecord record;
    record.Start();
    VELRegistry key(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str());
    char name[2048], data[2048];
    ASSERT_TRUE(key.Enum(name, sizeof name, data, sizeof data, 0));
    VELUnicodeString first(name);
    VELDelReg(key, first);
    // The enumeration is over.
    EXPECT_EQ(key.Enum(name, sizeof name, data, sizeof data, 0), 0);
    record.Stop();
    EXPECT_EQ(removals(record),
              (std::vector<std::string>{"S=value of S", "R=value of R", "Q=value of Q"}));
  }
  EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env))), std::vector<std::string>{"P"});
  // Without a record, the same values go.
  Make(VEL_HKEY_CURRENT_USER, env, {"Q", "R"});
  {
    VELRegistry key(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str());
    char name[2048], data[2048];
    ASSERT_TRUE(key.Enum(name, sizeof name, data, sizeof data, 0));
    VELUnicodeString first(name);
    VELDelReg(key, first);
  }
  EXPECT_EQ(Names(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env))), std::vector<std::string>{"P"});
}

TEST_F(EnvironmentRemoval, AKeyOfOneHundredThousandValuesIsRemoved) {
  const std::string env = NewEnv();
  const std::string key = EnvKey(env);
  const int count = 100000;
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, key.c_str());
    std::string entry;
    for (int i = 0; i < count; ++i) {
      entry = key + "\\VARIABLE_" + std::to_string(i);
      ASSERT_NE(MVPutEnv(entry.c_str(), "C:\\Some\\Value"), nullptr) << i;
    }
    if (batch.IsActive()) {
      ASSERT_TRUE(batch.Commit());
    }
  }
  ASSERT_EQ(KeyValues(VEL_HKEY_CURRENT_USER, key).size(), static_cast<size_t>(count));

  std::string output;
  EXPECT_EQ(Remove(env, "no", 1, &output), 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_FALSE(KeyExists(VEL_HKEY_CURRENT_USER, key));
  EXPECT_EQ(MVGetEnv((key + "\\VARIABLE_99999").c_str()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// VELDelEnv: scopes

TEST_F(EnvironmentRemoval, OnlyTheOptionYesSelectsTheAdministratorScope) {
  if (!MachineWritable()) GTEST_SKIP() << "the administrator scope is read-only for this user";
  struct Case {
    const char* option;
    bool administrator;
  } const cases[] = {{"yes", true}, {"no", false},  {"setup", false}, {"tools", false},
                     {"", false},   {"YES", false}, {"yes ", false},  {"setup_but_init", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("option \"") + c.option + "\"");
    const std::string env = NewEnv();
    Make(VEL_HKEY_CURRENT_USER, env, {"A", "B"});
    Make(VEL_HKEY_LOCAL_MACHINE, env, {"A", "B"});
    EXPECT_EQ(Remove(env, c.option), 0);
    EXPECT_EQ(KeyExists(VEL_HKEY_LOCAL_MACHINE, EnvKey(env)), !c.administrator);
    EXPECT_EQ(KeyExists(VEL_HKEY_CURRENT_USER, EnvKey(env)), c.administrator);
    EXPECT_EQ(KeyValues(c.administrator ? VEL_HKEY_CURRENT_USER : VEL_HKEY_LOCAL_MACHINE, EnvKey(env)).size(),
              2u)
        << "the other scope's environment of the same name is untouched";
  }
}

TEST_F(EnvironmentRemoval, TheParentKeyGoesWithTheLastEnvironment) {
  const std::string first = NewEnv(), second = NewEnv();
  const std::vector<std::string> before = SubKeys(VEL_HKEY_CURRENT_USER, kVariablesKey);
  Make(VEL_HKEY_CURRENT_USER, first, {"A", "B"});
  Make(VEL_HKEY_CURRENT_USER, second, {"A", "B"});
  const Entries secondValues = KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(second));

  ASSERT_EQ(Remove(first, "no"), 0);
  EXPECT_FALSE(KeyExists(VEL_HKEY_CURRENT_USER, EnvKey(first)));
  EXPECT_TRUE(KeyExists(VEL_HKEY_CURRENT_USER, kVariablesKey));
  EXPECT_EQ(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(second)), secondValues);

  ASSERT_EQ(Remove(second, "no"), 0);
  EXPECT_FALSE(KeyExists(VEL_HKEY_CURRENT_USER, EnvKey(second)));
  // The parent goes once no environment is left; environments that were there before stay.
  EXPECT_EQ(KeyExists(VEL_HKEY_CURRENT_USER, kVariablesKey), !before.empty());
  EXPECT_EQ(SubKeys(VEL_HKEY_CURRENT_USER, kVariablesKey), before);
  EXPECT_TRUE(KeyExists(VEL_HKEY_CURRENT_USER, "Software\\MORVANE"))
      << "the removal stops at the common parent";
}

TEST_F(EnvironmentRemoval, AKeyWithoutValuesIsRemoved) {
  const std::string env = NewEnv();
  Make(VEL_HKEY_CURRENT_USER, env, {"A"});
  ASSERT_EQ(MVDelEnv((EnvKey(env) + "\\A").c_str()), 1);
  ASSERT_TRUE(KeyExists(VEL_HKEY_CURRENT_USER, EnvKey(env)));
  ASSERT_TRUE(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env)).empty());
  EXPECT_EQ(Remove(env, "no"), 0);
  EXPECT_FALSE(KeyExists(VEL_HKEY_CURRENT_USER, EnvKey(env)));
}

// ---------------------------------------------------------------------------------------------
// VELDelEnv: failures, messages, results

TEST_F(EnvironmentRemoval, AKeyThatCannotBeRemovedGivesItsScopesMessageAndResult) {
  const bool machine = MachineWritable();
  // With the installed catalog and with none (the default texts): the same line.
  const std::string noCatalog = Work("no-catalog");
  MakeDirs(noCatalog);
  for (const char* catalog : {"installed", "none"}) {
    SCOPED_TRACE(std::string("catalog ") + catalog);
    std::unique_ptr<ScopedSetting> setting;
    if (std::string(catalog) == "none")
      setting = std::make_unique<ScopedSetting>("VELAdmCatalogPath", noCatalog.c_str());
    struct Case {
      const char* option;
      VELRootKey root;
      int result;
      const char* text;
    } const cases[] = {
        {"no", VEL_HKEY_CURRENT_USER, 3, "Can Not Remove User Environment: "},
        {"yes", VEL_HKEY_LOCAL_MACHINE, 2, "Can Not Remove Administrator Environment: "}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.option);
      if (c.root == VEL_HKEY_LOCAL_MACHINE && !machine) continue;
      const std::string env = NewEnv();
      const std::string expected = std::string(c.text) + EnvKey(env);

      // An environment that does not exist.
      std::string output;
      EXPECT_EQ(Remove(env, c.option, 1, &output), c.result);
      EXPECT_EQ(output, expected + "\n");
      EXPECT_NE(CurrentLog().find(expected), std::string::npos);

      // A key that still holds another key stays whole, values and all (a removal is all or
      // nothing), and the store's reason follows the message.
      Make(c.root, env, {"A", "B", "C"});
      ASSERT_TRUE(Put(c.root, EnvKey(env) + "\\Sub\\X", "x"));
      EXPECT_EQ(Remove(env, c.option, 1, &output), c.result);
      EXPECT_EQ(output.substr(0, expected.size() + 1), expected + "\n");
      const std::string reason = output.substr(std::min(output.size(), expected.size() + 1));
      EXPECT_NE(reason.find(EnvKey(env)), std::string::npos) << reason;
      EXPECT_NE(reason.find("still holds other keys"), std::string::npos) << reason;
      EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "one line: " << reason;
      EXPECT_EQ(KeyValues(c.root, EnvKey(env)).size(), 3u);
      EXPECT_STREQ(Get(c.root, EnvKey(env) + "\\Sub\\X"), "x");
      EXPECT_TRUE(KeyExists(c.root, kVariablesKey));
      RemoveKeyTree(c.root, EnvKey(env));
    }
  }
}

TEST_F(EnvironmentRemoval, MessageSwitchZeroWritesTheMessageToTheLogOnly) {
  const std::string env = NewEnv();
  std::string output;
  EXPECT_EQ(Remove(env, "no", 0, &output), 3);
  EXPECT_EQ(output, "");
  EXPECT_EQ(PrintMessages, 0) << "the switch keeps the argument after the call";
  EXPECT_NE(CurrentLog().find("Can Not Remove User Environment: " + EnvKey(env)), std::string::npos);

  Make(VEL_HKEY_CURRENT_USER, env, {"A"});
  EXPECT_EQ(Remove(env, "no", 7, &output), 0);
  EXPECT_EQ(PrintMessages, 7);
}

TEST_F(EnvironmentRemoval, AnEmptyOrRefusedNameIsAnArgumentErrorThatTouchesNothing) {
  // A name that could reach another key: a sub-key of an environment, the parent itself.
  const std::string env = NewEnv();
  Make(VEL_HKEY_CURRENT_USER, env, {"A"});
  ASSERT_TRUE(Put(VEL_HKEY_CURRENT_USER, EnvKey(env) + "\\Sub\\X", "x"));
  const Entries values = KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env));

  const std::string names[] = {"",        env + "\\Sub", "..",  ".",          "a/b",  "CON",
                               "LPT1.txt", "trailing.",  "x:y", "tab\there", "a\"b", "a b "};
  for (const std::string& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    std::string output;
    EXPECT_EQ(Remove(name, "no", 1, &output), 1);
    EXPECT_EQ(output, "Argument List Not Properly Set\n");
  }
  EXPECT_NE(CurrentLog().find("Argument List Not Properly Set"), std::string::npos);
  EXPECT_EQ(KeyValues(VEL_HKEY_CURRENT_USER, EnvKey(env)), values);
  EXPECT_STREQ(MVGetEnv((EnvKey(env) + "\\Sub\\X").c_str()), "x");

  std::string output;
  EXPECT_EQ(Remove("", "no", 0, &output), 1);
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace kt4test
