// Radio messages of a learned first-generation magnet through its handler's
// whole entry (events, handshake, device-info elements, constant data,
// configuration answers): the input is the decoded record, any length fields
// included.
#include "ExtRFMsgHandler.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    mdl_ovar_msg_type message{};
    if (size > 0) {
        std::memcpy(&message, data, size < sizeof message ? size : sizeof message);
    }
    // The entry checks identity before the handler: the fuzzed record is the
    // magnet's, whatever else it says.
    message.protocol = MDL_OVAR1;
    message.rfId = 5;
    message.deviceType = 57;
    message.serialLsb = 0x44;
    Device *magnet = DevMgr::m_deviceDb->getDeviceById(5, 57);
    if (magnet == nullptr || magnet->getHandler() == nullptr) {
        return 0;
    }
    magnet->getHandler()->ExternalRfMessageHandler(&message, magnet);
    return 0;
}
