/*
 * The Xel panel's input reader: a thread of its own waits on the board's
 * gpio-keys input device ("/dev/input/event1") and turns the panel's push
 * button and its case tamper into periphd commands on the broker (59 with
 * the press's length, 250/251 with tamper identifier 1), which reach the
 * panel object through periphd's own topic.
 *
 * The device reports each change as one block of two input events: the key
 * event, then its synchronisation. The reader reads exactly one block per
 * readiness, so no event stays unread. Key codes: KEY_PROG1 is the push
 * button, KEY_PROG2 the case tamper (value 1 pressed or opened, 0 released or
 * closed, 2 an auto-repeat, which changes nothing). Any other event, and a
 * read shorter than a block, changes nothing and is logged.
 */
#ifndef PERIPHD_HW_TAMPER_BUTTON_EVENT_DISCOVERY_H
#define PERIPHD_HW_TAMPER_BUTTON_EVENT_DISCOVERY_H

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <thread>

/* One block of the input device as the reader takes it. */
struct PanelInputBlock {
    enum Kind {
        Short,  // fewer bytes than a block: not an event
        Button, // the push button
        Tamper, // the case tamper
        Other,  // another event or key code
    } kind = Short;
    int32_t value = 0;
    int64_t seconds = 0; // the key event's time stamp
    int64_t microseconds = 0;
    uint16_t type = 0;
    uint16_t code = 0;
};

class HwTamperButtonEventDiscovery {
  public:
    static constexpr const char *kEventDevice = "/dev/input/event1";
    static constexpr uint16_t kButtonKey = KEY_PROG1;
    static constexpr uint16_t kTamperKey = KEY_PROG2;
    /* Two input events of this platform's size. */
    static constexpr size_t kBlockSize = 2 * sizeof(struct input_event);

    /* The reader, made and started at the first call; none when its thread
     * cannot be started. */
    static HwTamperButtonEventDiscovery *getInstance();
    /* Ends the reader's thread and forgets the reader (a new one comes at
     * the next getInstance). */
    static void destroyInstance();

    /* What one read of the device means. */
    static PanelInputBlock decodeBlock(const uint8_t *bytes, size_t size);
    /* Reads one block and acts on it: 0, or 1 for a block that is not an
     * event of the button or the tamper. */
    int eventProcessing();

  private:
    HwTamperButtonEventDiscovery();
    ~HwTamperButtonEventDiscovery();
    int createHwTamperButtonEventDiscoveryThread();
    void hwEventDiscoveryThread();
    void buttonEventProcessing(const PanelInputBlock &block);
    void tamperEventProcessing(const PanelInputBlock &block);
    static void loadKeysModule();

    int m_fd = -1;
    int m_keepOpenFd = -1; // a FIFO of a simulated board keeps a writer of its own
    uint8_t m_lastTamper = 0;
    uint8_t m_lastButton = 0;
    uint32_t m_pressSeconds = 0;
    uint32_t m_pressMicroseconds = 0;
    int m_wake[2] = {-1, -1}; // written once to end the thread
    std::thread m_thread;
};

#endif
