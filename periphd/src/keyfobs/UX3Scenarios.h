/*
 * The Ux3 keyfob's button scenarios: one object per class, shared by every
 * Ux3. A scenario checks the user's security level, asks security, and
 * turns security's state changes within 2 s of the press into the keyfob's
 * LED answer, the panel's bad beep and the station's user events; it also
 * runs the automatic perimeter arm after a full arm, forced arming after a
 * failed arm, the panic alarm and the door-lock button.
 */
#ifndef PERIPHD_UX3_SCENARIOS_H
#define PERIPHD_UX3_SCENARIOS_H

#include "keyfobs/KeyFob.h"
#include "utils_trigger_vtl.h"

#include <cstdint>

class UX3_scenario : public KFBaseScenario {
  public:
    UX3_scenario() : m_triggers(this) {}

    void securtyMngHandler(KeyFob *keyfob, uint32_t topicId, uint16_t command, uint32_t length,
                           const uint8_t *data) override;
    void sendCmdToSecurity(KeyFob *keyfob, sec_cmd command, sec_partition partition) override;
    void KfStatusLeds(KeyFob *keyfob) override;

    /* Trigger call-back: an awaited disarm answer. */
    int32_t OnTrigger(int32_t id, trig_const_t reason, void *userData, void *eventData);
    /* A long press forces an arm within 30 s of a plain arm, without an
     * open tamper. */
    bool isForceAllowed(KeyFob *keyfob);
    /* The attendance user's cameras (video profile 11) at arm and disarm. */
    void CheckConnectedCameras(KeyFob *keyfob);
    /* Command 71 to periphd's door locks: action 1 lock, 0 unlock. */
    void sendCmdToDanalock(uint8_t action, KeyFob *keyfob);

    /* For printouts and tests. */
    uint8_t openZone() const { return m_openZone; }
    size_t awaitedAnswers() const { return m_triggers.size(); }

  protected:
    /* The arms of the level table. */
    enum class Arm { Full, Part, Perimeter, Annex };
    void arm(KeyFob *keyfob, Arm which, bool forced);
    /* Runs the arm the user's level allows for a button, or refuses. */
    void armByLevel(KeyFob *keyfob, Arm button, bool forced);
    /* The empty message that lets a pending firmware update use the moment. */
    static void sendEmptyToUpdateDriver(KeyFob *keyfob);

  private:
    void disarmAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change);
    void armAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change);
    void alarmAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change);
    void failureAnswer(KeyFob *keyfob, const Sec_mqtt_output_msg &change);
    void doubleArm(KeyFob *keyfob);
    void checkAwaitedDisarms(KeyFob *keyfob, const Sec_mqtt_output_msg &change);

    Triggers<UX3_scenario> m_triggers;
    uint8_t m_openZone = 0;
};

class UX3_FullArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Full, false); }
};
class UX3_PartArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Part, false); }
};
class UX3_PerimeterArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Perimeter, false); }
};
class UX3_AnnexArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Annex, false); }
};
class UX3_ForceArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Full, true); }
};
class UX3_ForcePartArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Part, true); }
};
class UX3_ForcePerimeterArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Perimeter, true); }
};
class UX3_ForceAnnexArmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override { armByLevel(keyfob, Arm::Annex, true); }
};
class UX3_DisarmScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override;
    /* Full, day, night and perimeter are all disarmed. */
    static bool IsSystemDisarmed();
};
class UX3_StatusScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override;
};
class UX3_PanicScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override;
};
class UX3_DanalockScenario : public UX3_scenario {
  public:
    void executeScenario(KeyFob *keyfob) override;
};

#endif
