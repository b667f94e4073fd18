/* The public header is usable from plain C. */
#include "hostname.h"

int c_api_mac_digits(char buffer[HOSTNAME_BUF_SIZE])
{
    if (GetMACAddr(buffer) != 0)
        return -1;
    return StripMACAddress(buffer);
}
