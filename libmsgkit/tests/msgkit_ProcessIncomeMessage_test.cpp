// Station frames and DTMF keys as remote-command records for the messenger,
// acknowledgements, refusals of malformed frames, the panel clock taken from
// the station, and the secrets kept out of the log.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "db.h"
#include "msgkit_fixture.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace msgkittest;

namespace {

// Feeds station frames and DTMF keys to the messenger and checks three results: the return value,
// the records published on the messenger, cellular and front-panel topics, and the log. Frame
// builds a consistent frame from defaults, process() passes it in by length, and decode() takes a
// published command apart again. A driven clock starts at the time the default frame carries, so
// the clock stays put unless a test moves it or sends another date. StationClock adds a database
// and a time zone for the tests in which a frame does set the clock.
constexpr const char kDtmfCode[] = "7319";
// 2026-12-14 10:00:30 UTC, and the date field that says it.
constexpr int64_t kNow = 1797242430;
// A sign, two digits of offset, then year, month, day, hour and minute in two digits each: 13
// characters. Seconds are not sent and the panel takes them as 30, which is why kNow ends in :30
// and matches this field exactly.
constexpr const char kDateNow[] = "+002612141000";

// The defaults form a valid command frame, so a test changes just the field it is about and the
// length follows by itself.
struct Frame {
    char type = 'P';
    std::string code = "11";
    std::string arguments;
    std::string dtmf = kDtmfCode;
    char ack = '1';
    std::string date = kDateNow;
    std::string session = "01A";

    // "SDES", L (characters after position 6), version, session, ack,
    // identifier, date, type, separator, DTMF code, code, arguments, "!",
    // checksum.
    std::string text() const
    {
        const std::string body = "010000" + session + ack + "0000ABCD" + date + type + "#" + dtmf + code + arguments;
        char length[8];
        // Without arguments the body has 39 characters and the tail from the exclamation mark adds
        // 5, so L is 44, written 02C, and the whole frame has L + 7 = 51 characters.
        std::snprintf(length, sizeof length, "%03X", static_cast<unsigned>(body.size() + 5));
        return "SDES" + std::string(length) + body + "!1F2E";
    }
};

// Hands the code exactly the frame's characters, on the heap, so that a read
// past them is caught by the sanitizers.
uint32_t process(const std::string &text, uint32_t source = E_SOURCE_TYPE_NET, const char *origin = nullptr)
{
    // The spare byte is left unset: the text has no terminator, and the length passed below is
    // what bounds it.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    return MESSENGER_ProcessIncomeMessage(copy.get(), static_cast<uint32_t>(text.size()), source, origin);
}

class IncomeMessages : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        std::memcpy(shm->passwords.password_cmsDtmfCode, kDtmfCode, 4);
        spy.subscribe("Process/MSME");
        spy.subscribe("Process/LTE_NET_TOPIC");
        spy.subscribe("Process/FRONTD_TOPIC");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "CLOUDLINK", nullptr), 0);
        // Typed keys are kept between calls, so this clears what an earlier test may have left
        // behind.
        MESSENGER_ProcessIncomeDTMFdigit('#');
    }
    void TearDown() override { mqttc_disconnect(); }

    // Hands back the records that came since the previous call, which lets a test check one step
    // at a time.
    std::vector<paneltest::SpyRecord> settled() { return msgkittest::settled(spy); }

    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kNow};
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

// A published command unpacked for comparison. The strings keep their NUL padding, so expected
// values must include it.
struct Command {
    uint32_t source;
    std::string origin; // 16 bytes as published
    uint16_t session;
    std::string date; // 13 bytes
    std::string code;
    std::string arguments;
};

// Reads the record by fixed offsets: source in 4 bytes and session in 2, both low byte first, the
// origin in 16 bytes, the date in 13 with a NUL after it at 35, the code at 36, and the arguments
// from 38 to the end.
Command decode(const paneltest::SpyRecord &r)
{
    Command c{};
    EXPECT_GE(r.data.size(), POSESO_COMMAND_HEADER_SIZE);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so this return keeps a short record from being read past its end.
    if (r.data.size() < POSESO_COMMAND_HEADER_SIZE) {
        return c;
    }
    const auto text = [&r](size_t at, size_t n) { return std::string(r.data.begin() + at, r.data.begin() + at + n); };
    // The top byte is widened before the shift, because 128 or more shifted by 24 does not fit a
    // signed int.
    c.source = r.data[0] | r.data[1] << 8 | r.data[2] << 16 | static_cast<uint32_t>(r.data[3]) << 24;
    c.origin = text(4, 16);
    c.session = static_cast<uint16_t>(r.data[20] | r.data[21] << 8);
    c.date = text(22, 13);
    EXPECT_EQ(r.data[35], 0);
    c.code = text(36, 2);
    c.arguments = text(38, r.data.size() - 38);
    return c;
}

// Gives the NUL-filled form of a fixed-size field; std::string counts those NULs, so the bare text
// would compare unequal.
std::string padded(const std::string &text, size_t size)
{
    std::string out = text;
    out.resize(size, '\0');
    return out;
}

} // namespace

// Pins the return values: 0 for a command passed on, 1 for an acknowledgement, 2 for one whose ack
// digit is 0, and 3 for a type E frame, which is the value malformed frames get too.
TEST_F(IncomeMessages, CommandsAreForwardedAndAnswersCounted)
{
    Frame withArguments;
    withArguments.code = "12";
    withArguments.arguments = "05";
    withArguments.session = "FFE";
    EXPECT_EQ(process(Frame{}.text()), 0u);
    EXPECT_EQ(process(withArguments.text(), E_SOURCE_TYPE_SMS, "+33612345678"), 0u);

    Frame ack, nack, events;
    ack.type = 'Z';
    nack.type = 'Z';
    nack.ack = '0';
    events.type = 'E';
    EXPECT_EQ(process(ack.text()), 1u);
    EXPECT_EQ(process(nack.text()), 2u);
    EXPECT_EQ(process(events.text()), 3u);

    const std::vector<paneltest::SpyRecord> records = settled();
    std::vector<paneltest::SpyRecord> commands;
    // Clock notices arrive among the commands. Splitting by topic keeps the commands in the order
    // sent, so they can be indexed below.
    for (const paneltest::SpyRecord &r : records) {
        if (r.topic == "Process/MSME") {
            commands.push_back(r);
        } else {
            // The clock agrees with the station: cellnetd only hears that
            // the station's time was seen (command 7, no data).
            EXPECT_EQ(r.topic, "Process/LTE_NET_TOPIC");
            EXPECT_EQ(r.command, 7u);
            EXPECT_TRUE(r.data.empty());
        }
    }
    ASSERT_EQ(commands.size(), 2u);
    for (const paneltest::SpyRecord &r : commands) {
        EXPECT_EQ(r.command, 1u);
        EXPECT_EQ(r.sender, "messeng");
    }
    ASSERT_EQ(commands[0].data.size(), 38u);
    const Command first = decode(commands[0]);
    EXPECT_EQ(first.source, static_cast<uint32_t>(E_SOURCE_TYPE_NET));
    // A frame that came without an origin is published with fifteen zero digits and a NUL, not
    // with an empty field.
    EXPECT_EQ(first.origin, padded("000000000000000", 16));
    // The session's three characters are hexadecimal, so 01A is 26.
    EXPECT_EQ(first.session, 0x01A);
    EXPECT_EQ(first.date, kDateNow);
    EXPECT_EQ(first.code, "11");

    ASSERT_EQ(commands[1].data.size(), 40u);
    const Command second = decode(commands[1]);
    EXPECT_EQ(second.source, static_cast<uint32_t>(E_SOURCE_TYPE_SMS));
    EXPECT_EQ(second.origin, padded("+33612345678", 16));
    EXPECT_EQ(second.session, 0xFFE);
    EXPECT_EQ(second.code, "12");
    EXPECT_EQ(second.arguments, "05");
}

TEST_F(IncomeMessages, MalformedFramesAreRefusedAndPublishNothing)
{
    const std::string good = Frame{}.text();
    Frame noBang;
    noBang.arguments = "1";
    std::string noBangText = noBang.text();
    // The fifth character from the end is the exclamation mark; the four checksum characters
    // follow it.
    noBangText[noBangText.size() - 5] = '?';
    Frame tooLong;
    tooLong.code = "CF";
    // One more than the limit. L is still consistent, 44 + 255 = 299 or 12B, so the length check
    // is not what refuses this frame.
    tooLong.arguments = std::string(255, '9');
    Frame lengthBelowArguments;
    std::string belowText = lengthBelowArguments.text();
    belowText.replace(4, 3, "02B"); // L 43 with 51 characters
    // The two cuts fall on exact borders: the type is at index 38, so 38 characters stop just
    // before it, and the code is at 44 and 45, so 45 characters leave half of it.
    struct Case {
        const char *name;
        std::string text;
        uint32_t source;
    } cases[] = {
        {"empty", "", E_SOURCE_TYPE_NET},
        {"not posesa", "XDES" + good.substr(4), E_SOURCE_TYPE_NET},
        {"shorter than the type", good.substr(0, 38), E_SOURCE_TYPE_NET},
        {"command shorter than its code", good.substr(0, 45), E_SOURCE_TYPE_NET},
        {"one character more than L + 7", good + "0", E_SOURCE_TYPE_NET},
        {"one character less than L + 7", good.substr(0, good.size() - 1), E_SOURCE_TYPE_NET},
        {"no exclamation mark", noBangText, E_SOURCE_TYPE_NET},
        {"L below the arguments", belowText, E_SOURCE_TYPE_NET},
        {"more than 254 argument characters", tooLong.text(), E_SOURCE_TYPE_NET},
        {"DTMF is no frame source", good, E_SOURCE_TYPE_DTMF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(process(c.text, c.source), 3u) << c.name;
    }
    EXPECT_EQ(MESSENGER_ProcessIncomeMessage(nullptr, 51, E_SOURCE_TYPE_NET, nullptr), 3u);
    // The cellular topic is silent as well: a refused frame must not reach the clock handling.
    EXPECT_TRUE(settled().empty());

    // A wrong DTMF code is answered with one system message to the station.
    Frame wrongCode;
    wrongCode.dtmf = "0000";
    EXPECT_EQ(process(wrongCode.text()), 3u);
    const std::vector<paneltest::SpyRecord> records = settled();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, 0u);
    EXPECT_EQ(textOf(records[0].data, 40 + 10, 3), "USM");
    // 4095 is FFF, the highest three-digit session, and not the 01A of the frame being refused.
    EXPECT_EQ(records[0].data[16] | records[0].data[17] << 8, 4095);
    EXPECT_EQ(records[0].data[4], POSESE_CLASS_INFO);
    EXPECT_EQ(textOf(records[0].data, 53, 7), "FFF0100");
}

TEST_F(IncomeMessages, DtmfKeysBecomeCommands)
{
    // A command goes out as soon as its arguments are complete, without a closing key. Code 11
    // takes none and 21 takes four, so 214321 is sent on the sixth key. A lone 0 is sent at once
    // as 00.
    struct Case {
        const char *keys;
        std::string code;
        std::string arguments; // "" with code "" when nothing is sent
    } cases[] = {
        {"11", "11", ""},  {"214321", "21", "4321"},
        {"0", "00", ""},   {"22#11", "11", ""}, // "#" discards what was typed
        {"2143#", "", ""},
    };
    for (const Case &c : cases) {
        for (const char *key = c.keys; *key != '\0'; ++key) {
            // The key that completes a command returns 1 like the others, so the return value does
            // not tell whether something was sent.
            EXPECT_EQ(MESSENGER_ProcessIncomeDTMFdigit(*key), 1u) << c.keys;
        }
        const std::vector<paneltest::SpyRecord> records = settled();
        // For 2143# two of the four argument digits are still lacking when the hash drops them, so
        // the next keys start from nothing.
        if (c.code.empty()) {
            EXPECT_TRUE(records.empty()) << c.keys;
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << c.keys;
        EXPECT_EQ(records[0].command, 1u);
        ASSERT_EQ(records[0].data.size(), 38u + c.arguments.size()) << c.keys;
        const Command command = decode(records[0]);
        EXPECT_EQ(command.source, static_cast<uint32_t>(E_SOURCE_TYPE_DTMF)) << c.keys;
        // Keys carry no origin, session or date, so these fields stay zero bytes, unlike the zero
        // digits a network frame gets.
        EXPECT_EQ(command.origin, std::string(16, '\0'));
        EXPECT_EQ(command.session, 0);
        EXPECT_EQ(command.date, std::string(13, '\0'));
        EXPECT_EQ(command.code, c.code) << c.keys;
        EXPECT_EQ(command.arguments, c.arguments) << c.keys;
    }

    // A code the keys may not send makes frontd beep.
    MESSENGER_ProcessIncomeDTMFdigit('9');
    MESSENGER_ProcessIncomeDTMFdigit('8');
    const std::vector<paneltest::SpyRecord> records = settled();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].topic, "Process/FRONTD_TOPIC");
    EXPECT_EQ(records[0].sender, "DTMF");
    EXPECT_EQ(records[0].command, 0u);
    EXPECT_EQ(records[0].topicId, 4u);
    ASSERT_EQ(records[0].data.size(), 2u);
    EXPECT_EQ(records[0].data[0] | records[0].data[1] << 8, 99);
}

TEST_F(IncomeMessages, AttributesAndTextHelpers)
{
    // The two flags say whether keys or the network may send the code, and the length is its
    // number of argument characters. Code 11 is open to both, 21 to keys but not to the network,
    // 98 to neither. Letters are case sensitive: PF is known, pf gets zeros.
    struct Attr {
        const char *code;
        uint8_t dtmf, network;
        uint16_t length;
    } attributes[] = {
        {"*6", 1, 0, 1},  {"11", 1, 1, 0}, {"21", 1, 1 - 1, 4}, {"PF", 0, 1, 72},
        {"QW", 0, 1, 83}, {"WA", 0, 1, 0}, {"98", 0, 0, 0},     {"pf", 0, 0, 0},
    };
    for (const Attr &a : attributes) {
        const PosesoCommandAttributes got = getPosesoCommandAttributes(a.code[0], a.code[1]);
        EXPECT_EQ(got.dtmf, a.dtmf) << a.code;
        EXPECT_EQ(got.network, a.network) << a.code;
        EXPECT_EQ(got.argumentLength, a.length) << a.code;
    }
    EXPECT_EQ(ascii2hex('F'), 15);
    // A lower-case letter is not taken as a digit and gives 0, with no sign of an error.
    EXPECT_EQ(ascii2hex('f'), 0);
    EXPECT_EQ(ascii2hex('7'), 7);
    EXPECT_EQ(hexstr2int("02C", 3), 44u);
    EXPECT_EQ(hexstr2int("FFFFFFFFFF", 10), 0xFFFFFFFFu); // eight characters at most
    EXPECT_EQ(decstr2int("2612", 4), 2612u);
    EXPECT_EQ(decstr2int2("09"), 9u);
    // The second argument is a power of ten: 3 times 100.
    EXPECT_EQ(char2int('3', 2), 300u);
}

TEST_F(IncomeMessages, TheLogHoldsNoSecret)
{
    vtllog::Capture log;
    // Name and password have 12 characters each. With the 48 in front they make the 72 that PF
    // takes, so the frame is accepted and the masking is really exercised.
    const std::string credentials = "srvuser12345"
                                    "Pa55w0rdXyZq";
    Frame update;
    update.code = "PF";
    update.arguments = std::string(48, 'h') + credentials;
    Frame service;
    service.code = "RE";
    service.arguments = "0123456789"
                        "S3rv1cePa55w" +
                        std::string(20, '0');
    Frame broker;
    broker.code = "M2";
    // Two digits, then two blank-filled fields of 40 characters: 13 + 27 for the login and 12 + 28
    // for the password.
    broker.arguments =
        "01" + std::string("brokerLogin77") + std::string(27, ' ') + "Br0kerSecret" + std::string(28, ' ');
    Frame certificate;
    certificate.code = "CF";
    // Two digits, the path filled to 40 characters, then the token filled to 36.
    certificate.arguments = "00" + std::string("/certs/panel.pem") + std::string(24, ' ') + "T0kenOfTheDownl0ad" +
                            std::string(18, ' ');
    Frame wrongCode;
    wrongCode.dtmf = "0000";
    EXPECT_EQ(process(certificate.text()), 0u);
    EXPECT_EQ(process(update.text()), 0u);
    EXPECT_EQ(process(service.text()), 0u);
    EXPECT_EQ(process(broker.text()), 0u);
    EXPECT_EQ(process(wrongCode.text()), 3u);
    for (const char *key = "214321"; *key != '\0'; ++key) {
        MESSENGER_ProcessIncomeDTMFdigit(*key);
    }
    settled();

    EXPECT_TRUE(log.contains("Incoming Data: SDES"));
    // The run of X is as long as the 24 credential characters of PF: the frame is still logged,
    // with that part masked.
    EXPECT_TRUE(log.contains(std::string(24, 'X')));
    EXPECT_TRUE(log.contains("Bad dtmf"));
    // Each value is searched for by itself, since a search for the joined credentials would miss a
    // leak of one half.
    for (const std::string &secret :
         {std::string(kDtmfCode), credentials.substr(0, 12), credentials.substr(12), std::string("S3rv1cePa55w"),
          std::string("brokerLogin77"), std::string("Br0kerSecret"), std::string("T0kenOfTheDownl0ad")}) {
        EXPECT_TRUE(log.noneContains(secret)) << secret;
    }
}

// ---- The panel clock follows the station ------------------------------------------------

namespace {

// Adds what a clock change needs: the zone name comes from panel_config, and the zone file must
// exist under the temporary board root.
class StationClock : public IncomeMessages {
  protected:
    void SetUp() override
    {
        // Clears database state left by an earlier test before this one gets its own fixture,
        // which the zone update below then changes.
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        IncomeMessages::SetUp();
        ASSERT_FALSE(
            board.copyHostFile("/usr/share/zoneinfo/Europe/Paris", std::string(VTLUTILS_TIMEZONE_DIR) + "Europe/Paris")
                .empty())
            << "tzdata missing";
        ASSERT_EQ(transact_fast("UPDATE panel_config SET localization_timeZone = 'Europe/Paris'"), 0u);
    }
    void TearDown() override
    {
        IncomeMessages::TearDown();
        db_cleanup();
        // TZ belongs to the whole process. Removing it and calling tzset keeps Paris time out of
        // later tests.
        unsetenv("TZ");
        tzset();
    }
};

// The date field that says a UTC time (its minute), with the station's
// offset in hours: the panel adds the offset to the station's time.
std::string dateField(int64_t utc, int offsetHours)
{
    // The offset is taken off here because the panel adds it back: 10:02 UTC with offset 1 is sent
    // as 09:02. With offset -3 it is sent as 13:02, after a leading 1 and 03.
    const time_t local = static_cast<time_t>(utc - offsetHours * 3600);
    struct tm t {};
    gmtime_r(&local, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%c%02d%02d%02d%02d%02d%02d", offsetHours < 0 ? '1' : '0',
                  offsetHours < 0 ? -offsetHours : offsetHours, t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
    return text;
}

} // namespace

TEST_F(StationClock, SetWhenMoreThanNinetySecondsOff)
{
    // The station's minute is read with 30 seconds: 10:02 is 10:02:30, 91 s
    // ahead of a panel at 10:00:59; ack frames carry it.
    clock.advance(29000);
    Frame ahead;
    ahead.type = 'Z';
    ahead.date = dateField(kNow + 90, 1); // "0012612140902": 09:02 + 1 h
    EXPECT_EQ(ahead.date, "0012612140902");
    EXPECT_EQ(process(ahead.text()), 1u);
    EXPECT_EQ(board_time(), kNow + 120);

    const std::vector<paneltest::SpyRecord> records = settled();
    ASSERT_EQ(records.size(), 2u);
    // The new time goes out first, as command 8; the notice that the station's time was seen
    // follows it.
    EXPECT_EQ(records[0].topic, "Process/LTE_NET_TOPIC");
    EXPECT_EQ(records[0].command, 8u);
    EXPECT_EQ(records[0].topicId, 41u);
    EXPECT_EQ(records[0].data.size(), 50u);
    // Paris is one hour ahead of UTC in December, so 10:02:30 becomes 11:02:30, and +04 counts the
    // offset in quarter hours.
    EXPECT_EQ(std::string(records[0].data.begin(), records[0].data.end()), padded("26/12/14,11:02:30+04", 50));
    EXPECT_EQ(records[1].command, 7u);
    EXPECT_TRUE(records[1].data.empty());
    char link[256] = {};
    // readlink writes no terminator; the byte held back from it stays zero and ends the string.
    ASSERT_GT(readlink(board.path(VTLUTILS_TIMEZONE_LINK).c_str(), link, sizeof link - 1), 0);
    EXPECT_NE(std::string(link).find("Europe/Paris"), std::string::npos);

    // 90 seconds off either way (the panel at 10:03:00): left as it is.
    clock.advance(30000);
    for (int64_t off : {-90, 90}) {
        Frame near;
        near.type = 'Z';
        // The 30 seconds the panel assumes are taken off first. From 10:03:00, -90 sends 10:01,
        // read as 10:01:30, and +90 sends 10:04, read as 10:04:30. Both sit exactly on the limit,
        // which is not enough to set the clock.
        near.date = dateField(board_time() + off - 30, 0);
        EXPECT_EQ(process(near.text()), 1u);
        EXPECT_EQ(board_time(), kNow + 150) << off;
    }
    const std::vector<paneltest::SpyRecord> later = settled();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].command, 7u);
    EXPECT_EQ(later[1].command, 7u);

    // The cellular network sets the clock: a valid clock is left alone and
    // cellnetd is not told.
    shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork = 1;
    Frame far;
    far.type = 'Z';
    // Almost an hour off, far beyond the limit, so it is the setting above that holds the clock
    // back.
    far.date = dateField(kNow + 3600, 0);
    EXPECT_EQ(process(far.text()), 1u);
    EXPECT_EQ(board_time(), kNow + 150);
    EXPECT_TRUE(settled().empty());
}

// No driven clock is installed here, so the time comes from the machine, and the change must end
// up as a journal entry instead.
TEST(StationClockOnASimulatedBoard, TheClockChangeIsJournalledNotMade)
{
    paneltest::TempBoardRoot board;
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    shared_memory_s *shm = getSharedMemoryWritable();
    // A zeroed area also leaves synchronization from the cellular network off; with it on, the
    // station's date could be ignored as above.
    std::memset(shm, 0, sizeof *shm);
    const time_t before = time(nullptr);
    syncCPClockFromPosesa("+003001011200"); // 2030-01-01 12:00:30 UTC
    bool journalled = false;
    // Before the double colon, board means the namespace: that lookup passes over the local
    // variable of the same name.
    for (const board::JournalEntry &entry : board::journal()) {
        // rfind starting at 0 is a prefix test, so the whole seconds must match and the fraction
        // may be anything.
        journalled = journalled || (entry.seam == "set-clock" && entry.detail.rfind("1893499230.", 0) == 0);
    }
    EXPECT_TRUE(journalled);
    EXPECT_LT(time(nullptr) - before, 3600); // this machine's clock did not move
}
