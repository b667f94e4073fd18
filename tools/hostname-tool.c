/* hostname-tool: the device's host-name library from the command line, for
 * the start-up scripts and for people at the console.
 *
 * A thin layer over the public header: the library checks, applies and
 * records; the tool reads its arguments, prints what the library reports and
 * turns the library's results into exit codes, each failure with one line on
 * standard error. */
#define _GNU_SOURCE
#include "hostname.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#ifndef HOSTNAME_TOOL_VERSION
#define HOSTNAME_TOOL_VERSION "unknown"
#endif

#define PROGRAM "hostname-tool"

/* Exit codes, as the help and the manual page list them. */
enum {
    TOOL_OK = 0,
    TOOL_FAILED = 1,     /* anything else: the system refused a call or a write */
    TOOL_USAGE = 2,      /* bad arguments */
    TOOL_REFUSED = 3,    /* the host name was refused */
    TOOL_NO_ADDRESS = 4, /* eth0 has no hardware address */
    TOOL_CONF = 5,       /* the configuration cannot be read or written */
};

/* The recorded flag that stands for the default host name. */
enum { USE_DEFAULT = 1 };

/* The words after the command, once the options are taken out. */
enum { MAX_OPERANDS = 2 };

struct invocation {
    const struct command *command;
    const char *operands[MAX_OPERANDS];
    int count;
    int json;         /* show --json */
    int default_name; /* set-conf --default */
};

struct command {
    const char *name;
    const char *synopsis; /* the words after the program's name */
    const char *summary;  /* its line in the tool's help */
    const char *help;     /* the rest of its own help */
    int (*run)(const struct invocation *call);
    int min_operands;
    int max_operands;
    int takes_json;
    int takes_default;
};

/* --- Reporting ------------------------------------------------------------ */

static int usage(const char *synopsis)
{
    fprintf(stderr, "usage: " PROGRAM " %s\n", synopsis);
    return TOOL_USAGE;
}

static int fail(const struct invocation *call, int code, const char *what)
{
    fprintf(stderr, PROGRAM ": %s: %s\n", call->command->name, what);
    return code;
}

/* Results of applying a name (SetHostName, SetDefaultHostName): 0, EINVAL
 * for a refused name, ENAMETOOLONG for a name that does not fit, -1 when eth0
 * has no hardware address to build the default from, otherwise the system
 * error number of the step that failed. */
static int report_applied(const struct invocation *call, int result)
{
    char what[128];

    switch (result) {
    case 0:
        return TOOL_OK;
    case -1:
        return fail(call, TOOL_NO_ADDRESS, "eth0 has no hardware address");
    case EINVAL:
        return fail(call, TOOL_REFUSED, "host name refused");
    case ENAMETOOLONG:
        return fail(call, TOOL_REFUSED, "host name too long");
    default:
        snprintf(what, sizeof what, "host name not applied: %s", strerror(result));
        return fail(call, TOOL_FAILED, what);
    }
}

/* Shows on standard error what the library wrote on the pipe, as one line. */
static void relay(int from)
{
    char text[512];
    ssize_t length = read(from, text, sizeof text - 1);

    if (length <= 0)
        return;
    text[length] = '\0';
    text[strcspn(text, "\n")] = '\0';
    fprintf(stderr, PROGRAM ": %s\n", text);
}

/* GetHostNameConf reports a configuration file that it cannot load on
 * standard output. The tool's standard output carries results only, for the
 * scripts that read it, so the call runs with standard output on a pipe and
 * whatever it wrote there is shown on standard error. When the pipe cannot
 * be set up (or would take the place of a standard stream), the call is made
 * as it is. */
static int read_configuration(char *name, int *use_default)
{
    int pipe_fds[2] = {-1, -1};
    int saved = -1;
    int moved;
    int result;

    moved = fflush(stdout) == 0 && pipe2(pipe_fds, O_CLOEXEC) == 0
            && pipe_fds[0] > STDERR_FILENO && pipe_fds[1] > STDERR_FILENO
            && (saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0
            && dup2(pipe_fds[1], STDOUT_FILENO) == STDOUT_FILENO;
    if (pipe_fds[1] >= 0)
        close(pipe_fds[1]);
    result = GetHostNameConf(name, use_default);
    if (moved) {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        relay(pipe_fds[0]);
    }
    if (saved >= 0)
        close(saved);
    if (pipe_fds[0] >= 0)
        close(pipe_fds[0]);
    return result;
}

/* A JSON string; a byte outside printable ASCII is written as its code point,
 * so the output is valid JSON whatever the kernel's name holds. */
static void print_json_string(const char *text)
{
    const unsigned char *c;

    putchar('"');
    for (c = (const unsigned char *)text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            printf("\\%c", *c);
        else if (*c < 0x20 || *c >= 0x7f)
            printf("\\u%04x", *c);
        else
            putchar(*c);
    }
    putchar('"');
}

/* FLAG: a decimal int, negative ones included. */
static int parse_flag(const char *text, int *flag)
{
    char *end;
    long value;

    errno = 0;
    value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return -1;
    *flag = (int)value;
    return 0;
}

/* --- Commands ------------------------------------------------------------- */

static int run_hostname(const struct invocation *call)
{
    char name[HOSTNAME_BUF_SIZE];
    char what[128];
    const int result = GetHostName(name);

    if (result != 0) {
        snprintf(what, sizeof what, "host name not read: %s", strerror(result));
        return fail(call, TOOL_FAILED, what);
    }
    puts(name);
    return TOOL_OK;
}

static int run_mac(const struct invocation *call)
{
    char mac[HOSTNAME_BUF_SIZE];

    if (GetMACAddr(mac) != 0)
        return fail(call, TOOL_NO_ADDRESS, "eth0 has no hardware address");
    puts(mac);
    return TOOL_OK;
}

static int run_show(const struct invocation *call)
{
    char name[HOSTNAME_BUF_SIZE];
    int use_default = 0;

    if (read_configuration(name, &use_default) != 0)
        return fail(call, TOOL_CONF, "configuration not read");
    if (call->json) {
        printf("{\"hostname\":");
        print_json_string(name);
        printf(",\"use_default\":%d}\n", use_default);
    } else {
        printf("%s %d\n", name, use_default);
    }
    return TOOL_OK;
}

static int run_set(const struct invocation *call)
{
    return report_applied(call, SetHostName(call->operands[0]));
}

static int run_default(const struct invocation *call)
{
    return report_applied(call, SetDefaultHostName());
}

/* set-conf NAME [FLAG] or set-conf --default [FLAG]. --default passes the
 * empty name, with which the library applies the default host name whatever
 * FLAG it records. */
static int run_set_conf(const struct invocation *call)
{
    const int named = !call->default_name;
    const char *name = named ? call->operands[0] : "";
    int flag = named ? 0 : USE_DEFAULT;

    if (call->count < named || call->count > named + 1)
        return usage(call->command->synopsis);
    if (call->count == named + 1 && parse_flag(call->operands[named], &flag) != 0)
        return usage(call->command->synopsis);
    /* The library does not tell a refused name from a configuration it
     * could not record: both are -1, and its messages above say which. */
    if (SetHostNameConf(name, flag) != 0)
        return fail(call, TOOL_CONF, "host name or configuration not applied");
    return TOOL_OK;
}

static int run_strip(const struct invocation *call)
{
    char text[HOSTNAME_BUF_SIZE];

    if (strlen(call->operands[0]) >= sizeof text)
        return usage(call->command->synopsis);
    strcpy(text, call->operands[0]);
    StripMACAddress(text);
    puts(text);
    return TOOL_OK;
}

/* At start-up the recorded choice decides: the default host name is applied
 * again (eth0's address or the platform hook may give a new one), an explicit
 * name stays as the system files hold it. */
static int run_boot(const struct invocation *call)
{
    char name[HOSTNAME_BUF_SIZE];
    int use_default = 0;

    if (read_configuration(name, &use_default) != 0)
        return fail(call, TOOL_CONF, "configuration not read");
    if (use_default != USE_DEFAULT)
        return TOOL_OK;
    return report_applied(call, SetDefaultHostName());
}

static const struct command commands[] = {
    {"hostname", "hostname", "print the kernel's host name",
     "Prints the host name that the kernel holds.\n", run_hostname, 0, 0, 0, 0},
    {"mac", "mac", "print eth0's hardware address as 12 digits",
     "Prints eth0's hardware address as 12 upper-case hexadecimal digits,\n"
     "as the default host name uses them.\n"
     "Exit status 4 when eth0 has no hardware address.\n",
     run_mac, 0, 0, 0, 0},
    {"show", "show [--json]", "print the host name and the recorded flag",
     "Prints the kernel's host name and the recorded use_default flag\n"
     "(1: the default host name), as \"NAME FLAG\".\n"
     "  --json   one JSON object instead: {\"hostname\":NAME,\"use_default\":FLAG}\n"
     "Exit status 5 when the configuration cannot be read.\n",
     run_show, 0, 0, 1, 0},
    {"set", "set NAME", "apply NAME as the host name",
     "Checks NAME (1 to 63 letters, digits, '-', '.' and '_'), rewrites\n"
     "/etc/hostname and /etc/hosts and sets the kernel's host name.\n"
     "Exit status 3 when NAME is refused, 1 when a file or the kernel refuses.\n",
     run_set, 1, 1, 0, 0},
    {"default", "default", "apply the default host name",
     "Applies the default host name, the build-configured prefix followed by\n"
     "eth0's address digits (or the platform hook's name), when it differs\n"
     "from the current one.\n"
     "Exit status 4 when eth0 has no hardware address, 3 when the name is\n"
     "refused or too long, 1 when a file or the kernel refuses.\n",
     run_default, 0, 0, 0, 0},
    {"set-conf", "set-conf NAME|--default [FLAG]", "apply a name or the default and record FLAG",
     "Applies NAME (or, with --default or an empty NAME, the default host name)\n"
     "and records FLAG as use_default in /conf/hostname.conf. FLAG is 0 with a\n"
     "NAME and 1 with --default unless given; a FLAG of 1 always applies the\n"
     "default host name.\n"
     "Exit status 5 when the name or the configuration is not applied.\n",
     run_set_conf, 0, 2, 0, 1},
    {"strip", "strip TEXT", "print TEXT without its colons",
     "Prints TEXT (at most 63 characters) with every ':' removed.\n", run_strip, 1, 1, 0, 0},
    {"boot", "boot", "at start-up: apply the default if recorded",
     "Reads the recorded use_default flag: when it is 1, applies the default\n"
     "host name as \"default\" does; otherwise leaves the host name that\n"
     "/etc/hostname holds alone.\n"
     "Exit status 5 when the configuration cannot be read, else as \"default\".\n",
     run_boot, 0, 0, 0, 0},
};

enum { COMMAND_COUNT = sizeof commands / sizeof commands[0] };

#define TOOL_SYNOPSIS "[-v] COMMAND [ARG]..., see " PROGRAM " --help"

/* --- Help ----------------------------------------------------------------- */

static int print_help(void)
{
    int i;

    printf("Usage: " PROGRAM " [OPTION] COMMAND [ARG]...\n"
           "Reads and applies the device's host name through libhostname.\n"
           "\n"
           "Commands:\n");
    for (i = 0; i < COMMAND_COUNT; ++i)
        printf("  %-30s  %s\n", commands[i].synopsis, commands[i].summary);
    printf("\n"
           "Options:\n"
           "  -v, --verbose    also show the library's debug reports\n"
           "  -h, --help       show this help; COMMAND --help shows a command's own\n"
           "  -V, --version    print the version\n"
           "\n"
           "The library's messages go to syslog (facility local0) and standard error.\n"
           "\n"
           "Exit status:\n"
           "  0  success\n"
           "  1  any other failure: the system refused a call or a file write\n"
           "  2  usage error\n"
           "  3  the host name was refused\n"
           "  4  eth0 has no hardware address\n"
           "  5  the configuration cannot be read or written\n");
    return TOOL_OK;
}

static int print_command_help(const struct command *command)
{
    printf("Usage: " PROGRAM " %s\n%s", command->synopsis, command->help);
    return TOOL_OK;
}

/* --- Arguments ------------------------------------------------------------ */

static const struct command *find_command(const char *name)
{
    int i;

    for (i = 0; i < COMMAND_COUNT; ++i)
        if (strcmp(commands[i].name, name) == 0)
            return &commands[i];
    return NULL;
}

/* An operand that happens to start with '-': a negative FLAG, or "-". */
static int is_operand(const char *word)
{
    return word[0] != '-' || word[1] == '\0' || (word[1] >= '0' && word[1] <= '9');
}

/* Parses the words after the command. Returns -1 to go on, else the exit
 * code (help shown, or a usage error). */
static int parse_command_line(int argc, char **argv, struct invocation *call)
{
    const struct command *command = call->command;
    int options_end = 0;
    int i;

    for (i = 0; i < argc; ++i) {
        const char *word = argv[i];

        if (!options_end && strcmp(word, "--") == 0) {
            options_end = 1;
        } else if (!options_end && !is_operand(word)) {
            if (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0)
                return print_command_help(command);
            if (command->takes_json && strcmp(word, "--json") == 0)
                call->json = 1;
            else if (command->takes_default && strcmp(word, "--default") == 0 && call->count == 0)
                call->default_name = 1;
            else
                return usage(command->synopsis);
        } else if (call->count < command->max_operands) {
            call->operands[call->count++] = word;
        } else {
            return usage(command->synopsis);
        }
    }
    if (call->count < command->min_operands)
        return usage(command->synopsis);
    return -1;
}

/* Results on standard output count only once they are written out. */
static int finish_output(int code)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, PROGRAM ": write error: %s\n", strerror(errno));
        return code == TOOL_OK ? TOOL_FAILED : code;
    }
    return code;
}

int main(int argc, char **argv)
{
    struct invocation call;
    int log_upto = LOG_INFO;
    int first = 1;
    int code;

    for (; first < argc && argv[first][0] == '-'; ++first) {
        const char *option = argv[first];

        if (strcmp(option, "-h") == 0 || strcmp(option, "--help") == 0)
            return finish_output(print_help());
        if (strcmp(option, "-V") == 0 || strcmp(option, "--version") == 0) {
            puts(PROGRAM " (libhostname) " HOSTNAME_TOOL_VERSION);
            return finish_output(TOOL_OK);
        }
        if (strcmp(option, "-v") == 0 || strcmp(option, "--verbose") == 0)
            log_upto = LOG_DEBUG;
        else
            return usage(TOOL_SYNOPSIS);
    }
    memset(&call, 0, sizeof call);
    if (first == argc || (call.command = find_command(argv[first])) == NULL)
        return usage(TOOL_SYNOPSIS);
    code = parse_command_line(argc - first - 1, argv + first + 1, &call);
    if (code >= 0)
        return finish_output(code);

    /* The diagnostic log goes to syslog; show it on standard error too. The
     * library's debug reports (a configured value read back) only on -v. */
    openlog(PROGRAM, LOG_PERROR, LOG_LOCAL0);
    setlogmask(LOG_UPTO(log_upto));
    code = call.command->run(&call);
    closelog();
    return finish_output(code);
}
