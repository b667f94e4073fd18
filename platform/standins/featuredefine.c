/* Build-configuration stand-in. The device's build configuration is a file of
 * Kconfig-style lines, KEY="value" (or KEY=value), with '#' comments; this
 * stand-in reads it from FEATUREDEFINE_FILE. */
#include "libfeaturedefine.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define FEATUREDEFINE_FILE "/etc/featuredefine.conf"

enum { LINE_SIZE = 512, VALUE_SIZE = 64 };

/* The value part of "KEY=value" when the line sets key, else null. */
static char *value_of(char *line, const char *key)
{
    const size_t key_length = strlen(key);

    if (strncmp(line, key, key_length) != 0 || line[key_length] != '=')
        return NULL;
    return line + key_length + 1;
}

/* Copies value, without its surrounding quotes and line end, bounded to
 * VALUE_SIZE bytes with the NUL. */
static void copy_value(const char *value, char *out)
{
    size_t length = strcspn(value, "\r\n");

    if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
        value++;
        length -= 2;
    }
    if (length > VALUE_SIZE - 1)
        length = VALUE_SIZE - 1;
    memcpy(out, value, length);
    out[length] = '\0';
}

/* Reads the next line's first LINE_SIZE - 1 bytes into line and passes over
 * the rest of it: a long line is one line, and what stands after its first
 * bytes never counts as a line of its own. */
static int read_line(char *line, FILE *file)
{
    int c;

    if (fgets(line, LINE_SIZE, file) == NULL)
        return 0;
    if (strchr(line, '\n') == NULL) {
        while ((c = getc(file)) != EOF && c != '\n') {
        }
    }
    return 1;
}

/* The configuration file for reading, or null. The lookup must return at
 * once whatever stands at its path: a FIFO or a device there is no
 * configuration, and O_NONBLOCK keeps a FIFO from stopping the open. */
static FILE *open_configuration(void)
{
    struct stat status;
    FILE *file;
    int fd = open(FEATUREDEFINE_FILE, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return NULL;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (file = fdopen(fd, "r")) == NULL) {
        close(fd);
        return NULL;
    }
    return file;
}

int GetMacrodefine_string(const char *key, char *value)
{
    char line[LINE_SIZE];
    int found = -1;
    FILE *file = open_configuration();

    if (file == NULL)
        return -1;
    while (found != 0 && read_line(line, file)) {
        const char *setting = value_of(line, key);

        if (setting != NULL) {
            copy_value(setting, value);
            found = 0;
        }
    }
    fclose(file);
    return found;
}
