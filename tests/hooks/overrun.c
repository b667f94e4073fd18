/* A platform hook that writes 512 bytes into the 64-byte buffer it is given,
 * past the caller's frame: a fault of the platform that the stack protector
 * must stop before the library returns into what it wrote. */
#include <string.h>

int TAV_GetHostName(char *name)
{
    memset(name, 'o', 512);
    name[511] = '\0';
    return 0;
}
