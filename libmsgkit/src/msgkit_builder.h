// What every event builder of the library is made of: a record started with
// its prefix, the refusal line, and the device fields most events carry.
#ifndef MSGKIT_BUILDER_H
#define MSGKIT_BUILDER_H

#include "msgkit.h"
#include "shmem_devices.h"

#include <cstdint>
#include <cstring>

namespace msgkit {

// Logs the group's refusal: "Invalid arguments %s event" with the code, or
// "Invalid arguments event" for a NULL code.
void logInvalidArguments(const char *code = nullptr);

// The entry line most builders write.
void logEntry();

// refused logs the refusal of the code (logInvalidArguments) and is returned.
bool refuse(bool refused, const char *code);

// Clears the record, then writes the prefix of the code.
void prepare(PoseseEvent &record, uint32_t dialSequence, uint32_t comFaultClass, uint8_t priority, uint16_t dataLength,
             uint16_t session);

// The data area of the record, after the header.
inline char *dataOf(PoseseEvent &record)
{
    return record.text + POSESE_HEADER_LENGTH;
}

// The descriptor, then the completion step.
void send(PoseseEvent &record, uint32_t codeIndex, uint32_t deviceType, uint32_t eventStatus, uint32_t eventType,
          uint32_t globalId);

// The device row's local id, type, radio level and link quality (0 for an
// id past the rows or without the area).
uint8_t localIdOf(uint32_t globalId);
uint32_t deviceTypeOf(uint32_t globalId);
int8_t radioLevelOf(uint32_t globalId);
uint8_t linkQualityOf(uint32_t globalId);

// The global ids the RF-input (smoke) events accept: the RF inputs' offset
// row up to the RF outputs' offset row, one past the last input.
inline bool isRfInputEventId(uint32_t globalId)
{
    return globalId >= RFINPUTS_GLOBAL_ID_OFFSET && globalId <= RFOUTPUTS_GLOBAL_ID_OFFSET;
}

// The panel's hardware digit of the identity and inventory reports: 8 on the
// Zep edition, else 7 for plastic version 2, 2 for 3, otherwise 0.
uint32_t panelHardwareDigit();

// A dotted IPv4 text as 8 upper-case hex digits, first byte first (no NUL);
// false, and nothing written, for any other text.
bool ipv4Hex(const char *text, char out[8]);

// RSSI (3 digits, 100 - level) and LQI (3 digits) after data; returns the
// position after them.
char *radioFields(char *data, int32_t rssi, uint32_t lqi);
// The device row's local id, RSSI and LQI, three digits each.
char *deviceFields(char *data, uint32_t globalId);

// A record being built: the prefix of the code, then the data field by field.
struct Builder {
    PoseseEvent record;
    char *data;
    Builder(uint32_t dialSequence, uint8_t comFaultClass, uint8_t priority, uint16_t dataLength, uint16_t session)
    {
        prepare(record, dialSequence, comFaultClass, priority, dataLength, session);
        data = dataOf(record);
    }
    Builder &digits(uint32_t value, uint32_t width)
    {
        data += UtilsNum2decstr(value, data, width);
        return *this;
    }
    Builder &hex(uint32_t value, uint32_t width)
    {
        data += UtilsNum2hexstr(value, data, width);
        return *this;
    }
    Builder &radio(int32_t rssi, uint32_t lqi)
    {
        data = radioFields(data, rssi, lqi);
        return *this;
    }
    Builder &text(const char *value, size_t width)
    {
        const size_t n = strnlen(value, width);
        std::memcpy(data, value, n);
        std::memset(data + n, ' ', width - n);
        data += width;
        return *this;
    }
    // width characters copied as they are: a shorter text leaves NULs, which
    // the completion step refuses.
    Builder &chars(const char *value, size_t width)
    {
        std::memcpy(data, value, strnlen(value, width));
        data += width;
        return *this;
    }
    Builder &character(char value)
    {
        *data++ = value;
        return *this;
    }
    Builder &flag(bool value) { return character(value ? '1' : '0'); }
    void send(uint32_t code, uint32_t deviceType, uint32_t eventStatus, uint32_t eventType, uint32_t globalId)
    {
        msgkit::send(record, code, deviceType, eventStatus, eventType, globalId);
    }
    // A panel event: device type 8, global id 0, status N.
    void sendPanel(uint32_t code, uint32_t eventType = E_EVENT_TYPE_INFORMATIVE)
    {
        send(code, 8, POSESE_EVENT_STATUS_NONE, eventType, 0);
    }
};

} // namespace msgkit

#endif
