// Any bytes in /conf/hostname.conf: GetHostNameConf reads a flag of 8 bits or
// fails, and a SetHostNameConf that succeeds leaves a file that reads back
// with its flag (where the INI library can read back what it writes), while
// one that fails leaves the file as it was.
#include "hostname.h"

#include "libiniparser.h"
#include "recording.h"
#include "world.h"

#include <ctype.h>
#include <stdint.h>

#include <string>

namespace {

constexpr char kName[] = "fuzz-conf";
constexpr int kFlag = 3;
constexpr char kRoundTrip[] = "/conf/round-trip.conf";

// Whether the INI library reads the file back as it wrote it: loaded and
// written again, it comes out byte for byte the same. Its writer neither
// quotes nor escapes, so some dictionaries do not survive the trip (an entry
// whose name begins with "[" comes back as a section, a section named like an
// entry of another, "[a]" and "[a:]", as an entry without a name that does
// not parse at all). That is the INI library's fault, reported and left to
// its owners; a written file that does survive must hold the flag.
bool round_trips() {
  dictionary* conf = iniparser_loaddef(sandbox::kActiveConf, sandbox::kActiveConf);
  if (conf == nullptr) return false;
  const bool written = iniparser_dump_file(conf, kRoundTrip) == 0;
  iniparser_close(conf);
  return written && sandbox::read_file(kRoundTrip) == sandbox::read_file(sandbox::kActiveConf);
}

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
    if (round_trips()) {
      use_default = -1;
      fuzz::check(GetHostNameConf(name, &use_default) == 0, "a written file reads back");
      fuzz::check(use_default == kFlag, "with the flag written");
    }
  } else {
    fuzz::check(written == -1, "SetHostNameConf gives 0 or -1");
    fuzz::check(sandbox::read_file(sandbox::kActiveConf) == contents,
                "a failed write leaves the file");
  }
  dbgout_clear();
  return 0;
}
