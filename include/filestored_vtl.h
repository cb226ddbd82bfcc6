/*
 * filestored's public header: the command codes of its topic
 * "Process/FILESTORED" (topic id 17) and the transfer request record that
 * its requesters (upkeepd, periphd) send and that it returns in its replies.
 * Records are little-endian with the byte layouts asserted below.
 */
#ifndef FILESTORED_VTL_H
#define FILESTORED_VTL_H

#include "certificates_vtl.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes on "Process/FILESTORED". */
typedef enum {
    FILESTORED_DOWNLOAD = 1,          /* FilestoredRequest, download form: fetch a file */
    FILESTORED_UPLOAD_LOG = 3,        /* FilestoredRequest, upload form: a log file */
    FILESTORED_CERT_SERVER = 5,       /* s_FilestoredCertPayload: the certificate server */
    FILESTORED_CERT_FETCH = 6,        /* s_FilestoredCertPayload: fetch and install a certificate */
    FILESTORED_CERT_INSTALL = 7,      /* s_FilestoredCertPayload: install a local certificate */
    FILESTORED_CERT_INFO = 8,         /* u32 (low 16 bits a certificate type): report hash and expiry */
    FILESTORED_DOWNLOAD_CONFIG = 10,  /* FilestoredRequest, download form: a configuration document */
    FILESTORED_UPLOAD_CONFIG = 11,    /* FilestoredRequest, upload form: POST to the base URL + "/" + name */
    FILESTORED_UPLOAD_CONFIG_PUT = 12 /* FilestoredRequest, upload form: PUT to the URL as given */
} FilestoredCommand;

#define FILESTORED_URL_SIZE 200
#define FILESTORED_PATH_SIZE 128
#define FILESTORED_IFACE_SIZE 16
/* The request without requester data; the requester data follows it. */
#define FILESTORED_REQUEST_HEADER_SIZE 420
/* What a request block is published with (download form: header and the
 * 4-byte result; upload form: header, then 1 + the path length). */
#define FILESTORED_REQUEST_SIZE 424
/* Room for requester data in the record: the longest local path and its
 * terminator, and 4 bytes more. */
#define FILESTORED_REQUESTER_DATA_SIZE 132
/* The record as requesters hand it to each other (552 bytes). */
#define FILESTORED_RECORD_SIZE (FILESTORED_REQUEST_HEADER_SIZE + FILESTORED_REQUESTER_DATA_SIZE)

typedef struct {
    char url[FILESTORED_URL_SIZE];        /* 0: NUL-terminated */
    uint16_t port;                        /* 200: logged only */
    uint8_t reserved[60];                 /* 202 */
    char iface[FILESTORED_IFACE_SIZE];    /* 262: empty for the automatic choice */
    char localPath[FILESTORED_PATH_SIZE]; /* 278 */
} FilestoredDownloadForm;

typedef struct {
    char localPath[FILESTORED_PATH_SIZE]; /* 0 */
    char url[FILESTORED_URL_SIZE];        /* 128 */
    uint16_t port;                        /* 328: logged only */
    uint8_t reserved[60];                 /* 330 */
    char iface[FILESTORED_IFACE_SIZE];    /* 390 */
} FilestoredUploadForm;

typedef struct {
    union {
        FilestoredDownloadForm download; /* commands 1 and 10 */
        FilestoredUploadForm upload;     /* commands 3, 11 and 12 */
    } form;
    uint8_t replyWanted; /* 406: non-zero asks for a reply */
    uint8_t pad_407;
    uint32_t replyTopic;   /* 408: topic id of the reply */
    uint16_t replyCommand; /* 412 */
    uint8_t compress;      /* 414: command 3, the file is a compressed log */
    uint8_t pad_415;
    uint32_t dataLength;                          /* 416: requester data length */
    uint8_t data[FILESTORED_REQUESTER_DATA_SIZE]; /* 420: requester data (download reply: the u32 result) */
} FilestoredRequest;

/* The reply of commands 3, 11 and 12 (20 bytes and the echoed requester
 * data). */
typedef struct {
    uint32_t result;  /* 0: done */
    uint8_t compress; /* 4: echo of the request's flag */
    uint8_t pad_5[3];
    uint32_t httpStatus;                          /* 8: commands 11 and 12 */
    uint32_t dataLength;                          /* 12 */
    uint8_t data[FILESTORED_REQUESTER_DATA_SIZE]; /* 16: the requester data */
} FilestoredUploadReply;

#define FILESTORED_UPLOAD_REPLY_HEADER_SIZE 16

#define FILESTORED_CERT_TEXT_SIZE 200
#define FILESTORED_CERT_USER_SIZE 30
#define FILESTORED_CERT_PASSWORD_SIZE 30
#define FILESTORED_CERT_FILE_NAME_SIZE 128

/* The data of commands 5, 6 and 7 (392 bytes). */
typedef struct {
    char text[FILESTORED_CERT_TEXT_SIZE];          /* 0: command 5 the server address, 6 the folder on the
                                                      server, 7 the local folder; NUL-terminated */
    uint16_t port;                                 /* 200: the certificate server's (command 5) */
    char userName[FILESTORED_CERT_USER_SIZE];      /* 202 */
    char password[FILESTORED_CERT_PASSWORD_SIZE];  /* 232: a secret, never logged */
    uint16_t certType;                             /* 262: CertType (certificates_vtl.h) */
    char fileName[FILESTORED_CERT_FILE_NAME_SIZE]; /* 264 */
} s_FilestoredCertPayload;

/* Results in the replies. */
#define FILESTORED_RESULT_OK 0u
#define FILESTORED_RESULT_CANNOT_CREATE 2u
#define FILESTORED_RESULT_CANNOT_READ 4u
#define FILESTORED_RESULT_TRANSFER_FAILED 9u

#ifdef __cplusplus
}
#define FILESTORED_STATIC_ASSERT static_assert
#else
#define FILESTORED_STATIC_ASSERT _Static_assert
#endif
FILESTORED_STATIC_ASSERT(sizeof(FilestoredDownloadForm) == 406, "download form layout");
FILESTORED_STATIC_ASSERT(sizeof(FilestoredUploadForm) == 406, "upload form layout");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredDownloadForm, port) == 200, "download port at 200");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredDownloadForm, iface) == 262, "download interface at 262");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredDownloadForm, localPath) == 278, "download path at 278");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredUploadForm, url) == 128, "upload URL at 128");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredUploadForm, port) == 328, "upload port at 328");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredUploadForm, iface) == 390, "upload interface at 390");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredRequest, replyWanted) == 406, "reply flag at 406");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredRequest, replyTopic) == 408, "reply topic at 408");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredRequest, replyCommand) == 412, "reply command at 412");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredRequest, compress) == 414, "compress flag at 414");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredRequest, dataLength) == 416, "data length at 416");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredRequest, data) == FILESTORED_REQUEST_HEADER_SIZE, "data at 420");
FILESTORED_STATIC_ASSERT(sizeof(FilestoredRequest) == 552, "FilestoredRequest is 552 bytes");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredUploadReply, httpStatus) == 8, "HTTP status at 8");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredUploadReply, dataLength) == 12, "echo length at 12");
FILESTORED_STATIC_ASSERT(offsetof(FilestoredUploadReply, data) == FILESTORED_UPLOAD_REPLY_HEADER_SIZE, "echo at 16");
FILESTORED_STATIC_ASSERT(sizeof(s_FilestoredCertPayload) == 392, "s_FilestoredCertPayload is 392 bytes");
FILESTORED_STATIC_ASSERT(offsetof(s_FilestoredCertPayload, port) == 200, "certificate port at 200");
FILESTORED_STATIC_ASSERT(offsetof(s_FilestoredCertPayload, userName) == 202, "user name at 202");
FILESTORED_STATIC_ASSERT(offsetof(s_FilestoredCertPayload, password) == 232, "password at 232");
FILESTORED_STATIC_ASSERT(offsetof(s_FilestoredCertPayload, certType) == 262, "certificate type at 262");
FILESTORED_STATIC_ASSERT(offsetof(s_FilestoredCertPayload, fileName) == 264, "file name at 264");
#undef FILESTORED_STATIC_ASSERT

#endif
