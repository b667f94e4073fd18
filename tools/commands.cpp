// hostname-tool: the device's host-name library from the command line, for
// the start-up scripts and for people at the console.
//
// A thin layer over the public header: the library checks, applies and
// records; the tool reads its arguments, prints results on standard output
// (and nothing else there), and turns each outcome into an exit status and
// one line of its own on standard error that says why, and what a change
// that stopped part-way has left.
//
// This file holds the table of commands, their help, the reading of the
// command line (getopt_long, as util-linux tools read theirs: the tool's
// options before the command, the command's own after it) and the dispatch.
#include "tool.h"

#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <array>

#ifndef HOSTNAME_TOOL_VERSION
#define HOSTNAME_TOOL_VERSION "unknown"
#endif

namespace tool {
namespace {

constexpr char kSynopsis[] = "[-v] [COMMAND [ARG]...]";
// What a bare "hostname-tool" runs.
constexpr char kBareCommand[] = "show";
constexpr int kMaxOptions = 2;
// What reading the command line gives when the command is to run.
constexpr int kRun = -1;

// The tool's options, before the command. "+": the first word that is no
// option is the command.
constexpr char kToolLetters[] = "+hvV";
constexpr option kToolOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// A command's own: -h and --help, and its long options, which getopt_long
// returns as kFirstCommandOption (past every letter) plus their place in the
// command's list.
constexpr char kCommandLetters[] = "+h";
constexpr int kFirstCommandOption = 0x100;

// A command's long option.
struct Option {
  const char* name;  // without its "--"
  bool Call::*setting;
  const char* help;
};

struct Command {
  string_view name;
  string_view synopsis;  // the words after the program's name
  const char* summary;   // its line in the tool's help
  const char* help;      // the rest of its own help
  std::array<const Option*, kMaxOptions> options;
  const char* first_operand;  // named when it is missing
  int min_operands;
  int max_operands;
  bool applies_names;  // may rewrite /etc/hosts
  int (*run)(const Call& call);
};

int run_help(const Call& call);

constexpr Option kJson = {"json", &Call::json,
                          "one JSON object: {\"hostname\": NAME, \"static_hostname\": NAME or null,\n"
                          "             \"use_default\": FLAG or null, \"mac\": DIGITS or null}"};
constexpr Option kStrict = {"strict", &Call::strict,
                            "also refuse a name the network does not accept: a leading or\n"
                            "             trailing '-', a leading '.', '..', '_', or all digits"};
constexpr Option kDefault = {"default", &Call::default_name,
                             "apply the default host name instead of a NAME"};

constexpr std::array<Command, 9> kCommands = {{
    {"hostname", "hostname", "print the kernel's host name",
     "Prints the host name that the kernel holds.\n"
     "Exit status 1 when the library cannot read it (a name of 64 characters).\n",
     {}, nullptr, 0, 0, false, run_hostname},
    {"mac", "mac", "print eth0's hardware address as 12 digits",
     "Prints eth0's hardware address as 12 upper-case hexadecimal digits,\n"
     "as the default host name uses them.\n"
     "Exit status 4 when there is no interface eth0, or it has no hardware\n"
     "address (twelve zeros, as a tun device has).\n",
     {}, nullptr, 0, 0, false, run_mac},
    {"show", "show [--json]", "print the host names, the recorded flag, eth0's address",
     "Prints the kernel's host name, /etc/hostname's name when it differs, the\n"
     "recorded use_default flag (1: the default host name) and eth0's address,\n"
     "one \"key: value\" line each.\n"
     "Exit status 1 when the kernel's host name cannot be read.\n",
     {&kJson}, nullptr, 0, 0, false, run_show},
    {"set", "set [--strict] NAME", "apply NAME as the host name",
     "Checks NAME (1 to 63 of A-Z a-z 0-9 - . _), rewrites /etc/hostname and\n"
     "/etc/hosts and sets the kernel's host name. A name the network does not\n"
     "accept is applied with a warning.\n"
     "Exit status 3 when NAME is refused, 1 when a file or the kernel refuses.\n",
     {&kStrict}, "NAME", 1, 1, true, run_set},
    {"default", "default", "apply the default host name",
     "Applies the default host name, the build-configured prefix followed by\n"
     "eth0's address digits (or the platform hook's name), when it differs\n"
     "from the current one.\n"
     "Exit status 4 when eth0 has no hardware address, 3 when the name is\n"
     "refused or too long, 1 when a file or the kernel refuses.\n",
     {}, nullptr, 0, 0, true, run_default},
    {"set-conf", "set-conf [--strict] NAME|--default [FLAG]", "apply a name or the default and record the choice",
     "Applies NAME and records use_default 0 in /conf/hostname.conf, or with\n"
     "--default applies the default host name and records FLAG: 1 (the\n"
     "default, also at the next start) unless FLAG is 0. FLAG is 0 or 1; with\n"
     "a NAME only 0.\n"
     "Exit status as \"set\" and \"default\", and 5 when the choice cannot be\n"
     "recorded.\n",
     {&kStrict, &kDefault}, "NAME", 0, 2, true, run_set_conf},
    {"strip", "strip TEXT", "print TEXT without its colons",
     "Prints TEXT (at most 63 characters) with every ':' removed.\n",
     {}, "TEXT", 1, 1, false, run_strip},
    {"boot", "boot", "at start-up: restore the device's host name",
     "Applies the recorded choice: the default host name when use_default is 1\n"
     "or nothing is recorded, else /etc/hostname's name (the default host name\n"
     "when it holds none or a refused one), whatever name the kernel starts\n"
     "with. Each change of plan is told in one line.\n"
     "Exit status 0 when a name is in force at the end, else as \"default\".\n",
     {}, nullptr, 0, 0, true, run_boot},
    {"help", "help [COMMAND]", "show this help, or a command's own",
     "Shows the tool's help, or COMMAND's own as \"COMMAND --help\" does.\n",
     {}, nullptr, 0, 1, false, run_help},
}};

// What people type out of other tools' habits, and what this tool takes for
// it: a usage error over those words adds the hint, in the same line, and
// nothing else changes (the exit status stays that of a usage error).
struct Habit {
  string_view command;  // the command typed; "" for a word before any command
  string_view word;     // the word refused: a command or one of the tool's
                        // options; "" for any operand of the command
  const char* here;     // what to type here instead
};

constexpr Habit kHabits[] = {
    {"hostname", "", "set NAME"},      // "hostname NAME", "hostnamectl hostname NAME"
    {"", "set-hostname", "set NAME"},  // "hostnamectl set-hostname NAME"
    {"", "status", "show"},            // "hostnamectl status", an init script's status
    {"", "--json", "show --json"},     // "hostnamectl --json=short"
};

// The hint for a usage error over word ("" for an operand), "" when it is no
// habit. An option's argument ("--json=short") is no part of what is matched.
struct Hint {
  char text[64];
};
Hint habit_hint(string_view command, string_view word) {
  Hint hint = {};
  if (word.size() > 2 && word[0] == '-' && word[1] == '-') word = head(word, word.find('='));
  for (const Habit& habit : kHabits)
    if (habit.command == command && habit.word == word) {
      snprintf(hint.text, sizeof hint.text, "; use '%s %s'", kProgram, habit.here);
      break;
    }
  return hint;
}

// --- Help --------------------------------------------------------------------

// The help's summaries line up after the longest synopsis.
constexpr int synopsis_column() {
  size_t longest = 0;
  for (const Command& command : kCommands)
    if (command.synopsis.size() > longest) longest = command.synopsis.size();
  return static_cast<int>(longest);
}

const Command* find_command(string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

int print_help() {
  printf("Usage: %s %s\n"
         "Reads and applies the device's host name through libhostname.\n"
         "Without a COMMAND, shows the state as \"show\" does.\n"
         "\n"
         "Commands:\n",
         kProgram, kSynopsis);
  for (const Command& command : kCommands)
    printf("  %-*.*s  %s\n", synopsis_column(), static_cast<int>(command.synopsis.size()),
           command.synopsis.data(), command.summary);
  printf("\n"
         "Options, before the command:\n"
         "  -v, --verbose  also show the library's messages on standard error\n"
         "  -h, --help     show this help\n"
         "  -V, --version  print the library's version\n"
         "\n"
         "The library's messages go to the platform log.\n"
         "\n"
         "Exit status:\n"
         "  0  success; for boot, a name is in force at the end\n"
         "  1  any other failure: the kernel's host name cannot be read, a file or\n"
         "     the kernel refused, or standard output could not be written\n"
         "  2  usage error\n"
         "  3  the host name was refused (or, with --strict, one the network does\n"
         "     not accept)\n"
         "  4  no interface eth0, or eth0 has no hardware address\n"
         "  5  set-conf: the name is applied, but the choice cannot be recorded\n");
  return kOk;
}

int print_command_help(const Command& command) {
  printf("Usage: %s %.*s\n%s\nOptions:\n", kProgram, static_cast<int>(command.synopsis.size()),
         command.synopsis.data(), command.help);
  for (const Option* option : command.options)
    if (option != nullptr) printf("  --%-8s %s\n", option->name, option->help);
  printf("  -h, --help show this help\n");
  return kOk;
}

int print_version() {
  printf("%s (libhostname) %s\n", kProgram, HOSTNAME_TOOL_VERSION);
  return kOk;
}

int unknown_command(string_view word) {
  return report("", kUsage, "unknown command '%s'%s", shown(word).text, habit_hint("", word).text);
}

int run_help(const Call& call) {
  if (call.count == 0) return print_help();
  const Command* command = find_command(call.operands[0]);
  if (command == nullptr) return unknown_command(call.operands[0]);
  return print_command_help(*command);
}

// --- The command line --------------------------------------------------------

// An operand may begin with '-' only as "-" or a negative number, which a
// FLAG check then refuses in its own words; getopt_long is not given it.
bool is_option(string_view word) {
  return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// Whether word, an option word, is one of the tool's own options whole.
bool is_tool_option(string_view word) {
  for (const option& known : kToolOptions) {
    if (known.name == nullptr) break;
    const char letter[] = {'-', static_cast<char>(known.val), '\0'};
    if (word == letter) return true;
    if (word.size() > 2 && word[1] == '-' && string_view(word.data() + 2, word.size() - 2) == known.name) return true;
  }
  return false;
}

// The options whose names begin with word's (up to an '='), as getopt_long
// takes an abbreviation: more than one makes it ambiguous. Lists them into
// names as "'--verbose' '--version'"; returns how many there are.
int options_abbreviated(string_view word, const option* options, char* names, size_t size) {
  string_view typed(word.data() + 2, word.size() - 2);
  typed = head(typed, typed.find('='));
  int count = 0;
  size_t at = 0;
  names[0] = '\0';
  if (typed.empty()) return 0;
  for (const option* known = options; known->name != nullptr; ++known) {
    if (strncmp(known->name, typed.data(), typed.size()) != 0) continue;
    ++count;
    const int written = snprintf(names + at, size - at, "%s'--%s'", at == 0 ? "" : " ", known->name);
    if (written > 0 && static_cast<size_t>(written) < size - at) at += static_cast<size_t>(written);
  }
  return count;
}

// getopt_long's '?' for word, in the words of util-linux tools: a short
// option by its letter, a long one whole, an ambiguous abbreviation with the
// options it may stand for. One of the tool's own options after the command
// is told where it goes, and another tool's habit what to type here.
int unknown_option(string_view command, string_view word, const option* options) {
  const char* hint = is_tool_option(word) ? " (global options go before the command)" : "";
  if (word[1] != '-') {
    const char letter = static_cast<char>(optopt);
    return report(command, kUsage, "invalid option -- '%s'%s", shown(string_view(&letter, 1)).text, hint);
  }
  char names[128];
  if (options_abbreviated(word, options, names, sizeof names) > 1)
    return report(command, kUsage, "option '%s' is ambiguous; possibilities: %s", shown(word).text, names);
  return report(command, kUsage, "unrecognized option '%s'%s%s", shown(word).text, hint,
                habit_hint(command, word).text);
}

// One scan of the command line: getopt_long reads the tool's options, then
// the command's, and is given no other word. The loop takes "--", the
// command's name and each operand itself, between two words, so that "-" and
// a negative number are operands and nothing is read out of order.

// The options before the command. Returns kRun with optind at the command,
// or the exit status.
int read_tool_options(int argc, char** argv) {
  while (optind < argc && is_option(argv[optind])) {
    const char* word = argv[optind];
    if (string_view(word) == "--") {
      ++optind;
      break;
    }
    const int found = getopt_long(argc, argv, kToolLetters, kToolOptions, nullptr);
    if (found == 'h') return print_help();
    if (found == 'V') return print_version();
    if (found != 'v') return unknown_option("", word, kToolOptions);
    show_library_messages();
  }
  return kRun;
}

// The words after the command's name: its own options wherever they stand
// before a "--", and its operands. Returns kRun, or the exit status (help shown, or a
// usage error).
int read_command_words(const Command& command, int argc, char** argv, Call& call) {
  std::array<option, kMaxOptions + 2> options = {};
  options[0] = {"help", no_argument, nullptr, 'h'};
  for (size_t i = 0, listed = 1; i < command.options.size(); ++i)
    if (const Option* own = command.options[i])
      options[listed++] = {own->name, no_argument, nullptr, kFirstCommandOption + static_cast<int>(i)};
  bool options_end = false;
  while (optind < argc) {
    const char* word = argv[optind];
    if (!options_end && string_view(word) == "--") {
      options_end = true;
      ++optind;
      continue;
    }
    if (options_end || !is_option(word)) {
      if (call.count == command.max_operands)
        return report(command.name, kUsage, "unexpected argument '%s'%s", shown(word).text,
                      habit_hint(command.name, "").text);
      call.operands[call.count++] = word;
      ++optind;
      continue;
    }
    const int found = getopt_long(argc, argv, kCommandLetters, options.data(), nullptr);
    if (found == 'h') return print_command_help(command);
    if (found < kFirstCommandOption) return unknown_option(command.name, word, options.data());
    call.*(command.options[found - kFirstCommandOption]->setting) = true;
  }
  if (call.count < command.min_operands) return report(command.name, kUsage, "missing %s", command.first_operand);
  return kRun;
}

int run_tool(int argc, char** argv) {
  opterr = 0;  // the tool words its usage errors itself
  if (const int status = read_tool_options(argc, argv); status != kRun) return status;
  const Command* command = find_command(optind == argc ? kBareCommand : argv[optind]);
  if (command == nullptr) return unknown_command(argv[optind]);
  if (optind < argc) ++optind;  // past the command's name
  Call call;
  call.command = command->name;
  if (const int status = read_command_words(*command, argc, argv, call); status != kRun) return status;
  if (!command->applies_names) return command->run(call);
  const OtherLines hosts = count_other_hosts_lines();
  const int status = command->run(call);
  warn_of_dropped_lines(call.command, hosts);
  return status;
}

}  // namespace
}  // namespace tool

int main(int argc, char** argv) {
  // A file-size limit refuses a write with EFBIG, which the library reports
  // and undoes, instead of killing the tool half-way.
  signal(SIGXFSZ, SIG_IGN);
  return tool::finish_output(tool::run_tool(argc, argv));
}
