/* crash-states run [OPTION]... LOG BASE OUT DEVICE COMMAND [ARG...]
 * crash-states list LOG
 *
 * The disk states a power cut may leave while calls run, from a log of the
 * block writes that reached the disk, in the kernel's dm-log-writes format
 * (a super block in sector 0, then one sector for each entry followed by the
 * entry's data), and the disk as it was when logging began (BASE).
 *
 * The log's marks: "call" before each call begins, "returned" right after
 * each call returns, "end" once the calls are done, the file system is
 * unmounted and a last flush has completed. Everything logged before the
 * first "call" is on the disk already; what is logged after "end" is left
 * out; a log without "end" (one that ran out of room, say) is refused.
 *
 * How dm-log-writes orders its entries decides the model. A plain write is
 * logged when a later flush completes, just before that flush's entry, with
 * every plain write that completed before the flush was sent. A FUA write is
 * logged the moment it completes; dm sends a write with a preflush as an
 * empty flush and then the data with FUA alone, so that data write is logged
 * ahead of plain writes that completed while it was under way and wait for
 * the next flush. A mark is logged when it is made. So the writes fall into
 * epochs, each ended by a flush or a FUA write: once it has completed,
 * everything logged before it is on the disk; inside an epoch a disk with
 * a volatile cache may keep any of the writes and lose the others. Nothing
 * logged says which of the plain writes logged after a FUA write were sent
 * before it completed: taking them as sent after it (log order, as the
 * kernel's replay tool does) is exact where the file system waits for a
 * FUA write before it sends what depends on it (ext4's and f2fs's commits,
 * the library's fsyncs). With --fua-alone a FUA write is one of its flush
 * epoch's writes instead: a disk may keep the writes logged after it
 * without it, which a log of those file systems turns into states no disk
 * can keep (a commit block missing under the writes sent once it had
 * completed). The flush or FUA write that ends an epoch keeps its data only
 * with every write before it (dm logs no flush with data, but a log may
 * hold one). An epoch's sets are made of its members: each write alone,
 * but for ext4's journal (--journal, its extents in 512-byte sectors): the
 * journal's blocks of an epoch whose plain writes hold no commit block and
 * no journal super block wait on a commit not yet on the disk, count for
 * nothing until it is, and are one member, all or none, never torn. The
 * states:
 *   - of an epoch of at most --subset-bound members, every subset; of a
 *     larger one, every prefix in log order, every set missing one member,
 *     and --samples subsets drawn with the epoch's number as the seed; the
 *     earlier epochs whole;
 *   - every prefix of an epoch with its next write torn: any contiguous run
 *     of its units new and the others old, a unit being what the storage
 *     writes whole (--tear-unit, in bytes: 512 unless given; counted from
 *     the disk's start), the run's ends at each unit boundary of a write
 *     of up to --torn-places + 1 units, at --torn-places boundaries spread
 *     evenly across a longer one; a write within one unit is never torn;
 *   - the final state, every write on the disk.
 * A discard leaves zeros. States whose disks hold the same bytes under the
 * same promise (the two numbers below) are one.
 *
 * run writes each state into OUT in turn (a sparse copy of BASE with the
 * state's writes), drops what the block DEVICE (a loop device on OUT, or
 * "-") cached of the state before, and runs COMMAND with, in the
 * environment, CRASH_STATE (its number), CRASH_STATE_CALL (how many calls
 * had begun by its last write), CRASH_STATE_RETURNED (how many calls'
 * "returned" marks come before every write it lacks: it holds whole what
 * was logged before that mark), CRASH_STATE_EPOCH (the epoch its partial
 * writes fall in, 1 the first after the first "call") and CRASH_STATE_WHAT
 * (what it holds). COMMAND exits with the state's verdict (verdicts.h),
 * which run counts. Prints "states N, torn T, stray S, unmountable U,
 * repaired R, own O, lost L, failed F, with a torn write W" and the model's
 * coverage, "places of a tear P, unit of a tear U, subset bound B, epochs E,
 * sampled S, largest epoch L, journal writes taken as one J, subsets made
 * V, possible T" (the largest epoch and the sets counted in members). With
 * --first-torn, stops after the first torn or lost state (one shows that a
 * careless or weakened writer is caught). Exits 0, or 2 for bad arguments, a log that cannot be
 * read or a command that failed otherwise. list prints the log's entries up to "end" (or all of them). */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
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
    /* Every subset of an epoch of up to 12 members: the largest epoch of
     * the library's calls on FAT, f2fs and ext4 (data=ordered) holds fewer. */
    SUBSET_BOUND = 12,
    MAX_SUBSET_BOUND = 20,
    SAMPLED_SUBSETS = 32,
    /* Every run between 4 places of a write: 14 states for a write of 8
     * units, each unit boundary of a write of up to 5 units. */
    TORN_PLACES = 4,
    MAX_TORN_PLACES = 16,
    /* The largest unit a file system's storage may be trusted to write
     * whole (--tear-unit, in bytes). */
    MAX_TEAR_UNIT = 64 * 1024,
    /* The journal's extents (--journal), in 512-byte sectors. */
    MAX_JOURNAL_RANGES = 64,
    SECTOR = 512,
    CHUNK = 4096,
    MAX_ENTRIES = 1 << 16,
    MAX_EPOCH = 4096,
    MAX_SEEN = 1 << 16,
    SEEN_SLOTS = 1 << 17
};

static const uint64_t kLogMagic = 0x6A736677736872ULL;
enum { FLAG_FLUSH = 1, FLAG_FUA = 2, FLAG_DISCARD = 4, FLAG_MARK = 8, FLAG_METADATA = 16 };
static const char kCallMark[] = "call";
static const char kReturnedMark[] = "returned";
static const char kEndMark[] = "end";
/* A block of ext4's journal (jbd2) begins with this magic and its kind, both
 * big-endian; a commit block and the journal's super blocks are the ones that
 * decide what a replay of the journal takes. */
static const unsigned char kJournalMagic[4] = {0xc0, 0x3b, 0x39, 0x98};
enum { JOURNAL_COMMIT = 2, JOURNAL_SUPER_V1 = 3, JOURNAL_SUPER_V2 = 4 };

struct entry {
    uint64_t sector;      /* in 512-byte sectors */
    uint64_t sectors;     /* 512-byte sectors written */
    uint64_t flags;
    const unsigned char *data; /* NULL for a discard or a mark */
    const unsigned char *mark; /* a mark's name, mark_length bytes */
    size_t mark_length;
    uint64_t *hashes;     /* one for each sector */
    size_t calls;         /* marks "call" at or before it */
    size_t returned;      /* marks "returned" at or before it */
};

struct log {
    size_t count;    /* the entries before the mark "end", or all */
    size_t start;    /* the first entry after the first mark "call" */
    int ended;       /* whether the mark "end" was found */
    size_t returned; /* marks "returned" before "end" */
    struct entry entries[MAX_ENTRIES];
};

/* One state: the entries before first applied whole, then those of chosen
 * (indexes, in log order); when torn, the last of them holds only its
 * sectors [torn_from, torn_to) new. */
struct state {
    size_t first;
    size_t last_before; /* the last write before first, or SIZE_MAX */
    size_t epoch;
    size_t chosen[MAX_EPOCH + 1];
    size_t chosen_count;
    int torn;
    uint64_t torn_from, torn_to;
    const char *kind;
};

/* The model's reach over a log: printed with the tally. */
struct coverage {
    size_t bound;
    size_t torn_places;
    size_t tear_unit; /* bytes */
    size_t journal_writes; /* taken as one with their epoch's others */
    size_t epochs;
    size_t sampled;
    size_t largest;
    double visited;
    double possible;
};

struct image {
    const unsigned char *base;
    uint64_t sectors;
    uint64_t *hashes;          /* of each sector of the base */
    uint64_t *now_hash;        /* of each sector in the state; 0 untouched */
    uint64_t *touched;
    size_t touched_count;
    uint64_t *held;            /* the chunks of the base that are not zeros */
    size_t held_count;
};

/* A state already checked: its disk's bytes and its promise. */
struct seen {
    uint64_t sum;
    size_t calls, returned;
    int used;
};

struct run {
    const struct log *log;
    struct image image;
    const char *out;
    const char *device;
    char **command;
    struct seen seen[SEEN_SLOTS];
    size_t seen_count;
    size_t verdicts[VERDICTS];
    size_t torn_states;
    size_t subset_bound;
    size_t samples;
    size_t torn_places;
    size_t tear_unit; /* in 512-byte sectors */
    struct journal {
        uint64_t from[MAX_JOURNAL_RANGES], to[MAX_JOURNAL_RANGES]; /* sectors [from, to) */
        size_t count;
    } journal;
    int fua_alone;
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

static int is_mark(const struct entry *e, const char *name)
{
    return (e->flags & FLAG_MARK) && e->mark_length == strlen(name) &&
           memcmp(e->mark, name, e->mark_length) == 0;
}

/* Reads one entry's head at byte at of the log, and where its data lies;
 * returns the byte after it, or 0 when the log ends inside it. */
static uint64_t read_entry(const unsigned char *bytes, uint64_t size, uint64_t at, uint64_t sector_size,
                           struct entry *e)
{
    const uint64_t scale = sector_size / SECTOR;
    if (at + sector_size > size)
        return 0;
    e->sector = le64(bytes + at) * scale;
    e->sectors = le64(bytes + at + 8) * scale;
    e->flags = le64(bytes + at + 16);
    const uint64_t data_length = le64(bytes + at + 24);
    e->data = NULL;
    e->mark = NULL;
    e->mark_length = 0;
    if (e->flags & FLAG_MARK) {
        if (data_length > sector_size - 32)
            return 0;
        e->mark = bytes + at + 32;
        e->mark_length = (size_t)data_length;
        e->sectors = 0;
    }
    at += sector_size;
    if (!(e->flags & (FLAG_DISCARD | FLAG_MARK)) && e->sectors > 0) {
        e->data = bytes + at;
        at += e->sectors * SECTOR;
        if (at > size)
            return 0;
    }
    return at;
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
    uint64_t at = sector_size;
    size_t calls = 0, returned = 0;
    log->count = (size_t)count;
    log->start = SIZE_MAX;
    log->ended = 0;
    for (size_t i = 0; i < log->count; i++) {
        struct entry *e = &log->entries[i];
        at = read_entry(bytes, size, at, sector_size, e);
        if (at == 0)
            return fail("the log ends inside an entry"), -1;
        if (is_mark(e, kCallMark)) {
            calls++;
            if (log->start == SIZE_MAX)
                log->start = i + 1;
        }
        returned += is_mark(e, kReturnedMark);
        if (is_mark(e, kEndMark) && log->start != SIZE_MAX) {
            log->count = i;
            log->ended = 1;
            break;
        }
        e->calls = calls;
        e->returned = returned;
        e->hashes = malloc((e->sectors + 1) * sizeof *e->hashes);
        if (e->hashes == NULL)
            return fail("out of memory"), -1;
        for (uint64_t s = 0; s < e->sectors; s++)
            e->hashes[s] = hash_bytes(e->data == NULL ? NULL : e->data + s * SECTOR, SECTOR);
    }
    log->returned = returned;
    return 0;
}

/* What run needs of a log beyond its format: the calls' marks. */
static int check_marks(const struct log *log)
{
    if (log->start == SIZE_MAX)
        return fail("the log has no mark \"call\""), -1;
    if (!log->ended)
        return fail("the log has no mark \"end\": it stops before the calls' writes were all logged"), -1;
    return 0;
}

static int is_write(const struct entry *e)
{
    return e->sectors > 0 && !(e->flags & FLAG_MARK);
}

/* One epoch: its entries [begin, end), end after the flush (or FUA write)
 * that ends it; its writes in log order; that entry's own data, if any. */
struct epoch {
    size_t begin, end;
    size_t writes[MAX_EPOCH];
    size_t count;
    size_t barrier; /* SIZE_MAX when the flush carries no data */
    /* The epoch's members, what its sets are made of: each write alone but
     * the journal's blocks waiting on a commit, one member together. */
    size_t member[MAX_EPOCH]; /* of writes[w] */
    size_t members;
    size_t journal_member; /* SIZE_MAX when none */
};

static void find_epoch(const struct log *log, size_t begin, uint64_t ends, struct epoch *epoch)
{
    epoch->begin = begin;
    epoch->count = 0;
    epoch->barrier = SIZE_MAX;
    size_t i = begin;
    for (; i < log->count; i++) {
        const struct entry *e = &log->entries[i];
        if (e->flags & ends) {
            if (is_write(e))
                epoch->barrier = i;
            i++;
            break;
        }
        if (is_write(e) && epoch->count < MAX_EPOCH)
            epoch->writes[epoch->count++] = i;
    }
    epoch->end = i;
    epoch->members = epoch->count;
    epoch->journal_member = SIZE_MAX;
    for (size_t w = 0; w < epoch->count; w++)
        epoch->member[w] = w;
}

static int in_journal(const struct journal *journal, const struct entry *e)
{
    for (size_t r = 0; r < journal->count; r++)
        if (e->sector >= journal->from[r] && e->sector + e->sectors <= journal->to[r])
            return 1;
    return 0;
}

/* Whether a sector of the write begins a journal block that a replay of the
 * journal reads for what to take: a commit block or the journal's super
 * block. (Checked at each sector: a copy of metadata that happens to hold
 * the magic inside a block only makes its epoch's sets more.) */
static int holds_journal_decision(const struct entry *e)
{
    for (uint64_t s = 0; e->data != NULL && s < e->sectors; s++) {
        const unsigned char *block = e->data + s * SECTOR;
        const unsigned kind = (unsigned)block[4] << 24 | (unsigned)block[5] << 16 | (unsigned)block[6] << 8 | block[7];
        if (memcmp(block, kJournalMagic, sizeof kJournalMagic) == 0 &&
            (kind == JOURNAL_COMMIT || kind == JOURNAL_SUPER_V1 || kind == JOURNAL_SUPER_V2))
            return 1;
    }
    return 0;
}

/* ext4's journal blocks of an epoch in which no plain write holds a commit
 * block or the journal's super block wait on a commit that only a later
 * epoch (or this one's barrier, kept only with all of them) brings: until
 * it is on the disk, a replay of the journal takes none of them, so every
 * subset of them leaves the same file system. They are one member of the
 * epoch's sets; every other write is a member alone. */
static void group_journal(const struct log *log, const struct journal *journal, struct epoch *epoch)
{
    size_t found = 0;
    for (size_t w = 0; w < epoch->count; w++) {
        const struct entry *e = &log->entries[epoch->writes[w]];
        if (in_journal(journal, e)) {
            if (holds_journal_decision(e))
                return;
            found++;
        }
    }
    if (found < 2)
        return;
    epoch->members = 0;
    for (size_t w = 0; w < epoch->count; w++) {
        if (in_journal(journal, &log->entries[epoch->writes[w]])) {
            if (epoch->journal_member == SIZE_MAX)
                epoch->journal_member = epoch->members++;
            epoch->member[w] = epoch->journal_member;
        } else
            epoch->member[w] = epoch->members++;
    }
}

/* A small generator with a fixed seed: the same log gives the same states. */
static uint64_t next_random(uint64_t *seed)
{
    *seed = *seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return *seed >> 33;
}

typedef int (*visit_fn)(const struct state *state, void *context);

struct walk {
    const struct log *log;
    struct state state;
    struct coverage coverage;
    size_t subset_bound;
    size_t samples;
    size_t torn_places;
    uint64_t tear_unit; /* in 512-byte sectors */
    const struct journal *journal;
    uint64_t epoch_end; /* the flags that end an epoch */
    visit_fn visit;
    void *context;
};

/* Whether a FUA write of the set is missing while a write after it is in. */
static int misses_fua(const struct log *log, const struct epoch *epoch, const struct state *s)
{
    size_t c = 0;
    int missing = 0;
    for (size_t w = 0; w < epoch->count; w++) {
        const int in = c < s->chosen_count && s->chosen[c] == epoch->writes[w];
        c += in;
        if (in && missing)
            return 1;
        missing |= !in && (log->entries[epoch->writes[w]].flags & FLAG_FUA);
    }
    return 0;
}

/* The set of the epoch's writes whose members in names (in[m] for member
 * m), in log order. */
static int visit_members(struct walk *walk, const struct epoch *epoch, const unsigned char *in, const char *kind)
{
    struct state *s = &walk->state;
    s->chosen_count = 0;
    for (size_t w = 0; w < epoch->count; w++)
        if (in[epoch->member[w]])
            s->chosen[s->chosen_count++] = epoch->writes[w];
    s->torn = 0;
    s->kind = misses_fua(walk->log, epoch, s) ? "without a FUA write" : kind;
    walk->coverage.visited++;
    return walk->visit(s, walk->context);
}

/* The set of the members that mask (bit m for member m) names. */
static int visit_mask(struct walk *walk, const struct epoch *epoch, uint64_t mask, const char *kind)
{
    static unsigned char in[MAX_EPOCH];
    for (size_t m = 0; m < epoch->members; m++)
        in[m] = (mask >> m) & 1;
    return visit_members(walk, epoch, in, kind);
}

/* The sets of a large epoch's members, past 64 of them: no mask holds them. */
static int visit_large(struct walk *walk, const struct epoch *epoch, uint64_t seed)
{
    static unsigned char in[MAX_EPOCH];
    const size_t count = epoch->members;
    for (size_t k = 0; k <= count; k++) {
        for (size_t m = 0; m < count; m++)
            in[m] = m < k;
        if (visit_members(walk, epoch, in, "prefix"))
            return 1;
    }
    for (size_t draw = 0; draw < count + walk->samples; draw++) {
        if (draw + 1 == count)
            continue; /* all but the last is a prefix */
        for (size_t m = 0; m < count; m++)
            in[m] = draw < count ? m != draw : (next_random(&seed) & 1);
        if (visit_members(walk, epoch, in, draw < count ? "all but one" : "sampled subset"))
            return 1;
    }
    return 0;
}

/* The sets of one epoch's writes that a cut may leave, without tearing. */
static int each_set(struct walk *walk, const struct epoch *epoch)
{
    const size_t count = epoch->members;
    uint64_t seed = walk->state.epoch;
    double possible = 1;
    for (size_t w = 0; w < count; w++)
        possible *= 2;
    walk->coverage.possible += possible;
    if (count > walk->coverage.largest)
        walk->coverage.largest = count;
    if (epoch->journal_member != SIZE_MAX)
        for (size_t w = 0; w < epoch->count; w++)
            walk->coverage.journal_writes += epoch->member[w] == epoch->journal_member;
    if (count <= walk->subset_bound) {
        for (uint64_t mask = 0; mask < (1ULL << count); mask++)
            if (visit_mask(walk, epoch, mask, "subset"))
                return 1;
        return 0;
    }
    walk->coverage.sampled++;
    if (count > 64)
        return visit_large(walk, epoch, seed);
    /* Prefixes, then each set missing one write, then samples, each set
     * made once. */
    static uint64_t made[64 * 3 + 1024];
    size_t made_count = 0;
    const uint64_t all = count == 64 ? ~0ULL : (1ULL << count) - 1;
    for (size_t k = 0; k <= count; k++)
        made[made_count++] = k == 64 ? ~0ULL : (1ULL << k) - 1;
    for (size_t w = 0; w + 1 < count; w++)
        made[made_count++] = all & ~(1ULL << w);
    for (size_t draw = 0; draw < walk->samples * 4 && made_count < (count + 1) + (count - 1) + walk->samples;
         draw++) {
        uint64_t mask = 0;
        for (size_t w = 0; w < count; w++)
            mask |= (next_random(&seed) & 1) << w;
        int again = 0;
        for (size_t m = 0; m < made_count && !again; m++)
            again = made[m] == mask;
        if (!again && made_count < sizeof made / sizeof *made)
            made[made_count++] = mask;
    }
    for (size_t m = 0; m < made_count; m++)
        if (visit_mask(walk, epoch, made[m],
                       m <= count ? "prefix" : m < 2 * count ? "all but one" : "sampled subset"))
            return 1;
    return 0;
}

/* The places a write of n sectors at sector may tear at: 0, n and the
 * boundaries between them of the units the storage writes whole (unit
 * sectors each, counted from the disk's start), at most bound of them
 * spread evenly. A write within one unit has none between. */
static size_t tear_places(uint64_t sector, uint64_t n, uint64_t unit, size_t bound, uint64_t *places)
{
    const uint64_t first = unit - sector % unit; /* the first boundary after the write's start */
    const uint64_t between = first < n ? (n - first + unit - 1) / unit : 0;
    const uint64_t inner = between < bound ? between : bound;
    size_t count = 0;
    places[count++] = 0;
    for (uint64_t p = 1; p <= inner; p++)
        places[count++] = first + (p * (between + 1) / (inner + 1) - 1) * unit;
    places[count++] = n;
    return count;
}

/* The writes before writes[k] whole and writes[k] torn, each contiguous run
 * of its sectors between two places new. */
static int each_tear(struct walk *walk, const size_t *writes, size_t k)
{
    struct state *s = &walk->state;
    const struct entry *e = &walk->log->entries[writes[k]];
    uint64_t places[MAX_TORN_PLACES + 2];
    const size_t count = tear_places(e->sector, e->sectors, walk->tear_unit, walk->torn_places, places);
    memcpy(s->chosen, writes, (k + 1) * sizeof *writes);
    s->chosen_count = k + 1;
    s->kind = "torn";
    s->torn = 1;
    for (size_t a = 0; a + 1 < count; a++)
        for (size_t b = a + 1; b < count; b++) {
            if (a == 0 && b + 1 == count)
                continue;
            s->torn_from = places[a];
            s->torn_to = places[b];
            if (walk->visit(s, walk->context))
                return 1;
        }
    s->torn = 0;
    return 0;
}

static void each_state(const struct log *log, struct walk *walk)
{
    static struct epoch epoch;
    static size_t torn_order[MAX_EPOCH + 1];
    struct state *s = &walk->state;
    size_t begin = log->start;
    s->last_before = SIZE_MAX;
    s->epoch = 0;
    while (begin < log->count) {
        find_epoch(log, begin, walk->epoch_end, &epoch);
        group_journal(log, walk->journal, &epoch);
        s->first = begin;
        s->epoch++;
        walk->coverage.epochs++;
        if (each_set(walk, &epoch))
            return;
        memcpy(torn_order, epoch.writes, epoch.count * sizeof *epoch.writes);
        size_t count = epoch.count;
        if (epoch.barrier != SIZE_MAX)
            torn_order[count++] = epoch.barrier;
        for (size_t k = 0; k < count; k++) {
            /* A journal block torn while its commit is not on the disk is
             * one the journal's replay does not take either. */
            if (k < epoch.count && epoch.journal_member != SIZE_MAX && epoch.member[k] == epoch.journal_member)
                continue;
            if (each_tear(walk, torn_order, k))
                return;
        }
        if (count > 0)
            s->last_before = torn_order[count - 1];
        begin = epoch.end;
    }
    s->first = log->count;
    s->chosen_count = 0;
    s->torn = 0;
    s->kind = "final";
    walk->visit(s, walk->context);
}

/* The sectors [from, to) of e that the state holds new. */
typedef void (*apply_fn)(void *context, const struct entry *e, uint64_t from, uint64_t to);

static void each_applied(const struct log *log, const struct state *s, apply_fn apply, void *context)
{
    for (size_t i = 0; i < s->first; i++)
        if (is_write(&log->entries[i]))
            apply(context, &log->entries[i], 0, log->entries[i].sectors);
    for (size_t c = 0; c < s->chosen_count; c++) {
        const struct entry *e = &log->entries[s->chosen[c]];
        if (c + 1 == s->chosen_count && s->torn)
            apply(context, e, s->torn_from, s->torn_to);
        else
            apply(context, e, 0, e->sectors);
    }
}

static void overlay_entry(void *context, const struct entry *e, uint64_t from, uint64_t to)
{
    struct image *image = context;
    for (uint64_t s = from; s < to && e->sector + s < image->sectors; s++) {
        const uint64_t sector = e->sector + s;
        if (image->now_hash[sector] == 0)
            image->touched[image->touched_count++] = sector;
        image->now_hash[sector] = e->hashes[s] | 1; /* 0 marks "untouched" */
    }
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
        const uint64_t hash = image->now_hash[sector];
        if (hash != (image->hashes[sector] | 1))
            sum += mix(sector, hash);
        image->now_hash[sector] = 0;
    }
    return sum;
}

/* How many calls had begun by the state's last write (the first call when
 * it holds none of theirs). */
static size_t state_calls(const struct log *log, const struct state *s)
{
    const size_t last = s->chosen_count > 0 ? s->chosen[s->chosen_count - 1] : s->last_before;
    const size_t calls = last == SIZE_MAX ? 1 : log->entries[last].calls;
    return calls > 0 ? calls : 1;
}

/* How many "returned" marks come before the first write the state lacks. */
static size_t state_returned(const struct log *log, const struct state *s)
{
    size_t c = 0;
    for (size_t i = s->first; i < log->count; i++) {
        const struct entry *e = &log->entries[i];
        if (!is_write(e))
            continue;
        const int held = c < s->chosen_count && s->chosen[c] == i && !(s->torn && c + 1 == s->chosen_count);
        if (!held)
            return e->returned;
        c++;
    }
    return log->returned;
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

static void write_entry(void *context, const struct entry *e, uint64_t from, uint64_t to)
{
    static const unsigned char zeros[64 * 1024];
    struct writer *w = context;
    for (uint64_t done = from; done < to && !w->failed;) {
        uint64_t part = to - done;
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
    if (w.fd < 0)
        return -1;
    w.failed = ftruncate(w.fd, (off_t)size) != 0;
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

/* Whether the disk with these bytes was checked under this promise; if not,
 * it is noted. -1 when the table is full. */
static int seen_before(struct run *run, uint64_t sum, size_t calls, size_t returned)
{
    size_t slot = (size_t)((sum ^ (calls * 0x9e3779b97f4a7c15ULL) ^ ((uint64_t)returned << 32)) % SEEN_SLOTS);
    for (; run->seen[slot].used; slot = (slot + 1) % SEEN_SLOTS)
        if (run->seen[slot].sum == sum && run->seen[slot].calls == calls &&
            run->seen[slot].returned == returned)
            return 1;
    if (run->seen_count == MAX_SEEN)
        return -1;
    run->seen[slot] = (struct seen){sum, calls, returned, 1};
    run->seen_count++;
    return 0;
}

static void describe(const struct state *s, char *what, size_t size)
{
    if (s->torn)
        snprintf(what, size,
                 "%s: entries before %zu, %zu of the next, entry %zu torn, sectors %llu to %llu new",
                 s->kind, s->first, s->chosen_count, s->chosen[s->chosen_count - 1],
                 (unsigned long long)s->torn_from, (unsigned long long)s->torn_to);
    else
        snprintf(what, size, "%s: entries before %zu, %zu of the next", s->kind, s->first, s->chosen_count);
}

static int check_state(const struct state *s, void *context)
{
    struct run *run = context;
    const size_t calls = state_calls(run->log, s), returned = state_returned(run->log, s);
    const int seen = seen_before(run, signature(run->log, &run->image, s), calls, returned);
    if (seen > 0)
        return 0;
    if (seen < 0)
        return fail("too many states"), run->failed = 1;
    run->torn_states += s->torn;
    if (write_state(run, s) != 0)
        return fail("cannot write the state"), run->failed = 1;
    if (drop_cached(run->device) != 0)
        return fail("cannot drop what the device cached"), run->failed = 1;

    char number[32], call[32], returned_text[32], epoch[32], what[200];
    snprintf(number, sizeof number, "%zu", run->seen_count - 1);
    snprintf(call, sizeof call, "%zu", calls);
    snprintf(returned_text, sizeof returned_text, "%zu", returned);
    snprintf(epoch, sizeof epoch, "%zu", s->epoch);
    describe(s, what, sizeof what);
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv("CRASH_STATE", number, 1);
        setenv("CRASH_STATE_CALL", call, 1);
        setenv("CRASH_STATE_RETURNED", returned_text, 1);
        setenv("CRASH_STATE_EPOCH", epoch, 1);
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
    image->now_hash = calloc(image->sectors, sizeof *image->now_hash);
    image->touched = malloc(image->sectors * sizeof *image->touched);
    image->held = malloc((size / CHUNK + 1) * sizeof *image->held);
    if (!image->hashes || !image->now_hash || !image->touched || !image->held)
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
        if (e->flags & FLAG_MARK) {
            printf("%zu: mark %.*s\n", i, (int)e->mark_length, (const char *)e->mark);
            continue;
        }
        printf("%zu: sector %llu, %llu sectors%s%s%s%s\n", i, (unsigned long long)e->sector,
               (unsigned long long)e->sectors, e->flags & FLAG_FLUSH ? ", flush" : "",
               e->flags & FLAG_FUA ? ", fua" : "", e->flags & FLAG_DISCARD ? ", discard" : "",
               e->flags & FLAG_METADATA ? ", metadata" : "");
    }
}

static int usage(void)
{
    fprintf(stderr, "usage: crash-states run [--first-torn] [--subset-bound N] [--samples N] "
                    "[--torn-places N] [--tear-unit BYTES] [--journal FROM-TO,...] [--fua-alone] "
                    "LOG BASE OUT DEVICE COMMAND [ARG...] | crash-states list LOG\n");
    return 2;
}

/* The journal's sectors, "FROM-TO" ranges (512-byte sectors, both in)
 * separated by commas; -1 when text is not such a list. */
static int parse_journal(const char *text, struct journal *journal)
{
    journal->count = 0;
    while (*text != '\0') {
        char *end;
        errno = 0;
        const unsigned long long from = strtoull(text, &end, 10);
        if (errno != 0 || end == text || *end != '-' || journal->count == MAX_JOURNAL_RANGES)
            return -1;
        text = end + 1;
        const unsigned long long to = strtoull(text, &end, 10);
        if (errno != 0 || end == text || to < from || (*end != ',' && *end != '\0'))
            return -1;
        journal->from[journal->count] = from;
        journal->to[journal->count++] = to + 1;
        text = end;
        if (*text == ',' && *++text == '\0')
            return -1;
    }
    return 0;
}

/* A whole number of at most max; -1 for anything else. */
static long number_option(const char *text, long max)
{
    char *end;
    errno = 0;
    const long value = strtol(text, &end, 10);
    return errno != 0 || end == text || *end != '\0' || value < 0 || value > max ? -1 : value;
}

static int parse_run(int argc, char **argv, struct run *run)
{
    static const struct option options[] = {
        {"first-torn", no_argument, NULL, 't'},
        {"subset-bound", required_argument, NULL, 'b'},
        {"samples", required_argument, NULL, 's'},
        {"torn-places", required_argument, NULL, 'p'},
        {"fua-alone", no_argument, NULL, 'f'},
        {"tear-unit", required_argument, NULL, 'u'},
        {"journal", required_argument, NULL, 'j'},
        {NULL, 0, NULL, 0},
    };
    run->subset_bound = SUBSET_BOUND;
    run->samples = SAMPLED_SUBSETS;
    run->torn_places = TORN_PLACES;
    run->tear_unit = 1;
    for (int option; (option = getopt_long(argc, argv, "+", options, NULL)) != -1;) {
        long value = 0;
        if (option == 'b' && (value = number_option(optarg, MAX_SUBSET_BOUND)) >= 0)
            run->subset_bound = (size_t)value;
        else if (option == 's' && (value = number_option(optarg, 1000)) >= 0)
            run->samples = (size_t)value;
        else if (option == 'p' && (value = number_option(optarg, MAX_TORN_PLACES)) >= 0)
            run->torn_places = (size_t)value;
        else if (option == 'u' && (value = number_option(optarg, MAX_TEAR_UNIT)) >= SECTOR && value % SECTOR == 0)
            run->tear_unit = (size_t)value / SECTOR;
        else if (option == 'j' && parse_journal(optarg, &run->journal) == 0)
            continue;
        else if (option == 't')
            run->first_torn = 1;
        else if (option == 'f')
            run->fua_alone = 1;
        else
            return -1;
    }
    if (argc - optind < 5)
        return -1;
    run->out = argv[optind + 2];
    run->device = argv[optind + 3];
    run->command = argv + optind + 4;
    return optind;
}

static void print_tally(const struct run *run, const struct coverage *coverage)
{
    printf("states %zu, torn %zu, stray %zu, unmountable %zu, repaired %zu, own %zu, lost %zu, failed %zu, "
           "with a torn write %zu, ",
           run->seen_count, run->verdicts[VERDICT_TORN], run->verdicts[VERDICT_STRAY],
           run->verdicts[VERDICT_UNMOUNTABLE], run->verdicts[VERDICT_REPAIRED], run->verdicts[VERDICT_OWN],
           run->verdicts[VERDICT_LOST], run->verdicts[VERDICT_FAILED], run->torn_states);
    /* Each key's first word its own, none a verdict's: a reader may key
     * the pairs by their first word. */
    printf("places of a tear %zu, unit of a tear %zu, subset bound %zu, epochs %zu, sampled %zu, "
           "largest epoch %zu, journal writes taken as one %zu, subsets made %.0f, possible %.0f\n",
           coverage->torn_places, coverage->tear_unit, coverage->bound, coverage->epochs, coverage->sampled,
           coverage->largest, coverage->journal_writes, coverage->visited, coverage->possible);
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
    if (argc < 2 || strcmp(argv[1], "run") != 0)
        return usage();
    static struct run run;
    const int at = parse_run(argc - 1, argv + 1, &run);
    if (at < 0)
        return usage();
    if (read_log(argv[1 + at], &log) != 0 || check_marks(&log) != 0 ||
        prepare_image(&run.image, argv[1 + at + 1]) != 0)
        return 2;
    run.log = &log;
    static struct walk walk;
    walk.log = &log;
    walk.subset_bound = run.subset_bound;
    walk.samples = run.samples;
    walk.torn_places = run.torn_places;
    walk.tear_unit = run.tear_unit;
    walk.journal = &run.journal;
    walk.coverage.tear_unit = run.tear_unit * SECTOR;
    walk.epoch_end = run.fua_alone ? FLAG_FLUSH : FLAG_FLUSH | FLAG_FUA;
    walk.coverage.bound = run.subset_bound;
    walk.coverage.torn_places = run.torn_places;
    walk.visit = check_state;
    walk.context = &run;
    each_state(&log, &walk);
    if (run.failed)
        return 2;
    print_tally(&run, &walk.coverage);
    return 0;
}
