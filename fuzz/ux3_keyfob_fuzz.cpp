// Radio frames of a learned Ux3 keyfob through the entry of a radio message
// (the repeat check, then the handler, the decipher and the button's
// scenario), and security's state changes through its scenario. Input:
//   [0] mode: bit 0 a frame the keyfob enciphers itself (a valid signature
//       with the input's sequence number), bit 1 one of its bytes damaged,
//       bit 2 the same frame again (a repeat), bit 3 a state change from the
//       rest of the input afterwards, bit 4 the stored number above the
//       frame's (a replay; else just below it)
//   [1] opcode of a frame not enciphered here   [2] sub-opcode (the button)
//   [3] message number   [4] the user's security level   [5..7] sequence
//   [8..] the frame's payload (its declared length is the rest's), or the
//         state change
#include "ExtRFMsgHandler.h"
#include "Ovar1Cipher.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t kKeyfob = 2;
constexpr uint32_t kSerial = 0x00ABCDEF;
constexpr uint8_t kUser = 2;

void enter(Device *keyfob, mdl_ovar_msg_type message)
{
    if (DevMgr::getInstance().checkDeviceStatus(&message) == 1) {
        keyfob->getHandler()->ExternalRfMessageHandler(&message, keyfob);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 8) {
        return 0;
    }
    static const bool userReady = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        area->keyFobs[kKeyfob].keyfobs_user_userId = kUser;
        area->userInterfaces[kUser].userInterfaces_active = 1;
        area->userInterfaces[kUser].userInterfaces_type = 2;
        return true;
    }();
    (void)userReady;
    fuzzboard::boardArea()->userInterfaces[kUser].userInterfaces_securityLevel = data[4] % 8;
    RegistryLock registry = lockRegistry();
    Device *keyfob = DevMgr::m_deviceDb->getDeviceById(kKeyfob, 61);
    if (keyfob == nullptr || keyfob->getHandler() == nullptr) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t *rest = data + 8;
    const size_t restSize = size - 8;
    mdl_ovar_msg_type message{};
    message.protocol = MDL_OVAR1;
    message.rfId = kKeyfob;
    message.deviceType = 61;
    message.serialNumber = kSerial;
    message.serialLsb = kSerial & 0xFF;
    message.opcode = data[1];
    message.subOpcode = data[2];
    message.msgNumber = data[3];
    const uint32_t sequence = data[5] | static_cast<uint32_t>(data[6]) << 8 | static_cast<uint32_t>(data[7]) << 16;
    fuzzboard::boardArea()->Devices[KEYFOBS_GLOBAL_ID_OFFSET + kKeyfob].lastSequenceNumber =
        (mode & 16) != 0 ? sequence + 1 : sequence - 1;
    if ((mode & 1) != 0) {
        ovar1DeviceEncryption(&message, sequence, kSerial);
        if ((mode & 2) != 0 && restSize > 0) {
            message.payload[rest[0] % 32] ^= static_cast<uint8_t>(restSize > 1 ? rest[1] : 0xFF);
        }
    } else {
        const size_t n = restSize < MDL_OVAR_PAYLOAD_MAX ? restSize : MDL_OVAR_PAYLOAD_MAX;
        std::memcpy(message.payload, rest, n);
        message.payloadLength = static_cast<uint32_t>(restSize); // may claim more than the record holds
    }
    enter(keyfob, message);
    if ((mode & 4) != 0) {
        enter(keyfob, message);
    }
    if ((mode & 8) != 0) {
        keyfob->InternalMqttMsgHandler(12, 1, static_cast<uint32_t>(restSize), rest);
    }
    return 0;
}
