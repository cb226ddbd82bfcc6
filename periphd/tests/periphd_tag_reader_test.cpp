// The Lq5 tag reader with the panel's own classes: keys and tags through the
// radio peer as radiod hands them over, security's answers published on the
// broker, the reader's feedback blocks to radiod, the requests to security
// and the events to the messenger on the broker spy.
#include "DevRsuState/DeviceRsu.h"
#include "Ovar1Cipher.h"
#include "board_time.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "magnets/Magnet.h"
#include "outputs/Danalock.h"
#include "periphd_families.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem_runtimeFlags.h"
#include "tag_readers/Lq5.h"
#include "vtllog_capture.h"

#include <array>

using namespace periphdtest;

namespace {

constexpr uint8_t kReader = 2;
constexpr uint32_t kReaderSerial = 0x28000002;
constexpr uint8_t kReaderGlobalId = TAGREADERS_GLOBAL_ID_OFFSET + kReader;
constexpr uint32_t kLq5 = RF_API_DEV_TYPE_LQ5;
constexpr uint8_t kKeyFull = 1;  // upper left: full arm
constexpr uint8_t kKeyDay = 2;   // lower left: day arm
constexpr uint8_t kKeyReset = 15;
constexpr uint8_t kKeyCenter = 5; // configured without a function below

// The tags of the users (user-interface ids 10 to 15).
struct TagUser {
    int id;
    uint64_t serial;
    uint8_t level;
};
constexpr TagUser kStandard{10, 0x1122334455667788ull, USERINTERFACE_LEVEL_STANDARD};
constexpr TagUser kFullOnly{11, 0x2122334455667788ull, USERINTERFACE_LEVEL_FULL_ARM};
constexpr TagUser kAccess{12, 0x3122334455667788ull, USERINTERFACE_LEVEL_ACCESS_ONLY};
constexpr TagUser kPerimeterUser{13, 0x4122334455667788ull, USERINTERFACE_LEVEL_PERIMETER};
constexpr TagUser kAnnexUser{14, 0x5122334455667788ull, USERINTERFACE_LEVEL_ANNEX};
constexpr TagUser kShortUid{15, 0x00000000A1B2C3D4ull, USERINTERFACE_LEVEL_STANDARD};
constexpr uint64_t kUnknownTag = 0x0BADBADBADBADBADull;

using Request = std::array<uint32_t, 7>; // the seven words of a request to security
using Block = std::vector<uint8_t>;

class TagReaderTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr); // the panel's own classes
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0); // the reader's timers move when the test moves them
        readerId = learn(kReader, kReaderSerial, kLq5);
        ASSERT_EQ(readerId, kReaderGlobalId);
        shm->Devices[readerId].constData.CD_softwareVersion = 6; // the current protocol, no secure tags
        tagreaders_tbl_t &r = shm->TagReaders[kReader];
        r.tagReaders_lq5_functionality = 1;
        r.tagReaders_lq5_upperLeft = TR_BUTTON_FULL_ARM;
        r.tagReaders_lq5_lowerLeft = TR_BUTTON_DAY_ARM;
        r.tagReaders_lq5_lowerRight = TR_BUTTON_PERIMETER_ARM;
        r.tagReaders_lq5_upperRight = TR_BUTTON_ANNEX_ARM;
        r.tagReaders_lq5_center = TR_BUTTON_NONE;
        r.tagReaders_lq5_enableBeeps = 1;
        r.tagReaders_lq5_enableExitBeeps = 1;
        r.tagReaders_lq5_enableEntryBeeps = 0;
        shm->timerDelay.timerDelay_exitTimer = 30;
        shm->timerDelay.timerDelay_partArmExitTimer = 20;
        shm->miscellaneous.miscellaneous_alwaysSendArmDisarm = 1; // UCU without an attended user
        shm->panelParameters.panel_efmLq5_tagBlockingPeriod = 15;
        for (const TagUser &u : {kStandard, kFullOnly, kAccess, kPerimeterUser, kAnnexUser, kShortUid}) {
            userinterfaces_tbl_t &ui = shm->userInterfaces[u.id];
            ui.userInterfaces_id = static_cast<uint8_t>(u.id);
            ui.userInterfaces_type = USERINTERFACE_TYPE_TAG;
            ui.userInterfaces_serialNumber = u.serial;
            ui.userInterfaces_securityLevel = u.level;
            ui.userInterfaces_active = 1;
            ui.userInterfaces_attendance = 0;
        }
        for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
            shm->controlPanelStatus.partitions[p].state = STATE_DISARM;
            shm->controlPanelStatus.partitions[p].armedAfterAlarm = 0;
        }
    }

    Lq5 *reader() { return device<Lq5>(kReader, kLq5); }
    void authenticationMode(bool on) { shm->TagReaders[kReader].tagReaders_lq5_functionality = on ? 2 : 1; }
    void state(sec_partition p, sec_state s) { shm->controlPanelStatus.partitions[p].state = s; }

    /* The reader's message as radiod hands it over (a new number each time). */
    mdl_ovar_msg_type message(uint8_t subOpcode, const std::vector<uint8_t> &payload)
    {
        mdl_ovar_msg_type m = ovar1Message(kReader, kLq5, kReaderSerial, 5, subOpcode, ++number);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return m;
    }
    void send(const mdl_ovar_msg_type &m) { ASSERT_TRUE(peer->sendRadioMessage(m)); }
    void key(uint8_t code) { send(message(2, {code, 1})); }
    static std::vector<uint8_t> uidRecord(uint64_t serial, bool eightBytes = true)
    {
        std::vector<uint8_t> record = {static_cast<uint8_t>(eightBytes ? 10 : 6), 0};
        for (int i = eightBytes ? 7 : 3; i >= 0; --i) {
            record.push_back(static_cast<uint8_t>(serial >> (8 * i)));
        }
        return record;
    }
    void tag(uint64_t serial, bool eightBytes = true) { send(message(3, uidRecord(serial, eightBytes))); }
    void clone(uint64_t serial) { send(message(12, uidRecord(serial))); }

    /* Security's state change, as its multicast reaches periphd. */
    void answer(sec_partition p, uint32_t update, uint32_t reason = 20)
    {
        std::vector<uint8_t> data(SEC_MQTT_OUTPUT_MSG_SIZE, 0);
        const uint32_t words[3] = {p, update, reason};
        std::memcpy(data.data(), words, sizeof words);
        command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER, data);
    }

    /* Everything handed to periphd so far was handled, and what it
     * published has reached the spy (one client: records arrive in order). */
    void settle()
    {
        const size_t before = capture.count("Print DB is requested");
        command(TOPIC_DEVICE_MANAGER, PERIPHD_PRINT_DB, {});
        ASSERT_TRUE(waitFor([&] { return capture.count("Print DB is requested") > before; }));
        { RegistryLock registry = lockRegistry(); }
        const uint16_t marker = static_cast<uint16_t>(0xE000 + ++markers);
        ASSERT_TRUE(Device::publishFrontd(FRONTD_INDICATION, marker));
        ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            return std::any_of(all.begin(), all.end(), [&](const paneltest::SpyRecord &r) {
                return r.topic == "Process/FRONTD_TOPIC" && r.data.size() == 2 && (r.data[0] | r.data[1] << 8) == marker;
            });
        }));
    }

    /* The requests to security so far. */
    std::vector<Request> requests()
    {
        std::vector<Request> out;
        for (const auto &r : spy->recordsOn("Process/SECURITY_MANAGER")) {
            if (r.sender == "PERIPHD" && r.command == 0 && r.data.size() == SEC_INPUT_MSG_SIZE) {
                Request q{};
                std::memcpy(q.data(), r.data.data(), r.data.size());
                out.push_back(q);
            }
        }
        return out;
    }
    /* The feedback blocks sent to the reader so far. */
    std::vector<Block> blocks()
    {
        std::vector<Block> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 5, 1)) {
            if (m.rfId == kReader) {
                out.emplace_back(m.payload, m.payload + m.payloadLength);
            }
        }
        return out;
    }
    /* The user events since the start (UCU, UAC, UCC, SRC): code and data. */
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const auto &r : msme(spy->records())) {
            const std::string t = textOf(r);
            const std::string code = t.size() > 25 ? t.substr(22, 3) : std::string();
            if (code == "UCU" || code == "UAC" || code == "UCC" || code == "SRC") {
                out.push_back(t.substr(22));
            }
        }
        return out;
    }
    size_t indications(uint16_t id)
    {
        size_t n = 0;
        for (const auto &r : spy->recordsOn("Process/FRONTD_TOPIC")) {
            n += r.command == FRONTD_INDICATION && r.data == std::vector<uint8_t>{static_cast<uint8_t>(id),
                                                                                 static_cast<uint8_t>(id >> 8)};
        }
        return n;
    }
    uint32_t scenario() { return reader()->currentScenario->id(); }

    static Request request(uint32_t partition, uint32_t cmd)
    {
        return {partition, MAX_PARTITION_ID, cmd, 0, 1, 0, 0};
    }
    static Block block(std::vector<std::vector<uint8_t>> items)
    {
        Block b = {0, 0, static_cast<uint8_t>(items.size())};
        for (const auto &i : items) {
            b.insert(b.end(), i.begin(), i.end());
        }
        return b;
    }

    vtllog::Capture capture;
    int32_t readerId = 0;
    uint8_t number = 0;
    unsigned markers = 0;
};

std::string ucu(uint32_t action, uint32_t user)
{
    char text[16];
    std::snprintf(text, sizeof text, "UCU%u1%03u%03u", action, kReader, user);
    return text;
}

// ---- Free mode: a key arms ------------------------------------------------------------------------

TEST_F(TagReaderTest, FreeModeKeyArmsAndTheExitTimeShowsTheGoodArmBlock)
{
    startManager();
    ASSERT_NE(reader(), nullptr);
    key(kKeyFull);
    settle();
    EXPECT_EQ(requests(), std::vector<Request>{request(PARTITION_FULL, SEC_CMD_ARM_PARTITION)});
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 10);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, 99u);
    EXPECT_TRUE(capture.contains("[ LQ5 BUTTON EVENT ] Lq5Id [ 2 ] BUTTON [ TR_LEFT_BUTTON_CMD ]",
                                 VTLLOG_KIND_SYSTEM_EVENT));
    EXPECT_EQ(scenario(), TR_FULL_ARM_SCENARIO);

    // Security starts the exit time: good beep, the blinking full light for
    // the delay + 1, the exit beeps, the tone, the good beep at the end.
    state(PARTITION_FULL, STATE_EXIT_TIME);
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    settle();
    ASSERT_EQ(blocks().size(), 1u);
    EXPECT_EQ(blocks()[0], block({{0, 7, 5, 0}, {0, 1, 4, 31}, {1, 7, 8, 30}, {0, 7, 11, 30}, {31, 7, 5, 0}}));
    EXPECT_EQ(events(), std::vector<std::string>{ucu(E_ARM_ACTION_TYPE_FULL_ARM, 0)});
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
    EXPECT_TRUE(reader()->armSentByMe);
    EXPECT_TRUE(reader()->exitBeepsPlayed);

    // With the certification report the arming waits for the exit time's
    // end: no UCU now, an entry in the report's list.
    shm->panelParameters.entryExitDeviceAccordingToCertification = 1;
    state(PARTITION_FULL, STATE_DISARM);
    key(kKeyFull);
    state(PARTITION_FULL, STATE_EXIT_TIME);
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    settle();
    EXPECT_EQ(events().size(), 1u);
    const std::vector<QubpBackendReports::sUcuInfo_s> held = QubpBackendReports::getInstance()->ucuInfo();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].user, kReaderGlobalId);
    EXPECT_EQ(held[0].action, E_ARM_ACTION_TYPE_FULL_ARM);
    EXPECT_EQ(held[0].interface, 0u);
    EXPECT_EQ(held[0].partition, PARTITION_FULL);
}

} // namespace
