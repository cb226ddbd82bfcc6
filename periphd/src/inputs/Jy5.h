/*
 * The Jy5 smoke detector as the manager's test commands see it.
 */
#ifndef PERIPHD_JY5_H
#define PERIPHD_JY5_H

#include "Device.h"

class Jy5 : public Device {
  public:
    using Device::Device;
    virtual void playSoundOnJy5(uint32_t soundType) = 0;
    virtual void requestSmokeLevelToJy5() = 0;
};

#endif
