/* A libdbgout for the tool's tests, which run the tool as its own process:
 * each message is appended to the file that HOSTNAME_TOOL_LOG names, one
 * line "PRIORITY FILE LINE TEXT", the text's newlines written as "\n", so
 * that the records outlive the process. */
#include "libdbgout.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { RECORD_SIZE = 1024 };

static void record(int priority, int line, const char *file, const char *format, va_list args)
{
    const int saved_errno = errno;
    const char *path = getenv("HOSTNAME_TOOL_LOG");
    char text[RECORD_SIZE / 2];
    char entry[RECORD_SIZE];
    int length;
    int fd;
    size_t i;

    vsnprintf(text, sizeof text, format, args);
    length = snprintf(entry, sizeof entry, "%d %s %d ", priority, file, line);
    for (i = 0; text[i] != '\0' && length < (int)sizeof entry - 3; ++i) {
        if (text[i] == '\n') {
            entry[length++] = '\\';
            entry[length++] = 'n';
        } else {
            entry[length++] = text[i];
        }
    }
    entry[length++] = '\n';
    fd = path != NULL ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        if (write(fd, entry, (size_t)length) != length)
            perror("HOSTNAME_TOOL_LOG");
        close(fd);
    }
    errno = saved_errno;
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
    record(priority, 0, "-", format, args);
    va_end(args);
}
