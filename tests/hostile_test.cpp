// A careless caller and a hostile file system: null pointers for every
// argument; a link, a FIFO, a folder or another user's file at each path the
// library reads or writes, and at the name it stages the configuration
// under; system files far longer than anything the library writes. No call
// hangs, crashes, follows a link it must not, or touches the file another
// user pointed it at.
#include "hostname.h"

#include "fixture.h"
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using sandbox::hosts_for;

constexpr char kNewName[] = "renamed-1";

// --- Null pointers ------------------------------------------------------------

struct NullCase {
  const char* name;
  std::function<int()> call;
  int result;
};

void PrintTo(const NullCase& row, std::ostream* out) { *out << row.name; }

class NullPointer : public SandboxTest, public ::testing::WithParamInterface<NullCase> {};

// Each pointer argument may be null: the call returns its failure result and
// changes nothing.
TEST_P(NullPointer, IsRefusedAndChangesNothing) {
  const sandbox::Snapshot before = sandbox::snapshot();
  EXPECT_EQ(GetParam().result, GetParam().call());
  EXPECT_EQ(before, sandbox::snapshot());
}

INSTANTIATE_TEST_SUITE_P(
    EveryPointer, NullPointer,
    ::testing::Values(
        NullCase{"GetHostName", [] { return GetHostName(nullptr); }, EINVAL},
        NullCase{"GetRequestedHostName", [] { return GetRequestedHostName(nullptr); }, EINVAL},
        NullCase{"GetMACAddr", [] { return GetMACAddr(nullptr); }, -1},
        NullCase{"StripMACAddress", [] { return StripMACAddress(nullptr); }, -1},
        NullCase{"SetHostName", [] { return SetHostName(nullptr); }, EINVAL},
        NullCase{"GetHostNameConfName",
                 [] {
                   int flag = kUntouchedFlag;
                   const int result = GetHostNameConf(nullptr, &flag);
                   return flag == kUntouchedFlag ? result : 99;
                 },
                 -1},
        NullCase{"GetHostNameConfFlag",
                 [] {
                   char name[HOSTNAME_BUF_SIZE];
                   memset(name, 'x', sizeof name);
                   const int result = GetHostNameConf(name, nullptr);
                   return name[0] == 'x' ? result : 99;
                 },
                 -1},
        NullCase{"SetHostNameConf", [] { return SetHostNameConf(nullptr, 0); }, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Things planted at fixed paths ---------------------------------------------

// Another user of the device.
constexpr uid_t kOtherUser = 4242;
// What a link points at: root's own file, which no call may change unless the
// path is one the library follows on purpose.
constexpr char kVictim[] = "/etc/victim";
const std::string kVictimText = "[victim]\nuse_default = 5\n";
constexpr char kStaging[] = "/conf/hostname.conf.new";
constexpr char kSharedFolder[] = "/tmp/run";
constexpr char kOwnFolder[] = "/tmp/keep";
constexpr char kOwnFolderFile[] = "/tmp/keep/file";

// A folder of root's that everyone may write, sticky, made afresh.
bool make_shared_folder() {
  sandbox::run({"rm", "-rf", kSharedFolder});
  return mkdir(kSharedFolder, 0777) == 0 && chmod(kSharedFolder, 01777) == 0;
}

// A link at link to target, owned by owner.
bool link_as(const std::string& target, const std::string& link, uid_t owner) {
  return symlink(target.c_str(), link.c_str()) == 0 &&
         lchown(link.c_str(), owner, owner) == 0;
}

enum class Planted {
  kLink,
  kFifo,
  kFolder,
  kOthersFile,
  // A FIFO only its owner may read (0222), for a caller that cannot
  // override permissions.
  kWriteOnlyFifo,
  // The path a link into /tmp/run, a folder everyone may write (1777, as a
  // volatile run folder), where the next link is another user's, or root's,
  // or where another user's link stands in for a folder on the way.
  kOthersLinkInSharedFolder,
  kOwnLinkInSharedFolder,
  kOthersFolderLinkInSharedFolder,
  // The path a link to a file not yet made in a folder of root's own.
  kLinkIntoOwnFolder,
};

// What a row does.
enum class Call { kSet, kSetConf, kGetConf, kDefault };

struct PlantedCase {
  const char* name;
  const char* path;
  Planted planted;
  Call call;
  int result;
  // The victim holds this afterwards: the path is a system file, whose link
  // the library follows as documented. Empty: the victim is untouched.
  std::string victim_after = "";
  // The call is refused and neither system file nor the kernel's name changed.
  bool changes_nothing = false;
};

void PrintTo(const PlantedCase& row, std::ostream* out) { *out << row.name; }

std::string text_for(const std::string& path) {
  if (path == "/etc/hostname") return "sandbox\n";
  if (path == "/etc/hosts") return hosts_for("sandbox");
  if (path == "/etc/featuredefine.conf")
    return "CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX=\"host-\"\n";
  return sandbox::conf_with(1);
}

::testing::AssertionResult plant(const PlantedCase& row) {
  const std::string path = row.path;
  unlink(row.path);
  bool made = false;
  switch (row.planted) {
    case Planted::kLink:
      made = symlink(kVictim, row.path) == 0;
      break;
    case Planted::kFifo:
      made = mkfifo(row.path, 0666) == 0;
      break;
    case Planted::kFolder:
      // Another user's folder, holding a link where the library's file goes.
      made = mkdir(row.path, 0777) == 0 && chown(row.path, kOtherUser, kOtherUser) == 0 &&
             symlink(kVictim, (path + "/hostname.conf").c_str()) == 0;
      break;
    case Planted::kOthersFile:
      made = sandbox::write_file(path, text_for(path)) &&
             chown(row.path, kOtherUser, kOtherUser) == 0;
      break;
    case Planted::kWriteOnlyFifo:
      made = mkfifo(row.path, 0222) == 0 && chmod(row.path, 0222) == 0;
      break;
    case Planted::kOthersLinkInSharedFolder:
    case Planted::kOwnLinkInSharedFolder: {
      const uid_t owner = row.planted == Planted::kOwnLinkInSharedFolder ? 0 : kOtherUser;
      made = make_shared_folder() && symlink("/tmp/run/name", row.path) == 0 &&
             link_as(kVictim, "/tmp/run/name", owner);
      break;
    }
    case Planted::kOthersFolderLinkInSharedFolder:
      made = make_shared_folder() && symlink("/tmp/run/etc/victim", row.path) == 0 &&
             link_as("/etc", "/tmp/run/etc", kOtherUser);
      break;
    case Planted::kLinkIntoOwnFolder:
      sandbox::run({"rm", "-rf", kOwnFolder});
      made = mkdir(kOwnFolder, 0755) == 0 && symlink(kOwnFolderFile, row.path) == 0;
      break;
  }
  if (!made) return ::testing::AssertionFailure() << "cannot plant at " << path << ": " << strerror(errno);
  return ::testing::AssertionSuccess();
}

int make_call(Call call) {
  char name[HOSTNAME_BUF_SIZE];
  int flag = 0;
  switch (call) {
    case Call::kSet:
      return SetHostName(kNewName);
    case Call::kSetConf:
      return SetHostNameConf(kNewName, 0);
    case Call::kGetConf:
      return GetHostNameConf(name, &flag);
    case Call::kDefault:
      return SetDefaultHostName();
  }
  return 99;
}

// The call's result, made in a child process that may take a second at most;
// nullopt when it hung or did not end normally.
std::optional<int> call_within_a_second(Call call, bool without_override) {
  int results[2];
  if (pipe2(results, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    if (without_override &&
        !process::lower_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}).empty())
      _exit(1);
    const int result = make_call(call);
    (void)!write(results[1], &result, sizeof result);
    _exit(0);
  }
  close(results[1]);
  pollfd ready = {results[0], POLLIN, 0};
  int result = 0;
  const bool answered = poll(&ready, 1, 1000) == 1 &&
                        read(results[0], &result, sizeof result) == sizeof result;
  close(results[0]);
  if (!answered) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!answered) return std::nullopt;
  return result;
}

struct FileState {
  std::string text;
  mode_t mode;
  uid_t owner;
  bool operator==(const FileState& other) const {
    return text == other.text && mode == other.mode && owner == other.owner;
  }
};

FileState state_of(const char* path) {
  struct stat st = {};
  lstat(path, &st);
  return {sandbox::read_file(path), st.st_mode, st.st_uid};
}

class PlantedAtAPath : public SandboxTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedAtAPath, NeitherHangsNorReachesTheVictim) {
  const PlantedCase& row = GetParam();
  sandbox::World world;
  if (std::string(row.path) == sandbox::kDefaultConf) world.active_conf = std::nullopt;
  use(world);
  ASSERT_TRUE(sandbox::write_file(kVictim, kVictimText, 0600));
  ASSERT_TRUE(plant(row));
  const FileState victim = state_of(kVictim);

  const std::optional<int> result =
      call_within_a_second(row.call, row.planted == Planted::kWriteOnlyFifo);
  ASSERT_TRUE(result) << "the call did not return within a second";
  EXPECT_EQ(row.result, *result);
  if (row.victim_after.empty()) {
    EXPECT_EQ(victim, state_of(kVictim)) << sandbox::read_file(kVictim);
  } else {
    EXPECT_EQ(row.victim_after, sandbox::read_file(kVictim));
  }
  if (*result == 0 && row.call != Call::kGetConf) {
    EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
  }
  if (row.changes_nothing) {
    const std::string other = std::string(row.path) == "/etc/hosts" ? "/etc/hostname" : "/etc/hosts";
    EXPECT_EQ(text_for(other), sandbox::read_file(other));
    EXPECT_EQ(sandbox::kWorldHostname, sandbox::kernel_hostname());
  }
  if (row.planted == Planted::kLinkIntoOwnFolder) {
    EXPECT_EQ(std::string(kNewName) + "\n", sandbox::read_file(kOwnFolderFile).substr(0, 10));
  }
  if (row.planted == Planted::kOthersFile && std::string(row.path) != kStaging) {
    struct stat st;
    ASSERT_EQ(0, stat(row.path, &st));
    EXPECT_EQ(kOtherUser, st.st_uid) << "the file keeps its owner";
  }
}

const std::string kHostnameText = std::string(kNewName) + "\n";
const std::string kHostsText = hosts_for(kNewName);

INSTANTIATE_TEST_SUITE_P(
    EveryPath, PlantedAtAPath,
    ::testing::Values(
        PlantedCase{"HostnameLink", "/etc/hostname", Planted::kLink, Call::kSet, 0, kHostnameText},
        PlantedCase{"HostnameFifo", "/etc/hostname", Planted::kFifo, Call::kSet, ENXIO},
        PlantedCase{"HostnameFolder", "/etc/hostname", Planted::kFolder, Call::kSet, EISDIR},
        PlantedCase{"HostnameOthers", "/etc/hostname", Planted::kOthersFile, Call::kSet, 0},
        PlantedCase{"HostsLink", "/etc/hosts", Planted::kLink, Call::kSet, 0, kHostsText},
        PlantedCase{"HostsFifo", "/etc/hosts", Planted::kFifo, Call::kSet, ENXIO},
        PlantedCase{"HostsFolder", "/etc/hosts", Planted::kFolder, Call::kSet, EISDIR},
        PlantedCase{"HostsOthers", "/etc/hosts", Planted::kOthersFile, Call::kSet, 0},
        // A system file behind a link into a folder everyone may write: a link
        // there leads on only when it is root's, as the folder is, whatever
        // the kernel's own setting; a refused one changes nothing at all. A
        // link into root's own folder leads to a file made there.
        PlantedCase{"HostnameOthersLinkInShared", "/etc/hostname",
                    Planted::kOthersLinkInSharedFolder, Call::kSet, EACCES, "", true},
        PlantedCase{"HostsOthersLinkInShared", "/etc/hosts", Planted::kOthersLinkInSharedFolder,
                    Call::kSet, EACCES, "", true},
        PlantedCase{"HostnameOthersFolderLinkInShared", "/etc/hostname",
                    Planted::kOthersFolderLinkInSharedFolder, Call::kSet, EACCES, "", true},
        PlantedCase{"HostnameOwnLinkInShared", "/etc/hostname", Planted::kOwnLinkInSharedFolder,
                    Call::kSet, 0, kHostnameText},
        PlantedCase{"HostnameLinkIntoOwnFolder", "/etc/hostname", Planted::kLinkIntoOwnFolder,
                    Call::kSet, 0},
        // A FIFO the caller may only write: refused before any open, which
        // would wait for a reader.
        PlantedCase{"HostnameWriteOnlyFifo", "/etc/hostname", Planted::kWriteOnlyFifo, Call::kSet,
                    ENXIO, "", true},
        // The active configuration: read through a link, replaced beside it.
        PlantedCase{"ConfLink", sandbox::kActiveConf, Planted::kLink, Call::kSetConf, 0},
        PlantedCase{"ConfLinkRead", sandbox::kActiveConf, Planted::kLink, Call::kGetConf, 0},
        PlantedCase{"ConfFifo", sandbox::kActiveConf, Planted::kFifo, Call::kSetConf, -1},
        PlantedCase{"ConfFifoRead", sandbox::kActiveConf, Planted::kFifo, Call::kGetConf, -1},
        PlantedCase{"ConfFolder", sandbox::kActiveConf, Planted::kFolder, Call::kSetConf, -1},
        PlantedCase{"ConfFolderRead", sandbox::kActiveConf, Planted::kFolder, Call::kGetConf, -1},
        PlantedCase{"ConfOthers", sandbox::kActiveConf, Planted::kOthersFile, Call::kSetConf, 0},
        // The default configuration, read where the active one is missing.
        PlantedCase{"DefaultLink", sandbox::kDefaultConf, Planted::kLink, Call::kSetConf, 0},
        PlantedCase{"DefaultFifo", sandbox::kDefaultConf, Planted::kFifo, Call::kSetConf, -1},
        PlantedCase{"DefaultFifoRead", sandbox::kDefaultConf, Planted::kFifo, Call::kGetConf, -1},
        PlantedCase{"DefaultFolder", sandbox::kDefaultConf, Planted::kFolder, Call::kSetConf, -1},
        PlantedCase{"DefaultOthers", sandbox::kDefaultConf, Planted::kOthersFile, Call::kSetConf,
                    0},
        // The build configuration: whatever stands there, the lookup returns.
        PlantedCase{"BuildConfLink", "/etc/featuredefine.conf", Planted::kLink, Call::kDefault, 0},
        PlantedCase{"BuildConfFifo", "/etc/featuredefine.conf", Planted::kFifo, Call::kDefault, 0},
        PlantedCase{"BuildConfFolder", "/etc/featuredefine.conf", Planted::kFolder,
                    Call::kDefault, 0},
        // The staging name: removed without being followed, or, another
        // user's folder, refused.
        PlantedCase{"StagingLink", kStaging, Planted::kLink, Call::kSetConf, 0},
        PlantedCase{"StagingFifo", kStaging, Planted::kFifo, Call::kSetConf, 0},
        PlantedCase{"StagingFolder", kStaging, Planted::kFolder, Call::kSetConf, -1},
        PlantedCase{"StagingOthers", kStaging, Planted::kOthersFile, Call::kSetConf, 0}),
    [](const auto& info) { return std::string(info.param.name); });

using StagingLeftover = SandboxTest;

// A stopped write leaves the staging folder with a longer file than the next
// dump: the next write takes it over, and the live configuration is exactly
// the new dump, with no tail of the old one.
TEST_F(StagingLeftover, IsTakenOverAndLeavesNoTail) {
  ASSERT_EQ(0, mkdir(kStaging, 0700));
  ASSERT_TRUE(sandbox::write_file(std::string(kStaging) + "/hostname.conf",
                                  "[hostname]\nuse_default = 0\n" + std::string(251, '#') + "\n"));
  ASSERT_EQ(0, SetHostNameConf(kNewName, 0));
  const std::string recorded = sandbox::read_file(sandbox::kActiveConf);
  ASSERT_EQ(0, SetHostNameConf(kNewName, 2));
  ASSERT_EQ(0, SetHostNameConf(kNewName, 0));
  EXPECT_EQ(recorded, sandbox::read_file(sandbox::kActiveConf));
  EXPECT_EQ(std::string::npos, recorded.find('#')) << recorded;
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
}

// Created 0644 whatever the umask, the configuration too; an existing one
// keeps its owner and permission bits.
TEST_F(StagingLeftover, ConfigurationIsCreated0644OrKeepsItsMode) {
  use({.active_conf = std::nullopt});
  const mode_t saved = umask(0);
  const int result = SetHostNameConf(kNewName, 0);
  umask(saved);
  ASSERT_EQ(0, result);
  struct stat st;
  ASSERT_EQ(0, stat(sandbox::kActiveConf, &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);

  ASSERT_EQ(0, chmod(sandbox::kActiveConf, 0600));
  ASSERT_EQ(0, chown(sandbox::kActiveConf, kOtherUser, kOtherUser));
  ASSERT_EQ(0, SetHostNameConf(kNewName, 2));
  ASSERT_EQ(0, stat(sandbox::kActiveConf, &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(kOtherUser, st.st_uid);
}

// --- Nothing but a regular file opened ----------------------------------------

using NotARegularFile = SandboxTest;

// A reader waiting in its open of a FIFO at /etc/hosts goes on waiting: what
// stands at a system file's path is looked at without being opened, so no
// device's open runs (a watchdog's, a tape's), and nothing at all is written.
TEST_F(NotARegularFile, IsNeverOpened) {
  ASSERT_EQ(0, unlink("/etc/hosts"));
  ASSERT_EQ(0, mkfifo("/etc/hosts", 0666));
  int opened[2];
  ASSERT_EQ(0, pipe2(opened, O_CLOEXEC));
  const pid_t reader = fork();
  if (reader == 0) {
    const int fd = open("/etc/hosts", O_RDONLY);
    (void)!write(opened[1], "o", 1);
    _exit(fd < 0);
  }
  close(opened[1]);
  usleep(200 * 1000);  // the reader is in its open by now

  EXPECT_EQ(ENXIO, SetHostName(kNewName));
  pollfd ready = {opened[0], POLLIN, 0};
  EXPECT_EQ(0, poll(&ready, 1, 200)) << "the FIFO was opened";
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  close(opened[0]);
  EXPECT_EQ("sandbox\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ("sandbox", sandbox::kernel_hostname());
}

// A terminal at /etc/hostname never becomes the controlling terminal of a
// caller that has none, a daemon in its own session.
TEST_F(NotARegularFile, TerminalIsNoControllingTerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_LE(0, master);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  ASSERT_EQ(0, unlink("/etc/hostname"));
  ASSERT_EQ(0, symlink(ptsname(master), "/etc/hostname"));
  const pid_t daemon = fork();
  if (daemon == 0) {
    setsid();
    const int result = SetHostName(kNewName);
    const bool controlled = open("/dev/tty", O_RDWR | O_CLOEXEC) >= 0;
    _exit(result == ENXIO && !controlled ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(daemon, waitpid(daemon, &status, 0));
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused, and no terminal taken";
}

// Another process's lease on /etc/hostname (its owner may take one) would
// hold an open for writing until the kernel breaks it, 45 s later: the call
// is refused at once instead, and changes nothing.
TEST_F(NotARegularFile, LeasedFileDoesNotHoldTheCall) {
  signal(SIGIO, SIG_IGN);
  const int held = open("/etc/hostname", O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, fcntl(held, F_SETLEASE, F_RDLCK)) << strerror(errno);
  const std::optional<int> result = call_within_a_second(Call::kSet, false);
  fcntl(held, F_SETLEASE, F_UNLCK);
  close(held);
  signal(SIGIO, SIG_DFL);
  ASSERT_TRUE(result) << "the call waited for the lease";
  EXPECT_EQ(EWOULDBLOCK, *result);
  EXPECT_EQ("sandbox\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ(hosts_for("sandbox"), sandbox::read_file("/etc/hosts"));
}

// --- Huge files ---------------------------------------------------------------------

using HugeFile = SandboxTest;

// A sparse system file of 1 GiB on a file system of 16 MiB: the old file is
// cut to its first KiB before anything is written, so the call neither fills
// the file system nor takes the file's size in memory.
TEST_F(HugeFile, IsCutBeforeItIsPaddedAndCostsLittle) {
  const std::string saved = "/tmp/huge-saved-" + std::to_string(getpid());
  ASSERT_EQ(0, sandbox::run({"cp", "-a", "/etc", saved}));
  ASSERT_EQ(0, mount("small", "/etc", "tmpfs", 0, "size=16m,mode=0755"));
  ASSERT_EQ(0, sandbox::run({"cp", "-a", saved + "/.", "/etc"}));
  sandbox::run({"rm", "-rf", saved});
  for (const char* path : {"/etc/hostname", "/etc/hosts"})
    ASSERT_EQ(0, truncate(path, off_t(1) << 30)) << path;

  EXPECT_EQ(0, SetHostName(kNewName));
  expect_applied(kNewName);
  struct statvfs fs;
  ASSERT_EQ(0, statvfs("/etc", &fs));
  EXPECT_LT((fs.f_blocks - fs.f_bfree) * fs.f_frsize, 1u << 20) << "blocks left in use";
}

}  // namespace
