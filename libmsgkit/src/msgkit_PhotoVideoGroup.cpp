// Builders of the camera events: clips and pictures with the account and
// capture time the station matches the media by, video faults, the cameras
// of a capture and a caller's announcement.

#include "board_seams.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <cstring>

namespace {

// Short name for the shared entry logger; each exported builder below calls it before checking its
// arguments, so a refused call still leaves an entry line.
constexpr auto in = msgkit::logEntry;

using msgkit::Builder;
using msgkit::deviceTypeOf;
using msgkit::localIdOf;

constexpr uint8_t kVideo = POSESE_CLASS_VIDEO_ALARM;
constexpr uint32_t kNone = POSESE_EVENT_STATUS_NONE;
constexpr size_t kAccountLength = 8;
constexpr size_t kValLength = 64;
// An age of exactly 179 seconds still counts as fresh, because MESSENGER_SendVCLEvent compares
// with "greater than".
constexpr int64_t kFreshCameraSeconds = 179;

// The account number, its missing digits "0" on the left.
void account(Builder &b)
{
    char stored[kAccountLength] = {};
    GetAccountNumber(stored);
    // Eight digits fill the buffer with no terminator, so the length search has to be bounded.
    // "1234" gives n = 4 and goes out as "00001234"; an empty number gives eight "0".
    const size_t n = strnlen(stored, kAccountLength);
    std::memset(b.data, '0', kAccountLength - n);
    std::memcpy(b.data + (kAccountLength - n), stored, n);
    b.data += kAccountLength;
}

// The clip and picture events: scenario 1 a comfort "C" event, 2 a security
// "S" event; the picture events add the capture time once more.
void sendCapture(uint32_t code, uint32_t globalId, const struct tm &time, uint32_t scenario, uint8_t value,
                 uint16_t session, bool picture)
{
    // One flag picks both the dial and the event type, so the two cannot disagree within an event.
    const bool security = scenario == 2;
    // The declared length has to match the fields written below: 3 + 8 + 14 + 2 = 27 characters,
    // and 12 more for the second time of a picture make 39. A changed field width needs a changed
    // length here.
    Builder b(security ? POSESE_DIAL_SECURITY : POSESE_DIAL_COMFORT, kVideo, 3, picture ? 39 : 27, session);
    b.digits(localIdOf(globalId), 3);
    account(b);
    // The time helpers write at the cursor without moving it, so each call is followed by a manual
    // step of the width it filled.
    BuildSeiDataTime(b.data, &time);
    b.data += 14;
    b.digits(value, 2);
    if (picture) {
        BuildTimeStamp(b.data, &time);
        b.data += 12;
    }
    b.send(code, deviceTypeOf(globalId), kNone, security ? E_EVENT_TYPE_SECURITY : E_EVENT_TYPE_COMFORT, globalId);
}

// Returns true when the capture must not be sent, after logging why. The id is tested first, so a
// call with both values wrong logs the id alone. badId serves as the format string: a text with %d
// shows the id, one without it does not.
bool refuseCapture(uint32_t globalId, uint32_t scenario, const char *badId)
{
    if (globalId < 1 || globalId > LAST_DEVICE_GLOBAL_ID) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, badId, static_cast<int>(globalId));
        return true;
    }
    if (scenario < 1 || scenario > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid scenario");
        return true;
    }
    return false;
}

} // namespace

extern "C" {

void MESSENGER_SendVCFEvent(uint32_t globalId, uint32_t scenario, uint32_t fault, uint16_t session)
{
    in();
    if (fault > 12 || scenario < 1 || scenario > 2) {
        msgkit::logInvalidArguments("VCF");
        return;
    }
    Builder b(POSESE_DIAL_COMFORT, kVideo, 3, 3, session);
    // Faults up to 12 fit one hexadecimal digit, which with the two digits of the local id fills
    // the declared three characters.
    b.hex(fault, 1).digits(localIdOf(globalId), 2);
    b.send(POSESE_CODE_VCF, deviceTypeOf(globalId), kNone, scenario == 1 ? E_EVENT_TYPE_SECURITY : E_EVENT_TYPE_COMFORT,
           globalId);
}

void MESSENGER_SendVALEvent(const char *text, uint16_t session)
{
    in();
    if (text == nullptr) {
        msgkit::logInvalidArguments("VAL");
        return;
    }
    // The length is fixed at 64, so a longer text is cut to its first 64 characters by the bounded
    // copy below.
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_TECHNICAL, 3, kValLength, session);
    std::memcpy(b.data, text, strnlen(text, kValLength)); // a shorter text leaves NULs: the event is dropped
    b.send(POSESE_CODE_VAL, RF_API_DEV_TYPE_CP, kNone, E_EVENT_TYPE_INFORMATIVE, 0);
}

// Four entries of three characters each: a two-digit camera number and a partition digit. Camera 7
// outside the perimeter partition gives "071"; a camera that is zero, out of range or not seen
// recently stays "000" and keeps its place.
void MESSENGER_SendVCLEvent(const uint8_t cameras[4], uint16_t session)
{
    in();
    if (cameras == nullptr) {
        msgkit::logInvalidArguments("VCL");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const int64_t now = static_cast<int64_t>(board_time());
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_TECHNICAL, 3, 12, session);
    // Filling with "0" first lets the loop skip a camera with a plain continue.
    std::memset(b.data, '0', 12);
    for (int i = 0; i < 4; ++i) {
        char *entry = b.data + i * 3;
        const uint32_t globalId = cameras[i] + RFDETECTORS_GLOBAL_ID_OFFSET;
        // The order matters: the pointer and the row index are proved good before Devices is read.
        if (cameras[i] == 0 || shm == nullptr || globalId >= DEVICES_SHMEM_RECORDS ||
            now - shm->Devices[globalId].lastSeen > kFreshCameraSeconds) {
            continue;
        }
        // Preset in case the lookup leaves the variable alone; whatever is not PARTITION_PERIMETER
        // is written as '1'.
        uint32_t partition = PARTITION_FULL;
        getRfSecurityZonePartitionId(globalId, &partition);
        UtilsNum2decstr(cameras[i], entry, 2);
        entry[2] = partition == PARTITION_PERIMETER ? '3' : '1';
    }
    b.data += 12;
    b.send(POSESE_CODE_VCL, RF_API_DEV_TYPE_CP, kNone, E_EVENT_TYPE_INFORMATIVE, 0);
}

// Sent without the second time stamp, so the event has 27 characters; refuseCapture has already
// logged the reason when nothing is sent.
void MESSENGER_SendVCREvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session)
{
    in();
    if (!refuseCapture(globalId, scenario, "Invalid absDeviceId")) {
        sendCapture(POSESE_CODE_VCR, globalId, captureTime, scenario, value, session, false);
    }
}

void MESSENGER_SendVCCEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session)
{
    in();
    // This event exists for scenario 1 alone. Scenario 2, which refuseCapture would accept, is
    // stopped here, so the event goes out on the comfort dial.
    if (scenario != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid scenario");
        return;
    }
    if (!refuseCapture(globalId, scenario, "Invalid absDeviceId")) {
        sendCapture(POSESE_CODE_VCC, globalId, captureTime, scenario, value, session, false);
    }
}

void MESSENGER_SendVCAEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session)
{
    in();
    if (!refuseCapture(globalId, scenario, "Invalid global device Id %d")) {
        sendCapture(POSESE_CODE_VCA, globalId, captureTime, scenario, value, session, false);
    }
}

void MESSENGER_SendVCPEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session)
{
    in();
    if (!refuseCapture(globalId, scenario, "Invalid global device Id %d")) {
        sendCapture(POSESE_CODE_VCP, globalId, captureTime, scenario, value, session, false);
    }
}

void MESSENGER_SendVPQEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session)
{
    in();
    if (!refuseCapture(globalId, scenario, "Invalid global device Id %d")) {
        // The last argument asks for the picture form: the capture time follows once more as a
        // time stamp and the length becomes 39.
        sendCapture(POSESE_CODE_VPQ, globalId, captureTime, scenario, value, session, true);
    }
}

void MESSENGER_SendVPBEvent(uint32_t globalId, struct tm captureTime, uint32_t scenario, uint8_t value,
                            uint16_t session)
{
    in();
    if (!refuseCapture(globalId, scenario, "Invalid Global Device Id")) {
        sendCapture(POSESE_CODE_VPB, globalId, captureTime, scenario, value, session, true);
    }
}

} // extern "C"
