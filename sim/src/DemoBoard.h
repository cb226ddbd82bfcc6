/*
 * The simulated board's own configuration, on top of the factory database:
 * one learned first-generation magnet contact (Trux) and one second-generation
 * magnet contact (Qlv) and a Z9 multi-sensor set up as a magnet contact in
 * the full partition with immediate zones, an old smoke detector (Jy2) and
 * two Jy5 smoke and heat detectors with their status link (interconnect) on
 * as RF inputs, a Danalock door lock linked to the Trux, the master user with
 * the code kDemoMasterCode (for the keypad), an Lq5 tag reader in free mode
 * (its beeps and exit beeps on) with a user and the user's tag, a keypad tag
 * reader where that user's code kDemoUserCode disarms (three wrong codes lock
 * it for five minutes), a Ux3 keyfob whose user (a standard user the station
 * hears) has the lock linked, a Wyl indoor siren (sound and strobe on, as the
 * factory sets them), arming and disarming always reported to the station, a
 * fog generator in service with a masking window of kDemoFogMaskingMinutes
 * for the smoke detectors after it fires, a Qmve camera linked to the magnet
 * (the video profiles of a detector's alarm and of the station's request
 * enabled, without automatic transmission), the installation complete, the
 * communication method normal, the account 1234 and the service tool's
 * password kDemoToolsPassword. The README's run command and the system tests
 * of an alarm's, the tag reader's, the keyfob's and the camera's road use it,
 * so an alarm can travel the road.
 */
#ifndef SIM_DEMO_BOARD_H
#define SIM_DEMO_BOARD_H

#include "RadioChipSim.h"
#include "rf_api_vtl.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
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
constexpr uint32_t kDemoJy5Serial = 0x53000003;
constexpr uint8_t kDemoJy5RfId = 3; // an RF input, the one the chip's "jy5" lines play
constexpr uint32_t kDemoJy5SecondSerial = 0x53000002;
constexpr uint8_t kDemoJy5SecondRfId = 2; // an RF input that sounds with the first
constexpr uint8_t kDemoJy5Type = RF_API_DEV_TYPE_JY5;
constexpr uint32_t kDemoLockSerial = 0x57000008;
constexpr uint8_t kDemoLockRfId = 8; // an RF output, linked to the magnet
constexpr uint8_t kDemoLockType = RF_API_DEV_TYPE_DANALOCK;
constexpr uint32_t kDemoZ9Serial = 0x55000009;
constexpr uint8_t kDemoZ9RfId = 9; // a detector, set up as a magnet contact
constexpr uint8_t kDemoZ9Type = RF_API_DEV_TYPE_Z9;
constexpr uint8_t kDemoPanelTamperId = 1; // the panel's first case switch
constexpr uint32_t kDemoKeyfobSerial = 0x3D00000A;
constexpr uint8_t kDemoKeyfobRfId = 10; // a keyfob
constexpr uint8_t kDemoKeyfobType = RF_API_DEV_TYPE_UX3;
constexpr uint8_t kDemoKeyfobUser = 3;     // the keyfob's user interface (the tag's user has 2)
constexpr unsigned kDemoMasterCode = 1357; // the simulated board's master code, not a product default
constexpr uint32_t kDemoLq5Serial = 0x28000004;
constexpr uint8_t kDemoLq5RfId = 4; // a tag reader in free mode: keys arm, tags disarm
constexpr uint8_t kDemoLq5Type = RF_API_DEV_TYPE_LQ5;
constexpr uint32_t kDemoLq5OldSerial = 0x28000005;
constexpr uint8_t kDemoLq5OldRfId = 5;                     // a tag reader of the old protocol (version 3) in free mode
constexpr uint8_t kDemoTagUserId = 2;                      // the user of the demo tag (a standard user)
constexpr uint64_t kDemoTagSerial = 0x04A1B2C3D4E5F607ull; // the demo tag's UID
constexpr uint64_t kDemoUnknownTagSerial = 0x04D0D0D0D0D0D0D0ull; // a tag no user has
constexpr uint32_t kDemoKeypadSerial = 0x91000003;
constexpr uint8_t kDemoKeypadRfId = 3; // a keypad tag reader: codes disarm, keys arm
constexpr uint8_t kDemoKeypadType = RF_API_DEV_TYPE_TRKPD;
constexpr const char *kDemoUserCode = "2468"; // the demo tag user's keypad code, a value of this board
// The keypad's key opcodes and its code-or-tag opcode.
constexpr uint8_t kDemoKeypadFullArm = 0xA0;
constexpr uint8_t kDemoKeypadDayArm = 0xA1;
constexpr uint8_t kDemoKeypadPanic = 0xA3;
constexpr uint8_t kDemoKeypadNightArm = 0xA5;
constexpr uint8_t kDemoKeypadCode = 0xB5;
constexpr uint32_t kDemoWylSerial = 0x29000001;
constexpr uint8_t kDemoWylRfId = 1; // an indoor siren: it sounds for every partition
constexpr uint8_t kDemoWylType = RF_API_DEV_TYPE_WYL;
constexpr uint32_t kDemoFogSerial = 0x46000014;
constexpr uint8_t kDemoFogRfId = 20; // a detector
constexpr uint8_t kDemoFogType = RF_API_DEV_TYPE_FOG;
constexpr uint16_t kDemoFogMaskingMinutes = 5;
constexpr uint32_t kDemoCameraSerial = 0x3C00000B;
constexpr uint8_t kDemoCameraRfId = 11; // a detector: the camera linked to the magnet
constexpr uint8_t kDemoCameraType = RF_API_DEV_TYPE_QMVE;
constexpr const char *kDemoCameraClipFile = "/sim/camera_clip.bin"; // in the board root
// The simulated generator's keys: test values of this board, not a product's.
constexpr uint8_t kDemoFogDeploymentKey[4] = {0x5D, 0x17, 0xE2, 0x8B};
constexpr uint8_t kDemoFogSkcKey[4] = {0x3A, 0xC9, 0x64, 0xF0};

/* The keyfob's buttons (the sub-opcodes of its messages). */
constexpr uint8_t kKeyfobFullArm = 50;
constexpr uint8_t kKeyfobDisarm = 52;
constexpr uint8_t kKeyfobStatus = 53;
constexpr uint8_t kKeyfobPanic = 55;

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

constexpr uint8_t kModemOvar1Plus = 5; // the chip's modem kind of the Ovar1+ generation

/* The Z9's Ovar1+ event message with its contact open or closed, as the chip
 * hears it: number, opcode EVENT (6/6), then the status part (bit 0 of its
 * status word: the contact open). */
inline std::vector<uint8_t> demoZ9Message(bool open, uint8_t number)
{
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

/* The first Jy5's event message (Ovar1+: number, opcode 6 / sub-opcode 6,
 * then its status part: length byte, status word with bit 0 smoke and bit 4
 * a hush). A hush keeps the smoke bit as the last message gave it. */
inline std::atomic<bool> &demoJy5Smoke()
{
    static std::atomic<bool> smoke{false};
    return smoke;
}

inline std::vector<uint8_t> demoJy5Message(bool smoke, bool hush, uint8_t number)
{
    demoJy5Smoke() = smoke;
    const uint8_t status = static_cast<uint8_t>((smoke ? 0x01 : 0x00) | (hush ? 0x10 : 0x00));
    const std::vector<uint8_t> message = {number, 6, 6, 0, status, 0x00};
    return RadioChipSim::receiveObject(kModemOvar1Plus, message, kDemoJy5Serial, kDemoJy5RfId, kDemoJy5Type);
}

/* A Jy5's answer to its configuration (4/21): CONFIG_DEVICE_RESP (4/22),
 * taken, so the panel does not send it again with every message. */
inline bool answerDemoJy5(RadioChipSim &chip, const ChipFrame &transmit)
{
    const std::vector<uint8_t> sent = RadioChipSim::transmittedMessage(transmit);
    const uint8_t id =
        transmit.payload.size() > RadioChipSim::kTxDeviceIdAt ? transmit.payload[RadioChipSim::kTxDeviceIdAt] : 0;
    if (transmit.payload.size() <= RadioChipSim::kTxDeviceTypeAt ||
        transmit.payload[RadioChipSim::kTxDeviceTypeAt] != kDemoJy5Type || sent.size() < 3 || sent[1] != 4 ||
        sent[2] != 21 || (id != kDemoJy5RfId && id != kDemoJy5SecondRfId)) {
        return false;
    }
    static std::atomic<uint8_t> number{0xC0};
    const std::vector<uint8_t> answer = {++number, 4, 22, 0};
    chip.sendObject(1, 2,
                    RadioChipSim::receiveObject(kModemOvar1Plus, answer,
                                                id == kDemoJy5RfId ? kDemoJy5Serial : kDemoJy5SecondSerial, id,
                                                kDemoJy5Type));
    return true;
}

/* The Lq5 reader's key (key code, a short press) and tag (its 8-byte UID
 * record) messages, enciphered with the board's key table as the reader
 * sends them (its 24-bit sequence number must grow from message to
 * message), as the chip hears them. */
std::vector<uint8_t> demoLq5KeyMessage(uint8_t key, uint8_t number, uint32_t sequence);
std::vector<uint8_t> demoLq5TagMessage(uint64_t tag, uint8_t number, uint32_t sequence);
/* A tag as a reader of secure tags (software 6.06 and later) sends it: the
 * UID record and the secure-tag information byte behind it (12 bytes). */
std::vector<uint8_t> demoLq5SecureTagMessage(uint64_t tag, uint8_t info, uint8_t number, uint32_t sequence);

/* The old-protocol Lq5 reader's key and tag messages (old protocol: status
 * word, number, message type, payload) as the chip hears them. Keys as the
 * chip's "lq5old key <n>" names them (1 upper left, 2 lower left, 3 lower
 * right, 4 upper right, 5 '*', 7 panic; an empty message for another n); the
 * tag's payload carries its UID and the CRC the reader computes. */
std::vector<uint8_t> demoLq5OldKeyMessage(uint8_t key, uint8_t number);
std::vector<uint8_t> demoLq5OldTagMessage(uint64_t tag, uint8_t number);

/* The keypad's second-generation message as the chip hears it: the opcode,
 * the status word (0), then the bytes (for an arm key its force flag); the
 * message number in the receive object's header. */
std::vector<uint8_t> demoKeypadMessage(uint8_t opcode, const std::vector<uint8_t> &bytes, uint8_t number);
/* The keypad's code message: one code item, a byte per digit. */
std::vector<uint8_t> demoKeypadCodeMessage(const std::string &digits, uint8_t number);
/* A reply radiod gave the chip for the keypad: its opcode (payload: what
 * follows it); -1 for any other transmission. */
int demoKeypadReply(const ChipFrame &transmit, std::vector<uint8_t> &payload);

/* A button of the board's keyfob as the chip hears it: the first
 * generation's message (status word, number, marker, opcode, the button as
 * sub-opcode, the keyfob's type, the panel's type, no wake time). Its payload
 * is enciphered (opcode 254) with the board's key table, signed and carrying
 * the keyfob's sequence number; the status button alone goes plain (opcode
 * 8, no payload). Empty when the key table cannot be used. */
std::vector<uint8_t> demoKeyfobMessage(uint8_t button, uint8_t number, uint32_t sequence);

/* A transmission to the board's keyfob in words ("keyfob answer: request
 * approved, LED 3 on, display 3"); empty for any other transmission. */
inline std::string demoKeyfobAnswer(const ChipFrame &transmit)
{
    const std::vector<uint8_t> sent = RadioChipSim::transmittedMessage(transmit);
    if (transmit.payload.size() <= RadioChipSim::kTxDeviceTypeAt ||
        transmit.payload[RadioChipSim::kTxDeviceTypeAt] != kDemoKeyfobType || sent.size() < 12 || sent[3] != 0xFA ||
        sent[4] != 8) {
        return std::string();
    }
    std::string text = sent[5] == 0x64 ? "keyfob answer: request approved" : "keyfob answer: status";
    for (int led = 0; led < 8; ++led) {
        const int code = (sent[9 + led / 4] >> (6 - 2 * (led % 4))) & 3;
        if (code != 0) {
            text += ", LED " + std::to_string(led) + (code == 2 ? " blinking" : " on");
        }
    }
    return text + ", display " + std::to_string(sent[11]);
}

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

/* The learned second magnet's event message (status word clear: its contact
 * and its lid closed) under the id the master learn gave it. A magnet is
 * taken as tampered from its learning until a message says its lid is
 * closed. */
inline std::vector<uint8_t> learnedMagnetMessage(uint8_t number, uint8_t rfId)
{
    const std::vector<uint8_t> message = {0x00, 0x00, number, 0xFA, 6, 6, kDemoMagnetType, RF_API_DEV_TYPE_CP, 0};
    return RadioChipSim::receiveObject(1, message, kLearnMagnetSerial, rfId, kDemoMagnetType);
}

/* The magnet's replies to the panel's configuration that the UART took:
 * CONFIG_DEVICE_RESP (4/22, which the panel does not answer with a
 * handshake) and device information (4/24). */
struct DemoMagnetReplies {
    std::atomic<unsigned> configResponses{0};
    std::atomic<unsigned> deviceInfos{0};
};
inline DemoMagnetReplies &demoMagnetReplies()
{
    static DemoMagnetReplies replies;
    return replies;
}

/* A transmit hook of the chip (RadioChipSim::setTransmitHook) that plays the
 * magnet's (and the Jy5s') side of its configuration: the chip acknowledges every
 * transmission that waits for it; the magnet answers a CONFIG_DEVICE (4/21)
 * with its CONFIG_DEVICE_RESP (4/22) and a GET_DEVICE_INFO (4/23) with its
 * device information (4/24: battery 100 %, 21 degrees), so the panel ends
 * with the magnet configured instead of sending its configuration again. */
inline void answerDemoMagnet(RadioChipSim &chip, const ChipFrame &transmit)
{
    chip.acknowledge(transmit);
    if (answerDemoJy5(chip, transmit)) {
        return;
    }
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
    if (chip.sendObject(1, 2,
                        RadioChipSim::receiveObject(1, message, kDemoMagnetSerial, kDemoMagnetRfId, kDemoMagnetType))) {
        ++(subOpcode == 22 ? demoMagnetReplies().configResponses : demoMagnetReplies().deviceInfos);
    }
}

/* The siren command (opcode 10) a transmission carries to the demo Wyl:
 * "START", "STOP", "PAUSE", "RESUME" or "siren <sub-opcode>" with its
 * payload length ("START (21 bytes)"); empty for any other transmission. */
inline std::string demoWylCommand(const ChipFrame &transmit)
{
    const std::vector<uint8_t> sent = RadioChipSim::transmittedMessage(transmit);
    if (sent.size() < 9 || transmit.payload.size() <= RadioChipSim::kTxDeviceTypeAt ||
        transmit.payload[RadioChipSim::kTxDeviceIdAt] != kDemoWylRfId ||
        transmit.payload[RadioChipSim::kTxDeviceTypeAt] != kDemoWylType || sent[3] != 0xFA || sent[4] != 10) {
        return std::string();
    }
    static const char *const names[] = {"siren 0", "START", "STOP", "PAUSE", "RESUME"};
    const std::string name = sent[5] < 5 ? names[sent[5]] : "siren " + std::to_string(sent[5]);
    return name + " (" + std::to_string(sent.size() - 9) + " bytes)";
}

/* A first-generation message of the fog generator, as the chip hears it:
 * status word 0, number, marker, opcode and sub-opcode, the device type, the
 * panel's type, no wake time, then the payload. */
inline std::vector<uint8_t> demoFogMessage(uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload,
                                           uint8_t number)
{
    const uint8_t header[] = {0x00, 0x00, number, 0xFA, opcode, subOpcode, kDemoFogType, RF_API_DEV_TYPE_CP, 0};
    // One allocation: GCC 12's bounds check misreads an insert after a
    // fixed-size start in the optimised build.
    std::vector<uint8_t> message(sizeof header + payload.size());
    std::memcpy(message.data(), header, sizeof header);
    if (!payload.empty()) {
        std::memcpy(message.data() + sizeof header, payload.data(), payload.size());
    }
    return RadioChipSim::receiveObject(1, message, kDemoFogSerial, kDemoFogRfId, kDemoFogType);
}

/* How often the fog generator answered each kind of request (the chip
 * program prints them). */
struct DemoFogAnswers {
    std::atomic<unsigned> skcKeys{0};
    std::atomic<unsigned> deployments{0};
    std::atomic<unsigned> deploymentKeys{0};
};
inline DemoFogAnswers &demoFogAnswers()
{
    static DemoFogAnswers answers;
    return answers;
}

/* The fog generator's side of a transmission (a transmit hook, beside the
 * magnet's): its SKC key request (6/16) is answered with the board's SKC key
 * (6/17), an ignition (14/2) with its event "deployment succeeded" (6/6,
 * event 8215 after five status bytes), a deployment-key request (14/5) with
 * its deployment key (14/4). */
inline void answerDemoFog(RadioChipSim &chip, const ChipFrame &transmit)
{
    const std::vector<uint8_t> sent = RadioChipSim::transmittedMessage(transmit);
    if (sent.size() < 9 || transmit.payload[RadioChipSim::kTxDeviceIdAt] != kDemoFogRfId ||
        transmit.payload[RadioChipSim::kTxDeviceTypeAt] != kDemoFogType || sent[3] != 0xFA) {
        return;
    }
    static std::atomic<uint8_t> number{0x10};
    const uint8_t op = sent[4];
    const uint8_t sub = sent[5];
    if (op == 6 && sub == 16) {
        chip.sendObject(1, 2, demoFogMessage(6, 17, {std::begin(kDemoFogSkcKey), std::end(kDemoFogSkcKey)}, ++number));
        ++demoFogAnswers().skcKeys;
    } else if (op == 14 && sub == 2) {
        chip.sendObject(1, 2, demoFogMessage(6, 6, {0, 0, 0, 0, 0, 0x20, 0x17}, ++number));
        ++demoFogAnswers().deployments;
    } else if (op == 14 && sub == 5) {
        chip.sendObject(
            1, 2,
            demoFogMessage(14, 4, {std::begin(kDemoFogDeploymentKey), std::end(kDemoFogDeploymentKey)}, ++number));
        ++demoFogAnswers().deploymentKeys;
    }
}

/* The board's camera as the chip plays it (its side of a transmission, a
 * transmit hook beside the magnet's): a take-video (1/3) is answered with
 * the video-ready (1/4: its token, a clip number of its own, the clip's
 * size), a GET (1/1) with the clip's first frame of two packets of 128
 * bytes (1/5: absolute number, index in the frame, last-in-frame flag,
 * data), the panel's answer to a frame (1/6) with the next frame when it
 * has all (code 0) or the packets its mask names missing (code 1), and the
 * answer to the last frame with the camera's result (4/0x11, 2: sent). */
class DemoCamera {
  public:
    static constexpr size_t kPacketSize = 128;
    static constexpr size_t kPacketsPerFrame = 2;

    /* The clip the camera sends from now on (the board's program reads it
     * from kDemoCameraClipFile). */
    void setClip(std::vector<uint8_t> clip);
    /* The packet of this absolute number goes once with an index beyond its
     * frame (as a faulty radio might deliver it). */
    void sendBeyondFrameOnce(uint16_t absolute);
    /* True when the transmission was to the camera (and answered). */
    bool answer(RadioChipSim &chip, const ChipFrame &transmit);

    /* Take-videos heard, clips the panel took whole, packets sent with an
     * index beyond their frame. */
    unsigned takeVideos() const { return m_takeVideos; }
    unsigned clipsSent() const { return m_clipsSent; }
    unsigned packetsBeyondFrame() const { return m_beyondFrame; }

  private:
    void sendFrame(RadioChipSim &chip, uint32_t frame, uint32_t missingMask);
    void send(RadioChipSim &chip, uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload);
    size_t packets() const { return (m_clip.size() + kPacketSize - 1) / kPacketSize; }

    std::mutex m_lock;
    std::vector<uint8_t> m_clip = std::vector<uint8_t>(300, 0x5A);
    uint8_t m_number = 0x20;  // message numbers of its own
    uint8_t m_videoId = 0;    // the last clip's number
    int m_token = -1;         // the last take-video's token
    uint32_t m_frame = 0;     // the frame in transfer
    bool m_resultSent = true; // no clip in transfer
    int m_beyondFrameAt = -1; // the packet to send beyond its frame, -1 none
    std::atomic<unsigned> m_takeVideos{0};
    std::atomic<unsigned> m_clipsSent{0};
    std::atomic<unsigned> m_beyondFrame{0};
};

/* The board's one camera. */
DemoCamera &demoCamera();

/* The transmit hook of the simulated board: the chip acknowledges, the
 * magnet, the fog generator and the camera answer. */
inline void answerDemoDevices(RadioChipSim &chip, const ChipFrame &transmit)
{
    answerDemoMagnet(chip, transmit);
    answerDemoFog(chip, transmit);
    demoCamera().answer(chip, transmit);
}

} // namespace sim

#endif
