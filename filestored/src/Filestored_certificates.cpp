// The panel's TLS files under "/tmp/certificates/": the certificate server
// (command 5), a new file fetched over FTP (6) or taken from "/tmp/" (7)
// and installed with a backup of the old one, and the report of a file's
// MD5 hash and expiry date (8).
#include "Filestored.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kSession = 4095;

// Where each installable type lives.
struct CertKind {
    uint16_t type;
    const char *folder; // under FILESTORED_CERT_FOLDER and its "backup/"
    std::string Filestored::*member;
};

const CertKind kKinds[] = {
    {CERT_TYPE_CLIENT_CERTIFICATE, "crt/", &Filestored::m_pCertFile},
    {CERT_TYPE_CA_CERTIFICATE, "ca/", &Filestored::m_pCACertFile},
    {CERT_TYPE_CLIENT_PRIVATE_KEY, "key/", &Filestored::m_pKeyName},
};

const CertKind *kindOf(uint16_t type)
{
    for (const CertKind &k : kKinds) {
        if (k.type == type) {
            return &k;
        }
    }
    return nullptr;
}

// A name of one folder entry: no folder of its own, no "." or "..".
bool bareName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A certificate folder, the program's own (made where missing, for the owner
// only), opened one name at a time without following a link.
class Folder {
  public:
    explicit Folder(const std::string &systemFolder) : m_fd(vtlutils_openOwnFolder(systemFolder.c_str(), 0700)) {}
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

// The names of the folder, or nothing when it cannot be opened or read
// through (logged).
std::optional<std::vector<std::string>> entriesOf(int folder, const char *what)
{
    std::vector<std::string> names;
    // The listing gets its own descriptor: closedir closes it.
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot list %s: %s", what, strerror(errno));
        if (listed >= 0) {
            close(listed);
        }
        return std::nullopt;
    }
    const int read = boardenv::readFolder(dir, what, [&names](const struct dirent &e) {
        names.emplace_back(e.d_name);
        return true;
    });
    closedir(dir);
    if (read != 0) {
        return std::nullopt;
    }
    return names;
}

void moveFile(int fromFolder, const std::string &name, int toFolder, const std::string &to)
{
    if (renameat(fromFolder, name.c_str(), toFolder, filestored::baseName(to).c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot move %s to %s: %s", name.c_str(), to.c_str(), strerror(errno));
    }
}

void report(uint32_t code)
{
    MESSENGER_SendIRSEvent(code, 1, 0, kSession);
}

} // namespace

void Filestored::updateCertParams(const s_FilestoredCertPayload &payload)
{
    m_certServerAddress.clear();
    m_certServerPort = 0;
    m_certServerUser.clear();
    std::fill(m_certServerPassword.begin(), m_certServerPassword.end(), '\0');
    m_certServerPassword.clear();
    m_certServerAddress = filestored::fieldText(payload.text, sizeof payload.text);
    m_certServerPort = payload.port;
    m_certServerUser = filestored::fieldText(payload.userName, sizeof payload.userName);
    m_certServerPassword = filestored::fieldText(payload.password, sizeof payload.password);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Address: %s Port: %d UserName: %s", m_certServerAddress.c_str(),
               static_cast<int>(m_certServerPort), m_certServerUser.c_str());
}

void Filestored::handleCertAction(const s_FilestoredCertPayload &payload, CertActionType action)
{
    const std::string text = filestored::fieldText(payload.text, sizeof payload.text);
    const std::string name = filestored::fieldText(payload.fileName, sizeof payload.fileName);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File path: %s File name %s and code: %d", text.c_str(), name.c_str(),
               static_cast<int>(payload.certType));
    m_certType = payload.certType;

    // The new file: fetched into "/tmp/<name>", or a file of "/tmp/" already.
    filestored::LocalFile newFile;
    if (!bareName(name)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused certificate file name %s", name.c_str());
    } else if (action == CERT_ACTION_FTP) {
        m_certServerPath = (text + name).substr(0, FILESTORED_PATH_SIZE - 1);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File full path: %s ", m_certServerPath.c_str());
        const std::string local = FILESTORED_LOCAL_FOLDER + name;
        const std::string url =
            "ftp://" + m_certServerAddress + ":" + std::to_string(m_certServerPort) + m_certServerPath;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "full_ftp: %s ", url.c_str());
        if (getFtpFileFromBackend(local, url, m_certServerUser, m_certServerPassword,
                                  payload.certType == CERT_TYPE_CLIENT_PRIVATE_KEY) == FILESTORED_RESULT_OK) {
            newFile = filestored::localFileIn(local, FILESTORED_LOCAL_FOLDER);
        }
    } else {
        // A regular file of the panel: one another user left in "/tmp" would
        // stay theirs to change once installed.
        newFile = filestored::localFileIn(text + name, FILESTORED_LOCAL_FOLDER);
        const int fd = newFile.valid() ? newFile.openForReading() : -1;
        if (fd < 0 && newFile.valid()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused certificate file %s: %s", newFile.systemPath().c_str(),
                       strerror(errno));
            newFile = filestored::LocalFile();
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!newFile.valid()) {
        report(CERT_RESULT_NEW_FILE_MISSING);
        return;
    }
    const CertKind *kind = kindOf(payload.certType);
    if (kind == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Certificate type %d is not installed here", static_cast<int>(payload.certType));
        report(CERT_RESULT_TYPE_NOT_HANDLED);
        return;
    }

    // updateCertificate: the current file to the emptied backup folder, the
    // new one into the folder under its own name. Both folders are the
    // program's own, reached without following a link ("/tmp/certificates"
    // is a name anyone may take), and everything in them goes through their
    // descriptors.
    const std::string folder = std::string(FILESTORED_CERT_FOLDER) + kind->folder;
    const std::string backup = std::string(FILESTORED_CERT_FOLDER) + "backup/" + kind->folder;
    const Folder certDir(folder);
    const Folder backupDir(backup);
    if (!certDir.valid() || !backupDir.valid()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The folder %s is not the program's own",
                   (certDir.valid() ? backup : folder).c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to update certificate: %s, certificate not found?", folder.c_str());
        report(CERT_RESULT_NOT_FOUND_AFTER);
        return;
    }
    std::string &member = this->*kind->member;
    // The current file is always one of its type's folder.
    const std::string current = filestored::baseName(member);
    if (!current.empty()) {
        // A backup folder that cannot be read keeps what it holds (logged);
        // the current file goes there all the same.
        for (const std::string &old : entriesOf(backupDir.fd(), backup.c_str()).value_or(std::vector<std::string>{})) {
            if (unlinkat(backupDir.fd(), old.c_str(), 0) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot remove %s: %s", old.c_str(), strerror(errno));
            }
        }
        moveFile(certDir.fd(), current, backupDir.fd(), backup + current);
    }
    // The new file leaves through the folder it was checked in.
    moveFile(newFile.folder(), newFile.name(), certDir.fd(), folder + name);
    if (payload.certType == CERT_TYPE_CLIENT_PRIVATE_KEY) {
        const int fd = openat(certDir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fchmod(fd, 0600) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot set the mode of %s%s", folder.c_str(), name.c_str());
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    // findCertificateName: the file just installed when it is there; else
    // the folder's first file that no other type names (the CA folder also
    // holds the KWB authority).
    // A folder that cannot be read shows no certificate.
    std::string found;
    for (const std::string &entry : entriesOf(certDir.fd(), folder.c_str()).value_or(std::vector<std::string>{})) {
        if (entry == name) {
            found = entry;
            break;
        }
        const std::string candidate = folder + entry;
        const bool other = candidate == m_pCACertFile || candidate == m_pCAKWBCertFile || candidate == m_pCertFile ||
                           candidate == m_pKeyName;
        if (found.empty() && !other) {
            found = entry;
        }
    }
    if (found.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to update certificate: %s, certificate not found?", folder.c_str());
        report(CERT_RESULT_NOT_FOUND_AFTER);
        return;
    }
    member = folder + found;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated certificate is: %s", member.c_str());
    report(CERT_RESULT_INSTALLED);
}

bool Filestored::getMd5Hash(const std::string &path, std::string &out)
{
    out.clear();
    const int fd = vtlutils_openOwnFile(path.c_str());
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Could not open certificate file: %s", path.c_str());
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Could not get file stat: %s", path.c_str());
        close(fd);
        return false;
    }
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
    unsigned char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context, buffer, static_cast<size_t>(n)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    close(fd);
    for (unsigned int i = 0; ok && i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return ok;
}

bool Filestored::getDateTime(const std::string &path, std::string &out)
{
    out.clear();
    const int fd = vtlutils_openOwnFile(path.c_str());
    FILE *file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Could not open certificate file: %s", path.c_str());
        return false;
    }
    X509 *certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Could not read PEM format of: %s", path.c_str());
        return false;
    }
    // Read as a date whatever its form: a validity after 2049 is written
    // with four year digits.
    const ASN1_TIME *notAfter = X509_get0_notAfter(certificate);
    struct tm end {};
    if (notAfter != nullptr && ASN1_STRING_length(notAfter) > 6 && ASN1_TIME_to_tm(notAfter, &end) == 1) {
        char text[7];
        std::strftime(text, sizeof text, "%d%m%y", &end);
        out = text;
    }
    X509_free(certificate);
    return true;
}

void Filestored::revealCertInfo(uint32_t certType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Certificate type: %d", static_cast<int>(certType));
    const std::string *file = certType == CERT_TYPE_CLIENT_CERTIFICATE   ? &m_pCertFile
                              : certType == CERT_TYPE_CA_CERTIFICATE     ? &m_pCACertFile
                              : certType == CERT_TYPE_CLIENT_PRIVATE_KEY ? &m_pKeyName
                              : certType == CERT_TYPE_KWB_CA_CERTIFICATE ? &m_pCAKWBCertFile
                                                                         : nullptr;
    if (file == nullptr) {
        return;
    }
    CertificateReport record{};
    record.result = 0;
    record.kind = static_cast<uint16_t>(certType);
    const std::string name = filestored::baseName(*file);
    std::snprintf(record.fileName, sizeof record.fileName, "%s", name.c_str());
    std::string hash, date;
    getMd5Hash(*file, hash);
    // A private key has no validity.
    if (certType != CERT_TYPE_CLIENT_PRIVATE_KEY) {
        getDateTime(*file, date);
    }
    std::snprintf(record.digest, sizeof record.digest, "%s", hash.c_str());
    std::snprintf(record.expiryDate, sizeof record.expiryDate, "%s", date.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Certificate md5 hash: %s", record.digest);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Certificate exp. date: %s", record.expiryDate);
    MESSENGER_SendCPREvent(record, kSession);
}
