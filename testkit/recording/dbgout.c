/* A recording libdbgout, linked into the tests in place of the syslog one.
 * It leaves errno changed on purpose: the library must have taken the error
 * number it reports before it logs. */
#include "libdbgout.h"
#include "recording.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

enum { MAX_RECORDS = 64 };

static struct dbgout_record records[MAX_RECORDS];
static int count;

static void record(int priority, int line, const char *file, const char *format, va_list args)
{
    if (count < MAX_RECORDS) {
        struct dbgout_record *entry = &records[count++];

        entry->priority = priority;
        entry->line = line;
        snprintf(entry->file, sizeof entry->file, "%s", file);
        vsnprintf(entry->text, sizeof entry->text, format, args);
    }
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
