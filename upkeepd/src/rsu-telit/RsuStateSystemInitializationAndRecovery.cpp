// The last state of the software update, run at the start after an
// installation's reboot (RsuInstallation.h): a stored failure is reported;
// otherwise what runs is checked against the new package's manifest, which
// then becomes the backup package. The outcome goes to the station once the
// messenger runs; without it the status word stays, and the next start runs
// this state again.
#include "Exchanges.h"
#include "Manifest.h"
#include "RsuInstallation.h"
#include "RsuTelitCommon.h"
#include "board_seams.h"
#include "boardenv.h"
#include "kitcore_files.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "pcd_api.h"
#include "radiod_vtl.h"
#include "rsu-common/rsu.h"
#include "shmem.h"
#include "upkeepd_vtl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

// With a wait of 2 s per reply, 20 attempts spend at most about 40 s waiting for the radio chip's
// answer.
constexpr int kVersionAttempts = 20;
constexpr uint32_t kCheckWaitS = 2;
// 300 rounds of 1000 ms let a process take about five minutes to come up.
constexpr int kStartupRounds = 300;
constexpr uint32_t kRoundMs = 1000;
constexpr const char *kResultLine = "====================================================================";

struct AwaitedProcess {
    const char *name;
    const char *waiting;
    const char *running;
    const char *givenUp;
};
// checkPCDstartupCond indexes this table with the CP_VERSION_ constants and checks the index only
// against CP_VERSIONS. The entries must therefore keep the order of those constants, with one
// entry for each.
const AwaitedProcess kAwaited[] = {
    {"MDL", "Waiting for MDL to begin its run", "MDL is up and running",
     "MDL application could not be detected, return failure"},
    {"MESSENGER", "Waiting for MESSENGER to begin its run", "MESSENGER is up and running",
     "MESSENGER application could not be detected, return failure"},
    {"RADIOD", "Waiting for RF Manager to begin its run", "RF Manager is up and running",
     "RF Manager application could not be detected, return failure"},
};

// The first line of a board file; false when it cannot be opened.
bool firstLine(const char *path, std::string &line)
{
    // An empty file still counts as opened: the result is true and line is empty. If the file
    // cannot be opened, line keeps what it held before.
    std::ifstream in(boardenv::path(path));
    if (!in) {
        return false;
    }
    std::getline(in, line);
    return true;
}

} // namespace

// The shared area may be null here. The methods that read it test for that and then treat the
// update as one of the panel itself.
RsuStateSystemInitializationAndRecovery::RsuStateSystemInitializationAndRecovery()
    : State("Rsu State System Initialization And Recovery"),
      m_shm(RSU_StateSharedMemory()), m_versions{}, m_info{RSU_IRS_UNKNOWN}
{
}

// A modem update is judged by its result files alone, and a peripheral update succeeds without
// further checks. For the panel the order matters: a failure stored before the reboot comes first,
// the manifest must be read before the versions it supplies are compared, and the backup is
// touched only after both versions are confirmed.
int RsuStateSystemInitializationAndRecovery::Action()
{
    m_info.irsCode = RSU_IRS_UNKNOWN;
    const uint8_t suType = RSU_GetSuType();
    if (suType == RSU_SU_TYPE_FOTA) {
        return checkFOTAinstalationResult() ? Status::SUCCESS : Status::FAIL;
    }
    if (suType != RSU_SU_TYPE_RSU && suType != RSU_SU_TYPE_LSU && suType != RSU_SU_TYPE_TSU) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported SU type");
        return Status::FAIL;
    }
    // A nonzero device type means the update was for a peripheral, so there is no panel manifest
    // or installed panel version to compare.
    if (m_shm != nullptr && m_shm->rsuParameters.rsu_deviceType != 0) {
        return Status::SUCCESS;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Checking installation IRS message...");
    if (!checkDistributionIRS(m_info)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Installation before reboot yeilded IRS error, distribution fail!");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Parsing Manifest after reboot ...");
    // The manifest is still in the upgrade directory at this point, because the files move to the
    // backup only at the end.
    if (!readManifest(RSU_UPGRADE_DIR "manifest.json")) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parsing Manifest after reboot fail");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "LE190C1 version verification...");
    if (!verify_LE910C1_versionInstalled()) {
        m_info.irsCode = RSU_IRS_MODEM;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LE190C1 version verification fail");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "CC1352 startup condition verification...");
    // The radio chip's version is requested through a running process, so the wait for it has to
    // come before the version check.
    if (!checkPCDstartupCond(CP_VERSION_CC1352)) {
        m_info.irsCode = RSU_IRS_RADIO_CHIP;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CC1352 startup condition fail");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "CC1352 version verification ...");
    if (!verify_CC1352X_versionInstalled()) {
        m_info.irsCode = RSU_IRS_RADIO_CHIP;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CC1352 version verification fail");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Clearing Back-Up directory ...");
    // Emptying the backup first keeps files of the older package from mixing with the new one. As
    // this follows the version checks, a failed verification leaves the old backup in place. A
    // return of 0 means failure.
    if (RSU_ClearDirectory(RSU_BACKUP_DIR) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Clear Back-Up directory fail");
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, RSU_PROGRESS "Moving files to Back-Up directory ...");
    std::error_code error;
    bool moved = true;
    // If the directory cannot be opened, the error-code form of the iterator yields no entries
    // instead of throwing, and the test after the loop turns the error into a failure.
    for (const auto &entry : std::filesystem::directory_iterator(boardenv::path(RSU_UPGRADE_DIR), error)) {
        const std::string name = entry.path().filename().string();
        // After the first failed move the && skips the remaining ones, so they stay in the upgrade
        // directory.
        moved = moved && RSU_Move_File(RSU_BACKUP_DIR, RSU_UPGRADE_DIR, name.c_str()) != 0;
    }
    if (error || !moved) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Moving files to Back-Up directory fail");
        return Status::FAIL;
    }
    // This only writes the log; a manifest that cannot be read does not turn the finished update
    // into a failure.
    printJsonFileManifestSuccess(RSU_OLD_MANIFEST);
    return Status::SUCCESS;
}

// Fetches the code the distribution stored before the reboot. Zero lets the checks go on; any
// other value stays in information, where OnFail picks it up for the report.
bool RsuStateSystemInitializationAndRecovery::checkDistributionIRS(RSUInformation &information)
{
    information.irsCode = RSU_GetSuIRSn();
    if (information.irsCode == 0) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "During distribution, IRS was set to 0x%x", information.irsCode);
    return false;
}

// Fills m_componentNames and m_versions, which the two version checks read afterwards. A missing
// file, a refusal by the parser and an exception all come out as false.
bool RsuStateSystemInitializationAndRecovery::readManifest(const char *path)
{
    // Testing for the file separately puts the system's reason into the log, apart from errors in
    // the manifest's content.
    if (access(boardenv::path(path).c_str(), F_OK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "access %s filepath: '%s'", strerror(errno), path);
        return false;
    }
    // Exceptions from the parser end here, so a damaged manifest fails the state instead of
    // unwinding through the procedure thread.
    try {
        if (!parseJsonFileManifest(path, m_componentNames, m_versions, MANIFEST_COMPONENTS_ONLY)) {
            return false;
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error reading manifest %s: %s", path, e.what());
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LE910C1:%s. CC1352:%s.", m_componentNames[CP_VERSION_LE910C1].c_str(),
               m_componentNames[CP_VERSION_CC1352].c_str());
    return true;
}

bool RsuStateSystemInitializationAndRecovery::verify_LE910C1_versionInstalled()
{
    std::string installed;
    // A version that cannot be read counts as not installed, and nothing is compared.
    if (!RSU_ReadInstalledModemVersion(installed)) {
        return false;
    }
    // The exact version of the file name, as the distribution compares it:
    // a text that merely occurs in the name is no match.
    const std::string &name = m_componentNames[CP_VERSION_LE910C1];
    std::string manifest;
    // The comparison runs only if the file name yielded a version, so two empty texts cannot pass
    // as a match.
    if (RSU_ModemVersionFromName(name, manifest) && manifest == installed) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Telit installed version: %s", installed.c_str());
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed telit update, manifest ver: '%s', currently installed ver: '%s'",
               name.c_str(), installed.c_str());
    return false;
}

// Asks the radio chip for its version and compares it with the manifest's. Only a failed exchange
// is repeated; the first proper answer decides the result.
bool RsuStateSystemInitializationAndRecovery::verify_CC1352X_versionInstalled()
{
    const rsu_versionStructure &expected = m_versions[CP_VERSION_CC1352];
    for (int attempt = 0; attempt < kVersionAttempts; ++attempt) {
        if (RSU_PublishRadioChipRequest(RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352, RSU_RADIO_CHIP_VERSION,
                                        nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "send request to rf manager failed");
            continue;
        }
        RsuMailboxRecord reply{};
        ssize_t length = 0;
        if (RSU_NonBlockingMailboxRecvHandler(&reply, &length, kCheckWaitS) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "wait for response from rf manager failed");
            continue;
        }
        // A record with another code is not the awaited answer. It is discarded and uses up one of
        // the attempts.
        if (reply.code != RSU_RADIO_CHIP_VERSION) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "verify response validity failed");
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "-------------  Fetched after RSU CC1352 version: Major %d Minor %d Patch %d --------------",
                   reply.data[0], reply.data[1], reply.data[2]);
        // All three numbers must be equal, so 1.2.4 fails against an expected 1.2.3 although it is
        // newer.
        if (reply.data[0] == expected.major && reply.data[1] == expected.minor && reply.data[2] == expected.patch) {
            return true;
        }
        // A proper answer with a different version is final, so the remaining attempts are not
        // used.
        break;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "CC1352 version not installed");
    return false;
}

// Polls the process monitor once a second until the process chosen by the index is running. It
// blocks the calling thread for up to about five minutes, both from Action and from OnSuccess and
// OnFail.
bool RsuStateSystemInitializationAndRecovery::checkPCDstartupCond(int which)
{
    if (which < 0 || which >= CP_VERSIONS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "checkCC1352XStartupCond() invalid cpVersions_t value %d", which);
        return false;
    }
    const AwaitedProcess &process = kAwaited[which];
    PcdProcessName descriptor;
    pcd_setProcessName(&descriptor, "ZEP", process.name);
    for (int round = 0; round < kStartupRounds; ++round) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", process.waiting);
        int state = -1;
        // An error from the monitor ends the wait at once; only a process that is known but not
        // yet running is given more time.
        if (PCD_api_get_rule_state(&descriptor, &state) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in PCD");
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s", process.givenUp);
            return false;
        }
        if (state == PCD_PROCESS_RUNNING) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", process.running);
            return true;
        }
        board_sleepMs(kRoundMs);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s", process.givenUp);
    return false;
}

// Only the result code decides the return value. The result text, the versions and the package
// list are gathered for the log.
bool RsuStateSystemInitializationAndRecovery::checkFOTAinstalationResult()
{
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "================= CHECKING FOTA INSTALATION RESULT =================");
    // This value stays if the result file is missing, so a missing file counts as a failed update.
    long code = -1;
    std::string line;
    if (!firstLine(RSU_FOTA_RESULT_CODE, line)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s : <file not exists!>", RSU_FOTA_RESULT_CODE);
    } else {
        // strtol reports overflow only through errno and does not clear it on success, so an older
        // value must be removed first.
        errno = 0;
        char *end = nullptr;
        const long value = strtol(line.c_str(), &end, 10);
        // Text without leading digits and values outside the int range become -1, while anything
        // after the number is ignored. An empty line gives -1, "12" gives 12, and "0 done" gives 0
        // and counts as success.
        code = (end == line.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) ? -1 : value;
        if (code == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s : \"%s\" - SUCCEEDED", RSU_FOTA_RESULT_CODE, line.c_str());
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s : \"%s\" - FAILED!", RSU_FOTA_RESULT_CODE, line.c_str());
        }
    }
    std::ifstream text(boardenv::path(RSU_FOTA_RESULT_TEXT));
    if (!text) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s : <file not exists!>", RSU_FOTA_RESULT_TEXT);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s :", RSU_FOTA_RESULT_TEXT);
        // Runs of empty lines are logged as a single one: "a", two empty lines and "b" come out as
        // "a", one empty line and "b".
        bool previousEmpty = false;
        while (std::getline(text, line)) {
            if (!line.empty() || !previousEmpty) {
                VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", line.c_str());
            }
            previousEmpty = line.empty();
        }
    }
    char current[RSU_FW_VERSION_SIZE] = {};
    char packages[RSU_FW_PACKAGES_SIZE] = {};
    RSU_GetFirmwareVersionAT(current, sizeof current, packages, sizeof packages);
    std::string previous;
    // The result is not needed: without the file the previous version is empty and the log line
    // simply shows nothing before the arrow.
    firstLine(RSU_FOTA_PREVIOUS_VERSION, previous);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kResultLine);
    if (code == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "FOTA INSTALATION RESULT  : SUCCESSFUL [%s -> %s]", previous.c_str(), current);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FOTA INSTALATION RESULT  : UNSUCCESSFUL (ERROR CODE %ld) !!!", code);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "CURRENT TELIT FW VERSION : %s", current);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "                           ----------------------------");
    RSU_LogPackageLines(VTLLOG_LEVEL_NOTABLE, packages);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kResultLine);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Restoring opkg");
    // The package manager's configuration is put back whether the modem update worked or not, and
    // a failure here is a warning that does not change the result.
    if (vtlutils_replaceFileWith(RSU_OPKG_CONF, RSU_OPKG_CONF_BACKUP) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to restore opkg file: %s", RSU_OPKG_CONF_BACKUP);
    }
    return code == 0;
}

void RsuStateSystemInitializationAndRecovery::printJsonFileManifestSuccess(const char *path)
{
    // A missing or malformed manifest makes the JSON parser throw, which ends in the catch below
    // as a log line.
    try {
        std::ifstream in(boardenv::path(path));
        const nlohmann::json document = nlohmann::json::parse(in);
        manifest_ns::manifest_s manifest;
        manifest_ns::from_json(document, manifest);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "************** Qub+ Package Version successfully deployed:%s **************",
                   manifest.PackageVersion.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Modules: LPC1768:%s, LE910C1:%s, CC1352:%s",
                   manifest.nxp.newSWVersion.c_str(), manifest.vtlTelit.newSWVersion.c_str(),
                   manifest.cc1352.newSWVersion.c_str());
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error printing manifest file %s: %s", path, e.what());
    }
}

// Empties the panel's upgrade directory after a failure. A peripheral update returns early, since
// its image was never stored there.
void RsuStateSystemInitializationAndRecovery::clearControlPanelUpgradeDirectory()
{
    if (m_shm != nullptr && m_shm->rsuParameters.rsu_deviceType != 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Clearing Upgrade directory ...");
    if (RSU_ClearDirectory(RSU_UPGRADE_DIR) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Clear Upgrade directory fail");
    }
}

void RsuStateSystemInitializationAndRecovery::OnSuccess()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "****************void RsuStateSystemInitializationAndRecovery::OnSuccess()*************");
    const uint8_t suType = RSU_GetSuType();
    // The range test relies on the SU types being numbered with RSU lowest and FOTA highest; a
    // type added outside that range would send no messages.
    if (suType >= RSU_SU_TYPE_RSU && suType <= RSU_SU_TYPE_FOTA) {
        // The messages are sent only once the awaited process runs, so this may hold the procedure
        // for minutes after a start.
        if (checkPCDstartupCond(CP_VERSION_LE910C1)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending IVT message");
            MESSENGER_SendIVTEvent(0, suType == RSU_SU_TYPE_FOTA ? 10 : 0, 1, RSU_IRS_SESSION);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Start a thread for sending ICN message");
            upkeepd::sendICNfromThread();
            if (suType == RSU_SU_TYPE_LSU) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending IPR message");
                MESSENGER_SendIPREvent(1, 1, RSU_IRS_SESSION);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending two IPRs messages");
                MESSENGER_SendIPREvent(0, 3, RSU_IRS_SESSION);
                MESSENGER_SendIPREvent(1, 3, RSU_IRS_SESSION);
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send IVT [CONTROL_PANEL_DEV_ID]");
        }
    }
    RSU_ResetSuStat(1);
}

// Remote and TSU updates clear the upgrade directory and report the code, a local update only
// clears, and a modem update only reports.
void RsuStateSystemInitializationAndRecovery::OnFail()
{
    const uint8_t suType = RSU_GetSuType();
    if (suType == RSU_SU_TYPE_RSU || suType == RSU_SU_TYPE_TSU) {
        clearControlPanelUpgradeDirectory();
        if (!checkPCDstartupCond(CP_VERSION_LE910C1)) {
            // The word keeps SU status 5: the next start reports it.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send ISR [E_RSU_INFO_RSU_FAIL]");
            // Leaving here skips the reset at the end of the method, which is what keeps the
            // stored failure for the next start.
            return;
        }
        MESSENGER_SendIRSEvent(m_info.irsCode, 0, 0, RSU_IRS_SESSION);
    } else if (suType == RSU_SU_TYPE_LSU) {
        clearControlPanelUpgradeDirectory();
    } else if (suType == RSU_SU_TYPE_FOTA) {
        // The modem check does not touch irsCode, so this sends the RSU_IRS_UNKNOWN that Action
        // set at its beginning.
        MESSENGER_SendIRSEvent(m_info.irsCode, 0, 1, RSU_IRS_SESSION);
    }
    RSU_ResetSuStat(1);
}

// An abort sends no message and leaves the directories as they are; only the status word is reset.
void RsuStateSystemInitializationAndRecovery::OnAbort()
{
    RSU_ResetSuStat(1);
}
