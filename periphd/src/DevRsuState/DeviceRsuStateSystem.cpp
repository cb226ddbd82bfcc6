// The update context every updatable device owns: the image file and its
// head, the counters, the state timer and the statistics.
#include "DevMgr.h"
#include "DevRsuState/DeviceRsu.h"
#include "DeviceDB.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "vtllog.h"

#include <cerrno>
#include <cstring>

using deviceRsuApi_vtl::RPC_File_Header_S;

namespace {

// Bytes read from the front of the image straight into the caller's header struct, which must be
// at least this large.
constexpr uint32_t kHeaderBytes = 32;

// Percentage of part in whole: 3 of 4 gives 75.0. The cast to float comes before the division,
// which would otherwise drop the fraction.
float share(uint32_t part, uint32_t whole)
{
    return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
}

} // namespace

// ---- Statistics -------------------------------------------------------------------------------

void RsuStatistics::RsuSucceeded()
{
    ++succeeded;
    PrintStatistics();
}

void RsuStatistics::RsuFailedCrcWrong()
{
    ++failed;
    ++failedCrcWrong;
    PrintStatistics();
}

void RsuStatistics::RsuFailedTimeout()
{
    ++failed;
    ++failedTimeout;
    PrintStatistics();
}

void RsuStatistics::RsuFailedPanelFault()
{
    ++failed;
    ++failedPanelFault;
    PrintStatistics();
}

void RsuStatistics::RsuFailedDeviceFault()
{
    ++failed;
    ++failedDeviceFault;
    PrintStatistics();
}

// Each recording method raises its counters before calling this, so the printed rates already
// include the result just recorded.
void RsuStatistics::PrintStatistics() const
{
    // Shares of nothing are 0: no failure yet divides by nothing.
    vtllog_printf_mqtt_transmission(
        VTLLOG_LEVEL_TRANSMISSION,
        "Current RSU statistics for device type [%x] device ID [%d]: \nrsu succeeded [%d] rsu failed [%d] success "
        "rate [%.2f %%] \nrsu failedBecauseTimeout [%.2f %%] rsu failedBecausePanel [%.2f %%] rsu "
        "failedBecauseDevice [%.2f %%]",
        device == nullptr ? 0 : device->getDeviceType(), device == nullptr ? 0 : device->getRfId(), succeeded.load(),
        failed.load(), static_cast<double>(share(succeeded, succeeded + failed)),
        static_cast<double>(share(failedTimeout, failed)), static_cast<double>(share(failedPanelFault, failed)),
        static_cast<double>(share(failedDeviceFault, failed)));
}

// ---- Context ----------------------------------------------------------------------------------

DeviceRsuStateSystem::DeviceRsuStateSystem(Device *device)
    : m_stateTimer(std::make_unique<CTimer<DeviceRsuStateSystem>>(this)), m_device(device),
      m_statistics(std::make_unique<RsuStatistics>(device))
{
}

DeviceRsuStateSystem::~DeviceRsuStateSystem()
{
    // Must come before the timer is deleted: an expiry waiting for the registry gives up once this
    // is set. Otherwise it would wait for the destroyer while the destroyer waits for it, a
    // deadlock.
    m_destroying = true;
    // The timer first: its expiry must not find a context half gone. The
    // pointer stays set while the timer's destructor waits for an expiry
    // under way, which still compares its timer with it.
    delete m_stateTimer.get();
    (void)m_stateTimer.release();
    // Opening an image switches stream exceptions on, so close() can throw here, and an exception
    // leaving a destructor would end the process.
    if (m_imageStream.is_open()) {
        try {
            m_imageStream.close();
        } catch (const std::exception &) {
        }
    }
}

bool DeviceRsuStateSystem::isRunningFor(const Device *device) const
{
    return m_isDuringRsu.load() && device != nullptr && device == m_device &&
           m_currentDeviceGlobalId.load() == device->getGlobalId();
}

// The flag and id are static, shared by the contexts of all devices: passing false clears the
// running mark whichever context calls it. DevMgr keeps its own copy of the flag, so both must
// change together.
void DeviceRsuStateSystem::SetRsuActive(bool active)
{
    m_isDuringRsu = active;
    DevMgr::m_rsuActive = active;
    m_currentDeviceGlobalId = active && m_device != nullptr ? m_device->getGlobalId() : 0;
}

// Codes not listed, such as RSU_CONTINUE or RSU_STOP_REQUEST, leave the counters alone. Timeouts
// have no code of their own and are counted directly in OnTimeOut.
void DeviceRsuStateSystem::rsuStatisticsUpdate(int code, Device *)
{
    switch (code) {
    case RSU_DEVICE_FAULT:
        m_statistics->RsuFailedDeviceFault();
        break;
    case RSU_CRC_WRONG:
        m_statistics->RsuFailedCrcWrong();
        break;
    case RSU_PANEL_FAULT:
        m_statistics->RsuFailedPanelFault();
        break;
    case RSU_SUCCEEDED:
        m_statistics->RsuSucceeded();
        break;
    default:
        break;
    }
}

// Stopping first makes a repeated call replace the pending deadline. Single shot means one expiry
// per arming, so each further wait has to arm it again.
void DeviceRsuStateSystem::armStateTimer(uint32_t ms)
{
    m_stateTimer->Stop();
    m_stateTimer->SetTimerType(SINGLE_SHOT);
    m_stateTimer->Start(static_cast<long>(ms));
}

void DeviceRsuStateSystem::disarmStateTimer()
{
    m_stateTimer->Stop();
}

void DeviceRsuStateSystem::OnTimeOut(void *timer)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceRsuStateSystem::OnTimeOut");
    if (timer != m_stateTimer->GetTimerId()) {
        return;
    }
    // The registry before the driver, as every driver entry; none while this
    // context is being destroyed (its destroyer holds the registry and waits
    // for this expiry, and ends the update itself).
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    // Goes through the driver rather than this context's StopRsu, so the edition decides what
    // follows the failed attempt.
    DeviceRsu::getInstance()->stopRsu(m_device, RSU_DEVICE_FAULT);
    m_statistics->RsuFailedTimeout();
}

// An image that is not open counts as closed, so calling this again does no harm.
bool DeviceRsuStateSystem::closeImage()
{
    if (!m_imageStream.is_open()) {
        return true;
    }
    try {
        m_imageStream.close();
        return true;
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't close RSU file : %s", strerror(errno));
        return false;
    }
}

// ---- Image file -------------------------------------------------------------------------------

bool SetRsuParametersFromFileHeader(const RPC_File_Header_S &header, DeviceRsuStateSystem &context)
{
    const uint32_t length = imageLength(header);
    if (length == 0 || context.m_packetSize == 0 || context.m_packetsPerBlock == 0) {
        // An empty image would wrap the counts: nothing to send.
        return false;
    }
    // Rounds up without a separate remainder test: with 128-byte packets, length 128 gives 127 /
    // 128 + 1 = 1 and 129 gives 2. Length 0 had to be refused above, as length - 1 would wrap.
    const uint32_t packets = (length - 1) / context.m_packetSize + 1;
    // The packet count is kept in 16 bits. A 24-bit length can exceed that: at 128 bytes per
    // packet the limit is 65535 * 128 = 8388480 bytes. Refusing here leaves the context's counts
    // untouched.
    if (packets > 0xFFFF) {
        return false;
    }
    context.m_packetCount = static_cast<uint16_t>(packets);
    // Rounded up the same way, so a partly filled last block counts: 8 packets at 3 per block give
    // 7 / 3 + 1 = 3.
    context.m_blockCount = (packets - 1) / context.m_packetsPerBlock + 1;
    // The size is that of the whole file, not the length in the head. The stream ends up back at
    // offset 0, so whoever sends packets must seek first.
    context.m_imageStream.seekg(0, std::ios::end);
    context.m_fileSize = static_cast<uint32_t>(context.m_imageStream.tellg());
    context.m_imageStream.seekg(0, std::ios::beg);
    return true;
}

// On success the stream stays open for the packet transfer, to be closed later by closeImage or
// the destructor.
RsuInfoCodes_e OpenRsuFileAndParseHeader(DeviceRsuStateSystem *context, Device *device, RPC_File_Header_S *header)
{
    const std::string path = DeviceRsu::getInstance()->getRsuFilePath(device);
    std::ifstream &stream = context->m_imageStream;
    if (stream.is_open()) {
        stream.close();
    }
    // Old error bits must go first, since exceptions() throws at once if a masked bit is already
    // set. The mask stays on the stream, so later reads and seeks on it throw too.
    stream.clear();
    stream.exceptions(std::ifstream::failbit | std::ifstream::badbit);
    try {
        stream.open(boardenv::path(path), std::ios::binary);
    } catch (const std::exception &) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                        "Can't start RSU because RSU file could not be opened, file name: %s, %s",
                                        path.c_str(), strerror(errno));
        stream.clear();
        return RSU_PANEL_FAULT;
    }
    try {
        // A file shorter than the head sets failbit, which throws and lands in the catch below, as
        // does a failed seek while the parameters are set.
        stream.read(reinterpret_cast<char *>(header), kHeaderBytes);
        if (!SetRsuParametersFromFileHeader(*header, *context)) {
            vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                            "Can't start RSU because RSU file could not be read : %s",
                                            "the image length is 0");
            stream.close();
            return RSU_PANEL_FAULT;
        }
    } catch (const std::exception &) {
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                        "Can't start RSU because RSU file could not be read : %s", strerror(errno));
        try {
            stream.clear();
            stream.close();
        } catch (const std::exception &) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't close RSU file : %s", strerror(errno));
        }
        return RSU_PANEL_FAULT;
    }
    return RSU_CONTINUE;
}

// Devices without an update context, or whose update is not the running one, are left alone, so
// another device's update is not disturbed.
bool DeviceRsu::endRemovedDeviceUpdate(Device *device)
{
    DeviceRsuStateSystem *context = device == nullptr ? nullptr : device->getRsuContext();
    if (context == nullptr || !context->isRunningFor(device)) {
        return false;
    }
    // A device the store no longer holds is sent nothing; a replaced object's
    // device is told to end its transfer, as a stop tells it.
    const bool stillLearned = device->readStatus()._learned == LEARNED_STATE_LEARNED;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RSU of device RfId = %d type [%x] ends: its object is removed", device->getRfId(),
               device->getDeviceType());
    context->StopRsu(device, stillLearned);
    return true;
}

std::string DeviceRsu::getRsuFilePath(Device *device)
{
    return device == nullptr ? std::string() : device->getImagePath();
}
