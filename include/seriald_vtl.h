/*
 * The service port's records: the maintenance request (Maint_proto_data),
 * the message that carries it on "Process/MDL" (sICC_MSG), the result record
 * every bench handler and maintenance plug-in returns, and seriald's own
 * topic "Process/SERIALD".
 */
#ifndef SERIALD_VTL_H
#define SERIALD_VTL_H

#include <stdint.h>

#define MAINT_PROTO_DATA_SIZE 700
#define MAINT_FRAME_START 0x7E
#define MAINT_FRAME_END 0x7B
#define BENCH_LINE_START 0xAF

/* 720 bytes: one maintenance request or reply. */
typedef struct {
    uint32_t protocol;
    uint32_t command;
    uint8_t data[MAINT_PROTO_DATA_SIZE];
    uint32_t length;
    uint32_t resultCode;   /* written by the plug-in */
    uint32_t handlerError; /* written by seriald: 2 unknown command, 3 bad parameters */
} Maint_proto_data;

#define MAINT_HANDLER_ERROR_UNKNOWN_COMMAND 2u
#define MAINT_HANDLER_ERROR_BAD_PARAMETERS 3u

/* 726 bytes: command 0 on "Process/MDL" (topic id 1). */
#define SICC_MSG_SIZE 726
#define SICC_MSG_START 19
#define SICC_MSG_PROTOCOL_AT 5
#define SICC_MSG_COMMAND_AT 9
#define SICC_MSG_DATA_AT 13
#define SICC_MSG_LENGTH_AT 713 /* data length + 1 (the command byte) */
#define SICC_MSG_RESULT_AT 717

typedef struct {
    uint8_t bytes[SICC_MSG_SIZE];
} sICC_MSG;

/* The result record of a bench handler or maintenance plug-in: 736 bytes. */
#define TEST_RESULT_DATA_SIZE 720
typedef struct {
    uint32_t TEST_STATUS;
    uint32_t NXP_CMD;
    uint8_t data[TEST_RESULT_DATA_SIZE]; /* maintenance: a Maint_proto_data */
    uint32_t triggerId;                  /* maintenance status 9 */
    uint32_t timeoutMs;                  /* maintenance status 9 */
} TEST_RESULT;

typedef enum {
    TEST_NOT_ENOUGH_PARAMS = 2,
    TEST_TOO_MANY_PARAMS = 3,
    TEST_SUCCESS = 4,
    TEST_FAILURE = 5,
    TEST_ILLEGAL_PARAM = 6,
    TEST_SEND_CMD_TO_NXP = 7,
    TEST_MAINT_EVENT = 8, /* done, and send an event frame */
    TEST_MAINT_WAIT_TRIGGER = 9,
    TEST_MAINT_NO_REPLY = 10,
    TEST_ACCEPTED_LATER = 11,
    TEST_MAINT_LOGGED_OUT = 12,
    TEST_MAINT_RESET_REQUIRED = 13,
    TEST_LOCKED_PANEL = 14,
    TEST_MAINT_WRONG_PASSWORD = 15,
} TEST_STATUS_E;

/* A hardened panel: while this file exists only the TEST_PG90_HARDEN_
 * handlers run. */
#define SERIALD_LOCK_MARKER "/data/.LOCK"

#define BENCH_MAX_PARAMS 20
#define BENCH_REPLY_SIZE 4092

/* A bench handler: TEST_PG90_<NAME> or TEST_PG90_HARDEN_<NAME>. commandType
 * 0 a bench line, 1 the microcontroller's answer. */
typedef TEST_RESULT *(*bench_handler_t)(TEST_RESULT *result, int commandType, char **params, int paramCount,
                                        char *reply);

/* A maintenance command: MAINT_PROTO_0x%02X_CMD_CODE_0x%02X of a protocol's
 * plug-in. commandType 0 from the tool, 1 the awaited answer came (extra:
 * its broker data), 2 the wait timed out. */
typedef TEST_RESULT *(*maint_handler_t)(TEST_RESULT *result, int commandType, Maint_proto_data *request,
                                        Maint_proto_data *reply, void *extra);

/* Maintenance protocols. */
typedef enum {
    MAINT_PROTOCOL_CP = 0,
    MAINT_PROTOCOL_IP = 1,
    MAINT_PROTOCOL_RBP = 2,
    MAINT_PROTOCOL_AP = 3,
    MAINT_PROTOCOL_UDP = 6,
    MAINT_PROTOCOL_MP = 7,
    MAINT_PROTOCOL_AFP = 15,
} maint_protocol_e;

/* "Process/SERIALD" (topic id 9): data[1] the opcode, data[2] the protocol,
 * the payload from data[5]. */
#define SERIALD_OPCODE_COMMAND 1
#define SERIALD_OPCODE_NXP_ANSWER 3
#define SERIALD_OPCODE_BAUD_RATE 5
#define SERIALD_PROTOCOL_MAINTENANCE 1
#define SERIALD_PROTOCOL_BENCH 2
#define SERIALD_PAYLOAD_AT 5

/* Commands of the Bluetooth manager on "Process/BT_MANAGER" (topic id 37),
 * which seriald takes: the service link connected and disconnected, a
 * maintenance frame from the second data byte on, the tool's login
 * unblocked. */
#define SERIALD_BT_PORT_CONNECTED 0
#define SERIALD_BT_PORT_DISCONNECTED 1
#define SERIALD_BT_FRAME 2
#define SERIALD_BT_OPEN_LOCK 3

#ifdef __cplusplus
#include <cstddef>
#else
#include <assert.h>
#include <stddef.h>
#endif
static_assert(sizeof(Maint_proto_data) == 720, "Maint_proto_data is 720 bytes");
static_assert(offsetof(Maint_proto_data, data) == 8, "data at 8");
static_assert(offsetof(Maint_proto_data, length) == 708, "length at 708");
static_assert(offsetof(Maint_proto_data, resultCode) == 712, "result code at 712");
static_assert(offsetof(Maint_proto_data, handlerError) == 716, "handler error at 716");
static_assert(sizeof(sICC_MSG) == SICC_MSG_SIZE, "sICC_MSG is 726 bytes");
static_assert(sizeof(TEST_RESULT) == 736, "the result record is 736 bytes");
static_assert(offsetof(TEST_RESULT, data) == 8, "data at 8");
static_assert(offsetof(TEST_RESULT, triggerId) == 728, "trigger at 728");
static_assert(offsetof(TEST_RESULT, timeoutMs) == 732, "time-out at 732");

#endif /* SERIALD_VTL_H */
