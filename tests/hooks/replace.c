/* A platform hook that puts its own name in place of the default. Loading it
 * leaves a mark, so a test can tell whether the library opened it at all. */
#include <stdio.h>
#include <string.h>

__attribute__((constructor)) static void mark_loaded(void)
{
    FILE *mark = fopen("/usr/local/lib/libtavapp.loaded", "w");

    if (mark != NULL)
        fclose(mark);
}

int TAV_GetHostName(char *name)
{
    strcpy(name, "tav-hook-1");
    return 0;
}
