// The keypad's vocabulary: the key codes and their names in both keyboard
// layouts, the key groups sequences are built from (`Buttons`), and the base
// of every keypad command with its sequence matcher (`Command`).
#ifndef CPUI_KEYS_H
#define CPUI_KEYS_H

#include "common_vtl.h"

#include <cstdint>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

/* frontd's module name, the sender of what it publishes. */
extern char MOD_NAME[MOD_NAME_SIZE];

/* Key codes: 0 to 24 the keys, 25 to 49 the same keys held long (code + 25),
 * 50 a pseudo key no keyboard sends. */
enum nxp_buttons : uint32_t {
    BUTTONS_STATUS = 0,
    BUTTONS_FULL_ARM_DISARM = 1, /* BUTTONS_ANNEX_ARM in the Xel new layout */
    BUTTONS_ANNEX_ARM = 1,
    BUTTONS_PER_ARM = 2,
    BUTTONS_DAY_ARM = 3,
    BUTTONS_NIGHT_ARM = 4,
    BUTTONS_RIGHT_BOTTOM = 5,
    BUTTONS_MID_RIGHT_BOTTOM = 6,
    BUTTONS_MID_LEFT_BOTTOM = 7,
    BUTTONS_LEFT_BOTTOM = 8,
    BUTTONS_NUM_5 = 9,
    BUTTONS_NUM_4 = 10,
    BUTTONS_NUM_3 = 11,
    BUTTONS_NUM_2 = 12,
    BUTTONS_NUM_1 = 13,
    BUTTONS_TOP_LEFT = 14,
    BUTTONS_DIR_CALL = 15, /* BUTTONS_TOP_RIGHT in the Xel new layout */
    BUTTONS_TOP_RIGHT = 15,
    BUTTONS_NUM_6 = 16,
    BUTTONS_NUM_7 = 17,
    BUTTONS_NUM_8 = 18,
    BUTTONS_NUM_9 = 19,
    BUTTONS_NUM_0 = 20,
    BUTTONS_PROGRAM = 21,
    BUTTONS_OPEN_DOOR = 22,
    BUTTONS_CLOSE_DOOR = 23,
    BUTTONS_LIGHT_BULB = 24,
    BUTTONS_LONG_PRESS_OFFSET = 25,
    BUTTONS_STATUS_LONG_PRESS = 25,
    BUTTONS_NUM_0_LONG_PRESS = 45,
    SOUND_GOOD_BEEP_DUMMY_PRESS = 50,
};

/* A record to frontd's own topic (sender MOD_NAME): an opcode with its data,
 * or an indication request (command 0 with the 2-byte state id). */
void sendOwnOpcode(uint16_t opcode, std::initializer_list<uint8_t> data);
void requestIndication(uint16_t state);

/* The key's name in the layout of the panel's plastic version (4: Xel new). */
std::string buttonName(uint32_t key, uint8_t plasticVersion);
/* The panel's plastic version now (3 without the shared record). */
uint8_t currentPlasticVersion();

/* A set of keys accepted at one position of a sequence. */
class Buttons {
  public:
    Buttons() = default;
    Buttons(std::initializer_list<nxp_buttons> keys, uint8_t plasticVersion = 0)
        : keys(keys), plasticVersion(plasticVersion)
    {
    }
    /* The four keys of a four-digit number, thousands first. */
    explicit Buttons(unsigned number);

    bool contains(const nxp_buttons &key) const;
    bool operator==(const Buttons &other) const { return keys == other.keys; }
    bool contained(const std::list<Buttons *> &groups) const;
    /* The keys read as decimal digits, the first most significant. */
    unsigned getIntegerOfNums() const;

    static nxp_buttons integer2nxp_buttons(const unsigned char &digit);
    static uint8_t nxp_buttons2integer(const nxp_buttons &key);
    static uint16_t nxp_buttons2nxp_state(const nxp_buttons &key);

    std::list<nxp_buttons> keys;
    uint8_t plasticVersion = 0; /* 0: every layout */
};

/* The keys as packed BCD (first key most significant); a number as BCD. */
unsigned getHexValOfNums(const std::list<nxp_buttons> &keys);
unsigned getHexValOfNums(unsigned number);

// The key groups sequences are built from; btnAnnexArm, btnsARMING and
// btnMessage are filled per layout by fillLayoutGroups.
extern Buttons btnStatus, btnFullArmDisarm, btnPerArm, btnDayArm, btnNightArm, btnAnnexArm, btnsARMING;
extern Buttons btnNum0, btnNum1, btnNum2, btnNum3, btnNum4, btnNum5, btnNum6, btnNum7, btnNum8, btnNum9;
extern Buttons btnProgram, btnsNum0_9, btnsNum1_9, btnsNum0_1, btnsNum1_5, btnsNum2_0, btnsNum1_2, btnsNum0_9_Status;
extern Buttons btnSOS, btnDirectCall, btnServices, btnMessage, btnChime, btnNum0_long_press, btnStatus_long_press;
extern Buttons goodBeep, btnDoorUnlock, btnDoorLock, btnLightBulb;
void fillLayoutGroups(uint8_t plasticVersion);

/* The base of every keypad command. */
class Command {
  public:
    Command(std::string name, std::vector<Buttons> sequence);
    virtual ~Command();
    virtual bool cmdRunAllowed() = 0;
    virtual void cmdRun() = 0;
    virtual bool cmdTrigger(int trigger, void *data, unsigned value);

    void clear();
    nxp_buttons getEntry(unsigned char index) const;
    std::list<nxp_buttons> getEntry(unsigned char index, unsigned char count) const;
    /* 0 no match (reset), 1 partial, 2 complete and allowed to run. */
    int checkEntry(const nxp_buttons &key);

    std::vector<Buttons> sequence;
    std::vector<nxp_buttons> entered;
    std::vector<Buttons> initialSequence;
    std::string name;
};

#endif
