/*
 * libmsgkit: the monitoring events of the panel.
 *
 * Every program reports an event to the monitoring station through one
 * builder MESSENGER_Send<CODE>Event. A builder fills the prefix of a posese
 * event record and the data after its text header; the completion step
 * (sendPoseseEventToMessenger) writes the 25-character header and publishes
 * the record to the messenger on "Process/MSME", command 0.
 *
 * The library has no threads and no state of its own beyond the shared-area
 * mapping of libstore and a thread's taking time (msgkit::TakingTime);
 * everything runs in the caller's thread. Builders return nothing: a refused
 * or failed event is logged only.
 */
#ifndef MSGKIT_H
#define MSGKIT_H

#include "db_RfDetectors.h"
#include "db_UserInterfaces.h"

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* ---- The event record ("Process/MSME" command 0) --------------------------- */

/* The text: a 25-character header, then the code's data; no terminator. The
 * messenger refuses a text longer than 107 characters. */
#define POSESE_HEADER_LENGTH 25
#define POSESE_MAX_TEXT_LENGTH 107
#define POSESE_PREFIX_SIZE 28
/* Session of an event that answers no remote command. */
#define POSESE_UNSOLICITED_SESSION 4095u

/* What the messenger reads, byte for byte (little-endian); the published
 * message is POSESE_PREFIX_SIZE + textLength bytes of it.
 *
 * The event's time travels with it: takenAt (the word at offset 8, which
 * the station never sees) holds the board seconds at which the event was
 * taken, and header positions 3 to 8 its time status as of then. The
 * completion step stamps both when it builds the event, so an event held
 * anywhere on its road (a program's broker client through a broker outage,
 * the messenger's queue, a station outage) still tells when it happened.
 * takenAt 0: not stamped (the clock was not set); the messenger stamps it
 * when it takes it. */
typedef struct {
    uint32_t dialSequence;  /* PoseseDialSequence_e */
    uint32_t comFaultClass; /* PoseseComFaultClass_e */
    uint32_t takenAt;       /* board seconds of the taking; 0 none */
    uint8_t priority;       /* 1 to 5 */
    uint8_t reserved_13;    /* 0 */
    uint16_t textLength;    /* 25 + the code's data length */
    uint16_t session;       /* of the remote command answered; POSESE_UNSOLICITED_SESSION */
    uint8_t dialerList[8];  /* custom dialer sequence; zero but for ISC */
    uint8_t reserved_26[2]; /* 0 */
    char text[POSESE_MAX_TEXT_LENGTH];
    uint8_t pad_135; /* not published */
} PoseseEvent;

#define POSESE_EVENT_SIZE 136
static_assert(sizeof(PoseseEvent) == POSESE_EVENT_SIZE, "PoseseEvent is 136 bytes");
static_assert(offsetof(PoseseEvent, dialSequence) == 0, "dialSequence at 0");
static_assert(offsetof(PoseseEvent, comFaultClass) == 4, "comFaultClass at 4");
static_assert(offsetof(PoseseEvent, takenAt) == 8, "takenAt at 8");
static_assert(offsetof(PoseseEvent, priority) == 12, "priority at 12");
static_assert(offsetof(PoseseEvent, reserved_13) == 13, "reserved_13 at 13");
static_assert(offsetof(PoseseEvent, textLength) == 14, "textLength at 14");
static_assert(offsetof(PoseseEvent, session) == 16, "session at 16");
static_assert(offsetof(PoseseEvent, dialerList) == 18, "dialerList at 18");
static_assert(offsetof(PoseseEvent, reserved_26) == 26, "reserved_26 at 26");
static_assert(offsetof(PoseseEvent, text) == POSESE_PREFIX_SIZE, "text at 28");
static_assert(offsetof(PoseseEvent, pad_135) == 135, "pad_135 at 135");

typedef enum {
    POSESE_DIAL_COMFORT = 0,
    POSESE_DIAL_SECURITY = 1,
    POSESE_DIAL_TEST = 2,
} PoseseDialSequence_e;

typedef enum {
    POSESE_CLASS_INFO = 0,
    POSESE_CLASS_SECURITY = 1,
    POSESE_CLASS_TECHNICAL = 2,
    POSESE_CLASS_ALARM = 3,
    POSESE_CLASS_VIDEO_ALARM = 4,
} PoseseComFaultClass_e;

/* Event types: header letters "ACSIT". */
typedef enum {
    E_EVENT_TYPE_ALERT = 0,
    E_EVENT_TYPE_COMFORT = 1,
    E_EVENT_TYPE_SECURITY = 2,
    E_EVENT_TYPE_INFORMATIVE = 3,
    E_EVENT_TYPE_TECHNICAL = 4,
} PoseseEventType_e;

/* Event statuses 0 to 5: header letters "ADOCXN"; 5 ("N") for a builder
 * without a status argument. */
#define POSESE_EVENT_STATUS_NONE 5u

/* Event code indexes (into the code table) of the events built here. */
#define POSESE_CODE_CMI 0u
#define POSESE_CODE_IFH 11u
#define POSESE_CODE_IAE 8u
#define POSESE_CODE_ICS 17u
#define POSESE_CODE_IDE 18u
#define POSESE_CODE_IFM 21u
#define POSESE_CODE_IMF 29u
#define POSESE_CODE_IUS 51u
#define POSESE_CODE_SID 86u
#define POSESE_CODE_SRA 87u
#define POSESE_CODE_SRC 88u
#define POSESE_CODE_SRF 89u
#define POSESE_CODE_SRT 90u
#define POSESE_CODE_CDI 91u
#define POSESE_CODE_TBB 93u
#define POSESE_CODE_TS2 109u
#define POSESE_CODE_TSS 111u
#define POSESE_CODE_TTS 112u
#define POSESE_CODE_UCU 118u
#define POSESE_CODE_CST 134u
#define POSESE_CODE_SFG 135u
#define POSESE_CODE_LPI 156u
/* More code indexes used by the builders. */
#define POSESE_CODE_PRF 70u
#define POSESE_CODE_PRT 71u
#define POSESE_CODE_TAC 92u
#define POSESE_CODE_TBD 94u
#define POSESE_CODE_TBE 95u
#define POSESE_CODE_TBL 96u
#define POSESE_CODE_TBR 97u
#define POSESE_CODE_TEB 99u
#define POSESE_CODE_TFC 101u
#define POSESE_CODE_TFG 102u
#define POSESE_CODE_TFM 103u
#define POSESE_CODE_SKD 104u
#define POSESE_CODE_TFT 105u
#define POSESE_CODE_TJS 106u
#define POSESE_CODE_TLB 107u
#define POSESE_CODE_TSA 110u
#define POSESE_CODE_TWC 113u
#define POSESE_CODE_CPR 139u
#define POSESE_CODE_UAC 114u
#define POSESE_CODE_UCF 115u
#define POSESE_CODE_UCB 116u
#define POSESE_CODE_UCC 117u
#define POSESE_CODE_UDS 119u
#define POSESE_CODE_UPS 121u
#define POSESE_CODE_USM 122u
#define POSESE_CODE_UFG 136u
#define POSESE_CODE_LSC 154u
#define POSESE_CODE_FPE 2u
#define POSESE_CODE_FPM 3u
#define POSESE_CODE_HAR 4u
#define POSESE_CODE_HAS 5u
#define POSESE_CODE_HDR 6u
#define POSESE_CODE_HDS 7u
#define POSESE_CODE_VPQ 123u
#define POSESE_CODE_VPB 124u
#define POSESE_CODE_VCR 125u
#define POSESE_CODE_VCF 126u
#define POSESE_CODE_VCC 127u
#define POSESE_CODE_VCA 128u
#define POSESE_CODE_VCP 129u
#define POSESE_CODE_VCL 130u
#define POSESE_CODE_VAL 131u
#define POSESE_CODE_PIN 140u
#define POSESE_CODE_CNI 141u
#define POSESE_CODE_PSM 171u
/* The code indexes of the informative and program reports. */
#define POSESE_CODE_IBC 9u
#define POSESE_CODE_IBH 10u
#define POSESE_CODE_ICA 12u
#define POSESE_CODE_ICD 13u
#define POSESE_CODE_ICN 14u
#define POSESE_CODE_ICR 15u
#define POSESE_CODE_ICP 16u
#define POSESE_CODE_IED 19u
#define POSESE_CODE_IFP 22u
#define POSESE_CODE_IGC 23u
#define POSESE_CODE_IIC 24u
#define POSESE_CODE_IIT 25u
#define POSESE_CODE_IJS 26u
#define POSESE_CODE_ILS 27u
#define POSESE_CODE_IMD 28u
#define POSESE_CODE_IMH 30u
#define POSESE_CODE_IND 31u
#define POSESE_CODE_INE 32u
#define POSESE_CODE_INI 33u
#define POSESE_CODE_IOM 34u
#define POSESE_CODE_IOR 35u
#define POSESE_CODE_IPC 36u
#define POSESE_CODE_IPL 37u
#define POSESE_CODE_IPR 38u
#define POSESE_CODE_IPT 39u
#define POSESE_CODE_IPY 40u
#define POSESE_CODE_IPZ 41u
#define POSESE_CODE_IRA 42u
#define POSESE_CODE_IRD 43u
#define POSESE_CODE_IRP 44u
#define POSESE_CODE_IRS 45u
#define POSESE_CODE_ISC 46u
#define POSESE_CODE_ISD 47u
#define POSESE_CODE_ISP 48u
#define POSESE_CODE_ITM 49u
#define POSESE_CODE_ITU 50u
#define POSESE_CODE_IVT 52u
#define POSESE_CODE_IWA 53u
#define POSESE_CODE_IX1 54u
#define POSESE_CODE_IX2 55u
#define POSESE_CODE_PBI 56u
#define POSESE_CODE_PCI 57u
#define POSESE_CODE_PCO 58u
#define POSESE_CODE_PCS 59u
#define POSESE_CODE_PCT 60u
#define POSESE_CODE_PDE 61u
#define POSESE_CODE_PEI 62u
#define POSESE_CODE_PGL 63u
#define POSESE_CODE_PHD 64u
#define POSESE_CODE_PII 65u
#define POSESE_CODE_PJD 66u
#define POSESE_CODE_PKD 67u
#define POSESE_CODE_PKU 68u
#define POSESE_CODE_PPI 69u
#define POSESE_CODE_PSD 72u
#define POSESE_CODE_PSU 73u
#define POSESE_CODE_PUD 74u
#define POSESE_CODE_PUI 75u
#define POSESE_CODE_PUK 76u
#define POSESE_CODE_PVI 77u
#define POSESE_CODE_CFU 78u
#define POSESE_CODE_VCI 79u
#define POSESE_CODE_PWI 80u
#define POSESE_CODE_PQI 81u
#define POSESE_CODE_PVH 82u
#define POSESE_CODE_SDP 83u
#define POSESE_CODE_SET 84u
#define POSESE_CODE_TEL 100u
#define POSESE_CODE_TNE 108u
#define POSESE_CODE_ICT 132u
#define POSESE_CODE_ICW 133u
#define POSESE_CODE_ICU 137u
#define POSESE_CODE_SR0 138u
#define POSESE_CODE_CSA 142u
#define POSESE_CODE_IRF 143u
#define POSESE_CODE_MR1 144u
#define POSESE_CODE_MR2 145u
#define POSESE_CODE_MR3 146u
#define POSESE_CODE_MR6 147u
#define POSESE_CODE_WIS 148u
#define POSESE_CODE_WIC 149u
#define POSESE_CODE_PGO 150u
#define POSESE_CODE_MR4 151u
#define POSESE_CODE_ACR 152u
#define POSESE_CODE_ACQ 153u
#define POSESE_CODE_LCI 155u
#define POSESE_CODE_LDI 157u
#define POSESE_CODE_IDI 158u
#define POSESE_CODE_QRP 159u
#define POSESE_CODE_SAT 160u
#define POSESE_CODE_TAN 161u
#define POSESE_CODE_QWI 162u
#define POSESE_CODE_CSL 163u
#define POSESE_CODE_SMQ 164u
#define POSESE_CODE_VAP 165u
#define POSESE_CODE_LII 166u
#define POSESE_CODE_GSL 167u
#define POSESE_CODE_SBT 168u
#define POSESE_CODE_ISH 169u
#define POSESE_CODE_PLB 170u
#define POSESE_CODE_KTZ 172u
#define POSESE_CODE_PER 173u
#define POSESE_CODE_FVE 174u
#define POSESE_CODE_MQT 175u
#define POSESE_CODE_TLC 176u
#define POSESE_CODE_BCR 177u
#define POSESE_CODE_CMT 178u
#define POSESE_CODE_CBK 179u
#define POSESE_CODE_AFF 180u
#define POSESE_CODE_SMI 181u
#define POSESE_CODE_BNN 182u
#define POSESE_CODE_PNN 183u
#define POSESE_CODE_SLOTS 220u

/* What a builder hands to the completion step besides the record (memory
 * only). */
typedef struct {
    uint32_t eventCodeIndex; /* into the code table */
    uint32_t deviceType;     /* RF_API_DEV_TYPE_E of the reporting device; 8 the panel */
    uint32_t eventStatus;    /* 0 to 5 */
    uint32_t eventType;      /* PoseseEventType_e */
    uint8_t periodic;        /* IUS only: the periodic report */
} PoseseEventDescriptor;

/* The panel part of the header (memory only). */
typedef struct {
    uint32_t armType;    /* 0 to 16, letters "TPQEXDABCORSFGHYN" */
    uint32_t armForce;   /* 0 to 2, letters "NFB" */
    uint32_t timeStatus; /* 999999 here: the completion step stamps the event */
    uint8_t open;        /* a magnet is open */
    uint8_t alarm;       /* a partition in alarm or armed after alarm, or a safety event */
    uint8_t fault;       /* a device or the panel shows a fault */
} PosesePanelStatus;

#define POSESE_TIME_STATUS_UNKNOWN 999999u
/* Result of the header writers for a missing argument. */
#define POSESE_ERROR_INVALID_ARGUMENTS 254u

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Completion and publishing (msgkit.cpp) -------------------------------- */

/* Completes the record the builder prepared (prefix and data) with the header
 * and the stamp of its taking (now, or the taking time of the calling thread:
 * msgkit::TakingTime; when that time is not one of a set clock, takenAt 0
 * and time status 999999), publishes it on
 * "Process/MSME", command 0, sender "messenger", then writes a system-event
 * line. A NUL anywhere in the text drops the event; failures are logged
 * only. */
void sendPoseseEventToMessenger(const PoseseEventDescriptor *descriptor, PoseseEvent *record, uint32_t globalId);

/* Stamps a record with a header as taken at now (board seconds): takenAt,
 * and the time status of its event code as of now
 * (getPanelArmChangedTimeValue) in the header. */
void POSESE_StampEvent(PoseseEvent *record, time_t now);
/* true when the record carries the stamp of its taking: a takenAt that
 * reads as a time of a set clock and six digits of time status. */
bool POSESE_HasStamp(const PoseseEvent *record);

/* Writes the header but the manufacturer (positions 15 to 20): "X", the panel
 * status, event type, device code, event status and event code. 0, or
 * POSESE_ERROR_INVALID_ARGUMENTS (logged) for a missing argument. */
uint32_t POSESX_UserEventToPoseseEvent(const PoseseEventDescriptor *descriptor, const PosesePanelStatus *status,
                                       char *text, uint32_t globalId);

/* Writes header positions 1 to 11 from a panel status. 0, or
 * POSESE_ERROR_INVALID_ARGUMENTS (logged). */
uint32_t POSESE_SetPanelStatus(const PosesePanelStatus *status, char *text);

/* Exactly width decimal digits of value, most significant first, zero-padded,
 * higher digits dropped; no terminator. Returns width. */
uint32_t UtilsNum2decstr(uint32_t value, char *destination, uint32_t width);

/* The same in upper-case hexadecimal digits, of a 32-bit or a 64-bit value. */
uint32_t UtilsNum2hexstr(uint32_t value, char *destination, uint32_t width);
uint32_t UtilsLongNum2hexstr(uint64_t value, char *destination, uint32_t width);
/* Three digits of a signal level in dBm: 100 - rssi for a negative level
 * (-60 gives "160"), "101" for 0 or a positive one. */
void UtilsConvertRssiToPoseseRepresentation(int32_t rssi, char *destination);
char digitToChar(uint32_t digit); /* '0' + digit */
char hex2ascii(uint32_t nibble);  /* '0'..'9', then 'A'.. */
/* 14 characters: day, month, four-digit year, hour, minute, second. */
void BuildSeiDataTime(char *destination, const struct tm *time);
/* 12 characters: year - 2000, month, day, hour, minute, second. */
void BuildTimeStamp(char *destination, const struct tm *time);
/* Its argument; nothing else. */
int SYSTEM_LOG_PRINT(int value);

/* Publishes a remote-command record (PosesoCommand) of length bytes on
 * "Process/MSME", command 1, sender "messenger"; a failure is logged. */
void sendPosesoEventToMessenger(const void *record, uint32_t length);

/* Communication methods of MESSENGER_changeCommunicationMethod. */
#define MESSENGER_COMM_METHOD_NTS 0u
#define MESSENGER_COMM_METHOD_ITS 1u
#define MESSENGER_COMM_METHOD_CCS 3u

/* "NTS", "ITS", "CCS", or "Unknown Communication Method". */
const char *MESSENGER_CommMethodName(uint32_t method);

/* Tells the messenger the new communication method (one byte, "Process/MSME"
 * command 3), then periphd: command 49 for CCS, else command 48 with two zero
 * bytes. 1 when the messenger was told (also when periphd's publish failed),
 * 0 otherwise. */
uint32_t MESSENGER_changeCommunicationMethod(uint8_t method);

/* ---- Header letters and codes (posese.cpp) --------------------------------- */

char POSESE_ConvertArmType(uint32_t index);     /* '-' (logged) above 16 */
char POSESE_ConvertArmForce(uint32_t index);    /* '-' (logged) above 2 */
char POSESE_ConvertEventStatus(uint32_t index); /* '-' above 5 */
char POSESE_ConvertEventType(uint32_t index);   /* '-' above 4 */
char POSESE_ConvertBooleanFlag(uint32_t value); /* 'S' or 'N' */
/* Six decimal digits, no terminator. */
void POSESE_ConvertTimeStatus(uint32_t value, char *destination);
/* The three letters of a code index; "---" (logged) for an index above 219 or
 * an empty slot. */
const char *POSESE_ConvertEventCodeId(uint32_t index);
/* The two letters of the header's device code (not terminated): by the event
 * code, then by the device type the shared area holds for the global id, else
 * the default of deviceType, which may be two NULs (the completion step then
 * drops the event). */
const char *POSESE_ConvertDeviceType(uint32_t deviceType, uint32_t eventCodeIndex, uint32_t globalId);

/* The data length of the code whose three letters begin text; 0 for a code
 * without data and for a text that matches none. */
uint32_t POSESE_get_lenght(const char *text);
/* true when the data of the event whose three letters begin code carry a
 * credential, code or key (never logged in clear: every logged copy masks
 * them). The one table of such events. */
bool POSESE_DataIsSecret(const char *code);
/* The index (0 to 254) of the first device code equal to the two letters;
 * 255 when none is. */
uint32_t POSESE_ConvertDeviceTypeToDeviceCode(const char *letters);
/* The one-character device type of the PDE event for a detector record index
 * and its RF device type. */
uint8_t rfDevTypeToPdePoseseDevType(uint32_t detectorIndex, uint32_t deviceType);

/* ---- Panel values (system_parameters.cpp) ---------------------------------- */

/* Fills the panel part of the header for an event. Logged, nothing filled,
 * for a NULL status. */
void getPanelStatus(PosesePanelStatus *status, const PoseseEventDescriptor *descriptor);

/* Copies the six manufacturer characters of the device row of globalId (0 to
 * 205) to destination; characters other than A-Z and 0-9 are logged and kept.
 * Nothing is written for another id or without the shared area. */
void GetDeviceManufacturer(uint32_t globalId, char *destination);

/* The seconds since the latest arming or disarming of the partitions full,
 * day, night, perimeter and annex, from the uptime and each partition's
 * arming start (a partition never armed or disarmed since the shared area was
 * made has none). 0; -1 with *out = 0xFFFFFFFF when no partition has one (or
 * the uptime cannot be read); -1 (logged) for a NULL out, nothing stored. */
int getLastPanelArmChangedTimeValue(uint32_t *out);
/* The time status of an event of code (its three letters) now: the seconds
 * since the last arm change (getLastPanelArmChangedTimeValue); for UCU, IAE,
 * IDE and UCC, which report an arm change themselves, the time status before
 * that change (_prevArmChangeTimeValue of the shared area, logged). At most
 * 999999, which also stands for none. */
uint32_t getPanelArmChangedTimeValue(const char *code);
/* The same as of secondsAgo before now (a negative value counts as 0): the
 * seconds from the latest arm change before that time to that time. When a
 * partition's arming or disarming came after that time, the change before
 * it is no longer known: 999999. The four codes above keep the time status
 * before the change they report. */
uint32_t getPanelArmChangedTimeValueAsOf(const char *code, double secondsAgo);

/* The configured inactivity time in minutes, at most 99999 (nothing written
 * without the area). */
void getInactivityTimeValueInMins(uint32_t *out);

/* The detector's partition kind by its zone-mode scenarios, the first set of
 * annex 4, perimeter 3, full 0, scenario 1 1, scenario 2 2; *out unchanged
 * when none is set. */
void getRfSecurityZonePartitionId(uint32_t globalId, uint32_t *out);
/* The eight characters of the account number (not terminated). */
void GetAccountNumber(char *out);

/* The modem maker byte of the informative reports. */
#define MSGKIT_MODEM_MAKER 1u

/* Device rows by global id (outputs untouched, and the missing pointer
 * logged, when one is NULL; nothing written for an id past the rows). */
void GetDeviceRelId(uint32_t globalId, uint8_t *out);
uint8_t GetDeviceRelativeId(uint32_t globalId);
uint32_t GetDeviceGeneralId(uint32_t globalId); /* its argument */
void GetDeviceType(uint32_t globalId, uint8_t *out);
void GetDeviceRssi(uint32_t globalId, int8_t *out);
void GetDeviceLqi(uint32_t globalId, uint8_t *out);
void getDeviceMode(uint32_t globalId, uint8_t *out);
void GetDeviceLearnState(uint32_t globalId, uint8_t *out);
void GetDeviceSupervisionFaultState(uint32_t globalId, uint8_t *out);
void GetDeviceLowBatteryState(uint32_t globalId, uint8_t *out);
void GetDeviceTamperState(uint32_t globalId, uint8_t *out);
/* width characters (at least 9): "0", then the serial as 9 upper-case hex
 * digits at the right end; serial 0xFFFFFFFF takes the row's (the panel's
 * own for id 0). */
void GetDeviceSerialNumber(uint32_t globalId, char *destination, uint32_t width, uint32_t serial);
void GetIPDESensitivity(uint32_t detectorIndex, uint8_t *out);
void GetIPDESliderDetection(uint32_t globalId, uint8_t *out);  /* always 2 */
void GetPerimetralDeviceInfo(uint32_t globalId, uint8_t *out); /* always 4 */

/* Arming statistics of partition 0 (total), 1 and 2 (partial), 3 (perimeter)
 * and 4 (annex): hours armed, and arms. */
void GetArmTimes(uint32_t *total, uint32_t *partial, uint32_t *perimeter, uint32_t *annex);
void GetConnectionsNumber(uint8_t *total, uint8_t *partial, uint8_t *perimeter, uint8_t *annex);
/* The four delays of the panel configuration, in their stored order. */
void GetArmingTimers(uint16_t *a, uint16_t *b, uint16_t *c, uint16_t *d);
/* Whole hours since the usage counters were reset; a reset time of 0 or in
 * the future is replaced by now (and the counters reset). */
void getIUSPeriodicResetTime(uint32_t *out);
void GetInstallationstatus(uint8_t *out);
void getPeriodicTestTime(uint8_t out[5]);
void getAllianceCall(char *out);                                                              /* 'b' */
void getDeviceType(uint8_t *out);                                                             /* 0 */
void getVideoScenarioEnableAndAutoTransmit(uint32_t id, uint8_t *enable, uint8_t *automatic); /* 1 and 1 */
void getDTMFCode(char *out);                                                                  /* four characters */
void getJammingConfigurationStatus(uint8_t *out);
void GetRadioJammingDetectionStatus(uint8_t *out);
void GetGsmJammingDetectionStatus(uint8_t *out);
void GetSigfoxStatus(uint8_t *out);
/* Modem values of the shared area: coverage (the 0 to 7 signal quality),
 * access technology (0 none, 1 2G, 2 3G, 3 4G), the operator code (the
 * country and network codes read as one decimal number), the modem maker
 * (MSGKIT_MODEM_MAKER), its software version number, the signal level (0 to
 * 31) and the bit-error rate, which this modem does not report (99, "not
 * known"). */
void getGSMCoverage(uint8_t *out);
void getGSMTechnology(uint8_t *out);
void getNetworkOperatorCode(uint32_t *out);
void GetGsmModuleManufacturer(uint8_t *out);
void GetGsmFirmwareVersion(uint32_t *out);
void GetGsmRssi(uint8_t *out);
void GetGsmBer(uint8_t *out);
/* Internal siren: duration, sound level, perimeter siren in the panel. */
void GetInternalSirenParam(uint8_t *a, uint8_t *b, uint8_t *c);
/* Mains fault: message enabled, message delay, mains present, random range. */
void GetACFaultParam(uint8_t *a, uint16_t *b, uint8_t *c, uint16_t *d);
/* Battery: low, dead, and 1 when no battery is present. */
void GetBatteryParam(uint8_t *a, uint8_t *b, uint8_t *c);
/* The revision of the panel's lower buttons board (the Qub+ hardware
 * revision byte). */
void GetCpLowerButtonRevision(uint8_t *out);
/* 1 when incoming calls are taken (the white list of incoming numbers is on),
 * else 2. */
void GetIncomingCallsStatus(uint8_t *out);

/* Fixed values of features this panel does not measure. */
void GetImeCode(char *out); /* "229999999999933", 15 characters */
void getGsmPeriodicStatistics(int16_t out[8]);
void getGsmPermanentStatistics(int16_t out[8]);
void getGPRSIPAddress(char *out); /* the build's address, at most 15 characters and a NUL */
void GetGsmSyncClock(uint8_t *out);
/* SIM ICC id (20 characters): 1 when one is stored. */
uint32_t GetSimIccCode(char *out);

/* User-interface records. */
void GetInterfaceSerialNumber(const userinterfaces_tbl_t *record, uint64_t *out);
void GetInterfaceType(const userinterfaces_tbl_t *record, uint8_t *out);
void GetInterfacePrivilege(const userinterfaces_tbl_t *record, uint8_t *out);
void GetInterfaceAttendance(const userinterfaces_tbl_t *record, uint8_t *out);
void GetInterfaceActive(const userinterfaces_tbl_t *record, uint8_t *out);
void GetInterfaceColorCode(const userinterfaces_tbl_t *record, uint32_t *out);
void GetInterfaceButtonFunctionality(const userinterfaces_tbl_t *record, uint8_t *out);
void GetKeyfobModel(const userinterfaces_tbl_t *record, uint8_t *out);
void GetUserInterfaceNumOfConnections(uint32_t id, uint8_t *out);
/* The n (1 to 8) least significant bytes of value. */
uint64_t LeaveNMSBytes(uint64_t value, uint32_t n);

/* ---- Alarm group (msgkit_AlarmGroup.cpp) ------------------------------------ */

/* Detection alarm of a detector: its zone-mode letter (1 "I", 2 "E", 3 "H",
 * 4 "W", other "H"), local id, RSSI and LQI. Event status 0 to 3; a Jy2 or
 * Jy5 reports "H" with status 0 for 2, else 1. */
void MESSENGER_SendSRTEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session);
/* The same with the caller's zone mode (first byte; other "E"); event status
 * must be 4. */
void MESSENGER_SendSRFEvent(uint32_t globalId, uint32_t eventStatus, zoneMode_s zoneMode, uint16_t session);
/* Inactivity alarm, a panel event of the given device type: value (3 digits)
 * and the configured inactivity time (5). Event status 0 or 1. */
void MESSENGER_SendSIDEvent(uint32_t eventStatus, uint32_t value, uint32_t deviceType, uint16_t session);
/* A refused radio message: kind 0 to 4, the RF value (3 hex digits), the
 * global id (000 for kind 1, a panel event) and the local date and time. */
void MESSENGER_SendSRAEvent(uint32_t rfValue, uint32_t globalId, uint32_t kind, uint16_t session);
/* Tag-reader alarm: action, the reader's local id, the intrusion id (not
 * negative). */
void MESSENGER_SendSRCEvent(uint32_t readerLocalId, int32_t intrusionId, uint32_t action, uint16_t session);
/* Fog-generator state and status; an RSSI or LQI of 0 takes the device row's. */
void MESSENGER_SendSFGEvent(uint32_t globalId, uint32_t state, int32_t rssi, uint32_t lqi, uint16_t session);
void MESSENGER_SendCSTEvent(uint32_t globalId, const uint8_t status[2], int32_t rssi, uint32_t lqi, uint16_t session);
/* Fog-generator event of a detector (global ids 2 to 129). */
void MESSENGER_SendIFHEvent(uint32_t globalId, uint32_t state, int32_t rssi, uint32_t lqi, uint16_t session);
/* Comfort delay information of a detector: local id, the partition's entry
 * time in seconds, RSSI, LQI. */
void MESSENGER_SendCDIEvent(uint32_t detectorLocalId, uint32_t partition, uint16_t session);

/* ---- Photo and video group (msgkit_PhotoVideoGroup.cpp) -------------------- */

/* Camera clips and pictures: local id, account, capture time (and value);
 * scenario 1 (comfort) or 2 (security). */
void MESSENGER_SendVCFEvent(uint32_t globalId, uint32_t scenario, uint32_t fault, uint16_t session);
/* The 64 characters of text. */
void MESSENGER_SendVALEvent(const char *text, uint16_t session);
/* Four camera detector local ids (0 none); a camera not heard from for
 * 180 seconds is left out. */
void MESSENGER_SendVCLEvent(const uint8_t cameras[4], uint16_t session);
void MESSENGER_SendVCREvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session);
void MESSENGER_SendVCCEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session);
void MESSENGER_SendVCAEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session);
void MESSENGER_SendVCPEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session);
void MESSENGER_SendVPQEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session);
void MESSENGER_SendVPBEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session);

/* ---- Home-control and Sigfox groups ------------------------------------------ */

void MESSENGER_SendHDSEvent(uint32_t outputId, uint32_t state, uint16_t session);
void MESSENGER_SendHDREvent(uint32_t outputId, uint32_t state, uint16_t session);
void MESSENGER_SendHASEvent(uint32_t globalId, uint32_t state, uint16_t session);
void MESSENGER_SendHAREvent(uint32_t globalId, uint32_t kind, uint32_t state, uint16_t session);
/* The Sigfox module's settings and keep-alive window. */
void MESSENGER_SendFPMEvent(uint16_t session);
void MESSENGER_SendFPEEvent(uint16_t session);

/* ---- User-action group (msgkit_UserActionGroup.cpp) ------------------------ */

/* Each refuses arguments out of its range ("Invalid arguments %s event"). */
void MESSENGER_SendUACEvent(uint32_t globalId, uint32_t action, uint32_t userInterface, uint16_t session);
void MESSENGER_SendUCFEvent(uint32_t globalId, uint16_t session);
void MESSENGER_SendUCCEvent(uint32_t globalId, uint32_t kind, uint32_t detail, uint32_t user, uint16_t session);
void MESSENGER_SendUCBEvent(uint32_t value, uint16_t session);
/* Arming or disarming by a user; sent for users that require attendance
 * (and users above 32 but 999), else only with the always-send option. */
void MESSENGER_SendUCUEvent(uint32_t globalId, uint32_t armAction, uint32_t user, uint16_t session);
void MESSENGER_SendLSCEvent(uint32_t outputLocalId, uint32_t action, uint32_t first, uint32_t second, uint32_t third,
                            uint32_t value, uint16_t session);
/* Panic: frontd shows indication 51 first; in ITS periphd is asked for the fog
 * generators' signal after the event. */
void MESSENGER_SendUPSEvent(uint32_t globalId, uint32_t deviceType, uint32_t kind, uint16_t session);
void MESSENGER_SendUDSEvent(uint32_t globalId, uint16_t session);
/* System message; comFaultClass 0 or 1. */
void MESSENGER_SendUSMEvent(uint32_t status, uint32_t detail, uint32_t thirdValue, uint16_t session,
                            uint32_t comFaultClass);
void MESSENGER_SendUFGEvent(uint32_t globalId, uint16_t session);

/* ---- Configuration reports (msgkit_ConfigurationReports.cpp) ---------------- */

/* The stored settings of one device (deviceNumber, its local number), or of
 * every learned device of the family (0): Mefa cameras (PIN), Jy5 devices
 * (PSM), Z9 multi-sensors (CNI). action 0 or 1. */
void MESSENGER_SendPINEvent(uint32_t action, uint8_t deviceNumber, uint16_t session);
void MESSENGER_SendPSMEvent(uint32_t action, uint8_t deviceNumber, uint16_t session);
void MESSENGER_SendCNIEvent(uint32_t action, uint8_t deviceNumber, uint16_t session);

/* ---- Informative group (msgkit_InformativeGroup.cpp) ----------------------- */

/* Panel events unless a global id is given; a refused argument logs
 * "Invalid arguments <code> event" and sends nothing. */
void MESSENGER_SendINEEvent(const char *text, uint16_t session); /* 64 characters */
void MESSENGER_SendIAEEvent(uint32_t first, uint32_t second, const char *number, uint16_t session);
void MESSENGER_SendIDEEvent(uint32_t first, const char *number, uint16_t session);
/* The communication method; the comfort sequence's SMS dialers first in the
 * record's dialer list. */
void MESSENGER_SendISCEvent(uint16_t session);
void MESSENGER_SendIGCEvent(uint16_t session); /* the guard user's code */
void MESSENGER_SendIPCEvent(uint32_t first, uint32_t second, uint16_t session);
void MESSENGER_SendISDEvent(uint32_t state, uint16_t session);
void MESSENGER_SendILSEvent(uint32_t state, uint16_t session);
void MESSENGER_SendIBCEvent(uint32_t first, uint32_t second, uint16_t session);
void MESSENGER_SendIX1Event(uint32_t globalId, uint32_t flash, uint16_t session);
void MESSENGER_SendIX2Event(uint32_t globalId, uint32_t state, uint16_t session);
void MESSENGER_SendICAEvent(uint16_t session);
void MESSENGER_SendIRPEvent(uint16_t session);
void MESSENGER_SendIMFEvent(uint32_t globalId, uint32_t magnetEventType, uint16_t session);
void MESSENGER_SendICSEvent(uint32_t third, uint32_t first, uint32_t second, uint16_t session);
void MESSENGER_SendIEDEvent(uint32_t flag, uint32_t value, uint16_t session);
/* 78 digit values at digits, sent as 39 pairs. */
void MESSENGER_SendIRDEvent(uint8_t firstByte, uint8_t secondByte, const uint8_t *digits, uint16_t session);
void MESSENGER_SendIICEvent(uint32_t number, uint32_t flag1, uint32_t flag2, uint32_t flag3, uint32_t value,
                            uint16_t session);
void MESSENGER_SendIITEvent(uint32_t time, uint16_t session);
void MESSENGER_SendIJSEvent(uint16_t session);
/* Cellular state; on 4G with bit 0 of volteRequest set, asks cellnetd to
 * refresh the VoLTE state instead (cellnetd then sends INI). */
void MESSENGER_SendINIEvent(uint16_t session, uint32_t volteRequest);
void MESSENGER_SendIOMEvent(uint32_t globalId, uint32_t state, uint16_t session);
void MESSENGER_SendIPREvent(uint32_t eventStatus, uint32_t state, uint16_t session);
void MESSENGER_SendIOREvent(uint32_t globalId, uint32_t detail, uint32_t reason, uint16_t session);
void MESSENGER_SendIRSEvent(uint32_t result, uint32_t panelFlag, uint32_t secondFlag, uint16_t session);
void MESSENGER_SendIRSDeviceEvent(uint32_t result, uint32_t globalId);
void MESSENGER_SendIRAEvent(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t number,
                            uint16_t session);
void MESSENGER_SendIPLEvent(uint32_t first, uint32_t second, uint32_t value, uint16_t session);
void MESSENGER_SendISPEvent(uint16_t session);
void MESSENGER_SendPGLEvent(uint32_t state, uint16_t session);
void MESSENGER_SendPGOEvent(uint32_t action, uint32_t ledStatus, uint16_t session);
void MESSENGER_SendICPEvent(uint16_t session);
void MESSENGER_SendIWAEvent(uint16_t session);
void MESSENGER_SendIMDEvent(uint16_t session);
void MESSENGER_SendIPTEvent(uint16_t session);
void MESSENGER_SendIMHEvent(uint16_t session);
void MESSENGER_SendIUSEvent(uint16_t session, uint32_t periodic);
/* Identity reports; nothing without the production file's week, year and line. */
void MESSENGER_SendICREvent(uint16_t session);
void MESSENGER_SendICNEvent(uint16_t session);
void MESSENGER_SendITMEvent(const uint8_t *bytes, uint16_t session); /* 32 bytes */
void MESSENGER_SendICDEvent(uint32_t first, uint32_t second, uint16_t session);
void MESSENGER_SendIRFEvent(uint32_t value, uint16_t session);
void MESSENGER_SendIFPEvent(uint32_t globalId, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t value5,
                            uint16_t session);
void MESSENGER_SendIBHEvent(uint32_t globalId, uint32_t inputState, int32_t rssi, uint32_t value, uint16_t session);
void MESSENGER_SendIFMEvent(uint32_t value, uint16_t session);
void MESSENGER_SendCFUEvent(uint16_t session);
void MESSENGER_SendVCIEvent(uint32_t callStatus, uint16_t session);
void MESSENGER_SendTLCEvent(uint32_t batteryLevel, uint32_t remainingEnergy, uint32_t remainingDays, uint16_t session);
void MESSENGER_SendBCREvent(uint32_t action, uint16_t session);
void MESSENGER_SendCMTEvent(uint32_t magnetNumber, uint32_t openClosed, uint32_t shock, uint16_t session);
void MESSENGER_SendCBKEvent(uint32_t batteryLevel, uint32_t remainingEnergy, uint32_t remainingDays, uint16_t session);
void MESSENGER_SendMQTEvent(uint32_t value, uint16_t session);
void MESSENGER_SendAFFEvent(uint32_t value, uint16_t session);
void MESSENGER_SendPNNEvent(uint32_t flag, const char *networkCode, uint32_t value, uint16_t session);
void MESSENGER_SendBNNEvent(uint32_t flag, const char *networkCode, uint32_t value, uint16_t session);
void MESSENGER_SendSMIEvent(uint16_t session, const char *text, uint32_t length);

/* ---- Program group (msgkit_ProgramGroup.cpp) ------------------------------- */

/* A serial-number argument of all ones takes the device row's. Texts of a
 * fixed width (VAP, PER, KTZ) are copied up to that width; a shorter text
 * leaves NULs and the event is refused. */
void MESSENGER_SendPCIEvent(uint32_t action, uint32_t kind, uint32_t index, uint32_t phone, uint16_t session);
void MESSENGER_SendPCOEvent(uint32_t action, uint32_t kind, uint32_t index, uint32_t phone, uint16_t session);
void MESSENGER_SendPKDEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t fourth, uint32_t fifth,
                            uint32_t sixth, uint16_t session);
void MESSENGER_SendPSUEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t fourth, uint32_t fifth,
                            uint32_t sixth, uint32_t seventh, uint16_t session);
void MESSENGER_SendPHDEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t deviceNumber,
                            uint32_t serialNumber, uint16_t session);
void MESSENGER_SendPUDEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t globalId, uint16_t session);
/* With second 1 and an interface id up to 32, marks the interface reported
 * (shared area and database) first. */
void MESSENGER_SendPUIEvent(uint32_t action, uint32_t second, uint32_t interfaceId, const userinterfaces_tbl_t *record,
                            uint16_t session);
void MESSENGER_SendPEIEvent(uint16_t session);
void MESSENGER_SendPCTEvent(uint32_t first, uint32_t second, uint32_t third, uint16_t session);
void MESSENGER_SendPCSEvent(uint16_t session);
void MESSENGER_SendIPZEvent(char mode, uint16_t session);
void MESSENGER_SendIPYEvent(uint32_t first, uint32_t dialerId, uint32_t hexForm, uint16_t session);
void MESSENGER_SendPJDEvent(uint16_t session);
void MESSENGER_SendPIIEvent(uint32_t action, uint32_t second, uint32_t cameraNumber, uint16_t session);
/* list: count pairs of bytes (sensitivity, magnet number). */
void MESSENGER_SendCMIEvent(uint32_t action, uint32_t second, const uint8_t *list, uint32_t count, uint16_t session);
void MESSENGER_SendPPIEvent(uint32_t action, uint32_t mode, uint32_t deviceNumber, uint16_t session);
/* Reader 0: every learned tag reader, five an event. */
void MESSENGER_SendPBIEvent(uint32_t action, uint32_t second, uint32_t readerNumber, uint16_t session);
void MESSENGER_SendPUKEvent(uint32_t action, uint32_t second, uint32_t globalId, uint32_t serialNumber, uint32_t model,
                            uint16_t session);
void MESSENGER_SendPSDEvent(uint32_t action, uint32_t second, uint16_t session);
void MESSENGER_SendPDEEvent(uint32_t action, uint32_t second, uint32_t detectorNumber, uint32_t pdeType,
                            uint32_t serialNumber, uint16_t session);
void MESSENGER_SendPVHEvent(uint32_t result, uint16_t session);
void MESSENGER_SendPVIEvent(uint32_t result, uint16_t session);
void MESSENGER_SendFVEEvent(uint32_t result, uint32_t value, uint16_t session);
void MESSENGER_SendPWIEvent(uint32_t result, const char *fileName, uint32_t value, uint16_t session);
void MESSENGER_SendPQIEvent(uint8_t firstByte, uint32_t second, uint32_t third, uint16_t session);
void MESSENGER_SendICTEvent(uint32_t event, uint32_t globalId, uint16_t session);
/* count 16-bit values, sixteen an event. */
void MESSENGER_SendICWEvent(uint32_t globalId, uint32_t second, uint32_t third, uint32_t count, const uint16_t *values,
                            int32_t rssi, uint32_t seventh, uint16_t session);
void MESSENGER_SendICUEvent(uint32_t value, uint16_t session);
void MESSENGER_SendSR0Event(uint32_t first, uint16_t session);
void MESSENGER_SendACREvent(uint32_t lockNumber, uint32_t result, uint16_t session);
void MESSENGER_SendACQEvent(uint32_t lockNumber, uint32_t result, uint16_t session);
void MESSENGER_SendLCIEvent(uint32_t action, uint32_t lockNumber, uint16_t session);
void MESSENGER_SendLPIEvent(uint32_t action, uint32_t deviceNumber, uint32_t state, uint16_t session);
void MESSENGER_SendLDIEvent(uint32_t action, uint32_t lockNumber, uint16_t session);
void MESSENGER_SendMR1Event(uint32_t action, uint16_t session);
void MESSENGER_SendMR2Event(uint32_t action, uint16_t session);
void MESSENGER_SendMR3Event(uint32_t action, uint32_t topicIndex, uint16_t session);
void MESSENGER_SendMR6Event(uint32_t action, uint16_t session);
void MESSENGER_SendWISEvent(uint32_t action, uint16_t session);
void MESSENGER_SendWICEvent(uint32_t result, uint32_t flag, uint16_t session);
void MESSENGER_SendMR4Event(uint8_t firstByte, uint32_t value, uint16_t session);
void MESSENGER_SendIDIEvent(uint8_t firstByte, uint16_t session);
void MESSENGER_SendQRPEvent(uint32_t first, uint32_t second, uint32_t third, uint32_t window, uint16_t session);
void MESSENGER_SendSATEvent(uint32_t deviceNumber, uint32_t result, uint16_t session);
void MESSENGER_SendTANEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendQWIEvent(uint32_t result, const char *fileName, uint32_t compressed, uint16_t session);
void MESSENGER_SendCSLEvent(uint32_t command, uint32_t duration, uint16_t session);
void MESSENGER_SendSMQEvent(uint32_t command, uint32_t duration, uint16_t session);
void MESSENGER_SendVAPEvent(uint32_t action, uint32_t apnType, const char *apnName, const char *userName,
                            const char *password, uint16_t session);
/* interaction: kind at byte 1, 16-bit interface index at 2, six values at 4. */
void MESSENGER_SendLIIEvent(uint32_t action, const uint8_t *interaction, uint16_t session);
void MESSENGER_SendGSLEvent(uint32_t globalId, uint32_t level, uint16_t session);
void MESSENGER_SendSBTEvent(uint32_t globalId, uint16_t session);
void MESSENGER_SendISHEvent(uint32_t globalId, uint32_t second, uint32_t duration, uint16_t session);
void MESSENGER_SendPLBEvent(uint32_t globalId, uint16_t session);
void MESSENGER_SendPEREvent(uint32_t first, const char *text1, const char *text2, const char *text3, uint16_t session);
/* The state of a KTZ event: what became of a secure tag's key. */
typedef enum {
    DOWNLOAD_AES_KEY_SUCCESS = 0,
    DOWNLOAD_AES_KEY_ERROR = 1,
    TAG_LOCK_ERROR = 2,
    INVALID_TAG_VALIDATION = 3,
    CLONED_KTZ_TAG_PRESENTED = 4,
    KEYS_LIMIT_REACHED = 5,
    E_KTZ_MAX_KTZ_PLIMSOTSTATUS = 6, /* no particular state */
} E_KTZ_PlimsotStatus;
/* The name of a state; "ERR ENUM" above 6. */
const char *stringFromE_KTZ_PlimsotStatus(uint32_t status);
void MESSENGER_SendKTZEvent(uint32_t tagNumber, const char *tagText, uint32_t state, uint16_t session);

/* ---- Technical information and inventory (msgkit_TechnicalInfo.cpp) ------ */

/* Server device classes: 0 panel, 1 detector, 2 keypad, 3 keyfob, 4 input,
 * 5 siren, 6 tag reader, 7 output or lock; 99 in a request: every class. */
typedef struct {
    uint32_t serverDeviceType;
    uint8_t deviceNumber; /* local number; a keyfob's user number */
    uint32_t supervisionStatus;
    uint32_t batteryStatus;
    uint32_t tamperStatus;
    uint8_t radioLevel; /* 100 + |RSSI|, 101 for an RSSI of 0 or more */
    uint8_t batteryLevel;
    uint8_t minTemperature; /* 200 for 0, 100 + |t| below 0 */
    uint8_t lqi;
} TechnicalInfoEntry;

/* The class of an RF type (unlisted types: logged, 1). */
uint32_t getServerDeviceType(uint32_t rfType);
/* Whether a device of rfType belongs to requestedClass (99 every class). */
bool isDeviceOfType(uint32_t rfType, uint32_t requestedClass);
/* One device's entry, logged. */
void FillTechnicalInfo(const struct shared_memory_s *shm, TechnicalInfoEntry *entry, uint32_t globalId);
/* One ITU event with count (at most 4) entries; the others read empty. */
void MESSENGER_SendITUEvent(const TechnicalInfoEntry *entries, uint32_t count, uint16_t session);
/* The request check alone: 0, or 4 for an illegal request. */
uint32_t checkTransmitTechnicalInfo(uint32_t requestedClass, uint8_t deviceNumber);
/* ITU events for the class's learned devices (deviceNumber 99: all of them),
 * four a event: 0, 2 without the shared area, 4 for an illegal request. */
uint32_t transmitTechnicalInfo(uint32_t requestedClass, uint8_t deviceNumber, uint16_t session);
/* The inventory: the panel (class 0, device 0; class 10: its second package),
 * every learned device (99, 99) or the class's range (device 99 or a local
 * number; keyfobs by user number), seven entries an event. */
void MESSENGER_SendIVTEvent(uint8_t deviceNumber, uint32_t requestedClass, uint32_t unused, uint16_t session);

/* ---- Technical group (msgkit_TechnicalGroup.cpp) --------------------------- */

/* A certificate information report (CPR). */
typedef struct {
    uint16_t result;    /* must be 0 */
    uint16_t kind;      /* 0 to 3 */
    char fileName[26];  /* at most 25 characters */
    char digest[33];    /* at most 32 characters */
    char expiryDate[7]; /* at most 6 characters */
} CertificateReport;

/* Each refuses arguments out of its range ("Invalid arguments %s event"). */
void MESSENGER_SendTTSEvent(uint32_t globalId, uint32_t tamperNumber, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendTSSEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendTBLEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendTBEEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendTFTEvent(uint32_t first, uint32_t second, uint32_t third, uint16_t session);
/* Minutes above 999 are reported as 999. */
void MESSENGER_SendTACEvent(uint32_t eventStatus, uint32_t minutesInStatus, uint16_t session);
/* Jamming start (state 0) or end (1) of kind 1 (radio: the duration is
 * measured here) or 2 (cellular: minutes as given). A radio start while some
 * partition is armed asks the security manager for a jamming alarm. */
void MESSENGER_SendTJSEvent(uint32_t state, uint32_t kind, uint32_t minutes);
void MESSENGER_SendTFCEvent(uint32_t dialSequence, uint32_t failedClass, uint32_t minutes, uint16_t session);
void MESSENGER_SendTBDEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t kind,
                            uint32_t number, uint16_t session);
void MESSENGER_SendTBREvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendTFGEvent(uint32_t globalId, const uint8_t status[4], uint16_t session);
void MESSENGER_SendTFMEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendSKDEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendTWCEvent(uint32_t globalId, uint16_t session);
/* TBB, a zone bypass state: kind (1 to 3), flag (0 or 1), the device's local
 * id and value (below 1000) as data; event status 0 or 1; global id 1 to 205. */
void MESSENGER_SendTBBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t kind, uint32_t flag,
                            uint32_t value, uint16_t session);
void MESSENGER_SendTLBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t batteryLevel,
                            uint16_t session);
void MESSENGER_SendTEBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t batteryLevel,
                            uint16_t session);
void MESSENGER_SendTSAEvent(uint32_t featureAction, uint32_t timeWindow, uint16_t session);
void MESSENGER_SendTS2Event(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint16_t session);
void MESSENGER_SendPRTEvent(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6, uint32_t p7,
                            uint32_t p8, uint32_t p9, uint32_t p10, uint32_t p11, uint32_t p12, uint32_t p13,
                            uint16_t session);
void MESSENGER_SendCPREvent(CertificateReport report, uint16_t session);
void MESSENGER_SendPRFEvent(uint32_t globalId, uint32_t value, int32_t rssi, uint32_t lqi, uint16_t session);

/* ---- Station frames and remote commands (msgkit_ProcessIncomeMessage.cpp) -- */

/* Where a remote command came from. */
enum {
    E_SOURCE_TYPE_SMS = 0,
    E_SOURCE_TYPE_NET = 1,
    E_SOURCE_TYPE_DTMF = 2,
    E_SOURCE_TYPE_UNKNOWN = 3,
};

#define POSESO_COMMAND_HEADER_SIZE 38u
#define POSESO_MAX_ARGUMENTS 254u

/* A remote command: the data of "Process/MSME" command 1, published with
 * length POSESO_COMMAND_HEADER_SIZE + the number of argument characters. */
typedef struct __attribute__((packed)) {
    uint32_t source;  /* E_SOURCE_TYPE_* */
    char origin[16];  /* SMS sender, NUL-padded; fifteen "0" when none */
    uint16_t session; /* of the frame; 0 for DTMF */
    char date[13];    /* date field of the frame; zero for DTMF */
    uint8_t zero;
    char code[2];
    char arguments[POSESO_MAX_ARGUMENTS];
} PosesoCommand;

/* Who may send a code and its number of argument characters; all zero for
 * an unknown code. */
typedef struct {
    uint8_t dtmf;
    uint8_t network;
    uint16_t argumentLength;
} PosesoCommandAttributes;

static_assert(sizeof(PosesoCommand) == 292, "PosesoCommand is 292 bytes");
static_assert(offsetof(PosesoCommand, origin) == 4, "origin at 4");
static_assert(offsetof(PosesoCommand, session) == 20, "session at 20");
static_assert(offsetof(PosesoCommand, date) == 22, "date at 22");
static_assert(offsetof(PosesoCommand, zero) == 35, "zero at 35");
static_assert(offsetof(PosesoCommand, code) == 36, "code at 36");
static_assert(offsetof(PosesoCommand, arguments) == POSESO_COMMAND_HEADER_SIZE, "arguments at 38");
static_assert(sizeof(PosesoCommandAttributes) == 4, "attributes are 4 bytes");

/* A station frame ("SDES..."), source E_SOURCE_TYPE_SMS or _NET, origin the
 * SMS sender or NULL. 0 a command was forwarded, 1 ACK, 2 NACK, 3 refused. */
uint32_t MESSENGER_ProcessIncomeMessage(const char *frame, uint32_t length, uint32_t source, const char *origin);
/* One key typed on a voice call ("0".."9", "*", "#"); always 1. */
uint32_t MESSENGER_ProcessIncomeDTMFdigit(char character);
PosesoCommandAttributes getPosesoCommandAttributes(char first, char second);
/* Masks, in place, the argument characters of a command that carry a
 * credential (length: the characters available at arguments). */
void getPosesoCodeArgument_secure(char first, char second, char *arguments, uint32_t length);
/* Sets the panel clock from a frame's 13-character date field when it is
 * more than 90 s off, and tells cellnetd. */
void syncCPClockFromPosesa(const char *dateField);
uint8_t ascii2hex(char c);
uint32_t hexstr2int(const char *text, uint32_t n);
uint32_t char2int(char c, uint32_t power);
uint32_t decstr2int(const char *text, uint32_t n);
uint32_t decstr2int2(const char *text);

#ifdef __cplusplus
}

namespace msgkit {

/* While one lives on a thread, the events completed there are stamped as
 * taken at its time instead of now, with the time status as of then
 * (getPanelArmChangedTimeValueAsOf): work done later for something taken
 * earlier (a detection a restarted program resumes) reports it with the
 * time of its taking. The innermost one on a thread holds; one of time 0
 * has the events completed meanwhile taken now. */
class TakingTime {
  public:
    /* atMs: board real time (board_clockRealtime) in milliseconds. */
    explicit TakingTime(int64_t atMs);
    ~TakingTime();
    TakingTime(const TakingTime &) = delete;
    TakingTime &operator=(const TakingTime &) = delete;

    /* The taking time in force on this thread; 0 when none. */
    static int64_t current();
    /* Board real time now, in milliseconds. */
    static int64_t now();

  private:
    int64_t m_previous;
};

} // namespace msgkit
#endif

#endif /* MSGKIT_H */
