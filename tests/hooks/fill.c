/* A platform hook that fills all 64 bytes without a terminator. */
#include <string.h>

int TAV_GetHostName(char *name)
{
    memset(name, 'f', 64);
    return 0;
}
