// The keypad tag reader beside two Lq5 readers on the tag readers' bench:
// its keys, codes and tags as Ovar2 messages through the radio peer, its
// replies to radiod, the requests to security and the records for the
// back-end JSON module on the broker spy; panic and duress, sleep and
// status, tag learning of both models.
#include "periphd_tag_reader.h"

#include "db_Tags.h"
#include "db_TagReaders.h"
#include "db_Users.h"
#include "jsonprotocol_vtl.h"
#include "shmem_deviceSettings.h"
#include "tag_readers/TrKpd.h"

#include <cstring>
#include <functional>

using namespace periphdtest;
using namespace tagreadertest;

namespace {

constexpr uint8_t kKeypad = 4;
constexpr uint32_t kKeypadSerial = 0x91000004;
constexpr uint32_t kKpd = RF_API_DEV_TYPE_TRKPD;
constexpr uint8_t kSecondLq5 = 3;
constexpr uint8_t kVolume = 0x40; // entryExitBeepsVolume 2, in bits 5 and 6
constexpr uint8_t kKeyPanic = 7;
constexpr uint8_t kFirstCamera = 5; // detectors, beside the door (3)
constexpr uint8_t kSecondCamera = 6;

// Users of the users table: code, hours (main and perimeter).
constexpr uint8_t kUserAllDay = 1;   // code 1234
constexpr uint8_t kUserTwelve = 2;   // code 1123: keys 1, 12, 3
constexpr uint8_t kUserGuard = 3;    // code 5678
constexpr uint8_t kUserNever = 4;    // code 7777, no permitted hours
constexpr uint8_t kUserMainOnly = 5; // code 2580
// Tags of the tags table.
constexpr uint8_t kRowTag = 1;
constexpr uint64_t kTag = 0xA1A2A3A4A5A6A7A8ull; // no passcode
constexpr uint8_t kRowPassTag = 2;
constexpr uint64_t kPassTag = 0xB1B2B3B4B5B6B7B8ull; // passcode 4321

using Bytes = std::vector<uint8_t>;
struct Reply {
    uint8_t opcode;
    Bytes payload;
    bool operator==(const Reply &o) const { return opcode == o.opcode && payload == o.payload; }
};
std::ostream &operator<<(std::ostream &os, const Reply &r)
{
    os << std::hex << int(r.opcode) << ":";
    for (uint8_t b : r.payload) {
        os << " " << int(b);
    }
    return os << std::dec;
}

Bytes codeItem(const Bytes &keys)
{
    Bytes item = {TLV_TYPE_CODE, static_cast<uint8_t>(keys.size())};
    item.insert(item.end(), keys.begin(), keys.end());
    return item;
}

Bytes tagItem(uint64_t serial, uint8_t length = 8)
{
    Bytes item = {TLV_TYPE_TAG_SN, length};
    for (int i = 0; i < length; ++i) {
        item.push_back(static_cast<uint8_t>(serial >> (8 * (7 - i))));
    }
    return item;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

void setText(char *field, size_t size, const char *text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

class KeypadTest : public TagDisarmTest {
  protected:
    void SetUp() override
    {
        TagDisarmTest::SetUp();
        BackendReport::setInstance(HaxpBackendReports::getInstance()); // the keypad's back-end records
        ASSERT_EQ(learn(kKeypad, kKeypadSerial, kKpd), TAGREADERS_GLOBAL_ID_OFFSET + kKeypad);
        ASSERT_EQ(learn(kSecondLq5, 0x28000003, kLq5), TAGREADERS_GLOBAL_ID_OFFSET + kSecondLq5);
        shm->Devices[TAGREADERS_GLOBAL_ID_OFFSET + kSecondLq5].constData.CD_softwareVersion = 6;
        shm->TagReaders[kSecondLq5] = shm->TagReaders[kReader];
        shm->TagReaders[kKeypad].tagReaders_entryExitBeepsVolume = 2;
        shm->TagReaders[kKeypad].tagReaders_lq5_functionality = 1;
        shm->panelParameters.tagReaders_numberOfRetries = 3;
        shm->panelParameters.tagReaders_lockDuration = 5;
        const uint8_t delays[4] = {30, 0, 20, 10}; // full, day (immediate), night, perimeter
        for (uint8_t p = 0; p < 4; ++p) {
            shm->timerDelay.sectimers[p].TR = delays[p];
        }
        user(kUserAllDay, "1234", "00:00-23:59", "00:00-23:59");
        user(kUserTwelve, "1123", "00:00-23:59", "00:00-23:59");
        user(kUserGuard, "5678", "00:00-23:59", "00:00-23:59");
        shm->users[kUserGuard].user_disarmAfterAlarmOnly = 1;
        user(kUserNever, "7777", "00:00-00:00", "00:00-00:00");
        user(kUserMainOnly, "2580", "00:00-23:59", "00:00-00:00");
        tagRow(kRowTag, kTag, "", kUserAllDay);
        tagRow(kRowPassTag, kPassTag, "4321", kUserAllDay);
    }
    void TearDown() override
    {
        BackendReport::setInstance(nullptr);
        TagDisarmTest::TearDown();
    }

    void user(uint8_t row, const char *code, const char *main, const char *perimeter)
    {
        users_tbl_t &u = shm->users[row];
        u.user_id = row;
        setText(u.user_accessCode, sizeof u.user_accessCode, code);
        setText(u.user_disarm_main_hours, sizeof u.user_disarm_main_hours, main);
        setText(u.user_disarm_perimeter_hours, sizeof u.user_disarm_perimeter_hours, perimeter);
    }
    void tagRow(uint8_t row, uint64_t serial, const char *passcode, uint8_t owner)
    {
        tags_tbl_t &t = shm->tags[row];
        t.tag_serialNumber = serial;
        setText(t.tag_passcode, sizeof t.tag_passcode, passcode);
        t.tag_userId = owner;
        t.tag_bypass = 0;
    }

    TrKpd *keypad() { return device<TrKpd>(kKeypad, kKpd); }
    /* Two recording cameras linked to the Lq5 and to the keypad, the panic
     * and duress video profiles on (before the manager starts). */
    void linkCameras()
    {
        DeviceDB::setFamilyFactory(panelWithRecordingCameras);
        firstCamera = learn(kFirstCamera, 0x3C000000u | kFirstCamera, types::Qmve);
        secondCamera = learn(kSecondCamera, 0x3C000000u | kSecondCamera, types::Qmve);
        for (uint8_t r : {kReader, kKeypad}) {
            shm->TagReaders[r].tagReaders_common_firstPriorityCamera = kFirstCamera;
            shm->TagReaders[r].tagReaders_common_secondPriorityCamera = kSecondCamera;
        }
        shm->videoProfiles[2].videoProfiles_enable = 1;
        shm->videoProfiles[3].videoProfiles_enable = 1;
    }
    /* The videos the cameras were asked for: "take <camera> <scenario> <user>". */
    static std::vector<std::string> videos()
    {
        std::vector<std::string> out;
        for (const std::string &e : Journal::get().entries()) {
            if (e.rfind("take ", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<std::string> videosOfBothCameras(const std::string &scenarioAndUser) const
    {
        return {"take " + std::to_string(firstCamera) + " " + scenarioAndUser,
                "take " + std::to_string(secondCamera) + " " + scenarioAndUser};
    }
    /* A keypad message: its opcode, the status word, then the bytes. */
    void kpd(uint8_t opcode, const Bytes &bytes = {})
    {
        mdl_ovar_msg_type m{};
        m.protocol = MDL_OVAR2;
        m.rfId = kKeypad;
        m.deviceType = static_cast<uint8_t>(kKpd);
        m.serialNumber = kKeypadSerial;
        m.serialLsb = static_cast<uint8_t>(kKeypadSerial & 0xFF);
        m.msgNumber = ++number;
        m.opcode = opcode;
        m.rssi = -60;
        m.lqi = 200;
        Bytes payload = {0, 0};
        payload.insert(payload.end(), bytes.begin(), bytes.end());
        std::memcpy(m.payload, payload.data(), std::min<size_t>(payload.size(), sizeof m.payload));
        m.payloadLength = static_cast<uint32_t>(payload.size());
        send(m);
    }
    /* A code and/or tag message with its items. */
    void present(uint8_t count, const Bytes &items) { kpd(TRKPD_CODE_AND_OR_TAG_PRESENT, cat({{0, count}, items})); }
    void code(const Bytes &keys) { present(1, codeItem(keys)); }
    /* A key or tag of an Lq5 reader. */
    void lq5(uint8_t rfId, uint8_t subOpcode, const Bytes &payload)
    {
        mdl_ovar_msg_type m = ovar1Message(rfId, kLq5, 0x28000000u + rfId, 5, subOpcode, ++number);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        send(m);
    }

    /* The keypad's replies so far (sender "TrOuput"). */
    std::vector<Reply> replies()
    {
        std::vector<Reply> out;
        for (const sim::PeerRecord &r : peer->received()) {
            mdl_ovar_msg_type m{};
            if (r.command != 0 || r.data.size() != sizeof m) {
                continue;
            }
            std::memcpy(&m, r.data.data(), sizeof m);
            if (m.rfId == kKeypad && m.opcode >= TRKPD_UNSET_REQUEST_APPROVED && m.opcode <= TRKPD_POLL_SOS) {
                EXPECT_EQ(r.sender, "TrOuput");
                out.push_back({m.opcode, Bytes(m.payload, m.payload + m.payloadLength)});
            }
        }
        return out;
    }
    std::vector<Reply> repliesSince(size_t before)
    {
        const std::vector<Reply> all = replies();
        return std::vector<Reply>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }
    /* The feedback blocks of an Lq5. */
    std::vector<Block> blocksOf(uint8_t rfId)
    {
        std::vector<Block> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 5, 1)) {
            if (m.rfId == rfId) {
                out.emplace_back(m.payload, m.payload + m.payloadLength);
            }
        }
        return out;
    }
    /* periphd's records of a command on a topic, by sender. */
    std::vector<Bytes> records(const std::string &topic, uint16_t code, const char *sender = "PERIPHD")
    {
        std::vector<Bytes> out;
        for (const auto &r : spy->recordsOn(topic)) {
            if (r.command == code && r.sender == sender) {
                out.push_back(r.data);
            }
        }
        return out;
    }
    std::vector<Request> requestsSince(size_t before)
    {
        const std::vector<Request> all = requests();
        return std::vector<Request>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }
    void kpdSleep()
    {
        RegistryLock registry = lockRegistry();
        keypad()->currentScenario->StopScenario(*keypad(), true);
        keypad()->armSentByMe = keypad()->disarmSentByMe = keypad()->exitBeepsPlayed = false;
    }
    void armedAll(sec_state s)
    {
        for (sec_partition p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER}) {
            state(p, s);
        }
    }
    static Request arm(uint32_t partition, uint32_t linked, uint32_t cmd, uint32_t exitTime)
    {
        return {partition, linked, cmd, exitTime, 1, 0, 0};
    }
    static Bytes le(std::initializer_list<uint32_t> words)
    {
        Bytes out;
        for (uint32_t w : words) {
            const Bytes b = le32(w);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    /* The arm and disarm records' layout: id, type, partition, then bytes. */
    static Bytes armRecord(uint32_t partition, uint8_t user, uint8_t delayed, uint8_t forced)
    {
        return cat({{kKeypad, 0, 0, 0}, le({kKpd, partition}), {user, delayed, forced, 0}});
    }
    static Bytes statusRecord(uint8_t id, uint32_t type, uint8_t inAlarm, uint8_t flag, uint32_t status)
    {
        return cat({{id, 0, 0, 0}, le({type}), {inAlarm, flag, 0, 0}, le({status})});
    }
    /* Board time moves on by ms: the keypad's lock ends, in the shared area
     * and the database, with status 16. */
    void lockEndsAfter(uint64_t ms)
    {
        ASSERT_EQ(board_timeAdvance(ms), 0);
        ASSERT_TRUE(waitFor([&] { return shm->TagReaders[kKeypad].tagReaders_islocked == 0; }));
        settle();
        EXPECT_EQ(storedKeypadRow().tagReaders_islocked, 0);
        EXPECT_EQ(records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED, "TRKPD").back(),
                  statusRecord(kKeypad, kKpd, 0, 0, 16));
    }
    /* The keypad's row of the tag_readers table, as stored. */
    tagreaders_tbl_t storedKeypadRow()
    {
        auto area = std::make_unique<shared_memory_s>();
        EXPECT_EQ(vtldb_getTagReaders(area.get(), kKeypad), 0u);
        return area->TagReaders[kKeypad];
    }

    int32_t firstCamera = 0;
    int32_t secondCamera = 0;
};

// ---- Codes and tags: the TLV items --------------------------------------------------------------

TEST_F(KeypadTest, CodesAndTagsAsTheKeypadSendsThem)
{
    shm->panelParameters.tagReaders_numberOfRetries = 100; // no lock in this table
    // A row holding the serial of a tag item that could not be decoded, as
    // an earlier learning could store it.
    tagRow(3, kTrKpdBadTagSerial, "", kUserAllDay);
    startManager();
    ASSERT_NE(keypad(), nullptr);
    EXPECT_EQ(keypad()->currentScenario, &TrKpd::mpTrKpdSleepScenario);
    const Request disarmFull = request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION);
    const Reply refused{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x06, 0, kVolume}};
    const Reply tagRefused{TRKPD_TAG_NOT_APPROVED_BY_MASTER, {0x06, 0, kVolume}};
    struct Row {
        const char *name;
        uint8_t count;
        Bytes items;
        bool disarms;
        std::vector<Reply> replies;
    };
    const Row rows[] = {
        {"code 1, 2, 3, 4 is 1234", 1, codeItem({1, 2, 3, 4}), true, {}},
        {"a key of 12 gives two digits: 1123", 1, codeItem({1, 12, 3}), true, {}},
        {"an unknown code", 1, codeItem({9, 9, 9}), false, {refused}},
        {"a tag of 8 bytes", 1, tagItem(kTag), true, {}},
        {"a tag of 4 bytes is no tag, whatever a row holds", 1, tagItem(kTag, 4), false, {tagRefused}},
        {"a tag alone whose row has a passcode", 1, tagItem(kPassTag), false, {tagRefused}},
        {"code then tag", 2, cat({codeItem({4, 3, 2, 1}), tagItem(kPassTag)}), true, {}},
        {"tag then code", 2, cat({tagItem(kPassTag), codeItem({4, 3, 2, 1})}), true, {}},
        {"a wrong passcode with its tag", 2, cat({codeItem({4, 3, 2, 2}), tagItem(kPassTag)}), false, {tagRefused}},
        {"a code with a tag that has none", 2, cat({codeItem({1, 2, 3, 4}), tagItem(kTag)}), false, {tagRefused}},
        {"two codes", 2, cat({codeItem({1, 2, 3, 4}), codeItem({1, 2, 3, 4})}), false, {}},
        {"three items", 3, cat({codeItem({1, 2, 3, 4}), tagItem(kTag), tagItem(kTag)}), false, {}},
        {"an item running past the payload", 1, {TLV_TYPE_CODE, 40, 1, 2, 3, 4}, false, {}},
        {"a second item running past the payload", 2, cat({codeItem({1, 2, 3, 4}), {TLV_TYPE_TAG_SN, 8, 1}}), false,
         {}},
        {"an unknown first type of two", 2, cat({{7, 1, 1}, tagItem(kTag)}), false, {}},
        {"an unknown type alone", 1, {7, 1, 1}, false, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kpdSleep();
        state(PARTITION_FULL, STATE_ARM);
        const size_t requestsBefore = requests().size();
        const size_t repliesBefore = replies().size();
        present(row.count, row.items);
        settle();
        const std::vector<Request> sent = requestsSince(requestsBefore);
        EXPECT_EQ(!sent.empty() && sent.back() == disarmFull, row.disarms);
        if (!row.disarms) {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(repliesSince(repliesBefore), row.replies);
    }
    EXPECT_TRUE(capture.contains(" bad number of TLV's = [3]"));
    EXPECT_TRUE(capture.contains("Bad tag length : 4"));
    // No code or passcode in the log (the board's time stamps may hold the same digits).
    for (const char *secret : {"1234", "1123", "4321", "4322"}) {
        EXPECT_TRUE(capture.noneContainsNumber(secret)) << secret;
    }
}

// ---- Arm keys and their replies -----------------------------------------------------------------

TEST_F(KeypadTest, ArmKeysAskWithTheKeypadsExitDelayAndTheRepliesFollowSecurity)
{
    startManager();
    struct Row {
        const char *name;
        uint8_t opcode;
        uint8_t force;
        uint8_t perimeterWithFull;
        Request request;
    };
    const Row rows[] = {
        {"full", LQ5_FULL_ARM, 0, 0, arm(PARTITION_FULL, MAX_PARTITION_ID, SEC_CMD_ARM_PARTITION, 30)},
        {"full forced", LQ5_FULL_ARM, 1, 0, arm(PARTITION_FULL, MAX_PARTITION_ID, SEC_CMD_FORCE_ARM_PARTITION, 30)},
        {"full with the perimeter", LQ5_FULL_ARM, 0, 1, arm(PARTITION_FULL, PARTITION_PERIMETER, 0, 30)},
        {"day, delay 0: immediate", LQ5_DAY_ARM, 0, 0,
         arm(PARTITION_DAY, MAX_PARTITION_ID, SEC_CMD_ARM_PARTITION_IMMEDIATE, 0)},
        {"day forced, delay 0", LQ5_DAY_ARM, 1, 0,
         arm(PARTITION_DAY, MAX_PARTITION_ID, SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE, 0)},
        {"night", LQ5_NIGHT_ARM, 0, 0, arm(PARTITION_NIGHT, MAX_PARTITION_ID, SEC_CMD_ARM_PARTITION, 20)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kpdSleep();
        shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = row.perimeterWithFull;
        const size_t before = requests().size();
        kpd(row.opcode, {row.force});
        settle();
        EXPECT_EQ(requestsSince(before), std::vector<Request>{row.request});
    }
    shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = 0;
    EXPECT_TRUE(capture.contains("Sending security cmd [0] to partition [1]")); // the requested command

    // Exit time: 167 with the exit beeps and the delay, arm record delayed;
    // the arming at its end, in the sleep scenario: the record not delayed.
    kpdSleep();
    kpd(LQ5_FULL_ARM, {0});
    state(PARTITION_FULL, STATE_EXIT_TIME);
    shm->controlPanelStatus.partitions[PARTITION_FULL].armForced = 1;
    size_t replied = replies().size();
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    state(PARTITION_FULL, STATE_ARM);
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_ARM_STATE_CMD);
    settle();
    EXPECT_EQ(repliesSince(replied),
              (std::vector<Reply>{{TRKPD_REQUEST_APPROVED_BY_MASTER, {2, 0, kVolume + 0x05, 30}}}));
    EXPECT_EQ(records("Process/JsonProtocol", JSON_EVENT_ARM, "TRKPD"),
              (std::vector<Bytes>{armRecord(PARTITION_FULL, 0xFF, 1, 1), armRecord(PARTITION_FULL, 0xFF, 0, 1)}));
    EXPECT_FALSE(keypad()->armSentByMe);
    EXPECT_EQ(keypad()->currentScenario, &TrKpd::mpTrKpdSleepScenario);

    // An arming without exit time: 167 with no beeps.
    kpdSleep();
    state(PARTITION_DAY, STATE_DISARM);
    kpd(LQ5_DAY_ARM, {0});
    replied = replies().size();
    answer(PARTITION_DAY, SECURITY_UPDATE_TO_ARM_STATE_CMD);
    settle();
    EXPECT_EQ(repliesSince(replied), (std::vector<Reply>{{TRKPD_REQUEST_APPROVED_BY_MASTER, {2, 0, kVolume + 1, 0}}}));

    // Refusals: an empty partition gives "not approved" once; already armed
    // gives the status reply.
    kpdSleep();
    state(PARTITION_FULL, STATE_DISARM);
    state(PARTITION_DAY, STATE_DISARM);
    kpd(LQ5_NIGHT_ARM, {0});
    replied = replies().size();
    answer(PARTITION_NIGHT, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_EMPTY_PARTITION);
    answer(PARTITION_NIGHT, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_EMPTY_PARTITION);
    kpd(LQ5_NIGHT_ARM, {0});
    settle();
    state(PARTITION_NIGHT, STATE_ARM);
    shm->controlPanelStatus.partitions[PARTITION_DAY].armedAfterAlarm = 1;
    answer(PARTITION_NIGHT, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_NOT_DISARM);
    settle();
    EXPECT_EQ(repliesSince(replied),
              (std::vector<Reply>{{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x02, 0, kVolume + 1}},
                                  {TRKPD_STATUS_REPLY, {0x22, 1, kVolume + 1}}}));
}

TEST_F(KeypadTest, ThePanelStateByte)
{
    struct Row {
        sec_state full, day, night;
        uint8_t value;
    };
    const Row rows[] = {
        {STATE_DISARM, STATE_DISARM, STATE_DISARM, 0x02},    {STATE_DISARM, STATE_DISARM, STATE_ALARM, 0x05},
        {STATE_DISARM, STATE_DISARM, STATE_EXIT_TIME, 0x22}, {STATE_DISARM, STATE_DISARM, STATE_ENTRY_TIME, 0x22},
        {STATE_DISARM, STATE_ALARM, STATE_DISARM, 0x21},     {STATE_DISARM, STATE_ARM, STATE_ALARM, 0x21},
        {STATE_ALARM, STATE_ARM, STATE_DISARM, 0x05},        {STATE_ARM, STATE_DISARM, STATE_ALARM, 0x06},
        {STATE_ENTRY_TIME, STATE_DISARM, STATE_DISARM, 0x06},
    };
    for (const Row &row : rows) {
        state(PARTITION_FULL, row.full);
        state(PARTITION_DAY, row.day);
        state(PARTITION_NIGHT, row.night);
        EXPECT_EQ(TrKpdSecurityScenario::GetPanelSecurityState(shm, kKeypad), row.value)
            << row.full << " " << row.day << " " << row.night;
    }
}

// ---- Lockout and permissions --------------------------------------------------------------------

TEST_F(KeypadTest, ThreeWrongCodesLockTheKeypadUntilItsBlockingTimeEnds)
{
    startManager();
    const time_t now = board_time();
    for (int i = 0; i < 3; ++i) {
        code({9, 9, 9});
    }
    settle();
    const Reply refused{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x02, 0, kVolume}};
    EXPECT_EQ(replies(), std::vector<Reply>(3, refused));
    EXPECT_TRUE(capture.contains("Number of retries remaining : 0"));
    const tagreaders_tbl_t stored = storedKeypadRow();
    EXPECT_EQ(stored.tagReaders_islocked, 1);
    EXPECT_NEAR(stored.tagReaders_lockExpiry, now + 300, 2);
    EXPECT_EQ(records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED, "TRKPD"),
              (std::vector<Bytes>{statusRecord(kKeypad, kKpd, 0, 0, 15)}));
    EXPECT_TRUE(running(keypad()->tagBlockTimer));
    EXPECT_EQ(keypad()->tagBlockTimer->GetInterval(), 300000);
    EXPECT_EQ(TrKpd::mpTrKpdCodeAndOrTagScenario.wrongAttempts, 0);

    // Locked: the right code and a key are refused with status 8; SOS passes.
    state(PARTITION_FULL, STATE_ARM);
    size_t before = requests().size();
    code({1, 2, 3, 4});
    kpd(LQ5_DAY_ARM, {0});
    settle();
    const Reply locked{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x06, 8, kVolume}};
    EXPECT_EQ(repliesSince(3), (std::vector<Reply>{locked, locked}));
    EXPECT_TRUE(requestsSince(before).empty());
    kpd(LQ5_SOS);
    settle();
    EXPECT_EQ(requestsSince(before), (std::vector<Request>{request(PARTITION_PANIC, SEC_PANIC_EVENT)}));

    // The blocking time ends the lock: status 16, the code works again.
    ASSERT_NO_FATAL_FAILURE(lockEndsAfter(300000));
    before = requests().size();
    code({1, 2, 3, 4});
    settle();
    EXPECT_EQ(requestsSince(before).back(), request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION));

    // A lock without expiry outlasts the blocking timer.
    kpdSleep();
    ASSERT_EQ(vtldb_setTagReaderIsLocked(kKeypad, 1, 0), 0u);
    {
        RegistryLock registry = lockRegistry();
        keypad()->tagBlockTimer->Start(1000);
    }
    ASSERT_EQ(board_timeAdvance(1000), 0);
    ASSERT_TRUE(waitFor([&] { return capture.contains("TAG/Code blocking timer expired"); }));
    settle();
    EXPECT_EQ(shm->TagReaders[kKeypad].tagReaders_islocked, 1);
    EXPECT_EQ(records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED, "TRKPD").size(), 2u);
    EXPECT_FALSE(capture.contains("1234"));
}

TEST_F(KeypadTest, AKeypadWaitingForATagSleepsAgainAndALockOfNoTimeEndsAtOnce)
{
    // In authentication mode an arm key waits 6 s for a tag; its end puts
    // the keypad back to sleep, so that codes reach it again.
    shm->TagReaders[kKeypad].tagReaders_lq5_functionality = 2;
    startManager();
    kpd(LQ5_FULL_ARM, {0});
    settle();
    EXPECT_EQ(keypad()->currentScenario, &TrKpd::mpTrKpdFullArmScenario);
    ASSERT_EQ(board_timeAdvance(6000), 0);
    ASSERT_TRUE(waitFor([&] {
        RegistryLock registry = lockRegistry();
        return keypad()->currentScenario == &TrKpd::mpTrKpdSleepScenario;
    }));
    EXPECT_TRUE(requests().empty());

    // A lock duration of 0 minutes: the third wrong code locks and unlocks.
    shm->TagReaders[kKeypad].tagReaders_lq5_functionality = 1;
    shm->panelParameters.tagReaders_lockDuration = 0;
    for (int i = 0; i < 3; ++i) {
        code({9, 9});
    }
    settle();
    EXPECT_EQ(shm->TagReaders[kKeypad].tagReaders_islocked, 0);
    EXPECT_EQ(records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED, "TRKPD"),
              (std::vector<Bytes>{statusRecord(kKeypad, kKpd, 0, 0, 15), statusRecord(kKeypad, kKpd, 0, 0, 16)}));
}

TEST_F(KeypadTest, AStoredLockEndsAtItsExpiryAfterARestart)
{
    // What a start finds stored: this keypad locked for 4 more minutes, a
    // second one whose lock ended while the program was down.
    constexpr uint8_t kSecondKeypad = 5;
    ASSERT_EQ(learn(kSecondKeypad, 0x91000005, kKpd), TAGREADERS_GLOBAL_ID_OFFSET + kSecondKeypad);
    const time_t now = board_time();
    ASSERT_EQ(vtldb_setTagReaderIsLocked(kKeypad, 1, static_cast<int32_t>(now + 240)), 0u);
    ASSERT_EQ(vtldb_setTagReaderIsLocked(kSecondKeypad, 1, static_cast<int32_t>(now - 60)), 0u);
    state(PARTITION_FULL, STATE_ARM);
    startManager();
    settle();
    // The ended lock is lifted at the start, with its report.
    EXPECT_EQ(shm->TagReaders[kSecondKeypad].tagReaders_islocked, 0);
    EXPECT_EQ(records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED, "TRKPD"),
              (std::vector<Bytes>{statusRecord(kSecondKeypad, kKpd, 0, 0, 16)}));

    // The other holds for the time that remains, then ends: status 16, the
    // code works again.
    EXPECT_TRUE(running(keypad()->tagBlockTimer));
    EXPECT_NEAR(keypad()->tagBlockTimer->GetInterval(), 240000, 2000);
    code({1, 2, 3, 4});
    settle();
    EXPECT_EQ(replies(), (std::vector<Reply>{{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x06, 8, kVolume}}}));
    EXPECT_TRUE(requests().empty());
    ASSERT_NO_FATAL_FAILURE(lockEndsAfter(240000));
    code({1, 2, 3, 4});
    settle();
    ASSERT_FALSE(requests().empty());
    EXPECT_EQ(requests().back(), request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION));

    // A lock whose expiry passed with no timer to end it (stored by another
    // program) ends at the next message, which is then handled.
    kpdSleep();
    ASSERT_EQ(vtldb_setTagReaderIsLocked(kKeypad, 1, static_cast<int32_t>(board_time() - 1)), 0u);
    const size_t before = requests().size();
    code({1, 2, 3, 4});
    settle();
    ASSERT_GT(requests().size(), before);
    EXPECT_EQ(requests().back(), request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION));
    EXPECT_EQ(shm->TagReaders[kKeypad].tagReaders_islocked, 0);
    EXPECT_EQ(records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED, "TRKPD").size(), 3u);
}

TEST_F(KeypadTest, PermittedHoursAndGuardUsers)
{
    startManager();
    armedAll(STATE_ARM);
    const Reply notNow{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x06, 0, kVolume + 1}};
    const time_t now = board_time();
    struct Row {
        const char *name;
        Bytes keys;
        uint32_t firstAlarm; // seconds before now, 0 none
        uint8_t guardDelay;
        bool disarms;
    };
    const Row rows[] = {
        {"no permitted hours now", {7, 7, 7, 7}, 0, 0, false},
        {"guard without a first alarm", {5, 6, 7, 8}, 0, 15, false},
        {"guard 10 min after the alarm, delay 15", {5, 6, 7, 8}, 600, 15, false},
        {"guard 10 min after the alarm, delay 5", {5, 6, 7, 8}, 600, 5, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kpdSleep();
        shm->users[kUserGuard].user_disarmAfterIntrusionAlarmDelay = row.guardDelay;
        shm->controlPanelStatus.partitions[PARTITION_NIGHT].firstAlarmAfterDisarmTimestamp =
            row.firstAlarm == 0 ? 0 : static_cast<uint32_t>(now - row.firstAlarm);
        const size_t before = requests().size();
        const size_t replied = replies().size();
        code(row.keys);
        settle();
        EXPECT_EQ(!requestsSince(before).empty(), row.disarms);
        EXPECT_EQ(repliesSince(replied), row.disarms ? std::vector<Reply>{} : std::vector<Reply>{notNow});
    }
    EXPECT_TRUE(capture.contains("user is currently not allowed to Disarm!"));

    // A known code resets the count of wrong ones: two wrong, a code out of
    // its hours, two wrong again leave the keypad unlocked.
    for (const Bytes &keys : {Bytes{9}, Bytes{9}, Bytes{7, 7, 7, 7}, Bytes{9}, Bytes{9}}) {
        kpdSleep();
        code(keys);
    }
    settle();
    EXPECT_EQ(shm->TagReaders[kKeypad].tagReaders_islocked, 0);

    // A user of the main partitions only leaves the perimeter armed.
    kpdSleep();
    const size_t before = requests().size();
    code({2, 5, 8, 0});
    settle();
    EXPECT_EQ(requestsSince(before).back(), request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION));
}

// ---- Disarm ---------------------------------------------------------------------------------------

TEST_F(KeypadTest, ADisarmAnswersWithState6AndReportsEachPartition)
{
    startManager();
    // Full in alarm, perimeter armed: one request for both, the alarm
    // cancelled, a record per disarmed partition, 166 with the alarm bit.
    state(PARTITION_FULL, STATE_ALARM);
    state(PARTITION_PERIMETER, STATE_ARM);
    code({1, 2, 3, 4});
    settle();
    EXPECT_EQ(requests().back(), request(MAX_PARTITION_ID, SEC_CMD_DISARM));
    EXPECT_EQ(records("Process/JsonProtocol", JSON_EVENT_ALARM_CANCEL), std::vector<Bytes>{le32(PARTITION_FULL)});
    disarmAll();
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    settle();
    EXPECT_EQ(replies(), (std::vector<Reply>{{TRKPD_UNSET_REQUEST_APPROVED, {6, 1, kVolume + 1}}}));
    EXPECT_EQ(records("Process/JsonProtocol", JSON_EVENT_DISARM, "TRKPD"),
              (std::vector<Bytes>{armRecord(PARTITION_FULL, kUserAllDay, 0, 0),
                                  armRecord(PARTITION_PERIMETER, kUserAllDay, 0, 0)}));
    EXPECT_EQ(keypad()->currentScenario, &TrKpd::mpTrKpdSleepScenario);
    EXPECT_TRUE(events().empty()); // no UCU from a keypad

    // A tag with its passcode: the record names the tag's row.
    state(PARTITION_DAY, STATE_ARM);
    present(2, cat({codeItem({4, 3, 2, 1}), tagItem(kPassTag)}));
    settle();
    disarmAll();
    answer(PARTITION_DAY, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    settle();
    EXPECT_EQ(records("Process/JsonProtocol", JSON_EVENT_DISARM, "TRKPD").back(),
              armRecord(PARTITION_DAY, kUserAllDay, kRowPassTag, 0));
    EXPECT_EQ(replies().back(), (Reply{TRKPD_UNSET_REQUEST_APPROVED, {6, 0, kVolume + 1}}));

    // Nothing to disarm.
    const size_t replied = replies().size();
    code({1, 2, 3, 4});
    settle();
    EXPECT_EQ(repliesSince(replied), (std::vector<Reply>{{TRKPD_UNSET_REQUEST_APPROVED, {2, 0, kVolume + 1}}}));
}

TEST_F(KeypadTest, WithoutSecuritysAnswerAReaderRefusesAfterAMinuteAndTakesTheNextCode)
{
    startManager();
    // Each request goes out and security never answers (an answer lost in
    // its restart): a minute later the refusal, and the reader sleeps.
    struct Row {
        const char *name;
        bool authentication;
        sec_state full;
        std::function<void()> act;
        std::vector<Reply> replies; // the keypad's
        std::vector<Block> blocks;  // the Lq5's
    };
    const Row rows[] = {
        {"a keypad code's disarm", false, STATE_ARM, [&] { code({1, 2, 3, 4}); },
         {{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x06, 0, kVolume + 1}}}, {}},
        {"a keypad arm key", false, STATE_DISARM, [&] { kpd(LQ5_FULL_ARM, {0}); },
         {{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {0x02, 0, kVolume + 1}}}, {}},
        {"an Lq5 arm key", false, STATE_DISARM, [&] { key(kKeyFull); }, {}, {block({{0, 7, 6, 0}, {0, 1, 3, 3}})}},
        {"an Lq5 tag's disarm", false, STATE_ARM, [&] { tag(kStandard.serial); }, {},
         {block({{0, 6, 1, 0}, {0, 7, 6, 0}})}},
        // The duress ends as a refused one does, with a disarm's feedback.
        {"an Lq5 duress", true, STATE_ARM,
         [&] {
             lq5(kReader, 2, {kKeyPanic, 1});
             tag(kStandard.serial);
         },
         {}, {block({{7, 7, 6, 0}}), block({{0, 7, 5, 0}})}},
    };
    const auto asleep = [&] {
        RegistryLock registry = lockRegistry();
        return keypad()->currentScenario == &TrKpd::mpTrKpdSleepScenario &&
               reader()->currentScenario == &Lq5::sleepScenario;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        authenticationMode(row.authentication);
        disarmAll();
        state(PARTITION_FULL, row.full);
        const size_t requested = requests().size();
        const size_t replied = replies().size();
        const size_t shown = blocks().size();
        row.act();
        settle();
        ASSERT_GT(requests().size(), requested);
        ASSERT_FALSE(asleep());
        ASSERT_EQ(board_timeAdvance(60000), 0);
        ASSERT_TRUE(waitFor(asleep));
        settle();
        EXPECT_EQ(repliesSince(replied), row.replies);
        const std::vector<Block> all = blocks();
        EXPECT_EQ(std::vector<Block>(all.begin() + static_cast<long>(shown), all.end()), row.blocks);
    }
    // The next code disarms as ever.
    authenticationMode(false);
    disarmAll();
    state(PARTITION_FULL, STATE_ARM);
    const size_t replied = replies().size();
    code({1, 2, 3, 4});
    settle();
    EXPECT_EQ(requests().back(), request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION));
    disarmAll();
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    settle();
    EXPECT_EQ(repliesSince(replied), (std::vector<Reply>{{TRKPD_UNSET_REQUEST_APPROVED, {6, 0, kVolume + 1}}}));
}

// ---- Panic and duress -----------------------------------------------------------------------------

TEST_F(KeypadTest, PanicKeysRaiseThePanicAtOnceOutsideAuthentication)
{
    linkCameras();
    startManager();
    kpd(LQ5_SOS);
    lq5(kReader, 2, {kKeyPanic, 1});
    settle();
    EXPECT_EQ(requests(), std::vector<Request>(2, request(PARTITION_PANIC, SEC_PANIC_EVENT)));
    EXPECT_EQ(replies(), (std::vector<Reply>{{TRKPD_POLL_SOS, {2, 0, kVolume + 1}}}));
    EXPECT_EQ(records("Process/JsonProtocol", JSON_EVENT_ALARM), (std::vector<Bytes>{le({kKeypad, kKpd, 7, 5, 24})}));
    EXPECT_EQ(blocksOf(kReader), (std::vector<Block>{block({{0, 2, 3, 3}, {0, 3, 3, 3}})}));
    ASSERT_TRUE(waitCode("UPS", 1));
    // The Lq5's panic has its linked cameras take the panic video (scenario
    // 2); the keypad's takes none.
    EXPECT_EQ(videos(), videosOfBothCameras("2 1"));
    EXPECT_EQ(keypad()->currentScenario, &TrKpd::mpTrKpdSleepScenario);
    EXPECT_EQ(reader()->currentScenario, &Lq5::sleepScenario);
}

TEST_F(KeypadTest, ADuressTagDisarmsSilentlyUnlocksTheDoorAndRaisesNoPanic)
{
    authenticationMode(true);
    shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = 1;
    state(PARTITION_FULL, STATE_ARM);
    state(PARTITION_PERIMETER, STATE_ARM);
    linkCameras();
    startManager();
    // The key alone: the not-presented beep; an access-only tag: nothing.
    lq5(kReader, 2, {kKeyPanic, 1});
    lq5(kReader, 3, uidRecord(kAccess.serial));
    settle();
    EXPECT_EQ(blocks(), (std::vector<Block>{block({{7, 7, 6, 0}})}));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(codes("UDS"), 0u);
    // A valid tag within the wait: the duress.
    lq5(kReader, 3, uidRecord(kStandard.serial));
    settle();
    EXPECT_EQ(requests(), (std::vector<Request>{request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION),
                                                request(PARTITION_PERIMETER, SEC_CMD_DISARM_PARTITION)}));
    EXPECT_EQ(indications(FRONTD_STATE_PANIC_OFF_STATE), 1u);
    ASSERT_TRUE(waitCode("INI", 1));
    EXPECT_EQ(codes("UDS"), 1u);
    EXPECT_EQ(unlocks(), 1u);
    {
        RegistryLock registry = lockRegistry();
        EXPECT_EQ(device<Danalock>(kLock, types::Danalock)->action(), E_DANALOCK_ACTION_UNLOCK_AFTER_DISARM);
    }
    EXPECT_EQ(videos(), videosOfBothCameras("3 1")); // the duress video, no panic video
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 2);
    EXPECT_EQ(reader()->currentScenario, &Lq5::panicScenario);
    // The answers: UCU 6 and 7, then the good-disarm block, back to sleep.
    disarmAll();
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    settle();
    EXPECT_EQ(events(), (std::vector<std::string>{ucu(E_ARM_ACTION_TYPE_DISARM, kStandard.id),
                                                  ucu(E_ARM_ACTION_TYPE_PERIMETER_DISARM, kStandard.id)}));
    EXPECT_EQ(blocks().back(), block({{0, 7, 5, 0}, {0, 5, 3, 3}}));
    EXPECT_EQ(reader()->currentScenario, &Lq5::sleepScenario);
    EXPECT_FALSE(Lq5::panicScenario.duressMode);
}

TEST_F(KeypadTest, OnCommunicationMethod1TheDuressDisarmWaits200Ms)
{
    authenticationMode(true);
    shm->panelParameters.panel_config_communicationMethod = 1;
    state(PARTITION_FULL, STATE_ARM);
    startManager();
    lq5(kReader, 2, {kKeyPanic, 1});
    lq5(kReader, 3, uidRecord(kStandard.serial));
    ASSERT_TRUE(waitCode("UDS", 1));
    // Board time moves in steps of 10 ms until the request comes: not
    // before 200 ms.
    uint64_t moved = 0;
    ASSERT_TRUE(waitFor([&] {
        if (!requests().empty()) {
            return true;
        }
        EXPECT_EQ(board_timeAdvance(10), 0);
        moved += 10;
        return false;
    }));
    EXPECT_GE(moved, 200u);
    EXPECT_EQ(requests(), (std::vector<Request>{request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION)}));
}

// ---- Sleep and status -----------------------------------------------------------------------------

TEST_F(KeypadTest, EntryBeepsTheirEndAndTheGoodDisarmWhileAsleep)
{
    shm->TagReaders[kReader].tagReaders_lq5_enableEntryBeeps = 1;
    shm->TagReaders[kSecondLq5].tagReaders_lq5_enableEntryBeeps = 0;
    shm->timerDelay.timerDelay_entryTimer = 40;
    shm->timerDelay.timerDelay_partArmEntryTimer = 25;
    startManager();
    // Entry time: the entry beeps go to the reader that has them enabled,
    // with the wake-on-radio batch (event-driven); the other gets nothing.
    const Block entry = block({{0, 7, 8, 40}});
    const auto sentTo = [&](uint8_t rfId, const Block &b) {
        EXPECT_EQ(board_timeAdvance(100), 0); // the wake-on-radio batch goes out
        return waitFor([&] {
            for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 5, 1)) {
                if (m.rfId == rfId && Block(m.payload, m.payload + m.payloadLength) == b) {
                    return true;
                }
            }
            return false;
        });
    };
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_ENTRY_STATE_CMD);
    settle();
    ASSERT_TRUE(sentTo(kReader, entry));
    // The keypad's 167 uses the part-arm delay for day and night only.
    shm->TagReaders[kReader].tagReaders_lq5_enableEntryBeeps = 0;
    answer(PARTITION_DAY, SECURITY_UPDATE_TO_ENTRY_STATE_CMD);
    answer(PARTITION_ANNEX, SECURITY_UPDATE_TO_ENTRY_STATE_CMD);
    settle();
    shm->TagReaders[kReader].tagReaders_lq5_enableEntryBeeps = 1;
    EXPECT_EQ(replies(), (std::vector<Reply>{{TRKPD_REQUEST_APPROVED_BY_MASTER, {2, 0, kVolume + 0x85, 40}},
                                             {TRKPD_REQUEST_APPROVED_BY_MASTER, {2, 0, kVolume + 0x85, 25}},
                                             {TRKPD_REQUEST_APPROVED_BY_MASTER, {2, 0, kVolume + 0x85, 40}}}));
    // Everything but the entry beeps (which the reader's answer would stop).
    const auto others = [&](uint8_t rfId) {
        std::vector<Block> out;
        for (const Block &b : blocksOf(rfId)) {
            if (b != entry) {
                out.push_back(b);
            }
        }
        return out;
    };
    // An alarm within the delay ends the beeps, on every reader of the
    // model (the end time is shared); after the delay, nothing.
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    settle();
    EXPECT_EQ(others(kReader), std::vector<Block>{block({})});
    EXPECT_EQ(others(kSecondLq5), std::vector<Block>{block({})});
    EXPECT_EQ(replies().back(), (Reply{TRKPD_UNSET_REQUEST_APPROVED, {5, 1, kVolume}}));
    ASSERT_EQ(board_timeAdvance(41000), 0);
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    settle();
    EXPECT_EQ(others(kReader).size(), 1u);

    // A disarm after this reader armed with exit beeps: one good disarm.
    {
        RegistryLock registry = lockRegistry();
        reader()->armSentByMe = true;
        reader()->exitBeepsPlayed = true;
    }
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    settle();
    const Block goodDisarm = block({{0, 7, 5, 0}, {0, 5, 3, 3}});
    ASSERT_TRUE(sentTo(kReader, goodDisarm));
    EXPECT_EQ(others(kReader), (std::vector<Block>{block({}), goodDisarm}));
    EXPECT_FALSE(reader()->armSentByMe);
    EXPECT_EQ(others(kSecondLq5).size(), 1u);
}

TEST_F(KeypadTest, TheStatusKey)
{
    shm->TagReaders[kReader].tagReaders_lq5_center = TR_BUTTON_STATUS;
    startManager();
    key(kKeyCenter);
    kpd(LQ5_STATUS);
    settle();
    EXPECT_EQ(blocks(), (std::vector<Block>{block({{0, 5, 1, 0}})}));
    EXPECT_EQ(replies(), (std::vector<Reply>{{TRKPD_STATUS_REPLY, {2, 0, 0}}}));
    // Armed and in memory of an alarm.
    state(PARTITION_FULL, STATE_ARM);
    shm->controlPanelStatus.partitions[PARTITION_FULL].armedAfterAlarm = 1;
    key(kKeyCenter);
    kpd(LQ5_STATUS);
    settle();
    // In authentication mode without a tag: the wait, and still the LED.
    authenticationMode(true);
    key(kKeyCenter);
    settle();
    EXPECT_EQ(blocks(), (std::vector<Block>{block({{0, 5, 1, 0}}), block({{0, 1, 3, 3}}), block({{7, 7, 6, 0}})}));
    EXPECT_EQ(replies().back(), (Reply{TRKPD_STATUS_REPLY, {6, 1, 0}}));
    EXPECT_EQ(indications(FRONTD_INDICATION_OPERATIONAL_LED_ON), 5u);
}

// ---- Tag learning ---------------------------------------------------------------------------------

TEST_F(KeypadTest, Lq5LearningReportsTheTagAndTheVerdictBeepsOnThatReaderOnly)
{
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_ENTER_TAG_LEARNING, Bytes(202, 0));
    settle();
    EXPECT_EQ(reader()->currentScenario, &Lq5::tagLearningScenario);
    EXPECT_EQ(device<Lq5>(kSecondLq5, kLq5)->currentScenario, &Lq5::tagLearningScenario);
    EXPECT_EQ(reader()->waitTagPresentTimer->GetInterval(), 20000);
    EXPECT_EQ(keypad()->currentScenario, &TrKpd::mpTrKpdSleepScenario);
    tag(kUnknownTag);
    settle();
    EXPECT_EQ(records("Process/DEVICE_MANAGER", PERIPHD_TAG_LEARNING_TAG_PRESENTED),
              (std::vector<Bytes>{cat({le({0, 0, static_cast<uint32_t>(kUnknownTag),
                                          static_cast<uint32_t>(kUnknownTag >> 32)}),
                                      {kReader, 0, 0, 0, 0, 0, 0, 0}})}));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_EXIT_TAG_LEARNING, Bytes{1});
    settle();
    EXPECT_EQ(blocks(), (std::vector<Block>{block({{0, 7, 7, 0}, {0, 5, 1, 0}})}));
    EXPECT_TRUE(blocksOf(kSecondLq5).empty());
    EXPECT_EQ(device<Lq5>(kSecondLq5, kLq5)->currentScenario, &Lq5::sleepScenario);

    // 20 s without command 30 after a tag: the good learning beep (the
    // expiry ends the learning with success); without a tag none.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_ENTER_TAG_LEARNING, Bytes(202, 0));
    tag(kUnknownTag);
    settle();
    ASSERT_EQ(board_timeAdvance(20000), 0);
    ASSERT_TRUE(waitFor([&] {
        RegistryLock registry = lockRegistry();
        return reader()->currentScenario == &Lq5::sleepScenario &&
               device<Lq5>(kSecondLq5, kLq5)->currentScenario == &Lq5::sleepScenario;
    }));
    settle();
    EXPECT_EQ(blocks().size(), 2u);
    EXPECT_EQ(blocks().back(), block({{0, 7, 7, 0}, {0, 5, 1, 0}}));
    EXPECT_TRUE(blocksOf(kSecondLq5).empty());
}

TEST_F(KeypadTest, TheKeypadLearnsATagByItself)
{
    startManager();
    vtldb_setUserIdInUsersCommon(kUserTwelve);
    tags_header_s header{};
    std::memcpy(&header, &shm->tags[0], sizeof header);
    header.firstFreeTagIndex = 3; // rows 1 and 2 are in the record only
    std::memcpy(&shm->tags[0], &header, sizeof header);
    vtldb_setLearnMode("PERIPHD", 6);
    const uint64_t fresh = 0x0102030405060708ull;
    present(1, tagItem(fresh));
    settle();
    auto area = std::make_unique<shared_memory_s>();
    ASSERT_EQ(vtldb_getTagParams(area.get(), 3), 0u);
    EXPECT_EQ(area->tags[3].tag_serialNumber, fresh);
    EXPECT_EQ(area->tags[3].tag_userId, kUserTwelve);
    EXPECT_EQ(area->tags[3].tag_passcode[0], 0);
    EXPECT_EQ(area->tags[3].tag_bypass, 0);
    EXPECT_EQ(replies(), (std::vector<Reply>{{TRKPD_UNSET_REQUEST_APPROVED, {2, 0, kVolume + 1}}}));
    EXPECT_EQ(records("Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE), (std::vector<Bytes>{le({1, 3, 0})}));
    EXPECT_EQ(records("Process/JsonProtocol", JSON_DEVICE_ADDED), (std::vector<Bytes>{cat({{3, 0, 0, 0}, le({37, 0})})}));
    EXPECT_EQ(keypad()->currentScenario, &TrKpd::mpTrKpdSleepScenario);

    // Refused: a serial already at row 5, serial 0 and a tag item that
    // could not be decoded (as row 33), a full table.
    tagRow(5, 0x5555555555555555ull, "", kUserAllDay);
    struct Row {
        const char *name;
        uint64_t serial;
        uint8_t firstFree;
        int status; // device of the 103 record, -1 none
        uint8_t length = 8;
    };
    const Row rows[] = {
        {"already learned at 5", 0x5555555555555555ull, 4, 5},
        {"serial 0", 0, 4, 33},
        {"a full table", 0x0909090909090909ull, 0, -1},
        {"a tag item of 5 bytes", 0x0909090909090909ull, 4, 33, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kpdSleep();
        header.firstFreeTagIndex = row.firstFree;
        std::memcpy(&shm->tags[0], &header, sizeof header);
        vtldb_setLearnMode("PERIPHD", 6);
        const size_t replied = replies().size();
        const size_t exits = records("Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE).size();
        const size_t statuses = records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED).size();
        present(1, tagItem(row.serial, row.length));
        settle();
        EXPECT_EQ(repliesSince(replied),
                  (std::vector<Reply>{{TRKPD_REQUEST_NOT_APPROVED_BY_MASTER, {2, 0, kVolume + 1}}}));
        EXPECT_EQ(records("Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE).size(), exits + 1);
        EXPECT_EQ(records("Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE).back(), le({0, 0, 0}));
        const std::vector<Bytes> status = records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED);
        if (row.status < 0) {
            EXPECT_EQ(status.size(), statuses);
        } else {
            EXPECT_EQ(status.back(), statusRecord(static_cast<uint8_t>(row.status), 37, 0, 0, 12));
        }
    }
    EXPECT_TRUE(capture.contains("Duplicate serial number for tag index: 5"));
    ASSERT_EQ(vtldb_getTagParams(area.get(), 4), 0u);
    EXPECT_EQ(area->tags[4].tag_serialNumber, 0u);
    EXPECT_EQ(vtldb_checkTagSerialNumberIndex(kTrKpdBadTagSerial), 0u);
}

} // namespace
