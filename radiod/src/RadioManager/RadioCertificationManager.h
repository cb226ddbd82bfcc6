/*
 * Radio certification mode: a selector file names one fixed radio test and
 * its transmit power; radiod then runs only that test.
 */
#ifndef RADIO_CERTIFICATION_MANAGER_H
#define RADIO_CERTIFICATION_MANAGER_H

#include <stdint.h>

#define RF_CERTIFICATION_FILE "/data/vtl/tmp/rf_certification_mode.txt"

/* 1 when there is no selector file or it names a valid test (the mode is
 * then on and its power stored for the radio open), 0 for an invalid one. */
int RadioCertificationManager_ReadCertificationFile(void);
/* Parses the file: test number and power; 0 and 20 when unreadable. */
void RadioCertificationManager_ReadFromCertificationFile(uint8_t *test, int8_t *power);
int RadioCertificationManager_IsInCertificationMode(void);
/* Runs the test; returns only for an invalid test number. */
void RadioCertificationManager_ExecuteTest(void);
/* Starts the carrier (toggled for ever when asked); 1 started, 0 failed. */
int test_tx_only(int toggle, uint8_t modulated);

#endif /* RADIO_CERTIFICATION_MANAGER_H */
