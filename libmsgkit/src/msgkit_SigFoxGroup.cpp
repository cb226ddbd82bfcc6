// Builders of the Sigfox events: the module's settings and its keep-alive
// window, as the station asks for them.

#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <cctype>
#include <cstring>

namespace {

using msgkit::Builder;

// This is both the only ID length accepted and the number of characters copied, so the payload
// adds up to 1 + 8 + 1 = 10, the length given to the Builder.
constexpr size_t kSigfoxIdLength = 8;

} // namespace

extern "C" {

void MESSENGER_SendFPMEvent(uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to send FPM Event: vtldb_getSharedMemory error");
        return;
    }
    const sigfox_s &sigfox = shm->sigfox;
    // The scan is bounded by the field size, so an ID field without a terminator is not read past
    // its end. An empty, short or long ID is logged and no event goes out.
    if (strnlen(sigfox.sigfox_id, sizeof sigfox.sigfox_id) != kSigfoxIdLength) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to send FPM Event: Sigfox ID size differ");
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_INFO, 3, 10, session);
    b.digits(sigfox.sigfox_enable != 0 ? 1 : 0, 1);
    // The characters go straight through b.data, which must move on with each one so that the boot
    // flag lands behind the ID. The cast to unsigned char keeps toupper defined for negative char
    // values.
    for (size_t i = 0; i < kSigfoxIdLength; ++i) {
        *b.data++ = static_cast<char>(std::toupper(static_cast<unsigned char>(sigfox.sigfox_id[i])));
    }
    b.digits(sigfox.sigfox_enableBootReason != 0 ? 1 : 0, 1);
    b.send(POSESE_CODE_FPM, RF_API_DEV_TYPE_CP, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_INFORMATIVE, 0);
}

void MESSENGER_SendFPEEvent(uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "IN");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to send FPE Event: vtldb_getSharedMemory error");
        return;
    }
    const sigfox_s &sigfox = shm->sigfox;
    // The window is worked out in minutes of the day, so its end can pass midnight: 22:30 with a
    // duration of 120 gives 1350 + 120 = 1470, which is sent as hour 0, minute 30.
    const uint32_t start =
        sigfox.sigfox_keepAliveWindowHourStartTime * 60u + sigfox.sigfox_keepAliveWindowMinuteStartTime;
    const uint32_t end = start + sigfox.sigfox_keepWindowDurationAlive;
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_INFO, 3, 10, session);
    b.digits(sigfox.sigfox_keepAlivePeriod, 2)
        .digits(sigfox.sigfox_keepAliveWindowHourStartTime, 2)
        .digits(sigfox.sigfox_keepAliveWindowMinuteStartTime, 2)
        .digits(end / 60 % 24, 2)
        .digits(end % 60, 2);
    b.send(POSESE_CODE_FPE, RF_API_DEV_TYPE_CP, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_INFORMATIVE, 0);
}

} // extern "C"
