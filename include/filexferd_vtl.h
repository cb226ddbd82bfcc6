/*
 * filexferd's public header: its command queue "/filexferd" (written by the
 * service port's file-transfer plug-in), the command codes of the service
 * tool's file-transfer protocol, and the certificate update request that
 * filexferd publishes on "Process/CU_TOPIC" (topic id 29) for the outside
 * certificates updater. Records are little-endian with the layouts asserted
 * below.
 */
#ifndef FILEXFERD_VTL_H
#define FILEXFERD_VTL_H

#include "certificates_vtl.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The command queue: common message records (common_vtl.h), at most two of
 * 674 bytes (a 20-byte header and at most 654 data bytes). Commands 1, 2,
 * 3, 6, 7, 8, 9 and 10 are the tool's commands (data: the command's data);
 * any other code is the tool's acknowledgement of a command the panel sent
 * (data byte 0: the acknowledged command, then the acknowledgement's data). */
#define FILEXFERD_QUEUE_NAME "/filexferd"
#define FILEXFERD_POST_OP_QUEUE_NAME "/filexferd_post_op"
#define FILEXFERD_QUEUE_MESSAGES 2
#define FILEXFERD_QUEUE_MESSAGE_SIZE 674

/* Answers of other programs on "Process/FILEXFERD_TOPIC" (topic id 34) come
 * with this command: the u32 result (vtl_error_e) at data byte 8. */
#define FILEXFERD_ANSWER_COMMAND 1

/* The maintenance protocol of the file transfer (E_PROTOCOL_TYPE). */
#define FILEXFERD_PROTOCOL 6

/* FTCommand: the file-transfer commands. */
typedef enum {
    FT_CANCEL = 1,
    FT_READ = 2,
    FT_WRITE = 3,
    FT_SELECT = 6, /* reaches the protocol as a command; no command of its own */
    FT_TRANSFER_SEGMENT = 7,
    FT_RECORD = 8,
    FT_GET_CRC_BITS = 9,
    FT_POST_OPERATION = 10,
} FTCommand;

/* The file types of a read or write request (byte 0). */
typedef enum {
    FT_FILE_CONFIGURATION = 1,
    FT_FILE_BOOT = 2,
    FT_FILE_SYSTEM_LOG = 3,
    FT_FILE_CLIENT_PUBLIC_KEY_CERTIFICATE = 4,
    FT_FILE_CA_CERTIFICATE = 5,
    FT_FILE_CLIENT_PRIVATE_KEY_CERTIFICATE = 6,
    FT_FILE_DEVEL_LOG = 7,
    FT_FILE_PUBLIC_CA_JSON_STRUCTURE = 8,
    FT_FILE_CERTIFICATES_JSON_STRUCTURE = 9,
    FT_FILE_RF_ALL_DEVICES_STATUS_JSON_FILE = 11,
} FTFileType;

/* The second byte of a response: 0 success, 2 refused, 25 failed. */
typedef enum {
    FT_ERROR_NONE = 0,
    FT_ERROR_REFUSED = 2,
    FT_ERROR_FAILED = 25,
} FTErrorCode;

/* Command 3 on "Process/CU_TOPIC": update a certificate from a file. */
#define CERT_UPDATE_COMMAND 3
#define CERT_UPDATE_DIRECTORY_SIZE 200
#define CERT_UPDATE_FILE_NAME_SIZE 128
typedef struct {
    char directory[CERT_UPDATE_DIRECTORY_SIZE]; /* with its trailing '/', NUL-terminated */
    uint8_t reserved[62];
    uint16_t certType;                         /* CertType (certificates_vtl.h) */
    char fileName[CERT_UPDATE_FILE_NAME_SIZE]; /* NUL-terminated */
} CertUpdateRequest;

#ifdef __cplusplus
}
#define FILEXFERD_STATIC_ASSERT static_assert
#else
#define FILEXFERD_STATIC_ASSERT _Static_assert
#endif
FILEXFERD_STATIC_ASSERT(sizeof(CertUpdateRequest) == 392, "CertUpdateRequest is 392 bytes");
FILEXFERD_STATIC_ASSERT(offsetof(CertUpdateRequest, certType) == 262, "certType at 262");
FILEXFERD_STATIC_ASSERT(offsetof(CertUpdateRequest, fileName) == 264, "fileName at 264");
#undef FILEXFERD_STATIC_ASSERT

#endif /* FILEXFERD_VTL_H */
