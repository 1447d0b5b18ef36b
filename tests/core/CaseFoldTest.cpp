// Names compared without regard to case as the registry compares them, on both builds: every
// UTF-16 unit that the registry takes for another one (the core's table, made from the registry's
// own answers) names the same value, the letters the registry keeps apart stay apart, and a name
// written again in another case keeps its spelling but in a creation's batch, which gives its key
// and the names it writes its own spelling (as the key a creation moves into place on Windows).
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "../../core/src/CaseFoldTable.h"

using namespace kt4test;

namespace {

class CaseFoldNames : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    std::random_device random;
    key_ = "Software\\KT4CaseFold" + std::to_string(random());
  }
  void TearDown() override {
    for (const std::string& key : Keys(key_)) Clear(key_ + "\\" + key);
    Clear(key_);
    Sandbox::TearDown();
  }

  static void Clear(const std::string& key) {
    VELRegistry(VEL_HKEY_CURRENT_USER, key.c_str()).DeleteRemaining(VEL_HKEY_CURRENT_USER);
    MVClrEnv(key.c_str());
  }
  static std::vector<std::string> Keys(const std::string& key) {
    std::vector<std::string> out;
    VELRegistry registry(VEL_HKEY_CURRENT_USER, key.c_str());
    char name[512];
    while (registry.EnumKey(name, sizeof name)) out.emplace_back(name);
    return out;
  }
  // "name=data" of each value of the key, in no particular order (the builds enumerate in
  // orders of their own).
  static std::set<std::string> Values(const std::string& key) {
    std::set<std::string> out;
    VELRegistry registry(VEL_HKEY_CURRENT_USER, key.c_str());
    char name[512], data[512];
    while (registry.Enum(name, sizeof name, data, sizeof data, 0))
      out.insert(std::string(name) + "=" + data);
    return out;
  }
  std::string Name(const std::string& relative) const { return key_ + "\\" + relative; }

  std::string key_;
};

std::string Utf8(char16_t c) { return VELUtf16ToUtf8(std::u16string(1, c)); }

TEST_F(CaseFoldNames, UnitsTheRegistryTakesAsOneNameOneValue) {
  const std::string key = Name("Units");
  {
    // One batch: one transaction of the POSIX store, one key moved into place on Windows.
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, key.c_str());
    for (const auto& fold : vel::casefold::kFolds)
      ASSERT_NE(MVPutEnv((key + "\\N" + Utf8(fold[0])).c_str(), Utf8(fold[0]).c_str()), nullptr);
    ASSERT_EQ(batch.Commit(), 1);
  }
  int wrong = 0;
  for (const auto& fold : vel::casefold::kFolds) {
    const char* found = MVGetEnv((key + "\\N" + Utf8(fold[1])).c_str());
    if (found && found == Utf8(fold[0])) continue;
    if (++wrong <= 20)
      ADD_FAILURE() << std::hex << "unit " << unsigned(fold[0]) << " is not found as "
                    << unsigned(fold[1]);
  }
  EXPECT_EQ(wrong, 0);

  // What the registry keeps apart: final and other sigma, dotless i and I, capital and small
  // sharp s, the Kelvin sign and K, the micro sign and mu.
  const struct {
    const char* a;
    const char* b;
  } apart[] = {{"\u03A3", "\u03C2"}, {"I", "\u0131"}, {"\u1E9E", "\u00DF"},
               {"\u212A", "K"},      {"\u00B5", "\u039C"}};
  for (const auto& pair : apart) {
    SCOPED_TRACE(pair.a);
    const std::string a = Name(std::string("Apart\\") + pair.a), b = Name(std::string("Apart\\") + pair.b);
    ASSERT_NE(MVPutEnv(a.c_str(), "a"), nullptr);
    ASSERT_NE(MVPutEnv(b.c_str(), "b"), nullptr);
    const char* first = MVGetEnv(a.c_str());
    EXPECT_STREQ(first ? first : "<none>", "a");
  }
  EXPECT_EQ(Values(Name("Apart")).size(), 2 * std::size(apart));
}

TEST_F(CaseFoldNames, ANameWrittenAgainKeepsItsSpellingButInACreationsBatch) {
  // A write of its own keeps the spelling there.
  ASSERT_NE(MVPutEnv(Name("Plain\\VA").c_str(), "1"), nullptr);
  ASSERT_NE(MVPutEnv(Name("Plain\\va").c_str(), "2"), nullptr);
  EXPECT_EQ(Values(Name("Plain")), (std::set<std::string>{"VA=2"}));

  // A batch over a key written before in another spelling: the key and the names the batch
  // writes take its spelling; what it does not write keeps its own.
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, Name("EnvA").c_str());
    ASSERT_NE(MVPutEnv(Name("EnvA\\VA").c_str(), "1"), nullptr);
    ASSERT_NE(MVPutEnv(Name("EnvA\\Other").c_str(), "o"), nullptr);
    ASSERT_EQ(batch.Commit(), 1);
  }
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, Name("enva").c_str());
    ASSERT_NE(MVPutEnv(Name("enva\\va").c_str(), "2"), nullptr);
    ASSERT_EQ(batch.Commit(), 1);
  }
  EXPECT_EQ(Values(Name("EnvA")), (std::set<std::string>{"va=2", "Other=o"}));
  std::vector<std::string> keys = Keys(key_);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Plain", "enva"}));

  // Within one batch the first spelling stays.
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, Name("EnvB").c_str());
    ASSERT_NE(MVPutEnv(Name("EnvB\\VB").c_str(), "1"), nullptr);
    ASSERT_NE(MVPutEnv(Name("EnvB\\vb").c_str(), "2"), nullptr);
    ASSERT_EQ(batch.Commit(), 1);
  }
  EXPECT_EQ(Values(Name("EnvB")), (std::set<std::string>{"VB=2"}));
  // And a batch that ends without its commit leaves the spellings as they were.
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, Name("envb").c_str());
    ASSERT_NE(MVPutEnv(Name("envb\\vB").c_str(), "3"), nullptr);
  }
  EXPECT_EQ(Values(Name("EnvB")), (std::set<std::string>{"VB=2"}));
  keys = Keys(key_);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "EnvB"), keys.end());
}

}  // namespace
