// The tool's messages of filexferd's queue through its command table to the
// protocol: frames from queue messages, read and write requests, segment
// headers, records, the missing-records acknowledgements and their lists.
// Input: a first byte 1 hands the rest over as one raw queue message;
// otherwise messages of {command, length, data...} follow one another.
#include "filexferd_fuzz.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    filexferdfuzz::setUp();
    if (size < 1) {
        return 0;
    }
    if (data[0] == 1) {
        const std::vector<uint8_t> raw(data + 1, data + size);
        filexferd::handleQueueMessage(raw.data(), raw.size());
    } else {
        size_t at = 1;
        while (at + 2 <= size) {
            const uint8_t command = data[at];
            size_t length = data[at + 1];
            at += 2;
            if (length > size - at) {
                length = size - at;
            }
            uint8_t record[FILEXFERD_QUEUE_MESSAGE_SIZE];
            const size_t n = vtl_encodePayload(record, sizeof record, "SERIALD", command, 0, data + at,
                                               static_cast<uint32_t>(length));
            at += length;
            if (n > 0) {
                filexferd::handleQueueMessage(record, n);
            }
        }
    }
    // Every input starts from idle; a write's output file is closed.
    filexferd::protocol().Recovery();
    filexferd::protocol().closeInput();
    return 0;
}
