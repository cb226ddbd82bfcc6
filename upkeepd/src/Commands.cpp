// "Process/UPKEEPD" and the one announcement upkeepd takes from
// "Process/ALL". Senders are module names that programs declare themselves;
// the local broker, reachable only from the panel, is the trust boundary.
#include "Exchanges.h"
#include "PeriodicDuties.h"
#include "SystemManager.h"
#include "TcpDumpLog.h"
#include "filestored_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "program_commands.h"
#include "rsu-common/rsu.h"
#include "vtlutils_mcu.h"
#include "vtlutils_time.h"

#include <cstring>
#include <string>
#include <vector>

namespace upkeepd {

namespace {

// Handed to vtlutils_RebootSystem by the remote reboot command alone; the factory reset and reboot
// requests go through PeriodicDuties and do not use it.
constexpr uint32_t kRebootDelayS = 5;
// An upload request carries the header and room for the local path.
constexpr uint32_t kUploadRequestSize = FILESTORED_REQUEST_HEADER_SIZE + FILESTORED_PATH_SIZE;

// Kills the process and starts it again. When the kill fails the start is skipped, and either
// failure ends in the log because nothing is returned. The two texts are passed in the opposite
// order to the steps: the restart failure first, then the terminate failure.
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

// The two restarts run one after the other and do not depend on each other: PERIPHD is restarted
// even when RADIOD could not be.
void onRestartRadio(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Immediate Radiod Reset Request");
    restartProcess("RADIOD", "Failed to restart process radiod", "Failed to terminate process radiod");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Immediate Periphd Reset Request");
    restartProcess("PERIPHD", "Failed to restart process periphd", "Failed to terminate process periphd");
}

void onLastCfgModification(const program::Received &message)
{
    // The copy reads a fixed sizeof notice bytes, so it relies on the minimum length in this
    // command's row of kCommands. An action out of range is turned down later, by
    // HandleLastCfgModification.
    S_CmdLastCfgModification notice{};
    std::memcpy(&notice, message.record.data, sizeof notice);
    HandleLastCfgModification(&notice);
}

void onStartPacketCapture(const program::Received &)
{
    // A repeated request while a capture runs changes nothing, and on the HAX product the command
    // has no effect.
    if (getProductCodename() != PRODUCT_CODENAME_HAX && !TcpDumpLog::getInstance().isRunning()) {
        TcpDumpLog::getInstance().Start();
    }
}

void onRemoteReboot(const program::Received &)
{
    // Static, so the lambda below needs no capture and the text is still there if the reboot call
    // runs after this handler has returned.
    static const char kText[] = "Received poseso 97 to reboot panel";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", kText);
    program::rebootAside([] { vtlutils_RebootSystem(kRebootDelayS, SOFT_RESET_TYPE_EXTERNAL, 0, kText); });
}

// The commands of the periodic duties reach them once they exist.
template <class Call> void withDuties(const program::Received &message, Call call)
{
    // Null until the duties exist. A command that comes before that is logged and dropped, not
    // kept for later, so its sender has to repeat it.
    PeriodicDuties *d = duties();
    if (d == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Command %d before the periodic duties started", message.record.command);
        return;
    }
    call(*d);
}

// Takes the text up to its first NUL or, without one, up to the record's length, so the sender
// need not terminate it. Five bytes "ab", NUL, "cd" give "ab"; an empty record gives an empty
// string.
std::string guidOf(const program::Received &message)
{
    const char *text = reinterpret_cast<const char *>(message.record.data);
    return std::string(text, strnlen(text, message.record.length));
}

void onFrequency(const program::Received &m)
{
    withDuties(m, [](PeriodicDuties &d) { d.FrequencyValueRequest(); });
}
void onTestChanged(const program::Received &m)
{
    withDuties(m, [](PeriodicDuties &d) { d.setPeriodicTestTimer(); });
}
void onTestRefused(const program::Received &m)
{
    withDuties(m, [](PeriodicDuties &d) { d.periodicTestRefused(); });
}
void onItrChanged(const program::Received &m)
{
    withDuties(m, [](PeriodicDuties &d) { d.setPeriodicItrTimer(); });
}
void onImhRestart(const program::Received &m)
{
    // Reading data[0] is covered by the minimum of 1 in the command's row; any value but 0 counts
    // as "now".
    const bool now = m.record.data[0] != 0;
    withDuties(m, [now](PeriodicDuties &d) { d.setPeriodicIMHTimer(now); });
}
void onUartPrintChanged(const program::Received &m)
{
    withDuties(m, [](PeriodicDuties &d) { d.setPeriodicUartKeepAlivePrintTimer(); });
}
void onCommMethodChanged(const program::Received &m)
{
    // The row's minimum length of 1 guarantees this byte. Its value is passed on unchecked, so
    // judging it is left to HandleCommunicationMethodChange.
    const uint8_t method = m.record.data[0];
    withDuties(m, [method](PeriodicDuties &d) { d.HandleCommunicationMethodChange(method); });
}
void onFactoryReset(const program::Received &m)
{
    const std::string guid = guidOf(m);
    // The outer lambda is called before this handler returns and may refer to guid; the inner one
    // may outlive the handler and holds its own copy. It keeps a bare reference to the duties,
    // which therefore must not be destroyed while a reset is under way.
    withDuties(m, [&guid](PeriodicDuties &d) { program::rebootAside([&d, guid] { d.ResetToFactoryRequest(guid.c_str()); }); });
}
void onRebootRequest(const program::Received &m)
{
    const std::string guid = guidOf(m);
    // Captures as in onFactoryReset: the text by value for the later call, the duties by
    // reference.
    withDuties(m, [&guid](PeriodicDuties &d) { program::rebootAside([&d, guid] { d.RebootRequest(guid.c_str()); }); });
}
void onResetChanged(const program::Received &m)
{
    withDuties(m, [](PeriodicDuties &d) { d.setPeriodicResetTimer(); });
}
void onFwReportUploaded(const program::Received &m)
{
    // The row accepts an empty record, so the length goes along and the callee must bound its
    // reads by it.
    withDuties(m, [&m](PeriodicDuties &d) { d.HandleFwVerReportUploadAck(m.record.data, m.record.length); });
}

// The transfer requests and filestored's replies come as byte records; the
// handlers complete a request in place, so each works on its own copy.
std::vector<uint8_t> dataOf(const program::Received &m)
{
    return std::vector<uint8_t>(m.record.data, m.record.data + m.record.length);
}

// A NUL-terminated path (bounded by the record).
std::string pathOf(const program::Received &m)
{
    return guidOf(m);
}

void onJsonConfigApplied(const program::Received &)
{
    // configurationUpdateSucceeded sleeps for a second before it asks for the reboot; called
    // directly, it would hold up this handler for that time.
    program::rebootAside([] { configurationUpdateSucceeded(); });
}
void onJsonDownload(const program::Received &m)
{
    std::vector<uint8_t> data = dataOf(m);
    HandleJsonDownload(data.data(), data.size());
}
void onJsonDownloadAck(const program::Received &m)
{
    // The sender's name does not decide whether the reply is accepted: it only suppresses the
    // event after a successful import. The pending list decides the rest.
    HandleJsonDownloadAck(m.record.data, m.record.length, std::strcmp(m.record.sender, "UNITTES") == 0);
}
void onJsonImport(const program::Received &m)
{
    // Only filexferd hands over a document the service tool delivered.
    if (std::strcmp(m.record.sender, "FILEXFE") != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Configuration import from %s refused", m.record.sender);
        return;
    }
    HandleJsonImportCommand(pathOf(m).c_str());
}
void onJsonUpload(const program::Received &m)
{
    std::vector<uint8_t> data = dataOf(m);
    HandleJsonUpload(data.data(), data.size());
}
void onJsonUploadAck(const program::Received &m)
{
    HandleJsonUploadAck(m.record.data, m.record.length);
}
void onJsonExport(const program::Received &m)
{
    // Other senders are ignored without a log line. The path itself is checked by exportJson.
    if (std::strcmp(m.record.sender, "SYSM_T") == 0) {
        exportJson(pathOf(m).c_str());
    }
}
void onLogUpload(const program::Received &m)
{
    std::vector<uint8_t> data = dataOf(m);
    // Both log upload commands share this handler, and the command number picks the file: any
    // command but UPKEEPD_LOG_UPLOAD means the history. A third command routed here would need its
    // own case.
    HandleLogUpload(data.data(), data.size(),
                    m.record.command == UPKEEPD_LOG_UPLOAD ? LOG_FILE_SYSTEM : LOG_FILE_HISTORY);
}
void onLogUploadAck(const program::Received &m)
{
    HandleLogUploadAck(m.record.data, m.record.length,
                       m.record.command == UPKEEPD_LOG_UPLOAD_ACK ? LOG_FILE_SYSTEM : LOG_FILE_HISTORY);
}

// Receives the commands without a row in kCommands. The RSU range is split by its offset n: 0 and
// anything above RSU_LAST_ANSWER are refused, 1 up to just below RSU_FIRST_ANSWER go to the
// blocking mailbox, and the answers go to the non-blocking one.
void onUnknown(const program::Received &message)
{
    const uint16_t command = message.record.command;
    if (command >= UPKEEPD_RSU_BASE && command <= UPKEEPD_RSU_LAST) {
        const uint32_t n = command - UPKEEPD_RSU_BASE;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU received command: %d %d <-------------------------", command,
                   static_cast<int>(n));
        if (n == 0 || n > RSU_LAST_ANSWER) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU: not supported command %x\n", command);
            return;
        }
        if (n < RSU_FIRST_ANSWER) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU received command: %d ", static_cast<int>(n));
            // Only the number is passed on; data that came with such a command is dropped.
            RSU_MailboxSendToBlockingMailboxHandler(n, nullptr, 0, 0);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU received message: %d , Pl len: %d", static_cast<int>(n),
                       static_cast<int>(message.record.length));
            // The whole length: a record too long for a mailbox is refused
            // there, never cut to a shorter one.
            RSU_MailboxSendToNonBlockingMailboxHandler(n, message.record.data, message.record.length, 0);
        }
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown command type: %d", command);
}

// No row sets an upper limit, so a wrong length here means too short. The four transfer requests
// are answered with a failure event, so that the requester does not wait for a transfer that never
// starts; the others are just logged.
void onWrongLength(const program::Received &message)
{
    switch (message.record.command) {
    case UPKEEPD_JSON_DOWNLOAD:
    case UPKEEPD_JSON_UPLOAD:
    case UPKEEPD_LOG_UPLOAD:
    case UPKEEPD_LOG_HISTORY_UPLOAD:
        refuseShortRequest(message.record.command);
        return;
    default:
        break;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Dropped command %d: %u bytes of data", message.record.command,
               message.record.length);
}

// Each row gives the command, its smallest and largest data length, and its handler. The minimum
// is what lets handlers read data[0] or copy a whole structure without a check of their own, so
// raise it whenever a handler starts to read more. UINT32_MAX lets longer records through.
const program::CommandRow kCommands[] = {
    {UPKEEPD_FREQUENCY_REQUEST, 0, UINT32_MAX, onFrequency},
    {UPKEEPD_PERIODIC_TEST_CHANGED, 0, UINT32_MAX, onTestChanged},
    {UPKEEPD_IUS_REFUSED, 0, UINT32_MAX, onTestRefused},
    {UPKEEPD_ITR_CHANGED, 0, UINT32_MAX, onItrChanged},
    {UPKEEPD_IMH_RESTART, 1, UINT32_MAX, onImhRestart},
    {UPKEEPD_UART_PRINT_CHANGED, 0, UINT32_MAX, onUartPrintChanged},
    {UPKEEPD_COMM_METHOD_CHANGED, 1, UINT32_MAX, onCommMethodChanged},
    {UPKEEPD_FACTORY_RESET, 0, UINT32_MAX, onFactoryReset},
    {UPKEEPD_REBOOT_REQUEST, 0, UINT32_MAX, onRebootRequest},
    {UPKEEPD_PERIODIC_RESET_CHANGED, 0, UINT32_MAX, onResetChanged},
    {UPKEEPD_FW_REPORT_UPLOADED, 0, UINT32_MAX, onFwReportUploaded},
    {UPKEEPD_RESTART_RADIO, 0, UINT32_MAX, onRestartRadio},
    {UPKEEPD_LAST_CFG_MODIFICATION, sizeof(S_CmdLastCfgModification), UINT32_MAX, onLastCfgModification},
    {UPKEEPD_START_PACKET_CAPTURE, 0, UINT32_MAX, onStartPacketCapture},
    {UPKEEPD_REBOOT_REMOTE, 0, UINT32_MAX, onRemoteReboot},
    {UPKEEPD_JSON_CONFIG_DOWNLOADED, 0, UINT32_MAX, onJsonConfigApplied},
    {UPKEEPD_JSON_DOWNLOAD, FILESTORED_REQUEST_SIZE, UINT32_MAX, onJsonDownload},
    {UPKEEPD_JSON_DOWNLOAD_ACK, FILESTORED_REQUEST_SIZE, UINT32_MAX, onJsonDownloadAck},
    {UPKEEPD_JSON_IMPORT, 1, UINT32_MAX, onJsonImport},
    {UPKEEPD_JSON_UPLOAD, kUploadRequestSize, UINT32_MAX, onJsonUpload},
    {UPKEEPD_JSON_UPLOAD_ACK, FILESTORED_UPLOAD_REPLY_HEADER_SIZE, UINT32_MAX, onJsonUploadAck},
    {UPKEEPD_JSON_EXPORT, 1, UINT32_MAX, onJsonExport},
    {UPKEEPD_LOG_UPLOAD, kUploadRequestSize, UINT32_MAX, onLogUpload},
    {UPKEEPD_LOG_HISTORY_UPLOAD, kUploadRequestSize, UINT32_MAX, onLogUpload},
    {UPKEEPD_LOG_UPLOAD_ACK, FILESTORED_UPLOAD_REPLY_HEADER_SIZE, UINT32_MAX, onLogUploadAck},
    {UPKEEPD_LOG_HISTORY_UPLOAD_ACK, FILESTORED_UPLOAD_REPLY_HEADER_SIZE, UINT32_MAX, onLogUploadAck},
};

// Names kCommands and both fallback handlers, so it has to stay below them.
const program::CommandTable kTable = program::commandTable("Process/UPKEEPD", kCommands, onUnknown, onWrongLength);

} // namespace

// The same table onMessage dispatches with; it lives as long as the program, so the reference may
// be kept.
const program::CommandTable &commandTable()
{
    return kTable;
}

void onMessage(const program::Received &message)
{
    const vtl_payload_view &record = message.record;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sender name: %s and command: %d (0x%x)", record.sender, record.command,
               record.command);
    // The topic is settled before the command number is looked up, so a number broadcast on
    // "Process/ALL" cannot run a handler of the table.
    if (record.topicId == TOPIC_ALL) {
        // Raises a flag and does no other work here. While gTimezoneChangedMessageSend is set, the
        // announcement leaves gTimezoneChanged as it was.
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
