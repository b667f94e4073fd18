/* A program of the device that shows its host name and eth0's hardware
 * address: what any user of the installed libhostname starts from. */
#include <hostname.h>

#include <stdio.h>

int main(void)
{
    char name[HOSTNAME_BUF_SIZE];
    char mac[HOSTNAME_BUF_SIZE];

    if (GetHostName(name) != 0 || GetMACAddr(mac) != 0)
        return 1;
    printf("%s %s\n", name, mac);
    return 0;
}
