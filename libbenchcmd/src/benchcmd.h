/*
 * libbenchcmd: the bench commands of the service port, one exported handler
 * per command (TEST_PG90_<NAME>, or TEST_PG90_HARDEN_<NAME> for those that
 * stay allowed on a hardened panel), looked up by seriald by name. This
 * header holds what every handler shares: clearing the result, the
 * parameter-count and edition refusals, number parsing and publishing.
 */
#ifndef BENCHCMD_H
#define BENCHCMD_H

#include "seriald_vtl.h"

#include <cstddef>
#include <cstdint>

extern "C" {
/* The sender of the handlers' messages: "PG90". */
extern const char MOD_NAME[8];
/* True when the text starts with '-'. */
bool IsNumberNegative(const char *text);

/* The device group of a type: 0 detectors, 3 tag readers, 4 RF inputs,
 * 5 RF outputs, 6 sirens, 7 none (2, keypads, has no type of its own). */
int ConvertDeviceType2DeviceGroup(uint32_t deviceType);
/* The first global device id of a group (197 for a group it does not know). */
int ReadDeviceIdGlobalOffset(int group);
/* The first global id of the type's group, or 0 after writing "Device group
 * was not found.\n" into reply. */
int GetDeviceOffset(char *reply, uint32_t deviceType);
/* One device row's constant data on the microcontroller's text channel,
 * piece by piece through buffer (the 4,092-byte reply buffer, which then
 * holds "\n\r"). */
void PrintConstantdata(int row, char *buffer);
/* The first line of the modem's version file, with its line end, into text
 * (64 bytes); 0, or 2 when it cannot be read. */
int readTelitFwFile(char *text);
}

namespace benchcmd {

/* All 736 bytes zero, status 4. Returns result. */
TEST_RESULT *clear(TEST_RESULT *result);

/* Writes to the 4,092-byte reply buffer (cut, always terminated). */
void reply(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Exactly expected parameters: otherwise status 2 (too few) or 3 (too many)
 * and "<exported>: received <n> params instead of <expected>.\n"; false. */
bool expectCount(TEST_RESULT *result, const char *exported, int received, int expected, char *replyBuffer);
/* At least expected parameters (more are ignored); status 2 otherwise. */
bool expectAtLeast(TEST_RESULT *result, const char *exported, int received, int expected, char *replyBuffer);

/* "not on Hax": "Qub+ command only." with status 2 on the Hax edition. */
bool refuseOnHax(TEST_RESULT *result, char *replyBuffer);
/* "Zep only": "<exported>: not available on product <name>.\n", status 5. */
bool refuseUnlessZep(TEST_RESULT *result, const char *exported, char *replyBuffer);
/* A board function this target lacks. */
void notSupported(TEST_RESULT *result, char *replyBuffer);

/* Parameter notations: dec n, hex n, dig 1, char 0/1 (-1: neither). */
uint32_t dec(const char *text, int digits);
uint32_t hex(const char *text, int digits);
bool dig(const char *text);
int charSwitch(const char *text);

/* Publishes on the local broker with sender (default "PG90"); the publish
 * result (0 success). */
int publish(uint32_t topicId, uint16_t command, const void *data, uint32_t length, const char *sender = nullptr);

} // namespace benchcmd

#endif
