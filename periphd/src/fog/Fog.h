/*
 * The fog generator as the radio handlers and the manager see it.
 */
#ifndef PERIPHD_FOG_H
#define PERIPHD_FOG_H

#include "Device.h"

class Fog : public Device {
  public:
    using Device::Device;
    /* Asks the generator for its deployment key after it was added. */
    virtual void RequestForDeploymetKey(bool added, int request) = 0;
    /* Command data: byte 0 the RF id, then the request. */
    virtual void StartGenerating(const uint8_t *request) = 0;
    virtual void ActivationDeactivation(const uint8_t *request, uint32_t delayMs) = 0;
    virtual void RestoreActivationDeactivation(uint32_t delayMs) = 0;
};

#endif
