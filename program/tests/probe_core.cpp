#include "probe_core.h"

#include "shmem.h"
#include "shmem_devices.h"
#include "vtlmqttc.h"

#include <cstring>

namespace probe {

char MOD_NAME[MOD_NAME_SIZE] = "PROBE";

namespace {

void answer(uint16_t command, const void *data, uint32_t length)
{
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_CCM_TESTUNIT), length, MOD_NAME, command, TOPIC_CCM_TESTUNIT,
                            data);
}

void onEcho(const program::Received &message)
{
    answer(101, message.record.data, message.record.length);
}

void onDeviceStatus(const program::Received &message)
{
    uint32_t globalId = 0;
    std::memcpy(&globalId, message.record.data, sizeof globalId);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    deviceStatus_s status = shm->Devices[globalId < 206 ? globalId : 0].status;
    status._batteryLevel = message.record.data[4];
    const uint32_t rc = vtldb_updateDeviceStatus(globalId, status);
    answer(102, &rc, sizeof rc);
}

void onUnsupported(const program::Received &message)
{
    answer(199, &message.record.command, sizeof message.record.command);
}

void onWrongLength(const program::Received &message)
{
    answer(198, &message.record.command, sizeof message.record.command);
}

const program::CommandRow kRows[] = {
    {1, 0, 8, onEcho},
    {2, 5, 5, onDeviceStatus},
};

} // namespace

const program::CommandTable kCommands =
    program::commandTable("Process/UNITTEST_MDL", kRows, onUnsupported, onWrongLength);

void onBrokerMessage(const program::Received &message)
{
    program::dispatch(kCommands, message);
}

} // namespace probe
