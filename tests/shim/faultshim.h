/* A failing device, for one call at a time: interposed in front of the C
 * library (and the INI library's entry set and write), this makes the chosen call fail
 * with a chosen error number on descriptors of a chosen path, cuts writes
 * short, or puts a concurrent caller's cut in front of a cut, and passes every
 * other call through. */
#ifndef HOSTNAME_TESTS_FAULTSHIM_H
#define HOSTNAME_TESTS_FAULTSHIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* From now on, call ("fsync", "ftruncate", "close", "fclose", "fchown",
 * "fchmod", "renameat" (by its source folder) or "iniparser_setstr") fails
 * with error whenever its descriptor's path is path: a path ending in '/'
 * stands for everything below it, one ending in ':' for every path that
 * begins with it ("/memfd:", the memory files), any other for exactly itself
 * ("/conf", the folder's own descriptor). Any path for iniparser_setstr.
 * close and fclose still release the descriptor, as Linux does when it
 * reports an error. */
void faultshim_fail(const char *call, const char *path, int error);

/* From now on, right before an ftruncate of a descriptor whose path begins
 * with path, the file is cut to length first, as a concurrent caller's
 * shorter cut would have cut it. */
void faultshim_cut_before_ftruncate(const char *path, long length);

/* From now on, each pwrite and pwritev to a descriptor whose path begins
 * with path writes at most per_call bytes (0: all it is given), and the
 * failing-th of them (counted from 1; 0: none) fails with EIO, as failing
 * flash takes part of a write and then refuses one. Holds together with the
 * armed fault above. */
void faultshim_limit_writes(const char *path, long per_call, int failing);

/* From now on, the first pwrite or pwritev to a descriptor whose path begins
 * with path writes at most first bytes, and every later one writes all it is
 * given: one short write in the middle of a text. */
void faultshim_cut_first_write(const char *path, long first);

/* From now on, every pwrite and pwritev to a descriptor whose path begins
 * with path reports that it wrote nothing, as a device that takes no byte and
 * reports no error. */
void faultshim_write_nothing(const char *path);

/* How many fsync calls went to a descriptor of the path of the last
 * faultshim_limit_writes(), faultshim_cut_first_write() or
 * faultshim_write_nothing() since it was called. */
int faultshim_forced(void);

/* From now on, the INI library's write to a path writes a file of its own
 * beside it and renames that over the path, as a platform that writes its
 * files whole may. */
void faultshim_dump_beside(void);

/* Every call passes through again. */
void faultshim_clear(void);

#ifdef __cplusplus
}
#endif

#endif
