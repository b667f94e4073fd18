// What hostname-tool reads of the device's state: the kernel's name,
// /etc/hostname's name, the lines of /etc/hosts besides the library's, the
// recorded choice and eth0's address, and from them what a change that
// stopped part-way has left.
#include "device.h"
#include "owner.h"
#include "tool.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <utility>

namespace tool {
namespace {

using namespace device;

using Descriptor = guard::Owner<int, close, -1>;

constexpr char kAllZeroAddress[] = "000000000000";
// /etc/hosts is read this far to count the lines a change drops; a file
// longer than that is "more".
constexpr size_t kHostsReadLimit = 1 << 20;
// The library's own lines of /etc/hosts, and its longest: the name line.
constexpr char kLocalhostLine[] = "127.0.0.1\tlocalhost";
constexpr char kNameLinePrefix[] = "127.0.0.1\t";
constexpr size_t kHostsLineBytes = sizeof kNameLinePrefix + HOSTNAME_BUF_SIZE;
// Not an error number: the path holds something other than a regular file.
constexpr int kNotRegular = -1;

static_assert(sizeof kAllZeroAddress == 12 + 1, "the address text is 12 digits");
static_assert(sizeof(utsname{}.nodename) > HOSTNAME_BUF_SIZE, "uname shows a name the library cannot read");

// Opens a file the tool reads without waiting on what it is: a FIFO, socket
// or device at the path is no file to read (kNotRegular; EISDIR for a
// directory), and a symlink is followed as the library follows it.
int open_regular(const char* path, int* error) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat status;
  int problem = 0;
  if (fstat(fd, &status) != 0)
    problem = errno;
  else if (!S_ISREG(status.st_mode))
    problem = S_ISDIR(status.st_mode) ? EISDIR : kNotRegular;
  if (problem == 0) return fd;
  close(fd);
  *error = problem;
  return -1;
}

string_view first_name_line(string_view text) {
  constexpr string_view kBlanks = " \t\r";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    string_view line = head(text, end);
    text.remove_prefix(end == string_view::npos ? text.size() : end + 1);
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    line.remove_suffix(line.size() - line.find_last_not_of(kBlanks) - 1);
    return line;
  }
  return {};
}

// Counts the lines of /etc/hosts that are neither its first
// "127.0.0.1\tlocalhost" nor its first "127.0.0.1\t" line with a host name.
class HostsLineCounter {
 public:
  void add(char c) {
    if (c == '\n') return end_line();
    if (c == '\0') return;
    if (c != ' ' && c != '\t' && c != '\r') blank_ = false;
    if (length_ < sizeof line_)
      line_[length_++] = c;
    else
      long_line_ = true;
  }

  void end_line() {
    if (!blank_ && (long_line_ || !is_library_line(string_view(line_, length_)))) ++others_;
    length_ = 0;
    blank_ = true;
    long_line_ = false;
  }

  int others() const { return others_; }

 private:
  bool is_library_line(string_view line) {
    constexpr string_view kPrefix = kNameLinePrefix;
    if (line == kLocalhostLine) return !std::exchange(localhost_seen_, true);
    if (head(line, kPrefix.size()) != kPrefix) return false;
    const string_view name(line.data() + kPrefix.size(), line.size() - kPrefix.size());
    return check_name(name) == NameCheck::kAccepted && !std::exchange(name_seen_, true);
  }

  char line_[kHostsLineBytes];
  size_t length_ = 0;
  bool blank_ = true;
  bool long_line_ = false;
  bool localhost_seen_ = false;
  bool name_seen_ = false;
  int others_ = 0;
};

}  // namespace

const char* read_problem(int error) {
  return error == kNotRegular ? "not a regular file" : strerror(error);
}

KernelName read_kernel_name() {
  KernelName kernel = {};
  kernel.error = GetHostName(kernel.name);
  return kernel;
}

Nodename read_nodename() {
  Nodename kernel = {};
  utsname system;
  kernel.read = uname(&system) == 0;
  if (kernel.read) snprintf(kernel.name, sizeof kernel.name, "%s", system.nodename);
  return kernel;
}

void describe_kernel_problem(int error, char* text, size_t size) {
  const Nodename kernel = read_nodename();
  if (error == ENAMETOOLONG && kernel.read)
    snprintf(text, size, "%zu characters, over the %d the library reads", strlen(kernel.name), kMaxNameLength);
  else
    snprintf(text, size, "%s", strerror(error));
}

int kernel_name_unreadable(string_view command, int error) {
  char problem[kMessageBytes];
  describe_kernel_problem(error, problem, sizeof problem);
  return report(command, kFailed, "cannot read the kernel's host name: %s", problem);
}

SavedName read_saved_name() {
  SavedName saved = {};
  char text[kHostnameFileBytes];
  Descriptor file(open_regular(kHostnameFile, &saved.error));
  if (!file) return saved;
  const ssize_t length = read(file.get(), text, sizeof text - 1);
  if (length < 0) {
    saved.error = errno;
    return saved;
  }
  const string_view line = first_name_line(string_view(text, static_cast<size_t>(length)));
  saved.found = !line.empty();
  copy_text(line, saved.name);
  return saved;
}

OtherLines count_other_hosts_lines() {
  int error = 0;
  Descriptor file(open_regular(kHostsFile, &error));
  if (!file) return {0, false};
  HostsLineCounter counter;
  char chunk[4096];
  size_t total = 0;
  for (ssize_t got; total < kHostsReadLimit && (got = read(file.get(), chunk, sizeof chunk)) > 0;) {
    total += static_cast<size_t>(got);
    for (const char c : string_view(chunk, static_cast<size_t>(got))) counter.add(c);
  }
  counter.end_line();
  return {counter.others(), total >= kHostsReadLimit};
}

void warn_of_dropped_lines(string_view command, const OtherLines& before) {
  const OtherLines after = count_other_hosts_lines();
  if (after.count >= before.count) return;
  const int dropped = before.count - after.count;
  report(command, kNote, "dropped %d%s line%s of %s besides localhost and the host name", dropped,
         before.more ? " or more" : "", dropped == 1 ? "" : "s", kHostsFile);
}

// The library opens both files, then applies a name in the order
// /etc/hostname, /etc/hosts, kernel, stops at the step that fails (undoing
// what it wrote of that one) and leaves the steps before it done.
void describe_unfinished(const char* what, int error, char* text, size_t size) {
  const Nodename kernel = read_nodename();
  char kernel_part[kShownBytes + 32];
  if (kernel.read)
    snprintf(kernel_part, sizeof kernel_part, "the kernel keeps '%s'", shown(kernel.name).text);
  else
    snprintf(kernel_part, sizeof kernel_part, "the kernel keeps its name");
  const SavedName saved = read_saved_name();
  char saved_part[kShownBytes + 64];
  if (saved.found)
    snprintf(saved_part, sizeof saved_part, "'%s'", shown(saved.name).text);
  else if (saved.error != 0)
    snprintf(saved_part, sizeof saved_part, "nothing readable (%s)", read_problem(saved.error));
  else
    snprintf(saved_part, sizeof saved_part, "no name");
  const char* why = strerror(error);
  switch (failed_step()) {
    case Step::kHostnameFile:
      snprintf(text, size, "%s not applied: cannot write %s: %s; %s is unchanged, %s", what, kHostnameFile, why,
               kHostsFile, kernel_part);
      return;
    case Step::kHostsOpen:
      snprintf(text, size, "%s not applied: cannot write %s: %s; %s is unchanged, %s", what, kHostsFile, why,
               kHostnameFile, kernel_part);
      return;
    case Step::kHostsFile:
      snprintf(text, size, "%s partly applied: cannot write %s: %s; %s holds %s, %s", what, kHostsFile, why,
               kHostnameFile, saved_part, kernel_part);
      return;
    case Step::kKernel:
      snprintf(text, size, "%s partly applied: the kernel refused it: %s; %s and %s hold %s, %s", what, why,
               kHostnameFile, kHostsFile, saved_part, kernel_part);
      return;
    default:
      snprintf(text, size, "%s not applied: %s; %s holds %s, %s", what, why, kHostnameFile, saved_part,
               kernel_part);
  }
}

// GetHostNameConf reports a configuration it cannot load on standard output,
// which carries the tool's results only; the tool's own line says it instead.
int read_recorded_choice(int* use_default) {
  char name[HOSTNAME_BUF_SIZE];
  fflush(stdout);
  Descriptor saved(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  Descriptor discard(open("/dev/null", O_WRONLY | O_CLOEXEC));
  const bool moved = saved && discard && dup2(discard.get(), STDOUT_FILENO) == STDOUT_FILENO;
  const int result = GetHostNameConf(name, use_default);
  if (moved) {
    fflush(stdout);
    dup2(saved.get(), STDOUT_FILENO);
  }
  return result;
}

Address address_failure() {
  return if_nametoindex(kInterface) == 0 ? Address::kNoInterface : Address::kUnreadable;
}

Address read_address(char* mac) {
  if (GetMACAddr(mac) != 0) return address_failure();
  return strcmp(mac, kAllZeroAddress) == 0 ? Address::kNone : Address::kRead;
}

const char* address_problem(Address address) {
  switch (address) {
    case Address::kNoInterface:
      return "no interface eth0";
    case Address::kNone:
      return "eth0 has no hardware address";
    default:
      return "cannot read eth0's hardware address";
  }
}

}  // namespace tool
