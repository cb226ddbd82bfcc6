/*
 * The service tool's file-transfer protocol as the panel runs it: the frame
 * of one command or acknowledgement (Frame, Flag), the builders of the
 * panel's frames (Parser), one record of a segment (TransferRecord), the
 * protocol object that hands every frame to one command object
 * (FileTransferProtocol) and the commands themselves, one class each
 * (FTCancel, FTRead, FTWrite, FTTransferSegment, FTRecord, FTGetCRCBits,
 * FTPostOperation).
 *
 * A write (tool to panel): 3, then per segment 7, the records (8) and 9,
 * then 10, whose post operation is answered once it has succeeded or
 * failed. A read (panel to tool): 2, then the panel sends 7, the records and
 * 9 per segment and ends with 10; the tool acknowledges each. Everything runs
 * on the one thread that reads the command queue.
 */
#ifndef FILEXFERD_FILE_TRANSFER_PROTOCOL_H
#define FILEXFERD_FILE_TRANSFER_PROTOCOL_H

#include "filexferd_vtl.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

using ErrorCode = FTErrorCode;

/* Record sizes a read can send: a record frame (3 bytes ahead of the
 * record) must fit the 700 data bytes of the message that carries it. */
#define FT_MAX_RECORD_SIZE 697
/* Records per segment, and missing records the panel lists at most. */
#define FT_MAX_SEGMENT_RECORDS 512
#define FT_MAX_LISTED_MISSING 32

/* The flag byte of a maintenance frame, bit by bit. */
class Flag {
  public:
    void SetFlags(uint8_t byte);
    uint8_t getFlagByte() const;

    bool refused = false;     // 0x80
    bool acknowledge = false; // 0x40: a CACK or a response
    bool command = false;     // 0x20
    bool bit4 = false;        // 0x10
    bool noAck = false;       // 0x08: no acknowledgement wanted
    bool noReply = false;     // 0x04: no reply wanted
    bool bit1 = false;        // 0x02
    bool bit0 = false;        // 0x01
};

/* One frame of the protocol as the panel handles it. */
struct Frame {
    uint8_t start = 0;
    uint16_t length = 0; // the frame's length field: data size + 1
    Flag flags;
    uint16_t sequence = 0;
    uint8_t protocol = FILEXFERD_PROTOCOL;
    uint8_t reserved = 0; // the byte ahead of the command
    uint8_t command = 0;
    std::vector<uint8_t> data;
    uint16_t checksum = 0;
    uint8_t end = 0;
};

/* A queue message of "/filexferd" as a frame: a command of the tool, or its
 * acknowledgement of the panel's command (FILEXFERD_QUEUE_NAME). False for
 * an acknowledgement without the acknowledged command's code. */
bool frameFromQueueMessage(uint16_t command, const uint8_t *data, uint32_t length, Frame &out);

/* Builders of the panel's frames. */
class Parser {
  public:
    Frame BuildCommand(uint8_t command, const std::vector<uint8_t> &data) const;
    Frame BuildCommand(uint8_t command) const;
    Frame BuildCommandNoCack(uint8_t command, const std::vector<uint8_t> &data) const;
    Frame BuildResponse(const Frame &request) const;
    Frame BuildResponse(const Frame &request, const std::vector<uint8_t> &payload) const;
    Frame BuildResponse(const Frame &request, ErrorCode error) const;
    /* 0xFFFF plus the bytes from index 1 to the fourth-last: {low, high}. */
    std::vector<uint8_t> GetCrc(const std::vector<uint8_t> &bytes) const;
    /* The maintenance frame of a Frame (for the trace). */
    std::vector<uint8_t> BuildMessage(const Frame &frame) const;
};

/* One record of a segment. */
struct TransferRecord {
    uint8_t segment = 0;
    uint16_t number = 0;
    std::vector<uint8_t> bytes;
    /* The command-8 frame the panel sends: {segment, number low, number
     * high, bytes...}, no acknowledgement wanted. */
    Frame toFrame(const Parser &parser) const;
};

/* The output file of a write: created anew (never through a link) with the
 * given mode, flushed after every record. */
class ByteWriter {
  public:
    ~ByteWriter() { close(); }
    /* path is a system path; 0, or an errno value. */
    int open(const std::string &path, mode_t mode);
    bool isOpen() const { return fd_ >= 0; }
    bool write(const std::vector<uint8_t> &bytes);
    void close();

  private:
    int fd_ = -1;
};

/* The input file of a read, through the descriptor it was opened with
 * (never looked up by name again). */
class ByteReader {
  public:
    ByteReader() = default;
    ByteReader(const ByteReader &) = delete;
    ByteReader &operator=(const ByteReader &) = delete;
    ~ByteReader() { close(); }
    /* Takes an open descriptor, closing the file held before. */
    void adopt(int fd);
    bool is_open() const { return fd_ >= 0; }
    /* Open and no read has yet come short (the end of the file or an error). */
    bool good() const { return fd_ >= 0 && !ended_; }
    /* Up to size bytes: fewer only at the end of the file or on an error,
     * which ends good() until clear(). The number of bytes read. */
    size_t read(uint8_t *buffer, size_t size);
    /* good() again where the file is open (the position stays). */
    void clear() { ended_ = false; }
    void close();

  private:
    int fd_ = -1;
    bool ended_ = false;
};

class FileTransferProtocol;

class IProtocol {
  public:
    virtual ~IProtocol() = default;
    virtual void Read(const Frame &frame) = 0;
    virtual void Write(const Frame &frame) = 0;
    virtual void Recovery() = 0;
};

class BaseCommand {
  public:
    explicit BaseCommand(FileTransferProtocol &protocol) : p(protocol) {}
    virtual ~BaseCommand() = default;
    virtual void HandleCack(const Frame &frame) = 0;
    virtual void SendResponse(const Frame &frame) = 0;
    virtual void SendCommand() = 0;
    virtual void HandleCommand(const Frame &frame) = 0;

  protected:
    FileTransferProtocol &p;
};

class FTCancel : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void HandleCack(const Frame &frame) override;
    void SendResponse(const Frame &frame) override;
    void SendCommand() override;
    void HandleCommand(const Frame &frame) override;
};

class FTRead : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void HandleCack(const Frame &) override {}
    void SendResponse(const Frame &) override {}
    void SendCommand() override {}
    void HandleCommand(const Frame &frame) override;
    /* The configuration as the tool reads it (encrypted only): 0, or a
     * vtl_error_e code. */
    static int exportConfigurationFile(const std::string &path, bool encrypted);

  private:
    bool prepareFile(const Frame &frame);
    bool prepareDevelLog();
    bool prepareDevicesStatus();
};

class FTWrite : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void HandleCack(const Frame &frame) override;
    void SendResponse(const Frame &frame) override;
    void SendCommand() override;
    void HandleCommand(const Frame &frame) override;
};

class FTTransferSegment : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void HandleCack(const Frame &frame) override;
    void SendResponse(const Frame &frame) override;
    void SendCommand() override;
    void HandleCommand(const Frame &frame) override;
};

class FTRecord : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void HandleCack(const Frame &frame) override;
    void SendResponse(const Frame &frame) override;
    void SendCommand() override;
    void HandleCommand(const Frame &frame) override;
};

class FTGetCRCBits : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void HandleCack(const Frame &frame) override;
    void SendResponse(const Frame &frame) override;
    void SendCommand() override;
    void HandleCommand(const Frame &frame) override;
    /* Record numbers 0 to count - 1 that have not arrived, ascending. */
    std::vector<uint16_t> calculateMissingRecords() const;

  private:
    void retry();
    void WriteSegmentToFile();
};

class FTPostOperation : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void HandleCack(const Frame &frame) override;
    void SendResponse(const Frame &frame) override;
    void SendCommand() override;
    void HandleCommand(const Frame &frame) override;
    /* The tool's configuration file handed to upkeepd: 0, or a vtl_error_e
     * code. */
    static int importConfigurationFile(const std::string &path, bool encrypted);
    /* A certificates document the tool wrote, as text up to its first NUL:
     * only the panel's own regular file (a write that could not make it
     * anew leaves whatever another user put at the name); "" otherwise. */
    static std::string loadCerts(const std::string &path);

  private:
    ErrorCode importConfiguration();
    ErrorCode installPackage();
    ErrorCode updateCertificatesFromJson(const std::string &path);
};

/* `LogLevel` of FileTransferProtocol::Log: 0 and 3 at 30000, 2 at 50000 (with
 * the source name), 1 plainly at 40000; others nothing. */
using LogLevel = int;

class FileTransferProtocol : public IProtocol {
  public:
    FileTransferProtocol();
    ~FileTransferProtocol() override;
    FileTransferProtocol(const FileTransferProtocol &) = delete;
    FileTransferProtocol &operator=(const FileTransferProtocol &) = delete;

    /* A command (command flag set or acknowledge flag clear) makes its
     * command current and runs it; anything else is an acknowledgement of
     * the command the panel sent last. */
    void Read(const Frame &frame) override;
    /* The only way out: a response as an acknowledgement, a command as a
     * command (records 20 ms apart). */
    void Write(const Frame &frame) override;
    /* Back to idle (the input file stays open). */
    void Recovery() override;
    void SwitchToCommand(uint8_t code);
    /* The current command sends itself to the tool. */
    void SendCurrentCommand() { current().SendCommand(); }
    /* Read by the broker thread. */
    uint8_t GetCurrentCommand() const { return currentCode_.load(); }
    /* No transfer under way: as at start or after a cancel, a request that
     * was refused, or a transfer whose end was answered or acknowledged. */
    bool Idle() const { return currentCode_.load() == FT_READ || ended_.load(); }
    /* The transfer's end is answered or acknowledged: nothing more is awaited
     * of the tool until its next command. */
    void Ended() { ended_ = true; }
    void Log(const std::string &text, LogLevel level = 1) const;

    /* Opens the current file for reading; false when it is not there or
     * cannot be opened, and when it is not a regular file of the panel (a
     * link or another user's file planted at a fixed name in "/tmp"). */
    bool openInput();
    void closeInput();
    void respond(const Frame &request, ErrorCode error);
    void respond(const Frame &request) { Write(parser.BuildResponse(request)); }

    Parser parser;
    std::string fileName = "BOOT.bin";
    ByteReader input;
    ByteWriter output;
    uint32_t fileType = 0;
    uint8_t encryption = 0;
    uint16_t recordSize = 0;
    uint8_t maxRetries = 0;
    uint8_t target = 0;
    uint8_t segmentCounter = 0;
    uint8_t retryCounter = 0;
    int16_t recordCounter = 0;
    uint16_t segmentRecords = 0;
    uint8_t failure = 0;
    std::vector<uint16_t> missing;
    std::map<uint16_t, TransferRecord> toSend;
    std::map<uint16_t, TransferRecord> received;
    Frame lastFrame;

  private:
    BaseCommand &current() { return *commands_.at(currentCode_.load()); }

    std::map<uint8_t, std::unique_ptr<BaseCommand>> commands_;
    std::atomic<uint8_t> currentCode_{FT_READ};
    std::atomic<bool> ended_{false};
};

/* ---- Files, types and targets ------------------------------------------------ */

/* The name the panel logs for a file type ("Unknown file type" outside 1 to 9,
 * "RF_ALL_DEVICES_STATUS_JSON_FILE" for 11). */
const char *fileTypeName(uint32_t type);
/* The panel file of a type (empty: none): for a write (a BOOT file by its
 * target) or for a read. */
std::string writeFileOf(uint32_t type, uint8_t target);
std::string readFileOf(uint32_t type);
/* Files that hold a private key: created for their owner only. */
bool holdsPrivateKey(const std::string &path);

/* The firmware targets of a BOOT write (the tool's numbers): the file
 * (empty: none), the file name the update is handed, the periphd device
 * type (255: none) and the update file type. */
std::string convertToolsDeviceType2DeviceFullPath(uint8_t target);
std::string convertToolsDeviceType2DeviceFileName(uint8_t target);
uint8_t convertToolsDeviceType2DevMgrDeviceType(uint8_t target);
uint32_t convertToolsDeviceType2UpdateFileType(uint8_t target);

/* ---- Configuration export and import files ----------------------------------- */

#define FT_CONFIG_FILE "/tmp/CONFIG.json"
#define FT_LOG_ARCHIVE "/tmp/log4cplus.log"
#define FT_CONFIG_IMPORT_FILE "/tmp/config_import.json"
#define FT_CONFIG_KEY_LENGTH 16

/* The configuration file's key (a build setting); false when this build
 * has none. */
bool configurationKey(uint8_t (&key)[FT_CONFIG_KEY_LENGTH]);

/* source enciphered (encrypt) or deciphered into target with the key
 * (AES-128-ECB, the format of "openssl enc"); target is made anew for its
 * owner only. 0; 2 a cipher failure (a wrong key, a damaged file, no key in
 * this build); 4 a file that cannot be read or written. */
int cipherFile(const std::string &source, const std::string &target, bool encrypt);
/* source compressed (gzip) into source + ".gz" (out), which is made anew for
 * its owner only; the source is removed. 0, or 1. */
int gzip_archive_file(const std::string &source, std::string &out);
/* source (a gzip stream) unpacked into destination, which is made anew for
 * its owner only, then source removed: 0; 4 an empty destination; 70 no
 * source; 1 a stream that is not gzip, is damaged, or unpacks to more than
 * a configuration document may hold. */
int gunzip_archive_file(const std::string &source, const std::string &destination);

/* Removes a file (a system path); a missing one too. */
void removeSystemFile(const std::string &systemPath);

/* Creates a file anew at a system path (an older file of that name removed
 * first, never opened through a link), owner-only for files that hold
 * secrets: the descriptor, or -1 with errno. */
int createFresh(const std::string &systemPath, mode_t mode);

#endif
