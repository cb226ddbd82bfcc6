/*
 * Firmware update of an Ovar1+ device, block by block inside a time slot
 * that radiod opens for the transfer: start request, readiness, the slot,
 * blocks of 16 packets of 105 bytes against the device's missing-packet
 * masks, validation, the slot closed, burn, the upgrade result.
 */
#ifndef PERIPHD_DEVICE_OVAR1_PLUS_RSU_STATE_SYSTEM_H
#define PERIPHD_DEVICE_OVAR1_PLUS_RSU_STATE_SYSTEM_H

#include "DevRsuState/DeviceRsu.h"

#include <map>

/* Declares the update's context and one class for each step of it. The context owns a single state
   object at a time and passes itself to the handlers, so progress such as the block number and the
   open image outlives the states. Incoming messages and slot events enter through HandleRfMsg and
   HandleRfEvent, reach the state, and come back as calls to the context's sending methods and to
   SetRsuCurrentState. */
class DeviceOvar1PlusRsuStateSystem;

/* The handlers have bodies instead of being pure, so a state overrides only what it expects. A
   handler for a new event needs its default here. */
class DevRsuState_Ovar1pBase : public DeviceRsuBaseState {
  public:
    /* Puts an idle object in place of this one, so the caller must not use the state afterwards. */
    void StopRsu(DeviceRsuStateSystem *context, Device *device, bool killDevice) override;
    virtual RsuInfoCodes_e DeviceInfoMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e ReadyMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e OpenGtsHandler(DeviceOvar1PlusRsuStateSystem *, Device *, const S_Radiod_Event *);
    virtual RsuInfoCodes_e BlockResponseHandler(DeviceOvar1PlusRsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e ValidateResultMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *, mdl_ovar_msg_type *);
    virtual RsuInfoCodes_e UpgradeResultMessageHandler(DeviceOvar1PlusRsuStateSystem *, Device *, mdl_ovar_msg_type *);

  protected:
    /* The shared answer to an unexpected event; it changes neither state nor timer. */
    RsuInfoCodes_e illegal();
};

/* The only state in which a device info message can start an update. */
class DevRsuState_Ovar1pIdle : public DevRsuState_Ovar1pBase {
  public:
    /* Each state logs its name from its own constructor, because a virtual call in a base
       constructor would not reach the derived override. */
    DevRsuState_Ovar1pIdle() { PrintStateName(); }
    void PrintStateName() override;
    void StopRsu(DeviceRsuStateSystem *context, Device *device, bool killDevice) override;
    RsuInfoCodes_e DeviceInfoMessageHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                            mdl_ovar_msg_type *message) override;
};

/* Entered by startRsu once the start request is out. */
class DevRsuState_Ovar1pWaitReady4Rsu : public DevRsuState_Ovar1pBase {
  public:
    DevRsuState_Ovar1pWaitReady4Rsu() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e ReadyMessageHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                       mdl_ovar_msg_type *message) override;
};

/* Bridges the gap between asking for the slot and radiod's event that it is open. */
class DevRsuState_Ovar1pWaitForGtsOpen : public DevRsuState_Ovar1pBase {
  public:
    DevRsuState_Ovar1pWaitForGtsOpen() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e OpenGtsHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                  const S_Radiod_Event *event) override;
};

/* Stays current over all blocks and resends; which block is under way is kept in the context. */
class DevRsuState_Ovar1pBlockTransfer : public DevRsuState_Ovar1pBase {
  public:
    DevRsuState_Ovar1pBlockTransfer() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e BlockResponseHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                        mdl_ovar_msg_type *message) override;
};

/* A good result here leads to the burn request. */
class DevRsuState_Ovar1pWaitForValidateResult : public DevRsuState_Ovar1pBase {
  public:
    DevRsuState_Ovar1pWaitForValidateResult() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e ValidateResultMessageHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                                mdl_ovar_msg_type *message) override;
};

/* The last step: success returns the context to idle, ready for another run. */
class DevRsuState_Ovar1pWaitForUpgradeResult : public DevRsuState_Ovar1pBase {
  public:
    DevRsuState_Ovar1pWaitForUpgradeResult() { PrintStateName(); }
    void PrintStateName() override;
    RsuInfoCodes_e UpgradeResultMessageHandler(DeviceOvar1PlusRsuStateSystem *context, Device *device,
                                               mdl_ovar_msg_type *message) override;
};

class DeviceOvar1PlusRsuStateSystem : public DeviceRsuStateSystem {
  public:
    /* A good run takes these numbers in order, 0 to 5, and then returns to 0. A stop goes to 0
       from any of them. */
    enum State : uint32_t {
        IDLE = 0,
        WAIT_READY = 1,
        WAIT_GTS_OPEN = 2,
        BLOCK_TRANSFER = 3,
        WAIT_VALIDATE = 4,
        WAIT_UPGRADE = 5,
    };
    /* The 109-byte packet record. */
    static constexpr uint32_t kPacketRecord = 109;

    explicit DeviceOvar1PlusRsuStateSystem(Device *device);

    RsuInfoCodes_e HandleRfMsg(Device *device, mdl_ovar_msg_type *message) override;
    RsuInfoCodes_e HandleRfEvent(Device *device, const S_Radiod_Event *event) override;
    RsuInfoCodes_e startRsu(Device *device, bool retried) override;
    void StopRsu(Device *device, bool killDevice) override;
    void SetRsuCurrentState(uint32_t state) override;
    RsuInfoCodes_e AbortMessageHandler(Device *device);

    /* The software type a firmware type of the device type stands for; 0
     * when none. */
    char softwareType(uint32_t deviceType, uint8_t firmwareType) const;

    /* Expects m_blockNumber to be 1. */
    RsuInfoCodes_e SendFirstRsuBlock(Device *device);
    RsuInfoCodes_e SendRsuBlock(Device *device);
    /* Bit n of the mask stands for packet n: 0x0005 resends packets 0 and 2. A mask of 0 sends
       nothing. */
    RsuInfoCodes_e SendRsuPartialBlock(Device *device, uint32_t mask);
    /* One packet of a block: 16, 4 (it ends the image) or 3 (not sent). */
    RsuInfoCodes_e SendRsuPacket(Device *device, uint8_t index, uint32_t block, bool last);
    /* Asks radiod to open or close the time slot: false when not asked. */
    bool requestGts(Device *device, bool open);
    /* Gives the state objects a way to close the image and learn whether that worked. */
    bool closeImageFile() { return closeImage(); }

  private:
    /* The cast holds as long as SetRsuCurrentState stores only classes derived from
       DevRsuState_Ovar1pBase. A null pointer stays null. */
    DevRsuState_Ovar1pBase *state() const { return static_cast<DevRsuState_Ovar1pBase *>(m_currentState.get()); }
    /* Device type, then firmware type, to software type character; filled once in the constructor. */
    std::map<uint32_t, std::map<uint8_t, char>> m_softwareTypes;
};

/* The Hax edition's Nopv and Z9: the same update. */
class DeviceOvar2PlusRsuStateSystem : public DeviceOvar1PlusRsuStateSystem {
  public:
    using DeviceOvar1PlusRsuStateSystem::DeviceOvar1PlusRsuStateSystem;
};

#endif
