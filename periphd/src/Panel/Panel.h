/*
 * The panel itself as a device of the registry (device type 8, id 0, global
 * id 0): its tamper inputs (a tilt sensor and two case switches) and its push
 * button, one class per edition. `Panel` is the base of the Qub+, Xel and Zep
 * panels; the Hax panel has a tamper of its own with a restore timer.
 *
 * Tamper identifiers: 0 the tilt, 1 the first case switch, 2 the second.
 * Everything runs on periphd's message thread, except the restore timers'
 * expiries, which take the registry lock first.
 */
#ifndef PERIPHD_PANEL_H
#define PERIPHD_PANEL_H

#include "Device.h"
#include "periphd_vtl.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <memory>

class Panel : public Device {
  public:
    explicit Panel(uint8_t rfId);
    ~Panel() override = default;

    uint32_t getFullDeviceSerial() override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override
    {
        kind = DEVICE_DETECTION_NONE;
        return false;
    }
    /* Commands 51, 52, 59, 250 and 251 of periphd's topic. */
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    const char *className() const override { return "Panel"; }

    virtual bool isCpTampered() { return false; }
    virtual void CpTamperEventHandler(uint16_t command, uint8_t tamperId);
    virtual void cpButtonPressHandler(const S_Periphd_ButtonPress *press);
    virtual void notifyStateChange(uint16_t) {}
    /* Where the tamper record's own bytes start in a command's data. */
    virtual const uint8_t *extractMqttMsgUserPayload(const uint8_t *payload) { return payload; }
    /* A tamper test line to the panel microcontroller. */
    virtual void TamperUartPrint(const char *label, const char *state);

    /* Whether the tilt tamper counts now. */
    static bool tiltTamperEnabled();
    /* Whether a panel tamper goes to security: not when only the perimeter
     * partition is armed and the panel is not in alarm. */
    static bool IsPanelTamperSecurityEvent();

    /* The tamper states and test flags, for printouts and tests. */
    uint8_t tiltState() const { return m_tilt; }
    uint8_t tamper1State() const { return m_tamper1; }
    uint8_t tamper2State() const { return m_tamper2; }

  protected:
    /* Stores the new state of a tamper input: true when it changed. */
    bool IsTamperStateChanged(uint16_t command, uint8_t tamperId);
    void CpTamperTestEventHandler(uint16_t command, uint8_t tamperId);
    void TakeAssociatedForCpTamper(uint8_t tamperId);

    uint8_t m_tilt = 0;
    uint8_t m_tamper2 = 0;
    uint8_t m_tamper1 = 0;
    uint8_t m_tamperTest = 0;
    uint8_t m_buttonTest = 0;
};

class QubPlusPanel : public Panel {
  public:
    explicit QubPlusPanel(uint8_t rfId);
    bool isCpTampered() override { return m_tilt != 0 || m_tamper1 != 0 || m_tamper2 != 0; }
    /* The microcontroller's relay header comes first. */
    const uint8_t *extractMqttMsgUserPayload(const uint8_t *payload) override { return payload + 5; }
    void notifyStateChange(uint16_t state) override;
    const char *className() const override { return "QubPlusPanel"; }
};

class XelPanel : public Panel {
  public:
    explicit XelPanel(uint8_t rfId);
    bool isCpTampered() override { return m_tamper1 != 0; }
    /* By the press's length: panic, the service tool's session, a reboot. */
    void cpButtonPressHandler(const S_Periphd_ButtonPress *press) override;
    void notifyStateChange(uint16_t state) override;
    void TamperUartPrint(const char *label, const char *state) override;
    const char *className() const override { return "XelPanel"; }
};

class ZepPanel : public Panel {
  public:
    explicit ZepPanel(uint8_t rfId);
    ~ZepPanel() override;
    bool isCpTampered() override { return m_tilt != 0 || m_tamper1 != 0; }
    /* The tilt opens a restore window in which further tilts are ignored and
     * after which it is closed again. */
    void CpTamperEventHandler(uint16_t command, uint8_t tamperId) override;
    const char *className() const override { return "ZepPanel"; }

    void startTamperRestoreTimer();
    void restoreTamper();
    void OnTimeOut(void *timerId);
    CTimer<ZepPanel> &restoreTimer() { return *m_restoreTimer; }
    bool restoreTimerRunning() const { return m_restoreTimerRunning != 0; }

  private:
    std::atomic<bool> m_destroying{false};
    std::unique_ptr<CTimer<ZepPanel>> m_restoreTimer;
    uint8_t m_restoreTimerRunning = 0;
};

class HaxPanel : public Device {
  public:
    explicit HaxPanel(uint8_t rfId);
    ~HaxPanel() override;

    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return false;
    }
    /* Commands 250 (open) and 251 (closed); the tamper identifier is not read. */
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    const char *className() const override { return "HaxPanel"; }

    void setTamperBit(bool open);
    void startTamperRestoreTimer();
    void CpTamperEventHandler(uint16_t command);
    void restoreTamper();
    void OnTimeOut(void *timerId);
    CTimer<HaxPanel> &restoreTimer() { return *m_restoreTimer; }

  private:
    std::atomic<bool> m_destroying{false};
    std::unique_ptr<CTimer<HaxPanel>> m_restoreTimer;
};

/* The restore window of the panel's tamper, in milliseconds (system
 * configuration). */
long panelTamperRestoreMs();

#endif
