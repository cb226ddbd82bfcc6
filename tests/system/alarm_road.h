// The whole board for the road of one alarm, shared by its system test and
// its benchmark: the fixture database with the simulated board's own
// configuration (DemoBoard.h: a learned magnet in the full partition) and the
// station's checksum mask; every program of
// sim/panel_table.json under the board's supervisor; the radio chip on the
// board's UART; a spy on every topic that also answers as the dial manager.
#ifndef PANEL_SYSTEM_ALARM_ROAD_H
#define PANEL_SYSTEM_ALARM_ROAD_H

#include "DemoBoard.h"
#include "ProgramBoard.h"
#include "RadioChipSim.h"
#include "RoadRecords.h"
#include "ScriptedModem.h"
#include "ServicePortSim.h"
#include "SpySubscriber.h"
#include "StationCommand.h"
#include "TestUtil.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db_ProcessRegistry.h"
#include "frontd_vtl.h"
#include "msgkit.h"
#include "productionFile.h"
#include "rf_mdl_vtl.h"
#include "security_vtl.h"
#include "shmem_status.h"
#include "vtlutils_time.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mqueue.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace alarmroad {

// The chip's transmit object: its header, then the radio message (status,
// number, marker, opcode, sub-opcode ...).
constexpr size_t kTxHeader = sim::RadioChipSim::kTxHeaderSize;
// The station's checksum mask of this board, and its settings file.
constexpr uint8_t kMask[8] = {0x5A, 0x13, 0xC7, 0x21, 0x99, 0x04, 0xE8, 0x6B};
constexpr const char kMaskSetting[] = "checksum_mask=5a13c7219904e86b\n";

inline uint32_t word(const std::vector<uint8_t> &data, size_t index)
{
    uint32_t v = 0;
    if (data.size() >= (index + 1) * 4) {
        std::memcpy(&v, data.data() + index * 4, 4);
    }
    return v;
}

inline std::string eventCode(const paneltest::SpyRecord &r)
{
    return r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH
               ? std::string(r.data.begin() + POSESE_PREFIX_SIZE + 22, r.data.begin() + POSESE_PREFIX_SIZE + 25)
               : std::string();
}

inline std::string frameOf(const paneltest::SpyRecord &r)
{
    return r.data.size() > 36 ? std::string(r.data.begin() + 36, r.data.end()) : std::string();
}

inline int indexOf(const std::vector<paneltest::SpyRecord> &records,
                   const std::function<bool(const paneltest::SpyRecord &)> &pred)
{
    for (size_t i = 0; i < records.size(); ++i) {
        if (pred(records[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

/* The station's checksum of the frame, computed here from the protocol's rule. */
inline bool checksumHolds(const std::string &frame)
{
    if (frame.size() < 44) {
        return false;
    }
    uint8_t low = 0, high = 0;
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        const uint8_t v = static_cast<uint8_t>(frame[i]) ^ kMask[i % 8];
        (i % 2 == 0 ? low : high) = static_cast<uint8_t>((i % 2 == 0 ? low : high) + v);
    }
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04X", low + 256 * high);
    return frame.substr(frame.size() - 4) == expected;
}

/* The frame's date field ("000" and yymmddHHMM) is the board's local time
 * now, or a minute before. */
inline bool dateIsNow(const std::string &field)
{
    vtlutils_followBoardTimeZone();
    for (int back = 0; back <= 60; back += 60) {
        const time_t at = std::time(nullptr) - back;
        struct tm local {};
        localtime_r(&at, &local);
        char expected[64];
        std::snprintf(expected, sizeof expected, "000%02d%02d%02d%02d%02d", local.tm_year - 100, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min);
        if (field == expected) {
            return true;
        }
    }
    return false;
}

/* The date field of a frame ("000" and the board's local yymmddHHMM) for a
 * time: a frame's events were taken in that minute. */
inline std::string frameMinute(time_t at)
{
    vtlutils_followBoardTimeZone();
    struct tm local {};
    localtime_r(&at, &local);
    char text[64];
    std::snprintf(text, sizeof text, "000%02d%02d%02d%02d%02d", local.tm_year - 100, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return text;
}

/* An event as the station receives it: its frame's date field and its own
 * time status (six digits). */
struct DatedEvent {
    std::string date;
    std::string timeStatus;
};

class Road {
  public:
    /* The programs whose ready reports start() waits for (cellnetd's, which
     * waits for its modem, is not on the road). */
    static constexpr const char *kRoadReports[] = {"UPKEEPD", "SERIALD", "SUPPLYD", "RADIOD", "PERIPHD", "MESSENGER"};
    /* periphd's log severity on the road: its partition changes are logged. */
    static constexpr const char *kPeriphdSeverity = "VIDEO";

    explicit Road(paneltest::BoardBrokerStore brokerStore = paneltest::BoardBrokerStore::EveryChangeInMemory)
        : board(brokerStore), modem(&board.device<sim::ScriptedModem>())
    {
        paneltest::TempBoardRoot &root = board.board();
        root.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000})");
        const std::string mask = root.writeFile("/data/vtl/etc/posesa.conf", kMaskSetting);
        chmod(mask.c_str(), 0600);
        // The board's configuration, in the database upkeepd reflects at start.
        const std::string error = sim::prepareDemoBoard();
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
        // periphd logs each partition change it takes at this level; arm()
        // waits for that line.
        if (vtldb_setSeverityNameByProcName(kPeriphdSeverity, "PERIPHD") != 0) {
            throw std::runtime_error("periphd's log severity was not stored");
        }
    }

    /* Every program of the table started (extraEnv in their environment),
     * the chip on the UART, the spy on every topic; true once each program
     * that reports ready did and security took its topics. false with
     * startFailure saying which step failed (a call and its error, or the
     * program that did not report ready); a part that cannot be made
     * throws. */
    bool start(const std::map<std::string, std::string> &extraEnv = {})
    {
        startFailure.clear();
        chip = &board.device<sim::RadioChipSim>(); // ends after radiod, which ends when its UART hangs up
        chip->setTransmitHook(sim::answerDemoDevices);
        spy = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        spy->subscribe("#");
        // The cellular modem, before cellnetd asks for it.
        if (!modem->start()) {
            startFailure = modem->error();
            return false;
        }
        // seriald's plug-ins where the board keeps them.
        std::string notPlaced;
        if (!sim::installSerialdPlugins(MAINT_PLUGIN_DIR, BENCH_PLUGIN_PATH, &notPlaced)) {
            startFailure = "seriald's plug-ins: " + notPlaced;
            return false;
        }
        board.startRepositoryTable({{"UPKEEPD", "/customapps/bin/upkeepd", UPKEEPD_PATH},
                                    {"FILEXFERD", "/customapps/bin/filexferd", FILEXFERD_PATH},
                                    {"SERIALD", "/customapps/bin/seriald", SERIALD_PATH},
                                    {"SUPPLYD", "/customapps/bin/supplyd", SUPPLYD_PATH},
                                    {"FILESTORED", "/customapps/bin/filestored", FILESTORED_PATH},
                                    {"RADIOD", "/customapps/bin/radiod", RADIOD_PATH},
                                    {"PERIPHD", "/customapps/bin/periphd", PERIPHD_PATH},
                                    {"SECURITY", "/customapps/bin/security", SECURITY_PATH},
                                    {"MESSENGER", "/customapps/bin/messenger", MESSENGER_PATH},
                                    {"FRONTD", "/customapps/bin/frontd", FRONTD_PATH},
                                    {"CLOUDLINKD", "/customapps/bin/cloudlinkd", CLOUDLINKD_PATH},
                                    {"LTE_NETWORK_MGR", "/customapps/bin/cellnetd", CELLNETD_PATH}},
                                   extraEnv);
        for (const char *name : kRoadReports) {
            if (!board.waitReady(name, std::chrono::seconds(60))) {
                startFailure = std::string(name) + " sent no ready report within 60 s";
                return false;
            }
        }
        // security and frontd send no ready report: their start-up lines say they run.
        if (!paneltest::waitUntil(
                [&] {
                    return logsContain("Security initialized correctly") && logsContain("frontd initialized correctly");
                },
                std::chrono::seconds(30))) {
            startFailure = "security or frontd did not log its start within 30 s";
            return false;
        }
        // The spy plays the dial manager, which tells the panel it is up.
        if (vtldb_updateDialMngUpAndRunning(1) != 0) {
            startFailure = "vtldb_updateDialMngUpAndRunning: the dial manager's state was not stored";
            return false;
        }
        return true;
    }

    /* Arms the full partition at once, as the keypad asks security. */
    bool armFull() { return arm(PARTITION_FULL); }

    /* Arms a partition at once, as the keypad asks security; true once
     * security told the arming and periphd took it (with untilPeriphdTookIt
     * false, once security told it: for a periphd that does not log at
     * kPeriphdSeverity). */
    bool arm(sec_partition partition, bool untilPeriphdTookIt = true)
    {
        Sec_input_msg arm{};
        arm.partition = partition;
        arm.linkedPartition = MAX_PARTITION_ID;
        arm.command = SEC_CMD_ARM_PARTITION_IMMEDIATE;
        arm.updatePrevState = 1;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&arm);
        // periphd takes the arming from the broker after the case sees it:
        // a magnet opened before periphd took it would be open at the exit
        // time's end too, a second detection. The case acts once periphd's
        // log shows the change taken (the line of kPeriphdSeverity).
        const std::string taken =
            std::string(stringFromSec_partition(partition)) + " >> SECURITY_UPDATE_TO_ARM_STATE_CMD";
        const size_t takenBefore = board.loggedCount(taken);
        if (!spy->publishRecord("Process/SECURITY_MANAGER", "CPUI_MGR", 0, TOPIC_SECURITY_MANAGER,
                                std::vector<uint8_t>(bytes, bytes + sizeof arm))) {
            return false;
        }
        return spy->waitFor(
                   [partition](const std::vector<paneltest::SpyRecord> &rs) {
                       return indexOf(rs, [partition](const paneltest::SpyRecord &x) {
                                  return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == partition &&
                                         word(x.data, 1) == SECURITY_UPDATE_TO_ARM_STATE_CMD;
                              }) >= 0;
                   },
                   std::chrono::seconds(20)) &&
               (!untilPeriphdTookIt ||
                paneltest::waitUntil([&] { return board.loggedCount(taken) > takenBefore; }, std::chrono::seconds(20)));
    }

    /* The station arms the full partition with its remote command "11",
     * through the messenger, as the dial manager hands it over. */
    bool armFullFromStation(uint16_t session) { return stationCommand(session, "11", ""); }

    /* A remote command of the station with its arguments, as the dial
     * manager hands it to the messenger. */
    bool stationCommand(uint16_t session, const char (&code)[3], const std::string &arguments)
    {
        return spy->publishRecord("Process/MSME", "DIALMGR", 1, TOPIC_MSME,
                                  paneltest::stationCommand(code, arguments, E_SOURCE_TYPE_NET, session));
    }

    /* A key press as the microcontroller link sends it to frontd. */
    bool press(uint8_t key)
    {
        return spy->publishRecord("Process/FRONTD_TOPIC", FRONTD_KEY_PRESS_SENDER, FRONTD_KEY_PRESS, TOPIC_FRONTD_TOPIC,
                                  {0, 0, 0, 0, 0, key});
    }

    /* The board's master code on the keypad; true once security answered
     * the disarm it asks for (its last answer is the full partition's). */
    bool enterMasterCode()
    {
        static const uint8_t digitKeys[10] = {20, 13, 12, 11, 10, 9, 16, 17, 18, 19};
        const size_t before = spy->count();
        for (char c : std::to_string(sim::kDemoMasterCode)) {
            if (!press(digitKeys[c - '0'])) {
                return false;
            }
        }
        return spy->waitFor(
            [before](const std::vector<paneltest::SpyRecord> &rs) {
                for (size_t i = before; i < rs.size(); ++i) {
                    if (rs[i].topic == "Multicast/SECURITY_UPDATE_STATE" && word(rs[i].data, 0) == PARTITION_FULL) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20));
    }

    /* Takes every station frame as the dial manager until one holds code. */
    bool takeFramesUntil(const std::string &code)
    {
        size_t taken = 0;
        return paneltest::waitUntil(
            [&] {
                const auto frames = spy->recordsOn("Process/DIAL_MANAGER");
                bool seen = false;
                for (size_t i = 0; i < frames.size(); ++i) {
                    if (frames[i].command != 0) {
                        continue;
                    }
                    if (i >= taken) {
                        answerDelivery(frames[i], true);
                        taken = i + 1;
                    }
                    seen = seen || frameOf(frames[i]).find(code) != std::string::npos;
                }
                return seen;
            },
            std::chrono::seconds(30));
    }

    /* Answers every new station frame once, as the dial manager that took
     * it, until done holds (bounded). */
    bool deliverFramesUntil(const std::function<bool()> &done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return paneltest::waitUntil(
            [&] {
                const auto frames = spy->recordsOn("Process/DIAL_MANAGER");
                for (; delivered < frames.size(); ++delivered) {
                    if (frames[delivered].command == 0) {
                        answerDelivery(frames[delivered], true);
                    }
                }
                return done();
            },
            timeout, std::chrono::milliseconds(10));
    }

    /* The chip receives the magnet's message: its reed contact open. */
    void openMagnet(uint8_t number) { chip->sendObject(1, 2, sim::demoMagnetMessage(true, number)); }
    void closeMagnet(uint8_t number) { chip->sendObject(1, 2, sim::demoMagnetMessage(false, number)); }
    void openQlv(uint8_t number) { chip->sendObject(1, 2, sim::demoQlvMessage(true, number)); }
    /* The old smoke detector reports smoke, or its end. */
    void smoke(bool on, uint8_t number) { chip->sendObject(1, 2, sim::demoSmokeMessage(on, number)); }
    /* The first Jy5 reports smoke, or its end. */
    void jy5Smoke(bool on, uint8_t number) { chip->sendObject(1, 2, sim::demoJy5Message(on, false, number)); }
    /* The radio messages radiod gave the chip for a device (after the
     * transmit object's header). */
    std::vector<std::vector<uint8_t>> transmittedTo(uint8_t rfId, uint8_t type) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const sim::ChipFrame &f : chip->received(1, 1)) {
            if (f.payload.size() > kTxHeader && f.payload[sim::RadioChipSim::kTxDeviceIdAt] == rfId &&
                f.payload[sim::RadioChipSim::kTxDeviceTypeAt] == type) {
                out.push_back(sim::RadioChipSim::transmittedMessage(f));
            }
        }
        return out;
    }
    /* The radio messages radiod wrote on the UART to an Ovar1+ device of a
     * type and id with this opcode and sub-opcode: their payloads. */
    std::vector<std::vector<uint8_t>> plusMessagesTo(uint8_t type, uint8_t id, uint8_t opcode, uint8_t subOpcode) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const std::vector<uint8_t> &m : transmittedTo(id, type)) {
            if (m.size() >= 3 && m[1] == opcode && m[2] == subOpcode) {
                out.emplace_back(m.begin() + 3, m.end());
            }
        }
        return out;
    }

    /* Events with this code in the station frames from the given one on
     * (a frame may group several events). */
    size_t eventsInFrames(const std::string &code, size_t fromFrame = 0) const
    {
        size_t n = 0;
        const auto frames = spy->recordsOn("Process/DIAL_MANAGER");
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::string text = frameOf(frames[i]);
            for (size_t at = text.find(code); frames[i].command == 0 && i >= fromFrame && at != std::string::npos;
                 at = text.find(code, at + 1)) {
                ++n;
            }
        }
        return n;
    }
    /* The events with this code in the station frames from the given one
     * on, in order, each with its frame's date and its time status. */
    std::vector<DatedEvent> datedEvents(const std::string &code, size_t fromFrame = 0) const
    {
        std::vector<DatedEvent> out;
        const auto frames = spy->recordsOn("Process/DIAL_MANAGER");
        for (size_t i = fromFrame; i < frames.size(); ++i) {
            const std::string frame = frameOf(frames[i]);
            for (size_t at = frame.find(code); frames[i].command == 0 && at != std::string::npos;
                 at = frame.find(code, at + 1)) {
                if (at >= 22) { // the code sits at 22 of its event's header, the time status at 3
                    out.push_back({frame.substr(25, 13), frame.substr(at - 22 + 3, 6)});
                }
            }
        }
        return out;
    }
    /* A station frame (to the dial manager) that holds code. */
    static bool isFrameWith(const paneltest::SpyRecord &x, const std::string &code)
    {
        return x.topic == "Process/DIAL_MANAGER" && x.command == 0 && frameOf(x).find(code) != std::string::npos;
    }
    size_t framesWith(const std::string &code) const
    {
        size_t n = 0;
        for (const auto &x : spy->recordsOn("Process/DIAL_MANAGER")) {
            n += isFrameWith(x, code) ? 1 : 0;
        }
        return n;
    }
    bool waitForFrameWith(const std::string &code, size_t n) const
    {
        return paneltest::waitUntil([&] { return framesWith(code) >= n; }, std::chrono::seconds(30));
    }
    /* Bounded wait for an event record with this code on "Process/MSME"
     * (records of two programs need not arrive in the order of the road). */
    bool waitForEvent(const std::string &code) const
    {
        return spy->waitFor(
            [&](const std::vector<paneltest::SpyRecord> &rs) {
                return indexOf(rs, [&](const paneltest::SpyRecord &x) {
                           return x.topic == "Process/MSME" && x.command == 0 && eventCode(x) == code;
                       }) >= 0;
            },
            std::chrono::seconds(30));
    }
    paneltest::SpyRecord lastFrameWith(const std::string &code) const
    {
        paneltest::SpyRecord last;
        for (const auto &x : spy->recordsOn("Process/DIAL_MANAGER")) {
            if (isFrameWith(x, code)) {
                last = x;
            }
        }
        return last;
    }

    /* A handshake radiod wrote on the UART (a transmit object). */
    static bool isHandshake(const sim::ChipFrame &f)
    {
        return f.container == 1 && f.object == 1 && f.payload.size() > kTxHeader + 5 &&
               f.payload[kTxHeader + 3] == 0xFA && f.payload[kTxHeader + 4] == 6 && f.payload[kTxHeader + 5] == 2;
    }
    /* Handshakes radiod wrote to the magnet on the UART. */
    size_t handshakes() const
    {
        size_t n = 0;
        for (const sim::ChipFrame &f : chip->received(1, 1)) {
            n += isHandshake(f) ? 1 : 0;
        }
        return n;
    }
    /* The answers radiod wrote to the board's keyfob, in words, in order. */
    std::vector<std::string> keyfobAnswers() const
    {
        std::vector<std::string> out;
        for (const sim::ChipFrame &f : chip->received(1, 1)) {
            const std::string text = sim::demoKeyfobAnswer(f);
            if (!text.empty()) {
                out.push_back(text);
            }
        }
        return out;
    }
    /* Configuration steps radiod wrote to the magnet on the UART
       (CONFIG_DEVICE 4/21 and GET_DEVICE_INFO 4/23). */
    size_t configurationSteps() const
    {
        size_t n = 0;
        for (const sim::ChipFrame &f : chip->received(1, 1)) {
            n += f.payload.size() > kTxHeader + 5 &&
                         f.payload[sim::RadioChipSim::kTxDeviceIdAt] == sim::kDemoMagnetRfId &&
                         f.payload[kTxHeader + 3] == 0xFA && f.payload[kTxHeader + 4] == 4 &&
                         (f.payload[kTxHeader + 5] == 21 || f.payload[kTxHeader + 5] == 23)
                     ? 1
                     : 0;
        }
        return n;
    }
    /* The siren commands radiod wrote to the board's Wyl, in order. */
    std::vector<std::string> sirenCommands() const
    {
        std::vector<std::string> out;
        for (const sim::ChipFrame &f : chip->received()) {
            const std::string command = sim::demoWylCommand(f);
            if (!command.empty()) {
                out.push_back(command);
            }
        }
        return out;
    }
    /* Every frame the chip received, counted by container, object and the
       first bytes of its payload. */
    std::string receivedFrames() const
    {
        std::map<std::string, size_t> kinds;
        for (const sim::ChipFrame &f : chip->received()) {
            char key[96];
            int at = std::snprintf(key, sizeof key, "container %u object %u:", f.container, f.object);
            for (size_t i = 0; i < f.payload.size() && i < kTxHeader + 6 && at < 90; ++i) {
                at += std::snprintf(key + at, sizeof key - static_cast<size_t>(at), " %02x", f.payload[i]);
            }
            ++kinds[key];
        }
        std::string out = "  " + std::to_string(chip->discardedBytes()) + " bytes discarded, " +
                          std::to_string(chip->badCrcFrames()) + " frames with a bad CRC\n";
        for (const auto &[kind, count] : kinds) {
            out += "  " + std::to_string(count) + " x " + kind + "\n";
        }
        return out;
    }
    bool waitForHandshakes(size_t n) const
    {
        return paneltest::waitUntil([&] { return handshakes() >= n; }, std::chrono::seconds(30));
    }

    /* The magnet's status message, sent again as a device does while no
     * handshake comes back (bounded). After a resend, late handshakes (of
     * the message the UART held while radiod was away, and of its repeats)
     * are let pass before the next message, so that none is taken for the
     * next one's. */
    bool magnetUntilHandshake(bool open, uint8_t number)
    {
        const std::vector<uint8_t> message = sim::demoMagnetMessage(open, number);
        const size_t before = handshakes();
        for (int attempt = 0; attempt < 30; ++attempt) {
            chip->sendObject(1, 2, message);
            if (!paneltest::waitUntil([&] { return handshakes() > before; }, std::chrono::seconds(2))) {
                continue;
            }
            for (size_t seen = handshakes(); attempt > 0;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (handshakes() == seen) {
                    break;
                }
                seen = handshakes();
            }
            return true;
        }
        return false;
    }

    /* The dial manager's delivery report of a frame it was given. */
    void answerDelivery(const paneltest::SpyRecord &message, bool ack)
    {
        spy->publishRecord("Process/MSME", "DIALMGR", 2, TOPIC_MSME,
                           sim::deliveryReport(message.data.data(), message.data.size(), ack));
    }

    /* Board time moved on by ms, in steps of a minute less than radiod's
     * undrained-queue watch, each once periphd has read everything radiod
     * queued for it. radiod reboots the panel when its queue to periphd
     * only grew over the watch's limit of board time: one step past that,
     * taken while a message or two still waited there, would read as
     * periphd stuck for the whole step. */
    bool advanceBoardTime(uint64_t ms)
    {
        constexpr uint64_t kStepMs = (DEV_MQTT_QUEUE_UNDRAINED_LIMIT_S - 60) * 1000ULL;
        const mqd_t queue = mq_open(boardenv::ipcName(DEV_MQTT_QUEUE_NAME).c_str(), O_RDONLY | O_NONBLOCK);
        bool ok = queue != static_cast<mqd_t>(-1);
        while (ok && ms > 0) {
            ok = paneltest::waitUntil([&] {
                struct mq_attr a {};
                return mq_getattr(queue, &a) == 0 && a.mq_curmsgs == 0;
            });
            const uint64_t step = ms < kStepMs ? ms : kStepMs;
            ok = ok && board_timeAdvance(step) == 0;
            ms -= step;
        }
        if (queue != static_cast<mqd_t>(-1)) {
            mq_close(queue);
        }
        return ok;
    }

    /* No program ended and the board was not power-cycled. */
    bool nothingEndedOrRebooted()
    {
        for (const paneltest::SupervisorCall &c : board.supervisor().journal()) {
            if (c.call == "exit" || c.call == "power_cycle") {
                return false;
            }
        }
        return true;
    }

    bool logsContain(const std::string &text) const { return board.programLogs().find(text) != std::string::npos; }

    /* The supervisor's output and the end of each program's log (nothing
     * of either before the programs were started), and the road as the spy
     * saw it. */
    std::string diagnostics()
    {
        if (!board.started()) {
            return "(the board's programs were not started)\n";
        }
        std::string out = board.supervisor().output();
        const std::string folder = board.board().path("/customapps/logs");
        for (const char *program : {"upkeepd", "filexferd", "supplyd", "radiod", "periphd", "security", "messenger",
                                    "frontd", "cloudlinkd", "seriald", "cellnetd", "filestored"}) {
            const std::string log = paneltest::readFile(folder + "/log4cplus_" + program + ".log");
            out += std::string("\n--- ") + program + " (end of its log) ---\n";
            out += log.size() > 3000 ? log.substr(log.size() - 3000) : log;
        }
        // What the spy saw of the road: requests, states, events and frames.
        out += "\n--- the road on the broker ---\n";
        for (const auto &x : spy ? spy->records() : std::vector<paneltest::SpyRecord>{}) {
            if (x.topic == "Process/SECURITY_MANAGER" || x.topic == "Multicast/SECURITY_UPDATE_STATE" ||
                x.topic == "Process/MSME" || x.topic == "Process/DIAL_MANAGER") {
                out += x.topic + " " + x.sender + " " + std::to_string(x.command) +
                       (x.topic == "Process/MSME" && x.command == 0 ? " " + eventCode(x) : std::string()) + "\n";
            }
        }
        return out;
    }

    // The chip and the modem are the board's devices: they end after its
    // programs (ProgramBoard::device).
    paneltest::ProgramBoard board;
    sim::ScriptedModem *modem;
    sim::RadioChipSim *chip = nullptr;
    std::unique_ptr<paneltest::SpySubscriber> spy;
    size_t delivered = 0;     // station frames answered by deliverFramesUntil
    std::string startFailure; // why the last start() returned false
};

// The dial manager: takes every station frame once, as delivered.
class DialManager {
  public:
    explicit DialManager(Road &road) : road_(road), thread_([this] { run(); }) {}
    ~DialManager()
    {
        stop_ = true;
        thread_.join();
    }

  private:
    void run()
    {
        size_t taken = 0;
        while (!stop_) {
            const std::vector<paneltest::SpyRecord> frames = road_.spy->recordsOn("Process/DIAL_MANAGER");
            for (; taken < frames.size(); ++taken) {
                if (frames[taken].command == 0) {
                    road_.answerDelivery(frames[taken], true);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Road &road_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace alarmroad

#endif
