/*
 * The software-update handler: the two mailboxes between upkeepd's command
 * dispatcher and the update procedure, the update status word and the start
 * of the procedure thread.
 *
 * The dispatcher (broker thread) only sends: commands (n 1..79) into
 * "/RSUHandler", answers with data (n 80..112) into "/RSUResp". The procedure
 * thread only receives. Both mailboxes are private to upkeepd (mode 0) and
 * made anew at every start, so nothing of an earlier run is read.
 *
 * Status word (panel_status rsuStatus, mirrored in the shared area): bits
 * 0-3 the SU status (the stage a restart resumes at: 0 start, 2 after
 * activation, 3 after download and verification, 5 installing), bits 4-7 the
 * SU type (1 RSU, 2 LSU, 3 TSU, 4 FOTA), bits 8-15 the IRS number kept across
 * a distribution's reboot. Writes with persist 1 also reach the database, and
 * only they survive a restart.
 */
#ifndef UPKEEPD_RSU_H
#define UPKEEPD_RSU_H

#include "mcm_client.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mqueue.h>
#include <sys/types.h>

#define RSU_MAILBOX_DATA_SIZE 256
#define RSU_MAILBOX_MESSAGES 10
#define RSU_EVENT_MAILBOX "/RSUHandler"
#define RSU_RESP_MAILBOX "/RSUResp"

/* One record of either mailbox; all 264 bytes are always sent. */
struct RsuMailboxRecord {
    uint32_t code;                       /* n of the code 0x500 + n */
    uint8_t data[RSU_MAILBOX_DATA_SIZE]; /* zero past length */
    uint32_t length;                     /* valid data bytes, 0..256 */
};
static_assert(sizeof(RsuMailboxRecord) == 264, "RsuMailboxRecord is 264 bytes");
static_assert(offsetof(RsuMailboxRecord, data) == 4, "RsuMailboxRecord data at 4");
static_assert(offsetof(RsuMailboxRecord, length) == 260, "RsuMailboxRecord length at 260");

/* SU types (status word bits 4-7). */
enum RsuSuType : uint8_t {
    RSU_SU_TYPE_NONE = 0,
    RSU_SU_TYPE_RSU = 1,
    RSU_SU_TYPE_LSU = 2,
    RSU_SU_TYPE_TSU = 3,
    RSU_SU_TYPE_FOTA = 4,
};

/* SU status values (status word bits 0-3). */
enum RsuSuStat : uint8_t {
    RSU_SU_STAT_START = 0,
    RSU_SU_STAT_ACTIVATED = 2,
    RSU_SU_STAT_DOWNLOADED = 3,
    RSU_SU_STAT_DISTRIBUTING = 5,
};

/* The mailboxes' descriptors, -1 until RSU_CreateMailboxes made them. */
extern std::atomic<mqd_t> rsu_event_mq;
extern std::atomic<mqd_t> rsu_resp_mq;
/* The modem client of the AT commands (RsuTelitCommon.h). */
extern mcm_client_handle_type rsu_mcm_handle;

/* ---- Start ---------------------------------------------------------------- */

/* Modem client, folders, mailboxes, procedure thread; 0, or 1 when a step
 * failed (logged). */
int RSU_InitRsuHandler();
/* The steps, for tests. Each 1 on success, 0 on failure (logged). */
int RSU_InitModemClient();
int RSU_CreateDirs();
/* Makes the mailboxes anew once per run; later calls keep them as they are. */
int RSU_CreateMailboxes();
int RSU_CreateStateMachineContext();
/* The folders of RSU_CreateDirs, in their order, and how many. */
extern const char *const kRsuDirs[];
extern const size_t kRsuDirCount;

/* ---- Mailboxes (1 on success, 0 on failure) -------------------------------- */

/* Put a record into "/RSUHandler" or "/RSUResp"; a full mailbox is refused
 * at once, never waited for. */
int RSU_MailboxSendToBlockingMailboxHandler(uint32_t code, const void *data, uint32_t length, unsigned priority);
int RSU_MailboxSendToNonBlockingMailboxHandler(uint32_t code, const void *data, uint32_t length, unsigned priority);
/* Waits without limit for a record of "/RSUHandler". */
int RSU_MailboxRecvHandler(RsuMailboxRecord *record, ssize_t *length);
/* Waits up to seconds of board time for a record of "/RSUHandler". */
int RSU_NBMailboxRecvHandlerTimed(RsuMailboxRecord *record, ssize_t *length, uint32_t seconds);
/* Waits up to seconds of board time for a record of "/RSUResp" (0: takes
 * one only when there is one). */
int RSU_NonBlockingMailboxRecvHandler(RsuMailboxRecord *record, ssize_t *length, uint32_t seconds);
/* Drops what "/RSUResp" holds; 1 when it dropped any. */
int RSU_MailboxRecvClear();

/* ---- Status word ------------------------------------------------------------ */

uint8_t RSU_GetSuStat();
uint8_t RSU_GetSuType();
uint8_t RSU_GetSuIRSn();
/* Replace one field (masked to its width) and return the masked value;
 * persist 1 writes the word to the database as well. */
uint8_t RSU_SetSuStat(uint8_t value, uint8_t persist);
uint8_t RSU_SetSuType(uint8_t value, uint8_t persist);
uint8_t RSU_SetSuIRSn(uint8_t value, uint8_t persist);
/* The whole word to 0; 0, or -1 when the store refused. */
int RSU_ResetSuStat(uint8_t persist);

#endif
