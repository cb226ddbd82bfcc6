/*
 * Small operations the update states share: file operations on the update
 * folders, the free-space check, the signature work files, AT commands to the
 * modem and the reboot at the end of an update.
 *
 * Paths are system paths (resolved under the board root right before use),
 * joined by plain concatenation: callers pass folders ending in "/". File
 * operations run in this process, with each name used as it is (never read
 * by a shell), and flush the file systems afterwards (not the removal).
 * They return 1 on success, 0 on failure (logged with the paths).
 *
 * The AT records are statics of this module: only the procedure thread calls
 * these operations.
 */
#ifndef UPKEEPD_RSU_TELIT_COMMON_H
#define UPKEEPD_RSU_TELIT_COMMON_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

/* SOFT_RESET_TYPE_PANEL_UPGRADE: the boot reason of every update reboot. */
#define RSU_REBOOT_REASON 11u
/* A FOTA's reboot comes from the modem; the panel's own after this long. */
#define RSU_FOTA_REBOOT_DELAY_S 65535u
#define RSU_REBOOT_DELAY_S 1u

/* The session of every IRS event of the update. */
#define RSU_IRS_SESSION 4095u

/* The signature work files. */
#define RSU_HASHES_FILE "/tmp/hashes.txt"
#define RSU_HASHES_SIG_FILE "/tmp/hashes.sig"
#define RSU_HASHES_RECREATED_FILE "/tmp/hashes_recreated.txt"

/* The peripheral types whose images the update takes: the folder of each
 * type's image and the file name the image has there. A type that is in
 * neither map is not updatable. */
extern const std::map<uint8_t, std::string> mapDeviceType2DeviceVersionDir;
extern const std::map<uint8_t, std::string> mapDeviceType2DeviceFileName;

/* Runs the tar program with args (no shell; board paths resolved by the
 * command seam). Its exit status, -1 when it could not run. With output,
 * what it prints on standard output is kept there. */
int RSU_RunTar(const std::vector<std::string> &args, std::string *output);

/* A state's failure by SU type: the IRS event with irsCode (RSU and TSU, and
 * FOTA with the modem flag), "<RSU|TSU|FOTA> <what>" at 50000 (RSU and TSU
 * also in the transmission log when transmitted), error status 2 for a TSU;
 * then the status word 0 in the shared area. An LSU is not reported. */
void RSU_ReportFailure(uint32_t irsCode, const char *what, bool transmitted);

/* The last element of a path (after its last '/'). */
const char *RSU_LastPathElement(const char *path);

/* A text field of the shared record (terminated or filling its array)
 * copied into dst, at most dstSize - 1 characters, terminated. */
void RSU_CopyField(char *dst, size_t dstSize, const char *field, size_t fieldSize);

/* targetDirectory + name <- sourceDirectory + name (also across file systems). */
int RSU_Move_File(const char *targetDirectory, const char *sourceDirectory, const char *name);
/* directory + newName <- a copy of directory + name (overwritten). */
int RSU_Copy_File(const char *directory, const char *name, const char *newName);
int RSU_Rename_File(const char *directory, const char *name, const char *newName);
/* Removes every entry of the folder whose name does not begin with a dot;
 * the folder stays. An empty or missing folder is success. */
int RSU_ClearDirectory(const char *directory);
/* The board path of a name without its trailing '/' (which would resolve a
 * link at the name): the name itself. */
std::string RSU_NameItself(const char *path);
/* Removes a file or a folder with all it holds; a missing path is success.
 * A link at the path is removed as a link, never followed. */
int RSU_RemoveDirectory(const char *path);
/* The path can be examined. */
bool RSU_Is_path_exists(const char *path);

/* Free bytes of the file system holding the path (blocks reserved for the
 * administrator included); all bits set on error. */
uint64_t RSU_Get_FS_Free_Space(const char *path);
/* At least neededBytes are free there. */
bool RSU_verifyFsSpaceAvailable(const char *path, uint64_t neededBytes);

/* Deletes the signature work files that exist. */
void RSU_RemoveHashesFiles();

/* Sends an AT command (ending in "\r") to the modem. 0 when it cannot be
 * sent or the modem gave no valid answer. Otherwise the answer is copied into
 * answer (at most size - 1 characters, terminated) when one is given, and the
 * result is, with checkOk, whether the answer ends with "\r\nOK\r\n", else 1. */
int RSU_SendATCommand(const char *command, char *answer, size_t size, bool checkOk);
/* The modem's firmware version ("#CGMR: " ...) into version and, when a
 * packages buffer is given, the lines of "AT#SWPKGV" but "OK", joined by
 * "\n". 1 once the version was read. */
int RSU_GetFirmwareVersionAT(char *version, size_t versionSize, char *packages, size_t packagesSize);

/* Stores the reason and reboots the panel (vtlutils_RebootSystem): never
 * returns. wait has no effect. */
void RSU_Reboot(uint32_t delaySeconds, uint32_t reason, uint32_t waitForMessages, const char *text, bool wait);

#endif
