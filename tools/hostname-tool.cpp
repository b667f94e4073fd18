// hostname-tool: the device's host-name library from the command line, for
// the start-up scripts and for people at the console.
//
// A thin layer over the public header: the library checks, applies and
// records; the tool reads its arguments, prints results on standard output
// (and nothing else there), and turns each outcome into an exit status and
// one line of its own on standard error that says why, and what a change
// that stopped part-way has left.
//
// C++ as the library is: no exceptions, no RTTI, no heap, nothing of
// libstdc++ at run time (the tool is linked by the C driver, so a slip fails
// the link).
#include "device.h"
#include "hostname.h"
#include "libdbgout.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <utility>

#ifndef HOSTNAME_TOOL_VERSION
#define HOSTNAME_TOOL_VERSION "unknown"
#endif

#define TOOL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace device;

using std::string_view;

constexpr char kProgram[] = "hostname-tool";
constexpr char kSynopsis[] = "[-v] [COMMAND [ARG]...]";
// What a bare "hostname-tool" runs.
constexpr char kBareCommand[] = "show";

// Exit statuses, as the help, the manual page and the README list them.
constexpr int kOk = 0;
constexpr int kFailed = 1;     // the kernel, a file or standard output refused
constexpr int kUsage = 2;      // bad arguments
constexpr int kRefused = 3;    // the host name was refused
constexpr int kNoAddress = 4;  // no eth0, or no hardware address
constexpr int kConf = 5;       // set-conf: applied, but the choice is not recorded
// What a command's argument parsing returns when the command is to run.
constexpr int kRun = -1;

constexpr char kAllZeroAddress[] = "000000000000";
constexpr char kNameRule[] = "a host name is 1 to 63 of A-Z a-z 0-9 - . _";
constexpr int kMaxNameLength = HOSTNAME_BUF_SIZE - 1;
constexpr int kExplicitName = 0;
// The install component, and its package, that carries kDefaultConf.
constexpr char kDefaultConfComponent[] = "defconfig";
constexpr char kDefaultConfPackage[] = "hostname-tool";

// What a kernel holds before anyone chose a name: no name is in force.
constexpr std::array<string_view, 3> kPlaceholderNames = {"", "(none)", "localhost"};
// Applied at start-up when the kernel's name cannot be read and
// /etc/hostname offers none, so that the library can read one.
constexpr char kStartName[] = "localhost";

// /etc/hostname holds one name; more than this is no host name anyway.
constexpr int kHostnameFileBytes = 256;
// /etc/hosts is read this far to count the lines a change drops; a file
// longer than that is "more".
constexpr size_t kHostsReadLimit = 1 << 20;
// The library's own lines of /etc/hosts, and its longest: the name line.
constexpr char kLocalhostLine[] = "127.0.0.1\tlocalhost";
constexpr char kNameLinePrefix[] = "127.0.0.1\t";
constexpr size_t kHostsLineBytes = sizeof kNameLinePrefix + HOSTNAME_BUF_SIZE;
// As long as the platform log's own lines.
constexpr int kMessageBytes = 512;
// One of the tool's own lines: room for three names shown escaped.
constexpr int kLineBytes = 1536;
// A name or argument as a message shows it: every byte of a 63-character
// name escaped, and the NUL.
constexpr size_t kShownBytes = 4 * kMaxNameLength + 4;
constexpr int kMaxOperands = 2;
constexpr int kMaxOptions = 2;
// Not an error number: the path holds something other than a regular file.
constexpr int kNotRegular = -1;

static_assert(sizeof kAllZeroAddress == 12 + 1, "the address text is 12 digits");
static_assert(sizeof(utsname{}.nodename) > HOSTNAME_BUF_SIZE, "uname shows a name the library cannot read");

// Which step of applying a name the library said failed: its messages of
// SetHostName name the file, or the kernel, or the check.
enum class Step { kNone, kCheck, kHostnameFile, kHostsFile, kKernel };

// What the library's messages set in the tool: -v (set once by main before
// the first library call) and the step of the last application that the
// library reported failing. The platform log's entries carry no context of
// their own, so this is the one piece of state the tool keeps.
struct Relay {
  bool show_messages;
  Step failed_step;
};
Relay relay = {false, Step::kNone};

// --- Reporting ---------------------------------------------------------------

// A name or argument as messages show it: printable ASCII as it is, a
// backslash doubled, every other byte escaped (\n, \t, \r, \xHH), so that a
// message is always one line and nothing reaches a terminal as a control
// sequence. A text that does not fit ends in "...".
struct Shown {
  char text[kShownBytes];
};

Shown shown(string_view text) {
  Shown out;
  constexpr size_t kRoom = sizeof out.text - sizeof "...";
  size_t at = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char piece[8];
    int length = 1;
    piece[0] = c;
    if (byte == '\\' || byte == '\n' || byte == '\t' || byte == '\r') {
      piece[0] = '\\';
      piece[1] = byte == '\\' ? '\\' : byte == '\n' ? 'n' : byte == '\t' ? 't' : 'r';
      length = 2;
    } else if (byte < 0x20 || byte >= 0x7f) {
      length = snprintf(piece, sizeof piece, "\\x%02x", byte);
    }
    if (at + static_cast<size_t>(length) > kRoom) {
      memcpy(out.text + at, "...", sizeof "...");
      return out;
    }
    memcpy(out.text + at, piece, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
  }
  out.text[at] = '\0';
  return out;
}

// "hostname-tool: ", the command's name and ": " when there is one, the text.
void say(string_view command, const char* format, va_list args) {
  fprintf(stderr, "%s: ", kProgram);
  if (!command.empty()) fprintf(stderr, "%.*s: ", static_cast<int>(command.size()), command.data());
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

// The one failure line of a command: "hostname-tool: COMMAND: ...". Returns
// the exit status.
__attribute__((format(printf, 3, 4))) int fail(string_view command, int status,
                                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  say(command, format, args);
  va_end(args);
  return status;
}

// A line about something done in place of what was asked; the command goes on.
__attribute__((format(printf, 2, 3))) void note(string_view command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  say(command, format, args);
  va_end(args);
}

// A usage error, in the words of util-linux tools.
__attribute__((format(printf, 1, 2))) int usage_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  say("", format, args);
  va_end(args);
  fprintf(stderr, "Try '%s --help'.\n", kProgram);
  return kUsage;
}

// Results count only once they are written out.
int finish_output(int status) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram, strerror(errno));
  return status == kOk ? kFailed : status;
}

// The length of the valid UTF-8 sequence of two to four bytes that text
// begins with, or 0: no overlong form, no surrogate, nothing past U+10FFFF.
size_t utf8_sequence(string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  unsigned point = 0, least = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2, point = first & 0x1fu, least = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3, point = first & 0x0fu, least = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4, point = first & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0u) != 0x80u) return 0;
    point = point << 6 | (byte & 0x3fu);
  }
  if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
  return length;
}

// A JSON string: valid UTF-8 as it is, a control character or any byte that
// is not part of valid UTF-8 as the code point of its value (\u00XX), so the
// output is valid JSON whatever the kernel's name holds.
void print_json_string(string_view text) {
  putchar('"');
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    size_t length = 1;
    if (byte == '"' || byte == '\\')
      printf("\\%c", byte);
    else if (byte < 0x20 || byte == 0x7f)
      printf("\\u%04x", byte);
    else if (byte < 0x80)
      putchar(byte);
    else if ((length = utf8_sequence(text)) != 0)
      fwrite(text.data(), 1, length, stdout);
    else
      printf("\\u%04x", byte), length = 1;
    text.remove_prefix(length);
  }
  putchar('"');
}

// string_view's substr() and copy() may throw, which would pull in libstdc++.
string_view head(string_view text, size_t length) {
  return string_view(text.data(), length < text.size() ? length : text.size());
}

// An empty view may have no data at all, which memcpy must not be given.
void copy_text(string_view text, char* out) {
  if (!text.empty()) memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

// --- Guards ------------------------------------------------------------------

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// --- What the tool reads -----------------------------------------------------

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

// Why a file could not be read, in the system's words.
const char* read_problem(int error) {
  return error == kNotRegular ? "not a regular file" : strerror(error);
}

struct KernelName {
  int error;  // GetHostName's result
  char name[HOSTNAME_BUF_SIZE];
};

KernelName read_kernel_name() {
  KernelName kernel = {};
  kernel.error = GetHostName(kernel.name);
  return kernel;
}

// The kernel's name as the kernel shows it, also one of 64 characters, for
// the tool's own checks: GetHostName would log each reading.
struct Nodename {
  bool read;
  char name[sizeof(utsname{}.nodename)];
};

Nodename read_nodename() {
  Nodename kernel = {};
  utsname system;
  kernel.read = uname(&system) == 0;
  if (kernel.read) snprintf(kernel.name, sizeof kernel.name, "%s", system.nodename);
  return kernel;
}

// Why the kernel's name cannot be read: one longer than the library's
// buffers is given with its length.
int kernel_name_unreadable(string_view command, int error) {
  const Nodename kernel = read_nodename();
  if (error == ENAMETOOLONG && kernel.read)
    return fail(command, kFailed, "cannot read the kernel's host name: %zu characters, over the %d the library reads",
                strlen(kernel.name), kMaxNameLength);
  return fail(command, kFailed, "cannot read the kernel's host name: %s", strerror(error));
}

bool is_placeholder(string_view name) {
  for (const string_view placeholder : kPlaceholderNames)
    if (name == placeholder) return true;
  return false;
}

bool name_in_force() {
  const KernelName kernel = read_kernel_name();
  return kernel.error == 0 && !is_placeholder(kernel.name);
}

// The name that /etc/hostname holds: its first line that is neither empty nor
// a comment, without the blanks around it (as hostname(5) reads the file).
struct SavedName {
  int error;   // reading the file; 0 when it was read
  bool found;  // a name is in it
  char name[kHostnameFileBytes];
};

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

// --- Names ------------------------------------------------------------------

// The tool's own check of a name, the library's rule in the same locale:
// 1 to 63 of isalnum(), '-', '.' and '_'.
enum class NameCheck { kAccepted, kEmpty, kTooLong, kCharacter };

NameCheck check_name(string_view name) {
  if (name.empty()) return NameCheck::kEmpty;
  if (name.size() > static_cast<size_t>(kMaxNameLength)) return NameCheck::kTooLong;
  for (const char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return NameCheck::kCharacter;
  return NameCheck::kAccepted;
}

// "'NAME' refused: ...", a long one with its length.
void describe_refusal(string_view name, const char* where, char* text, size_t size) {
  if (check_name(name) == NameCheck::kTooLong)
    snprintf(text, size, "'%s'%s refused: %zu characters; %s", shown(name).text, where, name.size(), kNameRule);
  else
    snprintf(text, size, "'%s'%s refused: %s", shown(name).text, where, kNameRule);
}

// --- /etc/hosts --------------------------------------------------------------

// The lines of /etc/hosts other than the two the library writes: what a
// change of name drops. Blank lines, and the NUL bytes a power cut may leave,
// are no lines.
struct OtherLines {
  int count;
  bool more;  // the file is longer than the tool reads
};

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

// The library replaces /etc/hosts whole: one line when that dropped lines
// other than its own.
void warn_of_dropped_lines(string_view command, const OtherLines& before) {
  const OtherLines after = count_other_hosts_lines();
  if (after.count >= before.count) return;
  const int dropped = before.count - after.count;
  note(command, "dropped %d%s line%s of %s besides localhost and the host name", dropped,
       before.more ? " or more" : "", dropped == 1 ? "" : "s", kHostsFile);
}

// --- What a change left ------------------------------------------------------

// The words for a name's application that stopped part-way, into text: the
// step that failed (as the library's message named it), why in the system's
// words, and what now holds what, read back. The library applies a name in
// the order /etc/hostname, /etc/hosts, kernel, stops at the step that fails
// (undoing what it wrote of that one) and leaves the steps before it done;
// what says which name ("'node-8'", "the default host name").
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
  switch (relay.failed_step) {
    case Step::kHostnameFile:
      snprintf(text, size, "%s not applied: cannot write %s: %s; %s is unchanged, %s", what, kHostnameFile, why,
               kHostsFile, kernel_part);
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

// --- What else the tool reads ------------------------------------------------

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

enum class Address { kRead, kNoInterface, kNone, kUnreadable };

// Why GetMACAddr failed, as far as the interface's presence tells.
Address address_failure() {
  return if_nametoindex(kInterface) == 0 ? Address::kNoInterface : Address::kUnreadable;
}

// eth0's address; a tun device's twelve zeros count as no address.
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

// Why the network would refuse a name that the library accepts; null when
// nothing is wrong with it.
const char* network_objection(string_view name) {
  if (name.empty()) return nullptr;
  if (name.front() == '-') return "begins with '-'";
  if (name.back() == '-') return "ends with '-'";
  if (name.front() == '.') return "begins with '.'";
  if (name.find("..") != string_view::npos) return "holds '..'";
  if (name.find('_') != string_view::npos) return "holds '_'";
  if (name.find_first_not_of("0123456789") == string_view::npos) return "is all digits";
  return nullptr;
}

// --- The command table -------------------------------------------------------

struct Command;

// One run of a command: what its arguments asked for.
struct Call {
  const Command* command = nullptr;
  std::array<const char*, kMaxOperands> operands = {};
  int count = 0;
  bool json = false;          // show --json
  bool strict = false;        // set --strict, set-conf --strict
  bool default_name = false;  // set-conf --default
};

struct Option {
  const char* name;
  bool Call::*setting;
  const char* help;
};

struct Command {
  string_view name;
  string_view synopsis;  // the words after the program's name
  const char* summary;   // its line in the tool's help
  const char* help;      // the rest of its own help
  std::array<const Option*, kMaxOptions> options;
  const char* first_operand;  // named when it is missing
  int min_operands;
  int max_operands;
  bool applies_names;  // may rewrite /etc/hosts
  int (*run)(const Call& call);

  const Option* option(string_view word) const {
    for (const Option* option : options)
      if (option != nullptr && word == option->name) return option;
    return nullptr;
  }
};

string_view command_name(const Call& call) { return call.command->name; }

// --- Applying names ----------------------------------------------------------

// The tool checks the name itself, so a refusal is told apart from a system
// error that the library returns as the same EINVAL (a write refused by the
// device behind /etc/hostname, say).
int apply_name(const Call& call, const char* name) {
  relay.failed_step = Step::kNone;
  const int result = SetHostName(name);
  if (result == 0) return kOk;
  char text[kLineBytes];
  if (check_name(name) != NameCheck::kAccepted) {
    describe_refusal(name, "", text, sizeof text);
    return fail(command_name(call), kRefused, "%s", text);
  }
  char what[kShownBytes + 2];
  snprintf(what, sizeof what, "'%s'", shown(name).text);
  describe_unfinished(what, result, text, sizeof text);
  return fail(command_name(call), kFailed, "%s", text);
}

// --strict refuses what the network would; otherwise the name goes on.
int refuse_if_strict(const Call& call, const char* name) {
  const char* objection = network_objection(name);
  if (!call.strict || objection == nullptr) return kOk;
  return fail(command_name(call), kRefused, "'%s' refused: it %s (--strict)", shown(name).text, objection);
}

void warn_if_objectionable(const Call& call, const char* name) {
  if (const char* objection = network_objection(name))
    note(command_name(call), "'%s' %s; applied, though the network may refuse it", shown(name).text, objection);
}

// The words for a result of SetDefaultHostName other than 0, into text;
// returns the exit status. The kernel's name has been read just before, so
// ENAMETOOLONG is the default host name's own length.
int describe_default_failure(int result, char* text, size_t size) {
  if (result == -1) {
    snprintf(text, size, "default host name not applied: %s", address_problem(address_failure()));
    return kNoAddress;
  }
  if (relay.failed_step == Step::kNone && result == ENAMETOOLONG) {
    snprintf(text, size, "the default host name does not fit %d characters", kMaxNameLength);
    return kRefused;
  }
  if (relay.failed_step == Step::kCheck) {
    snprintf(text, size, "the default host name refused: %s", kNameRule);
    return kRefused;
  }
  describe_unfinished("the default host name", result, text, size);
  return kFailed;
}

int apply_default(const Call& call) {
  const KernelName kernel = read_kernel_name();
  if (kernel.error != 0) return kernel_name_unreadable(command_name(call), kernel.error);
  relay.failed_step = Step::kNone;
  const int result = SetDefaultHostName();
  if (result == 0) return kOk;
  char text[kLineBytes];
  const int status = describe_default_failure(result, text, sizeof text);
  return fail(command_name(call), status, "%s", text);
}

// --- Commands ----------------------------------------------------------------

int run_hostname(const Call& call) {
  const KernelName kernel = read_kernel_name();
  if (kernel.error != 0) return kernel_name_unreadable(command_name(call), kernel.error);
  puts(kernel.name);
  return kOk;
}

int run_mac(const Call& call) {
  char mac[HOSTNAME_BUF_SIZE];
  const Address address = read_address(mac);
  if (address != Address::kRead) return fail(command_name(call), kNoAddress, "%s", address_problem(address));
  puts(mac);
  return kOk;
}
// One field of show: a line "key: value" in text, a member in JSON. A missing
// value is null in JSON and its reason in brackets in text.
class ShowPrinter {
 public:
  explicit ShowPrinter(bool json) : json_(json) {}
  ~ShowPrinter() {
    if (json_) printf("}\n");
  }
  ShowPrinter(const ShowPrinter&) = delete;
  ShowPrinter& operator=(const ShowPrinter&) = delete;

  bool json() const { return json_; }
  void field(const char* key, const char* value, const char* missing, bool quoted = true) {
    if (!json_) {
      printf(value != nullptr ? "%s: %s\n" : "%s: (%s)\n", key, value != nullptr ? value : missing);
      return;
    }
    printf(first_ ? "{\"%s\": " : ", \"%s\": ", key);
    first_ = false;
    if (value == nullptr)
      printf("null");
    else if (quoted)
      print_json_string(value);
    else
      printf("%s", value);
  }

 private:
  bool json_;
  bool first_ = true;
};

int run_show(const Call& call) {
  const KernelName kernel = read_kernel_name();
  if (kernel.error != 0) return kernel_name_unreadable(command_name(call), kernel.error);
  const SavedName saved = read_saved_name();
  int flag = 0;
  const bool recorded = read_recorded_choice(&flag) == 0;
  char flag_text[16];
  snprintf(flag_text, sizeof flag_text, "%d", flag);
  char mac[HOSTNAME_BUF_SIZE];
  const Address address = read_address(mac);
  ShowPrinter show(call.json);
  show.field("hostname", kernel.name, "");
  // The text form names /etc/hostname's name only where it says more.
  if (show.json() || !saved.found || strcmp(saved.name, kernel.name) != 0)
    show.field("static_hostname", saved.found ? saved.name : nullptr, "not set");
  show.field("use_default", recorded ? flag_text : nullptr, "not recorded", false);
  show.field("mac", address == Address::kRead ? mac : nullptr, address_problem(address));
  return kOk;
}

int run_set(const Call& call) {
  const char* name = call.operands[0];
  if (const int status = refuse_if_strict(call, name)) return status;
  if (const int status = apply_name(call, name)) return status;
  warn_if_objectionable(call, name);
  return kOk;
}

int run_default(const Call& call) { return apply_default(call); }

bool parse_flag(string_view text, int* flag) {
  if (text != "0" && text != "1") return false;
  *flag = text == "1" ? kUseDefault : kExplicitName;
  return true;
}

// Why SetHostNameConf could not record the choice: without any configuration
// to load, the next step is the default one, which an install component
// carries.
int choice_not_recorded(const Call& call) {
  struct stat status;
  const bool active = stat(kActiveConf, &status) == 0 || errno != ENOENT;
  const bool default_one = stat(kDefaultConf, &status) == 0 || errno != ENOENT;
  if (active || default_one)
    return fail(command_name(call), kConf, "the choice is not recorded in %s", kActiveConf);
  return fail(command_name(call), kConf,
              "the choice is not recorded: there is neither %s nor %s (the default configuration, "
              "installed with the component %s of the package %s)",
              kActiveConf, kDefaultConf, kDefaultConfComponent, kDefaultConfPackage);
}

// set-conf NAME [0] or set-conf --default [0|1]. The name is applied first,
// on its own, so that a refusal tells itself apart from a configuration that
// cannot be recorded (SetHostNameConf returns -1 for both); SetHostNameConf
// then applies it again, which leaves the files alone as they hold its text
// already, and leaves a default host name in force alone.
int run_set_conf(const Call& call) {
  const int names = call.default_name ? 0 : 1;
  if (call.count < names) return usage_error("set-conf: missing NAME");
  if (call.count > names + 1)
    return usage_error("set-conf: unexpected argument '%s'", shown(call.operands[names + 1]).text);
  int flag = call.default_name ? kUseDefault : kExplicitName;
  if (call.count == names + 1 && !parse_flag(call.operands[names], &flag))
    return usage_error("set-conf: FLAG must be 0 or 1");
  const char* name = call.default_name ? "" : call.operands[0];
  if (!call.default_name) {
    if (name[0] == '\0') return usage_error("set-conf: empty NAME; --default applies the default host name");
    if (flag == kUseDefault)
      return usage_error("set-conf: FLAG 1 applies the default host name, not NAME; use --default");
    if (const int status = refuse_if_strict(call, name)) return status;
  }
  if (const int status = call.default_name ? apply_default(call) : apply_name(call, name)) return status;
  if (SetHostNameConf(name, flag) != 0) return choice_not_recorded(call);
  if (!call.default_name) warn_if_objectionable(call, name);
  return kOk;
}

int run_strip(const Call& call) {
  char text[HOSTNAME_BUF_SIZE];
  const string_view operand = call.operands[0];
  if (operand.size() >= sizeof text)
    return usage_error("strip: TEXT is %zu characters, longer than %zu", operand.size(), sizeof text - 1);
  copy_text(operand, text);
  StripMACAddress(text);
  puts(text);
  return kOk;
}

// --- boot --------------------------------------------------------------------

// What boot knows of /etc/hostname's name and what applying it gave.
struct Boot {
  const Call& call;
  SavedName saved;
  int saved_result;  // SetHostName's result for it; -1 while not tried
  char saved_failure[kLineBytes];  // what a system error left
};

int try_saved_name(Boot& boot) {
  if (boot.saved_result != -1) return boot.saved_result;
  relay.failed_step = Step::kNone;
  boot.saved_result = SetHostName(boot.saved.name);
  if (boot.saved_result != 0 && check_name(boot.saved.name) == NameCheck::kAccepted) {
    char what[kShownBytes + 32];
    snprintf(what, sizeof what, "'%s' from %s", shown(boot.saved.name).text, kHostnameFile);
    describe_unfinished(what, boot.saved_result, boot.saved_failure, sizeof boot.saved_failure);
  }
  return boot.saved_result;
}

// Why the kernel's name cannot be read, as a part of a line.
void describe_kernel_problem(int error, char* text, size_t size) {
  const Nodename kernel = read_nodename();
  if (error == ENAMETOOLONG && kernel.read)
    snprintf(text, size, "%zu characters, over the %d the library reads", strlen(kernel.name), kMaxNameLength);
  else
    snprintf(text, size, "%s", strerror(error));
}

// The library reads the kernel's name before it reads the recorded choice or
// builds the default name. A name it cannot read (one of 64 characters) is
// replaced first, through SetHostName, which does not read it.
int make_kernel_name_readable(Boot& boot) {
  const KernelName kernel = read_kernel_name();
  if (kernel.error == 0) return kOk;
  const string_view command = command_name(boot.call);
  char problem[kMessageBytes];
  describe_kernel_problem(kernel.error, problem, sizeof problem);
  if (boot.saved.found && try_saved_name(boot) == 0) {
    note(command, "cannot read the kernel's host name: %s; applied %s from %s", problem,
         shown(boot.saved.name).text, kHostnameFile);
    return kOk;
  }
  if (SetHostName(kStartName) == 0) {
    note(command, "cannot read the kernel's host name: %s; applied %s for a start", problem, kStartName);
    return kOk;
  }
  return kernel_name_unreadable(command, kernel.error);
}

// Says why /etc/hostname's name is not the one, before the default is applied.
void explain_saved_name(Boot& boot) {
  const string_view command = command_name(boot.call);
  char text[kLineBytes];
  if (boot.saved.error != 0) {
    note(command, "cannot read %s: %s; applying the default host name", kHostnameFile,
         read_problem(boot.saved.error));
  } else if (!boot.saved.found) {
    note(command, "%s holds no name; applying the default host name", kHostnameFile);
  } else if (check_name(boot.saved.name) != NameCheck::kAccepted) {
    char where[32];
    snprintf(where, sizeof where, " from %s", kHostnameFile);
    describe_refusal(boot.saved.name, where, text, sizeof text);
    note(command, "%s; applying the default host name", text);
  } else {
    note(command, "%s; applying the default host name", boot.saved_failure);
  }
}

// The default host name; when it cannot be applied, /etc/hostname's name
// (last start's choice) is the device's name rather than none.
int apply_default_at_boot(Boot& boot) {
  relay.failed_step = Step::kNone;
  const int result = SetDefaultHostName();
  if (result == 0) return kOk;
  char text[kLineBytes];
  const int status = describe_default_failure(result, text, sizeof text);
  const string_view command = command_name(boot.call);
  if (boot.saved.found && boot.saved_result == -1 && try_saved_name(boot) == 0) {
    note(command, "%s; applied %s from %s", text, shown(boot.saved.name).text, kHostnameFile);
    return kOk;
  }
  return fail(command, status, "%s", text);
}

// At start-up: the recorded choice decides between the default host name
// (eth0's address or the platform hook may give a new one) and /etc/hostname's
// name, whatever name the kernel starts with.
int run_boot(const Call& call) {
  Boot boot = {call, read_saved_name(), -1, ""};
  if (const int status = make_kernel_name_readable(boot)) return status;
  int use_default = kUseDefault;
  if (read_recorded_choice(&use_default) != 0) {
    note(command_name(call), "no recorded choice in %s; applying the default host name", kActiveConf);
    use_default = kUseDefault;
  }
  if (use_default != kUseDefault) {
    if (boot.saved.found && try_saved_name(boot) == 0) return kOk;
    explain_saved_name(boot);
  }
  const int status = apply_default_at_boot(boot);
  return status != kOk && name_in_force() ? kOk : status;
}

// --- Help --------------------------------------------------------------------

int run_help(const Call& call);

constexpr Option kJson = {"--json", &Call::json,
                          "one JSON object: {\"hostname\": NAME, \"static_hostname\": NAME or null,\n"
                          "             \"use_default\": FLAG or null, \"mac\": DIGITS or null}"};
constexpr Option kStrict = {"--strict", &Call::strict,
                            "also refuse a name the network does not accept: a leading or\n"
                            "             trailing '-', a leading '.', '..', '_', or all digits"};
constexpr Option kDefault = {"--default", &Call::default_name,
                             "apply the default host name instead of a NAME"};

constexpr std::array<Command, 9> kCommands = {{
    {"hostname", "hostname", "print the kernel's host name",
     "Prints the host name that the kernel holds.\n"
     "Exit status 1 when the library cannot read it (a name of 64 characters).\n",
     {}, nullptr, 0, 0, false, run_hostname},
    {"mac", "mac", "print eth0's hardware address as 12 digits",
     "Prints eth0's hardware address as 12 upper-case hexadecimal digits,\n"
     "as the default host name uses them.\n"
     "Exit status 4 when there is no interface eth0, or it has no hardware\n"
     "address (twelve zeros, as a tun device has).\n",
     {}, nullptr, 0, 0, false, run_mac},
    {"show", "show [--json]", "print the host names, the recorded flag, eth0's address",
     "Prints the kernel's host name, /etc/hostname's name when it differs, the\n"
     "recorded use_default flag (1: the default host name) and eth0's address,\n"
     "one \"key: value\" line each.\n"
     "Exit status 1 when the kernel's host name cannot be read.\n",
     {&kJson}, nullptr, 0, 0, false, run_show},
    {"set", "set [--strict] NAME", "apply NAME as the host name",
     "Checks NAME (1 to 63 of A-Z a-z 0-9 - . _), rewrites /etc/hostname and\n"
     "/etc/hosts and sets the kernel's host name. A name the network does not\n"
     "accept is applied with a warning.\n"
     "Exit status 3 when NAME is refused, 1 when a file or the kernel refuses.\n",
     {&kStrict}, "NAME", 1, 1, true, run_set},
    {"default", "default", "apply the default host name",
     "Applies the default host name, the build-configured prefix followed by\n"
     "eth0's address digits (or the platform hook's name), when it differs\n"
     "from the current one.\n"
     "Exit status 4 when eth0 has no hardware address, 3 when the name is\n"
     "refused or too long, 1 when a file or the kernel refuses.\n",
     {}, nullptr, 0, 0, true, run_default},
    {"set-conf", "set-conf [--strict] NAME|--default [FLAG]", "apply a name or the default and record the choice",
     "Applies NAME and records use_default 0 in /conf/hostname.conf, or with\n"
     "--default applies the default host name and records FLAG: 1 (the\n"
     "default, also at the next start) unless FLAG is 0. FLAG is 0 or 1; with\n"
     "a NAME only 0.\n"
     "Exit status as \"set\" and \"default\", and 5 when the choice cannot be\n"
     "recorded.\n",
     {&kStrict, &kDefault}, "NAME", 0, 2, true, run_set_conf},
    {"strip", "strip TEXT", "print TEXT without its colons",
     "Prints TEXT (at most 63 characters) with every ':' removed.\n",
     {}, "TEXT", 1, 1, false, run_strip},
    {"boot", "boot", "at start-up: restore the device's host name",
     "Applies the recorded choice: the default host name when use_default is 1\n"
     "or nothing is recorded, else /etc/hostname's name (the default host name\n"
     "when it holds none or a refused one), whatever name the kernel starts\n"
     "with. Each change of plan is told in one line.\n"
     "Exit status 0 when a name is in force at the end, else as \"default\".\n",
     {}, nullptr, 0, 0, true, run_boot},
    {"help", "help [COMMAND]", "show this help, or a command's own",
     "Shows the tool's help, or COMMAND's own as \"COMMAND --help\" does.\n",
     {}, nullptr, 0, 1, false, run_help},
}};

// The help's summaries line up after the longest synopsis.
constexpr int synopsis_column() {
  size_t longest = 0;
  for (const Command& command : kCommands)
    if (command.synopsis.size() > longest) longest = command.synopsis.size();
  return static_cast<int>(longest);
}

const Command* find_command(string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

int print_help() {
  printf("Usage: %s %s\n"
         "Reads and applies the device's host name through libhostname.\n"
         "Without a COMMAND, shows the state as \"show\" does.\n"
         "\n"
         "Commands:\n",
         kProgram, kSynopsis);
  for (const Command& command : kCommands)
    printf("  %-*.*s  %s\n", synopsis_column(), static_cast<int>(command.synopsis.size()),
           command.synopsis.data(), command.summary);
  printf("\n"
         "Options, before the command:\n"
         "  -v, --verbose  also show the library's messages on standard error\n"
         "  -h, --help     show this help\n"
         "  -V, --version  print the library's version\n"
         "\n"
         "The library's messages go to the platform log.\n"
         "\n"
         "Exit status:\n"
         "  0  success; for boot, a name is in force at the end\n"
         "  1  any other failure: the kernel's host name cannot be read, a file or\n"
         "     the kernel refused, or standard output could not be written\n"
         "  2  usage error\n"
         "  3  the host name was refused (or, with --strict, one the network does\n"
         "     not accept)\n"
         "  4  no interface eth0, or eth0 has no hardware address\n"
         "  5  set-conf: the name is applied, but the choice cannot be recorded\n");
  return kOk;
}

int print_command_help(const Command& command) {
  printf("Usage: %s %.*s\n%s\nOptions:\n", kProgram, static_cast<int>(command.synopsis.size()),
         command.synopsis.data(), command.help);
  for (const Option* option : command.options)
    if (option != nullptr) printf("  %-10s %s\n", option->name, option->help);
  printf("  -h, --help show this help\n");
  return kOk;
}

int run_help(const Call& call) {
  if (call.count == 0) return print_help();
  const Command* command = find_command(call.operands[0]);
  if (command == nullptr) return usage_error("unknown command '%s'", shown(call.operands[0]).text);
  return print_command_help(*command);
}

// --- Arguments ---------------------------------------------------------------

// An operand may begin with '-' only as "-" or a negative number, which a
// FLAG check then refuses in its own words.
bool is_option(string_view word) {
  return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

bool is_global_option(string_view word) {
  return word == "-v" || word == "--verbose" || word == "-V" || word == "--version";
}

int unrecognized_option(const char* prefix, string_view word) {
  const char* hint = is_global_option(word) ? " (global options go before the command)" : "";
  if (word[1] != '-')
    return usage_error("%sinvalid option -- '%s'%s", prefix, shown(string_view(word.data() + 1, 1)).text, hint);
  return usage_error("%sunrecognized option '%s'%s", prefix, shown(word).text, hint);
}

// The words after the command: its own options and its operands. Returns
// kRun, or the exit status (help shown, or a usage error).
int parse_command_arguments(int argc, char** argv, Call& call) {
  const Command& command = *call.command;
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%.*s: ", static_cast<int>(command.name.size()), command.name.data());
  bool options_end = false;
  for (int i = 0; i < argc; ++i) {
    const string_view word = argv[i];
    if (!options_end && word == "--") {
      options_end = true;
    } else if (!options_end && is_option(word)) {
      if (word == "-h" || word == "--help") return print_command_help(command);
      const Option* option = command.option(word);
      if (option == nullptr) return unrecognized_option(prefix, word);
      call.*(option->setting) = true;
    } else if (call.count == command.max_operands) {
      return usage_error("%sunexpected argument '%s'", prefix, shown(argv[i]).text);
    } else {
      call.operands[call.count++] = argv[i];
    }
  }
  if (call.count < command.min_operands) return usage_error("%smissing %s", prefix, command.first_operand);
  return kRun;
}

int print_version() {
  printf("%s (libhostname) %s\n", kProgram, HOSTNAME_TOOL_VERSION);
  return kOk;
}

// The options before the command. Returns kRun with *first at the command,
// or the exit status.
int parse_global_options(int argc, char** argv, int* first) {
  int i = 1;
  for (; i < argc && is_option(argv[i]); ++i) {
    const string_view word = argv[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (word == "--help") return print_help();
    if (word == "--version") return print_version();
    if (word == "--verbose") {
      relay.show_messages = true;
      continue;
    }
    if (word[1] == '-') return unrecognized_option("", word);
    // A cluster of short options, as getopt reads "-vV".
    for (const char letter : string_view(word.data() + 1, word.size() - 1)) {
      if (letter == 'h') return print_help();
      if (letter == 'V') return print_version();
      if (letter != 'v') return usage_error("invalid option -- '%s'", shown(string_view(&letter, 1)).text);
      relay.show_messages = true;
    }
  }
  *first = i;
  return kRun;
}

int run_tool(int argc, char** argv) {
  int first = 0;
  if (const int status = parse_global_options(argc, argv, &first); status != kRun) return status;
  Call call;
  call.command = find_command(first == argc ? kBareCommand : argv[first]);
  if (call.command == nullptr) return usage_error("unknown command '%s'", shown(argv[first]).text);
  if (first < argc) {
    if (const int status = parse_command_arguments(argc - first - 1, argv + first + 1, call); status != kRun)
      return status;
  }
  if (!call.command->applies_names) return call.command->run(call);
  const OtherLines hosts = count_other_hosts_lines();
  const int status = call.command->run(call);
  warn_of_dropped_lines(command_name(call), hosts);
  return status;
}

// --- The library's messages --------------------------------------------------

// One line on standard error, without the blanks that end the message.
void show_library_message(string_view text) {
  const size_t end = text.find_last_not_of(" \t\r\n");
  text.remove_suffix(end == string_view::npos ? text.size() : text.size() - end - 1);
  fprintf(stderr, "%s: %.*s\n", kProgram, static_cast<int>(text.size()), text.data());
}

// The platform log's own entry of that name, further down the load order.
template <typename Entry>
Entry platform_entry(const char* name) {
  return reinterpret_cast<Entry>(dlsym(RTLD_NEXT, name));
}

// The step that a message of SetHostName says failed: it names the file, or
// the kernel's call, or the refused name.
Step step_reported(string_view text) {
  constexpr string_view kSetHostName = "SetHostName: ";
  if (head(text, kSetHostName.size()) != kSetHostName) return Step::kNone;
  if (text.find(kHostsFile) != string_view::npos) return Step::kHostsFile;
  if (text.find(kHostnameFile) != string_view::npos) return Step::kHostnameFile;
  if (text.find("sethostname") != string_view::npos) return Step::kKernel;
  if (text.find("Invalid name") != string_view::npos) return Step::kCheck;
  return Step::kNone;
}

// Formats a message once, notes the step it reports failing, hands it to the
// platform's entry and, with -v, shows it; a text that begins with its call
// site is shown without it. The caller's errno is kept, as the platform log
// keeps it.
template <typename PassOn>
void relay_message(const char* format, va_list args, bool site_in_text, PassOn pass_on) {
  constexpr string_view kSite = "[%s:%d]";
  const int saved_errno = errno;
  char text[kMessageBytes];
  vsnprintf(text, sizeof text, format, args);
  if (const Step step = step_reported(text); step != Step::kNone) relay.failed_step = step;
  pass_on(text);
  if (relay.show_messages) {
    string_view shown = text;
    if (site_in_text && head(format, kSite.size()) == kSite && shown.find(']') != string_view::npos)
      shown.remove_prefix(shown.find(']') + 1);
    show_library_message(shown);
  }
  errno = saved_errno;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit refuses a write with EFBIG, which the library reports
  // and undoes, instead of killing the tool half-way.
  signal(SIGXFSZ, SIG_IGN);
  return finish_output(run_tool(argc, argv));
}

// The library logs through the platform's libdbgout. The tool defines the
// log's two entries itself, and the dynamic linker binds the library's calls
// to the program's definitions first: each message goes on to the platform
// log whole, with its priority and call site, and -v also shows it on
// standard error without the call site.
TOOL_EXPORT void IDBG_LINUXAPP_DbgOut(int priority, int line, const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  relay_message(format, args, false, [&](const char* text) {
    using Entry = void (*)(int, int, const char*, const char*, ...);
    if (const auto platform = platform_entry<Entry>("IDBG_LINUXAPP_DbgOut"))
      platform(priority, line, file, "%s", text);
  });
  va_end(args);
}

// The run-time entry's messages begin with their call site, "[%s:%d]".
TOOL_EXPORT void IDBG_LINUXAPP_Runtime_DbgOut(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  relay_message(format, args, true, [&](const char* text) {
    using Entry = void (*)(int, const char*, ...);
    if (const auto platform = platform_entry<Entry>("IDBG_LINUXAPP_Runtime_DbgOut"))
      platform(priority, "%s", text);
  });
  va_end(args);
}
