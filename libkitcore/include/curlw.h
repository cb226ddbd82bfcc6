/*
 * The HTTP(S)/FTP(S) transfer wrapper over libcurl's easy interface: the
 * caller fills a CurlW_Request, the wrapper turns every field that is set
 * into a libcurl option, adds its fixed options, the cellular DNS servers,
 * the output target and the time-out presets, performs one transfer with a
 * handle of its own and records the response code.
 *
 *   CurlW_Request r;
 *   CurlW_EASYINIT(&r);
 *   std::string body;
 *   r.url = "https://server.example/file";
 *   r.outputString = &body;
 *   r.timeoutType = 3;
 *   uint16_t code = 0;
 *   bool ok = CurlW_EASY_PERFORM_REQUEST(&r, nullptr, &code);
 *
 * Texts and callbacks are borrowed from the caller; httpHeader and httpPost
 * are the wrapper's once performed (freed and cleared after the transfer).
 * Records and handles are per call: several threads may transfer at once.
 */
#ifndef CURLW_H
#define CURLW_H

#include <cstdint>
#include <curl/curl.h>
#include <string>

/* The cellular interface: the one whose DNS servers the shared record holds. */
#define CURLW_CELLULAR_INTERFACE "rmnet_data0"

/* The schemes a transfer may use, for its URL and for every redirect it
 * follows; any other (file, gopher, dict, mqtt, ...) is refused with
 * CURLE_UNSUPPORTED_PROTOCOL before anything is sent or written. */
enum CurlW_Protocols_e : uint32_t {
    CURLW_PROTOCOLS_HTTP = 0,  /* "http" and "https": the default */
    CURLW_PROTOCOLS_HTTPS = 1, /* "https" alone */
    CURLW_PROTOCOLS_FTP = 2,   /* "ftp" alone */
};

struct CurlW_Request {
    const char *url;
    long port;
    const char *interface;
    long timeout;       /* seconds */
    long lowSpeedLimit; /* bytes per second */
    long lowSpeedTime;  /* seconds */
    long freshConnect;
    long verbose;
    curl_write_callback writeFunction;
    void *writeData;
    curl_read_callback readFunction;
    void *readData;
    long failOnError;
    const char *userName;
    const char *password;
    long crlf;
    long transferText;
    long upload;
    curl_off_t inFileSizeLarge; /* -1: not set */
    const char *ftpPort;
    const char *customRequest;
    long post;
    long postFieldSize; /* -1: not set */
    const char *postFields;
    struct curl_slist *httpHeader;
    struct curl_httppost *httpPost;
    long followLocation;
    curl_write_callback headerFunction;
    void *headerData;
    const char *sslCertType; /* "PEM" or NULL: libcurl's default */
    const char *sslCert;
    const char *sslKeyType; /* "PEM" or NULL: libcurl's default */
    const char *sslKey;
    const char *caInfo;
    long sslVerifyPeer; /* default 1 */
    long sslVerifyHost; /* default 2 */
    const char *caPath;
    bool useCipherList;
    const char *outputFilePath; /* a system path (under the board root on a simulated board) */
    std::string *outputString;
    bool useInterfaceDnsServers;
    uint32_t timeoutType; /* 0 none, 1, 2, 3 */
    CurlW_Protocols_e protocols;
    bool performed;
    long httpResponseCode;
};

/* libcurl for the whole process, once (later calls answer 0 at once);
 * libcurl's result. tag (may be NULL) names the caller in the log line. */
int Curlw_Global_Init(const char *tag);
/* Releases libcurl when Curlw_Global_Init initialised it. */
void Curlw_Global_Cleanup(void);

/* Every field to its default. */
void CurlW_EASYINIT(CurlW_Request *request);
void CurlW_SET_URL_PORT_INTERFACE(CurlW_Request *request, const char *url, long port, const char *interface);

/* One transfer: libcurl's result (0 success), or 2 for a NULL record, a
 * handle that cannot be made or a step of the wrapper's own that failed. */
int CurlW_EASY_PERFORM(CurlW_Request *request);

/* One transfer; true when libcurl answered 0 and the response code is 200 or
 * 201. curlResult and httpCode (both optional) get CurlW_EASY_PERFORM's
 * result and the response code (0 when the transfer did not complete). */
bool CurlW_EASY_PERFORM_REQUEST(CurlW_Request *request, int *curlResult, uint16_t *httpCode);

/* The time-out preset of the record on a handle: 0, or 2 when the record
 * sets its own time-outs, the type is unknown or libcurl refuses. */
int CurlW_Set_Timeouts(CURL *curl, const CurlW_Request *request);

/* A URL as it may be logged: without its user name and password (a text
 * that is no URL shows as "<unreadable URL>"). */
std::string CurlW_LoggableUrl(const char *url);

#endif /* CURLW_H */
