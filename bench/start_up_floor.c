/* The floor of a start-up step that applies /etc/hostname's name: read its
 * first line, hand it to the kernel, nothing else. Linked against the same
 * shared libraries as the tool (and, for the breakdown of where the time
 * goes, against fewer of them, or none at all), it shows what exec and the
 * loader cost before any work, and what the tool's own work adds.
 * Exits 0 when the name was applied, 1 when not. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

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
    return length > 0 && sethostname(name, (size_t)length) == 0 ? 0 : 1;
}
