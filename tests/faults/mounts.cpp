/*
 * Each maker first makes sure of the private namespace and creates its object only once the mount
 * has succeeded, so the destructor unmounts just what was mounted.
 */
#include "mounts.h"

#include <sched.h>
#include <sys/mount.h>

namespace emldatefix::testing {

namespace {

// Whether the process has a mount namespace of its own, whose mounts nobody else sees.
bool PrivateMounts() {
  // Tried once per process, and a failure is remembered too; without MS_PRIVATE on the whole tree,
  // mounts could still propagate back to the machine's namespace.
  static const bool made = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

}  // namespace

std::unique_ptr<ScopedMount> ScopedMount::Tmpfs(const std::string& at, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (!PrivateMounts() ||
      ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return nullptr;
  }
  return std::unique_ptr<ScopedMount>(new ScopedMount(at));
}

std::unique_ptr<ScopedMount> ScopedMount::ReadOnly(const std::string& at) {
  std::unique_ptr<ScopedMount> mount = Bind(at, at);
  // A first bind mount ignores MS_RDONLY, so a remount has to set it; if that fails, `mount` goes
  // out of scope and undoes the bind.
  if (mount == nullptr ||
      ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return nullptr;
  }
  return mount;
}

std::unique_ptr<ScopedMount> ScopedMount::Bind(const std::string& from, const std::string& at) {
  if (!PrivateMounts() || ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return nullptr;
  }
  return std::unique_ptr<ScopedMount>(new ScopedMount(at));
}

// MNT_DETACH takes the mount off its path even while something still has files open there.
ScopedMount::~ScopedMount() { ::umount2(at_.c_str(), MNT_DETACH); }

}  // namespace emldatefix::testing
