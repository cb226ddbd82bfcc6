/*
 * The board's audio library: the loudspeaker's PCM output, its volumes and
 * the microphone's recording.
 *
 * On a PC this is a stand-in that plays nothing: a block of PCM bytes takes
 * the time it would take to play on the board clock, and every call is kept
 * for tests (audiocodec_testing.h).
 */
#ifndef AUDIOCODEC_H
#define AUDIOCODEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int CODEC_openPCM(void);
int CODEC_closePCM(void);
/* Plays length bytes and returns when they are played, or at once when
 * CODEC_abortPCM cuts the sound short. voiceBusy: the voice module uses the
 * audio path. 0. */
int CODEC_writeToPCM(int voiceBusy, const uint8_t *data, uint32_t length);
/* Cuts the sound being played short. 0. */
int CODEC_abortPCM(void);
/* The volumes of the next sounds, beeps and sirens. 0. */
int CODEC_setZEPBeepsVolume(uint8_t volume);
int CODEC_setZEPSirensVolume(uint8_t volume);
/* Records seconds of the microphone into the file at path (raw PCM, the
 * output's format); 0, or -1 when the file cannot be written. */
int CODEC_recordAudioFile(const char *path, uint32_t seconds);

#ifdef __cplusplus
}
#endif

#endif /* AUDIOCODEC_H */
