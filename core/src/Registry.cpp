// The registry as the core's callers see it, on both platforms: the exported variable functions
// (MV* for the user's scope, MVADM* for the machine's), VELRegistryRead, the VELRegistry cursor
// and the thread's last error. The backends (RegistryBackend.h) do the platform's part; what is
// the same on both is here once: the record of changes (every change goes through it while one is
// active; a read only in a plan, which writes nothing and so answers with what it would have
// written), the plan's view of every read, and the cut of a text at the caller's buffer.
#include <string>
#include <utility>

#include "ChangeHooks.h"
#include "RegistryBackend.h"
#include "RegistryRemoval.h"
#include "VELRegistry.h"
#include "VELUnicodeString.h"

namespace vel::registry {

namespace {
thread_local int t_lastError = 0;
thread_local std::string t_lastMessage;
}  // namespace

void SetLastError(int code, std::string message) {
  t_lastError = code;
  t_lastMessage = std::move(message);
}

int LastErrorCode() { return t_lastError; }
const std::string& LastErrorMessage() { return t_lastMessage; }

void CopyOut(std::string_view text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  // Back to the first byte of the character the cut would split.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.copy(buffer, n);
  buffer[n] = '\0';
}

void LoadSeenValues(VELRegistry::Impl& key) {
  if (!key.loaded) {
    key.loaded = true;
    backend::LoadValues(key);
  }
  // Applied again on a later call while none was given: no change.
  if (key.next == 0 && vel::changes::Planning())
    vel::changes::PlannedValues(key.root, key.path, key.values.Pairs());
}

}  // namespace vel::registry

using vel::registry::backend::kCalls;

const char* MVGetEnv(const char* name) {
  return vel::changes::GetValue(kCalls, VEL_HKEY_CURRENT_USER, name);
}
const char* MVADMGetEnv(const char* name, const char*) {
  return vel::changes::GetValue(kCalls, VEL_HKEY_LOCAL_MACHINE, name);
}
const char* MVPutEnv(const char* name, const char* value) {
  return vel::changes::PutValue(kCalls, VEL_HKEY_CURRENT_USER, name, value);
}
const char* MVADMPutEnv(const char* name, const char* value, const char*) {
  return vel::changes::PutValue(kCalls, VEL_HKEY_LOCAL_MACHINE, name, value);
}
int MVDelEnv(const char* name) {
  return vel::changes::DeleteValue(kCalls, VEL_HKEY_CURRENT_USER, name);
}
int MVADMDelEnv(const char* name, const char*) {
  return vel::changes::DeleteValue(kCalls, VEL_HKEY_LOCAL_MACHINE, name);
}
int MVClrEnv(const char* path) {
  return vel::changes::ClearKey(kCalls, VEL_HKEY_CURRENT_USER, path);
}
int MVADMClrEnv(const char* path, const char*) {
  return vel::changes::ClearKey(kCalls, VEL_HKEY_LOCAL_MACHINE, path);
}

int VELRegistryLastError(VELString* message) {
  if (message) *message = VELString(vel::registry::LastErrorMessage());
  return vel::registry::LastErrorCode();
}

void VELRegistryResetError() { vel::registry::SetLastError(0, std::string()); }

int VELRegistryRead(VELRootKey root, const char* name, const char** value) {
  if (value) *value = nullptr;
  // A plan answers with its own values.
  if (vel::changes::Planning()) {
    const char* planned = nullptr;
    const int known = vel::changes::PlannedValue(root, name, &planned);
    if (known >= 0) {
      if (value) *value = planned;
      return known ? VEL_REGISTRY_FOUND : VEL_REGISTRY_ABSENT;
    }
  }
  return vel::registry::backend::Read(root, name, value);
}

// ---------------------------------------------------------------------------------------------
// VELRegistry

VELRegistry::VELRegistry(VELRootKey root, const char* keyPath) : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  impl_->path = vel::registry::backend::KeyPath(keyPath ? keyPath : "");
}

VELRegistry::~VELRegistry() = default;

VELString VELRegistry::GetKeyPath() const { return VELString(impl_->path); }

int VELRegistry::IsOpen() const {
  const int open = vel::registry::backend::KeyExists(*impl_) ? 1 : 0;
  // A plan sees its own keys.
  return vel::changes::Planning() ? vel::changes::PlannedKeyOpen(impl_->root, impl_->path, open)
                                  : open;
}

int VELRegistry::Failed() const { return impl_->failed ? 1 : 0; }

int VELRegistry::Enum(char* name, int nameSize, char* data, int dataSize, int) {
  Impl& r = *impl_;
  vel::registry::LoadSeenValues(r);
  if (r.next >= r.values.size()) return 0;
  vel::registry::CopyOut(r.values.Name(r.next), name, nameSize);
  vel::registry::CopyOut(r.values.Data(r.next), data, dataSize);
  ++r.next;
  return 1;
}

void VELRegistry::Restart() { impl_->next = 0; }

int VELRegistry::ValueType() const {
  const Impl& r = *impl_;
  if (r.next == 0 || r.next > r.values.size()) return 0;
  // A value the store keeps without a type of its own, or that a plan set: the string the core
  // writes (REG_SZ).
  return r.next - 1 < r.types.size() ? static_cast<int>(r.types[r.next - 1]) : 1;
}

int VELRegistry::EnumKey(char* name, int nameSize) {
  Impl& r = *impl_;
  if (!r.keysLoaded) {
    r.keysLoaded = true;
    vel::registry::backend::LoadKeys(r);
  }
  if (r.nextKey == 0 && vel::changes::Planning())
    vel::changes::PlannedKeys(r.root, r.path, r.keys);
  if (r.nextKey >= r.keys.size()) return 0;
  vel::registry::CopyOut(r.keys[r.nextKey], name, nameSize);
  ++r.nextKey;
  return 1;
}

int VELRegistry::DeleteRemaining(VELRootKey from) {
  // Values of the same names in the other scope: one by one, as the exported removal of that
  // scope does it.
  if (from != impl_->root) return vel::registry::DeleteOneByOne(*this, from);
  return vel::registry::backend::DeleteRemaining(*this, *impl_, from);
}
