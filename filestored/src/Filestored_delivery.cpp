// The dial manager's delivery requests for file-delivery dialers: the named
// picture, deciphered into "/tmp/photos/" when needed, is uploaded to the
// dialer's server, and the dial manager and frontd hear of it.
#include "Filestored.h"
#include "db_Dialers.h"
#include "dialmgr_vtl.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "kitcore_logs.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint8_t kFileDeliveryDialer = 2;
constexpr size_t kUrlLength = 199;
constexpr uint32_t kResultInvalid = 4;
const char kOpenRule[] = "====================================================================\n";
const char kCloseRule[] = "=====================================================================\n";

struct Channel {
    uint8_t number;
    const char *scheme;
    const char *interface;
};

// Channels 3 and 5 are plain HTTP as the installer configures them.
const Channel kChannels[] = {
    {3, "http", "rmnet_data0"},
    {4, "https", "rmnet_data0"},
    {5, "http", "wlan0"},
    {6, "https", "wlan0"},
};

const Channel *channelOf(uint8_t number)
{
    for (const Channel &c : kChannels) {
        if (c.number == number) {
            return &c;
        }
    }
    return nullptr;
}

void reply(uint32_t kind, uint32_t dialerId, uint32_t result)
{
    const dialerReply record{kind, dialerId, result};
    filestored::publish(TOPIC_DIAL_MANAGER, DIAL_MANAGER_CMD_FILE_REPLY, &record, sizeof record);
}

void indicate(uint16_t state)
{
    filestored::publish(TOPIC_FRONTD_TOPIC, 0, &state, sizeof state);
}

// The slot of a dialer id (dialerIndex2tableIndex), or -1 (logged).
int dialerIndex2tableIndex(const shared_memory_s &shm, uint32_t id)
{
    if (id < 1 || id > MAX_DIALERS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "index in dialers table (%d) not in range index", static_cast<int>(id));
        return -1;
    }
    for (int slot = 0; slot < MAX_DIALERS; ++slot) {
        if (shm.Dialers[slot].dialers_id == id) {
            return slot;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "dialer id (%d) not found in Data base", static_cast<int>(id));
    return -1;
}

// The picture to upload: a file of "/tmp/photos/" (deciphered from its copy
// in "/customapps/photos/" when it is not there yet) or of
// "/customapps/photos/", held by its folder; invalid when the path leads
// anywhere else.
filestored::LocalFile preparePicture(const std::string &path, const std::string &name)
{
    if (path.rfind(FILESTORED_PHOTOS_FOLDER, 0) == 0) {
        filestored::LocalFile file = filestored::localFileIn(path, FILESTORED_PHOTOS_FOLDER);
        if (!file.valid()) {
            return file;
        }
        if (file.exists()) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The decrypted file %s already exists, no need to create it",
                       path.c_str());
        } else {
            // The plain copy is made here, never through a link put in its place.
            const int fd =
                openat(file.folder(), file.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                close(fd);
                decrypt_video_file(FILESTORED_ENCIPHERED_PHOTOS_FOLDER + name, path);
            }
        }
        return file;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The video file %s is not located in the %s directory", path.c_str(),
               FILESTORED_PHOTOS_FOLDER);
    return filestored::localFileIn(path, FILESTORED_ENCIPHERED_PHOTOS_FOLDER);
}

// The plain picture goes through the folder it was sent from: a folder
// swapped meanwhile loses nothing.
void removePlainPicture(const filestored::LocalFile &file)
{
    if (file.remove()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "File \"%s\" was successfully deleted", file.systemPath().c_str());
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file \"%s\" (%s).", file.systemPath().c_str(),
                   strerror(errno));
    }
}

} // namespace

void Filestored::handleDeliveryRequest(const uint8_t *data, uint32_t length)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DB access fail");
        return;
    }
    DialerDeliveryRequest head{};
    std::memcpy(&head, data, sizeof head);
    const int slot = dialerIndex2tableIndex(*shm, head.dialerId);
    if (slot < 0) {
        return;
    }
    const dialers_tbl_t dialer = shm->Dialers[slot];
    if (dialer.dialers_commType != kFileDeliveryDialer) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "delivery request was rejected: %d",
                   static_cast<int>(dialer.dialers_commType));
        return; // another provider's request
    }
    const uint32_t id = head.dialerId;
    reply(DIALER_REPLY_ACCEPTED, id, 0);

    // The path to deliver: its text up to its NUL, within the record.
    const char *text = reinterpret_cast<const char *>(data) + sizeof head;
    const std::string path(text, strnlen(text, length - sizeof head));
    const std::string address = filestored::fieldText(dialer.dialers_ipOrDomain, sizeof dialer.dialers_ipOrDomain);
    const int port = dialer.dialers_srvPort;
    const Channel *channel = channelOf(dialer.dialers_commChannel);
    uint32_t result = kResultInvalid;
    if (channel == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kOpenRule);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Delivery request: < | id:%d Com_chan: %d URL:%s port:%d |> ",
                   static_cast<int>(id), static_cast<int>(dialer.dialers_commChannel), address.c_str(), port);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Invalid Com_chan: %d", static_cast<int>(dialer.dialers_commChannel));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kCloseRule);
    } else {
        const std::string url = (std::string(channel->scheme) + "://" + address).substr(0, kUrlLength);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "No / in %s", path.c_str());
            return;
        }
        const std::string name = path.substr(slash + 1);
        const filestored::LocalFile picture = preparePicture(path, name);
        if (!picture.valid()) {
            // Only pictures of the photo folders leave the panel.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Refused delivery of %s", path.c_str());
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kOpenRule);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Delivery request: < | id:%d Com_chan: %d URL:%s port:%d |> ",
                       static_cast<int>(id), static_cast<int>(channel->number), address.c_str(), port);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "URL:              < | %s |>", url.c_str());
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Filename:         < | %s |>", name.c_str());
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kCloseRule);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Delivering...");
            indicate(FRONTD_STATE_GSM_BUSY_ON_STATE);
            result = FILESTORED_RESULT_TRANSFER_FAILED;
            // Over Wi-Fi the cable goes first, on the editions that have one.
            if (std::strcmp(channel->interface, "wlan0") == 0 && getProductCodename() != PRODUCT_CODENAME_ZEP) {
                result = sendVideoFileToBackend(picture, url, port, "eth0", CERT_TYPE_KWB_CA_CERTIFICATE);
            }
            if (result != FILESTORED_RESULT_OK) {
                result = sendVideoFileToBackend(picture, url, port, channel->interface, CERT_TYPE_KWB_CA_CERTIFICATE);
            }
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       result == FILESTORED_RESULT_OK ? "Video delivery success: %d" : "Video delivery fail: %d",
                       static_cast<int>(result));
            if (path.rfind(FILESTORED_PHOTOS_FOLDER, 0) == 0) {
                removePlainPicture(picture);
            }
        }
    }
    reply(DIALER_REPLY_DELIVERY, id, result);
    indicate(FRONTD_STATE_GSM_BUSY_OFF_STATE);
}
