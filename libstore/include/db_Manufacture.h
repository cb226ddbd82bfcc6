/*
 * The panel's identity and radio settings from the board: serial numbers,
 * production data, hardware and plastic versions (panelParameters and
 * panel_config), the frequency or channel and the frequency offset of each
 * radio chip (the chip records and the production file), and the panel's
 * manufacturer code in its own device row.
 */
#ifndef DB_MANUFACTURE_H
#define DB_MANUFACTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The serial number from 8 hexadecimal characters: shared field, then the
 * column (the same text). 2 for NULL, 4 for another text, else the result
 * of the statement. */
uint32_t vtldb_updateCPSerialNumber(const char *serial);
uint32_t vtldb_updateVirtualSerialNumber(const char *serial);

/* The 18 hexadecimal characters the panel microcontroller reports: serial
 * number, week, year, production line, hardware version, plastic version. */
uint32_t vtldb_updateNxpManufactureParams(const char *params);

/* Production line, hardware revision, year and week from the production
 * file (two hexadecimal digits each) into the panel's parameters and row. */
uint32_t vtldb_updateManufactureParamsFromJson(void);

/* The Qub+ hardware revision (shared record only): 0, or 2 without it. */
uint32_t vtldb_updateQubPlusHwRevision(uint8_t revision);

/* The frequency (Hz) and channel of radio chip 0..2, checked per edition,
 * stored in the chip's record and, with save, in the production file.
 * 0, 1 when the file could not be written (the record keeps the value), 4 for
 * a refused value, 2 without a shared record. */
uint32_t vtlProdFile_updatePanelFrequency(uint8_t chip, uint32_t frequency, uint8_t channel, uint8_t save);
/* The frequency offset (Hz, -100000..100000) of radio chip 0..2, likewise. */
uint32_t vtlProdFile_updatePanelFrequencyOffset(uint8_t chip, int32_t offset, uint8_t save);

/* The panel's six-character manufacturer code in device row 0. */
void vtldb_updateIridiumManufactureParams(void);

#ifdef __cplusplus
}
#endif

#endif /* DB_MANUFACTURE_H */
