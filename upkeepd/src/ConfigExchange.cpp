// The configuration document in and out: download and upload through
// filestored, the service tool's import, the test export; the protector's
// port list and the production-record report.
#include "ConfigJson.h"
#include "Exchanges.h"
#include "PeriodicDuties.h"
#include "SystemManager.h"
#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db_Dialers.h"
#include "db_PanelStatus.h"
#include "db_PartitionInfo.h"
#include "filestored_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "shmem_sigfox.h"
#include "vtlmqttc.h"
#include "vtlutils_process.h"
#include "vtlutils_sysfiles.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace upkeepd {

namespace {

// The session number given with each event sent from this file.
constexpr uint16_t kEventSession = 4095;
// The values of panel_config_communicationMethod that methodName can name. There is no 2 among
// them, so 2 is logged as unknown.
constexpr uint8_t kMethodNts = 0;
constexpr uint8_t kMethodIts = 1;
constexpr uint8_t kMethodCcs = 3;
// Dialer ids start at 1, so UpdateProtectorConfig asks for 1 to 16 inclusive.
constexpr int kDialerIds = 16;
// With a pause of 1000 ms after each check, sendICN waits about ten seconds at most.
constexpr int kIcnWaitChecks = 10;
constexpr uint32_t kFollowUpPauseMs = 1000;
// Outcomes of the PVH and PVI events.
constexpr uint32_t kDone = 0;
// For downloads this also covers a refused file name and an exception; for uploads it is used when
// filestored reports a failure.
constexpr uint32_t kTransferFailed = 1;
// The download sends it for a document that fails validation or the database update, the upload
// for any failure before filestored has taken the request.
constexpr uint32_t kRejected = 2;

// Not owned: nothing here deletes the builder. While it is null, toJson and validateJson return
// VTL_NULL_POINTER.
std::atomic<ConfigJson *> gBuilder{nullptr};
std::mutex gPendingLock;
// Paths of transfers that still wait for filestored's reply, guarded by gPendingLock. They are
// kept in the "/tmp/name" form, before boardenv::path is applied, and must match the path in the
// reply exactly. Configuration downloads and uploads share the set, so a name in use one way is
// refused the other way too.
std::set<std::string> gPending;

// Text of a fixed-size field that may be filled to its last byte: without a NUL the whole field is
// taken, and nothing past it is read.
std::string fieldText(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

const char *methodName(uint8_t method)
{
    switch (method) {
    case kMethodNts:
        return "NTS";
    case kMethodIts:
        return "ITS";
    case kMethodCcs:
        return "CCS";
    default:
        return "Unknown Communication Method";
    }
}

// Short data leaves the rest of the request zero, and longer data is cut at the structure's size.
// The result is a copy, so the handlers can rewrite its fields without touching the received
// record.
FilestoredRequest requestFrom(const uint8_t *data, size_t length)
{
    FilestoredRequest request{};
    std::memcpy(&request, data, std::min(length, sizeof request));
    return request;
}

// The length decides how much of the request is sent. A caller that fills the data part has to
// count those bytes in, as HandleJsonUpload does.
int publishToFilestored(const FilestoredRequest &request, uint16_t command, size_t length)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FILESTORED), static_cast<uint32_t>(length), gModuleName,
                                   command, TOPIC_FILESTORED, &request);
}

void logPublish(int rc)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Publish event with ret_code: %s(%d)",
               vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
}

void deleteFile(const std::string &path)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File to be deleted: %s", path.c_str());
    // The log shows the panel's path while the call uses the one boardenv::path returns. A failure
    // is logged and otherwise ignored; if the name is a link, unlink removes the link and not its
    // target.
    if (unlink(boardenv::path(path).c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file %s, %s", path.c_str(), strerror(errno));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s was deleted successfully", path.c_str());
    }
}

// The board folder "/tmp" as the file system has it.
std::string realTmp()
{
    char resolved[PATH_MAX];
    // An empty result means the folder could not be resolved, and exportJson then refuses the
    // export.
    return realpath(boardenv::path("/tmp").c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

} // namespace

ConfigJson *configBuilder()
{
    return gBuilder.load();
}

// The caller keeps ownership and must keep the object alive for as long as commands can reach it.
void setConfigBuilder(ConfigJson *builder)
{
    gBuilder.store(builder);
}

// ---- pending transfer files ----------------------------------------------------

void addPendingFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(gPendingLock);
    gPending.insert(path);
}

bool takePendingFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(gPendingLock);
    // Test and removal are one step under the lock, so of two replies for the same path just one
    // gets true, and the file is handled once.
    return gPending.erase(path) != 0;
}

// Lets a handler refuse a name still in transfer. Otherwise a second request would share the first
// one's file and its single entry, and the first reply would settle both.
bool isPendingFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(gPendingLock);
    return gPending.count(path) != 0;
}

std::string tmpPathFor(const char *name, size_t fieldSize)
{
    const std::string text = fieldText(name, fieldSize);
    const std::string path = "/tmp/" + text;
    // An empty result means refused. "cfg.json" becomes "/tmp/cfg.json", while "", "..", and "a/b"
    // are turned down, so the path stays directly in "/tmp". The size test keeps one byte for the
    // terminator: with the five characters of "/tmp/", a name may have at most
    // FILESTORED_PATH_SIZE - 6.
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
        path.size() >= FILESTORED_PATH_SIZE) {
        return std::string();
    }
    return path;
}

// ---- download ---------------------------------------------------------------------

int HandleJsonDownload(uint8_t *data, size_t length)
{
    // This half only checks the name and passes the request to filestored. The import happens in
    // HandleJsonDownloadAck when the reply comes, and the pending entry links the two.
    try {
        FilestoredRequest request = requestFrom(data, length);
        FilestoredDownloadForm &form = request.form.download;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File URL: %s", fieldText(form.url, sizeof form.url).c_str());
        const std::string path = tmpPathFor(form.localPath, sizeof form.localPath);
        if (path.empty() || isPendingFile(path)) {
            // The name becomes a path of this panel: a bare name of "/tmp/" only.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused file name for a configuration download: %s",
                       fieldText(form.localPath, sizeof form.localPath).c_str());
            MESSENGER_SendPVHEvent(kTransferFailed, kEventSession);
            return VTL_INVALID_PARAMETER;
        }
        // The copy below brings no terminator, so the zeros supply it; they also clear what the
        // sender left behind the name.
        std::memset(form.localPath, 0, sizeof form.localPath);
        std::memcpy(form.localPath, path.data(), path.size());
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File name: %s", path.c_str());
        // Replaces whatever reply address the sender filled in, so that the answer comes back here
        // as a download acknowledgement.
        request.replyWanted = 1;
        request.replyTopic = TOPIC_UPKEEPD;
        request.replyCommand = UPKEEPD_JSON_DOWNLOAD_ACK;
        // Entered before publishing: the reply may arrive before the publish call returns, and
        // without an entry it would be dropped.
        addPendingFile(path);
        const int rc = publishToFilestored(request, FILESTORED_DOWNLOAD_CONFIG, FILESTORED_REQUEST_SIZE);
        logPublish(rc);
        if (rc != VTL_NO_ERROR) {
            // No reply will follow a failed publish. Left in the set, the entry would block this
            // name for later requests.
            takePendingFile(path);
            MESSENGER_SendPVHEvent(kTransferFailed, kEventSession);
        }
        return rc;
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Exception: %s", e.what());
        MESSENGER_SendPVHEvent(kTransferFailed, kEventSession);
        return VTL_NULL_POINTER;
    }
}

int HandleJsonDownloadAck(const uint8_t *data, size_t length, bool fromUnitTest)
{
    const FilestoredRequest request = requestFrom(data, length);
    uint32_t transfer = 0;
    // A record shorter than the header gives 0 here; the bare subtraction would wrap to a huge
    // size.
    const size_t present = length > FILESTORED_REQUEST_HEADER_SIZE ? length - FILESTORED_REQUEST_HEADER_SIZE : 0;
    // The copy takes the smallest of the length the reply claims, the four bytes of transfer, and
    // the bytes that really arrived. With a claim of 100 and 60 present, 4 are copied; with a
    // claim of 0, transfer stays 0, which is read below as a completed download.
    std::memcpy(&transfer, request.data, std::min<size_t>({request.dataLength, sizeof transfer, present}));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Download file acknowledge is %d", static_cast<int>(transfer));
    const std::string path = fieldText(request.form.download.localPath, sizeof request.form.download.localPath);
    if (!takePendingFile(path)) {
        // Anyone on the broker may send a reply: only a download upkeepd
        // asked for is imported and deleted.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No configuration download waits for %s: reply dropped", path.c_str());
        return VTL_INVALID_PARAMETER;
    }
    uint32_t outcome = kDone;
    // If the transfer failed, its own code is what the function returns.
    int rc = static_cast<int>(transfer);
    try {
        if (transfer != 0) {
            outcome = kTransferFailed;
        } else {
            // Validation comes first so that a document that fails it never reaches
            // HandleDbUpdate.
            rc = validateJson(path);
            if (rc != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Schema validation failure: %s",
                           vtl_getErrorString(static_cast<uint32_t>(rc)));
                outcome = kRejected;
            } else {
                rc = HandleDbUpdate(path);
                if (rc != VTL_NO_ERROR) {
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DB update failure: %s",
                               vtl_getErrorString(static_cast<uint32_t>(rc)));
                    outcome = kRejected;
                }
                // Rebuilds the port list from the dialers as the database now has them, also after
                // an update that reported an error.
                UpdateProtectorConfig();
            }
            // With this action HandleLastCfgModification stores the time and reason and returns;
            // it does not start the wait that ends in a CFU event.
            const S_CmdLastCfgModification notice{REASON_REMOTE_CFG, CFG_MODIFICATION_UPDATE_TIME};
            HandleLastCfgModification(&notice);
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Exception: %s", e.what());
        outcome = kTransferFailed;
    }
    // The downloaded file goes whatever the outcome was, a failed transfer included.
    if (!path.empty()) {
        deleteFile(path);
    }
    // Only a success reported by the unit test is kept quiet; its failures still send the event.
    if (!(fromUnitTest && outcome == kDone)) {
        MESSENGER_SendPVHEvent(outcome, kEventSession);
    }
    return rc;
}

// ---- upload --------------------------------------------------------------------------

int HandleJsonUpload(uint8_t *data, size_t length)
{
    FilestoredRequest request = requestFrom(data, length);
    FilestoredUploadForm &form = request.form.upload;
    const std::string path = tmpPathFor(form.localPath, sizeof form.localPath);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File name: %s", fieldText(form.localPath, sizeof form.localPath).c_str());
    // A name still in transfer is refused before toJson runs, since writing the document would
    // overwrite the file filestored may be reading.
    if (path.empty() || isPendingFile(path)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused file name for a configuration upload: %s",
                   fieldText(form.localPath, sizeof form.localPath).c_str());
        MESSENGER_SendPVIEvent(kRejected, kEventSession);
        return VTL_INVALID_PARAMETER;
    }
    int rc = VTL_NULL_POINTER;
    // Remembers that the document was written, so that the failure branch below deletes a file
    // made here and not one that merely has the same name.
    bool created = false;
    try {
        rc = toJson(path.c_str());
        created = rc == VTL_NO_ERROR;
        if (created) {
            request.replyWanted = 1;
            request.replyTopic = TOPIC_UPKEEPD;
            request.replyCommand = UPKEEPD_JSON_UPLOAD_ACK;
            std::memset(form.localPath, 0, sizeof form.localPath);
            std::memcpy(form.localPath, path.data(), path.size());
            // Counts the terminator as well: "/tmp/a.json" has 11 characters, so dataLength is 12.
            request.dataLength = static_cast<uint32_t>(path.size() + 1);
            std::memset(request.data, 0, sizeof request.data);
            // The path travels a second time as data because HandleJsonUploadAck looks for it in
            // the data of the reply to find the pending entry.
            std::memcpy(request.data, path.c_str(), path.size() + 1);
            addPendingFile(path);
            // The fixed request plus the path and its NUL: for an 11-character path, 12 bytes more
            // than FILESTORED_REQUEST_SIZE. If the data above changes, this sum has to change with
            // it.
            rc = publishToFilestored(request, FILESTORED_UPLOAD_CONFIG, FILESTORED_REQUEST_SIZE + 1 + path.size());
            logPublish(rc);
            if (rc != VTL_NO_ERROR) {
                takePendingFile(path);
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json file creation failure: %s(%d)",
                       vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Exception: %s", e.what());
        // Overwrites a success from toJson, so an exception after the file was written still leads
        // to the clean-up and the event below.
        rc = VTL_NULL_POINTER;
    }
    if (rc != VTL_NO_ERROR) {
        if (created) {
            deleteFile(path);
        } else {
            // A document that was not written left nothing of upkeepd's there.
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File to be deleted: %s", path.c_str());
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file %s, %s", path.c_str(), "it was not created");
        }
        MESSENGER_SendPVIEvent(kRejected, kEventSession);
    }
    return rc;
}

int HandleJsonUploadAck(const uint8_t *data, size_t length)
{
    FilestoredUploadReply reply{};
    std::memcpy(&reply, data, std::min(length, sizeof reply));
    // Needs a length of at least the header, which the command's row in the command table ensures.
    // Any other caller must check it first, or the subtraction wraps.
    const size_t echoed = length - FILESTORED_UPLOAD_REPLY_HEADER_SIZE;
    const std::string path = fieldText(reinterpret_cast<const char *>(reply.data), std::min(echoed, sizeof reply.data));
    if (!takePendingFile(path)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No configuration upload waits for %s: reply dropped", path.c_str());
        // A reply nobody waits for is not an error to this caller, whereas HandleJsonDownloadAck
        // returns VTL_INVALID_PARAMETER in the same case.
        return VTL_NO_ERROR;
    }
    // Any non-zero result is reported as 1; filestored's own code is not passed on.
    const uint32_t outcome = reply.result != 0 ? kTransferFailed : kDone;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Json upload is acknowledged with error code: %d", static_cast<int>(outcome));
    MESSENGER_SendPVIEvent(outcome, kEventSession);
    // Success or not, the exported document has served its purpose once the reply is in.
    deleteFile(path);
    return VTL_NO_ERROR;
}

// ---- the service tool's import ---------------------------------------------------------

int HandleJsonDownloadMP(const char *path)
{
    // The path must not be null, as a std::string is built from it straight away.
    const std::string document = path;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Importing JSON configuration file %s", document.c_str());
    if (document.empty() || document[0] != '/') {
        // The path becomes a script's argument: an absolute path only.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error validating JSON file %s", document.c_str());
        return VTL_INVALID_PARAMETER;
    }
    // Each step depends on the one before: check the document, update the database, refresh the
    // shared memory, then write the port list. An error in the first two returns at once and
    // leaves the later ones undone. The document is not deleted here, unlike a downloaded one.
    int rc = validateJson(document);
    if (rc != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error validating JSON file %s", document.c_str());
        return rc;
    }
    rc = HandleDbUpdate(document);
    if (rc != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error updating DB from JSON config file %s", document.c_str());
        return rc;
    }
    handleSharedMemory(true);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "DB is reflected to shared memmory");
    UpdateProtectorConfig();
    vtlutils_sendCfgModificationNotice(REASON_LOCAL_TOOLS, CFG_MODIFICATION_UPDATE_TIME);
    return VTL_NO_ERROR;
}

void HandleJsonImportCommand(const char *path)
{
    // Held as a 32-bit value because these four bytes are the payload of the broadcast below.
    const uint32_t rc = static_cast<uint32_t>(HandleJsonDownloadMP(path));
    saveCommunicationMethodToRevert();
    updateSigfoxKeepalive();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Notify MP filexferd return code %d", static_cast<int>(rc));
    // Sent after a failure too, so that the waiting side learns the result either way.
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), sizeof rc, gModuleName, SYS_BROADCAST_CONFIGURATION, TOPIC_ALL,
                            &rc);
    if (rc == VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "A new configuration successfully accepted by Maintenance Protocol, the next "
                                        "cable plug-out will reset the system...");
        // A successful import does not reboot by itself: it sets maintenance mode and records that
        // a reset is due.
        vtldb_setMaintenanceMode(1, 0);
        vtldb_updateResetRequiredDueToConfUpdateByMp(1);
    }
}

// ---- the document ------------------------------------------------------------------------

int toJson(const char *path)
{
    ConfigJson *builder = configBuilder();
    // Without a builder no file is written, and HandleJsonUpload treats this code like any other
    // failed creation.
    if (builder == nullptr) {
        return VTL_NULL_POINTER;
    }
    return builder->toJsonFile(path);
}

int exportJson(const char *path)
{
    // The document holds every secret of the panel: it is written only into
    // "/tmp/", never through a link or ".." out of it.
    const std::string text = path;
    const std::string tmp = realTmp();
    // A first look at the text alone: it must start with "/tmp/", have something after it and not
    // end in a slash, and "/tmp" itself must have been resolved.
    bool inside = text.rfind("/tmp/", 0) == 0 && text.size() > 5 && text.back() != '/' && !tmp.empty();
    // Walks the parts between slashes, starting at the leading one. For "/tmp/a/../b" it sees
    // "tmp", "a" and then "..", which ends the loop with a refusal.
    for (size_t at = 0; inside && at != std::string::npos; at = text.find('/', at + 1)) {
        const size_t end = text.find('/', at + 1);
        const std::string part = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        inside = part != ".." && part != ".";
    }
    if (inside) {
        const std::string target = boardenv::path(text);
        const std::string folder = target.substr(0, target.rfind('/'));
        char resolved[PATH_MAX];
        // The folder is resolved and not the file, because realpath fails on a name that does not
        // exist yet. This catches a linked folder that the text check cannot see. Comparing with a
        // slash after tmp keeps a neighbour such as "/tmpx" from passing as inside.
        inside = realpath(folder.c_str(), resolved) != nullptr &&
                 (std::string(resolved) == tmp || std::string(resolved).rfind(tmp + "/", 0) == 0);
    }
    if (!inside) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration export refused outside /tmp/: %s", text.c_str());
        return VTL_INVALID_PARAMETER;
    }
    return toJson(path);
}

int validateJson(const std::string &path)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Request to validate the JSON file");
    // The document is read by name here and by the import scripts after: a
    // link or another user's file left at its name in "/tmp" would become
    // the panel's configuration.
    if (!vtlutils_isOwnFile(path.c_str())) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The configuration document %s is not the panel's own: %s", path.c_str(),
                   strerror(errno));
        return CONFIG_JSON_DOCUMENT_INVALID;
    }
    ConfigJson *builder = configBuilder();
    if (builder == nullptr) {
        return VTL_NULL_POINTER;
    }
    return builder->validate(path);
}

int saveCommunicationMethodToRevert()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Receivd NULL pointer for shared memory");
        return VTL_GENERAL_ERROR;
    }
    const uint8_t method = shm->panelParameters.panel_config_communicationMethod;
    // ITS is not stored as the method to return to. With method 1 the saved value stays as it is;
    // with 0 or 3 that method is saved.
    if (method == kMethodIts) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Current communication method is ITS, will revert to: %s",
                   methodName(shm->controlPanelStatus.communicationMethodRevert));
        return VTL_NO_ERROR;
    }
    const uint32_t rc = vtldb_updateCommMethodRevert(method);
    if (rc == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Saved communication method: %s", methodName(method));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to update communication method, err: %s", vtl_getErrorString(rc));
    }
    return static_cast<int>(rc);
}

int updateSigfoxKeepalive()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Receivd NULL pointer for shared memory");
        return VTL_GENERAL_ERROR;
    }
    const sigfox_s &sigfox = shm->sigfox;
    // Hands the keepalive values found in shared memory back to the database layer as one set; the
    // two final values are narrowed to 8 bits for the call.
    const uint32_t rc = vtldb_updateSigFoxKeepAlivePeriod(
        sigfox.sigfox_keepAlivePeriod, sigfox.sigfox_keepAliveWindowHourStartTime,
        sigfox.sigfox_keepAliveWindowMinuteStartTime, static_cast<uint8_t>(sigfox.sigfox_finalHourForRandomWindow),
        static_cast<uint8_t>(sigfox.sigfox_finalMinuteForRandomWindow));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to update sigfox database keepalive parameters. Error: %s",
                   vtl_getErrorString(rc));
    }
    return static_cast<int>(rc);
}

void configurationUpdateSucceeded()
{
    // The same two follow-ups as after a service tool import. Their results are ignored, so the
    // reboot is requested even if one of them fails.
    saveCommunicationMethodToRevert();
    updateSigfoxKeepalive();
    board_sleepMs(kFollowUpPauseMs);
    PeriodicDuties::initiateReboot("After configuration update succeeded");
}

void refuseShortRequest(uint16_t command)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Command %d refused: its transfer request is too short", command);
    switch (command) {
    case UPKEEPD_JSON_DOWNLOAD:
        MESSENGER_SendPVHEvent(kTransferFailed, kEventSession);
        break;
    case UPKEEPD_JSON_UPLOAD:
        MESSENGER_SendPVIEvent(kRejected, kEventSession);
        break;
    // Stands for both log uploads, the remaining commands onWrongLength sends here. No file name
    // is known at this point, so the event carries an empty one.
    default:
        MESSENGER_SendPWIEvent(kRejected, "", 0, kEventSession);
        break;
    }
}

// ---- protector port list and production record -------------------------------------------

int UpdateProtectorConfig()
{
    // O_TRUNC empties the old list at once, so a failure further down leaves it empty or partial.
    // O_NOFOLLOW makes the open fail if the file's name is a link, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd =
        open(boardenv::path(kProtectorConf).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "fopen %s", strerror(errno));
        return VTL_NULL_POINTER;
    }
    std::string lines;
    for (int id = 1; id <= kDialerIds; ++id) {
        dialers_tbl_t dialer{};
        // An id that cannot be read is skipped, so gaps between the dialers do no harm.
        if (vtldb_getSingleDialer(&dialer, id) != 0) {
            continue;
        }
        // Only dialers with both values at 1 are listed, one port per line: port 5000 adds "5000"
        // and a line break. The same port on two dialers appears twice.
        if (dialer.dialers_commType == 1 && dialer.dialers_commChannel == 1) {
            lines += std::to_string(dialer.dialers_srvPort) + "\n";
        }
    }
    // A short write counts as a failure. With no matching dialer zero bytes are written, which is
    // a success and leaves an empty file.
    const bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    close(fd);
    if (!written) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "fopen %s", strerror(errno));
        return VTL_NULL_POINTER;
    }
    return VTL_NO_ERROR;
}

void sendICN()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        return;
    }
    // Reads _radioTech again after each pause and stops as soon as it is 0. If it is still set
    // after ten rounds the event is sent anyway, so this delays the message but never cancels it.
    for (int check = 0; check < kIcnWaitChecks && shm->noDBParameters._radioTech != 0; ++check) {
        board_sleepMs(1000);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending ICN message from thread");
    MESSENGER_SendICREvent(kEventSession);
}

void sendICNfromThread()
{
    // Detached because sendICN can sleep for several seconds; the caller goes on at once and gets
    // no result.
    std::thread(sendICN).detach();
}

} // namespace upkeepd
