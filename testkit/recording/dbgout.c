/* A recording libdbgout, linked into the tests in place of the syslog one.
 * It keeps each message for the process to read back, and, for a program
 * the tests run as a process of its own (the tool), appends it to the file
 * that HOSTNAME_RECORDING_FILE names: one line "PRIORITY FILE LINE TEXT",
 * the text's newlines written as "\n", FILE "-" for the run-time entry.
 * It leaves errno changed on purpose: the library must have taken the error
 * number it reports before it logs. */
#include "libdbgout.h"
#include "recording.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { MAX_RECORDS = 64, LINE_SIZE = 1024 };

static struct dbgout_record records[MAX_RECORDS];
static int count;

/* One record as a line of the file that HOSTNAME_RECORDING_FILE names. */
static void append_to_file(const struct dbgout_record *entry)
{
    const char *path = getenv("HOSTNAME_RECORDING_FILE");
    char line[LINE_SIZE];
    int length;
    int fd;

    if (path == NULL)
        return;
    length = snprintf(line, sizeof line, "%d %s %d ", entry->priority,
                      entry->file[0] != '\0' ? entry->file : "-", entry->line);
    for (const char *c = entry->text; *c != '\0' && length < (int)sizeof line - 3; ++c) {
        if (*c == '\n') {
            line[length++] = '\\';
            line[length++] = 'n';
        } else {
            line[length++] = *c;
        }
    }
    line[length++] = '\n';
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, (size_t)length) != length)
            perror("HOSTNAME_RECORDING_FILE");
        close(fd);
    }
}

static void record(int priority, int line, const char *file, const char *format, va_list args)
{
    struct dbgout_record entry;

    entry.priority = priority;
    entry.line = line;
    snprintf(entry.file, sizeof entry.file, "%s", file);
    vsnprintf(entry.text, sizeof entry.text, format, args);
    if (count < MAX_RECORDS)
        records[count++] = entry;
    append_to_file(&entry);
    errno = ENOTRECOVERABLE;
}

void IDBG_LINUXAPP_DbgOut(int priority, int line, const char *file, const char *format, ...)
{
    va_list args;

    va_start(args, format);
    record(priority, line, file, format, args);
    va_end(args);
}

void IDBG_LINUXAPP_Runtime_DbgOut(int priority, const char *format, ...)
{
    va_list args;

    va_start(args, format);
    record(priority, 0, "", format, args);
    va_end(args);
}

int dbgout_count(void)
{
    return count;
}

const struct dbgout_record *dbgout_get(int index)
{
    return index >= 0 && index < count ? &records[index] : NULL;
}

void dbgout_clear(void)
{
    count = 0;
}
