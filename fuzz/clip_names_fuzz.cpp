// Clip file names (the partial-SEI key and the name fields) and the payloads
// of the Jy5 log request (75) and the tools password (88): the first byte
// picks which, the rest is the input.
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadUtils.h"
#include "inputs/Jy5LogsDownloader.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size == 0) {
        return 0;
    }
    const std::vector<uint8_t> input(data + 1, data + size);
    switch (data[0] % 3) {
    case 0: {
        const std::string name(input.begin(), input.end());
        std::string key;
        binSubstring(name, key);
        s_FileNameParams params;
        GetFileNameParamsFromFileName(&params, name, 0);
        break;
    }
    case 1: {
        // The dispatcher hands on records of at least 222 bytes.
        std::vector<uint8_t> record(input);
        record.resize(std::max<size_t>(record.size(), 222), 0);
        DevMgr::getInstance().jy5LogsDownload(record.data(), static_cast<uint32_t>(record.size()));
        Jy5LogsDownloader::getInstance()->takeRequests();
        break;
    }
    default: {
        std::vector<uint8_t> record(input);
        record.resize(std::max<size_t>(record.size(), 39), 0);
        DevMgr::getInstance().updateToolsPassword(record.data());
        break;
    }
    }
    return 0;
}
