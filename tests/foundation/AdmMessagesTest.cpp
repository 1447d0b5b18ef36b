// Catalog messages: VELAdmMsg's lookup and fallbacks, the reporting sequence, the display of the
// environment manager's return codes, and the marker.
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The last resort of VELAdmMsg, given when the catalog yields no text and the caller's default is
// empty.
const char kNoMessage[] = "Can Not Print Error Message";

// CatalogDir writes a catalog and returns its folder, which a test hands to Msg as the directory
// or puts in the VELAdmCatalogPath setting. The fixtures further down build on both helpers.
class AdmMessages : public kt4test::Sandbox {
 protected:
  // A folder holding VELAdministration.msg with the text.
  std::string CatalogDir(const std::string& folder, const std::string& content) {
    // One folder for each catalog, since the file name is fixed; a test can then hold several
    // catalogs and see which one answers.
    const std::string dir = Work(folder);
    kt4test::WriteFile(kt4test::Join(dir, "VELAdministration.msg"), content);
    return dir;
  }
  static std::string Msg(const char* dir, const char* key, const char* defaultText,
                         VELUnicodeString* params = nullptr, int count = 0,
                         const char* catalog = "VELAdministration") {
    // The text is copied into the std::string within this statement, while the temporary result it
    // comes from still exists.
    return VELAdmMsg(VELString(catalog), VELString(dir), VELString(key),
                     VELUnicodeString(defaultText), params, count)
        .ConvertToChar();
  }
};

// ---------------------------------------------------------------------------------------------
// VELAdmMsg: where the catalog comes from

TEST_F(AdmMessages, WithoutDirectoryOrSettingTheInstalledCatalogAnswers) {
  // The default differs from the catalog's text, so the answer shows that the catalog was found
  // and not that the call fell back.
  EXPECT_EQ(Msg("", "BadOptions.Text", "default"),
            "The arguments are not correct. Check your command line.");
}

TEST_F(AdmMessages, TheSettingsFolderWinsOverTheInstalledCatalog) {
  const std::string dir = CatalogDir("setting", "BadOptions.Text=from the setting\n");
  kt4test::ScopedSetting setting("VELAdmCatalogPath", dir.c_str());
  EXPECT_EQ(Msg("", "BadOptions.Text", "default"), "from the setting");
  // The setting's catalog is the one loaded: a key it lacks gives the default, even though the
  // installed catalog has it.
  EXPECT_EQ(Msg("", "EnvFileNotFound.Text", "default"), "default");
}

TEST_F(AdmMessages, ANonEmptyDirectoryArgumentWinsOverTheSetting) {
  const std::string fromSetting = CatalogDir("setting", "BadOptions.Text=from the setting\n");
  const std::string fromArgument = CatalogDir("argument", "BadOptions.Text=from the argument\n");
  kt4test::ScopedSetting setting("VELAdmCatalogPath", fromSetting.c_str());
  // Both catalogs define the key with different texts, so the answer names the one that was read:
  // argument first, then setting, then installed catalog.
  EXPECT_EQ(Msg(fromArgument.c_str(), "BadOptions.Text", "default"), "from the argument");
}

TEST_F(AdmMessages, AnEmptySettingMeansTheInstalledCatalog) {
  // Set but empty counts as not set; it is not taken as a path to the current folder.
  kt4test::ScopedSetting setting("VELAdmCatalogPath", "");
  EXPECT_EQ(Msg("", "BadOptions.Text", "default"),
            "The arguments are not correct. Check your command line.");
}

// ---------------------------------------------------------------------------------------------
// VELAdmMsg: fallbacks

TEST_F(AdmMessages, MissingCatalogKeyOrTextGivesTheDefault) {
  std::string binary;
  // 37 is odd, so the pattern runs through all 256 byte values, and it is the same in each run.
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  const std::string withoutKey = CatalogDir("nokey", "Other.Text=other\nBroken line\n");
  const std::string emptyText = CatalogDir("emptytext", "Key.Text=\n");
  const std::string broken = CatalogDir("binary", binary);
  const std::string empty = Work("emptyfolder");
  kt4test::MakeDirs(empty);
  const std::string folderCatalog = Work("foldercatalog");
  // A folder under the catalog's own file name: the path exists, but there is no text to read from
  // it.
  kt4test::MakeDirs(kt4test::Join(folderCatalog, "VELAdministration.msg"));
  // The six cases are a key not defined, a key with an empty text, binary content, a folder
  // without a catalog, a folder in the catalog's place and no folder at all. An empty text counts
  // as a missing one.
  for (const std::string& dir : {withoutKey, emptyText, broken, empty, folderCatalog,
                                 Work("does-not-exist")}) {
    // The default comes back with its %1 still in place.
    EXPECT_EQ(Msg(dir.c_str(), "Key.Text", "The default %1."), "The default %1.") << dir;
    EXPECT_EQ(Msg(dir.c_str(), "Key.Text", ""), kNoMessage) << dir;
  }
  // A catalog name that is no file name never reaches a file outside the folder.
  kt4test::WriteFile(Work("Outside.msg"), "Key.Text=outside\n");
  // From the folder "nokey" this name would lead to the Outside.msg just written, which does
  // define the key. Getting the last resort instead of "outside" shows that the file was not used.
  EXPECT_EQ(Msg(withoutKey.c_str(), "Key.Text", "", nullptr, 0, "../Outside"), kNoMessage);
  EXPECT_EQ(Msg("", "Key.Text", "", nullptr, 0, ""), kNoMessage);
  // Missing key in the installed catalog.
  EXPECT_EQ(Msg("", "NoSuchKey.Text", ""), kNoMessage);
  EXPECT_EQ(Msg("", "NoSuchKey.Text", "given default"), "given default");
}

TEST_F(AdmMessages, ACatalogWithBrokenLinesStillGivesItsGoodLines) {
  const std::string dir = CatalogDir("mixed",
                                     "\x01\x02\xFF garbage without equals\n"
                                     "=no key\n"
                                     "Good.Text=good %1\n"
                                     "\xC3\x28\xA0\xA1 more garbage\n"
                                     "Later.Text=later\n");
  VELUnicodeString params[1] = {VELUnicodeString("one")};
  // Broken lines are passed over one at a time: this key follows two of them, one with an empty
  // key, and Later.Text follows another.
  EXPECT_EQ(Msg(dir.c_str(), "Good.Text", "default", params, 1), "good one");
  EXPECT_EQ(Msg(dir.c_str(), "Later.Text", "default"), "later");
}

// ---------------------------------------------------------------------------------------------
// VELAdmMsg: parameters

class AdmMessageParameters : public AdmMessages {
 protected:
  void SetUp() override {
    AdmMessages::SetUp();
    dir_ = CatalogDir("params",
                      "All.Text=%1|%2|%3|%4|%5|%6|%7|%8|%9|%10\n"
                      "Two.Text=File: %1 in %2\n"
                      "Three.Text=%1 %2 %3\n");
    // Places count from one and the array from zero, so params_[0] is "v1" for %1 and params_[9]
    // is "v10" for %10.
    for (int i = 0; i < 10; ++i) params_[i] = VELUnicodeString(("v" + std::to_string(i + 1)).c_str());
  }
  std::string dir_;
  VELUnicodeString params_[10];
};

TEST_F(AdmMessageParameters, FillOneToTen) {
  EXPECT_EQ(Msg(dir_.c_str(), "All.Text", "", params_, 10), "v1|v2|v3|v4|v5|v6|v7|v8|v9|v10");
}

TEST_F(AdmMessageParameters, AParameterHoldingAPlaceholderIsInsertedAsText) {
  params_[0] = VELUnicodeString("100%2 %%");
  // The inserted text is not searched again. If it were, the %2 inside the first parameter would
  // turn into "v2" and give "File: 100v2".
  EXPECT_EQ(Msg(dir_.c_str(), "Two.Text", "", params_, 2), "File: 100%2 %% in v2");
}

TEST_F(AdmMessageParameters, CountZeroOrBelowLeavesThePlacesAsWritten) {
  EXPECT_EQ(Msg(dir_.c_str(), "Two.Text", "", params_, 0), "File: %1 in %2");
  EXPECT_EQ(Msg(dir_.c_str(), "Two.Text", "", params_, -3), "File: %1 in %2");
  // A null array counts as no parameters, whatever the count says.
  EXPECT_EQ(Msg(dir_.c_str(), "Two.Text", "", nullptr, 2), "File: %1 in %2");
}

TEST_F(AdmMessageParameters, PlacesBeyondTheCountAreLeftAsWritten) {
  // Only as many parameters are read as the caller gave.
  VELUnicodeString two[2] = {VELUnicodeString("a"), VELUnicodeString("b")};
  // The array ends after two elements, so filling %3 would mean reading past it.
  EXPECT_EQ(Msg(dir_.c_str(), "Three.Text", "", two, 2), "a b %3");
  // The count exceeds the ten elements, yet the answer is the same as for a count of 10: places
  // end at %10, and so does what is taken from the array.
  EXPECT_EQ(Msg(dir_.c_str(), "All.Text", "", params_, 25), "v1|v2|v3|v4|v5|v6|v7|v8|v9|v10");
}

TEST_F(AdmMessageParameters, TheDefaultTextIsNeverFilled) {
  // A caller that relies on its default must put the values in itself, because parameters go into
  // catalog texts and not into this one.
  EXPECT_EQ(Msg(dir_.c_str(), "Missing.Text", "Default %1", params_, 1), "Default %1");
}

// ---------------------------------------------------------------------------------------------
// The reporting sequence, through an operation that reports: environment creation refuses an
// empty installation path with "ErrMessage3.Text" and its two parameters.

class ReportingSequence : public AdmMessages {
 protected:
  int CreateWithoutInstallPath(const char* envName, int messageSwitch, std::string* printed) {
    // paths stays empty, and that is what makes VELInitEnv refuse; the other arguments are filled
    // so far as the call uses them here.
    VELUnicodeString name(envName), paths, storage(Work("store").c_str()), option("no"), os("win64"),
        unused, replace("no"), type("interractif");
    testing::internal::CaptureStdout();
    const int result =
        VELInitEnv(name, paths, storage, option, os, unused, replace, type, messageSwitch);
    // Text still in the stdio buffer has to reach the redirected output before the capture is
    // read.
    std::fflush(stdout);
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }
};

TEST_F(ReportingSequence, LogsTheMessageAndPrintsItWhileMessagesAreOn) {
  // The empty line end after "Concatenation: " is the missing path. The %2 in the name comes out
  // unchanged, as an inserted parameter is not filled again.
  const char kText[] = "Argument list not properly set\nConcatenation: \nConcatName: PRDX%2.R19";
  VELSysLog::SetLogFileName("unit-report");
  std::string printed;
  EXPECT_NE(CreateWithoutInstallPath("PRDX%2.R19", 1, &printed), 0);
  EXPECT_EQ(printed, std::string(kText) + "\n");
  // The switch given to VELInitEnv ends up in this global and stays there after the call.
  EXPECT_EQ(PrintMessages, 1);
  // Asked for after the call, so the check follows the name the library now uses, even if the
  // operation has changed it.
  const std::string logName = VELSysLog::GetLogFileName().ConvertToChar();
  EXPECT_NE(Log(logName).find(kText), std::string::npos) << Log(logName);

  // Messages off: the same entry in the log, nothing on the standard output.
  const size_t before = Log(logName).size();
  EXPECT_NE(CreateWithoutInstallPath("PRDX%2.R19", 0, &printed), 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(PrintMessages, 0);
  // The search starts at the old end of the log, since the first call's entry holds the same text
  // and would match otherwise.
  EXPECT_NE(Log(logName).find(kText, before), std::string::npos);
  // The second call left the global at 0; without this, later tests in the same process would run
  // with messages off.
  PrintMessages = 1;
}

// ---------------------------------------------------------------------------------------------
// VELEnvDisplayErrorMsg

struct Display {
  // Several return codes may share one text.
  std::vector<int> codes;
  const char* text;
};

// The texts are compared character by character, so doubled blanks and blanks before a full stop
// belong to them. The last row holds codes without a text, among them a negative and a very large
// one: they print an empty line and still succeed.
const Display kDisplays[] = {
    {{3, 14, 27, 40}, "The environment file was not found."},
    {{4, 35}, "This Variable was  not found in the environment file"},
    {{8}, "The arguments are not correct. Check your command line."},
    {{13}, "A MANDATORY INCLUDED ENVIRONMENT CANNOT BE ACCESSED."},
    {{18}, "The environment name must be specified in the \"-e\" option."},
    {{19}, "The \"-d\" option must specifie a valid directory."},
    {{20, 22}, "The \"-a\" option must be set to \"user\" or \"global\". "},
    {{21}, "The \"-var\" option must be followed by the name of a Q7 variable name ."},
    {{23}, "The \"-var\" option must be specified ."},
    {{24}, "The \"-a\" option must be set to \"user\" or \"global\" or specify a directory via the "
           "\"-d\" option ."},
    {{25}, "This variable cannot be deleted. Only added variables can be deleted."},
    {{28}, "The specified storage directory was not found."},
    {{0, 1, 2, 5, 26, 29, 41, -1, 1000000}, ""},
};

class DisplayErrorMsg : public AdmMessages {
 protected:
  // Runs the display program: its standard output as lines, "\r" removed.
  std::vector<std::string> Show(const char* catalog, const std::vector<int>& codes) {
    // The program takes the catalog name first and then the codes as decimal numbers.
    std::vector<std::string> args{catalog};
    for (int c : codes) args.push_back(std::to_string(c));
    std::string output;
    EXPECT_EQ(kt4test::Run(kt4test::ProgramPath("displayerror"), args, &output), 0);
    std::vector<std::string> lines;
    std::string line;
    for (char c : output) {
      // Dropping CR makes the lines equal on Windows and elsewhere.
      if (c == '\r') continue;
      if (c == '\n') {
        // Empty lines are kept, because a code without a text prints one and the lines must stay
        // in step with the codes.
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    // Output that does not end in a newline still gives its last line.
    if (!line.empty()) lines.push_back(line);
    return lines;
  }
};

TEST_F(DisplayErrorMsg, PrintsAndLogsTheTextOfEachCodeExactly) {
  // The installed catalog, a catalog that does not exist and no catalog name give the same texts.
  for (const char* catalog : {"VELAdministration", "NoSuchCatalog", "-"}) {
    std::vector<int> codes;
    // One line for the switch, then two for each code, its text and its result. The 26 codes of
    // the table make 53 lines.
    std::vector<std::string> expected{"PrintMessages=1"};
    std::string expectedLog;
    for (const Display& d : kDisplays) {
      for (int code : d.codes) {
        codes.push_back(code);
        expected.push_back(d.text);
        expected.push_back("result=0");
        expectedLog += kt4test::Entry(d.text);
      }
    }
    // The three passes write to the same log, so each one is judged by what it adds.
    const std::string logBefore = Log("velenv");
    // Messages are off in the program: the display prints all the same.
    EXPECT_EQ(Show(catalog, codes), expected) << catalog;
    EXPECT_EQ(Log("velenv").substr(logBefore.size()), expectedLog) << catalog;
  }
}

TEST_F(DisplayErrorMsg, TheCatalogSettingPlaysNoPart) {
  const std::string dir = CatalogDir("setting", "BadOptions.Text=from the setting\n");
  kt4test::ScopedSetting setting("VELAdmCatalogPath", dir.c_str());
  // VELAdmMsg would take the setting's text for this key; the display still gives the fixed one.
  EXPECT_EQ(Show("VELAdministration", {8}),
            (std::vector<std::string>{"PrintMessages=1",
                                      "The arguments are not correct. Check your command line.",
                                      "result=0"}));
}

TEST_F(DisplayErrorMsg, InProcessTheLogNameBecomesVelenv) {
  // A different name is set first, so finding "velenv" afterwards shows that the call itself
  // changed it.
  VELSysLog::SetLogFileName("unit-other");
  testing::internal::CaptureStdout();
  EXPECT_EQ(VELEnvDisplayErrorMsg(VELSysEnvManager::EnvFileNotFound, "VELAdministration"), 0);
  // The sentence has 35 characters; what follows it, such as the line end, is left out of the
  // comparison.
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 35),
            "The environment file was not found.");
  EXPECT_STREQ(VELSysLog::GetLogFileName().ConvertToChar(), "velenv");
  EXPECT_EQ(Log("velenv"), "The environment file was not found.\n");
}

// A plain TEST without the sandbox, as the marker needs neither files nor a log.
TEST(Marker, AnswersOne) { EXPECT_EQ(MORVANE_PXA2_INTERNAL_KT4INITENV(), 1); }

}  // namespace
