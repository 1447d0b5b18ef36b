// Shell links: the shell-link object behind VELCoCreateShellLink (the core's own writer on POSIX,
// the COM shell link on Windows) and the reader VELReadShellLink / VELParseShellLink, which must
// take any bytes.
#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "LnkInfo.h"
#include "TestSupport.h"

using namespace kt4test;

namespace {

using Bytes = std::vector<unsigned char>;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Fixture that initialises COM on the test's thread before each test and gives it a temporary
// folder. Save goes through the public interfaces, so the same tests serve both implementations of
// the shell link.
class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { com_ = VELCoInitialize(nullptr); }
  void TearDown() override {
    // VEL_S_FALSE also counts as an initialisation and needs its own uninitialise call; a failed
    // initialisation must not get one.
    if (com_ == VEL_S_OK || com_ == VEL_S_FALSE) VELCoUninitialize();
  }

  // UTF-8 texts. An empty arguments or icon means that the setter is not called at all, which
  // differs from setting an empty text.
  struct Content {
    std::string target, arguments, icon;
  };

  // Saves a shell link with the content; the HRESULT of Save.
  static VELHRESULT Save(const std::string& file, const Content& c) {
    // The link is filled through one interface and saved through the other. Both references are
    // released on the way out, and if the persist interface cannot be had, that failure is the
    // result returned.
    IVELShellLink* link = nullptr;
    if (VEL_FAILED(VELCoCreateShellLink(&link)) || !link) return VEL_E_FAIL;
    IVELPersistFile* persist = nullptr;
    VELHRESULT hr = link->QueryPersistFile(&persist);
    if (VEL_SUCCEEDED(hr)) {
      // The strings are named objects, so the buffers passed to the setters and to Save stay alive
      // until the end of this block.
      VELUnicodeString target(c.target.c_str()), arguments(c.arguments.c_str()),
          icon(c.icon.c_str()), path(file.c_str());
      link->SetPath(target.ConvertToUCChar());
      if (!c.arguments.empty()) link->SetArguments(arguments.ConvertToUCChar());
      if (!c.icon.empty()) link->SetIconLocation(icon.ConvertToUCChar(), 0);
      link->SetShowCmd(0);
      hr = persist->Save(path.ConvertToUCChar(), 1);
      persist->Release();
    }
    link->Release();
    return hr;
  }

  static Bytes FileBytes(const std::string& file) {
    const std::string s = ReadFile(file);
    return Bytes(s.begin(), s.end());
  }

  TempDir dir_;
  VELHRESULT com_ = VEL_E_FAIL;
};

TEST_F(ShellLinkTest, SavedLinkReadsBackThroughTheReaderAndLnkinfo) {
  const std::string folder = dir_ / "Données Путь 日本";
  const std::string exe = Join(folder, "VELSTART.EXE");
  const std::string icon = Join(folder, "APP.EXE");
  WriteFile(exe, "");
  WriteFile(icon, "");
  const Content cases[] = {
      {exe, " -run \"APP.EXE\" -env \"Среда 日本\" -direnv \"C:\\a\\\\\" -nowindow ", icon},
      {exe, "", ""},
      {exe, " only arguments", ""},
      {exe, "", icon},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir_ / ("link" + std::to_string(++n) + ".lnk");
    SCOPED_TRACE(file);
    ASSERT_EQ(Save(file, c), VEL_S_OK);
    VELShellLinkInfo info;
    ASSERT_EQ(VELReadShellLink(file.c_str(), info), 0);
    const std::string target = ShellLinkTarget(c.target);
    EXPECT_STREQ(info.localBasePath.ConvertToChar(), target.c_str());
    EXPECT_EQ(info.hasLinkInfo, 1);
    EXPECT_STREQ(info.arguments.ConvertToChar(), c.arguments.c_str());
    EXPECT_STREQ(info.iconLocation.ConvertToChar(), c.icon.c_str());
    EXPECT_EQ((info.linkFlags & 0x20) != 0, !c.arguments.empty());
    EXPECT_EQ((info.linkFlags & 0x40) != 0, !c.icon.empty());
    EXPECT_EQ(info.iconIndex, 0);
    EXPECT_EQ(info.showCommand, 0);
    EXPECT_EQ(info.linkFlags & 0x1Cu, 0u) << "name, relative path or working directory set";
    EXPECT_EQ(info.hotKey, 0);

    const LnkInfoReport report = RunLnkInfo(file);
    ASSERT_TRUE(report.ran) << "lnkinfo could not be run";
    ASSERT_EQ(report.status, 0) << report.output;
    EXPECT_EQ(report.Field("Local path"), LnkInfoText(target)) << report.output;
    EXPECT_EQ(report.Field("Command line arguments"), c.arguments) << report.output;
    EXPECT_EQ(report.Has("Command line arguments"), !c.arguments.empty()) << report.output;
    EXPECT_EQ(report.Field("Icon location"), c.icon) << report.output;
    EXPECT_EQ(report.Field("Icon index"), "0");
    EXPECT_EQ(report.Field("Show Window value"), "0x00000000");
    EXPECT_FALSE(report.Has("Working directory")) << report.output;
    EXPECT_FALSE(report.Has("Description")) << report.output;
  }
}

TEST_F(ShellLinkTest, BothFacesShareOneObject) {
  const std::string exe = dir_ / "T.EXE";
  WriteFile(exe, "");
  IVELShellLink* link = nullptr;
  ASSERT_EQ(VELCoCreateShellLink(&link), VEL_S_OK);
  IVELPersistFile* persist = nullptr;
  // The object now has two references, one from the creation and one from this query, and each is
  // released once.
  ASSERT_EQ(link->QueryPersistFile(&persist), VEL_S_OK);
  VELUnicodeString target(exe.c_str());
  link->SetPath(target.ConvertToUCChar());
  // The link's own reference goes first; the persist face still holds the object.
  link->Release();
  const VELUnicodeString file((dir_ / "kept.lnk").c_str());
  // The target was set through the interface already released, so finding it in the saved file
  // proves that both interfaces work on the same data.
  EXPECT_EQ(persist->Save(file.ConvertToUCChar(), 1), VEL_S_OK);
  persist->Release();
  VELShellLinkInfo info;
  ASSERT_EQ(VELReadShellLink((dir_ / "kept.lnk").c_str(), info), 0);
  EXPECT_STREQ(info.localBasePath.ConvertToChar(), exe.c_str());
}

TEST_F(ShellLinkTest, SaveFailsWhereNoFileCanBeWritten) {
  const std::string exe = dir_ / "T.EXE";
  WriteFile(exe, "");
  EXPECT_TRUE(VEL_FAILED(Save(dir_ / "missing/folder/x.lnk", {exe, "", ""})));
  // A folder already stands at the very path of the link, so no file can be created there.
  MakeDirs(dir_ / "occupied.lnk");
  EXPECT_TRUE(VEL_FAILED(Save(dir_ / "occupied.lnk", {exe, "", ""})));
  // The failed save must not have created the missing folders either.
  EXPECT_FALSE(Exists(dir_ / "missing"));
}

// A link holds its target whole, whether or not the file is there yet, or refuses it: a target
// longer than a link holds (259 characters, less than MAX_PATH) leaves the link without any
// target, so that a Save made all the same (the shortcut writer makes every step) holds no part
// of it. The same on both builds: the shell's IShellLinkW answers S_FALSE for a target it cannot
// find, which the link holds all the same.
TEST_F(ShellLinkTest, ALinkHoldsItsWholeTargetOrNone) {
  const std::string exe = dir_ / "VELSTART.EXE";
  WriteFile(exe, "");
  // A path of exactly n characters below the test's folder, in levels of at most 100.
  auto pathOf = [&](size_t n) {
    std::string path = dir_.Path();
    for (char c = 'a'; path.size() + 1 < n; ++c)
      path = Join(path, std::string(std::min<size_t>(100, n - path.size() - 1), c));
    EXPECT_EQ(VELUnicodeString(path.c_str()).View().size(), n) << path;
    return path;
  };
  struct Case {
    const char* what;
    std::string target;
    bool held;
  } const cases[] = {
      {"an existing target", exe, true},
      {"the same in other letter case", dir_ / "velstart.exe", true},
      {"a target that is not there yet", dir_ / "MISSING.EXE", true},
      {"no target", "", true},
      {"a target of 259 characters", pathOf(259), true},
      {"a target of 260 characters", pathOf(260), false},
      {"a target of 303 characters", pathOf(303), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IVELShellLink* link = nullptr;
    ASSERT_EQ(VELCoCreateShellLink(&link), VEL_S_OK);
    IVELPersistFile* persist = nullptr;
    ASSERT_EQ(link->QueryPersistFile(&persist), VEL_S_OK);
    const VELUnicodeString target(c.target.c_str());
    const VELHRESULT result = link->SetPath(target.ConvertToUCChar());
    EXPECT_EQ(result, c.held ? VEL_S_OK : VEL_E_FILENAME_EXCED_RANGE) << std::hex << result;
    const std::string file = dir_ / ("link" + std::to_string(++n) + ".lnk");
    EXPECT_EQ(persist->Save(VELUnicodeString(file.c_str()).ConvertToUCChar(), 1), VEL_S_OK);
    persist->Release();
    link->Release();
    VELShellLinkInfo info;
    ASSERT_EQ(VELReadShellLink(file.c_str(), info), 0);
    const std::string expected = c.held && !c.target.empty() ? ShellLinkTarget(c.target) : "";
    // The shell may give the target in the file system's letter case.
    EXPECT_EQ(Lower(info.localBasePath.ConvertToChar()), Lower(expected));
  }
}

TEST(ShellLinkComTest, CreationNeedsComOnTheThread) {
  // Both results start with the opposite of what is expected, so a thread that ends early cannot
  // pass the checks after join.
  VELHRESULT created = VEL_S_OK, again = VEL_E_FAIL;
  IVELShellLink* link = reinterpret_cast<IVELShellLink*>(&created);  // must be reset
  // COM is initialised per thread, so a new thread is sure to start without it, whatever earlier
  // tests did on this one. The results are read after join, when the thread has finished writing
  // them.
  std::thread([&] {
    created = VELCoCreateShellLink(&link);
    // Initialised, uninitialised: the thread is back where it started.
    ASSERT_EQ(VELCoInitialize(nullptr), VEL_S_OK);
    // The second initialisation on a thread reports VEL_S_FALSE but still counts, hence the two
    // uninitialise calls below.
    EXPECT_EQ(VELCoInitialize(nullptr), VEL_S_FALSE);
    IVELShellLink* ok = nullptr;
    again = VELCoCreateShellLink(&ok);
    if (ok) ok->Release();
    VELCoUninitialize();
    VELCoUninitialize();
  }).join();
  EXPECT_EQ(created, VEL_CO_E_NOTINITIALIZED);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(again, VEL_S_OK);
}

// ---------------------------------------------------------------------------------------------
// The reader, on bytes made here.

void U16(Bytes& b, uint32_t v) {
  // Little-endian, as the file format requires: 0x0241 becomes 41 02. Higher bits of v are
  // dropped.
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void U32(Bytes& b, uint32_t v) {
  // The low half goes first, so 0x1234 becomes 34 12 00 00.
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}
// Adds the bare bytes, with neither length nor terminator; callers write those where the format
// needs them.
void Put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Builds the fixed header. The parts add up to 4+16+4+4+28+4+4+2+10 = 76 bytes, the 0x4C written
// first as its size. Other code here relies on this layout: StringsEnd reads the flags at 0x14 and
// takes 0x4C as the start of what follows.
Bytes Header(uint32_t flags, int iconIndex = 0, int show = 1, uint16_t hotKey = 0) {
  Bytes b;
  U32(b, 0x4C);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  b.insert(b.end(), clsid, clsid + 16);
  U32(b, flags);
  U32(b, 0x20);  // archive
  // Three file times of 8 bytes and a file size of 4, all zero.
  b.insert(b.end(), 28, 0);
  U32(b, static_cast<uint32_t>(iconIndex));
  U32(b, static_cast<uint32_t>(show));
  U16(b, hotKey);
  b.insert(b.end(), 10, 0);
  return b;
}

// A link info of the older form (no Unicode offsets) with a code-page path.
Bytes OldLinkInfo(const std::string& path) {
  Bytes b;
  // Offsets count from the start of the link info: header of 28 bytes, volume id of 17, path, then
  // suffix. For the 14-byte path used below, the path starts at 45, the suffix at 45+14+1 = 60,
  // and the total size is 61.
  const uint32_t volume = 0x1C, volumeSize = 0x11;
  const uint32_t local = volume + volumeSize;
  const uint32_t suffix = local + static_cast<uint32_t>(path.size()) + 1;
  U32(b, suffix + 1);
  // A header size of 0x1C leaves no room for the Unicode offsets, which is how a reader recognises
  // the older form.
  U32(b, 0x1C);
  U32(b, 1);
  U32(b, volume);
  U32(b, local);
  // Offset 0: there is no network part.
  U32(b, 0);
  U32(b, suffix);
  U32(b, volumeSize);
  U32(b, 3);
  U32(b, 0x1234);
  U32(b, 0x10);
  // The empty volume label, at offset 0x10 of the volume id, which ends here.
  b.push_back(0);
  Put(b, path);
  // The terminator of the path, then the suffix: an empty text that is just its own terminator.
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A code-page link (not Unicode) with an item id list, the old link info and code-page strings.
Bytes CodePageLink() {
  // The flags announce, in this order, an item id list, link info, name, working directory and
  // arguments. 0x80 is left out, which makes the strings code-page text. The parts below must
  // follow in the same order, since the file has no other marks to tell them apart.
  Bytes b = Header(0x1 | 0x2 | 0x4 | 0x10 | 0x20, 2, 7, 0x0241);
  // Item id list: one item of 4 bytes, then the terminating zero.
  U16(b, 6);
  // An item's size includes its own two bytes, so 4 means two bytes of data. The list's size, 6,
  // covers the item and the terminating zero but not itself; the list takes 8 bytes in the file.
  U16(b, 4);
  U16(b, 0xABCD);
  U16(b, 0);
  const Bytes info = OldLinkInfo("C:\\Caf\xE9\x80\\x.exe");
  b.insert(b.end(), info.begin(), info.end());
  // Each string is a character count followed by the characters, without a terminator. The bytes
  // above 0x7F are Windows-1252: E7 E3 are the two accented letters of the name, 93 and 94 the
  // curly quotes.
  for (const std::string s : {"Descri\xE7\xE3o", "C:\\Work", "-a \x93q\x94"}) {
    U16(b, static_cast<uint32_t>(s.size()));
    Put(b, s);
  }
  // An extra data block of 12 bytes, then the terminal block.
  U32(b, 12);
  // The size 12 covers itself, this signature and four bytes of data. With the terminal zero the
  // extra data takes 16 bytes, which the malformed cases count back from the end.
  U32(b, 0xA0000099);
  U32(b, 0);
  U32(b, 0);
  return b;
}

int Parse(const Bytes& b, VELShellLinkInfo& info) {
  // A buffer of exactly the bytes' size, so that a read beyond it is a read outside the data.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[b.size() ? b.size() : 1]);
  // For empty input one byte is allocated but a length of 0 is passed, so the reader gets a valid
  // pointer with nothing to read.
  if (!b.empty()) std::memcpy(copy.get(), b.data(), b.size());
  return VELParseShellLink(copy.get(), b.size(), info);
}

TEST(ShellLinkReaderTest, ReadsCodePageLinksWithItemIdsAndExtraData) {
  VELShellLinkInfo info;
  ASSERT_EQ(Parse(CodePageLink(), info), 0);
  EXPECT_EQ(info.hasIdList, 1);
  EXPECT_EQ(info.hasLinkInfo, 1);
  EXPECT_STREQ(info.localBasePath.ConvertToChar(), "C:\\Café€\\x.exe");
  // The older link info has no Unicode path, so both fields come from the same code-page bytes.
  EXPECT_STREQ(info.localBasePathAnsi.ConvertToChar(), "C:\\Café€\\x.exe");
  EXPECT_STREQ(info.name.ConvertToChar(), "Descrição");
  EXPECT_STREQ(info.workingDir.ConvertToChar(), "C:\\Work");
  EXPECT_STREQ(info.arguments.ConvertToChar(), "-a \u201Cq\u201D");
  // The icon index is kept in the header, so it is read even though this link has no icon
  // location.
  EXPECT_EQ(info.iconLocation.GetLengthInChar(), 0);
  EXPECT_EQ(info.iconIndex, 2);
  EXPECT_EQ(info.showCommand, 7);
  EXPECT_EQ(info.hotKey, 0x0241);
  EXPECT_EQ(info.fileAttributes, 0x20u);
}

TEST(ShellLinkReaderTest, RefusesMalformedLinks) {
  const Bytes good = CodePageLink();
  // Gives a copy of the good link with some bytes overwritten from the given position. Sizes and
  // offsets are little-endian, so {0xFF, 0x7F} at a two-byte size makes it 0x7FFF.
  auto with = [&](size_t at, std::initializer_list<unsigned char> bytes) {
    Bytes b = good;
    size_t i = at;
    for (unsigned char v : bytes) b[i++] = v;
    return b;
  };
  // Within the link info, the size is at +0, the header size at +4, and the offsets of the volume
  // id, the local path and the suffix at +12, +16 and +24.
  const size_t info = 0x4C + 8;  // the link info follows the 8-byte item id list
  struct Case {
    const char* what;
    Bytes bytes;
  } const cases[] = {
      {"empty", Bytes()},
      {"header size", with(0, {0x4D})},
      {"class id", with(4, {0x02})},
      {"item id list beyond the data", with(0x4C, {0xFF, 0x7F})},
      {"item id beyond its list", with(0x4C + 2, {0x40})},
      {"item id of size 1", with(0x4C + 2, {0x01})},
      {"link info beyond the data", with(info, {0xFF, 0xFF, 0x00, 0x00})},
      {"link info smaller than its header", with(info, {0x10})},
      {"link info header beyond its size", with(info + 4, {0x7F})},
      {"volume id beyond the link info", with(info + 12, {0xF0})},
      {"local path beyond the link info", with(info + 16, {0xF0, 0xFF})},
      // The local path's offset set to the link info's size (below 256): no byte is left there
      // for the path or its terminator.
      {"local path at the end of the link info", with(info + 16, {good[info]})},
      {"suffix beyond the link info", with(info + 24, {0xF0})},
      {"string beyond the data", with(good.size() - 16 - 9, {0xFF, 0xFF})},
      {"extra block beyond the data", with(good.size() - 16, {0xFF, 0x7F})},
      {"extra block of 5 bytes", with(good.size() - 16, {0x05})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VELShellLinkInfo out;
    // Filled beforehand so that a refused link cannot leave the values of an earlier one in the
    // output.
    out.arguments = "left from before";
    EXPECT_NE(Parse(c.bytes, out), 0);
    EXPECT_EQ(out.arguments.GetLengthInChar(), 0) << "the output is reset";
  }
}

// Where the string data of a well-formed link ends: the extra data follows.
size_t StringsEnd(const Bytes& b) {
  // These helpers do not check bounds, so StringsEnd may be called only for a link that the reader
  // has accepted.
  auto u16 = [&](size_t at) { return static_cast<size_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  const size_t flags = u32(0x14);
  size_t at = 0x4C;
  // The item id list's size leaves out its own two bytes, while the link info's size includes its
  // own four.
  if (flags & 0x1) at += 2 + u16(at);
  if (flags & 0x2) at += u32(at);
  // The string flags in file order. The count is in characters, so it is doubled when 0x80 marks
  // Unicode strings. For the code-page link: 76+8+61 = 145, then 11, 9 and 8 bytes of strings,
  // which gives 173 of 189 bytes.
  for (size_t flag : {0x4, 0x8, 0x10, 0x20, 0x40})
    if (flags & flag) at += 2 + u16(at) * ((flags & 0x80) ? 2 : 1);
  return at;
}

TEST(ShellLinkReaderTest, TruncatedAndDamagedLinksNeverReadOutsideTheData) {
  std::vector<Bytes> samples = {CodePageLink()};
  {
    TempDir dir;
    const VELHRESULT com = VELCoInitialize(nullptr);
    IVELShellLink* link = nullptr;
    if (VEL_SUCCEEDED(VELCoCreateShellLink(&link)) && link) {
      IVELPersistFile* persist = nullptr;
      if (VEL_SUCCEEDED(link->QueryPersistFile(&persist))) {
        const std::string exe = dir / "Путь/T.EXE";
        WriteFile(exe, "");
        VELUnicodeString target(exe.c_str()), arguments(" -a \"b c\""), path((dir / "s.lnk").c_str());
        link->SetPath(target.ConvertToUCChar());
        link->SetArguments(arguments.ConvertToUCChar());
        link->SetIconLocation(target.ConvertToUCChar(), 0);
        if (persist->Save(path.ConvertToUCChar(), 1) == VEL_S_OK) {
          const std::string s = ReadFile(dir / "s.lnk");
          samples.emplace_back(s.begin(), s.end());
        }
        persist->Release();
      }
      link->Release();
    }
    if (com == VEL_S_OK || com == VEL_S_FALSE) VELCoUninitialize();
  }
  ASSERT_EQ(samples.size(), 2u) << "the saved sample is missing";

  for (const Bytes& sample : samples) {
    VELShellLinkInfo info;
    ASSERT_EQ(Parse(sample, info), 0);
    // Cut short before the string data ends: not a shell link. (Cut in the extra data, it may
    // still be read, as the shell reads it.)
    const size_t stringsEnd = StringsEnd(sample);
    ASSERT_LE(stringsEnd, sample.size());
    for (size_t n = 0; n < sample.size(); ++n) {
      VELShellLinkInfo cut;
      const int result = Parse(Bytes(sample.begin(), sample.begin() + n), cut);
      if (n < stringsEnd) {
        EXPECT_NE(result, 0) << "cut at " << n;
      }
    }
    // Every byte damaged in turn, and random damage: whatever the result, no read outside.
    for (size_t i = 0; i < sample.size(); ++i) {
      for (unsigned char v : {0x00, 0x7F, 0x80, 0xFF}) {
        Bytes damaged = sample;
        damaged[i] = v;
        VELShellLinkInfo out;
        Parse(damaged, out);
      }
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
      Bytes damaged = sample;
      for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = random() & 0xFF;
      VELShellLinkInfo out;
      Parse(damaged, out);
    }
  }
}

TEST(ShellLinkReaderTest, FilesThatAreNoLinks) {
  TempDir dir;
  VELShellLinkInfo info;
  EXPECT_NE(VELReadShellLink((dir / "missing.lnk").c_str(), info), 0);
  // A folder given as the file must be refused like a missing one.
  EXPECT_NE(VELReadShellLink(dir.Path().c_str(), info), 0);
  WriteFile(dir / "empty.lnk", "");
  EXPECT_NE(VELReadShellLink((dir / "empty.lnk").c_str(), info), 0);
  // A text file with the wrong first byte: "[" is 0x5B, where a link has 0x4C.
  WriteFile(dir / "text.lnk", "[InternetShortcut]\nURL=http://example.invalid/\n");
  EXPECT_NE(VELReadShellLink((dir / "text.lnk").c_str(), info), 0);
  EXPECT_NE(VELReadShellLink(nullptr, info), 0);
  // Null data is refused although the length claims ten bytes.
  EXPECT_NE(VELParseShellLink(nullptr, 10, info), 0);
}

}  // namespace
