/*
 * What the audio-library stand-in was asked in this process.
 *
 * PCM is 16-bit mono at 16 kHz: kBytesPerSecond bytes play for one second of
 * the board clock.
 */
#ifndef AUDIOCODEC_TESTING_H
#define AUDIOCODEC_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

namespace audiocodec {

constexpr uint32_t kBytesPerSecond = 32000;

struct Play {
    uint32_t length = 0;
    int voiceBusy = 0;
    int beepsVolume = 0; // the volumes set when it started
    int sirensVolume = 0;
    uint64_t startMs = 0; // board monotonic clock
    uint64_t endMs = 0;
    bool aborted = false;
};

std::vector<Play> plays();
/* Plays started and not yet ended. */
int playing();
void clear();

} // namespace audiocodec

#endif
