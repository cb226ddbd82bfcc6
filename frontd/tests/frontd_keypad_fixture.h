// The keypad's test board: the fixture database and shared record with
// three code users and a duress code, a real broker with a spy on the topics
// frontd publishes to, frontd's broker client, board time nearly standing
// still, and the keypad engine; helpers that read what frontd published.
#ifndef FRONTD_KEYPAD_FIXTURE_H
#define FRONTD_KEYPAD_FIXTURE_H

#include "CPUI_Commands.h"
#include "CPUI_Input.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_time.h"
#include "db.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace keypadtest {
using paneltest::SpyRecord;

constexpr unsigned kMaster = 1357;
constexpr unsigned kStandard = 2468; // user 2
constexpr unsigned kAccess = 3579;   // user 3, access only, attendance pictures
// Unlike the three codes above, this one is no user's: SetUp writes it as text into the record's
// password field.
constexpr unsigned kDuress = 4321;

// Keeps the order of publication, so `contains` can look for a run of indications in the result.
// An indication is exactly two bytes, low byte first: 0x73, 0x00 gives 115.
inline std::vector<uint16_t> statesIn(const std::vector<SpyRecord> &records)
{
    std::vector<uint16_t> out;
    for (const SpyRecord &r : records) {
        if (r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_INDICATION && r.data.size() == 2) {
            out.push_back(static_cast<uint16_t>(r.data[0] | r.data[1] << 8));
        }
    }
    return out;
}

// Requests are told apart by payload size alone; a record of another length on this topic is
// skipped, not reported.
inline std::vector<Sec_input_msg> securityRequestsIn(const std::vector<SpyRecord> &records)
{
    std::vector<Sec_input_msg> out;
    for (const SpyRecord &r : records) {
        if (r.topic == "Process/SECURITY_MANAGER" && r.data.size() == sizeof(Sec_input_msg)) {
            EXPECT_EQ(r.sender, "CPUI_MG"); // "CPUI_MGR" cut to the record's seven characters
            Sec_input_msg m;
            // Copied out because the byte buffer need not be aligned for the struct.
            std::memcpy(&m, r.data.data(), sizeof m);
            out.push_back(m);
        }
    }
    return out;
}

// Yields the three-character event code, such as "UCU", found at offsets 22 to 24 after the
// prefix. Records too short for prefix and header are skipped before the slice is taken.
inline std::vector<std::string> eventsIn(const std::vector<SpyRecord> &records)
{
    std::vector<std::string> out;
    for (const SpyRecord &r : records) {
        if (r.topic == "Process/MSME" && r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH) {
            out.emplace_back(r.data.begin() + POSESE_PREFIX_SIZE + 22, r.data.begin() + POSESE_PREFIX_SIZE + 25);
        }
    }
    return out;
}

inline std::vector<SpyRecord> periphdIn(const std::vector<SpyRecord> &records, uint16_t command)
{
    std::vector<SpyRecord> out;
    for (const SpyRecord &r : records) {
        if (r.topic == "Process/DEVICE_MANAGER" && r.command == command) {
            out.push_back(r);
        }
    }
    return out;
}

// The run must be contiguous: {12, 15, 96} is found in {37, 12, 15, 96}, but not in {12, 15, 37,
// 96}.
inline bool contains(const std::vector<uint16_t> &states, std::initializer_list<uint16_t> run)
{
    return std::search(states.begin(), states.end(), run.begin(), run.end()) != states.end();
}

class KeypadFixture : public ::testing::Test {
  protected:
    // The shared record must be filled before the overrides below, and the broker client connected
    // before the engine exists. A failed ASSERT leaves SetUp early with `in` still null, which
    // TearDown tolerates.
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        for (auto &p : shm->controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
            p.armedAfterAlarm = 0;
        }
        // The one partition not disarmed at the start, so a guard code that disarms what is armed
        // also sends a request for it.
        shm->controlPanelStatus.partitions[PARTITION_24_HOURS].state = STATE_ARM;
        ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u); // the panel's own row, which the events name
        shm->miscellaneous.miscellaneous_alwaysSendArmDisarm = 1;
        shm->panelParameters.panel_config_plasticVersion = 3;
        shm->panelParameters.panel_config_requirePinCodeForDisarm = 0;
        addCode(USERINTERFACE_MASTER_ID, kMaster, USERINTERFACE_LEVEL_MASTER);
        addCode(2, kStandard, 1);
        addCode(3, kAccess, USERINTERFACE_LEVEL_ACCESS_ONLY, 1);
        std::snprintf(shm->passwords.password_duressPinCode, sizeof shm->passwords.password_duressPinCode, "%u",
                      kDuress);
        ASSERT_EQ(board_timeStart(), 0);
        // At this rate a board second lasts 1000 real seconds, so a 10 s key timer expires only
        // when a test advances the time.
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        // Subscribed before the engine starts, so that its start-up messages reach the spy and the
        // settle below can drop them.
        spy.subscribe("Process/FRONTD_TOPIC");
        spy.subscribe("Process/SECURITY_MANAGER");
        spy.subscribe("Process/DEVICE_MANAGER");
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FRONTD", nullptr), 0);
        in = std::make_unique<CPUI_Input>();
        in->initialize();
        in->initModes();
        settle();
    }
    void TearDown() override
    {
        // The engine goes first, while the broker connection and the shared record it works with
        // still exist.
        in.reset();
        mqttc_disconnect();
        db_cleanup();
    }

    void addCode(int32_t id, unsigned pin, uint8_t level, uint8_t attendance = 0)
    {
        vtldb_UpdateUserInterfaceShmem(shm, id, getHexValOfNums(pin), USERINTERFACE_TYPE_PIN_CODE, level, 0, 0, 0, 1,
                                       attendance, pin, 0);
    }

    // Types the decimal digits one key at a time: 1357 presses 1, 3, 5, 7. A leading zero can't be
    // expressed.
    void code(unsigned value)
    {
        const std::string digits = std::to_string(value);
        for (char c : digits) {
            in->newInput(Buttons::integer2nxp_buttons(static_cast<unsigned char>(c - '0')));
        }
    }

    // Everything the engine published so far (a marker from the same client closes the look).
    std::vector<SpyRecord> settle()
    {
        // Waiting for the marker replaces a sleep, and the next call returns only what came after
        // it. Messages that a timer thread publishes later are not covered; wait for those with
        // `spy.waitFor`.
        vtlmqttc_messagePublish("Process/FRONTD_TOPIC", 0, "MARK", 999, TOPIC_FRONTD_TOPIC, nullptr);
        std::vector<SpyRecord> before;
        EXPECT_TRUE(spy.takeUntilSender("MARK", before));
        return before;
    }

    // A security change as frontd's dispatcher hands it to the triggers.
    void securityUpdate(uint32_t partition, uint32_t code, uint32_t reason = MAX_UPDATE_STATE_FAIL_REASON)
    {
        Sec_mqtt_output_msg update{};
        update.partition = partition;
        update.updateCode = code;
        update.failReason = reason;
        in->checkTrigger(static_cast<int>(partition), &update);
    }

    // Members are destroyed in reverse order, so the spy goes before its broker and the board
    // directory last.
    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    // Borrowed, not owned: usable from SetUp until the cleanup in TearDown.
    shared_memory_s *shm = nullptr;
    std::unique_ptr<CPUI_Input> in;
};

} // namespace keypadtest

#endif
