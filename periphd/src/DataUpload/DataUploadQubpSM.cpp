// The upload machine of the Qub+, Xel and Zep editions: a clip is received
// into "/tmp/photos/", framed by its header and end marker, encrypted into
// "/customapps/photos/" and reported; a failed transfer is retried up to five
// times, security captures first.
#include "DataUpload/DataUploadSM.h"
#include "DataUpload/DataUploadUtils.h"
#include "ExtRFMsgHandler.h"
#include "boardenv.h"
#include "cameras/Cameras.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint16_t kSession = 4095;
// A record's transferRetries stops at this value, and below it the record is queued again.
// Starting from 0, failures one to five take it to 5 and put it back in the list; the sixth takes
// it to 6 and it is reported instead.
constexpr uint8_t kNoMoreRetries = 6;

bool isFrontOfListScenario(uint32_t scenario)
{
    return scenario == 1 || scenario == 16 || scenario == 17 || scenario == 18;
}

// Compares addresses, not video ids, so it tells whether this very record is queued.
bool inList(const DataUpload &upload, const VideoInfo *record)
{
    for (const VideoInfo *r : upload.waitingList) {
        if (r == record) {
            return true;
        }
    }
    return false;
}

// Calling close() on a stream that is not open would set its failbit, hence the check.
void closeClip(DataUpload &upload)
{
    if (upload.clipFile.is_open()) {
        upload.clipFile.close();
    }
}

// A clip that is already gone counts as removed, so this may be called twice for the same path
// without a log entry.
void removeClip(const std::string &clipPath)
{
    if (std::remove(boardenv::path(clipPath).c_str()) != 0 && errno != ENOENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to delete the file %s", clipPath.c_str());
    }
}

} // namespace

// Built on the first call and never deleted, so the pointer stays valid until the process ends.
DataUploadQubpSM *DataUploadQubpSM::getInstance()
{
    static DataUploadQubpSM *const instance = new DataUploadQubpSM();
    return instance;
}

// Names the clip, creates its file, asks the camera to send and hands over to the camera's session
// handler. The result is -1 without a camera or when the request fails, -3 when the file can't be
// made or opened, else the handler's own. Callers pass a negative result on to
// handleVideoReturnValue, where -3 ends the attempt with stop reason 11.
int DataUploadQubpSM::startDataUploadSession(DataUpload &upload)
{
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return -1;
    }
    upload.videoStart();
    record->transferFlag = 0;
    struct tm captured = record->GetVideoCreationTime();
    BuildFileName(captured, camera->getGlobalId(), record->videoId,
                  VideoInfo::convertVideoTypeToMessengerType(record->kind), upload.clipPath, upload.finalPath);
    // The name may have moved the capture time on to a free second.
    captured.tm_isdst = -1;
    // The new time goes into the record because updateBackend takes the capture time from there
    // again for its report. If mktime can't convert it, the record keeps its old time.
    const time_t moved = mktime(&captured);
    if (moved != static_cast<time_t>(-1)) {
        record->creationTime = moved;
    }
    // Failing to make room is only logged; the upload still goes ahead.
    if (deleteExceedingVideo(camera->getGlobalId()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to delete the oldest file");
    }
    const std::string clip = boardenv::path(upload.clipPath);
    closeClip(upload);
    // Error flags left by an earlier clip would make the exceptions() call below throw at once,
    // before the new file is even opened.
    upload.clipFile.clear();
    // The clip is made anew in the program's own folder, through its
    // descriptor; the stream then opens that same file by its name.
    const std::string name = upload.clipPath.substr(upload.clipPath.rfind('/') + 1);
    const int folder = openClipTempFolder();
    struct stat st {};
    // The check and the removal act on the entry itself, so a symbolic link is removed and its
    // target left alone. A failed removal is only logged here, since the O_EXCL creation below
    // then fails and ends the start with -3.
    if (folder >= 0 && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        unlinkat(folder, name.c_str(), 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to delete the existing file %s, %s", upload.clipPath.c_str(),
                   std::strerror(errno));
    }
    // O_EXCL refuses any name that already exists, so the clip begins as an empty file of our own,
    // open to its owner only. This descriptor serves just to create it and is closed before the
    // stream opens the file.
    const int made =
        folder < 0 ? -1 : openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) {
        close(made);
    }
    if (folder >= 0) {
        close(folder);
    }
    if (made < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't start video upload because file could not be opened, file name: %s, %s",
                   upload.clipPath.c_str(), std::strerror(errno));
        return -3;
    }
    try {
        // Exceptions are on for the open alone; they go off again on both paths, so later writes
        // report errors through the stream's flags instead of throwing.
        upload.clipFile.exceptions(std::ofstream::badbit | std::ofstream::failbit);
        upload.clipFile.open(clip, std::ios::binary | std::ios::out | std::ios::app);
        upload.clipFile.exceptions(std::ofstream::goodbit);
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't start video upload because file could not be opened, file name: %s, %s",
                   upload.clipPath.c_str(), std::strerror(errno));
        upload.clipFile.exceptions(std::ofstream::goodbit);
        upload.clipFile.clear();
        return -3;
    }
    // When a packet came in ahead of its video information the camera is sending already, so it
    // isn't asked again. firstVideoPacketHandler clears that flag only after this method has
    // returned.
    if (!missingVideoReady()) {
        if (camera->getHandler() == nullptr || camera->getHandler()->sendVideoGetMsg(camera, record->videoId) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoGetMsg failed");
            closeClip(upload);
            removeClip(upload.clipPath);
            return -1;
        }
    }
    return camera->videoStartSessionHandler(upload);
}

// Ends the current attempt: the record is counted, then queued again or reported as failed, and
// its partial clip is deleted. The result is that of the camera's stop handler; where the caller
// looks at it, 1 means the next record can start.
int DataUploadQubpSM::stopCurrentDataUpload(DataUpload &upload, uint16_t reason)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadQubpSM::stopCurrentDataUpload");
    upload.DisarmFrameTimer();
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return 0;
    }
    if (upload.releaseCurrent) {
        // Reported or given up already: the camera's end is all that is left.
        return camera->videoStopHandler(upload, reason);
    }
    // These reasons go straight to the limit and rule out another try. Reason 12 is what -7 maps
    // to, the case where the key could not be had.
    if (reason == 12 || reason == 5) {
        record->transferRetries = kNoMoreRetries;
    } else if (record->transferRetries < kNoMoreRetries) {
        ++record->transferRetries;
    }
    upload.videoFail();
    if (record->transferRetries < kNoMoreRetries) {
        const bool listed = inList(upload, record);
        // A security capture goes to the front so that it is taken up before the others.
        // releaseCurrent stays false here, because the list now holds the same record.
        if (IsSecurityVideoScenario(record->kind) && !listed) {
            upload.waitingList.push_front(record);
        } else if (listed) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Current VideoInfo[%d] from camera [%d] already inside the list",
                       record->videoId, camera->getGlobalId());
            closeClip(upload);
            return camera->videoStopHandler(upload, reason);
        } else {
            upload.waitingList.push_back(record);
        }
    } else {
        Device::delayedVcfPoseseHandler(camera->getGlobalId(), VideoInfo::convertVideoTypeToMessengerType(record->kind),
                                        reason, kSession);
        // Back to its pool once the camera acknowledged the end.
        upload.releaseCurrent = true;
    }
    closeClip(upload);
    removeClip(upload.clipPath);
    // Logged for each failed attempt that gets this far, not just for the last one.
    writeVideoEventToSystemLog(static_cast<uint8_t>(reason), camera->getDeviceType(), camera->getRfId(), record->kind,
                               record->videoId);
    return camera->videoStopHandler(upload, reason);
}

// Turns a handler's negative result into the reason that is reported and logged. For -5 it depends
// on whether the panel is armed at the time of the call; -1, -2 and -6 all end up as 6.
uint16_t DataUploadQubpSM::RetValToStopReason(int value)
{
    switch (value) {
    case -7:
        return 12;
    case -5:
        return IsPanelArmed() ? 4 : 8;
    case -4:
        return 10;
    case -3:
        return 11;
    default:
        return 6;
    }
}

int DataUploadQubpSM::insertVideoInfoToQ(DataUpload &upload, sDataUploadMsg *message)
{
    VideoInfo *record = DataUpload::recordOf(*message);
    if (record == nullptr || record->device == nullptr) {
        return 0;
    }
    try {
        if (isFrontOfListScenario(record->kind)) {
            upload.waitingList.push_front(record);
            // Only a transfer under way gives way; one that is already
            // ending (killed, or closing its slot) is not failed again.
            if (upload.current != nullptr && upload.state.load() == DATA_UPLOAD_STATE_EXEC &&
                prioritizedNewVideoInfo(record, record->kind, upload.current->kind)) {
                // The new record is already in the list at this point, so it can be picked up once
                // the kill is acknowledged.
                killCurrentDataUpload(upload, 4);
            }
        } else {
            upload.waitingList.push_back(record);
        }
    } catch (const std::bad_alloc &) {
        return -4;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "New VideoInfo was inserted to list, deviceId [%d] VideoId [%d] VideoSize [%d B]",
               record->device->getRfId(), record->videoId, record->clipSize);
    return 0;
}

// Compares the packets counted with the number the clip size calls for. A mismatch returns -2,
// which kills the transfer with reason 6 and so leaves it open to a retry.
int DataUploadQubpSM::rfResultMsgHandler(DataUpload &upload, sDataUploadMsg *message)
{
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return 0;
    }
    mdl_ovar_msg_type radio{};
    std::memcpy(&radio, message->payload, sizeof radio);
    if (radio.rfId != camera->getRfId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received result message from unexpected deviceId [%d]", radio.rfId);
        return 0;
    }
    const bool finished = camera->getHandler() != nullptr && camera->getHandler()->isVideoFinishedSuccessfully(&radio);
    // Division rounded up: 1000 bytes in packets of 100 give 999 / 100 + 1 = 10, and 1001 bytes
    // give 11. The zero checks prevent a division by zero and a wrap of clipSize - 1.
    uint16_t expected = record->packetSize == 0 || record->clipSize == 0
                            ? 0
                            : static_cast<uint16_t>((record->clipSize - 1) / record->packetSize + 1);
    const Devices_s *row = camera->row();
    // These Qmve cameras send whole frames of two packets.
    if (camera->getDeviceType() == RF_API_DEV_TYPE_QMVE && row != nullptr && row->constData.CD_softwareVersion < 3 &&
        expected % 2 != 0) {
        // Seven packets become eight; an even count stays as it is.
        ++expected;
    }
    if (finished && expected == upload.packetCounter) {
        camera->setLastVideoId(record->videoId);
        return receivedAllPacketsHandler(upload, message);
    }
    // Also reached when the camera's handler does not see a successful end, in which case both
    // numbers may be equal.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "number of packets is incorrect. expected [%d] actual [%d]", expected,
               upload.packetCounter);
    return -2;
}

// Called after the end marker is written and before the clip is closed.
void DataUploadQubpSM::updateVideoFileHeader(DataUpload &upload)
{
    const Device *camera = upload.current == nullptr ? nullptr : upload.current->device;
    if (camera != nullptr && camera->getDeviceType() == RF_API_DEV_TYPE_QMVEP) {
        upload.setQMVEPVideoFileHeader();
    }
}

// Only sends the report: the retry count, the list and the clip are left alone.
void DataUploadQubpSM::videoFailReport(VideoInfo *record, int value)
{
    const Device *camera = record == nullptr ? nullptr : record->device;
    if (camera == nullptr) {
        return;
    }
    Device::delayedVcfPoseseHandler(camera->getGlobalId(), VideoInfo::convertVideoTypeToMessengerType(record->kind),
                                    RetValToStopReason(value), kSession);
}

int DataUploadQubpSM::videoResumeHandler(DataUpload &upload)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadQubpSM::videoResumeHandler");
    // clear() alone would keep the capacity; shrink_to_fit asks for the memory back between
    // transfers.
    upload.frameBuffer.clear();
    upload.frameBuffer.shrink_to_fit();
    return resumeWithNext(upload);
}

// Takes the first match out of the list, so the caller must start the record or queue it again.
// The pointer is read before erase() makes the iterator invalid.
VideoInfo *DataUploadQubpSM::getFirstVideoInfoByOvarType(DataUpload &upload, uint32_t protocol)
{
    for (auto it = upload.waitingList.begin(); it != upload.waitingList.end(); ++it) {
        const Device *camera = (*it)->device;
        if (camera != nullptr && static_cast<uint32_t>(camera->getProtocol()) == protocol) {
            VideoInfo *record = *it;
            upload.waitingList.erase(it);
            return record;
        }
    }
    return nullptr;
}
