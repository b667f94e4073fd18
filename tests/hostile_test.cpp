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
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// The fixed name earlier writers staged the configuration under, and a name
// of the form a writer's own file takes.
constexpr char kStaging[] = "/conf/hostname.conf.new";
constexpr char kOwnName[] = "/conf/hostname.conf.0badf00d";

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
  kFolderLink,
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
  // Another user at work in /conf while the calls run: moving each writer's
  // file (or the fixed staging name) away and putting a link to root's folder
  // in its place; swapping the file at the path with a FIFO. And a writer
  // stopped while it holds its own file.
  kRenamer,
  kFifoSwapper,
  kStoppedWriter,
};
// What a link to a folder points at: root's own folder, which no call may
// change or put anything into.
constexpr char kVictimFolder[] = "/etc/victims";

// What a row does. kSetConfWrite records a flag that differs from the last.
enum class Call { kSet, kSetConf, kSetConfWrite, kGetConf, kDefault };

// A row's result when a race decides between success and a failure.
constexpr int kEither = 99;

struct PlantedCase {
  const char* name;
  const char* path;
  Planted planted;
  Call call;
  int result;
  // The victim holds this afterwards: the path is a system file, whose link
  // the library follows as documented. Empty: the victim is untouched.
  std::string victim_after = "";
  // Against another user at work: how many calls, /conf's mode, and whether
  // the calls run without /proc.
  int rounds = 1;
  mode_t conf_mode = 0755;
  bool without_proc = false;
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
  // What /conf holds as another user sees it.
  chmod(sandbox::kActiveConf, 0644);
  switch (row.planted) {
    case Planted::kLink:
      made = symlink(kVictim, row.path) == 0;
      break;
    case Planted::kFolderLink:
      made = symlink(kVictimFolder, row.path) == 0;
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
    case Planted::kRenamer:
    case Planted::kFifoSwapper:
    case Planted::kStoppedWriter:
      made = chmod("/conf", row.conf_mode) == 0 && sandbox::write_file(path, text_for(path));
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
    case Call::kSetConfWrite:
      if (GetHostNameConf(name, &flag) != 0) flag = 0;
      return SetHostNameConf(kNewName, flag == 2 ? 3 : 2);
    case Call::kGetConf:
      return GetHostNameConf(name, &flag);
    case Call::kDefault:
      return SetDefaultHostName();
  }
  return 99;
}

// The call's result, made in a child process that may take a second at most;
// nullopt when it hung or did not end normally.
std::optional<int> call_within_a_second(Call call, bool without_proc = false,
                                         bool without_override = false) {
  int results[2];
  if (pipe2(results, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    // A device whose /proc is not mounted.
    if (without_proc && (unshare(CLONE_NEWNS) != 0 ||
                         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                         umount2("/proc", MNT_DETACH) != 0))
      _exit(1);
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

// One round of the other user's work in /conf.
void move_writers_files_for_links(int round) {
  for (const std::string& name : sandbox::files_in("/conf", "hostname.conf.")) {
    const std::string path = "/conf/" + name;
    const std::string moved = "/conf/moved-" + std::to_string(round);
    if (rename(path.c_str(), moved.c_str()) == 0) symlink(kVictimFolder, path.c_str());
  }
}

void swap_with_fifo(const char* path) {
  renameat2(AT_FDCWD, path, AT_FDCWD, "/conf/fifo", RENAME_EXCHANGE);
}

// The process of a row's attacker, from the row's start to its end: another
// user's endless loop, or a writer stopped under strace right after it locked
// its own file, before a byte is written into it. It runs with umask 0: its
// own file must be its user's alone all the same.
class Attacker {
 public:
  explicit Attacker(const PlantedCase& row) {
    if (row.planted == Planted::kStoppedWriter) {
      stop_a_writer();
    } else if (row.planted == Planted::kRenamer || row.planted == Planted::kFifoSwapper) {
      work_as_another_user(row);
    }
  }
  ~Attacker() {
    if (stopped_ > 0) kill(stopped_, SIGKILL);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  // Empty, or why the attacker is not at work.
  const std::string& error() const { return error_; }

  // Lets a stopped writer go on to its end: its exit status (0 when its call
  // succeeded), 0 when no writer was stopped, -1 when it does not end.
  int resume() {
    if (stopped_ <= 0) return 0;
    kill(stopped_, SIGCONT);
    stopped_ = -1;
    int status = 0;
    for (int wait = 0; wait < 500; ++wait, usleep(10000)) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

 private:
  void work_as_another_user(const PlantedCase& row) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(1);
    if (row.planted == Planted::kFifoSwapper && mkfifo("/conf/fifo", 0666) != 0) _exit(1);
    for (int round = 0;; ++round) {
      if (row.planted == Planted::kRenamer) move_writers_files_for_links(round);
      else swap_with_fifo(row.path);
    }
  }

  void stop_a_writer() {
#if defined(HOSTNAME_CALL_DRIVER)
    if (HOSTNAME_EMULATOR[0] != '\0') {
      error_ = "skip: the stopped writer runs natively";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      umask(0);
      execlp("strace", "strace", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
             "inject=flock:signal=SIGSTOP:when=1", "--", HOSTNAME_CALL_DRIVER,
             "SetHostNameConf", sandbox::kWorldHostname, "2", nullptr);
      _exit(127);
    }
    // The writer, strace's child, stopped.
    const std::string children = "/proc/" + std::to_string(pid_) + "/task/" +
                                 std::to_string(pid_) + "/children";
    for (int wait = 0; wait < 500; ++wait, usleep(10000)) {
      stopped_ = atoi(sandbox::read_file(children).c_str());
      if (stopped_ <= 0) continue;
      const std::string stat = sandbox::read_file("/proc/" + std::to_string(stopped_) + "/stat");
      const size_t state = stat.rfind(") ");
      const std::vector<std::string> own = sandbox::conf_leftovers();
      if (state == std::string::npos || (stat[state + 2] != 't' && stat[state + 2] != 'T') ||
          own.size() != 1)
        continue;
      struct stat file;
      if (lstat(("/conf/" + own[0]).c_str(), &file) != 0 || (file.st_mode & 07777) != 0600)
        error_ = "the writer's own file is not 0600 while it is written";
      return;
    }
    error_ = "the writer did not stop";
#else
    error_ = "skip: no writer to stop in this build";
#endif
  }

  pid_t pid_ = -1;
  pid_t stopped_ = -1;
  std::string error_;
};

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

// The victim folder's mode, owner and names.
FileState folder_state() {
  struct stat st = {};
  lstat(kVictimFolder, &st);
  std::string names;
  for (const std::string& name : sandbox::files_in(kVictimFolder)) names += name + "\n";
  return {names, st.st_mode, st.st_uid};
}

// Both victims, as a row found them.
void plant_victims() {
  ASSERT_TRUE(sandbox::write_file(kVictim, kVictimText, 0600));
  ASSERT_EQ(0, mkdir(kVictimFolder, 0755));
}

// What a writer leaves in /conf besides the configuration, but for what a
// row planted there itself.
std::vector<std::string> leftovers_but(const std::string& planted) {
  std::vector<std::string> left = sandbox::conf_leftovers();
  left.erase(std::remove(left.begin(), left.end(), planted.substr(planted.rfind('/') + 1)),
             left.end());
  return left;
}

class PlantedAtAPath : public SandboxTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedAtAPath, NeitherHangsNorReachesTheVictim) {
  const PlantedCase& row = GetParam();
  sandbox::World world;
  if (std::string(row.path) == sandbox::kDefaultConf) world.active_conf = std::nullopt;
  use(world);
  ASSERT_NO_FATAL_FAILURE(plant_victims());
  ASSERT_TRUE(plant(row));
  const FileState victim = state_of(kVictim);
  const FileState victims = folder_state();

  Attacker attacker(row);
  if (attacker.error().rfind("skip: ", 0) == 0) GTEST_SKIP() << attacker.error();
  ASSERT_EQ("", attacker.error());
  std::optional<int> result;
  for (int round = 0; round < row.rounds; ++round) {
    result = call_within_a_second(row.call, row.without_proc,
                                  row.planted == Planted::kWriteOnlyFifo);
    ASSERT_TRUE(result) << "call " << round << " did not return within a second";
    if (row.result == kEither) {
      EXPECT_TRUE(*result == 0 || *result == -1) << *result;
    } else {
      ASSERT_EQ(row.result, *result) << "call " << round;
    }
  }
  if (row.victim_after.empty()) {
    EXPECT_EQ(victim, state_of(kVictim)) << sandbox::read_file(kVictim);
  } else {
    EXPECT_EQ(row.victim_after, sandbox::read_file(kVictim));
  }
  // A writer resumed after others went on without it finds its own file
  // where it left it, and installs it.
  EXPECT_EQ(0, attacker.resume());
  EXPECT_EQ(victims, folder_state());
  if (*result == 0 && row.call != Call::kGetConf && row.rounds == 1) {
    EXPECT_EQ(std::vector<std::string>(), leftovers_but(row.path));
  }
  if (row.changes_nothing) {
    const std::string other = std::string(row.path) == "/etc/hosts" ? "/etc/hostname" : "/etc/hosts";
    EXPECT_EQ(text_for(other), sandbox::read_file(other));
    EXPECT_EQ(sandbox::kWorldHostname, sandbox::kernel_hostname());
  }
  if (row.planted == Planted::kLinkIntoOwnFolder) {
    EXPECT_EQ(std::string(kNewName) + "\n", sandbox::read_file(kOwnFolderFile).substr(0, 10));
  }
  if (row.planted == Planted::kOthersFile) {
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
                    Planted::kOthersLinkInSharedFolder, Call::kSet, EACCES, "", 1, 0755, false,
                    true},
        PlantedCase{"HostsOthersLinkInShared", "/etc/hosts", Planted::kOthersLinkInSharedFolder,
                    Call::kSet, EACCES, "", 1, 0755, false, true},
        PlantedCase{"HostnameOthersFolderLinkInShared", "/etc/hostname",
                    Planted::kOthersFolderLinkInSharedFolder, Call::kSet, EACCES, "", 1, 0755, false,
                    true},
        PlantedCase{"HostnameOwnLinkInShared", "/etc/hostname", Planted::kOwnLinkInSharedFolder,
                    Call::kSet, 0, kHostnameText},
        PlantedCase{"HostnameLinkIntoOwnFolder", "/etc/hostname", Planted::kLinkIntoOwnFolder,
                    Call::kSet, 0},
        // A FIFO the caller may only write: refused before any open, which
        // would wait for a reader.
        PlantedCase{"HostnameWriteOnlyFifo", "/etc/hostname", Planted::kWriteOnlyFifo, Call::kSet,
                    ENXIO, "", 1, 0755, false, true},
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
        PlantedCase{"ConfFolderLink", sandbox::kActiveConf, Planted::kFolderLink,
                    Call::kSetConf, -1},
        PlantedCase{"ConfFolderLinkRead", sandbox::kActiveConf, Planted::kFolderLink,
                    Call::kGetConf, -1},
        // A writer's own files are named at random beside the active one:
        // what stands at such a name, or at the fixed name earlier writers
        // staged under, is neither followed nor in the way, and another
        // user's is left alone.
        PlantedCase{"OwnNameLink", kOwnName, Planted::kLink, Call::kSetConf, 0},
        PlantedCase{"OwnNameFolderLink", kOwnName, Planted::kFolderLink, Call::kSetConf, 0},
        PlantedCase{"OwnNameFifo", kOwnName, Planted::kFifo, Call::kSetConf, 0},
        PlantedCase{"OwnNameFolder", kOwnName, Planted::kFolder, Call::kSetConf, 0},
        PlantedCase{"OwnNameOthers", kOwnName, Planted::kOthersFile, Call::kSetConf, 0},
        PlantedCase{"StagingLink", kStaging, Planted::kLink, Call::kSetConf, 0},
        PlantedCase{"StagingFolderLink", kStaging, Planted::kFolderLink, Call::kSetConf, 0},
        PlantedCase{"StagingFifo", kStaging, Planted::kFifo, Call::kSetConf, 0},
        PlantedCase{"StagingFolder", kStaging, Planted::kFolder, Call::kSetConf, 0},
        PlantedCase{"StagingOthers", kStaging, Planted::kOthersFile, Call::kSetConf, 0},
        // Another user at work in a /conf that all may write. Without /proc,
        // the library writes nothing there unless the sticky bit keeps each
        // name to its owner.
        PlantedCase{"Renamer", sandbox::kActiveConf, Planted::kRenamer, Call::kSetConfWrite,
                    kEither, "", 200, 0777},
        PlantedCase{"RenamerWithoutProc", sandbox::kActiveConf, Planted::kRenamer,
                    Call::kSetConfWrite, -1, "", 50, 0777, true},
        PlantedCase{"RenamerWithoutProcSticky", sandbox::kActiveConf, Planted::kRenamer,
                    Call::kSetConfWrite, 0, "", 100, 01777, true},
        PlantedCase{"FifoSwapperRead", sandbox::kActiveConf, Planted::kFifoSwapper,
                    Call::kGetConf, kEither, "", 60, 0777},
        PlantedCase{"FifoSwapperWrite", sandbox::kActiveConf, Planted::kFifoSwapper,
                    Call::kSetConfWrite, kEither, "", 60, 0777},
        // A writer stopped with its own file written: a write and then a call
        // with nothing to write go on without it.
        PlantedCase{"StoppedWriter", sandbox::kActiveConf, Planted::kStoppedWriter,
                    Call::kSetConf, 0, "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

using OwnFiles = SandboxTest;

// A writer killed before its rename leaves its own file, unlocked: the next
// call removes it, also one with nothing to write, and the live
// configuration is exactly the new text, with no tail of the left one.
TEST_F(OwnFiles, LeftByAKilledWriterAreRemoved) {
  const std::string left = "[hostname]\nuse_default = 0\n" + std::string(251, '#') + "\n";
  ASSERT_TRUE(sandbox::write_file(kOwnName, left, 0600));
  ASSERT_EQ(0, SetHostNameConf(kNewName, 2));
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
  const std::string recorded = sandbox::read_file(sandbox::kActiveConf);
  EXPECT_EQ(std::string::npos, recorded.find('#')) << recorded;

  ASSERT_TRUE(sandbox::write_file(kOwnName, left, 0600));
  ASSERT_EQ(0, SetHostNameConf(kNewName, 2));
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
  EXPECT_EQ(recorded, sandbox::read_file(sandbox::kActiveConf));
}

// Created 0644 whatever the umask, the configuration too; an existing one
// keeps its owner and permission bits.
TEST_F(OwnFiles, ConfigurationIsCreated0644OrKeepsItsMode) {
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

  // Only the group differs from the writer's.
  ASSERT_EQ(0, chown(sandbox::kActiveConf, 0, 42));
  ASSERT_EQ(0, SetHostNameConf(kNewName, 3));
  ASSERT_EQ(0, stat(sandbox::kActiveConf, &st));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(42u, st.st_gid);

  // A link at the name: the file it points at, which the loader read, gives
  // the owner and mode; the link itself (0777) does not.
  ASSERT_TRUE(sandbox::write_file(kVictim, sandbox::conf_with(0), 0640));
  ASSERT_EQ(0, chown(kVictim, kOtherUser, 42));
  ASSERT_EQ(0, unlink(sandbox::kActiveConf));
  ASSERT_EQ(0, symlink(kVictim, sandbox::kActiveConf));
  ASSERT_EQ(0, SetHostNameConf(kNewName, 2));
  ASSERT_EQ(0, lstat(sandbox::kActiveConf, &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(kOtherUser, st.st_uid);
  EXPECT_EQ(42u, st.st_gid);
  EXPECT_EQ(sandbox::conf_with(0), sandbox::read_file(kVictim)) << "the link's file is untouched";
}

// A writer that may write in /conf but does not own it (nor is root) cannot
// have the folder listed without its access time: it is listed as usual, and
// the choice is recorded. The default name is in force, so that the writer
// needs no right to set the kernel's name.
TEST_F(OwnFiles, AWriterInAFolderItDoesNotOwnRecords) {
  use({.hostname = sandbox::kDefaultName, .active_conf = sandbox::conf_with(0)});
  ASSERT_EQ(0, chmod("/conf", 0777));
  ASSERT_EQ(0, chown(sandbox::kActiveConf, kOtherUser, kOtherUser));
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    _exit(SetHostNameConf(nullptr, 1) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  char name[HOSTNAME_BUF_SIZE];
  int use_default = 0;
  ASSERT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_EQ(1, use_default);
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
  // The ARM guest's start-up mounts no pseudo-terminals.
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal: " << strerror(errno);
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
