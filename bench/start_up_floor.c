/* The floor of a start-up step that applies /etc/hostname's name: read its
 * first line, hand it to the kernel, nothing else. Linked against the same
 * shared libraries as the tool (and, for the breakdown of where the time
 * goes, against fewer of them, or none at all), it shows what exec and the
 * loader cost before any work, and what the tool's own work adds.
 *
 * Built with FLOOR_WITH_LIBRARY, it makes the library's calls of a start-up
 * with the recorded choice of an explicit name instead of sethostname: the
 * recorded choice (GetHostNameConf, which reads the kernel's name first) and
 * SetHostName with the name read. What that adds is the library's own work.
 * Exits 0 when the name was applied, 1 when not. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#ifdef FLOOR_WITH_LIBRARY
#include "hostname.h"
#endif

static int apply(char *name, size_t length)
{
#ifdef FLOOR_WITH_LIBRARY
    char current[HOSTNAME_BUF_SIZE];
    int use_default = -1;

    name[length] = '\0';
    return GetHostNameConf(current, &use_default) == 0 && SetHostName(name) == 0 ? 0 : 1;
#else
    return sethostname(name, length) == 0 ? 0 : 1;
#endif
}

int main(void)
{
    char name[65];
    ssize_t length;
    const int fd = open("/etc/hostname", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return 1;
    length = read(fd, name, sizeof name - 1);
    close(fd);
    if (length <= 0)
        return 1;
    name[length] = '\0';
    length = (ssize_t)strcspn(name, "\n");
    return length > 0 ? apply(name, (size_t)length) : 1;
}
