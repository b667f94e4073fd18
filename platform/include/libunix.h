/* Unix utilities of the platform (libunix). */
#ifndef PLATFORM_LIBUNIX_H
#define PLATFORM_LIBUNIX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Closes a descriptor; the result of close(2). */
int sigwrap_close(int fd);

/* Nonzero when text is null or does not fit, with its NUL, in size bytes. */
int CheckBufferOverflow(const char *text, int size);

#ifdef __cplusplus
}
#endif

#endif
