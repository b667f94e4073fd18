// hostname-tool as the start-up scripts and a person at the console use it:
// run as its own process in the sandbox world, its standard output, standard
// error and exit status checked exactly.
#include "hostname.h"

#include "fixture.h"
#include "tool_command.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using diag::kCritical;
using diag::message;

// The tool's exit codes.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;
constexpr int kNoAddress = 4;
constexpr int kConf = 5;

constexpr char kDefaultName[] = "host-001A2B3C4D5E";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "exit " << outcome.status << ", stdout \"" << outcome.out << "\", stderr \""
       << outcome.err << "\"";
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.status == b.status && a.out == b.out && a.err == b.err;
}

std::string contents(int fd) {
  std::string text;
  char chunk[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(fd);
  return text;
}

// Standard error with each call site's line of the library replaced by what
// shown() expects there: the tests check the messages, not the source lines.
std::string without_lines(const std::string& err) {
  static const std::regex site("hostname\\.cpp:[1-9][0-9]*: ");
  static const std::regex runtime_site("\\[hostname\\.cpp:[1-9][0-9]*\\]");
  return std::regex_replace(std::regex_replace(err, site, "hostname.cpp:LINE: "), runtime_site,
                            "[hostname.cpp:0]");
}

// Runs the tool with args and waits for it (through the emulator, found on
// PATH, for another architecture). Its standard output goes to
// stdout_path when one is given (the output is then not captured).
Outcome tool(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
  const int out = memfd_create("stdout", 0);
  const int err = memfd_create("stderr", 0);
  const pid_t child = fork();
  if (child < 0) return {-1, "", "fork failed"};
  if (child == 0) {
    std::vector<char*> argv;
    for (const char* word : {HOSTNAME_TOOL_COMMAND}) argv.push_back(const_cast<char*>(word));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int target = stdout_path ? open(stdout_path, O_WRONLY) : out;
    dup2(target, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), without_lines(contents(err))};
}

// A message of the library as the tool shows it on standard error: the syslog
// stand-in's "file:line: text", after the tool's name, on a line of its own.
std::string shown(const diag::Expected& logged) {
  const std::string line = logged.runtime ? "" : std::string(diag::kLibraryFile) + ":LINE: ";
  std::string text = "hostname-tool: " + line + logged.text;
  if (text.back() != '\n') text += '\n';
  return text;
}

// The host name and flag as the library reads them back.
std::string recorded() {
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  if (GetHostNameConf(name, &use_default) != 0) return "<unreadable>";
  return std::string(name) + " " + std::to_string(use_default);
}

using Tool = SandboxTest;

TEST_F(Tool, HelpAndVersionGoToStandardOutputAndChangeNothing) {
  const sandbox::Snapshot before = sandbox::snapshot();
  const Outcome help = tool({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.err);
  EXPECT_EQ(0u, help.out.find("Usage: hostname-tool [OPTION] COMMAND [ARG]...\n"));
  for (const char* line : {"\n  show [--json] ", "\n  set-conf NAME|--default [FLAG] ", "\n  boot ",
                           "\n  3  the host name was refused\n",
                           "\n  4  eth0 has no hardware address\n",
                           "\n  5  the configuration cannot be read or written\n"})
    EXPECT_NE(std::string::npos, help.out.find(line)) << line;

  EXPECT_EQ((Outcome{0, "hostname-tool (libhostname) " HOSTNAME_VERSION "\n", ""}), tool({"-V"}));

  // A command's help never runs the command: "set --help" must not try to
  // apply "--help".
  const std::pair<const char*, const char*> commands[] = {
      {"hostname", "hostname"}, {"mac", "mac"},     {"show", "show [--json]"},
      {"set", "set NAME"},      {"default", "default"}, {"set-conf", "set-conf NAME|--default [FLAG]"},
      {"strip", "strip TEXT"},  {"boot", "boot"},
  };
  for (const auto& [command, synopsis] : commands) {
    const Outcome outcome = tool({command, "--help"});
    EXPECT_EQ(0, outcome.status) << command;
    EXPECT_EQ(0u, outcome.out.find("Usage: hostname-tool " + std::string(synopsis) + "\n")) << command;
    EXPECT_EQ("", outcome.err) << command;
  }
  EXPECT_EQ(before, sandbox::snapshot());
}

TEST_F(Tool, BadArgumentsGetOneUsageLine) {
  const std::string tool_usage = "usage: hostname-tool [-v] COMMAND [ARG]..., see hostname-tool --help\n";
  const std::string set_conf = "usage: hostname-tool set-conf NAME|--default [FLAG]\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, tool_usage},
      {{"frob"}, tool_usage},
      {{"--frob", "hostname"}, tool_usage},
      {{"-v"}, tool_usage},
      {{"hostname", "extra"}, "usage: hostname-tool hostname\n"},
      {{"mac", "--json"}, "usage: hostname-tool mac\n"},
      {{"show", "--frob"}, "usage: hostname-tool show [--json]\n"},
      {{"set"}, "usage: hostname-tool set NAME\n"},
      {{"set", "a", "b"}, "usage: hostname-tool set NAME\n"},
      {{"set", "-x"}, "usage: hostname-tool set NAME\n"},
      {{"set-conf"}, set_conf},
      {{"set-conf", "node-7", "x"}, set_conf},
      {{"set-conf", "node-7", "1x"}, set_conf},
      {{"set-conf", "node-7", "99999999999"}, set_conf},
      {{"set-conf", "node-7", "1", "2"}, set_conf},
      {{"set-conf", "--default", "1", "2"}, set_conf},
      {{"set-conf", "node-7", "--default"}, set_conf},
      {{"strip"}, "usage: hostname-tool strip TEXT\n"},
      {{"strip", std::string(64, 'a')}, "usage: hostname-tool strip TEXT\n"},
  };
  const sandbox::Snapshot before = sandbox::snapshot();
  for (const auto& [args, line] : cases) {
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    EXPECT_EQ((Outcome{kUsage, "", line}), tool(args)) << command;
  }
  EXPECT_EQ(before, sandbox::snapshot());
}

TEST_F(Tool, PrintsWhatTheLibraryReads) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"hostname"}, "sandbox\n"},
      {{"mac"}, "001A2B3C4D5E\n"},
      {{"show"}, "sandbox 1\n"},
      {{"show", "--json"}, "{\"hostname\":\"sandbox\",\"use_default\":1}\n"},
      {{"strip", "00:1a:2b:3c:4d:5e"}, "001a2b3c4d5e\n"},
      {{"strip", std::string(63, ':')}, "\n"},
      {{"set", "--", "-node"}, ""},
  };
  for (const auto& [args, out] : cases) EXPECT_EQ((Outcome{0, out, ""}), tool(args)) << args[0];
  EXPECT_EQ("-node", sandbox::kernel_hostname()) << "an operand after --";
}

// Whatever bytes the kernel's name holds, --json stays valid JSON.
TEST_F(Tool, ShowsAnyKernelNameAsAJsonString) {
  use({.hostname = "a\"b\\c\x01\xe9 d"});
  EXPECT_EQ((Outcome{0, "{\"hostname\":\"a\\\"b\\\\c\\u0001\\u00e9 d\",\"use_default\":1}\n", ""}),
            tool({"show", "--json"}));
  use({.active_conf = "[hostname]\nuse_default = 0\n"});
  EXPECT_EQ((Outcome{0, "{\"hostname\":\"sandbox\",\"use_default\":0}\n", ""}), tool({"show", "--json"}));
}

TEST_F(Tool, ShowsTheLibrarysDebugReportOnlyWhenVerbose) {
  EXPECT_EQ((Outcome{0, "sandbox 1\n", ""}), tool({"show"}));
  const Outcome verbose = tool({"--verbose", "show"});
  EXPECT_EQ((Outcome{0, "sandbox 1\n",
                     shown(diag::runtime_message(diag::kDebug, "[%s:%d]Configured %s value is %x \n",
                                                 "use_default", 1))}),
            verbose);
}

TEST_F(Tool, AppliesNamesAndRecordsTheChoice) {
  EXPECT_EQ((Outcome{0, "", ""}), tool({"set", "node-7"}));
  EXPECT_EQ("node-7", sandbox::kernel_hostname());
  EXPECT_EQ("node-7\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ((Outcome{0, "", ""}), tool({"default"}));
  EXPECT_EQ(kDefaultName, sandbox::kernel_hostname());

  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"set-conf", "node-7"}, "node-7 0"},
      {{"set-conf", "--default"}, std::string(kDefaultName) + " 1"},
      {{"set-conf", "node-7", "2"}, "node-7 2"},
      {{"set-conf", "--default", "0"}, std::string(kDefaultName) + " 0"},
      {{"set-conf", "", "3"}, std::string(kDefaultName) + " 3"},
      {{"set-conf", "node-7", "1"}, std::string(kDefaultName) + " 1"},
  };
  for (const auto& [args, result] : cases) {
    use(sandbox::World{});
    EXPECT_EQ((Outcome{0, "", ""}), tool(args)) << args[1];
    EXPECT_EQ(result, recorded()) << args[1];
  }
  use(sandbox::World{});
  EXPECT_EQ((Outcome{0, "", ""}), tool({"set-conf", "node-7", "-2"}));
  EXPECT_NE(std::string::npos, sandbox::read_file("/conf/hostname.conf").find("= 4294967294"))
      << "a negative FLAG is recorded as the library writes it";
}

// Every failure the library's results tell apart has its own exit code and
// one line of the tool's own after the library's messages.
TEST_F(Tool, EachFailureHasItsExitCodeAndOneLine) {
  const std::string bzzt = shown(message(kCritical, "Bzzt. No good: %d\n", -1));
  const std::string invalid = shown(message(diag::kWarning, "SetHostName: Invalid name\n"));
  struct Case {
    const char* what;
    sandbox::World world;
    std::vector<std::string> args;
    Outcome outcome;
  };
  const Case cases[] = {
      {"refused name", {}, {"set", "a b"},
       {kRefused, "", invalid + "hostname-tool: set: host name refused\n"}},
      {"name over 63", {}, {"set", std::string(64, 'n')},
       {kRefused, "", invalid + "hostname-tool: set: host name refused\n"}},
      {"no eth0", {.mac = std::nullopt}, {"mac"},
       {kNoAddress, "", bzzt + "hostname-tool: mac: eth0 has no hardware address\n"}},
      {"default without eth0", {.mac = std::nullopt}, {"default"},
       {kNoAddress, "",
        bzzt + shown(message(kCritical, "SetDefaultHostName: GetMACAddr() failed. Error: %d\n", -1)) +
            "hostname-tool: default: eth0 has no hardware address\n"}},
      {"default too long", {.prefix = std::string(52, 'p')}, {"default"},
       {kRefused, "", shown(message(kCritical, "Buffer overflow")) + "hostname-tool: default: host name too long\n"}},
      {"no configuration", {.active_conf = std::nullopt, .default_conf = std::nullopt}, {"show", "--json"},
       {kConf, "",
        "hostname-tool: Unable to find/load/parse Configuration file : /conf/hostname.conf\n"
        "hostname-tool: show: configuration not read\n"}},
      {"refused name to record", {}, {"set-conf", "a b", "0"},
       {kConf, "", invalid + "hostname-tool: set-conf: host name or configuration not applied\n"}},
      {"configuration not recorded", {.active_conf = "", .default_conf = std::nullopt},
       {"set-conf", "node-7"},
       {kConf, "",
        shown(message(diag::kInfo, "Unable to get setion name of configuration file : %s", "/conf/hostname.conf")) +
            "hostname-tool: set-conf: host name or configuration not applied\n"}},
      {"kernel name too long", {.hostname = std::string(64, 'n')}, {"hostname"},
       {kFailed, "",
        shown(message(kCritical, "GetHostName: gethostname() failed\n")) +
            "hostname-tool: hostname: host name not read: File name too long\n"}},
  };
  for (const Case& c : cases) {
    use(c.world);
    const sandbox::Snapshot before = sandbox::snapshot();
    EXPECT_EQ(c.outcome, tool(c.args)) << c.what;
    if (c.args[0] != "set-conf") {
      EXPECT_EQ(before, sandbox::snapshot()) << c.what;
    }
  }
}

TEST_F(Tool, ReportsAFileItCannotWrite) {
  use({.etc_hostname = std::nullopt});
  ASSERT_EQ(0, mkdir("/etc/hostname", 0755));
  EXPECT_EQ((Outcome{kFailed, "",
                     shown(message(kCritical, "SetHostName: fopen() failed for %s\n", "/etc/hostname")) +
                         "hostname-tool: set: host name not applied: Is a directory\n"}),
            tool({"set", "node-7"}));
  EXPECT_EQ("sandbox", sandbox::kernel_hostname());
}

TEST_F(Tool, ReportsOutputThatCannotBeWritten) {
  EXPECT_EQ((Outcome{kFailed, "", "hostname-tool: write error: No space left on device\n"}),
            tool({"hostname"}, "/dev/full"));
}

// At start-up the recorded choice decides whether the default host name is
// applied again or the persisted name stays.
TEST_F(Tool, BootAppliesTheDefaultOnlyWhenItIsTheRecordedChoice) {
  struct Case {
    const char* what;
    std::optional<std::string> conf;
    std::string hostname;
    std::string stderr_text;
  };
  const Case cases[] = {
      {"default recorded", "[hostname]\nuse_default = 1\n", kDefaultName, ""},
      {"explicit name recorded", "[hostname]\nuse_default = 0\n", "sandbox", ""},
      {"other flag recorded", "[hostname]\nuse_default = 2\n", "sandbox", ""},
      {"no flag recorded", "[hostname]\nother = 0\n", kDefaultName,
       shown(message(kCritical, "Configuration %s is not found\n", "use_default"))},
  };
  for (const Case& c : cases) {
    use({.active_conf = c.conf});
    const std::string conf = sandbox::read_file("/conf/hostname.conf");
    EXPECT_EQ((Outcome{0, "", c.stderr_text}), tool({"boot"})) << c.what;
    EXPECT_EQ(c.hostname, sandbox::kernel_hostname()) << c.what;
    EXPECT_EQ(c.hostname + "\n", sandbox::read_file("/etc/hostname")) << c.what;
    EXPECT_EQ(conf, sandbox::read_file("/conf/hostname.conf")) << c.what;
  }

  use({.mac = std::nullopt});
  EXPECT_EQ(kNoAddress, tool({"boot"}).status);
  use({.active_conf = std::nullopt, .default_conf = std::nullopt});
  EXPECT_EQ((Outcome{kConf, "",
                     "hostname-tool: Unable to find/load/parse Configuration file : /conf/hostname.conf\n"
                     "hostname-tool: boot: configuration not read\n"}),
            tool({"boot"}));
  EXPECT_EQ("sandbox", sandbox::kernel_hostname());
}

}  // namespace
