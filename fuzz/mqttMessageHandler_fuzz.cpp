// Records of periphd's queue "/DevMqttQ" (radiod's writes and the broker
// messages it forwards), through the length check and every dispatcher.
#include "periphd_fuzz.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size > DEV_MQTT_QUEUE_MESSAGE_SIZE) {
        return 0; // the queue takes no longer record
    }
    const std::vector<uint8_t> record(data, data + size);
    DevMgr::handleQueueRecord(record.data(), record.size());
    return 0;
}
