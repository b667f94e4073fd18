/* A platform hook that leaves whatever bytes the fuzz target hands it: the
 * first fuzz_hook_length bytes of the name buffer are overwritten, the rest
 * keep the default name the library put there. */
#include <stddef.h>
#include <string.h>

extern unsigned char fuzz_hook_bytes[64];
extern size_t fuzz_hook_length;

int TAV_GetHostName(char *name)
{
    memcpy(name, fuzz_hook_bytes, fuzz_hook_length);
    return 0;
}
