#include "process.h"

#include <errno.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

namespace process {
namespace {

std::string failure(const std::string& what) { return what + ": " + strerror(errno); }

using CapabilitySets = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

bool get_capabilities(CapabilitySets& sets) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, sets) == 0;
}

bool set_capabilities(CapabilitySets& sets) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, sets) == 0;
}

// Each limit as it was before it was first lowered.
std::optional<rlimit>& saved_limit(int resource) {
  static std::optional<rlimit> saved[RLIM_NLIMITS];
  return saved[resource];
}

std::string lower_limit(int resource, rlim_t soft) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0) return failure("getrlimit");
  if (!saved_limit(resource)) saved_limit(resource) = limit;
  limit.rlim_cur = soft;
  return setrlimit(resource, &limit) == 0 ? "" : failure("setrlimit");
}

}  // namespace

std::string lower_capabilities(std::initializer_list<int> capabilities) {
  CapabilitySets sets = {};
  if (!get_capabilities(sets)) return failure("capget");
  for (const int capability : capabilities)
    sets[capability / 32].effective &= ~(1u << (capability % 32));
  return set_capabilities(sets) ? "" : failure("capset");
}

void restore_capabilities() {
  CapabilitySets sets = {};
  if (!get_capabilities(sets)) return;
  for (auto& word : sets) word.effective = word.permitted;
  set_capabilities(sets);
}

std::string exhaust_descriptors() {
  const int lowest_free = dup(STDIN_FILENO);
  if (lowest_free < 0) return failure("dup");
  close(lowest_free);
  return lower_limit(RLIMIT_NOFILE, lowest_free);
}

std::string limit_file_size(rlim_t size) {
  signal(SIGXFSZ, SIG_IGN);  // else the kernel ends the process
  return lower_limit(RLIMIT_FSIZE, size);
}

void restore_limits() {
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    if (!saved_limit(resource)) continue;
    setrlimit(resource, &*saved_limit(resource));
    saved_limit(resource).reset();
    if (resource == RLIMIT_FSIZE) signal(SIGXFSZ, SIG_DFL);
  }
}

std::string capture(int fd, const std::function<void()>& body) {
  fflush(nullptr);
  const int file = memfd_create("captured", 0);
  const int saved = dup(fd);
  if (file < 0 || saved < 0 || dup2(file, fd) != fd) {
    const std::string error = "<not captured: " + failure("redirecting") + ">";
    if (file >= 0) close(file);
    if (saved >= 0) close(saved);
    return error;
  }
  body();
  fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string text;
  char chunk[4096];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(file);
  return text;
}

}  // namespace process
