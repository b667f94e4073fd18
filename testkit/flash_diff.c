/* flash-diff BEFORE AFTER PAGE BLOCK
 *
 * What a call cost the flash, from the chip's content before and after it
 * (each a dump of the whole chip): prints "pages P, bytes B, erase blocks E",
 * the pages of PAGE bytes that differ, their bytes, and the erase blocks of
 * BLOCK bytes that hold one of them. A page programmed with the bytes it held
 * already, or erased and programmed back the same, is not seen. Exits 0, or
 * 2 for a usage error or dumps that cannot be read or differ in size. The
 * ARM guest's measure of the flash rows. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_PAGE = 16 * 1024 };

int main(int argc, char **argv)
{
    static unsigned char before[MAX_PAGE], after[MAX_PAGE];
    unsigned long pages = 0, blocks = 0, page_size, block_pages, page = 0, last_block = (unsigned long)-1;
    FILE *a, *b;

    if (argc != 5) {
        fprintf(stderr, "usage: flash-diff BEFORE AFTER PAGE BLOCK\n");
        return 2;
    }
    page_size = strtoul(argv[3], NULL, 0);
    block_pages = page_size ? strtoul(argv[4], NULL, 0) / page_size : 0;
    if (page_size == 0 || page_size > MAX_PAGE || block_pages == 0) {
        fprintf(stderr, "flash-diff: bad page or erase block size\n");
        return 2;
    }
    a = fopen(argv[1], "rb");
    b = fopen(argv[2], "rb");
    if (a == NULL || b == NULL) {
        fprintf(stderr, "flash-diff: cannot read %s\n", a == NULL ? argv[1] : argv[2]);
        return 2;
    }
    for (;; ++page) {
        const size_t got_a = fread(before, 1, page_size, a);
        const size_t got_b = fread(after, 1, page_size, b);

        if (got_a != got_b) {
            fprintf(stderr, "flash-diff: the dumps differ in size\n");
            return 2;
        }
        if (got_a == 0)
            break;
        if (memcmp(before, after, got_a) != 0) {
            ++pages;
            if (page / block_pages != last_block) {
                last_block = page / block_pages;
                ++blocks;
            }
        }
    }
    printf("pages %lu, bytes %lu, erase blocks %lu\n", pages, pages * page_size, blocks);
    return 0;
}
