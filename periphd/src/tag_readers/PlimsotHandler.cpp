// The Lq5's secure-tag (Plimsot) handling: key service, key slots, key table
// and tag lock.
#include "DevMgr.h"
#include "DeviceDB.h"
#include "DeviceRfMessage.h"
#include "ExtRFMsgHandler.h"
#include "Ovar1Cipher.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "curlw.h"
#include "db_Certs.h"
#include "db_UserInterfaces.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "tag_readers/Lq5.h"
#include "upkeepd_vtl.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_sysfiles.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

// Limits and fixed values of the key exchange. One table transfer can take three attempts with 7 s
// of waiting for an acknowledgement in each, and the wait is cut into 500 ms slices, so up to 14
// per attempt. The 32-byte lock payload has the tag's serial at offset 0 and its key at offset 16.
constexpr uint8_t kOpcodeUserInterface = 5;
constexpr uint16_t kSession = 4095;
constexpr uint16_t kTokenTableTx = 33; // LQ5_PLIMSOT_TABLE_TX
constexpr int64_t kGuardSeconds = 10;
constexpr uint32_t kTableAttempts = 3;
constexpr uint32_t kFirstWaitMs = 2000;
constexpr uint32_t kAckPollMs = 500;
constexpr uint32_t kAckWaitMs = 7000;
constexpr uint32_t kLockPayload = 32;
constexpr uint32_t kDeviceInformationBit = 8;
constexpr size_t kMaxDecoded = 256;

// The start of the key request or lock in progress (board real time in
// nanoseconds), 0 for none: one for the whole panel.
std::atomic<int64_t> g_keyRequestLockInProgress{0};
// Set by the first handler that is built, so that the process-wide start-up work in the
// constructor runs once however many readers there are.
std::atomic<bool> g_plimsotInitialized{false};

// Key-service and written-report threads still running.
std::mutex g_serviceMutex;
// Signalled each time a service thread ends. It shares g_serviceMutex with the counter below, and
// waitServiceThreads sleeps on it until the counter is zero.
std::condition_variable g_serviceDone;
int g_serviceThreads = 0;

// The seconds are widened to 64 bits before the multiplication; with a 32-bit time_t the product
// would overflow.
int64_t nowNs()
{
    timespec ts{};
    board_clockRealtime(&ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Starts or restarts the guard period. sendLockToDevice calls it again after the key has come in,
// so the lock gets its own full period rather than the rest of the download's.
void setGuard()
{
    g_keyRequestLockInProgress = nowNs();
}

void clearGuard()
{
    g_keyRequestLockInProgress = 0;
}

// True when no request is running or the last one has outlived its period, so a reader that does
// not answer cannot block later tags for good. The division drops the fraction: at 10.9 s the
// result is 10 and the guard still refuses, from 11.0 s on it accepts.
bool guardAccepts()
{
    const int64_t since = g_keyRequestLockInProgress.load();
    return since == 0 || (nowNs() - since) / 1000000000 > kGuardSeconds;
}

// Sixteen upper-case digits with leading zeros: serial 0x4A1 becomes "00000000000004A1". The key
// store is searched by this text, so serials must be turned into text here and not with another
// format.
std::string uidText(uint64_t serial)
{
    char text[PLIMSOT_TAG_UID_SIZE] = {};
    std::snprintf(text, sizeof text, "%016" PRIX64, serial);
    return text;
}

// The serial of a UID text; 0 when it is no hexadecimal number.
uint64_t serialOf(const char *uid)
{
    uint64_t serial = 0;
    for (size_t i = 0; i < PLIMSOT_TAG_UID_SIZE - 1 && uid[i] != '\0'; ++i) {
        // One wrong character gives up the whole text instead of returning the digits read so far,
        // so a damaged UID cannot turn into the serial of some other tag. Both letter cases are
        // accepted.
        const char c = uid[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) {
            return 0;
        }
        // Four bits per digit: "1F" gives 1 first, then 1 << 4 | 15 = 31.
        serial = serial << 4 | static_cast<uint64_t>(digit);
    }
    return serial;
}

// Writes the most significant byte first, whatever the byte order of the processor.
// handleTagLockAck puts the serial of the reader's answer together in the same order, so the two
// must change together.
void putSerial(uint64_t serial, uint8_t *out)
{
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(serial >> (8 * (7 - i)));
    }
}

// The 16 key bytes of a valid key text.
void putKey(const char *key, uint8_t *out)
{
    // Reads two digits at a time, so the text must hold 32 of them; "0A" gives the byte 10.
    // Callers check the text with isValidPlimsotKeyFormat first, since nothing here looks at the
    // length or at the result of the scan.
    for (int i = 0; i < 16; ++i) {
        unsigned byte = 0;
        std::sscanf(key + 2 * i, "%2x", &byte);
        out[i] = static_cast<uint8_t>(byte);
    }
}

// A failed publication is logged and reported as false, not repeated. The callers here ignore the
// result, so the log line is the trace that remains.
bool publishDeviceManager(uint16_t command, const void *data, uint32_t length)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), length, MOD_NAME, command, TOPIC_DEVICE_MANAGER,
                                data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Plimsot: command %d was not published", command);
        return false;
    }
    return true;
}

// Command 28: the outcome of a key request, zero but the UID and the status.
void publishKeyResult(const char *uid, uint32_t status)
{
    S_Periphd_Plimsot_KeyRequest result{};
    // The copy stops one byte short of the field and the record starts zeroed, so the text stays
    // terminated even when the UID fills the field.
    std::memcpy(result.uid, uid, strnlen(uid, sizeof result.uid - 1));
    result.status = status;
    publishDeviceManager(PERIPHD_PLIMSOT_KEY_RESULT, &result, sizeof result);
}

// A thread of the key service: counted while it runs.
template <class F> void startServiceThread(F &&work)
{
    {
        // Counted before the thread exists. If the thread counted itself, waitServiceThreads could
        // see zero between the start and the first instruction and report that all work is over.
        std::lock_guard<std::mutex> lock(g_serviceMutex);
        ++g_serviceThreads;
    }
    std::thread([work = std::forward<F>(work)]() mutable {
        work();
        // Taken after the work is done, so the network request runs without the mutex and several
        // service threads can overlap. The count and the notification are under one lock, so a
        // waiter cannot miss the last thread's end.
        std::lock_guard<std::mutex> lock(g_serviceMutex);
        --g_serviceThreads;
        g_serviceDone.notify_all();
    }).detach();
}

// An unknown type yields the folder alone, because a std::string must not be built from a null
// pointer.
std::string certificateFile(const char *folder, uint32_t type)
{
    const char *name = get_cert_file_name(type);
    return std::string("/tmp/certificates/") + folder + (name == nullptr ? "" : name);
}

// The outcome of one request. ok is the wrapper's own verdict, curl the libcurl code and http the
// status of the response; a caller must look at the codes as well, since a completed transfer can
// still carry a refusal such as 404.
struct ServiceAnswer {
    bool ok = false;
    int curl = 0;
    uint16_t http = 0;
    std::string body;
};

// One request to the key service: the service's address and the tag's
// 14-digit UID, the panel's client certificate, peer verification on.
ServiceAnswer callKeyService(const std::string &path, const char *customRequest)
{
    std::string domain;
    if (const shared_memory_s *area = vtldb_getSharedMemory()) {
        // The length is bounded by the field, so a domain that fills it without a terminator is
        // not read beyond its end. Without shared memory the domain stays empty.
        domain.assign(area->ktzKeys.ktzKeys_domain, strnlen(area->ktzKeys.ktzKeys_domain, KTZ_DOMAIN_SIZE));
    }
    const std::string url = buildAndFixURL(domain, path);
    const std::string certFile = certificateFile("crt/", CERT_TYPE_PUBLIC_KEY);
    const std::string keyFile = certificateFile("key/", CERT_TYPE_PRIVATE_KEY);
    const std::string caFile = certificateFile("ca/", CERT_TYPE_CA_KWB);
    ServiceAnswer answer;
    // libcurl reads the TLS files by name: another user's authority or key
    // (a "/tmp/certificates" made first) is never handed over; libcurl's own
    // answer to an unusable authority file.
    if (!vtlutils_ownTlsFiles(caFile.c_str(), certFile.c_str(), keyFile.c_str())) {
        // A non-zero curl code is needed here as well as ok = false: setPlimsotKeyAsWritten judges
        // by curl and http and does not look at ok.
        answer.curl = CURLE_SSL_CACERT_BADFILE;
        return answer;
    }
    // The translated paths, like the URL, are kept in named strings because the request stores
    // bare pointers to their characters. They must live until the perform call has returned.
    const std::string cert = boardenv::path(certFile);
    const std::string key = boardenv::path(keyFile);
    const std::string ca = boardenv::path(caFile);
    CurlW_Request request;
    CurlW_EASYINIT(&request);
    request.url = url.c_str();
    request.protocols = CURLW_PROTOCOLS_HTTPS; // the key service and its redirects are HTTPS alone
    request.customRequest = customRequest;
    request.httpHeader = curl_slist_append(nullptr, "Accept: */*");
    request.httpHeader = curl_slist_append(request.httpHeader, "Content-Type: application/json");
    request.sslCert = cert.c_str();
    request.sslKey = key.c_str();
    request.caInfo = ca.c_str();
    request.useCipherList = true;
    request.timeoutType = 3;
    request.outputString = &answer.body;
    answer.ok = CurlW_EASY_PERFORM_REQUEST(&request, &answer.curl, &answer.http);
    return answer;
}

// Finds the reader's object by its radio id. The result is null without a device database, for an
// id with no device and for a device of another class, so callers test it. The pointer is borrowed
// from the database; the key-service thread holds the registry lock while it uses one.
Lq5 *readerOf(uint8_t rfId)
{
    return DevMgr::m_deviceDb == nullptr
               ? nullptr
               : dynamic_cast<Lq5 *>(DevMgr::m_deviceDb->getDeviceById(rfId, RF_API_DEV_TYPE_LQ5));
}

// Reads the reader's current scenario, which can be null between scenarios; that counts as not
// learning.
bool inTagLearning(Lq5 &reader)
{
    return reader.currentScenario != nullptr && reader.currentScenario->id() == TR_TAG_LEARNING_SCENARIO;
}

// A tag's user becomes a secure-tag user: the KTZ flag with the
// configuration-change notice to upkeepd, and the PUI event, each once.
void reportSecureUser(int32_t user, const char *uid, int rfId)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    // User 0 and negative values mean that no user was found, and the upper bound protects the
    // array access below. Callers may therefore pass the result of a user search unchecked.
    if (area == nullptr || user < 1 || user >= USERINTERFACES_RECORDS) {
        return;
    }
    // The stored flag is tested first, so presenting the same tag again does not announce another
    // configuration change.
    if (area->userInterfaces[user].userInterfaces_tag_is_KTZ == 0) {
        vtldb_setTagAsKTZ(user);
        const S_CmdLastCfgModification change{REASON_DIY, CFG_MODIFICATION_UPDATE_TIME_AND_CFU};
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), sizeof change, "UNDEF",
                                    UPKEEPD_LAST_CFG_MODIFICATION, TOPIC_UPKEEPD, &change) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Plimsot: the configuration change was not published");
        }
    }
    if (area->userInterfaces[user].userInterfaces_PUI_sent == 0) {
        if (rfId >= 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Sending PUI for tag UID %s (user %d)", rfId, uid, user);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending PUI for tag UID %s (user %d)", uid, user);
        }
        // Copied out of shared memory, so the event is built from one local record and not from a
        // row that can change meanwhile.
        const userinterfaces_tbl_t record = area->userInterfaces[user];
        MESSENGER_SendPUIEvent(4, 1, static_cast<uint32_t>(user), &record, kSession);
    }
}

// Body of the download thread. It asks the service for the tag's key and hands a good one to the
// message thread as a keys-request message, which handleKeysRequest then works off; the key is not
// stored here. On failure it reports the status itself, shows the error on the reader and, during
// tag learning, publishes the result so that the learning side hears of it too.
void keyServiceThread(bool lockTag, uint64_t serial, uint8_t userId, uint8_t rfId)
{
    S_Periphd_Plimsot_KeyRequest record{};
    record.lockTag = lockTag ? 1 : 0;
    record.rfId = rfId;
    record.userId = userId;
    const std::string uid = uidText(serial);
    std::memcpy(record.uid, uid.c_str(), sizeof record.uid);
    // Failure is the starting value and parseKeyAnswer alone replaces it with success. A refused
    // connection, a status other than 200 and a malformed answer thus all end as a download error
    // without code of their own.
    record.status = DOWNLOAD_AES_KEY_ERROR;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Requesting Plimsot key to server for the tag %s (lock tag = %s)...", record.uid,
               lockTag ? "YES" : "NO");
    const ServiceAnswer answer =
        callKeyService(Lq5::PlimsotHandler::getUIDforHttpRequests(record.uid) + "/plaintext", nullptr);
    if (answer.ok && answer.curl == 0 && answer.http == 200) {
        Lq5::PlimsotHandler::parseKeyAnswer(answer.body, record);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Plimsot key request status %u curlRetCode %d httpStatusCode %d", record.status,
               answer.curl, answer.http);
    if (record.status == DOWNLOAD_AES_KEY_SUCCESS) {
        publishDeviceManager(PERIPHD_PLIMSOT_KEYS_REQUEST, &record, sizeof record);
    } else {
        // A key that did not pass stays out of the record that goes on.
        std::memset(record.key, 0, sizeof record.key);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error retrieving the plimsot key for tag UID %s", record.uid);
        // From here the thread touches reader objects that belong to the message side. The lock is
        // taken after the network request, so a slow service does not hold up the registry.
        RegistryLock registry = lockRegistry();
        Lq5::PlimsotHandler::sendPoseseKTZ(userId, record.uid, static_cast<E_KTZ_PlimsotStatus>(record.status), rfId);
        if (Lq5 *reader = readerOf(rfId); reader != nullptr && reader->plimsotHandler() != nullptr) {
            // Remembered before the call below, because notifyErrorOnLq5 asks for the end of tag
            // learning and a later look at the scenario could give another answer.
            const bool learning = inTagLearning(*reader);
            reader->plimsotHandler()->notifyErrorOnLq5(true, DOWNLOAD_AES_KEY_ERROR);
            if (learning) {
                publishDeviceManager(PERIPHD_PLIMSOT_KEY_RESULT, &record, sizeof record);
            }
        }
    }
    // Wipes the key from this thread's stack once the message is out.
    std::memset(record.key, 0, sizeof record.key);
}

} // namespace

// Fills the record's written flag and key from the JSON answer and sets the status to success when
// the key is well formed. In every other case the status stays as the caller left it, so the
// caller must preset an error.
void Lq5::PlimsotHandler::parseKeyAnswer(const std::string &body, S_Periphd_Plimsot_KeyRequest &record)
{
    try {
        const nlohmann::json answer = nlohmann::json::parse(body);
        // at() throws for a missing member and get() for a wrong type, so an answer without this
        // flag is rejected as a whole. That matters because the flag decides later between locking
        // a tag and reporting it as a clone.
        record.written = answer.at("plimsotWritten").get<bool>() ? 1 : 0;
        const std::string key = answer.at("key").get<std::string>();
        if (!base64ToHexString(key, record.key, sizeof record.key)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to decode base64 key for tag UID %s", record.uid);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Decoded base64 to hex string successfully");
        }
        // Also covers the failed decoding above: base64ToHexString does not touch the buffer when
        // it returns false, so a zeroed record still holds an empty text, which is not a valid
        // key.
        if (isValidPlimsotKeyFormat(record.key)) {
            record.status = DOWNLOAD_AES_KEY_SUCCESS;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received invalid Plimsot key format for tag UID %s", record.uid);
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error parsing the Plimsot key request response : %s", e.what());
    }
}

// Decodes base64 and writes the bytes as upper-case hex digits. Everything is decoded and checked
// before the first character goes out, so on false the output is unchanged. "TWFu" becomes
// "4D616E"; a 16-byte key becomes 32 digits and needs a buffer of 33. Empty input, characters
// outside the alphabet and more than 256 decoded bytes are refused.
bool base64ToHexString(const std::string &in, char *out, unsigned size)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    // Whole groups of four; '=' only as the last one or two characters.
    std::vector<uint8_t> bytes;
    bool valid = !in.empty() && in.size() % 4 == 0;
    for (size_t at = 0; valid && at < in.size(); at += 4) {
        const bool last = at + 4 == in.size();
        // Padding counts in the last group only, and a '=' in third place only if the fourth is
        // one too. A '=' anywhere else reaches value(), gets -1 and makes the text invalid.
        const int pad = last ? (in[at + 3] == '=') + (in[at + 2] == '=' && in[at + 3] == '=') : 0;
        uint32_t group = 0;
        for (size_t i = 0; i < 4; ++i) {
            // Padding positions count as zero bits so that the group always has 24 bits. For
            // "TQ==" the values 19, 16, 0, 0 give 0x4D0000, and the loop below takes 3 - 2 = 1
            // byte from the top: 0x4D.
            const int v = i >= 4u - pad ? 0 : value(in[at + i]);
            if (v < 0) {
                valid = false;
                break;
            }
            group = group << 6 | static_cast<uint32_t>(v);
        }
        for (int i = 0; valid && i < 3 - pad; ++i) {
            bytes.push_back(static_cast<uint8_t>(group >> (16 - 8 * i)));
        }
    }
    if (!valid || bytes.empty() || bytes.size() > kMaxDecoded) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to decode base64 string");
        return false;
    }
    if (out == nullptr || 2 * bytes.size() + 1 > size) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Output buffer too small");
        return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each call writes two digits and a terminator, and the next one overwrites that
        // terminator. This is why the size check above counts one byte more than the digits.
        std::snprintf(out + 2 * i, 3, "%02X", bytes[i]);
    }
    return true;
}

// ---- Static parts -----------------------------------------------------------------------------

bool Lq5::PlimsotHandler::isTrSupportPlimsot(uint8_t rfId)
{
    // Readers occupy their own range of device rows, so the radio id is shifted by the range's
    // start. A reader that is not fully learned counts as unsupported, whatever version its row
    // still shows.
    const Devices_s *row = deviceRow(static_cast<uint8_t>(TAGREADERS_GLOBAL_ID_OFFSET + rfId));
    if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED) {
        return false;
    }
    const uint8_t major = row->constData.CD_softwareVersion;
    const uint8_t minor = row->constData.CD_softwareSubVersion;
    // Major and minor version are joined into one number: 6.5 gives 605 and is refused, 6.6 gives
    // 606 and passes, 7.0 gives 700.
    if (major * 100 + minor > 605) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : version %d.%d.x does not support Plimsot tags.", rfId, major, minor);
    return false;
}

bool Lq5::PlimsotHandler::isValidPlimsotKeyFormat(const char *key)
{
    // The search for the terminator is limited to the buffer size. The text must have exactly the
    // full length: a shorter one is refused, and so is one without a terminator, for which strnlen
    // returns the size itself.
    if (key == nullptr || strnlen(key, PLIMSOT_TAG_KEY_SIZE) != PLIMSOT_TAG_KEY_SIZE - 1) {
        return false;
    }
    for (size_t i = 0; i < PLIMSOT_TAG_KEY_SIZE - 1; ++i) {
        // The cast keeps a negative char away from isxdigit, for which such a value is undefined
        // behaviour.
        if (std::isxdigit(static_cast<unsigned char>(key[i])) == 0) {
            return false;
        }
    }
    return true;
}

// Drops the fourth byte, digits 7 and 8, from the panel's 16-digit UID to get the 14 digits used
// in the service's addresses: "0011223344556677" becomes "00112244556677". Texts below eight
// digits pass unchanged and null gives an empty text.
std::string Lq5::PlimsotHandler::getUIDforHttpRequests(const char *uid)
{
    std::string text(uid == nullptr ? "" : uid, uid == nullptr ? 0 : strnlen(uid, PLIMSOT_TAG_UID_SIZE - 1));
    if (text.size() >= 8) {
        text.erase(6, 2);
    }
    return text;
}

// Lays the stored keys out as the reader's table: per entry the serial in the first 8 bytes, then
// the 16 key bytes. A key with a bad format leaves its key bytes zero but keeps its entry, so the
// following entries do not move.
std::vector<uint8_t> Lq5::PlimsotHandler::buildKeyTable()
{
    char uids[MAX_PLIMSOT_TAGS][PLIMSOT_TAG_UID_SIZE] = {};
    char keys[MAX_PLIMSOT_TAGS][PLIMSOT_TAG_KEY_SIZE] = {};
    const uint8_t count = std::min<uint8_t>(vtldb_getPlimsots(uids, keys), MAX_PLIMSOT_TAGS);
    // At least one entry even with no keys: the transfer then sends an all-zero entry as the empty
    // table, rather than nothing at all.
    std::vector<uint8_t> table(kTableEntry * std::max<uint32_t>(count, 1u), 0);
    for (uint8_t i = 0; i < count; ++i) {
        putSerial(serialOf(uids[i]), table.data() + kTableEntry * i);
        if (isValidPlimsotKeyFormat(keys[i])) {
            putKey(keys[i], table.data() + kTableEntry * i + 8);
        }
    }
    // The key texts of all tags were on the stack; they are wiped before the frame is given up.
    std::memset(keys, 0, sizeof keys);
    return table;
}

bool Lq5::PlimsotHandler::requestInProgress()
{
    return !guardAccepts();
}

// Waits up to ms for the detached service threads to finish. True means that none is left; false
// means the time ran out while at least one was still running.
bool Lq5::PlimsotHandler::waitServiceThreads(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(g_serviceMutex);
    return g_serviceDone.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_serviceThreads == 0; });
}

// Starts a key download. lockTag is carried through the whole round trip and tells
// handleKeysRequest what the key is for: true to lock a fresh tag, false to give the readers the
// key of a tag that is locked already.
void Lq5::PlimsotHandler::requestKey(const char *uid, bool lockTag, uint8_t userId, uint8_t rfId)
{
    if (!guardAccepts()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "A key request is in progress for Plimsot tag UID %s.", uid);
        return;
    }
    // Set here and not in the thread, so a second presentation of the tag is refused even before
    // the thread has started.
    setGuard();
    // The thread gets the serial by value, since the caller's text may be gone before the thread
    // runs.
    const uint64_t serial = serialOf(uid);
    startServiceThread([lockTag, serial, userId, rfId] { keyServiceThread(lockTag, serial, userId, rfId); });
}

// Takes over a downloaded key on the message side: stores it and then does what lockTag and
// written call for. A key to be locked onto a tag and not yet written goes to the reader as a
// lock; the same with written set means a clone; without lockTag the reader gets the whole key
// table.
void Lq5::PlimsotHandler::handleKeysRequest(const S_Periphd_Plimsot_KeyRequest *record)
{
    // Copied into terminated local buffers, because the record comes from a message and its fields
    // need not end with a zero.
    char uid[PLIMSOT_TAG_UID_SIZE] = {};
    std::memcpy(uid, record->uid, sizeof uid - 1);
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    std::memcpy(key, record->key, sizeof key - 1);
    const bool lockTag = record->lockTag != 0;
    const bool written = record->written != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "New Plimsot key from the server for tag UID %s (written %s)", uid,
               written ? "YES" : "NO");
    vtldb_syncPlimsotKeys();
    vtldb_addPlimsotKey(uid, key, record->written);
    std::memset(key, 0, sizeof key);
    // Without a lock the exchange ends here. With one, the guard stays on until the reader
    // acknowledges the lock or the period runs out.
    if (!lockTag) {
        clearGuard();
    }
    // False only for a key that is written and still meant for locking. That is the clone case,
    // which sends its own event further down, so success and clone are not both reported for one
    // tag.
    if (!written || !lockTag) {
        sendPoseseKTZ(record->userId, uid, DOWNLOAD_AES_KEY_SUCCESS, record->rfId);
    }
    // Reader id 0 stands for a request that no single reader made. All readers are told to update
    // their tables, and there is no reader to look up.
    if (record->rfId == 0) {
        clearGuard();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Plimsot key request for tag UID [%s] is not for a specific LQ5.", uid);
        publishDeviceManager(PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, nullptr, 0);
        return;
    }
    Lq5 *reader = readerOf(record->rfId);
    if (reader == nullptr || reader->plimsotHandler() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Invalid tag reader in the Plimsot key request.", record->rfId);
        return;
    }
    uint32_t result = DOWNLOAD_AES_KEY_SUCCESS;
    if (!lockTag) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Got missing key for tag UID [%s].", record->rfId, uid);
        reader->plimsotHandler()->sendKeysToDevice(true);
        // During learning the tag's user is not there yet, so there is nobody to mark as a
        // secure-tag user.
        if (!inTagLearning(*reader)) {
            setPlimsotWrittenAndSendPUI(uid);
        }
    } else if (!written) {
        reader->plimsotHandler()->sendLockToDevice(uid);
        // Returns without a key result: the outcome is known when the reader answers, and
        // handleTagLockAck publishes it then.
        return;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : received a key already in use. Report tag %s as CLONE", record->rfId,
                   uid);
        reader->plimsotHandler()->notifyErrorOnLq5(true, CLONED_KTZ_TAG_PRESENTED);
        clearGuard();
        sendPoseseKTZ(record->userId, uid, CLONED_KTZ_TAG_PRESENTED, record->rfId);
        result = CLONED_KTZ_TAG_PRESENTED;
    }
    publishKeyResult(uid, result);
}

// Tells the service on a separate thread that the key is now on the tag. The local flag follows
// only after the service has answered 200; after a failure it stays clear, and
// setPlimsotWrittenAndSendPUI tries again when the locked tag is next presented.
void Lq5::PlimsotHandler::setPlimsotKeyAsWritten(const char *uid)
{
    const uint64_t serial = serialOf(uid);
    startServiceThread([serial] {
        const std::string text = uidText(serial);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Setting Plimsot key as written to server for the tag %s...", text.c_str());
        const ServiceAnswer answer = callKeyService(getUIDforHttpRequests(text.c_str()) + "/written", "PUT");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Setting Plimsot key as written to server for the tag %s : curlRetCode %d httpStatusCode %d",
                   text.c_str(), answer.curl, answer.http);
        if (answer.curl == 0 && answer.http == 200) {
            vtldb_setPlimsotWritten(text.c_str());
        }
    });
}

// Catches up on what a locked tag implies: the key counts as written and its user as a secure-tag
// user. It is called for every presentation of a locked tag in the reader's table, so both steps
// test stored flags and do nothing once they are set.
void Lq5::PlimsotHandler::setPlimsotWrittenAndSendPUI(const char *uid)
{
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    uint8_t written = 0;
    const bool found = vtldb_getPlimsotKey(uid, key, &written) == 0;
    // The lookup is needed for its result and the written flag; the key that comes with it is
    // wiped at once.
    std::memset(key, 0, sizeof key);
    if (!found) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Plimsot key for tag UID %s not found in the CP.", uid);
        return;
    }
    if (written == 0) {
        setPlimsotKeyAsWritten(uid);
    }
    reportSecureUser(vtldb_findUserInterface(vtldb_getSharedMemory(), 0, serialOf(uid)), uid, -1);
}

// Reports a tag status upwards. For a reader in learning mode the user number given is replaced by
// 0; reader id 0 skips that lookup and keeps the number.
void Lq5::PlimsotHandler::sendPoseseKTZ(uint8_t userId, const char *uid, E_KTZ_PlimsotStatus status, uint8_t rfId)
{
    uint8_t user = userId;
    if (rfId != 0) {
        if (Lq5 *reader = readerOf(rfId); reader != nullptr && inTagLearning(*reader)) {
            user = 0; // the user does not exist yet
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending KTZ event for tag UID %s (user %d) with status %d (lq5 id is %d)", uid,
               user, status, rfId);
    MESSENGER_SendKTZEvent(user, uid, status, kSession);
}

// ---- One reader's handler ---------------------------------------------------------------------

Lq5::PlimsotHandler::PlimsotHandler(Lq5 &reader)
    : m_reader(reader),
      m_retryKey(DeviceRfMessageAppRetry::makeKey(reader.getRfId(), RF_API_DEV_TYPE_LQ5, kTokenTableTx))
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : add a new Plimsot handler.", reader.getRfId());
    // exchange returns the old value, so exactly one handler gets in here even if two are built at
    // the same time.
    if (!g_plimsotInitialized.exchange(true)) {
        Curlw_Global_Init(MOD_NAME);
        vtldb_syncPlimsotKeys();
        clearGuard();
    }
}

Lq5::PlimsotHandler::~PlimsotHandler()
{
    // The transfer thread reads this handler and its reader: it ends first.
    m_destroying = true;
    {
        // The flag is set before the mutex is taken. A transfer thread that has just tested the
        // flag and is about to sleep holds this mutex, so the notification cannot fall between its
        // test and its sleep.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_wake.notify_all();
    }
    if (m_transfer.joinable()) {
        m_transfer.join();
    }
}

bool Lq5::PlimsotHandler::readerInTagLearning()
{
    return inTagLearning(m_reader);
}

// Decides what a presented tag leads to. True lets the caller go on with the tag; false means the
// presentation ends here, either refused or used for a key request, lock or table transfer.
// tagType is set on every path, and stays standard until the tag's own bits show otherwise. The
// order of the tests matters: reader support first, then the kind of tag, the guard, and last the
// locked and unlocked cases.
bool Lq5::PlimsotHandler::handleTag(const S_RfApi_Ui_Plimsot_TagInfos *info, const uint64_t &serial, E_TagType &tagType)
{
    const uint8_t rfId = m_reader.getRfId();
    tagType = TAG_TYPE_STANDARD;
    if (!isTrSupportPlimsot(rfId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : handling tag serial %016" PRIX64 " as a standard tag.", rfId,
                   serial);
        return true;
    }
    const std::string text = uidText(serial);
    const char *uid = text.c_str();
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    uint8_t writtenFlag = 0;
    const bool haveKey = vtldb_getPlimsotKey(uid, key, &writtenFlag) == 0;
    std::memset(key, 0, sizeof key);
    const bool written = haveKey && writtenFlag != 0;
    const uint8_t bits = info == nullptr ? 0 : info->bits;
    if ((bits & PLIMSOT_TAG_INFO_PLIMSOT) == 0) {
        // A stored key says that this UID belongs to a secure tag. A tag with the same UID that
        // does not behave as one must not pass as a standard tag.
        if (haveKey) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Tag UID %s has a Plimsot key but is not a Plimsot tag.", rfId,
                       uid);
            notifyErrorOnLq5(true, INVALID_TAG_VALIDATION);
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Tag UID %s is not Plimsot.", rfId, uid);
        return true;
    }
    // Applies to all readers, since the guard is one for the panel: a second secure tag at another
    // door is also turned away while an exchange runs. Standard tags have left the function by now
    // and are not affected.
    if (!guardAccepts()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : A key request/lock is in progress for Plimsot tag UID %s.", rfId,
                   uid);
        return false;
    }
    const bool locked = (bits & PLIMSOT_TAG_INFO_LOCKED) != 0;
    const bool inTable = (bits & PLIMSOT_TAG_INFO_IN_TABLE) != 0;
    const bool verified = (bits & PLIMSOT_TAG_INFO_VERIFIED) != 0;
    const bool initFailure = (bits & PLIMSOT_TAG_INFO_INIT_FAILURE) != 0;
    tagType = locked ? TAG_TYPE_KTZ_LOCKED : TAG_TYPE_KTZ_UNLOCKED;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Lq5 #%d : Got Plimsot tag UID %s. Locked [%d] InTable [%d] Verified [%d] InitFailure [%d]", rfId, uid,
               locked, inTable, verified, initFailure);
    // Tested before any lookup, because the remaining bits and the key store mean little for a tag
    // the reader could not initialize.
    if (initFailure) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Plimsot tag UID %s failed to initialize.", rfId, uid);
        notifyErrorOnLq5(true, INVALID_TAG_VALIDATION);
        return false;
    }
    const int found =
        m_reader.currentScenario == nullptr ? -1 : m_reader.currentScenario->IsTagLearnedAndActive(m_reader, serial);
    // Only a positive number is a learnt user; 0 and the -1 used without a scenario both count as
    // not learnt.
    const bool learnt = found > 0;
    const uint8_t user = static_cast<uint8_t>(found);
    const bool learnMode = readerInTagLearning();
    const uint32_t amount = vtldb_getPlimsots(nullptr, nullptr);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Lq5 #%d : Plimsot tag UID %s. Learnt [%d] Key in the CP [%d] Learn mode [%d] Amount [%u/%u]", rfId, uid,
               learnt, haveKey, learnMode, amount, kMaxKeys);
    if (!locked) {
        if (!learnt && !learnMode) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Plimsot tag UID %s is unknown and the CP is not in learn mode.",
                       rfId, uid);
            // No bad beep and no particular reason: an unknown tag is no fault of the exchange, so
            // the red light alone answers it.
            notifyErrorOnLq5(false, E_KTZ_MAX_KTZ_PLIMSOTSTATUS);
            return false;
        }
        // The service or the panel has recorded this key as written to a tag, yet the tag at hand
        // is unlocked, so it is not the one that was locked.
        if (haveKey && written) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Lq5 #%d : Plimsot tag UID %s is unlocked but plimsotWritten is TRUE : reporting CLONE.", rfId,
                       uid);
            sendPoseseKTZ(user, uid, CLONED_KTZ_TAG_PRESENTED, rfId);
            notifyErrorOnLq5(true, CLONED_KTZ_TAG_PRESENTED);
            return false;
        }
        // A key that is stored but not written points to a lock that did not complete. It is sent
        // again with the same key, without another download.
        if (haveKey) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Plimsot tag UID %s is unlocked and key is present.", rfId, uid);
            sendLockToDevice(uid);
            return false;
        }
        // Checked before a download, so no key is fetched that would have no slot.
        if (amount >= kMaxKeys) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Can't add Plimsot tag UID %s : Max number (%u) reached.", rfId,
                       uid, kMaxKeys);
            notifyErrorOnLq5(true, KEYS_LIMIT_REACHED);
            return false;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Plimsot tag UID %s key is missing", rfId, uid);
        if (learnMode) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : continue with the LQ5 learning scenario", rfId);
            return true;
        }
        // lockTag is true: when the key arrives, handleKeysRequest sends it to this reader as a
        // lock.
        requestKey(uid, true, user, rfId);
        return false;
    }
    if (inTable) {
        // Runs before the verified test, because being locked and in the table is what settles the
        // bookkeeping. The access decision below depends on the verification alone.
        setPlimsotWrittenAndSendPUI(uid);
        if (verified) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Plimsot tag UID %s was verified correctly.", rfId, uid);
            return true;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Plimsot tag UID %s failed to be verified.", rfId, uid);
        sendPoseseKTZ(user, uid, INVALID_TAG_VALIDATION, rfId);
        notifyErrorOnLq5(true, INVALID_TAG_VALIDATION);
        return false;
    }
    if (!learnt && !learnMode) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Plimsot tag UID %s is unknown and the CP is not in learn mode.",
                   rfId, uid);
        // Unlike the unlocked case above, an unknown locked tag is passed on, so the caller deals
        // with it as with any tag that has no user.
        return true;
    }
    if (haveKey) {
        // The panel has the key but this reader's table lacks it, so the table is sent, and after
        // its acknowledgement the other readers are told to update as well.
        sendKeysToDevice(true);
        // A learnt tag stops here and has to be presented again once the reader has the key. A tag
        // being learnt may go on, but only if the reader has verified it.
        return !learnt && verified;
    }
    if (amount >= kMaxKeys) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Can't add Plimsot tag UID %s : Max number (%u) reached.", rfId, uid,
                   kMaxKeys);
        notifyErrorOnLq5(true, KEYS_LIMIT_REACHED);
        return false;
    }
    if (learnMode) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : continue with the LQ5 learning scenario", rfId);
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : tag is learnt but CP doesn't not have the key yet.", rfId);
    // lockTag is false, as the tag is locked already: the key is needed for the table, not for the
    // tag.
    requestKey(uid, false, user, rfId);
    return false;
}

// Sends one tag's key to the reader, which is to write it and lock the tag. Nothing is returned:
// the answer comes later through handleTagLockAck, which also ends the guard.
void Lq5::PlimsotHandler::sendLockToDevice(const char *uid)
{
    const uint8_t rfId = m_reader.getRfId();
    const uint32_t serial = m_reader.getFullDeviceSerial();
    mdl_ovar_msg_type msg{};
    if (m_reader.m_handler == nullptr || m_reader.m_handler->deviceRfMessage_FillHeaderMsg2Send(
                                             &msg, kOpcodeUserInterface, LQ5_UI_TAG_KEYS_LOCK_TAG, MDL_OVAR1, rfId,
                                             RF_API_DEV_TYPE_LQ5, static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0,
                                             serial, false, false, kLockPayload, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : the lock of tag UID %s could not be prepared", rfId, uid);
        return;
    }
    // Set after the header has been filled in, so these values stand whatever the filler wrote.
    // The table packets do the same with a longer receive window.
    msg.msgType = RF_MSG_TYPE_CMD;
    msg.isBroadcast = 0;
    msg.openRxTime = 0;
    msg.txDelay = 0;
    putSerial(serialOf(uid), msg.payload);
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    vtldb_getPlimsotKey(uid, key, nullptr);
    // The result of the lookup is not tested itself: a key that was not found leaves the zeroed
    // buffer, and an empty text fails here. Nothing has been sent and the guard is not renewed at
    // this point.
    if (!isValidPlimsotKeyFormat(key)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : the key for locking tag UID %s is invalid", rfId, uid);
        return;
    }
    putKey(key, msg.payload + 16);
    std::memset(key, 0, sizeof key);
    // Set once the key is known to be usable and before the message goes out, so an answer cannot
    // arrive ahead of the guard and have its clearing undone.
    setGuard();
    // Works on the finished message and uses the reader's serial, not the tag's. All payload bytes
    // must be in place before it.
    if (ovar1Encryption(&msg, serial) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : the lock of tag UID %s could not be enciphered", rfId, uid);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : sending the lock of tag UID %s", rfId, uid);
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &msg, sizeof msg) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : the lock of tag UID %s was not sent", rfId, uid);
    }
}

// Ends a lock exchange. Success marks the key as written and the user as a secure-tag user; the
// two known errors are reported and shown on the reader. In each case, an unknown status included,
// the guard is released and a result published, so a waiting learning sequence gets its answer.
void Lq5::PlimsotHandler::handleTagLockAck(const uint8_t *payload, uint32_t length)
{
    const uint8_t rfId = m_reader.getRfId();
    if (payload == nullptr || length < sizeof(S_RfApi_Ui_Plimsot_TagLockAck)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Lq5 #%d : a lock acknowledgement of %u bytes was dropped", rfId, length);
        return;
    }
    S_RfApi_Ui_Plimsot_TagLockAck ack{};
    // Copied rather than cast, since the payload need not be aligned for the structure.
    std::memcpy(&ack, payload, sizeof ack);
    uint64_t serial = 0;
    for (uint8_t b : ack.uid) {
        serial = serial << 8 | b;
    }
    const int32_t found = vtldb_findUserInterface(vtldb_getSharedMemory(), 0, serial);
    // A tag that is still being learnt has no user yet and is reported as user 0.
    const uint8_t user = found < 1 ? 0 : static_cast<uint8_t>(found);
    const std::string text = uidText(serial);
    const char *uid = text.c_str();
    clearGuard();
    uint32_t result = TAG_LOCK_ERROR;
    // Indexed by the status value, so the order must follow the enumeration. The last branch below
    // handles larger values and does not touch the array.
    static const char *const names[] = {"LOCK_ACK_SUCCESS", "LOCK_ACK_MOVED_NO_TAG", "LOCK_ACK_ERROR"};
    if (ack.status == LOCK_ACK_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Tag UID %s was locked correctly (code %d (%s))", rfId, uid,
                   ack.status, names[ack.status]);
        setPlimsotKeyAsWritten(uid);
        reportSecureUser(found, uid, rfId);
        result = DOWNLOAD_AES_KEY_SUCCESS;
    } else if (ack.status <= LOCK_ACK_ERROR) {
        sendPoseseKTZ(user, uid, TAG_LOCK_ERROR, rfId);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Failed to lock the tag UID %016" PRIX64 " with error %d (%s)", rfId,
                   serial, ack.status, names[ack.status]);
        notifyErrorOnLq5(true, TAG_LOCK_ERROR);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : Lock for tag UID %016" PRIX64 " returned invalid status [%d].", rfId,
                   serial, ack.status);
    }
    publishKeyResult(uid, result);
}

// The common end of a refused tag: red light, a bad beep if asked for and enabled on this reader,
// the end of tag learning with the reason as its third word, and the release of the guard. Callers
// need not clear the guard themselves after it.
void Lq5::PlimsotHandler::notifyErrorOnLq5(bool badBeep, E_KTZ_PlimsotStatus reason)
{
    const uint8_t rfId = m_reader.getRfId();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Notify error on Lq5 (Bad beep %s - Reason %s).", rfId,
               badBeep ? "ON" : "OFF", stringFromE_KTZ_PlimsotStatus(reason));
    TrFeedback block(rfId);
    if (badBeep && block.beepsEnabled()) {
        block.beep(kTrBeepBad);
    }
    block.light(TR_OUTPUT_RED_LED, kTrLedLit, 3);
    block.send();
    if (readerInTagLearning()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Exit tag learning mode.", rfId);
        const uint32_t exit[3] = {0, 0, static_cast<uint32_t>(reason)};
        publishDeviceManager(PERIPHD_LQ5_EXIT_TAG_LEARNING, exit, sizeof exit);
    }
    clearGuard();
}

// ---- The key table ------------------------------------------------------------------------------

void Lq5::PlimsotHandler::sendKeysToDevice(bool updateOthers)
{
    // Both tests are needed: an acknowledgement moves the state away from 1 while the thread may
    // still be finishing, and joining it then would make the caller wait.
    if (m_tableState.load() == 1 || m_transferRunning.load()) {
        return;
    }
    if (!isTrSupportPlimsot(m_reader.getRfId())) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : not sending Plimsot keys table.", m_reader.getRfId());
        return;
    }
    m_updateOtherReaders = updateOthers;
    // The previous transfer has ended.
    if (m_transfer.joinable()) {
        // A finished thread stays joinable until it is joined, and assigning a new thread over a
        // joinable one ends the process.
        m_transfer.join();
    }
    // Both are set before the thread starts, so another call right after this one already sees a
    // transfer in progress.
    m_tableState = 1;
    m_transferRunning = true;
    m_transfer = std::thread([this] {
        transfer();
        m_transferRunning = false;
    });
}

// Body of the transfer thread. m_tableState is 1 while a table is under way, 2 once it is
// acknowledged and 0 after three attempts without success. Each attempt builds the table, sends
// all packets under the registry lock and waits for the acknowledgement with the lock released.
// Every wait and every lock can end early because the handler is being destroyed, and the thread
// then leaves at once.
void Lq5::PlimsotHandler::transfer()
{
    const uint8_t rfId = m_reader.getRfId();
    auto waitMs = [this](uint32_t ms, bool untilAck) {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        // Sleeps until the time is up, the handler is destroyed or, with untilAck, the state
        // leaves 1. The result tells only whether to go on; whether an acknowledgement came is
        // read from the state.
        board::waitUntil(m_wake, lock, board_waitDeadline(ms),
                         [&] { return m_destroying.load() || (untilAck && m_tableState.load() != 1); });
        return !m_destroying.load();
    };
    for (uint32_t attempt = 1; attempt <= kTableAttempts; ++attempt) {
        m_tableState = 1;
        // Built anew for each attempt, so a key that was added since the last one is sent too.
        const std::vector<uint8_t> table = buildKeyTable();
        const uint32_t entries = static_cast<uint32_t>(table.size() / kTableEntry);
        if (vtldb_getPlimsots(nullptr, nullptr) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : no Plimsot keys in the CP: Sending an empty table.", rfId);
        }
        if (attempt == 1) {
            bool learning = false;
            {
                // The destructor joins this thread, so a plain blocking lock could wait for an
                // owner that is itself waiting for the join. The lock ends with this block, before
                // the two-second wait, so the rest of the daemon is not held up.
                RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
                if (!registry.owns_lock()) {
                    return;
                }
                learning = readerInTagLearning();
            }
            // The pause is skipped in tag learning, where someone is waiting at the reader, and is
            // made before the first attempt alone.
            if (!learning && !waitMs(kFirstWaitMs, false)) {
                return;
            }
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Lq5 #%d : Sending %u Plimsot keys. Retry %u/%u", rfId, entries, attempt,
                   kTableAttempts);
        // Full packets plus one for the rest. With P bytes per packet, a table of 2P + 5 bytes
        // gives 3 packets of P, P and 5 bytes. A table of exactly 2P also gives 3, the last of
        // them without data.
        const uint32_t count = static_cast<uint32_t>(table.size()) / kPacketData + 1;
        {
            RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
            if (!registry.owns_lock()) {
                return;
            }
            const uint32_t serial = m_reader.getFullDeviceSerial();
            const bool wor = m_reader.GetIsWorDevice();
            for (uint32_t packet = 1; packet <= count; ++packet) {
                const uint32_t first = (packet - 1) * kPacketData;
                const uint32_t size = packet < count ? kPacketData : static_cast<uint32_t>(table.size()) - first;
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                           "Lq5 #%d : Sending a Plimsot keys packet : Packet [%u/%u] Size [%u] Data [%u - %u]", rfId,
                           packet, count, size, first, first + size);
                mdl_ovar_msg_type msg{};
                if (m_reader.m_handler == nullptr ||
                    m_reader.m_handler->deviceRfMessage_FillHeaderMsg2Send(
                        &msg, kOpcodeUserInterface, LQ5_UI_TAG_KEYS_TABLE, MDL_OVAR1, rfId, RF_API_DEV_TYPE_LQ5,
                        static_cast<uint8_t>(serial & 0xFF), 0, 14, 0, 0, serial, false, false, size + 2,
                        RF_MSG_TYPE_CMD, 0) != 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : the key table could not be prepared", rfId);
                    // Leaves the packet loop, not the attempt: the wait for the acknowledgement
                    // still follows, and the next attempt starts again with packet 1.
                    break;
                }
                msg.msgType = RF_MSG_TYPE_CMD;
                msg.isBroadcast = 0;
                msg.openRxTime = 14;
                msg.txDelay = 10;
                // Packets are numbered from 1, so the last one has number equal to total.
                msg.payload[0] = static_cast<uint8_t>(packet);
                msg.payload[1] = static_cast<uint8_t>(count);
                // The last packet can be empty when the table fills the others exactly; there is
                // nothing to copy then.
                if (size > 0) {
                    std::memcpy(msg.payload + 2, table.data() + first, size);
                }
                if (ovar1Encryption(&msg, serial) != 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lq5 #%d : the key table could not be enciphered", rfId);
                    break;
                }
                // A WOR reader gets its packets through the retry object, under the key that
                // handleTableTxAck later acknowledges. The others get each packet once, and a loss
                // is made good by the next attempt.
                if (!wor) {
                    PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &msg, sizeof msg);
                } else {
                    DeviceRfMessageAppRetry::getInstance()->StartRetrying(msg, m_retryKey, 0, 0, 0, 0, 2, 1, nullptr);
                }
                std::memset(msg.payload, 0, sizeof msg.payload);
            }
        }
        // The acknowledgement, looked at every half second.
        for (uint32_t waited = 0; waited < kAckWaitMs && m_tableState.load() == 1; waited += kAckPollMs) {
            if (!waitMs(kAckPollMs, true)) {
                return;
            }
        }
        if (m_tableState.load() != 1) {
            m_tableState = 2;
            return;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
               "Lq5 #%d : Plimsot table sending failed %u times. Will try again at the next device event.", rfId,
               kTableAttempts);
    {
        RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
        if (!registry.owns_lock()) {
            return;
        }
        // Leaves a mark on the reader's configuration to be sent with a later message, so a reader
        // that is out of reach now gets another chance when it reports again.
        m_reader.SetConfigurationOn(kDeviceInformationBit, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    }
    // Back to idle, which lets sendKeysToDevice start a new transfer once this thread has ended.
    m_tableState = 0;
}

// Takes the reader's verdict on the table. A good one ends the transfer thread's wait and, if
// asked for, has the other readers updated.
void Lq5::PlimsotHandler::handleTableTxAck(const uint8_t *payload, uint32_t length)
{
    const uint8_t rfId = m_reader.getRfId();
    if (payload == nullptr || length < sizeof(S_RfApi_Ui_Plimsot_TableAck)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Lq5 #%d : a key-table acknowledgement of %u bytes was dropped", rfId, length);
        return;
    }
    const bool ok = payload[0] != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Lq5 #%d : Keys table ACK receives with status [%s]. Need to update the others(s) Lq5 [%s]", rfId,
               ok ? "OK" : "ERROR", m_updateOtherReaders.load() ? "yes" : "no");
    // Any answer, good or bad, shows that the packets arrived, so the retries under this key are
    // told of it first.
    if (m_reader.GetIsWorDevice()) {
        DeviceRfMessageAppRetry::getInstance()->ackHandler(m_retryKey);
    }
    // The state stays 1 after an error. The transfer thread is not woken; it lets its wait run out
    // and then makes the next attempt.
    if (!ok) {
        return;
    }
    {
        // The state changes under the mutex the transfer thread waits with, so it cannot go to
        // sleep just after missing the change.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_tableState = 2;
        m_wake.notify_all();
    }
    // Reads and clears the wish in one step, so a repeated acknowledgement does not set off a
    // second update. This reader's id goes with the message, to show which one has the table
    // already.
    if (m_updateOtherReaders.exchange(false)) {
        publishDeviceManager(PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, &rfId, 1);
    }
}
