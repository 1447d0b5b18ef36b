// The product lines and tools of VELSysEnvManager, read from the product-line file: names looked up
// with "_" and blank alike, and what an unknown product line gives.
#include <chrono>

#include "ShortcutTest.h"

using namespace kt4test;

namespace {

class ProductLinesTest : public ShortcutTest {
 protected:
  void SetUp() override {
    ShortcutTest::SetUp();
    UseProductLines(R"({"productLines":[
        {"name":"Foo Bar","label":"Foo_Label","module":"FOOBAR.EXE","tools":[
          {"name":"T1","label":"Tool One","options":"-x Ω","conditions":"!T2",
           "launchedByLauncher":true},
          {"name":"T2","label":"Tool Two"}]},
        {"name":"Admin_Tools","label":"Administration","module":"NONE"}]})");
  }
};

TEST_F(ProductLinesTest, NamesAreLookedUpWithUnderscoreAndBlankAlike) {
  struct Case {
    const char* asked;
    const char* label;
    const char* module;
    int tools;  // -1: the tool list cannot be had
  } const cases[] = {
      {"Foo Bar", "Foo_Label", "FOOBAR.EXE", 2},
      {"Foo_Bar", "Foo_Label", "FOOBAR.EXE", 2},
      {"Admin Tools", "Administration", "NONE", 0},
      {"Admin_Tools", "Administration", "NONE", 0},
      // Unknown: its own name as label, no module, no tool list.
      {"Foo__Bar", "Foo__Bar", "NONE", -1},
      {"Nope_X", "Nope_X", "NONE", -1},
      {"", "", "NONE", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    VELSysEnvManager manager;
    const VELUnicodeString name(c.asked);
    EXPECT_STREQ(manager.GetLabelForProductLine(name).ConvertToChar(), c.label);
    EXPECT_STREQ(manager.GetModuleForProductLine(name).ConvertToChar(), c.module);
    VELSysEnvTool* tools = nullptr;
    int count = 0;
    const int status = manager.GetListOfTools(name, tools, count);
    if (c.tools < 0) {
      EXPECT_NE(status, 0);
      EXPECT_EQ(tools, nullptr);
      EXPECT_EQ(count, 0);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(count, c.tools);
    }
    delete[] tools;
  }
}

TEST_F(ProductLinesTest, ToolsCarryTheirFieldsInTheOrderOfTheFile) {
  VELSysEnvManager manager;
  VELSysEnvTool* tools = nullptr;
  int count = 0;
  ASSERT_EQ(manager.GetListOfTools(VELUnicodeString("Foo_Bar"), tools, count), 0);
  const std::unique_ptr<VELSysEnvTool[]> owned(tools);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(tools[0].GetName().ConvertToChar(), "T1");
  EXPECT_STREQ(tools[0].GetLabel().ConvertToChar(), "Tool One");
  EXPECT_STREQ(tools[0].GetOptions().ConvertToChar(), "-x Ω");
  EXPECT_STREQ(tools[0].GetConditions().ConvertToChar(), "!T2");
  EXPECT_NE(tools[0].IsLaunchedByVELSTART(), 0);
  EXPECT_STREQ(tools[1].GetName().ConvertToChar(), "T2");
  EXPECT_STREQ(tools[1].GetOptions().ConvertToChar(), "");
  EXPECT_STREQ(tools[1].GetConditions().ConvertToChar(), "");
  EXPECT_EQ(tools[1].IsLaunchedByVELSTART(), 0);
}

// The file is kept for the process once read, and read again whenever it changed: at once, in
// place, with the same size, and (natively) with its modification time set back as it was.
TEST_F(ProductLinesTest, AChangedFileIsReadAgain) {
  const std::string file = Work("lines.json");
  ScopedSetting setting("VELProductLines", file.c_str());
  auto label = [] {
    return std::string(VELSysEnvManager().GetLabelForProductLine(VELUnicodeString("P")).ConvertToChar());
  };
  auto write = [&](const char* text) {
    WriteFile(file, std::string(R"({"productLines":[{"name":"P","label":")") + text + R"("}]})");
  };
  write("AAAA");
  EXPECT_EQ(label(), "AAAA");
  EXPECT_EQ(label(), "AAAA");
  write("BBBB");
  EXPECT_EQ(label(), "BBBB") << "a change of the same size, at once";
#ifndef _WIN32
  // A file older than its clock's granularity is known by its stamp alone; a change that keeps
  // size and modification time still changes the stamp (the change time).
  const std::filesystem::file_time_type old =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(FsPath(file), old);
  EXPECT_EQ(label(), "BBBB");
  write("CCCC");
  std::filesystem::last_write_time(FsPath(file), old);
  EXPECT_EQ(label(), "CCCC");
#endif
  std::filesystem::remove(FsPath(file));
  EXPECT_EQ(label(), "P") << "a file that is gone has no product lines";
}

}  // namespace
