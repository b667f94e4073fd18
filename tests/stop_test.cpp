// A stop at any point of a writing call, as a crash, a kill or the end of a
// watchdog's patience leaves it. The stop points come from a trace of the
// call (strace): each system call the call makes is one, and each stop is
// strace's own fault injection, SIGKILL on entry to the N-th call of that
// name. After each stop the files are read as a device reads them: the C
// library's resolver (getent), hostname -F and busybox hostname -F into
// a throwaway UTS namespace, and a first-line reader. Each system file holds
// its old text or its new one whole, the configuration parses with the old
// flag or the new one, and once the next call has run it leaves exactly the
// new files and nothing else.
//
// The trace of the whole call shows the order that makes a power cut safe:
// no file cut, renamed over or removed before the data it depends on is on
// storage, a system file made longer only by newlines that are forced before
// its next write, the folder forced after a rename, nothing left unforced at
// the end, and /etc/hostname, then /etc/hosts, then the kernel's name.
#include "hostname.h"

#include "file_judge.h"
#include "fixture.h"
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kDriver[] = HOSTNAME_CALL_DRIVER;
constexpr char kTool[] = HOSTNAME_TOOL_PATH;
// What runs a program of the build on this machine: nothing natively, the
// emulator for another architecture.
constexpr char kEmulator[] = HOSTNAME_EMULATOR;
// The system call by which the driver marks the start of the library call.
constexpr char kMarker[] = "/call-driver: the call begins";
constexpr char kTrace[] = "/tmp/stop-trace";
constexpr char kLongOldName[] = "an-older-and-much-longer-name-of-this-device";

// --- Running programs -----------------------------------------------------------

struct Output {
  int status;  // as waitpid() reports it
  std::string out;
};

// Runs argv with its standard output captured, and its standard error too or
// dropped.
Output capture(const std::vector<std::string>& argv, bool with_errors = false) {
  const process::Ran ran = process::run(argv, {.errors_into_output = with_errors});
  return {ran.wait_status, ran.out};
}

bool succeeded(const Output& output) {
  return WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0;
}

std::vector<std::string> with_prefix(std::vector<std::string> prefix,
                                     const std::vector<std::string>& command) {
  prefix.insert(prefix.end(), command.begin(), command.end());
  return prefix;
}

// --- The trace --------------------------------------------------------------------

struct SystemCall {
  std::string thread, name, args, result;
};

std::vector<SystemCall> read_trace(const std::string& path) {
  static const std::regex kLine(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+(\S+).*$)");
  std::vector<SystemCall> calls;
  std::istringstream lines(sandbox::read_file(path));
  std::smatch match;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, match, kLine))
      calls.push_back({match[1], match[2], match[3], match[4]});
  return calls;
}

// The path that strace -y shows for the call's first argument, a descriptor.
std::string descriptor_path(const SystemCall& call) {
  static const std::regex kDescriptor(R"(^\d+<([^>]*)>)");
  std::smatch match;
  return std::regex_search(call.args, match, kDescriptor) ? match[1].str() : "";
}

// The paths a call names, each resolved against the folder descriptor that
// stands before it (renameat(3</conf/a>, "x", 4</conf>, "y") names /conf/a/x
// and /conf/y).
std::vector<std::string> quoted_paths(const SystemCall& call) {
  static const std::regex kQuoted(R"re((?:(?:\d+<([^>]*)>|AT_FDCWD), )?"((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> paths;
  for (auto it = std::sregex_iterator(call.args.begin(), call.args.end(), kQuoted);
       it != std::sregex_iterator(); ++it) {
    const std::string folder = (*it)[1], path = (*it)[2];
    paths.push_back(folder.empty() || path.rfind('/', 0) == 0 ? path : folder + "/" + path);
  }
  return paths;
}

// One stop: SIGKILL on entry to the occurrence-th call of that name.
struct StopPoint {
  std::string name;
  int occurrence;
};

// Every system call of the first thread after the call begins: after the
// driver's mark, or for the tool after its exec. (The stop is put into that
// thread alone, and counts that thread's calls: an emulator has threads of its
// own.)
// Under the emulator, the calls that manage memory are the emulator's own as
// well (it allocates as it translates code, a different number of times from
// one run to the next), so their counts name no fixed point of the program:
// they are left out there. The program's own, natively, stay.
bool is_stop_point(const std::string& name) {
  static const std::set<std::string> kEmulatorsOwn = {"brk", "mmap", "mmap2", "munmap",
                                                      "mprotect", "madvise", "mremap"};
  return kEmulator[0] == '\0' || kEmulatorsOwn.count(name) == 0;
}

std::vector<StopPoint> stop_points(const std::vector<SystemCall>& calls, bool marked) {
  std::vector<StopPoint> points;
  std::map<std::string, int> seen;
  bool begun = false;
  for (const SystemCall& call : calls) {
    if (call.thread != calls.front().thread) continue;
    const int occurrence = ++seen[call.name];
    if (begun) {
      if (is_stop_point(call.name)) points.push_back({call.name, occurrence});
    } else if (marked ? call.args.find(kMarker) != std::string::npos : call.name == "execve") {
      begun = true;
    }
  }
  return points;
}

bool is_tracked(const std::string& path) {
  return path == "/etc/hostname" || path == "/etc/hosts" || path.rfind("/conf/", 0) == 0;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Whether one application of a name (up to its sethostname) kept the order
// /etc/hostname, /etc/hosts, kernel. A call or command may apply a name more
// than once.
struct Application {
  int last_hostname = -1, first_hosts = -1, last_hosts = -1;

  void saw(const std::string& path, int index) {
    if (path == "/etc/hostname") last_hostname = index;
    if (path != "/etc/hosts") return;
    if (first_hosts < 0) first_hosts = index;
    last_hosts = index;
  }
  void check(int kernel, std::vector<std::string>& faults) const {
    if (first_hosts >= 0 && first_hosts < last_hostname)
      faults.push_back("/etc/hosts written before /etc/hostname was done");
    if (kernel >= 0 && kernel < last_hosts)
      faults.push_back("kernel's name set before /etc/hosts was done");
  }
};

// The growth of a system file, as the trace shows it: the size the library
// found, and whether a write that made the file longer is not yet forced.
// Such a write holds newlines only, and is forced before the file's next
// write: else a power cut could keep new bytes without the new length.
struct Growth {
  std::map<std::string, long long> size;
  std::map<std::string, bool> unforced;

  static bool is_system_file(const std::string& path) {
    return path == "/etc/hostname" || path == "/etc/hosts";
  }
  static bool only_newlines(const SystemCall& call) {
    static const std::regex kNewlines(R"((\\n)*)");
    for (const std::string& text : quoted_paths(call))
      if (!std::regex_match(text, kNewlines)) return false;
    return true;
  }
  void saw(const SystemCall& call, const std::string& path, std::vector<std::string>& faults) {
    if (!is_system_file(path)) return;
    static const std::regex kSize(R"(st_size=(\d+))"), kOffset(R"(,\s*(\d+)$)");
    std::smatch match;
    if (call.name.find("stat") != std::string::npos &&
        std::regex_search(call.args, match, kSize)) {
      size[path] = std::stoll(match[1]);
    } else if (call.name == "ftruncate") {
      std::regex_search(call.args, match, kOffset);
      size[path] = match.empty() ? 0 : std::stoll(match[1]);
    } else if (call.name == "fsync" || call.name == "fdatasync") {
      unforced[path] = false;
    } else if ((call.name == "pwrite64" || call.name.rfind("pwritev", 0) == 0) &&
               std::regex_search(call.args, match, kOffset) && size.count(path)) {
      if (unforced[path]) faults.push_back(path + " written again before its growth was forced");
      const long long end = std::stoll(match[1]) + std::atoll(call.result.c_str());
      if (end <= size[path]) return;
      if (!only_newlines(call)) faults.push_back(path + " made longer by more than newlines");
      unforced[path] = true;
      size[path] = end;
    }
  }
};

// What in the trace would let a power cut leave a file cut, empty or missing.
std::vector<std::string> unsafe_order(const std::vector<SystemCall>& calls) {
  static const std::set<std::string> kWrites = {"write", "pwrite64", "pwritev", "pwritev2",
                                                "writev"};
  std::vector<std::string> faults;
  std::map<std::string, bool> unforced;  // written since its last fsync
  std::set<std::string> folders_to_force;
  Application application;
  Growth growth;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const SystemCall& call = calls[i];
    const std::string path = descriptor_path(call);
    // What changes or forces a file orders an application; a call that only
    // reads one (the tool counts the lines a change of /etc/hosts drops)
    // does not.
    if (kWrites.count(call.name) || call.name == "ftruncate" || call.name == "fsync" ||
        call.name == "fdatasync")
      application.saw(path, i);
    growth.saw(call, path, faults);
    if (kWrites.count(call.name) && is_tracked(path)) {
      unforced[path] = true;
    } else if (call.name == "ftruncate" && is_tracked(path)) {
      if (unforced[path]) faults.push_back(path + " cut before its data was forced to storage");
      unforced[path] = true;
    } else if (call.name == "fsync" || call.name == "fdatasync") {
      unforced[path] = false;
      folders_to_force.erase(path);
    } else if (call.name.rfind("rename", 0) == 0) {
      const std::vector<std::string> paths = quoted_paths(call);
      if (paths.size() < 2) continue;
      if (unforced[paths[0]])
        faults.push_back(paths[0] + " renamed before it was forced to storage");
      unforced[paths[1]] = unforced[paths[0]];
      unforced.erase(paths[0]);
      folders_to_force.insert(folder_of(paths[1]));
    } else if (call.name.rfind("unlink", 0) == 0) {
      for (const std::string& removed : quoted_paths(call))
        if (unforced[removed])
          faults.push_back(removed + " removed before it was forced to storage");
    } else if (call.name == "sethostname") {
      for (const auto& [file, dirty] : unforced)
        if (dirty) faults.push_back("kernel's name set before " + file + " was forced to storage");
      application.check(i, faults);
      application = Application();
    }
  }
  application.check(-1, faults);
  for (const auto& [file, dirty] : unforced)
    if (dirty) faults.push_back(file + " never forced to storage");
  for (const std::string& folder : folders_to_force)
    faults.push_back(folder + " not forced after a rename into it");
  return faults;
}

// The system calls that change a file or a folder.
bool changes_storage(const std::string& name) {
  static const std::set<std::string> kChanges = {
      "write",  "pwrite64", "pwritev",  "pwritev2", "writev",   "fsync",    "fdatasync",
      "ftruncate", "truncate", "rename", "renameat", "renameat2", "unlink", "unlinkat",
      "mkdir",  "mkdirat",  "fchmod",   "fchown",   "chmod",    "fchmodat", "fchownat"};
  return kChanges.count(name) == 1;
}

// Whether a call names /etc/hostname, /etc/hosts, /conf or a file in it, by
// descriptor or by path.
bool touches_device_files(const SystemCall& call) {
  const std::vector<std::string> paths = quoted_paths(call);
  for (const std::string& path : {descriptor_path(call), paths.empty() ? "" : paths[0]})
    if (is_tracked(path) || path == "/conf") return true;
  return false;
}

// What a call did that writes to storage: each such system call, shown.
std::vector<std::string> storage_changes(const std::vector<SystemCall>& calls) {
  std::vector<std::string> changes;
  for (const SystemCall& call : calls)
    if (changes_storage(call.name)) changes.push_back(call.name + "(" + call.args + ")");
  return changes;
}

// How many times the call opened path and wrote to it.
int times_written(const std::vector<SystemCall>& calls, const std::string& path) {
  static const std::set<std::string> kWrites = {"write", "pwrite64", "pwritev", "pwritev2",
                                                "writev"};
  int written = 0;
  bool counted = true;  // the writes since the last open of path
  for (const SystemCall& call : calls) {
    if (call.name.rfind("open", 0) == 0) {
      const std::vector<std::string> paths = quoted_paths(call);
      if (!paths.empty() && paths[0] == path) counted = false;
    } else if (kWrites.count(call.name) && descriptor_path(call) == path && !counted) {
      ++written;
      counted = true;
    }
  }
  return written;
}

// --- What the files hold ------------------------------------------------------------

struct State {
  std::string hostname, hosts, conf, kernel;
  int flag;  // as GetHostNameConf reads it; -1 when it cannot
};

int recorded_flag() {
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  const int result = GetHostNameConf(name, &use_default);
  diag::clear();
  return result == 0 ? use_default : -1;
}

State state() {
  return {sandbox::read_file("/etc/hostname"), sandbox::read_file("/etc/hosts"),
          sandbox::read_file("/conf/hostname.conf"), sandbox::kernel_hostname(), recorded_flag()};
}

std::set<std::string> names_in(const std::string& folder) {
  const std::vector<std::string> names = sandbox::files_in(folder);
  return {names.begin(), names.end()};
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Which of the two whole texts the file holds: the old one (perhaps with
// empty lines after it, as the file grows before a longer text goes in), the
// new one (perhaps with empty lines after it, until the file is cut), else
// neither.
enum class Whole { kOld, kNew, kNeither };

Whole which(const std::string& text, const std::string& old_text, const std::string& new_text) {
  switch (file_judge::judge(text, {old_text, new_text}, FILE_JUDGE_EMPTY_LINES)) {
    case 0:
      return Whole::kOld;
    case 1:
      return Whole::kNew;
    default:
      return Whole::kNeither;
  }
}

// The resolver maps name to the loopback address, localhost to one of the
// loopback addresses, and other not at all. (getent ahosts would refuse every
// name here: the world's interfaces have no address.)
::testing::AssertionResult resolver_reads(const std::string& name, const std::string& other) {
  for (const std::string& wanted : {name, std::string("localhost")}) {
    const Output found = capture({"getent", "hosts", wanted});
    std::istringstream words(found.out);
    std::string address, first;
    words >> address >> first;
    const bool loopback = address == "127.0.0.1" || (wanted == "localhost" && address == "::1");
    if (!succeeded(found) || !loopback || first != wanted)
      return ::testing::AssertionFailure()
             << "getent hosts " << wanted << ": \"" << found.out << "\"";
  }
  if (other != name && succeeded(capture({"getent", "hosts", other})))
    return ::testing::AssertionFailure() << "getent hosts " << other << " still resolves";
  return ::testing::AssertionSuccess();
}

// hostname -F and busybox hostname -F each set exactly name, in a UTS
// namespace of their own.
::testing::AssertionResult hostname_readers_read(const std::string& name) {
  const Output set = capture({"unshare", "--uts", "sh", "-c",
                              "hostname -F /etc/hostname && hostname; hostname not-read;"
                              " busybox hostname -F /etc/hostname && hostname"});
  if (set.out != name + "\n" + name + "\n")
    return ::testing::AssertionFailure() << "hostname -F, busybox hostname -F: \"" << set.out
                                         << "\", not \"" << name << "\" twice";
  return ::testing::AssertionSuccess();
}

// --- The table ----------------------------------------------------------------------

struct Row {
  const char* name;
  sandbox::World world;
  std::vector<std::string> command;
  bool marked;  // the driver marks its call; the tool does not
  const char* new_name;
  int new_flag;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

sandbox::World long_old_name() {
  sandbox::World world;
  world.hostname = kLongOldName;
  world.etc_hostname = std::string(kLongOldName) + "\n";
  world.etc_hosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n127.0.0.1\t" +
                    std::string(kLongOldName) + "\n";
  return world;
}

// An old name without a final newline: the padding must cover its last byte
// too, which a newline would hide.
sandbox::World unended_old_name() {
  sandbox::World world = long_old_name();
  world.etc_hostname = kLongOldName;
  return world;
}

// Old files longer than a block of padding with the new name: the whole
// padding goes in the write that puts the new text in place.
sandbox::World long_old_files() {
  sandbox::World world = long_old_name();
  std::string comments;
  while (comments.size() < 700) comments += "# kept by the device's own setup, line " + std::to_string(comments.size()) + "\n";
  world.etc_hostname = *world.etc_hostname + comments;
  world.etc_hosts = *world.etc_hosts + comments;
  return world;
}

sandbox::World explicit_choice() {
  sandbox::World world;
  world.active_conf = "[hostname]\nuse_default = 0\n";
  return world;
}

const Row kRows[] = {
    {"SetHostName", long_old_name(), {kDriver, "SetHostName", "short-1"}, true, "short-1", 1},
    {"SetHostNameOverUnended", unended_old_name(), {kDriver, "SetHostName", "short-1"}, true,
     "short-1", 1},
    {"SetHostNameOverLongFiles", long_old_files(), {kDriver, "SetHostName", "short-1"}, true,
     "short-1", 1},
    {"SetDefaultHostName", {}, {kDriver, "SetDefaultHostName"}, true, sandbox::kDefaultName, 1},
    {"SetHostNameConf", {}, {kDriver, "SetHostNameConf", "renamed-1", "0"}, true, "renamed-1", 0},
    {"SetHostNameConfDefault", explicit_choice(), {kDriver, "SetHostNameConf", "-", "1"}, true,
     sandbox::kDefaultName, 1},
    {"ToolSet", long_old_name(), {kTool, "set", "short-1"}, false, "short-1", 1},
    {"ToolDefault", {}, {kTool, "default"}, false, sandbox::kDefaultName, 1},
    {"ToolSetConf", {}, {kTool, "set-conf", "renamed-1"}, false, "renamed-1", 0},
    {"ToolSetConfDefault", explicit_choice(), {kTool, "set-conf", "--default"}, false,
     sandbox::kDefaultName, 1},
    {"ToolBoot", {}, {kTool, "boot"}, false, sandbox::kDefaultName, 1},
};

class StopPoints : public SandboxTest, public ::testing::WithParamInterface<Row> {
 protected:
  // The row's world, with a resolver that reads /etc/hosts as a device's does.
  void start() {
    use(GetParam().world);
    ASSERT_TRUE(sandbox::write_file("/etc/nsswitch.conf", "hosts: files\n"));
  }

  void stop_at(const StopPoint& point, const std::vector<std::string>& command);

  // Each file holds its old or its new text whole, and every reader agrees.
  void expect_old_or_new(const State& old, const State& fresh) {
    const State now = state();
    const Whole hostname = which(now.hostname, old.hostname, fresh.hostname);
    const Whole hosts = which(now.hosts, old.hosts, fresh.hosts);
    const std::string old_name = first_line(old.hostname), new_name = first_line(fresh.hostname);
    ASSERT_NE(Whole::kNeither, hostname)
        << "/etc/hostname holds \"" << file_judge::show(now.hostname) << "\"";
    ASSERT_NE(Whole::kNeither, hosts)
        << "/etc/hosts holds \"" << file_judge::show(now.hosts) << "\"";
    const std::string name_read = hostname == Whole::kOld ? old_name : new_name;
    EXPECT_EQ(name_read, first_line(now.hostname));
    EXPECT_TRUE(hostname_readers_read(name_read));
    const bool hosts_old = hosts == Whole::kOld;
    EXPECT_TRUE(resolver_reads(hosts_old ? old_name : new_name, hosts_old ? new_name : old_name));
    EXPECT_TRUE(now.conf == old.conf || now.conf == fresh.conf)
        << "/conf/hostname.conf holds \"" << now.conf << "\"";
    EXPECT_TRUE(now.flag == old.flag || now.flag == fresh.flag) << "flag " << now.flag;
    EXPECT_TRUE(now.kernel == old.kernel || now.kernel == fresh.kernel) << now.kernel;
  }
};

// Starts the row's world afresh and runs command until strace stops it at
// point. A second try where the first did not stop it: on a machine under
// load, strace itself has been seen to fail now and then.
void StopPoints::stop_at(const StopPoint& point, const std::vector<std::string>& command) {
  const std::string inject = point.name + ":signal=KILL:when=" + std::to_string(point.occurrence);
  std::string why;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Output run = capture(with_prefix({"strace", "-qq", "-o", kTrace, "-e",
                                            "trace=" + point.name, "-e", "inject=" + inject, "--"},
                                           command),
                               true);
    const std::string trace = sandbox::read_file(kTrace);
    if (trace.find("+++ killed by SIGKILL +++") != std::string::npos) return;
    why += "status " + std::to_string(run.status) + ", output \"" + run.out + "\", trace \"" +
           trace + "\"\n";
  }
  FAIL() << "the stop did not happen:\n" << why;
}

// The states a power cut can leave beyond those a stop leaves: each reader
// of the device takes every one of them as the name its text begins with.
class PowerCutState : public SandboxTest,
                      public ::testing::WithParamInterface<std::pair<const char*, std::string>> {};

TEST_P(PowerCutState, ReadsAsTheNameItBeginsWith) {
  const std::string tail = GetParam().second;
  ASSERT_TRUE(sandbox::write_file("/etc/nsswitch.conf", "hosts: files\n"));
  ASSERT_TRUE(sandbox::write_file("/etc/hostname", "node-7\n" + tail));
  ASSERT_TRUE(sandbox::write_file("/etc/hosts", sandbox::hosts_for("node-7") + tail));
  EXPECT_TRUE(hostname_readers_read("node-7"));
  EXPECT_TRUE(resolver_reads("node-7", sandbox::kWorldHostname));
}

INSTANTIATE_TEST_SUITE_P(
    AfterACut, PowerCutState,
    ::testing::Values(
        std::make_pair("EmptyLines", std::string(20, '\n')),
        std::make_pair("NulBytes", std::string(20, '\0')),
        std::make_pair("EmptyLinesThenNulBytes", std::string(4, '\n') + std::string(16, '\0'))),
    [](const auto& info) { return std::string(info.param.first); });

TEST_P(StopPoints, LeavesEachFileOldOrNewWhole) {
  const Row& row = GetParam();
  // Under the emulator the tool's trace begins with the emulator's own start,
  // hundreds of stops before the tool's first; the driver marks its call.
  if (kEmulator[0] != '\0' && !row.marked) GTEST_SKIP() << "the tool's rows run natively";
  const std::vector<std::string> command =
      kEmulator[0] == '\0' ? row.command : with_prefix({kEmulator}, row.command);
  ASSERT_NO_FATAL_FAILURE(start());
  const State old = state();
  const std::vector<std::string> conf_before = sandbox::files_in("/conf");

  // The whole call, traced: what it leaves, and its order.
  ASSERT_TRUE(succeeded(capture(
      with_prefix({"strace", "-f", "-y", "-qq", "-s", "4096", "-o", kTrace, "--"}, command))));
  const std::vector<SystemCall> calls = read_trace(kTrace);
  const State fresh = state();
  ASSERT_EQ(std::string(row.new_name) + "\n", fresh.hostname);
  ASSERT_EQ(sandbox::hosts_for(row.new_name), fresh.hosts);
  ASSERT_EQ(row.new_name, fresh.kernel);
  ASSERT_EQ(row.new_flag, fresh.flag);
  EXPECT_EQ(std::vector<std::string>(), unsafe_order(calls));
  // The tool's set-conf applies the name, then the library applies it again:
  // the second finds the files written already.
  for (const char* file : {"/etc/hostname", "/etc/hosts"})
    EXPECT_LE(times_written(calls, file), 1) << file;
  const std::set<std::string> etc_after = names_in("/etc");
  std::set<std::string> conf_after(conf_before.begin(), conf_before.end());
  conf_after.insert("hostname.conf");

  const std::vector<StopPoint> points = stop_points(calls, row.marked);
  ASSERT_GT(points.size(), 10u) << "the trace shows too few system calls";
  RecordProperty("stop_points", static_cast<int>(points.size()));
  for (const StopPoint& point : points) {
    SCOPED_TRACE("stopped on entry to " + point.name + " #" + std::to_string(point.occurrence));
    ASSERT_NO_FATAL_FAILURE(stop_at(point, command));
    ASSERT_NO_FATAL_FAILURE(expect_old_or_new(old, fresh));

    // The next call finishes the work and leaves nothing behind.
    ASSERT_TRUE(succeeded(capture(command))) << "the next call failed";
    const State next = state();
    EXPECT_EQ(fresh.hostname, next.hostname);
    EXPECT_EQ(fresh.hosts, next.hosts);
    EXPECT_EQ(fresh.conf, next.conf);
    EXPECT_EQ(fresh.flag, next.flag);
    EXPECT_EQ(etc_after, names_in("/etc"));
    EXPECT_EQ(conf_after, names_in("/conf"));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(EachWriter, StopPoints, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// --- Nothing to change --------------------------------------------------------------

// A call or a start-up that finds every file holding what it would write:
// the trace shows no write, force, cut, rename or removal of anything, and
// the kernel holds the name afterwards (set again where it differed).
struct Unchanged {
  const char* name;
  sandbox::World world;
  std::vector<std::string> command;
  const char* kernel_after;
};

void PrintTo(const Unchanged& row, std::ostream* out) { *out << row.name; }

sandbox::World recorded_name(const char* kernel, const char* etc_name) {
  sandbox::World world;
  world.hostname = kernel;
  world.etc_hostname = std::string(etc_name) + "\n";
  world.etc_hosts = sandbox::hosts_for(etc_name);
  world.active_conf = sandbox::conf_with(0);
  return world;
}

sandbox::World default_recorded(const char* kernel) {
  sandbox::World world = recorded_name(kernel, sandbox::kDefaultName);
  world.active_conf = sandbox::conf_with(1);
  return world;
}

const Unchanged kUnchanged[] = {
    {"SetHostName", recorded_name("my-box", "my-box"), {kDriver, "SetHostName", "my-box"},
     "my-box"},
    {"SetHostNameConf", recorded_name("my-box", "my-box"),
     {kDriver, "SetHostNameConf", "my-box", "0"}, "my-box"},
    {"SetDefaultHostName", default_recorded("localhost"), {kDriver, "SetDefaultHostName"},
     sandbox::kDefaultName},
    // Start-up with the kernel's name as at power-on.
    {"BootName", recorded_name("(none)", "my-box"), {kTool, "boot"}, "my-box"},
    {"BootNameFromLocalhost", recorded_name("localhost", "my-box"), {kTool, "boot"}, "my-box"},
    {"BootDefault", default_recorded("(none)"), {kTool, "boot"}, sandbox::kDefaultName},
    {"ToolSetConf", recorded_name("my-box", "my-box"), {kTool, "set-conf", "my-box"}, "my-box"},
};

class NothingToChange : public SandboxTest, public ::testing::WithParamInterface<Unchanged> {};

TEST_P(NothingToChange, WritesNothing) {
  const Unchanged& row = GetParam();
  if (kEmulator[0] != '\0' && row.command[0] == kTool)
    GTEST_SKIP() << "the tool's rows run natively";
  const std::vector<std::string> command =
      kEmulator[0] == '\0' ? row.command : with_prefix({kEmulator}, row.command);
  use(row.world);
  const sandbox::Snapshot before = sandbox::snapshot();
  ASSERT_TRUE(succeeded(capture(with_prefix({"strace", "-f", "-y", "-qq", "-o", kTrace, "--"},
                                            command))));
  std::vector<SystemCall> calls = read_trace(kTrace);
  // Only what the call does to the device's files counts: the emulator and
  // the loader write nothing there.
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const SystemCall& call) { return !touches_device_files(call); }),
              calls.end());
  EXPECT_EQ(std::vector<std::string>(), storage_changes(calls));
  EXPECT_EQ(row.kernel_after, sandbox::kernel_hostname());
  sandbox::Snapshot expected = before;
  expected.kernel_hostname = row.kernel_after;
  EXPECT_EQ(expected, sandbox::snapshot());
}

INSTANTIATE_TEST_SUITE_P(EveryState, NothingToChange, ::testing::ValuesIn(kUnchanged),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
