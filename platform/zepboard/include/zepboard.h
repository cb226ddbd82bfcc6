/*
 * Board-support functions of the Zep board (keypad, LEDs, speaker amplifier,
 * GPIOs, ADC, hardware version, USB, radio-chip reset line).
 *
 * On a PC this is a stand-in that touches no hardware: every function answers
 * what the test or the simulated board scripted (0 when nothing was) and
 * writes its call to a call log (zepboard_testing.h).
 */
#ifndef ZEPBOARD_H
#define ZEPBOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the board once at start; 0 on success, else an error code. */
int init_zep_board(void);

/* Drives the radio chip's reset line: 1 holds the chip in reset, 0 releases
 * it (the chip then powers up). On a simulated board the radio-chip
 * simulator follows the board's call log. */
int reset_rf1(int level);

/* Switches front-panel LED led (0 to 25) on (1) or off (0). */
int set_zep_led(int led, int on);

/* The loudspeaker amplifier: *state gets 1 when it is on, 0 when off; set
 * switches it on (1) or off (0). */
int get_speaker_zep_amp(int *state);
int set_speaker_zep_amp(int on);

#ifdef __cplusplus
}
#endif

#endif /* ZEPBOARD_H */
