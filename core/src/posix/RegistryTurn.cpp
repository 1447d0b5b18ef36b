// The turn at a registry scope's changes on POSIX: an exclusive flock on the folder that holds
// the scope's store. A folder is locked, not the store file: SQLite's own locks on the store are
// POSIX record locks, which a process loses on every file of it when it closes any descriptor of
// that file, while a flock on another inode touches none of them. A holder that dies lets go of
// the lock with its descriptors.
//
// The folder may be removed by the holder (a removal that takes back the store folder it made):
// a waiter that then gets the lock checks that the path still names the folder it locked, and
// starts again when it does not.
#include "RegistryTurn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "../ChangeHooks.h"
#include "../Platform.h"
#include "../Settings.h"
#include "VELRegistry.h"

namespace vel::posix {

namespace {

// Forks of this process: a child never uses the lock descriptors it inherited (unlocking one
// would let go of the parent's lock, which the two share).
std::atomic<unsigned> g_forks{0};

unsigned Generation() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return g_forks.load(std::memory_order_relaxed);
}

struct Turn {
  int fd = -1;          // the locked folder, or -1
  int depth = 0;        // turns taken on this thread, nested
  int lockedAt = 0;     // the depth whose TakeTurn took the lock
  unsigned forks = 0;   // Generation() when the state was last used
};

Turn& TurnOf(VELRootKey root) {
  thread_local Turn user, machine;
  Turn& t = root == VEL_HKEY_LOCAL_MACHINE ? machine : user;
  const unsigned now = Generation();
  if (t.forks != now) {
    // Inherited across fork: closed without unlocking, and forgotten.
    if (t.fd >= 0) ::close(t.fd);
    t = Turn();
    t.forks = now;
  }
  return t;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool MakeStoreFolder(const std::string& dir, bool machine) {
  if (!machine) return vel::platform::MakeDirectories(dir);
  size_t i = 0;
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    const std::string partial = dir.substr(0, j);
    if (!partial.empty() && !vel::platform::IsDirectory(partial)) {
      if (::mkdir(partial.c_str(), 0755) != 0) {
        if (errno != EEXIST) return false;
      } else if (::chmod(partial.c_str(), 0755) != 0) {
        return false;
      }
    }
    i = j + 1;
  }
  return vel::platform::IsDirectory(dir);
}

std::string StoreFolder(VELRootKey root) {
  return vel::platform::NativePath(root == VEL_HKEY_LOCAL_MACHINE ? vel::settings::MachineRoot()
                                                                  : vel::settings::UserRoot());
}

bool TakeTurn(VELRootKey root, int flags, std::string& why) {
  Turn& t = TurnOf(root);
  const bool machine = root == VEL_HKEY_LOCAL_MACHINE;
  const std::string dir = StoreFolder(root);
  // A plan changes nothing and holds nothing; it records the folder a run would make.
  if (vel::changes::Planning()) {
    if ((flags & VEL_TURN_MAKE) && !vel::platform::IsDirectory(dir) &&
        (!machine || ::geteuid() == 0))
      vel::changes::MakeFolders(dir, [] { return true; });
    ++t.depth;
    return true;
  }
  // Who may not change the machine's scope holds no turn there: all of its writes fail anyway.
  if ((machine && ::geteuid() != 0) || t.fd >= 0) {
    ++t.depth;
    return true;
  }
  // No folder for the user's state at all (no setting, no home): a scope without a store, whose
  // writes fail with that reason.
  if (dir.empty()) {
    if (flags & VEL_TURN_MAKE) {
      why = std::string("registry store: ") + vel::settings::NoUserRoot();
      return false;
    }
    ++t.depth;
    return true;
  }
  if (!vel::platform::IsDirectory(dir)) {
    if (!(flags & VEL_TURN_MAKE)) {
      // No store folder, no store: nothing to take turns at.
      ++t.depth;
      return true;
    }
    const bool made = vel::changes::MakeFolders(dir, [&] { return MakeStoreFolder(dir, machine); });
    if (!made || !vel::platform::IsDirectory(dir)) {
      why = "registry store " + vel::settings::Join(dir, "registry.db") +
            ": cannot create the folder " + dir + ": " + std::strerror(errno ? errno : EACCES);
      return false;
    }
  }
  const int waitMs =
      (flags & VEL_TURN_NOWAIT) || NoWaitActive() ? 0 : vel::settings::RegistryBusyTimeout();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && !(flags & VEL_TURN_MAKE)) {
        ++t.depth;
        return true;
      }
      if (errno == ENOENT && MakeStoreFolder(dir, machine)) continue;
      why = "registry store " + vel::settings::Join(dir, "registry.db") + ": cannot open the folder " +
            dir + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Still the folder the path names: a holder that removed it let go of a folder that is
      // no longer there.
      struct stat locked{}, named{};
      if (::fstat(fd, &locked) == 0 && ::stat(dir.c_str(), &named) == 0 && SameFile(locked, named)) {
        t.fd = fd;
        t.lockedAt = ++t.depth;
        return true;
      }
      ::close(fd);
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK && error != EINTR) {
      why = "registry store " + vel::settings::Join(dir, "registry.db") + ": cannot lock the folder " +
            dir + ": " + std::strerror(error);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      why = "registry store " + vel::settings::Join(dir, "registry.db") +
            ": another process is changing the scope, and did not finish within the wait";
      return false;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

void LeaveTurn(VELRootKey root) {
  Turn& t = TurnOf(root);
  if (t.depth <= 0) return;
  if (t.fd >= 0 && t.depth == t.lockedAt) {
    ::flock(t.fd, LOCK_UN);
    ::close(t.fd);
    t.fd = -1;
    t.lockedAt = 0;
  }
  --t.depth;
}

bool HoldsTurnLock(VELRootKey root) { return TurnOf(root).fd >= 0; }

}  // namespace vel::posix

// ---------------------------------------------------------------------------------------------
// VELRegistryTurn

struct VELRegistryTurn::Impl {
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  bool held = false;
};

VELRegistryTurn::VELRegistryTurn(VELRootKey root, int flags) : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  std::string why;
  impl_->held = vel::posix::TakeTurn(root, flags, why);
  if (!impl_->held) vel::posix::SetRegistryError(EBUSY, why);
}

VELRegistryTurn::~VELRegistryTurn() {
  if (impl_->held) vel::posix::LeaveTurn(impl_->root);
}

int VELRegistryTurn::IsHeld() const { return impl_->held ? 1 : 0; }
