// The bare sequences that the benchmark calls through a shared library of
// its own, as it calls libhostname.
#ifndef HOSTNAME_BENCH_BARE_CALLS_H
#define HOSTNAME_BENCH_BARE_CALLS_H

#include "hostname.h"

extern "C" {
// gethostname(2) into a host-name buffer; its error number, the name
// emptied, when it fails.
int bare_gethostname(char* name);
// StripMACAddress's steps: the copy without colons, memset, snprintf.
int bare_strip(char* mac);
}

#endif
