/*
 * Firmware update of a first-generation device, packet by packet: boot
 * request, approval and readiness in either order, one 128-byte packet per
 * acknowledgement, the image CRC, copy from storage, the device back.
 * Variants for Qmve 2x cameras and old Jy2 detectors, which also speak the
 * old protocol.
 */
#ifndef PERIPHD_DEVICE_OVAR1_RSU_STATE_SYSTEM_H
#define PERIPHD_DEVICE_OVAR1_RSU_STATE_SYSTEM_H

#include "DevRsuState/DeviceRsu.h"

class DeviceOvar1RsuStateSystem;

/* A state of the first generation's update; the six events log an illegal
 * event and continue unless the state takes them. */
class DevRsuState_Ovar1Base : public DeviceRsuBaseState {
  public:
    void StopRsu(DeviceRsuStateSystem *context, Device *device, bool killDevice) override;
    virtual RsuInfoCodes_e SupervisoryMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e ApproveMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e ReadyMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e PacketResponseHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e CrcCorrectMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e ResetMessageHandler(DeviceOvar1RsuStateSystem *, Device *, mdl_ovar_msg_type *);

  private:
    RsuInfoCodes_e illegal();
};

class DevRsuState_Idle : public DevRsuState_Ovar1Base {
  public:
    DevRsuState_Idle() { PrintStateName(); }
    void StopRsu(DeviceRsuStateSystem *context, Device *device, bool killDevice) override;
    void PrintStateName() override;
    RsuInfoCodes_e SupervisoryMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                             mdl_ovar_msg_type *message) override;
};

class DevRsuState_WaitReady4RSU : public DevRsuState_Ovar1Base {
  public:
    DevRsuState_WaitReady4RSU() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e ApproveMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                         mdl_ovar_msg_type *message) override;
    RsuInfoCodes_e ReadyMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                       mdl_ovar_msg_type *message) override;

  private:
    bool m_approved = false;
    bool m_ready = false;
};

class DevRsuState_FramesTransfer : public DevRsuState_Ovar1Base {
  public:
    DevRsuState_FramesTransfer() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e PacketResponseHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                         mdl_ovar_msg_type *message) override;
    RsuInfoCodes_e CrcCorrectMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                            mdl_ovar_msg_type *message) override;
};

class DevRsuState_DeviceReset : public DevRsuState_Ovar1Base {
  public:
    DevRsuState_DeviceReset() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e ResetMessageHandler(DeviceOvar1RsuStateSystem *context, Device *device,
                                       mdl_ovar_msg_type *message) override;
};

class DeviceOvar1RsuStateSystem : public DeviceRsuStateSystem {
  public:
    enum State : uint32_t { IDLE = 0, WAIT_READY = 1, FRAMES_TRANSFER = 2, DEVICE_RESET = 3 };

    explicit DeviceOvar1RsuStateSystem(Device *device);

    RsuInfoCodes_e HandleRfMsg(Device *device, mdl_ovar_msg_type *message) override;
    RsuInfoCodes_e startRsu(Device *device, bool retried) override;
    void StopRsu(Device *device, bool killDevice) override;
    void SetRsuCurrentState(uint32_t state) override;

    /* The events, forwarded to the current state (16 without one). */
    RsuInfoCodes_e SupervisoryMessageHandler(Device *device, mdl_ovar_msg_type *message);
    RsuInfoCodes_e ResetMessageHandler(Device *device, mdl_ovar_msg_type *message);
    RsuInfoCodes_e ApproveMessageHandler(Device *device, mdl_ovar_msg_type *message);
    RsuInfoCodes_e ReadyMessageHandler(Device *device, mdl_ovar_msg_type *message);
    RsuInfoCodes_e PacketResponseHandler(Device *device, mdl_ovar_msg_type *message);
    RsuInfoCodes_e CrcCorrectMessageHandler(Device *device, mdl_ovar_msg_type *message);
    RsuInfoCodes_e HaltMessageHandler(Device *, mdl_ovar_msg_type *) { return RSU_DEVICE_FAULT; }

    /* The first packet once approved and ready: seek, send, FramesTransfer. */
    RsuInfoCodes_e SendFirstRsuPacket(Device *device);
    /* The current packet through the device's handler: false when not sent. */
    bool SendRsuPacket(Device *device);
    /* Closes the image (3 when that failed); for the states. */
    bool closeImageFile() { return closeImage(); }

  protected:
    /* The first generation's dispatch of a received message. */
    RsuInfoCodes_e dispatchOvar1(Device *device, mdl_ovar_msg_type *message);
    DevRsuState_Ovar1Base *state() const { return static_cast<DevRsuState_Ovar1Base *>(m_currentState.get()); }
};

/* Qmve 2x cameras (RF_API_DEV_TYPE_QMVE): old-protocol constant data and events too. */
class DeviceOvar1ForQmve2xRsuStateSystem : public DeviceOvar1RsuStateSystem {
  public:
    using DeviceOvar1RsuStateSystem::DeviceOvar1RsuStateSystem;
    RsuInfoCodes_e HandleRfMsg(Device *device, mdl_ovar_msg_type *message) override;
};

/* Old Jy2 smoke detectors (RF_API_DEV_TYPE_JY2): 32-byte packets, both protocols. */
class DeviceOvar1ForJY2RsuStateSystem : public DeviceOvar1RsuStateSystem {
  public:
    explicit DeviceOvar1ForJY2RsuStateSystem(Device *device);
    RsuInfoCodes_e HandleRfMsg(Device *device, mdl_ovar_msg_type *message) override;
};

#endif
