/*
 * Servers that the panel's transfers reach in tests: an HTTPS server that
 * records every request (https_server.py), an FTP server (ftp_server.py,
 * pyftpdlib), the certificates they and the panel use (made with the openssl
 * program), and the "micropython" interpreter's stand-in.
 *
 *   paneltest::TestCertificates certs(board.path("/sim/certs"), {"IP:127.0.0.1"});
 *   certs.installOnBoard();                 // the panel's TLS files
 *   paneltest::HttpsTestServer server(certs, {});
 *   ... "https://127.0.0.1:" + std::to_string(server.port()) + "/file" ...
 *   server.waitRequests(1);
 *   server.requests()[0].method == "GET"
 *
 * The servers run as child processes of the test and end with their object.
 * Tests that bind to the panel's interfaces run in netns_run's namespace
 * (NetNamespace.h).
 */
#ifndef PANEL_TEST_FILE_SERVERS_H
#define PANEL_TEST_FILE_SERVERS_H

#include "ChildProcess.h"
#include "TempBoardRoot.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace paneltest {

/* A test authority ("ca": it signs the panel's client certificate), the KWB
 * authority ("kwb": it signs the server's certificate, which the panel
 * checks), an ECDSA (P-256) server certificate for the given subject
 * alternative names ("IP:127.0.0.1", "DNS:files.example.test") and an ECDSA
 * client certificate, all PEM files in dir. Throws std::runtime_error when
 * openssl fails. */
class TestCertificates {
  public:
    TestCertificates(const std::string &dir, const std::vector<std::string> &serverNames);

    std::string dir;
    std::string caCert, caKey;
    std::string kwbCert, kwbKey;
    std::string serverCert, serverKey;
    std::string clientCert, clientKey;

    /* Copies the KWB authority, the test authority, the client certificate
     * and key to the files the panel reads by default under the board root
     * ("/tmp/certificates/ca/", "crt/", "key/"; the key mode 0600). */
    void installOnBoard() const;
};

/* Runs openssl with args, without any of the test program's capabilities
 * (ChildPowers::None); throws std::runtime_error with its output when it
 * fails. */
void runOpenssl(const std::vector<std::string> &args);

struct HttpRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string client; // the common name of the client's certificate
    /* The first header of that name (any case), empty when none. */
    std::string header(const std::string &name) const;
};

class HttpsTestServer {
  public:
    struct Options {
        std::string device;                   // take connections through this interface only
        std::string address = "0.0.0.0";      // listen here
        bool requireClientCertificate = true; // from TestCertificates' test authority
        std::string files;                    // GET serves the files of this folder
    };
    /* Starts the server and waits (bounded) until it listens; throws
     * std::runtime_error when it does not. Its port file and request log are
     * files of certs.dir named after the object. */
    HttpsTestServer(const TestCertificates &certs, const Options &options);
    ~HttpsTestServer();

    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    /* "https://<host>:<port><path>". */
    std::string url(const std::string &host, const std::string &path) const;
    std::vector<HttpRequest> requests() const;
    bool waitRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    std::string log_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

class FtpTestServer {
  public:
    /* Serves root (read-only) to user with password on address. */
    FtpTestServer(const std::string &root, const std::string &user, const std::string &password,
                  const std::string &workDir, const std::string &address = "127.0.0.1");
    ~FtpTestServer();
    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    /* "login <user>" and "sent /<path>" lines. */
    std::string log() const;

  private:
    std::string log_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

/* The "micropython" stand-in (tests/support/standins): put into the board,
 * its folder there, to put first on the search path; the calls it recorded on the board (each call's
 * arguments; board paths with the board root in front, as the command seam
 * passed them); and its scripted exits, "<script file name> <code>" lines. */
std::string micropythonFolder(const TempBoardRoot &board);
std::vector<std::vector<std::string>> micropythonCalls(const std::string &boardRoot);
void scriptMicropython(const std::string &boardRoot, const std::map<std::string, int> &exitCodes);

} // namespace paneltest

#endif
