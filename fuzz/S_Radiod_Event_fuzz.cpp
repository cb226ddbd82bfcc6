// Radio events as radiod writes them into periphd's queue (command 25): the
// input is the event record, of any length up to the queue's data.
#include "periphd_fuzz.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size > DEV_MQTT_QUEUE_DATA_MAX) {
        return 0;
    }
    std::vector<uint8_t> record(DEV_MQTT_QUEUE_SEND_SIZE(size), 0);
    const size_t written = vtl_encodePayload(record.data(), record.size(), "RADIOD", PERIPHD_RF_EVENT,
                                             TOPIC_DEVICE_MANAGER, data, static_cast<uint32_t>(size));
    if (written == 0) {
        return 0;
    }
    DevMgr::handleQueueRecord(record.data(), record.size());
    return 0;
}
