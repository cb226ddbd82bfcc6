// The sirens with the panel's own classes: security's partition states, the
// requests of the sirens topic, the siren test and the service mode. The
// retry machine records what the sirens give it; messages sent without
// retry reach the radio peer.
#include "board_time.h"
#include "jsonprotocol_vtl.h"
#include "outputs/Siren.h"
#include "periphd_fixture.h"
#include "rf_api_vtl.h"
#include "vtlutils_panelstate.h"

using namespace periphdtest;

namespace {

constexpr uint8_t kWyl = RF_API_DEV_TYPE_WYL;
constexpr uint8_t kDuration = 90;
constexpr uint8_t kGavId = 5;
constexpr uint8_t kOldId = 6;

/* One call into the retry machine. */
struct RetryCall {
    std::string what; // "event", "retry" or "stop"
    uint32_t key;
    mdl_ovar_msg_type message;
};

struct SirenRetry : RecordingRetry {
    void StartEventDrivenRetrying(const mdl_ovar_msg_type &m, U_AppRetryKey_t key, GiveUpCallback) override
    {
        add({"event", key, m});
    }
    void StartRetrying(const mdl_ovar_msg_type &m, U_AppRetryKey_t key, uint32_t, uint32_t, uint32_t, uint32_t,
                       uint32_t, uint32_t, GiveUpCallback) override
    {
        add({"retry", key, m});
    }
    void StopRetrying(U_AppRetryKey_t key) override { add({"stop", key, {}}); }
    void add(const RetryCall &c)
    {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(c);
    }
    std::vector<RetryCall> all()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m);
        calls.clear();
    }
    std::mutex m;
    std::vector<RetryCall> calls;
};

std::vector<uint8_t> payloadOf(const mdl_ovar_msg_type &m)
{
    return std::vector<uint8_t>(m.payload, m.payload + rfPayloadBytes(&m));
}

std::vector<uint8_t> securityUpdate(uint32_t partition, uint32_t code, uint32_t reason = 0, uint32_t exitTime = 0)
{
    Sec_mqtt_output_msg u{};
    u.partition = partition;
    u.updateCode = code;
    u.failReason = reason;
    u.exitTime = exitTime;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&u);
    return std::vector<uint8_t>(b, b + sizeof u);
}

class SirenTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr); // the panel's own classes
        DeviceRfMessageAppRetry::setInstance(&sirenRetry);
        ASSERT_EQ(board_timeStart(), 0);
        shm->sound.sound_sirenDuration = kDuration;
        shm->sound.sound_enableSilentPanic = 0;
        // Rows 1 to 4: sound and strobe, strobe only, sound only, sound and
        // strobe with the perimeter sound.
        const struct {
            uint8_t sound, strobe, perimeter;
            uint32_t perimeterLevel, security, beeps, chime;
        } rows[] = {{1, 1, 0, 0, 2, 1, 3}, {0, 1, 0, 0, 1, 2, 0}, {1, 0, 0, 1, 3, 3, 1}, {1, 1, 1, 2, 1, 0, 2}};
        for (uint8_t id = 1; id <= 4; ++id) {
            const int32_t g = learn(id, 0x29000000u + id, kWyl);
            shm->Devices[g].status._service = 0;
            setVersion(static_cast<uint32_t>(g), 2); // version 1 and below speak the old protocol
            sirens_s &s = shm->Sirens[id];
            s.sirens_siren_enableSound = rows[id - 1].sound;
            s.sirens_siren_enableFlashLightsStrobes = rows[id - 1].strobe;
            s.sirens_siren_wylSound_enablePerimeterSound = rows[id - 1].perimeter;
            s.sirens_siren_wylSound_perimeterSound = rows[id - 1].perimeterLevel;
            s.sirens_siren_wylSound_securitySound = rows[id - 1].security;
            s.sirens_siren_wylSound_entryExitBeeps = rows[id - 1].beeps;
            s.sirens_siren_wylSound_chime = rows[id - 1].chime;
        }
        // Siren 5 a Gav, siren 6 a Wyl on old firmware.
        const int32_t gav = learn(kGavId, 0x85000005, RF_API_DEV_TYPE_GAV);
        shm->Devices[gav].status._supervisory = 1;
        const int32_t old = learn(kOldId, 0x29000006, kWyl);
        setVersion(static_cast<uint32_t>(old), 1);
        for (uint8_t id : {kGavId, kOldId}) {
            sirens_s &s = shm->Sirens[id];
            s.sirens_siren_enableSound = s.sirens_siren_enableFlashLightsStrobes = 1;
            s.sirens_siren_wylSound_enablePerimeterSound = 1;
            s.sirens_siren_wylSound_perimeterSound = 1;
            s.sirens_siren_wylSound_securitySound = 2;
            s.sirens_siren_wylSound_entryExitBeeps = 3;
            s.sirens_siren_wylSound_chime = 1;
        }
        startManager();
    }
    void TearDown() override
    {
        DeviceRfMessageAppRetry::setInstance(nullptr);
        ManagerTest::TearDown();
    }
    Siren *siren(uint8_t id) { return device<Siren>(id, id == kGavId ? uint32_t{RF_API_DEV_TYPE_GAV} : kWyl); }
    /* A security update handed to one siren as the message thread does. */
    void update(uint8_t id, uint32_t partition, uint32_t code, uint32_t reason = 0, uint32_t exitTime = 0)
    {
        const std::vector<uint8_t> u = securityUpdate(partition, code, reason, exitTime);
        RegistryLock lock = lockRegistry();
        siren(id)->InternalMqttMsgHandler(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, u.size(), u.data());
    }
    int request(uint8_t id, uint8_t command, uint8_t delay, uint8_t type, uint8_t duration)
    {
        const uint8_t r[PERIPHD_SIREN_REQUEST_SIZE] = {0, id, command, delay, type, duration};
        RegistryLock lock = lockRegistry();
        return siren(id)->InternalMqttMsgHandler(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, sizeof r, r);
    }
    /* Calls into the retry machine of a key, with the payloads. */
    std::vector<std::vector<uint8_t>> payloadsUnder(const std::string &what, uint32_t key)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const RetryCall &c : sirenRetry.all()) {
            if (c.what == what && c.key == key) {
                out.push_back(payloadOf(c.message));
            }
        }
        return out;
    }
    /* periphd's records of a topic and command with their data, in order. */
    std::vector<std::vector<uint8_t>> records(const std::string &topic, uint16_t code, const char *sender = "PERIPHD")
    {
        std::vector<std::vector<uint8_t>> out;
        for (const paneltest::SpyRecord &r : spy->recordsOn(topic)) {
            if (r.command == code && r.sender == sender) {
                out.push_back(r.data);
            }
        }
        return out;
    }
    /* The retried siren messages ("event" calls) of one siren: "<sub-opcode>
     * <token>" (the configuration the core sends at start is not one). */
    std::vector<std::string> sent(uint8_t id)
    {
        std::vector<std::string> out;
        for (const RetryCall &c : sirenRetry.all()) {
            if (c.what == "event" && (c.key & 0xFF) == id && c.message.opcode == 10) {
                out.push_back(std::to_string(c.message.subOpcode) + " " + std::to_string(c.key >> 16));
            }
        }
        return out;
    }
    /* The last retried message of a siren. */
    mdl_ovar_msg_type last(uint8_t id)
    {
        mdl_ovar_msg_type m{};
        for (const RetryCall &c : sirenRetry.all()) {
            if (c.what == "event" && (c.key & 0xFF) == id && c.message.opcode == 10) {
                m = c.message;
            }
        }
        return m;
    }
    /* The disarm that ends a siren's sound and forgets what it sent. */
    void silence(uint8_t id)
    {
        update(id, PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
        sirenRetry.clear();
    }

    SirenRetry sirenRetry;
};

} // namespace

TEST_F(SirenTest, AlarmStartsEveryWylAndDisarmStopsIt)
{
    command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, securityUpdate(PARTITION_FULL, 5), "SECURITY");
    ASSERT_TRUE(waitFor([&] {
        for (uint8_t id = 1; id <= 4; ++id) {
            if (sent(id).empty()) {
                return false;
            }
        }
        return true;
    }));
    // Modes of rows 1 to 4 (4 sound and strobe, 2 strobe, 3 sound), the
    // security volumes, the first nine bells.
    const std::vector<uint8_t> expected = {0, 0, 1, kDuration, 4, 2, 3, 4, 2, 1, 3, 1,
                                           0x81, 0x46, 0x0F, 0x0A, 0x5C, 0x19, 0, 0, 0};
    for (uint8_t id = 1; id <= 4; ++id) {
        const mdl_ovar_msg_type m = last(id);
        EXPECT_EQ(sent(id), std::vector<std::string>{"1 1"}) << int(id);
        EXPECT_EQ(m.opcode, 10);
        EXPECT_EQ(m.rfId, id);
        EXPECT_EQ(m.deviceType, kWyl);
        EXPECT_EQ(m.serialNumber, 0x29000000u + id);
        EXPECT_EQ(payloadOf(m), expected) << int(id);
    }
    command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, securityUpdate(PARTITION_FULL, 1), "SECURITY");
    // The STOPs do not go in the sirens' order: wait for every one.
    ASSERT_TRUE(waitFor([&] {
        for (uint8_t id = 1; id <= 4; ++id) {
            if (sent(id).size() < 2) {
                return false;
            }
        }
        return true;
    }));
    for (uint8_t id = 1; id <= 4; ++id) {
        ASSERT_EQ(sent(id), (std::vector<std::string>{"1 1", "2 2"})) << int(id);
        EXPECT_EQ(payloadOf(last(id)), (std::vector<uint8_t>{0, 0}));
        // The START's retry ends before the STOP goes.
        std::vector<std::string> order;
        for (const RetryCall &c : sirenRetry.all()) {
            if ((c.key & 0xFF) == id && (c.key >> 16) <= 2) {
                order.push_back(c.what + " " + std::to_string(c.key >> 16));
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"stop 2", "event 1", "stop 1", "event 2"})) << int(id);
        EXPECT_EQ(sirenRetry.all().front().key >> 8 & 0xFF, kWyl);
    }
}

TEST_F(SirenTest, AlarmRulesByPartition)
{
    struct Row {
        const char *name;
        uint32_t partition;
        uint32_t raisedBy;
        std::function<void()> setUp;
        int type; // -1: nothing sent
        uint8_t duration;
    };
    auto nothing = [] {};
    const Row rows[] = {
        {"safety", PARTITION_SAFETY, MAX_SEC_CMD, nothing, 2, 180},
        {"silent panic", PARTITION_PANIC, MAX_SEC_CMD, [&] { shm->sound.sound_enableSilentPanic = 1; }, -1, 0},
        {"panic", PARTITION_PANIC, MAX_SEC_CMD, nothing, 1, kDuration},
        {"fdn", PARTITION_FDN, MAX_SEC_CMD, nothing, -1, 0},
        {"perimeter tamper", PARTITION_PERIMETER, SEC_TAMPER_EVENT, nothing, 1, kDuration},
        {"perimeter", PARTITION_PERIMETER, SEC_DETECTION_IMMEDIATE_EVENT, nothing, 3, kDuration},
        {"24h", PARTITION_24_HOURS, SEC_DETECTION_24_HOURS_EVENT, nothing, 1, kDuration},
        {"jamming, partial", PARTITION_24_HOURS, SEC_DETECTION_JAMMING_EVENT, nothing, -1, 0},
        {"jamming, siren off", PARTITION_24_HOURS, SEC_DETECTION_JAMMING_EVENT,
         [&] { shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM; }, -1, 0},
        {"jamming", PARTITION_24_HOURS, SEC_DETECTION_JAMMING_EVENT,
         [&] {
             shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
             shm->jamming.jamming_enableSiren = 1;
         },
         1, kDuration},
        {"voice call", PARTITION_FULL, MAX_SEC_CMD, [&] { shm->noDBParameters._voiceOperationMode = 1; }, -1, 0},
    };
    for (const Row &row : rows) {
        shm->sound.sound_enableSilentPanic = 0;
        shm->jamming.jamming_enableSiren = 0;
        shm->noDBParameters._voiceOperationMode = 0;
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_DISARM;
        shm->controlPanelStatus.partitions[row.partition].lastDetectionCmd = row.raisedBy;
        row.setUp();
        const time_t endBefore = siren(4)->alarmEndTime();
        update(4, row.partition, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
        if (row.type < 0) {
            EXPECT_TRUE(sent(4).empty()) << row.name;
            EXPECT_EQ(siren(4)->alarmEndTime(), endBefore) << row.name;
        } else {
            ASSERT_EQ(sent(4), std::vector<std::string>{"1 1"}) << row.name;
            const std::vector<uint8_t> p = payloadOf(last(4));
            EXPECT_EQ(p[2], row.type) << row.name;
            EXPECT_EQ(p[3], row.duration) << row.name;
        }
        if (row.partition == PARTITION_SAFETY) {
            // A disarm of the safety partition leaves the safety siren alone.
            sirenRetry.clear();
            update(4, PARTITION_SAFETY, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
            EXPECT_TRUE(sent(4).empty());
        }
        silence(4);
    }

    // A START that would not sound is refused, except the other sounds and
    // the chime; a duration below the delay sounds for none.
    RegistryLock lock = lockRegistry();
    EXPECT_EQ(siren(4)->SendSirenCommandHandler(SIREN_COMMAND_START, 1, 5, 5, true, MAX_PARTITION_ID), 2);
    EXPECT_TRUE(sent(4).empty());
    EXPECT_EQ(siren(4)->SendSirenCommandHandler(SIREN_COMMAND_START, 5, 6, 5, true, MAX_PARTITION_ID), 0);
    ASSERT_EQ(sent(4).size(), 1u);
    EXPECT_EQ(payloadOf(last(4))[3], 0);
    EXPECT_EQ(payloadOf(last(4))[0] << 8 | payloadOf(last(4))[1], 6);
    // Inside the safety window a chime is skipped.
    shm->controlPanelStatus.safetyEventInfo[0].time = static_cast<uint32_t>(board_time() - 10);
    EXPECT_EQ(siren(4)->SendSirenCommandHandler(SIREN_COMMAND_START, 5, 0, 2, true, MAX_PARTITION_ID), 0);
    EXPECT_EQ(sent(4).size(), 1u);
}

TEST_F(SirenTest, WylRestartsBeepsAndResumes)
{
    // An alarm while the siren sounds: STOP, then the START again.
    update(1, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    update(1, PARTITION_DAY, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_EQ(sent(1), (std::vector<std::string>{"1 1", "2 2", "1 1"}));
    silence(1);

    // Exit beeps by the update's exit time, entry beeps by the partition's
    // entry delay (low bytes).
    shm->timerDelay.timerDelay_entryTimer = 0x011E;        // 30 s
    shm->timerDelay.timerDelay_partArmEntryTimer = 0x0114; // 20 s
    update(4, PARTITION_PERIMETER, SECURITY_UPDATE_TO_EXIT_STATE_CMD, 0, 0x0128);
    ASSERT_EQ(sent(4), std::vector<std::string>{"1 1"});
    EXPECT_EQ(payloadOf(last(4))[2], SIREN_TYPE_ENTRY_EXIT);
    EXPECT_EQ(payloadOf(last(4))[3], 0x28);
    EXPECT_EQ(payloadOf(last(4))[8], 16); // entry/exit volume of row 1
    // A perimeter alarm during the exit beeps stops them first.
    shm->controlPanelStatus.partitions[PARTITION_PERIMETER].lastDetectionCmd = SEC_DETECTION_IMMEDIATE_EVENT;
    update(4, PARTITION_PERIMETER, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_EQ(sent(4), (std::vector<std::string>{"1 1", "2 2", "1 1"}));
    EXPECT_EQ(payloadOf(last(4))[2], SIREN_TYPE_PERIMETER);
    EXPECT_EQ(payloadOf(last(4))[4 + 3], 4 + 8); // row 4: sound, strobe and the perimeter sound
    silence(4);
    update(4, PARTITION_DAY, SECURITY_UPDATE_TO_ENTRY_STATE_CMD);
    update(3, PARTITION_FULL, SECURITY_UPDATE_TO_ENTRY_STATE_CMD);
    EXPECT_EQ(payloadOf(last(4))[3], 20);
    EXPECT_EQ(payloadOf(last(3))[3], 30);
    silence(4);
    silence(3);

    // PAUSE carries the seconds left, big-endian; RESUME not after a PAUSE
    // is ignored; after the alarm time a RESUME stops.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ALARM;
    update(2, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    request(2, SIREN_COMMAND_RESUME, 0, 1, 0);
    EXPECT_EQ(sent(2), std::vector<std::string>{"1 1"});
    ASSERT_EQ(board_timeAdvance(30000), 0);
    request(2, SIREN_COMMAND_PAUSE, 0, 1, 0);
    ASSERT_EQ(sent(2).back(), "3 3");
    const std::vector<uint8_t> pause = payloadOf(last(2));
    ASSERT_EQ(pause.size(), 2u);
    EXPECT_EQ(pause[0], 0);
    EXPECT_NEAR(pause[1], kDuration - 30, 1);
    request(2, SIREN_COMMAND_RESUME, 0, 1, 0);
    EXPECT_EQ(sent(2).back(), "4 4");
    request(2, SIREN_COMMAND_PAUSE, 0, 1, 0);
    ASSERT_EQ(board_timeAdvance(120000), 0);
    request(2, SIREN_COMMAND_PAUSE, 0, 1, 0);
    EXPECT_EQ(payloadOf(last(2)), (std::vector<uint8_t>{0, 0})); // an alarm over pauses for none
    request(2, SIREN_COMMAND_RESUME, 0, 1, 0);
    EXPECT_EQ(sent(2).back(), "2 2");
}

TEST_F(SirenTest, ServiceModeRequestsStartUpAndConstantData)
{
    const int32_t g = SIRENS_GLOBAL_ID_OFFSET + 1;
    request(1, SIREN_COMMAND_SERVICE_MODE, 0, 1, 0);
    EXPECT_EQ(sent(1), std::vector<std::string>{"11 7"});
    EXPECT_EQ(shm->Devices[g].status._service, 1);
    EXPECT_NEAR(shm->Sirens[1].sirens_status_service_Timestamp, board_time(), 2);
    EXPECT_EQ(siren(1)->serviceModeTimer()->GetInterval(), 7200000);
    EXPECT_EQ(siren(1)->serviceModeTimer()->GetState(), CTIMER_RUNNING);
    request(1, SIREN_COMMAND_OPERATION_MODE, 0, 1, 0);
    EXPECT_EQ(sent(1).back(), "10 6");
    EXPECT_EQ(shm->Devices[g].status._service, 0);
    EXPECT_NE(siren(1)->serviceModeTimer()->GetState(), CTIMER_RUNNING);

    // At start: what is left of the two hours, or the flag cleared.
    struct Row {
        int64_t age;
        long interval; // 0: flag cleared
    } rows[] = {{1800, 5400000}, {3 * 3600, 0}, {-600, 0}};
    for (const Row &row : rows) {
        shm->Devices[g].status._service = 1;
        shm->Sirens[1].sirens_status_service_Timestamp = static_cast<int32_t>(board_time() - row.age);
        {
            RegistryLock lock = lockRegistry();
            siren(1)->serviceModeTimer()->Stop();
            siren(1)->initServiceMode(false);
        }
        if (row.interval == 0) {
            EXPECT_EQ(shm->Devices[g].status._service, 0) << row.age;
        } else {
            EXPECT_EQ(shm->Devices[g].status._service, 1) << row.age;
            EXPECT_NEAR(siren(1)->serviceModeTimer()->GetInterval(), row.interval, 2000) << row.age;
        }
    }

    // Constant data enter service mode.
    shm->Devices[g].status._service = 0;
    {
        RegistryLock lock = lockRegistry();
        mdl_ovar_msg_type m = ovar1Message(1, kWyl, 0x29000001, 6, 7, 1);
        siren(1)->ConstDataHandler(&m);
    }
    EXPECT_EQ(shm->Devices[g].status._service, 1);
    EXPECT_EQ(siren(1)->serviceModeTimer()->GetInterval(), 7200000);
    // The end of the two hours clears the flag (one second left at start).
    shm->Sirens[1].sirens_status_service_Timestamp = static_cast<int32_t>(board_time() - 7199);
    {
        RegistryLock lock = lockRegistry();
        siren(1)->initServiceMode(false);
    }
    ASSERT_EQ(board_timeAdvance(1500), 0);
    EXPECT_TRUE(waitFor([&] { return shm->Devices[g].status._service == 0; }));
}

TEST_F(SirenTest, SirenTestAndShortRecords)
{
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_SIREN_TEST_CMD, {3, 2});
    ASSERT_TRUE(waitFor([&] { return !sent(3).empty(); }));
    EXPECT_EQ(sent(3), std::vector<std::string>{"1 1"});
    EXPECT_EQ(payloadOf(last(3)),
              (std::vector<uint8_t>{0, 0, 1, 3, 4, 4, 4, 4, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Records shorter than their layout change nothing and send nothing.
    sirenRetry.clear();
    const time_t end = siren(1)->alarmEndTime();
    const std::vector<uint8_t> alarm = securityUpdate(PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    const uint8_t test[1] = {1};
    const uint8_t pause[5] = {0, 1, SIREN_COMMAND_PAUSE, 0, 1};
    {
        RegistryLock lock = lockRegistry();
        siren(1)->InternalMqttMsgHandler(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, 20, alarm.data());
        siren(1)->InternalMqttMsgHandler(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_SIREN_TEST_CMD, 1, test);
        siren(1)->InternalMqttMsgHandler(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, 5, pause);
    }
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_SIREN_TEST_CMD, {1});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_SIREN_TEST_CMD, {2, 1}); // marker: handled after the short one
    ASSERT_TRUE(waitFor([&] { return !sent(2).empty(); }));
    EXPECT_TRUE(sent(1).empty());
    EXPECT_EQ(siren(1)->alarmEndTime(), end);
    EXPECT_EQ(siren(1)->lastCommand(), SIREN_COMMAND_DUMMY);
}

namespace {

std::vector<uint8_t> gavReport(uint8_t inAlarm, uint32_t status)
{
    return {kGavId, 0, 0, 0, RF_API_DEV_TYPE_GAV, 0, 0, 0, inAlarm, 0, 0, 0, static_cast<uint8_t>(status), 0, 0, 0};
}

std::vector<uint8_t> ruleAnswer(bool ok)
{
    return {RF_API_DEV_TYPE_GAV, kGavId, 5, static_cast<uint8_t>(ok ? 1 : 0), static_cast<uint8_t>(ok ? 0 : 1),
            0, 0, 0};
}

} // namespace

TEST_F(SirenTest, GavPrioritiesPartitionsReportsAndRuleAnswers)
{
    const uint32_t key = DeviceRfMessageAppRetry::makeKey(kGavId, RF_API_DEV_TYPE_GAV, SIREN_RETRY_GAV_COMMAND);
    auto commands = [&] { return payloadsUnder("event", key); };
    auto reports = [&] { return records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED); };
    auto answers = [&] { return records("Process/SMART_RULES", SMART_RULES_SIREN_ANSWER); };

    // The security alarm: duration, security level, code 1.
    update(kGavId, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    ASSERT_EQ(commands(), (std::vector<std::vector<uint8_t>>{{kDuration, 2, 1, 0, 0}}));
    {
        const RetryCall c = sirenRetry.all().back();
        EXPECT_EQ(c.message.opcode, Gav::kOpCode);
        EXPECT_EQ(c.message.protocol, MDL_OVAR2);
    }
    ASSERT_TRUE(waitFor([&] { return reports().size() == 1 && answers().size() == 1; }));
    EXPECT_EQ(reports()[0], gavReport(1, 6));
    EXPECT_EQ(answers()[0], ruleAnswer(true));

    // Below or equal to the sounding alarm: refused with an answer; a type
    // without a priority (a device type) is ranked lowest.
    request(kGavId, SIREN_COMMAND_START, 0, SIREN_TYPE_CHIME, 2);
    update(kGavId, PARTITION_DAY, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    request(kGavId, SIREN_COMMAND_PAUSE, 0, RF_API_DEV_TYPE_GAV, 10);
    // A STOP of another partition is ignored (no answer to a stop).
    update(kGavId, PARTITION_DAY, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    ASSERT_TRUE(waitFor([&] { return answers().size() == 4; }));
    EXPECT_EQ(commands().size(), 1u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(answers()[i], ruleAnswer(false)) << i;
    }
    // RESUME, operation and service mode: not served.
    EXPECT_EQ(request(kGavId, SIREN_COMMAND_RESUME, 0, 1, 10), 4);
    EXPECT_EQ(request(kGavId, SIREN_COMMAND_OPERATION_MODE, 0, 1, 10), 4);
    EXPECT_EQ(request(kGavId, SIREN_COMMAND_SERVICE_MODE, 0, 1, 10), 4);
    EXPECT_EQ(shm->Devices[SIRENS_GLOBAL_ID_OFFSET + kGavId].status._service, 0);

    // The safety siren overrides the security alarm (code 4).
    update(kGavId, PARTITION_SAFETY, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    ASSERT_EQ(commands().size(), 2u);
    EXPECT_EQ(commands().back(), (std::vector<uint8_t>{kDuration, 2, 4, 0, 0}));
    // A siren request's STOP always goes out; then a PAUSE carries half its time.
    request(kGavId, SIREN_COMMAND_STOP, 0, 1, 0);
    request(kGavId, SIREN_COMMAND_PAUSE, 0, 1, 10);
    ASSERT_EQ(commands().size(), 4u);
    EXPECT_EQ(commands()[2][2], 2);
    EXPECT_EQ(commands()[3], (std::vector<uint8_t>{10, 2, 3, 4, 1}));
    ASSERT_TRUE(waitFor([&] { return reports().size() == 3; }));
    EXPECT_EQ(reports()[1], gavReport(1, 6));
    EXPECT_EQ(reports()[2], gavReport(0, 7));

    // A request's 30-s START reports at once and when its time ends.
    request(kGavId, SIREN_COMMAND_START, 0, SIREN_TYPE_SECURITY, 30);
    ASSERT_TRUE(waitFor([&] { return reports().size() == 4; }));
    EXPECT_EQ(reports()[3], gavReport(1, 6));
    ASSERT_EQ(board_timeAdvance(30000), 0);
    ASSERT_TRUE(waitFor([&] { return reports().size() == 5; }));
    EXPECT_EQ(reports()[4], gavReport(0, 7));
    EXPECT_FALSE(device<Gav>(kGavId, RF_API_DEV_TYPE_GAV)->isInAlarm());

    // In supervisory loss nothing is reported.
    shm->Devices[SIRENS_GLOBAL_ID_OFFSET + kGavId].status._supervisory = 0;
    request(kGavId, SIREN_COMMAND_START, 0, SIREN_TYPE_SECURITY, 30);
    request(kGavId, SIREN_COMMAND_START, 0, SIREN_TYPE_SAFETY, 30); // its answer is the marker
    ASSERT_TRUE(waitFor([&] { return answers().size() >= 9; }));
    EXPECT_EQ(reports().size(), 5u);
}

TEST_F(SirenTest, GavStartOfNoTimeEndsAtOnceSoTheNextAlarmIsTaken)
{
    const uint32_t key = DeviceRfMessageAppRetry::makeKey(kGavId, RF_API_DEV_TYPE_GAV, SIREN_RETRY_GAV_COMMAND);
    auto reports = [&] { return records("Process/JsonProtocol", JSON_DEVICE_STATUS_CHANGED); };
    request(kGavId, SIREN_COMMAND_START, 0, SIREN_TYPE_SECURITY, 0);
    // Its sound ends with the START's time: reported stopped at once.
    ASSERT_TRUE(waitFor([&] { return reports().size() == 2; }));
    EXPECT_EQ(reports()[1], gavReport(0, 7));
    EXPECT_FALSE(device<Gav>(kGavId, RF_API_DEV_TYPE_GAV)->isInAlarm());
    update(kGavId, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    ASSERT_EQ(payloadsUnder("event", key).size(), 2u);
    EXPECT_EQ(payloadsUnder("event", key).back(), (std::vector<uint8_t>{kDuration, 2, 1, 0, 0}));
}

TEST_F(SirenTest, OldWylSpeaksKeypadStatusAndNineteenBytes)
{
    const uint32_t keypad = DeviceRfMessageAppRetry::makeKey(0, 0, SIREN_RETRY_KEYPAD_STATUS);
    auto statuses = [&] {
        std::vector<std::vector<uint8_t>> out;
        for (const std::vector<uint8_t> &p : payloadsUnder("retry", keypad)) {
            out.push_back({p[0], p[2], p[3]}); // state, duration, action (byte 1 is the handler's)
        }
        return out;
    };
    // The alarm: keypad status {0, 0x10}; a second one while it sounds: the
    // STOP {2, 0}, then 200 ms later the START comes back on the sirens topic.
    update(kOldId, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    update(kOldId, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_EQ(statuses(), (std::vector<std::vector<uint8_t>>{{0, kDuration, 0x10}, {2, 0, 0}}));
    const std::vector<uint8_t> again = {RF_API_DEV_TYPE_SIREN, kOldId, SIREN_COMMAND_START, 0, 1, kDuration};
    ASSERT_TRUE(waitFor([&] { return records("Multicast/SIRENS_TOPIC", SIRENS_REQUEST, "WYL Pic").size() == 1; }));
    EXPECT_EQ(records("Multicast/SIRENS_TOPIC", SIRENS_REQUEST, "WYL Pic")[0], again);
    EXPECT_FALSE(device<Wyl_Ovar1Old>(kOldId, kWyl)->startPending());
    command(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, again, "WYL Pic");
    ASSERT_TRUE(waitFor([&] { return statuses().size() == 3; }));
    EXPECT_EQ(statuses()[2], (std::vector<uint8_t>{0, kDuration, 0x10}));

    // A command within the 200 ms cancels the pending START.
    update(kOldId, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_TRUE(device<Wyl_Ovar1Old>(kOldId, kWyl)->startPending());
    request(kOldId, SIREN_COMMAND_STOP, 0, 1, 0);
    EXPECT_FALSE(device<Wyl_Ovar1Old>(kOldId, kWyl)->startPending());
    ASSERT_EQ(board_timeAdvance(1000), 0);
    update(kOldId, PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD); // the marker: one more START
    ASSERT_TRUE(waitFor([&] { return records("Multicast/SIRENS_TOPIC", SIRENS_REQUEST, "WYL Pic").size() == 2; }));
    // The STOP request, the marker's STOP: no START in between.
    ASSERT_EQ(statuses().size(), 6u);
    EXPECT_EQ(statuses()[4], (std::vector<uint8_t>{2, 0, 0}));
    EXPECT_EQ(statuses()[5], (std::vector<uint8_t>{2, 0, 0}));

    // Exit beeps of the old protocol: type 10, keypad status {4, 0}.
    update(kOldId, PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD, 0, 30);
    EXPECT_EQ(statuses().back(), (std::vector<uint8_t>{4, 30, 0}));

    // A perimeter START is a siren message (eight 8s) retried under its own
    // key; it ends the keypad status still being retried first.
    sirenRetry.clear();
    request(kOldId, SIREN_COMMAND_START, 0, SIREN_TYPE_PERIMETER, 20);
    const std::vector<RetryCall> perimeter = sirenRetry.all();
    ASSERT_EQ(perimeter.size(), 2u);
    EXPECT_EQ(perimeter[0].what + " " + std::to_string(perimeter[0].key), "stop " + std::to_string(keypad));
    EXPECT_EQ(perimeter[1].key, DeviceRfMessageAppRetry::makeKey(0, kWyl, SIREN_RETRY_PERIMETER_TYPE));
    EXPECT_EQ(payloadOf(perimeter[1].message)[0], 8);

    // The chime goes once, directly: eight 7s, the siren duration, 180 and the filler.
    peer->clearReceived();
    const size_t retriedBefore = sirenRetry.all().size();
    request(kOldId, SIREN_COMMAND_START, 0, SIREN_TYPE_CHIME, 2);
    ASSERT_TRUE(waitFor([&] { return !radioMessagesIn(peer->received(), 91, 0).empty(); }));
    const mdl_ovar_msg_type chime = radioMessagesIn(peer->received(), 91, 0)[0];
    std::vector<uint8_t> expected(8, 7);
    expected.insert(expected.end(), {kDuration, 180});
    expected.insert(expected.end(), 9, 0xC0);
    EXPECT_EQ(payloadOf(chime), expected);
    EXPECT_EQ(chime.protocol, MDL_OVAR1_OLD);
    EXPECT_EQ(chime.deviceType, RF_API_DEV_TYPE_SIREN);
    EXPECT_EQ(sirenRetry.all().size(), retriedBefore);

    // The test: two 19-byte messages, modes 4 and 8.
    peer->clearReceived();
    {
        RegistryLock lock = lockRegistry();
        siren(kOldId)->BuildSirenTestCommand({kOldId, 2});
    }
    ASSERT_TRUE(waitFor([&] { return radioMessagesIn(peer->received(), 91, 0).size() == 2; }));
    for (uint8_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t> p = payloadOf(radioMessagesIn(peer->received(), 91, 0)[i]);
        std::vector<uint8_t> test(4, i == 0 ? 4 : 8);
        test.insert(test.end(), 4, 8);
        test.insert(test.end(), {5, 5});
        test.insert(test.end(), 9, 0xC0);
        EXPECT_EQ(p, test) << int(i);
    }

    // The configuration with only sirens 1 and 3 learned: rows 2 and 4 are 0.
    shm->Devices[SIRENS_GLOBAL_ID_OFFSET + 2].status._learned = 0;
    shm->Devices[SIRENS_GLOBAL_ID_OFFSET + 4].status._learned = 0;
    {
        RegistryLock lock = lockRegistry();
        device<Wyl_Ovar1Old>(kOldId, kWyl)->SendConfigurationMsg();
    }
    const std::vector<std::vector<uint8_t>> configuration =
        payloadsUnder("retry", DeviceRfMessageAppRetry::makeKey(0, kWyl, SIREN_RETRY_CONFIG));
    ASSERT_FALSE(configuration.empty());
    const std::vector<uint8_t> &c = configuration.back();
    ASSERT_EQ(c.size(), 19u);
    EXPECT_EQ((std::vector<uint8_t>{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]}),
              (std::vector<uint8_t>{4, 0, 3, 0, 2 | 16 | 192, 0, 3 | 4 | 48 | 64, 0}));

    // The handshake: 15 bytes, the supervision period last.
    mdl_ovar_msg_type handshake{};
    {
        RegistryLock lock = lockRegistry();
        siren(kOldId)->fillRfHandshakeMsgPayload(&handshake, 0);
    }
    ASSERT_EQ(rfPayloadLength(&handshake), 15u);
    EXPECT_EQ(handshake.payload[0], 4 + 8);
    EXPECT_EQ(handshake.payload[1], kDuration);
    EXPECT_EQ(handshake.payload[3], 4 | 2 | 48 | 64);
    EXPECT_EQ(handshake.payload[4], 180);
    EXPECT_EQ(handshake.payload[13], 0xC0);
}

namespace {

/* A Wyl with the real retry machine: what it sends reaches "/RfMqttQ". */
class SirenRadioTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr);
        DeviceRfMessageAppRetry::setInstance(nullptr);
        ASSERT_EQ(board_timeStart(), 0);
        setVersion(static_cast<uint32_t>(learn(1, 0x29000001u, kWyl)), 2);
        startManager();
    }
};

} // namespace

TEST_F(SirenRadioTest, IllegalCommandsSendNothing)
{
    for (uint8_t illegal : {0, 9, 200}) {
        command(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, {0, 1, illegal, 0, SIREN_TYPE_SECURITY, 30});
    }
    // The marker: a STOP, handled after them, goes on the air.
    command(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, {0, 1, SIREN_COMMAND_STOP, 0, SIREN_TYPE_SECURITY, 0});
    ASSERT_TRUE(waitFor([&] { return !radioMessagesIn(peer->received(), 10, 2).empty(); }));
    for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 10)) {
        EXPECT_EQ(m.subOpcode, 2);
    }
}
