// The environment manager: reading and saving environment files under a companion lock.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <mutex>
#include <string>
#include <vector>

#include "EnvFile.h"
#include "Platform.h"
#include "ProductLines.h"
#include "VELSysEnv.h"

namespace {

// Locks held by this process, by file: a second manager of the same process that reads the same
// file shares the lock instead of waiting for itself.
struct HeldLock {
  std::unique_ptr<vel::platform::FileLock> lock;
  int users = 0;
};
std::mutex& LocksMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, HeldLock>& Locks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}

// The file's one name: the same file reached as "env.txt", "./env.txt" or through a link gives
// the same lock, so a second manager of this process shares it instead of waiting for itself.
std::string CanonicalName(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path given(std::u8string(file.begin(), file.end()));
  fs::path canonical = fs::weakly_canonical(given, ec);
  if (ec || canonical.empty()) return file;
  const std::u8string text = canonical.u8string();
  return std::string(text.begin(), text.end());
}

bool AcquireLock(const std::string& file) {
  std::lock_guard<std::mutex> guard(LocksMutex());
  HeldLock& held = Locks()[file];
  if (held.users == 0) {
    held.lock = std::make_unique<vel::platform::FileLock>();
    if (!held.lock->Lock(file + ".lock")) {
      Locks().erase(file);
      return false;
    }
  }
  ++held.users;
  return true;
}

void ReleaseLock(const std::string& file) {
  std::lock_guard<std::mutex> guard(LocksMutex());
  auto it = Locks().find(file);
  if (it == Locks().end()) return;
  if (--it->second.users <= 0) Locks().erase(it);
}

}  // namespace

struct VELSysEnvManager::Impl {
  std::vector<std::unique_ptr<VELSysEnv>> environments;
  std::vector<std::string> locked;  // files whose lock this manager holds
  std::shared_ptr<const vel::ProductLines> productLines;

  // The process's copy of the product-line file, read and parsed again only when it changed.
  const vel::ProductLines& Lines() {
    if (!productLines) productLines = vel::ProductLines::Shared();
    return *productLines;
  }
};

VELSysEnvManager::VELSysEnvManager() : impl_(std::make_unique<Impl>()) {}

VELSysEnvManager::~VELSysEnvManager() {
  impl_->environments.clear();
  for (const auto& file : impl_->locked) ReleaseLock(file);
}

int VELSysEnvManager::Read(const VELUnicodeString& name, int, VELSysEnv*& environment, int) {
  environment = nullptr;
  const std::string path = vel::platform::NativePath(name.ToUtf8());
  if (path.empty() || vel::platform::Access(path, 0) != 0) return EnvFileNotFound;
  if (vel::platform::IsDirectory(path)) return EnvFileNotReadable;
  // The lock is taken before the file is read and kept until the manager goes, so that a read,
  // a change and a save of this manager never lose another process's change. A folder that
  // cannot hold a lock file (someone else's, read only) can still be read.
  const std::string lockName = CanonicalName(path);
  if (std::find(impl_->locked.begin(), impl_->locked.end(), lockName) == impl_->locked.end() &&
      AcquireLock(lockName))
    impl_->locked.push_back(lockName);
  std::string content;
  int error = 0;
  if (!vel::platform::ReadFile(path, content, 0, &error)) return EnvFileNotReadable;
  auto env = std::make_unique<VELSysEnv>();
  env->GetImpl().Parse(content);
  env->GetImpl().path = path;
  environment = env.get();
  impl_->environments.push_back(std::move(env));
  return Success;
}

int VELSysEnvManager::Write(VELSysEnv* environment, int) {
  if (!environment) return Failure;
  bool ours = false;
  for (const auto& e : impl_->environments) ours = ours || e.get() == environment;
  VELSysEnv::Impl& env = environment->GetImpl();
  if (!ours || env.path.empty()) return Failure;
  const std::string content = env.Serialize();
  int error = 0;
  if (!vel::platform::ReplaceFile(env.path, content, &error)) return Failure;
  // The saved text is the new state: later changes and saves start from it.
  const std::string path = env.path;
  env.Parse(content);
  env.path = path;
  return Success;
}

namespace {
// A text of the product-line file, whole: JSON can hold a zero character ("\u0000"), and a name
// cut at it would be listed under a name that no lookup finds.
VELUnicodeString Whole(const std::string& text) {
  return VELUnicodeString(text.data(), static_cast<int>(text.size()));
}
}  // namespace

int VELSysEnvManager::GetListOfProductLines(VELListValVELUnicodeString& list, int) {
  const vel::ProductLines& lines = impl_->Lines();
  if (!lines.Valid()) return Failure;
  for (const auto& line : lines.All()) list.Append(Whole(line.name));
  return Success;
}

VELUnicodeString VELSysEnvManager::GetLabelForProductLine(const VELUnicodeString& productLine) {
  const vel::ProductLine* line = impl_->Lines().Find(productLine.ToUtf8());
  return line ? Whole(line->label) : productLine;
}

VELUnicodeString VELSysEnvManager::GetModuleForProductLine(const VELUnicodeString& productLine) {
  const vel::ProductLine* line = impl_->Lines().Find(productLine.ToUtf8());
  if (!line || line->module.empty()) return VELUnicodeString("NONE");
  return Whole(line->module);
}

int VELSysEnvManager::GetListOfTools(VELUnicodeString productLine, VELSysEnvTool*& tools,
                                     int& count) {
  const vel::ProductLine* line = impl_->Lines().Find(productLine.ToUtf8());
  if (!line) return Failure;
  const size_t n = line->tools.size();
  VELSysEnvTool* array = new VELSysEnvTool[n == 0 ? 1 : n];
  for (size_t i = 0; i < n; ++i) {
    const vel::Tool& t = line->tools[i];
    array[i].Set(Whole(t.name), Whole(t.label), Whole(t.options), Whole(t.conditions),
                 t.launchedByLauncher ? 1 : 0);
  }
  tools = array;
  count = static_cast<int>(n);
  return Success;
}

// ---------------------------------------------------------------------------------------------
// VELSysEnvTool

VELSysEnvTool::VELSysEnvTool() = default;
VELSysEnvTool::VELSysEnvTool(const VELSysEnvTool& other) = default;
VELSysEnvTool& VELSysEnvTool::operator=(const VELSysEnvTool& other) = default;
VELSysEnvTool::~VELSysEnvTool() = default;
VELUnicodeString VELSysEnvTool::GetName() const { return name_; }
VELUnicodeString VELSysEnvTool::GetLabel() const { return label_; }
VELUnicodeString VELSysEnvTool::GetOptions() const { return options_; }
VELUnicodeString VELSysEnvTool::GetConditions() const { return conditions_; }
int VELSysEnvTool::IsLaunchedByVELSTART() const { return launched_; }
void VELSysEnvTool::Set(const VELUnicodeString& name, const VELUnicodeString& label,
                        const VELUnicodeString& options, const VELUnicodeString& conditions,
                        int launched) {
  name_ = name;
  label_ = label;
  options_ = options;
  conditions_ = conditions;
  launched_ = launched;
}
