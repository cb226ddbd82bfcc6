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

#endif /* DB_DIALERSSEQUENCES_H */
