// Command 10: the end of a transfer. After a write the panel acts on the
// file (configuration import, local software update, certificates) and
// answers once that has succeeded or failed; after a read it removes its
// working files when the tool acknowledges.
#include "FileTransferProtocol.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "db_RsuParameters.h"
#include "filexferd.h"
#include "kitcore_files.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "upkeepd_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <utility>

namespace {

// Ends a transfer on either side. The sending side closes its files, reports success or failure,
// and removes its working files once acknowledged. The receiving side closes the written file,
// acts on it by file type and only then answers. Configuration import and software update publish
// a request to upkeepd and wait on the post-operation queue for its outcome, so that queue has to
// be emptied before the request goes out. Certificates are only handed on: publishing the request
// decides the answer, and no result is awaited.
constexpr uint32_t kConfigurationFeedbackMs = 20000;
constexpr uint32_t kPeriphdRestartMs = 5000;
constexpr uint32_t kUpdateBeginMs = 4000;
constexpr uint32_t kUpdateRunsMs = 10000;
constexpr uint16_t kLocalSoftwareUpdate = UPKEEPD_RSU_BASE + 2;
constexpr size_t kImportPathMax = 650;
constexpr int kDecipherFailed = 14;
constexpr const char *kImportArchive = "/tmp/config_import.json.gz";

// The outcome of one wait on the queue. A negative bytes means no message, and error then tells a
// timeout from a broken queue; zero or more is the length of what lies in data.
struct Received {
    ssize_t bytes = -1;
    int error = 0;
    uint8_t data[FILEXFERD_QUEUE_MESSAGE_SIZE] = {};
};

// One message of "/filexferd_post_op" within ms of board time.
Received receivePostOp(uint32_t ms)
{
    Received r;
    r.bytes = board_mqReceiveUntil(filexferd::postOpQueue(), reinterpret_cast<char *>(r.data), sizeof r.data, nullptr,
                                   board_waitDeadline(ms));
    // errno is saved at once, because the logging done before the caller looks at it may change
    // it.
    r.error = r.bytes < 0 ? errno : 0;
    return r;
}

// A wait that ended without a message: refused when nothing came in time,
// failed when the queue itself failed.
ErrorCode waitFailed(const Received &r, const char *nothingCame)
{
    if (r.error == ETIMEDOUT) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", nothingCame);
        return FT_ERROR_REFUSED;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in fp_postop_mq, bytesRead %ld, err %d %s", static_cast<long>(r.bytes),
               r.error, std::strerror(r.error));
    return FT_ERROR_FAILED;
}

void removeLogged(const std::string &systemPath)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Remove %s", systemPath.c_str());
    removeSystemFile(systemPath);
}

// The certificates updater is handed the file's folder and name.
bool triggerCertificateUpdate(CertType type, const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in certificate filepath, no directory provided: '%s'", path.c_str());
        return false;
    }
    // Zeroed first, so the bytes behind the two names are defined when the whole struct is
    // published.
    CertUpdateRequest request{};
    // The slash stays with the folder: "/tmp/certPem.bin" has its last slash at index 4 and splits
    // into "/tmp/" and "certPem.bin". snprintf cuts a name that is too long and still terminates
    // it.
    std::snprintf(request.directory, sizeof request.directory, "%s", path.substr(0, slash + 1).c_str());
    std::snprintf(request.fileName, sizeof request.fileName, "%s", path.substr(slash + 1).c_str());
    request.certType = static_cast<uint16_t>(type);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "******************** Address: %s, Filename: %s, CertType: %d ********************",
               request.directory, request.fileName, static_cast<int>(type));
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_CU_TOPIC), sizeof request, MOD_NAME,
                                           CERT_UPDATE_COMMAND, TOPIC_CU_TOPIC, &request);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in sending MQTT request to filestored: %d", rc);
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "MQTT request to update certificate was sent to filestored");
    // True means that the request was published, not that the certificate has been installed.
    return true;
}

// The two members of a certificates document, each into "/tmp/<member>.bin".
bool validateJsonFile(const std::string &path)
{
    // The exact path picks the pair of keys, while updateCertificatesFromJson picks its files by
    // p.fileType. The two choices must agree, or the files written here are not the ones announced
    // there.
    const bool caDocument = path == "/tmp/CA_CERTIFICATES.json";
    const std::string firstKey = caDocument ? "caCertPem" : "keyPem";
    const std::string secondKey = caDocument ? "caCertPemKWB" : "certPem";
    const std::string text = FTPostOperation::loadCerts(path);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", std::string(87, '*').c_str());
    // accept only checks the syntax and does not throw. The empty text loadCerts returns on
    // failure is not valid JSON, so an unreadable file is turned away here too.
    if (!nlohmann::json::accept(text)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File is not in in json format");
        return false;
    }
    std::string firstValue, secondValue;
    std::string firstFile = firstKey + ".bin", secondFile = secondKey + ".bin";
    KeyValueFileList list = {KeyValueFile{firstKey, firstValue, firstFile},
                             KeyValueFile{secondKey, secondValue, secondFile}};
    // Checked before any output file is created, so a document that lacks what is asked for leaves
    // the files of an earlier one alone.
    if (!parseJsonKeys(text, list)) {
        return false;
    }
    // Made anew (never through a link), a private key for its owner only;
    // the writer then fills the files in place.
    for (const std::string &name : {firstFile, secondFile}) {
        const int fd = createFresh("/tmp/" + name, holdsPrivateKey("/tmp/" + name) ? 0600 : 0644);
        if (fd < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot create /tmp/%s: %s", name.c_str(), std::strerror(errno));
            return false;
        }
        // Only the file and its mode were needed; saveListToFilesystem gets names, not this
        // descriptor.
        close(fd);
    }
    // The result is kept until both strings have been overwritten, so a failed save clears them as
    // well.
    const bool saved = saveListToFilesystem("/tmp/", list);
    std::fill(firstValue.begin(), firstValue.end(), '\0');
    std::fill(secondValue.begin(), secondValue.end(), '\0');
    return saved;
}

// The local software update: its parameters stored, then upkeepd told.
bool sendLsu(const std::string &file, uint8_t deviceType, uint32_t updateFileType)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        return false;
    }
    // A copy of the whole row: server address, user, port and type carry over, and only the path,
    // device type and target are replaced before it is stored back.
    rsuparameters_tbl_t parameters = shm->rsuParameters;
    // The field is cleared in full so that a shorter path does not leave the tail of the previous
    // one behind its terminator.
    std::memset(parameters.rsu_filePath, 0, sizeof parameters.rsu_filePath);
    std::snprintf(parameters.rsu_filePath, sizeof parameters.rsu_filePath, "%s", file.c_str());
    parameters.rsu_deviceType = deviceType;
    parameters.rsu_target = updateFileType;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rsu_serverAddress  : %.*s", RSU_SERVER_ADDRESS_SIZE, parameters.rsu_serverAddress);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rsu_serverUserName : %.*s", RSU_SERVER_USER_NAME_SIZE,
               parameters.rsu_serverUserName);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rsu_filePath       : %s", parameters.rsu_filePath);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rsu_serverPort     : %u", parameters.rsu_serverPort);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rsu_type           : %u", parameters.rsu_type);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rsu_deviceType     : %u", parameters.rsu_deviceType);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rsu_target         : %u", parameters.rsu_target);
    // The message sent below has no payload, so the stored row is what carries the parameters.
    // Storing has to come first.
    const uint32_t stored = vtldb_ModifyRsuParameters(&parameters);
    // The password came along with the copied row. It is blanked after the store has used it and
    // before the result is tested, so both outcomes pass through here.
    std::memset(parameters.rsu_serverPassword, 0, sizeof parameters.rsu_serverPassword);
    if (stored != 0) {
        // The update would take the parameters of an earlier one.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The update parameters were not stored: %u", stored);
        return false;
    }
    return vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), 0, MOD_NAME, kLocalSoftwareUpdate, TOPIC_UPKEEPD,
                                   nullptr) == 0;
}

// Sends the path as a terminated string. A return of 0 says the request was published; the result
// of the import itself arrives later on the post-operation queue.
int upkeepd_config_download(const std::string &path)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Requesting System Manager to load configuration from JSON file");
    std::vector<char> data(path.begin(), path.end());
    // The limit includes the terminator: a path of 700 characters is cut to 649, and the '\0'
    // pushed below makes it 650 bytes.
    if (data.size() > kImportPathMax - 1) {
        data.resize(kImportPathMax - 1);
    }
    data.push_back('\0');
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), static_cast<uint32_t>(data.size()),
                                           MOD_NAME, UPKEEPD_JSON_IMPORT, TOPIC_UPKEEPD, data.data());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Published event, return code: %s(%d)",
               vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
    return rc;
}

} // namespace

// An empty string stands for every failure, whether the file could not be opened or had no
// content; the caller needs no separate error value.
std::string FTPostOperation::loadCerts(const std::string &path)
{
    ByteReader in;
    const int fd = vtlutils_openOwnFile(path.c_str());
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open cert file: %s (%s)", path.c_str(), std::strerror(errno));
        return "";
    }
    in.adopt(fd);
    std::string content;
    uint8_t buffer[4096];
    // Reads block by block until a read yields nothing, so the size of the file need not be known
    // beforehand.
    for (size_t n = in.read(buffer, sizeof buffer); n > 0; n = in.read(buffer, sizeof buffer)) {
        content.append(reinterpret_cast<const char *>(buffer), n);
    }
    if (content.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid cert file length: %d", 0);
        return "";
    }
    // Text ends at the first zero byte, so "{}" followed by zero padding comes back as "{}".
    // Without a zero byte find returns npos, and substr then keeps everything.
    return content.substr(0, content.find('\0'));
}

// Runs the received file through three steps: decrypt to the archive, unpack to the JSON document,
// ask upkeepd to load it. Each step needs the output of the one before, so the first failure ends
// the chain with a nonzero code. A zero says only that upkeepd has been asked; importConfiguration
// waits for its verdict.
int FTPostOperation::importConfigurationFile(const std::string &path, bool encrypted)
{
    if (!encrypted) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Non-encrypted configuration file is not allowed! %s", path.c_str());
        return VTL_INVALID_PARAMETER;
    }
    // Only the file this write made: one that could not be made anew leaves
    // another user's file (or a link) at the name.
    const int own = vtlutils_openOwnFile(path.c_str());
    if (own < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The configuration file %s is not the panel's: %s", path.c_str(),
                   std::strerror(errno));
        return VTL_FILE_NOT_FOUND;
    }
    close(own);
    int rc = cipherFile(path, kImportArchive, false);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error decrypting input file: %d", rc);
        // Decryption may have written part of its output before it failed, so what there is of the
        // archive is removed.
        unlink(boardenv::path(kImportArchive).c_str());
        return kDecipherFailed;
    }
    rc = gunzip_archive_file(kImportArchive, FT_CONFIG_IMPORT_FILE);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error decompressing configuration file: %s",
                   vtl_getErrorString(static_cast<uint32_t>(rc)));
        return rc;
    }
    if (upkeepd_config_download(FT_CONFIG_IMPORT_FILE) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error notifying System Manager to handle config file %s: %d",
                   FT_CONFIG_IMPORT_FILE, rc);
        return VTL_JSON_FILE_ERROR;
    }
    return VTL_NO_ERROR;
}

// Both files are closed before the other side is told. The second payload byte is p.failure: 0
// after a segment that arrived whole, 1 once the retries in FTGetCRCBits ran out.
void FTPostOperation::SendCommand()
{
    p.output.close();
    p.closeInput();
    p.Write(p.parser.BuildCommand(FT_POST_OPERATION, {0, p.failure}));
}

// The acknowledgement means the tool is done with the file, so the working copies can go. This
// must not happen earlier, since records are read from the open file until the last segment.
void FTPostOperation::HandleCack(const Frame &)
{
    p.Log("Post Operation Acked");
    switch (p.fileType) {
    case FT_FILE_DEVEL_LOG: {
        const std::string encrypted = std::string(FT_LOG_ARCHIVE) + ".enc";
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Remove %s and %s", FT_LOG_ARCHIVE, encrypted.c_str());
        // FTRead::prepareDevelLog has normally removed the plain archive already. unlink then just
        // fails, and its result is not looked at.
        unlink(boardenv::path(FT_LOG_ARCHIVE).c_str());
        unlink(boardenv::path(encrypted).c_str());
        break;
    }
    case FT_FILE_SYSTEM_LOG:
        removeLogged(std::string(FT_LOG_ARCHIVE) + ".gz");
        break;
    case FT_FILE_CONFIGURATION:
        removeLogged(FT_CONFIG_FILE);
        removeLogged("/tmp/config_export.json");
        removeLogged(FT_CONFIG_IMPORT_FILE);
        break;
    default:
        break;
    }
    p.Ended();
}

void FTPostOperation::SendResponse(const Frame &frame)
{
    p.respond(frame);
}

// Each case leaves its outcome in result, and the answer is sent once, after the switch. The
// software update is the exception: when it starts, it answers and ends the transfer inside its
// own case.
void FTPostOperation::HandleCommand(const Frame &frame)
{
    p.closeInput();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "File transfer successfully accomplished");
    // Has to come before the switch, because the cases hand the file to other code by name and
    // that code must find all of its data written.
    p.output.close();
    // What an earlier operation's broadcasts left is not this one's answer.
    filexferd::drainPostOpQueue();
    ErrorCode result = FT_ERROR_NONE;
    switch (p.fileType) {
    case FT_FILE_CONFIGURATION:
        result = importConfiguration();
        break;
    case FT_FILE_BOOT:
        result = installPackage();
        if (result == FT_ERROR_NONE) {
            // Answered before the wait, so the tool is not kept waiting for the ten seconds the
            // update is given to run.
            SendResponse(frame);
            p.Ended();
            board_sleepMs(kUpdateRunsMs);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "SU did not end, FP returns to normal operation");
            // Leaving here skips the common answer below; a break would acknowledge the same
            // command twice.
            return;
        }
        break;
    case FT_FILE_CLIENT_PUBLIC_KEY_CERTIFICATE:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "(%d) CLIENT_PUBLIC_KEY_CERTIFICATE %s", p.fileType, p.fileName.c_str());
        result = triggerCertificateUpdate(CERT_TYPE_CLIENT_CERTIFICATE, p.fileName) ? FT_ERROR_NONE : FT_ERROR_FAILED;
        break;
    case FT_FILE_CA_CERTIFICATE:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "(%d) CA_CERTIFICATE: %s", p.fileType, p.fileName.c_str());
        result = triggerCertificateUpdate(CERT_TYPE_CA_CERTIFICATE, p.fileName) ? FT_ERROR_NONE : FT_ERROR_FAILED;
        break;
    case FT_FILE_CLIENT_PRIVATE_KEY_CERTIFICATE:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "(%d) CLIENT_PRIVATE_KEY_CERTIFICATE %s", p.fileType, p.fileName.c_str());
        result = triggerCertificateUpdate(CERT_TYPE_CLIENT_PRIVATE_KEY, p.fileName) ? FT_ERROR_NONE : FT_ERROR_FAILED;
        break;
    case FT_FILE_PUBLIC_CA_JSON_STRUCTURE:
    case FT_FILE_CERTIFICATES_JSON_STRUCTURE:
        result = updateCertificatesFromJson(p.fileName);
        break;
    // A log needs no work after the transfer, so result stays FT_ERROR_NONE and a plain
    // acknowledgement goes out.
    case FT_FILE_SYSTEM_LOG:
    case FT_FILE_DEVEL_LOG:
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "no path for this file type");
        break;
    }
    if (result == FT_ERROR_NONE) {
        SendResponse(frame);
    } else {
        p.respond(frame, result);
    }
    p.Ended();
}

// Expects two messages in a fixed order: the result of the import within 20 seconds, then the
// restart notice of periphd within 5. Only the first decides the answer; a missing or odd second
// one is logged and the import still counts as accepted.
ErrorCode FTPostOperation::importConfiguration()
{
    if (importConfigurationFile(p.fileName, p.encryption != 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed importing configuration");
        return FT_ERROR_REFUSED;
    }
    const Received feedback = receivePostOp(kConfigurationFeedbackMs);
    if (feedback.bytes < 0) {
        return waitFailed(feedback, "No feedback received by importing a new configuration");
    }
    // upkeepd has read the document: its plain copy (codes, passwords) goes.
    unlink(boardenv::path(FT_CONFIG_IMPORT_FILE).c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Received feedback of imported configuration's attempt (%ld bytes)",
               static_cast<long>(feedback.bytes));
    int32_t result = 0;
    // Copies at most four bytes, and never more than arrived. A shorter message leaves the
    // remaining bytes at the zero set above: on a little-endian machine a single byte 5 reads as
    // 5.
    std::memcpy(&result, feedback.data, feedback.bytes < 4 ? static_cast<size_t>(feedback.bytes) : 4);
    if (result != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Negative feedback trying to apply new configuration, err %d", result);
        return FT_ERROR_REFUSED;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "waitng for systems apps. suspend PO cack");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait Periphd Reboot");
    const Received rose = receivePostOp(kPeriphdRestartMs);
    if (rose.bytes < 0) {
        // Uses the error saved by receivePostOp, since errno itself may have changed by now.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "timedreceive error:%s ", std::strerror(rose.error));
    }
    // The length is tested first, so the first byte is judged only if a message really brought
    // one.
    if (rose.bytes > 0 && rose.data[0] == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Periphd was rebooted after configuration ");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received message error: mqRecvBuffer = %d, mq_ret = %d ",
                   rose.bytes > 0 ? rose.data[0] : 0, static_cast<int>(rose.bytes));
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "New configuration accepted without a reboot, FP returns to normal operation");
    return FT_ERROR_NONE;
}

// Turns the tool's device id into a package file and a device type, asks for the update and waits
// up to four seconds for its start. Success means the update has begun, not that it has finished.
ErrorCode FTPostOperation::installPackage()
{
    const std::string file = convertToolsDeviceType2DeviceFileName(p.target);
    const uint8_t deviceType = convertToolsDeviceType2DevMgrDeviceType(p.target);
    // An id without a package name, or one whose device type comes back as 255, is refused before
    // the stored parameters are touched.
    if (file.empty() || deviceType == 255) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Installation request for device id %hhd could not be sent to RSU procedure",
                   static_cast<signed char>(p.target));
        return FT_ERROR_REFUSED;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "lsuPkgFileName '%s', device_type %d", file.c_str(), deviceType);
    sendLsu(file, deviceType, convertToolsDeviceType2UpdateFileType(p.target));
    // The content of the message is not examined; its arrival is the signal. A leftover message
    // would pass for it, hence the dependence on the drain in HandleCommand.
    const Received begin = receivePostOp(kUpdateBeginMs);
    if (begin.bytes < 0) {
        return waitFailed(begin, "No indication of SU_BEGIN");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Received indication of SU_BEGIN");
    return FT_ERROR_NONE;
}

ErrorCode FTPostOperation::updateCertificatesFromJson(const std::string &path)
{
    const bool caDocument = p.fileType == FT_FILE_PUBLIC_CA_JSON_STRUCTURE;
    const char *name = caDocument ? "PUBLIC_CA_JSON_STRUCTURE" : "CERTIFICATES_JSON_STRUCTURE";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=== FP JSON %s ===", name);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "(%d) %s %s", p.fileType, name, path.c_str());
    if (!validateJsonFile(path)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Negative feedback trying to parse %s file : incorrect format", name);
        return FT_ERROR_REFUSED;
    }
    // The file names must stay equal to the JSON keys plus ".bin" that validateJsonFile writes.
    // The loop follows this order: the private key before its certificate, the KWB CA before the
    // other CA.
    const std::pair<CertType, const char *> updates[2] = {
        caDocument ? std::make_pair(CERT_TYPE_KWB_CA_CERTIFICATE, "/tmp/caCertPemKWB.bin")
                   : std::make_pair(CERT_TYPE_CLIENT_PRIVATE_KEY, "/tmp/keyPem.bin"),
        caDocument ? std::make_pair(CERT_TYPE_CA_CERTIFICATE, "/tmp/caCertPem.bin")
                   : std::make_pair(CERT_TYPE_CLIENT_CERTIFICATE, "/tmp/certPem.bin")};
    bool sent = true;
    for (const auto &[type, file] : updates) {
        // The call stands left of &&, so the second update is sent even if the first failed. One
        // failure is enough to make the result false.
        sent = triggerCertificateUpdate(type, file) && sent;
    }
    return sent ? FT_ERROR_NONE : FT_ERROR_FAILED;
}
