// The messenger's threads in the test process on a real broker: events to
// the dial manager, remote commands to their answers, the jamming wait.
#include "board_time.h"
#include "cellnetd_vtl.h"
#include "messenger_fixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace msgtest;
using namespace std::chrono_literals;

namespace {

const std::string kSrt = eventText("SRT", "0012000000");
const char kGoldenFrame[] = "SDES04D020801FFF123C528400002512151300E1234#XTN999999NNNAMR000000ASRT0012000000!0B31";

// The event texts of a frame, split at "/".
std::vector<std::string> eventsOf(const std::string &frame)
{
    std::vector<std::string> events;
    const size_t hash = frame.find('#');
    const size_t bang = frame.rfind('!');
    if (hash == std::string::npos || bang == std::string::npos) {
        return events;
    }
    size_t at = hash + 1;
    while (at < bang) {
        size_t end = frame.find('/', at);
        if (end == std::string::npos || end > bang) {
            end = bang;
        }
        events.push_back(frame.substr(at, end - at));
        at = end + 1;
    }
    return events;
}

void queueEvent(const std::string &text, uint32_t sequence = POSESE_DIAL_SECURITY, uint16_t session = 4095)
{
    const std::vector<uint8_t> record = eventRecord(text, sequence, POSESE_CLASS_ALARM, 3, session);
    ASSERT_EQ(MESSENGER_Send2eventHandler(MESSENGER_MSG_EVENT, record.data(), static_cast<uint32_t>(record.size()), 3),
              1);
}

} // namespace

class MessengerEventTest : public MessengerBrokerTest {
  protected:
    bool waitFrames(size_t n)
    {
        return spy->waitFor(
            [n](const std::vector<paneltest::SpyRecord> &rs) {
                size_t frames = 0;
                for (const auto &r : rs) {
                    frames += r.topic == "Process/DIAL_MANAGER" ? 1 : 0;
                }
                return frames >= n;
            },
            10s);
    }
};

TEST_F(MessengerEventTest, EventOnTheBrokerLeavesAsTheGoldenFrameOnceTheClockIsSet)
{
    const struct timespec unset {
        1577836800, 0
    }; // 2020: the clock was never set
    clock.clock().setRealtime(unset);
    ASSERT_EQ(MESSENGER_InitPoseseHandler(), 0);
    ASSERT_TRUE(vtlmqttc_topicSubscribe("Process/MSME") == 0);
    ASSERT_TRUE(spy->publishRecord("Process/MSME", "SECURIT", MSME_CMD_POSESE_EVENT, TOPIC_MSME,
                                   eventRecord(kSrt, POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM, 3, 5000)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("[POSESE] [1] events sent to messenger"); }, 10s));
    std::this_thread::sleep_for(500ms); // absence: nothing leaves while the clock is unset
    EXPECT_TRUE(on("Process/DIAL_MANAGER").empty());

    const struct timespec set {
        kNow, 0
    };
    clock.clock().setRealtime(set);
    ASSERT_TRUE(waitFrames(1));
    const auto frames = on("Process/DIAL_MANAGER");
    ASSERT_EQ(frames.size(), 1u);
    const paneltest::SpyRecord &m = frames[0];
    EXPECT_EQ(m.sender, "MSNGR");
    EXPECT_EQ(m.command, DIAL_MANAGER_CMD_SEND);
    EXPECT_EQ(m.topicId, uint32_t(TOPIC_DIAL_MANAGER));
    ASSERT_EQ(m.data.size(), DIAL_MANAGER_HEAD_SIZE + 84u);
    EXPECT_EQ(u32At(m.data, 0), 0u); // message counter
    EXPECT_EQ(u32At(m.data, 4), 1u); // dial sequence
    EXPECT_EQ(m.data[8], 1);
    EXPECT_EQ(u32At(m.data, 12), 3u);
    EXPECT_EQ(m.data[16] | (m.data[17] << 8), 2);
    EXPECT_EQ(u32At(m.data, 20), 84u); // frame length
    EXPECT_EQ(u32At(m.data, 24), 3u);  // alarm class
    EXPECT_EQ(frameOf(m), kGoldenFrame);
    // Written once the frame is published: the spy may have it first.
    EXPECT_TRUE(paneltest::waitUntil([&] { return log.contains("LTE: State [ GSM DIALER SENDING ] DialSequence [ 1 ]"); },
                                     10s));
}

// A frame carries one date. An event without a time of its own (the clock
// was never set) and one stamped when it was built never share a frame, in
// either order: neither leaves with the other's date.
TEST_F(MessengerEventTest, AnEventWithoutATimeNeverSharesAFrameWithOneStampedWithItsOwn)
{
    clock.clock().setRealtime(timespec{1577836800, 0}); // 2020-01-01 01:00 in Madrid: the clock never set
    std::string stampedText = kSrt;
    stampedText.replace(3, 6, "000123");
    std::vector<uint8_t> stamped = eventRecord(stampedText);
    const uint32_t tenMinutesAgo = static_cast<uint32_t>(kNow - 600); // 2025-12-15 12:50 in Madrid
    std::memcpy(stamped.data() + offsetof(PoseseEvent, takenAt), &tenMinutesAgo, sizeof tenMinutesAgo);
    const std::vector<uint8_t> unstamped = eventRecord(kSrt);
    auto take = [](const std::vector<uint8_t> &record) {
        MessengerEventMessage m{};
        m.type = MESSENGER_MSG_EVENT;
        std::memcpy(m.data, record.data(), record.size());
        MESSENGER_HandleEventMessage(m, sizeof m.type + record.size());
    };
    MessengerEventMessage flush{};
    flush.type = MESSENGER_MSG_FLUSH;
    take(unstamped);
    take(stamped);
    MESSENGER_HandleEventMessage(flush, sizeof flush.type);
    take(stamped);
    take(unstamped);
    MESSENGER_HandleEventMessage(flush, sizeof flush.type);
    waitFrames(4); // fewer when the two shared frames: compared below
    std::vector<std::string> frames;
    for (const paneltest::SpyRecord &f : on("Process/DIAL_MANAGER")) {
        const std::string frame = frameOf(f);
        std::string line = frame.substr(25, 13);
        for (const std::string &e : eventsOf(frame)) {
            line += " " + e.substr(3, 6);
        }
        frames.push_back(line);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"0002001010100 999999", "0002512151250 000123", "0002512151250 000123",
                                                "0002001010100 999999"}));
}

TEST_F(MessengerEventTest, GroupsFillToTheLimitSplitByKeyCarryDistinctTimeStatusesAndNtsPassesOnlyIsc)
{
    // All queued while the event thread waits for the clock, then taken together.
    clock.clock().setRealtime(timespec{1577836800, 0});
    ASSERT_EQ(MESSENGER_InitPoseseHandler(), 0);
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("[POSESE] waiting for RTC"); }, 10s));
    for (int i = 0; i < 4; ++i) {
        queueEvent(kSrt);
    }
    queueEvent(kSrt, POSESE_DIAL_COMFORT);
    clock.clock().setRealtime(timespec{kNow, 0});
    ASSERT_TRUE(waitFrames(3));
    auto frames = on("Process/DIAL_MANAGER");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(eventsOf(frameOf(frames[0])), std::vector<std::string>(3, kSrt));
    EXPECT_EQ(frameOf(frames[0]).substr(4, 3), "095"); // account 4 + the 108 of the texts + 37
    EXPECT_EQ(eventsOf(frameOf(frames[1])), std::vector<std::string>(1, kSrt));
    EXPECT_EQ(u32At(frames[1].data, 4), 1u);
    EXPECT_EQ(eventsOf(frameOf(frames[2])), std::vector<std::string>(1, kSrt));
    EXPECT_EQ(u32At(frames[2].data, 4), 0u);
    EXPECT_EQ(u32At(frames[2].data, 0), 2u); // counter

    // Two equal answers within a minute carry different time statuses; a
    // minute later the first one is free again.
    spy->clear();
    const std::string usm = eventText("USM", "FFF00000000", 'N', "CE");
    queueEvent(usm, POSESE_DIAL_COMFORT);
    queueEvent(usm, POSESE_DIAL_COMFORT);
    // In one frame, or two when the machine held this thread back past the pause.
    std::vector<std::string> events;
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            events.clear();
            for (const auto &f : on("Process/DIAL_MANAGER")) {
                for (const std::string &e : eventsOf(frameOf(f))) {
                    events.push_back(e);
                }
            }
            return events.size() >= 2;
        },
        10s));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].substr(3, 6), "999999");
    EXPECT_EQ(events[1].substr(3, 6), "000001"); // 999999 + 1 wraps to 1
    clock.advance(60000);
    spy->clear();
    queueEvent(usm, POSESE_DIAL_COMFORT);
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(eventsOf(frameOf(on("Process/DIAL_MANAGER").at(0))).at(0).substr(3, 6), "999999");

    // Under NTS only the method report leaves.
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_NTS;
    spy->clear();
    queueEvent(kSrt, POSESE_DIAL_COMFORT);
    queueEvent(eventText("ISC", std::string(18, '0'), 'N', "CE"), POSESE_DIAL_COMFORT);
    ASSERT_TRUE(waitFrames(1));
    std::this_thread::sleep_for(300ms); // absence: no second frame
    frames = on("Process/DIAL_MANAGER");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(eventsOf(frameOf(frames[0])).at(0).substr(22, 3), "ISC");
    EXPECT_TRUE(log.contains("Communication is disable, during NTS Method, Blocked Posese SRT"));
}

TEST_F(MessengerBrokerTest, CommandsAreAnsweredWithTheirStatusAndAFullQueueIsAnsweredAsRefused)
{
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/MSME"), 0);
    auto usmAnswers = [&] {
        std::vector<paneltest::SpyRecord> answers;
        for (const auto &r : on("Process/MSME")) {
            if (r.command == MSME_CMD_POSESE_EVENT && textOf(r).substr(22, 3) == "USM") {
                answers.push_back(r);
            }
        }
        return answers;
    };
    // No command thread: ten commands fill the queue, the eleventh is lost and answered.
    ASSERT_TRUE(MESSENGER_OpenCommandQueue());
    for (int i = 0; i < MESSENGER_COMMAND_QUEUE_DEPTH; ++i) {
        const auto record = commandRecord("ZZ", "");
        ASSERT_EQ(MESSENGER_Send2PosesoEventHandler(0, record.data(), static_cast<uint32_t>(record.size()), 1, 1), 1);
    }
    ASSERT_TRUE(spy->publishRecord("Process/MSME", "messeng", MSME_CMD_POSESO_COMMAND, TOPIC_MSME,
                                   commandRecord("ZZ", "", E_SOURCE_TYPE_NET, 77)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !usmAnswers().empty(); }, 10s));
    EXPECT_EQ(textOf(usmAnswers()[0]).substr(25), "FFF19000000");
    EXPECT_TRUE(log.contains("POSESO: Lost Opcode [ ZZ ] Source [ NET ] Reason [ queue full ]"));
    MESSENGER_StopHandlers();

    // With the thread: an unknown code answers 2 with the record's session; a
    // network-only code by DTMF is refused without an answer.
    ASSERT_EQ(MESSENGER_InitPosesoHandler(), 0);
    spy->clear();
    ASSERT_TRUE(spy->publishRecord("Process/MSME", "messeng", MSME_CMD_POSESO_COMMAND, TOPIC_MSME,
                                   commandRecord("ZZ", "", E_SOURCE_TYPE_NET, 5000)));
    ASSERT_TRUE(spy->publishRecord("Process/MSME", "messeng", MSME_CMD_POSESO_COMMAND, TOPIC_MSME,
                                   commandRecord("14", "", E_SOURCE_TYPE_DTMF, 0)));
    ASSERT_TRUE(spy->publishRecord("Process/MSME", "messeng", MSME_CMD_POSESO_COMMAND, TOPIC_MSME,
                                   commandRecord("11", "9", E_SOURCE_TYPE_SMS, 9)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return usmAnswers().size() >= 2; }, 10s));
    std::this_thread::sleep_for(300ms); // absence: the DTMF command is not answered
    const auto answers = usmAnswers();
    ASSERT_EQ(answers.size(), 2u);
    const PoseseEvent *first = reinterpret_cast<const PoseseEvent *>(answers[0].data.data());
    EXPECT_EQ(first->session, 5000);
    EXPECT_EQ(textOf(answers[0]).substr(25), "FFF02000000");
    EXPECT_EQ(textOf(answers[1]).substr(25), "FFF16000000"); // wrong argument length
    EXPECT_TRUE(log.contains("Poseso \"14\" is not a DTMF command."));
}

TEST_F(MessengerBrokerTest, JammingSwitchWaitsForCellnetdsAnswer)
{
    // cellnetd, scripted: answers each request with the next byte, or stays silent.
    const std::vector<int> script = {1, 0, -1};
    std::atomic<bool> done{false};
    std::thread cellnetd([&] {
        size_t answered = 0;
        while (!done && answered < script.size()) {
            const auto requests = on("Process/LTE_NET_TOPIC");
            if (requests.size() > answered) {
                const int answer = script[answered++];
                if (answer >= 0) {
                    spy->publishRecord("Process/MESSENG_TOPIC", "LTE_NET", LTE_NET_ANSWER_JAMMING_DETECTION,
                                       TOPIC_MESSENG_TOPIC, {static_cast<uint8_t>(answer)});
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(SetGSMJammingDetection(1), JAMM_RESULT_OK);
    EXPECT_EQ(SetGSMJammingDetection(0), JAMM_RESULT_FAILED);
    // Unanswered, the request waits its two seconds of board time: a step
    // of board time ends it, real time need not pass.
    ASSERT_EQ(board_timeStart(), 0);
    std::atomic<int> third{-100};
    const int waiters = board_timeWaiters();
    std::thread asker([&] { third = SetGSMJammingDetection(1); });
    EXPECT_TRUE(paneltest::waitUntil([&] { return on("Process/LTE_NET_TOPIC").size() == 3; }, 10s));
    // Stepped once the request waits for its answer: a step before that
    // would leave the wait two seconds of real time.
    ASSERT_TRUE(paneltest::waitUntil([&] { return board_timeWaiters() > waiters; }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(third, -100) << "ended before its bound";
    ASSERT_EQ(board_timeAdvance(2000), 0);
    asker.join();
    EXPECT_EQ(third, JAMM_RESULT_NO_ANSWER);
    done = true;
    cellnetd.join();
    const auto requests = on("Process/LTE_NET_TOPIC");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].sender, "messeng");
    EXPECT_EQ(requests[0].command, LTE_NET_CMD_JAMMING_DETECTION);
    EXPECT_EQ(requests[1].data, std::vector<uint8_t>{0});

    // The answer topic is no longer subscribed: a late answer never arrives.
    ASSERT_EQ(vtlmqttc_topicSubscribe("Process/MSME"), 0);
    log.clear();
    spy->publishRecord("Process/MESSENG_TOPIC", "LTE_NET", LTE_NET_ANSWER_JAMMING_DETECTION, TOPIC_MESSENG_TOPIC, {1});
    spy->publishRecord("Process/MSME", "MARKER", 77, TOPIC_MSME); // after it, from the same client
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("Wrong command type was received: 77"); }, 10s));
    EXPECT_FALSE(log.contains("handle_Jamming_Update_Topic"));
}
