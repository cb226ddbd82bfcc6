// Camera clips over the first-generation family, packet by packet: frames
// of packets with a missing-packet mask answered to the camera, written to
// the clip file frame by frame; the Ovar2+ live view goes to the stream.
//
// Every index below comes from the radio: a packet index at or above the
// packets of a frame, or data shorter than a packet, is refused before it
// touches the frame buffer.
#include "DataUpload/DataUploadSM.h"
#include "DevMgr.h"
#include "DeviceRfMessage.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "boardenv.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// The token goes into the retry key beside the radio id and the device type, so a get and a kill
// for the same camera are retried under separate keys.
constexpr uint16_t kTokenVideoGet = 10;
constexpr uint16_t kTokenVideoKill = 11;
// Media head at the start of frame 0 of an Ovar1+ clip: 4 bytes of size, 4 of time since boot,
// then one byte each for capture type, frame rate and image count, 4 + 4 + 3 = 11. These bytes are
// cut off before the clip data is written.
constexpr uint32_t kMediaHeadBytes = 11;
// Upper bound for the live view's start frame: a file of exactly this size is still sent, one byte
// more and it is left out.
constexpr size_t kLiveStartBytes = 350000;
// The retry count is raised first and then compared with ">", so 100 incomplete frame ends are
// tolerated and the 101st gives -5. It runs over the whole session: the session start zeroes it,
// completing a frame does not.
constexpr uint32_t kOvar1RetryLimit = 100;
constexpr uint32_t kShortRetryLimit = 50;

// Both the radio id and the device type must match the session's camera. Without a session, or
// with a session that has no device, no message matches.
bool fromSessionDevice(const DataUpload &upload, const mdl_ovar_msg_type *message)
{
    const Device *d = upload.current == nullptr ? nullptr : upload.current->device;
    return d != nullptr && d->getRfId() == message->rfId && d->getDeviceType() == message->deviceType;
}

// A set bit means "still missing", so a new frame starts with all 32 bits set. Bits above the real
// packet count are not cleared by any packet; whoever tests for completeness has to mask them off
// first.
uint32_t fullMask()
{
    return 0xFFFFFFFFu;
}

// Takes one packet of the expected frame into the frame buffer: false when
// its index or its data do not fit the session's frame.
bool takePacket(DataUpload &upload, uint32_t index, const uint8_t *data, uint32_t available)
{
    if (upload.current == nullptr) {
        return 0;
    }
    // With packetsPerFrame at 0 each index is refused below, so a session whose frame size is
    // unknown stores nothing.
    VideoInfo &v = *upload.current;
    const uint32_t size = v.packetSize;
    // The limit of 32 keeps the shift below defined and the index inside the mask. The last test
    // uses the end of the packet, not its start: index 3 with 100-byte packets needs a buffer of
    // at least 400 bytes.
    if (index >= v.packetsPerFrame || index >= 32 || size > available ||
        static_cast<size_t>(index + 1) * size > upload.frameBuffer.size()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Video packet index [%u] of [%u] bytes does not fit the frame, refused", index,
                   available);
        return false;
    }
    const uint32_t bit = 1u << index;
    // A repeated packet finds its bit already cleared: it is neither copied nor counted again, yet
    // the result is true so that the caller can still answer it. packetCounter therefore counts
    // distinct packets, which the comparisons with totalPacketsOf depend on.
    if ((v.missingMask & bit) != 0) {
        v.missingMask &= ~bit;
        std::memcpy(upload.frameBuffer.data() + static_cast<size_t>(index) * size, data, size);
        ++upload.packetCounter;
    }
    return true;
}

} // namespace

// Tests the low n bits of the missing mask. For n = 2 the low part is 0x3: mask 0xFFFC is
// complete, 0xFFFE still lacks packet 1. From 16 on the whole 16-bit mask is tested, and n = 0
// counts as complete.
bool isAllPacketsInFrame(uint16_t mask, uint8_t n)
{
    const uint32_t low = n >= 16 ? 0xFFFFu : (1u << n) - 1u;
    return (mask & low) == 0;
}

// One partition in alarm, armed or in entry time is enough; any other state, such as a running
// exit time, counts as not armed. The timeout handlers use the result to choose the kill code, 4
// when armed and 8 otherwise.
bool IsPanelArmed()
{
    for (uint32_t p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_PERIMETER, PARTITION_ANNEX}) {
        const sec_state s = partitionState(p);
        if (s == STATE_ALARM || s == STATE_ARM || s == STATE_ENTRY_TIME) {
            return true;
        }
    }
    return false;
}

// ---- Shared ------------------------------------------------------------------------------------

int ExtRFMsgHandler::videoOverflowHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "overflowHandler been called");
    // The kill goes through the sending device's own handler, so it is built in that device's
    // protocol even when the session belongs to another camera. The radio id must match, so that
    // the kill goes to the device that really sent the packet.
    if (device != nullptr && message != nullptr && device->getRfId() == message->rfId &&
        device->getHandler() != nullptr && device->getHandler()->sendVideoKillMsg(upload, device) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoKillMsg failed");
    }
    // A failed kill is logged and still gives 0, the same result as a packet that was handled.
    return 0;
}

bool DataUpload::writeClip(const uint8_t *data, size_t length)
{
    // Exceptions stay on only here, where they are caught: a write that
    // failed (a full file system) leaves the stream failed, and a later
    // close would otherwise throw out of the upload thread.
    bool written = true;
    try {
        // Switching exceptions on throws at once if the stream has already failed, which is why
        // this call stands inside the try: after one failed write, later ones also end in false.
        // The flush brings buffered write errors out here, where they can be reported.
        clipFile.exceptions(std::ofstream::badbit | std::ofstream::failbit);
        clipFile.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(length));
        clipFile.flush();
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error occured while writing to FS");
        written = false;
    }
    // An empty exception mask cannot throw, whatever the state of the stream. The error bits
    // themselves stay set.
    clipFile.exceptions(std::ofstream::goodbit);
    return written;
}

// The caller must have checked upload.current. It has to run before the data of frame 0 is
// written, because the header is simply the first thing in the file.
bool OVAR1CommonHandler::writeClipHeader(DataUpload &upload)
{
    VideoInfo &v = *upload.current;
    // The record keeps the header: a decipher starts after it.
    v.header = ConstructVideoFileHeader(v);
    v.headerLength = static_cast<uint16_t>(v.header.size());
    return upload.writeClip(reinterpret_cast<const uint8_t *>(v.header.data()), v.header.size());
}

// Frames count from 0. Taking 1 off the size first keeps an exact multiple from opening an extra
// frame: with 100-byte packets, two to a frame, 450 bytes give 449 / 200 = 2, while 400 bytes give
// 399 / 200 = 1. Unknown sizes give 0 instead of a division by zero.
uint32_t OVAR1CommonHandler::lastFrameOf(const VideoInfo &v)
{
    const uint32_t frameBytes = static_cast<uint32_t>(v.packetSize) * v.packetsPerFrame;
    return frameBytes == 0 || v.clipSize == 0 ? 0 : (v.clipSize - 1) / frameBytes;
}

// Rounds up to whole packets: with 100-byte packets, 450 bytes make 449 / 100 + 1 = 5 packets and
// 400 bytes make 4. An unknown size gives 0, so a comparison "packetCounter >= total" is then true
// at once.
uint32_t OVAR1CommonHandler::totalPacketsOf(const VideoInfo &v)
{
    return v.packetSize == 0 || v.clipSize == 0 ? 0 : (v.clipSize - 1) / v.packetSize + 1;
}

// Frames are full except a last one that the clip size does not fill. With 100-byte packets, two
// to a frame, a clip of 450 bytes leaves 450 % 200 = 50 for frame 2, so 49 / 100 + 1 = 1 packet; a
// clip of 350 bytes leaves 150 for frame 1, so 2 packets.
uint32_t OVAR1CommonHandler::packetsInFrame(const VideoInfo &v, uint32_t frame)
{
    const uint32_t frameBytes = static_cast<uint32_t>(v.packetSize) * v.packetsPerFrame;
    if (frame != lastFrameOf(v) || frameBytes == 0 || v.clipSize % frameBytes == 0) {
        return v.packetsPerFrame;
    }
    return ((v.clipSize % frameBytes) - 1) / v.packetSize + 1;
}

// Puts the session back to its first frame: buffer, mask, retries and both counters must start
// together, since the packet handlers compare them with each other. The frame timer is armed here
// already, so a camera that sends nothing at all still runs into the timeout handler.
int OVAR1CommonHandler::videoStartSessionHandler(DataUpload &upload, Device *)
{
    if (upload.current == nullptr) {
        return 0;
    }
    VideoInfo &v = *upload.current;
    if (v.packetsPerFrame != 0) {
        upload.frameBuffer.assign(static_cast<size_t>(v.packetsPerFrame) * v.packetSize, 0);
    }
    zeroRetriesOnPacket();
    v.missingMask = fullMask();
    v.retries = 0;
    upload.frameCounter = 0;
    upload.packetCounter = 0;
    upload.SetCurrentState(1);
    upload.ArmFrameTimer(15000);
    return 0;
}

// Finds out which timer expired by comparing ids; the null tests keep a null timer from matching
// an id that is null itself.
int OVAR1CommonHandler::videoTimerTimeoutHandler(DataUpload &upload, void *timer)
{
    if (upload.current == nullptr) {
        return 0;
    }
    const VideoInfo &v = *upload.current;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Timer timed out , DevId [%d] VidId [%d] packetNumber [%d]",
               v.device == nullptr ? 0 : v.device->getRfId(), v.videoId, upload.packetCounter);
    if (timer != nullptr && timer == upload.killTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Session Timer timed out");
        upload.SendKillAckedToDataUpload();
    } else if (timer != nullptr && timer == upload.frameTimerId()) {
        // If all packets were counted and just the closing result message is absent, the clip is
        // complete and the session finishes normally. Otherwise the camera has stalled and the
        // session is killed.
        if (upload.packetCounter >= totalPacketsOf(v)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "All packets received without M.result");
            upload.SendVideoFinishedToDataUpload();
        } else {
            upload.SendVideoKillToDataUpload(IsPanelArmed() ? 4 : 8);
        }
    } else if (timer != nullptr && (timer == upload.lastPacketTimerId() || timer == upload.firstPacketTimerId())) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, timer == upload.lastPacketTimerId() ? "Timer time out for last packet"
                                                                            : "Timer time out for first packet");
        // Either packet timer asks the camera again with code 1 and the current mask, whose set
        // bits name the packets to repeat. Once stopResponding is set nothing more is sent, so the
        // camera is not prompted to go on.
        if (upload.stopResponding.load()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "stop Send Msg Respond forData Packet is true, do not send response");
        } else if (v.device != nullptr &&
                   sendVideoPacketResponseMsg(v.device, 1, v.missingMask, upload.frameCounter) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "undentified timer expired");
    }
    return 0;
}

// ---- Ovar1 -------------------------------------------------------------------------------------

int OVAR1Handler::videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device)
{
    if (upload.current == nullptr) {
        return 0;
    }
    VideoInfo &v = *upload.current;
    // Payload layout: bytes 0 and 1 the packet number in the clip, high byte first and counted
    // from 0; byte 2 the index in the frame; byte 3 non-zero on the last packet of a frame; data
    // from byte 4. Results: 0 to go on, -1 answer not sent, -3 clip not written, -5 too many
    // retries.
    const uint8_t *p = message->payload;
    const uint32_t absolute = static_cast<uint32_t>(p[0] << 8 | p[1]);
    const uint32_t index = p[2];
    const bool lastInFrame = p[3] != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received packet num %d", absolute);
    if (upload.stopResponding.load()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop send message for data packet after timer expired");
        return 0;
    }
    // The first packet shows that the camera has received the get request, so its repetition can
    // stop.
    if (absolute == 0) {
        device->stopRetryMachineGetVideoMsg();
    }
    upload.DisarmFirstPacketTimer();
    if (v.packetsPerFrame == 0 || v.packetSize == 0) {
        return 0;
    }
    // Packet 5 at two packets a frame belongs to frame 2. The zero tests above protect this
    // division.
    const uint32_t frame = absolute / v.packetsPerFrame;
    const uint32_t lastFrame = lastFrameOf(v);
    if (absolute == totalPacketsOf(v) - 1 && frame != lastFrame) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Bug #887667 reproduce debuging. dataFrameNumber [%d] LastFrameNumber [%d] isLastFrame [%d]", frame,
                   lastFrame, lastInFrame);
    }
    // The frame before the expected one gets its own branch: it is already in the file, so it is
    // acknowledged again without being stored. The test for a frame counter of 0 is needed because
    // 0 - 1u wraps around.
    const bool ours = fromSessionDevice(upload, message);
    if (ours && upload.frameCounter != 0 && frame == upload.frameCounter - 1u) {
        // The camera missed the answer to a complete frame.
        if (sendVideoPacketResponseMsg(device, 0, 0xFFFF, frame) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
            return -1;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send response for packet retries");
        return 0;
    }
    // Neither the expected frame nor the one before it, or not the session's camera: the packet is
    // dropped and its sender is told to stop.
    if (!ours || frame != upload.frameCounter) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Received unexpected data packet. Expected frame [%d] actual frame [%d] device "
                   "ID [%d]",
                   upload.frameCounter, frame, message->rfId);
        return videoOverflowHandler(upload, message, device);
    }
    // The four head bytes come off the received length; a shorter message gives 0 available bytes
    // instead of wrapping to a huge number, and takePacket then refuses it.
    const uint32_t length = rfPayloadBytes(message);
    if (!takePacket(upload, index, p + 4, length > 4 ? length - 4 : 0)) {
        return 0;
    }
    // An earlier packet of the frame is just stored; completeness is judged on the packet flagged
    // as last.
    if (!lastInFrame) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Setting timer to wait for second packet in frame");
        upload.DisarmLastPacketTimer(300);
        return 0;
    }
    const uint32_t inFrame = packetsInFrame(v, frame);
    if (!isAllPacketsInFrame(static_cast<uint16_t>(v.missingMask), static_cast<uint8_t>(inFrame))) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "absolutePacketNum [%d] deviceId [%d] VidId [%d]  isLastAbsolutePacket [%d] isLastFrame [%d] "
                   "totalPacketsInCurrentFrame [%d]",
                   absolute, message->rfId, v.videoId, absolute == totalPacketsOf(v) - 1, frame == lastFrame, inFrame);
        // No answer goes out here. The first-packet timer leaves time for late packets, and if
        // none comes its expiry sends the mask from videoTimerTimeoutHandler; the next packet to
        // arrive disarms it.
        if (++v.retries > kOvar1RetryLimit) {
            return -5;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not received all packets Arm First packet timer");
        upload.ArmFirstPacketTimer(300);
        return 0;
    }
    // The file must take the frame before it is acknowledged, because the camera moves on after
    // that. Whole packets are written: with 100-byte packets, a last frame holding 50 bytes of the
    // clip still adds 100.
    if ((frame == 0 && !writeClipHeader(upload)) ||
        !upload.writeClip(upload.frameBuffer.data(), static_cast<size_t>(inFrame) * v.packetSize)) {
        return -3;
    }
    // The counter moves on before the answer is sent. If the answer is lost, or fails and is
    // merely logged, the camera's repetition falls into the previous-frame branch above and is
    // acknowledged there.
    ++upload.frameCounter;
    v.missingMask = fullMask();
    if (sendVideoPacketResponseMsg(device, 0, v.missingMask, frame) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
    }
    upload.ArmLastPacketTimer();
    // With the last packet in, just the result message is awaited, hence the shorter time. When it
    // expires, the timeout handler finds the count complete and finishes the clip instead of
    // killing it.
    if (upload.packetCounter >= totalPacketsOf(v)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "All packets received arm timer for m_result");
        upload.ArmFrameTimer(5000);
    } else {
        upload.ArmFrameTimer(15000);
    }
    return 0;
}

// Code 0 accepts a frame and code 1 asks for the packets whose bits are set; the mask goes out as
// 16 bits, high byte first. The frame number is not part of this protocol's answer, so the last
// parameter stays unnamed. The message is queued once, without the retry machine.
int OVAR1Handler::sendVideoPacketResponseMsg(Device *device, uint8_t code, uint32_t mask, uint32_t)
{
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(
            &m, 1, 6, MDL_OVAR1, device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
            static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, false, false, 3, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[0] = code;
    m.payload[1] = static_cast<uint8_t>(mask >> 8);
    m.payload[2] = static_cast<uint8_t>(mask);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// Uses the same message as a packet answer, with code 2 in byte 0. Unlike the answers it is handed
// to the retry machine, so 0 means that the kill was handed over, not that the camera received it.
int OVAR1Handler::sendVideoKillMsg(DataUpload &, Device *device)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR1Handler::sendVideoKillMsg: device ID [%d] device type [%x]",
               device->getRfId(), type);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 1, 6, MDL_OVAR1, device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true, 3,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[0] = 2;
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
        m, DeviceRfMessageAppRetry::makeKey(device->getRfId(), type, kTokenVideoKill), nullptr);
    return 0;
}

// Starts the transfer through the retry machine, which repeats the request; videoPacketHandler
// stops that when packet 0 arrives. As with the kill, 0 does not mean delivered.
int OVAR1Handler::sendVideoGetMsg(Device *device, uint8_t videoId)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " GET VID: device ID [%d] device type [%x] videoId [%d]", device->getRfId(), type,
               videoId);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 1, 1, device->getProtocol(), device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true, 2,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[0] = videoId;
    m.payload[1] = 0;
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
        m, DeviceRfMessageAppRetry::makeKey(device->getRfId(), type, kTokenVideoGet), nullptr);
    return 0;
}

// ---- Old Ovar1 ---------------------------------------------------------------------------------

int OVAR1OldHandler::videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device)
{
    if (upload.current == nullptr) {
        return 0;
    }
    VideoInfo &v = *upload.current;
    // This protocol counts packets from 1, low byte first in bytes 4 and 5, with the data from
    // byte 8. There is no index and no last-packet flag, so both are worked out from the number.
    const uint8_t *p = message->payload;
    const uint32_t absolute = static_cast<uint32_t>(p[4] | p[5] << 8);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received packet num %d", absolute);
    if (upload.stopResponding.load()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop send message for data packet after timer expired");
        return 0;
    }
    if (absolute <= 1) {
        device->stopRetryMachineGetVideoMsg();
    }
    upload.DisarmFirstPacketTimer();
    // Packet number 0 does not exist here and has to be dropped before the "absolute - 1" below,
    // which would wrap around.
    if (v.packetsPerFrame == 0 || v.packetSize == 0 || absolute == 0) {
        return 0;
    }
    const uint32_t total = totalPacketsOf(v);
    // With two packets a frame, packet 3 is frame 1, index 0, and packet 4 is frame 1, index 1 and
    // ends the frame. The clip's last packet ends its frame too, even when that frame is not full.
    const uint32_t frame = (absolute - 1) / v.packetsPerFrame;
    const uint32_t index = (absolute - 1) % v.packetsPerFrame;
    const bool endsFrame = absolute % v.packetsPerFrame == 0 || absolute == total;
    const bool ours = fromSessionDevice(upload, message);
    if (ours && upload.frameCounter != 0 && frame == upload.frameCounter - 1u) {
        // A repeated frame is acknowledged once, on its closing packet; the packets before it are
        // passed over silently.
        if (!endsFrame) {
            return 0;
        }
        if (sendVideoPacketResponseMsg(device, 0, 0x03, absolute) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
            return -1;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send response for packet retries");
        return 0;
    }
    if (!ours || frame != upload.frameCounter) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Received unexpected data packet. Expected frame [%d] actual frame [%d] device "
                   "ID [%d]",
                   upload.frameCounter, frame, message->rfId);
        return videoOverflowHandler(upload, message, device);
    }
    const uint32_t length = rfPayloadBytes(message);
    if (!takePacket(upload, index, p + 8, length > 8 ? length - 8 : 0)) {
        return 0;
    }
    if (!endsFrame) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Setting timer to wait for second packet in frame");
        upload.DisarmLastPacketTimer(65);
        return 0;
    }
    const uint32_t inFrame = packetsInFrame(v, frame);
    uint8_t code = 0;
    // Unlike the Ovar1 handler, an incomplete frame is answered at once with the missing bits. A
    // complete one is written first and the mask then refilled, so its answer carries 0x03, the
    // same value the branch for a repeated frame sends.
    if (!isAllPacketsInFrame(static_cast<uint16_t>(v.missingMask), static_cast<uint8_t>(inFrame))) {
        if (++v.retries > kShortRetryLimit) {
            return -5;
        }
        code = 1;
    } else {
        if ((frame == 0 && !writeClipHeader(upload)) ||
            !upload.writeClip(upload.frameBuffer.data(), static_cast<size_t>(inFrame) * v.packetSize)) {
            return -3;
        }
        ++upload.frameCounter;
        v.missingMask = fullMask();
    }
    if (sendVideoPacketResponseMsg(device, code, v.missingMask, absolute) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
    }
    upload.ArmLastPacketTimer();
    upload.ArmFrameTimer(upload.packetCounter >= total ? 5000 : 29000);
    return 0;
}

int OVAR1OldHandler::videoTimerTimeoutHandler(DataUpload &upload, void *timer)
{
    if (timer != nullptr && timer == upload.lastPacketTimerId() && upload.current != nullptr) {
        const VideoInfo &v = *upload.current;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Timer time out for last packet");
        // The answer names a packet, not a frame: frameCounter * 2 is the last packet of the last
        // complete frame at two packets a frame, so 3 complete frames give packet 6.
        if (upload.stopResponding.load()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "stop Send Msg Respond forData Packet is true, do not send response");
        } else if (v.device != nullptr &&
                   sendVideoPacketResponseMsg(v.device, 1, v.missingMask, upload.frameCounter * 2u) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
        }
        return 0;
    }
    // Caught here so that the common handler does not treat it as a request for missing packets.
    if (timer != nullptr && timer == upload.firstPacketTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "undentified timer expired");
        return 0;
    }
    return OVAR1CommonHandler::videoTimerTimeoutHandler(upload, timer);
}

// Codes 0 and 1 look the same on the air: just the two mask bits tell the camera whether to
// repeat. Code 2 sets the kill byte. The packet number is sent high byte first, the reverse of its
// order in the received packets.
int OVAR1OldHandler::sendVideoPacketResponseMsg(Device *device, uint8_t code, uint32_t mask, uint32_t absolute)
{
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(
            &m, 66, 0, MDL_OVAR1_OLD, device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
            static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 1, serial, false, false, 5, RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[0] = 0;
    m.payload[1] = code == 2 ? 1 : 0;
    m.payload[2] = static_cast<uint8_t>(mask & 0x03);
    m.payload[3] = static_cast<uint8_t>(absolute >> 8);
    m.payload[4] = static_cast<uint8_t>(absolute);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// Byte 1 is the one that code 2 sets in a packet answer. The kill is queued once, without the
// retry machine, and a failed send is returned as -1.
int OVAR1OldHandler::sendVideoKillMsg(DataUpload &, Device *device)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR1OldHandler::sendVideoKillMsg: device ID [%d] device type [%x]",
               device->getRfId(), type);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 66, 0, MDL_OVAR1_OLD, device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, false, 5,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[1] = 1;
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// Queued once instead of being handed to the retry machine. Each path returns 0; a send that
// failed shows in the log alone.
int OVAR1OldHandler::sendVideoGetMsg(Device *device, uint8_t videoId)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " GET VID: device ID [%d] device type [%x] videoId [%d]", device->getRfId(), type,
               videoId);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 65, 0, device->getProtocol(), device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, false, 2,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return 0;
    }
    m.payload[0] = videoId;
    m.payload[1] = 16;
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sending Handshake over RF failed");
    }
    return 0;
}

// ---- Ovar1+ ------------------------------------------------------------------------------------

int OVAR1PlusHandler::videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device)
{
    if (message->msgType != RF_MSG_TYPE_DATA) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received defferent then RF_MSG_TYPE_DATA message contnue to next messsage");
        return 0;
    }
    if (upload.current == nullptr) {
        return 0;
    }
    VideoInfo &v = *upload.current;
    // Payload layout: bytes 0 and 1 the frame number, low byte first and counted from 1; byte 2
    // the packet index in its low five bits and, in the top bit, the camera's request for an
    // answer; data from byte 3.
    const uint8_t *p = message->payload;
    const uint32_t received = static_cast<uint32_t>(p[0] | p[1] << 8);
    // A received number of 0 becomes a value no real frame has. Before the first frame is
    // complete, frameCounter - 1u wraps to that same value, which is why the test below also
    // demands a non-zero counter.
    const uint32_t frame = received == 0 ? 0xFFFFFFFFu : received - 1;
    const uint32_t index = p[2] & 0x1F;
    const bool askAnswer = (p[2] & 0x80) != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "OVAR1PlusHandler::videoPacketHandler dataFrameNumber [%d] packetId [%d] "
               "isRequireAck [%d] ",
               frame, index, askAnswer);
    const bool ours = fromSessionDevice(upload, message);
    // Any packet of the frame already written is acknowledged again, whether or not it asks for an
    // answer. The answer repeats the number as received, counted from 1.
    if (ours && upload.frameCounter != 0 && frame == upload.frameCounter - 1u) {
        if (sendVideoPacketResponseMsg(device, 0, 0xFFFFFFFFu, received) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
            return -1;
        }
        return 0;
    }
    if (!ours || frame != upload.frameCounter) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Received unexpected data packet. Expected frame [%d] actual frame [%d] device "
                   "ID [%d]",
                   upload.frameCounter, frame, message->rfId);
        return videoOverflowHandler(upload, message, device);
    }
    const uint32_t length = rfPayloadBytes(message);
    if (!takePacket(upload, index, p + 3, length > 3 ? length - 3 : 0)) {
        return 0;
    }
    // The camera decides when a frame is judged: packets without the request bit are stored and
    // nothing else, and they do not rearm the frame timer either.
    if (!askAnswer) {
        return 0;
    }
    // The asking packet fixes the length of the frame. For index 3 the bits are (1 << 4) - 1 =
    // 0xF; a mask of 0xFFFFFFF4 then still lacks packet 2 and is answered with code 1. Index 31 is
    // taken apart because a shift by 32 is undefined.
    const uint32_t upTo = index >= 31 ? 0xFFFFFFFFu : (1u << (index + 1)) - 1u;
    uint8_t code = 0;
    if ((v.missingMask & upTo) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "absolutePacketNum [%d] deviceId [%d] VidId [%d]", index, message->rfId,
                   v.videoId);
        if (++v.retries > kShortRetryLimit) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "nackRetries exceeded, stoping video");
            return -5;
        }
        code = 1;
    } else {
        // Length up to and including the asking packet: index 3 with 100-byte packets gives 400
        // bytes, of which frame 0 writes 389 after its media head.
        const size_t bytes = static_cast<size_t>(index + 1) * v.packetSize;
        bool written = true;
        if (frame == 0) {
            const uint8_t *head = upload.frameBuffer.data();
            uint32_t size = 0;
            uint32_t sinceBoot = 0;
            std::memcpy(&size, head, 4);
            std::memcpy(&sinceBoot, head + 4, 4);
            // Set before ConstructVideoFileHeader below is given the record, so the header is
            // built from the values the camera reported. Size and time since boot go to the log
            // only.
            v.captureType = head[8];
            v.frameRate = head[9];
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "CAMLINK_DATA_ACQUIRED_MEDIA_INFO_T size [%d] msSinceBoot [%d] captureType [%d] FPS [%d] "
                       "totalImagesInCapture [%d]",
                       size, sinceBoot, head[8], head[9], head[10]);
            // On codename 1 the clip starts directly with the media data. On the others the header
            // length is stored for each camera, but the header itself is kept in the record just
            // for the one device type.
            if (getProductCodename() != 1) {
                const std::string header = ConstructVideoFileHeader(v);
                if (device->getDeviceType() == RF_API_DEV_TYPE_QMVEP) {
                    v.header = header;
                }
                v.headerLength = static_cast<uint16_t>(header.size());
                written = upload.writeClip(reinterpret_cast<const uint8_t *>(header.data()), header.size());
            }
            written = written && bytes >= kMediaHeadBytes &&
                      upload.writeClip(head + kMediaHeadBytes, bytes - kMediaHeadBytes);
        } else {
            written = upload.writeClip(upload.frameBuffer.data(), bytes);
        }
        if (!written) {
            return -3;
        }
        ++upload.frameCounter;
        v.missingMask = fullMask();
    }
    // A failed answer ends in -1 here although the frame is already written and counted; the Ovar1
    // handlers log it and go on.
    if (sendVideoPacketResponseMsg(device, code, v.missingMask, received) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
        return -1;
    }
    upload.ArmFrameTimer(15000);
    return 0;
}

// The code sits in byte 0, the 32-bit mask in bytes 3 to 6 and the frame number in bytes 7 and 8,
// both low byte first: mask 0xFFFFFFF4 goes out as F4 FF FF FF. A kill, code 2, is also marked in
// the last header argument.
int OVAR1PlusHandler::sendVideoPacketResponseMsg(Device *device, uint8_t code, uint32_t mask, uint32_t frame)
{
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 1, 6, device->getProtocol(), device->getRfId(),
                                           static_cast<uint8_t>(device->getDeviceType()),
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true, 9,
                                           RF_MSG_TYPE_CMD, code == 2 ? 2 : 0) != kFillOk) {
        return -1;
    }
    transferMode(m);
    m.payload[0] = code;
    for (int i = 0; i < 4; ++i) {
        m.payload[3 + i] = static_cast<uint8_t>(mask >> (8 * i));
    }
    m.payload[7] = static_cast<uint8_t>(frame);
    m.payload[8] = static_cast<uint8_t>(frame >> 8);
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// A kill is a packet answer with code 2 and an empty mask, queued once; the retry machine is not
// used.
int OVAR1PlusHandler::sendVideoKillMsg(DataUpload &, Device *device)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR1PlusHandler::sendVideoKillMsg: device ID [%d] device type [%x]",
               device->getRfId(), device->getDeviceType());
    return sendVideoPacketResponseMsg(device, 2, 0, 0);
}

int OVAR1PlusHandler::sendVideoGetMsg(Device *device, uint8_t videoId)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " GET VID: device ID [%d] device type [%x] fileId [%d]", device->getRfId(), type,
               videoId);
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 1, 1, device->getProtocol(), device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true, 3,
                                           RF_MSG_TYPE_CMD, videoId == 255 ? 0 : 1) != kFillOk) {
        return -1;
    }
    m.payload[0] = videoId;
    m.payload[1] = 16;
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &m, sizeof m) == 0 ? 0 : -1;
}

// Ends a transfer by closing the GTS. With none open there is nothing to wait for and the result
// is 1; otherwise the session moves to state 4 and waits. A failed close request is just logged,
// since the timer armed here ends the wait in any case.
int OVAR1PlusHandler::videoResultHandler(DataUpload &upload, mdl_ovar_msg_type *, Device *device)
{
    if (isGtsOpen.load() == 0) {
        return 1;
    }
    const uint32_t serial = device->getFullDeviceSerial();
    if (deviceRfMessage_OpenCloseGts(false, device->getRfId(), static_cast<uint8_t>(device->getDeviceType()),
                                     static_cast<uint8_t>(serial & 0xFF), RF_ACTION_KIND_VIDEO) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Gts close failed");
    }
    upload.SetCurrentState(4);
    upload.ArmGtsClosedTimer();
    return 0;
}

// An acknowledged kill closes the GTS just like a finished clip. The null message is fine because
// videoResultHandler does not read it.
int OVAR1PlusHandler::killAckHandler(DataUpload &upload, Device *device)
{
    return videoResultHandler(upload, nullptr, device);
}

int OVAR1PlusHandler::videoTimerTimeoutHandler(DataUpload &upload, void *timer)
{
    if (upload.current == nullptr) {
        return 0;
    }
    const VideoInfo &v = *upload.current;
    // Unlike the common handler, this one does not compare the packet count first: a frame timeout
    // kills the session.
    if (timer != nullptr && timer == upload.frameTimerId()) {
        upload.SendVideoKillToDataUpload(IsPanelArmed() ? 4 : 8);
    } else if (timer != nullptr && timer == upload.gtsClosedTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "GTS was not closed by RF layer appropriately!");
        // The flag must be cleared by hand because the close was not reported; left set, a later
        // videoResultHandler would try to close the GTS again.
        isGtsOpen = 0;
        upload.SendGtsClosedToDataUpload();
    } else if (timer != nullptr && timer == upload.lastPacketTimerId()) {
        // Frames count from 1 on the air, so after 3 complete frames the missing packets are asked
        // for under number 4.
        if (!upload.stopResponding.load() && v.device != nullptr &&
            sendVideoPacketResponseMsg(v.device, 1, v.missingMask, upload.frameCounter + 1u) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendVideoPacketResponseMsg failed");
        }
    } else if (timer != nullptr && timer == upload.killTimerId()) {
        upload.SendKillAckedToDataUpload();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "undentified timer expired");
    }
    return 0;
}

// ---- Ovar2+ ------------------------------------------------------------------------------------

int OVAR2PlusHandler::videoStartSessionHandler(DataUpload &upload, Device *device)
{
    if (upload.current == nullptr) {
        return 0;
    }
    const VideoInfo &v = *upload.current;
    // Security clips are collected frame by frame as in the older protocols. The live view needs
    // no frame buffer or mask, and for any other kind nothing is requested and no timer is armed.
    if (isSecurityClip(v.kind)) {
        return OVAR1CommonHandler::videoStartSessionHandler(upload, device);
    }
    if (v.kind != kClipKindComfort) {
        return 0;
    }
    // The camera is asked for the stream before the start frame is loaded; if that request cannot
    // be built, nothing goes to the stream.
    if (sendGetStreamVideoMsg(device, v.videoId, 0, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendGetStreamVideoMsg failed");
        return -1;
    }
    try {
        std::vector<uint8_t> black(kLiveStartBytes);
        // A file that is absent or empty does not stop the live view, which then begins with the
        // camera's own data. A stream that refuses the frame does, with -6.
        FILE *f = std::fopen(boardenv::path("/customapps/photos/blackh264.264").c_str(), "rb");
        if (f != nullptr) {
            const size_t n = std::fread(black.data(), 1, black.size(), f);
            // A file larger than the buffer is not a start frame: none is sent.
            const bool whole = std::fgetc(f) == EOF && std::ferror(f) == 0;
            std::fclose(f);
            if (!whole) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The live view's start frame does not fit %u bytes, not sent",
                           static_cast<unsigned>(kLiveStartBytes));
            } else if (n > 0 && DataUploadHaxSM::getInstance()->rtspRequest().rtspDataSend(
                                    black.data(), static_cast<uint32_t>(n)) != 0) {
                return -6;
            }
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", e.what());
        return -6;
    }
    upload.SetCurrentState(1);
    upload.ArmFrameTimer(5000);
    return 0;
}

int OVAR2PlusHandler::videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device)
{
    if (upload.current == nullptr) {
        return 0;
    }
    const uint32_t kind = upload.current->kind;
    if (isSecurityClip(kind)) {
        return OVAR1PlusHandler::videoPacketHandler(upload, message, device);
    }
    if (kind != kClipKindComfort) {
        return 0;
    }
    const uint8_t *p = message->payload;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2PlusHandler::videoPacketHandler BlockNum [%d] PacketModification [%x]",
               p[0] | p[1] << 8, p[2]);
    // Live data goes straight to the stream past the three head bytes: lost blocks are not tracked
    // and the camera gets no answer. Each packet the stream accepts rearms the frame timer, so
    // that timer measures the silence since the last one.
    if (DataUploadHaxSM::getInstance()->rtspRequest().rtspDataSend(p + 3, 106) != 0) {
        return -6;
    }
    upload.ArmFrameTimer(5000);
    return 0;
}

int OVAR2PlusHandler::videoTimerTimeoutHandler(DataUpload &upload, void *timer)
{
    if (upload.current == nullptr) {
        return 0;
    }
    const VideoInfo &v = *upload.current;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "OVAR2PlusHandler::videoTimerTimeoutHandler , DevId [%d] VidId [%d]",
               v.device == nullptr ? 0 : v.device->getRfId(), v.videoId);
    // The kill code depends on the kind of clip, 0 for the live view and 802 for a security clip,
    // not on the arming state. The packet timers have no branch here, so a timeout does not ask
    // for missing packets.
    if (timer != nullptr && timer == upload.frameTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "frame timeout");
        if (v.kind == kClipKindComfort || isSecurityClip(v.kind)) {
            upload.SendVideoKillToDataUpload(v.kind == kClipKindComfort ? 0 : 802);
        }
    } else if (timer != nullptr && timer == upload.killTimerId()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "kill ack timeout");
        upload.SendKillAckedToDataUpload();
    }
    return 0;
}

// A stored clip is fetched with 16 packets a block and flags 0; the live view uses the same
// request with 0 and 1.
int OVAR2PlusHandler::sendVideoGetMsg(Device *device, uint8_t videoId)
{
    return sendGetStreamVideoMsg(device, videoId, 16, 0);
}

int OVAR2PlusHandler::sendGetStreamVideoMsg(Device *device, uint8_t videoId, uint8_t packetsPerBlock, uint8_t flags)
{
    const uint8_t type = static_cast<uint8_t>(device->getDeviceType());
    if (flags == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " GET VID: device ID [%d] device type [%x] fileId [%d]", device->getRfId(),
                   type, videoId);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "sendGetStreamVideoMsg: device ID [%d] device type [%x] fileId [%d] PacketsPerBlock [%d] "
                   "StreamingModeEn [%x] ",
                   device->getRfId(), type, videoId, packetsPerBlock, flags);
    }
    const uint32_t serial = device->getFullDeviceSerial();
    mdl_ovar_msg_type m;
    if (deviceRfMessage_FillHeaderMsg2Send(&m, 1, 1, device->getProtocol(), device->getRfId(), type,
                                           static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true, 3,
                                           RF_MSG_TYPE_CMD, 0) != kFillOk) {
        return -1;
    }
    m.payload[0] = videoId;
    m.payload[1] = packetsPerBlock;
    m.payload[2] = flags;
    const auto key = DeviceRfMessageAppRetry::makeKey(device->getRfId(), type, kTokenVideoGet);
    DeviceRfMessageAppRetry *retry = DeviceRfMessageAppRetry::getInstance();
    // The key holds no video id, so a request still being repeated for another clip of this camera
    // has the same key. It is stopped first, so that the old id is not sent on beside the new one.
    retry->StopRetrying(key);
    retry->StartRetrying(m, key, 0, 0, 0, 0, 5, 4, nullptr);
    return 0;
}
