// Periodic reports, keep-alive, jamming detection and dialer destinations
// (see shmem_reports.h).

#include "shmem_reports.h"

#include "common_vtl.h"
#include "db.h"
#include "db_Dialers.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_setters.h"
#include "vtlutils_strings.h"

#include <string>

namespace {

using shmem_setters::OnFailure;
using shmem_setters::writable;

// Stores panel settings for periodic work, keep-alive, jamming detection and dialer addresses in
// the database and in the shared area. The test, reset and ITR setters go through setPanelConfig,
// which changes the shared fields and then builds the UPDATE from them. The status message,
// keep-alive, jamming and ping destination setters bind their values to the statement and touch
// shared memory only after it succeeds. vtldb_updateVideoServerAddress fills the shared slot first
// and stores the text it finds there.
constexpr OnFailure kStarred{shmem_setters::kStarredSqlError, VTLLOG_LEVEL_DETAIL};
constexpr OnFailure kForQuery{"SQL error for query: %s", VTLLOG_LEVEL_ERROR};
// Added to the cellular value when radio is nonzero, so the stored number tells the cases apart:
// radio alone gives 10, cellular 1 alone gives 1, both give 11.
constexpr uint8_t kJammingRadioWeight = 10;
constexpr char kMqttKeepAliveKind = '4';
// Ids start at 1 because a dialers_id of 0 marks a free slot in shm->Dialers.
constexpr uint8_t kFirstDialerId = 1;

// Shared fields first (set), then the panel_config columns from them.
template <typename Set>
uint32_t setPanelConfig(std::initializer_list<const char *> columns, Set set, const OnFailure &onFailure)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    set(shm->periodic);
    // The UPDATE takes its values from the area, so set has to run before it. The columns must
    // name the fields that set assigns; a field left out of the list would change in shared memory
    // only.
    return shmem_setters::store(db_tables::panel_config, *shm, 0, columns, onFailure);
}

// One keep-alive group of the dialer configuration.
struct KeepAliveGroup {
    uint8_t enabled;
    // An interval of 0 means the caller leaves this group alone, its enabled flag included.
    uint16_t interval;
    // The column names serve the UPDATE and the member pointers below serve the shared copy, so
    // each pair must name the same field.
    const char *enabledColumn;
    const char *intervalColumn;
    uint8_t dialerconfig_tbl_t::*enabledField;
    uint16_t dialerconfig_tbl_t::*intervalField;
};

} // namespace

extern "C" {

uint32_t vtldb_updatePeriodicTestParams(uint8_t days, uint8_t hours, uint8_t minutes, uint8_t retries, uint8_t delay)
{
    return setPanelConfig(
        {"periodic_periodicTestPeriod_days", "periodic_periodicTestPeriod_hours", "periodic_periodicTestPeriod_minutes",
         "periodic_periodicTestPeriod_numberOfRetries", "periodic_periodicTestPeriod_delayBetweenRetries"},
        [&](periodic_s &p) {
            p.periodic_periodicTestPeriod_days = days;
            p.periodic_periodicTestPeriod_hours = hours;
            p.periodic_periodicTestPeriod_minutes = minutes;
            p.periodic_periodicTestPeriod_numberOfRetries = retries;
            p.periodic_periodicTestPeriod_delayBetweenRetries = delay;
        },
        kStarred);
}

uint32_t vtldb_updatePeriodicResetPeriod(uint8_t days, uint8_t hours, uint8_t minutes)
{
    return setPanelConfig(
        {"periodic_periodicResetPeriod_days", "periodic_periodicResetPeriod_hours",
         "periodic_periodicResetPeriod_minutes"},
        [&](periodic_s &p) {
            p.periodic_periodicResetPeriod_days = days;
            p.periodic_periodicResetPeriod_hours = hours;
            p.periodic_periodicResetPeriod_minutes = minutes;
        },
        kStarred);
}

uint32_t vtldb_updatePeriodicItrTimer(uint8_t days, uint8_t hours, uint8_t minutes)
{
    // Only the times are written here; the on/off flag has its own setter, so a new period does
    // not switch the timer on or off.
    return setPanelConfig(
        {"periodic_periodicItr_days", "periodic_periodicItr_hours", "periodic_periodicItr_minutes"},
        [&](periodic_s &p) {
            p.periodic_periodicItr_days = days;
            p.periodic_periodicItr_hours = hours;
            p.periodic_periodicItr_minutes = minutes;
        },
        kForQuery);
}

uint32_t vtldb_enablePeriodicItr(uint8_t flag)
{
    return setPanelConfig(
        {"periodic_periodicItr_isEnabled"}, [&](periodic_s &p) { p.periodic_periodicItr_isEnabled = flag; }, kForQuery);
}

uint32_t vtldb_programCommStatusPeriodicMsg(uint8_t enabled, uint32_t periodMinutes, uint8_t sendBeforeReset)
{
    // The area is fetched before the UPDATE, so without it the database row stays untouched too.
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    db_internal::Params params;
    params.integer("periodic_periodicCommunicationStatus_statusEnabled", enabled)
        .integer("periodic_periodicCommunicationStatus_statusPeriod", static_cast<int32_t>(periodMinutes))
        .integer("periodic_periodicCommunicationStatus_sendImmediateBeforeReset", sendBeforeReset);
    const uint32_t result = shmem_setters::storeValues(db_tables::panel_config, 0, params, kStarred);
    if (result == VTL_NO_ERROR) {
        // Copied only once the row is updated; a failed statement leaves the previous values in
        // shared memory.
        shm->periodic.periodic_periodicCommunicationStatus_statusEnabled = enabled;
        shm->periodic.periodic_periodicCommunicationStatus_statusPeriod = periodMinutes;
        shm->periodic.periodic_periodicCommunicationStatus_sendImmediateBeforeReset = sendBeforeReset;
    }
    return result;
}

// Works in two passes over the same groups: the first updates the database, the second the shared
// copy. With disarm (1, 30), arm (0, 60) and low power (1, 0), disarm gets flag 1 and interval 30,
// arm gets flag 0 and keeps its stored interval, and low power is not touched.
uint32_t vtldb_programPeriodicPingPeriodicity(uint8_t /*deviceKind*/, uint8_t disarmEnabled, uint16_t disarmInterval,
                                              uint8_t armEnabled, uint16_t armInterval, uint8_t lowPowerEnabled,
                                              uint16_t lowPowerInterval)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const KeepAliveGroup groups[] = {
        {disarmEnabled, disarmInterval, "stunCellular_disarmEnabled", "stunCellular_disarmMessageInterval",
         &dialerconfig_tbl_t::stunCellular_disarmEnabled, &dialerconfig_tbl_t::stunCellular_disarmMessageInterval},
        {armEnabled, armInterval, "stunCellular_armEnabled", "stunCellular_armMessageInterval",
         &dialerconfig_tbl_t::stunCellular_armEnabled, &dialerconfig_tbl_t::stunCellular_armMessageInterval},
        {lowPowerEnabled, lowPowerInterval, "stunCellular_lowPowerEnabled", "stunCellular_lowPowerMessageInterval",
         &dialerconfig_tbl_t::stunCellular_lowPowerEnabled, &dialerconfig_tbl_t::stunCellular_lowPowerMessageInterval},
    };
    for (const KeepAliveGroup &g : groups) {
        // The enabled flag is skipped along with the interval, so switching a group off takes a
        // nonzero interval in the call.
        if (g.interval == 0) {
            continue;
        }
        db_internal::Params params;
        params.integer(g.enabledColumn, g.enabled != 0 ? 1 : 0);
        // A group being switched off keeps its stored interval; only the flag is written.
        if (g.enabled != 0) {
            params.integer(g.intervalColumn, g.interval);
        }
        const uint32_t result = shmem_setters::storeValues(db_tables::dialerConfig, 0, params, kStarred);
        // Each group is a statement of its own, and the first failure ends the call before any
        // shared field changes.
        if (result != VTL_NO_ERROR) {
            return result;
        }
    }
    for (const KeepAliveGroup &g : groups) {
        if (g.interval == 0) {
            continue;
        }
        // The conditions repeat those of the first pass, so the shared fields receive just the
        // values that went into the row.
        shm->dialerConfig.*g.enabledField = g.enabled != 0 ? 1 : 0;
        if (g.enabled != 0) {
            shm->dialerConfig.*g.intervalField = g.interval;
        }
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_programStunKeepAliveMQTTPeriodicity(char kind, uint16_t mqttInterval, uint16_t cellularInterval)
{
    // The kind is compared as the character '4', not as the number 4; anything else is refused
    // before the area is fetched.
    if (kind != kMqttKeepAliveKind) {
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const struct {
        uint16_t interval;
        const char *column;
        uint16_t dialerconfig_tbl_t::*field;
    } intervals[] = {
        {mqttInterval, "stunMqtt_mqttStunInterval", &dialerconfig_tbl_t::stunMqtt_mqttStunInterval},
        {cellularInterval, "stunMqtt_cellularIntervalWhenMqttIsWorking",
         &dialerconfig_tbl_t::stunMqtt_cellularIntervalWhenMqttIsWorking},
    };
    for (const auto &i : intervals) {
        // A zero interval keeps the stored one. With both at zero the call returns VTL_NO_ERROR
        // without running a statement.
        if (i.interval == 0) {
            continue;
        }
        db_internal::Params params;
        params.integer(i.column, i.interval);
        const uint32_t result = shmem_setters::storeValues(db_tables::dialerConfig, 0, params, kStarred);
        if (result != VTL_NO_ERROR) {
            return result;
        }
    }
    // Reached only when the statements above have succeeded, so a failure on the second interval
    // also keeps the first out of shared memory.
    for (const auto &i : intervals) {
        if (i.interval != 0) {
            shm->dialerConfig.*i.field = i.interval;
        }
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_programProgramGsmJammingDetection(uint8_t radio, uint8_t cellular)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Any nonzero radio value counts as 10 here, while cellular is added as given: radio 3 with
    // cellular 1 makes 11.
    const int32_t sequenceReply = (radio != 0 ? kJammingRadioWeight : 0) + cellular;
    db_internal::Params params;
    params.integer("jamming_sequenceReplyDetection", sequenceReply)
        .integer("jamming_radioJammingDetection", radio)
        .integer("jamming_cellularJammingDetection", cellular);
    const uint32_t result = shmem_setters::storeValues(db_tables::panel_config, 0, params, kStarred);
    if (result == VTL_NO_ERROR) {
        // The shared field is a plain flag while the column holds the weighted sum: 11 in the row
        // becomes 1 here.
        shm->jamming.jamming_sequenceReplyDetection = sequenceReply != 0 ? 1 : 0;
        shm->jamming.jamming_radioJammingDetection = radio;
        shm->jamming.jamming_cellularJammingDetection = cellular;
    }
    return result;
}

// Puts a dialer with this id in place of an existing STUN one, or into a free slot. The slot is
// chosen and checked before the database is touched, and it is filled only after the INSERT
// succeeds.
uint32_t vtldb_programPingDestinationAddress(uint8_t dialerId, uint8_t /*ignored*/, uint8_t commType,
                                             uint8_t commChannel, const char *address, uint16_t port)
{
    if (dialerId < kFirstDialerId || dialerId > MAX_DIALERS || address == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    int slot = -1;
    // Counting down makes the last free slot seen the lowest one, and a match on the id ends the
    // search and wins over it. With slots holding ids 3, 0, 0, 5, id 7 gets slot 1 and id 3 gets
    // slot 0.
    for (int i = MAX_DIALERS - 1; i >= 0; --i) {
        if (shm->Dialers[i].dialers_id == dialerId) {
            slot = i;
            break;
        }
        if (shm->Dialers[i].dialers_id == 0) {
            slot = i; // the lowest free slot, unless the id turns up
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "dialerInd=%d", slot);
    // Neither the id nor a free slot was found, so the table is full.
    if (slot < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't save dialer data in shmem->Dialers!");
        return VTL_INVALID_PARAMETER;
    }
    dialers_tbl_t &dialer = shm->Dialers[slot];
    // The type matters only when the slot already holds this id. A free slot has id 0, which
    // dialerId cannot be after the range check.
    if (dialer.dialers_id == dialerId && dialer.dialers_commType != DIALER_COMM_TYPE_STUN) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "The existing dialer cannot be modified because its type is not STUN (id = %d, type = %d).",
                   static_cast<int>(dialerId), static_cast<int>(dialer.dialers_commType));
        return VTL_INVALID_PARAMETER;
    }

    char text[DIALER_ADDRESS_SIZE] = {};
    // The address is cut to the buffer once, and the same text then goes to the row and to the
    // shared slot.
    vtlutils_strlcpy(text, address, sizeof text);
    db_internal::Params key;
    key.integer("dialers_id", dialerId);
    static const char kDelete[] = "DELETE FROM dialers WHERE dialers_id = ?1";
    // Deleting first lets one INSERT serve both a new and an existing id. A failure here is only
    // logged, and the result of the INSERT decides the answer.
    if (transact_getreclist(nullptr, kDelete, key.record()) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, shmem_setters::kSqlError, kDelete);
    }
    static const char kInsert[] = "INSERT INTO dialers (dialers_id, dialers_commType, dialers_commChannel, "
                                  "dialers_srvPort, dialers_ipOrDomain) VALUES (?1, ?2, ?3, ?4, ?5)";
    db_internal::Params row;
    row.integer("dialers_id", dialerId)
        .integer("dialers_commType", commType)
        .integer("dialers_commChannel", commChannel)
        .integer("dialers_srvPort", port)
        .text("dialers_ipOrDomain", text);
    const uint32_t result = transact_getreclist(nullptr, kInsert, row.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, shmem_setters::kSqlError, kInsert);
        return result;
    }
    // Writing the id is what turns a free slot into a used one, so the dialers are recounted
    // below.
    dialer.dialers_id = dialerId;
    dialer.dialers_commType = commType;
    dialer.dialers_commChannel = commChannel;
    dialer.dialers_srvPort = port;
    vtlutils_strlcpy(dialer.dialers_ipOrDomain, text, sizeof dialer.dialers_ipOrDomain);
    vtldb_recountDialers(shm);
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateVideoServerAddress(const char *address, uint32_t slot)
{
    // Here slot is an index from 0 to MAX_DIALERS - 1, not a dialer id as in
    // vtldb_programPingDestinationAddress.
    if (slot >= MAX_DIALERS || address == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    dialers_tbl_t &dialer = shm->Dialers[slot];
    vtlutils_strlcpy(dialer.dialers_ipOrDomain, address, sizeof dialer.dialers_ipOrDomain);
    static const char kSql[] = "UPDATE dialers SET dialers_ipOrDomain = ?1 WHERE dialers_id = ?2";
    db_internal::Params params;
    // The text is bound from the shared field, so the row gets the address as cut to that field's
    // size. The row is found by the id held in the slot, not by the slot number.
    params.text("dialers_ipOrDomain", dialer.dialers_ipOrDomain).integer("dialers_id", dialer.dialers_id);
    if (transact_getreclist(nullptr, kSql, params.record()) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, shmem_setters::kSqlError, kSql);
        // A failed statement gives the same code as a bad slot or a null address; the log line
        // tells them apart.
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return VTL_NO_ERROR;
}

} // extern "C"
