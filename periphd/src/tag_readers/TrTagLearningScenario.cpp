// Learning new tags through an Lq5 or a keypad.
#include "tag_readers/TrTagLearningScenario.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "db_Tags.h"
#include "db_Users.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "tag_readers/TrKpd.h"
#include "tag_readers/TrKpdSecurityScenario.h"
#include "vtlmqttc.h"

#include <cstring>

namespace {

// Time a reader waits for a tag before its wait timer runs out: 20000 ms, which is 20 s.
constexpr long kLearningWaitMs = 20000;
constexpr uint32_t kTagDeviceType = 37; // a tag as the back end knows it
constexpr uint32_t kStatusDuplicate = 12;
constexpr uint32_t kNoTagIndex = 33; // no tag: serial 0 or a tag item that could not be decoded

} // namespace

// ---- The Lq5 ---------------------------------------------------------------------------------

void TrTagLearningScenario::StartWaitTagPresentTimer(TagReader &reader)
{
    startTimer(*reader.waitTagPresentTimer, kLearningWaitMs);
}

// All Lq5 readers share this object, so a start on one of them forgets the tag-shown reader for
// the whole group. Until TagUiHandler sets the id again, StopScenario ends without a learning
// beep.
int TrTagLearningScenario::StartScenario(TagReader &reader)
{
    StartWaitTagPresentTimer(reader);
    learningReaderId = 0;
    return 0;
}

int TrTagLearningScenario::TagUiHandler(TagReader &reader, bool, uint64_t tagSerial, E_TagType &tagType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TAG ID %lld\n", static_cast<long long>(tagSerial));
    learningReaderId = reader.getRfId();
    // Braces zero the struct, so a field not set below goes out as 0 and not as stack content.
    S_Periphd_TagPresented presented{};
    presented.tagType = tagType;
    presented.serialNumber = tagSerial;
    presented.readerRfId = reader.getRfId();
    // A failed publish is logged and nothing more: learningReaderId stays set, so this reader
    // still gives the beep when the learning ends.
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof presented, MOD_NAME,
                                PERIPHD_TAG_LEARNING_TAG_PRESENTED, TOPIC_DEVICE_MANAGER, &presented) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TR #%d: the presented tag was not published", reader.getRfId());
    }
    return 0;
}

int TrTagLearningScenario::StopScenario(TagReader &reader, bool success)
{
    TrBaseScenario::StopScenario(reader, success);
    // 0 means no reader was shown a tag. With readers 3, 5 and 7 stopped in turn after a tag on 5,
    // reader 3 returns here, 5 beeps and clears the id, and 7 then finds 0.
    if (learningReaderId == 0 || learningReaderId != reader.getRfId()) {
        return 0;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (success) {
        GoodLearningBeep(area, reader.getRfId());
    } else {
        BadLearningBeep(area, reader.getRfId());
    }
    learningReaderId = 0;
    return 0;
}

// ---- The keypad ------------------------------------------------------------------------------

int TrKpdLearningScenario::StartScenario(TagReader &reader)
{
    // The whole learning runs inside this call, without a wait timer, so lastTagSerial must hold
    // the presented tag before the scenario starts.
    const uint64_t serial = reader.lastTagSerial;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrKpdLearningScenario Learning Tag Scenario sn[%lld] \n",
               static_cast<long long>(serial));
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Row 0 of each table is its header, copied out here. Without shared memory the copies stay
    // zero, firstFreeTagIndex reads 0 and the full-table branch below refuses the tag.
    users_header_s users{};
    tags_header_s tags{};
    if (area != nullptr) {
        std::memcpy(&users, &area->users[0], sizeof users);
        std::memcpy(&tags, &area->tags[0], sizeof tags);
    }
    tags_tbl_t record{};
    record.tag_serialNumber = serial;
    record.tag_userId = static_cast<uint8_t>(users.currentUserId);
    const uint8_t control = static_cast<uint8_t>(TrKpdSecurityScenario::volume(reader) + kKpdControlReply);
    S_Periphd_ExitLearnModeCmd exit{};
    // Any value other than 0 refuses the tag. A missing tag gets index 33 without a table search,
    // so it takes the same path as a serial that is already stored.
    const uint32_t duplicate = TrKpd::isNoTag(serial) ? kNoTagIndex : vtldb_checkTagSerialNumberIndex(serial);
    if (duplicate != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Duplicate serial number for tag index: %d", duplicate);
        BackendReport::getInstance()->sendDeviceStatusChangedEvent(static_cast<uint8_t>(duplicate), kTagDeviceType,
                                                                   kStatusDuplicate, false, false);
        TrKpdSecurityScenario::SendRequestNotApprovedByMaster(reader, kKpdStateDisarmed, 0, control);
    } else if (tags.firstFreeTagIndex == 0) {
        // Every row is in use: nothing is written (row 0 holds the header).
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TR: the tags table is full, tag sn[%lld] not learned",
                   static_cast<long long>(serial));
        TrKpdSecurityScenario::SendRequestNotApprovedByMaster(reader, kKpdStateDisarmed, 0, control);
    } else if (vtldb_insertTagByIndex(&record, static_cast<int32_t>(tags.firstFreeTagIndex), 1) == 0) {
        // The exit message gets its success flag and the new index after the insert has returned
        // 0; on the other paths both remain 0.
        exit.success = 1;
        exit.word1 = tags.firstFreeTagIndex;
        SendLearningSuccessful(reader);
        sendDeviceAddedEvent(tags.firstFreeTagIndex, serial);
    }
    // Sent for a stored tag and a refused one alike, so learn mode is left after a single
    // presentation.
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof exit, MOD_NAME,
                                PERIPHD_EXIT_LEARN_MODE, TOPIC_DEVICE_MANAGER, &exit) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Exit learning is fail");
    }
    // Nothing in this method sets learningReaderId. With the id at 0 the base scenario is stopped
    // and no Lq5 beep follows, whatever the success argument says.
    return TrTagLearningScenario::StopScenario(reader, true);
}

int TrKpdLearningScenario::SendLearningSuccessful(TagReader &reader)
{
    // The keypad is told of the success with the reply to an approved unset request, showing the
    // disarmed state.
    return TrKpdSecurityScenario::SendUnsetRequestApproved(
        reader, kKpdStateDisarmed, 0, static_cast<uint8_t>(TrKpdSecurityScenario::volume(reader) + kKpdControlReply));
}

void TrKpdLearningScenario::sendDeviceAddedEvent(uint32_t index, uint64_t)
{
    BackendReport::getInstance()->sendDeviceAddedEvent(static_cast<uint8_t>(index), kTagDeviceType, 0);
}
