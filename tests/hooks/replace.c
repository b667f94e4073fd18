/* A platform hook that puts its own name in place of the default. */
#include <string.h>

int TAV_GetHostName(char *name)
{
    strcpy(name, "tav-hook-1");
    return 0;
}
