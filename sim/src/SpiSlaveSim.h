/*
 * The radio chip as the slave of the panel's SPI link on the simulated
 * board: it installs itself as the board's SPI ports and GPIO lines
 * (board_seams.h), gives the radio chip's port (board::kRadioSpiPort) the
 * device "/dev/spidev1.0", and plays the chip's side of the framed exchange.
 *
 * The device is one end of a socket pair: each transfer of the SPI driver
 * crosses it to the slave's thread, which answers with the bytes it shifts
 * out. The slave reads the master's bytes of a chip-select window when the
 * window closes, takes the frames in them (STX 0xE7, u16 length, type, four
 * header bytes, payload, CRC-16/UMTS, ETX 0x7E), and signals the
 * slave-ready interrupt. A command or response gets the next scripted
 * reply (an ack by default) on the master's next read; a read frame gets
 * the frame the slave asked to send with the slave-request line.
 *
 * Reset: the slave is held while the reset line is high; when it is released
 * the slave signals slave ready (unless it was made silent) and its ready
 * line reads 0 from then on. An interrupt that comes while the master has it
 * disabled is kept and delivered when it is enabled again, as an edge-latched
 * GPIO controller does.
 */
#ifndef SIM_SPI_SLAVE_SIM_H
#define SIM_SPI_SLAVE_SIM_H

#include "board_seams.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class SpiSlaveSim : public board::SpiPorts, public board::GpioLines {
  public:
    static constexpr const char *kDevicePath = "/dev/spidev1.0";

    /* Installs itself as the board's SPI ports and GPIO lines; the
     * destructor puts back what it replaced. The master's threads must be
     * done with it first. */
    SpiSlaveSim();
    ~SpiSlaveSim() override;
    SpiSlaveSim(const SpiSlaveSim &) = delete;
    SpiSlaveSim &operator=(const SpiSlaveSim &) = delete;

    /* How the slave answers one command or response of the master: the bytes
     * of its answer (an ack, a nack, anything), then frames of its own that
     * it asks to send once the answer was read. */
    struct Reply {
        std::vector<uint8_t> answer;
        std::vector<std::vector<uint8_t>> then;
    };
    /* The next replies, in order; once used up, an ack. */
    void scriptReplies(std::vector<Reply> replies);
    /* Asks to send bytes (a frame, or anything) with the slave-request line. */
    void request(std::vector<uint8_t> bytes);
    /* A silent slave never signals: the master's waits time out. */
    void setSilent(bool silent);
    /* The speed the device reads back is at most this (0: as set). */
    void setSpeedLimitHz(uint32_t hz);
    /* Every transfer fails (EIO) while set. */
    void setTransfersFail(bool fail);

    /* The frames the master sent (read, ack and nack frames included). */
    std::vector<std::vector<uint8_t>> received() const;
    bool waitReceived(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    /* How long the reset line was last held high; how often it was released. */
    std::chrono::milliseconds lastResetPulse() const;
    int resetReleases() const;
    /* The device's settings as the driver set them. */
    uint32_t mode() const;
    uint8_t bitsPerWord() const;

    /* A frame of the link (CRC computed bit by bit). */
    static std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t> &header,
                                      const std::vector<uint8_t> &payload);

    /* board::SpiPorts */
    std::string devicePath(uint32_t port) override;
    int open(const std::string &path) override;
    int ioctl(int fd, unsigned long request, void *argument) override;
    int close(int fd) override;
    /* board::GpioLines */
    void set(uint32_t line, int level) override;
    int get(uint32_t line) override;
    int registerInterrupt(uint32_t line, void (*handler)(void)) override;
    void enableInterrupt(uint32_t line, bool enabled) override;

  private:
    struct Interrupt {
        void (*handler)(void) = nullptr;
        bool enabled = false;
        bool pending = false;
    };
    enum class Event { ResetReleased, WindowClosed, Poke, Stop };

    void run();
    void post(Event event);
    void serveTransfer();
    void closeWindow();
    void takeFrame(const std::vector<uint8_t> &frame);
    void raiseRequestIfIdle();
    void fire(uint32_t line); // mutex_ held; delivers after unlocking
    void deliverFired();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int masterEnd_ = -1;
    int slaveEnd_ = -1;
    int wake_ = -1; // eventfd: events for the slave's thread
    std::deque<Event> events_;
    std::map<uint32_t, int> levels_;
    std::map<uint32_t, Interrupt> interrupts_;
    std::vector<void (*)(void)> fired_;
    std::deque<uint8_t> out_;      // bytes the slave shifts out
    std::vector<uint8_t> window_;  // the master's bytes of the open window
    std::vector<uint8_t> partial_; // a frame not yet whole
    std::deque<Reply> replies_;
    std::deque<std::vector<uint8_t>> pending_; // frames to send
    bool requestInFlight_ = false;
    bool silent_ = false;
    bool transfersFail_ = false;
    uint32_t speedLimitHz_ = 0;
    uint32_t speedHz_ = 0;
    uint32_t mode_ = 0;
    uint8_t bits_ = 0;
    std::vector<std::vector<uint8_t>> received_;
    std::chrono::steady_clock::time_point resetRaised_{};
    std::chrono::milliseconds lastResetPulse_{0};
    int resetReleases_ = 0;
    board::SpiPorts *previousPorts_ = nullptr;
    board::GpioLines *previousLines_ = nullptr;
    std::thread thread_;
};

} // namespace sim

#endif
