/* The tests' own diagnostic log: it keeps every message instead of sending it
 * to syslog, so a test can check each one's text, priority and call site. */
#ifndef HOSTNAME_TESTKIT_RECORDING_H
#define HOSTNAME_TESTKIT_RECORDING_H

#ifdef __cplusplus
extern "C" {
#endif

struct dbgout_record {
    int priority;
    int line;        /* 0 for the run-time entry, which has no call site */
    char file[64];   /* empty for the run-time entry */
    char text[512];
};

int dbgout_count(void);
const struct dbgout_record *dbgout_get(int index);
void dbgout_clear(void);

#ifdef __cplusplus
}
#endif

#endif
