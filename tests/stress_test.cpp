// Long runs and contention: a device's daemons call the library for months,
// and several of them may apply names and record the choice at the same time.
#include "hostname.h"

#include "faultshim.h"
#include "file_judge.h"
#include "fixture.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
  if (file_judge::judge(text, texts, FILE_JUDGE_EMPTY_LINES | FILE_JUDGE_NAME_LINES) >= 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " holds \"" << file_judge::show(text) << "\"";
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

// --- Readers while one writer works ------------------------------------------

// What a reader may see of a system file while one call rewrites it from old
// to fresh, as docs/reliability.md states it: the file's old length or its
// new one, and each byte the old text's or the new one's there, or past the
// new text's end an empty line's newline (the padding) or a NUL byte (the
// cut). Past its own end, each text counts as empty lines: the growth.
bool reader_may_see(const std::string& read, const std::string& old, const std::string& fresh) {
  if (read.size() != old.size() && read.size() != fresh.size()) return false;
  for (size_t i = 0; i < read.size(); ++i) {
    const char was = i < old.size() ? old[i] : '\n';
    const char now = i < fresh.size() ? fresh[i] : '\n';
    const bool past_fresh = i >= fresh.size() && (read[i] == '\n' || read[i] == '\0');
    if (read[i] != was && read[i] != now && !past_fresh) return false;
  }
  return true;
}

// The judge admits what an in-place write shows, and nothing a careless
// writer shows: an empty or cut file, a byte of neither text, NUL bytes where
// the file grows.
TEST(ReaderJudge, AdmitsWhatAWriteShowsAndNothingElse) {
  struct Case {
    std::string read;
    bool admitted;
  };
  const std::string old = "sandbox\n", fresh = "a\n";
  const Case shrinking[] = {
      {"sandbox\n", true},         {"a\n", true},
      {"a\n\n\n\n\n\n\n", true},      {std::string("a\n\0\0\0\0\0\0", 8), true},
      {"aandbox\n", true},         {std::string("a\n\n\n\0\0\0\0", 8), true},
      {"", false},                 {"a", false},
      {"sandbox", false},          {"x\n", false},
      {"sandbo\t\n", false},        {std::string("sandbox\n\0", 9), false},
  };
  for (const Case& c : shrinking)
    EXPECT_EQ(c.admitted, reader_may_see(c.read, old, fresh)) << file_judge::show(c.read);
  const Case growing[] = {
      {"a\n", true},        {"a\n\n\n\n\n\n\n", true},  {"sandbox\n", true}, {"sa\n\n\n\n\n\n", true},
      {"san\n", false},     {std::string("a\n\0\0\0\0\0\0", 8), false},       {"", false},
  };
  for (const Case& c : growing)
    EXPECT_EQ(c.admitted, reader_may_see(c.read, fresh, old)) << file_judge::show(c.read);
}

// The writer's names, of 1, 13 and 63 characters, in the order it applies
// them over and over, after the world's.
const std::vector<std::string> kCycle = {"a", "thirteen-char", std::string(63, 'n')};

// The name call number call applies, and the one in force before it.
std::string applied_by(long call) { return kCycle[static_cast<size_t>(call) % kCycle.size()]; }
std::string before(long call) { return call == 0 ? sandbox::kWorldHostname : applied_by(call - 1); }

enum class Writer { kLibrary, kCareless };

// The writer's calls begun and ended, shared with the readers: a read that
// began after call e ended and ended before call b began overlaps calls e to
// b - 1 only.
struct Calls {
  std::atomic<long> begun, ended;
};

// One reader's tally: reads judged, of them the reads that showed a write
// under way (neither text whole, perhaps with empty lines after it), reads
// left unjudged as they overlapped more than one call (a reader held up in
// the middle of its read), and the first read the judge refused.
struct Tally {
  long reads;
  long under_way;
  long overlapping;
  char wrong[160];
};

std::string read_whole(const char* path) {
  char text[512];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unopened>";
  const ssize_t length = read(fd, text, sizeof text);
  close(fd);
  return length < 0 ? "<unread>" : std::string(text, static_cast<size_t>(length));
}

std::string hostname_text(const std::string& name) { return name + "\n"; }

bool is_whole_or_padded(const std::string& read, const std::string& text) {
  return read.compare(0, text.size(), text) == 0 && read.find_first_not_of('\n', text.size()) == std::string::npos;
}

// Reads both files until the deadline or the first read the judge refuses,
// each read judged against the one call it overlapped (or the text the last
// call left, for a read that overlapped none).
Tally read_until(const Calls& calls, std::chrono::steady_clock::time_point deadline, bool stop_at_wrong) {
  Tally tally = {0, 0, 0, ""};
  while (std::chrono::steady_clock::now() < deadline) {
    using TextFor = std::string (*)(const std::string&);
    for (const auto& [path, text_for] : {std::pair<const char*, TextFor>{"/etc/hostname", hostname_text},
                                         std::pair<const char*, TextFor>{"/etc/hosts", sandbox::hosts_for}}) {
      const long ended = calls.ended.load();
      const std::string read = read_whole(path);
      const long begun = calls.begun.load();
      if (begun - ended > 1) {
        ++tally.overlapping;
        continue;
      }
      ++tally.reads;
      const long call = begun - 1;  // the call under way, or the last one
      const std::string old = text_for(call < 0 ? sandbox::kWorldHostname : before(call));
      const std::string fresh = text_for(call < 0 ? sandbox::kWorldHostname : applied_by(call));
      const bool admitted = begun == ended ? read == fresh : reader_may_see(read, old, fresh);
      if (!is_whole_or_padded(read, old) && !is_whole_or_padded(read, fresh)) ++tally.under_way;
      if (!admitted && tally.wrong[0] == '\0') {
        snprintf(tally.wrong, sizeof tally.wrong, "%s: \"%s\"", path, file_judge::show(read).c_str());
        if (stop_at_wrong) return tally;
      }
    }
  }
  return tally;
}

// The writer: the library, or a plain writer that truncates and writes.
[[noreturn]] void write_for_ever(Writer writer, Calls& calls) {
  alarm(kChildSeconds);
  for (long call = 0;; ++call) {
    const std::string name = applied_by(call);
    calls.begun.store(call + 1);
    if (writer == Writer::kLibrary) {
      SetHostName(name.c_str());
    } else {
      for (const auto& [path, text] : {std::pair{"/etc/hostname", hostname_text(name)},
                                       std::pair{"/etc/hosts", sandbox::hosts_for(name)}}) {
        const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        (void)!write(fd, text.data(), text.size());
        close(fd);
      }
    }
    calls.ended.store(call + 1);
    diag::clear();
  }
}

constexpr int kReaders = 2;

struct ReaderCase {
  const char* name;
  Writer writer;
  std::chrono::milliseconds time;  // the most it reads
  bool caught;                     // the judge must refuse a read
};

void PrintTo(const ReaderCase& row, std::ostream* out) { *out << row.name; }

class ReadersWhileAWriterWorks : public SandboxTest, public ::testing::WithParamInterface<ReaderCase> {};

// Two readers read both files while one writer cycles names of 1, 13 and 63
// characters: every read is one the judge admits for the call it overlapped.
// The plain writer, whose truncation shows readers an empty file, is caught.
TEST_P(ReadersWhileAWriterWorks, SeeOnlyWhatTheContractAdmits) {
  const ReaderCase& row = GetParam();
  void* shared = mmap(nullptr, sizeof(Calls), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, shared);
  Calls& calls = *new (shared) Calls{{0}, {0}};
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) write_for_ever(row.writer, calls);
  const auto deadline = std::chrono::steady_clock::now() + row.time;
  std::vector<std::pair<pid_t, int>> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    int tally_pipe[2];
    ASSERT_EQ(0, pipe2(tally_pipe, O_CLOEXEC));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const Tally tally = read_until(calls, deadline, row.caught);
      (void)!write(tally_pipe[1], &tally, sizeof tally);
      _exit(0);
    }
    close(tally_pipe[1]);
    readers.push_back({child, tally_pipe[0]});
  }
  Tally total = {0, 0, 0, ""};
  for (const auto& [child, tally_pipe] : readers) {
    Tally tally = {0, 0, 0, ""};
    const bool told = read(tally_pipe, &tally, sizeof tally) == sizeof tally;
    close(tally_pipe);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(told) << "a reader ended without its tally";
    total.reads += tally.reads;
    total.under_way += tally.under_way;
    total.overlapping += tally.overlapping;
    if (total.wrong[0] == '\0') memcpy(total.wrong, tally.wrong, sizeof total.wrong);
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  munmap(shared, sizeof(Calls));
  printf("readers: %s, %ld reads judged, %ld with a write under way, %ld over more than one call%s%s\n", row.name,
         total.reads, total.under_way, total.overlapping, total.wrong[0] != '\0' ? ", first refused: " : "",
         total.wrong);
  EXPECT_EQ(row.caught, total.wrong[0] != '\0') << total.wrong;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReadersWhileAWriterWorks,
    ::testing::Values(ReaderCase{"Library", Writer::kLibrary, std::chrono::milliseconds(3000), false},
                      ReaderCase{"CarelessWriter", Writer::kCareless, std::chrono::milliseconds(10000), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
