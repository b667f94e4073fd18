#include "faults.h"

#include "sandbox.h"

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

namespace faults {
namespace {

std::string failure(const std::string& what) { return what + ": " + strerror(errno); }

}  // namespace

std::string make_full(const std::string& path) {
  if (mount("/dev/full", path.c_str(), nullptr, MS_BIND, nullptr) == 0) return "";
  // Inside a user namespace a device cannot be bound over a file of a tmpfs
  // made there; a folder on the disk takes the place of /etc.
  if (errno != EACCES || path.rfind("/etc/", 0) != 0) return failure("bind /dev/full");
  if (const std::string error = sandbox::etc_on_disk(); !error.empty()) return error;
  if (mount("/dev/full", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return failure("bind /dev/full");
  return "";
}

std::string make_read_only(const std::string& path) {
  if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return failure("read-only bind of " + path);
  return "";
}

}  // namespace faults
