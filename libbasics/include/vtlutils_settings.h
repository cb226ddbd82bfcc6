/*
 * Settings files of the libraries: small files under "/data/vtl/etc/" by
 * which a board replaces a built-in default (a key constant, a default code).
 * Without the file the default applies; a file that anyone but root (or the
 * program's own user) could have written is refused, so that a setting can
 * hold a secret or a security default.
 *
 * Format: lines "name=value" (blanks around name and value are ignored);
 * blank lines and lines starting with '#' are ignored. A file holds exactly
 * one setting, the one its reader asks for: anything else makes it unusable.
 */
#ifndef VTLUTILS_SETTINGS_H
#define VTLUTILS_SETTINGS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest settings file, in bytes. */
#define VTLUTILS_SETTINGS_MAX_SIZE 4096

/* Results of vtlutils_readSettingsFile. */
#define VTLUTILS_SETTING_FOUND 0
#define VTLUTILS_SETTING_REFUSED 4 /* the file exists but cannot be used */
#define VTLUTILS_SETTING_ABSENT 70 /* no file: the built-in default applies */

/* Reads setting `name` of the settings file at path (a system path, resolved
 * under the board root). The value must be accepted by valid (NULL: any
 * value) and fit into valueSize bytes with its terminator.
 *
 * Returns VTLUTILS_SETTING_FOUND with the value in value;
 * VTLUTILS_SETTING_ABSENT when there is no file; VTLUTILS_SETTING_REFUSED
 * when the file is not a regular file (a symbolic link included), is owned by
 * another user than root or this process's, is writable by group or others,
 * is larger than VTLUTILS_SETTINGS_MAX_SIZE, cannot be read, holds a NUL
 * byte, or does not hold exactly one valid line of the setting and nothing
 * else, and also for a NULL argument or a valueSize of 0. value is all zeros
 * unless the result is VTLUTILS_SETTING_FOUND. A refusal is logged at level
 * 80000 with the path and the reason; a value is never logged. */
int vtlutils_readSettingsFile(const char *path, const char *name, int (*valid)(const char *value), char *value,
                              size_t valueSize);

/* The same for a file that holds a secret (the database-key constant): it is
 * also refused when others than its owner and group can read it. */
int vtlutils_readSecretSettingsFile(const char *path, const char *name, int (*valid)(const char *value), char *value,
                                    size_t valueSize);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_SETTINGS_H */
