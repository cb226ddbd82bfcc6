/*
 * A radio chip on the simulated board: the chip's end of the UART link on a
 * pseudo-terminal whose slave is the board's "/dev/ttyHSL0".
 *
 * It reads the panel's link frames (0x43, version, type, container, object,
 * u16 length, payload, CRC-16/CMS), records every one and answers sets and
 * gets as scripted: a status, an object, or silence. Unscripted sets answer
 * status 0 (the system objects 0.1 to 0.3 answer 1), the version get 0.0
 * answers a version record, other gets stay silent. It follows the chip's
 * reset line through the board's call log and reports its power-up (event
 * 4.23) each time the line is released. Tests make it send objects of its
 * own (radio messages, events, logs, power and tamper reports), noise and
 * frames with a bad CRC.
 */
#ifndef SIM_RADIO_CHIP_SIM_H
#define SIM_RADIO_CHIP_SIM_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

/* One frame the panel sent. */
struct ChipFrame {
    uint8_t type = 0;
    uint8_t container = 0;
    uint8_t object = 0;
    std::vector<uint8_t> payload;
    std::chrono::steady_clock::time_point at;
};

/* How the chip answers one set or get. */
struct ChipAnswer {
    enum class Kind { Status, Object, Silence };
    Kind kind = Kind::Status;
    int8_t status = 0;
    std::vector<uint8_t> object;

    static ChipAnswer withStatus(int8_t status) { return {Kind::Status, status, {}}; }
    static ChipAnswer withObject(std::vector<uint8_t> bytes) { return {Kind::Object, 0, std::move(bytes)}; }
    static ChipAnswer silence() { return {Kind::Silence, 0, {}}; }
};

class RadioChipSim {
  public:
    /* Makes the pty and links its slave at the board's path of uartPath. */
    explicit RadioChipSim(const std::string &uartPath = "/dev/ttyHSL0");
    ~RadioChipSim();
    RadioChipSim(const RadioChipSim &) = delete;
    RadioChipSim &operator=(const RadioChipSim &) = delete;

    /* The next answers to a set or get of container.object, in order; once
     * used up, the default answer applies again. */
    void scriptSet(uint8_t container, uint8_t object, std::vector<ChipAnswer> answers);
    void scriptGet(uint8_t container, uint8_t object, std::vector<ChipAnswer> answers);
    /* The answer to every later set or get of container.object. */
    void alwaysSet(uint8_t container, uint8_t object, ChipAnswer answer);
    void alwaysGet(uint8_t container, uint8_t object, ChipAnswer answer);
    /* Whether releasing the reset line makes the chip report its power-up
     * (default: yes). */
    void setPowerUpOnReset(bool on);

    /* Called with each radio message radiod gives the chip to transmit (a
     * set of object 1.1), after the chip's answer to the set, in a thread of
     * the chip's own (so the hook may send objects); null removes it. */
    using TransmitHook = std::function<void(RadioChipSim &chip, const ChipFrame &transmit)>;
    /* The transmit object: a 34-byte header (these fields at these bytes)
     * and the radio message. */
    static constexpr size_t kTxHeaderSize = 34;
    static constexpr size_t kTxFlagsAt = 6; // u16; bit 0: waits for an acknowledgement
    static constexpr size_t kTxTokenAt = 24;
    static constexpr size_t kTxDestinationAt = 27; // u32
    static constexpr size_t kTxDeviceIdAt = 31;
    static constexpr size_t kTxDeviceTypeAt = 32;
    void setTransmitHook(TransmitHook hook);
    /* Acknowledges a transmission that waits for one (the transmit object's
     * wait-for-ack flag) as the chip does: event 4.0 with the destination
     * serial, RF id, device type and token of the transmit object. False
     * when it waits for none or could not be sent. */
    bool acknowledge(const ChipFrame &transmit);
    /* The radio message of a transmit object (after its 34-byte header). */
    static std::vector<uint8_t> transmittedMessage(const ChipFrame &transmit);

    /* Objects of the chip's own (frame type 4 unless given). False when the
     * UART had no room for kNoReaderMs (nobody reads it: radiod is gone or
     * restarting); the chip has no flow control, so the rest is dropped. */
    static constexpr int kNoReaderMs = 10000;
    bool sendObject(uint8_t container, uint8_t object, const std::vector<uint8_t> &payload, uint8_t type = 4);
    bool sendWithBadCrc(uint8_t container, uint8_t object, const std::vector<uint8_t> &payload);
    bool sendRaw(const std::vector<uint8_t> &bytes);

    /* Every frame received so far, in order. */
    std::vector<ChipFrame> received() const;
    /* Frames of one container.object. */
    std::vector<ChipFrame> received(uint8_t container, uint8_t object) const;
    /* Bounded wait until pred holds for the received frames. */
    bool waitFor(const std::function<bool(const std::vector<ChipFrame> &)> &pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    /* Bounded wait for n frames of container.object. */
    bool waitForFrames(uint8_t container, uint8_t object, size_t n = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void clearReceived();
    /* Every write from now on gives up instead of waiting for a reader of
     * the UART (a program stopping while radiod is gone). Safe in a signal
     * handler. */
    void abandonWrites() { abandon_.store(true); }
    /* Objects of container.object the chip sent (sendObject that the UART
     * took), whoever sent them: a test or a transmit hook's device. */
    size_t sentObjects(uint8_t container, uint8_t object) const;
    /* Bytes the panel sent that were not a frame, and frames with a bad CRC. */
    size_t discardedBytes() const;
    size_t badCrcFrames() const;
    /* How often the reset line was released. */
    size_t resetReleases() const;

    /* The receive object (1.2) of a radio message heard from a device: the
     * 23-byte header (modem kind, length, RSSI -60, LQI 200, serial number,
     * RF id, device type) and the message. */
    static std::vector<uint8_t> receiveObject(uint8_t modemKind, const std::vector<uint8_t> &message, uint32_t serial,
                                              uint8_t rfId, uint8_t deviceType);
    /* The link frame of a payload (its CRC computed bit by bit). */
    static std::vector<uint8_t> frame(uint8_t type, uint8_t container, uint8_t object,
                                      const std::vector<uint8_t> &payload);
    static uint16_t crc16(const uint8_t *data, size_t length);
    /* The version record the chip answers by default: 1.2.3, "CC1352P7". */
    static std::vector<uint8_t> defaultVersionRecord();

    /* The chip's file store (container 5): delete requests (5.0) remove a
     * file, write requests (5.1) put their chunk at its offset. */
    std::vector<uint8_t> storedFile(const std::string &name) const;
    bool hasStoredFile(const std::string &name) const;

  private:
    void run();
    void runHook();
    void handleBytes();
    void answer(const ChipFrame &frame);
    void followResetLine();
    bool write(const std::vector<uint8_t> &bytes);
    ChipAnswer nextAnswer(std::map<std::pair<uint8_t, uint8_t>, std::deque<ChipAnswer>> &script,
                          const std::map<std::pair<uint8_t, uint8_t>, ChipAnswer> &always, uint8_t container,
                          uint8_t object, bool isGet);

    int master_ = -1;
    int slave_ = -1;
    std::string linkPath_;
    std::string callLogPath_;
    long callLogOffset_ = 0;
    std::vector<uint8_t> input_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex writeMutex_;
    std::map<std::pair<uint8_t, uint8_t>, std::deque<ChipAnswer>> setScript_, getScript_;
    std::map<std::pair<uint8_t, uint8_t>, ChipAnswer> setAlways_, getAlways_;
    std::map<std::string, std::vector<uint8_t>> store_;
    std::vector<ChipFrame> received_;
    std::map<std::pair<uint8_t, uint8_t>, size_t> sent_;
    size_t discarded_ = 0;
    size_t badCrc_ = 0;
    size_t resetReleases_ = 0;
    bool powerUpOnReset_ = true;
    bool stop_ = false;
    std::atomic<bool> abandon_{false};
    std::thread thread_;
    // The transmit hook and the transmissions waiting for it.
    std::mutex hookMutex_;
    std::condition_variable hookChanged_;
    TransmitHook hook_;
    std::deque<ChipFrame> transmits_;
    bool hookStop_ = false;
    std::thread hookThread_;
};

} // namespace sim

#endif
