// Network and service helpers (see kitcore_net.h).

#include "kitcore_net.h"

#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_countries.h"
#include "vtlutils_process.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kWifiRestart = 1;
constexpr char kRestartCommand[] = "restart_cmd";
constexpr char kUnknownCode[] = "000";
constexpr size_t kCountryLineMax = 1023;
constexpr char kScheme[] = "https://";

} // namespace

// An interface counts as online when it has an IPv4 address. Returns 0 then, 1 when no such
// address is found or it cannot be turned into text, and -1 when the interface list cannot be
// read. A non-null address must have room for KITCORE_ADDRESS_SIZE bytes and is written only on
// success.
int is_interface_online_and_active(const char *interfaceName, char *address)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return -1;
    }
    int result = 1;
    for (const struct ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the null test has to come before the
        // family is read. The same name may appear once per address; entries of other families are
        // passed over until the IPv4 one.
        if (entry->ifa_addr == nullptr || interfaceName == nullptr ||
            std::strcmp(entry->ifa_name, interfaceName) != 0 || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char host[NI_MAXHOST] = {};
        const int formed =
            getnameinfo(entry->ifa_addr, sizeof(struct sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (formed != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "getnameinfo() failed: %.300s\n", gai_strerror(formed));
            break;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "NIC[%.200s] IP[%.200s]", entry->ifa_name, host);
        if (address != nullptr) {
            vtlutils_strlcpy(address, host, KITCORE_ADDRESS_SIZE);
        }
        result = 0;
        break;
    }
    freeifaddrs(list);
    return result;
}

// Stores the new state first and only then asks the WiFi manager to restart, so the manager does
// not restart on the old value. If storing fails, its error is returned and no restart is sent.
uint32_t vtlutils_wifi_enable(uint8_t enable, uint8_t writeToDb)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to read shared memory\n");
        return VTL_NULL_POINTER;
    }
    // The whole record is copied and one field changed, because the update takes a full record;
    // the other WiFi settings are thereby written back as they were.
    wifi_s record = shm->wifi;
    record.wifi_enableWifi = enable;
    const uint32_t stored = vtldb_updateWifiParameters(&record, writeToDb);
    if (stored != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to update WiFi parameters in DB\n");
        return stored;
    }
    return static_cast<uint32_t>(vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_WIFI_MANAGER_TOPIC),
                                                         sizeof kRestartCommand, libbasicsSender, kWifiRestart,
                                                         TOPIC_WIFI_MANAGER_TOPIC, kRestartCommand));
}

// Fills in as much as the panel state allows. Without shared memory the account tag is "_" and the
// time; with an account number that is not accepted, the serial is set but the account tag is not;
// otherwise the tag reads like "1234_" followed by the time.
ServiceEndpointInfo getServiceEndpointInterface()
{
    ServiceEndpointInfo info;
    // The zone is brought up to date before the conversion, since localtime_r is not required to
    // look for a changed time zone by itself.
    vtlutils_followBoardTimeZone();
    const time_t now = board_time();
    struct tm local {};
    localtime_r(&now, &local);
    char tag[32] = {};
    std::strftime(tag, sizeof tag, "%Y%m%d%H%M%S", &local);
    info.timeTag = tag;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        info.accountTimeTag = "_" + info.timeTag;
        return info;
    }
    // Eight hexadecimal digits and the terminating zero.
    char serial[9] = {};
    vtlutils_num2hexstr(shm->panelParameters.panel_config_serialNumber, serial, 8);
    info.panelSerial = serial;
    // strnlen stops at the end of the array, so an account number that fills the field without a
    // terminating zero is not read past.
    const std::string account(shm->accountNumber.accountNumber,
                              strnlen(shm->accountNumber.accountNumber, sizeof shm->accountNumber.accountNumber));
    if (vtldb_isAccountNumberText(account.c_str(), account.size()) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The stored account number is not decimal digits: it names no file");
        return info;
    }
    info.accountTimeTag = account + "_" + info.timeTag;
    return info;
}

std::string buildAndFixURL(const std::string &base, const std::string &path)
{
    std::string url = base.find(kScheme) == std::string::npos ? kScheme + base : base;
    url += "/" + path;
    const size_t from = sizeof kScheme - 1;
    for (size_t at = url.find("//", from); at != std::string::npos; at = url.find("//", from)) {
        url.erase(at, 1);
    }
    return url;
}

// A readable country file takes the place of the built-in table: a name missing from it gives
// "000", without a second look in the table. "000" also answers a null name or an unknown kind of
// code.
std::string getCountry(const char *name, int which)
{
    if (name == nullptr) {
        return kUnknownCode;
    }
    const std::string file = boardenv::path(KITCORE_COUNTRY_FILE);
    FILE *in = access(file.c_str(), R_OK) == 0 ? std::fopen(file.c_str(), "r") : nullptr;
    if (in == nullptr) {
        // A missing file is an ordinary case and stays silent; the error is logged only for a file
        // that exists but cannot be opened.
        if (access(file.c_str(), F_OK) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open country.csv file.");
        }
        for (const vtlutils_country_s &c : vtlutils_builtinCountries) {
            if (std::strcmp(c.name, name) == 0) {
                return which == COUNTRY_CODE_ALPHA3    ? c.alpha3
                       : which == COUNTRY_CODE_NUMERIC ? c.numeric
                                                       : kUnknownCode;
            }
        }
        return kUnknownCode;
    }
    std::string code = kUnknownCode;
    // Room for the longest line, its newline and the terminating zero.
    char line[kCountryLineMax + 2];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        std::vector<std::string> fields;
        for (char *save = nullptr, *field = strtok_r(line, ",", &save); field != nullptr;
             field = strtok_r(nullptr, ",", &save)) {
            fields.emplace_back(field); // two commas in a row count as one
        }
        if (fields.empty() || fields[0] != name) {
            continue;
        }
        // Columns are name, three-letter code, numeric code. Column 0 stands for an unknown kind,
        // and a row too short for the wanted column also leaves "000". The first row with the name
        // ends the search.
        const size_t wanted = which == COUNTRY_CODE_ALPHA3 ? 1 : which == COUNTRY_CODE_NUMERIC ? 2 : 0;
        if (wanted != 0 && fields.size() > wanted) {
            code = fields[wanted];
        }
        break;
    }
    std::fclose(in);
    return code;
}
