// Modem indications: the shared state, the supervisor events of a lost data
// connection, and the routes and notices when the data call comes up.
#include "cellnetd.h"
#include "cloudlinkd_vtl.h"
#include "dialmgr_vtl.h"
#include "logging_vtl.h"
#include "shmem_cellular.h"
#include "shmem_status.h"
#include "vtlmqttc.h"
#include "vtlutils_net.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mqueue.h>

namespace {

constexpr char kIndicationSender[] = "LTEMNG";
constexpr char kCellInterface[] = "rmnet_data0";

const char *eventTypeText(uint32_t type)
{
    switch (type) {
    case 0x5001:
        return "USOLICITED: Net Up  event";
    case 0x5002:
        return "USOLICITED: Net down event:";
    case 0x5003:
        return "USOLICITED: New address event:";
    case 0x5004:
        return "USOLICITED: Address lost event:";
    case 0x5005:
        return "USOLICITED: Current service status event:";
    case 0x5006:
        return "USOLICITED: Barrier tech event:";
    case 0x5007:
        return "USOLICITED: Dormancy state event:";
    default:
        return "USOLICITED:ERROR!!";
    }
}

const char *callStateText(uint32_t state)
{
    // Entry 0 only fills the place of an unused number; the test for at least 1 keeps the null
    // pointer from being returned to a "%s".
    static const char *const kTexts[] = {nullptr,
                                         "Data Call state is invalid",
                                         "Data Call is connecting",
                                         "============Data Call is connected=======",
                                         "Data Call is disconnecting",
                                         "====Data Call is disconnected===== "};
    return state >= 1 && state <= 5 ? kTexts[state] : "Data Call : Error Unknown status ";
}

const char *bearerText(uint32_t bearer, bool second)
{
    // The position in the table is the bearer number, so an entry must not be moved or taken out;
    // number 6 has an empty text for that reason. The flag second changes only the text of number
    // 16, and numbers behind the table give an empty text.
    static const char *const kTexts[] = {"Unknown technology.",
                                         "1X technology.",
                                         "CDMA Rev 0.",
                                         "CDMA Rev A.",
                                         "CDMA Rev B.",
                                         "Fixed mobile convergence.",
                                         "",
                                         "HRPD.",
                                         "IWLAN",
                                         "WCDMA.",
                                         "GPRS.",
                                         "HSDPA.",
                                         "HSUPA.",
                                         "EDGE. ",
                                         "LTE.",
                                         "HSDPA+. ",
                                         " DC HSDPA+. ",
                                         "HSPA.  ",
                                         "64 QAM. ",
                                         "TD-SCDMA.",
                                         "GSM. ",
                                         "IWLAN. "};
    if (bearer == 16 && second) {
        return "DC HSDPA+. ";
    }
    return bearer < sizeof kTexts / sizeof kTexts[0] ? kTexts[bearer] : "";
}

const char *endReasonText(uint32_t type)
{
    // Types without a text, such as 4 and 5, give an empty string and not null, so the caller can
    // print the result directly.
    switch (type) {
    case 0:
        return "Unspecified";
    case 1:
        return "Mobile IP";
    case 2:
        return "Internal";
    case 3:
        return "Call manager-defined";
    case 6:
        return "3GPP specification-defined";
    case 7:
        return "Point-to-Point protocol";
    case 8:
        return "EHRPD";
    case 9:
        return "IPV6";
    default:
        return "";
    }
}

const char *denyReasonText(uint32_t reason)
{
    // The deny reason is the index. Reasons 0 and 4 have no text, and they get the same answer as
    // a number behind the end of the table.
    static const char *const kTexts[] = {
        nullptr,
        "Deny reason: IMSI unknown in HLR. ",
        "Deny reason: Illegal MS.",
        "Deny reason: IMSI unknown in VLR. ",
        nullptr,
        "Deny reason: Illegal ME. ",
        "Deny reason: PLMN not allowed.",
        "Deny reason: Location area not allowed.",
        "Deny reason: Roaming not allowed in this location area. ",
        "Deny reason: No suitable cells in location area.  ",
        "Deny reason: Network failure.   ",
        "Deny reason: MAC failure.  ",
        "Deny reason: Sync failure.  ",
        "Deny reason: Congestion.  ",
        "Deny reason: GSM authentication unacceptable.   ",
        "Deny reason: Not authorized in this CSG.  ",
        "Deny reason: Service option not supported.  ",
        "Deny reason: Requested service option not subscribed.  ",
        "Deny reason: Call cannot be identified.  ",
        "Deny reason: Semantically incorrect message.   ",
        "Deny reason: Invalid mandatory information.  ",
        "Deny reason: Message type non-existent or not implemented.  ",
        "Deny reason: Message type not compatible with the protocol state.   ",
        "Deny reason: Conditional IE error.",
        "Deny reason: Message not compatible with the protocol state.",
        "Deny reason: Unspecified protocol error.  ",
    };
    return reason < sizeof kTexts / sizeof kTexts[0] && kTexts[reason] != nullptr ? kTexts[reason] : "Deny reason: no ";
}

// The record as far as the library delivered it; the rest stays absent.
template <class T> T copyRecord(const void *data, uint32_t length)
{
    // The record starts as zeros, so when the library delivers fewer bytes, the valid flags behind
    // them read as false and the handlers skip those parts. A longer delivery is cut at the size
    // of the record, and null data gives a record with nothing valid. T must be a plain structure,
    // since its bytes are copied directly.
    T record{};
    if (data != nullptr) {
        std::memcpy(&record, data, length < sizeof record ? length : sizeof record);
    }
    return record;
}

// Before the shared state exists this gives an invalid queue. mq_send then fails with an error
// other than EINTR, so the retry loop in dataCallEvent ends at once instead of spinning.
mqd_t queue()
{
    return plteNetworkMngrDataHandle != nullptr ? plteNetworkMngrDataHandle->supervisorQueue : mqd_t(-1);
}

// Without a gateway a single default route through the interface is added. With one, the old
// default route and the DNS host routes without a gateway are deleted first, then their
// replacements through the gateway are added. Either entry of dns may be null and is then left out
// of both rounds.
void routeOnNetUp(const char *gateway, const char *dns[2])
{
    if (gateway == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Execute equivalent to: 'route add default rmnet_data0'");
        checkRouteAndAdd("0.0.0.0", "0.0.0.0", "0.0.0.0", kCellInterface, 0, 1);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Workaround! Deleting the wrong routes..");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Execute equivalent to:  'route del -net 0.0.0.0 gw %s netmask 0.0.0.0 metric %d'",
               gateway, 0);
    checkRouteAndDel("0.0.0.0", gateway, "0.0.0.0", kCellInterface, 0, 3);
    for (int i = 0; i < 2; ++i) {
        if (dns[i] != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "Execute equivalent to:  'route del -net %s gw 0.0.0.0  netmask 255.255.255.255 metric 10 dev "
                       "rmnet_data0'",
                       dns[i]);
            checkRouteAndDel(dns[i], "0.0.0.0", "255.255.255.255", kCellInterface, 10, 7);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Execute equivalent to:  'route add default gw %s netmask 0.0.0.0 metric %d'",
               gateway, 333);
    // Linux prefers the lower metric, so with 333 this default route gives way to a default route
    // of another interface that has a smaller one. The DNS servers get host routes of their own,
    // which are more specific and are used whatever the default route is.
    checkRouteAndAdd("0.0.0.0", gateway, "0.0.0.0", kCellInterface, 333, 3);
    for (int i = 0; i < 2; ++i) {
        if (dns[i] != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "Execute equivalent to:  'route add -net %s gw %s  netmask 255.255.255.255 metric 100 dev "
                       "rmnet_data0'",
                       dns[i], gateway);
            checkRouteAndAdd(dns[i], gateway, "255.255.255.255", kCellInterface, 100, 7);
        }
    }
}

// Tells the dial manager and the MQTT process about the new link. The two messages are
// independent: if the first cannot be published, the second is still tried.
void announceNewLink()
{
    StunEvent stun{};
    stun.kind = STUN_EVENT_ALL;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DIAL_MANAGER), sizeof stun, kIndicationSender,
                                DIAL_MANAGER_CMD_STUN_EVENT, TOPIC_DIAL_MANAGER, &stun) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to send Stun event to dial manager");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE_ind_cb:sending re-connect command to mqttcom...");
    // An array and not a pointer, so sizeof gives the length of the text including its terminating
    // zero, and that is the length published.
    const char text[] = MQTT_CMD_TEXT_RECONNECT;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MQTTCOM_TOPIC), sizeof text, kIndicationSender,
                                MQTT_CMD_APP_EVENT, TOPIC_MQTTCOM_TOPIC, text) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish mqttcom message fail");
    }
}

// Works through the parts of the indication, each under its own valid flag. A lost call is
// reported to the supervisor first; addresses are collected on the way and used at the end, when
// the event type says that the network is up. They are local, so the routes use only addresses
// that came in this same indication.
void dataCallEvent(const void *data, uint32_t length)
{
    const mcm_data_call_ind_t ind = copyRecord<mcm_data_call_ind_t>(data, length);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", ind.eventTypeValid ? eventTypeText(ind.eventType) : "USOLICITED:ERROR!!");
    if (ind.callIdValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Data call ID %d", static_cast<int>(ind.callId));
    }
    if (ind.callStateValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", callStateText(ind.callState));
        if (ind.callState == 5) {
            // The loss must reach the task thread: this send waits for room.
            char message[SUPERVISOR_QUEUE_MESSAGE_SIZE] = {};
            const uint32_t code = SUPERVISOR_DATA_CALL_LOST;
            std::memcpy(message, &code, sizeof code);
            // Only a signal that interrupts the wait leads to another try. errno is looked at only
            // after a failure, as a successful call does not reset it.
            while (mq_send(queue(), message, sizeof message, 0) != 0 && errno == EINTR) {
            }
        }
    }
    if (ind.bearerValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Bearer Technology type: %s", bearerText(ind.bearer, false));
    }
    if (ind.serviceValid) {
        // Status 1 clears the radio technology in the shared memory and notifies the supervisor.
        // Status 2 is only logged here; the technology is set again by a data registration event.
        if (ind.serviceStatus == 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "data service status![<<<<<<< data registration lost >>>>>>>>>>>] ");
            vtldb_updateRadioTechnologyInShmem(RADIO_TECH_DETAILED_NONE, 0);
            LTE_send_notification(SUPERVISOR_DATA_REGISTRATION_LOST);
        } else if (ind.serviceStatus == 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "data Service status!:[>>>>>>>>>>> data registered <<<<<<<<<<<] ");
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Bearer Technology type: %s", bearerText(ind.serviceBearer, true));
    }
    if (ind.dormancyValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Dorm status: %s ", ind.dormant ? "Yes" : "No");
    }
    // These collect over all addresses of the indication. If several carry a gateway or a DNS
    // server, the last one that is short enough stays.
    std::string gateway;
    std::string dns[2];
    bool haveGateway = false;
    if (ind.addressCountValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Address count: %d", static_cast<int>(ind.addressCount));
        // The count comes from the library and may be larger than the array of the record, so it
        // is limited before it is used as an index.
        const uint32_t count = ind.addressCount < MCM_MAX_ADDRESSES ? ind.addressCount : MCM_MAX_ADDRESSES;
        for (uint32_t i = 0; i < count; ++i) {
            const mcm_data_address_t &a = ind.addresses[i];
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Info len : %d ", static_cast<int>(sizeof a));
            if (a.ipValid) {
                const std::string ip = cellnetd_text(a.ip);
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Network interface IP:    %s", ip.c_str());
                if (ip.size() < 16) {
                    vtldb_updateIpAddress(ip.c_str());
                    updateCommInfoSyslog(7);
                }
            }
            if (a.gatewayValid) {
                const std::string g = cellnetd_text(a.gateway);
                // The flag is set only together with the text, so an address that is too long
                // leaves an earlier gateway in place.
                if (g.size() < 16) {
                    gateway = g;
                    haveGateway = true;
                }
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Gateway server IP:       %s", g.c_str());
            }
            if (a.dns1Valid) {
                const std::string d = cellnetd_text(a.dns1);
                if (d.size() < 16) {
                    dns[0] = d;
                    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "IP  Primary DNS server:  %s", d.c_str());
                } else {
                    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Invalid DNS1 IP size");
                }
            }
            if (a.dns2Valid) {
                const std::string d = cellnetd_text(a.dns2);
                if (d.size() < 16) {
                    dns[1] = d;
                    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "IP Secondary DNS server: %s", d.c_str());
                } else {
                    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Invalid DNS2 IP size");
                }
            }
        }
        // Runs whenever the address count is valid, even if it is 0. A server that was not
        // reported is handed over as an empty text.
        if (vtldb_setDNSservers_LTE(dns[0].empty() ? "" : dns[0].c_str(), dns[1].empty() ? "" : dns[1].c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "failed to set DNS servers");
        }
    }
    if (ind.endReasonValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Data call end reason type:");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", endReasonText(ind.endReasonType));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Data Call end reason code: %d", static_cast<int>(ind.endReasonCode));
    }
    if (ind.eventTypeValid && ind.eventType == 0x5001) {
        // Only addresses the route calls take: dotted IPv4 texts.
        const char *servers[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            // The length test above lets a short IPv6 text such as "fe80::1" through, so the
            // format is checked before the text reaches the route calls. The pointers refer to the
            // strings in dns, which live until the function returns.
            if (!dns[i].empty() && isValidIpAddress(dns[i].c_str())) {
                servers[i] = dns[i].c_str();
            }
        }
        // A gateway that fails the check is handled like a missing one: routeOnNetUp gets null and
        // adds the default route through the interface.
        const bool routable = haveGateway && isValidIpAddress(gateway.c_str());
        routeOnNetUp(routable ? gateway.c_str() : nullptr, servers);
        // The notices go out after the routes are set, so that a reconnect they trigger can
        // already use the new link.
        announceNewLink();
    }
}

// Serves voice and data registration with the same record layout. Both are logged and passed to
// the communication log, but only data registration changes the radio technology and the provider
// codes in the shared memory. Three parts can be valid at once; they are handled in order, so the
// last valid part makes the last update.
void registrationEvent(const void *data, uint32_t length, bool dataRegistration)
{
    const mcm_reg_block_t block = copyRecord<mcm_reg_block_t>(data, length);
    const char *blank = dataRegistration ? "" : " ";
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s",
               dataRegistration ? " NETWORK DATA REGISTRATION EVENT INDICATION:         "
                                : "VOICE REGISTRATION EVENT:                            ");
    if (block.record.valid) {
        static const char *const kStates[] = {"Not registered or no data", "Registered: emergency service only",
                                              "Registered full service"};
        static const char *const kDomains[] = {"Tech domain: None ", "Tech domain: 3GPP.  ", "Tech domain: 3GPP2 "};
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s Registration status: %d ", dataRegistration ? "Data" : "Voice",
                   static_cast<int>(block.record.regState));
        // The state and, further down, the domain are compared with the table size before they are
        // used as an index. An unknown number gives an empty text.
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s%s", block.record.regState < 3 ? kStates[block.record.regState] : "",
                   blank);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", denyReasonText(block.record.denyReason));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", block.record.techDomain < 3 ? kDomains[block.record.techDomain] : "");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", radioTech(block.record.radioTech));
        if (dataRegistration) {
            updateCommInfoSyslogData(&block.record);
            vtldb_updateRadioTechnologyInShmem(block.record.radioTech, 1);
        } else {
            updateCommInfoSyslogVoice(&block.record);
        }
    }
    if (block.details3gpp.valid) {
        const mcm_reg_3gpp_t &d = block.details3gpp;
        // The precision of three reads no further than the code itself, so the source needs no
        // terminating zero. A code of two digits ends at its own zero.
        char mcc[5], mnc[5];
        snprintf(mcc, sizeof mcc, "%.3s", d.mcc);
        snprintf(mnc, sizeof mnc, "%.3s", d.mnc);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Cell ID %d (3GPP system) ", static_cast<int>(d.cellId));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Forbidden: %s ", d.forbidden ? "Yes" : "No");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Location area code (3GPP system) %d", static_cast<int>(d.lac));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Mobile country code %s", mcc);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Mobile network code %s", mnc);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Primary scrambling code (WCDMA only) - %d", static_cast<int>(d.psc));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Roaming: %s ", d.roaming ? "Yes" : "No");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Tac for LTE %d", static_cast<int>(d.tac));
        if (dataRegistration) {
            updateCommInfoSyslogData3gpp(&d);
            // The APN search compares provider codes as texts, so they are stored as the modem
            // reports them, with leading zeros kept.
            vtldb_updateProviderCodesInShmem(mcc, mnc);
            vtldb_updateRadioTechnologyInShmem(d.radioTech, 1);
        } else {
            updateCommInfoSyslogVoice3gpp(&d);
        }
    }
    if (block.details3gpp2.valid) {
        const mcm_reg_3gpp2_t &d = block.details3gpp2;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s",
                   dataRegistration ? "Data registration details for 3GPP2: "
                                    : "Voice registration details for 3GPP2: ");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Base station ID %d", static_cast<int>(d.bsid));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Concurrent services supported: %s", d.concurrentService ? "Yes" : "No");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "In PRL: %s ", d.inPrl ? "Yes" : "No");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "CDMA network ID %d", static_cast<int>(d.nid));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "CDMA system ID: %d", static_cast<int>(d.sid));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "inPRL = %s", d.inPrl ? "Yes" : "No");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Concurrent services support: %s", d.concurrentService ? "Yes" : "No");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "CDMA system ID = %d", static_cast<int>(d.sid));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "CDMA network ID = %d", static_cast<int>(d.nid));
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Base station ID = %d", static_cast<int>(d.bsid));
        // For voice this part is only logged; nothing outside the function changes.
        if (dataRegistration) {
            char mcc[5], mnc[5];
            snprintf(mcc, sizeof mcc, "%.3s", d.mcc);
            snprintf(mnc, sizeof mnc, "%.3s", d.mnc);
            vtldb_updateProviderCodesInShmem(mcc, mnc);
            vtldb_updateRadioTechnologyInShmem(d.radioTech, 1);
        }
    }
}

// Card type and card state have separate flags. The type is only logged, and without a valid state
// the function ends with the stored SIM availability unchanged.
void simStatusEvent(const void *data, uint32_t length)
{
    const mcm_sim_status_ind_t ind = copyRecord<mcm_sim_status_ind_t>(data, length);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, " SIM CARD STATUS EVENT                               ");
    if (ind.cardTypeValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s",
                   ind.cardType == MCM_CARD_TYPE_SIM    ? "card type: Card of SIM or RUIM type. "
                   : ind.cardType == MCM_CARD_TYPE_USIM ? "card type:  Card of USIM or CSIM type."
                                                        : "card type: Unidentified card type. ");
    }
    if (!ind.cardStateValid) {
        return;
    }
    // Only absent and present change the stored availability. An unknown state or one of the error
    // states is logged and leaves the last value as it was, so a poll error alone does not mark
    // the card as removed.
    switch (ind.cardState) {
    case MCM_CARD_STATE_UNKNOWN:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "card state: unknown. ");
        break;
    case MCM_CARD_STATE_ABSENT:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "card state: Card is absent.re-setting indication...");
        vtldb_updateSimCardAvailable(0);
        break;
    case MCM_CARD_STATE_PRESENT:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "card state: Card is present. setting indication...");
        vtldb_updateSimCardAvailable(1);
        break;
    case MCM_CARD_STATE_ERROR_UNKNOWN:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "card state: Unknown error state.\r");
        break;
    case MCM_CARD_STATE_ERROR_POWER_DOWN:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SIM CARD STATE: Error power down \r");
        break;
    case MCM_CARD_STATE_ERROR_POLL:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SIM CARD STATE: Poll error\r");
        break;
    case MCM_CARD_STATE_ERROR_NO_ATR:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SIM CARD STATE: Failed to receive an answer to reset.");
        break;
    case MCM_CARD_STATE_ERROR_VOLTAGE:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SIM CARD STATE: Voltage mismatch. \r");
        break;
    case MCM_CARD_STATE_ERROR_PARITY:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SIM CARD STATE: Parity error. \r");
        break;
    case MCM_CARD_STATE_ERROR_TECHNICAL:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SIM CARD STATE: Card returned technical problems.. \r");
        break;
    default:
        break;
    }
}

} // namespace

// Selects the handler by the number of the indication. The handlers copy the data into records of
// their own before reading it, so nothing here keeps a pointer into the library's buffer after the
// return. With a lost data call the callback can block until the supervisor queue has room, which
// also holds up the caller.
void LTE_ind_cb(mcm_client_handle_type /*client*/, uint32_t indicationId, void *data, uint32_t length)
{
    switch (indicationId) {
    case MCM_IND_DATA_CALL:
        dataCallEvent(data, length);
        break;
    case MCM_IND_VOICE_REGISTRATION:
        registrationEvent(data, length, false);
        break;
    case MCM_IND_DATA_REGISTRATION:
        registrationEvent(data, length, true);
        break;
    case MCM_IND_SIGNAL_STRENGTH:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIGNAL STRENGTH EVENT");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TODO");
        break;
    case MCM_IND_CELL_ACCESS: {
        const mcm_cell_access_ind_t ind = copyRecord<mcm_cell_access_ind_t>(data, length);
        static const char *const kTexts[] = {
            "Unknown cell access state.", "Cell access is allowed for normal calls only ",
            "Cell access is allowed for emergency calls only", "Cell access is not allowed for any call type ",
            "Cell access is allowed for all call types."};
        // The flag is tested before the state, and the limit of 4 matches the five texts. A record
        // that came too short has the flag at zero and gives "no info provided".
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", ind.valid && ind.state <= 4 ? kTexts[ind.state] : "no info provided");
        break;
    }
    case MCM_IND_NITZ_TIME: {
        const mcm_nitz_ind_t ind = copyRecord<mcm_nitz_ind_t>(data, length);
        // The three parts are independent, so an indication with only the leap seconds still gets
        // its line.
        if (ind.timeValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "nitz time is:  %s", cellnetd_text(ind.time).c_str());
        }
        if (ind.absValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "abs time is: (%x, %x)", ind.absHigh, ind.absLow);
        }
        if (ind.leapValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "leap sec is: %d", ind.leapSeconds);
        }
        break;
    }
    case MCM_IND_SIM_CARD_STATUS:
        simStatusEvent(data, length);
        break;
    case MCM_IND_SIM_REFRESH:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIM REFRESH EVENT");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TODO");
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, " Notification [IN]: UNKNOWN INDICATION \r");
        break;
    }
}

// Takes the place of a handler for asynchronous answers. The arguments have no names because they
// are not used: an answer that arrives here is dropped, and only the log shows that it came.
void LTE_async_cb(mcm_client_handle_type, uint32_t, void *, uint32_t, void *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, " Async CB [IN]: Not Allowed \r");
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, " Warning Asynchroniouse actions are not allowed \r");
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, " Async CB [OUT]: Not Allowed \r");
}
