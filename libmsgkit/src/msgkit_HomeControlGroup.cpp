// Builders of the home-control events: outputs and automation states.

#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "shmem.h"

namespace {

// Every builder here logs its entry before its checks.
bool refuse(bool refused, const char *code)
{
    msgkit::logEntry();
    return msgkit::refuse(refused, code);
}

using msgkit::Builder;

// The device types the station knows home-control outputs and automation
// states by.
constexpr uint32_t kOutputType = 32;
constexpr uint32_t kAutomationType = 26;
constexpr uint32_t kNone = POSESE_EVENT_STATUS_NONE;

// An output's global id lies after the RF outputs' offset; a large output id
// points past the device rows, which the header then shows as "--".
void sendOutput(uint32_t code, uint32_t outputId, uint32_t state, uint8_t priority, uint32_t eventType,
                uint16_t session)
{
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_TECHNICAL, priority, 4, session);
    b.digits(state, 1).digits(outputId, 3);
    b.send(code, kOutputType, kNone, eventType, RFOUTPUTS_GLOBAL_ID_OFFSET + outputId);
}

} // namespace

extern "C" {

void MESSENGER_SendHDSEvent(uint32_t outputId, uint32_t state, uint16_t session)
{
    // One output past the last is let through (its global id is the sirens' offset row).
    if (!refuse(outputId < 1 || outputId > MAX_RF_OUTPUTS_DEVICES + 1 || state > 2, "HDS")) {
        sendOutput(POSESE_CODE_HDS, outputId, state, 2, E_EVENT_TYPE_INFORMATIVE, session);
    }
}

void MESSENGER_SendHDREvent(uint32_t outputId, uint32_t state, uint16_t session)
{
    if (!refuse(outputId < 1 || outputId > LAST_DEVICE_GLOBAL_ID || state < 1 || state > 2, "HDR")) {
        sendOutput(POSESE_CODE_HDR, outputId, state, 3, E_EVENT_TYPE_SECURITY, session);
    }
}

void MESSENGER_SendHASEvent(uint32_t globalId, uint32_t state, uint16_t session)
{
    if (refuse(globalId < 1 || globalId > LAST_DEVICE_GLOBAL_ID || state > 2, "HAS")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_TECHNICAL, 3, 4, session);
    b.digits(state, 1).digits(globalId, 3);
    b.send(POSESE_CODE_HAS, kAutomationType, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

void MESSENGER_SendHAREvent(uint32_t globalId, uint32_t kind, uint32_t state, uint16_t session)
{
    if (refuse(state > 2 || globalId < 1 || globalId > LAST_DEVICE_GLOBAL_ID || kind < 1 || kind > 2, "HAR")) {
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_TECHNICAL, 3, 5, session);
    b.digits(kind, 1).digits(state, 1).digits(globalId, 3);
    b.send(POSESE_CODE_HAR, kAutomationType, kNone, E_EVENT_TYPE_COMFORT, globalId);
}

} // extern "C"
