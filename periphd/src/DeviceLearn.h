/*
 * The learn thread and its queue "/DeviceLearnMq".
 */
#ifndef PERIPHD_DEVICE_LEARN_H
#define PERIPHD_DEVICE_LEARN_H

#include "Replaceable.h"
#include "rf_mdl_vtl.h"

#include <cstdint>

class DeviceLearn : public Replaceable<DeviceLearn> {
  public:
    /* An installed instance (tests), else the process's learn thread. */
    static DeviceLearn *getInstance();

    virtual ~DeviceLearn() = default;
    /* Starts the thread and its queue: 0 ok. */
    virtual int threadInit() { return 0; }
    /* Queues one record (header and data) to the thread: 0 queued. Without
     * a learn thread nothing can be queued. */
    virtual int sendMessageToMq(const void *, uint32_t) { return -1; }
    /* The device type a learn message announces. */
    virtual uint32_t learnCandidateType(const mdl_ovar_msg_type *message) { return message->deviceType; }
};

inline int deviceLearnThread_init()
{
    return DeviceLearn::getInstance()->threadInit();
}

inline int deviceLearn_SendMessageToMq(const void *record, uint32_t size)
{
    return DeviceLearn::getInstance()->sendMessageToMq(record, size);
}

#endif
