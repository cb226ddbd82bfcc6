/*
 * Run-time members of the shared panel-state record: the panel part
 * (controlPanelStatus), the block of values that are never stored in the
 * configuration database (noDBParameters) and the arming ability per
 * partition. Only noDBParameters may survive a re-creation of the area, so it
 * is one block that can be copied aside and back whole.
 */
#ifndef SHMEM_RUNTIME_H
#define SHMEM_RUNTIME_H

#include "db_PanelStatus.h"
#include "security_vtl.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* ---- controlPanelStatus --------------------------------------------------- */

/* The panel part is the panel_status row record (partitions, safety events,
 * ignore bitmaps, status fields). */
typedef panelstatus_tbl_t controlPanelStatus_s;

/* ---- armingAbility -------------------------------------------------------- */

/* One unsigned 32-bit arming ability per sec_partition. */
#define ARMING_ABILITY_COUNT 9
/* The count is a plain number, so a change of MAX_PARTITION_ID stops the build here until the
   number follows. Without the check, an array sized by the old count would be too short for the
   new partition. */
static_assert(ARMING_ABILITY_COUNT == MAX_PARTITION_ID, "one arming ability per partition");

/* ---- Records inside noDBParameters ---------------------------------------- */

/* A monotonic time as the board's 32-bit C library keeps it: seconds and
 * nanoseconds, never a struct timespec (its width differs between machines). */
typedef struct {
    /* A clock value with a 64-bit seconds field has to be narrowed when it is stored here. 32
       signed bits hold 2147483647 seconds, about 68 years of monotonic time. */
    int32_t seconds;
    /* A normalised time keeps this between 0 and 999999999, which fits in 31 bits, so narrowing it
       loses nothing. */
    int32_t nanoseconds;
} noDBMonotonicTime_s;

/* Two 4-byte members leave no padding. A struct timespec takes 16 bytes on 64-bit Linux, and using
   it here would move each member of noDBParameters_s that follows the first time. */
static_assert(sizeof(noDBMonotonicTime_s) == 8, "noDBMonotonicTime_s is 8 bytes");
static_assert(offsetof(noDBMonotonicTime_s, seconds) == 0, "seconds at 0");
static_assert(offsetof(noDBMonotonicTime_s, nanoseconds) == 4, "nanoseconds at 4");

/* The power manager's status record, kept as supplyd hands it over; the bytes
 * named supplyd_* are supplyd's own and are stored unchanged. */
typedef struct {
    /* The only member wider than a byte. Standing first, it gives the record an alignment of 2 and
       no gaps: 2 bytes here and 12 single bytes make 14. The largest value it can hold is 65535,
       or 65.535 V. */
    uint16_t batteryVoltage; /* millivolts */
    /* The number in a supplyd_* name is the byte's offset in the record, so a byte that moves must
       also be renamed. */
    uint8_t supplyd_2;
    /* This flag and the next are alternatives, not two levels of warning: which one counts depends
       on the edition, so code that reads them has to choose by edition as
       vtldb_updatePowerManagerStatus is declared to do. */
    uint8_t lowBattery;     /* flag, editions other than Hax */
    uint8_t lowBatteryHax;  /* flag, Hax edition */
    uint8_t deadBattery;    /* flag */
    uint8_t batteryPresent; /* flag */
    uint8_t batteryGood;  /* flag, Hax edition */
    uint8_t fullyCharged; /* flag, Hax edition */
    uint8_t charging;     /* flag */
    uint8_t secondBatteryFailure; /* flag: charging fault */
    uint8_t supplyd_11;
    uint8_t mainsPresent; /* flag: 220 V present */
    uint8_t supplyd_13;
} powerManagerStatus_s;

#define POWER_MANAGER_STATUS_SIZE 14
/* The record is taken over whole from another program, so both sides must agree on each byte. The
   size alone does not prove that, because two flags could change places and still give 14; the
   offset checks below catch such a swap. */
static_assert(sizeof(powerManagerStatus_s) == POWER_MANAGER_STATUS_SIZE, "powerManagerStatus_s is 14 bytes");
static_assert(offsetof(powerManagerStatus_s, batteryVoltage) == 0, "batteryVoltage at 0");
static_assert(offsetof(powerManagerStatus_s, supplyd_2) == 2, "supplyd_2 at 2");
static_assert(offsetof(powerManagerStatus_s, lowBattery) == 3, "lowBattery at 3");
static_assert(offsetof(powerManagerStatus_s, lowBatteryHax) == 4, "lowBatteryHax at 4");
static_assert(offsetof(powerManagerStatus_s, deadBattery) == 5, "deadBattery at 5");
static_assert(offsetof(powerManagerStatus_s, batteryPresent) == 6, "batteryPresent at 6");
static_assert(offsetof(powerManagerStatus_s, batteryGood) == 7, "batteryGood at 7");
static_assert(offsetof(powerManagerStatus_s, fullyCharged) == 8, "fullyCharged at 8");
static_assert(offsetof(powerManagerStatus_s, charging) == 9, "charging at 9");
static_assert(offsetof(powerManagerStatus_s, secondBatteryFailure) == 10, "secondBatteryFailure at 10");
static_assert(offsetof(powerManagerStatus_s, supplyd_11) == 11, "supplyd_11 at 11");
static_assert(offsetof(powerManagerStatus_s, mainsPresent) == 12, "mainsPresent at 12");
static_assert(offsetof(powerManagerStatus_s, supplyd_13) == 13, "supplyd_13 at 13");

/* ---- noDBParameters --------------------------------------------------------- */

#define NODB_MODEM_APP_VERSION_SIZE 7      /* 6 characters and the terminator */
#define NODB_MODEM_BETA_APP_VERSION_SIZE 4 /* 3 characters and the terminator */
#define NODB_MODEM_MODEL_SIZE 16           /* 15 characters and the terminator */
/* Copy and compare with this length, never with strlen or a plain %s, which would run on into the
   bytes that follow. Printing needs a precision, as in %.15s. */
#define NODB_IMEI_LENGTH 15                /* no terminator */
/* A 19-digit number is stored as one '0' and then the 19 digits, so the last digit is always at
   index 19. A reader cannot tell a padding '0' from a digit by its position alone. */
#define NODB_ICCID_LENGTH 20               /* no terminator; right-aligned, '0' on the left */
#define NODB_MCC_MNC_SIZE 5                /* 4 characters and the terminator */
/* Valid indexes are 0 to 8, the same range of kinds that vtldb_updateResetLimitedLogsCounters
   accepts. */
#define NODB_LIMITED_LOGS_KINDS 9
#define NODB_DNS_SERVERS_PER_INTERFACE 2
#define NODB_DNS_SERVER_SIZE 100 /* 99 characters and the terminator */
#define NODB_IP_ADDRESS_SIZE 16  /* 15 characters and the terminator */
#define NODB_MODEM_SW_PACKAGE_VERSION_SIZE 128

/* The two marker values of _devMgrTestMode (any other value: normal sending). */
#define DEVMGR_TEST_MODE_SILENT 0x7E57A0A0u
/* The two markers differ only in their low byte (A0 and D0), so a test must compare all 32 bits. A
   cleared field matches neither and therefore means normal sending. */
#define DEVMGR_TEST_MODE_DUMP 0x7E57A0D0u

/* First index of _dnsServers. */
enum noDBDnsInterface_e : uint32_t {
    /* These values fix where each interface's servers lie: with 2 servers of 100 bytes, LTE takes
       bytes 0 to 199 of _dnsServers, WIFI 200 to 399 and ETH 400 to 599. Renumbering them would
       make programs built earlier read another interface's servers. */
    NODB_DNS_LTE = 0,
    NODB_DNS_WIFI = 1,
    NODB_DNS_ETH = 2,
    /* The number of interfaces, not an index. A new interface goes before it and adds 200 bytes to
       the block, which the size and offset checks below then report. */
    NODB_DNS_INTERFACES = 3,
};

/* Each gap that alignment needs is written out as a pad_ member named after its offset, so the
   record has no unnamed bytes. It holds fixed-width values and character arrays but no pointers,
   which is why it can be copied aside and back as plain bytes and read by programs that map the
   area at different addresses. */
typedef struct {
    uint32_t _moduleSoftwareVersion;
    char _modemAppVersion[NODB_MODEM_APP_VERSION_SIZE];
    char _modemBetaAppVersion[NODB_MODEM_BETA_APP_VERSION_SIZE];
    char _modemModel[NODB_MODEM_MODEL_SIZE];
    /* Fills bytes 31 to 45 completely, and _iccid starts at 46 with no zero byte between them. */
    char _imei[NODB_IMEI_LENGTH];
    char _iccid[NODB_ICCID_LENGTH];
    uint8_t _signalQualityMethod;
    uint8_t _csqLevel; /* 0..31 */
    /* RSRP is normally given in negative dBm, down to about -140, which a signed byte (lowest
       value -128) could not hold. */
    int16_t _rsrp;
    uint8_t _signalQualityValue;   /* 0..7 */
    uint8_t _isCellularRegistered; /* flag */
    char _providerMcc[NODB_MCC_MNC_SIZE];
    char _providerMnc[NODB_MCC_MNC_SIZE];
    uint8_t _radioTech; /* 0 not attached, 1 2G, 2 3G, 3 4G */
    uint8_t pad_83;
    uint32_t _radioTechForVci;
    uint8_t _radioTechForVciSaved; /* flag */
    uint8_t pad_89[3];
    uint32_t _radioTechDetailed;   /* 1..18 */
    /* Holds the opening time rather than a flag, so the time left can be worked out. With
       VOICE_WINDOW_SECONDS at 600, a window opened at second 1000 has 150 seconds left at 1450 and
       is over at 1600. */
    uint32_t _voiceWindowOpenTime; /* monotonic seconds, 0 closed */
    uint32_t _voiceOperationMode;
    powerManagerStatus_s _powerManagerStatus;
    uint8_t _resetLimitedLogsCounters[NODB_LIMITED_LOGS_KINDS];
    uint8_t pad_127;
    uint32_t _prevArmType;                       /* 0..15 */
    uint32_t _prevArmForced;                     /* 0, 1, 2 */
    /* Test for the unknown marker before subtracting: in 32-bit unsigned arithmetic 1000 -
       0xFFFFFFFF gives 1001, which looks like a real interval. Clearing the block leaves 0 here,
       which is not the marker. */
    uint32_t _prevArmChangeTimeValue;            /* seconds; 0xFFFFFFFF unknown */
    uint8_t _isResetRequiredDueToConfUpdateByMp; /* flag */
    uint8_t pad_141[3];
    uint32_t _postStartInitStatus;
    uint8_t _testButtonsMode;
    uint8_t _isInFlightData; /* flag */
    uint8_t _mqttConnStatus;
    uint8_t pad_151;
    uint32_t _deviceInfoStatus; /* 0 none, 1 installation mode, 2 signal-strength test */
    uint16_t _stunSrvPortInUse;
    uint8_t pad_158[2];
    uint32_t _rsuCommand;
    uint8_t _isVideoTransfering;       /* flag */
    uint8_t _rfDeviceIdInFileTransfer; /* 0 none */
    uint8_t _zwaveDetectStatus;
    /* Server s of interface i starts at offset 167 + 200 * i + 100 * s, so the second ETH server
       is at 667. The odd start does no harm because characters need no alignment. */
    char _dnsServers[NODB_DNS_INTERFACES][NODB_DNS_SERVERS_PER_INTERFACE][NODB_DNS_SERVER_SIZE];
    uint8_t _maintenanceProtoActive; /* flag */
    uint8_t _isSimCardAvailable;     /* flag */
    uint8_t pad_769[3];
    uint32_t _armDisarmInitiatorId;
    uint8_t _isNewArmDisarmInitiator; /* flag */
    uint8_t _armDisarmInitiatorType;
    uint8_t _rsuDownloadStatus;
    uint8_t _errorStatus;
    /* Takes the tsuErrorCode values. The setter is declared to replace an unknown code by
       MP_TSU_OTHER_ERROR, so 26 would be stored as 25. */
    uint32_t _tsuErrorStatus;
    uint8_t _rsuSoftwareType;
    uint8_t _isPreventSigfoxApplicationMessages; /* flag */
    uint8_t _onlyJammingAlarm;                   /* flag */
    uint8_t _volteStatus;
    uint8_t _dialMngUpAndRunning; /* flag */
    uint8_t _posesePanicAcked;    /* flag */
    char _ipAddress[NODB_IP_ADDRESS_SIZE];
    uint8_t _detectionINIisSent; /* flag */
    uint8_t _posesoTimeApplied;  /* flag */
    char _modemSoftwarePackageVersion[NODB_MODEM_SW_PACKAGE_VERSION_SIZE];
    uint8_t _voiceCallIsActive; /* flag */
    uint8_t pad_937[3];
    /* Test the seconds alone for "none", since a valid time can have 0 nanoseconds. */
    noDBMonotonicTime_s _voiceTalkStartPoint; /* seconds 0: none */
    noDBMonotonicTime_s _voiceCallChangeTime;
    /* Has to be saved and put back around any clearing of the block, because it dates the area and
       not its latest fill. Being monotonic, it is unaffected when the wall clock is set. */
    noDBMonotonicTime_s _startTime; /* creation of the area */
    uint8_t _virtualBeaconActive;   /* flag */
    uint8_t _baudRateLevel;         /* 0..3 */
    uint8_t _isBaudRateChanged;     /* flag */
    char _simMcc[NODB_MCC_MNC_SIZE];
    char _simMnc[NODB_MCC_MNC_SIZE];
    uint8_t _rssiReportJammingState; /* 0 not set, 1 started, 2 stopped */
    uint8_t _cancelForceReboot;      /* flag */
    uint8_t _batteryState;
    uint8_t _preferredNetworkDisconnectAfterPNN; /* flag */
    /* Brings the last member to 984, a multiple of 4. The record then ends at 988 and needs no
       padding after it. */
    uint8_t pad_981[3];
    /* periphd's test mode: while it holds DEVMGR_TEST_MODE_SILENT or
     * DEVMGR_TEST_MODE_DUMP, periphd sends nothing to radiod. */
    uint32_t _devMgrTestMode;
} noDBParameters_s;

#define NODB_PARAMETERS_SIZE 988
/* Programs that share the area must be built with the same layout. Adding, removing or resizing a
   member normally stops the build here, and the number should change only together with all of
   them. */
static_assert(sizeof(noDBParameters_s) == NODB_PARAMETERS_SIZE, "noDBParameters_s is 988 bytes");
/* No member needs more than 4-byte alignment. A uint64_t, where it is 8-aligned, would raise this
   to 8 and round the size up from 988 to 992. */
static_assert(alignof(noDBParameters_s) == 4, "noDBParameters_s is 4-aligned");
/* The size check misses members that trade places: swapping _armDisarmInitiatorType and
   _rsuDownloadStatus still gives 988 bytes. These offset checks, one for each member, make such a
   swap fail by name. */
static_assert(offsetof(noDBParameters_s, _moduleSoftwareVersion) == 0, "_moduleSoftwareVersion at 0");
static_assert(offsetof(noDBParameters_s, _modemAppVersion) == 4, "_modemAppVersion at 4");
static_assert(offsetof(noDBParameters_s, _modemBetaAppVersion) == 11, "_modemBetaAppVersion at 11");
static_assert(offsetof(noDBParameters_s, _modemModel) == 15, "_modemModel at 15");
static_assert(offsetof(noDBParameters_s, _imei) == 31, "_imei at 31");
static_assert(offsetof(noDBParameters_s, _iccid) == 46, "_iccid at 46");
static_assert(offsetof(noDBParameters_s, _signalQualityMethod) == 66, "_signalQualityMethod at 66");
static_assert(offsetof(noDBParameters_s, _csqLevel) == 67, "_csqLevel at 67");
static_assert(offsetof(noDBParameters_s, _rsrp) == 68, "_rsrp at 68");
static_assert(offsetof(noDBParameters_s, _signalQualityValue) == 70, "_signalQualityValue at 70");
static_assert(offsetof(noDBParameters_s, _isCellularRegistered) == 71, "_isCellularRegistered at 71");
static_assert(offsetof(noDBParameters_s, _providerMcc) == 72, "_providerMcc at 72");
static_assert(offsetof(noDBParameters_s, _providerMnc) == 77, "_providerMnc at 77");
static_assert(offsetof(noDBParameters_s, _radioTech) == 82, "_radioTech at 82");
/* The pads are checked too, so a byte taken from one for a new flag has to be entered here on
   purpose. */
static_assert(offsetof(noDBParameters_s, pad_83) == 83, "pad_83 at 83");
static_assert(offsetof(noDBParameters_s, _radioTechForVci) == 84, "_radioTechForVci at 84");
static_assert(offsetof(noDBParameters_s, _radioTechForVciSaved) == 88, "_radioTechForVciSaved at 88");
static_assert(offsetof(noDBParameters_s, pad_89) == 89, "pad_89 at 89");
static_assert(offsetof(noDBParameters_s, _radioTechDetailed) == 92, "_radioTechDetailed at 92");
static_assert(offsetof(noDBParameters_s, _voiceWindowOpenTime) == 96, "_voiceWindowOpenTime at 96");
static_assert(offsetof(noDBParameters_s, _voiceOperationMode) == 100, "_voiceOperationMode at 100");
static_assert(offsetof(noDBParameters_s, _powerManagerStatus) == 104, "_powerManagerStatus at 104");
static_assert(offsetof(noDBParameters_s, _resetLimitedLogsCounters) == 118, "_resetLimitedLogsCounters at 118");
static_assert(offsetof(noDBParameters_s, pad_127) == 127, "pad_127 at 127");
static_assert(offsetof(noDBParameters_s, _prevArmType) == 128, "_prevArmType at 128");
static_assert(offsetof(noDBParameters_s, _prevArmForced) == 132, "_prevArmForced at 132");
static_assert(offsetof(noDBParameters_s, _prevArmChangeTimeValue) == 136, "_prevArmChangeTimeValue at 136");
static_assert(offsetof(noDBParameters_s, _isResetRequiredDueToConfUpdateByMp) == 140,
              "_isResetRequiredDueToConfUpdateByMp at 140");
static_assert(offsetof(noDBParameters_s, pad_141) == 141, "pad_141 at 141");
static_assert(offsetof(noDBParameters_s, _postStartInitStatus) == 144, "_postStartInitStatus at 144");
static_assert(offsetof(noDBParameters_s, _testButtonsMode) == 148, "_testButtonsMode at 148");
static_assert(offsetof(noDBParameters_s, _isInFlightData) == 149, "_isInFlightData at 149");
static_assert(offsetof(noDBParameters_s, _mqttConnStatus) == 150, "_mqttConnStatus at 150");
static_assert(offsetof(noDBParameters_s, pad_151) == 151, "pad_151 at 151");
static_assert(offsetof(noDBParameters_s, _deviceInfoStatus) == 152, "_deviceInfoStatus at 152");
static_assert(offsetof(noDBParameters_s, _stunSrvPortInUse) == 156, "_stunSrvPortInUse at 156");
static_assert(offsetof(noDBParameters_s, pad_158) == 158, "pad_158 at 158");
static_assert(offsetof(noDBParameters_s, _rsuCommand) == 160, "_rsuCommand at 160");
static_assert(offsetof(noDBParameters_s, _isVideoTransfering) == 164, "_isVideoTransfering at 164");
static_assert(offsetof(noDBParameters_s, _rfDeviceIdInFileTransfer) == 165, "_rfDeviceIdInFileTransfer at 165");
static_assert(offsetof(noDBParameters_s, _zwaveDetectStatus) == 166, "_zwaveDetectStatus at 166");
static_assert(offsetof(noDBParameters_s, _dnsServers) == 167, "_dnsServers at 167");
/* 767 is 167 + 3 * 2 * 100, so this is the first offset to fail when one of the DNS dimensions
   changes. */
static_assert(offsetof(noDBParameters_s, _maintenanceProtoActive) == 767, "_maintenanceProtoActive at 767");
static_assert(offsetof(noDBParameters_s, _isSimCardAvailable) == 768, "_isSimCardAvailable at 768");
static_assert(offsetof(noDBParameters_s, pad_769) == 769, "pad_769 at 769");
static_assert(offsetof(noDBParameters_s, _armDisarmInitiatorId) == 772, "_armDisarmInitiatorId at 772");
static_assert(offsetof(noDBParameters_s, _isNewArmDisarmInitiator) == 776, "_isNewArmDisarmInitiator at 776");
static_assert(offsetof(noDBParameters_s, _armDisarmInitiatorType) == 777, "_armDisarmInitiatorType at 777");
static_assert(offsetof(noDBParameters_s, _rsuDownloadStatus) == 778, "_rsuDownloadStatus at 778");
static_assert(offsetof(noDBParameters_s, _errorStatus) == 779, "_errorStatus at 779");
static_assert(offsetof(noDBParameters_s, _tsuErrorStatus) == 780, "_tsuErrorStatus at 780");
static_assert(offsetof(noDBParameters_s, _rsuSoftwareType) == 784, "_rsuSoftwareType at 784");
static_assert(offsetof(noDBParameters_s, _isPreventSigfoxApplicationMessages) == 785,
              "_isPreventSigfoxApplicationMessages at 785");
static_assert(offsetof(noDBParameters_s, _onlyJammingAlarm) == 786, "_onlyJammingAlarm at 786");
static_assert(offsetof(noDBParameters_s, _volteStatus) == 787, "_volteStatus at 787");
static_assert(offsetof(noDBParameters_s, _dialMngUpAndRunning) == 788, "_dialMngUpAndRunning at 788");
static_assert(offsetof(noDBParameters_s, _posesePanicAcked) == 789, "_posesePanicAcked at 789");
static_assert(offsetof(noDBParameters_s, _ipAddress) == 790, "_ipAddress at 790");
static_assert(offsetof(noDBParameters_s, _detectionINIisSent) == 806, "_detectionINIisSent at 806");
static_assert(offsetof(noDBParameters_s, _posesoTimeApplied) == 807, "_posesoTimeApplied at 807");
static_assert(offsetof(noDBParameters_s, _modemSoftwarePackageVersion) == 808, "_modemSoftwarePackageVersion at 808");
static_assert(offsetof(noDBParameters_s, _voiceCallIsActive) == 936, "_voiceCallIsActive at 936");
static_assert(offsetof(noDBParameters_s, pad_937) == 937, "pad_937 at 937");
static_assert(offsetof(noDBParameters_s, _voiceTalkStartPoint) == 940, "_voiceTalkStartPoint at 940");
static_assert(offsetof(noDBParameters_s, _voiceCallChangeTime) == 948, "_voiceCallChangeTime at 948");
static_assert(offsetof(noDBParameters_s, _startTime) == 956, "_startTime at 956");
static_assert(offsetof(noDBParameters_s, _virtualBeaconActive) == 964, "_virtualBeaconActive at 964");
static_assert(offsetof(noDBParameters_s, _baudRateLevel) == 965, "_baudRateLevel at 965");
static_assert(offsetof(noDBParameters_s, _isBaudRateChanged) == 966, "_isBaudRateChanged at 966");
static_assert(offsetof(noDBParameters_s, _simMcc) == 967, "_simMcc at 967");
static_assert(offsetof(noDBParameters_s, _simMnc) == 972, "_simMnc at 972");
static_assert(offsetof(noDBParameters_s, _rssiReportJammingState) == 977, "_rssiReportJammingState at 977");
static_assert(offsetof(noDBParameters_s, _cancelForceReboot) == 978, "_cancelForceReboot at 978");
static_assert(offsetof(noDBParameters_s, _batteryState) == 979, "_batteryState at 979");
static_assert(offsetof(noDBParameters_s, _preferredNetworkDisconnectAfterPNN) == 980,
              "_preferredNetworkDisconnectAfterPNN at 980");
static_assert(offsetof(noDBParameters_s, pad_981) == 981, "pad_981 at 981");
static_assert(offsetof(noDBParameters_s, _devMgrTestMode) == 984, "_devMgrTestMode at 984");

#endif /* SHMEM_RUNTIME_H */
