// filestored's transfers: downloads to a file (HTTP(S) and FTP), the
// configuration document's download and upload, the log upload with its
// metadata and the picture upload. All go through libkitcore's transfer
// wrapper, synchronously, with its first time-out preset: a stalled server
// ends within the preset's bounds instead of holding every later request.
#include "Filestored.h"
#include "board_seams.h"
#include "boardenv.h"
#include "curlw.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlutils_countries.h"
#include "vtlutils_sysfiles.h"
#include "vtlutils_syslog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kOk = FILESTORED_RESULT_OK;
constexpr uint32_t kCannotCreate = FILESTORED_RESULT_CANNOT_CREATE;
constexpr uint32_t kCannotRead = FILESTORED_RESULT_CANNOT_READ;
constexpr uint32_t kFailed = FILESTORED_RESULT_TRANSFER_FAILED;
constexpr uint32_t kTimeoutPreset = 1;
constexpr const char *kVerifyJsonScript = "/data/vtl/scripts/verify_json_format.py";
constexpr const char *kFormattedToTextScript = "/data/vtl/scripts/formatted_to_txt.py";
// Characters of a log file's base name: 23 name the log, 14 from the tenth are its time.
constexpr size_t kLogNameLength = 23;
constexpr size_t kLogTimeAt = 9;
constexpr size_t kLogTimeLength = 14;

bool isHttps(const std::string &url)
{
    return url.rfind("https://", 0) == 0;
}

// The TLS files of a transfer as libcurl opens them (board paths).
struct TlsFiles {
    std::string ca, cert, key;

    void useIn(CurlW_Request &r) const
    {
        r.sslCertType = Filestored::m_pKeyType;
        r.sslCert = cert.c_str();
        r.sslKeyType = Filestored::m_pKeyType;
        r.sslKey = key.c_str();
        r.caInfo = ca.c_str();
    }
};

TlsFiles tlsFilesOf(const Filestored &f, uint16_t certType)
{
    const std::string &ca = certType == CERT_TYPE_KWB_CA_CERTIFICATE ? f.m_pCAKWBCertFile : f.m_pCACertFile;
    return TlsFiles{boardenv::path(ca), boardenv::path(f.m_pCertFile), boardenv::path(f.m_pKeyName)};
}

// The TLS files that are missing or not the panel's, as the log names them.
// libcurl reads them by name: each must be a regular file of the panel in
// folders no one else can change ("/tmp/certificates" is a name anyone may
// take), so what it reads is what was checked.
std::string untrustedTlsFiles(const Filestored &f, uint16_t certType)
{
    const std::string &ca = certType == CERT_TYPE_KWB_CA_CERTIFICATE ? f.m_pCAKWBCertFile : f.m_pCACertFile;
    std::string missing;
    if (!vtlutils_isOwnFile(ca.c_str())) {
        missing += " cakwb-certificate(m_pCertFile)";
    }
    if (!vtlutils_isOwnFile(f.m_pCertFile.c_str())) {
        missing += " public-key(m_pCertFile)";
    }
    if (!vtlutils_isOwnFile(f.m_pKeyName.c_str())) {
        missing += " private-key(m_pKeyName)";
    }
    if (!missing.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "invalid certificate(s): %s. Cannot perform https.", missing.c_str());
    }
    return missing;
}

// Every "https://" transfer: the three files must be there before any
// connection is made. true for a transfer that may go on (files filled for
// an "https://" URL).
bool prepareTls(const Filestored &f, const std::string &url, uint16_t certType, TlsFiles &files)
{
    if (!isHttps(url)) {
        return true;
    }
    const std::string &ca = certType == CERT_TYPE_KWB_CA_CERTIFICATE ? f.m_pCAKWBCertFile : f.m_pCACertFile;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "----------------------------");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_pCACertFile %s", ca.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_pCertFile %s", f.m_pCertFile.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_pKeyName %s", f.m_pKeyName.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_pHeaderFile %s", Filestored::m_pHeaderFile);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "m_pKeyType %s", Filestored::m_pKeyType);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "----------------------------");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Using CURL SSL in HTTPS message");
    if (!untrustedTlsFiles(f, certType).empty()) {
        return false;
    }
    files = tlsFilesOf(f, certType);
    return true;
}

// The TLS part of a prepared transfer: the client certificate and key, the
// authority, both verifications and the ECDSA cipher list.
void useTls(CurlW_Request &r, const std::string &url, const TlsFiles &files)
{
    if (!isHttps(url)) {
        return;
    }
    files.useIn(r);
    r.sslVerifyPeer = 1;
    r.sslVerifyHost = 2;
    r.useCipherList = true;
}

// The fields every transfer of filestored sets.
void baseRequest(CurlW_Request &r, const std::string &url, long port, const std::string &interface)
{
    CurlW_EASYINIT(&r);
    r.url = url.c_str();
    r.port = port;
    r.interface = interface.empty() ? nullptr : interface.c_str();
    // The cellular link resolves through its own DNS servers.
    r.useInterfaceDnsServers = !interface.empty();
    r.timeoutType = kTimeoutPreset;
}

// The system log's line of a transfer and the transmission log's line of a
// network failure.
void reportTransfer(const char *action, const std::string &url, const std::string &interface, int curlResult,
                    long status)
{
    const int result = curlResult != 0 ? curlResult : (status != 200 ? static_cast<int>(status) : 0);
    vtlutils_sysLogHTTPSPrinter(action, url.c_str(), interface.c_str(), result);
    if (curlResult == CURLE_COULDNT_RESOLVE_HOST) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "NETWORK: fail to retrieve host ip url[%s]",
                                        url.c_str());
    } else if (curlResult == CURLE_COULDNT_CONNECT || curlResult == CURLE_FTP_ACCEPT_TIMEOUT ||
               curlResult == CURLE_OPERATION_TIMEDOUT) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "TCP_COM: SOCKET TIMEOUT ERROR");
    }
}

// Where a download writes: a file of "/tmp/" made without following a link,
// at once or with the first data received (a refused or failed transfer then
// makes no file).
struct FileSink {
    filestored::LocalFile file;
    mode_t mode = 0644;
    int fd = -1;
    bool failed = false;
    bool cannotCreate = false;

    bool open()
    {
        fd = file.create(mode);
        failed = cannotCreate = fd < 0;
        return !failed;
    }
    // Starts the file again for another attempt.
    void restart()
    {
        if (fd >= 0 && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)) {
            failed = true;
        }
    }
    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    static size_t write(char *data, size_t size, size_t count, void *self)
    {
        FileSink &sink = *static_cast<FileSink *>(self);
        const size_t total = size * count;
        if (sink.failed || (sink.fd < 0 && !sink.open())) {
            return 0; // ends the transfer
        }
        for (size_t done = 0; done < total;) {
            const ssize_t n = ::write(sink.fd, data + done, total - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                sink.failed = true;
                return 0;
            }
            done += static_cast<size_t>(n);
        }
        return total;
    }
    void useIn(CurlW_Request &r)
    {
        r.writeFunction = &FileSink::write;
        r.writeData = this;
    }
};

// A regular file's whole content.
bool readWhole(const filestored::LocalFile &file, std::string &content)
{
    if (!file.valid()) {
        return false; // refused, and logged so
    }
    const int fd = file.openForReading();
    struct stat st {};
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (ok) {
        content.assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (ok && done < content.size()) {
            const ssize_t n = read(fd, &content[done], content.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ok = n > 0;
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    const int error = ok ? 0 : (errno != 0 ? errno : EINVAL);
    if (fd >= 0) {
        close(fd);
    }
    if (!ok) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error when trying to read %s. Error is: %s", file.systemPath().c_str(),
                   strerror(error));
    }
    return ok;
}

// The interfaces of the configuration transfers: the one given, else each in turn.
std::vector<std::string> configInterfaces(const std::string &given)
{
    if (!given.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Interface [%s]", given.c_str());
        return {given};
    }
    return {"eth0", "wlan0", CURLW_CELLULAR_INTERFACE};
}

// The outside interpreter on a downloaded document, without a shell: its
// exit status, or -1 when it could not run.
int runScript(const char *script, const std::string &file)
{
    const std::vector<std::string> words{"micropython", script, file};
    std::vector<char *> argv;
    for (const std::string &w : words) {
        argv.push_back(const_cast<char *>(w.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = board_spawn(argv[0], argv.data(), -1, -1, -1);
    if (child < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot run micropython: %s", strerror(errno));
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A multipart form of one part with a file's content under a name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void addFilePart(struct curl_httppost *&first, struct curl_httppost *&last, const char *part, const std::string &name,
                 const std::string &content, const char *type)
{
    if (type != nullptr) {
        curl_formadd(&first, &last, CURLFORM_COPYNAME, part, CURLFORM_BUFFER, name.c_str(), CURLFORM_BUFFERPTR,
                     content.data(), CURLFORM_BUFFERLENGTH, static_cast<long>(content.size()), CURLFORM_CONTENTTYPE,
                     type, CURLFORM_END);
    } else {
        curl_formadd(&first, &last, CURLFORM_COPYNAME, part, CURLFORM_BUFFER, name.c_str(), CURLFORM_BUFFERPTR,
                     content.data(), CURLFORM_BUFFERLENGTH, static_cast<long>(content.size()), CURLFORM_END);
    }
}

void addTextPart(struct curl_httppost *&first, struct curl_httppost *&last, const char *part,
                 const std::string &content, const char *type)
{
    curl_formadd(&first, &last, CURLFORM_COPYNAME, part, CURLFORM_COPYCONTENTS, content.c_str(), CURLFORM_CONTENTTYPE,
                 type, CURLFORM_END);
}
#pragma GCC diagnostic pop

// The log's description for the log server (keys sorted, compact).
std::string logMetadata(const std::string &name, bool compress)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    nlohmann::json meta = nlohmann::json::object();
    char alpha2[3] = "";
    std::string zone;
    if (shm != nullptr) {
        get_country_alpha2Code(
            filestored::fieldText(shm->localization.localization_country, sizeof shm->localization.localization_country)
                .c_str(),
            alpha2);
        zone = filestored::fieldText(shm->localization.localization_timeZone,
                                     sizeof shm->localization.localization_timeZone);
    }
    meta["country"] = alpha2;
    // The shared record has no installation identifier to send. The
    // temporary installation code is an access code: neither sent nor logged.
    meta["installationId"] = "";
    meta["logData"] = {{"compressed", compress},
                       {"sei", name.substr(0, kLogNameLength)},
                       {"timestamp", name.substr(kLogTimeAt, kLogTimeLength)}};
    meta["timezone"] = zone;
    return meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A form upload (log or picture) of one attempt: 0 for a 2xx answer, else 9.
uint32_t sendForm(CurlW_Request &r, const std::string &url, const std::string &interface)
{
    std::string answer; // the server's text is not ours to print
    r.outputString = &answer;
    const int rc = CurlW_EASY_PERFORM(&r);
    const long status = r.performed ? r.httpResponseCode : 0;
    reportTransfer("Send file", url, interface, rc, status);
    if (rc == 0 && status >= 200 && status < 300) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending the file is succesful");
        return kOk;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error sending the file");
    return kFailed;
}

} // namespace

uint32_t Filestored::getFileFromBackend(const std::string &localFile, const std::string &url,
                                        const std::string &interface, uint16_t certType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Getting file from backend");
    FileSink sink;
    sink.file = filestored::localFileIn(localFile, FILESTORED_LOCAL_FOLDER);
    if (!sink.file.valid()) {
        return kCannotCreate;
    }
    // An authority another user put in place is never trusted.
    if (isHttps(url) && !untrustedTlsFiles(*this, certType).empty()) {
        return kFailed;
    }
    CurlW_Request r;
    baseRequest(r, url, 0, interface);
    const TlsFiles files = tlsFilesOf(*this, certType);
    files.useIn(r);
    r.failOnError = 1;
    sink.useIn(r);
    const int rc = CurlW_EASY_PERFORM(&r);
    // An empty file sends no data: it is made now.
    const bool made = sink.fd >= 0 || (rc == 0 && !sink.failed && sink.open());
    sink.close();
    reportTransfer("Get file", url, interface, rc, r.performed ? r.httpResponseCode : 0);
    if (rc != 0 || sink.failed || !made) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting the file");
        // A file that cannot be made is not mended by another interface.
        return sink.cannotCreate ? kCannotCreate : kFailed;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Getting the file is succesful");
    return kOk;
}

uint32_t Filestored::getFtpFileFromBackend(const std::string &localFile, const std::string &url,
                                           const std::string &userName, const std::string &password, bool privateKey)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Getting file from backend using ftp");
    FileSink sink;
    sink.file = filestored::localFileIn(localFile, FILESTORED_LOCAL_FOLDER);
    // A private key is its owner's alone from its first byte on.
    sink.mode = privateKey ? 0600 : 0644;
    if (!sink.file.valid()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting the file");
        return kFailed;
    }
    CurlW_Request r;
    baseRequest(r, url, 0, std::string());
    // The certificate server speaks FTP alone.
    r.protocols = CURLW_PROTOCOLS_FTP;
    r.userName = userName.c_str();
    r.password = password.c_str();
    sink.useIn(r);
    const int rc = CurlW_EASY_PERFORM(&r);
    // An empty file sends no data: it is made now.
    const bool made = sink.fd >= 0 || (rc == 0 && !sink.failed && sink.open());
    sink.close();
    if (rc != 0 || sink.failed || !made) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting the file");
        return kFailed;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Getting the file is succesful");
    return kOk;
}

uint32_t Filestored::recvConfigFileFromBackend(const std::string &localFile, const std::string &url, long port,
                                               const std::string &interface, uint16_t certType)
{
    TlsFiles files;
    if (!prepareTls(*this, url, certType, files)) {
        return kFailed;
    }
    FileSink sink;
    sink.file = filestored::localFileIn(localFile, FILESTORED_LOCAL_FOLDER);
    if (!sink.file.valid() || !sink.open()) {
        return kCannotCreate;
    }
    int rc = CURLE_FAILED_INIT;
    long status = 0;
    for (const std::string &iface : configInterfaces(interface)) {
        if (interface.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trying interface [%s]", iface.c_str());
        }
        sink.restart();
        CurlW_Request r;
        baseRequest(r, url, port, iface);
        useTls(r, url, files);
        r.httpHeader = curl_slist_append(nullptr, "accept: application/json");
        r.customRequest = "GET";
        r.verbose = 1;
        sink.useIn(r);
        rc = CurlW_EASY_PERFORM(&r);
        status = r.performed ? r.httpResponseCode : 0;
        reportTransfer("Send file", url, iface, rc, status);
        if (rc == 0) {
            break;
        }
    }
    sink.close();
    if (rc != 0 || sink.failed) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration download did not succeed");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Curl error code: %ld", static_cast<long>(rc));
        return kFailed;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Http status code: %ld", status);
    if (status != 200) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration download did not succeed");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Curl error code: %ld", static_cast<long>(rc));
        return kFailed;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Configuration download succeeded");
    if (runScript(kVerifyJsonScript, localFile) == 0) {
        return kOk;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received file %s is not in a json format", localFile.c_str());
    if (runScript(kFormattedToTextScript, localFile) == 0) {
        return kOk;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received file %s has unknown format", localFile.c_str());
    return kCannotRead;
}

uint32_t Filestored::sendConfigFileToBackend(const std::string &localFile, const std::string &url, long port,
                                             const std::string &interface, uint16_t certType, uint32_t &httpStatus,
                                             bool put)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending config file to backend");
    httpStatus = 0;
    TlsFiles files;
    if (!prepareTls(*this, url, certType, files)) {
        return kFailed;
    }
    std::string body;
    if (!readWhole(filestored::localFileIn(localFile, FILESTORED_LOCAL_FOLDER), body)) {
        return kCannotRead;
    }
    int rc = CURLE_FAILED_INIT;
    long status = 0;
    for (const std::string &iface : configInterfaces(interface)) {
        if (interface.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Trying interface [%s]", iface.c_str());
        }
        CurlW_Request r;
        baseRequest(r, url, port, iface);
        useTls(r, url, files);
        r.httpHeader = curl_slist_append(curl_slist_append(nullptr, "accept: */*"), "Content-Type: application/json");
        r.post = 1;
        r.postFields = body.data();
        r.postFieldSize = static_cast<long>(body.size());
        r.customRequest = put ? "PUT" : nullptr;
        r.verbose = 1;
        std::string answer;
        r.outputString = &answer;
        rc = CurlW_EASY_PERFORM(&r);
        status = r.performed ? r.httpResponseCode : 0;
        reportTransfer("Send file", url, iface, rc, status);
        if (rc == 0) {
            break;
        }
    }
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration upload did not succeed");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Curl error code: %ld", static_cast<long>(rc));
        return kFailed;
    }
    httpStatus = static_cast<uint32_t>(status);
    if (status != 200) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration upload did not succeed");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Curl error code: %ld", static_cast<long>(rc));
        return kFailed;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Configuration upload succeeded");
    return kOk;
}

uint32_t Filestored::sendFileToBackend(const std::string &localFile, const std::string &url, bool compress, long port,
                                       const std::string &interface, uint16_t certType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending file to backend");
    TlsFiles files;
    if (!prepareTls(*this, url, certType, files)) {
        return kFailed;
    }
    std::string content;
    if (!readWhole(filestored::localFileIn(localFile, FILESTORED_LOCAL_FOLDER), content)) {
        return kCannotRead;
    }
    const std::string name = filestored::baseName(localFile);
    if (name.size() < kLogNameLength) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad filename [%s] for a log file to send.", name.c_str());
        return kCannotRead;
    }
    const std::string metadata = logMetadata(name, compress);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "metadata = [%s]", metadata.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "filename = [%s]", name.c_str());
    struct curl_httppost *first = nullptr;
    struct curl_httppost *last = nullptr;
    addTextPart(first, last, "metadata", metadata, "application/json");
    addFilePart(first, last, "qublog", name, content, "text/plain");
    CurlW_Request r;
    baseRequest(r, url, port, interface);
    useTls(r, url, files);
    r.httpPost = first;
    r.verbose = 1;
    return sendForm(r, url, interface);
}

uint32_t Filestored::sendVideoFileToBackend(const filestored::LocalFile &file, const std::string &url, long port,
                                            const std::string &interface, uint16_t certType)
{
    const std::string &localFile = file.systemPath();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending file to backend [%s]", localFile.c_str());
    TlsFiles files;
    if (!prepareTls(*this, url, certType, files)) {
        return kFailed;
    }
    std::string content;
    if (!readWhole(file, content)) {
        return kCannotRead;
    }
    // The server names the picture by the fourth '_' piece of its path.
    std::vector<std::string> pieces;
    for (size_t at = 0;;) {
        const size_t end = localFile.find('_', at);
        pieces.push_back(localFile.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    if (pieces.size() < 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Out of Range error: %s", localFile.c_str());
        return kFailed;
    }
    const std::string name = pieces[3] + ".bin";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "FILE NAME IN HEADER IS: [%s]", name.c_str());
    struct curl_httppost *first = nullptr;
    struct curl_httppost *last = nullptr;
    addFilePart(first, last, "file", name, content, nullptr);
    CurlW_Request r;
    baseRequest(r, url, port, interface);
    useTls(r, url, files);
    r.httpPost = first;
    return sendForm(r, url, interface);
}
