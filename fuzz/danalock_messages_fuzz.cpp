// Radio messages of a Danalock door lock (lock status, calibration,
// activation failure, BIT results) as the lock's class takes them: the first
// byte picks the sub-opcode (and opcode 15 for the BIT result), the rest is
// the payload.
#include "outputs/Danalock.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size == 0) {
        return 0;
    }
    static Danalock *lock = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        periphdfuzz::learned(area, 3, 87, 0x57000003);
        area->rfOutputs[3].rfOutputs_common_enabled = 1;
        area->rfOutputs[3].rfOutputs_dlck_linkedMagnet = 5;
        return new Danalock(3);
    }();
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1_PLUS;
    m.rfId = 3;
    m.deviceType = 87;
    m.opcode = (data[0] & 0x80) != 0 ? 15 : 21;
    m.subOpcode = data[0] & 0x07;
    // The declared length may exceed what came: the class must hold to the record.
    m.payloadLength = size - 1;
    std::memcpy(m.payload, data + 1, std::min<size_t>(size - 1, MDL_OVAR_PAYLOAD_MAX));
    if (size - 1 > MDL_OVAR_PAYLOAD_MAX) {
        m.payloadLength = static_cast<uint32_t>(size);
    }
    lock->ProcessUniqueMessage(&m);
    return 0;
}
