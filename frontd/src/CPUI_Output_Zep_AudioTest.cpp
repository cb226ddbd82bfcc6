// The bench's test of the loudspeaker and the microphone.

#include "CPUI_Output.h"
#include "CPUI_Zep_BeepsLeds.h"
#include "audiocodec.h"
#include "board_seams.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "vtlutils_mcu.h"
#include "vtlutils_sysfiles.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace CPUI_Zep_BeepsLeds;

namespace {

constexpr uint8_t kNxpText = 2;
constexpr int16_t kTestVolume = 8;
constexpr uint32_t kRecordSeconds = 2;
constexpr const char *kRecordFile = "/data/vtl/files/beeps/RECORD_2S.pcm";
constexpr const char *kWavFile = "/tmp/RECORD_2S.pcm.wav";
// 12 bytes of RIFF start, 24 of format, 34 of LIST and 8 of data head make 78; change it together
// with wavHeader.
constexpr size_t kWavHeaderSize = 78;

// One text line to the microcontroller, ended by a carriage return.
void report(const std::string &text)
{
    const std::string line = text + "\r";
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(line.data()), static_cast<uint32_t>(line.size()),
                           kNxpText);
}

// Low byte first, as WAV requires, whatever the byte order of the processor.
void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first: 64000 is 0xFA00 and becomes 00 FA 00 00.
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// The size is explicit so that a closing NUL can be included; text must hold at least that many
// bytes.
void putText(std::vector<uint8_t> &out, const char *text, size_t size)
{
    out.insert(out.end(), text, text + size);
}

// 16-bit mono PCM at 16 kHz; the sizes are the recording's own (a 2 s
// recording gives 64000 data bytes).
std::vector<uint8_t> wavHeader(uint32_t dataBytes)
{
    std::vector<uint8_t> h;
    putText(h, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field: 70 + 64000 = 64070 for a full
    // recording.
    put32(h, static_cast<uint32_t>(kWavHeaderSize - 8 + dataBytes));
    putText(h, "WAVE", 4);
    putText(h, "fmt ", 4);
    put32(h, 16);
    put16(h, 1);
    put16(h, 1);
    put32(h, 16000);
    // Bytes per second: 16000 samples of 2 bytes, one channel.
    put32(h, 32000);
    put16(h, 2);
    put16(h, 16);
    putText(h, "LIST", 4);
    // INFO, ISFT and the size field take 12 bytes and the text 14, hence 26.
    put32(h, 26);
    putText(h, "INFO", 4);
    putText(h, "ISFT", 4);
    put32(h, 14);
    putText(h, "Lavf58.20.100", 14); // with its NUL
    putText(h, "data", 4);
    put32(h, dataBytes);
    return h;
}

void playAndRecord(uint8_t tone)
{
    // Tone 1 selects sound 9; tone 0 never gets here, since audioTest uses it for playback.
    const eBeeps sound = static_cast<eBeeps>(tone + 8);
    report(std::string("Playing ") + BeepsLeds::soundName(sound));
    CODEC_abortPCM();
    BeepsLeds::getInstance().queueBeep(sound, kTestVolume);

    const std::string record = boardenv::path(kRecordFile);
    char text[160];
    std::snprintf(text, sizeof text, "Recording %d seconds of audio to %s", static_cast<int>(kRecordSeconds),
                  kRecordFile);
    report(text);
    // Without this, a failed recording could leave the previous one to be copied into the new WAV
    // file.
    unlink(record.c_str());
    const int rc = CODEC_recordAudioFile(record.c_str(), kRecordSeconds);
    if (rc != 0) {
        std::snprintf(text, sizeof text, "Error during audio record (%d)", rc);
        report(text);
    } else {
        report("Audio recorded correctly");
    }

    std::ifstream in(record, std::ios::binary);
    // A file that cannot be opened reads as empty, so after a failed recording the WAV is just a
    // header with a data size of 0.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string wav = boardenv::path(kWavFile);
    boardenv::makeFolders(wav.substr(0, wav.rfind('/')), 0755);
    // Made anew: a link planted at the name is never written through.
    const int fd = vtlutils_createFresh(kWavFile, 0644);
    std::FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (out == nullptr && fd >= 0) {
        // A failed fdopen does not take over the descriptor, so it is closed here; otherwise
        // fclose closes it.
        close(fd);
    }
    if (out != nullptr) {
        const std::vector<uint8_t> header = wavHeader(static_cast<uint32_t>(data.size()));
        bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
        // An empty vector may have a null data pointer, so nothing is written then. With ok last,
        // the data is tried even after a failed header.
        ok = (data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size()) && ok;
        // fclose comes first so that the file is closed in any case; it also reveals errors in
        // writing the last buffered bytes.
        ok = std::fclose(out) == 0 && ok;
        sync();
        if (!ok) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The WAV copy %s could not be written", wav.c_str());
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The WAV copy %s could not be made", wav.c_str());
    }
    std::snprintf(text, sizeof text, "WAV file saved to %s", kWavFile);
    report(text);
}

void playLastRecord()
{
    std::ifstream in(boardenv::path(kRecordFile), std::ios::binary);
    if (!in) {
        report(std::string("Unable to play the last record : file not found (") + kRecordFile + ")");
        return;
    }
    CODEC_abortPCM();
    BeepsLeds::getInstance().queueBeep(E_CPUI_RECORD_2S, kTestVolume);
    // Waits for the length of the recording, so the running flag stays set and another test cannot
    // cut the playback off.
    board_sleepMs(kRecordSeconds * 1000);
    report(std::string("Playing ") + BeepsLeds::soundName(E_CPUI_RECORD_2S));
}

} // namespace

// Returns at once; the test runs on its own thread and reports its progress as text lines.
void CPUI_Output_Zep::audioTest(uint8_t tone)
{
    // The flag is taken before the thread starts, so a second request that
    // comes meanwhile cannot start a second test.
    bool idle = false;
    if (!m_audioTestRunning.compare_exchange_strong(idle, true)) {
        report("The audio test is already running...");
        return;
    }
    // The tone is captured by value because the detached thread outlives this call.
    std::thread([tone] {
        if (tone == 0) {
            playLastRecord();
        } else {
            playAndRecord(tone);
        }
        // Both helpers return here, also when no recording is found, so the next test can start.
        m_audioTestRunning = false;
    }).detach();
}
