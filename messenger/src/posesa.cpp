// The station envelope: a group of event texts wrapped in a posesa frame
// (account, version, session, panel identifier, local date and time,
// checksum) and the message that hands it to the dial manager.

#include "board_seams.h"
#include "db_PanelConfig.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_settings.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kZepEdition = 3;
// The largest value three hex digits can hold (FFF), the width of the session field in the frame
// header.
constexpr uint32_t kMaxSession = 4095;
constexpr int kPublishAttempts = 3;
constexpr auto kPublishRetryPause = std::chrono::milliseconds(100);
constexpr int kSystemEventDialer = 14;
constexpr int kSystemEventPosese = 5;
const char kProtocolTypes[] = "EZP";

// Shared with the station; set from its settings file at start.
std::mutex maskMutex;
// Touched only under maskMutex; the checksum works on its own copy.
uint8_t checksumMask[8] = {};

uint32_t dialManagerCounter = 0; // event thread only

// Accepts exactly 16 hex digits, two for each mask byte, so the loader can convert the pairs
// without checking them again.
int validMask(const char *value)
{
    if (std::strlen(value) != 16) {
        return 0;
    }
    for (const char *c = value; *c != '\0'; ++c) {
        if (!std::isxdigit(static_cast<unsigned char>(*c))) {
            return 0;
        }
    }
    return 1;
}

// "000" (no offset), then the local yymmddHHMM of at.
void writeDateAndTime(char *out, time_t at)
{
    struct tm local {};
    localtime_r(&at, &local);
    char stamp[12];
    BuildTimeStamp(stamp, &local); // yymmddHHMMSS
    // Fills 13 characters without a terminator. Only ten of the stamp's twelve are taken, which
    // drops the seconds: 5 March 2024, 14:07:33 becomes "0002403051407".
    std::memcpy(out, "000", 3);
    std::memcpy(out + 3, stamp, 10);
}

// Writes the lowest byte first whatever the byte order of the processor: 0x01020304 is stored as
// 04 03 02 01.
void putU32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

char POSESA_ConvertAck(uint32_t ack)
{
    return ack == 0 ? '1' : ack == 2 ? '0' : '+';
}

// Types 0 to 2 index the table; the bound also keeps type 3 from returning the string's
// terminator.
char POSESA_ConvertProtocolType(uint32_t type)
{
    return type < 3 ? kProtocolTypes[type] : '+';
}

// The event library's digit writers (exactly n digits, higher ones dropped).
void OSAL_num2hexstr(uint32_t value, char *out, uint32_t n)
{
    UtilsNum2hexstr(value, out, n);
}

void OSAL_num2decstr(uint32_t value, char *out, uint32_t n)
{
    UtilsNum2decstr(value, out, n);
}

// Returns a length of 4 to 8 and terminates out. At most 8 characters are read, so a full account
// field needs no terminator. Null or empty gives "0000", and short accounts are padded on the
// left: "12" becomes "0012".
uint32_t MESSENGER_FormatAccount(const char *account, char out[9])
{
    size_t length = account == nullptr ? 0 : strnlen(account, 8);
    const char *from = account;
    if (length == 0) {
        std::memcpy(out, "0000", 5);
        return 4;
    }
    if (length < 4) {
        const size_t pad = 4 - length;
        std::memset(out, '0', pad);
        std::memcpy(out + pad, from, length);
        out[4] = '\0';
        return 4;
    }
    // Leading zeros go only while more than four characters remain: "00012345" becomes "12345",
    // but "00000012" stops at "0012".
    while (length > 4 && *from == '0') {
        ++from;
        --length;
    }
    std::memcpy(out, from, length);
    out[length] = '\0';
    return static_cast<uint32_t>(length);
}

// Turns the leading digits of the number into eight hex digits. The value is first held within the
// 32-bit signed range, then reduced modulo 1000000000. Anything above 2147483647 therefore gives
// 147483647, written "08CA6BFF"; text without digits gives "00000000".
void MESSENGER_PanelIdentifier(const char *simNumber, char out[9])
{
    char number[CELLULAR_PHONE_NUMBER_SIZE + 1] = {};
    if (simNumber != nullptr) {
        std::memcpy(number, simNumber, strnlen(simNumber, CELLULAR_PHONE_NUMBER_SIZE));
    }
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(number, &end, 10);
    if (end == number) {
        value = 0;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    const int32_t identifier = static_cast<int32_t>(value) % 1000000000;
    std::snprintf(out, 9, "%08X", static_cast<uint32_t>(identifier));
}

// Keeps two byte sums, each wrapping at 256: characters at even positions go to the low byte,
// those at odd positions to the high byte, each first XORed with mask byte i % 8. With a mask
// starting 01 02 03, "AB!" gives low 0x40 + 0x22 = 0x62 and high 0x40, so 0x4062.
uint16_t POSESA_CalculateCRC(const char *text, size_t length)
{
    uint8_t mask[8];
    {
        // Copying under the lock means one frame is summed with one mask, even if another thread
        // sets a new one meanwhile.
        std::lock_guard<std::mutex> lock(maskMutex);
        std::memcpy(mask, checksumMask, sizeof mask);
    }
    uint8_t low = 0, high = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t value = static_cast<uint8_t>(text[i]) ^ mask[i % 8];
        if (i % 2 == 0) {
            low = static_cast<uint8_t>(low + value);
        } else {
            high = static_cast<uint8_t>(high + value);
        }
    }
    return static_cast<uint16_t>(low + 256 * high);
}

void POSESA_SetChecksumMask(const uint8_t mask[8])
{
    std::lock_guard<std::mutex> lock(maskMutex);
    std::memcpy(checksumMask, mask, sizeof checksumMask);
}

void POSESA_LoadChecksumMask()
{
    char value[17] = {};
    const int found = vtlutils_readSecretSettingsFile(POSESA_CHECKSUM_MASK_FILE, POSESA_CHECKSUM_MASK_NAME, validMask,
                                                      value, sizeof value);
    // Stays all zero when the setting is not found, and is still installed below, replacing
    // whatever mask was set before.
    uint8_t mask[8] = {};
    if (found == VTLUTILS_SETTING_FOUND) {
        for (size_t i = 0; i < 8; ++i) {
            // The added terminator makes strtoul stop after two digits, so "0A1B..." yields 0x0A,
            // then 0x1B.
            char pair[3] = {value[2 * i], value[2 * i + 1], '\0'};
            mask[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The station checksum mask was read");
    } else {
        // The station refuses such frames: the board must carry the file.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "No station checksum mask (%s): frames are sent with an empty mask",
                   POSESA_CHECKSUM_MASK_FILE);
    }
    POSESA_SetChecksumMask(mask);
    std::memset(value, 0, sizeof value);
}

// Appends '!' and four hex digits at frame + length, so the caller must leave room for the footer.
// The '!' is written first because the checksum covers it too.
uint32_t MESSENGER_BuildPosesaFooter(char *frame, uint32_t length)
{
    if (frame == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad args");
        return 0;
    }
    frame[length] = '!';
    OSAL_num2hexstr(POSESA_CalculateCRC(frame, length + 1), frame + length + 1, 4);
    return POSESA_FOOTER_LENGTH;
}

// Returns the whole frame length, or 0 on failure. The body is written first, then the header in
// front of it, and the footer last, since its checksum runs over both.
uint32_t MESSENGER_BuildPosesa(char *out, uint32_t limit, MessengerAccGroup &group, uint32_t session)
{
    // The group is copied and emptied before any check, so the caller gets it back empty even when
    // no frame is built.
    MessengerAccGroup taken = group;
    group.count = 0;
    group.totalLength = 0;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (out == nullptr || shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad args");
        return 0;
    }
    char account[9];
    const uint32_t accountLength = MESSENGER_FormatAccount(shm->accountNumber.accountNumber, account);
    // Counts the body: account, '#', the events and one '/' between neighbours. A four-character
    // account with events of 30 and 40 characters gives 4 + 1 + 30 + 1 + 40 = 76.
    uint32_t n = accountLength + 1;
    for (uint16_t i = 0; i < taken.count; ++i) {
        n += taken.events[i].length + (i > 0 ? 1u : 0u);
    }
    // Must come before the first write to out, as the copies below do no bounds checks.
    if (POSESA_HEADER_LENGTH + n + POSESA_FOOTER_LENGTH > limit) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Frame of %u characters does not fit", static_cast<unsigned>(n));
        return 0;
    }
    char *body = out + POSESA_HEADER_LENGTH;
    std::memcpy(body, account, accountLength);
    char *at = body + accountLength;
    *at++ = '#';
    for (uint16_t i = 0; i < taken.count; ++i) {
        if (i > 0) {
            *at++ = '/';
        }
        std::memcpy(at, taken.events[i].text, taken.events[i].length);
        at += taken.events[i].length;
    }
    // Header.
    std::memcpy(out, "SDES", 4);
    // The length field counts what follows it: the body, the 32 header characters from out[7] to
    // out[38], and the five of '!' and checksum. A body of 76 gives 113, written "071".
    OSAL_num2hexstr(n + 37, out + 4, 3);
    std::memcpy(out + 7, getProductCodename() == kZepEdition ? "020801" : "020401", 6);
    // Clamped because the digit writer drops higher digits: 4096 would otherwise appear as "000".
    OSAL_num2hexstr(session > kMaxSession ? kMaxSession : session, out + 13, 3);
    out[16] = POSESA_ConvertAck(0);
    char identifier[9];
    // One byte longer than the field and zeroed, so the number is terminated even when it fills
    // the field.
    char sim[CELLULAR_PHONE_NUMBER_SIZE + 1] = {};
    std::memcpy(sim, shm->cellular.cellular_simPhoneNumber, CELLULAR_PHONE_NUMBER_SIZE);
    MESSENGER_PanelIdentifier(sim, identifier);
    std::memcpy(out + 17, identifier, 8);
    // The time its events were taken (one minute for all of them), not the
    // time of sending: a frame kept through an outage tells when it happened.
    const uint32_t takenAt = taken.count > 0 ? taken.events[0].takenAt : 0;
    writeDateAndTime(out + 25, takenAt != 0 ? static_cast<time_t>(takenAt) : board_time());
    out[38] = POSESA_ConvertProtocolType(0);
    return POSESA_HEADER_LENGTH + n + MESSENGER_BuildPosesaFooter(out, POSESA_HEADER_LENGTH + n);
}

// Overwrites the data with '*' but keeps the event header and the length, so offsets into the
// surrounding frame stay valid.
void MESSENGER_MaskSecretEvent(char *text, size_t length)
{
    if (length > POSESE_HEADER_LENGTH && POSESE_DataIsSecret(text + 22)) {
        std::memset(text + POSESE_HEADER_LENGTH, '*', length - POSESE_HEADER_LENGTH);
    }
}

void MESSENGER_MaskSecretFrame(char *frame, size_t length)
{
    PoseseEventWalker walker(frame, length);
    size_t start = 0, end = 0;
    // Masking in place does not disturb the walk: next() has already stored where the following
    // event starts.
    while (walker.next(start, end, false)) {
        MESSENGER_MaskSecretEvent(frame + start, end - start);
    }
}

// The caller leaves DIAL_MANAGER_HEAD_SIZE bytes free before the frame, and the head is filled in
// here. Returns true only once a publish has succeeded; retries sleep on the calling thread.
bool MESSENGER_SendPoseseMessageToDialManager(uint8_t *message, uint32_t frameLength, const PoseseEvent *record)
{
    if (message == nullptr || record == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad args");
        return false;
    }
    const char *frame = reinterpret_cast<const char *>(message + DIAL_MANAGER_HEAD_SIZE);
    const char *hash = static_cast<const char *>(std::memchr(frame, '#', frameLength));
    // A '#' directly followed by '!' is a frame without events. It is refused before a counter
    // value is used up.
    if (hash == nullptr || hash[1] == '!') {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "==== attempt to send posese less posesa [%d] ======", static_cast<int>(frameLength));
        return false;
    }
    // Taken once, before the retries, so each attempt carries the same number. A lost frame still
    // consumes its number.
    const uint32_t counter = dialManagerCounter++;
    putU32(message, counter);
    putU32(message + 4, record->dialSequence);
    message[8] = 1;
    std::memset(message + 9, 0, 3);
    putU32(message + 12, 3);
    message[16] = 2;
    message[17] = 0;
    std::memset(message + 18, 0, 2);
    putU32(message + 20, frameLength);
    putU32(message + 24, record->comFaultClass);
    std::memcpy(message + 28, record->dialerList, 8);
    const uint16_t published = static_cast<uint16_t>(DIAL_MANAGER_HEAD_SIZE + frameLength);
    int rc = -1;
    for (int attempt = 0; attempt < kPublishAttempts && rc != 0; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kPublishRetryPause);
        }
        rc = MESSENGER_Publish(TOPIC_DIAL_MANAGER, MESSENGER_SENDER_DIAL_MANAGER, DIAL_MANAGER_CMD_SEND, message,
                               published);
    }
    // Only this copy is masked for the log; the message buffer keeps the original text.
    std::string logged(frame, frameLength);
    MESSENGER_MaskSecretFrame(&logged[0], logged.size());
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send posese event to dial manager");
        char text[96];
        std::snprintf(text, sizeof text, "POSESE: Lost frame Seq [ %u ] DialSequence [ %u ]",
                      static_cast<unsigned>(counter), static_cast<unsigned>(record->dialSequence));
        LOG_system_event(kSystemEventPosese, text);
        return false;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    char text[96];
    std::snprintf(text, sizeof text, "LTE: State [ GSM DIALER SENDING ] DialSequence [ %d ] RSSI [ %d ]",
                  static_cast<int>(record->dialSequence), shm != nullptr ? shm->noDBParameters._csqLevel : 0);
    LOG_system_event(kSystemEventDialer, text);
    // Here "Session id" shows the message counter and "Seq" the dial sequence.
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[POSESE] %s, Session id:%d, Seq:%d Payload Length: %d", logged.c_str(),
               static_cast<int>(counter), static_cast<int>(record->dialSequence), static_cast<int>(frameLength));
    return true;
}

void MESSENGER_resetDialManagerCounter()
{
    dialManagerCounter = 0;
}

// Positions the walker just after the first '#'. Without one, or with null content, it starts out
// finished, and the error waits for next() to report it.
PoseseEventWalker::PoseseEventWalker(const char *content, size_t length) : content_(content), length_(length)
{
    const char *hash = content == nullptr ? nullptr : static_cast<const char *>(std::memchr(content, '#', length));
    if (hash == nullptr) {
        error_ = "First event indicator not found";
        done_ = true;
        return;
    }
    next_ = static_cast<size_t>(hash - content) + 1;
}

// Gives one event as offsets, with end exclusive, and returns false at the end or on an error. A
// stored error is logged at most once, and only if logErrors is set.
bool PoseseEventWalker::next(size_t &start, size_t &end, bool logErrors)
{
    if (done_) {
        if (!error_.empty() && logErrors && !reported_) {
            reported_ = true;
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", error_.c_str());
        }
        return false;
    }
    if (next_ >= length_ || content_[next_] == '!') {
        done_ = true;
        return false;
    }
    start = next_;
    size_t stop = SIZE_MAX;
    // The length is read only when a full event header fits in the content. A declared length
    // takes priority over the separators, so event data may itself contain '/' or '!'.
    const uint32_t dataLength = start + POSESE_HEADER_LENGTH <= length_ ? POSESE_get_lenght(content_ + start + 22) : 0;
    if (dataLength != 0) {
        stop = start + POSESE_HEADER_LENGTH + dataLength;
    } else {
        // '/' is tried first because a further event may follow; the last event has none after it
        // and ends at '!'.
        for (const char marker : {'/', '!'}) {
            const void *found = std::memchr(content_ + start, marker, length_ - start);
            if (found != nullptr) {
                stop = static_cast<size_t>(static_cast<const char *>(found) - content_);
                break;
            }
        }
    }
    // Set before the checks so that a malformed event ends the walk; only the good branch may
    // clear it.
    done_ = true;
    if (stop == SIZE_MAX || stop > length_ || stop < start) {
        error_ = "Event end not found or strchr() error";
    } else if (stop - start < POSESE_HEADER_LENGTH) {
        char text[48];
        std::snprintf(text, sizeof text, "Event too short (%zu)", stop - start);
        error_ = text;
    } else {
        end = stop;
        // The event is followed by "/" and the next one, or by the footer.
        done_ = stop >= length_ || content_[stop] == '!';
        next_ = stop + 1;
        return true;
    }
    // Reached only on an error, with done_ set, so this goes one level deep: it logs if asked and
    // returns false.
    return next(start, end, logErrors);
}
