/*
 * Builds the log entries the tests expect from the library, each a priority and a finished text.
 * diag::matches() compares the texts exactly, so spelling, spaces and the presence or absence of a
 * final newline must all agree with what the library logs. The functions keep no state and can be
 * called in any order.
 */
#include "messages.h"

#include "sandbox.h"

#include <errno.h>
#include <string.h>

namespace messages {

using diag::kCritical;
using diag::kDebug;
using diag::kInfo;
using diag::kWarning;
using diag::message;
using diag::runtime_message;
using sandbox::kActiveConf;

diag::Expected open_failed(const char* path) {
  return message(kCritical, "SetHostName: fopen() failed for %s\n", path);
}
diag::Expected write_failed(const char* path) {
  return message(kCritical, "SetHostName: write failed for %s\n", path);
}
diag::Expected kernel_refused() { return message(kCritical, "SetHostName: sethostname() failed\n"); }
diag::Expected invalid_name() { return message(kWarning, "SetHostName: Invalid name\n"); }
diag::Expected default_failed(int error) {
  return message(kCritical, "SetDefaultHostName: SetHostName() failed. Error: %d\n", error);
}
diag::Expected no_interface() { return message(kCritical, "Bzzt. No good: %d\n", -1); }
// strerror() supplies the C library's own wording for EMFILE, so the expected text follows the
// platform the tests run on.
diag::Expected no_socket() { return message(kCritical, "can't open socket: %s\n", strerror(EMFILE)); }
diag::Expected no_address() {
  return message(kCritical, "SetDefaultHostName: GetMACAddr() failed. Error: %d\n", -1);
}
diag::Expected name_unreadable() { return message(kCritical, "GetHostName: gethostname() failed\n"); }
// Without arguments formatted() returns the format as it stands, with no pass through snprintf();
// this text ends without a newline.
diag::Expected default_without_name() {
  return message(kCritical, "GetHostName() failed in hostname process.");
}
diag::Expected conf_unloadable() {
  return message(kCritical, "Unable to find/load/parse Configuration file : %s", kActiveConf);
}
diag::Expected no_section() {
  return message(kInfo, "Unable to get setion name of configuration file : %s", kActiveConf);
}
diag::Expected not_dumped() { return message(kCritical, "Could not dump config file : %s\n", kActiveConf); }
diag::Expected not_read_back() {
  return message(kCritical, "Configuration %s does not read back as written\n", kActiveConf);
}
diag::Expected no_private_place() {
  return message(kCritical, "No private place to write %s without /proc\n", kActiveConf);
}
diag::Expected too_long() {
  return message(kCritical, "Configuration %s would exceed %d bytes\n", kActiveConf, 1024);
}
// runtime_message() fills in the file and line of "[%s:%d]", so only the last two conversions are
// given here. The value prints in hexadecimal: 10 gives "[hostname.cpp:0]Configured use_default
// value is a", then a space and the newline.
diag::Expected configured(int value) {
  return runtime_message(kDebug, "[%s:%d]Configured %s value is %x \n", "use_default", value);
}

}  // namespace messages
