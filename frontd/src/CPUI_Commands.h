// The keypad commands: code entry and arming (CPUI_Commands_Code.cpp), and
// the one camera request of the one-key functions (CPUI_Commands_OneKey.cpp).
#ifndef CPUI_COMMANDS_H
#define CPUI_COMMANDS_H

#include "CPUI_Input.h"
#include "security_vtl.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

/* A record to another program's topic as the keypad sends it (sender
 * "CPUI_MGR"); the publish result, 0 on success. */
int publishFromKeypad(uint32_t topicId, uint16_t command, const void *data, uint32_t length);

/* A request to the security manager: linked partition none, the configured
 * exit time, no device; previousState is byte 16. Written to the system
 * log with the media "PIN CODE". */
void sendSecurityRequest(uint32_t command, uint32_t partition, uint8_t previousState = 1);
/* The state of partition 0 to 7 in the shared record (disarmed without it). */
uint32_t partitionState(uint32_t partition);
bool partitionArmedAfterAlarm(uint32_t partition);
/* Full, day, night and perimeter disarmed and the 24-hours partition armed. */
bool allPartitionsIdle();

/* Asks periphd for pictures of the associated cameras (reasons 2, 3 and 4
 * always; the others only for a user whose attendance flag is set). */
void SendTakeToConnectedCameras(uint32_t reason, unsigned user);

/* The program key behind the pinhole. */
class pinHole : public Command {
  public:
    pinHole();
    bool cmdRunAllowed() override { return true; }
    void cmdRun() override;
};

/* PROGRAM and the master or station DTMF code after the pinhole key. */
class prgMode : public Command {
  public:
    prgMode();
    bool cmdRunAllowed() override;
    void cmdRun() override;
};

/* A four-digit user code outside other dialogues. */
class pinCode_wo_pinhole : public Command {
  public:
    pinCode_wo_pinhole();
    bool cmdRunAllowed() override { return true; }
    void cmdRun() override;
    bool cmdTrigger(int trigger, void *data, unsigned value) override;
    /* A wrong code: counted into the one lock-out (also the master codes
     * entered after the pinhole key). */
    void countWrongCode(unsigned user);
    void resetWrongCodes() { m_wrongCodes = 0; }
    uint8_t wrongCodes() const { return m_wrongCodes; }

  private:
    void disarmAsGuard(unsigned user);
    void disarmUnderDuress();
    uint8_t m_wrongCodes = 0;
};

/* One partition key: arms, or disarms in a disarm dialogue. */
class armDisarmPartition : public Command {
  public:
    armDisarmPartition(const char *name, const Buttons &key, sec_partition partition);
    bool cmdRunAllowed() override;
    void cmdRun() override;
    bool cmdTrigger(int trigger, void *data, unsigned value) override;
    sec_partition partition() const { return m_partition; }
    /* Rights per partition 0 to 4 and user type 0 to 8. */
    static const uint8_t kRights[5][9];
    /* The user-action report values of a partition. */
    static uint32_t armValue(uint32_t partition);
    static uint32_t disarmValue(uint32_t partition);

  private:
    bool accessOnlyKey() const;
    sec_partition m_partition;
};

/* STATUS alone: ends the dialogue. */
class statusButton : public Command {
  public:
    statusButton();
    bool cmdRunAllowed() override { return true; }
    void cmdRun() override;
};

// ---- One-key functions and door keys (CPUI_Commands_OneKey.cpp) ----------------

/* A command on one key whose gate always allows. */
class OneKeyCommand : public Command {
  public:
    OneKeyCommand(const char *name, const Buttons &key) : Command(name, {key}) {}
    bool cmdRunAllowed() override { return true; }
};

/* The SOS key: the panic to the station and security. */
class callSOS : public OneKeyCommand {
  public:
    callSOS() : OneKeyCommand("callSOS", btnSOS) {}
    void cmdRun() override;
};

/* The message key answers the call request of the panel. */
class messageFromSD : public OneKeyCommand {
  public:
    messageFromSD() : OneKeyCommand("messageFromSD", btnMessage) {}
    void cmdRun() override;
};

class switchChime : public OneKeyCommand {
  public:
    switchChime() : OneKeyCommand("switchChime", btnChime) {}
    void cmdRun() override;
};

/* The 0 key held. */
class enterNightMode : public OneKeyCommand {
  public:
    enterNightMode() : OneKeyCommand("enterNightMode", btnNum0_long_press) {}
    void cmdRun() override;
};

/* STATUS held. */
class activateSigFoxDemo : public OneKeyCommand {
  public:
    activateSigFoxDemo() : OneKeyCommand("activateSigFoxDemo", btnStatus_long_press) {}
    void cmdRun() override;
};

/* The Yod call key: a call to a programmed phone (with the voice module
 * idle on another plastic, the phone's digit is asked for first). */
class directCall : public OneKeyCommand {
  public:
    directCall() : OneKeyCommand("directCall", btnDirectCall) {}
    void cmdRun() override;
    void cmdPublish(nxp_buttons key);
};

class serviceCall : public OneKeyCommand {
  public:
    serviceCall() : OneKeyCommand("serviceCall", btnServices) {}
    void cmdRun() override;
};

/* The Xel new door keys and the light key. */
class doorUnlock : public Command {
  public:
    doorUnlock() : Command("doorUnlock", {btnDoorUnlock}) {}
    bool cmdRunAllowed() override;
    void cmdRun() override;
};

class doorLock : public Command {
  public:
    doorLock() : Command("doorLock", {btnDoorLock}) {}
    bool cmdRunAllowed() override;
    void cmdRun() override;
};

class lightBulb : public Command {
  public:
    lightBulb() : Command("lightBulb", {btnLightBulb}) {}
    bool cmdRunAllowed() override;
    void cmdRun() override;
};

// ---- Programming (CPUI_Commands_Program.cpp) ---------------------------------------
// PROGRAM, the four code digits, the two digits of the function, its parameters.

/* The configuration-change notice of a change made on the panel. */
void sendConfigurationNotice();

/* A programming function: its gate is the programming flag. */
class ProgramCommand : public Command {
  public:
    ProgramCommand(const char *name, unsigned function, std::vector<Buttons> parameters = {});
    bool cmdRunAllowed() override;
    /* The digit entered at a position, or the parameter b there as on/off. */
    unsigned digitAt(unsigned char position) const;
    bool onAt(unsigned char position) const { return digitAt(position) == 1; }
    /* The decimal number of count digits from a position. */
    unsigned numberAt(unsigned char position, unsigned char count) const;
};

/* A function that asks for confirmation: the first completion asks (and
 * adds the positions that confirm), the second runs confirmed(). */
class ConfirmedCommand : public ProgramCommand {
  public:
    ConfirmedCommand(const char *name, unsigned function, std::vector<Buttons> confirmation, const char *askText);
    void cmdRun() override;
    virtual void confirmed() = 0;

  private:
    std::vector<Buttons> m_confirmation;
    const char *m_askText;
};

#define FRONTD_PROGRAM_COMMAND(cls, base)                                                                              \
    class cls : public base {                                                                                          \
      public:                                                                                                          \
        cls();                                                                                                         \
        void cmdRun() override;                                                                                        \
    }
FRONTD_PROGRAM_COMMAND(editUser, ProgramCommand);
FRONTD_PROGRAM_COMMAND(deleteUser, ProgramCommand);
FRONTD_PROGRAM_COMMAND(setEntryTime, ProgramCommand);
FRONTD_PROGRAM_COMMAND(setExitTime, ProgramCommand);
FRONTD_PROGRAM_COMMAND(addIncomingPhone, ProgramCommand);
FRONTD_PROGRAM_COMMAND(addOutgoingPhones, ProgramCommand);
FRONTD_PROGRAM_COMMAND(armingMethod, ProgramCommand);
FRONTD_PROGRAM_COMMAND(dimmerActivation, ProgramCommand);
FRONTD_PROGRAM_COMMAND(setEntryExitBeepInCP, ProgramCommand);
FRONTD_PROGRAM_COMMAND(setSirenOperation, ProgramCommand);
FRONTD_PROGRAM_COMMAND(sendPeriphCfg, ProgramCommand);
FRONTD_PROGRAM_COMMAND(gsmLedEnableDisable, ProgramCommand);
FRONTD_PROGRAM_COMMAND(enablePrint, ProgramCommand);
FRONTD_PROGRAM_COMMAND(enableGSMPrints, ProgramCommand);
FRONTD_PROGRAM_COMMAND(enableMode90, ProgramCommand);
FRONTD_PROGRAM_COMMAND(enableMode91, ProgramCommand);
FRONTD_PROGRAM_COMMAND(tamperMask, ProgramCommand);
FRONTD_PROGRAM_COMMAND(hardReset, ProgramCommand);
#undef FRONTD_PROGRAM_COMMAND

class deleteDevice : public ConfirmedCommand {
  public:
    deleteDevice();
    void confirmed() override;
};
class delIncomingPhones : public ConfirmedCommand {
  public:
    delIncomingPhones();
    void confirmed() override;
};
class delOutgoingPhones : public ConfirmedCommand {
  public:
    delOutgoingPhones();
    void confirmed() override;
};
/* Leaves the installer's test with the installation code. */
class switchCPfromITStoCCS : public ConfirmedCommand {
  public:
    switchCPfromITStoCCS();
    bool cmdRunAllowed() override;
    void confirmed() override;
};
/* The reboot with the station's DTMF code only. */
class softReset : public ProgramCommand {
  public:
    softReset();
    bool cmdRunAllowed() override;
    void cmdRun() override;
};
/* The LED test: every LED on until a timer of the dialogue stops. */
class turnAllLeds : public ProgramCommand {
  public:
    turnAllLeds();
    bool cmdRunAllowed() override { return true; }
    void cmdRun() override;
    bool cmdTrigger(int trigger, void *data, unsigned value) override;

  private:
    uint8_t m_cellularLed = 0; // the setting before the test
};

// ---- Device learning (CPUI_Commands_Learn.cpp) --------------------------------------

/* Puts periphd into a learn mode and follows its learn messages (trigger 6):
 * devices, tag readers (indoor or outdoor), key fobs, tags, RF inputs. */
class learnDevice : public ProgramCommand {
  public:
    enum class Kind { KeyFob, Device, TagReader, Tag, RfInput };
    learnDevice(const char *name, Kind kind, unsigned function, std::vector<Buttons> parameters = {});
    bool cmdRunAllowed() override;
    void cmdRun() override;
    bool cmdTrigger(int trigger, void *data, unsigned value) override;
    Kind kind() const { return m_kind; }

  private:
    bool onTagPresented(const uint8_t *data, uint32_t length);
    void onTagLocked(const uint8_t *data, uint32_t length);
    Kind m_kind;
    uint8_t m_tagInHand = 0; // a presented tag is being handled
};

/* The one code-entry command of the engine (its lock-out counter). */
pinCode_wo_pinhole *userCodeCommand();

#endif
