/* INI dictionary stand-in: a thin layer over Debian's iniparser, adding the
 * device's load-with-default and a write to a path. */
#define _GNU_SOURCE
#include "libiniparser.h"

#include <iniparser/iniparser.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

/* As the least careful platform its contract allows writes a dictionary: the
 * path opened with mode "w" (truncated in place, created under the umask),
 * written and closed, with no force to storage, no rename and no lock. The
 * library's crash safety must not come from here. A failed write or close is
 * still reported: the contract promises the file written when 0 comes back. */
int iniparser_dump_file(const dictionary *d, const char *path)
{
    FILE *file;
    int failed;

    if (d == NULL || path == NULL || (file = fopen(path, "w")) == NULL)
        return -1;
    iniparser_dump_ini(d, file);
    failed = ferror(file);
    if (fclose(file) != 0)
        failed = 1;
    return failed ? -1 : 0;
}
