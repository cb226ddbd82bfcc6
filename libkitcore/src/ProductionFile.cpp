// The production file: one key read, one key written.
#include "productionFile.h"

#include "boardenv.h"
#include "logging_vtl.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The parsed file, or false (logged) when it cannot be opened or parsed.
bool readDocument(const std::string &path, nlohmann::json &document)
{
    std::ifstream file(path);
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Problem in handling production file %s", PRODUCTION_FILE_PATH);
        return false;
    }
    try {
        document = nlohmann::json::parse(file, nullptr, true, false);
    } catch (const nlohmann::json::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parsing of production file %s failed", PRODUCTION_FILE_PATH);
        return false;
    }
    return true;
}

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

// Writes text to a new file beside path (created exclusively, with path's
// mode), flushes it, renames it over path and flushes the folder.
void replaceFile(const std::string &path, const std::string &text)
{
    struct stat st {};
    const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(std::string("temporary file: ") + std::strerror(errno));
    }
    try {
        if (fchmod(fd, mode) != 0) {
            throw std::runtime_error(std::string("fchmod: ") + std::strerror(errno));
        }
        writeAll(fd, text);
        if (fsync(fd) != 0) {
            throw std::runtime_error(std::string("fsync: ") + std::strerror(errno));
        }
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    close(fd);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temporary.c_str());
        throw std::runtime_error(std::string("rename: ") + std::strerror(err));
    }
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace

int getValueFromProductionFile(const char *key, void *out)
{
    nlohmann::json document;
    if (key == nullptr || out == nullptr || !readDocument(boardenv::path(PRODUCTION_FILE_PATH), document)) {
        return 0;
    }
    try {
        const nlohmann::json &value = document.at(key);
        if (value.is_number_integer()) {
            const uint32_t number = value.is_number_unsigned() ? static_cast<uint32_t>(value.get<uint64_t>())
                                                               : static_cast<uint32_t>(value.get<int64_t>());
            std::memcpy(out, &number, sizeof number);
        } else if (value.is_string()) {
            const std::string &text = value.get_ref<const std::string &>();
            const size_t n = std::min(text.size(), static_cast<size_t>(PRODUCTION_FILE_MAX_TEXT));
            std::memcpy(out, text.data(), n);
            static_cast<char *>(out)[n] = '\0';
        } else if (value.is_boolean()) {
            *static_cast<uint8_t *>(out) = value.get<bool>() ? 1 : 0;
        }
    } catch (const nlohmann::json::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parsing fail of key: %s Error: %s", key, e.what());
        return 0;
    }
    return 1;
}

int setValueInProductionFile(const char *key, const void *value, int isNumber)
{
    const std::string path = boardenv::path(PRODUCTION_FILE_PATH);
    nlohmann::json document;
    if (key == nullptr || value == nullptr || !readDocument(path, document)) {
        return 0;
    }
    try {
        nlohmann::json member;
        if (isNumber != 0) {
            int64_t number = 0;
            std::memcpy(&number, value, sizeof number);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Adding key = %s value = %lld", key, static_cast<long long>(number));
            member[key] = number;
        } else {
            const char *text = static_cast<const char *>(value);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Adding key = %s value = %s", key, text);
            member[key] = text;
        }
        if (!document.is_object()) {
            throw std::runtime_error("the production file holds no object");
        }
        document.merge_patch(member);
        // Sorted keys, 4-space indent, text as it is, invalid text refused.
        const std::string text = document.dump(4, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
        // The file and its folder are flushed; no flush of every file system.
        replaceFile(path, text);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Adding fail for key: %s Error: %s", key, e.what());
        return 0;
    }
    return 1;
}
