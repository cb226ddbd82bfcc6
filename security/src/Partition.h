// One partition's arming state: its state machine, exit, entry and siren
// timer, its record of the shared area, its refusals. The edition classes
// give the arming rules, the state changes and the detection handling.
#ifndef SECURITY_PARTITION_H
#define SECURITY_PARTITION_H

#include "db_PartitionInfo.h"
#include "security_vtl.h"
#include "utils_ctimer_vtl.h"

#include <cstdint>
#include <list>
#include <vector>

// Arm flags of a request.
constexpr uint8_t ARM_FLAG_EXIT_DELAY = 1;
constexpr uint8_t ARM_FLAG_IMMEDIATE = 2;
constexpr uint8_t ARM_FLAG_NORMAL = 4;
constexpr uint8_t ARM_FLAG_FORCED = 8;

using DeviceList = std::list<uint8_t>;

class Partition {
  public:
    enum search_open_magnet_options { ANY_ARM_TYPE = 0, IMMEDIATE = 1, ENTRY_EXIT = 2, WALK_THROUGH = 3 };

    explicit Partition(sec_partition number);
    virtual ~Partition() = default;
    Partition(const Partition &) = delete;
    Partition &operator=(const Partition &) = delete;

    virtual void setState(sec_state state) = 0;
    virtual void setAlarmState() = 0;
    virtual void stopAlarmTimer() {}
    virtual bool isArmAllowed(sec_update_state_fail_reason &reason, unsigned char &deviceId, unsigned char flags) = 0;
    virtual void arm(unsigned char flags) = 0;
    virtual void disarm() = 0;
    virtual void handleDetections(sec_cmd command) = 0;
    virtual uint32_t getExitTime() = 0;
    virtual DeviceList searchDevicesSupervisoryLost() = 0;
    virtual bool checkIfSupervisoryLost(bool &ignored, sec_update_state_fail_reason &reason,
                                        unsigned char &deviceId) = 0;
    virtual uint32_t getEntryTime() = 0; // milliseconds
    virtual bool isArmAllowed_InstallationMode(sec_update_state_fail_reason &reason) = 0;

    void initialize();
    sec_partition number() const { return number_; }
    const char *name() const { return sec_partition_names[number_]; }
    sec_state getState() const { return static_cast<sec_state>(record_.state); }
    void setForceArm(PanelArmForced forced) { record_.armForced = forced; }
    PanelArmForced getForceArm() const { return static_cast<PanelArmForced>(record_.armForced); }
    void setLinkedPartition(sec_partition partition);
    sec_partition linkedPartition() const { return linked_; }
    void setStoredDelay(uint16_t seconds) { storedDelay_ = seconds; }
    uint16_t storedDelay() const { return storedDelay_; }
    const partitioninfo_tbl_t &record() const { return record_; }

    void sendUpdateFailed(sec_update_state_fail_reason reason, unsigned char deviceId);
    static void syncPartitionFDN();

    // The timer's expiry (a timer thread; tests call it through the timer).
    void OnTimeOut(void *timerId);
    CTimer<Partition> &timer() { return timer_; }

    DeviceList getDevicesFromPartition() const;
    bool IsAllDevicesIgnored() const;
    DeviceList searchMagnetsOpen(search_open_magnet_options option) const;

  protected:
    // The checks both editions make first, in this order: an empty
    // partition, learn mode, (maintenance mode), installation mode, another
    // of FULL, DAY and NIGHT not disarmed, PANIC in alarm. True when one
    // refuses (reason and deviceId set).
    bool refusedByPanelState(sec_update_state_fail_reason &reason, unsigned char &deviceId, bool maintenance);
    // The partition's devices that lost supervision, each logged.
    DeviceList partitionDevicesSupervisoryLost() const;
    // After a state change: a partition other than FDN multicasts it (word 2
    // of the record: word2) and updates the FDN mirror; FDN entering ALARM
    // raises the alarm of the first of FULL, DAY and NIGHT not disarmed.
    void announceStateChange(sec_state next, uint32_t word2);
    // Writes the record to the shared area (and the partition's row).
    void writeRecord();
    // The state-change multicast {partition, code, word2, 0, stored delay, 0, 0, 0}.
    void multicastState(uint32_t word2);
    void startTimer(uint64_t ms);
    void cleanIgnoreList();
    void ignore(const DeviceList &devices);
    static void publishUpdate(const Sec_mqtt_output_msg &message);

    CTimer<Partition> timer_;
    sec_partition number_;
    partitioninfo_tbl_t record_{};
    uint16_t storedDelay_ = 0;
    sec_partition linked_ = MAX_PARTITION_ID;
};

// The Qub+, Xel and Zep editions.
class PartitionQubp : public Partition {
  public:
    explicit PartitionQubp(sec_partition number) : Partition(number) {}
    void setState(sec_state state) override;
    void setAlarmState() override;
    void stopAlarmTimer() override;
    bool isArmAllowed(sec_update_state_fail_reason &reason, unsigned char &deviceId, unsigned char flags) override;
    void arm(unsigned char flags) override;
    void disarm() override;
    void handleDetections(sec_cmd command) override;
    uint32_t getExitTime() override;
    DeviceList searchDevicesSupervisoryLost() override;
    bool checkIfSupervisoryLost(bool &ignored, sec_update_state_fail_reason &reason, unsigned char &deviceId) override;
    uint32_t getEntryTime() override;
    bool isArmAllowed_InstallationMode(sec_update_state_fail_reason &reason) override;

    void sendLinkedPartArmSTatus(bool success, bool linked, sec_update_state_fail_reason own,
                                 sec_update_state_fail_reason linkedReason);
    bool disarmEEOpenMagnetByCertificationReq(sec_state next);

    // End of the exit time that is running (seconds since the epoch, 0 none),
    // shared by every partition of the edition.
    static int64_t exit_time_in_progress;

  private:
    void setAlarmMemory(uint8_t value);
};

// The Hax edition.
class PartitionHaxp : public Partition {
  public:
    explicit PartitionHaxp(sec_partition number) : Partition(number) {}
    void setState(sec_state state) override;
    void setAlarmState() override;
    bool isArmAllowed(sec_update_state_fail_reason &reason, unsigned char &deviceId, unsigned char flags) override;
    void arm(unsigned char flags) override;
    void disarm() override;
    void handleDetections(sec_cmd command) override;
    uint32_t getExitTime() override;
    DeviceList searchDevicesSupervisoryLost() override;
    bool checkIfSupervisoryLost(bool &ignored, sec_update_state_fail_reason &reason, unsigned char &deviceId) override;
    uint32_t getEntryTime() override;
    bool isArmAllowed_InstallationMode(sec_update_state_fail_reason &reason) override;

    DeviceList searchDeviceTamperOpened();
    DeviceList searchCameraLidClosed();
    void removeGavTrkpdFromIgnore(DeviceList &devices);
    void postForceArmChecks();

  private:
    DeviceList supervisionLost_;
    DeviceList tampers_;
    DeviceList openDetectors_;
};

#endif
