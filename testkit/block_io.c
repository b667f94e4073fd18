/* block-io DEVICE write OFFSET LENGTH LETTER
 * block-io DEVICE fua OFFSET LENGTH LETTER
 * block-io DEVICE flush
 * block-io DEVICE sector-size SIZE
 *
 * Block I/O of a known shape on a raw block device, for the check of the
 * crash-state replayer against the kernel's own write log: a direct write
 * of LENGTH bytes of LETTER at byte OFFSET, the same with RWF_DSYNC (the
 * block layer sends it with FUA), a flush (fdatasync of the device), and a
 * loop device's logical sector size set. OFFSET and LENGTH are multiples of
 * the device's sector size, LENGTH at most 64 KiB. Exits 0, or 1 with the
 * failing call said. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

enum { MAX_LENGTH = 64 * 1024, ALIGNMENT = 4096 };

static int failed(const char *what)
{
    const int error = errno;
    fprintf(stderr, "block-io: %s: %s\n", what, strerror(error));
    return 1;
}

/* A whole number, or -1. */
static long long number(const char *text)
{
    char *end;
    errno = 0;
    const long long value = strtoll(text, &end, 0);
    return errno != 0 || end == text || *end != '\0' || value < 0 ? -1 : value;
}

static int direct_write(const char *device, const char *offset_text, const char *length_text,
                        const char *letter, int flags)
{
    static unsigned char buffer[MAX_LENGTH] __attribute__((aligned(ALIGNMENT)));
    const long long offset = number(offset_text), length = number(length_text);
    if (offset < 0 || length <= 0 || length > MAX_LENGTH || strlen(letter) != 1) {
        fprintf(stderr, "block-io: bad offset, length or letter\n");
        return 2;
    }
    memset(buffer, letter[0], (size_t)length);
    const int fd = open(device, O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        return failed("open");
    struct iovec part = {buffer, (size_t)length};
    const ssize_t written = pwritev2(fd, &part, 1, (off_t)offset, flags);
    if (written != (ssize_t)length) {
        const int status = failed("pwritev2");
        close(fd);
        return status;
    }
    return close(fd) == 0 ? 0 : failed("close");
}

static int flush(const char *device)
{
    const int fd = open(device, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return failed("open");
    const int synced = fdatasync(fd);
    const int status = synced == 0 ? 0 : failed("fdatasync");
    return close(fd) == 0 ? status : failed("close");
}

static int sector_size(const char *device, const char *size_text)
{
    const long long size = number(size_text);
    const int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return failed("open");
    const int set = size > 0 && ioctl(fd, LOOP_SET_BLOCK_SIZE, (unsigned long)size) == 0;
    const int status = set ? 0 : failed("LOOP_SET_BLOCK_SIZE");
    return close(fd) == 0 ? status : failed("close");
}

int main(int argc, char **argv)
{
    if (argc == 6 && strcmp(argv[2], "write") == 0)
        return direct_write(argv[1], argv[3], argv[4], argv[5], 0);
    if (argc == 6 && strcmp(argv[2], "fua") == 0)
        return direct_write(argv[1], argv[3], argv[4], argv[5], RWF_DSYNC);
    if (argc == 3 && strcmp(argv[2], "flush") == 0)
        return flush(argv[1]);
    if (argc == 4 && strcmp(argv[2], "sector-size") == 0)
        return sector_size(argv[1], argv[3]);
    fprintf(stderr, "usage: block-io DEVICE write|fua OFFSET LENGTH LETTER | DEVICE flush | "
                    "DEVICE sector-size SIZE\n");
    return 2;
}
