// What every edition's upload machine shares: the transition table, the
// return-value rules, the kill of a transfer, the packets, the missing
// video-ready, the end of a clip (marker, encryption) and its report.
#include "DataUpload/DataUploadSM.h"

#include "DataUpload/DataUploadUtils.h"
#include "DevMgr.h"
#include "ExtRFMsgHandler.h"
#include "boardenv.h"
#include "cameras/Cameras.h"
#include "kitcore.h"
#include "kitcore_logs.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_crypto.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr uint16_t kSession = 4095;
// The array holds eight bytes, the seven letters and a zero; the writer passes sizeof - 1 to leave
// the zero out.
constexpr char kClipEndMarker[] = "CRCAAEE";
constexpr uint32_t kMissingVideoReadyKind = 7;

// Copying the bytes avoids reading the payload through a pointer of another type, which could
// break alignment and aliasing rules.
mdl_ovar_msg_type radioMessageOf(const sDataUploadMsg *message)
{
    mdl_ovar_msg_type radio{};
    std::memcpy(&radio, message->payload, sizeof radio);
    return radio;
}

// The reason sits in the low half of the payload's first 32-bit word: 0x0001000C gives 12.
uint16_t reasonOf(const sDataUploadMsg *message)
{
    uint32_t word = 0;
    std::memcpy(&word, message->payload, sizeof word);
    return static_cast<uint16_t>(word & 0xFFFF);
}

// A scenario without a profile counts as not transmitted, so its plain clip is deleted after
// encryption and no request goes to the dial manager.
bool transmitsAutomatically(uint32_t scenario)
{
    const videoprofiles_tbl_t *p = videoProfileOf(scenario);
    return p != nullptr && p->videoProfiles_transmitVideoAutomatically != 0;
}

} // namespace

// The choice is made anew on each call, but both branches hand out an object through its own
// getInstance, so callers must not delete it.
DataUploadSM *DataUploadSM::getInstance()
{
    if (getProductCodename() == 1) {
        return DataUploadHaxSM::getInstance();
    }
    return DataUploadQubpSM::getInstance();
}

// Picks a handler by state and message type; a pair that isn't listed is dropped without a word.
// Handlers return 0 when nothing more is to be done, 1 when the transfer is over and the next may
// start, and a negative value on failure, and anything but 0 goes to handleVideoReturnValue. The
// state is read once, so a change made by a handler counts from the next message on.
void DataUploadSM::ProcessDataUploadMsg(DataUpload &upload, sDataUploadMsg *message)
{
    int result = 0;
    switch (upload.state.load()) {
    case DATA_UPLOAD_STATE_IDLE:
        switch (message->type) {
        case DATA_UPLOAD_MSG_VIDEO_INFO:
            result = newVideoInfoHandler(upload, message);
            break;
        // With no transfer running, a packet is a stray one and goes to the overflow path instead
        // of into a clip.
        case DATA_UPLOAD_MSG_PACKET:
            result = overflowHandler(upload, message);
            break;
        // Heeded only while idle; during a transfer, starting the next record would drop the
        // current one.
        case DATA_UPLOAD_MSG_VOICE_ENDED:
            result = voiceEndedHandler(upload);
            break;
        case DATA_UPLOAD_MSG_RESUME:
            result = videoResumeHandler(upload);
            break;
        default:
            break;
        }
        break;
    case DATA_UPLOAD_STATE_EXEC:
        switch (message->type) {
        case DATA_UPLOAD_MSG_VIDEO_INFO:
            result = insertVideoInfoToQ(upload, message);
            break;
        case DATA_UPLOAD_MSG_PACKET:
            result = rfDataPacketMsgHandler(upload, message);
            break;
        case DATA_UPLOAD_MSG_RESULT:
            result = rfResultMsgHandler(upload, message);
            break;
        case DATA_UPLOAD_MSG_FINISHED:
            result = receivedAllPacketsHandler(upload, message);
            break;
        // Runs the report that receivedAllPacketsHandler leaves out when delayedDataUploadHandler
        // returns true.
        case DATA_UPLOAD_MSG_UPDATE_BACKEND:
            result = updateBackend(upload, message);
            break;
        case DATA_UPLOAD_MSG_STOP:
            result = stopCurrentHandler(upload, message);
            break;
        case DATA_UPLOAD_MSG_KILL:
            result = killCurrentHandler(upload, message);
            break;
        case DATA_UPLOAD_MSG_VOICE_STARTED:
            result = voiceStartedHandler(upload);
            break;
        case DATA_UPLOAD_MSG_EXISTING_VIDEO_INFO:
            result = ExistingVideoInfoHandler(upload, message);
            break;
        default:
            break;
        }
        break;
    case DATA_UPLOAD_STATE_IDLE_WAIT_VIDEO_READY:
        if (message->type == DATA_UPLOAD_MSG_VIDEO_INFO) {
            // The session is started first, as the argument of the call, and only then is the
            // saved packet replayed into the clip it opened.
            result = firstVideoPacketHandler(upload, newVideoInfoHandler(upload, message));
        } else if (message->type == DATA_UPLOAD_MSG_PACKET) {
            result = missingVideoReadyHandler(upload, message);
        }
        break;
    // Packets, stops and further kills are ignored here, so a transfer that has been failed isn't
    // counted a second time. New records only queue up and wait for the acknowledgement.
    case DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK:
        if (message->type == DATA_UPLOAD_MSG_VIDEO_INFO) {
            result = insertVideoInfoToQ(upload, message);
        } else if (message->type == DATA_UPLOAD_MSG_KILL_ACKED) {
            result = killAckHandler(upload);
        } else if (message->type == DATA_UPLOAD_MSG_EXISTING_VIDEO_INFO) {
            result = ExistingVideoInfoHandler(upload, message);
        }
        break;
    case DATA_UPLOAD_STATE_WAIT_FOR_GTS_CLOSED:
        if (message->type == DATA_UPLOAD_MSG_VIDEO_INFO) {
            result = insertVideoInfoToQ(upload, message);
        } else if (message->type == DATA_UPLOAD_MSG_GTS_CLOSED) {
            result = gtsClosedHandler(upload);
        } else if (message->type == DATA_UPLOAD_MSG_EXISTING_VIDEO_INFO) {
            result = ExistingVideoInfoHandler(upload, message);
        }
        break;
    case DATA_UPLOAD_STATE_WAIT_FOR_KEY:
        // The second run of the finish, now that a key may be there. The clip was closed in the
        // first run, so no second marker is added and the work resumes with the decryption. If
        // that gives -7 again, keyRequested is already 1 and the record is given up.
        if (message->type == DATA_UPLOAD_MSG_FINISHED) {
            result = receivedAllPacketsHandler(upload, message);
        } else if (message->type == DATA_UPLOAD_MSG_STOP) {
            result = stopCurrentHandler(upload, message);
        } else if (message->type == DATA_UPLOAD_MSG_VIDEO_INFO) {
            // A capture taken while a key is awaited waits its turn; dropped,
            // its record would never return to its pool.
            result = insertVideoInfoToQ(upload, message);
        }
        break;
    default:
        break;
    }
    if (result != 0) {
        handleVideoReturnValue(upload, result);
    }
}

// Turns a handler's result into the next step: 1 starts the next record, -1 to -6 kill the
// transfer with the mapped reason, and -7 asks the camera for its key. Other values are only
// logged.
void DataUploadSM::handleVideoReturnValue(DataUpload &upload, int value)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadSM::handleVideoReturnCode retVal: %d\n", value);
    if (value == 1) {
        const int next = videoResumeHandler(upload);
        // The next record may fail to start as well. With -3, for example, the second call kills
        // it with reason 11 and the machine waits for the acknowledgement before it turns to the
        // list again.
        if (next < 0) {
            handleVideoReturnValue(upload, next);
        }
        return;
    }
    if (value >= -6 && value <= -1) {
        killCurrentDataUpload(upload, RetValToStopReason(value));
        return;
    }
    if (value == -7) {
        VideoInfo *record = upload.current;
        Cameras *camera = record == nullptr ? nullptr : record->camera();
        // One key request per record: the flag is set only after the request went out, and a later
        // -7 for the same record falls through to the failure below.
        if (record != nullptr && camera != nullptr && record->keyRequested == 0 &&
            camera->sendRfMsgGetEncryptionKey() != -1) {
            record->keyRequested = 1;
            upload.SetCurrentState(DATA_UPLOAD_STATE_WAIT_FOR_KEY);
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to get key from device");
        // Maps to reason 12, with which DataUploadQubpSM allows no retry. No kill message is sent
        // here, so a result of 1 moves on to the next record at once.
        if (stopCurrentDataUpload(upload, RetValToStopReason(-7)) == 1) {
            handleVideoReturnValue(upload, 1);
        }
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadSM::handleVideoReturnCode unknown retVal: %d\n", value);
}

// Tells the camera to stop, enters the wait for its acknowledgement and has the edition's
// stopCurrentDataUpload fail the record. A kill message that can't be sent is only logged; the
// state changes and the timer is armed all the same. The stop's result is dropped on purpose of
// the wait: the next record starts from killAckHandler, not from here.
int DataUploadSM::killCurrentDataUpload(DataUpload &upload, uint16_t reason)
{
    Cameras *camera = upload.current == nullptr ? nullptr : upload.current->camera();
    if (camera == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No transfer to kill");
        return 0;
    }
    if (camera->getHandler() == nullptr || camera->getHandler()->sendVideoKillMsg(upload, camera) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoKillMsg failed");
    }
    upload.SetCurrentState(DATA_UPLOAD_STATE_WAIT_FOR_KILL_ACK);
    upload.ArmKillSessionTimer();
    stopCurrentDataUpload(upload, reason);
    return 0;
}

// Makes the record current and starts its session, or queues it. A record without a camera is
// ignored with 0.
int DataUploadSM::newVideoInfoHandler(DataUpload &upload, sDataUploadMsg *message)
{
    VideoInfo *record = DataUpload::recordOf(*message);
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return 0;
    }
    const uint32_t protocol = camera->getProtocol();
    // While the rule's counter is not zero, a rule video of these protocols is only queued, so its
    // transfer doesn't begin while other cameras are still expected to announce theirs.
    if ((protocol == MDL_OVAR2 || protocol == MDL_OVAR2_PLUS) && record->kind == E_SC_RULE_ALL_CAMERAS &&
        upload.TakesForRuleCnt.load() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Rule video::waiting for all VIDEO_READY's from all cameras, TakesForRuleCnt = %d",
                   upload.TakesForRuleCnt.load());
        return insertVideoInfoToQ(upload, message);
    }
    upload.setCurrent(record);
    // Left true from the record before, this flag would make stopCurrentDataUpload skip the retry
    // and the failure report for the new one.
    upload.releaseCurrent = false;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "New VideoInfo received, deviceID [%d] deviceType [%x] protocolType [%d] VideoId [%d] VideoSize [%d B]",
               camera->getRfId(), camera->getDeviceType(), protocol, record->videoId, record->clipSize);
    const int rc = startDataUploadSession(upload);
    // Only a negative result is passed on. A positive one becomes 0, as the dispatcher would read
    // a 1 as the end of the transfer.
    if (rc < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "startDataUploadSession failed");
        return rc;
    }
    return 0;
}

// Replays the packet that came in before its video information. This must follow the start of the
// session, which opens the clip and reads the same flag to decide whether the camera needs a
// request.
int DataUploadSM::firstVideoPacketHandler(DataUpload &upload, int sessionResult)
{
    int result = sessionResult;
    if (m_missingVideoReady != 0 && sessionResult == 0) {
        result = rfDataPacketMsgHandler(upload, &m_savedMessage);
    }
    // Cleared after a failed start too, so the old packet isn't written into a later clip.
    m_missingVideoReady = 0;
    return result;
}

// Handles a packet whose video information has not come yet: the message is kept for
// firstVideoPacketHandler and the device manager is asked for the information.
int DataUploadSM::missingVideoReadyHandler(DataUpload &, sDataUploadMsg *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadSM::missingVideoReadyHandler");
    m_missingVideoReady = 1;
    m_savedMessage = *message;
    const mdl_ovar_msg_type radio = radioMessageOf(message);
    // The request has a fixed layout: the radio id in byte 0, the kind in bytes 4 to 7 in the
    // machine's own byte order, and zeros elsewhere.
    uint8_t request[12] = {};
    request[0] = radio.rfId;
    const uint32_t kind = kMissingVideoReadyKind;
    std::memcpy(request + 4, &kind, sizeof kind);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof request, MOD_NAME,
                                PERIPHD_MISSING_VIDEO_READY_CMD, TOPIC_DEVICE_MANAGER, request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
        return -1;
    }
    return 0;
}

// The camera class does the real work, and its result goes back unchanged to the dispatcher, so a
// negative value from it ends the transfer. Also used to replay the saved packet.
int DataUploadSM::rfDataPacketMsgHandler(DataUpload &upload, sDataUploadMsg *message)
{
    Cameras *camera = upload.current == nullptr ? nullptr : upload.current->camera();
    if (camera == nullptr) {
        return 0;
    }
    mdl_ovar_msg_type radio = radioMessageOf(message);
    return camera->videoPacketHandler(upload, &radio);
}

int DataUploadSM::overflowHandler(DataUpload &upload, sDataUploadMsg *message)
{
    mdl_ovar_msg_type radio = radioMessageOf(message);
    Cameras *camera = upload.current == nullptr ? nullptr : upload.current->camera();
    if (camera != nullptr) {
        return camera->videoOverflowHandler(upload, &radio);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadSM::overflowHandler unexpected message from device Id [%d] type [0x%x]",
               radio.rfId, radio.deviceType);
    return 0;
}

// The 1 makes the dispatcher go on to the next record in the list.
int DataUploadSM::gtsClosedHandler(DataUpload &upload)
{
    upload.DisarmGtsClosedTimer();
    return 1;
}

// Without a camera there is nobody left to wait for, so 1 moves the list on; otherwise the
// camera's handler decides.
int DataUploadSM::killAckHandler(DataUpload &upload)
{
    upload.DisarmKillSessionTimer();
    Cameras *camera = upload.current == nullptr ? nullptr : upload.current->camera();
    return camera == nullptr ? 1 : camera->killAckHandler(upload);
}

// Unlike a kill, this sends no kill message and hands the stop's result back, so a 1 starts the
// next record straight away.
int DataUploadSM::stopCurrentHandler(DataUpload &upload, sDataUploadMsg *message)
{
    if (upload.current == nullptr) {
        return 0;
    }
    return stopCurrentDataUpload(upload, reasonOf(message));
}

int DataUploadSM::killCurrentHandler(DataUpload &upload, sDataUploadMsg *message)
{
    return killCurrentDataUpload(upload, reasonOf(message));
}

// Only transfers of the two older protocols give way to voice; the others carry on. In
// DataUploadQubpSM reason 9 counts as an ordinary failure, so the clip is tried again while
// retries remain.
int DataUploadSM::voiceStartedHandler(DataUpload &upload)
{
    const Cameras *camera = upload.current == nullptr ? nullptr : upload.current->camera();
    if (camera != nullptr && (camera->getProtocol() == MDL_OVAR1 || camera->getProtocol() == MDL_OVAR1_OLD)) {
        return killCurrentDataUpload(upload, 9);
    }
    return 0;
}

int DataUploadSM::voiceEndedHandler(DataUpload &upload)
{
    return videoResumeHandler(upload);
}

// All four values must agree. The size is left out because a match with another size is just what
// ExistingVideoInfoHandler looks for.
bool DataUploadSM::isVideoInfoMatch(const VideoInfo *record, const sExistingInfoMsgPayload &existing)
{
    return record != nullptr && record->device != nullptr && record->videoToken == existing.token &&
           record->videoId == existing.videoId && record->device->getDeviceType() == existing.deviceType &&
           record->device->getRfId() == existing.rfId;
}

// Takes in a corrected clip size for a record already known, first the current one, then those
// waiting. If none matches, the message has no effect.
int DataUploadSM::ExistingVideoInfoHandler(DataUpload &upload, sDataUploadMsg *message)
{
    sExistingInfoMsgPayload existing;
    std::memcpy(&existing, message->payload, sizeof existing);
    VideoInfo *record = upload.current;
    if (isVideoInfoMatch(record, existing)) {
        if (record->clipSize == existing.size) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video info is currently handled with the same size as original");
            return 0;
        }
        VTLLOG_EXT(
            VTLLOG_LEVEL_DETAIL,
            "Upload video with wrong size for video id = %d, previouse size = %d, updated size = %d, killing the "
            "process",
            record->videoId, record->clipSize, existing.size);
        // Stored before the kill so that the next try counts against the new size: with packets of
        // 100 bytes, going from 1000 to 1050 raises the expected count from 10 to 11.
        record->clipSize = existing.size;
        // A transfer that is already ending is not failed a second time.
        return upload.state.load() == DATA_UPLOAD_STATE_EXEC ? killCurrentDataUpload(upload, 6) : 0;
    }
    for (VideoInfo *r : upload.waitingList) {
        if (!isVideoInfoMatch(r, existing)) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found info in list");
        if (r->clipSize == existing.size) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video info is found in list with the same size as original");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Update Video size in video info list for video id = %d, prevouse size = %d, new size = %d",
                       r->videoId, r->clipSize, existing.size);
            // A waiting record has no transfer to undo, so the new size is enough and it keeps its
            // place in the list.
            r->clipSize = existing.size;
        }
        break;
    }
    return 0;
}

// Compares pointers, so another record for the same video does not count.
bool DataUploadSM::IsVideoInfoContainInList(DataUpload &upload)
{
    for (const VideoInfo *r : upload.waitingList) {
        if (r == upload.current) {
            return true;
        }
    }
    return false;
}

// Finishes the clip in a fixed order: end marker, header, close, decryption where the camera needs
// it, encryption into the final path, then the report. It is entered from a good radio result or
// from a FINISHED message, and a second time after a key request. A failed decryption returns -7
// and leaves the clip on disk for that second run.
int DataUploadSM::receivedAllPacketsHandler(DataUpload &upload, sDataUploadMsg *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DataUploadSM::receivedAllPacketsHandler");
    upload.DisarmFrameTimer();
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return 0;
    }
    // The marker alone closes the clip: no checksum, no terminating zero.
    if (!upload.clipFile.is_open() ||
        !upload.writeClip(reinterpret_cast<const uint8_t *>(kClipEndMarker), sizeof kClipEndMarker - 1)) {
        // Logged only; the clip is still closed, encrypted and reported.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error couldn't write CRC");
    }
    updateVideoFileHeader(upload);
    if (upload.clipFile.is_open()) {
        upload.clipFile.close();
        // Closing flushes what is still buffered, so a write error such as a full disk may not
        // show until here.
        if (upload.clipFile.fail()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't close file : %s", upload.clipPath.c_str());
        }
    }
    // Compares just the start of the path. A clip from another folder is neither encrypted nor
    // deleted, but it is still reported below.
    if (upload.clipPath.compare(0, std::strlen(kVideoTempDirectory), kVideoTempDirectory) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Skips encryption of the %s file because it is not in the %s directory",
                   upload.clipPath.c_str(), kVideoTempDirectory);
    } else {
        if (camera->getDeviceType() == RF_API_DEV_TYPE_ZURK && camera->isDeviceSupportRed()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Decrypt the video file - ZURK that support RED protocol");
            const rfdetectors_tbl_t *d = detectorRecord(camera->getRfId());
            // A camera without a detector record has no key to use, so it takes the same path as a
            // failed decryption.
            const int rc = d == nullptr ? -1
                                        : decryptVideoFile(boardenv::path(upload.clipPath).c_str(),
                                                           d->rfDetectors_zurk_encrypt_key, 16, record->headerLength);
            if (rc != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to decrypt ZURK file \"%s\" Error[%d].", upload.clipPath.c_str(),
                           rc);
                return -7;
            }
        }
        const int encrypted = encrypt_video_file(upload.clipPath, upload.finalPath);
        if (encrypted != 0) {
            // Not stored: the plain clip stays, and the station hears of the fault.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The clip %s was not stored encrypted (%d): kept as it is",
                       upload.clipPath.c_str(), encrypted);
            const uint32_t fault = 5;
            upload.videoFail();
            writeVideoEventToSystemLog(fault, camera->getDeviceType(), camera->getRfId(), record->kind,
                                       record->videoId);
            Device::delayedVcfPoseseHandler(camera->getGlobalId(),
                                            VideoInfo::convertVideoTypeToMessengerType(record->kind), fault, kSession);
            // With this set, a later stopCurrentDataUpload only ends the camera's side and neither
            // retries the record nor reports it twice.
            upload.releaseCurrent = true;
            mdl_ovar_msg_type radio = radioMessageOf(message);
            return camera->videoResultHandler(upload, &radio);
        }
        // The plain copy goes only after the encrypted one is stored. For scenarios sent
        // automatically it has to stay, because updateBackend gives this same path to the dial
        // manager.
        if (!transmitsAutomatically(record->kind)) {
            const std::string plain = boardenv::path(upload.clipPath);
            if (std::remove(plain.c_str()) == 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "File \"%s\" was successfully deleted", upload.clipPath.c_str());
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file \"%s\" (%s).", upload.clipPath.c_str(),
                           std::strerror(errno));
            }
        }
    }
    // On true the report is put off: the transfer stays current and an UPDATE_BACKEND message runs
    // updateBackend later.
    if (Device::delayedDataUploadHandler(camera->getRfId())) {
        return 0;
    }
    return updateBackend(upload, message);
}

// Reports a finished clip to the panel side and, if its scenario is sent automatically, to the
// dial manager, then counts and logs the success. The camera's result handler decides what
// follows, for instance 1 to move on.
int DataUploadSM::updateBackend(DataUpload &upload, sDataUploadMsg *message)
{
    VideoInfo *record = upload.current;
    Cameras *camera = record == nullptr ? nullptr : record->camera();
    if (camera == nullptr) {
        return 0;
    }
    const struct tm captured = record->GetVideoCreationTime();
    const uint32_t messengerType = VideoInfo::convertVideoTypeToMessengerType(record->kind);
    SendPanelRecordedPosese(record->GetVideoScenarioVpb(), camera->getGlobalId(), record->videoId, messengerType,
                            captured, camera->getDeviceType());
    if (transmitsAutomatically(record->kind)) {
        BuildAndSendRequestToDialManager(camera->getDeviceType(), record->kind, upload.clipPath, camera->getGlobalId(),
                                         captured, record->videoId, record->userId);
    }
    upload.videoSuccess();
    writeVideoEventToSystemLog(0, camera->getDeviceType(), camera->getRfId(), record->kind, record->videoId);
    // The record is still the transfer's: it goes back to its pool when the
    // transfer is over (the camera may still close its time slot).
    upload.releaseCurrent = true;
    mdl_ovar_msg_type radio = radioMessageOf(message);
    return camera->videoResultHandler(upload, &radio);
}

// Ends the old transfer and starts the record at the front of the list. With an empty list the
// machine just stays idle and returns 0.
int DataUploadSM::resumeWithNext(DataUpload &upload)
{
    upload.SetCurrentState(DATA_UPLOAD_STATE_IDLE);
    // Must come before releaseCurrent is reset below, as that flag still belongs to the old
    // record.
    upload.dropCurrent();
    upload.printStatistics();
    if (upload.waitingList.empty()) {
        return 0;
    }
    VideoInfo *next = upload.waitingList.front();
    // Taken out before the start, so that if the session fails, the stop in DataUploadQubpSM
    // doesn't find the record listed and can queue it again.
    upload.waitingList.pop_front();
    upload.setCurrent(next);
    upload.releaseCurrent = false;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "VideoInfo was extracted from list. DeviceID [%d] VideoId [%d]",
               next->device == nullptr ? 0 : next->device->getRfId(), next->videoId);
    const int rc = startDataUploadSession(upload);
    if (rc < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "videoStartSessionHandler failed");
        // A record whose session could not start is failed like any
        // transfer (retried or reported), not left behind.
        return rc;
    }
    return 0;
}
