// Update file and modem operations (RsuTelitCommon.h).
#include "RsuTelitCommon.h"

#include "boardenv.h"
#include "logging_vtl.h"
#include "board_seams.h"
#include "mcm_client.h"
#include "msgkit.h"
#include "shmem_status.h"
#include "rf_api_vtl.h"
#include "rsu-common/rsu.h"
#include "vtlutils_mcu.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One row ties a peripheral type to the folder and file name of its image. The strings are
// pointers to literals, so rows own nothing.
struct DeviceImage {
    uint8_t type;
    const char *folder;
    const char *fileName;
};

// A new peripheral type needs just one row here, since both public maps are built from this table.
// Folders end in "/" because paths are joined by plain concatenation, and each type should appear
// once.
const DeviceImage kDeviceImages[] = {
    {RF_API_DEV_TYPE_TRUX, "/customapps/versions/trux/", "Trux.vtl"},
    {RF_API_DEV_TYPE_QMVE, "/customapps/versions/qmve/", "Qmve.vtl"},
    {RF_API_DEV_TYPE_QMVEP, "/customapps/versions/qmvep/", "Qmvep.vtl"},
    {RF_API_DEV_TYPE_ZURK, "/customapps/versions/zurk/", "Zurk.vtl"},
    {RF_API_DEV_TYPE_WYL, "/customapps/versions/wyl/", "Wyl.vtl"},
    {RF_API_DEV_TYPE_UX3, "/customapps/versions/ux3/", "Ux3.vtl"},
    {RF_API_DEV_TYPE_LQ5, "/customapps/versions/lq5/", "Lq5.vtl"},
    {RF_API_DEV_TYPE_FOG, "/customapps/versions/fog/", "Fog.vtl"},
    {RF_API_DEV_TYPE_CVO, "/customapps/versions/cvo/", "Cvo.vtl"},
    {RF_API_DEV_TYPE_DANALOCK, "/customapps/versions/danalock/", "Danalock.vtl"},
    {RF_API_DEV_TYPE_WQ, "/customapps/versions/wq/", "Wq.vtl"},
    {RF_API_DEV_TYPE_Z9, "/customapps/versions/z9/", "Z9.vtl"},
    {RF_API_DEV_TYPE_JY5, "/customapps/versions/jy5/", "Jy5.vtl"},
    {RF_API_DEV_TYPE_JY2, "/customapps/versions/jy2/", "Jy2.vtl"},
};

// The pointer to member picks which string column becomes the map's value, so one function builds
// both maps and they always hold the same keys.
std::map<uint8_t, std::string> imageMap(const char *DeviceImage::*field)
{
    std::map<uint8_t, std::string> map;
    for (const DeviceImage &image : kDeviceImages) {
        // emplace keeps the entry already there, so if a type were listed twice the first row
        // would win without any error.
        map.emplace(image.type, image.*field);
    }
    return map;
}

// Ninety seconds, the limit for one modem command; the calling thread is blocked for as long as
// that.
constexpr uint32_t kAtTimeoutMs = 90000;
constexpr size_t kCgmrAnswerSize = 128;
constexpr size_t kPackagesAnswerSize = 4096;
constexpr char kAtOk[] = "\r\nOK\r\n";
constexpr char kCgmrMarker[] = "#CGMR: ";
// The largest value doubles as the error mark. It compares as more than any need, so callers must
// test for it before comparing sizes.
constexpr uint64_t kNoFreeSpace = UINT64_MAX;

// Only the procedure thread sends AT commands.
mcm_at_request_t gAtRequest;
// Overwritten by each command, so RSU_SendATCommand copies the text out to the caller's buffer
// before it returns.
mcm_at_response_t gAtResponse;

// The two parts are joined before the board root is applied, so the root is added once to the
// whole path. With no name given, the directory alone is resolved.
std::string boardPath(const char *directory, const char *name = "")
{
    return boardenv::path(std::string(directory) + name);
}

// Always returns false, which lets callers log and leave in one statement; in the functions
// returning int it becomes 0.
bool fileOperationFailed(const char *operation, const std::string &from, const std::string &to,
                         const std::error_code &error)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s %s %s failed: %s", operation, from.c_str(), to.c_str(), error.message().c_str());
    return false;
}

// Moves within a file system, or copies and removes across two.
bool moveOrCopy(const fs::path &from, const fs::path &to, std::error_code &error)
{
    fs::rename(from, to, error);
    // Only "different file systems" leads to the copy below. Success and every other error end
    // here, so a missing source is reported as it is and not tried again as a copy.
    if (error.value() != EXDEV) {
        return !error;
    }
    // The error still holds EXDEV from the rename and must not be taken for a result of the copy.
    error.clear();
    // The status of the name itself is asked, so a link to a folder goes to the other branch and
    // is copied as a link instead of as the folder's contents.
    if (fs::is_directory(fs::symlink_status(from))) {
        fs::copy(from, to,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
                 error);
    } else {
        fs::copy(from, to, fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, error);
    }
    // The source is removed only after a complete copy. When the copy fails the source is still
    // whole, though a partial target may be left behind.
    if (error) {
        return false;
    }
    // A failure here also counts as a failed move, although the target is already complete by
    // then.
    fs::remove_all(from, error);
    return !error;
}

// The command as it is logged (without its line end).
std::string shown(const char *command)
{
    std::string text(command);
    // The trailing carriage return would otherwise break up the log line.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

bool CheckATCmdGeneralResponse(const char *text)
{
    // The length is compared first because a text shorter than the six characters of the ending
    // would put the pointer before its start. "\r\nERROR\r\n" is long enough but ends differently,
    // so it gives false.
    const size_t length = std::strlen(text);
    const size_t okLength = sizeof kAtOk - 1;
    return length >= okLength && std::strcmp(text + length - okLength, kAtOk) == 0;
}

// Copies at most size - 1 characters and terminates. size must be at least 1, since size - 1 would
// wrap around for 0; callers check this first. With size 4 and "abcdef", out becomes "abc".
void copyText(char *out, size_t size, const char *text, size_t length)
{
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

} // namespace

int RSU_RunTar(const std::vector<std::string> &args, std::string *output)
{
    // argv holds pointers into args, without copies, so args must stay unchanged until the child
    // is started. The list needs the program name first and a null pointer last.
    std::vector<char *> argv{const_cast<char *>("tar")};
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends from leaking into other programs this process starts; a
    // leaked write end would delay the end of file awaited below.
    if (output != nullptr && pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    // Tar's error output always goes here, and so does its standard output when the caller does
    // not want it.
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = board_spawn("/bin/tar", argv.data(), -1, output != nullptr ? fds[1] : nowhere, nowhere);
    if (nowhere >= 0) {
        close(nowhere);
    }
    if (output != nullptr) {
        // The parent must drop its own write end, or the read loop would never see the end of
        // file. If the start failed, this also leaves the pipe without a writer, so the loop ends
        // at once.
        close(fds[1]);
        char buffer[4096];
        ssize_t n;
        // The pipe is drained before waiting for the child: a listing larger than the pipe's
        // capacity would block tar while the parent waited for it to exit. An interrupted read
        // appends nothing and is tried again.
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            output->append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }
        close(fds[0]);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    // Waiting collects the child's exit status and keeps it from staying a zombie; a signal only
    // restarts the wait.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A tar ended by a signal has no exit status and gives -1, the same as one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RSU_ReportFailure(uint32_t irsCode, const char *what, bool transmitted)
{
    // The type is read once, before the status is reset at the end, so event, log and error status
    // all refer to the same update.
    const uint8_t type = RSU_GetSuType();
    const char *label = type == RSU_SU_TYPE_RSU ? "RSU" : type == RSU_SU_TYPE_TSU ? "TSU" : "FOTA";
    // The label falls back to "FOTA" for any other type, but this test keeps such a type from
    // being reported under it.
    if (type == RSU_SU_TYPE_RSU || type == RSU_SU_TYPE_TSU || type == RSU_SU_TYPE_FOTA) {
        MESSENGER_SendIRSEvent(irsCode, 0, type == RSU_SU_TYPE_FOTA ? 1 : 0, RSU_IRS_SESSION);
        if (transmitted && type != RSU_SU_TYPE_FOTA) {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "%s %s", label, what);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s %s", label, what);
    }
    if (type == RSU_SU_TYPE_TSU) {
        vtldb_updateErrorStatus(2);
    }
    // Runs for every type, including those that were not reported above.
    RSU_ResetSuStat(0);
}

void RSU_CopyField(char *dst, size_t dstSize, const char *field, size_t fieldSize)
{
    // Without room for the terminator nothing can be written, and dstSize - 1 below would wrap
    // around.
    if (dstSize == 0) {
        return;
    }
    // The search stops at fieldSize because a field that fills its array has no terminator. An
    // 8-character field in an 8-byte array copied into 5 bytes gives 4 characters and the
    // terminator.
    size_t n = strnlen(field, fieldSize);
    if (n > dstSize - 1) {
        n = dstSize - 1;
    }
    std::memcpy(dst, field, n);
    dst[n] = '\0';
}

const char *RSU_LastPathElement(const char *path)
{
    // The result points into path and lives as long as it does. "/tmp/hashes.txt" gives
    // "hashes.txt", a path without a slash comes back whole, and one ending in a slash gives an
    // empty string.
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Filled during static initialisation from the constant table above, so static initialisers in
// other source files must not rely on these maps being ready.
const std::map<uint8_t, std::string> mapDeviceType2DeviceVersionDir = imageMap(&DeviceImage::folder);
const std::map<uint8_t, std::string> mapDeviceType2DeviceFileName = imageMap(&DeviceImage::fileName);

int RSU_Move_File(const char *targetDirectory, const char *sourceDirectory, const char *name)
{
    const std::string from = boardPath(sourceDirectory, name);
    const std::string to = boardPath(targetDirectory, name);
    std::error_code error;
    if (!moveOrCopy(from, to, error)) {
        return fileOperationFailed("move", from, to, error);
    }
    // Pushes the change out to storage before success is reported, so that a restart soon
    // afterwards finds it.
    sync();
    return 1;
}

int RSU_Copy_File(const char *directory, const char *name, const char *newName)
{
    const std::string from = boardPath(directory, name);
    const std::string to = boardPath(directory, newName);
    std::error_code error;
    // An existing target is replaced, so with this option a false result means an error and not a
    // skipped copy.
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error)) {
        return fileOperationFailed("copy", from, to, error);
    }
    sync();
    return 1;
}

int RSU_Rename_File(const char *directory, const char *name, const char *newName)
{
    const std::string from = boardPath(directory, name);
    const std::string to = boardPath(directory, newName);
    std::error_code error;
    // Both names are in one folder, so there is no fallback to copying as in RSU_Move_File. An
    // existing file with the new name is replaced.
    fs::rename(from, to, error);
    if (error) {
        return fileOperationFailed("rename", from, to, error);
    }
    sync();
    return 1;
}

int RSU_ClearDirectory(const char *directory)
{
    const std::string folder = boardPath(directory);
    std::error_code error;
    if (!fs::exists(folder, error)) {
        // A missing folder leaves error unset and counts as cleared; a folder that could not be
        // examined sets it and fails.
        return error ? fileOperationFailed("clear", folder, "", error) : 1;
    }
    // Stepping with increment(error) reports a read failure through error instead of throwing, and
    // the loop condition then stops on it.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind('.', 0) == 0) {
            continue; // dot-files stay
        }
        fs::remove_all(it->path(), error);
        // The first entry that cannot be removed ends the work, leaving the folder partly cleared.
        // The log names that entry, not the folder.
        if (error) {
            return fileOperationFailed("clear", it->path().string(), "", error);
        }
    }
    // Removal errors have already returned, so an error here comes from opening or reading the
    // folder.
    if (error) {
        return fileOperationFailed("clear", folder, "", error);
    }
    sync();
    return 1;
}

std::string RSU_NameItself(const char *path)
{
    std::string name = boardPath(path);
    // "/a/b//" becomes "/a/b". The size test keeps a lone "/" from turning into an empty path.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

int RSU_RemoveDirectory(const char *path)
{
    // The name itself: with a trailing slash a link planted at a fixed name
    // would be resolved and the folder it points to emptied. A link is
    // removed as a link; below the name nothing is followed either.
    const std::string target = RSU_NameItself(path);
    std::error_code error;
    // remove_all counts a missing path as nothing removed and sets no error, so only error decides
    // the result.
    fs::remove_all(target, error);
    if (error) {
        return fileOperationFailed("remove", target, "", error);
    }
    return 1;
}

bool RSU_Is_path_exists(const char *path)
{
    struct stat status {};
    // stat follows links, so a link whose target is missing counts as not existing. A null path
    // gives false before it is used.
    return path != nullptr && stat(boardPath(path).c_str(), &status) == 0;
}

uint64_t RSU_Get_FS_Free_Space(const char *path)
{
    if (path == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to check free space with given param fsPath: NULL");
        return kNoFreeSpace;
    }
    if (*path == '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to check free space with given param fsPath: ''");
        return kNoFreeSpace;
    }
    char real[PATH_MAX];
    // The path must exist: realpath fails for a missing one, and the caller then gets the error
    // value instead of the space of a parent folder.
    if (realpath(boardPath(path).c_str(), real) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to get the absolute path of %s", path);
        return kNoFreeSpace;
    }
    struct statvfs disk {};
    if (statvfs(real, &disk) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to stat for given param fsRealPath: '%.300s'\n", real);
        return kNoFreeSpace;
    }
    // Free blocks are counted in fragments of f_frsize (the block size on Linux).
    const uint64_t freeBytes = static_cast<uint64_t>(disk.f_bfree) * disk.f_frsize;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Disk '%.300s': \n", real);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "\tblock size: %lu\n", static_cast<unsigned long>(disk.f_frsize));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "\ttotal no blocks: %lu\n", static_cast<unsigned long>(disk.f_blocks));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "\tfree blocks: %lu\n", static_cast<unsigned long>(disk.f_bfree));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "free space in bytes: %llu\n", static_cast<unsigned long long>(freeBytes));
    return freeBytes;
}

bool RSU_verifyFsSpaceAvailable(const char *path, uint64_t neededBytes)
{
    const uint64_t available = RSU_Get_FS_Free_Space(path);
    // Checked before the comparison, because the error value is larger than any need and would
    // pass as plenty of space.
    if (available == kNoFreeSpace) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to get free space for the path %s", path != nullptr ? path : "");
        return false;
    }
    // Exactly neededBytes is enough. The log shows whole mebibytes rounded down, so a shortage of
    // a few bytes can print two equal numbers.
    if (available < neededBytes) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not enough disk space for installation, available %lluM, needed %lluM",
                   static_cast<unsigned long long>(available >> 20),
                   static_cast<unsigned long long>(neededBytes >> 20));
        return false;
    }
    return true;
}

void RSU_RemoveHashesFiles()
{
    // Each file is handled on its own: a failed deletion is logged, the remaining files are still
    // tried, and the caller is not told.
    for (const char *file : {RSU_HASHES_FILE, RSU_HASHES_SIG_FILE, RSU_HASHES_RECREATED_FILE}) {
        const std::string path = boardenv::path(file);
        if (access(path.c_str(), F_OK) != 0) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "WARNING!!! Hashes file %s exist, deleting...", file);
        if (unlink(path.c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to delete the file %s (%s)", file, strerror(errno));
        }
    }
}

// Three checks must pass before the text counts as an answer: the call itself, the valid flag and
// the result code. If one fails, the caller's buffer is left untouched.
int RSU_SendATCommand(const char *command, char *answer, size_t size, bool checkOk)
{
    if (command == nullptr || *command == '\0') {
        return 0;
    }
    std::memset(&gAtRequest, 0, sizeof gAtRequest);
    // A longer command is cut at the limit without an error, and the length sent is the cut one.
    const size_t length = strnlen(command, MCM_AT_COMMAND_MAX);
    std::memcpy(gAtRequest.command, command, length);
    gAtRequest.length = static_cast<uint32_t>(length);
    // Cleared so that nothing of the previous answer, its valid flag included, can be taken for
    // this one.
    std::memset(&gAtResponse, 0, sizeof gAtResponse);
    const uint32_t rc =
        mcm_client_execute_command_sync_ex(rsu_mcm_handle, MCM_REQ_AT_COMMAND, &gAtRequest, sizeof gAtRequest,
                                           &gAtResponse, sizeof gAtResponse, kAtTimeoutMs);
    // The answer as a text, whatever the modem wrote.
    gAtResponse.text[sizeof gAtResponse.text - 1] = '\0';
    if (rc != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT command \"%s\" failed (mcm_client_execute_command_sync_ex: status %u)",
                   shown(command).c_str(), rc);
        return 0;
    }
    if (gAtResponse.valid == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT command \"%s\" failed (no response) %s", shown(command).c_str(),
                   gAtResponse.text);
        return 0;
    }
    if (gAtResponse.result != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Response not valid, mcm_retVal= %d", static_cast<int>(rc));
        return 0;
    }
    // Copied before the ending is checked, so with checkOk a result of 0 may still leave text in
    // answer.
    if (answer != nullptr && size > 0) {
        copyText(answer, size, gAtResponse.text, std::strlen(gAtResponse.text));
    }
    // The check uses the whole response, not the caller's copy, so an answer cut to a small buffer
    // can still count as OK.
    return checkOk ? (CheckATCmdGeneralResponse(gAtResponse.text) ? 1 : 0) : 1;
}

int RSU_GetFirmwareVersionAT(char *version, size_t versionSize, char *packages, size_t packagesSize)
{
    if (version == nullptr || versionSize == 0) {
        return 0;
    }
    // Emptied first, so the caller reads an empty version after any later failure.
    version[0] = '\0';
    char answer[kCgmrAnswerSize] = {};
    if (RSU_SendATCommand("AT#CGMR\r", answer, sizeof answer, true) == 0) {
        return 0;
    }
    const char *found = std::strstr(answer, kCgmrMarker);
    if (found == nullptr) {
        return 0;
    }
    found += sizeof kCgmrMarker - 1;
    // The version runs from behind the marker to the carriage return: "#CGMR: 1.2.3\r\n" gives
    // "1.2.3". Without a carriage return it runs to the end of the answer.
    copyText(version, versionSize, found, std::strcspn(found, "\r"));
    if (packages == nullptr || packagesSize == 0) {
        return 1;
    }
    packages[0] = '\0';
    std::string lines(kPackagesAnswerSize, '\0');
    // The package list is optional: if it cannot be read, packages stays empty and the result is
    // still 1.
    if (RSU_SendATCommand("AT#SWPKGV\r", &lines[0], lines.size(), true) == 0) {
        return 1;
    }
    // Cuts the buffer down to the text received, so the loop does not run through the zero bytes
    // behind it.
    lines.resize(std::strlen(lines.c_str()));
    std::string joined;
    for (size_t at = 0; at < lines.size();) {
        // The search gives npos when no line end is left; the minimum turns that into the end of
        // the text, so the last line is kept and the loop finishes.
        const size_t end = std::min(lines.find_first_of("\r\n", at), lines.size());
        const std::string line = lines.substr(at, end - at);
        // Each "\r\n" yields an empty piece, which is dropped: "\r\nA\r\nB\r\n\r\nOK\r\n" becomes
        // "A\nB".
        if (!line.empty() && line != "OK") {
            joined += (joined.empty() ? "" : "\n") + line;
        }
        at = end + 1;
    }
    copyText(packages, packagesSize, joined.c_str(), joined.size());
    return 1;
}

void RSU_Reboot(uint32_t delaySeconds, uint32_t reason, uint32_t waitForMessages, const char *text, bool wait)
{
    (void)wait;
    vtlutils_RebootSystem(delaySeconds, reason, waitForMessages, text);
}
