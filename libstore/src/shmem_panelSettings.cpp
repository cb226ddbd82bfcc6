// Panel-wide options: programming switches, run-time flags, one-field
// setters of panel_config and panel_status, delays (see shmem_panelSettings.h).

#include "shmem_panelSettings.h"

#include "common_vtl.h"
#include "db_PanelStatus.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_setters.h"

namespace {

using shmem_setters::OnFailure;
using shmem_setters::setShared;
using shmem_setters::writable;

// The delay setter keeps its two failures apart: this code for a zero delay, where nothing has
// been changed, and the next one for a failed store, which comes after the shared fields were set.
constexpr uint32_t kDelayRefused = VTL_INVALID_PARAMETER;
constexpr uint32_t kDelayNotStored = VTL_DB_INTERNAL;
constexpr char kNoArea[] = "Can't open shared memory!";
// Gives text and level only. The third member, which the delay setter fills with a result code,
// keeps its default here.
constexpr OnFailure kForQuery{"SQL error for query: %s", VTLLOG_LEVEL_ERROR};

// Shared field first, then its column of a single-row table.
template <typename Set>
uint32_t setColumn(const db_table::Table &t, const char *column, Set set, const OnFailure &onFailure = {})
{
    // Without a writable area neither the field nor the column is changed.
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    set(*shm);
    // Only the area and the column name are passed, not the value, so the field has to be set
    // before this call. If the store fails, the shared field is not put back.
    return shmem_setters::store(t, *shm, 0, {column}, onFailure);
}

// The column name and the field assigned in set must belong together. The name is a plain string,
// so the compiler cannot notice a mismatch.
template <typename Set> uint32_t setPanelConfig(const char *column, Set set, const OnFailure &onFailure = {})
{
    return setColumn(db_tables::panel_config, column, set, onFailure);
}

// A panel_status flag that runs no statement when it already holds value.
uint32_t setPanelStatusOnChange(const char *column, uint8_t panelstatus_tbl_t::*field, uint8_t value)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // The comparison is with the shared field, not with the table. A repeated value therefore
    // returns success without looking at what the column holds.
    if (shm->controlPanelStatus.*field == value) {
        return VTL_NO_ERROR;
    }
    shm->controlPanelStatus.*field = value;
    return shmem_setters::store(db_tables::panel_status, *shm, 0, {column});
}

} // namespace

extern "C" {

// ---- Programming switches ---------------------------------------------------------------

uint32_t vtldb_setProgram90(uint8_t value)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    panelstatus_tbl_t &panel = shm->controlPanelStatus;
    // The shared value changes in every case. Only the saving depends on prog91Enable, so programs
    // reading the area see the new switch at once.
    panel.prog90Enable = value;
    // While prog91Enable is 0 the new value lives in the shared area only. Example: with it at 0,
    // setting 1 here leaves the column alone, and a later vtldb_setProgram91(1) picks the 1 up
    // from the shared field and saves it.
    if (panel.prog91Enable == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The PG90 value will not be saved in the DB");
        return VTL_NO_ERROR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The PG90 value will be saved in the DB, _prog90Enable = %d",
               static_cast<int>(value));
    return shmem_setters::store(db_tables::panel_status, *shm, 0, {"prog90Enable"});
}

uint32_t vtldb_setProgram91(uint8_t value)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    panelstatus_tbl_t &panel = shm->controlPanelStatus;
    panel.prog91Enable = value;
    // Switching off saves 0 for prog90Enable but leaves its shared field alone. Example: with
    // shared prog90Enable 1, value 0 saves the pair 0 and 0, and a later value 1 saves 1 and 1.
    const uint8_t savedPg90 = value != 0 ? panel.prog90Enable : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Save in DB: _prog90Enable  = %d, _prog91Enable  = %d ",
               static_cast<int>(savedPg90), static_cast<int>(value));
    // The values are given explicitly because the saved prog90Enable can differ from the shared
    // one. A store that takes its values from the area would save the wrong one when switching
    // off.
    db_internal::Params params;
    params.integer("prog91Enable", value).integer("prog90Enable", savedPg90);
    return shmem_setters::storeValues(db_tables::panel_status, 0, params);
}

// ---- Run-time flags -----------------------------------------------------------------------

uint32_t vtldb_setBaudRateLevel(uint8_t level)
{
    // The noDBParameters fields have no column, so this setter and the similar ones below run no
    // statement. The trailing arguments are the result, text and level for an area that cannot be
    // opened.
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._baudRateLevel = level; }, VTL_NULL_POINTER,
                     kNoArea, VTLLOG_LEVEL_ERROR);
}

uint32_t vtldb_setBaudRateChanged(uint8_t flag)
{
    return setShared(
        [&](shared_memory_s &shm) {
            shm.noDBParameters._isBaudRateChanged = flag;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "_isBaudRateChanged  = %d", static_cast<int>(flag));
        },
        VTL_NULL_POINTER, kNoArea, VTLLOG_LEVEL_ERROR);
}

uint8_t vtldb_getBaudRateChanged(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Without the area the answer is 0, the same as for a cleared flag. Only the log line tells a
    // caller's maintainer the two apart.
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", kNoArea);
        return 0;
    }
    return shm->noDBParameters._isBaudRateChanged;
}

uint32_t vtldb_setRssiReportJammingState(uint8_t state)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._rssiReportJammingState = state; },
                     VTL_NULL_POINTER, kNoArea, VTLLOG_LEVEL_ERROR);
}

uint32_t vtldb_setCancelForceReboot(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._cancelForceReboot = flag; }, VTL_NULL_POINTER,
                     kNoArea, VTLLOG_LEVEL_ERROR);
}

uint8_t vtldb_getCancelForceReboot(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // As with the baud-rate flag, a missing area reads as 0, meaning no cancel is set.
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", kNoArea);
        return 0;
    }
    return shm->noDBParameters._cancelForceReboot;
}

uint32_t vtldb_updatePowerSavingModeActive(uint32_t state)
{
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->controlPanelStatus.power_cp_powerState = state;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Power Save Mode to state = %d", static_cast<int>(state));
    // The battery values are handed back as the area holds them now, so this call supplies a new
    // power state only. Its result is returned unchanged.
    return vtldb_updatePowerBatteryState(state, shm->controlPanelStatus.power_cp_lowBattery,
                                         shm->controlPanelStatus.power_cp_deadBattery,
                                         shm->noDBParameters._batteryState);
}

// ---- One-field setters --------------------------------------------------------------------------

uint32_t vtldb_setEntryExitBeepsInPanel(uint8_t flag)
{
    // The shared field sits in the sound record, while its column belongs to panel_config. The
    // grouping in the area does not tell which table a field is stored in.
    return setPanelConfig("sound_entryExitBeepsInPanel",
                          [&](shared_memory_s &shm) { shm.sound.sound_entryExitBeepsInPanel = flag; });
}

uint32_t vtldb_setSilentPanic(uint8_t flag)
{
    return setPanelConfig("sound_enableSilentPanic",
                          [&](shared_memory_s &shm) { shm.sound.sound_enableSilentPanic = flag; });
}

uint32_t vtldb_setUnlockButtonDurationAfterDisarm(uint16_t value)
{
    return setPanelConfig("panel_danalocks_unlock_button_duration_after_disarm", [&](shared_memory_s &shm) {
        shm.panelParameters.panel_danalocks_unlock_button_duration_after_disarm = value;
    });
}

uint32_t vtldb_setlinkedDanalockForUnlock(uint8_t value)
{
    return setPanelConfig("panel_danalocks_linked_danalock_for_unlock", [&](shared_memory_s &shm) {
        shm.panelParameters.panel_danalocks_linked_danalock_for_unlock = value;
    });
}

uint32_t vtldb_enableMagneticsEvents(uint8_t flag)
{
    // Passing kForQuery changes how a failed store is logged, not the order of work: the shared
    // flag is set first here too.
    return setPanelConfig(
        "panel_magnets_magneticsEvents",
        [&](shared_memory_s &shm) { shm.panelParameters.panel_magnets_magneticsEvents = flag; }, kForQuery);
}

uint32_t vtldb_enableLed(uint8_t flag)
{
    return setPanelConfig(
        "panel_config_enableLed", [&](shared_memory_s &shm) { shm.panelParameters.panel_config_enableLed = flag; },
        kForQuery);
}

uint32_t vtldb_updateUartpKeepAlivePrintPeriod(uint8_t seconds)
{
    return setPanelConfig(
        "drtevkosolution_uart_print_seconds",
        [&](shared_memory_s &shm) { shm.otherParameters.drtevkosolution_uart_print_seconds = seconds; }, kForQuery);
}

uint32_t vtldb_enableDrTevkoHomeSolution(uint8_t value)
{
    return setPanelConfig(
        "drtevkosolution_ctrl", [&](shared_memory_s &shm) { shm.otherParameters.drtevkosolution_ctrl = value; },
        kForQuery);
}

uint32_t vtldb_updateSDButtonStatus(uint8_t value)
{
    // Goes through setColumn, so the store runs on each call with a writable area, even for an
    // unchanged value. The two setters below skip it in that case.
    return setColumn(db_tables::panel_status, "callSDButtonStatus",
                     [&](shared_memory_s &shm) { shm.controlPanelStatus.callSDButtonStatus = value; });
}

uint32_t vtldb_updateChimeButtonStatus(uint8_t value)
{
    // The member pointer selects the field that is compared and set, the string selects the
    // column. Both must be changed together.
    return setPanelStatusOnChange("chimeButtonStatus", &panelstatus_tbl_t::chimeButtonStatus, value);
}

uint32_t vtldb_updateInstallationCompleteIndication(uint8_t value)
{
    return setPanelStatusOnChange("installationCompleteIndication", &panelstatus_tbl_t::installationCompleteIndication,
                                  value);
}

// ---- Delays -------------------------------------------------------------------------------------------

uint32_t vtldb_updateTimerDelay(timerDelay_s delays, uint16_t ringingDuration, uint8_t sirenDuration)
{
    // Checked before the area is opened, so a refusal changes nothing. One zero is enough to
    // refuse the whole set. The ringing duration and the sectimers entries are not checked and may
    // be 0.
    if (delays.timerDelay_entryTimer == 0 || delays.timerDelay_exitTimer == 0 ||
        delays.timerDelay_partArmEntryTimer == 0 || delays.timerDelay_partArmExitTimer == 0 || sirenDuration == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't update the delays because entryTimer, exitTimer, partArmEntryTimer, "
                                        "partArmExitTimer or sirenDuration is 0.");
        return kDelayRefused;
    }
    shared_memory_s *shm = writable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Fields are copied one by one, not as a whole structure, because the ringing duration inside
    // delays is not used. It comes from its own parameter.
    timerDelay_s &stored = shm->timerDelay;
    stored.timerDelay_entryTimer = delays.timerDelay_entryTimer;
    stored.timerDelay_exitTimer = delays.timerDelay_exitTimer;
    stored.timerDelay_partArmEntryTimer = delays.timerDelay_partArmEntryTimer;
    stored.timerDelay_partArmExitTimer = delays.timerDelay_partArmExitTimer;
    for (size_t group = 0; group < SECTIMERS_PARTITION_GROUPS; ++group) {
        stored.sectimers[group] = delays.sectimers[group];
    }
    stored.voiceExtenders_phoneCallRingingDuration = static_cast<uint8_t>(ringingDuration);
    // The siren duration belongs to the sound record in the area but is saved together with the
    // four timers, in the same panel_config row.
    shm->sound.sound_sirenDuration = sirenDuration;

    // The third member makes a failed store carry this setter's own result code, and the level is
    // fatal for both tables.
    const OnFailure notStored{shmem_setters::kSqlError, VTLLOG_LEVEL_FATAL, kDelayNotStored};
    // All shared fields are already set at this point. A failure here returns before any
    // sec_timers row is written, while the area keeps the new delays.
    if (shmem_setters::store(db_tables::panel_config, *shm, 0,
                             {"timerDelay_entryTimer", "timerDelay_exitTimer", "timerDelay_partArmEntryTimer",
                              "timerDelay_partArmExitTimer", "sound_sirenDuration"},
                             notStored) != VTL_NO_ERROR) {
        return kDelayNotStored;
    }
    // One row per partition group, with the group number as the row id: group 0 goes to row 0. The
    // first failure ends the loop, so rows of lower groups are already stored and those of higher
    // groups are not.
    for (int32_t group = 0; group < static_cast<int32_t>(SECTIMERS_PARTITION_GROUPS); ++group) {
        if (shmem_setters::store(db_tables::sec_timers, *shm, group, {"KF", "TR", "RULE"}, notStored) != VTL_NO_ERROR) {
            return kDelayNotStored;
        }
    }
    return VTL_NO_ERROR;
}

} // extern "C"
