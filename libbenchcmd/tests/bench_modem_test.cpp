// The modem's bench commands: AT commands through the modem client (the
// scripted modem answers them) and the cellular settings.
#include "BenchBoard.h"

#include "benchcmd.h"
#include "mcm_client.h"

#include <cstring>

namespace benchtest {
namespace {

std::string atText(const sim::ModemRequest &r)
{
    mcm_at_request_t at{};
    std::memcpy(&at, r.bytes.data(), std::min(r.bytes.size(), sizeof at));
    return std::string(at.command, strnlen(at.command, sizeof at.command));
}

// The modem client's requests: "0x800 <bytes>" or the AT text.
std::vector<std::string> requestsOf(sim::ScriptedModem &modem)
{
    std::vector<std::string> out;
    for (const sim::ModemRequest &r : modem.requests()) {
        if (r.id == MCM_REQ_AT_COMMAND) {
            out.push_back(atText(r));
        } else {
            std::string bytes = "0x" + std::to_string(r.id);
            for (uint8_t b : r.bytes) {
                bytes += " " + std::to_string(b);
            }
            out.push_back(bytes);
        }
    }
    return out;
}

class ModemCommands : public BenchCommands {};

// The first AT command opens the client (request 0x800 with the value 32),
// and the first of AT_COMMAND_PIPE asks for errors as text; the bench line's
// commas are put back.
TEST_F(ModemCommands, TheFirstPipedCommandOpensTheClientAndAsksForErrorsAsText)
{
    sim::ScriptedModem &m = modem();
    // A client that cannot be set up is released, and the next command
    // tries again (the suite's first AT command: the client is not open yet).
    m.fail(MCM_REQ_CLIENT_CONFIG, MCM_STATUS_GENERIC_ERROR, 1);
    check({{"AT_COMMAND_PIPE:AT;", 5, ""}});
    m.clearJournal();
    m.onAt("AT+CGDCONT=1,IP,apn", "OK");
    check({{"AT_COMMAND_PIPE:AT+CGDCONT=1,IP,apn;", 4, "OK\n"}});
    EXPECT_EQ(requestsOf(m), (std::vector<std::string>{"0x" + std::to_string(MCM_REQ_CLIENT_CONFIG) + " 32 0",
                                                       "AT+CMEE=2\r\n", "AT+CGDCONT=1,IP,apn"}));
    m.clearJournal();
    m.onAt("AT+CGMR", "M0F.660006\r\n\r\nOK");
    check({{"AT_COMMAND_PIPE:AT+CGMR;", 4, "M0F.660006\r\n\r\nOK\n"},
           {"AT_COMMAND_PIPE:1,2,3,4,5,6,7,8,9,10,11;", 2, "Enter up to ten paramater\n"}});
    EXPECT_EQ(requestsOf(m), (std::vector<std::string>{"AT+CGMR"}));

    // A failing modem: status 5 and no text.
    m.onAt("AT+FAIL", sim::AtAnswer{"ERROR", 0, 1, 4});
    check({{"AT_COMMAND_PIPE:AT+FAIL;", 5, ""}});
}

TEST_F(ModemCommands, AnswerAndSendWhatTheirTableSays)
{
    sim::ScriptedModem &m = modem();
    const auto answering = [&m](const std::string &pattern, const std::string &text) {
        return [&m, pattern, text](shared_memory_s &) { m.onAt(pattern, text); };
    };
    check({
        {"GET_VOLTE_CONNECTIVITY:", 4, "VoLTE is enabled\n", {}, answering("AT+CIREG?", "+CIREG: 0,1\r\n\r\nOK")},
        {"GET_VOLTE_CONNECTIVITY:", 4, "VoLTE is not enabled\n", {}, answering("AT+CIREG?", "+CIREG: 0,0\r\nOK")},
        {"GET_VOLTE_CONNECTIVITY:",
         4,
         "Error executing AT command (+CME ERROR: 3  )\n",
         {},
         answering("AT+CIREG?", "+CME ERROR: 3\r\n")},
        {"GET_VOLTE_CONNECTIVITY:", 4, "", {}, answering("AT+CIREG?", "OK")},
        {"GET_VOLTE_CONNECTIVITY:",
         5,
         "TEST_PG90_GET_VOLTE_CONNECTIVITY: not available on product Xel.\n",
         {},
         nullptr,
         PRODUCT_CODENAME_XEL},
        {"GET_FOTA_VERSION:", 4, "#SWPKGV: 25.30.224\n", {}, answering("AT#SWPKGV", "#SWPKGV: 25.30.224")},
        {"WIFI_RSSI:", 4, "WIFI RSSI = #WLANSIGNAL: -61\n", {}, answering("AT#WLANSIGNAL", "#WLANSIGNAL: -61")},
        {"WIFI_RSSI:1;", 3, ""},
        {"SET_SIM_CENTER:+33612345678;", 4, ""},
        {"GET_SIM_CENTER:", 4, "+33612345678\n"},
        {"SET_SIM_CENTER:", 2, ""},
        {"SET_SMS_OVER_IP:1;", 4, "SMS over IP is now enabled\n"},
        {"GET_SMS_OVER_IP:", 4, "SMS over IP is enabled\n"},
        {"SET_SMS_OVER_IP:0,1;", 3, ""},
        {"SET_SOS_APN:sos.net,sosuser,SosSecret9;",
         4,
         "SOS APN: sos.net\nSOS Username: sosuser",
         {to("Process/LTE_NET_TOPIC", 3)}},
        {"GET_SOS_CONFIG:", 4, "SOS APN: sos.net\nSOS Username: sosuser"},
        {"GET_SOS_CONFIG:1;", 2, "TEST_PG90_GET_SOS_CONFIG: received 1 params instead of 0.\n"},
        {"TEST_IMH:30,2,0;", 6, ""},
        {"TEST_IMH:30,1;", 2, ""},
    });
    EXPECT_EQ(shared().cellular.cellular_SmsOverIP, 1);
    EXPECT_FALSE(log().contains("SosSecret9"));
}

// The VoLTE access point: stored, cellnetd told, and its password neither
// answered nor logged.
TEST_F(ModemCommands, TheVolteAccessPointIsStoredWithoutShowingItsPassword)
{
    check({{"SET_VOLTE_APN:ims,imsuser,VoltePass7;",
            4,
            "VoLTE APN: ims\nVoLTE Username: imsuser",
            {to("Process/LTE_NET_TOPIC", 3)}},
           {"SET_VOLTE_APN:ims,imsuser;", 2, "TEST_PG90_SET_VOLTE_APN: received 2 params instead of 3.\n"},
           {"GET_VOLTE_CONFIG:", 4, "VoLTE APN: ims\nVoLTE Username: imsuser"}});
    EXPECT_STREQ(shared().gprsApns.VoLTE.password, "VoltePass7");
    EXPECT_FALSE(log().contains("VoltePass7"));
}

// Clearing the statistics, switching the message off with the stored period
// kept, and upkeepd told to start its timer after one period.
TEST_F(ModemCommands, TheModemStatisticsMessageIsProgrammedAndUpkeepdTold)
{
    check({{"TEST_IMH:45,1,0;", 4, "", {to("Process/UPKEEPD", 140, {1})}}});
    EXPECT_EQ(shared().periodic.periodic_periodicCommunicationStatus_statusEnabled, 1);
    EXPECT_EQ(shared().periodic.periodic_periodicCommunicationStatus_statusPeriod, 45u);
    for (uint16_t &counter : shared().controlPanelStatus.modemStatistics) {
        counter = 7;
    }
    check({{"TEST_IMH:0,0,1;", 4, "", {to("Process/UPKEEPD", 140, {0})}}});
    EXPECT_EQ(shared().periodic.periodic_periodicCommunicationStatus_statusEnabled, 0);
    EXPECT_EQ(shared().periodic.periodic_periodicCommunicationStatus_statusPeriod, 45u);
    // The periodic set, which the message reports; the permanent one stays.
    for (int i = 0; i < MODEM_STATISTICS_PER_SET; ++i) {
        EXPECT_EQ(shared().controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERIODIC_FIRST + i], 0) << i;
        EXPECT_EQ(shared().controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERMANENT_FIRST + i], 7) << i;
    }
}

// An AT command that carries a PIN is logged by its name only.
TEST_F(ModemCommands, APinInAnAtCommandStaysOutOfTheLog)
{
    modem().onAt("AT+CPIN=*", "OK");
    check({{"AT_COMMAND_PIPE:AT+CPIN=4817;", 4, "OK\n"}});
    EXPECT_TRUE(log().contains("AT+CPIN (parameters not logged)"));
    EXPECT_FALSE(log().contains("4817"));
}

// The modem's software version: the version file, else the modem's answer.
TEST_F(ModemCommands, TheModemVersionComesFromItsFileOrTheModem)
{
    modem().onAt("AT#CGMR", "\r\n#CGMR: M0F.660006 extra\r\nOK");
    char version[64] = {};
    ASSERT_EQ(getTelitModemSWVersion(version), 0);
    EXPECT_STREQ(version, "M0F.660006");
    board().writeFile("/var/run/version", "25.30.224 1\nsecond\n");
    ASSERT_EQ(getTelitModemSWVersion(version), 0);
    EXPECT_STREQ(version, "25.30.224 1");
}

} // namespace
} // namespace benchtest
