// Names of device types and radio messages for logs and reports, the reverse
// lookup of a device type by name, and the firmware image folders of the
// peripherals that the panel updates over the air.

#include "boardenv.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "vtlutils_names.h"

#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <stdio.h>
#include <string>

namespace {

// Turns numeric codes into printable names by searching constant tables, and empties the image
// folder of a device type. Each public getter chooses one table and passes it to a nameOf
// overload, which falls back to VTLUTILS_UNKNOWN_NAME when no row fits. The reverse lookup runs
// the forward lookup over the codes in rising order, so both directions agree on the names. Folder
// removal finds its path through the same kind of table and then walks the directory tree. The
// tables are read-only and no state is kept between calls.
struct CodeName {
    unsigned int code;
    // Points to a string of static lifetime, so the getters can return it directly; callers must
    // neither free nor change it.
    const char *name;
};

// A sub-opcode has a meaning only together with its opcode. In kOvarPlusSubOpcodes, for instance,
// sub-opcode 1 is GET_FILE under opcode 1, BATTERY_REMOVE under 6 and RUN_NOW under 15.
struct SubOpcodeName {
    unsigned int opcode;
    unsigned int subOpcode;
    const char *name;
};

// The array is taken by reference so that its length N is deduced, and a row added to a table is
// searched without any count to update. The search is linear and the first matching row wins, so
// row order matters only if a code appears twice.
template <size_t N> const char *nameOf(const CodeName (&table)[N], unsigned int code)
{
    for (const CodeName &entry : table) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    // A miss gives a string rather than null, and callers rely on that: getDeviceTypeEnum and
    // vtlutils_removeRsuFile hand the result straight to strcmp, which must not get a null
    // pointer.
    return VTLUTILS_UNKNOWN_NAME;
}

// Both numbers must match the same row. The pair 7 and 3 gives READY_STATE from
// kOvarPlusSubOpcodes but READY_FOR_UPDATE from kOvar1SubOpcodes, so the caller has to pick the
// table of the right protocol generation.
template <size_t N> const char *nameOf(const SubOpcodeName (&table)[N], unsigned int opcode, unsigned int subOpcode)
{
    for (const SubOpcodeName &entry : table) {
        if (entry.opcode == opcode && entry.subOpcode == subOpcode) {
            return entry.name;
        }
    }
    return VTLUTILS_UNKNOWN_NAME;
}

// ---- Device types -----------------------------------------------------------

// Models without a name of their own in the radio protocol get a mnemonic of
// their code. Opcodes 16 and 17 of both radio generations belong to the
// models 68 and 69 and carry the same texts.
constexpr char kModel68[] = "MODEL_68";
constexpr char kModel69[] = "MODEL_69";

// The name of type 59 on the Hax edition, where the code is the Nopv camera.
constexpr char kNopvName[] = "NOPV";

// These texts serve both directions, so changing a spelling changes what getDeviceTypeEnum accepts
// as well as what the logs show. QMV, UX2 and JY2 each stand in two rows, one for the plain type
// and one for its ALT type, so those names do not identify a single code. A type without a row
// prints as the unknown name and cannot be found by a name of its own. The edition-dependent name
// NOPV is deliberately not a row: getDeviceTypeName decides it before searching here.
constexpr CodeName kDeviceTypes[] = {
    {RF_API_DEV_TYPE_PIR, "PIR"},
    {RF_API_DEV_TYPE_MAG, "MAG"},
    {RF_API_DEV_TYPE_SHOCK, "SHOCK"},
    {RF_API_DEV_TYPE_MODEL_04, "MODEL_04"},
    {RF_API_DEV_TYPE_KPD, "KPD"},
    {RF_API_DEV_TYPE_SIREN, "SIREN"},
    {RF_API_DEV_TYPE_SMOKE, "SMOKE"},
    {RF_API_DEV_TYPE_CP, "CP"},
    {RF_API_DEV_TYPE_KEYSAFE, "KEYSAFE"},
    {RF_API_DEV_TYPE_ACCESS, "ACCESS"},
    {RF_API_DEV_TYPE_KEYFOB, "KEYFOB"},
    {RF_API_DEV_TYPE_RF_INPUT, "RF_INPUT"},
    {RF_API_DEV_TYPE_RF_OUTPUT, "RF_OUTPUT"},
    {RF_API_DEV_TYPE_REPEATER, "REPEATER"},
    {RF_API_DEV_TYPE_MODEL_24, "MODEL_24"},
    {RF_API_DEV_TYPE_OUTSIDE_VIDEO_PIR, "OUTSIDE_VIDEO_PIR"},
    {RF_API_DEV_TYPE_RF_VIDEO_PIR, "RF_VIDEO_PIR"},
    {RF_API_DEV_TYPE_DOORLOCK, "DOORLOCK"},
    {RF_API_DEV_TYPE_MODEL_34, "MODEL_34"},
    {RF_API_DEV_TYPE_MODEL_35, "MODEL_35"},
    {RF_API_DEV_TYPE_MODEL_36, "MODEL_36"},
    {RF_API_DEV_TYPE_TAG_READER, "TAG READER"},
    {RF_API_DEV_TYPE_QMV, "QMV"},
    {RF_API_DEV_TYPE_MODEL_39, "MODEL_39"},
    {RF_API_DEV_TYPE_LQ5, "LQ5"},
    {RF_API_DEV_TYPE_WYL, "WYL"},
    {RF_API_DEV_TYPE_MODEL_42, "MODEL_42"},
    {RF_API_DEV_TYPE_CVO, "CVO"},
    {RF_API_DEV_TYPE_MODEL_44, "MODEL_44"},
    {RF_API_DEV_TYPE_MODEL_45, "MODEL_45"},
    {RF_API_DEV_TYPE_MODEL_47, "MODEL_47"},
    {RF_API_DEV_TYPE_UX2, "UX2"},
    {RF_API_DEV_TYPE_MODEL_50, "MODEL_50"},
    {RF_API_DEV_TYPE_VIDEO_REPEATER, "VIDEO_REPEATER"},
    {RF_API_DEV_TYPE_MODEL_52, "MODEL_52"},
    {RF_API_DEV_TYPE_MODEL_53, "MODEL_53"},
    {RF_API_DEV_TYPE_MODEL_54, "MODEL_54"},
    {RF_API_DEV_TYPE_JY2, "JY2"},
    {RF_API_DEV_TYPE_MODEL_56, "MODEL_56"},
    {RF_API_DEV_TYPE_TRUX, "TRUX"},
    {RF_API_DEV_TYPE_QMVEP, "QMVEP"},
    {RF_API_DEV_TYPE_QMVE, "QMVE"},
    {RF_API_DEV_TYPE_UX3, "UX3"},
    {RF_API_DEV_TYPE_MODEL_62, "MODEL_62"},
    {RF_API_DEV_TYPE_MODEL_65, "MODEL_65"},
    {RF_API_DEV_TYPE_WQ, "WQ"},
    {RF_API_DEV_TYPE_ZURK, "ZURK"},
    {RF_API_DEV_TYPE_MODEL_68, kModel68},
    {RF_API_DEV_TYPE_MODEL_69, kModel69},
    {RF_API_DEV_TYPE_FOG, "FOG"},
    {RF_API_DEV_TYPE_MODEL_68A, "MODEL68A"},
    {RF_API_DEV_TYPE_MODEL_68B, "MODEL68B"},
    {RF_API_DEV_TYPE_MODEL_73, "MODEL_73"},
    {RF_API_DEV_TYPE_MODEL_80, "MODEL_80"},
    {RF_API_DEV_TYPE_JY5, "JY5"},
    {RF_API_DEV_TYPE_Z9, "Z9"},
    {RF_API_DEV_TYPE_DANALOCK, "DANALOCK"},
    {RF_API_DEV_TYPE_QLV, "QLV"},
    {RF_API_DEV_TYPE_GAV, "GAV"},
    {RF_API_DEV_TYPE_QMV_ALT, "QMV"},
    {RF_API_DEV_TYPE_UX2_ALT, "UX2"},
    {RF_API_DEV_TYPE_JY2_ALT, "JY2"},
    {RF_API_DEV_TYPE_TRKPD, "TRKPD"},
    {RF_API_DEV_TYPE_JY3, "JY3"},
    {RF_API_DEV_TYPE_ZWAVE, "ZWAVE"},
    {RF_API_DEV_TYPE_SNIFFER, "SNIFFER"},
};

// The paths are absolute and end in a slash, and they do not include the board root, which
// vtlutils_removeRsuFile adds through boardenv::path. Everything below a listed folder is deleted
// by that function, so a row must name a folder that holds nothing but the images of its type. A
// type without a row has no folder, and a removal for it does nothing but log a warning.
constexpr CodeName kRsuFolders[] = {
    {RF_API_DEV_TYPE_LQ5, "/customapps/versions/lq5/"},   {RF_API_DEV_TYPE_WYL, "/customapps/versions/wyl/"},
    {RF_API_DEV_TYPE_CVO, "/customapps/versions/cvo/"},   {RF_API_DEV_TYPE_JY2, "/customapps/versions/jy2/"},
    {RF_API_DEV_TYPE_TRUX, "/customapps/versions/trux/"}, {RF_API_DEV_TYPE_QMVEP, "/customapps/versions/qmvep/"},
    {RF_API_DEV_TYPE_QMVE, "/customapps/versions/qmve/"}, {RF_API_DEV_TYPE_UX3, "/customapps/versions/ux3/"},
    {RF_API_DEV_TYPE_WQ, "/customapps/versions/wq/"},     {RF_API_DEV_TYPE_ZURK, "/customapps/versions/zurk/"},
    {RF_API_DEV_TYPE_FOG, "/customapps/versions/fog/"},   {RF_API_DEV_TYPE_JY5, "/customapps/versions/jy5/"},
    {RF_API_DEV_TYPE_Z9, "/customapps/versions/z9/"},     {RF_API_DEV_TYPE_DANALOCK, "/customapps/versions/danalock/"},
    {RF_API_DEV_TYPE_VE, "/customapps/versions/ve/"},
};

// At most this many directories are open at once while a folder is emptied.
constexpr int kRemoveWalkOpenDirs = 64;

// Removes one entry of the folder being emptied: depth first, so a directory
// comes after its contents; the folder itself (level 0) stays. A failure is
// logged and the walk goes on with the next entry.
int removeRsuEntry(const char *path, const struct stat *, int, struct FTW *where)
{
    // The walk reports the top folder last, after its contents. Returning 0 for it leaves it in
    // place and lets the walk finish as a success.
    if (where->level == 0) {
        return 0;
    }
    // remove() unlinks a symbolic link itself, never its target.
    if (remove(path) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't delete %s : error %s", path, strerror(errno));
    }
    // Any other value would make nftw stop at this entry, leave the remaining ones undeleted and
    // return that value to vtlutils_removeRsuFile, which would take it for a failed walk.
    return 0;
}

// ---- Radio messages ---------------------------------------------------------

constexpr CodeName kOvar2MessageTypes[] = {
    {0, "STATUS"},
    {1, "HS"},
    {2, "SLAVE_LEARN"},
    {3, "MASTER_LEARN"},
    {4, "CONST_DATA"},
    {5, "SUPERVISORY"},
    {33, "VIDEO_CONFIGURATION_PARAMETERS"},
    {34, "PANEL_ARMED"},
    {35, "PANEL_ARMED_ACK"},
    {50, "KF_ARM"},
    {51, "KF_NIGHT_ARM"},
    {52, "KF_DISARM"},
    {53, "KF_GET_STATUS"},
    {54, "KF_FORCE_ARM"},
    {55, "KF_PANIC"},
    {57, "KF_FORCE_DAY_ARM"},
    {58, "KF_FORCE_NIGHT_ARM"},
    {59, "KF_DAY_ARM"},
    {65, "VIDEO_GET"},
    {66, "VIDEO_CONTROL"},
    {67, "VIDEO_TAKE"},
    {68, "VIDEO_KILL"},
    {70, "VIDEO_READY"},
    {71, "VIDEO_MESSAGE"},
    {91, "SIREN_SEND"},
    {113, "READY"},
    {115, "DOWNLOAD_END"},
    {117, "UPGRADE_END"},
    {160, "LQ5_FULL_ARM"},
    {161, "LQ5_DAY_ARM"},
    {162, "LQ5_TAG_PRESENT"},
    {163, "LQ5_SOS"},
    {164, "LQ5_STATUS"},
    {165, "LQ5_NIGHT_ARM"},
    {166, "LQ5_UNSET_REQUEST_APPROVED"},
    {167, "LQ5_REQUEST_APPROVED_BY_MASTER"},
    {168, "LQ5_REQUEST_NOT_APPROVED_BY_MASTER"},
    {173, "LQ5_TAG_NOT_APPROVED"},
    {177, "LQ5_STATUS_REPLY"},
    {178, "LQ5_POLL_SOS"},
    {179, "LQ5_CHECK_SOS"},
    {181, "TRKPD_CODE_AND_OR_TAG_PRESENT"},
    {192, "JY2_SUPERVISORY_HANDSHAKE"},
    {243, "DEVICE_INFO"},
    {244, "DEVICE_INFO_ACK"},
};

// Opcodes of one generation cannot be read with the table of the other. Opcode 1 is FILE_TRANSFER
// here and MULTIMEDIA in kOvar1Opcodes, and 2 and 8, which have names there, have none here. Codes
// from 18 to 22 and 32 are named only in this table.
constexpr CodeName kOvarPlusOpcodes[] = {
    {0, "DEBUG"},
    {1, "FILE_TRANSFER"},
    {3, "MAGNET"},
    {4, "MAINTENANCE"},
    {5, "USER_INTERFACE"},
    {6, "GENERAL"},
    {7, "RSU"},
    {9, "CONFIGURATION"},
    {10, "SIREN"},
    {11, "WQ"},
    {12, "VOICE"},
    {13, "MONITOR"},
    {14, "FG"},
    {15, "BIT"},
    {16, kModel68},
    {17, kModel69},
    {18, "DATA"},
    {19, "TRKPD"},
    {20, "VOICE_EXTENDER"},
    {21, "DANALOCK"},
    {22, "JY5"},
    {32, "CYBER"},
};

// Opcode 254 marks an encrypted message and exists only in this generation's table. Its
// sub-opcodes have rows of their own in kOvar1SubOpcodes.
constexpr CodeName kOvar1Opcodes[] = {
    {0, "DEBUG"},
    {1, "MULTIMEDIA"},
    {2, "VIDEO"},
    {3, "MAGNET"},
    {4, "MAINTENANCE"},
    {5, "USER_INTERFACE"},
    {6, "GENERAL"},
    {7, "RSU"},
    {8, "UX3"},
    {9, "CONFIGURATION"},
    {10, "SIREN"},
    {11, "WQ"},
    {12, "VOICE"},
    {13, "MONITOR"},
    {14, "FG"},
    {15, "BIT"},
    {16, kModel68},
    {17, kModel69},
    {254, "ENCRYPTED_MESSAGE"},
};

// Messages of this kind are told apart by one number, without a sub-opcode. The numbers overlap
// with kOvar2MessageTypes but the texts differ: 160 is TR_LEFT_BUTTON_CMD here and LQ5_FULL_ARM
// there, and 115, which is DOWNLOAD_END there, has no name here.
constexpr CodeName kOvar1OldMessageTypes[] = {
    {0, "STATUS"},
    {1, "HANDSHAKE"},
    {2, "SLAVE_LEARN_COMMAND"},
    {3, "MASTER_LEARN_COMMAND"},
    {4, "SEND_CONST_DATA_TBLE"},
    {5, "STATUS_SUPERVISORY"},
    {6, "GAS_METER_READING"},
    {48, "RKP_REQ_STATUS_UPDAT"},
    {50, "KF_ARM_COMMAND"},
    {51, "KF_PART_ARM_COMMAND"},
    {52, "KF_DISARM_COMMAND"},
    {53, "KF_STATUS_COMMAND"},
    {54, "KF_PELA_COMMAND"},
    {55, "KF_PANIC_COMMAND"},
    {56, "KF_PELA2_COMMAND"},
    {57, "KF_PELA3_COMMAND"},
    {58, "KF_LONG_ARM_COMMAND"},
    {59, "KF_LONG_PART_ARM_COMMAND"},
    {60, "KF_LONG_PERIMETER_ARM_COMMAND"},
    {61, "KF_LONG_ANNEX_ARM_COMMAND"},
    {62, "MASTER_STATUS_WOR"},
    {64, "KF_PERIMETER_ARM_COMMAND"},
    {65, "GET_VIDEO"},
    {66, "VIDEO_ACK"},
    {67, "TAKE_VIDEO"},
    {68, "KILL_VIDEO"},
    {69, "DELETE_VIDEO"},
    {70, "VIDEO_READY"},
    {71, "VIDEO_COMMAND"},
    {72, "WAKE_UP_VIDEO"},
    {73, "CONFIG_PARAMS"},
    {74, "RKP_REQ_PERIME_ARM"},
    {75, "RKP_REQ_ANNEX_ARM"},
    {80, "RKP_STATE_UPDATE"},
    {81, "APPROVE_REQUEST"},
    {82, "X10_APPROVED"},
    {83, "SHOW_OPEN_ZONE"},
    {84, "RKP_USER_ERROR"},
    {85, "RKP_APP_SHOW_STATUS"},
    {86, "DOOR_OPEN"},
    {87, "TRIGGER_OUTPUT"},
    {89, "REP_DEVICES_LIST"},
    {90, "OUTPUT_MODE"},
    {91, "SEND_SIREN_CMD"},
    {96, "UPDATE_ACK"},
    {97, "UPDATE_PARAM"},
    {98, "READY_FOR_UPDATE"},
    {99, "UPDATE_FILE"},
    {100, "FUNC_APRV_BY_MASTER"},
    {101, "FUNC_NOT_APRV_MASTER"},
    {102, "MASTER_STATUS"},
    {103, "LED_CONTROL"},
    {104, "KILL_UPDATE"},
    {109, "RKP_REQ_EXIT_TIMER"},
    {110, "RKP_REQ_ENTRY_TIMER"},
    {111, "RKP_REQ_ZONE_BYPASS"},
    {160, "TR_LEFT_BUTTON_CMD"},
    {161, "TR_RIGHT_BUTTON_CMD"},
    {162, "TAG_PRESENT_COMMAND"},
    {163, "TR_PANIC_COMMAND"},
    {164, "ENTER_TAG_LEARN_CMD"},
    {165, "CHECK_SOS_ACK"},
    {166, "TR_UNSET_REQ_APRV"},
    {167, "TR_REQ_APRV_MASTER"},
    {168, "TR_REQ_N_APRV_MASTER"},
    {169, "MASTER_TAG_EXIST"},
    {170, "MASTER_TAG_N_EXIST"},
    {171, "OPEN_DOOR_APRV_MASTR"},
    {172, "TAG_APPROVED"},
    {173, "TAG_NOT_APPROVED"},
    {174, "TAG_DOESNT_EXIST"},
    {175, "RECEIVED_SOS_ACK"},
    {176, "DIDNT_RECV_SOS_ACK"},
    {177, "TR_UPRIGHT_BUTTON_COMMAND"},
    {178, "TR_LOWLEFT_BUTTON_COMMAND"},
    {179, "TR_LOWRIGHT_BUTTON_COMMAND"},
    {180, "TR_STAR_BUTTON_COMMAND"},
    {181, "8_BYTE_TAG_PRESENT"},
    {182, "8_BYTE_TAG_APPROVED"},
    {183, "8_BYTE_TAG_NOT_APRV"},
    {184, "8_BYTE_TAG_UNSET_APRV"},
    {185, "8_BYTE_TAG_N_EXIST"},
    {186, "TAG_READ_FAIL"},
    {240, "CALIBRATION_CMD"},
    {241, "VALIDATION_CMD"},
    {250, "NEW_PROTOCOL"},
};

// Not every opcode of kOvarPlusOpcodes has rows here. Opcodes such as 3 and 9 have a name but no
// named sub-opcodes, so a message of theirs shows a known opcode with an unknown sub-opcode.
constexpr SubOpcodeName kOvarPlusSubOpcodes[] = {
    {1, 1, "GET_FILE"},
    {1, 3, "CREATE_CONTENT"},
    {1, 4, "FILE_READY"},
    {1, 5, "FILE_PACKET"},
    {1, 6, "FILE_PCKT_RESP"},
    {1, 32, "FILE_RESULT"},
    {1, 33, "FILE_FAIL"},
    {1, 34, "FILE_TRNSFR_CMPLT"},
    {1, 35, "DELETE_CONTENT"},
    {1, 36, "DELETE_CNTNT_RSLT"},
    {4, 14, "EN_RX_COUNT_ACK"},
    {4, 17, "ERROR_CODE"},
    {4, 20, "ENTER_RF_WALK_TEST"},
    {4, 21, "CONFIG_DEVICE"},
    {4, 22, "CONFIG_DEVICE_RESP"},
    {4, 24, "GET_DEVICE_INFO_RESP"},
    {4, 25, "DEBUG_DATA"},
    {4, 32, "ASK_FOR_DEVICE_LOG_DATA"},
    {4, 33, "DEVICE_LOG_READY"},
    {4, 34, "DEVICE_LOG_DATA"},
    {4, 36, "RF_SNIFF_MEASURE_TEST"},
    {4, 39, "ASK_FOR_TIMESTAMP"},
    {4, 40, "CURRENT_PANEL_TIMESTAMP"},
    {4, 48, "GET_FIRMWARE_INFO"},
    {4, 49, "FIRMWARE_INFO_REPORT"},
    {4, 50, "GET_CONFIG"},
    {4, 51, "GET_CONFIG_RESP"},
    {4, 54, "GET_LID_STATE"},
    {4, 64, "CERTIFICATE_PACKET"},
    {4, 65, "CRTF_PACKET_ACK"},
    {4, 66, "CRTF_CLEAR_RX_COUNT"},
    {4, 69, "SET_ARM_MODE"},
    {6, 1, "BATTERY_REMOVE"},
    {6, 6, "EVENT"},
    {6, 7, "CONST_DATA"},
    {6, 8, "SLAVE_LEARN"},
    {6, 9, "MASTER_LEARN"},
    {7, 1, "START"},
    {7, 3, "READY_STATE"},
    {7, 4, "FILE_DATA"},
    {7, 5, "DATA_RESPONSE"},
    {7, 6, "VALIDATE_RSLT"},
    {7, 7, "START_BURN"},
    {7, 8, "ABORT"},
    {7, 9, "KILL_UPDATE"},
    {7, 12, "VALIDATE_FILE"},
    {7, 13, "UPGRADE_RSLT"},
    {15, 1, "RUN_NOW"},
    {15, 2, "RESULT"},
    {15, 3, "RUN_SPECIFIC_TEST"},
    {19, 0, "ACTION_REQ"},
    {19, 1, "ACTION_TAG_CODE_PRESENT"},
    {19, 2, "ACTION_RESPONSE"},
    {20, 0, "ACTION_START"},
    {20, 1, "ACTION_STOP"},
    {20, 2, "ACTION_STREAMING_SU"},
    {20, 3, "ACTION_STREAMING_SU"},
    {20, 4, "SIREN_START"},
    {20, 5, "SIREN_STOP"},
    {21, 1, "ACTION_LOCK_STATUS"},
    {21, 2, "ACTION_AUTO_CALIBRATION_IN_PROCESS"},
    {21, 4, "ACTION_LOCK_UNLOCK"},
    {21, 5, "GET_DOOR_STATUS"},
    {21, 6, "ACTIVATION_ERROR"},
    {21, 7, "START_AUTO_CALIB"},
    {22, 1, "RF_API_JY5_SIREN_START_SUBOPCODE"},
    {22, 2, "RF_API_JY5_SIREN_STOP_SUBOPCODE"},
    {22, 3, "RF_API_JY5_HUSH_SUBOPCODE"},
    {22, 4, "RF_API_JY5_SMOKE_LEVEL_REQUEST_SUBOPCODE"},
    {22, 5, "RF_API_JY5_SMOKE_LEVEL_REPORT_SUBOPCODE"},
    {22, 6, "RF_API_JY5_HEAT_LEVEL_REQUEST_SUBOPCODE"},
    {22, 7, "RF_API_JY5_HEAT_LEVEL_REPORT_SUBOPCODE"},
    {32, 1, "UPDATE_REQ"},
    {32, 2, "UPDATE_RSLT"},
};

// The same pair can mean something else than in kOvarPlusSubOpcodes: 4 with 32 is
// EN_RF_PROPERTIES_IN_HUMAN_FORMAT here and ASK_FOR_DEVICE_LOG_DATA there. The rows under 254 name
// the content of an encrypted message with numbers known from elsewhere: 2, 3 and 12 carry the
// same texts as under opcode 5, and 50 upwards follow the key-fob numbers of
// kOvar1OldMessageTypes.
constexpr SubOpcodeName kOvar1SubOpcodes[] = {
    {1, 1, "VIDEO_GET"},
    {1, 2, "VIDEO_CONFIG"},
    {1, 3, "VIDEO_TAKE"},
    {1, 4, "VIDEO_READY"},
    {1, 5, "VIDEO_PACKET"},
    {1, 6, "VIDEO_PACKET_RESPONSE"},
    {1, 17, "AUDIO_GET"},
    {1, 18, "AUDIO_CONFIG"},
    {1, 19, "AUDIO_TAKE"},
    {1, 20, "AUDIO_READY"},
    {1, 21, "AUDIO_PACKET"},
    {1, 22, "AUDIO_PACKET_RESPONSE"},
    {1, 33, "DELETE_CONTENT"},
    {1, 34, "DELETE_CONTENT_RSLT"},
    {4, 1, "RESET"},
    {4, 5, "EN_SET_FREQ"},
    {4, 6, "EN_SET_TX_POWER"},
    {4, 7, "EN_GET_RF_PROPERTIES"},
    {4, 8, "EN_RF_PROPERTIES"},
    {4, 9, "EN_TRANSMIT_SIGNAL"},
    {4, 10, "EN_ENTER_RX"},
    {4, 11, "EN_TX_COUNT"},
    {4, 12, "EN_RX_COUNT"},
    {4, 13, "EN_GET_RX_COUNT"},
    {4, 14, "EN_RX_COUNT_ACK"},
    {4, 15, "GET_DEV_REVISION"},
    {4, 16, "GET_REVISION_RESP"},
    {4, 17, "ERROR_CODE"},
    {4, 20, "ENTER_WALK_TEST"},
    {4, 21, "CONFIG_DEVICE"},
    {4, 22, "CONFIG_DEVICE_RESP"},
    {4, 23, "GET_DEVICE_INFO"},
    {4, 24, "GET_DEVICE_INFO_RESP"},
    {4, 25, "DEBUG_DATA"},
    {4, 26, "START_PERS_UL_FALSING_TEST"},
    {4, 27, "START_PERS_UL_FALSING_TEST_ACK"},
    {4, 28, "PERS_UL_FALSING_TEST_PACKET"},
    {4, 29, "EN_SET_FREQ_IN_HZ"},
    {4, 30, "EN_SET_TX_POWER_IN_DBM"},
    {4, 31, "EN_GET_RF_PROPERTIES_IN_HUMAN_FORMAT"},
    {4, 32, "EN_RF_PROPERTIES_IN_HUMAN_FORMAT"},
    {4, 33, "EN_TWO_SIGNALS_TRANSMIT"},
    {4, 34, "START_RF_SNIFF_MODE"},
    {4, 35, "START_SNIFF_MODE_RESP"},
    {4, 36, "RF_SNIFF_MEASURE_TEST"},
    {4, 37, "RF_SNIFF_MEASURE_RESP"},
    {4, 38, "CALIBRATION"},
    {4, 39, "ASK_FOR_TIMESTAMP"},
    {4, 40, "CURRENT_PANEL_TIMESTAMP"},
    {4, 41, "ZURK_STATUSES"},
    {4, 42, "RX_FAILURE_WAS_DETECTED"},
    {4, 64, "CERTIFICATE_PACKET"},
    {4, 65, "CRTF_PACKET_ACK"},
    {4, 66, "CRTF_CLEAR_RX_COUNT"},
    {5, 1, "USER_SET_INDICATION"},
    {5, 2, "USER_INPUT"},
    {5, 3, "TAG_UID"},
    {5, 4, "PIN_CODE_ENTERED"},
    {5, 5, "INCORRECT_ID_ALERT"},
    {5, 6, "INCORRECT_ID_ACK"},
    {5, 7, "DEVICE_BLOCKED_FOR_USER"},
    {5, 8, "USER_PARAMS_SETTING"},
    {5, 9, "USER_PARAMS_RESP"},
    {5, 10, "USER_SYSTEM_STATUS"},
    {5, 11, "USER_RF_OUTPUT"},
    {5, 12, "CLONED_TAG_UID"},
    {5, 157, "USER_SET_INDICATION_2CHANGE"},
    {6, 1, "BATTERY_REMOVE"},
    {6, 2, "HANDSHAKE"},
    {6, 3, "CONFIG_HS"},
    {6, 4, "CHANGE_ARM_STATUS"},
    {6, 5, "OPEN_RX_TO_LIST_OF_DEVICES"},
    {6, 6, "EVENT"},
    {6, 7, "CONST_DATA"},
    {6, 8, "SLAVE_LEARN"},
    {6, 9, "MASTER_LEARN"},
    {6, 10, "PANIC_ALARM"},
    {6, 16, "SKC_ASK_FOR_KEY"},
    {6, 17, "SKC_NEW_KEY"},
    {6, 18, "SKC_ERROR"},
    {7, 1, "BOOT_REQ"},
    {7, 2, "BOOT_REQ_APPROVE"},
    {7, 3, "READY_FOR_UPDATE"},
    {7, 4, "FILE_DATA"},
    {7, 5, "RCV_PACKET_OK"},
    {7, 6, "FILE_CRC_RES"},
    {7, 7, "CPY_FROM_STORAGE"},
    {7, 8, "HALT_DATA_TRANSFER"},
    {7, 9, "KILL_UPDATE"},
    {7, 10, "RSU_INIT_DATA"},
    {7, 11, "ERROR"},
    {8, 53, "KF_STATUS"},
    {14, 1, "FG_CHANGE_MODE"},
    {14, 2, "FG_IGNITION_FOG"},
    {14, 3, "FG_ERROR"},
    {14, 4, "FG_DEPLOYMENT_KEY"},
    {14, 5, "FG_GET_DEPLOYMENT_KEY"},
    {15, 1, "RUN_NOW"},
    {15, 2, "RESULT"},
    {15, 3, "RUN_SPECIFIC_TEST"},
    {254, 2, "USER_INPUT"},
    {254, 3, "TAG_UID"},
    {254, 12, "CLONED_TAG_UID"},
    {254, 13, "TAG_KEYS_LOCK_TAG"},
    {254, 14, "TAG_KEYS_LOCK_TAG_ACK"},
    {254, 15, "TAG_KEYS_TABLE"},
    {254, 16, "TAG_KEYS_TABLE_ACK"},
    {254, 50, "KF_ARM"},
    {254, 51, "KF_PART_ARM"},
    {254, 52, "KF_DISARM"},
    {254, 54, "KF_PELA"},
    {254, 55, "KF_PANIC"},
    {254, 56, "KF_PELA2"},
    {254, 57, "KF_PELA3"},
    {254, 58, "KF_LONG_ARM"},
    {254, 59, "KF_LONG_PART_ARM"},
    {254, 60, "KF_LONG_PERIMETER_ARM"},
    {254, 61, "KF_LONG_ANNEX_ARM"},
    {254, 64, "KF_PERIMETER_ARM"},
};

} // namespace

// Gives the name of a device type on the running edition, so the same code can print differently
// on two products. A code without a name gives VTLUTILS_UNKNOWN_NAME.
const char *getDeviceTypeName(uint32_t type)
{
    // The type is compared first, so the product is asked for only when the code is the ambiguous
    // one. That keeps the loop in getDeviceTypeEnum, which comes through here for each code, from
    // asking for it every time.
    if (type == RF_API_DEV_TYPE_NOPV && getProductCodename() == PRODUCT_CODENAME_HAX) {
        return kNopvName;
    }
    return nameOf(kDeviceTypes, type);
}

// The match is exact, including case and spaces: "TAG READER" is found, "TAG_READER" is not. Null
// and a text that fits no code both give RF_API_DEV_TYPE_INVALID.
RF_API_DEV_TYPE_E getDeviceTypeEnum(const char *text)
{
    if (text == nullptr) {
        return RF_API_DEV_TYPE_INVALID;
    }
    // The table has one row named CP, so this answer is given without walking the codes.
    if (strcmp(text, "CP") == 0) {
        return RF_API_DEV_TYPE_CP;
    }
    // Through getDeviceTypeName, so that the edition's name of type 59 is the
    // one found, and "UNKNOWN" finds code 0.
    for (uint32_t type = 0; type < RF_API_DEV_TYPE_INVALID; ++type) {
        // Codes are tried upwards and the first hit is returned, so a name shared by two types,
        // such as JY2, resolves to the lower of the two codes. The other one cannot be reached by
        // name.
        if (strcmp(text, getDeviceTypeName(type)) == 0) {
            return static_cast<RF_API_DEV_TYPE_E>(type);
        }
    }
    return RF_API_DEV_TYPE_INVALID;
}

// A type without a folder gives VTLUTILS_UNKNOWN_NAME, which is not a path. A caller must compare
// the result with that name before using it on the file system, as vtlutils_removeRsuFile does.
const char *vtlutils_getRsuFolder(uint32_t type)
{
    return nameOf(kRsuFolders, type);
}

// Empties the image folder of one device type but keeps the folder. Nothing is returned: an
// unknown type, an entry that cannot be deleted and a failed walk show only in the log, and a
// partly emptied folder is possible.
void vtlutils_removeRsuFile(uint32_t type)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtlutils_removeRsuFile");
    const char *folder = vtlutils_getRsuFolder(type);
    // Without this check the unknown name would be taken for a path and walked. The contents are
    // compared, not the pointers, because equal string literals need not share an address.
    if (strcmp(folder, VTLUTILS_UNKNOWN_NAME) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "UNKNOWN device type when trying to remove Rsu File");
        return;
    }
    // Without the final slash the walk looks at the folder itself: a folder
    // that is a symbolic link is then not followed.
    std::string top = boardenv::path(folder);
    // For example, "/customapps/versions/jy5/" becomes "/customapps/versions/jy5". The size test
    // keeps a path that is just "/" from becoming empty.
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    // FTW_DEPTH brings the contents before their directory, because remove() fails on a directory
    // that is not empty. FTW_PHYS keeps the walk from following symbolic links out of the folder.
    // Since removeRsuEntry returns 0 for each entry, a non-zero result means that nftw itself
    // failed and errno tells why. ENOENT stays quiet: a missing folder has nothing to remove.
    if (nftw(top.c_str(), removeRsuEntry, kRemoveWalkOpenDirs, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't delete %s : error %s", top.c_str(), strerror(errno));
    }
}

// Takes the single message number of this generation. Type 6 has no name here, though
// getOvar1OldMessageTypeString gives GAS_METER_READING for it.
const char *getOvar2MessageTypeName(unsigned int type)
{
    return nameOf(kOvar2MessageTypes, type);
}

// Names only the first half of a message's code; getOvarPlusSubOpcodeName needs this same opcode
// again to name the second half.
const char *getOvarPlusOpcodeName(unsigned int opcode)
{
    return nameOf(kOvarPlusOpcodes, opcode);
}

// The pair 7 and 12 gives VALIDATE_FILE here, while getOvar1SubOpcodeName has no name for it.
const char *getOvarPlusSubOpcodeName(unsigned int opcode, unsigned int subOpcode)
{
    return nameOf(kOvarPlusSubOpcodes, opcode, subOpcode);
}

// Opcode 8 gives UX3 here and the unknown name from getOvarPlusOpcodeName.
const char *getOvar1OpcodeName(unsigned int opcode)
{
    return nameOf(kOvar1Opcodes, opcode);
}

// A known opcode does not help an unknown sub-opcode: 9 with 1 gives the unknown name, although
// getOvar1OpcodeName names 9 as CONFIGURATION.
const char *getOvar1SubOpcodeName(unsigned int opcode, unsigned int subOpcode)
{
    return nameOf(kOvar1SubOpcodes, opcode, subOpcode);
}

// For messages that carry one type number; those with an opcode pair belong to getOvar1OpcodeName
// and getOvar1SubOpcodeName.
const char *getOvar1OldMessageTypeString(unsigned int type)
{
    return nameOf(kOvar1OldMessageTypes, type);
}
