// radiod's modules over the simulated chip: the radio open, received radio
// messages into "/DevMqttQ", transmission with the chip's back-pressure, the
// chip's events and reports, the undrained-queue watch and the command
// intake.
#include "MosquittoBroker.h"
#include "MqttMessageProcessor.h"
#include "OtherUser.h"
#include "OvarParser/OvarParser.h"
#include "RadioManager/RadioCertificationManager.h"
#include "RadioManager/RadioManager.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "db_PanelStatus.h"
#include "radiod_fixture.h"
#include "radiod_vtl.h"
#include "rf_mdl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <thread>

using paneltest::DevRecord;
using radiodtest::rxObject;
using sim::ChipAnswer;

namespace {

// The queue reader is a member, so "/DevMqttQ" exists before SetUp runs and before radiod's side
// attaches to it. The radio is not opened in SetUp: a test first fills shared memory or scripts
// the chip's answers, then calls openRadio(), or makes the two init calls itself when the opening
// is what it checks.
class RadiodRadioTest : public radiodtest::RadiodTest {
  protected:
    // periphd's queue first, then the link and the radio open as at start.
    void SetUp() override
    {
        RadiodTest::SetUp();
        // The queue was opened in the constructor, where a failed ASSERT could not stop the test,
        // so the result is checked here.
        ASSERT_TRUE(devQueue.ok()) << strerror(errno);
    }
    void openRadio()
    {
        // The direct queue comes before the modules, because once the chip is up its receive path
        // writes to that queue.
        ASSERT_EQ(RfMdl_DirectQueueToDevMgrInit(), 1);
        ASSERT_EQ(initModules(), 1);
        // Drops the frames of the opening itself, so that indexes and counts in received() start
        // at the test's own traffic.
        chip->clearReceived();
    }
    paneltest::DevQueueReader devQueue;
};

// Reads the token of a transmit frame, container 1 object 1, least significant byte first: 0x34 at
// byte 24 and 0x12 at byte 25 give 0x1234. The payload must have at least 26 bytes, so callers
// look at the container before calling it on a mixed list of frames.
uint16_t tokenOf(const sim::ChipFrame &f)
{
    return static_cast<uint16_t>(f.payload[24] | f.payload[25] << 8);
}

// The raw memory image of the struct, which is the form in which radiod puts a radio message into
// a queue record.
std::vector<uint8_t> bytesOf(const mdl_ovar_msg_type &r)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}

TEST_F(RadiodRadioTest, RadioOpenSendsTheConfigurationAndTheThreshold)
{
    // Has to be set before initModules(), which sends the threshold; the same 0x55 is expected in
    // frame 3.42 below.
    shm->jamming.jamming_radioJammingLevel = 0x55;
    ASSERT_EQ(RfMdl_DirectQueueToDevMgrInit(), 1);
    ASSERT_EQ(initModules(), 1);
    EXPECT_GE(chip->resetReleases(), 1u);
    const std::vector<sim::ChipFrame> open = chip->received(1, 0);
    ASSERT_EQ(open.size(), 1u);
    const std::vector<uint8_t> &o = open[0].payload;
    ASSERT_EQ(o.size(), 57u);
    EXPECT_EQ(o[0], 5); // Zep: first generation plus
    EXPECT_EQ((std::vector<uint8_t>{o[1], o[2], o[3]}), (std::vector<uint8_t>{2, 7, 78}));
    EXPECT_EQ(o[11], 1);
    // Least significant byte first here, for the serial 0x1A2B3C4D; the Hax edition below expects
    // the same four bytes reversed.
    EXPECT_EQ((std::vector<uint8_t>{o[37], o[38], o[39], o[40]}), (std::vector<uint8_t>{0x4D, 0x3C, 0x2B, 0x1A}));
    uint32_t frequency = 0;
    // Copied rather than cast, since an offset such as 42 or 53 in a byte buffer gives no
    // alignment for a 32-bit read.
    std::memcpy(&frequency, o.data() + 42, 4);
    EXPECT_EQ(frequency, 868950000u);
    EXPECT_EQ(o[46] | o[47] << 8, 2048);
    EXPECT_EQ(o[50], 3);
    // The power is a signed byte, hence the cast: certification files can also ask for negative
    // values.
    EXPECT_EQ(static_cast<int8_t>(o[52]), 20);
    int32_t ratio = 0;
    std::memcpy(&ratio, o.data() + 53, 4);
    // In integers 1200 * 25000 = 30000000, and divided by 868950 that is 34.5, cut to 34 before
    // the sign is applied.
    EXPECT_EQ(ratio, -(1200 * 25000 / 868950)); // truncated: -34
    ASSERT_TRUE(chip->waitForFrames(3, 42));
    EXPECT_EQ(chip->received(3, 42)[0].payload, (std::vector<uint8_t>{0x55}));
    EXPECT_TRUE(chip->received(3, 32).empty()) << "Sigfox parameters only on the Qub+ edition";

    // The Hax edition: second generation, serial most significant byte
    // first, the channel, no ratio and no threshold.
    kitcore_testSetProductCodename(1);
    // The configuration is fetched after the codename change, and from here on the object is only
    // built into a local buffer: nothing more goes to the chip.
    mdlConfig_t *config = GetmdlConfig();
    uint8_t object[RADIO_OPEN_OBJECT_SIZE];
    RadioManager_BuildRadioOpenObject(config, object);
    EXPECT_EQ(object[0], 2);
    EXPECT_EQ((std::vector<uint8_t>{object[37], object[38], object[39], object[40]}),
              (std::vector<uint8_t>{0x1A, 0x2B, 0x3C, 0x4D}));
    EXPECT_EQ(object[41], 7);
    // On Zep these four bytes carry the frequency; in this layout they stay zero.
    EXPECT_EQ((std::vector<uint8_t>(object + 42, object + 46)), (std::vector<uint8_t>(4, 0)));
    // Frequency 0: the open is built without a ratio.
    kitcore_testSetProductCodename(3);
    shm->cc1352[0].peripheralsFrequency = 0;
    // GetmdlConfig() is called again so that the zero just written to shared memory is what the
    // object is built from. Bytes 53 to 56, the ratio, must then be zero instead of the result of
    // a division by zero.
    RadioManager_BuildRadioOpenObject(GetmdlConfig(), object);
    EXPECT_EQ((std::vector<uint8_t>(object + 53, object + 57)), (std::vector<uint8_t>(4, 0)));
    int32_t out = 0;
    // The calculation can also refuse its input: an error of 60001 gives -1.
    EXPECT_EQ(RadioManager_CalcFreqErrorRatio(868950000, 60001, &out), -1);
}

TEST_F(RadiodRadioTest, RadioApiMismatchLeavesTheRadioClosed)
{
    vtllog::Capture log;
    // Scripted before initModules(), because the open is sent and answered inside that call.
    chip->alwaysSet(1, 0, ChipAnswer::withStatus(-7));
    ASSERT_EQ(RfMdl_DirectQueueToDevMgrInit(), 1);
    EXPECT_EQ(initModules(), 0);
    EXPECT_TRUE(log.contains("RF open failed due to RFAPI mismatch"));
    // The threshold normally follows the open, so its absence shows that the start-up stopped at
    // the refused open.
    EXPECT_TRUE(chip->received(3, 42).empty());
}

// The expected struct is made with radiod's own decoder, so this test checks the path from the
// UART to the queue and not the decoding itself. The two messages are a complete one and one of
// three bytes, and both must be forwarded.
TEST_F(RadiodRadioTest, ReceivedMessagesReachPeriphdUnlessAPacketErrorTestRuns)
{
    openRadio();
    mdl_ovar_msg_type expected{};
    for (const std::vector<uint8_t> &message :
         {std::vector<uint8_t>{0x02, 0x01, 0x33, 0xFA, 6, 6, 0x3A, 8, 0, 9}, std::vector<uint8_t>{0x02, 0x01, 0x33}}) {
        const std::vector<uint8_t> object = rxObject(1, message);
        ASSERT_EQ(OvarParser_DecodeMessageFromRf(object.data(), static_cast<uint32_t>(object.size()), &expected), 1);
        chip->sendObject(1, 2, object);
        // One record is taken per object sent, which ties each record to its message.
        std::optional<DevRecord> r = devQueue.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->sender, "RADIOD");
        EXPECT_EQ(r->command, 0);
        EXPECT_EQ(r->topicId, 5u);
        EXPECT_EQ(r->size, 225u);
        EXPECT_EQ(r->data, bytesOf(expected));
    }

    // During a packet-error-rate test only '$' messages count, and are
    // answered; nothing reaches periphd.
    RadioManager_StartPERTest(2);
    // Byte 5 decides. It is 6 in this message, which is ignored, and 36, the code of '$', in the
    // next one, which is counted and answered.
    chip->sendObject(1, 2, rxObject(1, {0, 0, 2, 0xFA, 6, 6, 57, 8, 0}));
    chip->sendObject(1, 2, rxObject(1, {0, 0, 1, 0xFA, 4, 36, 57, 8, 0}));
    ASSERT_TRUE(chip->waitForFrames(1, 1));
    const std::vector<uint8_t> answer = chip->received(1, 1)[0].payload;
    // The answer's own bytes start at offset 34 and keep the positions of the request: byte 4 is
    // still 4, and byte 5 goes from 36 to 37.
    EXPECT_EQ(answer[34 + 4], 4);
    EXPECT_EQ(answer[34 + 5], 37);
    // Waited for, because the answer can reach the chip before the counter is seen to change. A
    // count of 1 for two messages shows that the first one was left out.
    ASSERT_TRUE(paneltest::waitUntil([] { return RadioManager_PERReceived() == 1; }));
    RadioManager_StartPERTest(0);
    // Sent after the test has ended. The queue keeps its order, so had either test message been
    // forwarded it would come out before this one.
    chip->sendObject(1, 2, rxObject(5, {9, 6, 1}));
    std::optional<DevRecord> r = devQueue.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], MDL_OVAR1_PLUS) << "the messages of the test were not forwarded";
}

TEST_F(RadiodRadioTest, TransmissionRetriesAFullChipQueueAndReportsFailures)
{
    openRadio();
    // Three refusals and one acceptance make four attempts. The send returns only after the last,
    // so the frames can be read without waiting.
    chip->scriptSet(1, 1,
                    {ChipAnswer::withStatus(-6), ChipAnswer::withStatus(-6), ChipAnswer::withStatus(-6),
                     ChipAnswer::withStatus(0)});
    mdl_ovar_msg_type r{};
    r.protocol = MDL_OVAR1;
    r.rfId = 3;
    r.deviceType = 57;
    r.serialLsb = 0x44;
    r.msgType = RF_MSG_TYPE_CMD;
    r.token = 0x1234;
    EXPECT_EQ(OvarParser_BuildAndSendCmdMessageToRf(&r), 1);
    const std::vector<sim::ChipFrame> attempts = chip->received(1, 1);
    ASSERT_EQ(attempts.size(), 4u);
    for (size_t i = 1; i < attempts.size(); ++i) {
        // Four attempts leave three gaps, each at least 40 ms: the sender pauses before it tries a
        // full chip queue again.
        EXPECT_GE(attempts[i].at - attempts[i - 1].at, std::chrono::milliseconds(40));
    }

    // The report radiod makes for a failed transmission: event code 3, four serial bytes starting
    // with 0x44, rfId 3, device type 57, then the token 0x1234 with its low byte first. Chip
    // events forwarded with command 25 have the same layout.
    const std::vector<uint8_t> txFail{3, 0x44, 0, 0, 0, 3, 57, 0x34, 0x12};
    // No answer at all also counts as a failure: the send returns 0 and the report goes to
    // periphd.
    chip->scriptSet(1, 1, {ChipAnswer::silence()});
    EXPECT_EQ(OvarParser_BuildAndSendCmdMessageToRf(&r), 0);
    std::optional<DevRecord> event = devQueue.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->command, 25);
    EXPECT_EQ(event->data, txFail);

    // Refused before the chip: an audio message answered -6 is not retried,
    // an over-long payload and an urgent broadcast never reach it.
    chip->clearReceived();
    r.msgType = RF_MSG_TYPE_AUDIO;
    chip->scriptSet(1, 1, {ChipAnswer::withStatus(-6)});
    EXPECT_EQ(OvarParser_BuildAndSendCmdMessageToRf(&r), 0);
    EXPECT_EQ(chip->received(1, 1).size(), 1u);
    ASSERT_TRUE(devQueue.nextOf(25));
    // Cleared after the audio attempt, so that the empty list at the end covers the two refusals
    // that follow.
    chip->clearReceived();
    r.msgType = RF_MSG_TYPE_CMD;
    r.payloadLength = 154;
    EXPECT_EQ(OvarParser_BuildAndSendCmdMessageToRf(&r), 0);
    event = devQueue.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, txFail);
    // Back to a valid length, so that the next refusal can come only from urgent and broadcast
    // being set together.
    r.payloadLength = 0;
    r.isUrgent = 1;
    r.isBroadcast = 1;
    EXPECT_EQ(OvarParser_BuildAndSendCmdMessageToRf(&r), 0);
    ASSERT_TRUE(devQueue.nextOf(25));
    EXPECT_TRUE(chip->received(1, 1).empty());
}

// Compares the data exactly and asks for RADIOD as the sender, so records of other programs on the
// same topic do not match.
bool hasRecord(const std::vector<paneltest::SpyRecord> &records, const std::string &topic, uint16_t command,
               const std::vector<uint8_t> &data)
{
    for (const paneltest::SpyRecord &r : records) {
        if (r.topic == topic && r.command == command && r.data == data && r.sender == "RADIOD") {
            return true;
        }
    }
    return false;
}

size_t countOn(const std::vector<paneltest::SpyRecord> &records, const std::string &topic, uint16_t command)
{
    size_t n = 0;
    for (const paneltest::SpyRecord &r : records) {
        // The conditional applies to the whole "topic and command" test, so each matching record
        // adds one, whatever its data.
        n += r.topic == topic && r.command == command ? 1 : 0;
    }
    return n;
}

TEST_F(RadiodRadioTest, ChipEventsPowerAndTamperReachTheirPrograms)
{
    // The spy subscribes before radiod connects and before the chip sends anything, so no record
    // can be published ahead of its subscription.
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy(broker.port(), broker.host());
    for (const char *topic : {"Process/UNITTEST_RF_MANAGER", "Process/MSME", "Process/SIGFOX_MANAGER_TOPIC",
                              "Process/POWER_MANAGER", "Process/BATT_MANAGER"}) {
        spy.subscribe(topic);
    }
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "RADIOD", nullptr), 0);
    shm->jamming.jamming_radioJammingDetection = 1;
    openRadio();
    vtllog::Capture log;

    // A transmit-family event: periphd and the test tool get the same bytes.
    const std::vector<uint8_t> acked{0x44, 0x33, 0x22, 0x11, 5, 57, 0x34, 0x12};
    chip->sendObject(4, 0, acked);
    std::optional<DevRecord> event = devQueue.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->command, 25);
    // The object number of the event goes in front of the chip's bytes: object 0 gives a leading
    // 0, and object 29 further down a leading 29.
    std::vector<uint8_t> forwarded{0};
    forwarded.insert(forwarded.end(), acked.begin(), acked.end());
    EXPECT_EQ(event->data, forwarded);
    ASSERT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        return hasRecord(records, "Process/UNITTEST_RF_MANAGER", 2, forwarded);
    }));
    chip->sendObject(4, 28, acked); // urgent transmit done: not forwarded
    chip->sendObject(4, 29, acked);
    event = devQueue.next();
    ASSERT_TRUE(event);
    // Events are handled in the order sent, so finding 29 as the next record proves that 28 was
    // not queued.
    EXPECT_EQ(event->data[0], 29);
    EXPECT_TRUE(log.contains("Unhandled Event: 28"));

    // Interference: one report per change, none during a video transfer.
    chip->sendObject(4, 24, {});
    chip->sendObject(4, 24, {});
    chip->sendObject(4, 25, {});
    // Command 20 belongs to the last of the three events. Once it has arrived the two earlier ones
    // have been handled, and the count of command 19 is final: 1, although the event came twice.
    ASSERT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        return countOn(records, "Process/SIGFOX_MANAGER_TOPIC", 20) == 1;
    }));
    EXPECT_EQ(countOn(spy.records(), "Process/SIGFOX_MANAGER_TOPIC", 19), 1u);
    shm->noDBParameters._isVideoTransfering = 1;
    chip->sendObject(4, 24, {});
    // The flag may be cleared only after this log line; otherwise the event could be handled with
    // the transfer already over, and be reported.
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return log.contains("Radio interference is detected during Video Transfer so it is not reported"); }));
    shm->noDBParameters._isVideoTransfering = 0;
    // The same event is reported now, so the one suppressed during the transfer was not remembered
    // as reported.
    chip->sendObject(4, 24, {});
    ASSERT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        return countOn(records, "Process/SIGFOX_MANAGER_TOPIC", 19) == 2;
    }));
    size_t tjs = 0;
    for (const paneltest::SpyRecord &r : spy.recordsOn("Process/MSME")) {
        tjs += r.dataText().find("TJS") != std::string::npos ? 1 : 0;
    }
    // One for each report made above: interference, its end, and interference again after the
    // transfer.
    EXPECT_EQ(tjs, 3u);

    // Power and battery for supplyd; tamper for periphd.
    chip->sendObject(8, 0, {2});
    chip->sendObject(8, 0, {10});
    chip->sendObject(8, 1, {0});
    std::vector<uint8_t> battery(12, 0);
    battery[0] = 4; // charging, state of charge 0: the charging indication only
    chip->sendObject(8, 4, battery);
    // With a charge present the record carries byte 1 and byte 4 of the object, here 50 and 25.
    battery[0] = 9;
    battery[1] = 50;
    battery[4] = 25;
    chip->sendObject(8, 4, battery);
    // The second byte selects the command, 250 for 1 and 251 for 0; the first is passed on as the
    // data.
    chip->sendObject(9, 3, {2, 1});
    chip->sendObject(9, 3, {2, 0});
    EXPECT_EQ(devQueue.nextOf(250)->data, (std::vector<uint8_t>{2}));
    EXPECT_EQ(devQueue.nextOf(251)->data, (std::vector<uint8_t>{2}));
    ASSERT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        return hasRecord(records, "Process/BATT_MANAGER", 1, {50, 25}) &&
               hasRecord(records, "Process/POWER_MANAGER", 9, {15});
    }));
    EXPECT_TRUE(hasRecord(spy.records(), "Process/POWER_MANAGER", 1, {1}));
    EXPECT_TRUE(hasRecord(spy.records(), "Process/POWER_MANAGER", 8, {15}));
    EXPECT_TRUE(hasRecord(spy.records(), "Process/BATT_MANAGER", 3, {15}));
    EXPECT_EQ(spy.recordsOn("Process/POWER_MANAGER").size(), 3u) << "FULL_BATTERY is not reported";
    EXPECT_EQ(spy.recordsOn("Process/BATT_MANAGER").size(), 2u);

    // Jamming samples: 61 is refused, 60 are logged.
    std::vector<uint8_t> samples(61, static_cast<uint8_t>(-90));
    // Byte 0 is the number of samples that follow. The vector holds 60 of them, so 61 claims one
    // more than was sent. Each sample is a signed byte, -90 stored as 166.
    samples[0] = 61;
    chip->sendObject(4, 32, samples);
    samples[0] = 60;
    chip->sendObject(4, 32, samples);
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("Above threshold: 60 out of 60 value: -90,-90"); }));
    EXPECT_TRUE(log.contains("Wrong jammingCounter value 61, should be less than 60"));

    // A fatal chip error: reset, and the power-up opens the radio again.
    const size_t releases = chip->resetReleases();
    chip->clearReceived();
    chip->sendObject(4, 9, {5});
    ASSERT_TRUE(chip->waitForFrames(1, 0));
    EXPECT_EQ(chip->resetReleases(), releases + 1);
    EXPECT_TRUE(log.contains("CC1352 encounter a fatal error that require a reset, [RF_RESET_CAUSE_BAD_PARAM_ERROR]"));
    // Ends the client's connection while the broker, a local of this test, still runs.
    mqttc_disconnect();
}

// The reboot never returns: the test's commands seam ends it at "sync; reboot".
struct RebootAsked {};
class RebootStops : public board::RecordingCommands {
  public:
    int system(const char *command) override
    {
        if (std::strcmp(command, "sync; reboot") == 0) {
            // Thrown before the base class is called, so calls() never lists the reboot. The
            // exception passes up through the queue send to the test, which works because the send
            // runs on the test's own thread.
            throw RebootAsked{};
        }
        return RecordingCommands::system(command);
    }
};

// Works on the queue alone, without opening the radio. The clock and the commands are declared
// before the scoped objects that install them: members are destroyed in reverse, so each is
// uninstalled before it goes away. Time moves only when a test advances it.
class RadiodQueueWatchTest : public radiodtest::RadiodTest {
  protected:
    void SetUp() override
    {
        RadiodTest::SetUp();
        ASSERT_TRUE(devQueue.ok()) << strerror(errno);
        ASSERT_EQ(RfMdl_DirectQueueToDevMgrInit(), 1);
    }
    paneltest::DevQueueReader devQueue;
    board::ManualClock clock;
    board::ScopedClock useClock{clock};
    RebootStops commands;
    board::ScopedCommands useCommands{commands};
    const uint8_t event[4] = {1, 2, 3, 4};
};

TEST_F(RadiodQueueWatchTest, AnUndrainedQueueRebootsOnceFiveMinutesHavePassed)
{
    vtllog::Capture log;
    // Declared outside the try so that its value outlives the exception. The throw skips the
    // increment, so it counts the sends that succeeded; the limit of 100 ends the loop if no
    // reboot comes.
    int sends = 0;
    try {
        for (; sends < 100; ++sends) {
            ASSERT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 0);
            clock.advance(10000);
        }
    } catch (const RebootAsked &) {
    }
    // Reset at the first send (t = 0); the send at t = 310 s is past 300 s.
    EXPECT_EQ(sends, 31);
    EXPECT_TRUE(log.contains("!!!Periphd didn't read DevMgrQueue for more than five minutes - Reboot now"));
    EXPECT_TRUE(log.contains("REBOOT CP, boot reason = 8, [Failed to send message to Dev manager]"));
    uint32_t reason = 0;
    // The reason is also stored in the database, where it can be read after the restart, and must
    // be the 8 that was logged.
    ASSERT_EQ(vtldb_getPanelRebootReason(&reason), 0u);
    EXPECT_EQ(reason, 8u);
}

TEST_F(RadiodQueueWatchTest, ADrainedQueueNeverRebootsAndOversizedEventsAreRefused)
{
    // Sixty rounds of 10 s are 600 s, twice the limit. Reading each record keeps restarting the
    // five minutes, so the total time does not matter.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 0);
        ASSERT_TRUE(devQueue.next());
        clock.advance(10000);
    }
    std::vector<uint8_t> big(651, 7);
    EXPECT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, big.data(), 651), 3);
    // The refused event left nothing behind, not even a part of it.
    EXPECT_EQ(devQueue.pending(), 0);
    EXPECT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, big.data(), 650), 0);
    std::optional<DevRecord> r = devQueue.next();
    ASSERT_TRUE(r);
    // 650 data bytes in a record of 673 leave 23 for what goes before them with this sender name.
    EXPECT_EQ(r->size, 673u);
    EXPECT_EQ(r->data.size(), 650u);
    EXPECT_TRUE(commands.calls().empty());
}

// A full queue (periphd busy) drops records, counted and logged, and never
// reboots at once: only a queue that refuses every record for more than five
// minutes does.
TEST_F(RadiodQueueWatchTest, AFullQueueDropsCountedRecordsAndRebootsOnlyAfterFiveMinutes)
{
    vtllog::Capture log;
    // Fills the queue to its last place without moving the clock, so all the time that counts
    // later passes while it is full.
    for (int i = 0; i < DEV_MQTT_QUEUE_MESSAGES; ++i) {
        ASSERT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 0);
    }
    // Here 0 means queued, 1 dropped because the queue is full, and 3 too long.
    EXPECT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 1);
    EXPECT_TRUE(log.contains("command 25 dropped, the next ones are dropped while it stays full"));
    EXPECT_TRUE(log.contains(" # of messages currently in queue 256"));
    clock.advance(200000);
    EXPECT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 1);
    // periphd takes one: the next record goes through and the drops are reported.
    ASSERT_TRUE(devQueue.next());
    // Uses the one free place, which fills the queue again. This success also ends the first drop
    // period and restarts the five minutes at t = 200 s; without that, the send 300 s later would
    // be far past the limit.
    EXPECT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 0);
    EXPECT_TRUE(log.contains("Periphd reads DevMgrQueue again: 2 records dropped while it was full (2 in all)"));
    EXPECT_TRUE(commands.calls().empty());

    // Full again, and for good this time.
    EXPECT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 1);
    // Exactly five minutes is not yet more than five minutes: this send is merely dropped, and the
    // one a second later reboots.
    clock.advance(300000);
    EXPECT_EQ(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), 1);
    EXPECT_TRUE(commands.calls().empty());
    clock.advance(1000);
    EXPECT_THROW(RfMdl_SendDirectlyToDevQueue("RADIOD", 25, event, sizeof event), RebootAsked);
    EXPECT_TRUE(log.contains("more than five minutes - Reboot now (3 records dropped)"));
    EXPECT_TRUE(log.contains("REBOOT CP, boot reason = 8, [Failed to send message to Dev manager]"));
}

// A record of "/RfMqttQ" as periphd writes it.
std::vector<uint8_t> queueRecord(uint16_t command, uint32_t topicId, const void *data, uint32_t length)
{
    // Filled up with zeros to the queue's full record size, because the intake is handed a bare
    // pointer and no length.
    std::vector<uint8_t> record(RF_MQTT_QUEUE_MESSAGE_SIZE, 0);
    vtl_encodePayload(record.data(), record.size(), "PERIPHD", command, topicId, data, length);
    return record;
}

// A transmit command whose token serves as its label in the chip's frames; msgType and urgent
// decide how it is queued.
std::vector<uint8_t> transmission(uint8_t msgType, uint8_t urgent, uint16_t token)
{
    mdl_ovar_msg_type r{};
    r.protocol = MDL_OVAR2;
    r.serialNumber = 0x11223344;
    r.msgType = msgType;
    r.isUrgent = urgent;
    r.token = token;
    return queueRecord(RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG, TOPIC_RF_MANAGER, &r, sizeof r);
}

std::vector<uint16_t> tokensSent(const sim::RadioChipSim &chip)
{
    std::vector<uint16_t> tokens;
    for (const sim::ChipFrame &f : chip.received(1, 1)) {
        // Retries of one message show up as repeated frames, so equal neighbours are merged: 1, 1,
        // 1, 3, 2 becomes 1, 3, 2.
        if (tokens.empty() || tokens.back() != tokenOf(f)) {
            tokens.push_back(tokenOf(f));
        }
    }
    return tokens;
}

TEST_F(RadiodRadioTest, UrgentCommandsOvertakeDeferredData)
{
    openRadio();
    ASSERT_EQ(MqttMessageProcessor_Init(), 1);
    // The first data message keeps the outgoing thread busy on a full chip queue.
    std::vector<ChipAnswer> busy(8, ChipAnswer::withStatus(-6));
    busy.push_back(ChipAnswer::withStatus(0));
    // Nine attempts for the first message, with at least 40 ms between them, give some 320 ms in
    // which the next two can be queued behind it.
    chip->scriptSet(1, 1, busy);
    MqttMessageProcessor_NewMessageEvent(transmission(RF_MSG_TYPE_DATA, 0, 1).data());
    // The first message must already be with the outgoing thread; otherwise the urgent one could
    // overtake it too and the queue would never be held up.
    ASSERT_TRUE(chip->waitForFrames(1, 1));
    MqttMessageProcessor_NewMessageEvent(transmission(RF_MSG_TYPE_DATA, 0, 2).data());
    MqttMessageProcessor_NewMessageEvent(transmission(RF_MSG_TYPE_CMD, 1, 3).data());
    ASSERT_TRUE(chip->waitFor([](const std::vector<sim::ChipFrame> &frames) {
        for (const sim::ChipFrame &f : frames) {
            // Waits for the message expected last. If it went out first, the urgent token would be
            // absent from the list and the check below would fail.
            if (f.container == 1 && f.object == 1 && tokenOf(f) == 2) {
                return true;
            }
        }
        return false;
    }));
    const std::vector<uint16_t> order = tokensSent(*chip);
    const auto urgentAt = std::find(order.begin(), order.end(), 3);
    const auto secondDataAt = std::find(order.begin(), order.end(), 2);
    ASSERT_NE(urgentAt, order.end());
    EXPECT_LT(urgentAt, secondDataAt) << "the urgent command went first";
}

TEST_F(RadiodRadioTest, ClearingEmptiesTheDeferredQueue)
{
    openRadio();
    ASSERT_EQ(MqttMessageProcessor_Init(), 1);
    std::vector<ChipAnswer> busy(8, ChipAnswer::withStatus(-6));
    busy.push_back(ChipAnswer::withStatus(0));
    chip->scriptSet(1, 1, busy);
    MqttMessageProcessor_NewMessageEvent(transmission(RF_MSG_TYPE_DATA, 0, 4).data());
    ASSERT_TRUE(chip->waitForFrames(1, 1));
    MqttMessageProcessor_NewMessageEvent(transmission(RF_MSG_TYPE_DATA, 0, 5).data());
    // A command that is not urgent waits with the data, so clearing has to remove both.
    MqttMessageProcessor_NewMessageEvent(transmission(RF_MSG_TYPE_CMD, 0, 6).data());
    MqttMessageProcessor_NewMessageEvent(
        queueRecord(RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE, TOPIC_RF_MANAGER, nullptr, 0).data());
    // All nine attempts of message 4 are awaited: clearing does not cancel the message already
    // being sent, and what was queued behind it could only follow now.
    ASSERT_TRUE(chip->waitForFrames(1, 1, busy.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // nothing more may come
    EXPECT_EQ(tokensSent(*chip), (std::vector<uint16_t>{4}));
}

// The radio queues as radiod opens them, when another user made them first
// and keeps them open. "/DevMqttQ", which radiod only writes, is refused:
// no radio message reaches that user. "/RfMqttQ", which radiod reads, is
// made anew: what that user sends never reaches radiod's intake.
class RadiodQueueOwnerTest : public radiodtest::RadiodTest {};

// Uses a fixture without the queue reader, which would otherwise have created "/DevMqttQ" before
// the other user could.
TEST_F(RadiodQueueOwnerTest, RadioQueuesAnotherUserMadeFirstAreNeverUsed)
{
    using paneltest::OtherUsersObject;
    const std::string devName = boardenv::ipcName(DEV_MQTT_QUEUE_NAME);
    const std::string rfName = boardenv::ipcName(RF_MQTT_QUEUE_NAME);
    for (const std::string &name : {devName, rfName}) {
        // Removes what an earlier test left, so that the other user really is the one who creates
        // the queues. A name that does not exist is no problem here.
        mq_unlink(name.c_str());
    }
    vtllog::Capture log;
    {
        OtherUsersObject dev(OtherUsersObject::Kind::Queue, devName, DEV_MQTT_QUEUE_MESSAGE_SIZE);
        ASSERT_TRUE(dev.made()) << dev.error();
        EXPECT_EQ(RfMdl_DirectQueueToDevMgrInit(), 0);
        EXPECT_TRUE(log.contains("Opening /DevMqttQ failed: Operation not permitted"));
        // The refusal leaves the queue as it was, neither removed nor taken over.
        EXPECT_EQ(paneltest::queueOwner(devName), static_cast<long>(paneltest::kOtherUser));
    }

    OtherUsersObject rf(OtherUsersObject::Kind::Queue, rfName, RF_MQTT_QUEUE_MESSAGE_SIZE);
    ASSERT_TRUE(rf.made()) << rf.error();
    ASSERT_EQ(MqttMessageProcessor_Init(), 1);
    // The name now leads to a new queue owned by radiod's user. The other user still holds the old
    // one, which lives on without a name, so the send below succeeds and yet reaches nobody.
    EXPECT_EQ(paneltest::queueOwner(rfName), static_cast<long>(geteuid()));
    std::vector<uint8_t> injected(RF_MQTT_QUEUE_MESSAGE_SIZE, 0);
    // Checked to be a well-formed record, so that its absence from the log cannot be due to a
    // failed decoding.
    ASSERT_NE(vtl_encodePayload(injected.data(), injected.size(), "INJECT", 40, TOPIC_RF_MANAGER, nullptr, 0), 0u);
    ASSERT_TRUE(rf.send(std::string(injected.begin(), injected.end())));
    // periphd's record after it, through radiod's own queue: taken, and the
    // other user's never.
    MqttMessageProcessor_NewMessageEvent(queueRecord(41, TOPIC_RF_MANAGER, nullptr, 0).data());
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return log.contains("from [PERIPHD], for topic [Process/RF_MANAGER], cmd_type [41]"); }));
    EXPECT_FALSE(log.contains("[INJECT]"));
}

TEST_F(RadiodRadioTest, IntakeLogsOtherTopicsUnknownCodesAndCommandsBlockedByAnUpdate)
{
    openRadio();
    ASSERT_EQ(MqttMessageProcessor_Init(), 1);
    vtllog::Capture log;
    MqttMessageProcessor_NewMessageEvent(queueRecord(4, TOPIC_ALL, nullptr, 0).data());
    MqttMessageProcessor_NewMessageEvent(queueRecord(40, TOPIC_RF_MANAGER, nullptr, 0).data());
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return log.contains("Received Unexpected MQTT, from [PERIPHD], for topic [Process/ALL], cmd_type [4]") &&
               log.contains(
                   "Received Unexpected cmd_type, from [PERIPHD], for topic [Process/RF_MANAGER], cmd_type [40]");
    }));

    // While the flag is set, command 13 and the transmission, command 0, are refused, and 32 is
    // still let through.
    RfMdl_SetRsuInProgress(1);
    MqttMessageProcessor_NewMessageEvent(queueRecord(13, TOPIC_RF_MANAGER, nullptr, 0).data());
    MqttMessageProcessor_NewMessageEvent(transmission(RF_MSG_TYPE_CMD, 1, 9).data());
    MqttMessageProcessor_NewMessageEvent(queueRecord(32, TOPIC_RF_MANAGER, nullptr, 0).data());
    // 32 may overtake the others: it is queued with the update's priority.
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return log.contains("cmd_type [32]") &&
               log.contains("Failed to handle CmdType 13, RADIOD API is disabled, (due to an RSU in progress)") &&
               log.contains("Failed to handle CmdType 0, RADIOD API is disabled");
    }));
    EXPECT_FALSE(log.contains("Failed to handle CmdType 32"));
    // Cleared here because the second half of the test needs a transmission to get through.
    RfMdl_SetRsuInProgress(0);

    // Broker messages are fitted to the queue's record: a long one is cut
    // (and still transmitted), a short radio message is refused by length.
    mdl_ovar_msg_type r{};
    r.protocol = MDL_OVAR2;
    r.msgType = RF_MSG_TYPE_CMD;
    r.isUrgent = 1;
    r.token = 0x77;
    std::vector<uint8_t> longData(300, 0);
    // The struct sits at the front of the 300 bytes, so cutting the record to the queue's size
    // loses only zeros and the token still arrives.
    std::memcpy(longData.data(), &r, sizeof r);
    std::vector<uint8_t> payload(20 + longData.size());
    vtl_encodePayload(payload.data(), payload.size(), "TOOL", 0, TOPIC_RF_MANAGER, longData.data(), 300);
    program::Received message{};
    message.topic = "Process/RF_MANAGER";
    message.bytes = payload.data();
    message.size = payload.size();
    ASSERT_TRUE(vtl_decodePayload(payload.data(), payload.size(), &message.record));
    RfMdl_OnBrokerMessage(message);
    ASSERT_TRUE(chip->waitFor([](const std::vector<sim::ChipFrame> &frames) {
        return !frames.empty() && frames.back().container == 1 && tokenOf(frames.back()) == 0x77;
    }));
    // Only the length in the decoded record changes, the bytes stay: the refusal depends on the
    // stated length, here 10, being too short for a radio message.
    message.record.length = 10;
    RfMdl_OnBrokerMessage(message);
    ASSERT_TRUE(
        paneltest::waitUntil([&] { return log.contains("cmd_type [0] from [TOOL] with 10 data bytes dropped"); }));
}

} // namespace

namespace {

TEST_F(RadiodRadioTest, TheCertificationFileChoosesTheTestAndItsPower)
{
    vtllog::Capture log;
    struct Case {
        const char *text;
        int result;
        const char *line;
    };
    // The valid file comes last, because what it sets, test 2 at power 10, is what the rest of the
    // test runs with. An unknown test number is refused without a log line, hence the null.
    for (const Case &c : {Case{"7,10\n", 0, nullptr}, Case{"", 0, "Error, Couldn't parse file, Hit EOF"},
                          Case{"x\n", 0, "Error, Couldn't parse file, 0"},
                          Case{"2,21\n", 0, "power 21 out of [-20, 20]"}, Case{"2,10\n", 1, nullptr}}) {
        board.writeFile(RF_CERTIFICATION_FILE, c.text);
        EXPECT_EQ(RadioCertificationManager_ReadCertificationFile(), c.result) << c.text;
        if (c.line != nullptr) {
            // The log is not emptied between cases; each expected text is different, so an earlier
            // case cannot satisfy a later one.
            EXPECT_TRUE(log.contains(c.line)) << c.text;
        }
    }
    EXPECT_EQ(RadioCertificationManager_IsInCertificationMode(), 1);
    // The radio opens with the file's power; the carrier test leaves the
    // carrier on, unmodulated.
    ASSERT_EQ(RfMdl_DirectQueueToDevMgrInit(), 1);
    ASSERT_EQ(initModules(), 1);
    ASSERT_EQ(chip->received(1, 0).size(), 1u);
    EXPECT_EQ(chip->received(1, 0)[0].payload[52], 10);
    EXPECT_EQ(test_tx_only(0, 0), 1);
    EXPECT_EQ(chip->received(3, 1).back().payload, (std::vector<uint8_t>{0}));
    // Object 2 switches the carrier off, as at a normal start-up; its absence shows that the
    // carrier was left on.
    EXPECT_TRUE(chip->received(3, 2).empty());
    // A refused carrier makes the test function return 0 instead of carrying on.
    chip->scriptSet(3, 1, {ChipAnswer::withStatus(-4)});
    EXPECT_EQ(test_tx_only(1, 1), 0);
    EXPECT_TRUE(log.contains("failed to start carrier"));
}

} // namespace
