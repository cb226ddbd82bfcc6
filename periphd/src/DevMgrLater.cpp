// The siren command names, the Hax edition's alarm trigger and the Qmvep
// look-up of the security bridge.
#include "DevMgr.h"
#include "DeviceRfMessage.h"
#include "jsonprotocol_vtl.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

#include <cstring>

// Holds three separate helpers of the device manager. The name table turns a siren command number
// into text. The trigger handler carries an alarm event as its user data, compares its partition
// with the one in the incoming security event, and publishes the alarm once that partition goes
// into alarm. The last helper searches the device registry for a learned bridge, reading each
// device's shared row.
const char *DevMgr::sirenCommandName(uint8_t command)
{
    static const char *const names[] = {
        "SIREN_COMMAND_DUMMY",
        "SIREN_COMMAND_START",
        "SIREN_COMMAND_STOP",
        "SIREN_COMMAND_PAUSE",
        "SIREN_COMMAND_RESUME",
        "SIREN_COMMAND_OPERATION_MODE",
        "SIREN_COMMAND_SERVICE_MODE",
        "SIREN_COMMAND_START_AFTER_STOP",
        "SIREN_COMMAND_RESUME_AFTER_VOICE",
    };
    return command < sizeof names / sizeof names[0] ? names[command] : "ERR ENUM";
}

int32_t DevMgr::OnTrigger(int32_t id, trig_const_t reason, void *userData, void *eventData)
{
    if (id != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unknown trigger id %d", id);
        return 1;
    }
    // The copies below read eight bytes from eventData, so null pointers and reasons other than
    // TRIG_HAPPENED must leave first.
    if (reason != TRIG_HAPPENED || userData == nullptr || eventData == nullptr) {
        return 1;
    }
    S_Json_AlarmEvent *alarm = static_cast<S_Json_AlarmEvent *>(userData);
    uint32_t partition = 0;
    uint32_t code = 0;
    std::memcpy(&partition, eventData, sizeof partition);
    std::memcpy(&code, static_cast<const uint8_t *>(eventData) + 4, sizeof code);
    // An alarm still marked PARTITION_FDN takes over the event's partition. The write goes into
    // the user data, so later events are compared with the adopted value.
    if (alarm->partition == PARTITION_FDN && partition <= PARTITION_NIGHT) {
        alarm->partition = partition;
    }
    if (code == SECURITY_UPDATE_STATE_FAIL_CMD && partitionState(partition) == STATE_EXIT_TIME) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delete trigged id %d in disarm", id);
        return 1;
    }
    if (code == SECURITY_UPDATE_TO_ALARM_STATE_CMD) {
        // Another partition's alarm returns 0 and publishes nothing; the matching one returns 1
        // even if publishing fails.
        if (partition != alarm->partition) {
            return 0;
        }
        const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof *alarm, MOD_NAME,
                                               JSON_EVENT_ALARM, TOPIC_JSONPROTOCOL, alarm);
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The alarm event was not published: %s", periphdErrorText(rc));
        }
        return 1;
    }
    if (code == SECURITY_UPDATE_STATE_FAIL_CMD && partitionState(alarm->partition) == STATE_ENTRY_TIME) {
        return 0;
    }
    return 1;
}

bool DevMgr::isQmvepExistsAndActive()
{
    if (m_deviceDb == nullptr) {
        return false;
    }
    for (Device *d : m_deviceDb->getAllDevicesByType(RF_API_DEV_TYPE_QMVEP)) {
        const Devices_s *row = d->row();
        // A row can exist without being learned, so its state is checked too.
        if (row != nullptr && row->status._learned == LEARNED_STATE_LEARNED) {
            return true;
        }
    }
    return false;
}
