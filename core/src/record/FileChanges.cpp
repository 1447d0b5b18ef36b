// The recording of the changes to folders and files: folders made and removed, files deleted,
// environment files saved, and shortcuts saved through the link object of a record, each with
// what it replaced (the bytes of a file, the fields a shortcut was given and what its file holds
// once saved). A plan records them instead of making them, and keeps what it would have made.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "../Platform.h"
#include "Recorder.h"
#include "VELFile.h"
#include "VELShell.h"
#include "VELUnicodeString.h"

namespace vel::changes {

// ---------------------------------------------------------------------------------------------
// Folders and files

// A path as the record compares paths: the platform's form, no doubled or trailing separator,
// and on Windows, whose file names ignore case, folded.
std::string FileKey(const std::string& path) {
  const char separator = vel::platform::Separator();
  std::string native = vel::platform::NativePath(path);
  std::string out;
  out.reserve(native.size());
  for (size_t i = 0; i < native.size(); ++i) {
    const char c = native[i];
    // A leading pair (a network path) stays; any other run of separators is one.
    if (c == separator && !out.empty() && out.back() == separator && i > 1) continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == separator) out.pop_back();
  if (separator == '\\') out = Fold(out);
  return out;
}

// The folder that holds the path, or the path itself at the top.
std::string ParentOf(const std::string& path) {
  const char separator = vel::platform::Separator();
  std::string p = path;
  while (p.size() > 1 && p.back() == separator) p.pop_back();
  const size_t cut = p.find_last_of(separator == '\\' ? "\\/" : "/");
  if (cut == std::string::npos) return p;
  if (cut == 0) return p.substr(0, 1);
  std::string parent = p.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') parent.push_back(separator);  // "C:" -> "C:\"
  return parent;
}

namespace {

// Whether the system would let this process make (or replace, or remove) the entry at the path:
// the nearest folder above it may be written, and below a shell folder no level on the way is a
// link, which the core never goes through there.
bool MayMake(const std::string& path) {
  if (!vel::platform::MayCreate(path)) return false;
  vel::platform::ShellPath below;
  if (!vel::platform::FindShellPath(path, below)) return true;
  std::string level = below.folder;
  for (size_t i = 0; i + 1 < below.names.size(); ++i) {
    if (level.empty() || level.back() != vel::platform::Separator())
      level.push_back(vel::platform::Separator());
    level += below.names[i];
    if (vel::platform::IsSymbolicLink(level)) return false;
  }
  return true;
}

// MayMake for an entry of a plan, whose answer is that of its folder: a plan of a thousand
// shortcuts in one folder asks the system once for them all (a plan changes nothing there).
bool PlanMayMake(Recorder& r, const std::string& path) {
  const std::string folder = ParentOf(path);
  if (!r.mayMakeFolder.empty() && folder == r.mayMakeFolder) return r.mayMakeAnswer;
  r.mayMakeAnswer = MayMake(path);
  r.mayMakeFolder = folder;
  return r.mayMakeAnswer;
}

// What is at the path: -1 nothing, 0 a file (or a link), 1 a folder; in a plan, with the plan made.
int EntryState(Recorder& r, const std::string& path) {
  if (r.Planning()) {
    // A folder the plan removes takes everything below it with it.
    for (std::string p = path;;) {
      auto it = r.files.find(FileKey(p));
      if (it != r.files.end()) {
        if (p == path || it->second == -1) return p == path ? it->second : -1;
      }
      const std::string parent = ParentOf(p);
      if (parent == p) break;
      p = parent;
    }
  }
  if (vel::platform::IsDirectory(path)) return 1;
  if (vel::platform::Access(path, 0) == 0 || vel::platform::IsSymbolicLink(path)) return 0;
  return -1;
}

// Whether a plan's folder holds anything: a real entry it keeps, or one the plan makes.
bool PlannedFolderHoldsEntries(Recorder& r, const std::string& path) {
  std::vector<std::string> names;
  if (vel::platform::ListDirectory(path, names)) {
    for (const std::string& name : names) {
      std::string child = path;
      if (child.empty() || child.back() != vel::platform::Separator())
        child.push_back(vel::platform::Separator());
      child += name;
      if (EntryState(r, child) != -1) return true;
    }
  }
  const std::string key = FileKey(path);
  for (const auto& [entry, state] : r.files) {
    if (state != -1 && entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
        entry[key.size()] == vel::platform::Separator() &&
        entry.find(vel::platform::Separator(), key.size() + 1) == std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

bool ReadBytes(const std::string& path, std::string& bytes) {
  int error = 0;
  return vel::platform::IsRegularFile(path) && vel::platform::ReadFile(path, bytes, 0, &error);
}

namespace {

void KeepBytes(VELChange& change, const std::string& bytes) {
  change.size = static_cast<long long>(bytes.size());
  change.digest = VELChangeDigest(bytes);
}

std::string UpToZero(const VELUnicodeString& text) {
  const std::u16string_view view = text.View();
  return VELUtf16ToUtf8(view.substr(0, view.find(u'\0')));
}

}  // namespace

void FieldsOf(const VELShellLinkInfo& info, VELLinkFields& fields) {
  VELUnicodeString target = info.localBasePath;
  target.Append(info.commonPathSuffix);
  if (target.IsEmpty()) target = info.relativePath;
  fields.target = UpToZero(target);
  fields.arguments = UpToZero(info.arguments);
  fields.iconLocation = UpToZero(info.iconLocation);
  fields.iconIndex = info.iconIndex;
  fields.showCommand = info.showCommand;
}

namespace {

// Why a link refused its target, in words.
std::string TargetRefusal(VELHRESULT hr, size_t length) {
  if (hr == VEL_E_FILENAME_EXCED_RANGE)
    return "its target of " + std::to_string(length) + " characters is longer than a shortcut " +
           "holds (" + std::to_string(VEL_MAX_LINK_TARGET) + ")";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string("its target was refused (") + code + ")";
}

// ---------------------------------------------------------------------------------------------
// The shell-link object of a record: every call goes to the object of the backend, the fields
// given are kept, and Save is recorded (in a plan: recorded instead of made).

// What the backend's link object last wrote, when it tells (NoteSavedLinkBytes).
struct SavedLink {
  bool noted = false;
  std::string bytes;
};
thread_local SavedLink t_savedLink;

class RecordedLink final : public IVELShellLink, public IVELPersistFile {
 public:
  explicit RecordedLink(IVELShellLink* link) : link_(link) {}

  VELHRESULT SetPath(const VELUnicodeChar* path) override {
    const VELHRESULT hr = link_->SetPath(path);
    if (!path) return hr;
    // The target as given, also one the link refused: a plan shows what would not be made.
    fields_.target = VELUtf16ToUtf8(path);
    refused_.clear();
    if (VEL_FAILED(hr)) refused_ = TargetRefusal(hr, VELUnicodeString(path).View().size());
    return hr;
  }
  VELHRESULT SetArguments(const VELUnicodeChar* arguments) override {
    const VELHRESULT hr = link_->SetArguments(arguments);
    if (VEL_SUCCEEDED(hr) && arguments) fields_.arguments = VELUtf16ToUtf8(arguments);
    return hr;
  }
  VELHRESULT SetIconLocation(const VELUnicodeChar* path, int index) override {
    const VELHRESULT hr = link_->SetIconLocation(path, index);
    if (VEL_SUCCEEDED(hr)) {
      fields_.iconLocation = path ? VELUtf16ToUtf8(path) : std::string();
      fields_.iconIndex = index;
    }
    return hr;
  }
  VELHRESULT SetShowCmd(int showCommand) override {
    const VELHRESULT hr = link_->SetShowCmd(showCommand);
    if (VEL_SUCCEEDED(hr)) fields_.showCommand = showCommand;
    return hr;
  }
  VELHRESULT SetDescription(const VELUnicodeChar* description) override {
    return link_->SetDescription(description);
  }
  VELHRESULT QueryPersistFile(IVELPersistFile** persist) override {
    if (!persist) return VEL_E_INVALIDARG;
    *persist = nullptr;
    if (!persist_) {
      const VELHRESULT hr = link_->QueryPersistFile(&persist_);
      if (VEL_FAILED(hr) || !persist_) {
        persist_ = nullptr;
        return VEL_FAILED(hr) ? hr : VEL_E_FAIL;
      }
    }
    ++references_;
    *persist = this;
    return VEL_S_OK;
  }

  VELHRESULT Save(const VELUnicodeChar* path, int remember) override;

  // One count for both faces, as the object of the backend has.
  unsigned long Release() override {
    const unsigned long left = --references_;
    if (left == 0) {
      if (persist_) persist_->Release();
      link_->Release();
      delete this;
    }
    return left;
  }

 private:
  ~RecordedLink() override = default;

  IVELShellLink* link_;
  IVELPersistFile* persist_ = nullptr;
  VELLinkFields fields_;
  std::string refused_;  // why the target was refused, empty when it was taken
  unsigned long references_ = 1;
};

VELHRESULT RecordedLink::Save(const VELUnicodeChar* path, int remember) {
  Recorder* active = t_active;
  if (!active || !path || !*path) return persist_->Save(path, remember);
  Recorder& r = *active;
  Suspend suspend;
  VELChange change;
  change.kind = VEL_CHANGE_WRITE_FILE;
  change.path = vel::platform::NativePath(VELUtf16ToUtf8(path));
  change.isLink = 1;
  change.link = fields_;
  change.refused = refused_;
  const std::string& file = change.path;
  auto fail = [&](VELHRESULT hr) {
    change.failed = 1;
    r.Add(std::move(change));
    return hr;
  };
  if (r.NextFails()) return fail(VEL_E_FAIL);

  if (r.Planning()) {
    // A link that refused its target would be saved without it: no shortcut to its command.
    if (!change.refused.empty()) return fail(VEL_E_FAIL);
    // Saved as the backends save: the folder must be there and may be written, and the path must
    // not be a folder.
    const int state = EntryState(r, file);
    if (state == 1 || EntryState(r, ParentOf(file)) != 1 || !PlanMayMake(r, file))
      return fail(VEL_E_FAIL);
    if (state == 0) {
      change.replaced = 1;
      std::string bytes;
      if (r.files.find(FileKey(file)) == r.files.end() && ReadBytes(file, bytes))
        change.old = bytes;
    }
    r.files[FileKey(file)] = 0;
    r.Add(std::move(change));
    return VEL_S_OK;
  }

  std::string old;
  if (ReadBytes(file, old)) {
    change.replaced = 1;
    change.old = std::move(old);
  }
  t_savedLink.noted = false;
  const VELHRESULT hr = persist_->Save(path, remember);
  if (VEL_FAILED(hr)) return fail(hr);
  std::string bytes;
  const bool noted = t_savedLink.noted;
  if (noted) {
    bytes.swap(t_savedLink.bytes);
    t_savedLink.noted = false;
  }
  if (noted || ReadBytes(file, bytes)) {
    KeepBytes(change, bytes);
    VELShellLinkInfo info;
    if (VELParseShellLink(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          info) == 0) {
      FieldsOf(info, change.readBack);
      change.hasReadBack = 1;
    }
  }
  r.Add(std::move(change));
  return hr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File hooks

int RecordedMakeFolder(const std::string& path, const std::function<int()>& make) {
  Recorder& r = *t_active;
  Suspend suspend;
  if (EntryState(r, path) != -1) {
    if (!r.Planning()) return make();
    errno = EEXIST;
    return -1;
  }
  VELChange change;
  change.kind = VEL_CHANGE_MAKE_FOLDER;
  change.path = path;
  int code = 0;
  if (r.NextFails()) {
    code = EACCES;
  } else if (r.Planning()) {
    if (EntryState(r, ParentOf(path)) != 1) {
      code = ENOENT;
    } else if (!MayMake(path)) {
      code = EACCES;
    }
  } else if (make() != 0) {
    code = errno ? errno : EACCES;
    // Made meanwhile by someone else: no change of ours, and no failure.
    if (code == EEXIST) {
      errno = code;
      return -1;
    }
  }
  if (code != 0) {
    change.failed = 1;
    r.Add(std::move(change));
    errno = code;
    return -1;
  }
  if (r.Planning()) r.files[FileKey(path)] = 1;
  r.Add(std::move(change));
  return 0;
}

bool RecordedRemoveFolder(const std::string& path, const std::function<bool()>& remove) {
  Recorder& r = *t_active;
  Suspend suspend;
  if (EntryState(r, path) != 1) return r.Planning() ? false : remove();
  // A folder that holds something stays: no change.
  if (r.Planning() && PlannedFolderHoldsEntries(r, path)) return false;
  VELChange change;
  change.kind = VEL_CHANGE_REMOVE_FOLDER;
  change.path = path;
  bool failed = r.NextFails();
  if (!failed) {
    if (r.Planning()) {
      failed = !MayMake(path);
    } else if (!remove()) {
      std::vector<std::string> names;
      if (vel::platform::ListDirectory(path, names) && !names.empty()) return false;
      failed = true;
    }
  }
  if (failed) {
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  }
  if (r.Planning()) r.files[FileKey(path)] = -1;
  r.Add(std::move(change));
  return true;
}

bool RecordedDeleteFile(const std::string& path, const std::function<bool()>& remove) {
  Recorder& r = *t_active;
  Suspend suspend;
  if (EntryState(r, path) != 0) return r.Planning() ? false : remove();
  VELChange change;
  change.kind = VEL_CHANGE_DELETE_FILE;
  change.path = path;
  std::string bytes;
  if ((!r.Planning() || r.files.find(FileKey(path)) == r.files.end()) && ReadBytes(path, bytes)) {
    change.replaced = 1;
    KeepBytes(change, bytes);
    change.old = std::move(bytes);
  }
  const bool failed = r.NextFails() || (r.Planning() ? !MayMake(path) : !remove());
  if (failed) {
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  }
  if (r.Planning()) r.files[FileKey(path)] = -1;
  r.Add(std::move(change));
  return true;
}

bool RecordedMakeFolders(const std::string& path, const std::function<bool()>& make) {
  Recorder& r = *t_active;
  Suspend suspend;
  // The missing levels, innermost first, up to the first that is there.
  std::vector<std::string> missing;
  for (std::string level = path; EntryState(r, level) != 1;) {
    missing.push_back(level);
    const std::string parent = ParentOf(level);
    if (parent == level) break;
    level = parent;
  }
  if (missing.empty()) return r.Planning() ? true : make();
  auto failed = [&](const std::string& level) {
    VELChange change;
    change.kind = VEL_CHANGE_MAKE_FOLDER;
    change.path = level;
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  };
  if (r.NextFails()) return failed(missing.back());
  if (r.Planning()) {
    const std::string& outermost = missing.back();
    if (EntryState(r, ParentOf(outermost)) != 1 || !MayMake(outermost))
      return failed(outermost);
  } else {
    make();
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (!r.Planning() && !vel::platform::IsDirectory(*level)) return failed(*level);
    VELChange change;
    change.kind = VEL_CHANGE_MAKE_FOLDER;
    change.path = *level;
    if (r.Planning()) r.files[FileKey(*level)] = 1;
    r.Add(std::move(change));
  }
  return true;
}

bool RecordedSaveFile(const std::string& path, const std::string& before,
                      const std::string& content, int* error, const std::function<bool()>& save) {
  Recorder& r = *t_active;
  Suspend suspend;
  VELChange change;
  change.kind = VEL_CHANGE_WRITE_FILE;
  change.path = path;
  change.replaced = 1;
  change.old = before;
  KeepBytes(change, content);
  if (r.NextFails() || (!r.Planning() && !save())) {
    if (error && *error == 0) *error = EIO;
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  }
  r.Add(std::move(change));
  return true;
}

IVELShellLink* RecordedShellLink(IVELShellLink* link) { return new RecordedLink(link); }

void NoteSavedLinkBytes(std::string&& bytes) {
  t_savedLink.bytes = std::move(bytes);
  t_savedLink.noted = true;
}

}  // namespace vel::changes


using vel::changes::Recorder;

int VELReadLinkFields(const char* path, VELLinkFields& fields) {
  fields = VELLinkFields();
  VELShellLinkInfo info;
  if (VELReadShellLink(path, info) != 0) return -1;
  vel::changes::FieldsOf(info, fields);
  // What the shortcut starts, as the system reads it: on Windows the shell's own IShellLinkW,
  // which gives the whole Unicode target where the file's link information holds the code page
  // only.
  VELShellLinkTarget link;
  if (VELReadShellLinkTarget(path, link) == 0) {
    fields.target = link.target.ToUtf8();
    fields.arguments = link.arguments.ToUtf8();
    fields.iconLocation = link.iconLocation.ToUtf8();
  }
  return 0;
}

