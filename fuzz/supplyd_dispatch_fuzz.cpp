// supplyd's dispatcher: any edition, topic, command and data length. Byte 0
// picks the edition, byte 1 the topic (one of supplyd's five, or any id),
// bytes 2 and 3 the command; the rest is the record's data.
#include "supplyd_fuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    static const uint32_t kTopics[] = {TOPIC_BATT_MANAGER, TOPIC_POWER_MANAGER, TOPIC_MULTICAST_SECURITY_UPDATE_STATE,
                                       TOPIC_ALL, TOPIC_POWER_MANAGER_MIREL_TOPIC};
    const uint32_t topic = data[1] < 5 * 40 ? kTopics[data[1] % 5] : data[1];
    const uint16_t command = static_cast<uint16_t>(data[2] | (data[3] << 8));
    // Leaving the work-in-low-power mode reboots the panel and never returns.
    if (topic == TOPIC_POWER_MANAGER && command == POWER_INDICATION_WORK_LOW_POWER) {
        return 0;
    }
    PowerManager &m = supplydfuzz::manager(data[0]);
    supplydfuzz::deliver(m, topic, command, data + 4, size - 4);
    m.checkTimerNotifyAcChange(5);
    return 0;
}
