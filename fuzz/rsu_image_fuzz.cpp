// Peripheral images on the board: any file through the image-head reading
// of an update context and the Trux image adaptation. A first byte with its
// low bit set places the input as the image found at 0x30000 of a larger
// file, the kind the adaptation cuts.
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 1) {
        return 0;
    }
    Device *trux = DevMgr::m_deviceDb->getDeviceById(5, 57);
    if (trux == nullptr) {
        return 0;
    }
    const char *path = "/customapps/versions/trux/Trux.vtl";
    const std::filesystem::path file = boardenv::path(path);
    std::filesystem::create_directories(file.parent_path());
    FILE *f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    if ((data[0] & 1) != 0) {
        const std::string before(0x30000, 'Y');
        std::fwrite(before.data(), 1, before.size(), f);
    }
    std::fwrite(data + 1, 1, size - 1, f);
    if ((data[0] & 1) != 0 && size - 1 + 0x30000 < 0x37000) {
        const std::string after(0x37000 - 0x30000 - (size - 1), 'Z');
        std::fwrite(after.data(), 1, after.size(), f);
    }
    std::fclose(f);

    static DeviceOvar1RsuStateSystem context(trux);
    deviceRsuApi_vtl::RPC_File_Header_S head{};
    OpenRsuFileAndParseHeader(&context, trux, &head);
    context.StopRsu(trux, false);
    DevMgr::tryOptimizeYOD_TRUXP_RSU_File(path);
    DevMgr::getInstance().checkRSUFileHeader(trux);
    return 0;
}
