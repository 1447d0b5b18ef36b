// Development traces: the stage comes from the setting or the tool; a trace writes only while it
// is active.
#include <string>

#include "TestSupport.h"

namespace {

// Several tests set the stage for the whole process, so a new one should set the stage it needs.
class Trace : public kt4test::Sandbox {};

TEST_F(Trace, StageComesFromTheSettingUnlessAToolSetsIt) {
  EXPECT_EQ(VELDevelopmentStage(0), 0);
  {
    kt4test::ScopedSetting on("VELDevelopmentStage", "2");
    EXPECT_NE(VELDevelopmentStage(0), 0);
  }
  {
    kt4test::ScopedSetting off("VELDevelopmentStage", "0");
    EXPECT_EQ(VELDevelopmentStage(0), 0);
    // A stage set by a call wins over the setting, which still says 0; -1 withdraws it and the
    // setting counts again.
    VELSetDevelopmentStage(1);
    EXPECT_NE(VELDevelopmentStage(0), 0);
    VELSetDevelopmentStage(-1);
    EXPECT_EQ(VELDevelopmentStage(0), 0);
  }
  {
    // Text that is not a number counts as stage 0.
    kt4test::ScopedSetting words("VELDevelopmentStage", "yes please");
    EXPECT_EQ(VELDevelopmentStage(0), 0);
  }
}

TEST_F(Trace, WritesOnlyWhileActiveAndLongLinesWhole) {
  const std::string file = Work("trace.txt");
  {
    VELTrace inactive("VELSYSENV", "", 0, file.c_str(), 1024);
    EXPECT_EQ(inactive.IsActive(), 0);
    inactive.TraPrint("never %d\n", 1);
  }
  EXPECT_FALSE(kt4test::Exists(file));

  VELSetDevelopmentStage(1);
  VELTrace active("VELSYSENV", "", 0, file.c_str(), 1024);
  // The stage counts at construction only.
  VELSetDevelopmentStage(0);
  EXPECT_EQ(active.IsActive(), 1);
  // Longer than the 1024 given to the constructor, so a cut at that size would show.
  const std::string big(5000, 'x');
  active.TraPrint("#TAG# %s = '%d'\n", "name", 7);
  active.TraPrint("%s|\n", big.c_str());
  // A null format adds nothing to the file.
  active.TraPrint(nullptr);
  EXPECT_EQ(kt4test::ReadFile(file), "#TAG# name = '7'\n" + big + "|\n");
}

TEST_F(Trace, StandardOutput) {
  VELSetDevelopmentStage(1);
  testing::internal::CaptureStdout();
  {
    // The name STDOUT selects standard output instead of a file; the capture has to start before
    // the trace prints.
    VELTrace trace("VELSYSENV", "", 0, "STDOUT", 1024);
    trace.TraPrint("#INTUSRENV# %s\n", "line");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "#INTUSRENV# line\n");
}

}  // namespace
