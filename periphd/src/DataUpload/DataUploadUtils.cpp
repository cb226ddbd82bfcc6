// Clip file names and headers, and the clip's request to the dial manager.
#include "DataUpload/DataUploadUtils.h"

#include "DevMgr.h"
#include "board_seams.h"
#include "cameras/Cameras.h"
#include "logging_vtl.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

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
    const size_t at = header.find(tag);
    if (at == std::string::npos || at + std::strlen(tag) + width > header.size()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "couldn't find: %s", tag);
        return std::string();
    }
    return header.substr(at + std::strlen(tag), width);
}

uint32_t findConvertInt(const std::string &header, const char *tag, size_t width, int base = 10)
{
    const std::string value = findPattern(header, tag, width);
    return value.empty() ? 0 : static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, base));
}

std::atomic<uint32_t> g_requestCounter{0};

#pragma pack(push, 1)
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
    while (pos < name.size() && name[pos] == '_') {
        const size_t next = name.find('_', pos + 1);
        fields.push_back(name.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        pos = next == std::string::npos ? name.size() : next;
    }
    fields.resize(5);
    params->globalId = static_cast<uint32_t>(std::strtoul(fields[0].c_str(), nullptr, 10));
    params->videoId = static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
    std::strncpy(params->sei, fields[2].c_str(), 24);
    params->messengerType = static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10));
    params->dayOfYear = static_cast<uint32_t>(std::strtol(fields[4].c_str(), nullptr, 10));
    const std::string sei = params->sei;
    struct tm &t = params->captureTime;
    t.tm_mday = digits(sei, 8, 2);
    t.tm_mon = digits(sei, 10, 2) - 1;
    t.tm_year = digits(sei, 12, 4) - 1900;
    t.tm_hour = digits(sei, 16, 2);
    t.tm_min = digits(sei, 18, 2);
    t.tm_sec = digits(sei, 20, 2);
    t.tm_yday = static_cast<int>(params->dayOfYear);
    t.tm_isdst = -1;
    return params->dayOfYear;
}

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

int ParseVideoFileHeader(const std::string &path, S_fileHeaderParams &header)
{
    header = S_fileHeaderParams{};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open the clip file %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    char buffer[256] = {};
    file.read(buffer, sizeof buffer);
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
    header.dataLength = findConvertInt(text, "PHO000", 5, 16);
    return 0;
}

uint32_t GetServerRecordedPoseseType(uint32_t scenario)
{
    switch (scenario) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 16:
    case 17:
    case 18:
    case 20:
        return 1;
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

uint32_t CameraVideoType2DialSequence(uint32_t scenario)
{
    return scenario == 7 || scenario == 11 || scenario == 19 ? 0 : 1;
}

int BuildAndSendRequestToDialManager(uint32_t, uint32_t scenario, const std::string &clipPath, uint8_t globalId,
                                     const struct tm &captureTime, uint8_t videoId, uint8_t userId)
{
    RecordedVideoRequest request{};
    request.counter = ++g_requestCounter;
    request.dialSequence = CameraVideoType2DialSequence(scenario);
    request.one = 1;
    request.five = 5;
    request.thirtyOne = 31;
    request.dataLength = 192;
    // Zero-padded and cut at the field's 128 characters.
    std::memcpy(request.path, clipPath.data(), std::min(clipPath.size(), sizeof request.path));
    request.globalId = globalId;
    request.serverEventType = GetServerRecordedPoseseType(scenario);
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
    request.messengerType = scenario == 7 || scenario == 11 ? 1 : 2;
    request.videoId = videoId;
    request.userId = userId;
    Cameras::noteUploadTry(board_time());
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DIAL_MANAGER), sizeof request, MOD_NAME, 2, TOPIC_DIAL_MANAGER,
                                &request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send posese event to dial manager");
    }
    return 0;
}
