// The entry of what the station and the back-end send to the panel: posesa
// frames (acknowledgements and remote commands) and DTMF keys, turned into
// remote-command records for the messenger; and the panel clock taken from
// the frames' time.

#include "board_seams.h"
#include "cellnetd_vtl.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Frame positions.
constexpr size_t kPosLength = 4;
// Three hexadecimal digits, read into the session of the record.
constexpr size_t kPosSession = 13;
constexpr size_t kPosAck = 16;
// The 13 date characters fill positions 25 to 37 and end just before the type at 38, so a frame
// long enough to have a type also has a whole date.
constexpr size_t kPosDate = 25;
constexpr size_t kPosType = 38;
constexpr size_t kPosDtmf = 40;
constexpr size_t kPosCode = 44;
constexpr size_t kPosArguments = 46;
constexpr size_t kDateLength = 13;
constexpr size_t kDtmfLength = 4;
constexpr size_t kHeaderBeforeLength = 7; // "SDES" and the three length digits
// With L = 48 the arguments take 48 - 44 = 4 characters, positions 46 to 49, the '!' stands at 50
// and the frame is 48 + 7 = 55 characters long.
constexpr size_t kLengthAtArguments = 44; // L counts the 44 characters before the arguments too
// Longer frames are cut to this many characters in the log; parsing uses the full frame.
constexpr size_t kLoggedFrame = 378;
// Seconds the panel clock may differ from the server, either way, before it is set; a difference
// of exactly 90 is left alone.
constexpr int64_t kClockTolerance = 90;
constexpr const char kSender[] = "messenger";
constexpr const char kOriginNone[] = "000000000000000";

// Results of MESSENGER_ProcessIncomeMessage: a command passed on, a positive answer, a negative
// answer, or a frame that was refused.
constexpr uint32_t kForwarded = 0, kAck = 1, kNack = 2, kRefused = 3;

// One row per command code. The dtmf flag decides whether the key collector accepts the code, and
// length tells it how many more keys to wait for.
struct Attribute {
    char code[3];
    uint8_t dtmf;
    uint8_t network;
    uint16_t length;
};

// Who may send a code and how many argument characters it has.
constexpr Attribute kAttributes[] = {
    {"*6", 1, 0, 1},  {"00", 1, 0, 0},  {"21", 1, 0, 4},  {"22", 1, 0, 2},  {"11", 1, 1, 0},  {"12", 1, 1, 2},
    {"13", 1, 1, 0},  {"15", 1, 1, 0},  {"25", 1, 1, 4},  {"26", 1, 1, 0},  {"27", 1, 1, 0},  {"30", 1, 1, 5},
    {"31", 1, 1, 4},  {"32", 1, 1, 2},  {"33", 1, 1, 1},  {"34", 1, 1, 2},  {"41", 1, 1, 0},  {"43", 1, 1, 0},
    {"51", 1, 1, 4},  {"52", 1, 1, 4},  {"54", 1, 1, 1},  {"55", 1, 1, 2},  {"91", 1, 1, 0},  {"92", 1, 1, 4},
    {"93", 1, 1, 3},  {"94", 1, 1, 3},  {"97", 1, 1, 4},  {"99", 1, 1, 1},  {"14", 0, 1, 0},  {"16", 0, 1, 0},
    {"35", 0, 1, 5},  {"36", 0, 1, 5},  {"37", 0, 1, 9},  {"38", 0, 1, 9},  {"39", 0, 1, 7},  {"40", 0, 1, 2},
    {"42", 0, 1, 0},  {"44", 0, 1, 2},  {"53", 0, 1, 4},  {"AF", 0, 1, 2},  {"AR", 0, 1, 3},  {"BC", 0, 1, 19},
    {"BN", 0, 1, 11}, {"CB", 0, 1, 1},  {"CC", 0, 1, 3},  {"CF", 0, 1, 78}, {"CL", 0, 1, 5},  {"CM", 0, 1, 6},
    {"CN", 0, 1, 6},  {"CP", 0, 1, 82}, {"CS", 0, 1, 6},  {"CT", 0, 1, 2},  {"CU", 0, 1, 8},  {"CW", 0, 1, 4},
    {"CX", 0, 1, 2},  {"DI", 0, 1, 2},  {"DS", 0, 1, 14}, {"E0", 0, 1, 4},  {"E1", 0, 1, 1},  {"E3", 0, 1, 0},
    {"E4", 0, 1, 0},  {"E7", 0, 1, 5},  {"EP", 0, 1, 0},  {"F0", 0, 1, 4},  {"F8", 0, 1, 1},  {"FB", 0, 1, 5},
    {"FH", 0, 1, 4},  {"FM", 0, 1, 3},  {"FP", 0, 1, 15}, {"FS", 0, 1, 11}, {"FT", 0, 1, 3},  {"GS", 0, 1, 3},
    {"I0", 0, 1, 0},  {"I4", 0, 1, 38}, {"LC", 0, 1, 23}, {"LD", 0, 1, 7},  {"LI", 0, 1, 17}, {"LP", 0, 1, 4},
    {"M1", 0, 1, 73}, {"M2", 0, 1, 82}, {"M3", 0, 1, 82}, {"M4", 0, 1, 3},  {"M6", 0, 1, 21}, {"MQ", 0, 1, 2},
    {"MS", 0, 1, 4},  {"OM", 0, 1, 3},  {"P0", 0, 1, 40}, {"P1", 0, 1, 34}, {"P3", 0, 1, 33}, {"P5", 0, 1, 12},
    {"P6", 0, 1, 12}, {"P8", 0, 1, 9},  {"P9", 0, 1, 16}, {"PB", 0, 1, 4},  {"PD", 0, 1, 26}, {"PE", 0, 1, 1},
    {"PF", 0, 1, 72}, {"PI", 0, 1, 5},  {"PJ", 0, 1, 2},  {"PK", 0, 1, 31}, {"PL", 0, 1, 1},  {"PM", 0, 1, 8},
    {"PO", 0, 1, 2},  {"PQ", 0, 1, 11}, {"PS", 0, 1, 10}, {"PT", 0, 1, 3},  {"PU", 0, 1, 82}, {"PV", 0, 1, 82},
    {"PW", 0, 1, 82}, {"PX", 0, 1, 72}, {"PY", 0, 1, 52}, {"PZ", 0, 1, 14}, {"QR", 0, 1, 12}, {"QW", 0, 1, 83},
    {"RE", 0, 1, 42}, {"RF", 0, 1, 0},  {"SA", 0, 1, 3},  {"SE", 0, 1, 2},  {"SF", 0, 1, 41}, {"SI", 0, 1, 41},
    {"SK", 0, 1, 11}, {"SL", 0, 1, 11}, {"SM", 0, 1, 6},  {"SR", 0, 1, 9},  {"TM", 0, 1, 0},  {"TS", 0, 1, 2},
    {"UC", 0, 1, 5},  {"V1", 0, 1, 24}, {"V2", 0, 1, 3},  {"V3", 0, 1, 3},  {"V4", 0, 1, 3},  {"V5", 0, 1, 13},
    {"V6", 0, 1, 3},  {"VA", 0, 1, 72}, {"W1", 0, 1, 67}, {"W4", 0, 1, 0},  {"WA", 0, 1, 0},
};
// Adding or removing a row must be matched here, which catches a row lost by accident at build
// time.
static_assert(std::size(kAttributes) == 137, "137 codes");

// Argument characters (first to last, inclusive) that carry a credential,
// masked in every copy that is logged.
struct Secret {
    // The positions count from the first argument character, not from the start of the frame.
    char code[3];
    size_t first, last;
};
constexpr Secret kSecrets[] = {
    {"PF", 48, 71}, // user name and password of the update server
    {"RE", 10, 21}, // service-tool password
    {"M2", 2, 81},  // broker user name and password
    {"VA", 32, 71}, // APN user name and password
    {"W1", 2, 65},  // home router passphrase (or name)
    {"SI", 9, 40},  // Sigfox key
    {"SF", 9, 40},  // Sigfox key
    {"E7", 0, 4},   // a new DTMF code
    {"92", 0, 3},   // installation code
    {"I4", 13, 37}, // a code user's PIN (or a tag's serial number)
    {"CF", 42, 77}, // certificate download token
    {"FS", 3, 10},  // a fog generator's trigger key
};

// Process-wide counters (logs only) and the DTMF collector.
std::mutex stateMutex;
// Touched with stateMutex held, as is the collector state below, since frames and keys may arrive
// on different threads.
uint32_t framesLogged = 0, answers = 0, acks = 0, nacks = 0, fromFrames = 0, fromDtmf = 0;
PosesoCommand dtmfRecord{};
PosesoCommandAttributes dtmfAttributes{};
// Positions 0 and 1 are the two code characters; from 2 on, the argument index is the position
// less 2.
uint32_t dtmfPosition = 0;

// Back to waiting for the first code character. The caller already holds stateMutex, which is not
// recursive, so this function must not lock it.
void resetDtmf()
{
    std::memset(&dtmfRecord, 0, sizeof dtmfRecord);
    dtmfAttributes = PosesoCommandAttributes{};
    dtmfPosition = 0;
}

const char *sourceToString(uint32_t source)
{
    switch (source) {
    case E_SOURCE_TYPE_SMS:
        return "E_SOURCE_TYPE_SMS";
    case E_SOURCE_TYPE_NET:
        return "E_SOURCE_TYPE_NET";
    case E_SOURCE_TYPE_DTMF:
        return "E_SOURCE_TYPE_DTMF";
    default:
        return "E_SOURCE_TYPE_UNKNOWN";
    }
}

// Sends the header and the argument characters in use, not the empty rest of the record; a command
// without arguments goes out as the bare header.
void publishCommand(const PosesoCommand &record, uint32_t argumentLength)
{
    sendPosesoEventToMessenger(&record, POSESO_COMMAND_HEADER_SIZE + argumentLength);
}

// The frame as the transmission log shows it: the DTMF code and the
// credentials of a command masked.
void logFrame(const char *frame, uint32_t length)
{
    // Masking works on a copy because the caller still has to compare the code and copy the
    // arguments from the real frame.
    std::string copy(frame, std::min<size_t>(length, kLoggedFrame));
    if (copy.size() > kPosType && copy[kPosType] == 'P') {
        // Bounded by the copy as well, so a frame that breaks off inside the code has the
        // characters it does contain masked.
        for (size_t i = kPosDtmf; i < kPosDtmf + kDtmfLength && i < copy.size(); ++i) {
            copy[i] = 'X';
        }
        if (copy.size() > kPosCode + 1 && copy.size() > kPosArguments) {
            getPosesoCodeArgument_secure(copy[kPosCode], copy[kPosCode + 1], &copy[kPosArguments],
                                         static_cast<uint32_t>(copy.size() - kPosArguments));
        }
    }
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // The number is taken under the lock and used after it, so the lock is not held while
        // logging.
        count = ++framesLogged;
    }
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "Incoming Data: %s, Length: %d Global Counter(from last reset): %u", copy.c_str(),
                                    static_cast<int>(length), count);
}

void publishLocalTime()
{
    // The zone has to be up to date before localtime_r converts the time, or the text would carry
    // the old offset.
    vtlutils_followBoardTimeZone();
    const time_t now = board_time();
    struct tm local {};
    localtime_r(&now, &local);
    char text[LTE_NET_LOCAL_TIME_SIZE] = {};
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%y/%m/%d,%H:%M:%S", &local);
    // The offset is written in quarter hours with its sign: 7200 seconds / 900 = 8 gives "+08",
    // and -18000 gives "-20".
    std::snprintf(text, sizeof text, "%s%+03d", stamp, static_cast<int>(local.tm_gmtoff / 900));
    char shown[64] = {};
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S %Z", &local);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Local time: %s", shown);
    // The whole fixed-size buffer is the payload; it was zeroed, so the bytes after the text are
    // NULs.
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_LTE_NET_TOPIC), sizeof text, kSender, LTE_NET_CMD_SET_LOCAL_TIME,
                            TOPIC_LTE_NET_TOPIC, text);
}

// Logs and returns kRefused, so a check can end in a single return statement. Numbers the format
// does not name are ignored.
uint32_t refuse(const char *format, int a = 0, int b = 0, int c = 0)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, format, a, b, c);
    return kRefused;
}

} // namespace

extern "C" {

// Accepts digits and capital A to F. Other characters, small letters among them, count as 0, so
// the result does not tell a bad digit from '0'.
uint8_t ascii2hex(char c)
{
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    return 0;
}

// Each digit shifts the value four bits, so "030" gives 48. Reading stops after eight digits, as
// many as 32 bits hold, and a null text gives 0.
uint32_t hexstr2int(const char *text, uint32_t n)
{
    uint32_t value = 0;
    for (uint32_t i = 0; text != nullptr && i < n && i < 8; ++i) {
        value = (value << 4) | ascii2hex(text[i]);
    }
    return value;
}

// The digit times ten to the given power: '3' with power 2 gives 300. Powers above 9 are treated
// as 9.
uint32_t char2int(char c, uint32_t power)
{
    uint32_t value = ascii2hex(c);
    for (uint32_t i = 0; i < power && i < 9; ++i) {
        value *= 10;
    }
    return value;
}

// Adds up each digit at its place value: "47" with n = 2 is 4 x 10 + 7 x 1 = 47. A null text gives
// 0.
uint32_t decstr2int(const char *text, uint32_t n)
{
    uint32_t value = 0;
    for (uint32_t i = 0; text != nullptr && i < n; ++i) {
        value += char2int(text[i], n - 1 - i);
    }
    return value;
}

uint32_t decstr2int2(const char *text)
{
    return decstr2int(text, 2);
}

// An unknown code returns zeroed attributes. Test the dtmf or network flag to tell it from a known
// code without arguments, because both have length 0.
PosesoCommandAttributes getPosesoCommandAttributes(char first, char second)
{
    for (const Attribute &a : kAttributes) {
        if (a.code[0] == first && a.code[1] == second) {
            return PosesoCommandAttributes{a.dtmf, a.network, a.length};
        }
    }
    return PosesoCommandAttributes{};
}

// Overwrites the credential characters in place with 'X'. The search goes on after a match, so a
// code could have several rows with separate ranges.
void getPosesoCodeArgument_secure(char first, char second, char *arguments, uint32_t length)
{
    if (arguments == nullptr) {
        return;
    }
    for (const Secret &s : kSecrets) {
        if (s.code[0] != first || s.code[1] != second) {
            continue;
        }
        if (first == 'R' && second == 'E') {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Hiding password for poseso %c%c", first, second);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Hiding username and password for poseso %c%c", first, second);
        }
        // Both ends of the range are inclusive, and the length cuts it off for short arguments:
        // code "92" with two characters has just those two masked.
        for (size_t i = s.first; i <= s.last && i < length; ++i) {
            arguments[i] = 'X';
        }
    }
}

// Sets the panel clock from the 13 characters of a frame's date: a sign digit, two offset hours,
// then year, month, day, hour and minute in two digits each. Used for answers and for accepted
// commands. A failure is logged and not reported to the caller.
void syncCPClockFromPosesa(const char *dateField)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const bool cellularSync =
        shm != nullptr && shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork != 0;
    // With cellular synchronisation on, the server's time is used just while the board clock is
    // implausible. Unreachable shared memory counts as synchronisation off.
    if (dateField == nullptr || (cellularSync && vtlutils_isSystemTimeOk(static_cast<int64_t>(board_time())))) {
        return;
    }
    struct tm server {};
    // struct tm counts years from 1900 and months from 0, so "24" becomes 124 and "03" becomes 2.
    server.tm_year = static_cast<int>(decstr2int(dateField + 3, 2)) + 100;
    server.tm_mon = static_cast<int>(decstr2int(dateField + 5, 2)) - 1;
    server.tm_mday = static_cast<int>(decstr2int(dateField + 7, 2));
    server.tm_hour = static_cast<int>(decstr2int(dateField + 9, 2));
    server.tm_min = static_cast<int>(decstr2int(dateField + 11, 2));
    // The field stops at minutes; the middle of the minute keeps the error from the dropped
    // seconds to about half a minute.
    server.tm_sec = 30;
    const int sign = dateField[0] == '1' ? -1 : 1;
    const int offsetHours = static_cast<int>(decstr2int(dateField + 1, 2));
    char offset[8];
    std::snprintf(offset, sizeof offset, "%c%.2s", sign < 0 ? '-' : '+', dateField + 1);
    char shown[32] = {};
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &server);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Server time (posesa) is : %s [GMT + DST offset : %s]", shown, offset);
    // The signed offset is the correction that leads to UTC: "102" takes two hours off. The hour
    // may leave 0 to 23; timegm carries it over, so hour 25 becomes 01 of the next day.
    server.tm_hour += sign * offsetHours;
    const time_t serverUtc = timegm(&server);
    const time_t now = board_time();
    if (serverUtc - now > kClockTolerance || now - serverUtc > kClockTolerance) {
        char serverText[32] = {}, panelText[32] = {};
        struct tm a {
        }, b{};
        gmtime_r(&serverUtc, &a);
        gmtime_r(&now, &b);
        std::strftime(serverText, sizeof serverText, "%Y-%m-%d %H:%M:%S", &a);
        std::strftime(panelText, sizeof panelText, "%Y-%m-%d %H:%M:%S", &b);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "GMT times of the server (%s) and the CP (%s) differs from more than %d seconds : set the time.",
                   serverText, panelText, static_cast<int>(kClockTolerance));
        const struct timespec when {
            serverUtc, 0
        };
        if (board_setRealtimeClock(&when) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error updating the CP date : %s.", std::strerror(errno));
            // Leaving here also skips the zone, the local time and the "checked" message, since
            // the clock was not set.
            return;
        }
        char zone[LOCALIZATION_TIME_ZONE_SIZE] = {};
        // The stored zone is applied again after the clock change and before publishLocalTime,
        // which reports local time.
        if (vtldb_getTimeZone(zone) == 0) {
            applyTimeZone(zone, true);
        }
        publishLocalTime();
    }
    // Sent even when the clock was close enough to be left alone: it tells that the time was
    // checked, not that it changed.
    if (!cellularSync) {
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_LTE_NET_TOPIC), 0, kSender, LTE_NET_CMD_POSESA_TIME_CHECKED,
                                TOPIC_LTE_NET_TOPIC, nullptr);
    }
}

// Takes one whole frame and returns one of the four results above. The checks run from the outside
// in, each length test coming before the fields it makes readable, so their order must be kept. A
// command is copied into a zeroed record and handed to the messenger; it is not carried out here.
uint32_t MESSENGER_ProcessIncomeMessage(const char *frame, uint32_t length, uint32_t source, const char *origin)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory unreachable");
        return kRefused;
    }
    if (frame == nullptr || length == 0 || source > E_SOURCE_TYPE_NET) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        return kRefused;
    }
    // Logging comes before the format checks so that refused frames appear in the transmission log
    // too.
    logFrame(frame, length);
    if (length < 4 || std::strncmp(frame, "SDES", 4) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Identification fail: Not supported protocol(supported posesa only). from: %s",
                   sourceToString(source));
        return kRefused;
    }
    // Every field read below lies inside the frame: the type is at 38.
    if (length <= kPosType) {
        return refuse("Bad length. Incoming:%d , Estimated:%d  ", static_cast<int>(length),
                      static_cast<int>(kPosType + 1));
    }
    const char type = frame[kPosType];
    if (type == 'Z') {
        // Positive and negative answers both carry a usable time, so the clock is checked before
        // the two are told apart.
        syncCPClockFromPosesa(frame + kPosDate);
        const bool ack = frame[kPosAck] == '1';
        uint32_t total, ofKind;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            total = ++answers;
            ofKind = ack ? ++acks : ++nacks;
        }
        char line[256];
        // The sender's number has a meaning for SMS alone; the precision limits it to 15
        // characters.
        if (source == E_SOURCE_TYPE_SMS && origin != nullptr) {
            std::snprintf(line, sizeof line,
                          "%s: Source [ %s ] SMS origin number [ %.15s ] Total Ack/Nack [ %u ] %s Count [ %u ] "
                          "Protocol [ POSESE_RESPONSE ]",
                          ack ? "ACK" : "NACK", sourceToString(source), origin, total, ack ? "Ack" : "Nack", ofKind);
        } else {
            std::snprintf(line, sizeof line,
                          "%s: Source [ %s ] Total Ack/Nack [ %u ] %s Count [ %u ] Protocol [ POSESE_RESPONSE ]",
                          ack ? "ACK" : "NACK", sourceToString(source), total, ack ? "Ack" : "Nack", ofKind);
        }
        LOG_system_event(4, line);
        return ack ? kAck : kNack;
    }
    if (type != 'P') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown protocol sub type");
        return kRefused;
    }
    // From here the code at 40 to 43 and the command at 44 and 45 lie inside the frame.
    if (length < kPosArguments) {
        return refuse("Bad length. Incoming:%d , Estimated:%d  ", static_cast<int>(length),
                      static_cast<int>(kPosArguments));
    }
    char stored[kDtmfLength] = {};
    getDTMFCode(stored);
    // A comparison of exactly four bytes, as neither side has a terminator.
    if (std::memcmp(frame + kPosDtmf, stored, kDtmfLength) != 0) {
        // The stored code is a secret: the mismatch is logged without it.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad dtmf. The code of the frame is not the stored one");
        MESSENGER_SendUSMEvent(1, 0, 4095, 4095, POSESE_CLASS_INFO);
        return kRefused;
    }
    const uint32_t declared = hexstr2int(frame + kPosLength, 3);
    // The three length digits must agree exactly with what arrived: "030" is 48 and asks for 55
    // characters.
    if (length != declared + kHeaderBeforeLength) {
        return refuse("Bad length. Incoming:%d , Estimated:%d  ", static_cast<int>(length),
                      static_cast<int>(declared + kHeaderBeforeLength));
    }
    // Keeps the unsigned subtraction for argumentLength below from wrapping around.
    if (declared < kLengthAtArguments) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "Bad length. malformed Poseso posesoCodeArdLen:%d Incoming:%d , Estimated:%d  ",
                   static_cast<int>(declared) - static_cast<int>(kLengthAtArguments), static_cast<int>(length),
                   static_cast<int>(declared + kHeaderBeforeLength));
        return kRefused;
    }
    // The end mark follows the last argument: 46 + (L - 44) = L + 2. The length check above has
    // already shown that this position is inside the frame.
    if (frame[declared + 2] != '!') {
        return kRefused;
    }
    const uint32_t argumentLength = declared - kLengthAtArguments;
    // Must come before the copy into the fixed argument array of the record.
    if (argumentLength > POSESO_MAX_ARGUMENTS) {
        return refuse("Too many arguments for a remote command: %d (at most %d)", static_cast<int>(argumentLength),
                      static_cast<int>(POSESO_MAX_ARGUMENTS));
    }
    PosesoCommand record{};
    record.source = source;
    if (origin != nullptr) {
        // The record was zeroed, so copying one less than the field size leaves a terminator even
        // when the number is cut.
        std::strncpy(record.origin, origin, sizeof record.origin - 1);
    } else {
        std::memcpy(record.origin, kOriginNone, sizeof kOriginNone - 1);
    }
    record.session = static_cast<uint16_t>(hexstr2int(frame + kPosSession, 3));
    std::memcpy(record.date, frame + kPosDate, kDateLength);
    std::memcpy(record.code, frame + kPosCode, 2);
    std::memcpy(record.arguments, frame + kPosArguments, argumentLength);
    // The clock is corrected before the command is published, so the messenger gets the command
    // after the time was put right.
    syncCPClockFromPosesa(frame + kPosDate);
    publishCommand(record, argumentLength);
    char line[128];
    std::snprintf(line, sizeof line, "LTE: State [ GSM INCOME MESSAGE ] Source [ %s ] RSSI [ %d ]",
                  sourceToString(source), static_cast<int>(shm->noDBParameters._csqLevel));
    LOG_system_event(14, line);
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        count = ++fromFrames;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Identified: POSESO source:%s Num from last reset: %d", sourceToString(source),
               static_cast<int>(count));
    return kForwarded;
}

// Collects a command key by key and returns 1 in each case. The two code characters select the
// argument count and the last argument sends the record: "3", "2" announce two arguments, and
// after "0", "5" the command goes out. A '#' drops what was collected so far.
uint32_t MESSENGER_ProcessIncomeDTMFdigit(char character)
{
    // Held for the whole call, because a key reads and then changes the collector as one step.
    std::lock_guard<std::mutex> lock(stateMutex);
    if (character == '#') {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "========================================= [#]");
        resetDtmf();
        return 1;
    }
    // Publishes before resetting, since the reset wipes the record and its length. It runs under
    // the lock taken above.
    auto send = [] {
        dtmfRecord.source = E_SOURCE_TYPE_DTMF;
        ++fromDtmf;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Identified: POSESO source:%s Num from last reset: %d",
                   sourceToString(E_SOURCE_TYPE_DTMF), static_cast<int>(fromDtmf));
        publishCommand(dtmfRecord, dtmfAttributes.argumentLength);
        resetDtmf();
    };
    // The largest position let through is POSESO_MAX_ARGUMENTS + 1, which is the last index of the
    // argument array.
    if (dtmfPosition > POSESO_MAX_ARGUMENTS + 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid state counter");
        resetDtmf();
        return 1;
    }
    if (dtmfPosition < 2) {
        dtmfRecord.code[dtmfPosition] = character;
        // A leading '0' needs no second key: the code is completed to "00", which has no arguments
        // and is therefore sent at once.
        if (dtmfPosition == 0 && character == '0') {
            dtmfRecord.code[1] = '0';
            dtmfPosition = 2;
        } else {
            ++dtmfPosition;
        }
        if (dtmfPosition < 2) {
            return 1;
        }
        dtmfAttributes = getPosesoCommandAttributes(dtmfRecord.code[0], dtmfRecord.code[1]);
        // True for unknown codes and for those allowed from the network alone; the collector is
        // cleared and the front end is asked for the bad beep.
        if (dtmfAttributes.dtmf == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "==========================================> NOT VALID COMMAND");
            resetDtmf();
            const uint16_t badBeep = FRONTD_INDICATION_BAD_BEEP;
            vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), sizeof badBeep, "DTMF", FRONTD_INDICATION,
                                    TOPIC_FRONTD_TOPIC, &badBeep);
            return 1;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "==========================================>  COMMAND FOUND");
        // Without arguments no further key will come to trigger the sending, so it happens here.
        if (dtmfAttributes.argumentLength == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Identified poseso from:%s num: %d Code arguments length %d",
                       sourceToString(E_SOURCE_TYPE_DTMF), static_cast<int>(fromDtmf + 1), 0);
            send();
        }
        return 1;
    }
    const uint32_t index = dtmfPosition - 2;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "==========================================ARGUMENT %d, code argument%d",
               static_cast<int>(index), static_cast<int>(dtmfAttributes.argumentLength));
    dtmfRecord.arguments[index] = character;
    ++dtmfPosition;
    // For a code with four arguments this holds at index 3, so the fourth key sends the command.
    if (index + 1 >= dtmfAttributes.argumentLength) {
        send();
    }
    return 1;
}

} // extern "C"
