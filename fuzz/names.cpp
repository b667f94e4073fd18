// Names as a web form hands them on: SetHostName applies exactly the
// acceptable ones and changes nothing for the rest; SetHostNameConf records
// its flag exactly when it applied a name.
#include "hostname.h"

#include "recording.h"
#include "world.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace {

constexpr int kFlag = 2;

int recorded_flag() {
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  fuzz::check(GetHostNameConf(name, &use_default) == 0, "the configuration reads back");
  return use_default;
}

void set_host_name(const std::string& name) {
  const sandbox::Snapshot before = sandbox::snapshot();
  const int result = SetHostName(name.c_str());
  if (fuzz::is_acceptable(name)) {
    fuzz::check(result == 0 && fuzz::is_applied(name), "an acceptable name is applied");
  } else {
    fuzz::check(result == EINVAL, "a refused name gives EINVAL");
    fuzz::check(before == sandbox::snapshot(), "a refused name changes nothing");
  }
}

void set_host_name_conf(const std::string& name) {
  SetHostName("fuzz-before");
  const sandbox::Snapshot before = sandbox::snapshot();
  const int flag_before = recorded_flag();
  const int result = SetHostNameConf(name.c_str(), kFlag);
  if (name.empty() || fuzz::is_acceptable(name)) {
    fuzz::check(result == 0, "an acceptable or empty name is recorded");
    fuzz::check(fuzz::is_applied(name.empty() ? sandbox::kDefaultName : name), "and applied");
    fuzz::check(recorded_flag() == kFlag, "with the flag given");
  } else {
    fuzz::check(result == -1, "a refused name gives -1");
    fuzz::check(before == sandbox::snapshot(), "a refused name changes nothing");
    fuzz::check(recorded_flag() == flag_before, "nor the recorded flag");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A C string ends at its first NUL, like the name a caller passes.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = text.substr(0, text.find('\0'));
  set_host_name(name);
  set_host_name_conf(name);
  dbgout_clear();
  return 0;
}
