/*
 * The Ux2 keyfob's button scenarios (Hax edition): arms and disarms within
 * the user's permitted hours, with the keyfob exit time of the partition;
 * every confirmed arm and disarm is reported to the back end's JSON module;
 * the keyfob's answer is a one-byte status code.
 */
#ifndef PERIPHD_UX2_SCENARIOS_H
#define PERIPHD_UX2_SCENARIOS_H

#include "keyfobs/KeyFob.h"

#include <string>

/* The Ux2's status codes. */
enum E_UX2_StatusCode : uint8_t {
    UX2_STATUS_ALARM = 1,
    UX2_STATUS_DISARMED = 2,
    UX2_STATUS_FULL_ARMED = 3,
    UX2_STATUS_NIGHT_ARMED = 4,
    UX2_STATUS_DAY_ARMED = 5,
};

class UX2_scenario : public KFBaseScenario {
  public:
    void securtyMngHandler(KeyFob *keyfob, uint32_t topicId, uint16_t command, uint32_t length,
                           const uint8_t *data) override;
    void sendCmdToSecurity(KeyFob *keyfob, sec_cmd command, sec_partition partition) override;
    void KfStatusLeds(KeyFob *keyfob) override;

    /* The user's permitted hours: 0 arm main, 1 arm perimeter, 2 disarm
     * main, 3 disarm perimeter. */
    std::string get_time_range(KeyFob *keyfob, int zone);
    void send_arm_event_to_server(KeyFob *keyfob, uint32_t partition, bool fromExitTime);
    void send_disarm_event_to_server(KeyFob *keyfob, uint32_t partition);

  protected:
    /* An arm or disarm button within the permitted hours of its zone. */
    void press(KeyFob *keyfob, const char *name, uint32_t scenario, sec_cmd command, sec_partition partition);
};

#define PERIPHD_UX2_BUTTON(Class, Name, Scenario, Command, Partition)                                                  \
    class Class : public UX2_scenario {                                                                                \
      public:                                                                                                          \
        void executeScenario(KeyFob *keyfob) override { press(keyfob, Name, Scenario, Command, Partition); }           \
    }

PERIPHD_UX2_BUTTON(UX2_FullArmScenario, "Full Arm", KF_SCEN_FULL_ARM, SEC_CMD_ARM_PARTITION, PARTITION_FULL);
PERIPHD_UX2_BUTTON(UX2_DayArmScenario, "Day Arm", KF_SCEN_DAY_ARM, SEC_CMD_ARM_PARTITION, PARTITION_DAY);
PERIPHD_UX2_BUTTON(UX2_NightArmScenario, "Night Arm", KF_SCEN_NIGHT_ARM, SEC_CMD_ARM_PARTITION, PARTITION_NIGHT);
PERIPHD_UX2_BUTTON(UX2_DisarmScenario, "Disarm", KF_SCEN_DISARM, SEC_CMD_DISARM, MAX_PARTITION_ID);
PERIPHD_UX2_BUTTON(UX2_ForceArmScenario, "Force Full Arm", KF_SCEN_FORCE_FULL_ARM, SEC_CMD_FORCE_ARM_PARTITION,
                   PARTITION_FULL);
PERIPHD_UX2_BUTTON(UX2_ForceDayArmScenario, "Force Day Arm", KF_SCEN_FORCE_DAY_ARM, SEC_CMD_FORCE_ARM_PARTITION,
                   PARTITION_DAY);
PERIPHD_UX2_BUTTON(UX2_ForceNightArmScenario, "Force Night Arm", KF_SCEN_FORCE_NIGHT_ARM, SEC_CMD_FORCE_ARM_PARTITION,
                   PARTITION_NIGHT);

#undef PERIPHD_UX2_BUTTON

class UX2_StatusScenario : public UX2_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override;
};
class UX2_PanicScenario : public UX2_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override;
};

#endif
