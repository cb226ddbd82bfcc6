/*
 * Table dialersSequences (single row): the order in which the dialers are
 * tried for test, comfort and security messages and videos, for the
 * keep-alive and for voice, each with its number of retries. The table keeps
 * each six-step sequence as comma-separated text.
 */
#ifndef DB_DIALERSSEQUENCES_H
#define DB_DIALERSSEQUENCES_H

#include <stddef.h>
#include <stdint.h>

#define DIAL_SEQUENCE_STEPS 6

/* Columns 0 to 15; the loader takes them by index. */
#define DIALERSSEQUENCES_COLUMN_COUNT 16

/* Sequence types of the dial-sequence setter; 3 is not a type. */
enum dialSequenceType_e : uint32_t {
    E_DS_TEST_MSG_SEQ = 0,
    E_DS_COMFORT_MSG_SEQ = 1,
    E_DS_SECURITY_MSG_SEQ = 2,
    E_DS_TEST_VIDEO_SEQ = 4,
    E_DS_COMFORT_VIDEO_SEQ = 5,
    E_DS_SECURITY_VIDEO_SEQ = 6,
};

typedef struct {
    uint8_t dialersSequences_message_protocolTest_sequence[DIAL_SEQUENCE_STEPS];
    uint8_t dialersSequences_message_protocolTest_retries;
    uint8_t dialersSequences_message_protocolComfort_sequence[DIAL_SEQUENCE_STEPS];
    uint8_t dialersSequences_message_protocolComfort_retries;
    uint8_t dialersSequences_message_protocolSecurity_sequence[DIAL_SEQUENCE_STEPS];
    uint8_t dialersSequences_message_protocolSecurity_retries;
    uint8_t dialersSequences_video_protocolTest_sequence[DIAL_SEQUENCE_STEPS];
    uint8_t dialersSequences_video_protocolTest_retries;
    uint8_t dialersSequences_video_protocolComfort_sequence[DIAL_SEQUENCE_STEPS];
    uint8_t dialersSequences_video_protocolComfort_retries;
    uint8_t dialersSequences_video_protocolSecurity_sequence[DIAL_SEQUENCE_STEPS];
    uint8_t dialersSequences_video_protocolSecurity_retries;
    uint8_t dialersSequences_stun_protocolId;
    uint8_t dialersSequences_stun_protocolRetries;
    uint8_t dialersSequences_voice_sequence;
    uint8_t dialersSequences_voice_retries;
} dialsequences_tbl_t;

static_assert(sizeof(dialsequences_tbl_t) == 46, "dialsequences_tbl_t is 46 bytes");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_message_protocolTest_sequence) == 0, "message test at 0");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_message_protocolTest_retries) == 6, "retries at 6");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_message_protocolComfort_sequence) == 7,
              "message comfort at 7");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_message_protocolComfort_retries) == 13,
              "message comfort retries at 13");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_message_protocolSecurity_sequence) == 14,
              "message security at 14");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_video_protocolTest_sequence) == 21, "video test at 21");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_video_protocolComfort_sequence) == 28,
              "video comfort at 28");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_video_protocolSecurity_sequence) == 35,
              "video security at 35");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_video_protocolSecurity_retries) == 41,
              "video security retries at 41");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_stun_protocolId) == 42, "stun id at 42");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_stun_protocolRetries) == 43, "stun retries at 43");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_voice_sequence) == 44, "voice at 44");
static_assert(offsetof(dialsequences_tbl_t, dialersSequences_voice_retries) == 45, "voice retries at 45");

/* ---- Operations (libstore, db_DialersSequences.cpp) -------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the single row into dialSequences of the area as the caller mapped
 * it, cleared first. A step list is comma-separated; the first two characters
 * of each element are read as a decimal number (up to a non-digit), at most
 * six elements; a NULL list leaves the steps 0. 0 also without a row; 19 for
 * an unknown column; 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getDialersSequences(struct shared_memory_s *area);

/* Logs the six sequences (as text) with their retries and the four further
 * fields at level 30000, with the caller's label when one is given. */
void vtldb_dialerssequencesTbl_print(const struct shared_memory_s *area, const char *caller);

/* Stores one dial sequence (seqType a dialSequenceType_e): the table row
 * first (updateDialSequenceDB), then, only when that succeeded, the six steps
 * and the retries in the shared block. 0; 2 without a shared area or for a
 * NULL steps or stepsText; 17 for an unknown type (3 included, "vtldb_updateDialSequence
 * ERROR!") or a failed update (the shared block unchanged). */
uint32_t vtldb_updateDialSequence(uint32_t seqType, uint8_t retries, const uint8_t *steps, const char *stepsText);

/* Stores stepsText in sequenceColumn and retries in retriesColumn of the row,
 * in one statement with bound values. Both must be columns of the table (any
 * other name is refused before SQL). 1 on success ("DB UPDATED"); 0 on
 * failure ("*****SQL error. SQL query is %s******" at 30000). */
int updateDialSequenceDB(const char *sequenceColumn, const char *retriesColumn, const char *stepsText, uint8_t retries);

#ifdef __cplusplus
}
#endif

#endif /* DB_DIALERSSEQUENCES_H */
