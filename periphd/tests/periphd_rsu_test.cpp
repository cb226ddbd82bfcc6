// A peripheral's firmware update: the context, its image file and statistics,
// and the first generation's transfer with the radio peer playing a Trux.
// The edition's driver is played by a small double that feeds the context
// and stops it as the driver does.
#include "DataUpload/DataUpload.h"
#include "DevRsuState/DeviceOvar1PlusRsuStateSystem.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "board_time.h"
#include "periphd_fixture.h"
#include "radiod_vtl.h"
#include "upkeepd_vtl.h"
#include "vtllog_capture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace periphdtest;

namespace {

constexpr uint8_t kTrux = 57;
constexpr uint32_t kSerial = 0x11223344;
const char *const kImage = "/customapps/versions/trux/Trux.vtl";

// The driver's part: every message to the device's context, every start
// allowed, a stop with a kill to the device.
struct DriverDouble : DeviceRsu {
    void sendRfMessageToRsuSM(DeviceRsuStateSystem *context, Device *device, mdl_ovar_msg_type *message) override
    {
        if (context == nullptr) {
            return;
        }
        const RsuInfoCodes_e code = context->HandleRfMsg(device, message);
        Journal::get().add("handled " + std::to_string(message->opcode) + "/" + std::to_string(message->subOpcode));
        if (code != RSU_CONTINUE) {
            Journal::get().add("code " + std::to_string(code));
        }
        if (code == RSU_DEVICE_FAULT || code == RSU_CRC_WRONG || code == RSU_PANEL_FAULT) {
            context->StopRsu(device, true);
        }
    }
    void sendRfEventToRsuSM(DeviceRsuStateSystem *context, Device *device, const S_Radiod_Event *event) override
    {
        if (context == nullptr) {
            return;
        }
        const RsuInfoCodes_e code = context->HandleRfEvent(device, event);
        Journal::get().add("event " + std::to_string(event->rfEvent) + " code " + std::to_string(code));
    }
    void stopRsu(Device *device, uint32_t code) override
    {
        Journal::get().add("stop " + std::to_string(code));
        if (device != nullptr && device->getRsuContext() != nullptr) {
            device->getRsuContext()->StopRsu(device, true);
        }
    }
    int canStartRsu(Device *) override { return RSU_CONTINUE; }
};

// An image: the 32-byte head (length, boot value, name), then the bytes.
std::string image(uint32_t length, uint8_t fill = 0)
{
    std::string out(32, '\0');
    out[6] = 32;
    out[7] = 13;
    out[8] = static_cast<char>(length & 0xFF);
    out[9] = static_cast<char>((length >> 8) & 0xFF);
    out[10] = static_cast<char>((length >> 16) & 0xFF);
    out[12] = static_cast<char>(0xAB);
    out[13] = static_cast<char>(0xCD);
    std::memcpy(&out[16], "TRUX", 4);
    for (uint32_t i = 0; i < length; ++i) {
        out.push_back(static_cast<char>(fill + i));
    }
    return out;
}

class RsuTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr); // the real families: a Trux with its update context
        DeviceRsu::setInstance(&driver);
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        gid = learn(5, kSerial, kTrux);
        setVersion(static_cast<uint32_t>(gid), 2);
        shm->Devices[gid].status._configurationUpdateRequired = 0;
    }
    void TearDown() override
    {
        DeviceRsu::setInstance(nullptr);
        ManagerTest::TearDown();
    }
    Device *trux()
    {
        RegistryLock lock = lockRegistry();
        return DevMgr::m_deviceDb->getDeviceById(5, kTrux);
    }
    static std::vector<mdl_ovar_msg_type> rsuIn(const std::vector<sim::PeerRecord> &records, uint8_t subOpcode)
    {
        return radioMessagesIn(records, 7, subOpcode);
    }
    // Waits for the n-th update message with the sub-opcode: a copy.
    mdl_ovar_msg_type waitRsu(uint8_t subOpcode, size_t n = 1)
    {
        mdl_ovar_msg_type found{};
        EXPECT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
            const std::vector<mdl_ovar_msg_type> all = rsuIn(r, subOpcode);
            if (all.size() < n) {
                return false;
            }
            found = all[n - 1];
            return true;
        })) << "update message 7/"
            << int(subOpcode) << " #" << n;
        return found;
    }
    size_t countRsu(uint8_t subOpcode) { return rsuIn(peer->received(), subOpcode).size(); }
    // A message of the Trux as radiod hands it over.
    bool fromTrux(uint8_t opcode, uint8_t subOpcode, std::vector<uint8_t> payload = {}, uint16_t status = 0)
    {
        mdl_ovar_msg_type m = ovar1Message(5, kTrux, kSerial, opcode, subOpcode, ++number, status);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return peer->sendRadioMessage(m);
    }
    // The Trux's supervisory message: its status word with bit 14.
    bool supervisory() { return fromTrux(6, 6, {0, 0, 0, 0, 0}, 1u << 14); }

    DriverDouble driver;
    int32_t gid = 0;
    uint8_t number = 0;
};

} // namespace

TEST_F(RsuTest, ImageHeadCountsStatisticsAndFileErrors)
{
    startManager();
    Device *d = trux();
    ASSERT_NE(d, nullptr);
    auto *context = dynamic_cast<DeviceOvar1RsuStateSystem *>(d->getRsuContext());
    ASSERT_NE(context, nullptr);

    // Packets and blocks from the head's length.
    const struct {
        uint32_t length, packetSize, perBlock;
        uint16_t packets;
        uint32_t blocks;
    } heads[] = {
        {256, 128, 1, 2, 2},  {257, 128, 1, 3, 3},    {1, 105, 16, 1, 1},
        {105, 105, 16, 1, 1}, {1000, 105, 16, 10, 1}, {1681, 105, 16, 17, 2},
    };
    for (const auto &h : heads) {
        board.writeFile(kImage, image(h.length));
        context->m_packetSize = h.packetSize;
        context->m_packetsPerBlock = h.perBlock;
        deviceRsuApi_vtl::RPC_File_Header_S head{};
        ASSERT_EQ(OpenRsuFileAndParseHeader(context, d, &head), RSU_CONTINUE) << h.length;
        EXPECT_EQ(context->m_packetCount, h.packets) << h.length;
        EXPECT_EQ(context->m_blockCount, h.blocks) << h.length;
        EXPECT_EQ(context->m_fileSize, 32 + h.length) << h.length;
        EXPECT_EQ(context->m_imageStream.tellg(), 0) << h.length;
    }
    context->m_packetSize = 128;
    context->m_packetsPerBlock = 1;

    vtllog::Capture log;
    deviceRsuApi_vtl::RPC_File_Header_S head{};
    board.writeFile(kImage, image(0));
    EXPECT_EQ(OpenRsuFileAndParseHeader(context, d, &head), RSU_PANEL_FAULT); // nothing to send
    board.writeFile(kImage, std::string(20, 'x'));
    EXPECT_EQ(OpenRsuFileAndParseHeader(context, d, &head), RSU_PANEL_FAULT); // a head cut short
    std::remove(boardenv::path(kImage).c_str());
    EXPECT_EQ(OpenRsuFileAndParseHeader(context, d, &head), RSU_PANEL_FAULT);
    EXPECT_TRUE(log.contains(std::string("RSU file could not be opened, file name: ") + kImage));
    // A start without its image is a panel fault and sends nothing.
    EXPECT_EQ(context->startRsu(d, false), RSU_PANEL_FAULT);
    EXPECT_FALSE(DeviceRsuStateSystem::m_isDuringRsu.load());

    // Statistics: the first failure by time-out, then a success.
    RsuStatistics stats(d);
    stats.RsuFailedTimeout();
    EXPECT_TRUE(log.contains("rsu succeeded [0] rsu failed [1] success rate [0.00 %] \nrsu failedBecauseTimeout "
                             "[100.00 %] rsu failedBecausePanel [0.00 %] rsu failedBecauseDevice [0.00 %]"));
    RsuStatistics good(d);
    good.RsuSucceeded();
    EXPECT_TRUE(log.contains("rsu succeeded [1] rsu failed [0] success rate [100.00 %] \nrsu failedBecauseTimeout "
                             "[0.00 %]"));
    good.RsuFailedCrcWrong(); // counted as a failure, no share of its own
    EXPECT_TRUE(log.contains("rsu succeeded [1] rsu failed [1] success rate [50.00 %] \nrsu failedBecauseTimeout "
                             "[0.00 %] rsu failedBecausePanel [0.00 %] rsu failedBecauseDevice [0.00 %]"));

    // An unknown state number: every event continues until a known one.
    context->SetRsuCurrentState(9);
    mdl_ovar_msg_type ready = ovar1Message(5, kTrux, kSerial, 7, 3, 1);
    EXPECT_EQ(context->HandleRfMsg(d, &ready), RSU_CONTINUE);
    context->SetRsuCurrentState(DeviceOvar1RsuStateSystem::IDLE);
}

TEST_F(RsuTest, Ovar1UpdateFromBootRequestToTheDeviceBack)
{
    startManager(); // at start-up it removes images no device waits for
    // Three packets: 128, 128 and 44 bytes of image.
    board.writeFile(kImage, image(300, 0x40));

    // The supervisory message starts it: the boot request.
    ASSERT_TRUE(supervisory());
    const mdl_ovar_msg_type boot = waitRsu(1);
    EXPECT_EQ(boot.payloadLength, 8u);
    EXPECT_EQ(std::vector<uint8_t>(boot.payload, boot.payload + 8),
              (std::vector<uint8_t>{0, 0, 1, 0, 3, 0xAB, 0xCD, 128}));
    EXPECT_EQ(boot.openRxTime, 10);
    EXPECT_EQ(boot.isManyRetriesRequired, 1);
    EXPECT_EQ(boot.isWaitForAck, 1);
    ASSERT_TRUE(Journal::get().waitFor("code 17"));
    EXPECT_TRUE(DeviceRsuStateSystem::m_isDuringRsu.load());
    EXPECT_TRUE(trux()->IsDeviceDuringRsu());

    // Ready before approved: the first packet once both are in. Ready for a
    // packet beyond the image starts at its last.
    ASSERT_TRUE(fromTrux(7, 3, {0, 1}));
    ASSERT_TRUE(fromTrux(7, 2));
    mdl_ovar_msg_type packet = waitRsu(4);
    EXPECT_EQ(packet.payloadLength, 130u);
    EXPECT_EQ(packet.payload[1], 1);
    const std::string file = image(300, 0x40);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(packet.payload) + 2, 128), file.substr(32, 128));

    // Each acknowledgement brings the next packet; a stray one nothing.
    ASSERT_TRUE(fromTrux(7, 5, {0, 1}));
    packet = waitRsu(4, 2);
    EXPECT_EQ(packet.payload[1], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(packet.payload) + 2, 128), file.substr(160, 128));
    ASSERT_TRUE(fromTrux(7, 5, {0, 1}));
    ASSERT_TRUE(fromTrux(7, 5, {0, 2}));
    packet = waitRsu(4, 3);
    EXPECT_EQ(packet.payload[1], 3);
    // The last acknowledgement waits for the CRC result: nothing sent.
    ASSERT_TRUE(fromTrux(7, 5, {0, 3}));
    ASSERT_TRUE(fromTrux(7, 6, {1}));
    waitRsu(7); // copy from storage
    EXPECT_EQ(countRsu(4), 3u);
    ASSERT_TRUE(Journal::get().waitFor("code 18"));

    // The device back with its constant data: success, the update over.
    ASSERT_TRUE(fromTrux(6, 7, {0x44, 0x33, 0x22, 0x11, kTrux, 9, 0x21, 0x12, 1, 3, 5, 0}));
    ASSERT_TRUE(Journal::get().waitFor("code 19"));
    EXPECT_FALSE(DeviceRsuStateSystem::m_isDuringRsu.load());
    EXPECT_EQ(trux()->getRsuContext()->statistics().succeeded, 1u);
    EXPECT_EQ(Journal::get().count("stop 0"), 0u);
}

TEST_F(RsuTest, Ovar1StateTimeOutsStopWithAKillAndResumesClampTheReadyPacket)
{
    startManager();
    board.writeFile(kImage, image(300));
    // Each case: the update messages that lead into a state, then its time-out.
    const struct {
        const char *name;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> steps; // sub-opcode and payload
        uint32_t timeoutMs;
        int firstPacket; // the first packet sent, 0 for none
    } cases[] = {
        {"no approval or readiness", {}, 5000, 0},
        {"approved, not ready", {{2, {}}}, 20000, 0},
        {"ready, not approved", {{3, {0, 1}}}, 10000, 0},
        {"a packet not acknowledged; ready from 0 starts at 1", {{2, {}}, {3, {0, 0}}}, 5000, 1},
        {"no CRC result; ready beyond the image starts at its last", {{2, {}}, {3, {0, 9}}, {5, {0, 3}}}, 10000, 3},
        {"the device not back", {{2, {}}, {3, {0, 3}}, {5, {0, 3}}, {6, {1}}}, 40000, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        peer->clearReceived();
        const size_t stops = Journal::get().count("stop 0");
        const size_t starts = Journal::get().count("code 17");
        ASSERT_TRUE(supervisory());
        waitRsu(1);
        // Started: the boot request's timer runs (the request leaves first).
        ASSERT_TRUE(waitFor([&] { return Journal::get().count("code 17") == starts + 1; }));
        for (const auto &step : c.steps) {
            const std::string handled = "handled 7/" + std::to_string(step.first);
            const size_t before = Journal::get().count(handled);
            ASSERT_TRUE(fromTrux(7, step.first, step.second));
            ASSERT_TRUE(waitFor([&] { return Journal::get().count(handled) == before + 1; })) << handled;
        }
        if (c.firstPacket != 0) {
            EXPECT_EQ(waitRsu(4).payload[1], c.firstPacket);
        }
        // Not before its time; then stopped with a kill to the device.
        ASSERT_EQ(board_timeAdvance(c.timeoutMs - 500), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // absence: no stop yet
        EXPECT_EQ(Journal::get().count("stop 0"), stops) << "stopped before its time";
        ASSERT_EQ(board_timeAdvance(600), 0);
        ASSERT_TRUE(waitFor([&] { return Journal::get().count("stop 0") == stops + 1; }));
        waitRsu(9);
        ASSERT_TRUE(waitFor([] { return !DeviceRsuStateSystem::m_isDuringRsu.load(); }));
    }
    // Counted by the timer's thread once the driver's stop returned.
    EXPECT_TRUE(waitFor([&] { return trux()->getRsuContext()->statistics().failedTimeout == 6u; }));
}

// ---- The Qub+ driver and the update requests --------------------------------------------------

namespace {

constexpr uint8_t kWyl = 0x29;
const char *const kWylImage = "/customapps/versions/wyl/Wyl.vtl";

// A siren that sleeps between its wake-ups: a wake-on-radio device with
// its update context.
class WorSiren : public GenericDevice {
  public:
    WorSiren(const char *name, uint8_t rfId, uint32_t type) : GenericDevice(name, rfId, type)
    {
        SetIsWorDevice(true);
        m_imagePath = kWylImage;
        m_rsuTarget = 7;
        m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    }
};

Device *sirenFactory(const char *className, uint8_t rfId, uint32_t type)
{
    if (type == kWyl) {
        return new WorSiren(className, rfId, type);
    }
    return DeviceDB::panelFamilyFactory(className, rfId, type);
}

// An image whose head names the type and gives the target.
std::string namedImage(const char *name, uint8_t target, uint32_t length)
{
    std::string out = image(length);
    out[7] = static_cast<char>(target + 1);
    std::memset(&out[16], 0, 16);
    std::memcpy(&out[16], name, std::min<size_t>(std::strlen(name), 16));
    return out;
}

class RsuDriverTest : public RsuTest {
  protected:
    void SetUp() override
    {
        RsuTest::SetUp();
        DeviceRsu::setInstance(nullptr);     // the edition's driver
        BackendReport::setInstance(nullptr); // the edition's reports: events to the messenger
        DeviceDB::setFamilyFactory(sirenFactory);
    }
    Device *siren(uint8_t rfId)
    {
        RegistryLock lock = lockRegistry();
        return DevMgr::m_deviceDb->getDeviceById(rfId, kWyl);
    }
    // The update messages sent to one device.
    size_t rsuTo(uint8_t rfId, uint8_t subOpcode)
    {
        size_t n = 0;
        for (const mdl_ovar_msg_type &m : rsuIn(peer->received(), subOpcode)) {
            n += m.rfId == rfId ? 1 : 0;
        }
        return n;
    }
    // Waits for the n-th update message with the sub-opcode to a device;
    // board time moves on in small steps meanwhile, as messages to a
    // sleeping device leave with the wake-on-radio batch (100 ms).
    bool waitRsuTo(uint8_t rfId, uint8_t subOpcode, size_t n)
    {
        return paneltest::waitUntil(
            [&] {
                if (rsuTo(rfId, subOpcode) >= n) {
                    return true;
                }
                board_timeAdvance(50);
                return false;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(20));
    }
    bool fromSiren(uint8_t rfId, uint8_t opcode, uint8_t subOpcode, std::vector<uint8_t> payload = {},
                   uint16_t status = 0)
    {
        mdl_ovar_msg_type m = ovar1Message(rfId, kWyl, 0x29000000u + rfId, opcode, subOpcode, ++number, status);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return peer->sendRadioMessage(m);
    }
};

} // namespace

TEST_F(RsuDriverTest, ImageChecksAdaptTheTruxImageAndRefuseWhatDoesNotFit)
{
    // An image no device waits for is removed at start-up.
    board.writeFile(kImage, namedImage("TRUX_QUB", 12, 100));
    const int32_t oldReader = learn(3, 0x28000003, 0x28);
    setVersion(static_cast<uint32_t>(oldReader), 3);
    startManager();
    EXPECT_FALSE(std::filesystem::exists(boardenv::path(kImage)));
    Device *d = trux();
    vtllog::Capture log;

    // A Yod Trux+ image carries the Qub+ image at 0x30000: the file becomes
    // that image (head and image only), nothing else left behind.
    std::string yod(0x30000, 'Y');
    const std::string qub = namedImage("TRUX_PLUS", 12, 0x10000);
    yod += qub + std::string(0x1000, 'Z');
    ASSERT_GE(yod.size(), 0x37000u);
    board.writeFile(kImage, yod);
    EXPECT_EQ(DevMgr::getInstance().checkRSUFileHeader(d), 16u);
    EXPECT_TRUE(paneltest::readFile(boardenv::path(kImage)) == qub) << "the adapted image";
    EXPECT_FALSE(std::filesystem::exists(boardenv::path(kImage) + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(boardenv::path(kImage) + ".bak"));
    // A Qub+ image is not touched.
    board.writeFile(kImage, qub);
    EXPECT_EQ(DevMgr::getInstance().checkRSUFileHeader(d), 16u);
    EXPECT_TRUE(paneltest::readFile(boardenv::path(kImage)) == qub) << "the Qub+ image untouched";

    // Target and name: a name match with another target continues; a name
    // that fills its 16 bytes is read within them.
    DevMgr &mgr = DevMgr::getInstance();
    const struct {
        const char *name;
        uint8_t target, type, deviceTarget;
        uint32_t expected;
    } matches[] = {
        {"TRUX_PLUS", 12, kTrux, 12, 16}, {"TRUX_PLUS", 11, kTrux, 12, 16},
        {"WYL_SIREN", 12, kTrux, 12, 2},  {"TRUX_ABCDEFGHIJK", 12, kTrux, 12, 16},
        {"FG_GENERATOR", 3, 0x46, 3, 16}, {"CVO_X", 1, 0x2B, 9, 16},
        {"XX", 4, 0x37, 4, 16},
    };
    for (const auto &m : matches) {
        char name[16];
        std::memset(name, 0, sizeof name);
        std::memcpy(name, m.name, std::min<size_t>(std::strlen(m.name), 16));
        EXPECT_EQ(mgr.CheckDeviceMatchRSUType(m.target, name, m.type, m.deviceTarget), m.expected) << m.name;
    }
    EXPECT_TRUE(log.contains("RSU continue, RSU target didn't match and matched header by name"));

    // Command 34 with an image of another type: error 24, IRS (3, 0, 0),
    // the device not marked; the old reader is skipped.
    board.writeFile(kImage, namedImage("WYL_SIREN", 12, 100));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_START_RSU, {kTrux});
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return eventCodesIn(all) == std::vector<std::string>{"IRS"};
    }));
    EXPECT_EQ(shm->noDBParameters._tsuErrorStatus, 24u);
    EXPECT_EQ(shm->Devices[gid].status._rsuRequired, 0);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_START_RSU, {0x28});
    ASSERT_TRUE(waitFor([&] { return log.contains("Skip RSU for OLD (PIC) device glob id"); }));
}

TEST_F(RsuDriverTest, Command34UpdatesWakeOnRadioDevicesOneAfterTheOther)
{
    learn(1, 0x29000001, kWyl);
    learn(2, 0x29000002, kWyl);
    startManager();
    board.writeFile(kWylImage, namedImage("WYL_SIREN", 7, 300));
    std::vector<uint8_t> order;
    {
        RegistryLock lock = lockRegistry();
        for (Device *d : DevMgr::m_deviceDb->getAllDevicesByType(kWyl)) {
            order.push_back(d->getRfId());
        }
    }
    ASSERT_EQ(order.size(), 2u);
    const uint8_t first = order.back(); // the last found is updated first
    const uint8_t second = order.front();

    // Both marked, the notice to every program, the first one started.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_START_RSU, {kWyl});
    ASSERT_TRUE(waitRsuTo(first, 1, 1));
    EXPECT_EQ(siren(first)->readStatus()._rsuRequired, 1);
    EXPECT_EQ(siren(second)->readStatus()._rsuRequired, 1);
    size_t notices = 0;
    for (const auto &r : spy->records()) {
        notices += r.topic == "Process/ALL" && r.command == 2 && r.sender == "devmgr" ? 1 : 0;
    }
    EXPECT_EQ(notices, 2u);
    EXPECT_EQ(rsuTo(second, 1), 0u);
    auto *driver = dynamic_cast<QubpDeviceRsu *>(DeviceRsu::getInstance());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->worList(), (std::vector<std::pair<uint8_t, uint8_t>>{{kWyl, second}}));

    // The first one takes its image and comes back: success, the other one
    // 15 s later.
    ASSERT_TRUE(fromSiren(first, 7, 2));
    ASSERT_TRUE(fromSiren(first, 7, 3, {0, 1}));
    for (uint8_t p = 1; p <= 3; ++p) {
        ASSERT_TRUE(waitRsuTo(first, 4, p));
        ASSERT_TRUE(fromSiren(first, 7, 5, {0, p}));
    }
    ASSERT_TRUE(fromSiren(first, 7, 6, {1}));
    ASSERT_TRUE(waitRsuTo(first, 7, 1));
    ASSERT_TRUE(fromSiren(first, 6, 7, {0x01, 0x00, 0x00, 0x29, kWyl, 9, 0x21, 0x12, 1, 3, 5, 0}));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        const std::vector<std::string> codes = eventCodesIn(all);
        return std::find(codes.begin(), codes.end(), "IVT") != codes.end();
    }));
    EXPECT_EQ(siren(first)->readStatus()._rsuRequired, 0);
    EXPECT_TRUE(std::filesystem::exists(boardenv::path(kWylImage))); // the other one still needs it
    ASSERT_EQ(board_timeAdvance(14000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // absence: not before 15 s
    EXPECT_EQ(rsuTo(second, 1), 0u);
    ASSERT_EQ(board_timeAdvance(1500), 0);
    ASSERT_TRUE(waitRsuTo(second, 1, 1));

    // The second one fails five times (a halt from the device each time,
    // each new attempt when it talks again): the failure report, its request
    // cleared, the image removed.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        if (attempt > 1) {
            ASSERT_TRUE(fromSiren(second, 6, 6, {0, 0, 0, 0, 0}, 1u << 14));
            ASSERT_TRUE(waitRsuTo(second, 1, static_cast<size_t>(attempt)));
        }
        ASSERT_TRUE(waitFor([] { return DeviceRsuStateSystem::m_isDuringRsu.load(); }));
        ASSERT_TRUE(fromSiren(second, 7, 8));
        ASSERT_TRUE(waitRsuTo(second, 9, static_cast<size_t>(attempt))); // the kill
        ASSERT_TRUE(waitFor([] { return !DeviceRsuStateSystem::m_isDuringRsu.load(); }));
        if (attempt < 5) {
            EXPECT_EQ(siren(second)->readStatus()._rsuRequired, 1);
        }
    }
    ASSERT_TRUE(waitFor([&] { return siren(second)->readStatus()._rsuRequired == 0; }));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        const std::vector<std::string> codes = eventCodesIn(all);
        return std::find(codes.begin(), codes.end(), "IRS") != codes.end();
    }));
    EXPECT_EQ(driver->retriesLeft(), 5);
    // Removed just after the report leaves.
    EXPECT_TRUE(waitFor([] { return !std::filesystem::exists(boardenv::path(kWylImage)); }));
}

TEST_F(RsuDriverTest, RefusalsLeaveTheRequestSet)
{
    learn(1, 0x29000001, kWyl);
    startManager();
    Device *d = siren(1);
    auto *driver = dynamic_cast<QubpDeviceRsu *>(DeviceRsu::getInstance());
    ASSERT_NE(driver, nullptr);
    d->setRsuRequest(true);
    EXPECT_EQ(driver->canStartRsu(d), RSU_CONTINUE);
    struct Refusal {
        const char *name;
        std::function<void()> set, clear;
        int code;
    };
    auto &parts = shm->controlPanelStatus.partitions;
    struct ClipRunning : DataUpload {
        uint8_t GetCurrentDeviceDataUpload() override { return 7; }
    } clip;
    const Refusal refusals[] = {
        {"low battery", [&] { shm->Devices[d->getGlobalId()].status._lowBat = 1; },
         [&] { shm->Devices[d->getGlobalId()].status._lowBat = 0; }, RSU_LOW_BATTERY},
        {"armed", [&] { parts[PARTITION_FULL].state = STATE_ARM; }, [&] { parts[PARTITION_FULL].state = STATE_DISARM; },
         RSU_PANEL_ARMED},
        {"perimeter in entry time", [&] { parts[PARTITION_PERIMETER].state = STATE_ENTRY_TIME; },
         [&] { parts[PARTITION_PERIMETER].state = STATE_DISARM; }, RSU_PANEL_ARMED},
        {"24-hour alarm", [&] { parts[PARTITION_24_HOURS].state = STATE_ALARM; },
         [&] { parts[PARTITION_24_HOURS].state = STATE_DISARM; }, RSU_PANIC_OR_24H_ALARM},
        {"panic armed after alarm", [&] { parts[PARTITION_PANIC].armedAfterAlarm = 1; },
         [&] { parts[PARTITION_PANIC].armedAfterAlarm = 0; }, RSU_PANIC_OR_24H_ALARM},
        {"a clip transfer", [&] { DataUpload::setInstance(&clip); }, [] { DataUpload::setInstance(nullptr); },
         RSU_VIDEO_TRANSFER},
        {"another update", [] { DevMgr::m_rsuActive = true; }, [] { DevMgr::m_rsuActive = false; },
         RSU_ANOTHER_RUNNING},
    };
    for (const Refusal &r : refusals) {
        r.set();
        EXPECT_EQ(driver->canStartRsu(d), r.code) << r.name;
        // The device talks: no start, the request stays.
        mdl_ovar_msg_type m = ovar1Message(1, kWyl, 0x29000001, 6, 6, 1, 1u << 14);
        d->getRsuContext()->HandleRfMsg(d, &m);
        EXPECT_EQ(d->readStatus()._rsuRequired, 1) << r.name;
        EXPECT_FALSE(DeviceRsuStateSystem::m_isDuringRsu.load()) << r.name;
        r.clear();
    }
    // A perimeter that is only armed does not stop an update.
    parts[PARTITION_PERIMETER].state = STATE_ARM;
    EXPECT_EQ(driver->canStartRsu(d), RSU_CONTINUE);
}

namespace {

// Runs work in a thread of its own. Work that has not returned by the
// deadline fails the case and ends its process: the stuck thread holds
// periphd's registry, so nothing after it could run or tear down.
void returnsWithin(std::chrono::seconds deadline, const char *what, const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    if (!paneltest::waitUntil([&] { return done.load(); }, deadline, std::chrono::milliseconds(10))) {
        ADD_FAILURE() << what << " has not returned within " << deadline.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    worker.join();
}

} // namespace

TEST_F(RsuDriverTest, RemovingTheDeviceUnderUpdateWhileItsStateTimerFiresEndsTheUpdate)
{
    const int32_t configured = learn(6, 0x11220006, kTrux);
    const int32_t next = learn(7, 0x11220007, kTrux);
    for (int32_t id : {configured, next}) {
        setVersion(static_cast<uint32_t>(id), 2);
        shm->Devices[id].status._configurationUpdateRequired = 0;
    }
    startManager();
    board.writeFile(kImage, image(300));
    auto *driver = dynamic_cast<QubpDeviceRsu *>(DeviceRsu::getInstance());
    ASSERT_NE(driver, nullptr);
    const auto supervisoryOf = [&](uint8_t rfId) {
        mdl_ovar_msg_type m = ovar1Message(rfId, kTrux, 0x11220000u + rfId, 6, 6, ++number, 1u << 14);
        m.payloadLength = 5;
        return peer->sendRadioMessage(m);
    };
    const auto updating = [] { return DeviceRsuStateSystem::m_isDuringRsu.load(); };
    vtllog::Capture log;

    const struct {
        const char *name;
        bool removedFromStore;
        uint16_t command;
        std::vector<uint8_t> data;
    } cases[] = {
        {"its object replaced", false, PERIPHD_ADD_DEVICE_TO_MAP, {5, 0, 0, 0, kTrux}},
        {"deleted (command 23)", true, PERIPHD_DELETE_DEVICE, {static_cast<uint8_t>(gid)}},
    };
    size_t kills = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        trux()->setRsuRequest(true);
        // A first attempt fails (the device halts): one of the five spent.
        ASSERT_TRUE(supervisory());
        ASSERT_TRUE(waitFor(updating));
        ASSERT_TRUE(fromTrux(7, 8));
        ASSERT_TRUE(waitFor([&] { return !updating() && driver->retriesLeft() == 4; }));
        // The next attempt runs; its state timer fires while the record that
        // removes the device holds the registry.
        ASSERT_TRUE(supervisory());
        ASSERT_TRUE(waitFor(updating));
        const sigval expiry = trux()->getRsuContext()->m_stateTimer->GetSigval();
        const size_t expiries = log.count("DeviceRsuStateSystem::OnTimeOut");
        ASSERT_TRUE(waitFor([&] { return rsuTo(5, 9) == kills + 1; }));
        kills = rsuTo(5, 9);
        returnsWithin(std::chrono::seconds(30), "the removal", [&] {
            RegistryLock registry = lockRegistry();
            std::thread timer([expiry] { CTimer<DeviceRsuStateSystem>::TimerThreadFunc(expiry); });
            EXPECT_TRUE(waitFor([&] { return log.count("DeviceRsuStateSystem::OnTimeOut") > expiries; }));
            if (c.removedFromStore) {
                EXPECT_EQ(vtldb_removeDevice(static_cast<uint32_t>(gid)), 0u);
            }
            handleRecord(TOPIC_DEVICE_MANAGER, c.command, c.data);
            timer.join();
        });
        // Ended as a stop ends it: nothing runs, the budget whole again.
        EXPECT_FALSE(updating());
        EXPECT_FALSE(DevMgr::m_rsuActive.load());
        EXPECT_EQ(DeviceRsuStateSystem::m_currentDeviceGlobalId.load(), 0);
        EXPECT_EQ(driver->retriesLeft(), 5);
        if (!c.removedFromStore) {
            // The device itself is told to end its transfer.
            ASSERT_TRUE(waitFor([&] { return rsuTo(5, 9) == kills + 1; }));
            kills = rsuTo(5, 9);
        }
    }
    EXPECT_EQ(trux(), nullptr);

    // The other devices: a pending configuration leaves, another update starts.
    shm->Devices[configured].status._configurationUpdateRequired = 16;
    ASSERT_TRUE(supervisoryOf(6));
    ASSERT_TRUE(waitFor([&] {
        const std::vector<mdl_ovar_msg_type> sent = radioMessagesIn(peer->received(), 4, 21);
        return std::any_of(sent.begin(), sent.end(), [](const mdl_ovar_msg_type &m) { return m.rfId == 6; });
    }));
    EXPECT_EQ(rsuTo(5, 9), kills) << "a kill to the device the store no longer holds";
    RegistryLock registry = lockRegistry();
    DevMgr::m_deviceDb->getDeviceById(7, kTrux)->setRsuRequest(true);
    registry.unlock();
    ASSERT_TRUE(supervisoryOf(7));
    ASSERT_TRUE(waitFor([&] { return rsuTo(7, 1) == 1; }));
    EXPECT_TRUE(waitFor(updating));
}

// ---- Ovar1+ ------------------------------------------------------------------------------------

namespace {

constexpr uint8_t kJy5 = 83;
constexpr uint8_t kDanalock = 87;
const char *const kJy5Image = "/customapps/versions/jy5/Jy5.vtl";

// An Ovar1+ device with its block update.
class PlusDevice : public GenericDevice {
  public:
    PlusDevice(const char *name, uint8_t rfId, uint32_t type) : GenericDevice(name, rfId, type)
    {
        m_imagePath = kJy5Image;
        m_rsuContext = new DeviceOvar1PlusRsuStateSystem(this);
    }
};

Device *plusFactory(const char *className, uint8_t rfId, uint32_t type)
{
    if (type == kJy5 || type == kDanalock) {
        return new PlusDevice(className, rfId, type);
    }
    return DeviceDB::panelFamilyFactory(className, rfId, type);
}

class RsuPlusTest : public RsuTest {
  protected:
    void SetUp() override
    {
        RsuTest::SetUp();
        DeviceDB::setFamilyFactory(plusFactory);
        learn(4, 0x53000004, kJy5);
    }
    Device *jy5()
    {
        RegistryLock lock = lockRegistry();
        return DevMgr::m_deviceDb->getDeviceById(4, kJy5);
    }
    bool fromJy5(uint8_t opcode, uint8_t subOpcode, std::vector<uint8_t> payload = {})
    {
        mdl_ovar_msg_type m = ovar1Message(4, kJy5, 0x53000004, opcode, subOpcode, ++number);
        m.protocol = MDL_OVAR1_PLUS;
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return peer->sendRadioMessage(m);
    }
    bool handled(const std::string &what, size_t n)
    {
        return waitFor([&] { return Journal::get().count(what) >= n; });
    }
    // The data packets sent so far: (index with the last flag, block, bytes).
    struct Packet {
        uint8_t head;
        uint16_t block;
        uint32_t bytes;
    };
    std::vector<Packet> packets()
    {
        std::vector<Packet> out;
        for (const mdl_ovar_msg_type &m : rsuIn(peer->received(), 4)) {
            uint32_t length = 0;
            std::memcpy(&length, &m.payloadLength, sizeof length);
            out.push_back({m.payload[0], static_cast<uint16_t>(m.payload[1] | m.payload[2] << 8), length - 4});
        }
        return out;
    }
    bool waitPackets(size_t n)
    {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &r) { return rsuIn(r, 4).size() >= n; });
    }
    size_t gtsRequests(uint16_t command)
    {
        size_t n = 0;
        for (const sim::PeerRecord &r : peer->received()) {
            n += r.command == command ? 1 : 0;
        }
        return n;
    }
};

} // namespace

TEST_F(RsuPlusTest, BlocksOfSixteenPacketsAgainstTheDevicesMasks)
{
    startManager();
    // 17 packets of 105 bytes, the last one a single byte: two blocks.
    board.writeFile(kJy5Image, namedImage("JY5_SMOKE", 0, 1681));
    Device *d = jy5();
    ASSERT_NE(d, nullptr);

    // Device information starts it: the start request.
    ASSERT_TRUE(fromJy5(4, 24, {4, 0, 0, 0, 0}));
    const mdl_ovar_msg_type start = waitRsu(1);
    EXPECT_EQ(std::vector<uint8_t>(start.payload, start.payload + 5), (std::vector<uint8_t>{1, 17, 0, 105, 0}));
    ASSERT_TRUE(Journal::get().waitFor("code 17"));
    EXPECT_EQ(shm->noDBParameters._rsuSoftwareType, '1');

    // Ready: the time slot is asked for (kind RSU on command 4).
    ASSERT_TRUE(fromJy5(7, 3, {0}));
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) {
        return std::any_of(r.begin(), r.end(), [](const sim::PeerRecord &x) {
            return x.command == RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG;
        });
    }));
    S_Radiod_GtsRequest gts{};
    for (const sim::PeerRecord &r : peer->received()) {
        if (r.command == RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG) {
            ASSERT_EQ(r.data.size(), sizeof gts);
            std::memcpy(&gts, r.data.data(), sizeof gts);
        }
    }
    EXPECT_EQ(gts.open, 1);
    EXPECT_EQ(gts.rfId, 4);
    EXPECT_EQ(gts.actionKind, RF_ACTION_KIND_RSU);

    // The slot open: block 1, the sixteenth packet flagged last.
    ASSERT_TRUE(peer->sendEvent({RF_EVENT_GTS_OPENED, 0, 0, 0, 0, 4, kJy5, 0, 0}));
    ASSERT_TRUE(waitPackets(16));
    std::vector<Packet> sent = packets();
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(sent[i].head, i == 15 ? 0x8F : i) << i;
        EXPECT_EQ(sent[i].block, 1);
        EXPECT_EQ(sent[i].bytes, 105u);
    }

    // Packets 0 and 15 missing (a bit beyond the block ignored): those two
    // again, the second flagged last.
    ASSERT_TRUE(fromJy5(7, 5, {1, 0x01, 0x80, 0x10, 0x00, 1, 0}));
    ASSERT_TRUE(waitPackets(18));
    sent = packets();
    EXPECT_EQ(sent[16].head, 0x00);
    EXPECT_EQ(sent[17].head, 0x8F);
    // Block 1 whole: block 2, its only packet a single byte, flagged last.
    ASSERT_TRUE(fromJy5(7, 5, {0, 0, 0, 0, 0, 1, 0}));
    ASSERT_TRUE(waitPackets(19));
    sent = packets();
    EXPECT_EQ(sent[18].head, 0x80);
    EXPECT_EQ(sent[18].block, 2);
    EXPECT_EQ(sent[18].bytes, 1u);
    // A late answer for block 1 is ignored.
    const size_t before = Journal::get().count("handled 7/5");
    ASSERT_TRUE(fromJy5(7, 5, {0, 0, 0, 0, 0, 1, 0}));
    ASSERT_TRUE(handled("handled 7/5", before + 1));
    EXPECT_EQ(Journal::get().count("code 0"), 0u);

    // The last block whole: validate and close the slot; valid: burn; the
    // upgrade good: success.
    ASSERT_TRUE(fromJy5(7, 5, {0, 0, 0, 0, 0, 2, 0}));
    waitRsu(12);
    ASSERT_TRUE(waitFor([&] { return gtsRequests(RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG) == 2; }));
    ASSERT_TRUE(fromJy5(7, 6, {1}));
    const mdl_ovar_msg_type burn = waitRsu(7);
    EXPECT_EQ(burn.msgType, RF_MSG_TYPE_CMD);
    ASSERT_TRUE(Journal::get().waitFor("code 18"));
    ASSERT_TRUE(fromJy5(7, 13, {0}));
    ASSERT_TRUE(Journal::get().waitFor("code 19"));
    EXPECT_FALSE(DeviceRsuStateSystem::m_isDuringRsu.load());
}

TEST_F(RsuPlusTest, ImageEndsAndSoftwareTypes)
{
    startManager();
    Device *d = jy5();
    auto *context = dynamic_cast<DeviceOvar1PlusRsuStateSystem *>(d->getRsuContext());
    ASSERT_NE(context, nullptr);

    // 1,000 bytes: the tenth packet of block 1 carries the last 55 bytes, flagged.
    board.writeFile(kJy5Image, namedImage("JY5_SMOKE", 0, 1000));
    deviceRsuApi_vtl::RPC_File_Header_S head{};
    ASSERT_EQ(OpenRsuFileAndParseHeader(context, d, &head), RSU_CONTINUE);
    EXPECT_EQ(context->m_packetCount, 10);
    EXPECT_EQ(context->m_blockCount, 1u);
    ASSERT_EQ(context->SendFirstRsuBlock(d), RSU_CONTINUE);
    ASSERT_TRUE(waitPackets(10));
    const std::vector<Packet> sent = packets();
    EXPECT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[9].head, 0x89);
    EXPECT_EQ(sent[9].bytes, 55u);
    EXPECT_EQ(sent[8].head, 8);

    // Software types by device type and firmware type.
    EXPECT_EQ(context->softwareType(kDanalock, 6), '1');
    EXPECT_EQ(context->softwareType(kDanalock, 1), '2');
    EXPECT_EQ(context->softwareType(59, 3), '4');
    EXPECT_EQ(context->softwareType(59, 2), 0);
    EXPECT_EQ(context->softwareType(kJy5, 1), '1');
    EXPECT_EQ(context->softwareType(kJy5, 4), '7');

    // A radio event other than the slot opening while waiting for it: 3.
    context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::WAIT_GTS_OPEN);
    const S_Radiod_Event failed{static_cast<uint8_t>(RF_EVENT_GTS_OPENED + 1), {}};
    EXPECT_EQ(context->HandleRfEvent(d, &failed), RSU_PANEL_FAULT);
    context->SetRsuCurrentState(DeviceOvar1PlusRsuStateSystem::IDLE);
}

// ---- The Hax driver: manifest updates -----------------------------------------------------------

namespace {

constexpr uint8_t kNopv = 59;
const char *const kNopvImage = "/customapps/rsu/nopv.vtl";

Device *nopvFactory(const char *className, uint8_t rfId, uint32_t type)
{
    if (type == kNopv) {
        auto *d = new PlusDevice(className, rfId, type);
        return d;
    }
    return DeviceDB::panelFamilyFactory(className, rfId, type);
}

class RsuHaxTest : public RsuTest {
  protected:
    void SetUp() override
    {
        RsuTest::SetUp();
        kitcore_testSetProductCodename(1); // Hax
        DeviceRsu::setInstance(nullptr);
        BackendReport::setInstance(nullptr);
        DeviceDB::setFamilyFactory(nopvFactory);
        for (uint8_t id : {1, 2}) {
            const int32_t g = learn(id, 0x3B000000u + id, kNopv);
            shm->Devices[g].constData.CD_softwareVersion = 1; // older than the manifest's 2.0.0
            shm->Devices[g].status._supervisory = 1;
        }
    }
    Device *nopv(uint8_t id)
    {
        RegistryLock lock = lockRegistry();
        return DevMgr::m_deviceDb->getDeviceById(id, kNopv);
    }
    static std::vector<uint8_t> manifest(uint32_t command, std::vector<uint32_t> componentIds, bool endedPaths = true,
                                         uint32_t count = 0)
    {
        deviceRsuApi_vtl::RsuCmd_s c{};
        c.command = command;
        c.params.deviceType = kNopv;
        c.params.componentsNum = count != 0 ? count : static_cast<uint32_t>(componentIds.size());
        for (size_t i = 0; i < componentIds.size() && i < 3; ++i) {
            c.params.components[i].componentId = componentIds[i];
            c.params.components[i].targetVersion = {2, 0, 0};
            if (endedPaths) {
                std::strcpy(c.params.components[i].path, kNopvImage);
            } else {
                std::memset(c.params.components[i].path, 'p', sizeof c.params.components[i].path);
            }
        }
        std::vector<uint8_t> out(sizeof c);
        std::memcpy(out.data(), &c, sizeof c);
        return out;
    }
    // The progress records to upkeepd: (status type, RF id, reason).
    static std::vector<std::vector<uint32_t>> statusesIn(const std::vector<paneltest::SpyRecord> &all)
    {
        std::vector<std::vector<uint32_t>> out;
        for (const auto &r : all) {
            if (r.topic == "Process/UPKEEPD" && r.command == UPKEEPD_RSU_DEVICE_STATUS &&
                r.data.size() == sizeof(deviceRsuApi_vtl::RsuStatus_s)) {
                deviceRsuApi_vtl::RsuStatus_s s{};
                std::memcpy(&s, r.data.data(), sizeof s);
                out.push_back({s.statusType, s.deviceId, s.reason});
            }
        }
        return out;
    }
    bool waitStatuses(size_t n)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return statusesIn(all).size() >= n; });
    }
    bool fromNopv(uint8_t id, uint8_t opcode, uint8_t subOpcode, std::vector<uint8_t> payload = {})
    {
        mdl_ovar_msg_type m = ovar1Message(id, kNopv, 0x3B000000u + id, opcode, subOpcode, ++number);
        m.protocol = MDL_OVAR2_PLUS;
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return peer->sendRadioMessage(m);
    }
};

} // namespace

TEST_F(RsuHaxTest, ManifestUpdateReportsEachStepToUpkeepd)
{
    startManager();
    board.writeFile(kNopvImage, namedImage("NOPV_CAM", 0, 100));

    // Refused: four components, or a path without its end; nothing starts.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RSU_COMMAND_HAX, manifest(0, {0, 0, 0}, true, 4));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RSU_COMMAND_HAX, manifest(0, {0}, false));
    // Only a component that is not the device's: nobody marked, the type done.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RSU_COMMAND_HAX, manifest(0, {1}));
    ASSERT_TRUE(waitStatuses(1));
    EXPECT_EQ(statusesIn(spy->records()), (std::vector<std::vector<uint32_t>>{{5, 0, 0}}));
    EXPECT_EQ(nopv(1)->readStatus()._rsuRequired, 0);

    // One component: both devices marked, the first started (a wake-on-beacon type).
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RSU_COMMAND_HAX, manifest(0, {0}));
    const mdl_ovar_msg_type start = waitRsu(1);
    const uint8_t first = start.rfId;
    const uint8_t second = first == 1 ? 2 : 1;
    ASSERT_TRUE(waitStatuses(3));
    EXPECT_EQ(nopv(second)->readStatus()._rsuRequired, 1);
    auto *driver = dynamic_cast<HaxpDeviceRsu *>(DeviceRsu::getInstance());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->canStartRsu(nopv(second)), RSU_ANOTHER_RUNNING);

    // The first one through its transfer to its upgrade result.
    ASSERT_TRUE(fromNopv(first, 7, 3, {0}));
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) {
        return std::any_of(r.begin(), r.end(), [](const sim::PeerRecord &x) {
            return x.command == RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG;
        });
    }));
    ASSERT_TRUE(peer->sendEvent({RF_EVENT_GTS_OPENED, 0, 0, 0, 0, first, kNopv, 0, 0}));
    waitRsu(4);
    ASSERT_TRUE(fromNopv(first, 7, 5, {0, 0, 0, 0, 0, 1, 0}));
    waitRsu(12);
    ASSERT_TRUE(fromNopv(first, 7, 6, {1}));
    waitRsu(7);
    ASSERT_TRUE(fromNopv(first, 7, 13, {0}));
    ASSERT_TRUE(waitStatuses(7));
    const std::vector<std::vector<uint32_t>> steps = statusesIn(spy->records());
    EXPECT_EQ(std::vector<std::vector<uint32_t>>(steps.begin() + 1, steps.begin() + 7),
              (std::vector<std::vector<uint32_t>>{
                  {0, first, 0}, {1, first, 0}, {2, first, 0}, {3, first, 0}, {4, first, 0}, {0, second, 0}}));
    EXPECT_EQ(nopv(first)->readStatus()._rsuRequired, 0);

    // Terminated from upkeepd: the type done, the second one's request cleared.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RSU_COMMAND_HAX, manifest(1, {}));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        const auto s = statusesIn(all);
        return !s.empty() && s.back() == std::vector<uint32_t>{5, 0, 0};
    }));
    EXPECT_EQ(nopv(second)->readStatus()._rsuRequired, 0);
}

TEST_F(RsuHaxTest, ALowBatteryEndsTheManifestUnlessDevicesMayFail)
{
    shm->Devices[DeviceDB::getDeviceIdGlobalOffset(kNopv) + 2].status._lowBat = 1;
    startManager();
    board.writeFile(kNopvImage, namedImage("NOPV_CAM", 0, 100));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RSU_COMMAND_HAX, manifest(0, {0}));
    // The low battery reported (error, reason 3), then the type done; nothing started.
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        const auto s = statusesIn(all);
        return !s.empty() && s.back() == std::vector<uint32_t>{5, 0, 0};
    }));
    const auto s = statusesIn(spy->records());
    EXPECT_EQ(s.front(), (std::vector<uint32_t>{6, 2, 3}));
    EXPECT_EQ(countRsu(1), 0u);
    EXPECT_EQ(nopv(1)->readStatus()._rsuRequired, 0);
    EXPECT_EQ(nopv(2)->readStatus()._rsuRequired, 0);
}

TEST_F(RsuHaxTest, RemovingTheCurrentDeviceLetsTheNextOneStart)
{
    startManager();
    board.writeFile(kNopvImage, namedImage("NOPV_CAM", 0, 100));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RSU_COMMAND_HAX, manifest(0, {0}));
    const uint8_t first = waitRsu(1).rfId;
    const uint8_t second = first == 1 ? 2 : 1;
    auto *driver = dynamic_cast<HaxpDeviceRsu *>(DeviceRsu::getInstance());
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(waitFor([] { return DeviceRsuStateSystem::m_isDuringRsu.load(); }));

    // The device under update is deleted: the update ends, nobody is current.
    const uint8_t firstId = static_cast<uint8_t>(DeviceDB::getDeviceIdGlobalOffset(kNopv) + first);
    ASSERT_EQ(vtldb_removeDevice(firstId), 0u);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DELETE_DEVICE, {firstId}); // as the store's removal sends it
    ASSERT_TRUE(waitFor([&] { return nopv(first) == nullptr; }));
    EXPECT_FALSE(DeviceRsuStateSystem::m_isDuringRsu.load());
    EXPECT_FALSE(DevMgr::m_rsuActive.load());
    EXPECT_EQ(driver->currentDevice(), 0);

    // The other one starts with its next device information.
    ASSERT_TRUE(fromNopv(second, 4, 24, {4, 0, 0, 0, 0}));
    ASSERT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
        const std::vector<mdl_ovar_msg_type> starts = rsuIn(r, 1);
        return std::any_of(starts.begin(), starts.end(), [&](const mdl_ovar_msg_type &m) { return m.rfId == second; });
    }));
    EXPECT_EQ(driver->currentDevice(), DeviceDB::getDeviceIdGlobalOffset(kNopv) + second);
}
