// What a removal deletes: the manifest's comparison decides, before anything is deleted, which
// files are still as they were made (a shortcut by the fields it reads back with, as verify
// compares it); the library's removal (a plan of it, which deletes nothing)
// says what it would delete by name. A shortcut the manifest says changed since it was made is
// deleted by neither, and the folders the creation made stay while they hold it.
#include <set>

#include "../Platform.h"
#include "ManifestParts.h"
#include "VELFile.h"
#include "VELManifest.h"

namespace {

// The path as the removal compares paths: the native form, without a trailing separator.
std::string PathKey(const std::string& path) {
  std::string out = vel::platform::NativePath(path);
  while (out.size() > 1 && out.back() == vel::platform::Separator()) out.pop_back();
  return out;
}

// The digest of what the file holds; empty when it cannot be read.
std::string DigestOf(const std::string& path) {
  std::string bytes;
  int error = 0;
  if (!vel::platform::IsRegularFile(path) || !vel::platform::ReadFile(path, bytes, 0, &error))
    return std::string();
  return VELChangeDigest(bytes);
}

// Whether the file is as the creation made it: a shortcut that reads back with the fields it was
// made with, as verify compares it (the shell's own Save may give the same shortcut other bytes,
// the target's times among them); any other file with the bytes it was made with.
bool AsMade(const VELChange& c, const std::string& digest) {
  if (!c.isLink) return !c.digest.empty() && digest == c.digest;
  const VELLinkFields& made = c.hasReadBack ? c.readBack : c.link;
  VELLinkFields found;
  return VELReadLinkFields(c.path.c_str(), found) == 0 && found.target == made.target &&
         found.arguments == made.arguments && found.iconLocation == made.iconLocation &&
         found.iconIndex == made.iconIndex;
}

}  // namespace

std::vector<VELChange> VELRemovalOf(const VELManifest* manifest, const VELChangeRecord& plan,
                                    std::vector<VELChangeDifference>& left) {
  std::vector<VELChange> files, folders, keys;
  std::set<std::string> listed, kept;
  auto file = [&](const std::string& path, const std::string& digest) {
    if (!listed.insert(PathKey(path)).second) return;
    VELChange c;
    c.kind = VEL_CHANGE_DELETE_FILE;
    c.path = path;
    c.digest = digest;
    files.push_back(std::move(c));
  };
  if (manifest) {
    // The last change of each path and key, newest first.
    std::set<std::string> seen;
    manifest->Record().ForEach(1, [&](const VELChange& c) {
      if (c.failed) return;
      if (c.kind == VEL_CHANGE_MAKE_KEY) {
        VELChange k;
        k.kind = VEL_CHANGE_REMOVE_KEY;
        k.root = c.root;
        k.key = c.key;
        k.replaced = 1;  // the creation's: said when it stays
        keys.push_back(std::move(k));
        return;
      }
      if (c.path.empty() || !seen.insert(PathKey(c.path)).second) return;
      if (c.kind == VEL_CHANGE_MAKE_FOLDER) {
        VELChange f;
        f.kind = VEL_CHANGE_REMOVE_FOLDER;
        f.path = c.path;
        f.replaced = 1;
        folders.push_back(std::move(f));
      } else if (c.kind == VEL_CHANGE_WRITE_FILE && VELFileAccess(c.path.c_str(), 0) == 0) {
        const std::string digest = DigestOf(c.path);
        if (!AsMade(c, digest)) {
          kept.insert(PathKey(c.path));
          VELChangeDifference d;
          d.what = VELChangeDifference::Changed;
          d.change = c;
          d.detail = "the file changed since it was made: left";
          left.push_back(std::move(d));
        } else {
          file(c.path, digest);
        }
      }
    });
  }
  for (const VELChange& c : plan.Changes()) {
    if (c.failed) continue;
    if (c.kind == VEL_CHANGE_DELETE_FILE && !kept.count(PathKey(c.path))) file(c.path, c.digest);
    if (c.kind == VEL_CHANGE_REMOVE_FOLDER && !manifest) {
      VELChange f;
      f.kind = VEL_CHANGE_REMOVE_FOLDER;
      f.path = c.path;
      folders.push_back(std::move(f));
    }
  }
  std::vector<VELChange> out = std::move(files);
  out.insert(out.end(), folders.begin(), folders.end());
  out.insert(out.end(), keys.begin(), keys.end());
  return out;
}
