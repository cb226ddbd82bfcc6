// cloudlinkd's parts in the test process: names and identities, the STUN
// record, the monitor's reconnection decisions, the error handler, the
// system-log expiry and the Wi-Fi probe's NTP exchange (in the test's network
// namespace).
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "backend_frames.h"
#include "boardenv.h"
#include "cloudlinkd.h"
#include "cloudlinkd_syslogs.h"
#include "cloudlinkd_vtl.h"
#include "db.h"
#include "dialmgr_vtl.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_net.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// ---- the back-end client under watch ---------------------------------------------------
// This executable is linked with --wrap for paho's create, destroy and send
// and for mq_receive (CMakeLists.txt). A destroyed client is remembered until
// a create hands its address out again; a send with one fails the test
// instead of reaching freed memory. A test may also park the next receive
// of a queue (the system-log sender's) and answer a send from inside it.
namespace watch {

// Guards destroyed, parkNextReceive and parked, which the wrappers below touch from whichever
// thread calls paho or the queue. afterSend lies outside it.
std::mutex mutex;
// Serves both directions: a receiver announces that it is parked, and release() wakes it. Waiters
// therefore test a predicate instead of trusting a wake-up.
std::condition_variable changed;
// Holds handle values for comparison only; nothing here dereferences them.
std::set<MQTTAsync> destroyed;
// Stays set until release(), so a receive on any queue that starts in the meantime parks as well.
// A test sets it under the mutex.
bool parkNextReceive = false;
// True while a receiver is held. The test waits for it to become true, the receiver for it to
// become false.
bool parked = false;
// Runs on the sending thread after a send the client took.
std::function<void(const char *topic)> afterSend;

void forget(MQTTAsync handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    destroyed.erase(handle);
}

// Counts addresses, not destroy calls: an entry disappears as soon as a create returns the same
// address.
size_t destroyedCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed.size();
}

// Clears both flags before waking. With parkNextReceive still set the receiver's next read would
// park again, and with parked still set the woken thread would go back to sleep. Does nothing
// harmful when no receiver is parked.
void release()
{
    std::lock_guard<std::mutex> lock(mutex);
    parkNextReceive = false;
    parked = false;
    changed.notify_all();
}

} // namespace watch

extern "C" {
// With --wrap the linker sends calls of X to __wrap_X and resolves __real_X to the library's own
// function. The names must match exactly, hence the C linkage, and the signatures must stay those
// of the library.
int __real_MQTTAsync_create(MQTTAsync *, const char *, const char *, int, void *);
int __real_MQTTAsync_createWithOptions(MQTTAsync *, const char *, const char *, int, void *, MQTTAsync_createOptions *);
void __real_MQTTAsync_destroy(MQTTAsync *);
int __real_MQTTAsync_sendMessage(MQTTAsync, const char *, const MQTTAsync_message *, MQTTAsync_responseOptions *);
ssize_t __real_mq_receive(mqd_t, char *, size_t, unsigned *);

int __wrap_MQTTAsync_create(MQTTAsync *handle, const char *uri, const char *id, int kind, void *context)
{
    const int rc = __real_MQTTAsync_create(handle, uri, id, kind, context);
    // Only after the real create does *handle hold the new address. Without this a new client
    // placed where an old one was would be reported as destroyed.
    watch::forget(*handle);
    return rc;
}

int __wrap_MQTTAsync_createWithOptions(MQTTAsync *handle, const char *uri, const char *id, int kind, void *context,
                                       MQTTAsync_createOptions *options)
{
    const int rc = __real_MQTTAsync_createWithOptions(handle, uri, id, kind, context, options);
    watch::forget(*handle);
    return rc;
}

void __wrap_MQTTAsync_destroy(MQTTAsync *handle)
{
    // Copied first, because paho's destroy sets the caller's handle to null.
    const MQTTAsync gone = handle != nullptr ? *handle : nullptr;
    __real_MQTTAsync_destroy(handle);
    // Taken after the real destroy has returned, so paho's own shutdown never runs under this
    // mutex.
    std::lock_guard<std::mutex> lock(watch::mutex);
    if (gone != nullptr) {
        watch::destroyed.insert(gone);
    }
}

int __wrap_MQTTAsync_sendMessage(MQTTAsync handle, const char *topic, const MQTTAsync_message *message,
                                 MQTTAsync_responseOptions *options)
{
    {
        // The inner block drops the lock before the real send and before afterSend, so neither can
        // deadlock on it.
        std::lock_guard<std::mutex> lock(watch::mutex);
        if (watch::destroyed.count(handle) != 0) {
            // ADD_FAILURE records the failure without ending the test, and the sender gets an
            // ordinary paho error code to carry on with.
            ADD_FAILURE() << "a send on " << topic << " with a destroyed client";
            return MQTTASYNC_FAILURE;
        }
    }
    const int rc = __real_MQTTAsync_sendMessage(handle, topic, message, options);
    // The hook sees accepted sends on every topic and has to filter for itself. It runs before the
    // sender learns the result, which lets a test place an event inside the send.
    if (rc == MQTTASYNC_SUCCESS && watch::afterSend) {
        watch::afterSend(topic);
    }
    return rc;
}

// Parks before the real receive, so messages sent in the meantime stay in the queue and are read
// only after release().
ssize_t __wrap_mq_receive(mqd_t queue, char *buffer, size_t size, unsigned *priority)
{
    {
        std::unique_lock<std::mutex> lock(watch::mutex);
        if (watch::parkNextReceive) {
            watch::parked = true;
            watch::changed.notify_all();
            // The wait gives up the mutex while it sleeps; otherwise the test could neither see
            // parked nor call release().
            watch::changed.wait(lock, [] { return !watch::parked; });
        }
    }
    return __real_mq_receive(queue, buffer, size, priority);
}
}

namespace {

// Gives each test a temporary board with a fixture database and shared memory that holds a known
// panel identity. The expected ids, topics and record bytes in the tests derive from the values
// set here.
class CloudlinkdTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // These values are written after the tables have been reflected into shared memory, so
        // that they are the ones the tests see.
        std::snprintf(shm->localization.localization_country, sizeof shm->localization.localization_country, "Spain");
        setAccount("001234");
        // Has a zero top byte on purpose of the format: topics must show it as eight hex digits,
        // 00ABCDEF.
        shm->panelParameters.panel_config_serialNumber = 0x00ABCDEF;
        noDBParameters_s &p = shm->noDBParameters;
        // The sizes count the terminator: three digits and a zero make 4, two digits and a zero
        // make 3.
        std::memcpy(p._simMcc, "214", 4);
        std::memcpy(p._simMnc, "07", 3);
        std::memcpy(p._providerMcc, "208", 4); // roaming: another network serves
        std::memcpy(p._providerMnc, "10", 3);
        // An empty name counts as generated, so mqtt_topicsAutogen() may fill every slot that a
        // test does not set itself.
        for (int slot = 0; slot < MQTT_BACKEND_TOPIC_SLOTS; ++slot) {
            shm->mqttTopics[slot].topic_name[0] = '\0';
        }
    }
    void TearDown() override { db_cleanup(); }
    // Clears the whole field first, so a short account leaves no digits of a longer one behind, as
    // with 0000 after 1234567. The copy brings no terminator of its own, so the account must be
    // shorter than the field.
    void setAccount(const char *account)
    {
        std::memset(shm->accountNumber.accountNumber, 0, sizeof shm->accountNumber.accountNumber);
        std::memcpy(shm->accountNumber.accountNumber, account, std::strlen(account));
    }
    std::string slot(int i) const { return shm->mqttTopics[i].topic_name; }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

TEST_F(CloudlinkdTest, PanelIdClientIdAndTopicNamesComeFromThePanelsIdentity)
{
    struct Case {
        const char *account;
        const char *panelId;
        const char *clientId;
    };
    // Both ids begin with 0724 and drop the account's leading zeros, but only the panel id pads
    // again: 001234 becomes 1234, giving 0724 + 001234 and 0724 + 1234. An account of zeros keeps
    // a single 0 in the client id.
    const Case cases[] = {
        {"001234", "0724001234", "07241234"},      // leading zeros dropped, then padded to six
        {"1234", "0724001234", "07241234"},        // the same panel id as with the zeros
        {"1234567", "07241234567", "07241234567"}, // not padded
        {"0000", "0724000000", "07240"},
    };
    for (const Case &c : cases) {
        setAccount(c.account);
        EXPECT_EQ(cloudlinkd_panelId(shm), c.panelId) << c.account;
        char id[CLOUDLINKD_CLIENT_ID_SIZE] = {};
        EXPECT_EQ(GenUniqueMQTTClientName(id, sizeof id), 0);
        EXPECT_STREQ(id, c.clientId) << c.account;
    }
    // A null buffer is reported with its own code, where success is 0.
    EXPECT_EQ(GenUniqueMQTTClientName(nullptr, 24), 2);

    setAccount("001234");
    // The command topic ends with the panel id and names no interface. The acknowledgement topic
    // adds the serial number, and the STUN, SEC and DEBUG topics also have a segment for the link
    // in use.
    EXPECT_EQ(genTopicPerIface(MQTT_TOPIC_CMD, "wlan0"), "ESP/TORVA/CMD/0724001234");
    EXPECT_EQ(genTopicPerIface(MQTT_TOPIC_ACK, "wlan0"), "ESP/TORVA/ACK/0724001234/00ABCDEF");
    EXPECT_EQ(genTopicPerIface(MQTT_TOPIC_STUN, "wlan0"), "ESP/TORVA/WIFI/STUN/0724001234/00ABCDEF");
    EXPECT_EQ(genTopicPerIface(MQTT_TOPIC_SEC, "eth0"), "ESP/TORVA/ETH/SEC/0724001234/00ABCDEF");
    // Over the cellular link: the SIM's network, a colon, the serving one.
    EXPECT_EQ(genTopicPerIface(MQTT_TOPIC_SEC, "rmnet_data0"), "ESP/TORVA/21407:20810/SEC/0724001234/00ABCDEF");
    // An interface that is not recognised still gives a complete topic, with a question mark as
    // its link segment.
    EXPECT_EQ(genTopicPerIface(MQTT_TOPIC_DEBUG, "ppp0"), "ESP/TORVA/?/DEBUG/0724001234/00ABCDEF");
    EXPECT_STREQ(getVerboseType(7), "INVALID");
}

TEST_F(CloudlinkdTest, GeneratedTopicsFollowTheInterfaceAndConfiguredOnesAreKept)
{
    // Set before the first generation, so both calls below meet a name that is neither empty nor
    // generated.
    std::snprintf(shm->mqttTopics[MQTT_TOPIC_COM].topic_name, MQTT_TOPIC_NAME_SIZE, "%s", "custom/comfort");
    mqtt_topicsAutogen("wlan0");
    EXPECT_EQ(slot(MQTT_TOPIC_SEC), "ESP/TORVA/WIFI/SEC/0724001234/00ABCDEF");
    EXPECT_EQ(slot(MQTT_TOPIC_CMD), "ESP/TORVA/CMD/0724001234");
    EXPECT_EQ(slot(MQTT_TOPIC_COM), "custom/comfort");
    // The SEC slot is no longer empty by now, so it can only follow the interface if its earlier
    // content is recognised as generated.
    mqtt_topicsAutogen("eth0");
    EXPECT_EQ(slot(MQTT_TOPIC_SEC), "ESP/TORVA/ETH/SEC/0724001234/00ABCDEF");
    EXPECT_EQ(slot(MQTT_TOPIC_ACK), "ESP/TORVA/ACK/0724001234/00ABCDEF");
    EXPECT_EQ(slot(MQTT_TOPIC_COM), "custom/comfort");
    EXPECT_TRUE(isTopicNameAutoGenerated("", "0724001234", "00ABCDEF"));
    // The command name is not recognised as generated. It has no interface segment, so it stays
    // right when the link changes.
    EXPECT_FALSE(isTopicNameAutoGenerated("ESP/TORVA/CMD/0724001234", "0724001234", "00ABCDEF"));
}

TEST_F(CloudlinkdTest, TheStunRecordCarriesTheAccountTheNetworkAndTheLinkState)
{
    // Five digits put the terminator at index 5, which leaves index 6 free for a byte that shows
    // whether the copy stops at the terminator.
    setAccount("12345");
    shm->accountNumber.accountNumber[6] = 'Q'; // the bytes after the terminator go along
    noDBParameters_s &p = shm->noDBParameters;
    p._radioTech = 3;
    p._csqLevel = 17;
    p._signalQualityValue = 5;
    p._stunSrvPortInUse = 3478;
    shm->wifi.wifiRssi = -60;
    cloudlinkdDataObj data{};
    MQTT_BuildStunKeepAlive(&data);
    const uint8_t *r = data.stunRecord;
    // Type 1 and length 33. The length counts what follows the 20-byte header up to byte 52: 8
    // bytes for the first attribute, 4 + 8 for the account and 4 + 9 for the link state. The
    // address, port and Wi-Fi level from byte 53 on lie beyond it.
    const uint8_t head[] = {0x00, 0x01, 0x00, 33};
    EXPECT_EQ(0, std::memcmp(r, head, sizeof head));
    // A complete attribute of type 3 with a 4-byte value of 6, then the head of type 6 announcing
    // the 8 account bytes at offset 32.
    const uint8_t change[] = {0x00, 0x03, 0x00, 0x04, 0, 0, 0, 6, 0x00, 0x06, 0x00, 0x08};
    EXPECT_EQ(0, std::memcmp(r + 20, change, sizeof change));
    EXPECT_EQ(0, std::memcmp(r + 32, "12345\0Q\0", 8));
    const uint8_t state[] = {0x00, 0x08, 0x00, 0x09};
    EXPECT_EQ(0, std::memcmp(r + 40, state, sizeof state));
    // The serving network, not the SIM's: 208 and 10, with a zero in front to fill six characters.
    EXPECT_EQ(0, std::memcmp(r + 44, "020810", 6));
    EXPECT_EQ(r[51], 17);
    EXPECT_EQ(r[52], 5);
    // The negative level goes out as one two's complement byte: -60 becomes 196.
    EXPECT_EQ(r[71], static_cast<uint8_t>(-60));
    EXPECT_EQ(r[72], 0);
    char address[16] = {};
    // Whether the cellular interface has an address depends on where the test runs, so both forms
    // of the record are checked.
    if (get_device_ip("rmnet_data0", address) == 0) {
        // In the test's namespace the cellular link has 198.51.100.2.
        EXPECT_EQ(r[50], 2); // technology 3 less one
        // Each part of the address is padded to three digits, which makes 15 characters; the
        // sixteenth byte compared is the terminator.
        EXPECT_EQ(0, std::memcmp(r + 53, "198.051.100.002", 16));
        // High byte first: 3478 is 13 * 256 + 150, so the bytes are 13 and 150.
        EXPECT_EQ(r[69] << 8 | r[70], 3478);
    } else {
        EXPECT_EQ(r[50], 0);
        // Without an address the field holds sixteen '0' characters, not zero bytes, while the
        // port below is binary zero.
        EXPECT_EQ(0, std::memcmp(r + 53, "0000000000000000", 16));
        EXPECT_EQ(r[69] | r[70], 0);
    }
    // Each byte becomes two characters, so byte 32 starts at character 64. Most visible in the
    // length: 33 is written as 21 in hex. In the account field each byte is an underscore and its
    // character, and a zero byte is two underscores.
    const std::string text = MQTT_ConvertStunToTextInBuff(r);
    EXPECT_EQ(text.substr(0, 8), "00010021");
    EXPECT_EQ(text.substr(64, 16), "_1_2_3_4_5___Q__"); // bytes 32 to 39 as characters
}

TEST(CloudlinkdDecisions, ReconnectionRequestsAreTakenOrDiscardedByWhatTheyChange)
{
    using A = ReconnectDecision::Action;
    // interfaces is a set of bits: the MQ_MSG rows show 1 leading to rmnet_data0, 2 to wlan0 and 0
    // to no interface at all. due decides whether a request for wlan0 may take a working cellular
    // link away: the same row is discarded without it and taken with it.
    struct Case {
        const char *text;
        bool connected;
        const char *current;
        bool due;
        uint8_t interfaces;
        A action;
        const char *next;
    };
    const Case cases[] = {
        {"PowerDown", true, "rmnet_data0", false, 3, A::Discard, ""},
        {"PowerDown", true, "wlan0", false, 3, A::Reconnect, "rmnet_data0"},
        {"PowerUp", true, "wlan0", false, 3, A::Reconnect, "wlan0"},
        {"WIFID", true, "wlan0", false, 3, A::Reconnect, "rmnet_data0"},
        {"WIFID", true, "rmnet_data0", false, 3, A::Discard, ""},
        {"wlan0", true, "rmnet_data0", false, 3, A::Discard, ""},
        {"wlan0", true, "rmnet_data0", true, 3, A::Reconnect, "wlan0"},
        {"LTEMNG", true, "wlan0", false, 3, A::Discard, ""},
        {"MQ_MSG", true, "wlan0", false, 1, A::Reconnect, "rmnet_data0"},
        {"MQ_MSG", true, "wlan0", false, 0, A::NoInterface, ""},
        {"MQ_MSG", true, "wlan0", false, 3, A::Discard, ""},
        {"MQ_MSG", false, "wlan0", false, 2, A::Reconnect, "wlan0"},
        {"MESSENG", true, "eth0", false, 3, A::Reconnect, "eth0"},
        {"MESSENG", false, "eth0", false, 3, A::Reconnect, "MESSENG"}, // the rotation goes on
        {"eth0", false, "", false, 3, A::Reconnect, "eth0"},
    };
    for (const Case &c : cases) {
        const ReconnectDecision d = cloudlinkd_decideReconnection(c.text, c.connected, c.current, c.due, c.interfaces);
        EXPECT_EQ(d.action, c.action) << c.text << " over " << c.current;
        // nextIface is compared only for a reconnection; the empty strings in the other rows are
        // placeholders.
        if (d.action == A::Reconnect) {
            EXPECT_EQ(d.nextIface, c.next) << c.text << " over " << c.current;
        }
    }
    // With the link down and wlan0 the only interface available, the decision also asks for the
    // returned-to-Wi-Fi mark to be cleared.
    EXPECT_TRUE(cloudlinkd_decideReconnection("MQ_MSG", false, "eth0", false, 2).clearReturnedToWifi);
}

TEST(CloudlinkdDecisions, ResultCodesChooseReconnectionOrRetryAndWaitsGrow)
{
    // Indexed by result code: 1 to 5, 7, 9 and 11 lead to a reconnection. A new code needs an
    // entry here and a higher loop limit.
    const bool reconnect[] = {false, true, true, true, true, true, false, true, false, true, false, true, false};
    for (int code = 0; code <= 12; ++code) {
        EXPECT_EQ(cloudlinkd_isReconnectionCode(code), reconnect[code]) << code;
    }
    EXPECT_STREQ(cloudlinkd_errorName(6), "MQTT_COM_DELIVERY_FAIL_ERR");
    EXPECT_STREQ(cloudlinkd_errorText(11), "failed to retrieve default gateway");
    // 13 is the first code past the table and -1 lies before it. Both must give a fixed text
    // instead of an access outside the table.
    EXPECT_STREQ(cloudlinkd_errorName(13), "Undefined");
    EXPECT_STREQ(cloudlinkd_errorText(-1), "unknown error");
    EXPECT_FALSE(cloudlinkd_isReconnectionCode(99));
    std::vector<int> waits;
    // The wait grows by 10 and stops at 120. Eleven values are taken so that the last two show the
    // limit holding, which also keeps the wait within its 8 bits.
    uint8_t wait = 30;
    for (int i = 0; i < 11; ++i) {
        waits.push_back(wait);
        wait = cloudlinkd_nextProgressiveWait(wait);
    }
    EXPECT_EQ(waits, (std::vector<int>{30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 120}));
}

// The error handler with a local broker: what it tells the LED and Wi-Fi
// managers, and a delivery it consumes while it waits.
class CloudlinkdHandler : public CloudlinkdTest {
  protected:
    void SetUp() override
    {
        CloudlinkdTest::SetUp();
        // Subscribed before the program's client connects, so nothing it publishes can be missed.
        spy.subscribe("Process/#");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MQTTCOM", nullptr), 0);
        // The program's own data object: the client's callbacks and the
        // system-log sender reach it through pMQTTCommDataHandle.
        data.shm = shm;
        data.queue = boardenv::recreateQueue(MQTTCOM_QUEUE_NAME, 1, sizeof(MQTTCom_msg), 0);
        ASSERT_NE(data.queue, (mqd_t)-1);
        // The data object outlives each test, so the fields that steer the tasks are set back
        // here. client is not among them; TearDown destroys it.
        data.msg = MQTTCom_msg{};
        data.progressiveWait = 30;
        data.firstConnection = 0;
        data.firstConnectionSuccess = 0;
        std::snprintf(data.iface, sizeof data.iface, "%s", "eth0");
        data.nextIface[0] = '\0';
        // Points into shared memory, so broker settings written there later, as CloudlinkdLink
        // does, are the ones the tasks use.
        conf.broker = &shm->mainBroker;
    }
    void TearDown() override
    {
        // Comes first, while the queue and shared memory that the client's callbacks may use still
        // exist. The handle is null when the error handler has already destroyed the client, since
        // paho's destroy clears it.
        if (data.client != nullptr) {
            MQTTAsync_destroy(&data.client);
        }
        mq_close(data.queue);
        mqttc_disconnect();
        CloudlinkdTest::TearDown();
    }
    // Publishes a marker and returns what the spy received before it. This bounds the wait without
    // sleeping, and lets a test also check that a message was not sent.
    std::vector<paneltest::SpyRecord> published()
    {
        EXPECT_EQ(vtlmqttc_messagePublish("Process/MARK", 0, "marker", 0, 0, nullptr), 0);
        std::vector<paneltest::SpyRecord> before;
        EXPECT_TRUE(spy.takeUntilSender("marker", before));
        return before;
    }

    // Declared before the spy: members are built in this order and destroyed in reverse, so the
    // broker is running for as long as the spy exists.
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    cloudlinkdDataObj &data = *pMQTTCommDataHandle;
    cloudlinkdConfObj conf{};
};

TEST_F(CloudlinkdHandler, AfterAWorkingLinkTheWiFiManagerIsAskedToRestartThenRebind)
{
    // The requests to the Wi-Fi manager are checked for a link that has worked before; SetUp
    // leaves this at 0.
    data.firstConnectionSuccess = 1;
    struct Step {
        uint8_t wait;
        const char *toWifi;
    };
    for (const Step s : {Step{40, nullptr}, Step{50, "restart_cmd"}, Step{80, "rebind_cmd"}}) {
        data.progressiveWait = s.wait;
        // Must be queued before the call: the handler waits on this queue, and without a request
        // it would sit out the progressive wait.
        ASSERT_EQ(cloudlinkd_queueReconnection(&data, "WIFID", TYPE_RECONNECTION_REQUEST), 0); // ends the wait
        cloudlinkd_ErrorHandler(MQTT_COM_CON_ERR, &data, &conf);
        EXPECT_EQ(data.progressiveWait, s.wait + 10);
        // The handler leaves the state machine at the network configuration, from where the link
        // is built again.
        EXPECT_EQ(cloudlinkd_base_task_ptr, MQTTComNetConf);
        std::vector<std::string> wifi;
        bool led = false;
        for (const paneltest::SpyRecord &r : published()) {
            // Accumulates over all records: one matching LED message is enough. The Wi-Fi commands
            // are collected and compared as a whole, so an extra one fails the step.
            led |= r.topic == "Process/LED_MANAGER_TOPIC" && r.command == 2 && r.sender == "LEDMIF";
            if (r.topic == "Process/WIFI_MANAGER_TOPIC" && r.command == 1) {
                wifi.push_back(r.dataText());
            }
        }
        EXPECT_TRUE(led) << int(s.wait);
        // The payload includes its terminator, so a zero character is added to the expected text.
        // A null toWifi expects no command at all.
        EXPECT_EQ(wifi, s.toWifi == nullptr ? std::vector<std::string>{}
                                            : std::vector<std::string>{std::string(s.toWifi) + '\0'})
            << int(s.wait);
    }
}

TEST_F(CloudlinkdHandler, ADeliveryConsumedByTheWaitIsAnsweredAsFailed)
{
    data.progressiveWait = 30;
    MQTTCom_msg msg{};
    msg.type = TYPE_MESSAGE_DELIVERY_REQUEST;
    msg.dialer.dialers_id = 4;
    std::memcpy(msg.text, "alarm", 5);
    msg.length = 5;
    // The whole structure is sent, not just the text used, because the receiver reads it back as
    // one MQTTCom_msg.
    ASSERT_EQ(mq_send(data.queue, reinterpret_cast<const char *>(&msg), sizeof msg, 0), 0);
    // The wait takes the message off the queue, so no later task would find it. The handler has to
    // answer the dialer itself, or the delivery would stay open.
    cloudlinkd_ErrorHandler(MQTT_COM_CONNECTION_LOST, &data, &conf);
    std::vector<std::vector<uint8_t>> replies;
    for (const paneltest::SpyRecord &r : published()) {
        if (r.topic == "Process/DIAL_MANAGER" && r.command == DIAL_MANAGER_CMD_MQTT_REPLY) {
            replies.push_back(r.data);
        }
    }
    // The reply is three 32-bit words in host order: its kind, the dialer's id from the request,
    // and the result.
    const uint32_t failed[3] = {DIALER_REPLY_DELIVERY, 4, DIALER_RESULT_FAILED};
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(0, std::memcmp(replies[0].data(), failed, sizeof failed));
}

// The link to a back-end (the test's broker serves as both): the client is
// made and connected by the tasks themselves.
class CloudlinkdLink : public CloudlinkdHandler {
  protected:
    void SetUp() override
    {
        CloudlinkdHandler::SetUp();
        mainBroker_s &b = shm->mainBroker;
        std::snprintf(b.server_address, sizeof b.server_address, "127.0.0.1");
        // The broker that carries the internal messages also plays the back-end, so one spy can
        // watch both sides once it subscribes to ESP/# as well.
        b.server_port = static_cast<uint16_t>(broker.port());
        b.server_keep_alive = 30;
        b.server_pwd = 0;
        b.server_qos = 1;
        b.server_secure = 0;
        shm->dialerConfig.stunMqtt_mqttStunInterval = 0;
        spy.subscribe("ESP/#");
    }
    void TearDown() override
    {
        // The hook may hold references to the test body's locals, which no longer exist here, so
        // it goes before anything that could still send.
        watch::afterSend = nullptr;
        // The sender thread is stopped before the base class destroys the client it sends with.
        MqttSystemLogs::getInstance().stopSystemLogTransmission();
        CloudlinkdHandler::TearDown();
    }
    // May be called again after the error handler has destroyed the client: MQTTCleintConf makes a
    // new one, which MQTTComConnect needs. A failed ASSERT leaves only this helper, not the
    // calling test.
    void connectLink()
    {
        ASSERT_EQ(MQTTCleintConf(&data, &conf), MQTT_COM_OK);
        ASSERT_EQ(MQTTComConnect(&data, &conf), MQTT_COM_OK);
        ASSERT_TRUE(cloudlinkd_isConnected(&data));
    }
    // Passes the line straight to the message handler, without the broker. The length counts the
    // terminator, so "waiting 1" has length 10. record.data points into text and is valid only
    // during the call.
    void systemLogLine(const std::string &text)
    {
        program::Received m{};
        m.topic = "Process/MQTTCOM_TOPIC";
        std::snprintf(m.record.sender, sizeof m.record.sender, "%s", "SYSLOG");
        m.record.command = MQTT_CMD_SYSTEM_LOG_LINE;
        m.record.topicId = TOPIC_MQTTCOM_TOPIC;
        m.record.length = static_cast<uint32_t>(text.size() + 1);
        m.record.data = reinterpret_cast<const uint8_t *>(text.c_str());
        cloudlinkd_onBrokerMessage(m);
    }
    // Reads each payload as a C string, which relies on the terminator having been sent along with
    // the line.
    std::vector<std::string> debugLines() const
    {
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : spy.recordsOn(cloudlinkd_topicName(MQTT_TOPIC_DEBUG))) {
            out.emplace_back(reinterpret_cast<const char *>(r.raw.data()));
        }
        return out;
    }

    paneltest::DrivenClock clock; // the connection's four one-second checks pass at once
};

TEST_F(CloudlinkdLink, SystemLogLinesWaitingWhenTheClientIsDestroyedAreDroppedNotSentWithIt)
{
    vtllog::Capture capture;
    connectLink();
    // The sender stops before its first read: the lines wait in its queue.
    {
        std::lock_guard<std::mutex> lock(watch::mutex);
        // Set before the sender is started; otherwise its first read could slip past the stop.
        watch::parkNextReceive = true;
    }
    // Long enough to count as permanent, so no expiry can end the transfer during the test.
    MqttSystemLogs::getInstance().startSystemLogTransmission(20000);
    {
        std::unique_lock<std::mutex> lock(watch::mutex);
        // Only once the sender is known to be held do the lines go in, so none of them can be sent
        // with the old client.
        ASSERT_TRUE(watch::changed.wait_for(lock, std::chrono::seconds(30), [] { return watch::parked; }));
    }
    for (const char *line : {"waiting 1", "waiting 2", "waiting 3"}) {
        systemLogLine(line);
    }
    // The link is rebuilt: the old client is destroyed (the request queued
    // first ends the pause after it).
    ASSERT_EQ(cloudlinkd_queueReconnection(&data, "WIFID", TYPE_RECONNECTION_REQUEST), 0);
    cloudlinkd_ErrorHandler(MQTT_COM_CONNECTION_LOST, &data, &conf);
    // Confirms that the old client is gone while the three lines still wait, which is the
    // situation under test.
    ASSERT_EQ(watch::destroyedCount(), 1u);
    // Now the sender reads the lines with no client to use. A send with the old handle would be
    // caught by the wrapper and fail the test.
    watch::release();
    EXPECT_TRUE(paneltest::waitUntil([&] { return capture.count("system log line dropped") == 3; }))
        << capture.count("system log line dropped");
    // The new client carries what comes after it.
    connectLink();
    systemLogLine("after the rebuild");
    ASSERT_TRUE(paneltest::waitUntil([&] { return !debugLines().empty(); }));
    // Exactly one line: the three dropped ones are not sent late over the new client.
    EXPECT_EQ(debugLines(), std::vector<std::string>{"after the rebuild"});
}

TEST_F(CloudlinkdLink, AnAcknowledgementThatComesBeforeTheWaitSettlesTheDeliveryOnce)
{
    connectLink();
    shm->dialerConfig.mqtt_ackTimeout = 3;
    // The request is laid straight into data.msg, where the publish task expects it, instead of
    // going through the queue.
    data.msg.type = TYPE_MESSAGE_DELIVERY_REQUEST;
    data.msg.topic = MQTT_TOPIC_SEC;
    data.msg.dialer.dialers_id = 4;
    std::memcpy(data.msg.text, "alarm", 5);
    data.msg.length = 5;
    conf.retriesLeft = 3;
    // The back-end answers while the send is still returning.
    const std::string secTopic = cloudlinkd_topicName(MQTT_TOPIC_SEC);
    watch::afterSend = [&](const char *topic) {
        // Sends on other topics pass through here too; only the alarm itself is to be
        // acknowledged.
        if (secTopic != topic) {
            return;
        }
        const std::string frame = cloudlinkdtest::answerFrame(true);
        const std::string ack = cloudlinkd_topicName(MQTT_TOPIC_ACK);
        // Allocated with paho's allocator, because a message-arrived callback takes ownership of
        // both the message and the topic name and frees them with paho's functions.
        auto *message = static_cast<MQTTAsync_message *>(MQTTAsync_malloc(sizeof(MQTTAsync_message)));
        *message = MQTTAsync_message_initializer;
        message->payload = MQTTAsync_malloc(frame.size());
        std::memcpy(message->payload, frame.data(), frame.size());
        message->payloadlen = static_cast<int>(frame.size());
        char *name = static_cast<char *>(MQTTAsync_malloc(ack.size() + 1));
        std::memcpy(name, ack.c_str(), ack.size() + 1);
        // Called directly on the sending thread, so the acknowledgement is complete before the
        // send returns and before any wait for it begins. A topic length of 0 is paho's form for a
        // plain terminated name.
        messagearrivedCb(nullptr, name, 0, message);
    };
    // Succeeds only if the early acknowledgement is remembered until the task looks for it.
    EXPECT_EQ(MQTTComPublishMessage(&data, &conf), MQTT_COM_OK);
    EXPECT_EQ(cloudlinkd_base_task_ptr, MQTTComMonitor);
    std::vector<std::vector<uint8_t>> replies;
    for (const paneltest::SpyRecord &r : published()) {
        if (r.topic == "Process/DIAL_MANAGER" && r.command == DIAL_MANAGER_CMD_MQTT_REPLY) {
            replies.push_back(r.data);
        }
    }
    const uint32_t delivered[3] = {DIALER_REPLY_DELIVERY, 4, 0};
    // One reply exactly: none would leave the dialer waiting, and a second would settle the same
    // delivery twice.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(0, std::memcmp(replies[0].data(), delivered, sizeof delivered));
}

TEST_F(CloudlinkdTest, TheSystemLogExpiryIsKeptInMinutesAndEndsByItself)
{
    MqttSystemLogs &logs = MqttSystemLogs::getInstance();
    // Zero minutes means off, and is stored as expiry 0.
    logs.startSystemLogTransmission(0);
    EXPECT_FALSE(logs.isActive());
    EXPECT_EQ(shm->controlPanelStatus.mqttSystemLogsExpire_time, 0);
    EXPECT_EQ(logs.consultExpirationTime(), 0);

    logs.startSystemLogTransmission(20000); // from 14400 minutes on: permanent
    EXPECT_TRUE(logs.isActive());
    // A permanent transfer is stored as the marker 1 rather than as a time. It is reported as
    // 14400 minutes, or 864000 seconds, which is 14400 * 60.
    EXPECT_EQ(shm->controlPanelStatus.mqttSystemLogsExpire_time, 1);
    EXPECT_EQ(logs.consultExpirationTime(), 14400);
    EXPECT_EQ(logs.getExpirationTime(false), 864000);

    logs.startSystemLogTransmission(90);
    const long minutes = logs.consultExpirationTime();
    // The remaining time is cut to whole minutes: one second after the start 5399 seconds are
    // left, which gives 89.
    EXPECT_TRUE(minutes == 89 || minutes == 90) << minutes;
    // Stored as an absolute time, 90 * 60 = 5400 seconds from now, with some room for a slow run.
    EXPECT_NEAR(shm->controlPanelStatus.mqttSystemLogsExpire_time, std::time(nullptr) + 5400, 5);

    // Run out (as after a restart with an old expiry): the next line
    // deactivates the transfer and is not sent.
    logs.stopSystemLogTransmission();
    EXPECT_FALSE(logs.isActive());
    // Written straight to the database, since a start always sets an expiry in the future. Nothing
    // reacts to it until the next line comes.
    ASSERT_EQ(vtldb_updateMqttSystemLogsExpireTime(static_cast<int32_t>(std::time(nullptr)) - 10), 0u);
    logs.transmitSystemLog(0, "late line");
    EXPECT_FALSE(logs.isActive());
    // The transfer was already inactive before the line, so the return of the stored expiry to 0
    // is what shows that the line was treated as expired.
    EXPECT_EQ(shm->controlPanelStatus.mqttSystemLogsExpire_time, 0);
}

TEST(CloudlinkdWifi, AProbeWithoutAnAddressOnWlanSendsNothing)
{
    mainBroker_s broker{};
    // The name never has to resolve, because the probe gives up before it uses the server.
    std::snprintf(broker.server_address, sizeof broker.server_address, "backend.example.test");
    // No "wlan0" here: the probe ends at the first step.
    EXPECT_EQ(are_wlan_and_ntp_operational(&broker), 0);
    // A missing host, a count of zero and a missing interface are refused with -1, which differs
    // from the 1 of a ping that got no answer.
    EXPECT_EQ(custom_ping(nullptr, 5, "wlan0"), -1);
    EXPECT_EQ(custom_ping("198.51.100.1", 0, "wlan0"), -1);
    EXPECT_EQ(custom_ping("198.51.100.1", 5, nullptr), -1);
    EXPECT_EQ(custom_ping("-f", 5, "wlan0"), -1); // never an option for ping
}

TEST(CloudlinkdWifi, PingAndTcpProbesGoOutOverTheGivenInterface)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    // ping runs as the simulated board's command, without capabilities: a
    // copy without the machine's file capability (which such a command
    // cannot take), through an ICMP socket that anyone may open here.
    paneltest::TempBoardRoot board;
    const std::string ping = board.copyHostFile("/usr/bin/ping", "/test-bin/ping");
    ASSERT_FALSE(ping.empty());
    ASSERT_EQ(chmod(ping.c_str(), 0755), 0);
    // The copy's directory comes first, so it is found before the machine's own ping; the rest of
    // PATH stays for other commands.
    paneltest::ScopedEnv path("PATH", board.path("/test-bin") + ":" + std::getenv("PATH"));
    const char *iface = paneltest::netns::kInterface;
    EXPECT_EQ(custom_ping(paneltest::netns::kAddress, 2, iface), 0);
    EXPECT_EQ(custom_ping("198.51.100.7", 1, iface), 1); // nobody there
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in own {};
    // The port stays 0, so the kernel picks a free one, and getsockname() reads it back below.
    // This avoids a clash with a port in use.
    own.sin_family = AF_INET;
    inet_pton(AF_INET, paneltest::netns::kAddress, &own.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&own), sizeof own), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof own;
    getsockname(listener, reinterpret_cast<sockaddr *>(&own), &size);
    // Nobody calls accept(): the kernel completes the connection from the listen backlog, which is
    // all the probe needs.
    EXPECT_EQ(open_socket(paneltest::netns::kAddress, ntohs(own.sin_port), iface, 2), 0);
    close(listener);
    // The same port after the listener is closed, so only the missing listener separates this from
    // the success above.
    EXPECT_EQ(open_socket(paneltest::netns::kAddress, ntohs(own.sin_port), iface, 2), -1); // refused
    EXPECT_EQ(open_socket("not an address", 80, iface, 2), -1);
}

// An SNTP server on the cellular link's address that answers with the first
// byte given (leap, version, mode) and the length given; the seconds of the
// request's transmit time in transmitSeconds.
void serveNtpOnce(int fd, uint8_t first, size_t length, uint32_t *transmitSeconds)
{
    uint8_t packet[48] = {};
    struct sockaddr_in from {};
    socklen_t size = sizeof from;
    // Anything but a full 48-byte request gets no answer and leaves transmitSeconds untouched.
    if (recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &size) != 48) {
        return;
    }
    uint32_t seconds = 0;
    // The transmit time starts at byte 40, seconds first, in network order. memcpy avoids an
    // unaligned read.
    std::memcpy(&seconds, packet + 40, sizeof seconds);
    *transmitSeconds = ntohl(seconds);
    // The rest of the request is echoed back, so the first byte and the length alone decide
    // whether the client accepts the answer.
    packet[0] = first;
    sendto(fd, packet, length, 0, reinterpret_cast<sockaddr *>(&from), size);
}

TEST(CloudlinkdWifi, TheNtpExchangeAcceptsOnlyServerAnswersOfVersionThreeOrFour)
{
    PANEL_REQUIRE_NET_NAMESPACE();
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in own {};
    own.sin_family = AF_INET;
    // The standard NTP port. Binding below 1024 needs privileges, which the test has in its own
    // network namespace.
    own.sin_port = htons(123);
    inet_pton(AF_INET, paneltest::netns::kAddress, &own.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own), 0) << std::strerror(errno);
    struct Case {
        uint8_t first;
        size_t length;
        int result;
    };
    // The first byte holds two bits of leap, three of version and three of mode. 0x1C is 00 011
    // 100, version 3 and mode 4 (server); 0x1B is 00 011 011, the same version with mode 3
    // (client). An answer must also have the full 48 bytes.
    const Case cases[] = {
        {0x1C, 48, 0}, // version 3, server
        {0x24, 48, 0}, // version 4, server
        {0x14, 48, 1}, // version 2
        {0x1B, 48, 1}, // a client's mode
        {0x1C, 40, 1}, // too short
    };
    uint32_t transmit = 0;
    for (const Case &c : cases) {
        // The socket is already bound, so a request sent before this thread reaches recvfrom()
        // waits in its buffer.
        std::thread server(serveNtpOnce, fd, c.first, c.length, &transmit);
        EXPECT_EQ(cli_ntp(paneltest::netns::kInterface, paneltest::netns::kAddress), c.result) << int(c.first);
        // The join comes before the next exchange and before transmit is read, so no two threads
        // touch it at once.
        server.join();
    }
    // The request's transmit time is the panel's time: the board's clock.
    paneltest::DrivenClock clock;
    std::thread server(serveNtpOnce, fd, 0x24, 48, &transmit);
    EXPECT_EQ(cli_ntp(paneltest::netns::kInterface, paneltest::netns::kAddress), 0);
    server.join();
    // NTP counts seconds from 1900 and the board's clock from 1970; the two are 2208988800 seconds
    // apart. The sum is formed in 64 bits and then cut to the 32 bits of the packet field.
    EXPECT_EQ(transmit, static_cast<uint32_t>(board::ManualClock::kDefaultRealtimeSec + 2208988800LL));
    close(fd);
}

} // namespace
