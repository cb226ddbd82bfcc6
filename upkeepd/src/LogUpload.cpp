// The logs to the back-end: one archive in "/tmp/" per request (the system
// log, or the history archive encrypted and encoded), uploaded by filestored;
// its reply ends in the PWI event and the archive's deletion.
#include "Exchanges.h"
#include "Manifest.h"
#include "SystemManager.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "filestored_vtl.h"
#include "kitcore_logs.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace upkeepd {

namespace {

constexpr uint16_t kLogSession = 4095;
// Event code for a request that ended before filestored took it. HandleLogUploadAck sends 0 or 1,
// so the three outcomes stay apart.
constexpr uint32_t kLogRejected = 2;
// The plain name and "_1" to "_99" make 100 candidates.
constexpr int kMostSuffixes = 99;

// lstat does not follow links, so a link that leads nowhere still counts as a used name. A failing
// lstat counts as absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(boardenv::path(path).c_str(), &st) == 0;
}

// "/tmp/a.log" gives "a.log"; a text without a slash, or an empty one, comes back unchanged.
std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void removeFile(const std::string &path)
{
    if (unlink(boardenv::path(path).c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file %s %s", path.c_str(), strerror(errno));
    }
}

// For clean-up where the file may never have been made: its absence is not logged as an error.
void removeIfThere(const std::string &path)
{
    if (exists(path)) {
        removeFile(path);
    }
}

// A failure is logged but not returned, so callers go on as if the new name were in place.
void renameFile(const std::string &from, const std::string &to)
{
    if (rename(boardenv::path(from).c_str(), boardenv::path(to).c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to rename file %s ", from.c_str());
    }
}

// An archive name no other request uses: two requests in one second get
// "_1", "_2" ... before ".log". Empty when none fits the path field.
std::string freeArchivePath(const std::string &stem)
{
    for (int n = 0; n <= kMostSuffixes; ++n) {
        const std::string path = stem + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".log";
        // The size must stay below the field's to leave room for the NUL. Higher numbers make no
        // shorter names, so the search ends here.
        if (path.size() >= FILESTORED_PATH_SIZE) {
            return std::string();
        }
        // A name is taken while its upload awaits a reply, or while a file has it alone or with
        // one of the working suffixes. Checking the suffixes keeps the later compress, encrypt and
        // encode steps from meeting another request's files.
        bool used = isPendingFile(path);
        for (const char *suffix : {"", ".gz", ".enc", ".b64"}) {
            used = used || exists(path + suffix);
        }
        if (!used) {
            return path;
        }
    }
    return std::string();
}

// Makes the system-log archive under exactly the given path. The panel and modem versions are
// logged first, ahead of the collection of the logs.
bool systemLogArchive(const std::string &path, uint8_t compress)
{
    char version[MANIFEST_VERSION_SIZE * 4] = {};
    getPanelSwVersion(version);
    // Limits the logged version to 80 characters; the buffer must therefore stay larger than 80
    // bytes.
    version[80] = '\0';
    const shared_memory_s *shm = vtldb_getSharedMemory();
    std::string modem;
    // Without shared memory the modem version is logged as empty and the archive is still made.
    if (shm != nullptr) {
        const char *field = shm->noDBParameters._modemSoftwarePackageVersion;
        modem.assign(field, strnlen(field, sizeof shm->noDBParameters._modemSoftwarePackageVersion));
    }
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "VERSION %s", version);
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Telit Software Package Version %s", modem.c_str());
    std::string out = path;
    // The call may change "out" to the name of the file it really wrote, which is why the code
    // below works with "out" and compares it with path.
    if (logs_concat_and_archive(out, "system", compress) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", "logs_concat_and_archive");
        removeIfThere(out);
        return false;
    }
    if (out != path) {
        // The compressed archive keeps the ".log" name.
        renameFile(out, path);
    }
    return true;
}

// Turns the history into text that is encrypted and then encoded. After each step the result takes
// over the original name, so path names the newest stage throughout. On a failure just the side
// file is removed here; HandleLogUpload removes path itself.
bool historyArchive(const std::string &path)
{
    if (logs_history_concat_and_archive(path) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", "logs_history_concat_and_archive");
        return false;
    }
    std::string key;
    if (generate_log_key(key) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", "generate_log_key");
        return false;
    }
    // Goes in as the name of the plain archive and comes back as the name of the encrypted one.
    std::string encrypted = path;
    const int rc = encrypt_log_file(encrypted, key);
    // The key is overwritten before the result is looked at, so that the failure branch passes
    // through this too.
    std::fill(key.begin(), key.end(), '\0');
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", "encrypt_log_file");
        removeIfThere(path + ".enc");
        return false;
    }
    // From here on the plain archive is gone and its name belongs to the encrypted file, which the
    // encoding step then reads.
    removeFile(path);
    renameFile(encrypted, path);
    std::string encoded = path;
    if (base64_enc_log_file(encoded) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", "base64_enc_log_file");
        removeIfThere(encoded);
        return false;
    }
    removeFile(path);
    renameFile(encoded, path);
    return true;
}

} // namespace

// Makes the archive, registers it as pending and passes the request on to filestored. The outcome
// is reported by HandleLogUploadAck if the publish succeeds, otherwise at the end of this
// function.
int HandleLogUpload(uint8_t *data, size_t length, LogFileType type)
{
    FilestoredRequest request{};
    // Copies no more than the structure holds; members that a short message does not reach stay
    // zero.
    std::memcpy(&request, data, std::min(length, sizeof request));
    request.replyWanted = 1;
    request.replyTopic = TOPIC_UPKEEPD;
    std::string path;
    // Starts as an error, so a missing name or a failed archive, neither of which sets rc, ends in
    // the rejection below.
    int rc = VTL_NULL_POINTER;
    try {
        const ServiceEndpointInfo info = getServiceEndpointInterface();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "filePathStr: %s", ("/tmp/" + info.accountTimeTag).c_str());
        if (!info.accountTimeTag.empty()) {
            // The middle tag keeps the system and history archives of the same account and time
            // apart.
            path = freeArchivePath("/tmp/" + info.accountTimeTag + (type == LOG_FILE_SYSTEM ? "_KWB_" : "_QNB_") +
                                   info.panelSerial);
        }
        bool made = false;
        if (path.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No free archive name for the log upload");
        } else if (type == LOG_FILE_SYSTEM) {
            request.replyCommand = UPKEEPD_LOG_UPLOAD_ACK;
            made = systemLogArchive(path, request.compress);
        } else {
            request.replyCommand = UPKEEPD_LOG_HISTORY_UPLOAD_ACK;
            made = historyArchive(path);
        }
        if (made) {
            FilestoredUploadForm &form = request.form.upload;
            // The form arrives filled by the requester, so old bytes are cleared before the path
            // goes in. freeArchivePath has kept the path short enough to leave a NUL behind it.
            // The rest of the form is passed on as received.
            std::memset(form.localPath, 0, sizeof form.localPath);
            std::memcpy(form.localPath, path.data(), path.size());
            request.dataLength = static_cast<uint32_t>(path.size() + 1);
            std::memset(request.data, 0, sizeof request.data);
            std::memcpy(request.data, path.c_str(), path.size() + 1);
            // Registered before the publish, because the reply may come at once and
            // HandleLogUploadAck drops a reply whose path is not registered. A failed publish
            // takes the entry back.
            addPendingFile(path);
            rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FILESTORED),
                                         static_cast<uint32_t>(FILESTORED_REQUEST_SIZE + 1 + path.size()), gModuleName,
                                         FILESTORED_UPLOAD_LOG, TOPIC_FILESTORED, &request);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Publish event with ret_code: %s (%d)",
                       vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
            if (rc != VTL_NO_ERROR) {
                takePendingFile(path);
            }
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Exception: %s", e.what());
        rc = VTL_NULL_POINTER;
    }
    // A request that was not handed over leaves no archive behind and is answered with
    // kLogRejected. The event's name is empty if no path was found.
    if (rc != VTL_NO_ERROR) {
        if (!path.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Deletes the file: %s", path.c_str());
            removeIfThere(path);
        }
        MESSENGER_SendPWIEvent(kLogRejected, baseName(path).c_str(), request.compress, kLogSession);
    }
    return rc;
}

// Ends an upload: the event goes out first, then the archive is deleted. A failed upload loses its
// archive as well, so a new attempt needs a new request.
int HandleLogUploadAck(const uint8_t *data, size_t length, LogFileType type)
{
    (void)type;
    FilestoredUploadReply reply{};
    std::memcpy(&reply, data, std::min(length, sizeof reply));
    // The echoed path need not end in a NUL, so its length is limited by the message and by the
    // field. For a message shorter than the header the unsigned subtraction wraps to a huge
    // number, and std::min brings it back to the field's size.
    const size_t echoed = std::min(length - FILESTORED_UPLOAD_REPLY_HEADER_SIZE, sizeof reply.data);
    const char *text = reinterpret_cast<const char *>(reply.data);
    const std::string path(text, strnlen(text, echoed));
    // Just a path registered by HandleLogUpload gets further, so a reply cannot have some other
    // file deleted.
    if (!takePendingFile(path)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No log upload waits for %s: reply dropped", path.c_str());
        return VTL_NO_ERROR;
    }
    // Whatever error filestored names, the event carries 1.
    const uint32_t outcome = reply.result != 0 ? 1 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Log '%s' upload is acknowledged with error code: %d", baseName(path).c_str(),
               static_cast<int>(outcome));
    MESSENGER_SendPWIEvent(outcome, baseName(path).c_str(), reply.compress, kLogSession);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File to be deleted: %s", path.c_str());
    removeFile(path);
    return VTL_NO_ERROR;
}

} // namespace upkeepd
