// upkeepd's timers and what their expiries do; the reboots and the factory
// reset; log rotation and the kernel messages.
#include "PeriodicDuties.h"

#include "SystemManager.h"
#include "board_seams.h"
#include "boardenv.h"
#include "cellnetd_vtl.h"
#include "common_vtl.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "jsonprotocol_vtl.h"
#include "kitcore_files.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "pcd_api.h"
#include "radiod_vtl.h"
#include "shmem.h"
#include "shmem_cellularNetworks.h"
#include "shmem_panelSettings.h"
#include "vtlmqttc.h"
#include "vtlutils_crypto.h"
#include "vtlutils_mcu.h"
#include "vtlutils_process_exec.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace upkeepd {

namespace {

constexpr uint16_t kSession = 4095;
// With the pause of one second after each query, waitLteStart gives up after about ten seconds.
constexpr int kLteWaitQueries = 10;
constexpr int kPcdStateRunning = 2;
constexpr int kFirstReportMinS = 60;
constexpr int kFirstReportMaxS = 120;
// The later reports are 12 to 36 hours apart, the first comes one to two minutes after the start.
constexpr int kNextReportMinS = 43200;
constexpr int kNextReportMaxS = 129600;
constexpr uint32_t kReplyResult = 0;
// Byte offsets in filestored's reply: a 32-bit result at 0, a 16-bit value at 8 and the path from
// 16 on.
constexpr size_t kReplyValueAt = 8;
constexpr size_t kReplyPathAt = 16;
constexpr uint8_t kCommunicationIts = 1;
constexpr uint8_t kCommunicationCcs = 3;
constexpr uint8_t kJammingStarted = 1;
constexpr uint8_t kJammingStopped = 2;
constexpr uint8_t kCsStart = 1;
constexpr uint8_t kCsStop = 2;
constexpr uint32_t kJsonAckOk = 1;
// The final slash matters: ResetToFactoryRequest appends "*" to form the pattern of what it
// deletes.
constexpr const char *kFactoryFolders[] = {"/customapps/photos/", "/customapps/photosSymbolicLinks/",
                                           "/tmp/certificates/", "/customapps/prsst/"};
constexpr const char *kRotatedLogs[] = {"/data/log/mosquitto.log", "/data/log/error_pcd.txt", "/data/log/memory.txt"};
// A kernel line containing one of these texts is not copied to the log.
constexpr const char *kDmesgFilters[] = {"SIGMA-DROP"};

const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// 1 day, 2 hours and 30 minutes are 1590 minutes, or 95400000 ms. The sum is made in 64 bits
// because the largest settings, 255 of each unit, give 22965300000 ms, more than 32 bits hold.
uint64_t periodMs(uint8_t days, uint8_t hours, uint8_t minutes)
{
    return ((static_cast<uint64_t>(days) * 24 + hours) * 60 + minutes) * 60000ULL;
}

// The back-end JSON protocol's acknowledgement of its command (value 1).
int acknowledgeToBackEnd()
{
    const uint32_t ack = kJsonAckOk;
    return vtlmqttc_messagePublish("Process/JsonProtocol", sizeof ack, gModuleName, JSON_ACK, TOPIC_JSONPROTOCOL, &ack);
}

// The two messages of a test report, shared by the periodic test, its retries and the first-report
// thread.
void sendIusAndIni()
{
    MESSENGER_SendIUSEvent(kSession, 1);
    MESSENGER_SendINIEvent(kSession, 1);
}

} // namespace

namespace {
// The instance that duties() hands out. It is atomic so that a reader on another thread sees
// either a whole pointer or null.
std::atomic<PeriodicDuties *> gDuties{nullptr};
} // namespace

PeriodicDuties *duties()
{
    return gDuties.load();
}
void setDuties(PeriodicDuties *d)
{
    gDuties.store(d);
}

// Adds a random delay to the configured period, so that panels with equal settings do not reset
// together. The largest unit in use sets the range: a day, an hour or a minute. For 2 hours 30
// minutes the base is 9000000 ms, the delay 0 to 3599 s and the result at most 12599000 ms. A
// period of zero gives 0, which means no reset.
uint64_t computePeriodicResetMs(uint8_t days, uint8_t hours, uint8_t minutes)
{
    const uint64_t base = periodMs(days, hours, minutes);
    uint64_t window = 0;
    if (days != 0) {
        window = 86400;
    } else if (hours != 0) {
        window = 3600;
    } else if (minutes != 0) {
        window = 60;
    }
    if (window == 0) {
        return 0;
    }
    // Seeded once and kept between calls, so later calls continue the same random sequence.
    static std::mt19937_64 generator(std::random_device{}());
    // The distribution includes both ends, hence the minus one.
    const uint64_t offset = std::uniform_int_distribution<uint64_t>(0, window - 1)(generator);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "random_offset_sec = %llu", static_cast<unsigned long long>(offset));
    return base + offset * 1000;
}

PeriodicDuties::PeriodicDuties() = default;

PeriodicDuties::~PeriodicDuties()
{
    // Withdraws the global pointer before anything is taken apart, and just if it still points
    // here, so that a successor already registered is kept.
    if (duties() == this) {
        setDuties(nullptr);
    }
    // The first-report thread works on this object, and destroying a std::thread that is still
    // joinable ends the program. The wait can last as long as the LTE polling does.
    joinFirstReport();
    for (auto &t : timers_) {
        if (t) {
            t->Stop();
        }
    }
}

void PeriodicDuties::joinFirstReport()
{
    if (firstReport_.joinable()) {
        firstReport_.join();
    }
}

// Puts a new, unstarted timer into the slot, stopping the one it replaces. The set methods refuse
// to work on an empty slot, so each timer's init method must come first.
CTimer<PeriodicDuties> &PeriodicDuties::make(Timer which, TimerType type)
{
    if (timers_[which]) {
        timers_[which]->Stop();
    }
    timers_[which] = std::make_unique<CTimer<PeriodicDuties>>(this);
    timers_[which]->SetTimerType(type);
    return *timers_[which];
}

// Common entry for the expiries: the handle is compared with the timer ids of the filled slots to
// find the duty. The id of a timer that make() has since replaced matches no slot and is just
// logged. A new timer needs its own branch here.
void PeriodicDuties::OnTimeOut(void *timerHandle)
{
    const timer_t handle = static_cast<timer_t>(timerHandle);
    auto is = [&](Timer which) { return timers_[which] && timers_[which]->GetTimerId() == handle; };
    if (is(kTest)) {
        periodicTestTimerCallback();
    } else if (is(kTestRetries)) {
        periodicTestRetriesTimerCallback();
    } else if (is(kItr)) {
        periodicItrTimerCallback();
    } else if (is(kImh)) {
        periodicIMHTimerCallback();
    } else if (is(kReset)) {
        periodicResetTimerCallback();
    } else if (is(kUartPrint)) {
        periodicUartKeepAlivePrintTimerCallback();
    } else if (is(kFwReport)) {
        periodicFwVersionsReportTimerCallback();
    } else if (is(kProcessCheck)) {
        periodicCheckProcessesCallback();
    } else if (is(kWatchdog)) {
        periodicWdTimerCallback();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "An undefined timer has expired");
    }
}

// ---- periodic test report ------------------------------------------------------

int PeriodicDuties::periodicTestTimerInit()
{
    // The test itself repeats; the retry timer fires once and is started again by the callbacks as
    // needed.
    make(kTest, PERIODIC);
    make(kTestRetries, SINGLE_SHOT);
    retryCount_ = 0;
    retryArmed_ = 0;
    return setPeriodicTestTimer();
}

// Applies the test period from shared memory, at start and after a change of the settings. Needs
// periodicTestTimerInit to have run.
int PeriodicDuties::setPeriodicTestTimer()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Receivd NULL pointer for shared memory");
        return VTL_NULL_POINTER;
    }
    if (!timers_[kTest]) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "periodicTestTimer was not initialized before use");
        return VTL_NULL_POINTER;
    }
    timers_[kTest]->Stop();
    const periodic_s &p = shm->periodic;
    const uint64_t interval = periodMs(p.periodic_periodicTestPeriod_days, p.periodic_periodicTestPeriod_hours,
                                       p.periodic_periodicTestPeriod_minutes);
    // A new period drops the retries of the old one: a retry timer still running finds retryArmed_
    // at 0 and sends nothing.
    retryCount_ = 0;
    retryArmed_ = 0;
    // A period of 0 leaves the timer without expiry.
    timers_[kTest]->Start(static_cast<long>(std::min<uint64_t>(interval, kLargestTimerMs)));
    return VTL_NO_ERROR;
}

// Records that the last test was refused. Nothing is sent here; the next expiry of the retry timer
// acts on the mark.
void PeriodicDuties::periodicTestRefused()
{
    retryArmed_ = 1;
}

// Sends the test report and opens a new round of retries. The round begins with no refusal noted,
// so the retry timer started at the end sends something only if periodicTestRefused is called
// before it expires.
void PeriodicDuties::periodicTestTimerCallback()
{
    if (timers_[kTestRetries]) {
        timers_[kTestRetries]->Stop();
    }
    retryCount_ = 0;
    retryArmed_ = 0;
    // exchange reads and clears the mark in one step, so one caller alone takes the first-report
    // branch. That report waits for the mobile network, which is why it runs on a thread of its
    // own instead of holding up the timer callback.
    if (firstTest_.exchange(false)) {
        // Assigning to a std::thread that is still joinable ends the program, so an earlier thread
        // is joined first.
        joinFirstReport();
        firstReport_ = std::thread([this] { sendINIfromThread(); });
    } else {
        sendIusAndIni();
    }
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Recievd NULL pointer for shared memory");
        return;
    }
    const uint8_t retries = shm->periodic.periodic_periodicTestPeriod_numberOfRetries;
    // A retry count outside 1 to 8 switches retries off. The delay is in hours: 2 gives 7200000
    // ms.
    if (retries >= 1 && retries <= 8 && timers_[kTestRetries]) {
        timers_[kTestRetries]->Start(static_cast<long>(shm->periodic.periodic_periodicTestPeriod_delayBetweenRetries) *
                                     3600000L);
    }
}

// Sends one retry if the previous report was refused. With 3 retries configured, counts 0, 1 and 2
// pass and a fourth expiry stops. Without a new refusal the single-shot timer is not started
// again, so the round ends until the next periodic test.
void PeriodicDuties::periodicTestRetriesTimerCallback()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Recievd NULL pointer for shared memory");
        return;
    }
    const uint8_t retries = shm->periodic.periodic_periodicTestPeriod_numberOfRetries;
    if (retryArmed_ != 0 && retries != 0 && retries > retryCount_) {
        ++retryCount_;
        // Each retry uses up its refusal; another one needs a new call of periodicTestRefused.
        retryArmed_ = 0;
        sendIusAndIni();
        if (timers_[kTestRetries]) {
            timers_[kTestRetries]->Start(
                static_cast<long>(shm->periodic.periodic_periodicTestPeriod_delayBetweenRetries) * 3600000L);
        }
    }
}

// Polls the process monitor until the LTE manager is reported as running. A failing query gives up
// at once, while any other state is asked again a second later.
bool PeriodicDuties::waitLteStart()
{
    PcdProcessName cellnetd{};
    pcd_setProcessName(&cellnetd, PCD_GROUP_ZEP, "LTE_NETWORK_MGR");
    for (int query = 0; query < kLteWaitQueries; ++query) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Waiting for network resource");
        int state = 0;
        if (PCD_api_get_rule_state(&cellnetd, &state) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in PCD");
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "no network detected. giving up...");
            return false;
        }
        if (state == kPcdStateRunning) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "=====mobile network detected====");
            return true;
        }
        board_sleepMs(1000);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "no network detected. giving up...");
    return false;
}

// Body of the first-report thread. The wait only delays the messages: they are sent even if no
// network was found.
void PeriodicDuties::sendINIfromThread()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start waiting for LTE ready...");
    (void)waitLteStart();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending IUS and INI message from thread");
    sendIusAndIni();
}

// ---- ITR and IMH ------------------------------------------------------------------

int PeriodicDuties::periodicItrTimerInit()
{
    // The timer must exist before setPeriodicItrTimer, which treats an empty slot as an error.
    make(kItr, PERIODIC);
    return setPeriodicItrTimer();
}

// Applies the ITR settings. The timer is stopped first and started again just if the report is
// enabled, so this call also serves to switch it off.
int PeriodicDuties::setPeriodicItrTimer()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Recievd NULL pointer for shared memory");
        return VTL_NULL_POINTER;
    }
    if (!timers_[kItr]) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "periodicItrTimer was not initialized before use");
        return VTL_NULL_POINTER;
    }
    timers_[kItr]->Stop();
    const periodic_s &p = shm->periodic;
    const uint64_t interval =
        periodMs(p.periodic_periodicItr_days, p.periodic_periodicItr_hours, p.periodic_periodicItr_minutes);
    // The period is limited to the largest one the timer supports before it is narrowed to long.
    timers_[kItr]->SetInterval(static_cast<long>(std::min<uint64_t>(interval, kLargestTimerMs)));
    if (p.periodic_periodicItr_isEnabled != 0) {
        timers_[kItr]->Start();
    }
    return VTL_NO_ERROR;
}

void PeriodicDuties::periodicItrTimerCallback()
{
    transmitTechnicalInfo(99, 99, kSession);
}

int PeriodicDuties::periodicIMHTimerInit()
{
    make(kImh, PERIODIC);
    return setPeriodicIMHTimer(true);
}

// Restarts the IMH timer, at once or after one period has passed. The work is done on a detached
// thread because the first wait may take minutes; the return value therefore says nothing about
// whether the timer was started.
int PeriodicDuties::setPeriodicIMHTimer(bool startNow)
{
    if (timers_[kImh]) {
        timers_[kImh]->Stop();
    }
    // Numbers this start. A thread that wakes from its wait and finds a higher number knows that a
    // newer call has taken over, and leaves the timer to it.
    const uint64_t mark = ++imhThreadMark_;
    std::thread([this, startNow, mark] {
        const shared_memory_s *shm = area();
        // The timer was stopped above, so a disabled status simply leaves it stopped.
        if (shm == nullptr || shm->periodic.periodic_periodicCommunicationStatus_statusEnabled == 0) {
            return;
        }
        if (!timers_[kImh]) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "periodicIMHTimer was not initialized before use");
            return;
        }
        // The interval keeps the low byte of the period, the first wait its
        // low 16 bits, as the settings have always been read.
        const uint32_t period = shm->periodic.periodic_periodicCommunicationStatus_statusPeriod;
        // A period of 300 gives an interval of 44 minutes (300 - 256), or 2640000 ms, while the
        // first wait below lasts the full 300 minutes.
        const long interval = static_cast<long>(period & 0xFFu) * 60000L;
        if (!startNow) {
            board_sleepMs((period & 0xFFFFu) * 60000u);
            if (imhThreadMark_ != mark) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "A newer IMH start replaced this one");
                return;
            }
        }
        timers_[kImh]->Start(interval);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IMH timer started (%ld ms)", interval);
    }).detach();
    return VTL_NO_ERROR;
}

void PeriodicDuties::periodicIMHTimerCallback()
{
    MESSENGER_SendIMHEvent(kSession);
}

// ---- maintenance reset ------------------------------------------------------------

int PeriodicDuties::periodicResetTimerInit()
{
    make(kReset, PERIODIC);
    return setPeriodicResetTimer();
}

// Schedules the maintenance reset from the settings plus the random delay of
// computePeriodicResetMs. Calling it again draws a new delay.
int PeriodicDuties::setPeriodicResetTimer()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr || !timers_[kReset]) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Receivd NULL pointer for shared memory");
        return VTL_NULL_POINTER;
    }
    timers_[kReset]->Stop();
    const periodic_s &p = shm->periodic;
    // The period without the delay is needed for the log line alone.
    const uint64_t base = periodMs(p.periodic_periodicResetPeriod_days, p.periodic_periodicResetPeriod_hours,
                                   p.periodic_periodicResetPeriod_minutes);
    uint64_t interval =
        computePeriodicResetMs(p.periodic_periodicResetPeriod_days, p.periodic_periodicResetPeriod_hours,
                               p.periodic_periodicResetPeriod_minutes);
    // The random delay can push a long period over the timer's limit, so the check is made on the
    // sum, in 64 bits, before the cast to long.
    if (interval >= kLargestTimerMs + 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                   "Periodic reset interval (%.2f days) exceeds max timer capability (%.2f days, %llu ms max). "
                   "Interval will be clamped to maximum supported value.",
                   static_cast<double>(interval) / 86400000.0, static_cast<double>(kLargestTimerMs) / 86400000.0,
                   static_cast<unsigned long long>(kLargestTimerMs));
        interval = kLargestTimerMs;
    }
    // Zero means that no period is set: the timer stays stopped, and that is not an error.
    if (interval == 0) {
        return VTL_NO_ERROR;
    }
    timers_[kReset]->Start(static_cast<long>(interval));
    // After the limit was applied the interval may be below the base. The comparison then logs a
    // delay of 0 instead of letting the unsigned difference wrap.
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Periodic reset scheduled: base = %.2f days, jitter = %.1f sec, final = %.2f days (%.0f ms total).",
               static_cast<double>(base) / 86400000.0,
               interval > base ? static_cast<double>(interval - base) / 1000.0 : 0.0,
               static_cast<double>(interval) / 86400000.0, static_cast<double>(interval));
    return VTL_NO_ERROR;
}

void PeriodicDuties::periodicResetTimerCallback()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Periodic reset was triggered");
    const shared_memory_s *shm = area();
    // The settings are read again, so a period that was set to 0 after the timer started does not
    // reboot the panel.
    if (shm == nullptr ||
        periodMs(shm->periodic.periodic_periodicResetPeriod_days, shm->periodic.periodic_periodicResetPeriod_hours,
                 shm->periodic.periodic_periodicResetPeriod_minutes) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Periodic reset callback called when DB interval is set to 0");
        return;
    }
    vtlutils_RebootSystem(0, SOFT_RESET_TYPE_PERIODIC_RESET, 0, "Periodic maintenace reset boot was triggered");
}

// ---- home-care keep-alive print ---------------------------------------------------

int PeriodicDuties::periodicUartKeepAlivePrintTimerInit()
{
    make(kUartPrint, PERIODIC);
    return setPeriodicUartKeepAlivePrintTimer();
}

// The print needs both a period and the control switch; if either is 0 the timer stays stopped.
// The period is one byte, so 255 seconds is the longest.
int PeriodicDuties::setPeriodicUartKeepAlivePrintTimer()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr || !timers_[kUartPrint]) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Receivd NULL pointer for shared memory");
        return VTL_NULL_POINTER;
    }
    timers_[kUartPrint]->Stop();
    const uint8_t seconds = shm->otherParameters.drtevkosolution_uart_print_seconds;
    if (seconds != 0 && shm->otherParameters.drtevkosolution_ctrl != 0) {
        timers_[kUartPrint]->Start(static_cast<long>(seconds) * 1000L);
    }
    return VTL_NO_ERROR;
}

void PeriodicDuties::periodicUartKeepAlivePrintTimerCallback()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        return;
    }
    if (shm->otherParameters.drtevkosolution_uart_print_seconds != 0) {
        // The length is written as a number here, so a change of the text in kKeepAlivePrint must
        // change the 13 as well.
        vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(kKeepAlivePrint), 13, 2);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The keep-alive print period is 0: nothing printed");
    }
    // The switch is checked after the print: once it is turned off, the running timer can print
    // one last time and then stops itself.
    if (shm->otherParameters.drtevkosolution_ctrl == 0 && timers_[kUartPrint]) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "periodicUartKeepAlivePrintTimer->Stop");
        timers_[kUartPrint]->Stop();
    }
}

// ---- firmware-versions report schedule ---------------------------------------------

int PeriodicDuties::periodicFwVersionsReportTimerInit()
{
    make(kFwReport, PERIODIC);
    const shared_memory_s *shm = area();
    // The starting point for HandleCommunicationMethodChange. Without shared memory it is 0, which
    // is not the method that a quick report can start from.
    lastCommunicationMethod_ = shm != nullptr ? shm->panelParameters.panel_config_communicationMethod : 0;
    // A random first delay keeps panels that start together from reporting together.
    SetNextFirmwareVersionReportToServer(vtlutils_random(kFirstReportMinS, kFirstReportMaxS));
    return VTL_NO_ERROR;
}

// Sets the delay to the next report and returns it in seconds for the log. A negative argument
// draws one between 12 and 36 hours. The timer is periodic, so a short delay would repeat if
// periodicFwVersionsReportTimerCallback did not set a new one at each report it sends.
int PeriodicDuties::SetNextFirmwareVersionReportToServer(int seconds)
{
    if (seconds < 0) {
        seconds = vtlutils_random(kNextReportMinS, kNextReportMaxS);
    }
    if (timers_[kFwReport]) {
        timers_[kFwReport]->Stop();
        timers_[kFwReport]->Start(static_cast<long>(seconds) * 1000L);
    }
    return seconds;
}

// A change from ITS to CCS brings a report after 5 seconds, because the callback sends nothing
// under ITS. Any other change, or the same method again, is just remembered.
void PeriodicDuties::HandleCommunicationMethodChange(uint8_t method)
{
    if (lastCommunicationMethod_ == kCommunicationIts && method == kCommunicationCcs) {
        SetNextFirmwareVersionReportToServer(5);
    }
    lastCommunicationMethod_ = method;
}

// Decides from filestored's reply what comes next. Success returns to Wi-Fi and a random delay; a
// Wi-Fi failure switches to cellular in 5 seconds; a cellular failure returns to Wi-Fi and a
// random delay. The report file is deleted after each of these, since the next attempt writes its
// own.
int PeriodicDuties::HandleFwVerReportUploadAck(const uint8_t *reply, size_t length)
{
    // Starts as a failure, so a missing reply or one shorter than 4 bytes is treated as a failed
    // upload.
    uint32_t result = 1;
    uint16_t value = 0;
    if (reply != nullptr && length >= 4) {
        // Copied bytewise because the reply buffer need not be aligned for a 32-bit read.
        std::memcpy(&result, reply, sizeof result);
    }
    if (reply != nullptr && length >= kReplyValueAt + 2) {
        std::memcpy(&value, reply + kReplyValueAt, sizeof value);
    }
    int seconds = 0;
    if (result == kReplyResult) {
        reportInterface_ = 0;
        seconds = SetNextFirmwareVersionReportToServer(-1);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Firmware version report upload is successfull");
    } else {
        if (reportInterface_ != 0) {
            reportInterface_ = 0;
            seconds = SetNextFirmwareVersionReportToServer(-1);
        } else {
            reportInterface_ = 1;
            seconds = SetNextFirmwareVersionReportToServer(5);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Firmware version report upload failed with error code: %d (Ack = %d)", 1,
                   static_cast<int>(result));
    }
    // Interface 0 means that this round is over, so the back-end gets one event per round: a Wi-Fi
    // failure followed by a cellular success is reported once, as success.
    if (reportInterface_ == 0) {
        // 45000 seconds are shown as 12h30m.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The next firmware version report will be in %02dh%02dm", seconds / 3600,
                   (seconds % 3600) / 60);
        MESSENGER_SendFVEEvent(result == kReplyResult ? 0 : 1, value, kSession);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "A new attempt will now be made for a firmware version report via cellular interface");
    }
    // Only the report file upkeepd wrote ("/tmp/<account>.json") is deleted;
    // any other path in the reply is logged and left alone.
    std::string path;
    if (reply != nullptr && length > kReplyPathAt) {
        const char *text = reinterpret_cast<const char *>(reply + kReplyPathAt);
        // The length of the message limits the search, as the path may come without a NUL.
        path.assign(text, strnlen(text, length - kReplyPathAt));
    }
    const shared_memory_s *shm = area();
    // Formed again from the current account number; if that number changed during the upload, the
    // paths differ and the file stays.
    const std::string own = shm != nullptr ? firmwareReportPath(*shm) : std::string();
    // firmwareReportPath may return an empty name, so an empty path is turned away on its own and
    // not left to the comparison.
    if (path.empty() || path != own) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file %s, %s", path.c_str(),
                   "not the firmware-versions report");
    } else if (unlink(boardenv::path(path).c_str()) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s was deleted successfully", path.c_str());
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file %s, %s", path.c_str(), strerror(errno));
    }
    return VTL_NO_ERROR;
}

// ---- watchdog and process check -----------------------------------------------------

int PeriodicDuties::periodicWdTimerInit()
{
    // Creates the timer first, as setPeriodicWdTimer returns an error for an empty slot.
    make(kWatchdog, PERIODIC);
    return setPeriodicWdTimer();
}

int PeriodicDuties::setPeriodicWdTimer()
{
    if (!timers_[kWatchdog]) {
        return VTL_NULL_POINTER;
    }
    timers_[kWatchdog]->Stop();
    timers_[kWatchdog]->Start(kWatchdogPeriodMs);
    return VTL_NO_ERROR;
}

// Sends radiod an empty keep-alive message. The text passed in is used as a format and must hold
// exactly one %d, for the error code.
void PeriodicDuties::keepAlive(const char *failure)
{
    const int rc = vtlmqttc_messagePublish("Process/RF_MANAGER", 0, gModuleName,
                                           RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE, TOPIC_RF_MANAGER, nullptr);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, failure, rc);
    }
}

// Sends a first keep-alive. A failed publish shows in the log alone; the return value stays
// VTL_NO_ERROR.
int PeriodicDuties::setWatchdog(bool)
{
    keepAlive("Error initializing Watchdog,failed to send MQTT to RADIOD, returned %d\n");
    return VTL_NO_ERROR;
}

// Percentage of idle CPU time since the previous call, taken from the first line of "/proc/stat".
// Its counters only make sense as differences: if the total grew by 400 and the idle part by 100,
// the result is 25. When the file cannot be read the last result is returned, so a read error does
// not look like a full load.
uint8_t PeriodicDuties::GetCpuIdle()
{
    FILE *stat = std::fopen(boardenv::path("/proc/stat").c_str(), "r");
    if (stat == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not open /proc/stat");
        return lastIdle_;
    }
    char line[100] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    if (!read) {
        return lastIdle_;
    }
    uint64_t total = 0;
    uint64_t idle = 0;
    int field = 0;
    char *save = nullptr;
    for (char *token = strtok_r(line, " \n", &save); token != nullptr; token = strtok_r(nullptr, " \n", &save)) {
        // The counter is raised before the number is read, so the fourth number after the label is
        // met with field at 5.
        if (field++ == 0) {
            continue; // the "cpu" label
        }
        const uint64_t value = std::strtoull(token, nullptr, 10);
        total += value;
        if (field == 5) {
            idle = value; // the fourth number
        }
    }
    // Two calls within one tick see the same total; the check avoids a division by zero and keeps
    // the last result.
    if (total > previousTotal_) {
        // The division drops fractions, so less than one percent idle counts as 0.
        lastIdle_ = static_cast<uint8_t>((idle - previousIdle_) * 100 / (total - previousTotal_));
        previousTotal_ = total;
        previousIdle_ = idle;
    }
    return lastIdle_;
}

// Sends the keep-alive unless the CPU has had no idle time for too long. Short peaks are
// tolerated: the pulses go on until the count passes kZeroIdlePulsesBeforeReset, and a single
// reading above 0 starts the count again.
void PeriodicDuties::pulseWatchdog()
{
    if (GetCpuIdle() == 0) {
        if (++zeroIdleCount_ > kZeroIdlePulsesBeforeReset) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                       "The CPU load is 100%% for more than %d minutes. The watchdog will be activated !!!", 5);
            // Leaving without the keep-alive is the purpose here: its absence is what lets the
            // watchdog act.
            return;
        }
    } else {
        zeroIdleCount_ = 0;
    }
    keepAlive("Watchdog Pulse error, failed to send MQTT to RADIOD, returned %d\n");
}

int PeriodicDuties::periodicCheckProcessesTimerInit()
{
    make(kProcessCheck, PERIODIC);
    timers_[kProcessCheck]->Start(kProcessCheckPeriodMs);
    return VTL_NO_ERROR;
}

// Regular check that restarts ipc_server if it is gone and then lets the three network checks look
// at their expiry times. Those have no timer of their own here, so an expiry is noticed at the
// next process check, not at the exact second.
void PeriodicDuties::periodicCheckProcessesCallback()
{
    if (area() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory");
        return;
    }
    if (vtlutils_findProcessId("/usr/bin/ipc_server") <= 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "/usr/bin/ipc_server process is not running");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Starting ipc_server restart procedure (3 steps) ...");
        struct Step {
            const char *command;
            const char *ok;
            const char *failed;
        };
        // The order matters: atfwd_daemon is stopped and started again before ipc_server is
        // started. The "failed" texts are formats that take the exit code, while the "ok" texts
        // are printed as they are.
        static const Step kSteps[] = {
            {"start-stop-daemon -K -n atfwd_daemon", "[1/3] Stopping atfwd_daemon - OK (exit code 0)",
             "[1/3] Stopping atfwd_daemon - Failed (exit code %d)"},
            {"start-stop-daemon -S -b -a /usr/bin/atfwd_daemon", "[2/3] Starting atfwd_daemon - OK (exit code 0)",
             "[2/3] Starting atfwd_daemon - Failed (exit code %d)"},
            {"/etc/init.d/sdaemon-telit.rc start", "[3/3] Starting ipc_server - OK (exit code 0)",
             "[3/3] Starting ipc_server - Failed (exit code %d)"},
        };
        // A failed step is logged and the next one still runs, so a daemon that was not there to
        // be stopped does not prevent the start.
        for (const Step &step : kSteps) {
            const int rc = board_system(step.command);
            if (rc == 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", step.ok);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, step.failed, rc);
            }
        }
    }
    JammingRssiLogMgr();
    CheckBannedNetworks();
    CheckPreferredNetwork();
}

// ---- network expiry checks -------------------------------------------------------------

int PeriodicDuties::JammingRssiLogMgr()
{
    // Compares the jamming-log state with its expiry time and tells radiod to start or stop. An
    // expiry of 0 means off, 1 means on without an end, and other values are a time. With state 1
    // and expiry 1000 the log still runs at time 1000 and is stopped at 1001. In state 2 nothing
    // is sent.
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory");
        return VTL_NULL_POINTER;
    }
    const int64_t expiry = shm->controlPanelStatus.syslogCommInfoExpire_time;
    const int64_t now = board_time();
    const uint8_t state = shm->noDBParameters._rssiReportJammingState;
    uint8_t decision = 0;
    if (state == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " Jamming state is 0 - uninitialized, syslogCommInfoExpire_time  = %d",
                   static_cast<int>(expiry));
        if (expiry == 1 || (expiry > 0 && now <= expiry)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Jamming state is 0 - uninitialized, but syslogCommInfoExpire_time is %ld. CS_START, ",
                       static_cast<long>(expiry));
            decision = kCsStart;
        } else {
            // Leaves the uninitialized state, so that the next check has nothing to decide.
            vtldb_setRssiReportJammingState(kJammingStopped);
        }
    } else if (state == kJammingStarted) {
        if (expiry == 0 || (expiry != 1 && now > expiry)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Jamming state is 1 - STARTED, but syslogCommInfoExpire_time is %ld, less than current time. "
                       "CS_STOP, ",
                       static_cast<long>(expiry));
            decision = kCsStop;
        }
    }
    if (decision != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jamming state is %d - %s", state,
                   decision == kCsStart ? "CS_START" : "CS_STOP");
        // The message is the single byte of the decision.
        if (vtlmqttc_messagePublish("Process/RF_MANAGER", 1, gModuleName, RADIOD_MQTT_API_CMD_TYPE_CONTROL_JAMMING_LOGS,
                                    TOPIC_RF_MANAGER, &decision) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish of RADIOD_MQTT_API_CMD_TYPE_CONTROL_JAMMING_LOGS fail");
        }
    }
    return VTL_NO_ERROR;
}

// Asks cellnetd to look at the banned networks once their time has passed. The list is not changed
// here, so the request is repeated at each check until the list is empty or has a later expiry.
void PeriodicDuties::CheckBannedNetworks()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr || shm->cellular.banned_networks_list[0] == '\0') {
        return;
    }
    if (static_cast<int64_t>(shm->cellular.banned_networks_exparation_time) <= board_time()) {
        vtlmqttc_messagePublish("Process/LTE_NET_TOPIC", 0, gModuleName, LTE_NET_CMD_CHECK_BANNED_NETWORKS,
                                TOPIC_LTE_NET_TOPIC, nullptr);
    }
}

// Ends the use of a preferred network whose time is over, a time equal to now included.
void PeriodicDuties::CheckPreferredNetwork()
{
    const shared_memory_s *shm = area();
    if (shm == nullptr || shm->cellular.preferred_network_enabled == 0) {
        return;
    }
    if (shm->cellular.preferred_network_exparation_time > board_time()) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Preferred network time expired (MCC[%s] MNC[%s]). Sending MQTT_LTE_DISCONNECT messages to cellnetd in "
               "order to make a new connection with the default settings",
               shm->cellular.preferred_network_mcc, shm->cellular.preferred_network_mnc);
    // The setting is cleared before the disconnect, so that the new connection is made without it.
    // It also makes the next check return early instead of disconnecting again.
    vtldb_enablePreferredNetwork(0, "", "", 0);
    vtlmqttc_messagePublish("Process/LTE_NET_TOPIC", 0, gModuleName, LTE_NET_CMD_DISCONNECT, TOPIC_LTE_NET_TOPIC,
                            nullptr);
}

// Reports the first frequency in the table that is not 0, in whole MHz: 868300000 becomes 868. The
// event carries 0 if no row has one or shared memory is missing.
int PeriodicDuties::FrequencyValueRequest()
{
    uint32_t mhz = 0;
    const shared_memory_s *shm = area();
    if (shm != nullptr) {
        for (const cc1352_tbl_t &row : shm->cc1352) {
            if (row.peripheralsFrequency != 0) {
                mhz = row.peripheralsFrequency / 1000000u;
                break;
            }
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Frequency value is %d", static_cast<int>(mhz));
    MESSENGER_SendIRFEvent(mhz, kSession);
    return VTL_NO_ERROR;
}

// ---- reboots and the factory reset ------------------------------------------------------

void PeriodicDuties::initiateReboot(const std::string &text)
{
    vtlutils_RebootSystem(0, SOFT_RESET_TYPE_SOFTWARE, 0, text.c_str());
}

// The acknowledgement must go out before the reboot, after which this process can no longer send
// it. A failed publish is logged and does not hold up the reboot.
void PeriodicDuties::RebootRequest(const char *guid)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Reboot request, command GUID: %s", guid);
    const int rc = acknowledgeToBackEnd();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Publish event with ret_code: %s(%d)",
               vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
    initiateReboot("After Reboot command");
}

// Acknowledges, empties the folders, restores the factory database and reboots, in that order. A
// step that fails is logged and passed over, so the reboot is reached in either case and the panel
// does not go on running with half of its data removed.
void PeriodicDuties::ResetToFactoryRequest(const char *guid)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ResetToFactory request, command GUID: %s", guid);
    const int rc = acknowledgeToBackEnd();
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Publish event with ret_code: %s(%d)",
                   vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
    }
    // The folders stay, their content goes (the board's paths on a simulated
    // board). Only a folder of the program's own, reached without a link, is
    // emptied: "/tmp/certificates" is a name anyone may take, and a link
    // there would have the folder it leads to emptied.
    for (const char *folder : kFactoryFolders) {
        // The folder is opened for the check alone; the descriptor is closed before the files are
        // deleted by name.
        const int dir = vtlutils_openOwnFolder(folder, 0700);
        if (dir < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The folder %s is not the program's own: not emptied", folder);
            continue;
        }
        close(dir);
        (void)vtlutils_deleteFiles((std::string(folder) + "*").c_str());
    }
    // The factory copy replaces the live database whole or not at all: a
    // power cut during the copy leaves the old file.
    if (vtlutils_replaceFileWith(VTLDB_PATH, VTLDB_FACTORY_PATH) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The factory database could not replace %s", VTLDB_PATH);
    }
    initiateReboot("");
}

// ---- kernel messages -----------------------------------------------------------------------

void PeriodicDuties::dmesgClear()
{
    // Throws away the unread kernel messages by reading them into the buffer that dmesgCheck also
    // uses. A size or read result of 0 or less ends the loop, so an error cannot keep it running.
    for (;;) {
        if (board_klogSizeUnread() <= 0) {
            return;
        }
        if (board_klogReadUnread(dmesg_, static_cast<int>(sizeof dmesg_ - 1)) <= 0) {
            return;
        }
    }
}

void PeriodicDuties::dmesgCheck()
{
    // One read may not take everything that waits, so the loop goes on until nothing is left or a
    // read fails.
    for (;;) {
        if (board_klogSizeUnread() <= 0) {
            return;
        }
        // One byte of the buffer is held back for the NUL set below.
        const int got = board_klogReadUnread(dmesg_, static_cast<int>(sizeof dmesg_ - 1));
        if (got <= 0) {
            return;
        }
        // The last byte read becomes the end of a line (a message cut by the
        // read's size loses that character).
        dmesg_[got - 1] = '\n';
        dmesg_[got] = '\0';
        char *save = nullptr;
        // strtok_r cuts the buffer in place and skips empty lines; a line is therefore valid just
        // until the next read.
        for (char *line = strtok_r(dmesg_, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
            dmesgOnNewMessage(line);
        }
    }
}

// Copies one kernel line to the log unless it contains a text from kDmesgFilters.
void PeriodicDuties::dmesgOnNewMessage(const char *line)
{
    if (line == nullptr || *line == '\0') {
        return;
    }
    for (const char *filter : kDmesgFilters) {
        if (std::strstr(line, filter) != nullptr) {
            return;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "DMESG: %s", line);
}

// ---- log rotation ---------------------------------------------------------------------------

void rotateLogFile(const std::string &name)
{
    // Works in two stages. A log over the limit is renamed to ".1" and begun anew; then, whether
    // or not that happened, a ".1" file that is much too large is cut to its newest part. The real
    // path is used for the file calls and the short name for the log.
    const std::string path = boardenv::path(name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A log that does not exist yet is normal and is passed over silently.
        if (errno != ENOENT) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Logrotation task: Failed running 'stat' on file: '%s' (%s)", name.c_str(),
                       strerror(errno));
        }
        return;
    }
    const std::string copy = path + ".1";
    if (st.st_size > kLogRotationLimit) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Logrotation task: rotating '%s'", name.c_str());
        // rename replaces an earlier ".1", so one old generation is kept. A process that holds the
        // log open goes on writing to the renamed file, which can thus still grow.
        if (rename(path.c_str(), copy.c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Logrotation task: Can't rename log file: '%s' (%s)", name.c_str(),
                       strerror(errno));
            return;
        }
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't create new log file: %s, error: %s", name.c_str(), strerror(errno));
        } else {
            close(fd);
        }
    }
    if (stat(copy.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Logrotation task: Failed running 'stat' on file: '%s' (%s)",
                       (name + ".1").c_str(), strerror(errno));
        }
        return;
    }
    // The ten percent of tolerance spares a rewrite for a small excess. If the limit were 1000000
    // bytes, a copy of 1050000 would stay and one of 1200000 would be cut.
    if (static_cast<float>(st.st_size) / static_cast<float>(kLogRotationLimit) < 1.1f) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Logrotation task: Truncating large logfile: '%s', size: %d",
               (name + ".1").c_str(), static_cast<int>(st.st_size));
    FILE *in = std::fopen(copy.c_str(), "rb");
    const std::string tmp = copy + ".tmp";
    FILE *out = in != nullptr ? std::fopen(tmp.c_str(), "wb") : nullptr;
    // Seeks to the limit's distance from the end, so the newest part is what gets copied. The size
    // check above makes sure that the file is longer than that.
    if (in == nullptr || out == nullptr || std::fseek(in, -kLogRotationLimit, SEEK_END) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Logrotation task: Truncating large logfile: '%s' failed (%s)",
                   (name + ".1").c_str(), strerror(errno));
        if (in != nullptr) {
            std::fclose(in);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        return;
    }
    char buffer[4096];
    off_t copied = 0;
    // Ends at the limit or at the end of the file. If the file grows meanwhile, the last block may
    // pass the limit by less than one buffer.
    while (copied < kLogRotationLimit) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n == 0) {
            break;
        }
        std::fwrite(buffer, 1, n, out);
        copied += static_cast<off_t>(n);
    }
    if (std::fclose(in) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Logrotation task failed (%s)", strerror(errno));
    }
    // Closing writes out what is still buffered, so an error here means an incomplete file;
    // returning before the rename keeps the old copy.
    if (std::fclose(out) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Logrotation task failed (%s)", strerror(errno));
        return;
    }
    // The shortened file takes the place of the copy in one step, so a reader finds either the old
    // or the new one.
    if (rename(tmp.c_str(), copy.c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Logrotation task: Can't rename log file: '%s' (%s)", (name + ".1").c_str(),
                   strerror(errno));
    }
}

void logrotationTask()
{
    // A log that cannot be rotated does not stop the others, since rotateLogFile reports its
    // errors to the log alone.
    for (const char *file : kRotatedLogs) {
        rotateLogFile(file);
    }
}

} // namespace upkeepd
