/* INI dictionary stand-in: a thin layer over Debian's iniparser, adding the
 * device's load-with-default and crash-safe write. */
#define _GNU_SOURCE
#include "libiniparser.h"

#include <iniparser/iniparser.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PATH_SIZE = 4096 };

/* iniparser's own messages (a missing file, a syntax error) would land on the
 * caller's standard error; the device reports through its return values. */
static int quiet(const char *format, ...)
{
    (void)format;
    return 0;
}

dictionary *iniparser_loaddef(const char *default_path, const char *active_path)
{
    const char *path = access(active_path, F_OK) == 0 ? active_path : default_path;

    iniparser_set_error_callback(quiet);
    return iniparser_load(path);
}

/* The section lookup keeps its iniparser name, so it is this library's own
 * entry and forwards to the next definition, iniparser's. */
const char *iniparser_getsecname(const dictionary *d, int n)
{
    const char *(*next)(const dictionary *, int) = dlsym(RTLD_NEXT, "iniparser_getsecname");

    return next(d, n);
}

/* As iniparser converts, with one difference: a section named like the key
 * ("[a]", then "[a:use_default]") is an entry without a value, which
 * iniparser's own lookup hands to strtol() as a null pointer. Here it counts
 * as missing. */
int iniparser_getint(const dictionary *d, const char *key, int notfound)
{
    const char *value = iniparser_getstring(d, key, NULL);

    return value == NULL ? notfound : (int)strtol(value, NULL, 0);
}

int iniparser_setstr(dictionary *d, const char *key, const char *value)
{
    return iniparser_set(d, key, value);
}

void iniparser_close(dictionary *d)
{
    iniparser_freedict(d);
}

/* The mode a file created at path by fopen(3) would get, or the mode of the
 * file it replaces. */
static mode_t mode_for(const char *path)
{
    struct stat existing;
    mode_t mask;

    if (stat(path, &existing) == 0)
        return existing.st_mode & 07777;
    mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

/* Writes d into the open temporary file and forces it to storage. */
static int write_synced(const dictionary *d, int fd, mode_t mode)
{
    FILE *file = fdopen(fd, "w");
    int failed;

    if (file == NULL) {
        close(fd);
        return -1;
    }
    iniparser_dump_ini(d, file);
    failed = ferror(file) || fflush(file) != 0 || fchmod(fd, mode) != 0 || fsync(fd) != 0;
    if (fclose(file) != 0)
        failed = 1;
    return failed ? -1 : 0;
}

/* Forces the rename into the folder to storage. */
static int sync_folder(const char *path)
{
    char folder[PATH_SIZE];
    int fd;
    int failed;

    snprintf(folder, sizeof folder, "%s", path);
    fd = open(dirname(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    failed = fsync(fd) != 0;
    close(fd);
    return failed ? -1 : 0;
}

/* A temporary file beside path, synced and renamed over it: a power cut
 * leaves either the old file or the new one, never a part of either. */
int iniparser_dump_file(const dictionary *d, const char *path)
{
    char temporary[PATH_SIZE];
    int fd;

    if (d == NULL || path == NULL
        || snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= (int)sizeof temporary)
        return -1;
    fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (write_synced(d, fd, mode_for(path)) != 0 || rename(temporary, path) != 0) {
        unlink(temporary);
        return -1;
    }
    return sync_folder(path);
}
