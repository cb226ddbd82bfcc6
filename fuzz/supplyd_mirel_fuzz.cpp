// A battery-bank configuration record of any content, then the accounting
// steps that read it: a capacity report, a check, an alarm's energy.
#include "kitcore.h"
#include "security_vtl.h"
#include "supplyd_fuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto &zep = static_cast<PowerManagerZEP &>(supplydfuzz::manager(PRODUCT_CODENAME_ZEP));
    supplydfuzz::deliver(zep, TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_CONFIGURE, data, size);
    supplydfuzz::deliver(zep, TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_CBK_REQUEST, nullptr, 0);
    zep.mirel().OnTimeOut(nullptr);
    uint32_t alarm[8] = {0, SECURITY_UPDATE_TO_ALARM_STATE_CMD};
    supplydfuzz::deliver(zep, TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, reinterpret_cast<const uint8_t *>(alarm),
                         sizeof alarm);
    // No timer left running into the next input.
    zep.mirel().timer().Stop();
    return 0;
}
