/* flash-replay list TRACE PAGE
 * flash-replay apply TRACE BEFORE AFTER TARGET PAGE BLOCK N whole|torn [SINCE]
 *
 * The chip states a power cut may leave while UBI writes, from the kernel's
 * trace of its writes and erasures (the kprobe events flash_program, pnum,
 * offset and len of each write; flash_erase, pnum of each erasure;
 * flash_header, each erase-counter or volume header write; and the marks
 * "call" and "returned" around each call). NAND programs a write one page
 * at a time, so each step is one page's part of a write, or one erasure.
 *
 * list prints a line for each step, "STEP program PNUM OFFSET LEN CALLS
 * RETURNED" or "STEP erase PNUM 0 0 CALLS RETURNED" (the calls begun and
 * returned before it), then "steps S, headers H" (the header writes made
 * inside calls: the writes UBI's own power-cut emulation counts). It fails
 * (1) when a step's bytes are not in the chip after the recording: a page
 * written and then erased in the same recording.
 *
 * apply makes the chip state of cut N on TARGET (an MTD device, or a file
 * holding a dump of the chip): the chip as BEFORE holds it, the first N - 1
 * steps made with the bytes AFTER holds, the Nth whole or torn (a program
 * cut half way: the first half of its bytes programmed, the rest left
 * erased; an erasure cut half way: the first half of each page erased, the
 * rest as it was). Only the erase blocks that a step touches, or that the
 * trace SINCE (what UBI wrote on the last state) touched, are written.
 *
 * Exits 0, 1 as above, 2 for a usage error or a file that cannot be read
 * or written. The ARM guest's flash rows make each state with it. */
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MAX_STEPS = 65536, MAX_BLOCKS = 4096, MAX_BLOCK = 512 * 1024, LINE = 512 };

enum step_kind { STEP_PROGRAM, STEP_ERASE };

struct step {
    enum step_kind kind;
    long pnum, offset, len; /* offset and len within the erase block */
    unsigned calls, returned;
};

struct recording {
    struct step steps[MAX_STEPS];
    size_t count;
    unsigned headers;
};

static int usage(void)
{
    fprintf(stderr, "usage: flash-replay list TRACE PAGE\n"
                    "       flash-replay apply TRACE BEFORE AFTER TARGET PAGE BLOCK N whole|torn [SINCE]\n");
    return 2;
}

/* The number after "NAME=" in line, or -1. */
static long field(const char *line, const char *name)
{
    const char *at = strstr(line, name);
    return at == NULL ? -1 : strtol(at + strlen(name), NULL, 0);
}

static int add_step(struct recording *r, enum step_kind kind, long pnum, long offset, long len, unsigned calls,
                    unsigned returned)
{
    if (r->count == MAX_STEPS || pnum < 0 || pnum >= MAX_BLOCKS) {
        fprintf(stderr, "flash-replay: too many steps, or an erase block out of range\n");
        return -1;
    }
    r->steps[r->count++] = (struct step){kind, pnum, offset, len, calls, returned};
    return 0;
}

/* The steps of the trace at path, each write split at page boundaries. */
static int read_trace(const char *path, long page, struct recording *r)
{
    char line[LINE];
    unsigned calls = 0, returned = 0;
    int inside = 0, failed = 0;
    FILE *in = fopen(path, "re");
    if (in == NULL) {
        fprintf(stderr, "flash-replay: cannot read %s\n", path);
        return -1;
    }
    r->count = 0;
    r->headers = 0;
    while (!failed && fgets(line, sizeof line, in) != NULL) {
        if (strstr(line, "tracing_mark_write: call") != NULL) {
            calls++;
            inside = 1;
        } else if (strstr(line, "tracing_mark_write: returned") != NULL) {
            returned++;
            inside = 0;
        } else if (strstr(line, " flash_header_") != NULL) {
            r->headers += inside;
        } else if (strstr(line, " flash_erase: ") != NULL) {
            failed = add_step(r, STEP_ERASE, field(line, " pnum="), 0, 0, calls, returned);
        } else if (strstr(line, " flash_program: ") != NULL) {
            const long pnum = field(line, " pnum=");
            long offset = field(line, " offset="), len = field(line, " len=");
            if (offset < 0 || len <= 0) {
                fprintf(stderr, "flash-replay: a write without its offset or length: %s", line);
                failed = -1;
            }
            while (!failed && len > 0) {
                const long part = len < page - offset % page ? len : page - offset % page;
                failed = add_step(r, STEP_PROGRAM, pnum, offset, part, calls, returned);
                offset += part;
                len -= part;
            }
        }
    }
    fclose(in);
    return failed;
}

/* A step whose bytes the chip after the recording no longer holds: a write
 * to an erase block erased after it. */
static int check_replayable(const struct recording *r)
{
    for (size_t i = 0; i < r->count; i++) {
        if (r->steps[i].kind != STEP_PROGRAM)
            continue;
        for (size_t j = i + 1; j < r->count; j++) {
            if (r->steps[j].kind == STEP_ERASE && r->steps[j].pnum == r->steps[i].pnum) {
                fprintf(stderr, "flash-replay: step %zu writes erase block %ld, which step %zu erases: its bytes are "
                                "not in the chip after the recording\n", i + 1, r->steps[i].pnum, j + 1);
                return -1;
            }
        }
    }
    return 0;
}

static int list(const char *trace, long page)
{
    static struct recording r;
    if (read_trace(trace, page, &r) != 0)
        return 2;
    for (size_t i = 0; i < r.count; i++) {
        const struct step *s = &r.steps[i];
        printf("%zu %s %ld %ld %ld %u %u\n", i + 1, s->kind == STEP_ERASE ? "erase" : "program", s->pnum, s->offset,
               s->len, s->calls, s->returned);
    }
    printf("steps %zu, headers %u\n", r.count, r.headers);
    return check_replayable(&r) == 0 ? 0 : 1;
}

static int read_block(int fd, long block, long pnum, unsigned char *into)
{
    if (pread(fd, into, (size_t)block, (off_t)pnum * block) != block) {
        fprintf(stderr, "flash-replay: cannot read erase block %ld\n", pnum);
        return -1;
    }
    return 0;
}

/* Writes the erase block's content: on an MTD device erased and its pages
 * that hold anything programmed; in a dump, the bytes as they are. */
static int write_block(int fd, int is_mtd, long page, long block, long pnum, const unsigned char *content)
{
    const off_t at = (off_t)pnum * block;
    if (!is_mtd)
        return pwrite(fd, content, (size_t)block, at) == block ? 0 : -1;
    struct erase_info_user erase = {(__u32)at, (__u32)block};
    if (ioctl(fd, MEMERASE, &erase) != 0)
        return -1;
    for (long p = 0; p < block; p += page) {
        long k = 0;
        while (k < page && content[p + k] == 0xff)
            k++;
        if (k < page && pwrite(fd, content + p, (size_t)page, at + p) != page)
            return -1;
    }
    return 0;
}

/* One step made on the erase block's content, whole or torn. */
static void make_step(const struct step *s, const unsigned char *after, unsigned char *content, long page, long block,
                      int torn)
{
    if (s->kind == STEP_ERASE) {
        for (long p = 0; p < block; p += page)
            memset(content + p, 0xff, (size_t)(torn ? page / 2 : page));
        return;
    }
    memcpy(content + s->offset, after + s->offset, (size_t)(torn ? s->len / 2 : s->len));
}

static int apply(char **argv, int argc)
{
    static struct recording r, since;
    static unsigned char content[MAX_BLOCK], after_block[MAX_BLOCK];
    static char touched[MAX_BLOCKS];
    const long page = strtol(argv[6], NULL, 0), block = strtol(argv[7], NULL, 0);
    const long cut = strtol(argv[8], NULL, 0);
    const int torn = strcmp(argv[9], "torn") == 0;
    int before, after, target, is_mtd, status = 0;
    struct stat st;

    if (page <= 0 || block <= 0 || block > MAX_BLOCK || block % page != 0 || cut < 0 ||
        (!torn && strcmp(argv[9], "whole") != 0))
        return usage();
    if (read_trace(argv[2], page, &r) != 0 || (argc == 11 && read_trace(argv[10], page, &since) != 0))
        return 2;
    if ((size_t)cut > r.count) {
        fprintf(stderr, "flash-replay: cut %ld of %zu steps\n", cut, r.count);
        return 2;
    }
    for (size_t i = 0; i < r.count; i++)
        touched[r.steps[i].pnum] = 1;
    for (size_t i = 0; argc == 11 && i < since.count; i++)
        touched[since.steps[i].pnum] = 1;
    before = open(argv[3], O_RDONLY | O_CLOEXEC);
    after = open(argv[4], O_RDONLY | O_CLOEXEC);
    target = open(argv[5], O_RDWR | O_CLOEXEC);
    if (before < 0 || after < 0 || target < 0 || fstat(target, &st) != 0) {
        fprintf(stderr, "flash-replay: cannot open the chips: %s\n", strerror(errno));
        return 2;
    }
    is_mtd = S_ISCHR(st.st_mode);
    for (long pnum = 0; status == 0 && pnum < MAX_BLOCKS; pnum++) {
        if (!touched[pnum])
            continue;
        if (read_block(before, block, pnum, content) != 0 || read_block(after, block, pnum, after_block) != 0) {
            status = 2;
            break;
        }
        for (long i = 0; i < cut; i++)
            if (r.steps[i].pnum == pnum)
                make_step(&r.steps[i], after_block, content, page, block, torn && i == cut - 1);
        if (write_block(target, is_mtd, page, block, pnum, content) != 0) {
            fprintf(stderr, "flash-replay: cannot write erase block %ld: %s\n", pnum, strerror(errno));
            status = 2;
        }
    }
    close(before);
    close(after);
    close(target);
    return status;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "list") == 0) {
        const long page = strtol(argv[3], NULL, 0);
        return page > 0 ? list(argv[2], page) : usage();
    }
    if ((argc == 10 || argc == 11) && strcmp(argv[1], "apply") == 0)
        return apply(argv, argc);
    return usage();
}
