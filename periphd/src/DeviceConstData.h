/*
 * A device's constant data: production date, manufacturer number and
 * versions normalised into the six-character manufacturer code and stored;
 * the hardware capabilities of a multi-sensor into its zone settings.
 */
#ifndef PERIPHD_DEVICE_CONST_DATA_H
#define PERIPHD_DEVICE_CONST_DATA_H

#include <cstdint>
#include <string>

void FillGeneralCdAndManufacturer_aux(uint8_t globalId, uint8_t manufacturerNumber, uint8_t year, uint8_t week,
                                      uint8_t hardwareVersion, uint8_t softwareVersion, uint8_t softwareSubVersion,
                                      uint8_t customerNumber);

/* 0, or 4 when the bits name no zone type (nothing stored). */
uint32_t SetHWCapabilities(uint8_t globalId, uint8_t bits);

/* The steps of the code, for their own use and tests. */
uint8_t constDataHardwareVersion(uint8_t raw);
/* Four base-36 digits of (deviceVersion - 1) and two of (dateCode - 1). */
std::string BuildPoseseData(uint32_t deviceVersion, uint32_t dateCode);

#endif
