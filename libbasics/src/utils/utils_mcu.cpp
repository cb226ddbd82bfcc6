// Microcontroller requests, the radio-chip GPIO request and the panel's
// orderly reboot (see vtlutils_mcu.h).

#include "board_seams.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db_PanelStatus.h"
#include "logging_vtl.h"
#include "radiod_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "shmem_status.h"
#include "supplyd_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_process.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Builds short binary requests and publishes them over MQTT, and drives a reboot from its
// announcement to the forced retry. The named requests pass through sendNamedRequest into
// vtlutils_SendDataToNXP, which adds the message header, while the reboot and GPIO requests
// publish their payload directly. Both reboot entry points share rebootSystem, which announces,
// sleeps, counts, waits for unsent data and then asks Linux to restart. Its pauses all go through
// pauseMs, so a RebootStop can end the sequence at a pause, while a null stop makes it endless.
constexpr uint16_t kNxpCommand = 0;
constexpr uint16_t kNxpRebootCommand = 1;
constexpr uint16_t kRebootAnnouncement = 1;
constexpr char kNxpRebootSender[] = "RSU";
constexpr char kRebootAnnouncementSender[] = "LTE";
constexpr uint8_t kNxpRebootRequest[] = {0x0F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kFirstPlasticVersion = 1;
constexpr uint8_t kLastPlasticVersion = 3;
constexpr uint32_t kSecondMs = 1000;
constexpr uint32_t kForceRebootPollSeconds = 10;
constexpr uint64_t kForceRebootAfterMs = 60 * 1000;
constexpr uint32_t kUnsentLogEverySeconds = 5;
constexpr size_t kPowerOffCounter = 1; // the second counter of a modem-statistics set

// The request has a fixed size whatever its code: byte 0 is the code, byte 1 the argument, and the
// rest stays zero. A request without an argument therefore carries 0 in byte 1.
uint32_t sendNamedRequest(uint8_t code, uint8_t argument = 0)
{
    uint8_t request[NXP_REQUEST_SIZE] = {};
    request[0] = code;
    request[1] = argument;
    return vtlutils_SendDataToNXP(request, sizeof request, NXP_REQUEST_KIND);
}

// A failed query counts as nothing in flight, so a database that cannot answer does not hold up
// the reboot.
bool eventsInFlight()
{
    uint8_t inFlight = 0;
    return vtldb_isInFlightData(&inFlight) == VTL_NO_ERROR && inFlight != 0;
}

// A pause of the reboot, on the board clock; a reboot that its owner can
// stop waits on board time instead, and the stop ends the wait. False once
// stopped.
bool pauseMs(uint32_t ms, vtlutils::RebootStop *stop)
{
    if (stop == nullptr) {
        board_sleepMs(ms);
        return true;
    }
    return !stop->waitFor(ms);
}

// Sleeps in one-second slices and gives up at the first slice that reports a stop. With 0 seconds
// it returns true without looking at the stop.
bool sleepSeconds(uint32_t seconds, vtlutils::RebootStop *stop)
{
    for (uint32_t i = 0; i < seconds; ++i) {
        if (!pauseMs(kSecondMs, stop)) {
            return false;
        }
    }
    return true;
}

// Adds one power-off to both modem-statistics sets, the periodic set first.
void countRebootAsModemPowerOff()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    for (const uint8_t permanent : {uint8_t{0}, uint8_t{1}}) {
        const size_t first = permanent != 0 ? MODEM_STATISTICS_PERMANENT_FIRST : MODEM_STATISTICS_PERIODIC_FIRST;
        uint16_t counters[MODEM_STATISTICS_PER_SET];
        // The whole set is copied out, changed in one place and handed back, so the other counters
        // return with the values just read.
        std::memcpy(counters, &shm->controlPanelStatus.modemStatistics[first], sizeof counters);
        ++counters[kPowerOffCounter];
        vtldb_ModifyModemStatistics(counters, permanent);
    }
}

// False once stopped.
bool waitForUnsentDataBeforeReboot(uint32_t waitSeconds, vtlutils::RebootStop *stop)
{
    if (!eventsInFlight()) {
        return true;
    }
    bool inFlight = true;
    // Data is checked again after each second, so the wait ends early once everything is out. With
    // waitSeconds 12 and data still pending, the progress line is logged at 0, 5 and 10 seconds.
    // With waitSeconds 0 the loop is skipped and the timeout is logged at once.
    for (uint32_t waited = 0; waited < waitSeconds && inFlight; ++waited) {
        if (waited % kUnsentLogEverySeconds == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RebootSystem: Additional waiting for unsent messages to be sent (+%ds)",
                       static_cast<int>(waited));
        }
        if (!pauseMs(kSecondMs, stop)) {
            return false;
        }
        inFlight = eventsInFlight();
    }
    if (inFlight) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RebootSystem: Timeout while waiting for unsent messages! The system will "
                                       "reboot now with unsent messages!");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RebootSystem: All messages have been sent. The system will reboot now ...");
    }
    return true;
}

// The reboot; with a stop, it returns once stopped, having done nothing more.
void rebootSystem(uint32_t delaySeconds, uint32_t reason, uint32_t waitSeconds, const char *reasonText,
                  vtlutils::RebootStop *stop)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "REBOOT CP, boot reason = %d, [%s]", static_cast<int>(reason),
               reasonText != nullptr ? reasonText : "");

    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Without shared memory the power state counts as power saving off, so the notice to the power
    // manager is skipped and the reboot goes on.
    const uint32_t powerState =
        shm != nullptr ? shm->controlPanelStatus.power_cp_powerState : static_cast<uint32_t>(E_POWER_SAVE_MODE_OFF);
    if (powerState == E_POWER_SAVE_MODE_ON || powerState == E_POWER_SAVE_MODE_ON_REPORTED) {
        const uint8_t zero = 0;
        const int published =
            vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_POWER_MANAGER), sizeof zero, libbasicsSender,
                                    POWER_MANAGER_CMD_BEFORE_REBOOT, TOPIC_POWER_MANAGER, &zero);
        if (published != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MQTT message publish failed with code: %d", published);
        }
    }

    // The reason code is stored only together with a non-empty text; a caller that passes null or
    // an empty text leaves the stored reason as it was. A failed update is logged and does not
    // stop the reboot.
    if (reasonText != nullptr && reasonText[0] != '\0') {
        const uint32_t stored = vtldb_updatePanelRebootReason(reason);
        if (stored != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update DB with the reason, code: %d", static_cast<int>(stored));
        }
    }

    // Sent before the delay, so that listeners have those seconds to react. The payload is empty
    // and the result is not checked.
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), 0, kRebootAnnouncementSender, kRebootAnnouncement, TOPIC_ALL,
                            nullptr);

    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "System reset will begin after [%2u] seconds", static_cast<unsigned>(delaySeconds));
    if (!sleepSeconds(delaySeconds, stop)) {
        return;
    }

    // Counted after the delay: a reboot stopped during the delay adds nothing, while one stopped
    // in the later wait for unsent data has already been counted.
    countRebootAsModemPowerOff();
    if (!waitForUnsentDataBeforeReboot(waitSeconds, stop)) {
        return;
    }

    // The sync writes cached file data to storage before the restart is requested.
    board_system("sync; reboot");
    const uint64_t rebootAskedMs = board_monotonicMs();
    for (;;) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Waiting for Linux reboot...");
        if (!sleepSeconds(kForceRebootPollSeconds, stop)) {
            return;
        }
        // Elapsed time is looked at once per 10-second poll and must exceed 60000 ms, so the
        // forced reboot comes at about the sixth or seventh poll. It is then repeated at each
        // further poll for as long as the process still runs.
        if (board_monotonicMs() - rebootAskedMs > kForceRebootAfterMs) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Force reboot ...");
            board_system("reboot -idf");
        }
    }
}

} // namespace

namespace vtlutils {

// The flag changes under the mutex so that a waiter cannot test it, miss the change and then sleep
// through the notification. Nothing here clears it again, so one stop holds for all later waits on
// the same object.
void RebootStop::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool RebootStop::waitFor(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    board::waitUntil(cv_, lock, board_waitDeadline(ms), [this] { return stopped_; });
    // The flag itself is returned, still under the lock, so a wait that ran out of time gives
    // false and a stopped one gives true.
    return stopped_;
}

// Returns only once stopped. The stop object is used by address throughout, so it must outlive
// this call.
void rebootSystemUntilStopped(uint32_t delaySeconds, uint32_t reason, uint32_t waitSeconds, const char *reasonText,
                              RebootStop &stop)
{
    rebootSystem(delaySeconds, reason, waitSeconds, reasonText, &stop);
}

} // namespace vtlutils

extern "C" {

// Frames the data as a start byte, the kind and the payload at NXP_MESSAGE_HEADER_SIZE, then
// publishes it. Null data with a non-zero length sends that many zero bytes. The result is the
// publish status, 0 for success, or VTL_NULL_POINTER when the buffer cannot be allocated.
uint32_t vtlutils_SendDataToNXP(const uint8_t *data, uint32_t length, uint8_t kind)
{
    std::vector<uint8_t> message;
    try {
        message.assign(static_cast<size_t>(length) + NXP_MESSAGE_HEADER_SIZE + 1, 0);
    } catch (const std::bad_alloc &) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Malloc error");
        return VTL_NULL_POINTER;
    }
    message[0] = NXP_MESSAGE_START;
    message[1] = kind;
    if (data != nullptr && length > 0) {
        std::memcpy(&message[NXP_MESSAGE_HEADER_SIZE], data, length);
    }
    // The published length leaves out the one extra zero byte at the end of the buffer.
    const int status = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MDL), length + NXP_MESSAGE_HEADER_SIZE,
                                               libbasicsSender, kNxpCommand, TOPIC_MDL, message.data());
    if (status != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "status=%d", status);
    }
    return static_cast<uint32_t>(status);
}

// Only sends the request and writes nothing to shared memory itself. Success means that the
// request was published, not that an answer has arrived.
uint32_t vtlutils_updateCPserialNumberInShmem(void)
{
    return sendNamedRequest(NXP_REQUEST_SERIAL_NUMBER);
}

// The publish result is not passed on: a failure appears in the log only, and the caller gets
// VTL_NO_ERROR either way.
uint32_t vtlutils_updateNxpUartProtocol(uint8_t protocol)
{
    sendNamedRequest(NXP_REQUEST_UART_PROTOCOL, protocol);
    return VTL_NO_ERROR;
}

uint32_t vtlutils_updateNxpManufactureParamsInShmem(void)
{
    return sendNamedRequest(NXP_REQUEST_MANUFACTURE_PARAMS);
}

uint32_t vtlutils_GetNxpTamperState(void)
{
    return sendNamedRequest(NXP_REQUEST_TAMPER_STATE);
}

uint32_t vtlutils_setNxpPlasticVersion(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const uint8_t version = shm->panelParameters.panel_config_plasticVersion;
    // Only versions 1 to 3 are sent. A 0 or a 4 ends here with VTL_GENERAL_ERROR and no request
    // leaves.
    if (version < kFirstPlasticVersion || version > kLastPlasticVersion) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error: can't update plastic version to %d", static_cast<int>(version));
        return VTL_GENERAL_ERROR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Set CP plastic version to %d", static_cast<int>(version));
    return sendNamedRequest(NXP_REQUEST_PLASTIC_VERSION, version);
}

// Bypasses vtlutils_SendDataToNXP: the fixed bytes go out without the start and kind header, under
// a command number and sender of their own.
void request_CP_reboot_from(void)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MDL), sizeof kNxpRebootRequest, kNxpRebootSender,
                                kNxpRebootCommand, TOPIC_MDL, kNxpRebootRequest) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish \n");
    }
}

void controlCC1352Gpio(const char *sender, uint8_t gpio, uint8_t level)
{
    // The receiver gets the GPIO number first and the level second; neither is range-checked here.
    const uint8_t data[RADIOD_SET_CC_GPIO_SIZE] = {gpio, level};
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_RF_MANAGER), sizeof data, sender,
                                RADIOD_MQTT_API_CMD_TYPE_SET_CC_GPIO, TOPIC_RF_MANAGER, data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Send mqtt RADIOD_MQTT_API_CMD_TYPE_SET_CC_GPIO failed");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set CC GPIO number %d to level %d", static_cast<int>(gpio),
               static_cast<int>(level));
}

// Checks first and then after each second, so 3 seconds mean up to four checks and 0 means a
// single one. True means nothing is in flight any more. Unlike the wait inside the reboot, it logs
// nothing and cannot be stopped.
bool WaitForUnsentData(uint32_t seconds)
{
    bool inFlight = eventsInFlight();
    for (uint32_t waited = 0; waited < seconds && inFlight; ++waited) {
        board_sleepMs(kSecondMs);
        inFlight = eventsInFlight();
    }
    return !inFlight;
}

void vtlutils_RebootSystem(uint32_t delaySeconds, uint32_t reason, uint32_t waitSeconds, const char *reasonText)
{
    rebootSystem(delaySeconds, reason, waitSeconds, reasonText, nullptr);
    std::abort(); // without a stop it never returns
}

} // extern "C"
