// The product-line file, parsed with nlohmann-json without exceptions.
#include "ProductLines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "Platform.h"
#include "Settings.h"

namespace vel {

namespace {

// A missing key and a value of another type both give an empty string, so Parse needs one test for
// either case.
std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string();
  return it->get_ref<const std::string&>();
}

// Accepts true and any integer but 0. A string such as "true" or a fraction such as 1.0 counts as
// false.
bool Flag(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<long long>() != 0;
  return false;
}

// Makes "A_B" and "A B" compare equal. Case still counts.
std::string Normalised(std::string_view name) {
  std::string n(name);
  for (auto& c : n)
    if (c == '_') c = ' ';
  return n;
}

}  // namespace

namespace {

// A product-line file is small; anything beyond 64 MB is not one.
constexpr size_t kLimit = 64u << 20;

bool ReadText(const std::string& path, std::string& text) {
  int error = 0;
  return platform::ReadFile(path, text, kLimit, &error);
}

// A file changed twice within the granularity of its clock keeps its stamp: a stamp is trusted
// only once the file is older than that.
bool Settled(const platform::FileStamp& stamp) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Both times must lie more than two seconds back. A file changed 1.5 seconds ago is not settled
  // and gets read again on the next call; a time in the future gives a negative age and is not
  // settled either.
  return now - stamp.modified > 2'000'000'000 && now - stamp.changed > 2'000'000'000;
}

struct CachedFile {
  std::string path;
  platform::FileStamp stamp;
  bool settled = false;
  // Kept so that a file with a new stamp but the same content can go on using the lines already
  // parsed.
  std::string text;
  std::shared_ptr<const ProductLines> lines;
};

}  // namespace

// Reads and parses on each call, past the cache of Shared, and gives the caller an object of its
// own.
ProductLines ProductLines::Load() {
  std::string text;
  if (!ReadText(platform::NativePath(settings::ProductLinesFile()), text)) return ProductLines();
  return Parse(text);
}

std::shared_ptr<const ProductLines> ProductLines::Shared() {
  static std::mutex mutex;
  // The last few files, the most recent first: a process uses one, a test program several.
  static std::vector<CachedFile> cache;
  constexpr size_t kKept = 4;

  const std::string path = platform::NativePath(settings::ProductLinesFile());
  platform::FileStamp stamp;
  // The stamp is taken before the read. If the file changes in between, the older stamp is stored
  // with the newer text, and the next call sees a mismatch and reads again.
  const bool stamped = platform::GetFileStamp(path, stamp);
  // Held through reading and parsing, so threads that arrive together wait for one parse instead
  // of each doing their own.
  std::lock_guard<std::mutex> guard(mutex);
  auto found = std::find_if(cache.begin(), cache.end(),
                            [&](const CachedFile& file) { return file.path == path; });
  if (found != cache.end() && stamped && found->settled && found->stamp == stamp)
    return found->lines;

  std::string text;
  if (!ReadText(path, text)) {
    // A file that can no longer be read loses its entry, so old lines are not served from the
    // cache. Callers that already hold the shared pointer keep theirs.
    if (found != cache.end()) cache.erase(found);
    return std::make_shared<const ProductLines>();
  }
  CachedFile file;
  if (found != cache.end()) {
    // The entry is moved out before the erase, which invalidates found. It goes back in at the
    // front, which keeps the most recent file first.
    file = std::move(*found);
    cache.erase(found);
  }
  if (!file.lines || file.text != text) {
    // Parsing must come before the move on the next line, which takes the content out of text.
    file.lines = std::make_shared<const ProductLines>(Parse(text));
    file.text = std::move(text);
  }
  file.path = path;
  file.stamp = stamp;
  // Without a stamp the entry is never settled, so the file is read on each call; unchanged text
  // still returns the same object.
  file.settled = stamped && Settled(stamp);
  cache.insert(cache.begin(), std::move(file));
  if (cache.size() > kKept) cache.pop_back();
  return cache.front().lines;
}

ProductLines ProductLines::Parse(std::string_view text) {
  ProductLines result;
  // The last argument turns exceptions off: a syntax error gives a discarded value, tested on the
  // next line.
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return result;
  auto lines = doc.find("productLines");
  if (lines == doc.end() || !lines->is_array()) return result;
  for (const auto& entry : *lines) {
    // One bad entry does not spoil the rest: with [{"name":"A"}, 5] the number is skipped and A is
    // kept, with "A" as its label too.
    if (!entry.is_object()) continue;
    ProductLine line;
    line.name = Text(entry, "name");
    if (line.name.empty()) continue;
    line.label = Text(entry, "label");
    if (line.label.empty()) line.label = line.name;
    line.module = Text(entry, "module");
    auto tools = entry.find("tools");
    if (tools != entry.end() && tools->is_array()) {
      for (const auto& t : *tools) {
        if (!t.is_object()) continue;
        Tool tool;
        tool.name = Text(t, "name");
        if (tool.name.empty()) continue;
        tool.label = Text(t, "label");
        if (tool.label.empty()) tool.label = tool.name;
        tool.options = Text(t, "options");
        tool.conditions = Text(t, "conditions");
        tool.launchedByLauncher = Flag(t, "launchedByLauncher");
        line.tools.push_back(std::move(tool));
      }
    }
    result.lines_.push_back(std::move(line));
  }
  // Reached only when "productLines" is an array, so a file with an empty list is valid, unlike
  // one that could not be parsed.
  result.valid_ = true;
  return result;
}

const ProductLine* ProductLines::Find(std::string_view name) const {
  const std::string wanted = Normalised(name);
  for (const auto& line : lines_) {
    // The first match in file order wins. The pointer leads into lines_, so the caller must keep
    // this object, or the shared pointer from Shared, alive while using it.
    if (Normalised(line.name) == wanted) return &line;
  }
  return nullptr;
}

}  // namespace vel
