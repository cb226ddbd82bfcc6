/*
 * The shared panel-state record: the whole state of the panel in one POSIX
 * shared-memory object ("/panelSharedMemory"). upkeepd creates and fills it;
 * every program maps it once, reads it directly, and changes fields through
 * libstore's setters.
 *
 * Every deliverable compiles this one definition, so its layout is fixed:
 * fixed-width fields only, explicit padding, and the offsets below asserted.
 * The member records are defined by their tables' headers (db_<Table>.h), the
 * device rows by shmem_devices.h and the run-time blocks by shmem_runtime.h.
 */
#ifndef SHMEM_H
#define SHMEM_H

#include "db_Cc1352.h"
#include "db_DialerConfig.h"
#include "db_Dialers.h"
#include "db_DialersSequences.h"
#include "db_Hax_system_config.h"
#include "db_IncomingPhones.h"
#include "db_KeyFobs.h"
#include "db_MefaProfiles.h"
#include "db_OutgoingPhones.h"
#include "db_PanelConfig.h"
#include "db_PanelStatus.h"
#include "db_PartitionInfo.h"
#include "db_PlimsotKeys.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_RsuHaxParameters.h"
#include "db_RsuParameters.h"
#include "db_SecTimers.h"
#include "db_Servers.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "db_Tags.h"
#include "db_UserInterfaces.h"
#include "db_Users.h"
#include "db_VideoProfiles.h"
#include "shmem_devices.h"
#include "shmem_runtime.h"

#include <stddef.h>
#include <stdint.h>

/* The name of the object, before the board environment's instance prefix. */
#define SHARED_MEMORY_NAME "/panelSharedMemory"

typedef struct shared_memory_s {
    /* monitoring-station account number; first in the area (the video upload reads its first 8 bytes) */
    accountNumber_s accountNumber;
    uint8_t pad_9;
    /* group counters: kept by the code that adds or removes an entry, recomputed by the reflection */
    uint16_t dialersCount;
    uint16_t userInterfacesCount;
    int16_t rfDetectorsCount;
    uint8_t keypadsCount;
    uint8_t keyFobsCount;
    uint8_t tagReadersCount;
    uint8_t rfInputsCount;
    uint8_t rfOutputsCount;
    uint8_t sirensCount;
    uint8_t incomingPhonesCount;
    uint8_t outgoingPhonesCount;
    /* white list, inactivity, camera token, installation code, guard PIN state ... */
    otherParameters_s otherParameters;
    /* the hax_sys_config row */
    haxsysconfig_tbl_t haxSysConfig;
    /* Hax inactivity window */
    inactivityHaxParams_s inactivityHaxParams;
    /* the dialersSequences row */
    dialsequences_tbl_t dialSequences;
    uint8_t pad_474[6];
    /* user interfaces by id 0 to 32; 32 is the guard user, 0 is never used */
    userinterfaces_tbl_t userInterfaces[USERINTERFACES_RECORDS];
    /* Ux3 lock flag and unlock time window */
    ux3Lock_s ux3Lock;
    uint8_t pad_3914[2];
    /* device rows by global device id; row 0 is the panel */
    Devices_s Devices[DEVICES_SHMEM_RECORDS];
    /* RF detector records by local id 0 to 128 (0 is never a detector) */
    rfdetectors_tbl_t detectors[RFDETECTORS_SHMEM_RECORDS];
    /* key-fob records by local id 0 to 10 */
    keyfobs_tbl_t keyFobs[KEYFOBS_SHMEM_RECORDS];
    uint8_t pad_67777[3];
    /* siren records by local id 0 to 8 */
    sirens_s Sirens[SIRENS_SHMEM_RECORDS];
    /* tag-reader records by local id 0 to 8 */
    tagreaders_tbl_t TagReaders[TAGREADERS_SHMEM_RECORDS];
    /* RF input records by local id 0 to 8 */
    rfinputs_tbl_t rfInputs[RFINPUTS_SHMEM_RECORDS];
    /* RF output records by local id 0 to 32 */
    rfoutputs_tbl_t rfOutputs[RFOUTPUTS_SHMEM_RECORDS];
    /* outgoing phone numbers, ids 0 to 19 */
    outgoingphones_tbl_t outgoingPhones[OUTGOING_PHONES_RECORDS];
    /* arming and reporting switches */
    miscellaneous_s miscellaneous;
    /* Wi-Fi settings, then the Wi-Fi link state */
    wifi_s wifi;
    uint8_t pad_76628[4];
    /* battery-bank installation parameters */
    controlPanelMirelParams_s controlPanelMirelParams;
    /* incoming phone numbers, ids 1 to 10 in entries 0 to 9 */
    incomingphones_tbl_t incomingPhones[INCOMING_PHONES_RECORDS];
    /* country, zone label, time zone, NTP servers */
    localization_s localization;
    /* dialer entries, in slot order (not id order) */
    dialers_tbl_t Dialers[MAX_DIALERS];
    /* the ktzKeys row */
    ktzKeys_tbl_t ktzKeys;
    /* the firmwareVersionsUrls row */
    firmwareVersionsUrls_tbl_t firmwareVersionsUrls;
    uint8_t pad_79855;
    /* partitions, safety events, ignore bitmaps, panel status */
    controlPanelStatus_s controlPanelStatus;
    /* periodic test, reset, ITR and communication-status settings */
    periodic_s periodic;
    /* mains present (run-time), then the mains-failure message settings */
    power_s power;
    /* five APN entries */
    gprsApns_s gprsApns;
    /* panel sounds */
    sound_s sound;
    /* entry and exit delays, the four security timer records, ringing duration */
    timerDelay_s timerDelay;
    /* the panel's own parameters */
    panelParameters_s panelParameters;
    /* perimeter notification beeps in the panel */
    perimeterBeeps_s perimeterBeeps;
    uint8_t pad_83493[3];
    /* duress PIN, DTMF code, service-tool password */
    passwords_s passwords;
    /* cellular settings, with the SMS and GPRS fields of the dialer configuration */
    cellular_s cellular;
    /* dialer configuration: MQTT and keep-alive part */
    dialerconfig_tbl_t dialerConfig;
    /* jamming settings */
    jamming_s jamming;
    /* the main back-end broker */
    mainBroker_s mainBroker;
    /* back-end topic slots; 0 to 6 by mqtt_topic_descriptor */
    mqttTopic_s mqttTopics[MQTT_TOPIC_SLOTS];
    uint8_t pad_88030[2];
    /* video profiles 0 to 11 */
    videoprofiles_tbl_t videoProfiles[VIDEO_PROFILES_RECORDS];
    /* camera flash, OTA and semi-arm settings */
    videoProfileSettings_s videoProfileSettings;
    uint8_t pad_88522[2];
    /* update-server block */
    rsuparameters_tbl_t rsuParameters;
    /* the rsuHaxParameters row */
    rsuhaxparameters_tbl_t rsuHaxParameters;
    uint8_t pad_88942[2];
    /* Mefa capture profiles 0 to 2 */
    mefaprofiles_tbl_t mefaProfiles[MEFA_PROFILES_RECORDS];
    /* radio chips 0 to 2 */
    cc1352_tbl_t cc1352[CC1352_RECORDS];
    /* Sigfox settings and counters of the dialer configuration */
    sigfox_s sigfox;
    /* run-time values never stored; the only member that may survive a re-creation */
    noDBParameters_s noDBParameters;
    /* arming ability per sec_partition */
    uint32_t armingAbility[ARMING_ABILITY_COUNT];
    uint8_t pad_90268[4];
    /* tags 1 to 32; record 0 carries the tags header */
    tags_tbl_t tags[TAGS_RECORDS];
    /* users 1 to 32; record 0 carries the users header */
    users_tbl_t users[USERS_RECORDS];
    /* Plimsot key slots */
    plimsotkeys_tbl_t plimsotKeys[MAX_PLIMSOT_TAGS];
    uint8_t pad_100022[2];
} shared_memory_s;

#define SHARED_MEMORY_SIZE 100024

static_assert(offsetof(shared_memory_s, accountNumber) == 0, "accountNumber at 0");
static_assert(offsetof(shared_memory_s, dialersCount) == 10, "dialersCount at 10");
static_assert(offsetof(shared_memory_s, userInterfacesCount) == 12, "userInterfacesCount at 12");
static_assert(offsetof(shared_memory_s, rfDetectorsCount) == 14, "rfDetectorsCount at 14");
static_assert(offsetof(shared_memory_s, keypadsCount) == 16, "keypadsCount at 16");
static_assert(offsetof(shared_memory_s, keyFobsCount) == 17, "keyFobsCount at 17");
static_assert(offsetof(shared_memory_s, tagReadersCount) == 18, "tagReadersCount at 18");
static_assert(offsetof(shared_memory_s, rfInputsCount) == 19, "rfInputsCount at 19");
static_assert(offsetof(shared_memory_s, rfOutputsCount) == 20, "rfOutputsCount at 20");
static_assert(offsetof(shared_memory_s, sirensCount) == 21, "sirensCount at 21");
static_assert(offsetof(shared_memory_s, incomingPhonesCount) == 22, "incomingPhonesCount at 22");
static_assert(offsetof(shared_memory_s, outgoingPhonesCount) == 23, "outgoingPhonesCount at 23");
static_assert(offsetof(shared_memory_s, otherParameters) == 24, "otherParameters at 24");
static_assert(offsetof(shared_memory_s, haxSysConfig) == 160, "haxSysConfig at 160");
static_assert(offsetof(shared_memory_s, inactivityHaxParams) == 412, "inactivityHaxParams at 412");
static_assert(offsetof(shared_memory_s, dialSequences) == 428, "dialSequences at 428");
static_assert(offsetof(shared_memory_s, userInterfaces) == 480, "userInterfaces at 480");
static_assert(offsetof(shared_memory_s, ux3Lock) == 3912, "ux3Lock at 3912");
static_assert(offsetof(shared_memory_s, Devices) == 3916, "Devices at 3916");
static_assert(offsetof(shared_memory_s, detectors) == 31108, "detectors at 31108");
static_assert(offsetof(shared_memory_s, keyFobs) == 67744, "keyFobs at 67744");
static_assert(offsetof(shared_memory_s, Sirens) == 67780, "Sirens at 67780");
static_assert(offsetof(shared_memory_s, TagReaders) == 68680, "TagReaders at 68680");
static_assert(offsetof(shared_memory_s, rfInputs) == 69796, "rfInputs at 69796");
static_assert(offsetof(shared_memory_s, rfOutputs) == 70588, "rfOutputs at 70588");
static_assert(offsetof(shared_memory_s, outgoingPhones) == 76000, "outgoingPhones at 76000");
static_assert(offsetof(shared_memory_s, miscellaneous) == 76400, "miscellaneous at 76400");
static_assert(offsetof(shared_memory_s, wifi) == 76404, "wifi at 76404");
static_assert(offsetof(shared_memory_s, controlPanelMirelParams) == 76632, "controlPanelMirelParams at 76632");
static_assert(offsetof(shared_memory_s, incomingPhones) == 76664, "incomingPhones at 76664");
static_assert(offsetof(shared_memory_s, localization) == 76864, "localization at 76864");
static_assert(offsetof(shared_memory_s, Dialers) == 77442, "Dialers at 77442");
static_assert(offsetof(shared_memory_s, ktzKeys) == 79554, "ktzKeys at 79554");
static_assert(offsetof(shared_memory_s, firmwareVersionsUrls) == 79655, "firmwareVersionsUrls at 79655");
static_assert(offsetof(shared_memory_s, controlPanelStatus) == 79856, "controlPanelStatus at 79856");
static_assert(offsetof(shared_memory_s, periodic) == 81720, "periodic at 81720");
static_assert(offsetof(shared_memory_s, power) == 81744, "power at 81744");
static_assert(offsetof(shared_memory_s, gprsApns) == 81750, "gprsApns at 81750");
static_assert(offsetof(shared_memory_s, sound) == 83350, "sound at 83350");
static_assert(offsetof(shared_memory_s, timerDelay) == 83358, "timerDelay at 83358");
static_assert(offsetof(shared_memory_s, panelParameters) == 83380, "panelParameters at 83380");
static_assert(offsetof(shared_memory_s, perimeterBeeps) == 83492, "perimeterBeeps at 83492");
static_assert(offsetof(shared_memory_s, passwords) == 83496, "passwords at 83496");
static_assert(offsetof(shared_memory_s, cellular) == 83536, "cellular at 83536");
static_assert(offsetof(shared_memory_s, dialerConfig) == 83712, "dialerConfig at 83712");
static_assert(offsetof(shared_memory_s, jamming) == 83732, "jamming at 83732");
static_assert(offsetof(shared_memory_s, mainBroker) == 83742, "mainBroker at 83742");
static_assert(offsetof(shared_memory_s, mqttTopics) == 84130, "mqttTopics at 84130");
static_assert(offsetof(shared_memory_s, videoProfiles) == 88032, "videoProfiles at 88032");
static_assert(offsetof(shared_memory_s, videoProfileSettings) == 88512, "videoProfileSettings at 88512");
static_assert(offsetof(shared_memory_s, rsuParameters) == 88524, "rsuParameters at 88524");
static_assert(offsetof(shared_memory_s, rsuHaxParameters) == 88680, "rsuHaxParameters at 88680");
static_assert(offsetof(shared_memory_s, mefaProfiles) == 88944, "mefaProfiles at 88944");
static_assert(offsetof(shared_memory_s, cc1352) == 89088, "cc1352 at 89088");
static_assert(offsetof(shared_memory_s, sigfox) == 89172, "sigfox at 89172");
static_assert(offsetof(shared_memory_s, noDBParameters) == 89244, "noDBParameters at 89244");
static_assert(offsetof(shared_memory_s, armingAbility) == 90232, "armingAbility at 90232");
static_assert(offsetof(shared_memory_s, tags) == 90272, "tags at 90272");
static_assert(offsetof(shared_memory_s, users) == 91064, "users at 91064");
static_assert(offsetof(shared_memory_s, plimsotKeys) == 99512, "plimsotKeys at 99512");
static_assert(sizeof(shared_memory_s) == SHARED_MEMORY_SIZE, "shared_memory_s is 100024 bytes");

static_assert(alignof(shared_memory_s) == 8, "shared_memory_s is 8-aligned");

/* ---- Attachment and creation ------------------------------------------------ */

/* The read-only mapping of the area, made on the first call and kept for the
 * life of the process; NULL while the object does not exist (or is not yet
 * its full size), and the next call tries again. */
const shared_memory_s *vtldb_getSharedMemory(void);

/* The writable mapping, the same way. */
shared_memory_s *getSharedMemoryWritable(void);

/* Creates the area, or re-creates it in place (the mappings other programs
 * hold stay valid). keepNoDbParameters keeps the run-time block. 0, or 2 on
 * any failure. Only upkeepd calls it. */
uint32_t vtldb_initSharedMemory(uint8_t keepNoDbParameters);

/* Clears the whole run-time block. */
void vtldb_resetNoDBParameters(void);

/* Closes this process's database connection (before a software update). */
void vtldb_close(void);

#endif /* SHMEM_H */
