#include "FileServers.h"

#include "TestUtil.h"
#include "boardenv.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace paneltest {

namespace {

namespace fs = std::filesystem;

// The port file's appearance is the sign that the server is up. The wait also stops when the
// process ends, so a server that fails at once is reported with its output instead of after the
// full 30 seconds.
int readPort(const std::string &portFile, ChildProcess &process, const char *what)
{
    if (!waitUntil([&] { return fs::exists(portFile) || !process.running(); }, std::chrono::seconds(30)) ||
        !fs::exists(portFile)) {
        throw std::runtime_error(std::string(what) + " did not start: " + process.output());
    }
    return std::stoi(readFile(portFile));
}

// Takes a path as the board's software names it and lets boardenv::path say where that lies for
// this test. The mode is set explicitly because copy_file carries over the source's permissions.
void copyFile(const std::string &from, const std::string &systemPath, mode_t mode)
{
    const std::string to = boardenv::path(systemPath);
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
}

// A copy (at to) of a server script of the test support, which a server
// without capabilities can read wherever the checkout is (a closed "/root").
std::string scriptCopy(const std::string &script, const std::string &to)
{
    fs::copy_file(script, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), 0644);
    return to;
}

} // namespace

// Blocks until openssl has ended; a timeout and a non-zero exit code both throw, with what it
// printed.
void runOpenssl(const std::vector<std::string> &args)
{
    // As the servers: nothing of the test program's capabilities.
    ChildProcess run("/usr/bin/openssl", args, {}, std::nullopt, ChildPowers::None);
    if (!run.wait(std::chrono::seconds(60)) || run.exitCode() != 0) {
        throw std::runtime_error("openssl failed: " + run.output());
    }
}

// Builds two separate authorities: "kwb" signs the server's certificate and "ca" the panel's
// client certificate. A client therefore needs kwbCert to verify the server, while the server
// checks clients against caCert. The files stay in the folder, which the servers also use for
// their own.
TestCertificates::TestCertificates(const std::string &folder, const std::vector<std::string> &serverNames)
    : dir(folder + "/")
{
    fs::create_directories(dir);
    // Self-signed, with an unencrypted key (-nodes) so that later runs can use it without a
    // passphrase. Sets the member paths it is given as well as making the files.
    auto authority = [&](const std::string &name, std::string &cert, std::string &key) {
        cert = dir + name + ".crt";
        key = dir + name + ".key";
        runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    key, "-out", cert, "-days", "2", "-subj", "/CN=Test " + name});
    };
    // Two steps: a key with a signing request, then the certificate signed by the given authority.
    // The authority's files must therefore exist before this is called.
    auto issued = [&](const std::string &name, const std::string &byCert, const std::string &byKey,
                      const std::string &extensions, std::string &cert, std::string &key) {
        cert = dir + name + ".crt";
        key = dir + name + ".key";
        const std::string request = dir + name + ".csr";
        runOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    key, "-out", request, "-subj", "/CN=" + name});
        std::vector<std::string> args{"x509", "-req",   "-in", request,           "-CA",
                                      byCert, "-CAkey", byKey, "-CAcreateserial", "-out",
                                      cert,   "-days",  "2"};
        // Extensions reach x509 through a file only; without them the option is left out.
        if (!extensions.empty()) {
            std::ofstream(dir + name + ".ext") << extensions << "\n";
            args.insert(args.end(), {"-extfile", dir + name + ".ext"});
        }
        runOpenssl(args);
    };
    authority("ca", caCert, caKey);
    authority("kwb", kwbCert, kwbKey);
    std::string names;
    for (const std::string &n : serverNames) {
        names += (names.empty() ? "" : ",") + n;
    }
    issued("server", kwbCert, kwbKey, names.empty() ? "" : "subjectAltName=" + names, serverCert, serverKey);
    issued("panel", caCert, caKey, "extendedKeyUsage=clientAuth", clientCert, clientKey);
}

void TestCertificates::installOnBoard() const
{
    copyFile(kwbCert, "/tmp/certificates/ca/certificate_authority_kwb_filename", 0644);
    copyFile(caCert, "/tmp/certificates/ca/certificate_authority_filename", 0644);
    copyFile(clientCert, "/tmp/certificates/crt/publick_key_filename", 0644);
    // The private key is for its owner alone; the certificates above are public.
    copyFile(clientKey, "/tmp/certificates/key/private_key_filename", 0600);
}

// Names compare without regard to case, as HTTP has it. The first match wins, and a missing header
// looks the same as an empty one.
std::string HttpRequest::header(const std::string &name) const
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    for (const auto &h : headers) {
        if (lower(h.first) == lower(name)) {
            return h.second;
        }
    }
    return std::string();
}

HttpsTestServer::HttpsTestServer(const TestCertificates &certs, const Options &options)
{
    // Numbers the servers of this program, so that two on the same certificates do not share
    // files: a port file left by https0 would otherwise be taken for the new server's.
    static int instance = 0;
    const std::string name = certs.dir + "https" + std::to_string(instance++);
    log_ = name + ".requests";
    // The first four arguments after the script are positional, and so is the device, which
    // therefore precedes the options.
    std::vector<std::string> args{scriptCopy(PANEL_TEST_SUPPORT_DIR "/https_server.py", name + ".py"),
                                  certs.serverCert, certs.serverKey,
                                  name + ".port", log_};
    if (!options.device.empty()) {
        args.push_back(options.device);
    }
    if (options.requireClientCertificate) {
        args.insert(args.end(), {"--client-ca", certs.caCert});
    }
    if (!options.files.empty()) {
        args.insert(args.end(), {"--files", options.files});
    }
    args.insert(args.end(), {"--address", options.address});
    process_ = std::make_unique<ChildProcess>("/usr/bin/python3", args, std::map<std::string, std::string>{},
                                              std::nullopt, ChildPowers::None);
    // If this throws, process_ is already set, and its destruction kills the server.
    port_ = readPort(name + ".port", *process_, "the HTTPS server");
}

HttpsTestServer::~HttpsTestServer() = default;

std::string HttpsTestServer::url(const std::string &host, const std::string &path) const
{
    return "https://" + host + ":" + std::to_string(port_) + path;
}

// Parses the whole log at each call, so the result holds the requests since the server's start, in
// the order logged.
std::vector<HttpRequest> HttpsTestServer::requests() const
{
    std::vector<HttpRequest> out;
    std::istringstream lines(readFile(log_));
    std::string line;
    while (std::getline(lines, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) {
            continue; // a line being written
        }
        HttpRequest r;
        r.method = j.value("method", "");
        r.path = j.value("path", "");
        for (const auto &h : j["headers"]) {
            r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        }
        // Base64 in the log, since JSON text cannot carry arbitrary bytes.
        r.body = base64Decode(j.value("body", ""));
        r.client = j.value("client", "");
        out.push_back(std::move(r));
    }
    return out;
}

bool HttpsTestServer::waitRequests(size_t n, std::chrono::milliseconds timeout) const
{
    // n is the total since the server's start, not the number still to come.
    return waitUntil([&] { return requests().size() >= n; }, timeout, std::chrono::milliseconds(10));
}

// The file names in workDir are fixed, unlike the HTTPS server's, so servers running side by side
// need a folder each.
FtpTestServer::FtpTestServer(const std::string &root, const std::string &user, const std::string &password,
                             const std::string &workDir, const std::string &address)
{
    fs::create_directories(workDir);
    log_ = workDir + "/ftp.log";
    process_ = std::make_unique<ChildProcess>("/usr/bin/python3",
                                              std::vector<std::string>{scriptCopy(PANEL_TEST_SUPPORT_DIR "/ftp_server.py", workDir + "/ftp_server.py"), root,
                                                                       user, password, workDir + "/ftp.port", log_,
                                                                       "--address", address},
                                              std::map<std::string, std::string>{}, std::nullopt, ChildPowers::None);
    port_ = readPort(workDir + "/ftp.port", *process_, "the FTP server");
}

FtpTestServer::~FtpTestServer() = default;

std::string FtpTestServer::log() const
{
    return readFile(log_);
}

std::string micropythonFolder(const TempBoardRoot &board)
{
    // In the board, where its user (without capabilities) may run it
    // whatever folder holds the checkout.
    if (!board.placeBuildFile(PANEL_TEST_SUPPORT_DIR "/standins/micropython", "/sim/bin/micropython")) {
        throw std::runtime_error("the micropython stand-in could not be put into the board");
    }
    return board.path("/sim/bin");
}

// One JSON array of strings per line, one line per call; a line that does not parse to an array is
// skipped.
std::vector<std::vector<std::string>> micropythonCalls(const std::string &boardRoot)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(readFile(boardRoot + "/sim/micropython.calls"));
    std::string line;
    while (std::getline(lines, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_array()) {
            out.push_back(j.get<std::vector<std::string>>());
        }
    }
    return out;
}

void scriptMicropython(const std::string &boardRoot, const std::map<std::string, int> &exitCodes)
{
    fs::create_directories(boardRoot + "/sim");
    // Truncated, so each call replaces the codes set before: {"a.py": 3} leaves the single line
    // "a.py 3", and an empty map an empty file.
    std::ofstream exits(boardRoot + "/sim/micropython.exits", std::ios::trunc);
    for (const auto &[script, code] : exitCodes) {
        exits << script << " " << code << "\n";
    }
}

} // namespace paneltest
