// The Lq5's secure tags on the tag readers' bench (periphd_tag_reader.h), a
// 6.06 reader, with the key service played by the test HTTPS server (a client
// certificate required) in netns_run's namespace: key requests, the tag lock,
// the written report, the KTZ events, the key table and its acknowledgements.
#include "FileServers.h"
#include "NetNamespace.h"
#include "OtherUser.h"
#include "board_seams.h"
#include "db_Certs.h"
#include "db_PlimsotKeys.h"
#include "periphd_tag_reader.h"
#include "upkeepd_vtl.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <utility>

using namespace periphdtest;
using namespace tagreadertest;
namespace fs = std::filesystem;

namespace {

constexpr const char *kUid = "1122334455667788"; // kStandard's tag
// Same digits as kUid without its 44. The served folder and the expected request paths are built
// from it, so the two constants have to change together.
constexpr const char *kUid14 = "11223355667788";
// The key of the tests, as the service sends it (Base64) and as it is stored.
constexpr const char *kKeyBase64 = "AAECAwQFBgcICQoLDA0ODw==";
// Upper-case digits, because the stored key and the answer's key are compared with this text
// character by character. The log checks search for it too.
constexpr const char *kKeyHex = "000102030405060708090A0B0C0D0E0F";
// Bits of the information byte that plimsotTag() sends. Tests combine them with OR: a tag that is
// locked, in the table and verified is 0x80 | 0x40 | 0x20 | 0x10 = 0xF0, and 0x80 alone is a tag
// still to be locked.
constexpr uint8_t kPlimsot = 0x80;
constexpr uint8_t kLocked = 0x40;
constexpr uint8_t kInTable = 0x20;
constexpr uint8_t kVerified = 0x10;
constexpr uint8_t kInitFailure = 0x08;

// A file that cannot be opened gives an empty string and no error, so a wrong path shows up only
// in what the caller does with the text.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drives periphd from the reader's side and watches every way out. plimsotTag(), lockAck() and
// tableAck() send what a reader would send; sentToReader() shows the radio answers, records() and
// ktz() the broker's messages, and server the HTTPS requests. These lists grow during the whole
// test, so the counts given to the wait helpers are totals since its start, not new arrivals.
class PlimsotTest : public TagReaderTest {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        TagReaderTest::SetUp();
        // Version 6.6 is what makes periphd treat the tags as secure ones. It is set before a test
        // calls startManager(), and the older reader's test lowers the sub-version to 5 at the
        // same point.
        shm->Devices[readerId].constData.CD_softwareVersion = 6;
        shm->Devices[readerId].constData.CD_softwareSubVersion = 6;
        // The key answers come back through the broker, as on the board.
        mqttc_disconnect();
        // The new connection hands incoming messages to DevMgr::mqttMessageArrived. The
        // subscription has to follow it, since without one the key answer that periphd publishes
        // would not come back to it.
        ASSERT_EQ(mqttc_connect(broker.host().c_str(), broker.port(), "PERIPHD",
                                program::brokerCallback<DevMgr::mqttMessageArrived>),
                  0);
        ASSERT_EQ(vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_DEVICE_MANAGER)), 0);
        // The panel's TLS files come from its certificate table.
        certs = std::make_unique<paneltest::TestCertificates>(board.path("/sim/certs"),
                                                              std::vector<std::string>{"IP:127.0.0.1"});
        ASSERT_EQ(vtldb_CertsAdd(CERT_TYPE_CA_KWB, readFile(certs->kwbCert).c_str()), 0);
        ASSERT_EQ(vtldb_CertsAdd(CERT_TYPE_PRIVATE_KEY, readFile(certs->clientKey).c_str()), 0);
        ASSERT_EQ(vtldb_CertsAdd(CERT_TYPE_PUBLIC_KEY, readFile(certs->clientCert).c_str()), 0);
        // Comes after the three additions because it works from the certificate table; a row added
        // later would not be part of this call.
        ASSERT_EQ(vtldb_CertsReflect(), 0u);
        fs::create_directories(board.path("/sim/files"));
        server = std::make_unique<paneltest::HttpsTestServer>(
            *certs, paneltest::HttpsTestServer::Options{"", "127.0.0.1", true, board.path("/sim/files")});
        // Needs the server to exist, as service() reads its port. Together with the next line it
        // gives each test a working service with a valid key; the failure tests replace one or
        // both.
        service("");
        answerWith(std::string(R"({"key": ")") + kKeyBase64 + R"(", "plimsotWritten": false})");
    }
    void TearDown() override
    {
        // Requests to the service run on threads of their own. They must have ended before the
        // base fixture is taken down, or one could still be using the board; up to 30 s are
        // allowed for that.
        EXPECT_TRUE(Lq5::PlimsotHandler::waitServiceThreads(30000));
        TagReaderTest::TearDown();
    }

    /* The key service's address: the server and a path in front of the UID. */
    void service(const std::string &prefix)
    {
        // The prefix ends up between the address and the UID: with "/status/404" the tag's request
        // path is /status/404/11223355667788/plaintext. The text is cut to the size of the shared
        // memory field.
        const std::string domain = "127.0.0.1:" + std::to_string(server->port()) + prefix;
        std::snprintf(shm->ktzKeys.ktzKeys_domain, sizeof shm->ktzKeys.ktzKeys_domain, "%s", domain.c_str());
    }
    /* The body of the service's answer for the tag. */
    void answerWith(const std::string &body)
    {
        fs::create_directories(board.path(std::string("/sim/files/") + kUid14));
        // The file lies where the GET path points, so the server can deliver it as it is. Opening
        // it truncates the previous body, and the temporary stream closes at the end of the
        // statement, so the new answer is complete when the method returns.
        std::ofstream(board.path(std::string("/sim/files/") + kUid14 + "/plaintext")) << body;
    }
    void plimsotTag(uint64_t serial, uint8_t info)
    {
        std::vector<uint8_t> record = uidRecord(serial);
        // Fixes the record at 11 bytes, cutting it or filling it with zeros, so that the
        // information byte lands at index 11 whatever length uidRecord() returns.
        record.resize(11); // the UID record, then the information byte
        record.push_back(info);
        send(message(3, record));
    }
    void lockAck(uint64_t serial, uint8_t status)
    {
        std::vector<uint8_t> ack(11, 0);
        for (int i = 0; i < 8; ++i) {
            // Highest byte first: i = 0 shifts by 56 bits, so serial 0x1122334455667788 puts 0x11
            // in ack[0] and 0x88 in ack[7]. Bytes 8 and 9 stay zero and the status follows in byte
            // 10.
            ack[i] = static_cast<uint8_t>(serial >> (8 * (7 - i)));
        }
        ack[10] = status;
        send(message(14, ack));
    }
    // A single status byte. In the table tests 1 ends the transfer and 0 leaves it waiting.
    void tableAck(uint8_t status) { send(message(16, {status})); }

    /* periphd's messages of a USER_INTERFACE sub-opcode to the reader, deciphered. */
    std::vector<mdl_ovar_msg_type> sentToReader(uint8_t subOpcode)
    {
        std::vector<mdl_ovar_msg_type> out;
        // The message is taken as a copy because the decryption changes it through the pointer.
        // Messages for other radio IDs are passed over first, since only this reader's can be
        // deciphered with its serial.
        for (mdl_ovar_msg_type m : radioMessagesIn(peer->received(), 0xFE, subOpcode)) {
            if (m.rfId == kReader) {
                EXPECT_EQ(ovar1DeviceDecryption(&m, kReaderSerial), 0u);
                out.push_back(m);
            }
        }
        return out;
    }
    bool waitSent(uint8_t subOpcode, size_t n)
    {
        return waitFor([&] { return sentToReader(subOpcode).size() >= n; });
    }
    /* Steps board time 100 ms at a time (the transfer's waits) until pred holds. */
    bool stepUntil(const std::function<bool()> &pred)
    {
        // The part after || is false whatever board_timeAdvance() returns; it is there for its
        // side effect. Time thus moves by 100 ms at each poll where pred() fails and stands still
        // once it holds.
        return waitFor([&] { return pred() || (board_timeAdvance(100) != 0 && false); });
    }
    /* periphd's records of a command on a topic. */
    std::vector<paneltest::SpyRecord> records(const std::string &topic, uint16_t code)
    {
        std::vector<paneltest::SpyRecord> out;
        for (const auto &r : spy->recordsOn(topic)) {
            if (r.command == code) {
                out.push_back(r);
            }
        }
        return out;
    }
    bool waitRecords(const std::string &topic, uint16_t code, size_t n)
    {
        return waitFor([&] { return records(topic, code).size() >= n; });
    }
    /* The KTZ events: user (2 digits), UID, state (2 digits). */
    std::vector<std::string> ktz()
    {
        std::vector<std::string> out;
        for (const auto &r : msme(spy->records())) {
            if (codeOf(r) == "KTZ") {
                const std::string t = textOf(r);
                const size_t at = t.find("KTZ");
                // Drops what stands before the code, so each entry begins with "KTZ" and the
                // event's data follow.
                out.push_back(t.substr(at));
            }
        }
        return out;
    }
    static std::string ktzOf(unsigned user, const char *uid, unsigned state)
    {
        char text[40];
        // User 0 with kUid and state 1 gives "00112233445566778801". Both numbers are padded to
        // two digits, which keeps the fields at fixed places.
        std::snprintf(text, sizeof text, "%02u%s%02u", user, uid, state);
        return text;
    }
    bool waitKtz(unsigned user, const char *uid, unsigned state)
    {
        const std::string wanted = ktzOf(user, uid, state);
        return waitFor([&] {
            for (const std::string &e : ktz()) {
                // A substring search, because the entry holds more than the wanted data, the code
                // in front at least.
                if (e.find(wanted) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    static S_Periphd_Plimsot_KeyRequest keyRecord(const std::vector<uint8_t> &data)
    {
        S_Periphd_Plimsot_KeyRequest r{};
        EXPECT_EQ(data.size(), sizeof r);
        // The size check above does not stop the function, so the copy is limited to the smaller
        // of both sizes. Fields that a short record does not reach keep their zeros.
        std::memcpy(&r, data.data(), std::min(data.size(), sizeof r));
        return r;
    }
    static std::vector<uint8_t> bytesOf(const S_Periphd_Plimsot_KeyRequest &r)
    {
        // Takes the whole structure as raw bytes, including the unused ends of its text fields. A
        // comparison with published data is only meaningful if the record was started with {}.
        const auto *b = reinterpret_cast<const uint8_t *>(&r);
        return std::vector<uint8_t>(b, b + sizeof r);
    }
    /* The error feedback: bad beep (beeps enabled) and the red light for 3 s. */
    static Block errorBlock(bool badBeep)
    {
        // The beep comes before the light. The light stands alone when the reader's beeps are off,
        // and also for an unlocked tag that belongs to no user.
        return badBeep ? block({{0, 7, 6, 0}, {0, 6, 3, 3}}) : block({{0, 6, 3, 3}});
    }
    static std::string uidOf(uint64_t serial)
    {
        char text[17];
        // Sixteen upper-case digits with leading zeros, the form of kUid, and the closing NUL fill
        // the 17 characters exactly.
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(serial));
        return text;
    }
    void storeKey(uint64_t serial, const char *key, uint8_t written)
    {
        // A failed assertion leaves only this helper. The calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(vtldb_addPlimsotKey(uidOf(serial).c_str(), key, written), 0u);
    }

    std::unique_ptr<paneltest::TestCertificates> certs;
    // Declared after certs, from which it is built, and so destroyed before it.
    std::unique_ptr<paneltest::HttpsTestServer> server;
};

// ---- Conversions ----------------------------------------------------------------------------------

TEST(PlimsotConversions, UidKeyFormatAndBase64)
{
    // The service's UID drops the fourth byte of the serial (7th and 8th digits).
    EXPECT_EQ(Lq5::PlimsotHandler::getUIDforHttpRequests("1122334455667788"), "11223355667788");
    // The position decides, not the value: a short serial keeps its other leading zeros and the
    // result still has 14 digits.
    EXPECT_EQ(Lq5::PlimsotHandler::getUIDforHttpRequests("00000000A1B2C3D4"), "000000A1B2C3D4");

    // Valid means exactly 32 hexadecimal digits in either case. The refused rows have 31 digits,
    // 33 digits, a G in the last place, and nothing at all.
    const struct {
        const char *key;
        bool valid;
    } keys[] = {
        {"000102030405060708090A0B0C0D0E0F", true},  {"000102030405060708090a0b0c0d0e0f", true},
        {"000102030405060708090A0B0C0D0E0", false},  {"000102030405060708090A0B0C0D0E0F0", false},
        {"000102030405060708090A0B0C0D0E0G", false}, {"", false},
    };
    for (const auto &k : keys) {
        EXPECT_EQ(Lq5::PlimsotHandler::isValidPlimsotKeyFormat(k.key), k.valid) << k.key;
    }
    EXPECT_FALSE(Lq5::PlimsotHandler::isValidPlimsotKeyFormat(nullptr));

    // size is the room offered for the result, and n decoded bytes need 2n + 1 characters: 3 for
    // one byte, 7 for three, 33 for a 16-byte key. The rows give exactly that much or, in the
    // refused key row, one less. Missing or misplaced padding, foreign characters, a line break
    // and empty input are refused as well.
    const struct {
        const char *in;
        unsigned size;
        bool ok;
        const char *hex;
    } rows[] = {
        {"AAECAwQFBgcICQoLDA0ODw==", 33, true, "000102030405060708090A0B0C0D0E0F"},
        {"/w==", 3, true, "FF"},
        {"+/8A", 7, true, "FBFF00"},
        {"AAECAwQFBgcICQoLDA0ODw==", 32, false, ""}, // 32 digits and the NUL need 33
        {"", 33, false, ""},
        {"A", 33, false, ""},
        {"AA=A", 33, false, ""},
        {"!!!!", 33, false, ""},
        {"AAEC\nAwQF", 33, false, ""},
    };
    for (const auto &r : rows) {
        char out[64] = {};
        EXPECT_EQ(base64ToHexString(r.in, out, r.size), r.ok) << r.in;
        if (r.ok) {
            EXPECT_STREQ(out, r.hex) << r.in;
        }
    }
    // At most 256 decoded bytes.
    char big[1024] = {};
    // 340 characters make 255 bytes and the padded last group one more, 256 in all. Their 512
    // digits and the NUL fit well into big.
    EXPECT_TRUE(base64ToHexString(std::string(344, 'A').substr(0, 340) + "AA==", big, sizeof big));
    // 348 characters would be 261 bytes, or 523 characters of text. That still fits into 1024, so
    // it is the byte limit that refuses them and not the buffer.
    EXPECT_FALSE(base64ToHexString(std::string(348, 'A'), big, sizeof big));
}

// ---- The happy path -------------------------------------------------------------------------------

TEST_F(PlimsotTest, UnlockedTagOfAKnownUserIsFetchedLockedReportedAndMarkedOnce)
{
    startManager();
    // The client's private key file is the owner's only.
    struct stat st {};
    ASSERT_EQ(stat(board.path("/tmp/certificates/key/private_key_filename").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Only the Plimsot bit is set, so the tag is not locked yet, and no key is stored for it. This
    // combination sends periphd to the key service.
    plimsotTag(kStandard.serial, kPlimsot);
    ASSERT_TRUE(server->waitRequests(1));
    const paneltest::HttpRequest get = server->requests()[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, std::string("/") + kUid14 + "/plaintext");
    EXPECT_EQ(get.header("Accept"), "*/*");
    EXPECT_EQ(get.header("Content-Type"), "application/json");
    EXPECT_FALSE(get.client.empty()); // the panel's client certificate

    // The key comes back as command 83, is stored and the tag is locked.
    std::vector<uint8_t> data;
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEYS_REQUEST, &data));
    const S_Periphd_Plimsot_KeyRequest answer = keyRecord(data);
    EXPECT_EQ(answer.lockTag, 1);
    EXPECT_EQ(answer.rfId, kReader);
    EXPECT_STREQ(answer.uid, kUid);
    EXPECT_STREQ(answer.key, kKeyHex);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.userId, kStandard.id);
    ASSERT_TRUE(waitSent(LQ5_UI_TAG_KEYS_LOCK_TAG, 1));
    const mdl_ovar_msg_type lock = sentToReader(LQ5_UI_TAG_KEYS_LOCK_TAG)[0];
    // 8 bytes of UID, 8 zero bytes and the 16 key bytes in binary, so the key starts at index 16.
    EXPECT_EQ(lock.payloadLength, 32u);
    const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0,  0, 0,
                                           0,    0,    0,    0,    0,    0,    1,    2,    3,  4, 5,
                                           6,    7,    8,    9,    10,   11,   12,   13,   14, 15};
    EXPECT_EQ(std::vector<uint8_t>(lock.payload, lock.payload + 32), expected);
    EXPECT_EQ(lock.isBroadcast, 0);
    EXPECT_EQ(lock.openRxTime, 0);
    EXPECT_EQ(lock.txDelay, 0);
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    // Neither 0 nor 1, so a read that leaves the flag untouched is noticed.
    uint8_t written = 9;
    ASSERT_EQ(vtldb_getPlimsotKey(kUid, key, &written), 0u);
    EXPECT_STREQ(key, kKeyHex);
    EXPECT_EQ(written, 0);
    ASSERT_TRUE(waitKtz(kStandard.id, kUid, DOWNLOAD_AES_KEY_SUCCESS));
    // Having the key does not finish the request; it stays open until the reader acknowledges the
    // lock.
    EXPECT_TRUE(Lq5::PlimsotHandler::requestInProgress());
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO); // the tag went to no scenario

    // The reader locked the tag: written report, KTZ user, 142, PUI, 28.
    lockAck(kStandard.serial, 0);
    ASSERT_TRUE(server->waitRequests(2));
    EXPECT_EQ(server->requests()[1].method, "PUT");
    EXPECT_EQ(server->requests()[1].path, std::string("/") + kUid14 + "/written");
    ASSERT_TRUE(waitRecords("Process/UPKEEPD", UPKEEPD_LAST_CFG_MODIFICATION, 1));
    const paneltest::SpyRecord change = records("Process/UPKEEPD", UPKEEPD_LAST_CFG_MODIFICATION)[0];
    EXPECT_EQ(change.sender, "UNDEF");
    EXPECT_EQ(change.data, (std::vector<uint8_t>{3, 0, 0, 0, 2, 0, 0, 0}));
    ASSERT_TRUE(waitCode("PUI", 1));
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT, &data));
    // Only the UID is filled in. Since all bytes are compared, this also requires status 0 and an
    // empty key field: the result does not carry the key to its listeners.
    S_Periphd_Plimsot_KeyRequest result{};
    std::snprintf(result.uid, sizeof result.uid, "%s", kUid);
    EXPECT_EQ(data, bytesOf(result));
    EXPECT_EQ(shm->userInterfaces[kStandard.id].userInterfaces_tag_is_KTZ, 1);
    EXPECT_FALSE(Lq5::PlimsotHandler::requestInProgress());
    // Polled, unlike the user's mark above, because the written flag may be set some time after
    // the PUT has reached the server.
    ASSERT_TRUE(waitFor([&] {
        uint8_t w = 0;
        char k[PLIMSOT_TAG_KEY_SIZE] = {};
        return vtldb_getPlimsotKey(kUid, k, &w) == 0 && w == 1;
    }));

    // Once the flags are set, a second lock acknowledgement sends neither again.
    lockAck(kStandard.serial, 0);
    // The second result shows that the repeated acknowledgement has been dealt with. Only then
    // does it mean something that the other two counts have stayed at one.
    ASSERT_TRUE(waitRecords("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT, 2));
    settle();
    EXPECT_EQ(records("Process/UPKEEPD", UPKEEPD_LAST_CFG_MODIFICATION).size(), 1u);
    EXPECT_EQ(codes("PUI"), 1u);

    // No key in the log, neither as text nor as the service sent it.
    EXPECT_TRUE(capture.noneContains(kKeyHex));
    EXPECT_TRUE(capture.noneContains(kKeyBase64));
    // The last six bytes of the key, which would also reveal a log line holding just a part of it.
    EXPECT_TRUE(capture.noneContains("0A0B0C0D0E0F"));
}

// ---- The failures of a key request ----------------------------------------------------------------

TEST_F(PlimsotTest, AFailedKeyRequestGivesKtz1AndTheErrorFeedback)
{
    startManager();
    const struct {
        const char *name;
        std::string prefix;
        std::string body;
    } rows[] = {
        {"404", "/status/404", ""},
        {"not JSON", "", "key=AAECAwQFBgcICQoLDA0ODw=="},
        {"no member", "", R"({"key": "AAECAwQFBgcICQoLDA0ODw=="})"},
        {"bad Base64", "", R"({"key": "!!!!", "plimsotWritten": false})"},
        {"17-byte key", "", R"({"key": "AAECAwQFBgcICQoLDA0ODxA=", "plimsotWritten": false})"},
        {"slower than 10 s", "/slow/11500",
         std::string(R"({"key": ")") + kKeyBase64 + R"(", "plimsotWritten": false})"},
    };
    // A running total, as the server keeps the requests of the earlier rows.
    size_t requests = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        service(row.prefix);
        answerWith(row.body);
        const size_t before = blocks().size();
        const size_t errors = capture.count("Error retrieving the plimsot key for tag UID");
        plimsotTag(kStandard.serial, kPlimsot);
        ASSERT_TRUE(server->waitRequests(++requests));
        // Log lines add up over the rows, so the count has to rise above the one taken before the
        // tag was shown. The 40 s leave room for the slow row, whose answer is held back for 11.5
        // s.
        ASSERT_TRUE(
            paneltest::waitUntil([&] { return capture.count("Error retrieving the plimsot key for tag UID") > errors; },
                                 std::chrono::seconds(40)));
        ASSERT_TRUE(waitKtz(kStandard.id, kUid, DOWNLOAD_AES_KEY_ERROR));
        settle();
        ASSERT_EQ(blocks().size(), before + 1);
        EXPECT_EQ(blocks().back(), errorBlock(true));
        // If the failed request stayed open, the next row's tag would be turned away as one
        // arriving during a request.
        EXPECT_FALSE(Lq5::PlimsotHandler::requestInProgress());
        char key[PLIMSOT_TAG_KEY_SIZE] = {};
        EXPECT_EQ(vtldb_getPlimsotKey(kUid, key, nullptr), 70u); // nothing stored
    }
    // A failure publishes no key answer at all, and the result message is left out because no tag
    // learning is running.
    EXPECT_EQ(records("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEYS_REQUEST).size(), 0u);
    EXPECT_EQ(records("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT).size(), 0u); // not learning

    // Without beeps the red light alone.
    shm->TagReaders[kReader].tagReaders_lq5_enableBeeps = 0;
    service("/status/500");
    plimsotTag(kStandard.serial, kPlimsot);
    ASSERT_TRUE(server->waitRequests(++requests));
    // Six rows with one feedback each, and this one makes seven.
    ASSERT_TRUE(waitFor([&] { return blocks().size() == std::size(rows) + 1; }));
    EXPECT_EQ(blocks().back(), errorBlock(false));
}

// "/tmp/certificates" made first by another user, filled with an authority
// and a client certificate of its choosing (here the very files the
// service trusts): no key request goes out with them.
TEST_F(PlimsotTest, ACertificatesFolderAnotherUserMadeFirstIsNeverTrusted)
{
    startManager();
    fs::remove_all(board.path("/tmp/certificates"));
    // The usual mode of /tmp: everybody may create entries, and the sticky bit keeps users from
    // removing those of others. The other user needs it to make the folder here.
    ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0);
    const std::string theirs = board.path("/tmp/certificates");
    // The empty name comes first because it stands for the parent folder, which must exist before
    // the three inside it.
    for (const char *folder : {"", "/ca", "/crt", "/key"}) {
        ASSERT_TRUE(paneltest::makeAsOtherUser(theirs + folder, std::nullopt));
    }
    for (const auto &[from, to] : {std::make_pair(certs->kwbCert, "/ca/certificate_authority_kwb_filename"),
                                   std::make_pair(certs->clientCert, "/crt/publick_key_filename"),
                                   std::make_pair(certs->clientKey, "/key/private_key_filename")}) {
        // The contents are the valid ones, so the owner is the only thing that can make the
        // request fail.
        ASSERT_TRUE(paneltest::makeAsOtherUser(theirs + to, readFile(from)));
    }
    plimsotTag(kStandard.serial, kPlimsot);
    ASSERT_TRUE(waitKtz(kStandard.id, kUid, DOWNLOAD_AES_KEY_ERROR));
    EXPECT_TRUE(capture.contains("The TLS file /tmp/certificates/ca/certificate_authority_kwb_filename is not the "
                                 "panel's own"));
    EXPECT_TRUE(server->requests().empty());
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    EXPECT_EQ(vtldb_getPlimsotKey(kUid, key, nullptr), 70u); // nothing stored
}

TEST_F(PlimsotTest, AFailedKeyRequestDuringTagLearningEndsTheLearning)
{
    startManager();
    service("/status/404");
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_ENTER_TAG_LEARNING, {});
    settle();
    // Checked before the request is sent, because the result message expected below depends on
    // learning being active; the same failure outside learning publishes none.
    ASSERT_EQ(scenario(), TR_TAG_LEARNING_SCENARIO);
    // frontd asks for the key of the new tag it was told of.
    S_Periphd_Plimsot_KeyRequest request{};
    request.lockTag = 1;
    request.rfId = kReader;
    std::snprintf(request.uid, sizeof request.uid, "%s", kUid);
    // A number for the user that frontd is about to create. No such user exists at this point,
    // which is why the event further down carries 00 instead of 20.
    request.userId = 20;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_PLIMSOT_KEY_REQUEST, bytesOf(request), "FRONTD");
    std::vector<uint8_t> data;
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT, &data));
    const S_Periphd_Plimsot_KeyRequest result = keyRecord(data);
    EXPECT_EQ(result.status, 1u);
    EXPECT_STREQ(result.uid, kUid);
    EXPECT_STREQ(result.key, "");
    const std::vector<uint8_t> exit = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_LQ5_EXIT_TAG_LEARNING, nullptr, &exit));
    // The user does not exist yet: the event names none.
    ASSERT_TRUE(waitKtz(0, kUid, DOWNLOAD_AES_KEY_ERROR));
    // A short key request is no request.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_PLIMSOT_KEY_REQUEST, std::vector<uint8_t>(57, 0), "FRONTD");
    settle();
    // Still the one request of the first command: the 57-byte record, shorter than the structure,
    // led to none.
    EXPECT_EQ(server->requests().size(), 1u);
}

// ---- Tags refused before any request --------------------------------------------------------------

TEST_F(PlimsotTest, TagsRefusedByTheKeyStoreAndTheReaderBits)
{
    startManager();
    // A full key store: the limit's feedback, no request.
    for (uint64_t i = 0; i < Lq5::PlimsotHandler::kMaxKeys; ++i) {
        storeKey(0xA000000000000000ull + i, kKeyHex, 0);
    }
    // This tag has no stored key and would need a free slot, so it is refused before the service
    // is asked.
    plimsotTag(kStandard.serial, kPlimsot);
    settle();
    EXPECT_EQ(blocks(), std::vector<Block>{errorBlock(true)});
    EXPECT_TRUE(capture.contains("Max number (10) reached."));
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_TRUE(ktz().empty());
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
    // Marking keys as written removes none of them. The store still holds ten, as each row below
    // checks first.
    for (uint64_t i = 0; i < Lq5::PlimsotHandler::kMaxKeys; ++i) {
        ASSERT_EQ(vtldb_setPlimsotWritten(uidOf(0xA000000000000000ull + i).c_str()), 0u);
    }

    // Each row is refused for a reason of its own. The clone is a tag that says it is unlocked
    // (0x80) although its key is marked as written. The failed verification is 0x80 | 0x40 | 0x20
    // = 0xE0: locked and in the table, but without the verified bit. Only these two raise an
    // event.
    const struct {
        const char *name;
        uint64_t serial;
        uint8_t info;
        bool storedKey;
        uint8_t written;
        bool badBeep;
        int ktzState; // -1 none
    } rows[] = {
        {"an unknown unlocked tag", kUnknownTag, kPlimsot, false, 0, false, -1},
        {"a standard tag with a stored key", kFullOnly.serial, 0, true, 0, true, -1},
        {"an initialisation failure", kFullOnly.serial, kPlimsot | kInitFailure, false, 0, true, -1},
        {"an unlocked tag whose key is written", kPerimeterUser.serial, kPlimsot, true, 1, true,
         CLONED_KTZ_TAG_PRESENTED},
        {"a failed verification", kAnnexUser.serial, kPlimsot | kLocked | kInTable, true, 1, true,
         INVALID_TAG_VALIDATION},
    };
    // Starts at one for the feedback of the full store; each row must then add exactly one block.
    size_t n = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(vtldb_getPlimsots(nullptr, nullptr), Lq5::PlimsotHandler::kMaxKeys);
        // Make room for the row's key in the last slot.
        if (row.storedKey) {
            char uids[MAX_PLIMSOT_TAGS][PLIMSOT_TAG_UID_SIZE] = {};
            char keys[MAX_PLIMSOT_TAGS][PLIMSOT_TAG_KEY_SIZE] = {};
            vtldb_getPlimsots(uids, keys);
            // Clearing the UID frees the last slot, and storeKey() takes it as the only free one.
            // The total returns to ten, and a later row replaces the key of an earlier one.
            std::memset(shm->plimsotKeys[MAX_PLIMSOT_TAGS - 1].plimsotkeys_tagUid, 0, PLIMSOT_TAG_UID_SIZE);
            storeKey(row.serial, kKeyHex, row.written);
        }
        plimsotTag(row.serial, row.info);
        settle();
        ASSERT_EQ(blocks().size(), ++n);
        EXPECT_EQ(blocks().back(), errorBlock(row.badBeep));
        EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
        if (row.ktzState >= 0) {
            // The event names the tag's owner, so the expected user is looked up from the serial.
            const int user = trFindActiveTag(shm, row.serial);
            EXPECT_TRUE(
                waitKtz(static_cast<unsigned>(user), uidOf(row.serial).c_str(), static_cast<unsigned>(row.ktzState)));
        }
    }
    EXPECT_EQ(ktz().size(), 2u);
    EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(PlimsotTest, APlimsotTagWithinTenSecondsOfALockIsRefused)
{
    startManager();
    // With an unwritten key in the panel the service is not needed: the lock follows directly, and
    // the test ends with no request at the server.
    storeKey(kStandard.serial, kKeyHex, 0);
    // The key is in the panel: the unlocked tag is locked at once.
    plimsotTag(kStandard.serial, kPlimsot);
    ASSERT_TRUE(waitSent(LQ5_UI_TAG_KEYS_LOCK_TAG, 1));
    EXPECT_TRUE(Lq5::PlimsotHandler::requestInProgress());

    // Another Plimsot tag is refused and reaches no scenario; a standard tag
    // of a user still disarms.
    state(PARTITION_FULL, STATE_ARM);
    state(PARTITION_ANNEX, STATE_ARM);
    // All four good bits are set (0xF0), so nothing about the tag itself can refuse it, only the
    // lock that is under way.
    plimsotTag(kFullOnly.serial, kPlimsot | kLocked | kInTable | kVerified);
    settle();
    EXPECT_TRUE(capture.contains("A key request/lock is in progress for Plimsot tag UID 2122334455667788."));
    // The bench's own list, which shows disarming here, and not the HTTPS server's requests.
    EXPECT_EQ(requests().size(), 0u);
    tag(kAnnexUser.serial);
    settle();
    EXPECT_FALSE(requests().empty());
    toSleep();

    // 10 whole seconds are not enough, 11 are.
    ASSERT_EQ(board_timeAdvance(10500), 0);
    EXPECT_TRUE(Lq5::PlimsotHandler::requestInProgress());
    ASSERT_EQ(board_timeAdvance(1000), 0);
    EXPECT_FALSE(Lq5::PlimsotHandler::requestInProgress());
    // The key is still unwritten because no lock was acknowledged, so showing the tag again simply
    // sends the lock again.
    plimsotTag(kStandard.serial, kPlimsot);
    ASSERT_TRUE(waitSent(LQ5_UI_TAG_KEYS_LOCK_TAG, 2));

    // A refused lock: KTZ 2, error feedback, command 28 with 2; the key stays unwritten.
    const size_t before = blocks().size();
    lockAck(kStandard.serial, LOCK_ACK_MOVED_NO_TAG);
    std::vector<uint8_t> data;
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT, &data));
    EXPECT_EQ(keyRecord(data).status, 2u);
    ASSERT_TRUE(waitKtz(kStandard.id, kUid, TAG_LOCK_ERROR));
    settle();
    ASSERT_EQ(blocks().size(), before + 1);
    EXPECT_EQ(blocks().back(), errorBlock(true));
    // An invalid status: 28 with 2, no event, no feedback.
    lockAck(kStandard.serial, 7);
    ASSERT_TRUE(waitRecords("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_KEY_RESULT, 2));
    settle();
    EXPECT_EQ(blocks().size(), before + 1);
    // The event of the refused lock alone; the invalid status has added none.
    EXPECT_EQ(ktz().size(), 1u);
    uint8_t written = 9;
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    ASSERT_EQ(vtldb_getPlimsotKey(kUid, key, &written), 0u);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(PlimsotTest, AnOlderReaderTakesEveryTagAsAStandardTag)
{
    // Lowered before startManager(), so the reader counts as 6.05 from the beginning.
    shm->Devices[readerId].constData.CD_softwareSubVersion = 5;
    startManager();
    storeKey(kStandard.serial, kKeyHex, 1);
    state(PARTITION_FULL, STATE_ARM);
    plimsotTag(kStandard.serial, kPlimsot); // an unlocked tag whose key is written: no clone here
    settle();
    EXPECT_TRUE(capture.contains("Lq5 #2 : handling tag serial 1122334455667788 as a standard tag."));
    EXPECT_FALSE(requests().empty()); // it disarmed
    EXPECT_TRUE(ktz().empty());
    EXPECT_TRUE(sentToReader(LQ5_UI_TAG_KEYS_LOCK_TAG).empty());
}

// ---- The key table --------------------------------------------------------------------------------

TEST_F(PlimsotTest, TheKeyTableGoesInPacketsOf110Bytes)
{
    startManager();
    Lq5::PlimsotHandler *handler = reader()->plimsotHandler();
    // An entry takes 24 bytes, 8 of UID and 16 of key. Five keys are 120 bytes, sent as 110 + 10,
    // and ten are 240, sent as 110 + 110 + 20. An empty store still sends one entry of zeros, so
    // that the reader gets a table at all.
    const struct {
        size_t keys;
        std::vector<uint32_t> sizes; // table bytes of each packet
    } rows[] = {{0, {24}}, {4, {96}}, {5, {110, 10}}, {10, {110, 110, 20}}};
    size_t sent = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.keys);
        // Keys are added to those of the row before (0, 4, 5, 10). Shifting i by 8 bits puts it in
        // byte 6 of the UID, where the check below looks for it.
        for (size_t i = vtldb_getPlimsots(nullptr, nullptr); i < row.keys; ++i) {
            storeKey(0xB000000000000000ull + (i << 8), kKeyHex, 0);
        }
        {
            // The registry is locked for the two calls only and released before the wait, during
            // which the transfer has to go on.
            RegistryLock registry = lockRegistry();
            handler->sendKeysToDevice(false);
            handler->sendKeysToDevice(false); // one transfer at a time
        }
        // After the wait before the first attempt.
        ASSERT_TRUE(stepUntil([&] { return sentToReader(LQ5_UI_TAG_KEYS_TABLE).size() >= sent + row.sizes.size(); }));
        const std::vector<mdl_ovar_msg_type> packets = sentToReader(LQ5_UI_TAG_KEYS_TABLE);
        // The wait accepts more packets than expected; this exact count shows that the second call
        // started no transfer of its own.
        ASSERT_EQ(packets.size(), sent + row.sizes.size());
        std::vector<uint8_t> table;
        for (size_t p = 0; p < row.sizes.size(); ++p) {
            const mdl_ovar_msg_type &m = packets[sent + p];
            // Two header bytes are added and the sum is rounded up to a multiple of 16: 110 + 2
            // stays 112, 24 + 2 becomes 32 and 10 + 2 becomes 16. The header holds the packet's
            // number, counted from 1, and the number of packets.
            EXPECT_EQ(m.payloadLength, (row.sizes[p] + 2 + 15) / 16 * 16);
            EXPECT_EQ(m.payload[0], p + 1);
            EXPECT_EQ(m.payload[1], row.sizes.size());
            EXPECT_EQ(m.isBroadcast, 0);
            EXPECT_EQ(m.openRxTime, 14);
            EXPECT_EQ(m.txDelay, 10);
            // Skips the header and leaves the padding out, so the joined pieces are the plain
            // table.
            table.insert(table.end(), m.payload + 2, m.payload + 2 + row.sizes[p]);
        }
        sent = packets.size();
        if (row.keys == 0) {
            EXPECT_EQ(table, std::vector<uint8_t>(24, 0));
        } else {
            ASSERT_EQ(table.size(), 24 * row.keys);
            for (size_t i = 0; i < row.keys; ++i) {
                EXPECT_EQ(table[24 * i], 0xB0);
                EXPECT_EQ(table[24 * i + 6], i);
                EXPECT_EQ(std::vector<uint8_t>(table.begin() + 24 * i + 8, table.begin() + 24 * i + 24),
                          (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
            }
        }
        // An error acknowledgement keeps the transfer waiting; OK ends it.
        tableAck(0);
        settle();
        EXPECT_EQ(handler->tableState(), 1u);
        tableAck(1);
        // The state must have left 1 before the next row, as a transfer still waiting would
        // swallow the new call.
        ASSERT_TRUE(waitFor([&] { return handler->tableState() == 2; }));
    }
    // These transfers were started with false, so their acknowledgements do not pass the table on.
    // The next test starts its own with true.
    EXPECT_EQ(records("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_UPDATE_ALL_LQ5).size(), 0u);
    EXPECT_TRUE(capture.noneContains(kKeyHex));
}

TEST_F(PlimsotTest, AnUnacknowledgedTableIsTriedThreeTimesThenTheDeviceInformationIsAsked)
{
    startManager();
    Lq5::PlimsotHandler *handler = reader()->plimsotHandler();
    // Cleared first, so that the bit checked at the end can only come from the failed transfer.
    shm->Devices[readerId].status._configurationUpdateRequired = 0;
    {
        RegistryLock registry = lockRegistry();
        handler->sendKeysToDevice(true);
    }
    const uint64_t start = board_monotonicMs();
    // The state is 1 while an acknowledgement is awaited, 2 after a good one, and back to 0 when
    // the transfer is given up.
    ASSERT_TRUE(stepUntil([&] { return handler->tableState() == 0; }));
    // Three attempts: 2 s, then 7 s of waiting for each.
    EXPECT_GE(board_monotonicMs() - start, 2000u + 3 * 7000u);
    // No key is stored, so the table is a single packet and three packets mean three attempts.
    EXPECT_EQ(sentToReader(LQ5_UI_TAG_KEYS_TABLE).size(), 3u);
    EXPECT_TRUE(capture.contains("Plimsot table sending failed 3 times."));
    EXPECT_NE(shm->Devices[readerId].status._configurationUpdateRequired & 8, 0);

    // The next transfer's OK acknowledgement sends the table to the others (84 without this reader).
    {
        RegistryLock registry = lockRegistry();
        handler->sendKeysToDevice(true);
    }
    // Three packets remain from the failed transfer; the fourth is the first of this one, and only
    // then is there something to acknowledge.
    ASSERT_TRUE(stepUntil([&] { return sentToReader(LQ5_UI_TAG_KEYS_TABLE).size() >= 4; }));
    tableAck(1);
    const std::vector<uint8_t> me = {kReader};
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, nullptr, &me));
    EXPECT_EQ(handler->tableState(), 2u);
}

TEST_F(PlimsotTest, AWakeOnRadioReaderGetsTheTableThroughTheRetryUntilTheAck)
{
    // Set before the manager starts. With it the table is handed to the retry machine, which the
    // test recognises by the message's key.
    shm->TagReaders[kReader].tagReaders_lq5_enableEntryBeeps = 1;
    startManager();
    Lq5::PlimsotHandler *handler = reader()->plimsotHandler();
    const uint32_t key = DeviceRfMessageAppRetry::makeKey(kReader, kLq5, 33);
    {
        RegistryLock registry = lockRegistry();
        handler->sendKeysToDevice(false);
    }
    ASSERT_TRUE(stepUntil([&] { return DeviceRfMessageAppRetry::getInstance()->KeyInRetryMachine(key); }));
    tableAck(1);
    // The acknowledgement has to reach the retry machine under the same key, besides moving the
    // handler's own state to 2.
    ASSERT_TRUE(Journal::get().waitFor("ack " + std::to_string(key)));
    ASSERT_TRUE(waitFor([&] { return handler->tableState() == 2; }));
    // The retry machine is reached through getInstance() and not owned by the fixture, so the
    // entry is ended here rather than left for a later test.
    DeviceRfMessageAppRetry::getInstance()->StopRetrying(key);
}

} // namespace
