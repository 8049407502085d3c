#include "mounts.h"

#include <sys/mount.h>

namespace emldatefix::testing {

std::unique_ptr<ScopedMount> ScopedMount::Tmpfs(const std::string& at, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return nullptr;
  }
  return std::unique_ptr<ScopedMount>(new ScopedMount(at));
}

std::unique_ptr<ScopedMount> ScopedMount::ReadOnly(const std::string& at) {
  if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
  std::unique_ptr<ScopedMount> mount(new ScopedMount(at));
  if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return nullptr;
  }
  return mount;
}

ScopedMount::~ScopedMount() { ::umount2(at_.c_str(), MNT_DETACH); }

}  // namespace emldatefix::testing
