/* Diagnostic log of the platform (libdbgout). */
#ifndef PLATFORM_LIBDBGOUT_H
#define PLATFORM_LIBDBGOUT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Logs a message at a syslog-encoded priority (facility included), with the
 * line and the base name of the source file that logs it. Leaves errno as it
 * was. */
void IDBG_LINUXAPP_DbgOut(int priority, int line, const char *file, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* Run-time debug output: the caller puts any source location into the
 * message itself. Leaves errno as it was. */
void IDBG_LINUXAPP_Runtime_DbgOut(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
