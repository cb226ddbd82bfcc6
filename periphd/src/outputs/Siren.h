/*
 * The RF siren as the manager drives it.
 */
#ifndef PERIPHD_SIREN_H
#define PERIPHD_SIREN_H

#include "Device.h"

class Siren : public Device {
  public:
    using Device::Device;
    /* Sends one siren command (E_SirenCommand_tag) of a siren type, start
     * delay and duration in seconds; the model's result. */
    virtual int SendSirenCommandHandler(uint8_t command, uint8_t sirenType, uint16_t startDelay, uint8_t duration,
                                        bool retry, sec_partition partition) = 0;
    /* true: start the service-mode period; false: restore it after a start. */
    virtual void initServiceMode(bool enter) = 0;
};

#endif
