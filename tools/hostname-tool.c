/* hostname-tool: the device's host-name library from the command line. A thin
 * layer over the public header; the library does the work. */
#include "hostname.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

static int usage(void)
{
    fprintf(stderr,
            "usage: hostname-tool COMMAND [ARG]\n"
            "  hostname        print the kernel's host name\n"
            "  mac             print eth0's hardware address as 12 digits\n"
            "  strip TEXT      print TEXT without its colons\n"
            "  set NAME        apply NAME as the host name\n"
            "  default         apply the default host name\n"
            "  show            print the host name and the recorded use_default flag\n"
            "  set-conf NAME|--default FLAG\n"
            "                  apply a name (or the default) and record FLAG\n");
    return 2;
}

static int failed(const char *what, int result)
{
    fprintf(stderr, "hostname-tool: %s failed (%d)\n", what, result);
    return 1;
}

int main(int argc, char **argv)
{
    char buffer[HOSTNAME_BUF_SIZE] = "";
    const char *command = argc > 1 ? argv[1] : "";
    int result;

    /* The diagnostic log goes to syslog; show it on standard error too. */
    openlog("hostname-tool", LOG_PERROR, LOG_LOCAL0);
    if (strcmp(command, "hostname") == 0 && argc == 2) {
        if ((result = GetHostName(buffer)) != 0)
            return failed("GetHostName", result);
        puts(buffer);
    } else if (strcmp(command, "mac") == 0 && argc == 2) {
        if ((result = GetMACAddr(buffer)) != 0)
            return failed("GetMACAddr", result);
        puts(buffer);
    } else if (strcmp(command, "strip") == 0 && argc == 3) {
        snprintf(buffer, sizeof buffer, "%s", argv[2]);
        StripMACAddress(buffer);
        puts(buffer);
    } else if (strcmp(command, "set") == 0 && argc == 3) {
        if ((result = SetHostName(argv[2])) != 0)
            return failed("SetHostName", result);
    } else if (strcmp(command, "default") == 0 && argc == 2) {
        if ((result = SetDefaultHostName()) != 0)
            return failed("SetDefaultHostName", result);
    } else if (strcmp(command, "show") == 0 && argc == 2) {
        int use_default = 0;

        if ((result = GetHostNameConf(buffer, &use_default)) != 0)
            return failed("GetHostNameConf", result);
        printf("%s %d\n", buffer, use_default);
    } else if (strcmp(command, "set-conf") == 0 && argc == 4) {
        const char *name = strcmp(argv[2], "--default") == 0 ? NULL : argv[2];
        int flag;

        if (sscanf(argv[3], "%d", &flag) != 1)
            return usage();
        if ((result = SetHostNameConf(name, flag)) != 0)
            return failed("SetHostNameConf", result);
    } else {
        return usage();
    }
    return 0;
}
