// The byte stream from the radio chip's UART: frames are cut from it, their
// CRC and type checked, and received radio messages (object 1.2) decoded.
// Nothing may be read past the stream, a frame or a message.
#include "OvarParser/OvarParser.h"
#include "RadioCom/RadioCom.h"
#include "RadioComService.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Stream {
    const uint8_t *data;
    size_t size;
    size_t at;
    uint8_t buffer[256];
};

// The UART driver's contract: at most 256 bytes, fewer when the stream ends.
const uint8_t *readStream(void *context, uint32_t count, uint32_t *received)
{
    Stream *s = static_cast<Stream *>(context);
    *received = 0;
    if (count > sizeof s->buffer) {
        return s->buffer;
    }
    const size_t n = count < s->size - s->at ? count : s->size - s->at;
    std::memcpy(s->buffer, s->data + s->at, n);
    s->at += n;
    *received = static_cast<uint32_t>(n);
    return s->buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    Stream stream{copy.data(), copy.size(), 0, {}};
    uint8_t frame[RADIOCOM_FRAME_MAX];
    while (stream.at < stream.size) {
        if (RadioComService_ReadFrame(readStream, &stream, frame) != 1) {
            continue;
        }
        RadioComRxObject object;
        if (RadioCom_ObjectFromFrame(frame, &object) != 1) {
            continue;
        }
        if (object.container == 1 && object.object == 2) {
            // An exact-size copy, so that a read past the object shows.
            std::vector<uint8_t> payload(object.payload, object.payload + object.length);
            mdl_ovar_msg_type record;
            if (OvarParser_DecodeMessageFromRf(payload.data(), static_cast<uint32_t>(payload.size()), &record) == 1 &&
                record.payloadLength > MDL_OVAR_PAYLOAD_MAX) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
