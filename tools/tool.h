// What the parts of hostname-tool share: its exit statuses, its one line of
// report, what it reads of the device's state, the checks and applications
// of names that the commands and the start-up both make, and what the relay
// of the library's log tells them.
//
// C++ as the library is: no exceptions, no RTTI, no heap, nothing of
// libstdc++ at run time (the tool is linked by the C driver, so a slip fails
// the link).
#ifndef HOSTNAME_TOOLS_TOOL_H
#define HOSTNAME_TOOLS_TOOL_H

#include "hostname.h"

#include <stddef.h>
#include <string.h>
#include <sys/utsname.h>

#include <array>
#include <string_view>

namespace tool {

using std::string_view;

constexpr char kProgram[] = "hostname-tool";

// Exit statuses, as the help, the manual page and the README list them.
constexpr int kOk = 0;
constexpr int kFailed = 1;     // the kernel, a file or standard output refused
constexpr int kUsage = 2;      // bad arguments
constexpr int kRefused = 3;    // the host name was refused
constexpr int kNoAddress = 4;  // no eth0, or no hardware address
constexpr int kConf = 5;       // set-conf: applied, but the choice is not recorded
// A report with this status is a note: something done in place of what was
// asked, and the command goes on.
constexpr int kNote = kOk;

constexpr int kMaxNameLength = HOSTNAME_BUF_SIZE - 1;
// /etc/hostname holds one name; more than this is no host name anyway.
constexpr int kHostnameFileBytes = 256;
// As long as the platform log's own lines.
constexpr int kMessageBytes = 512;
// One of the tool's own lines: room for three names shown escaped.
constexpr int kLineBytes = 1536;
// A name or argument as a message shows it: every byte of a 63-character
// name escaped, and the NUL.
constexpr size_t kShownBytes = 4 * kMaxNameLength + 4;
constexpr int kMaxOperands = 2;

// --- Reporting (report.cpp) --------------------------------------------------

// A name or argument as messages show it: printable ASCII as it is, a
// backslash doubled, every other byte escaped (\n, \t, \r, \xHH), so that a
// message is always one line and nothing reaches a terminal as a control
// sequence. A text that does not fit ends in "...".
struct Shown {
  char text[kShownBytes];
};
Shown shown(string_view text);

// The tool's one line on standard error: "hostname-tool: ", the command's
// name and ": " when there is one, the text; a usage error (kUsage) adds the
// line that points to the help. Returns status, the exit status of a failure
// (kNote for a note).
__attribute__((format(printf, 3, 4))) int report(string_view command, int status, const char* format, ...);

// Results count only once they are written out: status, or kFailed when
// standard output refused them.
int finish_output(int status);

// string_view's substr() and copy() may throw, which would pull in libstdc++.
inline string_view head(string_view text, size_t length) {
  return string_view(text.data(), length < text.size() ? length : text.size());
}

// An empty view may have no data at all, which memcpy must not be given.
inline void copy_text(string_view text, char* out) {
  if (!text.empty()) memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

// --- The relay of the library's log (log_relay.cpp) --------------------------

// Which step of applying a name the library said failed: its messages of
// SetHostName name the file, or the kernel, or the check. /etc/hosts that
// cannot be opened is told apart from one that cannot be written: both files
// are opened before either is written, so the first leaves /etc/hostname as
// it was.
enum class Step { kNone, kCheck, kHostnameFile, kHostsOpen, kHostsFile, kKernel };

// -v: the library's messages also go to standard error. Set before the first
// library call.
void show_library_messages();
// Before an application of a name: no step has failed yet.
void forget_failed_step();
// The step of the last application that the library reported failing.
Step failed_step();
// Why the library said the last choice was not recorded, in the tool's words
// ("the new text does not read back as written"), or nullptr where its
// messages named no cause.
const char* unrecorded_cause();

// --- What the tool reads (state.cpp) -----------------------------------------

// Why a file could not be read, in the system's words.
const char* read_problem(int error);

struct KernelName {
  int error;  // GetHostName's result
  char name[HOSTNAME_BUF_SIZE];
};
KernelName read_kernel_name();

// The kernel's name as the kernel shows it, also one of 64 characters, for
// the tool's own checks: GetHostName would log each reading.
struct Nodename {
  bool read;
  char name[sizeof(utsname{}.nodename)];
};
Nodename read_nodename();

// Why the kernel's name cannot be read, as a part of a line: one longer than
// the library's buffers is given with its length.
void describe_kernel_problem(int error, char* text, size_t size);
// The failure line of that; returns the exit status.
int kernel_name_unreadable(string_view command, int error);

// The name that /etc/hostname holds: its first line that is neither empty nor
// a comment, without the blanks around it (as hostname(5) reads the file).
struct SavedName {
  int error;   // reading the file; 0 when it was read
  bool found;  // a name is in it
  char name[kHostnameFileBytes];
};
SavedName read_saved_name();

// The lines of /etc/hosts other than the two the library writes: what a
// change of name drops. Blank lines, and the NUL bytes a power cut may leave,
// are no lines.
struct OtherLines {
  int count;
  bool more;  // the file is longer than the tool reads
};
OtherLines count_other_hosts_lines();
// The library replaces /etc/hosts whole: one note when that dropped lines
// other than its own.
void warn_of_dropped_lines(string_view command, const OtherLines& before);

// The words for a name's application that stopped part-way, into text: the
// step that failed (as the library's message named it), why in the system's
// words, and what now holds what, read back. what says which name
// ("'node-8'", "the default host name").
void describe_unfinished(const char* what, int error, char* text, size_t size);

// The recorded use_default flag, as GetHostNameConf returns it, with nothing
// of its own on standard output.
int read_recorded_choice(int* use_default);

enum class Address { kRead, kNoInterface, kNone, kUnreadable };
// Why GetMACAddr failed, as far as the interface's presence tells.
Address address_failure();
// eth0's address; a tun device's twelve zeros count as no address.
Address read_address(char* mac);
const char* address_problem(Address address);

// --- Names (names.cpp) -------------------------------------------------------

// The tool's own check of a name, the library's rule in the same locale:
// 1 to 63 of isalnum(), '-', '.' and '_'.
enum class NameCheck { kAccepted, kEmpty, kTooLong, kCharacter };
NameCheck check_name(string_view name);

// "'NAME'WHERE refused: ...", a long one with its length.
void describe_refusal(string_view name, const char* where, char* text, size_t size);

// Applies the default host name, once the kernel's name has been read.
// Returns kOk, or the exit status with the words for the failure in failure.
int apply_default_name(char* failure, size_t size);

// --- The commands ------------------------------------------------------------

// One run of a command: what its arguments asked for.
struct Call {
  string_view command;  // its name, which its lines begin with
  std::array<const char*, kMaxOperands> operands = {};
  int count = 0;
  bool json = false;          // show --json
  bool strict = false;        // set --strict, set-conf --strict
  bool default_name = false;  // set-conf --default
};

// What the library reads (show.cpp).
int run_hostname(const Call& call);
int run_mac(const Call& call);
int run_show(const Call& call);
int run_strip(const Call& call);
// Applying names (names.cpp).
int run_set(const Call& call);
int run_default(const Call& call);
int run_set_conf(const Call& call);
// The start-up (boot.cpp).
int run_boot(const Call& call);

}  // namespace tool

#endif
