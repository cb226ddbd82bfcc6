/*
 * What the programs send to the dial manager (a process of the board maker)
 * besides the station frames: "Process/DIAL_MANAGER" (topic id 20); and the
 * delivery requests it multicasts to its communication providers on
 * "Multicast/DIALER_MULTICAST_TOPIC" (topic id 19) with their replies.
 */
#ifndef DIALMGR_VTL_H
#define DIALMGR_VTL_H

#include <stdint.h>

typedef enum {
    /* StunEvent: re-read the keep-alive (STUN) settings and restart the
     * keep-alive interval. */
    DIAL_MANAGER_CMD_STUN_EVENT = 1,
    /* dialerReply of the MQTT provider (cloudlinkd). */
    DIAL_MANAGER_CMD_MQTT_REPLY = 4,
    /* dialerReply of the file-delivery provider (filestored). */
    DIAL_MANAGER_CMD_FILE_REPLY = 6,
} dial_manager_cmd_e;

/* "Multicast/DIALER_MULTICAST_TOPIC" command 1: a DialerDeliveryRequest. */
#define DIALER_MULTICAST_CMD_DELIVERY_REQUEST 1

/* Content kinds of a delivery request. */
typedef enum {
    DIALER_CONTENT_COMFORT = 0,
    DIALER_CONTENT_SECURITY = 1,
    DIALER_CONTENT_TEST = 2,
} dialer_content_kind_e;

/* The head of a delivery request; the content (length bytes) follows it. */
typedef struct {
    uint32_t contentKind;
    uint16_t contentLength;
    uint8_t dialerId; /* dialers_id of a row of the dialers table, 1..16 */
    uint8_t reserved;
} DialerDeliveryRequest;

#define DIALER_DELIVERY_REQUEST_HEAD_SIZE 8

/* A provider's reply: three u32. */
typedef struct {
    uint32_t kind; /* DIALER_REPLY_* */
    uint32_t dialerId;
    uint32_t result; /* 0, or DIALER_RESULT_FAILED */
} dialerReply;

#define DIALER_REPLY_SIZE 12

/* cloudlinkd's reply kinds. */
typedef enum {
    DIALER_REPLY_ACCEPTED = 0,
    DIALER_REPLY_DELIVERY = 1,          /* result 0 ACK, 4 failed */
    DIALER_REPLY_RETRIES_EXHAUSTED = 2, /* result 0 */
} dialer_reply_kind_e;

#define DIALER_RESULT_FAILED 4u

#define STUN_EVENT_ALL 255u

/* 36 bytes: which keep-alive changed (STUN_EVENT_ALL: any of them), then 32
 * zero bytes. */
typedef struct {
    uint32_t kind;
    uint8_t reserved[32];
} StunEvent;

#define STUN_EVENT_SIZE 36

#ifndef __cplusplus
#include <assert.h>
#include <stddef.h>
#else
#include <cstddef>
#endif
static_assert(sizeof(StunEvent) == STUN_EVENT_SIZE, "StunEvent is 36 bytes");
static_assert(offsetof(StunEvent, reserved) == 4, "StunEvent: zeros at 4");
static_assert(sizeof(DialerDeliveryRequest) == DIALER_DELIVERY_REQUEST_HEAD_SIZE, "request head is 8 bytes");
static_assert(offsetof(DialerDeliveryRequest, contentLength) == 4, "content length at 4");
static_assert(offsetof(DialerDeliveryRequest, dialerId) == 6, "dialer id at 6");
static_assert(sizeof(dialerReply) == DIALER_REPLY_SIZE, "dialerReply is 12 bytes");
static_assert(offsetof(dialerReply, dialerId) == 4, "dialer id at 4");
static_assert(offsetof(dialerReply, result) == 8, "result at 8");

#endif /* DIALMGR_VTL_H */
