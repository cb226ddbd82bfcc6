// Command 7: a segment's header, the number of records that follow.
#include "FileTransferProtocol.h"
#include "logging_vtl.h"

#include <cstdio>

namespace {

constexpr size_t kReadBufferSize = 700;

bool atEnd(const FileTransferProtocol &p)
{
    return !p.input.is_open() || !p.input.good();
}

// One record of the input file: the record counter's number, up to the
// record size (an empty record at the end of a file of whole records).
void ReadRecordFromFile(FileTransferProtocol &p)
{
    std::vector<uint8_t> buffer(p.recordSize < kReadBufferSize ? p.recordSize : kReadBufferSize);
    buffer.resize(p.input.read(buffer.data(), buffer.size()));
    p.Log(" TR READ: " + std::to_string(buffer.size()) + " bytes", 3);
    TransferRecord record;
    record.segment = p.segmentCounter;
    record.number = static_cast<uint16_t>(p.recordCounter++);
    record.bytes = std::move(buffer);
    p.toSend[record.number] = std::move(record);
}

uint16_t ReadNextSegment(FileTransferProtocol &p)
{
    uint16_t count = 0;
    while (count < FT_MAX_SEGMENT_RECORDS && !atEnd(p)) {
        ReadRecordFromFile(p);
        ++count;
    }
    return count;
}

} // namespace

void FTTransferSegment::SendCommand()
{
    ++p.segmentCounter;
    p.recordCounter = 0;
    p.segmentRecords = ReadNextSegment(p);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " num of records : %d", p.segmentRecords);
    p.Write(p.parser.BuildCommand(
        FT_TRANSFER_SEGMENT, {static_cast<uint8_t>(p.segmentRecords), static_cast<uint8_t>(p.segmentRecords >> 8)}));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "  Transfer Segment Sent ");
}

void FTTransferSegment::HandleCack(const Frame &)
{
    std::printf("Cack for TSegment arrived\n");
    p.retryCounter = 0;
    p.SwitchToCommand(FT_RECORD);
    p.SendCurrentCommand();
}

void FTTransferSegment::HandleCommand(const Frame &frame)
{
    if (frame.data.size() < 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Segment header without its record count");
        p.respond(frame, FT_ERROR_REFUSED);
        return;
    }
    const uint16_t count = static_cast<uint16_t>(frame.data[0] | frame.data[1] << 8);
    std::printf("  Transfer Segment Recieved \n Next Segment Consists of  %u Records\n", count);
    if (count > FT_MAX_SEGMENT_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "A segment of %u records refused (at most %d)", count, FT_MAX_SEGMENT_RECORDS);
        p.respond(frame, FT_ERROR_REFUSED);
        return;
    }
    // Records of the segment before never stand in for this one's.
    p.received.clear();
    p.segmentRecords = count;
    SendResponse(frame);
}

void FTTransferSegment::SendResponse(const Frame &frame)
{
    p.respond(frame);
}
