/*
 * libbenchcmd: the bench commands of the service port, one exported handler
 * per command (TEST_PG90_<NAME>, or TEST_PG90_HARDEN_<NAME> for those that
 * stay allowed on a hardened panel), looked up by seriald by name. This
 * header holds what every handler shares: clearing the result, the
 * parameter-count and edition refusals, number parsing and publishing.
 */
#ifndef BENCHCMD_H
#define BENCHCMD_H

#include "mcm_client.h"
#include "seriald_vtl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct shared_memory_s;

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

/* One AT command through the modem connection manager's client (opened by
 * the first command); response gets the modem's answer. 1 on success, 0 on
 * failure. A command that carries a PIN or password is logged by its name
 * only. */
int sendATCommand(const char *command, mcm_at_response_t *response);
/* The same with seriald's standard output sent to /dev/null meanwhile; 0 on
 * success, 2 on failure. */
int quietlySendATCommand(const char *command, mcm_at_response_t *response);
/* The modem's software version into text (64 bytes): the version file's
 * first line, else the first word of the "AT#CGMR" answer; 0, or 2. */
int getTelitModemSWVersion(char *text);

/* The panel's versions, one a line: the package, the microcontroller (Qub+),
 * the radio chip, the modem module (Quectel on Hax, Telit otherwise) and,
 * when it can be read, the modem's software. 0, or the code of the first
 * part that failed (6: the text did not fit size). */
int getPanelVersionsText(char *text, size_t size);
}

namespace benchcmd {

struct Call;

/* The senders besides "PG90": panel tamper and siren tests to periphd,
 * Wyl siren commands, and the key presses frontd takes from the
 * microcontroller link. */
constexpr const char *kTestSender = "TEST_90";
constexpr const char *kWylSender = "WYL Test";
/* The hint of the two switches that take 0 (close) or 1 (open). */
constexpr const char *kCloseOpenHint = ". options are [0=CLOSE, 1=OPEN]\n";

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
uint32_t digit(const char *text); /* dig 1 as a value: the first digit's */
int charSwitch(const char *text);

/* Publishes on the local broker with sender (default "PG90"); the publish
 * result (0 success). */
int publish(uint32_t topicId, uint16_t command, const void *data, uint32_t length, const char *sender = nullptr);

/* frontd's indication state id (command 0 on "Process/FRONTD_TOPIC", a u16,
 * sender "PG90", which frontd applies whatever its state). */
int requestIndication(uint16_t state);

/* Text on the microcontroller's text channel (kind 2), sent as it is. */
void sendText(const char *text);

/* A text file of the board opened for reading; null, with status 5 and the
 * reply "Error: file inaccessible: '<path>'\n" (not readable) or "Error:
 * <path>:<error text>\n" (not opened), when it cannot be. */
FILE *openForReply(Call &call, const char *systemPath);

/* The parameter "ON" (1) or "OFF" (0) of a switch; otherwise -1 after the
 * refusal (status 2 without it, 6 for another text). */
int onOffParameter(Call &call);

/* Process control of a program of the group "ZEP" by its process-control
 * name (at most 15 characters are taken): the library's result, 0 done. */
int startProcess(const char *name);
int terminateProcess(const char *name);
int killProcess(const char *name);

/* One call of a handler: its arguments and its exported name, with the
 * conventions every handler follows. */
struct Call {
    TEST_RESULT *result;
    int commandType;
    char **params;
    int count;
    char *replyBuffer;
    const char *exported;

    /* Parameter i, or "" when the line has fewer. */
    const char *param(int i) const
    {
        return i >= 0 && i < count && params != nullptr && params[i] != nullptr ? params[i] : "";
    }
    void status(uint32_t value) { result->TEST_STATUS = value; }
    uint32_t status() const { return result->TEST_STATUS; }
    /* The reply text (replaces what was written). */
    void say(const char *format, ...) __attribute__((format(printf, 2, 3)));
    /* More reply text after what was written. */
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)));
    /* A refusal: the status and the reply text. */
    void refuse(uint32_t value, const char *format, ...) __attribute__((format(printf, 3, 4)));

    /* The count checks with the usual message ("<exported>: received <n>
     * params instead of <expected>" and tail, ".\n" unless a command adds
     * a hint); a status other than 0 replaces 2 and 3. */
    bool exactly(int expected, uint32_t failStatus = 0, const char *tail = ".\n");
    bool atLeast(int expected, uint32_t failStatus = 0, const char *tail = ".\n");
    /* The same checks without a reply text. */
    bool exactlySilent(int expected, uint32_t failStatus = 0);
    bool atLeastSilent(int expected, uint32_t failStatus = 0);

    /* The shared area; without it the text is logged (failure level) and
     * the status is 5. */
    const shared_memory_s *area(const char *logged = "Failed to get shmem\r\n");

    bool refusedOnHax() { return refuseOnHax(result, replyBuffer); }
    bool refusedUnlessZep() { return refuseUnlessZep(result, exported, replyBuffer); }
};

} // namespace benchcmd

/* Defines the exported handler symbol: the result record cleared (status 4)
 * and the call's arguments handed to the body as `call`. */
#define BENCH_COMMAND(symbol)                                                                                          \
    static void symbol##_body(benchcmd::Call &call);                                                                   \
    extern "C" TEST_RESULT *symbol(TEST_RESULT *result, int commandType, char **params, int paramCount, char *reply)   \
    {                                                                                                                  \
        benchcmd::Call call{benchcmd::clear(result), commandType, params, paramCount, reply, #symbol};                 \
        symbol##_body(call);                                                                                           \
        return result;                                                                                                 \
    }                                                                                                                  \
    static void symbol##_body([[maybe_unused]] benchcmd::Call &call)

/* A command of hardware this board lacks: it answers "Functionality not
 * supported for this target\n" with status 4, whatever it is given. */
#define BENCH_NOT_SUPPORTED(symbol)                                                                                    \
    BENCH_COMMAND(symbol)                                                                                              \
    {                                                                                                                  \
        benchcmd::notSupported(call.result, call.replyBuffer);                                                         \
    }

#endif
