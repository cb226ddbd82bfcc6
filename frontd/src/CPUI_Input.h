// The keypad engine: every key press passes here. It echoes the key, offers
// it to the keypad commands still matching the entry, runs the one whose
// sequence completes, and keeps the dialogue between keys (who is
// authenticated, the arming step, the learn, confirm and LED-test modes, the
// lock-out after wrong codes, the door-key windows), the triggers through
// which commands wait for later events, and the one-time guard code.
#ifndef CPUI_INPUT_H
#define CPUI_INPUT_H

#include "CPUI_Keys.h"
#include "security_vtl.h"
#include "utils_ctimer_vtl.h"
#include "vtlutils_mcu.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

struct shared_memory_s;

/* What a trigger waits for: 0 to 5 a security change of that partition. */
enum trigger_name : int {
    TRIGGER_PARTITION_FULL = 0,
    TRIGGER_PARTITION_24_HOURS = 5,
    TRIGGER_LEARN_MODE_END = 6,
    TRIGGER_DIGITS_ENABLED = 7,
    TRIGGER_GLOBAL_TIMER_END = 8,
};

class CPUI_Input {
  public:
    enum user_type : uint32_t {
        AUTH_NONE = 0,
        AUTH_MASTER = 1,
        AUTH_STANDARD = 2,
        AUTH_PERIM_ONLY = 3,
        AUTH_FULL_ARM = 4,
        AUTH_ACCESS_ONLY = 5,
        AUTH_ANNEX_ONLY = 6,
        AUTH_GUARD = 7,
        AUTH_DURESS = 8,
    };
    enum arm_mode_step : uint32_t {
        ARM_MODE_OFF = 0,
        ARM_MODE_DISARM = 1,
        ARM_MODE_READY = 2,
        ARM_MODE_WAIT_FOR_EXIT_TIME = 3,
        ARM_MODE_WAIT_FOR_ARM_DISARM_ENTRYTIME_ALARM = 4,
    };
    enum learn_mode_state_t : uint32_t {
        LEARN_NONE = 0,
        LEARN_WAIT_CHOICE = 1,
        LEARN_DEVICE = 2,
        LEARN_TAG_READER = 3,
        LEARN_KEY_FOB = 4,
        LEARN_TAGS = 5,
    };
    enum guard_pincode_state_t : uint16_t {
        GUARD_PINCODE_INVALID = 0,
        GUARD_PINCODE_VALID_FOR_DISARM = 1,
        GUARD_PINCODE_DISARM_PENDING = 2,
        GUARD_PINCODE_VALID_FOR_ARM = 3,
    };

    static const char *userTypeName(uint32_t type);
    static const char *armStepName(uint32_t step);

    CPUI_Input();
    ~CPUI_Input();
    CPUI_Input(const CPUI_Input &) = delete;
    CPUI_Input &operator=(const CPUI_Input &) = delete;

    /* Builds the command set for the current layout. */
    void initialize();
    void newInput(nxp_buttons key);

    void initModes();
    void setPinHoleMode();
    void setPrgMode();
    void setDtmfMode();
    void setLearnMode(learn_mode_state_t state, long ms);
    void setArmMode(user_type type, arm_mode_step step, unsigned user);
    void setConfirmMode();
    void setLedTestMode();
    void setDigitDisabledMode(bool on);
    void setDanalockMode(bool allIdle);
    void setDanalockButtonsDisable();
    int getTimeStatusUnlockButtonActive() const { return m_unlockButtonTimer.GetState(); }
    int getTimeStatusLockButtonActive() const { return m_lockButtonTimer.GetState(); }

    void setTrigger(int name, Command *command, unsigned value);
    void checkTrigger(int name, void *data);

    void OnTimeOut(void *timerId);
    void OnStop();

    /* The guard code after an alarm of partition P. */
    void sendGuardPincode(uint32_t partition);
    void clearGuardPincode();
    static void setGuardPincodeState(guard_pincode_state_t state);
    static guard_pincode_state_t getGuardPincodeState();
    static unsigned genUniquePin(const shared_memory_s *shm);
    static bool isDuplicatedPin(const shared_memory_s *shm, unsigned pin);

    /* One lock for key handling, the triggers fed by messages and the
     * timers' expiries, so that an expiry never resets the dialogue while a
     * key walks the candidates. Recursive: commands call back into the
     * engine. */
    static std::recursive_mutex &engineMutex();

    // The dialogue; read by the commands (they run under the engine lock).
    user_type m_userType = AUTH_NONE;
    bool m_pinHoleAccess = false;
    bool m_prgMode = false;
    bool m_confirmPending = false;
    bool m_ledTest = false;
    bool m_dtmfMode = false;
    arm_mode_step m_armStep = ARM_MODE_OFF;
    learn_mode_state_t m_learnState = LEARN_NONE;
    bool m_digitsDisabled = false;
    unsigned m_armUser = 0;

    const std::list<Command *> &commands() const { return m_commands; }
    const std::list<Command *> &candidates() const { return m_candidates; }
    CTimer<CPUI_Input> &globalTimer() { return m_globalTimer; }
    CTimer<CPUI_Input> &keyTimer() { return m_keyTimer; }
    CTimer<CPUI_Input> &digitDisabledTimer() { return m_digitDisabledTimer; }
    CTimer<CPUI_Input> &unlockButtonTimer() { return m_unlockButtonTimer; }
    CTimer<CPUI_Input> &lockButtonTimer() { return m_lockButtonTimer; }
    size_t triggerCount() const { return m_triggers.size(); }
    /* Reboots the panel on a thread of its own, so the dispatcher goes on
     * meanwhile. The engine's end stops and joins it (on the board the
     * engine lasts until the reboot). */
    void rebootInBackground(const char *reason);
    /* The reboot thread's name. */
    static constexpr const char *kRebootThreadName = "keypad-reboot";

  private:
    struct Trigger {
        int name;
        Command *command;
        unsigned value;
    };
    void resetDialogue();
    void startGlobal(long ms);
    bool isCurrent(const CTimer<CPUI_Input> &timer, void *timerId) const;

    std::list<Command *> m_commands;
    std::list<Command *> m_candidates;
    CTimer<CPUI_Input> m_globalTimer;
    CTimer<CPUI_Input> m_keyTimer;
    CTimer<CPUI_Input> m_digitDisabledTimer;
    CTimer<CPUI_Input> m_unlockButtonTimer;
    CTimer<CPUI_Input> m_lockButtonTimer;
    std::list<Trigger> m_triggers;
    timespec m_guardTime{};
    bool m_panelButtons = false; // this engine started the panel buttons' reader
    vtlutils::RebootStop m_rebootStop;
    std::mutex m_rebootsMutex;
    std::vector<std::thread> m_reboots;
};

/* The one engine (also frontd::cpui_input); null before it exists. */
extern CPUI_Input *gCPUI_Input;
/* The engine the keypad commands work on. */
inline CPUI_Input &keypadEngine()
{
    return *gCPUI_Input;
}

#endif
