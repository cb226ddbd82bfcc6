/*
 * Table hax_sys_config (single row): the system settings of the Hax edition
 * (installed manifest and APN list versions, network interfaces, durations
 * and intervals of learning, signal checks and walk tests, default device
 * information intervals, video publishing, the cellular APN and the back-end
 * reporting settings). Fields are named after their columns.
 */
#ifndef DB_HAX_SYSTEM_CONFIG_H
#define DB_HAX_SYSTEM_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#define HAX_MANIFEST_VERSION_SIZE 80 /* 79 characters and the terminator */
#define HAX_APN_LIST_VERSION_SIZE 8  /* 7 characters and the terminator */
#define HAX_APN_SIZE 40              /* 39 characters and the terminator */
#define HAX_APN_USER_NAME_SIZE 15    /* 14 characters and the terminator */
#define HAX_APN_PASSWORD_SIZE 15     /* 14 characters and the terminator */

/* The block setter takes a record of this layout and copies it whole. */
typedef struct {
    uint8_t pad_0;
    char manifestVersion[HAX_MANIFEST_VERSION_SIZE];
    char apnListVersion[HAX_APN_LIST_VERSION_SIZE];
    uint8_t wifiSupported;
    uint8_t ethSupported;
    uint8_t cellSupported;
    uint16_t msgStorageDuration;
    uint16_t certificationTimeExpiry;
    uint32_t learningDuration;
    uint32_t rssiCheckInterval;
    uint32_t rssiCheckIntervalAfterReset;
    uint16_t rssiCheckIntervalAfterResetDuration;
    uint8_t pad_110[2];
    uint32_t tamperRestoreDuration;
    uint16_t sendConfigToBSInterval;
    uint16_t walktestInterval;
    uint8_t walktestDuration;
    uint8_t blockingWindow;
    uint16_t defaultdeviceinfointerval_qmv;
    uint16_t defaultdeviceinfointerval_z9;
    uint16_t defaultdeviceinfointerval_trkpd;
    uint16_t defaultdeviceinfointerval_gav;
    uint16_t defaultdeviceinfointerval_jy2;
    uint16_t defaultdeviceinfointerval_nopv;
    uint16_t defaultdeviceinfointerval_qlv;
    uint16_t installationWalkTestDuration;
    uint16_t signalStrengthWalkTestDuration;
    uint16_t WalktestDeviceInfoInterval;
    uint16_t blockingWindowForLearn;
    uint32_t delayBetweenComfortVideos;
    uint32_t armStateFirstAckDuration;
    uint8_t armStateFirstAckRetries;
    uint8_t pad_153[3];
    uint32_t IncrementDelay;
    uint32_t timeoutVideoPubResponse;
    uint8_t numRetriesVideoPubRequest;
    uint8_t numSecurityVideoRetries;
    uint16_t securityVideoRetryDelay;
    char apn[HAX_APN_SIZE];
    char apnUserName[HAX_APN_USER_NAME_SIZE];
    char apnPass[HAX_APN_PASSWORD_SIZE]; /* secret: never logged */
    uint8_t ifSmokeThenTakeVideo;
    uint8_t bsmTemporaryDisableDurarion;
    uint16_t bsmSendPanelInfoInterval;
    uint8_t bsmSendDeviceInfo;
    uint8_t pad_243;
    uint16_t bsmMqttKeepAlive;
    uint16_t bsmLedBlinkInterval;
    uint8_t zwaveEnabled;
    uint8_t pad_249[3];
} haxsysconfig_tbl_t;

static_assert(sizeof(haxsysconfig_tbl_t) == 252, "haxsysconfig_tbl_t is 252 bytes");
static_assert(offsetof(haxsysconfig_tbl_t, manifestVersion) == 1, "manifestVersion at 1");
static_assert(offsetof(haxsysconfig_tbl_t, apnListVersion) == 81, "apnListVersion at 81");
static_assert(offsetof(haxsysconfig_tbl_t, wifiSupported) == 89, "wifiSupported at 89");
static_assert(offsetof(haxsysconfig_tbl_t, cellSupported) == 91, "cellSupported at 91");
static_assert(offsetof(haxsysconfig_tbl_t, msgStorageDuration) == 92, "msgStorageDuration at 92");
static_assert(offsetof(haxsysconfig_tbl_t, learningDuration) == 96, "learningDuration at 96");
static_assert(offsetof(haxsysconfig_tbl_t, rssiCheckIntervalAfterResetDuration) == 108,
              "rssiCheckIntervalAfterResetDuration at 108");
static_assert(offsetof(haxsysconfig_tbl_t, tamperRestoreDuration) == 112, "tamperRestoreDuration at 112");
static_assert(offsetof(haxsysconfig_tbl_t, sendConfigToBSInterval) == 116, "sendConfigToBSInterval at 116");
static_assert(offsetof(haxsysconfig_tbl_t, walktestInterval) == 118, "walktestInterval at 118");
static_assert(offsetof(haxsysconfig_tbl_t, walktestDuration) == 120, "walktestDuration at 120");
static_assert(offsetof(haxsysconfig_tbl_t, blockingWindow) == 121, "blockingWindow at 121");
static_assert(offsetof(haxsysconfig_tbl_t, defaultdeviceinfointerval_qmv) == 122, "qmv interval at 122");
static_assert(offsetof(haxsysconfig_tbl_t, defaultdeviceinfointerval_z9) == 124, "z9 interval at 124");
static_assert(offsetof(haxsysconfig_tbl_t, defaultdeviceinfointerval_trkpd) == 126, "trkpd interval at 126");
static_assert(offsetof(haxsysconfig_tbl_t, defaultdeviceinfointerval_gav) == 128, "gav interval at 128");
static_assert(offsetof(haxsysconfig_tbl_t, defaultdeviceinfointerval_jy2) == 130, "jy2 interval at 130");
static_assert(offsetof(haxsysconfig_tbl_t, defaultdeviceinfointerval_nopv) == 132, "nopv interval at 132");
static_assert(offsetof(haxsysconfig_tbl_t, defaultdeviceinfointerval_qlv) == 134, "qlv interval at 134");
static_assert(offsetof(haxsysconfig_tbl_t, installationWalkTestDuration) == 136, "installation walk test at 136");
static_assert(offsetof(haxsysconfig_tbl_t, signalStrengthWalkTestDuration) == 138, "signal walk test at 138");
static_assert(offsetof(haxsysconfig_tbl_t, WalktestDeviceInfoInterval) == 140, "walk test info at 140");
static_assert(offsetof(haxsysconfig_tbl_t, blockingWindowForLearn) == 142, "blockingWindowForLearn at 142");
static_assert(offsetof(haxsysconfig_tbl_t, delayBetweenComfortVideos) == 144, "delayBetweenComfortVideos at 144");
static_assert(offsetof(haxsysconfig_tbl_t, armStateFirstAckDuration) == 148, "armStateFirstAckDuration at 148");
static_assert(offsetof(haxsysconfig_tbl_t, armStateFirstAckRetries) == 152, "armStateFirstAckRetries at 152");
static_assert(offsetof(haxsysconfig_tbl_t, IncrementDelay) == 156, "IncrementDelay at 156");
static_assert(offsetof(haxsysconfig_tbl_t, timeoutVideoPubResponse) == 160, "timeoutVideoPubResponse at 160");
static_assert(offsetof(haxsysconfig_tbl_t, numRetriesVideoPubRequest) == 164, "numRetriesVideoPubRequest at 164");
static_assert(offsetof(haxsysconfig_tbl_t, numSecurityVideoRetries) == 165, "numSecurityVideoRetries at 165");
static_assert(offsetof(haxsysconfig_tbl_t, securityVideoRetryDelay) == 166, "securityVideoRetryDelay at 166");
static_assert(offsetof(haxsysconfig_tbl_t, apn) == 168, "apn at 168");
static_assert(offsetof(haxsysconfig_tbl_t, apnUserName) == 208, "apnUserName at 208");
static_assert(offsetof(haxsysconfig_tbl_t, apnPass) == 223, "apnPass at 223");
static_assert(offsetof(haxsysconfig_tbl_t, ifSmokeThenTakeVideo) == 238, "ifSmokeThenTakeVideo at 238");
static_assert(offsetof(haxsysconfig_tbl_t, bsmTemporaryDisableDurarion) == 239, "bsmTemporaryDisableDurarion at 239");
static_assert(offsetof(haxsysconfig_tbl_t, bsmSendPanelInfoInterval) == 240, "bsmSendPanelInfoInterval at 240");
static_assert(offsetof(haxsysconfig_tbl_t, bsmSendDeviceInfo) == 242, "bsmSendDeviceInfo at 242");
static_assert(offsetof(haxsysconfig_tbl_t, bsmMqttKeepAlive) == 244, "bsmMqttKeepAlive at 244");
static_assert(offsetof(haxsysconfig_tbl_t, bsmLedBlinkInterval) == 246, "bsmLedBlinkInterval at 246");
static_assert(offsetof(haxsysconfig_tbl_t, zwaveEnabled) == 248, "zwaveEnabled at 248");

/* ---- Operations (libstore, db_Hax_system_config.cpp) ----------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the single row into area->haxSysConfig without clearing the block
 * and without progress lines. 0 also without a row; 19 for a row with more
 * than the 45 known columns (they are still taken); 2 for a NULL area. */
uint32_t vtldb_getHaxSysConfigParams(struct shared_memory_s *area);

/* Copies record over the shared block, derives the manifest version from the
 * manifest URL of the Hax update block (vtldb_ModifyManifestVersion), then
 * stores columns 1 to 44 from the block (bound values). A failed statement
 * leaves the table behind the shared block. 45 for a NULL record, 2 without a
 * writable shared area, else the statement's result. */
uint32_t vtldb_modifyHaxSysConfigParams(const haxsysconfig_tbl_t *record);

/* Logs every field of the block at level 30000, without a header; the APN
 * password shows its column name only. */
void vtldb_haxSysConfigTbl_print(const struct shared_memory_s *area);

#ifdef __cplusplus
}
#endif

#endif /* DB_HAX_SYSTEM_CONFIG_H */
