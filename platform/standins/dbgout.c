/* Diagnostic log stand-in: every message goes to syslog(3) at the priority the
 * caller gives, which already carries the facility. */
#include "libdbgout.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

enum { MESSAGE_SIZE = 512 };

void IDBG_LINUXAPP_DbgOut(int priority, int line, const char *file, const char *format, ...)
{
    const int saved_errno = errno;
    char message[MESSAGE_SIZE];
    va_list args;

    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    syslog(priority, "%s:%d: %s", file, line, message);
    errno = saved_errno;
}

void IDBG_LINUXAPP_Runtime_DbgOut(int priority, const char *format, ...)
{
    const int saved_errno = errno;
    va_list args;

    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
    errno = saved_errno;
}
