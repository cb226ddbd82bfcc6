// supplyd: mains power and the backup battery. One power manager per
// edition, chosen once at start from the edition code; the base class serves
// Qub+ and holds the mains (TAC) and battery (TLB, TEB) reporting that Xel and
// Zep share.
#ifndef SUPPLYD_SUPPLYD_H
#define SUPPLYD_SUPPLYD_H

#include "program_frame.h"
#include "shmem.h"
#include "shmem_status.h"
#include "supplyd_vtl.h"
#include "utils_ctimer_vtl.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

extern char MOD_NAME[MOD_NAME_SIZE]; // "PWRMGR"

/* A TAC report waiting for the dial manager. */
struct posese_tac_params_s {
    uint32_t status; // 0 fault, 1 restore
    uint16_t minutes;
};

/* Power indications of "Process/POWER_MANAGER" as reportPowerState takes
 * them (1 is the mains change). */
using PowerIndication = uint32_t;

namespace program {
struct CommandTable;
}

/* The command tables of "Process/POWER_MANAGER", "Process/BATT_MANAGER"
 * and "Process/POWER_MANAGER_MIREL_TOPIC". */
extern const program::CommandTable kPowerTable;
extern const program::CommandTable kBatteryTable;
extern const program::CommandTable kMirelTable;

namespace supplyd {

/* System-event rate-limit id and category of the power-state records. */
constexpr int kPowerStateLimitId = 20;
constexpr int kPowerStateCategory = 2;
/* A time stamp counts from this moment on (UTC 2021-01-01): before it the
 * clock has not been set. */
constexpr int64_t kValidClockNs = 1609459200LL * 1000000000LL;
/* Mains-failure report settings (power_v220FailureMessageEnabled). */
constexpr uint8_t kReportNo = 1;
constexpr uint8_t kReportDelay = 2;
constexpr uint8_t kReportImmediate = 3;
constexpr uint8_t kCommunicationMethodIts = 1;
/* Sender names beyond the module's. */
constexpr const char *kSenderCloudlink = "PWRMNG";
constexpr const char *kSenderLedManager = "LEDMIF";
constexpr const char *kSenderMicrocontroller = "RSU";
/* Session of the station events supplyd sends. */
constexpr uint16_t kSession = 4095;

int64_t nowNs();
bool isValidClock(int64_t ns);
/* "%d-%m-%Y %H:%M:%S" of a clock in nanoseconds (UTC), for log lines. */
std::string clockText(int64_t ns);

} // namespace supplyd

class PowerManager {
  public:
    virtual ~PowerManager();
    PowerManager(const PowerManager &) = delete;
    PowerManager &operator=(const PowerManager &) = delete;

    /* The edition's power manager of this process (made by startInstance). */
    static PowerManager &getMng();
    /* Makes the edition's power manager for getProductCodename (throws when
     * it cannot start) and makes it the process's. */
    static PowerManager &startInstance();
    /* Makes an edition's manager without installing it (tests). */
    static std::unique_ptr<PowerManager> create(unsigned edition);
    /* Installs a manager as the process's (tests; null removes it). */
    static void setInstance(PowerManager *manager);

    /* The process frame (module name, logging, broker, shared area); 0 or
     * the failing step's code. */
    static int startFrame(int argc, char **argv);
    /* The five topics, then the ready report; 0 or the failing step's code. */
    int subscribeAndReady();
    /* For ever: every five seconds the delayed-report check. */
    [[noreturn]] void run();

    /* The broker callback: the process's manager handles the message. */
    static void mqttMessageArrived(const program::Received &message);
    void handleMessage(const program::Received &message);

    // ---- slots (edition overrides) ------------------------------------------
    /* False when the record is too short for the edition's framing. */
    virtual bool extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload);
    virtual void reportAcFault();
    virtual void reportAcRestored();
    virtual void checkTimerNotifyAcChange(int64_t seconds);
    virtual uint32_t BatteryVoltageToPercentage(uint32_t mV);
    virtual void reportPowerState(PowerIndication indication);
    virtual void updateBatteryStatus();
    virtual void setBadBeepACFaultLed(bool immediate);
    virtual void setGoodBeepACRestoreLed(uint32_t previous);
    virtual void requestBatteryState(uint8_t request);
    virtual void requestPowerState(uint8_t request);
    virtual void handleBatteryIndicationVoltage(uint32_t value, uint32_t length);
    virtual void handleBatteryIndicationLow(uint8_t value);
    virtual void handleBatteryIndicationDead(uint8_t value);
    virtual void handleBatteryIndicationExist(uint8_t value);
    virtual void handleBatteryIndicationExtremeLow(uint8_t value);
    virtual void handleBatteryIndicationGood(uint8_t value);
    virtual void handleBatteryIndicationFullyCharged(uint8_t value);
    virtual void requestSetConfigurationBSM();
    virtual void handleSecurityEvent(const program::Received &message);
    virtual void handleSafetyEvent(const uint8_t *payload, uint32_t length);
    virtual void handleMirelCommands(const program::Received &message);
    virtual void enforcePowerSaveMode();
    virtual void handleShutdownRequest();
    virtual void handleBroadcastMessages(const program::Received &message);
    virtual void requestWorkLowPowerMode(bool enable);
    virtual void handleAcStateChange(bool connected);

    void handleBatteryIndicationCharger(uint8_t value);
    void handleBatteryIndicationAll(const uint8_t *payload, uint32_t length);

    // ---- state and reports -----------------------------------------------------
    uint32_t setState(uint32_t state);
    uint32_t state() const;
    void publishStateChange();
    void sendAcReport(bool fault);
    void sendTAC(bool fault);
    void sendTACtoMessenger(uint32_t status, uint16_t minutes);
    void setTimerNotifyAcChange();
    void reportLowBattery();
    void reportLowBatteryRestored();
    void reportDeadBattery();
    void reportDeadBatteryRestored();

    // What the tests look at.
    const powerManagerStatus_s &status() const { return status_; }
    int64_t delaySeconds() const { return delay_; }
    bool faultPending() const { return faultPending_; }
    bool restorePending() const { return restorePending_; }
    size_t queuedTacReports();

  protected:
    PowerManager();

    /* One indication state on "Process/FRONTD_TOPIC". */
    void indication(uint16_t state);
    void storeStatus();
    void reloadStatus();
    uint32_t percentage() { return BatteryVoltageToPercentage(status_.batteryVoltage); }
    void writeSystemEvent(uint32_t state);
    void setAcFaultMode();
    void setAcRestoredMode(uint32_t previous);
    void setAcRestoredMode4Mirel();
    void microcontrollerRequest(uint8_t kind, char letter, uint8_t request);
    bool isMirelInstalled() const;
    bool isMirelStarted() const;

    const shared_memory_s *shm_ = nullptr;
    powerManagerStatus_s status_{};
    bool lowReported_ = false;
    bool deadReported_ = false;
    bool lowSuppressedOnAc_ = false;
    bool deadSuppressedOnAc_ = false;
    bool faultPending_ = false;
    bool restorePending_ = false;
    bool faultReported_ = false;
    int64_t acOutageNs_ = 0;
    int64_t acRestoreNs_ = 0;
    int64_t delay_ = 0;
    // The report flags, the delay, the status block and the indications are
    // shared by the broker thread, the five-second loop and the timer
    // threads: one lock for them.
    std::recursive_mutex lock_;
    std::mutex queueLock_;
    std::deque<posese_tac_params_s> tacQueue_;
};

/* Hax: reports through the back-end event library, battery save mode. */
class PowerManagerHax : public PowerManager {
  public:
    PowerManagerHax();

    bool extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload) override;
    void reportAcFault() override {}
    void reportAcRestored() override {}
    void handleBatteryIndicationVoltage(uint32_t, uint32_t) override {}
    void updateBatteryStatus() override {}
    void enforcePowerSaveMode() override {}
    void setBadBeepACFaultLed(bool) override {}
    void setGoodBeepACRestoreLed(uint32_t) override {}
    void requestBatteryState(uint8_t) override {}
    void requestPowerState(uint8_t) override {}

    void handleBatteryIndicationExist(uint8_t value) override;
    void handleBatteryIndicationLow(uint8_t value) override;
    void handleBatteryIndicationGood(uint8_t value) override;
    void handleBatteryIndicationFullyCharged(uint8_t value) override;
    void handleBatteryIndicationExtremeLow(uint8_t value) override;
    void handleBatteryIndicationDead(uint8_t value) override;
    void reportPowerState(PowerIndication indication) override;
    void handleAcStateChange(bool connected) override;
    void checkTimerNotifyAcChange(int64_t seconds) override;
    void requestSetConfigurationBSM() override;
    void handleSecurityEvent(const program::Received &message) override;
    void handleSafetyEvent(const uint8_t *payload, uint32_t length) override;

    void startPowerSaveMode();
    void endPowerSaveMode();
    void startBatterySaveMode(bool resumed);
    void startPowerBatterySaveMode();
    void endBatterySaveMode();
    void disableBatterySaveMode(bool extend);
    bool isLTEStatusUP();

  private:
    bool statusChanged(uint32_t status);
    void panelInfo(uint32_t indication);
    void ledManager(uint8_t on);
    void ccmRaw();
    void remember();
    /* The common start of the battery handlers: false when the last
     * reported block already has the flag. */
    bool freshBlock(uint8_t powerManagerStatus_s::*flag);
    void afterBatteryRestore();

    powerManagerStatus_s reported_{};
    PowerIndication reportedIndication_ = 0;
    bool firstAcIndication_ = true;
    bool batteryRemoved_ = false;
    bool ethernetDisabled_ = false;
};

/* Xel: the radio chip reports percentages; one ITU per charger-fault period. */
class PowerManagerXEL : public PowerManager {
  public:
    PowerManagerXEL();

    bool extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload) override;
    uint32_t BatteryVoltageToPercentage(uint32_t value) override { return value & 0xFFu; }
    void reportPowerState(PowerIndication indication) override;
    void updateBatteryStatus() override;
    void setBadBeepACFaultLed(bool) override {}
    void setGoodBeepACRestoreLed(uint32_t) override {}
    void requestBatteryState(uint8_t) override {}
    void requestPowerState(uint8_t) override {}
    void enforcePowerSaveMode() override {}
    void handleBatteryIndicationVoltage(uint32_t value, uint32_t length) override;
    void handleBatteryIndicationLow(uint8_t value) override;
    void handleBatteryIndicationDead(uint8_t value) override;
    virtual void setACState();

    bool ituSent() const { return ituSent_; }

  protected:
    bool ituSent_ = false;
};

class PowerManagerZEP;

/* Zep: fixed percentages for the chip's conditions, the mains indications
 * 11 s after a delayed fault, the low-power state 7, the battery bank. */
class PowerManagerZEP : public PowerManagerXEL {
  public:
    /* The battery-bank energy accounting of a Mirel installation. */
    class MirelHandler {
      public:
        explicit MirelHandler(PowerManagerZEP &manager);
        ~MirelHandler();

        void initialize();
        void sendPoseseCBK();
        /* The accounting counts from now (on resuming after a pause). */
        void restartAccountingClock();
        void handleMirelCommands(const program::Received &message);
        void handleSecurityEvent(const program::Received &message);
        void updateBatteryUsage(bool forced, uint32_t type, uint8_t technology);
        static long getGSMCheckTimerInterval(const controlPanelMirelParams_s &record);

        void OnTimeOut(void *timerId);
        void OnStart();
        void OnStop();

        CTimer<MirelHandler> &timer() { return timer_; }
        int threshold() const { return threshold_; }

      private:
        uint8_t technology() const;

        PowerManagerZEP &manager_;
        const controlPanelMirelParams_s *record_ = nullptr;
        CTimer<MirelHandler> timer_;
        bool lastSet_ = false;
        struct timespec last_ {};
        int8_t threshold_ = 90;
        std::mutex usageLock_;
    };

    PowerManagerZEP();
    ~PowerManagerZEP() override;

    bool extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload) override;
    void reportPowerState(PowerIndication indication) override;
    void setACState() override;
    void setBadBeepACFaultLed(bool immediate) override;
    void setGoodBeepACRestoreLed(uint32_t previous) override;
    void enforcePowerSaveMode() override;
    void handleShutdownRequest() override;
    void handleSecurityEvent(const program::Received &message) override;
    void handleMirelCommands(const program::Received &message) override;
    void handleBroadcastMessages(const program::Received &message) override;
    void handleBatteryIndicationVoltage(uint32_t value, uint32_t length) override;
    void handleBatteryIndicationLow(uint8_t value) override;
    void handleBatteryIndicationDead(uint8_t value) override;
    void handleBatteryIndicationExtremeLow(uint8_t value) override;
    void handleBatteryIndicationGood(uint8_t value) override;
    void handleBatteryIndicationFullyCharged(uint8_t value) override;

    void OnTimeOut(void *timerId);
    void notifyBatteryRemovedStateOff();

    CTimer<PowerManagerZEP> &timer() { return *timer_; }
    MirelHandler &mirel() { return *mirel_; }

  private:
    void zepVoltage(uint32_t value);
    void exitLowPowerIfWaiting(uint32_t value);

    std::unique_ptr<CTimer<PowerManagerZEP>> timer_;
    uint8_t lastAcState_ = 0;
    bool firstAcReport_ = true;
    bool batteryRemoved_ = false;
    std::unique_ptr<MirelHandler> mirel_;
};

#endif
