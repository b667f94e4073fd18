/*
 * libhostname: the device's network host name.
 *
 * Reads the kernel's host name and eth0's hardware address, applies a host
 * name (/etc/hostname, /etc/hosts and the kernel), derives and applies the
 * default host name (the build-configured prefix followed by the address
 * digits), and records in /conf/hostname.conf whether the user chose the
 * default or an explicit name.
 *
 * Every call runs to completion on the caller's thread, keeps nothing between
 * calls and reports failures through the platform's diagnostic log.
 */
#ifndef LIBHOSTNAME_HOSTNAME_H
#define LIBHOSTNAME_HOSTNAME_H

/* Size of every host-name buffer: at most 63 characters and the NUL. */
#define HOSTNAME_BUF_SIZE 64

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel's host name into a HOSTNAME_BUF_SIZE buffer.
 * 0, or the system error number (the buffer then holds the empty string). */
int GetHostName(char *name);

/* The same as GetHostName. */
int GetRequestedHostName(char *name);

/* eth0's hardware address as 12 upper-case hexadecimal digits and a NUL
 * (at least 13 bytes). 0, or -1 with the buffer untouched. */
int GetMACAddr(char *mac);

/* Removes every ':' from the text in a HOSTNAME_BUF_SIZE buffer, in place;
 * a text longer than 63 characters is cut to 63. The length of the result. */
int StripMACAddress(char *mac);

/* Checks the name (1 to 63 of A-Z, a-z, 0-9, '-', '.', '_'), writes
 * /etc/hostname and /etc/hosts and sets the kernel's host name.
 * 0, EINVAL for a refused name, or the system error number of the failing
 * step. */
int SetHostName(const char *name);

/* Applies the default host name (prefix and address digits, or what the
 * platform hook makes of them) when it differs from the current one.
 * 0, or the result of the failing step (ENAMETOOLONG when prefix and
 * address do not fit in a host-name buffer). */
int SetDefaultHostName(void);

/* The current host name and the recorded use-default flag (1: default).
 * 0, or -1; the flag is written only on 0. */
int GetHostNameConf(char *name, int *use_default);

/* Applies the default host name when use_default is 1 or name is empty,
 * otherwise name, then records use_default. 0, or -1. */
int SetHostNameConf(const char *name, int use_default);

#ifdef __cplusplus
}
#endif

#endif
