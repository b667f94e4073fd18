/* start-up-timer RUNS TABLE: times each command of TABLE, a file of lines
 * "RESET|PROGRAM [ARG...]", in RUNS rounds: each round runs every command
 * once, in the table's order, so that a burst of load lands on all of them
 * alike. RESET is a shell command run untimed before each run (empty for
 * none); the arguments are separated by spaces. A run is timed from before
 * its fork to after its exit has been reaped, with its output thrown away.
 * Prints one line per command: "MEDIAN FASTEST" in microseconds.
 * Exits 1 when a run fails, 2 for bad arguments or a bad table. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxRuns = 500, kMaxCommands = 16, kMaxArgs = 8, kLineBytes = 512 };

struct Command {
    char line[kLineBytes];
    char *reset[4];
    char *argv[kMaxArgs + 1];
    double times[kMaxRuns];
};

static double now_us(void)
{
    struct timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

/* The exit status of argv run once, or -1. */
static int run(char **argv)
{
    int status = -1;
    const pid_t child = fork();

    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);

        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Splits "RESET|PROGRAM ARG..." in place; 0 when the line is no command. */
static int parse(struct Command *command)
{
    char *bar = strchr(command->line, '|');
    char *word;
    int count = 0;

    if (bar == NULL)
        return 0;
    *bar = '\0';
    command->line[strcspn(command->line, "\n")] = '\0';
    bar[1 + strcspn(bar + 1, "\n")] = '\0';
    command->reset[0] = "sh";
    command->reset[1] = "-c";
    command->reset[2] = command->line[0] != '\0' ? command->line : NULL;
    command->reset[3] = NULL;
    for (word = strtok(bar + 1, " "); word != NULL && count < kMaxArgs; word = strtok(NULL, " "))
        command->argv[count++] = word;
    command->argv[count] = NULL;
    return count > 0;
}

static int by_value(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;

    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    static struct Command commands[kMaxCommands];
    const int runs = argc == 3 ? atoi(argv[1]) : 0;
    FILE *table = argc == 3 ? fopen(argv[2], "r") : NULL;
    int count = 0, round, i;

    if (runs < 1 || runs > kMaxRuns || table == NULL)
        return 2;
    while (count < kMaxCommands && fgets(commands[count].line, kLineBytes, table) != NULL)
        if (!parse(&commands[count++]))
            return 2;
    fclose(table);
    for (round = 0; round < runs; ++round) {
        for (i = 0; i < count; ++i) {
            struct Command *command = &commands[i];
            double start;

            if (command->reset[2] != NULL && run(command->reset) != 0)
                return 1;
            start = now_us();
            if (run(command->argv) != 0)
                return 1;
            command->times[round] = now_us() - start;
        }
    }
    for (i = 0; i < count; ++i) {
        qsort(commands[i].times, (size_t)runs, sizeof commands[i].times[0], by_value);
        printf("%.0f %.0f\n", commands[i].times[runs / 2], commands[i].times[0]);
    }
    return 0;
}
