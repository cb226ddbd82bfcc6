// Firmware updates over the radio: a device's messages and radio events
// through the update contexts of both generations (a start always allowed),
// and upkeepd's manifest command through the Hax driver. The first input
// byte picks the target; the rest are 202-byte records or the command.
#include "DevRsuState/DeviceOvar1PlusRsuStateSystem.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>

namespace {

// Every start allowed; no stop reaches a context from a timer.
struct AllowingDriver : DeviceRsu {
    int canStartRsu(Device *) override { return RSU_CONTINUE; }
};

void writeImages()
{
    static const bool done = [] {
        std::string image(32, '\0');
        image[6] = 32;
        image[7] = 13;
        image[8] = static_cast<char>(0x2C);
        image[9] = 1; // 300 bytes
        image += std::string(300, 'i');
        for (const char *path : {"/customapps/versions/trux/Trux.vtl", "/customapps/versions/jy5/Jy5.vtl"}) {
            const std::filesystem::path file = boardenv::path(path);
            std::filesystem::create_directories(file.parent_path());
            FILE *f = std::fopen(file.c_str(), "wb");
            if (f != nullptr) {
                std::fwrite(image.data(), 1, image.size(), f);
                std::fclose(f);
            }
        }
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    writeImages();
    if (size < 1) {
        return 0;
    }
    static AllowingDriver allowing;
    Device *trux = DevMgr::m_deviceDb->getDeviceById(5, 57);
    Device *jy5 = DevMgr::m_deviceDb->getDeviceById(3, 83);
    if (trux == nullptr || jy5 == nullptr) {
        return 0;
    }
    const uint8_t target = data[0] % 3;
    if (target == 2) {
        // upkeepd's manifest command, as the dispatcher hands it over.
        DeviceRsu::setInstance(HaxpDeviceRsu::instance());
        DevMgr::getInstance().rsuCommandHax(data + 1, static_cast<uint32_t>(size - 1));
        HaxpDeviceRsu::instance()->terminateByRsuProcess();
        DeviceRsu::setInstance(nullptr);
        return 0;
    }
    DeviceRsu::setInstance(&allowing);
    static DeviceOvar1RsuStateSystem ovar1(trux);
    static DeviceOvar1PlusRsuStateSystem plus(jy5);
    DeviceRsuStateSystem &context = target == 0 ? static_cast<DeviceRsuStateSystem &>(ovar1) : plus;
    Device *device = target == 0 ? trux : jy5;
    for (size_t at = 1; at < size; at += sizeof(mdl_ovar_msg_type)) {
        mdl_ovar_msg_type message = periphdfuzz::recordOf(data + at, size - at);
        if (target == 1 && (message.reserved & 1) != 0) {
            S_Radiod_Event event{};
            std::memcpy(&event, &message, std::min(sizeof event, sizeof message));
            context.HandleRfEvent(device, &event);
        } else {
            context.HandleRfMsg(device, &message);
        }
    }
    context.StopRsu(device, false);
    DeviceRsu::setInstance(nullptr);
    return 0;
}
