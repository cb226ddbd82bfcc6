// Radio payloads of the cameras as their parsers read them: byte 0 picks the
// parser (0 the older cameras' video-ready, 1 the Qmve's, 2 the Qmv's, 3 the
// plus generation's with its capture time, 4 the Zurk's TLV walk, 5 the plus
// generation's firmware-information walk); the rest is the payload, whose
// declared length is what came.
#include "cameras/CameraModels.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size == 0) {
        return 0;
    }
    constexpr uint8_t kSdId = 12;
    constexpr uint8_t kQmvId = 13;
    static QmvSd *older = [] {
        periphdfuzz::learned(fuzzboard::boardArea(), kSdId, 0x26, 0x2600000C);
        return new QmvSd(kSdId);
    }();
    static Qmv *qmv = [] {
        periphdfuzz::learned(fuzzboard::boardArea(), kQmvId, 0x86, 0x8600000D);
        return new Qmv(kQmvId);
    }();
    mdl_ovar_msg_type m{};
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - 1, MDL_OVAR_PAYLOAD_MAX));
    m.payloadLength = length;
    std::memcpy(m.payload, data + 1, length);
    uint8_t token = 0;
    uint8_t videoId = 0;
    uint32_t clipSize = 0;
    uint64_t age = 0;
    RegistryLock registry = lockRegistry();
    switch (data[0] % 6) {
    case 0:
        older->ParseVideoReadyMessage(&m, token, videoId, clipSize, age);
        break;
    case 1:
        Qmve::parseQmveVideoReady(m.payload, token, videoId, clipSize);
        break;
    case 2:
        qmv->ParseVideoReadyMessage(&m, token, videoId, clipSize, age);
        break;
    case 3:
        OvarPlusCamera::parsePlusVideoReady(m.payload, token, videoId, clipSize, age, 1767225600);
        break;
    case 4:
        Zurk::walkTlv(m.payload, length, [&](uint16_t tag, uint8_t value) { token = static_cast<uint8_t>(tag ^ value); });
        break;
    default: {
        const OvarPlusCamera::FirmwareInfo v = OvarPlusCamera::parseFirmwareInfo(m.payload, length);
        token = static_cast<uint8_t>(v.swVersion ^ v.hwVersion ^ v.camSubVersion);
        break;
    }
    }
    return token == 0xFF && clipSize == 0 ? 1 : 0;
}
