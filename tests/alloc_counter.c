/* The process's malloc, calloc and realloc, counted and handed on to the C
 * library's own allocator. Every caller in the process, the C library's
 * internals included (stdio buffers, the loader, strdup), reaches them. */
#include "alloc_counter.h"

#include <stddef.h>

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);

static int counting;
static int allocations;

void *malloc(size_t size)
{
    allocations += counting;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    allocations += counting;
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    allocations += counting;
    return __libc_realloc(pointer, size);
}

void alloc_counter_start(void)
{
    allocations = 0;
    counting = 1;
}

int alloc_counter_stop(void)
{
    counting = 0;
    return allocations;
}
