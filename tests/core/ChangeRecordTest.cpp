// The record of changes: what the core's registry, file and shell-link calls record while a
// record is active, a plan that changes nothing yet reads its own changes back, the undoing of an
// applied record, the test seam, the text form, and the replay of a kept record.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

#include "Places.h"
#include "TestSupport.h"

namespace kt4test {
namespace {

class ChangeRecordTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    static std::mt19937_64 random{std::random_device{}()};
    // The registry of the Windows build is the prefix's own: a key of this test's own.
    base_ = "Software\\MORVANE\\ChangeRecordTest" + std::to_string(random() % 1000000000ULL);
    folder_ = Work("places");
    MakeDirs(folder_);
    // The targets of the test's shortcuts.
    for (const char* exe : {"x.exe", "old.exe", "new.exe"}) WriteFile(Join(folder_, exe), "MZ");
    com_ = VELCoInitialize(nullptr);
  }
  void TearDown() override {
    if (com_ == VEL_S_OK || com_ == VEL_S_FALSE) VELCoUninitialize();
    RemoveTree(base_);
    MVClrEnv("Software\\MORVANE");
    Sandbox::TearDown();
  }

  static void RemoveTree(const std::string& key) {
    for (const std::string& sub : SubKeys(VEL_HKEY_CURRENT_USER, key)) RemoveTree(key + "\\" + sub);
    for (const auto& [name, data] : KeyValues(VEL_HKEY_CURRENT_USER, key))
      MVDelEnv((key + "\\" + name).c_str());
    MVClrEnv(key.c_str());
  }

  std::string Key(const std::string& relative) const { return base_ + "\\" + relative; }
  static std::string Value(const std::string& name) {
    const char* v = MVGetEnv(name.c_str());
    return v ? v : "<none>";
  }

  // The test's key and folder as they are, with every value's data and every file's bytes.
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> state;
    Dump(base_, state);
    for (const std::string& f : ListFiles(folder_)) {
      const std::string path = Join(folder_, f);
      std::error_code ec;
      state[f] = std::filesystem::is_directory(std::filesystem::u8path(path), ec) ? "<folder>"
                                                                                  : ReadFile(path);
    }
    return state;
  }
  static void Dump(const std::string& key, std::map<std::string, std::string>& out) {
    if (!VELRegistry(VEL_HKEY_CURRENT_USER, key.c_str()).IsOpen()) return;
    out[key] = "<key>";
    for (const auto& [name, data] : KeyValues(VEL_HKEY_CURRENT_USER, key))
      out[key + "\\" + name] = data;
    for (const std::string& sub : SubKeys(VEL_HKEY_CURRENT_USER, key)) Dump(key + "\\" + sub, out);
  }

  static VELHRESULT SaveLink(const std::string& file, const std::string& target,
                             const std::string& arguments) {
    IVELShellLink* link = nullptr;
    if (VEL_FAILED(VELCoCreateShellLink(&link)) || !link) return VEL_E_FAIL;
    IVELPersistFile* persist = nullptr;
    VELHRESULT hr = link->QueryPersistFile(&persist);
    if (VEL_SUCCEEDED(hr)) {
      link->SetPath(VELUnicodeString(target.c_str()).ConvertToUCChar());
      link->SetArguments(VELUnicodeString(arguments.c_str()).ConvertToUCChar());
      link->SetShowCmd(0);
      hr = persist->Save(VELUnicodeString(file.c_str()).ConvertToUCChar(), 1);
      persist->Release();
    }
    link->Release();
    return hr;
  }

  static std::vector<VELChangeKind> Kinds(const VELChangeRecord& record) {
    std::vector<VELChangeKind> kinds;
    for (const VELChange& c : record.Changes()) kinds.push_back(c.kind);
    return kinds;
  }

  std::string base_;
  std::string folder_;
  VELHRESULT com_ = VEL_E_FAIL;
};

// A plan changes nothing, records each change with what it would replace, and the core's reads
// see its changes as made: values, keys with their values and sub-keys, folders and files.
TEST_F(ChangeRecordTest, PlanChangesNothingAndReadsItsOwnChanges) {
  ASSERT_NE(MVPutEnv(Key("K\\A").c_str(), "1"), nullptr);
  const std::string file = Join(folder_, "old.txt");
  WriteFile(file, "kept");
  const auto before = State();

  VELChangeRecord plan(VELChangeRecord::Plan);
  plan.Start();
  EXPECT_NE(MVPutEnv(Key("K\\B").c_str(), "2"), nullptr);
  EXPECT_EQ(Value(Key("K\\B")), "2");
  EXPECT_EQ(MVDelEnv(Key("K\\A").c_str()), 1);
  EXPECT_EQ(Value(Key("K\\A")), "<none>");
  EXPECT_EQ(KeyValues(VEL_HKEY_CURRENT_USER, Key("K")), (Entries{{"B", "2"}}));
  EXPECT_NE(MVPutEnv(Key("New\\Deep\\C").c_str(), "3"), nullptr);
  EXPECT_TRUE(VELRegistry(VEL_HKEY_CURRENT_USER, Key("New\\Deep").c_str()).IsOpen());
  const std::vector<std::string> subKeys = SubKeys(VEL_HKEY_CURRENT_USER, base_);
  EXPECT_EQ(std::set<std::string>(subKeys.begin(), subKeys.end()),
            (std::set<std::string>{"K", "New"}));

  const std::string made = Join(folder_, "made");
  EXPECT_EQ(VELMkdir(made.c_str()), 0);
  EXPECT_EQ(VELFileAccess(made.c_str(), 0), 0);
  errno = 0;
  EXPECT_EQ(VELMkdir(made.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  VELDirectory directory;
  EXPECT_EQ(VELOpenDirectory(made.c_str(), &directory), 0);
  VELCloseDirectory(&directory);
  const std::string link = Join(made, "a.lnk");
  EXPECT_EQ(SaveLink(link, Join(folder_, "x.exe"), " -run"), VEL_S_OK);
  EXPECT_EQ(VELFileAccess(link.c_str(), 0), 0);
  // A folder that holds a planned file stays.
  EXPECT_EQ(VELRemoveDirectoryW(VELUnicodeString(made.c_str()).ConvertToUCChar()), 0);
  const VELUnicodeString oldFile(file.c_str());
  EXPECT_EQ(VELDeleteFile(&oldFile), 0);
  EXPECT_NE(VELFileAccess(file.c_str(), 0), 0);
  EXPECT_EQ(MVClrEnv(Key("K").c_str()), 1);
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, Key("K").c_str()).IsOpen());
  EXPECT_EQ(Value(Key("K\\B")), "<none>");
  plan.Stop();

  EXPECT_EQ(State(), before);
  EXPECT_EQ(Kinds(plan),
            (std::vector<VELChangeKind>{
                VEL_CHANGE_SET_VALUE, VEL_CHANGE_DELETE_VALUE, VEL_CHANGE_MAKE_KEY,
                VEL_CHANGE_MAKE_KEY, VEL_CHANGE_SET_VALUE, VEL_CHANGE_MAKE_FOLDER,
                VEL_CHANGE_WRITE_FILE, VEL_CHANGE_DELETE_FILE, VEL_CHANGE_REMOVE_KEY}));
  const std::vector<VELChange>& changes = plan.Changes();
  EXPECT_EQ(changes[1].old, "1");
  EXPECT_EQ(changes[6].link.arguments, " -run");
  EXPECT_EQ(changes[7].old, "kept");
  EXPECT_EQ(changes[8].values, (std::vector<std::pair<std::string, std::string>>{{"B", "2"}}));
  EXPECT_EQ(plan.FailedCount(), 0);
}

// Undo takes an applied record back in reverse and restores what each change replaced: the
// state is the one before, byte for byte.
TEST_F(ChangeRecordTest, UndoRestoresWhatEachChangeReplaced) {
  ASSERT_NE(MVPutEnv(Key("K\\A").c_str(), "1"), nullptr);
  ASSERT_NE(MVPutEnv(Key("K\\D").c_str(), "4"), nullptr);
  ASSERT_NE(MVPutEnv(Key("Gone\\V").c_str(), "5"), nullptr);
  const std::string file = Join(folder_, "old.txt");
  WriteFile(file, "old bytes");
  const std::string link = Join(folder_, "b.lnk");
  ASSERT_EQ(SaveLink(link, Join(folder_, "old.exe"), " -old"), VEL_S_OK);
  const std::string empty = Join(folder_, "empty");
  MakeDirs(empty);
  const auto before = State();

  VELChangeRecord record;
  record.Start();
  EXPECT_NE(MVPutEnv(Key("K\\A").c_str(), "9"), nullptr);
  EXPECT_NE(MVPutEnv(Key("K\\N").c_str(), "new"), nullptr);
  EXPECT_NE(MVPutEnv(Key("Made\\Below\\M").c_str(), "m"), nullptr);
  EXPECT_EQ(MVDelEnv(Key("K\\D").c_str()), 1);
  EXPECT_EQ(MVClrEnv(Key("Gone").c_str()), 1);
  EXPECT_EQ(VELMkdir(Join(folder_, "made").c_str()), 0);
  EXPECT_EQ(SaveLink(Path(folder_, {"made", "a.lnk"}), Join(folder_, "x.exe"), " -new"), VEL_S_OK);
  EXPECT_EQ(SaveLink(link, Join(folder_, "new.exe"), " -new"), VEL_S_OK);
  EXPECT_EQ(VELRemoveDirectoryW(VELUnicodeString(empty.c_str()).ConvertToUCChar()), 1);
  const VELUnicodeString oldFile(file.c_str());
  EXPECT_EQ(VELDeleteFile(&oldFile), 0);
  record.Stop();
  ASSERT_NE(State(), before);
  EXPECT_EQ(Kinds(record),
            (std::vector<VELChangeKind>{
                VEL_CHANGE_SET_VALUE, VEL_CHANGE_SET_VALUE, VEL_CHANGE_MAKE_KEY,
                VEL_CHANGE_MAKE_KEY, VEL_CHANGE_SET_VALUE, VEL_CHANGE_DELETE_VALUE,
                VEL_CHANGE_REMOVE_KEY, VEL_CHANGE_MAKE_FOLDER, VEL_CHANGE_WRITE_FILE,
                VEL_CHANGE_WRITE_FILE, VEL_CHANGE_REMOVE_FOLDER, VEL_CHANGE_DELETE_FILE}));

  EXPECT_EQ(record.Undo(), 0);
  EXPECT_EQ(State(), before);
}

// The save of an environment file is a change too: an applied record undoes it to the bytes the
// file held, and a plan records it without saving.
TEST_F(ChangeRecordTest, AnEnvironmentFileSaveIsRecorded) {
  const std::string file = Join(folder_, "env.txt");
  const std::string text = "# kept\r\nVEL_A=1\r\nVEL_B=2\r\n";
  for (VELChangeRecord::Mode mode : {VELChangeRecord::Apply, VELChangeRecord::Plan}) {
    SCOPED_TRACE(mode == VELChangeRecord::Plan ? "plan" : "apply");
    WriteFile(file, text);
    VELChangeRecord record(mode);
    record.Start();
    const int changed = VELChVELEnv(file.c_str(), "VEL_A", "9");
    record.Stop();
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(record.Changes().size(), 1u);
    const VELChange& c = record.Changes()[0];
    EXPECT_EQ(c.kind, VEL_CHANGE_WRITE_FILE);
    EXPECT_EQ(c.old, text);
    EXPECT_EQ(c.digest, VELChangeDigest("# kept\r\nVEL_A=9\r\nVEL_B=2\r\n"));
    if (mode == VELChangeRecord::Plan) {
      EXPECT_EQ(ReadFile(file), text);
    } else {
      EXPECT_NE(ReadFile(file), text);
      EXPECT_EQ(record.Undo(), 0);
      EXPECT_EQ(ReadFile(file), text);
    }
  }
}

// The test seam fails the nth change as the system would: nothing is stored, the call reports
// the failure, and the record counts it.
TEST_F(ChangeRecordTest, TheSeamFailsTheNthChange) {
  VELChangeRecord record;
  VELTestFailChange(record, 2);
  record.Start();
  EXPECT_NE(MVPutEnv(Key("K\\A").c_str(), "1"), nullptr);
  EXPECT_EQ(MVPutEnv(Key("K\\B").c_str(), "2"), nullptr);
  EXPECT_NE(MVPutEnv(Key("K\\C").c_str(), "3"), nullptr);
  record.Stop();
  EXPECT_EQ(Value(Key("K\\B")), "<none>");
  EXPECT_EQ(Value(Key("K\\C")), "3");
  EXPECT_EQ(record.FailedCount(), 1);
  ASSERT_GE(record.Changes().size(), 2u);
  int failed = 0;
  for (const VELChange& c : record.Changes()) failed += c.failed && c.name == "B";
  EXPECT_EQ(failed, 1);
}

// The text form gives the same record back; text that is not one is refused.
TEST_F(ChangeRecordTest, TextFormGivesTheRecordBack) {
  VELChangeRecord record;
  record.Start();
  MVPutEnv(Key("K\\A").c_str(), "Zürich \"quoted\" \\ back");
  MVPutEnv(Key("K\\A").c_str(), "again");
  MVClrEnv(Key("K").c_str());
  VELMkdir(Join(folder_, "made").c_str());
  SaveLink(Path(folder_, {"made", "a.lnk"}), Join(folder_, "x.exe"), " -run \"a b\"");
  record.Stop();
  const std::string text = record.ToJson();
  VELChangeRecord back;
  ASSERT_EQ(VELChangeRecord::FromJson(text, back), 0) << text;
  EXPECT_EQ(back.ToJson(), text);
  ASSERT_EQ(back.Changes().size(), record.Changes().size());
  std::vector<std::string> replaced;
  for (const VELChange& c : back.Changes())
    if (c.kind == VEL_CHANGE_SET_VALUE && c.replaced) replaced.push_back(c.old);
  EXPECT_EQ(replaced, std::vector<std::string>{"Zürich \"quoted\" \\ back"});
  EXPECT_EQ(back.Changes().back().link.arguments, " -run \"a b\"");

  for (const char* bad : {"", "{}", "[1]", "[{\"op\":\"explode\"}]",
                          "[{\"op\":\"set-value\",\"root\":\"HKEY_NOWHERE\",\"key\":\"K\","
                          "\"name\":\"A\",\"data\":\"1\"}]",
                          "[{\"op\":\"write-file\",\"path\":7}]"}) {
    VELChangeRecord none;
    EXPECT_NE(VELChangeRecord::FromJson(bad, none), 0) << bad;
    EXPECT_TRUE(none.Changes().empty());
  }
}

// A kept text read beside the run that supersedes it leaves out what the run changes too (names
// compared as the registry compares them), and gives what reading it whole and superseding gives.
TEST_F(ChangeRecordTest, KeptTextReadBesideALaterRunLeavesOutWhatItSupersedes) {
  VELChangeRecord kept;
  kept.Start();
  for (const char* name : {"K\\A", "K\\B", "L\\C", "K\\D"}) MVPutEnv(Key(name).c_str(), "1");
  VELMkdir(Join(folder_, "made").c_str());
  kept.Stop();
  const std::string text = kt4test::KeptText(kept);
  VELChangeRecord later;
  later.Start();
  MVPutEnv(Key("k\\a").c_str(), "2");
  MVPutEnv(Key("L\\C").c_str(), "2");
  MVPutEnv(Key("M\\E").c_str(), "2");
  later.Stop();

  auto summary = [](const VELChangeRecord& record) {
    std::vector<std::string> out;
    for (const VELChange& c : record.Changes())
      out.push_back(std::to_string(c.kind) + "|" + c.key + "|" + c.name + "|" + c.digest);
    return out;
  };
  VELChangeRecord whole, beside;
  ASSERT_EQ(VELChangeRecord::FromKeptText(text, whole), 0);
  whole.Supersede(later);
  ASSERT_EQ(VELChangeRecord::FromKeptText(text, beside, later), 0);
  EXPECT_EQ(summary(beside), summary(whole));
  std::vector<std::string> names;
  for (const VELChange& c : beside.Changes())
    if (c.kind == VEL_CHANGE_SET_VALUE) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "D"}));
  // What is not a kept text is refused all the same, and appends nothing.
  VELChangeRecord none;
  EXPECT_NE(VELChangeRecord::FromKeptText("V\tA\t0\n", none, later), 0);
  EXPECT_TRUE(none.Changes().empty());
}

// The bytes a kept text escapes (controls, 0x7F, '%') are found wherever they fall in a name, at
// either end and on both sides of every eighth byte, and the name comes back as it was.
TEST_F(ChangeRecordTest, KeptTextEscapesEveryByteThatNeedsIt) {
  VELChangeRecord record;
  record.Start();
  std::vector<std::string> names;
  for (size_t length : {1, 7, 8, 9, 15, 16, 17, 24}) {
    for (size_t at : {size_t{0}, length / 2, length - 1}) {
      for (char c : {'%', '\x7F', '\x1F', '\x01'}) {
        std::string name(length, 'n');
        name[at] = c;
        name += std::to_string(names.size());  // each name its own
        names.push_back(name);
        ASSERT_NE(MVPutEnv(Key("E\\" + name).c_str(), "d"), nullptr) << at;
      }
    }
  }
  record.Stop();
  const std::string text = kt4test::KeptText(record);
  for (char c : text) EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) << text;
  VELChangeRecord back;
  ASSERT_EQ(VELChangeRecord::FromKeptText(text, back), 0) << text;
  std::vector<std::string> read;
  for (const VELChange& c : back.Changes())
    if (c.kind == VEL_CHANGE_SET_VALUE) read.push_back(c.name);
  EXPECT_EQ(read, names);
}

// The compact text of a kept record holds of a value its name and the digest of its data, its key
// once; read back, it tells what was made as the record itself does (Compare, TakeBack), and
// gives the same text again. A text that is not such a record appends nothing.
TEST_F(ChangeRecordTest, KeptTextKeepsWhatWasMadeByDigest) {
  VELChangeRecord record;
  record.Start();
  MVPutEnv(Key("K\\A").c_str(), "Zürich \"quoted\" \\ back");
  MVPutEnv(Key("K\\50%").c_str(), "2");
  MVPutEnv(Key("L\\C").c_str(), "3");
  MVPutEnv(Key("K\\Kept").c_str(), "4");
  VELMkdir(Join(folder_, "made").c_str());
  SaveLink(Path(folder_, {"made", "a.lnk"}), Join(folder_, "x.exe"), " -run \"a b\"");
  record.Stop();
  const std::string text = kt4test::KeptText(record);
  EXPECT_EQ(text.find("Zürich"), std::string::npos) << text;
  EXPECT_NE(text.find("V\t50%25\t"), std::string::npos) << text;
  // The key of K's first two values once, then L's, then K's again.
  size_t keyLines = 0;
  for (size_t at = 0; (at = text.find("K\tHKEY_CURRENT_USER\t", at)) != std::string::npos; ++at)
    ++keyLines;
  EXPECT_EQ(keyLines, 3u) << text;

  VELChangeRecord back;
  ASSERT_EQ(VELChangeRecord::FromKeptText(text, back), 0) << text;
  ASSERT_EQ(back.Changes().size(), record.Changes().size());
  for (size_t i = 0; i < back.Changes().size(); ++i) {
    const VELChange &made = record.Changes()[i], &kept = back.Changes()[i];
    EXPECT_EQ(kept.kind, made.kind);
    EXPECT_EQ(kept.key, made.key);
    EXPECT_EQ(kept.name, made.name);
    if (made.kind == VEL_CHANGE_SET_VALUE) {
      EXPECT_TRUE(kept.data.empty());
      EXPECT_EQ(kept.digest, VELChangeDigest(made.data));
      EXPECT_TRUE(VELChangeStored(kept, made.data));
      EXPECT_FALSE(VELChangeStored(kept, made.data + " "));
    }
  }
  const std::string again = kt4test::KeptText(back);
  EXPECT_EQ(again, text);
  EXPECT_TRUE(back.Compare().empty());

  MVPutEnv(Key("K\\A").c_str(), "other");
  const std::vector<VELChangeDifference> differences = back.Compare();
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].what, VELChangeDifference::Changed);
  EXPECT_EQ(differences[0].change.name, "A");
  EXPECT_EQ(differences[0].found, "other");
  std::vector<VELChangeDifference> left;
  // Left: the changed value alone; the keys are for a later pass.
  back.TakeBack(left, 0);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].change.name, "A");
  EXPECT_EQ(Value(Key("K\\A")), "other");
  for (const char* gone : {"K\\50%", "L\\C", "K\\Kept"}) EXPECT_EQ(Value(Key(gone)), "<none>");
  EXPECT_FALSE(Exists(Path(folder_, {"made", "a.lnk"})));

  // The digest is FNV-1a of 64 bits, which other tools can compute: its published values.
  EXPECT_EQ(VELChangeDigest(""), "fnv1a64:cbf29ce484222325");
  EXPECT_EQ(VELChangeDigest("a"), "fnv1a64:af63dc4c8601ec8c");
  EXPECT_EQ(VELChangeDigest("foobar"), "fnv1a64:85944171f73967e8");

  // Names with any byte but a line end or a field's end, escaped.
  VELChangeRecord escaped;
  ASSERT_EQ(VELChangeRecord::FromKeptText(
                "K\tHKEY_LOCAL_MACHINE\tSoftware\\X%0A\nV\tA%09b%25\t0123456789abcdef\n", escaped),
            0);
  ASSERT_EQ(escaped.Changes().size(), 1u);
  EXPECT_EQ(escaped.Changes()[0].root, VEL_HKEY_LOCAL_MACHINE);
  EXPECT_EQ(escaped.Changes()[0].key, "Software\\X\n");
  EXPECT_EQ(escaped.Changes()[0].name, "A\tb%");
  EXPECT_EQ(escaped.Changes()[0].digest, "fnv1a64:0123456789abcdef");

  const std::string key = "K\tHKEY_CURRENT_USER\tSoftware\\X\n";
  for (const std::string& bad :
       {std::string("V\tA\t0123456789abcdef\n"), std::string("K\tHKEY_NOWHERE\tS\n"),
        key + "V\tA\t0123\n", key + "V\tA\t0123456789ABCDEF\n", key + "V\tA%4\t0123456789abcdef\n",
        key + "V\tA\t0123456789abcdef\tmore\n", key + "X\tA\n", key + "\n",
        key + "{\"op\":\"explode\"}\n", key + "{\"op\":\"set-value\"\n"}) {
    VELChangeRecord none;
    EXPECT_NE(VELChangeRecord::FromKeptText(bad, none), 0) << bad;
    EXPECT_TRUE(none.Changes().empty()) << bad;
  }
}

// ForEach gives the changes as the list has them, oldest or newest first, whether the list was
// built or not: value sets kept compact (one replacing data, one known by its digest only),
// removals (one value, and a key's values at once) and a shortcut. A shortcut's size and digest
// are those of the file it wrote; Undo gives every removed value its data back.
TEST_F(ChangeRecordTest, ForEachGivesTheChangesOfTheList) {
  MVPutEnv(Key("K\\Old").c_str(), "before");
  MVPutEnv(Key("D\\X").c_str(), "x1");
  MVPutEnv(Key("D\\Y").c_str(), "y1");
  VELChangeRecord record;
  record.Start();
  MVPutEnv(Key("K\\A").c_str(), "1");
  MVPutEnv(Key("K\\Old").c_str(), "after");
  MVDelEnv(Key("K\\A").c_str());
  EXPECT_EQ(VELRegistry(VEL_HKEY_CURRENT_USER, Key("D").c_str()).DeleteRemaining(
                VEL_HKEY_CURRENT_USER),
            2);
  const std::string link = Join(folder_, "a.lnk");
  ASSERT_EQ(SaveLink(link, Join(folder_, "x.exe"), "-run"), VEL_S_OK);
  MVPutEnv(Key("L\\B").c_str(), "2");
  record.Stop();
  VELChangeRecord digested;
  ASSERT_EQ(VELChangeRecord::FromKeptText(kt4test::KeptText(record), digested), 0);

  auto text = [](const VELChange& c) {
    return std::to_string(c.kind) + "|" + std::to_string(c.root) + "|" + c.key + "|" + c.name +
           "|" + c.data + "|" + std::to_string(c.replaced) + "|" + c.old + "|" + c.digest + "|" +
           c.path + "|" + std::to_string(c.failed) + "|" + std::to_string(c.size);
  };
  for (const VELChangeRecord* r : {&record, &digested}) {
    for (int built = 0; built < 2; ++built) {
      SCOPED_TRACE(std::string(r == &record ? "applied" : "kept text") +
                   (built ? ", list built" : ""));
      std::vector<std::string> oldest, newest, listed;
      r->ForEach(0, [&](const VELChange& c) { oldest.push_back(text(c)); });
      r->ForEach(1, [&](const VELChange& c) { newest.push_back(text(c)); });
      for (const VELChange& c : r->Changes()) listed.push_back(text(c));
      EXPECT_EQ(oldest, listed);
      std::reverse(newest.begin(), newest.end());
      EXPECT_EQ(newest, listed);
    }
  }
  const std::vector<VELChange>& changes = record.Changes();
  auto saved = std::find_if(changes.begin(), changes.end(),
                            [](const VELChange& c) { return c.kind == VEL_CHANGE_WRITE_FILE; });
  ASSERT_NE(saved, changes.end());
  EXPECT_EQ(saved->digest, VELChangeDigest(ReadFile(link)));
  EXPECT_EQ(saved->size, static_cast<long long>(ReadFile(link).size()));
  EXPECT_EQ(saved->hasReadBack, 1);
  EXPECT_EQ(saved->readBack.arguments, "-run");
  auto replaced = std::find_if(changes.begin(), changes.end(),
                               [](const VELChange& c) { return c.name == "Old"; });
  ASSERT_NE(replaced, changes.end());
  EXPECT_EQ(replaced->old, "before");
  auto removed = std::find_if(changes.begin(), changes.end(), [](const VELChange& c) {
    return c.kind == VEL_CHANGE_DELETE_VALUE && c.name == "Y";
  });
  ASSERT_NE(removed, changes.end());
  EXPECT_EQ(removed->old, "y1");

  EXPECT_EQ(record.Undo(), 0);
  EXPECT_EQ(Value(Key("D\\X")), "x1");
  EXPECT_EQ(Value(Key("D\\Y")), "y1");
  EXPECT_EQ(Value(Key("K\\Old")), "before");
  EXPECT_EQ(Value(Key("K\\A")), "<none>");
}

// A plan knows a value by its name whatever its case, as the registry does, and only so: names
// that differ otherwise (even where only the case bit of a byte that is no letter differs) are
// two values.
TEST_F(ChangeRecordTest, AValueIsOneWhateverTheCaseOfItsName) {
  struct Case {
    const char* set;
    const char* other;
    bool same;
  };
  const Case cases[] = {
      {"Mixed", "mIXED", true},
      {"Zürich", "ZÜRICH", true},
      {"A_NAME_LONGER_THAN_EIGHT_BYTES_1", "a_name_longer_than_eight_bytes_1", true},
      {"A@", "a`", false},
      {"NAME[1]", "name{1}", false},
      {"LONGER_THAN_EIGHT_A", "LONGER_THAN_EIGHT_B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    VELChangeRecord plan(VELChangeRecord::Plan);
    plan.Start();
    MVPutEnv(Key(std::string("K\\") + c.set).c_str(), "1");
    const char* read = MVGetEnv(Key(std::string("K\\") + c.other).c_str());
    MVPutEnv(Key(std::string("K\\") + c.other).c_str(), "2");
    plan.Stop();
    EXPECT_EQ(read ? std::string(read) : "<none>", c.same ? "1" : "<none>");
    ASSERT_FALSE(plan.Changes().empty());
    const VELChange& last = plan.Changes().back();
    EXPECT_EQ(last.replaced, c.same ? 1 : 0);
    if (c.same) {
      EXPECT_EQ(last.old, "1");
    }
  }
}

// A kept record compared with the system names what is no longer as it was made; TakeBack
// removes what is still as it was made and leaves the rest, saying why.
TEST_F(ChangeRecordTest, CompareAndTakeBackGoByWhatWasMade) {
  const std::string target = Join(folder_, "x.exe");
  VELChangeRecord record;
  record.Start();
  MVPutEnv(Key("K\\Kept").c_str(), "1");
  MVPutEnv(Key("K\\Changed").c_str(), "2");
  VELMkdir(Join(folder_, "made").c_str());
  const std::string same = Path(folder_, {"made", "same.lnk"});
  const std::string edited = Path(folder_, {"made", "edited.lnk"});
  SaveLink(same, target, " -a");
  SaveLink(edited, target, " -a");
  record.Stop();
  EXPECT_TRUE(record.Compare().empty());

  MVPutEnv(Key("K\\Changed").c_str(), "other");
  ASSERT_EQ(SaveLink(edited, target, " -b"), VEL_S_OK);
  const std::vector<VELChangeDifference> differences = record.Compare();
  ASSERT_EQ(differences.size(), 2u);
  EXPECT_EQ(differences[0].what, VELChangeDifference::Changed);
  EXPECT_EQ(differences[0].found, "other");
  EXPECT_EQ(differences[1].what, VELChangeDifference::Changed);
  EXPECT_EQ(differences[1].foundLink.arguments, " -b");

  std::vector<VELChangeDifference> left;
  // Left: the value changed, the shortcut edited and the folder that still holds it.
  EXPECT_EQ(record.TakeBack(left, 0), 3);
  EXPECT_EQ(Value(Key("K\\Kept")), "<none>");
  EXPECT_EQ(Value(Key("K\\Changed")), "other");
  EXPECT_FALSE(Exists(same));
  EXPECT_TRUE(Exists(edited));
  EXPECT_TRUE(Exists(Join(folder_, "made")));
}

}  // namespace
}  // namespace kt4test
