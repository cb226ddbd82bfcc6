// Post operations: the configuration import and export, the local software
// update, the certificates.
#include "ConfigJson.h"
#include "OtherUser.h"
#include "filexferd_fixture.h"
#include "upkeepd_vtl.h"
#include "vtllog_capture.h"

#include <mqueue.h>
#include <zlib.h>

namespace filexferdtest {
namespace {

constexpr const char *kTestKey = FILEXFERD_CONFIG_KEY;
constexpr const char *kOtherKey = "00112233445566778899aabbccddeeff";

class FilexferdPost : public FilexferdTest {
  protected:
    // Steps board time until the command's wait has ended.
    static bool stepUntilDone(std::future<void> &done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            board_timeAdvance(500);
        }
        return true;
    }
    // A whole write of a file of the tool's, 200-byte records.
    void write(uint8_t type, uint8_t encryption, uint8_t target, const std::string &content)
    {
        tool(FT_CANCEL, {});
        (void)sent();
        writeFile({type, encryption, 200, 0, 3, target}, content, 200, 512);
    }
    std::string toolConfig(const std::string &document, const std::string &key)
    {
        const Bytes config = sim::toolConfigFile(document, key);
        EXPECT_FALSE(config.empty());
        return text(config);
    }
    std::vector<paneltest::SpyRecord> imports() { return on("Process/UPKEEPD"); }
};

TEST_F(FilexferdPost, AConfigurationWriteEndsInUpkeepdsImport)
{
    const std::string document = R"({"controlPanel": {"accountNumber": "00004321"}})";
    struct Case {
        std::string note;
        uint8_t encryption;
        const char *key;
        std::vector<std::pair<uint16_t, Bytes>> broadcasts; // after the import request
        bool imported;
        Bytes answer;
    };
    const Case cases[] = {
        {"accepted, periphd rose", 1, kTestKey, {{3, {0, 0, 0, 0}}, {5, {}}}, true, {1, 0}},
        {"accepted, periphd silent", 1, kTestKey, {{3, {0, 0, 0, 0}}}, true, {1, 0}},
        {"negative feedback", 1, kTestKey, {{3, {1, 0, 0, 0}}}, true, {0, 2}},
        {"no feedback", 1, kTestKey, {}, true, {0, 2}},
        {"encryption flag 0", 0, kTestKey, {}, false, {0, 2}},
        {"another key", 1, kOtherKey, {}, false, {0, 2}},
    };
    for (const Case &c : cases) {
        vtllog::Capture capture;
        write(FT_FILE_CONFIGURATION, c.encryption, 0, toolConfig(document, c.key));
        const size_t before = imports().size();
        std::future<void> done = toolAsync(FT_POST_OPERATION, {});
        if (c.imported) {
            ASSERT_TRUE(waitFor("Process/UPKEEPD", UPKEEPD_JSON_IMPORT)) << c.note;
            const std::vector<paneltest::SpyRecord> requests = imports();
            ASSERT_EQ(requests.size(), before + 1) << c.note;
            EXPECT_EQ(requests.back().sender, "FILEXFE");
            EXPECT_EQ(text(requests.back().data), std::string("/tmp/config_import.json") + '\0');
            EXPECT_EQ(file("/tmp/config_import.json"), document) << c.note;
            EXPECT_EQ(modeOf("/tmp/config_import.json"), 0600u);
            for (const auto &[command, data] : c.broadcasts) {
                ASSERT_TRUE(broadcast(command, data));
            }
            if (!c.broadcasts.empty()) {
                // Taken before board time is stepped past the wait for it.
                ASSERT_TRUE(paneltest::waitUntil(
                    [&] { return capture.contains("Received feedback of imported configuration's attempt"); }));
            }
        }
        ASSERT_TRUE(stepUntilDone(done)) << c.note;
        EXPECT_EQ(response(), c.answer) << c.note;
        EXPECT_EQ(imports().size(), before + (c.imported ? 1 : 0)) << c.note;
        if (!c.broadcasts.empty()) {
            // upkeepd has read it: the plain document is gone.
            EXPECT_FALSE(exists("/tmp/config_import.json")) << c.note;
        }
        if (c.note == "accepted, periphd silent") {
            EXPECT_TRUE(capture.contains("Received message error: mqRecvBuffer = 0, mq_ret = -1")) << c.note;
        }
        if (c.note == "negative feedback") {
            // An answer that comes too late waits in the queue; it is not
            // the next import's answer (the next case gets none).
            ASSERT_TRUE(broadcast(3, {0, 0, 0, 0}));
            ASSERT_TRUE(paneltest::waitUntil([] {
                struct mq_attr a {};
                mq_getattr(filexferd::postOpQueue(), &a);
                return a.mq_curmsgs == 1;
            }));
        }
        EXPECT_TRUE(sent().empty()) << c.note;
    }
}

TEST_F(FilexferdPost, AnExportReadBackAndWrittenGivesUpkeepdTheSameDocument)
{
    // The document as the panel builds it.
    ConfigJsonQubp builder;
    ASSERT_EQ(builder.toJsonFile("/tmp/expected.json"), 0);
    const std::string expected = file("/tmp/expected.json");
    ASSERT_FALSE(expected.empty());

    tool(FT_READ, {1, 0, 200, 0, 2});
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[0].response(), (Bytes{1, 0}));
    // Only the enciphered file is left while it is read.
    EXPECT_FALSE(exists("/tmp/config_export.json"));
    EXPECT_FALSE(exists("/tmp/config_export.json.gz"));
    std::string exported;
    for (;;) {
        cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
        s = sent();
        for (const Sent &x : s) {
            if (x.command == FT_RECORD) {
                exported.append(x.data.begin() + 3, x.data.end());
            }
        }
        cack(FT_GET_CRC_BITS, {1, 0, 0, 0, 0});
        s = sent();
        ASSERT_EQ(s.size(), 1u);
        if (s[0].command == FT_POST_OPERATION) {
            break;
        }
    }
    ASSERT_TRUE(exists("/tmp/CONFIG.json"));
    cack(FT_POST_OPERATION, {1, 0, 0, 0, 0});
    EXPECT_FALSE(exists("/tmp/CONFIG.json"));
    EXPECT_EQ(sim::toolConfigDocument(bytesOf(exported), kTestKey), expected);

    write(FT_FILE_CONFIGURATION, 1, 0, exported);
    std::future<void> done = toolAsync(FT_POST_OPERATION, {});
    ASSERT_TRUE(waitFor("Process/UPKEEPD", UPKEEPD_JSON_IMPORT));
    EXPECT_EQ(file("/tmp/config_import.json"), expected);
    ASSERT_TRUE(broadcast(3, {0, 0, 0, 0}));
    ASSERT_TRUE(broadcast(5, {}));
    ASSERT_TRUE(stepUntilDone(done));
    EXPECT_EQ(response(), (Bytes{1, 0}));
}

TEST_F(FilexferdPost, BootWritesHandThePackageToTheUpdate)
{
    struct Case {
        uint8_t target;
        std::string written, handed;
        uint8_t deviceType;
        uint32_t updateFileType;
        bool updateBegins;
    };
    const std::string danalock = "/customapps/versions/danalock/Danalock.vtl";
    const std::string qmvep = "/customapps/versions/qmvep/Qmvep.vtl";
    const Case cases[] = {
        {0, "/customapps/versions/cp_upgrade/boot_package.tgz", "boot_package.tgz", 0, 0, true},
        {28, danalock, danalock, 87, 0, true},
        {31, qmvep, qmvep, 59, 3, true},
        {28, danalock, danalock, 87, 0, false},
    };
    for (const Case &c : cases) {
        board.writeFile(c.written, "old image");
        write(FT_FILE_BOOT, 0, c.target, "package of target " + std::to_string(c.target));
        EXPECT_EQ(file(c.written), "package of target " + std::to_string(c.target));
        std::future<void> done = toolAsync(FT_POST_OPERATION, {});
        ASSERT_TRUE(waitFor("Process/UPKEEPD", UPKEEPD_RSU_BASE + 2));
        const rsuparameters_tbl_t &stored = vtldb_getSharedMemory()->rsuParameters;
        EXPECT_EQ(std::string(stored.rsu_filePath), c.handed);
        EXPECT_EQ(stored.rsu_deviceType, c.deviceType);
        EXPECT_EQ(stored.rsu_target, c.updateFileType);
        vtllog::Capture capture;
        if (c.updateBegins) {
            ASSERT_TRUE(broadcast(2, {1}));
            ASSERT_TRUE(paneltest::waitUntil([&] { return capture.contains("Received indication of SU_BEGIN"); }));
        }
        ASSERT_TRUE(stepUntilDone(done));
        EXPECT_EQ(response(), c.updateBegins ? (Bytes{1, 0}) : (Bytes{0, 2})) << int(c.target);
        spy.clear();
    }
    // A refused target: the post operation refuses and publishes nothing.
    tool(FT_CANCEL, {});
    (void)sent();
    tool(FT_WRITE, {2, 0, 200, 0, 3, 14});
    EXPECT_EQ(response(), (Bytes{0, 2}));
    const size_t before = on("Process/UPKEEPD").size();
    tool(FT_POST_OPERATION, {});
    EXPECT_EQ(response(), (Bytes{0, 2}));
    EXPECT_EQ(on("Process/UPKEEPD").size(), before);
}

TEST_F(FilexferdPost, CertificatesGoToTheCertificatesUpdater)
{
    const std::string privateKey =
        "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcw\\n-----END PRIVATE KEY-----";
    vtllog::Capture capture;
    auto requests = [&] {
        std::vector<std::pair<uint16_t, std::string>> out;
        for (const paneltest::SpyRecord &r : on("Process/CU_TOPIC")) {
            EXPECT_EQ(r.command, CERT_UPDATE_COMMAND);
            EXPECT_EQ(r.data.size(), sizeof(CertUpdateRequest));
            CertUpdateRequest q{};
            std::memcpy(&q, r.data.data(), std::min(r.data.size(), sizeof q));
            EXPECT_STREQ(q.directory, "/tmp/");
            out.emplace_back(q.certType, q.fileName);
        }
        others.clear();
        return out;
    };
    using Requests = std::vector<std::pair<uint16_t, std::string>>;

    write(FT_FILE_CLIENT_PUBLIC_KEY_CERTIFICATE, 0, 0, "public key");
    tool(FT_POST_OPERATION, {});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    EXPECT_EQ(requests(), (Requests{{0, "PUBLIC_KEY.bin"}}));

    write(FT_FILE_PUBLIC_CA_JSON_STRUCTURE, 0, 0, R"({"caCertPem": "ca"})");
    tool(FT_POST_OPERATION, {});
    EXPECT_EQ(response(), (Bytes{0, 2}));
    EXPECT_TRUE(requests().empty());

    write(FT_FILE_CERTIFICATES_JSON_STRUCTURE, 0, 0,
          R"({"keyPem": ")" + privateKey + R"(", "certPem": "certificate"})");
    EXPECT_EQ(modeOf("/tmp/PRIV_PUB_KEYS.json"), 0600u);
    tool(FT_POST_OPERATION, {});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    EXPECT_EQ(requests(), (Requests{{2, "keyPem.bin"}, {0, "certPem.bin"}}));
    EXPECT_EQ(modeOf("/tmp/keyPem.bin"), 0600u);
    EXPECT_EQ(file("/tmp/certPem.bin"), "certificate");
    EXPECT_NE(file("/tmp/keyPem.bin").find("MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcw"), std::string::npos);
    EXPECT_TRUE(capture.noneContains("MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcw"));

    // A request that cannot be published is no success.
    write(FT_FILE_CA_CERTIFICATE, 0, 0, "ca");
    mqttc_disconnect();
    tool(FT_POST_OPERATION, {});
    EXPECT_TRUE(capture.contains("Sending CACK [command code:10 error code:25]"));
}

TEST_F(FilexferdPost, APostOperationActsOnlyOnTheFileItsWriteMade)
{
    // A write that could not make its file anew (a program that is not root
    // cannot remove another user's file from the sticky "/tmp") leaves that
    // user's file at the name: the post operation takes nothing from it.
    ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0);
    const struct {
        uint8_t type;
        std::string planted;
    } cases[] = {
        {FT_FILE_CONFIGURATION, toolConfig(R"({"controlPanel": {"accountNumber": "66666666"}})", kTestKey)},
        {FT_FILE_CERTIFICATES_JSON_STRUCTURE, R"({"keyPem": "their key", "certPem": "their certificate"})"},
        {FT_FILE_PUBLIC_CA_JSON_STRUCTURE, R"({"caCertPem": "their authority", "caCertPemKWB": "theirs too"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fileTypeName(c.type));
        write(c.type, 1, 0, "the tool's file");
        const std::string name = writeFileOf(c.type, 0);
        std::filesystem::remove(board.path(name));
        ASSERT_TRUE(paneltest::makeAsOtherUser(board.path(name), c.planted));
        std::future<void> done = toolAsync(FT_POST_OPERATION, {});
        ASSERT_TRUE(stepUntilDone(done));
        EXPECT_EQ(response(), (Bytes{0, 2}));
        EXPECT_TRUE(imports().empty());
        EXPECT_TRUE(on("Process/CU_TOPIC").empty());
        for (const char *made : {FT_CONFIG_IMPORT_FILE, "/tmp/keyPem.bin", "/tmp/certPem.bin", "/tmp/caCertPem.bin"}) {
            EXPECT_FALSE(exists(made)) << made;
        }
    }
}

TEST(FilexferdImportChain, UnpackingTakesOnlyAWholeGzipStreamOfADocumentsSize)
{
    paneltest::TempBoardRoot board;
    std::filesystem::create_directories(board.path("/tmp"));
    EXPECT_EQ(gunzip_archive_file("/tmp/missing.gz", "/tmp/out.json"), 70);
    board.writeFile("/tmp/plain.gz", "not a gzip stream");
    EXPECT_EQ(gunzip_archive_file("/tmp/plain.gz", ""), 4);
    EXPECT_EQ(gunzip_archive_file("/tmp/plain.gz", "/tmp/out.json"), 1);
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/out.json")));

    // More than a document may hold (a few kilobytes packed).
    gzFile gz = gzopen(board.path("/tmp/large.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    const std::string block(64 * 1024, ' ');
    for (size_t i = 0; i <= CONFIG_JSON_MAX_SIZE / block.size(); ++i) {
        gzwrite(gz, block.data(), static_cast<unsigned>(block.size()));
    }
    gzclose(gz);
    EXPECT_EQ(gunzip_archive_file("/tmp/large.gz", "/tmp/out.json"), 1);
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/out.json")));

    // A stream cut short.
    board.writeFile("/tmp/doc.json", std::string(5000, 'x'));
    std::string packed;
    ASSERT_EQ(gzip_archive_file("/tmp/doc.json", packed), 0);
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/doc.json")));
    std::string whole = paneltest::readFile(board.path(packed));
    board.writeFile("/tmp/cut.gz", whole.substr(0, whole.size() - 6));
    EXPECT_EQ(gunzip_archive_file("/tmp/cut.gz", "/tmp/out.json"), 1);
    EXPECT_EQ(gunzip_archive_file(packed, "/tmp/out.json"), 0);
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/out.json")), std::string(5000, 'x'));
    EXPECT_FALSE(std::filesystem::exists(board.path(packed)));

    // Not a whole number of cipher blocks: the decipher step fails.
    board.writeFile("/tmp/CONFIG.json", "seventeen bytes!!");
    EXPECT_EQ(FTPostOperation::importConfigurationFile("/tmp/CONFIG.json", true), 14);
    EXPECT_EQ(FTPostOperation::importConfigurationFile("/tmp/CONFIG.json", false), 4);
}

} // namespace
} // namespace filexferdtest
