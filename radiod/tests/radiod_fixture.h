// radiod's modules in the test process: a board with the fixture database
// and the shared record, the radio chip on the board's UART, and the queue
// into periphd read as periphd would.
#ifndef RADIOD_TESTS_RADIOD_FIXTURE_H
#define RADIOD_TESTS_RADIOD_FIXTURE_H

#include "DevQueueReader.h"
#include "FixtureDatabase.h"
#include "MqttMessageProcessor.h"
#include "RadioChipSim.h"
#include "TempBoardRoot.h"
#include "board_testing.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "kitcore.h"
#include "rf_mdl.h"
#include "rf_mdl_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace radiodtest {

/* The board and the chip. radiod's UART thread ends the program when its
 * link hangs up: the case's end closes radiod's command intake (its queues
 * are the board's, which goes with the case) and its link to the chip
 * (closeModules) before the chip goes. The modules' other threads (the
 * object thread, the framer) last to the end of the process, idle, as
 * radiod's do (the table of CaseThreads.cpp). */
class RadiodTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        kitcore_testSetProductCodename(3);
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->cc1352[0].peripheralsFrequency = 868950000;
        shm->cc1352[0].cc1352_frequencyOffset = 1200;
        shm->cc1352[0].peripheralsChannel = 7;
        shm->panelParameters.panel_config_serialNumber = 0x1A2B3C4D;
        shm->panelParameters.virtualSerialNumber = 0;
        chip = std::make_unique<sim::RadioChipSim>();
    }
    void TearDown() override
    {
        closeRadiod();
        chip.reset();
        kitcore_testResetProductCodename();
    }

    // No command reaches the link once it closes.
    static void closeRadiod()
    {
        MqttMessageProcessor_Close();
        closeModules();
    }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<sim::RadioChipSim> chip;
};

/* The payload of a received radio message (chip object 1.2). */
inline std::vector<uint8_t> rxObject(uint8_t modemKind, const std::vector<uint8_t> &message,
                                     uint32_t serial = 0x11223344, uint8_t deviceId = 5, uint8_t deviceType = 57,
                                     bool plusFlag = false)
{
    std::vector<uint8_t> p(23, 0);
    p[0] = modemKind;
    p[1] = static_cast<uint8_t>(message.size());
    p[2] = static_cast<uint8_t>(-60); // RSSI
    p[3] = 200;                       // LQI
    p[4] = 0xA1;
    p[5] = 0xA2;
    p[6] = 0xA3;
    p[7] = 0xA4;
    p[8] = 0x42;  // second-generation message number
    p[9] = 3;     // message type
    p[10] = 0x10; // frequency offset 0xFF10 = -240
    p[11] = 0xFF;
    p[13] = 0;
    p[14] = 1; // urgent (plus generations)
    p[16] = plusFlag ? 1 : 0;
    std::memcpy(p.data() + 17, &serial, sizeof serial);
    p[21] = deviceId;
    p[22] = deviceType;
    p.insert(p.end(), message.begin(), message.end());
    return p;
}

} // namespace radiodtest

#endif
