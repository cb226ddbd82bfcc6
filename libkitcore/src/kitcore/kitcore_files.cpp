// File and process helpers (see kitcore_files.h).

#include "kitcore_files.h"

#include "board_seams.h"
#include "boardenv.h"
#include "logging_vtl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs shell commands and reads their output, and deletes, replaces, reads, compares and saves
// files. The file helpers first map the caller's system path through one board function, while
// their log lines keep the caller's own path. Failures come back as codes, false or empty results;
// only the atomic replace throws, and its wrapper here turns that into a code. That replace writes
// a temporary file beside the target, flushes it and renames it into place.
constexpr size_t kReadPiece = 255;

std::string onBoard(const std::string &systemPath)
{
    return boardenv::path(systemPath);
}

// Removes entry and everything under it; false when something stayed.
bool removeTree(const fs::path &entry)
{
    // The error_code form does not throw for file system errors. An entry that is already gone is
    // no error, and a symbolic link is removed itself, not what it leads to.
    std::error_code error;
    fs::remove_all(entry, error);
    return !error;
}

// Removes what lies inside folder, keeping the folder.
bool emptyFolder(const fs::path &folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return false;
    }
    bool removedAll = true;
    for (const fs::directory_entry &entry : it) {
        // removeTree stands on the left of && so that it runs for every entry even after one has
        // failed. The other loops that delete use the same order.
        removedAll = removeTree(entry.path()) && removedAll;
    }
    return removedAll;
}

} // namespace

// True only when the command ended normally with exit code 0. errnoOut is filled only if
// exitStatus is given as well.
bool exec_and_read_from_shell(const std::string &command, std::string &output, int *exitStatus, int *errnoOut)
{
    output.clear();
    FILE *pipe = board_popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // Saved at once, as the logging below may change errno. exitStatus is 0 on this path too,
        // so only the return value shows that the command never ran.
        const int error = errno;
        if (exitStatus != nullptr) {
            *exitStatus = 0;
            if (errnoOut != nullptr) {
                *errnoOut = error;
            }
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to popen command '%s'", command.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "popen: %s", strerror(error));
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "popen command: %s", command.c_str());
    char buffer[kReadPiece + 1];
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        const size_t n = fread(buffer, 1, kReadPiece, pipe);
        if (n == 0) {
            break;
        }
        // Appends by count, so zero bytes in the output are kept; the log line below shows the
        // text only up to the first one.
        output.append(buffer, n);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "popen output: %s", output.c_str());
    const int status = board_pclose(pipe);
    // Taken before any other call can overwrite it; it means something only when status is -1.
    const int error = errno;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "pclose status: %d", status);
    // The exit code sits in bits 8 to 15 of the wait status: 768 gives 3. A command killed by a
    // signal has 0 there, yet the function still returns false because the whole status is not 0.
    if (exitStatus != nullptr) {
        *exitStatus = (status >> 8) & 0xFF;
        if (errnoOut != nullptr) {
            *errnoOut = error;
        }
    }
    if (status == -1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pclose: %s", strerror(error));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "pclose failed");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "pclose succeeded");
    }
    return status == 0;
}

// Returns only the output. A command that could not start gives the same empty string as one that
// printed nothing, and the exit code is not passed on.
std::string exec_and_read_from_shell(const std::string &command)
{
    std::string output;
    FILE *pipe = board_popen(command.c_str(), "r");
    if (pipe == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to popen command '%s'", command.c_str());
        return output;
    }
    char buffer[kReadPiece + 1];
    for (size_t n; (n = fread(buffer, 1, kReadPiece, pipe)) > 0;) {
        output.append(buffer, n);
    }
    if (board_pclose(pipe) == -1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error reported by pclose ");
    }
    return output;
}

// Deletes all that matches the pattern, directories with their content included. A pattern that
// matches nothing counts as success.
uint32_t vtlutils_deleteFiles(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        return KITCORE_FILE_OPERATION_FAILED;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Deleting file/s %s", path);
    // A file-name pattern, expanded here: nothing of it reaches a shell.
    glob_t matches{};
    const int found = glob(onBoard(path).c_str(), GLOB_NOSORT, nullptr, &matches);
    if (found == GLOB_NOMATCH) {
        globfree(&matches);
        return 0;
    }
    // Any other glob error skips the loop and is reported as a failure.
    bool removedAll = found == 0;
    for (size_t i = 0; found == 0 && i < matches.gl_pathc; ++i) {
        removedAll = removeTree(matches.gl_pathv[i]) && removedAll;
    }
    globfree(&matches);
    return removedAll ? 0 : KITCORE_FILE_OPERATION_FAILED;
}

// Loads the whole source into memory, so its size is limited by what the process can hold.
uint32_t vtlutils_replaceFileWith(const char *target, const char *source)
{
    if (target == nullptr || source == nullptr) {
        return KITCORE_FILE_OPERATION_FAILED;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Replacing %s with %s", target, source);
    // The copy takes the target's place whole (a power cut leaves the old file
    // or the new one, never a part: the target is often a live database),
    // with the target's mode when it had one.
    std::ifstream in(onBoard(source), std::ios::binary);
    if (!in) {
        return KITCORE_FILE_OPERATION_FAILED;
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return KITCORE_FILE_OPERATION_FAILED;
    }
    const fs::path to = onBoard(target);
    struct stat st {};
    mode_t mode = 0644;
    // Not the mode of what a link at the target leads to: another user's
    // world-writable file would make the copy world-writable.
    if ((lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) || stat(onBoard(source).c_str(), &st) == 0) {
        // An existing regular target keeps its mode, otherwise the source's is used, and 0644 if
        // neither can be read. The mask drops the file type: 0100600 becomes 0600.
        mode = st.st_mode & 07777;
    }
    try {
        kitcore::replaceFile(to.string(), content, mode);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Replacing %s failed: %s", target, e.what());
        return KITCORE_FILE_OPERATION_FAILED;
    }
    return 0;
}

// Mode 1 removes each entry of the directory. Any other mode empties the subdirectories but keeps
// them, and leaves plain files alone.
uint32_t vtlutils_emptyExcept(const char *directory, const char *exceptions, int mode)
{
    if (directory == nullptr) {
        return KITCORE_FILE_OPERATION_FAILED;
    }
    const std::vector<std::string> kept = split(exceptions != nullptr ? exceptions : "", ',');
    const fs::path folder = onBoard(directory);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return KITCORE_FILE_OPERATION_FAILED;
    }
    bool removedAll = true;
    for (const fs::directory_entry &entry : it) {
        const std::string name = entry.path().filename().string();
        const std::string shown = std::string(directory) + (mode == 1 ? "/" : "") + name;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File/Dir %s", shown.c_str());
        // Exceptions are compared with the whole entry name, not as paths or patterns, and protect
        // only entries directly in the directory.
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
            continue;
        }
        if (mode == 1) {
            removedAll = removeTree(entry.path()) && removedAll;
        } else if (entry.is_directory(error)) {
            removedAll = emptyFolder(entry.path()) && removedAll;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Deleting/Emptying %s", shown.c_str());
    }
    return removedAll ? 0 : KITCORE_FILE_OPERATION_FAILED;
}

std::vector<uint8_t> readFileToBytes(const std::string &path)
{
    // Opening at the end lets tellg() give the size at once.
    std::ifstream in(onBoard(path), std::ios::binary | std::ios::ate);
    if (!in) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open file: %s", path.c_str());
        return {};
    }
    const std::streamoff size = in.tellg();
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    in.seekg(0);
    // A read that stops short, for example because the file shrank meanwhile, discards the partial
    // data. Callers cannot tell an empty file from a failed read, as both give an empty vector.
    if (size < 0 || !in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read file: %s", path.c_str());
        return {};
    }
    return bytes;
}

bool compareFileContentsCompact(const std::string &pathA, const std::string &pathB)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Comparing file contents (compact): '%s' vs '%s'", pathA.c_str(), pathB.c_str());
    const std::vector<uint8_t> a = readFileToBytes(pathA);
    // An empty result is treated as a failed read, so two empty files do not compare as identical.
    if (a.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read file: %s", pathA.c_str());
        return false;
    }
    const std::vector<uint8_t> b = readFileToBytes(pathB);
    if (b.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read file: %s", pathB.c_str());
        return false;
    }
    if (a.size() != b.size()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Files differ: sizes are different.");
        return false;
    }
    if (a != b) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Files differ: content mismatch.");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Files are identical.");
    return true;
}

// Writes each entry's value to its file and goes on after a failure, so one bad entry does not
// stop the rest.
bool saveListToFilesystem(const std::string &directory, KeyValueFileList &list)
{
    bool savedAll = true;
    for (KeyValueFile &entry : list) {
        // No separator is added, so directory must end in "/": "/data/" and "a.key" give
        // "/data/a.key".
        const std::string fullPath = directory + std::get<2>(entry);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "full_file_path = %s\n", fullPath.c_str());
        // Never through a link planted at the name; a file made here is its
        // owner's only (a caller that wants another mode makes the file first).
        const int fd = open(onBoard(fullPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed
        // here.
        if (out == nullptr && fd >= 0) {
            close(fd);
        }
        const std::string &value = std::get<1>(entry);
        bool written = out != nullptr && std::fwrite(value.data(), 1, value.size(), out) == value.size();
        if (out != nullptr) {
            // fclose comes first so that the file is closed in any case, and its failure counts
            // because buffered data is written out only then.
            written = std::fclose(out) == 0 && written;
        }
        if (!written) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "unable to save the key '%s' to filesystem\n", std::get<0>(entry).c_str());
            savedAll = false;
            continue;
        }
        // On success the name is replaced by the full path, so the same list must not be saved
        // again with a directory in front. A failed entry keeps its name.
        std::get<2>(entry) = fullPath;
    }
    return savedAll;
}

namespace kitcore {

namespace {

// write() may take only part of the data, so the loop goes on from done. A signal just repeats the
// call, and a result of 0 counts as an error so that the loop cannot spin forever.
void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

void replaceFile(const std::string &path, const std::string &text, mode_t mode)
{
    // The temporary file must be in the target's folder, because rename works only within one file
    // system.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(std::string("temporary file: ") + std::strerror(errno));
    }
    try {
        // fchmod sets the exact mode regardless of the umask, before the file appears under its
        // final name.
        if (fchmod(fd, mode) != 0) {
            throw std::runtime_error(std::string("fchmod: ") + std::strerror(errno));
        }
        writeAll(fd, text);
        // The data must reach the disk before the rename; otherwise a power cut could leave the
        // new name on an incomplete file.
        if (fsync(fd) != 0) {
            throw std::runtime_error(std::string("fsync: ") + std::strerror(errno));
        }
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    // Kept outside the try block so that a failed close is not followed by a second one on the
    // same descriptor.
    if (close(fd) != 0) {
        // unlink may change errno, so the cause is saved first.
        const int err = errno;
        unlink(temporary.c_str());
        throw std::runtime_error(std::string("close: ") + std::strerror(err));
    }
    // The rename swaps the file in one step. A symbolic link at path is itself replaced, not
    // followed.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temporary.c_str());
        throw std::runtime_error(std::string("rename: ") + std::strerror(err));
    }
    // "/etc/a.conf" gives "/etc/". Without a slash find_last_of returns npos, and adding 1 wraps
    // to 0, so the folder is empty and "." is opened.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Flushing the folder makes the rename itself last through a power cut. The new file is
    // already in place, so a failure here is not reported.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace kitcore
