// Builders of the events users cause: access, alarm cancel and restore, arming
// and disarming, lock changes, panic, duress, system messages and fog
// generators.

#include "common_vtl.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "vtlmqttc.h"

#include <cstring>

namespace {

using msgkit::refuse;
constexpr auto in = msgkit::logEntry;

using msgkit::Builder;
using msgkit::deviceTypeOf;
using msgkit::linkQualityOf;
using msgkit::localIdOf;
using msgkit::radioLevelOf;

// Also the device type that sendPanel in the builder uses for panel events.
constexpr uint32_t kPanelType = 8;
// Highest index into the Devices rows, used as an inclusive bound, so a check against it must be
// "greater than".
constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;
constexpr uint32_t kUsers = 32;
// Lies above kUsers, yet UCU treats it like user 0: nobody to report, so the event goes out only
// when the always-send option is on.
constexpr uint32_t kNoUser = 999;
// Written in place of user 32 when arming or disarming comes from the panel itself.
constexpr uint32_t kPanelUser = 998;
constexpr char kLibrarySender[] = "LIBMESGR";
constexpr uint8_t kSecurity = POSESE_CLASS_SECURITY;
constexpr uint32_t kNone = POSESE_EVENT_STATUS_NONE;

// Both types count as readers: UCC and UCU write a local id into the data only for them.
bool isTagReader(uint32_t type)
{
    return type == RF_API_DEV_TYPE_TAG_READER || type == RF_API_DEV_TYPE_LQ5;
}

} // namespace

extern "C" {

// Seven data digits: action, local id and user interface. A PIN code user is reported as the
// panel, whatever device was passed in: action 1 by interface 5 gives 1001005 with global id 0.
// Key fobs and other interfaces keep the device's own local id and global id.
void MESSENGER_SendUACEvent(uint32_t globalId, uint32_t action, uint32_t userInterface, uint16_t session)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The range check runs first, so bad arguments are logged even without shared memory, while
    // missing memory alone returns silently. It also bounds userInterface before it indexes the
    // table below.
    if (refuse(globalId < 1 || globalId > kLastGlobalId || userInterface < 1 || userInterface > kUsers || action > 2,
               "UAC") ||
        shm == nullptr) {
        return;
    }
    const uint8_t type = shm->userInterfaces[userInterface].userInterfaces_type;
    uint32_t deviceType = RF_API_DEV_TYPE_LQ5;
    uint32_t localId = localIdOf(globalId);
    if (type == USERINTERFACE_TYPE_PIN_CODE) {
        deviceType = kPanelType;
        localId = 1;
        globalId = 0;
    } else if (type == USERINTERFACE_TYPE_KEY_FOB) {
        deviceType = RF_API_DEV_TYPE_UX3;
    }
    Builder b(POSESE_DIAL_COMFORT, kSecurity, 3, 7, session);
    b.digits(action, 1).digits(localId, 3).digits(userInterface, 3);
    b.send(POSESE_CODE_UAC, deviceType, kNone, E_EVENT_TYPE_COMFORT, globalId);
}

// The device appears only in the three digits and the descriptor's type, since the global id sent
// is always 0. Global id 0 is written as 001 instead of its row's local id.
void MESSENGER_SendUCFEvent(uint32_t globalId, uint16_t session)
{
    if (refuse(globalId > kLastGlobalId - 1, "UCF")) {
        return;
    }
    Builder b(POSESE_DIAL_SECURITY, kSecurity, 2, 3, session);
    b.digits(globalId == 0 ? 1 : localIdOf(globalId), 3);
    b.send(POSESE_CODE_UCF, deviceTypeOf(globalId), kNone, E_EVENT_TYPE_SECURITY, 0);
}

// Eight digits: kind, detail, reader and user. A device that is not a reader gets 000 in the
// reader field, so kind 2, detail 0, user 7 from a panel gives 20000007. The limits keep each
// value within its field width.
void MESSENGER_SendUCCEvent(uint32_t globalId, uint32_t kind, uint32_t detail, uint32_t user, uint16_t session)
{
    if (refuse(globalId > kLastGlobalId || user >= 1000 || kind < 1 || kind > 4 || detail > 5, "UCC")) {
        return;
    }
    const uint32_t type = deviceTypeOf(globalId);
    Builder b(POSESE_DIAL_SECURITY, kSecurity, 3, 8, session);
    b.digits(kind, 1).digits(detail, 1).digits(isTagReader(type) ? localIdOf(globalId) : 0, 3).digits(user, 3);
    b.send(POSESE_CODE_UCC, type, kNone, E_EVENT_TYPE_SECURITY, globalId);
}

// The range check keeps the value to the single digit that makes up the whole data area.
void MESSENGER_SendUCBEvent(uint32_t value, uint16_t session)
{
    if (refuse(value < 1 || value > 4, "UCB")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_INFO, 3, 1, session);
    b.digits(value, 1).send(POSESE_CODE_UCB, kPanelType, kNone, E_EVENT_TYPE_INFORMATIVE, 0);
}

// Decides first whether the user is worth reporting, then which user number to show. The order
// matters: the filter must see the caller's user, because the steps after it may replace that with
// 0 or 998.
void MESSENGER_SendUCUEvent(uint32_t globalId, uint32_t armAction, uint32_t user, uint16_t session)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (refuse(globalId > kLastGlobalId || armAction < 1 || armAction > 9, "UCU") || shm == nullptr) {
        return;
    }
    const Devices_s &device = shm->Devices[globalId];
    const uint32_t type = device.deviceType;
    if (type != kPanelType && !isTagReader(type) && type != RF_API_DEV_TYPE_UX3 && type != RF_API_DEV_TYPE_DANALOCK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device global ID: %d ", static_cast<int>(globalId));
        return;
    }
    // The upper bound on user guards the table index. Users 1 to 32 count only with their
    // attendance flag set; numbers above 32 count without a lookup, except 999.
    const bool attended = user >= 1 && user <= kUsers && shm->userInterfaces[user].userInterfaces_attendance != 0;
    const bool reported = attended || (user > kUsers && user != kNoUser);
    if (!reported && shm->miscellaneous.miscellaneous_alwaysSendArmDisarm == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Not sending UCU : always send arm disarm option is disable");
        return;
    }
    uint32_t kind = 0;
    uint32_t localId = 0;
    if (type == RF_API_DEV_TYPE_UX3) {
        kind = 2;
    } else if (isTagReader(type)) {
        kind = 1;
        localId = device.localId;
        // The row's local id is checked before it indexes TagReaders; an id past the table counts
        // as functionality 0.
        const uint8_t functionality = device.localId < TAGREADERS_SHMEM_RECORDS
                                          ? shm->TagReaders[device.localId].tagReaders_lq5_functionality
                                          : 0;
        // For actions 1 to 5 the user is kept only with functionality 2. Reader 4, action 3, user
        // 12 gives 31004012 then, and 31004000 otherwise.
        if (armAction <= 5 && functionality != 2) {
            user = 0;
        }
    } else if (type == kPanelType && user == kUsers) {
        user = kPanelUser;
    }
    Builder b(POSESE_DIAL_COMFORT, kSecurity, 3, 8, session);
    b.digits(armAction, 1).digits(kind, 1).digits(localId, 3).digits(user, 3);
    b.send(POSESE_CODE_UCU, type, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

// The 19 data characters are 3 for the output, 1 for the action, three pairs, 3 for the value and
// 6 for radio level and link quality. A field added or widened here must change that length too.
void MESSENGER_SendLSCEvent(uint32_t outputLocalId, uint32_t action, uint32_t first, uint32_t second, uint32_t third,
                            uint32_t value, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    if (refuse(outputLocalId > MAX_RF_OUTPUTS_DEVICES || value >= 1000, "LSC")) {
        return;
    }
    // Callers pass an output's local id; the radio lookups and the send need its row in the shared
    // device table.
    const uint32_t globalId = RFOUTPUTS_GLOBAL_ID_OFFSET + outputLocalId;
    Builder b(POSESE_DIAL_COMFORT, kSecurity, 3, 19, session);
    b.digits(outputLocalId, 3).digits(action, 1).digits(first, 2).digits(second, 2).digits(third, 2);
    b.digits(value, 3).radio(radioLevelOf(globalId), linkQualityOf(globalId));
    b.send(POSESE_CODE_LSC, RF_API_DEV_TYPE_DANALOCK, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

// Publishes the panic indication on the front-end topic before the event is completed, and its
// result is not checked, so a failed publish does not hold back the event.
void MESSENGER_SendUPSEvent(uint32_t globalId, uint32_t deviceType, uint32_t kind, uint16_t session)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (refuse(kind > 1 || globalId > kLastGlobalId, "UPS") || shm == nullptr) {
        return;
    }
    Builder b(POSESE_DIAL_SECURITY, kSecurity, 4, 10, session);
    b.digits(kind, 1);
    const uint16_t indication = FRONTD_INDICATION_PANIC;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), sizeof indication, kLibrarySender, FRONTD_INDICATION,
                            TOPIC_FRONTD_TOPIC, &indication);
    uint32_t who = localIdOf(globalId);
    // The deviceType argument only selects this lookup, which replaces the local id with the user
    // stored in that key fob row; the type sent comes from the device row. The bound protects the
    // keyFobs index.
    if (deviceType == kPanelType && who < KEYFOBS_SHMEM_RECORDS) {
        who = shm->keyFobs[who].keyfobs_user_userId;
    }
    b.digits(who, 3).radio(radioLevelOf(globalId), linkQualityOf(globalId));
    // Cleared before the send, since clearing it afterwards could wipe out an acknowledgement of
    // this same event.
    vtldb_updatePosesePanicAcked(0);
    b.send(POSESE_CODE_UPS, deviceTypeOf(globalId), kNone, E_EVENT_TYPE_SECURITY, globalId);

    // Runs after the panic event has been handed over, so a failed fog request is only logged.
    if (shm->panelParameters.panel_config_communicationMethod == MESSENGER_COMM_METHOD_ITS) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel is in ITS mode, requesting FOG CST signal to be sent");
        const uint8_t request[2] = {0, RF_API_DEV_TYPE_FOG};
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof request, kLibrarySender,
                                    PERIPHD_START_BIT_CMD, TOPIC_DEVICE_MANAGER, request) != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Request for sending Fog CST failed");
        }
    }
}

void MESSENGER_SendUDSEvent(uint32_t globalId, uint16_t session)
{
    if (refuse(globalId > kLastGlobalId, "UDS")) {
        return;
    }
    Builder b(POSESE_DIAL_SECURITY, kSecurity, 1, 9, session);
    b.data = msgkit::deviceFields(b.data, globalId);
    b.send(POSESE_CODE_UDS, deviceTypeOf(globalId), kNone, E_EVENT_TYPE_SECURITY, globalId);
}

// Only status and detail vary in the 11 characters: status 7 with detail 3 gives FFF07030000. The
// third value is ignored and its field is always 00.
void MESSENGER_SendUSMEvent(uint32_t status, uint32_t detail, uint32_t /*thirdValue*/, uint16_t session,
                            uint32_t comFaultClass)
{
    if (refuse(status > 20, "USM")) {
        return;
    }
    // Checked before the narrowing cast below, which would otherwise turn 256 into class 0.
    if (comFaultClass > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid com fault %d type", static_cast<int>(comFaultClass));
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, static_cast<uint8_t>(comFaultClass), 3, 11, session);
    b.hex(4095, 3).digits(status, 2).digits(detail, 2).digits(0, 2).hex(0, 2);
    b.send(POSESE_CODE_USM, kPanelType, kNone, E_EVENT_TYPE_INFORMATIVE, 0);
}

// No range check on the global id: an id past the rows still produces an event, with zeros from
// the lookups.
void MESSENGER_SendUFGEvent(uint32_t globalId, uint16_t session)
{
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_TECHNICAL, 3, 9, session);
    std::memset(b.data, '0', 9);
    b.data = msgkit::deviceFields(b.data, globalId);
    b.send(POSESE_CODE_UFG, RF_API_DEV_TYPE_FOG, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

} // extern "C"
