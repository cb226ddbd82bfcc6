// The radio chip's version read.
#include "RsuManager.h"

#include "MqttMessageProcessor.h"
#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db_Cc1352.h"
#include "logging_vtl.h"
#include "radiod_vtl.h"
#include "rf_mdl.h"
#include "vtlmqttc.h"
#include "vtlutils_sysfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Reads the radio chip's version and copies firmware images from disk to the chip's storage, then
// has them verified and started. An upload runs through header read, erase, chunked write and
// verify, and a failed step ends it. The lower functions receive the chip's get and set calls as
// pointers, which the request handlers at the end supply. Each handler first decodes where its
// answer goes and publishes one only on success. This record is shared: every successful version
// read overwrites what earlier returned pointers show.
RadioModuleVersion g_version;

} // namespace

// The result points to the static record, so the caller must not free it. On failure the result is
// null and the record keeps its previous content.
const RadioModuleVersion *RsuManager_GetRadioModuleVersion(RadioComGetFn get)
{
    RadioComGetResult result;
    get(0, 0, nullptr, 0, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (result.result == RADIOCOM_GET_STATUS) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to get radio module version, %hhd\r\n", result.status);
        return nullptr;
    }
    // A status in place of an object, handled above, carries a code worth logging; here there is
    // no object and no status to report.
    if (result.result != RADIOCOM_GET_OBJECT) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to get radio module version!\r\n");
        return nullptr;
    }
    std::memcpy(g_version.bytes, result.object.payload, sizeof g_version.bytes);
    const uint8_t *v = g_version.bytes;
    uint64_t stamp = 0;
    // Offset 6 need not be aligned for a 64-bit load, so the bytes are copied. They are taken in
    // the host's byte order.
    std::memcpy(&stamp, v + 6, sizeof stamp);
    // One byte longer than the 14-byte field and filled with zeros, so the text ends even when the
    // field is full.
    char chip[15] = {};
    std::memcpy(chip, v + 14, 14);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "******** Radio Module Build Info *********\n");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Radio Module App Version: %hhu.%hhu.%hhu\n", v[0], v[1], v[2]);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Radio Module Chip: %s\n", chip);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Radio Module build timestamp: %llu\n", static_cast<unsigned long long>(stamp));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Qub Plus HW revision: %x\n", v[29]);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "******************************************\r\n");
    vtldb_cc1352_update_verison(0, v[0], v[1], v[2]);
    return &g_version;
}

// ---- firmware update --------------------------------------------------------------

namespace {

constexpr uint32_t kDeleteTimeoutMs = 10000;
constexpr uint32_t kVerifyTimeoutMs = 5000;
// Container 0 reports success as 1, while the file commands of container 5 are checked against 0.
// The two checks must not be exchanged.
constexpr uint8_t kSystemStatusOk = 1;

// Each half of the byte is one decimal digit: 0x23 gives 2 * 10 + 3 = 23.
uint8_t fromBcd(uint8_t value)
{
    return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F));
}

} // namespace

// The header may be used only after true: on a short read its bytes are partly filled and its
// version is not set.
bool GetRsuFileHeader(const char *path, RsuImageHeader *header)
{
    FILE *file = std::fopen(boardenv::path(path).c_str(), "rb");
    if (file == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to open RSU file, errno %s\r\n", strerror(errno));
        return false;
    }
    const size_t got = std::fread(header->bytes, 1, sizeof header->bytes, file);
    std::fclose(file);
    if (got != sizeof header->bytes) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU file read error %d\r\n", static_cast<int>(got));
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // The file keeps its version in BCD. Converted here, bytes 01 12 05 become 1, 12, 5 and
        // can be compared directly with the currentVersion given to
        // RsuManager_UpdateDeviceIfNeeded.
        header->version[i] = fromBcd(header->bytes[RSU_IMAGE_VERSION_AT + i]);
    }
    return true;
}

// Returns 1 once the chip has accepted the deletion. The name must have at least 4 readable bytes;
// the fifth byte of the request stays 0.
int DeleteExtFlashFile(const char *name, RadioComSetFn set)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Erasing device storage...\r");
    uint8_t request[5] = {};
    std::memcpy(request, name, 4);
    const uint16_t result = set(5, 0, request, sizeof request, kDeleteTimeoutMs);
    // The status part of the result means something only when the chip answered, so this test
    // comes first.
    if (!RADIOCOM_SET_ANSWERED(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Delete command not received by device...\r\n");
        return 0;
    }
    if (RADIOCOM_SET_STATUS(result) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Delete command denied by device...status: %i\r\n", RADIOCOM_SET_STATUS(result));
        return 0;
    }
    return 1;
}

// Sends the file in numbered chunks, each waiting for the chip's acceptance before the next.
// Nothing is retried: the first failure closes the file and returns 0, with the earlier chunks
// already written, so a new attempt has to start from the erase.
int WriteFileToDeviceStorage(const char *path, const char *name, RadioComSetFn set)
{
    FILE *file = std::fopen(boardenv::path(path).c_str(), "rb");
    if (file == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to read RSU file, errno %s\r\n", strerror(errno));
        return 0;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    uint32_t offset = 0;
    // Testing size > 0 first keeps the -1 of a failed ftell from becoming a huge unsigned length.
    // If the chunk limit were 100, a file of 250 bytes would go out as 100, 100 and 50 bytes at
    // offsets 0, 100 and 200.
    for (uint32_t chunk = 1; size > 0 && offset < static_cast<uint32_t>(size); ++chunk) {
        // A fresh zeroed request for each chunk keeps bytes of the previous one out of a short
        // last chunk. The full request size is sent every time, so the length byte alone tells
        // data from padding.
        uint8_t request[RSU_WRITE_REQUEST_SIZE] = {};
        const uint32_t length = std::min<uint32_t>(RSU_WRITE_CHUNK_MAX, static_cast<uint32_t>(size) - offset);
        std::memcpy(request, name, 4);
        // Bytes 0 to 3 are the name, 4 stays 0, 5 is the length, 6 to 9 the offset in host byte
        // order, and the data starts at 10. RSU_WRITE_CHUNK_MAX must therefore fit in one byte and
        // in the request size less 10.
        request[5] = static_cast<uint8_t>(length);
        std::memcpy(request + 6, &offset, sizeof offset);
        const size_t got = std::fread(request + 10, 1, length, file);
        // The length was limited to what is left of the measured size, so a shorter read means an
        // error or a file that shrank meanwhile.
        if (got != length) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU file read error %d\r\n", static_cast<int>(got));
            std::fclose(file);
            return 0;
        }
        const uint16_t result = set(5, 1, request, sizeof request, RADIOCOM_DEFAULT_TIMEOUT_MS);
        if (!RADIOCOM_SET_ANSWERED(result)) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "File write command number %u not received by device...\r\n", chunk);
            std::fclose(file);
            return 0;
        }
        if (RADIOCOM_SET_STATUS(result) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "File write command number %u is denied by device...status: %i\r\n", chunk,
                       RADIOCOM_SET_STATUS(result));
            std::fclose(file);
            return 0;
        }
        offset += length;
    }
    std::fclose(file);
    return 1;
}

// Stores and verifies an image without starting it; the start indication and the reset are
// separate requests.
int UploadRsuImageOnTheTarget(const char *path, RadioComSetFn set)
{
    RsuImageHeader header;
    // Read before the erase, so that a missing or too short file is refused while the chip still
    // has its old copy.
    if (!GetRsuFileHeader(path, &header)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pImageHeader");
        return 0;
    }
    if (!DeleteExtFlashFile(RSU_STORE_FILE_NAME, set)) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Old RSU file deleted from external  flash..writing new data\r");
    if (!WriteFileToDeviceStorage(path, RSU_STORE_FILE_NAME, set)) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Finished writing RSU data to external flash...verifying..\r");
    // The verify request carries no payload and is sent only after every chunk was accepted.
    const uint16_t result = set(0, 2, nullptr, 0, kVerifyTimeoutMs);
    if (!RADIOCOM_SET_ANSWERED(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RSU verify failed to send...\r\n");
        return 0;
    }
    if (RADIOCOM_SET_STATUS(result) != kSystemStatusOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RSU verify fail. Status: %hhd\r\n", RADIOCOM_SET_STATUS(result));
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Upload success.");
    return 1;
}

// A null or empty path, or a file that does not exist, returns 0 before any command goes to the
// chip.
int RsuManager_UpdateVersionFromPath(const char *path, RadioComSetFn set)
{
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    if (access(boardenv::path(path).c_str(), F_OK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "access %s", strerror(errno));
        return 0;
    }
    return UploadRsuImageOnTheTarget(path, set);
}

namespace {

// Sends a container 0 command without payload and returns 1 only for an answer with status 1. The
// failure text is itself the format string, so it must hold exactly one conversion, for the
// status.
int systemSet(RadioComSetFn set, uint8_t object, const char *step, const char *failure)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", step);
    const uint16_t result = set(0, object, nullptr, 0, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (RADIOCOM_SET_ANSWERED(result) && RADIOCOM_SET_STATUS(result) == kSystemStatusOk) {
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, failure, RADIOCOM_SET_STATUS(result));
    return 0;
}

} // namespace

// Only gives the indication. StartRsu sends the same object 3 and follows it with object 1, the
// reset.
int RsuManager_SetStartRsuIndication(RadioComSetFn set)
{
    return systemSet(set, 3, "Start rsu applied...\r\n", "Could not start RSU. Status: %hhd\r\n");
}

int RsuManager_RebootCC1352RFDevice(RadioComSetFn set)
{
    return systemSet(set, 1, "Resetting device...\r\n", "Could not reset device. Status: %hhd\r\n");
}

// Returns 1 only when the chip reports code 1. Any other code, a refusal or no answer gives 0, and
// the log tells them apart.
int RsuManager_GetLastRsuExecStatus(RadioComGetFn get)
{
    RadioComGetResult result;
    get(0, 4, nullptr, 0, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (result.result == RADIOCOM_GET_STATUS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to get last RSU status...operation failed with errorno: %hhd\r\n",
                   result.status);
        return 0;
    }
    if (result.result != RADIOCOM_GET_OBJECT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to get last RSU status...device did not respond...\r\n");
        return 0;
    }
    switch (result.object.payload[0]) {
    case 1:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RSU finished with success\r\n");
        return 1;
    case 4:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU failed due to incorrect image header\r\n");
        return 0;
    case 5:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU failed due to incorrect device type\r\n");
        return 0;
    case 6:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU failed due to signature error\r\n");
        return 0;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU failed due to reason %i\r\n", result.object.payload[0]);
        return 0;
    }
}

// The header argument is not used: the image comes from RSU_FIXED_IMAGE_PATH. A result of 1 means
// the sequence was carried through to the reset; how the update itself ended is only logged by the
// status read at the end.
int StartRsu(const RsuImageHeader *, RadioComSetFn set, RadioComGetFn get)
{
    if (!DeleteExtFlashFile(RSU_STORE_FILE_NAME, set)) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Old RSU file deleted from ext flash..writting new data\r");
    if (!WriteFileToDeviceStorage(RSU_FIXED_IMAGE_PATH, RSU_STORE_FILE_NAME, set)) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Finished writting RSU data to ext flash...verifying..\r");
    const uint16_t verify = set(0, 2, nullptr, 0, kVerifyTimeoutMs);
    if (!RADIOCOM_SET_ANSWERED(verify)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RSU verify failed to send...\r\n");
        return 0;
    }
    if (RADIOCOM_SET_STATUS(verify) != kSystemStatusOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RSU verify fail. Status: %i\r\n", RADIOCOM_SET_STATUS(verify));
        return 0;
    }
    // Sent only after a successful verify, and before the reset.
    const uint16_t start = set(0, 3, nullptr, 0, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_ANSWERED(start) || RADIOCOM_SET_STATUS(start) != kSystemStatusOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Could not start RSU. Status: %i\r\n", RADIOCOM_SET_STATUS(start));
        return 0;
    }
    // The answer to the reset is dropped, so the sequence goes on whether or not one arrives.
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Resetting device...\r\n");
    (void)set(0, 1, nullptr, 0, RADIOCOM_DEFAULT_TIMEOUT_MS);
    // Holds the calling thread for ten seconds, because the two reads below need a chip that
    // answers again after its reset.
    board_sleepMs(10000);
    RsuManager_GetRadioModuleVersion(get);
    RsuManager_GetLastRsuExecStatus(get);
    return 1;
}

// Returns 0 both when there is nothing to do and when the update fails, so the caller cannot tell
// them apart by the result.
int RsuManager_UpdateDeviceIfNeeded(const uint8_t currentVersion[3], RadioComSetFn set, RadioComGetFn get)
{
    if (access(boardenv::path(RSU_FIXED_IMAGE_PATH).c_str(), F_OK) != 0) {
        return 0;
    }
    RsuImageHeader header;
    // Any difference starts the update, not just a newer image: with 1.12.5 running, a file of
    // 1.12.4 is installed too. The header test comes first because the version is set only on
    // success.
    if (!GetRsuFileHeader(RSU_FIXED_IMAGE_PATH, &header) || std::memcmp(header.version, currentVersion, 3) == 0) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Starting RSU procedure\r");
    return StartRsu(&header, set, get);
}

// ---- the requests of commands 8 to 12 ------------------------------------------------

namespace {

// Holds where an answer goes: the command number and topic that the requester put in its message.
struct ReplyRequest {
    uint16_t command = 0;
    uint32_t topic = 0;
};

// The length is checked before the copies so that they stay inside the message. The topic is
// stored before it is validated, so out may be used only after true.
bool replyOf(const uint8_t *data, uint32_t length, ReplyRequest &out)
{
    if (length < RADIOD_REPLY_REQUEST_SIZE) {
        return false;
    }
    uint32_t command = 0;
    std::memcpy(&command, data + RADIOD_REPLY_COMMAND_AT, sizeof command);
    std::memcpy(&out.topic, data + RADIOD_REPLY_TOPIC_AT, sizeof out.topic);
    // The command takes 32 bits in the message but 16 in the reply; only the low half is kept, so
    // 0x00010008 becomes 8.
    out.command = static_cast<uint16_t>(command);
    return RadioManager_IsValidTopic(out.topic) != 0;
}

// A failed publish is only logged: the chip's work is already done and is not undone.
void reply(const ReplyRequest &r, const void *data, uint32_t length)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(r.topic), length, RADIOD_MODULE_NAME, r.command, r.topic, data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish\n");
    }
}

uint16_t chipSet(uint8_t container, uint8_t object, const uint8_t *payload, uint32_t length, uint32_t timeoutMs)
{
    return RadioCom_SetObject(container, object, payload, length, timeoutMs);
}

// Only a regular file of the update folder is an image: the path comes from
// a message and the file is copied to the chip. It must be the panel's own,
// in folders no one else can change ("/tmp/RSU" is a name anyone may take),
// so the image read by name afterwards is the one checked here.
bool isUpdateImage(const std::string &path)
{
    // The path must begin with the folder, have something after it and contain no "..", which
    // could lead back out. That also refuses a harmless name such as "a..b".
    if (path.rfind(RSU_IMAGE_FOLDER, 0) != 0 || path.find("..") != std::string::npos ||
        path.size() == std::strlen(RSU_IMAGE_FOLDER)) {
        return false;
    }
    return vtlutils_isOwnFile(path.c_str());
}

} // namespace

void RadioManager_HandleGetVersionFromCC1352Req(const uint8_t *data, uint32_t length)
{
    ReplyRequest r;
    if (!replyOf(data, length, r)) {
        return;
    }
    const RadioModuleVersion *version = RsuManager_GetRadioModuleVersion(RadioCom_GetObject);
    if (version == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "GetRadioModuleVersion\n");
        return;
    }
    // The version record goes out as the chip sent it, without conversion of its fields.
    reply(r, version->bytes, sizeof version->bytes);
}

// Stores the image on the chip with one retry after a reset. An empty answer means stored and
// verified; the new firmware has not been started by this request.
void RadioManager_HandleUpdateImageInCC1352Req(const uint8_t *data, uint32_t length)
{
    ReplyRequest r;
    if (!replyOf(data, length, r)) {
        return;
    }
    const char *text = reinterpret_cast<const char *>(data + RADIOD_REPLY_PATH_AT);
    // strnlen stops at the end of the message, so a path without a NUL is not read beyond it. The
    // subtraction relies on the minimum length checked in replyOf being at least
    // RADIOD_REPLY_PATH_AT; otherwise it would wrap.
    const std::string path(text, strnlen(text, length - RADIOD_REPLY_PATH_AT));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Path: %s \r\n", path.c_str());
    if (!isUpdateImage(path)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The image %s is not a file of %s: refused", path.c_str(), RSU_IMAGE_FOLDER);
        return;
    }
    // Set after the path is accepted, so a refused request leaves it alone, and before the first
    // command to the chip.
    RfMdl_SetRsuInProgress(1);
    if (RsuManager_UpdateVersionFromPath(path.c_str(), chipSet) == 0) {
        // A reset chip gets a second try even if its power-up event did not come; that case is
        // only logged.
        if (resetSlaveAndDisableRfOpen(1, 25000) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                       "Failed to receive power up event, in preparation for RSU, trying anyway...\n");
        }
        // Starts again from the header read and the erase, not from the chunk that failed. A
        // second failure ends the whole process, and the requester gets no answer.
        if (RsuManager_UpdateVersionFromPath(path.c_str(), chipSet) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to UpdateVersionFromPath, after %u attempts, exiting...\n", 2u);
            exit(-1);
        }
    }
    reply(r, nullptr, 0);
}

void RadioManager_HandleSetStartRsuBootloaderReq(const uint8_t *data, uint32_t length)
{
    ReplyRequest r;
    if (!replyOf(data, length, r)) {
        return;
    }
    if (RsuManager_SetStartRsuIndication(chipSet) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RsuManager_SetStartRsuIndication\n");
        return;
    }
    reply(r, nullptr, 0);
}

// The answer says that the chip accepted the reset, not that it is running again.
void RadioManager_HandleRebootRfModuleReq(const uint8_t *data, uint32_t length)
{
    ReplyRequest r;
    if (!replyOf(data, length, r)) {
        return;
    }
    if (RsuManager_RebootCC1352RFDevice(chipSet) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RsuManager_RebootCC1352RFDevice\n");
        return;
    }
    reply(r, nullptr, 0);
}

void RadioManager_HandleGetRsuExecStatusReq(const uint8_t *data, uint32_t length)
{
    ReplyRequest r;
    if (!replyOf(data, length, r)) {
        return;
    }
    // Only a successful last update is answered; a failure code is found in the log, not in a
    // reply.
    if (RsuManager_GetLastRsuExecStatus(RadioCom_GetObject) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RsuManager_GetLastRsuExecStatus\n");
        return;
    }
    reply(r, nullptr, 0);
}
