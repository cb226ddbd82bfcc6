// The second state of the software update: fetches the image the update
// parameters name into its folder, over the interface and protocol rsu_type
// chooses (plain FTP over the cellular link through a host route, or HTTPS
// over Ethernet, Wi-Fi and the cellular link in that order), or, for a local
// update, checks the file the service tool delivered. A peripheral image's
// header is checked after the fetch.
//
// Peripheral images and the modem delta are taken without an authenticity
// check of their own; only the panel's package is signed.
#include "RsuProcedure.h"
#include "RsuTelitCommon.h"
#include "boardenv.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "rsu-common/FtpClientLib.h"
#include "rsu-common/rsu.h"
#include "shmem.h"
#include "shmem_status.h"
#include "vtlutils_dns.h"
#include "vtlutils_net.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The failing step leaves one of these in the irsCode it was handed, and failed() passes that
// value to RSU_ReportFailure. kIrsHeaderValid doubles as the success code: Action starts each run
// with it, the header check sets it again, and OnSuccess sends it.
constexpr uint32_t kIrsBadParameters = 1;
constexpr uint32_t kIrsDownloadFailed = 2;
constexpr uint32_t kIrsBadTarget = 3;
constexpr uint32_t kIrsBadHeader = 4;
constexpr uint32_t kIrsHeaderValid = 5;
constexpr uint32_t kIrsFolderNotCleared = 6;

// For HTTPS this counts per interface, so three online interfaces allow up to 15 transfers; FTP
// has one interface and stops after 5.
constexpr int kAttempts = 5;
constexpr size_t kOutputPathMax = 199;
constexpr size_t kFilePathCopy = 70;
constexpr const char *kCellular = "rmnet_data0";
constexpr const char *kEthernet = "eth0";
constexpr const char *kWifi = "wlan0";
constexpr const char *kHostMask = "255.255.255.255";
// The route is added and deleted with the same metric, mask and flags, so change these constants
// for both calls together.
constexpr int kHostRouteMetric = 100;
// The value is the sum of the three kernel route bits 1, 2 and 4.
constexpr unsigned short kHostRouteFlags = 7; // up, gateway, host
constexpr const char *kFotaFolder = "/cache/fota_redbend";
constexpr const char *kFotaFile = "__SCOMO_RB_DP";

constexpr size_t kImageHeaderSize = 32;
// Header offsets count from 0, so these are the seventh and eighth bytes of the image.
constexpr size_t kHeaderSizeByte = 6;
constexpr size_t kHeaderTargetByte = 7;
constexpr uint8_t kNormalImageTarget = 1;

// A line for the transmission log and the ordinary log at level.
void logBoth(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text is formatted once and then handed to both logs as an argument of "%s", so a percent
// sign inside a path or address is not taken for a format again. Text beyond 511 characters is cut
// by vsnprintf.
void logBoth(int level, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "%s", text);
    VTLLOG_EXT(level, "%s", text);
}

// NULL, empty, or the station's blank "0 ...".
bool isFieldBlank(const char *field)
{
    // The blank after the zero matters: "0 abc" counts as blank, while "0" alone and "01" do not.
    // The null test must come first, as the other two read the field.
    return field == nullptr || field[0] == '\0' || strncmp(field, "0 ", 2) == 0;
}

// The TSU error a failed transfer's libcurl result stands for.
uint32_t tsuErrorOfCurl(int code)
{
    // The numbers are libcurl's CURLcode values: 3 is a malformed URL, 6 an unresolved host, 60 a
    // failed certificate check, 67 a refused login and 78 a missing remote file. Whatever is not
    // listed, such as 28 for a timeout or 0 when curl itself saw no error, becomes
    // MP_TSU_OTHER_ERROR.
    switch (code) {
    case 3:
    case 6:
        return MP_TSU_BAD_URL_ERROR;
    case 11:
    case 58:
    case 59:
    case 60:
    case 64:
    case 66:
    case 67:
    case 77:
    case 79:
    case 80:
    case 82:
    case 83:
    case 90:
    case 91:
        return MP_TSU_AUTH_ERROR;
    case 78:
        return MP_TSU_FILE_NOT_FOUND_ERROR;
    default:
        return MP_TSU_OTHER_ERROR;
    }
}

const char *labelOf(uint8_t suType)
{
    // The label only fills log lines. A local update has none because Action returns for it before
    // any download.
    switch (suType) {
    case RSU_SU_TYPE_RSU:
        return "RSU";
    case RSU_SU_TYPE_TSU:
        return "TSU";
    case RSU_SU_TYPE_FOTA:
        return "FOTA";
    default:
        return "";
    }
}

// The RSU target a special image (target byte other than 1) needs.
uint32_t specialTarget(uint8_t deviceType)
{
    // Zero is kept free to mean that the header check skips the target rule, so a new device type
    // with a rule needs a nonzero number here.
    switch (deviceType) {
    case RF_API_DEV_TYPE_JY5:
        return 1;
    case RF_API_DEV_TYPE_DANALOCK:
        return 2;
    case RF_API_DEV_TYPE_QMVEP:
        return 3;
    default:
        return 0; // no target rule
    }
}

} // namespace

// The shared area is looked up once and the pointer kept for the life of the state. It may be
// null; Action tests it before calling the helpers, which use it without a test of their own, so
// another caller must make sure of it first.
RsuStateRemoteLocalDownload::RsuStateRemoteLocalDownload()
    : State("Rsu State Remote Local Download"), m_info{kIrsHeaderValid}, m_shm(RSU_StateSharedMemory())
{
}

// Chooses folder and file name by SU type, empties the folder, downloads, and for a peripheral
// checks the header of the result. A local update leaves from inside the switch, so nothing is
// cleared and the delivered file survives.
int RsuStateRemoteLocalDownload::Action()
{
    // Each run reports its own outcome, never an earlier run's code.
    m_info.irsCode = kIrsHeaderValid;
    if (m_shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        return Status::FAIL;
    }
    // This refers to the shared area itself, while filePath below is a private copy of at most 70
    // characters plus the terminating zero.
    const rsuparameters_tbl_t &parameters = m_shm->rsuParameters;
    char filePath[kFilePathCopy + 1] = {};
    RSU_CopyField(filePath, sizeof filePath, parameters.rsu_filePath, sizeof parameters.rsu_filePath);

    std::string folder;
    std::string file;
    bool checkHeader = false;
    const uint8_t suType = RSU_GetSuType();
    switch (suType) {
    case RSU_SU_TYPE_RSU:
    case RSU_SU_TYPE_TSU:
        // Device type 0 stands for the panel itself. Its package has no peripheral header, so
        // checkHeader stays false and the next state does the checking.
        if (parameters.rsu_deviceType == 0) {
            folder = "/customapps/versions/cp_upgrade/";
        } else {
            const auto dir = mapDeviceType2DeviceVersionDir.find(parameters.rsu_deviceType);
            // A device type missing from the map leaves the folder empty. The clearing step is
            // then skipped and rsuImageDownload refuses the empty folder with kIrsBadParameters.
            folder = dir != mapDeviceType2DeviceVersionDir.end() ? dir->second : std::string();
            checkHeader = true;
        }
        file = RSU_LastPathElement(filePath);
        break;
    case RSU_SU_TYPE_LSU:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Running LSU, no need to download");
        if (parameters.rsu_deviceType == 0) {
            return Status::SUCCESS;
        }
        // The service tool delivered the image: its header is checked in place.
        if (rsuDeviceImageCheckHeaderSize(filePath, m_info)) {
            return Status::SUCCESS;
        }
        logBoth(VTLLOG_LEVEL_ERROR, "Bad device RSU file header");
        return Status::FAIL;
    // The local name of a modem delta is fixed. The file path from the update parameters still
    // names the file on the server, but does not influence where it is stored.
    case RSU_SU_TYPE_FOTA:
        folder = kFotaFolder;
        file = kFotaFile;
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported SU type");
        return Status::FAIL;
    }

    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\rrsu_serverAddress:           %s, \n\rrsu_filePath                 %s, \n\rrsu_serverPort        "
               "       %d, \n\r",
               parameters.rsu_serverAddress, filePath, parameters.rsu_serverPort);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "rsu_type:                    %d, \n\rrsu_DeviceType:              %d, \n\rprimaryDNS:                  "
               "%s  \n\rsecondaryDNS:                %s  \n\r",
               parameters.rsu_type, parameters.rsu_deviceType, m_shm->noDBParameters._dnsServers[NODB_DNS_LTE][0],
               m_shm->noDBParameters._dnsServers[NODB_DNS_LTE][1]);
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "rsu_status: %d, \n\r", RSU_GetSuStat());

    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Clearing upgrade directory... prior downloading.");
    // The directory is passed with a trailing slash, which kFotaFolder lacks, so it is added here.
    // The temporary string lives until the whole condition is evaluated, so its c_str() is valid
    // during the call. A return of 0 means the clearing failed.
    if (!folder.empty() && RSU_ClearDirectory(folder.back() == '/' ? folder.c_str() : (folder + "/").c_str()) == 0) {
        m_info.irsCode = kIrsFolderNotCleared;
        logBoth(VTLLOG_LEVEL_ERROR, "RSU_ClearDirectory fail");
        return Status::FAIL;
    }
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "Download directory successfully cleared. Downloading...");
    std::string outputPath;
    if (!rsuImageDownload(folder.c_str(), file.c_str(), m_info, outputPath)) {
        logBoth(VTLLOG_LEVEL_ERROR, "File Download fail");
        return Status::FAIL;
    }
    // Panel packages and modem deltas are finished here; only peripheral images go on to the
    // header check.
    if (!checkHeader) {
        return Status::SUCCESS;
    }
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Download success. Checking device RSU file header...");
    // The check reads the path rsuImageDownload returned, not one built again from folder and
    // file, so both work on the same name even if it was shortened. It also leaves the IRS code in
    // m_info.
    if (rsuDeviceImageCheckHeaderSize(outputPath.c_str(), m_info)) {
        return Status::SUCCESS;
    }
    logBoth(VTLLOG_LEVEL_ERROR, "Bad device RSU file header size");
    return Status::FAIL;
}

// Refuses blank or empty parameters before touching the network, builds the local path, and then
// lets rsu_type choose the transfer. On refusal the reason is in information, and outputPath may
// still be unset.
bool RsuStateRemoteLocalDownload::rsuImageDownload(const char *folder, const char *file, RSUInformation &information,
                                                   std::string &outputPath)
{
    const rsuparameters_tbl_t &parameters = m_shm->rsuParameters;
    if (isFieldBlank(parameters.rsu_serverAddress)) {
        logBoth(VTLLOG_LEVEL_NOTABLE, "Failed downloading image, server address is blank");
        vtldb_updateTsuErrorStatus(MP_TSU_BAD_URL_ERROR);
        information.irsCode = kIrsBadParameters;
        return false;
    }
    if (isFieldBlank(parameters.rsu_filePath)) {
        logBoth(VTLLOG_LEVEL_NOTABLE, "Failed downloading image, invalid url");
        information.irsCode = kIrsBadParameters;
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "pshmem->rsuParameters._rsu_filePath %s.", parameters.rsu_filePath);

    // A blank user name means no credentials; a blank password the name alone.
    const char *user = isFieldBlank(parameters.rsu_serverUserName) ? nullptr : parameters.rsu_serverUserName;
    // The password is dropped whenever the user name is blank, so a password never goes out
    // without a name.
    const char *password =
        user == nullptr || isFieldBlank(parameters.rsu_serverPassword) ? nullptr : parameters.rsu_serverPassword;

    if (folder == nullptr || folder[0] == '\0' || file == nullptr || file[0] == '\0') {
        logBoth(VTLLOG_LEVEL_ERROR, "Empty dir or file path -> dir:[%s] file:[%s]", folder != nullptr ? folder : "",
                file != nullptr ? file : "");
        information.irsCode = kIrsBadParameters;
        return false;
    }
    // Removing the slashes first gives one separator for both spellings:
    // "/customapps/versions/cp_upgrade/" and "/cache/fota_redbend" each end up as folder, one
    // slash, file name.
    std::string base(folder);
    while (!base.empty() && base.back() == '/') {
        base.pop_back(); // "%s/%s" with the folder's own slash left out
    }
    outputPath = base + "/" + RSU_LastPathElement(file);
    // A longer path loses its end, down to 199 characters. The caller receives the shortened path
    // through outputPath, so the transfer and the later header check agree on it.
    if (outputPath.size() > kOutputPathMax) {
        outputPath.resize(kOutputPathMax);
    }
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "[HTTPS/FTP] Path to save downloaded file -> [%s]",
                                    outputPath.c_str());

    const char *label = labelOf(RSU_GetSuType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s server: %s path: %s user: %s port: %d type: %d", label,
               parameters.rsu_serverAddress, parameters.rsu_filePath, user != nullptr ? user : "",
               parameters.rsu_serverPort, parameters.rsu_type);

    // Types 0 and 1 go over FTP and 2 to 5 over HTTPS, where only 2 and 3 also admit Wi-Fi. Any
    // other value is refused as a bad parameter.
    switch (parameters.rsu_type) {
    case 0:
    case 1:
        return ftpDownload(label, user, password, outputPath, information);
    case 2:
    case 3:
    case 4:
    case 5:
        return httpsDownload(outputPath, information);
    default:
        logBoth(VTLLOG_LEVEL_ERROR, "RSU type - have incorrect value [%d] ", parameters.rsu_type);
        information.irsCode = kIrsBadParameters;
        return false;
    }
}

// Finds the cellular gateway and the server's numeric address, sets a host route to that address,
// tries the transfer and takes the route away again. Failures before the route is set return at
// once; after that there must be no early return, or the route would stay behind.
bool RsuStateRemoteLocalDownload::ftpDownload(const char *label, const char *user, const char *password,
                                              const std::string &outputPath, RSUInformation &information)
{
    const rsuparameters_tbl_t &parameters = m_shm->rsuParameters;
    char gateway[VTLUTILS_IPV4_TEXT_SIZE] = {};
    // The gateway is needed for the host route, so without one there is nothing to try and the run
    // ends before any lookup.
    if (retrieveDefGateway(nullptr, gateway, kCellular) != 0) {
        logBoth(VTLLOG_LEVEL_NOTABLE, "Failed no internet access via [%s]", kCellular);
        information.irsCode = kIrsBadParameters;
        return false;
    }
    char address[VTLUTILS_DNS_ADDRESS_SIZE] = {};
    if (isValidIpAddress(parameters.rsu_serverAddress)) {
        RSU_CopyField(address, sizeof address, parameters.rsu_serverAddress, sizeof parameters.rsu_serverAddress);
    } else {
        // A host name is resolved only through the cellular link's servers.
        char primary[NODB_DNS_SERVER_SIZE] = {};
        char secondary[NODB_DNS_SERVER_SIZE] = {};
        // One byte less than the buffer is copied. As the buffers start zeroed, the last byte
        // stays zero and ends the text even when the shared field is full.
        memcpy(primary, m_shm->noDBParameters._dnsServers[NODB_DNS_LTE][0], sizeof primary - 1);
        memcpy(secondary, m_shm->noDBParameters._dnsServers[NODB_DNS_LTE][1], sizeof secondary - 1);
        // The lookup has to yield a numeric address, because the same text serves as the route's
        // destination and as the server for ftpsget.
        if (nslookup_ares(parameters.rsu_serverAddress, kCellular, primary, secondary, address, sizeof address) != 0) {
            logBoth(VTLLOG_LEVEL_ERROR, "Failed to retrieve host ip url[%s]", parameters.rsu_serverAddress);
            information.irsCode = kIrsBadParameters;
            vtldb_updateTsuErrorStatus(MP_TSU_BAD_URL_ERROR);
            return false;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "route add -net %s gw %s netmask %s metric 100 dev %s", address, gateway,
               kHostMask, kCellular);
    checkRouteAndAdd(address, gateway, kHostMask, kCellular, kHostRouteMetric, kHostRouteFlags);

    const FtpExtraOptions options{kCellular, FTP_MODE_BINARY};
    int result = -1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Attempts follow each other without a pause, and each uses the same output path. Zero is
        // success here, the reverse of httpsget.
        result = ftpsget(address, parameters.rsu_filePath, user, password, parameters.rsu_serverPort, kCellular,
                         outputPath.c_str(), RSU_DOWNLOAD_TIMEOUT_PRESET, &options);
        if (result == 0) {
            logBoth(VTLLOG_LEVEL_NOTABLE, "[%s] image successfully download ", label);
            break;
        }
        logBoth(VTLLOG_LEVEL_WARNING, "Failed to download %s image, curl error code %d", label, result);
    }
    // Only the last attempt's result is classified. If it was 78, for example, the TSU error
    // becomes MP_TSU_FILE_NOT_FOUND_ERROR and the IRS code kIrsDownloadFailed.
    if (result != 0) {
        vtldb_updateTsuErrorStatus(tsuErrorOfCurl(result));
        information.irsCode = kIrsDownloadFailed;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "route del -net %s gw %s netmask %s metric 100 dev %s", address, gateway,
               kHostMask, kCellular);
    // Reached after success and failure alike, with exactly the values the route was added with.
    checkRouteAndDel(address, gateway, kHostMask, kCellular, kHostRouteMetric, kHostRouteFlags);
    return result == 0;
}

// Asks once which interfaces are online, then works through them in order of preference until one
// transfer succeeds. An interface that comes up after that question is not tried in this call.
bool RsuStateRemoteLocalDownload::httpsDownload(const std::string &outputPath, RSUInformation &information)
{
    const rsuparameters_tbl_t &parameters = m_shm->rsuParameters;
    char address[VTLUTILS_IPV4_TEXT_SIZE] = {};
    // For types 4 and 5 the && below stops before the Wi-Fi query, so wlan0 is neither asked nor
    // used.
    const bool wifiCounts = parameters.rsu_type == 2 || parameters.rsu_type == 3;
    const bool ethernet = is_interface_online_and_active(kEthernet, address) == 0;
    const bool wifi = wifiCounts && is_interface_online_and_active(kWifi, address) == 0;
    const bool cellular = is_interface_online_and_active(kCellular, address) == 0;
    if (!ethernet && !wifi && !cellular) {
        logBoth(VTLLOG_LEVEL_NOTABLE, "No internet access!");
        information.irsCode = kIrsDownloadFailed;
        return false;
    }
    // The order of the entries is the order of preference: the cellular link is reached only after
    // the online ones before it have used up their attempts.
    const struct {
        bool online;
        const char *interface;
        const char *label;
    } tries[] = {{ethernet, kEthernet, "Ethernet"}, {wifi, kWifi, "Wi-Fi"}, {cellular, kCellular, "LTE"}};
    int curlCode = 0;
    for (const auto &t : tries) {
        if (!t.online) {
            continue;
        }
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            logBoth(VTLLOG_LEVEL_NOTABLE, "[%s] Attempt %d/%d: downloading %s", t.label, attempt, kAttempts,
                    outputPath.c_str());
            uint16_t httpCode = 0;
            // A true result ends both loops at once, so later interfaces are left alone.
            if (httpsget(&curlCode, &httpCode, parameters.rsu_serverAddress, parameters.rsu_filePath,
                         parameters.rsu_serverPort, t.interface, outputPath.c_str())) {
                logBoth(VTLLOG_LEVEL_NOTABLE, "Downloading via %s HTTPS success", t.label);
                return true;
            }
            logBoth(VTLLOG_LEVEL_ERROR, "Failed downloading via %s HTTPS (image %s), curl code %d, http code %d",
                    t.label, outputPath.c_str(), curlCode, httpCode);
        }
    }
    // curlCode holds what the last attempt left, so the last interface tried decides the TSU
    // error. If Ethernet ended with 6 and the cellular link with 78, the file-not-found error is
    // stored, not the bad URL.
    vtldb_updateTsuErrorStatus(tsuErrorOfCurl(curlCode));
    information.irsCode = kIrsDownloadFailed;
    return false;
}

// Reads the first 32 bytes and tests the size byte, then, for the three device types with a target
// rule, the target byte. Used for downloaded images and, on a local update, for the delivered
// file.
bool RsuStateRemoteLocalDownload::rsuDeviceImageCheckHeaderSize(const char *path, RSUInformation &information)
{
    uint8_t header[kImageHeaderSize] = {};
    const int fd = open(boardenv::path(path).c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? read(fd, header, sizeof header) : -1;
    // errno is saved before close(), which may overwrite it. It is used only if open or read
    // failed; a read of fewer than 32 bytes is logged as a short file instead.
    const int error = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (got != static_cast<ssize_t>(sizeof header)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to read from %s : %s", path,
                   got < 0 ? strerror(error) : "short file");
        information.irsCode = kIrsDownloadFailed;
        return false;
    }
    // The header states its own length, so this byte must be 32 (0x20).
    if (header[kHeaderSizeByte] != kImageHeaderSize) {
        logBoth(VTLLOG_LEVEL_WARNING, "RSU File %s header is not valid (RPC_HdrSize = %d)", path,
                header[kHeaderSizeByte]);
        information.irsCode = kIrsBadHeader;
        vtldb_updateTsuErrorStatus(MP_TSU_BAD_TYPE_ERROR);
        return false;
    }
    const uint8_t deviceType = m_shm->rsuParameters.rsu_deviceType;
    const uint32_t special = specialTarget(deviceType);
    // A normal image (target byte 1) needs rsu_target 0, and a special image needs the device
    // type's own number. For RF_API_DEV_TYPE_JY5, target byte 1 passes with rsu_target 0, and
    // target byte 2 passes only with rsu_target 1.
    if (special != 0) {
        const uint32_t target = m_shm->rsuParameters.rsu_target;
        const char *refusal = nullptr;
        if (header[kHeaderTargetByte] == kNormalImageTarget) {
            refusal = target != 0 ? "Error: RSU target is 0, although we are in special RSU of JY5/QMVEP/DANALOCK"
                                  : nullptr;
        } else if (target != special) {
            refusal = "Error: RSU target is bigger than 0, when we are not in a special case of JY5/QMVEP/DANALOCK";
        }
        if (refusal != nullptr) {
            logBoth(VTLLOG_LEVEL_ERROR, "%s", refusal);
            information.irsCode = kIrsBadTarget;
            vtldb_updateTsuErrorStatus(MP_TSU_BAD_TYPE_ERROR);
            return false;
        }
    }
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "RSU File %s header is valid", path);
    information.irsCode = kIrsHeaderValid;
    return true;
}

// Reports the finished download according to SU type and then records the new stage. A modem
// update differs in the third argument, which is 1 instead of 0.
void RsuStateRemoteLocalDownload::OnSuccess()
{
    switch (RSU_GetSuType()) {
    case RSU_SU_TYPE_RSU:
        MESSENGER_SendIRSEvent(kIrsHeaderValid, 0, 0, RSU_IRS_SESSION);
        logBoth(VTLLOG_LEVEL_NOTABLE, "IRS sent indicating the successful RSU Download");
        break;
    case RSU_SU_TYPE_LSU:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Skipping sending IRS on LSU");
        break;
    case RSU_SU_TYPE_TSU:
        MESSENGER_SendIRSEvent(kIrsHeaderValid, 0, 0, RSU_IRS_SESSION);
        logBoth(VTLLOG_LEVEL_NOTABLE, "IRS sent indicating the successful TSU Download");
        break;
    case RSU_SU_TYPE_FOTA:
        MESSENGER_SendIRSEvent(kIrsHeaderValid, 0, 1, RSU_IRS_SESSION);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "IRS sent indicating the successful FOTA Download");
        break;
    default:
        break;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "System is ready to Update. starting distribution... ");
    // The stage is stored after the report, so a restart before this point still finds the earlier
    // stage in the status word.
    RSU_SetSuStat(RSU_SU_STAT_DOWNLOADED, 0);
}

void RsuStateRemoteLocalDownload::OnFail()
{
    failed("fail");
}

void RsuStateRemoteLocalDownload::OnAbort()
{
    failed("aborted");
}

// The argument completes the logged reason to "Download fail" or "Download aborted". The IRS code
// is the one the failing step left in m_info.
void RsuStateRemoteLocalDownload::failed(const char *how)
{
    RSU_ReportFailure(m_info.irsCode, (std::string("Download ") + how).c_str(), true);
}
