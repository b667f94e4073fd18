// Long runs and contention: a device's daemons call the library for months,
// and several of them may apply names and record the choice at the same time.
#include "hostname.h"

#include "faultshim.h"
#include "filecheck.h"
#include "fixture.h"

#include <malloc.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// AddressSanitizer holds freed blocks back in a quarantine of its own, which
// makes the resident size grow with every allocation and free; an emulator
// counts the code it translates for every new mapping of the hook.
#if defined(HOSTNAME_EMULATED)
constexpr bool kResidentSizeMeaningful = false;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// HOSTNAME_SOAK_CALLS lowers the count where each call is expensive (under
// valgrind, say).
long soak_calls() {
  const char* text = getenv("HOSTNAME_SOAK_CALLS");
  const long calls = text != nullptr ? strtol(text, nullptr, 10) : 0;
  return calls > 0 ? calls : 100000;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string field;
  long value = -1;
  while (status >> field)
    if (field == "VmRSS:" && status >> value) break;
  return value;
}

// One call of a function as a daemon would make it; true when it worked.
struct SoakCase {
  const char* name;
  bool (*call)(long i);
  sandbox::World world;
};

void PrintTo(const SoakCase& soak, std::ostream* out) { *out << soak.name; }

bool get_host_name(long) {
  char name[HOSTNAME_BUF_SIZE];
  return GetHostName(name) == 0;
}

bool get_requested_host_name(long) {
  char name[HOSTNAME_BUF_SIZE];
  return GetRequestedHostName(name) == 0;
}

bool get_mac_addr(long) {
  char mac[HOSTNAME_BUF_SIZE];
  return GetMACAddr(mac) == 0;
}

bool strip_mac_address(long) {
  char mac[HOSTNAME_BUF_SIZE] = "00:1a:2b:3c:4d:5e";
  return StripMACAddress(mac) == 12;
}

bool set_host_name(long i) { return SetHostName(i % 2 ? "soak-odd" : "soak-even") == 0; }

// The kernel's name is put back each time, so every call loads the hook and
// applies its name.
bool set_default_host_name(long) {
  return sethostname("sandbox", 7) == 0 && SetDefaultHostName() == 0;
}

bool get_host_name_conf(long) {
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  return GetHostNameConf(name, &use_default) == 0 && use_default == 1;
}

// Alternates an explicit name and the default, so that both are applied and
// recorded.
bool set_host_name_conf(long i) {
  return i % 2 ? SetHostNameConf("soak-name", 0) == 0 : SetHostNameConf(nullptr, 1) == 0;
}

sandbox::World with_replacing_hook() {
  sandbox::World world;
  world.hook = sandbox::hook("replace");
  return world;
}

const SoakCase kSoaks[] = {
    {"GetHostName", get_host_name, {}},
    {"GetRequestedHostName", get_requested_host_name, {}},
    {"GetMACAddr", get_mac_addr, {}},
    {"StripMACAddress", strip_mac_address, {}},
    {"SetHostName", set_host_name, {}},
    {"SetDefaultHostName", set_default_host_name, with_replacing_hook()},
    {"GetHostNameConf", get_host_name_conf, {}},
    {"SetHostNameConf", set_host_name_conf, with_replacing_hook()},
};

class Soak : public SandboxTest, public ::testing::WithParamInterface<SoakCase> {};

// After a warm-up (the first calls fill caches of the C library and the
// loader), the calls in a row leave the descriptors and the heap exactly as
// they were, and the resident size within a few pages.
TEST_P(Soak, LeavesDescriptorsAndMemoryUnchanged) {
  const SoakCase& soak = GetParam();
  use(soak.world);
  const long calls = soak_calls();
  long failures = 0;
  for (long i = 0; i < 1000; ++i) failures += !soak.call(i);
  diag::clear();
  const int descriptors = sandbox::open_descriptors();
  const size_t heap = mallinfo2().uordblks;
  const long resident = resident_kib();

  for (long i = 0; i < calls; ++i) {
    failures += !soak.call(i);
    diag::clear();
  }

  EXPECT_EQ(0, failures) << "of " << calls << " calls";
  EXPECT_EQ(descriptors, sandbox::open_descriptors());
  EXPECT_EQ(heap, mallinfo2().uordblks);
  if (kResidentSizeMeaningful) {
    EXPECT_LE(resident_kib() - resident, 64) << "KiB more resident after " << calls << " calls";
  }
  EXPECT_FALSE(sandbox::is_mapped(sandbox::kHookPath));
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, Soak, ::testing::ValuesIn(kSoaks),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Races ----------------------------------------------------------------------

constexpr int kWriters = 4;
constexpr int kRounds = 1000;
constexpr unsigned kChildSeconds = 60;

// Of different lengths, so that one writer's cut can meet another's longer
// text.
std::string writer_name(int writer) {
  const char* const kNames[kWriters] = {"w0", "race-writer-1", "a-much-longer-name-of-race-writer-2",
                                        "writer-3-of-medium-length"};
  return kNames[writer];
}

// Writer 0 records the default, the others an explicit name with a flag of
// their own.
int writer_flag(int writer) { return writer == 0 ? 1 : writer + 1; }

std::set<std::string> possible_names() {
  std::set<std::string> names = {sandbox::kWorldHostname, sandbox::kDefaultName};
  for (int writer = 0; writer < kWriters; ++writer) names.insert(writer_name(writer));
  return names;
}

std::set<int> possible_flags() {
  std::set<int> flags = {1};  // the world's
  for (int writer = 0; writer < kWriters; ++writer) flags.insert(writer_flag(writer));
  return flags;
}

// The configuration parses and holds a flag that some writer wrote.
bool reads_back_sanely(const std::set<std::string>& names, const std::set<int>& flags) {
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  return GetHostNameConf(name, &use_default) == 0 && names.count(name) == 1 &&
         flags.count(use_default) == 1;
}

// One writer's rounds in a child process; its exit status is the number of
// rounds that went wrong (capped), or 100 for a descriptor left open.
int write_rounds(int writer) {
  alarm(kChildSeconds);
  const std::set<std::string> names = possible_names();
  const std::set<int> flags = possible_flags();
  const std::string name = writer_name(writer);
  const int descriptors = sandbox::open_descriptors();
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (SetHostName(name.c_str()) != 0) ++wrong;
    const int recorded = writer == 0 ? SetHostNameConf(nullptr, 1)
                                     : SetHostNameConf(name.c_str(), writer_flag(writer));
    if (recorded != 0) ++wrong;
    if (!reads_back_sanely(names, flags)) ++wrong;
    diag::clear();
  }
  if (sandbox::open_descriptors() != descriptors) return 100;
  return wrong < 99 ? wrong : 99;
}

// What concurrent SetHostName calls may leave in a system file, as the README
// states it: the whole text of one of them (prefix and one of names, then a
// newline), then nothing, or lines that are empty or hold only characters of
// a name (the end of another call's longer text): no NUL byte, no space or
// tab, no byte of the old text, and the last line ended.
::testing::AssertionResult holds_one_whole_text(const std::string& path, const std::string& prefix,
                                                const std::set<std::string>& names) {
  std::vector<std::string> texts;
  for (const std::string& name : names) texts.push_back(prefix + name + "\n");
  const std::string text = sandbox::read_file(path);
  if (filecheck::judge(text, texts, FILECHECK_EMPTY_LINES | FILECHECK_NAME_LINES) >= 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " holds \"" << filecheck::show(text) << "\"";
}

using Race = SandboxTest;

TEST_F(Race, WritersAndReadersKeepEveryFileWhole) {
  // Old texts longer than any writer's, with spaces and tabs that no writer
  // writes: none of their bytes may stay.
  use({.etc_hostname = "an old name with spaces, longer than the longest of the writers\n",
       .etc_hosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
                    "10.0.0.1\tgateway router\n127.0.0.1\tsandbox\n"});
  const int descriptors = sandbox::open_descriptors();
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(write_rounds(writer));
    children.push_back(child);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_EQ(children[i], waitpid(children[i], &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "writer " << i << " ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "writer " << i;
    }
  }

  const std::set<std::string> names = possible_names();
  EXPECT_TRUE(reads_back_sanely(names, possible_flags()));
  EXPECT_TRUE(holds_one_whole_text("/etc/hostname", "", names));
  // The last writer of /etc/hosts may be another than that of /etc/hostname.
  EXPECT_TRUE(holds_one_whole_text("/etc/hosts", "127.0.0.1\tlocalhost\n127.0.0.1\t", names));
  EXPECT_EQ(1u, names.count(sandbox::kernel_hostname()));
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
  EXPECT_EQ(descriptors, sandbox::open_descriptors());
}

// Two callers at once, a short name and a long one over a longer old text:
// the short one's cut lands between the long one's write and its own cut,
// which then lengthens the file with NUL bytes. The long text is written
// again after its cut, so none stays.
TEST_F(Race, ACutBeforeALongerCutLeavesNoNulBytes) {
  use({.etc_hostname = "an-even-longer-old-name-of-the-device\n"});
  faultshim_cut_before_ftruncate("/etc/hostname", 3);
  const int result = SetHostName("a-long-name");
  faultshim_clear();
  EXPECT_EQ(0, result);
  EXPECT_EQ("a-long-name\n", sandbox::read_file("/etc/hostname"));
}

// The same, with every write cut short: the rewrite after the cut goes on
// until it has covered the NUL bytes, and is not taken for a failure or for
// a whole write when it stops short.
TEST_F(Race, AShortRewriteAfterTheCutStillCoversTheNulBytes) {
  use({.etc_hostname = "an-even-longer-old-name-of-the-device\n"});
  faultshim_cut_before_ftruncate("/etc/hostname", 3);
  faultshim_limit_writes("/etc/hostname", 4, 0);
  const int result = SetHostName("a-long-name");
  faultshim_clear();
  EXPECT_EQ(0, result);
  EXPECT_EQ("a-long-name\n", sandbox::read_file("/etc/hostname"));
}

}  // namespace
