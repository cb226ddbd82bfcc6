// Command 3: the tool sends a file; the panel opens the file it will fill.
#include "FileTransferProtocol.h"
#include "logging_vtl.h"

#include <cstring>
#include <exception>

namespace {

// Begins a transfer from the tool to the panel. The request's bytes are decoded into fields of the
// shared protocol object, type and target are turned into a path, and the output file is created
// there. Success is answered only once that file is open, and then the segment command becomes
// current; the commands that follow work with the fields and the open output left behind here. A
// request without a usable path is answered with a refusal, a file that cannot be created with a
// failure.
constexpr size_t kWriteRequestSize = 6;
// Qmv: the update neither creates nor takes its image.
constexpr uint8_t kQmvTarget = 4;

} // namespace

void FTWrite::HandleCommand(const Frame &frame)
{
    p.segmentCounter = 0;
    // d[5] is the last byte read below, so this test must stay ahead of the decoding; bytes after
    // the sixth are ignored.
    if (frame.data.size() < kWriteRequestSize) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "received bad WR command frame");
        return;
    }
    try {
        const std::vector<uint8_t> &d = frame.data;
        p.fileType = d[0];
        p.encryption = d[1];
        // Low byte first: d[2] = 0x2C and d[3] = 0x01 give 0x012C, a record size of 300.
        p.recordSize = static_cast<uint16_t>(d[2] | d[3] << 8);
        p.maxRetries = d[4];
        p.target = d[5];
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "=======================================================  Received Write request to %s: file ",
                   fileTypeName(p.fileType));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "FileEncryption: %d", p.encryption);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RecordSize    : %d", p.recordSize);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "MaxRetries    : %d", p.maxRetries);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Target/SubSch : %d", p.target);

        // The devices' status travels only from panel to tool: readFileOf has a path for it,
        // writeFileOf has none.
        if (p.fileType == FT_FILE_RF_ALL_DEVICES_STATUS_JSON_FILE) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "no path for this file type");
            p.respond(frame, FT_ERROR_REFUSED);
            return;
        }
        const std::string file = writeFileOf(p.fileType, p.target);
        if (file.empty()) {
            if (p.fileType == FT_FILE_BOOT) {
                // Only adds a log line; the refusal below is the same for every target without an
                // image.
                if (p.target == kQmvTarget) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The update takes no image of target %d", p.target);
                }
                p.Log("Error target file", 0);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "no path for this file type");
            }
            p.respond(frame, FT_ERROR_REFUSED);
            return;
        }
        p.fileName = file;

        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "-------------------------------------------- attempting to open file %s",
                   file.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "opening file... path:[%s]", file.c_str());
        // ByteWriter::open closes a file it still holds by itself; the test is here so that the
        // leftover gets into the log.
        if (p.output.isOpen()) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The output file (ByteWriter) was left open by a previous failed or "
                                             "aborted operation. closing ...");
            p.output.close();
        }
        // An older file of the name is removed and the file made anew, never
        // through a link; one that holds a private key for its owner only.
        const int error = p.output.open(file, holdsPrivateKey(file) ? 0600 : 0644);
        if (error != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open file \"%s\" for writing: %s", file.c_str(),
                       std::strerror(error));
            p.respond(frame, FT_ERROR_FAILED);
            return;
        }
        p.respond(frame);
        // Read switches on the code of each command frame anyway. Until the next one comes, this
        // decides what GetCurrentCommand reports and who would get an acknowledgement.
        p.SwitchToCommand(FT_TRANSFER_SEGMENT);
    } catch (const std::exception &e) {
        p.Log(e.what(), 0);
    }
}

void FTWrite::SendResponse(const Frame &frame)
{
    p.respond(frame);
}

void FTWrite::SendCommand()
{
    p.Log("Panel doesn't send FTWrite");
}

void FTWrite::HandleCack(const Frame &)
{
    p.Log("Panel doesn't send FTWrite so it doesnt need to handle its Cack", 0);
}
