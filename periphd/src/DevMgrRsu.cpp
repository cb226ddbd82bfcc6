// Firmware update requests of the peripheral manager: the start of a device
// type's update (command 34) after each device's image check, the stop, the
// Trux image adaptation, the removal of unneeded images and the status
// print (command 63).
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "boardenv.h"
#include "db_RfOutputs.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_names.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

using deviceRsuApi_vtl::RPC_File_Header_S;

namespace {

// Recorded for the three ways an image is turned down: by startRsu, by a header that does not
// match, and by a Trux file that comes out of the adaptation with the wrong size.
constexpr uint32_t kTsuErrorImageMismatch = 24;
// Offset in a large Trux file where the second image begins, with a header of its own.
// tryOptimizeYOD_TRUXP_RSU_File copies from here to the end of the file.
constexpr long kYodTruxPlusAt = 0x30000;
// Together with the limit below, this splits Trux files by size alone: under 0x10000 is type 1,
// from 0x37000 up is type 2, and what lies between is type 3. The content is not looked at.
constexpr long kYodTruxPlusFrom = 0x37000;
constexpr long kQubTruxBelow = 0x10000;

// The header's 16-byte name as text, without reading past it.
std::string headerName(const char *name)
{
    return std::string(name, strnlen(name, 16));
}

} // namespace

// Checks the image against the devices one after another and marks those that pass. The first
// refusal ends the loop, so later devices are not looked at, while earlier ones keep the request
// already set. The type goes onto the update list on both ways out, and also when there is no
// device database and the loop runs over an empty list.
void DevMgr::startRsu(uint8_t deviceType)
{
    for (Device *d : m_deviceDb == nullptr ? std::list<Device *>() : m_deviceDb->getAllDevicesByType(deviceType)) {
        const uint8_t globalId = d->getGlobalId();
        if ((deviceType == RF_API_DEV_TYPE_TRUX || deviceType == RF_API_DEV_TYPE_LQ5) &&
            isOvar1OldDevice(deviceType, globalId)) {
            VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Skip RSU for OLD (PIC) device glob id %d (type 0x%02X)", globalId,
                       deviceType);
            continue;
        }
        // The check answers 16 for a match, 2 for a mismatch and 3 for a file that cannot be used,
        // so below 4 means refused.
        if (checkRSUFileHeader(d) < 4) {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "Device didn't match RSU file header");
            // A result of 2 has already recorded this status inside the check. Writing it here as
            // well covers result 3, where a file that cannot be opened or read returns without
            // recording one.
            vtldb_updateTsuErrorStatus(kTsuErrorImageMismatch);
            MESSENGER_SendIRSEvent(3, 0, 0, 4095);
            addElement2WorDevicesRsuList(deviceType);
            return;
        }
        d->setRsuRequest(true);
        // Sent once per accepted device and without a payload. A failed publish is just logged,
        // and the request set above stays.
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), 0, "devmgr", 2, TOPIC_ALL, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Broadcast notification fail");
        }
    }
    addElement2WorDevicesRsuList(deviceType);
}

// Takes a raw command block and either stops the running process or starts one from a manifest.
// Nothing reaches the driver until the length, the edition and, for a start, the manifest's
// contents have been checked.
void DevMgr::rsuCommandHax(const uint8_t *data, uint32_t length)
{
    deviceRsuApi_vtl::RsuCmd_s command{};
    if (length < sizeof command) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU command of %u bytes refused", length);
        return;
    }
    // Copying into a local structure avoids reading the fields through a byte pointer that may not
    // be aligned for them. Bytes beyond the structure are ignored.
    std::memcpy(&command, data, sizeof command);
    // The cast gives null when the current instance is of another kind, which is how the edition
    // is told apart here.
    auto *driver = dynamic_cast<HaxpDeviceRsu *>(DeviceRsu::getInstance());
    if (driver == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU manifest command outside the Hax edition refused");
        return;
    }
    // Command 1 is the stop and needs no manifest. Any other value goes on as a start.
    if (command.command == 1) {
        driver->terminateByRsuProcess();
        return;
    }
    // Outside input: at most three components, each path ending inside its
    // 128 bytes; anything else starts nothing.
    const deviceRsuApi_vtl::RsuParams_s &params = command.params;
    // The count has to be checked before the loop, because it is what bounds the index into the
    // components array.
    if (params.componentsNum > deviceRsuApi_vtl::kRsuMaxComponents) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU manifest with %u components refused", params.componentsNum);
        return;
    }
    for (uint32_t i = 0; i < params.componentsNum; ++i) {
        if (std::memchr(params.components[i].path, '\0', sizeof params.components[i].path) == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU manifest component %u without an ended path refused", i);
            return;
        }
    }
    // Without a device database the driver is still called, with an empty device list.
    const std::list<Device *> devices =
        m_deviceDb == nullptr ? std::list<Device *>() : m_deviceDb->getAllDevicesByType(params.deviceType);
    driver->startRsu(devices, params);
}

void DevMgr::stopRsu(uint32_t reason)
{
    if (m_deviceDb == nullptr) {
        return;
    }
    for (Device *d : m_deviceDb->getAllDevices()) {
        DeviceRsu::getInstance()->stopRsu(d, reason);
    }
}

void DevMgr::addElement2WorDevicesRsuList(uint8_t type)
{
    DeviceRsu::getInstance()->addElement2WorDevicesRsuList(type);
}

// Gives the first nonzero requirement found among the type's devices, not a count. A type with no
// devices gives 0, which deleteRsuFiles takes as leave to remove its image.
uint8_t DevMgr::isTypeRequiredRSU(uint32_t type)
{
    if (m_deviceDb == nullptr) {
        return 0;
    }
    for (Device *d : m_deviceDb->getAllDevicesByType(type)) {
        const uint8_t required = d->readStatus()._rsuRequired;
        if (required != 0) {
            return required;
        }
    }
    return 0;
}

// Decides whether the image stored for a device may be used: 16 when it matches, 2 when target or
// name do not fit, 3 when the file cannot be adapted, opened or read in full up to the end of its
// header.
uint32_t DevMgr::checkRSUFileHeader(Device *device)
{
    const std::string path = DeviceRsu::getInstance()->getRsuFilePath(device);
    // Must come before the header is read, since the adaptation can replace the file with the
    // image found further inside it. A 0 also covers a missing or empty file.
    if (device->getDeviceType() == RF_API_DEV_TYPE_TRUX && tryOptimizeYOD_TRUXP_RSU_File(path) == 0) {
        return 3;
    }
    std::ifstream image(boardenv::path(path), std::ios::binary);
    RPC_File_Header_S header{};
    if (!image.is_open()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not open RSU file");
        return 3;
    }
    // A file shorter than the header fails this read and is refused, so a partly filled header is
    // not compared.
    if (!image.read(reinterpret_cast<char *>(&header), sizeof header)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not open RSU file");
        return 3;
    }
    // The header stores the target raised by one: a stored 3 means target 2. A stored 0 wraps to
    // 255 in the 8-bit result.
    const uint8_t target = static_cast<uint8_t>(header.targetPlusOne - 1);
    const uint32_t type = device->getDeviceType();
    if (CheckDeviceMatchRSUType(target, header.typeName, type, device->getRsuTarget()) != 16) {
        const std::string name = headerName(header.typeName);
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                        "RSU target %d does not match device %d or file header name %s didn't match %s",
                                        target, device->getRsuTarget(), name.c_str(), getDeviceTypeName(type));
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RSU target %d does not match device %d or file header name %s didn't match %s",
                   target, device->getRsuTarget(), name.c_str(), getDeviceTypeName(type));
        vtldb_updateTsuErrorStatus(kTsuErrorImageMismatch);
        return 2;
    }
    return 16;
}

// Answers 16 or 2 by rules tried in order: first the special update, then the two types with
// looser rules, then target and name together, and last the name alone.
uint32_t DevMgr::CheckDeviceMatchRSUType(uint8_t target, const char *name, uint32_t type, uint8_t deviceTarget)
{
    const bool nameMatch = MatchNameRSUHeader(name, getDeviceTypeName(type));
    if (type == RF_API_DEV_TYPE_DANALOCK || type == RF_API_DEV_TYPE_JY5 || type == RF_API_DEV_TYPE_QMVEP) {
        // The special update of these types: the device type and kind the
        // update recorded in the shared area.
        const shared_memory_s *area = m_shmem != nullptr ? m_shmem : vtldb_getSharedMemory();
        const uint8_t specialType = area == nullptr ? 0 : area->otherParameters.rsuTargetDeviceType;
        const uint8_t kind = area == nullptr ? 0 : area->otherParameters.rsuTargetModule;
        if (target != 0) {
            const bool special =
                (type == RF_API_DEV_TYPE_JY5 && specialType == RF_API_DEV_TYPE_JY5 && kind == 1) ||
                (type == RF_API_DEV_TYPE_DANALOCK && specialType == RF_API_DEV_TYPE_DANALOCK && kind == 2) ||
                (type == RF_API_DEV_TYPE_QMVEP && specialType == RF_API_DEV_TYPE_QMVEP && kind == 3);
            // A special update passes without comparing the target with the device's own. If it
            // does not apply, the general rules below still decide.
            if (special && nameMatch) {
                return 16;
            }
        } else if (kind != 0) {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                            "Error: RSU target is 0, although we are in special RSU of "
                                            "JY5/QMVEP/DANALOCK");
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Error: RSU target is 0, although we are in special RSU of JY5/QMVEP/DANALOCK");
            return 2;
        }
    }
    // Neither target nor name counts for this type.
    if (type == RF_API_DEV_TYPE_CVO) {
        return 16;
    }
    // An equal target is enough here, whatever the name. With another target the type falls
    // through to the name rule.
    if (type == RF_API_DEV_TYPE_JY2 && target == deviceTarget) {
        return 16;
    }
    if (target == deviceTarget && nameMatch) {
        return 16;
    }
    if (!nameMatch) {
        return 2;
    }
    // Reached with a fitting name and a different target. The name decides, and the difference is
    // just logged.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU continue, RSU target didn't match and matched header by name");
    return 16;
}

// Looks for the type's name followed by an underscore anywhere in the header name. The underscore
// keeps a short name from matching a longer one: type ABC is found in ABC_1 but not in ABCD_1.
// Types with FOG in their name are looked up as FG_ instead.
bool DevMgr::MatchNameRSUHeader(const char *name, const char *typeName)
{
    if (name == nullptr || typeName == nullptr) {
        return false;
    }
    const std::string header = headerName(name);
    const std::string type = typeName;
    if (type.find("FOG") != std::string::npos) {
        return header.find("FG_") != std::string::npos;
    }
    return header.find(type + "_") != std::string::npos;
}

uint32_t DevMgr::getTruxRsuFileType(const char *path)
{
    long size = 0;
    return getTruxRsuFileType(path, size);
}

// Sorts a file by its size and hands the size back. Type 0 with size 0 stands for a missing,
// unreadable or empty file. For example 0x8000 bytes give 1, 0x20000 give 3 and 0x38000 give 2.
uint32_t DevMgr::getTruxRsuFileType(const char *path, long &size)
{
    std::error_code error;
    // The overload with an error code reports a missing file through that code instead of
    // throwing.
    const auto bytes = std::filesystem::file_size(boardenv::path(path), error);
    if (error || bytes == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to get the file size of %s", path);
        size = 0;
        return 0;
    }
    size = static_cast<long>(bytes);
    if (size < kQubTruxBelow) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s is a QUB+ TRUX rsu file (size = %ld)", path, size);
        return 1;
    }
    if (size >= kYodTruxPlusFrom) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s is a YOD TRUX+ rsu file (size = %ld)", path, size);
        return 2;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s is a QUB+ TRUX+ rsu file (size = %ld)", path, size);
    return 3;
}

// Replaces a type 2 file by the image inside it and returns the resulting size, or 0 on failure.
// Types 1 and 3 return at once with their size, so checking a second Trux device against a
// converted file does not convert it again.
long DevMgr::tryOptimizeYOD_TRUXP_RSU_File(const std::string &systemPath)
{
    long size = 0;
    if (getTruxRsuFileType(systemPath.c_str(), size) != 2) {
        return size;
    }
    const std::string path = boardenv::path(systemPath);
    const std::string temporary = path + ".tmp";
    const std::string backup = path + ".bak";
    // The work is done on a temporary copy, so the original stays untouched until the copy is
    // complete and cut to length. The braces below close both streams before the file is resized
    // and renamed.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Optimizing file %s for qub+", systemPath.c_str());
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to open the file %s for reading", path.c_str());
            return 0;
        }
        if (!in.seekg(kYodTruxPlusAt)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to seekg the file %s", path.c_str());
            return 0;
        }
        std::remove(temporary.c_str());
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to open the file %s for writing", temporary.c_str());
            return 0;
        }
        out << in.rdbuf();
        // Flushing first brings out write errors, such as a full disk, that would otherwise sit
        // unnoticed in the buffer when the stream is tested.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to write to file %s", temporary.c_str());
            return 0;
        }
    }
    // The Qub+ image's own head says how long it is: the rest is cut.
    RPC_File_Header_S header{};
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg(kYodTruxPlusAt);
        if (!in.read(reinterpret_cast<char *>(&header), sizeof header)) {
            std::remove(temporary.c_str());
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to write to file %s", temporary.c_str());
            return 0;
        }
    }
    const uint32_t length = imageLength(header);
    std::error_code error;
    // The length in the header leaves out the header itself, so its size is added. A file of
    // 0x50000 bytes gives a copy of 0x20000; if length and header come to 0x1C000, the copy is cut
    // to that.
    std::filesystem::resize_file(temporary, length + header.headerSize, error);
    if (error) {
        std::remove(temporary.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to write to file %s", temporary.c_str());
        return 0;
    }
    std::remove(backup.c_str());
    // The original is moved aside rather than deleted, so that it can be put back if the second
    // rename fails.
    if (std::rename(path.c_str(), backup.c_str()) != 0) {
        std::remove(temporary.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to backup the file to %s", backup.c_str());
        return 0;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::rename(backup.c_str(), path.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to rename %s to %s", temporary.c_str(), path.c_str());
        return 0;
    }
    std::remove(backup.c_str());
    long now = 0;
    // The new file is measured again and has to fall into type 3, from 0x10000 up to 0x36FFF
    // bytes. Otherwise the 0 returned makes checkRSUFileHeader refuse it.
    if (getTruxRsuFileType(systemPath.c_str(), now) != 3) {
        vtldb_updateTsuErrorStatus(kTsuErrorImageMismatch);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Optimization failed");
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file %s of size %ld was resize to %ld bytes", systemPath.c_str(), size, now);
    return now;
}

// Removes the stored image of each listed type that has no device requiring an update. A type
// missing from the table keeps its image.
void DevMgr::deleteRsuFiles()
{
    static const RF_API_DEV_TYPE_E kTypes[] = {RF_API_DEV_TYPE_TRUX, RF_API_DEV_TYPE_QMVE,     RF_API_DEV_TYPE_QMVEP,
                                               RF_API_DEV_TYPE_ZURK, RF_API_DEV_TYPE_WYL,      RF_API_DEV_TYPE_UX3,
                                               RF_API_DEV_TYPE_LQ5,  RF_API_DEV_TYPE_FOG,      RF_API_DEV_TYPE_CVO,
                                               RF_API_DEV_TYPE_VE,   RF_API_DEV_TYPE_DANALOCK, RF_API_DEV_TYPE_WQ,
                                               RF_API_DEV_TYPE_Z9,   RF_API_DEV_TYPE_JY5,      RF_API_DEV_TYPE_JY2};
    for (RF_API_DEV_TYPE_E type : kTypes) {
        if (isTypeRequiredRSU(type) == 0) {
            vtlutils_removeRsuFile(type);
        }
    }
}

void DevMgr::printRSUStatus()
{
    if (m_deviceDb == nullptr) {
        return;
    }
    for (Device *d : m_deviceDb->getAllDevices()) {
        char line[160] = {};
        const int n = snprintf(line, sizeof line, "RFid: %d Glob: %d of %d SN=%08X Type=%02X (%s), rsuRequired=(%d)\n",
                               d->getRfId(), d->getGlobalId(), DEVICES_SHMEM_RECORDS, d->getFullDeviceSerial(),
                               d->getDeviceType(), d->className(), d->readStatus()._rsuRequired);
        // snprintf returns the length the full text would have had, which can exceed the buffer. A
        // wanted length of 200 is therefore cut to the 159 characters really held.
        vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(line),
                               static_cast<uint32_t>(std::min<int>(n, static_cast<int>(sizeof line) - 1)), 2);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", line);
    }
}
