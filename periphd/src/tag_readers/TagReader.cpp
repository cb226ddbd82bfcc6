// The base of the scenario-driven tag readers.
#include "tag_readers/TagReader.h"

#include "DeviceDB.h"
#include "db_PlimsotKeys.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "tag_readers/TrBaseScenario.h"
#include "vtllog.h"
#include "vtlutils_panelstate.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

// Connects one reader to the scenario that is handling it. Security messages, learning commands
// and timer expiries arrive here and are passed to currentScenario, which may be null and is
// tested before use. Five timers bound the interaction: three of them end or interrupt the
// scenario, one forgets the last tag and one lifts the tag block. An expiry works only while it
// holds the registry lock, and does nothing once destruction has begun. Settings are read from the
// reader's record in shared memory and not kept here.
TagReader::TagReader(uint8_t rfId)
    : Device(rfId), waitTagPresentTimer(std::make_unique<CTimer<TagReader>>(this)),
      forceTimer(std::make_unique<CTimer<TagReader>>(this)), tagValidTimer(std::make_unique<CTimer<TagReader>>(this)),
      tagBlockTimer(std::make_unique<CTimer<TagReader>>(this)),
      securityAnswerTimer(std::make_unique<CTimer<TagReader>>(this))
{
    SetIsWorDevice(true);
}

TagReader::~TagReader()
{
    m_destroying = true;
    waitTagPresentTimer->Stop();
    forceTimer->Stop();
    tagValidTimer->Stop();
    tagBlockTimer->Stop();
    securityAnswerTimer->Stop();
}

// Id 0 and ids from TAGREADERS_SHMEM_RECORDS upwards have no record. The result points into the
// shared area itself, so it shows the present settings, and callers must test it for null.
const tagreaders_tbl_t *TagReader::readerRecord() const
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t id = getRfId();
    return area == nullptr || id == 0 || id >= TAGREADERS_SHMEM_RECORDS ? nullptr : &area->TagReaders[id];
}

bool TagReader::isAuthenticationMode() const
{
    const tagreaders_tbl_t *r = readerRecord();
    return r != nullptr && r->tagReaders_lq5_functionality == kTrAuthenticationMode;
}

uint32_t TagReader::readerSerial() const
{
    const Devices_s *r = row();
    return r == nullptr ? 0 : r->serialNumber;
}

void TagReader::OnStart()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tag reader Timer started");
}

void TagReader::OnStop()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tag reader Timer Stopped");
}

void TagReader::OnTimeOut(void *timerId)
{
    // A timer thread: the reader and its scenario are used under the
    // registry lock, as the message thread uses them.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tag reader timer timed out");
    // A stopped timer has a null id (see isRunning), so without this test a null timerId would
    // match the first stopped timer below and could end a running scenario.
    if (timerId == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "undentified timer expired");
        return;
    }
    if (timerId == waitTagPresentTimer->GetTimerId()) {
        if (currentScenario != nullptr) {
            currentScenario->StopScenario(*this, true);
        }
        // Needed even after StopScenario: with no current scenario nothing else stops this timer,
        // and a timer that keeps its id still counts as running.
        waitTagPresentTimer->Stop();
    } else if (timerId == forceTimer->GetTimerId()) {
        if (currentScenario != nullptr) {
            currentScenario->StopScenario(*this, true);
        }
        forceTimer->Stop();
    } else if (timerId == tagBlockTimer->GetTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG blocking timer expired");
        // Stopping clears the timer id, which is what tagTakenBeforeValidation looks at; until
        // then further tags are turned away.
        tagBlockTimer->Stop();
    } else if (timerId == tagValidTimer->GetTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG Valid timer expired");
        tagValidTimer->Stop();
        // From here on the last tag no longer counts: look-ups by lastTagSerial, such as the
        // security level or the initiator, stop finding its user.
        lastTagSerial = 0;
        lastTagUidLength = 0;
    } else if (timerId == securityAnswerTimer->GetTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s #%d: no answer of security", Name(), getRfId());
        // Stopped before the scenario is told, so that a handler which starts the timer again does
        // not have its new wait cancelled.
        securityAnswerTimer->Stop();
        if (currentScenario != nullptr) {
            currentScenario->SecurityAnswerTimedOut(*this);
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "undentified timer expired");
    }
}

int TagReader::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    if (topicId == TOPIC_MULTICAST_SECURITY_UPDATE_STATE) {
        if (command != SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: Unsupported Internal Security Command\n", Name());
            return 0;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: Internal Security Message received\n", Name());
        if (currentScenario == nullptr) {
            return 0;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: Scenario [%x]\n", Name(), currentScenario->id());
        return currentScenario->SecurityResponse(*this, topicId, command, length, data);
    }
    if (topicId != TOPIC_DEVICE_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: Unsupported Topic\n", Name());
        return 0;
    }
    switch (command) {
    case PERIPHD_LQ5_ENTER_TAG_LEARNING:
        vtldb_syncPlimsotKeys();
        SetTagLearningScenario();
        if (currentScenario != nullptr) {
            // Called on the pointer as SetTagLearningScenario left it, so the scenario must be set
            // before this step.
            currentScenario->StartScenario(*this);
        }
        return 0;
    case PERIPHD_LQ5_EXIT_TAG_LEARNING:
        // An exit that comes late or twice must not cut short another interaction, such as an
        // arming, so it acts on the learning scenario alone.
        if (currentScenario != nullptr && currentScenario->id() == TR_TAG_LEARNING_SCENARIO) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s #%d: Exit Learning Mode\n", Name(), getRfId());
            // The first payload byte is the stop flag; an empty or null payload counts as false.
            currentScenario->StopScenario(*this, length >= 1 && data != nullptr && data[0] != 0);
        }
        return 0;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: Unsupported Internal Security Command\n", Name());
        return 0;
    }
}

bool TagReader::IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                    devicePartitionInformation_t &partition, DeviceDetectionSrtSrfPoseseType_t &kind)
{
    // A tamper carries no detection kind, so this is set whatever the answer. Example: a back
    // tamper opening with the partition in STATE_ARM and the zone not bypassed gives true; the
    // closing gives false.
    kind = DEVICE_DETECTION_NONE;
    return command != MAX_SEC_CMD && partition.state != STATE_DISARM && !vtlutils_isZoneBypassed(getGlobalId(), 0) &&
           (event == BACK_TAMPER_OPEN_EVENT || event == FRONT_TAMPER_OPEN_EVENT);
}

void TagReader::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
        break;
    case BACK_TAMPER_CLOSE_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_CLOSE);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: Unsupported ovar event type: %d \n", Name(), event);
        break;
    }
    // Reached for unsupported events too: they change no tamper bit but still get a log entry.
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

// Reads the reader's present state, so call it after lastTagSerial and the scenario are set and
// before StopScenario puts the reader to sleep. The serial is padded to 16 hex digits: 0x1A prints
// as 000000000000001A.
void TagReader::writeTagEventToSystemLog()
{
    char text[200] = {};
    std::snprintf(text, sizeof text,
                  "State [ TAG EVENT ] LQ5Id  [ %d ] TagSN [%016" PRIX64 "], TagId [ %d ] TagEvent [ %s ]", getRfId(),
                  lastTagSerial, getTagUserId(lastTagSerial),
                  currentScenario != nullptr ? currentScenario->GetNameString() : "UNKNOWN");
    LOG_system_event(17, text);
}
