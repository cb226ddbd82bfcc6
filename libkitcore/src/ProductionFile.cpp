// The production file: one key read, one key written.
#include "productionFile.h"

#include "boardenv.h"
#include "kitcore_files.h"
#include "logging_vtl.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    // Opens the path the caller has resolved, while the log lines show the fixed
    // PRODUCTION_FILE_PATH.
    std::ifstream file(path);
    if (!file) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Problem in handling production file %s", PRODUCTION_FILE_PATH);
        return false;
    }
    try {
        // The last two arguments make the parser throw on malformed text and refuse comments in
        // the file.
        document = nlohmann::json::parse(file, nullptr, true, false);
    } catch (const nlohmann::json::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parsing of production file %s failed", PRODUCTION_FILE_PATH);
        return false;
    }
    return true;
}

} // namespace

// The stored type, not the caller, decides how many bytes go to out: 4 for an integer, up to 9 for
// a text with its NUL, 1 for a boolean. The caller must know the key's type and provide that room.
int getValueFromProductionFile(const char *key, void *out)
{
    nlohmann::json document;
    if (key == nullptr || out == nullptr || !readDocument(boardenv::path(PRODUCTION_FILE_PATH), document)) {
        return 0;
    }
    try {
        // at() throws for a missing key and also when the document is not an object; the handler
        // below turns both into 0.
        const nlohmann::json &value = document.at(key);
        if (value.is_number_integer()) {
            // The parser keeps non-negative and negative integers as different types, so each is
            // read by its own. The low 32 bits are stored: 4294967297 gives 1 and -1 gives
            // 4294967295.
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

// Unlike getValueFromProductionFile, it keeps the full 64-bit range, also accepts numbers stored
// as text, and refuses what does not fit instead of cutting it. *out is set only when the answer
// is 1.
int getNumberFromProductionFile(const char *key, long long *out)
{
    nlohmann::json document;
    if (key == nullptr || out == nullptr || !readDocument(boardenv::path(PRODUCTION_FILE_PATH), document)) {
        return 0;
    }
    const auto member = document.find(key);
    if (member == document.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No key %s in the production file", key);
        return 0;
    }
    if (member->is_number_integer()) {
        // Without this test a value such as 9223372036854775808 would turn negative in the
        // conversion to long long.
        if (member->is_number_unsigned() && member->get<uint64_t>() > static_cast<uint64_t>(LLONG_MAX)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Key %s of the production file is out of range", key);
            return 0;
        }
        *out = member->get<long long>();
        return 1;
    }
    if (member->is_string()) {
        const std::string &text = member->get_ref<const std::string &>();
        errno = 0;
        char *end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // end must reach the text's full size, which refuses "42x" and a lone "-". The first
        // character is tested because strtoll skips leading blanks and would otherwise accept "
        // 42". errno, cleared above, shows an overflow.
        if (!text.empty() && end == text.c_str() + text.size() && errno == 0 &&
            (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')) {
            *out = value;
            return 1;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Key %s of the production file is not a number", key);
    return 0;
}

// Reads the whole document, changes one member and writes everything back, so a file that is
// missing or does not parse cannot be written to; this function never creates it.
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
            // Eight bytes are copied, so a numeric value must point to an int64_t; a pointer to a
            // plain int would be read past its end.
            std::memcpy(&number, value, sizeof number);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Adding key = %s value = %lld", key, static_cast<long long>(number));
            member[key] = number;
        } else {
            const char *text = static_cast<const char *>(value);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Adding key = %s value = %s", key, text);
            member[key] = text;
        }
        // merge_patch turns a target that is not an object into one and drops its content, so such
        // a document has to be refused first.
        if (!document.is_object()) {
            throw std::runtime_error("the production file holds no object");
        }
        // The patch holds one key with a number or a text, so it adds that member or replaces the
        // old value whatever its type, and touches no other.
        document.merge_patch(member);
        // Sorted keys, 4-space indent, text as it is, invalid text refused.
        const std::string text = document.dump(4, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
        // The file and its folder are flushed; no flush of every file system.
        struct stat st {};
        const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644; // the file keeps its mode
        // Runs only after the dump has succeeded: a text that is not valid UTF-8 throws there, and
        // the stored file stays as it was.
        kitcore::replaceFile(path, text, mode);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Adding fail for key: %s Error: %s", key, e.what());
        return 0;
    }
    return 1;
}
