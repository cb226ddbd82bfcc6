// A validated configuration document into the database: the panel's three
// scripts, run directly (no shell) one after the other, and a masked,
// compressed copy of the document in the log.
#include "ConfigJson.h"
#include "Exchanges.h"
#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "kitcore_logs.h"
#include "logging_vtl.h"
#include "vtllog.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace upkeepd {

namespace {

constexpr size_t kLineLength = 500;
constexpr const char *kLockedText = "database is locked";
constexpr int kNotStarted = -1;

std::string commandLine(const std::vector<std::string> &words)
{
    std::string line;
    for (const std::string &w : words) {
        line += (line.empty() ? "" : " ") + w;
    }
    return line;
}

// Runs the script; with a tag its output and errors are read line by line
// and logged. The exit status, or kNotStarted.
int runScript(const std::vector<std::string> &words, const char *tag, bool *locked)
{
    std::vector<char *> argv;
    for (const std::string &w : words) {
        argv.push_back(const_cast<char *>(w.c_str()));
    }
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    int out = -1;
    if (tag != nullptr) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return kNotStarted;
        }
        out = fds[1];
    } else {
        out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    const pid_t child = board_spawn(argv[0], argv.data(), -1, out, out);
    if (out >= 0) {
        close(out);
    }
    if (child < 0) {
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        return kNotStarted;
    }
    if (tag != nullptr) {
        FILE *stream = fdopen(fds[0], "r");
        if (stream == nullptr) {
            close(fds[0]);
        } else {
            char line[kLineLength + 1];
            while (fgets(line, sizeof line, stream) != nullptr) {
                line[strcspn(line, "\n")] = '\0';
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "External command (%s): %s", tag, line);
                if (locked != nullptr && std::strstr(line, kLockedText) != nullptr) {
                    *locked = true;
                    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", kLockedText);
                }
            }
            fclose(stream);
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return kNotStarted;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The leftovers of a locked attempt ("tmp." files of the database folder);
// false when the folder cannot be read.
bool removeLeftovers()
{
    const std::string folder = boardenv::path(kDatabaseFolder);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "could not open directory %s ", kDatabaseFolder);
        return false;
    }
    const int read = boardenv::readFolder(dir, kDatabaseFolder, [&folder](const struct dirent &entry) {
        const std::string name = entry.d_name;
        struct stat st {};
        const std::string path = folder + name;
        if (name.rfind("tmp.", 0) != 0 || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return true;
        }
        if (unlink(path.c_str()) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s has been deleted", (kDatabaseFolder + name).c_str());
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to delete file %s, %s", (kDatabaseFolder + name).c_str(),
                       strerror(errno));
        }
        return true;
    });
    closedir(dir);
    return read == 0;
}

// A fixed name in "/tmp/" made afresh by this process: whatever stood
// there (a link included) is gone, and the file is this process's own.
bool createOwnFile(const std::string &path)
{
    const int fd = vtlutils_createFresh(path.c_str(), 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// The masked document, gzip-compressed into path: true when written. It is
// read within the document's bounds, so the dump goes no deeper than those.
bool writeMaskedCopy(const std::string &documentPath, const std::string &gzPath)
{
    nlohmann::json document;
    try {
        document = parseConfigJsonFile(boardenv::path(documentPath));
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The log copy of %s is not made: %s", documentPath.c_str(), e.what());
        return false;
    }
    maskConfigJsonSecrets(document);
    const std::string text = document.dump();
    if (!createOwnFile(gzPath)) {
        return false;
    }
    gzFile gz = gzopen(boardenv::path(gzPath).c_str(), "wb");
    if (gz == nullptr) {
        return false;
    }
    const bool written = gzwrite(gz, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    return gzclose(gz) == Z_OK && written;
}

void writeLogCopy(const std::string &documentPath, const std::string &gzPath)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Base64 form of the gzip JSON configuration file: ");
    if (!writeMaskedCopy(documentPath, gzPath)) {
        // The database holds the document already: a missing log copy does
        // not make the import a failure.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: Command 'gzip' returned: %d", 1);
        return;
    }
    std::string b64Path = gzPath;
    if (base64_enc_log_file(b64Path) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in base64 encoding.");
    }
    std::ifstream in(boardenv::path(b64Path), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    vtllog_printf_noLimit(VTLLOG_LEVEL_DETAIL, "JSON_CONFIG_FILE:\n%s", content.str().c_str());
}

// The database holds the document already: whatever happens here, the
// import stands, and nothing escapes to the caller.
void logDocumentCopy(const std::string &documentPath) noexcept
{
    const std::string gzPath = documentPath + ".gz";
    try {
        writeLogCopy(documentPath, gzPath);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The log copy of %s failed: %s", documentPath.c_str(), e.what());
    }
    unlink(boardenv::path(gzPath + ".b64").c_str());
    unlink(boardenv::path(gzPath).c_str());
}

} // namespace

namespace {
int applyDocument(const std::string &documentPath);
} // namespace

int HandleDbUpdate(const std::string &documentPath)
{
    const int rc = applyDocument(documentPath);
    // The script holds the configuration's codes in the clear: it does not
    // stay in "/tmp/" after the update, whatever the log copy does.
    unlink(boardenv::path(kModifyDbSql).c_str());
    if (rc == VTL_NO_ERROR) {
        logDocumentCopy(documentPath);
    }
    return rc;
}

namespace {

int changeDatabase(bool &changed);

// A rejected import leaves the database as it was before the apply step:
// the station is told "rejected", so nothing of the document may take
// effect at the next start. Writes other programs made meanwhile (the
// scripts' few seconds) go back with it; the shared area keeps them.
int applyDocument(const std::string &documentPath)
{
    const std::vector<std::string> json2db{kJson2Db, documentPath, kModifyDbSql};
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Json2DB: Generating update sql script (%s)", commandLine(json2db).c_str());
    if (!createOwnFile(kModifyDbSql)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: cannot create %s: %s", kModifyDbSql, strerror(errno));
        return VTL_NULL_POINTER;
    }
    int status = runScript(json2db, "json2db", nullptr);
    if (status == kNotStarted) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: command 'json2db' returned: null file descriptor on fork");
        return VTL_NULL_POINTER;
    }
    if (status != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: command 'json2db' returned: %d", status);
        return VTL_INVALID_PARAMETER;
    }

    if (db_saveCopy(kDatabaseBeforeImport) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: the database could not be kept as it stands");
        return VTL_NULL_POINTER;
    }
    bool changed = false;
    const int rc = changeDatabase(changed);
    if (rc != VTL_NO_ERROR && changed) {
        if (db_restoreCopy(kDatabaseBeforeImport) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Json2DB: the database is back as it was before the import");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Json2DB: the database could not be put back; it may hold part of the "
                                           "rejected configuration");
        }
    }
    unlink(boardenv::path(kDatabaseBeforeImport).c_str());
    if (rc == VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Json2DB SUCCESS");
    }
    return rc;
}

// apply-sqlite (retried on a locked database) and db-fix-learned: 0, or the
// failed step's code. changed: the database may hold part of the document
// (a locked database took nothing).
int changeDatabase(bool &changed)
{
    const std::vector<std::string> apply{kApplySqlite, kModifyDbSql, kConfigDatabase};
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Json2DB: applying changes to db (%s)", commandLine(apply).c_str());
    int status = 0;
    bool locked = false;
    for (int attempt = 1; attempt <= kApplyAttempts; ++attempt) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Attempt (%d) to apply changes to db", attempt);
        locked = false;
        status = runScript(apply, "apply-sqlite", &locked);
        if (status == kNotStarted) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: 'apply-sqlite' popen call failed");
            return VTL_NULL_POINTER;
        }
        if (status == 0) {
            sync();
            locked = false;
        }
        if (!locked) {
            break;
        }
        if (attempt == kApplyAttempts) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Max retries reached %d", kApplyAttempts);
            break;
        }
        board_sleepMs(kApplyRetryMs);
        if (!removeLeftovers()) {
            break;
        }
    }
    changed = !locked;
    if (status != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: Command 'apply-sqlite' returned: %d", status);
        return VTL_INVALID_PARAMETER;
    }

    const std::vector<std::string> fix{kDbFixLearned, kConfigDatabase};
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Json2DB: Fixing 'learned' value for old schema databases, no-op in new ones (%s)",
               commandLine(fix).c_str());
    status = runScript(fix, nullptr, nullptr);
    if (status != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json2DB FAILED: Command 'db-fix-learned' returned: %d", status);
        return VTL_INVALID_PARAMETER;
    }
    return VTL_NO_ERROR;
}

} // namespace

} // namespace upkeepd
