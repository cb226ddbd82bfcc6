/*
 * The fog generator as the radio handlers see it.
 */
#ifndef PERIPHD_FOG_H
#define PERIPHD_FOG_H

#include "Device.h"

class Fog : public Device {
  public:
    using Device::Device;
    /* Asks the generator for its deployment key after it was added. */
    virtual void RequestForDeploymetKey(bool added, int request) = 0;
};

#endif
