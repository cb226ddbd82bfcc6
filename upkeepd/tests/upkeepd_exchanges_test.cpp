// upkeepd's exchanges in the test process, on a board of its own with a real
// broker and a spy that plays filestored: the configuration document down
// and up, the database update by the board's scripts (stand-ins that note
// their arguments), the service tool's import, the log upload, the
// firmware-versions report, the protector's port list and the production
// record.
#include "ConfigJson.h"
#include "DrivenClock.h"
#include "Exchanges.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "OtherUser.h"
#include "PeriodicDuties.h"
#include "ProgramRecords.h"
#include "SpySubscriber.h"
#include "SystemManager.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "db.h"
#include "db_PartitionInfo.h"
#include "filestored_vtl.h"
#include "kitcore.h"
#include "kitcore_logs.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "shmem_runtimeFlags.h"
#include "upkeepd_records.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_crypto.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using paneltest::base64Decode;
using paneltest::SpyRecord;

// The clock starts at this second, and an import must stamp it as the time of the last
// configuration change.
constexpr int64_t kExchangeNow = 1'781'000'000; // 2026

using Event = paneltest::StationEvent;

// Unpacks a complete gzip stream held in memory. Cut or empty input ends the loop with another
// code than Z_STREAM_END, which fails the calling test while the partial text is still returned.
std::string gunzip(const std::string &data)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[4096];
    int rc = Z_OK;
    // Each round empties the 4,096-byte buffer into the result, so output of any length fits. What
    // the last round wrote is kept too, because the append comes before the loop condition.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// The fixture plays the other side of each exchange. A test delivers a request, reads what was
// published to filestored, builds the reply from it and delivers that, then checks events, files,
// script calls and the database.
class Exchanges : public ::testing::Test {
  protected:
    void SetUp() override
    {
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // Kept as a copy, because some tests change the number in shared memory later.
        account = std::string(shm->accountNumber.accountNumber);
        // The validation reads the schema from the board's own path, so the test data is copied
        // there.
        board.writeFile(CONFIG_JSON_SCHEMA_PATH, paneltest::readFile(CONFIGJSON_TEST_DATA "/schema.json"));
        golden = paneltest::readFile(CONFIGJSON_TEST_DATA "/golden_qubp.json");
        fs::create_directories(board.path("/tmp"));
        fs::create_directories(board.path("/data/vtl/tmp"));
        fs::create_directories(board.path("/data/vtl/etc"));
        // The printed line lets a test see that the script's output reaches the log.
        installScript("json2db", "echo \"wrote $2\"\n");
        installScript("db-fix-learned", "");
        // Plays a locked database as many times as the .locked file says. With 2 in it, the first
        // run leaves tmp.part2 and exits with 5, the second leaves tmp.part1, and the third finds
        // 0 and succeeds. Without the file it succeeds at once.
        installScript("apply-sqlite", "left=$(cat \"$0.locked\" 2>/dev/null || echo 0)\n"
                                      "if [ \"$left\" -gt 0 ]; then\n"
                                      "  echo $((left - 1)) > \"$0.locked\"\n"
                                      "  touch \"" +
                                          board.path("/data/vtl/tmp") +
                                          "/tmp.part$left\"\n"
                                          "  echo \"Error: database is locked\"\n"
                                          "  exit 5\n"
                                          "fi\n");
        // Process/UPKEEPD carries the marker that ends a look, and also a record the import sends
        // to the daemon itself.
        for (const char *topic : {"Process/MSME", "Process/FILESTORED", "Process/ALL", "Process/UPKEEPD"}) {
            spy.subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "UPKEEPD", nullptr), 0);
        upkeepd::setConfigBuilder(&builder);
    }
    void TearDown() override
    {
        // The registered pointer refers to a member of this fixture, so it is withdrawn before the
        // fixture is destroyed.
        upkeepd::setConfigBuilder(nullptr);
        mqttc_disconnect();
        db_cleanup();
        // The product codename is a setting of the whole process; one test changes it, and the
        // next must not inherit that.
        kitcore_testResetProductCodename();
    }

    // A board script that notes its name and arguments (board root taken
    // out) in "calls", runs body and ends with the status of "<script>.exit".
    void installScript(const std::string &name, const std::string &body)
    {
        const std::string path = "/data/vtl/scripts/" + name;
        fs::remove(board.path(path)); // never written through a link to a stand-in
        // The note is written before the body, so a body that exits early is still recorded.
        // Taking the board root out of the arguments lets tests compare them with fixed paths. The
        // last line reads the status from the .exit file, or uses 0 without one.
        board.writeFile(path, "#!/bin/sh\necho \"$(basename \"$0\") $*\" | sed \"s#" + board.root() +
                                  "##g\" >> \"$(dirname \"$0\")/calls\"\n" + body +
                                  "exit $(cat \"$0.exit\" 2>/dev/null || echo 0)\n");
        // A script without the execute permission could not be started, which would look like a
        // missing one.
        ASSERT_EQ(chmod(board.path(path).c_str(), 0755), 0);
    }
    // The simulated board's own json2db and apply-sqlite: they change the
    // database (the document's account number).
    void installBoardScripts()
    {
        for (const auto &[name, program] :
             {std::pair<const char *, const char *>{"json2db", PANEL_JSON2DB}, {"apply-sqlite", PANEL_APPLY_SQLITE}}) {
            ASSERT_TRUE(board.placeBuildFile(program, std::string("/data/vtl/scripts/") + name));
        }
    }
    // Asks the database itself, not shared memory, so it shows what an update or its undoing has
    // left on disk.
    static std::string storedAccount()
    {
        char text[16] = {};
        EXPECT_EQ(transact_getvalue(text, sizeof text, "SELECT accountNumber FROM panel_config;", nullptr), 0u);
        return text;
    }
    std::string calls()
    {
        const std::string path = board.path("/data/vtl/scripts/calls");
        const std::string text = paneltest::readFile(path);
        fs::remove(path);
        return text;
    }

    // Records on topic since the last look; the others wait for their look.
    std::vector<SpyRecord> published(const std::string &topic) { return looks.on(topic); }
    // Station events since the last look, with their data.
    std::vector<Event> events() { return paneltest::stationEvents(published("Process/MSME")); }
    // Joins code and data with a space, so a configuration download that succeeded reads PVH 00.
    std::vector<std::string> eventTexts()
    {
        std::vector<std::string> out;
        for (const Event &e : events()) {
            out.push_back(e.code + " " + e.data);
        }
        return out;
    }

    // The sender is a parameter because several handlers accept a command from one sender and
    // ignore it from others.
    static void deliver(uint16_t command, const std::vector<uint8_t> &data, const char *sender = "MESSENG")
    {
        upkeepdtest::deliverRecord(TOPIC_UPKEEPD, command, data, sender);
    }
    // Copies the structure as it lies in memory, padding included, which is the form in which it
    // travels.
    static std::vector<uint8_t> bytesOf(const FilestoredRequest &request)
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&request);
        return std::vector<uint8_t>(p, p + sizeof request);
    }
    // The messenger's requests, as it fills them.
    static FilestoredRequest downloadRequest(const char *name)
    {
        // Starting from zeros leaves the unused fields at 0 and ends each copied text, as long as
        // it is shorter than its field.
        FilestoredRequest r{};
        std::strcpy(r.form.download.url, "https://cfg.example.net/panel/cfg.json");
        r.form.download.port = 5000;
        std::strcpy(r.form.download.iface, "wlan0");
        std::strncpy(r.form.download.localPath, name, sizeof r.form.download.localPath);
        return r;
    }
    // The default of no compression suits the configuration upload; the log tests set the flag
    // themselves.
    static FilestoredRequest uploadRequest(const char *name, uint8_t compress = 0)
    {
        FilestoredRequest r{};
        std::strncpy(r.form.upload.localPath, name, sizeof r.form.upload.localPath);
        std::strcpy(r.form.upload.url, "https://logs.example.net/upload");
        r.form.upload.port = 5000;
        r.compress = compress;
        return r;
    }
    // filestored's replies.
    static std::vector<uint8_t> downloadReply(const SpyRecord &request, uint32_t result, uint32_t length = 4)
    {
        // The reply repeats the head of the request, local path included, then carries a length at
        // 416 and the result at 420. The request must hold at least the whole head, because it is
        // copied without a size check.
        std::vector<uint8_t> reply(request.data.begin(), request.data.begin() + FILESTORED_REQUEST_HEADER_SIZE);
        reply.resize(FILESTORED_REQUEST_SIZE + 4);
        std::memcpy(&reply[416], &length, 4);
        std::memcpy(&reply[420], &result, 4);
        return reply;
    }
    // An upload reply has its own layout: result at 0, compression at 4, the length of the path
    // with its zero at 12, and the path from 16 on. It does not repeat the request.
    static std::vector<uint8_t> uploadReply(const std::string &path, uint32_t result, uint8_t compress = 0)
    {
        std::vector<uint8_t> reply(FILESTORED_UPLOAD_REPLY_HEADER_SIZE + path.size() + 1);
        std::memcpy(&reply[0], &result, 4);
        reply[4] = compress;
        const uint32_t length = static_cast<uint32_t>(path.size() + 1);
        std::memcpy(&reply[12], &length, 4);
        std::memcpy(&reply[16], path.c_str(), path.size() + 1);
        return reply;
    }
    // The one request published on "Process/FILESTORED" since the last look.
    SpyRecord oneRequest()
    {
        const std::vector<SpyRecord> requests = published("Process/FILESTORED");
        // Zero or several requests fail the test here. With none, an empty record is returned, and
        // the size checks in the tests stop before reading into it.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? SpyRecord{} : requests.front();
    }
    // Reads a text field that need not end in a zero: it stops at the first zero, at the field
    // size or at the end of the record, whichever comes first. An offset past the end gives an
    // empty text.
    static std::string textAt(const SpyRecord &r, size_t offset, size_t size)
    {
        if (r.data.size() < offset) {
            return std::string();
        }
        const char *p = reinterpret_cast<const char *>(r.data.data() + offset);
        return std::string(p, strnlen(p, std::min(size, r.data.size() - offset)));
    }
    // The copy avoids reading a number from an address that may not be aligned. The record must
    // reach to offset plus the size of T; this is not checked.
    template <class T> static T valueAt(const SpyRecord &r, size_t offset)
    {
        T value{};
        std::memcpy(&value, r.data.data() + offset, sizeof value);
        return value;
    }

    // The configuration the log holds, decoded.
    std::string loggedDocument(const vtllog::Capture &seen)
    {
        // The document is logged as one line: the label, then base64 of the gzip data. The label
        // with its line break is 18 characters long, hence the offset. Without such a line the
        // result is empty.
        for (const vtllog::CapturedLine &line : seen.lines()) {
            const size_t at = line.text.find("JSON_CONFIG_FILE:\n");
            if (at != std::string::npos) {
                return gunzip(base64Decode(line.text.substr(at + 18)));
            }
        }
        return std::string();
    }

    // A download of the golden document through to its reply.
    SpyRecord requestDownload(const char *name)
    {
        // Stops after the request, so the caller can put the fetched file in place, or something
        // else, before it delivers the reply.
        deliver(UPKEEPD_JSON_DOWNLOAD, bytesOf(downloadRequest(name)));
        return oneRequest();
    }

    paneltest::TempBoardRoot board;
    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kExchangeNow};
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    // Registered by address in SetUp, so it must live as long as the fixture.
    ConfigJsonQubp builder;
    shared_memory_s *shm = nullptr;
    std::string account;
    std::string golden;
    // Unlike a plain read from the spy, this keeps the records of other topics for a later look,
    // so one action can be checked on several topics in turn.
    paneltest::PublishedRecords looks{spy, TOPIC_UPKEEPD};
    vtllog::Capture log;
};

// Follows one successful download from request to event, and then checks that the logged copy of
// the document gives no secret away.
TEST_F(Exchanges, ADownloadIsValidatedAppliedByTheScriptsAndLoggedMasked)
{
    // An old value, so the new time found after the import must have been written by it.
    shm->panelParameters.cfg_last_modification_time = 1;
    const SpyRecord request = requestDownload("cfg.json");
    EXPECT_EQ(request.command, FILESTORED_DOWNLOAD_CONFIG);
    EXPECT_EQ(request.sender, "UPKEEPD");
    ASSERT_EQ(request.data.size(), FILESTORED_REQUEST_SIZE);
    // The request carries a bare file name, and the daemon puts /tmp/ in front of it before
    // passing it on.
    EXPECT_EQ(textAt(request, 278, FILESTORED_PATH_SIZE), "/tmp/cfg.json");
    EXPECT_EQ(textAt(request, 0, FILESTORED_URL_SIZE), "https://cfg.example.net/panel/cfg.json");
    EXPECT_EQ(textAt(request, 262, FILESTORED_IFACE_SIZE), "wlan0");
    EXPECT_EQ(request.data[406], 1);
    // The two fields tell filestored where to answer: this topic, with this command.
    EXPECT_EQ(valueAt<uint32_t>(request, 408), TOPIC_UPKEEPD);
    EXPECT_EQ(valueAt<uint16_t>(request, 412), UPKEEPD_JSON_DOWNLOAD_ACK);

    // filestored fetched it.
    board.writeFile("/tmp/cfg.json", golden);
    // Known old text, so a changed file proves that the protector's list was written anew after
    // the import.
    board.writeFile("/data/vtl/etc/protector.conf", "stale\n");
    vtllog::Capture seen;
    deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, 0), "FILESTO");
    // The order is fixed: the document becomes an SQL script, the script is applied to the
    // database, and the learned devices are put right last.
    EXPECT_EQ(calls(), "json2db /tmp/cfg.json /tmp/modify-db.sql\n"
                       "apply-sqlite /tmp/modify-db.sql /data/vtl/tmp/xel.db\n"
                       "db-fix-learned /data/vtl/tmp/xel.db\n");
    EXPECT_TRUE(seen.contains("External command (json2db): wrote "));
    EXPECT_TRUE(seen.contains("Json2DB SUCCESS"));
    // The document holds secrets in clear text, so the file must be gone once it has been applied.
    EXPECT_FALSE(fs::exists(board.path("/tmp/cfg.json")));
    EXPECT_NE(paneltest::readFile(board.path("/data/vtl/etc/protector.conf")), "stale\n");
    EXPECT_EQ(shm->panelParameters.cfg_last_modification_reason, REASON_REMOTE_CFG);
    EXPECT_EQ(static_cast<int64_t>(shm->panelParameters.cfg_last_modification_time), kExchangeNow);
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 00"}));

    // The log holds the applied document, every secret masked.
    const nlohmann::json logged = nlohmann::json::parse(loggedDocument(seen));
    // The account number is not a secret and stays readable, which also shows that the right
    // document was logged.
    EXPECT_EQ(logged["controlPanel"]["accountNumber"], "00001234");
    EXPECT_EQ(logged["controlPanel"]["cellular"]["simPinCode"], CONFIG_JSON_MASK);
    EXPECT_EQ(logged["controlPanel"]["password"], CONFIG_JSON_MASK);
    EXPECT_EQ(logged["controlPanel"]["wifi"]["mqtt"]["broker"]["password"], CONFIG_JSON_MASK);
    EXPECT_EQ(logged["userInterfaces"]["master"]["code"]["pinCode"], CONFIG_JSON_MASK);
    EXPECT_EQ(logged["userInterfaces"]["tags"][0]["tag"]["serialNumber"], CONFIG_JSON_MASK);
    // Two searches are needed: the encoded copy would hide a secret from a search of the raw log
    // lines, so the decoded document is searched as well.
    for (const char *secret : {"9876", "broker-secret", "3142", "ABCDEF0123456789"}) {
        EXPECT_TRUE(log.noneContains(secret)) << secret;
        EXPECT_EQ(loggedDocument(seen).find(secret), std::string::npos) << secret;
    }
    EXPECT_TRUE(fs::is_empty(board.path("/tmp")) ||
                !fs::exists(board.path("/tmp/cfg.json.gz.b64"))); // the copies are gone
}

// Each row is a full exchange that differs in document, reply, sender or edition. The data of PVH
// is 00 for applied, 01 for a failed transfer and 02 for a document that was fetched but not
// applied.
TEST_F(Exchanges, EveryDownloadOutcomeEndsInItsEvent)
{
    struct Case {
        const char *why;
        // The word golden stands for the valid document; any other text is written as it is.
        const char *document; // nullptr: filestored wrote nothing
        uint32_t result;
        uint32_t length;
        const char *sender;
        unsigned edition;
        std::vector<std::string> events;
        bool applied;
    } cases[] = {
        {"invalid document", R"({"controlPanel": 1})", 0, 4, "FILESTO", PRODUCT_CODENAME_ZEP, {"PVH 02"}, false},
        {"transfer error", nullptr, 9, 4, "FILESTO", PRODUCT_CODENAME_ZEP, {"PVH 01"}, false},
        {"reply length 0 counts as 0", "golden", 9, 0, "FILESTO", PRODUCT_CODENAME_ZEP, {"PVH 00"}, true},
        {"the unit-test sender: no event on success", "golden", 0, 4, "UNITTES", PRODUCT_CODENAME_ZEP, {}, true},
        {"the unit-test sender: an event on failure",
         nullptr,
         9,
         4,
         "UNITTES",
         PRODUCT_CODENAME_ZEP,
         {"PVH 01"},
         false},
        {"Hax has no builder", "golden", 0, 4, "FILESTO", PRODUCT_CODENAME_HAX, {"PVH 02"}, false},
    };
    // The rows share one fixture, so each sets the edition, the builder and the change reason
    // again before it starts.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        kitcore_testSetProductCodename(c.edition);
        upkeepd::setConfigBuilder(c.edition == PRODUCT_CODENAME_HAX ? nullptr : &builder);
        // Any other reason than the remote one would do: if the import does not stamp a change,
        // this value is still there afterwards.
        shm->panelParameters.cfg_last_modification_reason = REASON_LOCAL_TOOLS;
        const SpyRecord request = requestDownload("cfg.json");
        if (c.document != nullptr) {
            board.writeFile("/tmp/cfg.json", std::string(c.document) == "golden" ? golden : c.document);
        }
        // A length of 0 overrides the result: the row with result 9 and length 0 is imported and
        // ends in PVH 00.
        deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, c.result, c.length), c.sender);
        EXPECT_EQ(eventTexts(), c.events);
        // Scripts run just for the rows marked as applied; a rejected document must not get as far
        // as json2db.
        EXPECT_EQ(calls().empty(), !c.applied);
        EXPECT_FALSE(fs::exists(board.path("/tmp/cfg.json")));
        // A fetched document, even a rejected one, stamps a remote change.
        EXPECT_EQ(shm->panelParameters.cfg_last_modification_reason,
                  c.result == 0 || c.length == 0 ? REASON_REMOTE_CFG : REASON_LOCAL_TOOLS);
    }

    // A name that is not a bare name of "/tmp/" goes nowhere; so does a
    // request too short to hold one.
    for (const char *name : {"../data/vtl/tmp/xel.db", "a/b.json", "", ".."}) {
        SCOPED_TRACE(name);
        // The names are a path that climbs out, one with a folder, an empty one and the parent
        // folder. Each is answered with the event for a failed transfer, and filestored hears
        // nothing.
        deliver(UPKEEPD_JSON_DOWNLOAD, bytesOf(downloadRequest(name)));
        EXPECT_TRUE(published("Process/FILESTORED").empty());
        EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 01"}));
    }
    std::vector<uint8_t> shortRequest = bytesOf(downloadRequest("cfg.json"));
    // One byte less than a full request is the largest size that must still be refused.
    shortRequest.resize(FILESTORED_REQUEST_SIZE - 1);
    deliver(UPKEEPD_JSON_DOWNLOAD, shortRequest);
    EXPECT_TRUE(published("Process/FILESTORED").empty());
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 01"}));

    // A reply nobody asked for neither imports nor deletes its file.
    board.writeFile("/tmp/other.json", golden);
    // The forged reply names a valid document under /tmp, so the missing request is the one thing
    // that can make it fail.
    FilestoredRequest forged = downloadRequest("/tmp/other.json");
    SpyRecord fake;
    const std::vector<uint8_t> forgedBytes = bytesOf(forged);
    fake.data.assign(forgedBytes.begin(), forgedBytes.end());
    // No import, no event and no deletion: a reply is matched against the outstanding request
    // before anything is done with its path.
    deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(fake, 0), "FILESTO");
    EXPECT_TRUE(fs::exists(board.path("/tmp/other.json")));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(events().empty());
}

// The download's name is a fixed name of the shared "/tmp" once it is
// known: a file another user left there (filestored, not root, could not
// make it anew) or a link is not the panel's configuration.
TEST_F(Exchanges, ADownloadedDocumentThatIsNotThePanelsOwnIsNotImported)
{
    // World-writable with the sticky bit, as /tmp is on a usual system; without it the other user
    // could not create the file at all.
    ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0);
    board.writeFile("/data/vtl/etc/golden.json", golden);
    const struct {
        const char *what;
        // Runs between request and reply, when the name is already known but the document has not
        // been read.
        std::function<void()> plant;
    } cases[] = {
        {"another user's file", [&] { ASSERT_TRUE(paneltest::makeAsOtherUser(board.path("/tmp/cfg.json"), golden)); }},
        {"a link", [&] { fs::create_symlink(board.path("/data/vtl/etc/golden.json"), board.path("/tmp/cfg.json")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const SpyRecord request = requestDownload("cfg.json");
        c.plant();
        // The reply reports success, so the refusal must come from looking at the file itself.
        deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, 0), "FILESTO");
        EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 02"}));
        EXPECT_TRUE(calls().empty()) << "a script was run on it";
        EXPECT_TRUE(log.contains("The configuration document /tmp/cfg.json is not the panel's own"));
        // With an error code the removal does not throw when the import has already deleted the
        // name.
        std::error_code error;
        fs::remove(board.path("/tmp/cfg.json"), error);
    }
    // The link was neither followed for deletion nor written through, so its target is unchanged.
    EXPECT_EQ(paneltest::readFile(board.path("/data/vtl/etc/golden.json")), golden);
}

// Calls the update directly, where its return code can be seen, and goes back to a full download
// once to see how a failure is reported.
TEST_F(Exchanges, TheDatabaseUpdateRetriesALockedDatabaseAndStopsAtAFailedScript)
{
    board.writeFile("/tmp/cfg.json", golden);
    const std::string doc = "/tmp/cfg.json";

    // Locked twice: three attempts, the leftovers gone before each retry.
    board.writeFile("/data/vtl/scripts/apply-sqlite.locked", "2");
    const uint64_t before = clock.monotonicMs();
    EXPECT_EQ(upkeepd::HandleDbUpdate(doc), 0);
    // Three attempts have two pauses between them. The driven clock adds them up without real
    // waiting.
    EXPECT_EQ(clock.monotonicMs() - before, 2 * upkeepd::kApplyRetryMs);
    EXPECT_EQ(calls(), "json2db /tmp/cfg.json /tmp/modify-db.sql\n"
                       "apply-sqlite /tmp/modify-db.sql /data/vtl/tmp/xel.db\n"
                       "apply-sqlite /tmp/modify-db.sql /data/vtl/tmp/xel.db\n"
                       "apply-sqlite /tmp/modify-db.sql /data/vtl/tmp/xel.db\n"
                       "db-fix-learned /data/vtl/tmp/xel.db\n");
    // Each failed attempt leaves a file named after its count, and the log shows both removed. The
    // database in the same folder must survive that cleanup.
    EXPECT_TRUE(log.contains("The file /data/vtl/tmp/tmp.part2 has been deleted"));
    EXPECT_TRUE(log.contains("The file /data/vtl/tmp/tmp.part1 has been deleted"));
    EXPECT_TRUE(fs::exists(board.path("/data/vtl/tmp/xel.db")));

    struct Case {
        const char *why;
        const char *setup; // a script file to write ("<name>.exit" or "<name>.locked") and its content
        const char *content;
        int result;
        const char *line;
    } cases[] = {
        {"locked three times", "apply-sqlite.locked", "3", 4, "Max retries reached 3"},
        {"json2db fails", "json2db.exit", "1", 4, "Json2DB FAILED: command 'json2db' returned: 1"},
        {"apply-sqlite fails", "apply-sqlite.exit", "3", 4, "Json2DB FAILED: Command 'apply-sqlite' returned: 3"},
        {"db-fix-learned fails", "db-fix-learned.exit", "2", 4, "Json2DB FAILED: Command 'db-fix-learned' returned: 2"},
        {"json2db missing", nullptr, nullptr, 2, "null file descriptor on fork"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.setup != nullptr) {
            board.writeFile(std::string("/data/vtl/scripts/") + c.setup, c.content);
        } else {
            // Moving the script away is the one case without a control file. It is moved back at
            // the end of the row, so the next part finds it.
            fs::rename(board.path(upkeepd::kJson2Db), board.path("/data/vtl/scripts/json2db.away"));
        }
        vtllog::Capture seen;
        // For a locked database the limit is three attempts: with 3 in the counter file none of
        // them gets through.
        EXPECT_EQ(upkeepd::HandleDbUpdate(doc), c.result);
        EXPECT_TRUE(seen.contains(c.line));
        EXPECT_FALSE(seen.contains("Json2DB SUCCESS"));
        if (c.setup != nullptr) {
            fs::remove(board.path(std::string("/data/vtl/scripts/") + c.setup));
        } else {
            fs::rename(board.path("/data/vtl/scripts/json2db.away"), board.path(upkeepd::kJson2Db));
        }
        // Drops the runs noted in this row, so that later comparisons start empty.
        calls();
    }
    // Locked three times through the download: the station hears 2.
    board.writeFile("/data/vtl/scripts/apply-sqlite.locked", "3");
    const SpyRecord request = requestDownload("cfg.json");
    // Written after the request and before the reply, as filestored would do it.
    board.writeFile("/tmp/cfg.json", golden);
    deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, 0), "FILESTO");
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 02"}));

    // The log copy cannot be made: the database holds the document all the
    // same, so the update stands.
    fs::create_directories(board.path("/tmp/cfg.json.gz"));
    {
        // A directory in the place of gzip's output file makes that step fail, though the scripts
        // have already changed the database.
        vtllog::Capture seen;
        // The result is 0 although the copy failed: logging is an extra step and must not turn an
        // applied update into a failed one.
        EXPECT_EQ(upkeepd::HandleDbUpdate(doc), 0);
        EXPECT_TRUE(seen.contains("Json2DB FAILED: Command 'gzip' returned"));
        EXPECT_FALSE(seen.contains("JSON_CONFIG_FILE:"));
    }
    fs::remove(board.path("/tmp/cfg.json.gz"));
    calls();

    // The fixed script file is made afresh, never written through a link.
    fs::create_symlink(board.path("/data/vtl/etc/victim"), board.path("/tmp/modify-db.sql"));
    // The link was made first and pointed to nothing until now. If the update wrote through it,
    // this text would be lost.
    board.writeFile("/data/vtl/etc/victim", "keep");
    EXPECT_EQ(upkeepd::HandleDbUpdate(doc), 0);
    EXPECT_EQ(paneltest::readFile(board.path("/data/vtl/etc/victim")), "keep");
    EXPECT_FALSE(fs::is_symlink(board.path("/tmp/modify-db.sql")));
}

// The panel's document is built into a file under /tmp, and filestored's reply decides the event.
// The file is removed after success and after failure.
TEST_F(Exchanges, AnUploadSendsTheDocumentAndItsReplyEndsIt)
{
    deliver(UPKEEPD_JSON_UPLOAD, bytesOf(uploadRequest("panel.json")));
    SpyRecord request = oneRequest();
    EXPECT_EQ(request.command, FILESTORED_UPLOAD_CONFIG);
    // The request is followed by the path and its zero: 15 characters for /tmp/panel.json, so 16
    // bytes more, which is also the length found at 416.
    ASSERT_EQ(request.data.size(), FILESTORED_REQUEST_SIZE + 1 + std::strlen("/tmp/panel.json"));
    EXPECT_EQ(textAt(request, 0, FILESTORED_PATH_SIZE), "/tmp/panel.json");
    EXPECT_EQ(textAt(request, 128, FILESTORED_URL_SIZE), "https://logs.example.net/upload");
    EXPECT_EQ(valueAt<uint16_t>(request, 412), UPKEEPD_JSON_UPLOAD_ACK);
    EXPECT_EQ(valueAt<uint32_t>(request, 416), std::strlen("/tmp/panel.json") + 1);
    EXPECT_EQ(textAt(request, 420, FILESTORED_PATH_SIZE), "/tmp/panel.json");
    // The document is built from the running panel, so it must carry the account number read in
    // SetUp and not a value from the golden file.
    const nlohmann::json document = nlohmann::json::parse(paneltest::readFile(board.path("/tmp/panel.json")));
    EXPECT_EQ(document["controlPanel"]["accountNumber"], account);

    // A reply for another path deletes nothing and sends nothing.
    board.writeFile("/tmp/keep.json", "x");
    // The path must be that of an upload in progress. The file exists, so its survival shows that
    // the reply was ignored.
    deliver(UPKEEPD_JSON_UPLOAD_ACK, uploadReply("/tmp/keep.json", 0), "FILESTO");
    EXPECT_TRUE(fs::exists(board.path("/tmp/keep.json")));
    EXPECT_TRUE(events().empty());

    deliver(UPKEEPD_JSON_UPLOAD_ACK, uploadReply("/tmp/panel.json", 0), "FILESTO");
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVI 00"}));
    EXPECT_FALSE(fs::exists(board.path("/tmp/panel.json")));

    deliver(UPKEEPD_JSON_UPLOAD, bytesOf(uploadRequest("panel.json")));
    request = oneRequest();
    deliver(UPKEEPD_JSON_UPLOAD_ACK, uploadReply("/tmp/panel.json", 9), "FILESTO");
    // The event reports the failed transfer with 01, against 00 for success and 02 for a document
    // that was not sent at all.
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVI 01"}));
    EXPECT_FALSE(fs::exists(board.path("/tmp/panel.json")));

    // No builder (Hax), a bad name, a short request, an unwritable path: PVI 2
    // and nothing published.
    upkeepd::setConfigBuilder(nullptr);
    deliver(UPKEEPD_JSON_UPLOAD, bytesOf(uploadRequest("panel.json")));
    EXPECT_TRUE(log.contains("Failed to delete file /tmp/panel.json"));
    upkeepd::setConfigBuilder(&builder);
    deliver(UPKEEPD_JSON_UPLOAD, bytesOf(uploadRequest("../etc/passwd")));
    std::vector<uint8_t> shortRequest = bytesOf(uploadRequest("panel.json"));
    // Cut inside the fields of the request, so the handler must check the size before it reads
    // them.
    shortRequest.resize(FILESTORED_REQUEST_HEADER_SIZE + 100);
    deliver(UPKEEPD_JSON_UPLOAD, shortRequest);
    // A directory with the name of the document cannot be opened for writing, which stands for the
    // unwritable path.
    fs::create_directories(board.path("/tmp/adir.json"));
    deliver(UPKEEPD_JSON_UPLOAD, bytesOf(uploadRequest("adir.json")));
    EXPECT_TRUE(published("Process/FILESTORED").empty());
    // Four refused requests give four events, so each refusal is reported once.
    EXPECT_EQ(eventTexts(), (std::vector<std::string>(4, "PVI 02")));
}

// The form in which import and export requests carry their path: the characters and one
// terminating zero.
std::vector<uint8_t> pathBytes(const std::string &path)
{
    std::vector<uint8_t> out(path.begin(), path.end());
    out.push_back(0);
    return out;
}

TEST_F(Exchanges, TheServiceToolImportReloadsTheAreaAndTellsFilexferd)
{
    board.writeFile("/tmp/import.json", golden);
    // What the scripts would have written, and a run-time value that must stay.
    ASSERT_EQ(transact_fast("UPDATE panel_config SET accountNumber = '00005678', "
                            "panel_config_communicationMethod = 3;"),
              0u);
    std::strcpy(shm->noDBParameters._modemModel, "LE910C4-EU");
    // Cleared so that the 3 found after the import must come from the communication method now
    // stored in the database.
    ASSERT_EQ(vtldb_updateCommMethodRevert(0), 0u);
    ASSERT_EQ(vtldb_setMaintenanceMode(0, 0), 0u);

    // Only filexferd hands over an import.
    deliver(UPKEEPD_JSON_IMPORT, pathBytes("/tmp/import.json"), "MESSENG");
    // From another sender the command has no effect: no script is run and no answer is sent.
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(published("Process/ALL").empty());

    deliver(UPKEEPD_JSON_IMPORT, pathBytes("/tmp/import.json"), "FILEXFE");
    EXPECT_EQ(calls(), "json2db /tmp/import.json /tmp/modify-db.sql\n"
                       "apply-sqlite /tmp/modify-db.sql /data/vtl/tmp/xel.db\n"
                       "db-fix-learned /data/vtl/tmp/xel.db\n");
    // Asked for again after the import, because the import reloads the shared memory area.
    const shared_memory_s *area = vtldb_getSharedMemory();
    EXPECT_STREQ(area->accountNumber.accountNumber, "00005678");
    EXPECT_STREQ(area->noDBParameters._modemModel, "LE910C4-EU");
    EXPECT_EQ(area->controlPanelStatus.communicationMethodRevert, 3);
    // The file belongs to filexferd, so it is left in place, while a downloaded document is
    // deleted after use.
    EXPECT_TRUE(fs::exists(board.path("/tmp/import.json"))); // filexferd's file
    EXPECT_TRUE(fs::exists(board.path(upkeepd::kProtectorConf)));
    std::vector<SpyRecord> records;
    // The records are read here by hand, because the order across two topics matters and
    // published() would separate them.
    EXPECT_EQ(vtlmqttc_messagePublish("Process/UPKEEPD", 0, "marker", 9999, TOPIC_UPKEEPD, nullptr), 0);
    ASSERT_TRUE(spy.takeUntilSender("marker", records));
    std::vector<std::string> seen;
    for (const SpyRecord &r : records) {
        if (r.topic == "Process/UPKEEPD" && r.command == UPKEEPD_LAST_CFG_MODIFICATION) {
            EXPECT_EQ(r.sender, "UNDEF");
            EXPECT_EQ(r.data, std::vector<uint8_t>(8, 0));
            seen.push_back("142");
        }
        if (r.topic == "Process/ALL") {
            EXPECT_EQ(r.command, SYS_BROADCAST_CONFIGURATION);
            // Four zero bytes are the result code of success; a failed import puts its error code
            // in the same place.
            EXPECT_EQ(r.data, std::vector<uint8_t>(4, 0));
            seen.push_back("ALL 3");
        }
    }
    // The daemon's own record about the change must go out before the broadcast that tells the
    // others of it.
    EXPECT_EQ(seen, (std::vector<std::string>{"142", "ALL 3"}));
    EXPECT_EQ(area->controlPanelStatus.maintenance_modeEnable, 1);
    // A successful import switches maintenance mode on and notes that a reset is due. Both are
    // cleared next, so that the failed import can be seen not to set them.
    EXPECT_EQ(area->noDBParameters._isResetRequiredDueToConfUpdateByMp, 1);

    // A failed import: its code to filexferd, no flags; with ITS the revert
    // method stays.
    ASSERT_EQ(vtldb_setMaintenanceMode(0, 0), 0u);
    ASSERT_EQ(vtldb_updateResetRequiredDueToConfUpdateByMp(0), 0u);
    getSharedMemoryWritable()->panelParameters.panel_config_communicationMethod = 1;
    // An empty object is valid JSON but not a valid configuration, so it fails in the document
    // check.
    board.writeFile("/tmp/import.json", "{}");
    deliver(UPKEEPD_JSON_IMPORT, pathBytes("/tmp/import.json"), "FILEXFE");
    const std::vector<SpyRecord> all = published("Process/ALL");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(valueAt<uint32_t>(all[0], 0), static_cast<uint32_t>(CONFIG_JSON_DOCUMENT_INVALID));
    EXPECT_EQ(area->controlPanelStatus.maintenance_modeEnable, 0);
    EXPECT_EQ(area->noDBParameters._isResetRequiredDueToConfUpdateByMp, 0);
    // The method is now 1, which the log calls ITS. It is not taken over as the one to return to,
    // so the 3 of the previous import, logged as CCS, stays.
    EXPECT_EQ(area->controlPanelStatus.communicationMethodRevert, 3);
    EXPECT_TRUE(log.contains("Current communication method is ITS, will revert to: CCS"));
}

// Checks the two steps before the reboot: the current method is saved as the one to return to, and
// a second passes first.
TEST_F(Exchanges, ASucceededUpdateKeepsTheRevertMethodAndRebootsASecondLater)
{
    board::StopAtRebootCommands commands;
    board::ScopedCommands install(commands);
    shm->panelParameters.panel_config_communicationMethod = 0;
    // A different value from the current 0, so the 0 found afterwards was written by the call.
    ASSERT_EQ(vtldb_updateCommMethodRevert(3), 0u);
    const uint64_t before = clock.monotonicMs();
    EXPECT_THROW(upkeepd::configurationUpdateSucceeded(),
                 board::RebootReached); // command 202, beside the broker thread
    // The pause runs on the driven clock. It lies before the reboot, since nothing after the throw
    // could advance the clock.
    EXPECT_GE(clock.monotonicMs() - before, 1000u);
    EXPECT_EQ(vtldb_getSharedMemory()->controlPanelStatus.communicationMethodRevert, 0);
    EXPECT_TRUE(log.contains("Saved communication method: NTS"));
    EXPECT_TRUE(log.contains("After configuration update succeeded"));
}

// Two limits are checked apart from each other: who may ask for the export, through the handler,
// and where it may write, by calling the function directly.
TEST_F(Exchanges, TheTestExportWritesOnlyUnderTmpAndOnlyForTheTestTool)
{
    deliver(UPKEEPD_JSON_EXPORT, pathBytes("/tmp/export.json"), "MESSENG");
    EXPECT_FALSE(fs::exists(board.path("/tmp/export.json")));
    deliver(UPKEEPD_JSON_EXPORT, pathBytes("/tmp/export.json"), "SYSM_T");
    EXPECT_TRUE(fs::exists(board.path("/tmp/export.json")));

    fs::create_directories(board.path("/data/out"));
    // A link inside /tmp that leads elsewhere; a check of the text of the path alone would let it
    // through.
    fs::create_directory_symlink(board.path("/data/out"), board.path("/tmp/link"));
    for (const char *path : {"/data/vtl/etc/export.json", "/tmp/../data/export.json", "/tmp/link/export.json", "/tmp/",
                             "tmp/export.json"}) {
        // The rows are a path outside /tmp, one that climbs out, one through the link, one without
        // a file name and a relative one.
        SCOPED_TRACE(path);
        EXPECT_EQ(upkeepd::exportJson(path), VTL_INVALID_PARAMETER);
    }
    // Looks behind the link: a refusal that came after the file was opened would leave something
    // here.
    EXPECT_TRUE(fs::is_empty(board.path("/data/out")));
    EXPECT_FALSE(fs::exists(board.path("/data/vtl/etc/export.json")));
}

// Two kinds of archive go through the same exchange: the current logs, plain and compressed, and
// the log history, which is encrypted. Each ends in a PWI event with the result, the file name and
// the compression flag.
TEST_F(Exchanges, LogUploadsArchiveUploadAndEndInPwi)
{
    board.writeFile("/customapps/logs/log4cplus_system.log.1", "older lines\n");
    board.writeFile("/customapps/logs/log4cplus_system.log", "newer lines\n");
    // The rotated file gets a time one hour earlier, so its age agrees with its name and the older
    // lines are expected first.
    fs::last_write_time(board.path("/customapps/logs/log4cplus_system.log.1"),
                        fs::last_write_time(board.path("/customapps/logs/log4cplus_system.log")) -
                            std::chrono::hours(1));
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", shm->panelParameters.panel_config_serialNumber);
    // The name is built from the account, 14 digits of time, a fixed part and the serial number as
    // eight hex digits. The ending _1 is optional because it appears just when the plain name is
    // taken.
    const std::regex name("/tmp/" + account + "_[0-9]{14}_KWB_" + serial + "(_1)?\\.log");

    struct Case {
        uint8_t compress;
        const char *suffix;
    };
    std::string first;
    // The driven clock stands still between the two rounds, so both archives get the same time.
    // The first file is still there, since its reply has not come yet.
    for (const Case &c : {Case{0, ""}, Case{1, "_1"}}) {
        SCOPED_TRACE(static_cast<int>(c.compress));
        deliver(UPKEEPD_LOG_UPLOAD, bytesOf(uploadRequest("logs", c.compress)));
        const SpyRecord request = oneRequest();
        EXPECT_EQ(request.command, FILESTORED_UPLOAD_LOG);
        const std::string path = textAt(request, 0, FILESTORED_PATH_SIZE);
        EXPECT_TRUE(std::regex_match(path, name)) << path;
        // Two requests in one second: the second archive gets its own name.
        EXPECT_NE(path.find(std::string(c.suffix) + ".log"), std::string::npos) << path;
        EXPECT_EQ(request.data.size(), FILESTORED_REQUEST_SIZE + 1 + path.size());
        EXPECT_EQ(valueAt<uint16_t>(request, 412), UPKEEPD_LOG_UPLOAD_ACK);
        EXPECT_EQ(request.data[414], c.compress);
        EXPECT_EQ(textAt(request, 128, FILESTORED_URL_SIZE), "https://logs.example.net/upload");
        const std::string archive = paneltest::readFile(board.path(path));
        // Both rounds must hold the same joined text; the compressed one is unpacked before it is
        // compared.
        EXPECT_EQ(c.compress == 0 ? archive : gunzip(archive), "older lines\nnewer lines\n");
        if (c.compress == 0) {
            first = path;
        }
    }
    EXPECT_TRUE(log.contains("VERSION "));
    deliver(UPKEEPD_LOG_UPLOAD_ACK, uploadReply(first, 0, 0), "FILESTO");
    // Drops the five characters of /tmp/, as the event carries the bare file name.
    const std::string base = first.substr(5);
    // The name is filled with spaces to 42 characters, so the compression flag stands at a fixed
    // place after it. The two digits in front are the result.
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PWI 00" + base + std::string(42 - base.size(), ' ') + "0"}));
    EXPECT_FALSE(fs::exists(board.path(first)));

    // The history archive: encrypted with the log key, then base64.
    installScript("aggregate-logs", "printf 'history bytes' > \"$1\"\n");
    deliver(UPKEEPD_LOG_HISTORY_UPLOAD, bytesOf(uploadRequest("logs", 1)));
    const SpyRecord history = oneRequest();
    const std::string path = textAt(history, 0, FILESTORED_PATH_SIZE);
    EXPECT_NE(path.find("_QNB_"), std::string::npos);
    EXPECT_EQ(valueAt<uint16_t>(history, 412), UPKEEPD_LOG_HISTORY_UPLOAD_ACK);
    // Undoes the steps in reverse: first base64, then the cipher with the key the daemon derives
    // itself. What remains must be the bytes the script wrote.
    board.writeFile("/tmp/decoded", base64Decode(paneltest::readFile(board.path(path))));
    std::string key;
    ASSERT_EQ(generate_log_key(key), 0);
    ASSERT_EQ(
        vtlutils_crypt_aes128ecb("/tmp/decoded", "/tmp/plain", reinterpret_cast<const unsigned char *>(key.data()), 0),
        0);
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/plain")), "history bytes");
    // Result 9 is a failed transfer, so the event starts with 01. Its last character repeats the
    // compression flag of the reply, and the archive is deleted all the same.
    deliver(UPKEEPD_LOG_HISTORY_UPLOAD_ACK, uploadReply(path, 9, 1), "FILESTO");
    const std::vector<Event> done = events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, "PWI");
    EXPECT_EQ(done[0].data.substr(0, 2), "01");
    EXPECT_EQ(done[0].data.back(), '1');
    EXPECT_FALSE(fs::exists(board.path(path)));

    // A failing archive step: PWI 2 with the name meant, nothing published,
    // nothing left.
    installScript("aggregate-logs", "exit 1\n");
    deliver(UPKEEPD_LOG_HISTORY_UPLOAD, bytesOf(uploadRequest("logs", 0)));
    // The script fails before there is an archive, so filestored gets no request. The event comes
    // at once from the request and not from a reply.
    EXPECT_TRUE(published("Process/FILESTORED").empty());
    const std::vector<Event> failed = events();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].data.substr(0, 2), "02");
    EXPECT_NE(failed[0].data.find("_QNB_"), std::string::npos);
    EXPECT_TRUE(log.contains("logs_history_concat_and_archive"));
}

// Fills shared memory with known versions and compares the report byte for byte, then follows the
// report through a failed upload to the other interface.
TEST_F(Exchanges, TheFirmwareReportNamesEveryVersionAndGoesToItsEndpoint)
{
    // The controller's serial number and hardware revision come from this production file and
    // appear unchanged in the report.
    board.writeFile("/data/vtl/etc/VantrelManufactureInfo.json",
                    R"({"serialNumber": "1A2B3C4D", "hardwareRevisionHex": "08"})");
    // The package version has six parts; the report keeps the first three, so 1.2.13.233.0.7
    // becomes 1.2.13.
    board.writeFile("/customapps/versions/cp_backup/manifest.json",
                    R"({"PackageVersion": "1.2.13.233.0.7", "ReleaseDateTime": "2026-12-01 10:00",
                        "ManifestContent": {}})");
    std::strcpy(shm->accountNumber.accountNumber, "00001234");
    std::strcpy(shm->localization.localization_country, "France");
    std::memcpy(shm->noDBParameters._modemAppVersion, "250226", 7);
    std::strcpy(shm->noDBParameters._modemModel, "LE910C4-EU");
    std::memcpy(shm->noDBParameters._imei, "356789012345678", 15);
    // Frees the devices the fixture database brought along, so the report lists just the three
    // learned below. The loop starts at 1, as the record with id 0 is not used here.
    for (int id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        shm->Devices[id].status._learned = LEARNED_STATE_FREE;
    }
    struct Device {
        int id;
        uint32_t type;
        uint8_t localId;
        uint32_t serial;
    };
    // The three rows take different paths. The plain device gives one entry, the QMVEP type a
    // second one for its camera, and the UX3 type takes its zone from the key fob's user.
    for (const Device &d : {Device{3, 20, 2, 0x00A1B2C3}, Device{40, RF_API_DEV_TYPE_QMVEP, 39, 0x0BADCAFE},
                            Device{130, RF_API_DEV_TYPE_UX3, 1, 0x00000061}}) {
        Devices_s &row = shm->Devices[d.id];
        row.status._learned = LEARNED_STATE_LEARNED;
        row.deviceType = d.type;
        row.localId = d.localId;
        row.serialNumber = d.serial;
        // Version 3 and subversion 7 are printed as 3.07.00. The camera values 2, 5 and 9 become
        // 2.05.09, and the camera entry uses 0xC4 in place of the hardware version.
        row.constData.CD_softwareVersion = 3;
        row.constData.CD_softwareSubVersion = 7;
        row.constData.CD_hardwareVersion = 0x1A;
        row.constData.CD_cameraMajorVer = 2;
        row.constData.CD_cameraMinorVer = 5;
        row.constData.CD_cameraBuildVer = 9;
        row.constData.CD_HWCapabilities = 0xC4;
    }
    // The UX3 device has local id 1, which picks this row. Its zone in the report is therefore the
    // user id 7 and not the 1.
    shm->keyFobs[1].keyfobs_user_userId = 7;
    std::strcpy(shm->firmwareVersionsUrls.firmwareVersionsUrls_fotaPublicEndpoint, "fw.example.net/versions");
    std::strcpy(shm->firmwareVersionsUrls.firmwareVersionsUrls_fotaPrivateEndpoint, "https://fw-private.example.net/");

    // Not registered with the daemon yet, so delivered replies do not reach it until setDuties is
    // called below.
    upkeepd::PeriodicDuties duties;
    shm->panelParameters.panel_config_communicationMethod = 0;
    duties.periodicFwVersionsReportTimerCallback(); // not CCS: nothing
    EXPECT_TRUE(published("Process/FILESTORED").empty());

    shm->panelParameters.panel_config_communicationMethod = 3;
    // With method 3 the callback writes the file and sends the request in the same call.
    duties.periodicFwVersionsReportTimerCallback();
    const SpyRecord request = oneRequest();
    EXPECT_EQ(request.command, FILESTORED_UPLOAD_CONFIG_PUT);
    EXPECT_EQ(textAt(request, 0, FILESTORED_PATH_SIZE), "/tmp/00001234.json");
    // The address is the endpoint, the country as three letters and the account number, while the
    // report itself uses the two-letter form FR.
    EXPECT_EQ(textAt(request, 128, FILESTORED_URL_SIZE), "https://fw.example.net/versions/FRA/00001234");
    EXPECT_EQ(valueAt<uint16_t>(request, 328), 443);
    EXPECT_EQ(textAt(request, 390, FILESTORED_IFACE_SIZE), "wlan0");
    EXPECT_EQ(valueAt<uint16_t>(request, 412), UPKEEPD_FW_REPORT_UPLOADED);
    EXPECT_EQ(request.data.size(), FILESTORED_REQUEST_SIZE + 1 + std::strlen("/tmp/00001234.json"));
    // Compared as text, so the order of the members and the spacing count as well. Device type 20
    // appears in hex as 14.
    EXPECT_EQ(
        paneltest::readFile(board.path("/tmp/00001234.json")),
        R"({"instalation":"00001234","country":"FR","components":{"controller":[)"
        R"({"buildType":"release","deviceType":"24","fwVersion":"1.2.13","hardwareVersion":"08","serialNumber":"1A2B3C4D"},)"
        R"({"buildType":"release","deviceType":"ZZ","fwVersion":"250226","hardwareVersion":"EU-8","serialNumber":"356789012345678"}],)"
        R"("devices":[)"
        R"({"buildType":"release","deviceType":"14","fwVersion":"3.07.00","hwVersion":"1A","serialNumber":"00A1B2C3","zoneId":2},)"
        R"({"buildType":"release","deviceType":"3B","fwVersion":"3.07.00","hwVersion":"1A","serialNumber":"0BADCAFE","zoneId":39},)"
        R"({"buildType":"release","deviceType":"3G","fwVersion":"2.05.09","hwVersion":"C4","serialNumber":"0BADCAFE","zoneId":39},)"
        R"({"buildType":"release","deviceType":"3D","fwVersion":"3.07.00","hwVersion":"1A","serialNumber":"00000061","zoneId":7}]}})");

    // A failed Wi-Fi attempt: the next goes over the cellular link.
    deliver(UPKEEPD_FW_REPORT_UPLOADED, uploadReply("/tmp/00001234.json", 9), "FILESTO");
    EXPECT_EQ(duties.reportInterface(), 0); // the process's duties are not these
    upkeepd::setDuties(&duties);
    // A new request is needed here: the reply to the first one has already been delivered.
    duties.SendFirmawareVersionReportToServer();
    oneRequest();
    deliver(UPKEEPD_FW_REPORT_UPLOADED, uploadReply("/tmp/00001234.json", 9), "FILESTO");
    ASSERT_EQ(duties.reportInterface(), 1);
    duties.SendFirmawareVersionReportToServer();
    const SpyRecord cellular = oneRequest();
    // Interface 1 changes both parts of the request: the private endpoint is used as the address,
    // and the cellular device as the interface.
    EXPECT_EQ(textAt(cellular, 128, FILESTORED_URL_SIZE), "https://fw-private.example.net/FRA/00001234");
    EXPECT_EQ(textAt(cellular, 390, FILESTORED_IFACE_SIZE), "rmnet_data0");
    // The object is local to this test, so the daemon must not keep a pointer to it.
    upkeepd::setDuties(nullptr);

    // Without learned devices "devices" is empty; an unreadable production
    // file gives the defaults.
    for (int id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        shm->Devices[id].status._learned = LEARNED_STATE_FREE;
    }
    fs::remove(board.path("/data/vtl/etc/VantrelManufactureInfo.json"));
    std::string path;
    // The file is prepared without being sent, which is enough to look at its content. The path is
    // returned through the argument.
    ASSERT_EQ(duties.PrepareFirmawareVersionReportFile(path), 0);
    const nlohmann::json report = nlohmann::json::parse(paneltest::readFile(board.path(path)));
    EXPECT_EQ(report["components"]["devices"], nlohmann::json::array());
    // Without the production file the report is still made: the serial number is eight zeros, the
    // revision two.
    EXPECT_EQ(report["components"]["controller"][0]["serialNumber"], "00000000");
    EXPECT_EQ(report["components"]["controller"][0]["hardwareVersion"], "00");
    EXPECT_TRUE(log.contains("Unable to read serial number from /data/vtl/etc/VantrelManufactureInfo.json"));
}

TEST_F(Exchanges, ProtectorPortListAndTheProductionRecord)
{
    ASSERT_EQ(transact_fast("DELETE FROM dialers;"), 0u);
    // An empty table gives an empty file, not a missing one, and counts as success.
    EXPECT_EQ(upkeepd::UpdateProtectorConfig(), 0);
    EXPECT_EQ(paneltest::readFile(board.path(upkeepd::kProtectorConf)), "");
    ASSERT_EQ(
        transact_fast("INSERT INTO dialers (dialers_id, dialers_commType, dialers_commChannel, dialers_srvPort) VALUES "
                      "(5, 1, 1, 7001), (2, 1, 1, 7002), (3, 1, 2, 7003), (4, 2, 1, 7004);"),
        0u);
    EXPECT_EQ(upkeepd::UpdateProtectorConfig(), 0);
    // Of the four rows, those with type 1 and channel 1 are listed, in the order of their ids: id
    // 2 with port 7002 before id 5 with 7001, though 5 was inserted first.
    EXPECT_EQ(paneltest::readFile(board.path(upkeepd::kProtectorConf)), "7002\n7001\n");
    fs::remove(board.path(upkeepd::kProtectorConf));
    // A directory in the place of the file cannot be opened for writing, which gives the code 2.
    fs::create_directories(board.path(upkeepd::kProtectorConf));
    EXPECT_EQ(upkeepd::UpdateProtectorConfig(), 2);

    // The production record: at once without a radio technology, else after
    // ten seconds of waiting at most.
    board.writeFile("/data/vtl/etc/VantrelManufactureInfo.json",
                    R"({"serialNumber": "1A2B3C4D", "hardwareRevisionHex": "08", "productionLine": "01",
                        "productionYear": "24", "productionWeek": "10"})");
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u); // the panel's own row, as the start-up leaves it
    std::memcpy(shm->noDBParameters._modemAppVersion, "250226", 7);
    std::memcpy(shm->noDBParameters._modemBetaAppVersion, "000", 4);
    shm->noDBParameters._radioTech = 0;
    uint64_t before = clock.monotonicMs();
    upkeepd::sendICN();
    // Without a radio technology there is nothing to wait for, so the clock has not moved at all.
    EXPECT_EQ(clock.monotonicMs(), before);
    shm->noDBParameters._radioTech = 3;
    before = clock.monotonicMs();
    upkeepd::sendICN();
    // What the record waits for does not arrive in this test, so the full limit passes on the
    // driven clock and the record is sent anyway.
    EXPECT_EQ(clock.monotonicMs() - before, 10000u);
    std::vector<std::string> codes;
    for (const Event &e : events()) {
        codes.push_back(e.code);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"ICR", "ICR"}));
    shm->noDBParameters._radioTech = 0;
    upkeepd::sendICNfromThread();
    // The record comes from another thread, so a marker published now could overtake it. The spy
    // is therefore polled until the record shows up.
    EXPECT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &records) {
        for (const SpyRecord &r : records) {
            if (r.topic == "Process/MSME" && r.dataText().find("ICR") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
}

// The golden document with an extra root member "x" of objects nested levels
// deep (the whole document one deeper); the innermost holds a password.
std::string nestedDocument(const std::string &golden, int levels)
{
    // The placeholder is swapped for the nest in the finished text. That way no deeply nested
    // object is ever built or written by the JSON library in the test.
    nlohmann::json document = nlohmann::json::parse(golden);
    document["x"] = "nest";
    std::string text = document.dump();
    std::string nest;
    // A level costs five characters to open and one to close, hence 6 each, with some room for the
    // innermost object.
    nest.reserve(static_cast<size_t>(levels) * 6 + 32);
    for (int level = 1; level < levels; ++level) {
        nest += "{\"x\":";
    }
    // levels - 1 objects are opened and closed around the innermost one. With levels = 2 the nest
    // is an object x around the one with the password.
    nest += "{\"password\":\"deep-secret\"}" + std::string(static_cast<size_t>(levels) - 1, '}');
    // The placeholder is six characters long with its quotation marks, and they are replaced along
    // with it.
    return text.replace(text.find("\"nest\""), 6, nest);
}

// Tests far beyond the depth limit and exactly at it, through the download and, for the deep one,
// through the import as well.
TEST_F(Exchanges, ADocumentNestedTooDeepIsRefusedBeforeAnyScript)
{
    // 100,000 levels: invalid, before any script; nothing of the transfer stays.
    const std::string deep = nestedDocument(golden, 100000);
    SpyRecord request = requestDownload("cfg.json");
    board.writeFile("/tmp/cfg.json", deep);
    deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, 0), "FILESTO");
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 02"}));
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists(board.path("/tmp/cfg.json")));
    // The SQL script would be the first thing json2db writes, so its absence confirms that the
    // refusal came earlier.
    EXPECT_FALSE(fs::exists(board.path(upkeepd::kModifyDbSql)));
    EXPECT_TRUE(log.contains("nested deeper than"));
    board.writeFile("/tmp/import.json", deep);
    deliver(UPKEEPD_JSON_IMPORT, pathBytes("/tmp/import.json"), "FILEXFE");
    const std::vector<SpyRecord> all = published("Process/ALL");
    ASSERT_EQ(all.size(), 1u);
    // The import reports a document that is too deep with the same code as any other invalid one.
    EXPECT_EQ(valueAt<uint32_t>(all[0], 0), static_cast<uint32_t>(CONFIG_JSON_DOCUMENT_INVALID));
    EXPECT_TRUE(calls().empty());
    fs::remove(board.path("/tmp/import.json"));

    // At the bound: applied, and the log copy masks the secret at the bottom.
    request = requestDownload("cfg.json");
    // The root object counts as a level too, so one less than the limit in the nest brings the
    // whole document exactly to the limit.
    board.writeFile("/tmp/cfg.json", nestedDocument(golden, CONFIG_JSON_MAX_DEPTH - 1));
    vtllog::Capture seen;
    deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, 0), "FILESTO");
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 00"}));
    EXPECT_FALSE(calls().empty());
    const std::string logged = loggedDocument(seen);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.find("deep-secret"), std::string::npos);
    // The masked object is searched for as well: a copy that had simply lost its deepest level
    // would also lack the secret.
    EXPECT_NE(logged.find(std::string("{\"password\":\"") + CONFIG_JSON_MASK + "\"}"), std::string::npos);
    EXPECT_TRUE(log.noneContains("deep-secret"));
    EXPECT_TRUE(fs::is_empty(board.path("/tmp")));
}

// Uses the simulated board's own programs, which really change the database, and makes a step fail
// after the new account number is in it. The old content must then be back.
TEST_F(Exchanges, ARejectedImportLeavesThePreviousConfigurationInTheDatabase)
{
    installBoardScripts();
    nlohmann::json document = nlohmann::json::parse(golden);
    document["controlPanel"]["accountNumber"] = "00007777";
    const std::string before = storedAccount();
    // If both numbers were equal, the comparisons below could not tell an undone update from one
    // that stayed.
    ASSERT_NE(before, "00007777");

    // A step that fails once the new configuration is in the database.
    struct Case {
        const char *why;
        const char *script;
        std::string body;
    } cases[] = {
        {"the learned-device fix-up fails", "db-fix-learned", "exit 2\n"},
        {"the apply step fails after it wrote", "apply-sqlite",
         std::string("\"") + PANEL_APPLY_SQLITE + "\" \"$@\"\nexit 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A body that exits by itself ends the script there, so the status taken from the .exit
        // file is not reached.
        installScript(c.script, c.body);
        const SpyRecord request = requestDownload("cfg.json");
        board.writeFile("/tmp/cfg.json", document.dump(4));
        deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, 0), "FILESTO");
        EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 02"}));
        // The failed step came after the write, so finding the old number here means that the
        // previous database was put back.
        EXPECT_EQ(storedAccount(), before);

        board.writeFile("/tmp/import.json", document.dump(4));
        deliver(UPKEEPD_JSON_IMPORT, pathBytes("/tmp/import.json"), "FILEXFE");
        const std::vector<SpyRecord> all = published("Process/ALL");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(valueAt<uint32_t>(all[0], 0), static_cast<uint32_t>(VTL_INVALID_PARAMETER));
        EXPECT_EQ(storedAccount(), before);
        // The area that the other processes read must match the database that was put back, not
        // the rejected document.
        EXPECT_EQ(std::string(vtldb_getSharedMemory()->accountNumber.accountNumber), before);
        // Nothing but the database stays in its folder.
        for (const fs::directory_entry &entry : fs::directory_iterator(board.path("/data/vtl/tmp"))) {
            // Whatever was kept aside to undo the update, and any temporary file of it, must be
            // gone too.
            EXPECT_EQ(entry.path().filename(), "xel.db");
        }
        calls();
        // Restores both scripts whichever of them the row replaced, so the next row and the last
        // part start with working ones.
        installScript("db-fix-learned", "");
        installBoardScripts();
    }

    // The same document with every step passing is applied.
    const SpyRecord request = requestDownload("cfg.json");
    board.writeFile("/tmp/cfg.json", document.dump(4));
    deliver(UPKEEPD_JSON_DOWNLOAD_ACK, downloadReply(request, 0), "FILESTO");
    EXPECT_EQ(eventTexts(), (std::vector<std::string>{"PVH 00"}));
    // The counterpart to the failures above: the document itself is good, so it was the failing
    // step that led to the refusal.
    EXPECT_EQ(storedAccount(), "00007777");
}

// The account number becomes part of file names under /tmp, so one that holds anything but digits
// must stop the log upload and the report before a path is built from it.
TEST_F(Exchanges, AStoredAccountNumberThatIsNotDigitsNamesNoFile)
{
    upkeepd::PeriodicDuties duties;
    upkeepd::setDuties(&duties);
    // With ../x as the account number, /tmp/../x.json leads to this file, and its text shows
    // whether a path was followed.
    board.writeFile("/x.json", "keep");
    // Three of the values contain dots, two of them with a slash. The last is a harmless name and
    // is refused just because it is not made of digits.
    for (const char *stored : {"../x", "x/..", "..", "12AB"}) {
        SCOPED_TRACE(stored);
        std::strcpy(shm->accountNumber.accountNumber, stored);
        deliver(UPKEEPD_LOG_UPLOAD, bytesOf(uploadRequest("logs", 0)));
        EXPECT_TRUE(published("Process/FILESTORED").empty());
        const std::vector<Event> refused = events();
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].code, "PWI");
        EXPECT_EQ(refused[0].data.substr(0, 2), "02");

        // A known value, so the empty path found after the refusal was set by the call and is not
        // a leftover.
        std::string path = "unset";
        EXPECT_NE(duties.PrepareFirmawareVersionReportFile(path), 0);
        EXPECT_TRUE(path.empty());
        // A reply that names the same path must not lead to the deletion that normally follows a
        // finished report.
        deliver(UPKEEPD_FW_REPORT_UPLOADED, uploadReply("/tmp/" + std::string(stored) + ".json", 0), "FILESTO");
        EXPECT_EQ(paneltest::readFile(board.path("/x.json")), "keep");
        events(); // the reply's FVE
    }
    upkeepd::setDuties(nullptr);
    EXPECT_TRUE(fs::is_empty(board.path("/tmp")));
}

} // namespace
