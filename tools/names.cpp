// hostname-tool's checks and applications of names: "set", "default" and
// "set-conf", and the words for what a refusal or a failure left, which the
// start-up uses as well.
#include "device.h"
#include "tool.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace tool {
namespace {

using namespace device;

constexpr char kNameRule[] = "a host name is 1 to 63 of A-Z a-z 0-9 - . _";
constexpr int kExplicitName = 0;
// The package that installs kDefaultConf.
constexpr char kDefaultConfPackage[] = "hostname-tool";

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

// The tool checks the name itself, so a refusal is told apart from a system
// error that the library returns as the same EINVAL (a write refused by the
// device behind /etc/hostname, say).
int apply_name(const Call& call, const char* name) {
  forget_failed_step();
  const int result = SetHostName(name);
  if (result == 0) return kOk;
  char text[kLineBytes];
  if (check_name(name) != NameCheck::kAccepted) {
    describe_refusal(name, "", text, sizeof text);
    return report(call.command, kRefused, "%s", text);
  }
  char what[kShownBytes + 2];
  snprintf(what, sizeof what, "'%s'", shown(name).text);
  describe_unfinished(what, result, text, sizeof text);
  return report(call.command, kFailed, "%s", text);
}

// --strict refuses what the network would; otherwise the name goes on.
int refuse_if_strict(const Call& call, const char* name) {
  const char* objection = network_objection(name);
  if (!call.strict || objection == nullptr) return kOk;
  return report(call.command, kRefused, "'%s' refused: it %s (--strict)", shown(name).text, objection);
}

void warn_if_objectionable(const Call& call, const char* name) {
  if (const char* objection = network_objection(name))
    report(call.command, kNote, "'%s' %s; applied, though the network may refuse it", shown(name).text, objection);
}

// The words for a result of SetDefaultHostName other than 0, into text;
// returns the exit status. The kernel's name has been read just before, so
// ENAMETOOLONG is the default host name's own length.
int describe_default_failure(int result, char* text, size_t size) {
  if (result == -1) {
    snprintf(text, size, "default host name not applied: %s", address_problem(address_failure()));
    return kNoAddress;
  }
  if (failed_step() == Step::kNone && result == ENAMETOOLONG) {
    snprintf(text, size, "the default host name does not fit %d characters", kMaxNameLength);
    return kRefused;
  }
  if (failed_step() == Step::kCheck) {
    snprintf(text, size, "the default host name refused: %s", kNameRule);
    return kRefused;
  }
  describe_unfinished("the default host name", result, text, size);
  return kFailed;
}

int apply_default(const Call& call) {
  const KernelName kernel = read_kernel_name();
  if (kernel.error != 0) return kernel_name_unreadable(call.command, kernel.error);
  char failure[kLineBytes];
  const int status = apply_default_name(failure, sizeof failure);
  return status == kOk ? kOk : report(call.command, status, "%s", failure);
}

bool parse_flag(string_view text, int* flag) {
  if (text != "0" && text != "1") return false;
  *flag = text == "1" ? kUseDefault : kExplicitName;
  return true;
}

// errno of stat(path), 0 when something is there.
int stat_error(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 ? 0 : errno;
}

// Why path is no folder to write into, 0 when it is one.
int folder_error(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// Why SetHostNameConf could not record the choice, as far as the files
// show it, in the order the library needs them: a configuration to load
// (without either, the default one is missing), then the folder the active
// one is written into, which the device's platform provides.
int choice_not_recorded(const Call& call) {
  if (stat_error(kActiveConf) == ENOENT && stat_error(kDefaultConf) == ENOENT)
    return report(call.command, kConf, "the choice is not recorded: %s: %s (the package %s installs it)",
                  kDefaultConf, strerror(ENOENT), kDefaultConfPackage);
  if (const int error = folder_error(kConfFolder); error != 0)
    return report(call.command, kConf, "the choice is not recorded in %s: %s: %s", kActiveConf, kConfFolder,
                  strerror(error));
  if (const char* cause = unrecorded_cause())
    return report(call.command, kConf, "the choice is not recorded in %s: %s", kActiveConf, cause);
  return report(call.command, kConf, "the choice is not recorded in %s", kActiveConf);
}

}  // namespace

NameCheck check_name(string_view name) {
  if (name.empty()) return NameCheck::kEmpty;
  if (name.size() > static_cast<size_t>(kMaxNameLength)) return NameCheck::kTooLong;
  for (const char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return NameCheck::kCharacter;
  return NameCheck::kAccepted;
}

void describe_refusal(string_view name, const char* where, char* text, size_t size) {
  if (check_name(name) == NameCheck::kTooLong)
    snprintf(text, size, "'%s'%s refused: %zu characters; %s", shown(name).text, where, name.size(), kNameRule);
  else
    snprintf(text, size, "'%s'%s refused: %s", shown(name).text, where, kNameRule);
}

int apply_default_name(char* failure, size_t size) {
  forget_failed_step();
  const int result = SetDefaultHostName();
  return result == 0 ? kOk : describe_default_failure(result, failure, size);
}

int run_set(const Call& call) {
  const char* name = call.operands[0];
  if (const int status = refuse_if_strict(call, name)) return status;
  if (const int status = apply_name(call, name)) return status;
  warn_if_objectionable(call, name);
  return kOk;
}

// An eth0 without a hardware address reads as twelve zeros: the library
// applies the prefix and the zeros, the same name on every such device.
int run_default(const Call& call) {
  if (const int status = apply_default(call)) return status;
  char mac[HOSTNAME_BUF_SIZE];
  if (read_address(mac) != Address::kNone) return kOk;
  const KernelName kernel = read_kernel_name();
  report(call.command, kNote, "eth0 has no hardware address: '%s' applied, the same default host name as on every device without one",
         shown(kernel.error == 0 ? kernel.name : "").text);
  return kOk;
}

// set-conf NAME [0] or set-conf --default [0|1]. The name is applied first,
// on its own, so that a refusal tells itself apart from a configuration that
// cannot be recorded (SetHostNameConf returns -1 for both); SetHostNameConf
// then applies it again, which leaves the files alone as they hold its text
// already, and leaves a default host name in force alone.
int run_set_conf(const Call& call) {
  const int names = call.default_name ? 0 : 1;
  if (call.count < names) return report(call.command, kUsage, "missing NAME");
  if (call.count > names + 1)
    return report(call.command, kUsage, "unexpected argument '%s'", shown(call.operands[names + 1]).text);
  int flag = call.default_name ? kUseDefault : kExplicitName;
  if (call.count == names + 1 && !parse_flag(call.operands[names], &flag))
    return report(call.command, kUsage, "FLAG must be 0 or 1");
  const char* name = call.default_name ? "" : call.operands[0];
  if (!call.default_name) {
    if (name[0] == '\0') return report(call.command, kUsage, "empty NAME; --default applies the default host name");
    if (flag == kUseDefault)
      return report(call.command, kUsage, "FLAG 1 applies the default host name, not NAME; use --default");
    if (const int status = refuse_if_strict(call, name)) return status;
  }
  if (const int status = call.default_name ? apply_default(call) : apply_name(call, name)) return status;
  if (SetHostNameConf(name, flag) != 0) return choice_not_recorded(call);
  if (!call.default_name) warn_if_objectionable(call, name);
  return kOk;
}

}  // namespace tool
