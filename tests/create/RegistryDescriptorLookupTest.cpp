// VELGetRegFile: the registry descriptor file of an installation.
#include <string>

#include "CreationFixture.h"

namespace kt4test {
namespace {

// Runs VELGetRegFile through one fixture and checks the result code, the path it hands back, the
// console text and the log. Successful lookups give 0 and fill the output string, while failed
// ones give -1 and leave it as it was. The tests cover the order of the installation directories,
// the choice between the two descriptor names by installation type, and the failures.
// PrintMessages is shared state that decides whether the failure text reaches the console, so each
// failure test sets it before calling Capture.
const char* const kNotFound = "Registry Descriptor File not found.";

class DescriptorLookup : public CreationTest {
 protected:
  // The sample installation's OS folder, as an installation directory.
  static std::string Sample(const char* root) {
    // The context is created just to ask for the OS folder name, so the expected paths follow the
    // platform the test runs on.
    VELAdmMainEnv context;
    return Join(ExamplesPath(std::string("install/") + root), context.GetOS());
  }
  static std::string SampleFile(const char* root, const char* name) {
    return Join(Join(Join(Sample(root), "reffiles"), "registry"), name);
  }
  // The result travels two ways: the return value is the code, and found is filled by reference,
  // so a caller can preset it to see whether a failure touches it.
  int Lookup(const std::string& paths, const char* type, VELUnicodeString& found) {
    VELUnicodeString installType(type);
    return VELGetRegFile(VELUnicodeString(paths.c_str()), found, installType);
  }
};

TEST_F(DescriptorLookup, FirstInstallationDirectoryHoldingTheFileWins) {
  const std::string a = Sample("rootA"), b = Sample("rootB");
  struct Case {
    std::string paths;
    const char* type;
    std::string expected;
  } cases[] = {
      {a + ";" + b, "interractif", SampleFile("rootA", "FileTreeRegistryDescriptor")},
      {b + ";" + a, "interractif", SampleFile("rootB", "FileTreeRegistryDescriptor")},
      {a + ";" + b, "server", SampleFile("rootA", "FileTreeRegistryDescriptorServer")},
      {b + ";" + a, "server", SampleFile("rootB", "FileTreeRegistryDescriptorServer")},
      // A directory without the file is passed over.
      {Work("empty") + ";" + b, "server", SampleFile("rootB", "FileTreeRegistryDescriptorServer")},
  };
  // Both the path and the bytes are compared, so a returned name must also lead to a readable
  // file. Swapping a and b moves the expected result from rootA to rootB, which shows that list
  // order decides.
  for (const Case& c : cases) {
    VELUnicodeString found;
    EXPECT_EQ(Lookup(c.paths, c.type, found), 0) << c.paths;
    EXPECT_EQ(std::string(found.ConvertToChar()), c.expected) << c.paths << " " << c.type;
    EXPECT_EQ(ReadFile(found.ConvertToChar()), ReadFile(c.expected));
  }
}

TEST_F(DescriptorLookup, OnlyTheExactTextServerSelectsTheServerFile) {
  // Both files present: the type alone decides which one is found.
  const std::string dir = Work("install");
  WriteFile(Join(Join(Join(dir, "reffiles"), "registry"), "FileTreeRegistryDescriptor"), "i");
  WriteFile(Join(Join(Join(dir, "reffiles"), "registry"), "FileTreeRegistryDescriptorServer"), "s");
  struct Case {
    const char* type;
    const char* content;
  } cases[] = {{"server", "s"}, {"interractif", "i"}, {"", "i"},
               {"Server", "i"}, {"server ", "i"}, {"other", "i"}};
  for (const Case& c : cases) {
    VELUnicodeString found;
    ASSERT_EQ(Lookup(dir, c.type, found), 0) << c.type;
    EXPECT_EQ(ReadFile(found.ConvertToChar()), c.content) << "type \"" << c.type << "\"";
  }
}

TEST_F(DescriptorLookup, ServerInstallationWithoutItsFileIsNotFound) {
  // The interactive file is never taken in place of the server one.
  const std::string dir = Installation("install", "FileTreeRegistryDescriptor", "x");
  PrintMessages = 1;
  // The preset text makes an untouched output distinguishable from one that was cleared.
  VELUnicodeString found("before");
  Capture();
  EXPECT_EQ(Lookup(dir, "server", found), -1);
  EXPECT_EQ(Captured(), std::string("\n") + kNotFound + "\n");
  EXPECT_EQ(std::string(found.ConvertToChar()), "before");
  EXPECT_NE(CurrentLog().find(kNotFound), std::string::npos);
}

TEST_F(DescriptorLookup, EmptyInstallationPathsAreNotFound) {
  PrintMessages = 1;
  VELUnicodeString found("before");
  Capture();
  EXPECT_EQ(Lookup("", "interractif", found), -1);
  EXPECT_EQ(Captured(), std::string("\n") + kNotFound + "\n");
  EXPECT_EQ(std::string(found.ConvertToChar()), "before");
}

TEST_F(DescriptorLookup, NotFoundIsLoggedButNotPrintedWhileMessagesAreOff) {
  PrintMessages = 0;
  VELUnicodeString found;
  Capture();
  EXPECT_EQ(Lookup(Work("nothing"), "interractif", found), -1);
  EXPECT_EQ(Captured(), "");
  EXPECT_TRUE(found.IsEmpty());
  EXPECT_NE(CurrentLog().find(kNotFound), std::string::npos);
}

TEST_F(DescriptorLookup, TrailingBackslashOfTheLastDirectoryIsNotDoubled) {
  const std::string dir = Installation("install", "FileTreeRegistryDescriptor", "x");
  VELUnicodeString plain, trailing;
  ASSERT_EQ(Lookup(dir, "", plain), 0);
  // The empty type selects the interactive file, the only one this installation has, so both
  // lookups must succeed and yield identical text.
  ASSERT_EQ(Lookup(dir + "\\", "", trailing), 0);
  EXPECT_EQ(std::string(trailing.ConvertToChar()), std::string(plain.ConvertToChar()));
}

}  // namespace
}  // namespace kt4test
