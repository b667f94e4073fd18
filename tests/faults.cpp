/*
 * Builds the data of a fault matrix: broken starting worlds, library calls to make in them, and
 * the state expected afterwards. A Fault joins a name and a sandbox World with optional steps that
 * alter files, hinder the process or take the hindrance away; a setup step returns an empty string
 * on success and an error text otherwise. A Call wraps one library function so that its result and
 * the text it left can be compared alike. The Changes builders and expected_after() turn a
 * snapshot taken before the call into the one expected after it. Shim faults, limits and
 * capabilities belong to the whole process, so undo() must run before another world is used.
 */
#include "faults.h"

#include "faultshim.h"
#include "hostname.h"
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace faults {
namespace {

using sandbox::hosts_for;


// The active configuration as the platform's INI writer leaves it.
std::string recorded(unsigned use_default) {
  // The text is compared byte for byte, so the padding and the blank lines count: 1 + 11 + 33 + 1
  // + 3 bytes make the 49 that cut_configuration_write() relies on with its limit of 45.
  return "\n[hostname]\nuse_default                    = " + std::to_string(use_default) +
         "\n\n\n";
}

// Fits neither file: the first write stops after 4 bytes.
std::string cut_every_write() { return process::limit_file_size(4); }
// Fits both system files of the new name (10 and 40 bytes) but not the
// configuration (49 bytes).
std::string cut_configuration_write() { return process::limit_file_size(45); }
// One byte past "sandbox\n": the growth to "renamed-1\n" stops after it.
std::string cut_growth() { return process::limit_file_size(9); }

// Writes to /etc/hostname of at most per_call bytes, the failing-th refused.
template <long kPerCall, int kFailing>
std::string limit_hostname_writes() {
  // The rows below pass 0 for a part they do not want: <0, 2> refuses the second write without
  // shortening the first, and <3, 0> shortens the writes without refusing one.
  faultshim_limit_writes("/etc/hostname", kPerCall, kFailing);
  return "";
}

// Mode 0200 lets the owner open the file for writing but not for reading, so the old content
// cannot be read first. It has this effect just on a process without the permission override,
// which is why the row also drops those capabilities.
std::string write_only_hostname_file() {
  return chmod("/etc/hostname", 0200) == 0 ? "" : std::string("chmod: ") + strerror(errno);
}

// The shim makes the named call fail with error for the paths that begin
// with path; arming it cannot fail, so there is no error text.
std::string shim_fails(const char* call, const char* path, int error) {
  faultshim_fail(call, path, error);
  return "";
}
std::string fsync_fails_on_hostname() { return shim_fails("fsync", "/etc/hostname", EIO); }
std::string cut_fails_on_hostname() { return shim_fails("ftruncate", "/etc/hostname", EIO); }
std::string close_fails_on_hosts() { return shim_fails("close", "/etc/hosts", EIO); }
// The configuration faults match on the folder with its slash, so they apply to any file name the
// writer uses inside /conf.
std::string fsync_fails_on_conf() { return shim_fails("fsync", "/conf/", EIO); }
std::string fclose_fails_on_conf() { return shim_fails("fclose", "/conf/", EIO); }
std::string entry_cannot_be_set() { return shim_fails("iniparser_setstr", "", ENOMEM); }

std::string full_hostname_file() { return sandbox::make_full("/etc/hostname"); }
std::string full_hosts_file() { return sandbox::make_full("/etc/hosts"); }
std::string read_only_hostname_file() { return sandbox::make_read_only("/etc/hostname"); }
std::string read_only_hosts_file() { return sandbox::make_read_only("/etc/hosts"); }
std::string read_only_etc() { return sandbox::make_read_only("/etc"); }
std::string read_only_conf() { return sandbox::make_read_only("/conf"); }

// A folder where the system file belongs: opening it for writing fails with
// EISDIR.
std::string folder_for(const std::string& path) {
  // The file has to go first, since mkdir() fails with EEXIST on a path that is taken.
  if (unlink(path.c_str()) != 0 || mkdir(path.c_str(), 0755) != 0) return "cannot make " + path;
  return "";
}
std::string folder_for_hostname_file() { return folder_for("/etc/hostname"); }
std::string folder_for_hosts_file() { return folder_for("/etc/hosts"); }

// Reading a file with /dev/full over it would never end: the binds go before
// the files are compared.
void unbind_system_files() {
  // A row binds over one of the two files, so the other umount2() is expected to fail and its
  // result is ignored. MNT_DETACH takes the bind out of the path even if something still has it
  // open.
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
  // A short write is still progress, so the loop goes on until write() returns no more than zero;
  // the last partial block is used up too.
  while ((written = write(fd, block, sizeof block)) > 0) {
  }
  // Saved before close(), which may set errno itself and hide the reason the loop ended.
  const int error = errno;
  close(fd);
  // Another error, such as EIO, would leave free blocks behind, so ENOSPC alone counts as full.
  // The filler stays in place, because removing it would free the space again.
  return written < 0 && error == ENOSPC ? "" : "the filler did not fill " + folder;
}

// A tmpfs of a few blocks in place of folder, holding the same files, full.
std::string tiny_full(const std::string& folder) {
  // The process id keeps test processes that run side by side from using the same copy.
  const std::string saved = "/tmp/saved-" + std::to_string(getpid());
  // A copy left by an earlier failure must be removed first: with the target folder present, cp
  // would put the new copy inside it, as saved/etc, and the restore would then bring back the
  // wrong layout.
  if (sandbox::run({"rm", "-rf", saved}) != 0 || sandbox::run({"cp", "-a", folder, saved}) != 0)
    return "cannot save " + folder;
  // The mount hides the original files, so the copy must exist by now. The mode is given because
  // the root of a tmpfs is otherwise writable by everyone.
  if (mount("tiny", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    return "tmpfs on " + folder + ": " + strerror(errno);
  // The trailing "/." copies the content of the folder, dot files included, and not the folder
  // itself. This must precede fill(), as afterwards there would be no blocks for the files.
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
  // Both attempts need the name eth0 to be free, so the row's world is built without a mac. The
  // text returned when both fail starts with "skip:", which sets it apart from the error texts of
  // the other steps.
  if (sandbox::run({"ip", "tuntap", "add", "dev", "eth0", "mode", "tun"}) == 0) return "";
  if (sandbox::run({"ip", "link", "set", "lo", "name", "eth0"}) == 0) return "";
  return "skip: no eth0 without an address can be made here";
}

// /conf is a mount point in the sandbox's root, with the tmpfs of every
// earlier world of this process below the current one; undo() puts the
// folder back for the next world.
std::string remove_conf() {
  // Mounts can be stacked on one path and umount() takes off the topmost, so it is repeated until
  // it fails. If that failure left a mount behind, rmdir() fails as well and its error is
  // reported.
  while (umount("/conf") == 0) {
  }
  if (rmdir("/conf") != 0)
    return std::string("cannot remove /conf: ") + strerror(errno);
  return "";
}

// The folder must be gone first, as a regular file cannot be created at a path that a folder
// occupies.
std::string file_for_conf() {
  if (const std::string error = remove_conf(); !error.empty()) return error;
  return sandbox::write_file("/conf", "not a folder\n") ? "" : "cannot write /conf";
}

std::string unreadable_conf() {
  return chmod(sandbox::kActiveConf, 0) == 0 ? "" : std::string("chmod: ") + strerror(errno);
}

// Mode 0 stops only a process that cannot override file permissions.
std::string without_permission_override() {
  // Both must go: CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH each suffice to read a file whose mode
  // forbids it.
  return process::lower_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
}

std::string without_cap_sys_admin() {
  return process::lower_capabilities({CAP_SYS_ADMIN});
}

// The setting stands first and comment lines of 63 bytes follow until the text reaches 6 MiB
// (6291456 bytes), overshooting by at most 62. The file is thus valid throughout and unusual just
// in its size.
std::string huge_conf() {
  std::string text = sandbox::conf_with(0);
  const std::string comment = "# " + std::string(60, 'c') + "\n";
  while (text.size() < 6u << 20) text += comment;
  return text;
}

// Runs while this file's constants are initialised, before main(). What it and the other builders
// of rows use must therefore not depend on objects that another source file initialises at run
// time.
sandbox::World with_hook(const std::string& name) {
  sandbox::World world;
  world.hook = sandbox::hook(name);
  return world;
}

// GetHostName and GetRequestedHostName, into a buffer that shows what they
// leave in it.
template <int (*Query)(char*)>
int call_name_query(std::string& output) {
  // The fill contains no NUL, so a buffer the call left alone comes out as a full row of x and not
  // as an empty name. strnlen() keeps the reading inside the buffer in that case.
  char name[HOSTNAME_BUF_SIZE];
  memset(name, 'x', sizeof name);
  const int result = Query(name);
  output.assign(name, strnlen(name, sizeof name));
  return result;
}

// Past the text it hands back and its NUL, the call writes nothing.
int call_get_mac_addr(std::string& output) {
  // The buffer starts as kUntouched, its NUL and then x bytes, so an output equal to kUntouched
  // shows that the call left no text of its own.
  char mac[HOSTNAME_BUF_SIZE];
  memset(mac, 'x', sizeof mac);
  strcpy(mac, kUntouched);
  char before[HOSTNAME_BUF_SIZE];
  memcpy(before, mac, sizeof mac);
  const int result = GetMACAddr(mac);
  output.assign(mac, strnlen(mac, sizeof mac));
  const size_t past = output.size() + 1;
  // If no NUL is left, output fills the buffer and past is one beyond its end; the size test then
  // skips the comparison, whose length would otherwise wrap around. A change past the NUL is added
  // to the output, so it shows up as a wrong text.
  if (past < sizeof mac && memcmp(mac + past, before + past, sizeof mac - past) != 0)
    output += " <and bytes past it>";
  return result;
}

int call_strip_mac_address(std::string& output) {
  // The initialiser sets the rest of the array to zero, so the text stays terminated if the call
  // shortens it in place.
  char mac[HOSTNAME_BUF_SIZE] = "00:1a:2b:3c:4d:5e";
  const int result = StripMACAddress(mac);
  output = mac;
  return result;
}

int call_set_host_name(std::string&) { return SetHostName(kNewName); }
int call_set_default_host_name(std::string&) { return SetDefaultHostName(); }

// Name and flag are joined into one text, separated by a space, so that one comparison covers
// both. Their starting values, x bytes and kUntouchedFlag, show through wherever the call did not
// write.
int call_get_host_name_conf(std::string& output) {
  char name[HOSTNAME_BUF_SIZE];
  memset(name, 'x', sizeof name);
  int use_default = kUntouchedFlag;
  const int result = GetHostNameConf(name, &use_default);
  output = std::string(name, strnlen(name, sizeof name)) + " " + std::to_string(use_default);
  return result;
}

int call_set_host_name_conf(std::string&) { return SetHostNameConf(kNewName, 0); }
// Going back to the default passes no name at all, so this covers the null pointer together with
// the flag 1.
int call_set_default_conf(std::string&) { return SetHostNameConf(nullptr, 1); }

}  // namespace

// A missing value means that the file does not exist, which differs from an empty string: kNoConf
// has no file, while kEmptyConf has one of zero bytes.
sandbox::World with_conf(std::optional<std::string> active, std::optional<std::string> fallback) {
  sandbox::World world;
  world.active_conf = std::move(active);
  world.default_conf = std::move(fallback);
  return world;
}

const Fault kDeviceAsHostnameFile{"DeviceAsHostnameFile", {}, nullptr, full_hostname_file,
                                  unbind_system_files};
const Fault kDeviceAsHostsFile{"DeviceAsHostsFile", {}, nullptr, full_hosts_file,
                               unbind_system_files};
const Fault kFullEtc{"FullEtc", {}, tiny_full_etc};
// On tmpfs a small existing file can still grow within the block it has, even when no block is
// free. Without an old hostname file a new block is needed, so this row can fail where kFullEtc
// does not.
const Fault kFullEtcWithoutHostname{
    "FullEtcWithoutHostname", {.etc_hostname = std::nullopt}, tiny_full_etc};
const Fault kFullConf{"FullConf", {}, tiny_full_conf};
const Fault kWritesCutShort{"WritesCutShort", {}, nullptr, cut_every_write,
                            process::restore_limits};
const Fault kConfWriteCutShort{"ConfWriteCutShort", {}, nullptr, cut_configuration_write,
                               process::restore_limits};
const Fault kGrowthCutShort{"GrowthCutShort", {}, nullptr, cut_growth, process::restore_limits};
// "renam" of the new name over 23 bytes of the old, then a refusal.
const Fault kOverwriteFailsOnLongHostname{"OverwriteFailsOnLongHostname",
                                          {.etc_hostname = kLongOldHostname}, nullptr,
                                          limit_hostname_writes<5, 2>, faultshim_clear};
// The growth's two newlines, "rena" over "sandbox", then a refusal.
const Fault kOverwriteFailsAfterGrowth{"OverwriteFailsAfterGrowth", {}, nullptr,
                                       limit_hostname_writes<4, 3>, faultshim_clear};
// The whole overwrite, the cut, then the rewrite refused.
const Fault kRewriteFailsAfterCut{"RewriteFailsAfterCut", {.etc_hostname = kLongOldHostname},
                                  nullptr, limit_hostname_writes<0, 2>, faultshim_clear};
// No write is refused here: the 10 bytes of "renamed-1\n" need at least four writes, of 3, 3, 3
// and 1 bytes, so the row shows whether short writes are continued.
const Fault kShortWritesOnLongHostname{"ShortWritesOnLongHostname",
                                       {.etc_hostname = kLongOldHostname}, nullptr,
                                       limit_hostname_writes<3, 0>, faultshim_clear};
const Fault kWriteOnlyHostnameFile{"WriteOnlyHostnameFile", {.etc_hostname = kLongOldHostname},
                                   write_only_hostname_file, without_permission_override,
                                   process::restore_capabilities};
const Fault kFsyncFailsOnHostname{"FsyncFailsOnHostname", {}, nullptr, fsync_fails_on_hostname,
                                  faultshim_clear};
const Fault kFsyncFailsOnLongHostname{"FsyncFailsOnLongHostname",
                                      {.etc_hostname = kLongOldHostname}, nullptr,
                                      fsync_fails_on_hostname, faultshim_clear};
// The old content exceeds the 1024 bytes that first_lines_of_kib() looks at, unlike the short old
// names of the other fsync rows.
const Fault kFsyncFailsOnHugeHostname{"FsyncFailsOnHugeHostname",
                                      {.etc_hostname = huge_old_hostname()}, nullptr,
                                      fsync_fails_on_hostname, faultshim_clear};
const Fault kCutFailsOnHostname{"CutFailsOnHostname", {.etc_hostname = kLongOldHostname},
                                nullptr, cut_fails_on_hostname, faultshim_clear};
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
const Fault kHostnameFileIsAFolder{"HostnameFileIsAFolder", {}, folder_for_hostname_file};
const Fault kHostsFileIsAFolder{"HostsFileIsAFolder", {}, folder_for_hosts_file};
const Fault kNoEth0{"NoEth0", {.mac = std::nullopt}};
const Fault kEth0WithoutAddress{"Eth0WithoutAddress", {.mac = std::nullopt},
                                add_eth0_without_address};
// The limit has to be lifted before the results are read, since opening a file needs a descriptor
// too.
const Fault kNoDescriptors{"NoDescriptors", {}, nullptr, process::exhaust_descriptors,
                           process::restore_limits};
const Fault kNoCapSysAdmin{"NoCapSysAdmin", {}, nullptr, without_cap_sys_admin,
                           process::restore_capabilities};
// 64 characters is the longest host name Linux accepts, and one more than a 64-byte buffer can
// hold with its NUL.
const Fault kLongKernelName{"LongKernelName", {.hostname = std::string(64, 'k')}};
const Fault kActiveConfMissing{"ActiveConfMissing",
                               with_conf(std::nullopt, sandbox::conf_with(0))};
const Fault kNoConf{"NoConf", with_conf(std::nullopt, std::nullopt)};
const Fault kEmptyConf{"EmptyConf", with_conf("")};
const Fault kSectionlessConf{"SectionlessConf", with_conf("use_default = 0\n")};
// The length is given because the text contains NULs; without it the string would end after six
// bytes. The 15 count the fourteen bytes written out and the literal's own NUL. The literal is
// split after \x7f because the E that follows is a hex digit and would be taken into the escape.
const Fault kBinaryConf{"BinaryConf",
                        with_conf(std::string("\x7f" "ELF\x01\x01\x00\xff[\x00\x02=\x80\n", 15))};
const Fault kHugeConf{"HugeConf", with_conf(huge_conf())};
const Fault kUnreadableConf{"UnreadableConf", {}, unreadable_conf, without_permission_override,
                            process::restore_capabilities};
const Fault kConfFolderMissing{"ConfFolderMissing", {}, remove_conf};
const Fault kConfFolderIsAFile{"ConfFolderIsAFile", {}, file_for_conf};
const Fault kHookNotALibrary{"HookNotALibrary", with_hook("not-elf")};
const Fault kHookWritesEmpty{"HookWritesEmpty", with_hook("empty")};
const Fault kHookFillsBuffer{"HookFillsBuffer", with_hook("fill")};

// Shim, limits and capabilities are reset first, since any of them could hinder the repair of
// /conf that follows. It may be called after any fault, as each step also copes with having
// nothing to undo.
void undo() {
  faultshim_clear();
  process::restore_limits();
  process::restore_capabilities();
  struct stat st;
  if (stat("/conf", &st) == 0 && !S_ISDIR(st.st_mode)) unlink("/conf");
  // With the folder in place this fails with EEXIST, which is the usual case and is ignored.
  mkdir("/conf", 0755);
}

const Call kGetHostName{"GetHostName", call_name_query<GetHostName>};
const Call kGetRequestedHostName{"GetRequestedHostName",
                                 call_name_query<GetRequestedHostName>};
const Call kGetMACAddr{"GetMACAddr", call_get_mac_addr};
const Call kStripMACAddress{"StripMACAddress", call_strip_mac_address};
const Call kSetHostName{"SetHostName", call_set_host_name};
const Call kSetDefaultHostName{"SetDefaultHostName", call_set_default_host_name};
const Call kGetHostNameConf{"GetHostNameConf", call_get_host_name_conf};
const Call kSetHostNameConf{"SetHostNameConf", call_set_host_name_conf};
// Calls the same function as kSetHostNameConf, so it carries a name of its own to tell the two
// apart.
const Call kSetDefaultConf{"SetHostNameConfDefault", call_set_default_conf};

// Lines of 33 bytes are added until the text has 3000 or more, so it ends at a line end and at
// most 32 bytes over.
std::string huge_old_hostname() {
  std::string text = kLongOldHostname;
  while (text.size() < 3000) text += "# a comment line of the old file\n";
  return text;
}

// Keeps the whole lines within the first 1024 bytes and drops a line that the limit cuts in two.
// Without any newline rfind() gives npos, which wraps to 0 when 1 is added, and the result is
// empty.
std::string first_lines_of_kib(const std::string& text) {
  const std::string kib = text.substr(0, 1024);
  return kib.substr(0, kib.rfind('\n') + 1);
}

Changes nothing() { return {}; }
Changes first_file(const std::string& name) { return {name + "\n"}; }
Changes both_files(const std::string& name) { return {name + "\n", hosts_for(name)}; }
// The values follow the order of the fields: hostname file, hosts file, configuration, kernel
// name. The empty third one says that the configuration stays as it was.
Changes applied(const std::string& name) {
  return {name + "\n", hosts_for(name), std::nullopt, name};
}
// The new text with newlines up to the length of the old: 10 bytes over 23 get 13 newlines. The
// text must not be longer than old, because the unsigned difference would wrap to a huge count and
// the string constructor would throw.
std::string padded_to(const std::string& text, const std::string& old) {
  return text + std::string(old.size() - text.size(), '\n');
}
Changes applied_and_recorded(const std::string& name, unsigned use_default) {
  Changes changes = applied(name);
  changes.active_conf = recorded(use_default);
  return changes;
}

// Takes the snapshot by value, so the caller's own stays as it was. A field without a value in
// changes keeps its earlier content, so comparing the result also catches a change nobody listed.
sandbox::Snapshot expected_after(sandbox::Snapshot snapshot, const Changes& changes) {
  if (changes.etc_hostname) snapshot.etc_hostname = *changes.etc_hostname;
  if (changes.etc_hosts) snapshot.etc_hosts = *changes.etc_hosts;
  if (changes.active_conf) snapshot.active_conf = *changes.active_conf;
  if (changes.kernel_hostname) snapshot.kernel_hostname = *changes.kernel_hostname;
  return snapshot;
}

}  // namespace faults
