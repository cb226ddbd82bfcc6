/*
 * VideoInfo: the capture record. One stands for a clip or set of pictures a
 * camera was asked for (or announced on its own), from the request until the
 * upload has stored and reported it, or until it is given up. Each camera
 * lends its records from a pool of ten (ObjectPool<VideoInfo>); while the
 * upload transfers one, the record is also the transfer's session (the
 * protocol handlers' packet counters and mask live in it).
 *
 * A record in its camera's list is used under periphd's registry lock (the
 * message thread, the record's ready timer, the manager's clean-up); once
 * handed to the upload, under the upload's session lock.
 */
#ifndef PERIPHD_VIDEO_INFO_H
#define PERIPHD_VIDEO_INFO_H

#include "db_VideoProfiles.h"
#include "utils_ctimer_vtl.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class Device;
class Cameras;

/* Capture scenarios (E_SC_videoPhoto_scenario_id); a scenario also picks its
 * video profile (Device::allVideoProfiles). */
enum E_SC_videoPhoto_scenario_id : uint32_t {
    E_SC_ALARM = 1,
    E_SC_COMFORT = 7,
    E_SC_PERIMETER_ALARM = 9,
    E_SC_ALL_CAMERAS = 10,
    E_SC_SPECIFIC_VIDEO = 20,
    E_SC_RULE_ALL_CAMERAS = 22,
    E_SC_RULE_SECURITY = 24,
};

/* The video profile of a scenario in the shared area; null without one. */
const videoprofiles_tbl_t *videoProfileOf(uint32_t scenario);

/* Scenarios whose records a disarm drops unless they were taken in alarm. */
bool isClearedOnDisarmScenario(uint32_t scenario);
/* Scenarios whose ready clip goes to the upload at once. */
bool isOnDemandScenario(uint32_t scenario);

/* The token of a record no take-video request made; also "any clip". */
constexpr uint8_t kAnyVideoToken = 255;
/* The video-ready wait of an alarm capture, whatever the camera's. */
constexpr uint32_t kAlarmVideoReadyWaitMs = 30000;

struct VideoInfo {
    VideoInfo();
    ~VideoInfo();
    VideoInfo(const VideoInfo &) = delete;
    VideoInfo &operator=(const VideoInfo &) = delete;

    /* ---- The capture ---- */
    uint32_t kind = 0;        /* the capture scenario (videoType) */
    uint32_t clipSize = 0;    /* bytes the camera announced (videoSize); 0 until then */
    Device *device = nullptr; /* the camera that owns the record */
    uint8_t videoId = 0;      /* the camera's number of the clip */
    uint8_t videoToken = 0;   /* of the take-video request, or of the announcement */
    time_t creationTime = 0;  /* when the record was filled (board time); may move on
                                 by seconds when the clip's name collides */
    bool videoReady = false;
    bool isTakenInAlarm = false;
    uint8_t getVideoAttempts = 0; /* GET VIDEO attempts; 1 when filled */
    bool m_allCamerasRequest = false;
    uint8_t userId = 0;
    uint32_t videoFormat = 0;
    uint32_t fps = 0; /* the profile's interval between pictures / 100 */
    uint8_t keyRequested = 0;
    uint16_t headerLength = 0; /* of the clip file's header */
    std::string videoUuid;
    std::string rtspUrl;

    /* ---- The transfer (the protocol handlers and the upload) ---- */
    uint8_t packetsPerFrame = 0;
    uint16_t packetSize = 0;
    uint32_t missingMask = 0; /* of the current frame: a set bit is a packet still missing */
    uint8_t phase = 0;
    uint32_t retries = 0;    /* re-asks of the current frame */
    uint8_t captureType = 0; /* Ovar1+ media information */
    uint8_t frameRate = 0;
    std::string header; /* the clip header text as written */
    uint16_t lastPacketNumber = 0xFFFF;
    uint8_t transferRetries = 0; /* failed transfers of the record */
    uint8_t transferFlag = 0;

    /* The camera of the record, as a camera; null for another device. */
    Cameras *camera() const;

    /* Fills the record for a camera and arms the video-ready wait. */
    void setVideoInfo(Cameras *owner, uint32_t scenario, uint32_t size, uint8_t token, uint8_t id, bool ready,
                      bool takenInAlarm, uint8_t perFrame, uint16_t bytesPerPacket, bool allCameras, uint8_t user);
    void ArmVideoReadyTimer(uint32_t ms);
    /* Stops the wait (and counts a rule capture in): 0, or -1 without a timer. */
    int DisarmVideoReadyTimer();
    void UpdateVideoInfoReady(uint8_t id, uint32_t size);
    /* The video-ready wait ended (a timer thread). */
    void OnTimeOut(void *timerId);
    bool readyTimerRunning() const;

    /* 10 for an all-cameras request, else the scenario; the VPB variant only
     * for an all-cameras comfort request. */
    uint32_t GetVideoScenario() const;
    uint32_t GetVideoScenarioVpb() const;
    struct tm GetVideoCreationTime() const;
    void printObject() const;
    /* The station's video type: 1 for scenarios 7 and 11, else 2. */
    static uint32_t convertVideoTypeToMessengerType(uint32_t scenario);

  private:
    std::unique_ptr<CTimer<VideoInfo>> m_readyTimer;
};

#endif
