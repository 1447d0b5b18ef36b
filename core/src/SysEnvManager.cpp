// The environment manager: reading environment files, and saving them under a lock of the file.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EnvFile.h"
#include "ChangeHooks.h"
#include "Platform.h"
#include "ProductLines.h"
#include "VELSysEnv.h"

namespace {

// An environment file is text of a few kilobytes; past this it is no environment file, and it is
// never read into memory whole (a device that never ends, a sparse file of a gigabyte).
constexpr size_t kEnvFileLimit = size_t{64} << 20;

static_assert(VELEnvFileNotRegular == vel::platform::kNotRegularFile &&
              VELEnvFileTooLarge == vel::platform::kFileTooLarge);

thread_local int t_lastError = 0;
thread_local std::string t_lastMessage;
thread_local std::string t_inPlace;  // why the last save changed its file in place

void SetError(int code, const std::string& path, const std::string& what) {
  t_lastError = code;
  t_lastMessage = path + ": " + what;
}

std::string Megabytes(size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Why a read or a save of the file failed, in words.
std::string ReadFailure(int error) {
  switch (error) {
    case vel::platform::kNotRegularFile:
      return "it is not a regular file";
    case vel::platform::kFileTooLarge:
      return "it is larger than " + Megabytes(kEnvFileLimit);
    case EISDIR:
      return "it is a folder";
    default:
      return std::strerror(error);
  }
}

}  // namespace

void vel::envfile::SetLastError(int code, const std::string& message) {
  t_lastError = code;
  t_lastMessage = message;
}

int VELEnvFileLastError(VELString* message) {
  if (message) *message = VELString(t_lastMessage);
  return t_lastError;
}

int VELEnvFileLastSaveInPlace(VELString* message) {
  if (message) *message = VELString(t_inPlace);
  return t_inPlace.empty() ? 0 : 1;
}

struct VELSysEnvManager::Impl {
  std::vector<std::unique_ptr<VELSysEnv>> environments;
  std::shared_ptr<const vel::ProductLines> productLines;

  // The process's copy of the product-line file, read and parsed again only when it changed.
  const vel::ProductLines& Lines() {
    if (!productLines) productLines = vel::ProductLines::Shared();
    return *productLines;
  }
};

VELSysEnvManager::VELSysEnvManager() : impl_(std::make_unique<Impl>()) {}

VELSysEnvManager::~VELSysEnvManager() = default;

// A read takes no lock: a save renames a whole file into place, so a reader sees the file before
// or after a save, never a part of one, and never waits for a writer.
int VELSysEnvManager::Read(const VELUnicodeString& name, int, VELSysEnv*& environment, int) {
  environment = nullptr;
  t_lastError = 0;
  t_lastMessage.clear();
  // The messages name the file as the caller gave it.
  const std::string given = name.ToUtf8();
  const std::string path = vel::platform::NativePath(given);
  if (path.empty() || vel::platform::Access(path, 0) != 0) {
    SetError(ENOENT, given, "there is no such file");
    return EnvFileNotFound;
  }
  std::string content;
  int error = 0;
  if (!vel::platform::ReadRegularFile(path, content, kEnvFileLimit, &error)) {
    SetError(error, given, "cannot be read: " + ReadFailure(error));
    return EnvFileNotReadable;
  }
  auto env = std::make_unique<VELSysEnv>();
  env->GetImpl().Parse(content);
  env->GetImpl().path = path;
  environment = env.get();
  impl_->environments.push_back(std::move(env));
  return Success;
}

// A save takes the lock of the file and, under it, reads the file again and applies the changed
// variables of the environment to what the file holds now: another process's change saved since
// this environment was read is kept, so two processes changing different variables never lose
// each other's change.
int VELSysEnvManager::Write(VELSysEnv* environment, int) {
  t_lastError = 0;
  t_lastMessage.clear();
  t_inPlace.clear();
  if (!environment) return Failure;
  bool ours = false;
  for (const auto& e : impl_->environments) ours = ours || e.get() == environment;
  VELSysEnv::Impl& env = environment->GetImpl();
  if (!ours || env.path.empty()) return Failure;
  const std::string path = env.path;
  // Nothing is made beside the file, whatever it is: the lock is the file's own, and a file that
  // is no environment file any more is neither locked nor replaced.
  vel::platform::LockedFile file;
  int error = 0;
  if (!file.Lock(path, &error)) {
    SetError(error, path, "cannot be saved: " + ReadFailure(error));
    return Failure;
  }
  std::string current;
  if (!vel::platform::ReadRegularFile(file.Path(), current, kEnvFileLimit, &error)) {
    SetError(error, path, "cannot be read again for the save: " + ReadFailure(error));
    return Failure;
  }
  VELSysEnv::Impl now;
  now.Parse(current);
  for (const auto& v : env.vars)
    if (v.changed) now.Set(v.name, v.value);
  const std::string content = now.Serialize();
  // A file that no read would take again is not saved.
  if (content.size() > kEnvFileLimit) {
    SetError(vel::platform::kFileTooLarge, path,
             "cannot be saved: it would be larger than " + Megabytes(kEnvFileLimit));
    return Failure;
  }
  // Under the lock no other save of this file is under way: a temporary file of one is left
  // from a save that was killed.
  file.ClearStaleTemporaries();
  // Under a record of changes the save is recorded with what the file held (a plan makes none).
  std::string inPlace;
  if (!vel::changes::SaveFile(path, current, content, &error,
                              [&] { return file.Replace(content, &error, &inPlace); })) {
    SetError(error, path, std::string("cannot be saved: ") + std::strerror(error));
    return Failure;
  }
  if (!inPlace.empty()) t_inPlace = path + ": changed in place, not atomically: " + inPlace;
  // The saved text is the new state: later changes and saves start from it.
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
