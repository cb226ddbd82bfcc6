/*
 * Constructs the fallback device, keeping only className's pointer: the string must outlive it.
 */
#include "GenericDevice.h"

GenericDevice::GenericDevice(const char *className, uint8_t rfId, uint32_t deviceType)
    : Device(rfId), m_className(className)
{
    setFamilyDefaults(deviceType);
}
