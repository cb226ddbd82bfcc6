/*
 * DeviceDB: periphd's registry of live device objects, one per learned
 * device and one for the panel, made by its factory from the device type, the
 * edition and the device's software version.
 *
 * Every operation holds periphd's registry lock (recursive), and so do the
 * threads that use a device they looked up (the message thread for a whole
 * record, timer and learn threads for their work): no look-up ever sees the
 * map in the middle of a change, and no object is deleted while in use.
 */
#ifndef PERIPHD_DEVICE_DB_H
#define PERIPHD_DEVICE_DB_H

#include "Device.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

/* periphd's registry lock. */
std::recursive_mutex &periphdRegistryMutex();
using RegistryLock = std::unique_lock<std::recursive_mutex>;
inline RegistryLock lockRegistry()
{
    return RegistryLock(periphdRegistryMutex());
}
/* For a device's timer expiry (a timer thread): the registry, unless the
 * device is being destroyed. Its destroyer holds the registry and waits for
 * the expiry to end, so the expiry never waits for it: null lock then. */
inline RegistryLock lockRegistryUnlessDestroyed(const std::atomic<bool> &destroying)
{
    RegistryLock registry(periphdRegistryMutex(), std::defer_lock);
    while (!registry.try_lock()) {
        if (destroying) {
            return registry;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (destroying) {
        registry.unlock();
    }
    return registry;
}

/* Makes the object of a family class (the name the type table chose), or
 * null. The device families install theirs; tests install recording ones. */
using DeviceFamilyFactory = Device *(*)(const char *className, uint8_t rfId, uint32_t deviceType);

class DeviceDB {
  public:
    using Map = std::unordered_map<uint8_t, Device *>;

    DeviceDB();
    ~DeviceDB();
    DeviceDB(const DeviceDB &) = delete;
    DeviceDB &operator=(const DeviceDB &) = delete;

    void deleteAllDevicesFromDeviceDB();

    void addControlPanelToDeviceDB();
    void addAllLearnedDevicesFromSmToDeviceDB();
    void addAllExistingDevices();
    void addDeviceToDeviceDB(uint8_t rfId, uint32_t type, bool configureAfterAdd, bool skipConfiguration,
                             bool clearItuSent);
    Device *constructDevice(uint8_t rfId, uint32_t type, bool flag);

    Device *getDeviceById(uint8_t rfId, uint32_t type);
    Device *getDeviceByEntry(uint8_t rfId, uint8_t offset);
    Device *getCameraById(uint8_t rfId);
    Device *getDeviceBySerial(uint32_t type, uint32_t serial);
    static uint8_t getDeviceIdGlobalOffset(uint32_t type);
    static mdl_ovar_protocol_enum getOvarTypeByDevType(uint32_t type, uint8_t globalId);
    std::list<Device *> getAllDevices();
    std::list<Device *> getAllDevicesByType(uint32_t type);
    std::list<Device *> getAllDevicesByEntry(uint8_t offset);
    template <class T> std::list<T *> getAllDevicesByType(uint32_t type)
    {
        std::list<T *> out;
        for (Device *d : getAllDevicesByType(type)) {
            if (T *t = dynamic_cast<T *>(d)) {
                out.push_back(t);
            }
        }
        return out;
    }
    Map::iterator GetBegin() { return m_map.begin(); }
    Map::iterator GetEnd() { return m_map.end(); }
    size_t size();

    void deleteDevice(uint8_t key);
    void deleteAllDevices();
    uint32_t deleteSigfoxKey();

    void printDevicesVersion();
    void printDeviceDB();

    /* The class the type table names for a device (its row decides between
     * versions); null for a type without a class. */
    static const char *familyClassName(uint8_t rfId, uint32_t type);

    /* The families' factory; null restores the panel's own. */
    static void setFamilyFactory(DeviceFamilyFactory factory);
    /* The panel's own factory: the class of every name the type table gives,
     * and a plain object (GenericDevice) for a name it does not know. */
    static Device *panelFamilyFactory(const char *className, uint8_t rfId, uint32_t deviceType);

    /* The type-to-offset table, in table order. */
    static const std::map<uint32_t, uint32_t> &deviceOffsetLookUp();

  private:
    static uint8_t keyOf(uint8_t offset, uint8_t rfId) { return static_cast<uint8_t>(offset + rfId); }
    Map m_map;
};

#endif
