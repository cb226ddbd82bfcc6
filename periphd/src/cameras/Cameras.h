/*
 * The base class of the camera families: the registry answers camera
 * look-ups only with objects of this class.
 */
#ifndef PERIPHD_CAMERAS_H
#define PERIPHD_CAMERAS_H

#include "Device.h"

class Cameras : public Device {
  public:
    using Device::Device;
    /* The camera now takes clips for security events. */
    virtual void SetAssociatedToSecurity() = 0;
    /* The flash mode of its clips: the panel's setting, unless a model says otherwise. */
    virtual uint8_t GetFlashMode();
};

#endif
