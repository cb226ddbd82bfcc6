// The software update's download and verification in the test process, in
// netns_run's network namespace, against real servers: the HTTPS server
// (client certificate required) and the FTP server, on addresses of the
// namespace's interfaces; the verification's broadcast, objection window,
// free-space check and the terminations through the board's supervisor.
#include "DnsTestServer.h"
#include "FileServers.h"
#include "FixtureDatabase.h"
#include "NetNamespace.h"
#include "SimSupervisor.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_time.h"
#include "curlw.h"
#include "db_RsuParameters.h"
#include "rsu-common/FtpClientLib.h"
#include "rsu-common/rsu.h"
#include "rsu-telit/RsuProcedure.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "shmem_status.h"
#include "vtllog_capture.h"
#include "vtlutils_dns.h"
#include "rf_api_vtl.h"
#include "upkeepd_vtl.h"
#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace netns = paneltest::netns;
using namespace std::chrono_literals;

constexpr const char *kEthernetAddress = "10.0.1.2";
constexpr const char *kWifiAddress = "10.0.2.2";
// The path as the board's programs see it and as the log prints it; a case that opens the file
// itself passes it through board_.path(). File names are appended directly, so the closing slash
// has to stay.
constexpr const char *kUpgradeFolder = "/customapps/versions/cp_upgrade/";

// Takes the interface's address away: it is no longer online.
void dropAddress(const char *interface)
{
    // The socket carries no traffic. The interface ioctl only needs some open IPv4 socket to work
    // on.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr {};
    // The struct starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated.
    strncpy(ifr.ifr_name, interface, IFNAMSIZ - 1);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    // EXPECT and not ASSERT, so that the socket is closed after a failure as well.
    EXPECT_EQ(ioctl(fd, SIOCSIFADDR, &ifr), 0) << strerror(errno);
    close(fd);
}

// Joins the captured lines of whatever level, one per row, to be printed beside a failed
// expectation.
std::string allLines(const vtllog::Capture &log)
{
    std::string out;
    for (const vtllog::CapturedLine &line : log.lines()) {
        out += line.text + "\n";
    }
    return out;
}

// The transmission-log lines that hold text.
std::vector<std::string> transmitted(const vtllog::Capture &log, const std::string &text)
{
    std::vector<std::string> out;
    for (const vtllog::CapturedLine &line : log.lines()) {
        // The level is tested as well as the text, because the same text may also be logged at
        // other levels, as the block-by-block download progress is.
        if (line.level == VTLLOG_LEVEL_TRANSMISSION && line.text.find(text) != std::string::npos) {
            out.push_back(line.text);
        }
    }
    return out;
}

// The labels of the HTTPS attempts, in their order ("Ethernet", ...).
std::vector<std::string> attempts(const vtllog::Capture &log)
{
    std::vector<std::string> out;
    for (const std::string &line : transmitted(log, "] Attempt ")) {
        const size_t end = line.find("] Attempt ");
        // Searches backwards from the closing bracket for the nearest opening one, so earlier
        // bracketed parts of the line are passed over: "[RSU][Wi-Fi] Attempt 2" gives "Wi-Fi".
        const size_t start = line.rfind('[', end) + 1;
        out.push_back(line.substr(start, end - start));
    }
    return out;
}

// Builds the list that attempts() should return when each interface uses up its five tries before
// the next one starts: {"Ethernet", "LTE"} becomes five times "Ethernet" followed by five times
// "LTE".
std::vector<std::string> repeated(std::initializer_list<const char *> labels)
{
    std::vector<std::string> out;
    for (const char *label : labels) {
        out.insert(out.end(), 5, label);
    }
    return out;
}

// The base of the cases that run a state's Action() directly. Parameters go straight into shared
// memory through setParameters(), the state is run, and its outcome is read from the return value,
// information(), runtime() and the captured log.
class UpdateTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        // The order counts: the fixture database has to exist before shared memory is set up and
        // the tables are reflected into it. A failed ASSERT in SetUp keeps the case's body from
        // running.
        paneltest::makeFixtureDatabase(board_);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        ASSERT_EQ(Curlw_Global_Init("test"), 0);
        ASSERT_EQ(RSU_CreateDirs(), 1);
        ASSERT_EQ(RSU_CreateMailboxes(), 1);
        fs::create_directories(board_.path("/tmp"));
    }
    // Runs before the fixture's members are destroyed, so the HTTPS server, if one was started, is
    // still up at this point.
    void TearDown() override { Curlw_Global_Cleanup(); }

    // The panel's certificates and an HTTPS server serving "/sim/files".
    void startHttps(const std::string &device = "")
    {
        // The names cover each address the cases contact this server by: Ethernet, the cellular
        // address and the rest. An address left out here would make the client refuse the server's
        // certificate, and a case would fail for the wrong reason.
        certs_ = std::make_unique<paneltest::TestCertificates>(
            board_.path("/sim/certs"),
            std::vector<std::string>{"IP:127.0.0.1", std::string("IP:") + netns::kAddress,
                                     std::string("IP:") + kEthernetAddress, std::string("IP:") + kWifiAddress});
        certs_->installOnBoard();
        fs::create_directories(board_.path("/sim/files"));
        paneltest::HttpsTestServer::Options options;
        options.files = board_.path("/sim/files");
        options.device = device;
        https_ = std::make_unique<paneltest::HttpsTestServer>(*certs_, options);
    }

    // Replaces the whole parameter set in shared memory, without going through the database.
    // Nothing is carried over from an earlier call: user, password, device type and target fall
    // back to empty or 0 unless they are given.
    void setParameters(const std::string &address, const std::string &path, uint16_t port, uint8_t type,
                       uint8_t deviceType = 0, uint32_t target = 0, const char *user = "", const char *password = "")
    {
        rsuparameters_tbl_t &p = getSharedMemoryWritable()->rsuParameters;
        // Clearing the struct first is also what terminates the strings below: each strncpy leaves
        // the last byte of its field alone, and that byte is 0 from here. Text that is too long is
        // cut without notice.
        p = rsuparameters_tbl_t{};
        strncpy(p.rsu_serverAddress, address.c_str(), sizeof p.rsu_serverAddress - 1);
        strncpy(p.rsu_filePath, path.c_str(), sizeof p.rsu_filePath - 1);
        strncpy(p.rsu_serverUserName, user, sizeof p.rsu_serverUserName - 1);
        strncpy(p.rsu_serverPassword, password, sizeof p.rsu_serverPassword - 1);
        p.rsu_serverPort = port;
        p.rsu_type = type;
        p.rsu_deviceType = deviceType;
        p.rsu_target = target;
    }

    // A reference into shared memory, not a snapshot: each use reads what the code under test has
    // written by then.
    static const noDBParameters_s &runtime() { return vtldb_getSharedMemory()->noDBParameters; }

    // A peripheral image: 32-byte header with its size and target bytes.
    static std::string image(uint8_t sizeByte, uint8_t target)
    {
        // Twice the header's length, so there is a body behind it. Byte 6 is the size, where the
        // cases accept 32 and refuse 31; byte 7 is the target.
        std::string bytes(64, 'i');
        bytes[6] = static_cast<char>(sizeByte);
        bytes[7] = static_cast<char>(target);
        return bytes;
    }

    // Declared first and so destroyed last: the certificates and the server declared below work on
    // folders of this board and must be gone before it is.
    paneltest::TempBoardRoot board_;
    std::unique_ptr<paneltest::TestCertificates> certs_;
    std::unique_ptr<paneltest::HttpsTestServer> https_;
};

// The same download is run for types 2 to 5, each of which has to use HTTPS and succeed on its
// first attempt over Ethernet.
TEST_F(UpdateTest, HttpsFetchesThroughEthernetWithTheClientCertificateAndShowsProgress)
{
    ASSERT_EQ(netns::bringUp(netns::kEthernet, kEthernetAddress, "255.255.255.0"), "");
    dropAddress(netns::kInterface); // a failure would not wait out the cellular attempts
    startHttps();
    std::string package(1000 * 1000, '\0');
    // The low byte of i * 7 runs 0, 7, 14 and so on through all 256 values before it repeats, so
    // missing, doubled or misplaced bytes show up in the comparison with the saved file.
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i * 7);
    }
    board_.writeFile("/sim/files/panel.tgz", package);
    // Written once, before the loop. The first download has to clear it out of the folder,
    // although its name differs from the new package's.
    board_.writeFile(std::string(kUpgradeFolder) + "old.tgz", "an earlier download");
    for (uint8_t type : {2, 3, 4, 5}) {
        SCOPED_TRACE(static_cast<int>(type));
        vtllog::Capture log;
        // Back to 0, so that the 100 expected below comes from this round and not from the one
        // before.
        vtldb_updateRsuDownloadStatus(0);
        setParameters(kEthernetAddress, "/panel.tgz", static_cast<uint16_t>(https_->port()), type);
        RSU_SetSuType(RSU_SU_TYPE_RSU, 0);
        RsuStateRemoteLocalDownload state;
        ASSERT_EQ(state.Action(), Status::SUCCESS) << allLines(log);
        EXPECT_EQ(state.information().irsCode, 5u);
        EXPECT_EQ(attempts(log), std::vector<std::string>{"Ethernet"});
        EXPECT_TRUE(log.contains("Downloading via Ethernet HTTPS success"));
        EXPECT_EQ(paneltest::readFile(board_.path(std::string(kUpgradeFolder) + "panel.tgz")), package);
        EXPECT_FALSE(fs::exists(board_.path(std::string(kUpgradeFolder) + "old.tgz")));
        EXPECT_EQ(runtime()._rsuDownloadStatus, 100);
        // The transmission log shows progress on whole multiples of 5 only, each once.
        const std::vector<std::string> progress = transmitted(log, "File /customapps/versions/cp_upgrade/panel.tgz downloaded ");
        // The checks below use wholes.back(), which is undefined on an empty vector, so the case
        // stops here when no progress was logged.
        ASSERT_FALSE(progress.empty());
        std::vector<int> wholes;
        for (const std::string &line : progress) {
            // Takes the number after the last space; stoi stops at the first character that is not
            // a digit, so a sign behind the number does no harm.
            wholes.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
            EXPECT_EQ(wholes.back() % 5, 0) << line;
        }
        EXPECT_EQ(wholes.back(), 100);
        EXPECT_TRUE(std::is_sorted(wholes.begin(), wholes.end()));
        // is_sorted alone lets equal neighbours through. With no equal neighbours either, the
        // values rise strictly, which means that each is shown once.
        EXPECT_EQ(std::adjacent_find(wholes.begin(), wholes.end()), wholes.end());
        // log.count() takes lines of every level, so it has to exceed the transmission lines
        // alone.
        EXPECT_GT(log.count("downloaded "), progress.size()); // every block at 30000
    }
    // Four rounds, four requests: a download needs a single GET, with no separate request for the
    // size and no retry.
    const std::vector<paneltest::HttpRequest> requests = https_->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/panel.tgz");
    EXPECT_EQ(requests[0].client, "panel");
}

// Types 2 and 3 go through Ethernet, Wi-Fi and LTE, which makes 15 attempts. Types 4 and 5 leave
// Wi-Fi out although it is online here, which makes 10.
TEST_F(UpdateTest, HttpsTriesEachInterfaceOnlineFiveTimesInItsOrderAndMapsTheLastError)
{
    ASSERT_EQ(netns::bringUp(netns::kEthernet, kEthernetAddress, "255.255.255.0"), "");
    ASSERT_EQ(netns::bringUp(netns::kWifi, kWifiAddress, "255.255.255.0"), "");
    startHttps(); // the panel's TLS files are in place, as on the board
    // A malformed address fails every attempt at once (libcurl 3).
    const struct {
        uint8_t type;
        std::vector<std::string> order;
    } cases[] = {
        {2, repeated({"Ethernet", "Wi-Fi", "LTE"})},
        {3, repeated({"Ethernet", "Wi-Fi", "LTE"})},
        {4, repeated({"Ethernet", "LTE"})},
        {5, repeated({"Ethernet", "LTE"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        vtllog::Capture log;
        // Cleared in each round, so that the error expected below must have been set by this
        // round's attempts.
        vtldb_updateTsuErrorStatus(MP_NO_ERROR);
        // The bracket is opened and never closed, so libcurl refuses the URL while parsing it. No
        // connection is tried and no timeout waited for, which keeps 50 failing attempts quick.
        setParameters("bad[host", "/fw/panel.tgz", 443, c.type);
        RSU_SetSuType(RSU_SU_TYPE_TSU, 0);
        RsuStateRemoteLocalDownload state;
        EXPECT_EQ(state.Action(), Status::FAIL);
        EXPECT_EQ(attempts(log), c.order);
        EXPECT_EQ(state.information().irsCode, 2u);
        EXPECT_EQ(runtime()._tsuErrorStatus, uint32_t{MP_TSU_BAD_URL_ERROR});
        // LTE comes last in both orders, so its failure message is expected for each type. The
        // HTTP code is 0 because no server ever answered.
        EXPECT_TRUE(log.contains("Failed downloading via LTE HTTPS (image /customapps/versions/cp_upgrade/panel.tgz), "
                                 "curl code 3, http code 0"));
        EXPECT_TRUE(log.contains("File Download fail"));
        // The test calls OnFail() itself, since Action() only returns the result. The failure
        // line, the error status 2 and the cleared rsuStatus are checked after this call.
        state.OnFail();
        EXPECT_TRUE(log.contains("TSU Download fail"));
        EXPECT_EQ(runtime()._errorStatus, 2);
        EXPECT_EQ(vtldb_getSharedMemory()->controlPanelStatus.rsuStatus, 0);
    }

    // Only the cellular link online: it alone is tried.
    dropAddress(netns::kEthernet);
    dropAddress(netns::kWifi);
    board_.writeFile("/sim/files/panel.tgz", "package");
    // The server is now reached at the cellular address, which the certificate names too. Type 2
    // would prefer Ethernet and Wi-Fi, but both have lost their addresses.
    setParameters(netns::kAddress, "/panel.tgz", static_cast<uint16_t>(https_->port()), 2);
    RSU_SetSuType(RSU_SU_TYPE_RSU, 0);
    {
        vtllog::Capture log;
        RsuStateRemoteLocalDownload state;
        EXPECT_EQ(state.Action(), Status::SUCCESS);
        EXPECT_EQ(attempts(log), std::vector<std::string>{"LTE"});
    }

    // Nothing online: no attempt at all.
    dropAddress(netns::kInterface);
    // A fresh capture and a fresh state, so that the LTE attempt of the block above is not counted
    // here.
    vtllog::Capture log;
    RsuStateRemoteLocalDownload state;
    EXPECT_EQ(state.Action(), Status::FAIL);
    EXPECT_TRUE(log.contains("No internet access!"));
    EXPECT_TRUE(attempts(log).empty());
    // The same code as after attempts that all failed, and not the 1 that stands for refused
    // parameters.
    EXPECT_EQ(state.information().irsCode, 2u);
}

TEST_F(UpdateTest, HttpsFailuresMapToTheirTsuErrorsAndALengthInAnyCaseIsTaken)
{
    ASSERT_EQ(netns::bringUp(netns::kEthernet, kEthernetAddress, "255.255.255.0"), "");
    dropAddress(netns::kInterface); // Ethernet alone: five attempts each
    startHttps();
    board_.writeFile("/sim/files/panel.tgz", "package bytes");
    // A server the panel's authority did not certify.
    paneltest::TestCertificates stranger(board_.path("/sim/stranger"), {std::string("IP:") + kEthernetAddress});
    paneltest::HttpsTestServer::Options options;
    options.files = board_.path("/sim/files");
    // Runs beside the first server on a port of its own and offers the same files, so the
    // certificate is all that differs between the two.
    paneltest::HttpsTestServer untrusted(stranger, options);

    // The rows are an HTTP error status (libcurl 22), a certificate from an unknown authority
    // (libcurl 60), an answer without a usable length, which counts as a failure, and the one that
    // succeeds. The text of the first row stops before the HTTP code, so the code itself is not
    // checked.
    const struct {
        int port;
        const char *path;
        bool ok;
        uint32_t tsu;
        const char *logged;
    } cases[] = {
        {https_->port(), "/none.tgz", false, MP_TSU_OTHER_ERROR, "curl code 22, http code "},
        {untrusted.port(), "/panel.tgz", false, MP_TSU_AUTH_ERROR, "curl code 60"},
        {https_->port(), "/nolength/panel.tgz", false, MP_TSU_OTHER_ERROR, "Unable to get the size of the downloaded file"},
        {https_->port(), "/lower/panel.tgz", true, MP_NO_ERROR, "Downloading via Ethernet HTTPS success"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        vtllog::Capture log;
        vtldb_updateTsuErrorStatus(MP_NO_ERROR);
        setParameters(kEthernetAddress, c.path, static_cast<uint16_t>(c.port), 2);
        RSU_SetSuType(RSU_SU_TYPE_RSU, 0);
        RsuStateRemoteLocalDownload state;
        EXPECT_EQ(state.Action(), c.ok ? Status::SUCCESS : Status::FAIL);
        EXPECT_TRUE(log.contains(c.logged)) << allLines(log);
        EXPECT_EQ(runtime()._tsuErrorStatus, c.tsu);
        // A success ends the attempts at once; a failure uses up all five on the only interface
        // online.
        EXPECT_EQ(attempts(log).size(), c.ok ? 1u : 5u);
    }
    const std::string name = fs::path(kUpgradeFolder).string() + "panel.tgz";
    // The successful row runs last, so this is its file. Only the last part of the path is kept:
    // "/lower/panel.tgz" is saved as "panel.tgz".
    EXPECT_EQ(paneltest::readFile(board_.path(name)), "package bytes");
}

// These refusals need neither a server nor an interface: the parameters are turned down before any
// transfer. The code is then 1, where a transfer that was tried and failed gives 2.
TEST_F(UpdateTest, RefusalsReportTheirIrsCodesAndHeadersAreChecked)
{
    // An address counts as blank by its leading "0 ", whatever follows it, as the second row
    // shows. Type 6 lies just past the types 0 to 5 that the other cases download with.
    const struct {
        const char *address;
        const char *path;
        uint8_t type;
        uint32_t irs;
        uint32_t tsu;
        const char *logged;
    } refusals[] = {
        {"0 ", "/fw/panel.tgz", 2, 1, MP_TSU_BAD_URL_ERROR, "Failed downloading image, server address is blank"},
        {"0 1.2.3.4", "/fw/panel.tgz", 2, 1, MP_TSU_BAD_URL_ERROR, "server address is blank"},
        {"10.0.0.1", "", 2, 1, MP_TSU_OTHER_ERROR, "Failed downloading image, invalid url"},
        {"10.0.0.1", "/fw/panel.tgz", 6, 1, MP_TSU_OTHER_ERROR, "RSU type - have incorrect value [6] "},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.logged);
        vtllog::Capture log;
        // The two blank addresses have to replace this value with MP_TSU_BAD_URL_ERROR; for the
        // path and type rows it has to stand afterwards.
        vtldb_updateTsuErrorStatus(MP_TSU_OTHER_ERROR);
        setParameters(r.address, r.path, 443, r.type);
        RSU_SetSuType(RSU_SU_TYPE_TSU, 0);
        RsuStateRemoteLocalDownload state;
        EXPECT_EQ(state.Action(), Status::FAIL);
        EXPECT_TRUE(log.contains(r.logged));
        EXPECT_EQ(state.information().irsCode, r.irs);
        EXPECT_EQ(runtime()._tsuErrorStatus, r.tsu);
    }

    // A local update of a peripheral image checks the delivered file in place.
    const struct {
        uint8_t deviceType;
        uint8_t sizeByte;
        uint8_t target;
        uint32_t rsuTarget;
        bool valid;
        uint32_t irs;
    } headers[] = {
        {RF_API_DEV_TYPE_TRUX, 32, 1, 0, true, 5},
        {RF_API_DEV_TYPE_TRUX, 31, 1, 0, false, 4},
        {RF_API_DEV_TYPE_TRUX, 32, 4, 9, true, 5}, // no target rule
        {RF_API_DEV_TYPE_JY5, 32, 1, 0, true, 5},
        {RF_API_DEV_TYPE_JY5, 32, 1, 1, false, 3},
        {RF_API_DEV_TYPE_JY5, 32, 2, 1, true, 5},
        {RF_API_DEV_TYPE_JY5, 32, 2, 2, false, 3},
        {RF_API_DEV_TYPE_DANALOCK, 32, 1, 0, true, 5},
        {RF_API_DEV_TYPE_DANALOCK, 32, 1, 2, false, 3},
        {RF_API_DEV_TYPE_DANALOCK, 32, 3, 2, true, 5},
        {RF_API_DEV_TYPE_QMVEP, 32, 3, 3, true, 5},
        {RF_API_DEV_TYPE_QMVEP, 32, 3, 1, false, 3},
    };
    for (const auto &h : headers) {
        SCOPED_TRACE(std::to_string(h.deviceType) + " " + std::to_string(h.target) + " " + std::to_string(h.rsuTarget));
        board_.writeFile("/tmp/delivered.vtl", image(h.sizeByte, h.target));
        // The address "0 " is refused for a download, as shown above. A local update never looks
        // at it, because the file is already on the board and the path names it there.
        setParameters("0 ", "/tmp/delivered.vtl", 0, 2, h.deviceType, h.rsuTarget);
        RSU_SetSuType(RSU_SU_TYPE_LSU, 0);
        vtldb_updateTsuErrorStatus(MP_NO_ERROR);
        vtllog::Capture log;
        RsuStateRemoteLocalDownload state;
        EXPECT_EQ(state.Action(), h.valid ? Status::SUCCESS : Status::FAIL);
        EXPECT_EQ(state.information().irsCode, h.irs);
        // A wrong size and a wrong target share one TSU error; only the IRS code tells them apart.
        EXPECT_EQ(runtime()._tsuErrorStatus, h.valid ? uint32_t{MP_NO_ERROR} : uint32_t{MP_TSU_BAD_TYPE_ERROR});
        EXPECT_TRUE(log.contains("Running LSU, no need to download"));
        EXPECT_FALSE(log.contains("Attempt"));
    }

    // A modem delta is saved under its fixed name, whatever the path says;
    // the code of an earlier run's failure is not reported again.
    ASSERT_EQ(netns::bringUp(netns::kEthernet, kEthernetAddress, "255.255.255.0"), "");
    startHttps();
    board_.writeFile("/sim/files/delta.bin", "modem delta");
    setParameters(kEthernetAddress, "/delta.bin", static_cast<uint16_t>(https_->port()), 4);
    RSU_SetSuType(RSU_SU_TYPE_FOTA, 0);
    // A single state object serves both runs, so a code left over from the first would show up in
    // the second.
    RsuStateRemoteLocalDownload fota;
    // The blank address makes the first run fail with code 1 before anything is sent.
    setParameters("0 ", "/delta.bin", 0, 4);
    EXPECT_EQ(fota.Action(), Status::FAIL);
    EXPECT_EQ(fota.information().irsCode, 1u);
    setParameters(kEthernetAddress, "/delta.bin", static_cast<uint16_t>(https_->port()), 4);
    EXPECT_EQ(fota.Action(), Status::SUCCESS);
    EXPECT_EQ(fota.information().irsCode, 5u);
    EXPECT_EQ(paneltest::readFile(board_.path("/cache/fota_redbend/__SCOMO_RB_DP")), "modem delta");
}

TEST_F(UpdateTest, FtpGoesOverTheCellularGatewayWithAHostRouteOnlyDuringTheTransfer)
{
    // The file lies under the FTP server's root, so "fw/panel.tgz" is its path as the server sees
    // it.
    board_.writeFile("/sim/ftp/fw/panel.tgz", std::string(300 * 1000, 'p'));
    paneltest::FtpTestServer ftp(board_.path("/sim/ftp"), "rsu", "s3cretpw", board_.path("/sim/ftpwork"),
                                 netns::kAddress);
    // The host name is resolved only through the cellular link's DNS servers.
    const paneltest::dns::Script known = paneltest::dns::answering(netns::kAddress);
    // Both scripts are declared before the DNS server, whose handler captures them by reference;
    // they therefore outlive it.
    const paneltest::dns::Script unknown = paneltest::dns::noSuchName();
    paneltest::dns::DnsServer dns(netns::kAddress, [&](const paneltest::dns::Query &q) {
        return q.name == "files.example.test" ? known(q) : unknown(q);
    });
    // Has to be in place before the download, which looks the host name up through these servers.
    // The second server is left empty.
    ASSERT_EQ(vtldb_setDNSservers_LTE(netns::kAddress, ""), 0u);
    ASSERT_EQ(ares_global_library_init("test"), 1);
    auto hostRoute = [] {
        std::ifstream table("/proc/net/route");
        std::string line;
        while (std::getline(table, line)) {
            if (line.find("rmnet_data0\t0202A8C6") == 0) { // 198.51.100.2, little-endian
                return true;
            }
        }
        return false;
    };

    vtllog::Capture log;
    // Type 0 selects FTP, as type 1 does further down. The path has no leading slash here, yet the
    // server's log has to show "/fw/panel.tgz".
    setParameters("files.example.test", "fw/panel.tgz", static_cast<uint16_t>(ftp.port()), 0, 0, 0, "rsu",
                  "s3cretpw");
    RSU_SetSuType(RSU_SU_TYPE_RSU, 0);
    RsuStateRemoteLocalDownload state;
    ASSERT_EQ(state.Action(), Status::SUCCESS) << allLines(log);
    EXPECT_EQ(paneltest::readFile(board_.path(std::string(kUpgradeFolder) + "panel.tgz")), std::string(300 * 1000, 'p'));
    EXPECT_EQ(runtime()._rsuDownloadStatus, 100);
    const std::vector<paneltest::dns::Query> queries = dns.queries();
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].name, "files.example.test");
    // The device shows where the query came in, which proves that the lookup itself went over the
    // cellular interface too.
    EXPECT_EQ(queries[0].device, netns::kInterface);
    EXPECT_TRUE(log.contains("route add -net 198.51.100.2 gw 198.51.100.1 netmask 255.255.255.255 metric 100 dev "
                             "rmnet_data0"));
    EXPECT_TRUE(log.contains("[RSU] image successfully download "));
    // The route was there while the server served, and is gone now.
    const std::string served = ftp.log();
    EXPECT_NE(served.find("login rsu"), std::string::npos);
    EXPECT_NE(served.find("route 198.51.100.2 255.255.255.255 100 rmnet_data0"), std::string::npos) << served;
    EXPECT_NE(served.find("sent /fw/panel.tgz"), std::string::npos);
    EXPECT_FALSE(hostRoute());
    // The password is part of the transfer's parameters and must not turn up in any log line, here
    // or after the failed attempts below.
    EXPECT_TRUE(log.noneContains("s3cretpw"));

    // Five failed attempts (no such file: 78) remove the route as well.
    vtllog::Capture failing;
    // The address is numeric this time, so no name is looked up. Code 78 is libcurl's "remote file
    // not found", and it has to come up in each of the five attempts.
    setParameters(netns::kAddress, "/fw/none.tgz", static_cast<uint16_t>(ftp.port()), 1, 0, 0, "rsu", "s3cretpw");
    EXPECT_EQ(state.Action(), Status::FAIL);
    EXPECT_EQ(transmitted(failing, "Failed to download RSU image, curl error code 78").size(), 5u);
    EXPECT_EQ(runtime()._tsuErrorStatus, uint32_t{MP_TSU_FILE_NOT_FOUND_ERROR});
    EXPECT_EQ(state.information().irsCode, 2u);
    EXPECT_TRUE(failing.contains("route del -net 198.51.100.2 gw 198.51.100.1"));
    EXPECT_FALSE(hostRoute());
    EXPECT_TRUE(failing.noneContains("s3cretpw"));

    // An unknown name and a cellular link without a gateway are refused.
    setParameters("nosuch.example.test", "/fw/panel.tgz", static_cast<uint16_t>(ftp.port()), 0);
    vtllog::Capture unresolved;
    EXPECT_EQ(state.Action(), Status::FAIL);
    EXPECT_TRUE(unresolved.contains("Failed to retrieve host ip url[nosuch.example.test]"));
    // Code 1, as for refused parameters: the name did not resolve, so no transfer was tried. The
    // missing file above gave 2, after its attempts.
    EXPECT_EQ(state.information().irsCode, 1u);
    EXPECT_EQ(runtime()._tsuErrorStatus, uint32_t{MP_TSU_BAD_URL_ERROR});
    dropAddress(netns::kInterface); // its default route goes with it
    vtllog::Capture noGateway;
    // The parameters still name the unknown host, but the missing gateway is what has to be
    // reported.
    EXPECT_EQ(state.Action(), Status::FAIL);
    EXPECT_TRUE(noGateway.contains("Failed no internet access via [rmnet_data0]"));
}

TEST(UpdateTransfers, TheAnnouncedSizeIsReadFromEitherHeader)
{
    // A size of 0 means that none was found. The header name matches in any case but only as a
    // whole, so "X-Content-Length" does not count. 99999999999 exceeds 32 bits and has to give 0,
    // not the wrapped 1215752191. FTP takes the number from the 213 reply, and a protocol that is
    // neither of the two gets 0.
    const struct {
        uint32_t protocol;
        const char *header;
        uint32_t size;
    } cases[] = {
        {DOWNLOAD_PROTOCOL_HTTPS, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", 1000},
        {DOWNLOAD_PROTOCOL_HTTPS, "HTTP/1.1 200 OK\r\ncontent-length:  77\r\n", 77},
        {DOWNLOAD_PROTOCOL_HTTPS, "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n", 5},
        {DOWNLOAD_PROTOCOL_HTTPS, "HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n", 0},
        {DOWNLOAD_PROTOCOL_HTTPS, "HTTP/1.1 200 OK\r\n", 0},
        {DOWNLOAD_PROTOCOL_HTTPS, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n", 0},
        {DOWNLOAD_PROTOCOL_FTP, "220 ready\r\n213 4096\r\n", 4096},
        {DOWNLOAD_PROTOCOL_FTP, "220 ready\r\nContent-Length: 9\r\n", 0},
        {7, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(getTotalLengthfFromHeader(c.protocol, c.header), c.size);
    }
}

// ---- Verification and notification -------------------------------------------------

class VerificationTest : public UpdateTest {
  protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        ASSERT_EQ(board_timeStart(), 0);
        // At a thousandth of real speed a window of 10 seconds would last nearly three hours, so
        // in practice it ends only through board_timeAdvance().
        ASSERT_EQ(board_timeSetRate(0.001), 0); // the objection window passes when the test moves board time
    }

    // A tar archive of one file at the package path.
    void writePackage(const std::string &name)
    {
        board_.writeFile("/sim/pkg/RSU/manifest.json", "{}");
        // With -C the archive's entries start at "RSU/" and not at the board's own path. Whatever
        // a case has put into "/sim/pkg/RSU" before is packed too, which is how the cases set the
        // package's size.
        paneltest::ChildProcess tar("/bin/tar", {"-czf", board_.path(std::string(kUpgradeFolder) + name), "-C",
                                                 board_.path("/sim/pkg"), "RSU"});
        // A failed ASSERT leaves only this helper; the calling case goes on.
        ASSERT_TRUE(tar.wait(30s));
        ASSERT_EQ(tar.exitCode(), 0) << tar.output();
    }

    // Runs the state's Action beside the test, which steps board time.
    int runStepping(State &state)
    {
        // -100 marks "still running", so no Action() run through here may return that value.
        std::atomic<int> result{-100};
        std::thread runner([&] { result = state.Action(); });
        // Each poll, 10 ms apart, moves board time on by 500 ms. A window of 10 seconds is over
        // after about 20 polls, or 0.2 s of real time. Stepping starts at once, so time spent
        // before the window opens does no harm.
        EXPECT_TRUE(paneltest::waitUntil(
            [&] {
                board_timeAdvance(500);
                return result != -100;
            },
            60s, 10ms));
        // The thread refers to result and state by reference, so it has to end before this
        // function returns.
        runner.join();
        return result;
    }
};

TEST_F(VerificationTest, ACorruptArchiveFailsTheListingAndAnObjectionInTheWindowAborts)
{
    setParameters("10.0.0.1", "/fw/panel.tgz", 443, 2);
    RSU_SetSuType(RSU_SU_TYPE_TSU, 0);
    board_.writeFile(std::string(kUpgradeFolder) + "panel.tgz", "not an archive at all");
    // One state object is used for both runs. The corrupt archive can be run without stepping the
    // time, because the listing fails before the window opens.
    RsuStateVerificationAndNotification state;
    {
        vtllog::Capture log;
        EXPECT_EQ(state.Action(), Status::FAIL);
        EXPECT_TRUE(log.contains("Verification command: /bin/tar -tf /customapps/versions/cp_upgrade/panel.tgz"));
        EXPECT_TRUE(log.contains("File verification fail"));
        EXPECT_EQ(state.information().irsCode, 4u);
        EXPECT_EQ(runtime()._tsuErrorStatus, uint32_t{MP_TSU_BAD_TYPE_ERROR});
        EXPECT_FALSE(log.contains("Broadcast notification sent"));
    }

    // An answer queued before the announcement is dropped; one in the window objects.
    writePackage("panel.tgz");
    // Queued before Action() starts, so it belongs to no announcement and must not count as an
    // objection to this one.
    ASSERT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(RSU_DEVICE_STATUS, nullptr, 0, 0), 1);
    vtllog::Capture log;
    std::atomic<int> result{-100};
    std::thread runner([&] { result = state.Action(); });
    // The log line shows that the old message has been dropped. An objection sent earlier than
    // this could be cleared away together with it.
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("Cleared 1 old message(s)"); }, 30s));
    // Moves to 9 of the window's 10 seconds: late, but the window is still open when the objection
    // is sent.
    board_timeAdvance(9000);
    ASSERT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(80, nullptr, 0, 0), 1);
    ASSERT_TRUE(paneltest::waitUntil([&] { return result != -100; }, 30s));
    runner.join();
    EXPECT_EQ(result, Status::FAIL);
    EXPECT_TRUE(log.contains("Operation aborted by another application"));
    EXPECT_EQ(state.information().irsCode, 6u);
    state.OnFail();
    EXPECT_TRUE(log.contains("TSU verification fail"));
    EXPECT_EQ(runtime()._errorStatus, 2);
    // The objection has to take effect before the first program is stopped.
    EXPECT_FALSE(log.contains("terminate process"));
}

// A small tmpfs on a folder of the board for a while of the case: gone at
// the latest with the case, before the board is removed (a folder something
// is mounted on cannot be).
class SmallFolder {
  public:
    // Mounts in the initializer list and does not throw on failure; the caller has to check
    // failure() before using the folder.
    explicit SmallFolder(const std::string &at)
        : at_(at), mounted_(mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0), error_(errno)
    {
    }
    ~SmallFolder()
    {
        // Without this check a failed mount would be followed by an unmount of something this
        // object never mounted.
        if (mounted_) {
            EXPECT_EQ(umount(at_.c_str()), 0) << at_ << ": " << strerror(errno);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallFolder(const SmallFolder &) = delete;
    SmallFolder &operator=(const SmallFolder &) = delete;
    /* "" once mounted, else why not. */
    std::string failure() const { return mounted_ ? "" : at_ + ": " + strerror(error_); }

  private:
    std::string at_;
    // The order of these members matters: mounted_ is initialized by the mount call, and error_
    // right after it reads the errno that call left. Declared the other way round, error_ would
    // hold an older value.
    bool mounted_;
    int error_;
};

TEST_F(VerificationTest, SpaceIsCheckedThenTheProgramsAreStoppedInTheirOrder)
{
    // A small "/tmp" in this case's own mount namespace.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    // A new mount namespace may still share its mounts with the one it was copied from. Making
    // them all private keeps the tmpfs of this case from showing up outside. Threads started
    // later, such as the one in runStepping(), inherit the namespace.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    // Held by pointer so that it can be unmounted in the middle of the case.
    auto smallTmp = std::make_unique<SmallFolder>(board_.path("/tmp"));
    ASSERT_EQ(smallTmp->failure(), "");
    // SetUp() has already done this, but the new and empty tmpfs now covers whatever "/tmp" held.
    ASSERT_EQ(RSU_CreateMailboxes(), 1);
    setParameters("10.0.0.1", "/fw/panel.tgz", 443, 2);
    RSU_SetSuType(RSU_SU_TYPE_RSU, 0);
    board_.writeFile("/sim/pkg/RSU/big.bin", std::string(40 * 1024, 'b'));
    writePackage("panel.tgz");
    RsuStateVerificationAndNotification state;
    {
        vtllog::Capture log;
        // Low entropy compresses: a package of a few KiB needs little room.
        EXPECT_EQ(runStepping(state), Status::SUCCESS);
    }
    // Random bytes do not: 4 x the package no longer fits into 64 KiB.
    std::string noise(30 * 1024, '\0');
    std::ifstream("/dev/urandom", std::ios::binary).read(&noise[0], static_cast<std::streamsize>(noise.size()));
    board_.writeFile("/sim/pkg/RSU/big.bin", noise);
    writePackage("panel.tgz");
    {
        vtllog::Capture log;
        EXPECT_EQ(runStepping(state), Status::FAIL);
        EXPECT_TRUE(log.contains("Not enough space for RSU installation"));
        // The space is checked before anything is stopped, so a refused update leaves the programs
        // running.
        EXPECT_FALSE(log.contains("terminate process"));
    }
    // "/customapps" is checked as well: a roomy "/tmp", a small one there.
    const std::string package = paneltest::readFile(board_.path(std::string(kUpgradeFolder) + "panel.tgz"));
    smallTmp.reset();
    const SmallFolder smallCustomapps(board_.path("/customapps"));
    ASSERT_EQ(smallCustomapps.failure(), "");
    board_.writeFile(std::string(kUpgradeFolder) + "panel.tgz", package);
    vtllog::Capture log;
    EXPECT_EQ(runStepping(state), Status::FAIL);
    // One line for each folder checked: "/tmp" passes now, and the second check fails on
    // "/customapps".
    EXPECT_EQ(log.count("free space in bytes: "), 2u); // "/tmp" had room
    EXPECT_TRUE(log.contains("Not enough space for RSU installation"));
    EXPECT_FALSE(log.contains("terminate process"));
}

TEST_F(VerificationTest, TheEighteenProgramsAreStoppedInOrderAndSerialdStaysForATsu)
{
    // The board knows every program but the three outside ones at the start
    // of the list: those are refused, and the rest still stopped.
    nlohmann::json rows = nlohmann::json::array();
    // The list is in the order the terminations are expected in, and the first three entries are
    // the ones left out of the supervisor's table. Moving an entry changes both.
    const std::vector<std::string> all = {
        "IP_NETWORK_MGR", "CLOUDLINKD",      "CERT_UPDATER",    "SERIALD",   "PERIPHD",   "SECURITY",
        "FRONTD",         "FILESTORED",      "DIAL_MANAGER",    "STUN_COM",  "LTE_NETWORK_MGR", "SMS_COMPROVIDER",
        "TCP_COMPROVIDER", "MESSENGER",      "VOICE_MGR",       "FILEXFERD", "SUPPLYD",   "SIGFOX"};
    for (size_t i = 3; i < all.size(); ++i) {
        rows.push_back({{"name", all[i]}, {"outside", {{"state", 3}, {"start", 0}, {"terminate", 0}, {"kill", 0}}}});
    }
    paneltest::SimSupervisor supervisor(PANEL_SUPERVISOR, board_, nlohmann::json{{"processes", rows}}.dump());
    board_.writeFile("/sim/pkg/RSU/manifest.json", "{}");
    writePackage("panel.tgz");
    // Reduces the supervisor's journal to its terminate calls, each as name and result, such as
    // "PERIPHD 0".
    auto terminations = [&supervisor] {
        std::vector<std::string> names;
        for (const paneltest::SupervisorCall &call : supervisor.journal()) {
            if (call.call == "terminate") {
                names.push_back(call.name + " " + call.result);
            }
        }
        return names;
    };

    for (uint8_t type : {RSU_SU_TYPE_RSU, RSU_SU_TYPE_TSU}) {
        SCOPED_TRACE(static_cast<int>(type));
        // The journal keeps growing over both rounds, so the calls made so far are counted here
        // and skipped in the comparison.
        const size_t before = terminations().size();
        setParameters("10.0.0.1", "/fw/panel.tgz", 443, 2);
        RSU_SetSuType(type, 0);
        // A known starting value: the TSU round has to move it on to 101, and the RSU round has to
        // leave it at 100.
        vtldb_updateRsuDownloadStatus(100);
        vtllog::Capture log;
        RsuStateVerificationAndNotification state;
        EXPECT_EQ(runStepping(state), Status::SUCCESS);
        std::vector<std::string> expected;
        for (size_t i = 0; i < all.size(); ++i) {
            if (type == RSU_SU_TYPE_TSU && all[i] == "SERIALD") {
                continue;
            }
            // The supervisor answers -3 for the three programs it does not know and 0 for the
            // others. That makes 18 calls for an RSU and 17 for a TSU, where SERIALD is never
            // asked to stop.
            expected.push_back(all[i] + (i < 3 ? " -3" : " 0"));
        }
        const std::vector<std::string> seen = terminations();
        EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(before), seen.end()), expected);
        EXPECT_TRUE(log.contains("terminate process IP_NETWORK_MGR"));
        EXPECT_TRUE(log.contains("terminate process PERIPHD OK!"));
        EXPECT_EQ(log.contains("terminate process SERIALD SKIPPED! (tsu)"), type == RSU_SU_TYPE_TSU);
        // The three refusals make the shutdown only conditionally successful; Action() still
        // returns SUCCESS.
        EXPECT_TRUE(log.contains("Graceful shutdown:[conditional success]"));
        EXPECT_EQ(runtime()._rsuDownloadStatus, type == RSU_SU_TYPE_TSU ? 101 : 100);
        state.OnSuccess();
        EXPECT_EQ(RSU_GetSuStat(), RSU_SU_STAT_DOWNLOADED);
    }
}

TEST_F(VerificationTest, APeripheralImageTakesItsModelsNameAndAFotaNeedsItsDelta)
{
    board_.writeFile("/customapps/versions/danalock/lock_2.1.vtl", "image");
    setParameters("10.0.0.1", "/fw/lock_2.1.vtl", 443, 2, RF_API_DEV_TYPE_DANALOCK);
    RSU_SetSuType(RSU_SU_TYPE_RSU, 0);
    RsuStateVerificationAndNotification state;
    // Called without stepping board time: a peripheral image is only renamed and does not wait for
    // an objection window.
    EXPECT_EQ(state.Action(), Status::SUCCESS);
    EXPECT_EQ(paneltest::readFile(board_.path("/customapps/versions/danalock/Danalock.vtl")), "image");
    EXPECT_FALSE(fs::exists(board_.path("/customapps/versions/danalock/lock_2.1.vtl")));
    // Delivered under its model's name: nothing to rename.
    setParameters("10.0.0.1", "/fw/Danalock.vtl", 443, 2, RF_API_DEV_TYPE_DANALOCK);
    // The file is the one the first run renamed, so this run finds it in place under its final
    // name.
    EXPECT_EQ(state.Action(), Status::SUCCESS);
    // Missing: IRS 7.
    setParameters("10.0.0.1", "/fw/gone.vtl", 443, 2, RF_API_DEV_TYPE_DANALOCK);
    EXPECT_EQ(state.Action(), Status::FAIL);
    EXPECT_EQ(state.information().irsCode, 7u);

    // A modem delta: IRS 4 when it is missing; the broadcast when it is there.
    RSU_SetSuType(RSU_SU_TYPE_FOTA, 0);
    // The parameters still name the missing peripheral image, but its code 7 must not come back: a
    // FOTA looks for its own delta file.
    EXPECT_EQ(state.Action(), Status::FAIL);
    EXPECT_EQ(state.information().irsCode, 4u);
    board_.writeFile("/cache/fota_redbend/__SCOMO_RB_DP", "delta");
    vtllog::Capture log;
    // With the delta in place the update is announced, so board time has to be stepped through the
    // window.
    EXPECT_EQ(runStepping(state), Status::SUCCESS);
    EXPECT_EQ(state.information().irsCode, 5u);
    EXPECT_TRUE(log.contains("Image Verified. Broadcast notification sent. starting in 10 seconds"));
    // A modem update stops none of the programs, unlike the panel's package.
    EXPECT_FALSE(log.contains("terminate process"));
}

} // namespace
