// Camera commands: take video (all cameras, one camera, the Hax edition's
// request, the cameras linked to a device), the clip searches, content
// deletion, walk tests, stored clips, the tools password, and the clean-up
// of stale capture records and of clips of erased cameras.
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadUtils.h"
#include "DevMgr.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "boardenv.h"
#include "cameras/Cameras.h"
#include "kitcore_logs.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtlutils_panelstate.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint16_t kSession = 0xFFF;
constexpr uint32_t kScenarioComfort = 7;
constexpr uint32_t kScenarioAllCameras = 10;
constexpr uint32_t kRsuStopVideo = 12;
// The limit is inclusive: a capture 179 seconds old still counts as recent, one 180 seconds old
// does not.
constexpr time_t kRecentCaptureSec = 179;
constexpr time_t kStaleUploadSec = 900;
constexpr size_t kBroadcastList = 8;

// Reads the shared pointer anew on each call and may return null, so callers test the result
// before using it.
DeviceDB *registry()
{
    return DevMgr::m_deviceDb;
}

// Gives the mapped path for opening or removing files. The search methods instead return names
// that start with the unmapped kVideoDirectory, which internalFindVideoFileHandler relies on when
// it compares the prefix.
std::string videoDirectory()
{
    return boardenv::path(kVideoDirectory);
}

s_FileNameParams paramsOf(const std::string &name)
{
    s_FileNameParams params;
    GetFileNameParamsFromFileName(&params, name, 0);
    return params;
}

// The full capture date counts, so a clip of 31 December is still recent
// just after midnight and a clip stamped later than now never is.
bool isRecentClip(const s_FileNameParams &params, uint32_t windowSec)
{
    // mktime normalises the structure it is given, so it works on a copy and the caller's
    // parameters stay as they were. It returns -1 for a time it cannot represent, which is treated
    // as not recent. The window is exclusive: with windowSec 180, an age of 179 passes and 180
    // does not.
    struct tm t = params.captureTime;
    const time_t captured = mktime(&t);
    const time_t now = board_time();
    return captured != static_cast<time_t>(-1) && captured <= now && now - captured < static_cast<time_t>(windowSec);
}

// Accepts a null device and then does nothing, so the result of a lookup can be passed in
// directly.
void passRecord(Device *device, uint16_t command, const uint8_t *data, uint32_t length)
{
    if (device != nullptr) {
        device->InternalMqttMsgHandler(TOPIC_DEVICE_MANAGER, command, length, data);
    }
}

Device *detectorById(uint8_t rfId)
{
    return registry() == nullptr ? nullptr : registry()->getDeviceByEntry(rfId, RFDETECTORS_GLOBAL_ID_OFFSET);
}

// A text of a fixed field: up to its size, without relying on a terminator.
std::string fieldText(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    return std::string(text, strnlen(text, size));
}

void removeFileLogged(const std::string &path)
{
    if (std::remove(path.c_str()) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "File \"%s\" was successfully deleted", path.c_str());
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file \"%s\" (%s).", path.c_str(), std::strerror(errno));
    }
}

} // namespace

// Builds the short key that a partial search compares with. In A_B_C_S_E_F.bin, S must be exactly
// 24 characters; if it ends in ABCDEF, the pattern captures E_F.bin and the key becomes
// ABCDEF_E_F.bin. Returns false, leaving key untouched, when the name has fewer than four fields,
// the fourth has another length or the pattern does not match.
bool binSubstring(const std::string &name, std::string &key)
{
    size_t start = 0;
    std::string fourth;
    // Only the first three fields need a following underscore; the fourth may run to the end of
    // the name.
    for (int field = 0; field < 4; ++field) {
        const size_t end = name.find('_', start);
        if (field == 3) {
            fourth = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
            break;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
    if (fourth.size() != 24) {
        return false;
    }
    static const std::regex pattern("_[^_]+_([^_]+_[^_]+\\.bin)");
    std::smatch match;
    if (!std::regex_search(name, match, pattern)) {
        return false;
    }
    // The length check above guarantees that taking the last six characters stays in range.
    key = fourth.substr(fourth.size() - 6) + "_" + match[1].str();
    return true;
}

// Looks for a file name that contains the SEI followed by an underscore, at any position. The
// underscore keeps a shorter SEI from matching the beginning of a longer one. dst is written only
// on success, with the unmapped directory in front; on failure it keeps its old value and -1 is
// returned.
int DevMgr::getFileNameByFullSei(std::string &dst, const std::string &sei)
{
    // An empty SEI would match any clip: the station would get another
    // camera's clip.
    DIR *dir = sei.empty() ? nullptr : opendir(videoDirectory().c_str());
    if (dir != nullptr) {
        const std::string wanted = sei + "_";
        std::string found;
        boardenv::readFolder(dir, kVideoDirectory, [&](const struct dirent &entry) {
            if (std::strstr(entry.d_name, wanted.c_str()) != nullptr) {
                found = entry.d_name;
            }
            // The callback returns false once a name has matched.
            return found.empty();
        });
        closedir(dir);
        if (!found.empty()) {
            dst = std::string(kVideoDirectory) + found;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SEI = [%s]  Find FileName = [%s]", sei.c_str(), dst.c_str());
            return 0;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " SEI = [%s]  NOT found", sei.c_str());
    return -1;
}

// Compares just the first four characters of the SEI with the first four of the key from
// binSubstring, which are characters 19 to 22 of the name's 24-character field. With the key
// ABCDEF_E_F.bin, both ABCD and ABCD99 match. An SEI shorter than four characters matches nothing.
// dst follows the same rules as in getFileNameByFullSei.
int DevMgr::getFileNameByPartSei(std::string &dst, const std::string &sei)
{
    DIR *dir = opendir(videoDirectory().c_str());
    if (dir != nullptr) {
        std::string found;
        boardenv::readFolder(dir, kVideoDirectory, [&](const struct dirent &entry) {
            std::string key;
            if (binSubstring(entry.d_name, key) && sei.size() >= 4 && key.compare(0, 4, sei, 0, 4) == 0) {
                found = entry.d_name;
            }
            return found.empty();
        });
        closedir(dir);
        if (!found.empty()) {
            dst = std::string(kVideoDirectory) + found;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SEI = [%s]  Find FileName = [%s]", sei.c_str(), dst.c_str());
            return 0;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SEI = [%s]  NOT found", sei.c_str());
    return -1;
}

// ---- Take video ------------------------------------------------------------------------------

int DevMgr::internalTakeVideoHandler(const uint8_t *data, uint32_t length)
{
    stopRsu(kRsuStopVideo);
    // The record holds the camera id in byte 0, the scenario in bytes 4 to 7, the user in byte 8
    // and two flags in bytes 9 and 10, so callers must supply at least 11 bytes. The scenario is
    // copied with memcpy because the buffer need not be aligned for a 32-bit read.
    const uint8_t cameraId = data[0];
    uint32_t scenario = 0;
    std::memcpy(&scenario, data + 4, sizeof scenario);
    const uint8_t user = data[8];
    const bool skipOwn = data[9] != 0;
    const bool noBroadcast = data[10] != 0;
    if (registry() == nullptr) {
        return 0;
    }

    // A named camera without the noBroadcast flag is served alone and the method ends here. A
    // named camera with the flag goes on to the recent-capture report below and gets its record at
    // the very end.
    if (cameraId != 0 && !noBroadcast) {
        Device *camera = detectorById(cameraId);
        if (camera == nullptr) {
            return 0;
        }
        if (scenario == kScenarioComfort) {
            const uint8_t list[4] = {cameraId, 0, 0, 0};
            MESSENGER_SendVCLEvent(list, kSession);
        }
        if (!skipOwn) {
            passRecord(camera, PERIPHD_TAKE_VIDEO, data, length);
        }
        return 0;
    }

    // QMV devices are collected for one shared radio request, while the other three types each get
    // the record passed to them.
    std::vector<Device *> direct;
    std::vector<Device *> broadcast;
    uint8_t recent[4] = {};
    size_t listed = 0;
    bool anyRecent = false;
    const time_t now = board_time();
    for (uint32_t type : {RF_API_DEV_TYPE_QMVE, RF_API_DEV_TYPE_QMVEP, RF_API_DEV_TYPE_ZURK, RF_API_DEV_TYPE_QMV}) {
        for (Device *device : registry()->getAllDevicesByType(type)) {
            (type == RF_API_DEV_TYPE_QMV ? broadcast : direct).push_back(device);
            const Cameras *camera = dynamic_cast<Cameras *>(device);
            const time_t captured = camera == nullptr ? 0 : camera->lastCaptureTime();
            // A time of 0 stands for no known capture, also for a device that is not a Cameras
            // object. A time later than now is skipped too, so a clock set back does not make an
            // old capture look recent.
            if (captured == 0 || captured > now || now - captured > kRecentCaptureSec) {
                continue;
            }
            anyRecent = true;
            recent[listed++] = device->getRfId();
            // An event carries four ids, so a full list is sent and cleared at once. Six recent
            // cameras give one event with four ids, then one below with two ids and two zeros. The
            // list is cleared for other scenarios as well, which keeps the index within the array.
            if (listed == 4) {
                if (scenario == kScenarioComfort) {
                    MESSENGER_SendVCLEvent(recent, kSession);
                }
                std::memset(recent, 0, sizeof recent);
                listed = 0;
            }
        }
    }
    // Sends the partly filled last list, or a list of zeros when no camera was recent, so the
    // comfort scenario gets at least one event. With exactly four recent cameras, listed is back
    // at 0 and anyRecent is true, so no empty event follows the full one.
    if (scenario == kScenarioComfort && (listed != 0 || !anyRecent)) {
        MESSENGER_SendVCLEvent(recent, kSession);
    }
    // In this combination the request is only a query for recent captures: the events are out and
    // no camera is asked to record.
    if (scenario == kScenarioComfort && skipOwn) {
        return 0;
    }

    if (!noBroadcast) {
        // Advanced once per request, before the first camera gets the record, and not once per
        // camera.
        Cameras::incrementVideoGroupNumber();
        for (Device *camera : direct) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Call Device Handler\n");
            passRecord(camera, PERIPHD_TAKE_VIDEO, data, length);
        }
        if (!broadcast.empty()) {
            // A request for camera id 0 puts scenario 10 in the radio message, while each camera
            // is registered with the scenario that was really asked for.
            sendBroadcastTakeVideo(broadcast, cameraId == 0 ? kScenarioAllCameras : scenario, scenario, user);
        }
    }
    // A nonzero id gets this far only with noBroadcast set, because the other case returned
    // earlier. The named camera is therefore not asked twice.
    if (!skipOwn && cameraId != 0) {
        passRecord(detectorById(cameraId), PERIPHD_TAKE_VIDEO, data, length);
    }
    return 0;
}

void DevMgr::sendBroadcastTakeVideo(const std::vector<Device *> &cameras, uint32_t messageScenario, uint32_t scenario,
                                    uint8_t user)
{
    // The token is generated once, before any camera registers, so the registrations and the
    // messages of one request follow the same generation.
    CamerasSd::GenerateBroadcastVideoToken();
    std::vector<CamerasSd *> registered;
    for (Device *device : cameras) {
        CamerasSd *camera = dynamic_cast<CamerasSd *>(device);
        if (camera == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a CameraSd");
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Call RegisterBroadcastTakeVideoHandler\n");
        // Only cameras whose registration returns 0 are named in a message; a failure leaves out
        // that camera and not the others.
        if (camera->RegisterBroadcastTakeVideoHandler(scenario, user) == 0) {
            registered.push_back(camera);
        }
    }
    // A message names 8 cameras; more registered cameras get a further one
    // rather than being left without the request.
    for (size_t first = 0; first < registered.size(); first += kBroadcastList) {
        // Unused places hold 0xFF. Ten registered cameras give two messages: one with eight ids,
        // then one with two ids and six 0xFF bytes. The first camera of each group sends the
        // message for its group.
        uint8_t list[kBroadcastList];
        std::memset(list, 0xFF, sizeof list);
        for (size_t i = 0; i < kBroadcastList && first + i < registered.size(); ++i) {
            list[i] = registered[first + i]->getRfId();
        }
        registered[first]->SendBroadcastRfMsgTakeVideoHandler(messageScenario, list);
    }
}

int DevMgr::internalTakeVideoHaxHandler(const uint8_t *data, uint32_t)
{
    stopRsu(kRsuStopVideo);
    // Here the camera id is in byte 1, the user in bytes 4 to 7, the scenario in 8 to 11, the
    // stream address in 12 to 139 and the clip id in 140 to 179. The record must be at least 180
    // bytes long. Both texts may fill their field without a terminator.
    const uint8_t cameraId = data[1];
    uint32_t user = 0;
    uint32_t scenario = 0;
    std::memcpy(&user, data + 4, sizeof user);
    std::memcpy(&scenario, data + 8, sizeof scenario);
    const std::string streamAddress = fieldText(data + 12, 128);
    const std::string clipId = fieldText(data + 140, 40);
    Cameras *camera = registry() == nullptr ? nullptr : dynamic_cast<Cameras *>(registry()->getCameraById(cameraId));
    if (camera == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "internalTakeVideoHaxHandler error with camera video");
        return -1;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Only the comfort scenario gives way to a running transfer; other scenarios go on to the
    // checks below. Without the shared memory area this check is skipped.
    if (scenario == kScenarioComfort && area != nullptr && area->noDBParameters._isVideoTransfering != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TakeVideoHandler another camera is during video transfer");
        return -2;
    }
    if (vtlutils_isZoneBypassed(camera->getGlobalId(), 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TakeVideoHandler device is bypassed");
        return -3;
    }
    // Unlike the refusals above, this one is reported to the backend under the request's clip id,
    // with status 2, and the method returns 0.
    if (!camera->isAllowTakeRuleVideo(scenario, cameraId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't take video from camera [%d] the camera during transfering video",
                   cameraId);
        BackendReport::getInstance()->videoUploadStatus(cameraId, camera->getDeviceType(), clipId, scenario, 2);
        return 0;
    }
    return camera->TakeVideoHandler(scenario, user, streamAddress, clipId);
}

// Returns -1 for id 0, for a missing registry and for an id that does not lead to a Cameras
// object; otherwise the camera's own result is passed on.
int DevMgr::internalMissingVideoReadyHandler(uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DevMgr::internalMissingVideoReadyHandler");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device id[%d]", rfId);
    Cameras *camera =
        rfId == 0 || registry() == nullptr ? nullptr : dynamic_cast<Cameras *>(registry()->getCameraById(rfId));
    return camera == nullptr ? -1 : camera->MissingVideoReadyHandler();
}

int DevMgr::internalVideoStopHaxHandler(uint8_t rfId)
{
    DataUpload *upload = DataUpload::getInstance();
    // The upload is stopped only if it belongs to the named camera, so a late stop request cannot
    // end another camera's transfer. The result is 0 whether or not anything was stopped.
    if (rfId != 0 && upload->GetCurrentDeviceDataUpload() == rfId) {
        upload->SendVideoKillToDataUpload(1);
    }
    return 0;
}

int DevMgr::internalTakeConnectedDeviceVideoHandler(uint8_t firstCamera, uint8_t secondCamera, uint32_t scenario,
                                                    uint8_t user)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler firstCamRfId [%d] secondCamRfId [%d] "
               "scenarioId [%d] userId [%d]",
               firstCamera, secondCamera, scenario, user);
    // The profiles must be filled before the table is read. The slot check on the next line keeps
    // the scenario number inside the table, and an empty or disabled profile ends the request with
    // -1.
    Device::FillAllVideoProfiles();
    const videoprofiles_tbl_t *profile = scenario < kVideoProfileSlots ? Device::allVideoProfiles[scenario] : nullptr;
    if (profile == nullptr || profile->videoProfiles_enable == 0 || (firstCamera == 0 && secondCamera == 0)) {
        return -1;
    }
    // Users 1 to 32 are accepted; any other value, such as 0 or 33, is replaced by 1 and does not
    // reject the request.
    if (user < 1 || user > 32) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wrong user ID - fixed to 1");
        user = 1;
    }
    for (uint8_t id : {firstCamera, secondCamera}) {
        if (id == 0) {
            continue;
        }
        // The device rows and the bypass check work with global ids, while detectorById takes the
        // radio id and adds the offset itself. Passing it globalId would add the offset twice.
        const uint8_t globalId = static_cast<uint8_t>(id + RFDETECTORS_GLOBAL_ID_OFFSET);
        const Devices_s *row = deviceRow(globalId);
        // An unlearned or bypassed camera is passed over, and the second one still gets its turn.
        // A failed take is only logged, so the method returns 0 even if neither camera started.
        if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED || vtlutils_isZoneBypassed(globalId, 0)) {
            continue;
        }
        Cameras *camera = dynamic_cast<Cameras *>(detectorById(id));
        if (camera != nullptr && camera->TakeVideoHandler(scenario, false, user) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cameras: TakeVideoHandler failed\n");
        }
    }
    return 0;
}

// ---- Clip searches ---------------------------------------------------------------------------

int DevMgr::internalFindVideoFileHandler(const uint8_t *data, uint32_t length, bool partial)
{
    // The SEI is limited to 24 characters and to the length received, and it ends earlier at a
    // zero byte.
    const std::string sei = fieldText(data, std::min<uint32_t>(length, 24));
    std::string found;
    const int rc = partial ? getFileNameByPartSei(found, sei) : getFileNameByFullSei(found, sei);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to find Video File with sei_number [%s]\n", sei.c_str());
        Device::delayedVcfPoseseHandler(0, 2, 5, kSession);
        return -1;
    }
    // The station gets a plain copy; the stored clip stays encrypted.
    std::string path = found;
    if (found.compare(0, std::strlen(kVideoDirectory), kVideoDirectory) == 0) {
        // The temporary copy keeps the stored clip's file name, because the device id and capture
        // time are read from that name further down.
        path = std::string(kVideoTempDirectory) + found.substr(found.rfind('/') + 1);
        // Only the effect of opening the folder is wanted here, so the descriptor is closed at
        // once; keeping it would leak one descriptor per search.
        const int folder = openClipTempFolder();
        if (folder >= 0) {
            close(folder);
        }
        if (decrypt_video_file(found, path) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to decrypt the clip %s", found.c_str());
        }
    }
    S_fileHeaderParams header;
    if (ParseVideoFileHeader(boardenv::path(path), header) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to parse File with sei_number [%s]\n", sei.c_str());
        Device::delayedVcfPoseseHandler(0, 2, 5, kSession);
        // The station gets the same event as for a clip that was not found, but the return value
        // is 0 here. The prefix test makes sure that only a temporary copy is deleted and never
        // the stored clip.
        if (path.compare(0, std::strlen(kVideoTempDirectory), kVideoTempDirectory) == 0) {
            removeFileLogged(boardenv::path(path));
        }
        return 0;
    }
    const s_FileNameParams params = paramsOf(path.substr(path.rfind('/') + 1));
    const Devices_s *row = deviceRow(params.globalId);
    // The path is handed over unmapped, just as it was built; boardenv::path is applied only for
    // the local file access above. A clip whose device has no row is sent with device type 0.
    BuildAndSendRequestToDialManager(row == nullptr ? 0 : row->deviceType, header.scenario, path,
                                     static_cast<uint8_t>(params.globalId), params.captureTime, header.videoId,
                                     header.userId);
    return 0;
}

int DevMgr::internalFindVideoDetectionHandler()
{
    uint8_t list[4] = {};
    size_t listed = 0;
    std::vector<std::string> names;
    if (!clipNamesIn(kVideoDirectory, names)) {
        // No clip folder yet: no camera has a recent clip.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to open directory");
    }
    for (const std::string &name : names) {
        if (listed == sizeof list) {
            break;
        }
        // Each recent clip takes one of the four places, so a camera with two recent clips appears
        // twice. A recent clip without a device row takes a place with 0.
        const s_FileNameParams params = paramsOf(name);
        if (!isRecentClip(params, m_videoDetectionWindowSec)) {
            continue;
        }
        const Devices_s *row = deviceRow(params.globalId);
        list[listed++] = row == nullptr ? 0 : row->localId;
    }
    // Sent even when nothing was found or the folder could not be opened; the four entries are
    // then 0.
    MESSENGER_SendVCLEvent(list, kSession);
    return 0;
}

int DevMgr::internalFindVideoDetectionAllDevicesHandler()
{
    std::vector<std::string> names;
    if (!clipNamesIn(kVideoDirectory, names)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to open directory");
        return 0;
    }
    // One character per local id, with '1' for a camera that has a recent clip. Local id 3 sets
    // the third character, table[2]. The 65th byte ends the text. Unlike the four-place list,
    // several clips of one camera leave a single mark.
    char table[65];
    std::memset(table, '0', 64);
    table[64] = '\0';
    for (const std::string &name : names) {
        const s_FileNameParams params = paramsOf(name);
        if (params.globalId == 0) {
            continue;
        }
        const Devices_s *row = deviceRow(params.globalId);
        // The null test has to come first because the later conditions read the row. The range 1
        // to 64 protects the table index: 0 would write before the array and 65 would overwrite
        // the terminator.
        if (row == nullptr || row->localId == 0 || row->localId > 64 ||
            !isRecentClip(params, m_videoDetectionWindowSec) || row->status._learned != LEARNED_STATE_LEARNED ||
            !vtlutils_isCameraDevice(params.globalId)) {
            continue;
        }
        table[row->localId - 1] = '1';
    }
    MESSENGER_SendVALEvent(table, kSession);
    return 0;
}

int DevMgr::videoAckHandler(const uint8_t *data, uint32_t length)
{
    // Four 32-bit words are followed by the global id in byte 16, so the record must hold at least
    // 17 bytes. The words are only logged here; the device receives the whole record.
    uint32_t words[4] = {};
    std::memcpy(words, data, sizeof words);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Title============================: [%s]", "RECEIVED VIDEO DELIVERY REPORT");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Message ack info: sessionId        [%d]", words[0]);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Message ack info: dialSequenceType [%d]", words[1]);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Message ack info: contentLen       [%d]", words[2]);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Message ack info: ack              [%d]", words[3]);
    const uint8_t globalId = data[16];
    if (registry() == nullptr) {
        return 0;
    }
    for (Device *device : registry()->getAllDevices()) {
        if (device->getGlobalId() == globalId) {
            passRecord(device, PERIPHD_VIDEO_ACK, data, length);
            break;
        }
    }
    return 0;
}

// ---- Content, walk test, stored clips, tools password ----------------------------------------

void DevMgr::deleteDeviceContent(uint8_t rfId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: POSESO CT (PERIPHD_DELETE_DEVICE_CONTENT_CMD) is requested deviceId [%d]",
               rfId);
    if (registry() == nullptr) {
        return;
    }
    // QMVEP cameras go straight to the handler with true. For the others the check decides: a
    // nonzero result is passed on as true, while 0 passes false and also sends an ICT event.
    auto deleteOne = [](Device *device) {
        Cameras *camera = dynamic_cast<Cameras *>(device);
        if (camera == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Pointer null");
            return;
        }
        if (camera->getDeviceType() == RF_API_DEV_TYPE_QMVEP) {
            camera->deleteContentHandler(true);
            return;
        }
        const int check = camera->deleteContentCheck();
        camera->deleteContentHandler(check != 0);
        if (check == 0) {
            MESSENGER_SendICTEvent(1, camera->getGlobalId(), kSession);
        }
    };
    if (rfId != 0) {
        Device *device = registry()->getCameraById(rfId);
        // A single request is honoured only for the two types that the request for all cameras
        // covers; another type is ignored without an event.
        if (device != nullptr &&
            (device->getDeviceType() == RF_API_DEV_TYPE_QMVEP || device->getDeviceType() == RF_API_DEV_TYPE_ZURK)) {
            deleteOne(device);
        }
        return;
    }
    for (uint32_t type : {RF_API_DEV_TYPE_QMVEP, RF_API_DEV_TYPE_ZURK}) {
        for (Device *device : registry()->getAllDevicesByType(type)) {
            deleteOne(device);
        }
    }
}

void DevMgr::setQmvepWalkTest(uint8_t rfId, uint8_t action, uint8_t duration)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "PERIPHD: POSESO CU (PERIPHD_SET_QMVEP_WALK_TEST) is requested deviceId [%d (0 means All the QMVEP "
               "devices)] Action[%s] Duration[%d]",
               rfId, action != 0 ? "RF_API_EXIT_WALK_TEST" : "RF_API_ENTER_WALK_TEST", duration);
    if (registry() == nullptr) {
        return;
    }
    for (Qmvep *camera : registry()->getAllDevicesByType<Qmvep>(RF_API_DEV_TYPE_QMVEP)) {
        // Id 0 selects all QMVEP cameras. Each one that starts gets its own ICU event, and a
        // failure on one does not stop the loop.
        if (rfId != 0 && camera->getRfId() != rfId) {
            continue;
        }
        // Value-initialised so that parts of the command not set below do not carry leftover stack
        // data.
        U_RfApiE1p_EnterWalkTest command{};
        command.command = action;
        command.duration = duration;
        ExtRFMsgHandler *handler = camera->getHandler();
        if (handler != nullptr && handler->startWalkTest(camera, command) == 0) {
            MESSENGER_SendICUEvent(camera->getRfId(), kSession);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PERIPHD_SetQmvepWalkTest() fail for deviceId [%d]", camera->getRfId());
        }
    }
}

void DevMgr::getSpecificVideo(uint8_t rfId, uint8_t index)
{
    if (registry() == nullptr) {
        return;
    }
    if (rfId == 255) {
        for (uint32_t type : {RF_API_DEV_TYPE_QMVE, RF_API_DEV_TYPE_QMVEP, RF_API_DEV_TYPE_ZURK}) {
            for (Device *device : registry()->getAllDevicesByType(type)) {
                Cameras *camera = dynamic_cast<Cameras *>(device);
                if (camera == nullptr) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a camera");
                    continue;
                }
                // With rfId 255 the index goes to each camera as given; the stored clip lists are
                // not consulted as they are for a single camera.
                camera->GetSpecificVideo(index, 0, camera->lastClipNumber);
            }
        }
        return;
    }
    Cameras *camera = dynamic_cast<Cameras *>(registry()->getDeviceById(rfId, RF_API_DEV_TYPE_QMVE));
    if (camera == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Id [%d] was not found", rfId);
        return;
    }
    // Capped at 255 because the index is one byte. With three stored clips, index 2 takes
    // storedClips[1], index 255 asks with 255 and the last clip number, and index 4 gets only the
    // failure event. With no stored clips, index 1 is also turned into the 255 request.
    const size_t count = std::min<size_t>(camera->storedClips.size(), 255);
    if (index >= 1 && index <= count) {
        const Cameras::StoredClip &clip = camera->storedClips[index - 1];
        camera->GetSpecificVideo(clip.clipIndex, clip.token, clip.clipNumber);
    } else if (index > count && (index == 1 || index == 255)) {
        camera->GetSpecificVideo(255, 0, camera->lastClipNumber);
    } else {
        // Index 0 names no clip, as an index past the list does.
        Device::delayedVcfPoseseHandler(static_cast<uint8_t>(rfId + 1), 2, 5, kSession);
    }
}

void DevMgr::updateToolsPassword(const uint8_t *data)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received PERIPHD_UPDATE_TOOLS_PASSWORD");
    // Byte 0 is a global id, and its row supplies the local id and device type that the registry
    // lookup needs. The text fields read below reach up to byte 38, so the record must be at least
    // 39 bytes long.
    const Devices_s *row = deviceRow(data[0]);
    if (row == nullptr || registry() == nullptr) {
        return;
    }
    Device *device = registry()->getDeviceById(row->localId, row->deviceType);
    if (device == nullptr) {
        return;
    }
    // Each text is bounded by its field; neither password text is logged.
    const std::string serial = fieldText(data + 27, 9);
    const std::string type = fieldText(data + 36, 3);
    const std::string second = fieldText(data + 14, 13);
    Cameras *camera = dynamic_cast<Cameras *>(device);
    if (camera == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device does not support update password");
        MESSENGER_SendPEREvent(2, serial.c_str(), type.c_str(), second.c_str(), kSession);
        return;
    }
    // An event is sent from here only on failure, with the same code 2 as for a device that is not
    // a camera.
    if (camera->sendRfMsgUpdatePassword(data) == -1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send the message");
        MESSENGER_SendPEREvent(2, serial.c_str(), type.c_str(), second.c_str(), kSession);
    }
}

// ---- Clean-up --------------------------------------------------------------------------------

void DevMgr::deleteVidErasedCameras()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DevMgr::deleteVidErasedCameras");
    // The names are collected before anything is deleted, so the folder does not change while it
    // is being read.
    std::vector<std::string> names;
    clipNamesIn(kVideoDirectory, names);
    for (const std::string &name : names) {
        const s_FileNameParams params = paramsOf(name);
        const Devices_s *row = deviceRow(params.globalId);
        // A clip stays only if its id has a row, the row is learned and the device is a camera. A
        // file whose name leads to no such device is removed as well.
        if (row != nullptr && row->status._learned == LEARNED_STATE_LEARNED &&
            vtlutils_isCameraDevice(params.globalId)) {
            continue;
        }
        const std::string path = videoDirectory() + name;
        if (std::remove(path.c_str()) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File deletion completed successfully : %s", path.c_str());
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't remove file : %s", path.c_str());
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit DevMgr::deleteVidErasedCameras");
}

void DevMgr::internalRemoveOldVideoInfoHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DevMgr::internalRemoveOldVideoInfoHandler");
    uint32_t videos = 0;
    {
        // The registry lock is taken first and the upload session lock second, and both are held
        // to the end of this block. Other code that needs both should keep this order, or the two
        // could block each other.
        RegistryLock lock = lockRegistry();
        if (registry() != nullptr) {
            for (uint32_t type : {RF_API_DEV_TYPE_QMVE, RF_API_DEV_TYPE_QMV_ALT, RF_API_DEV_TYPE_QMVEP,
                                  RF_API_DEV_TYPE_ZURK, RF_API_DEV_TYPE_QMV}) {
                for (Device *device : registry()->getAllDevicesByType(type)) {
                    Cameras *camera = dynamic_cast<Cameras *>(device);
                    if (camera == nullptr) {
                        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not a camera!");
                        continue;
                    }
                    camera->removeOldInfoVideoFromList();
                    // Counted after the old entries were removed, so only the remaining records
                    // add to the total.
                    videos += camera->numberOfVideos();
                }
            }
        }
        DataUpload *upload = DataUpload::getInstance();
        const auto session = upload->lockSession();
        VideoInfo *record = upload->current;
        Cameras *owner = record == nullptr ? nullptr : record->camera();
        // An upload is given up at an age of 900 seconds: 899 is still left alone. A creation time
        // of 0 counts as not set and never expires, and a record without a camera is left as it
        // is.
        if (owner != nullptr && record->creationTime != 0 && board_time() - record->creationTime >= kStaleUploadSec) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Hard move to DATA_UPLOAD_STATE_IDLE");
            // The report and the log read the record and its owner, so they come before
            // dropCurrent; the record pointer is not used after that call.
            BackendReport::getInstance()->sendVcfAfterDelete(owner->getGlobalId(), record->kind);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delete old video info Video Id[%d] from Camera id[%d]", record->videoId,
                       owner->getRfId());
            // Given up for good: not retried from the waiting list either.
            upload->waitingList.remove(record);
            upload->releaseCurrent = true;
            upload->dropCurrent();
            upload->SetCurrentState(0);
            if (upload->clipFile.is_open()) {
                upload->clipFile.close();
            }
        }
    }
    // Every camera's records count: the flag stays while any camera holds one.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Number of videos [%d]", videos);
    // Runs after both locks are released, and only ever clears the flag.
    if (videos == 0) {
        vtldb_setIsVideoTransfering(0);
    }
}

void DevMgr::OnTimeOut(void *)
{
    internalRemoveOldVideoInfoHandler();
}

// The timer must already exist when this is called. It fires once per call, so each later clean-up
// has to be armed again. Type and interval are set before the start so that the run uses them.
void DevMgr::ArmVideoReadyTimer(long ms)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Arm timer for cleaning video for [%d] mSec", static_cast<int>(ms));
    m_takingVideoTimer->SetTimerType(SINGLE_SHOT);
    m_takingVideoTimer->SetInterval(ms);
    m_takingVideoTimer->Start();
}

// Can be called before the timer exists: it then logs the fact and returns -1.
int DevMgr::DisarmTakingVideoTimer()
{
    if (!m_takingVideoTimer) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Timer doesn't exist");
        return -1;
    }
    m_takingVideoTimer->Stop();
    return 0;
}
