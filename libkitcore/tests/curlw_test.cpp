// The transfer wrapper against a local HTTPS server (tests/support/https_server.py)
// with a certificate authority made for the test, in netns_run's namespace
// (where "rmnet_data0" has an address and a scripted DNS server can answer).
#include "ChildProcess.h"
#include "DnsTestServer.h"
#include "NetNamespace.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "curlw.h"
#include "shmem.h"
#include "vtllog_capture.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <string>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

constexpr const char *kHost = "panel.example.test";

// Runs openssl with args; fails the test when it does not succeed.
void openssl(const std::vector<std::string> &args)
{
    ChildProcess run("/usr/bin/openssl", args);
    ASSERT_TRUE(run.wait(60s));
    ASSERT_EQ(run.exitCode(), 0) << run.output();
}

class Transfers : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        board_.writeFile("/certs/ext.cnf",
                         std::string("subjectAltName=DNS:") + kHost + ",IP:127.0.0.1,IP:" + netns::kAddress + "\n");
        dir_ = board_.path("/certs/");
        ASSERT_EQ(Curlw_Global_Init("test"), 0);
        makeAuthority("ca");
        makeAuthority("other");
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 dir_ + "server.key", "-out", dir_ + "server.csr", "-subj", std::string("/CN=") + kHost});
        openssl({"x509", "-req", "-in", dir_ + "server.csr", "-CA", dir_ + "ca.crt", "-CAkey", dir_ + "ca.key",
                 "-CAcreateserial", "-out", dir_ + "server.crt", "-days", "2", "-extfile", dir_ + "ext.cnf"});
        server_ = startServer("port", "");
        port_ = std::stoi(readFile(dir_ + "port"));
    }

    // The HTTPS server (plain: an HTTP one); with a device, it answers only
    // through that interface.
    std::unique_ptr<ChildProcess> startServer(const std::string &portFile, const std::string &device,
                                              bool plain = false)
    {
        std::vector<std::string> args{HTTPS_SERVER, dir_ + "server.crt", dir_ + "server.key", dir_ + portFile,
                                      dir_ + "requests"};
        if (!device.empty()) {
            args.push_back(device);
        }
        if (plain) {
            args.push_back("--plain");
        }
        auto server = std::make_unique<ChildProcess>("/usr/bin/python3", args);
        EXPECT_TRUE(waitUntil([&] { return fileExists(dir_ + portFile) || !server->running(); }, 30s))
            << server->output();
        return server;
    }
    void TearDown() override { Curlw_Global_Cleanup(); }

    void makeAuthority(const std::string &name)
    {
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 dir_ + name + ".key", "-out", dir_ + name + ".crt", "-days", "2", "-subj", "/CN=Test " + name});
    }
    static bool fileExists(const std::string &path) { return std::ifstream(path).good(); }

    std::string url(const std::string &path, const std::string &host = "127.0.0.1") const
    {
        return "https://" + host + ":" + std::to_string(port_) + path;
    }
    // A record for a path of the server, trusting the test's authority.
    CurlW_Request request(const std::string &path)
    {
        urls_.push_back(url(path));
        CurlW_Request r;
        CurlW_EASYINIT(&r);
        r.url = urls_.back().c_str();
        caInfo_ = dir_ + "ca.crt";
        r.caInfo = caInfo_.c_str();
        return r;
    }
    std::string requests() const { return fileExists(dir_ + "requests") ? readFile(dir_ + "requests") : ""; }

    TempBoardRoot board_;
    std::string dir_;
    std::string caInfo_;
    std::list<std::string> urls_; // the records point into these
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

TEST_F(Transfers, TheAnswerIsTakenByResponseCodeIntoTheOutputTarget)
{
    const struct {
        const char *path;
        bool ok;
        uint16_t code;
        const char *body;
    } cases[] = {{"/status/200", true, 200, "body 200"},
                 {"/status/201", true, 201, "body 201"},
                 {"/status/204", false, 204, ""},
                 {"/status/404", false, 404, "body 404"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string body;
        CurlW_Request r = request(c.path);
        r.outputString = &body;
        int result = -1;
        uint16_t code = 1;
        EXPECT_EQ(CurlW_EASY_PERFORM_REQUEST(&r, &result, &code), c.ok);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(r.performed);
        EXPECT_EQ(body, c.body);
    }

    // Into a file of the board, closed and let go of afterwards.
    CurlW_Request r = request("/status/200");
    r.outputFilePath = "/certs/download.bin";
    EXPECT_TRUE(CurlW_EASY_PERFORM_REQUEST(&r, nullptr, nullptr));
    EXPECT_EQ(readFile(board_.path("/certs/download.bin")), "body 200");
    EXPECT_EQ(r.outputFilePath, nullptr);
    EXPECT_EQ(r.writeData, nullptr);

    // A header list and a form are the wrapper's once performed.
    std::string echoed;
    CurlW_Request post = request("/echo");
    post.outputString = &echoed;
    post.httpHeader = curl_slist_append(nullptr, "X-Test: hello");
    post.post = 1;
    post.postFields = "key=0123456789ABCDEF";
    EXPECT_TRUE(CurlW_EASY_PERFORM_REQUEST(&post, nullptr, nullptr));
    EXPECT_EQ(echoed, "hello|key=0123456789ABCDEF");
    EXPECT_EQ(post.httpHeader, nullptr);
    CurlW_Request form = request("/echo");
    std::string formAnswer;
    form.outputString = &formAnswer;
    struct curl_httppost *first = nullptr;
    struct curl_httppost *last = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    curl_formadd(&first, &last, CURLFORM_COPYNAME, "clip", CURLFORM_COPYCONTENTS, "frames", CURLFORM_END);
#pragma GCC diagnostic pop
    form.httpPost = first;
    EXPECT_TRUE(CurlW_EASY_PERFORM_REQUEST(&form, nullptr, nullptr));
    EXPECT_NE(formAnswer.find("frames"), std::string::npos);
    EXPECT_EQ(form.httpPost, nullptr);
}

TEST_F(Transfers, AServerOfAnotherAuthorityOrARefusedRecordTransfersNothing)
{
    CurlW_Request stranger = request("/status/200");
    const std::string other = dir_ + "other.crt";
    stranger.caInfo = other.c_str();
    int result = 0;
    uint16_t code = 1;
    EXPECT_FALSE(CurlW_EASY_PERFORM_REQUEST(&stranger, &result, &code));
    EXPECT_EQ(result, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(code, 0);

    vtllog::Capture capture;
    const std::string before = requests();
    std::string body;
    CurlW_Request both = request("/status/200");
    both.outputString = &body;
    both.outputFilePath = "/tmp/both.bin";
    EXPECT_EQ(CurlW_EASY_PERFORM(&both), 2);
    EXPECT_TRUE(capture.contains("both write outputs are specified"));
    CurlW_Request ownTimeout = request("/status/200");
    ownTimeout.timeoutType = 3;
    ownTimeout.timeout = 5;
    EXPECT_EQ(CurlW_EASY_PERFORM(&ownTimeout), 2);
    CurlW_Request unknownType = request("/status/200");
    unknownType.timeoutType = 4;
    EXPECT_EQ(CurlW_EASY_PERFORM(&unknownType), 2);
    EXPECT_TRUE(capture.contains("Invalid timeout type"));
    EXPECT_EQ(requests(), before); // the server saw none of them
    EXPECT_FALSE(CurlW_EASY_PERFORM_REQUEST(nullptr, nullptr, nullptr));
}

TEST_F(Transfers, OnlyTheSchemesOfTheRecordsSetAreTakenForTheUrlAndEveryRedirect)
{
    board_.writeFile("/certs/secret.txt", "secret of the panel");
    const std::string secret = "file://" + board_.path("/certs/secret.txt");
    const auto plainServer = startServer("plain-port", "", true);
    const std::string http = "http://127.0.0.1:" + readFile(dir_ + "plain-port");
    const std::string https = url("");
    const std::string port = std::to_string(port_);
    // A redirect from the server to a location.
    auto redirect = [](const std::string &from, const std::string &to) {
        char *escaped = curl_easy_escape(nullptr, to.c_str(), static_cast<int>(to.size()));
        const std::string out = from + "/redirect?" + escaped;
        curl_free(escaped);
        return out;
    };
    const struct {
        const char *name;
        std::string url;
        CurlW_Protocols_e set;
        int result;
        const char *body;
    } cases[] = {
        {"file", secret, CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"file in capitals", "FILE://" + board_.path("/certs/secret.txt"), CURLW_PROTOCOLS_HTTP,
         CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"gopher", "gopher://127.0.0.1:" + port + "/1", CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"dict", "dict://127.0.0.1:" + port + "/d:word", CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"mqtt", "mqtt://127.0.0.1:" + port + "/Process/ALL", CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"telnet", "telnet://127.0.0.1:" + port, CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"smb", "smb://127.0.0.1:" + port + "/share/file", CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"ftp where the web is asked for", "ftp://127.0.0.1:" + port + "/x", CURLW_PROTOCOLS_HTTP,
         CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"http where HTTPS alone is asked for", http + "/status/200", CURLW_PROTOCOLS_HTTPS, CURLE_UNSUPPORTED_PROTOCOL,
         ""},
        {"https where FTP is asked for", https + "/status/200", CURLW_PROTOCOLS_FTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"file where FTP is asked for", secret, CURLW_PROTOCOLS_FTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"an unknown set", https + "/status/200", static_cast<CurlW_Protocols_e>(7), 2, ""},
        {"a redirect to file", redirect(http, secret), CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL, ""},
        {"a redirect to ftp", redirect(http, "ftp://127.0.0.1:1/x"), CURLW_PROTOCOLS_HTTP, CURLE_UNSUPPORTED_PROTOCOL,
         ""},
        {"a redirect from https to http", redirect(https, http + "/status/200"), CURLW_PROTOCOLS_HTTPS,
         CURLE_UNSUPPORTED_PROTOCOL, ""},
        // The web's schemes still work, redirects between them included.
        {"http", http + "/status/200", CURLW_PROTOCOLS_HTTP, CURLE_OK, "body 200"},
        {"https", https + "/status/201", CURLW_PROTOCOLS_HTTP, CURLE_OK, "body 201"},
        {"https alone", https + "/status/200", CURLW_PROTOCOLS_HTTPS, CURLE_OK, "body 200"},
        {"a redirect from http to https", redirect(http, https + "/status/200"), CURLW_PROTOCOLS_HTTP, CURLE_OK,
         "body 200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        CurlW_Request r = request("");
        r.url = c.url.c_str();
        r.protocols = c.set;
        r.followLocation = 1;
        r.outputString = &body;
        EXPECT_EQ(CurlW_EASY_PERFORM(&r), c.result);
        EXPECT_EQ(body, c.body);
    }
}

TEST_F(Transfers, PresetsSetTheTimeOutsByTypeAndInterfaceAndASlowTransferIsLeft)
{
    const struct {
        uint32_t type;
        const char *interface;
        long timeout;
        long lowSpeedTime;
    } cases[] = {{1, "rmnet_data0", 3600, 300},
                 {1, "wlan0", 3600, 120},
                 {2, "rmnet_data0", 7200, 300},
                 {2, nullptr, 7200, 180},
                 {3, "rmnet_data0", 10, 10}};
    CURL *curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        vtllog::Capture capture;
        CurlW_Request r;
        CurlW_EASYINIT(&r);
        r.timeoutType = c.type;
        r.interface = c.interface;
        EXPECT_EQ(CurlW_Set_Timeouts(curl, &r), 0);
        EXPECT_TRUE(capture.contains("curl_easy_setopt(): CURLOPT_TIMEOUT [" + std::to_string(c.timeout) + "]"));
        EXPECT_TRUE(
            capture.contains("curl_easy_setopt(): CURLOPT_LOW_SPEED_TIME [" + std::to_string(c.lowSpeedTime) + "]"));
        EXPECT_TRUE(capture.contains("curl_easy_setopt(): CURLOPT_LOW_SPEED_LIMIT [1]"));
    }
    curl_easy_cleanup(curl);

    // Fewer than 1 byte per second for 2 s ends the transfer.
    std::string body;
    CurlW_Request slow = request("/stall");
    slow.outputString = &body;
    slow.lowSpeedLimit = 1;
    slow.lowSpeedTime = 2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CurlW_EASY_PERFORM(&slow), CURLE_OPERATION_TIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 40s);
}

TEST_F(Transfers, TheCellularInterfaceResolvesThroughItsOwnDnsServers)
{
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    vtllog::Capture capture;

    CurlW_Request noInterface = request("/status/200");
    noInterface.useInterfaceDnsServers = true;
    EXPECT_EQ(CurlW_EASY_PERFORM(&noInterface), 2);
    EXPECT_TRUE(capture.contains("DNS SERVER list cannot be created,network interface name not provided"));

    // A client bound to "rmnet_data0" reaches the server only through it.
    const auto cellularServer = startServer("cellular-port", netns::kInterface);
    port_ = std::stoi(readFile(dir_ + "cellular-port"));

    // No servers known: the transfer goes on with the machine's resolver.
    CurlW_Request empty = request("/status/200");
    urls_.push_back(url("/status/200", netns::kAddress));
    empty.url = urls_.back().c_str();
    empty.interface = netns::kInterface;
    empty.useInterfaceDnsServers = true;
    empty.timeoutType = 3;
    EXPECT_TRUE(CurlW_EASY_PERFORM_REQUEST(&empty, nullptr, nullptr));
    EXPECT_TRUE(capture.contains("The dns line is empty"));

    // The host is resolved through the cellular servers, from the interface.
    std::strcpy(shm->noDBParameters._dnsServers[NODB_DNS_LTE][0], netns::kAddress);
    dns::DnsServer server(netns::kAddress, dns::answering(netns::kAddress));
    CurlW_Request named = request("/status/200");
    urls_.push_back(url("/status/200", kHost));
    named.url = urls_.back().c_str();
    named.interface = netns::kInterface;
    named.useInterfaceDnsServers = true;
    named.timeoutType = 3;
    EXPECT_TRUE(CurlW_EASY_PERFORM_REQUEST(&named, nullptr, nullptr));
    const auto queries = server.queries();
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].name, kHost);
    EXPECT_EQ(queries[0].device, netns::kInterface);
    // Debian's libcurl resolves without c-ares: the wrapper resolves and pins
    // the address instead of handing libcurl the servers.
    const bool ares = curl_version_info(CURLVERSION_NOW)->ares != nullptr;
    EXPECT_EQ(capture.contains("curl_easy_setopt(): CURLOPT_RESOLVE"), !ares);
}

TEST_F(Transfers, LogsShowNoCredentialsNorPostedFieldsAndWarnWhenVerificationIsOff)
{
    vtllog::Capture capture;
    CurlW_Request r = request("/echo");
    urls_.push_back("https://panel:hunter2@127.0.0.1:" + std::to_string(port_) + "/echo");
    r.url = urls_.back().c_str();
    r.password = "hunter3";
    r.post = 1;
    r.postFields = "tagkey=CAFEBABE";
    r.sslVerifyHost = 0;
    std::string body;
    r.outputString = &body;
    EXPECT_TRUE(CurlW_EASY_PERFORM_REQUEST(&r, nullptr, nullptr));
    EXPECT_TRUE(capture.contains("curl_easy_setopt(): CURLOPT_URL [https://127.0.0.1:"));
    EXPECT_TRUE(capture.contains("TLS verification is off for this transfer"));
    for (const char *secret : {"hunter2", "hunter3", "CAFEBABE"}) {
        EXPECT_FALSE(capture.contains(secret)) << secret;
    }
}

} // namespace
