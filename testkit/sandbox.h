// A throwaway Linux sandbox for running the library for real: its own mount,
// UTS and network namespaces, a private root with its own /etc, /conf and
// /usr/local/lib, and a veth named eth0 with a chosen hardware address. Nothing
// done inside reaches this machine's host name, files or network.
#ifndef HOSTNAME_TESTKIT_SANDBOX_H
#define HOSTNAME_TESTKIT_SANDBOX_H

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sandbox {

// The default world: its host name, eth0's address, the build-configured
// prefix, and the names the library makes of them.
constexpr char kWorldHostname[] = "sandbox";
constexpr char kExampleMac[] = "00:1a:2b:3c:4d:5e";
constexpr char kExampleDigits[] = "001A2B3C4D5E";  // GetMACAddr's text for it
constexpr char kWorldPrefix[] = "host-";
constexpr char kDefaultName[] = "host-001A2B3C4D5E";  // the prefix and the digits

// /etc/hosts as the library writes it for name.
std::string hosts_for(const std::string& name);

// A configuration of one section that records the flag.
std::string conf_with(int use_default);

// The configuration the library records the choice in, and the default one
// it falls back to.
constexpr char kActiveConf[] = "/conf/hostname.conf";
constexpr char kDefaultConf[] = "/etc/defconfig/hostname.conf";

// What a fresh world holds. An empty optional leaves that file out.
struct World {
  std::string hostname = kWorldHostname;
  std::optional<std::string> mac = kExampleMac;  // no value: no eth0 at all
  std::optional<std::string> prefix = kWorldPrefix;
  std::optional<std::string> etc_hostname = std::string(kWorldHostname) + "\n";
  std::optional<std::string> etc_hosts = hosts_for(kWorldHostname);
  std::optional<std::string> active_conf = conf_with(1);
  std::optional<std::string> default_conf = conf_with(1);
  // A file installed as the platform hook /usr/local/lib/libtavapp.so, such as
  // hook("replace"); none by default.
  std::optional<std::string> hook = std::nullopt;
};

constexpr char kHookPath[] = "/usr/local/lib/libtavapp.so";

// The test hook library of that name (tests/hooks/NAME.c): "replace" writes
// "tav-hook-1", "keep" leaves the name, "empty" writes "", "fill" fills all
// 64 bytes without a NUL, "without" lacks the hook function, "not-elf" is no
// library at all.
std::string hook(const std::string& name);

// Moves this process into the sandbox's private root, once: as an ordinary
// user through a user namespace that maps it to root. Must be called while the
// process has one thread. Each of folders (absolute paths of this machine)
// is bound read-write at its own path inside. Returns an error text, empty
// on success.
std::string enter(const std::vector<std::string>& folders = {});

// Replaces the sandbox's state with a fresh world: new mount, UTS and network
// namespaces, empty tmpfs on /etc, /conf and /usr/local/lib, the files,
// host name and eth0 of world. Earlier mounts and links are gone with the old
// namespaces. Returns an error text, empty on success.
std::string fresh(const World& world = World());

// Keeps /etc on the disk under the build tree instead of a tmpfs, for faults
// that need a real file system (binding a device over a file). Call after
// fresh(); the files of /etc are carried over.
std::string etc_on_disk();

// Binds /dev/full over the file: a device in its place. Returns an error
// text, empty on success.
std::string make_full(const std::string& path);

// Binds the file or folder read-only over itself: opening it for writing
// fails with EROFS. Returns an error text, empty on success.
std::string make_read_only(const std::string& path);

// What the library may change: the two system files, the active
// configuration and the kernel's host name.
struct Snapshot {
  std::string etc_hostname, etc_hosts, active_conf, kernel_hostname;
  bool operator==(const Snapshot& other) const;
};
Snapshot snapshot();
void PrintTo(const Snapshot& snapshot, std::ostream* out);

// Small helpers for tests.
std::string read_file(const std::string& path);  // "<missing>" when it cannot be read
bool write_file(const std::string& path, const std::string& content, unsigned mode = 0644);
// Runs a program (found on PATH) and waits; its exit status, or -1.
int run(const std::vector<std::string>& argv);
// The kernel's host name as this process sees it.
std::string kernel_hostname();
// The names in a folder that begin with prefix, in folder order.
std::vector<std::string> files_in(const std::string& folder, const std::string& prefix = "");
// Temporary files of an interrupted configuration write.
inline std::vector<std::string> conf_leftovers() { return files_in("/conf", "hostname.conf."); }
// Descriptors open in this process.
int open_descriptors();
// Whether a file of that path is mapped into this process.
bool is_mapped(const std::string& path);

}  // namespace sandbox

#endif
