/* The verdicts on one disk state a power cut may leave: the exit status of
 * the state's check and the replayer's tally, in one place. */
#ifndef HOSTNAME_TESTKIT_VERDICTS_H
#define HOSTNAME_TESTKIT_VERDICTS_H
enum verdict {
    VERDICT_SOUND = 0,       /* every file old or new whole, as its call allows */
    VERDICT_TORN = 1,        /* a file neither old nor new whole */
    VERDICT_STRAY = 2,       /* a file the library left behind */
    VERDICT_UNMOUNTABLE = 3, /* no file system could be mounted */
    VERDICT_REPAIRED = 4,    /* sound once repaired from a backup super block */
    VERDICT_OWN = 5,         /* the file system's own, of a kind it is known to leave */
    VERDICT_LOST = 6,        /* a returned call's result missing */
    VERDICT_FAILED = 7,      /* the next call failed, or the check could not run */
    VERDICTS
};
#endif
