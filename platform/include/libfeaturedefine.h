/* Build-configuration lookup of the platform (libfeaturedefine). */
#ifndef PLATFORM_LIBFEATUREDEFINE_H
#define PLATFORM_LIBFEATUREDEFINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the string value configured for key into value as at most 63
 * characters and a NUL (value has room for 64 bytes). Writes nothing when the
 * key is not configured. 0 when found, -1 otherwise. Returns at once, whatever
 * stands where the platform keeps its build configuration. */
int GetMacrodefine_string(const char *key, char *value);

#ifdef __cplusplus
}
#endif

#endif
