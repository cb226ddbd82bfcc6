// The communication-info system log: for the time the station asks (the CS
// command), the panel's cellular facts as system events of category 14, all
// of them at the start and each again when it changes.
#include "board_seams.h"
#include "cellnetd.h"
#include "cloudlinkd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem_status.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Category number that PrintToSysLog attaches to every event it sends.
constexpr int kCategory = 14;
// From this many minutes on, a request counts as permanent. 14400 minutes are 864000 seconds, the
// same ten days as kLongestSeconds, so a timed request always stays below the cap: 14399 minutes
// give 863940 seconds.
constexpr uint32_t kPermanentMinutes = 14400;
constexpr long kLongestSeconds = 864000;
// Marker kept in the expiration field instead of a time. The field therefore has three meanings: 0
// is off, 1 is permanent, and any other value is the second at which logging ends. Code that does
// arithmetic on it must rule out 0 and 1 first.
constexpr int32_t kPermanent = 1;

// Last known value of each fact that is logged on change. The update functions compare new data
// with it, and fullReport prints from it, so it has to be kept current even while logging is
// inactive.
struct CommInfo {
    bool initialised = false;
    int32_t expiration = 0;
    // Registration states as digit characters; a null character means that none has been reported,
    // and writeRegistrationState then stays silent.
    char gsm = 0, gprs = 0;
    mcm_reg_record_t voice{}, data{};
    mcm_reg_3gpp_t voice3gpp{}, data3gpp{};
    char phone[21] = "";
    char mcc[5] = "", mnc[5] = "";
    char ip[16] = "000.000.000.000";
    uint8_t volte = 0;
};

// Not recursive, and remaining() locks it. Code that holds it must release it before calling
// remaining() or active(), which is why the functions below close their locked block first.
std::mutex gMutex;
CommInfo gInfo;

const char *techName(uint32_t t)
{
    // Indexed directly by the technology number, so the order matters. Slot 0 is only a filler
    // that the range check keeps from being returned: 4 gives LTE, while 0 or 18 gives the "No
    // technology selected." text.
    static const char *const kNames[] = {nullptr,
                                         "RadioTech: SCDMA",
                                         "RadioTech: GSM 9 only supports voice)",
                                         "RadioTech: HSPA+",
                                         "RadioTech: LTE",
                                         "RadioTech: EHRPD",
                                         "RadioTech: EVDO B",
                                         "RadioTech: HSPA",
                                         "RadioTech: HSUPA",
                                         "RadioTech: HSDPA.",
                                         "RadioTech: EVDO A",
                                         "RadioTech: EVDO 0",
                                         "RadioTech: 1xRTT",
                                         "RadioTech: IS95B",
                                         "RadioTech: IS95A",
                                         "RadioTech: UMTS",
                                         "RadioTech: EDGE",
                                         "RadioTech: GPRS"};
    return t >= 1 && t <= 17 ? kNames[t] : "No technology selected.";
}

// Always returns printable text; known tells the caller whether the value was one of the three
// expected ones, so that it can add a warning.
const char *regStateText(uint32_t s, bool *known)
{
    *known = true;
    switch (s) {
    case 0:
        return "Not registered or no data";
    case 1:
        return "Registered: emergency service only";
    case 2:
        return "Registered full service";
    default:
        *known = false;
        return "Undefined registration state";
    }
}

// Seconds of logging left, or 0 when it is off or the module is not initialised. No timer ends the
// period: expiry is noticed here, the next time somebody asks.
long remaining(bool verbose)
{
    if (!gInfo.initialised) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Module not initialized");
        return 0;
    }
    long left;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gInfo.expiration == 0) {
            left = 0;
        } else if (gInfo.expiration == kPermanent) {
            // Permanent logging has no end to subtract from, so it reports the full ten days,
            // which a consult command turns into 14400 minutes.
            left = kLongestSeconds;
        } else {
            // With an expiration of 1000600 and a clock at 1000000, 600 seconds are left; once the
            // clock reaches 1000600 the result is 0 and the period is over.
            left = static_cast<long>(gInfo.expiration) - static_cast<long>(board_time());
            if (left <= 0) {
                // A lapsed period is cleared in memory and in the database together, so later
                // calls take the short path for 0 and the old end time is not left in storage.
                gInfo.expiration = 0;
                vtldb_updateSyslogCommInfoExpireTime(0);
                left = 0;
            } else if (left > kLongestSeconds) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unexpected duration for logging to syslog");
                // Only the returned value is capped; the stored end time stays as it is. This can
                // happen when the clock has been set back since the period began.
                left = kLongestSeconds;
            }
        }
    }
    if (verbose) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Remaininig duration in seconds = %ld", left);
    }
    return left;
}

bool active()
{
    return remaining(false) > 0;
}

// Must not be called with the mutex held when it reads the expiration.
void setExpiration(uint32_t minutes)
{
    // Turns a duration into the stored form: 0 stays 0, 30 minutes become the current time plus
    // 1800 seconds, and 14400 or more become the permanent marker. Memory and database receive the
    // same value.
    int32_t value = 0;
    if (minutes >= kPermanentMinutes) {
        value = kPermanent;
    } else if (minutes > 0) {
        value = static_cast<int32_t>(board_time() + 60 * static_cast<time_t>(minutes));
    }
    gInfo.expiration = value;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Saving the expiration time %ld to db", static_cast<long>(value));
    vtldb_updateSyslogCommInfoExpireTime(value);
}

const char *regLabel(bool voice)
{
    return voice ? "VOICE:" : "DATA:";
}

// Writes a line only for searching or denied; the other states pass silently, since writeState
// covers normal registration.
void writeRegistrationState(const char *label, char state, bool gsm)
{
    if (state == '\0') {
        return; // no state reported yet
    }
    if (state == '2') {
        PrintToSysLog("%s registration: %s", label,
                      "not registered, but MT is currently searching a new operator to register to");
        return;
    }
    const int s = state - '0';
    // The two networks accept different digits. State '4' is logged as denied for voice but gives
    // no line for data, whereas '3' and '6' are denied for both.
    const bool denied = gsm ? !(s == 0 || s == 1 || s == 2 || s == 5) : (s == 3 || s >= 6);
    if (denied) {
        PrintToSysLog("%s registration: %s", label, "registration denied");
    }
}

void writeState(const char *label, uint32_t regState)
{
    bool known;
    const char *text = regStateText(regState, &known);
    if (!known) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s Undefined registration state", label);
    }
    // An unknown state is still written to the system log, with the substitute text, in addition
    // to the warning above.
    PrintToSysLog("%s %s", label, text);
}

void fullReport()
{
    const shared_memory_s *area = cellnetd_area();
    CommInfo c;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Working on a copy lets all the lines below be written without holding the mutex, and
        // keeps the cached values consistent with each other.
        c = gInfo;
    }
    writeRegistrationState(regLabel(true), c.gsm, true);
    writeRegistrationState(regLabel(false), c.gprs, false);
    // These three facts are not cached, so they come straight from shared memory and are left out
    // when it is not available. The precision in each format limits how many characters are read.
    if (area != nullptr) {
        PrintToSysLog("Modem IMEI [%.15s]", area->noDBParameters._imei);
        PrintToSysLog("SIM CCID [%.20s]", area->noDBParameters._iccid);
        PrintToSysLog("SIM Service Center Number is [%.19s]", area->cellular.cellular_simCenterPhoneNumber);
    }
    PrintToSysLog("SIM Phone Number is [%s]", c.phone);
    writeState(regLabel(true), c.voice.regState);
    writeState(regLabel(false), c.data.regState);
    PrintToSysLog("%s Radio Technology [%s]", regLabel(true), techName(c.voice.radioTech));
    PrintToSysLog("%s Radio Technology [%s]", regLabel(false), techName(c.data.radioTech));
    PrintToSysLog("%s Cell ID %d (3GPP system) ", regLabel(true), static_cast<int>(c.voice3gpp.cellId));
    PrintToSysLog("%s Cell ID %d (3GPP system) ", regLabel(false), static_cast<int>(c.data3gpp.cellId));
    PrintToSysLog("%s Location area code (3GPP system) %d", regLabel(true), static_cast<int>(c.voice3gpp.lac));
    PrintToSysLog("%s Location area code (3GPP system) %d", regLabel(false), static_cast<int>(c.data3gpp.lac));
    PrintToSysLog("MNC[%s]MCC[%s]", c.mnc, c.mcc);
    PrintToSysLog("Network interface IP: [%s]", c.ip);
    PrintToSysLog("volte active = %d", c.volte);
}

// Logs the fields that differ from the cached record and then replaces it. The record is
// dereferenced unchecked and must not be null.
void updateRecord(const mcm_reg_record_t *record, bool voice)
{
    if (!gInfo.initialised) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Module not initialized");
        return;
    }
    mcm_reg_record_t &cached = voice ? gInfo.voice : gInfo.data;
    mcm_reg_record_t before;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        before = cached;
    }
    // Compares the whole record, so a change in a field that is not logged passes this test,
    // writes no line and still refreshes the cache.
    if (std::memcmp(&before, record, sizeof before) == 0) {
        return;
    }
    if (active()) {
        if (before.regState != record->regState) {
            writeState(regLabel(voice), record->regState);
        }
        if (before.radioTech != record->radioTech) {
            PrintToSysLog("%s Radio Technology [%s]", regLabel(voice), techName(record->radioTech));
        }
    }
    std::lock_guard<std::mutex> lock(gMutex);
    // Done whether or not logging is active, so that a later start command reports current values.
    cached = *record;
}

// Same sequence as updateRecord, for the cell ID and the location area code.
void update3gpp(const mcm_reg_3gpp_t *record, bool voice)
{
    if (!gInfo.initialised) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Module not initialized");
        return;
    }
    mcm_reg_3gpp_t &cached = voice ? gInfo.voice3gpp : gInfo.data3gpp;
    mcm_reg_3gpp_t before;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        before = cached;
    }
    if (std::memcmp(&before, record, sizeof before) == 0) {
        return;
    }
    if (active()) {
        if (before.cellId != record->cellId) {
            PrintToSysLog("%s Cell ID %d (3GPP system) ", regLabel(voice), static_cast<int>(record->cellId));
        }
        if (before.lac != record->lac) {
            PrintToSysLog("%s Location area code (3GPP system) %d", regLabel(voice), static_cast<int>(record->lac));
        }
    }
    std::lock_guard<std::mutex> lock(gMutex);
    cached = *record;
}

void updateState(char state, bool gsm)
{
    char &cached = gsm ? gInfo.gsm : gInfo.gprs;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (cached == state) {
            return;
        }
        // Stored before the activity check, so a change that arrives while logging is off still
        // shows up in the next full report.
        cached = state;
    }
    if (gInfo.initialised && active()) {
        writeRegistrationState(regLabel(gsm), state, gsm);
    }
}

} // namespace

// Formats one line and sends it as a system event. A line is sent whole or not at all: up to 198
// characters pass, while an empty, failed or longer result is dropped with a warning.
void PrintToSysLog(const char *format, ...)
{
    char text[200];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0 || n >= 199) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The buffer is too small");
        return;
    }
    LOG_system_event(kCategory, text);
}

// Starts from an empty cache and does nothing on a second call until resetCommInfoSyslog has run.
void initCommInfoSyslog()
{
    if (gInfo.initialised) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Module already initialized");
        return;
    }
    const shared_memory_s *area = cellnetd_area();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gInfo = CommInfo{};
        if (area != nullptr) {
            // Preloading the number means that a later update with the same number counts as
            // unchanged and writes no line.
            snprintf(gInfo.phone, sizeof gInfo.phone, "%.20s", area->cellular.cellular_simPhoneNumber);
            // Picks up the stored end time, so a period that is still running leads to a full
            // report straight away.
            gInfo.expiration = area->controlPanelStatus.syslogCommInfoExpire_time;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Expiration time loaded from database: %ld",
                   static_cast<long>(gInfo.expiration));
        // Must be set before active() is called below, because remaining() returns 0 as long as it
        // is false.
        gInfo.initialised = true;
    }
    if (active()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Communication info syslog active");
        fullReport();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Communication info syslog deactivated");
    }
}

void resetCommInfoSyslog()
{
    std::lock_guard<std::mutex> lock(gMutex);
    // Also clears the initialised flag, so updates are ignored until the next initialisation. The
    // end time in the database is not touched.
    gInfo = CommInfo{};
}

// Items 0 to 2 are written on every call while logging is active. Items 3, 5, 7 and 8 are compared
// with the cache and written only on a change; 4 and 6 are refused with a warning.
void updateCommInfoSyslog(int item)
{
    if (!gInfo.initialised) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Module not initialized");
        return;
    }
    const shared_memory_s *area = cellnetd_area();
    if (area == nullptr) {
        return;
    }
    const noDBParameters_s &p = area->noDBParameters;
    switch (item) {
    case 0:
        if (active()) {
            PrintToSysLog("Modem IMEI [%.15s]", p._imei);
        }
        return;
    case 1:
        if (active()) {
            PrintToSysLog("SIM CCID [%.20s]", p._iccid);
        }
        return;
    case 2:
        if (active()) {
            PrintToSysLog("SIM Service Center Number is [%.19s]", area->cellular.cellular_simCenterPhoneNumber);
        }
        return;
    case 4:
    case 6:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Invalid type for this function %d", item);
        return;
    case 3:
    case 5:
    case 7:
    case 8:
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Undefined type %d", item);
        return;
    }
    bool changed = false;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        char buffer[200] = "";
        if (item == 3) {
            // Cut to what the cached field can hold before comparing. Otherwise a longer value
            // would differ from its own shortened copy and be logged on every call. The same holds
            // for the codes and the address below.
            const std::string now = cellnetd_text(area->cellular.cellular_simPhoneNumber).substr(0, 20);
            changed = now != gInfo.phone;
            snprintf(gInfo.phone, sizeof gInfo.phone, "%s", now.c_str());
            snprintf(buffer, sizeof buffer, "SIM Phone Number is [%s]", gInfo.phone);
        } else if (item == 5) {
            const std::string mcc = cellnetd_text(p._providerMcc).substr(0, 4),
                              mnc = cellnetd_text(p._providerMnc).substr(0, 4);
            changed = mcc != gInfo.mcc || mnc != gInfo.mnc;
            snprintf(gInfo.mcc, sizeof gInfo.mcc, "%s", mcc.c_str());
            snprintf(gInfo.mnc, sizeof gInfo.mnc, "%s", mnc.c_str());
            snprintf(buffer, sizeof buffer, "MNC[%s]MCC[%s]", gInfo.mnc, gInfo.mcc);
        } else if (item == 7) {
            const std::string ip = cellnetd_text(p._ipAddress).substr(0, 15);
            changed = ip != gInfo.ip;
            snprintf(gInfo.ip, sizeof gInfo.ip, "%s", ip.c_str());
            snprintf(buffer, sizeof buffer, "Network interface IP: [%s]", gInfo.ip);
        } else {
            // Only item 8 gets here, as the switch has let through just 3, 5, 7 and 8.
            changed = p._volteStatus != gInfo.volte;
            gInfo.volte = p._volteStatus;
            snprintf(buffer, sizeof buffer, "volte active = %d", gInfo.volte);
        }
        // The text is taken out of the locked block because active() needs the mutex.
        text = buffer;
    }
    if (changed && active()) {
        // Passed as an argument and not as the format, so a percent sign in the value is printed
        // as it is.
        PrintToSysLog("%s", text.c_str());
    }
}

void updateCommInfoSyslogData(const mcm_reg_record_t *record)
{
    updateRecord(record, false);
}

void updateCommInfoSyslogVoice(const mcm_reg_record_t *record)
{
    updateRecord(record, true);
}

void updateCommInfoSyslogData3gpp(const mcm_reg_3gpp_t *details)
{
    update3gpp(details, false);
}

void updateCommInfoSyslogVoice3gpp(const mcm_reg_3gpp_t *details)
{
    update3gpp(details, true);
}

void updateCommInfoGsmRegSyslog(char state)
{
    updateState(state, true);
}

void updateCommInfoGprsRegSyslog(char state)
{
    updateState(state, false);
}

// Every command is answered with the event at the end, unknown ones included. The one exception is
// a consult before initialisation, which sends a different event and returns.
void handlePosesoCsCommands(uint32_t command, uint32_t minutes)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Received poseso CS with parameters command = %d, duration = %d minutes",
               static_cast<int>(command), static_cast<int>(minutes));
    uint32_t duration = minutes;
    switch (command) {
    case LTE_NET_COMM_INFO_CONSULT:
        if (!gInfo.initialised) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Module not initialized");
            MESSENGER_SendUSMEvent(19, 0, 4095, 4095, 0);
            return;
        }
        // Replaces the received duration with the time left in whole minutes, rounded down: 90
        // seconds give 1, and 59 seconds give 0 although logging is still active.
        duration = static_cast<uint32_t>(remaining(true) / 60);
        break;
    case LTE_NET_COMM_INFO_START:
        if (minutes == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The duration is 0 minutes");
            // A start with 0 minutes does not end a running period; it changes nothing and is
            // answered with duration 0.
            break;
        }
        setExpiration(minutes);
        // The end time is saved in any case, but the report and the broadcast need an initialised
        // cache.
        if (gInfo.initialised) {
            fullReport();
            vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), 0, MOD_NAME, SYS_BROADCAST_COMM_INFO, TOPIC_ALL,
                                    nullptr);
        }
        break;
    case LTE_NET_COMM_INFO_STOP: {
        std::lock_guard<std::mutex> lock(gMutex);
        // Only the end time is cleared. The cached facts stay and go on being updated, ready for
        // the next start.
        gInfo.expiration = 0;
        vtldb_updateSyslogCommInfoExpireTime(0);
        break;
    }
    default:
        break;
    }
    MESSENGER_SendCSLEvent(command, duration, 255);
}

void handleSimPhoneNumberUpdate()
{
    updateCommInfoSyslog(3);
}
