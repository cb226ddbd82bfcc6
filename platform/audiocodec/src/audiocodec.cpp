/*
 * Imitates the loudspeaker by sleeping on the board clock for as long as the bytes would play.
 * CODEC_writeToPCM blocks its caller and then stores a record, which plays() copies out under the
 * mutex. To cut a sound short, another thread calls CODEC_abortPCM, which the sleeping loop
 * notices between steps. Volumes are shared by the process and read when a play starts.
 */
#include "audiocodec.h"

#include "audiocodec_testing.h"
#include "board_seams.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace audiocodec {

namespace {

// Never destroyed: a program's audio thread may end a play while the process exits.
std::mutex &g_mutex = *new std::mutex;
std::vector<Play> &g_plays = *new std::vector<Play>;
std::atomic<int> g_beepsVolume{0};
std::atomic<int> g_sirensVolume{0};
std::atomic<int> g_playing{0};
// A counter needs no reset: an abort ends the plays under way, and a later play starts from the
// new value.
std::atomic<uint64_t> g_abortGeneration{0};

// Board-clock steps of a play, so an abort is seen within one step.
constexpr uint32_t kStepMs = 10;

} // namespace

std::vector<Play> plays()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_plays;
}

int playing()
{
    return g_playing.load();
}

// A play still running adds its record after this.
void clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_plays.clear();
}

} // namespace audiocodec

using namespace audiocodec;

extern "C" int CODEC_openPCM(void)
{
    return 0;
}

extern "C" int CODEC_closePCM(void)
{
    return 0;
}

extern "C" int CODEC_writeToPCM(int voiceBusy, const uint8_t *data, uint32_t length)
{
    (void)data;
    Play play;
    play.length = length;
    play.voiceBusy = voiceBusy;
    play.beepsVolume = g_beepsVolume.load();
    play.sirensVolume = g_sirensVolume.load();
    play.startMs = board_monotonicMs();
    const uint64_t generation = g_abortGeneration.load();
    ++g_playing;
    // Widened first, as the product overflows 32 bits beyond about 134 seconds of sound. 48000
    // bytes give 1500 ms; fewer than 32 give 0 and skip the loop.
    const uint64_t durationMs = uint64_t(length) * 1000 / kBytesPerSecond;
    uint64_t played = 0;
    while (played < durationMs && g_abortGeneration.load() == generation) {
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(kStepMs, durationMs - played));
        board_sleepMs(step);
        played += step;
    }
    play.aborted = played < durationMs;
    play.endMs = board_monotonicMs();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_plays.push_back(play);
    }
    // Lowered after the record is stored, so whoever sees playing() reach 0 finds it in plays().
    --g_playing;
    return 0;
}

extern "C" int CODEC_abortPCM(void)
{
    ++g_abortGeneration;
    return 0;
}

extern "C" int CODEC_setZEPBeepsVolume(uint8_t volume)
{
    g_beepsVolume.store(volume);
    return 0;
}

extern "C" int CODEC_setZEPSirensVolume(uint8_t volume)
{
    g_sirensVolume.store(volume);
    return 0;
}

extern "C" int CODEC_recordAudioFile(const char *path, uint32_t seconds)
{
    if (path == nullptr) {
        return -1;
    }
    std::FILE *out = std::fopen(path, "wb");
    if (out == nullptr) {
        return -1;
    }
    // A quiet tone: what a microphone in an empty room gives.
    const uint32_t samples = seconds * (kBytesPerSecond / 2);
    bool ok = true;
    for (uint32_t i = 0; i < samples && ok; ++i) {
        const int16_t sample = static_cast<int16_t>((i % 16) < 8 ? 64 : -64);
        ok = std::fwrite(&sample, sizeof sample, 1, out) == 1;
    }
    board_sleepMs(seconds * 1000);
    // fclose stands first so the file is closed even after a failed write.
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : -1;
}
