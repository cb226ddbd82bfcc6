/*
 * Clip files: their names, their text header, and the recorded-video request
 * that hands a clip to the dial manager.
 */
#ifndef PERIPHD_DATA_UPLOAD_UTILS_H
#define PERIPHD_DATA_UPLOAD_UTILS_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct VideoInfo;

/* Finished clips (encrypted) and clips being received or handed on (plain). */
constexpr const char *kVideoDirectory = "/customapps/photos/";
constexpr const char *kVideoTempDirectory = "/tmp/photos/";
/* The folder of kVideoTempDirectory, opened for openat(): the program's own
 * (owned by it, closed to others), made where missing. "/tmp" is a folder
 * anyone may make names in: a link or a file put at the name is removed as a
 * name (never followed) and the folder made in its place. Since no one else
 * can then replace the folder or add a name to it, the clip names under it
 * lead only into it. The descriptor, or -1 (logged: another's folder stands
 * there). */
int openClipTempFolder();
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

/* The two names of a clip ("/tmp/photos/..." and "/customapps/photos/...",
 * as the system writes them). With the check on, the capture time first moves
 * on second by second (at most 60 times) while a stored or received clip has
 * the same minute and second in its SEI; the SEI follows the time. */
void SetFileNameParamsToFileName(s_FileNameParams *params, std::string &clipPath, std::string &finalPath, bool check);
/* The "VIDEOFILE" entries of a folder (system path, in directory order);
 * false (errno) when it cannot be opened or read through (logged; names
 * then holds those seen). */
bool clipNamesIn(const char *folder, std::vector<std::string> &names);
/* Fills the name fields of a clip and builds its names; the time may move on. */
void BuildFileName(struct tm &time, uint8_t globalId, uint8_t videoId, uint32_t messengerType, std::string &clipPath,
                   std::string &finalPath);
/* False when a clip of either folder has the same minute and second. */
bool isPartSeiVideoFileNameValid(const s_FileNameParams *params);
/* DDMMYYYYhhmmss, 14 characters, no terminating zero. */
void BuildSeiDataTime(char *text, const struct tm &time);
/* The 8 characters of the account number at the start of the shared area. */
void GetAccountNumberSei(char *text);
/* Entries of a folder (system path) but "." and ".."; -1 when it cannot be
 * opened or read through (logged). */
int GetNumberOfFilesInDir(const std::string &directory);
/* Before a new clip of a camera: a camera keeps 5 clips with the new one, the
 * panel 40 (the oldest of the lowest messenger type goes first): 0, the last
 * removal's result, or -1 (nothing removed where the clip folder cannot be
 * read through). */
int deleteExceedingVideo(uint8_t globalId);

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
/* The header text of the values: "SDES001", then tag, 8 hexadecimal length
 * digits and value per field, the clip data's length last. */
std::string BuildVideoFileHeader(const S_fileHeaderParams &header);
/* The header values of a capture record, its camera and its profile. */
S_fileHeaderParams fileHeaderParamsOf(const VideoInfo &record);
/* The scenario of a header's scenario code, and the code of a scenario. */
uint32_t convertFileHeaderScenarioToVideoScenario(uint32_t code);
uint32_t convertVideoScenarioToFileHeaderScenario(uint32_t scenario, bool allCameras);
/* The value's last width digits (decimal, or lowercase hexadecimal), zero-padded. */
std::string ZeroPadIntNumber(uint64_t value, size_t width);
std::string ZeroPadHexNumber(uint64_t value, size_t width);

/* The frame count and resolution code of a Qmvep clip's video stream. */
struct s_H256VideoFileInfo {
    uint32_t resolution = 0;
    uint8_t frames = 0;
};
/* Reads a clip file with libavformat: false (logged) when it has no video stream. */
bool getH256VideoFileInfo(const std::string &path, s_H256VideoFileInfo &info);
/* 640x360 0, 384x216 1, 1280x720 4, 1920x1080 4 (HD instead); otherwise 0. */
uint32_t getQmvepResolution(int width, int height);
/* The header text with its PNS value set to the frame count and its RES
 * value to the resolution code (a field not there stays, logged). */
void setH256Headerfile(std::string &header, const s_H256VideoFileInfo &info);

/* The monitoring station's kind of a recorded clip, and the dial sequence. */
uint32_t GetServerRecordedPoseseType(uint32_t scenario);
uint32_t CameraVideoType2DialSequence(uint32_t scenario);

/* The monitoring event of a stored clip: VPB, VPQ or none by scenario. */
void SendPanelRecordedPosese(uint32_t scenario, uint8_t globalId, uint8_t videoId, uint32_t messengerType,
                             struct tm captureTime, uint32_t deviceType);
/* The clip's line in the system event log (category 15). */
void writeVideoEventToSystemLog(uint8_t status, uint32_t deviceType, uint8_t rfId, uint32_t scenario, uint8_t videoId);
const char *videoStatusText(uint32_t status);

/* Scenarios 1, 9, 16, 17, 18 and 20. */
bool IsSecurityVideoScenario(uint32_t scenario);
/* A security capture arrives while another kind transfers. */
bool prioritizedNewVideoInfo(const VideoInfo *record, uint32_t newScenario, uint32_t currentScenario);
/* IsPanelArmedForRSU and IsPanicOr24InAlarmOrArmAfterAlarm: DevRsuState/DeviceRsu.h. */

/* Publishes the recorded-video request of a clip on "Process/DIAL_MANAGER"
 * (command 2): 0 (a failed publish is logged). */
int BuildAndSendRequestToDialManager(uint32_t deviceType, uint32_t scenario, const std::string &clipPath,
                                     uint8_t globalId, const struct tm &captureTime, uint8_t videoId, uint8_t userId);

#endif
