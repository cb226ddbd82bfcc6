// Command 8: one record of a segment, both ways.
#include "FileTransferProtocol.h"
#include "logging_vtl.h"

#include <cstdio>

namespace {

// Moves the records of a segment. The sender writes all of them, or only those listed in
// p.missing, and then asks with FT_GET_CRC_BITS what arrived, because records are not acknowledged
// singly. The receiver files each valid record in p.received under its number, for that command to
// check.
constexpr size_t kRecordHeader = 3; // segment, number (2 bytes)

} // namespace

void FTRecord::SendCommand()
{
    auto send = [this](uint16_t number) {
        const auto found = p.toSend.find(number);
        TransferRecord record;
        if (found != p.toSend.end()) {
            record = found->second;
        } else {
            // A number without a stored record still goes out, carrying the current segment and
            // that number.
            record.segment = p.segmentCounter;
            record.number = number;
        }
        p.Write(record.toFrame(p.parser));
    };
    if (p.missing.empty()) {
        for (uint16_t number = 0; number < p.segmentRecords; ++number) {
            send(number);
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "--->   Missing records count: %zd", static_cast<ssize_t>(p.missing.size()));
        for (uint16_t number : p.missing) {
            send(number);
        }
        // Otherwise a later request for the entire segment would send just these again.
        p.missing.clear();
    }
    p.SwitchToCommand(FT_GET_CRC_BITS);
    p.SendCurrentCommand();
}

void FTRecord::HandleCommand(const Frame &frame)
{
    if (frame.command != FT_RECORD) {
        p.Log("frame input is not a record command type !");
        return;
    }
    if (frame.data.size() < kRecordHeader) {
        p.Log("A record without its header was dropped");
        return;
    }
    TransferRecord record;
    record.segment = frame.data[0];
    // High byte first: 0x01 0x02 is record 258.
    record.number = static_cast<uint16_t>(frame.data[1] << 8 | frame.data[2]);
    // Numbers start at 0, so in a segment of 10 the last valid one is 9.
    if (record.number >= p.segmentRecords) {
        p.Log("Record " + std::to_string(record.number) + " is not one of the segment's " +
              std::to_string(p.segmentRecords) + ": dropped");
        return;
    }
    record.bytes.assign(frame.data.begin() + kRecordHeader, frame.data.end());
    // A repeated record replaces the earlier copy.
    p.received[record.number] = std::move(record);
}

void FTRecord::HandleCack(const Frame &)
{
    p.Log("got Cack but FT Record command shouldn't get acknowledgements!", 0);
}

void FTRecord::SendResponse(const Frame &)
{
    p.Log(" FT Record command shouldn't get acknowledgements!", 0);
}
