// periphd's core on a fuzz board: the shared record with a few learned
// devices, the registry made from it, the start-up marked complete (so no
// record waits for it) and no broker (publishes fail and are logged).
#ifndef PANEL_FUZZ_PERIPHD_FUZZ_H
#define PANEL_FUZZ_PERIPHD_FUZZ_H

#include "DevMgr.h"
#include "fuzz_board.h"

namespace periphdfuzz {

inline void learned(shared_memory_s *area, uint8_t localId, uint32_t type, uint32_t serial)
{
    const uint8_t offset = DeviceDB::getDeviceIdGlobalOffset(type);
    Devices_s &row = area->Devices[static_cast<uint8_t>(offset + localId)];
    row.serialNumber = serial;
    row.localId = localId;
    row.deviceType = type;
    row.constData.CD_softwareVersion = 2;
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
        DevMgr::m_deviceDb = new DeviceDB();
        DevMgr::m_deviceDb->constructDevice(5, 57, false);
        DevMgr::m_deviceDb->constructDevice(2, 61, false);
        DevMgr::m_deviceDb->constructDevice(3, 83, false);
        DevMgr::m_deviceDb->constructDevice(4, 132, false);
        DevMgr::m_deviceDb->addControlPanelToDeviceDB();
        DevMgr::m_devMgrInitOk = true;
        return true;
    }();
    (void)done;
}

} // namespace periphdfuzz

#endif
