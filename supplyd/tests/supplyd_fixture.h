// supplyd's power managers in the test process: a board with the fixture
// database and the shared record filled from it, a real broker with a spy on
// what supplyd publishes, a driven clock, and records handed to the manager
// as the broker callback would.
#ifndef SUPPLYD_TESTS_SUPPLYD_FIXTURE_H
#define SUPPLYD_TESTS_SUPPLYD_FIXTURE_H

#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "db.h"
#include "jsoncommEvents.h"
#include "kitcore.h"
#include "msgkit.h"
#include "shmem_reflection.h"
#include "supplyd.h"
#include "vtlmqttc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace supplydtest {

constexpr int64_t kNow = 1'781'000'000; // 2026

class SupplydTest : public ::testing::Test {
  protected:
    // edition: the product code the classes see; the manager is made after
    // prepare() has set up the shared record.
    void start(unsigned edition)
    {
        edition_ = edition;
        kitcore_testSetProductCodename(edition);
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->controlPanelStatus.power_cp_powerState = E_POWER_SAVE_MODE_OFF;
        shm->controlPanelStatus.power_cp_lowBattery = 0;
        shm->controlPanelStatus.power_cp_deadBattery = 0;
        shm->controlPanelStatus.last_ac_status = 1;
        shm->controlPanelStatus.workModeLowPowerMode = 0;
        shm->controlPanelStatus.system_clock_ac_connected = 0;
        shm->controlPanelStatus.system_clock_ac_restored = 0;
        shm->noDBParameters._powerManagerStatus = powerManagerStatus_s{};
        shm->noDBParameters._powerManagerStatus.mainsPresent = 1;
        shm->noDBParameters._dialMngUpAndRunning = 1;
        shm->power.power_v220FailureMessageEnabled = supplyd::kReportImmediate;
        shm->power.power_v220MessageDelayTimeout = 3;
        shm->power.power_v220RangeLimitForFailRandom = 0;
        shm->panelParameters.panel_config_communicationMethod = 0;
        shm->controlPanelMirelParams = controlPanelMirelParams_s{};
        jsoncommEvents::testing::clear();
        for (const char *topic :
             {"Multicast/POWER_MULTICAST_TOPIC", "Process/WIFI_MANAGER_TOPIC", "Process/MQTTCOM_TOPIC", "Process/MSME",
              "Process/FRONTD_TOPIC", "Process/LED_MANAGER_TOPIC", "Process/CcmRaw", "Process/RF_MANAGER",
              "Process/MDL", "Process/POWER_MANAGER_MIREL_TOPIC", "Process/ALL", "Process/POWER_MANAGER"}) {
            spy.subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PWRMGR", nullptr), 0);
    }
    void make()
    {
        manager = PowerManager::create(edition_);
        ASSERT_NE(manager, nullptr);
        (void)published(); // what the start left behind
    }
    void TearDown() override
    {
        manager.reset();
        mqttc_disconnect();
        db_cleanup();
        kitcore_testResetProductCodename();
    }

    // A record on a topic as the broker callback hands it over. On
    // "Process/POWER_MANAGER" and "Process/BATT_MANAGER" the payload is framed
    // as the edition's microcontroller link frames it.
    void send(uint32_t topicId, uint16_t command, std::vector<uint8_t> payload, const char *sender = "MDL")
    {
        if ((topicId == TOPIC_POWER_MANAGER || topicId == TOPIC_BATT_MANAGER) && edition_ == PRODUCT_CODENAME_QUBP) {
            std::vector<uint8_t> framed = {0xA5, 0, 0, 0, 0};
            framed.insert(framed.end(), payload.begin(), payload.end());
            framed.push_back(0x5A);
            payload = framed;
        }
        raw(topicId, command, payload, sender);
    }
    void raw(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data, const char *sender = "MDL")
    {
        program::Received r{};
        r.topic = vtl_getTopicName(topicId);
        std::strncpy(r.record.sender, sender, MOD_NAME_SIZE - 1);
        r.record.command = command;
        r.record.topicId = topicId;
        r.record.length = static_cast<uint32_t>(data.size());
        r.record.data = data.data();
        manager->handleMessage(r);
    }
    void ac(bool connected) { send(TOPIC_POWER_MANAGER, POWER_INDICATION_AC_STATE, {uint8_t(connected ? 1 : 0)}); }
    void security(uint32_t updateCode)
    {
        uint32_t words[8] = {0, updateCode};
        std::vector<uint8_t> data(reinterpret_cast<uint8_t *>(words), reinterpret_cast<uint8_t *>(words) + 32);
        raw(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, data, "SECURIT");
    }
    // Five-second checks for a number of seconds, the driven clock with them.
    void checks(int seconds)
    {
        for (int s = 0; s < seconds; s += 5) {
            clock.advance(5000);
            manager->checkTimerNotifyAcChange(5);
        }
    }

    // What was published since the last look, on one topic (empty: all).
    std::vector<paneltest::SpyRecord> published(const std::string &topic = "")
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
    // Station events since the last look: status letter, code and data
    // ("ATAC005").
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : published("Process/MSME")) {
            if (r.command == 0 && r.data.size() > POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH - 4) {
                out.emplace_back(r.data.begin() + POSESE_PREFIX_SIZE + 21, r.data.end());
            }
        }
        return out;
    }
    // Indication states asked of frontd since the last look.
    static std::vector<uint16_t> indications(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<uint16_t> out;
        for (const paneltest::SpyRecord &r : records) {
            if (r.topic == "Process/FRONTD_TOPIC" && r.data.size() == 2) {
                out.push_back(static_cast<uint16_t>(r.data[0] | (r.data[1] << 8)));
            }
        }
        return out;
    }
    static std::vector<uint32_t> states(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<uint32_t> out;
        for (const paneltest::SpyRecord &r : records) {
            if (r.topic == "Multicast/POWER_MULTICAST_TOPIC" && r.data.size() == 4) {
                uint32_t v = 0;
                std::memcpy(&v, r.data.data(), 4);
                out.push_back(v);
            }
        }
        return out;
    }
    static std::vector<uint32_t> jsonCalls(const std::string &name)
    {
        std::vector<uint32_t> out;
        for (const jsoncommEvents::testing::Call &c : jsoncommEvents::testing::calls()) {
            if (c.name == name && !c.arguments.empty()) {
                out.push_back(c.arguments[0]);
            }
        }
        return out;
    }
    uint32_t state() const { return shm->controlPanelStatus.power_cp_powerState; }

    paneltest::TempBoardRoot board;
    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kNow};
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<PowerManager> manager;
    unsigned edition_ = PRODUCT_CODENAME_QUBP;
};

} // namespace supplydtest

#endif
