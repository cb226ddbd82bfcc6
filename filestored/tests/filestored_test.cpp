// filestored's modules in the test process, in netns_run's namespace
// ("eth0" and "wlan0" brought up where a case needs them), against the test
// HTTPS server (client certificate required, the KWB authority's server
// certificate) and the test FTP server; the "micropython" stand-in first on
// the search path; a spy on the broker for the replies, events and
// indications.
#include "FileServers.h"
#include "Filestored.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "OtherUser.h"
#include "ProgramRecords.h"
#include "RoadRecords.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "curlw.h"
#include "db.h"
#include "dialmgr_vtl.h"
#include "filestored_records.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "kitcore_logs.h"
#include "msgkit.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using paneltest::SpyRecord;

// The wired and Wi-Fi addresses serve twice: SetUp() writes them into the server certificate's
// names, and the cases that need an interface give the same constant to bringUp(). Change them
// here, so that the name in the URL keeps matching the certificate.
constexpr const char *kEthernetAddress = "192.0.2.1";
constexpr const char *kWifiAddress = "203.0.113.1";
// The namespace's own address. No case brings an interface up for it, so it is the road that works
// from the start, and the cases reach it over "rmnet_data0".
constexpr const char *kCellularAddress = paneltest::netns::kAddress;
using filestoredtest::kRequester;

uint32_t u32At(const std::vector<uint8_t> &data, size_t at)
{
    // Data that ends before at + 4 gives 0 instead of a read past its end. In a 428-byte download
    // reply, offset 420 reads bytes 420 to 423. The copy by memcpy works at offsets that are not
    // aligned and takes the number in the host's byte order.
    uint32_t v = 0;
    if (data.size() >= at + 4) {
        std::memcpy(&v, data.data() + at, 4);
    }
    return v;
}

template <class T> std::vector<uint8_t> bytesOf(const T &record, size_t length = sizeof(T))
{
    // Copies the record's bytes as they lie in memory, padding included, so T must be a plain
    // structure or number. A given length sends a prefix and must not be above sizeof(T).
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&record);
    return std::vector<uint8_t>(p, p + length);
}

// The index of the first captured line that holds text (the count when none).
size_t firstLine(const vtllog::Capture &capture, const std::string &text)
{
    // Works on one snapshot of the log. Since a missing text gives the line count, an order check
    // "first < second" fails when the first text is missing, but still holds when just the second
    // one is.
    const std::vector<vtllog::CapturedLine> lines = capture.lines();
    size_t i = 0;
    while (i < lines.size() && lines[i].text.find(text) == std::string::npos) {
        ++i;
    }
    return i;
}

// A station event's code and data.
using Event = paneltest::StationEvent;

// A certificate command's payload: the text (a folder or the server's
// address), the type and the file name.
s_FilestoredCertPayload certPayload(const std::string &text, uint16_t type, const std::string &name)
{
    // Zeroed first, so the port, user name and password stay empty unless the caller sets them, as
    // useCertServer() does. Texts longer than their field are cut and still end in a null.
    s_FilestoredCertPayload p{};
    std::snprintf(p.text, sizeof p.text, "%s", text.c_str());
    p.certType = type;
    std::snprintf(p.fileName, sizeof p.fileName, "%s", name.c_str());
    return p;
}

// Fixture of the cases below: a board folder with database and shared memory, a broker with a spy
// on four topics, and an HTTPS server. A case hands a request straight to Filestored through
// deliver(), then reads what was published through published(), events() or installResults(), and
// what was fetched or sent through the server's request list.
class FilestoredTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        paneltest::makeFixtureDatabase(board);
        // The order counts: the fixture database must exist before its tables can be reflected,
        // and the shared memory must be there to take them. The cases then change rows through shm
        // directly.
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        for (const char *topic : {"Process/UPKEEPD", "Process/MSME", "Process/DIAL_MANAGER", "Process/FRONTD_TOPIC"}) {
            spy.subscribe(topic);
        }
        // The test process takes filestored's place on the broker, under the name the cases expect
        // as the sender of the replies. The broker is a member, so it is already built when
        // SetUp() runs.
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FILESTO", nullptr), 0);
        ASSERT_EQ(Curlw_Global_Init("test"), 0);
        // The server certificate names each address that a case may put into a URL. A host missing
        // from this list would make the transfer fail at the certificate's name check, whatever
        // the case meant to show.
        certs = std::make_unique<paneltest::TestCertificates>(
            board.path("/sim/certs"),
            std::vector<std::string>{"IP:127.0.0.1", std::string("IP:") + kCellularAddress,
                                     std::string("IP:") + kEthernetAddress, std::string("IP:") + kWifiAddress});
        certs->installOnBoard();
        fs::create_directories(board.path("/sim/files"));
        // Listening on all addresses lets one server answer on the cable, Wi-Fi and cellular
        // addresses alike, so its request list counts transfers over any road. A file written to
        // "/sim/files/fw.bin" is fetched as "/fw.bin".
        server = std::make_unique<paneltest::HttpsTestServer>(
            *certs, paneltest::HttpsTestServer::Options{"", "0.0.0.0", true, board.path("/sim/files")});
        path = std::make_unique<paneltest::ScopedEnv>("PATH", paneltest::micropythonFolder(board) + ":" +
                                                                  std::string(std::getenv("PATH")));
        // Comes last, when the certificates are on the board and curl is initialised. The
        // singleton is shared by the cases of this process, so its state is set up again for each
        // of them.
        Filestored::getInstance().initUtils();
    }
    void TearDown() override
    {
        // TearDown() runs before the fixture's members are destroyed, so the client disconnects
        // while the broker is still there. The product edition that one case sets is put back
        // here, so that it does not leak into the next case.
        mqttc_disconnect();
        Curlw_Global_Cleanup();
        db_cleanup();
        kitcore_testResetProductCodename();
    }

    static void deliver(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data,
                        const char *sender = "UPKEEPD")
    {
        // The frame goes to onMessage() on the test's own thread and not through the broker; just
        // the answers travel over it. A failed ASSERT here ends this helper alone, and the calling
        // case goes on to its own checks.
        const paneltest::FrameRecord record(topicId, command, data, sender);
        ASSERT_TRUE(record.valid());
        Filestored::getInstance().onMessage(record.received());
    }

    // Records on topic since the last look (filestored published them before
    // the look's marker).
    std::vector<SpyRecord> published(const std::string &topic) { return looks.on(topic); }
    // This uses up the records of "Process/MSME" up to now, and installResults() reads through it.
    // A case that needs both the events and the install results of one step must take them from a
    // single call.
    std::vector<Event> events() { return paneltest::stationEvents(published("Process/MSME")); }
    // The IRS codes reported since the last look.
    std::vector<std::string> installResults()
    {
        std::vector<std::string> out;
        for (const Event &e : events()) {
            if (e.code == "IRS") {
                // The result is the last two characters of the event's data, for example "05". The
                // data must hold at least two characters: with fewer, the start position wraps
                // round and substr() throws.
                out.push_back(e.data.substr(e.data.size() - 2));
            }
        }
        return out;
    }

    static std::vector<uint8_t> download(const std::string &url, const std::string &iface, const std::string &local)
    {
        return filestoredtest::downloadRequest(url, iface, local);
    }
    static std::vector<uint8_t> upload(const std::string &url, const std::string &iface, const std::string &local,
                                       uint8_t compress = 0)
    {
        return filestoredtest::uploadRequest(url, iface, local, compress);
    }
    std::string url(const std::string &host, const std::string &p) const { return server->url(host, p); }
    // Command 5: the FTP server of the certificates, user "certs".
    static void useCertServer(const paneltest::FtpTestServer &ftp, const char *password)
    {
        // The same payload structure carries the server's address in its text field, so the type
        // and file name are left at nothing. The fetches that follow name just a folder and a file
        // and rely on this login having been delivered first.
        s_FilestoredCertPayload server = certPayload("127.0.0.1", 0, "");
        server.port = static_cast<uint16_t>(ftp.port());
        std::snprintf(server.userName, sizeof server.userName, "certs");
        std::snprintf(server.password, sizeof server.password, "%s", password);
        deliver(TOPIC_FILESTORED, FILESTORED_CERT_SERVER, bytesOf(server));
    }
    // The board's "/tmp" as the board has it: anyone may make a name there.
    void shareTmp() const { ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0); }

    // Members are built from the top down and destroyed from the bottom up. So the board's folder
    // outlives the server that reads its files, the certificates outlive the server built from
    // them, and the spy outlives looks, which refers to it. Keep this order when adding members.
    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    // Points into the shared memory and is not owned here. It is null until SetUp() has come past
    // the reflection of the tables.
    shared_memory_s *shm = nullptr;
    std::unique_ptr<paneltest::TestCertificates> certs;
    std::unique_ptr<paneltest::HttpsTestServer> server;
    std::unique_ptr<paneltest::ScopedEnv> path;
    paneltest::PublishedRecords looks{spy, TOPIC_UPKEEPD};
};

// Runs from no road working, to the cable working, to refused local names. The server's request
// count is carried through the whole case, so a step added in between changes the totals checked
// later.
TEST_F(FilestoredTest, DownloadsTakeTheInterfacesInTurnAndAnswerWithTheRequestBlock)
{
    // Nothing answers on any road: the three attempts fail, and so does the request.
    vtllog::Capture capture;
    // Nothing listens on this port, and neither the cable nor Wi-Fi is up yet. So the attempts on
    // "eth0", on "wlan0" and on the automatic choice all fail, which makes the three "Getting
    // file" lines, but just one reply goes out.
    deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD, download("https://127.0.0.1:1/fw.bin", "", "/tmp/fw.bin"));
    std::vector<SpyRecord> replies = published("Process/UPKEEPD");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(u32At(replies[0].data, 420), FILESTORED_RESULT_TRANSFER_FAILED);
    EXPECT_LT(firstLine(capture, "CURLOPT_INTERFACE [eth0]"), firstLine(capture, "CURLOPT_INTERFACE [wlan0]"));
    EXPECT_EQ(capture.count("Getting file from backend"), 3u);
    // Each attempt is in the system log, and the refused connection in the transmission log.
    EXPECT_TRUE(capture.contains(
        "HTTP: Action [ Get file ] Server [ https://127.0.0.1:1/fw.bin ] Iface [ <auto> ] Result [ CURL (7) ]"));
    EXPECT_TRUE(capture.contains("TCP_COM: SOCKET TIMEOUT ERROR"));

    // Asked for Wi-Fi, the cable goes first: it works, and the file comes once.
    ASSERT_EQ(paneltest::netns::bringUp("eth0", kEthernetAddress, "255.255.255.0"), "");
    board.writeFile("/sim/files/fw.bin", "firmware image");
    const std::vector<uint8_t> request = download(url(kEthernetAddress, "/fw.bin"), "wlan0", "/tmp/fw.bin");
    deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD, request);
    replies = published("Process/UPKEEPD");
    ASSERT_EQ(replies.size(), 1u);
    const SpyRecord &reply = replies[0];
    EXPECT_EQ(reply.sender, "FILESTO");
    EXPECT_EQ(reply.command, 313);
    ASSERT_EQ(reply.data.size(), 428u);
    // The reply opens with the first 416 bytes of the 424-byte request, unchanged, so that the
    // requester can match the two. The number 4 follows at offset 416 and the result at 420.
    EXPECT_TRUE(std::equal(request.begin(), request.begin() + 416, reply.data.begin()));
    EXPECT_EQ(u32At(reply.data, 416), 4u);
    EXPECT_EQ(u32At(reply.data, 420), FILESTORED_RESULT_OK);
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/fw.bin")), "firmware image");
    const std::vector<paneltest::HttpRequest> seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/fw.bin");
    EXPECT_EQ(seen[0].client, "panel");

    // A status of 400 or above fails; local files outside "/tmp/", or a link
    // leading out of it, are not written (2) and nothing is fetched.
    deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD, download(url(kEthernetAddress, "/none"), "eth0", "/tmp/none"));
    // The server has no such file and answers with an error status. This request does reach it,
    // which counts in the total at the end of the case.
    EXPECT_EQ(u32At(published("Process/UPKEEPD").at(0).data, 420), FILESTORED_RESULT_TRANSFER_FAILED);
    board.writeFile("/data/vtl/etc/kept", "kept");
    fs::create_symlink(board.path("/data/vtl/etc/kept"), board.path("/tmp/link"));
    // Four ways to miss the rule: a plain path elsewhere, a path that starts with "/tmp/" but
    // climbs out of it, a link inside "/tmp" to a file outside, and a relative name. The first
    // three all lead to the file "kept", whose content is checked after the loop.
    for (const char *local : {"/data/vtl/etc/kept", "/tmp/../data/vtl/etc/kept", "/tmp/link", "fw.bin"}) {
        SCOPED_TRACE(local);
        deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD, download(url(kEthernetAddress, "/fw.bin"), "eth0", local));
        EXPECT_EQ(u32At(published("Process/UPKEEPD").at(0).data, 420), FILESTORED_RESULT_CANNOT_CREATE);
    }
    EXPECT_EQ(paneltest::readFile(board.path("/data/vtl/etc/kept")), "kept");
    // One request for "/fw.bin" and one for "/none" make 2. The four refused names added none, so
    // the local name is judged before the transfer starts.
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(FilestoredTest, DownloadsTakeOnlyWebAddressesAndCopyNoFileOfThePanel)
{
    board.writeFile("/data/vtl/etc/secret.txt", "secret of the panel");
    const std::string secret = "file://" + board.path("/data/vtl/etc/secret.txt");
    const struct {
        const char *name;
        uint16_t command;
        std::string url;
        const char *local;
    } cases[] = {
        {"command 1 from a file", FILESTORED_DOWNLOAD, secret, "/tmp/copied.txt"},
        {"command 10 from a file", FILESTORED_DOWNLOAD_CONFIG, secret, "/tmp/cfg.json"},
        {"command 1 from gopher", FILESTORED_DOWNLOAD, "gopher://127.0.0.1:1/1", "/tmp/copied.txt"},
        {"command 1 from dict", FILESTORED_DOWNLOAD, "dict://127.0.0.1:1/d:word", "/tmp/copied.txt"},
        {"command 10 from mqtt", FILESTORED_DOWNLOAD_CONFIG, "mqtt://127.0.0.1:1/Process/ALL", "/tmp/cfg.json"},
    };
    // Each case gets exactly one reply, with the transfer failure code: a refused scheme is
    // answered like a failed download, so the requester is not left waiting.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        deliver(TOPIC_FILESTORED, c.command, download(c.url, "", c.local));
        const std::vector<SpyRecord> replies = published("Process/UPKEEPD");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(u32At(replies[0].data, 420), FILESTORED_RESULT_TRANSFER_FAILED);
    }
    // Command 1 makes its file with the first data; command 10 makes it
    // first, and it stays empty.
    EXPECT_FALSE(fs::exists(board.path("/tmp/copied.txt")));
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/cfg.json")), "");
    // A configuration download that fails ends before the format check, so neither script was
    // started on the empty file.
    EXPECT_TRUE(paneltest::micropythonCalls(board.root()).empty());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(FilestoredTest, AConfigurationDocumentIsCheckedByTheScriptsRunWithoutAShell)
{
    board.writeFile("/sim/files/cfg.json", R"({"controlPanel": {}})");
    const std::string root = board.root();
    const std::string document = url(kCellularAddress, "/cfg.json");
    // The map holds the exit codes of the scripts; one that is not named passes. With
    // verify_json_format.py ending in 1, formatted_to_txt.py is tried: its 0 makes the result OK,
    // its 2 makes it CANNOT_READ. A failed transfer runs neither, so its list of scripts is empty.
    struct Case {
        const char *name;
        std::string url;
        std::map<std::string, int> exits;
        uint32_t result;
        std::vector<std::string> scripts;
    } cases[] = {
        {"a JSON document", document, {}, FILESTORED_RESULT_OK, {"verify_json_format.py"}},
        {"a formatted text",
         document,
         {{"verify_json_format.py", 1}},
         FILESTORED_RESULT_OK,
         {"verify_json_format.py", "formatted_to_txt.py"}},
        {"both scripts refuse",
         document,
         {{"verify_json_format.py", 1}, {"formatted_to_txt.py", 2}},
         FILESTORED_RESULT_CANNOT_READ,
         {"verify_json_format.py", "formatted_to_txt.py"}},
        {"status 404", url(kCellularAddress, "/status/404/cfg.json"), {}, FILESTORED_RESULT_TRANSFER_FAILED, {}},
    };
    size_t requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        paneltest::scriptMicropython(root, c.exits);
        fs::remove(board.path("/sim/micropython.calls"));
        vtllog::Capture capture;
        deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD_CONFIG, download(c.url, "", "/tmp/cfg.json"));
        const std::vector<SpyRecord> replies = published("Process/UPKEEPD");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].data.size(), 428u);
        EXPECT_EQ(u32At(replies[0].data, 420), c.result);
        // Each script gets the file as its own argument: no shell reads them.
        std::vector<std::vector<std::string>> expected;
        for (const std::string &script : c.scripts) {
            expected.push_back({root + "/data/vtl/scripts/" + script, root + "/tmp/cfg.json"});
        }
        // Compares the full argument lists in order. The second script appears just where the
        // first one refused, and both get the document's path as a single argument.
        EXPECT_EQ(paneltest::micropythonCalls(root), expected);
        // The interfaces in turn; the cellular one reaches the server.
        EXPECT_TRUE(capture.contains("Trying interface [eth0]"));
        EXPECT_TRUE(capture.contains("Trying interface [rmnet_data0]"));
        // A stalled server cannot hold filestored for ever: the first preset bounds it.
        EXPECT_TRUE(capture.contains("curl_easy_setopt(): CURLOPT_TIMEOUT [3600]"));
        // The cable is not up in this case, so its attempt does not reach the server and each
        // round adds exactly one request. After the four rounds the count is 4, which the check
        // without the key below relies on.
        ASSERT_EQ(server->requests().size(), ++requests);
        EXPECT_EQ(server->requests().back().header("accept"), "application/json");
    }
    // Left by the last round: the body that came with status 404 was written to the local file
    // although the request failed. A requester has to go by the result code and not by the file
    // being there.
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/cfg.json")), "body 404");

    // Without the client key no "https://" transfer starts.
    fs::remove(board.path("/tmp/certificates/key/private_key_filename"));
    vtllog::Capture capture;
    deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD_CONFIG, download(document, "rmnet_data0", "/tmp/cfg.json"));
    EXPECT_EQ(u32At(published("Process/UPKEEPD").at(0).data, 420), FILESTORED_RESULT_TRANSFER_FAILED);
    // The message names the private key alone, as the other certificates are still installed. The
    // unchanged request count then shows that no connection got as far as a request.
    EXPECT_TRUE(capture.contains("invalid certificate(s):  private-key(m_pKeyName). Cannot perform https."));
    EXPECT_EQ(server->requests().size(), requests);
}

TEST_F(FilestoredTest, ConfigurationUploadsPostToTheBaseUrlOrPutToTheUrlWithTheirStatus)
{
    const std::string document = R"({"controlPanel": {"accountNumber": "00001234"}})";
    board.writeFile("/tmp/cfg.json", document);
    deliver(TOPIC_FILESTORED, FILESTORED_UPLOAD_CONFIG,
            upload(url(kCellularAddress, "/panels"), "rmnet_data0", "/tmp/cfg.json"));
    std::vector<SpyRecord> replies = published("Process/UPKEEPD");
    ASSERT_EQ(replies.size(), 1u);
    // Unlike the download's reply, this one does not repeat the request. It holds the result at 0,
    // the HTTP status at 8, the length of the requester's data at 12 and that data, 6 bytes here,
    // from 16 on.
    ASSERT_EQ(replies[0].data.size(), 26u);
    EXPECT_EQ(u32At(replies[0].data, 0), FILESTORED_RESULT_OK);
    EXPECT_EQ(u32At(replies[0].data, 8), 200u);
    EXPECT_EQ(u32At(replies[0].data, 12), sizeof kRequester);
    EXPECT_TRUE(std::equal(std::begin(kRequester), std::end(kRequester), replies[0].data.begin() + 16));
    ASSERT_EQ(server->requests().size(), 1u);
    paneltest::HttpRequest r = server->requests()[0];
    EXPECT_EQ(r.method, "POST");
    // For a POST the local file's name is appended to the URL given: "/panels" and "/tmp/cfg.json"
    // make "/panels/cfg.json". The PUT below leaves its URL untouched.
    EXPECT_EQ(r.path, "/panels/cfg.json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, document);

    // PUT to the URL as given; a 201 is not the 200 the upload needs.
    deliver(TOPIC_FILESTORED, FILESTORED_UPLOAD_CONFIG_PUT,
            upload(url(kCellularAddress, "/status/201"), "rmnet_data0", "/tmp/cfg.json"));
    replies = published("Process/UPKEEPD");
    ASSERT_EQ(replies.size(), 1u);
    // The result and the status are separate answers: the upload counts as failed, but the 201 is
    // still handed to the requester at offset 8. The document itself did reach the server, as the
    // body checked below shows.
    EXPECT_EQ(u32At(replies[0].data, 0), FILESTORED_RESULT_TRANSFER_FAILED);
    EXPECT_EQ(u32At(replies[0].data, 8), 201u);
    ASSERT_EQ(server->requests().size(), 2u);
    r = server->requests()[1];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.path, "/status/201");
    EXPECT_EQ(r.body, document);

    // Only the requesters' files of "/tmp/" leave the panel.
    board.writeFile("/data/vtl/etc/secret.json", "{}");
    deliver(TOPIC_FILESTORED, FILESTORED_UPLOAD_CONFIG_PUT,
            upload(url(kCellularAddress, "/x"), "rmnet_data0", "/data/vtl/etc/secret.json"));
    // The file exists and can be read, so the refusal rests on its folder alone. The count stays
    // at 2: the file is judged before the server is contacted.
    EXPECT_EQ(u32At(published("Process/UPKEEPD").at(0).data, 0), FILESTORED_RESULT_CANNOT_READ);
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(FilestoredTest, ALogGoesUpWithItsMetadataAndAShortNameIsRefused)
{
    // The country and time zone of the metadata come from these shared memory fields. The country
    // is stored by name and sent as a two-letter code: "Spain" becomes "ES".
    std::snprintf(shm->localization.localization_country, sizeof shm->localization.localization_country, "Spain");
    std::snprintf(shm->localization.localization_timeZone, sizeof shm->localization.localization_timeZone,
                  "Europe/Madrid");
    // The temporary installation code is an access code: it is no
    // installation identifier, and neither leaves nor is logged.
    shm->otherParameters.panel_installationRandomCode = 8357;
    board.writeFile("/tmp/00001234_20261201103000.log", "log line 1\nlog line 2\n");
    vtllog::Capture capture;
    deliver(TOPIC_FILESTORED, FILESTORED_UPLOAD_LOG,
            upload(url(kCellularAddress, "/logs"), "rmnet_data0", "/tmp/00001234_20261201103000.log", 1));
    const std::vector<SpyRecord> replies = published("Process/UPKEEPD");
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].data.size(), 26u);
    EXPECT_EQ(u32At(replies[0].data, 0), FILESTORED_RESULT_OK);
    // The request's compress byte comes back at offset 4. It also sets "compressed" in the
    // metadata, but the file goes out exactly as it lies on the disk, as the body check below
    // shows.
    EXPECT_EQ(replies[0].data[4], 1);
    EXPECT_TRUE(std::equal(std::begin(kRequester), std::end(kRequester), replies[0].data.begin() + 16));
    ASSERT_EQ(server->requests().size(), 1u);
    const paneltest::HttpRequest r = server->requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/logs");
    // Both values come from the file's name. "00001234_20261201103000.log" without its ending is
    // the "sei", and the 14 digits after the underscore are the "timestamp". The text is compared
    // whole, so the order of the keys and the lack of spaces count too.
    const std::string metadata = R"({"country":"ES","installationId":"","logData":{"compressed":true,)"
                                 R"("sei":"00001234_20261201103000","timestamp":"20261201103000"},)"
                                 R"("timezone":"Europe/Madrid"})";
    EXPECT_NE(r.body.find("name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n" + metadata + "\r\n"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("name=\"qublog\"; filename=\"00001234_20261201103000.log\"\r\n"
                          "Content-Type: text/plain\r\n\r\nlog line 1\nlog line 2\n\r\n"),
              std::string::npos)
        << r.body;
    EXPECT_TRUE(capture.contains("metadata = [" + metadata + "]"));
    EXPECT_TRUE(capture.noneContainsNumber("8357"));
    // As a word of its own: the form's random boundary may hold the digits.
    EXPECT_FALSE(std::regex_search(r.body, std::regex("(^|[^0-9A-Za-z])8357([^0-9A-Za-z]|$)")));

    // 22 characters cannot name a log: nothing is sent.
    board.writeFile("/tmp/00001234_202612011.log", "x");
    // The name has the right form, but just 9 digits follow the underscore instead of 14. It is
    // refused as a file that cannot be read, and the request count stays at 1.
    deliver(TOPIC_FILESTORED, FILESTORED_UPLOAD_LOG,
            upload(url(kCellularAddress, "/logs"), "rmnet_data0", "/tmp/00001234_202612011.log"));
    EXPECT_EQ(u32At(published("Process/UPKEEPD").at(0).data, 0), FILESTORED_RESULT_CANNOT_READ);
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(FilestoredTest, CertificatesComeOverFtpAndAreInstalledWithABackup)
{
    const std::string ftpRoot = board.path("/sim/ftp");
    fs::create_directories(ftpRoot + "/certs");
    // The server's certificate merely stands in as a second file with other content. That lets the
    // comparison further down tell whether "second.crt" really replaced "first.crt".
    fs::copy_file(certs->clientCert, ftpRoot + "/certs/first.crt");
    fs::copy_file(certs->serverCert, ftpRoot + "/certs/second.crt");
    fs::copy_file(certs->clientKey, ftpRoot + "/certs/panel.key");
    const char *password = "ftp-Secret-77";
    paneltest::FtpTestServer ftp(ftpRoot, "certs", password, board.path("/sim/ftpd"));
    vtllog::Capture capture;
    // The capture starts before the login is delivered and lasts to the end of the case. So the
    // closing check for the password covers this command and all the fetches and installs after
    // it.
    useCertServer(ftp, password);
    EXPECT_TRUE(capture.contains("Address: 127.0.0.1 Port: " + std::to_string(ftp.port()) + " UserName: certs"));

    // Fetched into "/tmp/<name>", installed, the old one kept in the backup.
    const std::string crt = board.path("/tmp/certificates/crt");
    const std::string backup = board.path("/tmp/certificates/backup/crt");
    // A folder is listed in no set order, so the names are sorted before they are compared.
    auto names = [](const std::string &folder) {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(folder)) {
            out.push_back(e.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_FETCH,
            bytesOf(certPayload("/certs/", CERT_TYPE_CLIENT_CERTIFICATE, "first.crt")));
    // The result codes in these cases: "05" for an installed file, "02" for one that is missing or
    // refused, "06" for the KWB authority and "07" for a folder that is not the program's own.
    EXPECT_EQ(installResults(), std::vector<std::string>{"05"});
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_FETCH,
            bytesOf(certPayload("/certs/", CERT_TYPE_CLIENT_CERTIFICATE, "second.crt")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"05"});
    // The folder and its backup hold one file each. The first fetch moved the starting certificate
    // to the backup; the second moved "first.crt" there and dropped the starting one. So after
    // "local.crt" further down, the backup holds "second.crt" alone.
    EXPECT_EQ(names(crt), std::vector<std::string>{"second.crt"});
    EXPECT_EQ(names(backup), std::vector<std::string>{"first.crt"});
    EXPECT_EQ(paneltest::readFile(crt + "/second.crt"), paneltest::readFile(certs->serverCert));
    // The member holds the path as the board sees it, without the temporary folder in front. It
    // must follow each install, because the file name changes with it.
    EXPECT_EQ(Filestored::getInstance().m_pCertFile, "/tmp/certificates/crt/second.crt");
    EXPECT_NE(ftp.log().find("login certs"), std::string::npos);
    EXPECT_NE(ftp.log().find("sent /certs/second.crt"), std::string::npos);

    // The private key is its owner's alone.
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_FETCH,
            bytesOf(certPayload("/certs/", CERT_TYPE_CLIENT_PRIVATE_KEY, "panel.key")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"05"});
    struct stat st {};
    ASSERT_EQ(stat(board.path("/tmp/certificates/key/panel.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The fetched copy is gone from "/tmp" once the key is installed, so the key lies in one
    // place.
    EXPECT_FALSE(fs::exists(board.path("/tmp/panel.key")));

    // A file the server lacks, the KWB authority, a file outside "/tmp/":
    // nothing moves.
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_FETCH,
            bytesOf(certPayload("/certs/", CERT_TYPE_CLIENT_CERTIFICATE, "missing.crt")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"02"});
    board.writeFile("/tmp/kwb.crt", paneltest::readFile(certs->kwbCert));
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INSTALL,
            bytesOf(certPayload("/tmp/", CERT_TYPE_KWB_CA_CERTIFICATE, "kwb.crt")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"06"});
    // A refused install leaves its source file where it was, so the requester still has it.
    EXPECT_TRUE(fs::exists(board.path("/tmp/kwb.crt")));
    board.writeFile("/data/vtl/etc/other.crt", "x");
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INSTALL,
            bytesOf(certPayload("/data/vtl/etc/", CERT_TYPE_CLIENT_CERTIFICATE, "other.crt")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"02"});
    EXPECT_TRUE(fs::exists(board.path("/data/vtl/etc/other.crt")));
    // After the three refusals in a row the installed certificate is the same as before: a failed
    // command does not empty the folder or touch the file in use.
    EXPECT_EQ(names(crt), std::vector<std::string>{"second.crt"});
    // A local file of "/tmp/" is installed as a fetched one is.
    board.writeFile("/tmp/local.crt", paneltest::readFile(certs->clientCert));
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INSTALL,
            bytesOf(certPayload("/tmp/", CERT_TYPE_CLIENT_CERTIFICATE, "local.crt")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"05"});
    EXPECT_EQ(names(crt), std::vector<std::string>{"local.crt"});
    EXPECT_EQ(names(backup), std::vector<std::string>{"second.crt"});
    EXPECT_FALSE(capture.contains(password));
}

TEST_F(FilestoredTest, AFileAnotherUserLeftInTmpIsMadeAnewAndNeverInstalled)
{
    shareTmp();
    board.writeFile("/sim/files/fw.bin", "firmware image");
    board.writeFile("/sim/files/cfg.json", R"({"controlPanel": {}})");
    const std::string ftpRoot = board.path("/sim/ftp");
    fs::create_directories(ftpRoot + "/certs");
    fs::copy_file(certs->clientKey, ftpRoot + "/certs/panel.key");
    paneltest::FtpTestServer ftp(ftpRoot, "certs", "ftp-Secret-77", board.path("/sim/ftpd"));
    useCertServer(ftp, "ftp-Secret-77");
    // Checks for exactly one reply as well as for its result. It reads offset 420 and therefore
    // fits the download commands; the certificate command answers with an event and is checked
    // through installResults().
    auto replied = [this](uint32_t result) {
        const std::vector<SpyRecord> replies = published("Process/UPKEEPD");
        return replies.size() == 1 && u32At(replies[0].data, 420) == result;
    };
    // Here local is the name the other user takes beforehand, and result is where the request's
    // file ends up. They are the same for the downloads, but a key is fetched to "/tmp/panel.key"
    // and then installed in the key folder.
    const struct {
        const char *name;
        const char *local; // made first by the other user, who keeps it open
        std::function<bool()> request;
        const char *result; // the file the request leaves
        std::string content;
        mode_t mode;
    } cases[] = {
        {"command 1", "/tmp/fw.bin",
         [&] {
             deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD,
                     download(url(kCellularAddress, "/fw.bin"), "rmnet_data0", "/tmp/fw.bin"));
             return replied(FILESTORED_RESULT_OK);
         },
         "/tmp/fw.bin", "firmware image", 0644},
        {"command 10", "/tmp/cfg.json",
         [&] {
             deliver(TOPIC_FILESTORED, FILESTORED_DOWNLOAD_CONFIG,
                     download(url(kCellularAddress, "/cfg.json"), "rmnet_data0", "/tmp/cfg.json"));
             return replied(FILESTORED_RESULT_OK);
         },
         "/tmp/cfg.json", R"({"controlPanel": {}})", 0644},
        {"command 6 with a key", "/tmp/panel.key",
         [&] {
             deliver(TOPIC_FILESTORED, FILESTORED_CERT_FETCH,
                     bytesOf(certPayload("/certs/", CERT_TYPE_CLIENT_PRIVATE_KEY, "panel.key")));
             return installResults() == std::vector<std::string>{"05"};
         },
         "/tmp/certificates/key/panel.key", paneltest::readFile(certs->clientKey), 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(paneltest::makeAsOtherUser(board.path(c.local), "planted"));
        // The open descriptor stays tied to the other user's file even when its name is removed
        // and made anew. Reading it after the request shows whether anything was written into that
        // file.
        const int kept = open(board.path(c.local).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        EXPECT_TRUE(c.request());
        // The panel's own file, made anew; nothing went into the other user's.
        struct stat st {};
        // Uses lstat() so that a link left at the name would be seen as a link and not as the file
        // it leads to. The mask 07777 also covers the set-user, set-group and sticky bits, not
        // just the permissions.
        ASSERT_EQ(lstat(board.path(c.result).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(paneltest::readFile(board.path(c.result)), c.content);
        char seen[16] = {};
        // The 7 bytes are "planted" and nothing more. The buffer is zeroed and larger than that,
        // so the text compared next is terminated.
        EXPECT_EQ(read(kept, seen, sizeof seen), 7);
        EXPECT_STREQ(seen, "planted");
        close(kept);
    }

    // A certificate another user left in "/tmp" is not installed: it would
    // stay theirs to change.
    ASSERT_TRUE(paneltest::makeAsOtherUser(board.path("/tmp/theirs.crt"), paneltest::readFile(certs->clientCert)));
    vtllog::Capture capture;
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INSTALL,
            bytesOf(certPayload("/tmp/", CERT_TYPE_CLIENT_CERTIFICATE, "theirs.crt")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"02"});
    EXPECT_TRUE(capture.contains("Refused certificate file /tmp/theirs.crt"));
    EXPECT_TRUE(fs::exists(board.path("/tmp/theirs.crt")));
    EXPECT_FALSE(fs::exists(board.path("/tmp/certificates/crt/theirs.crt")));
    // Still the starting certificate: the cases above installed a key, which does not change this
    // member, and the refused install left it alone.
    EXPECT_EQ(Filestored::getInstance().m_pCertFile, "/tmp/certificates/crt/publick_key_filename");
}

TEST_F(FilestoredTest, CertificatesFolderAnotherUserMadeFirstIsNeitherFilledNorTrusted)
{
    // Takes away the folder that SetUp() installed, so that the other user can be the first to
    // make one under the same name. The file to install is written by the test's own user, so the
    // refusal is due to the folder.
    fs::remove_all(board.path("/tmp/certificates"));
    shareTmp();
    const std::string theirs = board.path("/tmp/certificates");
    ASSERT_TRUE(paneltest::makeAsOtherUser(theirs, std::nullopt));
    board.writeFile("/tmp/local.crt", paneltest::readFile(certs->caCert));
    vtllog::Capture capture;
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INSTALL,
            bytesOf(certPayload("/tmp/", CERT_TYPE_CA_CERTIFICATE, "local.crt")));
    EXPECT_EQ(installResults(), std::vector<std::string>{"07"});
    EXPECT_TRUE(capture.contains("The folder /tmp/certificates/ca/ is not the program's own"));
    // The install ended before anything was moved: the foreign folder is still empty and
    // "local.crt" is still in "/tmp".
    EXPECT_TRUE(fs::is_empty(theirs));
    EXPECT_TRUE(fs::exists(board.path("/tmp/local.crt")));

    // That user fills it with an authority and keys of its choosing: no
    // transfer trusts them.
    for (const char *folder : {"/ca", "/crt", "/key"}) {
        ASSERT_TRUE(paneltest::makeAsOtherUser(theirs + folder, std::nullopt));
    }
    // These are the real certificates and key under the names filestored looks for. With the same
    // content in its own folders the upload would work, so the failure comes from who owns them.
    for (const auto &[from, to] : {std::make_pair(certs->kwbCert, "/ca/certificate_authority_kwb_filename"),
                                   std::make_pair(certs->clientCert, "/crt/publick_key_filename"),
                                   std::make_pair(certs->clientKey, "/key/private_key_filename")}) {
        ASSERT_TRUE(paneltest::makeAsOtherUser(theirs + to, paneltest::readFile(from)));
    }
    board.writeFile("/tmp/cfg.json", "{}");
    deliver(TOPIC_FILESTORED, FILESTORED_UPLOAD_CONFIG,
            upload(url(kCellularAddress, "/panels"), "rmnet_data0", "/tmp/cfg.json"));
    EXPECT_EQ(u32At(published("Process/UPKEEPD").at(0).data, 0), FILESTORED_RESULT_TRANSFER_FAILED);
    // All three files are reported as invalid although they exist and can be read. The upload
    // fails before the server sees a request.
    EXPECT_TRUE(capture.contains("invalid certificate(s):  cakwb-certificate(m_pCertFile) public-key(m_pCertFile) "
                                 "private-key(m_pKeyName). Cannot perform https."));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(FilestoredTest, ACertificateReportHoldsItsHashAndExpiryAndAKeyNoDate)
{
    const std::string installed = board.path("/tmp/certificates/crt/publick_key_filename");
    // The expected values come from md5sum and openssl and not from filestored's own code. The
    // first 32 characters of md5sum's output are the hash; the file name follows them.
    const std::string md5 = paneltest::commandOutput("md5sum " + installed).substr(0, 32);
    // The expiry as openssl prints it ("notAfter=Dec 18 10:00:00 2026 GMT").
    const std::string end = paneltest::commandOutput("openssl x509 -enddate -noout -in " + installed);
    struct tm tm {};
    ASSERT_NE(strptime(end.c_str(), "notAfter=%b %d %H:%M:%S %Y", &tm), nullptr) << end;
    // Six digits and the terminating null: day, month and two digits of the year. An end of "Dec
    // 18 10:00:00 2026" becomes "181226".
    char date[7];
    std::strftime(date, sizeof date, "%d%m%y", &tm);
    uint32_t type = CERT_TYPE_CLIENT_CERTIFICATE;
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INFO, bytesOf(type));
    type = 0xABCD0000u | CERT_TYPE_CLIENT_PRIVATE_KEY; // the low 16 bits are the type
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INFO, bytesOf(type));
    const std::string keyMd5 =
        paneltest::commandOutput("md5sum " + board.path("/tmp/certificates/key/private_key_filename")).substr(0, 32);
    std::vector<std::string> reports;
    for (const Event &e : events()) {
        if (e.code == "CPR") {
            reports.push_back(e.data);
        }
    }
    // The text must not be longer than n, or n - s.size() wraps round and append() throws. The 20
    // characters of "publick_key_filename" get 5 spaces to fill the 25 of the name field.
    auto padded = [](std::string s, size_t n) { return s.append(n - s.size(), ' '); };
    // A report has 68 characters: 5 for the type, 25 for the name, 32 for the hash and 6 for the
    // expiry. A key has no expiry, so six spaces keep the length the same.
    EXPECT_EQ(reports, (std::vector<std::string>{"00000" + padded("publick_key_filename", 25) + md5 + date,
                                                 "00002" + padded("private_key_filename", 25) + keyMd5 + "      "}));

    // A new authority valid past 2049 (its end written with four year
    // digits), installed in the folder the KWB authority shares: the report
    // names it, never the KWB file, with its day, month and year.
    const std::string longCa = board.path("/tmp/long.crt");
    // A lifetime of 10000 days is a little over 27 years. The date in the report still has two
    // year digits, so just the way the certificate stores its end differs from the one above.
    paneltest::runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", board.path("/sim/long.key"), "-out", longCa, "-days", "10000", "-subj",
                           "/CN=Long authority"});
    const std::string longEnd = paneltest::commandOutput("openssl x509 -enddate -noout -in " + longCa);
    ASSERT_NE(strptime(longEnd.c_str(), "notAfter=%b %d %H:%M:%S %Y", &tm), nullptr) << longEnd;
    std::strftime(date, sizeof date, "%d%m%y", &tm);
    const std::string longMd5 = paneltest::commandOutput("md5sum " + longCa).substr(0, 32);
    s_FilestoredCertPayload install{};
    std::snprintf(install.text, sizeof install.text, "/tmp/");
    install.certType = CERT_TYPE_CA_CERTIFICATE;
    std::snprintf(install.fileName, sizeof install.fileName, "long.crt");
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INSTALL, bytesOf(install));
    EXPECT_EQ(Filestored::getInstance().m_pCACertFile, "/tmp/certificates/ca/long.crt");
    type = CERT_TYPE_CA_CERTIFICATE;
    deliver(TOPIC_FILESTORED, FILESTORED_CERT_INFO, bytesOf(type));
    // The reports of the first two requests are still in the list and would be compared again.
    // events() itself returns just what came since it was last called.
    reports.clear();
    for (const Event &e : events()) {
        if (e.code == "CPR") {
            reports.push_back(e.data);
        }
    }
    EXPECT_EQ(reports, std::vector<std::string>{"00001" + padded("long.crt", 25) + longMd5 + date});
}

// Adds what a picture delivery needs: four dialer rows that differ in type and channel, and an
// enciphered picture in "/customapps/photos". A case asks for the same name under "/tmp/photos",
// where filestored makes the plain copy that it uploads.
class Deliveries : public FilestoredTest {
  protected:
    void SetUp() override
    {
        FilestoredTest::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function alone. Without this check
        // the lines below would go on with shm or server still null.
        if (HasFatalFailure()) {
            return;
        }
        // Rows that came from the fixture database are cleared, so that the dialers set below are
        // the only ones a case can meet.
        for (dialers_tbl_t &d : shm->Dialers) {
            d = dialers_tbl_t{};
        }
        // The arguments are the slot, the dialer's number, its type, its channel and the host.
        // Slots and numbers differ on purpose of the rows: dialer 3 is in slot 0, while slot 3
        // holds dialer 9.
        row(0, 3, 2, 4, kCellularAddress);
        row(1, 5, 1, 4, kCellularAddress); // another provider's dialer
        row(2, 7, 2, 7, kCellularAddress); // no such channel
        row(3, 9, 2, 6, kWifiAddress);     // Wi-Fi
        board.writeFile("/tmp/plain.jpg", "JPEG picture");
        ASSERT_EQ(encrypt_video_file("/tmp/plain.jpg", "/tmp/enciphered"), 0);
        fs::create_directories(board.path("/customapps/photos"));
        fs::create_directories(board.path("/tmp/photos"));
        fs::copy_file(board.path("/tmp/enciphered"), board.path("/customapps/photos/a_b_c_d_e.jpg"));
    }
    void row(int slot, uint8_t id, uint8_t type, uint8_t channel, const char *address)
    {
        // The host and the path share the dialer's address field, and the port has a field of its
        // own. The upload then goes to "/pictures" on the test server.
        filestoredtest::setDialer(shm->Dialers[slot], id, type, channel, static_cast<uint16_t>(server->port()),
                                  std::string(address) + "/pictures");
    }
    void deliverPicture(uint8_t dialer, const std::string &picture)
    {
        deliver(TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC, DIALER_MULTICAST_CMD_DELIVERY_REQUEST,
                sim::deliveryRequest(DIALER_CONTENT_COMFORT, dialer, picture + '\0'), "DIALMGR");
    }
    std::vector<std::vector<uint32_t>> replies()
    {
        std::vector<std::vector<uint32_t>> out;
        for (const SpyRecord &r : published("Process/DIAL_MANAGER")) {
            EXPECT_EQ(r.command, DIAL_MANAGER_CMD_FILE_REPLY);
            EXPECT_EQ(r.sender, "FILESTO");
            // The second word is the dialer's number. The first is 0 in the opening answer and 1
            // in the closing one; the third is 0 on success and 4 in the closing answer of a
            // delivery that was refused.
            out.push_back({u32At(r.data, 0), u32At(r.data, 4), u32At(r.data, 8)});
        }
        return out;
    }
    std::vector<uint16_t> indications()
    {
        std::vector<uint16_t> out;
        for (const SpyRecord &r : published("Process/FRONTD_TOPIC")) {
            // Puts the two bytes together with the low one first: 43 and 0 give 43. A record of
            // another length becomes 0 and so does not match the expected states.
            out.push_back(r.data.size() == 2 ? static_cast<uint16_t>(r.data[0] | r.data[1] << 8) : 0);
        }
        return out;
    }
};

TEST_F(Deliveries, APictureIsDecipheredUploadedAndItsPlainCopyRemoved)
{
    deliverPicture(3, "/tmp/photos/a_b_c_d_e.jpg");
    // The opening answer comes before the upload and the closing one after it. The indications
    // likewise bracket the use of the cellular link: busy first, then free again.
    EXPECT_EQ(replies(), (std::vector<std::vector<uint32_t>>{{0, 3, 0}, {1, 3, 0}}));
    EXPECT_EQ(indications(), (std::vector<uint16_t>{FRONTD_STATE_GSM_BUSY_ON_STATE, FRONTD_STATE_GSM_BUSY_OFF_STATE}));
    ASSERT_EQ(server->requests().size(), 1u);
    const paneltest::HttpRequest r = server->requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/pictures");
    EXPECT_EQ(r.client, "panel");
    EXPECT_NE(r.body.find("name=\"file\"; filename=\"d.bin\"\r\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("JPEG picture"), std::string::npos);
    // The plain copy is removed after the upload, while the enciphered picture stays, so the same
    // picture can be asked for again.
    EXPECT_FALSE(fs::exists(board.path("/tmp/photos/a_b_c_d_e.jpg")));
    EXPECT_TRUE(fs::exists(board.path("/customapps/photos/a_b_c_d_e.jpg")));
}

TEST_F(Deliveries, OtherDialersChannelsAndPathsGetTheirAnswers)
{
    // The files behind the refused paths really exist. Otherwise the deliveries would fail because
    // nothing is there, and the checks on the paths would not be shown.
    board.writeFile("/data/vtl/etc/secret.jpg", "secret");
    fs::create_symlink(board.path("/data/vtl/etc/secret.jpg"), board.path("/tmp/photos/x_x_x_x_link.jpg"));
    board.writeFile("/tmp/x_x_x_x_out.jpg", "outside");
    // The answers show how far a request gets. An unknown dialer or one of another type ends
    // before the opening answer. A path without a folder ends after it. A bad channel or a refused
    // file gets the closing answer with 4 as well, and an indication.
    struct Case {
        const char *name;
        uint8_t dialer;
        std::string picture;
        std::vector<std::vector<uint32_t>> replies;
        std::vector<uint16_t> indications;
        const char *logged;
    } cases[] = {
        {"dialer 17", 17, "/tmp/photos/a_b_c_d_e.jpg", {}, {}, "index in dialers table (17) not in range index"},
        {"a dialer of type 1", 5, "/tmp/photos/a_b_c_d_e.jpg", {}, {}, "delivery request was rejected: 1"},
        {"channel 7", 7, "/tmp/photos/a_b_c_d_e.jpg", {{0, 7, 0}, {1, 7, 4}}, {43}, "Invalid Com_chan: 7"},
        {"a path leaving the folder",
         3,
         "/tmp/photos/../x_x_x_x_out.jpg",
         {{0, 3, 0}, {1, 3, 4}},
         {43},
         "Refused local file /tmp/photos/../x_x_x_x_out.jpg"},
        {"a link leading out",
         3,
         "/tmp/photos/x_x_x_x_link.jpg",
         {{0, 3, 0}, {1, 3, 4}},
         {43},
         "Refused delivery of /tmp/photos/x_x_x_x_link.jpg"},
        {"a path without a folder", 3, "picture.jpg", {{0, 3, 0}}, {}, "No / in picture.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vtllog::Capture capture;
        deliverPicture(c.dialer, c.picture);
        EXPECT_EQ(replies(), c.replies);
        EXPECT_EQ(indications(), c.indications);
        EXPECT_TRUE(capture.contains(c.logged));
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(paneltest::readFile(board.path("/data/vtl/etc/secret.jpg")), "secret");
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/x_x_x_x_out.jpg")), "outside");
    // A refused delivery must not clean up either: the link, the file behind it and the picture
    // outside the folder are all still there.
    EXPECT_TRUE(fs::is_symlink(board.path("/tmp/photos/x_x_x_x_link.jpg")));
}

TEST_F(Deliveries, APhotoFolderThatIsALinkOrAnothersSendsAndRemovesNothing)
{
    // Another folder's picture, under the name the request gives.
    board.writeFile("/data/vtl/pictures/a_b_c_d_e.jpg", "not for the server");
    const std::string photos = board.path("/tmp/photos");
    const std::string other = board.path("/data/vtl/pictures");
    // In each case the requested name leads to a readable picture, but by way of a link or of a
    // folder with another owner. The answers are the same for all three, so the requester cannot
    // tell which it was.
    const struct {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"a link at the folder", [&] { fs::create_directory_symlink(other, photos); }},
        {"a link at the picture",
         [&] {
             fs::create_directory(photos);
             fs::create_symlink(other + "/a_b_c_d_e.jpg", photos + "/a_b_c_d_e.jpg");
         }},
        {"a folder of another user",
         [&] {
             fs::create_directory(photos);
             fs::copy_file(other + "/a_b_c_d_e.jpg", photos + "/a_b_c_d_e.jpg");
             ASSERT_EQ(chown(photos.c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder name, so what the case before planted has to go first.
        // SetUp() made a real folder there too, and a link could not be created over it.
        fs::remove_all(photos); // a link goes as a link
        c.plant();
        vtllog::Capture capture;
        deliverPicture(3, "/tmp/photos/a_b_c_d_e.jpg");
        EXPECT_EQ(replies(), (std::vector<std::vector<uint32_t>>{{0, 3, 0}, {1, 3, 4}}));
        // Just the closing indication is sent: the file is refused before the cellular link is
        // reported busy.
        EXPECT_EQ(indications(), std::vector<uint16_t>{FRONTD_STATE_GSM_BUSY_OFF_STATE});
        EXPECT_TRUE(capture.contains("Refused delivery of /tmp/photos/a_b_c_d_e.jpg"));
        EXPECT_EQ(paneltest::readFile(other + "/a_b_c_d_e.jpg"), "not for the server");
    }
    // The last case left a folder of another user with a copy of the picture. It is still there,
    // so the removal of the plain copy after a delivery does not extend to a refused one.
    EXPECT_TRUE(fs::exists(photos + "/a_b_c_d_e.jpg"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(Deliveries, OverWifiTheCableGoesFirstExceptOnTheZepEdition)
{
    // Just Wi-Fi is brought up. Where the cable is tried first, that attempt fails and Wi-Fi still
    // carries the picture, so both editions end in success and differ in the log alone.
    ASSERT_EQ(paneltest::netns::bringUp("wlan0", kWifiAddress, "255.255.255.0"), "");
    for (unsigned edition : {PRODUCT_CODENAME_ZEP, PRODUCT_CODENAME_XEL}) {
        SCOPED_TRACE(edition);
        kitcore_testSetProductCodename(edition);
        // The delivery of the round before removed the plain copy, so it is put back. Finding it
        // there, filestored logs that it already exists, although the enciphered picture is on the
        // board as well.
        fs::copy_file(board.path("/tmp/plain.jpg"), board.path("/tmp/photos/a_b_c_d_e.jpg"),
                      fs::copy_options::overwrite_existing);
        vtllog::Capture capture;
        deliverPicture(9, "/tmp/photos/a_b_c_d_e.jpg");
        EXPECT_EQ(replies(), (std::vector<std::vector<uint32_t>>{{0, 9, 0}, {1, 9, 0}}));
        EXPECT_TRUE(capture.contains("The decrypted file /tmp/photos/a_b_c_d_e.jpg already exists"));
        // The expected value depends on the edition: the "eth0" line must be missing on ZEP and
        // present on XEL. The "wlan0" line is required on both.
        EXPECT_EQ(capture.contains("CURLOPT_INTERFACE [eth0]"), edition != PRODUCT_CODENAME_ZEP);
        EXPECT_TRUE(capture.contains("CURLOPT_INTERFACE [wlan0]"));
    }
    EXPECT_EQ(server->requests().size(), 2u);
}

} // namespace
