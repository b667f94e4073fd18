/* Unix utilities stand-in. */
#include "libunix.h"

#include <string.h>
#include <unistd.h>

/* No retry on EINTR: Linux has released the descriptor already, and a retry
 * could close one that another thread has just been given. */
int sigwrap_close(int fd)
{
    return close(fd);
}

int CheckBufferOverflow(const char *text, int size)
{
    return text == NULL || size <= 0 || strnlen(text, (size_t)size) >= (size_t)size;
}
