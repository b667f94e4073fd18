// hostname-tool as the start-up scripts and a person at the console use it:
// run as its own process in the sandbox world, its standard output, standard
// error and exit status checked exactly.
#include "hostname.h"

#include "fixture.h"
#include "process.h"
#include "tool_command.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The tool's exit statuses.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;
constexpr int kNoAddress = 4;
constexpr int kConf = 5;

constexpr char kTry[] = "Try 'hostname-tool --help'.\n";
constexpr char kRule[] = "a host name is 1 to 63 of A-Z a-z 0-9 - . _";
const std::string kLongName(64, 'n');  // a kernel name the library cannot read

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

std::string joined(const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& arg : args) command += " '" + arg + "'";
  return command;
}

// The words that run the tool (through the emulator, found on PATH, for
// another architecture).
std::vector<std::string> tool_words() { return {HOSTNAME_TOOL_COMMAND}; }

// What a child does before it runs the tool: no more than a process may do
// between fork and exec.
using InChild = void (*)();

// Runs words and waits for them. Standard output goes to stdout_path when
// one is given (the output is then not captured). With log_path, the tool's
// platform log is the recording one, which appends its records to that file.
Outcome run(const std::vector<std::string>& words, const char* stdout_path = nullptr,
            const char* log_path = nullptr, InChild in_child = nullptr) {
  process::RunOptions options;
  options.stdout_path = stdout_path;
  options.in_child = in_child;
  // A tool that waits for ever is a failure of its own, not a test that
  // never ends.
  options.seconds = 10;
  if (log_path != nullptr)
    options.environment = {{"LD_LIBRARY_PATH", HOSTNAME_RECORDING_DIR},
                           {"HOSTNAME_RECORDING_FILE", log_path}};
  const process::Ran ran = process::run(words, options);
  const Outcome outcome = {ran.status, ran.out, ran.err};
  EXPECT_EQ(std::string::npos, outcome.err.find(" \n")) << "a trailing space:" << joined(words);
  return outcome;
}

// Runs the tool with args.
Outcome tool(const std::vector<std::string>& args, const char* stdout_path = nullptr,
             const char* log_path = nullptr, InChild in_child = nullptr) {
  std::vector<std::string> words = tool_words();
  words.insert(words.end(), args.begin(), args.end());
  return run(words, stdout_path, log_path, in_child);
}

Outcome usage(const std::string& line) { return {kUsage, "", "hostname-tool: " + line + "\n" + kTry}; }
Outcome failed(int status, const std::string& line) { return {status, "", "hostname-tool: " + line + "\n"}; }
Outcome printed(const std::string& out) { return {0, out, ""}; }

// The host name and flag as the library reads them back.
std::string recorded() {
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  if (GetHostNameConf(name, &use_default) != 0) return "<unreadable>";
  return std::string(name) + " " + std::to_string(use_default);
}

// A tun device as eth0: an interface without a hardware address.
bool add_tun_eth0() { return sandbox::run({"ip", "tuntap", "add", "dev", "eth0", "mode", "tun"}) == 0; }

using sandbox::conf_with;
using sandbox::kDefaultName;
using Tool = SandboxTest;

// What a hostile world puts at a path the tool reads.
enum class Planted { kFifo, kSocket, kDevice, kFolder, kLinkToFifo };

bool plant(const std::string& path, Planted kind) {
  unlink(path.c_str());
  switch (kind) {
    case Planted::kFifo:
      return mkfifo(path.c_str(), 0644) == 0;
    case Planted::kSocket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      return bound;
    }
    case Planted::kDevice:
      // A /dev/zero, which never ends; an ordinary user binds the device over
      // a file instead, on the disk where a tmpfs of its own refuses that.
      if (mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) return true;
      if (!sandbox::etc_on_disk().empty() || !sandbox::write_file(path, "")) return false;
      return mount("/dev/zero", path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    case Planted::kFolder:
      return mkdir(path.c_str(), 0755) == 0;
    case Planted::kLinkToFifo:
      return mkfifo("/etc/planted-fifo", 0644) == 0 && symlink("/etc/planted-fifo", path.c_str()) == 0;
  }
  return false;
}

TEST_F(Tool, HelpAndVersionGoToStandardOutputAndChangeNothing) {
  const sandbox::Snapshot before = sandbox::snapshot();
  const Outcome help = tool({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.err);
  EXPECT_EQ(0u, help.out.find("Usage: hostname-tool [-v] [COMMAND [ARG]...]\n"));
  for (const char* line : {"\n  set-conf [--strict] NAME|--default [FLAG]  ", "\n  help [COMMAND]  ",
                           "\n  -v, --verbose  ",
                           "\n  3  the host name was refused (or, with --strict, one the network does\n",
                           "\n  4  no interface eth0, or eth0 has no hardware address\n",
                           "\n  5  set-conf: the name is applied, but the choice cannot be recorded\n"})
    EXPECT_NE(std::string::npos, help.out.find(line)) << line;
  for (const std::vector<std::string>& same : {std::vector<std::string>{"-h"}, {"help"}, {"-v", "--help"}})
    EXPECT_EQ(help, tool(same)) << joined(same);

  const Outcome version = printed("hostname-tool (libhostname) " HOSTNAME_VERSION "\n");
  for (const char* option : {"-V", "--version", "-vV"}) EXPECT_EQ(version, tool({option})) << option;

  // A command's help never runs the command: "set --help" must not apply
  // "--help".
  const std::pair<const char*, const char*> commands[] = {
      {"hostname", "hostname"},
      {"mac", "mac"},
      {"show", "show [--json]"},
      {"set", "set [--strict] NAME"},
      {"default", "default"},
      {"set-conf", "set-conf [--strict] NAME|--default [FLAG]"},
      {"strip", "strip TEXT"},
      {"boot", "boot"},
      {"help", "help [COMMAND]"},
  };
  for (const auto& [command, synopsis] : commands) {
    const Outcome outcome = tool({command, "--help"});
    EXPECT_EQ(0, outcome.status) << command;
    EXPECT_EQ(0u, outcome.out.find("Usage: hostname-tool " + std::string(synopsis) + "\n")) << command;
    EXPECT_EQ("", outcome.err) << command;
    EXPECT_EQ(outcome, tool({"help", command})) << command;
  }
  EXPECT_EQ(before, sandbox::snapshot());
}

TEST_F(Tool, UsageErrorsSayWhatIsWrongAndChangeNothing) {
  const std::string flag = "set-conf: FLAG must be 0 or 1";
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{"frobnicate"}, usage("unknown command 'frobnicate'")},
      // Bytes of the command line that are not printable are escaped.
      {{"fr\x1b[2Job"}, usage("unknown command 'fr\\x1b[2Job'")},
      {{"-\a"}, usage("invalid option -- '\\x07'")},
      {{"show", "--a\nb"}, usage("show: unrecognized option '--a\\nb'")},
      {{"set", "a", "b\tc\\"}, usage("set: unexpected argument 'b\\tc\\\\'")},
      {{"--frob"}, usage("unrecognized option '--frob'")},
      {{"-x", "show"}, usage("invalid option -- 'x'")},
      {{"-vx", "show"}, usage("invalid option -- 'x'")},
      {{"help", "frob"}, usage("unknown command 'frob'")},
      {{"help", "set", "x"}, usage("help: unexpected argument 'x'")},
      {{"show", "-v"}, usage("show: invalid option -- 'v' (global options go before the command)")},
      {{"show", "--verbose"}, usage("show: unrecognized option '--verbose' (global options go before the command)")},
      {{"show", "--frob"}, usage("show: unrecognized option '--frob'")},
      // Other tools' habits: the line says what to type here.
      {{"hostname", "node-1"}, usage("hostname: unexpected argument 'node-1'; use 'hostname-tool set NAME'")},
      {{"set-hostname", "node-1"}, usage("unknown command 'set-hostname'; use 'hostname-tool set NAME'")},
      {{"status"}, usage("unknown command 'status'; use 'hostname-tool show'")},
      {{"--json", "show"}, usage("unrecognized option '--json'; use 'hostname-tool show --json'")},
      {{"--json=short"}, usage("unrecognized option '--json=short'; use 'hostname-tool show --json'")},
      {{"show", "status"}, usage("show: unexpected argument 'status'")},
      {{"mac", "--json"}, usage("mac: unrecognized option '--json'")},
      // An abbreviation that stands for two options.
      {{"--ver"}, usage("option '--ver' is ambiguous; possibilities: '--verbose' '--version'")},
      {{"set"}, usage("set: missing NAME")},
      {{"set", "a", "b"}, usage("set: unexpected argument 'b'")},
      {{"set", "-node"}, usage("set: invalid option -- 'n'")},
      {{"strip"}, usage("strip: missing TEXT")},
      {{"strip", std::string(64, 'a')}, usage("strip: TEXT is 64 characters, longer than 63")},
      {{"set-conf"}, usage("set-conf: missing NAME")},
      {{"set-conf", "n", "abc"}, usage(flag)},
      {{"set-conf", "node-2", "257"}, usage(flag)},
      {{"set-conf", "node-2", "256"}, usage(flag)},
      {{"set-conf", "node-2", "-5"}, usage(flag)},
      {{"set-conf", "node-2", " 1"}, usage(flag)},
      {{"set-conf", "node-2", "+1"}, usage(flag)},
      {{"set-conf", "node-2", "01"}, usage(flag)},
      {{"set-conf", "node-2", ""}, usage(flag)},
      {{"set-conf", "--default", "2"}, usage(flag)},
      {{"set-conf", "node-2", "1"}, usage("set-conf: FLAG 1 applies the default host name, not NAME; use --default")},
      {{"set-conf", ""}, usage("set-conf: empty NAME; --default applies the default host name")},
      {{"set-conf", "", "0"}, usage("set-conf: empty NAME; --default applies the default host name")},
      {{"set-conf", "node-2", "0", "x"}, usage("set-conf: unexpected argument 'x'")},
      {{"set-conf", "--default", "1", "2"}, usage("set-conf: unexpected argument '2'")},
  };
  const sandbox::Snapshot before = sandbox::snapshot();
  for (const auto& [args, outcome] : cases) EXPECT_EQ(outcome, tool(args)) << joined(args);
  EXPECT_EQ(before, sandbox::snapshot());
}

// As hostnamectl does: no command is "show".
TEST_F(Tool, BareToolShows) {
  const Outcome show = tool({"show"});
  EXPECT_EQ(printed("hostname: sandbox\nuse_default: 1\nmac: 001A2B3C4D5E\n"), show);
  EXPECT_EQ(show, tool({}));
  EXPECT_EQ(tool({"-v", "show"}), tool({"-v"}));
  // Long options may be abbreviated, as the manual page says.
  EXPECT_EQ(tool({"--verbose", "show", "--json"}), tool({"--verb", "show", "--j"}));
}

TEST_F(Tool, PrintsWhatTheLibraryReads) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"hostname"}, "sandbox\n"},
      {{"mac"}, "001A2B3C4D5E\n"},
      {{"strip", "00:1a:2b:3c:4d:5e"}, "001a2b3c4d5e\n"},
      {{"strip", std::string(63, ':')}, "\n"},
      {{"strip", "--", "-1"}, "-1\n"},
  };
  for (const auto& [args, out] : cases) EXPECT_EQ(printed(out), tool(args)) << joined(args);
}

// show: the kernel's name, /etc/hostname's when it differs, the recorded
// flag and eth0's address, each missing one said as such.
TEST_F(Tool, ShowTellsTheWholeStory) {
  struct Case {
    const char* what;
    sandbox::World world;
    bool tun;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"as started", {}, false, "hostname: sandbox\nuse_default: 1\nmac: 001A2B3C4D5E\n",
       R"({"hostname": "sandbox", "static_hostname": "sandbox", "use_default": 1, "mac": "001A2B3C4D5E"})"},
      {"another saved name, an explicit choice",
       {.etc_hostname = "# the device\n\n  node-7 \nnode-8\n", .active_conf = conf_with(0)}, false,
       "hostname: sandbox\nstatic_hostname: node-7\nuse_default: 0\nmac: 001A2B3C4D5E\n",
       R"({"hostname": "sandbox", "static_hostname": "node-7", "use_default": 0, "mac": "001A2B3C4D5E"})"},
      {"a flag the library reduces", {.active_conf = conf_with(257)}, false,
       "hostname: sandbox\nuse_default: 1\nmac: 001A2B3C4D5E\n",
       R"({"hostname": "sandbox", "static_hostname": "sandbox", "use_default": 1, "mac": "001A2B3C4D5E"})"},
      {"nothing saved or recorded, no eth0",
       {.mac = std::nullopt, .etc_hostname = std::nullopt, .active_conf = std::nullopt, .default_conf = std::nullopt},
       false, "hostname: sandbox\nstatic_hostname: (not set)\nuse_default: (not recorded)\nmac: (no interface eth0)\n",
       R"({"hostname": "sandbox", "static_hostname": null, "use_default": null, "mac": null})"},
      {"an empty /etc/hostname, a tun eth0", {.mac = std::nullopt, .etc_hostname = ""}, true,
       "hostname: sandbox\nstatic_hostname: (not set)\nuse_default: 1\nmac: (eth0 has no hardware address)\n",
       R"({"hostname": "sandbox", "static_hostname": null, "use_default": 1, "mac": null})"},
  };
  for (const Case& c : cases) {
    use(c.world);
    if (c.tun) {
      ASSERT_TRUE(add_tun_eth0());
    }
    EXPECT_EQ(printed(c.text), tool({"show"})) << c.what;
    EXPECT_EQ(printed(c.json + "\n"), tool({"show", "--json"})) << c.what;
  }
}

// Whatever bytes the kernel's name holds, the text form shows it as the
// failure lines do (it can add no line, and no control sequence reaches the
// terminal), and --json as a valid JSON string: UTF-8 as it is, every other
// byte as its code point, byte for byte.
TEST_F(Tool, ShowsAnyKernelNameEscaped) {
  struct Case {
    const char* what;
    std::string name, text, json;
  };
  const Case cases[] = {
      {"a forged line", "line1\nuse_default: 7", R"(line1\nuse_default: 7)", R"(line1\u000ause_default: 7)"},
      {"a terminal's title", "\x1b]0;pwn\x07", R"(\x1b]0;pwn\x07)", R"(\u001b]0;pwn\u0007)"},
      {"quotes, backslash, DEL", "a\"b\\c\x7f d", R"(a"b\\c\x7f d)", R"(a\"b\\c\u007f d)"},
      {"UTF-8", "caf\xc3\xa9", R"(caf\xc3\xa9)", "caf\xc3\xa9"},
      {"cut short", "caf\xc3", R"(caf\xc3)", R"(caf\u00c3)"},
      {"overlong", "\xc0\xaf", R"(\xc0\xaf)", R"(\u00c0\u00af)"},
      {"a surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)", R"(\u00ed\u00a0\u0080)"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)", R"(\u00f4\u0090\u0080\u0080)"},
  };
  for (const Case& c : cases) {
    use({.hostname = c.name});
    EXPECT_EQ(printed("hostname: " + c.text + "\nstatic_hostname: sandbox\nuse_default: 1\nmac: 001A2B3C4D5E\n"),
              tool({"show"}))
        << c.what;
    EXPECT_EQ(printed(R"({"hostname": ")" + c.json + R"(", "static_hostname": "sandbox", )"
                      R"("use_default": 1, "mac": "001A2B3C4D5E"})" "\n"),
              tool({"show", "--json"}))
        << c.what;
  }
}

// A kernel name too long to read is marked, every other field is shown, and
// the exit status says the name could not be read.
TEST_F(Tool, ShowMarksAKernelNameItCannotRead) {
  use({.hostname = kLongName});
  const std::string unreadable = "64 characters, over the 63 the library reads";
  const std::string failure = "hostname-tool: show: cannot read the kernel's host name: " + unreadable + "\n";
  EXPECT_EQ((Outcome{kFailed,
                     "hostname: (cannot read it: " + unreadable + ")\nstatic_hostname: sandbox\n"
                     "use_default: (unknown without the kernel's host name)\nmac: 001A2B3C4D5E\n",
                     failure}),
            tool({"show"}));
  EXPECT_EQ((Outcome{kFailed,
                     R"({"hostname": null, "static_hostname": "sandbox", "use_default": null, "mac": "001A2B3C4D5E"})"
                     "\n",
                     failure}),
            tool({"show", "--json"}));
}

// jq reads back exactly the bytes of an ASCII or a UTF-8 kernel name; any
// other bytes still give valid JSON.
TEST_F(Tool, ShowsKernelNamesAsJsonThatReadsBackWhole) {
  // This machine's setup installs jq; a device, and the ARM guest, have none.
  if (sandbox::run({"jq", "--version"}) == 127) GTEST_SKIP() << "no jq here";
  const std::pair<std::string, bool> names[] = {
      {"sandbox", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac\xf0\x9f\x90\xa7-1", true},  // three and four bytes
      {"caf\xc3", false},                             // cut short
      {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", false},  // overlong, surrogate, past U+10FFFF
      {"a\x7f\x01\"\\", true},
  };
  const char* json = "/tmp/show.json";
  for (const auto& [name, faithful] : names) {
    use({.hostname = name});
    const Outcome show = tool({"show", "--json"});
    ASSERT_EQ(0, show.status) << name;
    ASSERT_TRUE(sandbox::write_file(json, show.out));
    const Outcome read_back = run({"jq", "-j", ".hostname", json});
    EXPECT_EQ(0, read_back.status) << show.out << read_back.err;
    if (faithful) {
      EXPECT_EQ(name, read_back.out) << show.out;
    }
  }
}

// Without -v the library's messages stay in the platform log; with it they
// are shown too, each on its own line without file, line or trailing blanks.
TEST_F(Tool, ShowsTheLibrarysMessagesOnlyWhenVerbose) {
  const std::string show = "hostname: sandbox\nuse_default: 1\nmac: 001A2B3C4D5E\n";
  EXPECT_EQ(printed(show), tool({"show"}));
  EXPECT_EQ((Outcome{0, show, "hostname-tool: Configured use_default value is 1\n"}), tool({"-v", "show"}));
  EXPECT_EQ((Outcome{kRefused, "",
                     "hostname-tool: SetHostName: Invalid name\n"
                     "hostname-tool: set: 'a b' refused: " + std::string(kRule) + "\n"}),
            tool({"--verbose", "set", "a b"}));

  use({.mac = std::nullopt});
  EXPECT_EQ((Outcome{kNoAddress, "",
                     "hostname-tool: Bzzt. No good: -1\n"
                     "hostname-tool: SetDefaultHostName: GetMACAddr() failed. Error: -1\n"
                     "hostname-tool: default: default host name not applied: no interface eth0\n"}),
            tool({"-v", "default"}));
  // The configuration the library reports on standard output stays off it.
  use({.active_conf = std::nullopt, .default_conf = std::nullopt});
  EXPECT_EQ(printed("hostname: sandbox\nuse_default: (not recorded)\nmac: 001A2B3C4D5E\n"), tool({"-v", "show"}));
}

// A record of the tool's platform log: "PRIORITY FILE LINE TEXT".
struct Logged {
  int priority = 0;
  std::string file;
  int line = 0;
  std::string text;  // its newlines as "\n"
};

std::vector<Logged> logged(const std::string& path) {
  std::vector<Logged> records;
  std::istringstream lines(sandbox::read_file(path));
  for (std::string entry; std::getline(lines, entry);) {
    std::istringstream fields(entry);
    Logged record;
    fields >> record.priority >> record.file >> record.line;
    fields.get();
    std::getline(fields, record.text);
    records.push_back(record);
  }
  return records;
}

// With -v or without, each message of the library goes on to the platform
// log whole: its priority, its text, and the library's call site.
TEST_F(Tool, PassesTheLibrarysMessagesOnToThePlatformLog) {
  const char* log = "/tmp/tool-log";
  unlink(log);
  EXPECT_EQ(failed(kRefused, "set: 'a b' refused: " + std::string(kRule)), tool({"set", "a b"}, nullptr, log));
  EXPECT_EQ(kRefused, tool({"-v", "set", "a b"}, nullptr, log).status);
  EXPECT_EQ(0, tool({"show"}, nullptr, log).status);

  const std::vector<Logged> records = logged(log);
  ASSERT_EQ(3u, records.size());
  for (int i : {0, 1}) {
    EXPECT_EQ(132, records[i].priority);
    EXPECT_EQ("hostname.cpp", records[i].file);
    EXPECT_GT(records[i].line, 0);
    EXPECT_EQ("SetHostName: Invalid name\\n", records[i].text);
  }
  // The run-time entry carries its call site in its text.
  EXPECT_EQ(135, records[2].priority);
  EXPECT_EQ(0u, records[2].text.find("[hostname.cpp:")) << records[2].text;
  EXPECT_GT(atoi(records[2].text.c_str() + strlen("[hostname.cpp:")), 0) << records[2].text;
  const std::string report = "]Configured use_default value is 1 \\n";
  EXPECT_EQ(records[2].text.size() - report.size(), records[2].text.rfind(report)) << records[2].text;
}

TEST_F(Tool, AppliesNamesAndRecordsTheChoice) {
  EXPECT_EQ(printed(""), tool({"set", "node-7"}));
  EXPECT_EQ("node-7", sandbox::kernel_hostname());
  EXPECT_EQ("node-7\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ(printed(""), tool({"default"}));
  EXPECT_EQ(kDefaultName, sandbox::kernel_hostname());

  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"set-conf", "node-7"}, "node-7 0"},
      {{"set-conf", "node-7", "0"}, "node-7 0"},
      {{"set-conf", "--", "node-7"}, "node-7 0"},
      {{"set-conf", "--default"}, std::string(kDefaultName) + " 1"},
      {{"set-conf", "--default", "1"}, std::string(kDefaultName) + " 1"},
      {{"set-conf", "--default", "0"}, std::string(kDefaultName) + " 0"},
  };
  for (const auto& [args, result] : cases) {
    use({.active_conf = conf_with(7)});
    EXPECT_EQ(printed(""), tool(args)) << joined(args);
    EXPECT_EQ(result, recorded()) << joined(args);
    EXPECT_EQ(sandbox::kernel_hostname() + "\n", sandbox::read_file("/etc/hostname")) << joined(args);
  }
}

// The library replaces /etc/hosts whole with its two lines; each command that
// applies a name says how many others that dropped.
TEST_F(Tool, SaysHowManyLinesOfEtcHostsWereDropped) {
  const std::string debian = "127.0.0.1\tlocalhost\n127.0.1.1\tsandbox\n\n# IPv6\n::1\tlocalhost ip6-localhost\n";
  const std::string own = sandbox::hosts_for("sandbox");
  const std::string dropped = "dropped 3 lines of /etc/hosts besides localhost and the host name";
  struct Case {
    std::string hosts;
    std::vector<std::string> args;
    Outcome outcome;
  };
  const Case cases[] = {
      {debian, {"set", "node-8"}, failed(0, "set: " + dropped)},
      {debian, {"default"}, failed(0, "default: " + dropped)},
      {debian, {"set-conf", "node-8"}, failed(0, "set-conf: " + dropped)},
      {debian, {"set-conf", "--default"}, failed(0, "set-conf: " + dropped)},
      {own + "192.0.2.10 nas\n", {"boot"},
       failed(0, "boot: dropped 1 line of /etc/hosts besides localhost and the host name")},
      // The library's own two lines, for any name, and blank lines or NUL
      // bytes a power cut leaves, are no loss; a second name line is.
      {own + "\n\n" + std::string(8, '\0'), {"set", "node-8"}, printed("")},
      {sandbox::hosts_for("node-1"), {"set", "node-8"}, printed("")},
      {own + "127.0.0.1\tnas\n127.0.0.1\tlocalhost\n", {"set", "node-8"},
       failed(0, "set: dropped 2 lines of /etc/hosts besides localhost and the host name")},
      {own, {"set", "sandbox"}, printed("")},
      // Nothing is dropped when nothing is applied.
      {debian, {"set", "a b"}, failed(kRefused, "set: 'a b' refused: " + std::string(kRule))},
  };
  for (const Case& c : cases) {
    use({.etc_hosts = c.hosts});
    EXPECT_EQ(c.outcome, tool(c.args)) << joined(c.args) << " over " << c.hosts;
  }
}

// Names the library accepts and the network does not: applied with one
// warning line, refused with --strict.
TEST_F(Tool, WarnsOfNamesTheNetworkRefusesAndStrictRefusesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"-node", "begins with '-'"}, {"node-", "ends with '-'"}, {".node", "begins with '.'"},
      {"a..b", "holds '..'"},       {"a_b", "holds '_'"},       {"1234", "is all digits"},
  };
  for (const auto& [name, objection] : cases) {
    use({.active_conf = conf_with(1)});
    const sandbox::Snapshot before = sandbox::snapshot();
    const std::string refused = std::string("'") + name + "' refused: it " + objection + " (--strict)";
    EXPECT_EQ(failed(kRefused, "set: " + refused), tool({"set", "--strict", "--", name})) << name;
    EXPECT_EQ(failed(kRefused, "set-conf: " + refused), tool({"set-conf", "--strict", "--", name})) << name;
    EXPECT_EQ(before, sandbox::snapshot()) << name;

    const std::string warning = std::string("'") + name + "' " + objection + "; applied, though the network may refuse it";
    EXPECT_EQ(failed(0, "set: " + warning), tool({"set", "--", name})) << name;
    EXPECT_EQ(name, sandbox::kernel_hostname());
    EXPECT_EQ(failed(0, "set-conf: " + warning), tool({"set-conf", "--", name})) << name;
    EXPECT_EQ(std::string(name) + " 0", recorded());
  }
  // A name with two dots and digits is an address's shape, not one label.
  EXPECT_EQ(printed(""), tool({"set", "--strict", "10.0.0.1"}));
}

// An eth0 without a hardware address reads as twelve zeros: the default host
// name is applied as the library makes it, with one warning that every such
// device gets the same name.
TEST_F(Tool, DefaultWarnsOfTheNameEveryDeviceWithoutAnAddressGets) {
  use({.mac = std::nullopt});
  ASSERT_TRUE(add_tun_eth0());
  EXPECT_EQ(failed(0, "default: eth0 has no hardware address: 'host-000000000000' applied, the same default host "
                      "name as on every device without one"),
            tool({"default"}));
  EXPECT_EQ("host-000000000000", sandbox::kernel_hostname());
}

// One line per failure, that says why, and the exit status of its kind.
TEST_F(Tool, EachFailureHasItsExitStatusAndOneLine) {
  const std::string unreadable = "cannot read the kernel's host name: 64 characters, over the 63 the library reads";
  struct Case {
    const char* what;
    sandbox::World world;
    std::vector<std::string> args;
    Outcome outcome;
    bool tun = false;
  };
  const Case cases[] = {
      {"refused name", {}, {"set", "two words"}, failed(kRefused, "set: 'two words' refused: " + std::string(kRule))},
      {"name over 63", {}, {"set", std::string(64, 'n')},
       failed(kRefused, "set: '" + std::string(64, 'n') + "' refused: 64 characters; " + kRule)},
      {"name over 63 to record", {}, {"set-conf", std::string(70, 'n')},
       failed(kRefused, "set-conf: '" + std::string(70, 'n') + "' refused: 70 characters; " + kRule)},
      {"control bytes are escaped", {}, {"set", "a\nb\x1b[0m\x9b\\"},
       failed(kRefused, "set: 'a\\nb\\x1b[0m\\x9b\\\\' refused: " + std::string(kRule))},
      {"a long argument is cut", {}, {"set", std::string(300, '\x01')},
       failed(kRefused, "set: '" + [] {
         std::string cut;
         for (int i = 0; i < 63; ++i) cut += "\\x01";
         return cut + "...' refused: 300 characters; " + kRule;
       }())},
      {"empty name", {}, {"set", ""}, failed(kRefused, "set: '' refused: " + std::string(kRule))},
      {"no eth0", {.mac = std::nullopt}, {"mac"}, failed(kNoAddress, "mac: no interface eth0")},
      {"tun eth0", {.mac = std::nullopt}, {"mac"}, failed(kNoAddress, "mac: eth0 has no hardware address"), true},
      {"default without eth0", {.mac = std::nullopt}, {"default"},
       failed(kNoAddress, "default: default host name not applied: no interface eth0")},
      {"default too long", {.prefix = std::string(52, 'p')}, {"default"},
       failed(kRefused, "default: the default host name does not fit 63 characters")},
      {"default refused", {.prefix = "a b"}, {"default"},
       failed(kRefused, "default: the default host name refused: " + std::string(kRule))},
      {"kernel name unreadable", {.hostname = kLongName}, {"hostname"}, failed(kFailed, "hostname: " + unreadable)},
      {"default, kernel name unreadable", {.hostname = kLongName}, {"default"},
       failed(kFailed, "default: " + unreadable)},
      {"refused name to record", {}, {"set-conf", "a b"},
       failed(kRefused, "set-conf: 'a b' refused: " + std::string(kRule))},
      {"default to record without eth0", {.mac = std::nullopt}, {"set-conf", "--default"},
       failed(kNoAddress, "set-conf: default host name not applied: no interface eth0")},
  };
  for (const Case& c : cases) {
    use(c.world);
    if (c.tun) {
      ASSERT_TRUE(add_tun_eth0());
    }
    const sandbox::Snapshot before = sandbox::snapshot();
    EXPECT_EQ(c.outcome, tool(c.args)) << c.what;
    EXPECT_EQ(before, sandbox::snapshot()) << c.what;
  }
}

// The name is applied, and the one line says that the choice is not recorded.
TEST_F(Tool, SaysWhenTheChoiceCannotBeRecorded) {
  use({.active_conf = "", .default_conf = std::nullopt});
  EXPECT_EQ(failed(kConf, "set-conf: the choice is not recorded in /conf/hostname.conf"),
            tool({"set-conf", "node-7"}));
  EXPECT_EQ("node-7", sandbox::kernel_hostname());
  EXPECT_EQ("", sandbox::read_file("/conf/hostname.conf"));

  // Without any configuration, the line names the default one and what
  // installs it.
  use({.active_conf = std::nullopt, .default_conf = std::nullopt});
  EXPECT_EQ(failed(kConf, "set-conf: the choice is not recorded: /etc/defconfig/hostname.conf: No such file or "
                          "directory (the package hostname-tool installs it)"),
            tool({"set-conf", "node-7"}));
  EXPECT_EQ("node-7", sandbox::kernel_hostname());

  // A configuration that the platform writes back in a form its loader
  // cannot read: the line names the cause the library logged, and the file
  // is as it was.
  use({.active_conf = "[a]\n[a:]\n"});
  EXPECT_EQ(failed(kConf, "set-conf: the choice is not recorded in /conf/hostname.conf: the new text does not "
                          "read back as written"),
            tool({"set-conf", "node-8"}));
  EXPECT_EQ("node-8", sandbox::kernel_hostname());
  EXPECT_EQ("[a]\n[a:]\n", sandbox::read_file("/conf/hostname.conf"));
}

// Without the folder /conf, which the device's platform provides, the line
// says so in the system's words.
TEST_F(Tool, SaysWhenThereIsNoFolderForTheChoice) {
  use({.active_conf = std::nullopt});
  // Each world's /conf is mounted over the one before.
  while (umount("/conf") == 0) {
  }
  ASSERT_EQ(0, rmdir("/conf")) << strerror(errno);
  // The next world mounts its own /conf here again.
  const std::unique_ptr<const char, void (*)(const char*)> remake("/conf", [](const char* path) {
    rmdir(path);
    unlink(path);
    mkdir(path, 0755);
  });
  EXPECT_EQ(failed(kConf, "set-conf: the choice is not recorded in /conf/hostname.conf: /conf: No such file or "
                          "directory"),
            tool({"set-conf", "node-7"}));
  EXPECT_EQ("node-7", sandbox::kernel_hostname());
  ASSERT_TRUE(sandbox::write_file("/conf", ""));
  EXPECT_EQ(failed(kConf, "set-conf: the choice is not recorded in /conf/hostname.conf: /conf: Not a directory"),
            tool({"set-conf", "node-8"}));
}

// A FIFO, socket, device or folder at /etc/hostname (or a link to one) is no
// name: show and boot say so at once, as for a file that cannot be read.
TEST_F(Tool, NeverWaitsOnWhatIsAtEtcHostname) {
  const std::string not_regular = "not a regular file";
  const std::pair<Planted, std::string> cases[] = {
      {Planted::kFifo, not_regular},
      {Planted::kSocket, "No such device or address"},
      {Planted::kDevice, not_regular},
      {Planted::kFolder, "Is a directory"},
      {Planted::kLinkToFifo, not_regular},
  };
  // A call that waits is stopped by the runner's alarm, which fails the
  // status and output checked here.
  for (const auto& [kind, why] : cases) {
    const std::string what = "planted " + std::to_string(static_cast<int>(kind));
    use({.active_conf = conf_with(0)});
    ASSERT_TRUE(plant("/etc/hostname", kind)) << what;
    EXPECT_EQ(printed("hostname: sandbox\nstatic_hostname: (not set)\nuse_default: 0\nmac: 001A2B3C4D5E\n"),
              tool({"show"}))
        << what;
    const Outcome boot = tool({"boot"});
    // What the library then makes of the default is its own: the tool
    // leaves the kernel's name in force.
    EXPECT_EQ(0, boot.status) << what << ": " << boot.err;
    EXPECT_EQ(0u, boot.err.find("hostname-tool: boot: cannot read /etc/hostname: " + why +
                                "; applying the default host name\n"))
        << what << ": " << boot.err;
  }
}

// Drops the capability to set the kernel's host name, which root has, so
// that the kernel refuses the name after both files are written.
void without_sys_admin() { prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0); }

// /etc/hosts replaced by a folder, which no one can write as a file.
bool hosts_a_folder() { return unlink("/etc/hosts") == 0 && mkdir("/etc/hosts", 0755) == 0; }
bool hostname_a_folder() { return unlink("/etc/hostname") == 0 && mkdir("/etc/hostname", 0755) == 0; }

// A change that stops part-way: the one line says which step failed, why in
// the system's words, and what now holds what, and the files and the kernel
// hold just that.
TEST_F(Tool, SaysWhatAChangeThatStoppedPartWayLeft) {
  const std::string hosts_failed = "cannot write /etc/hosts: Is a directory; ";
  struct Case {
    const char* what;
    sandbox::World world;
    bool (*plant)();
    InChild in_child;
    std::vector<std::string> args;
    Outcome outcome;
    std::string etc_hostname, kernel;  // afterwards
  };
  const Case cases[] = {
      {"/etc/hostname", {}, hostname_a_folder, nullptr, {"set", "node-7"},
       failed(kFailed, "set: 'node-7' not applied: cannot write /etc/hostname: Is a directory; "
                       "/etc/hosts is unchanged, the kernel keeps 'sandbox'"),
       "", "sandbox"},
      {"/etc/hosts", {}, hosts_a_folder, nullptr, {"set", "node-8"},
       failed(kFailed, "set: 'node-8' not applied: " + hosts_failed + "/etc/hostname is unchanged, the kernel keeps 'sandbox'"),
       "sandbox\n", "sandbox"},
      {"the kernel", {}, nullptr, without_sys_admin, {"set", "node-8"},
       failed(kFailed, "set: 'node-8' partly applied: the kernel refused it: Operation not permitted; "
                       "/etc/hostname and /etc/hosts hold 'node-8', the kernel keeps 'sandbox'"),
       "node-8\n", "sandbox"},
      {"the default's /etc/hosts", {}, hosts_a_folder, nullptr, {"default"},
       failed(kFailed, "default: the default host name not applied: " + hosts_failed +
                           "/etc/hostname is unchanged, the kernel keeps 'sandbox'"),
       "sandbox\n", "sandbox"},
      {"set-conf's /etc/hosts", {.active_conf = conf_with(1)}, hosts_a_folder, nullptr, {"set-conf", "node-8"},
       failed(kFailed, "set-conf: 'node-8' not applied: " + hosts_failed + "/etc/hostname is unchanged, the kernel keeps 'sandbox'"),
       "sandbox\n", "sandbox"},
      {"boot's /etc/hosts", {.hostname = "(none)", .etc_hostname = "node-7\n", .active_conf = conf_with(0)},
       hosts_a_folder, nullptr, {"boot"},
       {kFailed, "",
        "hostname-tool: boot: 'node-7' from /etc/hostname not applied: " + hosts_failed +
            "/etc/hostname is unchanged, the kernel keeps '(none)'; applying the default host name\n"
            "hostname-tool: boot: the default host name not applied: " + hosts_failed +
            "/etc/hostname is unchanged, the kernel keeps '(none)'\n"},
       "node-7\n", "(none)"},
  };
  for (const Case& c : cases) {
    use(c.world);
    if (c.plant != nullptr) {
      ASSERT_TRUE(c.plant()) << c.what;
    }
    const std::string conf = sandbox::read_file("/conf/hostname.conf");
    EXPECT_EQ(c.outcome, tool(c.args, nullptr, nullptr, c.in_child)) << c.what;
    EXPECT_EQ(c.etc_hostname, sandbox::read_file("/etc/hostname")) << c.what;
    EXPECT_EQ(c.kernel, sandbox::kernel_hostname()) << c.what;
    EXPECT_EQ(conf, sandbox::read_file("/conf/hostname.conf")) << c.what;
  }
}

// A file-size limit is a failed write, told as such, not a signal that kills
// the tool half-way; the files keep their old text.
TEST_F(Tool, AFileSizeLimitIsAFailedWrite) {
  std::vector<std::string> words = {"sh", "-c", "(ulimit -f 0; exec \"$@\") 2>&1 | cat; exit $?", "sh"};
  for (const std::string& word : tool_words()) words.push_back(word);
  words.insert(words.end(), {"set", "the-longer-name"});
  const sandbox::Snapshot before = sandbox::snapshot();
  const Outcome outcome = run(words);
  EXPECT_EQ("hostname-tool: set: 'the-longer-name' not applied: cannot write /etc/hostname: File too large; "
            "/etc/hosts is unchanged, the kernel keeps 'sandbox'\n",
            outcome.out);
  EXPECT_EQ(before, sandbox::snapshot());
}

// A device at /etc/hostname that refuses the write with EINVAL: the name
// passed the tool's own check, so that is a system error, not a refusal.
// A regular file that the kernel refuses to write with EINVAL, the number of
// a refused name too: the sandbox's own setting of a number, which takes no
// empty lines, bound over /etc/hostname.
TEST_F(Tool, ASystemErrorIsNoRefusedName) {
  ASSERT_EQ(0, mount("/proc/sys/net/ipv4/ip_default_ttl", "/etc/hostname", nullptr, MS_BIND, nullptr))
      << strerror(errno);
  const Outcome outcome = tool({"set", "newname"});
  umount2("/etc/hostname", MNT_DETACH);
  EXPECT_NE(std::string::npos, outcome.err.find(": Invalid argument;")) << outcome.err;
  EXPECT_EQ(kFailed, outcome.status) << outcome.err;
  EXPECT_EQ(0u, outcome.err.find("hostname-tool: set: 'newname' not applied: cannot write /etc/hostname: "))
      << outcome.err;
  EXPECT_EQ(std::string::npos, outcome.err.find("refused")) << outcome.err;
  EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << outcome.err;
  EXPECT_EQ("sandbox", sandbox::kernel_hostname());
}

TEST_F(Tool, ReportsOutputThatCannotBeWritten) {
  EXPECT_EQ(failed(kFailed, "cannot write standard output: No space left on device"), tool({"hostname"}, "/dev/full"));
}

// --- boot --------------------------------------------------------------------

// The recorded states boot meets at start-up, and what it does with each.
struct Recorded {
  const char* what;  // as a test name
  std::optional<std::string> etc_hostname;
  std::optional<std::string> conf;  // no value: no configuration at all
  std::string name;                 // in force afterwards
  std::string line;                 // boot's one line, if any
  bool saved_name_applies;          // a 64-character kernel name is replaced by it first
};

void PrintTo(const Recorded& state, std::ostream* out) { *out << state.what; }

const std::string kApplyingDefault = "; applying the default host name";

const Recorded kRecordedStates[] = {
    {"Flag0SavedName", "node-7\n", conf_with(0), "node-7", "", true},
    {"Flag0NoEtcHostname", std::nullopt, conf_with(0), kDefaultName,
     "boot: cannot read /etc/hostname: No such file or directory" + kApplyingDefault, false},
    {"Flag0EmptyEtcHostname", "", conf_with(0), kDefaultName,
     "boot: /etc/hostname holds no name" + kApplyingDefault, false},
    {"Flag0RefusedName", "two words\n", conf_with(0), kDefaultName,
     "boot: 'two words' from /etc/hostname refused: " + std::string(kRule) + kApplyingDefault, false},
    {"Flag1", "node-7\n", conf_with(1), kDefaultName, "", true},
    {"NoConfiguration", "node-7\n", std::nullopt, kDefaultName,
     "boot: no recorded choice in /conf/hostname.conf" + kApplyingDefault, true},
};

class Boot : public SandboxTest,
             public ::testing::WithParamInterface<std::tuple<std::string, Recorded>> {};

TEST_P(Boot, RestoresTheName) {
  const auto& [kernel, state] = GetParam();
  use({.hostname = kernel, .etc_hostname = state.etc_hostname, .active_conf = state.conf,
       .default_conf = state.conf});
  const std::string conf = sandbox::read_file("/conf/hostname.conf");
  std::string err;
  if (kernel == kLongName)
    err = "hostname-tool: boot: cannot read the kernel's host name: 64 characters, over the 63 the library reads; " +
          std::string(state.saved_name_applies ? "applied node-7 from /etc/hostname\n" : "applied localhost for a start\n");
  if (!state.line.empty()) err += "hostname-tool: " + state.line + "\n";
  // After a note, the last line names the name in force and where it came
  // from: the default may have replaced the name a note told of.
  const std::string in_force =
      "hostname-tool: boot: '" + state.name + "' in force, " +
      (state.name == kDefaultName ? "the default host name" : "from /etc/hostname") + "\n";
  if (!err.empty()) err += in_force;

  EXPECT_EQ((Outcome{0, "", err}), tool({"boot"}));
  EXPECT_EQ(state.name, sandbox::kernel_hostname());
  EXPECT_EQ(state.name + "\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ(sandbox::hosts_for(state.name), sandbox::read_file("/etc/hosts"));
  EXPECT_EQ(conf, sandbox::read_file("/conf/hostname.conf"));
  // Once restored, boot has nothing more to say, but of a missing
  // configuration.
  const Outcome again = {0, "", state.conf ? "" : "hostname-tool: " + state.line + "\n" + in_force};
  EXPECT_EQ(again, tool({"boot"}));
  EXPECT_EQ(state.name, sandbox::kernel_hostname());
}

std::string boot_case_name(const ::testing::TestParamInfo<Boot::ParamType>& info) {
  const auto& [kernel, state] = info.param;
  const std::string kernel_state = kernel.empty()          ? "NoName"
                                   : kernel == "(none)"    ? "None"
                                   : kernel == "localhost" ? "Localhost"
                                                           : "Unreadable";
  return "Kernel" + kernel_state + "_" + state.what;
}

INSTANTIATE_TEST_SUITE_P(States, Boot,
                         ::testing::Combine(::testing::Values("", "(none)", "localhost", kLongName),
                                            ::testing::ValuesIn(kRecordedStates)),
                         boot_case_name);

// When the chosen name cannot be applied, a name is still in force at the end.
TEST_F(Tool, BootFallsBackToANameInForce) {
  const std::string no_eth0 = "boot: default host name not applied: no interface eth0";
  struct Case {
    const char* what;
    sandbox::World world;
    Outcome outcome;
    std::string name;
  };
  const Case cases[] = {
      {"the saved name instead of the default", {.hostname = "(none)", .mac = std::nullopt, .etc_hostname = "node-7\n"},
       {0, "", "hostname-tool: " + no_eth0 + "; applied node-7 from /etc/hostname\n"
               "hostname-tool: boot: 'node-7' in force, from /etc/hostname\n"},
       "node-7"},
      {"the kernel's own name", {.mac = std::nullopt, .etc_hostname = std::nullopt},
       {0, "", "hostname-tool: " + no_eth0 + "\nhostname-tool: boot: 'sandbox' in force, the kernel's own\n"},
       "sandbox"},
      {"no name at all", {.hostname = "(none)", .mac = std::nullopt, .etc_hostname = std::nullopt},
       failed(kNoAddress, no_eth0), "(none)"},
      {"a placeholder is no name", {.hostname = "localhost", .mac = std::nullopt, .etc_hostname = ""},
       failed(kNoAddress, no_eth0), "localhost"},
      {"another flag is an explicit choice", {.hostname = "(none)", .etc_hostname = "node-7\n", .active_conf = conf_with(2)},
       printed(""), "node-7"},
  };
  for (const Case& c : cases) {
    use(c.world);
    EXPECT_EQ(c.outcome, tool({"boot"})) << c.what;
    EXPECT_EQ(c.name, sandbox::kernel_hostname()) << c.what;
  }
}

}  // namespace
