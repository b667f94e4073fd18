// hostname-tool's start-up policy, "boot": the recorded choice decides
// between the default host name and /etc/hostname's name, whatever name the
// kernel starts with; each change of plan is told in one note, and the
// device ends with a name in force wherever one can be.
#include "device.h"
#include "tool.h"

#include <stdio.h>

namespace tool {
namespace {

using namespace device;

// What a kernel holds before anyone chose a name: no name is in force.
constexpr std::array<string_view, 3> kPlaceholderNames = {"", "(none)", "localhost"};
// Applied at start-up when the kernel's name cannot be read and
// /etc/hostname offers none, so that the library can read one.
constexpr char kStartName[] = "localhost";

bool is_placeholder(string_view name) {
  for (const string_view placeholder : kPlaceholderNames)
    if (name == placeholder) return true;
  return false;
}

bool name_in_force() {
  const KernelName kernel = read_kernel_name();
  return kernel.error == 0 && !is_placeholder(kernel.name);
}

// Where the name in force at the end came from, as boot's last line says.
constexpr char kFromSavedName[] = "from /etc/hostname";
constexpr char kFromDefault[] = "the default host name";
constexpr char kForAStart[] = "applied for a start";
constexpr char kKernelsOwn[] = "the kernel's own";

// What boot knows of /etc/hostname's name and what applying it gave.
struct Boot {
  const Call& call;
  SavedName saved;
  int saved_result;  // SetHostName's result for it; -1 while not tried
  char saved_failure[kLineBytes];  // what a system error left
  // Whether a note told of a change of plan, and where the name last applied
  // came from.
  bool told;
  const char* source;
};

// After any note, boot's last line names the name in force and where it came
// from: a note may tell of a name that a later step replaced.
void tell_name_in_force(const Boot& boot) {
  const KernelName kernel = read_kernel_name();
  if (!boot.told || kernel.error != 0) return;
  report(boot.call.command, kNote, "'%s' in force, %s", shown(kernel.name).text,
         boot.source != nullptr ? boot.source : kKernelsOwn);
}

int try_saved_name(Boot& boot) {
  if (boot.saved_result != -1) return boot.saved_result;
  forget_failed_step();
  boot.saved_result = SetHostName(boot.saved.name);
  if (boot.saved_result == 0) boot.source = kFromSavedName;
  if (boot.saved_result != 0 && check_name(boot.saved.name) == NameCheck::kAccepted) {
    char what[kShownBytes + 32];
    snprintf(what, sizeof what, "'%s' from %s", shown(boot.saved.name).text, kHostnameFile);
    describe_unfinished(what, boot.saved_result, boot.saved_failure, sizeof boot.saved_failure);
  }
  return boot.saved_result;
}

// The library reads the kernel's name before it reads the recorded choice or
// builds the default name. A name it cannot read (one of 64 characters) is
// replaced first, through SetHostName, which does not read it.
int make_kernel_name_readable(Boot& boot) {
  const KernelName kernel = read_kernel_name();
  if (kernel.error == 0) return kOk;
  const string_view command = boot.call.command;
  char problem[kMessageBytes];
  describe_kernel_problem(kernel.error, problem, sizeof problem);
  boot.told = true;
  if (boot.saved.found && try_saved_name(boot) == 0) {
    report(command, kNote, "cannot read the kernel's host name: %s; applied %s from %s", problem,
           shown(boot.saved.name).text, kHostnameFile);
    return kOk;
  }
  if (SetHostName(kStartName) == 0) {
    boot.source = kForAStart;
    report(command, kNote, "cannot read the kernel's host name: %s; applied %s for a start", problem, kStartName);
    return kOk;
  }
  return kernel_name_unreadable(command, kernel.error);
}

// Says why /etc/hostname's name is not the one, before the default is applied.
void explain_saved_name(Boot& boot) {
  const string_view command = boot.call.command;
  char text[kLineBytes];
  boot.told = true;
  if (boot.saved.error != 0) {
    report(command, kNote, "cannot read %s: %s; applying the default host name", kHostnameFile,
           read_problem(boot.saved.error));
  } else if (!boot.saved.found) {
    report(command, kNote, "%s holds no name; applying the default host name", kHostnameFile);
  } else if (check_name(boot.saved.name) != NameCheck::kAccepted) {
    char where[32];
    snprintf(where, sizeof where, " from %s", kHostnameFile);
    describe_refusal(boot.saved.name, where, text, sizeof text);
    report(command, kNote, "%s; applying the default host name", text);
  } else {
    report(command, kNote, "%s; applying the default host name", boot.saved_failure);
  }
}

// The default host name; when it cannot be applied, /etc/hostname's name
// (last start's choice) is the device's name rather than none.
int apply_default_at_boot(Boot& boot) {
  char failure[kLineBytes];
  const int status = apply_default_name(failure, sizeof failure);
  if (status == kOk) {
    boot.source = kFromDefault;
    return kOk;
  }
  const string_view command = boot.call.command;
  boot.told = true;
  if (boot.saved.found && boot.saved_result == -1 && try_saved_name(boot) == 0) {
    report(command, kNote, "%s; applied %s from %s", failure, shown(boot.saved.name).text, kHostnameFile);
    return kOk;
  }
  return report(command, status, "%s", failure);
}

}  // namespace

// eth0's address or the platform hook may give a new default host name at
// each start.
int run_boot(const Call& call) {
  Boot boot = {call, read_saved_name(), -1, "", false, nullptr};
  if (const int status = make_kernel_name_readable(boot)) return status;
  int use_default = kUseDefault;
  if (read_recorded_choice(&use_default) != 0) {
    report(call.command, kNote, "no recorded choice in %s; applying the default host name", kActiveConf);
    boot.told = true;
    use_default = kUseDefault;
  }
  if (use_default != kUseDefault) {
    if (boot.saved.found && try_saved_name(boot) == 0) {
      tell_name_in_force(boot);
      return kOk;
    }
    explain_saved_name(boot);
  }
  const int status = apply_default_at_boot(boot);
  if (status != kOk && !name_in_force()) return status;
  tell_name_in_force(boot);
  return kOk;
}

}  // namespace tool
