// The radio chip of the simulated board, seen from the panel's end of its
// UART: scripted answers, recorded frames, the power-up after a reset.
#include "RadioChipSim.h"
#include "TempBoardRoot.h"
#include "zepboard.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The panel's end: reads one whole frame within a bounded time.
class PanelEnd {
  public:
    explicit PanelEnd(const std::string &path)
    {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios tty {};
        tcgetattr(fd_, &tty);
        // Raw mode passes bytes through unchanged; otherwise the terminal layer could echo or
        // translate bytes of a binary frame, or hold them back until a newline.
        cfmakeraw(&tty);
        tcsetattr(fd_, TCSANOW, &tty);
    }
    ~PanelEnd() { close(fd_); }
    bool ok() const { return fd_ >= 0; }
    void send(const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<uint8_t> frame()
    {
        std::vector<uint8_t> in;
        for (;;) {
            // Bytes 5 and 6 hold the payload length, low byte first, and 9 more bytes surround the
            // payload: for {1, 2} the frame is 2 + 9 = 11 bytes. The check for 7 comes first so
            // that neither length byte is read before it has arrived.
            if (in.size() >= 7 && in.size() >= 9u + (in[5] | in[6] << 8)) {
                return in;
            }
            struct pollfd waitFor {
                fd_, POLLIN, 0
            };
            // The 10 s start again with each byte. On a timeout the caller gets the partial frame,
            // which then fails its comparison.
            if (poll(&waitFor, 1, 10000) <= 0) {
                return in;
            }
            uint8_t byte;
            // One byte at a time, so that nothing of a following frame is taken.
            if (read(fd_, &byte, 1) == 1) {
                in.push_back(byte);
            }
        }
    }
    void nothingWithin(int ms)
    {
        struct pollfd waitFor {
            fd_, POLLIN, 0
        };
        EXPECT_EQ(poll(&waitFor, 1, ms), 0);
    }

  private:
    int fd_ = -1;
};

using sim::ChipAnswer;
using sim::RadioChipSim;

TEST(RadioChipSim, AnswersAsScriptedRecordsFramesAndPowersUpAfterAReset)
{
    paneltest::TempBoardRoot board;
    RadioChipSim chip;
    PanelEnd panel(board.path("/dev/ttyHSL0"));
    ASSERT_TRUE(panel.ok());

    chip.scriptSet(
        1, 1,
        {ChipAnswer::withStatus(-6), ChipAnswer::withStatus(-4), ChipAnswer::withStatus(-7), ChipAnswer::silence()});
    for (int8_t status : {-6, -4, -7}) {
        panel.send(RadioChipSim::frame(4, 1, 1, {1, 2}));
        // The status travels as one byte in two's complement: -6 arrives as 250.
        EXPECT_EQ(panel.frame(), RadioChipSim::frame(0, 1, 1, {static_cast<uint8_t>(status)}));
    }
    panel.send(RadioChipSim::frame(4, 1, 1, {1, 2}));
    panel.nothingWithin(200);
    panel.send(RadioChipSim::frame(4, 1, 1, {}));
    EXPECT_EQ(panel.frame(), RadioChipSim::frame(0, 1, 1, {0})) << "the default after the script";
    panel.send(RadioChipSim::frame(3, 0, 0, {}));
    EXPECT_EQ(panel.frame(), RadioChipSim::frame(4, 0, 0, RadioChipSim::defaultVersionRecord()));

    // Noise and a bad CRC are counted, not recorded; frames are, in order.
    panel.send({0x00, 0x11});
    std::vector<uint8_t> bad = RadioChipSim::frame(4, 3, 42, {9});
    // Flipping the last byte spoils the CRC but leaves the length right, so the next frame is
    // still found.
    bad.back() ^= 0xFF;
    panel.send(bad);
    panel.send(RadioChipSim::frame(4, 3, 41, {1}));
    // This answer also shows that the chip got past the noise and the bad frame, so the counters
    // can be read without a wait.
    EXPECT_EQ(panel.frame(), RadioChipSim::frame(0, 3, 41, {0}));
    EXPECT_EQ(chip.discardedBytes(), 2u);
    EXPECT_EQ(chip.badCrcFrames(), 1u);
    // Three scripted statuses, the silent one, the default, the version request and 3/41 make 7: a
    // frame left unanswered is recorded too.
    EXPECT_EQ(chip.received().size(), 7u);
    EXPECT_TRUE(chip.received(3, 42).empty());

    chip.sendWithBadCrc(8, 0, {2});
    const std::vector<uint8_t> good = RadioChipSim::frame(4, 8, 0, {2});
    const std::vector<uint8_t> got = panel.frame();
    ASSERT_EQ(got.size(), good.size());
    EXPECT_TRUE(std::equal(good.begin(), good.end() - 2, got.begin()));
    EXPECT_NE(got.back(), good.back());

    reset_rf1(1);
    reset_rf1(0);
    EXPECT_EQ(panel.frame(), RadioChipSim::frame(4, 4, 23, {}));
    EXPECT_EQ(chip.resetReleases(), 1u);
    chip.setPowerUpOnReset(false);
    reset_rf1(1);
    reset_rf1(0);
    panel.nothingWithin(200);
}

} // namespace
