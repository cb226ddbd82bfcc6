// Command 9: which records of the segment are missing, both ways.
#include "FileTransferProtocol.h"
#include "logging_vtl.h"

#include <exception>
#include <stdexcept>

namespace {

// Settles a segment once its records have gone over. On the receiving side HandleCommand compares
// the numbers in p.received with p.segmentRecords, writes a whole segment to the output file, and
// answers with an action byte that a short list of missing numbers may follow. On the sending side
// HandleCack turns that byte into the next command: another segment, the end of the transfer, or
// the records again. The two sides share no calls, only the state in p that the segment header and
// the records have filled beforehand.
enum : uint8_t { kSegmentComplete = 0, kResendSegment = 1, kResendListed = 2 };

} // namespace

void FTGetCRCBits::SendCommand()
{
    p.Log("GCB Command SENT");
    p.Write(p.parser.BuildCommand(FT_GET_CRC_BITS));
}

void FTGetCRCBits::HandleCack(const Frame &frame)
{
    p.Log(" got CACK for GCB");
    if (frame.data.size() < 2) {
        p.Log("A GCB CACK without its action was dropped", 0);
        return;
    }
    const uint8_t action = frame.data[1];
    p.Log(" GCB action type: " + std::to_string(action));
    switch (action) {
    case kSegmentComplete:
        // FTPostOperation::SendCommand puts this value into its frame, so a segment that ended
        // well must clear it.
        p.failure = 0;
        p.SwitchToCommand(!p.input.is_open() || !p.input.good() ? FT_POST_OPERATION : FT_TRANSFER_SEGMENT);
        p.SendCurrentCommand();
        break;
    case kResendSegment:
        // p.missing is empty here, which makes FTRecord::SendCommand send the entire segment.
        retry();
        break;
    case kResendListed:
        // Two bytes each, low byte first, up to the three bytes that end an
        // acknowledgement (the frame length counts the command byte).
        for (size_t i = 2; i + 3 < static_cast<size_t>(frame.length) && i + 1 < frame.data.size(); i += 2) {
            // With a frame length of 8 the loop runs for i = 2 and 4 and stops at 6, so two
            // numbers are queued.
            p.missing.push_back(static_cast<uint16_t>(frame.data[i] | frame.data[i + 1] << 8));
        }
        retry();
        break;
    default:
        break;
    }
}

// The counter restarts when a segment header is acknowledged, so the limit holds per segment. With
// maxRetries 3 the records go out once and then up to three times more; the next bad answer ends
// the transfer with failure 1.
void FTGetCRCBits::retry()
{
    if (p.retryCounter < p.maxRetries) {
        ++p.retryCounter;
        p.SwitchToCommand(FT_RECORD);
        p.SendCurrentCommand();
        return;
    }
    p.failure = 1;
    p.missing.clear();
    p.SwitchToCommand(FT_POST_OPERATION);
    p.SendCurrentCommand();
}

void FTGetCRCBits::HandleCommand(const Frame &frame)
{
    p.Log(" GOT GCB Command !");
    try {
        // The answer is written as the last step in there, so a failed file write lands in the
        // handler before a "complete" has left.
        SendResponse(frame);
    } catch (const std::exception &e) {
        p.Log(std::string("Internal Error Handling GCB Command ") + e.what(), 0);
        p.respond(frame, FT_ERROR_FAILED);
    }
}

// Numbers come out in ascending order. A segment of zero records yields an empty list and so
// counts as complete.
std::vector<uint16_t> FTGetCRCBits::calculateMissingRecords() const
{
    p.Log(" Calculating missing records..");
    std::vector<uint16_t> missing;
    for (uint16_t number = 0; number < p.segmentRecords; ++number) {
        if (p.received.count(number) == 0) {
            missing.push_back(number);
        }
    }
    return missing;
}

void FTGetCRCBits::SendResponse(const Frame &frame)
{
    const std::vector<uint16_t> missing = calculateMissingRecords();
    p.Log("Missing Records: " + std::to_string(missing.size()));
    std::vector<uint8_t> payload;
    if (missing.empty()) {
        p.Log(" GOOD SEGMENT! WRITING TO FILE ");
        payload.push_back(kSegmentComplete);
        WriteSegmentToFile();
    } else if (missing.size() > FT_MAX_LISTED_MISSING) {
        p.Log(" BAD SEGMENT! SHOULD RESEND ALL ");
        payload.push_back(kResendSegment);
    } else {
        p.Log(" BAD SEGMENT! SHOULD RESEND SOME BAD PACKETS ");
        payload.push_back(kResendListed);
        for (uint16_t number : missing) {
            payload.push_back(static_cast<uint8_t>(number >> 8));
            payload.push_back(static_cast<uint8_t>(number));
        }
    }
    p.Log(" Sending GCB Cack ");
    p.Write(p.parser.BuildResponse(frame, payload));
}

void FTGetCRCBits::WriteSegmentToFile()
{
    if (!p.output.isOpen()) {
        p.Log(" can't write segment to file ! please open the file in a previous state before u try writing to it");
    }
    p.Log("attempt to write. Number of records to write is " + std::to_string(p.segmentRecords));
    for (uint16_t number = 0; number < p.segmentRecords; ++number) {
        // Looking records up by number puts them into the file in order, whatever order they
        // arrived in.
        const auto found = p.received.find(number);
        if (found == p.received.end()) {
            p.Log("Missing record ! should write only when the segment is whole", 0);
            continue;
        }
        // A segment that did not reach the file is never reported whole.
        if (!p.output.write(found->second.bytes) && p.output.isOpen()) {
            throw std::runtime_error("record " + std::to_string(number) + " could not be written");
        }
    }
}
