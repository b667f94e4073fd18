/*
 * Changes the test's own process in ways that can be undone, and runs programs in child processes.
 * Both resource limits go through lower_limit(), which keeps the original in a table that
 * restore_limits() puts back and empties; capabilities need no table, as the permitted set still
 * holds them. run() and capture() collect output alike: a memfd takes the descriptor's place, and
 * drained() reads and closes it once the writing is over.
 */
#include "process.h"

#include <errno.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace process {
namespace {

std::string failure(const std::string& what) { return what + ": " + strerror(errno); }

using CapabilitySets = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

bool get_capabilities(CapabilitySets& sets) {
  // Version 3 spreads each set over two 32-bit words, hence the array; pid 0 means the calling
  // thread.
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
  // Only the first lowering is saved: after 1024 to 10 and then 10 to 5, restoring still gives
  // 1024.
  if (!saved_limit(resource)) saved_limit(resource) = limit;
  // The hard limit stays, so raising the soft one again needs no privilege.
  limit.rlim_cur = soft;
  return setrlimit(resource, &limit) == 0 ? "" : failure("setrlimit");
}

}  // namespace

std::string lower_capabilities(std::initializer_list<int> capabilities) {
  CapabilitySets sets = {};
  if (!get_capabilities(sets)) return failure("capget");
  // Capability 33, for example, is bit 1 of word 1.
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
  // dup() takes the lowest free number. With 0 to 4 open that is 5, and a limit of 5 allows no
  // number above 4, so none is left.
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

namespace {

// What a memfd holds, and the memfd closed.
std::string drained(int fd) {
  std::string text;
  char chunk[4096];
  // Writing left the offset at the end of the text.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace

Ran run(const std::vector<std::string>& argv, const RunOptions& options) {
  // Unlike a pipe, a memfd does not block a writer whose output nobody reads yet, so the parent
  // can wait first and read afterwards.
  const int out = memfd_create("stdout", 0);
  const int err = memfd_create("stderr", 0);
  if (out < 0 || err < 0) return {-1, -1, "", failure("memfd_create")};
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    dup2(options.stdout_path ? open(options.stdout_path, O_WRONLY) : out, STDOUT_FILENO);
    // Must follow the line above, since it may copy the new standard output.
    dup2(options.errors_into_output ? STDOUT_FILENO : err, STDERR_FILENO);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    // A pending alarm outlives exec; SIGALRM then ends a program that does not handle it, and
    // status becomes -1.
    if (options.seconds > 0) alarm(options.seconds);
    if (options.in_child != nullptr) options.in_child();
    execvp(args[0], args.data());
    // Unlike exit(), this does not flush stdio buffers copied from the parent, whose text would
    // otherwise come out twice.
    _exit(127);
  }
  int wait_status = -1;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) wait_status = -1;
  const int status = wait_status != -1 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return {status, wait_status, drained(out), drained(err)};
}

std::string capture(int fd, const std::function<void()>& body) {
  // Text buffered before body must go to the old destination; the second flush sends body's own
  // text to the memfd before fd is switched back.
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
  return drained(file);
}

ScratchFolder::ScratchFolder(const char* name) {
  std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) run({"rm", "-rf", path_});
}

}  // namespace process
