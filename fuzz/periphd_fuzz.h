// periphd's core on a fuzz board: the shared record with a few learned
// devices, the registry made from it, the start-up marked complete (so no
// record waits for it) and no broker (publishes fail and are logged).
#ifndef PANEL_FUZZ_PERIPHD_FUZZ_H
#define PANEL_FUZZ_PERIPHD_FUZZ_H

#include "DevMgr.h"
#include "fuzz_board.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace periphdfuzz {

inline void learned(shared_memory_s *area, uint8_t localId, uint32_t type, uint32_t serial, uint8_t version = 2)
{
    const uint8_t offset = DeviceDB::getDeviceIdGlobalOffset(type);
    Devices_s &row = area->Devices[static_cast<uint8_t>(offset + localId)];
    row.serialNumber = serial;
    row.localId = localId;
    row.deviceType = type;
    row.constData.CD_softwareVersion = version;
    row.status._learned = LEARNED_STATE_LEARNED;
}

inline void setUp()
{
    static const bool done = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        area->Devices[0].deviceType = 8;
        learned(area, 5, 57, 0x11223344);  // magnet, Ovar1
        learned(area, 2, 61, 0x00ABCDEF);  // keyfob
        learned(area, 3, 83, 0x01020304);  // Ovar1+ smoke detector
        learned(area, 4, 132, 0x0A0B0C0D); // Ovar2
        learned(area, 6, 57, 0x00A1B2C3, 1); // magnet with old firmware: the old protocol
        learned(area, 1, 55, 0x00000A01);    // old Jy2
        learned(area, 7, 40, 0x00000B07, 3); // Lq5 reader with a PIC
        learned(area, 8, 60, 0x3C000008, 3); // Qmve camera, Ovar1
        learned(area, 9, 59, 0x3B000009);    // Qmvep camera, Ovar1+
        learned(area, 10, 60, 0x3C00000A, 2); // Qmve 2x camera, the old protocol
        DevMgr::m_deviceDb = new DeviceDB();
        DevMgr::m_deviceDb->constructDevice(5, 57, false);
        DevMgr::m_deviceDb->constructDevice(2, 61, false);
        DevMgr::m_deviceDb->constructDevice(3, 83, false);
        DevMgr::m_deviceDb->constructDevice(4, 132, false);
        DevMgr::m_deviceDb->constructDevice(6, 57, false);
        DevMgr::m_deviceDb->constructDevice(1, 55, false);
        DevMgr::m_deviceDb->constructDevice(7, 40, false);
        DevMgr::m_deviceDb->constructDevice(8, 60, false);
        DevMgr::m_deviceDb->constructDevice(9, 59, false);
        DevMgr::m_deviceDb->constructDevice(10, 60, false);
        DevMgr::m_deviceDb->addControlPanelToDeviceDB();
        DevMgr::m_devMgrInitOk = true;
        return true;
    }();
    (void)done;
}

/* The record of the fuzz input (zero-filled when shorter). */
inline mdl_ovar_msg_type recordOf(const uint8_t *data, size_t size)
{
    mdl_ovar_msg_type message{};
    if (size > 0) {
        std::memcpy(&message, data, size < sizeof message ? size : sizeof message);
    }
    return message;
}

} // namespace periphdfuzz

#endif
