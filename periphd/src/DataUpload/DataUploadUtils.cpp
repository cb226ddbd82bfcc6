// Clip files: their names and places, the header and its parser, the rewrite
// of a Qmvep header from its container, how many clips are kept, the reports
// of a clip and the small predicates the cameras and the upload share.
#include "DataUpload/DataUploadUtils.h"

#include "DataUpload/DataUpload.h"
#include "DevMgr.h"
#include "board_seams.h"
#include "boardenv.h"
#include "cameras/Cameras.h"
#include "db_PanelConfig.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"
#include "vtlutils_sysfiles.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads a number at a fixed place in a text. A range past the end gives 0 instead of a partial
// number, so a short SEI yields zeros and never throws from substr.
int digits(const std::string &text, size_t pos, size_t n)
{
    if (pos + n > text.size()) {
        return 0;
    }
    return static_cast<int>(std::strtol(text.substr(pos, n).c_str(), nullptr, 10));
}

// The value after a tag and its length text; empty when the tag is absent.
std::string findPattern(const std::string &header, const char *tag, size_t width)
{
    // The tag passed in includes the length text, such as "SID00000003", so a field written with
    // another length counts as absent. A value cut off by the end of the text counts as absent
    // too.
    const size_t at = header.find(tag);
    if (at == std::string::npos || at + std::strlen(tag) + width > header.size()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "couldn't find: %s", tag);
        return std::string();
    }
    return header.substr(at + std::strlen(tag), width);
}

// An absent field and a field holding zero both come back as 0; callers cannot tell them apart.
uint32_t findConvertInt(const std::string &header, const char *tag, size_t width, int base = 10)
{
    const std::string value = findPattern(header, tag, width);
    return value.empty() ? 0 : static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, base));
}

// Raised before use, so the first request after a start carries 1. It is atomic so that two
// threads sending at once get different numbers.
std::atomic<uint32_t> g_requestCounter{0};

// Bounds the search for a free second in SetFileNameParamsToFileName. Sixty steps of one second go
// once through all the seconds of a minute.
constexpr uint32_t kMaxNameCollisionSteps = 60;
// A camera may keep four clips; with a fifth, deleteExceedingVideo removes its oldest.
constexpr int kClipsPerCamera = 4;
constexpr int kClipsInPanel = 39;
constexpr uint32_t kPhoLengthMask = 0xFFFFF;
constexpr uint32_t kQmvepMediaHeadBytes = 11;

// A header field: tag, 8 hexadecimal length digits, value.
void appendField(std::string &header, const char *tag, const std::string &value)
{
    // The value "002" under "SID" is added as "SID00000003002". ParseVideoFileHeader and
    // setH256Headerfile search for the tag together with these eight digits, so a change of a
    // value's width must be made there as well.
    header += tag;
    header += ZeroPadHexNumber(value.size(), 8);
    header += value;
}

// The scenarios the station files as recorded alarm clips.
bool isRecordedScenario(uint32_t scenario)
{
    // Both the header's scenario code and the server's event type depend on this set, so a
    // scenario added here changes the two together.
    return (scenario >= 1 && scenario <= 5) || (scenario >= 16 && scenario <= 18) || scenario == 20;
}

} // namespace

// Adds to names without emptying it first. On false, names may hold part of the folder and errno
// tells why, which deleteExceedingVideo uses to tell a missing folder from a failed read.
bool clipNamesIn(const char *folder, std::vector<std::string> &names)
{
    DIR *dir = opendir(boardenv::path(folder).c_str());
    if (dir == nullptr) {
        return false;
    }
    const int read = boardenv::readFolder(dir, folder, [&names](const struct dirent &entry) {
        // Entries without the clip prefix, the dot entries among them, are passed over.
        if (std::strncmp(entry.d_name, kVideoFilePrefix, std::strlen(kVideoFilePrefix)) == 0) {
            names.emplace_back(entry.d_name);
        }
        return true;
    });
    // closedir may change errno, so the value left by the read is put back for the caller.
    const int error = errno;
    closedir(dir);
    errno = error;
    return read == 0;
}

namespace {

// Builds the 24 characters of the SEI: 8 of account, 14 of date and time, 2 of video id. Account
// 00001234, 5 March 2024 14:07:09 and video 3 give "000012340503202414070903". The account need
// not end in a zero byte, but 8 bytes must be readable.
void setSei(s_FileNameParams &params, const char *account)
{
    char sei[25] = {};
    std::memcpy(sei, account, 8);
    BuildSeiDataTime(sei + 8, params.captureTime);
    const std::string id = ZeroPadIntNumber(params.videoId, 2);
    std::memcpy(sei + 22, id.data(), 2);
    // All 25 bytes are copied, so the closing zero comes along.
    std::memcpy(params.sei, sei, sizeof sei);
}

#pragma pack(push, 1)
// Sent as raw bytes, so the order, the widths and the packing are the message format. The numbers
// in the zero fields' names are their byte offsets: zero24 starts at byte 24, zero165 at 165 and
// zero226 at 226.
struct RecordedVideoRequest {
    uint32_t counter;
    uint32_t dialSequence;
    uint32_t one;
    uint32_t five;
    uint32_t thirtyOne;
    uint32_t dataLength;
    uint8_t zero24[12];
    char path[128];
    uint8_t globalId;
    uint8_t zero165[7];
    uint32_t serverEventType;
    int32_t captureTime[11];
    uint32_t messengerType;
    uint8_t videoId;
    uint8_t userId;
    uint8_t zero226[2];
};
#pragma pack(pop)
static_assert(sizeof(RecordedVideoRequest) == 228, "the recorded-video request is 228 bytes");

} // namespace

// Takes apart a name made by SetFileNameParamsToFileName; directoryLength is the number of
// characters standing before the prefix. Returns the day of the year. 0 comes back for a null
// pointer or a name that is too short, and also for 1 January, as the days count from 0.
uint32_t GetFileNameParamsFromFileName(s_FileNameParams *params, const std::string &name, uint8_t directoryLength)
{
    if (params == nullptr) {
        return 0;
    }
    *params = s_FileNameParams{};
    const size_t start = directoryLength + std::strlen(kVideoFilePrefix);
    if (name.size() <= start) {
        return 0;
    }
    std::vector<std::string> fields;
    size_t pos = start;
    // Each turn starts on an underscore and takes the text up to the next one. After the prefix,
    // "_3_12_SEI_2_64.bin" gives "3", "12", "SEI", "2" and "64.bin".
    while (pos < name.size() && name[pos] == '_') {
        const size_t next = name.find('_', pos + 1);
        fields.push_back(name.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        pos = next == std::string::npos ? name.size() : next;
    }
    // Exactly five fields from here on: missing ones become empty and read as 0, extra ones are
    // dropped. The indexes below depend on it.
    fields.resize(5);
    params->globalId = static_cast<uint32_t>(std::strtoul(fields[0].c_str(), nullptr, 10));
    params->videoId = static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
    std::strncpy(params->sei, fields[2].c_str(), 24);
    params->messengerType = static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10));
    // strtol stops at the dot, so the ".bin" left on the last field does no harm.
    params->dayOfYear = static_cast<uint32_t>(std::strtol(fields[4].c_str(), nullptr, 10));
    const std::string sei = params->sei;
    struct tm &t = params->captureTime;
    t.tm_mday = digits(sei, 8, 2);
    // The name holds the month as 1 to 12 and the year in full, while struct tm counts months from
    // 0 and years from 1900. BuildSeiDataTime does the opposite step.
    t.tm_mon = digits(sei, 10, 2) - 1;
    t.tm_year = digits(sei, 12, 4) - 1900;
    t.tm_hour = digits(sei, 16, 2);
    t.tm_min = digits(sei, 18, 2);
    t.tm_sec = digits(sei, 20, 2);
    t.tm_yday = static_cast<int>(params->dayOfYear);
    // Lets mktime work out daylight saving time by itself, as the name does not record it.
    t.tm_isdst = -1;
    return params->dayOfYear;
}

// The result has exactly width characters: 7 at width 3 gives "007", and 1234 gives "234", as a
// longer number loses its leading digits. The header and the SEI rely on this, since a longer
// value would shift what follows.
std::string ZeroPadIntNumber(uint64_t value, size_t width)
{
    std::string text = std::to_string(value);
    if (text.size() >= width) {
        return text.substr(text.size() - width);
    }
    return std::string(width - text.size(), '0') + text;
}

// Same rule as ZeroPadIntNumber in lower-case hexadecimal: 24 at width 8 gives "00000018".
std::string ZeroPadHexNumber(uint64_t value, size_t width)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    const std::string text = buffer;
    if (text.size() >= width) {
        return text.substr(text.size() - width);
    }
    return std::string(width - text.size(), '0') + text;
}

// Writes 14 characters as day, month, year, hours, minutes and seconds, without a closing zero;
// the caller provides the room and any ending. 5 March 2024 14:07:09 becomes "05032024140709".
void BuildSeiDataTime(char *text, const struct tm &time)
{
    const std::string value = ZeroPadIntNumber(static_cast<uint64_t>(time.tm_mday), 2) +
                              ZeroPadIntNumber(static_cast<uint64_t>(time.tm_mon + 1), 2) +
                              ZeroPadIntNumber(static_cast<uint64_t>(time.tm_year + 1900), 4) +
                              ZeroPadIntNumber(static_cast<uint64_t>(time.tm_hour), 2) +
                              ZeroPadIntNumber(static_cast<uint64_t>(time.tm_min), 2) +
                              ZeroPadIntNumber(static_cast<uint64_t>(time.tm_sec), 2);
    std::memcpy(text, value.data(), 14);
}

// Writes exactly 8 characters with no closing zero. The fallback has the same width, so the date
// in the SEI still starts at character 8.
void GetAccountNumberSei(char *text)
{
    if (text == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESE_ERROR_INVALID_ARGUMENTS");
        return;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    // An account not set yet is all zeros, as the database gives it.
    if (area == nullptr || area->accountNumber.accountNumber[0] == '\0') {
        std::memcpy(text, "00000000", 8);
        return;
    }
    std::memcpy(text, area->accountNumber.accountNumber, 8);
}

// Compares only minutes and seconds, so a clip of 09:07:09 clashes with one of 14:07:09. Both the
// temporary and the final folder are searched, because a clip may stand in either. A folder that
// cannot be read also gives false.
bool isPartSeiVideoFileNameValid(const s_FileNameParams *params)
{
    if (params == nullptr) {
        return false;
    }
    const struct {
        const char *folder;
        const char *collision;
    } folders[] = {
        {kVideoDirectory, "File from VIDEO_DIRECTORY_PATH: %s has same SEI %2d%2d. Increment SEI"},
        {kVideoTempDirectory, "File from VIDEO_TEMP_DIRECTORY_PATH: %s has same SEI %2d%2d. Increment SEI"},
    };
    for (const auto &f : folders) {
        std::vector<std::string> names;
        if (!clipNamesIn(f.folder, names)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open VIDEO_TEMP_DIRECTORY_PATH");
            return false;
        }
        for (const std::string &name : names) {
            s_FileNameParams other;
            // The names come from a folder read and carry no path, hence the directory length 0.
            GetFileNameParamsFromFileName(&other, name, 0);
            if (other.captureTime.tm_sec == params->captureTime.tm_sec &&
                other.captureTime.tm_min == params->captureTime.tm_min) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, f.collision, name.c_str(), other.captureTime.tm_min,
                           other.captureTime.tm_sec);
                return false;
            }
        }
    }
    return true;
}

// Gives one file name in two places: clipPath in the temporary folder and finalPath in the video
// folder. With check set, the capture time in params may be moved forward, and the day of the year
// and the SEI are renewed to match.
void SetFileNameParamsToFileName(s_FileNameParams *params, std::string &clipPath, std::string &finalPath, bool check)
{
    if (check) {
        char account[8];
        // The account is taken from the existing SEI, because setSei writes all 24 characters anew
        // and needs it again.
        std::memcpy(account, params->sei, sizeof account);
        // After the last step the loop ends and the name is built with the time reached, whether
        // or not that second is free.
        for (uint32_t step = 0; step < kMaxNameCollisionSteps && !isPartSeiVideoFileNameValid(params); ++step) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Part SEI is not valid, incrementing seconds in timestamp");
            ++params->captureTime.tm_sec;
            params->captureTime.tm_isdst = -1;
            // Carries the added second over: 23:59:60 on 31 December becomes 00:00:00 on 1
            // January. It also sets tm_yday anew, so the day of the year must be read after this
            // call.
            mktime(&params->captureTime);
            params->dayOfYear = static_cast<uint32_t>(params->captureTime.tm_yday);
            setSei(*params, account);
        }
    }
    // The order of the fields is the one GetFileNameParamsFromFileName reads back by position, so
    // both must change together.
    const std::string name = std::string(kVideoFilePrefix) + "_" + std::to_string(params->globalId) + "_" +
                             std::to_string(params->videoId) + "_" +
                             std::string(params->sei, strnlen(params->sei, 24)) + "_" +
                             std::to_string(params->messengerType) + "_" + std::to_string(params->dayOfYear) + ".bin";
    clipPath = std::string(kVideoTempDirectory) + name;
    finalPath = std::string(kVideoDirectory) + name;
}

// The time is both input and output: on return it holds the second the name was finally given,
// which can be later than the one passed in.
void BuildFileName(struct tm &time, uint8_t globalId, uint8_t videoId, uint32_t messengerType, std::string &clipPath,
                   std::string &finalPath)
{
    s_FileNameParams params;
    params.globalId = globalId;
    params.videoId = videoId;
    params.captureTime = time;
    params.messengerType = messengerType;
    params.dayOfYear = static_cast<uint32_t>(time.tm_yday);
    char account[8];
    GetAccountNumberSei(account);
    setSei(params, account);
    SetFileNameParamsToFileName(&params, clipPath, finalPath, true);
    // Without this the caller would go on with a time that differs from the SEI in the file name.
    time = params.captureTime;
}

// Returns -1 when the folder cannot be opened or read to its end, so a partial count is never
// given out.
int GetNumberOfFilesInDir(const std::string &directory)
{
    DIR *dir = opendir(boardenv::path(directory).c_str());
    if (dir == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't open the directory");
        return -1;
    }
    int entries = 0;
    const int read = boardenv::readFolder(dir, directory.c_str(), [&entries](const struct dirent &) {
        ++entries;
        return true;
    });
    closedir(dir);
    return read == 0 ? entries : -1;
}

// Removes at most two clips in a call: first one for the camera, by file time, then one for the
// panel, by messenger type and capture time. Returns 0 when nothing had to go, -1 when the folder
// or a clip's status cannot be read, otherwise the result of the last removal.
int deleteExceedingVideo(uint8_t globalId)
{
    struct Clip {
        std::string name;
        s_FileNameParams params;
    };
    std::vector<std::string> names;
    // No folder yet: nothing to remove. One read in part would pick the
    // wrong clip: nothing is removed.
    if (!clipNamesIn(kVideoDirectory, names) && errno != ENOENT) {
        return -1;
    }
    std::vector<Clip> clips;
    int ofCamera = 0;
    std::string oldest;
    struct timespec oldestChange {};
    const std::string folder = boardenv::path(kVideoDirectory);
    for (const std::string &name : names) {
        // Clips of other cameras are collected too, as the panel-wide step chooses among all of
        // them.
        Clip clip{name, {}};
        GetFileNameParamsFromFileName(&clip.params, name, 0);
        clips.push_back(clip);
        if (clip.params.globalId != globalId) {
            continue;
        }
        ++ofCamera;
        struct stat st {};
        if (stat((folder + name).c_str(), &st) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "couldn't read file status");
            return -1;
        }
        // Age is the file's status change time, down to the nanosecond, not the capture time in
        // its name. The first clip of the camera is taken without a comparison.
        if (oldest.empty() || st.st_ctim.tv_sec < oldestChange.tv_sec ||
            (st.st_ctim.tv_sec == oldestChange.tv_sec && st.st_ctim.tv_nsec < oldestChange.tv_nsec)) {
            oldest = name;
            oldestChange = st.st_ctim;
        }
    }
    int result = 0;
    int total = static_cast<int>(clips.size());
    if (ofCamera > kClipsPerCamera) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "number of videos exceeded for current camera Id  : %d", globalId);
        result = std::remove((folder + oldest).c_str());
        --total;
        // The panel-wide step below must not pick the same clip again.
        clips.erase(std::remove_if(clips.begin(), clips.end(), [&](const Clip &c) { return c.name == oldest; }),
                    clips.end());
    }
    // With 40 clips and no camera over its limit, one goes. If the camera step has already taken
    // one of the 40, total is 39 and nothing more is removed.
    if (total > kClipsInPanel && !clips.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "number of videos exceed  MAX_VIDEOS_CP: %d", kClipsInPanel + 1);
        // The lowest messenger type goes first, and within a type the earliest capture time; the
        // front of the list is the clip to delete.
        std::sort(clips.begin(), clips.end(), [](const Clip &a, const Clip &b) {
            if (a.params.messengerType != b.params.messengerType) {
                return a.params.messengerType < b.params.messengerType;
            }
            // mktime rewrites what it is given, so it works on copies and the sorted clips stay
            // unchanged.
            struct tm ta = a.params.captureTime;
            struct tm tb = b.params.captureTime;
            return mktime(&ta) < mktime(&tb);
        });
        const std::string path = std::string(kVideoDirectory) + clips.front().name;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File to Delete : %s", path.c_str());
        result = std::remove(boardenv::path(path).c_str());
    }
    return result;
}

// Several scenarios share one code, so convertFileHeaderScenarioToVideoScenario cannot always give
// back the one that went in: 3 is written as 2 and read as 1, and 10 is written as 250 and read as
// 7.
uint32_t convertVideoScenarioToFileHeaderScenario(uint32_t scenario, bool allCameras)
{
    if (isRecordedScenario(scenario)) {
        return 2;
    }
    switch (scenario) {
    case 7:
        return allCameras ? 250 : 240;
    case 8:
        return allCameras ? 23 : 22;
    case 9:
        return 12;
    case 10:
        return 250;
    case 11:
        return 221;
    case 19:
        return 231;
    default:
        return 240;
    }
}

// Puts the fields together in a fixed order, with PHO last. UID and RID or FID appear only for
// some requests, so the header's length varies and readers must search for tags instead of using
// offsets.
std::string BuildVideoFileHeader(const S_fileHeaderParams &p)
{
    std::string header = "SDES001";
    appendField(header, "SID",
                ZeroPadIntNumber(convertVideoScenarioToFileHeaderScenario(p.scenario, p.allCameras != 0), 3));
    // 8, 14 and 2 characters make 24, hexadecimal 18, which is the length ParseVideoFileHeader
    // expects in "SEI00000018".
    appendField(header, "SEI",
                std::string(p.accountNumber, strnlen(p.accountNumber, 8)) +
                    std::string(p.seiTime, strnlen(p.seiTime, 14)) + ZeroPadIntNumber(p.videoId, 2));
    appendField(header, "VER", "02020001");
    appendField(header, "TTR", ZeroPadIntNumber(p.ttr, 3));
    if (p.scenario == 7 || p.scenario == 11 || p.scenario == 19) {
        // User 99 is written as 000.
        appendField(header, "UID", ZeroPadIntNumber(p.userId == 99 ? 0 : p.userId, 3));
    }
    if (p.allCameras != 0) {
        appendField(header, p.scenario == 7 ? "RID" : "FID", ZeroPadIntNumber(p.roundId, 4));
    }
    appendField(header, "PNS", ZeroPadIntNumber(p.picturesPerSet, 3));
    appendField(header, "PFR", ZeroPadIntNumber(p.pictureFormat, 3));
    // A rate of 5 becomes "05.0", four characters; the parser reads back just the first two.
    appendField(header, "FPS", ZeroPadIntNumber(p.frameRate, 2) + ".0");
    appendField(header, "RES", ZeroPadIntNumber(p.resolution, 3));
    appendField(header, "DPH", ZeroPadIntNumber(p.dph, 1));
    appendField(header, "DID", ZeroPadIntNumber(p.deviceId, 8));
    // Only the low 20 bits of the data's length fit its five digits.
    header += "PHO000" + ZeroPadHexNumber(p.dataLength & kPhoLengthMask, 5);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "fileHeader %s", header.c_str());
    return header;
}

// Gathers the header values from the clip record, its camera, the video profile and the database.
// A record without a camera gets type 0 and device id 0, and one without a profile gets 0 for
// pictures per set.
S_fileHeaderParams fileHeaderParamsOf(const VideoInfo &record)
{
    S_fileHeaderParams p;
    const Device *camera = record.device;
    const uint32_t type = camera == nullptr ? 0 : camera->getDeviceType();
    p.scenario = record.kind;
    p.allCameras = record.m_allCamerasRequest ? 1 : 0;
    char account[ACCOUNT_NUMBER_SIZE] = {};
    vtldb_getAccountNumber(account);
    std::memcpy(p.accountNumber, account, 8);
    BuildSeiDataTime(p.seiTime, record.GetVideoCreationTime());
    p.videoId = record.videoId;
    p.ttr = 1;
    const videoprofiles_tbl_t *profile = videoProfileOf(record.kind);
    p.picturesPerSet = profile == nullptr ? 0 : profile->videoProfiles_qmve_numberOfPicturePerSet;
    if (record.videoFormat == 1) {
        p.pictureFormat = 4;
    } else if (record.videoFormat == 2) {
        p.pictureFormat = 3;
    } else {
        p.pictureFormat = type == RF_API_DEV_TYPE_ZURK ? 12 : 0;
    }
    p.frameRate = static_cast<uint8_t>(record.fps);
    if (type == RF_API_DEV_TYPE_QMVEP) {
        p.resolution = 4;
    } else {
        // The profile's value less 3, never below 0: 5 gives 2, and 2 gives 0. The cast to int
        // comes before the subtraction so that a small value turns negative instead of wrapping
        // round.
        const int resolution = profile == nullptr ? 0 : static_cast<int>(profile->videoProfiles_qmve_resolution) - 3;
        p.resolution = resolution < 0 ? 0 : static_cast<uint32_t>(resolution);
    }
    p.dph = 0;
    p.deviceId = camera == nullptr ? 0 : camera->getRfId();
    // Rounds the clip up to whole packets: 1000 bytes in packets of 300 make 4 packets, so the
    // length is 1200. A packet size of 0 gives 0 and avoids a division by zero.
    const uint32_t packets = record.packetSize == 0 ? 0 : (record.clipSize + record.packetSize - 1) / record.packetSize;
    uint32_t length = packets * record.packetSize;
    if (type == RF_API_DEV_TYPE_QMVEP) {
        // For the same clip from a Qmvep camera this gives 1189. The comparison keeps an unsigned
        // length below 11 from wrapping round.
        length = length >= kQmvepMediaHeadBytes ? length - kQmvepMediaHeadBytes : 0;
    }
    p.dataLength = length;
    p.roundId = Cameras::videoGroupNumber();
    p.userId = record.userId;
    return p;
}

std::string ConstructVideoFileHeader(const VideoInfo &info)
{
    return DataUpload::getInstance()->clipFileHeader(info);
}

// Codes not listed give 7, and so does the 0 that stands for a header without a SID field.
uint32_t convertFileHeaderScenarioToVideoScenario(uint32_t code)
{
    switch (code) {
    case 2:
        return 1;
    case 22:
    case 23:
        return 8;
    case 12:
        return 9;
    case 221:
        return 11;
    case 231:
        return 19;
    default:
        return 7;
    }
}

// Returns -1 only when the file cannot be opened or read. A file without the expected tags still
// returns 0, with zeros in the missing fields and scenario 7.
int ParseVideoFileHeader(const std::string &path, S_fileHeaderParams &header)
{
    header = S_fileHeaderParams{};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open the clip file %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    // The longest header BuildVideoFileHeader makes, with both optional fields, is 217 characters,
    // so 256 bytes hold it whole.
    char buffer[256] = {};
    file.read(buffer, sizeof buffer);
    // A file shorter than the buffer sets the end and fail flags but not bad, so it goes on with
    // the bytes that gcount reports.
    if (file.bad()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read the clip file %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    const std::string text(buffer, static_cast<size_t>(file.gcount()));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "fileHeaderBuff %.*s", static_cast<int>(text.size()), text.c_str());
    header.scenario = convertFileHeaderScenarioToVideoScenario(findConvertInt(text, "SID00000003", 3));
    const std::string sei = findPattern(text, "SEI00000018", 24);
    if (!sei.empty()) {
        std::memcpy(header.accountNumber, sei.data(), 8);
        std::memcpy(header.seiTime, sei.data() + 8, 14);
        header.videoId = static_cast<uint8_t>(digits(sei, 22, 2));
    }
    header.ttr = findConvertInt(text, "TTR00000003", 3);
    header.picturesPerSet = static_cast<uint8_t>(findConvertInt(text, "PNS00000003", 3));
    header.pictureFormat = findConvertInt(text, "PFR00000003", 3);
    header.frameRate = static_cast<uint8_t>(findConvertInt(text, "FPS00000004", 2));
    header.resolution = findConvertInt(text, "RES00000003", 3);
    header.dph = static_cast<uint8_t>(findConvertInt(text, "DPH00000001", 1));
    header.deviceId = static_cast<uint8_t>(findConvertInt(text, "DID00000008", 8));
    // The only value read in base 16, as BuildVideoFileHeader writes it in hexadecimal.
    header.dataLength = findConvertInt(text, "PHO000", 5, 16);
    return 0;
}

uint32_t GetServerRecordedPoseseType(uint32_t scenario)
{
    if (isRecordedScenario(scenario)) {
        return 1;
    }
    switch (scenario) {
    case 7:
        return 4;
    case 8:
        return 3;
    case 9:
        return 2;
    default:
        return 0;
    }
}

// Sends one event at most. For 7, 10, 11 and 19 nothing is sent when the profile transmits the
// video automatically; otherwise, and also without a profile, VPB goes out. Scenario 9 sends VPQ,
// while 8 and 20 do so only for a ZURK device.
void SendPanelRecordedPosese(uint32_t scenario, uint8_t globalId, uint8_t videoId, uint32_t messengerType,
                             struct tm captureTime, uint32_t deviceType)
{
    bool vpq = false;
    switch (scenario) {
    case 7:
    case 10:
    case 11:
    case 19: {
        const videoprofiles_tbl_t *profile = videoProfileOf(scenario);
        if (profile != nullptr && profile->videoProfiles_transmitVideoAutomatically != 0) {
            return;
        }
        break;
    }
    case 8:
    case 20:
        vpq = deviceType == RF_API_DEV_TYPE_ZURK;
        break;
    case 9:
        vpq = true;
        break;
    default:
        break;
    }
    if (vpq) {
        MESSENGER_SendVPQEvent(globalId, captureTime, messengerType, videoId, 4095);
    } else {
        MESSENGER_SendVPBEvent(globalId, captureTime, messengerType, videoId, 4095);
    }
}

// The status is the index into the table, so the order of the texts is fixed by the status codes.
// There are 12 texts, 0 to 11; from 12 on the last text is returned.
const char *videoStatusText(uint32_t status)
{
    static const char *const texts[] = {
        "Success",
        "Hardware fault",
        "Darkness fault",
        "Overexposure fault",
        "RF comm in arm fault",
        "File not exist",
        "File corrupted",
        "Fail cover closed",
        "RF comm fault after disarm action",
        "RF comm fault after stop siren in voice",
        "RF queue is full fault",
        "Panel external flash fault",
    };
    return status < sizeof texts / sizeof texts[0] ? texts[status] : "Unknown reboot reason";
}

void writeVideoEventToSystemLog(uint8_t status, uint32_t deviceType, uint8_t rfId, uint32_t scenario, uint8_t videoId)
{
    char line[200];
    // The field labelled ScenarioId carries the video id.
    std::snprintf(line, sizeof line,
                  "VIDEO: DeviceType [ %s ] CameraId [ %d ] CaptureType [ %s ] ScenarioId [ %d ] VideoStatus [ %s ]",
                  getDeviceTypeName(deviceType), rfId, scenario == 7 ? "Comfort" : "Security", videoId,
                  videoStatusText(status));
    LOG_system_event(15, line);
}

// Narrower than isRecordedScenario: 2 to 5 are missing here, while 9 is added.
bool IsSecurityVideoScenario(uint32_t scenario)
{
    return scenario == 1 || scenario == 9 || scenario == 16 || scenario == 17 || scenario == 18 || scenario == 20;
}

// A new clip goes ahead only when it is a security one and the current is not: 9 goes before 7,
// but not before 1.
bool prioritizedNewVideoInfo(const VideoInfo *, uint32_t newScenario, uint32_t currentScenario)
{
    return IsSecurityVideoScenario(newScenario) && !IsSecurityVideoScenario(currentScenario);
}

// ---- The Qmvep header from the clip's container ------------------------------------------------

uint32_t getQmvepResolution(int width, int height)
{
    if (width == 640 && height == 360) {
        return 0;
    }
    if (width == 384 && height == 216) {
        return 1;
    }
    if (width == 1280 && height == 720) {
        return 4;
    }
    if (width == 1920 && height == 1080) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Full HD is not supported, return HD instead");
        return 4;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rsolution is not supported, return VGA ad defualt");
    return 0;
}

// Reads the picture size and the number of frames out of the container. The info is filled only
// when true is returned, and the file must be fully written before the call.
bool getH256VideoFileInfo(const std::string &path, s_H256VideoFileInfo &info)
{
    AVFormatContext *context = avformat_alloc_context();
    if (context == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Couldn't Open AVFormatContext");
        return false;
    }
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error opening file");
        return false; // a failed open frees the context
    }
    bool found = false;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error finding stream information");
    } else {
        const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No video stream found in file");
        } else {
            const AVCodecParameters *codec = context->streams[video]->codecpar;
            info.resolution = getQmvepResolution(codec->width, codec->height);
            // The frames of the stream, read to its end (the frames the
            // stream information took come first).
            uint32_t frames = 0;
            AVPacket *packet = av_packet_alloc();
            // Every packet is read, but only those of the chosen video stream are counted, so
            // sound does not add to the number.
            while (packet != nullptr && av_read_frame(context, packet) >= 0) {
                frames += packet->stream_index == video ? 1 : 0;
                // Each packet's data must be released before the next read fills the same packet.
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            info.frames = static_cast<uint8_t>(frames);
            found = true;
        }
    }
    // Reached on every path after a successful open; it closes the file and frees the context as
    // well.
    avformat_close_input(&context);
    return found;
}

// Overwrites three digits after each tag and keeps the header's length: 12 frames turn the field
// into "PNS00000003012". A missing tag is logged and the other field is still set.
void setH256Headerfile(std::string &header, const s_H256VideoFileInfo &info)
{
    const struct {
        const char *tag;
        uint32_t value;
        const char *missing;
    } fields[] = {
        {"PNS00000003", info.frames, "Frame number not found"},
        {"RES00000003", info.resolution, "Resolution not found"},
    };
    for (const auto &f : fields) {
        const size_t at = header.find(f.tag);
        if (at == std::string::npos || at + std::strlen(f.tag) + 3 > header.size()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", f.missing);
            continue;
        }
        header.replace(at + std::strlen(f.tag), 3, ZeroPadIntNumber(f.value, 3));
    }
}

void DataUpload::setQMVEPVideoFileHeader()
{
    const std::string path = boardenv::path(clipPath);
    s_H256VideoFileInfo info;
    // The clip must be closed first, so that buffered data reaches the file before the container
    // is read by its path.
    if (clipFile.is_open()) {
        clipFile.close();
        if (clipFile.fail()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't close file : %s", clipPath.c_str());
            return;
        }
    }
    if (!getH256VideoFileInfo(path, info)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failt to extract Video Info from the file");
        return;
    }
    if (current == nullptr || current->header.empty()) {
        return;
    }
    // Opened for reading and writing together, since opening for output alone would empty the file
    // and lose the clip.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Can't start video upload because file could not be opened, file name: %s, %s (%s)",
                   clipPath.c_str(), std::strerror(errno), "open");
        return;
    }
    std::string header = current->header;
    setH256Headerfile(header, info);
    // The new header lies exactly over the old one, because setH256Headerfile keeps its length;
    // the media data after it stays where it is.
    file.seekp(0);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error occured while writing to FS");
    }
    current->header = header;
}

// Returns an open descriptor of the folder, which the caller must close, or a negative value on
// failure. When something other than a folder stands at the path, it is removed and the opening is
// tried once more.
int openClipTempFolder()
{
    int dir = vtlutils_openOwnFolder(kVideoTempDirectory, 0700);
    if (dir < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        // The path ends in a slash, which is cut off so that the last part can be split from its
        // parent: "/a/b/" gives the parent "/a/" and the name "b".
        const std::string folder(kVideoTempDirectory, std::strlen(kVideoTempDirectory) - 1);
        const size_t slash = folder.rfind('/');
        const std::string name = folder.substr(slash + 1);
        const int parent = vtlutils_openFolderNoFollow(folder.substr(0, slash + 1).c_str(), 0755);
        struct stat st {};
        // Looks at the entry itself and not at a link's target, so a link to a folder also counts
        // as not a folder and is removed.
        if (parent >= 0 && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Removed what stood at %s: not a folder", kVideoTempDirectory);
            // Works relative to the open parent, so the removal stays in the folder just checked.
            // With flags 0 it removes no directory.
            if (unlinkat(parent, name.c_str(), 0) == 0) {
                dir = vtlutils_openOwnFolder(kVideoTempDirectory, 0700);
            }
        }
        if (parent >= 0) {
            close(parent);
        }
    }
    if (dir < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The folder %s is not the program's own: %s", kVideoTempDirectory,
                   std::strerror(errno));
    }
    return dir;
}

uint32_t CameraVideoType2DialSequence(uint32_t scenario)
{
    return scenario == 7 || scenario == 11 || scenario == 19 ? 0 : 1;
}

// Fills the fixed request and publishes it to the dial manager's topic. A failed publish is only
// logged and the result is still 0, so callers learn nothing of it from the return value.
int BuildAndSendRequestToDialManager(uint32_t, uint32_t scenario, const std::string &clipPath, uint8_t globalId,
                                     const struct tm &captureTime, uint8_t videoId, uint8_t userId)
{
    RecordedVideoRequest request{};
    request.counter = ++g_requestCounter;
    request.dialSequence = CameraVideoType2DialSequence(scenario);
    request.one = 1;
    request.five = 5;
    request.thirtyOne = 31;
    // 192 is the size from path to the end of the request: 228 bytes less the 36 before it.
    request.dataLength = 192;
    // Zero-padded and cut at the field's 128 characters.
    std::memcpy(request.path, clipPath.data(), std::min(clipPath.size(), sizeof request.path));
    request.globalId = globalId;
    request.serverEventType = GetServerRecordedPoseseType(scenario);
    // Copied value by value into 32-bit slots, because the size of struct tm itself depends on the
    // platform's long and pointer widths. The last slot stays 0.
    const int32_t fields[11] = {captureTime.tm_sec,
                                captureTime.tm_min,
                                captureTime.tm_hour,
                                captureTime.tm_mday,
                                captureTime.tm_mon,
                                captureTime.tm_year,
                                captureTime.tm_wday,
                                captureTime.tm_yday,
                                captureTime.tm_isdst,
                                static_cast<int32_t>(captureTime.tm_gmtoff),
                                0};
    std::memcpy(request.captureTime, fields, sizeof fields);
    // Scenario 19 gets 2 here, although CameraVideoType2DialSequence treats it like 7 and 11.
    request.messengerType = scenario == 7 || scenario == 11 ? 1 : 2;
    request.videoId = videoId;
    request.userId = userId;
    // Noted before the publish, so a try that fails is counted as well.
    Cameras::noteUploadTry(board_time());
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DIAL_MANAGER), sizeof request, MOD_NAME, 2, TOPIC_DIAL_MANAGER,
                                &request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send posese event to dial manager");
    }
    return 0;
}
