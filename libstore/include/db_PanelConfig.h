/*
 * Table panel_config: the single row (180 columns) of the panel's own
 * configuration. The row has no record of its own: its columns are the
 * fields of the configuration members of shared_memory_s defined here, each
 * field named after its column; the number in a field's comment is the
 * column's position in the row. Fields that no column fills are marked
 * "run time" (written by setters only) or are reserved bytes that keep a
 * record at the size the programs exchange.
 *
 * Texts are NUL-terminated inside their capacity. Times are signed 32-bit
 * seconds since the epoch unless said otherwise.
 */
#ifndef DB_PANELCONFIG_H
#define DB_PANELCONFIG_H

#include "db_SecTimers.h"

#include <stddef.h>
#include <stdint.h>

/* The loader takes the columns by position; an index from this count on is
 * not a column of the row. */
#define PANEL_CONFIG_COLUMN_COUNT 180

/* ---- Capacities (bytes, terminator included) -------------------------- */

#define ACCOUNT_NUMBER_SIZE 9       /* eight digits, zero-padded on the left */
#define INACTIVITY_HAXP_TIME_SIZE 6 /* "HH:MM" */
#define WIFI_SSID_SIZE 33
#define WIFI_PASSWORD_SIZE 65
#define LOCALIZATION_COUNTRY_SIZE 56
#define LOCALIZATION_ZONE_LABEL_SIZE 63
#define LOCALIZATION_TIME_ZONE_SIZE 56
#define NTP_SERVER_URLS_MAX 10 /* entries kept of the comma-separated column */
#define NTP_SERVER_URL_SIZE 40
#define APN_SIZE 256
#define APN_USER_NAME_SIZE 32
#define APN_PASSWORD_SIZE 32
#define CONFIG_PIN_CODE_SIZE 5 /* four digits: duress PIN, DTMF code, SIM PIN */
#define TOOLS_PASSWORD_ID_SIZE 13
#define TOOLS_PASSWORD_SIZE 13
#define BLUETOOTH_FRIENDLY_NAME_SIZE 21
#define CELLULAR_PHONE_NUMBER_SIZE 20
#define CELLULAR_MCC_MNC_SIZE 5
#define BANNED_NETWORKS_LIST_SIZE 29 /* comma-separated MCC+MNC items */

/* Record sizes the programs rely on when they pass a whole record. */
#define OTHER_PARAMETERS_SIZE 136
#define MQTT_CLIENT_ID_SIZE 21 /* 20 characters and the terminator */
#define WIFI_PARAMETERS_SIZE 224
#define CONTROL_PANEL_MIREL_PARAMS_SIZE 32
#define SOUND_PARAMETERS_SIZE 8
#define PANEL_PARAMETERS_SIZE 112
#define CELLULAR_PARAMETERS_SIZE 176

#define DB_PANELCONFIG_AT(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field " at " #off)

static_assert(sizeof(float) == 4, "latitude and longitude are 32-bit floats");

/* ---- accountNumber: first member of the shared record ----------------- */

typedef struct {
    char accountNumber[ACCOUNT_NUMBER_SIZE]; /* column 1 */
} accountNumber_s;

static_assert(sizeof(accountNumber_s) == 9, "accountNumber_s is 9 bytes");
DB_PANELCONFIG_AT(accountNumber_s, accountNumber, 0);

/* ---- otherParameters_s ------------------------------------------------ */

typedef struct {
    uint8_t incomingPhones_useWhiteList;                 /* 118 */
    uint8_t inactivity_featureEnable;                    /* 90: 0 off, 1 inactivity, 2 chime */
    uint8_t alignment1[2];                               /* zero */
    uint32_t inactivity_inactivityTimeWindow;            /* 91: minutes */
    int32_t inactivity_detectionTime;                    /* 92: time of the last inactivity alarm */
    uint8_t inactivity_lastSentMsgType;                  /* 93 */
    uint8_t cameraSd_token;                              /* 137: last broadcast video token */
    uint8_t fogActivationPermissionPolicy4Certification; /* 149 */
    uint8_t alignment2;                                  /* zero */
    uint16_t panel_installationRandomCode;               /* 150 */
    uint16_t guardPincodeState;                          /* 152 */
    uint8_t drtevkosolution_uart_print_seconds;          /* 156 */
    uint8_t drtevkosolution_ctrl;                        /* 157 */
    uint8_t alignment3[2];                               /* zero */
    uint32_t enhancedSupervisoryEndTime;                 /* 163: real-time seconds; 0 = no test running */
    uint32_t enhancedSupervisoryEndTime_nsec;            /* run time: nanoseconds of that end time */
    char mqttClientId[MQTT_CLIENT_ID_SIZE];              /* run time: the back-end broker's client identifier */
    uint8_t configurationUpdateFlag;                     /* run time: a configuration update is announced */
    uint8_t rsuTargetDeviceType;                         /* run time: RF type of the software-update target */
    uint8_t rsuTargetModule;                             /* run time: its module number */
    uint8_t rsuTargetRecorded;                           /* run time: flag, a target is recorded */
    uint8_t alignment4[3];                               /* zero */
    int32_t reportWindowEnd;                             /* run time: wall-clock seconds, 0 none */
    uint8_t reserved[OTHER_PARAMETERS_SIZE - 64];        /* zero */
} otherParameters_s;

static_assert(sizeof(otherParameters_s) == OTHER_PARAMETERS_SIZE, "otherParameters_s is 136 bytes");
DB_PANELCONFIG_AT(otherParameters_s, incomingPhones_useWhiteList, 0);
DB_PANELCONFIG_AT(otherParameters_s, inactivity_featureEnable, 1);
DB_PANELCONFIG_AT(otherParameters_s, alignment1, 2);
DB_PANELCONFIG_AT(otherParameters_s, inactivity_inactivityTimeWindow, 4);
DB_PANELCONFIG_AT(otherParameters_s, inactivity_detectionTime, 8);
DB_PANELCONFIG_AT(otherParameters_s, inactivity_lastSentMsgType, 12);
DB_PANELCONFIG_AT(otherParameters_s, cameraSd_token, 13);
DB_PANELCONFIG_AT(otherParameters_s, fogActivationPermissionPolicy4Certification, 14);
DB_PANELCONFIG_AT(otherParameters_s, alignment2, 15);
DB_PANELCONFIG_AT(otherParameters_s, panel_installationRandomCode, 16);
DB_PANELCONFIG_AT(otherParameters_s, guardPincodeState, 18);
DB_PANELCONFIG_AT(otherParameters_s, drtevkosolution_uart_print_seconds, 20);
DB_PANELCONFIG_AT(otherParameters_s, drtevkosolution_ctrl, 21);
DB_PANELCONFIG_AT(otherParameters_s, alignment3, 22);
DB_PANELCONFIG_AT(otherParameters_s, enhancedSupervisoryEndTime, 24);
DB_PANELCONFIG_AT(otherParameters_s, enhancedSupervisoryEndTime_nsec, 28);
DB_PANELCONFIG_AT(otherParameters_s, mqttClientId, 32);
DB_PANELCONFIG_AT(otherParameters_s, configurationUpdateFlag, 53);
DB_PANELCONFIG_AT(otherParameters_s, rsuTargetDeviceType, 54);
DB_PANELCONFIG_AT(otherParameters_s, rsuTargetModule, 55);
DB_PANELCONFIG_AT(otherParameters_s, rsuTargetRecorded, 56);
DB_PANELCONFIG_AT(otherParameters_s, alignment4, 57);
DB_PANELCONFIG_AT(otherParameters_s, reportWindowEnd, 60);
DB_PANELCONFIG_AT(otherParameters_s, reserved, 64);

/* ---- inactivityHaxParams: the Hax edition's inactivity window --------- */

typedef struct {
    uint16_t inactivity_haxp_duration;                         /* 133: minutes */
    char inactivity_haxp_startTime[INACTIVITY_HAXP_TIME_SIZE]; /* 134 */
    char inactivity_haxp_endTime[INACTIVITY_HAXP_TIME_SIZE];   /* 135 */
    uint8_t inactivity_haxp_days;                              /* 136: one bit a weekday */
    uint8_t alignment1;                                        /* zero */
} inactivityHaxParams_s;

static_assert(sizeof(inactivityHaxParams_s) == 16, "inactivityHaxParams_s is 16 bytes");
DB_PANELCONFIG_AT(inactivityHaxParams_s, inactivity_haxp_duration, 0);
DB_PANELCONFIG_AT(inactivityHaxParams_s, inactivity_haxp_startTime, 2);
DB_PANELCONFIG_AT(inactivityHaxParams_s, inactivity_haxp_endTime, 8);
DB_PANELCONFIG_AT(inactivityHaxParams_s, inactivity_haxp_days, 14);
DB_PANELCONFIG_AT(inactivityHaxParams_s, alignment1, 15);

/* ---- Ux3 lock: placed shortly before Devices -------------------------- */

typedef struct {
    uint8_t ux3Lock_enable;              /* 94 */
    uint8_t ux3Lock_ux3UnlockTimeWindow; /* 95 */
} ux3Lock_s;

static_assert(sizeof(ux3Lock_s) == 2, "ux3Lock_s is 2 bytes");
DB_PANELCONFIG_AT(ux3Lock_s, ux3Lock_enable, 0);
DB_PANELCONFIG_AT(ux3Lock_s, ux3Lock_ux3UnlockTimeWindow, 1);

/* ---- miscellaneous ---------------------------------------------------- */

typedef struct {
    uint8_t miscellaneous_enableAutomaticPerimeterArmOnFullArm; /* 23 */
    uint8_t miscellaneous_alwaysSendArmDisarm;                  /* 24 */
    uint8_t miscellaneous_sendComfortDelayInformation;          /* 25 */
    uint8_t miscellaneous_blockarmingifdevicedidnotcommunicate; /* 26 */
} miscellaneous_s;

static_assert(sizeof(miscellaneous_s) == 4, "miscellaneous_s is 4 bytes");
DB_PANELCONFIG_AT(miscellaneous_s, miscellaneous_enableAutomaticPerimeterArmOnFullArm, 0);
DB_PANELCONFIG_AT(miscellaneous_s, miscellaneous_alwaysSendArmDisarm, 1);
DB_PANELCONFIG_AT(miscellaneous_s, miscellaneous_sendComfortDelayInformation, 2);
DB_PANELCONFIG_AT(miscellaneous_s, miscellaneous_blockarmingifdevicedidnotcommunicate, 3);

/* ---- wifi_s: settings, then the link state ---------------------------- */

#define WIFI_RSSI_UNKNOWN (-9999)

typedef struct {
    uint8_t wifi_enableWifi;                           /* 52 */
    char wifi_homeRouter_ssid[WIFI_SSID_SIZE];         /* 53 */
    char wifi_homeRouter_password[WIFI_PASSWORD_SIZE]; /* 54: secret, never logged */
    uint8_t alignment1;                                /* zero */
    uint32_t wifi_homeRouter_encryptionType;           /* 55: E_EncryptionType code */
    uint8_t wifi_mode;                                 /* run time: the Wi-Fi manager's mode */
    uint8_t wifi_state;                                /* run time: the Wi-Fi manager's state */
    uint8_t reserved[106];                             /* zero */
    int32_t wifiRssi;                                  /* run time: dBm; WIFI_RSSI_UNKNOWN = unknown */
    uint32_t wifiHasIp;                                /* run time: flag */
    uint32_t wifiConnected;                            /* run time: flag */
} wifi_s;

static_assert(sizeof(wifi_s) == WIFI_PARAMETERS_SIZE, "wifi_s is 224 bytes");
DB_PANELCONFIG_AT(wifi_s, wifi_enableWifi, 0);
DB_PANELCONFIG_AT(wifi_s, wifi_homeRouter_ssid, 1);
DB_PANELCONFIG_AT(wifi_s, wifi_homeRouter_password, 34);
DB_PANELCONFIG_AT(wifi_s, alignment1, 99);
DB_PANELCONFIG_AT(wifi_s, wifi_homeRouter_encryptionType, 100);
DB_PANELCONFIG_AT(wifi_s, wifi_mode, 104);
DB_PANELCONFIG_AT(wifi_s, wifi_state, 105);
DB_PANELCONFIG_AT(wifi_s, reserved, 106);
DB_PANELCONFIG_AT(wifi_s, wifiRssi, 212);
DB_PANELCONFIG_AT(wifi_s, wifiHasIp, 216);
DB_PANELCONFIG_AT(wifi_s, wifiConnected, 220);

/* ---- controlPanelMirelParams_s: battery-bank installation -------------- */

typedef struct {
    int32_t batteryinstallationdatetimemirel; /* 166: 0 = not set */
    uint32_t batterynominalcapacitymirel;     /* 167 */
    uint16_t batterylownotificationmirel;     /* 168 */
    uint8_t panelinstalledasmirel;            /* 164 */
    uint8_t MirelStarted;                     /* 165 */
    uint8_t alignment1[4];                    /* zero; the 64-bit field is 8-aligned on the board too */
    uint64_t batteryUsageMirel;               /* 169 */
    uint8_t TLCSentMirel;                     /* 170 */
    uint8_t alignment2;                       /* zero */
    uint16_t energyCalculationFactorMirel;    /* 171 */
    uint8_t wifiEnabledMirelPgCommand;        /* 172 */
    uint8_t alignment3[3];                    /* zero */
} controlPanelMirelParams_s;

static_assert(sizeof(controlPanelMirelParams_s) == CONTROL_PANEL_MIREL_PARAMS_SIZE,
              "controlPanelMirelParams_s is 32 bytes");
static_assert(alignof(controlPanelMirelParams_s) == 8, "controlPanelMirelParams_s is 8-aligned");
DB_PANELCONFIG_AT(controlPanelMirelParams_s, batteryinstallationdatetimemirel, 0);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, batterynominalcapacitymirel, 4);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, batterylownotificationmirel, 8);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, panelinstalledasmirel, 10);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, MirelStarted, 11);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, alignment1, 12);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, batteryUsageMirel, 16);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, TLCSentMirel, 24);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, alignment2, 25);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, energyCalculationFactorMirel, 26);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, wifiEnabledMirelPgCommand, 28);
DB_PANELCONFIG_AT(controlPanelMirelParams_s, alignment3, 29);

/* ---- localization_s --------------------------------------------------- */

typedef struct {
    char localization_country[LOCALIZATION_COUNTRY_SIZE];                        /* 17 */
    char localization_zoneLabel[LOCALIZATION_ZONE_LABEL_SIZE];                   /* 21 */
    uint8_t localization_enableAutomaticClockSynchronizationFromCellularNetwork; /* 18 */
    uint8_t localization_automaticTimeZone;                                      /* 19 */
    char localization_timeZone[LOCALIZATION_TIME_ZONE_SIZE];                     /* 20 */
    char localization_ntpServerUrls[NTP_SERVER_URLS_MAX][NTP_SERVER_URL_SIZE];   /* 22, split at commas */
    uint8_t localization_ntpServerUrlsCount;                                     /* 22: entries in use */
} localization_s;

static_assert(sizeof(localization_s) == 578, "localization_s is 578 bytes");
DB_PANELCONFIG_AT(localization_s, localization_country, 0);
DB_PANELCONFIG_AT(localization_s, localization_zoneLabel, 56);
DB_PANELCONFIG_AT(localization_s, localization_enableAutomaticClockSynchronizationFromCellularNetwork, 119);
DB_PANELCONFIG_AT(localization_s, localization_automaticTimeZone, 120);
DB_PANELCONFIG_AT(localization_s, localization_timeZone, 121);
DB_PANELCONFIG_AT(localization_s, localization_ntpServerUrls, 177);
DB_PANELCONFIG_AT(localization_s, localization_ntpServerUrlsCount, 577);

/* ---- periodic: test, reset, ITR and communication-status reports ------ */

typedef struct {
    uint8_t periodic_periodicTestPeriod_days;                              /* 27 */
    uint8_t periodic_periodicTestPeriod_hours;                             /* 28 */
    uint8_t periodic_periodicTestPeriod_minutes;                           /* 29 */
    uint8_t periodic_periodicTestPeriod_numberOfRetries;                   /* 30 */
    uint8_t periodic_periodicTestPeriod_delayBetweenRetries;               /* 31: hours */
    uint8_t periodic_periodicResetPeriod_days;                             /* 39 */
    uint8_t periodic_periodicResetPeriod_hours;                            /* 40 */
    uint8_t periodic_periodicResetPeriod_minutes;                          /* 41 */
    uint8_t periodic_periodicItr_days;                                     /* 32 */
    uint8_t periodic_periodicItr_hours;                                    /* 33 */
    uint8_t periodic_periodicItr_minutes;                                  /* 34 */
    uint8_t periodic_periodicItr_isEnabled;                                /* 35 */
    uint8_t periodic_periodicCommunicationStatus_statusEnabled;            /* 36 */
    uint8_t alignment1[3];                                                 /* zero */
    uint32_t periodic_periodicCommunicationStatus_statusPeriod;            /* 37: minutes */
    uint8_t periodic_periodicCommunicationStatus_sendImmediateBeforeReset; /* 38 */
    uint8_t alignment2[3];                                                 /* zero */
} periodic_s;

static_assert(sizeof(periodic_s) == 24, "periodic_s is 24 bytes");
DB_PANELCONFIG_AT(periodic_s, periodic_periodicTestPeriod_days, 0);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicTestPeriod_hours, 1);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicTestPeriod_minutes, 2);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicTestPeriod_numberOfRetries, 3);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicTestPeriod_delayBetweenRetries, 4);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicResetPeriod_days, 5);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicResetPeriod_hours, 6);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicResetPeriod_minutes, 7);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicItr_days, 8);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicItr_hours, 9);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicItr_minutes, 10);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicItr_isEnabled, 11);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicCommunicationStatus_statusEnabled, 12);
DB_PANELCONFIG_AT(periodic_s, alignment1, 13);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicCommunicationStatus_statusPeriod, 16);
DB_PANELCONFIG_AT(periodic_s, periodic_periodicCommunicationStatus_sendImmediateBeforeReset, 20);
DB_PANELCONFIG_AT(periodic_s, alignment2, 21);

/* ---- power_s: mains present, then the mains-failure message ----------- */

typedef struct {
    uint8_t power_v220Present;                 /* run time: mains (220 V) present */
    uint8_t power_v220FailureMessageEnabled;   /* 12 */
    int16_t power_v220MessageDelayTimeout;     /* 13 */
    int16_t power_v220RangeLimitForFailRandom; /* 14 */
} power_s;

static_assert(sizeof(power_s) == 6, "power_s is 6 bytes");
DB_PANELCONFIG_AT(power_s, power_v220Present, 0);
DB_PANELCONFIG_AT(power_s, power_v220FailureMessageEnabled, 1);
DB_PANELCONFIG_AT(power_s, power_v220MessageDelayTimeout, 2);
DB_PANELCONFIG_AT(power_s, power_v220RangeLimitForFailRandom, 4);

/* ---- gprsApns_s: five access points ----------------------------------- */

typedef struct {
    char apn[APN_SIZE];
    char userName[APN_USER_NAME_SIZE];
    char password[APN_PASSWORD_SIZE]; /* secret, never logged */
} apnEntry_s;

static_assert(sizeof(apnEntry_s) == 320, "apnEntry_s is 320 bytes");
DB_PANELCONFIG_AT(apnEntry_s, apn, 0);
DB_PANELCONFIG_AT(apnEntry_s, userName, 256);
DB_PANELCONFIG_AT(apnEntry_s, password, 288);

typedef struct {
    apnEntry_s testScenarioConfiguration;     /* 96 to 98 */
    apnEntry_s comfortScenarioConfiguration;  /* 99 to 101 */
    apnEntry_s securityScenarioConfiguration; /* 102 to 104 */
    apnEntry_s VoLTE;                         /* 105 to 107: IMS access point */
    apnEntry_s SOS;                           /* 108 to 110 */
} gprsApns_s;

static_assert(sizeof(gprsApns_s) == 1600, "gprsApns_s is 1600 bytes");
DB_PANELCONFIG_AT(gprsApns_s, testScenarioConfiguration, 0);
DB_PANELCONFIG_AT(gprsApns_s, comfortScenarioConfiguration, 320);
DB_PANELCONFIG_AT(gprsApns_s, securityScenarioConfiguration, 640);
DB_PANELCONFIG_AT(gprsApns_s, VoLTE, 960);
DB_PANELCONFIG_AT(gprsApns_s, SOS, 1280);

/* ---- sound_s ---------------------------------------------------------- */

typedef struct {
    uint8_t sound_beepLevel;                   /* 6 */
    uint8_t sound_enableSilentPanic;           /* 7 */
    uint8_t sound_entryExitBeepsInPanel;       /* 8 */
    uint8_t reserved1;                         /* zero */
    uint8_t sound_sirenDuration;               /* 9: seconds */
    uint8_t sound_internalSirenSoundLevel;     /* 10 */
    uint8_t sound_enablePerimeterSirenInPanel; /* 11 */
    uint8_t reserved2;                         /* zero */
} sound_s;

static_assert(sizeof(sound_s) == SOUND_PARAMETERS_SIZE, "sound_s is 8 bytes");
DB_PANELCONFIG_AT(sound_s, sound_beepLevel, 0);
DB_PANELCONFIG_AT(sound_s, sound_enableSilentPanic, 1);
DB_PANELCONFIG_AT(sound_s, sound_entryExitBeepsInPanel, 2);
DB_PANELCONFIG_AT(sound_s, reserved1, 3);
DB_PANELCONFIG_AT(sound_s, sound_sirenDuration, 4);
DB_PANELCONFIG_AT(sound_s, sound_internalSirenSoundLevel, 5);
DB_PANELCONFIG_AT(sound_s, sound_enablePerimeterSirenInPanel, 6);
DB_PANELCONFIG_AT(sound_s, reserved2, 7);

/* ---- timerDelay_s ----------------------------------------------------- */

typedef struct {
    uint16_t timerDelay_entryTimer;                        /* 2: seconds, full arming */
    uint16_t timerDelay_exitTimer;                         /* 3 */
    uint16_t timerDelay_partArmEntryTimer;                 /* 4: partial arming */
    uint16_t timerDelay_partArmExitTimer;                  /* 5 */
    sectimers_tbl_t sectimers[SECTIMERS_PARTITION_GROUPS]; /* rows 0 to 3 of sec_timers */
    uint8_t voiceExtenders_phoneCallRingingDuration;       /* 124 */
    uint8_t alignment1;                                    /* zero */
} timerDelay_s;

static_assert(sizeof(timerDelay_s) == 22, "timerDelay_s is 22 bytes");
DB_PANELCONFIG_AT(timerDelay_s, timerDelay_entryTimer, 0);
DB_PANELCONFIG_AT(timerDelay_s, timerDelay_exitTimer, 2);
DB_PANELCONFIG_AT(timerDelay_s, timerDelay_partArmEntryTimer, 4);
DB_PANELCONFIG_AT(timerDelay_s, timerDelay_partArmExitTimer, 6);
DB_PANELCONFIG_AT(timerDelay_s, sectimers, 8);
DB_PANELCONFIG_AT(timerDelay_s, voiceExtenders_phoneCallRingingDuration, 20);
DB_PANELCONFIG_AT(timerDelay_s, alignment1, 21);

/* ---- panelParameters_s ------------------------------------------------ */

typedef struct {
    uint8_t qubPlusHwRevision;                                    /* run time: Qub+ hardware revision */
    uint8_t alignment1[3];                                        /* zero */
    uint32_t panel_config_serialNumber;                           /* 56 */
    uint32_t virtualSerialNumber;                                 /* 0 */
    uint8_t panel_config_manufacturerNumber;                      /* 57: production line */
    uint8_t panel_config_manufacturerYear;                        /* 58 */
    uint8_t panel_config_manufacturerWeek;                        /* 59 */
    uint8_t panel_config_hardwareVersion;                         /* 60 */
    uint8_t panel_config_plasticVersion;                          /* 61 */
    uint8_t panel_config_tamperEnabled;                           /* 62 */
    uint8_t panel_config_tamperFaultLed;                          /* 63 */
    uint8_t panel_config_enableTamperEvent;                       /* 64 */
    uint8_t panel_config_tamperOperative;                         /* 65 */
    uint8_t panel_config_enableLowBatteryLed;                     /* 68 */
    uint8_t panel_config_enableCellularLed;                       /* 69 */
    uint8_t panel_config_requirePinCode;                          /* 70: PIN required for arming */
    uint8_t panel_config_requirePinCodeForDisarm;                 /* 71: PIN required for disarming */
    uint8_t panel_log_captureQmvSignals;                          /* 74 */
    uint8_t panel_log_captureLq5Signals;                          /* 75 */
    uint8_t panel_log_captureMagnetSignals;                       /* 76 */
    int16_t panel_efmLq5_tagBlockingPeriod;                       /* 77: seconds; 15 = no blocking */
    int16_t panel_supervisory_supervisoryLossTime;                /* 79 */
    int16_t panel_supervisory_supervisoryCheckInterval;           /* 80 */
    uint8_t panel_config_enableTiltTamper;                        /* 67 */
    uint8_t panel_config_tiltTamperSensitivity;                   /* 66 */
    uint8_t panel_config_communicationMethod;                     /* 72: 0 NTS, 1 ITS, 3 CCS */
    uint8_t panel_supervisory_supervisoryEnabled;                 /* 78 */
    uint8_t panel_relatedCameras_firstPriorityCamera;             /* 81 */
    uint8_t panel_relatedCameras_secondPriorityCamera;            /* 82 */
    uint8_t panel_magnets_magneticsEvents;                        /* 83 */
    uint8_t tagReaders_lockDuration;                              /* 119: minutes */
    uint8_t tagReaders_numberOfRetries;                           /* 120 */
    uint8_t panel_config_enableLed;                               /* 73 */
    uint8_t entryExitDeviceAccordingToCertification;              /* 121 */
    char bluetooth_friendly_name[BLUETOOTH_FRIENDLY_NAME_SIZE];   /* 122 */
    uint8_t alignment2[2];                                        /* zero */
    float panel_latitude;                                         /* 126 */
    float panel_longitude;                                        /* 127 */
    uint16_t panel_fogs_maskingwindowtimeduringfog;               /* 128: minutes */
    uint8_t panel_danalocks_linked_danalock_for_unlock;           /* 129 */
    uint8_t alignment3;                                           /* zero */
    uint16_t panel_danalocks_unlock_button_duration_after_disarm; /* 130 */
    uint8_t panel_log_captureQmveSignals;                         /* 138 */
    uint8_t panel_log_captureMefaSignals;                         /* 139 */
    uint8_t panel_log_captureZurkSignals;                         /* 140 */
    uint8_t panel_log_captureFogSignals;                          /* 141 */
    uint8_t panel_log_captureZ9MagnetShockSignals;                /* 142 */
    uint8_t panel_log_captureWylSignals;                          /* 143 */
    uint8_t panel_log_captureCvoSignals;                          /* 144 */
    uint8_t panel_log_captureJy2Signals;                          /* 145 */
    uint8_t panel_log_captureJy3Signals;                          /* 146 */
    uint8_t panel_log_captureJy5Signals;                          /* 147 */
    uint8_t panel_log_captureDanalockSignals;                     /* 148 */
    uint8_t alignment4[3];                                        /* zero */
    uint32_t cfg_last_modification_time;                          /* 154: seconds since the epoch */
    uint32_t cfg_last_modification_reason;                        /* 155: 0 local tools, 1 station, 2 remote, 3 DIY */
    uint8_t panel_ddos_prevention;                                /* 161 */
    uint8_t reserved[PANEL_PARAMETERS_SIZE - 105];                /* zero */
} panelParameters_s;

static_assert(sizeof(panelParameters_s) == PANEL_PARAMETERS_SIZE, "panelParameters_s is 112 bytes");
DB_PANELCONFIG_AT(panelParameters_s, qubPlusHwRevision, 0);
DB_PANELCONFIG_AT(panelParameters_s, alignment1, 1);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_serialNumber, 4);
DB_PANELCONFIG_AT(panelParameters_s, virtualSerialNumber, 8);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_manufacturerNumber, 12);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_manufacturerYear, 13);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_manufacturerWeek, 14);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_hardwareVersion, 15);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_plasticVersion, 16);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_tamperEnabled, 17);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_tamperFaultLed, 18);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_enableTamperEvent, 19);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_tamperOperative, 20);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_enableLowBatteryLed, 21);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_enableCellularLed, 22);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_requirePinCode, 23);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_requirePinCodeForDisarm, 24);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureQmvSignals, 25);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureLq5Signals, 26);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureMagnetSignals, 27);
DB_PANELCONFIG_AT(panelParameters_s, panel_efmLq5_tagBlockingPeriod, 28);
DB_PANELCONFIG_AT(panelParameters_s, panel_supervisory_supervisoryLossTime, 30);
DB_PANELCONFIG_AT(panelParameters_s, panel_supervisory_supervisoryCheckInterval, 32);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_enableTiltTamper, 34);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_tiltTamperSensitivity, 35);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_communicationMethod, 36);
DB_PANELCONFIG_AT(panelParameters_s, panel_supervisory_supervisoryEnabled, 37);
DB_PANELCONFIG_AT(panelParameters_s, panel_relatedCameras_firstPriorityCamera, 38);
DB_PANELCONFIG_AT(panelParameters_s, panel_relatedCameras_secondPriorityCamera, 39);
DB_PANELCONFIG_AT(panelParameters_s, panel_magnets_magneticsEvents, 40);
DB_PANELCONFIG_AT(panelParameters_s, tagReaders_lockDuration, 41);
DB_PANELCONFIG_AT(panelParameters_s, tagReaders_numberOfRetries, 42);
DB_PANELCONFIG_AT(panelParameters_s, panel_config_enableLed, 43);
DB_PANELCONFIG_AT(panelParameters_s, entryExitDeviceAccordingToCertification, 44);
DB_PANELCONFIG_AT(panelParameters_s, bluetooth_friendly_name, 45);
DB_PANELCONFIG_AT(panelParameters_s, alignment2, 66);
DB_PANELCONFIG_AT(panelParameters_s, panel_latitude, 68);
DB_PANELCONFIG_AT(panelParameters_s, panel_longitude, 72);
DB_PANELCONFIG_AT(panelParameters_s, panel_fogs_maskingwindowtimeduringfog, 76);
DB_PANELCONFIG_AT(panelParameters_s, panel_danalocks_linked_danalock_for_unlock, 78);
DB_PANELCONFIG_AT(panelParameters_s, alignment3, 79);
DB_PANELCONFIG_AT(panelParameters_s, panel_danalocks_unlock_button_duration_after_disarm, 80);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureQmveSignals, 82);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureMefaSignals, 83);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureZurkSignals, 84);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureFogSignals, 85);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureZ9MagnetShockSignals, 86);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureWylSignals, 87);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureCvoSignals, 88);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureJy2Signals, 89);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureJy3Signals, 90);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureJy5Signals, 91);
DB_PANELCONFIG_AT(panelParameters_s, panel_log_captureDanalockSignals, 92);
DB_PANELCONFIG_AT(panelParameters_s, alignment4, 93);
DB_PANELCONFIG_AT(panelParameters_s, cfg_last_modification_time, 96);
DB_PANELCONFIG_AT(panelParameters_s, cfg_last_modification_reason, 100);
DB_PANELCONFIG_AT(panelParameters_s, panel_ddos_prevention, 104);
DB_PANELCONFIG_AT(panelParameters_s, reserved, 105);

/* ---- perimeter beeps: a member of its own right after panelParameters -- */

typedef struct {
    uint8_t perimeter_enablePerimeterNotificationBeepsInControlPanel; /* 84 */
} perimeterBeeps_s;

static_assert(sizeof(perimeterBeeps_s) == 1, "perimeterBeeps_s is 1 byte");
DB_PANELCONFIG_AT(perimeterBeeps_s, perimeter_enablePerimeterNotificationBeepsInControlPanel, 0);

/* ---- passwords_s: secrets, never logged ------------------------------- */

typedef struct {
    char password_duressPinCode[CONFIG_PIN_CODE_SIZE];    /* 15 */
    char password_cmsDtmfCode[CONFIG_PIN_CODE_SIZE];      /* 16 */
    char panel_tools_password_id[TOOLS_PASSWORD_ID_SIZE]; /* 158 */
    char panel_tools_password[TOOLS_PASSWORD_SIZE];       /* 159 */
    int32_t panel_tools_password_expiration_date;         /* 160: 00:00 UTC of the expiry day; -1 = unreadable */
} passwords_s;

static_assert(sizeof(passwords_s) == 40, "passwords_s is 40 bytes");
DB_PANELCONFIG_AT(passwords_s, password_duressPinCode, 0);
DB_PANELCONFIG_AT(passwords_s, password_cmsDtmfCode, 5);
DB_PANELCONFIG_AT(passwords_s, panel_tools_password_id, 10);
DB_PANELCONFIG_AT(passwords_s, panel_tools_password, 23);
DB_PANELCONFIG_AT(passwords_s, panel_tools_password_expiration_date, 36);

/* ---- cellular_s ------------------------------------------------------- */

/* Holds, between the SIM settings and the module switch, the SMS and GPRS
 * part of the dialer configuration (table dialerConfig, columns 0 to 8 and
 * 20 to 22); the rest of that row lies in the blocks after cellular. */
typedef struct {
    uint8_t cellular_ringTone;                                      /* 43 */
    char cellular_simCenterPhoneNumber[CELLULAR_PHONE_NUMBER_SIZE]; /* 44 */
    char cellular_simPhoneNumber[CELLULAR_PHONE_NUMBER_SIZE];       /* 49 */
    char cellular_provider_mcc[CELLULAR_MCC_MNC_SIZE];              /* 51 */
    char cellular_provider_mnc[CELLULAR_MCC_MNC_SIZE];              /* 50 */
    char cellular_simPinCode[CONFIG_PIN_CODE_SIZE];                 /* 45: secret, never logged */
    uint8_t cellular_enableSimPinCode;                              /* 46 */
    uint8_t cellular_enableSimCenter;                               /* 47 */
    uint8_t cellular_providerLock;                                  /* 48 */
    uint8_t alignment1;                                             /* zero */
    uint16_t dialerConfig_smsAckTimeout;                            /* dialerConfig 0 */
    uint8_t dialerConfig_smsNumberOfRetry;                          /* dialerConfig 1 */
    uint8_t dialerConfig_smsRetryTimeout;                           /* dialerConfig 2 */
    uint8_t dialerConfig_smsMinRssiLevel;                           /* dialerConfig 3 */
    uint8_t cycle_sms;                                              /* dialerConfig 20 */
    uint16_t dialerConfig_gprsAckTimeout;                           /* dialerConfig 4 */
    uint8_t dialerConfig_gprsNumberOfRetry;                         /* dialerConfig 5 */
    uint8_t dialerConfig_gprsRetryTimeout;                          /* dialerConfig 6 */
    uint8_t dialerConfig_gprsMinRssiLevel;                          /* dialerConfig 7 */
    uint8_t dialerConfig_minCellularVoiceLevel;                     /* dialerConfig 8 */
    uint8_t cycle_cellular;                                         /* dialerConfig 21 */
    uint8_t cycle_mqtt;                                             /* dialerConfig 22 */
    uint8_t cellular_enableCellularModule;                          /* 42 */
    uint8_t cellular_ModemResetInErrorWhenWifiConnected;            /* 123: hours */
    uint32_t cellular_restartDurationForNoConnectionOnStartup;      /* 125: seconds */
    uint64_t IMSI_number;                                           /* 111 */
    uint8_t cellular_SmsOverIP;                                     /* 153 */
    uint8_t cellular_connectToLastConnectedCellularOperator;        /* 173 */
    uint8_t cellular_reportSeenCellularNetworksPeriodic;            /* 174: days 0 to 99 */
    char banned_networks_list[BANNED_NETWORKS_LIST_SIZE];           /* 175 */
    char banned_networks_to_remove_list[BANNED_NETWORKS_LIST_SIZE]; /* run time: items still to remove from the SIM */
    uint8_t alignment2[3];                                          /* zero */
    uint32_t banned_networks_exparation_time;                       /* 176: at or below 315525600 = unset */
    uint8_t preferred_network_enabled;                              /* set from 179 by the loader */
    char preferred_network_mcc[CELLULAR_MCC_MNC_SIZE];              /* 177 */
    char preferred_network_mnc[CELLULAR_MCC_MNC_SIZE];              /* 178 */
    uint8_t alignment3;                                             /* zero */
    int32_t preferred_network_exparation_time;                      /* 179 */
    uint8_t alignment4[4];                                          /* zero; the record is 8-aligned */
} cellular_s;

static_assert(sizeof(cellular_s) == CELLULAR_PARAMETERS_SIZE, "cellular_s is 176 bytes");
static_assert(alignof(cellular_s) == 8, "cellular_s is 8-aligned");
DB_PANELCONFIG_AT(cellular_s, cellular_ringTone, 0);
DB_PANELCONFIG_AT(cellular_s, cellular_simCenterPhoneNumber, 1);
DB_PANELCONFIG_AT(cellular_s, cellular_simPhoneNumber, 21);
DB_PANELCONFIG_AT(cellular_s, cellular_provider_mcc, 41);
DB_PANELCONFIG_AT(cellular_s, cellular_provider_mnc, 46);
DB_PANELCONFIG_AT(cellular_s, cellular_simPinCode, 51);
DB_PANELCONFIG_AT(cellular_s, cellular_enableSimPinCode, 56);
DB_PANELCONFIG_AT(cellular_s, cellular_enableSimCenter, 57);
DB_PANELCONFIG_AT(cellular_s, cellular_providerLock, 58);
DB_PANELCONFIG_AT(cellular_s, alignment1, 59);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_smsAckTimeout, 60);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_smsNumberOfRetry, 62);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_smsRetryTimeout, 63);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_smsMinRssiLevel, 64);
DB_PANELCONFIG_AT(cellular_s, cycle_sms, 65);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_gprsAckTimeout, 66);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_gprsNumberOfRetry, 68);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_gprsRetryTimeout, 69);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_gprsMinRssiLevel, 70);
DB_PANELCONFIG_AT(cellular_s, dialerConfig_minCellularVoiceLevel, 71);
DB_PANELCONFIG_AT(cellular_s, cycle_cellular, 72);
DB_PANELCONFIG_AT(cellular_s, cycle_mqtt, 73);
DB_PANELCONFIG_AT(cellular_s, cellular_enableCellularModule, 74);
DB_PANELCONFIG_AT(cellular_s, cellular_ModemResetInErrorWhenWifiConnected, 75);
DB_PANELCONFIG_AT(cellular_s, cellular_restartDurationForNoConnectionOnStartup, 76);
DB_PANELCONFIG_AT(cellular_s, IMSI_number, 80);
DB_PANELCONFIG_AT(cellular_s, cellular_SmsOverIP, 88);
DB_PANELCONFIG_AT(cellular_s, cellular_connectToLastConnectedCellularOperator, 89);
DB_PANELCONFIG_AT(cellular_s, cellular_reportSeenCellularNetworksPeriodic, 90);
DB_PANELCONFIG_AT(cellular_s, banned_networks_list, 91);
DB_PANELCONFIG_AT(cellular_s, banned_networks_to_remove_list, 120);
DB_PANELCONFIG_AT(cellular_s, alignment2, 149);
DB_PANELCONFIG_AT(cellular_s, banned_networks_exparation_time, 152);
DB_PANELCONFIG_AT(cellular_s, preferred_network_enabled, 156);
DB_PANELCONFIG_AT(cellular_s, preferred_network_mcc, 157);
DB_PANELCONFIG_AT(cellular_s, preferred_network_mnc, 162);
DB_PANELCONFIG_AT(cellular_s, alignment3, 167);
DB_PANELCONFIG_AT(cellular_s, preferred_network_exparation_time, 168);
DB_PANELCONFIG_AT(cellular_s, alignment4, 172);

/* The banned-list expiry that means "cleared" in the shared area (the column
 * then holds 0). */
#define BANNED_NETWORKS_EXPIRATION_CLEARED 315525600u

/* ---- jamming ---------------------------------------------------------- */

typedef struct {
    uint8_t jamming_jammingEnabled;                      /* 86 */
    uint8_t jamming_cellularJammingDetection;            /* 88 */
    uint8_t jamming_radioJammingDetection;               /* 87 */
    uint8_t jamming_sequenceReplyDetection;              /* 85 */
    uint8_t jamming_enableSiren;                         /* 89 */
    uint8_t jamming_cellularjammingdetectionsensitivity; /* 131 */
    uint16_t jamming_cellularjammingdurationlength;      /* 132 */
    uint8_t jamming_radioJammingLevel;                   /* 162 */
    uint8_t alignment1;                                  /* zero */
} jamming_s;

static_assert(sizeof(jamming_s) == 10, "jamming_s is 10 bytes");
DB_PANELCONFIG_AT(jamming_s, jamming_jammingEnabled, 0);
DB_PANELCONFIG_AT(jamming_s, jamming_cellularJammingDetection, 1);
DB_PANELCONFIG_AT(jamming_s, jamming_radioJammingDetection, 2);
DB_PANELCONFIG_AT(jamming_s, jamming_sequenceReplyDetection, 3);
DB_PANELCONFIG_AT(jamming_s, jamming_enableSiren, 4);
DB_PANELCONFIG_AT(jamming_s, jamming_cellularjammingdetectionsensitivity, 5);
DB_PANELCONFIG_AT(jamming_s, jamming_cellularjammingdurationlength, 6);
DB_PANELCONFIG_AT(jamming_s, jamming_radioJammingLevel, 8);
DB_PANELCONFIG_AT(jamming_s, alignment1, 9);

/* ---- videoProfileSettings: camera flash, OTA and semi-arm ------------- */

typedef struct {
    uint8_t videoProfiles_cameraFlashMode;         /* 112 */
    uint8_t alignment1;                            /* zero */
    uint16_t videoProfiles_thresholdForFlashUsage; /* 113 */
    uint8_t videoProfiles_imageSectorSize;         /* 114 */
    uint8_t videoProfiles_motionDetectionWindow;   /* 115 */
    uint8_t videoProfiles_otaEnable;               /* 116 */
    uint8_t videoProfiles_otaCropEnable;           /* 117 */
    uint8_t videoProfiles_semiArmAware;            /* 151 */
    uint8_t alignment2;                            /* zero */
} videoProfileSettings_s;

static_assert(sizeof(videoProfileSettings_s) == 10, "videoProfileSettings_s is 10 bytes");
DB_PANELCONFIG_AT(videoProfileSettings_s, videoProfiles_cameraFlashMode, 0);
DB_PANELCONFIG_AT(videoProfileSettings_s, alignment1, 1);
DB_PANELCONFIG_AT(videoProfileSettings_s, videoProfiles_thresholdForFlashUsage, 2);
DB_PANELCONFIG_AT(videoProfileSettings_s, videoProfiles_imageSectorSize, 4);
DB_PANELCONFIG_AT(videoProfileSettings_s, videoProfiles_motionDetectionWindow, 5);
DB_PANELCONFIG_AT(videoProfileSettings_s, videoProfiles_otaEnable, 6);
DB_PANELCONFIG_AT(videoProfileSettings_s, videoProfiles_otaCropEnable, 7);
DB_PANELCONFIG_AT(videoProfileSettings_s, videoProfiles_semiArmAware, 8);
DB_PANELCONFIG_AT(videoProfileSettings_s, alignment2, 9);

#undef DB_PANELCONFIG_AT

/* ---- Operations (libstore, db_PanelConfig.cpp) -------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row into the configuration members of the area as the caller
 * mapped it. Nothing is cleared first: a field whose column is missing keeps
 * its value. 0; 19 when a column could not be taken (an unknown column, a
 * malformed battery installation time; every other column is still stored);
 * 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getPanelConfig(struct shared_memory_s *area);

/* Splits text at commas into at most NTP_SERVER_URLS_MAX entries, each cut to
 * NTP_SERVER_URL_SIZE - 1 characters and terminated; runs of commas make no
 * empty entries. Returns the number of entries (0 for a NULL text). The text
 * is left as it was. */
uint8_t splitNtpServerUrls(char (*entries)[NTP_SERVER_URL_SIZE], const char *text);

/* Read from the database, not the shared area. The account number (buffer of
 * ACCOUNT_NUMBER_SIZE bytes) becomes "00000000" when the read fails or its
 * value is 0; the time zone (LOCALIZATION_TIME_ZONE_SIZE bytes) becomes empty
 * when the read fails; the automatic-time-zone flag is 1 only when the read
 * succeeded and the column holds 1. 45 for a NULL argument, else the access
 * layer's code. */
uint32_t vtldb_getAccountNumber(char *buffer);
uint32_t vtldb_getTimeZone(char *buffer);
uint32_t vtldb_getAutomaticTimeZone(int32_t *flag);

/* The inactivity and chime features, from inactivity_featureEnable (0 off,
 * 1 inactivity, 2 chime) and the chime button of the panel status; read-only
 * mapping, no database. 1 or 0. */
int vtldb_IsInactivityEnabled(void);
int vtldb_IsChimeEnabled(void);

/* Logs the row at level 30000 (secrets as "[hidden]"); the header line only
 * when a caller's label is given. */
void vtldb_panelconfigTbl_print(const struct shared_memory_s *area, const char *caller);

/* Deletes every row of rf_detectors, tag_readers, key_fobs, rf_inputs,
 * rf_outputs and sirens, in that order; stops at the first failure and
 * returns its code. The shared area is not touched. */
uint32_t vtldb_emptyDeviceTables(void);

/* ---- Setters: the shared field, then the row, unless "database first" ---- */

/* Copy the whole record into its member, then store some of its fields.
 * 1 for a NULL record or no shared area; else the statement's result (the
 * shared member keeps the new record when the statement fails). */
uint32_t vtldb_updateTimersConfiguration(const timerDelay_s *record);               /* the four delays */
uint32_t vtldb_updateSoundConfiguration(const sound_s *record);                     /* beep, duration, level */
uint32_t vtldb_updatePowerConfiguration(const power_s *record);                     /* the mains-failure message */
uint32_t vtldb_updatePanelParametersConfiguration(const panelParameters_s *record); /* 22 columns */
uint32_t vtldb_updateOtherParametersConfiguration(const otherParameters_s *record); /* white list, inactivity */
uint32_t vtldb_updatePasswordsConfiguration(const passwords_s *record);             /* duress PIN, DTMF code */
uint32_t vtldb_setCellularParameters(const cellular_s *record);                     /* 13 cellular columns */
/* All five entries into the area, the security entry into the row; 45 for a
 * NULL table. */
uint32_t vtldb_modifyApnV4(const gprsApns_s *table);
/* Database first: the area takes the record only when the row was written. */
uint32_t vtldb_updateLocalizationConfiguration(const localization_s *record);
/* Database first when writeDatabase is non-zero; 0 without changes when there
 * is no shared area. */
uint32_t vtldb_updateWifiParameters(const wifi_s *record, uint8_t writeDatabase);

/* "123" is stored as "00000123"; a longer text keeps its first 8 characters.
 * 45 for a NULL text, 4 (nothing stored) for a text that is not decimal
 * digits only. */
uint32_t vtldb_setAccountNumber(const char *text);
/* 1 when the text, up to its NUL or size characters, is decimal digits only
 * (an account number as it may be stored, and as it may name a file; an
 * empty one stands for "00000000"); else 0, also for NULL. */
int vtldb_isAccountNumberText(const char *text, size_t size);
uint32_t vtldb_updateSupervisoryLossTime(int16_t value);
uint32_t vtldb_updateCommMethod(uint8_t method); /* 1 without a shared area */
uint32_t vtldb_setSetTagReaderLockControl(const panelParameters_s *record);
uint32_t vtldb_setEntryExitPolicy4CertificationControl(const panelParameters_s *record);
uint32_t vtldb_ModifyblockArming(uint8_t flag);
uint32_t vtldb_ModifyPerimeterArmOnFullArm(uint8_t flag);
/* name: the caller's BLUETOOTH_FRIENDLY_NAME_SIZE-byte field. */
uint32_t vtldb_setBluetoothFriendlyName(const char *name);
/* Database first. */
uint32_t vtldb_modifyPanelLocation(float latitude, float longitude);
/* start and end cut to 5 characters in the area, stored as given. */
uint32_t vtldb_setInactivityHaxParam(uint16_t duration, const char *start, const char *end, uint8_t days);
uint32_t vtldb_ModifyGsmLed(uint8_t flag);
uint32_t vtldb_updateCameraToken(uint8_t token);
uint32_t vtldb_ModifyFogActivationPermission(uint8_t flag);
uint32_t vtldb_ModifyInstallationRandomCode(uint16_t code);
uint32_t vtldb_ModifyGuardPincodeState(uint16_t state);
uint32_t vtldb_Modify_ddos_prevention(uint8_t flag);
/* Each text cut to its field in the area, stored whole in the row. */
uint32_t vtldb_Modify_VoLTE_Apn(const char *apn, const char *userName, const char *password);
uint32_t vtldb_Modify_SOS_Apn(const char *apn, const char *userName, const char *password);
uint32_t vtldb_Modify_SOS_UserName(const char *userName);
uint32_t vtldb_Modify_SOS_Password(const char *password);
/* id and password cut to 12 characters; the expiry (seconds since the epoch)
 * is stored as its local day "%d/%m/%Y", which the loader reads back as
 * 00:00 UTC of that day. */
uint32_t vtldb_Modify_Tools_Primary_Password(const char *id, const char *password, int32_t expiry);

/* The null-pointer and missing-area results of the single-field setters:
 * 45 for a NULL text, 2 without a shared area. */

#ifdef __cplusplus
}
#endif

#endif /* DB_PANELCONFIG_H */
