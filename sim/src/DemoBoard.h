/*
 * The simulated board's own configuration, on top of the factory database:
 * one learned first-generation magnet contact (Trux) and one second-generation
 * magnet contact (Qlv) and a Z9 multi-sensor set up as a magnet contact in
 * the full partition with immediate zones, an old
 * smoke detector (Jy2) on an RF input, a Danalock door lock linked to the
 * Trux, the master user with the code kDemoMasterCode (for the keypad), an
 * Lq5 tag reader in free mode (its beeps and exit beeps on) with a user and
 * the user's tag, arming and disarming always reported to the station, the
 * installation complete, the communication method normal, the account 1234
 * and the service tool's password kDemoToolsPassword. The README's run
 * command and the system test of an alarm's road use it, so an alarm can
 * travel the road.
 */
#ifndef SIM_DEMO_BOARD_H
#define SIM_DEMO_BOARD_H

#include "RadioChipSim.h"
#include "rf_api_vtl.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t kDemoMagnetSerial = 0x11223344;
constexpr uint8_t kDemoMagnetRfId = 5;
constexpr uint8_t kDemoMagnetType = RF_API_DEV_TYPE_TRUX;
constexpr uint32_t kDemoQlvSerial = 0x84000006;
constexpr uint8_t kDemoQlvRfId = 6;
constexpr uint8_t kDemoQlvType = RF_API_DEV_TYPE_QLV;
constexpr uint32_t kDemoSmokeSerial = 0x00000A07;
constexpr uint8_t kDemoSmokeRfId = 7;                   // an RF input
constexpr uint8_t kDemoSmokeType = RF_API_DEV_TYPE_JY2; // on the old protocol
constexpr uint32_t kDemoLockSerial = 0x57000008;
constexpr uint8_t kDemoLockRfId = 8; // an RF output, linked to the magnet
constexpr uint8_t kDemoLockType = RF_API_DEV_TYPE_DANALOCK;
constexpr uint32_t kDemoZ9Serial = 0x55000009;
constexpr uint8_t kDemoZ9RfId = 9; // a detector, set up as a magnet contact
constexpr uint8_t kDemoZ9Type = RF_API_DEV_TYPE_Z9;
constexpr uint8_t kDemoPanelTamperId = 1; // the panel's first case switch
constexpr unsigned kDemoMasterCode = 1357; // the simulated board's master code, not a product default
constexpr uint32_t kDemoLq5Serial = 0x28000004;
constexpr uint8_t kDemoLq5RfId = 4; // a tag reader in free mode: keys arm, tags disarm
constexpr uint8_t kDemoLq5Type = RF_API_DEV_TYPE_LQ5;
constexpr uint8_t kDemoTagUserId = 2;                             // the user of the demo tag (a standard user)
constexpr uint64_t kDemoTagSerial = 0x04A1B2C3D4E5F607ull;        // the demo tag's UID
constexpr uint64_t kDemoUnknownTagSerial = 0x04D0D0D0D0D0D0D0ull; // a tag no user has

/* Stores the configuration through libstore (database and shared area; the
 * area must exist). Empty, or what could not be stored. */
std::string prepareDemoBoard();

/* The service tool's login on the simulated board (not a product default). */
constexpr const char *kDemoToolsPassword = "demo2468";
constexpr int32_t kDemoToolsPasswordExpiry = 1893456000; // 2030-01-01

/* The magnet's first-generation radio message with its reed contact open or
 * closed, as the chip hears it (a receive object): status word (bit 0: reed
 * contact open), number, the generation's marker, opcode 6 / sub-opcode 6
 * (status), the device type, the panel's type, no wake time. */
/* The magnet's reed contact as its last status message gave it. */
inline std::atomic<bool> &demoMagnetOpen()
{
    static std::atomic<bool> open{false};
    return open;
}

inline std::vector<uint8_t> demoMagnetMessage(bool open, uint8_t number)
{
    demoMagnetOpen() = open;
    const std::vector<uint8_t> message = {
        static_cast<uint8_t>(open ? 0x01 : 0x00), 0x00, number, 0xFA, 6, 6, kDemoMagnetType, RF_API_DEV_TYPE_CP, 0};
    return RadioChipSim::receiveObject(1, message, kDemoMagnetSerial, kDemoMagnetRfId, kDemoMagnetType);
}

/* The Z9's Ovar1+ event message with its contact open or closed, as the chip
 * hears it: number, opcode EVENT (6/6), then the status part (bit 0 of its
 * status word: the contact open). */
inline std::vector<uint8_t> demoZ9Message(bool open, uint8_t number)
{
    constexpr uint8_t kModemOvar1Plus = 5;
    const std::vector<uint8_t> message = {number, 6, 6, 0, static_cast<uint8_t>(open ? 0x01 : 0x00), 0x00, 0x00, 0x00};
    return RadioChipSim::receiveObject(kModemOvar1Plus, message, kDemoZ9Serial, kDemoZ9RfId, kDemoZ9Type);
}

/* The panel's own tamper as the chip reports it (object 9.3): the tamper
 * identifier and whether it is open. */
inline std::vector<uint8_t> demoPanelTamper(bool open)
{
    return {kDemoPanelTamperId, static_cast<uint8_t>(open ? 1 : 0)};
}

/* The Qlv's second-generation status message with its contact open or
 * closed, as the chip hears it: the opcode STATUS (0), then the status word
 * (bit 0: contact open); the message number in the receive object's header. */
inline std::vector<uint8_t> demoQlvMessage(bool open, uint8_t number)
{
    const std::vector<uint8_t> message = {0, static_cast<uint8_t>(open ? 0x01 : 0x00), 0x00};
    std::vector<uint8_t> object = RadioChipSim::receiveObject(2, message, kDemoQlvSerial, kDemoQlvRfId, kDemoQlvType);
    object[8] = number;
    return object;
}

/* The old smoke detector's status message (old protocol: status word, number,
 * opcode 2) with smoke detected (bit 0) or gone. */
inline std::vector<uint8_t> demoSmokeMessage(bool smoke, uint8_t number)
{
    const std::vector<uint8_t> message = {static_cast<uint8_t>(smoke ? 0x01 : 0x00), 0x00, number, 2};
    return RadioChipSim::receiveObject(1, message, kDemoSmokeSerial, kDemoSmokeRfId, kDemoSmokeType);
}

/* The Lq5 reader's key (key code, a short press) and tag (its 8-byte UID
 * record) messages, enciphered with the board's key table as the reader
 * sends them (its 24-bit sequence number must grow from message to
 * message), as the chip hears them. */
std::vector<uint8_t> demoLq5KeyMessage(uint8_t key, uint8_t number, uint32_t sequence);
std::vector<uint8_t> demoLq5TagMessage(uint64_t tag, uint8_t number, uint32_t sequence);

/* A second Trux magnet, not learned, that the chip can make ask to be
 * learned: its constant data (6/7: serial and type), its slave learn (6/8),
 * and, once the panel's master learn (6/9) gave it its id, its second
 * constant data under that id. */
constexpr uint32_t kLearnMagnetSerial = 0x11223366;

inline std::atomic<int> &learnMagnetId()
{
    static std::atomic<int> id{-1}; // -1: no master learn heard
    return id;
}

inline std::vector<uint8_t> learnMagnetMessage(uint8_t subOpcode, uint8_t number, uint8_t rfId)
{
    std::vector<uint8_t> message = {0x00, 0x00, number, 0xFA, 6, subOpcode, kDemoMagnetType, RF_API_DEV_TYPE_CP, 0};
    for (int i = 0; i < 4; ++i) {
        message.push_back(static_cast<uint8_t>(kLearnMagnetSerial >> (8 * i)));
    }
    message.push_back(kDemoMagnetType);
    return RadioChipSim::receiveObject(1, message, kLearnMagnetSerial, rfId, kDemoMagnetType);
}

/* A transmit hook of the chip (RadioChipSim::setTransmitHook) that plays the
 * magnet's side of its configuration: the chip acknowledges every
 * transmission that waits for it; the magnet answers a CONFIG_DEVICE (4/21)
 * with its CONFIG_DEVICE_RESP (4/22) and a GET_DEVICE_INFO (4/23) with its
 * device information (4/24: battery 100 %, 21 degrees), so the panel ends
 * with the magnet configured instead of sending its configuration again. */
inline void answerDemoMagnet(RadioChipSim &chip, const ChipFrame &transmit)
{
    chip.acknowledge(transmit);
    // Ovar1 message: status word, number, marker, opcode, sub-opcode, ...
    const std::vector<uint8_t> sent = RadioChipSim::transmittedMessage(transmit);
    // The master learn to the magnet being learned: its id at payload byte
    // 7; it answers with its second constant data under that id.
    if (sent.size() >= 19 && sent[3] == 0xFA && sent[4] == 6 && sent[5] == 9 &&
        (sent[9] | sent[10] << 8 | sent[11] << 16 | static_cast<uint32_t>(sent[12]) << 24) == kLearnMagnetSerial) {
        learnMagnetId() = sent[16];
        chip.sendObject(1, 2, learnMagnetMessage(7, 0x42, sent[16]));
        return;
    }
    if (sent.size() < 6 || transmit.payload[RadioChipSim::kTxDeviceIdAt] != kDemoMagnetRfId ||
        transmit.payload[RadioChipSim::kTxDeviceTypeAt] != kDemoMagnetType || sent[3] != 0xFA || sent[4] != 4) {
        return;
    }
    std::vector<uint8_t> payload;
    uint8_t subOpcode = 0;
    if (sent[5] == 21) {
        subOpcode = 22;
    } else if (sent[5] == 23) {
        subOpcode = 24;
        payload = {0x00, 0x01, 0x01, 100, 0x00, 0x02, 0x01, 21}; // battery, temperature
    } else {
        return;
    }
    // Numbers of their own: a message repeats only with the same number,
    // opcode and sub-opcode as the device's last.
    static std::atomic<uint8_t> number{0x80};
    const uint8_t head[9] = {static_cast<uint8_t>(demoMagnetOpen() ? 0x01 : 0x00),
                             0x00,
                             ++number,
                             0xFA,
                             4,
                             subOpcode,
                             kDemoMagnetType,
                             RF_API_DEV_TYPE_CP,
                             0};
    std::vector<uint8_t> message(std::begin(head), std::end(head));
    for (uint8_t b : payload) {
        message.push_back(b);
    }
    chip.sendObject(1, 2, RadioChipSim::receiveObject(1, message, kDemoMagnetSerial, kDemoMagnetRfId, kDemoMagnetType));
}

} // namespace sim

#endif
