/*
 * Prepares the process a fuzz target runs in, then gives its inputs a yardstick of their own: the
 * name rule is restated here, not borrowed from the library under test.
 */
#include "world.h"

#include "recording.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace fuzz {

void enter(const sandbox::World& world) {
  const std::string error = sandbox::fresh(world);
  check(error.empty(), "sandbox: " + error);
  // GetHostNameConf reports an unloadable file on standard output, once per
  // input; libFuzzer reports on standard error.
  const int null = open("/dev/null", O_WRONLY);
  check(null >= 0 && dup2(null, STDOUT_FILENO) == STDOUT_FILENO, "standard output to /dev/null");
  close(null);
  dbgout_clear();
}

void check(bool holds, const std::string& what) {
  if (holds) return;
  fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  abort();
}

bool is_acceptable(const std::string& name) {
  // 63 leaves room for the NUL in a 64-byte buffer, so a 64-character name is refused.
  if (name.empty() || name.size() > 63) return false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool is_applied(const std::string& name) {
  // Compared whole: empty lines left after "ab\n" when it replaces a longer name would fail here.
  return sandbox::read_file("/etc/hostname") == name + "\n" &&
         sandbox::read_file("/etc/hosts") == sandbox::hosts_for(name) && sandbox::kernel_hostname() == name;
}

}  // namespace fuzz
