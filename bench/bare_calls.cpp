// The bare sequences of the calls that take less than a microsecond, in a
// shared library built as libhostname is (its flags, its hardening, its
// visibility): the benchmark calls them as it calls the library, through the
// dynamic linker's stubs, so that what their instructions are compared with
// is what the library does beyond them, not the crossing into a library.
#include "bare_calls.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define BARE_EXPORT extern "C" __attribute__((visibility("default")))

// With the checks that any careful caller makes: no buffer, no call; a
// failed gethostname() may leave a cut name without its NUL.
BARE_EXPORT int bare_gethostname(char* name) {
  if (name == nullptr) return EINVAL;
  if (gethostname(name, HOSTNAME_BUF_SIZE) == 0) return 0;
  const int error = errno;
  name[0] = '\0';
  return error;
}

// No system call: the copy without colons, the clearing and the copy back.
BARE_EXPORT int bare_strip(char* mac) {
  char stripped[HOSTNAME_BUF_SIZE];
  int kept = 0;
  for (int read = 0; read < HOSTNAME_BUF_SIZE && mac[read] != '\0'; ++read)
    if (mac[read] != ':' && kept < HOSTNAME_BUF_SIZE - 1) stripped[kept++] = mac[read];
  stripped[kept] = '\0';
  memset(mac, 0, HOSTNAME_BUF_SIZE);
  return snprintf(mac, HOSTNAME_BUF_SIZE, "%s", stripped);
}
