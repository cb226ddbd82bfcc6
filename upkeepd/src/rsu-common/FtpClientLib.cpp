// The image transfers of the update's download (FtpClientLib.h).
#include "FtpClientLib.h"

#include "boardenv.h"
#include "curlw.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "vtlutils_sysfiles.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Downloads one file over HTTPS or FTP into a local path, using libcurl through the CurlW wrapper.
// httpsget and ftpsget each keep a HeaderBuffer and a DownloadContext on their stack and pass them
// to the request with two callbacks. append_data_struct_memory collects the header text; at the
// first data block handle_download takes the total size from it, opens the output, and then writes
// each block and publishes the percentage in shared memory. A transfer whose headers give no size
// is aborted. Afterwards the calling function closes the file and frees the headers.
constexpr char kHttpLengthField[] = "\ncontent-length:";
// 213 is the FTP reply that carries a file's size. Like the HTTP field above, the pattern starts
// with a newline, so it matches only at the start of a line and not inside another field's name or
// text.
constexpr char kFtpSizeAnswer[] = "\n213 ";
constexpr unsigned kProgressLogStep = 5;

// The decimal number after blanks at text; 0 when there is none or it does
// not fit 32 bits.
uint32_t numberAt(const char *text)
{
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    // strtoull would also accept a sign and turn "-5" into a huge number, so the text must start
    // with a digit.
    if (!isdigit(static_cast<unsigned char>(*text))) {
        return 0;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    const unsigned long long value = strtoull(text, nullptr, 10);
    // 4294967295 is the largest size accepted; 4294967296 gives 0, which callers treat as "size
    // unknown".
    return errno != 0 || value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

// The field's start in header, whatever its case; NULL when absent.
const char *findWithoutCase(const char *header, const char *field)
{
    const size_t length = strlen(field);
    for (const char *p = header; *p != '\0'; ++p) {
        // strncasecmp stops at the terminating zero, so a tail shorter than the field is compared
        // without reading past the header.
        if (strncasecmp(p, field, length) == 0) {
            return p;
        }
    }
    return nullptr;
}

void closeOutput(DownloadContext &context)
{
    // No file is open when the transfer ended before its first data block. Together with the reset
    // to null at the end, this makes a second call do nothing.
    if (context.file == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "closing file %s", context.outputPath);
    // fclose writes out what stdio still holds in its buffer, so a full disk may show itself only
    // here.
    if (fclose(context.file) != 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Failed closing file %s, %s", context.outputPath,
                                        strerror(errno));
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed closing file %s, %s", context.outputPath, strerror(errno));
    }
    context.file = nullptr;
}

// The request's part both transfers share: a fresh connection, the
// callbacks into the context and the certificate authority.
void prepareRequest(CurlW_Request &request, DownloadContext &context, const std::string &ca)
{
    CurlW_EASYINIT(&request);
    request.freshConnect = 1;
    request.writeFunction = handle_download;
    // The two callbacks get different objects: handle_download casts its pointer to
    // DownloadContext, append_data_struct_memory to HeaderBuffer. Both travel as void pointers, so
    // the compiler would not notice a swap.
    request.writeData = &context;
    request.headerFunction = append_data_struct_memory;
    request.headerData = context.header;
    // The request keeps only the pointer, so the caller's string must live until the transfer is
    // over.
    request.caInfo = ca.c_str();
    request.sslVerifyPeer = 1;
}

} // namespace

void releaseHeaderBuffer(HeaderBuffer *header)
{
    // Frees the text but not the structure, which lives on the caller's stack. Clearing the
    // pointer and the length allows a second release: handle_download does one when it gives up,
    // and the function that started the transfer does another.
    if (header != nullptr) {
        free(header->data);
        header->data = nullptr;
        header->length = 0;
    }
}

uint32_t getTotalLengthfFromHeader(uint32_t protocol, const char *header)
{
    // 0 stands for "unknown" and is also the result for a null header or another protocol. A
    // header line "Content-Length: 2048" or an FTP line "213 2048" gives 2048.
    uint32_t size = 0;
    if (header != nullptr) {
        if (protocol == DOWNLOAD_PROTOCOL_HTTPS) {
            // Header names have no case: a server may send "content-length".
            const char *field = findWithoutCase(header, kHttpLengthField);
            size = field != nullptr ? numberAt(field + strlen(kHttpLengthField)) : 0;
        } else if (protocol == DOWNLOAD_PROTOCOL_FTP) {
            const char *answer = strstr(header, kFtpSizeAnswer);
            size = answer != nullptr ? numberAt(answer + strlen(kFtpSizeAnswer)) : 0;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "REPORTED FILE SIZE: %d", static_cast<int>(size));
    return size;
}

size_t append_data_struct_memory(char *data, size_t size, size_t count, void *userData)
{
    auto *header = static_cast<HeaderBuffer *>(userData);
    const size_t bytes = size * count;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "header: received %lu bytes\n", static_cast<unsigned long>(bytes));
    // Adds one byte for the terminator that the text searches need: 17 bytes held and 10 new ones
    // ask for 28. The result goes into a separate pointer, because after a failed realloc the old
    // buffer is still valid and must be freed later.
    char *grown = static_cast<char *>(realloc(header->data, header->length + bytes + 1));
    if (grown == nullptr) {
        // libcurl ends the transfer when a callback reports fewer bytes than it was given.
        return 0;
    }
    header->data = grown;
    memcpy(header->data + header->length, data, bytes);
    header->length += bytes;
    header->data[header->length] = '\0';
    return bytes;
}

size_t write_data(const void *data, size_t size, size_t count, FILE *file)
{
    // fwrite counts items, not bytes. The two are equal for libcurl's blocks, which come with a
    // size of 1.
    return fwrite(data, size, count, file);
}

size_t handle_download(char *data, size_t size, size_t count, void *userData)
{
    auto *context = static_cast<DownloadContext *>(userData);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        return 0;
    }
    // The buffer is null until a first header line has arrived, and the search and the log need a
    // real string.
    const char *headerText = context->header->data != nullptr ? context->header->data : "";
    // 0 means that the size is not known yet, so the headers are read once, at the first block.
    // Stopping when it stays 0 also keeps the percentage below from dividing by zero.
    if (context->totalSize == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s(): header: %s", __func__, headerText);
        context->totalSize = getTotalLengthfFromHeader(context->protocol, headerText);
        if (context->totalSize == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Header received (download undeducable):\n%s", headerText);
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Unable to get the size of the downloaded file");
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to get the size of the downloaded file");
            releaseHeaderBuffer(context->header);
            return 0;
        }
    }
    // Opened at the first data block and not before the request, so a transfer that fails earlier
    // leaves an existing file as it was; "wb" would empty it.
    if (context->file == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "opening file %s", context->outputPath);
        context->file = fopen(boardenv::path(context->outputPath).c_str(), "wb");
        if (context->file == nullptr) {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Unable to open file: %s", context->outputPath);
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to open file: %s", context->outputPath);
            releaseHeaderBuffer(context->header);
            return 0;
        }
    }
    const size_t written = write_data(data, size, count, context->file);
    context->written += static_cast<uint32_t>(written * size);
    // The factor 100.0 makes this a floating-point calculation: 524288 bytes of 2097152 give 25.0,
    // and the status becomes 25.
    const double percentage = context->written * 100.0 / context->totalSize;
    const auto status = static_cast<uint8_t>(static_cast<unsigned>(percentage));
    // The shared status still holds the value of the previous block, so this test must come before
    // the update. It gives one line when a multiple of 5 is reached; a block that jumps from 24 to
    // 26 gives none.
    if (status != shm->noDBParameters._rsuDownloadStatus && status % kProgressLogStep == 0) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "File %s downloaded %0.2lf%%", context->outputPath,
                                        percentage);
    }
    vtldb_updateRsuDownloadStatus(status);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File %s downloaded %0.2lf%%", context->outputPath, percentage);
    // After a short write this is less than count, and libcurl then aborts the transfer.
    return written;
}

bool httpsget(int *curlCode, uint16_t *httpCode, const char *serverAddress, const char *filePath, uint16_t port,
              const char *interface, const char *outputPath)
{
    // Nothing is put between address and path, so filePath must start with "/"; ftpsget adds the
    // slash itself.
    const std::string url = std::string("https://") + serverAddress + filePath;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "iface: %s url: %s port: %d filename: %s", interface, url.c_str(), port,
               outputPath);
    // libcurl reads the TLS files by name: another user's authority or key
    // (a "/tmp/certificates" made first) is never handed over; libcurl's
    // own answer to an unusable authority file.
    if (!vtlutils_ownTlsFiles(RSU_CA_FILE, RSU_CLIENT_CERT_FILE, RSU_CLIENT_KEY_FILE)) {
        // Both result pointers are optional and are tested before each use, here and after the
        // transfer.
        if (curlCode != nullptr) {
            *curlCode = CURLE_SSL_CACERT_BADFILE;
        }
        if (httpCode != nullptr) {
            *httpCode = 0;
        }
        return false;
    }
    HeaderBuffer header{nullptr, 0};
    DownloadContext context{DOWNLOAD_PROTOCOL_HTTPS, &header, outputPath, nullptr, 0, 0};
    // The three paths are kept in named strings because the request holds only their character
    // pointers while it runs.
    const std::string cert = boardenv::path(RSU_CLIENT_CERT_FILE);
    const std::string key = boardenv::path(RSU_CLIENT_KEY_FILE);
    const std::string ca = boardenv::path(RSU_CA_FILE);

    CurlW_Request request;
    prepareRequest(request, context, ca);
    CurlW_SET_URL_PORT_INTERFACE(&request, url.c_str(), port, interface);
    request.verbose = 1;
    // Makes an HTTP status of 400 or above fail the request, so a server's error page is not saved
    // as the file.
    request.failOnError = 1;
    request.sslCert = cert.c_str();
    request.sslKey = key.c_str();
    // 2 makes libcurl check that the certificate was issued for the host in the URL, in addition
    // to the check of its chain.
    request.sslVerifyHost = 2;
    request.useCipherList = true;
    // The interface's own name servers are used only on the cellular link. The null test has to
    // come first, because strcmp needs a string.
    request.useInterfaceDnsServers = interface != nullptr && strcmp(interface, CURLW_CELLULAR_INTERFACE) == 0;
    request.timeoutType = RSU_DOWNLOAD_TIMEOUT_PRESET;
    int result = 0;
    uint16_t code = 0;
    const bool ok = CurlW_EASY_PERFORM_REQUEST(&request, &result, &code);
    // Runs after success and failure alike, since handle_download may have opened the file before
    // the transfer broke off.
    closeOutput(context);
    releaseHeaderBuffer(&header);
    if (curlCode != nullptr) {
        *curlCode = result;
    }
    if (httpCode != nullptr) {
        *httpCode = code;
    }
    return ok;
}

int ftpsget(const char *serverAddress, const char *filePath, const char *user, const char *password, uint16_t port,
            const char *interface, const char *outputPath, uint32_t timeoutType, const FtpExtraOptions *options)
{
    std::string url = std::string("ftp://") + serverAddress;
    // "image.bin" becomes "/image.bin", and an empty path becomes "/". A null path is not allowed,
    // because its first character is read here.
    if (filePath[0] != '/') {
        url += "/";
    }
    url += filePath;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "iface: %s url: %s port: %d filename: %s", interface != nullptr ? interface : "",
               url.c_str(), port, outputPath);
    HeaderBuffer header{nullptr, 0};
    DownloadContext context{DOWNLOAD_PROTOCOL_FTP, &header, outputPath, nullptr, 0, 0};
    const std::string ca = boardenv::path(RSU_CA_FILE);

    CurlW_Request request;
    prepareRequest(request, context, ca);
    request.url = url.c_str();
    // Limits the request to FTP.
    request.protocols = CURLW_PROTOCOLS_FTP;
    request.port = port;
    // No verbose trace: libcurl's would print the "PASS" line with the password.
    request.userName = user;
    request.password = password;
    request.ftpPort = "-"; // active mode: data connections on the control connection's address
    request.timeoutType = timeoutType;
    if (options != nullptr) {
        // Binary mode switches off line-end conversion and text transfer, so the bytes arrive
        // unchanged. The ASCII mode only prints a message, and the transfer goes on with the
        // settings it already has.
        if (options->mode == FTP_MODE_BINARY) {
            request.crlf = 0;
            request.transferText = 0;
        } else if (options->mode == FTP_MODE_ASCII) {
            fprintf(stderr, "FTP_MODE_ASCII currently not supported in this library\n");
        }
        if (options->interface != nullptr) {
            request.interface = options->interface;
            request.useInterfaceDnsServers = false;
        }
    }
    // Returns libcurl's code directly, so 0 is success here, while httpsget returns true for
    // success.
    const int result = CurlW_EASY_PERFORM(&request);
    closeOutput(context);
    releaseHeaderBuffer(&header);
    return result;
}
