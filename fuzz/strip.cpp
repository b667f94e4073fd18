// StripMACAddress over any text in a host-name buffer, with or without a NUL
// in its 64 bytes: the buffer sits at the end of its allocation, so a read
// or write past it is caught.
#include "hostname.h"

#include "world.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// The call touches no file; it runs in the sandbox all the same, like every
// target, so that nothing it might do reaches this machine.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t length = size < HOSTNAME_BUF_SIZE ? size : HOSTNAME_BUF_SIZE;
  char* buffer = static_cast<char*>(malloc(HOSTNAME_BUF_SIZE));
  memset(buffer, 0, HOSTNAME_BUF_SIZE);
  memcpy(buffer, data, length);
  const std::string text(buffer, strnlen(buffer, HOSTNAME_BUF_SIZE));

  std::string expected;
  for (const char c : text)
    if (c != ':' && expected.size() < HOSTNAME_BUF_SIZE - 1) expected += c;
  const int result = StripMACAddress(buffer);

  fuzz::check(result == static_cast<int>(expected.size()), "the result is the stripped length");
  fuzz::check(std::string(buffer) == expected, "the text without its colons, cut to 63");
  for (size_t i = expected.size(); i < HOSTNAME_BUF_SIZE; ++i)
    fuzz::check(buffer[i] == '\0', "the rest of the buffer is zeroed");
  free(buffer);
  return 0;
}
