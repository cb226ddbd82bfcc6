/*
 * upkeepd's public header: command codes of its topic "Process/UPKEEPD"
 * (topic id 13) that other programs send, and the records they carry.
 * Commands travel as the common message record (common_vtl.h); none is
 * answered on the topic. Records are little-endian with the byte layouts
 * asserted below.
 */
#ifndef UPKEEPD_VTL_H
#define UPKEEPD_VTL_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes on "Process/UPKEEPD" (UpkeepdCommand). */
typedef enum {
    /* No data: report the peripherals' radio frequency (IRF). */
    UPKEEPD_FREQUENCY_REQUEST = 111,
    /* No data: the periodic test period changed. */
    UPKEEPD_PERIODIC_TEST_CHANGED = 112,
    /* No data: the usage-statistics event IUS was refused by the station. */
    UPKEEPD_IUS_REFUSED = 113,
    /* No data: the ITR period changed. */
    UPKEEPD_ITR_CHANGED = 139,
    /* One byte: restart the IMH report, at once (non-zero) or after a period. */
    UPKEEPD_IMH_RESTART = 140,
    /* No data: restart radiod, then periphd (periphd asks it). */
    UPKEEPD_RESTART_RADIO = 141,
    /* S_CmdLastCfgModification: the configuration changed. */
    UPKEEPD_LAST_CFG_MODIFICATION = 142,
    /* No data: the home-care keep-alive print settings changed. */
    UPKEEPD_UART_PRINT_CHANGED = 143,
    /* No data: start the packet-capture logger (not on Hax). */
    UPKEEPD_START_PACKET_CAPTURE = 190,
    /* One byte: the messenger's new communication method (0 NTS, 1 ITS, 3 CCS). */
    UPKEEPD_COMM_METHOD_CHANGED = 195,
    /* NUL-terminated command GUID: factory reset, from the back-end. */
    UPKEEPD_FACTORY_RESET = 200,
    /* NUL-terminated command GUID: reboot, from the back-end. */
    UPKEEPD_REBOOT_REQUEST = 201,
    /* No data: a configuration update succeeded: keep the method to revert
     * to, refresh the Sigfox keep-alive, reboot a second later. */
    UPKEEPD_JSON_CONFIG_DOWNLOADED = 202,
    /* No data: the periodic reset period changed. */
    UPKEEPD_PERIODIC_RESET_CHANGED = 204,
    /* FilestoredRequest (filestored_vtl.h), download form, 552 bytes: fetch a
     * configuration document and apply it. */
    UPKEEPD_JSON_DOWNLOAD = 303,
    /* filestored's reply to the download: the request block with its result. */
    UPKEEPD_JSON_DOWNLOAD_ACK = 313,
    /* NUL-terminated path of a document the service tool delivered (filexferd). */
    UPKEEPD_JSON_IMPORT = 344,
    /* FilestoredRequest, upload form, 552 bytes: upload the configuration. */
    UPKEEPD_JSON_UPLOAD = 404,
    /* filestored's reply to the upload (FilestoredUploadReply). */
    UPKEEPD_JSON_UPLOAD_ACK = 414,
    /* filestored's answer to the firmware-versions report upload: u32 result
     * at 0, a 16-bit value at 8, the report's local path at 16. */
    UPKEEPD_FW_REPORT_UPLOADED = 415,
    /* NUL-terminated path under "/tmp/": write the configuration document
     * there (sender "SYSM_T" only). */
    UPKEEPD_JSON_EXPORT = 444,
    /* FilestoredRequest, upload form, 552 bytes: upload the system log (604)
     * or the log history archive (605). */
    UPKEEPD_LOG_UPLOAD = 604,
    UPKEEPD_LOG_HISTORY_UPLOAD = 605,
    /* filestored's replies to them (FilestoredUploadReply). */
    UPKEEPD_LOG_UPLOAD_ACK = 614,
    UPKEEPD_LOG_HISTORY_UPLOAD_ACK = 615,
    /* No data: reboot on the station's remote command 97. */
    UPKEEPD_REBOOT_REMOTE = 616,
    /* 0x500 + n: software-update command (n 1..79) or answer (n 80..112). */
    UPKEEPD_RSU_BASE = 0x500,
    /* deviceRsuApi_vtl::RsuStatus_s (deviceRsuApi_vtl.h): a peripheral manifest update's progress. */
    UPKEEPD_RSU_DEVICE_STATUS = 0x500 + 112, /* RSU_DEVICE_STATUS */
    UPKEEPD_RSU_LAST = 0x600
} UpkeepdCommand;

/* The n of a software-update code 0x500 + n. Commands (n 1..79, no data)
 * start or let an update go on; answers (n 80..112) carry the answering
 * program's data. */
typedef enum {
    /* messenger, after the station's update parameters were stored: a remote
     * update (SU type 1). */
    RSU_BEGIN_UPDATE = 1,
    /* filexferd, after the service tool delivered a package (SU type 2). */
    LSU_BEGIN_UPDATE = 2,
    /* an update of type 3 (TSU). */
    TSU_BEGIN_UPDATE = 3,
    /* the service tool's go-ahead while a distribution waits for it. */
    TSU_TOOL_GO_AHEAD = 4,
    /* messenger: the modem's firmware delta (SU type 4). */
    FOTA_BEGIN_UPDATE = 5,
    /* First answer number. */
    RSU_FIRST_ANSWER = 80,
    /* radiod's answers to its commands 8 (the version record), 9 (image
     * written, no data) and 10 (start indication set, no data). */
    RSU_RADIO_CHIP_VERSION = 80,
    RSU_RADIO_CHIP_IMAGE_WRITTEN = 81,
    RSU_RADIO_CHIP_START_INDICATION = 82,
    /* periphd's peripheral update progress (UPKEEPD_RSU_DEVICE_STATUS). */
    RSU_DEVICE_STATUS = 112,
    RSU_LAST_ANSWER = 112
} UpkeepdRsuNumber;

/* upkeepd's broadcast on "Process/ALL" after a service-tool import: the u32
 * result (0 accepted). */
#define SYS_BROADCAST_CONFIGURATION 3u
/* upkeepd's broadcast on "Process/ALL" (sender "sysmgr", no data): a software
 * distribution is about to begin; a program objects within 10 s with an
 * answer 0x500 + n (n 80..112) on "Process/UPKEEPD". */
#define SYS_BROADCAST_SW_DISTRIBUTION 2u

/* What a notice asks. */
typedef enum {
    CFG_MODIFICATION_UPDATE_TIME = 0,         /* store the time only */
    CFG_MODIFICATION_SEND_CFU = 1,            /* send the CFU event only */
    CFG_MODIFICATION_UPDATE_TIME_AND_CFU = 2, /* both */
} E_CfgModificationAction;

/* The data of command 142: 8 bytes. */
typedef struct {
    uint32_t reason; /* cfgModificationReason (shmem_status.h); upkeepd's own start-up sends 4 */
    uint32_t action; /* E_CfgModificationAction */
} S_CmdLastCfgModification;

#ifdef __cplusplus
}
#define UPKEEPD_STATIC_ASSERT static_assert
#else
#define UPKEEPD_STATIC_ASSERT _Static_assert
#endif
UPKEEPD_STATIC_ASSERT(sizeof(S_CmdLastCfgModification) == 8, "S_CmdLastCfgModification layout");
UPKEEPD_STATIC_ASSERT(offsetof(S_CmdLastCfgModification, action) == 4, "S_CmdLastCfgModification layout");
#undef UPKEEPD_STATIC_ASSERT

#endif /* UPKEEPD_VTL_H */
