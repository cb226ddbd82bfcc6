/*
 * libkitcore helpers over the shared panel state (open tampers, a tag's user,
 * steady arming), filling a partition's ignore list, and small file and text
 * tools: an MD5 digest, UUID texts, splitting, keys of a JSON text, a
 * digits-only test. They read the shared state through the read-only mapping,
 * run in the caller's thread and keep no state.
 */
#ifndef KITCORE_STATE_H
#define KITCORE_STATE_H

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

/* A key name, the caller's value text and the caller's file-name text
 * (parseJsonKeys fills values; saveListToFilesystem writes them to files). */
using KeyValueFile = std::tuple<std::string, std::string &, std::string &>;
using KeyValueFileList = std::vector<KeyValueFile>;

#define MD5_DIGEST_SIZE 16
#define UUID_TEXT_LENGTH 36

/* vtldb_ignoreDevice for each id in order; the first failure ends the list
 * and is returned. An empty list: 0. */
uint32_t utils_ignoreListOfDevices(uint32_t partition, const std::vector<uint8_t> &deviceIds);

/* The first learned device (global ids 1 to 205) with an open tamper, both of
 * its zones not bypassed and no Jy2 or Jy5: 0 with panelOnly set, else its
 * tamper value. None: the panel's own tamper when panel_config_tamperEnabled
 * is set, else 0. */
uint8_t vtlutils_isDeviceTamperOpened(uint8_t panelOnly);

/* The user id of the active tag (user-interface records 0 to 31) with this
 * serial number; -1 when none. */
int getTagUserId(uint64_t tagSerial);

/* True when no partition is in alarm, exit time or entry time (logged). */
bool isCPInDisarmOrArm();

/* The MD5 digest of the file's contents into digest (16 bytes). */
bool utilsGetMd5Hash(const char *path, uint8_t *digest);

/* A random (version 4) UUID, lower case; the nil UUID. */
std::string generateUuid();
std::string generateVoidUuid();

#ifdef KITCORE_TEST_HOOKS
/* Test builds only (PANEL_TEST_HOOKS): generateUuid answers uuid until the
 * reset, so that a message that carries one can be compared whole. */
void kitcore_testSetUuid(const std::string &uuid);
void kitcore_testResetUuid();
#endif

/* Pieces between delimiters, empty ones kept, none after a final delimiter;
 * an empty text gives none. */
std::vector<std::string> split(std::string text, char delimiter);

/* The text value of each triple's key into its value; false (logged) for a
 * text that is not JSON, or at the first key that is missing or not a text. */
bool parseJsonKeys(const std::string &jsonText, KeyValueFileList &list);

/* True when every character is a decimal digit (an empty text too). */
bool utils_isDigitStr(const char *text);

#endif /* KITCORE_STATE_H */
