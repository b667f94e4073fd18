#include "judge.h"

#include <stdio.h>
#include <string.h>

static const char kConfiguration[] = "/conf/hostname.conf";
/* fsck.fat's lines for a file whose chain starts at a freed cluster. */
static const char kFsckNamesConfiguration[] = "/conf/hostname.conf";
static const char kFsckCutToNothing[] = "  Truncating file to 0 bytes.";
/* The kernel's line for a folder whose first cluster holds no "." and
 * "..": it sets the file system read-only after it. */
static const char kCorruptedFolder[] = "FAT-fs (*): error, corrupted directory (invalid entries)";

const char *verdict_name(enum verdict verdict)
{
    static const char *const names[VERDICTS] = {
        "sound", "torn", "stray", "unmountable", "repaired", "own", "lost", "failed",
    };
    return (unsigned)verdict < VERDICTS ? names[verdict] : "unknown";
}

/* Whether text (up to its end or a line end) is line exactly, "*" in line
 * standing for one or more characters other than ')' and a line end. */
static int is_line(const char *text, const char *line)
{
    for (; *line != '\0'; ++line) {
        if (*line == '*') {
            if (*text == ')' || *text == '\n' || *text == '\0')
                return 0;
            while (*text != ')' && *text != '\n' && *text != '\0')
                ++text;
            continue;
        }
        if (*text != *line)
            return 0;
        ++text;
    }
    return *text == '\n' || *text == '\0';
}

/* The text of a kernel line after its "<N>" priority and "[ seconds] "
 * time, each where it stands. */
static const char *after_prefixes(const char *text)
{
    if (*text == '<') {
        const char *end = text + 1;
        while (*end >= '0' && *end <= '9')
            ++end;
        if (*end == '>' && end > text + 1)
            text = end + 1;
    }
    if (*text == '[') {
        const char *end = strchr(text, ']');
        const char *line_end = strchr(text, '\n');
        if (end != NULL && (line_end == NULL || end < line_end) && end[1] == ' ')
            text = end + 2;
    }
    return text;
}

int log_has_line(const char *log, const char *line)
{
    if (log == NULL)
        return 0;
    for (const char *at = log; *at != '\0';) {
        if (is_line(after_prefixes(at), line))
            return 1;
        const char *end = strchr(at, '\n');
        if (end == NULL)
            break;
        at = end + 1;
    }
    return 0;
}

/* The verdict, with why: "PATH: WHAT", or WHAT alone for the state. */
static enum verdict say(enum verdict verdict, char *why, size_t why_size, const char *path,
                        const char *what)
{
    if (why_size > 0)
        snprintf(why, why_size, "%s%s%s", path != NULL ? path : "", path != NULL ? ": " : "", what);
    return verdict;
}

static int inside_the_call(const struct state_facts *f)
{
    return f->returned < f->call;
}

/* The configuration emptied by FAT's rename: inside a call that writes it,
 * before the call returned, with fsck's own account of the cut. */
static int is_rename_freed(const struct state_facts *f, const struct judged_file *file)
{
    return (f->own & OWN_RENAME_FREED) && f->configuration_call && inside_the_call(f) &&
           file->found == FILE_EMPTY && strcmp(file->path, kConfiguration) == 0 &&
           log_has_line(f->fsck_log, kFsckNamesConfiguration) &&
           log_has_line(f->fsck_log, kFsckCutToNothing);
}

/* The staging folder's entry without its first cluster: inside a call that
 * writes the configuration, with the kernel's line for this state. */
static int is_folder_unwritten(const struct state_facts *f)
{
    return (f->own & OWN_FOLDER_UNWRITTEN) && f->configuration_call && inside_the_call(f) &&
           log_has_line(f->kernel_log, kCorruptedFolder);
}

/* The files: torn, lost, the file system's own (set in own), or sound. */
static enum verdict judge_files(const struct state_facts *f, int *own, char *why, size_t why_size)
{
    const struct judged_file *lost = NULL;
    for (size_t i = 0; i < f->file_count; i++) {
        const struct judged_file *file = &f->files[i];
        switch (file->found) {
        case FILE_NEW:
            break;
        case FILE_OLD:
            if (!inside_the_call(f) && lost == NULL)
                lost = file;
            break;
        case FILE_EMPTY:
            if (is_rename_freed(f, file)) {
                *own = 1;
                say(VERDICT_OWN, why, why_size, file->path,
                    "empty: FAT's rename kept its freeing of the old clusters without its entry");
                break;
            }
            return say(VERDICT_TORN, why, why_size, file->path, "empty");
        case FILE_TORN:
            return say(VERDICT_TORN, why, why_size, file->path, "neither text whole");
        case FILE_UNREAD:
        default:
            return say(VERDICT_FAILED, why, why_size, file->path, "not checked");
        }
    }
    if (lost != NULL)
        return say(VERDICT_LOST, why, why_size, lost->path, "the text from before a call that returned");
    return VERDICT_SOUND;
}

enum verdict judge_state(const struct state_facts *f, char *why, size_t why_size)
{
    int repaired = 0, own = 0;
    if (f->fsck_status >= f->fsck_clean_below) {
        if (f->fsck_backup_status < 0 || f->fsck_backup_status >= f->fsck_clean_below)
            return say(VERDICT_UNMOUNTABLE, why, why_size, NULL, "fsck left no file system");
        repaired = 1;
    }
    if (!f->mounted)
        return say(VERDICT_UNMOUNTABLE, why, why_size, NULL, "the mount failed");
    const enum verdict files = judge_files(f, &own, why, why_size);
    if (files != VERDICT_SOUND)
        return files;
    if (f->next_status > 0) {
        if (!is_folder_unwritten(f))
            return say(VERDICT_FAILED, why, why_size, NULL, "the next call failed");
        return say(VERDICT_OWN, why, why_size, NULL,
                   "FAT kept a new folder's entry without its first cluster: the next call failed");
    }
    if (f->next_status < 0 && !own)
        return say(VERDICT_FAILED, why, why_size, NULL, "the next call was not made");
    if (f->stray > 0)
        return say(VERDICT_STRAY, why, why_size, NULL, "the next call left entries the device's tree lacks");
    if (own)
        return VERDICT_OWN;
    if (repaired)
        return say(VERDICT_REPAIRED, why, why_size, NULL, "sound once repaired from a backup super block");
    return say(VERDICT_SOUND, why, why_size, NULL, "every file as its call allows");
}
