#define _GNU_SOURCE
#include "faultshim.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { NAME_SIZE = 32, PATH_SIZE = 4096, MAX_PARTS = 64 };

/* The one armed fault; the test process arms and clears it around one call. */
static char failing_call[NAME_SIZE];
static char failing_path[PATH_SIZE];
static int failing_error;
static long cut_length;
/* The limits of faultshim_limit_writes(), kept apart from the armed fault so
 * that both can hold at once, and the writes made since. */
static char limited_path[PATH_SIZE];
static long write_per_call;
static int failing_write;
static int writes_made;
static int forced;
/* The one short write of faultshim_cut_first_write() (-1: none), and the
 * writes that take nothing. */
static long first_write = -1;
static int write_nothing;
/* The INI library's writes go to a file beside their path, renamed over it. */
static int dump_beside;

void faultshim_fail(const char *call, const char *path, int error)
{
    snprintf(failing_call, sizeof failing_call, "%s", call);
    snprintf(failing_path, sizeof failing_path, "%s", path);
    failing_error = error;
}

void faultshim_cut_before_ftruncate(const char *path, long length)
{
    faultshim_fail("cut before ftruncate", path, 0);
    cut_length = length;
}

void faultshim_limit_writes(const char *path, long per_call, int failing)
{
    snprintf(limited_path, sizeof limited_path, "%s", path);
    write_per_call = per_call;
    failing_write = failing;
    writes_made = 0;
    forced = 0;
}

int faultshim_forced(void)
{
    return forced;
}

void faultshim_cut_first_write(const char *path, long first)
{
    faultshim_limit_writes(path, 0, 0);
    first_write = first;
}

void faultshim_write_nothing(const char *path)
{
    faultshim_limit_writes(path, 0, 0);
    write_nothing = 1;
}

void faultshim_clear(void)
{
    failing_call[0] = '\0';
    limited_path[0] = '\0';
    first_write = -1;
    write_nothing = 0;
    dump_beside = 0;
}

void faultshim_dump_beside(void)
{
    dump_beside = 1;
}

/* Whether fd's path, as the kernel names it, is the armed one: anything
 * below it when the armed path ends in '/', or the memory file the platform
 * writes for it when it ends in ':' ("/memfd:"), else exactly that path (a
 * folder's own descriptor for "/conf"). */
static int is_under(int fd, const char *prefix)
{
    char link[64];
    char path[PATH_SIZE];
    ssize_t length;

    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, path, sizeof path - 1);
    if (length < 0)
        return 0;
    path[length] = '\0';
    if (prefix[0] != '\0' && strchr("/:", prefix[strlen(prefix) - 1]) == NULL)
        return strcmp(path, prefix) == 0;
    return strncmp(path, prefix, strlen(prefix)) == 0;
}

/* Whether call on fd is to fail: its path begins with the armed one. */
static int should_fail(const char *call, int fd)
{
    return strcmp(call, failing_call) == 0 && is_under(fd, failing_path);
}

/* Whether a write to fd is limited, and if so whether this one is refused
 * (EIO) or how many bytes it may write at most (*limit). */
static int limit_write(int fd, size_t *limit)
{
    if (limited_path[0] == '\0' || !is_under(fd, limited_path))
        return 0;
    if (write_nothing) {
        *limit = 0;
        return 0;
    }
    if (first_write >= 0 && writes_made++ == 0) {
        if ((size_t)first_write < *limit)
            *limit = (size_t)first_write;
        return 0;
    }
    if (++writes_made == failing_write) {
        errno = EIO;
        return -1;
    }
    if (write_per_call > 0 && (size_t)write_per_call < *limit)
        *limit = (size_t)write_per_call;
    return 0;
}

int fsync(int fd)
{
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");

    if (should_fail("fsync", fd)) {
        errno = failing_error;
        return -1;
    }
    if (limited_path[0] != '\0' && is_under(fd, limited_path))
        ++forced;
    return next(fd);
}

int renameat(int from_folder, const char *from, int to_folder, const char *to)
{
    int (*next)(int, const char *, int, const char *) =
        (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");

    if (should_fail("renameat", from_folder)) {
        errno = failing_error;
        return -1;
    }
    return next(from_folder, from, to_folder, to);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    int (*next)(int, uid_t, gid_t) = (int (*)(int, uid_t, gid_t))dlsym(RTLD_NEXT, "fchown");

    if (should_fail("fchown", fd)) {
        errno = failing_error;
        return -1;
    }
    return next(fd, owner, group);
}

int fchmod(int fd, mode_t mode)
{
    int (*next)(int, mode_t) = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");

    if (should_fail("fchmod", fd)) {
        errno = failing_error;
        return -1;
    }
    return next(fd, mode);
}

int close(int fd)
{
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int fail = should_fail("close", fd);
    const int result = next(fd);

    if (!fail)
        return result;
    errno = failing_error;
    return -1;
}

int fclose(FILE *file)
{
    int (*next)(FILE *) = (int (*)(FILE *))dlsym(RTLD_NEXT, "fclose");
    const int fail = should_fail("fclose", fileno(file));
    const int result = next(file);

    if (!fail)
        return result;
    errno = failing_error;
    return EOF;
}

/* The C library's name of the call that this file's ftruncate is: with
 * 64-bit offsets on a 32-bit machine, the headers name it ftruncate64. */
#define FTRUNCATE_SYMBOL (sizeof(off_t) == sizeof(long) ? "ftruncate" : "ftruncate64")

int ftruncate(int fd, off_t length)
{
    int (*next)(int, off_t) = (int (*)(int, off_t))dlsym(RTLD_NEXT, FTRUNCATE_SYMBOL);

    if (should_fail("ftruncate", fd)) {
        errno = failing_error;
        return -1;
    }
    if (should_fail("cut before ftruncate", fd))
        next(fd, cut_length);
    return next(fd, length);
}

/* As the INI library's set fails when it cannot allocate the entry. */
int iniparser_setstr(void *d, const char *key, const char *value)
{
    int (*next)(void *, const char *, const char *) =
        (int (*)(void *, const char *, const char *))dlsym(RTLD_NEXT, "iniparser_setstr");

    if (strcmp(failing_call, "iniparser_setstr") == 0) {
        errno = failing_error;
        return -1;
    }
    return next(d, key, value);
}

/* As a platform that writes beside the path and renames over it. */
int iniparser_dump_file(const void *d, const char *path)
{
    int (*next)(const void *, const char *) =
        (int (*)(const void *, const char *))dlsym(RTLD_NEXT, "iniparser_dump_file");
    char beside[PATH_SIZE];

    if (!dump_beside)
        return next(d, path);
    if (snprintf(beside, sizeof beside, "%s.platform", path) >= (int)sizeof beside ||
        next(d, beside) != 0)
        return -1;
    return rename(beside, path) == 0 ? 0 : -1;
}

/* The C library's name of this file's pwritev, as for ftruncate. */
#define PWRITEV_SYMBOL (sizeof(off_t) == sizeof(long) ? "pwritev" : "pwritev64")

/* The parts of iov that fit in limit bytes, the last one cut. */
static int fit_parts(const struct iovec *iov, int count, size_t limit, struct iovec *fitted)
{
    int kept = 0;

    for (int i = 0; i < count && kept < MAX_PARTS && limit > 0; ++i) {
        fitted[kept] = iov[i];
        if (fitted[kept].iov_len > limit)
            fitted[kept].iov_len = limit;
        limit -= fitted[kept].iov_len;
        ++kept;
    }
    return kept;
}

ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
    ssize_t (*next)(int, const struct iovec *, int, off_t) =
        (ssize_t (*)(int, const struct iovec *, int, off_t))dlsym(RTLD_NEXT, PWRITEV_SYMBOL);
    struct iovec fitted[MAX_PARTS];
    size_t limit = (size_t)-1;

    if (limit_write(fd, &limit) != 0)
        return -1;
    if (limit == (size_t)-1)
        return next(fd, iov, count, offset);
    if (limit == 0)
        return 0;
    return next(fd, fitted, fit_parts(iov, count, limit, fitted), offset);
}

#define PWRITE_SYMBOL (sizeof(off_t) == sizeof(long) ? "pwrite" : "pwrite64")

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    ssize_t (*next)(int, const void *, size_t, off_t) =
        (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, PWRITE_SYMBOL);
    size_t limit = size;

    if (limit_write(fd, &limit) != 0)
        return -1;
    if (limit == 0 && size > 0)
        return 0;
    return next(fd, buffer, limit, offset);
}
