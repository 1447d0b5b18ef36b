// The manifest in the store: read in one enumeration of its key and checked before anything of
// it is used, written in the place of the one there (within the batch that makes the
// environment), removed with its key; and the helpers the other files of the service share.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "../CaseFold.h"
#include "ManifestParts.h"
#include "VELManifest.h"
#include "VELRegistry.h"
#include "VELUnicodeString.h"

namespace vel::manifest {

const char* RootName(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string RegistryError() {
  VELString message;
  const int code = VELRegistryLastError(&message);
  if (message.IsEmpty()) return "the registry store refused it";
  // The Windows backend's text names its code already: it is said once.
  const std::string text = message.Text();
  const std::string named = " (" + std::to_string(code) + ")";
  const bool hasCode = text.size() >= named.size() &&
                       text.compare(text.size() - named.size(), named.size(), named) == 0;
  return code && !hasCode ? text + named : text;
}

bool Put(VELRootKey root, const std::string& name, const std::string& data) {
  return (root == VEL_HKEY_LOCAL_MACHINE ? MVADMPutEnv(name.c_str(), data.c_str(), nullptr)
                                         : MVPutEnv(name.c_str(), data.c_str())) != nullptr;
}

int Del(VELRootKey root, const std::string& name) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMDelEnv(name.c_str(), nullptr)
                                        : MVDelEnv(name.c_str());
}

int Clr(VELRootKey root, const std::string& key) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMClrEnv(key.c_str(), nullptr)
                                        : MVClrEnv(key.c_str());
}

bool ReadValues(VELRootKey root, const std::string& key, Values& values, bool& exists) {
  values.clear();
  VELRegistry registry(root, key.c_str());
  exists = registry.IsOpen() != 0;
  if (registry.Failed()) return false;
  if (!exists) return true;
  // A chunk is at most kChunkSize bytes: room for it and its zero.
  constexpr int kNameRoom = 4096, kDataRoom = static_cast<int>(kChunkSize) * 2 + 1;
  std::vector<char> name(kNameRoom), data(kDataRoom);
  while (registry.Enum(name.data(), kNameRoom, data.data(), kDataRoom, 0)) {
    std::string text = data.data();
    if (text.size() + 1 >= static_cast<size_t>(kDataRoom)) {
      // Longer than the room: read whole on its own.
      const std::string full = key + "\\" + name.data();
      const char* whole = nullptr;
      if (VELRegistryRead(root, full.c_str(), &whole) == VEL_REGISTRY_FAILED) return false;
      text = whole ? whole : "";
    }
    values.emplace_back(name.data(), std::move(text));
  }
  return !registry.Failed();
}

const std::string* Find(const Values& values, std::string_view name) {
  const std::u16string wanted = vel::FoldCase(VELUtf8ToUtf16(name));
  for (const auto& [n, data] : values) {
    if (n.size() == name.size() && vel::FoldCase(VELUtf8ToUtf16(n)) == wanted) return &data;
  }
  return nullptr;
}

void ChunkWriter::Write(std::string_view text) {
  buffer_.append(text);
  while (ok_ && buffer_.size() >= kChunkSize) Flush(kChunkSize);
}

bool ChunkWriter::Finish(std::string& why) {
  while (ok_ && !buffer_.empty()) Flush(buffer_.size());
  if (!ok_) why = why_;
  return ok_;
}

void ChunkWriter::Flush(size_t size) {
  // A chunk ends between two characters of UTF-8, never inside one.
  size_t end = size;
  while (end < buffer_.size() && end > 0 &&
         (static_cast<unsigned char>(buffer_[end]) & 0xC0) == 0x80)
    --end;
  if (end == 0) end = size;
  ++count_;
  if (!Put(root_, key_ + "\\Chunk" + std::to_string(count_), buffer_.substr(0, end))) {
    ok_ = false;
    why_ = RegistryError();
    return;
  }
  buffer_.erase(0, end);
}

namespace {

// The number of a value named "Chunk<n>" (n from 1, in decimal without a leading zero); 0 for any
// other name.
long ChunkNumber(const std::string& name) {
  if (name.size() < 6 || name.size() > 15) return 0;
  for (size_t i = 0; i < 5; ++i)
    if ((name[i] | 0x20) != "chunk"[i]) return 0;
  if (name[5] < '1' || name[5] > '9') return 0;
  long n = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

bool JoinChunks(const Values& values, std::string& text, std::string& why) {
  text.clear();
  const std::string* counted = Find(values, "Chunks");
  long count = 0;
  if (counted) {
    const std::string& c = *counted;
    if (c.empty() || c.size() > 9 || c.find_first_not_of("0123456789") != std::string::npos) {
      why = "its chunk count \"" + c + "\" is no number";
      return false;
    }
    count = std::strtol(c.c_str(), nullptr, 10);
  }
  // The chunks present, by number: exactly 1 to count, each once. They are counted before
  // anything is made for them, so that a damaged count costs nothing.
  long present = 0;
  for (const auto& [name, data] : values) {
    const long n = ChunkNumber(name);
    if (n == 0) continue;
    ++present;
    if (n > count) {
      why = "it holds the chunk " + std::to_string(n) + " beyond its count of " +
            std::to_string(count);
      return false;
    }
  }
  if (present != count) {
    why = "its chunk count is " + std::to_string(count) + " but it holds " +
          std::to_string(present) + " chunks";
    return false;
  }
  std::vector<const std::string*> chunks(static_cast<size_t>(count), nullptr);
  for (const auto& [name, data] : values) {
    const long n = ChunkNumber(name);
    if (n > 0) chunks[static_cast<size_t>(n - 1)] = &data;
  }
  for (long i = 0; i < count; ++i) {
    if (!chunks[static_cast<size_t>(i)]) {
      why = "it lacks its chunk " + std::to_string(i + 1);
      return false;
    }
  }
  size_t size = 0;
  for (const std::string* chunk : chunks) size += chunk->size();
  text.reserve(size);
  for (const std::string* chunk : chunks) text += *chunk;
  return true;
}

bool DeleteChunksAbove(VELRootKey root, const std::string& key, const Values& values, long count) {
  bool ok = true;
  for (const auto& [name, data] : values) {
    if (ChunkNumber(name) > count) ok = Del(root, key + "\\" + name) == 1 && ok;
  }
  return ok;
}

}  // namespace vel::manifest

// ---------------------------------------------------------------------------------------------
// VELManifest

using vel::manifest::Values;

namespace {

// FNV-1a of the text, never 0: what tells a record's text checked before from another.
uint64_t TextDigest(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash ? hash : 1;
}

}  // namespace

int VELManifest::Impl::Refuse(const std::string& reason) {
  why = Named() + " is refused: " + reason;
  state = Refused;
  return state;
}

int VELManifest::Impl::Fail() {
  why = Named() + " cannot be read: " + vel::manifest::RegistryError();
  state = Failed;
  return state;
}

VELManifest::VELManifest(VELRootKey root, const char* envName) : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  impl_->envName = envName ? envName : "";
  impl_->key = KeyOf(impl_->envName);
}

VELManifest::~VELManifest() = default;

const char* VELManifest::ParentKey() { return vel::manifest::kManifestsKey; }

std::string VELManifest::KeyOf(const std::string& envName) {
  return std::string(vel::manifest::kManifestsKey) + "\\" + envName;
}

int VELManifest::Read(int changes) {
  Impl& m = *impl_;
  m.record = std::make_unique<VELChangeRecord>();
  m.creation.clear();
  Values values;
  bool exists = false;
  if (!vel::manifest::ReadValues(m.root, m.key, values, exists)) return m.Fail();
  if (!exists) return m.state = None;
  const std::string* format = vel::manifest::Find(values, "Format");
  if (!format) return m.Refuse("it has no format");
  if (*format != "1" && *format != "2")
    return m.Refuse("it is of a format this program does not know (" + *format + ")");
  m.format = *format == "1" ? 1 : 2;
  const std::string* creation = vel::manifest::Find(values, "Creation");
  const nlohmann::json request =
      creation ? nlohmann::json::parse(*creation, nullptr, false) : nlohmann::json();
  auto member = [&](const char* name) {
    auto it = request.is_object() ? request.find(name) : request.end();
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The creation names the environment whose key the manifest has (in any spelling the registry
  // takes as the same name): another name is no creation of this environment.
  if (!creation || !request.is_object() ||
      vel::FoldCase(VELUtf8ToUtf16(member("environment"))) != vel::FoldCase(VELUtf8ToUtf16(m.envName)))
    return m.Refuse("it tells not what the environment was created with");
  m.creation = *creation;
  m.storageDir = member("storageDir");
  m.state = Found;
  if (!changes) {
    // The chunks are counted and checked now, read again with the changes.
    std::string text, why;
    if (!vel::manifest::JoinChunks(values, text, why)) return m.Refuse(why);
    const vel::manifest::Places places(m.root, m.envName, m.storageDir);
    if (m.format == 2 && !vel::manifest::CheckKeptText(places, text, why)) return m.Refuse(why);
    m.checked = TextDigest(text);
    return m.state;
  }
  values.clear();
  return ReadChanges(nullptr);
}

int VELManifest::ReadChanges(const VELChangeRecord* supersededBy) {
  Impl& m = *impl_;
  Values values;
  bool exists = false;
  if (!vel::manifest::ReadValues(m.root, m.key, values, exists)) return m.Fail();
  if (!exists) return m.Refuse("it is no longer there");
  std::string text, why;
  if (!vel::manifest::JoinChunks(values, text, why)) return m.Refuse(why);
  values.clear();
  const vel::manifest::Places places(m.root, m.envName, m.storageDir);
  m.record = std::make_unique<VELChangeRecord>();
  if (m.format == 2) {
    // The text checked when the manifest was read needs no second check (the run that reads it
    // again holds the scope's turn).
    if ((m.checked == 0 || TextDigest(text) != m.checked) &&
        !vel::manifest::CheckKeptText(places, text, why))
      return m.Refuse(why);
    const int read = supersededBy
                         ? VELChangeRecord::FromKeptText(text, *m.record, *supersededBy)
                         : VELChangeRecord::FromKeptText(text, *m.record);
    if (read != 0) return m.Refuse("its changes cannot be read");
  } else {
    // Format 1: the record's JSON array, read whole, then checked and superseded.
    if (VELChangeRecord::FromJson(text, *m.record) != 0)
      return m.Refuse("its changes cannot be read");
    text.clear();
    if (!vel::manifest::CheckRecord(places, *m.record, why)) return m.Refuse(why);
    if (supersededBy) m.record->Supersede(*supersededBy);
  }
  return m.state = Found;
}

int VELManifest::GetState() const { return impl_->state; }
const std::string& VELManifest::Why() const { return impl_->why; }
int VELManifest::Format() const { return impl_->format; }
const std::string& VELManifest::Creation() const { return impl_->creation; }
VELChangeRecord& VELManifest::Record() const { return *impl_->record; }

int VELManifest::Write(const std::string& creation,
                       const std::vector<const VELChangeRecord*>& records, std::string& why) {
  Impl& m = *impl_;
  // The names of the values there, for the chunks the new manifest does not have.
  Values before;
  {
    VELRegistry key(m.root, m.key.c_str());
    char name[256], data[2];
    while (key.Enum(name, sizeof name, data, sizeof data, 0)) before.emplace_back(name, "");
  }
  vel::manifest::ChunkWriter writer(m.root, m.key);
  for (const VELChangeRecord* record : records) {
    record->ForEachKeptLine(
        [](void* to, const char* line, size_t size) {
          static_cast<vel::manifest::ChunkWriter*>(to)->Write(std::string_view(line, size));
        },
        &writer);
  }
  if (!writer.Finish(why)) return -1;
  const int count = writer.Count();
  if (!vel::manifest::Put(m.root, m.key + "\\Chunks", std::to_string(count)) ||
      !vel::manifest::Put(m.root, m.key + "\\Creation", creation) ||
      !vel::manifest::Put(m.root, m.key + "\\Format", "2") ||
      !vel::manifest::DeleteChunksAbove(m.root, m.key, before, count)) {
    why = vel::manifest::RegistryError();
    return -1;
  }
  m.creation = creation;
  m.format = 2;
  return 0;
}

int VELManifest::Delete() {
  Impl& m = *impl_;
  // The key with its values in one call; the parent stays while it holds other manifests.
  vel::manifest::Clr(m.root, m.key);
  vel::manifest::Clr(m.root, vel::manifest::kManifestsKey);
  VELRegistry key(m.root, m.key.c_str());
  return key.IsOpen() || key.Failed() ? -1 : 0;
}
