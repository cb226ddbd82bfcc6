// radiod's frame: configuration, chip reset and radio open, the queue to
// periphd, the broker callback and the start-up.
#include "rf_mdl.h"

#include "MqttMessageProcessor.h"
#include "RadioCom/RadioCom.h"
#include "RadioManager/RadioCertificationManager.h"
#include "RadioManager/RadioManager.h"
#include "RadioManager/RadioOperations.h"
#include "RadioSystem/sysOsVtl/sysUtils.h"
#include "RsuManager/RsuManager.h"
#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "periphd_vtl.h"
#include "rf_mdl_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "zepboard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>
#include <system_error>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>

namespace {

// Guards the fields of mdlConfig. It is not recursive, and ReadConfigFromSharedMemory takes it
// itself, so a caller of that function or of GetmdlConfig must not hold it.
std::mutex g_configLock;
mdlConfig_t mdlConfig = {0, 0, 20, 0, RADIOD_UART_PATH, MODEM_TYPE_INVALID, 0, 3, 1};

std::atomic<int> isPowerUpReceived{0};
std::atomic<int> isRfOpenEnabled{1};
std::atomic<int> isRfOpenSuccess{0};
std::atomic<int> isRsuInProgress{0};
// Signalled at the end of an open attempt, good or bad, and by RfMdl_TriggerRadioOpen while opens
// are disabled. A wake-up therefore means the chip came up, and isRfOpenSuccess tells whether the
// radio opened.
os_utils_condition_variable_t rfOpenDone;
std::atomic<bool> rfOpenDoneCreated{false};

// Written by the opens; sent to from the object thread.
std::atomic<mqd_t> g_devQueue{static_cast<mqd_t>(-1)};
// One send at a time, from filling the record to the end of the watch.
std::mutex g_sendLock;
// The queue's count after the last send that went through. CheckAndResetQueue compares the next
// count with it to see whether periphd took a record in between.
long g_lastQueueCount = 0;
time_t g_watchResetSeconds = 0;
constexpr time_t kUndrainedLimitSeconds = DEV_MQTT_QUEUE_UNDRAINED_LIMIT_S;
// A full queue: periphd is busy or stuck. A send is tried again for up to
// this long (after a send that went through; while the queue stays full each
// record gets one try), then the record is dropped and counted. Only a queue
// that stays full for the watch's limit reboots the panel.
constexpr int kFullQueueRetries = 10; // 10 ms each
bool g_full = false;                  // the last send failed
time_t g_fullSinceSeconds = 0;        // board seconds of the first failed send of this run
unsigned long g_droppedInRun = 0;     // records dropped since the last send that went through
unsigned long g_droppedTotal = 0;
constexpr const char *kDevManagerRebootReason = "Failed to send message to Dev manager";

constexpr const char *kRadioComSlaveTopic = "RadioCom/Slave";
constexpr const char *kRadioComMasterTopic = "RadioCom/Master";

// The caller may be the UART receive thread, whose small stack cannot carry
// the reboot's database work: the reboot runs on a thread of its own with a
// full stack, and the caller waits for it as if it had run it itself.
void rebootForDevQueue()
{
    // An exception that leaves a thread's function ends the program, so it is carried over in this
    // pointer. The join comes before the pointer is read, so the two threads never touch it at the
    // same time.
    std::exception_ptr failure;
    try {
        std::thread([&failure] {
            try {
                vtlutils_RebootSystem(0, SOFT_RESET_TYPE_SOFTWARE, 0, kDevManagerRebootReason);
            } catch (...) {
                failure = std::current_exception(); // reaches the caller as if it ran here
            }
        }).join();
    } catch (const std::system_error &) {
        // The lambda catches what the reboot throws, so a system_error here comes from the thread
        // itself, not from the reboot. The small stack is then the lesser risk.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "No thread for the reboot: rebooting from here");
        vtlutils_RebootSystem(0, SOFT_RESET_TYPE_SOFTWARE, 0, kDevManagerRebootReason);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

uint8_t ConvertProductCodenameToModemType(unsigned int edition)
{
    // An unknown edition gives MODEM_TYPE_INVALID, which RadioManager_BuildRadioOpenObject lays
    // out like the first generation, with a frequency and no channel.
    switch (edition) {
    case 0:
    case 2:
    case 3:
        return MODEM_TYPE_OVAR1_PLUS;
    case 1:
        return MODEM_TYPE_OVAR2;
    default:
        return MODEM_TYPE_INVALID;
    }
}

uint8_t ConvertRfProtocolStringToModemType(const char *text)
{
    if (text == nullptr) {
        return MODEM_TYPE_INVALID;
    }
    // Tested before "ovar1", which is a prefix of it: the other way round "ovar1+" would come out
    // as MODEM_TYPE_OVAR1. The comparisons look at the beginning only, so "ovar2-x" still counts
    // as ovar2.
    if (std::strncmp(text, "ovar1+", 6) == 0) {
        return MODEM_TYPE_OVAR1_PLUS;
    }
    if (std::strncmp(text, "ovar1", 5) == 0) {
        return MODEM_TYPE_OVAR1;
    }
    if (std::strncmp(text, "ovar2", 5) == 0) {
        return MODEM_TYPE_OVAR2;
    }
    return MODEM_TYPE_INVALID;
}

void ReadConfigFromSharedMemory(void)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const unsigned edition = getProductCodename();
    std::lock_guard<std::mutex> lock(g_configLock);
    mdlConfig.modemType = ConvertProductCodenameToModemType(edition);
    // Without the shared area the modem type is already set from the edition, and the other fields
    // keep their earlier values.
    if (area == nullptr) {
        return;
    }
    mdlConfig.frequency = area->cc1352[0].peripheralsFrequency;
    mdlConfig.frequencyOffset = area->cc1352[0].cc1352_frequencyOffset;
    mdlConfig.channel = area->cc1352[0].peripheralsChannel;
    const uint32_t virtualSerial = area->panelParameters.virtualSerialNumber;
    // A virtual serial number replaces the panel's configured one; 0 means that none is set.
    mdlConfig.panelSerial = virtualSerial != 0 ? virtualSerial : area->panelParameters.panel_config_serialNumber;
}

// Refreshes the record on each call and returns the live one, not a copy. Modem type, frequency,
// offset, channel and serial written through the pointer are overwritten by the next refresh,
// while power, open variant, radio mode and UART path stay.
mdlConfig_t *GetmdlConfig(void)
{
    ReadConfigFromSharedMemory();
    return &mdlConfig;
}

void SetMdlTxPower(int8_t power)
{
    std::lock_guard<std::mutex> lock(g_configLock);
    mdlConfig.txPower = power;
}

static const char *modemTypeName(uint8_t type)
{
    switch (type) {
    case MODEM_TYPE_OVAR1:
        return "Ovar1";
    case MODEM_TYPE_OVAR1_PLUS:
        return "Ovar1+";
    case MODEM_TYPE_OVAR2:
        return "Ovar2";
    default:
        return "Invalid Modem type";
    }
}

void PrintConfig(const mdlConfig_t *config)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RF MiddleWare configuration: \n");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Modem Type: %s\n", modemTypeName(config->modemType));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Panel Serial No.: 0x%08x\n", config->panelSerial);
    if (config->modemType == MODEM_TYPE_OVAR2) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Channel: 0x%02X\n", config->channel);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Frequency: %u\n", config->frequency);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Tx Power: %i\n", config->txPower);
}

// Turns a frequency offset into the correction the open object carries: offset * 25000 / kHz, cut
// toward zero and negated. With 868000000 and an offset of 1000 that is 25000000 / 868000 = 28, so
// *out is -28. On failure it returns -1 and leaves *out alone.
int RadioManager_CalcFreqErrorRatio(uint32_t frequency, int32_t offset, int32_t *out)
{
    if (frequency == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't calibrate frequency offset ratio as main frequency set to 0\r\n");
        return -1;
    }
    // The range also keeps the result within int32_t: even at 1 kHz, 60000 * 25000 is 1500000000.
    if (offset < -60000 || offset > 60000 || out == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong Frequency offset value [%d]\r\n", offset);
        return -1;
    }
    const uint32_t kHz = frequency / 1000;
    // A frequency from 1 to 999 passes the first check but becomes 0 here, and the division below
    // would fail on it.
    if (kHz == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't calibrate frequency offset ratio as main frequency set to 0\r\n");
        return -1;
    }
    *out = static_cast<int32_t>(-(static_cast<int64_t>(offset) * 25000 / static_cast<int64_t>(kHz)));
    return 0;
}

void RadioManager_BuildRadioOpenObject(const mdlConfig_t *config, uint8_t object[RADIO_OPEN_OBJECT_SIZE])
{
    // Bytes not set below reach the chip as zeros, including the channel or frequency field that
    // the chosen modem type does not use.
    std::memset(object, 0, RADIO_OPEN_OBJECT_SIZE);
    object[0] = config->modemType;
    object[1] = 2;
    object[2] = 7;
    object[3] = 78;
    object[11] = config->openVariant;
    const bool secondGeneration = config->modemType == MODEM_TYPE_OVAR2;
    // Bytes 37 to 40 hold the panel serial, with its bytes inverted for the second generation.
    // Channel (41) and frequency (from 42) have places of their own, so the later fields sit at
    // the same offsets for both generations.
    sysUtils_PutU32(object + 37, secondGeneration ? sysUtils_Invert4Bytes(config->panelSerial) : config->panelSerial);
    if (secondGeneration) {
        object[41] = config->channel;
    } else {
        sysUtils_PutU32(object + 42, config->frequency);
    }
    // Low byte first: 2048 is 0x0800, so byte 46 is 0x00 and byte 47 is 0x08.
    object[46] = 2048 & 0xFF;
    object[47] = 2048 >> 8;
    object[50] = config->radioMode;
    // A negative power travels as two's complement: -10 becomes 0xF6.
    object[52] = static_cast<uint8_t>(config->txPower);
    if (!secondGeneration) {
        int32_t ratio = 0;
        // A ratio that cannot be calculated does not stop the open; the chip then gets 0, no
        // correction.
        if (RadioManager_CalcFreqErrorRatio(config->frequency, config->frequencyOffset, &ratio) != 0) {
            ratio = 0;
        }
        sysUtils_PutU32(object + 53, static_cast<uint32_t>(ratio));
    }
}

// Sends the current configuration to the chip as object 1.0 and returns 1 when the chip reports
// the radio open. No answer within 500 ms and a refusing status both give 0, but are logged apart.
int RadioManager_ConfigureRadio(void)
{
    mdlConfig_t config;
    GetmdlConfig();
    {
        // Works on a copy, so the lock is free again before the exchange with the chip, which can
        // block for half a second.
        std::lock_guard<std::mutex> lock(g_configLock);
        config = mdlConfig;
    }
    PrintConfig(&config);
    uint8_t object[RADIO_OPEN_OBJECT_SIZE];
    RadioManager_BuildRadioOpenObject(&config, object);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Configure TX_power = %d", config.txPower);
    const uint16_t result = RadioCom_SetObject(1, 0, object, sizeof object, 500);
    if (!RADIOCOM_SET_ANSWERED(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RF open response timeout\r\n");
        return 0;
    }
    const int8_t status = RADIOCOM_SET_STATUS(result);
    if (status == RADIOCOM_STATUS_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Rf open success\r\n");
        // Settings that follow a good open: edition 0 gets both, edition 1 neither, any other the
        // jamming threshold alone. They have no influence on the result.
        const unsigned edition = getProductCodename();
        if (edition == 0) {
            RadioManager_HandleSigfoxUpdateParams(nullptr, 1);
        }
        if (edition != 1) {
            RadioManager_HandleSetJammingThreshold();
        }
        return 1;
    }
    if (status == RADIOCOM_STATUS_RFAPI_MISMATCH) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RF open failed due to RFAPI mismatch\r\n");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RF open send failed with response %u\r\n", static_cast<uint8_t>(status));
    }
    return 0;
}

int RfMdl_IsRsuInProgress(void)
{
    return isRsuInProgress.load();
}

void RfMdl_SetRsuInProgress(int inProgress)
{
    isRsuInProgress = inProgress != 0 ? 1 : 0;
}

int RfMdl_IsPowerUpReceived(void)
{
    return isPowerUpReceived.load();
}

void RfMdl_SetPowerUpReceived(void)
{
    isPowerUpReceived = 1;
}

int RfMdl_IsRfOpenSuccess(void)
{
    return isRfOpenSuccess.load();
}

// The flag is cleared before reset_rf1 is called, so a power-up event caused by this reset cannot
// be wiped out by it.
void RfMdl_ResetRadioChip(void)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reset Rf Chip, Wait for power up event from CC1352...\r\n");
    isPowerUpReceived = 0;
    reset_rf1(1);
    os_utils_sleep(200);
    reset_rf1(0);
}

// Resets the chip until rfOpenDone is signalled, at most attempts times with a wait of ms each; 0
// attempts count as one. A return of 1 says that the chip came up, not that the radio opened.
int RfMdl_ResetAndWaitForRadioOpen(uint32_t attempts, uint32_t ms)
{
    // A signal left over from an earlier open would otherwise end the first wait at once. It is
    // cleared once, not per attempt, so a late answer to the first reset still ends the second
    // wait.
    os_utils_condition_variable_clear_counter(&rfOpenDone);
    if (attempts == 0) {
        attempts = 1;
    }
    for (uint32_t i = 0; i < attempts; ++i) {
        RfMdl_ResetRadioChip();
        if (os_utils_condition_variable_wait(&rfOpenDone, ms) == 0) {
            return 1;
        }
    }
    return 0;
}

// Variant and mode are stored before the reset because the open, which runs on another thread
// after the power-up, reads them from mdlConfig. The success flag is cleared first so that an
// earlier open cannot pass for this one.
int resetSlaveAndWaitForRfOpen(uint8_t openVariant, uint8_t radioMode, uint32_t attempts, uint32_t ms)
{
    {
        std::lock_guard<std::mutex> lock(g_configLock);
        mdlConfig.openVariant = openVariant;
        mdlConfig.radioMode = radioMode;
    }
    isRfOpenSuccess = 0;
    if (RfMdl_ResetAndWaitForRadioOpen(attempts, ms) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "No power up event from CC1352 after %u attempts of %u ms, radio not opened",
                   attempts, ms);
    }
    return isRfOpenSuccess.load() == 1 ? 1 : 0;
}

// While opens are disabled, RfMdl_TriggerRadioOpen signals rfOpenDone instead of opening, so this
// returns as soon as the chip is up. Opens are enabled again whether or not it came up.
int resetSlaveAndDisableRfOpen(uint32_t attempts, uint32_t ms)
{
    isRfOpenEnabled = 0;
    const int result = RfMdl_ResetAndWaitForRadioOpen(attempts, ms);
    isRfOpenEnabled = 1;
    return result;
}

// Like resetSlaveAndWaitForRfOpen, but returns right after the reset; the outcome shows later in
// RfMdl_IsRfOpenSuccess.
void resetSlaveAndDontWaitForRfOpen(uint8_t openVariant, uint8_t radioMode)
{
    {
        std::lock_guard<std::mutex> lock(g_configLock);
        mdlConfig.openVariant = openVariant;
        mdlConfig.radioMode = radioMode;
    }
    isRfOpenSuccess = 0;
    RfMdl_ResetRadioChip();
}

// The open waits for the chip's answer, so it gets a thread of its own and the caller goes on. If
// that thread cannot be made nothing is signalled, and a waiter runs into its time-out and its
// next reset attempt.
void RfMdl_TriggerRadioOpen(void)
{
    if (isRfOpenEnabled.load() != 0) {
        if (os_utils_create_detached_thread("rfOpen", RadioManager_HandleRadioOpenFromThread, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "No thread for the radio open");
        }
        return;
    }
    os_utils_condition_variable_notify(&rfOpenDone);
}

void RadioManager_HandleRadioOpen(void)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Handle Radio Open");
    // A failure here is logged and the open goes on with the configuration as it stands.
    if (RadioCertificationManager_ReadCertificationFile() == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to enter Certification mode\r\n");
    }
    if (RadioManager_ConfigureRadio() == 1) {
        isRfOpenSuccess = 1;
        // A radio that opens ends the update state; after a failed open the flag stays as it was.
        isRsuInProgress = 0;
    } else {
        isRfOpenSuccess = 0;
    }
    // Signalled after the flags are set, so a woken waiter reads this open's result, and on
    // failure too, so it need not wait out its time.
    os_utils_condition_variable_notify(&rfOpenDone);
}

void *RadioManager_HandleRadioOpenFromThread(void *)
{
    RadioManager_HandleRadioOpen();
    return nullptr;
}

// Starts the carrier with object 3.1 and stops it with 3.2 after a pause. A failure of either
// gives 0, on which radiod_main ends the program.
int SendCwOnStartUp(void)
{
    const uint8_t unmodulated = 0;
    uint16_t result = RadioCom_SetObject(3, 1, &unmodulated, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to start carrier\r\n");
        return 0;
    }
    os_utils_sleep(1000);
    result = RadioCom_SetObject(3, 2, &unmodulated, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to stop carrier\r\n");
        return 0;
    }
    return 1;
}

int initModules(void)
{
    UartDrv_Settings settings{};
    settings.baudCode = UART_DRV_BAUD_921600;
    {
        std::lock_guard<std::mutex> lock(g_configLock);
        // A bounded copy the compiler can follow: the configured path may fill
        // its field without a NUL.
        const size_t length = std::min(strnlen(mdlConfig.uartPath, sizeof mdlConfig.uartPath), sizeof settings.path - 1);
        std::memcpy(settings.path, mdlConfig.uartPath, length);
        settings.path[length] = '\0';
    }
    // Made once, even when the modules are closed and started again, and before the link opens,
    // because an open triggered from then on signals it.
    if (!rfOpenDoneCreated.exchange(true) && os_utils_condition_variable_init(&rfOpenDone) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create condition variable for synchronization");
        return 0;
    }
    if (RadioCom_Init(RadioComObjectArrived, &settings) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RadioCom Init Failed. Exiting with error\r\n");
        return 0;
    }
    // The link is open again: closeModules' stop no longer refuses carriers.
    RadioManager_AllowPeriodicCarriers();
    return resetSlaveAndWaitForRfOpen(1, 3, 2, 25000);
}

// The carriers stop before the link closes, so none is started on a closed link.
void closeModules(void)
{
    RadioManager_StopPeriodicCarriers();
    RadioCom_Close();
}

int RfMdl_DirectQueueToDevMgrInit(void)
{
    // The new descriptor replaces the old one even when the open failed: g_devQueue is then -1 and
    // later sends fail.
    const mqd_t opened =
        boardenv::openQueue(DEV_MQTT_QUEUE_NAME, O_WRONLY, DEV_MQTT_QUEUE_MESSAGES, DEV_MQTT_QUEUE_MESSAGE_SIZE);
    // A later open (a test's, on a board of its own) closes the descriptor
    // of the one before: each one kept open holds its queue's room in the
    // user's queue allowance, and opens failed once it was spent.
    const mqd_t earlier = g_devQueue.exchange(opened);
    if (earlier != static_cast<mqd_t>(-1)) {
        mq_close(earlier);
    }
    if (opened == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Opening %s failed: %s", DEV_MQTT_QUEUE_NAME, strerror(errno));
        return 0;
    }
    return 1;
}

// Detects a reader that takes nothing, after each send that went through. Counts of 1, 2, 3 keep
// the time noted at 1 running; if periphd reads one record, the next count is 3 again instead of 4
// and the time starts anew. The plain globals rely on the sender holding g_sendLock.
void CheckAndResetQueue(const struct mq_attr *attributes, const struct timespec *stamp)
{
    const long count = attributes->mq_curmsgs;
    // A count of 1 is the record just sent, so everything before it was read. A stamp of 0 seconds
    // cannot be measured against and restarts the watch as well.
    if (stamp->tv_sec == 0 || count <= 1 || count != g_lastQueueCount + 1) {
        g_watchResetSeconds = stamp->tv_sec;
        g_lastQueueCount = count;
        return;
    }
    g_lastQueueCount = count;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Periphd didn't read the DevMgrQueue: attr.mq_curmsgs  = %d",
               static_cast<int>(count));
    if (stamp->tv_sec - g_watchResetSeconds > kUndrainedLimitSeconds) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "!!!Periphd didn't read DevMgrQueue for more than five minutes - Reboot now");
        rebootForDevQueue();
    }
}

namespace {

int timedSend(const uint8_t *record, size_t size)
{
    // The deadline is an absolute time, so each try has to work out its own; a reused one would
    // already have passed.
    struct timespec deadline {};
    os_utils_calc_abstimeout(&deadline, 0, 10);
    return mq_timedsend(g_devQueue, reinterpret_cast<const char *>(record), size, 0, &deadline);
}

} // namespace

// Queues a record for periphd. Returns 0 when it is queued, 1 when it was dropped and 3 when the
// data is too long. The lock is held through the retries, so other senders wait meanwhile.
int RfMdl_SendDirectlyToDevQueue(const char *sender, uint16_t command, const void *data, uint32_t length)
{
    if (length > DEV_MQTT_QUEUE_DATA_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "length is too big %u", length);
        return 3;
    }
    std::lock_guard<std::mutex> lock(g_sendLock);
    uint8_t record[DEV_MQTT_QUEUE_MESSAGE_SIZE] = {};
    // Stands in for null data, so that a length without data sends that many zeros instead of
    // reading from null.
    static const uint8_t kNoData[DEV_MQTT_QUEUE_DATA_MAX] = {};
    vtl_encodePayload(record, sizeof record, sender, command, TOPIC_DEVICE_MANAGER, data != nullptr ? data : kNoData,
                      length);
    // The watch counts seconds on the board's monotonic clock.
    struct timespec stamp {};
    board_clockMonotonic(&stamp);
    int rc = timedSend(record, DEV_MQTT_QUEUE_SEND_SIZE(length));
    // On a queue that has just filled up this makes 1 + 10 tries of 10 ms, about 110 ms. Once
    // g_full is set a record costs one try, so a stuck reader does not slow each sender that long.
    // Errors other than the time-out are not retried.
    for (int retry = 0; rc != 0 && errno == ETIMEDOUT && !g_full && retry < kFullQueueRetries; ++retry) {
        rc = timedSend(record, DEV_MQTT_QUEUE_SEND_SIZE(length));
    }
    // Saved now, because mq_getattr and the logging may change errno before it is reported.
    const int sendErrno = errno;
    struct mq_attr attributes {};
    const bool haveAttributes = mq_getattr(g_devQueue, &attributes) == 0;
    if (!haveAttributes) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mq_getattr error : %s", strerror(errno));
    }
    if (rc != 0) {
        ++g_droppedInRun;
        ++g_droppedTotal;
        // The first failure of a run notes the time and logs; the later ones are just counted,
        // which keeps a stuck reader from flooding the log.
        if (!g_full) {
            g_full = true;
            g_fullSinceSeconds = stamp.tv_sec;
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                       "Failed to send message to Dev manager direct message queue descriptor %d, rc = %d, errno %d "
                       "[%s]: command %u dropped, the next ones are dropped while it stays full\n",
                       static_cast<int>(g_devQueue), rc, sendErrno, strerror(sendErrno), command);
            if (haveAttributes) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Maximum # of messages on queue:   %ld", attributes.mq_maxmsg);
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Maximum message size:             %ld", attributes.mq_msgsize);
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " # of messages currently in queue %ld", attributes.mq_curmsgs);
            }
        }
        // Timed from the run's first failure. CheckAndResetQueue cannot cover this case, since it
        // runs after successful sends.
        if (stamp.tv_sec - g_fullSinceSeconds > kUndrainedLimitSeconds) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                       "!!!Periphd didn't read DevMgrQueue for more than five minutes - Reboot now (%lu records "
                       "dropped)",
                       g_droppedInRun);
            rebootForDevQueue();
        }
        return 1;
    }
    if (g_droppedInRun != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                   "Periphd reads DevMgrQueue again: %lu records dropped while it was full (%lu in all)",
                   g_droppedInRun, g_droppedTotal);
        g_droppedInRun = 0;
    }
    // Ends the run, so the next time the queue fills up a record gets its full retries again.
    g_full = false;
    if (haveAttributes) {
        CheckAndResetQueue(&attributes, &stamp);
    }
    return 0;
}

void RfMdl_OnBrokerMessage(const program::Received &message)
{
    if (std::strcmp(message.topic, kRadioComSlaveTopic) == 0) {
        uint8_t answer[RADIOCOM_FRAME_MAX];
        uint32_t length = 0;
        // A result of 0 means that there is no answer to publish.
        if (RadioCom_PipeMessage(message.record.data, message.record.length, answer, &length) != 0) {
            vtlmqttc_messagePublish(kRadioComMasterTopic, length, RADIOD_MODULE_NAME, 0, TOPIC_ALL, answer);
        }
        return;
    }
    // Every record is queued at the queue's size: a shorter one is padded
    // with zeros, a longer one cut (its length with it).
    const uint32_t length =
        message.record.length < RF_MQTT_QUEUE_DATA_MAX ? message.record.length : RF_MQTT_QUEUE_DATA_MAX;
    uint8_t record[RF_MQTT_QUEUE_MESSAGE_SIZE] = {};
    // Topic messages are packed into one record of the processor's queue size, keeping the
    // original sender, command and topic.
    vtl_encodePayload(record, sizeof record, message.record.sender, message.record.command, message.record.topicId,
                      message.record.data, length);
    MqttMessageProcessor_NewMessageEvent(record);
}

int RfMdl_MqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
{
    (void)context;
    return program::deliverBrokerMessage(RfMdl_OnBrokerMessage, topicName, topicLength, message);
}

int radiod_main(int argc, char **argv)
{
    char moduleName[MOD_NAME_SIZE] = {};
    program::StartUp startUp;
    startUp.brokerCallback = RfMdl_MqttMessageArrived;
    startUp.sharedRecord = true;
    const int rc = program::start(argc, argv, startUp, moduleName);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem - Exit: [%s(%d)]\r\n", moduleName,
                   vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Rf Manager Power Up\n");
    // The processor and the queue to periphd come before takeRecords, because the kept records go
    // straight through RfMdl_OnBrokerMessage to the processor.
    if (MqttMessageProcessor_Init() != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Radio Manager thread init failed");
        return 1;
    }
    if (RfMdl_DirectQueueToDevMgrInit() != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Faile to initialize direct queue to device manager");
        return 1;
    }
    // Its queues are open: the records kept since the connection (a
    // firmware update for a chip that does not answer, say) go to them now,
    // not at the ready report after the chip's start-up.
    program::takeRecords();
    // A radio that did not open is not fatal as long as the chip still answers with its version:
    // radiod then stays up so that the chip's firmware can be updated.
    const int opened = initModules();
    if (RsuManager_GetRadioModuleVersion(RadioCom_GetObject) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to Get Version, Exiting with error\r\n");
        return 1;
    }
    if (opened == 1) {
        if (RadioCertificationManager_IsInCertificationMode()) {
            RadioCertificationManager_ExecuteTest();
        }
        // Asked again rather than written as an else: when the test run has left certification
        // mode, the normal start-up follows.
        if (!RadioCertificationManager_IsInCertificationMode()) {
            if (SendCwOnStartUp() != 1) {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Send CW on start up failed. Exiting with error\r\n");
                return 1;
            }
            RadioManager_RfSendConstDataMsg();
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RADIOD open failed, wrong parameters or an API mismatch, waiting for RSU\r\n");
    }
    if (MqttMessageProcessor_Subscribe() != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Message Processor init failed. Exiting with error\r\n");
        return 1;
    }
    const int ready = program::ready();
    // A failed ready report is a warning, and radiod goes on serving.
    if (ready != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to notify PCD ready. error %d\r\n", ready);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RADIOD is ready\r\n");
    uint8_t decision[PERIPHD_VIRTUAL_MSG_DECISION_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0};
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof decision, moduleName,
                                PERIPHD_VIRTUAL_BEACON_DECISION, TOPIC_DEVICE_MANAGER, decision) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Update failed virtual beacon from virtualBeaconDecisionInCdt");
    }
    program::runUntilStop(nullptr);
}
