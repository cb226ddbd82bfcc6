// The SPI transport's frames: the fixed frames, encapsulation, each
// validation code and the dispatcher's table look-ups.
#include "Framer/Framer.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<uint8_t> fixedFrame(uint8_t type)
{
    std::vector<uint8_t> f(FRAMER_OVERHEAD);
    Framer_CommonFixedFrame(type, f.data());
    return f;
}

std::vector<uint8_t> frameOf(uint8_t type, std::vector<uint8_t> header, std::vector<uint8_t> payload)
{
    FramerRequest r{{header[0], header[1], header[2], header[3]}, static_cast<uint8_t>(payload.size()), payload.data()};
    std::vector<uint8_t> out(FRAMER_FRAME_MAX);
    uint32_t length = 0;
    EXPECT_EQ(Framer_CommonEncapsulate(type, &r, out.data(), &length), 0);
    out.resize(length);
    return out;
}

TEST(Framer, FixedFramesEncapsulationAndEveryValidationCode)
{
    EXPECT_EQ(fixedFrame(FRAMER_TYPE_ACK),
              (std::vector<uint8_t>{0xE7, 0x00, 0x0B, 0x02, 0, 0, 0, 0, 0xBA, 0x8F, 0x7E}));
    const std::vector<uint8_t> nack = fixedFrame(FRAMER_TYPE_NACK);
    const std::vector<uint8_t> read = fixedFrame(FRAMER_TYPE_READ);
    EXPECT_EQ(std::vector<uint8_t>(nack.begin() + 8, nack.end() - 1), (std::vector<uint8_t>{0x3A, 0xF4}));
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 8, read.end() - 1), (std::vector<uint8_t>{0xBB, 0x9F}));

    const std::vector<uint8_t> good = frameOf(FRAMER_TYPE_COMMAND, {0, 0, 8, 2}, {1, 2, 3});
    ASSERT_EQ(good.size(), 14u);
    EXPECT_EQ(Framer_CommonIsValidPacket(good.data(), 14), 0);
    EXPECT_EQ(Framer_CommonCalcFrameLength(good.data()), 14);
    EXPECT_EQ(Framer_CommonCalcPayloadLengthFromFrameLength(14), 3);
    EXPECT_LT(Framer_CommonCalcPayloadLengthFromFrameLength(10), 0);

    struct Case {
        const char *why;
        size_t at;
        uint8_t value;
        int header; // Framer_CommonIsValidHeader
        int packet; // Framer_CommonIsValidPacket
    };
    for (const Case &c : {Case{"STX", 0, 0xE6, 26, 28}, Case{"length", 2, 15, 30, 28}, Case{"type", 3, 5, 9, 28},
                          Case{"ETX", 13, 0x7F, 0, 27}, Case{"CRC", 11, 0x00, 0, 29}, Case{"payload", 9, 9, 0, 29}}) {
        std::vector<uint8_t> f = good;
        f[c.at] = c.value == f[c.at] ? static_cast<uint8_t>(c.value + 1) : c.value;
        EXPECT_EQ(Framer_CommonIsValidHeader(f.data(), 14), c.header) << c.why;
        EXPECT_EQ(Framer_CommonIsValidPacket(f.data(), 14), c.packet) << c.why;
    }
    std::vector<uint8_t> big(FRAMER_PAYLOAD_MAX + 1, 0);
    FramerRequest tooLong{{0, 0, 0, 0}, 0, big.data()};
    tooLong.length = static_cast<uint8_t>(FRAMER_PAYLOAD_MAX); // 245 fits
    std::vector<uint8_t> out(FRAMER_FRAME_MAX + 16);
    uint32_t length = 0;
    EXPECT_EQ(Framer_CommonEncapsulate(FRAMER_TYPE_COMMAND, &tooLong, out.data(), &length), 0);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(Framer_CommonEncapsulate(5, &tooLong, out.data(), &length), 9);
}

struct Call {
    uint8_t first, b4, b6, b7;
    std::vector<uint8_t> payload;
};
std::vector<Call> g_calls;
int recording(uint8_t first, uint8_t b4, uint8_t b6, uint8_t b7, const uint8_t *payload, uint32_t length)
{
    g_calls.push_back({first, b4, b6, b7, std::vector<uint8_t>(payload, payload + length)});
    return 0;
}
int failing(uint8_t, uint8_t, uint8_t, uint8_t, const uint8_t *, uint32_t)
{
    return -1;
}

TEST(Framer, TheDispatcherLooksUpItsTables)
{
    FramerHandler *table1 = Framer_DispatcherTablesGetTable(1);
    ASSERT_NE(table1, nullptr);
    EXPECT_EQ(Framer_DispatcherTablesGetTable(2), nullptr);
    EXPECT_NE(Framer_DispatcherTablesGetTable(0)[2], nullptr);
    EXPECT_NE(Framer_DispatcherTablesGetTable(0)[3], nullptr);
    table1[5] = recording;
    table1[6] = failing;

    // A received frame: table[byte 5][byte 6] with its type.
    g_calls.clear();
    std::vector<uint8_t> f = frameOf(FRAMER_TYPE_RESPONSE, {9, 1, 5, 7}, {0xAA, 0xBB});
    EXPECT_EQ(Framer_Dispatcher(f.data(), static_cast<uint32_t>(f.size())), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].first, FRAMER_TYPE_RESPONSE);
    EXPECT_EQ(g_calls[0].b4, 9);
    EXPECT_EQ(g_calls[0].b6, 5);
    EXPECT_EQ(g_calls[0].b7, 7);
    EXPECT_EQ(g_calls[0].payload, (std::vector<uint8_t>{0xAA, 0xBB}));
    f = frameOf(FRAMER_TYPE_RESPONSE, {9, 1, 6, 7}, {});
    EXPECT_EQ(Framer_Dispatcher(f.data(), static_cast<uint32_t>(f.size())), 3);
    f = frameOf(FRAMER_TYPE_RESPONSE, {9, 1, 7, 7}, {});
    EXPECT_EQ(Framer_Dispatcher(f.data(), static_cast<uint32_t>(f.size())), 2);
    f = frameOf(FRAMER_TYPE_RESPONSE, {9, 2, 5, 7}, {});
    EXPECT_EQ(Framer_Dispatcher(f.data(), static_cast<uint32_t>(f.size())), 2) << "no table 2";

    // A sent frame's outcome: table[byte 4][byte 7] with the status; the
    // radio adapter's response entry notes an acknowledged send.
    g_calls.clear();
    f = frameOf(FRAMER_TYPE_COMMAND, {1, 0, 0, 5}, {});
    EXPECT_EQ(Framer_DispatcherNotify(2, f.data(), static_cast<uint32_t>(f.size())), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].first, 2);
    f = frameOf(FRAMER_TYPE_COMMAND, {0, 0, 8, 2}, {});
    EXPECT_EQ(RfFramer_TakeResponseSignal(), 0);
    EXPECT_EQ(Framer_DispatcherNotify(2, f.data(), static_cast<uint32_t>(f.size())), 0);
    EXPECT_EQ(RfFramer_TakeResponseSignal(), 1);
    // The adapter's wait: a response (or an acknowledged send) ends it; none
    // times out.
    ASSERT_EQ(RfFramer_Init(), 0);
    EXPECT_EQ(RfFramer_WaitResponseFromRadio(nullptr, 1, 10), -1);
    EXPECT_EQ(Framer_DispatcherNotify(2, f.data(), static_cast<uint32_t>(f.size())), 0);
    EXPECT_EQ(RfFramer_WaitResponseFromRadio(nullptr, 1, 10), 0);
    EXPECT_EQ(Framer_DispatcherNotify(9, f.data(), static_cast<uint32_t>(f.size())), 3);
    table1[5] = nullptr;
    table1[6] = nullptr;
}

} // namespace

#include "Framer/FramerDrivers.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"

#include <deque>
#include <fstream>

namespace {

// A slave on the SPI link: records what the master sends and answers each
// transfer from a script (zeros when the script is empty).
struct Slave {
    std::vector<std::vector<uint8_t>> sent;
    std::deque<std::vector<uint8_t>> answers;
    bool ready = true;
};
Slave g_slave;

int slaveTransfer(uint8_t *receive, const uint8_t *transmit, uint32_t length)
{
    g_slave.sent.emplace_back(transmit, transmit + length);
    std::memset(receive, 0, length);
    if (!g_slave.answers.empty()) {
        std::vector<uint8_t> &next = g_slave.answers.front();
        const size_t n = std::min<size_t>(length, next.size());
        std::memcpy(receive, next.data(), n);
        next.erase(next.begin(), next.begin() + static_cast<long>(n));
        if (next.empty()) {
            g_slave.answers.pop_front();
        }
    }
    return 0;
}
int slaveReady()
{
    return g_slave.ready ? 0 : 7;
}
const FramerLink kSlaveLink{slaveTransfer, slaveReady, slaveReady};

class FramerExchange : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_slave = Slave{};
        Framer_SetLink(&kSlaveLink);
    }
    void TearDown() override { Framer_SetLink(nullptr); }
};

TEST_F(FramerExchange, SendingWaitsForTheAckAndReceivingAnswersEachFrame)
{
    const std::vector<uint8_t> command = frameOf(FRAMER_TYPE_COMMAND, {1, 0, 0, 5}, {7, 8});
    struct Case {
        const char *why;
        std::vector<uint8_t> answer;
        int result;
    };
    for (const Case &c :
         {Case{"ack", fixedFrame(FRAMER_TYPE_ACK), 0}, Case{"nack", fixedFrame(FRAMER_TYPE_NACK), 23},
          Case{"read instead", fixedFrame(FRAMER_TYPE_READ), 9}, Case{"garbage", std::vector<uint8_t>(11, 0x55), 8}}) {
        g_slave.answers = {{}, c.answer}; // nothing while the command goes out
        EXPECT_EQ(Framer_ThreadMgrSendAndWaitForAck(command.data(), static_cast<uint32_t>(command.size())), c.result)
            << c.why;
    }
    g_slave.ready = false;
    EXPECT_EQ(Framer_ThreadMgrSendAndWaitForAck(command.data(), static_cast<uint32_t>(command.size())), 4);
    g_slave.ready = true;

    // Receiving: a read frame, then the slave's frame; acknowledged when
    // valid, refused with a nack when not; an announced length past 256 is
    // never read.
    const std::vector<uint8_t> response = frameOf(FRAMER_TYPE_RESPONSE, {0, 1, 5, 0}, {1, 2, 3});
    g_slave.sent.clear();
    g_slave.answers = {{}, response};
    uint8_t buffer[FRAMER_FRAME_MAX];
    uint32_t length = 0;
    EXPECT_EQ(Framer_ThreadMgrReceive(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), response);
    ASSERT_GE(g_slave.sent.size(), 3u);
    EXPECT_EQ(g_slave.sent.front(), fixedFrame(FRAMER_TYPE_READ));
    EXPECT_EQ(g_slave.sent.back(), fixedFrame(FRAMER_TYPE_ACK));
    std::vector<uint8_t> broken = response;
    broken[9] ^= 1;
    g_slave.answers = {std::vector<uint8_t>(11, 0), broken};
    EXPECT_EQ(Framer_ThreadMgrReceive(buffer, sizeof buffer, &length), 8);
    EXPECT_EQ(g_slave.sent.back(), fixedFrame(FRAMER_TYPE_NACK));
    g_slave.answers = {std::vector<uint8_t>(11, 0), {0xE7, 0x01, 0x2C}};
    EXPECT_EQ(Framer_ThreadMgrReceive(buffer, sizeof buffer, &length), 20);
}

TEST_F(FramerExchange, QueuedCommandsAreSentAndTheirOutcomeNotified)
{
    paneltest::TempBoardRoot board;
    ASSERT_EQ(Framer_PortInitEventMechanism(), 0);
    FramerHandler *table1 = Framer_DispatcherTablesGetTable(1);
    table1[5] = recording;
    g_calls.clear();
    const uint8_t payload[2] = {7, 8};
    const FramerRequest request{{1, 0, 0, 5}, 2, payload};
    ASSERT_EQ(Framer_ApiSendCommand(&request), 0);
    uint8_t event[264];
    uint32_t size = 0;
    ASSERT_EQ(Framer_PortWaitEvent(event, sizeof event, &size), 0);
    g_slave.answers = {{}, fixedFrame(FRAMER_TYPE_ACK)};
    EXPECT_EQ(Framer_ThreadMgrHandleEvent(event, size), 0);
    ASSERT_FALSE(g_slave.sent.empty());
    EXPECT_EQ(g_slave.sent.front(), frameOf(FRAMER_TYPE_COMMAND, {1, 0, 0, 5}, {7, 8}));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].first, FRAMER_STATUS_NO_HANDLER) << "the sent frame's status";
    table1[5] = nullptr;
    std::vector<uint8_t> big(FRAMER_PAYLOAD_MAX, 0);
    const FramerRequest tooLong{{0, 0, 0, 0}, 255, big.data()};
    EXPECT_EQ(Framer_ApiSendCommand(&tooLong), 20);

    // The radio adapter sends a link frame as a command with 0, 0, 8, 2.
    const uint8_t link[5] = {0x7E, 1, 4, 1, 0};
    ASSERT_EQ(RfFramer_SendCmdToRadio(link, sizeof link), 0);
    ASSERT_EQ(Framer_PortWaitEvent(event, sizeof event, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(event + 8, event + 8 + 16),
              frameOf(FRAMER_TYPE_COMMAND, {0, 0, 8, 2}, {0x7E, 1, 4, 1, 0}));
}

TEST(FramerDrivers, SpiRefusesSlavesAndUnconfiguredPortsGpioUsesTheBoardsSysfs)
{
    paneltest::TempBoardRoot board;
    SpiDrv_Setup slave = spi_init;
    slave.master = 0;
    EXPECT_EQ(SpiDrv_Open(0, &slave), -1);
    EXPECT_EQ(SpiDrv_Open(0, &spi_init), -1) << "no port is configured";
    EXPECT_EQ(spi_init.speedHz, 3900000u);
    EXPECT_EQ(GpioDrv_Open(), 0);
    EXPECT_EQ(GpioDrv_ClearGpioInterrupt(5), 5);

    board.writeFile("/sys/class/gpio/export", "");
    board.writeFile("/sys/class/gpio/unexport", "");
    EXPECT_EQ(gpio_export(17), 0);
    EXPECT_EQ(paneltest::readFile(board.path("/sys/class/gpio/export")), "17");
    board.writeFile("/sys/class/gpio/gpio17/value", "1");
    board.writeFile("/sys/class/gpio/gpio17/direction", "");
    board.writeFile("/sys/class/gpio/gpio17/edge", "");
    EXPECT_EQ(gpio_direction(17, 1), 0);
    EXPECT_EQ(paneltest::readFile(board.path("/sys/class/gpio/gpio17/direction")), "out");
    EXPECT_EQ(gpio_setedge(17, 1, 1), 0);
    EXPECT_EQ(paneltest::readFile(board.path("/sys/class/gpio/gpio17/edge")), "both");
    EXPECT_EQ(gpio_read(17), 1);
    EXPECT_EQ(gpio_write(17, 0), 0);
    EXPECT_EQ(paneltest::readFile(board.path("/sys/class/gpio/gpio17/value")), " 0");
    EXPECT_EQ(gpio_direction(18, 0), -1) << "no such pin";
    EXPECT_EQ(gpio_unexport(17), 0);
}

} // namespace
