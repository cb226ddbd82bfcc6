// Cellular, SIM, network and Wi-Fi status in the shared area, the cellular
// settings of panel_config, and the last-provider file (see shmem_cellular.h).

#include "shmem_cellular.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_setters.h"
#include "supplyd_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr char kMirelSender[] = "Messenger";
constexpr uint32_t kDatabaseFailure = VTL_DB_ERROR;
// A missing provider file is reported with the value of VTL_CYCLE_PERMANENT, so a caller of
// vtldb_getLastProviderMccMnc must read that code as "no file".
constexpr uint32_t kFileNotFound = VTL_CYCLE_PERMANENT;
constexpr uint32_t kFileDeleted = 1;
constexpr size_t kPhoneNumberMax = CELLULAR_PHONE_NUMBER_SIZE - 1;
constexpr size_t kProviderCodeMax = NODB_MCC_MNC_SIZE - 1;

static_assert(VTLDB_LAST_PROVIDER_CODE_SIZE == NODB_MCC_MNC_SIZE, "a provider code fits its shared field");

const db_table::Table &kPanelConfig = db_tables::panel_config;

// The radio-technology update reads the previous class, stores the new one and
// tells supplyd of a change: two threads of one program must not interleave.
std::mutex radioTechMutex;

// ---- Shared area --------------------------------------------------------------------

constexpr char kNoArea[] = "Shared memory access failed";

shared_memory_s *writableArea()
{
    return shmem_setters::writable(kNoArea, VTLLOG_LEVEL_ERROR);
}

// Runs set on the writable area: 0, or 2 without it.
template <typename Set> uint32_t setShared(Set set)
{
    return shmem_setters::setShared(set, VTL_NULL_POINTER, kNoArea, VTLLOG_LEVEL_ERROR);
}

// The text of a char array without a terminator of its own.
template <size_t N> std::string fieldText(const char (&field)[N], size_t max = N)
{
    // strnlen stops at the first zero or at the limit, so a field filled to its last character, as
    // the ICCID can be, is not read past its end.
    return std::string(field, strnlen(field, max < N ? max : N));
}

// At most max characters of text into field, the rest of the field zero.
template <size_t N> void storeText(char (&field)[N], const char *text, size_t max = N - 1)
{
    // One character is kept for the terminator whatever max says: with N of 5 and a max of 10, at
    // most 4 characters are copied. Longer text is cut without an error, and text must not be
    // NULL.
    const size_t n = strnlen(text, max < N - 1 ? max : N - 1);
    char value[N] = {};
    std::memcpy(value, text, n);
    std::memcpy(field, value, N); // one copy: readers never see the field half cleared
}

// ---- Radio technology -------------------------------------------------------------

const char *detailedTechnologyName(uint32_t technology)
{
    static constexpr const char *kNames[] = {
        "TD SCDMA (4G)", "GSM 9 (only supports voice)",
        "HSPA+ (3G)",    "LTE (4G)",
        "EHRPD (3G)",    "EVDO B (3G)",
        "HSPA (3G)",     "HSUPA (3G)",
        "HSDPA (3G)",    "EVDO A (3G)",
        "EVDO 0 (3G)",   "1xRTT (3G)",
        "IS95B (2G)",    "IS95A (2G)",
        "UMTS (2G)",     "EDGE (2G)",
        "GPRS (2G)",     "<No technology selected>",
    };
    static_assert(sizeof kNames / sizeof kNames[0] == RADIO_TECH_DETAILED_NONE, "names of technologies 1 to 18");
    // Technologies are numbered from 1, so the name sits one place earlier in the table: 4 reads
    // entry 3, LTE. Number 18 is the entry for no selection, while 0 and numbers above 18 give the
    // unknown text.
    return technology >= 1 && technology <= RADIO_TECH_DETAILED_NONE ? kNames[technology - 1] : "<Unknown>";
}

const char *classNameOf(uint32_t radioClass)
{
    static constexpr const char *kNames[] = {"NOT_ATTACHED", "G2_ATTACHED", "G3_ATTACHED", "G4_ATTACHED"};
    return radioClass <= G4_ATTACHED ? kNames[radioClass] : "<Unknown>";
}

// Reduces a detailed technology number to its generation. The numbers are those of the table in
// detailedTechnologyName, and the class agrees with the generation written in the name there: 4
// (LTE) is G4, 9 (HSDPA) is G3, 16 (EDGE) is G2. The two must be changed together. An unregistered
// modem, 18 and unknown numbers count as not attached.
uint8_t classOf(uint32_t technology, bool registered)
{
    if (!registered) {
        return NOT_ATTACHED;
    }
    if (technology == 1 || technology == 4) {
        return G4_ATTACHED;
    }
    if (technology == 2 || (technology >= 13 && technology <= 17)) {
        return G2_ATTACHED;
    }
    if (technology == 3 || (technology >= 5 && technology <= 12)) {
        return G3_ATTACHED;
    }
    return NOT_ATTACHED;
}

// The signal-quality method and the text of a value 0 to 7 by radio class.
const char *qualityMethodName(uint32_t radioClass)
{
    static constexpr const char *kNames[] = {"None", "BER", "Signal-to noise ratio", "RSRQ"};
    return radioClass <= G4_ATTACHED ? kNames[radioClass] : kNames[NOT_ATTACHED];
}

const char *qualityValueText(uint32_t radioClass, uint32_t value)
{
    // One row per attached class in the order G2, G3, G4, which is why the class is reduced by one
    // for the index. The rows match the methods BER, signal-to-noise ratio and RSRQ of
    // qualityMethodName.
    static constexpr const char *kValues[3][8] = {
        {"less than 0.2%", "0.2% to 0.4%", "0.4% to 0.8%", "0.8% to 1.6%", "1.6% to 3.2%", "3.2% to 6.4%",
         "6.4% to 12.8%", "more than 12.8%"},
        {"-1...0 dBm", "-5...-2 dBm", "-8...-6 dBm", "-11...-9 dBm", "-15...-12 dBm", "-18...-16 dBm", "-22...-19 dBm",
         "-24...-23 dBm"},
        {"-4...-3 dBm", "-6...-5 dBm", "-8...-7 dBm", "-10...-9 dBm", "-13...-11 dBm", "-15...-14 dBm", "-17...-16 dBm",
         "-19...-18 dBm"},
    };
    // Checked before the table is read: class 0 would otherwise index row -1, and a class above G4
    // would run past the last row.
    if (radioClass == NOT_ATTACHED || radioClass > G4_ATTACHED) {
        return "Unknown";
    }
    return value <= 7 ? kValues[radioClass - 1][value] : "not known or not detectable";
}

// Brings two rssi scales onto one level from 0 to 31. Values 0 to 31 are kept as they are; 100 to
// 191 are folded three to a level by integer division, so 100 gives 2 / 3 = 0, 101 to 103 give 1
// and 191 gives 93 / 3 = 31. Everything else, such as 99 or a negative number, gives 0.
uint8_t csqLevelOf(int32_t rssi)
{
    if (rssi >= 0 && rssi < 32) {
        return static_cast<uint8_t>(rssi);
    }
    if (rssi >= 100 && rssi <= 191) {
        return static_cast<uint8_t>((rssi - 98) / 3);
    }
    return 0;
}

// supplyd books the energy the cellular link used in the previous class.
void tellBatteryBank(uint8_t previousClass)
{
    // The empty braces zero the whole event, so members not set below are published as zero and
    // not as stray stack contents.
    S_Mirel_NewEvent event{};
    event.event = MIREL_EVENT_RADIO_TECH_CHANGED;
    event.radioTechnology = previousClass;
    uint8_t data[MIREL_NEW_EVENT_SIZE];
    std::memcpy(data, &event, sizeof data);
    const int published =
        vtlmqttc_messagePublish(topicNameTable[TOPIC_POWER_MANAGER_MIREL_TOPIC], sizeof data, kMirelSender,
                                MIREL_MQTT_COMMAND_NEW_EVENT, TOPIC_POWER_MANAGER_MIREL_TOPIC, data);
    // A failed publish is only logged. The new class is already in the shared area by then, so the
    // next update with the same class sees no change and does not send the event again.
    if (published != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Radio technology change not published to the battery bank: %d", published);
    }
}

// ---- Last-provider file -------------------------------------------------------------

std::string lastProviderPath()
{
    return boardenv::path(VTLDB_LAST_PROVIDER_FILE);
}

// One line of the file: its characters up to and including the line feed
// (at most kKept of them kept), and how many there were.
struct FileLine {
    static constexpr size_t kKept = 64;
    char text[kKept + 1] = {};
    size_t length = 0; // characters, line feed included
    bool present = false;
    bool hasLineFeed = false;

    // The line without its line feed, as far as it was kept.
    std::string content() const { return std::string(text, strnlen(text, length - (hasLineFeed ? 1 : 0))); }
    // Counts the whole line, including characters that were not kept: a line of 70 characters and
    // a line feed gives 70, while content() returns only the first 64. Length checks must
    // therefore use this and not the size of content().
    size_t contentLength() const { return length - (hasLineFeed ? 1 : 0); }
};

// Reads up to the next line feed or the end of the file. At the end of the file present stays
// false, whereas an empty line is present with a length of 1 and no content. A last line without a
// line feed is accepted too.
FileLine readFileLine(FILE *file)
{
    FileLine line;
    int c = 0;
    size_t kept = 0;
    while ((c = getc(file)) != EOF) {
        line.present = true;
        ++line.length;
        // Characters beyond the kept ones are still read and counted, so that the next call starts
        // at the next line and not in the middle of this one.
        if (kept < FileLine::kKept) {
            line.text[kept++] = static_cast<char>(c);
        }
        if (c == '\n') {
            line.hasLineFeed = true;
            break;
        }
    }
    line.text[kept] = '\0';
    return line;
}

// A line of 1 to 4 characters, line feed included, copied into out without
// the line feed; false (logged) for any other line.
bool takeCode(const FileLine &line, char *out, const char *what)
{
    // This limit also protects out, which must hold VTLDB_LAST_PROVIDER_CODE_SIZE characters:
    // without a line feed, a line of the greatest length fills all but the last place, which takes
    // the terminator. "262" with its line feed has length 4 and copies 3 characters. A lone line
    // feed passes and gives an empty code.
    if (line.length > VTLDB_LAST_PROVIDER_CODE_SIZE - 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid %s=\"%s\" in %s. The file will be deleted.", what,
                   line.content().c_str(), VTLDB_LAST_PROVIDER_FILE);
        return false;
    }
    const size_t n = line.contentLength();
    std::memcpy(out, line.text, n);
    out[n] = '\0';
    return true;
}

// Writes the file under a temporary name and renames it into place, so that
// a reader (or a reboot) never finds it half written.
void writeLastProviderFile(const std::string &mcc, const std::string &mnc, const std::string &iccid)
{
    const std::string path = lastProviderPath();
    const std::string temporary = path + ".tmp";
    // Made anew: whatever another user left at the name (a link, a file of
    // theirs) is neither written through nor renamed into place.
    const int fd = vtlutils_createFresh((std::string(VTLDB_LAST_PROVIDER_FILE) + ".tmp").c_str(), 0644);
    if (fd < 0) {
        return; // no place for the file: the next start simply has no last provider
    }
    // The order MCC, MNC, ICCID is what vtldb_getLastProviderMccMnc reads back line by line; a
    // change here needs the same change there.
    const std::string content = mcc + "\n" + mnc + "\n" + iccid + "\n";
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from the last written character. A
    // signal before anything was written is retried; another error or a count of 0 ends the loop
    // and leaves the file incomplete.
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The content is flushed before the rename, so that the final name does not come to point at
    // data that a power loss could still take away.
    const bool complete = written == content.size() && fsync(fd) == 0;
    close(fd);
    // If any step failed, the temporary file is removed and an earlier provider file stays as it
    // was.
    if (!complete || rename(temporary.c_str(), path.c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Writing file %s failed (%s)", VTLDB_LAST_PROVIDER_FILE, strerror(errno));
        unlink(temporary.c_str());
    }
}

// ---- panel_config -------------------------------------------------------------------

uint32_t updateColumn(db_internal::Params &params, std::string *statement)
{
    // The entries in params name the columns to set; the statement text comes back through the
    // pointer so that callers can log it.
    return db_table::updateRow(kPanelConfig, 0, params, statement);
}

} // namespace

extern "C" {

// ---- Modem and SIM --------------------------------------------------------------------

uint32_t vtldb_updateCellularNetworkRegistrationFlag(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._isCellularRegistered = flag; });
}

// Stores the leading digits of text right-aligned in a field of fixed length, padded with the
// character '0' on the left: "8949F" becomes zeros followed by 8949. Digits beyond
// NODB_ICCID_LENGTH are ignored, and text without a leading digit is refused with the stored value
// unchanged. The copied characters include no terminator, so readers must bound their length.
uint32_t vtldb_updateICCID(const char *text)
{
    if (text == nullptr) {
        return VTL_NULL_POINTER;
    }
    size_t digits = 0;
    while (digits < NODB_ICCID_LENGTH && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Invalid ICCID: %s", text);
        return VTL_INVALID_PARAMETER;
    }
    char iccid[NODB_ICCID_LENGTH];
    std::memset(iccid, '0', sizeof iccid);
    std::memcpy(iccid + (sizeof iccid - digits), text, digits);
    return setShared([&](shared_memory_s &shm) { std::memcpy(shm.noDBParameters._iccid, iccid, sizeof iccid); });
}

uint32_t vtldb_updateIMEI(const char *imei)
{
    if (imei == nullptr) {
        return VTL_NULL_POINTER;
    }
    // A shorter IMEI is followed by zeros, but one of NODB_IMEI_LENGTH characters fills the value
    // without a terminator; a longer one is cut.
    char value[NODB_IMEI_LENGTH] = {};
    std::memcpy(value, imei, strnlen(imei, sizeof value));
    return setShared([&](shared_memory_s &shm) { std::memcpy(shm.noDBParameters._imei, value, sizeof value); });
}

uint32_t vtldb_updateModuleSoftwareVersion(uint32_t number)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._moduleSoftwareVersion = number; });
}

uint32_t vtldb_updateSimCardAvailable(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._isSimCardAvailable = flag; });
}

// Unlike the codes of the connected provider, these are kept in the shared area only and no file
// is written. Empty strings are accepted and clear the fields.
uint32_t vtldb_updateSimProviderCodesInShmem(const char *mcc, const char *mnc)
{
    if (mcc == nullptr || mnc == nullptr) {
        return VTL_NULL_POINTER;
    }
    return setShared([&](shared_memory_s &shm) {
        storeText(shm.noDBParameters._simMcc, mcc, kProviderCodeMax);
        storeText(shm.noDBParameters._simMnc, mnc, kProviderCodeMax);
    });
}

uint32_t vtldb_updateProviderCodesInShmem(const char *mcc, const char *mnc)
{
    // Missing or empty codes are ignored and reported as success, so the last known provider
    // survives in both the area and the file.
    if (mcc == nullptr || mnc == nullptr || mcc[0] == '\0' || mnc[0] == '\0') {
        return VTL_NO_ERROR;
    }
    std::string storedMcc;
    std::string storedMnc;
    std::string iccid;
    const uint32_t result = setShared([&](shared_memory_s &shm) {
        noDBParameters_s &b = shm.noDBParameters;
        storeText(b._providerMcc, mcc, kProviderCodeMax);
        storeText(b._providerMnc, mnc, kProviderCodeMax);
        // Read back from the area, so that the file gets the codes as cut to the field size,
        // together with the ICCID that was current at that moment. vtldb_getLastProviderMccMnc
        // later uses that ICCID to notice a changed SIM card.
        storedMcc = fieldText(b._providerMcc);
        storedMnc = fieldText(b._providerMnc);
        iccid = fieldText(b._iccid);
    });
    // Without the area the three strings are still empty and would replace a good file. A failure
    // to write the file does not change the result.
    if (result == VTL_NO_ERROR) {
        writeLastProviderFile(storedMcc, storedMnc, iccid);
    }
    return result;
}

uint32_t vtldb_updateCSQLevel(int32_t rssi, uint8_t qualityValue, uint8_t qualityMethod, int16_t rsrp)
{
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    noDBParameters_s &b = shm->noDBParameters;
    b._signalQualityMethod = qualityMethod;
    b._signalQualityValue = qualityValue;
    b._rsrp = rsrp;
    // An rssi of 0 leaves the previous level in place and logs no report, although the quality
    // values and rsrp above have already been stored.
    if (rssi == 0) {
        return VTL_NO_ERROR;
    }
    b._csqLevel = csqLevelOf(rssi);

    // The report interprets the quality value by the class last stored by
    // vtldb_updateRadioTechnologyInShmem, not by the qualityMethod argument, so the technology
    // should be updated before the signal for the text to fit.
    const uint32_t radioClass = b._radioTech;
    char report[512];
    snprintf(report, sizeof report,
             "RadioTech:=[%s], RSSI=[%d], Signal Quality Measurement Method=[%s], Signal Quality=[%s], Signal "
             "Quality Value=[%d] Reference Signal Received Power=[%d]",
             detailedTechnologyName(b._radioTechDetailed), static_cast<int>(rssi), qualityMethodName(radioClass),
             qualityValueText(radioClass, qualityValue), static_cast<int>(qualityValue), static_cast<int>(rsrp));
    LOG_system_event_CS(CELLULAR_SIGNAL_REPORT_CATEGORY, report);
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateRadioTechnologyInShmem(uint32_t technology, uint8_t registered)
{
    std::lock_guard<std::mutex> lock(radioTechMutex);
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    noDBParameters_s &b = shm->noDBParameters;
    // Must be read before the new class is stored: it decides whether there is a change and is the
    // value sent in the event.
    const uint8_t previousClass = b._radioTech;
    const uint8_t newClass = classOf(technology, registered != 0);
    b._radioTech = newClass;
    // Without registration the detailed value is replaced by "none", matching the class. A
    // registered modem with an unknown number keeps that number here, while its class is not
    // attached.
    b._radioTechDetailed = registered != 0 ? technology : RADIO_TECH_DETAILED_NONE;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "radioTechDetailed (%d) radioTech (%d) VCI (%d)",
               static_cast<int>(b._radioTechDetailed), static_cast<int>(newClass),
               static_cast<int>(b._radioTechForVci));

    const controlPanelMirelParams_s &mirel = shm->controlPanelMirelParams;
    // Only a change of class counts, not of technology: going from LTE (4) to HSPA (7) sends G4 as
    // the previous class, but going from LTE to TD SCDMA (1) stays within G4 and sends nothing.
    // The lock is still held, so events leave this process in the order of the changes.
    if (mirel.panelinstalledasmirel != 0 && mirel.MirelStarted != 0 && newClass != previousClass) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "New radio tech detected (%d -> %d). Updating Mirel battery level",
                   static_cast<int>(previousClass), static_cast<int>(newClass));
        tellBatteryBank(previousClass);
    }
    return VTL_NO_ERROR;
}

void vtldb_saveRadioTechForVCI(void)
{
    // Shares the lock of the technology update, so that within this process the class is not
    // copied in the middle of a change. The saved flag is set after the value it vouches for.
    std::lock_guard<std::mutex> lock(radioTechMutex);
    shared_memory_s *shm = writableArea();
    if (shm == nullptr) {
        return;
    }
    noDBParameters_s &b = shm->noDBParameters;
    const uint8_t radioClass = b._radioTech;
    b._radioTechForVci = radioClass;
    b._radioTechForVciSaved = 1;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Current radio technology %d (%s) saved.", static_cast<int>(radioClass),
               classNameOf(radioClass));
}

uint32_t vtldb_updateVoiceOperationModeInShmem(uint32_t mode)
{
    return setShared([&](shared_memory_s &shm) { shm.noDBParameters._voiceOperationMode = mode; });
}

// ---- Last-provider file -----------------------------------------------------------------

uint32_t vtldb_getLastProviderMccMnc(char *mcc, char *mnc)
{
    // Both buffers must hold VTLDB_LAST_PROVIDER_CODE_SIZE characters. A line absent from the file
    // leaves its buffer untouched, and a buffer may already be filled when the result says that
    // the file was rejected, so the codes may be used only on VTL_NO_ERROR.
    if (mcc == nullptr || mnc == nullptr) {
        return VTL_NULL_POINTER;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory access failed");
        return VTL_NULL_POINTER;
    }
    FILE *file = fopen(lastProviderPath().c_str(), "re");
    if (file == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s does not exist", VTLDB_LAST_PROVIDER_FILE);
        return kFileNotFound;
    }
    // Faults are collected instead of returning at once, so that the lines are read in order and
    // the file is closed before it is deleted.
    bool invalid = false;
    const FileLine mccLine = readFileLine(file);
    if (mccLine.present && !takeCode(mccLine, mcc, "MCC")) {
        invalid = true;
    }
    const FileLine mncLine = readFileLine(file);
    if (mncLine.present && !takeCode(mncLine, mnc, "MNC")) {
        invalid = true;
    }
    const FileLine simLine = readFileLine(file);
    fclose(file);
    if (simLine.present) {
        const std::string sim = simLine.content();
        // The stored ICCID must be set before this call: while the field is still zero it reads as
        // an empty text, which differs from every valid line, and the file would be deleted as if
        // the card had changed. Both sides carry the zero padding of vtldb_updateICCID, so they
        // compare as plain text.
        const std::string iccid = fieldText(shm->noDBParameters._iccid);
        if (simLine.contentLength() < 1 || simLine.contentLength() > NODB_ICCID_LENGTH) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid SIM_ICC=\"%s\" in %s. The file will be deleted.", sim.c_str(),
                       VTLDB_LAST_PROVIDER_FILE);
            invalid = true;
        } else if (sim != iccid) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIM card change detected (%s <> %s). The %s file will be deleted.",
                       sim.c_str(), iccid.c_str(), VTLDB_LAST_PROVIDER_FILE);
            invalid = true;
        }
    }
    if (invalid) {
        vtldb_deleteLastProviderMccMnc();
        return kFileDeleted;
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_deleteLastProviderMccMnc(void)
{
    // A file that does not exist counts as a failure too, so a second call in a row returns 1.
    if (unlink(lastProviderPath().c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Deleting file %s failed (%s)", VTLDB_LAST_PROVIDER_FILE, strerror(errno));
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "File %s was successfully deleted", VTLDB_LAST_PROVIDER_FILE);
    return VTL_NO_ERROR;
}

// ---- Cellular settings -----------------------------------------------------------------------

uint32_t vtldb_updateSimCenter(const char *text)
{
    if (text == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    std::string number;
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            storeText(shm.cellular.cellular_simCenterPhoneNumber, text, kPhoneNumberMax);
            // The database statement below takes its text from here, so it stores exactly what
            // fitted into the shared field. This step must therefore run first.
            number = fieldText(shm.cellular.cellular_simCenterPhoneNumber);
        },
        [&] {
            db_internal::Params params;
            params.text("cellular_simCenterPhoneNumber", number.c_str());
            std::string sql;
            const uint32_t result = updateColumn(params, &sql);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s (?1 = '%s')", sql.c_str(), number.c_str());
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SQL error %u. SQL query is %s", static_cast<unsigned>(result),
                           sql.c_str());
            }
            return result;
        });
}

uint32_t vtldb_programSimPhoneNumber(const char *text)
{
    if (text == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // Cut once, before either store, so that the database and the shared area receive the same
    // text.
    const std::string number(text, strnlen(text, kPhoneNumberMax));
    return db_table::setDatabaseFirst(
        [&] {
            db_internal::Params params;
            params.text("cellular_simPhoneNumber", number.c_str());
            std::string sql;
            const uint32_t result = updateColumn(params, &sql);
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "*****SQL error. SQL query is %s******", sql.c_str());
            }
            return result;
        },
        [&](shared_memory_s &shm) { storeText(shm.cellular.cellular_simPhoneNumber, number.c_str()); });
}

uint32_t vtldb_updateConnectToLastConnectedCellularOperator(uint8_t flag)
{
    const uint32_t result = db_table::setDatabaseFirst(
        [&] {
            db_internal::Params params;
            params.integer("cellular_connectToLastConnectedCellularOperator", flag);
            std::string sql;
            if (updateColumn(params, &sql) != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is '%s'", sql.c_str());
                // Whatever code the statement gave is replaced by one database error, which keeps
                // it apart from the null-pointer result tested below for a missing area.
                return kDatabaseFailure;
            }
            // The cast gives both returns of the lambda the same type, which its deduced return
            // type requires.
            return static_cast<uint32_t>(VTL_NO_ERROR);
        },
        [&](shared_memory_s &shm) {
            shm.cellular.cellular_connectToLastConnectedCellularOperator = flag;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated connectToLastConnectedCellularOperator in shmem and db (%d)",
                       static_cast<int>(flag));
        });
    if (result == VTL_NULL_POINTER) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory access failed");
    }
    return result;
}

uint8_t vtldb_isConnectToLastConnectedCellularOperator(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Without the shared area the answer is 0, which a caller cannot tell from the setting being
    // off.
    return shm != nullptr ? shm->cellular.cellular_connectToLastConnectedCellularOperator : 0;
}

// ---- Wi-Fi link state --------------------------------------------------------------------------

uint32_t vtldb_wifi_update_connected(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) {
        if (flag != 0) {
            shm.wifi.wifiConnected = 1;
            return;
        }
        // Losing the link also drops the address flag and the signal strength, which belonged to
        // that link. Connecting sets only the first flag; the other two arrive through their own
        // calls.
        shm.wifi.wifiConnected = 0;
        shm.wifi.wifiHasIp = 0;
        shm.wifi.wifiRssi = WIFI_RSSI_UNKNOWN;
    });
}

uint32_t vtldb_wifi_update_has_ip(uint8_t flag)
{
    return setShared([&](shared_memory_s &shm) { shm.wifi.wifiHasIp = flag; });
}

uint32_t vtldb_wifi_update_rssi(int32_t value)
{
    // Limits the value to the range from WIFI_RSSI_UNKNOWN to 0. Anything at or below the unknown
    // mark becomes the mark itself, positive values become 0, and the values between them are
    // kept.
    const int32_t rssi = value < WIFI_RSSI_UNKNOWN + 1 ? WIFI_RSSI_UNKNOWN : value >= 0 ? 0 : value;
    return setShared([&](shared_memory_s &shm) { shm.wifi.wifiRssi = rssi; });
}

} // extern "C"
