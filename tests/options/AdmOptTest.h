// The fixture of the command-line analysis tests: arguments handed over as a tool hands them
// over (VELAdmMainEnv::SetArgcArgv), development traces off unless a test turns them on.
// Every test destroys its VELAdmOpt objects before it ends, so the next one analyses afresh.
#ifndef KT4_ADM_OPT_TEST_H
#define KT4_ADM_OPT_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdmOptSnapshot.h"
#include "TestSupport.h"

class AdmOptTest : public ::testing::Test {
 protected:
  void SetUp() override { VELSetDevelopmentStage(0); }
  void TearDown() override { VELSetDevelopmentStage(-1); }

  // The arguments after the program name.
  static void Given(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"admtool"};
    for (const auto& a : args) argv.push_back(a.c_str());
    VELAdmMainEnv::SetArgcArgv(static_cast<int>(argv.size()), argv.data());
  }

  static admopt::Snapshot Analyse(const std::vector<std::string>& args) {
    Given(args);
    VELAdmOpt opt;
    return admopt::Take(opt);
  }
};

// Lets a table row print its arguments when it fails.
inline std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "'" : " '") + a + "'";
  return text.empty() ? "(no arguments)" : text;
}

#endif
