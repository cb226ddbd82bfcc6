// The certs table: TLS material written to the files the TLS clients read,
// and stored from text.
#include "db_Certs.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "logging_vtl.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves TLS texts between the certs table and files. Reflecting selects all rows, and SQLite hands
// each one to extract_callback, which looks up the type name in kKinds and lets writecert fill the
// matching file. Adding goes the other way and changes only the database, so the files keep their
// old text until the next reflect. The numeric certificate type is the index into kKinds.
struct CertKind {
    const char *dbName;
    const char *directory;
    const char *fileName;
};

// The order must follow the numeric types, and dbName must match the cert_type text of the rows
// letter for letter, since both the lookup and the UPDATE compare it.
constexpr CertKind kKinds[CERT_TYPE_COUNT] = {
    {"CERTIFICATE_AUTHORITY", "/tmp/certificates/ca/", "certificate_authority_filename"},
    {"CERTIFICATE_AUTHORITY_KWB", "/tmp/certificates/ca/", "certificate_authority_kwb_filename"},
    {"PRIVATE_KEY", "/tmp/certificates/key/", "private_key_filename"},
    {"PUBLICK_KEY", "/tmp/certificates/crt/", "publick_key_filename"},
};

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

} // namespace

extern "C" {

const char *get_cert_file_name(uint32_t type)
{
    return type < CERT_TYPE_COUNT ? kKinds[type].fileName : nullptr;
}

const char *get_cert_db_name(uint32_t type)
{
    return type < CERT_TYPE_COUNT ? kKinds[type].dbName : nullptr;
}

int writecert(const char *directory, const char *fileName, const char *text)
{
    if (text == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "no data");
        return -1;
    }
    if (directory == nullptr || fileName == nullptr || fileName[0] == '\0' || std::strchr(fileName, '/') != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "fopen");
        return -1;
    }
    std::string folder = directory;
    // Used for the log line only. A directory that ends in a slash, as those in kKinds do, gets no
    // second one.
    const std::string path = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + fileName;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s + %s = %s\n", directory, fileName, path.c_str());
    // The folder itself, not a link to one nor below one (made where missing,
    // for the owner only), ours and closed to others: the private key goes
    // there.
    struct stat st {};
    // Only steers the log lines; whether the folder may be used is decided by the open below.
    const bool existed = stat(boardenv::path(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, existed ? "Does %s exists: YES\n" : "Does %s exists: NO\n", directory);
    const int dir = vtlutils_openOwnFolder(folder.c_str(), kFolderMode);
    if (dir < 0 && !existed) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "error while trying to create '%s'", directory);
    }
    if (dir < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "fopen");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The folder %s is not the program's own", directory);
        return -1;
    }
    // Opening relative to the checked folder's descriptor means a later swap of its path cannot
    // redirect the file, and O_NOFOLLOW refuses a link in the file's own place.
    const int fd = openat(dir, fileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    close(dir);
    // The mode given to openat counts only for a newly made file, so fchmod also narrows one that
    // was already there.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, kFileMode) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "fopen");
        return -1;
    }
    const size_t length = std::strlen(text);
    size_t written = 0;
    // A write may take only part of the text: if 4096 of 5000 bytes go out, the next pass sends
    // the other 904. An interrupted call is repeated; another failure ends the loop and shows up
    // as a short count below.
    while (written < length) {
        const ssize_t n = write(fd, text + written, length - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "written %d of %d bytes\n", static_cast<int>(written), static_cast<int>(length));
    // The close comes first in the condition so that the descriptor is released even after a short
    // write.
    if (close(fd) != 0 || written != length) {
        return -1;
    }
    return 0;
}

// A nonzero return makes sqlite3_exec stop with SQLITE_ABORT (4), so one bad row keeps the later
// rows from being written, and the reflect returns 15 + 4 = 19.
int extract_callback(void * /*context*/, int columnCount, char **values, char **columnNames)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Extracting certificates... Number of columns in the result: %d", columnCount);
    if (columnCount != 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "insufficient number of columns: %d", columnCount);
        return -1;
    }
    if (values == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter - val - NULL pointer");
        return -1;
    }
    if (columnNames == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter - cname - NULL pointer");
        return -1;
    }
    const CertKind *kind = nullptr;
    const char *text = nullptr;
    for (int i = 0; i < columnCount; ++i) {
        const char *name = columnNames[i] != nullptr ? columnNames[i] : "";
        if (std::strcmp(name, "cert_type") == 0) {
            const char *value = values[i] != nullptr ? values[i] : "";
            for (const CertKind &k : kKinds) {
                if (std::strcmp(k.dbName, value) == 0) {
                    kind = &k;
                }
            }
            if (kind == nullptr) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unexpected certificate type name: %s", value);
                return -1;
            }
        } else if (std::strcmp(name, "val") == 0) {
            text = values[i];
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unexpected column: %s", name);
            return -1;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Create folder:[%s] file:[%s]", kind != nullptr ? kind->directory : "",
               kind != nullptr ? kind->fileName : "");
    // A NULL val means nothing is stored for this type; returning 0 lets the remaining rows go on.
    // An empty text is not NULL and produces an empty file.
    if (text == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "empty data base, nothing to reflect !");
        return 0;
    }
    // Reached only when no column was called cert_type, for example with val selected twice.
    if (kind == nullptr) {
        return -1;
    }
    return writecert(kind->directory, kind->fileName, text) < 0 ? -1 : 0;
}

uint32_t vtldb_CertsReflect(void)
{
    const char *sql = "SELECT cert_type, val FROM certs";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=[%s]=", sql);
    return transact_getTblRecord(nullptr, sql, extract_callback);
}

// Returns 0 on success, -1 for an unknown type, -2 for a text that is too long, otherwise
// VTL_NULL_POINTER or the database error. The UPDATE never inserts, so a row for the type must
// already exist for the text to be kept.
int32_t vtldb_CertsAdd(uint32_t type, const char *text)
{
    if (type >= CERT_TYPE_COUNT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unknown type [%d]", static_cast<int>(type));
        return -1;
    }
    if (text == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Counts bytes without the terminator; a text of exactly CERTS_MAX_TEXT_LENGTH is still
    // accepted.
    if (std::strlen(text) > CERTS_MAX_TEXT_LENGTH) {
        return -2;
    }
    db_internal::Params params;
    params.text("val", text).text("cert_type", kKinds[type].dbName);
    return static_cast<int32_t>(
        transact_getreclist(nullptr, "UPDATE certs SET val = ?1 WHERE cert_type = ?2", params.record()));
}

} // extern "C"
