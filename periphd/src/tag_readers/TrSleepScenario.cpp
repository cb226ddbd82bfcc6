// The sleep scenarios of the Lq5 and the keypad.
#include "tag_readers/TrSleepScenario.h"

#include "DevMgr.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "tag_readers/TrKpdSecurityScenario.h"

namespace {

// The next scenario that the reader's Set... call selected, started.
int startSelected(TagReader &reader)
{
    return reader.currentScenario != nullptr ? reader.currentScenario->StartScenario(reader) : -1;
}

bool entryBeepsEnabled(const TagReader &reader)
{
    const tagreaders_tbl_t *record = reader.readerRecord();
    return record != nullptr && record->tagReaders_lq5_enableEntryBeeps != 0;
}

bool perimeterWithFull()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0;
}

} // namespace

// ---- The Lq5 ---------------------------------------------------------------------------------

int TrSleepScenario::TagUiHandler(TagReader &reader, bool, uint64_t tagSerial, E_TagType &)
{
    reader.SetTagScenario(tagSerial);
    return startSelected(reader);
}

int TrSleepScenario::CloneTagUiHandler(TagReader &reader)
{
    reader.SetTagScenario(reader.lastTagSerial);
    return reader.currentScenario != nullptr ? reader.currentScenario->CloneTagUiHandler(reader) : -1;
}

int TrSleepScenario::SecurityUpdateToArmResponse(TagReader &reader, sec_partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSleepScenario::SecurityUpdateToArmResponse");
    reader.exitBeepsPlayed = false;
    return 0;
}

int TrSleepScenario::SecurityUpdateToEntryTimeResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSleepScenario: SecurityUpdateToEntryTimeResponse");
    if (entryBeepsEnabled(reader)) {
        entryBeeps(vtldb_getSharedMemory(), reader.getRfId(), p);
    }
    return 0;
}

int TrSleepScenario::SecurityUpdateToAlarmResponse(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSleepScenario::SecurityUpdateToAlarmResponse()");
    if (beepsEndTime > board_time()) {
        StopAllBeeps(vtldb_getSharedMemory(), reader.getRfId());
    }
    return 0;
}

int TrSleepScenario::SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSleepScenario: SecurityUpdateToDisarmResponse");
    const shared_memory_s *area = vtldb_getSharedMemory();
    bool sent = false;
    if (reader.exitBeepsPlayed) {
        GoodDisarmBeeps(reader, area, reader.getRfId());
        reader.exitBeepsPlayed = false;
        sent = true;
    }
    if (!entryBeepsEnabled(reader)) {
        return 0;
    }
    if (reader.armSentByMe) {
        if (!sent) {
            GoodDisarmBeeps(reader, area, reader.getRfId());
        }
        reader.exitBeepsPlayed = false;
        reader.armSentByMe = false;
    } else if (beepsEndTime > board_time()) {
        StopAllBeeps(area, reader.getRfId());
    }
    return 0;
}

// ---- The keypad ------------------------------------------------------------------------------

int TrKpdSleepScenario::CodeUiHandler(TagReader &reader, const std::string &code)
{
    reader.SetCodeScenario(code);
    return startSelected(reader);
}

int TrKpdSleepScenario::CodeAndTagUiHandler(TagReader &reader, const std::string &code, uint64_t tagSerial)
{
    reader.SetCodeAndTagScenario(code, tagSerial);
    return startSelected(reader);
}

int TrKpdSleepScenario::TagUiHandler(TagReader &reader, bool, uint64_t tagSerial, E_TagType &)
{
    reader.SetTagScenario(tagSerial);
    return startSelected(reader);
}

int TrKpdSleepScenario::SecurityUpdateToArmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSleepScenario::SecurityUpdateToArmResponse()");
    if (!reader.armSentByMe) {
        return 0;
    }
    TrKpdSecurityScenario::SendArmEventToServer(reader, p, false);
    if (p == PARTITION_FULL && perimeterWithFull()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Duplicate Arm: Wait for next(perimeter) arm response");
    } else {
        reader.armSentByMe = false;
    }
    return 0;
}

int TrKpdSleepScenario::SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition p)
{
    reader.exitBeepsPlayed = false;
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t status = area == nullptr ? 0 : area->controlPanelStatus.partitions[p].armedAfterAlarm & 1;
    const uint8_t control =
        static_cast<uint8_t>(TrKpdSecurityScenario::volume(reader) + (reader.disarmSentByMe ? 1 : 0));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "About to call SendUnsetRequestApproved(), statusBits=0x%x, controlBits=0x%x",
               status, control);
    const int rc = TrKpdSecurityScenario::SendUnsetRequestApproved(reader, kKpdStateDisarmed, status, control);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SendUnsetRequestApproved failed ret = %d", rc);
    }
    reader.exitBeepsPlayed = false;
    reader.disarmSentByMe = false;
    return 0;
}

int TrKpdSleepScenario::SecurityUpdateToAlarmResponse(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSleepScenario::SecurityUpdateToAlarmResponse()");
    TrKpdSecurityScenario::SendUnsetRequestApproved(reader, kKpdStateAlarm, 1, TrKpdSecurityScenario::volume(reader));
    reader.exitBeepsPlayed = false;
    reader.disarmSentByMe = false;
    StopScenario(reader, true);
    return 0;
}

int TrKpdSleepScenario::SecurityUpdateToEntryTimeResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSleepScenario::SecurityUpdateToEntryTimeResponse()");
    return entryBeeps(reader, p);
}

int TrKpdSleepScenario::entryBeeps(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrKpdSleepScenario::entryBeeps()");
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return -1;
    }
    // Day and night use the part-arm entry delay (the Lq5 also the annex).
    const bool partial = p == PARTITION_DAY || p == PARTITION_NIGHT;
    const uint8_t delay = static_cast<uint8_t>(partial ? area->timerDelay.timerDelay_partArmEntryTimer
                                                       : area->timerDelay.timerDelay_entryTimer);
    return TrKpdSecurityScenario::SendRequestApprovedByMaster(
        reader, kKpdStateDisarmed, area->controlPanelStatus.partitions[p].armedAfterAlarm & 1,
        static_cast<uint8_t>(TrKpdSecurityScenario::volume(reader) + kKpdControlEntryBeeps), delay);
}
