// Builders of the technical events: device and panel states that the
// monitoring station supervises.

#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "shmem.h"

#include <cstring>

using msgkit::prepare;

extern "C" {

void MESSENGER_SendTBBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t kind, uint32_t flag,
                            uint32_t value, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    if (globalId < 1 || globalId >= DEVICES_SHMEM_RECORDS || eventStatus > 1 || value >= 1000 || flag > 1 || kind < 1 ||
        kind > 3) {
        msgkit::logInvalidArguments("TBB");
        return;
    }
    constexpr uint16_t kDataLength = 8;
    PoseseEvent record;
    prepare(record, POSESE_DIAL_COMFORT, POSESE_CLASS_TECHNICAL, 3, kDataLength, session);
    char *data = record.text + POSESE_HEADER_LENGTH;
    data += UtilsNum2decstr(kind, data, 1);
    data += UtilsNum2decstr(flag, data, 1);
    data += UtilsNum2decstr(msgkit::localIdOf(globalId), data, 3);
    UtilsNum2decstr(value, data, 3);
    msgkit::send(record, POSESE_CODE_TBB, deviceType, eventStatus, E_EVENT_TYPE_SECURITY, globalId);
}

} // extern "C"
