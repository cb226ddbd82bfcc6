// A test board with the shared panel-state area created in the test process,
// set up as a quiet panel: every partition disarmed, mains and battery
// present, no device learned.
#ifndef LIBMSGKIT_TESTS_MSGKIT_FIXTURE_H
#define LIBMSGKIT_TESTS_MSGKIT_FIXTURE_H

#include "TempBoardRoot.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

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

constexpr uint32_t kTrux = 57;
constexpr uint32_t kLq5 = 40;
constexpr uint32_t kPanel = 8;

} // namespace msgkittest

#endif
