// The recorded choice: use_default in the first section of
// /conf/hostname.conf, set with the host name it selects and read back with
// the current host name.
#include "hostname.h"

#include "faults.h"
#include "fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using diag::kCritical;
using diag::kDebug;
using diag::kInfo;
using diag::kWarning;
using diag::message;
using diag::runtime_message;

constexpr char kActive[] = "/conf/hostname.conf";
constexpr char kDefaultName[] = "host-001A2B3C4D5E";
constexpr char kNotLoaded[] = "Unable to find/load/parse Configuration file : %s";
constexpr char kNoSection[] = "Unable to get setion name of configuration file : %s";

// What the descriptor fd receives while body runs.
std::string capture(int fd, const std::function<void()>& body) {
  fflush(nullptr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "<no pipe>";
  const int saved = dup(fd);
  dup2(pipe_ends[1], fd);
  close(pipe_ends[1]);
  body();
  fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(pipe_ends[0]);
  return text;
}

// A section as the INI library writes it back.
std::string section(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "\n[" + name + "]\n";
  for (const auto& [key, value] : entries) {
    char line[256];
    snprintf(line, sizeof line, "%-30s = %s\n", key.c_str(), value.c_str());
    text += line;
  }
  return text + "\n";
}

// The whole file as written back: its sections and a blank line.
std::string dumped(const std::string& sections) { return sections + "\n"; }

// The usual file, with its one entry.
std::string conf_text(const std::string& value) {
  return dumped(section("hostname", {{"use_default", value}}));
}

using SetConf = SandboxTest;
using GetConf = SandboxTest;

struct FlagCase {
  int flag;
  const char* recorded;  // the value text in the file
  int read_back;         // what GetHostNameConf reports then
};

void PrintTo(const FlagCase& flag, std::ostream* out) { *out << flag.flag; }

class Flag : public SandboxTest, public ::testing::WithParamInterface<FlagCase> {};

// An explicit name is applied and the flag recorded as given; reading keeps
// its low 8 bits and logs the whole value.
TEST_P(Flag, IsRecordedAsGivenAndReadBackInEightBits) {
  const FlagCase& flag = GetParam();
  EXPECT_EQ(0, SetHostNameConf("chosen", flag.flag));
  EXPECT_EQ("chosen", sandbox::kernel_hostname());
  EXPECT_EQ(conf_text(flag.recorded), sandbox::read_file(kActive));
  EXPECT_NOTHING_LOGGED();

  char name[HOSTNAME_BUF_SIZE];
  int use_default = -7;
  EXPECT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_STREQ("chosen", name);
  EXPECT_EQ(flag.read_back, use_default);
  EXPECT_LOG(runtime_message(kDebug, "[%s:%d]Configured %s value is %x \n", "use_default",
                             static_cast<unsigned>(flag.flag)));
}

INSTANTIATE_TEST_SUITE_P(Values, Flag,
                         ::testing::Values(FlagCase{0, "0", 0}, FlagCase{2, "2", 2},
                                           FlagCase{255, "255", 255}, FlagCase{257, "257", 1},
                                           FlagCase{300, "300", 44}));

// A negative flag is written as the unsigned form of its 32 bits.
TEST_F(SetConf, RecordsANegativeFlagUnsigned) {
  EXPECT_EQ(0, SetHostNameConf("chosen", -2));
  EXPECT_EQ(conf_text("4294967294"), sandbox::read_file(kActive));
}

TEST_F(SetConf, AppliesTheDefaultForFlagOne) {
  for (const char* name : {static_cast<const char*>(nullptr), "ignored"}) {
    use({.active_conf = "[hostname]\nuse_default = 0\n"});
    EXPECT_EQ(0, SetHostNameConf(name, 1));
    EXPECT_EQ(kDefaultName, sandbox::kernel_hostname());
    EXPECT_EQ(conf_text("1"), sandbox::read_file(kActive));
    EXPECT_NOTHING_LOGGED();
  }
}

// The empty name means the default host name, and the flag as given.
TEST_F(SetConf, AppliesTheDefaultForTheEmptyName) {
  EXPECT_EQ(0, SetHostNameConf("", 0));
  EXPECT_EQ(kDefaultName, sandbox::kernel_hostname());
  EXPECT_EQ(conf_text("0"), sandbox::read_file(kActive));
}

TEST_F(SetConf, RecordsWhenTheDefaultIsInForceAlready) {
  use({.hostname = kDefaultName, .etc_hostname = "stale\n"});
  EXPECT_EQ(0, SetHostNameConf(nullptr, 1));
  EXPECT_EQ("stale\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ(conf_text("1"), sandbox::read_file(kActive));
}

// Everything else the file holds is written back with the entry; sections and
// keys in iniparser's lower case.
TEST_F(SetConf, KeepsTheRestOfTheFile) {
  use({.active_conf = "# device settings\n[HostName]\nColour = blue\nUSE_DEFAULT = 1\n\n"
                      "[net]\nmode = dhcp\n"});
  EXPECT_EQ(0, SetHostNameConf("chosen", 0));
  EXPECT_EQ(dumped(section("hostname", {{"colour", "blue"}, {"use_default", "0"}}) +
                   section("net", {{"mode", "dhcp"}})),
            sandbox::read_file(kActive));
}

// The file is replaced by a new one, which takes the old one's owner and
// permission bits, and only those: set-id and sticky bits are dropped, so a
// rewrite never hands out more than the permissions say.
TEST_F(SetConf, KeepsTheFilesOwnerAndPermissions) {
  const struct {
    mode_t before, after;
  } kModes[] = {{0644, 0644}, {0600, 0600}, {0640, 0640}, {06777, 0777}, {01644, 0644}};
  for (const auto& mode : kModes) {
    use({});
    ASSERT_EQ(0, chmod(kActive, mode.before));
    EXPECT_EQ(0, SetHostNameConf("chosen", 0));
    struct stat st;
    ASSERT_EQ(0, stat(kActive, &st));
    EXPECT_EQ(mode.after, st.st_mode & 07777) << std::oct << mode.before;
  }
  // Another owner, where this process may give files away (as root, not as an
  // ordinary user mapped to root).
  use({});
  if (chown(kActive, 1234, 1235) != 0) GTEST_SKIP() << "no other owner can be set here";
  EXPECT_EQ(0, SetHostNameConf("chosen", 0));
  struct stat st;
  ASSERT_EQ(0, stat(kActive, &st));
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_EQ(1235u, st.st_gid);
}

// On a first boot only the default configuration exists; the active file is
// made from it.
TEST_F(SetConf, StartsFromTheDefaultConfiguration) {
  use({.active_conf = std::nullopt, .default_conf = "[hostname]\nuse_default = 1\nmodel = x1\n"});
  EXPECT_EQ(0, SetHostNameConf("chosen", 0));
  EXPECT_EQ(dumped(section("hostname", {{"use_default", "0"}, {"model", "x1"}})),
            sandbox::read_file(kActive));
  EXPECT_EQ("[hostname]\nuse_default = 1\nmodel = x1\n",
            sandbox::read_file("/etc/defconfig/hostname.conf"));
}

// Refused before anything changes.
TEST_F(SetConf, RefusesBadArguments) {
  struct Case {
    const char* name;
    std::vector<diag::Expected> log;
  };
  const std::string too_long(64, 'n');
  const Case cases[] = {
      {nullptr, {}},
      {too_long.c_str(), {message(kCritical, "Buffer overflow\n")}},
  };
  for (const Case& refused : cases) {
    use({});
    const sandbox::Snapshot before = sandbox::snapshot();
    EXPECT_EQ(-1, SetHostNameConf(refused.name, 0));
    EXPECT_EQ(before, sandbox::snapshot());
    EXPECT_TRUE(diag::matches(refused.log));
  }
}

// The name is not applied, so the choice is not recorded either.
TEST_F(SetConf, LeavesTheFileWhenTheNameFails) {
  const sandbox::Snapshot before = sandbox::snapshot();
  EXPECT_EQ(-1, SetHostNameConf("two words", 0));
  EXPECT_EQ(before, sandbox::snapshot());
  EXPECT_LOG(message(kWarning, "SetHostName: Invalid name\n"));
}

TEST_F(SetConf, LeavesTheFileWhenTheDefaultIsTooLong) {
  use({.prefix = std::string(52, 'p')});
  const sandbox::Snapshot before = sandbox::snapshot();
  EXPECT_EQ(-1, SetHostNameConf(nullptr, 1));
  EXPECT_EQ(before, sandbox::snapshot());
  EXPECT_LOG(message(kCritical, "Buffer overflow"));
}

// The host name stays applied when the configuration cannot be loaded.
TEST_F(SetConf, ReportsAConfigurationItCannotLoad) {
  use({.active_conf = std::nullopt, .default_conf = std::nullopt});
  EXPECT_EQ(-1, SetHostNameConf("chosen", 0));
  EXPECT_EQ("chosen", sandbox::kernel_hostname());
  EXPECT_EQ("<missing>", sandbox::read_file(kActive));
  EXPECT_LOG(message(kCritical, kNotLoaded, kActive));
}

// A file without a section: sectionless keys or nothing at all.
TEST_F(SetConf, ReportsAFileWithoutASection) {
  for (const char* text : {"use_default = 0\n", ""}) {
    use({.active_conf = text});
    EXPECT_EQ(-1, SetHostNameConf("chosen", 0));
    EXPECT_EQ("chosen", sandbox::kernel_hostname());
    EXPECT_EQ(text, sandbox::read_file(kActive));
    EXPECT_LOG(message(kInfo, kNoSection, kActive));
  }
}

// A key longer than 63 characters would name another entry: refused. A
// section name of 51 characters still makes a key that fits.
TEST_F(SetConf, RefusesASectionNameTooLongForTheKey) {
  const std::string longest = "[" + std::string(51, 's') + "]\nuse_default = 0\n";
  use({.active_conf = longest});
  EXPECT_EQ(0, SetHostNameConf("chosen", 2));
  EXPECT_EQ(dumped(section(std::string(51, 's'), {{"use_default", "2"}})),
            sandbox::read_file(kActive));

  const std::string too_long = "[" + std::string(52, 's') + "]\nuse_default = 0\n";
  use({.active_conf = too_long});
  EXPECT_EQ(-1, SetHostNameConf("chosen", 2));
  EXPECT_EQ(too_long, sandbox::read_file(kActive));
  EXPECT_LOG(message(kCritical, "Buffer overflow\n"));
}

// The old file survives a write that fails, and no temporary file is left.
TEST_F(SetConf, KeepsTheOldFileWhenItCannotWrite) {
  struct Fault {
    const char* name;
    std::function<std::string()> make;
  };
  const Fault faults_[] = {
      {"read-only /conf", [] { return faults::make_read_only("/conf"); }},
      {"full /conf", [] {
         const std::string old = sandbox::read_file(kActive);
         if (mount("sandbox", "/conf", "tmpfs", 0, "size=16k") != 0) return std::string("tmpfs");
         sandbox::write_file(kActive, old);
         const int filler = open("/conf/filler", O_WRONLY | O_CREAT, 0644);
         const std::string block(4096, 'f');
         while (write(filler, block.data(), block.size()) > 0) {
         }
         close(filler);
         return std::string();
       }},
  };
  for (const Fault& fault : faults_) {
    use({});
    ASSERT_EQ("", fault.make()) << fault.name;
    const std::vector<std::string> files = sandbox::files_in("/conf");
    const std::string old = sandbox::read_file(kActive);
    EXPECT_EQ(-1, SetHostNameConf("chosen", 0)) << fault.name;
    EXPECT_EQ(old, sandbox::read_file(kActive)) << fault.name;
    EXPECT_EQ(files, sandbox::files_in("/conf")) << fault.name;
    EXPECT_LOG(message(kCritical, "Could not dump config file : %s\n", kActive));
  }
}

TEST_F(GetConf, ReportsAMissingOrUnsetEntryAsTheDefault) {
  for (const char* text : {"[hostname]\nother = 3\n", "[hostname]\nuse_default = -1\n"}) {
    use({.active_conf = text});
    char name[HOSTNAME_BUF_SIZE];
    int use_default = -7;
    EXPECT_EQ(0, GetHostNameConf(name, &use_default));
    EXPECT_STREQ("sandbox", name);
    EXPECT_EQ(1, use_default);
    EXPECT_LOG(message(kCritical, "Configuration %s is not found\n", "use_default"));
  }
}

// Whatever the first section is called, and in any case.
TEST_F(GetConf, ReadsTheFirstSection) {
  use({.active_conf = "[Device]\nUse_Default = 0\n[hostname]\nuse_default = 2\n"});
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -7;
  EXPECT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_EQ(0, use_default);
}

TEST_F(GetConf, FallsBackToTheDefaultConfiguration) {
  use({.active_conf = std::nullopt, .default_conf = "[hostname]\nuse_default = 0\n"});
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -7;
  EXPECT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_EQ(0, use_default);
}

// The one message on standard output, without a newline; nothing on standard
// error from the INI library.
TEST_F(GetConf, ReportsAnUnloadableFileOnStandardOutput) {
  const std::optional<std::string> unloadable[][2] = {
      {std::nullopt, std::nullopt},                             // neither file
      {"[hostname]\nthis line is no entry\n", std::nullopt},  // a syntax error
  };
  for (const auto& [active, fallback] : unloadable) {
    use({.active_conf = active, .default_conf = fallback});
    char name[HOSTNAME_BUF_SIZE];
    int use_default = -7;
    int result = 0;
    std::string out;
    const std::string err = capture(STDERR_FILENO, [&] {
      out = capture(STDOUT_FILENO, [&] { result = GetHostNameConf(name, &use_default); });
    });
    EXPECT_EQ(-1, result);
    EXPECT_EQ("Unable to find/load/parse Configuration file : /conf/hostname.conf", out);
    EXPECT_EQ("", err);
    EXPECT_STREQ("sandbox", name);
    EXPECT_EQ(-7, use_default);
    EXPECT_NOTHING_LOGGED();
  }
}

TEST_F(GetConf, ReportsAFileWithoutASection) {
  for (const char* text : {"use_default = 0\n", ""}) {
    use({.active_conf = text});
    char name[HOSTNAME_BUF_SIZE];
    int use_default = -7;
    EXPECT_EQ(-1, GetHostNameConf(name, &use_default));
    EXPECT_STREQ("sandbox", name);
    EXPECT_EQ(-7, use_default);
    EXPECT_LOG(message(kInfo, kNoSection, kActive));
  }
}

TEST_F(GetConf, RefusesASectionNameTooLongForTheKey) {
  use({.active_conf = "[" + std::string(52, 's') + "]\nuse_default = 0\n"});
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -7;
  EXPECT_EQ(-1, GetHostNameConf(name, &use_default));
  EXPECT_EQ(-7, use_default);
  EXPECT_LOG(message(kCritical, "Buffer overflow\n"));
}

TEST_F(GetConf, FailsWithoutTouchingTheFlag) {
  int use_default = -7;
  EXPECT_EQ(-1, GetHostNameConf(nullptr, &use_default));
  EXPECT_NOTHING_LOGGED();

  use({.hostname = std::string(64, 'n')});
  char name[HOSTNAME_BUF_SIZE];
  EXPECT_EQ(-1, GetHostNameConf(name, &use_default));
  EXPECT_EQ(-7, use_default);
  EXPECT_LOG(message(kCritical, "GetHostName: gethostname() failed\n"));
}

}  // namespace
