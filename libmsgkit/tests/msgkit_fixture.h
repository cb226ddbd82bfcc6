// A test board with the shared panel-state area created in the test process,
// set up as a quiet panel: every partition disarmed, mains and battery
// present, no device learned.
#ifndef LIBMSGKIT_TESTS_MSGKIT_FIXTURE_H
#define LIBMSGKIT_TESTS_MSGKIT_FIXTURE_H

#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "board_seams.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace msgkittest {

class MsgkitTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        quietPanel();
    }

    // A process keeps its first mapping for life: every test starts clean.
    void quietPanel()
    {
        std::memset(shm, 0, sizeof *shm);
        for (partitioninfo_tbl_t &partition : shm->controlPanelStatus.partitions) {
            partition.state = STATE_DISARM;
        }
        shm->noDBParameters._powerManagerStatus.mainsPresent = 1;
        shm->noDBParameters._powerManagerStatus.batteryPresent = 1;
        shm->noDBParameters._prevArmType = 5; // disarmed before, as now ("D")
        // No arm change known, as the area's start leaves it.
        shm->noDBParameters._prevArmChangeTimeValue = 0xFFFFFFFFu;
    }

    // A learned, connected device row.
    Devices_s &learn(uint32_t globalId, uint8_t localId, uint32_t type, const char *manufacturer = "VTL123")
    {
        Devices_s &device = shm->Devices[globalId];
        device.localId = localId;
        device.deviceType = type;
        device.status._learned = LEARNED_STATE_LEARNED;
        device.status._supervisory = 1;
        std::memcpy(device.constData.CD_manufacturer, manufacturer, 6);
        return device;
    }

    // The 25-character header the completion step writes for a descriptor
    // and a device.
    static std::string header(const PoseseEventDescriptor &descriptor, uint32_t globalId)
    {
        PoseseEvent record{};
        PosesePanelStatus status{};
        getPanelStatus(&status, &descriptor);
        EXPECT_EQ(POSESX_UserEventToPoseseEvent(&descriptor, &status, record.text, globalId), 0u);
        return std::string(record.text, POSESE_HEADER_LENGTH);
    }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

// One builder call and the record it must publish: the prefix values, the
// header from position 12 (event type, device code, manufacturer, event
// status, event code) and the data.
struct GoldenEvent {
    const char *name;
    std::function<void()> build;
    uint8_t dial, comFaultClass, priority;
    uint16_t session;
    std::string header;
    std::string data;
};

inline std::string textOf(const std::vector<uint8_t> &raw, size_t at, size_t length)
{
    return at + length <= raw.size()
               ? std::string(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + length))
               : std::string("<short record>");
}

// Runs every builder of the table, then checks what arrived, in order, on
// "Process/MSME". panelHeader: header positions 0 to 11.
inline void expectGolden(paneltest::SpySubscriber &spy, const std::vector<GoldenEvent> &table,
                         const std::string &panelHeader = "XDN999999NNN")
{
    const uint32_t builtFrom = static_cast<uint32_t>(board_time());
    for (const GoldenEvent &e : table) {
        e.build();
    }
    const uint32_t builtTo = static_cast<uint32_t>(board_time());
    ASSERT_TRUE(spy.waitForCount(table.size())) << spy.count() << " records";
    const std::vector<paneltest::SpyRecord> records = spy.records();
    ASSERT_EQ(records.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const GoldenEvent &e = table[i];
        const paneltest::SpyRecord &r = records[i];
        const size_t textLength = POSESE_HEADER_LENGTH + e.data.size();
        EXPECT_EQ(r.command, 0u) << e.name;
        EXPECT_EQ(r.topicId, 3u) << e.name;
        EXPECT_EQ(r.sender, "messeng") << e.name;
        ASSERT_EQ(r.data.size(), POSESE_PREFIX_SIZE + textLength) << e.name;
        EXPECT_EQ(r.data[0], e.dial) << e.name;
        EXPECT_EQ(r.data[4], e.comFaultClass) << e.name;
        // Stamped with the time of its building (none before the clock is set).
        uint32_t takenAt = 0;
        std::memcpy(&takenAt, r.data.data() + offsetof(PoseseEvent, takenAt), sizeof takenAt);
        EXPECT_TRUE(vtlutils_isSynchedTime(builtFrom) ? builtFrom <= takenAt && takenAt <= builtTo : takenAt == 0)
            << e.name << ": taken at " << takenAt;
        EXPECT_EQ(r.data[12], e.priority) << e.name;
        EXPECT_EQ(r.data[14] | r.data[15] << 8, static_cast<int>(textLength)) << e.name;
        EXPECT_EQ(r.data[16] | r.data[17] << 8, e.session) << e.name;
        EXPECT_EQ(textOf(r.data, 28, 12), panelHeader) << e.name;
        EXPECT_EQ(textOf(r.data, 40, 13), e.header) << e.name;
        EXPECT_EQ(textOf(r.data, 53, e.data.size()), e.data) << e.name;
        // The station frame's walker cuts events by the length table: it
        // must agree with what the builder writes.
        const std::string code = textOf(r.data, 50, 3);
        EXPECT_EQ(POSESE_get_lenght(code.c_str()), e.data.size()) << e.name << ": data length table for " << code;
    }
}

// What the code under test has published so far: a marker sent after it by
// the same client arrives after it. The spy starts empty again.
inline std::vector<paneltest::SpyRecord> settled(paneltest::SpySubscriber &spy)
{
    EXPECT_EQ(vtlmqttc_messagePublish("Process/MSME", 0, "marker", 99, 3, nullptr), 0);
    std::vector<paneltest::SpyRecord> records;
    EXPECT_TRUE(spy.takeUntilSender("marker", records));
    return records;
}

// The data of a published event (after the prefix and the header).
inline std::string eventData(const paneltest::SpyRecord &r)
{
    const size_t at = POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH;
    return r.data.size() > at ? std::string(r.data.begin() + static_cast<long>(at), r.data.end()) : std::string();
}

constexpr uint32_t kTrux = 57;
constexpr uint32_t kLq5 = 40;
constexpr uint32_t kPanel = 8;

} // namespace msgkittest

#endif
