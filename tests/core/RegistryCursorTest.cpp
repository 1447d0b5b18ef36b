// The registry cursor's answers as both builds give them: a name or value that does not fit the
// caller's buffer is cut at a character boundary, so what the caller gets is always whole UTF-8
// text, zero-terminated, and the longest such text that fits.
#include <random>
#include <string>

#include "TestSupport.h"

using namespace kt4test;

namespace {

class RegistryCursor : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    std::random_device random;
    key_ = "Software\\KT4Cursor" + std::to_string(random());
  }
  void TearDown() override {
    MVClrEnv((key_ + "\\Sub\xC3\xA9t\xC3\xA9").c_str());
    VELRegistry(VEL_HKEY_CURRENT_USER, key_.c_str()).DeleteRemaining(VEL_HKEY_CURRENT_USER);
    MVClrEnv(key_.c_str());
    Sandbox::TearDown();
  }
  std::string key_;
};

struct Case {
  int size;              // the buffer's size, with the terminating zero
  const char* expected;  // what the caller gets
};

// Bytes of each text: "é" takes 2, "€" 3, "😀" 4 (a surrogate pair on Windows).
TEST_F(RegistryCursor, ValueCutToTheBufferEndsAtACharacterBoundary) {
  const std::string name = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z: 11 bytes
  const std::string data = "\xF0\x9F\x98\x80\xC3\xA9";                 // 😀 é: 6 bytes
  ASSERT_NE(MVPutEnv((key_ + "\\" + name).c_str(), data.c_str()), nullptr);
  const Case names[] = {
      {1, ""},
      {2, "a"},
      {3, "a"},  // "é" would be cut
      {4, "a\xC3\xA9"},
      {5, "a\xC3\xA9"},
      {6, "a\xC3\xA9"},
      {7, "a\xC3\xA9\xE2\x82\xAC"},
      {10, "a\xC3\xA9\xE2\x82\xAC"},  // three bytes of the four of "😀"
      {11, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {12, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {64, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
  };
  const Case datas[] = {
      {1, ""}, {4, ""}, {5, "\xF0\x9F\x98\x80"}, {6, "\xF0\x9F\x98\x80"}, {7, data.c_str()},
  };
  for (const Case& c : names) {
    SCOPED_TRACE("name buffer of " + std::to_string(c.size));
    VELRegistry key(VEL_HKEY_CURRENT_USER, key_.c_str());
    std::string got(static_cast<size_t>(c.size) + 8, '#');
    char value[64];
    ASSERT_NE(key.Enum(got.data(), c.size, value, sizeof value, 0), 0);
    EXPECT_EQ(std::string(got.c_str()), c.expected);
    EXPECT_EQ(got[static_cast<size_t>(c.size)], '#') << "written past the buffer";
    EXPECT_EQ(std::string(value), data);
  }
  for (const Case& c : datas) {
    SCOPED_TRACE("data buffer of " + std::to_string(c.size));
    VELRegistry key(VEL_HKEY_CURRENT_USER, key_.c_str());
    char got[16];
    std::string whole(64, '\0');
    ASSERT_NE(key.Enum(whole.data(), 64, got, c.size, 0), 0);
    EXPECT_EQ(std::string(got), c.expected);
    EXPECT_EQ(std::string(whole.c_str()), name);
  }
}

TEST_F(RegistryCursor, KeyNameCutToTheBufferEndsAtACharacterBoundary) {
  ASSERT_NE(MVPutEnv((key_ + "\\Sub\xC3\xA9t\xC3\xA9\\v").c_str(), "1"), nullptr);
  const Case cases[] = {{4, "Sub"}, {5, "Sub"}, {6, "Sub\xC3\xA9"}, {8, "Sub\xC3\xA9t"},
                        {9, "Sub\xC3\xA9t\xC3\xA9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("key name buffer of " + std::to_string(c.size));
    VELRegistry key(VEL_HKEY_CURRENT_USER, key_.c_str());
    std::string got(static_cast<size_t>(c.size) + 8, '#');
    ASSERT_NE(key.EnumKey(got.data(), c.size), 0);
    EXPECT_EQ(std::string(got.c_str()), c.expected);
    EXPECT_EQ(got[static_cast<size_t>(c.size)], '#') << "written past the buffer";
  }
}

}  // namespace
