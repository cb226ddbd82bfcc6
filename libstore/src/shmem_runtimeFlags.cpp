// Run-time values of noDBParameters that programs publish for one another:
// one-field setters and readers of the shared area, no database.

#include "shmem_runtimeFlags.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_setters.h"

#include <ctime>

namespace {

// Publishes single run-time values through the noDBParameters block of shared memory, without any
// SQL. All setters except the one for the voice window time go through setField, which fetches the
// writable area and runs a small lambda on the block. Readers go through readableBlock, which uses
// the area from vtldb_getSharedMemory. Where a setter returns no status, a missing area shows only
// in the log.
constexpr uint32_t kLimitedLogsRefused = VTL_INVALID_PARAMETER;
// Returned only by vtldb_setOnlyJammingAlarm; the other setters that pass on the result of
// setField answer VTL_NULL_POINTER without the area.
constexpr uint32_t kJammingNoArea = 72;

// Runs set on the writable run-time block: 0, or noArea without it (logged).
template <typename Set> uint32_t setField(Set set, uint32_t noArea = VTL_NULL_POINTER)
{
    return shmem_setters::setShared([&](shared_memory_s &shm) { set(shm.noDBParameters); }, noArea,
                                    "Shared memory access failed", VTLLOG_LEVEL_ERROR);
}

// Gives a pointer into the shared area, not a copy, so two reads through it may see different
// values. NULL means there is no area, and callers must check for it.
const noDBParameters_s *readableBlock()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "vtldb_getSharedMemory");
        return nullptr;
    }
    return &shm->noDBParameters;
}

} // namespace

extern "C" {

void vtldb_setArmDisarmInitiator(uint32_t id, uint8_t type)
{
    setField([&](noDBParameters_s &b) {
        b._armDisarmInitiatorId = id;
        b._armDisarmInitiatorType = type;
        // Recording an initiator also raises this flag; vtldb_setNewArmDisarmInitiator changes it
        // without touching the id and type.
        b._isNewArmDisarmInitiator = 1;
    });
}

void vtldb_setNewArmDisarmInitiator(uint8_t flag)
{
    setField([&](noDBParameters_s &b) { b._isNewArmDisarmInitiator = flag; });
}

uint8_t vtldb_setIsVideoTransfering(uint8_t flag)
{
    setField([&](noDBParameters_s &b) { b._isVideoTransfering = flag; });
    // Echoes the argument even when the area was missing, so the return value does not tell
    // whether the flag was stored.
    return flag;
}

void vtldb_setRfDeviceIdCurrentlyInFileTransfer(uint8_t id)
{
    setField([&](noDBParameters_s &b) { b._rfDeviceIdInFileTransfer = id; });
}

uint32_t vtldb_updatePostStartInitStatus(uint32_t status)
{
    return setField([&](noDBParameters_s &b) { b._postStartInitStatus = status; });
}

uint32_t vtldb_updateMQTTconnStatus(uint8_t status)
{
    return setField([&](noDBParameters_s &b) { b._mqttConnStatus = status; });
}

uint32_t vtldb_setInFlightData(uint8_t flag)
{
    return setField([&](noDBParameters_s &b) { b._isInFlightData = flag; });
}

uint32_t vtldb_setOnlyJammingAlarm(uint8_t flag)
{
    return setField([&](noDBParameters_s &b) { b._onlyJammingAlarm = flag; }, kJammingNoArea);
}

uint32_t vtldb_updateResetRequiredDueToConfUpdateByMp(uint8_t flag)
{
    return setField([&](noDBParameters_s &b) { b._isResetRequiredDueToConfUpdateByMp = flag; });
}

uint32_t vtldb_updateResetLimitedLogsCounters(uint32_t kind, uint8_t value)
{
    // The kind indexes the counter array directly, so it must lie between 0 and
    // NODB_LIMITED_LOGS_KINDS - 1.
    if (kind >= NODB_LIMITED_LOGS_KINDS) {
        return kLimitedLogsRefused;
    }
    return setField([&](noDBParameters_s &b) { b._resetLimitedLogsCounters[kind] = value; });
}

uint32_t vtldb_updateAllResetLimitedLogsCounters(uint8_t value)
{
    return setField([&](noDBParameters_s &b) {
        // Taken by reference, so the value lands in the shared array and not in a copy.
        for (uint8_t &counter : b._resetLimitedLogsCounters) {
            counter = value;
        }
    });
}

void vtldb_updateWinOnTimeStampOnEvent(uint8_t open)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't open shared memory!");
        return;
    }
    if (open != 0) {
        struct timespec now {};
        board_clockMonotonic(&now);
        // Only whole seconds are kept. Closing the window stores 0 in the same field.
        shm->noDBParameters._voiceWindowOpenTime = static_cast<uint32_t>(now.tv_sec);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "WIN ON");
    } else {
        shm->noDBParameters._voiceWindowOpenTime = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "WIN OFF");
    }
}

uint32_t vtldb_getPostStartInitStatus(void)
{
    const noDBParameters_s *block = readableBlock();
    // A missing area also reads as 0, so callers cannot tell it from a stored 0 except by the log.
    return block != nullptr ? block->_postStartInitStatus : 0;
}

uint8_t vtldb_isResetRequiredDueToConfUpdateByMp(void)
{
    const noDBParameters_s *block = readableBlock();
    return block != nullptr ? block->_isResetRequiredDueToConfUpdateByMp : 0;
}

uint32_t vtldb_isInFlightData(uint8_t *out)
{
    if (out == nullptr) {
        return VTL_NULL_POINTER;
    }
    *out = 0;
    // The output is already 0 at this point, so a caller that ignores the result code still reads
    // a defined value.
    const noDBParameters_s *block = readableBlock();
    if (block == nullptr) {
        return VTL_NULL_POINTER;
    }
    *out = block->_isInFlightData;
    return VTL_NO_ERROR;
}

} // extern "C"
