// Command 2: the tool fetches a file; the panel prepares it and sends it.
#include "ConfigJson.h"
#include "FileTransferProtocol.h"
#include "Manifest.h"
#include "board_time.h"
#include "boardenv.h"
#include "filexferd.h"
#include "kitcore.h"
#include "kitcore_logs.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {

// Serves the tool's request to fetch a file. HandleCommand checks the request, has the file
// prepared for its type, opens it, acknowledges, and then turns the panel into the sender by
// issuing the first segment header. Preparation ranges from looking up a path to exporting,
// packing and encrypting a document or asking periphd for a fresh status file. The file type,
// record size and retry limit stored in p here govern the segments and records that follow.
constexpr size_t kReadRequestSize = 5;
constexpr uint32_t kStatusWaitMs = 3000;
constexpr uint16_t kRfDevicesStatusRequest = 72; // periphd's command

} // namespace

void FTRead::HandleCommand(const Frame &frame)
{
    // FTTransferSegment::SendCommand raises the counter before using it, so the first segment is
    // number 1.
    p.segmentCounter = 0;
    // A request shorter than its five bytes is refused, never read past.
    if (frame.data.size() < kReadRequestSize) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "received bad RD command frame");
        p.respond(frame, FT_ERROR_REFUSED);
        return;
    }
    const std::vector<uint8_t> &d = frame.data;
    p.fileType = d[0];
    p.encryption = 1; // a read is always treated as encrypted
    // Low byte first: the bytes 0x00 0x02 give 0x0200, a record size of 512.
    p.recordSize = static_cast<uint16_t>(d[2] | d[3] << 8);
    p.maxRetries = d[4];
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "=======================================================  Received Read request to %s: file ",
               fileTypeName(p.fileType));
    // A record frame carries 3 bytes and the record in the 700 bytes of its
    // message; an empty record size would never reach the end of a file.
    if (p.recordSize == 0 || p.recordSize > FT_MAX_RECORD_SIZE) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Record size %u refused (1 to %d)", p.recordSize, FT_MAX_RECORD_SIZE);
        p.respond(frame, FT_ERROR_REFUSED);
        return;
    }
    // On false prepareFile has already sent the error, so nothing more may be answered here.
    if (!prepareFile(frame)) {
        return;
    }
    // Opened before the acknowledgement, so a file that is not there can still be reported as the
    // answer to the request.
    if (!p.openInput()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Cant open file ! responding with error");
        p.respond(frame, FT_ERROR_FAILED);
        return;
    }
    // The acknowledgement has to go out before the segment header, which is a command of the
    // panel's own.
    p.respond(frame);
    // Records are looked up by number alone, so those of an earlier transfer must not remain under
    // the same numbers.
    p.toSend.clear();
    p.SwitchToCommand(FT_TRANSFER_SEGMENT);
    p.SendCurrentCommand();
}

// Either sets p.fileName and returns true, or sends the error itself and returns false. A new case
// has to keep to this, or the tool gets two answers or none.
bool FTRead::prepareFile(const Frame &frame)
{
    switch (p.fileType) {
    case FT_FILE_CONFIGURATION:
        p.fileName = FT_CONFIG_FILE;
        if (exportConfigurationFile(p.fileName, true) != 0) {
            p.Log("Exporting Configuration Failed!", 0);
            p.respond(frame, FT_ERROR_FAILED);
            return false;
        }
        return true;
    case FT_FILE_SYSTEM_LOG: {
        std::string name = FT_LOG_ARCHIVE;
        char version[80] = {};
        getPanelSwVersion(version);
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "VERSION %s", version);
        const shared_memory_s *shm = vtldb_getSharedMemory();
        // Without shared memory the line is logged with an empty version. The precision in the
        // format below limits the read to the size of the field, so the field need not be
        // terminated.
        const char *modem = shm != nullptr ? shm->noDBParameters._modemSoftwarePackageVersion : "";
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Telit Software Package Version %.*s",
                                        static_cast<int>(NODB_MODEM_SW_PACKAGE_VERSION_SIZE), modem);
        const int rc = logs_concat_and_archive(name, "system", 1);
        p.fileName = name;
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Could not retrieve log archive");
            p.respond(frame, FT_ERROR_FAILED);
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "retrieved log archive -- ok");
        return true;
    }
    case FT_FILE_DEVEL_LOG:
        if (!prepareDevelLog()) {
            p.respond(frame, FT_ERROR_FAILED);
            return false;
        }
        return true;
    case FT_FILE_RF_ALL_DEVICES_STATUS_JSON_FILE:
        if (!prepareDevicesStatus()) {
            p.respond(frame, FT_ERROR_FAILED);
            return false;
        }
        return true;
    default: {
        const std::string file = readFileOf(p.fileType);
        if (file.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "no path for this file type");
            p.respond(frame, FT_ERROR_FAILED);
            return false;
        }
        p.fileName = file;
        return true;
    }
    }
}

// Returns false only when no key could be made. The other failures return true and leave it to
// openInput to find no file, which gives the tool the same FT_ERROR_FAILED.
bool FTRead::prepareDevelLog()
{
    std::string name = FT_LOG_ARCHIVE;
    // Set to the plain name from the start and changed only after encryption has succeeded. If
    // that fails, the name points to the archive removed below, so the log cannot go out
    // unencrypted.
    p.fileName = name;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP0");
    if (logs_history_concat_and_archive(name) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "logs_concat_and_archive");
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP2");
    std::string key;
    if (generate_log_key(key) != 0) {
        // The development log leaves the panel encrypted or not at all.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "generate_log_key");
        removeSystemFile(FT_LOG_ARCHIVE);
        return false;
    }
    const int rc = encrypt_log_file(name, key);
    // The key is overwritten before rc is tested, so it is cleared whether or not the encryption
    // worked.
    std::fill(key.begin(), key.end(), '\0');
    removeSystemFile(FT_LOG_ARCHIVE);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "encrypt_log_file");
        return true; // the plain archive is gone: the open fails
    }
    p.fileName = name;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "retrieved log archive -- ok");
    return true;
}

// Asks the device manager for a new status file and blocks until the answer is flagged or three
// seconds have passed. After a timeout false is returned, and a file from an earlier request is
// not sent in its place.
bool FTRead::prepareDevicesStatus()
{
    p.fileName = readFileOf(FT_FILE_RF_ALL_DEVICES_STATUS_JSON_FILE);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_ALL_DEVICES_STATUS_JSON_FILE");
    filexferd::StatusWait &wait = filexferd::statusWait();
    // The wait is armed before the request leaves: the answer cannot slip
    // in between.
    std::unique_lock<std::mutex> lock(wait.m);
    // Cleared under the lock, so an answer to an earlier request does not end this wait at once.
    wait.answered = false;
    uint8_t request[12] = {};
    const uint32_t replyTopic = TOPIC_FILEXFERD_TOPIC;
    const uint16_t replyCommand = FILEXFERD_ANSWER_COMMAND;
    // The request tells the receiver where to answer: the topic in bytes 0 to 3, the command in
    // bytes 4 and 5, both in the machine's own byte order. The remaining six bytes stay zero.
    std::memcpy(request, &replyTopic, sizeof replyTopic);
    std::memcpy(request + 4, &replyCommand, sizeof replyCommand);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof request, MOD_NAME,
                                kRfDevicesStatusRequest, TOPIC_DEVICE_MANAGER, request) != 0) {
        return true; // whatever file there is
    }
    // The flag decides, not the wake-up, so being woken without an answer does not end the wait
    // early.
    if (board::waitUntil(wait.cv, lock, board_waitDeadline(kStatusWaitMs), [&wait] { return wait.answered; })) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Status file created, sending...");
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
               "Response timed out, sending nack response for RF-All-Devices-Status (RF Detectors Status)");
    return false;
}

// Builds the JSON document, compresses it and encrypts the result to path. Any nonzero return
// makes prepareFile report a failure.
int FTRead::exportConfigurationFile(const std::string &path, bool encrypted)
{
    if (!encrypted) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Non-encrypted configuration file is not allowed! %s", path.c_str());
        return VTL_INVALID_PARAMETER;
    }
    std::unique_ptr<ConfigJson> builder;
    // The product decides which builder describes its configuration; every codename other than XEL
    // gets the Qubp one.
    if (getProductCodename() == PRODUCT_CODENAME_XEL) {
        builder = std::make_unique<ConfigJsonXel>();
    } else {
        builder = std::make_unique<ConfigJsonQubp>();
    }
    // A builder that throws is turned into the same error code as one that fails, so the caller
    // handles a single kind of failure.
    try {
        if (builder->toJsonFile(CONFIG_JSON_EXPORT_PATH) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error exporting to temporary JSON file %s : %s", CONFIG_JSON_EXPORT_PATH,
                       std::strerror(errno));
            return CONFIG_JSON_EXPORT_FAILED;
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Exporting current cp config to json failed, database/shmem may be corrupted: %s", e.what());
        return CONFIG_JSON_EXPORT_FAILED;
    }
    std::string compressed;
    // compressed goes in empty and serves as the input of the encryption below, so the name comes
    // from this call.
    if (gzip_archive_file(CONFIG_JSON_EXPORT_PATH, compressed) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error compressing configuration file");
        return CONFIG_JSON_EXPORT_FAILED;
    }
    // rc is kept while the compressed copy is removed, so that copy goes on failure as well.
    const int rc = cipherFile(compressed, path, true);
    removeSystemFile(compressed); // the document in the clear, only compressed
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error encrypting temporary JSON file %s: %d", path.c_str(), rc);
        return rc;
    }
    return VTL_NO_ERROR;
}
