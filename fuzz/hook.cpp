// Whatever a platform hook leaves in the name buffer: the library applies it
// when it is an acceptable name, refuses it otherwise, and never reads past
// the 64 bytes.
#include "hostname.h"

#include "recording.h"
#include "world.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Read by the hook library (hook_library.c) when the library calls it.
extern "C" {
unsigned char fuzz_hook_bytes[HOSTNAME_BUF_SIZE];
size_t fuzz_hook_length;
}

namespace {

// The buffer as the library hands it to the hook, after the hook wrote.
std::string left_by_hook() {
  char candidate[HOSTNAME_BUF_SIZE] = {};
  strcpy(candidate, sandbox::kDefaultName);
  memcpy(candidate, fuzz_hook_bytes, fuzz_hook_length);
  candidate[HOSTNAME_BUF_SIZE - 1] = '\0';
  return candidate;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sandbox::World world;
  world.hook = FUZZ_HOOK_LIBRARY;
  fuzz::enter(world);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_hook_length = size < HOSTNAME_BUF_SIZE ? size : HOSTNAME_BUF_SIZE;
  memcpy(fuzz_hook_bytes, data, fuzz_hook_length);
  const std::string name = left_by_hook();
  fuzz::check(sethostname("sandbox", 7) == 0, "resetting the host name");
  const sandbox::Snapshot before = sandbox::snapshot();

  const int result = SetDefaultHostName();
  if (name == "sandbox") {
    fuzz::check(result == 0 && before == sandbox::snapshot(), "the name in force is kept");
  } else if (fuzz::is_acceptable(name)) {
    fuzz::check(result == 0 && fuzz::is_applied(name), "an acceptable name is applied");
  } else {
    fuzz::check(result == EINVAL, "a refused name gives EINVAL");
    fuzz::check(before == sandbox::snapshot(), "a refused name changes nothing");
  }
  fuzz::check(!sandbox::is_mapped(sandbox::kHookPath), "the hook is closed again");
  dbgout_clear();
  return 0;
}
