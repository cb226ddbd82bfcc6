// The first state of the software update: where the procedure rests between
// updates. It clears the status word, waits for an update command, records
// its SU type and checks the device type of the update parameters.
#include "RsuProcedure.h"
#include "RsuTelitCommon.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rsu-common/rsu.h"
#include "shmem.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlutils_sysfiles.h"

#include <curl/curl.h>

namespace {

constexpr uint32_t kActivationIrsRefused = 6;
constexpr size_t kTelitVersionSize = 64;

// Per update command: its SU type and the device check's messages.
struct Activation {
    uint32_t number;
    uint8_t suType;
    int level;
    const char *supported;
    const char *notSupported;
};

const Activation kActivations[] = {
    {RSU_BEGIN_UPDATE, RSU_SU_TYPE_RSU, VTLLOG_LEVEL_DETAIL, "Supported SU Device type = (0x%02x)",
     "Not supported SU device type = (0x%02x)"},
    {LSU_BEGIN_UPDATE, RSU_SU_TYPE_LSU, VTLLOG_LEVEL_DETAIL, "Supported LSU Device type = (0x%02x)",
     "Not supported device type = (0x%02x)"},
    {TSU_BEGIN_UPDATE, RSU_SU_TYPE_TSU, VTLLOG_LEVEL_NOTABLE, "Supported Device type = (0x%02x)",
     "Not supported device type = (0x%02x)"},
};

bool isUpdatablePeripheral(uint8_t type)
{
    return mapDeviceType2DeviceVersionDir.count(type) != 0;
}

} // namespace

RsuStateActivationAndConfiguration::RsuStateActivationAndConfiguration()
    : State("Rsu State Activation And Configuration"), m_shm(RSU_StateSharedMemory())
{
}

int RsuStateActivationAndConfiguration::Action()
{
    char telit[kTelitVersionSize] = {};
    vtlutils_readTelitFwFile(telit, sizeof telit);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "CURRENT TELIT FW VERSION : %s", telit);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "CURRENT CURL VERSION : [%s]", curl_version());
    RSU_ResetSuStat(1);

    RsuMailboxRecord record{};
    ssize_t received = 0;
    if (RSU_MailboxRecvHandler(&record, &received) == 0) {
        return Status::FAIL;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RSU state machine received data (%ld bytes)", static_cast<long>(received));

    int result = Status::FAIL;
    const Activation *activation = nullptr;
    for (const Activation &a : kActivations) {
        activation = a.number == record.code ? &a : activation;
    }
    if (activation != nullptr) {
        RSU_SetSuType(activation->suType, 0);
        if (record.code == TSU_BEGIN_UPDATE) {
            // A TSU that stops early reports a general error.
            vtldb_updateRsuDownloadStatus(0);
            vtldb_updateErrorStatus(0);
            vtldb_updateTsuErrorStatus(MP_TSU_OTHER_ERROR);
        }
        if (m_shm == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
        } else {
            const uint8_t type = m_shm->rsuParameters.rsu_deviceType;
            if (type == 0) {
                result = Status::SUCCESS;
            } else if (isUpdatablePeripheral(type)) {
                VTLLOG_EXT(activation->level, activation->supported, type);
                result = Status::SUCCESS;
            } else {
                VTLLOG_EXT(activation->level, activation->notSupported, type);
            }
        }
    } else if (record.code == FOTA_BEGIN_UPDATE) {
        RSU_SetSuType(RSU_SU_TYPE_FOTA, 0); // a modem delta: no device check
        result = Status::SUCCESS;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported su type = (0x%02x)", record.code);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "software update type %d", RSU_GetSuType());
    return result;
}

void RsuStateActivationAndConfiguration::OnSuccess()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN");
    RSU_SetSuStat(RSU_SU_STAT_ACTIVATED, 0);
}

void RsuStateActivationAndConfiguration::OnFail()
{
    failed();
}

void RsuStateActivationAndConfiguration::OnAbort()
{
    failed();
}

void RsuStateActivationAndConfiguration::failed()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN");
    // Only remote and TSU updates are reported; a refused local or modem
    // update is only logged.
    const uint8_t type = RSU_GetSuType();
    if (type == RSU_SU_TYPE_RSU || type == RSU_SU_TYPE_TSU) {
        MESSENGER_SendIRSEvent(kActivationIrsRefused, 0, 0, RSU_IRS_SESSION);
    }
    RSU_ResetSuStat(0);
}
