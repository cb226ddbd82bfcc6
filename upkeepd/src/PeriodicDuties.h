/*
 * upkeepd's periodic duties: the nine timers (test report and its retries,
 * ITR, IMH, the maintenance reset, the home-care keep-alive print, the
 * firmware-versions report, the process check, the board watchdog), the
 * network expiry checks, the reboots and the factory reset, the log rotation
 * and the kernel messages. SystemManager owns one; tests make their own.
 */
#ifndef UPKEEPD_PERIODIC_DUTIES_H
#define UPKEEPD_PERIODIC_DUTIES_H

#include "utils_ctimer_vtl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct shared_memory_s;

namespace upkeepd {

/* Settings and limits named by the duties. */
constexpr long kWatchdogPeriodMs = 28000;
constexpr long kProcessCheckPeriodMs = 60000;
constexpr int kZeroIdlePulsesBeforeReset = 10;
constexpr uint64_t kLargestTimerMs = 2147483647ULL;
constexpr off_t kLogRotationLimit = 204800;
constexpr const char *kKeepAlivePrint = "{ST}BLV{EN}\r\n";

/* The maintenance reset's interval for a period: the base plus a random
 * offset inside the window of its largest unit (0 for a period of 0). */
uint64_t computePeriodicResetMs(uint8_t days, uint8_t hours, uint8_t minutes);

/* Rotation of one log file (204,800 bytes; its ".1" copy cut back to that
 * much at 1.1 times the limit). */
void rotateLogFile(const std::string &path);
/* The files the main loop rotates. */
void logrotationTask();

class PeriodicDuties;
/* The duties of the process (SystemManager's; tests install their own). */
PeriodicDuties *duties();
void setDuties(PeriodicDuties *duties);

class PeriodicDuties {
  public:
    PeriodicDuties();
    ~PeriodicDuties();
    PeriodicDuties(const PeriodicDuties &) = delete;
    PeriodicDuties &operator=(const PeriodicDuties &) = delete;

    // ---- timers (created by their ...Init, re-armed by the commands) ----
    int periodicTestTimerInit();
    int setPeriodicTestTimer(); // 112
    void periodicTestRefused(); // 113
    int periodicItrTimerInit();
    int setPeriodicItrTimer(); // 139
    int periodicIMHTimerInit();
    int setPeriodicIMHTimer(bool startNow); // 140
    int periodicResetTimerInit();
    int setPeriodicResetTimer(); // 204
    int periodicUartKeepAlivePrintTimerInit();
    int setPeriodicUartKeepAlivePrintTimer(); // 143
    int periodicFwVersionsReportTimerInit();
    int SetNextFirmwareVersionReportToServer(int seconds);
    void HandleCommunicationMethodChange(uint8_t method);                // 195
    int HandleFwVerReportUploadAck(const uint8_t *reply, size_t length); // 415
    /* The report file "/tmp/<account>.json": 0 with path set, 1 when it
     * could not be written or the account number is not decimal digits, 2
     * without the shared area. */
    int PrepareFirmawareVersionReportFile(std::string &path);
    /* "/tmp/<account>.json" for the stored account number; empty when it is
     * not decimal digits (it names no file then). */
    static std::string firmwareReportPath(const shared_memory_s &shm);
    /* Prepares the report and asks filestored to upload it (Wi-Fi, or the
     * cellular link after a failed Wi-Fi attempt). */
    int SendFirmawareVersionReportToServer();
    int periodicCheckProcessesTimerInit();
    int periodicWdTimerInit();
    int setPeriodicWdTimer();

    /* Every timer's expiry, in the timer's thread. */
    void OnTimeOut(void *timerHandle);

    // ---- expiries (also called directly) ------------------------------------
    void periodicTestTimerCallback();
    void periodicTestRetriesTimerCallback();
    void periodicItrTimerCallback();
    void periodicIMHTimerCallback();
    void periodicResetTimerCallback();
    void periodicUartKeepAlivePrintTimerCallback();
    void periodicFwVersionsReportTimerCallback();
    void periodicCheckProcessesCallback();
    void periodicWdTimerCallback() { pulseWatchdog(); }

    // ---- watchdog --------------------------------------------------------------
    int setWatchdog(bool);
    void pulseWatchdog();
    uint8_t GetCpuIdle();

    // ---- network expiry checks and the frequency report -------------------------
    int JammingRssiLogMgr();
    void CheckBannedNetworks();
    void CheckPreferredNetwork();
    int FrequencyValueRequest(); // 111

    // ---- reboots ------------------------------------------------------------------
    [[noreturn]] static void initiateReboot(const std::string &text);
    [[noreturn]] void RebootRequest(const char *guid);         // 201
    [[noreturn]] void ResetToFactoryRequest(const char *guid); // 200

    // ---- kernel messages ----------------------------------------------------------
    void dmesgClear();
    void dmesgCheck();
    void dmesgOnNewMessage(const char *line);

    // What the tests look at.
    CTimer<PeriodicDuties> *timer(int index) const { return timers_[index].get(); }
    uint8_t retryCount() const { return retryCount_; }
    uint8_t retryArmed() const { return retryArmed_; }
    uint8_t reportInterface() const { return reportInterface_; }
    int zeroIdleCount() const { return zeroIdleCount_; }
    /* The first report of the process waits for the cellular network in a
     * thread; tests wait for it. */
    void joinFirstReport();

    enum Timer {
        kTest,
        kTestRetries,
        kItr,
        kImh,
        kReset,
        kUartPrint,
        kFwReport,
        kProcessCheck,
        kWatchdog,
        kTimerCount,
    };

  private:
    CTimer<PeriodicDuties> &make(Timer which, TimerType type);
    void sendTestReport();
    void sendINIfromThread();
    bool waitLteStart();
    void keepAlive(const char *failure);

    std::unique_ptr<CTimer<PeriodicDuties>> timers_[kTimerCount];
    std::atomic<uint8_t> retryCount_{0};
    std::atomic<uint8_t> retryArmed_{0};
    std::atomic<uint8_t> reportInterface_{0};
    std::atomic<uint8_t> lastCommunicationMethod_{0};
    std::atomic<bool> firstTest_{true};
    std::atomic<uint64_t> imhThreadMark_{0};
    std::thread firstReport_;
    int zeroIdleCount_ = 0;
    uint64_t previousTotal_ = 0;
    uint64_t previousIdle_ = 0;
    uint8_t lastIdle_ = 100;
    char dmesg_[4096] = {};
};

} // namespace upkeepd

#endif
