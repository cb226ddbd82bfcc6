// Settings files: one "name=value" setting in a file that only root (or the
// program's own user) can write; see vtlutils_settings.h.

#include "boardenv.h"
#include "utils_files.h"
#include "logging_vtl.h"
#include "vtlutils_settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vtlutils_internal::isBlank;
using vtlutils_internal::readUpTo;

// Why an open file cannot be used; NULL when it can.
const char *unsafeFile(int fd, bool secret)
{
    struct stat st;
    // The checks ask the open descriptor, not the path, so they hold for the very file that is
    // read afterwards, even if the name is given to another file meanwhile.
    if (fstat(fd, &st) != 0) {
        return "cannot be examined";
    }
    // A FIFO can get this far, since O_NONBLOCK keeps the open from waiting for a writer; the size
    // check below means something only for a regular file.
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        return "has a foreign owner";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by group or others";
    }
    // Only the read bit for others counts: a secret file with mode 0640 passes, one with 0644 is
    // refused.
    if (secret && (st.st_mode & S_IROTH) != 0) {
        return "is readable by others";
    }
    if (st.st_size > VTLUTILS_SETTINGS_MAX_SIZE) {
        return "is too large";
    }
    return nullptr;
}

// The line without its surrounding blanks (cut in place).
char *trimmed(char *line)
{
    while (*line != '\0' && isBlank(*line)) {
        ++line;
    }
    char *end = line + strlen(line);
    // The bound matters for a line of blanks only: the first loop has then reached the NUL, and
    // end[-1] would lie before the text that is left.
    while (end > line && isBlank(end[-1])) {
        *--end = '\0';
    }
    return line;
}

// Takes the one setting out of text (changed in place). 0 with the value
// copied; else the number of the first line that is not one valid setting,
// or -1 when the setting is missing.
int parseSettings(char *text, const char *name, int (*valid)(const char *), char *value, size_t valueSize)
{
    bool found = false;
    int lineNumber = 0;
    for (char *line = text; line != nullptr;) {
        ++lineNumber;
        // The next line is found before trimming writes NULs into this one. Text ending in a
        // newline yields one more, empty line, which is skipped.
        char *next = strchr(line, '\n');
        if (next != nullptr) {
            *next++ = '\0';
        }
        char *begin = trimmed(line);
        line = next;
        if (*begin == '\0' || *begin == '#') {
            continue;
        }
        // The first equals sign splits the line, so "key=a=b" gives the value "a=b".
        char *equals = strchr(begin, '=');
        // A second setting is refused even if it repeats the first, so neither silently wins.
        if (equals == nullptr || found) {
            return lineNumber;
        }
        *equals = '\0';
        const char *lineName = trimmed(begin);
        const char *lineValue = trimmed(equals + 1);
        const size_t length = strlen(lineValue);
        // The length must leave room for the NUL: a valueSize of 8 takes at most 7 characters. An
        // empty value passes unless the valid callback rejects it.
        if (strcmp(lineName, name) != 0 || length >= valueSize || (valid != nullptr && valid(lineValue) == 0)) {
            return lineNumber;
        }
        memcpy(value, lineValue, length + 1);
        found = true;
    }
    return found ? 0 : -1;
}

int readSettings(const char *path, const char *name, int (*valid)(const char *value), char *value, size_t valueSize,
                 bool secret)
{
    if (path == nullptr || name == nullptr || value == nullptr || valueSize == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Settings file refused: missing argument");
        return VTLUTILS_SETTING_REFUSED;
    }
    memset(value, 0, valueSize);

    const std::string resolved = boardenv::path(path);
    // Not following a link: the checks below must be about the file itself.
    int fd = open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file or directory counts as absent; a symbolic link as the last path
        // component fails with ELOOP and is refused.
        if (errno == ENOENT) {
            return VTLUTILS_SETTING_ABSENT;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Cannot open the settings file %s: %s", path, strerror(errno));
        return VTLUTILS_SETTING_REFUSED;
    }
    if (const char *refusal = unsafeFile(fd, secret)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Settings file %s refused: the file %s", path, refusal);
        close(fd);
        return VTLUTILS_SETTING_REFUSED;
    }

    char text[VTLUTILS_SETTINGS_MAX_SIZE + 1];
    size_t length = 0;
    const bool readOk = readUpTo(fd, text, VTLUTILS_SETTINGS_MAX_SIZE, &length);
    close(fd);
    // An embedded NUL would end the text early for the string functions and hide the lines after
    // it.
    if (!readOk || memchr(text, '\0', length) != nullptr) {
        OPENSSL_cleanse(text, sizeof text);
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Cannot read the settings file %s", path);
        return VTLUTILS_SETTING_REFUSED;
    }
    text[length] = '\0';

    const int badLine = parseSettings(text, name, valid, value, valueSize);
    // The value is already in the caller's buffer; this copy may hold a secret, and a plain memset
    // before the return could be optimised away.
    OPENSSL_cleanse(text, sizeof text);
    if (badLine == 0) {
        return VTLUTILS_SETTING_FOUND;
    }
    // A good setting followed by a bad line has already been copied, so a refusal must clear it
    // again.
    OPENSSL_cleanse(value, valueSize);
    if (badLine > 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Settings file %s refused: line %d is not one valid %s setting", path, badLine,
                   name);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Settings file %s refused: no %s setting", path, name);
    }
    return VTLUTILS_SETTING_REFUSED;
}

} // namespace

extern "C" int vtlutils_readSettingsFile(const char *path, const char *name, int (*valid)(const char *value),
                                         char *value, size_t valueSize)
{
    return readSettings(path, name, valid, value, valueSize, false);
}

extern "C" int vtlutils_readSecretSettingsFile(const char *path, const char *name, int (*valid)(const char *value),
                                               char *value, size_t valueSize)
{
    return readSettings(path, name, valid, value, valueSize, true);
}
