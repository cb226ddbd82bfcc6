// The messenger as a process under the board's supervisor.
#include "ProgramBoard.h"
#include "RadioPeer.h"
#include "board_time.h"
#include "db_DeviceLearning.h"
#include "messenger_fixture.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem_panelSettings.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

using namespace msgtest;

namespace {

// The first string of a BoardProgram is the name the tests later pass to waitReady, kill,
// startAgain and terminate, so the two must match.
const paneltest::BoardProgram kMessenger{"MESSENGER", "/customapps/bin/messenger", MESSENGER_PATH};
const paneltest::BoardProgram kPeriphd{"PERIPHD", "/customapps/bin/periphd", PERIPHD_PATH, {"-v"}};
const paneltest::BoardProgram kSecurity{"SECURITY", "/customapps/bin/security", SECURITY_PATH};

// The area as the panel's start-up leaves it for the messenger's frames.
void prepareArea(paneltest::ProgramBoard &board)
{
    // An ASSERT that fails in this helper returns from the helper and not from the test that
    // called it.
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    // The field is cleared as a whole first, because the copy below moves four digits without a
    // terminator; the zeros left behind them end the string.
    std::memset(area->accountNumber.accountNumber, 0, sizeof area->accountNumber.accountNumber);
    std::memcpy(area->accountNumber.accountNumber, "1234", 4);
    // Ten bytes are nine digits and the terminating zero, so this field needs no clearing first.
    std::memcpy(area->cellular.cellular_simPhoneNumber, "600123456", 10);
    area->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
    // checksumHolds computes with kMask, so this value and kMask have to stay the same mask, or
    // the checksum checks fail on good frames.
    const std::string mask = board.board().writeFile(POSESA_CHECKSUM_MASK_FILE, "checksum_mask=5a13c7219904e86b\n");
    ASSERT_EQ(chmod(mask.c_str(), 0600), 0);
}

// Keeps the order of arrival, so an index into the result means "the n-th station frame" even when
// the spy also listens to other topics. The topic is compared as well as the command because
// command numbers are read per topic.
std::vector<paneltest::SpyRecord> framesOf(const std::vector<paneltest::SpyRecord> &records)
{
    std::vector<paneltest::SpyRecord> frames;
    for (const auto &r : records) {
        if (r.topic == "Process/DIAL_MANAGER" && r.command == DIAL_MANAGER_CMD_SEND) {
            frames.push_back(r);
        }
    }
    return frames;
}

// A station frame among the records holds the text.
bool sawFrame(const std::vector<paneltest::SpyRecord> &records, const char *text)
{
    for (const auto &r : framesOf(records)) {
        if (frameOf(r).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The frame's checksum under the test mask covers everything before it.
bool checksumHolds(const std::string &frame)
{
    // The length is checked first because size() is unsigned: for a frame under four characters,
    // size() - 4 below would wrap to a huge number.
    if (frame.size() < POSESA_HEADER_LENGTH + POSESA_FOOTER_LENGTH) {
        return false;
    }
    // The test and the messenger are separate processes, so a mask loaded over there has no effect
    // on the calculation here; it is set again at each call.
    POSESA_SetChecksumMask(kMask);
    // Four hexadecimal digits and the terminator. The padding matters: a checksum of 0x2F has to
    // compare as "002F", the width cut from the end of the frame.
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04X", POSESA_CalculateCRC(frame.data(), frame.size() - 4));
    return frame.substr(frame.size() - 4) == expected;
}

// The dial manager's delivery report of a station message it was handed.
std::vector<uint8_t> deliveryReport(const paneltest::SpyRecord &message, bool ack)
{
    const std::string frame = frameOf(message);
    // The report is a fixed head followed by the frame's text. Sequence and fault class are echoed
    // from offsets 4 and 24 of the message, so the report refers to the very message the messenger
    // handed over.
    MessengerDeliveryReport head{};
    head.session = POSESE_UNSOLICITED_SESSION;
    head.dialSequence = u32At(message.data, 4);
    head.contentLength = static_cast<uint32_t>(frame.size());
    // The field is inverted against the parameter: 0 says the frame was accepted, 1 that it was
    // refused.
    head.ack = ack ? 0 : 1;
    head.comFaultClass = u32At(message.data, 24);
    // The vector starts at the size of the head, which is copied in, and the text is then
    // appended; contentLength counts the text alone.
    std::vector<uint8_t> report(sizeof head);
    std::memcpy(report.data(), &head, sizeof head);
    report.insert(report.end(), frame.begin(), frame.end());
    return report;
}

} // namespace

// The spy stands in for the dial manager: what the running messenger publishes to that topic is
// read back and compared character by character. One event and one command go in, and one frame is
// expected for each, in that order.
TEST(MessengerProcess, EventsAndAnswersReachTheDialManagerFromTheRunningProgram)
{
    paneltest::ProgramBoard board;
    // The same preparation as prepareArea, written out; a change to what the messenger needs at
    // start concerns both places.
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    std::memset(area->accountNumber.accountNumber, 0, sizeof area->accountNumber.accountNumber);
    std::memcpy(area->accountNumber.accountNumber, "1234", 4);
    std::memcpy(area->cellular.cellular_simPhoneNumber, "600123456", 10);
    area->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
    const std::string mask = board.board().writeFile(POSESA_CHECKSUM_MASK_FILE, "checksum_mask=5a13c7219904e86b\n");
    ASSERT_EQ(chmod(mask.c_str(), 0600), 0);

    // The spy subscribes before the messenger starts, so no early frame can pass unseen.
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DIAL_MANAGER");
    board.start({kMessenger});
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();

    // An alarm from another program leaves in one frame.
    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESE_EVENT, eventRecord(eventText("SRT", "0012000000"))));
    ASSERT_TRUE(spy.waitFor([](const auto &rs) { return framesOf(rs).size() >= 1; }, std::chrono::seconds(20)))
        << board.supervisor().output();
    // Copied by value, since framesOf returns a temporary list that is gone after this statement.
    const paneltest::SpyRecord first = framesOf(spy.records())[0];
    EXPECT_EQ(first.sender, "MSNGR");
    EXPECT_EQ(u32At(first.data, 4), uint32_t(POSESE_DIAL_SECURITY));
    const std::string frame = frameOf(first);
    // Characters 13 to 15 hold the session: FFF for an event sent unasked. The answer further down
    // has 02A there, the 0x2A of its command as three hexadecimal digits.
    EXPECT_EQ(frame.substr(0, 25), "SDES04D020801FFF123C52840");
    // The account number from the shared area, between E and #. The thirteen characters from 25 to
    // 37 are left out of the comparison.
    EXPECT_EQ(frame.substr(38, 6), "E1234#");
    EXPECT_TRUE(checksumHolds(frame)) << frame;

    // A remote command from the station is answered: the USM event goes the same road.
    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESO_COMMAND, commandRecord("ZZ", "", E_SOURCE_TYPE_NET, 0x2A)));
    // The wait counts frames and the next line takes index 1, so this holds as long as the alarm
    // above gave exactly one frame.
    ASSERT_TRUE(spy.waitFor([](const auto &rs) { return framesOf(rs).size() >= 2; }, std::chrono::seconds(20)));
    const std::string answer = frameOf(framesOf(spy.records())[1]);
    EXPECT_EQ(answer.substr(13, 3), "02A");
    // The answer to ZZ carries 02 after USMFFF, where the commands accepted in the later tests get
    // 00.
    EXPECT_NE(answer.find("USMFFF02000000"), std::string::npos) << answer;
    EXPECT_TRUE(checksumHolds(answer)) << answer;

    // terminate tells how the process ended: "exit 0" is an orderly end by its own exit, against
    // the "signal 9" that kill returns.
    EXPECT_EQ(board.terminate("MESSENGER"), "exit 0");
}

// An alarm published while the messenger is down waits at the broker and
// comes the moment it connects again: it leaves in a station frame once the
// messenger's queues are open, not lost to queues not yet made.
TEST(MessengerProcess, AnAlarmPublishedWhileItRestartsLeavesInAFrame)
{
    paneltest::ProgramBoard board;
    prepareArea(board);
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DIAL_MANAGER");
    board.start({kMessenger});
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();
    // The messenger must have been ready once before it is killed, so that the broker already
    // knows it as a subscriber. Signal 9 cannot be caught, so it gets no chance to take leave of
    // the broker.
    ASSERT_EQ(board.kill("MESSENGER"), "signal 9");

    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESE_EVENT, eventRecord(eventText("SRT", "0012000000"))));
    ASSERT_TRUE(board.startAgain("MESSENGER")) << board.supervisor().output();
    // Looks for the alarm's text and not for a number of frames, so other frames sent around the
    // restart do not disturb the check.
    ASSERT_TRUE(spy.waitFor([](const auto &rs) { return sawFrame(rs, "SRT"); }, std::chrono::seconds(20)))
        << paneltest::readFile(board.board().path("/customapps/logs/log4cplus_messenger.log"));
    EXPECT_EQ(board.terminate("MESSENGER"), "exit 0");
}

// Follows one station command across two real programs: the messenger turns it into requests for
// periphd, and the answer and event return as station frames. The spy listens on both topics to
// see both halves.
TEST(MessengerProcess, AConfigurationCommandReachesPeriphdAndItsAnswerTheStation)
{
    paneltest::ProgramBoard board;
    prepareArea(board);
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u);
    // A positive result is success here, unlike the neighbouring vtldb call, where 0 is. The
    // device is stored before the programs start.
    ASSERT_GT(vtldb_addDevice(3, 0x00A1B2C3, 1, RF_API_DEV_TYPE_JY5, LEARNED_STATE_LEARNED, 0), 0);
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DIAL_MANAGER");
    spy.subscribe("Process/DEVICE_MANAGER");
    board.device<sim::RadioPeer>(); // radiod's side of periphd's queues, while periphd runs
    board.start({kMessenger, kPeriphd});
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();

    // The station switches the smoke detectors off: periphd resets every Jy5
    // and Jy2, and the answer and the ICS event leave for the station.
    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESO_COMMAND, commandRecord("44", "10", E_SOURCE_TYPE_NET, 0x2B)));
    // Both texts are required, but they may come in one frame or in two, and in either order.
    ASSERT_TRUE(spy.waitFor([](const auto &rs) { return sawFrame(rs, "USMFFF00") && sawFrame(rs, "ICS"); },
                            std::chrono::seconds(30)))
        << board.supervisor().output();
    std::vector<std::string> requests;
    // The list is read once, without a wait of its own, so the requests must have arrived by the
    // time both texts were seen. The comparison below also fixes their order and rejects a third
    // one.
    for (const auto &r : spy.recordsOn("Process/DEVICE_MANAGER")) {
        if (r.command == PERIPHD_CONFIGURATION_ALL && r.data.size() == 12) {
            requests.push_back(std::to_string(u32At(r.data, 4)));
        }
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"83", "55"}));
    // The spy proves that the requests were published; periphd's own log proves that it took one
    // up. It is another process, so the line may come later and is waited for.
    EXPECT_TRUE(paneltest::waitUntil([&board] {
        return paneltest::readFile(board.board().path("/customapps/logs/log4cplus_periphd.log"))
                   .find("PERIPHD: Configuration is requested") != std::string::npos;
    })) << board.supervisor().output();
    board.terminate("PERIPHD");
    EXPECT_EQ(board.terminate("MESSENGER"), "exit 0");
}

// Checks an order: the station gets its answer first, and then the restart is asked for, which
// shows in two journals.
TEST(MessengerProcess, TheStationsResetIsAnsweredThenThePanelRestarts)
{
    paneltest::ProgramBoard board;
    prepareArea(board);
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u);
    ASSERT_EQ(board_timeStart(), 0); // the reset's 20 s pass on board time
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DIAL_MANAGER");
    board.start({kMessenger});
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();

    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESO_COMMAND, commandRecord("E4", "", E_SOURCE_TYPE_NET, 0x2C)));
    ASSERT_TRUE(spy.waitFor([](const auto &rs) { return sawFrame(rs, "USMFFF00"); }, std::chrono::seconds(30)))
        << board.supervisor().output();
    // Board time moves a second at each look until the reboot is asked.
    EXPECT_TRUE(paneltest::waitUntil(
        [&board] {
            if (paneltest::readFile(board.board().path("/sim/seams.journal")).find("reboot") != std::string::npos) {
                return true;
            }
            board_timeAdvance(1000);
            return false;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20)))
        << board.supervisor().output();
    // The reboot must also reach the supervisor as a power cycle. The other tests end by
    // terminating the messenger; here the restart is the end.
    EXPECT_TRUE(board.supervisor().waitForJournal([](const std::vector<paneltest::SupervisorCall> &journal) {
        for (const paneltest::SupervisorCall &line : journal) {
            if (line.call == "power_cycle") {
                return true;
            }
        }
        return false;
    })) << board.supervisor().output();
}

// prepareArea sets the method to CCS, so finding ITS afterwards proves a real change. Three
// effects are checked: the stored value, the notices to upkeepd and the answer to the station.
TEST(MessengerProcess, TheStationsMethodChangeIsStoredAnnouncedAndAnswered)
{
    paneltest::ProgramBoard board;
    prepareArea(board);
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u);
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DIAL_MANAGER");
    spy.subscribe("Process/UPKEEPD");
    board.start({kMessenger});
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();

    // The station moves the panel from the cellular path to IP reporting.
    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESO_COMMAND, commandRecord("E1", "2", E_SOURCE_TYPE_NET, 0x2D)));
    auto notices = [](const std::vector<paneltest::SpyRecord> &records) {
        std::vector<uint32_t> commands;
        for (const auto &r : records) {
            if (r.topic == "Process/UPKEEPD") {
                commands.push_back(r.command);
            }
        }
        return commands;
    };
    ASSERT_TRUE(spy.waitFor(
        [&](const auto &rs) {
            const std::vector<uint32_t> seen = notices(rs);
            // The count must be exactly one: with a second notice 142 already there at the first
            // look, the count is 2 and the wait runs out.
            return sawFrame(rs, "USMFFF00") && std::count(seen.begin(), seen.end(), 142u) == 1;
        },
        std::chrono::seconds(30)))
        << board.supervisor().output();
    EXPECT_EQ(vtldb_getSharedMemory()->panelParameters.panel_config_communicationMethod, MESSENGER_COMM_METHOD_ITS);
    const std::vector<uint32_t> seen = notices(spy.records());
    // Without this check the loop below would pass on an empty list. Notice 195 is not waited for,
    // so it must have come before the wait above ended.
    ASSERT_NE(std::find(seen.begin(), seen.end(), 195u), seen.end());
    for (const auto &r : spy.recordsOn("Process/UPKEEPD")) {
        if (r.command == 195) {
            ASSERT_EQ(r.data.size(), 1u);
            EXPECT_EQ(r.data[0], MESSENGER_COMM_METHOD_ITS);
        }
    }
    EXPECT_EQ(board.terminate("MESSENGER"), "exit 0");
}

// Arms and then disarms with the real security program running. The messenger's events, its
// request to security, the shared area and the event log are compared, so the whole round trip is
// covered.
TEST(MessengerProcess, TheStationArmsAndDisarmsThroughSecurity)
{
    paneltest::ProgramBoard board;
    prepareArea(board);
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u);
    ASSERT_GT(vtldb_addDevice(1, 0x00A1B2C3, 1, RF_API_DEV_TYPE_TRUX, LEARNED_STATE_LEARNED, 0), 0);
    ASSERT_EQ(vtldb_updateInstallationCompleteIndication(1), 0u);          // an installed panel arms
    // Detector 1 is at index 2 of Devices. The reference points into the shared area, so the bits
    // are cleared there directly, before security starts.
    deviceStatus_s &status = getSharedMemoryWritable()->Devices[2].status; // the magnet, closed and whole
    status._isTampered = 0;
    status._tamperSummary = 0;
    status._tamperBack = 0;
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    for (const char *topic : {"Process/MSME", "Process/SECURITY_MANAGER", "Multicast/SECURITY_UPDATE_STATE"}) {
        spy.subscribe(topic);
    }
    board.start({kMessenger, kSecurity});
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();
    // security reports no ready: its start-up line tells it took its topics.
    ASSERT_TRUE(paneltest::waitUntil(
        [&board] { return board.programLogs().find("Security initialized correctly") != std::string::npos; },
        std::chrono::seconds(30)))
        << board.supervisor().output();

    // The messenger's events on "Process/MSME": "<code>:<com-fault class>".
    auto events = [&spy]() {
        std::vector<std::string> out;
        for (const auto &r : spy.recordsOn("Process/MSME")) {
            const std::string text = textOf(r);
            // The topic also carries the commands this test publishes, hence the filter. The
            // length check keeps the cut of the three-letter code at 22 inside the text.
            if (r.command == MSME_CMD_POSESE_EVENT && text.size() > 25) {
                out.push_back(text.substr(22, 3) + ":" +
                              std::to_string(reinterpret_cast<const PoseseEvent *>(r.data.data())->comFaultClass));
            }
        }
        return out;
    };
    // True if the wanted events occur in this order, with others allowed between them. A wanted
    // entry matches as a prefix: "IAE" fits any fault class, "USM:1" asks for class 1. For USM:1,
    // another event, IAE:0 and IUS:0, the position goes 1, 1, 2, 3, which is the full count.
    auto hasEvents = [&events](const std::vector<std::string> &wanted) {
        const std::vector<std::string> seen = events();
        size_t at = 0;
        for (const std::string &e : seen) {
            at += at < wanted.size() && e.rfind(wanted[at], 0) == 0 ? 1 : 0;
        }
        return at == wanted.size();
    };

    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESO_COMMAND, commandRecord("11", "", E_SOURCE_TYPE_NET, 0x2E)));
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            return hasEvents({"USM:1", "IAE", "IUS"});
        },
        std::chrono::seconds(30)))
        << board.supervisor().output() << board.programLogs();
    const auto requests = spy.recordsOn("Process/SECURITY_MANAGER");
    ASSERT_EQ(requests.size(), 1u);
    // The size is compared before the bytes are copied into the structure, so a request of another
    // layout fails here and is not misread.
    Sec_input_msg arm{};
    ASSERT_EQ(requests[0].data.size(), sizeof arm);
    std::memcpy(&arm, requests[0].data.data(), sizeof arm);
    EXPECT_EQ(arm.partition, uint32_t(PARTITION_FULL));
    EXPECT_EQ(arm.linkedPartition, 9u);
    EXPECT_EQ(arm.command, uint32_t(SEC_CMD_ARM_PARTITION_IMMEDIATE));
    EXPECT_EQ(arm.updatePrevState, 1);
    EXPECT_EQ(vtldb_getSharedMemory()->noDBParameters._armDisarmInitiatorType, 7);
    EXPECT_TRUE(paneltest::waitUntil([&board] {
        return paneltest::readFile(board.board().path("/customapps/logs/system_events.log"))
                   .find("ArmState [ Total ]  Media [ Poseso ]") != std::string::npos;
    })) << board.supervisor().output();

    // events() rebuilds its list from the spy's records at each call, so after this it holds what
    // arrives from here on.
    spy.clear();
    ASSERT_TRUE(board.publish(TOPIC_MSME, MSME_CMD_POSESO_COMMAND, commandRecord("14", "", E_SOURCE_TYPE_NET, 0x2F)));
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            // The answer to the disarm command is expected in fault class 0, where the one to the
            // arm command was in class 1.
            return hasEvents({"USM:0", "IDE", "IUS"});
        },
        std::chrono::seconds(30)))
        << board.supervisor().output();
    board.terminate("SECURITY");
    EXPECT_EQ(board.terminate("MESSENGER"), "exit 0");
}

// The test plays the dial manager: it refuses the first alarm and the first TFC report, raises the
// remaining alarms meanwhile, then accepts the second TFC. After that the alarms must come out
// complete, in order and without repeats.
TEST(MessengerProcess, AStationOutageKeepsEveryAlarmAndEachReachesTheStationOnceAfterIt)
{
    paneltest::ProgramBoard board;
    prepareArea(board);
    ASSERT_EQ(board_timeStart(), 0); // the outage's 16 s pass on board time
    // One client plays the programs and the dial manager, so the messenger
    // takes events and reports in the order they are published here.
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DIAL_MANAGER");
    board.start({kMessenger});
    ASSERT_TRUE(board.waitReady("MESSENGER")) << board.supervisor().output();

    // Eight magnets open and close: 16 alarms of one class, one a second.
    std::vector<std::string> alarms;
    for (int zone = 1; zone <= 8; ++zone) {
        char data[16];
        // Zone 1 gives "0001000000". The open and close texts differ by their last argument alone,
        // so the 16 texts are distinct and a repeat can be told from a new alarm.
        std::snprintf(data, sizeof data, "0%03d000000", zone);
        alarms.push_back(eventText("SRT", data, 'O'));
        alarms.push_back(eventText("SRT", data, 'C'));
    }
    // An event as the station reads it: the event thread writes the time status.
    auto key = [](const std::string &text) { return text.substr(13); };
    auto raise = [&](size_t i) {
        // One second per alarm, so the 16 alarms make up the 16 s of the outage and no two share a
        // second.
        board_timeAdvance(1000);
        ASSERT_TRUE(
            spy.publishRecord("Process/MSME", "PERIPHD", MSME_CMD_POSESE_EVENT, TOPIC_MSME, eventRecord(alarms[i])));
    };
    auto answer = [&](const paneltest::SpyRecord &frame, bool ack) {
        ASSERT_TRUE(spy.publishRecord("Process/MSME", "DIALMGR", MSME_CMD_DELIVERY_REPORT, TOPIC_MSME,
                                      deliveryReport(frame, ack)));
    };
    // Returns the index of the first frame at or after "from" that holds the text. The search sets
    // "at" through the reference, so the index found is still there when the wait ends.
    auto waitFrameWith = [&](const std::string &text, size_t from) {
        size_t at = from;
        const bool seen = paneltest::waitUntil([&] {
            const auto frames = framesOf(spy.records());
            for (at = from; at < frames.size(); ++at) {
                if (frameOf(frames[at]).find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(seen) << "no frame with " << text << "\n" << board.supervisor().output();
        return at;
    };

    // The line goes down: the first alarm's frame is refused, and the fault
    // report that follows it too. The other alarms arrive during the fault.
    raise(0);
    const size_t first = waitFrameWith(key(alarms[0]), 0);
    answer(framesOf(spy.records())[first], false);
    const size_t tfc1 = waitFrameWith("TFC", first + 1);
    // Alarms 1 to 7 arrive while the first TFC is unanswered, and 8 to 15 after it has been
    // refused, so both states of the fault are covered.
    for (size_t i = 1; i < 8; ++i) {
        raise(i);
    }
    answer(framesOf(spy.records())[tfc1], false);
    for (size_t i = 8; i < alarms.size(); ++i) {
        raise(i);
    }
    // The next fault report goes through: the line is back.
    const size_t tfc2 = waitFrameWith("TFC", tfc1 + 1);
    // A missing frame is recorded as a failure but does not end the test, and the index then lies
    // past the last frame, so the test stops before using it.
    if (HasFailure()) {
        return;
    }
    answer(framesOf(spy.records())[tfc2], true);

    // Every alarm reaches the station once, in the order it happened; the
    // dial manager takes every frame from now on.
    std::vector<std::string> delivered;
    // Counting starts after the accepted report. The refused frame of alarm 0 is therefore not
    // taken as delivered, and that alarm has to come again.
    size_t answered = tfc2 + 1;
    // Accepts each new frame and splits it into its events, since one frame may hold several.
    // "answered" lives outside the lambda, so repeated calls never answer a frame twice.
    auto takeFrames = [&] {
        const auto frames = framesOf(spy.records());
        for (; answered < frames.size(); ++answered) {
            answer(frames[answered], true);
            const std::string frame = frameOf(frames[answered]);
            PoseseEventWalker walker(frame.data(), frame.size());
            size_t start = 0, end = 0;
            while (walker.next(start, end)) {
                delivered.push_back(key(frame.substr(start, end - start)));
            }
        }
        // At least 16 and not exactly 16: a surplus event ends the wait at once and then shows in
        // the comparison below.
        return delivered.size() >= alarms.size();
    };
    EXPECT_TRUE(paneltest::waitUntil(takeFrames)) << board.supervisor().output();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // absence: nothing is sent twice
    // Picks up what came during the pause; a repeated alarm would make the list longer than
    // expected.
    takeFrames();
    std::vector<std::string> expected;
    for (const std::string &text : alarms) {
        expected.push_back(key(text));
    }
    // One comparison covers loss, repetition and order together.
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(board.programLogs().find("POSESE: Lost"), std::string::npos);
    EXPECT_EQ(board.terminate("MESSENGER"), "exit 0");
}
