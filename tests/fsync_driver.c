/* fsync-driver library|plain NAME: applies NAME once, through the library or
 * through the plain way of writing a system file (truncate, write, fsync),
 * so that a trace of each shows what forcing the files to storage costs.
 * fsync-driver conf NAME FLAG: one SetHostNameConf, which records FLAG.
 * Exits 0 when the call succeeded, 1 when not, 2 for bad arguments. */
#include "hostname.h"

#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* The file cut to nothing, the text written, the file forced to storage. */
static int write_plainly(const char *path, const char *text)
{
    const size_t length = strlen(text);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int failed;

    if (fd < 0)
        return -1;
    failed = write(fd, text, length) != (ssize_t)length || fsync(fd) != 0;
    return close(fd) == 0 && !failed ? 0 : -1;
}

static int set_plainly(const char *name)
{
    char text[HOSTNAME_BUF_SIZE + 32];

    snprintf(text, sizeof text, "%s\n", name);
    if (write_plainly("/etc/hostname", text) != 0)
        return -1;
    snprintf(text, sizeof text, "127.0.0.1\tlocalhost\n127.0.0.1\t%s\n", name);
    if (write_plainly("/etc/hosts", text) != 0)
        return -1;
    return sethostname(name, strlen(name));
}

int main(int argc, char **argv)
{
    int result;

    if (argc == 4 && strcmp(argv[1], "conf") == 0)
        return SetHostNameConf(argv[2], atoi(argv[3])) == 0 ? 0 : 1;
    if (argc != 3)
        return 2;
    if (strcmp(argv[1], "library") == 0)
        result = SetHostName(argv[2]);
    else if (strcmp(argv[1], "plain") == 0)
        result = set_plainly(argv[2]);
    else
        return 2;
    return result == 0 ? 0 : 1;
}
