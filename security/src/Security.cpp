// The security program's start-up, its request dispatch and the whole-panel
// operations.

#include "Security.h"

#include "SafetyMachine.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_process.h"

#include <cstring>
#include <unistd.h>

// Turns request records from the security topic into calls on the partition objects and the safety
// machine. initialize comes first: it checks the shared record, optionally starts the process
// frame and builds the partition set that fits the product code. After that, mqttMessageArrived
// passes records to handleRequest, which validates them step by step and then, holding the one
// recursive lock, acts on a partition found by id, on the safety machine or on the whole panel.
// The query methods and disarmCP take no lock themselves, so callers have to hold it when other
// threads may run.
Security gSecurity;
char MOD_NAME[MOD_NAME_SIZE] = "SECURIT";

const shared_memory_s *securityShmem()
{
    return vtldb_getSharedMemory();
}

std::recursive_mutex &Security::lock()
{
    // Built on the first call, so it exists whichever thread comes first. It is recursive because
    // a thread already inside handleRequest may reach code that locks again; a plain mutex would
    // deadlock there.
    static std::recursive_mutex m;
    return m;
}

// Storing through the index replaces an object left by an earlier call, but ids outside the chosen
// list would stay. A change of edition therefore needs clear() first. The Hax list has no ANNEX
// and no 24_HOURS, so requests for those fail at the lookup in handleRequest.
void Security::createPartitions()
{
    hax_ = getProductCodename() == PRODUCT_CODENAME_HAX;
    static constexpr sec_partition kHax[] = {PARTITION_FULL,  PARTITION_DAY,    PARTITION_NIGHT, PARTITION_PERIMETER,
                                             PARTITION_PANIC, PARTITION_SAFETY, PARTITION_FDN};
    static constexpr sec_partition kQubp[] = {PARTITION_FULL,      PARTITION_DAY,   PARTITION_NIGHT,
                                              PARTITION_PERIMETER, PARTITION_ANNEX, PARTITION_24_HOURS,
                                              PARTITION_SAFETY,    PARTITION_PANIC, PARTITION_FDN};
    if (hax_) {
        for (sec_partition p : kHax) {
            partitions_[p] = std::make_unique<PartitionHaxp>(p);
        }
    } else {
        for (sec_partition p : kQubp) {
            partitions_[p] = std::make_unique<PartitionQubp>(p);
        }
    }
}

void Security::clear()
{
    std::lock_guard<std::recursive_mutex> guard(lock());
    partitions_.clear();
    // This counter is static and the safety machine is a singleton, so both outlive the map and
    // have to be reset by hand; otherwise a new set of partitions would start with old state.
    PartitionQubp::exit_time_in_progress = 0;
    SafetyMachine::reset();
}

int Security::initialize(bool startFrame, int argc, char **argv)
{
    if (securityShmem() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Security Initialization problem with the shared memory.\n");
        return VTL_NULL_POINTER;
    }
    if (startFrame) {
        program::StartUp startUp;
        startUp.brokerCallback = program::brokerCallback<Security::mqttMessageArrived>;
        startUp.topics = {TOPIC_SECURITY_MANAGER, TOPIC_ALL};
        startUp.sharedRecord = true;
        // The frame starts before any partition exists. main calls program::takeRecords only after
        // initialize has returned, so the records kept since the connection meet a filled map.
        const int rc = program::start(argc, argv, startUp, MOD_NAME);
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem - Exit: [%s(%d)]\n", MOD_NAME,
                       vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
            return rc;
        }
    }
    std::lock_guard<std::recursive_mutex> guard(lock());
    // Indexed by state; a state without a line here keeps the 0 from the header.
    broadcastCode[STATE_ALARM] = SECURITY_UPDATE_TO_ALARM_STATE_CMD;
    broadcastCode[STATE_DISARM] = SECURITY_UPDATE_TO_DISARM_STATE_CMD;
    broadcastCode[STATE_EXIT_TIME] = SECURITY_UPDATE_TO_EXIT_STATE_CMD;
    broadcastCode[STATE_ARM] = SECURITY_UPDATE_TO_ARM_STATE_CMD;
    broadcastCode[STATE_ENTRY_TIME] = SECURITY_UPDATE_TO_ENTRY_STATE_CMD;
    createPartitions();
    // A separate loop after createPartitions, so a partition that looks up another one while
    // initializing finds the whole set. The map is unordered, so the order of these calls is not
    // fixed.
    for (auto &entry : partitions_) {
        entry.second->initialize();
    }
    // FDN mirrors the state of other partitions, so it is synchronized after they have settled
    // theirs.
    Partition::syncPartitionFDN();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Security initialized correctly");
    return 0;
}

void Security::waitForMqttMessages()
{
    program::runUntilStop(nullptr);
}

// The map keeps ownership: the pointer is valid until clear() or a second createPartitions.
Partition *Security::operator[](uint32_t partition) const
{
    const auto it = partitions_.find(partition);
    if (it != partitions_.end()) {
        return it->second.get();
    }
    // MAX_PARTITION_ID stands for "no partition" and gives null without a log line. Other unknown
    // ids are logged, by name only while they are inside the name table.
    if (partition != MAX_PARTITION_ID) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown partition %d (%s)", static_cast<int>(partition),
                   partition < MAX_PARTITION_ID ? sec_partition_names[partition] : "out of range");
    }
    return nullptr;
}

void Security::mqttMessageArrived(const program::Received &message)
{
    gSecurity.handleRequest(message.record.topicId, message.record.command, message.record.sender, message.record.data,
                            message.record.length);
}

void Security::handleRequest(uint32_t topicId, uint16_t command, const char *sender, const uint8_t *data, size_t length)
{
    if (topicId == TOPIC_ALL) {
        return;
    }
    if (topicId != TOPIC_SECURITY_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad topic %d", static_cast<int>(topicId));
        return;
    }
    // This is the command of the message envelope, which has to be 0. The security command proper
    // is a field of the record.
    if (command != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid cmd_type= %d sent by module %s", static_cast<int>(command), sender);
        return;
    }
    // A request shorter than the record is refused, never read past.
    if (data == nullptr || length < SEC_INPUT_MSG_SIZE) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Short security request (%u bytes) sent by module %s",
                   static_cast<unsigned>(length), sender);
        return;
    }
    Sec_input_msg request;
    // Copied out because the byte buffer need not be aligned for the struct. Bytes beyond the
    // struct are ignored.
    std::memcpy(&request, data, sizeof request);
    std::lock_guard<std::recursive_mutex> guard(lock());
    const uint32_t cmd = request.command;
    // The range of cmd is checked only further down, so the name table needs its own guard here:
    // command 19, for example, is logged as MAX_SEC_CMD.
    const char *cmdName = cmd < MAX_SEC_CMD ? sec_cmd_names[cmd] : "MAX_SEC_CMD";
    Partition *p = nullptr;
    // A whole-panel disarm ignores the partition field and leaves p null. Its case in the switch
    // is the one that can run with a null p, and it does not use it.
    if (cmd != SEC_CMD_DISARM) {
        const auto found = partitions_.find(request.partition);
        if (found == partitions_.end()) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid partition id (%d) for command %s",
                       static_cast<int>(request.partition), cmdName);
            return;
        }
        p = found->second.get();
        p->setStoredDelay(request.exitTime);
        if (request.linkedPartition != MAX_PARTITION_ID) {
            p->setLinkedPartition(static_cast<sec_partition>(request.linkedPartition));
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received command %s for partiton %s", cmdName, p->name());
    }
    // An unknown command changes nothing, not even the previous-state record.
    if (cmd >= MAX_SEC_CMD) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid security CMD %d sent by module %s", static_cast<int>(cmd), sender);
        return;
    }
    // Called before the switch, while the partitions still hold their states from before this
    // command.
    vtldb_updatePreviousPartitionsState(request.partition, request.updatePrevState != 0 ? 1 : 0);
    switch (cmd) {
    // The four arm commands combine two choices: exit delay or immediate, and normal or forced.
    case SEC_CMD_ARM_PARTITION:
        p->arm(ARM_FLAG_EXIT_DELAY | ARM_FLAG_NORMAL);
        break;
    case SEC_CMD_ARM_PARTITION_IMMEDIATE:
        p->arm(ARM_FLAG_IMMEDIATE | ARM_FLAG_NORMAL);
        break;
    case SEC_CMD_FORCE_ARM_PARTITION:
        p->arm(ARM_FLAG_EXIT_DELAY | ARM_FLAG_FORCED);
        break;
    case SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE:
        p->arm(ARM_FLAG_IMMEDIATE | ARM_FLAG_FORCED);
        break;
    case SEC_CMD_DISARM_PARTITION:
        p->disarm();
        break;
    case SEC_CMD_DISARM:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received command SEC_CMD_DISARM.");
        disarmCP();
        break;
    // Safety events go to the safety machine, not to p, yet the partition id in the request must
    // still exist or the lookup above has already refused it.
    case SEC_SAFETY_FLOOD_EVENT:
    case SEC_SAFETY_SMOKE_EVENT:
    case SEC_SAFETY_GAS_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Event %s on partition %s", cmdName, "PARTITION_SAFETY");
        SafetyMachine::getInstance().safetyEventHandler(
            request.deviceId, static_cast<RF_API_DEV_TYPE_E>(request.deviceType), static_cast<sec_cmd>(cmd));
        break;
    case SEC_SAFETY_FLOOD_SUBSIDED_EVENT:
    case SEC_SAFETY_SMOKE_SUBSIDED_EVENT:
    case SEC_SAFETY_GAS_SUBSIDED_EVENT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Event %s on partition %s", cmdName, "PARTITION_SAFETY");
        SafetyMachine::getInstance().safetyRestoreHandler(
            request.deviceId, static_cast<RF_API_DEV_TYPE_E>(request.deviceType), static_cast<sec_cmd>(cmd));
        break;
    default:
        p->handleDetections(static_cast<sec_cmd>(cmd)); // 6 to 12
        break;
    }
}

void Security::disarmCP()
{
    const shared_memory_s *shm = securityShmem();
    // The messenger records 7 as the initiator of remote commands.
    if (shm != nullptr && shm->noDBParameters._armDisarmInitiatorId == 7) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop alarm Timer for all Partitions");
        // The timers are stopped in a pass of their own, before the first partition is disarmed.
        // SAFETY is left out here but is disarmed below.
        for (auto &entry : partitions_) {
            const uint32_t p = entry.first;
            if (p != PARTITION_ANNEX && p != PARTITION_FDN && p != PARTITION_SAFETY) {
                entry.second->stopAlarmTimer();
            }
        }
    }
    for (auto &entry : partitions_) {
        if (entry.first != PARTITION_ANNEX && entry.first != PARTITION_FDN) {
            entry.second->disarm();
        }
    }
}

// The fixed list, unlike the map, gives a fixed order: with DAY armed and NIGHT in exit time,
// first receives DAY. When the result is false, first is left untouched.
bool Security::CPisNotDisarm(Partition **first) const
{
    for (uint32_t p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT}) {
        const auto it = partitions_.find(p);
        if (it != partitions_.end() && it->second->getState() != STATE_DISARM) {
            if (first != nullptr) {
                *first = it->second.get();
            }
            return true;
        }
    }
    return false;
}

bool Security::PanicInAlarm() const
{
    const auto it = partitions_.find(PARTITION_PANIC);
    return it != partitions_.end() && it->second->getState() == STATE_ALARM;
}

DeviceList Security::searchDeviceTamperOpened() const
{
    DeviceList open;
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr) {
        return open;
    }
    // The panel has its own enable switch and needs no learned flag, so it is handled apart from
    // the loop, which starts at 1.
    if (shm->panelParameters.panel_config_tamperEnabled != 0 && shm->Devices[PANEL_GLOBAL_ID].status._isTampered != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The panel's tamper is open.");
        open.push_back(PANEL_GLOBAL_ID);
    }
    for (uint32_t g = 1; g < DEVICES_SHMEM_RECORDS; ++g) {
        const Devices_s &row = shm->Devices[g];
        if (row.status._learned != LEARNED_STATE_LEARNED || row.status._isTampered == 0) {
            continue;
        }
        // A device is skipped only when both of its zones are bypassed; with one bypassed, its
        // tamper still counts.
        if (vtlutils_isZoneBypassed(g, 0) && vtlutils_isZoneBypassed(g, 1)) {
            continue;
        }
        if (row.deviceType == RF_API_DEV_TYPE_JY2 || row.deviceType == RF_API_DEV_TYPE_JY5) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tamper of device %d is open.", static_cast<int>(g));
        open.push_back(static_cast<uint8_t>(g));
    }
    return open;
}
