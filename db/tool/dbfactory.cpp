// The database builder (see dbfactory.h).

#include "dbfactory.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "vtlutils_crypto.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dbfactory {

namespace {

std::vector<std::string> sqlFilesIn(const fs::path &folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".sql") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) {
        return fs::path(a).filename().string() < fs::path(b).filename().string();
    });
    return files;
}

bool readWhole(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return static_cast<bool>(in) || in.eof();
}

// Whether the board's database key can be made (from the serial number in
// the board's "/proc/cmdline"): when not, that is why a keyed file is not
// opened.
bool boardKeyAvailable()
{
    char key[VTLUTILS_DB_KEY_BUFFER_SIZE] = {};
    const bool available = vtlutils_getDBcypher(key) == 0;
    explicit_bzero(key, sizeof key);
    return available;
}

} // namespace

std::vector<std::string> sqlFiles(const std::string &dbFolder)
{
    const fs::path root(dbFolder);
    if (!fs::is_directory(root / "schema")) {
        return {};
    }
    std::vector<std::string> files = sqlFilesIn(root / "schema");
    std::vector<std::string> factory = sqlFilesIn(root / "factory");
    files.insert(files.end(), factory.begin(), factory.end());
    return files;
}

uint32_t build(const std::string &outPath, const std::string &dbFolder, bool plain, std::string &error)
{
    const std::vector<std::string> files = sqlFiles(dbFolder);
    if (files.empty()) {
        error = "no schema files in " + dbFolder + "/schema";
        return VTL_FILE_NOT_FOUND;
    }
    const fs::path out(outPath);
    std::error_code ec;
    if (out.has_parent_path()) {
        // Fixed modes whatever the umask: the database's own folder for the
        // owner only, the ones above it closed to others.
        const fs::path folder = fs::absolute(out.parent_path());
        if ((folder.has_parent_path() && !boardenv::makeFolders(folder.parent_path().string(), 0750)) ||
            !boardenv::makeFolders(folder.string(), 0700)) {
            error = "cannot create " + folder.string() + ": " + strerror(errno);
            return VTL_DB_CANTOPEN;
        }
    }

    // A fresh, empty file beside the output: the layer keys a new file.
    std::string temp = outPath + ".build-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        error = "cannot create a file beside " + outPath + ": " + strerror(errno);
        return VTL_DB_CANTOPEN;
    }
    close(fd);
    auto fail = [&](uint32_t code, const std::string &what) {
        error = what;
        unlink(temp.c_str());
        unlink((temp + "-journal").c_str());
        return code;
    };

    sqlite3 *db = nullptr;
    uint32_t rc = db_openFile(temp.c_str(), plain ? 1 : 0, &db);
    if (rc != 0) {
        if (!plain && !boardKeyAvailable()) {
            return fail(rc, "the database key is not available: a keyed database needs the board serial number in "
                            "the board's /proc/cmdline");
        }
        return fail(rc, "cannot open the new database (result " + std::to_string(rc) + ")");
    }
    rc = db_execFile(db, "BEGIN IMMEDIATE;");
    for (const std::string &file : files) {
        if (rc != 0) {
            break;
        }
        std::string sql;
        if (!readWhole(file, sql)) {
            db_closeFile(db);
            return fail(VTL_FILE_NOT_FOUND, "cannot read " + file);
        }
        rc = db_execFile(db, sql.c_str());
        if (rc != 0) {
            db_closeFile(db);
            return fail(rc, file + " failed (result " + std::to_string(rc) + ")");
        }
    }
    if (rc == 0) {
        rc = db_execFile(db, "COMMIT;");
    }
    db_closeFile(db);
    if (rc != 0) {
        return fail(rc, "the transaction failed (result " + std::to_string(rc) + ")");
    }
    if (rename(temp.c_str(), outPath.c_str()) != 0) {
        return fail(VTL_DB_CANTOPEN, "cannot rename the new database to " + outPath + ": " + strerror(errno));
    }
    return 0;
}

} // namespace dbfactory
