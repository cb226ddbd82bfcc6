// The capture record: filling it, its video-ready wait and what the wait's
// end does (one GET VIDEO, then the record is given up).
#include "cameras/VideoInfo.h"

#include "DataUpload/DataUpload.h"
#include "DeviceDB.h"
#include "board_seams.h"
#include "cameras/Cameras.h"
#include "logging_vtl.h"

// Fills a capture record and limits how long it waits for the camera to announce its clip.
// setVideoInfo starts the wait, UpdateVideoInfoReady ends it when the clip arrives, and OnTimeOut
// decides between one more GET VIDEO and giving the record up through its camera. The timer runs
// on its own thread, so the expiry takes the registry lock and checks the record again before
// acting. The scenario also selects a profile; a number beyond the profile table yields null,
// which callers must handle.
const videoprofiles_tbl_t *videoProfileOf(uint32_t scenario)
{
    Device::FillAllVideoProfiles();
    return scenario < kVideoProfileSlots ? Device::allVideoProfiles[scenario] : nullptr;
}

bool isClearedOnDisarmScenario(uint32_t scenario)
{
    return scenario == 1 || scenario == 9 || scenario == 16 || scenario == 18 || scenario == 20;
}

// Alarm captures (1 and 9) are not in the list, so they do not count as on demand.
bool isOnDemandScenario(uint32_t scenario)
{
    switch (scenario) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 11:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        return true;
    default:
        return false;
    }
}

VideoInfo::VideoInfo() : m_readyTimer(std::make_unique<CTimer<VideoInfo>>(this)) {}

VideoInfo::~VideoInfo()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "VideoInfo destructor p [%p]", static_cast<void *>(this));
    // The timer's destructor waits for a running expiry.
    m_readyTimer.reset();
}

Cameras *VideoInfo::camera() const
{
    // Casting a null device also gives null, so callers need only one check.
    return dynamic_cast<Cameras *>(device);
}

void VideoInfo::setVideoInfo(Cameras *owner, uint32_t scenario, uint32_t size, uint8_t token, uint8_t id, bool ready,
                             bool takenInAlarm, uint8_t perFrame, uint16_t bytesPerPacket, bool allCameras,
                             uint8_t user)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "VideoInfo [%p]: Camera [%p] videoType [%d] Token [%x] Id [%d]",
               static_cast<void *>(this), static_cast<void *>(owner), scenario, token, id);
    creationTime = board_time();
    kind = scenario;
    clipSize = size;
    videoToken = token;
    videoId = id;
    videoReady = ready;
    isTakenInAlarm = takenInAlarm;
    device = owner;
    packetsPerFrame = perFrame;
    packetSize = bytesPerPacket;
    m_allCamerasRequest = allCameras;
    userId = user;
    // Records are reused from a pool, so the last clip's counters, header and strings must not
    // carry over. The uuid and stream address are emptied too, so they have to be set after this
    // call.
    keyRequested = 0;
    headerLength = 0;
    header.clear();
    lastPacketNumber = 0xFFFF;
    transferRetries = 0;
    transferFlag = 0;
    videoFormat = 0;
    videoUuid.clear();
    rtspUrl.clear();
    missingMask = 0;
    retries = 0;
    const videoprofiles_tbl_t *profile = videoProfileOf(scenario);
    // Whole-number division: an interval of 250 gives 2, and a scenario without a profile gives 0.
    fps = profile == nullptr ? 0 : profile->videoProfiles_qmve_intervalBetweenPictures / 100u;
    getVideoAttempts = 1;
    // Started last, so an expiry finds the record filled. The test for a missing owner comes
    // before the owner is asked for its wait time.
    ArmVideoReadyTimer(scenario == E_SC_ALARM || owner == nullptr ? kAlarmVideoReadyWaitMs : owner->videoReadyWaitMs());
}

void VideoInfo::ArmVideoReadyTimer(uint32_t ms)
{
    // Stopping first makes each call begin a full new wait. The rule count is untouched, unlike in
    // DisarmVideoReadyTimer, because the capture is still pending.
    m_readyTimer->Stop();
    m_readyTimer->SetTimerType(SINGLE_SHOT);
    m_readyTimer->SetInterval(static_cast<long>(ms));
    m_readyTimer->Start();
}

int VideoInfo::DisarmVideoReadyTimer()
{
    // Done before the timer check, so a rule capture is counted out even when the record has no
    // timer.
    Cameras::DecrementTakesForRuleCnt(this);
    if (!m_readyTimer) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Timer doesn't exist");
        return -1;
    }
    m_readyTimer->Stop();
    return 0;
}

bool VideoInfo::readyTimerRunning() const
{
    return m_readyTimer && m_readyTimer->GetState() == CTIMER_RUNNING && m_readyTimer->GetTimerId() != nullptr;
}

void VideoInfo::UpdateVideoInfoReady(uint8_t id, uint32_t size)
{
    videoId = id;
    clipSize = size;
    videoReady = true;
    DisarmVideoReadyTimer();
}

void VideoInfo::OnTimeOut(void *timerId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Timer timed out");
    // An expiry whose id is not the current timer's belongs to an earlier wait and must not end
    // the new one.
    if (timerId == nullptr || timerId != m_readyTimer->GetTimerId()) {
        return;
    }
    Cameras *owner = camera();
    if (owner == nullptr) {
        return;
    }
    // The record's destructor waits for a running expiry, so an expiry blocked on a lock held by
    // the destroying thread would hang both. When the camera is being destroyed the lock is not
    // taken and the expiry just returns.
    const RegistryLock registry = lockRegistryUnlessDestroyed(owner->destroying());
    // The record may have been answered, handed on or given up meanwhile.
    if (!registry.owns_lock() || !owner->holds(this) || videoReady) {
        return;
    }
    // The count starts at 1, so the first GET VIDEO raises it to 2 and the next expiry gives the
    // record up. While another transfer is running the count stays at 1 and only the wait is
    // renewed.
    if (getVideoAttempts < 2 && owner->shouldRetryOnVideoReadyTimeout(this)) {
        if (DataUpload::getInstance()->GetCurrentDeviceDataUpload() == 0) {
            ++getVideoAttempts;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Sending GET VID to DeviceId [%d] deviceType [%x] VideoId [%d] videoToken [%x]",
                       owner->getRfId(), owner->getDeviceType(), kAnyVideoToken, videoToken);
            owner->ExtractLastVideoInfoAfterTimeout(videoToken);
            owner->setGetVideoSent(true);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "postpone GET VIDEO for last captured video");
        }
        ArmVideoReadyTimer(owner->videoReadyWaitMs());
        return;
    }
    // The handler may return the record to the pool, as Qmv's does, so nothing here may use the
    // record afterwards.
    owner->videoReadyTimeoutHandler(this);
}

uint32_t VideoInfo::GetVideoScenario() const
{
    return m_allCamerasRequest ? static_cast<uint32_t>(E_SC_ALL_CAMERAS) : kind;
}

uint32_t VideoInfo::GetVideoScenarioVpb() const
{
    // An all-cameras request of scenario 22 stays 22 here, while GetVideoScenario turns it into
    // 10.
    return m_allCamerasRequest && kind == E_SC_COMFORT ? static_cast<uint32_t>(E_SC_ALL_CAMERAS) : kind;
}

struct tm VideoInfo::GetVideoCreationTime() const
{
    struct tm t {};
    localtime_r(&creationTime, &t);
    return t;
}

void VideoInfo::printObject() const
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "VideoInfo [%p]: [deviceId %d] [deviceType %x] [videoType %d] [videoToken %x] [isTakenInAlarm %d] "
               "[m_allCamerasRequest %d]",
               static_cast<const void *>(this), device == nullptr ? 0 : device->getRfId(),
               device == nullptr ? 0 : device->getDeviceType(), kind, videoToken, isTakenInAlarm, m_allCamerasRequest);
}

uint32_t VideoInfo::convertVideoTypeToMessengerType(uint32_t scenario)
{
    return scenario == E_SC_COMFORT || scenario == 11 ? 1 : 2;
}
