// Radio messages of a fog generator as its class takes them: byte 0 picks
// the message (bits 0-2: the configuration answer, the device-information
// answer, a receive failure, the SKC key, the SKC error, the generation
// error, the deployment key, the BIT result) and what waits for it (bit 7 an
// ignition, bit 6 a mode change, bit 5 the input-state request); the rest is
// the payload, whose declared length may pass what came.
#include "fog/Fog.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size == 0) {
        return 0;
    }
    constexpr uint8_t kFogId = 11;
    static Fog *fog = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        periphdfuzz::learned(area, kFogId, 70, 0x4600000B);
        area->panelParameters.panel_config_communicationMethod = 3;
        return new Fog(kFogId);
    }();
    static const uint8_t kinds[8][2] = {{4, 22}, {4, 24}, {4, 42}, {6, 17}, {6, 18}, {14, 3}, {14, 4}, {15, 2}};
    const uint8_t *kind = kinds[data[0] & 0x07];
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1;
    m.rfId = kFogId;
    m.deviceType = 70;
    m.opcode = kind[0];
    m.subOpcode = kind[1];
    m.payloadLength = static_cast<uint32_t>(size - 1);
    std::memcpy(m.payload, data + 1, std::min<size_t>(size - 1, MDL_OVAR_PAYLOAD_MAX));
    RegistryLock registry = lockRegistry();
    const uint8_t request[5] = {kFogId, 1, 2, 3, 4};
    if ((data[0] & 0x80) != 0) {
        fog->StartGenerating(request);
    }
    if ((data[0] & 0x40) != 0) {
        fog->ActivationDeactivation(request, 0);
    }
    if ((data[0] & 0x20) != 0) {
        fog->InternalMqttMsgHandler(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_IBH_REQUEST, 1, request);
    }
    if (m.opcode == 4 && m.subOpcode != 42) {
        fog->ConfigDeviceRespHandler(&m);
    } else {
        fog->ProcessUniqueMessage(&m);
    }
    return 0;
}
