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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PATH_SIZE = 4096 };

/* The one name a configuration file has between being written and being
 * renamed into place. */
#define TEMPORARY_SUFFIX ".tmp"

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

/* The old file's owner and permission bits, kept for the new one: set-id and
 * sticky bits are not carried over, so a write never makes the file more
 * powerful than its permissions say. A new file keeps the mode it was created
 * with (read and write for all, less the umask, as fopen(3) creates it). */
static int keep_owner_and_mode(int fd, const char *path)
{
    struct stat existing;
    struct stat written;

    if (stat(path, &existing) != 0)
        return errno == ENOENT ? 0 : -1;
    if (fstat(fd, &written) != 0)
        return -1;
    if ((existing.st_uid != written.st_uid || existing.st_gid != written.st_gid)
        && fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return -1;
    return fchmod(fd, existing.st_mode & 0777);
}

/* Opens the temporary file and takes it for this writer alone. Writers take
 * turns on it (the lock goes with the descriptor, so a stopped writer's turn
 * ends with it); one whose turn comes after the file it opened was renamed
 * into place opens the name again. -1 on failure. */
static int take_temporary(const char *temporary)
{
    for (;;) {
        struct stat opened;
        struct stat named;
        int fd = open(temporary, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        int locked;

        if (fd < 0)
            return -1;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0 || fstat(fd, &opened) != 0) {
            close(fd);
            return -1;
        }
        if (stat(temporary, &named) == 0) {
            if (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
                return fd;
        } else if (errno != ENOENT) {
            close(fd);
            return -1;
        }
        close(fd);
    }
}

/* Writes d into the temporary file, from its start, with the owner and mode
 * of the file it replaces, and forces it to storage. The stream has a
 * descriptor of its own, so that its close is checked here while the lock
 * stays with the caller's. */
static int write_synced(const dictionary *d, int fd, const char *path)
{
    FILE *file;
    int stream_fd;
    int failed;

    if (ftruncate(fd, 0) != 0 || (stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0)
        return -1;
    file = fdopen(stream_fd, "w");
    if (file == NULL) {
        close(stream_fd);
        return -1;
    }
    iniparser_dump_ini(d, file);
    failed = ferror(file) || fflush(file) != 0 || keep_owner_and_mode(stream_fd, path) != 0
        || fsync(stream_fd) != 0;
    if (fclose(file) != 0)
        failed = 1;
    return failed ? -1 : 0;
}

/* Forces the rename into the folder to storage. */
static int sync_folder(const char *folder)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int failed;

    if (fd < 0)
        return -1;
    failed = fsync(fd) != 0;
    if (close(fd) != 0)
        failed = 1;
    return failed ? -1 : 0;
}

/* Writes d to the temporary name beside path, forces it to storage and
 * renames it over path, then forces the folder: a stop or a power cut leaves
 * either the old file or the new one, never a part of either. The temporary
 * name is the same for every writer and taken in turns, so two writers at
 * once each install a whole file, and one stopped before its rename leaves
 * that one name, which the next write takes over and renames away. */
int iniparser_dump_file(const dictionary *d, const char *path)
{
    char folder[PATH_SIZE];
    char temporary[PATH_SIZE];
    int fd;
    int failed;

    if (d == NULL || path == NULL
        || snprintf(temporary, sizeof temporary, "%s" TEMPORARY_SUFFIX, path) >= (int)sizeof temporary)
        return -1;
    snprintf(folder, sizeof folder, "%s", path);
    dirname(folder);
    fd = take_temporary(temporary);
    if (fd < 0)
        return -1;
    if (write_synced(d, fd, path) != 0 || rename(temporary, path) != 0) {
        /* Still this writer's file under that name: no litter after a
         * failure. */
        unlink(temporary);
        close(fd);
        return -1;
    }
    failed = sync_folder(folder) != 0;
    /* The turn ends only now: the next writer must not truncate the file
     * before it has been renamed into place. */
    if (close(fd) != 0)
        failed = 1;
    return failed ? -1 : 0;
}
