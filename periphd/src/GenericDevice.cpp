#include "GenericDevice.h"

#include "DeviceDB.h"
#include "ExtRFMsgHandler.h"

GenericDevice::GenericDevice(const char *className, uint8_t rfId, uint32_t deviceType)
    : Device(rfId), m_className(className)
{
    setFamilyDefaults(deviceType);
}

void GenericDevice::setFamilyDefaults(uint32_t deviceType)
{
    // The panel's row is row 0 although the registry keeps it under key 1.
    m_groupOffset = deviceType == 8 ? 0 : DeviceDB::getDeviceIdGlobalOffset(deviceType);
    m_protocol = DeviceDB::getOvarTypeByDevType(deviceType, getGlobalId());
    m_handler = ovar_handler_creator(m_protocol, static_cast<uint8_t>(deviceType));
}
