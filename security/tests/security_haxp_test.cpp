// The Hax edition's partitions and safety machine.
#include "security_fixture.h"
#include "vtllog_capture.h"

#include <set>
#include <string>

using namespace sectest;

namespace {

// Sends whole requests to the Hax partitions and the safety machine and compares what they
// publish, word by word or byte by byte. SetUp learns one entry/exit detector, RF id 5 with global
// id 6, but does not boot, so a test can still prepare the shared record before it calls boot().
// Both updates() and published() empty the spy on all topics, even when they return one topic. A
// bare call therefore discards earlier messages, and a check sees only what came after the
// previous one.
class Haxp : public SecurityTest {
  protected:
    void SetUp() override
    {
        start(PRODUCT_CODENAME_HAX);
        detector(5, E_DEVICE_ARM_TYPE_ENTRY_EXIT);
    }
};

TEST_F(Haxp, TimesComeFromTheRequestAndIgnoredDetectionsAreRefused)
{
    boot();
    updates();
    vtllog::Capture log;
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION, 30);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 3, 0, 0, 30, 0, 0, 0}}));
    request(PARTITION_FULL, SEC_DETECTION_IMMEDIATE_EVENT); // during the exit time
    // Word 1 is 6 for a refusal and word 2 is its reason, here 12. The exit time goes on
    // regardless, which is why the timer can still be expired next.
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 6, 12, 0, 0, 9, 0, 20}}));
    expire(PARTITION_FULL);
    updates();
    request(PARTITION_FULL, SEC_DETECTION_WITH_ENTRY_TIME_EVENT, 15);
    const std::vector<paneltest::SpyRecord> json = published("Process/JsonProtocol");
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0].command, 113u);
    EXPECT_EQ(json[0].topicId, 25u);
    EXPECT_EQ(json[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
    request(PARTITION_FULL, SEC_DETECTION_IMMEDIATE_EVENT, 45);
    // The 45 is the delay of the request. The siren duration in the shared record is 60, so the
    // log line shows which of the two was used.
    EXPECT_TRUE(log.contains("Start the PARTITION_FULL Siren for 45 seconds."));
    request(PARTITION_FULL, SEC_DETECTION_IMMEDIATE_EVENT, 45); // a second alarm detection
    const std::vector<Words> after = updates();
    ASSERT_FALSE(after.empty());
    // Both detections fall into this batch, so only its last record, the refusal of the second
    // one, is compared.
    EXPECT_EQ(after.back(), (Words{0, 6, 12, 0, 0, 9, 0, 20}));
    EXPECT_EQ(state(PARTITION_FDN), STATE_ALARM);
}

TEST_F(Haxp, EveryCheckRunsAndTheLastRefusalIsReported)
{
    detector(7, E_DEVICE_ARM_TYPE_IMMEDIATE);
    // Global id 6 is the detector from SetUp and 8 is RF id 7, so one device fails the tamper
    // check and the other the open check.
    row(6).status._isTampered = 1;
    row(8).status._isOpen = 1;
    boot();
    updates();
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION, 30);
    // A single refusal is published, for the open detector: reason 2 with RF id 7. The ignore list
    // below uses global ids, so the same device is 8 there.
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 6, 2, 7, 0, 9, 0, 20}}));
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, 6), 1); // both stay on the list
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, 8), 1);
}

TEST_F(Haxp, AForcedArmWithALostSirenSucceedsWithoutIgnoringIt)
{
    Devices_s &siren = row(SIRENS_GLOBAL_ID_OFFSET + 1);
    siren.localId = 1;
    siren.deviceType = 133;
    siren.status = deviceStatus_s{};
    siren.status._learned = LEARNED_STATE_LEARNED;
    // Cleared supervision is what makes this learned siren count as lost.
    siren.status._supervisory = 0;
    boot();
    updates();
    request(PARTITION_FULL, SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 2, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, SIRENS_GLOBAL_ID_OFFSET + 1), 0);
}

TEST_F(Haxp, SafetyEventsReachTheBackEndSirensAndRules)
{
    // Written in the order 30, 12, so that the ascending order checked below cannot come from the
    // order of writing.
    for (uint32_t g : {30u, 12u}) { // two cameras, found in ascending global id
        Devices_s &camera = row(g);
        camera.localId = static_cast<uint8_t>(g - 1);
        camera.deviceType = g == 12 ? 134u : static_cast<uint32_t>(RF_API_DEV_TYPE_QMVEP);
        camera.status._learned = LEARNED_STATE_LEARNED;
    }
    shm->haxSysConfig.ifSmokeThenTakeVideo = 1;
    boot();
    published("");
    request(PARTITION_SAFETY, SEC_SAFETY_FLOOD_EVENT, 0, MAX_PARTITION_ID, 2, 21);
    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 3, 55);
    const std::vector<paneltest::SpyRecord> videos = published("Process/DEVICE_MANAGER");
    ASSERT_EQ(videos.size(), 2u);
    std::set<std::string> uuids;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(videos[i].command, 11u);
        ASSERT_EQ(videos[i].data.size(), 180u);
        EXPECT_EQ(videos[i].data[0], 1);
        EXPECT_EQ(videos[i].data[8], 21);
        const std::string uuid(reinterpret_cast<const char *>(videos[i].data.data()) + 140);
        // The text form of a UUID has 36 characters: 32 hex digits and 4 hyphens. The set then
        // proves that the two requests carry different ones.
        EXPECT_EQ(uuid.size(), 36u);
        uuids.insert(uuid);
    }
    EXPECT_EQ(videos[0].data[1], 11); // global id 12 first
    EXPECT_EQ(videos[1].data[1], 29);
    EXPECT_EQ(uuids.size(), 2u);

    // What one alarm and its dismissal publish besides the sirens' request.
    const auto summary = [this]() {
        // Each call empties the spy, so the second summary holds only the messages of the restore
        // and the disarm. A line reads topic, command, then the data bytes.
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : published("")) {
            if (r.topic == "Process/SMART_RULES" || r.topic == "Process/POWER_MANAGER" ||
                r.topic == "Multicast/SIRENS_TOPIC") {
                std::string line = r.topic + " " + std::to_string(r.command);
                for (uint8_t b : r.data) {
                    line += " " + std::to_string(b);
                }
                out.push_back(line);
            }
        }
        return out;
    };
    request(PARTITION_SAFETY, SEC_SAFETY_GAS_EVENT, 0, MAX_PARTITION_ID, 4, 21);
    EXPECT_EQ(summary(), (std::vector<std::string>{"Multicast/SIRENS_TOPIC 0 0 0 1 0 2 60", "Process/SMART_RULES 9",
                                                   "Process/POWER_MANAGER 24 1", "Process/SMART_RULES 12 3 0 0 0"}));
    request(PARTITION_SAFETY, SEC_SAFETY_GAS_SUBSIDED_EVENT, 0, MAX_PARTITION_ID, 4, 21);
    request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION);
    EXPECT_EQ(summary(), (std::vector<std::string>{"Multicast/SIRENS_TOPIC 1", "Process/SMART_RULES 10",
                                                   "Process/POWER_MANAGER 24 0"}));

    std::vector<std::string> names;
    for (const jsoncommEvents::testing::Call &c : jsoncommEvents::testing::calls()) {
        names.push_back(c.name + " " + std::to_string(c.arguments.back()));
    }
    // The calls have been collected since start(), so flood and smoke from above are included.
    // Only gas subsided, hence one reset, while the disarm dismisses all three.
    EXPECT_EQ(names, (std::vector<std::string>{"sendAlarm 1", "sendAlarm 2", "sendAlarm 3", "sendAlarmReset 3",
                                               "sendSafetyAlarmDismissed 1", "sendSafetyAlarmDismissed 2",
                                               "sendSafetyAlarmDismissed 3"}));
}

TEST_F(Haxp, AnnexIsNoPartitionOfThisEdition)
{
    boot();
    vtllog::Capture log;
    request(PARTITION_ANNEX, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 3, 55);
    // The safety machine would not need the partition, but the id is looked up first. The empty
    // call list shows that the machine was never reached.
    EXPECT_TRUE(log.contains("Invalid partition id (4) for command SEC_SAFETY_SMOKE_EVENT"));
    EXPECT_TRUE(jsoncommEvents::testing::calls().empty());
}

} // namespace
