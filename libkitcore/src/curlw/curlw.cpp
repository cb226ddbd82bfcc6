// The transfer wrapper over libcurl (curlw.h).
#include "curlw.h"

#include "boardenv.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_runtime.h"
#include "vtlutils_dns.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// Runs one libcurl transfer from a caller-filled request record and reports libcurl's code and the
// HTTP status back. The record is first reset to its defaults, then filled, then performed. The
// perform call checks the URL's scheme, creates an easy handle, and applies the connection, HTTP,
// TLS and global options in that order, stopping at the first refusal. Helper methods share the
// handle and the record through one per-transfer object, whose release step must run on every way
// out. Process-wide libcurl setup is a separate pair of calls guarded by a mutex, and performing
// does not check that it was made.
constexpr int kFailed = 2;
// All four suites need a server certificate with an ECDSA key, so a TLS 1.2 server that has only
// an RSA certificate fails the handshake when the record asks for this list.
constexpr const char *kCipherList = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                                    "ECDHE-ECDSA-AES256-CCM:ECDHE-ECDSA-AES128-CCM";

// The schemes of each set (CurlW_Protocols_e), as libcurl's lists take them.
const char *const kProtocolLists[] = {"http,https", "https", "ftp"};

// The enum value is the index into kProtocolLists, so the two must keep the same order. A value
// past the end, 3 for instance, gives nullptr, which CurlW_EASY_PERFORM turns into a refusal.
const char *protocolList(CurlW_Protocols_e protocols)
{
    return protocols < sizeof kProtocolLists / sizeof kProtocolLists[0] ? kProtocolLists[protocols] : nullptr;
}

// Whether the URL's scheme (guessed as libcurl guesses it when the URL has
// none) is one of list. A URL that does not parse is left to libcurl, which
// refuses it itself.
bool schemeAllowed(const char *url, const char *list)
{
    // allowed starts as true and turns false only once a scheme was really read, so a null or
    // unparsable URL passes this test. CURLU_NON_SUPPORT_SCHEME lets a scheme unknown to libcurl
    // parse too, so that it is judged against the list.
    CURLU *parsed = curl_url();
    char *scheme = nullptr;
    bool allowed = true;
    if (parsed != nullptr && url != nullptr &&
        curl_url_set(parsed, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        allowed = false;
        const size_t length = std::strlen(scheme);
        // Walks the comma-separated list one name at a time. For "https" in "http,https" the first
        // name has n = 4 against a length of 5, so it fails; at then moves 5 on, past the comma,
        // and the second name matches. Without the length test "http" would match as a prefix of
        // "https".
        for (const char *at = list; *at != '\0' && !allowed;) {
            const char *end = std::strchr(at, ',');
            const size_t n = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
            allowed = n == length && strncasecmp(at, scheme, n) == 0;
            at += end != nullptr ? n + 1 : n;
        }
    }
    // Both calls accept null, so this cleanup also serves the paths where nothing was parsed.
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return allowed;
}

// Guards g_globalInitialised and is held across libcurl's own global calls as well, so two threads
// cannot both find the flag false and initialise twice.
std::mutex g_globalMutex;
bool g_globalInitialised = false;

void CurlW_PrintFunctionError(const char *function)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s failed", function);
}

void CurlW_PrintErrorMessage(const char *function, CURLcode code)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s failed: %s", function, curl_easy_strerror(code));
}

// A numeric option, logged with its value; libcurl's answer.
CURLcode setNumber(CURL *curl, CURLoption option, const char *name, long value)
{
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK) {
        CurlW_PrintErrorMessage("curl_easy_setopt()", rc);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_easy_setopt(): %s [%ld]", name, value);
    }
    return rc;
}

// One transfer's handle and what the wrapper made for it.
struct Transfer {
    CURL *curl = nullptr;
    CurlW_Request &r;
    FILE *outputFile = nullptr;           // opened by the wrapper
    struct curl_slist *resolve = nullptr; // the host pinned to an address the interface's servers gave

    explicit Transfer(CurlW_Request &request) : r(request) {}

    // Options of the record: the first refusal ends the step with its code.
    CURLcode text(CURLoption option, const char *name, const char *value, bool shown = true)
    {
        const CURLcode rc = curl_easy_setopt(curl, option, value);
        if (rc != CURLE_OK) {
            CurlW_PrintErrorMessage("curl_easy_setopt()", rc);
        } else if (shown) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_easy_setopt(): %s [%s]", name, value);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_easy_setopt(): %s", name);
        }
        return rc;
    }
    CURLcode number(CURLoption option, const char *name, long value) { return setNumber(curl, option, name, value); }
    // For options whose value is a pointer or must stay out of the log, which gets just the name.
    // The template hands the value on in its own type, as the variadic curl_easy_setopt cannot
    // convert it: the record's field must already have the type the option expects.
    template <class T> CURLcode quiet(CURLoption option, const char *name, T value)
    {
        const CURLcode rc = curl_easy_setopt(curl, option, value);
        if (rc != CURLE_OK) {
            CurlW_PrintErrorMessage("curl_easy_setopt()", rc);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_easy_setopt(): %s", name);
        }
        return rc;
    }

    // An empty string counts as not given. Fields tested against nullptr instead pass an empty
    // string on to libcurl.
    static bool set(const char *text) { return text != nullptr && text[0] != '\0'; }

    // Copies the connection fields of the record to the handle. A zero or null field means "not
    // given" and leaves libcurl's default, so 0 cannot be asked for explicitly: port 0, for
    // example, keeps the port of the URL or its scheme.
    CURLcode CurlW_Set_NetConnOptions()
    {
        CURLcode rc = CURLE_OK;
        if (r.url != nullptr) {
            // Logged without the user information a URL may carry.
            rc = curl_easy_setopt(curl, CURLOPT_URL, r.url);
            if (rc != CURLE_OK) {
                CurlW_PrintErrorMessage("curl_easy_setopt()", rc);
                return rc;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_easy_setopt(): %s [%s]", "CURLOPT_URL",
                       CurlW_LoggableUrl(r.url).c_str());
        }
// Leaves the enclosing method with the first code that is not CURLE_OK; it needs a local rc there.
// It expands to a bare if, so an else written after a use would bind to this if and not to the
// caller's condition.
#define STEP(call)                                                                                                     \
    if ((rc = (call)) != CURLE_OK)                                                                                     \
    return rc
        if (r.port != 0)
            STEP(number(CURLOPT_PORT, "CURLOPT_PORT", r.port));
        if (set(r.interface))
            STEP(text(CURLOPT_INTERFACE, "CURLOPT_INTERFACE", r.interface));
        // This field and the two low-speed ones must all stay 0 when the record picks a preset
        // with timeoutType, because CurlW_Set_Timeouts later refuses the mix.
        if (r.timeout != 0)
            STEP(number(CURLOPT_TIMEOUT, "CURLOPT_TIMEOUT", r.timeout));
        if (r.lowSpeedLimit != 0)
            STEP(number(CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT", r.lowSpeedLimit));
        if (r.lowSpeedTime != 0)
            STEP(number(CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME", r.lowSpeedTime));
        if (r.freshConnect != 0)
            STEP(number(CURLOPT_FRESH_CONNECT, "CURLOPT_FRESH_CONNECT", r.freshConnect));
        if (r.verbose != 0)
            STEP(number(CURLOPT_VERBOSE, "CURLOPT_VERBOSE", r.verbose));
        if (r.writeFunction != nullptr)
            STEP(quiet(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", r.writeFunction));
        // Without a writeFunction libcurl's default writer treats this pointer as a FILE *.
        if (r.writeData != nullptr)
            STEP(quiet(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", r.writeData));
        if (r.ftpPort != nullptr)
            STEP(text(CURLOPT_FTPPORT, "CURLOPT_FTPPORT", r.ftpPort));
        if (r.readFunction != nullptr)
            STEP(quiet(CURLOPT_READFUNCTION, "CURLOPT_READFUNCTION", r.readFunction));
        if (r.readData != nullptr)
            STEP(quiet(CURLOPT_READDATA, "CURLOPT_READDATA", r.readData));
        if (r.failOnError != 0)
            STEP(number(CURLOPT_FAILONERROR, "CURLOPT_FAILONERROR", r.failOnError));
        // User name and password go through quiet(), so the log shows that they were set but not
        // their values.
        if (set(r.userName))
            STEP(quiet(CURLOPT_USERNAME, "CURLOPT_USERNAME", r.userName));
        if (set(r.password))
            STEP(quiet(CURLOPT_PASSWORD, "CURLOPT_PASSWORD", r.password));
        if (r.crlf != 0)
            STEP(number(CURLOPT_CRLF, "CURLOPT_CRLF", r.crlf));
        if (r.transferText != 0)
            STEP(number(CURLOPT_TRANSFERTEXT, "CURLOPT_TRANSFERTEXT", r.transferText));
        if (r.upload != 0)
            STEP(quiet(CURLOPT_UPLOAD, "CURLOPT_UPLOAD", r.upload));
        // The "not given" mark is -1 here because 0 is a real size, that of an empty upload.
        if (r.inFileSizeLarge != -1)
            STEP(quiet(CURLOPT_INFILESIZE_LARGE, "CURLOPT_INFILESIZE_LARGE", r.inFileSizeLarge));
        return CURLE_OK;
    }

    // Applies the request's method, body, headers and redirect fields. They are set whatever the
    // scheme is; a field left at its default adds nothing.
    CURLcode CurlW_Set_OptionsHTTP()
    {
        CURLcode rc = CURLE_OK;
        if (r.customRequest != nullptr)
            STEP(text(CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", r.customRequest));
        if (r.post != 0)
            STEP(number(CURLOPT_POST, "CURLOPT_POST", r.post));
        // With -1 libcurl measures the body itself with strlen, so a body that holds zero bytes
        // needs its size given. A size of 0 means an empty body.
        if (r.postFieldSize != -1)
            STEP(number(CURLOPT_POSTFIELDSIZE, "CURLOPT_POSTFIELDSIZE", r.postFieldSize));
        // The posted fields may carry keys: their value is never logged.
        if (r.postFields != nullptr)
            STEP(quiet(CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", r.postFields));
        // libcurl keeps the pointer to this list and does not copy it, so release() may free it
        // only after the handle is gone. The same holds for the form below, and the posted fields
        // must likewise stay valid until the transfer ends.
        if (r.httpHeader != nullptr)
            STEP(quiet(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", r.httpHeader));
        if (r.httpPost != nullptr) {
            // Deprecated in libcurl, but the record carries a form of this kind.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            STEP(quiet(CURLOPT_HTTPPOST, "CURLOPT_HTTPPOST", r.httpPost));
#pragma GCC diagnostic pop
        }
        if (r.followLocation != 0)
            STEP(quiet(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", r.followLocation));
        if (r.headerFunction != nullptr)
            STEP(quiet(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", r.headerFunction));
        if (r.headerData != nullptr)
            STEP(quiet(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", r.headerData));
        return CURLE_OK;
    }

    // Sets only what departs from libcurl's defaults: PEM for both file types, 1 for the peer
    // check and 2 for the host check. These are also the values CurlW_EASYINIT stores, so an
    // untouched record keeps full verification.
    CURLcode CurlW_Set_OptionsSSL()
    {
        CURLcode rc = CURLE_OK;
        const auto notPem = [](const char *type) { return type != nullptr && std::strcmp(type, "PEM") != 0; };
        if (notPem(r.sslCertType))
            STEP(text(CURLOPT_SSLCERTTYPE, "CURLOPT_SSLCERTTYPE", r.sslCertType));
        if (r.sslCert != nullptr)
            STEP(quiet(CURLOPT_SSLCERT, "CURLOPT_SSLCERT", r.sslCert));
        if (notPem(r.sslKeyType))
            STEP(text(CURLOPT_SSLKEYTYPE, "CURLOPT_SSLKEYTYPE", r.sslKeyType));
        if (r.sslKey != nullptr)
            STEP(quiet(CURLOPT_SSLKEY, "CURLOPT_SSLKEY", r.sslKey));
        if (r.caInfo != nullptr)
            STEP(text(CURLOPT_CAINFO, "CURLOPT_CAINFO", r.caInfo));
        if (r.sslVerifyPeer != 1)
            STEP(number(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", r.sslVerifyPeer));
        if (r.sslVerifyHost != 2)
            STEP(number(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", r.sslVerifyHost));
        // One check switched off is enough for the warning, so a transfer with reduced
        // verification shows in the log at a higher level than the ordinary option lines.
        if (r.sslVerifyPeer == 0 || r.sslVerifyHost == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TLS verification is off for this transfer (peer %ld, host %ld)",
                       r.sslVerifyPeer, r.sslVerifyHost);
        }
        if (r.caPath != nullptr)
            STEP(text(CURLOPT_CAPATH, "CURLOPT_CAPATH", r.caPath));
        // libcurl applies this list to TLS 1.2 and older; the suites of TLS 1.3 have an option of
        // their own.
        if (r.useCipherList) {
            rc = curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
            if (rc != CURLE_OK) {
                CurlW_PrintErrorMessage("curl_easy_setopt()", rc);
                return rc;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_easy_setopt(): %s [%s]", "CURLOPT_SSL_CIPHER_LIST", "true");
        }
        return CURLE_OK;
    }
#undef STEP

    // The record's schemes bind redirects too: a server cannot send the
    // transfer on to file:// or another scheme libcurl knows.
    bool CurlW_Set_GlobalOptions()
    {
        // Cannot be null here: CurlW_EASY_PERFORM has already turned away a set without a list,
        // before the handle was made.
        const char *protocols = protocolList(r.protocols);
        // The chain stops at the first refused option. HTTP stays at version 1.1, and a resolved
        // name is reused for 2 seconds at most before it is looked up again.
        return number(CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION", CURL_HTTP_VERSION_1_1) == CURLE_OK &&
               number(CURLOPT_DNS_CACHE_TIMEOUT, "CURLOPT_DNS_CACHE_TIMEOUT", 2) == CURLE_OK &&
               text(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", protocols) == CURLE_OK &&
               text(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", protocols) == CURLE_OK;
    }

    // libcurl takes DNS servers only when it resolves with c-ares.
    static bool curlResolvesWithAres()
    {
        // The ares field holds the c-ares version text and is null when libcurl was built without
        // that library.
        const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
        return info != nullptr && info->ares != nullptr;
    }

    // Without c-ares in libcurl the URL's host is resolved here, through the
    // interface's servers and bound to it, and pinned for the transfer.
    bool pinHost(const char *primary, const char *secondary)
    {
        // Returns true with nothing pinned when the host needs no lookup, and false when the URL
        // does not parse, the name does not resolve or libcurl refuses the entry.
        CURLU *parsed = curl_url();
        char *host = nullptr;
        char *port = nullptr;
        bool ok = parsed != nullptr && r.url != nullptr &&
                  curl_url_set(parsed, CURLUPART_URL, r.url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
        std::string entry;
        in_addr literal{};
        // An IPv4 literal, or an IPv6 one in its brackets, already is an address, so entry stays
        // empty and the transfer goes on without a pin. ok must be tested first, since host may be
        // null when parsing failed.
        if (ok && inet_pton(AF_INET, host, &literal) != 1 && host[0] != '[') {
            char address[VTLUTILS_DNS_ADDRESS_SIZE] = "";
            if (nslookup_ares(host, r.interface, primary, secondary, address, sizeof address) == 0) {
                // libcurl uses the entry only for a matching host and port, so the port must be
                // the one it will really connect to: the record's port wins over the URL's. An
                // https URL without a port gives "host:443:address", or "host:8443:address" when
                // r.port is 8443.
                entry = std::string(host) + ":" + (r.port != 0 ? std::to_string(r.port) : std::string(port)) + ":" +
                        address;
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s could not be resolved through the DNS servers of %s", host,
                           r.interface);
                ok = false;
            }
        }
        curl_free(host);
        curl_free(port);
        curl_url_cleanup(parsed);
        if (!ok || entry.empty()) {
            return ok;
        }
        // The list is kept in the member because libcurl holds on to the pointer. If the option is
        // refused, release() still frees it.
        resolve = curl_slist_append(nullptr, entry.c_str());
        if (resolve == nullptr || quiet(CURLOPT_RESOLVE, "CURLOPT_RESOLVE", resolve) != CURLE_OK) {
            return false;
        }
        return true;
    }

    // Makes the transfer use the name servers stored for the cellular interface. Any other
    // interface keeps libcurl's normal resolver, but asking for interface servers without naming
    // an interface is an error.
    bool CurlW_Add_DnsServers()
    {
        if (!r.useInterfaceDnsServers) {
            return true;
        }
        if (!set(r.interface)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DNS SERVER list cannot be created,network interface name not provided");
            return false;
        }
        if (std::strcmp(r.interface, CURLW_CELLULAR_INTERFACE) != 0) {
            return true;
        }
        // The array starts zeroed and one byte less than its size is copied, so each server text
        // ends in a zero byte even if the shared field is full. Without shared memory both stay
        // empty.
        char servers[2][NODB_DNS_SERVER_SIZE] = {};
        if (const shared_memory_s *shm = vtldb_getSharedMemory()) {
            for (int i = 0; i < 2; ++i) {
                std::memcpy(servers[i], shm->noDBParameters._dnsServers[NODB_DNS_LTE][i], NODB_DNS_SERVER_SIZE - 1);
            }
        }
        // Builds "first:53,second:53" and skips an empty slot, so a single server gives no stray
        // comma.
        std::string list;
        for (const char *server : servers) {
            if (server[0] != '\0') {
                list += (list.empty() ? "" : ",") + std::string(server) + ":53";
            }
        }
        // No stored server is not a failure: the transfer goes on with libcurl's normal resolver.
        if (list.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The dns line is empty");
            return true;
        }
        if (!curlResolvesWithAres()) {
            return pinHost(servers[0], servers[1]);
        }
        // Tells c-ares which servers to ask and which interface to ask through; the second option
        // is tried only if the first was taken.
        CURLcode rc = curl_easy_setopt(curl, CURLOPT_DNS_SERVERS, list.c_str());
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(curl, CURLOPT_DNS_INTERFACE, r.interface);
        }
        if (rc != CURLE_OK) {
            CurlW_PrintErrorMessage("curl_easy_setopt", rc);
            return false;
        }
        return true;
    }

    // A write callback for libcurl. It must return the full byte count, as any smaller number
    // makes libcurl abort the transfer with a write error.
    static size_t appendToString(char *data, size_t size, size_t count, void *text)
    {
        static_cast<std::string *>(text)->append(data, size * count);
        return size * count;
    }

    // Collects the body in the caller's string. Data is appended, so text already in the string
    // stays in front of it.
    bool CurlW_Set_OutputString()
    {
        if (r.writeData != nullptr || r.writeFunction != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "writedata or writefunction already assigned");
            return false;
        }
        if (quiet(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", &appendToString) != CURLE_OK ||
            quiet(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<void *>(r.outputString)) != CURLE_OK) {
            return false;
        }
        r.writeFunction = &appendToString;
        r.writeData = r.outputString;
        return true;
    }

    // Sends the body to a file through libcurl's default writer, or gives the FILE * to the
    // record's writeFunction if there is one.
    bool CurlW_Create_OutputFile()
    {
        if (r.writeData != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Writedata already assigned");
            return false;
        }
        const std::string path = boardenv::path(r.outputFilePath);
        // Mode "w" empties an existing file before the transfer begins, so the caller must look at
        // the result before using its content. The "e" closes the descriptor on exec, keeping it
        // out of child processes.
        outputFile = std::fopen(path.c_str(), "wbe");
        if (outputFile == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open file %s", r.outputFilePath);
            return false;
        }
        const CURLcode rc = curl_easy_setopt(curl, CURLOPT_WRITEDATA, outputFile);
        if (rc != CURLE_OK) {
            CurlW_PrintErrorMessage("curl_easy_setopt()", rc);
            // Close first, clear the path second: closeOutputFile() names the path in its error
            // message.
            closeOutputFile();
            r.outputFilePath = nullptr;
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_easy_setopt(): %s [%s]", "CURLOPT_WRITEDATA", r.outputFilePath);
        r.writeData = outputFile;
        return true;
    }

    // A failed close, where the last buffered bytes may be lost, is only logged and does not
    // change the transfer's result. Calling it with no file open does nothing.
    void closeOutputFile()
    {
        if (outputFile != nullptr && std::fclose(outputFile) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to close file [%s], (%s)", r.outputFilePath, std::strerror(errno));
        }
        outputFile = nullptr;
    }

    // The last step before the transfer. It may already have opened the output file when a later
    // part fails; release() closes it then.
    bool CurlW_Process_Options()
    {
        if (!CurlW_Set_GlobalOptions() || !CurlW_Add_DnsServers()) {
            return false;
        }
        if (r.outputFilePath != nullptr && r.outputString != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "both write outputs are specified");
            return false;
        }
        if (r.outputString != nullptr && !CurlW_Set_OutputString()) {
            return false;
        }
        if (r.outputFilePath != nullptr && !CurlW_Create_OutputFile()) {
            return false;
        }
        // Works on the record's own timeout fields, which CurlW_Set_NetConnOptions has put on the
        // handle by now, and adds a preset only when those are all 0.
        return CurlW_Set_Timeouts(curl, &r) == 0;
    }

    // Runs only after a successful transfer. performed becomes true just when the status could be
    // read, so it tells callers that httpResponseCode is valid.
    void CurlW_GetSessionInfo()
    {
        long code = 0;
        const CURLcode rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (rc != CURLE_OK) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "curl_easy_perform(): returned CURLE_OK");
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "curl_easy_getinfo(CURLINFO_RESPONSE_CODE) failed: %s",
                       curl_easy_strerror(rc));
            return;
        }
        r.httpResponseCode = code;
        r.performed = true;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "curl_easy_perform(): returned CURLE_OK [%ld]", code);
    }

    // The record's owned parts go with the transfer.
    void release()
    {
        // The handle goes first, since it still refers to the file, the lists and the form freed
        // below.
        if (curl != nullptr) {
            curl_easy_cleanup(curl);
            curl = nullptr;
        }
        if (outputFile != nullptr) {
            closeOutputFile();
            // The FILE * is closed, so the record must not keep pointing to it. The path is
            // cleared as well, and a caller that reuses the record has to set it again.
            r.writeData = nullptr;
            r.outputFilePath = nullptr;
        }
        curl_slist_free_all(resolve);
        resolve = nullptr;
        // The header list and the form belong to the transfer once it is performed, even when it
        // was refused early. The caller must not free them and must build new ones for the next
        // request. Null is accepted by both free calls.
        curl_slist_free_all(r.httpHeader);
        r.httpHeader = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        curl_formfree(r.httpPost);
#pragma GCC diagnostic pop
        r.httpPost = nullptr;
    }
};

} // namespace

// Gives the URL without user name and password. When it cannot be parsed the fixed text is
// returned in place of the raw URL, so no credentials slip into the log; a URL without a scheme
// ends up there too, as no guessing is asked for.
std::string CurlW_LoggableUrl(const char *url)
{
    std::string shown = "<unreadable URL>";
    CURLU *parsed = curl_url();
    char *text = nullptr;
    if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
        curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
        if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            shown = text;
        }
    }
    curl_free(text);
    curl_url_cleanup(parsed);
    return shown;
}

// Returns 0 when the setup is already done. After a failure the flag stays false, so a later call
// tries again.
int Curlw_Global_Init(const char *tag)
{
    std::lock_guard<std::mutex> lock(g_globalMutex);
    if (g_globalInitialised) {
        return 0;
    }
    const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) {
        CurlW_PrintErrorMessage("curl_global_init()", rc);
        return rc;
    }
    g_globalInitialised = true;
    if (tag != nullptr && tag[0] != '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s curl_global_init(): successful", tag);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "curl_global_init(): successful");
    }
    return 0;
}

// No count of initialisers is kept: the first cleanup ends libcurl's global state for the whole
// process, however often the init was called. A later init sets it up again.
void Curlw_Global_Cleanup(void)
{
    std::lock_guard<std::mutex> lock(g_globalMutex);
    if (g_globalInitialised) {
        curl_global_cleanup();
        g_globalInitialised = false;
    }
}

void CurlW_EASYINIT(CurlW_Request *request)
{
    if (request == nullptr) {
        return;
    }
    *request = CurlW_Request{};
    // These four fields need a value other than zero. In a merely zeroed record both verification
    // fields would read as off and the two sizes as real sizes of 0.
    request->inFileSizeLarge = -1;
    request->postFieldSize = -1;
    request->sslVerifyPeer = 1;
    request->sslVerifyHost = 2;
}

// Stores the pointers without copying the texts, so both must stay valid until the transfer ends.
// Call it after CurlW_EASYINIT, which wipes the record.
void CurlW_SET_URL_PORT_INTERFACE(CurlW_Request *request, const char *url, long port, const char *interface)
{
    if (request == nullptr) {
        return;
    }
    request->url = url;
    request->port = port;
    request->interface = interface;
}

// Applies one of three preset limits chosen by timeoutType; 0 means none and succeeds. Returns 0
// or kFailed.
int CurlW_Set_Timeouts(CURL *curl, const CurlW_Request *request)
{
    if (curl == nullptr || request == nullptr) {
        return kFailed;
    }
    if (request->timeoutType == 0) {
        return 0;
    }
    if (request->timeout != 0 || request->lowSpeedLimit != 0 || request->lowSpeedTime != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[timeout] or [low_speed] is already set,cannot apply predefined values");
        return kFailed;
    }
    struct Preset {
        long timeout;
        long lowSpeedCellular;
        long lowSpeedOther;
    };
    // Seconds, indexed by timeoutType - 1. Type 1 allows 3600 in total and gives up after 300 slow
    // seconds on the cellular interface or 120 on others; type 3 uses 10 throughout.
    static const Preset kPresets[] = {{3600, 300, 120}, {7200, 300, 180}, {10, 10, 10}};
    if (request->timeoutType > 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid timeout type");
        return kFailed;
    }
    const Preset &p = kPresets[request->timeoutType - 1];
    const bool cellular =
        request->interface != nullptr && std::strcmp(request->interface, CURLW_CELLULAR_INTERFACE) == 0;
    // The limit of 1 byte per second turns the low-speed time into a stall detector: a transfer is
    // dropped only when practically nothing arrives for that long.
    const bool ok = setNumber(curl, CURLOPT_TIMEOUT, "CURLOPT_TIMEOUT", p.timeout) == CURLE_OK &&
                    setNumber(curl, CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME",
                              cellular ? p.lowSpeedCellular : p.lowSpeedOther) == CURLE_OK &&
                    setNumber(curl, CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT", 1) == CURLE_OK;
    return ok ? 0 : kFailed;
}

// Returns 0 on success, a CURLcode, or kFailed. kFailed has the same value as CURLE_FAILED_INIT,
// so a result of 2 does not tell the two apart.
int CurlW_EASY_PERFORM(CurlW_Request *request)
{
    if (request == nullptr) {
        return kFailed;
    }
    // Clears what an earlier use of the record left, so a failure now cannot be read together with
    // an old status.
    request->performed = false;
    request->httpResponseCode = 0;
    Transfer t(*request);
    // A scheme outside the record's set is refused before any name is
    // resolved or any output made.
    const char *protocols = protocolList(request->protocols);
    if (protocols == nullptr || !schemeAllowed(request->url, protocols)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "curl_easy_perform() refused: %s is not a URL of [%s]",
                   CurlW_LoggableUrl(request->url).c_str(), protocols != nullptr ? protocols : "no scheme");
        // No handle exists yet, but the record's header list and form are already owned here and
        // must be freed.
        t.release();
        return protocols != nullptr ? CURLE_UNSUPPORTED_PROTOCOL : kFailed;
    }
    t.curl = curl_easy_init();
    if (t.curl == nullptr) {
        CurlW_PrintFunctionError("curl_easy_init()");
        t.release();
        return kFailed;
    }
    CURLcode rc = t.CurlW_Set_NetConnOptions();
    if (rc == CURLE_OK) {
        rc = t.CurlW_Set_OptionsHTTP();
    }
    if (rc == CURLE_OK) {
        rc = t.CurlW_Set_OptionsSSL();
    }
    // Keeps the code of a refused option; the branch below replaces it with kFailed or with the
    // transfer's own code.
    int result = rc;
    if (rc == CURLE_OK) {
        if (!t.CurlW_Process_Options()) {
            result = kFailed;
        } else {
            rc = curl_easy_perform(t.curl);
            result = rc;
            if (rc == CURLE_OK) {
                t.CurlW_GetSessionInfo();
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "curl_easy_perform() failed: %s", curl_easy_strerror(rc));
            }
        }
    }
    t.release();
    return result;
}

// Reduces the result to a yes or no. httpCode is set to 0 first and filled only if a status was
// read; with a null request curlResult is left untouched.
bool CurlW_EASY_PERFORM_REQUEST(CurlW_Request *request, int *curlResult, uint16_t *httpCode)
{
    if (httpCode != nullptr) {
        *httpCode = 0;
    }
    if (request == nullptr) {
        return false;
    }
    const int rc = CurlW_EASY_PERFORM(request);
    if (curlResult != nullptr) {
        *curlResult = rc;
    }
    if (request->performed && httpCode != nullptr) {
        *httpCode = static_cast<uint16_t>(request->httpResponseCode);
    }
    // A transfer that failed in libcurl is a failure whatever the status says.
    if (rc != 0) {
        return false;
    }
    // CurlW_IsLastRequestSuccessful
    const long code = request->httpResponseCode;
    // Only 200 and 201 count as success, so a 204 reply returns false although the transfer itself
    // worked.
    if (code == 200 || code == 201) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "successful http(s) return code %ld", code);
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "non-successful http return code %ld", code);
    return false;
}
