// The security classes in the test process: a board with the fixture
// database and the shared record filled from it, a real broker with a spy on
// what security publishes, a driven clock, and requests handed to the
// dispatcher as the broker callback would.
#ifndef SECURITY_TESTS_SECURITY_FIXTURE_H
#define SECURITY_TESTS_SECURITY_FIXTURE_H

#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SafetyMachine.h"
#include "Security.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "db.h"
#include "jsoncommEvents.h"
#include "kitcore.h"
#include "shmem_ignoreLists.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sectest {

using Words = std::array<uint32_t, 8>;

constexpr int64_t kNow = 1'781'000'000;

class SecurityTest : public ::testing::Test {
  public: // the rows of case tables prepare the record through these
    // edition: the product code the classes see.
    void start(unsigned edition)
    {
        kitcore_testSetProductCodename(edition);
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // No device of the fixture database: each test learns its own.
        for (uint32_t g = 1; g < DEVICES_SHMEM_RECORDS; ++g) {
            shm->Devices[g].status = deviceStatus_s{};
        }
        shm->timerDelay.timerDelay_exitTimer = 30;
        shm->timerDelay.timerDelay_partArmExitTimer = 15;
        shm->timerDelay.timerDelay_entryTimer = 20;
        shm->timerDelay.timerDelay_partArmEntryTimer = 10;
        shm->sound.sound_sirenDuration = 60;
        shm->controlPanelStatus.installationCompleteIndication = 1;
        shm->controlPanelStatus.maintenance_modeEnable = 0;
        shm->controlPanelStatus.learnMode = 0;
        shm->noDBParameters._deviceInfoStatus = 0;
        jsoncommEvents::testing::clear();
        spy.subscribe("Multicast/SECURITY_UPDATE_STATE");
        spy.subscribe("Multicast/SIRENS_TOPIC");
        spy.subscribe("Process/DEVICE_MANAGER");
        spy.subscribe("Process/FRONTD_TOPIC");
        spy.subscribe("Process/JsonProtocol");
        spy.subscribe("Process/SMART_RULES");
        spy.subscribe("Process/POWER_MANAGER");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SECURIT", nullptr), 0);
    }
    void boot() { ASSERT_EQ(gSecurity.initialize(false), 0); }
    void TearDown() override
    {
        gSecurity.clear();
        mqttc_disconnect();
        db_cleanup();
        kitcore_testResetProductCodename();
    }

    // A learned detector (RF id k, global id k + 1) in a partition's scenario.
    rfdetectors_tbl_t &detector(uint32_t k, uint32_t armType, bool full = true)
    {
        Devices_s &row = shm->Devices[k + RFDETECTORS_GLOBAL_ID_OFFSET];
        row.localId = static_cast<uint8_t>(k);
        row.deviceType = RF_API_DEV_TYPE_TRUX;
        row.serialNumber = 0x100 + k;
        row.status = deviceStatus_s{};
        row.status._learned = LEARNED_STATE_LEARNED;
        row.status._supervisory = 1;
        rfdetectors_tbl_t &d = shm->detectors[k];
        d = rfdetectors_tbl_t{};
        d.rfDetectors_magnetParams_magnet = 1;
        d.zoneMode.mode_hours24DirectEntryexitWalkThrough = static_cast<uint8_t>(armType);
        d.zoneMode.scenario_full = full ? 1 : 0;
        return d;
    }
    Devices_s &row(uint32_t globalId) { return shm->Devices[globalId]; }

    void request(uint32_t partition, uint32_t command, uint16_t delay = 0, uint32_t linked = MAX_PARTITION_ID,
                 uint32_t deviceId = 0, uint32_t deviceType = 0)
    {
        Sec_input_msg m{};
        m.partition = partition;
        m.linkedPartition = linked;
        m.command = command;
        m.exitTime = delay;
        m.deviceId = deviceId;
        m.deviceType = deviceType;
        gSecurity.handleRequest(TOPIC_SECURITY_MANAGER, 0, "TESTER", reinterpret_cast<const uint8_t *>(&m), sizeof m);
    }
    // Fires the partition's timer now, as its timer thread would.
    void expire(uint32_t partition)
    {
        Partition *p = gSecurity[partition];
        ASSERT_NE(p, nullptr);
        CTimer<Partition>::TimerThreadFunc(p->timer().GetSigval());
    }
    sec_state state(uint32_t partition)
    {
        return static_cast<sec_state>(shm->controlPanelStatus.partitions[partition].state);
    }

    // What security published so far on one topic (empty: on all of them),
    // up to a marker of the test's own.
    std::vector<paneltest::SpyRecord> published(const std::string &topic = "Multicast/SECURITY_UPDATE_STATE")
    {
        EXPECT_EQ(vtlmqttc_messagePublish("Process/POWER_MANAGER", 0, "marker", 99, 21, nullptr), 0);
        std::vector<paneltest::SpyRecord> before;
        EXPECT_TRUE(spy.takeUntilSender("marker", before));
        std::vector<paneltest::SpyRecord> out;
        for (const paneltest::SpyRecord &r : before) {
            if (topic.empty() || r.topic == topic) {
                out.push_back(r);
            }
        }
        return out;
    }
    static Words words(const paneltest::SpyRecord &r)
    {
        Words w{};
        if (r.data.size() == sizeof w) {
            std::memcpy(w.data(), r.data.data(), sizeof w);
        }
        return w;
    }
    std::vector<Words> updates()
    {
        std::vector<Words> out;
        for (const paneltest::SpyRecord &r : published()) {
            EXPECT_EQ(r.command, 1u);
            EXPECT_EQ(r.topicId, 12u);
            EXPECT_EQ(r.data.size(), 32u);
            out.push_back(words(r));
        }
        return out;
    }

    paneltest::TempBoardRoot board;
    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kNow};
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    shared_memory_s *shm = nullptr;
};

} // namespace sectest

#endif
