// The relay of the library's log. The library logs through the platform's
// libdbgout. The tool defines the log's two entries itself, and the dynamic
// linker binds the library's calls to the program's definitions first: each
// message goes on to the platform log whole, with its priority and call
// site, and -v also shows it on standard error without the call site.
#include "device.h"
#include "libdbgout.h"
#include "tool.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

#define TOOL_EXPORT extern "C" __attribute__((visibility("default")))

namespace tool {
namespace {

using namespace device;

// What the library's messages set in the tool: -v (set once as the command
// line is read, before the first library call) and the step of the last
// application that the library reported failing. The platform log's entries carry no context of
// their own, so this is the one piece of state the tool keeps.
struct Relay {
  bool show_messages;
  Step failed_step;
  const char* unrecorded_cause;
};
Relay relay = {false, Step::kNone, nullptr};

// One line on standard error, without the blanks that end the message.
void show_library_message(string_view text) {
  const size_t end = text.find_last_not_of(" \t\r\n");
  text.remove_suffix(end == string_view::npos ? text.size() : text.size() - end - 1);
  fprintf(stderr, "%s: %.*s\n", kProgram, static_cast<int>(text.size()), text.data());
}

// The step that a message of SetHostName says failed: it names the file, or
// the kernel's call, or the refused name.
Step step_reported(string_view text) {
  constexpr string_view kSetHostName = "SetHostName: ";
  if (head(text, kSetHostName.size()) != kSetHostName) return Step::kNone;
  if (text.find(kHostsFile) != string_view::npos)
    return text.find("fopen() failed") != string_view::npos ? Step::kHostsOpen : Step::kHostsFile;
  if (text.find(kHostnameFile) != string_view::npos) return Step::kHostnameFile;
  if (text.find("sethostname") != string_view::npos) return Step::kKernel;
  if (text.find("Invalid name") != string_view::npos) return Step::kCheck;
  return Step::kNone;
}

// What a message of SetHostNameConf says kept the choice from being recorded:
// each cause the library names, as the tool's line says it.
const char* cause_reported(string_view text) {
  struct Cause {
    string_view message;
    const char* said;
  };
  static constexpr Cause kCauses[] = {
      {"does not read back as written", "the new text does not read back as written"},
      {"would exceed", "the new text would exceed what a configuration may hold"},
      {"No private place to write", "no place only this call reaches without /proc"},
      {"is held by another writer", "another writer holds it"},
  };
  for (const Cause& cause : kCauses)
    if (text.find(cause.message) != string_view::npos) return cause.said;
  return nullptr;
}

// The platform log's own entry of that name, further down the load order.
template <typename Entry>
Entry platform_entry(const char* name) {
  return reinterpret_cast<Entry>(dlsym(RTLD_NEXT, name));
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
  if (const char* cause = cause_reported(text)) relay.unrecorded_cause = cause;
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

void show_library_messages() { relay.show_messages = true; }

void forget_failed_step() {
  relay.failed_step = Step::kNone;
  relay.unrecorded_cause = nullptr;
}

Step failed_step() { return relay.failed_step; }

const char* unrecorded_cause() { return relay.unrecorded_cause; }

}  // namespace tool

TOOL_EXPORT void IDBG_LINUXAPP_DbgOut(int priority, int line, const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  tool::relay_message(format, args, false, [&](const char* text) {
    using Entry = void (*)(int, int, const char*, const char*, ...);
    if (const auto platform = tool::platform_entry<Entry>("IDBG_LINUXAPP_DbgOut"))
      platform(priority, line, file, "%s", text);
  });
  va_end(args);
}

// The run-time entry's messages begin with their call site, "[%s:%d]".
TOOL_EXPORT void IDBG_LINUXAPP_Runtime_DbgOut(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  tool::relay_message(format, args, true, [&](const char* text) {
    using Entry = void (*)(int, const char*, ...);
    if (const auto platform = tool::platform_entry<Entry>("IDBG_LINUXAPP_Runtime_DbgOut"))
      platform(priority, "%s", text);
  });
  va_end(args);
}
