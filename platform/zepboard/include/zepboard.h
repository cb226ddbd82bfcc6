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

/* ---- Keypad -------------------------------------------------------------
 * The GPIO-keys input device signals that the keypad controller has events;
 * the events themselves are read here. A keypad event is one byte: bit 7 set
 * for a press, clear for a release; bits 0 to 6 the board's key code. */
#define ZEP_KEYPAD_EVENTS_MAX 8

/* Hands the opened input device to the board library; 0 on success. */
int init_zep_keypad(int fd);
/* *asserted gets 1 while the keypad controller has unread events. */
int keypad_interrupt_asserted(int *asserted);
/* Moves the pending events (at most ZEP_KEYPAD_EVENTS_MAX) into buffer;
 * *count gets their number. */
int read_keypad_events(unsigned char *buffer, int *count);
/* Decodes one event: *pressed 1 for a press, 0 for a release; *code the
 * board's key code. */
int parse_key_event(unsigned char event, int *pressed, int *code);

/* ---- Board inputs and outputs ----------------------------------------- */
/* Reads analogue input channel (1 to 3) into *value (a raw reading); 0 on
 * success. */
int get_adc(int channel, unsigned int *value);
/* *value gets the level (0 low, 1 high) of GPIO gpio; 0 on success. */
int gpio_get_value(int gpio, int *value);
/* Configures GPIO gpio: direction 1 an output driven to value (0 low,
 * 1 high), direction 0 an input with value as its pull (0 down, 1 up,
 * 2 none); 0 on success. */
int gpio_set_direction_value(int gpio, int direction, int value);
/* The board's hardware and model revision straps (one byte, the straps in
 * the low four bits); 0 on success. */
int read_hw_ver(unsigned char *version);
int read_model_revision(unsigned char *revision);

/* ---- Mini-USB service port -------------------------------------------- */
/* *connected gets 1 when the service cable is plugged in. */
int usb_minib_connected(int *connected);
/* Powers the port (1) or not (0). */
int usb_minib_power(int on);

#ifdef __cplusplus
}
#endif

#endif /* ZEPBOARD_H */
