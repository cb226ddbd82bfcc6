// The device families of the shared panel-state record and the database, in
// one table: where each family's global ids lie, its table description, the
// column of its radio sequence number, where its tamper shows in the status
// block, its counter in the shared record and its supervision periods; the
// status columns (and what the status write-back stores) are those of its
// table description. Everything in libstore that must know
// a family reads it here.
#ifndef DEVICE_FAMILIES_H
#define DEVICE_FAMILIES_H

#include "db_table.h"
#include "shmem.h"

#include <cstddef>
#include <cstdint>

namespace device_families {

enum class Group : uint8_t { RfDetectors, KeyFobs, Keypads, TagReaders, RfInputs, RfOutputs, Sirens };

struct Family {
    Group group;
    uint32_t removeCode;   // removeDevice's family code (db.h)
    int groupCode;         // DEVICE_GROUP_* (shmem_devices.h); 0: none (RF outputs, any other code)
    uint32_t globalOffset; // global id = offset + local id; the offset row is never a device
    uint32_t maxLocalId;
    const db_table::Table *table; // NULL: keypads, which have no table
    const char *sequenceColumn;   // families with a radio sequence number; else NULL
    // The offset in deviceStatus_s of the tamper flag a device type reports,
    // for families whose types differ; NULL: the table's tamper column says.
    uint32_t (*tamperOffset)(uint32_t deviceType);
    int32_t (*count)(const shared_memory_s &area);
    void (*addToCount)(shared_memory_s &area, int delta);
    // The supervision and enhanced supervision periods (minutes) in the family
    // record of a local id; NULL for families without supervision. The RF
    // input record has no default period: *defaultPeriod is then NULL.
    void (*periods)(shared_memory_s &area, uint8_t localId, uint32_t **defaultPeriod, uint32_t **enhancedPeriod);
    uint8_t records; // family records in the shared record (local ids 0 to records - 1)

    uint32_t lastGlobalId() const { return globalOffset + maxLocalId; }
    bool isLocalId(int64_t localId) const { return localId >= 1 && localId <= maxLocalId; }
};

extern const Family kFamilies[7];

const Family &of(Group group);
// The family whose range (its offset row to its last device) holds globalId;
// NULL for the panel (0) and past the last family.
const Family *ofGlobalId(uint32_t globalId);
// The family of a DEVICE_GROUP_* code; any other code gives the RF outputs.
const Family &ofGroupCode(int code);
// The family of removeDevice's code; NULL for none.
const Family *ofRemoveCode(uint32_t code);
// The family whose global ids start after globalOffset; NULL for none.
const Family *ofGlobalOffset(uint32_t globalOffset);

} // namespace device_families

#endif
