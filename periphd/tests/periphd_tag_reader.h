// The tag readers' bench: the panel's own classes with a learned Lq5, keys
// and tags through the radio peer as radiod hands them over, security's
// answers published on the broker, and what periphd sent: the reader's
// feedback blocks to radiod, the requests to security, the events to the
// messenger and the panel's indications on the broker spy.
#ifndef PERIPHD_TESTS_PERIPHD_TAG_READER_H
#define PERIPHD_TESTS_PERIPHD_TAG_READER_H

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

#include "periphd_fixture.h"

#include <array>

namespace tagreadertest {

using namespace periphdtest;

constexpr uint8_t kReader = 2;
constexpr uint32_t kReaderSerial = 0x28000002;
constexpr uint8_t kReaderGlobalId = TAGREADERS_GLOBAL_ID_OFFSET + kReader;
constexpr uint32_t kLq5 = RF_API_DEV_TYPE_LQ5;
constexpr uint8_t kKeyFull = 1; // upper left: full arm
constexpr uint8_t kKeyDay = 2;  // lower left: day arm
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
constexpr uint16_t kMarkerCommand = 0x7E57; // a record to radiod that only the test sends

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

    /* Everything handed to periphd so far was handled, what it published
     * has reached the spy (one client: records arrive in order) and what it
     * gave radiod the radio peer (one queue). */
    void settle()
    {
        const size_t before = capture.count("Print DB is requested");
        command(TOPIC_DEVICE_MANAGER, PERIPHD_PRINT_DB, {});
        ASSERT_TRUE(waitFor([&] { return capture.count("Print DB is requested") > before; }));
        {
            RegistryLock registry = lockRegistry();
        }
        Device::waitFrontdRefreshesSent();
        const uint16_t marker = static_cast<uint16_t>(0xE000 + ++markers);
        ASSERT_TRUE(Device::publishFrontd(FRONTD_INDICATION, marker));
        ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            return std::any_of(all.begin(), all.end(), [&](const paneltest::SpyRecord &r) {
                return r.topic == "Process/FRONTD_TOPIC" && r.data.size() == 2 &&
                       (r.data[0] | r.data[1] << 8) == marker;
            });
        }));
        ASSERT_EQ(PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, kMarkerCommand, &marker, sizeof marker), 0);
        ASSERT_TRUE(peer->waitFor([&](const std::vector<sim::PeerRecord> &all) {
            return std::any_of(all.begin(), all.end(), [&](const sim::PeerRecord &r) {
                return r.command == kMarkerCommand && r.data.size() == 2 && (r.data[0] | r.data[1] << 8) == marker;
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
            n += r.command == FRONTD_INDICATION &&
                 r.data == std::vector<uint8_t>{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
        }
        return n;
    }
    uint32_t scenario() { return reader()->currentScenario->id(); }
    bool running(const std::unique_ptr<CTimer<TagReader>> &timer) { return TagReader::isRunning(*timer); }
    /* Back to sleep between the rows of a table, the last tag forgotten. */
    void toSleep()
    {
        RegistryLock registry = lockRegistry();
        reader()->currentScenario->StopScenario(*reader(), true);
        reader()->tagValidTimer->Stop();
        reader()->lastTagSerial = 0;
    }
    /* Steps board time and waits until the expiries it caused are handled. */
    void advance(uint64_t ms)
    {
        ASSERT_EQ(board_timeAdvance(ms), 0);
        ASSERT_TRUE(waitFor([&] {
            RegistryLock registry = lockRegistry();
            return !running(reader()->waitTagPresentTimer) && !running(reader()->forceTimer) &&
                   !running(reader()->tagValidTimer) && !running(reader()->tagBlockTimer);
        }));
        settle();
    }

    static Request request(uint32_t partition, uint32_t cmd) { return {partition, MAX_PARTITION_ID, cmd, 0, 1, 0, 0}; }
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

/* The reader's linked lock, its door in the perimeter partition only. */
constexpr uint8_t kLock = 1;
constexpr uint8_t kDoor = 3;

class TagDisarmTest : public TagReaderTest {
  protected:
    void SetUp() override
    {
        TagReaderTest::SetUp();
        // The reader's linked lock, its door in the perimeter partition only.
        door = learn(kDoor, 0x39000003, types::Magnet);
        lock = learn(kLock, 0x57000001, types::Danalock);
        shm->Devices[door].constData.CD_softwareVersion = 2;
        shm->Devices[lock].constData.CD_softwareVersion = 2;
        shm->Devices[door].status._supervisory = shm->Devices[lock].status._supervisory = 1;
        rfdetectors_tbl_t &d = shm->detectors[kDoor];
        d.rfDetectors_magnetParams_magnet = 1;
        d.zoneMode.scenario_perimetral = 1;
        d.zoneMode.scenario_full = d.zoneMode.scenario_scenario1 = d.zoneMode.scenario_scenario2 = 0;
        d.zoneMode.scenario_annex = 0;
        shm->rfOutputs[kLock].rfOutputs_common_enabled = 1;
        shm->rfOutputs[kLock].rfOutputs_dlck_linkedMagnet = kDoor;
        shm->TagReaders[kReader].tagReaders_linkedDanalockForUnlock = kLock;
    }
    void disarmAll()
    {
        for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
            shm->controlPanelStatus.partitions[p].state = STATE_DISARM;
            shm->controlPanelStatus.partitions[p].armedAfterAlarm = 0;
        }
    }
    /* The unlock commands the door lock was given. */
    size_t unlocks()
    {
        size_t n = 0;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 21, 4)) {
            n += m.payload[0] == 0 ? 1 : 0;
        }
        return n;
    }
    std::vector<std::vector<uint8_t>> published(const std::string &topic, uint16_t code)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &r : spy->recordsOn(topic)) {
            if (r.command == code && r.sender == "PERIPHD") {
                out.push_back(r.data);
            }
        }
        return out;
    }

    int32_t door = 0;
    int32_t lock = 0;
};

inline std::string ucu(uint32_t action, uint32_t user)
{
    char text[16];
    std::snprintf(text, sizeof text, "UCU%u1%03u%03u", action, kReader, user);
    return text;
}

} // namespace tagreadertest

#endif
