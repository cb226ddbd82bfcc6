/*
 * Clip files: their names, their text header, and the recorded-video request
 * that hands a clip to the dial manager.
 */
#ifndef PERIPHD_DATA_UPLOAD_UTILS_H
#define PERIPHD_DATA_UPLOAD_UTILS_H

#include <cstdint>
#include <ctime>
#include <string>

/* Finished clips (encrypted) and clips being received or handed on (plain). */
constexpr const char *kVideoDirectory = "/customapps/photos/";
constexpr const char *kVideoTempDirectory = "/tmp/photos/";
/* Every clip file name starts so. */
constexpr const char *kVideoFilePrefix = "VIDEOFILE";

/* The fields of a clip file name:
 * VIDEOFILE_<global id>_<video id>_<SEI>_<messenger type>_<day of year>.bin */
struct s_FileNameParams {
    uint32_t globalId = 0;
    uint32_t videoId = 0;
    struct tm captureTime {};
    char sei[28] = {}; /* 24 characters and a terminating zero */
    uint32_t messengerType = 0;
    uint32_t dayOfYear = 0;
};

/* Splits a name (the directory's directoryLength characters first, then
 * "VIDEOFILE"); the capture time comes from the SEI. Returns the day of year. */
uint32_t GetFileNameParamsFromFileName(s_FileNameParams *params, const std::string &name, uint8_t directoryLength);

/* The search key of a clip name for a partial SEI: the last 6 characters
 * of its 24-character SEI field, "_", and the name's "<type>_<day>.bin" end;
 * false when the name has no such fields. */
bool binSubstring(const std::string &name, std::string &key);

/* The values of a clip header. */
struct S_fileHeaderParams {
    uint32_t scenario = 0;
    uint8_t allCameras = 0;
    char accountNumber[9] = {};
    char seiTime[15] = {};
    uint8_t videoId = 0;
    uint32_t ttr = 0;
    uint8_t picturesPerSet = 0;
    uint32_t pictureFormat = 0;
    uint8_t frameRate = 0;
    uint32_t resolution = 0;
    uint8_t dph = 0;
    uint8_t deviceId = 0;
    uint32_t dataLength = 0;
    uint8_t roundId = 0;
    uint8_t userId = 0;
};

/* Reads the header at the start of a clip file: 0, or -1 when the file
 * cannot be read. A field without its tag reads as 0. */
int ParseVideoFileHeader(const std::string &path, S_fileHeaderParams &header);
/* The scenario of a header's scenario code. */
uint32_t convertFileHeaderScenarioToVideoScenario(uint32_t code);

/* The monitoring station's kind of a recorded clip, and the dial sequence. */
uint32_t GetServerRecordedPoseseType(uint32_t scenario);
uint32_t CameraVideoType2DialSequence(uint32_t scenario);

/* Publishes the recorded-video request of a clip on "Process/DIAL_MANAGER"
 * (command 2): 0 (a failed publish is logged). */
int BuildAndSendRequestToDialManager(uint32_t deviceType, uint32_t scenario, const std::string &clipPath,
                                     uint8_t globalId, const struct tm &captureTime, uint8_t videoId, uint8_t userId);

#endif
