// Any bytes in /conf/hostname.conf: GetHostNameConf reads a flag of 8 bits or
// fails, and a SetHostNameConf that succeeds leaves a file that reads back
// with its flag (the library reads every new text back before installing
// it, so a dictionary the INI writer cannot write back is never installed),
// while one that fails leaves the file as it was.
#include "hostname.h"

#include "recording.h"
#include "world.h"

#include <ctype.h>
#include <stdint.h>

#include <string>

namespace {

constexpr char kName[] = "fuzz-conf";
constexpr int kFlag = 3;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string contents(reinterpret_cast<const char*>(data), size);
  fuzz::check(sandbox::write_file(sandbox::kActiveConf, contents), "writing the configuration");

  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  const int read = GetHostNameConf(name, &use_default);
  fuzz::check(read == 0 || read == -1, "GetHostNameConf gives 0 or -1");
  fuzz::check(read != 0 || (use_default >= 0 && use_default <= 0xFF), "a flag of 8 bits");
  fuzz::check(std::string(name) == sandbox::kernel_hostname(), "the host name beside it");

  const int written = SetHostNameConf(kName, kFlag);
  if (written == 0) {
    use_default = -1;
    fuzz::check(GetHostNameConf(name, &use_default) == 0, "a written file reads back");
    fuzz::check(use_default == kFlag, "with the flag written");
  } else {
    fuzz::check(written == -1, "SetHostNameConf gives 0 or -1");
    fuzz::check(sandbox::read_file(sandbox::kActiveConf) == contents,
                "a failed write leaves the file");
  }
  dbgout_clear();
  return 0;
}
