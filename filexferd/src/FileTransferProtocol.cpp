// The protocol object, the frame and its builders, the file types and the
// firmware targets.
#include "FileTransferProtocol.h"

#include "board_seams.h"
#include "boardenv.h"
#include "filexferd.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "vtlutils_names.h"
#include "vtlutils_sysfiles.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns queue messages into frames, hands each frame to the command object of its code and sends
// the panel's own frames out through Write. The command objects hold no data of their own: they
// share the public fields of the protocol object, such as the open files, the counters and the
// record maps. A command frame first makes its command current and then runs it, while an
// acknowledgement goes to whichever command is current at that moment. Beneath this lie the file
// wrappers, which retry short reads and writes, and the lookups from file types and firmware
// targets to paths.
constexpr const char *kSourceName = "src/FileTransferProtocol";
// In the bits of Flag: 0x28 is command and noAck, 0x40 acknowledge alone, 0x20 command alone, 0x2C
// command, noAck and noReply, 0x48 acknowledge and noAck. Read and Write choose their way by the
// command and acknowledge bits only.
constexpr uint8_t kFlagsToolCommand = 0x28;
constexpr uint8_t kFlagsToolCack = 0x40;
constexpr uint8_t kFlagsCommand = 0x20;
constexpr uint8_t kFlagsCommandNoCack = 0x2C;
constexpr uint8_t kFlagsResponse = 0x48;
constexpr uint16_t kPanelSequence = 30;

// Decides how frameFromQueueMessage reads a message: a code listed here is a command with pure
// data, any other code means an acknowledgement whose first byte names the acknowledged command.
bool isToolCommand(uint16_t command)
{
    switch (command) {
    case FT_CANCEL:
    case FT_READ:
    case FT_WRITE:
    case FT_SELECT:
    case FT_TRANSFER_SEGMENT:
    case FT_RECORD:
    case FT_GET_CRC_BITS:
    case FT_POST_OPERATION:
        return true;
    default:
        return false;
    }
}

Frame panelCommand(uint8_t flags, uint8_t command, const std::vector<uint8_t> &data)
{
    Frame frame;
    frame.flags.SetFlags(flags);
    frame.command = command;
    frame.data = data;
    // The length field counts the command byte too: three data bytes give 4.
    frame.length = static_cast<uint16_t>(data.size() + 1);
    frame.sequence = kPanelSequence;
    return frame;
}

struct Target {
    uint8_t target;
    uint8_t deviceType; // RF_API_DEV_TYPE_E
    // Tells apart targets that share a device type, and so an image path: 28 and 32 are both
    // DANALOCK, with 0 and 2 here.
    uint32_t updateFileType;
};

// The tool's firmware targets. The image of a device type lives in the
// update's folder of that type (libbasics), named after the folder
// ("/customapps/versions/danalock/Danalock.vtl"); a type the update has no
// folder for (Qmv) has no image, so its target is refused.
constexpr Target kTargets[] = {
    {4, RF_API_DEV_TYPE_QMV, 0},       {8, RF_API_DEV_TYPE_QMVE, 0}, {9, RF_API_DEV_TYPE_UX3, 0},
    {10, RF_API_DEV_TYPE_LQ5, 0},      {11, RF_API_DEV_TYPE_JY2, 0}, {12, RF_API_DEV_TYPE_TRUX, 0},
    {13, RF_API_DEV_TYPE_WYL, 0},      {16, RF_API_DEV_TYPE_CVO, 0}, {20, RF_API_DEV_TYPE_WQ, 0},
    {23, RF_API_DEV_TYPE_ZURK, 0},     {26, RF_API_DEV_TYPE_FOG, 0}, {27, RF_API_DEV_TYPE_QMVEP, 0},
    {28, RF_API_DEV_TYPE_DANALOCK, 0}, {29, RF_API_DEV_TYPE_JY5, 0}, {31, RF_API_DEV_TYPE_QMVEP, 3},
    {32, RF_API_DEV_TYPE_DANALOCK, 2}, {33, RF_API_DEV_TYPE_JY5, 1},
};
constexpr uint8_t kPanelTarget = 0;
constexpr const char *kPanelPackage = "/customapps/versions/cp_upgrade/boot_package.tgz";
constexpr const char *kPanelPackageName = "boot_package.tgz";
constexpr uint8_t kNoDeviceType = 255;

// The result points into the constant table, so it stays valid; null means an unknown target. The
// panel's own target 0 is not in the table, so callers that treat it specially test for it first.
const Target *targetOf(uint8_t target)
{
    for (const Target &t : kTargets) {
        if (t.target == target) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace

// ---- Flag and Frame ------------------------------------------------------------------

void Flag::SetFlags(uint8_t byte)
{
    refused = (byte & 0x80) != 0;
    acknowledge = (byte & 0x40) != 0;
    command = (byte & 0x20) != 0;
    bit4 = (byte & 0x10) != 0;
    noAck = (byte & 0x08) != 0;
    noReply = (byte & 0x04) != 0;
    bit1 = (byte & 0x02) != 0;
    bit0 = (byte & 0x01) != 0;
}

uint8_t Flag::getFlagByte() const
{
    // The exact inverse of SetFlags: all eight bits are kept, so a byte set there comes back
    // unchanged.
    return static_cast<uint8_t>((refused ? 0x80 : 0) | (acknowledge ? 0x40 : 0) | (command ? 0x20 : 0) |
                                (bit4 ? 0x10 : 0) | (noAck ? 0x08 : 0) | (noReply ? 0x04 : 0) | (bit1 ? 0x02 : 0) |
                                (bit0 ? 0x01 : 0));
}

bool frameFromQueueMessage(uint16_t command, const uint8_t *data, uint32_t length, Frame &out)
{
    // Starting from a fresh Frame keeps data and flags of an earlier message out of a reused
    // object.
    out = Frame{};
    if (isToolCommand(command)) {
        out.flags.SetFlags(kFlagsToolCommand);
        out.command = static_cast<uint8_t>(command);
        out.data.assign(data, data + length);
        out.length = static_cast<uint16_t>(length + 1);
        return true;
    }
    out.flags.SetFlags(kFlagsToolCack);
    // No + 1 here, since the message already counts the command code: {7, 1, 0} becomes command 7
    // with two data bytes and length 3.
    out.length = static_cast<uint16_t>(length);
    // Guards data[0] below; out then has its flags set but names no command.
    if (length < 1) {
        return false;
    }
    out.command = data[0];
    out.data.assign(data + 1, data + length);
    return true;
}

// ---- Parser --------------------------------------------------------------------------

Frame Parser::BuildCommand(uint8_t command, const std::vector<uint8_t> &data) const
{
    return panelCommand(kFlagsCommand, command, data);
}

Frame Parser::BuildCommand(uint8_t command) const
{
    return BuildCommand(command, {});
}

Frame Parser::BuildCommandNoCack(uint8_t command, const std::vector<uint8_t> &data) const
{
    return panelCommand(kFlagsCommandNoCack, command, data);
}

Frame Parser::BuildResponse(const Frame &request) const
{
    return BuildResponse(request, std::vector<uint8_t>{});
}

Frame Parser::BuildResponse(const Frame &request, const std::vector<uint8_t> &payload) const
{
    Frame frame;
    frame.flags.SetFlags(kFlagsResponse);
    // The response repeats the request's sequence, whereas the panel's own commands carry the
    // fixed kPanelSequence.
    frame.sequence = request.sequence;
    frame.protocol = request.protocol;
    frame.reserved = request.reserved;
    frame.command = request.command;
    // Built by push_back: GCC 12 warns falsely on an insert into a vector
    // made from a brace list.
    frame.data.reserve(payload.size() + 2);
    // A success starts with 1 and FT_ERROR_NONE, ahead of any payload. Write takes the error code
    // from the second of these bytes, so their order matters.
    frame.data.push_back(1);
    frame.data.push_back(FT_ERROR_NONE);
    for (uint8_t b : payload) {
        frame.data.push_back(b);
    }
    // Two status bytes and the command byte come on top of the payload: four payload bytes give 7.
    frame.length = static_cast<uint16_t>(payload.size() + 3);
    return frame;
}

Frame Parser::BuildResponse(const Frame &request, ErrorCode error) const
{
    Frame frame = BuildResponse(request);
    // Replaces the success bytes altogether: 0 in front, then the error code. The length is these
    // two bytes plus the command.
    frame.data = {0, static_cast<uint8_t>(error)};
    frame.length = 3;
    return frame;
}

std::vector<uint8_t> Parser::GetCrc(const std::vector<uint8_t> &bytes) const
{
    uint16_t sum = 0xFFFF;
    // Leaves out the start byte and the last three, which are the two checksum places and the end
    // byte. Written as i + 3 < size, since size - 3 would wrap around for a shorter vector. The
    // sum is kept to 16 bits: 0xFFFF plus a single byte 2 gives 0x0001.
    for (size_t i = 1; i + 3 < bytes.size(); ++i) {
        sum = static_cast<uint16_t>(sum + bytes[i]);
    }
    return {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)};
}

std::vector<uint8_t> Parser::BuildMessage(const Frame &frame) const
{
    // Length and sequence go high byte first here, unlike the record number in
    // TransferRecord::toFrame.
    const uint8_t head[] = {0x7E,
                            static_cast<uint8_t>(frame.length >> 8),
                            static_cast<uint8_t>(frame.length),
                            frame.flags.getFlagByte(),
                            static_cast<uint8_t>(frame.sequence >> 8),
                            static_cast<uint8_t>(frame.sequence),
                            static_cast<uint8_t>(frame.protocol | 0x10),
                            frame.reserved,
                            frame.command};
    std::vector<uint8_t> message;
    message.reserve(sizeof head + frame.data.size() + 3);
    for (uint8_t b : head) {
        message.push_back(b);
    }
    for (uint8_t b : frame.data) {
        message.push_back(b);
    }
    // Two places for the checksum and the end byte. They must be there before GetCrc runs, because
    // it skips the last three bytes whatever they hold.
    for (uint8_t b : {0, 0, 0x7B}) {
        message.push_back(b);
    }
    const std::vector<uint8_t> crc = GetCrc(message);
    // GetCrc returns the low byte first and the frame wants the high byte first, hence the swap.
    // Without data the message has 12 bytes, and the checksum lands at 9 and 10.
    message[message.size() - 3] = crc[1];
    message[message.size() - 2] = crc[0];
    return message;
}

Frame TransferRecord::toFrame(const Parser &parser) const
{
    std::vector<uint8_t> data;
    data.reserve(bytes.size() + 3);
    data.push_back(segment);
    // Low byte first: record 513 (0x0201) goes out as 0x01, 0x02.
    data.push_back(static_cast<uint8_t>(number));
    data.push_back(static_cast<uint8_t>(number >> 8));
    for (uint8_t b : bytes) {
        data.push_back(b);
    }
    return parser.BuildCommandNoCack(FT_RECORD, data);
}

// ---- Files -----------------------------------------------------------------------------

void removeSystemFile(const std::string &systemPath)
{
    unlink(boardenv::path(systemPath).c_str());
}

int createFresh(const std::string &systemPath, mode_t mode)
{
    return vtlutils_createFresh(systemPath.c_str(), mode);
}

int ByteWriter::open(const std::string &path, mode_t mode)
{
    // Releases a file still held, so that its descriptor is not lost when fd_ is overwritten.
    close();
    fd_ = createFresh(path, mode);
    // errno is read right after the failed call; a call put in between could change it.
    return fd_ >= 0 ? 0 : errno;
}

// Repeats until every byte is written, since one ::write may take only part: if 400 of 700 bytes
// go, the next round offers the other 300. An interrupted call is tried again, while an error or a
// count of 0 ends it with false, and what was written by then stays in the file. A closed writer
// gives false even for an empty vector.
bool ByteWriter::write(const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

void ByteWriter::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the writer closed, so the destructor or a later open does not close the same
        // descriptor number again.
        fd_ = -1;
    }
}

void ByteReader::adopt(int fd)
{
    // Also clears ended_, so the adopted file starts out good().
    close();
    fd_ = fd;
}

// Gathers short reads until size is reached or the file gives no more; bytes read before the end
// or an error are still returned. The end shows only when a read comes short: a 20-byte file read
// 10 at a time leaves good() true after the second read, and the third returns 0 and clears it.
size_t ByteReader::read(uint8_t *buffer, size_t size)
{
    size_t done = 0;
    while (good() && done < size) {
        const ssize_t n = ::read(fd_, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ended_ = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

void ByteReader::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    ended_ = false;
}

const char *fileTypeName(uint32_t type)
{
    switch (type) {
    case FT_FILE_CONFIGURATION:
        return "CONFIGURATION";
    case FT_FILE_BOOT:
        return "BOOT";
    case FT_FILE_SYSTEM_LOG:
        return "SYSTEM_LOG";
    case FT_FILE_CLIENT_PUBLIC_KEY_CERTIFICATE:
        return "CLIENT_PUBLIC_KEY_CERTIFICATE";
    case FT_FILE_CA_CERTIFICATE:
        return "CA_CERTIFICATE";
    case FT_FILE_CLIENT_PRIVATE_KEY_CERTIFICATE:
        return "CLIENT_PRIVATE_KEY_CERTIFICATE";
    case FT_FILE_DEVEL_LOG:
        return "DEVEL_LOG";
    case FT_FILE_PUBLIC_CA_JSON_STRUCTURE:
        return "PUBLIC_CA_JSON_STRUCTURE";
    case FT_FILE_CERTIFICATES_JSON_STRUCTURE:
        return "CERTIFICATES_JSON_STRUCTURE";
    case FT_FILE_RF_ALL_DEVICES_STATUS_JSON_FILE:
        return "RF_ALL_DEVICES_STATUS_JSON_FILE";
    default:
        return "Unknown file type";
    }
}

namespace {

// The file of a type both ways (types 2 and 11 differ by direction).
std::string commonFileOf(uint32_t type)
{
    switch (type) {
    case FT_FILE_CONFIGURATION:
        return FT_CONFIG_FILE;
    case FT_FILE_SYSTEM_LOG:
    case FT_FILE_DEVEL_LOG:
        return "/tmp/log4cplus.log";
    case FT_FILE_CLIENT_PUBLIC_KEY_CERTIFICATE:
        return "/tmp/PUBLIC_KEY.bin";
    case FT_FILE_CA_CERTIFICATE:
        return "/tmp/CA_CERTIFICATE.bin";
    case FT_FILE_CLIENT_PRIVATE_KEY_CERTIFICATE:
        return "/tmp/PRIVATE_KEY.bin";
    case FT_FILE_PUBLIC_CA_JSON_STRUCTURE:
        return "/tmp/CA_CERTIFICATES.json";
    case FT_FILE_CERTIFICATES_JSON_STRUCTURE:
        return "/tmp/PRIV_PUB_KEYS.json";
    // An empty path stands for no file, which FTWrite answers with a refusal. BOOT and the
    // devices' status end up here too, as writeFileOf and readFileOf deal with them on their own.
    default:
        return "";
    }
}

} // namespace

std::string writeFileOf(uint32_t type, uint8_t target)
{
    // Only a BOOT file depends on the target; for other types it is ignored.
    return type == FT_FILE_BOOT ? convertToolsDeviceType2DeviceFullPath(target) : commonFileOf(type);
}

std::string readFileOf(uint32_t type)
{
    switch (type) {
    case FT_FILE_BOOT:
        // A read takes no target into account: BOOT is always the panel's own package.
        return kPanelPackage;
    case FT_FILE_RF_ALL_DEVICES_STATUS_JSON_FILE:
        return "/tmp/Rf-All-Devices-Status.json";
    default:
        return commonFileOf(type);
    }
}

bool holdsPrivateKey(const std::string &path)
{
    // Compares whole paths, and FTWrite picks mode 0600 or 0644 by the answer. A key file under a
    // new name must be added here, or it is created readable by others.
    return path == "/tmp/PRIVATE_KEY.bin" || path == "/tmp/PRIV_PUB_KEYS.json" || path == "/tmp/keyPem.bin";
}

// Builds the image path from the update's folder: in "/customapps/versions/danalock/" the name
// between the last two slashes is "danalock", its first letter is raised, and the result is
// "/customapps/versions/danalock/Danalock.vtl". An empty string means there is no image.
std::string convertToolsDeviceType2DeviceFullPath(uint8_t target)
{
    if (target == kPanelTarget) {
        return kPanelPackage;
    }
    const Target *t = targetOf(target);
    if (t == nullptr) {
        return "";
    }
    std::string folder = vtlutils_getRsuFolder(t->deviceType);
    if (folder.empty() || folder.back() != '/') {
        return ""; // no folder of the update: no image
    }
    // The search starts before the closing slash and so finds the one ahead of the name. If there
    // is none, npos + 1 wraps to 0 and the name starts at the front.
    const size_t start = folder.find_last_of('/', folder.size() - 2) + 1;
    std::string name = folder.substr(start, folder.size() - 1 - start);
    // A folder of "/" alone leaves no name, and name[0] below needs at least one character.
    if (name.empty()) {
        return "";
    }
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return folder + name + ".vtl";
}

std::string convertToolsDeviceType2DeviceFileName(uint8_t target)
{
    // The panel's package goes by its bare name, every other target by its full path.
    return target == kPanelTarget ? kPanelPackageName : convertToolsDeviceType2DeviceFullPath(target);
}

uint8_t convertToolsDeviceType2DevMgrDeviceType(uint8_t target)
{
    if (target == kPanelTarget) {
        // The panel itself gives the unknown type, an unlisted target 255, so callers can tell the
        // two apart.
        return RF_API_DEV_TYPE_UNKNOWN;
    }
    const Target *t = targetOf(target);
    return t != nullptr ? t->deviceType : kNoDeviceType;
}

uint32_t convertToolsDeviceType2UpdateFileType(uint8_t target)
{
    const Target *t = targetOf(target);
    // 0 is also the value of most listed targets, so it does not show that a target is unknown.
    return t != nullptr ? t->updateFileType : 0;
}

// ---- FileTransferProtocol ------------------------------------------------------------

FileTransferProtocol::FileTransferProtocol()
{
    // Each object keeps a reference to this protocol object, which therefore cannot be copied.
    // FT_READ has to be among the codes: currentCode_ starts there, and current() throws for a
    // code without an object.
    commands_[FT_CANCEL] = std::make_unique<FTCancel>(*this);
    commands_[FT_READ] = std::make_unique<FTRead>(*this);
    commands_[FT_TRANSFER_SEGMENT] = std::make_unique<FTTransferSegment>(*this);
    commands_[FT_RECORD] = std::make_unique<FTRecord>(*this);
    commands_[FT_GET_CRC_BITS] = std::make_unique<FTGetCRCBits>(*this);
    commands_[FT_POST_OPERATION] = std::make_unique<FTPostOperation>(*this);
    commands_[FT_WRITE] = std::make_unique<FTWrite>(*this);
}

FileTransferProtocol::~FileTransferProtocol() = default;

void FileTransferProtocol::Read(const Frame &frame)
{
    lastFrame = frame;
    if (frame.flags.command || !frame.flags.acknowledge) {
        // Must come before current(), which looks the object up by the code set here.
        SwitchToCommand(frame.command);
        current().HandleCommand(frame);
        return;
    }
    Log("Got Ack for cmd: " + std::to_string(frame.command));
    // An acknowledgement changes no state here, so a command that waits for one has to be still
    // current when it arrives.
    current().HandleCack(frame);
}

void FileTransferProtocol::Write(const Frame &frame)
{
    // The trace: the frame's header and its size; the data stay out of it
    // (records carry key files and the configuration).
    const std::vector<uint8_t> message = parser.BuildMessage(frame);
    // BuildMessage puts nine bytes ahead of the data, so the loop stops just short of the first
    // data byte.
    for (size_t i = 0; i < 9 && i < message.size(); ++i) {
        std::printf("%02hhX ", message[i]);
    }
    std::printf("[%zu data bytes]\n", frame.data.size());
    std::fflush(stdout);
    if (frame.flags.acknowledge && !frame.flags.command) {
        Log("sending Ack for cmd: " + std::to_string(frame.command));
        // The second data byte is where BuildResponse puts the error code; shorter data count as
        // no error.
        const uint32_t error = frame.data.size() >= 2 ? frame.data[1] : 0;
        FP_SendCmdAcknowledge(frame.data.data(), frame.length, error, frame.command);
        return;
    }
    if (frame.flags.command) {
        Log("sending command: " + std::to_string(frame.command));
        if (frame.command == FT_RECORD) {
            Log("waiting " + std::to_string(20000));
            // Records ask for no acknowledgement, so this pause spaces them. It holds up the
            // thread that reads the command queue: a full segment of 512 records waits a little
            // over 10 seconds in all.
            board_sleepMs(20);
        }
        FP_SendCommand(frame.data.data(), frame.data.size(), frame.command);
    }
}

void FileTransferProtocol::Recovery()
{
    // FT_READ as the current code is what makes Idle() true.
    currentCode_ = FT_READ;
    ended_ = false;
    fileName = "BOOT.bin";
    // Clears only the reader's end mark; closeInput is what gives up the descriptor.
    input.clear();
    output.close();
    segmentCounter = 0;
    retryCounter = 0;
    failure = 0;
    recordCounter = 0;
    encryption = 0;
    recordSize = 0;
    maxRetries = 0;
    target = 0;
    missing.clear();
    toSend.clear();
    received.clear();
    segmentRecords = 0;
}

void FileTransferProtocol::SwitchToCommand(uint8_t code)
{
    // An unknown code leaves both the current command and the ended mark alone, so current() can
    // always find its object.
    if (commands_.count(code) == 0) {
        Log("Failed Switching to unknown Command state:  " + std::to_string(code), 0);
        return;
    }
    currentCode_ = code;
    // A new command takes back an earlier Ended(), so Idle() is false again unless the code is
    // FT_READ.
    ended_ = false;
}

void FileTransferProtocol::Log(const std::string &text, LogLevel level) const
{
    switch (level) {
    case 0:
    case 3:
        // The text goes in as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        vtllog_printf_extend(VTLLOG_LEVEL_DETAIL, "%s", kSourceName, __func__, __LINE__, text.c_str());
        break;
    case 2:
        vtllog_printf_extend(VTLLOG_LEVEL_WARNING, "%s", kSourceName, __func__, __LINE__, text.c_str());
        break;
    case 1:
        vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "%s", text.c_str());
        break;
    default:
        break;
    }
}

bool FileTransferProtocol::openInput()
{
    // Done first, so that after a failed open no earlier file is left to be read by mistake.
    closeInput();
    // Never through a link, nor another user's file at the name: either
    // would send the tool a file it did not ask for.
    const int fd = vtlutils_openOwnFile(fileName.c_str());
    if (fd < 0) {
        // A missing file is not logged as an error; the caller learns of it from the false result
        // alone.
        if (errno != ENOENT) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open file \"%s\" for reading: %s", fileName.c_str(),
                       std::strerror(errno));
        }
        return false;
    }
    // From here on input owns the descriptor and closes it, at the latest in its destructor.
    input.adopt(fd);
    return true;
}

void FileTransferProtocol::closeInput()
{
    input.close();
}

void FileTransferProtocol::respond(const Frame &request, ErrorCode error)
{
    // Uses the form that starts with 0 whatever the code, even FT_ERROR_NONE; a success goes
    // through the overload without an error.
    Write(parser.BuildResponse(request, error));
}
