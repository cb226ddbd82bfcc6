// The road's records in words: the layouts are the system's own headers'.
#include "RoadRecords.h"

#include "dialmgr_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "security_vtl.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Bytes before the text in a station message; the code reads the counter at 0, the sequence at 4,
// the frame length at 20 and the class at 24.
constexpr size_t kStationHead = 36;

// memcpy because the fields may sit at any alignment in a byte buffer; the value is read in the
// host's byte order. The caller must have checked that four bytes are there.
uint32_t u32(const uint8_t *at)
{
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
}

const char *sequenceName(uint32_t sequence)
{
    static const char *const kNames[] = {"comfort", "security", "test"};
    return sequence < 3 ? kNames[sequence] : "unknown";
}

const char *className(uint32_t comFaultClass)
{
    static const char *const kNames[] = {"info", "security", "technical", "alarm", "video-alarm"};
    return comFaultClass < 5 ? kNames[comFaultClass] : "unknown";
}

// GCC takes the attribute on a declaration only, hence this separate one; it has the compiler
// check the arguments against the pattern.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// The event codes of a frame's body ("#" then events joined by "/").
std::string eventCodes(const std::string &frame)
{
    std::string codes;
    const size_t hash = frame.find('#');
    // The last '!' ends the body, so one inside an event's data does not cut it short.
    const size_t bang = frame.rfind('!');
    if (hash == std::string::npos || bang == std::string::npos || bang < hash) {
        return codes;
    }
    size_t at = hash + 1;
    // Each event needs its whole header before the '!'. Its code is the three characters at offset
    // 22, so two events with codes abc and xyz give "abc,xyz".
    while (at + POSESE_HEADER_LENGTH <= bang) {
        codes += (codes.empty() ? "" : ",") + frame.substr(at + 22, 3);
        // The search starts behind the header, so a '/' within the header is not taken for the
        // separator.
        const size_t next = frame.find('/', at + POSESE_HEADER_LENGTH);
        if (next == std::string::npos || next > bang) {
            break;
        }
        at = next + 1;
    }
    return codes;
}

// The kinds of the road's records that carry words, by topic, command and size.
bool isEvent(const std::string &topic, const vtl_payload_view &record)
{
    // The minimum size is what keeps the subtraction of POSESE_PREFIX_SIZE in eventText from
    // wrapping below zero.
    return topic == vtl_getTopicName(TOPIC_MSME) && record.command == 0 && record.length >= POSESE_PREFIX_SIZE;
}

bool isDeliveryReport(const std::string &topic, const vtl_payload_view &record)
{
    // 20 bytes are the five 32-bit words in front of the frame's text, as deliveryReport builds
    // them.
    return topic == vtl_getTopicName(TOPIC_MSME) && record.command == 2 && record.length >= 20;
}

bool isStationMessage(const std::string &topic, const vtl_payload_view &record)
{
    return topic == vtl_getTopicName(TOPIC_DIAL_MANAGER) && record.command == 0 && record.length >= kStationHead;
}

// An event record's head and its text, never past the record's own text
// field, whatever its length says.
std::string eventText(const vtl_payload_view &record, PoseseEvent &e)
{
    e = PoseseEvent{};
    // A record may be shorter than the struct: only its own bytes are copied and the rest of e
    // stays zero.
    std::memcpy(&e, record.data, std::min<size_t>(record.length, sizeof e));
    // The smallest of three limits wins: a claimed length of 200 with 40 bytes behind the prefix
    // gives 40, provided the text field holds that many.
    const size_t textLength = std::min<size_t>({e.textLength, record.length - POSESE_PREFIX_SIZE, sizeof e.text});
    return std::string(e.text, textLength);
}

// The record bytes that carry a secret, by libmsgkit's tables (the station
// commands' credential arguments, the events whose data are secret) and the
// fog generator's start (its id, then the trigger key).
std::vector<bool> secretBytes(const std::string &topic, const vtl_payload_view &record)
{
    std::vector<bool> secret(record.length, false);
    if (topic == vtl_getTopicName(TOPIC_MSME) && record.command == 1 && record.length > POSESO_COMMAND_HEADER_SIZE) {
        const char *arguments = reinterpret_cast<const char *>(record.data) + POSESO_COMMAND_HEADER_SIZE;
        // The library masks its argument in place, so it works on a copy; a byte that then differs
        // from the record is marked secret.
        std::string masked(arguments, record.length - POSESO_COMMAND_HEADER_SIZE);
        const size_t code = offsetof(PosesoCommand, code);
        getPosesoCodeArgument_secure(static_cast<char>(record.data[code]), static_cast<char>(record.data[code + 1]),
                                     &masked[0], static_cast<uint32_t>(masked.size()));
        for (size_t i = 0; i < masked.size(); ++i) {
            secret[POSESO_COMMAND_HEADER_SIZE + i] = masked[i] != arguments[i];
        }
    } else if (isEvent(topic, record)) {
        PoseseEvent e;
        const std::string text = eventText(record, e);
        // Offset 22 is the event's code, which decides whether its data are secret. The header
        // itself stays readable; marking starts right after it and runs to the end of the text.
        if (text.size() > POSESE_HEADER_LENGTH && POSESE_DataIsSecret(text.c_str() + 22)) {
            std::fill(secret.begin() + POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH,
                      secret.begin() + POSESE_PREFIX_SIZE + text.size(), true);
        }
    } else if (topic == vtl_getTopicName(TOPIC_DEVICE_MANAGER) && record.command == PERIPHD_FOG_START_GENERATING) {
        // The first byte, the id, stays readable. The min keeps the start within range for an
        // empty record.
        std::fill(secret.begin() + std::min<size_t>(1, record.length), secret.end(), true);
    }
    return secret;
}

// A name of the system's tables in short: without its kind's prefix, in
// lower case ("PARTITION_24_HOURS" -> "24_hours").
std::string shortName(const char *name, const char *prefix)
{
    std::string text = name;
    // rfind from position 0 can match only at the start, so a name without the prefix is kept
    // whole.
    if (text.rfind(prefix, 0) == 0) {
        text.erase(0, std::strlen(prefix));
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string describeFrame(const uint8_t *data, uint32_t length)
{
    const uint32_t frameLength = u32(data + 20);
    const std::string frame(reinterpret_cast<const char *>(data) + kStationHead, length - kStationHead);
    // The fixed positions below reach character 39 and beyond; a text under 44 characters is
    // printed as it is rather than cut up, since substr throws when it starts past the end.
    if (frame.size() < 44) {
        return format("station frame counter=%u sequence=%s (short: %s)", u32(data), sequenceName(u32(data + 4)),
                      frame.c_str());
    }
    const size_t hash = frame.find('#');
    const std::string account = hash == std::string::npos ? "" : frame.substr(39, hash - 39);
    // Characters 3 to 12 of this piece are year, month, day, hour and minute in pairs: 2501311745
    // there prints as date=2025-01-31 time=17:45.
    const std::string date = frame.substr(25, 13);
    return format("station frame counter=%u sequence=%s class=%s length=%u version=%s session=%s account=%s "
                  "date=20%s-%s-%s time=%s:%s events=%s checksum=%s",
                  u32(data), sequenceName(u32(data + 4)), className(u32(data + 24)), frameLength,
                  frame.substr(7, 6).c_str(), frame.substr(13, 3).c_str(), account.c_str(), date.substr(3, 2).c_str(),
                  date.substr(5, 2).c_str(), date.substr(7, 2).c_str(), date.substr(9, 2).c_str(),
                  date.substr(11, 2).c_str(), eventCodes(frame).c_str(), frame.substr(frame.size() - 4).c_str());
}

} // namespace

std::string describeRoadRecord(const std::string &topic, const vtl_payload_view &record)
{
    const uint8_t *data = record.data;
    const uint32_t length = record.length;
    // Only the exact struct size is accepted, so the copy below neither reads past the record nor
    // leaves fields unset.
    if (topic == vtl_getTopicName(TOPIC_SECURITY_MANAGER) && record.command == 0 && length == sizeof(Sec_input_msg)) {
        Sec_input_msg m;
        std::memcpy(&m, data, sizeof m);
        return format("request partition=%s linked=%u command=%s exitTime=%u previousState=%u device=%u type=%u",
                      stringFromSec_partition(m.partition), m.linkedPartition, stringFromSec_cmd(m.command), m.exitTime,
                      m.updatePrevState, m.deviceId, m.deviceType);
    }
    if (topic == vtl_getTopicName(TOPIC_MULTICAST_SECURITY_UPDATE_STATE) && length == sizeof(Sec_mqtt_output_msg)) {
        Sec_mqtt_output_msg m;
        std::memcpy(&m, data, sizeof m);
        return format("state partition=%s update=%s reason=%s device=%u exitTime=%u",
                      stringFromSec_partition(m.partition), stringFromSec_Update_cmd(m.updateCode),
                      m.failReason < MAX_UPDATE_STATE_FAIL_REASON ? stringFromSec_update_state_fail_reason(m.failReason)
                                                                  : "none",
                      m.deviceId, m.exitTime);
    }
    if (isEvent(topic, record)) {
        PoseseEvent e;
        const std::string text = eventText(record, e);
        if (text.size() < POSESE_HEADER_LENGTH) {
            return format("event (short) text=%s", text.c_str());
        }
        std::string data = text.substr(POSESE_HEADER_LENGTH);
        if (POSESE_DataIsSecret(text.c_str() + 22)) {
            // One star per character: the data stay hidden but their length shows.
            data.assign(data.size(), '*');
        }
        return format("event code=%s sequence=%s class=%s priority=%u session=%u device=%s status=%c data=%s",
                      text.substr(22, 3).c_str(), sequenceName(e.dialSequence), className(e.comFaultClass), e.priority,
                      e.session, text.substr(13, 2).c_str(), text[21], data.c_str());
    }
    if (isDeliveryReport(topic, record)) {
        // The frame's text need not end in a null, so %.*s bounds it by length - 20. An outcome
        // word of 0 is ACK, any other value NACK.
        return format("delivery report session=%u sequence=%s outcome=%s class=%s frame=%.*s", u32(data),
                      sequenceName(u32(data + 4)), u32(data + 12) == 0 ? "ACK" : "NACK", className(u32(data + 16)),
                      static_cast<int>(length - 20), reinterpret_cast<const char *>(data) + 20);
    }
    if (isStationMessage(topic, record)) {
        return describeFrame(data, length);
    }
    if (topic == vtl_getTopicName(TOPIC_DIAL_MANAGER) && record.command == 8 && length == 1) {
        return format("flush sequence=%s", sequenceName(data[0]));
    }
    return std::string();
}

std::string recordDataHex(const std::string &topic, const vtl_payload_view &record)
{
    static const char kDigits[] = "0123456789abcdef";
    const std::vector<bool> secret = secretBytes(topic, record);
    std::string text;
    for (size_t i = 0; i < record.length; ++i) {
        // Two characters per byte, high digit first: 0x3a gives "3a", a secret byte "**", so
        // positions still match the record.
        text += secret[i] ? '*' : kDigits[record.data[i] >> 4];
        text += secret[i] ? '*' : kDigits[record.data[i] & 0x0F];
    }
    return text;
}

bool RoadSummary::take(const std::string &topic, const vtl_payload_view &record)
{
    // Comparing the printed line tells whether anything visible changed: the same event code and
    // class twice in a row returns false the second time, while a station frame moves a counter.
    const std::string before = line();
    if (isEvent(topic, record)) {
        PoseseEvent e;
        const std::string text = eventText(record, e);
        if (text.size() >= POSESE_HEADER_LENGTH) {
            lastEvent_ = text.substr(22, 3) + " (" + className(e.comFaultClass) + ")";
        }
    } else if (isStationMessage(topic, record)) {
        ++sent_;
    } else if (isDeliveryReport(topic, record)) {
        ++answered_;
        // A refusal counts as answered as well, so one NACK among three reports gives "3 answered
        // (1 refused)".
        refused_ += u32(record.data + 12) == 0 ? 0 : 1;
    }
    return line() != before;
}

bool RoadSummary::takePartitions(const std::vector<uint32_t> &states)
{
    const bool changed = states != partitions_;
    partitions_ = states;
    return changed;
}

std::string RoadSummary::line() const
{
    std::string text = "partitions";
    // The index in the vector is the partition's number, the value there its state.
    for (size_t p = 0; p < partitions_.size(); ++p) {
        text += " " + shortName(stringFromSec_partition(static_cast<uint32_t>(p)), "PARTITION_") + "=" +
                shortName(stringFromSec_state(partitions_[p]), "STATE_");
    }
    if (partitions_.empty()) {
        text += " (no shared area yet)";
    }
    text += " | last event " + (lastEvent_.empty() ? std::string("none") : lastEvent_);
    text += format(" | station frames %u sent, %u answered", sent_, answered_);
    if (refused_ > 0) {
        text += format(" (%u refused)", refused_);
    }
    return text;
}

std::vector<uint8_t> deliveryRequest(uint32_t contentKind, uint8_t dialerId, const std::string &content)
{
    const DialerDeliveryRequest head{contentKind, static_cast<uint16_t>(content.size()), dialerId, 0};
    // One allocation: GCC 12's bounds check misreads an insert after a
    // fixed-size start.
    std::vector<uint8_t> data(sizeof head + content.size());
    std::memcpy(data.data(), &head, sizeof head);
    std::memcpy(data.data() + sizeof head, content.data(), content.size());
    return data;
}

std::vector<uint8_t> deliveryReport(const uint8_t *message, size_t size, bool ack)
{
    // Anything shorter than the head has no complete set of fields to echo; returning early also
    // keeps size - kStationHead from wrapping.
    if (message == nullptr || size < kStationHead) {
        return {};
    }
    // Session, sequence, text length, outcome and class; sequence, outcome and class land at 4, 12
    // and 16, where describeRoadRecord reads them. A 100-byte message gives a text length of 64
    // and a report of 84 bytes.
    const uint32_t head[5] = {POSESE_UNSOLICITED_SESSION, u32(message + 4), static_cast<uint32_t>(size - kStationHead),
                              ack ? 0u : 1u, u32(message + 24)};
    std::vector<uint8_t> report(reinterpret_cast<const uint8_t *>(head), reinterpret_cast<const uint8_t *>(head) + 20);
    report.insert(report.end(), message + kStationHead, message + size);
    return report;
}

} // namespace sim
