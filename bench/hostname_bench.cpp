// The cost of each exported function against the bare C library and system
// call sequence it is made of, timed in the same run, in the same sandbox
// world, on the same kernel paths and files. Prints each function's time and
// its ratio to its bare sequence; exits non-zero when a ratio exceeds the
// bound, when a call fails, or when the sandbox cannot be entered.
//
// The two sides of a case take turns in short blocks of calls (library, bare,
// bare, library, ...), each block timed on its own, and a side's time per
// call is the median of its blocks. A burst of load on the machine then lands
// on both sides alike, and a block that a preemption or an interrupt slowed
// down counts no more than any other. Google Benchmark runs the cases, in
// repetitions of random order across them.
#include "hostname.h"
#include "libfeaturedefine.h"
#include "recording.h"
#include "sandbox.h"

#include <benchmark/benchmark.h>
#include <iniparser/iniparser.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kBound = 1.10;

constexpr char kOtherName[] = "sandbox";
constexpr char kExplicitName[] = "node-7";
constexpr char kPrefixKey[] = "CONFIG_ZEB_FEATURE_GLOBAL_HOST_PREFIX";

// Flags that apply unless the command line gives its own.
const char* const kDefaultFlags[] = {
    "--benchmark_repetitions=5",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_min_time=0.05",
};

bool set_kernel_name(const char* name) { return sethostname(name, strlen(name)) == 0; }

// --- The bare sequences -----------------------------------------------------

int bare_gethostname(char* name) { return gethostname(name, HOSTNAME_BUF_SIZE); }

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

// No system call: the copy without colons, the clearing and the copy back.
int bare_strip(char* mac) {
  char stripped[HOSTNAME_BUF_SIZE];
  int kept = 0;
  for (int read = 0; read < HOSTNAME_BUF_SIZE && mac[read] != '\0'; ++read)
    if (mac[read] != ':' && kept < HOSTNAME_BUF_SIZE - 1) stripped[kept++] = mac[read];
  stripped[kept] = '\0';
  memset(mac, 0, HOSTNAME_BUF_SIZE);
  return snprintf(mac, HOSTNAME_BUF_SIZE, "%s", stripped);
}

int bare_write(const char* path, const char* format, const char* name) {
  FILE* file = fopen(path, "w");
  if (file == nullptr) return -1;
  const bool written = fprintf(file, format, name) >= 0 && fflush(file) == 0 && fsync(fileno(file)) == 0;
  return fclose(file) == 0 && written ? 0 : -1;
}

int bare_set_hostname(const char* name) {
  if (bare_write("/etc/hostname", "%s\n", name) != 0) return -1;
  if (bare_write("/etc/hosts", "127.0.0.1\tlocalhost\n127.0.0.1\t%s\n", name) != 0) return -1;
  return set_kernel_name(name) ? 0 : -1;
}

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

dictionary* bare_load() {
  iniparser_set_error_callback(silent);
  return access(sandbox::kActiveConf, F_OK) == 0 ? iniparser_load(sandbox::kActiveConf) : nullptr;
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

// A temporary file beside the target, synced, renamed over it, and the folder
// synced: the same crash-safe write the device's dictionary library makes.
int bare_sync_folder(const char* path) {
  char folder[256];
  snprintf(folder, sizeof folder, "%s", path);
  const int fd = open(dirname(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool failed = fsync(fd) != 0;
  close(fd);
  return failed ? -1 : 0;
}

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
  return bare_sync_folder(path);
}

int bare_set_conf(const char* name, int use_default) {
  if (bare_set_hostname(name) != 0) return -1;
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

// --- The cases -----------------------------------------------------------------

struct Case {
  std::string function;
  // Brings the world into the state the case measures, before its timing.
  bool (*prepare)();
  int (*library)();
  int (*bare)();
};

bool nothing() { return true; }
bool default_name_set() { return set_kernel_name(sandbox::kDefaultName); }

char g_buffer[HOSTNAME_BUF_SIZE];
int g_flag;

// Both sides start from the same colon-separated text each call.
template <int (*Strip)(char*)>
int strip_example() {
  snprintf(g_buffer, sizeof g_buffer, "%s", sandbox::kExampleMac);
  return Strip(g_buffer) == 12 ? 0 : -1;
}

const Case kCases[] = {
    {"GetHostName", nothing, [] { return GetHostName(g_buffer); },
     [] { return bare_gethostname(g_buffer); }},
    {"GetRequestedHostName", nothing, [] { return GetRequestedHostName(g_buffer); },
     [] { return bare_gethostname(g_buffer); }},
    {"GetMACAddr", nothing, [] { return GetMACAddr(g_buffer); },
     [] { return bare_hardware_address(g_buffer); }},
    {"StripMACAddress", nothing, strip_example<StripMACAddress>, strip_example<bare_strip>},
    {"SetHostName", nothing, [] { return SetHostName(kExplicitName); },
     [] { return bare_set_hostname(kExplicitName); }},
    // The kernel already holds the default name: nothing is written.
    {"SetDefaultHostName (unchanged)", default_name_set, [] { return SetDefaultHostName(); },
     bare_set_default_hostname},
    // Another name first, in the timing of both sides: the default is applied.
    {"SetDefaultHostName (applies)", nothing,
     [] { return set_kernel_name(kOtherName) ? SetDefaultHostName() : -1; },
     [] { return set_kernel_name(kOtherName) ? bare_set_default_hostname() : -1; }},
    {"GetHostNameConf", nothing, [] { return GetHostNameConf(g_buffer, &g_flag); },
     [] { return bare_get_conf(g_buffer, &g_flag); }},
    {"SetHostNameConf", nothing, [] { return SetHostNameConf(kExplicitName, 0); },
     [] { return bare_set_conf(kExplicitName, 0); }},
};

// --- Timing -------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A block lasts about this long, so that reading the clock around it costs
// next to nothing even for the calls that make no system call.
constexpr std::chrono::microseconds kBlockTime{20};

// Each side's times per call, one for each block it ran.
struct Samples {
  std::vector<double> library;
  std::vector<double> bare;
};

// Seconds per call over a block of calls; a negative value when one failed.
double time_block(int (*call)(), int calls) {
  bool failed = false;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; ++i) failed = call() != 0 || failed;
  const std::chrono::duration<double> spent = Clock::now() - start;
  return failed ? -1 : spent.count() / calls;
}

// The calls of the bare side that fill a block, at least one.
int calls_per_block(int (*bare)()) {
  constexpr int kTrial = 50;
  const double per_call = time_block(bare, kTrial);
  const double block = std::chrono::duration<double>(kBlockTime).count();
  return per_call <= 0 ? 1 : std::max(1, static_cast<int>(block / per_call));
}

// One Google Benchmark iteration: a block of each side, then of each side in
// the other order. Its manual time is the library side's share.
void time_case(benchmark::State& state, const Case& c, Samples& samples) {
  dbgout_clear();  // the tests' recording log keeps its first 64 messages only
  if (!c.prepare()) {
    state.SkipWithError("the world could not be prepared");
    return;
  }
  const int calls = calls_per_block(c.bare);
  for (auto _ : state) {
    const double library_first = time_block(c.library, calls);
    const double bare_first = time_block(c.bare, calls);
    const double bare_second = time_block(c.bare, calls);
    const double library_second = time_block(c.library, calls);
    if (std::min({library_first, bare_first, bare_second, library_second}) < 0) {
      state.SkipWithError("a call failed");
      return;
    }
    samples.library.insert(samples.library.end(), {library_first, library_second});
    samples.bare.insert(samples.bare.end(), {bare_first, bare_second});
    state.SetIterationTime((library_first + library_second) * calls);
  }
}

void register_cases(std::map<std::string, Samples>& samples) {
  for (const Case& c : kCases) {
    Samples& own = samples[c.function];
    benchmark::RegisterBenchmark(c.function.c_str(), [&c, &own](benchmark::State& state) {
      time_case(state, c, own);
    })->UseManualTime();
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

// One line per function, then how many are within the bound; false when a
// ratio is over it or none was measured. A function that a filter left out
// has no ratio.
bool print_ratios(const std::map<std::string, Samples>& samples) {
  int passed = 0;
  int failed = 0;
  printf("%-32s %12s %12s %7s\n", "function", "library ns", "bare ns", "ratio");
  for (const Case& c : kCases) {
    const Samples& own = samples.at(c.function);
    const double library = median(own.library);
    const double bare = median(own.bare);
    if (library == 0 || bare == 0) {
      printf("%-32s %12s %12s %7s\n", c.function.c_str(), "-", "-", "-");
      continue;
    }
    const double ratio = library / bare;
    const bool over = ratio > kBound;
    printf("%-32s %12.0f %12.0f %7.3f%s\n", c.function.c_str(), library * 1e9, bare * 1e9, ratio,
           over ? "  over the bound" : "");
    ++(over ? failed : passed);
  }
  printf("bound %.2f, per call: the median of blocks taken in turns\n", kBound);
  printf("ratios: %d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The sandbox is entered while the process has one thread.
  if (const std::string error = sandbox::fresh(); !error.empty()) {
    fprintf(stderr, "hostname_bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<char*> args = {argv[0]};
  for (const char* flag : kDefaultFlags) args.push_back(const_cast<char*>(flag));
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  std::map<std::string, Samples> samples;
  register_cases(samples);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  for (const std::string& error : collector.errors()) fprintf(stderr, "failed: %s\n", error.c_str());
  const bool within = print_ratios(samples);
  return within && collector.errors().empty() ? 0 : 1;
}
