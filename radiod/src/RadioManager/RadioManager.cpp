// Radio operations: transmission, constant data, jamming threshold, Sigfox
// parameters, the packet-error-rate test and the radio mode.
#include "RadioManager.h"

#include "Manifest.h"
#include "OvarParser/OvarParser.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "productionFile.h"
#include "rf_api_vtl.h"
#include "rf_mdl.h"
#include "rf_mdl_vtl.h"
#include "shmem.h"
#include "vtlutils_mcu.h"
#include "vtlutils_names.h"
#include "vtlutils_strings.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Guards g_sigfoxParams, which holds the last parameter set handed in. Until the first update it
// is all zeros, and a call that asks for the cached set sends those.
std::mutex g_sigfoxLock;
uint8_t g_sigfoxParams[SIGFOX_PARAMS_SIZE] = {};

// A value other than 0 means that a packet-error-rate test is running; there is no separate flag.
std::atomic<uint32_t> g_perExpected{0};
std::atomic<uint32_t> g_perReceived{0};

// Counts message bytes 0 to 20. It goes into the header as object[33] and into the returned
// length, so a change to the message layout must change it as well.
constexpr uint8_t kConstDataLength = 21;

// Reads one production value as a byte. A key that is not found gives 0, so the broadcast still
// goes out with that field empty.
uint8_t productionByte(const char *key)
{
    char text[PRODUCTION_FILE_MAX_TEXT + 1] = {};
    if (getValueFromProductionFile(key, text) == 0) {
        return 0;
    }
    // The buffer has one byte more than the longest text, and this terminator holds whatever the
    // lookup wrote.
    text[PRODUCTION_FILE_MAX_TEXT] = '\0';
    return static_cast<uint8_t>(vtlutils_StringToNum(text, 2, 16));
}

} // namespace

// The length comes from strlen, so the text must be non-null and terminated; the terminator itself
// is not sent.
void RadioManager_SendToServicePort(const char *text)
{
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(strlen(text)), 2);
}

// Builds the failure event in the layout of the chip's own transmit events: code, serial in bytes
// 1 to 4, device id, device type, then the token in bytes 7 and 8. A receiver can therefore parse
// both alike.
int RadioManager_HandleFailedSendRfMessage(const uint8_t *object)
{
    uint8_t event[RADIOD_TX_FAIL_EVENT_SIZE];
    event[0] = RF_EVENT_TX_FAIL;
    std::memcpy(event + 1, object + 27, 4); // serial
    event[5] = object[31];                  // device id
    event[6] = object[32];                  // device type
    std::memcpy(event + 7, object + 24, 2); // token
    uint32_t serial = 0;
    uint16_t token = 0;
    // Offset 27 is not aligned for a 32-bit read, hence the copy into a local for the log.
    std::memcpy(&serial, object + 27, sizeof serial);
    std::memcpy(&token, object + 24, sizeof token);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s, %s[%u], Serial 0x%02X, Token 0x%X\r\n", RF_EVENT_TX_FAIL,
               "RF_EVENT_TX_FAIL", getDeviceTypeName(object[32]), object[31], serial, token);
    return RfMdl_SendDirectlyToDevQueue(RADIOD_MODULE_NAME, RADIOD_DEV_CMD_RF_EVENT, event, sizeof event);
}

int RadioManager_RfSendMsg(uint8_t *object)
{
    // Written into the caller's buffer, which is why the object is not const here.
    object[0] = 3;
    // The length is worked out from the message length in object[33], so that byte must be right
    // before the call; it is also what limits how much of the buffer is sent.
    const uint32_t length = OVAR_TX_HEADER_SIZE + object[33];
    const bool audio = object[3] == RF_MSG_TYPE_AUDIO;
    for (int attempt = 1;; ++attempt) {
        const uint16_t result = RadioCom_SetObject(1, 1, object, length, RADIOCOM_DEFAULT_TIMEOUT_MS);
        // The status means something only when the chip answered, so this test has to come first.
        // A missing answer is not retried.
        if (!RADIOCOM_SET_ANSWERED(result)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TX object failed to send\r\n");
            break;
        }
        const int8_t status = RADIOCOM_SET_STATUS(result);
        if (status == RADIOCOM_STATUS_OK) {
            return 1;
        }
        // A full queue is the one status worth waiting for. Audio is excluded and fails at once,
        // so it never spends time in the retry sleep.
        if (status == RADIOCOM_STATUS_TX_QUEUE_FULL && !audio) {
            // Attempts 1 to 155 are each followed by a 40 ms sleep and attempt 156 gives up, so a
            // caller can be held for 155 * 40 = 6200 ms plus the time of the sets themselves.
            if (attempt > TX_FIFO_FULL_MAX_RETRIES) {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "TX fifo full exceeded max retries, %u, giving up",
                           TX_FIFO_FULL_MAX_RETRIES);
                break;
            }
            os_utils_sleep(TX_FIFO_FULL_RETRY_MS);
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RF message send failed with response %i\r\n", status);
        if (status == RADIOCOM_STATUS_PARAM_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Param error received whilst sending tx msg...exiting\r\n");
        }
        break;
    }
    // Each way of failing leaves the loop by break and meets here, so a lost message is reported
    // once.
    RadioManager_HandleFailedSendRfMessage(object);
    return 0;
}

// Uses the same retry limits as RadioManager_RfSendMsg, but for any object: the payload is left
// unchanged, there is no exception for audio, and a failure is only logged and returned, with no
// event sent. It blocks the caller while it waits.
int SetObjectWithRetry(uint8_t container, uint8_t object, const uint8_t *payload, uint32_t length)
{
    for (int attempt = 1;; ++attempt) {
        const uint16_t result = RadioCom_SetObject(container, object, payload, length, RADIOCOM_DEFAULT_TIMEOUT_MS);
        if (!RADIOCOM_SET_ANSWERED(result)) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to set object due to timeout");
            return 0;
        }
        const int8_t status = RADIOCOM_SET_STATUS(result);
        if (status == RADIOCOM_STATUS_OK) {
            return 1;
        }
        if (status != RADIOCOM_STATUS_TX_QUEUE_FULL) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to set Object due to: %d\r\n", status);
            return 0;
        }
        if (attempt > TX_FIFO_FULL_MAX_RETRIES) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "TX fifo full exceeded max retries, %u, giving up",
                       TX_FIFO_FULL_MAX_RETRIES);
            return 0;
        }
        os_utils_sleep(TX_FIFO_FULL_RETRY_MS);
    }
}

uint32_t RadioManager_BuildConstDataMsg(uint8_t *object)
{
    // The caller must provide the full OVAR_TX_OBJECT_SIZE. Clearing it all matters because
    // serial, device id, token and message bytes 14, 16 and 20 are not written below and go out as
    // 0.
    std::memset(object, 0, OVAR_TX_OBJECT_SIZE);
    const mdlConfig_t *config = GetmdlConfig();
    object[1] = config->modemType;
    object[3] = RF_MSG_TYPE_CMD;
    const uint16_t flags = config->modemType == MODEM_TYPE_OVAR2 ? OVAR_TX_FLAG_SECOND_GENERATION_PLUS : 0;
    std::memcpy(object + 6, &flags, sizeof flags);
    object[32] = RF_API_DEV_TYPE_CP;
    object[33] = kConstDataLength;
    uint8_t *message = object + OVAR_TX_HEADER_SIZE;
    message[0] = 0;
    message[1] = 6;
    message[2] = 7;
    // The serial takes message bytes 3 to 6 in the byte order of the host.
    std::memcpy(message + 3, &config->panelSerial, 4);
    message[7] = '$';
    message[8] = productionByte("productionLine");
    message[9] = productionByte("productionYear");
    message[10] = productionByte("productionWeek");
    message[11] = productionByte("hardwareRevisionHex");
    uint8_t version[6] = {};
    // A failed parse may have filled part of the array, so it is cleared again and the version
    // goes out as zeros rather than half right.
    if (getPanelSWSubVersions(version) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parsing Panel SW version failed");
        std::memset(version, 0, sizeof version);
    }
    // The six version numbers are not contiguous in the message: version[2], for example, lands in
    // byte 15, and bytes 14 and 16 stay 0.
    const int at[6] = {12, 13, 15, 17, 18, 19};
    for (int i = 0; i < 6; ++i) {
        message[at[i]] = version[i];
    }
    return OVAR_TX_HEADER_SIZE + kConstDataLength;
}

int RadioManager_RfSendConstDataMsg(void)
{
    uint8_t object[OVAR_TX_OBJECT_SIZE];
    // The returned length can be ignored, as RadioManager_RfSendMsg forms the same sum from
    // object[33].
    RadioManager_BuildConstDataMsg(object);
    return RadioManager_RfSendMsg(object);
}

void RadioManager_HandleSetJammingThreshold(void)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Without the shared memory area the level sent is 0.
    const uint8_t level = area != nullptr ? area->jamming.jamming_radioJammingLevel : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending Jamming Threshold = [%d] to CC13 ", level);
    const uint16_t result = RadioCom_SetObject(3, 42, &level, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        // The status is signed; the cast to a byte makes -1, for example, appear as 255 in the
        // log.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send jammingLevel command to CC13. Status: %u, Response %u",
                   static_cast<unsigned>(RADIOCOM_SET_ANSWERED(result)),
                   static_cast<unsigned>(static_cast<uint8_t>(RADIOCOM_SET_STATUS(result))));
    }
}

// New parameters replace the cached ones only when keepCached is 0 and the pointer is not null.
// Any other combination sends the cached set again, so null is a valid argument.
int RadioManager_HandleSigfoxUpdateParams(const uint8_t *parameters, int keepCached)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update Sigfox params");
    uint8_t object[SIGFOX_PARAMS_OBJECT_SIZE];
    {
        // The lock covers just the cache update and the copy into object. It is released before
        // the set, so a slow chip does not hold up another caller at the lock.
        std::lock_guard<std::mutex> lock(g_sigfoxLock);
        if (keepCached == 0 && parameters != nullptr) {
            // The cache changes before the chip has answered; after a failed set, a later call
            // with keepCached sends these same new parameters.
            std::memcpy(g_sigfoxParams, parameters, sizeof g_sigfoxParams);
        }
        std::memcpy(object, g_sigfoxParams, sizeof g_sigfoxParams);
    }
    const uint32_t frequency = SIGFOX_RADIO_FREQUENCY;
    // The frequency fills bytes 20 to 23 behind the parameters, which makes up the 24 bytes of the
    // object.
    std::memcpy(object + SIGFOX_PARAMS_SIZE, &frequency, sizeof frequency);
    const uint16_t result = RadioCom_SetObject(3, 32, object, sizeof object, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Failed to update Sigfox parameters (%d)", RADIOCOM_SET_STATUS(result));
        return 0;
    }
    return 1;
}

int RadioManager_HandleSetRadioMode(uint8_t mode)
{
    // Refused modes return before the reset, so the chip keeps running as it was.
    if (mode != 1 && mode != 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "incorrect setting radio mode\r\n");
        RadioManager_SendToServicePort("incorrect setting radio mode\r\n");
        return 0;
    }
    resetSlaveAndWaitForRfOpen(0, mode, 1, 25000);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set radio mode config Succeeded\r\n");
    RadioManager_SendToServicePort("Succeeded to update radio configuration\r\n");
    return 1;
}

int RadioManager_IsPERTest(void)
{
    return g_perExpected.load() != 0 ? 1 : 0;
}

// Counts without asking whether a test is running; a caller that cares checks
// RadioManager_IsPERTest first.
void RadioManager_IncreasePERCounter(void)
{
    ++g_perReceived;
}

uint32_t RadioManager_PERExpected(void)
{
    return g_perExpected.load();
}

uint32_t RadioManager_PERReceived(void)
{
    return g_perReceived.load();
}

// Expected 0 stops the test, any other number starts one. Both clear the received count, so a
// result must be read before the stop.
void RadioManager_StartPERTest(uint32_t expected)
{
    g_perExpected = expected;
    g_perReceived = 0;
    RadioManager_SendToServicePort(expected != 0 ? "PER Test Started" : "PER Test Stopped");
}

// Answers only the two protocols tested below; for others it returns without sending or logging.
void RadioManager_SendPERResponse(uint32_t protocol)
{
    if (protocol != MDL_OVAR1 && protocol != MDL_OVAR1_PLUS) {
        return;
    }
    mdl_ovar_msg_type answer;
    // Fields that are not set below, such as the addressing ones, must not carry stack contents
    // into the message builder.
    std::memset(&answer, 0, sizeof answer);
    answer.protocol = protocol;
    answer.msgType = RF_MSG_TYPE_CMD;
    answer.deviceType = RF_API_DEV_TYPE_CP;
    answer.opcode = 4;
    answer.subOpcode = 37; // '%'
    OvarParser_BuildAndSendCmdMessageToRf(&answer);
}
