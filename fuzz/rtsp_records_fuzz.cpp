// The RTSP upload's outside input: a record of its queue, the back end's
// publish answer (command 54) and the program's output log; the first byte
// picks which, the rest is the input.
#include "DataUpload/RtspUpload.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::vector<uint8_t> input(data + 1, data + size);
    switch (data[0] % 3) {
    case 0: {
        // A whole record when long enough, else the short read as it came.
        std::vector<uint8_t> record(input);
        if (record.size() > sizeof(sRtspUploadMsg)) {
            record.resize(sizeof(sRtspUploadMsg));
        }
        const RtspUploadRecord r = decodeRtspUploadMsg(record.data(), record.size());
        if (r.error.empty() && r.type == RTSP_MSG_NEW_REQUEST &&
            (!isRtspClipPath(r.clip.fileName) || !isValidVideoUuid(r.clip.uuid))) {
            __builtin_trap();
        }
        break;
    }
    case 1: {
        std::string uuid;
        std::string url;
        std::string error;
        if (decodeVideoPublishResponse(input.data(), input.size(), uuid, url, error) &&
            (!isValidVideoUuid(uuid) || url.size() >= kPublishUrlField)) {
            __builtin_trap();
        }
        break;
    }
    default: {
        const int n = RtspUpload::errorNumberInLog(std::string(input.begin(), input.end()));
        if (n != 0 && (n < 400 || n > 599)) {
            __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
