// "Process/UPKEEPD" and the one announcement upkeepd takes from
// "Process/ALL". Senders are module names that programs declare themselves;
// the local broker, reachable only from the panel, is the trust boundary.
#include "SystemManager.h"
#include "TcpDumpLog.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "program_commands.h"
#include "vtlutils_mcu.h"
#include "vtlutils_time.h"

#include <cstring>

namespace upkeepd {

namespace {

constexpr uint32_t kRebootDelayS = 5;
constexpr uint32_t kRsuLastAnswer = 112;

void restartProcess(const char *name, const char *restartFailure, const char *terminateFailure)
{
    PcdProcessName process{};
    pcd_setProcessName(&process, PCD_GROUP_ZEP, name);
    if (PCD_api_kill_process(&process) != PCD_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", terminateFailure);
        return;
    }
    if (PCD_api_start_process(&process, 0) != PCD_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", restartFailure);
    }
}

void onRestartRadio(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Immediate Radiod Reset Request");
    restartProcess("RADIOD", "Failed to restart process radiod", "Failed to terminate process radiod");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Immediate Periphd Reset Request");
    restartProcess("PERIPHD", "Failed to restart process periphd", "Failed to terminate process periphd");
}

void onLastCfgModification(const program::Received &message)
{
    S_CmdLastCfgModification notice{};
    std::memcpy(&notice, message.record.data, sizeof notice);
    HandleLastCfgModification(&notice);
}

void onStartPacketCapture(const program::Received &)
{
    if (getProductCodename() != PRODUCT_CODENAME_HAX && !TcpDumpLog::getInstance().isRunning()) {
        TcpDumpLog::getInstance().Start();
    }
}

void onRemoteReboot(const program::Received &)
{
    static const char kText[] = "Received poseso 97 to reboot panel";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", kText);
    vtlutils_RebootSystem(kRebootDelayS, SOFT_RESET_TYPE_EXTERNAL, 0, kText);
}

void onUnknown(const program::Received &message)
{
    const uint16_t command = message.record.command;
    if (command >= UPKEEPD_RSU_BASE && command <= UPKEEPD_RSU_LAST) {
        const uint32_t n = command - UPKEEPD_RSU_BASE;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU received command: %d %d <-------------------------", command,
                   static_cast<int>(n));
        if (n == 0 || n > kRsuLastAnswer) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU: not supported command %x\n", command);
            return;
        }
        // The software-update handler's mailboxes take n once it is part of upkeepd.
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown command type: %d", command);
}

void onWrongLength(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Dropped command %d: %u bytes of data", message.record.command,
               message.record.length);
}

const program::CommandRow kCommands[] = {
    {UPKEEPD_RESTART_RADIO, 0, UINT32_MAX, onRestartRadio},
    {UPKEEPD_LAST_CFG_MODIFICATION, sizeof(S_CmdLastCfgModification), UINT32_MAX, onLastCfgModification},
    {UPKEEPD_START_PACKET_CAPTURE, 0, UINT32_MAX, onStartPacketCapture},
    {UPKEEPD_REBOOT_REMOTE, 0, UINT32_MAX, onRemoteReboot},
};

const program::CommandTable kTable = program::commandTable("Process/UPKEEPD", kCommands, onUnknown, onWrongLength);

} // namespace

const program::CommandTable &commandTable()
{
    return kTable;
}

void onMessage(const program::Received &message)
{
    const vtl_payload_view &record = message.record;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sender name: %s and command: %d (0x%x)", record.sender, record.command,
               record.command);
    if (record.topicId == TOPIC_ALL) {
        if (record.command == SYS_BROADCAST_TIMEZONE_CHANGED && !gTimezoneChangedMessageSend) {
            gTimezoneChanged = true;
        }
        return;
    }
    if (record.topicId != TOPIC_UPKEEPD) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown topic");
        return;
    }
    program::dispatch(kTable, message);
}

} // namespace upkeepd
