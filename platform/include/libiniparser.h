/* INI dictionary of the platform (libiniparser). */
#ifndef PLATFORM_LIBINIPARSER_H
#define PLATFORM_LIBINIPARSER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _dictionary_ dictionary;

/* Loads active_path, or default_path when active_path does not exist.
 * Null when neither can be loaded or parsed. */
dictionary *iniparser_loaddef(const char *default_path, const char *active_path);

/* The name of section n, or null. */
const char *iniparser_getsecname(const dictionary *d, int n);

/* The integer value of "section:key", or notfound when it is missing. */
int iniparser_getint(const dictionary *d, const char *key, int notfound);

/* Creates or replaces "section:key". 0 on success. */
int iniparser_setstr(dictionary *d, const char *key, const char *value);

/* Writes the dictionary to the file at path in INI form. 0 when it is
 * written, anything else on failure. Nothing more is promised: the file may be
 * cut and written in place, and nothing need be forced to storage. */
int iniparser_dump_file(const dictionary *d, const char *path);

/* Releases the dictionary. */
void iniparser_close(dictionary *d);

#ifdef __cplusplus
}
#endif

#endif
