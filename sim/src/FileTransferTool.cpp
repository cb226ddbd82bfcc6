// The service tool's side of the file transfer.
#include "FileTransferTool.h"

#include <map>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <zlib.h>

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Both directions share these codes. In read() the panel sends kSegment to kPostOperation and the
// tool acknowledges them; in write() the tool sends them and awaits the panel's answers.
constexpr uint8_t kRead = 2, kWrite = 3, kSegment = 7, kRecord = 8, kMissing = 9, kPostOperation = 10;
constexpr size_t kSegmentRecords = 512;
constexpr uint8_t kRetries = 2;
// A frame comes at once; a post operation waits for the panel's programs.
constexpr std::chrono::milliseconds kFrameLimit{30000};
// read() also uses this as the bound on its whole exchange after the request is accepted.
constexpr std::chrono::milliseconds kPostOperationLimit{120000};
// The tool's acknowledgements end with three bytes, as the panel's do.
const Bytes kDone{1, 0, 0, 0, 0};

constexpr uint8_t kProtocol = 6;
constexpr uint8_t kFlagsCommand = 0x20;
constexpr uint8_t kFlagsUnchecked = 0x40;
constexpr uint8_t kFlagsAcknowledge = 0x48;
constexpr uint8_t kFlagsPanelCommand = 0x28;

// Twelve bytes are the nine before the data and the three after it, so next() can cut both ends
// off a frame that passes here without crossing its iterators. The two flag values are the panel's
// answer and the panel's command.
bool isTransferFrame(const Bytes &f)
{
    return f.size() >= 12 && (f[6] & 0x0F) == kProtocol && (f[3] == kFlagsAcknowledge || f[3] == kFlagsPanelCommand);
}

} // namespace

FileTransferTool::FileTransferTool(FileTransferLink &link, std::function<void()> whileWaiting)
    : link_(link), whileWaiting_(std::move(whileWaiting))
{
}

// Takes frames from the link until one matches both the kind and the command. The limit is looked
// at between frames, so a call can overrun it by one 20 ms look and one run of whileWaiting_.
bool FileTransferTool::await(PanelFrame &out, bool answer, uint8_t command, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (link_.next(out, std::chrono::milliseconds(20))) {
            if (out.answer == answer && out.command == command) {
                return true;
            }
            // A frame that does not match is dropped for good, since the link will not hand it out
            // again. The next look follows at once, without whileWaiting_.
            continue;
        }
        if (whileWaiting_) {
            whileWaiting_();
        }
    }
    return false;
}

// The tool asks once, then the roles turn: the panel leads with commands and the tool acknowledges
// them until the post operation. On false, file may hold the segments gathered so far.
bool FileTransferTool::read(uint8_t type, uint16_t recordSize, Bytes &file)
{
    file.clear();
    lastAnswer_.clear();
    PanelFrame f;
    if (!link_.command(kRead,
                       {type, 0, static_cast<uint8_t>(recordSize), static_cast<uint8_t>(recordSize >> 8), kRetries}) ||
        !await(f, true, kRead, kFrameLimit)) {
        return false;
    }
    // Kept before the test, so that a caller can still see why the panel refused.
    lastAnswer_ = f.data;
    if (f.data != Bytes{1, 0}) {
        return false;
    }
    // Keyed by record number, so the segment is joined in order however its records arrive, and a
    // record sent twice replaces the first copy.
    std::map<uint16_t, Bytes> records;
    const auto end = std::chrono::steady_clock::now() + kPostOperationLimit;
    while (std::chrono::steady_clock::now() < end) {
        if (!link_.next(f, kFrameLimit) || f.answer) {
            return false;
        }
        switch (f.command) {
        case kSegment:
            // Record numbers start again in each segment; records left from the last one would
            // otherwise be joined into the file twice.
            records.clear();
            link_.acknowledge(kSegment, kDone);
            break;
        case kRecord:
            if (f.data.size() >= 3) {
                records[static_cast<uint16_t>(f.data[1] | f.data[2] << 8)].assign(f.data.begin() + 3, f.data.end());
            }
            break;
        case kMissing:
            // The panel's question about missing records closes the segment, so its bytes join the
            // file here, before the acknowledgement lets the panel go on.
            for (const auto &[number, bytes] : records) {
                file.insert(file.end(), bytes.begin(), bytes.end());
            }
            link_.acknowledge(kMissing, kDone);
            break;
        case kPostOperation:
            link_.acknowledge(kPostOperation, kDone);
            return f.data == Bytes{0, 0};
        default:
            break;
        }
    }
    return false;
}

// Sends one record, its number counted within the segment that starts at record first. With first
// 512, number 3 and 200-byte records, the content starts at 515 * 200 = 103000 and the segment
// byte is 512 / 512 + 1 = 2. The file's last record may be short, and a number past the end sends
// the three leading bytes alone.
bool FileTransferTool::sendRecord(uint16_t number, const Bytes &content, uint16_t recordSize, size_t first)
{
    const size_t at = (first + number) * recordSize;
    // Built by push_back: GCC 12 warns falsely on an insert into a vector
    // made from a brace list.
    Bytes data;
    data.reserve(3 + recordSize);
    data.push_back(static_cast<uint8_t>(first / kSegmentRecords + 1));
    data.push_back(static_cast<uint8_t>(number >> 8));
    data.push_back(static_cast<uint8_t>(number));
    for (size_t i = at; i < content.size() && i < at + recordSize; ++i) {
        data.push_back(content[i]);
    }
    return link_.command(kRecord, data);
}

// Runs request, segments and post operation in that order. Each segment is announced, sent and
// then asked about until the panel misses nothing; records themselves are not answered one by one,
// so that question is how a lost one is found.
Bytes FileTransferTool::write(const Bytes &request, const Bytes &content, const std::set<uint16_t> &heldBack)
{
    lastAnswer_.clear();
    missingAnswers_.clear();
    PanelFrame f;
    if (!link_.command(kWrite, request) || !await(f, true, kWrite, kFrameLimit)) {
        return {};
    }
    lastAnswer_ = f.data;
    if (f.data != Bytes{1, 0} || request.size() < 4) {
        return f.data;
    }
    const uint16_t recordSize = static_cast<uint16_t>(request[2] | request[3] << 8);
    // Rounds up, so a short tail gets its own record: 450 bytes in records of 200 give 649 / 200 =
    // 3. A record size of zero gives no records instead of a division by zero, and the write goes
    // straight to the post operation.
    const size_t records = recordSize == 0 ? 0 : (content.size() + recordSize - 1) / recordSize;
    for (size_t first = 0; first < records; first += kSegmentRecords) {
        // 1300 records go as segments of 512, 512 and 276.
        const uint16_t count = static_cast<uint16_t>(std::min(kSegmentRecords, records - first));
        if (!link_.command(kSegment, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)}) ||
            !await(f, true, kSegment, kFrameLimit) || f.data != Bytes{1, 0}) {
            return f.data;
        }
        for (uint16_t number = 0; number < count; ++number) {
            // heldBack applies to the first segment alone; the same numbers in later segments are
            // sent as usual.
            if (first != 0 || heldBack.count(number) == 0) {
                sendRecord(number, content, recordSize, first);
            }
        }
        // At most eleven questions for each segment, so a panel that keeps missing records cannot
        // hold the tool here for ever.
        for (int ask = 0;; ++ask) {
            if (ask > 10 || !link_.command(kMissing, {}) || !await(f, true, kMissing, kFrameLimit)) {
                return {};
            }
            // Stored before it is checked, so a refusal or a short answer shows up in
            // missingAnswers() too.
            missingAnswers_.push_back(f.data);
            if (f.data.size() < 3 || f.data[0] != 1) {
                return f.data;
            }
            if (f.data[2] == 0) {
                break;
            }
            // The third byte chooses: 0 ends the segment, 1 asks for all of it again, and other
            // values are followed by a list of record numbers.
            if (f.data[2] == 1) {
                for (uint16_t number = 0; number < count; ++number) {
                    sendRecord(number, content, recordSize, first);
                }
                continue;
            }
            // Two bytes a number, high byte first: {1, 0, 2, 0, 5, 1, 4} asks for records 5 and
            // 260. An odd byte at the end is ignored.
            for (size_t i = 3; i + 1 < f.data.size(); i += 2) {
                sendRecord(static_cast<uint16_t>(f.data[i] << 8 | f.data[i + 1]), content, recordSize, first);
            }
        }
    }
    if (!link_.command(kPostOperation, {}) || !await(f, true, kPostOperation, kPostOperationLimit)) {
        return {};
    }
    return f.data;
}

// ---- The configuration file ------------------------------------------------------

namespace {

// Turns each pair of digits into a byte, "1f" into 31. A wrong length returns false, but
// std::stoul throws when a pair does not start with a number.
bool keyOf(const std::string &hex, uint8_t (&key)[16])
{
    if (hex.size() != 32) {
        return false;
    }
    for (size_t i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return true;
}

// One routine for both directions, chosen by encrypt. ECB takes no initialisation vector, hence
// the null argument. Any failure gives an empty result.
Bytes cipher(const Bytes &in, const std::string &hexKey, bool encrypt)
{
    uint8_t key[16];
    if (!keyOf(hexKey, key)) {
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so 32 bytes in become 48 out; the buffer is cut to the true
    // length at the end.
    Bytes out(in.size() + 16);
    int n = 0, last = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &last) != 1) {
        return {};
    }
    out.resize(static_cast<size_t>(n + last));
    return out;
}

// gzip (window bits 16 + 15) both ways.
Bytes gzipped(const Bytes &in, bool pack)
{
    z_stream z{};
    if ((pack ? deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
              : inflateInit2(&z, 16 + MAX_WBITS)) != Z_OK) {
        return {};
    }
    Bytes out;
    uint8_t chunk[16384];
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        // Z_OK means there may be more output than the chunk held, so the loop goes round again.
        // Truncated input ends it with Z_BUF_ERROR once no progress is possible.
        rc = pack ? deflate(&z, Z_FINISH) : inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (rc == Z_OK);
    pack ? deflateEnd(&z) : inflateEnd(&z);
    // Output without a proper stream end is dropped, so a caller never gets part of a document.
    return rc == Z_STREAM_END ? out : Bytes{};
}

} // namespace

// Compression has to come first, because encrypted bytes hardly compress.
Bytes toolConfigFile(const std::string &document, const std::string &hexKey)
{
    return cipher(gzipped(Bytes(document.begin(), document.end()), true), hexKey, true);
}

// Undoes toolConfigFile() in reverse order. A wrong key that leaves valid padding by chance still
// has to pass the gzip header and checksum. An empty document and a failure look the same to the
// caller.
std::string toolConfigDocument(const Bytes &file, const std::string &hexKey)
{
    const Bytes document = gzipped(cipher(file, hexKey, false), false);
    return std::string(document.begin(), document.end());
}

// ---- The service port --------------------------------------------------------------

bool ServicePortLink::open(const std::string &password)
{
    // AP made the protocol in use (unchecked, open before login), the
    // login, then protocol 6 made the one in use the same way.
    constexpr uint8_t kAp = 3, kSelectAp = 2, kLogin = 8, kSelect = 6;
    if (!port_.write(toolFrame(kFlagsUnchecked, ++sequence_, kAp, kSelectAp)) ||
        !port_.write(toolFrame(kFlagsCommand, ++sequence_, kAp, kLogin, Bytes(password.begin(), password.end())))) {
        return false;
    }
    // The login's answer is recognised by this number; with the sequence starting at 100, the
    // login is frame 102.
    const uint16_t login = sequence_;
    bool welcomed = false;
    port_.waitFor([&](const Bytes &bytes) {
        for (const Bytes &f : ServicePortSim::framesOf(bytes)) {
            if ((f[4] << 8 | f[5]) == login && f[3] == kFlagsUnchecked) {
                welcomed = std::string(f.begin() + 9, f.end() - 3) == "WELCOME";
                // Ends the wait on any answer to the login, so a refused password fails at once
                // instead of after the time limit.
                return true;
            }
        }
        return false;
    });
    return welcomed && port_.write(toolFrame(kFlagsUnchecked, ++sequence_, kProtocol, kSelect));
}

// True means that the frame was written; the panel's answer arrives through next().
bool ServicePortLink::command(uint8_t command, const Bytes &data)
{
    return port_.write(toolFrame(kFlagsCommand, ++sequence_, kProtocol, command, data));
}

bool ServicePortLink::acknowledge(uint8_t command, const Bytes &data)
{
    return port_.write(toolFrame(kFlagsAcknowledge, sequence_, kProtocol, command, data));
}

bool ServicePortLink::next(PanelFrame &out, std::chrono::milliseconds limit)
{
    Bytes frame;
    const bool got = port_.waitFor(
        [&](const Bytes &bytes) {
            size_t n = 0;
            for (const Bytes &f : ServicePortSim::framesOf(bytes)) {
                // The bytes are split into frames afresh on each look, and n counts the transfer
                // frames alone. With seen_ at 2 the first two are passed over and the third is
                // taken, which holds only while the port hands over everything from the start.
                if (isTransferFrame(f) && n++ == seen_) {
                    frame = f;
                    return true;
                }
            }
            return false;
        },
        limit);
    if (!got) {
        return false;
    }
    // Raised only when a frame was taken, so a timeout loses nothing.
    ++seen_;
    out.command = frame[8];
    out.answer = frame[3] == kFlagsAcknowledge;
    out.data.assign(frame.begin() + 9, frame.end() - 3);
    // An answer ends with the three bytes of its length field.
    if (out.answer && out.data.size() >= 3) {
        // {1, 0, 0, 0, 0} becomes {1, 0}, the form that read() and write() compare with.
        out.data.resize(out.data.size() - 3);
    }
    return true;
}

} // namespace sim
