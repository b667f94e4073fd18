/* state-judge --table FILE --fs NAME --call K --returned R
 *             [--configuration-call] --fsck STATUS [--fsck-backup STATUS]
 *             [--fsck-log FILE] [--mounted] [--kernel-log FILE]
 *             [--file PATH=new|old|torn|empty|unread]... [--next STATUS]
 *             [--stray N]
 *
 * The verdict on one disk state, from what the ARM guest found on it: the
 * file system's row of the table FILE (its fsck's clean statuses, what it
 * may leave of its own), where the state lies (K calls begun, R returned),
 * fsck's status and what it printed, whether the mount succeeded, the
 * kernel's lines for this state alone, what each file holds, the next
 * call's exit status and the stray entries it left. Prints "VERDICT: WHY"
 * and exits with the verdict's code (verdicts.h); 7 (failed) when the facts
 * cannot be read. */
#include "judge.h"

#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { LOG_SIZE = 64 * 1024, LINE_SIZE = 1024, FIELDS = 14 };
/* The table's columns the judge reads. */
enum { COLUMN_NAME = 0, COLUMN_FSCK_CLEAN = 7, COLUMN_OWN = 8 };

static int usage(const char *why)
{
    fprintf(stderr, "state-judge: %s\n", why);
    return VERDICT_FAILED;
}

/* The file's text, at most LOG_SIZE - 1 bytes, into buffer; -1 when it
 * cannot be read. */
static int read_text(const char *path, char *buffer)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    size_t size = 0;
    ssize_t got;
    if (fd < 0)
        return -1;
    while (size < LOG_SIZE - 1 && (got = read(fd, buffer + size, LOG_SIZE - 1 - size)) > 0)
        size += (size_t)got;
    close(fd);
    buffer[size] = '\0';
    return 0;
}

/* The own kinds a row names, comma-separated ("-": none); -1 for a name
 * the judge does not know. */
static int parse_own(char *list, unsigned *own)
{
    static const struct {
        const char *name;
        enum own_kind kind;
    } kinds[] = {{"rename-freed", OWN_RENAME_FREED}, {"folder-unwritten", OWN_FOLDER_UNWRITTEN}};
    *own = 0;
    if (strcmp(list, "-") == 0)
        return 0;
    for (char *name = strtok(list, ","); name != NULL; name = strtok(NULL, ",")) {
        size_t k = 0;
        while (k < sizeof kinds / sizeof kinds[0] && strcmp(kinds[k].name, name) != 0)
            k++;
        if (k == sizeof kinds / sizeof kinds[0])
            return -1;
        *own |= kinds[k].kind;
    }
    return 0;
}

/* The row of the file system fs in the table: its fsck's clean statuses
 * and its own kinds. */
static int read_row(const char *table, const char *fs, struct state_facts *facts)
{
    char line[LINE_SIZE];
    FILE *in = fopen(table, "re");
    int found = -1;
    if (in == NULL)
        return -1;
    while (found < 0 && fgets(line, sizeof line, in) != NULL) {
        char *field[FIELDS];
        size_t count = 0;
        if (line[0] == '#' || line[0] == '\n')
            continue;
        line[strcspn(line, "\n")] = '\0';
        for (char *at = line; count < FIELDS; count++) {
            field[count] = at;
            at = strchr(at, '\t');
            if (at == NULL) {
                count++;
                break;
            }
            *at++ = '\0';
        }
        if (count != FIELDS || strcmp(field[COLUMN_NAME], fs) != 0)
            continue;
        facts->fsck_clean_below = atoi(field[COLUMN_FSCK_CLEAN]);
        found = parse_own(field[COLUMN_OWN], &facts->own);
    }
    fclose(in);
    return found;
}

static int parse_file(char *argument, struct state_facts *facts)
{
    static const char *const names[] = {"new", "old", "torn", "empty", "unread"};
    char *found = strrchr(argument, '=');
    if (found == NULL || facts->file_count == JUDGED_FILES)
        return -1;
    *found++ = '\0';
    for (size_t k = 0; k < sizeof names / sizeof names[0]; k++) {
        if (strcmp(names[k], found) == 0) {
            facts->files[facts->file_count].path = argument;
            facts->files[facts->file_count++].found = (enum file_found)k;
            return 0;
        }
    }
    return -1;
}

int main(int argc, char **argv)
{
    static const struct option options[] = {
        {"table", required_argument, NULL, 't'},   {"fs", required_argument, NULL, 'f'},
        {"call", required_argument, NULL, 'c'},    {"returned", required_argument, NULL, 'r'},
        {"configuration-call", no_argument, NULL, 'C'},
        {"fsck", required_argument, NULL, 's'},    {"fsck-backup", required_argument, NULL, 'b'},
        {"fsck-log", required_argument, NULL, 'l'}, {"mounted", no_argument, NULL, 'm'},
        {"kernel-log", required_argument, NULL, 'k'}, {"file", required_argument, NULL, 'F'},
        {"next", required_argument, NULL, 'n'},    {"stray", required_argument, NULL, 'S'},
        {NULL, 0, NULL, 0},
    };
    static char fsck_log[LOG_SIZE], kernel_log[LOG_SIZE];
    struct state_facts facts = {.fsck_status = -1, .fsck_backup_status = -1, .next_status = -1};
    const char *table = NULL, *fs = NULL;
    int option, has_call = 0, has_returned = 0;
    char why[256];

    while ((option = getopt_long(argc, argv, "", options, NULL)) != -1) {
        switch (option) {
        case 't': table = optarg; break;
        case 'f': fs = optarg; break;
        case 'c': facts.call = (unsigned)atoi(optarg); has_call = 1; break;
        case 'r': facts.returned = (unsigned)atoi(optarg); has_returned = 1; break;
        case 'C': facts.configuration_call = 1; break;
        case 's': facts.fsck_status = atoi(optarg); break;
        case 'b': facts.fsck_backup_status = atoi(optarg); break;
        case 'l':
            if (read_text(optarg, fsck_log) != 0)
                return usage("cannot read fsck's log");
            facts.fsck_log = fsck_log;
            break;
        case 'm': facts.mounted = 1; break;
        case 'k':
            if (read_text(optarg, kernel_log) != 0)
                return usage("cannot read the kernel's log");
            facts.kernel_log = kernel_log;
            break;
        case 'F':
            if (parse_file(optarg, &facts) != 0)
                return usage("--file takes PATH=new|old|torn|empty|unread");
            break;
        case 'n': facts.next_status = atoi(optarg); break;
        case 'S': facts.stray = (unsigned)atoi(optarg); break;
        default: return usage("unknown option");
        }
    }
    if (optind != argc || table == NULL || fs == NULL || !has_call || !has_returned ||
        facts.fsck_status < 0)
        return usage("--table, --fs, --call, --returned and --fsck are needed, and no argument");
    if (read_row(table, fs, &facts) != 0)
        return usage("no such file system in the table, or an own kind it does not know");
    const enum verdict verdict = judge_state(&facts, why, sizeof why);
    printf("%s: %s\n", verdict_name(verdict), why);
    return verdict;
}
