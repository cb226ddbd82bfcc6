// The security program: its partitions, the requests on its command topic,
// the whole-panel operations.
#ifndef SECURITY_SECURITY_H
#define SECURITY_SECURITY_H

#include "Partition.h"
#include "common_vtl.h"
#include "program_frame.h"
#include "security_vtl.h"
#include "shmem.h"

#include <memory>
#include <mutex>
#include <unordered_map>

class Security {
  public:
    // Start-up: 0 or a vtl_error_e code. With startFrame false the process
    // frame is left out (tests run the classes in their own process).
    int initialize(bool startFrame = true, int argc = 0, char **argv = nullptr);
    [[noreturn]] void waitForMqttMessages();

    // One request record (a broker message's topic id, command, sender and data).
    void handleRequest(uint32_t topicId, uint16_t command, const char *sender, const uint8_t *data, size_t length);
    static void mqttMessageArrived(const program::Received &message);

    Partition *operator[](uint32_t partition) const;
    void disarmCP();
    bool CPisNotDisarm(Partition **first) const;
    bool PanicInAlarm() const;
    DeviceList searchDeviceTamperOpened() const;

    // Requests and every timer expiry run one at a time under this lock.
    static std::recursive_mutex &lock();
    uint32_t broadcastCode[MAX_SEC_STATE] = {};
    bool isHax() const { return hax_; }
    // Removes the partitions (tests start over with a new set).
    void clear();

  private:
    void createPartitions();
    std::unordered_map<uint32_t, std::unique_ptr<Partition>> partitions_;
    bool hax_ = false;
};

extern Security gSecurity;
extern char MOD_NAME[MOD_NAME_SIZE];
// The shared area (read-only mapping).
const shared_memory_s *securityShmem();

#endif
