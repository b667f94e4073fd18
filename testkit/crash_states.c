/* crash-states run [--first-torn] LOG BASE OUT DEVICE COMMAND [ARG...]
 * crash-states list LOG
 *
 * The disk states a power cut may leave while calls run, from a log of the
 * block writes that reached the disk, in the kernel's dm-log-writes format
 * (a super block in sector 0, then one sector for each entry followed by the
 * entry's data), and the disk as it was when logging began (BASE).
 *
 * Each call begins with a mark "call" and ends with a mark "returned";
 * everything logged before the first one is on the disk already, and a
 * mark "end" ends the states (what is logged after it is left out). After it, the writes fall into epochs, each
 * ended by a flush or a FUA write (the barrier). A disk with a volatile cache
 * may keep any of an epoch's writes and lose the others, but a barrier's own
 * data only with every write before it, and nothing of a later epoch before
 * the barrier completed: the caller waited for it. The states are:
 *   - of an epoch of at most SUBSET_BOUND writes, every subset; of a larger
 *     one, every prefix in the order the writes completed, every set missing
 *     one write, and SAMPLED_SUBSETS subsets drawn with the epoch's number as
 *     the seed; the earlier epochs whole, a set in log order;
 *   - every prefix followed by its next write torn after each 512-byte
 *     sector, at most TORN_BOUND places of a write spread evenly across it;
 *   - the final state, every write on the disk.
 * A discard leaves zeros. States whose disks hold the same bytes are one.
 *
 * run writes each state into OUT in turn (a sparse copy of BASE with the
 * state's writes), drops what the block DEVICE (a loop device on OUT, or
 * "-") cached of the state before, and runs COMMAND with CRASH_STATE (its number),
 * CRASH_STATE_CALL (how many calls had begun by its last write) and
 * CRASH_STATE_RETURNED (how many calls' marks "returned" come before every
 * write the state lacks: it must hold what those calls wrote) and
 * CRASH_STATE_WHAT (what it holds) in the environment; states are one only
 * when their disks and both counts agree. COMMAND exits with the state's
 * verdict (verdicts.h). A log without its mark "end" is refused.
 * Prints "states N, torn T, stray S, unmountable U, repaired R, own O, lost
 * L, failed F, with a torn write W"; with
 * --first-torn, stops after the first torn or lost state (to show that a
 * careless writer is caught, one is enough). Exits 0, or 2 for bad
 * arguments, a log that cannot be read or a command that failed otherwise.
 * list prints the log's entries. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "verdicts.h"

enum {
    SUBSET_BOUND = 4,
    SAMPLED_SUBSETS = 8,
    TORN_BOUND = 8,
    SECTOR = 512,
    CHUNK = 4096,
    MAX_ENTRIES = 1 << 16,
    MAX_EPOCH = 4096,
    MAX_SEEN = 1 << 16
};

static const uint64_t kLogMagic = 0x6A736677736872ULL;
enum { FLAG_FLUSH = 1, FLAG_FUA = 2, FLAG_DISCARD = 4, FLAG_MARK = 8 };
static const char kCallMark[] = "call";
static const char kEndMark[] = "end";
static const char kReturnedMark[] = "returned";

struct entry {
    uint64_t sector;      /* in 512-byte sectors */
    uint64_t sectors;     /* 512-byte sectors written */
    uint64_t flags;
    const unsigned char *data; /* NULL for a discard or a mark */
    uint64_t *hashes;     /* one for each sector */
    size_t calls;         /* marks "call" at or before it */
    size_t returned;      /* marks "returned" at or before it */
};

struct log {
    size_t count; /* the entries up to the mark "end", or all */
    size_t start; /* the first entry after the first mark "call" */
    size_t returned; /* marks "returned" before the mark "end" */
    struct entry entries[MAX_ENTRIES];
};

/* One state: the entries before first applied whole, then those of chosen
 * (indexes, in log order), the last of them cut after torn sectors when torn
 * is not 0. */
struct state {
    size_t first;
    size_t chosen[MAX_EPOCH];
    size_t chosen_count;
    uint64_t torn;
    const char *kind;
};

struct image {
    const unsigned char *base;
    uint64_t sectors;
    uint64_t *hashes;          /* of each sector of the base */
    const unsigned char **now; /* each sector's bytes in the state, or NULL */
    uint64_t *now_hash;
    uint64_t *touched;
    size_t touched_count;
    uint64_t *held;            /* the chunks of the base that are not zeros */
    size_t held_count;
};

struct run {
    const struct log *log;
    struct image image;
    const char *out;
    const char *device;
    char **command;
    uint64_t seen[MAX_SEEN];
    size_t seen_count;
    size_t verdicts[VERDICTS];
    size_t torn_states;
    int first_torn;
    int failed;
};

static uint64_t le64(const unsigned char *p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--)
        value = value << 8 | p[i];
    return value;
}

static int fail(const char *what)
{
    fprintf(stderr, "crash-states: %s\n", what);
    return 2;
}

/* FNV-1a of the bytes; NULL stands for zeros (a discard). */
static uint64_t hash_bytes(const unsigned char *bytes, size_t length)
{
    static const unsigned char zeros[SECTOR];
    uint64_t hash = 0xcbf29ce484222325ULL;
    if (bytes == NULL)
        bytes = zeros;
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
    return hash;
}

/* A mix of a sector's number and its bytes' hash; states are told apart by
 * the sum of their differing sectors' mixes, whatever the order. */
static uint64_t mix(uint64_t sector, uint64_t hash)
{
    uint64_t x = hash ^ (sector * 0x9e3779b97f4a7c15ULL);
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return x;
}

static const unsigned char *map_file(const char *path, uint64_t *size)
{
    struct stat status;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_size < SECTOR) {
        if (fd >= 0)
            close(fd);
        return NULL;
    }
    const void *bytes = mmap(NULL, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    *size = (uint64_t)status.st_size;
    return bytes == MAP_FAILED ? NULL : bytes;
}

/* Finds the log's entries; 0, or -1 with the reason printed. */
static int read_log(const char *path, struct log *log)
{
    uint64_t size;
    const unsigned char *bytes = map_file(path, &size);
    if (bytes == NULL)
        return fail("cannot read the log"), -1;
    if (le64(bytes) != kLogMagic || le64(bytes + 8) != 1)
        return fail("not a write log of version 1"), -1;
    const uint64_t count = le64(bytes + 16);
    const uint32_t sector_size = (uint32_t)bytes[24] | (uint32_t)bytes[25] << 8 |
                                 (uint32_t)bytes[26] << 16 | (uint32_t)bytes[27] << 24;
    if (sector_size < SECTOR || sector_size % SECTOR != 0 || count > MAX_ENTRIES)
        return fail("the log's super block is not sound"), -1;
    const uint64_t scale = sector_size / SECTOR;
    uint64_t at = sector_size;
    size_t calls = 0, returned = 0;
    int ended = 0;
    log->count = (size_t)count;
    log->start = SIZE_MAX;
    for (size_t i = 0; i < log->count; i++) {
        struct entry *e = &log->entries[i];
        if (at + sector_size > size)
            return fail("the log ends inside an entry"), -1;
        e->sector = le64(bytes + at) * scale;
        e->sectors = le64(bytes + at + 8) * scale;
        e->flags = le64(bytes + at + 16);
        const uint64_t data_length = le64(bytes + at + 24);
        if (e->flags & FLAG_MARK) {
            if (data_length == sizeof kCallMark - 1 &&
                memcmp(bytes + at + 32, kCallMark, data_length) == 0) {
                calls++;
                if (log->start == SIZE_MAX)
                    log->start = i + 1;
            }
            if (data_length == sizeof kReturnedMark - 1 &&
                memcmp(bytes + at + 32, kReturnedMark, data_length) == 0)
                returned++;
            if (data_length == sizeof kEndMark - 1 && memcmp(bytes + at + 32, kEndMark, data_length) == 0 &&
                log->start != SIZE_MAX) {
                log->count = i;
                ended = 1;
                break;
            }
            e->sectors = 0;
        }
        e->calls = calls;
        e->returned = returned;
        at += sector_size;
        e->data = NULL;
        if (!(e->flags & (FLAG_DISCARD | FLAG_MARK)) && e->sectors > 0) {
            e->data = bytes + at;
            at += e->sectors * SECTOR;
            if (at > size)
                return fail("the log ends inside an entry's data"), -1;
        }
        e->hashes = malloc((e->sectors + 1) * sizeof *e->hashes);
        if (e->hashes == NULL)
            return fail("out of memory"), -1;
        for (uint64_t s = 0; s < e->sectors; s++)
            e->hashes[s] = hash_bytes(e->data == NULL ? NULL : e->data + s * SECTOR, SECTOR);
    }
    if (log->start == SIZE_MAX)
        return fail("the log has no mark \"call\""), -1;
    if (!ended)
        return fail("the log has no mark \"end\" after its calls: it ran out of space, or the row did not end"), -1;
    log->returned = returned;
    return 0;
}

static int is_write(const struct entry *e)
{
    return e->sectors > 0 && !(e->flags & FLAG_MARK);
}

static int is_barrier(const struct entry *e)
{
    return (e->flags & (FLAG_FLUSH | FLAG_FUA)) != 0;
}

/* The plain writes of the epoch that begins at entry begin, into writes, and
 * its barrier's entry if that carries data (else SIZE_MAX); returns the entry
 * after the barrier. */
static size_t epoch_writes(const struct log *log, size_t begin, size_t *writes, size_t *count,
                           size_t *barrier)
{
    size_t i = begin;
    *count = 0;
    *barrier = SIZE_MAX;
    for (; i < log->count; i++) {
        const struct entry *e = &log->entries[i];
        if (is_barrier(e)) {
            if (is_write(e))
                *barrier = i;
            return i + 1;
        }
        if (is_write(e) && *count < MAX_EPOCH)
            writes[(*count)++] = i;
    }
    return i;
}

/* A small generator with a fixed seed: the same log gives the same states. */
static uint64_t next_random(uint64_t *seed)
{
    *seed = *seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return *seed >> 33;
}

typedef int (*visit_fn)(const struct state *state, void *context);

static void choose(struct state *s, const size_t *writes, size_t count, const char *kind)
{
    memcpy(s->chosen, writes, count * sizeof *writes);
    s->chosen_count = count;
    s->kind = kind;
}

/* The sets of one epoch's writes that a cut may leave, without tearing. */
static int each_set(struct state *s, const size_t *writes, size_t count, uint64_t seed,
                    visit_fn visit, void *context)
{
    if (count <= SUBSET_BOUND) {
        for (uint64_t mask = 0; mask < (1ULL << count); mask++) {
            s->chosen_count = 0;
            for (size_t w = 0; w < count; w++)
                if (mask & (1ULL << w))
                    s->chosen[s->chosen_count++] = writes[w];
            s->kind = "subset";
            if (visit(s, context))
                return 1;
        }
        return 0;
    }
    for (size_t k = 0; k <= count; k++) {
        choose(s, writes, k, "prefix");
        if (visit(s, context))
            return 1;
    }
    for (size_t missing = 0; missing + 1 < count; missing++) {
        s->chosen_count = 0;
        for (size_t w = 0; w < count; w++)
            if (w != missing)
                s->chosen[s->chosen_count++] = writes[w];
        s->kind = "all but one";
        if (visit(s, context))
            return 1;
    }
    for (size_t sample = 0; sample < SAMPLED_SUBSETS; sample++) {
        s->chosen_count = 0;
        for (size_t w = 0; w < count; w++)
            if (next_random(&seed) & 1)
                s->chosen[s->chosen_count++] = writes[w];
        s->kind = "sampled subset";
        if (visit(s, context))
            return 1;
    }
    return 0;
}

/* The write writes[k] torn after its prefix, at each place. */
static int each_tear(const struct log *log, struct state *s, const size_t *writes, size_t k,
                     visit_fn visit, void *context)
{
    const uint64_t sectors = log->entries[writes[k]].sectors;
    const uint64_t places = sectors - 1 < TORN_BOUND ? sectors - 1 : TORN_BOUND;
    choose(s, writes, k + 1, "torn");
    for (uint64_t p = 1; p <= places; p++) {
        s->torn = p * sectors / (places + 1);
        if (visit(s, context))
            return 1;
    }
    s->torn = 0;
    return 0;
}

static void each_state(const struct log *log, visit_fn visit, void *context)
{
    static size_t writes[MAX_EPOCH + 1];
    static struct state s;
    size_t begin = log->start, epoch = 0;
    while (begin < log->count) {
        size_t count, barrier;
        const size_t end = epoch_writes(log, begin, writes, &count, &barrier);
        s.first = begin;
        s.torn = 0;
        if (each_set(&s, writes, count, epoch + 1, visit, context))
            return;
        if (barrier != SIZE_MAX)
            writes[count++] = barrier;
        for (size_t k = 0; k < count; k++)
            if (each_tear(log, &s, writes, k, visit, context))
                return;
        begin = end;
        epoch++;
    }
    s.first = log->count;
    s.chosen_count = 0;
    s.torn = 0;
    s.kind = "final";
    visit(&s, context);
}

/* Sets the state's bytes of sectors [from, from + count) to those of e. */
static void overlay(struct image *image, const struct entry *e, uint64_t count)
{
    for (uint64_t s = 0; s < count && e->sector + s < image->sectors; s++) {
        const uint64_t sector = e->sector + s;
        if (image->now_hash[sector] == 0 && image->now[sector] == NULL)
            image->touched[image->touched_count++] = sector;
        image->now[sector] = e->data == NULL ? NULL : e->data + s * SECTOR;
        image->now_hash[sector] = e->hashes[s] | 1; /* 0 marks "untouched" */
    }
}

static void each_applied(const struct log *log, const struct state *s,
                         void (*apply)(void *, const struct entry *, uint64_t), void *context)
{
    for (size_t i = 0; i < s->first; i++)
        if (is_write(&log->entries[i]))
            apply(context, &log->entries[i], log->entries[i].sectors);
    for (size_t c = 0; c < s->chosen_count; c++) {
        const struct entry *e = &log->entries[s->chosen[c]];
        apply(context, e, c + 1 == s->chosen_count && s->torn != 0 ? s->torn : e->sectors);
    }
}

static void overlay_entry(void *context, const struct entry *e, uint64_t count)
{
    overlay(context, e, count);
}

/* What tells the state's disk from others: the sectors that differ from the
 * base, with their bytes. */
static uint64_t signature(const struct log *log, struct image *image, const struct state *s)
{
    uint64_t sum = 0;
    image->touched_count = 0;
    each_applied(log, s, overlay_entry, image);
    for (size_t t = 0; t < image->touched_count; t++) {
        const uint64_t sector = image->touched[t];
        const uint64_t hash = image->now_hash[sector] | 1;
        if (hash != (image->hashes[sector] | 1))
            sum += mix(sector, hash);
        image->now[sector] = NULL;
        image->now_hash[sector] = 0;
    }
    return sum;
}

static int write_all(int fd, const void *bytes, size_t length, off_t at)
{
    while (length > 0) {
        const ssize_t written = pwrite(fd, bytes, length, at);
        if (written <= 0)
            return -1;
        bytes = (const char *)bytes + written;
        length -= (size_t)written;
        at += written;
    }
    return 0;
}

struct writer {
    int fd;
    int failed;
};

static void write_entry(void *context, const struct entry *e, uint64_t count)
{
    static const unsigned char zeros[64 * 1024];
    struct writer *w = context;
    for (uint64_t done = 0; done < count && !w->failed;) {
        uint64_t part = count - done;
        if (e->data == NULL && part > sizeof zeros / SECTOR)
            part = sizeof zeros / SECTOR;
        const void *bytes = e->data == NULL ? zeros : e->data + done * SECTOR;
        w->failed = write_all(w->fd, bytes, (size_t)(part * SECTOR),
                              (off_t)((e->sector + done) * SECTOR)) != 0;
        done += part;
    }
}

/* OUT as a sparse copy of the base (its zero chunks left as holes) with the
 * state's writes. */
static int write_state(const struct run *run, const struct state *s)
{
    const struct image *image = &run->image;
    const uint64_t size = image->sectors * SECTOR;
    struct writer w = {open(run->out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 0};
    if (w.fd < 0 || ftruncate(w.fd, (off_t)size) != 0)
        return -1;
    for (size_t c = 0; c < image->held_count && !w.failed; c++) {
        const uint64_t at = image->held[c];
        const size_t length = size - at < CHUNK ? (size_t)(size - at) : CHUNK;
        w.failed = write_all(w.fd, image->base + at, length, (off_t)at) != 0;
    }
    each_applied(run->log, s, write_entry, &w);
    return close(w.fd) != 0 || w.failed ? -1 : 0;
}

static int drop_cached(const char *device)
{
    if (strcmp(device, "-") == 0)
        return 0;
    const int fd = open(device, O_RDONLY | O_CLOEXEC);
    const int dropped = fd >= 0 && ioctl(fd, BLKFLSBUF, 0) == 0;
    if (fd >= 0)
        close(fd);
    return dropped ? 0 : -1;
}

static size_t last_entry(const struct state *s)
{
    return s->chosen_count > 0 ? s->chosen[s->chosen_count - 1] : s->first > 0 ? s->first - 1 : 0;
}

/* The calls whose mark "returned" comes before every write the state
 * lacks: those of its epoch left out, its torn write, and every later one. */
static size_t returned_calls(const struct log *log, const struct state *s)
{
    size_t c = 0;
    for (size_t i = s->first; i < log->count; i++) {
        if (!is_write(&log->entries[i]))
            continue;
        if (c < s->chosen_count && s->chosen[c] == i && !(s->torn != 0 && c + 1 == s->chosen_count)) {
            c++;
            continue;
        }
        return log->entries[i].returned;
    }
    return log->returned;
}

static int check_state(const struct state *s, void *context)
{
    struct run *run = context;
    const size_t call = run->log->entries[last_entry(s)].calls, returned = returned_calls(run->log, s);
    /* The same disk under another promise is another state. */
    const uint64_t sum = signature(run->log, &run->image, s) + mix(call << 20 | returned, 0x5eedULL);
    for (size_t i = 0; i < run->seen_count; i++)
        if (run->seen[i] == sum)
            return 0;
    if (run->seen_count == MAX_SEEN)
        return fail("too many states"), run->failed = 1;
    run->seen[run->seen_count++] = sum;
    run->torn_states += s->torn != 0;
    if (write_state(run, s) != 0)
        return fail("cannot write the state"), run->failed = 1;
    if (drop_cached(run->device) != 0)
        return fail("cannot drop what the device cached"), run->failed = 1;

    char number[32], calls[32], returns[32], what[160];
    snprintf(number, sizeof number, "%zu", run->seen_count - 1);
    snprintf(calls, sizeof calls, "%zu", call);
    snprintf(returns, sizeof returns, "%zu", returned);
    if (s->torn != 0)
        snprintf(what, sizeof what, "%s: entries before %zu, %zu of the next, entry %zu torn after %llu sectors",
                 s->kind, s->first, s->chosen_count, s->chosen[s->chosen_count - 1],
                 (unsigned long long)s->torn);
    else
        snprintf(what, sizeof what, "%s: entries before %zu, %zu of the next", s->kind, s->first,
                 s->chosen_count);
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv("CRASH_STATE", number, 1);
        setenv("CRASH_STATE_CALL", calls, 1);
        setenv("CRASH_STATE_RETURNED", returns, 1);
        setenv("CRASH_STATE_WHAT", what, 1);
        execvp(run->command[0], run->command);
        _exit(127);
    }
    int status;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) >= VERDICTS)
        return fail("the check of a state failed"), run->failed = 1;
    run->verdicts[WEXITSTATUS(status)]++;
    return run->first_torn && (WEXITSTATUS(status) == VERDICT_TORN || WEXITSTATUS(status) == VERDICT_LOST);
}

static int prepare_image(struct image *image, const char *base)
{
    uint64_t size;
    image->base = map_file(base, &size);
    if (image->base == NULL || size % SECTOR != 0)
        return fail("cannot read the base image");
    image->sectors = size / SECTOR;
    image->hashes = malloc(image->sectors * sizeof *image->hashes);
    image->now = calloc(image->sectors, sizeof *image->now);
    image->now_hash = calloc(image->sectors, sizeof *image->now_hash);
    image->touched = malloc(image->sectors * sizeof *image->touched);
    image->held = malloc((size / CHUNK + 1) * sizeof *image->held);
    if (!image->hashes || !image->now || !image->now_hash || !image->touched || !image->held)
        return fail("out of memory");
    for (uint64_t s = 0; s < image->sectors; s++)
        image->hashes[s] = hash_bytes(image->base + s * SECTOR, SECTOR);
    static const unsigned char zeros[CHUNK];
    for (uint64_t at = 0; at < size; at += CHUNK) {
        const size_t length = size - at < CHUNK ? (size_t)(size - at) : CHUNK;
        if (memcmp(image->base + at, zeros, length) != 0)
            image->held[image->held_count++] = at;
    }
    return 0;
}

static void list(const struct log *log)
{
    for (size_t i = 0; i < log->count; i++) {
        const struct entry *e = &log->entries[i];
        printf("%zu: sector %llu, %llu sectors,%s%s%s%s call %zu\n", i, (unsigned long long)e->sector,
               (unsigned long long)e->sectors, e->flags & FLAG_FLUSH ? " flush," : "",
               e->flags & FLAG_FUA ? " fua," : "", e->flags & FLAG_DISCARD ? " discard," : "",
               e->flags & FLAG_MARK ? " mark," : "", e->calls);
    }
}

int main(int argc, char **argv)
{
    static struct log log;
    if (argc == 3 && strcmp(argv[1], "list") == 0) {
        if (read_log(argv[2], &log) != 0)
            return 2;
        list(&log);
        return 0;
    }
    static struct run run;
    run.first_torn = argc >= 3 && strcmp(argv[1], "run") == 0 && strcmp(argv[2], "--first-torn") == 0;
    if (run.first_torn) {
        argv[2] = argv[1];
        argv++;
        argc--;
    }
    if (argc >= 7 && strcmp(argv[1], "run") == 0) {
        if (read_log(argv[2], &log) != 0 || prepare_image(&run.image, argv[3]) != 0)
            return 2;
        run.log = &log;
        run.out = argv[4];
        run.device = argv[5];
        run.command = argv + 6;
        each_state(&log, check_state, &run);
        if (run.failed)
            return 2;
        printf("states %zu, torn %zu, stray %zu, unmountable %zu, repaired %zu, own %zu, lost %zu, failed %zu, "
               "with a torn write %zu\n",
               run.seen_count, run.verdicts[VERDICT_TORN], run.verdicts[VERDICT_STRAY],
               run.verdicts[VERDICT_UNMOUNTABLE], run.verdicts[VERDICT_REPAIRED], run.verdicts[VERDICT_OWN],
               run.verdicts[VERDICT_LOST], run.verdicts[VERDICT_FAILED], run.torn_states);
        return 0;
    }
    fprintf(stderr, "usage: crash-states run [--first-torn] LOG BASE OUT DEVICE COMMAND [ARG...] | crash-states list LOG\n");
    return 2;
}
