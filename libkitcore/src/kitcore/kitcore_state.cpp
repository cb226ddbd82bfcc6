// Helpers over the shared panel state and small text tools (see
// kitcore_state.h).

#include "kitcore_state.h"

#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_ignoreLists.h"
#include "vtlutils_panelstate.h"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <mutex>
#include <uuid/uuid.h>

namespace {

// The highest valid index, used with <= below. Index 0 is the panel itself, so loops over the
// other devices start at 1.
constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;
constexpr size_t kSearchedUserInterfaces = 32; // record 32 is the guard's

bool isJy(uint32_t type)
{
    return type == RF_API_DEV_TYPE_JY2 || type == RF_API_DEV_TYPE_JY5;
}

} // namespace

// Stops at the first device that cannot be ignored and returns its error. Devices handled before
// it stay ignored, as nothing is rolled back. An empty list succeeds.
uint32_t utils_ignoreListOfDevices(uint32_t partition, const std::vector<uint8_t> &deviceIds)
{
    for (const uint8_t id : deviceIds) {
        const uint32_t result = vtldb_ignoreDevice(partition, id);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Goes through the learned devices before it looks at the panel's own record. Devices that isJy
// accepts are left out whatever their tamper state. Without shared memory the answer is 0, the
// same as for no open tamper.
uint8_t vtlutils_isDeviceTamperOpened(uint8_t panelOnly)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return 0;
    }
    for (uint32_t id = 1; id <= kLastGlobalId; ++id) {
        const Devices_s &device = shm->Devices[id];
        if (device.status._learned != LEARNED_STATE_LEARNED || device.status._isTampered == 0 ||
            isJy(device.deviceType)) {
            continue;
        }
        // A device is passed over only when both of its zones, 0 and 1, are bypassed; with just
        // one bypassed its tamper still counts.
        if (vtlutils_isZoneBypassed(id, 0) && vtlutils_isZoneBypassed(id, 1)) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tamper of device %d is open.", static_cast<int>(id));
        return panelOnly != 0 ? 0 : device.status._isTampered;
    }
    if (shm->panelParameters.panel_config_tamperEnabled == 0) {
        return 0;
    }
    const uint8_t panelTamper = shm->Devices[0].status._isTampered;
    if (panelTamper != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The panel's tamper is open.");
    }
    return panelTamper;
}

// Looks for an active tag with this serial number and returns the id stored in its record, not its
// position in the table. Other kinds of user interface with the same number do not match. Returns
// -1 when none is found or shared memory is not there.
int getTagUserId(uint64_t tagSerial)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < kSearchedUserInterfaces; ++i) {
        const userinterfaces_tbl_t &ui = shm->userInterfaces[i];
        if (ui.userInterfaces_type == USERINTERFACE_TYPE_TAG && ui.userInterfaces_serialNumber == tagSerial &&
            ui.userInterfaces_active != 0) {
            return ui.userInterfaces_id;
        }
    }
    return -1;
}

// One partition in alarm, exit time or entry time is enough for false; any other state counts as
// settled. A missing shared area also gives false, so a caller cannot take an unknown state for a
// calm one.
bool isCPInDisarmOrArm()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory pointer is null in isCPInDisarmOrArm");
        return false;
    }
    for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
        const uint32_t state = shm->controlPanelStatus.partitions[p].state;
        if (state == STATE_ALARM || state == STATE_EXIT_TIME || state == STATE_ENTRY_TIME) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP not in ARM or DISARM_MODE: partition %s is state %s .",
                       stringFromSec_partition(p), stringFromSec_state(state));
            return false;
        }
    }
    return true;
}

// Reads the file in blocks, so its size does not matter for memory. digest must have room for
// MD5_DIGEST_SIZE bytes and is written only by the final step, so most failures leave it as it
// was. An empty file is valid and gives the digest of no data.
bool utilsGetMd5Hash(const char *path, uint8_t *digest)
{
    // A stream cannot be built from a null pointer, so a null path becomes an empty name, which
    // fails to open and ends in the error branch below.
    std::ifstream in(path != nullptr ? path : "", std::ios::binary);
    if (!in || digest == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Could not open certificate file: %s", path != nullptr ? path : "(null)");
        return false;
    }
    struct stat info {};
    if (stat(path, &info) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Could not get file stat: %s", path);
        return false;
    }
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
    char buffer[8192];
    while (ok && in) {
        in.read(buffer, sizeof buffer);
        // The last block is usually short and sets the end-of-file state, yet its bytes must still
        // be added; gcount tells how many arrived. A file of 10000 bytes gives blocks of 8192 and
        // 1808.
        ok = in.gcount() == 0 || EVP_DigestUpdate(context, buffer, static_cast<size_t>(in.gcount())) == 1;
    }
    unsigned int length = 0;
    // Reaching the end of the file is normal, so only bad(), a real read error, spoils the result;
    // otherwise the digest of a part of the file could pass for the whole.
    ok = ok && !in.bad() && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == MD5_DIGEST_SIZE;
    EVP_MD_CTX_free(context);
    return ok;
}

#ifdef KITCORE_TEST_HOOKS
namespace {
// Guards g_testUuid, which a test may set while another thread generates identifiers. An empty
// text means that no fixed value is set, and that is how the reset works.
std::mutex g_testUuidMutex;
std::string g_testUuid;
} // namespace

void kitcore_testSetUuid(const std::string &uuid)
{
    std::lock_guard<std::mutex> lock(g_testUuidMutex);
    g_testUuid = uuid;
}

void kitcore_testResetUuid()
{
    kitcore_testSetUuid("");
}
#endif

// Makes a random UUID in lower-case text. In builds with the test hooks, a value set by
// kitcore_testSetUuid is returned instead, on every call until it is reset.
std::string generateUuid()
{
#ifdef KITCORE_TEST_HOOKS
    {
        std::lock_guard<std::mutex> lock(g_testUuidMutex);
        if (!g_testUuid.empty()) {
            return g_testUuid;
        }
    }
#endif
    uuid_t uuid;
    uuid_generate_random(uuid);
    // uuid_unparse_lower writes 36 characters and a terminating zero without being told the buffer
    // size, so the buffer must not be smaller.
    char text[UUID_TEXT_LENGTH + 1];
    uuid_unparse_lower(uuid, text);
    return text;
}

std::string generateVoidUuid()
{
    return "00000000-0000-0000-0000-000000000000";
}

// Empty pieces in front and in the middle are kept, but a delimiter at the very end adds none:
// "a,,b" gives "a", "" and "b", while "a,b," gives "a" and "b". An empty text gives an empty list.
std::vector<std::string> split(std::string text, char delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Fills the second element of each entry with the string stored under the key in its first. It
// stops at the first key that is missing or not a string; entries before it are already changed
// then, so the list should be used only after true.
bool parseJsonKeys(const std::string &jsonText, KeyValueFileList &list)
{
    const nlohmann::json document = nlohmann::json::parse(jsonText, nullptr, false);
    if (document.is_discarded()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CA json exception, string is not in json format");
        return false;
    }
    for (KeyValueFile &entry : list) {
        const std::string &key = std::get<0>(entry);
        const auto member = document.is_object() ? document.find(key) : document.end();
        if (member == document.end() || !member->is_string()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "unable to read the key value from the json string");
            return false;
        }
        std::get<1>(entry) = member->get<std::string>();
    }
    return true;
}

// Null gives false, but an empty text gives true because no character fails the test; a caller
// that needs a number has to check for that itself.
bool utils_isDigitStr(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    for (const char *c = text; *c != '\0'; ++c) {
        // The cast matters where char is signed: a byte above 127 would be negative, and isdigit
        // is undefined for such values.
        if (!std::isdigit(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}
