#include "DeviceRfMessageAppRetry.h"

#include "DevMgr.h"

void DeviceRfMessageAppRetry::StartRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t, uint32_t, uint32_t,
                                            uint32_t, uint32_t, uint32_t, uint32_t, GiveUpCallback)
{
    PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
}

void DeviceRfMessageAppRetry::StartEventDrivenRetrying(const mdl_ovar_msg_type &message, U_AppRetryKey_t,
                                                       GiveUpCallback)
{
    PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
}
