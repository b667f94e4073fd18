/* The one judge of a disk state a power cut may leave: from what the guest
 * found on it (fsck, the mount, each file against its texts, the kernel's
 * lines, the next call), its verdict (verdicts.h) and why. C, so that the
 * ARM guest runs the same judge as the tests on this machine. */
#ifndef HOSTNAME_TESTKIT_JUDGE_H
#define HOSTNAME_TESTKIT_JUDGE_H

#include <stddef.h>

#include "verdicts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a file of the device holds, as the file judge found it against the
 * texts before and after the state's call. */
enum file_found {
    FILE_NEW,    /* the text after the call, whole */
    FILE_OLD,    /* the text before the call, whole (and not the new one) */
    FILE_TORN,   /* neither, and not empty */
    FILE_EMPTY,  /* neither: no byte at all */
    FILE_UNREAD  /* the check could not run */
};

/* What a file system may leave of its own, each only where its
 * documents name it. */
enum own_kind {
    /* FAT's rename writes the new file into the old one's directory entry
     * and frees the old clusters: a disk that keeps the freeing without the
     * entry leaves the configuration empty once fsck has cut it. */
    OWN_RENAME_FREED = 1,
    /* A new folder's entry kept without the folder's first cluster: the
     * kernel, reading it, finds a corrupted directory and the next call
     * fails. */
    OWN_FOLDER_UNWRITTEN = 2
};

enum { JUDGED_FILES = 8 };

struct judged_file {
    const char *path; /* as the device names it: "/conf/hostname.conf" */
    enum file_found found;
};

struct state_facts {
    /* The file system's promises (its row of the table). */
    int fsck_clean_below;   /* fsck statuses below this one left a file system */
    unsigned own;           /* the own_kind bits it may leave */
    /* Where the state lies: calls begun by its last write, and calls whose
     * return comes before every write it lacks. */
    unsigned call;
    unsigned returned;
    int configuration_call; /* the state's call writes /conf/hostname.conf */
    /* fsck: its status, and that of the run from a backup super block
     * (-1: not run), and what both printed. */
    int fsck_status;
    int fsck_backup_status;
    const char *fsck_log;
    int mounted;
    const char *kernel_log; /* the kernel's lines for this state alone */
    struct judged_file files[JUDGED_FILES];
    size_t file_count;
    int next_status;        /* the next call's exit status, -1: not made */
    unsigned stray;         /* entries the next call left that the tree lacks */
};

/* The verdict on the state, with why in why (a line, cut to why_size). */
enum verdict judge_state(const struct state_facts *facts, char *why, size_t why_size);

/* The name of a verdict as the replayer's tally says it ("torn"). */
const char *verdict_name(enum verdict verdict);

/* Whether log holds the line line, after the kernel's "<N>" priority and
 * "[ seconds]" time, whatever stands for "*" in line (one word, no ')'). */
int log_has_line(const char *log, const char *line);

#ifdef __cplusplus
}
#endif

#endif
