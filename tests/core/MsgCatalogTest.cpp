// Message catalogs: the file format, building texts with parameters, the installed catalogs.
#include <string>

#include "TestSupport.h"

namespace {

using namespace std::string_literals;

// Fixture for tests that need catalog files on disk. Catalog writes a file and returns the folder
// to load from; Text turns a lookup into a plain string that can be compared.
class MsgCatalog : public kt4test::Sandbox {
 protected:
  // Writes <work>/cat/<name>.msg; the folder.
  std::string Catalog(const std::string& content, const std::string& name = "Unit") {
    // The folder is the same for every call, so one test can have catalogs of different names side
    // by side.
    const std::string dir = Work("cat");
    kt4test::WriteFile(kt4test::Join(dir, name + ".msg"), content);
    return dir;
  }
  static std::string Text(const VELMsgCatalog& catalog, const char* key) {
    // A key without a message gives the marker "<empty>", which none of the test texts uses.
    // Building with null parameters leaves %1 in place but still turns %% into %.
    VELMsg msg = catalog.GetCatalogMsg(VELString(key));
    if (msg.IsEmpty()) return "<empty>";
    return msg.BuildMessage(nullptr).ConvertToChar();
  }
};

TEST_F(MsgCatalog, ReadsKeysTextsCommentsAndEscapes) {
  // The byte order mark must not become part of the first key. Its literal is closed before
  // "First" because F is a hex digit and would otherwise be read into the \xBF escape. Line ends
  // of both kinds, CR LF and LF, are mixed on purpose.
  const std::string dir = Catalog(
      "\xEF\xBB\xBF" "First.Text=first line\r\n"
      "# a comment=not a key\n"
      "\n"
      "Escapes.Text=one\\ntwo \\\\ three \\t\n"
      "  Padded.Text  =kept as written \n"
      "Equals.Text=a=b\n"
      "Twice.Text=first\n"
      "Twice.Text=second\n"
      "Empty.Text=\n"
      "Last.Text=no line end");
  VELMsgCatalog catalog;
  ASSERT_EQ(catalog.LoadMsgCatalog(VELString("Unit"), dir.c_str()), 1);
  EXPECT_EQ(Text(catalog, "First.Text"), "first line");
  // \n becomes a line break and a doubled backslash becomes one, while \t is no known escape and
  // stays as two characters.
  EXPECT_EQ(Text(catalog, "Escapes.Text"), "one\ntwo \\ three \\t");
  // Blanks around the key are dropped, but the blank at the end of the text is kept.
  EXPECT_EQ(Text(catalog, "Padded.Text"), "kept as written ");
  // The line is split at its first equals sign; later ones belong to the text.
  EXPECT_EQ(Text(catalog, "Equals.Text"), "a=b");
  EXPECT_EQ(Text(catalog, "Twice.Text"), "first");
  EXPECT_EQ(Text(catalog, "Last.Text"), "no line end");
  // A key without text holds no message; so does a key the catalog lacks, or a comment.
  EXPECT_EQ(Text(catalog, "Empty.Text"), "<empty>");
  EXPECT_EQ(Text(catalog, "Missing.Text"), "<empty>");
  // The comment line contains an equals sign, so a reader that did not skip comments would find
  // "not a key" under this key.
  EXPECT_EQ(Text(catalog, "# a comment"), "<empty>");
}

TEST_F(MsgCatalog, BrokenLinesAreSkippedAndGoodLinesKept) {
  // The s suffix at the end makes this a std::string of known length. As a plain char pointer the
  // content would stop at the \x00 in the fifth line, and the good lines after it would be lost.
  const std::string dir = Catalog(
      "Good1.Text=one\n"
      "this line has no equals sign\n"
      "=text without a key\n"
      "   =blank key\n"
      "\xFF\xFE\x00\x01 binary\n"
      "Bad\xC3.Text=invalid key bytes\n"
      "Good2.Text=two \xE9 invalid\n"
      "Good3.Text=three\n"s);
  VELMsgCatalog catalog;
  ASSERT_EQ(catalog.LoadMsgCatalog(VELString("Unit"), dir.c_str()), 1);
  EXPECT_EQ(Text(catalog, "Good1.Text"), "one");
  // The stray byte E9 is not UTF-8. In a text it is replaced by U+FFFD (EF BF BD) and the line is
  // kept.
  EXPECT_EQ(Text(catalog, "Good2.Text"), "two \xEF\xBF\xBD invalid");
  EXPECT_EQ(Text(catalog, "Good3.Text"), "three");
  // Two lines have nothing or blanks before the equals sign; neither may be stored under the empty
  // key.
  EXPECT_EQ(Text(catalog, ""), "<empty>");
}

TEST_F(MsgCatalog, ABinaryFileIsNoCrash) {
  std::string binary;
  // 7919 is odd, so the low byte takes all 256 values in every run of 256 steps, including NUL,
  // line ends and the equals sign. The data is the same on each run, and the largest product,
  // about 554 million, fits an int.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
  const std::string dir = Catalog(binary);
  VELMsgCatalog catalog;
  // The result is left open, since such bytes may or may not count as a catalog. What matters is
  // that the load returns and the lookup after it works.
  catalog.LoadMsgCatalog(VELString("Unit"), dir.c_str());
  EXPECT_EQ(Text(catalog, "BadOptions.Text"), "<empty>");
}

TEST_F(MsgCatalog, CatalogsThatCannotBeLoaded) {
  VELMsgCatalog catalog;
  const std::string dir = Catalog("A.Text=a\n");
  EXPECT_EQ(catalog.LoadMsgCatalog(VELString("Other"), dir.c_str()), 0);
  EXPECT_EQ(catalog.LoadMsgCatalog(VELString("Unit"), Work("nowhere").c_str()), 0);
  // A folder with the name of a catalog file: the path exists but cannot be read as a file.
  kt4test::MakeDirs(Work("cat/Folder.msg"));
  EXPECT_EQ(catalog.LoadMsgCatalog(VELString("Folder"), dir.c_str()), 0);
  // The name is a file name inside the folder, never a path.
  kt4test::WriteFile(Work("Outside.msg"), "A.Text=outside\n");
  // Outside.msg exists and holds a good line, so joining the name to the folder would load it. The
  // 0 therefore comes from the name and not from a missing file.
  EXPECT_EQ(catalog.LoadMsgCatalog(VELString("../Outside"), dir.c_str()), 0);
  EXPECT_EQ(catalog.LoadMsgCatalog(VELString(""), dir.c_str()), 0);
  // A failed load leaves no texts of an earlier one.
  ASSERT_EQ(catalog.LoadMsgCatalog(VELString("Unit"), dir.c_str()), 1);
  EXPECT_EQ(catalog.LoadMsgCatalog(VELString("Other"), dir.c_str()), 0);
  EXPECT_EQ(Text(catalog, "A.Text"), "<empty>");
}

// One row of the table: count goes to BuildMessage as it stands, zero and negative values
// included.
struct BuildCase {
  const char* text;
  int count;
  const char* expected;
};

// The parameter for %N is at index N - 1 and reads "pN", so a wrong index is visible in the
// result. The array has ten entries whatever count a row passes.
const VELUnicodeString kParams[10] = {
    VELUnicodeString("p1"), VELUnicodeString("p2"), VELUnicodeString("p3"),
    VELUnicodeString("p4"), VELUnicodeString("p5"), VELUnicodeString("p6"),
    VELUnicodeString("p7"), VELUnicodeString("p8"), VELUnicodeString("p9"),
    VELUnicodeString("p10")};

// The number after % is read whole before it is compared with count: "%10" gives p10 with ten
// parameters and stays "%10" with nine, not p1 followed by 0. A pair %% is taken first, so "%%1"
// gives "%1".
const BuildCase kBuildCases[] = {
    {"File: %1 in %2", 2, "File: p1 in p2"},
    {"%2 before %1", 2, "p2 before p1"},
    {"%1%1", 1, "p1p1"},
    {"ten %10, one %1", 10, "ten p10, one p1"},
    {"%9 %10", 10, "p9 p10"},
    {"no parameter for %3", 2, "no parameter for %3"},
    {"%10 needs ten", 9, "%10 needs ten"},
    {"%1 %2", 0, "%1 %2"},
    {"%1 %2", -4, "%1 %2"},
    {"percent %% sign, %%1", 1, "percent % sign, %1"},
    {"%0 and % alone and at the end %", 1, "%0 and % alone and at the end %"},
    {"100%", 1, "100%"},
};

class BuildMessage : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildMessage, PutsParametersInTheirPlaces) {
  const BuildCase& c = GetParam();
  VELMsg msg{VELUnicodeString(c.text)};
  EXPECT_EQ(std::string(msg.BuildMessage(kParams, c.count).ConvertToChar()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, BuildMessage, ::testing::ValuesIn(kBuildCases));

TEST(BuildMessageExtra, AnInsertedParameterIsNeverExpandedAgain) {
  // The text must be filled in one pass. Replacing %1 everywhere and then %2 would turn the "50%2"
  // that came from the first parameter into "50second".
  const VELUnicodeString params[2] = {VELUnicodeString("50%2 %1 %%"), VELUnicodeString("second")};
  VELMsg msg{VELUnicodeString("[%1] [%2]")};
  EXPECT_STREQ(msg.BuildMessage(params, 2).ConvertToChar(), "[50%2 %1 %%] [second]");
}

TEST(BuildMessageExtra, NullParametersGiveTheTextAsWritten) {
  VELMsg msg{VELUnicodeString("Can Not Open File: %1 %%")};
  EXPECT_STREQ(msg.BuildMessage(nullptr).ConvertToChar(), "Can Not Open File: %1 %");
  // A null array counts as no parameters even when the count says five; it must not be read.
  EXPECT_STREQ(msg.BuildMessage(nullptr, 5).ConvertToChar(), "Can Not Open File: %1 %");
  EXPECT_EQ(VELMsg().IsEmpty(), 1);
  EXPECT_EQ(msg.IsEmpty(), 0);
}

TEST_F(MsgCatalog, TheInstalledCatalogIsFoundFromTheLibrarysOwnFile) {
  const std::string dir = VELMsgCatalog::GetInstalledCatalogDir().ConvertToChar();
  // The folder may come with backslashes, so a copy with forward slashes is searched. Failure
  // output shows dir as it was returned.
  std::string normal = dir;
  for (auto& c : normal)
    if (c == '\\') c = '/';
  EXPECT_NE(normal.find("share/kt4initenv/catalogs"), std::string::npos) << dir;
  EXPECT_TRUE(kt4test::Exists(kt4test::Join(dir, "VELAdministration.msg"))) << dir;
  VELMsgCatalog catalog;
  // An empty folder and a null one both select the installed catalogs.
  ASSERT_EQ(catalog.LoadMsgCatalog(VELString("VELAdministration"), ""), 1);
  ASSERT_EQ(catalog.LoadMsgCatalog(VELString("VELAdministration"), nullptr), 1);
  EXPECT_EQ(Text(catalog, "BadOptions.Text"),
            "The arguments are not correct. Check your command line.");
}

TEST_F(MsgCatalog, StaticBuildMessageUsesTheInstalledCatalogOrTheDefault) {
  const VELUnicodeString params[2] = {VELUnicodeString("F.txt"), VELUnicodeString("C:\\A")};
  EXPECT_STREQ(VELMsgCatalog::BuildMessage(VELString("VELAdministration"),
                                           VELString("ErrMessage11.Text"), params, 1,
                                           VELUnicodeString("default"))
                   .ConvertToChar(),
               "Can Not Open File: F.txt");
  // The key is missing, so the default is returned as written: its %1 is not filled although two
  // parameters are given.
  EXPECT_STREQ(VELMsgCatalog::BuildMessage(VELString("VELAdministration"),
                                           VELString("Nothing.Text"), params, 2,
                                           VELUnicodeString("default %1"))
                   .ConvertToChar(),
               "default %1");
  EXPECT_STREQ(VELMsgCatalog::BuildMessage(VELString("NoSuchCatalog"),
                                           VELString("ErrMessage11.Text"), params, 2,
                                           VELUnicodeString("fallback"))
                   .ConvertToChar(),
               "fallback");
  // The setting VELAdmCatalogPath plays no part here.
  kt4test::ScopedSetting path("VELAdmCatalogPath", Catalog("ErrMessage11.Text=other\n",
                                                           "VELAdministration").c_str());
  // With a count of 0 the %1 stays. If the setting were followed, the text would be "other", from
  // the catalog just written to the sandbox.
  EXPECT_STREQ(VELMsgCatalog::BuildMessage(VELString("VELAdministration"),
                                           VELString("ErrMessage11.Text"), params, 0,
                                           VELUnicodeString(""))
                   .ConvertToChar(),
               "Can Not Open File: %1");
}

}  // namespace
