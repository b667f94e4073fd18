// The default host name: the build-configured prefix and eth0's digits, which
// the platform hook may replace, applied only when it differs. No eth0, an
// unreadable current name, a failed write and a broken hook are rows of the
// fault matrix (faults_test.cpp).
#include "hostname.h"

#include "fixture.h"
#include "libfeaturedefine.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

using diag::kCritical;
using diag::kWarning;
using diag::message;

using sandbox::kDefaultName;
constexpr const char* kDigits = sandbox::kExampleDigits;
constexpr char kHookMark[] = "/usr/local/lib/libtavapp.loaded";

bool exists(const char* path) { return access(path, F_OK) == 0; }

class DefaultName : public SandboxTest {
 protected:
  // After every call: the hook library is closed and no descriptor is left.
  void TearDown() override {
    EXPECT_FALSE(sandbox::is_mapped(sandbox::kHookPath));
    EXPECT_EQ(descriptors_, sandbox::open_descriptors());
  }

  const int descriptors_ = sandbox::open_descriptors();
};

TEST_F(DefaultName, IsThePrefixAndTheDigits) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"host-", std::string("host-") + kDigits},
      {"", kDigits},            // configured empty
      {std::nullopt, kDigits},  // not configured at all
      {std::string(51, 'p'), std::string(51, 'p') + kDigits},  // 63 characters
  };
  for (const auto& [prefix, name] : cases) {
    use({.prefix = prefix});
    EXPECT_EQ(0, SetDefaultHostName());
    expect_applied(name);
    EXPECT_NOTHING_LOGGED();
  }
}

// The build configuration's lines are read whole, however long: what stands
// after a long line's first 511 bytes is no line of its own, and a setting
// after the long line is still found.
TEST_F(DefaultName, ReadsTheBuildConfigurationByWholeLines) {
  const std::string key = "CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX";
  const std::string injected = "OTHER_KEY=" + std::string(501, 'x') + key + "=injected-\n";
  const std::pair<std::string, std::string> cases[] = {
      {injected, kDigits},
      {injected + key + "=\"after-\"\n", std::string("after-") + kDigits},
      {"# " + std::string(5000, 'c') + "\n" + key + "=long-\n", std::string("long-") + kDigits},
      // The key whole: a longer key that begins with it is another setting.
      {key + "_X=\"other-\"\n" + key + "=\"mine-\"\n", std::string("mine-") + kDigits},
  };
  for (const auto& [configuration, name] : cases) {
    use({.prefix = std::nullopt});
    ASSERT_TRUE(sandbox::write_file("/etc/featuredefine.conf", configuration));
    EXPECT_EQ(0, SetDefaultHostName());
    expect_applied(name);
  }
}

// Nothing is written when the name is in force already.
TEST_F(DefaultName, LeavesTheNameInForceAlone) {
  use({.hostname = kDigits, .prefix = "", .etc_hostname = "stale\n"});
  EXPECT_EQ(0, SetDefaultHostName());
  EXPECT_EQ("stale\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ(kDigits, sandbox::kernel_hostname());
  EXPECT_NOTHING_LOGGED();
}

// A prefix of 52 characters makes 64: reported as a failure, nothing
// changed, and the hook is never opened.
TEST_F(DefaultName, RefusesADefaultTooLongForTheBuffer) {
  use({.prefix = std::string(52, 'p'), .hook = sandbox::hook("replace")});
  const sandbox::Snapshot before = sandbox::snapshot();
  EXPECT_EQ(ENAMETOOLONG, SetDefaultHostName());
  EXPECT_EQ(before, sandbox::snapshot());
  EXPECT_FALSE(exists(kHookMark));
  EXPECT_LOG(message(kCritical, "Buffer overflow"));
}

// The platform's lookup writes at most 63 characters and the NUL into the
// 64 bytes it is given, however long the configured prefix.
TEST_F(DefaultName, LooksUpAPrefixWithinItsBuffer) {
  use({.prefix = std::string(70, 'p')});
  struct {
    char value[HOSTNAME_BUF_SIZE];
    char after[8];
  } buffer;
  memset(&buffer, 'x', sizeof buffer);
  EXPECT_EQ(0, GetMacrodefine_string("CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX", buffer.value));
  EXPECT_EQ(std::string(63, 'p'), buffer.value);
  EXPECT_EQ(std::string(8, 'x'), std::string(buffer.after, sizeof buffer.after));
}

TEST_F(DefaultName, ReportsARefusedPrefix) {
  use({.prefix = "my host-"});
  const sandbox::Snapshot before = sandbox::snapshot();
  EXPECT_EQ(EINVAL, SetDefaultHostName());
  EXPECT_EQ(before, sandbox::snapshot());
  EXPECT_LOG(message(kWarning, "SetHostName: Invalid name\n"),
             message(kCritical, "SetDefaultHostName: SetHostName() failed. Error: %d\n", EINVAL));
}

struct HookCase {
  const char* name;
  std::string library;  // installed as the hook library
  std::string applied;  // the host name afterwards
};

void PrintTo(const HookCase& hook, std::ostream* out) { *out << hook.name; }

class Hook : public DefaultName, public ::testing::WithParamInterface<HookCase> {};

// Whatever the hook library is or does, the call goes on with the name it
// leaves and closes the library again.
TEST_P(Hook, DecidesTheName) {
  use({.hook = GetParam().library});
  EXPECT_EQ(0, SetDefaultHostName());
  expect_applied(GetParam().applied);
  EXPECT_NOTHING_LOGGED();
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, Hook,
    ::testing::Values(HookCase{"Replaces", sandbox::hook("replace"), "tav-hook-1"},
                      HookCase{"Keeps", sandbox::hook("keep"), kDefaultName},
                      HookCase{"Lacks", sandbox::hook("without"), kDefaultName},
                      HookCase{"Unresolved", sandbox::hook("unresolved"), kDefaultName}),
    [](const auto& info) { return std::string(info.param.name); });

// The hook's name is what gets compared with the name in force.
TEST_F(DefaultName, ComparesTheHooksName) {
  use({.hostname = "tav-hook-1", .etc_hostname = "stale\n", .hook = sandbox::hook("replace")});
  EXPECT_EQ(0, SetDefaultHostName());
  EXPECT_TRUE(exists(kHookMark));
  EXPECT_EQ("stale\n", sandbox::read_file("/etc/hostname"));
}

// Every call opens the hook afresh.
TEST_F(DefaultName, LoadsTheHookOnEveryCall) {
  use({.hook = sandbox::hook("replace")});
  for (int call = 0; call < 2; ++call) {
    unlink(kHookMark);
    EXPECT_EQ(0, SetDefaultHostName());
    EXPECT_TRUE(exists(kHookMark)) << "call " << call;
  }
}

// A hook that overruns its buffer ends the process before the library returns
// into a smashed stack (the stack protector of the hardened build).
#if HOSTNAME_HARDENED
TEST_F(DefaultName, StopsAHookThatOverrunsItsBuffer) {
  use({.hook = sandbox::hook("overrun")});
  EXPECT_DEATH(SetDefaultHostName(), "stack smashing detected|stack-buffer-overflow");
}
#endif

}  // namespace
