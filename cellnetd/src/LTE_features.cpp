// The places where the cellular features join the chain: jamming detection,
// the clock from the network, the communication-info system log, and the
// banned and seen networks. Until those features are built they do nothing
// here: detection cannot be switched on, and nothing is logged or changed.
#include "cellnetd.h"
#include "logging_vtl.h"

bool init_jamming_detection()
{
    return true;
}

void deinit_jamming_detection() {}

bool start_jamming_detection()
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "jamming detection is not available");
    return false;
}

bool stop_jamming_detection()
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "jamming detection is not available");
    return false;
}

void initCommInfoSyslog() {}

void updateCommInfoSyslog(int) {}

void updateCommInfoSyslogData(const mcm_reg_record_t *) {}

void updateCommInfoSyslogVoice(const mcm_reg_record_t *) {}

void updateCommInfoSyslogData3gpp(const mcm_reg_3gpp_t *) {}

void updateCommInfoSyslogVoice3gpp(const mcm_reg_3gpp_t *) {}

void updateCommInfoGsmRegSyslog(char) {}

void updateCommInfoGprsRegSyslog(char) {}

void handlePosesoCsCommands(uint32_t, uint32_t) {}

void handleSimPhoneNumberUpdate() {}

void LTE_set_date(lteNetworkMngrData_s *) {}

void LTE_UpdateBannedNetworks(lteNetworkMngrData_s *, config_param *) {}

void LTE_checkBannedNetworksOnSim(lteNetworkMngrData_s *, config_param *) {}

bool LTE_seenNetworksReportDue()
{
    return false;
}

void LTE_scanNetworks(lteNetworkMngrData_s *, config_param *) {}
