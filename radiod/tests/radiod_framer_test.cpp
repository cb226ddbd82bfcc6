// The SPI transport's frames: the fixed frames, encapsulation, each
// validation code and the dispatcher's table look-ups.
#include "Framer/Framer.h"

#include <gtest/gtest.h>
#include <mutex>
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
// Filled by the framer's thread in some cases.
std::mutex g_callsLock;
std::vector<Call> g_calls;
int recording(uint8_t first, uint8_t b4, uint8_t b6, uint8_t b7, const uint8_t *payload, uint32_t length)
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_calls.push_back({first, b4, b6, b7, std::vector<uint8_t>(payload, payload + length)});
    return 0;
}
size_t callCount()
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    return g_calls.size();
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
    ASSERT_EQ(RfFramer_Init(), 0);
    EXPECT_EQ(RfFramer_TakeResponseSignal(), 0);
    EXPECT_EQ(Framer_DispatcherNotify(2, f.data(), static_cast<uint32_t>(f.size())), 0);
    EXPECT_EQ(RfFramer_TakeResponseSignal(), 1);
    // The adapter's wait is for a response (a response frame to entry 2,
    // below over SPI): an acknowledged send does not end it.
    EXPECT_EQ(Framer_DispatcherNotify(2, f.data(), static_cast<uint32_t>(f.size())), 0);
    EXPECT_EQ(RfFramer_WaitResponseFromRadio(nullptr, 1, 10), -1);
    EXPECT_EQ(Framer_DispatcherNotify(9, f.data(), static_cast<uint32_t>(f.size())), 3);
    table1[5] = nullptr;
    table1[6] = nullptr;
}

} // namespace

#include "ChildProcess.h"
#include "Framer/FramerDrivers.h"
#include "RadioCom/RadioCom.h"
#include "SpiSlaveSim.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "radiod_fixture.h"
#include "vtllog_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <linux/spi/spidev.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using sim::SpiSlaveSim;
using Bytes = std::vector<uint8_t>;

// Waits (30 s at most) until pred holds.
template <class Pred> bool eventually(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A link frame of the chip (the object exchange's layout and CRC).
Bytes linkFrame(uint8_t type, uint8_t container, uint8_t object, const Bytes &payload)
{
    Bytes f(RADIOCOM_FRAME_MAX);
    f.resize(
        RadioCom_BuildPacket(container, object, type, payload.data(), static_cast<uint32_t>(payload.size()), f.data()));
    return f;
}

// The SPI exchanges one at a time from the test, with the slave on the
// board's seams and no framer thread.
TEST(FramerSpi, HandshakeExchangesAndEveryRefusedFrame)
{
    paneltest::TempBoardRoot board;
    vtllog::Capture log;
    SpiSlaveSim slave;
    ASSERT_EQ(Framer_SpiInit(), 0);
    EXPECT_EQ(slave.mode(), static_cast<uint32_t>(SPI_MODE_1));
    EXPECT_EQ(slave.bitsPerWord(), 8);
    ASSERT_EQ(Framer_ThreadMgrSlaveHandshake(), 0);
    EXPECT_EQ(slave.resetReleases(), 1);
    EXPECT_GE(slave.lastResetPulse().count(), 50);

    // Sending: the slave's answer, read after the frame.
    const Bytes command = frameOf(FRAMER_TYPE_COMMAND, {1, 0, 0, 5}, {7, 8});
    struct Answer {
        const char *why;
        Bytes answer;
        int result;
    };
    for (const Answer &c :
         {Answer{"ack", fixedFrame(FRAMER_TYPE_ACK), 0}, Answer{"nack", fixedFrame(FRAMER_TYPE_NACK), 23},
          Answer{"read instead", fixedFrame(FRAMER_TYPE_READ), 9}, Answer{"invalid", Bytes(11, 0x55), 8}}) {
        slave.scriptReplies({{c.answer, {}}});
        const size_t before = slave.received().size();
        EXPECT_EQ(Framer_ThreadMgrSendAndWaitForAck(command.data(), static_cast<uint32_t>(command.size())), c.result)
            << c.why;
        ASSERT_GT(slave.received().size(), before);
        EXPECT_EQ(slave.received()[before], command) << c.why;
    }
    EXPECT_TRUE(log.contains("Failed to wait for Ack, got Nack instead"));

    // Receiving: a read frame, then the slave's frame in one exchange; a valid
    // frame is acknowledged, an invalid one refused with a nack and its code.
    const Bytes response = frameOf(FRAMER_TYPE_RESPONSE, {0, 1, 5, 0}, {1, 2, 3});
    uint8_t buffer[FRAMER_FRAME_MAX];
    uint32_t length = 0;
    slave.request(response);
    EXPECT_EQ(Framer_ThreadMgrReceive(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer, buffer + length), response);
    ASSERT_GE(slave.received().size(), 2u);
    EXPECT_EQ(slave.received().end()[-2], fixedFrame(FRAMER_TYPE_READ));
    EXPECT_EQ(slave.received().back(), fixedFrame(FRAMER_TYPE_ACK));
    struct Bad {
        const char *code;
        size_t at;
        uint8_t value;
    };
    for (const Bad &c :
         {Bad{"Crc", 9, 0x22}, Bad{"Stx", 0, 0xE6}, Bad{"Etx", 13, 0x7F}, Bad{"Length", 2, 10}, Bad{"Type", 3, 7}}) {
        Bytes bad = response;
        bad[c.at] = c.value;
        const size_t logged = log.count(c.code);
        slave.request(bad);
        EXPECT_EQ(Framer_ThreadMgrReceive(buffer, sizeof buffer, &length), 8) << c.code;
        EXPECT_EQ(slave.received().back(), fixedFrame(FRAMER_TYPE_NACK)) << c.code;
        EXPECT_GT(log.count(c.code), logged) << c.code;
    }
    // An event of no known kind is logged and skipped: the thread goes on.
    uint8_t unknown[264] = {7};
    EXPECT_EQ(Framer_ThreadMgrHandleEvent(unknown, sizeof unknown), 0);
    EXPECT_TRUE(log.contains("Unexpected event"));
    slave.request({0xE7, 0x01, 0x2C}); // 300 bytes announced: never read
    EXPECT_EQ(Framer_ThreadMgrReceive(buffer, sizeof buffer, &length), 20);

    // A failed transfer ends the exchange; the receive's read frame is lost.
    slave.setTransfersFail(true);
    EXPECT_EQ(Framer_SpiSend(command.data(), static_cast<uint32_t>(command.size())), 14);
    EXPECT_TRUE(log.contains("FRAMER_STATUS_FAILED_TO_SET_SPI_DRIVER_TRANSACTION"));
    EXPECT_EQ(Framer_ThreadMgrReceive(buffer, sizeof buffer, &length), 5);
    EXPECT_EQ(Framer_ThreadMgrSendAndWaitForAck(command.data(), static_cast<uint32_t>(command.size())), 4);
    slave.setTransfersFail(false);

    // A slave that stops answering: the exchange gives up after 600 ms, and
    // so does the handshake of a slave that never starts.
    slave.setSilent(true);
    EXPECT_EQ(Framer_SpiSend(command.data(), static_cast<uint32_t>(command.size())), 7);
    EXPECT_TRUE(log.contains("Failed to wait for Not Ready state"));
    EXPECT_TRUE(log.contains("after FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE"));
    EXPECT_EQ(Framer_ThreadMgrSlaveHandshake(), 7);
    EXPECT_EQ(slave.resetReleases(), 2);
    EXPECT_EQ(Framer_SpiSend(command.data(), static_cast<uint32_t>(command.size())), 7) << "held in reset: never ready";
    EXPECT_TRUE(log.contains("before FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE"));
}

// The object handler of the framer's cases.
std::mutex g_framerObjectsLock;
std::vector<RadioComRxObject> g_framerObjects;
void keepFramerObject(const RadioComRxObject *object, int)
{
    std::lock_guard<std::mutex> lock(g_framerObjectsLock);
    g_framerObjects.push_back(*object);
}
size_t framerObjectCount()
{
    std::lock_guard<std::mutex> lock(g_framerObjectsLock);
    return g_framerObjects.size();
}

// The transport from Framer_ApiInit to a dispatched frame, with the object
// exchange of the UART link behind the adapter.
class FramerThread : public radiodtest::RadiodTest {
  protected:
    void SetUp() override
    {
        RadiodTest::SetUp();
        UartDrv_Settings settings{UART_DRV_BAUD_921600, "/dev/ttyHSL0"};
        ASSERT_NE(RadioCom_Init(keepFramerObject, &settings), 0);
        slave = std::make_unique<SpiSlaveSim>();
        ASSERT_EQ(Framer_ApiInit(), 0);
        ASSERT_EQ(RfFramer_Init(), 0);
    }
    // The framer's thread stays, idle on its event queue, once the case's
    // exchanges are over: the slave ends with the case.
    std::unique_ptr<SpiSlaveSim> slave;
};

TEST_F(FramerThread, SendsCommandsDispatchesTheSlavesFramesAndWaitsForResponses)
{
    vtllog::Capture log;
    EXPECT_EQ(slave->resetReleases(), 1);
    EXPECT_GE(slave->lastResetPulse().count(), 50);

    // A command, acknowledged: its handler is told with status 2.
    FramerHandler *table1 = Framer_DispatcherTablesGetTable(1);
    table1[5] = recording;
    const uint8_t payload[2] = {7, 8};
    const FramerRequest request{{1, 0, 0, 5}, 2, payload};
    ASSERT_EQ(Framer_ApiSendCommand(&request), 0);
    ASSERT_TRUE(eventually([] { return callCount() == 1; }));
    {
        std::lock_guard<std::mutex> lock(g_callsLock);
        EXPECT_EQ(g_calls[0].first, FRAMER_STATUS_NO_HANDLER);
    }
    ASSERT_TRUE(slave->waitReceived(1));
    EXPECT_EQ(slave->received()[0], frameOf(FRAMER_TYPE_COMMAND, {1, 0, 0, 5}, {7, 8}));
    std::vector<uint8_t> big(FRAMER_PAYLOAD_MAX, 0);
    const FramerRequest tooLong{{0, 0, 0, 0}, 255, big.data()};
    EXPECT_EQ(Framer_ApiSendCommand(&tooLong), 20);

    // A frame the slave asks to send: read, acknowledged and handed by the
    // adapter (entry 3) to the object exchange, as the UART would.
    const Bytes object = linkFrame(4, 1, 2, {0x11, 0x22, 0x33});
    slave->request(SpiSlaveSim::frame(FRAMER_TYPE_COMMAND, {0, 0, 3, 0}, object));
    ASSERT_TRUE(eventually([] { return framerObjectCount() == 1; }));
    {
        std::lock_guard<std::mutex> lock(g_framerObjectsLock);
        EXPECT_EQ(g_framerObjects[0].container, 1);
        EXPECT_EQ(g_framerObjects[0].object, 2);
        EXPECT_EQ(Bytes(g_framerObjects[0].payload, g_framerObjects[0].payload + g_framerObjects[0].length),
                  (Bytes{0x11, 0x22, 0x33}));
    }
    EXPECT_EQ(slave->received().back(), fixedFrame(FRAMER_TYPE_ACK));

    // Send and wait: the chip acknowledges the command, then sends its
    // response (to entry 2); the caller gets the response's link frame.
    const Bytes get = linkFrame(3, 2, 11, {});
    const Bytes answer = linkFrame(4, 2, 11, {5, 6, 7});
    slave->scriptReplies(
        {{fixedFrame(FRAMER_TYPE_ACK), {SpiSlaveSim::frame(FRAMER_TYPE_RESPONSE, {0, 0, 2, 0}, answer)}}});
    uint8_t copy[RADIOCOM_FRAME_MAX] = {};
    ASSERT_EQ(RfFramer_SendCmdToRadioAndWait(get.data(), static_cast<uint32_t>(get.size()), copy, 1, 30000), 0);
    EXPECT_EQ(Bytes(copy, copy + answer.size()), answer);
    EXPECT_EQ(slave->received().end()[-3], frameOf(FRAMER_TYPE_COMMAND, {0, 0, 8, 2}, get));

    // Not kept: the response reaches the object exchange, once.
    const Bytes event = linkFrame(4, 4, 23, {1});
    slave->scriptReplies(
        {{fixedFrame(FRAMER_TYPE_ACK), {SpiSlaveSim::frame(FRAMER_TYPE_RESPONSE, {0, 0, 2, 0}, event)}}});
    ASSERT_EQ(RfFramer_SendCmdToRadioAndWait(get.data(), static_cast<uint32_t>(get.size()), nullptr, 0, 30000), 0);
    slave->request(SpiSlaveSim::frame(FRAMER_TYPE_COMMAND, {0, 0, 3, 0}, linkFrame(4, 6, 0, {'o', 'k'})));
    ASSERT_TRUE(eventually([] { return framerObjectCount() >= 3; }));
    {
        std::lock_guard<std::mutex> lock(g_framerObjectsLock);
        ASSERT_EQ(g_framerObjects.size(), 3u) << "the response once, then the marker";
        EXPECT_EQ(g_framerObjects[1].container, 4);
        EXPECT_EQ(g_framerObjects[1].object, 23);
        EXPECT_EQ(g_framerObjects[2].container, 6);
    }

    // No response: the wait gives up.
    ASSERT_EQ(RfFramer_SendCmdToRadioAndWait(get.data(), static_cast<uint32_t>(get.size()), copy, 1, 300), -1);
    EXPECT_TRUE(log.contains("RfDrv framer TO"));
    EXPECT_TRUE(RfFramer_TakeResponseSignal()) << "the command itself was acknowledged";
    table1[5] = nullptr;
}

// The framer and a slave that makes one of its exchanges fail; returns only
// when the framer's thread did not end the program.
void runFramerUntilItEnds(const std::string &what)
{
    vtllog::Capture log;
    SpiSlaveSim slave;
    slave.setSilent(what == "silent");
    if (what == "nack") {
        slave.scriptReplies({{fixedFrame(FRAMER_TYPE_NACK), {}}});
    }
    if (Framer_ApiInit() != 0) {
        _exit(2);
    }
    // A slave that never starts: the thread goes on, and its first exchange fails.
    if (log.contains("FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE") != (what == "silent")) {
        _exit(3);
    }
    if (what == "invalid") {
        Bytes bad = frameOf(FRAMER_TYPE_COMMAND, {0, 0, 3, 0}, {1});
        bad[9] ^= 0xFF;
        slave.request(bad);
    } else if (what == "unhandled") {
        slave.request(frameOf(FRAMER_TYPE_COMMAND, {0, 0, 9, 0}, {1}));
    } else {
        const FramerRequest request{{1, 0, 0, 5}, 0, nullptr};
        if (Framer_ApiSendCommand(&request) != 0) {
            _exit(4);
        }
    }
    sleep(30); // the framer's thread ends the program first
}

// The failures the thread does not survive end the program (exit code -1).
TEST(FramerSpi, TheThreadEndsTheProgramOnAFailedExchange)
{
    paneltest::TempBoardRoot board;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Row {
        const char *what;
        const char *line;
    };
    for (const Row &row :
         {Row{"silent", "Framer thread failed to send packet 4"}, Row{"nack", "Framer thread failed to send packet 23"},
          Row{"invalid", "Framer Thread failed to receive packet 8"},
          Row{"unhandled", "Framer thread failed to execute 2"}}) {
        EXPECT_EXIT(runFramerUntilItEnds(row.what), ::testing::ExitedWithCode(255), row.line) << row.what;
    }
}

TEST(FramerDrivers, SpiRefusesSlavesAndUnconfiguredPortsGpioUsesTheBoardsSysfs)
{
    paneltest::TempBoardRoot board;
    vtllog::Capture log;
    SpiDrv_Setup slaveSetup = spi_init;
    slaveSetup.master = 0;
    EXPECT_EQ(SpiDrv_Open(0, &slaveSetup), -1);
    EXPECT_TRUE(log.contains("Invalid param, not supports slave configuration"));
    EXPECT_EQ(SpiDrv_Open(0, &spi_init), -1) << "no port is configured";
    EXPECT_EQ(log.count("Invalid param"), 2u) << "the slave set-up's line and the port's";
    EXPECT_EQ(spi_init.speedHz, 3900000u);
    // The board's lines do nothing.
    EXPECT_EQ(GpioDrv_Open(), 0);
    EXPECT_EQ(gpioPinConfigs[0], GPIO_PIN_LIST_END);
    GpioDrv_SetPin(board::kRadioSpiSlaveReadyLine);
    EXPECT_EQ(GpioDrv_GetPin(board::kRadioSpiSlaveReadyLine), 0);
    EXPECT_EQ(GpioDrv_RegisterGpioInterrupt(board::kRadioSpiSlaveReadyLine, nullptr), 0);
    EXPECT_EQ(GpioDrv_ClearGpioInterrupt(5), 5);
    {
        // A device whose speed falls short of the set-up's: opened, logged.
        SpiSlaveSim slave;
        slave.setSpeedLimitHz(3000000);
        const int handle = SpiDrv_Open(board::kRadioSpiPort, &spi_init);
        EXPECT_GE(handle, 0);
        EXPECT_TRUE(log.contains("set baud is different than requested, 3000000"));
        EXPECT_EQ(SpiDrv_Open(board::kRadioSpiPort + 1, &spi_init), -1);
        EXPECT_EQ(log.count("Invalid param"), 3u);
        close(handle);
    }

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
    EXPECT_EQ(gpio_read(17), 0);
    EXPECT_EQ(gpio_direction(18, 0), -1) << "no such pin";
    EXPECT_EQ(gpio_select(18), -1) << "no such pin";
    EXPECT_EQ(gpio_unexport(17), 0);
}

// What a board's GPIO value file takes from one write: the kernel stores
// the value only when its text reads as a number by kstrtol's rules (up to a
// NUL: an optional sign, digits, at most one newline, nothing else; a blank
// anywhere makes it refuse the write).
bool gpioValueFileTakes(const std::string &written, long &value)
{
    const std::string text = written.substr(0, written.find('\0'));
    size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    const size_t digits = at;
    long number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        number = number * 10 + (text[at++] - '0');
    }
    if (at == digits) {
        return false;
    }
    if (at < text.size() && text[at] == '\n') {
        ++at;
    }
    if (at != text.size()) {
        return false;
    }
    value = negative ? -number : number;
    return true;
}

TEST(FramerDrivers, GpioWriteWritesAValueTheBoardsValueFileTakes)
{
    long parsed = -1;
    ASSERT_FALSE(gpioValueFileTakes(" 1", parsed)) << "what the board refuses";
    ASSERT_FALSE(gpioValueFileTakes("1 ", parsed));
    ASSERT_FALSE(gpioValueFileTakes("\n", parsed));

    paneltest::TempBoardRoot board;
    const std::string value = board.path("/sys/class/gpio/gpio17/value");
    for (const int level : {0, 1, 0}) {
        board.writeFile("/sys/class/gpio/gpio17/value", ""); // one write's bytes, as the kernel gets them
        ASSERT_EQ(gpio_write(17, level), 0) << level;
        const std::string written = paneltest::readFile(value);
        parsed = -1;
        EXPECT_TRUE(gpioValueFileTakes(written, parsed)) << level << ": \"" << written << "\"";
        EXPECT_EQ(parsed, level);
        EXPECT_EQ(written.size(), 2u) << "the digit and its end";
        EXPECT_EQ(gpio_read(17), level);
    }
}

// gpio_select waits for an exception on the value file, as a GPIO value file
// raises at an edge. Here the value file is the mount table of a mount
// namespace of a thread of the test's own (the table raises one at each
// mount), so no fork is needed: a child forked from this threaded process
// can inherit a lock another thread held at the fork.
TEST(FramerDrivers, GpioSelectWaitsForAnEdgeOnTheValueFile)
{
    paneltest::TempBoardRoot board;
    const std::string value = board.path("/sys/class/gpio/gpio9/value");
    board.writeFile("/sys/class/gpio/gpio9/placeholder", "");
    ASSERT_EQ(symlink("/proc/thread-self/mounts", value.c_str()), 0);
    const std::string mountPoint = board.path("/sys/edge");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    std::atomic<bool> edge{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedBeforeEdge{false};
    std::atomic<int> setUp{0}; // 1 in its namespace, else the error
    std::thread waiter;
    // The mounter's namespace is its own (and the waiter's, which it starts):
    // the test's other threads and the machine see none of its mounts.
    std::thread mounter([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            setUp = -errno;
            return;
        }
        waiter = std::thread([&] {
            (void)gpio_select(9);
            returnedBeforeEdge = !edge;
            returned = true;
        });
        setUp = 1;
        usleep(100000); // not returned without an edge
        // Edges until it returns: it may open the table after the first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!returned && std::chrono::steady_clock::now() < deadline) {
            edge = true;
            if (mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr) == 0) {
                usleep(50000);
                umount(mountPoint.c_str());
            }
            usleep(50000);
        }
    });
    mounter.join();
    ASSERT_EQ(setUp.load(), 1) << std::strerror(-setUp.load());
    if (!returned) {
        waiter.detach(); // still in select: the case fails, the program ends it
        FAIL() << "gpio_select did not return at an edge";
    }
    waiter.join();
    // (what it read is the table's text: no level to check)
    EXPECT_FALSE(returnedBeforeEdge);
}

} // namespace
