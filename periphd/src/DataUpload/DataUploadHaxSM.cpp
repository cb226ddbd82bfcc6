// The upload machine of the Hax edition: a clip is written as it comes into
// "/customapps/photos/<RF id>/<PREFIX>_<uuid>.bin" (no header, no end
// marker), each camera keeps its four best clips, and a complete clip goes
// to the offline RTSP upload; a live view streams its pictures straight into
// an RTSP request. Results go to the back end through the Hax reports.
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUploadSM.h"
#include "DataUpload/DataUploadUtils.h"
#include "Device.h"
#include "ExtRFMsgHandler.h"
#include "boardenv.h"
#include "cameras/Cameras.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Clip prefixes in priority order. */
const char *const kScenarioPriority[] = {"SAFETY", "SECURITY", "RULE", "RULEORSECURITY"};
// Also the index of the first clip that deleteFifthFile() removes from its sorted list, and the
// file count above which a new session calls it.
constexpr size_t kClipsPerCamera = 4;
// Read size of handleIncompleteFile(). The scan carries its state from block to block, so this
// number does not affect which pictures are found.
constexpr size_t kJpegBlock = 1506;

// The kinds a transfer may start with. prefixOf() also knows 8 and 24, but those are given by
// ChangeFileNameType() to a clip that has already arrived.
bool isHaxClipScenario(uint32_t scenario)
{
    return scenario == 1 || scenario == 21 || scenario == 22 || scenario == 23;
}

// Ends with a slash, so a file name can be appended directly. The path is still unresolved:
// boardenv::path() is applied where a file is touched.
std::string cameraFolder(const Cameras &camera)
{
    return std::string(kVideoDirectory) + std::to_string(camera.getRfId()) + "/";
}

// May be called with no file open. Exceptions are switched off first so that a failed last write
// is logged here instead of thrown at the caller, and the final clear() leaves no error bits
// behind for the next clip.
void closeClip(DataUpload &upload)
{
    if (upload.clipFile.is_open()) {
        upload.clipFile.exceptions(std::ofstream::goodbit);
        upload.clipFile.close();
        if (upload.clipFile.fail()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't close file : %s", upload.clipPath.c_str());
        }
    }
    upload.clipFile.clear();
}

// A file that is already gone counts as removed and is not logged.
void removeClip(const std::string &clipPath)
{
    if (std::remove(boardenv::path(clipPath).c_str()) != 0 && errno != ENOENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to delete the file %s (%s)", clipPath.c_str(), std::strerror(errno));
    }
}

// A record without a device is skipped silently, as there is no RF id or device type to report it
// under.
void report(const VideoInfo &record, uint32_t scenario, uint32_t status)
{
    if (record.device != nullptr) {
        BackendReport::getInstance()->videoUploadStatus(record.device->getRfId(), record.device->getDeviceType(),
                                                        record.videoUuid, scenario, status);
    }
}

bool inList(const DataUpload &upload, const VideoInfo *record)
{
    return std::find(upload.waitingList.begin(), upload.waitingList.end(), record) != upload.waitingList.end();
}

// Index in kScenarioPriority, lower being more worth keeping, or -1 for a name that is not a
// clip's. The whole part before the first underscore is compared, so "RULE_ab.bin" gives 2 and
// "RULEORSECURITY_ab.bin" gives 3, while "RULE_ab.tmp" gives -1.
int priorityOf(const std::string &name)
{
    const size_t cut = name.find('_');
    if (cut == std::string::npos || name.size() < 4 || name.compare(name.size() - 4, 4, ".bin") != 0) {
        return -1;
    }
    const std::string prefix = name.substr(0, cut);
    for (size_t i = 0; i < sizeof kScenarioPriority / sizeof kScenarioPriority[0]; ++i) {
        if (prefix == kScenarioPriority[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

// Each prefix must also stand in kScenarioPriority: deleteFifthFile() removes files whose prefix
// it does not find there. An unknown scenario gives an empty string.
std::string DataUploadHaxSM::prefixOf(uint32_t scenario)
{
    switch (scenario) {
    case 21:
    case 23:
        return "SAFETY";
    case 1:
    case 8:
        return "SECURITY";
    case 22:
        return "RULE";
    case 24:
        return "RULEORSECURITY";
    default:
        return "";
    }
}

// Makes an empty request on first use, so callers need no null check. startDataUploadSession()
// replaces the object for each live view, so a reference must not be kept from one session to the
// next.
RtspRequest &DataUploadHaxSM::rtspRequest()
{
    if (!m_rtsp) {
        m_rtsp = std::make_unique<RtspRequest>();
    }
    return *m_rtsp;
}

// Maps a session's return value to the status sent to the back end. -6 is what
// startDataUploadSession() returns when the RTSP setup fails, and the number is then taken from
// the ffmpeg log: negative becomes 0, and only the low 16 bits are kept, so 70000 becomes 4464. -5
// gives 802, and other values such as -1 or -3 give 899.
uint16_t DataUploadHaxSM::RetValToStopReason(int value)
{
    if (value == -6) {
        const int number = RtspUpload::getErrorNumberFromFfmpegLogFile();
        return number < 0 ? 0 : static_cast<uint16_t>(number & 0xFFFF);
    }
    return value == -5 ? 802 : 899;
}

// Returns -6 when the RTSP setup fails, -3 when the clip file cannot be opened and -1 for the
// other refusals made here; otherwise the camera's own start handler decides the result. For a
// clip, the file is opened before the camera is asked for data, so that the first packet has
// somewhere to go.
int DataUploadHaxSM::startDataUploadSession(DataUpload &upload)
{
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return -1;
    }
    if (record->kind == E_SC_COMFORT) {
        m_rtsp = std::make_unique<RtspRequest>("", record->rtspUrl, record->videoUuid, camera->getRfId(),
                                               camera->getDeviceType(), record->kind, record->GetVideoCreationTime(),
                                               static_cast<uint8_t>(record->fps), record->videoFormat);
        if (m_rtsp->rtspSetup() != 0) {
            return -6;
        }
        return camera->videoStartSessionHandler(upload);
    }
    if (!isHaxClipScenario(record->kind)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unsupported video scenario [%d]", record->kind);
        return -1;
    }
    // The uuid comes from the back end and becomes part of a file name.
    if (!isValidVideoUuid(record->videoUuid)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Clip identifier refused: [%s]", record->videoUuid.c_str());
        return -1;
    }
    upload.videoStart();
    const std::string folder = cameraFolder(*camera);
    // The trim runs before the new clip is created, so the folder can hold four kept clips plus
    // the one arriving. A count of 4 removes nothing; a count of 5 calls the trim.
    if (GetNumberOfFilesInDir(folder) > static_cast<int>(kClipsPerCamera)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2Handler::GetNumberOfFilesInDir [%d], erasing last video...", 5);
        deleteFifthFile(folder);
    }
    upload.clipPath = folder + prefixOf(record->kind) + "_" + record->videoUuid + ".bin";
    // A file left open by an earlier session has to be closed first, because open() fails on a
    // stream that is already open.
    closeClip(upload);
    try {
        // Exceptions are on just around open(), so that a failure lands in the catch below. Append
        // mode keeps whatever a file of the same name holds, which is why a retry in
        // stopCurrentDataUpload() first removes the partial clip.
        upload.clipFile.exceptions(std::ofstream::badbit | std::ofstream::failbit);
        upload.clipFile.open(boardenv::path(upload.clipPath), std::ios::binary | std::ios::out | std::ios::app);
        upload.clipFile.exceptions(std::ofstream::goodbit);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Can't start video upload because file could not be opened, file name: %s, %s (%s)",
                   upload.clipPath.c_str(), std::strerror(errno), e.what());
        upload.clipFile.exceptions(std::ofstream::goodbit);
        upload.clipFile.clear();
        return -3;
    }
    // When the request cannot be sent no data will come, so the file just opened is closed and
    // removed rather than left in the folder as a clip.
    if (camera->getHandler() == nullptr || camera->getHandler()->sendVideoGetMsg(camera, record->videoId) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoGetMsg failed");
        closeClip(upload);
        removeClip(upload.clipPath);
        return -1;
    }
    return camera->videoStartSessionHandler(upload);
}

// A handle that names no live record, or a record without a device, is dropped with 0. Otherwise
// the record joins the waiting list: at the back normally, at the front when a live view is ended
// for it.
int DataUploadHaxSM::insertVideoInfoToQ(DataUpload &upload, sDataUploadMsg *message)
{
    VideoInfo *record = DataUpload::recordOf(*message);
    if (record == nullptr || record->device == nullptr) {
        return 0;
    }
    try {
        VideoInfo *live = upload.current;
        Cameras *liveCamera = live == nullptr ? nullptr : live->camera();
        // A live view already marked for release is not stopped a second time; the new record then
        // simply queues at the back.
        if (live != nullptr && live->kind == E_SC_COMFORT && !upload.releaseCurrent && liveCamera != nullptr) {
            // The live view gives way to any capture.
            report(*live, live->kind, 2);
            // Set before the camera's stop handler runs, so a later videoStreamTransferComplete()
            // for this record returns early and does not report it again.
            upload.releaseCurrent = true;
            if (m_rtsp) {
                m_rtsp->rtspTeardown();
            }
            upload.waitingList.push_front(record);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending Stop video Response");
            // A kill message that cannot be sent is only logged; the stop handler below must still
            // run to end the session on this side.
            if (liveCamera->getHandler() == nullptr ||
                liveCamera->getHandler()->sendVideoKillMsg(upload, liveCamera) < 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoKillMsg failed");
            }
            liveCamera->videoStopHandler(upload, 2);
        } else {
            upload.waitingList.push_back(record);
        }
    } catch (const std::exception &) {
        return -4;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "New VideoInfo was inserted to list, deviceId [%d] VideoId [%d] VideoSize [%d B]",
               record->device->getRfId(), record->videoId, record->clipSize);
    return 0;
}

// Finishes the transfer first and only then passes the result to the camera's handler, which
// therefore sees the clip file closed and the record marked for release. A clip already marked is
// not completed twice, but its camera still gets the message.
int DataUploadHaxSM::rfResultMsgHandler(DataUpload &upload, sDataUploadMsg *message)
{
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return 0;
    }
    if (record->kind == E_SC_COMFORT) {
        videoStreamTransferComplete(upload, 0);
    } else if (isHaxClipScenario(record->kind)) {
        if (!upload.releaseCurrent) {
            videoClipTransferComplete(upload);
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unsupported video scenario [%d]", record->kind);
        return -1;
    }
    // The radio message is copied out of the raw payload bytes into a proper struct instead of
    // being read through a cast pointer.
    mdl_ovar_msg_type radio{};
    std::memcpy(&radio, message->payload, sizeof radio);
    return camera->videoResultHandler(upload, &radio);
}

// Serves both a normal end, with status 0, and a stop, with the stop reason as status. The
// releaseCurrent flag makes it work once per record: later calls stop the frame timer and return.
int DataUploadHaxSM::videoStreamTransferComplete(DataUpload &upload, uint32_t status)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadHaxSM::videoStreamTransferComplete status [%d]", status);
    upload.DisarmFrameTimer();
    VideoInfo *record = upload.current;
    if (record == nullptr || upload.releaseCurrent) {
        return 0;
    }
    if (m_rtsp && m_rtsp->rtspTeardown() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rtspTeardown error");
    }
    report(*record, record->kind, status);
    upload.releaseCurrent = true;
    return 0;
}

// Closes the clip, settles its final kind and hands it to the offline RTSP upload. The close must
// come first, since the rename, the hash and the upload all work on the file by its path and need
// the buffered bytes written out.
int DataUploadHaxSM::videoClipTransferComplete(DataUpload &upload)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadHaxSM::videoClipTransferComplete");
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr || upload.releaseCurrent) {
        return 0;
    }
    upload.videoSuccess();
    upload.DisarmFrameTimer();
    closeClip(upload);

    // Read once, so that the two tests below cannot see different answers if the entry time ends
    // in between.
    const bool inEntry = Device::IsOnePartitionInEntry(camera->getGlobalId());
    // A rule clip (kind 22) ends in one of three ways. Outside entry time and tied to an alarm, it
    // becomes kind 8, "RULE_x.bin" turns into "SECURITY_x.bin", and the back end is told with 24.
    // In entry time it becomes kind 24, "RULEORSECURITY_x.bin". Otherwise it stays a rule clip.
    if (record->kind == 22 && !inEntry &&
        (camera->isTakenBeforeAlarm(record->creationTime) || record->isTakenInAlarm)) {
        ChangeFileNameType(upload, 8);
        BackendReport::getInstance()->notifyVideoSmartRule(camera->getRfId(), camera->getDeviceType(),
                                                           record->videoUuid, 24, 0);
    }
    if (record->kind == 22 && inEntry) {
        ChangeFileNameType(upload, 24);
    }
    // Includes a rule clip that was turned into kind 8 above. The digest is compared with the
    // camera's last one only, so after clips A and B a repeat of A is uploaded again. A repeat
    // ends the transfer without an upload; when no hash can be made, the clip is uploaded
    // unchecked.
    if (record->kind == 8 || record->kind == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Creating MD5 hash value");
        std::array<uint8_t, MD5_DIGEST_SIZE> digest{};
        if (utilsGetMd5Hash(boardenv::path(upload.clipPath).c_str(), digest.data())) {
            if (digest == camera->lastSentDigest) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The video from camera[%d] alreay been transmitted to the server",
                           camera->getRfId());
                upload.releaseCurrent = true;
                return 0;
            }
            camera->lastSentDigest = digest;
        }
    }
    // Path and kind are read here, after a possible rename, so the upload gets the clip under its
    // final name.
    RtspUpload::getInstance()->SendRtspRequestToOfflineRtspUpload(
        upload.clipPath, record->videoUuid, camera->getRfId(), camera->getDeviceType(), record->kind,
        record->GetVideoCreationTime(), static_cast<uint8_t>(record->fps), record->videoFormat);
    upload.releaseCurrent = true;
    return 0;
}

// Renames the current clip for another scenario: from 22 to 8, "RULE_x.bin" becomes
// "SECURITY_x.bin". The old prefix is derived from record->kind, so the kind may change only after
// the new name is built.
void DataUploadHaxSM::ChangeFileNameType(DataUpload &upload, uint32_t scenario)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadHaxSM::ChangeFileNameType");
    VideoInfo *record = upload.current;
    if (record == nullptr) {
        return;
    }
    // The prefix is the name's first part: the folder holds only digits.
    const std::string oldPrefix = prefixOf(record->kind);
    const std::string newPrefix = prefixOf(scenario);
    std::string renamed = upload.clipPath;
    const size_t slash = renamed.rfind('/');
    const size_t at = renamed.find(oldPrefix, slash == std::string::npos ? 0 : slash + 1);
    if (!oldPrefix.empty() && at != std::string::npos) {
        renamed.replace(at, oldPrefix.size(), newPrefix);
    }
    if (std::rename(boardenv::path(upload.clipPath).c_str(), boardenv::path(renamed).c_str()) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File renamed successfully");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error renaming file");
    }
    record->kind = scenario;
    upload.clipPath = renamed;
}

// Returns 0 when there is nothing to stop and 1 when the stop was handled. A clip is either queued
// again, saved from what has arrived, or given up, tried in that order. Reason 1 allows no retry
// and goes straight to the report and removal.
int DataUploadHaxSM::stopCurrentDataUpload(DataUpload &upload, uint16_t reason)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadHaxSM::stopCurrentDataUpload stopReason [%d]", reason);
    upload.DisarmFrameTimer();
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return 0;
    }
    if (record->kind == E_SC_COMFORT) {
        videoStreamTransferComplete(upload, reason);
        return 1;
    }
    if (!isHaxClipScenario(record->kind) || upload.releaseCurrent) {
        return 0;
    }
    if (reason != 1) {
        ++record->transferRetries;
        upload.videoFail();
        const bool qmv = camera->getDeviceType() == RF_API_DEV_TYPE_QMV_ALT;
        // The counter has already been raised for this failure. For most cameras stops 1 to 5 lead
        // to a retry and the sixth does not; for RF_API_DEV_TYPE_QMV_ALT only the first two do,
        // and only while packetCounter is 0.
        const bool retry = (!qmv && record->transferRetries <= 5) ||
                           (qmv && record->transferRetries <= 2 && upload.packetCounter == 0);
        if (retry) {
            // The record may be waiting already, and a second entry would transfer it twice. On
            // this path releaseCurrent stays false, because the list still needs the record and it
            // must not go back to its pool.
            if (!inList(upload, record)) {
                if (record->kind == 1) {
                    upload.waitingList.push_front(record);
                } else {
                    upload.waitingList.push_back(record);
                }
            }
            closeClip(upload);
            removeClip(upload.clipPath);
            return 1;
        }
    }
    // 802 is the reason RetValToStopReason() gives for -5. The file is closed first so that
    // handleIncompleteFile(), which opens it by path, sees every byte received. If the clip can be
    // saved it continues as a normal complete one.
    if (reason == 802 && camera->getDeviceType() == RF_API_DEV_TYPE_QMV_ALT) {
        closeClip(upload);
        if (handleIncompleteFile(upload)) {
            videoClipTransferComplete(upload);
            return 1;
        }
    }
    report(*record, record->kind, reason);
    upload.releaseCurrent = true;
    closeClip(upload);
    removeClip(upload.clipPath);
    return 1;
}

// Saves a clip that broke off in the middle of a picture: cuts the unfinished JPEG away and fills
// the clip up to four pictures. If one picture fills bytes 0 to 99 and a second starts at 100
// without ending, the file is cut to 100 bytes and the first picture is written three more times,
// giving 400 bytes.
bool DataUploadHaxSM::handleIncompleteFile(DataUpload &upload)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadHaxSM::handleIncompleteFile");
    const std::string path = boardenv::path(upload.clipPath);
    std::ifstream in(path, std::ios::binary);
    int complete = 0;
    long started = -1;   // the picture open now, -1 none
    long lastStart = -1; // of the last complete picture
    long offset = 0;
    bool marker = false;
    char block[kJpegBlock];
    while (in) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i, ++offset) {
            const uint8_t b = static_cast<uint8_t>(block[i]);
            // A JPEG starts with FF D8 and ends with FF D9. The offset is at the second byte here,
            // so the picture starts one byte earlier. The marker flag outlives the block, so a
            // pair split between two reads is still found.
            if (marker && b == 0xD8) {
                started = offset - 1;
            } else if (marker && b == 0xD9 && started >= 0) {
                ++complete;
                lastStart = started;
                started = -1;
            }
            marker = b == 0xFF;
        }
        if (in.bad()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "file could not be read : %s", upload.clipPath.c_str());
            return false;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Number of jpeg in the file [%d]", complete);
    // Needs one whole picture to copy and an unfinished one to cut off, whose start is the new end
    // of the file.
    if (complete < 1 || started < 0) {
        return false;
    }
    if (truncate(path.c_str(), started) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "file could not be cut : %s", upload.clipPath.c_str());
        return false;
    }
    // With four or more whole pictures the cut alone is enough and nothing is appended.
    return complete >= 4 || duplicateJpeg(upload.clipPath, complete, started, lastStart);
}

// Appends copies of the bytes from start to end, the last whole picture, until the clip has four:
// with 2 pictures it writes 2 copies. The file must already be cut at end, as the writing begins
// there.
bool DataUploadHaxSM::duplicateJpeg(const std::string &path, int pictures, long end, long start)
{
    std::fstream file(boardenv::path(path), std::ios::binary | std::ios::in | std::ios::out);
    if (!file.is_open()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to open file [%s]", path.c_str());
        return false;
    }
    std::vector<char> picture(static_cast<size_t>(end - start));
    file.seekg(start);
    file.read(picture.data(), static_cast<std::streamsize>(picture.size()));
    // A file stream needs repositioning between reading and writing, so this seek is required even
    // though the read has just stopped at the same place.
    file.seekp(end);
    for (int i = pictures; i < 4 && file; ++i) {
        file.write(picture.data(), static_cast<std::streamsize>(picture.size()));
    }
    // Pushes the buffered copies out before the stream is tested; otherwise a write error could
    // show up only after success was returned.
    file.flush();
    // A clip short of its pictures (a full disk) is no saved clip.
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to fill file [%s]", path.c_str());
        return false;
    }
    return true;
}

// Removes every clip after the best four, not just one, along with entries that are not clips by
// name or type. A folder that cannot be opened is left alone.
void DataUploadHaxSM::deleteFifthFile(const std::string &dir)
{
    struct Clip {
        std::string name;
        int priority;
        struct timespec mtime;
    };
    const std::string folder = boardenv::path(dir);
    std::vector<Clip> clips;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) {
        return;
    }
    const int read = boardenv::readFolder(d, dir.c_str(), [&](const struct dirent &e) {
        const std::string name = e.d_name;
        struct stat st {};
        const std::string full = folder + "/" + name;
        // lstat looks at a link itself and not at its target, so a link is never taken for a clip;
        // it is removed as a foreign entry.
        if (lstat(full.c_str(), &st) != 0) {
            return true;
        }
        const int priority = S_ISREG(st.st_mode) ? priorityOf(name) : -1;
        if (priority < 0) {
            if (std::remove(full.c_str()) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to delete the file %s (%s)", name.c_str(), std::strerror(errno));
            }
            return true;
        }
        clips.push_back(Clip{name, priority, st.st_mtim});
        return true;
    });
    closedir(d);
    if (read != 0) {
        return; // which clip is the fifth is not known
    }
    // Best first: by prefix priority, then newest first, with nanoseconds settling equal seconds.
    // Given one SAFETY, one SECURITY and three RULE clips, the oldest RULE clip comes fifth and is
    // deleted, even if the SAFETY clip is older.
    std::sort(clips.begin(), clips.end(), [](const Clip &a, const Clip &b) {
        if (a.priority != b.priority) {
            return a.priority < b.priority;
        }
        return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec > b.mtime.tv_sec : a.mtime.tv_nsec > b.mtime.tv_nsec;
    });
    for (size_t i = kClipsPerCamera; i < clips.size(); ++i) {
        if (std::remove((folder + "/" + clips[i].name).c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to delete the file %s (%s)", clips[i].name.c_str(),
                       std::strerror(errno));
        }
    }
}

// clear() alone would keep the memory of the last transfer's frames; shrink_to_fit() asks for it
// to be given back before the next waiting record is taken up.
int DataUploadHaxSM::videoResumeHandler(DataUpload &upload)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadHaxSM::videoResumeHandler");
    upload.frameBuffer.clear();
    upload.frameBuffer.shrink_to_fit();
    upload.backupFrame.clear();
    upload.backupFrame.shrink_to_fit();
    return resumeWithNext(upload);
}

// Takes the return value of a failed start, not a stop reason: -3 is reported as 899. A null
// record is ignored.
void DataUploadHaxSM::videoFailReport(VideoInfo *record, int value)
{
    if (record != nullptr) {
        report(*record, record->kind, RetValToStopReason(value));
    }
}

// Looks at waiting records only; the one in transfer is not considered unless it has been queued
// again.
bool DataUploadHaxSM::isSecVidInList(DataUpload &upload, uint8_t rfId)
{
    for (const VideoInfo *r : upload.waitingList) {
        if (r->device != nullptr && IsSecurityVideoScenario(r->kind) && r->device->getRfId() == rfId) {
            return true;
        }
    }
    return false;
}
