/*
 * Matches keys against command sequences and converts them to names, digits and numbers. A Buttons
 * object is the set of keys accepted at one position; a Command holds a list of them, and
 * checkEntry advances it by one key and tells the engine whether to drop, keep or run it. Three
 * groups depend on the panel layout and are empty until fillLayoutGroups runs. Lights and tones
 * are requested by messages to frontd's own topic.
 */
#include "CPUI_Keys.h"

#include "common_vtl.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

char MOD_NAME[MOD_NAME_SIZE] = "FRONTD";

namespace {

// The digit keys by value 0 to 9.
constexpr nxp_buttons kDigits[10] = {BUTTONS_NUM_0, BUTTONS_NUM_1, BUTTONS_NUM_2, BUTTONS_NUM_3, BUTTONS_NUM_4,
                                     BUTTONS_NUM_5, BUTTONS_NUM_6, BUTTONS_NUM_7, BUTTONS_NUM_8, BUTTONS_NUM_9};
// State for digit 0; the other digits follow in order, so 7 gives 14 + 7 = 21.
constexpr uint16_t kEchoNumber0 = 14;
constexpr uint16_t kGoodBeepState = 98;

std::string baseName(uint32_t key, uint8_t plasticVersion)
{
    return frontd_keyName(key, plasticVersion);
}

} // namespace

// Long presses lie between the offset and the dummy code and are named after the short key with a
// suffix. The checks run upwards, so each range needs just its upper bound.
std::string buttonName(uint32_t key, uint8_t plasticVersion)
{
    if (key < BUTTONS_LONG_PRESS_OFFSET) {
        return baseName(key, plasticVersion);
    }
    if (key < SOUND_GOOD_BEEP_DUMMY_PRESS) {
        return baseName(key - BUTTONS_LONG_PRESS_OFFSET, plasticVersion) + "_LONG_PRESS";
    }
    return key == SOUND_GOOD_BEEP_DUMMY_PRESS ? "SOUND_GOOD_BEEP_DUMMY_PRESS" : "UNKNOWN_BUTTON";
}

// A failed publish is logged and the message dropped; the caller does not learn of it.
void sendOwnOpcode(uint16_t opcode, std::initializer_list<uint8_t> data)
{
    const std::vector<uint8_t> bytes(data);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), static_cast<uint32_t>(bytes.size()), MOD_NAME,
                                opcode, TOPIC_FRONTD_TOPIC, bytes.data()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Opcode %u to frontd's own topic failed", opcode);
    }
}

void requestIndication(uint16_t state)
{
    // Low byte first: state 300 is sent as 44, 1 (44 + 1 * 256).
    sendOwnOpcode(FRONTD_INDICATION, {static_cast<uint8_t>(state & 0xFF), static_cast<uint8_t>(state >> 8)});
}

uint8_t currentPlasticVersion()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr ? shm->panelParameters.panel_config_plasticVersion : 3;
}

// ---- Buttons --------------------------------------------------------------------------------

Buttons::Buttons(unsigned number)
{
    // Gives exactly four keys. Leading zeros are kept, so 42 becomes 0, 0, 4, 2; of a longer
    // number the last four digits remain, so 12345 becomes 2, 3, 4, 5.
    for (unsigned divisor : {1000u, 100u, 10u, 1u}) {
        keys.push_back(integer2nxp_buttons(static_cast<unsigned char>(number / divisor % 10)));
    }
}

bool Buttons::contains(const nxp_buttons &key) const
{
    // Version 0 fits every layout. A group bound to another version than the panel's matches no
    // key at all.
    if (plasticVersion != 0) {
        const uint8_t panel = currentPlasticVersion();
        if (plasticVersion != panel) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "plasticVersion=%d instead of %d", plasticVersion, panel);
            return false;
        }
    }
    for (nxp_buttons k : keys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

bool Buttons::contained(const std::list<Buttons *> &groups) const
{
    for (const Buttons *g : groups) {
        if (g != nullptr && *g == *this) {
            return true;
        }
    }
    return false;
}

// Reads the keys as a decimal number: 4, 7, 1, 1 gives 4711. Leading zeros vanish, and a key that
// is not a digit counts as 0.
unsigned Buttons::getIntegerOfNums() const
{
    unsigned value = 0;
    for (nxp_buttons k : keys) {
        value = value * 10 + nxp_buttons2integer(k);
    }
    return value;
}

nxp_buttons Buttons::integer2nxp_buttons(const unsigned char &digit)
{
    return digit <= 9 ? kDigits[digit] : BUTTONS_NUM_0;
}

// A key that is not a digit gives 0 as well, so callers that must tell the two apart check
// btnsNum0_9 first, as newInput does.
uint8_t Buttons::nxp_buttons2integer(const nxp_buttons &key)
{
    for (uint8_t value = 0; value < 10; ++value) {
        if (kDigits[value] == key) {
            return value;
        }
    }
    return 0;
}

uint16_t Buttons::nxp_buttons2nxp_state(const nxp_buttons &key)
{
    return static_cast<uint16_t>(kEchoNumber0 + nxp_buttons2integer(key));
}

// Reads each digit as one hex nibble: keys 1, 2, 3 give 0x123. Eight nibbles fill the 32 bits, so
// later keys are ignored.
unsigned getHexValOfNums(const std::list<nxp_buttons> &keys)
{
    unsigned value = 0;
    int nibbles = 0;
    for (nxp_buttons k : keys) {
        if (nibbles++ == 8) {
            break; // nibbles beyond the eighth contribute nothing
        }
        value = (value << 4) | Buttons::nxp_buttons2integer(k);
    }
    return value;
}

unsigned getHexValOfNums(unsigned number)
{
    unsigned value = 0;
    unsigned shift = 0;
    // Works from the last digit up: 123 gives 3, then 2 << 4, then 1 << 8, together 0x123. The
    // bound on shift keeps the lowest eight digits and avoids a shift by the full width.
    do {
        value |= (number % 10) << shift;
        number /= 10;
        shift += 4;
    } while (number != 0 && shift < 32);
    return value;
}

// ---- the key groups -------------------------------------------------------------------------

Buttons btnStatus{BUTTONS_STATUS};
Buttons btnFullArmDisarm{BUTTONS_FULL_ARM_DISARM};
Buttons btnPerArm{BUTTONS_PER_ARM};
Buttons btnDayArm{BUTTONS_DAY_ARM};
Buttons btnNightArm{BUTTONS_NIGHT_ARM};
// Empty, and so matching no key, until fillLayoutGroups sets it; the same holds for btnsARMING and
// btnMessage.
Buttons btnAnnexArm;
Buttons btnsARMING;
Buttons btnNum0{BUTTONS_NUM_0}, btnNum1{BUTTONS_NUM_1}, btnNum2{BUTTONS_NUM_2}, btnNum3{BUTTONS_NUM_3},
    btnNum4{BUTTONS_NUM_4}, btnNum5{BUTTONS_NUM_5}, btnNum6{BUTTONS_NUM_6}, btnNum7{BUTTONS_NUM_7},
    btnNum8{BUTTONS_NUM_8}, btnNum9{BUTTONS_NUM_9};
Buttons btnProgram{BUTTONS_PROGRAM};
Buttons btnsNum0_9{BUTTONS_NUM_0, BUTTONS_NUM_1, BUTTONS_NUM_2, BUTTONS_NUM_3, BUTTONS_NUM_4,
                   BUTTONS_NUM_5, BUTTONS_NUM_6, BUTTONS_NUM_7, BUTTONS_NUM_8, BUTTONS_NUM_9};
Buttons btnsNum1_9{BUTTONS_NUM_1, BUTTONS_NUM_2, BUTTONS_NUM_3, BUTTONS_NUM_4, BUTTONS_NUM_5,
                   BUTTONS_NUM_6, BUTTONS_NUM_7, BUTTONS_NUM_8, BUTTONS_NUM_9};
Buttons btnsNum0_1{BUTTONS_NUM_0, BUTTONS_NUM_1};
Buttons btnsNum1_5{BUTTONS_NUM_1, BUTTONS_NUM_2, BUTTONS_NUM_3, BUTTONS_NUM_4, BUTTONS_NUM_5};
Buttons btnsNum2_0{BUTTONS_NUM_2, BUTTONS_NUM_0};
Buttons btnsNum1_2{BUTTONS_NUM_1, BUTTONS_NUM_2};
Buttons btnsNum0_9_Status{BUTTONS_NUM_0, BUTTONS_NUM_1, BUTTONS_NUM_2, BUTTONS_NUM_3, BUTTONS_NUM_4, BUTTONS_NUM_5,
                          BUTTONS_NUM_6, BUTTONS_NUM_7, BUTTONS_NUM_8, BUTTONS_NUM_9, BUTTONS_STATUS};
Buttons btnSOS{BUTTONS_TOP_LEFT};
Buttons btnDirectCall{BUTTONS_DIR_CALL};
Buttons btnServices{BUTTONS_LEFT_BOTTOM};
Buttons btnMessage;
Buttons btnChime{BUTTONS_MID_RIGHT_BOTTOM};
Buttons btnNum0_long_press{BUTTONS_NUM_0_LONG_PRESS};
Buttons btnStatus_long_press{BUTTONS_STATUS_LONG_PRESS};
Buttons goodBeep{SOUND_GOOD_BEEP_DUMMY_PRESS};
// Same key code as btnServices. initialize builds doorUnlock and serviceCall in opposite branches,
// so they are never in one command set.
Buttons btnDoorUnlock{BUTTONS_LEFT_BOTTOM};
Buttons btnDoorLock{BUTTONS_MID_LEFT_BOTTOM};
Buttons btnLightBulb{BUTTONS_RIGHT_BOTTOM};

// Changes the global groups only. Commands built earlier keep their copies, so a new layout needs
// initialize, which calls this and then builds the commands again.
void fillLayoutGroups(uint8_t plasticVersion)
{
    const bool xelNew = plasticVersion == FRONTD_FULL_FRONT_PLASTIC;
    btnAnnexArm.keys = {xelNew ? BUTTONS_ANNEX_ARM : BUTTONS_RIGHT_BOTTOM};
    btnsARMING.keys =
        xelNew ? std::list<nxp_buttons>{BUTTONS_FULL_ARM_DISARM, BUTTONS_PER_ARM, BUTTONS_DAY_ARM, BUTTONS_NIGHT_ARM}
               : std::list<nxp_buttons>{BUTTONS_FULL_ARM_DISARM, BUTTONS_PER_ARM, BUTTONS_DAY_ARM, BUTTONS_NIGHT_ARM,
                                        BUTTONS_RIGHT_BOTTOM};
    btnMessage.keys = {xelNew ? BUTTONS_TOP_RIGHT : BUTTONS_MID_LEFT_BOTTOM};
}

// ---- Command --------------------------------------------------------------------------------

Command::Command(std::string name, std::vector<Buttons> sequence)
    : sequence(sequence), initialSequence(std::move(sequence)), name(std::move(name))
{
}

Command::~Command() = default;

// A command that sets a trigger has to override this. The default returns true so that the engine
// removes the trigger and does not call again.
bool Command::cmdTrigger(int trigger, void *data, unsigned value)
{
    (void)trigger;
    (void)data;
    (void)value;
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "cmdTrigger() is missing in object %s", name.c_str());
    return true;
}

void Command::clear()
{
    entered.clear();
    // Restored from the copy, so a change made to sequence during an entry does not outlast it.
    sequence = initialSequence;
}

nxp_buttons Command::getEntry(unsigned char index) const
{
    // Past the end the answer is the status key, the same as the terminator of a field.
    return index < entered.size() ? entered[index] : BUTTONS_STATUS;
}

// A count of 0 means up to the status key or the end: with 4, 7, status entered, index 0 gives 4,
// 7. The good-beep places count in the index too.
std::list<nxp_buttons> Command::getEntry(unsigned char index, unsigned char count) const
{
    std::list<nxp_buttons> out;
    for (size_t i = index; i < entered.size() && (count == 0 || out.size() < count); ++i) {
        if (entered[i] == BUTTONS_STATUS) {
            break; // the terminator of a variable field is not a digit
        }
        out.push_back(entered[i]);
    }
    return out;
}

// Returns 0 when the key does not fit or the command may not run, 1 when more keys are needed, and
// 2 when it is ready for cmdRun.
int Command::checkEntry(const nxp_buttons &key)
{
    const size_t n = entered.size();
    if (n >= sequence.size() || !sequence[n].contains(key)) {
        clear();
        return 0;
    }
    entered.push_back(key);
    if (n + 1 < sequence.size() && sequence[n + 1].contains(SOUND_GOOD_BEEP_DUMMY_PRESS)) {
        // A completed field is acknowledged at once, without waiting for a key.
        requestIndication(kGoodBeepState);
        entered.push_back(SOUND_GOOD_BEEP_DUMMY_PRESS);
    }
    // A status key that fits its position ends the entry even when places are left, which allows
    // fields of variable length.
    if (entered.size() != sequence.size() && key != BUTTONS_STATUS) {
        return 1;
    }
    return cmdRunAllowed() ? 2 : 0;
}
