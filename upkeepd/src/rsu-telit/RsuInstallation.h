/*
 * The installing states of the software update: the versions distribution
 * (radio chip through radiod, modem packages with opkg, FOTA start,
 * peripheral hand-over) and the checks after the reboot, with the pieces
 * both use.
 *
 * radiod's reply request (commands 8, 9, 10 on "Process/RF_MANAGER", sender
 * "RSU"): 24 bytes, the reply command (0x500 + n) at 8 and the reply topic
 * (13) at 12; command 9 adds the image path at 20 (104 bytes with its NUL),
 * 124 bytes. radiod's answer comes back through upkeepd's dispatcher as a
 * record of "/RSUResp".
 *
 * opkg is the board's RSU_OPKG; its two command lines are constants (the
 * install's only pattern is "/tmp/RSU/" "*.ipk"), run through the command seam.
 */
#ifndef UPKEEPD_RSU_INSTALLATION_H
#define UPKEEPD_RSU_INSTALLATION_H

#include "RsuProcedure.h"
#include "RsuUpdatePackage.h"
#include "radiod_vtl.h"

#include <string>

/* The prefix of the installation's progress lines. */
#define RSU_PROGRESS "      ------------------    "

/* IRS codes of the installation: any other failure, modem package or
 * database copy, radio chip. */
#define RSU_IRS_UNKNOWN 6u
#define RSU_IRS_MODEM 8u
#define RSU_IRS_RADIO_CHIP 9u

/* The modem's version texts read by the AT helper. */
#define RSU_FW_VERSION_SIZE 64
#define RSU_FW_PACKAGES_SIZE 128

#define RSU_OPKG "/data/opkg/bin/opkg"
#define RSU_DB_ROLLBACK "/data/vtl/tmp/xel.rollback.db"
#define RSU_FOTA_RESULT_CODE "/cache/fota_redbend/installation_result_code.txt"
#define RSU_FOTA_RESULT_TEXT "/cache/fota_redbend/installation_result.txt"
#define RSU_FOTA_PREVIOUS_VERSION "/cache/__fw_version"
#define RSU_OPKG_CONF "/data/opkg/opkg.conf"
#define RSU_OPKG_CONF_BACKUP "/data/opkg.conf"

/* Room for the image path with its NUL in radiod's request. */
#define RSU_RADIO_CHIP_PATH_ROOM (RADIOD_REPLY_REQUEST_PATH_SIZE - RADIOD_REPLY_PATH_AT)

/* Publishes radiod's reply request: command, reply 0x500 + replyCode to
 * "Process/UPKEEPD", with imagePath (command 9) at 20. The publish result;
 * -1 without a request when the path does not fit its 104 bytes. */
int RSU_PublishRadioChipRequest(uint16_t command, uint32_t replyCode, const char *imagePath);

/* The installed modem package's version: what follows "ZEP - " in
 * "opkg list-installed" without its last character; empty when unknown. */
std::string ReadTelitVersionFromOPKG();
/* The installed version into installed; false (logged) when opkg gives none. */
bool RSU_ReadInstalledModemVersion(std::string &installed);
/* Logs each line of text with the AT package list's indentation. */
void RSU_LogPackageLines(int level, const char *text);
/* The version in a modem package's file name: between its first "_" and its
 * last ".ipk"; false when either is missing. */
bool RSU_ModemVersionFromName(const std::string &name, std::string &version);

/* Installs what was downloaded: a panel package (radio chip through radiod,
 * the modem packages with opkg, a database copy kept for the rollback), a
 * FOTA start, or the hand-over of a peripheral package to periphd. A failed
 * installation rolls the modem back where it was touched, stores its code in
 * the status word and reboots. */
class RsuStateVersionsDistribution : public State {
  public:
    explicit RsuStateVersionsDistribution(RsuComponentNames &componentNames);
    int Action() override;
    void OnAbort() override;
    void OnFail() override;
    void OnSuccess() override;

    /* The service tool's go-ahead (command 4 on "/RSUHandler") within 30 s
     * of board time; false after none, or after three other records. */
    bool wait_for_cmd_from_tool();
    bool terminate_LE910C1_applications_before_reboot();

    /* Radio chip, through radiod: reads its version, decides, and has the
     * new image transferred when needed (imageTransferred set then). */
    bool execCC1352Installation(bool &imageTransferred);
    bool read_curr_version_from_CC1352();
    bool flash_version_image_to_CC1352();
    bool set_startRsuIndication_CC1352();

    /* Modem packages: the installed version against the manifest's, the
     * installation (skipped for equal versions unless forced), the rollback
     * to the backup package with the database copy put back. */
    bool verify_LE910C1_versionIdentical();
    bool execTelitInstallation(bool force);
    bool rollbackAction();
    /* The FOTA start (Action for SU type 4). */
    int startFota();

    const RSUInformation &information() const { return m_info; }

  private:
    int installPanelPackage(const char *filePath);
    /* One radiod request with its three attempts. */
    bool radioChipRequest(uint16_t command, uint32_t replyCode, const char *imagePath, uint32_t waitSeconds,
                          const char *receivedFormat, RsuMailboxRecord &reply);
    RSUInformation m_info;
    const shared_memory_s *m_shm;
    RsuComponentNames &m_componentNames;
    rsu_versionStructure m_installed[CP_VERSIONS];
    rsu_versionStructure m_fresh[CP_VERSIONS];
    rsu_versionStructure m_chip;
    bool m_imageTransferred;
    bool m_rollbackModem;
    // Never set: no step asks for the radio chip's rollback.
    bool m_rollbackRadioChip;
};

/* After the reboot of an installation: reports a stored failure, or checks
 * that the modem package and the radio chip run the new versions, makes the
 * new package the backup and reports the success; after a FOTA reads the
 * modem's result. */
class RsuStateSystemInitializationAndRecovery : public State {
  public:
    RsuStateSystemInitializationAndRecovery();
    int Action() override;
    void OnAbort() override;
    void OnFail() override;
    void OnSuccess() override;

    bool checkDistributionIRS(RSUInformation &information);
    bool verify_LE910C1_versionInstalled();
    bool verify_CC1352X_versionInstalled();
    /* Waits (300 rounds of 1 s of board time) until the process of the
     * component runs: 0 "MDL", 1 "MESSENGER", 2 "RADIOD". */
    bool checkPCDstartupCond(int which);
    bool checkFOTAinstalationResult();
    void clearControlPanelUpgradeDirectory();
    void printJsonFileManifestSuccess(const char *path);
    const RSUInformation &information() const { return m_info; }

  private:
    bool readManifest(const char *path);
    const shared_memory_s *m_shm;
    RsuComponentNames m_componentNames;
    rsu_versionStructure m_versions[CP_VERSIONS];
    RSUInformation m_info;
};

#endif
