// cloudlinkd as a process under the board's supervisor, in a network
// namespace with the cellular link up, against a real back-end broker (plain
// or TLS with certificates made for the test): the connection, deliveries
// acknowledged, refused and retried, recovery after the back-end goes away,
// and the system-log transfer.
#include "ChildProcess.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "OtherUser.h"
#include "ProgramBoard.h"
#include "RoadRecords.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "backend_frames.h"
#include "board_time.h"
#include "cloudlinkd_vtl.h"
#include "common_vtl.h"
#include "dialmgr_vtl.h"
#include "frontd_vtl.h"
#include "shmem.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The tests drive the running program from both sides: a spy on the board's own broker sends it
// requests and collects its records, and another on the back-end broker sees its publications and
// sends answers. SetUp fills the shared memory it reads, startBackEnd adds the port, and then the
// program is started; settings changed after that may come too late. Outcomes are judged by
// replies, published payloads, the connection status in shared memory and the logs. Spies keep
// what they received, so counts grow through a test.
const paneltest::BoardProgram kCloudlinkd{"CLOUDLINKD", "/customapps/bin/cloudlinkd", CLOUDLINKD_PATH,
                                          {},           {"POST_INIT_LOAD"},           false};

// The panel's identity gives these topic names (country Spain 724/ESP,
// account 001234, serial 00ABCDEF, SIM and provider 214 07).
const std::string kSec = "ESP/TORVA/21407:21407/SEC/0724001234/00ABCDEF";
const std::string kCom = "ESP/TORVA/21407:21407/COM/0724001234/00ABCDEF";
const std::string kTest = "ESP/TORVA/21407:21407/TEST/0724001234/00ABCDEF";
const std::string kStun = "ESP/TORVA/21407:21407/STUN/0724001234/00ABCDEF";
const std::string kDebug = "ESP/TORVA/21407:21407/DEBUG/0724001234/00ABCDEF";
const std::string kAck = "ESP/TORVA/ACK/0724001234/00ABCDEF";
// SetUp gives this id to the dialer on channel 2, the one that is answered; id 5 sits on channel 3
// and must stay without a reply.
constexpr uint8_t kDialer = 3;

// Runs the tool and fails the test when it takes over 60 seconds or exits with an error. The
// assertions return from this helper alone, not from its caller.
void openssl(const std::vector<std::string> &args)
{
    paneltest::ChildProcess run("/usr/bin/openssl", args);
    ASSERT_TRUE(run.wait(60s));
    ASSERT_EQ(run.exitCode(), 0) << run.output();
}

// Mirrors the reply record's three 32-bit words, as replies() copies the bytes straight into it;
// order and widths must stay. In the tests kind 0 says the request was accepted, kind 1 gives its
// outcome, and kind 2 says the retries ran out.
struct Reply {
    uint32_t kind, dialer, result;
    bool operator==(const Reply &o) const { return kind == o.kind && dialer == o.dialer && result == o.result; }
};

// Lets a failed comparison print the three words in place of raw bytes.
std::ostream &operator<<(std::ostream &out, const Reply &r)
{
    return out << "{" << r.kind << ", " << r.dialer << ", " << r.result << "}";
}

class CloudlinkdProcess : public ::testing::Test {
  protected:
    // Prepares the panel's data before the program exists, so that it finds them on its first
    // read. The back-end's port is still missing; startBackEnd sets it.
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        std::snprintf(shm->localization.localization_country, sizeof shm->localization.localization_country, "Spain");
        // Nine bytes: six digits, two written zeros and the literal's own terminator.
        std::memcpy(shm->accountNumber.accountNumber, "001234\0\0", 9);
        shm->panelParameters.panel_config_serialNumber = 0x00ABCDEF;
        for (noDBParameters_s *p : {&shm->noDBParameters}) {
            std::memcpy(p->_simMcc, "214", 4);
            std::memcpy(p->_simMnc, "07", 3);
            std::memcpy(p->_providerMcc, "214", 4);
            std::memcpy(p->_providerMnc, "07", 3);
            p->_isCellularRegistered = 1;
            // Must start at 0, because startLink takes a 1 here as the sign that the program has
            // connected.
            p->_mqttConnStatus = 0;
        }
        for (int slot = 0; slot < MQTT_BACKEND_TOPIC_SLOTS; ++slot) {
            shm->mqttTopics[slot].topic_name[0] = '\0';
        }
        mainBroker_s &b = shm->mainBroker;
        std::snprintf(b.server_address, sizeof b.server_address, "127.0.0.1");
        b.server_keep_alive = 30;
        b.server_keep_alive_over_cellular = 30;
        b.server_pwd = 0;
        b.server_qos = 1;
        b.server_secure = 0;
        // With both ends of the range at 0, a random draw between them can only give 0.
        b.server_connectfaultrandomtimemin = 0;
        b.server_connectfaultrandomtimemax = 0;
        b.server_wifirestoreconnectretry = 600;
        b.server_mqtt_supported_interfaces = 1; // cellular only: the namespace's link
        shm->dialerConfig.mqtt_ackTimeout = 2;
        // Counts attempts, not repeats: an event left without an answer is published twice in all,
        // as the first test checks.
        shm->dialerConfig.mqtt_numberOfRetries = 2;
        shm->dialerConfig.mqtt_retryTimeout = 1;
        shm->dialerConfig.stunMqtt_mqttStunInterval = 0;
        shm->Dialers[0] = dialers_tbl_t{};
        shm->Dialers[0].dialers_id = kDialer;
        shm->Dialers[0].dialers_commType = 0;
        shm->Dialers[0].dialers_commChannel = 2;
        shm->Dialers[1] = dialers_tbl_t{};
        shm->Dialers[1].dialers_id = 5; // another provider's channel
        shm->Dialers[1].dialers_commChannel = 3;
        local = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        // Subscribed to everything before the program starts, so the records it sends on
        // connecting are kept as well.
        local->subscribe("#");
    }

    // Starts the broker and tells the program its port, so it must run before startLink. The extra
    // lines go into the broker's configuration; the TLS tests use them.
    void startBackEnd(const std::string &listenerLines = std::string())
    {
        backEnd = std::make_unique<paneltest::MosquittoBroker>(false, listenerLines);
        shm->mainBroker.server_port = static_cast<uint16_t>(backEnd->port());
    }
    // Must run before whatever publication a test wants to see, as a subscriber gets no earlier
    // messages unless they were retained.
    void watchBackEnd()
    {
        backSpy = std::make_unique<paneltest::SpySubscriber>(backEnd->port(), backEnd->host());
        backSpy->subscribe("ESP/#");
    }
    // Needs startBackEnd first. Connecting and subscribing are two steps, so it waits for both: an
    // answer published between them would be lost.
    void startLink()
    {
        board.start({kCloudlinkd});
        ASSERT_TRUE(paneltest::waitUntil([&] { return shm->noDBParameters._mqttConnStatus == 1; }, 60s))
            << board.programLogs();
        // Subscribed to the ACK topic: the back-end can answer.
        ASSERT_TRUE(backEnd->waitForLog(kAck, 30s)) << backEnd->log();
    }

    // True means that the request was published on the local broker, not that it was delivered;
    // the outcome comes through replies().
    bool deliver(uint32_t kind, uint8_t dialer, const std::string &content)
    {
        return local->publishRecord("Multicast/DIALER_MULTICAST_TOPIC", "DIALMGR",
                                    DIALER_MULTICAST_CMD_DELIVERY_REQUEST, TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC,
                                    sim::deliveryRequest(kind, dialer, content));
    }
    std::vector<Reply> replies() const
    {
        std::vector<Reply> out;
        for (const paneltest::SpyRecord &r : local->recordsOn("Process/DIAL_MANAGER")) {
            // The topic carries other records as well, such as the keep-alive event, so command,
            // size and sender are all checked. The size check also comes before the copy into the
            // fixed struct.
            if (r.command == DIAL_MANAGER_CMD_MQTT_REPLY && r.data.size() == DIALER_REPLY_SIZE &&
                r.sender == "MQTTCOM") {
                Reply x{};
                std::memcpy(&x, r.data.data(), sizeof x);
                out.push_back(x);
            }
        }
        return out;
    }
    // Counts all replies since the test began, not new ones. A request that is accepted and then
    // finished adds two, hence the steps 2, 4, 6 and 8 in the first test.
    bool waitReplies(size_t n, std::chrono::milliseconds limit = 30s) const
    {
        return paneltest::waitUntil([&] { return replies().size() >= n; }, limit);
    }
    // Gives the payloads byte for byte, with any terminating zero, in the order they arrived.
    std::vector<std::string> published(const std::string &topic) const
    {
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : backSpy->recordsOn(topic)) {
            out.emplace_back(r.raw.begin(), r.raw.end());
        }
        return out;
    }
    // Plays the back-end's part on the ACK topic. It goes out through backSpy, which must exist by
    // then.
    bool answer(bool ack)
    {
        const std::string frame = cloudlinkdtest::answerFrame(ack);
        return backSpy->publishRaw(kAck, std::vector<uint8_t>(frame.begin(), frame.end()));
    }

    // Members are destroyed in reverse order, so the spies go before the brokers they are
    // connected to.
    paneltest::ProgramBoard board;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<paneltest::SpySubscriber> local;
    std::unique_ptr<paneltest::MosquittoBroker> backEnd;
    std::unique_ptr<paneltest::SpySubscriber> backSpy;
};

// Four requests follow one another on the same link. Each is finished before the next outcome is
// checked, so the indexes into replies() are fixed: 0 and 1 for the alarm, 2 and 3 for the comfort
// event, 4 and 5 for the long one, 6 and 7 for the test event.
TEST_F(CloudlinkdProcess, DeliveriesAreAcknowledgedRefusedOrRetriedAndEachGetsItsFinalReply)
{
    startBackEnd();
    watchBackEnd();
    startLink();
    // The connection: LED manager told, the dial manager's keep-alive restarted
    // (the cellular link is registered).
    EXPECT_TRUE(paneltest::waitUntil([&] {
        const auto r = local->recordsOn("Process/LED_MANAGER_TOPIC");
        return std::any_of(r.begin(), r.end(), [](const paneltest::SpyRecord &x) { return x.command == 3; });
    }));
    EXPECT_TRUE(paneltest::waitUntil([&] {
        const auto r = local->recordsOn("Process/DIAL_MANAGER");
        return std::any_of(r.begin(), r.end(), [](const paneltest::SpyRecord &x) {
            return x.command == DIAL_MANAGER_CMD_STUN_EVENT && x.data.size() == STUN_EVENT_SIZE && x.data[0] == 255;
        });
    }));

    // A security event, acknowledged by the back-end.
    const std::string alarm = "SDES0431234 event BA 001";
    ASSERT_TRUE(deliver(DIALER_CONTENT_SECURITY, kDialer, alarm));
    // The answer may go out only after the publication: before that, no delivery is waiting for
    // it. It then has to arrive within the 2-second acknowledgement timeout.
    ASSERT_TRUE(paneltest::waitUntil([&] { return published(kSec).size() == 1; })) << board.programLogs();
    EXPECT_EQ(published(kSec).front(), alarm);
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(waitReplies(2)) << board.programLogs();
    EXPECT_EQ(replies(), (std::vector<Reply>{{0, kDialer, 0}, {1, kDialer, 0}}));
    // frontd showed the link busy around the publication (the end of it
    // follows the reply).
    std::vector<uint16_t> states;
    paneltest::waitUntil([&] {
        // Every poll reads all records again, so the list is emptied first; otherwise the same
        // states would be counted twice.
        states.clear();
        for (const paneltest::SpyRecord &r : local->recordsOn("Process/FRONTD_TOPIC")) {
            if (r.sender == "MQTTCOM" && r.data.size() == 2) {
                // The state is a 16-bit word with its low byte first: bytes 0x01 and 0x02 give
                // 0x0201.
                states.push_back(static_cast<uint16_t>(r.data[0] | r.data[1] << 8));
            }
        }
        return states.size() >= 2;
    });
    EXPECT_EQ(states, (std::vector<uint16_t>{FRONTD_STATE_GSM_BUSY_ON_STATE, FRONTD_STATE_GSM_BUSY_OFF_STATE}));

    // A comfort event refused by the back-end: failed at once, no retry.
    ASSERT_TRUE(deliver(DIALER_CONTENT_COMFORT, kDialer, "comfort event"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return published(kCom).size() == 1; }));
    // Answers with NACK. The final reply has kind 1 and the failed result, unlike kind 2, which
    // follows when no answer comes at all.
    ASSERT_TRUE(answer(false));
    ASSERT_TRUE(waitReplies(4));
    EXPECT_EQ(replies()[3], (Reply{1, kDialer, DIALER_RESULT_FAILED}));

    // Too long (301 characters): accepted, then failed; 300 would pass.
    ASSERT_TRUE(deliver(DIALER_CONTENT_SECURITY, kDialer, std::string(301, 'x')));
    ASSERT_TRUE(waitReplies(6));
    EXPECT_EQ(replies()[4], (Reply{0, kDialer, 0}));
    EXPECT_EQ(replies()[5], (Reply{1, kDialer, DIALER_RESULT_FAILED}));

    // Another provider's dialer gets no reply; a test event without any
    // answer is published twice (two attempts) and ends as retries exhausted.
    ASSERT_TRUE(deliver(DIALER_CONTENT_TEST, 5, "not ours"));
    ASSERT_TRUE(deliver(DIALER_CONTENT_TEST, kDialer, "periodic test"));
    // The longer limit leaves room for two attempts with 2-second acknowledgement timeouts and the
    // retry wait.
    ASSERT_TRUE(waitReplies(8, 60s)) << board.programLogs();
    EXPECT_EQ(replies()[6], (Reply{0, kDialer, 0}));
    EXPECT_EQ(replies()[7], (Reply{2, kDialer, 0}));
    // The result is not checked here; the comparison that follows fails with both lists shown.
    paneltest::waitUntil([&] { return published(kTest).size() >= 2; });
    EXPECT_EQ(published(kTest), (std::vector<std::string>{"periodic test", "periodic test"}));
    EXPECT_EQ(replies().size(), 8u);
    EXPECT_EQ(published(kSec).size(), 1u); // the long one never left
}

// Runs with the board's clock sped up and counts connections in the back-end's log, which tells a
// new session apart from a link that merely stayed up.
TEST_F(CloudlinkdProcess, TheLinkIsRebuiltOnRequestAndAfterTheBackEndReturns)
{
    // The clock is set up before the program starts, so its waits are scaled from the beginning.
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(10), 0);             // the 30-second wait after a loss passes in 3 s
    shm->dialerConfig.stunMqtt_mqttStunInterval = 5; // below the least: every 10 s (1 s here)
    startBackEnd();
    watchBackEnd();
    startLink();
    // The keep-alive record goes out on the STUN topic, 73 bytes each.
    ASSERT_TRUE(paneltest::waitUntil([&] { return published(kStun).size() >= 2; })) << board.programLogs();
    EXPECT_EQ(published(kStun).front().size(), 73u);
    EXPECT_EQ(published(kStun).front().substr(32, 6), std::string("001234"));
    // The spy's own connection is in this count too, so the test compares with a starting value
    // and not with a fixed number.
    auto connections = [&] { return backEnd->countInLog("New client connected"); };
    const int first = connections();
    auto command = [&](const char *sender, uint16_t code, const std::string &text) {
        // The text is sent with its terminating zero, so "0" travels as two bytes.
        return local->publishRecord("Process/MQTTCOM_TOPIC", sender, code, TOPIC_MQTTCOM_TOPIC,
                                    std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1));
    };
    // Mains lost while the link runs over cellular: nothing to change. Then
    // the messenger asks for a reconnection: the same interface, one new
    // session (the requests are taken in order).
    ASSERT_TRUE(command("PWRMNG", MQTT_CMD_POWER_OUTAGE_AND_RESTORATION, "0"));
    ASSERT_TRUE(command("MESSENG", MQTT_CMD_APP_EVENT, MQTT_CMD_TEXT_RECONNECT));
    ASSERT_TRUE(paneltest::waitUntil([&] { return connections() > first; }, 60s)) << board.programLogs();
    // The first mention came from startLink; the second shows that the new session subscribed
    // again, without which answers would no longer arrive.
    ASSERT_TRUE(paneltest::waitUntil([&] { return backEnd->countInLog(kAck) >= 2; })); // subscribed again
    // Exactly one more: the mains record before it caused no connection of its own.
    EXPECT_EQ(connections(), first + 1);
    EXPECT_EQ(shm->noDBParameters._mqttConnStatus, 1);

    // The back-end goes away: the link is marked down and the LED manager told.
    backEnd->stop();
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->noDBParameters._mqttConnStatus == 0; }, 60s))
        << board.programLogs();
    EXPECT_TRUE(paneltest::waitUntil([&] {
        const auto r = local->recordsOn("Process/LED_MANAGER_TOPIC");
        return std::any_of(r.begin(), r.end(), [](const paneltest::SpyRecord &x) { return x.command == 2; });
    }));
    // It returns: the link comes back by itself.
    const int before = connections();
    backEnd->start();
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->noDBParameters._mqttConnStatus == 1; }, 90s))
        << board.programLogs();
    EXPECT_GT(connections(), before);
}

// Lines are sent before, during and after a transfer, and the final comparison of the whole DEBUG
// topic shows which got through. The waits between the steps matter, as the spy's publish returns
// before the program has acted on the record.
TEST_F(CloudlinkdProcess, SystemLogLinesReachTheDebugTopicOnlyWhileATransferRuns)
{
    startBackEnd();
    watchBackEnd();
    startLink();
    auto control = [&](uint32_t subcommand, uint32_t minutes) {
        // The control record is two 32-bit words, 8 bytes in host order: the subcommand and the
        // minutes.
        const uint32_t words[2] = {subcommand, minutes};
        return local->publishRecord("Process/MQTTCOM_TOPIC", "MESSENG", MQTT_CMD_SYSTEM_LOGS, TOPIC_MQTTCOM_TOPIC,
                                    std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(words),
                                                         reinterpret_cast<const uint8_t *>(words) + 8));
    };
    auto line = [&](const std::string &text) {
        return local->publishRecord("Process/MQTTCOM_TOPIC", "SYSLOG", MQTT_CMD_SYSTEM_LOG_LINE, TOPIC_MQTTCOM_TOPIC,
                                    std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1));
    };
    ASSERT_TRUE(line("before any transfer"));
    ASSERT_TRUE(control(MQTT_SYSLOG_START, 5));
    // 0 means no transfer and 1 a permanent one, so a real end time is above 1.
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelStatus.mqttSystemLogsExpire_time > 1; }));
    const int32_t expiry = shm->controlPanelStatus.mqttSystemLogsExpire_time;
    // 5 minutes are 300 seconds from now; the tolerance of 30 covers the time between the two
    // clock readings.
    EXPECT_NEAR(expiry, static_cast<int32_t>(std::time(nullptr)) + 300, 30);
    ASSERT_TRUE(line("first line"));
    ASSERT_TRUE(line(std::string(600, 'y')));
    // Both lines must have arrived before the stop is sent, or the stop could overtake them in the
    // sending queue.
    ASSERT_TRUE(paneltest::waitUntil([&] { return published(kDebug).size() == 2; })) << board.programLogs();
    ASSERT_TRUE(control(MQTT_SYSLOG_STOP_TRANSFER, 0));
    // Waits until the stop has taken effect, so the next line is surely sent after it.
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelStatus.mqttSystemLogsExpire_time == 0; }));
    ASSERT_TRUE(line("after the stop"));
    // Permanent from 14400 minutes on; the marker line shows the order.
    ASSERT_TRUE(control(MQTT_SYSLOG_START, 20000));
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelStatus.mqttSystemLogsExpire_time == 1; }));
    ASSERT_TRUE(line("marker"));
    // The marker was sent after "after the stop", so if that line had passed, it would stand
    // before the marker and break the count of three.
    ASSERT_TRUE(paneltest::waitUntil([&] { return published(kDebug).size() == 3; })) << board.programLogs();
    // Lengths include the terminating zero: 10 + 1 for "first line" and 6 + 1 for "marker". The
    // 600-character line is cut to 499 characters and a zero, filling the 500-byte text field.
    EXPECT_EQ(published(kDebug), (std::vector<std::string>{std::string("first line", 11), std::string(499, 'y') + '\0',
                                                           std::string("marker", 7)}));
}

// The back-end over TLS: an authority of its own, the server's certificate
// and the panel's client certificate signed by it, and another authority
// that signed nothing. The spy uses a second, plain listener.
class CloudlinkdTls : public CloudlinkdProcess {
  protected:
    // Builds the certificates, starts the back-end with them and installs the client's pair. The
    // authority file is left out, because the tests differ in it: they call trust() or place their
    // own before starting the program.
    void SetUp() override
    {
        CloudlinkdProcess::SetUp();
        // A fatal failure or a skip in the base SetUp returns only from that call, so it must be
        // checked before going on with a half-prepared fixture.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        dir = board.board().path("/certs/");
        board.board().writeFile("/certs/ext.cnf", "subjectAltName=IP:127.0.0.1\n");
        // "ca" must exist before the signedBy calls, which use its key.
        authority("ca");
        authority("other");
        signedBy("server", "127.0.0.1");
        signedBy("client", "0724001234");
        spyPort = paneltest::freeLoopbackPort();
        // Mosquitto applies such options to the listener they follow. The TLS lines therefore come
        // first, for the broker's main port, and the "listener" line then opens a second port
        // without them.
        startBackEnd("cafile " + dir + "ca.crt\ncertfile " + dir + "server.crt\nkeyfile " + dir + "server.key\n" +
                     "require_certificate true\ntls_version tlsv1.2\nlistener " + std::to_string(spyPort) +
                     " 127.0.0.1\n");
        // Replaces watchBackEnd, which would use the main port, where a client certificate is
        // required.
        backSpy = std::make_unique<paneltest::SpySubscriber>(spyPort, "127.0.0.1");
        backSpy->subscribe("ESP/#");
        board.board().writeFile("/tmp/certificates/crt/publick_key_filename", paneltest::readFile(dir + "client.crt"));
        board.board().writeFile("/tmp/certificates/key/private_key_filename", paneltest::readFile(dir + "client.key"));
        // Overrides the 0 set by the base SetUp, so it must come after that call and before the
        // program starts.
        shm->mainBroker.server_secure = 1;
    }
    // Makes a self-signed certificate with an unencrypted key, so no step asks for a passphrase.
    // It is valid for two days, enough for one run.
    void authority(const std::string &name)
    {
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 dir + name + ".key", "-out", dir + name + ".crt", "-days", "2", "-subj", "/CN=Test " + name});
    }
    // Makes a key and a request, then has "ca" sign it, whatever the name. The address from
    // ext.cnf goes into the client's certificate as well.
    void signedBy(const std::string &name, const std::string &cn)
    {
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 dir + name + ".key", "-out", dir + name + ".csr", "-subj", "/CN=" + cn});
        openssl({"x509", "-req", "-in", dir + name + ".csr", "-CA", dir + "ca.crt", "-CAkey", dir + "ca.key",
                 "-CAcreateserial", "-out", dir + name + ".crt", "-days", "2", "-extfile", dir + "ext.cnf"});
    }
    // The connection attempts that failed so far (cloudlinkd's log).
    size_t failures() const
    {
        const std::string logs = board.programLogs();
        size_t n = 0;
        // The search resumes one character past the last hit, so the loop moves on and ends with
        // the log.
        for (size_t at = logs.find("[APP] failed connecting"); at != std::string::npos;
             at = logs.find("[APP] failed connecting", at + 1)) {
            ++n;
        }
        return n;
    }
    // Installs the named authority as the one the program checks the server against. "ca" signed
    // the server's certificate, "other" did not.
    void trust(const std::string &name)
    {
        board.board().writeFile("/tmp/certificates/ca/certificate_authority_filename",
                                paneltest::readFile(dir + name + ".crt"));
    }

    std::string dir;
    int spyPort = 0;
};

// Shows that the TLS setup works when everything fits, so the refusals in the tests below can be
// put down to the one thing each of them changes.
TEST_F(CloudlinkdTls, TheStoredAuthorityAndClientCertificateCarryADelivery)
{
    trust("ca");
    startLink();
    ASSERT_TRUE(deliver(DIALER_CONTENT_SECURITY, kDialer, "alarm over TLS"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return published(kSec).size() == 1; })) << board.programLogs();
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(waitReplies(2)) << board.programLogs();
    EXPECT_EQ(replies()[1], (Reply{1, kDialer, 0}));
}

TEST_F(CloudlinkdTls, AServerOfAnotherAuthorityIsRefused)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(30), 0); // the first request's 60-second wait passes in 2 s
    trust("other");
    // Started directly, because startLink would wait for a connection that must not come about.
    board.start({kCloudlinkd});
    // Two failures show that the program tries again after the first refusal.
    ASSERT_TRUE(paneltest::waitUntil([&] { return failures() >= 2; }, 60s)) << board.programLogs();
    // A delivery meanwhile is answered as failed, not left waiting.
    ASSERT_TRUE(deliver(DIALER_CONTENT_SECURITY, kDialer, "alarm"));
    // The first reply accepts the request and the second ends it as failed. The limit is in real
    // time, not in the sped-up clock's.
    ASSERT_TRUE(waitReplies(2, 90s)) << board.programLogs();
    EXPECT_EQ(replies()[1], (Reply{1, kDialer, DIALER_RESULT_FAILED}));
    EXPECT_EQ(shm->noDBParameters._mqttConnStatus, 0);
    EXPECT_EQ(backEnd->countInLog("as 07241234"), 0); // never connected
}

// "/tmp/certificates" made first by another user, who puts there the
// authority and client certificate it chooses (here the very ones the
// back-end trusts): paho is never handed them, so no link is made.
TEST_F(CloudlinkdTls, ACertificatesFolderAnotherUserMadeFirstIsNeverTrusted)
{
    const std::string theirs = board.board().path("/tmp/certificates");
    // SetUp has already put the client's files here as the test's own user, so the folder is
    // removed for the other user to create.
    std::filesystem::remove_all(theirs);
    // Like a usual /tmp: anyone may create entries, and the sticky bit keeps users from removing
    // those of others.
    ASSERT_EQ(chmod(board.board().path("/tmp").c_str(), 01777), 0);
    // The empty name makes the top folder first, as the three others lie inside it.
    for (const char *folder : {"", "/ca", "/crt", "/key"}) {
        ASSERT_TRUE(paneltest::makeAsOtherUser(theirs + folder, std::nullopt));
    }
    // The contents are the valid set, with the right authority, so only the ownership of the files
    // can be the reason for the refusal.
    for (const auto &[from, to] : {std::make_pair("ca.crt", "/ca/certificate_authority_filename"),
                                   std::make_pair("client.crt", "/crt/publick_key_filename"),
                                   std::make_pair("client.key", "/key/private_key_filename")}) {
        ASSERT_TRUE(paneltest::makeAsOtherUser(theirs + to, paneltest::readFile(dir + from)));
    }
    board.start({kCloudlinkd});
    ASSERT_TRUE(board.waitLogged("[APP] no TLS connection without the panel's own TLS files", 1, 30s))
        << board.programLogs();
    // One second is enough, as the program has already given up by now.
    EXPECT_TRUE(board.waitLogged("The TLS file /tmp/certificates/ca/certificate_authority_filename is not the "
                                 "panel's own: Operation not permitted",
                                 1, 1s))
        << board.programLogs();
    EXPECT_EQ(shm->noDBParameters._mqttConnStatus, 0);
    EXPECT_EQ(backEnd->countInLog("as 07241234"), 0); // never connected
}

TEST_F(CloudlinkdTls, AServerAskedForByANameItsCertificateLacksIsRefused)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(30), 0); // the waits between attempts pass in about a second
    // The authority is the right one, so the mismatch of names is all that is left to refuse.
    trust("ca");
    // "localhost" reaches the same server, whose certificate names only 127.0.0.1.
    std::snprintf(shm->mainBroker.server_address, sizeof shm->mainBroker.server_address, "localhost");
    board.start({kCloudlinkd});
    // Three failed attempts show that the refusal persists and was not a single failure at
    // start-up.
    ASSERT_TRUE(paneltest::waitUntil([&] { return failures() >= 3; }, 90s)) << board.programLogs();
    EXPECT_EQ(shm->noDBParameters._mqttConnStatus, 0);
    EXPECT_EQ(backEnd->countInLog("as 07241234"), 0); // never connected
}

} // namespace
