// The system-reset state: restarts the panel so that the installed software
// runs. A FOTA's reboot is the modem's own; the panel's comes only if the
// modem's has not come after the long delay.
#include "RsuProcedure.h"
#include "RsuTelitCommon.h"
#include "logging_vtl.h"
#include "rsu-common/rsu.h"

RsuStateSystemReset::RsuStateSystemReset(RsuComponentNames &componentNames)
    : State("Rsu State System Reset"), m_componentNames(componentNames)
{
}

int RsuStateSystemReset::Action()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Going to reboot the system. Reboot reason: %d", RSU_REBOOT_REASON);
    if (RSU_GetSuType() == RSU_SU_TYPE_FOTA) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "FOTA: Waiting for reboot from Telit firmware");
        RSU_Reboot(RSU_FOTA_REBOOT_DELAY_S, RSU_REBOOT_REASON, 0, "System reboot after FOTA.", true);
    } else {
        RSU_Reboot(RSU_REBOOT_DELAY_S, RSU_REBOOT_REASON, 0, "System reboot after RSU/LSU", true);
    }
    return Status::FAIL; // not reached: the reboot does not return
}
