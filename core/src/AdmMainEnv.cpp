// The administration context: arguments, operating-system folder name, administrator check.
#include "VELAdmMainEnv.h"

#include <mutex>
#include <string>
#include <vector>

#include "Platform.h"

namespace {

struct Arguments {
  std::mutex mutex;
  bool loaded = false;
  std::vector<std::string> texts;
  std::vector<char*> pointers;

  void Publish() {
    pointers.clear();
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    loaded = true;
  }
};

Arguments& Args() {
  static Arguments args;
  return args;
}

}  // namespace

VELAdmMainEnv::VELAdmMainEnv() = default;
VELAdmMainEnv::~VELAdmMainEnv() = default;

void VELAdmMainEnv::GetArgcArgv(int& argc, char**& argv) {
  Arguments& args = Args();
  std::lock_guard<std::mutex> lock(args.mutex);
  if (!args.loaded) {
    vel::platform::ProcessArguments(args.texts);
    args.Publish();
  }
  argc = static_cast<int>(args.texts.size());
  argv = args.pointers.data();
}

void VELAdmMainEnv::SetArgcArgv(int argc, const char* const* argv) {
  Arguments& args = Args();
  std::lock_guard<std::mutex> lock(args.mutex);
  args.texts.clear();
  for (int i = 0; argv && i < argc; ++i) args.texts.emplace_back(argv[i] ? argv[i] : "");
  args.Publish();
}

const char* VELAdmMainEnv::GetOS() {
  thread_local std::string os;
  if (!vel::platform::GetEnv("VELOS", os) || os.empty()) os = vel::platform::DefaultOS();
  return os.c_str();
}

int VELAdmMainEnv::IsSystemAdmin() { return vel::platform::IsAdministrator() ? 1 : 0; }
