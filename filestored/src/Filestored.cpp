// filestored's start-up, its command topic "Process/FILESTORED" and the
// replies to its requesters.
#include "Filestored.h"

#include "boardenv.h"
#include "dialmgr_vtl.h"
#include "logging_vtl.h"
#include "program_commands.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_sysfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

char gFilestoredModuleName[MOD_NAME_SIZE] = "FILESTO";

namespace filestored {

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string fieldText(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

bool publish(uint32_t topicId, uint16_t command, const void *data, size_t length)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(topicId), static_cast<uint32_t>(length), gFilestoredModuleName,
                                command, topicId, data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Filestored publish fail");
        return false;
    }
    return true;
}

LocalFile::LocalFile(int folder, std::string name, std::string systemPath)
    : m_folder(folder), m_name(std::move(name)), m_systemPath(std::move(systemPath))
{
}

LocalFile::LocalFile(LocalFile &&other) noexcept
    : m_folder(other.m_folder), m_name(std::move(other.m_name)), m_systemPath(std::move(other.m_systemPath))
{
    other.m_folder = -1;
}

LocalFile &LocalFile::operator=(LocalFile &&other) noexcept
{
    if (this != &other) {
        if (m_folder >= 0) {
            close(m_folder);
        }
        m_folder = other.m_folder;
        m_name = std::move(other.m_name);
        m_systemPath = std::move(other.m_systemPath);
        other.m_folder = -1;
    }
    return *this;
}

LocalFile::~LocalFile()
{
    if (m_folder >= 0) {
        close(m_folder);
    }
}

int LocalFile::openForReading() const
{
    // Another user's file (or a link) left at the name is not the requester's.
    return vtlutils_openOwnFileAt(m_folder, m_name.c_str());
}

int LocalFile::create(mode_t mode) const
{
    // Made anew: a file another user left at the name is removed first (a
    // program that is not root cannot remove it from a sticky folder: then
    // nothing is made), never written into.
    const int fd = vtlutils_createFreshAt(m_folder, m_name.c_str(), mode);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot create %s anew: %s", m_systemPath.c_str(), strerror(errno));
    }
    return fd;
}

bool LocalFile::exists() const
{
    struct stat st {};
    return fstatat(m_folder, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool LocalFile::remove() const
{
    return unlinkat(m_folder, m_name.c_str(), 0) == 0;
}

namespace {

// One folder further down, never through a link: the new descriptor (the
// old one closed), or -1.
int stepInto(int folder, const std::string &name)
{
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    return next;
}

// The allowed folder itself: a real folder (no link put in its place) that
// the panel owns, so no one else can swap what is in it for a link.
int openAllowedFolder(const std::string &systemFolder)
{
    const std::string host = boardenv::path(systemFolder.substr(0, systemFolder.size() - 1));
    const size_t slash = host.rfind('/');
    const int parent = open(slash == 0 ? "/" : host.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return -1;
    }
    const int folder = stepInto(parent, host.substr(slash + 1));
    struct stat st {};
    if (folder >= 0 && (fstat(folder, &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0))) {
        close(folder);
        return -1;
    }
    return folder;
}

} // namespace

LocalFile localFileIn(const std::string &systemPath, const char *folder)
{
    const std::string prefix = folder;
    bool plain = systemPath.size() > prefix.size() && systemPath.compare(0, prefix.size(), prefix) == 0 &&
                 systemPath.back() != '/';
    // Lexically inside the folder: no "." or ".." step and no empty one.
    std::vector<std::string> steps;
    for (size_t at = prefix.size(); plain && at <= systemPath.size();) {
        const size_t end = std::min(systemPath.find('/', at), systemPath.size());
        steps.push_back(systemPath.substr(at, end - at));
        plain = !steps.back().empty() && steps.back() != "." && steps.back() != "..";
        at = end + 1;
    }
    if (!plain) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused local file %s: not a file of %s", systemPath.c_str(), folder);
        return LocalFile();
    }
    int fd = openAllowedFolder(prefix);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused local file %s: %s is not a folder of the panel", systemPath.c_str(),
                   folder);
        return LocalFile();
    }
    for (size_t i = 0; fd >= 0 && i + 1 < steps.size(); ++i) {
        fd = stepInto(fd, steps[i]);
    }
    // The file itself is never a link: reading or making it would reach elsewhere.
    struct stat st {};
    if (fd >= 0 && fstatat(fd, steps.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused local file %s: it does not stay in %s", systemPath.c_str(), folder);
        return LocalFile();
    }
    return LocalFile(fd, steps.back(), systemPath);
}

} // namespace filestored

namespace {

using filestored::fieldText;

const char kRule[] = "================================================================";

FilestoredRequest requestOf(const program::Received &m)
{
    FilestoredRequest request{};
    std::memcpy(&request, m.record.data, std::min<size_t>(m.record.length, sizeof request));
    return request;
}

const char *shownInterface(const char *iface)
{
    return iface[0] != '\0' ? iface : "<auto>";
}

// Commands 1 and 10: the request block, bytes 416 to 419 set to 4 and the
// result in 420 to 423.
void replyDownload(const program::Received &m, const FilestoredRequest &request, uint32_t result)
{
    if (request.replyWanted == 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "file respond is %d", static_cast<int>(result));
    std::vector<uint8_t> reply(FILESTORED_REQUEST_SIZE + sizeof result, 0);
    std::memcpy(reply.data(), m.record.data, std::min<size_t>(m.record.length, reply.size()));
    const uint32_t length = sizeof result;
    std::memcpy(&reply[416], &length, sizeof length);
    std::memcpy(&reply[420], &result, sizeof result);
    filestored::publish(request.replyTopic, request.replyCommand, reply.data(), reply.size());
}

// The requester data that came with the request: bounded by its length field,
// the record and the field's size.
size_t requesterDataLength(const program::Received &m, const FilestoredRequest &request)
{
    const size_t present = m.record.length - FILESTORED_REQUEST_HEADER_SIZE;
    return std::min<size_t>({request.dataLength, present, sizeof request.data});
}

// Commands 3, 11 and 12: result, compress flag, HTTP status, the requester
// data; 20 bytes and the data, the other bytes as the request held them.
void replyUpload(const program::Received &m, const FilestoredRequest &request, uint32_t result, bool withStatus,
                 uint32_t httpStatus)
{
    if (request.replyWanted == 0) {
        return;
    }
    const size_t echoed = requesterDataLength(m, request);
    std::vector<uint8_t> reply(FILESTORED_UPLOAD_REPLY_HEADER_SIZE + 4 + echoed, 0);
    std::memcpy(reply.data(), m.record.data, std::min<size_t>(m.record.length, reply.size()));
    std::memcpy(&reply[0], &result, sizeof result);
    reply[4] = request.compress;
    if (withStatus) {
        std::memcpy(&reply[8], &httpStatus, sizeof httpStatus);
    }
    const uint32_t length = static_cast<uint32_t>(echoed);
    std::memcpy(&reply[12], &length, sizeof length);
    std::memcpy(&reply[FILESTORED_UPLOAD_REPLY_HEADER_SIZE], request.data, echoed);
    filestored::publish(request.replyTopic, request.replyCommand, reply.data(), reply.size());
}

void logDownload(const char *what, const FilestoredDownloadForm &form)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s <| Addr:%s port:%d iface: %s file: %s |> ", what,
               fieldText(form.url, sizeof form.url).c_str(), static_cast<int>(form.port),
               shownInterface(fieldText(form.iface, sizeof form.iface).c_str()),
               fieldText(form.localPath, sizeof form.localPath).c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
}

// Commands 1 and 3 over the interfaces in turn until one transfer works:
// "wlan0" given is the cable first, another given is that one alone, none is
// "eth0", "wlan0" and last (empty: the default route). A local file that no
// interface mends ends the turn.
template <class Transfer> uint32_t overInterfaces(const std::string &given, const char *last, Transfer transfer)
{
    std::vector<std::string> interfaces{given};
    if (given == "wlan0") {
        interfaces = {"eth0", "wlan0"};
    } else if (given.empty()) {
        interfaces = {"eth0", "wlan0", last};
    }
    uint32_t result = FILESTORED_RESULT_TRANSFER_FAILED;
    for (const std::string &iface : interfaces) {
        result = transfer(iface);
        if (result != FILESTORED_RESULT_TRANSFER_FAILED) {
            break;
        }
    }
    return result;
}

// ---- "Process/FILESTORED" ----------------------------------------------------------

void onDownload(const program::Received &m)
{
    const FilestoredRequest request = requestOf(m);
    const FilestoredDownloadForm &form = request.form.download;
    logDownload("Download request", form);
    const std::string url = fieldText(form.url, sizeof form.url);
    const std::string path = fieldText(form.localPath, sizeof form.localPath);
    const uint32_t result = overInterfaces(fieldText(form.iface, sizeof form.iface), "", [&](const std::string &iface) {
        return Filestored::getInstance().getFileFromBackend(path, url, iface, CERT_TYPE_KWB_CA_CERTIFICATE);
    });
    replyDownload(m, request, result);
}

void onDownloadConfig(const program::Received &m)
{
    const FilestoredRequest request = requestOf(m);
    const FilestoredDownloadForm &form = request.form.download;
    logDownload("Download config request", form);
    const uint32_t result = Filestored::getInstance().recvConfigFileFromBackend(
        fieldText(form.localPath, sizeof form.localPath), fieldText(form.url, sizeof form.url), 0,
        fieldText(form.iface, sizeof form.iface), CERT_TYPE_KWB_CA_CERTIFICATE);
    replyDownload(m, request, result);
}

void onUploadLog(const program::Received &m)
{
    const FilestoredRequest request = requestOf(m);
    const FilestoredUploadForm &form = request.form.upload;
    const std::string url = fieldText(form.url, sizeof form.url);
    const std::string path = fieldText(form.localPath, sizeof form.localPath);
    const std::string given = fieldText(form.iface, sizeof form.iface);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Upload request <| Addr:%s port:%d iface: %s file: %s compress: %s|> ",
               url.c_str(), static_cast<int>(form.port), shownInterface(given.c_str()), path.c_str(),
               request.compress != 0 ? "yes" : "no");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
    const uint32_t result = overInterfaces(given, "rmnet_data0", [&](const std::string &iface) {
        return Filestored::getInstance().sendFileToBackend(path, url, request.compress != 0, 0, iface,
                                                           CERT_TYPE_KWB_CA_CERTIFICATE);
    });
    replyUpload(m, request, result, false, 0);
}

void uploadConfig(const program::Received &m, bool put)
{
    const FilestoredRequest request = requestOf(m);
    const FilestoredUploadForm &form = request.form.upload;
    const std::string path = fieldText(form.localPath, sizeof form.localPath);
    const std::string iface = fieldText(form.iface, sizeof form.iface);
    std::string url = fieldText(form.url, sizeof form.url);
    if (!put) {
        url += "/" + filestored::baseName(path);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Upload config request <| url:%s iface: %s file: %s |> ", url.c_str(),
               shownInterface(iface.c_str()), path.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kRule);
    uint32_t status = 0;
    const uint32_t result = Filestored::getInstance().sendConfigFileToBackend(
        path, url, 0, iface, CERT_TYPE_KWB_CA_CERTIFICATE, status, put);
    replyUpload(m, request, result, true, status);
}

void onUploadConfigPost(const program::Received &m)
{
    uploadConfig(m, false);
}

void onUploadConfigPut(const program::Received &m)
{
    uploadConfig(m, true);
}

s_FilestoredCertPayload certPayloadOf(const program::Received &m)
{
    s_FilestoredCertPayload payload{};
    std::memcpy(&payload, m.record.data, sizeof payload);
    // The texts end in their fields, whatever the sender wrote.
    payload.text[sizeof payload.text - 1] = '\0';
    payload.userName[sizeof payload.userName - 1] = '\0';
    payload.password[sizeof payload.password - 1] = '\0';
    payload.fileName[sizeof payload.fileName - 1] = '\0';
    return payload;
}

void onCertServer(const program::Received &m)
{
    s_FilestoredCertPayload payload = certPayloadOf(m);
    Filestored::getInstance().updateCertParams(payload);
    std::memset(payload.password, 0, sizeof payload.password);
}

void onCertFetch(const program::Received &m)
{
    Filestored::getInstance().handleCertAction(certPayloadOf(m), CERT_ACTION_FTP);
}

void onCertInstall(const program::Received &m)
{
    Filestored::getInstance().handleCertAction(certPayloadOf(m), CERT_ACTION_LOCAL);
}

void onCertInfo(const program::Received &m)
{
    uint32_t value = 0;
    std::memcpy(&value, m.record.data, sizeof value);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File code: %d", static_cast<int>(value));
    Filestored::getInstance().revealCertInfo(value & 0xFFFFu);
}

void onUnsupported(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unsupported command type: %d", static_cast<int>(m.record.command));
}

void onWrongLength(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Command %d with %u bytes of data: dropped", static_cast<int>(m.record.command),
               m.record.length);
}

const program::CommandRow kFilestoredRows[] = {
    {FILESTORED_DOWNLOAD, FILESTORED_REQUEST_HEADER_SIZE, UINT32_MAX, onDownload},
    {FILESTORED_UPLOAD_LOG, FILESTORED_REQUEST_HEADER_SIZE, UINT32_MAX, onUploadLog},
    {FILESTORED_CERT_SERVER, sizeof(s_FilestoredCertPayload), UINT32_MAX, onCertServer},
    {FILESTORED_CERT_FETCH, sizeof(s_FilestoredCertPayload), UINT32_MAX, onCertFetch},
    {FILESTORED_CERT_INSTALL, sizeof(s_FilestoredCertPayload), UINT32_MAX, onCertInstall},
    {FILESTORED_CERT_INFO, sizeof(uint32_t), UINT32_MAX, onCertInfo},
    {FILESTORED_DOWNLOAD_CONFIG, FILESTORED_REQUEST_HEADER_SIZE, UINT32_MAX, onDownloadConfig},
    {FILESTORED_UPLOAD_CONFIG, FILESTORED_REQUEST_HEADER_SIZE, UINT32_MAX, onUploadConfigPost},
    {FILESTORED_UPLOAD_CONFIG_PUT, FILESTORED_REQUEST_HEADER_SIZE, UINT32_MAX, onUploadConfigPut},
};
const program::CommandTable kFilestoredTable =
    program::commandTable("Process/FILESTORED", kFilestoredRows, onUnsupported, onWrongLength);

// ---- "Multicast/DIALER_MULTICAST_TOPIC" ----------------------------------------------

void onDeliveryRequest(const program::Received &m)
{
    Filestored::getInstance().handleDeliveryRequest(m.record.data, m.record.length);
}

void onOtherDialerCommand(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported command");
}

const program::CommandRow kDialerRows[] = {
    {DIALER_MULTICAST_CMD_DELIVERY_REQUEST, DIALER_DELIVERY_REQUEST_HEAD_SIZE, UINT32_MAX, onDeliveryRequest},
};
const program::CommandTable kDialerTable =
    program::commandTable("Multicast/DIALER_MULTICAST_TOPIC", kDialerRows, onOtherDialerCommand, onWrongLength);

struct DefaultFile {
    std::string Filestored::*member;
    const char *path;
    const char *missing;
};

const DefaultFile kDefaultFiles[] = {
    {&Filestored::m_pCACertFile, FILESTORED_CERT_FOLDER "ca/certificate_authority_filename",
     "CA certificate is missing"},
    {&Filestored::m_pCAKWBCertFile, FILESTORED_CERT_FOLDER "ca/certificate_authority_kwb_filename",
     "CAKWB certificate is missing"},
    {&Filestored::m_pCertFile, FILESTORED_CERT_FOLDER "crt/publick_key_filename", "CRT certificate is missing"},
    {&Filestored::m_pKeyName, FILESTORED_CERT_FOLDER "key/private_key_filename", "KEY certificate is missing"},
};

} // namespace

Filestored &Filestored::getInstance()
{
    static Filestored instance;
    return instance;
}

void Filestored::initUtils()
{
    for (const DefaultFile &f : kDefaultFiles) {
        this->*f.member = f.path;
        struct stat st {};
        if (stat(boardenv::path(f.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", f.missing);
        }
    }
}

void Filestored::onMessage(const program::Received &m)
{
    if (vtldb_getSharedMemory() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DB access fail");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Client received a message. Topic is: %s, command is %d ", m.topic,
               static_cast<int>(m.record.command));
    if (std::strcmp(m.topic, vtl_getTopicName(TOPIC_FILESTORED)) == 0) {
        program::dispatch(kFilestoredTable, m);
    } else if (std::strcmp(m.topic, vtl_getTopicName(TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC)) == 0) {
        program::dispatch(kDialerTable, m);
    }
    // "Process/ALL" asks nothing of filestored.
}
