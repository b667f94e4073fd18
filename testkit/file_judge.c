#include "file_judge.h"

#include <stdio.h>
#include <string.h>

/* The characters of a host name the library writes. */
static int is_name_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_';
}

/* Whether the tail after a whole text is one that tails allows. */
static int is_allowed_tail(const char *tail, size_t size, unsigned tails)
{
    size_t at = 0;

    /* Empty lines and name lines come before any NUL bytes: NUL bytes are
     * the end of a file whose length outran its data. */
    for (; at < size && tail[at] != '\0'; ++at) {
        if (tail[at] == '\n' && (tails & (FILE_JUDGE_EMPTY_LINES | FILE_JUDGE_NAME_LINES)))
            continue;
        if (is_name_character(tail[at]) && (tails & FILE_JUDGE_NAME_LINES))
            continue;
        return 0;
    }
    /* A line of name characters must be ended. */
    if (at > 0 && tail[at - 1] != '\n')
        return 0;
    if (at < size && !(tails & FILE_JUDGE_NUL_BYTES))
        return 0;
    for (; at < size; ++at)
        if (tail[at] != '\0')
            return 0;
    return 1;
}

int file_judge_text(const char *bytes, size_t size, const char *const texts[],
                    const size_t sizes[], int count, unsigned tails)
{
    for (int i = 0; i < count; ++i)
        if (size == sizes[i] && memcmp(bytes, texts[i], size) == 0)
            return i;
    for (int i = 0; i < count; ++i)
        if (size > sizes[i] && memcmp(bytes, texts[i], sizes[i]) == 0
            && is_allowed_tail(bytes + sizes[i], size - sizes[i], tails))
            return i;
    return -1;
}

void file_judge_show(const char *bytes, size_t size, char *out, size_t out_size)
{
    size_t used = 0;

    if (out_size == 0)
        return;
    for (size_t i = 0; i < size; ++i) {
        char piece[8];
        const unsigned char c = (unsigned char)bytes[i];

        if (c == '\n')
            snprintf(piece, sizeof piece, "\\n");
        else if (c == '\t')
            snprintf(piece, sizeof piece, "\\t");
        else if (c == '\0')
            snprintf(piece, sizeof piece, "\\0");
        else if (c == '\\' || c == '"')
            snprintf(piece, sizeof piece, "\\%c", c);
        else if (c < 0x20 || c >= 0x7f)
            snprintf(piece, sizeof piece, "\\x%02x", c);
        else
            snprintf(piece, sizeof piece, "%c", c);
        if (used + strlen(piece) + 1 > out_size)
            break;
        memcpy(out + used, piece, strlen(piece));
        used += strlen(piece);
    }
    out[used] = '\0';
}
