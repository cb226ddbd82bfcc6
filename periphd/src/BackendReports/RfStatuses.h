/*
 * The all-devices status file the service tool reads: a snapshot of the
 * panel and of every learned device of the families it shows, built from the
 * shared panel state alone. Every function reads the shared area through
 * vtldb_getSharedMemory(); the builders throw when a part cannot be had (no
 * shared area, no uptime, no schema version).
 */
#ifndef PERIPHD_RF_STATUSES_H
#define PERIPHD_RF_STATUSES_H

#include "common_vtl.h"
#include "shmem.h"

#include <nlohmann/json.hpp>
#include <string>

/* Where the file is written (a system path, resolved under the board root). */
#define RF_ALL_DEVICES_STATUS_FILE "/tmp/Rf-All-Devices-Status.json"

/* The whole document (keys in alphabetical order, every family array
 * present). */
nlohmann::json createJsonRfAllDevicesStatus();
nlohmann::json createControlPanel(const shared_memory_s *area);
nlohmann::json createRfDetectors(const shared_memory_s *area);
nlohmann::json createTagReaders(const shared_memory_s *area);
nlohmann::json createSirens(const shared_memory_s *area);
nlohmann::json createRfInputs(const shared_memory_s *area);
nlohmann::json createRfOutputs(const shared_memory_s *area);
/* The device object of a learned row. */
nlohmann::json createDeviceStatus(const shared_memory_s *area, uint8_t globalId);
/* The system uptime as days and "HH:MM:SS". */
std::string getRunningTime();

/* Builds the document and writes it (4-space indent, a newline after): 0,
 * or 12 when it could not be built or written (logged). */
vtl_error_e writeRfAllDevicesStatusFile();

#endif
