// The device's fixed places and the recorded flag's meaning, as the library
// and its command-line tool both know them. Internal: not installed.
#ifndef HOSTNAME_SRC_DEVICE_H
#define HOSTNAME_SRC_DEVICE_H

namespace device {

constexpr char kInterface[] = "eth0";
constexpr char kHostnameFile[] = "/etc/hostname";
constexpr char kHostsFile[] = "/etc/hosts";
constexpr char kConfFolder[] = "/conf";
constexpr char kActiveConf[] = "/conf/hostname.conf";
constexpr char kDefaultConf[] = "/etc/defconfig/hostname.conf";
// use_default: 1 is the default host name; anything else, the caller's name.
constexpr int kUseDefault = 1;

}  // namespace device

#endif
