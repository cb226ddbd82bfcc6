// The fourth state of the software update: installs what was downloaded and
// verified (RsuInstallation.h). From the moment the SU status 5 is stored
// (before the extraction) any reboot resumes at the after-reboot checks.
#include "RsuInstallation.h"
#include "RsuTelitCommon.h"
#include "SystemManager.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "kitcore_files.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "pcd_api.h"
#include "periphd_vtl.h"
#include "radiod_vtl.h"
#include "rsu-common/rsu.h"
#include "shmem.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlmqttc.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <unistd.h>

namespace {

// The waits are in seconds. kToolWaitS bounds the whole wait for the tool, the other two a single
// attempt: with kAttempts a version query can block for 3 x 10 = 30 seconds and an image transfer
// for 3 x 120 = 360.
constexpr uint32_t kToolWaitS = 30;
constexpr uint32_t kVersionWaitS = 10;
constexpr uint32_t kTransferWaitS = 120;
constexpr int kAttempts = 3;
constexpr int kIrrelevantRecords = 3;
constexpr uint32_t kSettleMs = 2000;
constexpr size_t kAtAnswerSize = 100;
constexpr const char *kSender = "RSU";
// The wildcard is expanded by the shell, so every .ipk in the folder is installed. The force
// options let the same command put an equal or older version in place, which the rollback needs.
constexpr const char *kInstall = RSU_OPKG " install --force-reinstall --force-downgrade /tmp/RSU/*.ipk";
constexpr const char *kLongLine = "=======================================================";

// The configuration change an installation records: its time only.
void recordConfigurationChange(uint32_t reason)
{
    const S_CmdLastCfgModification notice{reason, CFG_MODIFICATION_UPDATE_TIME};
    upkeepd::HandleLastCfgModification(&notice);
}

} // namespace

// Asks radiod for something and tells it how to answer: the request carries the reply's command
// number and topic, and optionally an image path. The base is added to the reply code here, while
// radioChipRequest() compares the mailbox record with the bare code. Returns the publish result, 0
// for success.
int RSU_PublishRadioChipRequest(uint16_t command, uint32_t replyCode, const char *imagePath)
{
    uint8_t request[RADIOD_REPLY_REQUEST_PATH_SIZE] = {};
    const uint16_t reply = static_cast<uint16_t>(UPKEEPD_RSU_BASE + replyCode);
    const uint32_t topic = TOPIC_UPKEEPD;
    memcpy(request + RADIOD_REPLY_COMMAND_AT, &reply, sizeof reply);
    memcpy(request + RADIOD_REPLY_TOPIC_AT, &topic, sizeof topic);
    uint32_t length = RADIOD_REPLY_REQUEST_SIZE;
    if (imagePath != nullptr) {
        const size_t pathLength = strlen(imagePath);
        // The longest path taken is one character shorter than the room, which leaves space for
        // its ending zero from the zero-filled buffer. A longer one gives -1 and nothing is
        // published.
        if (pathLength >= RSU_RADIO_CHIP_PATH_ROOM) {
            return -1;
        }
        memcpy(request + RADIOD_REPLY_PATH_AT, imagePath, pathLength);
        length = RADIOD_REPLY_REQUEST_PATH_SIZE;
    }
    return vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_RF_MANAGER), length, kSender, command, TOPIC_RF_MANAGER,
                                   request);
}

// Finds "ZEP - " in opkg's list and takes everything after it less the last character, the
// newline: "ZEP - 1.2.3" gives "1.2.3". This relies on that entry being the last line of the
// output. An empty result means that the command failed or no version was found.
std::string ReadTelitVersionFromOPKG()
{
    const std::string command = RSU_OPKG " list-installed";
    std::string output;
    int status = 0;
    exec_and_read_from_shell(command, output, &status);
    if (status != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed command execution from shell");
        output.clear();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Execution command '%s' output:\n%s", command.c_str(), output.c_str());
    const size_t at = output.find("ZEP - ");
    std::string version;
    if (at != std::string::npos) {
        version = output.substr(at + 6);
        if (!version.empty()) {
            version.pop_back();
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\n*** Telit Version is : %s ***\n\n", version.c_str());
    return version;
}

bool RSU_ReadInstalledModemVersion(std::string &installed)
{
    installed = ReadTelitVersionFromOPKG();
    if (installed.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "package manager could not read version");
        return false;
    }
    return true;
}

// Logs the text line by line. A final newline adds no empty line, because it leaves at equal to
// the size and ends the loop; empty text logs nothing. text must not be null, since a std::string
// is built from it.
void RSU_LogPackageLines(int level, const char *text)
{
    const std::string all(text);
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        VTLLOG_EXT(level, "                           %s",
                   all.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
        at = end == std::string::npos ? all.size() : end + 1;
    }
}

// Takes what lies between the first underscore and the last ".ipk": in "panel_1.2.3.ipk" they are
// at 5 and 11, so 11 - 5 - 1 = 5 characters, "1.2.3". A name that lacks either, or has the
// underscore behind the ending, gives false and leaves version alone. "a_.ipk" gives true with an
// empty version.
bool RSU_ModemVersionFromName(const std::string &name, std::string &version)
{
    const size_t start = name.find('_');
    const size_t end = name.rfind(".ipk");
    if (start == std::string::npos || end == std::string::npos || end < start + 1) {
        return false;
    }
    version = name.substr(start + 1, end - start - 1);
    return true;
}

RsuStateVersionsDistribution::RsuStateVersionsDistribution(RsuComponentNames &componentNames)
    : State("Rsu State Version Distribution"), m_info{RSU_IRS_UNKNOWN}, m_shm(RSU_StateSharedMemory()),
      m_componentNames(componentNames), m_installed{}, m_fresh{}, m_chip{}, m_imageTransferred(false),
      m_rollbackModem(false), m_rollbackRadioChip(false)
{
}

// A FOTA is left to the modem, a peripheral image is handed to periphd and a panel package is
// installed here. ABORT covers two cases, no go-ahead from the tool and a device update handed
// over, so it is not in itself an error.
int RsuStateVersionsDistribution::Action()
{
    // Each run reports its own outcome.
    m_info.irsCode = RSU_IRS_UNKNOWN;
    m_rollbackModem = false;
    const uint8_t suType = RSU_GetSuType();
    if (suType == RSU_SU_TYPE_FOTA) {
        return startFota();
    }
    if (suType != RSU_SU_TYPE_RSU && suType != RSU_SU_TYPE_LSU && suType != RSU_SU_TYPE_TSU) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported SU type");
        return Status::FAIL;
    }
    if (m_shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        return Status::FAIL;
    }
    char filePath[RSU_FILE_PATH_SIZE] = {};
    RSU_CopyField(filePath, sizeof filePath, m_shm->rsuParameters.rsu_filePath,
                  sizeof m_shm->rsuParameters.rsu_filePath);
    const uint8_t deviceType = m_shm->rsuParameters.rsu_deviceType;
    if (suType == RSU_SU_TYPE_TSU) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Waiting for a command to continue...");
        // Asked before the package is extracted or the distributing status is set, so a tool that
        // stays silent leaves no half-done installation behind.
        if (!wait_for_cmd_from_tool()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No request arrived - rejected");
            vtldb_updateErrorStatus(2);
            return Status::ABORT;
        }
    }
    if (deviceType != 0) {
        // periphd runs the device's update itself; nothing is awaited.
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), 1, kSender, PERIPHD_START_RSU,
                                    TOPIC_DEVICE_MANAGER, &deviceType) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "send request to Device manager to set RSU bit fail");
            return Status::FAIL;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Finish State Machine for Device RSU");
        return Status::ABORT;
    }
    return installPanelPackage(filePath);
}

// Until the opkg call the installed modem package is untouched, so earlier failures leave
// m_rollbackModem false; from that call on a failure sets it and OnFail() brings the backup
// package back. A step that sets no irsCode is reported as RSU_IRS_UNKNOWN.
int RsuStateVersionsDistribution::installPanelPackage(const char *filePath)
{
    // From here on a reboot resumes at the after-reboot checks.
    RSU_SetSuStat(RSU_SU_STAT_DISTRIBUTING, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Extracting archive package...");
    if (!execImageExtractionFrom(RSU_UPGRADE_DIR, RSU_LastPathElement(filePath))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Archive extraction fail");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Verifying package validity...");
    // Receives m_info for its failure code and the two version tables that
    // execCC1352Installation() compares, so it must run before that.
    if (!verifyPackageValidity(m_info, m_componentNames, m_installed, m_fresh)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Package verification fail 0x%x", m_info.irsCode);
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Copying manifest file to upgrade dir...");
    if (RSU_Move_File(RSU_UPGRADE_DIR, RSU_TEMP_DIR, "manifest.json") == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Copy manifest file from RSU_TEMP_DIR to RSU_UPGRADE_DIR fail");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Flashing CC1352 image...");
    // The chip gets its image before the modem package is touched, but its boot indication only
    // after the modem step has succeeded. A failed modem installation therefore sends no
    // indication.
    m_imageTransferred = false;
    if (!execCC1352Installation(m_imageTransferred)) {
        m_info.irsCode = RSU_IRS_RADIO_CHIP;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Communication with CC1352 failed");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "==================  installing telit package... ================");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Backing up database...");
    // The copy is of a closed database: this process's connection goes first
    // (the next access opens it again); written beside, synced, renamed.
    vtldb_close();
    // First the target, then the source. The copy must be made before opkg runs, because
    // rollbackAction() puts the database back from it.
    if (vtlutils_replaceFileWith(RSU_DB_ROLLBACK, VTLDB_PATH) != 0) {
        m_info.irsCode = RSU_IRS_MODEM;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cretaion of DB rollback fails");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Installing Telit package...");
    if (!execTelitInstallation(false)) {
        m_rollbackModem = true;
        m_info.irsCode = RSU_IRS_MODEM;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Telit installation failed, rolling back Telit");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "CC1352 allow setting indication bit %s",
               m_imageTransferred ? "true" : "false");
    if (!m_imageTransferred) {
        return Status::SUCCESS;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Set boot indication to CC1352. Configuring...");
    if (set_startRsuIndication_CC1352()) {
        return Status::SUCCESS;
    }
    // The modem step is already done at this point, so it has to be taken back as well: the chip
    // has not confirmed the start indication.
    m_rollbackModem = true;
    m_info.irsCode = RSU_IRS_RADIO_CHIP;
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Setting boot indication to CC1352 failed, rolling back Telit");
    return Status::FAIL;
}

// True only for the go-ahead code. A timeout or receive error ends the wait, and so does the third
// other record: the counter goes 1, 2, 3 and 3 >= 3 gives false, even with time left.
bool RsuStateVersionsDistribution::wait_for_cmd_from_tool()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "CP");
    // One bound for the whole wait: irrelevant records do not extend it.
    const uint64_t deadline = board_waitDeadline(kToolWaitS * 1000u);
    int irrelevant = 0;
    for (;;) {
        RsuMailboxRecord record{};
        const ssize_t length = board_mqReceiveUntil(rsu_event_mq.load(), reinterpret_cast<char *>(&record),
                                                    sizeof record, nullptr, deadline);
        if (length < 0) {
            return false;
        }
        if (record.code == TSU_TOOL_GO_AHEAD) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Intercepted the call to install pack");
            return true;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Irelevant command received: readBytes %d resp.cmd %d", static_cast<int>(length),
                   static_cast<int>(record.code));
        if (++irrelevant >= kIrrelevantRecords) {
            return false;
        }
    }
}

// One request and its answer, tried up to three times. A failed publish, silence and a wrong reply
// code each use up one attempt. receivedFormat may be null; otherwise it is a printf format and
// must take exactly one int. reply is meaningful only after true.
bool RsuStateVersionsDistribution::radioChipRequest(uint16_t command, uint32_t replyCode, const char *imagePath,
                                                    uint32_t waitSeconds, const char *receivedFormat,
                                                    RsuMailboxRecord &reply)
{
    // A path that does not fit the request never will: no attempt.
    if (imagePath != nullptr && strlen(imagePath) >= RSU_RADIO_CHIP_PATH_ROOM) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Image path too long for the request (%zu bytes): %s", strlen(imagePath),
                   imagePath);
        return false;
    }
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Attempt #%d", attempt);
        // Drops what is still queued, such as a late answer to the attempt before, which would
        // otherwise be taken for the answer to this one.
        RSU_MailboxRecvClear();
        const int published = RSU_PublishRadioChipRequest(command, replyCode, imagePath);
        if (published != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish returned error %s",
                       vtl_getErrorString(static_cast<uint32_t>(published)));
            continue;
        }
        ssize_t length = 0;
        reply = RsuMailboxRecord{};
        if (RSU_NonBlockingMailboxRecvHandler(&reply, &length, waitSeconds) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq recv failed");
            continue;
        }
        if (receivedFormat != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, receivedFormat, static_cast<int>(reply.code));
        }
        if (reply.code != replyCode) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "readBytes %d resp.cmd %d", static_cast<int>(length),
                       static_cast<int>(reply.code));
            continue;
        }
        return true;
    }
    return false;
}

bool RsuStateVersionsDistribution::read_curr_version_from_CC1352()
{
    RsuMailboxRecord reply{};
    if (!radioChipRequest(RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352, RSU_RADIO_CHIP_VERSION, nullptr,
                          kVersionWaitS, nullptr, reply)) {
        return false;
    }
    // The reply is copied byte for byte, so its data must have the layout of m_chip and be at
    // least that large.
    memcpy(&m_chip, reply.data, sizeof m_chip);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fetched CC1352 version Major %d Minor %d Patch %d", m_chip.major, m_chip.minor,
               m_chip.patch);
    return true;
}

// Only the path travels in the message, not the image, so the file has to stay in RSU_TEMP_DIR
// until the answer is in.
bool RsuStateVersionsDistribution::flash_version_image_to_CC1352()
{
    const std::string image = std::string(RSU_TEMP_DIR) + m_componentNames[CP_VERSION_CC1352];
    RsuMailboxRecord reply{};
    return radioChipRequest(RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, RSU_RADIO_CHIP_IMAGE_WRITTEN,
                            image.c_str(), kTransferWaitS, "Received response: %d", reply);
}

bool RsuStateVersionsDistribution::set_startRsuIndication_CC1352()
{
    RsuMailboxRecord reply{};
    return radioChipRequest(RADIOD_MQTT_API_CMD_TYPE_SET_START_RSU_BOOTLOADER, RSU_RADIO_CHIP_START_INDICATION, nullptr,
                            kTransferWaitS, "Received response: %d \n", reply);
}

// Brings the chip to the package's version or finds that it already has it. Both return true;
// imageTransferred tells them apart and is set only after the transfer was answered. A skip leaves
// it as it was, so the caller clears it first.
bool RsuStateVersionsDistribution::execCC1352Installation(bool &imageTransferred)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "-> Getting version CC1352 ...");
    if (!read_curr_version_from_CC1352()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "read_curr_version_from_CC1352");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "-> Verify current version of CC1352 ...");
    const rsu_versionStructure &installed = m_installed[CP_VERSION_CC1352];
    const rsu_versionStructure &fresh = m_fresh[CP_VERSION_CC1352];
    // The chip's own answer is first held against the installed version. Only if they agree can
    // that version stand for the chip in the comparison with the package. If they differ, the
    // image is sent even when installed and fresh are equal.
    if (isCustomerFacingVersionEqual(m_chip, installed)) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   RSU_PROGRESS "-> Checking update necessity CC1352 from version %d.%d.%d.%d.%d.%d to version "
                                "%d.%d.%d.%d.%d.%d ...",
                   installed.major, installed.minor, installed.patch, installed.submajor, installed.subminor,
                   installed.subpatch, fresh.major, fresh.minor, fresh.patch, fresh.submajor, fresh.subminor,
                   fresh.subpatch);
        if (installed == fresh) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       RSU_PROGRESS "-> CC1352 already has version %d.%d.%d.%d.%d.%d, software update is not "
                                    "required, update is skipped...",
                       fresh.major, fresh.minor, fresh.patch, fresh.submajor, fresh.subminor, fresh.subpatch);
            return true;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "-> Software update required for CC1352. Uploading...");
    if (!flash_version_image_to_CC1352()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "flash_version_image_to_CC1352");
        return false;
    }
    imageTransferred = true;
    return true;
}

// False stands for different as well as for unknown, so the package is installed when either
// version cannot be read. The comparison is of plain text: "1.2.3" and "1.02.3" differ.
bool RsuStateVersionsDistribution::verify_LE910C1_versionIdentical()
{
    std::string installed;
    if (!RSU_ReadInstalledModemVersion(installed)) {
        return false;
    }
    const std::string &name = m_componentNames[CP_VERSION_LE910C1];
    std::string manifest;
    if (!RSU_ModemVersionFromName(name, manifest)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to extract the version from: %s", name.c_str());
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               RSU_PROGRESS "-> Checking update necessity LE910C1 from version %s to version %s ...", installed.c_str(),
               manifest.c_str());
    if (installed == manifest) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Telit version are not identical, manifest ver: '%s', currently installed ver: '%s'", manifest.c_str(),
               installed.c_str());
    return false;
}

// With force the version comparison is left out. The rollback needs that: the comparison uses the
// new package's name, so once that package is installed the versions would match and the backup
// would be skipped.
bool RsuStateVersionsDistribution::execTelitInstallation(bool force)
{
    if (!force && verify_LE910C1_versionIdentical()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Telit does not need upgrade, versions are identical, skipping...");
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "cmd: %s", kInstall);
    const uint8_t suType = RSU_GetSuType();
    uint32_t reason = REASON_LOCAL_TOOLS;
    if (suType == RSU_SU_TYPE_RSU || suType == RSU_SU_TYPE_FOTA) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update CFU after a CP update via RSU.");
        reason = REASON_POSESO;
    } else if (suType == RSU_SU_TYPE_LSU || suType == RSU_SU_TYPE_TSU) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update CFU after a CP update via MP or FP.");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unknown SU type (%d)", suType);
    }
    // Recorded before the close: a database access after vtldb_close() would open the connection
    // again while opkg is working.
    recordConfigurationChange(reason);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "manually closing database before panel installation");
    vtldb_close();
    std::string output;
    return exec_and_read_from_shell(kInstall, output);
}

// Brings back the backup package and then the database copy. The first checked step that fails
// ends it with false, so the old database returns only after the old package is in place.
bool RsuStateVersionsDistribution::rollbackAction()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Clearing temporary dir for rollback...");
    // The install command takes every .ipk in its folder, so the failed package has to go before
    // the backup is extracted.
    if (RSU_RemoveDirectory(RSU_TEMP_DIR) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU_RemoveDirectory()");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Removing hashes files from temporary dir...");
    RSU_RemoveHashesFiles();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Extracting backup Telit package...");
    if (!execImageExtractionFrom(RSU_BACKUP_DIR, "*.tgz")) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Extracting rollback image fail");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Rolling back Telit package...");
    if (!execTelitInstallation(true)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to rollback Telit version ");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Clearing corrupted Telit package from upgrade dir...");
    if (RSU_ClearDirectory(RSU_UPGRADE_DIR) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, " Fail cleaingn upgrade dir");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Restoring database...");
    // Whole or not at all: written beside the database, synced, renamed.
    vtldb_close();
    if (vtlutils_replaceFileWith(VTLDB_PATH, RSU_DB_ROLLBACK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Restore DB fails");
        return false;
    }
    return true;
}

// Hands the update to the modem. A failure to note the version or copy the opkg configuration is
// only logged; a refused AT command gives FAIL. m_info is not set here, so that failure is
// reported as RSU_IRS_UNKNOWN.
int RsuStateVersionsDistribution::startFota()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kLongLine);
    char version[RSU_FW_VERSION_SIZE] = {};
    char packages[RSU_FW_PACKAGES_SIZE] = {};
    RSU_GetFirmwareVersionAT(version, sizeof version, packages, sizeof packages);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "CURRENT TELIT FW VERSION : %s", version);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "                           ----------------------------");
    RSU_LogPackageLines(VTLLOG_LEVEL_PROGRESS, packages);
    try {
        kitcore::replaceFile(boardenv::path(RSU_FOTA_PREVIOUS_VERSION), version, 0644);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to write %s: %s", RSU_FOTA_PREVIOUS_VERSION, e.what());
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Backing up opkg");
    if (vtlutils_replaceFileWith(RSU_OPKG_CONF_BACKUP, RSU_OPKG_CONF) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to backup opkg file: %s", RSU_OPKG_CONF);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kLongLine);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "FOTA is starting now ...");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kLongLine);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "AT command  : AT#OTAUP=2");
    char answer[kAtAnswerSize] = {};
    if (RSU_SendATCommand("AT#OTAUP=2\r", answer, sizeof answer, true) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "AT response : %s", answer);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT command \"AT#OTAUP=2\" failed");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "REBOOT CP after CP update. Reboot reason: %d", RSU_REBOOT_REASON);
    // Set only once the modem has accepted the command, so a refusal does not mark the panel as
    // distributing. All of it must be in place before returning, because the modem then reboots on
    // its own.
    vtldb_updatePanelRebootReason(RSU_REBOOT_REASON);
    recordConfigurationChange(REASON_POSESO);
    RSU_SetSuStat(RSU_SU_STAT_DISTRIBUTING, 1);
    RSU_SetSuType(RSU_SU_TYPE_FOTA, 1);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "AT response : %s", answer);
    return Status::SUCCESS;
}

// RADIOD goes last: the verification state leaves it running because the chip requests and the
// watchdog pulse go through it.
bool RsuStateVersionsDistribution::terminate_LE910C1_applications_before_reboot()
{
    PcdProcessName descriptor;
    pcd_setProcessName(&descriptor, "ZEP", "RADIOD");
    if (PCD_api_terminate_process(&descriptor) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "terminate process RADIOD OK!");
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "terminate process RADIOD");
    return false;
}

// The order matters: the pulse passes through RADIOD, and the two seconds give it time to get
// there before RADIOD is stopped. Failures are only logged.
void RsuStateVersionsDistribution::OnSuccess()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[RSU ZEP_HW] =========== feed watch dog --->>> CC1352 ==========");
    const int published =
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_RF_MANAGER), 0, kSender,
                                RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE, TOPIC_RF_MANAGER, nullptr);
    if (published != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[ZEP_HW] Watchdog Pulse error, failed to send MQTT to RADIOD, returned %d\n",
                   published);
    }
    board_sleepMs(kSettleMs);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Terminate LE910C1 applications before reboot. In process...");
    if (!terminate_LE910C1_applications_before_reboot()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Graceful shutdown:[conditional success]");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Proceed to initialization and recovery");
}

// The four supported types end in a reboot, even if nothing had been changed yet; an unsupported
// one only has its SU status reset. A FOTA sends its event at once, while the others set the code
// before the reboot. A failed rollback does not hold the reboot back.
void RsuStateVersionsDistribution::OnFail()
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail: Distribution error");
    const uint8_t suType = RSU_GetSuType();
    if (suType == RSU_SU_TYPE_FOTA) {
        MESSENGER_SendIRSEvent(m_info.irsCode, 0, 1, RSU_IRS_SESSION);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Going to reboot the system. Reboot reason: %d", RSU_REBOOT_REASON);
        RSU_Reboot(RSU_REBOOT_DELAY_S, RSU_REBOOT_REASON, 10, "System reboot after failed RSU.", false);
        return;
    }
    if (suType == RSU_SU_TYPE_RSU || suType == RSU_SU_TYPE_LSU || suType == RSU_SU_TYPE_TSU) {
        if (m_rollbackModem) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "----- Rolling back to the last successfully installed Telit package -----");
            if (!rollbackAction()) {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "TELIT ROLLBACK FAILED");
            }
        }
        // No step sets m_rollbackRadioChip: a radio-chip rollback is not made.
        if (access(boardenv::path(RSU_DB_ROLLBACK).c_str(), F_OK) == 0 &&
            unlink(boardenv::path(RSU_DB_ROLLBACK).c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Rollback DB was not deleted");
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Rebooting, then proceed to initialization and recovery");
        // The cast keeps one byte: a code of 256 would become 0, so codes must stay below that.
        RSU_SetSuIRSn(static_cast<uint8_t>(m_info.irsCode), 1);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Going to reboot the system. Reboot reason: %d", RSU_REBOOT_REASON);
        RSU_Reboot(RSU_REBOOT_DELAY_S, RSU_REBOOT_REASON, 0, "System reboot after RSU.", false);
        return;
    }
    RSU_ResetSuStat(0);
}

// For a panel TSU without the tool's go-ahead, the reboot brings back the programs that the
// verification state stopped. A peripheral's run stopped none, so resetting the status is enough.
void RsuStateVersionsDistribution::OnAbort()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RSU Destribution aborted");
    if (RSU_GetSuType() == RSU_SU_TYPE_TSU && m_shm != nullptr && m_shm->rsuParameters.rsu_deviceType == 0) {
        RSU_Reboot(RSU_REBOOT_DELAY_S, RSU_REBOOT_REASON, 0, "System reboot after aborted TSU.", false);
        return;
    }
    RSU_ResetSuStat(0);
}
