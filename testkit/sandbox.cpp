/*
 * Builds a private world out of Linux namespaces and lets a test damage and inspect it. enter()
 * runs once per process: it gains root rights, assembles a root folder from bind mounts and
 * changes into it. fresh() calls enter() itself, then takes new namespaces and fills /etc, /conf,
 * the host name and eth0 for each world. The fault helpers mount over paths of the current world,
 * so they come after fresh(), which would otherwise cover their work. Steps that can fail return
 * an error text, and an empty one lets the next step go on.
 */
#include "sandbox.h"

#include "process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace sandbox {
namespace {

const std::string kRoot = HOSTNAME_BINARY_DIR "/sandbox-root";
// Lies below the build tree, which is bound at the same path inside, so it can still be reached
// after the chroot.
const std::string kDisk = HOSTNAME_BINARY_DIR "/sandbox-disk";

// The folders that every fresh world gets empty. /tmp is made once per
// process instead: the tree under test may live below it.
constexpr const char* kScratch[] = {"/etc", "/conf", "/usr/local/lib"};

std::string failure(const std::string& what) { return what + ": " + strerror(errno); }

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The flush makes a failed write show here; without it the text could still sit in the buffer
  // and the error would be lost.
  return static_cast<bool>(out.flush());
}

// mkdir -p; true when the folder exists afterwards.
bool make_folders(const std::string& path) {
  // For "/a/b" this makes "/a", then "/a/b". The search starts at 1 to pass over the leading
  // slash, and the last round, with no slash left, takes the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string map_to_root(uid_t uid, gid_t gid) {
  // The ids come in as arguments because, once in the new namespace, the process sees its own ids
  // as unmapped until the maps are written.
  if (unshare(CLONE_NEWUSER) != 0) return failure("unshare(CLONE_NEWUSER)");
  // The order matters: the kernel refuses gid_map from an unprivileged process until setgroups is
  // denied. Each map has one entry; "0 1000 1" makes user 1000 outside root inside.
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return failure("mapping the user to root");
  return "";
}

// A remount inside a user namespace must keep the flags it inherited.
unsigned long inherited_flags(const std::string& path) {
  struct statvfs fs;
  // On failure no flags are added, and the remount that uses them reports any error.
  if (statvfs(path.c_str(), &fs) != 0) return 0;
  unsigned long flags = 0;
  if (fs.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (fs.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (fs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (fs.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (fs.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (fs.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

enum class Binding { kReadWrite, kReadOnly, kTree };

// kTree binds the folder with every mount below it.
std::string bind_folder(const std::string& from, const std::string& to, Binding binding) {
  const bool readonly = binding == Binding::kReadOnly;
  const unsigned long flags = MS_BIND | (binding == Binding::kTree ? MS_REC : 0);
  if (!make_folders(to)) return failure("mkdir " + to);
  if (mount(from.c_str(), to.c_str(), nullptr, flags, nullptr) != 0)
    return failure("bind " + from);
  // The kernel ignores MS_RDONLY on a first bind, so read-only takes a second mount call on the
  // bind just made.
  if (readonly && mount(nullptr, to.c_str(), nullptr,
                        MS_BIND | MS_REMOUNT | MS_RDONLY | inherited_flags(to), nullptr) != 0)
    return failure("read-only " + to);
  return "";
}

// bin, lib and the like: the same links as this machine where they are links
// (a merged /usr), read-only binds where they are folders.
std::string link_top_level() {
  for (const char* name : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
    const std::string host = std::string("/") + name;
    const std::string inside = kRoot + host;
    struct stat st;
    // A name this machine lacks is left out inside too.
    if (lstat(host.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // readlink() writes no NUL; the zeroed array and the byte held back supply it.
      char target[256] = {};
      if (readlink(host.c_str(), target, sizeof target - 1) < 0 ||
          symlink(target, inside.c_str()) != 0)
        return failure("link " + host);
    } else if (const std::string error = bind_folder(host, inside, Binding::kReadOnly); !error.empty()) {
      return error;
    }
  }
  return "";
}

std::string build_root(const std::vector<std::string>& folders) {
  // Without this, mounts made below could spread to the namespace the process came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failure("make / private");
  // Has to come before the binds, whose mount points are made inside this tmpfs. From here on the
  // first error is kept and the later steps are skipped.
  if (mount("sandbox", kRoot.c_str(), "tmpfs", 0, "mode=0755") != 0)
    return failure("tmpfs on " + kRoot);
  std::string error = bind_folder("/usr", kRoot + "/usr", Binding::kReadOnly);
  if (error.empty()) error = link_top_level();
  for (const char* system : {"/proc", "/sys", "/dev"})
    if (error.empty()) error = bind_folder(system, kRoot + system, Binding::kTree);
  // The tree under test, at the same paths, so that run paths and test data
  // resolve as outside.
  if (error.empty()) error = bind_folder(HOSTNAME_SOURCE_DIR, kRoot + HOSTNAME_SOURCE_DIR, Binding::kReadOnly);
  // Comes after the source tree: a build tree inside it is thus writable over the read-only bind.
  // The bind is not recursive, so the sandbox root, itself below the build tree, does not show up
  // again inside.
  if (error.empty()) error = bind_folder(HOSTNAME_BINARY_DIR, kRoot + HOSTNAME_BINARY_DIR, Binding::kReadWrite);
  // Folders a person asked for (sandbox-run --bind), such as a staged prefix.
  for (const std::string& folder : folders)
    if (error.empty()) error = bind_folder(folder, kRoot + folder, Binding::kReadWrite);
  // Only mount points; fresh() puts a new tmpfs on each.
  for (const char* scratch : kScratch)
    if (error.empty() && !make_folders(kRoot + scratch)) error = failure(scratch);
  // make_folders() gives 0755 less the umask, so the usual open mode with the sticky bit is set
  // apart.
  if (error.empty() && (!make_folders(kRoot + "/tmp") || chmod((kRoot + "/tmp").c_str(), 01777) != 0))
    error = failure("/tmp");
  return error;
}

std::string add_eth0(const std::string& mac) {
  // A veth comes only as a pair, so the other end needs a name too. The program's own complaint
  // reaches standard error through run().
  if (run({"ip", "link", "add", "eth0", "address", mac, "type", "veth", "peer", "name", "p0"}) != 0)
    return "ip link add eth0 failed";
  return "";
}

std::string write_world_files(const World& world) {
  // The pairs refer to world's members and copy nothing, so world must outlive the table.
  const std::pair<const char*, const std::optional<std::string>&> files[] = {
      {"/etc/hostname", world.etc_hostname},
      {"/etc/hosts", world.etc_hosts},
      {kActiveConf, world.active_conf},
      {kDefaultConf, world.default_conf},
  };
  // Plain mkdir() treats an existing folder as an error, so /etc must be the empty tmpfs that
  // fresh() has just mounted.
  if (mkdir("/etc/defconfig", 0755) != 0) return failure("mkdir /etc/defconfig");
  // An empty string still makes an empty file; only an optional without a value leaves the file
  // out.
  for (const auto& [path, content] : files)
    if (content && !write_file(path, *content)) return failure(path);
  // Read after the chroot, so the hook's path must be visible inside the sandbox.
  if (world.hook && !write_file(kHookPath, read_file(*world.hook), 0755))
    return failure(kHookPath);
  if (world.prefix &&
      !write_file("/etc/featuredefine.conf",
                  "# build configuration\nCONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX=\"" +
                      *world.prefix + "\"\n"))
    return failure("/etc/featuredefine.conf");
  return "";
}

}  // namespace

std::string enter(const std::vector<std::string>& folders) {
  static bool entered = false;
  // Folders given on a later call are ignored: the root is built by the first successful call, so
  // a caller that wants its own must call enter() before fresh().
  if (entered) return "";
  if (!make_folders(kRoot)) return failure("mkdir " + kRoot);
  if (geteuid() != 0) {
    if (const std::string error = map_to_root(geteuid(), getegid()); !error.empty()) return error;
  }
  // Needs the rights that the user namespace gives an ordinary user, so it comes second.
  if (unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)");
  if (const std::string error = build_root(folders); !error.empty()) return error;
  // chroot() does not move the current folder, which would stay outside the new root without the
  // chdir().
  if (chroot(kRoot.c_str()) != 0 || chdir("/") != 0) return failure("chroot");
  // Set only at the end, so a call that failed is not taken for done.
  entered = true;
  return "";
}

std::string fresh(const World& world) {
  if (const std::string error = enter(); !error.empty()) return error;
  // The mount namespace starts as a copy of the current one, and the tmpfs mounts below cover the
  // last world's files. The network namespace starts without an eth0, so the name is free again.
  if (unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET) != 0) return failure("unshare");
  for (const char* scratch : kScratch)
    if (mount("sandbox", scratch, "tmpfs", 0, "mode=0755") != 0)
      return failure(std::string("tmpfs on ") + scratch);
  if (const std::string error = write_world_files(world); !error.empty()) return error;
  if (sethostname(world.hostname.data(), world.hostname.size()) != 0)
    return failure("sethostname");
  if (world.mac) return add_eth0(*world.mac);
  return "";
}

std::string etc_on_disk() {
  // The process id keeps test processes that run side by side out of each other's copy.
  const std::string folder = kDisk + "/etc-" + std::to_string(getpid());
  if (run({"rm", "-rf", folder}) != 0 || !make_folders(folder)) return failure("mkdir " + folder);
  // The copy must precede the bind, which hides the old /etc; "/etc/." takes the contents, dot
  // files included, and not the folder itself.
  if (run({"cp", "-a", "/etc/.", folder}) != 0) return "copying /etc failed";
  if (mount(folder.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) return failure("bind /etc");
  return "";
}

std::string make_full(const std::string& path) {
  if (mount("/dev/full", path.c_str(), nullptr, MS_BIND, nullptr) == 0) return "";
  // Inside a user namespace a device cannot be bound over a file of a tmpfs
  // made there; a folder on the disk takes the place of /etc.
  if (errno != EACCES || path.rfind("/etc/", 0) != 0) return failure("bind /dev/full");
  // Replaces /etc under the same name, so path now leads to the copy on the disk and the same bind
  // can be tried again.
  if (const std::string error = etc_on_disk(); !error.empty()) return error;
  if (mount("/dev/full", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return failure("bind /dev/full");
  return "";
}

std::string make_read_only(const std::string& path) {
  // The first bind turns path into a mount of its own; the remount then makes only that one
  // read-only.
  if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return failure("read-only bind of " + path);
  return "";
}

std::string hosts_for(const std::string& name) {
  return "127.0.0.1\tlocalhost\n127.0.0.1\t" + name + "\n";
}

std::string conf_with(int use_default) {
  return "[hostname]\nuse_default = " + std::to_string(use_default) + "\n";
}

std::string hook(const std::string& name) {
  return HOSTNAME_BINARY_DIR "/tests/hooks/lib" + name + ".so";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "<missing>";
  std::ostringstream text;
  // For an empty file this sets the stream's fail bit, but str() still gives "", which stays
  // distinct from "<missing>".
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::string& path, const std::string& content, unsigned mode) {
  if (!write_text(path, content)) return false;
  // The mode is set afterwards because a new file's is cut by the umask and an existing file keeps
  // its old one.
  return chmod(path.c_str(), mode) == 0;
}

int run(const std::vector<std::string>& argv) {
  const process::Ran ran = process::run(argv);
  // Passes on what the program complained of; its standard output is dropped.
  fputs(ran.err.c_str(), stderr);
  return ran.status;
}

std::string kernel_hostname() {
  struct utsname names;
  uname(&names);
  return names.nodename;
}

bool Snapshot::operator==(const Snapshot& other) const {
  return etc_hostname == other.etc_hostname && etc_hosts == other.etc_hosts &&
         active_conf == other.active_conf && kernel_hostname == other.kernel_hostname;
}

Snapshot snapshot() {
  // A deleted file reads as "<missing>", so a comparison tells it from an emptied one.
  return {read_file("/etc/hostname"), read_file("/etc/hosts"), read_file(kActiveConf),
          kernel_hostname()};
}

void PrintTo(const Snapshot& snapshot, std::ostream* out) {
  *out << "{/etc/hostname \"" << snapshot.etc_hostname << "\", /etc/hosts \"" << snapshot.etc_hosts
       << "\", /conf/hostname.conf \"" << snapshot.active_conf << "\", kernel \""
       << snapshot.kernel_hostname << "\"}";
}

bool is_mapped(const std::string& path) {
  // Matches any part of the text, so the beginning of a longer mapped path counts as well.
  return read_file("/proc/self/maps").find(path) != std::string::npos;
}

std::vector<std::string> files_in(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // rfind() from position 0 can match only at the start; an empty prefix accepts every name.
    if (name != "." && name != ".." && name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  closedir(listing);
  return names;
}

int open_descriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  // With 0, 1 and 2 open the listing has six entries, as opendir() adds descriptor 3: 6 - 3 = 3.
  return count - 3;  // ".", ".." and the folder's own descriptor
}

}  // namespace sandbox
