/*
 * The image transfers of the software update's download: one HTTPS transfer
 * (httpsget) and one plain FTP transfer (ftpsget) of an image into a file,
 * through libkitcore's transfer wrapper (curlw.h), with the callbacks that
 * follow the download's progress in the shared area's download status.
 *
 * Output paths are system paths (resolved under the board root when the file
 * is opened). Each transfer opens its output anew at its first data block
 * (truncated): a second attempt never resumes a partial file. A transfer
 * whose size is not announced ("Content-Length" for HTTPS, whatever its
 * case; the answer "213" to the size request for FTP) stops at its first
 * data block.
 *
 * FTP is plain FTP with a user name and password in the clear, as the update
 * servers speak it; the password is never logged.
 */
#ifndef UPKEEPD_FTP_CLIENT_LIB_H
#define UPKEEPD_FTP_CLIENT_LIB_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* The timeout preset of the wrapper both transfers of the download use. */
#define RSU_DOWNLOAD_TIMEOUT_PRESET 2u

/* The panel's TLS files of the HTTPS transfer (system paths). */
#define RSU_CLIENT_CERT_FILE "/tmp/certificates/crt/publick_key_filename"
#define RSU_CLIENT_KEY_FILE "/tmp/certificates/key/private_key_filename"
#define RSU_CA_FILE "/tmp/certificates/ca/certificate_authority_kwb_filename"

enum download_protocol : uint32_t {
    DOWNLOAD_PROTOCOL_HTTPS = 0,
    DOWNLOAD_PROTOCOL_FTP = 1,
};

/* The header lines of one transfer, kept NUL-terminated. */
struct HeaderBuffer {
    char *data;
    size_t length;
};

/* The write callback's data of one transfer. */
struct DownloadContext {
    uint32_t protocol; /* download_protocol */
    HeaderBuffer *header;
    const char *outputPath; /* system path */
    FILE *file;             /* opened at the first data block */
    uint32_t totalSize;     /* 0 until the header gave it */
    uint32_t written;
};

enum FtpTransferMode : int {
    FTP_MODE_BINARY = 1,
    FTP_MODE_ASCII = 2,
};

struct FtpExtraOptions {
    const char *interface; /* bind the transfer to it; NULL: none */
    int mode;              /* FtpTransferMode, other values: none */
};

/* "https://" + server + filePath on port through interface into outputPath.
 * True when the transfer completed with 200 or 201; curlCode and httpCode
 * (optional) get libcurl's result and the response code. */
bool httpsget(int *curlCode, uint16_t *httpCode, const char *serverAddress, const char *filePath, uint16_t port,
              const char *interface, const char *outputPath);

/* "ftp://" + server + "/" + filePath (active mode). user and password may be
 * NULL. interface is only logged; the transfer binds to options->interface.
 * libcurl's result (0 success, 2 when no transfer could be made). */
int ftpsget(const char *serverAddress, const char *filePath, const char *user, const char *password, uint16_t port,
            const char *interface, const char *outputPath, uint32_t timeoutType, const FtpExtraOptions *options);

/* libcurl's write callback: count written, or 0 to abort the transfer. */
size_t handle_download(char *data, size_t size, size_t count, void *context);
/* libcurl's header callback: size * count, or 0 when the buffer cannot grow. */
size_t append_data_struct_memory(char *data, size_t size, size_t count, void *header);
/* The announced size (0 when unknown) from the header text. */
uint32_t getTotalLengthfFromHeader(uint32_t protocol, const char *header);
size_t write_data(const void *data, size_t size, size_t count, FILE *file);
/* Releases the header buffer's text. */
void releaseHeaderBuffer(HeaderBuffer *header);

#endif
