/*
 * The Lq5 tag reader as the radio handlers see it: its secure-tag handler.
 */
#ifndef PERIPHD_LQ5_H
#define PERIPHD_LQ5_H

#include "Device.h"

class Lq5 : public Device {
  public:
    using Device::Device;

    class PlimsotHandler {
      public:
        virtual ~PlimsotHandler() = default;
        /* The reader is learned and its version is above 6.05. */
        static bool isTrSupportPlimsot(uint8_t rfId);
        /* Starts sending the secure-tag key table to the reader. */
        virtual void sendKeysToDevice(bool force) = 0;
    };
    virtual PlimsotHandler *plimsotHandler() = 0;
};

#endif
