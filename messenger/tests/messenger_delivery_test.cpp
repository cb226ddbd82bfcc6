// Delivery reports and the communication-fault recovery, the communication
// method, and the checks of remote commands.
#include "Manifest.h"
#include "db_DeviceLearning.h"
#include "frontd_vtl.h"
#include "messenger_fixture.h"
#include "productionFile.h"
#include "rf_api_vtl.h"
#include "upkeepd_vtl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace msgtest;
using namespace std::chrono_literals;

namespace {

const std::string kSrt = eventText("SRT", "0012000000");

std::string frameWith(const std::vector<std::string> &events)
{
    std::string content = "1234#";
    for (size_t i = 0; i < events.size(); ++i) {
        content += (i > 0 ? "/" : "") + events[i];
    }
    return content + "!0000";
}

std::vector<uint8_t> report(uint32_t sequence, bool ack, uint32_t comFaultClass, const std::string &content)
{
    MessengerDeliveryReport head{};
    head.session = 4095;
    head.dialSequence = sequence;
    head.contentLength = static_cast<uint32_t>(content.size());
    head.ack = ack ? 0 : 1;
    head.comFaultClass = comFaultClass;
    std::vector<uint8_t> data(sizeof head + content.size());
    std::memcpy(data.data(), &head, sizeof head);
    std::memcpy(data.data() + sizeof head, content.data(), content.size());
    return data;
}

class MessengerDeliveryTest : public MessengerBrokerTest {
  protected:
    void SetUp() override
    {
        MessengerBrokerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(MESSENGER_OpenEventQueue());
        ASSERT_EQ(vtlmqttc_topicSubscribe("Process/MSME"), 0);
        spy->subscribe("Process/CU_TOPIC");
    }

    /* Publishes as the dial manager (or a program), then a marker after it,
     * and waits until the messenger's callback has taken both. */
    void publish(uint16_t command, const std::vector<uint8_t> &data)
    {
        ASSERT_TRUE(spy->publishRecord("Process/MSME", "DIALMGR", command, TOPIC_MSME, data));
        ASSERT_TRUE(spy->publishRecord("Process/MSME", "MARKER", 77, TOPIC_MSME));
        const size_t seen = ++markers;
        ASSERT_TRUE(
            paneltest::waitUntil([&] { return log.count("Wrong command type was received: 77") >= seen; }, 10s));
        // Then what the messenger published meanwhile has reached the spy
        // before a marker of its own, published after it.
        const uint16_t sync = static_cast<uint16_t>(seen);
        ASSERT_EQ(vtlmqttc_messagePublish("Process/CU_TOPIC", 0, "SYNC", sync, TOPIC_CU_TOPIC, nullptr), 0);
        ASSERT_TRUE(spy->waitFor(
            [sync](const std::vector<paneltest::SpyRecord> &rs) {
                for (const auto &r : rs) {
                    if (r.topic == "Process/CU_TOPIC" && r.command == sync) {
                        return true;
                    }
                }
                return false;
            },
            10s));
    }
    void deliver(uint32_t sequence, bool ack, uint32_t comFaultClass, const std::vector<std::string> &events)
    {
        publish(MSME_CMD_DELIVERY_REPORT, report(sequence, ack, comFaultClass, frameWith(events)));
    }
    void event(const std::string &text, uint32_t sequence, uint32_t comFaultClass)
    {
        publish(MSME_CMD_POSESE_EVENT, eventRecord(text, sequence, comFaultClass));
    }
    /* What the messenger published on a topic with a command, sent by itself. */
    std::vector<paneltest::SpyRecord> sent(const std::string &topic, int command = -1) const
    {
        std::vector<paneltest::SpyRecord> out;
        for (const auto &r : on(topic)) {
            if (r.sender != "DIALMGR" && r.sender != "MARKER" && (command < 0 || r.command == command)) {
                out.push_back(r);
            }
        }
        return out;
    }
    /* The events the messenger itself built and published (TFC, TLB ...). */
    std::vector<std::string> publishedEvents(const char *code) const
    {
        std::vector<std::string> out;
        for (const auto &r : sent("Process/MSME", MSME_CMD_POSESE_EVENT)) {
            if (textOf(r).substr(22, 3) == code) {
                out.push_back(textOf(r));
            }
        }
        return out;
    }
    /* Waits until the published events of a code reach n. */
    bool waitPublished(const char *code, size_t n)
    {
        return paneltest::waitUntil([&] { return publishedEvents(code).size() >= n; }, 10s);
    }

    size_t markers = 0;
};

} // namespace

TEST_F(MessengerDeliveryTest, FaultKeepsEveryAlarmAndTheNewestStatusReportsItAndResendsOnceAfterTheAck)
{
    // The first NACK flushes the dial manager's queue of the sequence (a
    // second does not), keeps the refused alarm and reports the fault at once.
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {kSrt});
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {kSrt});
    const auto flushes = sent("Process/DIAL_MANAGER", DIAL_MANAGER_CMD_FLUSH);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].sender, "MSNGR");
    EXPECT_EQ(flushes[0].data, std::vector<uint8_t>{1});
    EXPECT_TRUE(MESSENGER_isComFault(POSESE_DIAL_SECURITY));
    ASSERT_TRUE(waitPublished("TFC", 1));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("[TFC stored] delivering TFC restore event"); }, 10s));
    auto tfc = publishedEvents("TFC");
    EXPECT_EQ(tfc[0].substr(25), "A00000");
    EXPECT_TRUE(queuedCodes() == std::vector<std::string>{"TFC"}) << "a TFC event passes the fault at once";

    // In fault: every alarm and security event is kept, in order; no second
    // TFC while one is on its way.
    clock.advance(5 * 60000);
    for (const char *number : {"0012000000", "0013000000", "0014000000"}) {
        event(eventText("SRT", number), POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM);
    }
    event(eventText("TTS", "0015000000"), POSESE_DIAL_SECURITY, POSESE_CLASS_SECURITY);
    std::this_thread::sleep_for(300ms); // absence: no second burst
    EXPECT_EQ(publishedEvents("TFC").size(), 1u);
    EXPECT_TRUE(queuedCodes().empty());

    // A refused TFC leaves the stamps: the next event starts a new burst, one
    // TFC per failed class with the minutes since its failure, capped at 99999.
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_INFO, {tfc[0]});
    clock.advance(2 * 60000);
    event(eventText("SRT", "0016000000"), POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM);
    ASSERT_TRUE(waitPublished("TFC", 3));
    tfc = publishedEvents("TFC");
    EXPECT_EQ(tfc[1].substr(25), "S00002");
    EXPECT_EQ(tfc[2].substr(25), "A00007");
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_INFO, {tfc[1]});
    clock.advance(100000ull * 60000);
    event(eventText("SRT", "0017000000"), POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM);
    ASSERT_TRUE(waitPublished("TFC", 5));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.count("[TFC stored] delivering TFC restore event") >= 5; }, 10s));
    tfc = publishedEvents("TFC");
    EXPECT_EQ(tfc[3].substr(25), "S99999");
    EXPECT_EQ(tfc[4].substr(25), "A99999");

    // A status report keeps only the newest of its class.
    event(eventText("TAC", "001", 'N', "CE"), POSESE_DIAL_SECURITY, POSESE_CLASS_TECHNICAL);
    event(eventText("TAC", "000", 'N', "CE"), POSESE_DIAL_SECURITY, POSESE_CLASS_TECHNICAL);

    // The ACK re-sends what was kept once; the Sigfox manager hears that the
    // sequence works.
    drainEventQueue();
    deliver(POSESE_DIAL_SECURITY, true, POSESE_CLASS_ALARM, {tfc[4]});
    EXPECT_FALSE(MESSENGER_isComFault(POSESE_DIAL_SECURITY));
    std::vector<std::string> resent;
    for (const auto &m : drainEventQueue()) {
        if (m.first.type == MESSENGER_MSG_EVENT) {
            const auto *r = reinterpret_cast<const PoseseEvent *>(m.first.data);
            resent.emplace_back(r->text, r->textLength);
        }
    }
    // The refused alarm first, then what came during the fault in order, then
    // the newest status report; the one it replaced is written as lost, not
    // dropped unseen.
    EXPECT_EQ(resent, (std::vector<std::string>{kSrt, eventText("SRT", "0012000000"), eventText("SRT", "0013000000"),
                                                eventText("SRT", "0014000000"), eventText("TTS", "0015000000"),
                                                eventText("SRT", "0016000000"), eventText("SRT", "0017000000"),
                                                eventText("TAC", "000", 'N', "CE")}));
    // Each loss is a log line and a system event.
    EXPECT_EQ(log.count("POSESE: Lost [ TAC ] Reason [ replaced by a newer event of its class ]"), 2u);
    EXPECT_EQ(log.count("Reason [ replaced"), 2u) << "no alarm replaced";
    deliver(POSESE_DIAL_SECURITY, true, POSESE_CLASS_ALARM, {kSrt});
    EXPECT_TRUE(queuedCodes() == std::vector<std::string>{}) << "kept events are re-sent once";
    auto sigfox = sent("Process/SIGFOX_MANAGER_TOPIC", 14);
    EXPECT_EQ(sigfox.size(), 1u);

    // The comfort sequence also re-sends battery events still awaiting their ACK.
    const int32_t a = vtldb_addDevice(4, 0x0A000004, 1, RF_API_DEV_TYPE_TRUX, LEARNED_STATE_LEARNED, 0);
    const int32_t d = vtldb_addDevice(5, 0x0A000005, 1, RF_API_DEV_TYPE_TRUX, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(d, 0);
    shm->Devices[a].status._msmeTlbAckState = 'A';
    shm->Devices[d].status._msmeTlbAckState = 'D';
    // A refused event is not lost: the ACK that ends the fault re-sends it.
    const std::string usm = eventText("USM", "FFF00000000", 'N', "CE");
    deliver(POSESE_DIAL_COMFORT, false, POSESE_CLASS_INFO, {usm});
    deliver(POSESE_DIAL_COMFORT, true, POSESE_CLASS_INFO, {kSrt});
    ASSERT_TRUE(waitPublished("TLB", 2));
    ASSERT_TRUE(
        paneltest::waitUntil([&] { return log.contains("TLB detected, Status [" + std::to_string(d) + "][D]"); }, 10s));
    const auto codes = queuedCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "USM"), 1) << "the refused event, re-sent once";
    const auto tlb = publishedEvents("TLB");
    EXPECT_EQ(tlb[0].substr(25, 3), "004");
    EXPECT_EQ(tlb[1].substr(25, 3), "005");
    EXPECT_EQ(sent("Process/SIGFOX_MANAGER_TOPIC", 16).size(), 1u);

    // An ACK of the battery event clears its mark.
    deliver(POSESE_DIAL_COMFORT, true, POSESE_CLASS_INFO, {tlb[0]});
    EXPECT_EQ(shm->Devices[a].status._msmeTlbAckState, 0);

    // A sequence that worked and fails again: the Sigfox manager hears it once.
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {kSrt});
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {kSrt});
    EXPECT_EQ(sent("Process/SIGFOX_MANAGER_TOPIC", 13).size(), 1u);
}

namespace {

/* A record as the event thread hands it to the dial manager. */
PoseseEvent handedRecord(const std::string &text, uint32_t sequence = POSESE_DIAL_SECURITY, uint8_t priority = 4)
{
    const std::vector<uint8_t> bytes = eventRecord(text, sequence, POSESE_CLASS_ALARM, priority);
    PoseseEvent record{};
    std::memcpy(&record, bytes.data(), bytes.size());
    return record;
}

} // namespace

TEST_F(MessengerDeliveryTest, EveryRefusedOrFlushedAlarmIsResentOnceAfterTheRecovery)
{
    const auto srt = [](const char *zone) { return eventText("SRT", std::string(zone) + "0000000"); };
    // The events queued again, as (code + data), in the order the event
    // thread takes them.
    auto resent = [&] {
        std::vector<std::string> out;
        for (const auto &m : drainEventQueue()) {
            if (m.first.type == MESSENGER_MSG_EVENT) {
                const auto *r = reinterpret_cast<const PoseseEvent *>(m.first.data);
                out.emplace_back(r->text + 22, r->textLength - 22);
            }
        }
        return out;
    };
    // The restore event of a TFC is queued just after its log line: take the
    // queue until every restore event logged so far (at least nth) is among
    // what was taken; returns those taken now.
    size_t restoresTaken = 0;
    auto takeRestores = [&](size_t nth) {
        std::vector<PoseseEvent> restores;
        const char *const line = "[TFC stored] delivering TFC restore event";
        EXPECT_TRUE(paneltest::waitUntil([&] { return log.count(line) >= nth; }, 10s));
        const size_t logged = log.count(line);
        EXPECT_TRUE(paneltest::waitUntil(
            [&] {
                for (const auto &m : drainEventQueue()) {
                    const auto *r = reinterpret_cast<const PoseseEvent *>(m.first.data);
                    if (m.first.type == MESSENGER_MSG_EVENT && MESSENGER_isCode(r->text + 22, "TFC")) {
                        restores.push_back(*r);
                        ++restoresTaken;
                    }
                }
                return restoresTaken >= logged;
            },
            10s));
        return restores;
    };
    auto tfcAck = [&](size_t nth) {
        ASSERT_TRUE(waitPublished("TFC", nth));
        takeRestores(nth);
        deliver(POSESE_DIAL_SECURITY, true, POSESE_CLASS_ALARM, {publishedEvents("TFC").back()});
    };

    // A frame of two alarms refused; a frame behind it dropped by the flush
    // we order; the TFC's ACK re-sends all three, in order, once.
    for (const char *zone : {"012", "013"}) {
        MESSENGER_NoteHandedOver(handedRecord(srt(zone)));
    }
    MESSENGER_NoteHandedOver(handedRecord(srt("020")));
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {srt("012"), srt("013")});
    EXPECT_EQ(sent("Process/DIAL_MANAGER", DIAL_MANAGER_CMD_FLUSH).size(), 1u);
    tfcAck(1);
    EXPECT_FALSE(MESSENGER_isComFault(POSESE_DIAL_SECURITY));
    EXPECT_EQ(resent(), (std::vector<std::string>{"SRT0120000000", "SRT0130000000", "SRT0200000000"}));
    deliver(POSESE_DIAL_SECURITY, true, POSESE_CLASS_ALARM, {srt("012"), srt("013"), srt("020")});
    EXPECT_TRUE(resent().empty()) << "nothing is sent twice";

    // An older refused alarm never replaces the newest kept one.
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {srt("012")});
    event(srt("020"), POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM);
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {srt("013")});
    tfcAck(2);
    EXPECT_EQ(resent(), (std::vector<std::string>{"SRT0120000000", "SRT0130000000", "SRT0200000000"}));

    // An alarm refused together with a TFC is kept, and a new TFC reports the
    // fault at once.
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {srt("014")});
    ASSERT_TRUE(waitPublished("TFC", 3));
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {publishedEvents("TFC").back(), srt("030")});
    tfcAck(4);
    EXPECT_EQ(resent(), (std::vector<std::string>{"SRT0140000000", "SRT0300000000"}));

    // Installer test: the TFC of the security sequence stays on it, so its
    // ACK ends the fault and a later alarm is sent, not kept.
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_ITS;
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {srt("015")});
    ASSERT_TRUE(waitPublished("TFC", 5));
    for (const PoseseEvent &r : takeRestores(5)) {
        EXPECT_EQ(r.dialSequence, static_cast<uint32_t>(POSESE_DIAL_SECURITY));
    }
    deliver(POSESE_DIAL_SECURITY, true, POSESE_CLASS_ALARM, {publishedEvents("TFC").back()});
    EXPECT_FALSE(MESSENGER_isComFault(POSESE_DIAL_SECURITY));
    EXPECT_EQ(resent(), (std::vector<std::string>{"SRT0150000000"}));
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
    event(srt("016"), POSESE_DIAL_SECURITY, POSESE_CLASS_ALARM);
    EXPECT_EQ(resent(), (std::vector<std::string>{"SRT0160000000"})) << "sent, not kept";

    // At the bound, a refused event is written as lost with its reason.
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM, {srt("001")});
    for (int i = 0; i < MESSENGER_EVENT_QUEUE_DEPTH; ++i) {
        char zone[4];
        std::snprintf(zone, sizeof zone, "%03d", 100 + i);
        MESSENGER_NoteHandedOver(handedRecord(srt(zone)));
    }
    // Not in the flush (the fault began before): refused one frame each.
    for (int i = 0; i < MESSENGER_EVENT_QUEUE_DEPTH; ++i) {
        char zone[4];
        std::snprintf(zone, sizeof zone, "%03d", 100 + i);
        MESSENGER_HandleDeliveryReport(report(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM,
                                              frameWith({srt(zone)}))
                                           .data(),
                                       static_cast<uint32_t>(sizeof(MessengerDeliveryReport) + 5 + 35 + 5));
    }
    EXPECT_TRUE(log.contains("POSESE: Lost [ SRT ] Reason [ no room to keep it after a refusal ]"));
    // An alarm that comes during the fault finds no room either.
    MESSENGER_EventIntake(eventRecord(srt("040")).data(), POSESE_PREFIX_SIZE + 35);
    EXPECT_TRUE(log.contains("POSESE: Lost [ SRT ] Reason [ no room to keep it during the fault ]"));
    // A stop writes what is still kept as lost.
    EXPECT_EQ(MESSENGER_ReportKeptAsLost("stopped"), static_cast<size_t>(MESSENGER_EVENT_QUEUE_DEPTH));
    EXPECT_TRUE(log.contains("POSESE: Lost [ SRT ] Reason [ stopped ]"));
}

TEST_F(MessengerTest, AStopWritesEveryQueuedEventAsLost)
{
    ASSERT_TRUE(MESSENGER_OpenEventQueue());
    MESSENGER_EventIntake(eventRecord(kSrt).data(), POSESE_PREFIX_SIZE + 35);
    MESSENGER_EventIntake(eventRecord(eventText("TTS", "0015000000")).data(), POSESE_PREFIX_SIZE + 35);
    MESSENGER_StopHandlers(true);
    EXPECT_TRUE(log.contains("POSESE: Lost [ SRT ] Reason [ stopped ]"));
    EXPECT_TRUE(log.contains("POSESE: Lost [ TTS ] Reason [ stopped ]"));
    EXPECT_TRUE(log.contains("2 events lost at the stop"));
}

TEST_F(MessengerDeliveryTest, ReportsDriveFollowUpsAndAlarmCopiesAndABadEventEndsOnlyTheWalk)
{
    const uint8_t mr = static_cast<uint8_t>(POSESE_ConvertDeviceTypeToDeviceCode("MR"));
    const uint8_t arm = 'T';
    struct Copy {
        std::string event;
        uint16_t command;
        std::vector<uint8_t> bytes;
    } copies[] = {
        {eventText("SRT", "0012000000", 'A'), 24, {12, mr, 0, arm}},
        {eventText("SRF", "0255000000", 'N'), 24, {255, mr, 0, arm}},
        {eventText("UCC", "00007000"), 24, {7, mr, 1, arm}},
        {eventText("UDS", "003000000"), 26, {3, mr, arm}},
        {eventText("UPS", "0009000000"), 25, {9, mr, arm}},
        {eventText("TTS", "0040000000", 'A'), 27, {0, mr, arm}},
        {eventText("TTS", "0040000000", 'D'), 27, {32, mr, arm}},
        {eventText("TTS", "0005000000", 'D'), 27, {37, mr, arm}},
        {eventText("SRT", "0012000000", 'N'), 0, {}}, // neither alarm nor open: no copy
    };
    std::vector<std::string> events;
    for (const Copy &c : copies) {
        events.push_back(c.event);
    }
    // A refused IUS tells upkeepd; a refused frame also carries an installer code.
    // A report carries at most 160 characters: four events a frame.
    for (size_t i = 0; i < events.size(); i += 4) {
        deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM,
                std::vector<std::string>(events.begin() + i, events.begin() + std::min(events.size(), i + 4)));
    }
    deliver(POSESE_DIAL_SECURITY, false, POSESE_CLASS_ALARM,
            {eventText("IUS", std::string(64, '0')), eventText("ICP", "98765")});
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> got, expected;
    auto alarmCopies = [&] {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
        for (const auto &r : sent("Process/SIGFOX_MANAGER_TOPIC")) {
            if (r.command >= 24 && r.command <= 27) {
                out.emplace_back(r.command, r.data);
            }
        }
        return out;
    };
    got = alarmCopies();
    for (const Copy &c : copies) {
        if (c.command != 0) {
            expected.emplace_back(c.command, c.bytes);
        }
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sent("Process/UPKEEPD", UPKEEPD_IUS_REFUSED).size(), 1u);
    EXPECT_TRUE(log.contains("Posese: " + eventText("ICP", "*****")));
    EXPECT_TRUE(log.noneContains("98765"));

    // Acknowledged: the panic LED turns fixed red, the usage statistics restart.
    deliver(POSESE_DIAL_COMFORT, true, POSESE_CLASS_INFO,
            {eventText("UPS", "0009000000"), eventText("IUS", std::string(64, '0'))});
    const auto leds = sent("Process/FRONTD_TOPIC", FRONTD_INDICATION);
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].data, (std::vector<uint8_t>{FRONTD_INDICATION_PANIC_ON, 0}));
    EXPECT_EQ(shm->noDBParameters._posesePanicAcked, 1);

    // A malformed event ends the walk; the fault steps still run.
    deliver(POSESE_DIAL_TEST, false, POSESE_CLASS_INFO, {"XTN99", eventText("UPS", "0009000000")});
    EXPECT_TRUE(log.contains("Event too short (5)"));
    EXPECT_TRUE(MESSENGER_isComFault(POSESE_DIAL_TEST));
    EXPECT_EQ(sent("Process/DIAL_MANAGER", DIAL_MANAGER_CMD_FLUSH).size(), 2u);
    EXPECT_EQ(alarmCopies(), expected);
}

TEST_F(MessengerBrokerTest, CommunicationMethodChangesReportAndRevert)
{
    ASSERT_TRUE(MESSENGER_OpenEventQueue());
    auto codes = [&] {
        std::vector<std::string> out;
        for (const auto &r : on("Process/MSME")) {
            out.push_back(textOf(r).substr(22, 3));
        }
        return out;
    };
    auto upkeepd = [&](uint16_t command) {
        std::vector<paneltest::SpyRecord> out;
        for (const auto &r : on("Process/UPKEEPD")) {
            if (r.command == command) {
                out.push_back(r);
            }
        }
        return out;
    };

    // What the inventory and the identity reports read.
    board.writeFile(MANIFEST_UPGRADE_PATH, R"({"PackageVersion": "1.2.13.233.0.7", "ManifestContent": {}})");
    board.writeFile(PRODUCTION_FILE_PATH,
                    R"({"productionWeek": "07", "productionYear": "26", "productionLine": "A3"})");
    std::strcpy(shm->noDBParameters._modemAppVersion, "M0H.01");
    std::strcpy(shm->noDBParameters._modemBetaAppVersion, "B02");
    std::memcpy(shm->noDBParameters._imei, "356938035643809", 15);

    // CCS to ITS: a new installation code (stored, never logged), ICP and ISC,
    // the system event, upkeepd told.
    ASSERT_TRUE(changeCommunicationMethod(MESSENGER_COMM_METHOD_ITS));
    ASSERT_TRUE(paneltest::waitUntil([&] { return upkeepd(UPKEEPD_COMM_METHOD_CHANGED).size() == 1; }, 10s));
    EXPECT_EQ(codes(), (std::vector<std::string>{"ICP", "ISC"}));
    EXPECT_EQ(shm->panelParameters.panel_config_communicationMethod, MESSENGER_COMM_METHOD_ITS);
    EXPECT_EQ(shm->controlPanelStatus.communicationMethodRevert, MESSENGER_COMM_METHOD_CCS);
    const uint16_t code = shm->otherParameters.panel_installationRandomCode;
    EXPECT_LE(code, 9999);
    char codeText[8];
    std::snprintf(codeText, sizeof codeText, "%04u", code);
    EXPECT_EQ(textOf(on("Process/MSME")[0]).substr(25, 4), codeText) << "ICP carries the code";
    EXPECT_TRUE(log.contains("COMM: State [ ITS ]"));
    EXPECT_FALSE(log.contains("Update panel_installationRandomCode :"));
    const auto notice = upkeepd(UPKEEPD_COMM_METHOD_CHANGED)[0];
    EXPECT_EQ(notice.sender, "messeng");
    EXPECT_EQ(notice.data, std::vector<uint8_t>{MESSENGER_COMM_METHOD_ITS});

    // Asking for the current method only reports it.
    spy->clear();
    ASSERT_TRUE(changeCommunicationMethod(MESSENGER_COMM_METHOD_ITS));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !codes().empty(); }, 10s));
    std::this_thread::sleep_for(300ms); // absence: nothing else
    EXPECT_EQ(codes(), std::vector<std::string>{"ISC"});
    EXPECT_TRUE(upkeepd(UPKEEPD_COMM_METHOD_CHANGED).empty());

    // The two hours end: back to CCS with its reports, and the configuration notice.
    spy->clear();
    handleCommunicationMethodITSTimeout();
    ASSERT_TRUE(paneltest::waitUntil([&] { return upkeepd(UPKEEPD_LAST_CFG_MODIFICATION).size() == 1; }, 10s));
    EXPECT_EQ(shm->panelParameters.panel_config_communicationMethod, MESSENGER_COMM_METHOD_CCS);
    const auto reports = codes();
    for (const char *expected : {"ISC", "IVT", "ITU", "ICR", "IRP"}) {
        EXPECT_NE(std::find(reports.begin(), reports.end(), expected), reports.end()) << expected;
    }
    const auto cfg = upkeepd(UPKEEPD_LAST_CFG_MODIFICATION)[0];
    EXPECT_EQ(cfg.sender, "UNDEF");
    ASSERT_EQ(cfg.data.size(), 8u);
    EXPECT_EQ(u32At(cfg.data, 4), uint32_t(CFG_MODIFICATION_UPDATE_TIME_AND_CFU));

    // A revert value of ITS itself ends in NTS.
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_ITS;
    shm->controlPanelStatus.communicationMethodRevert = MESSENGER_COMM_METHOD_ITS;
    handleCommunicationMethodITSTimeout();
    EXPECT_EQ(shm->panelParameters.panel_config_communicationMethod, MESSENGER_COMM_METHOD_NTS);
    EXPECT_TRUE(log.contains("COMM: State [ NTS ]"));
    for (const auto &line : log.lines()) {
        if (line.text.find("nstallation") != std::string::npos || line.text.find("ICP") != std::string::npos) {
            EXPECT_EQ(line.text.find(codeText), std::string::npos) << line.text;
        }
    }
}

TEST_F(MessengerTest, CommandChecksRefuseFloodsAndLogNoCredentials)
{
    PosesoResult result{};
    struct Case {
        const char *code;
        std::string arguments;
        uint32_t source;
        uint32_t status;
    } cases[] = {
        {"ZZ", "", E_SOURCE_TYPE_NET, POSESO_STATUS_UNKNOWN},
        {"14", "", E_SOURCE_TYPE_DTMF, POSESO_STATUS_REFUSED}, // network only
        {"*6", "1", E_SOURCE_TYPE_SMS, POSESO_STATUS_REFUSED}, // DTMF only
        {"11", "9", E_SOURCE_TYPE_NET, POSESO_STATUS_INVALID_ARGUMENTS},
        {"12", "03", E_SOURCE_TYPE_NET, 9}, // checks pass; the handler refuses the partition
    };
    for (const Case &c : cases) {
        operate_poseso(result, c.source, "000000000000000", c.code[0], c.code[1], c.arguments.c_str(),
                       static_cast<uint32_t>(c.arguments.size()), 12);
        EXPECT_EQ(result.status, c.status) << c.code;
        EXPECT_EQ(result.session, 4095);
    }
    EXPECT_TRUE(log.contains("Invalid poseso command \"ZZ\"."));
    EXPECT_TRUE(log.contains("Poseso \"*6\" is not a network command."));

    // Every code of the table carries its attributes.
    ASSERT_EQ(POSESO_CMD_TBL_SIZE, size_t(POSESO_CMD_COUNT));
    for (size_t i = 0; i < POSESO_CMD_TBL_SIZE; ++i) {
        const PosesoCommandAttributes a =
            getPosesoCommandAttributes(POSESO_CMD_TBL[i].code[0], POSESO_CMD_TBL[i].code[1]);
        EXPECT_TRUE(a.dtmf != 0 || a.network != 0) << POSESO_CMD_TBL[i].code[0] << POSESO_CMD_TBL[i].code[1];
    }

    // Sessions: DTMF and sessions above 4095 run as 4095.
    EXPECT_EQ(MESSENGER_HandlerSession(E_SOURCE_TYPE_NET, 12), 12);
    EXPECT_EQ(MESSENGER_HandlerSession(E_SOURCE_TYPE_NET, 4095), 4095);
    EXPECT_EQ(MESSENGER_HandlerSession(E_SOURCE_TYPE_NET, 5000), 4095);
    EXPECT_EQ(MESSENGER_HandlerSession(E_SOURCE_TYPE_DTMF, 12), 4095);

    // The flood guard: ten uploads in 300 s, the eleventh refused, accepted
    // again once the first is 300 s old; unlimited with the guard off.
    const std::string upload(82, '0');
    // Refused by the guard (the handlers' own answers aside).
    auto guarded = [&](const char *code) {
        const size_t before = log.count("DDoS attack detected");
        operate_poseso(result, E_SOURCE_TYPE_NET, "", code[0], code[1], upload.c_str(), 82, 1);
        return log.count("DDoS attack detected") > before;
    };
    shm->panelParameters.panel_ddos_prevention = 1;
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(guarded(i % 2 == 0 ? "PV" : "PW")) << i;
        clock.advance(1000);
    }
    EXPECT_TRUE(guarded("PV"));
    EXPECT_EQ(result.status, uint32_t(POSESO_STATUS_REFUSED));
    EXPECT_TRUE(log.contains("DDoS attack detected for command \"PV\". Blocking further attempts."));
    clock.advance(290000); // the first is now 300 s old, the second 299 s
    EXPECT_FALSE(guarded("PV"));
    EXPECT_TRUE(guarded("PW"));
    shm->panelParameters.panel_ddos_prevention = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(guarded("PW"));
    }

    // The system event: at most 40 argument characters, credentials masked.
    const std::string passphrase = "SecretRouterPass";
    std::string w1 = "1" + std::string("1") + passphrase + std::string(67 - 2 - passphrase.size(), 'x');
    operate_poseso(result, E_SOURCE_TYPE_NET, "", 'W', '1', w1.c_str(), 67, 1);
    operate_poseso(result, E_SOURCE_TYPE_DTMF, "", '9', '2', "9753", 4, 0);
    const std::string pin = "1011" + std::string(30, '0') + "8642";                       // a code user's PIN last
    operate_poseso(result, E_SOURCE_TYPE_NET, "", 'I', '4', (pin + "00").c_str(), 40, 1); // wrong length: logged
    operate_poseso(result, E_SOURCE_TYPE_NET, "", 'I', '4', pin.c_str(), 38, 1);
    EXPECT_TRUE(log.contains("POSESO: Opcode [ W1 ] Args [ 11" + std::string(38, 'X') + " ] Source [ NET ]."));
    EXPECT_TRUE(log.contains("POSESO: Opcode [ 92 ] Args [ XXXX ] Source [ DTMF ]."));
    EXPECT_TRUE(log.contains("Invalid arguments length in poseso command \"I4"));
    EXPECT_TRUE(log.noneContains(passphrase));
    EXPECT_TRUE(log.noneContains("9753"));
    EXPECT_TRUE(log.noneContains("8642"));
}
