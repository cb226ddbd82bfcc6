// The station frame of a group of event texts (split at '\n'; the first two
// bytes are the session), its masked log copy and the walk over it.
#include "messenger_fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    messengerfuzz::setUp();
    if (size < 2) {
        return 0;
    }
    const uint32_t session = static_cast<uint32_t>(data[0]) << 8 | data[1];
    MessengerAccGroup group{};
    size_t start = 2;
    for (size_t i = 2; i <= size && group.count < MESSENGER_GROUP_EVENTS; ++i) {
        if (i == size || data[i] == '\n') {
            const size_t length = i - start;
            if (length < MESSENGER_MAX_RECORD_LENGTH) {
                MessengerEventText &e = group.events[group.count++];
                std::memcpy(e.text, data + start, length);
                e.length = static_cast<uint16_t>(length);
                group.totalLength = static_cast<uint16_t>(group.totalLength + length + 1);
            }
            start = i + 1;
        }
    }
    char frame[POSESA_MAX_FRAME] = {};
    const uint32_t length = MESSENGER_BuildPosesa(frame, sizeof frame, group, session);
    MESSENGER_MaskSecretFrame(frame, length);
    PoseseEventWalker walker(frame, length);
    size_t from = 0, to = 0;
    while (walker.next(from, to, false)) {
        if (to > length || from > to) {
            __builtin_trap();
        }
    }
    return 0;
}
