// The fog generator with the panel's own class: the SKC exchange before an
// ignition or a mode change, the ignition's report, its linked cameras and
// the smoke masking after it, the error answers, the deployment key after
// learning and after constant data, the configuration payloads and answers,
// and what it refuses. Its radio messages reach the radio peer, its events
// the broker spy; time is board time, stepped by the test.
#include "board_seams.h"
#include "board_time.h"
#include "fog/Fog.h"
#include "periphd_families.h"
#include "rf_api_vtl.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog_capture.h"

#include <cstdio>
#include <thread>

using namespace periphdtest;

namespace {

constexpr uint8_t kFog = 4;
constexpr uint32_t kFogSerial = 0x46A1B204;
constexpr uint8_t kFirstCamera = 2;
constexpr uint8_t kSecondCamera = 3;
// Keys of the tests' own; each byte differs from every other key's.
const std::vector<uint8_t> kSkcKey = {0xC3, 0x5E, 0x91, 0x2D};
const std::vector<uint8_t> kTriggerKey = {0x7B, 0xE4, 0x08, 0xA6};
const std::vector<uint8_t> kDeploymentKey = {0x94, 0x1F, 0xD7, 0x62};

// A key as a log line could show it: hexadecimal digits with and without
// spaces in both cases, its bytes in decimal, its 32-bit values.
std::vector<std::string> keyForms(const std::vector<uint8_t> &k)
{
    const char *formats[] = {"%02X%02X%02X%02X", "%02x%02x%02x%02x", "%02x %02x %02x %02x", "%02X %02X %02X %02X",
                             "%d][%d][%d][%d"};
    std::vector<std::string> forms;
    for (const char *format : formats) {
        char text[64];
        std::snprintf(text, sizeof text, format, k[0], k[1], k[2], k[3]);
        forms.push_back(text);
    }
    const uint32_t little = static_cast<uint32_t>(k[0] | k[1] << 8 | k[2] << 16) | static_cast<uint32_t>(k[3]) << 24;
    const uint32_t big = static_cast<uint32_t>(k[3] | k[2] << 8 | k[1] << 16) | static_cast<uint32_t>(k[0]) << 24;
    forms.push_back(std::to_string(little));
    forms.push_back(std::to_string(big));
    return forms;
}

class FogTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(panelWithRecordingCameras);
        BackendReport::setInstance(nullptr); // the edition's reports hand the fog its events
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0); // waits pass only when the test steps board time
        fogId = learn(kFog, kFogSerial, types::Fog);
        shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
    }
    Fog *fog(uint8_t id = kFog) { return device<Fog>(id, types::Fog); }
    /* Waits until the thread at work on the registry (the message thread or
     * a timer's) let it go. */
    static void settle() { RegistryLock registry = lockRegistry(); }
    /* Steps board time; the wake-on-radio batch of a sleeping device leaves
     * 100 ms after its first message. */
    static void step(uint64_t ms)
    {
        settle();
        ASSERT_EQ(board_timeAdvance(ms), 0);
    }
    /* Steps board time 50 ms at a time until done holds (false when it does
     * not within maxMs of board time); elapsed counts the board time stepped. */
    bool stepUntil(const std::function<bool()> &done, uint64_t maxMs, uint64_t &elapsed)
    {
        for (uint64_t t = 0;; t += 50) {
            if (paneltest::waitUntil(done, std::chrono::milliseconds(100), std::chrono::milliseconds(5))) {
                return true;
            }
            if (t >= maxMs) {
                // The short looks only pace the steps: a last generous one
                // on the time reached, for a loaded machine.
                return paneltest::waitUntil(done);
            }
            step(50);
            elapsed += 50;
        }
    }
    /* A value of the generator's object, read under the registry lock. */
    template <class F> auto state(F read, uint8_t id = kFog)
    {
        RegistryLock registry = lockRegistry();
        return read(*fog(id));
    }
    uint8_t pending(uint8_t id = kFog)
    {
        return state([](Fog &f) { return f.pendingOperation(); }, id);
    }
    /* The generator's message, as radiod hands it over. */
    void fromFog(uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload, uint8_t fogId = kFog,
                 uint32_t serial = kFogSerial)
    {
        mdl_ovar_msg_type m = ovar1Message(fogId, types::Fog, serial, opcode, subOpcode, ++number);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        ASSERT_TRUE(peer->sendRadioMessage(m));
    }
    /* The same, handled at once on this thread, as its handler hands it on. */
    void unique(uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload)
    {
        mdl_ovar_msg_type m = ovar1Message(kFog, types::Fog, kFogSerial, opcode, subOpcode, ++number);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        RegistryLock registry = lockRegistry();
        fog()->ProcessUniqueMessage(&m);
    }
    /* The generator's events: opcode 6/6 with the event ids. */
    void fogEvent(dev_mgmt_ovar_events_enum event)
    {
        fromFog(6, 6, {0, 0, 0, 0, 0, static_cast<uint8_t>(event >> 8), static_cast<uint8_t>(event & 0xFF)});
    }
    std::vector<mdl_ovar_msg_type> sent(int opcode, int subOpcode)
    {
        return radioMessagesIn(peer->received(), opcode, subOpcode);
    }
    bool waitSent(int opcode, int subOpcode, size_t n)
    {
        return peer->waitFor(
            [&](const std::vector<sim::PeerRecord> &r) { return radioMessagesIn(r, opcode, subOpcode).size() >= n; });
    }
    static std::vector<uint8_t> payloadOf(const mdl_ovar_msg_type &m)
    {
        const uint32_t length = m.payloadLength;
        return std::vector<uint8_t>(m.payload, m.payload + std::min<uint32_t>(length, MDL_OVAR_PAYLOAD_MAX));
    }
    /* The data of the events of a code: their last `length` characters. */
    std::vector<std::string> eventData(const std::string &code, size_t length)
    {
        std::vector<std::string> out;
        for (const auto &r : msme(spy->records())) {
            const std::string t = textOf(r);
            if (codeOf(r) == code && t.size() >= length) {
                out.push_back(t.substr(t.size() - length));
            }
        }
        return out;
    }
    /* The state codes of the SFG or IFH events, in order. */
    std::vector<int> states(const std::string &code)
    {
        std::vector<int> out;
        for (const std::string &d : eventData(code, 12)) {
            out.push_back(std::stoi(d.substr(3, 3)));
        }
        return out;
    }
    /* SFG and IFH events in the order they came, as "SFG 2". */
    std::vector<std::string> reports()
    {
        std::vector<std::string> out;
        for (const auto &r : msme(spy->records())) {
            const std::string t = textOf(r);
            if ((codeOf(r) == "SFG" || codeOf(r) == "IFH") && t.size() >= 12) {
                out.push_back(codeOf(r) + " " + std::to_string(std::stoi(t.substr(t.size() - 9, 3))));
            }
        }
        return out;
    }
    bool waitReports(size_t n)
    {
        return waitFor([&] { return reports().size() >= n; });
    }
    uint32_t retryKey(uint16_t token, uint8_t id = kFog) const
    {
        return DeviceRfMessageAppRetry::makeKey(id, types::Fog, token);
    }
    bool retrying(uint16_t token) { return retry.elementOf(retryKey(token)) != nullptr; }
    std::vector<uint8_t> startRequest() const
    {
        return {kFog, kTriggerKey[0], kTriggerKey[1], kTriggerKey[2], kTriggerKey[3]};
    }
    /* A learned Qmve camera (a recording double). */
    int32_t learnCamera(uint8_t id) { return learn(id, 0x3C000000u | id, types::Qmve); }
    void bypassDetector(uint8_t id, bool on)
    {
        shm->detectors[id].zoneMode.mode_bypass = on ? 1 : 0;
        shm->detectors[id].zoneMode.mode_bypassExpiry = RF_DETECTOR_BYPASS_NEVER_EXPIRES;
    }
    static void expectNoKeyIn(const vtllog::Capture &log)
    {
        for (const auto *key : {&kSkcKey, &kTriggerKey, &kDeploymentKey}) {
            for (const std::string &form : keyForms(*key)) {
                EXPECT_TRUE(log.noneContains(form)) << form;
            }
        }
    }

    int32_t fogId = 0;
    uint8_t number = 0;
};

TEST_F(FogTest, IgnitionUnderCcsReportsStoresItsTimeAndAsksTheLinkedCameras)
{
    const int32_t first = learnCamera(kFirstCamera);
    const int32_t second = learnCamera(kSecondCamera);
    rfdetectors_tbl_t &row = shm->detectors[kFog];
    row.rfDetectors_common_firstPriorityCamera = kFirstCamera;
    row.rfdetectors_fog_firstprioritycameradelay = 5;
    row.rfDetectors_common_secondPriorityCamera = kSecondCamera;
    row.rfdetectors_fog_secondprioritycameradelay = 0;
    shm->videoProfiles[8].videoProfiles_enable = 1; // the profile of the fog's capture scenario
    vtllog::Capture log;
    startManager();
    ASSERT_NE(fog(), nullptr);
    EXPECT_EQ(state([](Fog &f) { return f.activationState(); }), Fog::kStateOutOfService);

    // Command 46: the SKC key request for an ignition, through the
    // wake-on-radio batch, retried under token 16.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, startRequest());
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingIgnition; }));
    step(150);
    ASSERT_TRUE(waitSent(6, 16, 1));
    const mdl_ovar_msg_type request = sent(6, 16).front();
    EXPECT_EQ(payloadOf(request), (std::vector<uint8_t>{0x0E, 0x02}));
    EXPECT_EQ(request.openRxTime, 10);
    EXPECT_EQ(request.token, Fog::FOG_GET_SKC_KEY);
    ASSERT_TRUE(retrying(Fog::FOG_GET_SKC_KEY));
    EXPECT_EQ(retry.elementOf(retryKey(Fog::FOG_GET_SKC_KEY))->message().isWakeupMsg, 1); // the batch wakes it

    // The key: the 8-byte ignition, urgent and waiting for its acknowledgement.
    fromFog(6, 17, kSkcKey);
    ASSERT_TRUE(waitSent(14, 2, 1));
    const mdl_ovar_msg_type ignition = sent(14, 2).front();
    std::vector<uint8_t> expected = kSkcKey;
    expected.insert(expected.end(), kTriggerKey.begin(), kTriggerKey.end());
    EXPECT_EQ(payloadOf(ignition), expected);
    EXPECT_EQ(ignition.isUrgent, 1);
    EXPECT_EQ(ignition.isWaitForAck, 1);
    EXPECT_EQ(ignition.isWakeupMsg, 0);
    EXPECT_EQ(ignition.token, Fog::FOG_IGNITION);
    settle();
    EXPECT_FALSE(retrying(Fog::FOG_GET_SKC_KEY));
    EXPECT_TRUE(retrying(Fog::FOG_IGNITION));

    // Deployed: SFG 0, the time stored, the second camera asked at once and
    // the first 5 s later.
    const int32_t before = static_cast<int32_t>(board_time());
    fogEvent(FOG_DEPLOYMENT_SUCCEEDED_EVENT);
    ASSERT_TRUE(waitCode("SFG", 1));
    EXPECT_EQ(states("SFG"), std::vector<int>{0});
    ASSERT_TRUE(waitFor([&] { return shm->detectors[kFog].rfdetectors_fog_lastDoneIgnitionTime != 0; }));
    const int32_t fired = shm->detectors[kFog].rfdetectors_fog_lastDoneIgnitionTime;
    EXPECT_GE(fired, before);
    EXPECT_LE(fired, static_cast<int32_t>(board_time()));
    ASSERT_TRUE(Journal::get().waitFor("take " + std::to_string(second) + " 17 1"));
    settle();
    EXPECT_EQ(Journal::get().countPrefix("take " + std::to_string(first)), 0u);
    EXPECT_FALSE(retrying(Fog::FOG_IGNITION));
    step(5000);
    ASSERT_TRUE(Journal::get().waitFor("take " + std::to_string(first) + " 17 1"));

    // A bypassed camera is not asked.
    bypassDetector(kSecondCamera, true);
    Journal::get().clear();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, startRequest());
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingIgnition; }));
    fromFog(6, 17, kSkcKey);
    ASSERT_TRUE(waitSent(14, 2, 2));
    fogEvent(FOG_DEPLOYMENT_SUCCEEDED_EVENT);
    ASSERT_TRUE(waitCode("SFG", 2));
    step(5000);
    ASSERT_TRUE(Journal::get().waitFor("take " + std::to_string(first) + " 17 1"));
    settle();
    EXPECT_EQ(Journal::get().countPrefix("take " + std::to_string(second)), 0u);
    expectNoKeyIn(log);
}

TEST_F(FogTest, NoAnswerWithinThirtySecondsAndTheOtherCommunicationMethods)
{
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, startRequest());
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingIgnition; }));
    // The request leaves with the wake-on-radio batch, whose timer the
    // message thread may arm after the pending mark: stepped until it is
    // out, so that it is not taken for one of the later methods' below.
    uint64_t elapsed = 0;
    ASSERT_TRUE(stepUntil([&] { return !sent(6, 16).empty(); }, 1000, elapsed));
    step(29000 - elapsed);
    settle();
    EXPECT_EQ(codes("SFG"), 0u);
    step(1000);
    ASSERT_TRUE(waitCode("SFG", 1));
    EXPECT_EQ(states("SFG"), std::vector<int>{1});
    EXPECT_EQ(state([](Fog &f) { return f.activationState(); }), Fog::kStateLost);
    EXPECT_EQ(pending(), Fog::kPendingNone);
    EXPECT_FALSE(retrying(Fog::FOG_GET_SKC_KEY));

    // Under ITS the station hears SFG 2 and the generator nothing.
    shm->panelParameters.panel_config_communicationMethod = 1;
    const size_t requests = sent(6, 16).size();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, startRequest());
    ASSERT_TRUE(waitCode("SFG", 2));
    EXPECT_EQ(states("SFG"), (std::vector<int>{1, 2}));
    step(150);
    settle();
    EXPECT_EQ(sent(6, 16).size(), requests);
    EXPECT_EQ(sent(14, 2).size(), 0u);

    // Under NTS a mode other than 0 or 2 is not allowed (IFH 2); mode 0
    // sends the change with mode 0 even while the generator is enabled.
    shm->panelParameters.panel_config_communicationMethod = 0;
    shm->detectors[kFog].rfdetectors_fog_enabled = 1;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_ACTIVATION_DEACTIVATION, {kFog, 1});
    ASSERT_TRUE(waitCode("IFH", 1));
    EXPECT_EQ(states("IFH"), std::vector<int>{2});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_ACTIVATION_DEACTIVATION, {kFog, 0});
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingModeChange; }));
    EXPECT_EQ(state([](Fog &f) { return f.activationState(); }), Fog::kStateEnabled);
    step(150);
    ASSERT_TRUE(waitFor([&] {
        const auto all = sent(6, 16);
        return !all.empty() && payloadOf(all.back()) == std::vector<uint8_t>{0x0E, 0x01};
    }));
    fromFog(6, 17, kSkcKey);
    ASSERT_TRUE(waitSent(14, 1, 1));
    std::vector<uint8_t> change = kSkcKey;
    change.push_back(0);
    EXPECT_EQ(payloadOf(sent(14, 1).front()), change);
    EXPECT_EQ(sent(14, 1).front().token, Fog::FOG_CHANGE_MODE);
}

TEST_F(FogTest, ModeChangesUnderCcsAndTheGeneratorsConfirmation)
{
    learn(5, 0x46000005, types::Fog);
    learn(6, 0x46000006, types::Fog);
    startManager();
    // In service: mode 1 in the change; the confirmation stores the
    // enabled state and gives IFH 0.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_ACTIVATION_DEACTIVATION, {kFog, 1});
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingModeChange; }));
    step(150);
    ASSERT_TRUE(waitSent(6, 16, 1));
    EXPECT_EQ(payloadOf(sent(6, 16).front()), (std::vector<uint8_t>{0x0E, 0x01}));
    fromFog(6, 17, kSkcKey);
    ASSERT_TRUE(waitSent(14, 1, 1));
    std::vector<uint8_t> change = kSkcKey;
    change.push_back(1);
    EXPECT_EQ(payloadOf(sent(14, 1).front()), change);
    fogEvent(FOG_MODE_WAS_CHANGED_EVENT);
    ASSERT_TRUE(waitCode("IFH", 1));
    EXPECT_EQ(states("IFH"), std::vector<int>{0});
    EXPECT_EQ(shm->detectors[kFog].rfdetectors_fog_enabled, 1);
    settle();
    EXPECT_FALSE(retrying(Fog::FOG_CHANGE_MODE));

    // Out of service as the answer to an ignition: SFG 2, then IFH 0.
    {
        RegistryLock registry = lockRegistry();
        const uint8_t out[2] = {kFog, 0};
        fog()->ActivationDeactivation(out, 0);
        const std::vector<uint8_t> start = startRequest();
        fog()->StartGenerating(start.data());
    }
    unique(6, 17, kSkcKey); // the ignition: token 17
    fogEvent(FOG_MODE_WAS_CHANGED_EVENT);
    ASSERT_TRUE(waitReports(3));
    EXPECT_EQ(reports(), (std::vector<std::string>{"IFH 0", "SFG 2", "IFH 0"}));
    EXPECT_EQ(shm->detectors[kFog].rfdetectors_fog_enabled, 0);

    // Command 48 for three generators: the first at once, the others 10 s
    // and 20 s later.
    peer->clearReceived();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL, {0, 0});
    const auto requested = [&] {
        std::set<int> ids;
        for (const mdl_ovar_msg_type &m : sent(6, 16)) {
            ids.insert(m.rfId);
        }
        return ids.size();
    };
    ASSERT_TRUE(waitFor([&] {
        return pending() == Fog::kPendingModeChange && pending(5) == Fog::kPendingModeChange &&
               pending(6) == Fog::kPendingModeChange;
    }));
    uint64_t elapsed = 0;
    ASSERT_TRUE(stepUntil([&] { return requested() == 1; }, 1000, elapsed));
    for (size_t k = 1; k <= 2; ++k) {
        const uint64_t due = k * 10000;
        step(due - 1000 - elapsed);
        settle();
        EXPECT_EQ(requested(), k);
        elapsed = due - 1000;
        ASSERT_TRUE(stepUntil([&] { return requested() == k + 1; }, 2000, elapsed)) << k;
        EXPECT_GE(elapsed, due);
    }
}

TEST_F(FogTest, ErrorAnswersFollowTheirTables)
{
    startManager();
    // Generation errors, whatever is pending.
    const struct {
        uint8_t code;
        const char *report;
    } generation[] = {{1, "SFG 2"}, {2, "SFG 2"}, {3, "SFG 3"}, {4, "SFG 2"}, {5, "IFH 1"},  {6, "IFH 1"},
                      {7, "SFG 4"}, {0, "SFG 5"}, {8, "SFG 5"}, {9, "SFG 5"}, {255, "SFG 5"}};
    std::vector<std::string> expected;
    for (const auto &c : generation) {
        unique(14, 3, {c.code});
        expected.push_back(c.report);
    }
    // SKC errors while an ignition waits for its key, by code.
    const struct {
        uint8_t code;
        const char *report;
    } skc[] = {{1, "SFG 1"}, {5, "SFG 1"}, {2, "SFG 3"}, {3, "SFG 2"}, {4, "SFG 2"}, {0, "SFG 2"}, {6, "SFG 2"}};
    for (const auto &c : skc) {
        {
            RegistryLock registry = lockRegistry();
            const std::vector<uint8_t> start = startRequest();
            fog()->StartGenerating(start.data());
        }
        unique(6, 18, {c.code});
        expected.push_back(c.report);
    }
    // A mode change waits: IFH 1 whatever the code.
    for (uint8_t code : {1, 2, 3}) {
        {
            RegistryLock registry = lockRegistry();
            const uint8_t mode[2] = {kFog, 1};
            fog()->ActivationDeactivation(mode, 0);
        }
        unique(6, 18, {code});
        expected.push_back("IFH 1");
    }
    ASSERT_TRUE(waitReports(expected.size()));
    EXPECT_EQ(reports(), expected);
    // An SKC error ends the exchange: no SFG 1 for its wait.
    step(30000);
    unique(6, 18, {2}); // marker
    ASSERT_TRUE(waitReports(expected.size() + 1));
    EXPECT_EQ(reports().back(), "IFH 1");
    EXPECT_EQ(reports().size(), expected.size() + 1);
}

TEST_F(FogTest, DeploymentKeyAfterConstantDataAndAfterLearning)
{
    vtllog::Capture log;
    startManager();
    // Constant data start a cycle: a first request straight to radiod
    // without wake-up, then four more under token 15 with wake-up, one per
    // 5750 ms wait; the fog stays learned.
    fromFog(6, 7, std::vector<uint8_t>(12, 0));
    ASSERT_TRUE(waitSent(14, 5, 1));
    const sim::PeerRecord firstRecord = [&] {
        for (const sim::PeerRecord &r : peer->received()) {
            if (!radioMessagesIn({r}, 14, 5).empty()) {
                return r;
            }
        }
        return sim::PeerRecord{};
    }();
    EXPECT_EQ(firstRecord.sender, "FOG");
    const mdl_ovar_msg_type first = sent(14, 5).front();
    EXPECT_EQ(first.isWakeupMsg, 0);
    EXPECT_EQ(first.openRxTime, 2);
    EXPECT_EQ(payloadOf(first), std::vector<uint8_t>{0});
    for (uint8_t attempt = 1; attempt <= 4; ++attempt) {
        step(Fog::kDeploymentKeyWaitMs);
        ASSERT_TRUE(waitFor([&] { return state([](Fog &f) { return f.deploymentKeyAttempts(); }) == attempt; }));
        step(150);
        ASSERT_TRUE(waitSent(14, 5, 1u + attempt)) << int(attempt);
        EXPECT_EQ(sent(14, 5).back().token, Fog::FOG_GET_DEP_KEY);
        ASSERT_TRUE(retrying(Fog::FOG_GET_DEP_KEY));
        EXPECT_EQ(retry.elementOf(retryKey(Fog::FOG_GET_DEP_KEY))->message().isWakeupMsg, 1);
    }
    step(Fog::kDeploymentKeyWaitMs);
    ASSERT_TRUE(waitFor([&] { return state([](Fog &f) { return f.deploymentKeyAttempts(); }) == 5; }));
    step(20000);
    settle();
    EXPECT_EQ(sent(14, 5).size(), 5u);
    EXPECT_EQ(shm->Devices[fogId].status._learned, LEARNED_STATE_LEARNED);
    EXPECT_EQ(codes("PDE"), 0u);

    // The key: the configuration goes out (set 4, 26 bytes) and the station
    // hears the key in TFG.
    const size_t configurations = sent(4, 21).size();
    fromFog(14, 4, kDeploymentKey);
    ASSERT_TRUE(waitCode("TFG", 1));
    EXPECT_EQ(eventData("TFG", 17).front().substr(3, 8), "941FD762");
    ASSERT_TRUE(waitFor([&] {
        const auto all = sent(4, 21);
        return all.size() > configurations && all.back().payloadLength == 26;
    }));
    EXPECT_EQ(state([](Fog &f) { return f.deploymentKeyAttempts(); }), 0);

    // A newly learned generator that never answers is removed five waits
    // after its first request, with PDE (4, 3, id, 73, serial).
    const int32_t added = learn(9, 0x46000009, types::Fog);
    {
        RegistryLock registry = lockRegistry();
        DevMgr::m_deviceDb->addDeviceToDeviceDB(9, types::Fog, true, false, false);
    }
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) {
        for (const mdl_ovar_msg_type &m : radioMessagesIn(r, 14, 5)) {
            if (m.rfId == 9 && m.payload[0] == 1) {
                return true;
            }
        }
        return false;
    }));
    for (uint8_t attempt = 1; attempt <= 4; ++attempt) {
        step(Fog::kDeploymentKeyWaitMs);
        ASSERT_TRUE(waitFor([&] { return state([](Fog &f) { return f.deploymentKeyAttempts(); }, 9) == attempt; }));
        step(150);
    }
    EXPECT_EQ(codes("PDE"), 0u);
    step(Fog::kDeploymentKeyWaitMs);
    ASSERT_TRUE(waitCode("PDE", 1));
    EXPECT_EQ(eventData("PDE", 38).front().substr(0, 3), "43I");
    EXPECT_NE(shm->Devices[added].status._learned, LEARNED_STATE_LEARNED);
    // The store tells the manager to delete its object.
    EXPECT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        for (const auto &r : records) {
            if (r.topic == "Process/DEVICE_MANAGER" && r.command == PERIPHD_DELETE_DEVICE && !r.data.empty() &&
                r.data[0] == added) {
                return true;
            }
        }
        return false;
    }));
    expectNoKeyIn(log);
}

TEST_F(FogTest, ConfigurationPayloadsAndAnswers)
{
    shm->detectors[kFog].rfDetectors_periodicSupervisory = 60;
    shm->detectors[kFog].rfdetectors_fog_wiredconnection = 1;
    shm->detectors[kFog].rfdetectors_fog_resistormode = 2;
    startManager();
    Fog *f = fog();
    ASSERT_NE(f, nullptr);
    uint8_t buffer[MDL_OVAR_PAYLOAD_MAX];
    FogRfTlvParameterBuilder *builder = FogRfTlvParameterBuilder::Instance();
    const auto payload = [&](uint32_t set) {
        const int32_t n = builder->BuildPayload(f, set, buffer, 0);
        return std::vector<uint8_t>(buffer, buffer + std::max<int32_t>(n, 0));
    };
    EXPECT_EQ(payload(4),
              (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x3C, 0x00, 0x00, 0x03, 0x06, 0x05, 0xA0, 0x00, 0x02, 0x00,
                                    0x01, 0x15, 0x00, 0x02, 0x01, 0x02, 0x00, 0x09, 0x04, 0x00, 0x01, 0x01, 0x00}));
    shm->detectors[kFog].rfdetectors_fog_wiredconnection = 0; // read when the payload is built
    EXPECT_EQ(payload(4)[17], 0);
    EXPECT_EQ(payload(3), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(payload(2), (std::vector<uint8_t>{0x00, 0x04}));
    EXPECT_EQ(payload(1), (std::vector<uint8_t>{0x00, 0x07}));
    EXPECT_EQ(payload(0), std::vector<uint8_t>{0x00});
    EXPECT_TRUE(payload(5).empty());

    // The configuration answer: IBH only after command 64, 0 when an item
    // is the wired model's; an answer whose items run past its payload, or
    // of a wrong length, changes nothing.
    const auto answer = [&](std::vector<uint8_t> items, uint32_t length) {
        mdl_ovar_msg_type m = ovar1Message(kFog, types::Fog, kFogSerial, 4, 22, ++number);
        std::memcpy(m.payload, items.data(), items.size());
        m.payloadLength = length;
        RegistryLock registry = lockRegistry();
        f->ConfigDeviceRespHandler(&m);
    };
    answer({0x00, 0x01, 0x00, 0x15, 0x00, 0x00}, 6); // no request: no IBH
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_IBH_REQUEST, {kFog});
    ASSERT_TRUE(waitFor([&] { return state([](Fog &x) { return x.ibhRequested(); }); }));
    answer({0x00, 0x01, 0x00, 0x15, 0x00}, 5); // the last item runs past the payload
    answer({}, 0);
    answer({}, MDL_OVAR_PAYLOAD_MAX + 1);
    EXPECT_TRUE(state([](Fog &x) { return x.ibhRequested(); }));
    answer({0x00, 0x01, 0x00, 0x15, 0x00, 0x00}, 6);
    EXPECT_FALSE(state([](Fog &x) { return x.ibhRequested(); }));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_IBH_REQUEST, {kFog});
    ASSERT_TRUE(waitFor([&] { return state([](Fog &x) { return x.ibhRequested(); }); }));
    answer({0x00, 0x09, 0x00}, 3);
    ASSERT_TRUE(waitCode("IBH", 2));
    // The builder writes the input state inverted: 001 for 0, 000 for 1.
    std::vector<std::string> inputs;
    for (const std::string &d : eventData("IBH", 14)) {
        inputs.push_back(d.substr(3, 3));
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"001", "000"}));

    // Command 50 asks for battery and temperature at the next message.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DEVICE_COMMAND, {kFog, types::Fog});
    ASSERT_TRUE(waitFor([&] { return (shm->Devices[fogId].status._configurationUpdateRequired & 8u) != 0; }));
}

TEST_F(FogTest, BadAndRepeatedMessagesChangeNothing)
{
    learn(7, 0x39000007, types::Magnet);
    vtllog::Capture log;
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, startRequest());
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingIgnition; }));
    // Keys shorter than four bytes.
    fromFog(6, 17, {0xC3, 0x5E, 0x91});
    fromFog(14, 4, {0x94, 0x1F});
    ASSERT_TRUE(waitFor([&] { return log.count("bytes ignored") >= 2; }));
    settle();
    EXPECT_EQ(sent(14, 2).size(), 0u);
    EXPECT_TRUE(retrying(Fog::FOG_GET_SKC_KEY));
    EXPECT_EQ(codes("TFG"), 0u);

    // The key, then the same message again: one ignition.
    mdl_ovar_msg_type key = ovar1Message(kFog, types::Fog, kFogSerial, 6, 17, ++number);
    std::memcpy(key.payload, kSkcKey.data(), 4);
    key.payloadLength = 4;
    ASSERT_TRUE(peer->sendRadioMessage(key));
    ASSERT_TRUE(waitSent(14, 2, 1));
    ASSERT_TRUE(peer->sendRadioMessage(key));
    ASSERT_TRUE(waitFor([&] { return log.count("Received retry message") >= 1; }));
    // A repeated time request is answered again.
    mdl_ovar_msg_type time = ovar1Message(kFog, types::Fog, kFogSerial, 4, 39, ++number);
    ASSERT_TRUE(peer->sendRadioMessage(time));
    ASSERT_TRUE(peer->sendRadioMessage(time));
    ASSERT_TRUE(waitSent(4, 40, 2));
    EXPECT_EQ(log.count("Allow retry msg for FOG GET_TIME"), 1u);
    settle();
    EXPECT_EQ(sent(14, 2).size(), 1u);

    // A fog command naming another device is refused by the manager.
    const size_t requests = sent(6, 16).size();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, {7, 1, 2, 3, 4});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, {99, 1, 2, 3, 4});
    ASSERT_TRUE(waitFor([&] { return log.count("Not a fog device") >= 2; }));
    step(150);
    settle();
    EXPECT_EQ(sent(6, 16).size(), requests);
    expectNoKeyIn(log);
}

TEST_F(FogTest, TheTimersAndTheMessageThreadDoNotInterleave)
{
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, startRequest());
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingIgnition; }));
    {
        // The SKC wait runs out while a message holds the registry: its
        // expiry waits; the key that message brings restarts the wait, so
        // the expiry that waited is a stale one and does nothing.
        RegistryLock registry = lockRegistry();
        ASSERT_EQ(board_timeAdvance(Fog::kSkcWaitMs), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        mdl_ovar_msg_type m = ovar1Message(kFog, types::Fog, kFogSerial, 6, 17, ++number);
        std::memcpy(m.payload, kSkcKey.data(), 4);
        m.payloadLength = 4;
        fog()->ProcessUniqueMessage(&m);
    }
    ASSERT_TRUE(waitSent(14, 2, 1));
    step(100);
    settle();
    EXPECT_EQ(codes("SFG"), 0u);
    EXPECT_EQ(state([](Fog &f) { return f.activationState(); }), Fog::kStateOutOfService);
    EXPECT_EQ(pending(), Fog::kPendingIgnition);
    // The restarted wait still ends on time.
    step(Fog::kSkcWaitMs);
    ASSERT_TRUE(waitCode("SFG", 1));
    EXPECT_EQ(states("SFG"), std::vector<int>{1});
}

TEST_F(FogTest, ARealIgnitionMasksTheSmokeDetectorsForTheWindowOnly)
{
    constexpr uint8_t kSmoke = 2; // an old smoke detector on an RF input
    constexpr uint32_t kSmokeSerial = 0x00000A02;
    learn(kSmoke, kSmokeSerial, RF_API_DEV_TYPE_JY2);
    shm->rfInputs[kSmoke].rfInputs_common_enabled = 1;
    shm->panelParameters.panel_fogs_maskingwindowtimeduringfog = 1; // minutes
    vtllog::Capture log;
    startManager();
    const auto smoke = [&](bool on) {
        mdl_ovar_msg_type m{};
        m.protocol = MDL_OVAR1_OLD;
        m.rfId = kSmoke;
        m.deviceType = RF_API_DEV_TYPE_JY2;
        m.serialNumber = kSmokeSerial;
        m.serialLsb = kSmokeSerial & 0xFF;
        m.msgNumber = ++number;
        m.opcode = 2;
        m.statusBits = on ? 1 : 0;
        m.rssi = -60;
        m.lqi = 200;
        ASSERT_TRUE(peer->sendRadioMessage(m));
    };
    const auto smokeRequests = [&] {
        size_t n = 0;
        for (const auto &r : spy->records()) {
            uint32_t command = 0;
            if (r.topic == "Process/SECURITY_MANAGER" && r.sender == "PERIPHD" &&
                r.data.size() == sizeof(Sec_input_msg)) {
                std::memcpy(&command, r.data.data() + 8, sizeof command);
                n += command == SEC_SAFETY_SMOKE_EVENT ? 1 : 0;
            }
        }
        return n;
    };
    const std::string masking = "the fog masking window of fog generator " + std::to_string(kFog) + " runs";

    // The ignition, as the station asks for it.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, startRequest());
    ASSERT_TRUE(waitFor([&] { return pending() == Fog::kPendingIgnition; }));
    fromFog(6, 17, kSkcKey);
    ASSERT_TRUE(waitSent(14, 2, 1));
    fogEvent(FOG_DEPLOYMENT_SUCCEEDED_EVENT);
    ASSERT_TRUE(waitFor([&] { return shm->detectors[kFog].rfdetectors_fog_lastDoneIgnitionTime != 0; }));

    // Smoke at once, half a minute later and just after the one-minute
    // window: only the last reaches security.
    const struct {
        uint64_t laterMs;
        bool masked;
    } table[] = {{0, true}, {30000, true}, {31000, false}};
    size_t requests = 0;
    for (const auto &row : table) {
        step(row.laterMs);
        const size_t lines = log.count(masking);
        smoke(true);
        if (row.masked) {
            ASSERT_TRUE(waitFor([&] { return log.count(masking) > lines; })) << row.laterMs;
        } else {
            ++requests;
            ASSERT_TRUE(waitFor([&] { return smokeRequests() == requests; })) << row.laterMs;
        }
        smoke(false);
        settle();
        EXPECT_EQ(smokeRequests(), requests) << row.laterMs;
    }
    EXPECT_EQ(requests, 1u);
}

TEST_F(FogTest, TampersEventsBuiltInTestAndTheHandshakesOpenTime)
{
    startManager();
    deviceStatus_s &status = shm->Devices[fogId].status;
    const auto bits = [&](std::initializer_list<dev_mgmt_ovar_events_enum> events) {
        RegistryLock registry = lockRegistry();
        for (dev_mgmt_ovar_events_enum e : events) {
            fog()->SetDeviceStatusBits(e);
        }
    };
    // A back tamper's close leaves the tamper open while the front one is
    // still set; the external button's cut sets the alarm flag, which holds
    // the tamper open until the cut is restored.
    status._isTampered = 1;
    bits({BACK_TAMPER_OPEN_EVENT, BACK_TAMPER_CLOSE_EVENT});
    EXPECT_EQ(status._tamperSummary, 1);
    status._isTampered = 0;
    bits({FOG_EXTERNAL_BUTTON_CUT_EVENT, FOG_BATTERY_TAMPER_CLOSE_EVENT});
    EXPECT_EQ(status._alarm, 1);
    EXPECT_EQ(status._tamperSummary, 1);
    bits({FOG_EXTERNAL_BUTTON_CUT_RESTORE_EVENT});
    EXPECT_EQ(status._alarm, 0);
    EXPECT_EQ(status._tamperSummary, 0);

    // Reports: the cut (TTS 2), the button (UFG), the battery tamper (TTS 3
    // and INI), the back tamper (TTS 1). With both inputs bypassed nothing
    // is sent, but a mode change still stores the enabled state.
    const auto report = [&](dev_mgmt_ovar_events_enum e) {
        RegistryLock registry = lockRegistry();
        fog()->SendSecurityEventPosese(e);
    };
    for (dev_mgmt_ovar_events_enum e : {FOG_EXTERNAL_BUTTON_CUT_EVENT, FOG_EXTERNAL_BUTTON_PRESSED_EVENT,
                                        FOG_BATTERY_TAMPER_OPEN_EVENT, BACK_TAMPER_OPEN_EVENT}) {
        report(e);
    }
    ASSERT_TRUE(waitCode("TTS", 3));
    ASSERT_TRUE(waitCode("UFG", 1));
    ASSERT_TRUE(waitCode("INI", 2)); // the battery tamper's and the back tamper's
    std::vector<std::string> tampers;
    for (const std::string &d : eventData("TTS", 10)) {
        tampers.push_back(d.substr(0, 1)); // the tamper number
    }
    shm->detectors[kFog].zoneMode.mode_bypass = 1;
    shm->detectors[kFog].zoneMode.mode_bypassExpiry = RF_DETECTOR_BYPASS_NEVER_EXPIRES;
    shm->detectors[kFog].rfdetectors_fog_enabled = 1;
    for (dev_mgmt_ovar_events_enum e :
         {FOG_EXTERNAL_BUTTON_CUT_EVENT, FOG_BATTERY_TAMPER_OPEN_EVENT, FOG_MODE_WAS_CHANGED_EVENT}) {
        report(e);
    }
    EXPECT_EQ(shm->detectors[kFog].rfdetectors_fog_enabled, 0); // state 0, stored
    // The built-in test's result is ignored while the fog is bypassed.
    unique(15, 2, {1, 2, 3, 4});
    shm->detectors[kFog].zoneMode.mode_bypass = 0;

    // The built-in test: run now (15/1) under token 14, waiting for its
    // acknowledgement; its result (15/2) gives CST, a short one nothing. A
    // receive failure gives PRF.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_START_BIT_CMD, {kFog, types::Fog});
    ASSERT_TRUE(waitFor([&] { return retrying(Fog::FOG_RUN_BIT_NOW); }));
    step(150);
    ASSERT_TRUE(waitSent(15, 1, 1));
    EXPECT_EQ(sent(15, 1).front().isWaitForAck, 1);
    unique(15, 2, {1});
    unique(15, 2, {1, 2, 3, 4});
    unique(4, 42, {});
    ASSERT_TRUE(waitCode("CST", 1));
    ASSERT_TRUE(waitCode("PRF", 1));
    settle();
    EXPECT_EQ(codes("CST"), 1u);
    EXPECT_EQ(codes("TTS"), 3u);
    EXPECT_EQ(codes("IFH"), 0u);
    EXPECT_EQ(tampers, (std::vector<std::string>{"2", "3", "1"}));

    // The handshake's open time: at least 2 for the deployment key, and for
    // an event while nothing holds the generator; unchanged while its
    // partition is in alarm.
    const auto openRx = [&](uint8_t opcode, uint8_t subOpcode, uint8_t value) {
        mdl_ovar_msg_type m = ovar1Message(kFog, types::Fog, kFogSerial, opcode, subOpcode, 1);
        RegistryLock registry = lockRegistry();
        fog()->GetOpenRxTimeAccordingToRfMessage(value, &m);
        return value;
    };
    EXPECT_EQ(openRx(14, 4, 0), 2);
    EXPECT_EQ(openRx(14, 4, 5), 5);
    EXPECT_EQ(openRx(6, 6, 0), 2);
    EXPECT_EQ(openRx(6, 17, 0), 0);
    shm->controlPanelStatus.partitions[PARTITION_FDN].state = STATE_ALARM;
    EXPECT_EQ(openRx(6, 6, 0), 0);
    EXPECT_EQ(openRx(14, 4, 0), 2);
}

} // namespace
