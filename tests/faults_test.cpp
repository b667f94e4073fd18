// The device in trouble: full or read-only storage, a missing or strange
// interface, no descriptors left, no right to set the name, a kernel name too
// long for the buffer, a broken configuration file or folder, a broken hook.
// One table: each row puts one fault in front of one exported function and
// states the exact result, output, messages and changed files. After every
// call nothing the library opened is left open or mapped, and no temporary
// configuration file is left behind.
#include "hostname.h"

#include "faults.h"
#include "faultshim.h"
#include "fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using diag::kCritical;
using diag::kDebug;
using diag::kInfo;
using diag::kWarning;
using diag::message;
using diag::runtime_message;

constexpr char kNewName[] = "renamed-1";
constexpr char kDefaultName[] = "host-001A2B3C4D5E";
constexpr char kConf[] = "/conf/hostname.conf";
constexpr char kUntouched[] = "untouched";
constexpr int kUntouchedFlag = -7;

std::string hosts_for(const std::string& name) {
  return "127.0.0.1\tlocalhost\n127.0.0.1\t" + name + "\n";
}

// The active configuration as the platform's INI writer leaves it.
std::string recorded(unsigned use_default) {
  return "\n[hostname]\nuse_default                    = " + std::to_string(use_default) +
         "\n\n\n";
}

// --- What a fault does to the world -----------------------------------------

// The process's effective capabilities, lowered for one call and raised again.
class Capabilities {
 public:
  static bool lower(std::initializer_list<int> capabilities) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (const int capability : capabilities)
      data[capability / 32].effective &= ~(1u << (capability % 32));
    return syscall(SYS_capset, &header, data) == 0;
  }
  // The permitted set was kept, so everything comes back.
  static void raise() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    for (auto& word : data) word.effective = word.permitted;
    syscall(SYS_capset, &header, data);
  }
};

rlimit saved_descriptor_limit;

// The next descriptor the process asks for is refused with EMFILE.
std::string exhaust_descriptors() {
  const int lowest_free = dup(STDIN_FILENO);
  if (lowest_free < 0) return "dup failed";
  close(lowest_free);
  if (getrlimit(RLIMIT_NOFILE, &saved_descriptor_limit) != 0) return "getrlimit failed";
  rlimit tight = saved_descriptor_limit;
  tight.rlim_cur = lowest_free;
  return setrlimit(RLIMIT_NOFILE, &tight) == 0 ? "" : "setrlimit failed";
}

void restore_descriptors() { setrlimit(RLIMIT_NOFILE, &saved_descriptor_limit); }

rlimit saved_file_size_limit;

// A write past size bytes of a file fails with EFBIG after the part that fits,
// as a write to failing flash stops part-way.
std::string limit_file_size(rlim_t size) {
  if (getrlimit(RLIMIT_FSIZE, &saved_file_size_limit) != 0) return "getrlimit failed";
  rlimit tight = saved_file_size_limit;
  tight.rlim_cur = size;
  signal(SIGXFSZ, SIG_IGN);  // else the kernel ends the process
  return setrlimit(RLIMIT_FSIZE, &tight) == 0 ? "" : "setrlimit failed";
}

// Fits neither file: the first write stops after 4 bytes.
std::string cut_every_write() { return limit_file_size(4); }
// Fits both system files of the new name (10 and 40 bytes) but not the
// configuration (49 bytes).
std::string cut_configuration_write() { return limit_file_size(45); }

void restore_file_size() {
  setrlimit(RLIMIT_FSIZE, &saved_file_size_limit);
  signal(SIGXFSZ, SIG_DFL);
}

// A device that takes the data and then fails to force it to storage or to
// close the file (the interposed shim).
std::string fsync_fails_on_hostname() {
  faultshim_fail("fsync", "/etc/hostname", EIO);
  return "";
}
std::string cut_fails_on_hostname() {
  faultshim_fail("ftruncate", "/etc/hostname", EIO);
  return "";
}
std::string close_fails_on_hosts() {
  faultshim_fail("close", "/etc/hosts", EIO);
  return "";
}
std::string fsync_fails_on_conf() {
  faultshim_fail("fsync", "/conf/", EIO);
  return "";
}
std::string fclose_fails_on_conf() {
  faultshim_fail("fclose", "/conf/", EIO);
  return "";
}
// No memory for the configuration's new entry.
std::string entry_cannot_be_set() {
  faultshim_fail("iniparser_setstr", "", ENOMEM);
  return "";
}

std::string full_hostname_file() { return faults::make_full("/etc/hostname"); }
std::string full_hosts_file() { return faults::make_full("/etc/hosts"); }
std::string read_only_hostname_file() { return faults::make_read_only("/etc/hostname"); }
std::string read_only_hosts_file() { return faults::make_read_only("/etc/hosts"); }
std::string read_only_etc() { return faults::make_read_only("/etc"); }
std::string read_only_conf() { return faults::make_read_only("/conf"); }

// Reading a file with /dev/full over it would never end: the binds go before
// the files are compared.
void unbind_system_files() {
  umount2("/etc/hostname", MNT_DETACH);
  umount2("/etc/hosts", MNT_DETACH);
}

// Writes until the file system refuses: no block is left free.
std::string fill(const std::string& folder) {
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return "cannot create the filler in " + folder;
  char block[4096];
  memset(block, 'f', sizeof block);
  ssize_t written;
  while ((written = write(fd, block, sizeof block)) > 0) {
  }
  const int error = errno;
  close(fd);
  return written < 0 && error == ENOSPC ? "" : "the filler did not fill " + folder;
}

// A tmpfs of a few blocks in place of folder, holding the same files, full.
std::string tiny_full(const std::string& folder) {
  const std::string saved = "/tmp/saved-" + std::to_string(getpid());
  if (sandbox::run({"rm", "-rf", saved}) != 0 || sandbox::run({"cp", "-a", folder, saved}) != 0)
    return "cannot save " + folder;
  if (mount("tiny", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    return "tmpfs on " + folder + ": " + strerror(errno);
  if (sandbox::run({"cp", "-a", saved + "/.", folder}) != 0) return "cannot restore " + folder;
  sandbox::run({"rm", "-rf", saved});
  return fill(folder);
}

std::string tiny_full_etc() { return tiny_full("/etc"); }
std::string tiny_full_conf() { return tiny_full("/conf"); }

// A tun device has no hardware address at all. An ordinary user cannot open
// /dev/net/tun; the world's loopback renamed to eth0 (an address of six zero
// bytes) reads the same through the request the library makes.
std::string add_eth0_without_address() {
  if (sandbox::run({"ip", "tuntap", "add", "dev", "eth0", "mode", "tun"}) == 0) return "";
  if (sandbox::run({"ip", "link", "set", "lo", "name", "eth0"}) == 0) return "";
  return "skip: no eth0 without an address can be made here";
}

// /conf is a mount point in the sandbox's root, with the tmpfs of every
// earlier world of this process below the current one; the fixture puts the
// folder back for the next world.
std::string remove_conf() {
  while (umount("/conf") == 0) {
  }
  if (rmdir("/conf") != 0)
    return std::string("cannot remove /conf: ") + strerror(errno);
  return "";
}

std::string file_for_conf() {
  if (const std::string error = remove_conf(); !error.empty()) return error;
  return sandbox::write_file("/conf", "not a folder\n") ? "" : "cannot write /conf";
}

std::string unreadable_conf() {
  return chmod(kConf, 0) == 0 ? "" : std::string("chmod: ") + strerror(errno);
}

// Mode 0 stops only a process that cannot override file permissions.
std::string without_permission_override() {
  return Capabilities::lower({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) ? "" : "capset failed";
}

std::string without_cap_sys_admin() {
  return Capabilities::lower({CAP_SYS_ADMIN}) ? "" : "capset failed";
}

std::string huge_conf() {
  std::string text = "[hostname]\nuse_default = 0\n";
  const std::string comment = "# " + std::string(60, 'c') + "\n";
  while (text.size() < 6u << 20) text += comment;
  return text;
}

sandbox::World with_conf(std::optional<std::string> active,
                         std::optional<std::string> fallback = "[hostname]\nuse_default = 1\n") {
  sandbox::World world;
  world.active_conf = std::move(active);
  world.default_conf = std::move(fallback);
  return world;
}

sandbox::World with_hook(const std::string& name) {
  sandbox::World world;
  world.hook = sandbox::hook(name);
  return world;
}

struct Fault {
  const char* name;
  sandbox::World world;
  // Shapes the world before the files are taken in (a folder replaced, a
  // small file system filled); an error text starting "skip: " skips the row.
  std::string (*prepare)() = nullptr;
  // Applied right before the call, and undone right after it.
  std::string (*impose)() = nullptr;
  void (*lift)() = nullptr;
};

const Fault kFullHostnameFile{"FullHostnameFile", {}, nullptr, full_hostname_file,
                              unbind_system_files};
const Fault kFullHostsFile{"FullHostsFile", {}, nullptr, full_hosts_file, unbind_system_files};
const Fault kFullEtc{"FullEtc", {}, tiny_full_etc};
const Fault kFullEtcWithoutHostname{
    "FullEtcWithoutHostname", {.etc_hostname = std::nullopt}, tiny_full_etc};
const Fault kFullConf{"FullConf", {}, tiny_full_conf};
const Fault kWritesCutShort{"WritesCutShort", {}, nullptr, cut_every_write, restore_file_size};
const Fault kConfWriteCutShort{"ConfWriteCutShort", {}, nullptr, cut_configuration_write,
                               restore_file_size};
const Fault kFsyncFailsOnHostname{"FsyncFailsOnHostname", {}, nullptr, fsync_fails_on_hostname,
                                  faultshim_clear};
// Longer than the new name, so that the file is cut after the write.
constexpr char kLongOldName[] = "a-much-longer-old-name\n";
const Fault kCutFailsOnHostname{"CutFailsOnHostname", {.etc_hostname = kLongOldName}, nullptr,
                                cut_fails_on_hostname, faultshim_clear};
const Fault kCloseFailsOnHosts{"CloseFailsOnHosts", {}, nullptr, close_fails_on_hosts,
                               faultshim_clear};
const Fault kFsyncFailsOnConf{"FsyncFailsOnConf", {}, nullptr, fsync_fails_on_conf,
                              faultshim_clear};
const Fault kFcloseFailsOnConf{"FcloseFailsOnConf", {}, nullptr, fclose_fails_on_conf,
                               faultshim_clear};
const Fault kEntryCannotBeSet{"EntryCannotBeSet", {}, nullptr, entry_cannot_be_set,
                              faultshim_clear};
const Fault kReadOnlyHostnameFile{"ReadOnlyHostnameFile", {}, nullptr, read_only_hostname_file};
const Fault kReadOnlyHostsFile{"ReadOnlyHostsFile", {}, nullptr, read_only_hosts_file};
const Fault kReadOnlyEtc{"ReadOnlyEtc", {}, nullptr, read_only_etc};
const Fault kReadOnlyConf{"ReadOnlyConf", {}, nullptr, read_only_conf};
const Fault kNoEth0{"NoEth0", {.mac = std::nullopt}};
const Fault kEth0WithoutAddress{"Eth0WithoutAddress", {.mac = std::nullopt},
                                add_eth0_without_address};
const Fault kNoDescriptors{"NoDescriptors", {}, nullptr, exhaust_descriptors, restore_descriptors};
const Fault kNoCapSysAdmin{"NoCapSysAdmin", {}, nullptr, without_cap_sys_admin,
                           Capabilities::raise};
const Fault kLongKernelName{"LongKernelName", {.hostname = std::string(64, 'k')}};
const Fault kActiveConfMissing{"ActiveConfMissing",
                               with_conf(std::nullopt, "[hostname]\nuse_default = 0\n")};
const Fault kNoConf{"NoConf", with_conf(std::nullopt, std::nullopt)};
const Fault kEmptyConf{"EmptyConf", with_conf("")};
const Fault kSectionlessConf{"SectionlessConf", with_conf("use_default = 0\n")};
const Fault kBinaryConf{"BinaryConf",
                        with_conf(std::string("\x7f" "ELF\x01\x01\x00\xff[\x00\x02=\x80\n", 15))};
const Fault kHugeConf{"HugeConf", with_conf(huge_conf())};
const Fault kUnreadableConf{"UnreadableConf", {}, unreadable_conf, without_permission_override,
                            Capabilities::raise};
const Fault kConfFolderMissing{"ConfFolderMissing", {}, remove_conf};
const Fault kConfFolderIsAFile{"ConfFolderIsAFile", {}, file_for_conf};
const Fault kHookNotALibrary{"HookNotALibrary", with_hook("not-elf")};
const Fault kHookWritesEmpty{"HookWritesEmpty", with_hook("empty")};
const Fault kHookFillsBuffer{"HookFillsBuffer", with_hook("fill")};

// --- The calls ----------------------------------------------------------------

// What a call hands back besides its result: the text of its buffer (and for
// GetHostNameConf the flag after it).
using Invoke = int (*)(std::string& output);

struct Call {
  const char* name;
  Invoke invoke;
};

// GetHostName and GetRequestedHostName, into a buffer that shows what they
// leave in it.
template <int (*Query)(char*)>
int call_name_query(std::string& output) {
  char name[HOSTNAME_BUF_SIZE];
  memset(name, 'x', sizeof name);
  const int result = Query(name);
  output.assign(name, strnlen(name, sizeof name));
  return result;
}

int call_get_mac_addr(std::string& output) {
  char mac[HOSTNAME_BUF_SIZE] = {};
  strcpy(mac, kUntouched);
  const int result = GetMACAddr(mac);
  output = mac;
  return result;
}

int call_strip_mac_address(std::string& output) {
  char mac[HOSTNAME_BUF_SIZE] = "00:1a:2b:3c:4d:5e";
  const int result = StripMACAddress(mac);
  output = mac;
  return result;
}

int call_set_host_name(std::string&) { return SetHostName(kNewName); }
int call_set_default_host_name(std::string&) { return SetDefaultHostName(); }

int call_get_host_name_conf(std::string& output) {
  char name[HOSTNAME_BUF_SIZE];
  memset(name, 'x', sizeof name);
  int use_default = kUntouchedFlag;
  const int result = GetHostNameConf(name, &use_default);
  output = std::string(name, strnlen(name, sizeof name)) + " " + std::to_string(use_default);
  return result;
}

int call_set_host_name_conf(std::string&) { return SetHostNameConf(kNewName, 0); }
int call_set_default_conf(std::string&) { return SetHostNameConf(nullptr, 1); }

const Call kGetHostName{"GetHostName", call_name_query<GetHostName>};
const Call kGetRequestedHostName{"GetRequestedHostName",
                                 call_name_query<GetRequestedHostName>};
const Call kGetMACAddr{"GetMACAddr", call_get_mac_addr};
const Call kStripMACAddress{"StripMACAddress", call_strip_mac_address};
const Call kSetHostName{"SetHostName", call_set_host_name};
const Call kSetDefaultHostName{"SetDefaultHostName", call_set_default_host_name};
const Call kGetHostNameConf{"GetHostNameConf", call_get_host_name_conf};
const Call kSetHostNameConf{"SetHostNameConf", call_set_host_name_conf};
const Call kSetDefaultConf{"SetHostNameConfDefault", call_set_default_conf};

// --- Expected changes and messages --------------------------------------------

// The files and name a call changes; unset ones stay as they were.
struct Changes {
  std::optional<std::string> etc_hostname = std::nullopt, etc_hosts = std::nullopt,
                             active_conf = std::nullopt, kernel_hostname = std::nullopt;
};

Changes nothing() { return {}; }
// text followed by newlines up to the old text's length.
std::string padded_to(const std::string& text, const std::string& old) {
  return text + std::string(old.size() - text.size(), '\n');
}
Changes first_file(const std::string& name) { return {name + "\n"}; }
Changes both_files(const std::string& name) { return {name + "\n", hosts_for(name)}; }
Changes applied(const std::string& name) {
  return {name + "\n", hosts_for(name), std::nullopt, name};
}
Changes applied_and_recorded(const std::string& name, unsigned use_default) {
  Changes changes = applied(name);
  changes.active_conf = recorded(use_default);
  return changes;
}

diag::Expected open_failed(const char* path) {
  return message(kCritical, "SetHostName: fopen() failed for %s\n", path);
}
diag::Expected write_failed(const char* path) {
  return message(kCritical, "SetHostName: write failed for %s\n", path);
}
diag::Expected kernel_refused() { return message(kCritical, "SetHostName: sethostname() failed\n"); }
diag::Expected invalid_name() { return message(kWarning, "SetHostName: Invalid name\n"); }
diag::Expected default_failed(int error) {
  return message(kCritical, "SetDefaultHostName: SetHostName() failed. Error: %d\n", error);
}
diag::Expected no_interface() { return message(kCritical, "Bzzt. No good: %d\n", -1); }
diag::Expected no_socket() { return message(kCritical, "can't open socket: %s\n", strerror(EMFILE)); }
diag::Expected no_address() {
  return message(kCritical, "SetDefaultHostName: GetMACAddr() failed. Error: %d\n", -1);
}
diag::Expected name_unreadable() { return message(kCritical, "GetHostName: gethostname() failed\n"); }
diag::Expected default_without_name() {
  return message(kCritical, "GetHostName() failed in hostname process.");
}
diag::Expected conf_unloadable() {
  return message(kCritical, "Unable to find/load/parse Configuration file : %s", kConf);
}
diag::Expected no_section() {
  return message(kInfo, "Unable to get setion name of configuration file : %s", kConf);
}
diag::Expected not_dumped() { return message(kCritical, "Could not dump config file : %s\n", kConf); }
diag::Expected configured(int value) {
  return runtime_message(kDebug, "[%s:%d]Configured %s value is %x \n", "use_default", value);
}

struct Case {
  const Fault* fault;
  const Call* call;
  int result;
  const char* output;  // null: the call hands back nothing to compare
  std::vector<diag::Expected> log;
  Changes changes;
  // What the call printed on standard output.
  const char* printed = "";
};

// GetHostNameConf tells its caller on standard output, not through the log.
constexpr char kUnloadable[] = "Unable to find/load/parse Configuration file : /conf/hostname.conf";

void PrintTo(const Case& row, std::ostream* out) { *out << row.fault->name << " " << row.call->name; }

const std::string kFilled(63, 'f');

// Built before the tests run: the expected messages look up their call sites
// in the library's source.
const std::vector<Case> kMatrix = {
    // Full storage. The system files are rewritten in place, so a full device
    // still takes a name over an existing file; a file that has to be created
    // fails, and the configuration (written beside and renamed) keeps its old
    // contents.
    {&kFullHostnameFile, &kSetHostName, ENOSPC, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kFullHostnameFile, &kSetDefaultHostName, ENOSPC, nullptr,
     {write_failed("/etc/hostname"), default_failed(ENOSPC)}, nothing()},
    {&kFullHostnameFile, &kSetHostNameConf, -1, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kFullHostsFile, &kSetHostName, ENOSPC, nullptr, {write_failed("/etc/hosts")},
     first_file(kNewName)},
    {&kFullHostsFile, &kSetDefaultConf, -1, nullptr,
     {write_failed("/etc/hosts"), default_failed(ENOSPC)}, first_file(kDefaultName)},
    {&kFullEtc, &kSetHostName, 0, nullptr, {}, applied(kNewName)},
    {&kFullEtcWithoutHostname, &kSetHostName, ENOSPC, nullptr, {write_failed("/etc/hostname")},
     {""}},
    {&kFullConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kFullConf, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},

    // A write that the system refuses part-way ("rena" of "renamed-1\n" over
    // "sandbox\n"): the old bytes are written back, so the file holds its
    // old text whole; the configuration is written beside and keeps its old
    // contents whole.
    {&kWritesCutShort, &kSetHostName, EFBIG, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kConfWriteCutShort, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // A write that reaches the file but not storage, or whose close fails: the
    // failure is reported and the call stops there. The system file holds the
    // new text (the data was taken); the configuration is never renamed into
    // place. An entry that cannot be set would write the old flag back: it
    // fails as a write does, and nothing is written.
    {&kFsyncFailsOnHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     first_file(kNewName)},
    // A cut that fails leaves the new text with the empty lines it was padded
    // with, which every reader takes as the new name.
    {&kCutFailsOnHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(kNewName) + "\n", kLongOldName)}},
    {&kCloseFailsOnHosts, &kSetHostName, EIO, nullptr, {write_failed("/etc/hosts")},
     both_files(kNewName)},
    {&kFsyncFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kFcloseFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kEntryCannotBeSet, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // Read-only storage.
    {&kReadOnlyHostnameFile, &kSetHostName, EROFS, nullptr, {open_failed("/etc/hostname")},
     nothing()},
    {&kReadOnlyHostsFile, &kSetHostName, EROFS, nullptr, {open_failed("/etc/hosts")},
     first_file(kNewName)},
    {&kReadOnlyEtc, &kSetDefaultHostName, EROFS, nullptr,
     {open_failed("/etc/hostname"), default_failed(EROFS)}, nothing()},
    {&kReadOnlyConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kReadOnlyConf, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},

    // The interface. One without a hardware address reads as zeros.
    {&kNoEth0, &kGetMACAddr, -1, kUntouched, {no_interface()}, nothing()},
    {&kNoEth0, &kSetDefaultHostName, -1, nullptr, {no_interface(), no_address()}, nothing()},
    {&kNoEth0, &kSetDefaultConf, -1, nullptr, {no_interface(), no_address()}, nothing()},
    {&kNoEth0, &kSetHostNameConf, 0, nullptr, {}, applied_and_recorded(kNewName, 0)},
    {&kEth0WithoutAddress, &kGetMACAddr, 0, "000000000000", {}, nothing()},
    {&kEth0WithoutAddress, &kSetDefaultHostName, 0, nullptr, {}, applied("host-000000000000")},

    // No descriptor left: every call that opens something fails cleanly;
    // GetHostNameConf reports an unloadable file on standard output only.
    {&kNoDescriptors, &kGetMACAddr, -1, kUntouched, {no_socket()}, nothing()},
    {&kNoDescriptors, &kSetHostName, EMFILE, nullptr, {open_failed("/etc/hostname")}, nothing()},
    {&kNoDescriptors, &kSetDefaultHostName, -1, nullptr, {no_socket(), no_address()}, nothing()},
    {&kNoDescriptors, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kNoDescriptors, &kSetHostNameConf, -1, nullptr, {open_failed("/etc/hostname")}, nothing()},
    {&kNoDescriptors, &kGetHostName, 0, "sandbox", {}, nothing()},
    {&kNoDescriptors, &kStripMACAddress, 12, "001a2b3c4d5e", {}, nothing()},

    // No right to set the name: the kernel refuses after both files.
    {&kNoCapSysAdmin, &kSetHostName, EPERM, nullptr, {kernel_refused()}, both_files(kNewName)},
    {&kNoCapSysAdmin, &kSetDefaultHostName, EPERM, nullptr,
     {kernel_refused(), default_failed(EPERM)}, both_files(kDefaultName)},
    {&kNoCapSysAdmin, &kSetHostNameConf, -1, nullptr, {kernel_refused()}, both_files(kNewName)},

    // A kernel name of 64 characters cannot be read into a buffer, but a new
    // name can still be applied over it.
    {&kLongKernelName, &kGetHostName, ENAMETOOLONG, "", {name_unreadable()}, nothing()},
    {&kLongKernelName, &kGetRequestedHostName, ENAMETOOLONG, "", {name_unreadable()}, nothing()},
    {&kLongKernelName, &kSetDefaultHostName, ENAMETOOLONG, nullptr,
     {name_unreadable(), default_without_name()}, nothing()},
    {&kLongKernelName, &kGetHostNameConf, -1, " -7", {name_unreadable()}, nothing()},
    {&kLongKernelName, &kSetDefaultConf, -1, nullptr, {name_unreadable(), default_without_name()},
     nothing()},
    {&kLongKernelName, &kSetHostName, 0, nullptr, {}, applied(kNewName)},

    // The configuration file.
    {&kActiveConfMissing, &kGetHostNameConf, 0, "sandbox 0", {configured(0)}, nothing()},
    {&kActiveConfMissing, &kSetHostNameConf, 0, nullptr, {}, applied_and_recorded(kNewName, 0)},
    {&kNoConf, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kNoConf, &kSetHostNameConf, -1, nullptr, {conf_unloadable()}, applied(kNewName)},
    {&kEmptyConf, &kGetHostNameConf, -1, "sandbox -7", {no_section()}, nothing()},
    {&kEmptyConf, &kSetHostNameConf, -1, nullptr, {no_section()}, applied(kNewName)},
    {&kSectionlessConf, &kGetHostNameConf, -1, "sandbox -7", {no_section()}, nothing()},
    {&kSectionlessConf, &kSetHostNameConf, -1, nullptr, {no_section()}, applied(kNewName)},
    {&kBinaryConf, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kBinaryConf, &kSetHostNameConf, -1, nullptr, {conf_unloadable()}, applied(kNewName)},
    {&kHugeConf, &kGetHostNameConf, 0, "sandbox 0", {configured(0)}, nothing()},
    {&kHugeConf, &kSetDefaultConf, 0, nullptr, {}, applied_and_recorded(kDefaultName, 1)},
    {&kUnreadableConf, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kUnreadableConf, &kSetHostNameConf, -1, nullptr, {conf_unloadable()}, applied(kNewName)},

    // The configuration folder: the default file is read, nothing can be
    // written.
    {&kConfFolderMissing, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},
    {&kConfFolderMissing, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kConfFolderIsAFile, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},
    {&kConfFolderIsAFile, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // The hook library.
    {&kHookNotALibrary, &kSetDefaultHostName, 0, nullptr, {}, applied(kDefaultName)},
    {&kHookNotALibrary, &kSetDefaultConf, 0, nullptr, {}, applied_and_recorded(kDefaultName, 1)},
    {&kHookWritesEmpty, &kSetDefaultHostName, EINVAL, nullptr,
     {invalid_name(), default_failed(EINVAL)}, nothing()},
    {&kHookWritesEmpty, &kSetDefaultConf, -1, nullptr, {invalid_name(), default_failed(EINVAL)},
     nothing()},
    {&kHookFillsBuffer, &kSetDefaultHostName, 0, nullptr, {}, applied(kFilled)},
};

sandbox::Snapshot expected_after(sandbox::Snapshot snapshot, const Changes& changes) {
  if (changes.etc_hostname) snapshot.etc_hostname = *changes.etc_hostname;
  if (changes.etc_hosts) snapshot.etc_hosts = *changes.etc_hosts;
  if (changes.active_conf) snapshot.active_conf = *changes.active_conf;
  if (changes.kernel_hostname) snapshot.kernel_hostname = *changes.kernel_hostname;
  return snapshot;
}

class FaultMatrix : public SandboxTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Whatever a row did to this process and to the sandbox's root is undone,
  // also when it stopped half-way.
  void TearDown() override {
    if (saved_descriptor_limit.rlim_max != 0) restore_descriptors();
    if (saved_file_size_limit.rlim_max != 0) restore_file_size();
    Capabilities::raise();
    struct stat st;
    if (stat("/conf", &st) == 0 && !S_ISDIR(st.st_mode)) unlink("/conf");
    mkdir("/conf", 0755);
  }
};

TEST_P(FaultMatrix, FailsExactlyAndKeepsWhatItOwns) {
  const Case& row = GetParam();
  use(row.fault->world);
  if (row.fault->prepare) {
    const std::string error = row.fault->prepare();
    if (error.rfind("skip: ", 0) == 0) GTEST_SKIP() << error;
    ASSERT_EQ("", error);
  }
  const sandbox::Snapshot before = sandbox::snapshot();
  ::testing::internal::CaptureStdout();
  const int descriptors = sandbox::open_descriptors();
  diag::clear();

  const std::string imposed = row.fault->impose ? row.fault->impose() : "";
  std::string output;
  const int result = imposed.empty() ? row.call->invoke(output) : 0;
  fflush(stdout);
  if (row.fault->lift) row.fault->lift();
  const int descriptors_after = sandbox::open_descriptors();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ("", imposed);

  EXPECT_EQ(row.result, result);
  if (row.output) {
    EXPECT_EQ(row.output, output);
  }
  EXPECT_TRUE(diag::matches(row.log));
  EXPECT_EQ(row.printed, printed);
  EXPECT_EQ(expected_after(before, row.changes), sandbox::snapshot());
  EXPECT_EQ(descriptors, descriptors_after);
  EXPECT_FALSE(sandbox::is_mapped(sandbox::kHookPath));
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kMatrix),
                         [](const auto& info) {
                           return std::string(info.param.fault->name) + "_" +
                                  info.param.call->name;
                         });

using ConfigurationWrite = SandboxTest;

// Disabled: known faults of the INI writer, reported and left to its owners;
// run them with --gtest_also_run_disabled_tests. It neither quotes nor
// escapes, so some files it loads it writes back unreadable or changed, and
// SetHostNameConf, which returned 0, has recorded nothing a reader finds:
// - a section named like an entry of another ("[a]" and "[a:]") comes back as
//   an entry without a name ("   = "), which does not parse, so every later
//   call on the configuration fails until the file is replaced;
// - an entry whose name begins with "[" and whose value ends with "]" comes
//   back as a section, and the flag written after it lands in that section.
TEST_F(ConfigurationWrite, DISABLED_ReadsBackWhatItRecorded) {
  for (const char* conf : {"[a]\n[a:]\n", "[a]\n[b = \"c]\"\n"}) {
    use(with_conf(conf));
    ASSERT_EQ(0, SetHostNameConf(kNewName, 3)) << conf;
    char name[HOSTNAME_BUF_SIZE];
    int use_default = -1;
    EXPECT_EQ(0, GetHostNameConf(name, &use_default)) << conf << sandbox::read_file(kConf);
    EXPECT_EQ(3, use_default) << conf << sandbox::read_file(kConf);
  }
}

// A section named like the entry the library reads ("[a]", then
// "[a:use_default]") is an entry without a value: it counts as missing.
// iniparser's own integer lookup reads through a null pointer there and would
// kill the calling process.
TEST_F(ConfigurationWrite, ReadingSurvivesASectionNamedLikeTheFlag) {
  use(with_conf("[a]\n[a:use_default]\n"));
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  EXPECT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_EQ(1, use_default);
  EXPECT_LOG(message(kCritical, "Configuration %s is not found\n", "use_default"));
}

}  // namespace
