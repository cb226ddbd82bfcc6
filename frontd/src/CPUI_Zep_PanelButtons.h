// The Zep panel's own buttons: a reader thread waits on the GPIO-keys input
// device, reads the keypad controller's events, recognises short and long
// presses and publishes each as the key press the microcontroller link
// sends ("MDL_VTL" on frontd's own topic), so panel keys pass the same
// dispatcher. The same device reports the service cable, which switches the
// maintenance mode.
#ifndef CPUI_ZEP_PANELBUTTONS_H
#define CPUI_ZEP_PANELBUTTONS_H

#include "CPUI_Keys.h"

#include <cstdint>
#include <atomic>
#include <ctime>
#include <thread>

class CPUI_Input;

/* The board's key codes (E_ZEP_KEYPAD_t). */
enum E_ZEP_KEYPAD_t : int {
    ZEP_KEY_NONE = 0,
};

/* The key being held. */
struct pressed_key {
    timespec time{};               // when it was pressed
    uint8_t longPressReported = 0; // the long press was sent
    int code = ZEP_KEY_NONE;       // the board's code; 0 when none is held
};

/* One input event of the device, in the 32-bit layout (16 bytes). */
struct ZepInputEvent {
    uint32_t seconds;
    uint32_t microseconds;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
constexpr size_t kZepInputEventSize = 16;
/* The input device's code of the service cable's switch. */
constexpr uint16_t kZepCableSwitch = 5;

/* What one read of the input device says. */
struct ZepInputRecord {
    enum Kind {
        Invalid,         // not exactly two events
        Cable,           // the service cable: connected or not
        KeypadInterrupt, // the keypad has events, pressed at pressTime
        NotSynchronised, // the second event is not EV_SYN (its type)
    } kind = Invalid;
    bool cableConnected = false;
    timespec pressTime{};
    uint16_t secondType = 0;
};

class Zep_Panel_Buttons {
  public:
    /* The reader: made and started at the first call (after stopInstance,
     * at the next). */
    static Zep_Panel_Buttons &getInstance(CPUI_Input *input);
    /* Ends the reader's thread and waits for it (the engine that started it
     * ends); nothing when none runs. */
    static void stopInstance();

    static nxp_buttons get_nxp_button(int code, bool longPress, uint8_t plasticVersion);
    void send_button_press_mqtt(const pressed_key &key, bool longPress);
    void check_long_press(pressed_key *key);
    void parse_read_buttons(const unsigned char *events, pressed_key *key, int count);
    /* Whole seconds since the press (a borrow of the sub-second part counted). */
    static long get_press_len(const timespec &pressedAt);
    /* The two events of one read, parsed field by field; false unless exactly two. */
    static bool parseInputEvents(const uint8_t *bytes, size_t size, ZepInputEvent &first, ZepInputEvent &second);
    /* One read of the device (size bytes), as the reader takes it. */
    static ZepInputRecord decodeInput(const uint8_t *bytes, size_t size);

    /* The service cable. */
    static void initializeMiniUSB();
    static void uartPluginStateChange();
    static void uartPlugoutStateChange();
    static bool isMaintanceModeAvilable();

    /* The reader thread's name. */
    static constexpr const char *kThreadName = "panel-buttons";
    /* The device's path on the board. */
    static constexpr const char *kEventDevice = "/dev/input/event1";

  private:
    explicit Zep_Panel_Buttons(CPUI_Input *input);
    ~Zep_Panel_Buttons();
    /* False when stopped meanwhile. */
    bool openDevice();
    void inputThread();
    /* One read of the device; false when the thread must end. */
    bool handleInput(pressed_key &key);
    /* Waits ms for the stop; true when it came. */
    bool stopWithin(int ms) const;

    CPUI_Input *m_input;
    int m_fd = -1;
    int m_keepOpenFd = -1; // a FIFO on a simulated board keeps a writer of its own
    int m_stop[2] = {-1, -1}; // written once to end the thread
    std::atomic<bool> m_stopping{false}; // the same, seen at the next poll should the pipe fail
    std::thread m_thread;
};

#endif
