// The messenger's modules in the test process, on a board of their own with
// the fixture database, a driven clock and the zone of Madrid; a real broker
// and a spy for the cases that publish.
#ifndef MESSENGER_FIXTURE_H
#define MESSENGER_FIXTURE_H

#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "StationCommand.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "kitcore.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace msgtest {

// 2025-12-15 12:00:00 UTC, 13:00 in Madrid.
constexpr int64_t kNow = 1765800000;
// The test's own checksum mask.
constexpr uint8_t kMask[8] = {0x5A, 0x13, 0xC7, 0x21, 0x99, 0x04, 0xE8, 0x6B};

/* An event text: the 25-character header as libmsgkit writes it (time status
 * 999999), then the data. */
inline std::string eventText(const char *code, const std::string &data, char status = 'A',
                             const char *deviceCode = "MR")
{
    // The fixed parts add up to 22 characters before the code (3 + 6 + 4 + 2 + 6 + 1), so the code
    // sits at offset 22 and the data at 25. Those offsets are hard-coded in the readers below, and
    // they hold only with a two-character device code and a three-character event code.
    return std::string("XTN999999NNNA") + deviceCode + "000000" + status + code + data;
}

/* The record of "Process/MSME" command 0 for a text. */
inline std::vector<uint8_t> eventRecord(const std::string &text, uint32_t sequence = POSESE_DIAL_SECURITY,
                                        uint32_t comFaultClass = POSESE_CLASS_ALARM, uint8_t priority = 3,
                                        uint16_t session = POSESE_UNSOLICITED_SESSION)
{
    // Zeroing the whole record leaves fields without a parameter at 0, among them takenAt, which
    // intake takes as "not stamped yet".
    PoseseEvent record{};
    record.dialSequence = sequence;
    record.comFaultClass = comFaultClass;
    record.priority = priority;
    record.textLength = static_cast<uint16_t>(text.size());
    record.session = session;
    std::memcpy(record.text, text.data(), std::min(text.size(), sizeof record.text));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record);
    // The record ends with its text, not with the struct: a 35-character event gives the prefix
    // plus 35 bytes.
    return std::vector<uint8_t>(bytes, bytes + POSESE_PREFIX_SIZE + text.size());
}

/* A remote-command record ("Process/MSME" command 1). */
inline std::vector<uint8_t> commandRecord(const char *code, const std::string &arguments,
                                          uint32_t source = E_SOURCE_TYPE_NET, uint16_t session = 12)
{
    return paneltest::stationCommand(code, arguments, source, session);
}

/* The event texts of a USM answer record. */
inline std::string textOf(const paneltest::SpyRecord &r)
{
    if (r.data.size() < POSESE_PREFIX_SIZE) {
        return std::string();
    }
    return std::string(r.data.begin() + POSESE_PREFIX_SIZE, r.data.end());
}

/* The posesa frame of a dial-manager message. */
inline std::string frameOf(const paneltest::SpyRecord &r)
{
    if (r.data.size() < DIAL_MANAGER_HEAD_SIZE) {
        return std::string();
    }
    return std::string(r.data.begin() + DIAL_MANAGER_HEAD_SIZE, r.data.end());
}

// Copies four bytes in host byte order, so the offset needs no alignment. The size is not checked:
// the caller must have at least at + 4 bytes.
inline uint32_t u32At(const std::vector<uint8_t> &data, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, data.data() + at, sizeof v);
    return v;
}

// Each test gets a new object, so the board, clock and log capture are built before SetUp and
// dropped after TearDown. What lives in the process rather than in the object (module state,
// shared memory, product codename) has to be put back by hand in SetUp and TearDown.
class MessengerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The codename decides the edition digits of the frame: 3 gives "020801", as the golden
        // frame expects, and 1 gives "020401".
        kitcore_testSetProductCodename(3);
        for (const char *zone : {"Europe/Madrid"}) {
            // The zone file has to be on the board before the link to it is made and followed. A
            // failed assertion here ends SetUp, and the test body does not run.
            ASSERT_FALSE(
                board
                    .copyHostFile(std::string("/usr/share/zoneinfo/") + zone, std::string(VTLUTILS_TIMEZONE_DIR) + zone)
                    .empty());
        }
        // The target is relative, so it resolves from the link's own directory on the board and
        // not from the host's root.
        ASSERT_EQ(symlink("zoneinfo/Europe/Madrid", board.path(VTLUTILS_TIMEZONE_LINK).c_str()), 0);
        vtlutils_followBoardTimeZone();
        // The order matters: the tables must exist before they are reflected, and the shared
        // memory must be set up before reflection fills it. The test's own values come last, or
        // the reflection could overwrite them.
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // The copy below brings no terminator, so the zeros written here end the string and remove
        // what a longer earlier value would leave behind it.
        std::memset(shm->accountNumber.accountNumber, 0, sizeof shm->accountNumber.accountNumber);
        std::memcpy(shm->accountNumber.accountNumber, "1234", 4);
        std::memset(shm->cellular.cellular_simPhoneNumber, 0, sizeof shm->cellular.cellular_simPhoneNumber);
        std::memcpy(shm->cellular.cellular_simPhoneNumber, "600123456", 9);
        // The plain method for most cases; under the installer test method, intake would move
        // events to other dial sequences.
        shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
        // No arm change yet: every time status reads 999999.
        for (auto &partition : shm->controlPanelStatus.partitions) {
            partition.armingStartUptime = 0.0;
        }
        std::strcpy(MOD_NAME, "MESSENG");
        // The golden frame's checksum is computed with this mask, so it must be in place before a
        // frame is built.
        POSESA_SetChecksumMask(kMask);
        // These states belong to the module and outlive the test object; without the resets a case
        // would depend on those run before it.
        MESSENGER_resetFaultState();
        MESSENGER_resetEventThreadState();
        MESSENGER_resetFloodGuard();
        MESSENGER_resetDialManagerCounter();
    }
    void TearDown() override
    {
        MESSENGER_StopHandlers();
        kitcore_testResetProductCodename();
    }

    /* What the event queue holds, in the order the event thread takes it. */
    std::vector<std::pair<MessengerEventMessage, size_t>> drainEventQueue()
    {
        std::vector<std::pair<MessengerEventMessage, size_t>> out;
        struct mq_attr attributes {};
        // The count is read first and exactly that many messages are received, so a blocking queue
        // does not hang the test once it is empty. An event thread running at the same time would
        // compete for the messages, so this suits tests that have not started one.
        mq_getattr(MESSENGER_eventQueue(), &attributes);
        for (long i = 0; i < attributes.mq_curmsgs; ++i) {
            MessengerEventMessage m{};
            // The kernel hands out the highest priority first and, within one priority, the
            // oldest. The buffer must be at least the queue's message size, or the receive fails
            // and the message is left out of the result.
            const ssize_t n = mq_receive(MESSENGER_eventQueue(), reinterpret_cast<char *>(&m), sizeof m, nullptr);
            if (n > 0) {
                out.emplace_back(m, static_cast<size_t>(n));
            }
        }
        return out;
    }
    /* The event codes of the queued events (type 0), in order. */
    std::vector<std::string> queuedCodes()
    {
        // Reading the codes empties the queue, so a second call returns only what was queued in
        // between.
        std::vector<std::string> codes;
        for (const auto &m : drainEventQueue()) {
            if (m.first.type == MESSENGER_MSG_EVENT) {
                codes.emplace_back(reinterpret_cast<const char *>(m.first.data) + POSESE_PREFIX_SIZE + 22, 3);
            }
        }
        return codes;
    }

    // Declared first and therefore destroyed last, after the clock and the log capture.
    paneltest::TempBoardRoot board;
    paneltest::ScopedEnv tz{"TZ", std::nullopt};
    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kNow};
    shared_memory_s *shm = nullptr;
    vtllog::Capture log;
};

/* The same with the broker: the test process is the messenger on it. */
class MessengerBrokerTest : public MessengerTest {
  protected:
    void SetUp() override
    {
        MessengerTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked here before going on with a half-built fixture.
        if (HasFatalFailure()) {
            return;
        }
        // The spy subscribes before the messenger connects, so it is already listening when the
        // first record goes out.
        spy = std::make_unique<paneltest::SpySubscriber>(broker.port(), broker.host());
        for (const char *topic : {"Process/MSME", "Process/DIAL_MANAGER", "Process/UPKEEPD", "Process/FRONTD_TOPIC",
                                  "Process/SIGFOX_MANAGER_TOPIC", "Process/LTE_NET_TOPIC"}) {
            spy->subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect(broker.host().c_str(), broker.port(), "MESSENG", MESSENGER_mqttMessageArrived), 0);
    }
    void TearDown() override
    {
        // The handlers stop before the connection closes, so none of them publishes on a closed
        // client. The base TearDown calls the stop again, which therefore has to tolerate a second
        // call.
        MESSENGER_StopHandlers();
        mqttc_disconnect();
        MessengerTest::TearDown();
    }
    std::vector<paneltest::SpyRecord> on(const std::string &topic) const { return spy->recordsOn(topic); }

    // Declared before the spy, so the spy is destroyed while its broker still exists.
    paneltest::MosquittoBroker broker;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

/* Remote commands through the real path: a command record on
 * "Process/MSME", the command thread, the handler, and what it publishes,
 * read on the spy. */
struct Outcome {
    std::string usm;                                             // the USM status digits, "" when none was sent
    std::string usmDetail;                                       // its detail digits
    uint32_t usmClass = 0;                                       // its com-fault class
    int usmCount = 0;                                            // USM answers sent
    std::vector<std::string> events;                             // "<code> <data>" of the other events, in order
    std::vector<uint16_t> sessions;                              // their sessions
    std::map<std::string, std::vector<paneltest::SpyRecord>> on; // other records by topic
};

// Adds the command side to the broker fixture: the messenger listens on its own topic and its
// command thread runs. A test prepares devices with learn(), sends a command with run(), and
// compares the Outcome through the static helpers, which turn records into short strings.
class RemoteCommandTest : public MessengerBrokerTest {
  protected:
    void SetUp() override
    {
        MessengerBrokerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (const char *topic :
             {"Process/DEVICE_MANAGER", "Multicast/SIRENS_TOPIC", "Process/VOICE_MANAGER_TOPIC", "Process/BT_MANAGER",
              "Process/MDL", "Process/MQTTCOM_TOPIC", "Process/CU_TOPIC", "Process/LED_MANAGER_TOPIC",
              "Process/POWER_MANAGER_MIREL_TOPIC", "Process/RF_MANAGER"}) {
            spy->subscribe(topic);
        }
        // The spy's subscription does not serve the messenger: its own client needs this one to
        // receive the command records that run() publishes.
        ASSERT_EQ(vtlmqttc_topicSubscribe("Process/MSME"), 0);
        ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u); // the panel's own row, as the start-up leaves it
        // Started last, when the subscription and the panel's row are ready; TearDown stops the
        // thread.
        ASSERT_EQ(MESSENGER_InitPosesoHandler(), 0);
    }

    // Runs one command and returns what it published: a marker command (an
    // unknown code, session 4000) follows it, and its answer closes the look.
    Outcome run(const char *code, const std::string &arguments, uint32_t source = E_SOURCE_TYPE_NET,
                uint16_t session = 12)
    {
        // Without this, the marker answer of an earlier run would end the wait at once.
        spy->clear();
        EXPECT_TRUE(spy->publishRecord("Process/MSME", "TEST", MSME_CMD_POSESO_COMMAND, TOPIC_MSME,
                                       commandRecord(code, arguments, source, session)));
        // Sent by the same client on the same topic, the marker arrives after the command and is
        // handled after it, so its answer shows that the command's handler has finished.
        EXPECT_TRUE(spy->publishRecord("Process/MSME", "TEST", MSME_CMD_POSESO_COMMAND, TOPIC_MSME,
                                       commandRecord("ZZ", "", E_SOURCE_TYPE_NET, kMarkerSession)));
        auto isMarker = [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/MSME" && r.command == MSME_CMD_POSESE_EVENT &&
                   textOf(r).substr(22, 3) == "USM" &&
                   reinterpret_cast<const PoseseEvent *>(r.data.data())->session == kMarkerSession;
        };
        // On a timeout the expectation fails but the loop below still runs, so the Outcome holds
        // whatever had arrived.
        EXPECT_TRUE(spy->waitFor(
            [&](const std::vector<paneltest::SpyRecord> &records) {
                return std::any_of(records.begin(), records.end(), isMarker);
            },
            std::chrono::seconds(20)));
        Outcome out;
        for (const paneltest::SpyRecord &r : spy->records()) {
            // Records after the marker's answer are ignored, so anything a command publishes
            // later, outside its handler, does not appear in the Outcome.
            if (isMarker(r)) {
                break;
            }
            if (r.topic == "Process/MSME" && r.command == MSME_CMD_POSESE_EVENT) {
                const std::string text = textOf(r);
                if (text.substr(22, 3) == "USM") {
                    // The data starts at 25, so the status is its fourth and fifth characters and
                    // the detail its sixth and seventh. With several answers the last one stays in
                    // these fields, and usmCount tells that there were more.
                    out.usm = text.substr(28, 2);
                    out.usmDetail = text.substr(30, 2);
                    out.usmClass = reinterpret_cast<const PoseseEvent *>(r.data.data())->comFaultClass;
                    ++out.usmCount;
                } else {
                    // An SRT event with data 0012000000 becomes "SRT 0012000000". Its session is
                    // pushed at the same index of the other vector.
                    out.events.push_back(text.substr(22, 3) + " " + text.substr(25));
                    out.sessions.push_back(reinterpret_cast<const PoseseEvent *>(r.data.data())->session);
                }
            } else if (r.topic != "Process/MSME") {
                // The spy also hears the command records that the test itself put on
                // "Process/MSME"; the condition above keeps them out.
                out.on[r.topic].push_back(r);
            }
        }
        return out;
    }

    static std::vector<std::string> codes(const Outcome &o)
    {
        std::vector<std::string> out;
        for (const std::string &e : o.events) {
            out.push_back(e.substr(0, 3));
        }
        return out;
    }
    // periphd's configuration requests: "<command>:<request>,<type>,<number>".
    static std::vector<std::string> requests(const Outcome &o)
    {
        std::vector<std::string> out;
        auto it = o.on.find("Process/DEVICE_MANAGER");
        // A topic without records has no map entry, so an empty vector stands in and the result is
        // empty.
        for (const auto &r : it != o.on.end() ? it->second : std::vector<paneltest::SpyRecord>{}) {
            // Only a 12-byte payload is read as two words and a byte; the size check also keeps
            // the reads within the data. Other records are listed byte by byte, so bytes 1 and 0
            // under command 9 give "9:1,0", and an empty payload gives "9:".
            if ((r.command == PERIPHD_CONFIGURATION || r.command == PERIPHD_CONFIGURATION_ALL) && r.data.size() == 12) {
                out.push_back(std::to_string(r.command) + ":" + std::to_string(u32At(r.data, 0)) + "," +
                              std::to_string(u32At(r.data, 4)) + "," + std::to_string(r.data[8]));
            } else {
                std::string data;
                for (uint8_t b : r.data) {
                    data += (data.empty() ? "" : ",") + std::to_string(b);
                }
                out.push_back(std::to_string(r.command) + ":" + data);
            }
        }
        return out;
    }
    // frontd's records: "<command>:<first data word>".
    static std::vector<std::string> frontd(const Outcome &o)
    {
        std::vector<std::string> out;
        auto it = o.on.find("Process/FRONTD_TOPIC");
        for (const auto &r : it != o.on.end() ? it->second : std::vector<paneltest::SpyRecord>{}) {
            uint16_t word = 0;
            // Copies at most what the record has: a missing payload reads as 0 instead of running
            // past the end.
            std::memcpy(&word, r.data.data(), std::min<size_t>(2, r.data.size()));
            out.push_back(std::to_string(r.command) + ":" + std::to_string(word));
        }
        return out;
    }
    // upkeepd's notices: "<reason>,<action>".
    static std::vector<std::string> notices(const Outcome &o)
    {
        std::vector<std::string> out;
        auto it = o.on.find("Process/UPKEEPD");
        for (const auto &r : it != o.on.end() ? it->second : std::vector<paneltest::SpyRecord>{}) {
            EXPECT_EQ(r.sender, "UNDEF");
            out.push_back(std::to_string(u32At(r.data, 0)) + "," + std::to_string(u32At(r.data, 4)));
        }
        return out;
    }

    int32_t learn(uint8_t localId, uint32_t type, uint8_t state = LEARNED_STATE_LEARNED)
    {
        // The counter gives each device its own serial, 0x100001 for the first and 0x100002 for
        // the next, so that devices in one test do not collide.
        const int32_t id = vtldb_addDevice(localId, 0x100000 + nextSerial++, 1, type, state, 0);
        EXPECT_GT(id, 0) << "type " << type << " local id " << int(localId);
        return id;
    }
    // Every UPDATE of the table fails from now on.
    static void failUpdates(const char *table)
    {
        // ABORT undoes the failing statement and returns an error to its caller; inserts and
        // deletes still work. The trigger stays in the test's database, and its name comes from
        // the table, so a second call for the same table would fail.
        ASSERT_EQ(transact_fast((std::string("CREATE TRIGGER fail_") + table + " BEFORE UPDATE ON " + table +
                                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                                    .c_str()),
                  0u);
    }

    // The 26 characters of "PD".
    static std::string pd(int action, int number, int preSmoke, int preLowBattery, int info, int bit, int hush,
                          int reservedHush, int smoke, int temperature, int heat, int reserved)
    {
        char text[64];
        // The widths add up to 26: 1+3+1+2+3+5+2+3+2+2+1+1. They are minimums, so a value too
        // large for its field lengthens the text (action 10 gives 27) and the length check catches
        // it.
        std::snprintf(text, sizeof text, "%d%03d%d%02d%03d%05d%02d%03d%02d%02d%d%d", action, number, preSmoke,
                      preLowBattery, info, bit, hush, reservedHush, smoke, temperature, heat, reserved);
        EXPECT_EQ(std::strlen(text), 26u);
        return text;
    }

    // Reserved for the marker: a command run with this session would have its own USM answer taken
    // for the end.
    static constexpr uint16_t kMarkerSession = 4000;
    uint32_t nextSerial = 1;
    // The expected result of notices() for exactly one notice, with reason 1 and action 2.
    const std::vector<std::string> kNotified{"1,2"};
};

} // namespace msgtest

#endif
