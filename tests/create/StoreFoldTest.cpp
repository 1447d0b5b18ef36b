// The POSIX store compares names by the registry's fold. A store made before it did (schema
// version 0, whose folded forms are those of the earlier fold of a few scripts) is brought to it
// when the store is opened for writing, and every name it held is found as before, and now also
// in the registry's other cases; one that held two names the registry's fold takes as one keeps
// its fold and both names.
#include "CreationFixture.h"

#ifndef _WIN32

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace kt4test {
namespace {

class StoreFold : public CreationTest {
 protected:
  std::string StorePath() const { return Join(UserRoot(), "registry.db"); }

  // A store of schema version 0 holding the environments given, each key with its name and the
  // folded path the earlier fold gave it, and values (name, folded name, data).
  struct OldKey {
    std::string name, fold;
    std::vector<std::vector<std::string>> values;
  };
  void MakeOldStore(const std::vector<OldKey>& environments) {
    MakeDirs(UserRoot());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
    std::string sql =
        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
        " path TEXT NOT NULL UNIQUE);"
        "CREATE INDEX keys_parent ON keys(parent);"
        "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
        " fold TEXT NOT NULL, data TEXT NOT NULL, UNIQUE(key, fold));"
        "INSERT INTO keys VALUES(1, 0, 'Software', 'software');"
        "INSERT INTO keys VALUES(2, 1, 'MORVANE', 'software\\morvane');"
        "INSERT INTO keys VALUES(3, 2, 'VELVariables', 'software\\morvane\\velvariables');";
    int id = 3;
    for (const OldKey& env : environments) {
      ++id;
      sql += "INSERT INTO keys VALUES(" + std::to_string(id) + ", 3, '" + env.name +
             "', 'software\\morvane\\velvariables\\" + env.fold + "');";
      for (const auto& v : env.values)
        sql += "INSERT INTO vals(key, name, fold, data) VALUES(" + std::to_string(id) + ", '" +
               v[0] + "', '" + v[1] + "', '" + v[2] + "');";
    }
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  int Version() const {
    sqlite3* db = nullptr;
    int version = -1;
    if (sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, "PRAGMA user_version",
          [](void* out, int, char** row, char**) {
            *static_cast<int*>(out) = std::atoi(row[0]);
            return 0;
          },
          &version, nullptr);
    }
    sqlite3_close(db);
    return version;
  }
  static std::string Value(const std::string& env, const std::string& name) {
    const char* data = MVGetEnv((EnvKey(env) + "\\" + name).c_str());
    return data ? data : "<none>";
  }
};

TEST_F(StoreFold, AnOldStoreTakesTheRegistrysFoldAndKeepsEveryName) {
  // Armenian letters the earlier fold left as they are; "Ÿ" it folded to "ÿ", where the
  // registry's fold takes "ÿ" to "Ÿ".
  MakeOldStore({{"PRDX.\u0531RM", "prdx.\u0531rm",
                 {{"V\u0531R", "v\u0531r", "armenian"}, {"Y\u0178S", "y\u00FFs", "y"},
                  {"VEL_UNITS", "vel_units", "mm"}}}});
  EXPECT_EQ(Value("PRDX.\u0531RM", "V\u0531R"), "armenian");
  EXPECT_EQ(Version(), 1);
  for (const char* env : {"PRDX.\u0531RM", "prdx.\u0561rm"}) {
    SCOPED_TRACE(env);
    EXPECT_EQ(Value(env, "v\u0561r"), "armenian");
    EXPECT_EQ(Value(env, "V\u0531R"), "armenian");
    EXPECT_EQ(Value(env, "Y\u0178S"), "y");
    EXPECT_EQ(Value(env, "y\u00FFs"), "y");
    EXPECT_EQ(Value(env, "vel_UNITS"), "mm");
  }
  // A write of the other case finds the value there, which keeps its name.
  ASSERT_NE(MVPutEnv((EnvKey("prdx.\u0561rm") + "\\v\u0561r").c_str(), "again"), nullptr);
  VELRegistry key(VEL_HKEY_CURRENT_USER, EnvKey("PRDX.\u0531RM").c_str());
  std::vector<std::pair<std::string, std::string>> values;
  char name[256], data[256];
  while (key.Enum(name, sizeof name, data, sizeof data, 0)) values.emplace_back(name, data);
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{
                        {"V\u0531R", "again"}, {"Y\u0178S", "y"}, {"VEL_UNITS", "mm"}}));
}

TEST_F(StoreFold, AnOldStoreWithTwoNamesTheRegistryTakesAsOneKeepsBoth) {
  MakeOldStore({{"PRDX.\u0531", "prdx.\u0531", {{"V", "v", "capital"}}},
                {"PRDX.\u0561", "prdx.\u0561", {{"V", "v", "small"}}}});
  EXPECT_EQ(Value("PRDX.\u0531", "V"), "capital");
  EXPECT_EQ(Value("PRDX.\u0561", "V"), "small");
  EXPECT_EQ(Version(), 0) << "the store keeps its own fold";
  // It is still written as a store: a new environment, and the old ones by their names.
  ASSERT_NE(MVPutEnv((EnvKey("PRDX.New") + "\\V").c_str(), "new"), nullptr);
  ASSERT_NE(MVPutEnv((EnvKey("PRDX.\u0561") + "\\V").c_str(), "small again"), nullptr);
  EXPECT_EQ(Value("prdx.new", "v"), "new");
  EXPECT_EQ(Value("PRDX.\u0531", "V"), "capital");
  EXPECT_EQ(Value("PRDX.\u0561", "V"), "small again");
}

}  // namespace
}  // namespace kt4test

#else

TEST(StoreFold, IsThePosixStores) {
  GTEST_SKIP() << "the POSIX build's store; Windows compares names in its registry";
}

#endif
