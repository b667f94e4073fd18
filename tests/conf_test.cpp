// The recorded choice: use_default in the first section of
// /conf/hostname.conf, set with the host name it selects and read back with
// the current host name. A configuration or folder that cannot be read or
// written is a row of the fault matrix (faults_test.cpp).
#include "hostname.h"

#include "fixture.h"
#include "messages.h"
#include "process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using diag::kCritical;
using diag::kWarning;
using diag::message;
using sandbox::conf_with;
using sandbox::kActiveConf;
using sandbox::kDefaultName;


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
  EXPECT_EQ(conf_text(flag.recorded), sandbox::read_file(kActiveConf));
  EXPECT_NOTHING_LOGGED();

  char name[HOSTNAME_BUF_SIZE];
  int use_default = kUntouchedFlag;
  EXPECT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_STREQ("chosen", name);
  EXPECT_EQ(flag.read_back, use_default);
  EXPECT_LOG(messages::configured(flag.flag));
}

INSTANTIATE_TEST_SUITE_P(Values, Flag,
                         ::testing::Values(FlagCase{0, "0", 0}, FlagCase{2, "2", 2},
                                           FlagCase{255, "255", 255}, FlagCase{257, "257", 1},
                                           FlagCase{300, "300", 44}));

// A negative flag is written as the unsigned form of its 32 bits.
TEST_F(SetConf, RecordsANegativeFlagUnsigned) {
  EXPECT_EQ(0, SetHostNameConf("chosen", -2));
  EXPECT_EQ(conf_text("4294967294"), sandbox::read_file(kActiveConf));
}

// Flag -1 is written 4294967295. Where the platform's integer lookup converts
// in 64 bits, that reads back as -1, the lookup's "missing", which means the
// default: the text is refused as one that does not read back, and the
// explicit name applied stays without a record. Converted in 32 bits (the
// device's), the number stops at 2147483647: an explicit choice, 255.
TEST_F(SetConf, NeverRecordsFlagMinusOneAsTheDefault) {
  use({.active_conf = conf_with(0)});
  const int result = SetHostNameConf("chosen", -1);
  EXPECT_EQ("chosen", sandbox::kernel_hostname());
  if (sizeof(long) > 4) {
    EXPECT_EQ(-1, result);
    EXPECT_LOG(messages::not_read_back(), messages::not_dumped());
    EXPECT_EQ(conf_with(0), sandbox::read_file(kActiveConf));
  } else {
    EXPECT_EQ(0, result);
    EXPECT_EQ(conf_text("4294967295"), sandbox::read_file(kActiveConf));
  }
  char name[HOSTNAME_BUF_SIZE];
  int use_default = kUntouchedFlag;
  ASSERT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_EQ(sizeof(long) > 4 ? 0 : 255, use_default);
}

// A section without the entry: the flag asked for is written, also 0, which
// is not what the missing entry reads as.
TEST_F(SetConf, RecordsTheFlagWhereTheEntryIsMissing) {
  for (const int flag : {0, 1, 2}) {
    use({.active_conf = "[hostname]\n"});
    EXPECT_EQ(0, SetHostNameConf("chosen", flag)) << flag;
    EXPECT_EQ(conf_text(std::to_string(flag)), sandbox::read_file(kActiveConf)) << flag;
  }
}

TEST_F(SetConf, AppliesTheDefaultForFlagOne) {
  for (const char* name : {static_cast<const char*>(nullptr), "ignored"}) {
    use({.active_conf = conf_with(0)});
    EXPECT_EQ(0, SetHostNameConf(name, 1));
    EXPECT_EQ(kDefaultName, sandbox::kernel_hostname());
    EXPECT_EQ(conf_text("1"), sandbox::read_file(kActiveConf));
    EXPECT_NOTHING_LOGGED();
  }
}

// The empty name means the default host name, and the flag as given.
TEST_F(SetConf, AppliesTheDefaultForTheEmptyName) {
  EXPECT_EQ(0, SetHostNameConf("", 0));
  EXPECT_EQ(kDefaultName, sandbox::kernel_hostname());
  EXPECT_EQ(conf_text("0"), sandbox::read_file(kActiveConf));
}

// The default in force and 1 recorded in the active file already: nothing
// is written at all, not even the configuration.
TEST_F(SetConf, WritesNothingWhenTheDefaultIsInForceAndRecordedAlready) {
  use({.hostname = kDefaultName, .etc_hostname = "stale\n"});
  EXPECT_EQ(0, SetHostNameConf(nullptr, 1));
  EXPECT_EQ("stale\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ(sandbox::conf_with(1), sandbox::read_file(kActiveConf));
}

// Looking at /conf for a stopped writer's leftovers writes nothing to it: its
// access time, which a read after a change would update, stays as it was,
// in a call with nothing to write and in one that writes.
TEST_F(SetConf, ListsTheFolderWithoutWritingItsAccessTime) {
  ASSERT_EQ(0, SetHostNameConf("chosen", 2));
  const timespec long_ago[2] = {{1, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "/conf", long_ago, 0));
  for (const int flag : {2, 3}) {
    EXPECT_EQ(0, SetHostNameConf("chosen", flag));
    struct stat st;
    ASSERT_EQ(0, stat("/conf", &st));
    EXPECT_EQ(1, st.st_atim.tv_sec) << "flag " << flag;
  }
  EXPECT_EQ(conf_text("3"), sandbox::read_file(kActiveConf));
}

// Everything else the file holds is written back with the entry; sections and
// keys in iniparser's lower case.
TEST_F(SetConf, KeepsTheRestOfTheFile) {
  use({.active_conf = "# device settings\n[HostName]\nColour = blue\nUSE_DEFAULT = 1\n\n"
                      "[net]\nmode = dhcp\n"});
  EXPECT_EQ(0, SetHostNameConf("chosen", 0));
  EXPECT_EQ(dumped(section("hostname", {{"colour", "blue"}, {"use_default", "0"}}) +
                   section("net", {{"mode", "dhcp"}})),
            sandbox::read_file(kActiveConf));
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
    ASSERT_EQ(0, chmod(kActiveConf, mode.before));
    EXPECT_EQ(0, SetHostNameConf("chosen", 0));
    struct stat st;
    ASSERT_EQ(0, stat(kActiveConf, &st));
    EXPECT_EQ(mode.after, st.st_mode & 07777) << std::oct << mode.before;
  }
  // Another owner, where this process may give files away (as root, not as an
  // ordinary user mapped to root).
  use({});
  if (chown(kActiveConf, 1234, 1235) != 0) GTEST_SKIP() << "no other owner can be set here";
  EXPECT_EQ(0, SetHostNameConf("chosen", 0));
  struct stat st;
  ASSERT_EQ(0, stat(kActiveConf, &st));
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_EQ(1235u, st.st_gid);
}

// On a first boot only the default configuration exists; the active file is
// made from it.
TEST_F(SetConf, StartsFromTheDefaultConfiguration) {
  use({.active_conf = std::nullopt, .default_conf = "[hostname]\nuse_default = 1\nmodel = x1\n"});
  EXPECT_EQ(0, SetHostNameConf("chosen", 0));
  EXPECT_EQ(dumped(section("hostname", {{"use_default", "0"}, {"model", "x1"}})),
            sandbox::read_file(kActiveConf));
  EXPECT_EQ("[hostname]\nuse_default = 1\nmodel = x1\n",
            sandbox::read_file(sandbox::kDefaultConf));
}

// No name at all, or one that no name buffer could read back.
TEST_F(SetConf, RefusesANullOrOverlongNameBeforeAnyChange) {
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

// A key longer than 63 characters would name another entry: refused. A
// section name of 51 characters still makes a key that fits.
TEST_F(SetConf, RefusesASectionNameTooLongForTheKey) {
  const std::string longest = "[" + std::string(51, 's') + "]\nuse_default = 0\n";
  use({.active_conf = longest});
  EXPECT_EQ(0, SetHostNameConf("chosen", 2));
  EXPECT_EQ(dumped(section(std::string(51, 's'), {{"use_default", "2"}})),
            sandbox::read_file(kActiveConf));

  const std::string too_long = "[" + std::string(52, 's') + "]\nuse_default = 0\n";
  use({.active_conf = too_long});
  EXPECT_EQ(-1, SetHostNameConf("chosen", 2));
  EXPECT_EQ(too_long, sandbox::read_file(kActiveConf));
  EXPECT_LOG(message(kCritical, "Buffer overflow\n"));
}

// A configuration and what GetHostNameConf reads from it.
struct ReadCase {
  const char* name;
  std::optional<std::string> active, fallback;
  int result;
  int use_default;  // kUntouchedFlag where the call must leave the flag alone
  std::vector<diag::Expected> log;
};

void PrintTo(const ReadCase& read, std::ostream* out) { *out << read.name; }

class Reading : public SandboxTest, public ::testing::WithParamInterface<ReadCase> {};

// The current host name beside it whatever the file holds; the flag only when
// the call succeeds.
TEST_P(Reading, GivesTheHostNameAndTheRecordedFlag) {
  const ReadCase& read = GetParam();
  use({.active_conf = read.active, .default_conf = read.fallback});
  char name[HOSTNAME_BUF_SIZE];
  int use_default = kUntouchedFlag;
  EXPECT_EQ(read.result, GetHostNameConf(name, &use_default));
  EXPECT_STREQ(sandbox::kWorldHostname, name);
  EXPECT_EQ(read.use_default, use_default);
  EXPECT_TRUE(diag::matches(read.log));
}

const diag::Expected kNotFound = message(kCritical, "Configuration %s is not found\n", "use_default");

INSTANTIATE_TEST_SUITE_P(
    Files, Reading,
    ::testing::Values(
        // A missing or unset entry reads as the default.
        ReadCase{"MissingEntry", "[hostname]\nother = 3\n", conf_with(1), 0, 1, {kNotFound}},
        ReadCase{"UnsetEntry", "[hostname]\nuse_default = -1\n", conf_with(1), 0, 1, {kNotFound}},
        // Whatever the first section is called, and in any case.
        ReadCase{"FirstSection", "[Device]\nUse_Default = 0\n[hostname]\nuse_default = 2\n",
                 conf_with(1), 0, 0, {messages::configured(0)}},
        ReadCase{"DefaultConfiguration", std::nullopt, conf_with(0), 0, 0,
                 {messages::configured(0)}},
        // What a power cut in the write in place on FAT may leave: the text
        // followed by empty lines, or by NUL bytes where the file's new
        // length reached the disk before its bytes.
        ReadCase{"PaddedWithEmptyLines", conf_with(0) + std::string(20, '\n'), conf_with(1), 0,
                 0, {messages::configured(0)}},
        ReadCase{"PaddedWithNulBytes", conf_with(0) + std::string(20, '\0'), conf_with(1), 0, 0,
                 {messages::configured(0)}},
        // A key longer than 63 characters would name another entry.
        ReadCase{"SectionNameTooLongForTheKey",
                 "[" + std::string(52, 's') + "]\nuse_default = 0\n", conf_with(1), -1,
                 kUntouchedFlag, {message(kCritical, "Buffer overflow\n")}}),
    [](const auto& info) { return std::string(info.param.name); });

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
    int use_default = kUntouchedFlag;
    int result = 0;
    std::string out;
    const std::string err = process::capture(STDERR_FILENO, [&] {
      out = process::capture(STDOUT_FILENO, [&] { result = GetHostNameConf(name, &use_default); });
    });
    EXPECT_EQ(-1, result);
    EXPECT_EQ(messages::kUnloadable, out);
    EXPECT_EQ("", err);
    EXPECT_STREQ("sandbox", name);
    EXPECT_EQ(kUntouchedFlag, use_default);
    EXPECT_NOTHING_LOGGED();
  }
}

TEST_F(GetConf, FailsWithoutTouchingTheFlag) {
  int use_default = kUntouchedFlag;
  EXPECT_EQ(-1, GetHostNameConf(nullptr, &use_default));
  EXPECT_EQ(kUntouchedFlag, use_default);
  EXPECT_NOTHING_LOGGED();
}

}  // namespace
