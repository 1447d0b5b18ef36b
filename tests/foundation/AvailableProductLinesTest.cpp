// VELGetListOfAvailablePrdLines: the product lines whose file (and, in mode 0, load module) an
// installation holds below its folder for the running operating system.
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

const char kProductLines[] = R"({"productLines":[
  {"name":"Foo Bar","label":"Foo","module":"FOOBAR.EXE","tools":[]},
  {"name":"PRDX","label":"Product X","module":"PRDXLOAD.EXE","tools":[]},
  {"name":"Admin Tools","label":"Administration","module":"NONE","tools":[]},
  {"name":"Ghost","label":"Ghost","module":"GHOST.EXE","tools":[]},
  {"name":"Mod Less","label":"No module","tools":[]}
]})";

class AvailableProductLines : public kt4test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    lines_ = Work("productlines.json");
    kt4test::WriteFile(lines_, kProductLines);
    settings_.push_back(std::make_unique<kt4test::ScopedSetting>("VELProductLines", lines_.c_str()));
    settings_.push_back(std::make_unique<kt4test::ScopedSetting>("VELOS", "testos"));
    // First root: the files of Foo Bar (with its module), PRDX (without), Admin Tools, and a
    // file named like the "NONE" module; Mod Less with its file.
    Touch("root1/testos/Foo_Bar.lp");
    Touch("root1/testos/code/bin/FOOBAR.EXE");
    Touch("root1/testos/PRDX.lp");
    Touch("root1/testos/Admin_Tools.lp");
    Touch("root1/testos/code/bin/NONE");
    Touch("root1/testos/Mod_Less.lp");
    // Files for another operating system do not count.
    Touch("root1/otheros/Ghost.lp");
    Touch("root1/otheros/code/bin/GHOST.EXE");
    // Second root: PRDX again, with its module.
    Touch("root2/testos/PRDX.lp");
    Touch("root2/testos/code/bin/PRDXLOAD.EXE");
  }
  void TearDown() override {
    settings_.clear();
    Sandbox::TearDown();
  }
  void Touch(const std::string& relative) { kt4test::WriteFile(Work(relative), "x"); }
  static std::vector<std::string> Entries(const VELListValVELUnicodeString& list) {
    std::vector<std::string> out;
    for (int i = 1; i <= list.Size(); ++i) out.push_back(list[i].ConvertToChar());
    return out;
  }
  int Available(const std::string& roots, VELListValVELUnicodeString& list, int mode) {
    VELUnicodeString path(roots.c_str());
    return VELGetListOfAvailablePrdLines(path, list, mode);
  }

  std::string lines_;
  std::vector<std::unique_ptr<kt4test::ScopedSetting>> settings_;
};

TEST_F(AvailableProductLines, AnyModeOtherThanZeroListsEveryLineWithItsFile) {
  for (int mode : {1, 2, -1}) {
    VELListValVELUnicodeString list;
    EXPECT_EQ(Available(Work("root1"), list, mode), 4) << mode;
    // Listed by the manager's names, blanks included, in the manager's order.
    EXPECT_EQ(Entries(list),
              (std::vector<std::string>{"Foo Bar", "PRDX", "Admin Tools", "Mod Less"}));
  }
}

TEST_F(AvailableProductLines, ModeZeroAlsoWantsTheLoadModule) {
  VELListValVELUnicodeString list;
  // PRDX lacks its module in the first root; Admin Tools has "NONE" (even with a file of that
  // name); Mod Less has no module at all.
  EXPECT_EQ(Available(Work("root1"), list, 0), 1);
  EXPECT_EQ(Entries(list), std::vector<std::string>{"Foo Bar"});
}

TEST_F(AvailableProductLines, TheModuleMayLieInAnotherRootOfTheSearchPath) {
  VELListValVELUnicodeString list;
  EXPECT_EQ(Available(Work("root1") + ";" + Work("root2"), list, 0), 2);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"Foo Bar", "PRDX"}));
}

TEST_F(AvailableProductLines, ALineInSeveralRootsIsListedOnce) {
  VELListValVELUnicodeString list;
  EXPECT_EQ(Available(Work("root2") + ";" + Work("root1") + ";" + Work("root2"), list, 1), 4);
  EXPECT_EQ(Entries(list),
            (std::vector<std::string>{"Foo Bar", "PRDX", "Admin Tools", "Mod Less"}));
}

TEST_F(AvailableProductLines, CallingTwiceListsNothingTwiceAndGivesTheListsSize) {
  VELListValVELUnicodeString list;
  list.Append(VELUnicodeString("Earlier"));
  list.Append(VELUnicodeString("PRDX"));
  list.Append(VELUnicodeString("Earlier"));
  EXPECT_EQ(Available(Work("root1"), list, 0), 3);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"Earlier", "PRDX", "Foo Bar"}));
  EXPECT_EQ(Available(Work("root1") + ";" + Work("root2"), list, 0), 3);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"Earlier", "PRDX", "Foo Bar"}));
}

TEST_F(AvailableProductLines, AnEmptyInstallationPathStillRemovesDuplicates) {
  VELListValVELUnicodeString list;
  for (const char* s : {"A", "B", "A"}) list.Append(VELUnicodeString(s));
  EXPECT_EQ(Available("", list, 1), 2);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"A", "B"}));
}

TEST_F(AvailableProductLines, AnInstallationWithoutProductLineFiles) {
  kt4test::MakeDirs(Work("bare/testos"));
  VELListValVELUnicodeString list;
  EXPECT_EQ(Available(Work("bare") + ";" + Work("missing"), list, 1), 0);
  EXPECT_EQ(list.Size(), 0);
}

TEST_F(AvailableProductLines, WhenTheManagerCannotListTheCallersListIsUntouched) {
  for (const char* content : {"", "not json", "{\"other\":[]}"}) {
    kt4test::WriteFile(lines_, content);
    VELListValVELUnicodeString list;
    for (const char* s : {"A", "A"}) list.Append(VELUnicodeString(s));
    EXPECT_EQ(Available(Work("root1"), list, 1), 2) << content;
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"A", "A"}));
  }
  kt4test::ScopedSetting missing("VELProductLines", Work("missing.json").c_str());
  VELListValVELUnicodeString list;
  list.Append(VELUnicodeString("A"));
  list.Append(VELUnicodeString("A"));
  EXPECT_EQ(Available(Work("root1"), list, 1), 2);
}

}  // namespace
