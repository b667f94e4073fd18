// The device's fixed places and the recorded flag's meaning, as the library
// and its command-line tool both know them. Internal: not installed.
#ifndef HOSTNAME_INTERNAL_DEVICE_H
#define HOSTNAME_INTERNAL_DEVICE_H

namespace device {

constexpr char kInterface[] = "eth0";
constexpr char kHostnameFile[] = "/etc/hostname";
constexpr char kHostsFile[] = "/etc/hosts";
constexpr char kConfFolder[] = "/conf";
constexpr char kActiveConf[] = "/conf/hostname.conf";
constexpr char kDefaultConf[] = "/etc/defconfig/hostname.conf";
// The platform's optional hook: a library that may replace the default name,
// and its function.
constexpr char kHookLibrary[] = "/usr/local/lib/libtavapp.so";
constexpr char kHookFunction[] = "TAV_GetHostName";
// use_default: 1 is the default host name; anything else, the caller's name.
constexpr int kUseDefault = 1;

}  // namespace device

#endif
