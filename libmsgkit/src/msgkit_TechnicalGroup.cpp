// Builders of the technical events: device and panel states that the
// monitoring station supervises.

#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"

#include <cstring>

namespace {

void logInvalidArguments(const char *code)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid arguments %s event", code);
}

// Starts a record: prefix and text cleared, then the prefix the code takes.
void prepare(PoseseEvent &record, uint32_t dialSequence, uint8_t priority, uint16_t dataLength, uint16_t session)
{
    std::memset(&record, 0, sizeof record);
    record.dialSequence = dialSequence;
    record.comFaultClass = POSESE_CLASS_TECHNICAL;
    record.priority = priority;
    record.textLength = static_cast<uint16_t>(POSESE_HEADER_LENGTH + dataLength);
    record.session = session;
}

uint8_t localIdOf(uint32_t globalId)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr ? shm->Devices[globalId].localId : 0;
}

} // namespace

extern "C" {

void MESSENGER_SendTBBEvent(uint32_t globalId, uint32_t deviceType, uint32_t eventStatus, uint32_t kind, uint32_t flag,
                            uint32_t value, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    if (globalId < 1 || globalId >= DEVICES_SHMEM_RECORDS || eventStatus > 1 || value >= 1000 || flag > 1 || kind < 1 ||
        kind > 3) {
        logInvalidArguments("TBB");
        return;
    }
    constexpr uint16_t kDataLength = 8;
    PoseseEvent record;
    prepare(record, POSESE_DIAL_COMFORT, 3, kDataLength, session);
    char *data = record.text + POSESE_HEADER_LENGTH;
    data += UtilsNum2decstr(kind, data, 1);
    data += UtilsNum2decstr(flag, data, 1);
    data += UtilsNum2decstr(localIdOf(globalId), data, 3);
    UtilsNum2decstr(value, data, 3);

    PoseseEventDescriptor descriptor{};
    descriptor.eventCodeIndex = POSESE_CODE_TBB;
    descriptor.deviceType = deviceType;
    descriptor.eventStatus = eventStatus;
    descriptor.eventType = E_EVENT_TYPE_SECURITY;
    sendPoseseEventToMessenger(&descriptor, &record, globalId);
}

} // extern "C"
