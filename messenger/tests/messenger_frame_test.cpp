// The station frame byte by byte, the event walker of delivery reports, and
// the intake rules up to the event queue.
#include "messenger_fixture.h"

#include <cstdio>
#include <sys/stat.h>

using namespace msgtest;

namespace {

const std::string kSrt = eventText("SRT", "0012000000"); // 35 characters

// Built by hand from the protocol's rules with the test mask (Zep edition,
// account 1234, SIM 600123456, session 5000, 2025-12-15 13:00 in Madrid).
const char kGoldenFrame[] = "SDES04D020801FFF123C528400002512151300E1234#XTN999999NNNAMR000000ASRT0012000000!0B31";

MessengerAccGroup groupOf(const std::vector<std::string> &texts)
{
    MessengerAccGroup group{};
    for (const std::string &t : texts) {
        MessengerEventText &e = group.events[group.count++];
        std::memcpy(e.text, t.data(), t.size());
        e.length = static_cast<uint16_t>(t.size());
        group.totalLength = static_cast<uint16_t>(group.totalLength + t.size() + 1);
    }
    return group;
}

std::string build(const std::vector<std::string> &texts, uint32_t session)
{
    MessengerAccGroup group = groupOf(texts);
    char out[POSESA_MAX_FRAME] = {};
    const uint32_t n = MESSENGER_BuildPosesa(out, sizeof out, group, session);
    EXPECT_EQ(group.count, 0u) << "building empties the group";
    return std::string(out, n);
}

} // namespace

TEST_F(MessengerTest, FrameMatchesTheGoldenOneAndItsFieldsFollowTheSettings)
{
    EXPECT_EQ(build({kSrt}, 5000), kGoldenFrame);

    struct {
        const char *account, *formatted;
    } accounts[] = {{"7", "0007"},         {"123", "0123"},      {"1234", "1234"},
                    {"00012345", "12345"}, {"00001234", "1234"}, {"", "0000"}};
    for (const auto &a : accounts) {
        char out[9] = {};
        MESSENGER_FormatAccount(a.account, out);
        EXPECT_STREQ(out, a.formatted) << a.account;
        std::memset(shm->accountNumber.accountNumber, 0, sizeof shm->accountNumber.accountNumber);
        std::memcpy(shm->accountNumber.accountNumber, a.account, std::strlen(a.account));
        const std::string frame = build({kSrt}, 1);
        EXPECT_EQ(frame.substr(39, std::strlen(a.formatted) + 1), std::string(a.formatted) + "#") << a.account;
        EXPECT_EQ(std::stoul(frame.substr(4, 3), nullptr, 16), frame.size() - 7);
    }

    struct {
        const char *sim, *identifier;
    } sims[] = {{"", "00000000"},
                {"none", "00000000"},
                {"600123456", "23C52840"},
                {"1600123456", "23C52840"},   // modulo 1,000,000,000
                {"+34600123456", "08CA6BFF"}, // saturates at 2147483647
                {"-5", "FFFFFFFB"}};
    for (const auto &s : sims) {
        char out[9] = {};
        MESSENGER_PanelIdentifier(s.sim, out);
        EXPECT_STREQ(out, s.identifier) << s.sim;
    }

    // Session, edition, the checksum's coverage.
    EXPECT_EQ(build({kSrt}, 4095).substr(13, 3), "FFF");
    EXPECT_EQ(build({kSrt}, 0x12).substr(13, 3), "012");
    kitcore_testSetProductCodename(1);
    EXPECT_EQ(build({kSrt}, 1).substr(7, 6), "020401");
    kitcore_testSetProductCodename(3);
    std::string frame = build({kSrt, kSrt}, 1);
    EXPECT_EQ(frame.find('/'), 39u + 4 + 1 + 35);
    const std::string covered = frame.substr(0, frame.size() - 4);
    char checksum[5];
    std::snprintf(checksum, sizeof checksum, "%04X", POSESA_CalculateCRC(covered.data(), covered.size()));
    EXPECT_EQ(frame.substr(frame.size() - 4), checksum);
}

TEST_F(MessengerTest, ChecksumMaskComesFromItsSettingsFileAndNeverReachesTheLog)
{
    const std::string file = board.writeFile(POSESA_CHECKSUM_MASK_FILE, "checksum_mask=5a13c7219904e86b\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    uint8_t zero[8] = {};
    POSESA_SetChecksumMask(zero);
    POSESA_LoadChecksumMask();
    EXPECT_EQ(build({kSrt}, 5000), kGoldenFrame);
    EXPECT_TRUE(log.noneContains("5a13c7219904e86b"));

    // Readable by others: refused, and frames go with an empty mask.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    POSESA_LoadChecksumMask();
    EXPECT_NE(build({kSrt}, 5000), kGoldenFrame);
    EXPECT_TRUE(log.contains("No station checksum mask"));
}

TEST_F(MessengerTest, WalkerFindsEachEventAndStopsAtTheFirstBadOne)
{
    struct Case {
        std::string content;
        std::vector<std::string> events;
        const char *error; // logged reason, or nullptr
    } cases[] = {
        {"1234#" + kSrt + "/" + kSrt + "!0B31", {kSrt, kSrt}, nullptr},
        // Unknown code: the event runs to the next "/" (or the "!").
        {"1234#" + eventText("ZZZ", "12") + "/" + kSrt + "!", {eventText("ZZZ", "12"), kSrt}, nullptr},
        {"1234" + kSrt, {}, "First event indicator not found"},
        {"1234#XTN99/" + kSrt + "!", {}, "Event too short (5)"},
        {"1234#" + kSrt + "/" + eventText("ZZZ", "1"), {kSrt}, "Event end not found or strchr() error"},
        {"1234#" + kSrt.substr(0, 30), {}, "Event end not found or strchr() error"},
    };
    for (const Case &c : cases) {
        vtllog::Capture local;
        PoseseEventWalker walker(c.content.data(), c.content.size());
        std::vector<std::string> seen;
        size_t start = 0, end = 0;
        while (walker.next(start, end)) {
            seen.push_back(c.content.substr(start, end - start));
        }
        EXPECT_EQ(seen, c.events) << c.content;
        EXPECT_EQ(walker.failed(), c.error != nullptr) << c.content;
        if (c.error != nullptr) {
            EXPECT_TRUE(local.contains(c.error)) << c.content;
        }
    }

    // Secret-carrying events are masked in every logged copy.
    std::string frame =
        "1234#" + eventText("ICP", "12345") + "/" + eventText("PUI", std::string(39, '7')) + "/" + kSrt + "!0000";
    MESSENGER_MaskSecretFrame(&frame[0], frame.size());
    EXPECT_EQ(frame, "1234#" + eventText("ICP", "*****") + "/" + eventText("PUI", std::string(39, '*')) + "/" + kSrt +
                         "!0000");
    // The broker password (MR2) and the router key (WIS) as well.
    for (const char *code : {"MR2", "WIS", "IGC", "ICD", "VAP"}) {
        const size_t n = POSESE_get_lenght(code);
        std::string text = eventText(code, std::string(n, 'k'));
        MESSENGER_MaskSecretEvent(&text[0], text.size());
        EXPECT_EQ(text, eventText(code, std::string(n, '*'))) << code;
    }
}

TEST_F(MessengerTest, IntakeOrdersClampsRedirectsAndDropsAsTheRulesSay)
{
    ASSERT_TRUE(MESSENGER_OpenEventQueue());

    // Priority 40 queues as 27; the first event into an empty queue is preceded
    // by a pause; a method request (priority 1) goes after events of 2 and more.
    MESSENGER_EventIntake(eventRecord(eventText("TTS", "0012000000"), 1, 3, 2).data(), 28 + 35);
    const uint8_t method = MESSENGER_COMM_METHOD_NTS;
    MESSENGER_Send2eventHandler(MESSENGER_MSG_COMM_METHOD, &method, 1, 1);
    MESSENGER_EventIntake(eventRecord(kSrt, 1, 3, 40).data(), 28 + 35);
    auto queued = drainEventQueue();
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0].first.type, uint32_t(MESSENGER_MSG_PAUSE));
    EXPECT_EQ(queued[1].first.type, uint32_t(MESSENGER_MSG_EVENT));
    EXPECT_EQ(reinterpret_cast<const PoseseEvent *>(queued[1].first.data)->priority, 27);
    EXPECT_EQ(queued[2].first.type, uint32_t(MESSENGER_MSG_EVENT));
    EXPECT_EQ(queued[3].first.type, uint32_t(MESSENGER_MSG_COMM_METHOD));
    EXPECT_TRUE(log.contains("priority value exceeds the max"));

    // A bad dial sequence or class, and a record shorter than its text, are dropped.
    MESSENGER_EventIntake(eventRecord(kSrt, 3).data(), 28 + 35);
    MESSENGER_EventIntake(eventRecord(kSrt, 1, 5).data(), 28 + 35);
    MESSENGER_EventIntake(eventRecord(kSrt).data(), 28 + 30);
    EXPECT_TRUE(queuedCodes().empty());
    EXPECT_TRUE(log.contains("wrong dial sequence"));
    EXPECT_TRUE(log.contains("wrong com fault"));

    // Installer test: ISC and ICP on the comfort sequence, anything else on test.
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_ITS;
    for (const char *code : {"ISC", "ICP", "SRT"}) {
        MESSENGER_EventIntake(eventRecord(eventText(code, "0012000000"), POSESE_DIAL_SECURITY).data(), 28 + 35);
    }
    std::vector<uint32_t> sequences;
    for (const auto &m : drainEventQueue()) {
        if (m.first.type == MESSENGER_MSG_EVENT) {
            sequences.push_back(reinterpret_cast<const PoseseEvent *>(m.first.data)->dialSequence);
        }
    }
    EXPECT_EQ(sequences, (std::vector<uint32_t>{POSESE_DIAL_COMFORT, POSESE_DIAL_COMFORT, POSESE_DIAL_TEST}));
    shm->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;

    // A battery event of a key fob whose user has none is dropped; a detector's
    // marks the device as awaiting acknowledgement.
    MESSENGER_EventIntake(eventRecord(eventText("TLB", "031100", 'A', "KF")).data(), 28 + 31);
    EXPECT_TRUE(log.contains("Unable to save the TLB posese status"));
    MESSENGER_EventIntake(eventRecord(eventText("TLB", "003100", 'D', "MR")).data(), 28 + 31);
    EXPECT_EQ(shm->Devices[RFDETECTORS_GLOBAL_ID_OFFSET + 3].status._msmeTlbAckState, 'D');
    EXPECT_EQ(queuedCodes(), std::vector<std::string>{"TLB"});

    // A full queue refuses the event and reports the loss.
    uint32_t accepted = 0;
    for (int i = 0; i < MESSENGER_EVENT_QUEUE_DEPTH + 1; ++i) {
        accepted += static_cast<uint32_t>(
            MESSENGER_Send2eventHandler(MESSENGER_MSG_EVENT, eventRecord(kSrt).data(), 28 + 35, 3));
    }
    struct mq_attr attributes {};
    mq_getattr(MESSENGER_eventQueue(), &attributes);
    EXPECT_EQ(attributes.mq_curmsgs, MESSENGER_EVENT_QUEUE_DEPTH);
    EXPECT_EQ(accepted, uint32_t(MESSENGER_EVENT_QUEUE_DEPTH - 1)); // the pause took one place
    EXPECT_TRUE(log.contains("Queue is full"));
    EXPECT_TRUE(log.contains("POSESE: Lost [ SRT ] Reason [ queue full ]"));
}

// An event's program stamps it when it builds it; it may reach the messenger
// much later (held in that program's broker client through a broker outage).
// Intake keeps such a stamp, stamps a record that has none, and never lets a
// word that is no set clock's time pass as the event's time.
TEST_F(MessengerTest, IntakeKeepsTheStampOfTheEventsProgramAndStampsOnlyARecordWithout)
{
    ASSERT_TRUE(MESSENGER_OpenEventQueue());
    shm->controlPanelStatus.partitions[0].armingStartUptime = 1000.0 - 42; // armed 42 s ago (up 1000 s)
    const uint32_t tenMinutesAgo = static_cast<uint32_t>(kNow - 600);
    auto record = [](const char *code, const char *timeStatus, uint32_t takenAt) {
        std::string text = eventText(code, code == std::string("USM") ? "FFF00000000" : "0012000000");
        text.replace(3, 6, timeStatus);
        std::vector<uint8_t> bytes = eventRecord(text);
        std::memcpy(bytes.data() + offsetof(PoseseEvent, takenAt), &takenAt, sizeof takenAt);
        return bytes;
    };
    // Each taken event as "<time word> <time status>", in queue order.
    auto taken = [&](const std::vector<std::vector<uint8_t>> &records) {
        for (const std::vector<uint8_t> &r : records) {
            MESSENGER_EventIntake(r.data(), static_cast<uint32_t>(r.size()));
        }
        std::vector<std::string> out;
        for (const auto &m : drainEventQueue()) {
            if (m.first.type == MESSENGER_MSG_EVENT) {
                const auto *e = reinterpret_cast<const PoseseEvent *>(m.first.data);
                out.push_back(std::to_string(e->takenAt) + " " + std::string(e->text + 3, 6));
            }
        }
        return out;
    };
    const std::string now = std::to_string(kNow);
    const std::string before = std::to_string(tenMinutesAgo);
    EXPECT_EQ(taken({record("SRT", "000123", tenMinutesAgo), // stamped by its program: kept
                     record("SRT", "999999", 0),             // none: stamped now
                     record("SRT", "000123", 1577836800),    // 2020, no set clock's time: stamped now
                     record("SRT", "000123", 7)}),
              (std::vector<std::string>{before + " 000123", now + " 000042", now + " 000042", now + " 000042"}));
    // Two equal answers stamped within a minute of each other still carry
    // distinct time statuses.
    EXPECT_EQ(taken({record("USM", "000050", tenMinutesAgo), record("USM", "000050", tenMinutesAgo + 5)}),
              (std::vector<std::string>{before + " 000050", std::to_string(tenMinutesAgo + 5) + " 000051"}));

    // Before the clock is set nothing is stamped, and a word that is no set
    // clock's time does not pass for the event's time.
    clock.clock().setRealtime(timespec{1577836800, 0});
    EXPECT_EQ(taken({record("SRT", "999999", 7), record("SRT", "999999", 1577836000),
                     record("SRT", "000123", tenMinutesAgo)}),
              (std::vector<std::string>{"0 999999", "0 999999", before + " 000123"}));
}

TEST_F(MessengerTest, SecurityStateReachesOnlyTheWaitForItsPartition)
{
    Sec_mqtt_output_msg state{};
    state.partition = 2;
    state.updateCode = 1;
    MESSENGER_HandleSecurityState(reinterpret_cast<const uint8_t *>(&state), sizeof state);
    EXPECT_TRUE(log.contains("Ignored - partition_id received: 2"));

    MESSENGER_SecurityWaitBegin(2);
    state.partition = 1;
    MESSENGER_HandleSecurityState(reinterpret_cast<const uint8_t *>(&state), sizeof state);
    Sec_mqtt_output_msg reply{};
    EXPECT_FALSE(MESSENGER_SecurityWaitFor(0, reply));
    state.partition = 2;
    state.exitTime = 30;
    MESSENGER_HandleSecurityState(reinterpret_cast<const uint8_t *>(&state), sizeof state);
    ASSERT_TRUE(MESSENGER_SecurityWaitFor(0, reply));
    EXPECT_EQ(reply.exitTime, 30u);
    MESSENGER_SecurityWaitEnd();
}
