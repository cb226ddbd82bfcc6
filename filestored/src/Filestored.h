/*
 * filestored: files between the panel and the back-end's servers. Every
 * request runs to its end inside the broker callback, one after the other:
 * the command topic "Process/FILESTORED" (downloads, uploads, certificates;
 * Filestored.cpp), the transfers (Filestored_transfers.cpp), the
 * certificates (Filestored_certificates.cpp) and the dial manager's picture
 * deliveries (Filestored_delivery.cpp).
 *
 * Local files are the requesters' files of "/tmp/" only: every local path
 * that comes with a request is walked on the board from its allowed folder
 * (a real folder of the panel, opened without following a link) and the file
 * is then read, written, moved or removed through that walk's descriptor,
 * never looked up by name again.
 */
#ifndef FILESTORED_H
#define FILESTORED_H

#include "common_vtl.h"
#include "filestored_vtl.h"
#include "program_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

/* The sender of filestored's records ("FILESTO" from the program's name). */
extern char gFilestoredModuleName[MOD_NAME_SIZE];

/* How a certificate file reaches the panel (commands 7 and 6). */
enum CertActionType : uint32_t {
    CERT_ACTION_LOCAL = 0,
    CERT_ACTION_FTP = 1,
};

/* Results of a certificate installation, reported as the code of an IRS event. */
enum CertInstallResult : uint32_t {
    CERT_RESULT_NEW_FILE_MISSING = 2,
    CERT_RESULT_INSTALLED = 5,
    CERT_RESULT_TYPE_NOT_HANDLED = 6,
    CERT_RESULT_NOT_FOUND_AFTER = 7,
};

#define FILESTORED_CERT_FOLDER "/tmp/certificates/"
#define FILESTORED_PHOTOS_FOLDER "/tmp/photos/"
#define FILESTORED_ENCIPHERED_PHOTOS_FOLDER "/customapps/photos/"
#define FILESTORED_LOCAL_FOLDER "/tmp/"

namespace filestored {
class LocalFile;
}

class Filestored {
  public:
    static Filestored &getInstance();

    /* Start-up after the process frame: the certificate file names to their
     * defaults, each missing one logged. */
    void initUtils();
    /* One broker record (the frame's callback). */
    void onMessage(const program::Received &message);

    // ---- transfers: 0, 2, 4 or 9 (FILESTORED_RESULT_*) ----------------------------
    uint32_t getFileFromBackend(const std::string &localFile, const std::string &url, const std::string &interface,
                                uint16_t certType);
    uint32_t getFtpFileFromBackend(const std::string &localFile, const std::string &url, const std::string &userName,
                                   const std::string &password, bool privateKey);
    uint32_t recvConfigFileFromBackend(const std::string &localFile, const std::string &url, long port,
                                       const std::string &interface, uint16_t certType);
    uint32_t sendConfigFileToBackend(const std::string &localFile, const std::string &url, long port,
                                     const std::string &interface, uint16_t certType, uint32_t &httpStatus, bool put);
    uint32_t sendFileToBackend(const std::string &localFile, const std::string &url, bool compress, long port,
                               const std::string &interface, uint16_t certType);
    uint32_t sendVideoFileToBackend(const filestored::LocalFile &localFile, const std::string &url, long port,
                                    const std::string &interface, uint16_t certType);

    // ---- certificates ----------------------------------------------------------------
    void updateCertParams(const s_FilestoredCertPayload &payload);
    void handleCertAction(const s_FilestoredCertPayload &payload, CertActionType action);
    void revealCertInfo(uint32_t certType);
    static bool getMd5Hash(const std::string &path, std::string &out);
    static bool getDateTime(const std::string &path, std::string &out);

    // ---- the dial manager's deliveries -----------------------------------------------------
    void handleDeliveryRequest(const uint8_t *data, uint32_t length);

    // The current certificate files (system paths).
    std::string m_pCACertFile;
    std::string m_pCAKWBCertFile;
    std::string m_pCertFile;
    std::string m_pKeyName;
    static constexpr const char *m_pKeyType = "PEM";
    static constexpr const char *m_pHeaderFile = "/tmp/dumpit";

  private:
    Filestored() = default;

    // The certificate server (command 5); the password is never logged.
    std::string m_certServerAddress;
    uint16_t m_certServerPort = 0;
    std::string m_certServerUser;
    std::string m_certServerPassword;
    // The last certificate action.
    uint16_t m_certType = 0;
    std::string m_certServerPath;
};

namespace filestored {

/* A local file of a request: the folder that holds it, opened by a walk
 * from the allowed folder without following any link, and its name there.
 * Every use goes through the folder's descriptor and refuses a link at the
 * name, so a folder or file swapped for a link after the check is not
 * followed. */
class LocalFile {
  public:
    LocalFile() = default;
    LocalFile(int folder, std::string name, std::string systemPath);
    LocalFile(LocalFile &&other) noexcept;
    LocalFile &operator=(LocalFile &&other) noexcept;
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;
    ~LocalFile();

    bool valid() const { return m_folder >= 0; }
    const std::string &systemPath() const { return m_systemPath; }
    int folder() const { return m_folder; }
    const std::string &name() const { return m_name; }
    /* The file for reading: the descriptor, or -1 (errno set; a link, a
     * folder, another kind of file and a file of another user are refused). */
    int openForReading() const;
    /* Makes the file anew for writing with the given mode (what stood at
     * the name removed first, never written into): the descriptor, or -1
     * (logged; also when another user's file stands there and cannot be
     * removed). */
    int create(mode_t mode) const;
    /* Whether a name is there, a link included. */
    bool exists() const;
    /* Removes the name; false with errno set when it could not. */
    bool remove() const;

  private:
    int m_folder = -1;
    std::string m_name;
    std::string m_systemPath;
};

/* The local file systemPath of a request when it lies in folder (a system
 * folder ending in '/', itself a real folder owned by the panel) with no "."
 * or ".." step and no link on the way, the file's own name included; an
 * invalid one (logged) when not. */
LocalFile localFileIn(const std::string &systemPath, const char *folder);

/* The part of a path after its last '/'. */
std::string baseName(const std::string &path);

/* A NUL-terminated text of a fixed field. */
std::string fieldText(const char *field, size_t size);

/* Publishes a record of filestored; false (logged) when it could not. */
bool publish(uint32_t topicId, uint16_t command, const void *data, size_t length);

} // namespace filestored

#endif
