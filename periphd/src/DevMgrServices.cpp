// The remaining services of the peripheral manager: the guard-code report
// per partition, the virtual beacon decision, and the device test and
// maintenance commands (BIT, calibration, entry count, Trux state printing)
// and the detectors' periodic supervision.
#include "DevMgr.h"
#include "DeviceDB.h"
#include "board_seams.h"
#include "db_DeviceLearning.h"
#include "db_RfDetectors.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "shmem_status.h"
#include "tag_readers/Lq5.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"

#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

// Partition numbers run from 0 to 8. The guard-code methods turn away larger ones before using
// them as an index.
constexpr uint32_t kPartitions = 9;
constexpr uint16_t kSessionNone = 0xFFF;

// The lowest software version of a type that runs with the virtual beacon.
bool minimumOf(uint32_t type, uint8_t &major, uint8_t &minor)
{
    switch (type) {
    case RF_API_DEV_TYPE_QMVEP:
        major = 1;
        minor = 9;
        return true;
    case RF_API_DEV_TYPE_DANALOCK:
        major = 2;
        minor = 9;
        return true;
    case RF_API_DEV_TYPE_JY5:
        major = 3;
        minor = 9;
        return true;
    // The outputs stay unset here, so a caller may use them only after a true result.
    default:
        return false;
    }
}

// A version passes its type's minimum, compared as a version (a later
// major passes whatever its minor); a type without a minimum passes.
bool passesMinimum(uint32_t type, uint8_t major, uint8_t minor)
{
    uint8_t needMajor = 0;
    uint8_t needMinor = 0;
    if (!minimumOf(type, needMajor, needMinor)) {
        return true;
    }
    // With a minimum of 2.9, version 2.8 fails, 2.9 passes, and 3.0 passes although its minor is
    // lower.
    return major > needMajor || (major == needMajor && minor >= needMinor);
}

} // namespace

// ---- Guard code -------------------------------------------------------------------------------

void DevMgr::AddIgcSender(uint32_t partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN %d", partition);
    if (partition >= kPartitions) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_guardCodeMutex);
    // While this is set, AddIgcMessage holds its report back instead of sending it. The hold ends
    // with CheckSendIgcMessage, which can still send the report, or with DeleteIgcSender, which
    // drops it.
    m_guardCode[partition].timerActive = 1;
}

// Clears the timer and a held report together, so a report waiting at this point is not sent.
void DevMgr::DeleteIgcSender(uint32_t partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN %d", partition);
    if (partition >= kPartitions) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_guardCodeMutex);
    m_guardCode[partition] = GuardCode{};
}

// True from the moment AddIgcMessage holds a report until the partition's entry is cleared.
bool DevMgr::IgcReportHeld(uint32_t partition)
{
    if (partition >= kPartitions) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_guardCodeMutex);
    return m_guardCode[partition].reportPending != 0;
}

// Sends the report at once, or marks it as held if the partition's timer is active. Several
// messages during one hold leave a single mark and so end in one report.
void DevMgr::AddIgcMessage(uint32_t partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN %d", partition);
    if (partition >= kPartitions) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_guardCodeMutex);
        // Testing the timer and setting the mark under one lock keeps CheckSendIgcMessage from
        // clearing the entry in between, which would leave a mark behind with no timer to end it.
        if (m_guardCode[partition].timerActive != 0) {
            m_guardCode[partition].reportPending = 1;
            return;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "send IGC posese %d", partition);
    sendGuardCodePosese(partition);
}

// Ends the partition's hold. After AddIgcSender(3) and two calls of AddIgcMessage(3), a call with
// partition 3 and send 1 sends one report; with send 0 it sends none.
void DevMgr::CheckSendIgcMessage(uint32_t partition, int send)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN %d", partition);
    if (partition >= kPartitions) {
        return;
    }
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(m_guardCodeMutex);
        // Has to be read before the next line resets the entry.
        pending = send != 0 && m_guardCode[partition].reportPending != 0;
        m_guardCode[partition] = GuardCode{};
        // Just logs what is still active in the other partitions; the entry of this one has been
        // cleared by now.
        for (uint32_t p = 0; p < kPartitions; ++p) {
            if (m_guardCode[p].timerActive != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Timer Active for partition %d", p);
            }
            if (m_guardCode[p].reportPending != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "IGC Active for partition %d", p);
            }
        }
    }
    // Sent after the lock is released, so the mutex is not held during the messenger call.
    if (pending) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "send IGC posese for partition %d", partition);
        sendGuardCodePosese(partition);
    }
}

// The partition is not used: the event is the same for each of them.
void DevMgr::sendGuardCodePosese(uint32_t)
{
    MESSENGER_SendIGCEvent(kSessionNone);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sent POSESE IGC with new guard pincode");
}

// ---- Virtual beacon -----------------------------------------------------------------------------

void DevMgr::virtualBeaconDecision(const uint8_t *request, uint32_t length)
{
    // Starts from zeros, so a short request leaves its remaining fields at 0 and a missing one
    // counts as mode 0.
    S_Periphd_VirtualMsgDesicion decision{};
    if (request != nullptr) {
        std::memcpy(&decision, request, std::min<uint32_t>(length, sizeof decision));
    }
    bool active = true;
    // Mode 2 brings the type and version of one particular device, which can rule the beacon out
    // before the stored devices are looked at.
    if (decision.eUpdateMode == 2 && !passesMinimum(decision.deviceType, decision.swMajor, decision.swMinor)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not support Virtual beacon:  type [%x] SW version [%d.%d] ",
                   decision.deviceType, decision.swMajor, decision.swMinor);
        active = false;
    }
    // One learned device below its minimum is enough to switch the beacon off, so the loop ends
    // with the first one found. Rows that are not learned, or of other types, have no say.
    for (uint32_t id = 1; active && id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *row = deviceRow(id);
        if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED ||
            (row->deviceType != RF_API_DEV_TYPE_QMVEP && row->deviceType != RF_API_DEV_TYPE_JY5 &&
             row->deviceType != RF_API_DEV_TYPE_DANALOCK)) {
            continue;
        }
        const uint8_t major = row->constData.CD_softwareVersion;
        const uint8_t minor = row->constData.CD_softwareSubVersion;
        if (!passesMinimum(row->deviceType, major, minor)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Not support Virtual beacon: device Id [%d] type [%x] SW version [%d.%d.%d] ", row->localId,
                       row->deviceType, major, minor, row->constData.CD_buildVersion);
            active = false;
        }
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t stored = area == nullptr ? 0 : area->noDBParameters._virtualBeaconActive;
    // Mode 1 publishes even when nothing changes; other modes stop here if the stored value
    // already fits. With 1 stored and a learned Jy5 at 3.8, the first pass publishes 0 and the
    // next one in mode 0 ends here.
    if (decision.eUpdateMode != 1 && stored == (active ? 1 : 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "No virtualBeaconActiv uodate required: strVirtualMsgDesicion->eUpdateMode = %d, "
                   "_virtualBeaconActive = %d ",
                   decision.eUpdateMode, stored);
        return;
    }
    const uint8_t value = active ? 1 : 0;
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_RF_MANAGER), sizeof value, MOD_NAME,
                                           RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL, TOPIC_RF_MANAGER, &value);
    // The new value is stored only after a successful publish. After a failure the old one
    // remains, so the next decision still sees a difference and tries again.
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: vtlmqttc_messagePublish returned %d\r\n", rc);
        return;
    }
    vtlshmem_updateVirtualBeaconActive(value);
}

// Turns a received device message into a request for virtualBeaconDecision, sent through the
// message queue instead of called directly. Every path returns 0, so the result tells the caller
// nothing about success.
int DevMgr::virtualBeaconDecisionInCdt(const mdl_ovar_msg_type *message)
{
    if (message == nullptr || message->protocol != MDL_OVAR1_PLUS) {
        return 0;
    }
    if (DeviceDB::getDeviceIdGlobalOffset(message->deviceType) == 255) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device type offset not found");
        return 0;
    }
    // Outside learn mode the sender must be a learned device with the same serial number. In learn
    // mode this test is skipped, so a device not yet learned can influence the decision with its
    // version.
    if (vtldb_getLearnMode() == 0) {
        bool learned = false;
        for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS && !learned; ++id) {
            const Devices_s *row = deviceRow(id);
            learned = row != nullptr && row->serialNumber == message->serialNumber &&
                      row->status._learned == LEARNED_STATE_LEARNED;
        }
        if (!learned) {
            return 0;
        }
    }
    S_Periphd_VirtualMsgDesicion decision{};
    // Mode 2 makes the decision check the version carried here, and publish only if the outcome
    // differs from the stored value.
    decision.eUpdateMode = 2;
    decision.swMajor = message->payload[9];
    decision.swMinor = message->payload[10];
    decision.deviceType = message->deviceType;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof decision, MOD_NAME,
                                PERIPHD_VIRTUAL_BEACON_DECISION, TOPIC_DEVICE_MANAGER, &decision) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Update failed virtual beacon from virtualBeaconDecisionInCdt");
    }
    return 0;
}

// ---- Device tests and maintenance ---------------------------------------------------------------

void DevMgr::startBit(uint8_t rfId, uint8_t type)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "PERIPHD: POSESO CW (PERIPHD_START_BIT_CMD) is requested deviceId [%d] deviceType [%02x]", rfId, type);
    if (m_deviceDb == nullptr) {
        return;
    }
    // An id other than 0 names one device, which is handled in the calling thread; an unknown id
    // does nothing. Id 0 stands for the whole type.
    if (rfId != 0) {
        if (Device *d = m_deviceDb->getDeviceById(rfId, type)) {
            d->startBitHandler();
        }
        return;
    }
    // Every device of the type, a Jy5 each 15 s: in a thread of its own,
    // looking each device up again under the registry lock.
    std::thread([type] {
        // Radio ids are kept instead of pointers, because the registry is unlocked between devices
        // and a pointer might no longer be valid by then.
        std::vector<uint8_t> ids;
        {
            RegistryLock lock = lockRegistry();
            for (Device *d : m_deviceDb->getAllDevicesByType(type)) {
                if (d->readStatus()._learned == LEARNED_STATE_LEARNED) {
                    ids.push_back(d->getRfId());
                }
            }
        }
        for (uint8_t id : ids) {
            {
                // The lock covers one device at a time and is released before the wait below, so
                // the registry is not blocked for 15 seconds. A device that has gone since the
                // list was made is skipped.
                RegistryLock lock = lockRegistry();
                if (Device *d = m_deviceDb->getDeviceById(id, type)) {
                    d->startBitHandler();
                }
            }
            // The wait also follows the last device: three of them keep the thread busy for at
            // least 45 seconds.
            if (type == RF_API_DEV_TYPE_JY5) {
                board_sleepMs(15000);
            }
        }
    }).detach();
}

// Id 0 means all devices of the type, as in startBit. Here they are handled in the calling thread,
// with no pause and whether learned or not.
void DevMgr::calibrationStart(uint8_t rfId, uint8_t type)
{
    if (m_deviceDb == nullptr) {
        return;
    }
    if (rfId != 0) {
        if (Device *d = m_deviceDb->getDeviceById(rfId, type)) {
            d->CalibrationOn();
        }
        return;
    }
    for (Device *d : m_deviceDb->getAllDevicesByType(type)) {
        d->CalibrationOn();
    }
}

// Reports which entries of one kind are in use as a text of 64 characters: '0' for a free place,
// the selector's own character for a used one. Returns 1 once the event has been handed over, 0 if
// there is no shared area or the selector is unknown.
int DevMgr::getEntryCount(char selector)
{
    std::string text(64, '0');
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return 0;
    }
    const auto learnedOrStub = [](const Devices_s &row) {
        return row.status._learned == LEARNED_STATE_LEARNED || row.status._learned == LEARNED_STATE_STUB;
    };
    switch (selector) {
    case '1':
        // Local ids start at 1 and text positions at 0. Detectors 1 and 3 in use give 101 followed
        // by zeros.
        for (uint32_t local = 1; local <= text.size(); ++local) {
            if (learnedOrStub(area->Devices[RFDETECTORS_GLOBAL_ID_OFFSET + local])) {
                text[local - 1] = selector;
            }
        }
        break;
    case '2':
    case '3':
    case '4': {
        // The selectors do not follow the order of the stored kinds: '2' looks for kind 1, '3' for
        // kind 3 and '4' for kind 2.
        const uint32_t kind = selector == '2' ? 1 : selector == '3' ? 3 : 2;
        for (uint32_t i = 1; i <= 32 && i < USERINTERFACES_RECORDS; ++i) {
            const auto &ui = area->userInterfaces[i];
            if (ui.userInterfaces_type != kind) {
                continue;
            }
            // Selector '2' places an entry by its stored id, the other two by its row. A stored id
            // of 0 turns into a huge unsigned position, which the test below rejects.
            const uint32_t position = selector == '2' ? ui.userInterfaces_id - 1 : i - 1;
            if (position < text.size()) {
                text[position] = selector;
            }
        }
        break;
    }
    case '5':
        // This table is read from index 0, while the outgoing phones below are read from index 1
        // and so need the shift by one.
        for (uint32_t i = 0; i < 10; ++i) {
            if (area->incomingPhones[i].incomingphones_number[0] != '\0') {
                text[i] = selector;
            }
        }
        break;
    case '6':
        for (uint32_t n = 1; n <= 19; ++n) {
            if (area->outgoingPhones[n].outgoingphones_number[0] != '\0') {
                text[n - 1] = selector;
            }
        }
        break;
    case '7':
        for (uint32_t local = 1; local <= MAX_RF_OUTPUTS_DEVICES; ++local) {
            if (learnedOrStub(area->Devices[RFOUTPUTS_GLOBAL_ID_OFFSET + local])) {
                text[local - 1] = selector;
            }
        }
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Input is not supported, future use.\n");
        return 0;
    }
    MESSENGER_SendINEEvent(text.c_str(), kSessionNone);
    return 1;
}

// Takes one bit per Trux device, lowest bit first, and passes on the bits that differ from the
// stored setting. The 16 bytes demanded hold 128 bits.
void DevMgr::updateTruxStatePrint(const uint8_t *bits, uint32_t length)
{
    if (m_deviceDb == nullptr || length < 16) {
        return;
    }
    for (Device *d : m_deviceDb->getAllDevicesByType(RF_API_DEV_TYPE_TRUX)) {
        const uint8_t id = d->getRfId();
        if (id < 1 || id > MAX_RF_DETECTORS_DEVICES) {
            continue;
        }
        // Id 1 is bit 0 of the first byte; id 10 gives byte 1, bit 1.
        const uint8_t bit = (bits[(id - 1) / 8] >> ((id - 1) % 8)) & 1;
        const rfdetectors_tbl_t *row = detectorRecord(id);
        // Comparing first avoids writing a setting that already has the wanted value.
        if (row != nullptr && row->rfdetectors_trux_drtevkosolution_printstate2uart != bit) {
            vtldb_setPrintMagnetState2Uart(id, bit);
        }
    }
}

// Prints the common setting first, then one line for each Trux device whose own printing is
// switched on.
void DevMgr::printTruxKeepAliveEnabled()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    char line[200] = {};
    int n = snprintf(line, sizeof line, "drTevkoHomeSolutionEnable is: %d \r\n",
                     area == nullptr ? 0 : area->otherParameters.drtevkosolution_ctrl);
    // This text is far shorter than the buffer, so its length needs no limit, unlike the device
    // lines below.
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(line), static_cast<uint32_t>(n), 2);
    if (m_deviceDb == nullptr) {
        return;
    }
    for (Device *d : m_deviceDb->getAllDevicesByType(RF_API_DEV_TYPE_TRUX)) {
        const rfdetectors_tbl_t *row = detectorRecord(d->getRfId());
        if (row == nullptr || row->rfdetectors_trux_drtevkosolution_printstate2uart == 0) {
            continue;
        }
        n = snprintf(line, sizeof line,
                     "RFid: %d Glob: %d of %d SN=%08X Type=%02X drTevkoSolutionPrintTruxState2Uart = %d\r\n",
                     d->getRfId(), d->getGlobalId(), DEVICES_SHMEM_RECORDS, d->getFullDeviceSerial(),
                     d->getDeviceType(), row->rfdetectors_trux_drtevkosolution_printstate2uart);
        vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(line),
                               static_cast<uint32_t>(std::min<int>(n, static_cast<int>(sizeof line) - 1)), 2);
    }
}

// Sets the supervision timeout of a detector. An enable of 0 leaves the present timeout as it is
// rather than switching it off, and two device types and one product are left out.
void DevMgr::rfDetectorUpdatePeriodicSupervisory(uint32_t enable, uint8_t globalId)
{
    const Devices_s *row = deviceRow(globalId);
    if (enable == 0 || row == nullptr || vtldb_isRfDetector(globalId) == 0 || getProductCodename() == 1 ||
        row->deviceType == RF_API_DEV_TYPE_QMVEP || row->deviceType == RF_API_DEV_TYPE_Z9) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update Periodic Supervisory for RfDetector Device");
    // The row is found by global id, but the timeout is stored under the local id taken from it.
    vtldb_updateRfDetectorSupervisoryTimeout(row->localId, 60);
}

// ---- Arm awareness and the readers' key table -------------------------------------------------

void DevMgr::armAwarenessUpdate(uint8_t rfId, uint8_t type)
{
    // Two kinds of id are in use here: the armed state is asked for by global id, the detector
    // record by radio id.
    Device *d = m_deviceDb == nullptr ? nullptr : m_deviceDb->getDeviceById(rfId, type);
    if (d == nullptr) {
        return;
    }
    const bool armed = Device::IsOnePartitionInArm(d->getGlobalId());
    const rfdetectors_tbl_t *row = detectorRecord(rfId);
    if (row != nullptr && row->rfDetectors_cameraParams_armAwareness != 0) {
        d->ChangeArmState(armed);
    } else if (type == RF_API_DEV_TYPE_QMVEP) {
        if (armed) {
            d->enablePendingBit();
        } else {
            d->disablePendingBit();
        }
    }
}

// Collects the devices to be told into the caller's set; nothing is sent from here. Entries
// already in the set stay, and a device belonging to several partitions appears once.
void DevMgr::internalSendArmAwareness(devicePartitionInformation_t &info, std::set<Device *> &devices)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DevMgr::internalSendArmAwareness");
    if (m_deviceDb == nullptr) {
        return;
    }
    for (uint32_t p = 0; p < kPartitions; ++p) {
        const sec_state state = partitionState(p);
        // Exit time counts only for the partition named in the request. If partition 1 is armed
        // and partition 2 is in exit time, a request for partition 1 collects the devices of
        // partition 1 alone.
        const bool counts = state == STATE_ALARM || state == STATE_ARM || state == STATE_ENTRY_TIME ||
                            (state == STATE_EXIT_TIME && p == static_cast<uint32_t>(info.partition));
        if (!counts) {
            continue;
        }
        for (Device *d : m_deviceDb->getAllDevicesByType(RF_API_DEV_TYPE_QMVEP)) {
            if (Device::IsDeviceInPartition(static_cast<sec_partition>(p), d->getGlobalId())) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "Sending ChangeArmState to QMVEP [%d] in partition %s with partition state %s", d->getRfId(),
                           stringFromSec_partition(p), stringFromSec_state(state));
                devices.insert(d);
            }
        }
    }
}

void DevMgr::plimsotUpdateAllLq5(const uint8_t *data, uint32_t length)
{
    // The readers are gathered first so that having none that fits can be reported before the
    // request is looked at.
    std::vector<Device *> readers;
    for (Device *d :
         m_deviceDb == nullptr ? std::list<Device *>() : m_deviceDb->getAllDevicesByType(RF_API_DEV_TYPE_LQ5)) {
        if (Lq5::PlimsotHandler::isTrSupportPlimsot(d->getRfId())) {
            readers.push_back(d);
        }
    }
    if (readers.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PERIPHD_PLIMSOT_UPDATE_ALL_LQ5: no Lq5 reader is compatible with Plimsot");
        return;
    }
    // The first byte names the reader to leave out. An empty request gives -1, which no 8-bit
    // radio id can equal, so no reader is skipped.
    const int leftOut = length >= 1 ? data[0] : -1;
    for (Device *d : readers) {
        if (d->getRfId() == leftOut) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 #%d Plimsot table will not be updated.", d->getRfId());
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Set config ON (get device info) for LQ5 #%d for sending new Plimsot keys table.", d->getRfId());
        // The same configuration number goes into both calls, so the sending type is the one this
        // reader reports for that configuration.
        d->SetConfigurationOn(8, d->GetConfigurationSendingType(8));
    }
}
