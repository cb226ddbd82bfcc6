/*
 * The simulated board's own configuration, on top of the factory database:
 * one learned first-generation magnet contact (Trux) in the full partition
 * with an immediate zone, the installation complete, the communication
 * method normal and the account 1234. The README's run command and the
 * system test of an alarm's road use it, so an alarm can travel the road.
 */
#ifndef SIM_DEMO_BOARD_H
#define SIM_DEMO_BOARD_H

#include "RadioChipSim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t kDemoMagnetSerial = 0x11223344;
constexpr uint8_t kDemoMagnetRfId = 5;
constexpr uint8_t kDemoMagnetType = 57; // RF_API_DEV_TYPE_TRUX

/* Stores the configuration through libstore (database and shared area; the
 * area must exist). Empty, or what could not be stored. */
std::string prepareDemoBoard();

/* The magnet's first-generation radio message with its reed contact open or
 * closed, as the chip hears it (a receive object): status word (bit 0: reed
 * contact open), number, the generation's marker, opcode 6 / sub-opcode 6
 * (status), the device type, 8, no wake time. */
inline std::vector<uint8_t> demoMagnetMessage(bool open, uint8_t number)
{
    const std::vector<uint8_t> message = {
        static_cast<uint8_t>(open ? 0x01 : 0x00), 0x00, number, 0xFA, 6, 6, kDemoMagnetType, 8, 0};
    return RadioChipSim::receiveObject(1, message, kDemoMagnetSerial, kDemoMagnetRfId, kDemoMagnetType);
}

} // namespace sim

#endif
