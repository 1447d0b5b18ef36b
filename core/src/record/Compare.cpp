// Compare and take-back: what of a record's last change of each item is still as the record made
// it (the value's data, the file's bytes, the shortcut's fields and its target), which envadm's
// verify tells; the removal of what is still as made, which remove does; and the reduction of a
// record to the last change of each item (Compact), or to what a later record does not change
// again (Supersede).
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "../Platform.h"
#include "Recorder.h"
#include "VELFile.h"
#include "VELRegistry.h"
#include "VELUnicodeString.h"

namespace vel::changes {

// ---------------------------------------------------------------------------------------------
// Replay

// The item a change is about: a value (scope, folded key and name), a key, or a path.
std::string ItemOf(const VELChange& c) {
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
    case VEL_CHANGE_DELETE_VALUE:
      return std::string("v") + (c.root == VEL_HKEY_LOCAL_MACHINE ? 'M' : 'U') + Fold(c.key) +
             '\n' + Fold(c.name);
    case VEL_CHANGE_MAKE_KEY:
    case VEL_CHANGE_REMOVE_KEY:
      return std::string("k") + (c.root == VEL_HKEY_LOCAL_MACHINE ? 'M' : 'U') + Fold(c.key);
    default:
      return "p" + FileKey(c.path);
  }
}

namespace {

// The changes that made something and are the last of their item, newest first.
std::vector<const VELChange*> LastChanges(const std::vector<VELChange>& changes) {
  std::vector<const VELChange*> last;
  std::unordered_map<std::string, bool> seen;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->failed) continue;
    if (!seen.emplace(ItemOf(*it), true).second) continue;
    last.push_back(&*it);
  }
  return last;
}

// The fields a shortcut is compared by: what its file held when it was saved, or else what it
// was given.
const VELLinkFields& MadeFields(const VELChange& c) { return c.hasReadBack ? c.readBack : c.link; }

std::string FieldDifference(const VELLinkFields& made, const VELLinkFields& found) {
  std::string detail;
  auto add = [&](const char* what, const std::string& a, const std::string& b) {
    if (a == b) return;
    if (!detail.empty()) detail += "; ";
    detail += std::string(what) + " \"" + b + "\" instead of \"" + a + "\"";
  };
  add("target", made.target, found.target);
  add("arguments", made.arguments, found.arguments);
  add("icon", made.iconLocation, found.iconLocation);
  if (made.iconIndex != found.iconIndex) {
    if (!detail.empty()) detail += "; ";
    detail += "icon index " + std::to_string(found.iconIndex) + " instead of " +
              std::to_string(made.iconIndex);
  }
  return detail;
}

}  // namespace

}  // namespace vel::changes

using vel::changes::ClearIn;
using vel::changes::DeleteIn;
using vel::changes::EntryName;
using vel::changes::ItemIndex;
using vel::changes::ItemOf;
using vel::changes::KeyIsEmpty;
using vel::changes::ReadBytes;
using vel::changes::Recorder;
using vel::changes::Suspend;
using vel::changes::ValueIn;
using vel::changes::FieldDifference;
using vel::changes::LastChanges;
using vel::changes::MadeFields;

void VELChangeRecord::Compact() {
  Recorder& r = impl_->recorder;
  // Newest first: a change is kept when it is the first of its item met.
  std::unordered_map<std::string, bool> seen;
  std::vector<uint32_t> kept;
  for (size_t at = r.order.size(); at-- > 0;) {
    bool keep = false;
    r.WithChange(
        at, [&](const VELChange& c) { keep = !c.failed && seen.emplace(ItemOf(c), true).second; });
    if (keep) kept.push_back(r.order[at]);
  }
  r.order.assign(kept.rbegin(), kept.rend());
  r.failed = 0;
  r.view.clear();
  r.viewValid = false;
  r.keys.clear();
  r.files.clear();
  r.lastKey = nullptr;
}

void VELChangeRecord::Supersede(const VELChangeRecord& later) {
  Recorder& r = impl_->recorder;
  const ItemIndex items(later.impl_->recorder);
  std::vector<uint32_t> kept;
  for (size_t at = 0; at < r.order.size(); ++at) {
    bool failed = false;
    std::string item;
    r.WithChange(at, [&](const VELChange& c) {
      failed = c.failed != 0;
      if (!failed) item = ItemOf(c);
    });
    if (failed) continue;
    if (!items.Holds(item)) kept.push_back(r.order[at]);
  }
  r.order = std::move(kept);
  r.failed = 0;
  r.view.clear();
  r.viewValid = false;
  r.keys.clear();
  r.files.clear();
  r.lastKey = nullptr;
}

std::vector<VELChangeDifference> VELChangeRecord::Compare() const {
  Suspend suspend;
  std::vector<VELChangeDifference> differences;
  const std::vector<const VELChange*> last = LastChanges(impl_->recorder.Changes());
  // Oldest first, as the record made them.
  for (auto it = last.rbegin(); it != last.rend(); ++it) {
    const VELChange& c = **it;
    VELChangeDifference d;
    d.change = c;
    if (c.kind == VEL_CHANGE_SET_VALUE) {
      const int there = ValueIn(c.root, EntryName(c), d.found);
      if (there < 0) {
        d.what = VELChangeDifference::Unreadable;
        VELString reason;
        VELRegistryLastError(&reason);
        d.detail = "the value cannot be read: " + reason.Text();
      } else if (there == 0) {
        d.what = VELChangeDifference::Missing;
        d.detail = "the value is missing";
      } else if (!VELChangeStored(c, d.found)) {
        d.what = VELChangeDifference::Changed;
        d.detail = "the value holds other data";
      } else {
        continue;
      }
    } else if (c.kind == VEL_CHANGE_WRITE_FILE) {
      if (vel::platform::Access(c.path, 0) != 0) {
        d.what = VELChangeDifference::Missing;
        d.detail = "the file is missing";
      } else if (!c.isLink) {
        std::string bytes;
        if (ReadBytes(c.path, bytes) && VELChangeDigest(bytes) == c.digest) continue;
        d.what = VELChangeDifference::Changed;
        d.detail = "the file holds other bytes";
      } else if (VELReadLinkFields(c.path.c_str(), d.foundLink) != 0) {
        d.what = VELChangeDifference::Changed;
        d.detail = "the file is no shortcut";
      } else if (const std::string detail = FieldDifference(MadeFields(c), d.foundLink);
                 !detail.empty()) {
        d.what = VELChangeDifference::Changed;
        d.detail = detail;
      } else if (VELFileAccess(d.foundLink.target.c_str(), 0) != 0) {
        d.what = VELChangeDifference::TargetMissing;
        d.detail = "its target is missing";
      } else {
        continue;
      }
    } else {
      continue;
    }
    differences.push_back(std::move(d));
  }
  return differences;
}

int VELChangeRecord::TakeBack(std::vector<VELChangeDifference>& left, int keys) {
  const size_t before = left.size();
  auto leave = [&](const VELChange& c, VELChangeDifference::What what, const std::string& detail) {
    VELChangeDifference d;
    d.what = what;
    d.change = c;
    d.detail = detail;
    left.push_back(std::move(d));
  };
  // The removals below are the core's own calls: recorded when a record is active.
  for (const VELChange* change : LastChanges(impl_->recorder.Changes())) {
    const VELChange& c = *change;
    if (keys) {
      if (c.kind != VEL_CHANGE_MAKE_KEY) continue;
      if (!VELRegistry(c.root, c.key.c_str()).IsOpen()) continue;
      bool empty = false;
      {
        Suspend suspend;
        empty = KeyIsEmpty(c.root, c.key);
      }
      if (!empty || ClearIn(c.root, c.key) != 1)
        leave(c, VELChangeDifference::Kept, "the key holds what it was not given");
      continue;
    }
    switch (c.kind) {
      case VEL_CHANGE_SET_VALUE: {
        std::string found;
        const int there = ValueIn(c.root, EntryName(c), found);
        if (there == 0) break;
        if (there < 0) {
          leave(c, VELChangeDifference::Unreadable, "the value cannot be read: left");
        } else if (!VELChangeStored(c, found)) {
          leave(c, VELChangeDifference::Changed, "the value holds other data: left");
        } else if (!DeleteIn(c.root, EntryName(c))) {
          leave(c, VELChangeDifference::Kept, "the value could not be removed");
        }
        break;
      }
      case VEL_CHANGE_WRITE_FILE: {
        if (vel::platform::Access(c.path, 0) != 0) break;
        std::string bytes;
        bool same = false;
        {
          Suspend suspend;
          same =
              !c.digest.empty() && ReadBytes(c.path, bytes) && VELChangeDigest(bytes) == c.digest;
        }
        const VELUnicodeString file(c.path.c_str());
        if (!same) {
          leave(c, VELChangeDifference::Changed, "the file changed since it was made: left");
        } else if (VELDeleteFile(&file) != 0) {
          leave(c, VELChangeDifference::Kept, "the file could not be removed");
        }
        break;
      }
      case VEL_CHANGE_MAKE_FOLDER: {
        if (!vel::platform::IsDirectory(c.path)) break;
        const VELUnicodeString folder(c.path.c_str());
        if (!VELRemoveDirectoryW(folder.ConvertToUCChar()))
          leave(c, VELChangeDifference::Kept, "the folder holds what it was not given: left");
        break;
      }
      default:
        break;
    }
  }
  return static_cast<int>(left.size() - before);
}

