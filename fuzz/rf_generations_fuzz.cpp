// Radio messages of a learned device of every generation beside the first
// through its handler's whole entry: the first input byte picks the device
// (and its handler), the rest is the decoded record, length fields included.
#include "ExtRFMsgHandler.h"
#include "periphd_fuzz.h"

#include <cstdint>

namespace {

struct Target {
    uint8_t rfId;
    uint8_t type;
    uint32_t protocol;
};

const Target kTargets[] = {
    {6, 57, MDL_OVAR1_OLD},                           // old magnet
    {1, 55, MDL_OVAR1},                               // old Jy2: both protocol variants
    {1, 55, MDL_OVAR1_OLD},  {7, 40, MDL_OVAR1_OLD},  // Lq5 with a PIC
    {3, 83, MDL_OVAR1_PLUS}, {3, 83, MDL_OVAR2_PLUS}, // through the Ovar2+ handler below
    {4, 132, MDL_OVAR2},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 1) {
        return 0;
    }
    const Target &t = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    mdl_ovar_msg_type message = periphdfuzz::recordOf(data + 1, size - 1);
    // The entry checks identity before the handler.
    message.protocol = t.protocol;
    message.rfId = t.rfId;
    message.deviceType = t.type;
    Device *device = DevMgr::m_deviceDb->getDeviceById(t.rfId, t.type);
    if (device == nullptr || device->getHandler() == nullptr) {
        return 0;
    }
    if (t.protocol == MDL_OVAR2_PLUS) {
        static OVAR2PlusHandler ovar2Plus;
        ovar2Plus.ExternalRfMessageHandler(&message, device);
        return 0;
    }
    device->getHandler()->ExternalRfMessageHandler(&message, device);
    return 0;
}
