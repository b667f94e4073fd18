/* file-judge [--empty-lines] [--nul-bytes] [--name-lines] FILE TEXT...
 *
 * Says whether FILE holds one of the whole texts (each TEXT a file holding
 * one), followed by nothing or by the tails the options allow: prints
 * "FILE: whole TEXT" and exits 0, or "FILE: torn: BYTES" and exits 1; 2 for
 * a usage error or a file that cannot be read. The ARM guest's check of what
 * a power cut left. */
#include "file_judge.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { MAX_TEXTS = 64, MAX_SIZE = 64 * 1024 };

/* Reads at most MAX_SIZE bytes of path into a buffer of its own; -1 when it
 * cannot be read. A missing file holds nothing. */
static long read_whole(const char *path, char **bytes)
{
    long size = 0;
    ssize_t got;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    *bytes = malloc(MAX_SIZE);
    if (*bytes == NULL)
        return -1;
    if (fd < 0)
        return -1;
    while (size < MAX_SIZE && (got = read(fd, *bytes + size, MAX_SIZE - size)) > 0)
        size += got;
    close(fd);
    return size;
}

/* Frees the buffers read_whole gave. */
static void free_buffers(char **buffers, int count)
{
    for (int i = 0; i < count; ++i)
        free(buffers[i]);
}

int main(int argc, char **argv)
{
    unsigned tails = 0;
    const char *texts[MAX_TEXTS];
    size_t sizes[MAX_TEXTS];
    char *buffers[MAX_TEXTS + 1];
    int held = 0;
    char *bytes;
    char shown[1024];
    long size;
    int first = 1;
    int count;
    int found;

    for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
        if (strcmp(argv[first], "--empty-lines") == 0)
            tails |= FILE_JUDGE_EMPTY_LINES;
        else if (strcmp(argv[first], "--nul-bytes") == 0)
            tails |= FILE_JUDGE_NUL_BYTES;
        else if (strcmp(argv[first], "--name-lines") == 0)
            tails |= FILE_JUDGE_NAME_LINES;
        else
            break;
    }
    count = argc - first - 1;
    if (count < 1 || count > MAX_TEXTS) {
        fprintf(stderr, "usage: file-judge [--empty-lines] [--nul-bytes] [--name-lines] FILE TEXT...\n");
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        char *text;
        const long text_size = read_whole(argv[first + 1 + i], &text);

        buffers[held++] = text;
        if (text_size < 0) {
            fprintf(stderr, "file-judge: cannot read %s\n", argv[first + 1 + i]);
            free_buffers(buffers, held);
            return 2;
        }
        texts[i] = text;
        sizes[i] = (size_t)text_size;
    }
    size = read_whole(argv[first], &bytes);
    buffers[held++] = bytes;
    if (size < 0)
        size = 0;
    found = file_judge_text(bytes, (size_t)size, texts, sizes, count, tails);
    if (found >= 0) {
        printf("%s: whole %s\n", argv[first], argv[first + 1 + found]);
    } else {
        file_judge_show(bytes, (size_t)size, shown, sizeof shown);
        printf("%s: torn: \"%s\"\n", argv[first], shown);
    }
    free_buffers(buffers, held);
    return found >= 0 ? 0 : 1;
}
