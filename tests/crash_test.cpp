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
// storage, the folder forced after a rename, nothing left unforced at the
// end, and /etc/hostname, then /etc/hosts, then the kernel's name.
#include "hostname.h"

#include "fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kDriver[] = HOSTNAME_CRASH_DRIVER;
constexpr char kTool[] = HOSTNAME_TOOL_PATH;
// What runs a program of the build on this machine: nothing natively, the
// emulator for another architecture.
constexpr char kEmulator[] = HOSTNAME_EMULATOR;
// The system call by which the driver marks the start of the library call.
constexpr char kMarker[] = "/crash-driver: the call begins";
constexpr char kTrace[] = "/tmp/crash-trace";
constexpr char kLongOldName[] = "an-older-and-much-longer-name-of-this-device";

std::string hosts_for(const std::string& name) {
  return "127.0.0.1\tlocalhost\n127.0.0.1\t" + name + "\n";
}

// --- Running programs -----------------------------------------------------------

struct Output {
  int status;  // as waitpid() reports it
  std::string out;
};

// Runs argv with its standard output captured, and its standard error too or
// dropped.
Output capture(const std::vector<std::string>& argv, bool with_errors = false) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, ""};
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (with_errors) {
      dup2(pipe_fds[1], STDERR_FILENO);
    } else {
      dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string out;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, got);
  close(pipe_fds[0]);
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return {-1, out};
  return {status, out};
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
  std::string thread, name, args;
};

std::vector<SystemCall> read_trace(const std::string& path) {
  static const std::regex kLine(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+.*$)");
  std::vector<SystemCall> calls;
  std::istringstream lines(sandbox::read_file(path));
  std::smatch match;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, match, kLine)) calls.push_back({match[1], match[2], match[3]});
  return calls;
}

// The path that strace -y shows for the call's first argument, a descriptor.
std::string descriptor_path(const SystemCall& call) {
  static const std::regex kDescriptor(R"(^\d+<([^>]*)>)");
  std::smatch match;
  return std::regex_search(call.args, match, kDescriptor) ? match[1].str() : "";
}

std::vector<std::string> quoted_paths(const SystemCall& call) {
  static const std::regex kQuoted(R"re("((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> paths;
  for (auto it = std::sregex_iterator(call.args.begin(), call.args.end(), kQuoted);
       it != std::sregex_iterator(); ++it)
    paths.push_back((*it)[1]);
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

// What in the trace would let a power cut leave a file cut, empty or missing.
std::vector<std::string> unsafe_order(const std::vector<SystemCall>& calls) {
  static const std::set<std::string> kWrites = {"write", "pwrite64", "pwritev", "pwritev2",
                                                "writev"};
  std::vector<std::string> faults;
  std::map<std::string, bool> unforced;  // written since its last fsync
  std::set<std::string> folders_to_force;
  Application application;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const SystemCall& call = calls[i];
    const std::string path = descriptor_path(call);
    application.saw(path, i);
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

// The text as written, or with empty lines after it.
bool is_padded(const std::string& text, const std::string& written) {
  return text.compare(0, written.size(), written) == 0 &&
         text.find_first_not_of('\n', written.size()) == std::string::npos;
}

// Which of the two whole texts the file holds: the old one (perhaps with
// empty lines after it, as the file grows before a longer text goes in), the
// new one (perhaps with empty lines after it, until the file is cut), else
// neither.
enum class Whole { kOld, kNew, kNeither };

Whole which(const std::string& text, const std::string& old_text, const std::string& new_text) {
  if (text == old_text) return Whole::kOld;
  if (is_padded(text, new_text)) return Whole::kNew;
  if (is_padded(text, old_text)) return Whole::kOld;
  return Whole::kNeither;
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

sandbox::World explicit_choice() {
  sandbox::World world;
  world.active_conf = "[hostname]\nuse_default = 0\n";
  return world;
}

constexpr char kDefaultName[] = "host-001A2B3C4D5E";

const Row kRows[] = {
    {"SetHostName", long_old_name(), {kDriver, "SetHostName", "short-1"}, true, "short-1", 1},
    {"SetDefaultHostName", {}, {kDriver, "SetDefaultHostName"}, true, kDefaultName, 1},
    {"SetHostNameConf", {}, {kDriver, "SetHostNameConf", "renamed-1", "0"}, true, "renamed-1", 0},
    {"SetHostNameConfDefault", explicit_choice(), {kDriver, "SetHostNameConf", "-", "1"}, true,
     kDefaultName, 1},
    {"ToolSet", long_old_name(), {kTool, "set", "short-1"}, false, "short-1", 1},
    {"ToolDefault", {}, {kTool, "default"}, false, kDefaultName, 1},
    {"ToolSetConf", {}, {kTool, "set-conf", "renamed-1"}, false, "renamed-1", 0},
    {"ToolSetConfDefault", explicit_choice(), {kTool, "set-conf", "--default"}, false,
     kDefaultName, 1},
    {"ToolBoot", {}, {kTool, "boot"}, false, kDefaultName, 1},
};

class CrashPoint : public SandboxTest, public ::testing::WithParamInterface<Row> {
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
    ASSERT_NE(Whole::kNeither, hostname) << "/etc/hostname holds \"" << now.hostname << "\"";
    ASSERT_NE(Whole::kNeither, hosts) << "/etc/hosts holds \"" << now.hosts << "\"";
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
void CrashPoint::stop_at(const StopPoint& point, const std::vector<std::string>& command) {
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

TEST_P(CrashPoint, LeavesEachFileOldOrNewWhole) {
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
  ASSERT_TRUE(succeeded(capture(with_prefix({"strace", "-f", "-y", "-qq", "-o", kTrace, "--"},
                                            command))));
  const std::vector<SystemCall> calls = read_trace(kTrace);
  const State fresh = state();
  ASSERT_EQ(std::string(row.new_name) + "\n", fresh.hostname);
  ASSERT_EQ(hosts_for(row.new_name), fresh.hosts);
  ASSERT_EQ(row.new_name, fresh.kernel);
  ASSERT_EQ(row.new_flag, fresh.flag);
  EXPECT_EQ(std::vector<std::string>(), unsafe_order(calls));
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

INSTANTIATE_TEST_SUITE_P(EachWriter, CrashPoint, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
