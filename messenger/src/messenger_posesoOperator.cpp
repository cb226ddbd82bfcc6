// The remote-command table: every code the station, the back-end and the
// voice line may send, searched from the first row. A row's handler is
// filled when the command's handler is built; until then the command passes
// every check and is answered as unknown.

#include "messenger.h"

#include <iterator>

// Each row starts with the two characters that name a command, followed by a pair left at zero in
// every row here and the function that runs it. The codes are two separate char values, not a
// string, so no terminating zero is stored and a search has to compare both characters. Letters
// are upper case and digits are characters: the row for {'0', '0'} is the text "00", not two zero
// bytes. Since the search begins at the first row, the earlier of two rows with the same code
// would win and the later one would never be reached.
const PosesoCommandRow POSESO_CMD_TBL[] = {
    {{'O', 'M'}, {0, 0}, POSESO_CMD_ZURK_SHUTTER_STATUS},              // POSESO_CMD_ZURK_SHUTTER_STATUS
    {{'Q', 'R'}, {0, 0}, POSESO_CMD_PERIPHERAL_QUALITY_REPORT},        // POSESO_CMD_PERIPHERAL_QUALITY_REPORT
    {{'C', 'U'}, {0, 0}, POSESO_CMD_QMVEP_ENABLE_WALK_TEST},           // POSESO_CMD_QMVEP_ENABLE_WALK_TEST
    {{'P', '8'}, {0, 0}, POSESO_CMD_PROGRAM_KEY_BUTTON},               // POSESO_CMD_PROGRAM_KEY_BUTTON
    {{'C', 'T'}, {0, 0}, POSESO_CMD_QMVEP_DELETE_CONTENT_REQUEST},     // POSESO_CMD_QMVEP_DELETE_CONTENT_REQUEST
    {{'C', 'W'}, {0, 0}, POSESO_CMD_START_BIT_REQUEST},                // POSESO_CMD_START_BIT_REQUEST
    {{'C', 'X'}, {0, 0}, POSESO_CMD_LID_TEST_REQUEST},                 // POSESO_CMD_LID_TEST_REQUEST
    {{'F', '8'}, {0, 0}, POSESO_CMD_GET_ENTRY_COUNT},                  // POSESO_CMD_GET_ENTRY_COUNT
    {{'F', 'S'}, {0, 0}, POSESO_CMD_FOG_GENERATION_START},             // POSESO_CMD_FOG_GENERATION_START
    {{'F', 'T'}, {0, 0}, POSESO_CMD_FOG_TEST},                         // POSESO_CMD_FOG_TEST
    {{'A', 'R'}, {0, 0}, POSESO_CMD_AUTO_CALIBRATION_REQUEST},         // POSESO_CMD_AUTO_CALIBRATION_REQUEST
    {{'S', 'A'}, {0, 0}, POSESO_CMD_JY5_SOUND_TEST_REQUEST},           // POSESO_CMD_JY5_SOUND_TEST_REQUEST
    {{'G', 'S'}, {0, 0}, POSESO_CMD_JY5_GET_SMOKE_LEVEL},              // POSESO_CMD_JY5_GET_SMOKE_LEVEL
    {{'C', 'L'}, {0, 0}, POSESO_CMD_CALIBRATION_START},                // POSESO_CMD_CALIBRATION_START
    {{'R', 'F'}, {0, 0}, POSESO_CMD_GET_FREQUENCY_VALUE},              // POSESO_CMD_GET_FREQUENCY_VALUE
    {{'V', '1'}, {0, 0}, POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM},    // POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM
    {{'V', '2'}, {0, 0}, POSESO_CMD_SEND_VIDEO_CPA_REQUEST},           // POSESO_CMD_SEND_VIDEO_CPA_REQUEST
    {{'V', '3'}, {0, 0}, POSESO_CMD_SEND_VIDEO_USER_REQUEST},          // POSESO_CMD_SEND_VIDEO_USER_REQUEST
    {{'V', '4'}, {0, 0}, POSESO_CMD_SEND_VIDEO_ROUND_USER_REQUEST},    // POSESO_CMD_SEND_VIDEO_ROUND_USER_REQUEST
    {{'V', '5'}, {0, 0}, POSESO_CMD_SEND_MULTIPLE_VIDEO_USER_REQUEST}, // POSESO_CMD_SEND_MULTIPLE_VIDEO_USER_REQUEST
    {{'V', '6'}, {0, 0}, POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUEST},  // POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUEST
    {{'P', 'F'}, {0, 0}, POSESO_CMD_PROGRAM_RSU_SERVER_PARAMETERS},    // POSESO_CMD_PROGRAM_RSU_SERVER_PARAMETERS
    {{'P', 'V'}, {0, 0}, POSESO_CMD_PROGRAM_GET_CONFIG_FILE},          // POSESO_CMD_PROGRAM_GET_CONFIG_FILE
    {{'P', 'W'}, {0, 0}, POSESO_CMD_GET_PANEL_LOG_FILE},               // POSESO_CMD_GET_PANEL_LOG_FILE
    {{'P', 'Q'}, {0, 0}, POSESO_CMD_SET_QNB_LOG_FILE_CONFIG},          // POSESO_CMD_SET_QNB_LOG_FILE_CONFIG
    {{'Q', 'W'}, {0, 0}, POSESO_CMD_JY5_GET_DEVICE_LOGS},              // POSESO_CMD_JY5_GET_DEVICE_LOGS
    {{'C', 'S'}, {0, 0}, POSESO_CMD_COMM_ENTRIES_SYSLOG},              // POSESO_CMD_COMM_ENTRIES_SYSLOG
    {{'S', 'M'}, {0, 0}, POSESO_CMD_COMM_MQTT_SYSLOG},                 // POSESO_CMD_COMM_MQTT_SYSLOG
    {{'C', 'P'}, {0, 0}, POSESO_CMD_CONFIG_CERT_PARAMS},               // POSESO_CMD_CONFIG_CERT_PARAMS
    {{'C', 'F'}, {0, 0}, POSESO_CMD_SEND_CERT_DOWNLOAD},               // POSESO_CMD_SEND_CERT_DOWNLOAD
    {{'M', 'Q'}, {0, 0}, POSESO_CMD_CONFIG_MQTT_INTERFACE},            // POSESO_CMD_CONFIG_MQTT_INTERFACE
    {{'W', '4'}, {0, 0}, POSESO_CMD_CONSULT_STATION_STATE},            // POSESO_CMD_CONSULT_STATION_STATE
    {{'E', '0'}, {0, 0}, POSESO_CMD_INVENTORY},                        // inventory report
    {{'F', '0'}, {0, 0}, POSESO_CMD_CONSULT_TECHNICAL_INFORMATION},    // POSESO_CMD_CONSULT_TECHNICAL_INFORMATION
    {{'D', 'S'}, {0, 0}, POSESO_CMD_EDIT_CP_DIALERS},                  // POSESO_CMD_EDIT_CP_DIALERS
    {{'W', 'A'}, {0, 0}, POSESO_CMD_VOICE_WINDOW_INFO},                // voice-window report
    {{'M', '6'}, {0, 0}, POSESO_CMD_CFG_BLUETOOTH_PARAMETERS},         // POSESO_CMD_CFG_BLUETOOTH_PARAMETERS
    {{'E', 'P'}, {0, 0}, POSESO_CMD_GET_PLASTIC_REVISION},             // POSESO_CMD_GET_PLASTIC_REVISION
    {{'4', '2'}, {0, 0}, POSESO_CMD_COMM_METHOD_INFO},                 // communication-method report
    {{'*', '6'}, {0, 0}, POSESO_CMD_VOICE_CODEC_MODE},                 // POSESO_CMD_VOICE_CODEC_MODE
    {{'I', '0'}, {0, 0}, POSESO_CMD_INITIALISATION_REPORT},            // initialisation-state report
    {{'E', '3'}, {0, 0}, POSESO_CMD_PRODUCTION_RECORD},                // production-record report
    {{'E', '4'}, {0, 0}, POSESO_CMD_RESET_SYSTEM},                     // POSESO_CMD_RESET_SYSTEM
    {{'P', 'O'}, {0, 0}, POSESO_CMD_SET_PANEL_LED_STATUS},             // POSESO_CMD_SET_PANEL_LED_STATUS
    {{'C', 'B'}, {0, 0}, POSESO_CMD_GET_MIREL_INFO},                   // POSESO_CMD_GET_MIREL_INFO
    {{'B', 'N'}, {0, 0}, POSESO_CMD_PARAMETER_NETWORK_BANNED},         // POSESO_CMD_PARAMETER_NETWORK_BANNED
    {{'S', 'L'}, {0, 0}, POSESO_CMD_PROVIDER_LOCK_ACTIVATION},         // POSESO_CMD_PROVIDER_LOCK_ACTIVATION
    {{'S', 'F'}, {0, 0}, POSESO_CMD_SIGFOX_COMM},                      // POSESO_CMD_SIGFOX_COMM
    {{'S', 'I'}, {0, 0}, POSESO_CMD_SIGFOX_ID},                        // POSESO_CMD_SIGFOX_ID
    {{'3', '5'}, {0, 0}, POSESO_CMD_CONFIG_INACTIVITY_CHIME_DEVICE},   // POSESO_CMD_CONFIG_INACTIVITY_CHIME_DEVICE
    {{'4', '0'}, {0, 0}, POSESO_CMD_CONFIG_MAGNET_MSG},                // POSESO_CMD_CONFIG_MAGNET_MSG
    {{'P', 'I'}, {0, 0}, POSESO_CMD_CONFIG_QMVE},                      // POSESO_CMD_CONFIG_QMVE
    {{'C', 'M'}, {0, 0}, POSESO_CMD_CONFIG_TRUX_SENSITIVITY},          // POSESO_CMD_CONFIG_TRUX_SENSITIVITY
    {{'C', 'N'}, {0, 0}, POSESO_CMD_Z9_CONFIGURATION_REQUEST},         // POSESO_CMD_Z9_CONFIGURATION_REQUEST
    {{'9', '3'}, {0, 0}, POSESO_CMD_PERIMITER_DETECTOR_FLASH_ENABLE},  // POSESO_CMD_PERIMITER_DETECTOR_FLASH_ENABLE
    {{'L', 'P'}, {0, 0}, POSESO_CMD_LED_CONFIGURATION},                // POSESO_CMD_LED_CONFIGURATION
    {{'4', '4'}, {0, 0}, POSESO_CMD_CONFIG_JY_MSG},                    // POSESO_CMD_CONFIG_JY_MSG
    {{'P', 'B'}, {0, 0}, POSESO_CMD_CONFIG_LQ5_ENTRY_BEEPS},           // POSESO_CMD_CONFIG_LQ5_ENTRY_BEEPS
    {{'P', 'D'}, {0, 0}, POSESO_CMD_JY5_CONFIGURATION_REQUEST},        // POSESO_CMD_JY5_CONFIGURATION_REQUEST
    {{'L', 'D'}, {0, 0}, POSESO_CMD_LINK_DEVICES_REQUEST},             // POSESO_CMD_LINK_DEVICES_REQUEST
    {{'L', 'C'}, {0, 0}, POSESO_CMD_LOCK_CONFIGURATION_REQUEST},       // POSESO_CMD_LOCK_CONFIGURATION_REQUEST
    {{'F', 'M'}, {0, 0}, POSESO_CMD_FOG_JY_MASKING_WINDOW},            // POSESO_CMD_FOG_JY_MASKING_WINDOW
    {{'F', 'B'}, {0, 0}, POSESO_CMD_CONFIG_FOG_GENARATOR_WIRED_INPUT}, // POSESO_CMD_CONFIG_FOG_GENARATOR_WIRED_INPUT
    {{'F', 'P'}, {0, 0}, POSESO_CMD_CONFIG_FOG_GENERATION_PHOTO_TIME}, // POSESO_CMD_CONFIG_FOG_GENERATION_PHOTO_TIME
    {{'F', 'H'}, {0, 0}, POSESO_CMD_FOG_GENERATOR_ENABLE_DISABLE},     // POSESO_CMD_FOG_GENERATOR_ENABLE_DISABLE
    {{'3', '0'}, {0, 0}, POSESO_CMD_BYPASS_ZONE},                      // POSESO_CMD_BYPASS_ZONE
    {{'3', '2'}, {0, 0}, POSESO_CMD_UNBYPASS_ZONE},                    // POSESO_CMD_UNBYPASS_ZONE
    {{'3', '6'}, {0, 0}, POSESO_CMD_CONFIG_INACTIVITY_TIME_WINDOW},    // POSESO_CMD_CONFIG_INACTIVITY_TIME_WINDOW
    {{'4', '3'}, {0, 0}, POSESO_CMD_INACTIVITY_STATUS},                // POSESO_CMD_INACTIVITY_STATUS
    {{'D', 'I'}, {0, 0}, POSESO_CMD_CONFIG_DELAY_INFORMATION},         // POSESO_CMD_CONFIG_DELAY_INFORMATION
    {{'P', '9'}, {0, 0}, POSESO_CMD_PROGRAM_SCENARIO},                 // POSESO_CMD_PROGRAM_SCENARIO
    {{'P', 'T'}, {0, 0}, POSESO_CMD_CONFIG_CP_TAMPERS},                // POSESO_CMD_CONFIG_CP_TAMPERS
    {{'T', 'S'}, {0, 0}, POSESO_CMD_CONFIG_SUPERVISORY_LOSS},          // POSESO_CMD_CONFIG_SUPERVISORY_LOSS
    {{'3', '3'}, {0, 0}, POSESO_CMD_CALL_SD},                          // POSESO_CMD_CALL_SD
    {{'3', '4'}, {0, 0}, POSESO_CMD_CALL_BUTTON},                      // POSESO_CMD_CALL_BUTTON
    {{'4', '1'}, {0, 0}, POSESO_CMD_PANEL_STATUS_INFORMATION},         // POSESO_CMD_PANEL_STATUS_INFORMATION
    {{'S', 'R'}, {0, 0}, POSESO_CMD_GET_SET_SERIAL_NUMBER},            // POSESO_CMD_GET_SET_SERIAL_NUMBER
    {{'P', 'E'}, {0, 0}, POSESO_CMD_END_OF_INSTALL},                   // POSESO_CMD_END_OF_INSTALL
    {{'9', '1'}, {0, 0}, POSESO_CMD_SIRENS_STOP},                      // siren stop
    {{'T', 'M'}, {0, 0}, POSESO_CMD_CONFIGURATION_UPDATE_REQUEST},     // configuration-update request
    {{'0', '0'}, {0, 0}, POSESO_CMD_VOICE_DISCONNECT},                 // POSESO_CMD_VOICE_DISCONNECT
    {{'P', 'L'}, {0, 0}, POSESO_CMD_SET_GSM_LED_STATUS},               // POSESO_CMD_SET_GSM_LED_STATUS
    {{'2', '1'},
     {0, 0},
     POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM_DTMF}, // POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM_DTMF
    {{'2', '5'},
     {0, 0},
     POSESO_CMD_SEND_FAILED_VIDEO_ALARM_OR_PRE_ALARM}, // POSESO_CMD_SEND_FAILED_VIDEO_ALARM_OR_PRE_ALARM
    {{'2', '6'},
     {0, 0},
     POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES}, // POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES
    {{'2', '7'},
     {0, 0},
     POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES_AND_TAKE}, // POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES_AND_TAKE
    {{'3', '8'}, {0, 0}, POSESO_CMD_CONFIG_PERIODIC_MESSAGE},          // POSESO_CMD_CONFIG_PERIODIC_MESSAGE
    {{'3', '9'}, {0, 0}, POSESO_CMD_CONFIG_PERIODIC_ITR_MSG},          // POSESO_CMD_CONFIG_PERIODIC_ITR_MSG
    {{'P', '5'}, {0, 0}, POSESO_CMD_CONFIG_INCOMING_PHONE},            // POSESO_CMD_CONFIG_INCOMING_PHONE
    {{'P', '6'}, {0, 0}, POSESO_CMD_CONFIG_OUTGOING_PHONE},            // POSESO_CMD_CONFIG_OUTGOING_PHONE
    {{'P', 'S'}, {0, 0}, POSESO_CMD_SIM_NUMBER},                       // POSESO_CMD_SIM_NUMBER
    {{'P', 'M'}, {0, 0}, POSESO_CMD_PROGRAM_COMM_STATUS_PERIODIC_MSG}, // POSESO_CMD_PROGRAM_COMM_STATUS_PERIODIC_MSG
    {{'E', '1'}, {0, 0}, POSESO_CMD_COMMUNICATION_METHOD},             // communication-method change or report
    {{'9', '2'},
     {0, 0},
     POSESO_CMD_CODE_FOR_CHANGE_STATUS_OF_TRANSMISSION_OF_NTS_TO_TEST}, // POSESO_CMD_CODE_FOR_CHANGE_STATUS_OF_TRANSMISSION_OF_NTS_TO_TEST
    {{'A', 'F'}, {0, 0}, POSESO_CMD_CONFIG_VALUE_RPLMN},                // POSESO_CMD_CONFIG_VALUE_RPLMN
    {{'P', 'Z'}, {0, 0}, POSESO_CMD_PROGRAM_PERIODIC_PING_PERIODICITY}, // POSESO_CMD_PROGRAM_PERIODIC_PING_PERIODICITY
    {{'P', 'J'}, {0, 0}, POSESO_CMD_PROGRAM_GSM_JAMMING_DETECTION},     // POSESO_CMD_PROGRAM_GSM_JAMMING_DETECTION
    {{'W', '1'}, {0, 0}, POSESO_CMD_PROGRAM_HOME_ROUTER},               // POSESO_CMD_PROGRAM_HOME_ROUTER
    {{'V', 'A'}, {0, 0}, POSESO_CMD_SET_APNS},                          // POSESO_CMD_SET_APNS
    {{'M', 'S'}, {0, 0}, POSESO_CMD_MODEM_SCANNING},                    // POSESO_CMD_MODEM_SCANNING
    {{'M', '1'}, {0, 0}, POSESO_CMD_MAIN_PBROKER_CONNECT_PARAMETERS},   // POSESO_CMD_MAIN_PBROKER_CONNECT_PARAMETERS
    {{'M', '2'}, {0, 0}, POSESO_CMD_MAIN_PBROKER_AUTH_PARAMETERS},      // POSESO_CMD_MAIN_PBROKER_AUTH_PARAMETERS
    {{'M', '3'}, {0, 0}, POSESO_CMD_MAIN_PBROKER_UPDATE_TOPIC},         // POSESO_CMD_MAIN_PBROKER_UPDATE_TOPIC
    {{'M', '4'}, {0, 0}, POSESO_CMD_SET_MQTT_CYCLE_PERMANENT},          // POSESO_CMD_SET_MQTT_CYCLE_PERMANENT
    {{'S', 'E'}, {0, 0}, POSESO_CMD_SIGFOX_ENABLE},                     // POSESO_CMD_SIGFOX_ENABLE
    {{'S', 'K'}, {0, 0}, POSESO_CMD_SIGFOX_KEEP_ALIVE_PERIOD},          // POSESO_CMD_SIGFOX_KEEP_ALIVE_PERIOD
    {{'P', 'X'}, {0, 0}, POSESO_CMD_PROGRAM_RSU_FILE_PATH},             // POSESO_CMD_PROGRAM_RSU_FILE_PATH
    {{'P', 'U'}, {0, 0}, POSESO_CMD_PROGRAM_SET_CONFIG_FILE},           // POSESO_CMD_PROGRAM_SET_CONFIG_FILE
    {{'R', 'E'}, {0, 0}, POSESO_CMD_SET_TOOLS_AUTH_PASSWORD},           // POSESO_CMD_SET_TOOLS_AUTH_PASSWORD
    {{'B', 'C'}, {0, 0}, POSESO_CMD_INIT_MIREL_INFO},                   // POSESO_CMD_INIT_MIREL_INFO
    {{'1', '1'}, {0, 0}, nullptr},                                      // POSESO_CMD_ARM_PANEL_IN_TOTAL
    {{'1', '2'}, {0, 0}, nullptr},                                      // POSESO_CMD_ARM_PANEL_IN_PARTIAL
    {{'1', '3'}, {0, 0}, nullptr},                                      // POSESO_CMD_ARM_PANEL_IN_PERIMETER
    {{'1', '4'}, {0, 0}, nullptr},                                      // POSESO_CMD_DISARM_PANEL
    {{'1', '5'}, {0, 0}, nullptr},                                      // POSESO_CMD_FORCE_OR_ANNEX_ARM_PANEL
    {{'1', '6'}, {0, 0}, nullptr},                                      // POSESO_CMD_ANNEX_DISARM
    {{'L', 'I'}, {0, 0}, nullptr},                                      // POSESO_CMD_SET_USER_INDIRECT_LOCK_INTERACTION
    {{'5', '3'}, {0, 0}, nullptr},                                      // POSESO_CMD_CHANGE_DOOR_STATUS_REQUEST
    {{'U', 'C'}, {0, 0}, nullptr},                                      // POSESO_CMD_USER_CHANGE_DOOR_STATUS_REQUEST
    {{'5', '5'}, {0, 0}, nullptr},                                      // POSESO_CMD_GET_DOOR_STATUS_REQUEST
    {{'3', '7'}, {0, 0}, nullptr},                                      // POSESO_CMD_CONFIG_MAINTENANCE_PARAMS
    {{'P', '0'}, {0, 0}, nullptr},                                      // POSESO_CMD_CONFIG_PANEL
    {{'E', '7'}, {0, 0}, nullptr},                                      // POSESO_CMD_CONFIG_DTMF_CODE
    {{'2', '2'}, {0, 0}, nullptr},                                      // POSESO_CMD_SEND_VIDEO_CPA_REQUEST_DTMF
    {{'P', 'Y'}, {0, 0}, nullptr},                                      // POSESO_CMD_PROGRAM_PING_DESTINATION_ADDRESS
    {{'9', '7'}, {0, 0}, nullptr},                                      // POSESO_CMD_RESET_PANEL_OR_DEVICE
    {{'P', '1'}, {0, 0}, nullptr},                                      // POSESO_CMD_LEARN_SECURITY_DEVICE
    {{'P', '3'}, {0, 0}, nullptr},                                      // POSESO_CMD_LEARN_HOME_AUTOMATION_DEVICE
    {{'P', 'K'}, {0, 0}, nullptr},                                      // POSESO_CMD_PROGRAM_KEYPAD
    {{'I', '4'}, {0, 0}, nullptr},                                      // POSESO_CMD_PROGRAM_USER_INTERFACE
};

// This counts rows, not bytes, and is fixed at compile time, so it follows the table when a row is
// added or removed. A search must stop before this index, because the table has no closing row to
// mark its end. It has to stand in this file, after the table, since std::size needs the complete
// array type with its length.
const size_t POSESO_CMD_TBL_SIZE = std::size(POSESO_CMD_TBL);
// A row added or dropped without the same change to POSESO_CMD_COUNT stops the build here. The
// check compares totals alone: it notices neither two rows with the same code, nor a code paired
// with the wrong handler, nor one row swapped for another. The 130 in the message is plain text
// and does not follow the constant, so it has to be edited by hand when the count changes.
static_assert(std::size(POSESO_CMD_TBL) == POSESO_CMD_COUNT, "130 remote commands");
