// The device in trouble: full or read-only storage, a missing or strange
// interface, no descriptors left, no right to set the name, a kernel name too
// long for the buffer, a broken configuration file or folder, a broken hook.
// One table: each row puts one fault in front of one exported function and
// states the exact result, output, messages and changed files. After every
// call nothing the library opened is left open or mapped, and no temporary
// configuration file is left behind.
#include "hostname.h"

#include "faultshim.h"
#include "fixture.h"
#include "messages.h"
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using sandbox::hosts_for;

std::string failure(const std::string& what) { return what + ": " + strerror(errno); }

struct Fault {
  const char* name;
  sandbox::World world;
  // Shapes the world before the files are taken in (a folder replaced, a
  // small file system filled); an error text starting "skip: " skips the row.
  std::string (*prepare)() = nullptr;
  // Applied right before the call, and undone right after it.
  std::string (*impose)() = nullptr;
  void (*lift)() = nullptr;
  // A call the shim makes fail with error on the paths that begin with path,
  // from right before the call to right after it.
  struct {
    const char* call = nullptr;
    const char* path = "";
    int error = 0;
  } shim = {};
};

// A failing device through the shim: call fails with error on path.
Fault shim_fault(const char* name, sandbox::World world, const char* call, const char* path,
                 int error) {
  Fault fault{name, std::move(world)};
  fault.shim = {call, path, error};
  return fault;
}

// The old /etc/hostname of the faults over a longer name than the new one.
constexpr char kLongOldHostname[] = "a-much-longer-old-name\n";
constexpr char kNewName[] = "renamed-1";  // what the setting calls apply
// What a buffer holds before a call that must leave it alone.
constexpr char kUntouched[] = "untouched";
// What the hook that fills its buffer leaves: 63 characters and the NUL.
const std::string kFilled(63, 'f');

// The active configuration as the platform's INI writer leaves it.
std::string recorded(unsigned use_default) {
  return "\n[hostname]\nuse_default                    = " + std::to_string(use_default) +
         "\n\n\n";
}

// Writes to /etc/hostname of at most per_call bytes, the failing-th refused.
template <long kPerCall, int kFailing>
std::string limit_hostname_writes() {
  faultshim_limit_writes("/etc/hostname", kPerCall, kFailing);
  return "";
}


// A folder where the system file belongs: opening it for writing fails with
// EISDIR.
std::string folder_for(const std::string& path) {
  if (unlink(path.c_str()) != 0 || mkdir(path.c_str(), 0755) != 0) return "cannot make " + path;
  return "";
}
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

// A tun device has no hardware address at all. An ordinary user cannot open
// /dev/net/tun; the world's loopback renamed to eth0 (an address of six zero
// bytes) reads the same through the request the library makes.
std::string add_eth0_without_address() {
  if (sandbox::run({"ip", "tuntap", "add", "dev", "eth0", "mode", "tun"}) == 0) return "";
  if (sandbox::run({"ip", "link", "set", "lo", "name", "eth0"}) == 0) return "";
  return "skip: no eth0 without an address can be made here";
}

// /conf is a mount point in the sandbox's root, with the tmpfs of every
// earlier world of this process below the current one; undo() puts the
// folder back for the next world.
std::string remove_conf() {
  while (umount("/conf") == 0) {
  }
  if (rmdir("/conf") != 0)
    return std::string("cannot remove /conf: ") + strerror(errno);
  return "";
}


// Mode 0 stops only a process that cannot override file permissions.
std::string without_permission_override() {
  return process::lower_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
}

std::string huge_conf() {
  std::string text = sandbox::conf_with(0);
  const std::string comment = "# " + std::string(60, 'c') + "\n";
  while (text.size() < 6u << 20) text += comment;
  return text;
}

// A configuration of many entries: more text than the library writes.
std::string long_conf() {
  std::string text = sandbox::conf_with(1);
  for (int i = 0; i < 40; ++i) text += "entry_" + std::to_string(i) + " = " + std::string(20, 'v') + "\n";
  return text;
}

sandbox::World with_hook(const std::string& name) {
  sandbox::World world;
  world.hook = sandbox::hook(name);
  return world;
}

// A world with these configuration files; an empty optional leaves one out.
sandbox::World with_conf(std::optional<std::string> active,
                         std::optional<std::string> fallback = sandbox::conf_with(1)) {
  sandbox::World world;
  world.active_conf = std::move(active);
  world.default_conf = std::move(fallback);
  return world;
}

std::string huge_old_hostname() {
  std::string text = kLongOldHostname;
  while (text.size() < 3000) text += "# a comment line of the old file\n";
  return text;
}

void undo() {
  faultshim_clear();
  process::restore_limits();
  process::restore_capabilities();
  struct stat st;
  if (stat("/conf", &st) == 0 && !S_ISDIR(st.st_mode)) unlink("/conf");
  mkdir("/conf", 0755);
}

// --- The faults -----------------------------------------------------------------
// Each one shapes the world (prepare), or is put in front of the call and
// lifted after it (impose, lift).

// A device in a system file's place: /dev/full bound over it.
const Fault kDeviceAsHostnameFile{"DeviceAsHostnameFile", {}, nullptr,
                                  [] { return sandbox::make_full("/etc/hostname"); },
                                  unbind_system_files};
const Fault kDeviceAsHostsFile{"DeviceAsHostsFile", {}, nullptr,
                               [] { return sandbox::make_full("/etc/hosts"); },
                               unbind_system_files};
// Full storage: a tiny full file system in place of /etc (also one without
// /etc/hostname) or of /conf.
const Fault kFullEtc{"FullEtc", {}, [] { return tiny_full("/etc"); }};
const Fault kFullEtcWithoutHostname{"FullEtcWithoutHostname", {.etc_hostname = std::nullopt},
                                    [] { return tiny_full("/etc"); }};
const Fault kFullConf{"FullConf", {}, [] { return tiny_full("/conf"); }};
// Writes that stop part-way at a file-size limit: every write (4 bytes fit
// neither file), only the configuration's (45 bytes fit both system files of
// the new name, 10 and 40 bytes, but not its 49), or the growth of
// /etc/hostname from "sandbox\n" after its first byte (9).
const Fault kWritesCutShort{"WritesCutShort", {}, nullptr,
                            [] { return process::limit_file_size(4); }, process::restore_limits};
const Fault kConfWriteCutShort{"ConfWriteCutShort", {}, nullptr,
                               [] { return process::limit_file_size(45); },
                               process::restore_limits};
const Fault kGrowthCutShort{"GrowthCutShort", {}, nullptr,
                            [] { return process::limit_file_size(9); }, process::restore_limits};
// Failing flash under /etc/hostname (through the shim): writes of a few bytes
// at a time, one of them refused. "renam" of the new name over 23 bytes of
// the old, then a refusal; the growth's two newlines and "rena" over
// "sandbox", then a refusal; the whole overwrite, the cut, then the rewrite
// refused; or short writes that all go through.
const Fault kOverwriteFailsOnLongHostname{"OverwriteFailsOnLongHostname",
                                          {.etc_hostname = kLongOldHostname}, nullptr,
                                          limit_hostname_writes<5, 2>, faultshim_clear};
const Fault kOverwriteFailsAfterGrowth{"OverwriteFailsAfterGrowth", {}, nullptr,
                                       limit_hostname_writes<4, 3>, faultshim_clear};
const Fault kRewriteFailsAfterCut{"RewriteFailsAfterCut", {.etc_hostname = kLongOldHostname},
                                  nullptr, limit_hostname_writes<0, 2>, faultshim_clear};
const Fault kShortWritesOnLongHostname{"ShortWritesOnLongHostname",
                                       {.etc_hostname = kLongOldHostname}, nullptr,
                                       limit_hostname_writes<3, 0>, faultshim_clear};
// An /etc/hostname that the caller may write but not read (mode 0200, no
// right to override permissions).
const Fault kWriteOnlyHostnameFile{
    "WriteOnlyHostnameFile", {.etc_hostname = kLongOldHostname},
    [] { return chmod("/etc/hostname", 0200) == 0 ? "" : failure("chmod /etc/hostname"); },
    without_permission_override, process::restore_capabilities};
// A device that takes no byte of a write and reports no error, and one that
// takes only the first byte of the first write and then all the rest.
// A call that loops on such writes is ended by the alarm, and so is the row.
const Fault kHostnameWritesTakeNothing{"HostnameWritesTakeNothing", {}, nullptr,
                                       [] {
                                         faultshim_write_nothing("/etc/hostname");
                                         alarm(10);
                                         return std::string();
                                       },
                                       [] {
                                         alarm(0);
                                         faultshim_clear();
                                       }};
const Fault kFirstHostnameWriteShort{"FirstHostnameWriteShort", {}, nullptr,
                                     [] {
                                       faultshim_cut_first_write("/etc/hostname", 1);
                                       return std::string();
                                     },
                                     faultshim_clear};
// The same write-only /etc/hostname, its overwrite refused after 5 bytes: the
// bytes under them were never read, so nothing but what the call wrote is
// there, and the growth it did not make is not cut.
std::string refuse_write_only_hostname() {
  faultshim_limit_writes("/etc/hostname", 5, 2);
  return without_permission_override();
}
void restore_after_write_only() {
  faultshim_clear();
  process::restore_capabilities();
}
const Fault kWriteOnlyHostnameRefused{
    "WriteOnlyHostnameRefused", {.etc_hostname = kLongOldHostname},
    [] { return chmod("/etc/hostname", 0200) == 0 ? "" : failure("chmod /etc/hostname"); },
    refuse_write_only_hostname, restore_after_write_only};
// An /etc/hosts of some 200 lines (5 KiB), far more than the library keeps
// to undo a write, under a file-size limit of 100 bytes: /etc/hostname's new
// text fits, /etc/hosts' overwrite is refused at byte 100.
std::string long_hosts() {
  std::string text = hosts_for(sandbox::kWorldHostname);
  for (int line = 0; text.size() < 5000; ++line)
    text += "10.0." + std::to_string(line / 250) + "." + std::to_string(line % 250) + "\tpeer-" +
            std::to_string(line) + "\n";
  return text;
}
const Fault kLongHostsCutShort{"LongHostsCutShort", {.etc_hosts = long_hosts()}, nullptr,
                               [] { return process::limit_file_size(100); },
                               process::restore_limits};
// A device that takes the data and then fails to force it to storage (also
// over a longer name, and over one of more than a KiB), to cut the file or to
// close it, and no memory for the configuration's new entry.
const sandbox::World kWithLongOldHostname{.etc_hostname = kLongOldHostname};
const Fault kFsyncFailsOnHostname =
    shim_fault("FsyncFailsOnHostname", {}, "fsync", "/etc/hostname", EIO);
// A file system that cannot force a file at all says EINVAL, the number of a
// refused name too.
const Fault kFsyncUnsupportedOnHostname =
    shim_fault("FsyncUnsupportedOnHostname", {}, "fsync", "/etc/hostname", EINVAL);
const Fault kFsyncFailsOnLongHostname =
    shim_fault("FsyncFailsOnLongHostname", kWithLongOldHostname, "fsync", "/etc/hostname", EIO);
const Fault kFsyncFailsOnHugeHostname =
    shim_fault("FsyncFailsOnHugeHostname", {.etc_hostname = huge_old_hostname()}, "fsync",
               "/etc/hostname", EIO);
const Fault kCutFailsOnHostname =
    shim_fault("CutFailsOnHostname", kWithLongOldHostname, "ftruncate", "/etc/hostname", EIO);
const Fault kCloseFailsOnHosts = shim_fault("CloseFailsOnHosts", {}, "close", "/etc/hosts", EIO);
// The configuration's write: the platform's close of the memory file it
// writes, the new file's owner, mode and force, the rename and the folder's
// force.
const Fault kFsyncFailsOnConf = shim_fault("FsyncFailsOnConf", {}, "fsync", "/conf/", EIO);
const Fault kFsyncFailsOnConfFolder =
    shim_fault("FsyncFailsOnConfFolder", {}, "fsync", "/conf", EIO);
const Fault kFcloseFailsOnDump = shim_fault("FcloseFailsOnDump", {}, "fclose", "/memfd:", EIO);
// The read-back writes its second text over the first in the same memory
// file, emptied first.
const Fault kCutFailsOnReadBack =
    shim_fault("CutFailsOnReadBack", {}, "ftruncate", "/memfd:", EIO);
const Fault kRenameFailsOnConf = shim_fault("RenameFailsOnConf", {}, "renameat", "/conf", EIO);
const Fault kChmodFailsOnConf = shim_fault("ChmodFailsOnConf", {}, "fchmod", "/conf/", EPERM);
Fault owned_by_another(Fault fault) {
  fault.prepare = [] {
    return chown(sandbox::kActiveConf, 4242, 4242) == 0 ? "" : failure("chown");
  };
  return fault;
}
const Fault kChownFailsOnConf =
    owned_by_another(shim_fault("ChownFailsOnConf", {}, "fchown", "/conf/", EPERM));
const Fault kEntryCannotBeSet = shim_fault("EntryCannotBeSet", {}, "iniparser_setstr", "", ENOMEM);
// Read-only storage: one system file, /etc or /conf.
const Fault kReadOnlyHostnameFile{"ReadOnlyHostnameFile", {}, nullptr,
                                  [] { return sandbox::make_read_only("/etc/hostname"); }};
const Fault kReadOnlyHostsFile{"ReadOnlyHostsFile", {}, nullptr,
                               [] { return sandbox::make_read_only("/etc/hosts"); }};
const Fault kReadOnlyEtc{"ReadOnlyEtc", {}, nullptr,
                         [] { return sandbox::make_read_only("/etc"); }};
const Fault kReadOnlyConf{"ReadOnlyConf", {}, nullptr,
                          [] { return sandbox::make_read_only("/conf"); }};
// A folder where a system file belongs.
const Fault kHostnameFileIsAFolder{"HostnameFileIsAFolder", {},
                                   [] { return folder_for("/etc/hostname"); }};
const Fault kHostsFileIsAFolder{"HostsFileIsAFolder", {}, [] { return folder_for("/etc/hosts"); }};
// No eth0, or one without a hardware address.
const Fault kNoEth0{"NoEth0", {.mac = std::nullopt}};
const Fault kEth0WithoutAddress{"Eth0WithoutAddress", {.mac = std::nullopt},
                                add_eth0_without_address};
// A process without a descriptor left, or without CAP_SYS_ADMIN.
const Fault kNoDescriptors{"NoDescriptors", {}, nullptr, process::exhaust_descriptors,
                           process::restore_limits};
const Fault kNoCapSysAdmin{"NoCapSysAdmin", {}, nullptr,
                           [] { return process::lower_capabilities({CAP_SYS_ADMIN}); },
                           process::restore_capabilities};
// A kernel name of 64 characters.
const Fault kLongKernelName{"LongKernelName", {.hostname = std::string(64, 'k')}};
// The configuration: only the default file, neither file, an empty,
// sectionless, binary, huge or unreadable one.
const Fault kActiveConfMissing{"ActiveConfMissing",
                               with_conf(std::nullopt, sandbox::conf_with(0))};
const Fault kNoConf{"NoConf", with_conf(std::nullopt, std::nullopt)};
const Fault kEmptyConf{"EmptyConf", with_conf("")};
const Fault kSectionlessConf{"SectionlessConf", with_conf("use_default = 0\n")};
const Fault kBinaryConf{"BinaryConf",
                        with_conf(std::string("\x7f" "ELF\x01\x01\x00\xff[\x00\x02=\x80\n", 15))};
const Fault kHugeConf{"HugeConf", with_conf(huge_conf())};
const Fault kLongConf{"LongConf", with_conf(long_conf())};
const Fault kUnreadableConf{
    "UnreadableConf", {},
    [] { return chmod(sandbox::kActiveConf, 0) == 0 ? "" : failure("chmod"); },
    without_permission_override, process::restore_capabilities};
// The configuration folder missing, or a file in its place.
const Fault kConfFolderMissing{"ConfFolderMissing", {}, remove_conf};
const Fault kConfFolderIsAFile{"ConfFolderIsAFile", {}, [] {
                                 if (const std::string error = remove_conf(); !error.empty())
                                   return error;
                                 return sandbox::write_file("/conf", "not a folder\n")
                                            ? std::string()
                                            : std::string("cannot write /conf");
                               }};
// A hook that is no library, writes "" or fills its buffer.
const Fault kHookNotALibrary{"HookNotALibrary", with_hook("not-elf")};
const Fault kHookWritesEmpty{"HookWritesEmpty", with_hook("empty")};
const Fault kHookFillsBuffer{"HookFillsBuffer", with_hook("fill")};

// --- Calls ---------------------------------------------------------------------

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

// Past the text it hands back and its NUL, the call writes nothing.
int call_get_mac_addr(std::string& output) {
  char mac[HOSTNAME_BUF_SIZE];
  memset(mac, 'x', sizeof mac);
  strcpy(mac, kUntouched);
  char before[HOSTNAME_BUF_SIZE];
  memcpy(before, mac, sizeof mac);
  const int result = GetMACAddr(mac);
  output.assign(mac, strnlen(mac, sizeof mac));
  const size_t past = output.size() + 1;
  if (past < sizeof mac && memcmp(mac + past, before + past, sizeof mac - past) != 0)
    output += " <and bytes past it>";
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



// --- Expected changes -------------------------------------------------------------

// The files and name a call changes; unset ones stay as they were.
struct Changes {
  std::optional<std::string> etc_hostname = std::nullopt, etc_hosts = std::nullopt,
                             active_conf = std::nullopt, kernel_hostname = std::nullopt;
};

Changes nothing() { return {}; }
Changes first_file(const std::string& name) { return {name + "\n"}; }
Changes both_files(const std::string& name) { return {name + "\n", hosts_for(name)}; }
Changes applied(const std::string& name) {
  return {name + "\n", hosts_for(name), std::nullopt, name};
}
std::string padded_to(const std::string& text, const std::string& old) {
  return text + std::string(old.size() - text.size(), '\n');
}
Changes applied_and_recorded(const std::string& name, unsigned use_default) {
  Changes changes = applied(name);
  changes.active_conf = recorded(use_default);
  return changes;
}

sandbox::Snapshot expected_after(sandbox::Snapshot snapshot, const Changes& changes) {
  if (changes.etc_hostname) snapshot.etc_hostname = *changes.etc_hostname;
  if (changes.etc_hosts) snapshot.etc_hosts = *changes.etc_hosts;
  if (changes.active_conf) snapshot.active_conf = *changes.active_conf;
  if (changes.kernel_hostname) snapshot.kernel_hostname = *changes.kernel_hostname;
  return snapshot;
}



using diag::kCritical;
using diag::message;
using sandbox::kDefaultName;
using namespace messages;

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

void PrintTo(const Case& row, std::ostream* out) { *out << row.fault->name << " " << row.call->name; }

const std::vector<Case> kMatrix = {
    // A device in a system file's place (/dev/full bound over it) would take
    // the text elsewhere: it is refused before a byte is written, as a file
    // that cannot be opened.
    {&kDeviceAsHostnameFile, &kSetHostName, ENXIO, nullptr, {open_failed("/etc/hostname")},
     nothing()},
    {&kDeviceAsHostnameFile, &kSetDefaultHostName, ENXIO, nullptr,
     {open_failed("/etc/hostname"), default_failed(ENXIO)}, nothing()},
    {&kDeviceAsHostnameFile, &kSetHostNameConf, -1, nullptr, {open_failed("/etc/hostname")},
     nothing()},
    {&kDeviceAsHostsFile, &kSetHostName, ENXIO, nullptr, {open_failed("/etc/hosts")}, nothing()},
    {&kDeviceAsHostsFile, &kSetDefaultConf, -1, nullptr,
     {open_failed("/etc/hosts"), default_failed(ENXIO)}, nothing()},
    // Full storage. The system files are rewritten in place, so a full device
    // still takes a name over an existing file; a file that has to be created
    // fails, and the configuration (written beside and renamed) keeps its old
    // contents.
    {&kFullEtc, &kSetHostName, 0, nullptr, {}, applied(kNewName)},
    {&kFullEtcWithoutHostname, &kSetHostName, ENOSPC, nullptr, {write_failed("/etc/hostname")},
     {""}},
    {&kFullConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kFullConf, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},

    // A write that the system refuses part-way: what the growth added is cut
    // off and the old bytes an overwrite replaced are written back, so the
    // file holds its old text whole; a refused rewrite after the cut leaves
    // the new text whole and is reported. Writes cut short that all go
    // through leave the new text. The configuration is written beside and
    // keeps its old contents whole.
    {&kWritesCutShort, &kSetHostName, EFBIG, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kGrowthCutShort, &kSetHostName, EFBIG, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kOverwriteFailsOnLongHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     nothing()},
    {&kOverwriteFailsAfterGrowth, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     nothing()},
    {&kRewriteFailsAfterCut, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     first_file(kNewName)},
    {&kShortWritesOnLongHostname, &kSetHostName, 0, nullptr, {}, applied(kNewName)},
    {&kConfWriteCutShort, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // A write that takes nothing fails, never loops; a short first write of
    // the growth goes on with exactly the newlines left.
    {&kHostnameWritesTakeNothing, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     nothing()},
    {&kFirstHostnameWriteShort, &kSetHostName, 0, nullptr, {}, applied(kNewName)},
    // A file far longer than what is kept is not cut before the new text is
    // taken: a refused overwrite leaves all of it.
    {&kLongHostsCutShort, &kSetHostName, EFBIG, nullptr, {write_failed("/etc/hosts")},
     first_file(kNewName)},

    // A file the caller may write but not read is written without its old
    // text: over a longer one too. Refused part-way, it keeps what was
    // written over its start and nothing else: its old bytes were never read.
    {&kWriteOnlyHostnameFile, &kSetHostName, 0, nullptr, {}, applied(kNewName)},
    {&kWriteOnlyHostnameRefused, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {"renam" + std::string(kLongOldHostname).substr(5)}},

    // A write that reaches the file but not storage, or whose close fails: the
    // failure is reported and the call stops there. A file of more than a KiB
    // has been cut to the whole lines of its first KiB by then. The system file holds
    // what was taken so far: its old text with the empty lines it grew by
    // when the force after the growth failed, the new text with the empty
    // lines it was padded with when the cut failed; the configuration is
    // never renamed into place. An entry that cannot be set would write the
    // old flag back: it fails as a write does, and nothing is written.
    {&kFsyncFailsOnHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(sandbox::kWorldHostname) + "\n", std::string(kNewName) + "\n")}},
    {&kFsyncUnsupportedOnHostname, &kSetHostName, EINVAL, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(sandbox::kWorldHostname) + "\n", std::string(kNewName) + "\n")}},
    {&kFsyncFailsOnLongHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(kNewName) + "\n", kLongOldHostname)}},
    {&kFsyncFailsOnHugeHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     nothing()},
    {&kCutFailsOnHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(kNewName) + "\n", kLongOldHostname)}},
    {&kCloseFailsOnHosts, &kSetHostName, EIO, nullptr, {write_failed("/etc/hosts")},
     both_files(kNewName)},
    {&kFsyncFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kFsyncFailsOnConfFolder, &kSetHostNameConf, -1, nullptr, {not_dumped()},
     applied_and_recorded(kNewName, 0)},
    {&kFcloseFailsOnDump, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kCutFailsOnReadBack, &kSetHostNameConf, -1, nullptr, {not_read_back(), not_dumped()},
     applied(kNewName)},
    {&kRenameFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kChmodFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kChownFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kEntryCannotBeSet, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // Read-only storage.
    {&kReadOnlyHostnameFile, &kSetHostName, EROFS, nullptr, {open_failed("/etc/hostname")},
     nothing()},
    {&kReadOnlyHostsFile, &kSetHostName, EROFS, nullptr, {open_failed("/etc/hosts")}, nothing()},
    {&kReadOnlyEtc, &kSetDefaultHostName, EROFS, nullptr,
     {open_failed("/etc/hostname"), default_failed(EROFS)}, nothing()},
    {&kReadOnlyConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kReadOnlyConf, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},

    // A folder where a system file belongs.
    {&kHostnameFileIsAFolder, &kSetHostName, EISDIR, nullptr, {open_failed("/etc/hostname")},
     nothing()},
    {&kHostsFileIsAFolder, &kSetHostName, EISDIR, nullptr, {open_failed("/etc/hosts")},
     nothing()},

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
    // An empty file (what a power cut on FAT can leave) holds no choice: the
    // default configuration serves, and the next write makes it whole.
    {&kEmptyConf, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},
    {&kEmptyConf, &kSetHostNameConf, 0, nullptr, {}, applied_and_recorded(kNewName, 0)},
    {&kSectionlessConf, &kGetHostNameConf, -1, "sandbox -7", {no_section()}, nothing()},
    {&kSectionlessConf, &kSetHostNameConf, -1, nullptr, {no_section()}, applied(kNewName)},
    {&kBinaryConf, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kBinaryConf, &kSetHostNameConf, -1, nullptr, {conf_unloadable()}, applied(kNewName)},
    {&kHugeConf, &kGetHostNameConf, 0, "sandbox 0", {configured(0)}, nothing()},
    {&kHugeConf, &kSetDefaultConf, 0, nullptr, {}, applied_and_recorded(kDefaultName, 1)},
    {&kLongConf, &kSetHostNameConf, -1, nullptr, {too_long(), not_dumped()}, applied(kNewName)},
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
    {&kHookNotALibrary, &kSetDefaultConf, 0, nullptr, {}, applied(kDefaultName)},
    {&kHookWritesEmpty, &kSetDefaultHostName, EINVAL, nullptr,
     {invalid_name(), default_failed(EINVAL)}, nothing()},
    {&kHookWritesEmpty, &kSetDefaultConf, -1, nullptr, {invalid_name(), default_failed(EINVAL)},
     nothing()},
    {&kHookFillsBuffer, &kSetDefaultHostName, 0, nullptr, {}, applied(kFilled)},
};

class FaultMatrix : public SandboxTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Whatever a row did to this process and to the sandbox's root is undone,
  // also when it stopped half-way.
  void TearDown() override { undo(); }
};

TEST_P(FaultMatrix, StaysContained) {
  const Case& row = GetParam();
  use(row.fault->world);
  if (row.fault->prepare) {
    const std::string error = row.fault->prepare();
    if (error.rfind("skip: ", 0) == 0) GTEST_SKIP() << error;
    ASSERT_EQ("", error);
  }
  const sandbox::Snapshot before = sandbox::snapshot();
  int descriptors = 0, descriptors_after = 0, result = 0;
  std::string imposed, output;
  const std::string printed = process::capture(STDOUT_FILENO, [&] {
    descriptors = sandbox::open_descriptors();
    diag::clear();
    imposed = row.fault->impose ? row.fault->impose() : "";
    if (row.fault->shim.call)
      faultshim_fail(row.fault->shim.call, row.fault->shim.path, row.fault->shim.error);
    if (imposed.empty()) result = row.call->invoke(output);
    faultshim_clear();
    if (row.fault->lift) row.fault->lift();
    descriptors_after = sandbox::open_descriptors();
  });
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

using RefusedWrite = SandboxTest;

// The undo of a refused write is forced to storage like the write it undoes:
// over a file that could be read (its old bytes back) and one that could not
// (the growth dropped). Nothing else is forced after the refusal.
TEST_F(RefusedWrite, IsUndoneOnStorage) {
  struct Case {
    const char* what;
    mode_t mode;
    std::string after;
  };
  const Case cases[] = {
      {"readable", 0644, kLongOldHostname},
      {"write-only", 0200, "renam" + std::string(kLongOldHostname).substr(5)},
  };
  for (const Case& c : cases) {
    use({.etc_hostname = kLongOldHostname});
    ASSERT_EQ(0, chmod("/etc/hostname", c.mode));
    ASSERT_EQ("", without_permission_override());
    faultshim_limit_writes("/etc/hostname", 5, 2);
    const int result = SetHostName(kNewName);
    const int forced = faultshim_forced();
    faultshim_clear();
    process::restore_capabilities();
    EXPECT_EQ(EIO, result) << c.what;
    EXPECT_EQ(1, forced) << c.what;
    EXPECT_EQ(c.after, sandbox::read_file("/etc/hostname")) << c.what;
  }
}

using ConfigurationWrite = SandboxTest;

// The platform's INI writer neither quotes nor escapes, so some files it
// loads it writes back unreadable or changed: a section named like an entry
// of another ("[a]" and "[a:]") comes back as an entry without a name, which
// does not parse; an entry whose name begins with "[" and whose value ends
// with "]" comes back as a section, and the flag lands in it. The new text is
// read back before it is installed: the call fails, naming why, and the old
// file stays as it was, still answering.
TEST_F(ConfigurationWrite, ReadsBackWhatItRecorded) {
  for (const char* conf : {"[a]\n[a:]\n", "[a]\n[b = \"c]\"\n"}) {
    use(with_conf(conf));
    EXPECT_EQ(-1, SetHostNameConf(kNewName, 3)) << conf;
    EXPECT_LOG(not_read_back(), not_dumped());
    EXPECT_EQ(conf, sandbox::read_file(sandbox::kActiveConf));
    EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
    char name[HOSTNAME_BUF_SIZE];
    int use_default = kUntouchedFlag;
    EXPECT_EQ(0, GetHostNameConf(name, &use_default)) << conf;
  }
}

// SetHostNameConf's result in a child process whose /proc is not mounted:
// the platform is then given paths in /conf (root's, 0755, here).
int set_conf_without_proc(int use_default) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0)
      _exit(99);
    _exit(SetHostNameConf(kNewName, use_default) == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 99;
  return WEXITSTATUS(status) == 1 ? -1 : WEXITSTATUS(status);
}

// Without /proc the text is read back too, and before anything reaches the
// active file: a text that does not read back leaves it as it was, one that
// does is installed, and no file of the writer's own is left.
TEST_F(ConfigurationWrite, ReadsBackWithoutProc) {
  use(with_conf("[a]\n[a:]\n"));
  EXPECT_EQ(-1, set_conf_without_proc(3));
  EXPECT_EQ("[a]\n[a:]\n", sandbox::read_file(sandbox::kActiveConf));
  use(with_conf(sandbox::conf_with(1)));
  EXPECT_EQ(0, set_conf_without_proc(3));
  EXPECT_EQ(recorded(3), sandbox::read_file(sandbox::kActiveConf));
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
}

// A platform may write a file whole by writing beside its path and renaming
// over it. Without /proc the library's own file is then no longer the one its
// path names, and what the library holds is empty: that is no text to
// install. The call fails and the old file stays as it was.
TEST_F(ConfigurationWrite, APlatformThatRenamesOverTheScratchRecordsNothing) {
  use(with_conf(sandbox::conf_with(1)));
  faultshim_dump_beside();
  EXPECT_EQ(-1, set_conf_without_proc(3));
  // With /proc there is no writing beside a memory file's path at all.
  EXPECT_EQ(-1, SetHostNameConf(kNewName, 3));
  faultshim_clear();
  EXPECT_LOG(not_dumped());
  EXPECT_EQ(sandbox::conf_with(1), sandbox::read_file(sandbox::kActiveConf));
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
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
