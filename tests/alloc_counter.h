/* Counts the heap allocations this process makes between two points. */
#ifndef HOSTNAME_TESTS_ALLOC_COUNTER_H
#define HOSTNAME_TESTS_ALLOC_COUNTER_H

#ifdef __cplusplus
extern "C" {
#endif

void alloc_counter_start(void);
/* The allocations since alloc_counter_start(). */
int alloc_counter_stop(void);

#ifdef __cplusplus
}
#endif

#endif
