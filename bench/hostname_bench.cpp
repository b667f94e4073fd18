// The cost of each exported function against the bare C library and system
// call sequence it is made of, timed in the same run, in the same sandbox
// world, on the same kernel paths and files. Prints each function's time and
// its ratio to its bare sequence; exits non-zero when a gate fails, when a
// call fails, or when the sandbox cannot be entered.
//
// The sides of a case take turns in short blocks of calls (library, bare,
// bare, library, ...), each block timed on its own, and a side's time per
// call is the median of its blocks. A burst of load on the machine then lands
// on all sides alike, and a block that a preemption or an interrupt slowed
// down counts no more than any other. Google Benchmark runs the cases, in
// repetitions of random order across them.
//
// Three gates:
// - a call of a microsecond or more: its time at most kBound times the bare
//   sequence's;
// - a shorter call: its instructions per call (valgrind's callgrind, which
//   counts the same on every run) at most kBound times the bare sequence's,
//   which bare_calls.cpp makes a library call as well.
//   Its time moves with where the linker happened to place the code, by more
//   than the bound; it is printed as a report;
// - SetHostName, whose cost is forcing the files to storage: on ext4 on a
//   block device (a loop-mounted image), its time at most that of the
//   temporary file, fsync, rename and folder fsync way that other host-name
//   tools write; its ratios to the plain truncate, write and fsync and to the
//   careless truncate and write are printed, and so are the same rows on
//   tmpfs, where fsync costs nothing.
#include "bare_calls.h"
#include "hostname.h"
#include "libfeaturedefine.h"
#include "recording.h"
#include "sandbox.h"

#include <benchmark/benchmark.h>
#include <iniparser/iniparser.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <alloca.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kBound = 1.10;
// SetHostName on ext4 against the rename writer.
constexpr double kRenameWriterBound = 1.00;

constexpr char kOtherName[] = "sandbox";
constexpr char kExplicitName[] = "node-7";
constexpr char kPrefixKey[] = "CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX";

// The names that SetHostName's rows alternate: one pair that makes each file
// grow and then be cut, one that keeps its length.
const char* const kLengthsAlternate[] = {"node-7", "node-7-of-the-third-rack"};
const char* const kSameLength[] = {"node-7", "node-8"};

// The block-backed file system: an ext4 image in the build tree, attached to a
// loop device and mounted inside the sandbox; /etc is bound onto its etc/
// for the rows that run there.
constexpr char kDiskImage[] = HOSTNAME_BINARY_DIR "/bench/ext4.img";
constexpr off_t kDiskSize = 64 << 20;
constexpr char kDiskMount[] = "/bench-ext4";
constexpr char kDiskEtc[] = "/bench-ext4/etc";
constexpr char kDiskConf[] = "/bench-ext4/conf";

// Flags that apply unless the command line gives its own.
const char* const kDefaultFlags[] = {
    "--benchmark_repetitions=5",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_min_time=0.05",
};
// The rows that force files to storage take milliseconds a call: each
// repetition runs longer, for enough blocks of each side.
constexpr double kStorageMinTime = 0.15;

// The flag that runs one side of one case under callgrind:
// --instructions=FUNCTION:SIDE.
constexpr char kInstructionsFlag[] = "--instructions=";
// Where neither valgrind nor a loop device is at hand (the ARM guest), the
// flag that leaves out the instruction counts and the ext4 rows, and their
// gates with them.
constexpr char kTmpfsOnlyFlag[] = "--tmpfs-only";
// Calls counted under callgrind, after as many uncounted ones.
constexpr int kCountedCalls = 1000;

bool set_kernel_name(const char* name) { return sethostname(name, strlen(name)) == 0; }

// --- The bare sequences -----------------------------------------------------

int bare_hardware_address(char* mac) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  ifreq request;
  memset(&request, 0, sizeof request);
  snprintf(request.ifr_name, sizeof request.ifr_name, "eth0");
  const int result = ioctl(fd, SIOCGIFHWADDR, &request);
  close(fd);
  if (result < 0) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  sprintf(mac, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
          bytes[5]);
  return 0;
}

// --- The writers of the system files --------------------------------------------

// The plain way: truncate, write, fsync.
int plain_write(const char* path, const char* text) {
  FILE* file = fopen(path, "w");
  if (file == nullptr) return -1;
  const bool written = fputs(text, file) >= 0 && fflush(file) == 0 && fsync(fileno(file)) == 0;
  return fclose(file) == 0 && written ? 0 : -1;
}

// The careless way: truncate and write, nothing forced to storage.
int careless_write(const char* path, const char* text) {
  FILE* file = fopen(path, "w");
  if (file == nullptr) return -1;
  const bool written = fputs(text, file) >= 0;
  return fclose(file) == 0 && written ? 0 : -1;
}

int sync_folder_of(const char* path) {
  char folder[PATH_MAX];
  snprintf(folder, sizeof folder, "%s", path);
  const int fd = open(dirname(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool failed = fsync(fd) != 0;
  close(fd);
  return failed ? -1 : 0;
}

// The way of other host-name tools: a temporary file beside the target,
// forced to storage, renamed over it, and the folder forced.
int rename_write(const char* path, const char* text) {
  char temporary[PATH_MAX];
  snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
  const int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0) return -1;
  const size_t length = strlen(text);
  bool failed = write(fd, text, length) != static_cast<ssize_t>(length) || fchmod(fd, 0644) != 0 ||
                fsync(fd) != 0;
  failed = close(fd) != 0 || failed;
  if (failed || rename(temporary, path) != 0) {
    unlink(temporary);
    return -1;
  }
  return sync_folder_of(path);
}

// Both system files as the library writes them, then the kernel's name.
template <int (*Write)(const char*, const char*)>
int set_hostname_with(const char* name) {
  char text[HOSTNAME_BUF_SIZE + 64];
  snprintf(text, sizeof text, "%s\n", name);
  if (Write("/etc/hostname", text) != 0) return -1;
  snprintf(text, sizeof text, "127.0.0.1\tlocalhost\n127.0.0.1\t%s\n", name);
  if (Write("/etc/hosts", text) != 0) return -1;
  return set_kernel_name(name) ? 0 : -1;
}

constexpr auto bare_set_hostname = set_hostname_with<plain_write>;

// --- The bare sequences that read and write the configuration -----------------

int bare_set_default_hostname() {
  char current[HOSTNAME_BUF_SIZE] = {};
  char address[HOSTNAME_BUF_SIZE] = {};
  char prefix[HOSTNAME_BUF_SIZE] = {};
  char candidate[HOSTNAME_BUF_SIZE] = {};
  if (bare_gethostname(current) != 0 || bare_hardware_address(address) != 0) return -1;
  GetMacrodefine_string(kPrefixKey, prefix);
  const int length = snprintf(candidate, sizeof candidate, "%s%s", prefix, address);
  if (length < 0 || length >= HOSTNAME_BUF_SIZE) return -1;
  // No platform hook in this world: the attempt to load it fails.
  if (void* hook = dlopen(sandbox::kHookPath, RTLD_NOW)) dlclose(hook);
  if (strcmp(candidate, current) == 0) return 0;
  return bare_set_hostname(candidate);
}

int silent(const char*, ...) { return 0; }

// A FIFO in the configuration's place would stop the loader for ever: the
// file is opened without waiting first, loaded only when it is a regular
// file, and then through the descriptor that was looked at, so that no swap
// at its name since changes what is read: what the platform's loader
// (iniparser_loaddef) does with that one path, its check and its load.
dictionary* bare_load() {
  iniparser_set_error_callback(silent);
  const int fd = open(sandbox::kActiveConf, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  dictionary* conf = nullptr;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (access(path, F_OK) == 0) conf = iniparser_load(path);
  }
  close(fd);
  return conf;
}

bool bare_key(const dictionary* conf, char* key) {
  const char* section = iniparser_getsecname(conf, 0);
  return section != nullptr && snprintf(key, HOSTNAME_BUF_SIZE, "%s:use_default", section) < HOSTNAME_BUF_SIZE;
}

int bare_get_conf(char* name, int* use_default) {
  if (bare_gethostname(name) != 0) return -1;
  dictionary* conf = bare_load();
  if (conf == nullptr) return -1;
  char key[HOSTNAME_BUF_SIZE];
  const bool found = bare_key(conf, key);
  if (found) *use_default = iniparser_getint(conf, key, -1) & 0xFF;
  iniparser_freedict(conf);
  return found ? 0 : -1;
}

// The same crash-safe write the device's dictionary library makes, as the
// rename writer's, with Debian's iniparser dumping the text.
int bare_dump(const dictionary* conf, const char* path) {
  char temporary[256];
  snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
  struct stat existing;
  const mode_t mode = stat(path, &existing) == 0 ? existing.st_mode & 07777 : 0644;
  const int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0) return -1;
  FILE* file = fdopen(fd, "w");
  bool failed = file == nullptr;
  if (file != nullptr) {
    iniparser_dump_ini(conf, file);
    failed = ferror(file) || fflush(file) != 0 || fchmod(fd, mode) != 0 || fsync(fd) != 0;
    failed = fclose(file) != 0 || failed;
  } else {
    close(fd);
  }
  if (failed || rename(temporary, path) != 0) {
    unlink(temporary);
    return -1;
  }
  return sync_folder_of(path);
}

// The flag recorded, by the direct writer: load, set, the crash-safe write.
int bare_record(int use_default) {
  dictionary* conf = bare_load();
  if (conf == nullptr) return -1;
  char key[HOSTNAME_BUF_SIZE];
  char value[HOSTNAME_BUF_SIZE];
  snprintf(value, sizeof value, "%u", static_cast<unsigned>(use_default));
  const bool done = bare_key(conf, key) && iniparser_set(conf, key, value) == 0 &&
                    bare_dump(conf, sandbox::kActiveConf) == 0;
  iniparser_freedict(conf);
  return done ? 0 : -1;
}

int bare_set_conf(const char* name, int use_default) {
  if (bare_set_hostname(name) != 0) return -1;
  return bare_record(use_default);
}

// The name is in force already: the library's call finds both files holding
// it and writes only the configuration, as this does.
int bare_record_for(const char*, int use_default) { return bare_record(use_default); }

// --- Where /etc lives ---------------------------------------------------------

enum class Where { kTmpfs, kExt4 };

const char* name_of(Where where) { return where == Where::kExt4 ? "ext4" : "tmpfs"; }

// The sandbox's /etc is a tmpfs; the ext4 rows bind the disk's etc/ over it,
// the others take it away again.
Where g_etc_on = Where::kTmpfs;

// Formats, attaches and mounts the ext4 image and copies the world's /etc
// onto it. Its inode tables and journal are written at once, not by the
// kernel in the background while the rows run. The loop device lets go of
// the image when the sandbox's mount namespace ends with this process; the
// image is unlinked once mounted.
std::string mount_ext4() {
  const int fd = open(kDiskImage, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("cannot create ") + kDiskImage;
  const bool sized = ftruncate(fd, kDiskSize) == 0;
  close(fd);
  const std::vector<std::string> mkfs = {"mkfs.ext4", "-q", "-F", "-E",
                                         "lazy_itable_init=0,lazy_journal_init=0", kDiskImage};
  if (!sized || sandbox::run(mkfs) != 0)
    return std::string("mkfs.ext4 failed on ") + kDiskImage;
  const bool mounted = mkdir(kDiskMount, 0755) == 0 &&
                       sandbox::run({"mount", "-o", "loop", kDiskImage, kDiskMount}) == 0;
  unlink(kDiskImage);
  if (!mounted) return "mount -o loop of the ext4 image failed (it needs root)";
  if (mkdir(kDiskEtc, 0755) != 0 || sandbox::run({"cp", "-a", "/etc/.", kDiskEtc}) != 0)
    return "copying /etc onto the ext4 image failed";
  if (mkdir(kDiskConf, 0755) != 0 || sandbox::run({"cp", "-a", "/conf/.", kDiskConf}) != 0)
    return "copying /conf onto the ext4 image failed";
  return "";
}

// /conf goes with /etc: the configuration's rows write there.
bool put_etc_on(Where where) {
  if (where == g_etc_on) return true;
  const bool moved = where == Where::kExt4
                         ? mount(kDiskEtc, "/etc", nullptr, MS_BIND, nullptr) == 0 &&
                               mount(kDiskConf, "/conf", nullptr, MS_BIND, nullptr) == 0
                         : umount2("/etc", 0) == 0 && umount2("/conf", 0) == 0;
  if (moved) g_etc_on = where;
  return moved;
}

// --- The cases -----------------------------------------------------------------

// kReport: printed with the timed rows, not gated.
enum class Gate { kTime, kInstructions, kRenameWriter, kReport };

struct Side {
  const char* name;
  int (*call)();
};

struct Case {
  std::string function;
  Where where;
  // Brings the world into the state the case measures, before its timing.
  bool (*prepare)();
  // The library first; the side a gate compares it with next.
  std::vector<Side> sides;
  Gate gate;
  // Iterations of each repetition, where a ratio close to its bound needs
  // many calls to settle; 0: as many as the minimum time takes.
  int iterations = 0;
};

bool nothing() { return true; }
bool default_name_set() { return set_kernel_name(sandbox::kDefaultName); }
// The explicit name in force: applying it again writes no system file.
bool explicit_name_set() { return SetHostName(kExplicitName) == 0; }

char g_buffer[HOSTNAME_BUF_SIZE];
int g_flag;
unsigned g_turn;

// Both sides start from the same colon-separated text each call.
template <int (*Strip)(char*)>
int strip_example() {
  snprintf(g_buffer, sizeof g_buffer, "%s", sandbox::kExampleMac);
  return Strip(g_buffer) == 12 ? 0 : -1;
}

// Each call applies the other name of the pair than the call before, on any
// side: every call rewrites both files, and a pair of different lengths
// makes each call grow them or cut them.
template <int (*Set)(const char*), const char* const (&Names)[2]>
int alternate() {
  return Set(Names[g_turn++ & 1]);
}

template <const char* const (&Names)[2]>
std::vector<Side> writers() {
  return {{"library", alternate<SetHostName, Names>},
          {"rename", alternate<set_hostname_with<rename_write>, Names>},
          {"plain", alternate<set_hostname_with<plain_write>, Names>},
          {"careless", alternate<set_hostname_with<careless_write>, Names>}};
}

// Each call records the other flag of 2 and 3 than the call before, on
// either side: every call writes the configuration.
template <int (*Set)(const char*, int)>
int flag_alternates() {
  return Set(kExplicitName, 2 + static_cast<int>(g_turn++ & 1));
}

Side library(int (*call)()) { return {"library", call}; }
Side bare(int (*call)()) { return {"bare", call}; }

const Case kCases[] = {
    {"GetHostName", Where::kTmpfs, nothing,
     {library([] { return GetHostName(g_buffer); }),
      bare([] { return bare_gethostname(g_buffer); })},
     Gate::kInstructions},
    {"GetRequestedHostName", Where::kTmpfs, nothing,
     {library([] { return GetRequestedHostName(g_buffer); }),
      bare([] { return bare_gethostname(g_buffer); })},
     Gate::kInstructions},
    {"GetMACAddr", Where::kTmpfs, nothing,
     {library([] { return GetMACAddr(g_buffer); }),
      bare([] { return bare_hardware_address(g_buffer); })},
     Gate::kTime},
    {"StripMACAddress", Where::kTmpfs, nothing,
     {library(strip_example<StripMACAddress>), bare(strip_example<bare_strip>)},
     Gate::kInstructions},
    // The kernel already holds the default name: nothing is written.
    {"SetDefaultHostName (unchanged)", Where::kTmpfs, default_name_set,
     {library([] { return SetDefaultHostName(); }), bare(bare_set_default_hostname)}, Gate::kTime},
    // Another name first, in the timing of both sides: the default is applied.
    {"SetDefaultHostName (applies)", Where::kTmpfs, nothing,
     {library([] { return set_kernel_name(kOtherName) ? SetDefaultHostName() : -1; }),
      bare([] { return set_kernel_name(kOtherName) ? bare_set_default_hostname() : -1; })},
     Gate::kTime},
    {"GetHostNameConf", Where::kTmpfs, nothing,
     {library([] { return GetHostNameConf(g_buffer, &g_flag); }),
      bare([] { return bare_get_conf(g_buffer, &g_flag); })},
     Gate::kTime},
    {"SetHostNameConf", Where::kTmpfs, nothing,
     {library([] { return SetHostNameConf(kExplicitName, 0); }),
      bare([] { return bare_set_conf(kExplicitName, 0); })},
     Gate::kTime},
    // After its first call, the row above writes nothing: the file records
    // the flag already. Here every call writes, against the direct
    // temporary-file, fsync, rename and folder-fsync writer of the same text,
    // in 2000 calls of each side. Reported, not gated: the library's checks
    // cost a tenth of a call on ext4, where they run from cold caches after
    // each wait for storage; see docs/performance.md. On tmpfs, the same
    // calls without the cost of storage.
    {"SetHostNameConf, flag alternates, ext4", Where::kExt4, explicit_name_set,
     {library(flag_alternates<SetHostNameConf>), bare(flag_alternates<bare_record_for>)},
     Gate::kReport, 200},
    {"SetHostNameConf, flag alternates, tmpfs", Where::kTmpfs, explicit_name_set,
     {library(flag_alternates<SetHostNameConf>), bare(flag_alternates<bare_record_for>)},
     Gate::kReport},
    {"SetHostName, lengths alternate", Where::kTmpfs, nothing, writers<kLengthsAlternate>(),
     Gate::kRenameWriter},
    {"SetHostName, same length", Where::kTmpfs, nothing, writers<kSameLength>(),
     Gate::kRenameWriter},
    {"SetHostName, lengths alternate", Where::kExt4, nothing, writers<kLengthsAlternate>(),
     Gate::kRenameWriter},
    {"SetHostName, same length", Where::kExt4, nothing, writers<kSameLength>(),
     Gate::kRenameWriter},
};

std::string label(const Case& c) {
  return c.gate == Gate::kRenameWriter ? c.function + ", " + name_of(c.where) : c.function;
}

// --- Instructions per call --------------------------------------------------------

// The calls whose instructions callgrind counts: --toggle-collect names this
// function, so that the process's start, the sandbox and the first calls
// count for nothing. The calls start shift bytes further down the stack:
// how many instructions the C library's string functions take depends on
// where a buffer on the stack falls against their vector width, and the two
// sides reach them at different depths. Each side is counted at every shift
// in 16-byte steps over kStackShifts steps, which takes that out of the
// comparison.
constexpr int kStackShifts = 8;

__attribute__((noinline)) bool counted_calls(int (*call)(), int calls, size_t shift) {
  volatile char* below = static_cast<volatile char*>(alloca(shift + 1));
  below[0] = 0;
  bool failed = false;
  for (int i = 0; i < calls; ++i) failed = call() != 0 || failed;
  return !failed;
}

// The child's part, under callgrind: one side of one case in a fresh world.
int count_side(const std::string& which) {
  const size_t colon = which.rfind(':');
  for (const Case& c : kCases) {
    if (c.function != which.substr(0, colon)) continue;
    for (const Side& side : c.sides) {
      if (side.name != which.substr(colon + 1)) continue;
      if (const std::string error = sandbox::fresh(); !error.empty() || !c.prepare()) return 1;
      // Uncounted: the first calls bind symbols and fault pages in.
      for (int i = 0; i < kCountedCalls; ++i) side.call();
      bool counted = true;
      for (int shift = 0; shift < kStackShifts; ++shift)
        counted = counted_calls(side.call, kCountedCalls, 16 * shift) && counted;
      return counted ? 0 : 1;
    }
  }
  return 2;
}

// The instructions callgrind counted in the calls of counted_calls(), from the
// "totals:" line of its output; -1 when there is none.
double read_totals(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  double totals = -1;
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr)
    if (strncmp(line, "totals:", 7) == 0) totals = strtod(line + 7, nullptr);
  fclose(file);
  return totals;
}

// Runs this program under callgrind for one side of a case; its instructions
// per call, or -1.
double instructions_per_call(const std::string& self, const Case& c, const Side& side) {
  // callgrind writes its output as the process ends, inside the sandbox: in
  // the build tree, which is at the same path there. The addresses are not
  // randomised (setarch -R), so that the stack falls at the same place on
  // every run.
  const std::string out = HOSTNAME_BINARY_DIR "/bench/callgrind.out." + std::to_string(getpid());
  const int status = sandbox::run(
      {"setarch", "-R", "valgrind", "--tool=callgrind", "-q", "--vgdb=no",
       "--callgrind-out-file=" + out,
       "--toggle-collect=*counted_calls*", "--collect-atstart=no", self,
       kInstructionsFlag + c.function + ":" + side.name});
  const double totals = status == 0 ? read_totals(out) : -1;
  unlink(out.c_str());
  return totals < 0 ? -1 : totals / (kCountedCalls * kStackShifts);
}

struct Instructions {
  double library = -1, bare = -1;
};

// Each instruction-gated case's count on both its sides, keyed by function.
std::map<std::string, Instructions> count_instructions(const std::string& self,
                                                       const std::string& filter) {
  std::map<std::string, Instructions> counts;
  for (const Case& c : kCases) {
    if (c.gate != Gate::kInstructions) continue;
    if (!filter.empty() && c.function.find(filter) == std::string::npos) continue;
    counts[c.function] = {instructions_per_call(self, c, c.sides[0]),
                          instructions_per_call(self, c, c.sides[1])};
  }
  return counts;
}

// --- Timing -------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A block lasts about this long, so that reading the clock around it costs
// next to nothing even for the calls that make no system call.
constexpr std::chrono::microseconds kBlockTime{20};

// One run of a case's loop: its iterations, and each side's times per call,
// one for each block it ran, in the case's order.
struct Run {
  benchmark::IterationCount iterations;
  std::vector<std::vector<double>> sides;
};

// Every run of a case. Google Benchmark first runs a case with a few
// iterations to find how many fill its minimum time, and times its
// repetitions with the count it found: the runs with the most iterations.
// The others, the first calls after the world was prepared among them, are
// not counted.
using Samples = std::vector<Run>;

bool is_repetition(const Samples& samples, const Run& run) {
  for (const Run& other : samples)
    if (other.iterations > run.iterations) return false;
  return true;
}

// Seconds per call over a block of calls; a negative value when one failed.
double time_block(int (*call)(), int calls) {
  bool failed = false;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; ++i) failed = call() != 0 || failed;
  const std::chrono::duration<double> spent = Clock::now() - start;
  return failed ? -1 : spent.count() / calls;
}

// The calls of the side compared with that fill a block, at least one.
int calls_per_block(int (*reference)()) {
  constexpr int kTrial = 50;
  const double per_call = time_block(reference, kTrial);
  const double block = std::chrono::duration<double>(kBlockTime).count();
  return per_call <= 0 ? 1 : std::max(1, static_cast<int>(block / per_call));
}

// One Google Benchmark iteration: a block of each side in the case's order,
// then in the reverse order. Its manual time is the library side's share.
void time_case(benchmark::State& state, const Case& c, Samples& samples) {
  dbgout_clear();  // the tests' recording log keeps its first 64 messages only
  if (!put_etc_on(c.where) || !c.prepare()) {
    state.SkipWithError("the world could not be prepared");
    return;
  }
  const int sides = static_cast<int>(c.sides.size());
  samples.push_back({state.max_iterations, std::vector<std::vector<double>>(sides)});
  std::vector<std::vector<double>>& times = samples.back().sides;
  const int calls = calls_per_block(c.sides[1].call);
  for (auto _ : state) {
    double library = 0;
    for (int turn = 0; turn < 2 * sides; ++turn) {
      const int side = turn < sides ? turn : 2 * sides - 1 - turn;
      const double time = time_block(c.sides[side].call, calls);
      if (time < 0) {
        state.SkipWithError((std::string("a call failed: ") + c.sides[side].name).c_str());
        return;
      }
      times[side].push_back(time);
      if (side == 0) library += time * calls;
    }
    state.SetIterationTime(library);
  }
}

void register_cases(std::map<std::string, Samples>& samples, bool tmpfs_only) {
  for (const Case& c : kCases) {
    if (tmpfs_only && c.where == Where::kExt4) continue;
    Samples& own = samples[label(c)];
    auto* registered = benchmark::RegisterBenchmark(
        label(c).c_str(), [&c, &own](benchmark::State& state) { time_case(state, c, own); });
    registered->UseManualTime();
    if (c.iterations > 0) {
      registered->Iterations(c.iterations);
    } else if (c.where == Where::kExt4) {
      registered->MinTime(kStorageMinTime);
    }
  }
}

// --- The report -------------------------------------------------------------------

// Prints Google Benchmark's view of the machine, and keeps the errors.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    PrintBasicContext(&GetErrorStream(), context);
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) errors_.push_back(run.benchmark_name() + ": " + run.error_message);
  }

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::string> errors_;
};

double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  const size_t middle = times.size() / 2;
  return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

// Each side's median time per call in seconds over the repetitions, or over
// the one repetition given; empty when a filter left the case out or a side
// has no time.
std::vector<double> medians(const std::map<std::string, Samples>& samples, const Case& c,
                            const Run* only = nullptr) {
  const auto own = samples.find(label(c));
  if (own == samples.end()) return {};
  std::vector<std::vector<double>> pooled(c.sides.size());
  for (const Run& run : own->second) {
    if ((only != nullptr && &run != only) || !is_repetition(own->second, run)) continue;
    for (size_t side = 0; side < pooled.size() && side < run.sides.size(); ++side)
      pooled[side].insert(pooled[side].end(), run.sides[side].begin(), run.sides[side].end());
  }
  std::vector<double> times;
  for (const std::vector<double>& side : pooled) times.push_back(median(side));
  if (std::count(times.begin(), times.end(), 0.0) > 0) return {};
  return times;
}

struct Spread {
  double lowest = 0, highest = 0;
};

// The lowest and highest ratio of the library to the side compared, each
// repetition on its own: how far the pooled ratio could have fallen.
Spread spread_of(const std::map<std::string, Samples>& samples, const Case& c) {
  Spread spread;
  const auto own = samples.find(label(c));
  if (own == samples.end()) return spread;
  for (const Run& run : own->second) {
    const std::vector<double> times = medians(samples, c, &run);
    if (times.empty()) continue;
    const double ratio = times[0] / times[1];
    if (spread.highest == 0 || ratio < spread.lowest) spread.lowest = ratio;
    spread.highest = std::max(spread.highest, ratio);
  }
  return spread;
}

struct Tally {
  int passed = 0, failed = 0;
  // Counts one gate; the text that marks a failed one.
  const char* count(bool within) {
    ++(within ? passed : failed);
    return within ? "" : "  over the bound";
  }
};

// The functions against their bare sequences: the time of each, gated where
// the call takes a microsecond or more.
void print_times(const std::map<std::string, Samples>& samples, Tally& tally) {
  printf("%-38s %12s %12s %7s %13s\n", "function", "library ns", "bare ns", "ratio",
         "repetitions");
  for (const Case& c : kCases) {
    if (c.gate == Gate::kRenameWriter) continue;
    const std::vector<double> times = medians(samples, c);
    if (times.empty()) {
      printf("%-38s %12s %12s %7s\n", c.function.c_str(), "-", "-", "-");
      continue;
    }
    const double ratio = times[0] / times[1];
    const Spread spread = spread_of(samples, c);
    const char* mark = c.gate == Gate::kTime ? tally.count(ratio <= kBound) : "  (report)";
    printf("%-38s %12.0f %12.0f %7.3f  %5.3f-%5.3f%s\n", c.function.c_str(), times[0] * 1e9,
           times[1] * 1e9, ratio, spread.lowest, spread.highest, mark);
  }
  printf("time: bound %.2f, per call the median of blocks taken in turns over all\n"
         "repetitions, and the lowest and highest ratio of one repetition; a call under a\n"
         "microsecond is gated on its instructions instead\n\n", kBound);
}

void print_instructions(const std::map<std::string, Instructions>& counts, Tally& tally) {
  printf("%-38s %12s %12s %7s\n", "instructions per call", "library", "bare", "ratio");
  for (const auto& [function, count] : counts) {
    if (count.library <= 0 || count.bare <= 0) {
      printf("%-38s %12s %12s %7s  not counted\n", function.c_str(), "-", "-", "-");
      tally.count(false);
      continue;
    }
    const double ratio = count.library / count.bare;
    printf("%-38s %12.1f %12.1f %7.3f%s\n", function.c_str(), count.library, count.bare, ratio,
           tally.count(ratio <= kBound));
  }
  printf("instructions: bound %.2f, callgrind's count over %d calls after %d uncounted\n\n",
         kBound, kCountedCalls * kStackShifts, kCountedCalls);
}

// "lengths alternate, ext4" of "SetHostName, lengths alternate", on ext4.
std::string row(const Case& c) { return label(c).substr(c.function.find(", ") + 2); }

// SetHostName against the three writers, on both file systems; the ext4
// rows gated against the rename writer.
void print_writers(const std::map<std::string, Samples>& samples, Tally& tally) {
  printf("%-38s %9s %9s %9s %9s %8s %8s %8s\n", "SetHostName, us per call", "library", "rename",
         "plain", "careless", "/rename", "/plain", "/careless");
  for (const Case& c : kCases) {
    if (c.gate != Gate::kRenameWriter) continue;
    const std::vector<double> t = medians(samples, c);
    if (t.empty()) {
      printf("%-38s %9s\n", row(c).c_str(), "-");
      continue;
    }
    const double to_rename = t[0] / t[1];
    const char* mark = c.where == Where::kExt4 ? tally.count(to_rename <= kRenameWriterBound) : "";
    printf("%-38s %9.1f %9.1f %9.1f %9.1f %8.3f %8.3f %8.3f%s\n", row(c).c_str(), t[0] * 1e6,
           t[1] * 1e6, t[2] * 1e6, t[3] * 1e6, to_rename, t[0] / t[2], t[0] / t[3], mark);
  }
  printf("writers: rename = temporary file, fsync, rename, folder fsync; plain = truncate,\n"
         "write, fsync; careless = truncate, write. Names of %zu and %zu characters, or of %zu;\n"
         "ext4 on a loop device: library at most %.2f x rename\n\n",
         strlen(kLengthsAlternate[0]), strlen(kLengthsAlternate[1]), strlen(kSameLength[0]),
         kRenameWriterBound);
}

// The value of --benchmark_filter=..., as far as the instruction counts can
// follow it: a part of the function's name.
std::string filter_of(const std::vector<char*>& args) {
  constexpr char kFilter[] = "--benchmark_filter=";
  std::string filter;
  for (const char* arg : args)
    if (strncmp(arg, kFilter, sizeof kFilter - 1) == 0) filter = arg + sizeof kFilter - 1;
  return filter;
}

std::string this_program() {
  char path[PATH_MAX] = {};
  return readlink("/proc/self/exe", path, sizeof path - 1) > 0 ? path : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strncmp(argv[1], kInstructionsFlag, sizeof kInstructionsFlag - 1) == 0)
    return count_side(argv[1] + sizeof kInstructionsFlag - 1);

  std::vector<char*> args = {argv[0]};
  for (const char* flag : kDefaultFlags) args.push_back(const_cast<char*>(flag));
  bool tmpfs_only = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], kTmpfsOnlyFlag) == 0) {
      tmpfs_only = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  // Counted before the sandbox: each count is a process of its own, which
  // enters a sandbox of its own.
  std::map<std::string, Instructions> counts;
  if (!tmpfs_only) counts = count_instructions(this_program(), filter_of(args));

  // The sandbox is entered while the process has one thread.
  std::string error = sandbox::fresh();
  if (error.empty() && !tmpfs_only) error = mount_ext4();
  if (!error.empty()) {
    fprintf(stderr, "hostname_bench: %s\n", error.c_str());
    return 1;
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  std::map<std::string, Samples> samples;
  register_cases(samples, tmpfs_only);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  put_etc_on(Where::kTmpfs);

  for (const std::string& failure : collector.errors())
    fprintf(stderr, "failed: %s\n", failure.c_str());
  Tally tally;
  print_times(samples, tally);
  print_instructions(counts, tally);
  print_writers(samples, tally);
  printf("gates: %d passed, %d failed\n", tally.passed, tally.failed);
  return tally.failed == 0 && tally.passed > 0 && collector.errors().empty() ? 0 : 1;
}
