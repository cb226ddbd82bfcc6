/*
 * Table dialerConfig (single row): acknowledge time-outs, retries, signal
 * thresholds, keep-alive intervals, cycle counts and the Sigfox settings and
 * counters. The row fills three places of the shared area:
 *   - the SMS and GPRS fields and the cycle counts lie inside cellular_s
 *     (db_PanelConfig.h), in this order: dialerConfig_smsAckTimeout (u16),
 *     dialerConfig_smsNumberOfRetry, dialerConfig_smsRetryTimeout,
 *     dialerConfig_smsMinRssiLevel, cycle_sms (u8 each),
 *     dialerConfig_gprsAckTimeout (u16), dialerConfig_gprsNumberOfRetry,
 *     dialerConfig_gprsRetryTimeout, dialerConfig_gprsMinRssiLevel,
 *     dialerConfig_minCellularVoiceLevel, cycle_cellular, cycle_mqtt (u8 each);
 *   - the MQTT and keep-alive part, dialerconfig_tbl_t below;
 *   - the Sigfox block, sigfox_s below.
 */
#ifndef DB_DIALERCONFIG_H
#define DB_DIALERCONFIG_H

#include <stddef.h>
#include <stdint.h>

#define SIGFOX_ID_SIZE 9   /* 8 hexadecimal characters and the terminator */
#define SIGFOX_KEY_SIZE 33 /* 32 hexadecimal characters and the terminator */

/* Columns 0 to 38; the loader takes them by index. */
#define DIALERCONFIG_COLUMN_COUNT 39

/* MQTT and keep-alive part of the dialer configuration. */
typedef struct {
    uint16_t mqtt_ackTimeout;
    uint8_t mqtt_numberOfRetries;
    uint8_t mqtt_retryTimeout;
    uint8_t stunCellular_disarmEnabled;
    uint8_t pad_5;
    uint16_t stunCellular_disarmMessageInterval;
    uint8_t stunCellular_armEnabled;
    uint8_t pad_9;
    uint16_t stunCellular_armMessageInterval;
    uint8_t stunCellular_lowPowerEnabled;
    uint8_t pad_13;
    uint16_t stunCellular_lowPowerMessageInterval;
    uint16_t stunMqtt_mqttStunInterval;
    uint16_t stunMqtt_cellularIntervalWhenMqttIsWorking;
} dialerconfig_tbl_t;

static_assert(sizeof(dialerconfig_tbl_t) == 20, "dialerconfig_tbl_t is 20 bytes");
static_assert(offsetof(dialerconfig_tbl_t, mqtt_ackTimeout) == 0, "ack time-out at 0");
static_assert(offsetof(dialerconfig_tbl_t, mqtt_numberOfRetries) == 2, "retries at 2");
static_assert(offsetof(dialerconfig_tbl_t, mqtt_retryTimeout) == 3, "retry time-out at 3");
static_assert(offsetof(dialerconfig_tbl_t, stunCellular_disarmEnabled) == 4, "disarm enabled at 4");
static_assert(offsetof(dialerconfig_tbl_t, stunCellular_disarmMessageInterval) == 6, "disarm interval at 6");
static_assert(offsetof(dialerconfig_tbl_t, stunCellular_armEnabled) == 8, "arm enabled at 8");
static_assert(offsetof(dialerconfig_tbl_t, stunCellular_armMessageInterval) == 10, "arm interval at 10");
static_assert(offsetof(dialerconfig_tbl_t, stunCellular_lowPowerEnabled) == 12, "low-power enabled at 12");
static_assert(offsetof(dialerconfig_tbl_t, stunCellular_lowPowerMessageInterval) == 14, "low-power interval at 14");
static_assert(offsetof(dialerconfig_tbl_t, stunMqtt_mqttStunInterval) == 16, "MQTT keep-alive at 16");
static_assert(offsetof(dialerconfig_tbl_t, stunMqtt_cellularIntervalWhenMqttIsWorking) == 18,
              "cellular keep-alive while MQTT works at 18");

/* Sigfox settings and counters. The two times are Unix seconds of the
 * database's clock. */
typedef struct {
    uint8_t sigfox_enable;
    uint8_t sigfox_enableBootReason;
    uint8_t sigfox_txSignalStrength;
    uint8_t sigfox_keepAlivePeriod; /* days; 0: no keep-alive */
    uint8_t sigfox_keepAliveWindowHourStartTime;
    uint8_t sigfox_keepAliveWindowMinuteStartTime;
    uint16_t sigfox_keepWindowDurationAlive; /* minutes */
    uint8_t sigfox_maximumDailyMessages;
    uint8_t sigfox_cyclicCounter; /* 0 to 127 */
    uint8_t sigfox_dailyCounter;
    uint8_t pad_11;
    uint32_t sigfox_timestampOfYearLastSentKeepAlive;
    uint32_t sigfox_timestampOfYearLastResetDaylyCounter;
    uint32_t sigfox_finalHourForRandomWindow;
    uint32_t sigfox_finalMinuteForRandomWindow;
    char sigfox_id[SIGFOX_ID_SIZE];
    char sigfox_key[SIGFOX_KEY_SIZE]; /* secret: never logged */
    uint8_t pad_70[2];
} sigfox_s;

static_assert(sizeof(sigfox_s) == 72, "sigfox_s is 72 bytes");
static_assert(offsetof(sigfox_s, sigfox_enable) == 0, "enable at 0");
static_assert(offsetof(sigfox_s, sigfox_enableBootReason) == 1, "boot reason at 1");
static_assert(offsetof(sigfox_s, sigfox_txSignalStrength) == 2, "signal strength at 2");
static_assert(offsetof(sigfox_s, sigfox_keepAlivePeriod) == 3, "period at 3");
static_assert(offsetof(sigfox_s, sigfox_keepAliveWindowHourStartTime) == 4, "start hour at 4");
static_assert(offsetof(sigfox_s, sigfox_keepAliveWindowMinuteStartTime) == 5, "start minute at 5");
static_assert(offsetof(sigfox_s, sigfox_keepWindowDurationAlive) == 6, "duration at 6");
static_assert(offsetof(sigfox_s, sigfox_maximumDailyMessages) == 8, "daily limit at 8");
static_assert(offsetof(sigfox_s, sigfox_cyclicCounter) == 9, "cyclic counter at 9");
static_assert(offsetof(sigfox_s, sigfox_dailyCounter) == 10, "daily counter at 10");
static_assert(offsetof(sigfox_s, sigfox_timestampOfYearLastSentKeepAlive) == 12, "last keep-alive at 12");
static_assert(offsetof(sigfox_s, sigfox_timestampOfYearLastResetDaylyCounter) == 16, "last reset at 16");
static_assert(offsetof(sigfox_s, sigfox_finalHourForRandomWindow) == 20, "end hour at 20");
static_assert(offsetof(sigfox_s, sigfox_finalMinuteForRandomWindow) == 24, "end minute at 24");
static_assert(offsetof(sigfox_s, sigfox_id) == 28, "id at 28");
static_assert(offsetof(sigfox_s, sigfox_key) == 37, "key at 37");

/* Sigfox credentials as a caller hands them to the setter. */
typedef struct {
    char sigfox_id[SIGFOX_ID_SIZE];
    char sigfox_key[SIGFOX_KEY_SIZE]; /* secret: never logged */
} sigfoxIdKey_s;

static_assert(sizeof(sigfoxIdKey_s) == 42, "sigfoxIdKey_s is 42 bytes");
static_assert(offsetof(sigfoxIdKey_s, sigfox_key) == 9, "key at 9");

/* ---- Operations (libstore, db_DialerConfig.cpp) ----------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the single row into the dialer-configuration fields of cellular_s,
 * dialerConfig and sigfox of the area as the caller mapped it, without
 * clearing them first. 0 also without a row; 19 for an unknown column (the
 * known ones are taken); 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getDialerConfig(struct shared_memory_s *area);

/* Logs the row's fields at level 30000 (the Sigfox id as " %s = \"%8.8s\"";
 * the Sigfox key never), with the caller's label when one is given. */
void vtldb_dialerconfigTbl_print(const struct shared_memory_s *area, const char *caller);

#ifdef __cplusplus
}
#endif

#endif /* DB_DIALERCONFIG_H */
