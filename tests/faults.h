// The fault matrix's vocabulary: the faults a row puts in front of a call, the
// calls, and what a row expects of them. Each fault of the device has its one
// home here.
#ifndef HOSTNAME_TESTS_FAULTS_H
#define HOSTNAME_TESTS_FAULTS_H

#include "fixture.h"
#include "messages.h"
#include "sandbox.h"

#include <optional>
#include <string>

namespace faults {

// --- Faults -------------------------------------------------------------------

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

// A device in a system file's place: /dev/full bound over it.
extern const Fault kDeviceAsHostnameFile, kDeviceAsHostsFile;
// Full storage: a tiny full file system in place of /etc (also one without
// /etc/hostname) or of /conf.
extern const Fault kFullEtc, kFullEtcWithoutHostname, kFullConf;
// Writes that stop part-way: every write, or only the configuration's, or the
// growth of /etc/hostname from "sandbox\n" after its first byte (a file-size
// limit of 9).
extern const Fault kWritesCutShort, kConfWriteCutShort, kGrowthCutShort;
// Failing flash under /etc/hostname (through the shim): writes of a few bytes
// at a time, and one of them refused: the overwrite of a longer old name,
// the overwrite after a growth, the rewrite after the cut; or short writes
// that all go through.
extern const Fault kOverwriteFailsOnLongHostname, kOverwriteFailsAfterGrowth,
    kRewriteFailsAfterCut, kShortWritesOnLongHostname;
// An /etc/hostname that the caller may write but not read (mode 0200, no
// right to override permissions).
extern const Fault kWriteOnlyHostnameFile;
// A device that takes the data and then fails to force it to storage, to cut
// the file or to close it (through the interposed shim, tests/shim/), and
// no memory for the configuration's new entry.
extern const Fault kFsyncFailsOnHostname, kFsyncFailsOnLongHostname, kCutFailsOnHostname,
    kCloseFailsOnHosts,
    kFsyncFailsOnConf, kFcloseFailsOnConf, kEntryCannotBeSet;
// The old /etc/hostname of kFsyncFailsOnLongHostname and kCutFailsOnHostname,
// longer than the new one.
constexpr char kLongOldHostname[] = "a-much-longer-old-name\n";
// A device that fails to force an /etc/hostname of more than a KiB (its
// name, then comment lines) to storage once it has been cut to its first
// lines.
extern const Fault kFsyncFailsOnHugeHostname;
std::string huge_old_hostname();
// The whole lines of a text's first KiB.
std::string first_lines_of_kib(const std::string& text);
// Read-only storage: one system file, /etc or /conf.
extern const Fault kReadOnlyHostnameFile, kReadOnlyHostsFile, kReadOnlyEtc, kReadOnlyConf;
// A folder where a system file belongs.
extern const Fault kHostnameFileIsAFolder, kHostsFileIsAFolder;
// No eth0, or one without a hardware address.
extern const Fault kNoEth0, kEth0WithoutAddress;
// A process without a descriptor left, or without CAP_SYS_ADMIN.
extern const Fault kNoDescriptors, kNoCapSysAdmin;
// A kernel name of 64 characters.
extern const Fault kLongKernelName;
// The configuration: only the default file, neither file, an empty,
// sectionless, binary, huge or unreadable one.
extern const Fault kActiveConfMissing, kNoConf, kEmptyConf, kSectionlessConf, kBinaryConf,
    kHugeConf, kUnreadableConf;
// The configuration folder missing, or a file in its place.
extern const Fault kConfFolderMissing, kConfFolderIsAFile;
// A hook that is no library, writes "" or fills its buffer.
extern const Fault kHookNotALibrary, kHookWritesEmpty, kHookFillsBuffer;

// Undoes whatever a fault did to this process and to the sandbox's root, also
// when a row stopped half-way.
void undo();

// A world with these configuration files; an empty optional leaves one out.
sandbox::World with_conf(std::optional<std::string> active,
                         std::optional<std::string> fallback = sandbox::conf_with(1));

// --- Calls --------------------------------------------------------------------

constexpr char kNewName[] = "renamed-1";  // what the setting calls apply
// What a buffer holds before a call that must leave it alone.
constexpr char kUntouched[] = "untouched";
// What the hook that fills its buffer leaves: 63 characters and the NUL.
inline const std::string kFilled(63, 'f');

// What a call hands back besides its result: the text of its buffer (and for
// GetHostNameConf the flag after it).
using Invoke = int (*)(std::string& output);

struct Call {
  const char* name;
  Invoke invoke;
};

// The eight functions; SetHostNameConf both with kNewName and for the default.
extern const Call kGetHostName, kGetRequestedHostName, kGetMACAddr, kStripMACAddress,
    kSetHostName, kSetDefaultHostName, kGetHostNameConf, kSetHostNameConf, kSetDefaultConf;

// --- Expected changes ---------------------------------------------------------

// The files and name a call changes; unset ones stay as they were.
struct Changes {
  std::optional<std::string> etc_hostname = std::nullopt, etc_hosts = std::nullopt,
                             active_conf = std::nullopt, kernel_hostname = std::nullopt;
};

Changes nothing();
// text followed by newlines up to the old text's length.
std::string padded_to(const std::string& text, const std::string& old);
Changes first_file(const std::string& name);  // /etc/hostname only
Changes both_files(const std::string& name);  // both system files, not the kernel
Changes applied(const std::string& name);
Changes applied_and_recorded(const std::string& name, unsigned use_default);

// The world before a call with the changes made.
sandbox::Snapshot expected_after(sandbox::Snapshot before, const Changes& changes);

}  // namespace faults

#endif
