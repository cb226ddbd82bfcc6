// The keyfobs with the panel's own classes: Ux3 buttons through the real
// payload cipher and their answers (LED pictures) to the radio peer; the
// security requests, the station's user events and the front panel's beeps
// on the broker spy; security's answers published by the test. Keyfobs 1 to
// 3 belong to users of levels 1, 2 and 4.
#include "Ovar1Cipher.h"
#include "board_seams.h"
#include "board_time.h"
#include "db_KeyFobs.h"
#include "db_Users.h"
#include "frontd_vtl.h"
#include "jsonprotocol_vtl.h"
#include "keyfobs/KeyFob.h"
#include "keyfobs/UX2Scenarios.h"
#include "keyfobs/UX3Scenarios.h"
#include "periphd_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <memory>

using namespace periphdtest;

namespace {

constexpr uint8_t kUx3 = RF_API_DEV_TYPE_UX3;
constexpr uint32_t kSerial[] = {0, 0x3D000101, 0x3D000102, 0x3D000103};
constexpr uint8_t kUser[] = {0, 2, 3, 4};
constexpr uint8_t kLevel[] = {0, STANDARD_SECURITY_LEVEL, PERIMETER_SECURITY_LEVEL, ACCESS_ONLY_SECURITY_LEVEL};
constexpr uint8_t kOpenMagnet = 9;            // a detector's local id
constexpr uint16_t kLowBatteryBit = 1u << 13; // of a first-generation status word
// Buttons.
constexpr uint8_t kFullArm = 50, kDisarm = 52, kStatus = 53, kDoorButton = 54, kPanic = 55, kPela2 = 56, kAnnexArm = 57,
                  kLongArm = 58;

std::vector<uint8_t> bytesOf(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

// One answer frame a keyfob was given.
struct Reply {
    uint8_t code;
    std::vector<uint8_t> payload;
    uint8_t openRx;
};

class KeyfobTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr); // the panel's own classes
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0); // the 2-s and 30-s windows move when the test moves them
        for (uint8_t id = 1; id <= 3; ++id) {
            ASSERT_GT(vtldb_addDevice(id, kSerial[id], 1, kUx3, LEARNED_STATE_LEARNED, kUser[id]), 0);
            userinterfaces_tbl_t &ui = shm->userInterfaces[kUser[id]];
            ui.userInterfaces_securityLevel = kLevel[id];
            ui.userInterfaces_attendance = 1; // the station hears this user's arms and disarms
            ui.userInterfaces_linkedDanalockForUnlock = 6;
            ui.userInterfaces_linkedDanalockForLock1 = 7;
        }
        for (uint32_t p = PARTITION_FULL; p < MAX_PARTITION_ID; ++p) {
            shm->controlPanelStatus.partitions[p].state = STATE_DISARM;
        }
    }
    Ux3 *keyfob(uint8_t id) { return device<Ux3>(id, kUx3); }

    /* A button press as the keyfob sends it: enciphered with its sequence. */
    static mdl_ovar_msg_type button(uint8_t id, uint8_t code, uint8_t number, uint32_t sequence)
    {
        mdl_ovar_msg_type m = ovar1Message(id, kUx3, kSerial[id], 0, code, number);
        EXPECT_EQ(ovar1DeviceEncryption(&m, sequence, kSerial[id]), 0u);
        return m;
    }
    void press(uint8_t id, uint8_t code, uint8_t number, uint32_t sequence)
    {
        ASSERT_TRUE(peer->sendRadioMessage(button(id, code, number, sequence)));
    }
    /* An unenciphered button (only the status button is taken so). */
    void plain(uint8_t id, uint8_t code, uint8_t number, uint16_t status = 0)
    {
        ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(id, kUx3, kSerial[id], 8, code, number, status)));
    }
    /* Security's state change, as it multicasts it. */
    void answer(uint32_t partition, uint32_t code, uint32_t reason = MAX_UPDATE_STATE_FAIL_REASON)
    {
        Sec_mqtt_output_msg m{};
        m.partition = partition;
        m.updateCode = code;
        m.failReason = reason;
        m.linkedPartition = MAX_PARTITION_ID;
        command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER,
                bytesOf(&m, sizeof m));
    }
    /* Security's answers to a whole disarm, in its order: the armed panic
     * partition and the other disarmed ones refuse as already disarmed,
     * then the full partition is disarmed. */
    void answerWholeDisarm()
    {
        for (uint32_t p : {PARTITION_PANIC, PARTITION_SAFETY, PARTITION_24_HOURS, PARTITION_PERIMETER, PARTITION_NIGHT,
                           PARTITION_DAY}) {
            answer(p, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_ALREADY_DISARM);
        }
        answer(PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    }

    /* The requests periphd sent security, as {partition, linked, command,
     * exit time, previous-state flag, device id, device type}. */
    std::vector<std::vector<uint32_t>> requests() const { return requestsIn(spy->records()); }
    static std::vector<std::vector<uint32_t>> requestsIn(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<std::vector<uint32_t>> out;
        for (const auto &r : records) {
            if (r.topic == "Process/SECURITY_MANAGER" && r.sender == "PERIPHD" &&
                r.data.size() == sizeof(Sec_input_msg)) {
                Sec_input_msg m;
                std::memcpy(&m, r.data.data(), sizeof m);
                out.push_back({m.partition, m.linkedPartition, m.command, m.exitTime, m.updatePrevState, m.deviceId,
                               m.deviceType});
            }
        }
        return out;
    }
    bool waitRequests(size_t n)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return requestsIn(all).size() >= n; });
    }
    /* The front panel's indications periphd asked for. */
    std::vector<uint16_t> indications() const { return indicationsIn(spy->records()); }
    static std::vector<uint16_t> indicationsIn(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<uint16_t> out;
        for (const auto &r : records) {
            if (r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_INDICATION && r.data.size() == 2) {
                out.push_back(static_cast<uint16_t>(r.data[0] | r.data[1] << 8));
            }
        }
        return out;
    }
    /* The answer frames of a keyfob, in order. */
    std::vector<Reply> replies(uint8_t id) const { return repliesIn(peer->received(), id); }
    static std::vector<Reply> repliesIn(const std::vector<sim::PeerRecord> &records, uint8_t id)
    {
        std::vector<Reply> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(records, 8)) {
            if (m.rfId == id && m.deviceType == kUx3) {
                out.push_back(
                    {m.subOpcode, std::vector<uint8_t>(m.payload, m.payload + m.payloadLength), m.openRxTime});
            }
        }
        return out;
    }
    bool waitReplies(uint8_t id, size_t n)
    {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &all) { return repliesIn(all, id).size() >= n; });
    }
    /* Everything sent before is handled and published: a status press of a
     * keyfob and its answer frame and front-panel indication. */
    void barrier(uint8_t id = 1, uint16_t status = 0)
    {
        const size_t frames = replies(id).size();
        const auto shown = [](const std::vector<paneltest::SpyRecord> &all) {
            const std::vector<uint16_t> i = indicationsIn(all);
            return static_cast<size_t>(std::count(i.begin(), i.end(), FRONTD_INDICATION_OPERATIONAL_LED_ON));
        };
        const size_t before = shown(spy->records());
        plain(id, kStatus, static_cast<uint8_t>(200 + barriers_++), status);
        ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return shown(all) > before; }));
        if (kLevel[id] != ACCESS_ONLY_SECURITY_LEVEL) {
            ASSERT_TRUE(waitReplies(id, frames + 1));
        }
    }
    /* Steps board time (the keyfob windows) once the message thread let go. */
    static void advanceMs(int64_t ms)
    {
        RegistryLock registry = lockRegistry();
        ASSERT_EQ(board_timeAdvance(ms), 0);
    }
    /* The sequence number the key_fobs table holds for a keyfob. */
    uint32_t storedSequence(uint8_t id)
    {
        std::unique_ptr<shared_memory_s> copy(new shared_memory_s());
        EXPECT_EQ(vtldb_getKeyFobs(copy.get(), id), 0u);
        return copy->Devices[KEYFOBS_GLOBAL_ID_OFFSET + id].lastSequenceNumber;
    }
    void setState(uint32_t partition, sec_state state) { shm->controlPanelStatus.partitions[partition].state = state; }
    bool waitUcu(size_t n) { return waitCode("UCU", n); }
    /* The user-action events: code and data ("UCU" action, kind 2 for a
     * keyfob, 000, the user). */
    std::vector<std::string> ucus() const
    {
        std::vector<std::string> out;
        for (const auto &r : msme(spy->records())) {
            if (codeOf(r) == "UCU") {
                out.emplace_back(reinterpret_cast<const char *>(r.data.data()) + POSESE_PREFIX_SIZE + 22,
                                 r.data.size() - POSESE_PREFIX_SIZE - 22);
            }
        }
        return out;
    }

    int barriers_ = 0;
};

const std::vector<uint8_t> kLed3 = {0x01, 0x00, 0x03}; // disarmed

} // namespace

TEST_F(KeyfobTest, Ux3DisarmIsAnsweredWithinTwoSecondsAndItsRepeatGetsTheStatus)
{
    startManager();
    ASSERT_NE(keyfob(1), nullptr);
    // The panel is disarmed: the linked door unlocks first, then the
    // disarm of every partition goes out; the number is stored at once.
    press(1, kDisarm, 1, 5);
    ASSERT_TRUE(waitRequests(1));
    EXPECT_EQ(requests()[0], (std::vector<uint32_t>{MAX_PARTITION_ID, MAX_PARTITION_ID, SEC_CMD_DISARM, 0, 1, 0, 0}));
    EXPECT_EQ(shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + 1].lastSequenceNumber, 5u);
    EXPECT_EQ(storedSequence(1), 5u);
    std::vector<uint8_t> door;
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_SET_DANALOCK_MODE, &door));
    EXPECT_EQ(door, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 6, 7, 0, 0, 0, 0, 0, 0}));
    const std::vector<paneltest::SpyRecord> before = spy->records();
    const auto at = [&](const std::string &topic) {
        return std::find_if(before.begin(), before.end(),
                            [&](const paneltest::SpyRecord &r) { return r.topic == topic; }) -
               before.begin();
    };
    EXPECT_LT(at("Process/DEVICE_MANAGER"), at("Process/SECURITY_MANAGER"));

    // Security's answers within 2 s: UCU 6 for the full partition, and the
    // keyfob's LED 3 once the panic partition's change came.
    advanceMs(1000);
    answerWholeDisarm();
    ASSERT_TRUE(waitReplies(1, 1));
    ASSERT_TRUE(waitUcu(1));
    const std::vector<Reply> first = replies(1);
    EXPECT_EQ(first[0].code, KF_REPLY_REQUEST_APPROVED);
    EXPECT_EQ(first[0].payload, kLed3);
    EXPECT_EQ(ucus(), std::vector<std::string>{"UCU62000002"});

    // The same frame again (the keyfob did not hear its answer): the status
    // picture, no second request.
    press(1, kDisarm, 1, 5);
    ASSERT_TRUE(waitReplies(1, 2));
    EXPECT_EQ(replies(1)[1].code, KF_REPLY_STATUS);
    // A later disarm whose answer comes after 2 s gets no answer.
    press(1, kDisarm, 2, 6);
    ASSERT_TRUE(waitRequests(2));
    advanceMs(3000);
    answerWholeDisarm();
    barrier(2);
    EXPECT_EQ(replies(1).size(), 2u);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(storedSequence(1), 6u);
}

TEST_F(KeyfobTest, ARecordedDisarmReplayedAfterANewerCommandActsOnNothing)
{
    startManager();
    vtllog::Capture capture;
    const mdl_ovar_msg_type recorded = button(1, kDisarm, 1, 7);
    ASSERT_TRUE(peer->sendRadioMessage(recorded));
    ASSERT_TRUE(waitRequests(1));
    press(1, kFullArm, 2, 8); // a newer command
    ASSERT_TRUE(waitRequests(2));
    // The recorded disarm played again later: refused, reported, the stored
    // number stays; a frame that repeats the last number but not its
    // message (another sequence number, a broken signature) is nobody's.
    ASSERT_TRUE(peer->sendRadioMessage(recorded));
    mdl_ovar_msg_type older = button(1, kFullArm, 2, 7);
    ASSERT_TRUE(peer->sendRadioMessage(older));
    mdl_ovar_msg_type forged = button(1, kFullArm, 2, 8);
    forged.payload[3] ^= 0x5A;
    ASSERT_TRUE(peer->sendRadioMessage(forged));
    barrier(2);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_TRUE(replies(1).empty());
    EXPECT_EQ(storedSequence(1), 8u);
    EXPECT_TRUE(waitCode("SRA", 1));
    EXPECT_TRUE(capture.contains("Invalid sequence number. Device type 0x3D id 1 storedSeq:8. receviedSeq:7"));
}

TEST_F(KeyfobTest, ANumberIsTakenOnlyAsAContinuationOfTheCounterRoundItsTop)
{
    startManager();
    // (stored, received): a number is taken within a window above the
    // stored one, counted round the 24-bit top; the numbers of the cycle
    // before a wrap stay refused.
    constexpr uint32_t kTop = (1u << 24) - 1;
    struct Case {
        uint32_t stored;
        uint32_t received;
        bool taken;
    };
    const Case cases[] = {
        {kTop - 1000, kTop, true},        // the cycle goes on to its top
        {kTop, 1, true},                  // ... and over it
        {16776300, 5, true},              // a wrap a few messages on
        {16776215, 1000, true},           // 2001 on, round the top
        {kTop, kTop, false},              // the same number
        {kTop, kTop - 1, false},          // an older one
        {kTop, 0, false},                 // 0 is never taken
        {5, kTop, false},                 // after a wrap: the cycle before it
        {5, 16776300, false},             // ... anywhere in it
        {1000, 16777000, false},          // ... seen from a few numbers on
        {16776300, 16000000, false},      // an older one far back
        {10000000, 100, false},           // a number of the keyfob's youth
        {100, 100 + 65536, true},         // the window's end
        {100, 100 + 65537, false},        // beyond it
        {kTop - 100, 65536 - 101, true},  // the window's end round the top
        {kTop - 100, 65536 - 100, false}, // beyond it
        {0, 12345678, true},              // not heard since it was learned
    };
    uint8_t number = 0;
    for (const Case &c : cases) {
        uint32_t stored = c.stored;
        mdl_ovar_msg_type m = button(1, kDisarm, ++number, c.received);
        EXPECT_EQ(ovar1Decryption(&m, &stored, kSerial[1]), c.taken ? 0u : 4u) << c.stored << " " << c.received;
        EXPECT_EQ(stored, c.taken ? c.received : c.stored) << c.stored << " " << c.received;
    }
}

TEST_F(KeyfobTest, AfterTheCounterWrapsAFrameOfTheOldCycleActsOnNothing)
{
    ASSERT_EQ(vtldb_ModifyKeyFobDeviceLastSeqNum(16777000, 1), 0u);
    startManager();
    // A disarm near the counter's top, recorded; the counter runs over its
    // top and the keyfob arms with a number of the new cycle.
    const mdl_ovar_msg_type recorded = button(1, kDisarm, 1, 16777100);
    ASSERT_TRUE(peer->sendRadioMessage(recorded));
    ASSERT_TRUE(waitRequests(1));
    press(1, kFullArm, 2, 5);
    ASSERT_TRUE(waitRequests(2));
    EXPECT_EQ(requests()[1][2], static_cast<uint32_t>(SEC_CMD_ARM_PARTITION));
    // The recorded disarm played again: no request, reported, the stored
    // number stays.
    mdl_ovar_msg_type replayed = recorded;
    replayed.msgNumber = 3; // not a repeat of the last message
    ASSERT_TRUE(peer->sendRadioMessage(replayed));
    barrier(2);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_TRUE(waitCode("SRA", 1));
    EXPECT_EQ(storedSequence(1), 5u);
}

TEST_F(KeyfobTest, AWholeDisarmIsAnsweredWhateverThePanicPartitionAnswers)
{
    startManager();
    // The panic partition comes back to armed (from an alarm, or on a new
    // board), or refuses as already there; the others were disarmed.
    struct Case {
        const char *what;
        uint32_t code;
        uint32_t reason;
    };
    const Case cases[] = {
        {"back to armed", SECURITY_UPDATE_TO_ARM_STATE_CMD, MAX_UPDATE_STATE_FAIL_REASON},
        {"already at rest", SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_ALREADY_DISARM},
    };
    uint8_t number = 0;
    for (const Case &c : cases) {
        const size_t sent = requests().size();
        const size_t frames = replies(1).size();
        ++number;
        press(1, kDisarm, number, number);
        ASSERT_TRUE(waitRequests(sent + 1)) << c.what;
        answer(PARTITION_PANIC, c.code, c.reason);
        answer(PARTITION_FULL, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_ALREADY_DISARM);
        ASSERT_TRUE(waitReplies(1, frames + 1)) << c.what;
        EXPECT_EQ(replies(1).back().code, KF_REPLY_REQUEST_APPROVED) << c.what;
        EXPECT_EQ(replies(1).back().payload, kLed3) << c.what;
        advanceMs(3000);
    }
}

TEST_F(KeyfobTest, RefusedButtonsProduceNothing)
{
    shm->userInterfaces[kUser[2]].userInterfaces_active = 0;
    startManager();
    vtllog::Capture capture;
    plain(1, kFullArm, 1); // only the status may come unenciphered
    mdl_ovar_msg_type broken = button(1, kFullArm, 2, 3);
    broken.payload[0] ^= 0xFF; // does not decipher
    ASSERT_TRUE(peer->sendRadioMessage(broken));
    press(1, kPela2, 3, 4);   // a button without a scenario
    press(2, kFullArm, 1, 1); // its user is not active
    barrier(1);
    EXPECT_TRUE(requests().empty());
    ASSERT_EQ(replies(1).size(), 1u); // the barrier's
    EXPECT_TRUE(replies(2).empty());
    EXPECT_EQ(capture.count("[ UX3 BUTTON EVENT ]", VTLLOG_KIND_SYSTEM_EVENT), 1u); // the barrier's
    EXPECT_TRUE(capture.contains("Ux3: Unsupported not encrypted command"));
    EXPECT_TRUE(capture.contains("KeyFob user is not active. Ignoring the command"));
}

TEST_F(KeyfobTest, TheUsersLevelDecidesWhatAnArmDoes)
{
    startManager();
    vtllog::Capture capture;
    press(2, kFullArm, 1, 1); // a perimeter user's full arm arms the perimeter
    ASSERT_TRUE(waitRequests(1));
    EXPECT_EQ(requests()[0],
              (std::vector<uint32_t>{PARTITION_PERIMETER, MAX_PARTITION_ID, SEC_CMD_ARM_PARTITION, 0, 1, 0, 0}));
    press(3, kFullArm, 1, 1); // access only: the UAC event alone
    ASSERT_TRUE(waitCode("UAC", 1));
    setState(PARTITION_ANNEX, STATE_ARM);
    press(1, kAnnexArm, 1, 1); // the annex is armed already: nothing
    barrier(2);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_TRUE(capture.contains("Ux3: Executing access only exit"));
    setState(PARTITION_ANNEX, STATE_DISARM);
    press(1, kAnnexArm, 2, 2);
    ASSERT_TRUE(waitRequests(2));
    EXPECT_EQ(requests()[1][0], PARTITION_ANNEX);
    EXPECT_TRUE(replies(1).empty());
}

TEST_F(KeyfobTest, ALongPressForcesAFailedArmWithinThirtySeconds)
{
    startManager();
    ASSERT_NE(keyfob(1), nullptr);
    // A plain arm refused for an open zone: the bad beep and the status
    // picture, with the open-zone LED although no magnet is open.
    press(1, kFullArm, 1, 1);
    ASSERT_TRUE(waitRequests(1));
    answer(PARTITION_FULL, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN);
    ASSERT_TRUE(waitReplies(1, 1));
    EXPECT_EQ(replies(1)[0].code, KF_REPLY_STATUS);
    EXPECT_EQ(replies(1)[0].payload, (std::vector<uint8_t>{0x01, 0x40, 0x03}));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) { return !indicationsIn(all).empty(); }));
    EXPECT_EQ(indications(), (std::vector<uint16_t>{FRONTD_INDICATION_BAD_BEEP}));
    // The long press 30 s later forces it.
    advanceMs(30000);
    press(1, kLongArm, 2, 2);
    ASSERT_TRUE(waitRequests(2));
    EXPECT_EQ(requests()[1],
              (std::vector<uint32_t>{PARTITION_FULL, MAX_PARTITION_ID, SEC_CMD_FORCE_ARM_PARTITION, 0, 1, 0, 0}));

    // 31 s after a plain arm, after a disarm, or with a tamper open: the bad
    // beep and the status picture instead.
    struct Case {
        const char *what;
        uint8_t before;
        int64_t waitMs;
        bool tamper;
    };
    const Case cases[] = {{"31 s", kFullArm, 31000, false},
                          {"after a disarm", kDisarm, 1000, false},
                          {"tamper open", kFullArm, 1000, true}};
    uint8_t number = 3;
    uint32_t sequence = 3;
    for (const Case &c : cases) {
        shm->Devices[kOpenMagnet + RFDETECTORS_GLOBAL_ID_OFFSET].status._isTampered = c.tamper ? 1 : 0;
        shm->Devices[kOpenMagnet + RFDETECTORS_GLOBAL_ID_OFFSET].status._learned = c.tamper ? 1 : 0;
        const size_t sent = requests().size();
        const size_t frames = replies(1).size();
        const size_t beeps = indications().size();
        press(1, c.before, number++, sequence++);
        ASSERT_TRUE(waitRequests(sent + 1)) << c.what;
        advanceMs(c.waitMs);
        press(1, kLongArm, number++, sequence++);
        ASSERT_TRUE(waitReplies(1, frames + 1)) << c.what;
        ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            return indicationsIn(all).size() > beeps;
        })) << c.what;
        EXPECT_EQ(indications().back(), FRONTD_INDICATION_BAD_BEEP) << c.what;
        EXPECT_EQ(replies(1).back().code, KF_REPLY_STATUS) << c.what;
        EXPECT_EQ(requests().size(), sent + 1) << c.what;
        advanceMs(3000);
    }
}

TEST_F(KeyfobTest, TheDoubleArmFollowsTheFullArmWithThePerimeter)
{
    shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = 1;
    startManager();
    ASSERT_NE(keyfob(1), nullptr);
    const std::vector<uint32_t> perimeter = {PARTITION_PERIMETER, MAX_PARTITION_ID, SEC_CMD_ARM_PARTITION, 0, 1, 0, 0};
    // Each round: a full arm, the full partition in exit time, then the
    // perimeter's request.
    uint8_t round = 0;
    const auto fullThenPerimeter = [&] {
        advanceMs(3000);
        ++round;
        press(1, kFullArm, round, round);
        ASSERT_TRUE(waitRequests(2u * round - 1));
        answer(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
        ASSERT_TRUE(waitRequests(2u * round));
        EXPECT_EQ(requests()[2u * round - 1], perimeter);
    };
    // The perimeter in exit time: one answer with LEDs 0 and 2, UCU 1 and 4.
    fullThenPerimeter();
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    ASSERT_TRUE(waitReplies(1, 1));
    ASSERT_TRUE(waitUcu(2));
    EXPECT_EQ(replies(1)[0].code, KF_REPLY_REQUEST_APPROVED);
    EXPECT_EQ(replies(1)[0].payload, (std::vector<uint8_t>{0x44, 0x00, 0x03}));
    EXPECT_EQ(ucus(), (std::vector<std::string>{"UCU12000002", "UCU42000002"}));

    // The perimeter refused as empty: the full partition stays, UCU 1 only,
    // no beep.
    fullThenPerimeter();
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_EMPTY_PARTITION);
    ASSERT_TRUE(waitUcu(3));
    barrier(2);
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_EQ(replies(1).size(), 1u);
    const std::vector<uint16_t> shown = indications();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), FRONTD_INDICATION_BAD_BEEP), 0);
    EXPECT_EQ(ucus().size(), 3u);
    EXPECT_EQ(ucus().back(), "UCU12000002");
    for (const auto &r : msme(spy->records())) {
        uint16_t session = 0; // every report of the keyfob, this one too, in session 4095
        std::memcpy(&session, r.data.data() + offsetof(PoseseEvent, session), sizeof session);
        EXPECT_EQ(session, 4095) << codeOf(r);
    }

    // Another refusal of the perimeter takes everything back.
    fullThenPerimeter();
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN);
    ASSERT_TRUE(waitRequests(7));
    EXPECT_EQ(requests()[6], (std::vector<uint32_t>{MAX_PARTITION_ID, MAX_PARTITION_ID, SEC_CMD_DISARM, 0, 1, 0, 0}));
}

TEST_F(KeyfobTest, TheStatusPictureFollowsThePartitionsAndTheBattery)
{
    learn(kOpenMagnet, 0x39000009, RF_API_DEV_TYPE_TRUX);
    shm->detectors[kOpenMagnet].rfDetectors_magnetParams_magnet = 1;
    startManager();
    struct Case {
        const char *what;
        uint8_t keyfob;
        std::vector<std::pair<uint32_t, sec_state>> states;
        bool lowBattery;
        bool magnetOpen;
        bool alarmInMemory;
        std::vector<uint8_t> payload; // empty: no answer
    };
    const Case cases[] = {
        {"disarmed", 1, {}, false, false, false, {0x01, 0x00, 0x03}},
        {"low battery blinks", 1, {}, true, false, false, {0x02, 0x00, 0x03}},
        {"full armed", 1, {{PARTITION_FULL, STATE_ARM}}, false, false, false, {0x40, 0x00, 0x03}},
        {"full in exit time", 1, {{PARTITION_FULL, STATE_EXIT_TIME}}, false, false, false, {0x81, 0x00, 0x03}},
        {"annex armed", 1, {{PARTITION_ANNEX, STATE_ARM}}, false, false, false, {0x00, 0x01, 0x03}},
        {"alarm in memory", 1, {}, false, false, true, {0xA8, 0x00, 0x03}},
        {"open magnet", 1, {}, false, true, false, {0x01, 0x40, 0x03}},
        {"perimeter user", 2, {{PARTITION_PERIMETER, STATE_ARM}}, false, false, false, {0x04, 0x00, 0x03}},
        {"access only", 3, {{PARTITION_FULL, STATE_ARM}}, false, false, false, {}},
    };
    const uint8_t magnet = kOpenMagnet + RFDETECTORS_GLOBAL_ID_OFFSET;
    for (const Case &c : cases) {
        for (uint32_t p = PARTITION_FULL; p < MAX_PARTITION_ID; ++p) {
            setState(p, STATE_DISARM);
        }
        for (const auto &s : c.states) {
            setState(s.first, s.second);
        }
        shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + c.keyfob].status._lowBat = c.lowBattery ? 1 : 0;
        shm->Devices[magnet].status._isOpen = c.magnetOpen ? 1 : 0;
        shm->controlPanelStatus.partitions[PARTITION_DAY].alarmInMemory = c.alarmInMemory ? 1 : 0;
        const size_t frames = replies(c.keyfob).size();
        barrier(c.keyfob, c.lowBattery ? kLowBatteryBit : 0);
        const std::vector<Reply> r = replies(c.keyfob);
        if (c.payload.empty()) {
            EXPECT_EQ(r.size(), frames) << c.what;
            continue;
        }
        ASSERT_EQ(r.size(), frames + 1) << c.what;
        EXPECT_EQ(r.back().code, KF_REPLY_STATUS) << c.what;
        EXPECT_EQ(r.back().payload, c.payload) << c.what;
    }
}

TEST_F(KeyfobTest, TheLockWindowMarksTheLockConfigurationOnceItPassed)
{
    shm->ux3Lock.ux3Lock_enable = 1;
    shm->ux3Lock.ux3Lock_ux3UnlockTimeWindow = 1; // 10 s
    startManager();
    ASSERT_NE(keyfob(1), nullptr);
    const auto pending = [&] { return keyfob(1)->readStatus()._configurationUpdateRequired; };
    // The configuration every keyfob gets at start-up, answered.
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(1, kUx3, kSerial[1], 9, 2, 89)));
    ASSERT_TRUE(waitFor([&] { return pending() == 0; }));
    barrier(1); // the status press unlocks the keyfob
    advanceMs(9000);
    press(1, kFullArm, 1, 1); // 9 s later: inside the window, which it extends
    ASSERT_TRUE(waitRequests(1));
    EXPECT_EQ(pending(), 0u);
    advanceMs(9000);
    press(1, kFullArm, 2, 2);
    ASSERT_TRUE(waitRequests(2));
    EXPECT_EQ(pending(), 0u);
    advanceMs(10000); // the window passed: the lock configuration waits, the command runs
    press(1, kFullArm, 3, 3);
    ASSERT_TRUE(waitRequests(3));
    EXPECT_EQ(pending(), 16u);
    // The next status press sends it: its 5 bytes, the answer keeps the
    // keyfob listening.
    barrier(1);
    ASSERT_TRUE(
        peer->waitFor([](const std::vector<sim::PeerRecord> &all) { return !radioMessagesIn(all, 9, 1).empty(); }));
    const mdl_ovar_msg_type configuration = radioMessagesIn(peer->received(), 9, 1)[0];
    EXPECT_EQ(std::vector<uint8_t>(configuration.payload, configuration.payload + configuration.payloadLength),
              (std::vector<uint8_t>{1, 0, 0, 0, 10}));
    EXPECT_EQ(replies(1).back().openRx, 3);
    // The keyfob's answer to it clears the configuration.
    ASSERT_TRUE(peer->sendRadioMessage(ovar1Message(1, kUx3, kSerial[1], 9, 2, 90)));
    ASSERT_TRUE(waitFor([&] { return pending() == 0; }));
}

TEST_F(KeyfobTest, TheDoorButtonThePanicAndTheAnnexDisarm)
{
    startManager();
    // Door button: command 71 locks the linked locks, LED 5 blinks.
    press(1, kDoorButton, 1, 1);
    ASSERT_TRUE(waitReplies(1, 1));
    std::vector<uint8_t> door;
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_SET_DANALOCK_MODE, &door));
    EXPECT_EQ(door, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 6, 7, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(replies(1)[0].payload, (std::vector<uint8_t>{0x00, 0x20, 0x00}));
    press(3, kDoorButton, 1, 1); // access only: no lock, all LEDs off
    ASSERT_TRUE(waitReplies(3, 1));
    EXPECT_EQ(replies(3)[0].payload, (std::vector<uint8_t>{0x00, 0x00, 0x00}));

    // Panic: the request, and the blinking LEDs 1 and 2 with the alarm.
    press(1, kPanic, 2, 2);
    ASSERT_TRUE(waitRequests(1));
    EXPECT_EQ(requests()[0], (std::vector<uint32_t>{PARTITION_PANIC, MAX_PARTITION_ID, SEC_PANIC_EVENT, 0, 1, 0, 0}));
    answer(PARTITION_PANIC, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    ASSERT_TRUE(waitReplies(1, 2));
    EXPECT_EQ(replies(1)[1].payload, (std::vector<uint8_t>{0x28, 0x00, 0x05}));
    EXPECT_TRUE(waitCode("UPS", 1));

    // An annex arm, then a disarm within 2 s takes the annex back only;
    // 3 s after an annex arm the disarm is the whole panel's.
    advanceMs(3000);
    press(1, kAnnexArm, 3, 3);
    ASSERT_TRUE(waitRequests(2));
    setState(PARTITION_ANNEX, STATE_ARM);
    advanceMs(2000);
    press(1, kDisarm, 4, 4);
    ASSERT_TRUE(waitRequests(3));
    EXPECT_EQ(requests()[2],
              (std::vector<uint32_t>{PARTITION_ANNEX, MAX_PARTITION_ID, SEC_CMD_DISARM_PARTITION, 0, 1, 0, 0}));
    advanceMs(3000);
    setState(PARTITION_ANNEX, STATE_DISARM);
    press(1, kAnnexArm, 5, 5);
    ASSERT_TRUE(waitRequests(4));
    advanceMs(3000);
    press(1, kDisarm, 6, 6);
    ASSERT_TRUE(waitRequests(5));
    EXPECT_EQ(requests()[4][2], SEC_CMD_DISARM);
}

// ---- Ux2 --------------------------------------------------------------------

namespace {

constexpr uint8_t kUx2 = RF_API_DEV_TYPE_UX2_ALT;
constexpr uint8_t kUx2Id = 4;
constexpr uint32_t kUx2Serial = 0x87000104;
constexpr uint8_t kUx2User = 5;

class Ux2Test : public KeyfobTest {
  protected:
    void SetUp() override
    {
        KeyfobTest::SetUp();
        kitcore_testSetProductCodename(1);
        ASSERT_GT(vtldb_addDevice(kUx2Id, kUx2Serial, 1, kUx2, LEARNED_STATE_LEARNED, kUx2User), 0);
        ASSERT_EQ(vtldb_addUserInterface(kUx2User, kUx2Serial, USERINTERFACE_TYPE_KEY_FOB, STANDARD_SECURITY_LEVEL, 0,
                                         0, 0, 1, 1, 98, 0, 0, 0, 0, 0, 0, 0),
                  kUx2User);
        setHours("00:00-23:59", "00:00-23:59");
    }
    void setHours(const std::string &arm, const std::string &disarm)
    {
        users_tbl_t user{};
        std::snprintf(user.user_arm_main_hours, sizeof user.user_arm_main_hours, "%s", arm.c_str());
        std::snprintf(user.user_disarm_main_hours, sizeof user.user_disarm_main_hours, "%s", disarm.c_str());
        ASSERT_EQ(vtldb_insertUserByIndex(&user, kUx2User), 0u);
    }
    /* One minute two hours from now: not now. */
    static std::string notNow()
    {
        vtlutils_followBoardTimeZone();
        const time_t now = board_time();
        struct tm local {};
        localtime_r(&now, &local);
        int start = (local.tm_hour * 60 + local.tm_min + 120) % 1440;
        start = start > 1438 ? 10 : start;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", start / 60, start % 60, (start + 1) / 60,
                      (start + 1) % 60);
        return text;
    }
    void pressUx2(uint8_t code, uint8_t number)
    {
        mdl_ovar_msg_type m = ovar1Message(kUx2Id, kUx2, kUx2Serial, code, 0, number);
        m.protocol = MDL_OVAR2;
        ASSERT_TRUE(peer->sendRadioMessage(m));
    }
    /* The Ux2's answer frames: {code, payload...}. */
    std::vector<std::vector<uint8_t>> ux2Replies() const { return ux2RepliesIn(peer->received()); }
    static std::vector<std::vector<uint8_t>> ux2RepliesIn(const std::vector<sim::PeerRecord> &records)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(records)) {
            if (m.rfId == kUx2Id && m.deviceType == kUx2 && m.protocol == MDL_OVAR2) {
                std::vector<uint8_t> r = {m.opcode};
                r.insert(r.end(), m.payload, m.payload + m.payloadLength);
                out.push_back(r);
            }
        }
        return out;
    }
    bool waitUx2Replies(size_t n)
    {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &all) { return ux2RepliesIn(all).size() >= n; });
    }
    /* The records to the JSON module: {command, data}. */
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> json() const
    {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
        for (const auto &r : spy->records()) {
            if (r.topic == "Process/JsonProtocol") {
                out.emplace_back(r.command, r.data);
            }
        }
        return out;
    }
    std::vector<std::string> jsonSenders() const
    {
        std::vector<std::string> out;
        for (const auto &r : spy->records()) {
            if (r.topic == "Process/JsonProtocol") {
                out.push_back(r.sender);
            }
        }
        return out;
    }
    bool waitJson(size_t n)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            return std::count_if(all.begin(), all.end(), [](const paneltest::SpyRecord &r) {
                       return r.topic == "Process/JsonProtocol";
                   }) >= static_cast<long>(n);
        });
    }
    static std::vector<uint8_t> armEvent(uint32_t partition, uint8_t delayed)
    {
        S_Json_ArmEvent e{};
        e.deviceId = kUx2Id;
        e.deviceType = kUx2;
        e.partition = partition;
        e.user = kUx2User;
        e.delayed = delayed;
        return bytesOf(&e, sizeof e);
    }
};

} // namespace

TEST_F(Ux2Test, ArmsWithinThePermittedHoursWithTheKeyfobExitTime)
{
    setHours(notNow(), "00:00-23:59");
    shm->timerDelay.sectimers[PARTITION_FULL].KF = 0;
    shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = 1;
    setState(PARTITION_FULL, STATE_ARM);
    setState(PARTITION_DAY, STATE_ALARM);
    startManager();
    // Outside the hours: only the status code (full armed, day in alarm: 3).
    pressUx2(50, 1);
    ASSERT_TRUE(waitUx2Replies(1));
    EXPECT_EQ(ux2Replies()[0], (std::vector<uint8_t>{KF_REPLY_STATUS, UX2_STATUS_FULL_ARMED}));
    // Within them: exit time 0 arms at once, the perimeter linked.
    setHours("00:00-23:59", "00:00-23:59");
    setState(PARTITION_FULL, STATE_DISARM);
    pressUx2(50, 2);
    ASSERT_TRUE(waitRequests(1));
    EXPECT_EQ(requests()[0], (std::vector<uint32_t>{PARTITION_FULL, PARTITION_PERIMETER,
                                                    SEC_CMD_ARM_PARTITION_IMMEDIATE, 0, 1, 0, 0}));
    EXPECT_EQ(ux2Replies().size(), 1u);

    // With a 30-s exit time: the exit answer shows 3 and reports the arm as
    // delayed; the arm 30 s later is still reported and shown.
    shm->timerDelay.sectimers[PARTITION_NIGHT].KF = 30;
    pressUx2(51, 3);
    ASSERT_TRUE(waitRequests(2));
    EXPECT_EQ(requests()[1],
              (std::vector<uint32_t>{PARTITION_NIGHT, MAX_PARTITION_ID, SEC_CMD_ARM_PARTITION, 30, 1, 0, 0}));
    answer(PARTITION_NIGHT, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    ASSERT_TRUE(waitUx2Replies(2));
    EXPECT_EQ(ux2Replies()[1], (std::vector<uint8_t>{KF_REPLY_STATUS, UX2_STATUS_NIGHT_ARMED}));
    advanceMs(30000);
    answer(PARTITION_NIGHT, SECURITY_UPDATE_TO_ARM_STATE_CMD);
    ASSERT_TRUE(waitUx2Replies(3));
    ASSERT_TRUE(waitJson(2));
    const auto records = json();
    EXPECT_EQ(records[0], std::make_pair(static_cast<uint16_t>(JSON_EVENT_ARM), armEvent(PARTITION_NIGHT, 1)));
    EXPECT_EQ(records[1], std::make_pair(static_cast<uint16_t>(JSON_EVENT_ARM), armEvent(PARTITION_NIGHT, 0)));
    EXPECT_EQ(jsonSenders(), (std::vector<std::string>{"UX2", "UX2"}));
    EXPECT_EQ(ux2Replies()[2], (std::vector<uint8_t>{KF_REPLY_STATUS, UX2_STATUS_NIGHT_ARMED}));
}

TEST_F(Ux2Test, DisarmEndsTheAlarmsFirstAndPanicIsReported)
{
    shm->controlPanelStatus.partitions[PARTITION_DAY].armedAfterAlarm = 1;
    setState(PARTITION_DAY, STATE_ARM);
    startManager();
    pressUx2(52, 1);
    ASSERT_TRUE(waitRequests(1));
    ASSERT_TRUE(waitJson(1));
    const uint32_t day = PARTITION_DAY;
    EXPECT_EQ(json()[0], std::make_pair(static_cast<uint16_t>(JSON_EVENT_ALARM_CANCEL), bytesOf(&day, sizeof day)));
    EXPECT_EQ(requests()[0], (std::vector<uint32_t>{MAX_PARTITION_ID, MAX_PARTITION_ID, SEC_CMD_DISARM, 0, 1, 0, 0}));
    const auto spyRecords = spy->records();
    const auto firstOf = [&](const std::string &topic) {
        return std::find_if(spyRecords.begin(), spyRecords.end(),
                            [&](const paneltest::SpyRecord &r) { return r.topic == topic; }) -
               spyRecords.begin();
    };
    EXPECT_LT(firstOf("Process/JsonProtocol"), firstOf("Process/SECURITY_MANAGER"));
    answer(PARTITION_DAY, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    ASSERT_TRUE(waitJson(2));
    S_Json_ArmEvent disarm{};
    disarm.deviceId = kUx2Id;
    disarm.deviceType = kUx2;
    disarm.partition = PARTITION_DAY;
    disarm.user = kUx2User;
    EXPECT_EQ(json()[1], std::make_pair(static_cast<uint16_t>(JSON_EVENT_DISARM), bytesOf(&disarm, sizeof disarm)));
    ASSERT_TRUE(waitUx2Replies(1));
    EXPECT_EQ(ux2Replies()[0], (std::vector<uint8_t>{KF_REPLY_STATUS, UX2_STATUS_DISARMED}));

    // Panic at any hour: approved with the alarm, and the alarm record.
    setHours("", "");
    advanceMs(3000);
    pressUx2(55, 2);
    ASSERT_TRUE(waitRequests(2));
    EXPECT_EQ(requests()[1], (std::vector<uint32_t>{PARTITION_PANIC, MAX_PARTITION_ID, SEC_PANIC_EVENT, 0, 1, 0, 0}));
    answer(PARTITION_PANIC, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    ASSERT_TRUE(waitUx2Replies(2));
    EXPECT_EQ(ux2Replies()[1], (std::vector<uint8_t>{KF_REPLY_REQUEST_APPROVED}));
    ASSERT_TRUE(waitJson(3));
    S_Json_AlarmEvent alarm{};
    alarm.deviceId = kUx2Id;
    alarm.deviceType = kUx2;
    alarm.partition = PARTITION_PANIC;
    alarm.alarmType = 5;
    alarm.deviceStatus = 24;
    EXPECT_EQ(json()[2], std::make_pair(static_cast<uint16_t>(JSON_EVENT_ALARM), bytesOf(&alarm, sizeof alarm)));
    EXPECT_EQ(jsonSenders(), (std::vector<std::string>{"PERIPHD", "UX2", "PERIPHD"}));
    // Its user made inactive: the buttons do nothing.
    shm->userInterfaces[kUx2User].userInterfaces_active = 0;
    setHours("00:00-23:59", "00:00-23:59");
    advanceMs(3000);
    pressUx2(50, 3);
    barrier(1);
    EXPECT_EQ(requests().size(), 2u);
}
