// A throwaway Linux sandbox for running the library for real: its own mount,
// UTS and network namespaces, a private root with its own /etc, /conf and
// /usr/local/lib, and a veth named eth0 with a chosen hardware address. Nothing
// done inside reaches this machine's host name, files or network.
#ifndef HOSTNAME_TESTS_SANDBOX_H
#define HOSTNAME_TESTS_SANDBOX_H

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sandbox {

constexpr char kExampleMac[] = "00:1a:2b:3c:4d:5e";

// What a fresh world holds. An empty optional leaves that file out.
struct World {
  std::string hostname = "sandbox";
  std::optional<std::string> mac = kExampleMac;  // no value: no eth0 at all
  std::optional<std::string> prefix = "host-";   // the build-configured prefix
  std::optional<std::string> etc_hostname = "sandbox\n";
  std::optional<std::string> etc_hosts = "127.0.0.1\tlocalhost\n127.0.0.1\tsandbox\n";
  std::optional<std::string> active_conf = "[hostname]\nuse_default = 1\n";
  std::optional<std::string> default_conf = "[hostname]\nuse_default = 1\n";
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
