// The pieces of the event builders (see msgkit_builder.h).

#include "msgkit_builder.h"

#include "kitcore.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <arpa/inet.h>
#include <cstring>

namespace msgkit {

namespace {

// Single point where the id is bounds-checked and the shared memory tested; the lookups below rely
// on its null result. The pointer refers to the live shared row, not a copy.
const Devices_s *rowOf(uint32_t globalId)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && globalId < DEVICES_SHMEM_RECORDS ? &shm->Devices[globalId] : nullptr;
}

} // namespace

void logInvalidArguments(const char *code)
{
    if (code == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid arguments event");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid arguments %s event", code);
    }
}

void logEntry()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
}

// Hands the condition back unchanged, so a builder can log and test in one if statement.
bool refuse(bool refused, const char *code)
{
    if (refused) {
        logInvalidArguments(code);
    }
    return refused;
}

// The clearing must come first, as it wipes the whole record. dataLength has to equal the
// characters the builder then appends, since textLength is fixed here and is not recomputed as
// fields are added.
void prepare(PoseseEvent &record, uint32_t dialSequence, uint32_t comFaultClass, uint8_t priority, uint16_t dataLength,
             uint16_t session)
{
    std::memset(&record, 0, sizeof record);
    record.dialSequence = dialSequence;
    record.comFaultClass = comFaultClass;
    record.priority = priority;
    record.textLength = static_cast<uint16_t>(POSESE_HEADER_LENGTH + dataLength);
    record.session = session;
}

// The descriptor is local, so its pointer is valid only during the call.
void send(PoseseEvent &record, uint32_t codeIndex, uint32_t deviceType, uint32_t eventStatus, uint32_t eventType,
          uint32_t globalId)
{
    PoseseEventDescriptor descriptor{};
    descriptor.eventCodeIndex = codeIndex;
    descriptor.deviceType = deviceType;
    descriptor.eventStatus = eventStatus;
    descriptor.eventType = eventType;
    sendPoseseEventToMessenger(&descriptor, &record, globalId);
}

// A result of 0 does not tell a missing row from a row that holds 0; this applies to the next
// three lookups too.
uint8_t localIdOf(uint32_t globalId)
{
    const Devices_s *row = rowOf(globalId);
    return row != nullptr ? row->localId : 0;
}

uint32_t deviceTypeOf(uint32_t globalId)
{
    const Devices_s *row = rowOf(globalId);
    return row != nullptr ? row->deviceType : 0;
}

int8_t radioLevelOf(uint32_t globalId)
{
    const Devices_s *row = rowOf(globalId);
    return row != nullptr ? row->status._radioLevel : 0;
}

uint8_t linkQualityOf(uint32_t globalId)
{
    const Devices_s *row = rowOf(globalId);
    return row != nullptr ? row->status._lqi : 0;
}

// The product is tested before the shared memory, so the Zep answer does not depend on it; without
// the memory, other products get 0.
uint32_t panelHardwareDigit()
{
    if (getProductCodename() == PRODUCT_CODENAME_ZEP) {
        return 8;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const uint8_t plastic = shm != nullptr ? shm->panelParameters.panel_config_plasticVersion : 0;
    return plastic == 2 ? 7 : plastic == 3 ? 2 : 0;
}

bool ipv4Hex(const char *text, char out[8])
{
    struct in_addr ip {};
    if (text == nullptr || inet_pton(AF_INET, text, &ip) != 1) {
        return false;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(&ip.s_addr);
    for (int i = 0; i < 4; ++i) {
        UtilsNum2hexstr(bytes[i], out + 2 * i, 2);
    }
    return true;
}

// The level always takes three places, so the link quality starts at data + 3; the returned
// position lets calls be chained.
char *radioFields(char *data, int32_t rssi, uint32_t lqi)
{
    UtilsConvertRssiToPoseseRepresentation(rssi, data);
    return data + 3 + UtilsNum2decstr(lqi, data + 3, 3);
}

// Writes nine digits in all, which callers must count in their data length. Local id 12 starts
// them with 012.
char *deviceFields(char *data, uint32_t globalId)
{
    data += UtilsNum2decstr(localIdOf(globalId), data, 3);
    return radioFields(data, radioLevelOf(globalId), linkQualityOf(globalId));
}

} // namespace msgkit
