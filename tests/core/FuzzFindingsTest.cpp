// Inputs found by the fuzz targets that once gave wrong results, kept as regression cases.
#include <string>

#include "TestSupport.h"

namespace {

class FuzzFindings : public kt4test::Sandbox {};

// A JSON text may hold a zero character ("\u0000"). A product line whose name held one was listed
// with its name cut at the zero, a name that no lookup found again; its texts must come whole.
TEST_F(FuzzFindings, ProductLineTextsWithAZeroCharacterComeWhole) {
  const std::string file = Work("productlines.json");
  kt4test::WriteFile(file, R"({"productLines":[
      {"name":"A\u0000B","label":"L\u0000M","module":"M\u0000.EXE",
       "tools":[{"name":"T\u0000U","label":"X\u0000Y","options":"-o\u0000p","conditions":"c\u0000d"}]},
      {"name":"A","label":"only A"}]})");
  kt4test::ScopedSetting setting("VELProductLines", file.c_str());
  const std::u16string zeroName(u"A\0B", 3);

  VELSysEnvManager manager;
  VELListValVELUnicodeString lines;
  ASSERT_EQ(manager.GetListOfProductLines(lines, 0), 0);
  ASSERT_EQ(lines.Size(), 2);
  EXPECT_EQ(lines[1].Text(), zeroName);
  EXPECT_EQ(lines[2].Text(), u"A");

  // Each listed name finds its own product line again, not another one that shares its start.
  EXPECT_EQ(manager.GetLabelForProductLine(lines[1]).Text(), std::u16string(u"L\0M", 3));
  EXPECT_EQ(manager.GetModuleForProductLine(lines[1]).Text(), std::u16string(u"M\0.EXE", 6));
  EXPECT_EQ(manager.GetLabelForProductLine(lines[2]).Text(), u"only A");
  VELSysEnvTool* tools = nullptr;
  int count = 0;
  ASSERT_EQ(manager.GetListOfTools(lines[1], tools, count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(tools[0].GetName().Text(), std::u16string(u"T\0U", 3));
  EXPECT_EQ(tools[0].GetLabel().Text(), std::u16string(u"X\0Y", 3));
  EXPECT_EQ(tools[0].GetOptions().Text(), std::u16string(u"-o\0p", 4));
  EXPECT_EQ(tools[0].GetConditions().Text(), std::u16string(u"c\0d", 3));
  delete[] tools;
}

// The reader takes a byte order mark off the start of a file. A variable whose name starts with
// the bytes of one, saved as the first line of a file without a mark, came back under the rest of
// its name: the save now puts a mark in front.
TEST_F(FuzzFindings, NameStartingLikeAByteOrderMarkSurvivesAsTheFirstLine) {
  const char* const name = "\xEF\xBB\xBF" "BOM";
  for (const std::string content : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF" "A=1\n", "A=1\n"}) {
    SCOPED_TRACE(testing::PrintToString(content));
    const std::string file = Work("bom.env");
    kt4test::WriteFile(file, content);
    {
      VELSysEnvManager manager;
      VELSysEnv* env = nullptr;
      ASSERT_EQ(manager.Read(VELUnicodeString(file.c_str()), 1, env, 2), 0);
      env->PutEnv(VELUnicodeString(name), VELUnicodeString("v"), 1, 0, VELUnicodeString());
      ASSERT_EQ(manager.Write(env, 1), 0);
    }
    VELSysEnvManager manager;
    VELSysEnv* env = nullptr;
    ASSERT_EQ(manager.Read(VELUnicodeString(file.c_str()), 1, env, 2), 0);
    ASSERT_NE(env->GetEnv(name), nullptr);
    EXPECT_STREQ(env->GetEnv(name), "v");
    EXPECT_EQ(env->GetEnv("BOM"), nullptr);
    EXPECT_EQ(env->GetNbOfVariables(), content.find("A=1") == std::string::npos ? 1 : 2);
  }
}


// A kept record may hold a value of an empty name (the store's own text, which anyone who may
// write the scope may change): writing its line copied from an empty text, which may have no
// storage, and the sanitizer found it. Its lines must come out and read back as the same change.
TEST_F(FuzzFindings, AKeptValueOfAnEmptyNameIsWrittenAndReadBack) {
  const std::string text =
      "K\tHKEY_CURRENT_USER\tSoftware\\MORVANE\\VELVariables\\E\n"
      "V\t\t0123456789abcdef\n"
      "V\tA\t0123456789abcdef\n";
  VELChangeRecord record;
  ASSERT_EQ(VELChangeRecord::FromKeptText(text, record), 0);
  ASSERT_EQ(record.Changes().size(), 2u);
  const std::string written = kt4test::KeptText(record);
  VELChangeRecord again;
  ASSERT_EQ(VELChangeRecord::FromKeptText(written, again), 0);
  ASSERT_EQ(again.Changes().size(), 2u);
  EXPECT_EQ(again.Changes()[0].name, "");
  EXPECT_EQ(again.Changes()[1].name, "A");
}

}  // namespace
