// The third state of the software update: checks the downloaded package
// (its archive must list), announces the distribution to every program and
// gives them 10 seconds of board time to object, checks that "/tmp" and
// "/customapps" can take the installation and stops the panel's programs.
// A peripheral image is renamed to its model's file name instead; a modem
// delta must be there. Neither has an authenticity check of its own.
#include "RsuProcedure.h"
#include "RsuTelitCommon.h"
#include "SystemManager.h"
#include "boardenv.h"
#include "board_seams.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "pcd_api.h"
#include "rsu-common/rsu.h"
#include "shmem.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlmqttc.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Codes kept in m_info.irsCode and handed to RSU_ReportFailure by failed(). A run starts with
// kIrsUnchanged, so a failure that sets no code of its own, such as missing shared memory or too
// little space, is reported as 5.
constexpr uint32_t kIrsBadPackage = 4;
constexpr uint32_t kIrsUnchanged = 5;
constexpr uint32_t kIrsObjection = 6;
constexpr uint32_t kIrsRenameFailed = 7;
constexpr uint32_t kObjectionWindowS = 10;
// Free space wanted as a multiple of the archive's size: a 30 MB package needs 120 MB in /tmp and
// 120 MB in /customapps.
constexpr uint64_t kSpaceFactor = 4;
constexpr uint8_t kTsuVerified = 101;
constexpr const char *kUpgradeFolder = "/customapps/versions/cp_upgrade/";
constexpr const char *kFotaDelta = "/cache/fota_redbend/__SCOMO_RB_DP";
constexpr const char *kPcdGroup = "ZEP";

// The programs stopped before a distribution, in their order.
constexpr const char *kStoppedPrograms[] = {
    "IP_NETWORK_MGR", "CLOUDLINKD", "CERT_UPDATER", "SERIALD",         "PERIPHD",         "SECURITY",
    "FRONTD",         "FILESTORED", "DIAL_MANAGER", "STUN_COM",        "LTE_NETWORK_MGR", "SMS_COMPROVIDER",
    "TCP_COMPROVIDER", "MESSENGER", "VOICE_MGR",    "FILEXFERD",       "SUPPLYD",         "SIGFOX",
};
constexpr const char *kKeptForTsu = "SERIALD";

// The archive lists with tar (the path one argument, no shell).
bool rsuImageVerification(const std::string &package)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RSU image name: %s", package.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Verification command: /bin/tar -tf %s", package.c_str());
    // Listing writes nothing, so a package that tar cannot read is turned down before the panel's
    // programs are disturbed. Only the result 0 counts; the names listed are not looked at.
    return RSU_RunTar({"-tf", package}, nullptr) == 0;
}

// The peripheral image takes its model's file name in its folder.
bool rsuImageRename(uint8_t deviceType, const char *filePath)
{
    // Both tables must know the device type. An unknown one ends in false, which Action() reports
    // as code 7.
    const auto folder = mapDeviceType2DeviceVersionDir.find(deviceType);
    const auto name = mapDeviceType2DeviceFileName.find(deviceType);
    if (folder == mapDeviceType2DeviceVersionDir.end() || name == mapDeviceType2DeviceFileName.end()) {
        return false;
    }
    // Only the last element of the stored path is used; the folder comes from the table, and the
    // image is expected there.
    const char *original = RSU_LastPathElement(filePath);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "OriginalPathAndFileName [%s%s]", folder->second.c_str(), original);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "NewlPathAndFileName [%s%s]", folder->second.c_str(), name->second.c_str());
    // An image that already has the wanted name needs no rename and counts as success.
    if (name->second == original) {
        return true;
    }
    // RSU_Rename_File answers nonzero for success, the opposite of the tar call above.
    return RSU_Rename_File(folder->second.c_str(), original, name->second.c_str()) != 0;
}

} // namespace

RsuStateVerificationAndNotification::RsuStateVerificationAndNotification()
    : State("Rsu State Verification And Notification"), m_info{kIrsUnchanged}, m_answer{}, m_answerLength(0),
      m_shm(RSU_StateSharedMemory())
{
}

// The SU type picks the path: RSU, LSU and TSU read the file path and device type from shared
// memory, while FOTA needs neither. Only SUCCESS or FAIL comes back; the code for a FAIL is left
// in m_info for failed().
int RsuStateVerificationAndNotification::Action()
{
    // Each run reports its own outcome, never an earlier run's code.
    m_info.irsCode = kIrsUnchanged;
    const uint8_t suType = RSU_GetSuType();
    if (suType == RSU_SU_TYPE_RSU || suType == RSU_SU_TYPE_LSU || suType == RSU_SU_TYPE_TSU) {
        if (m_shm == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
            return Status::FAIL;
        }
        char filePath[RSU_FILE_PATH_SIZE] = {};
        RSU_CopyField(filePath, sizeof filePath, m_shm->rsuParameters.rsu_filePath,
                      sizeof m_shm->rsuParameters.rsu_filePath);
        const uint8_t deviceType = m_shm->rsuParameters.rsu_deviceType;
        // Device type 0 is the panel itself; another value is a peripheral's and the key for the
        // two name tables. On the peripheral path there is no archive check and no announcement,
        // and no program is stopped.
        if (deviceType == 0) {
            return verifyPanelPackage(suType, RSU_LastPathElement(filePath));
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "verification success. Starting Rename downloading file... ");
        if (!rsuImageRename(deviceType, filePath)) {
            m_info.irsCode = kIrsRenameFailed;
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "File Rename fail");
            return Status::FAIL;
        }
        if (suType == RSU_SU_TYPE_TSU) {
            vtldb_updateRsuDownloadStatus(kTsuVerified);
        }
        return Status::SUCCESS;
    }
    if (suType == RSU_SU_TYPE_FOTA) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Download success. Starting image verification... ");
        if (!RSU_Is_path_exists(kFotaDelta)) {
            m_info.irsCode = kIrsBadPackage;
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "File verification fail");
            return Status::FAIL;
        }
        return announce(VTLLOG_LEVEL_PROGRESS) ? Status::SUCCESS : Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported SU type");
    return Status::FAIL;
}

// The order keeps a failure cheap: a bad archive is found before the other programs are asked, and
// lack of space before they are stopped. Nothing in this state starts them again, so stopping them
// comes last.
int RsuStateVerificationAndNotification::verifyPanelPackage(uint8_t suType, const std::string &name)
{
    const std::string package = std::string(kUpgradeFolder) + name;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Download success. starting image verification... ");
    if (!rsuImageVerification(package)) {
        m_info.irsCode = kIrsBadPackage;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "File verification fail");
        vtldb_updateTsuErrorStatus(MP_TSU_BAD_TYPE_ERROR);
        return Status::FAIL;
    }
    if (!announce(VTLLOG_LEVEL_NOTABLE)) {
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reading package size");
    struct stat properties {};
    if (stat(boardenv::path(package).c_str(), &properties) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to read properties of package file %s", package.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Package file size unknown");
        return Status::FAIL;
    }
    // The size is widened to 64 bits before the multiplication: a 1.5 GB package needs 6 GB, which
    // 32 bits cannot hold.
    const uint64_t size = static_cast<uint64_t>(properties.st_size);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Verifies available space for RSU installation (pkg size %llub, needs atleast %llub)",
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(size * kSpaceFactor));
    if (!RSU_verifyFsSpaceAvailable("/tmp", size * kSpaceFactor) ||
        !RSU_verifyFsSpaceAvailable("/customapps", size * kSpaceFactor)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not enough space for RSU installation");
        return Status::FAIL;
    }
    if (suType == RSU_SU_TYPE_TSU) {
        vtldb_updateRsuDownloadStatus(kTsuVerified);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Terminate LE910C1 applications before reboot. In process...");
    // A program that does not stop is only logged; the state still succeeds and the update goes
    // on.
    if (!terminate_LE910C1_applications_before_distribution()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Graceful shutdown:[conditional success]");
    }
    return Status::SUCCESS;
}

// True means that nobody objected. The code for an objection is set here, so callers need only
// return FAIL.
bool RsuStateVerificationAndNotification::announce(int level)
{
    VTLLOG_EXT(level, "Image Verified. Broadcast notification sent. starting in %d seconds", kObjectionWindowS);
    if (sendSystemNotification(SYS_BROADCAST_SW_DISTRIBUTION)) {
        return true;
    }
    m_info.irsCode = kIrsObjection;
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Operation aborted by another application");
    return false;
}

// Silence is consent: the receive call answers 0 when nothing arrived within the 10 seconds, and
// that gives true. A message received in that time counts as an objection, whatever its code. A
// failed publish is logged and the window still runs.
bool RsuStateVerificationAndNotification::sendSystemNotification(uint16_t command)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), 0, UPKEEPD_BROADCAST_SENDER, command, TOPIC_ALL,
                                nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Broadcast notification fail");
    }
    // Answers queued before the announcement are no objection to it.
    RSU_MailboxRecvClear();
    m_answerLength = 0;
    return RSU_NonBlockingMailboxRecvHandler(&m_answer, &m_answerLength, kObjectionWindowS) == 0;
}

bool RsuStateVerificationAndNotification::terminate_LE910C1_applications_before_distribution()
{
    const bool tsu = RSU_GetSuType() == RSU_SU_TYPE_TSU;
    bool allStopped = true;
    // A failure does not end the loop, so the remaining programs still get their turn; allStopped
    // only remembers it. The program skipped for a TSU does not count as a failure. RADIOD is not
    // in the list, because the next state still sends it requests and stops it itself.
    for (const char *name : kStoppedPrograms) {
        if (tsu && strcmp(name, kKeptForTsu) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "terminate process %s SKIPPED! (tsu)", name);
            continue;
        }
        PcdProcessName descriptor;
        pcd_setProcessName(&descriptor, kPcdGroup, name);
        if (PCD_api_terminate_process(&descriptor) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "terminate process %s OK!", name);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "terminate process %s", name);
            allStopped = false;
        }
    }
    return allStopped;
}

void RsuStateVerificationAndNotification::OnSuccess()
{
    RSU_SetSuStat(RSU_SU_STAT_DOWNLOADED, 0);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "System is ready to SU. starting distribution... ");
}

void RsuStateVerificationAndNotification::OnFail()
{
    failed("fail");
}

void RsuStateVerificationAndNotification::OnAbort()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "==================================================IN");
    failed("aborted");
}

// Shared end of OnFail() and OnAbort(): the text reads "verification fail" or "verification
// aborted". The joined string lives only until the call returns.
void RsuStateVerificationAndNotification::failed(const char *how)
{
    RSU_ReportFailure(m_info.irsCode, (std::string("verification ") + how).c_str(), false);
}
