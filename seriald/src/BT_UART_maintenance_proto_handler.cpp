// Maintenance frames of the service tool (UART or Bluetooth): reading and
// checking a frame, the tool's login, acknowledgement, reply and event
// frames, and the frames of filexferd and the IP protocol.
#include "board_seams.h"
#include "filexferd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "seriald.h"
#include "shmem_panelSettings.h"

#include <cstring>
#include <thread>
#include <utility>

namespace {

// The wait in milliseconds given to each read from the port. A frame takes up to three such reads
// (header, payload, tail), and readMaintFrame holds the frame lock during all of them.
constexpr long kFrameByteMs = 120000;
constexpr size_t kMaxWrittenPayload = 255;

// Has neither the checked nor the unchecked bit, so handleFrame would ignore such a frame if it
// came in.
constexpr uint8_t kFlagAckOnly = 0x00;
constexpr uint8_t kFlagNoReply = 0x04;
constexpr uint8_t kFlagNoAck = 0x08;
constexpr uint8_t kFlagChecked = 0x20;
constexpr uint8_t kFlagUnchecked = 0x40;
constexpr uint8_t kFlagRefused = 0x80;
// Both type bits together, 0x20 | 0x40.
constexpr uint8_t kFlagEvent = 0x60;
// The file-transfer flags are a type bit plus kFlagNoAck: 0x28 is checked, 0x48 is unchecked.
constexpr uint8_t kFlagTransferCommand = 0x28;
constexpr uint8_t kFlagTransferAck = 0x48;

constexpr uint32_t kLoginCommand = 8;

struct Pair {
    uint32_t protocol, command;
};
// Protocol and command pairs that are open without a login. The login's own pair has to be in this
// list: validateToolsAuth asks the list first and refuses what is missing before it looks for a
// login.
const Pair kBeforeLogin[] = {{0, 1}, {0, 2}, {0, 3}, {0, 7}, {0, 32}, {3, 2}, {3, 3}, {3, 4}, {3, 5},
                             {3, 6}, {3, 7}, {3, 8}, {4, 6}, {7, 6},  {1, 6}, {2, 6}, {6, 6}};

// Whole seconds, rounded down: 999 ms gives 0. A block that starts then needs the special case in
// passwordAuthHandler, since 0 stands for no block there.
int64_t nowSeconds()
{
    return static_cast<int64_t>(board_monotonicMs() / 1000);
}

// Copies instead of casting because the offset in a message need not be aligned for a 32-bit read.
// The value is in the board's own byte order, unlike the frame fields, which go high byte first.
// The caller makes sure that four bytes are there.
uint32_t u32At(const uint8_t *bytes)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

// Adds the header after the start byte and the payload to 0xFFFF and keeps the low 16 bits. With
// no payload, the bytes 00 01 20 00 01 13 0A 08 add up to 0x47, and 0xFFFF + 0x47 = 0x10046 gives
// 0x0046. The frame must hold at least 9 + payloadLength bytes.
uint16_t maintFrameChecksum(const uint8_t *frame, size_t payloadLength)
{
    uint32_t sum = 0xFFFF;
    for (size_t i = 1; i <= 8 + payloadLength; ++i) {
        sum += frame[i];
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

// Lays out 9 header bytes, the payload, 2 checksum bytes and the end byte, hence length + 12. The
// length field counts one more than the payload: 700 bytes give 701, written as 02 BD, in a frame
// of 712 bytes. readFrame undoes exactly this layout, so the two must change together.
std::vector<uint8_t> buildMaintFrame(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command,
                                     const uint8_t *payload, size_t length)
{
    std::vector<uint8_t> frame(length + 12);
    frame[0] = MAINT_FRAME_START;
    frame[1] = static_cast<uint8_t>((length + 1) >> 8);
    frame[2] = static_cast<uint8_t>(length + 1);
    frame[3] = flags;
    frame[4] = static_cast<uint8_t>(sequence >> 8);
    frame[5] = static_cast<uint8_t>(sequence);
    frame[6] = static_cast<uint8_t>(0x10 + (protocol & 0x0F));
    // Only the low four bits carry the protocol, and readFrame masks the rest away again.
    frame[7] = 0x0A;
    frame[8] = command;
    // Callers pass a null payload with length 0, which memcpy must not be given.
    if (length > 0) {
        std::memcpy(frame.data() + 9, payload, length);
    }
    // Has to come after the header and payload are filled in, because it sums them from the frame
    // itself.
    const uint16_t checksum = maintFrameChecksum(frame.data(), length);
    frame[9 + length] = static_cast<uint8_t>(checksum >> 8);
    frame[10 + length] = static_cast<uint8_t>(checksum);
    frame[11 + length] = MAINT_FRAME_END;
    return frame;
}

bool BT_UART_maintenance_proto_handler::allowedBeforeLogin(uint32_t protocol, uint32_t command)
{
    for (const Pair &p : kBeforeLogin) {
        if (p.protocol == protocol && p.command == command) {
            return true;
        }
    }
    return false;
}

bool BT_UART_maintenance_proto_handler::isLogin(uint32_t protocol, uint32_t command)
{
    return protocol == MAINT_PROTOCOL_AP && command == kLoginCommand;
}

void BT_UART_maintenance_proto_handler::sendMaintFrame(uint8_t flags, uint16_t sequence, uint8_t protocol,
                                                       uint8_t command, const uint8_t *payload, size_t length)
{
    if (length > kMaxWrittenPayload) {
        // The length the tool reads is one byte: a longer reply would arrive
        // cut at a wrong place.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Frame payload of %zu bytes cut to %zu", length, kMaxWrittenPayload);
        length = kMaxWrittenPayload;
    }
    const std::vector<uint8_t> frame = buildMaintFrame(flags, sequence, protocol, command, payload, length);
    // Without a port the frame is dropped silently, and the result of a write is not passed on to
    // the caller.
    if (port_ != nullptr) {
        port_->writeSerialPort(frame.data(), static_cast<unsigned>(frame.size()));
    }
}

// Takes a frame from memory when bytes is given, otherwise from the port, where the start byte
// must already have been consumed. False means that nothing may be used from the frame, even
// though a checksum failure leaves its fields filled in.
bool BT_UART_maintenance_proto_handler::readFrame(const uint8_t *bytes, size_t size, MaintFrame &frame)
{
    // Room for the largest payload the length check below lets through, plus the 12 bytes around
    // it. The start byte is put back so that the offsets match those of buildMaintFrame.
    uint8_t raw[12 + MAINT_PROTO_DATA_SIZE] = {};
    raw[0] = MAINT_FRAME_START;
    size_t at = 0;
    // From memory: the bytes after the start byte (a leading start byte is
    // skipped: no header begins with it).
    if (bytes != nullptr && size > 0 && bytes[0] == MAINT_FRAME_START) {
        ++bytes;
        --size;
    }
    // Delivers all n bytes or fails. From memory it never reads beyond size, and a short read from
    // the port ends the whole frame.
    auto take = [&](uint8_t *out, size_t n) {
        if (bytes != nullptr) {
            if (at + n > size) {
                return false;
            }
            std::memcpy(out, bytes + at, n);
            at += n;
            return true;
        }
        return port_ != nullptr && port_->readSerialPort(out, static_cast<unsigned>(n), kFrameByteMs) == n;
    };
    if (!take(raw + 1, 8)) {
        return false;
    }
    const size_t declared = static_cast<size_t>(raw[1]) << 8 | raw[2];
    // The test for zero comes first because declared is unsigned: 0 - 1 would wrap to a huge
    // number. This check must also stand before the next reads, which write into raw by this
    // length.
    if (declared < 1 || declared - 1 > MAINT_PROTO_DATA_SIZE) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad frame size (%d)", static_cast<int>(declared) - 1);
        return false;
    }
    const size_t n = declared - 1;
    if ((n > 0 && !take(raw + 9, n)) || !take(raw + 9 + n, 3)) {
        return false;
    }
    frame.flags = raw[3];
    frame.sequence = static_cast<uint16_t>(raw[4] << 8 | raw[5]);
    frame.protocol = raw[6] & 0x0F;
    frame.command = raw[8];
    frame.payload.assign(raw + 9, raw + 9 + n);
    frame.checksum = static_cast<uint16_t>(raw[9 + n] << 8 | raw[10 + n]);
    frame.end = raw[11 + n];
    if (frame.checksum != maintFrameChecksum(raw, n)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Frame of protocol %d command %d dropped: checksum 0x%04x, expected 0x%04x",
                   frame.protocol, frame.command, frame.checksum, maintFrameChecksum(raw, n));
        return false;
    }
    return true;
}

// The entry point for one frame, read and handled under the frame lock. Closing the tool bench and
// the session is only noted there and done after the lock is released.
void BT_UART_maintenance_proto_handler::readMaintFrame(const uint8_t *bytes, size_t size)
{
    bool close = false;
    bool loggedOut = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxReadMaintFrame);
        MaintFrame frame;
        if (!readFrame(bytes, size, frame)) {
            return;
        }
        // The port's parser ends such a login on time; this holds also while
        // no UART session runs (a Bluetooth tool after a close).
        if (loggedIn_ && board_monotonicMs() - lastActivityMs_.load() >= kSerialdQuietMs) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "No frame of the service tool for 2 hours: its login ends");
            loggedOut = endLoginLocked();
        }
        // Any frame with a good checksum counts as activity, even one that handleFrame then
        // ignores or refuses.
        noteToolActivity();
        close = handleFrame(frame);
        // Picks up a logout made while the frame was handled and clears the mark, so that the next
        // frame does not report it again. The |= keeps a login ended by the quiet period above.
        loggedOut |= std::exchange(loginEnded_, false);
    }
    if (loggedOut) {
        PG90_proto_handler::getInstance().closeToolBench();
    }
    // Outside the frame lock: the close waits for the other session thread,
    // which may be waiting for that lock.
    if (close && port_ != nullptr) {
        port_->closeSession();
    }
}

// Returns 0 to go on, 1 for a command that needs a login, and 2 for a login during the block. Runs
// under the frame lock, before the command is carried out.
int BT_UART_maintenance_proto_handler::validateToolsAuth(const Maint_proto_data &request)
{
    if (loggedIn_) {
        return 0;
    }
    if (!allowedBeforeLogin(request.protocol, request.command)) {
        return 1;
    }
    if (isLogin(request.protocol, request.command)) {
        if (blockStart_ != 0 && nowSeconds() - blockStart_ < kBlockSeconds) {
            return 2;
        }
        // The block has run out, so counting starts afresh. If the count stayed at 5, the next
        // wrong password would make it 6, and the test for exactly 5 in passwordAuthHandler would
        // never start another block.
        if (wrongPasswords_ > 4) {
            wrongPasswords_ = 0;
            blockStart_ = 0;
        }
    }
    return 0;
}

// Updates the login state from the result of a checked command. It is the only place here that
// sets loggedIn_, and handleFrame calls it before it answers, so the state already holds when the
// tool gets its reply.
void BT_UART_maintenance_proto_handler::passwordAuthHandler(uint32_t status, const Maint_proto_data &request)
{
    if (isLogin(request.protocol, request.command)) {
        if (status == TEST_MAINT_WRONG_PASSWORD) {
            // The first four wrong passwords only count; the fifth starts the block.
            if (++wrongPasswords_ == 5) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Start Bloking for 5 min");
                blockStart_ = nowSeconds();
                if (blockStart_ == 0) {
                    blockStart_ = 1; // 0 means no block
                }
            }
        } else if (status == TEST_SUCCESS) {
            wrongPasswords_ = 0;
            blockStart_ = 0;
            loggedIn_ = true;
        }
    }
    // Applies to any command that reports a logout, not only to the login. endLoginLocked stands
    // first in the expression so that it runs even when loginEnded_ is already set.
    if (status == TEST_MAINT_LOGGED_OUT) {
        loginEnded_ = endLoginLocked() || loginEnded_;
    }
}

// Lifts a password block at once and leaves an existing login as it is.
void BT_UART_maintenance_proto_handler::toolAuthOpenLock()
{
    std::lock_guard<std::mutex> lock(m_mtxReadMaintFrame);
    wrongPasswords_ = 0;
    blockStart_ = 0;
}

// The caller must hold the frame lock. Returns true only if a login was open, so a second call
// neither reports nor cancels anything again.
bool BT_UART_maintenance_proto_handler::endLoginLocked()
{
    // The next tool chooses its protocol again, as at start.
    gCurrentProtocol = 0;
    if (!loggedIn_.exchange(false)) {
        return false;
    }
    if (std::exchange(transferUsed_, false)) {
        // A read or write left open would go on for whoever answers next: it
        // is cancelled as the tool would cancel it (command 1 of protocol 6).
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The service tool's file transfer is cancelled with its login");
        Maint_proto_data cancel{};
        cancel.protocol = MAINT_PROTOCOL_UDP;
        cancel.command = FT_CANCEL;
        run_command(0, cancel, nullptr);
    }
    return true;
}

// Takes the frame lock itself, so it must not be called with that lock held. The message and the
// closing of the bench follow even when no tool was logged in.
void BT_UART_maintenance_proto_handler::toolSessionEnded()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxReadMaintFrame);
        if (endLoginLocked()) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The service tool's session ended: logged out");
        }
    }
    processMaintProtoMsgCmd("MAINT_PROTO_0x00_CMD_CODE_0xE2");
    PG90_proto_handler::getInstance().closeToolBench();
}

void BT_UART_maintenance_proto_handler::noteToolActivity()
{
    lastActivityMs_ = board_monotonicMs();
}

// Carries out one frame under the frame lock and sends its answers. True asks readMaintFrame to
// close the session, which cannot be done in here because of the lock.
bool BT_UART_maintenance_proto_handler::handleFrame(const MaintFrame &frame)
{
    Maint_proto_data request{};
    request.protocol = frame.protocol;
    request.command = frame.command;
    if (!frame.payload.empty()) {
        std::memcpy(request.data, frame.payload.data(), frame.payload.size());
    }
    request.length = static_cast<uint32_t>(frame.payload.size());
    const bool checked = (frame.flags & kFlagChecked) != 0;
    const bool unchecked = (frame.flags & kFlagUnchecked) != 0;
    // A frame with neither bit, such as a plain acknowledgement, asks for nothing. If both bits
    // are set, the frame is treated as checked.
    if (!checked && !unchecked) {
        return false;
    }
    TEST_RESULT result{};
    if (!checked) {
        // An unchecked frame skips the checks and answers: only a logged-in
        // tool's frames (the file transfer's acknowledgements among them) and
        // the commands open before login may come that way, and never the
        // login itself, whose wrong passwords count only in a checked frame.
        if (isLogin(frame.protocol, frame.command) ||
            (!loggedIn_ && !allowedBeforeLogin(frame.protocol, frame.command))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unchecked frame of protocol %d command %d refused", frame.protocol,
                       frame.command);
            return false;
        }
        if (frame.protocol == MAINT_PROTOCOL_UDP) {
            // The tool's acknowledgement of a file-transfer command: the
            // acknowledged command goes ahead of its data, for filexferd.
            if (frame.payload.size() + 1 > MAINT_PROTO_DATA_SIZE) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad frame size (%d)", static_cast<int>(frame.payload.size()) + 1);
                return false;
            }
            // Command 5 with payload AA BB becomes command 0 with data 05 AA BB and length 3. The
            // extra byte is why the size is tested again above.
            request.data[0] = static_cast<uint8_t>(frame.command);
            if (!frame.payload.empty()) {
                std::memcpy(request.data + 1, frame.payload.data(), frame.payload.size());
            }
            request.length += 1;
            request.command = 0;
        }
        result = run_command(0, request, nullptr);
    } else {
        // Protocol 0 is exempt, so it gets through whatever the current protocol is.
        if (frame.protocol != 0 && static_cast<int>(frame.protocol) != gCurrentProtocol) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't switch to protocol %d because current is %d", frame.protocol,
                       gCurrentProtocol);
            sendMaintFrame(kFlagRefused, frame.sequence, frame.protocol, frame.command, nullptr, 0);
            return false;
        }
        const int auth = validateToolsAuth(request);
        if (auth == 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Protocol %d Command %d isn't verified", frame.protocol, frame.command);
            sendMaintFrame(kFlagRefused, frame.sequence, frame.protocol, frame.command, nullptr, 0);
            return false;
        }
        if (auth == 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Password Auth Block");
            // A login during the block never reaches run_command. The tool still gets the usual
            // acknowledgement and reply unless its flags decline them.
            if ((frame.flags & kFlagNoAck) == 0) {
                sendMaintFrame(kFlagAckOnly, frame.sequence, frame.protocol, frame.command, nullptr, 0);
            }
            if ((frame.flags & kFlagNoReply) == 0) {
                const uint8_t blocked[2] = {1, 1};
                sendMaintFrame(static_cast<uint8_t>(kFlagUnchecked | (frame.flags & kFlagNoAck)), frame.sequence,
                               frame.protocol, 8, blocked, sizeof blocked);
            }
            return false;
        }
        // Remembers that there may be a transfer for endLoginLocked to cancel. Selecting alone
        // does not count as one.
        if (frame.protocol == MAINT_PROTOCOL_UDP && frame.command != FT_SELECT) {
            transferUsed_ = true;
        }
        Maint_proto_data reply{};
        result = run_command(0, request, nullptr, &reply);
        passwordAuthHandler(result.TEST_STATUS, request);
        // These commands get neither acknowledgement nor reply here: forwardFrameToPC sends them
        // later under the sequence kept below. Command 6 is answered at once, except on QUBP.
        const bool laterFromFilexferd = frame.protocol == MAINT_PROTOCOL_UDP &&
                                        (frame.command != 6 || getProductCodename() == PRODUCT_CODENAME_QUBP);
        if (laterFromFilexferd) {
            lastSequence_ = frame.sequence;
        } else {
            if ((frame.flags & kFlagNoAck) == 0) {
                sendMaintFrame(kFlagAckOnly, frame.sequence, frame.protocol, frame.command, nullptr, 0);
            }
            // The acknowledgement has gone out, but the reply comes later through
            // forwardIPFrameToPC, which needs this sequence number.
            if (frame.protocol == MAINT_PROTOCOL_IP && result.TEST_STATUS == TEST_MAINT_WAIT_TRIGGER) {
                lastSequence_ = frame.sequence;
            } else if ((frame.flags & kFlagNoReply) == 0) {
                std::vector<uint8_t> payload;
                if ((frame.protocol == MAINT_PROTOCOL_CP || frame.protocol == MAINT_PROTOCOL_AP) &&
                    frame.command == 7) {
                    if (vtldb_getBaudRateChanged() != 0) {
                        UartSerialPort_mgr *port = dynamic_cast<UartSerialPort_mgr *>(port_);
                        // A separate thread does the waiting, so that the reply below can go out
                        // before the speed changes. With a port that is not a UART the cast gives
                        // null and nothing is restarted.
                        std::thread([port] {
                            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sleep 1.5 sec before Restarting process SERIALD for "
                                                            "BaudRate change");
                            board_sleepMs(1500);
                            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Restarting process SERIALD for BaudRate change");
                            if (port != nullptr) {
                                port->changeBaudRate();
                            }
                        }).detach();
                    } else {
                        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The baud rate was not changed");
                    }
                }
                const size_t length = reply.length < MAINT_PROTO_DATA_SIZE ? reply.length : MAINT_PROTO_DATA_SIZE;
                switch (frame.protocol) {
                case MAINT_PROTOCOL_IP:
                case MAINT_PROTOCOL_RBP:
                case MAINT_PROTOCOL_UDP:
                case MAINT_PROTOCOL_MP:
                    // Two status bytes go ahead of the data: result code 0 gives 01 00, result
                    // code 5 gives 00 05.
                    payload.push_back(reply.resultCode == 0 ? 1 : 0);
                    payload.push_back(static_cast<uint8_t>(reply.resultCode));
                    if (frame.protocol == MAINT_PROTOCOL_UDP) {
                        lastSequence_ = frame.sequence;
                    }
                    break;
                // The other protocols get no status bytes, but their reply is still sent below
                // with the data alone.
                default:
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unknown protocol (%d) error", frame.protocol);
                    break;
                }
                payload.insert(payload.end(), reply.data, reply.data + length);
                sendMaintFrame(static_cast<uint8_t>(kFlagUnchecked | (frame.flags & kFlagNoAck)), frame.sequence,
                               static_cast<uint8_t>(reply.protocol), static_cast<uint8_t>(reply.command),
                               payload.data(), payload.size());
            }
        }
    }
    // Reached by checked and unchecked frames alike, after any answer to the frame. The event
    // travels inside the result's data and is numbered by its own counter, not by the tool's
    // sequence.
    if (result.TEST_STATUS == TEST_MAINT_EVENT) {
        Maint_proto_data event{};
        std::memcpy(&event, result.data, sizeof event);
        const size_t length = event.length < MAINT_PROTO_DATA_SIZE ? event.length : MAINT_PROTO_DATA_SIZE;
        sendMaintFrame(kFlagEvent, ++eventCounter_, static_cast<uint8_t>(event.protocol),
                       static_cast<uint8_t>(event.command), event.data, length);
    }
    return result.TEST_STATUS == TEST_MAINT_RESET_REQUIRED ||
           (result.TEST_STATUS == TEST_MAINT_LOGGED_OUT && getProductCodename() == PRODUCT_CODENAME_XEL);
}

// Sends a file-transfer message on to the tool, either as the answer to its last command or as a
// new command. Messages too short for the fixed offsets are dropped.
void BT_UART_maintenance_proto_handler::forwardFrameToPC(const uint8_t *message, size_t size)
{
    if (size < SICC_MSG_SIZE) {
        return;
    }
    const uint32_t command = u32At(message + SICC_MSG_COMMAND_AT);
    const uint32_t word = u32At(message + SICC_MSG_LENGTH_AT);
    // The length word counts one more than the data: 11 means 10 bytes, and both 0 and 1 mean
    // none. Testing for 0 first keeps the subtraction from wrapping.
    const size_t length = word < 1 ? 0 : (word - 1 < MAINT_PROTO_DATA_SIZE ? word - 1 : MAINT_PROTO_DATA_SIZE);
    const uint8_t protocol = static_cast<uint8_t>(u32At(message + SICC_MSG_PROTOCOL_AT));
    // Bit 7 marks an acknowledgement: 0x85 goes out as command 5 under the sequence handleFrame
    // kept. Without the bit it is a new command and takes the next number, so 7 becomes 8.
    if (command & 0x80) {
        sendMaintFrame(kFlagTransferAck, lastSequence_, protocol, static_cast<uint8_t>(command & 0x7F),
                       message + SICC_MSG_DATA_AT, length);
    } else {
        ++lastSequence_;
        sendMaintFrame(kFlagTransferCommand, lastSequence_, protocol, static_cast<uint8_t>(command),
                       message + SICC_MSG_DATA_AT, length);
    }
}

// Sends the late reply of an IP command under the sequence handleFrame kept, without advancing it.
// Other protocols and commands outside the list are dropped silently.
void BT_UART_maintenance_proto_handler::forwardIPFrameToPC(const uint8_t *message, size_t size)
{
    if (size < SICC_MSG_SIZE) {
        return;
    }
    const uint32_t protocol = u32At(message + SICC_MSG_PROTOCOL_AT);
    const uint32_t command = u32At(message + SICC_MSG_COMMAND_AT);
    static const uint32_t kForwarded[] = {1, 85, 87, 96, 97, 98};
    bool forwarded = false;
    for (uint32_t c : kForwarded) {
        forwarded |= c == command;
    }
    if (protocol != MAINT_PROTOCOL_IP || !forwarded) {
        return;
    }
    // Unlike in forwardFrameToPC, the word is used here as the plain number of data bytes, with
    // nothing subtracted.
    const uint32_t word = u32At(message + SICC_MSG_LENGTH_AT);
    sendMaintFrame(kFlagUnchecked, lastSequence_, static_cast<uint8_t>(protocol), static_cast<uint8_t>(command),
                   message + SICC_MSG_DATA_AT, word < MAINT_PROTO_DATA_SIZE ? word : MAINT_PROTO_DATA_SIZE);
}
