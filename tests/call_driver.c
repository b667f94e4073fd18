/* call-driver FUNCTION [ARG...]: makes one writing call of the library, so
 * that a trace of the process shows where the call begins and a stop can be
 * put at each of its system calls.
 *
 *   call-driver SetHostName NAME
 *   call-driver SetDefaultHostName
 *   call-driver SetHostNameConf NAME|- FLAG      ("-" passes a null name)
 *
 * Exits 0 when the call returns 0, else 1; 2 for bad arguments. */
#include "hostname.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A system call that nothing else makes, naming itself in the trace: what
 * comes after it is the call's own. */
static void mark_the_call(void)
{
    access("/call-driver: the call begins", F_OK);
}

int main(int argc, char **argv)
{
    int result;

    if (argc == 3 && strcmp(argv[1], "SetHostName") == 0) {
        mark_the_call();
        result = SetHostName(argv[2]);
    } else if (argc == 2 && strcmp(argv[1], "SetDefaultHostName") == 0) {
        mark_the_call();
        result = SetDefaultHostName();
    } else if (argc == 4 && strcmp(argv[1], "SetHostNameConf") == 0) {
        const char *name = strcmp(argv[2], "-") == 0 ? NULL : argv[2];
        const int use_default = atoi(argv[3]);

        mark_the_call();
        result = SetHostNameConf(name, use_default);
    } else {
        return 2;
    }
    return result == 0 ? 0 : 1;
}
