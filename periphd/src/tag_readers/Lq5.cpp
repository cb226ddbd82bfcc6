#include "tag_readers/Lq5.h"

#include "DeviceDB.h"

bool Lq5::PlimsotHandler::isTrSupportPlimsot(uint8_t rfId)
{
    const Devices_s *row = deviceRow(static_cast<uint8_t>(TAGREADERS_GLOBAL_ID_OFFSET + rfId));
    if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED) {
        return false;
    }
    const uint8_t major = row->constData.CD_softwareVersion;
    const uint8_t minor = row->constData.CD_softwareSubVersion;
    return major > 6 || (major == 6 && minor > 5);
}
