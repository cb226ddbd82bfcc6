// The network, reporting and service-link bench commands: the home router,
// the broker's interfaces, station frames into the event path, the service
// link's topic, and the packet-capture file as the capture logger reads it.
#include "BenchBoard.h"

#include "TcpDumpLog.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "msgkit.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace benchtest {
namespace {

// The same four digits go into the area as password_cmsDtmfCode and into each stationFrame, so a
// frame carries the code the panel holds.
constexpr const char kDtmf[] = "7395";

// A station frame: "SDES", the length (characters after the seventh), then
// version, session, ack, identifier, date, type, DTMF code, command code,
// "!" and the checksum. lengthDigits replaces the length's three digits.
std::string stationFrame(const std::string &code, const std::string &lengthDigits = "")
{
    // The fields before the code take 6 + 3 + 1 + 8 + 13 + 1 + 1 + 4 = 37 characters, so a
    // two-character command code makes a body of 39.
    const std::string body = std::string("010000") + "01A" + "1" + "0000ABCD" + "+002612141000" + "P" + "#" + kDtmf +
                             code;
    char length[8];
    // The 5 counts the trailing "!1F2E", which is not part of body. For code "11" the sum is 39 +
    // 5 = 44, written as three upper-case hexadecimal digits: "02C".
    std::snprintf(length, sizeof length, "%03X", static_cast<unsigned>(body.size() + 5));
    return "SDES" + (lengthDigits.empty() ? std::string(length) : lengthDigits) + body + "!1F2E";
}

// Expected from the rows that leave capturing enabled; the rows for 0 and 9 list no message.
Message capture()
{
    return to("Process/UPKEEPD", 190);
}

// The leading newline belongs to the SET reply. The GET reply is the same text without it, hence
// the substr(1) in the table.
std::string captureReply(int enable, const std::string &arguments, const std::string &switchOff)
{
    return "\nENABLE = " + std::to_string(enable) + "\nTCPDUMP_PATH = /customapps/bin/tcpdump\nTCPDUMP_ARGS = " +
           arguments + "\nAUTO_DISABLE = " + switchOff + "\n";
}

class NetworkCommands : public BenchCommands {};

TEST_F(NetworkCommands, AStationFrameTypedWithAZeroLengthReachesTheEventPathFromTheNetwork)
{
    std::memcpy(shared().passwords.password_cmsDtmfCode, kDtmf, 4);
    // 40 characters after the seventh: the length digits become 28 (the
    // frame is then too short to be a command, and only logged).
    const std::string short40 = "SDES0" + std::string("00") + std::string(40, 'A');
    // "SDES", three length digits and 40 characters make 4 + 3 + 40 = 47, the length the log line
    // shows. 40 is 0x28, so the typed "000" is logged as "028".
    ASSERT_EQ(short40.size(), 47u);
    check({{"SEND_POSESO:" + short40 + ";", 4, ""}});
    EXPECT_TRUE(log().contains("Incoming Data: SDES028" + std::string(40, 'A') + ", Length: 47"));

    // A whole command: the messenger gets it from the network (source 1).
    const std::string frame = stationFrame("11");
    // Characters 5 and 6 become zeros and the first length digit is kept. That digit is already 0,
    // as the counted part is shorter than 256 characters, so "02C" turns into "000".
    const std::string typed = frame.substr(0, 5) + "00" + frame.substr(7);
    const Outcome out = run("SEND_POSESO:" + typed + ";");
    EXPECT_EQ(out.status, 4u);
    ASSERT_EQ(out.messages.size(), 1u) << out.reply;
    const Message &command = out.messages[0];
    EXPECT_EQ(command.topic, "Process/MSME");
    EXPECT_EQ(command.command, 1);
    // The message may carry fewer argument bytes than PosesoCommand has room for, so the lower
    // bound leaves the argument space out. The record starts zeroed, so a tail that did not travel
    // reads as zeros.
    ASSERT_GE(command.data.size(), sizeof(PosesoCommand) - POSESO_MAX_ARGUMENTS);
    PosesoCommand record{};
    std::memcpy(&record, command.data.data(), command.data.size());
    EXPECT_EQ(record.source, uint32_t(E_SOURCE_TYPE_NET));
    // Exactly two characters are compared, so the check does not depend on a terminator after the
    // code.
    EXPECT_EQ(std::string(record.code, 2), "11");
    check({{"SEND_POSESO:", 2, ""}});
}

TEST_F(NetworkCommands, TheHomeRouterIsStoredAndTheWifiManagerRestartedWithoutLoggingThePassphrase)
{
    // The payload is the text "restart_cmd" with its terminating zero, 12 bytes in all.
    const Message restart = to("Process/WIFI_MANAGER_TOPIC", 1, Bytes{'r', 'e', 's', 't', 'a', 'r', 't', '_', 'c', 'm',
                                                                       'd', 0});
    // The first row is the accepted one, and its trailing spaces after the SSID are dropped before
    // storing. The others are refused for the first value, the encryption type, too few and too
    // many parameters, and they list no restart message.
    check({
        {"PROGRAM_HOME_ROUTER:1,HomeNet  ,Qz8!passPhrase,2;", 4, "", {restart}},
        {"PROGRAM_HOME_ROUTER:2,HomeNet,x,2;", 6, ""},
        {"PROGRAM_HOME_ROUTER:1,HomeNet,x,4;", 6, ""},
        {"PROGRAM_HOME_ROUTER:1,HomeNet,x;", 2, ""},
        {"PROGRAM_HOME_ROUTER:1,HomeNet,x,1,1;", 3, ""},
    });
    // Read after the whole table: the password still being the first row's shows that the refused
    // rows, which carry "x", stored nothing.
    const wifi_s &wifi = shared().wifi;
    EXPECT_EQ(wifi.wifi_enableWifi, 1);
    EXPECT_STREQ(wifi.wifi_homeRouter_ssid, "HomeNet");
    EXPECT_STREQ(wifi.wifi_homeRouter_password, "Qz8!passPhrase");
    EXPECT_EQ(wifi.wifi_homeRouter_encryptionType, 2u);
    EXPECT_TRUE(log().contains("SSID [HomeNet]"));
    EXPECT_TRUE(log().noneContains("Qz8!passPhrase"));
}

TEST_F(NetworkCommands, AnswerAndSendWhatTheirTableSays)
{
    board::ManualClock clock;
    board::ScopedClock useClock(clock); // the pause after a method change
    // The message to Process/ALL carries a zero, not the interface number 3 that the row sets.
    const Bytes allDone = u32(0);
    // Row order matters: GET_MQTT_INTERFACE answers 3 because the earlier SET stored it and the
    // refused 4 left it alone. SEND_FROM_BLUETOOTH takes two hexadecimal digits per byte, so 8
    // digits send 4 bytes and 258 digits make 129, one over the limit.
    check({
        {"GET_CPIP_ADDRESS:",
         4,
         "192.168.1.20\n",
         {},
         [](shared_memory_s &s) { std::snprintf(s.noDBParameters._ipAddress, 16, "192.168.1.20"); }},
        {"GET_CPIP_ADDRESS:1;", 2, ""},
        {"SET_MQTT_INTERFACE:3;", 4, "MQTT_INTERFACE = 3 (CELLULAR_AND_WIFI)\n", {to("Process/ALL", 3, allDone)}},
        {"SET_MQTT_INTERFACE:4;",
         5,
         "TEST_PG90_SET_MQTT_INTERFACE: Invalid value for mqttSupportedInterfaces (allowed values are 0 - 3).\n"},
        {"GET_MQTT_INTERFACE:", 4, "MQTT_INTERFACE = 3 (CELLULAR_AND_WIFI)\n"},
        {"GET_MQTT_INTERFACE:", 5, "TEST_PG90_GET_MQTT_INTERFACE: not available on product Hax+.\n", {}, nullptr,
         PRODUCT_CODENAME_HAX},
        {"SET_DDOS_PREVENTION:1;", 4, ""},
        {"START_BLUETOOTH:", 4, "MAINT_PORT_CONNECTED sent", {to("Process/BT_MANAGER", 0)}},
        {"STOP_BLUETOOTH:", 4, "MAINT_PORT_DISCONNECTED sent", {to("Process/BT_MANAGER", 1)}},
        {"SEND_FROM_BLUETOOTH:007e0001;",
         4,
         "4 bytes sent to UART MGR BT topic",
         {to("Process/BT_MANAGER", 2, {0x00, 0x7E, 0x00, 0x01})}},
        {"SEND_FROM_BLUETOOTH:" + std::string(258, '0') + ";",
         6,
         "TEST_PG90_SEND_FROM_BLUETOOTH: 129 bytes, at most 128 can be sent.\n"},
        {"CHANGE_COMM_METHOD:2;", 6, ""},
        {"CHANGE_COMM_METHOD:", 2, "TEST_PG90_CHANGE_COMM_METHOD: received 0 params instead of 1.\n"},
    });
    EXPECT_EQ(shared().panelParameters.panel_ddos_prevention, 1);
    // The refused method has an empty reply, so the log is where its value can be seen.
    EXPECT_TRUE(log().contains("Wrong comm method : 2"));

    // The technical information of every learned device (here the panel
    // alone) as ITU events, without a session.
    const Outcome itu = run("SEND_ITU_ALL:");
    EXPECT_EQ(itu.status, 4u);
    ASSERT_EQ(itu.messages.size(), 1u);
    EXPECT_EQ(itu.messages[0].topic, "Process/MSME");
    // Built from iterators, the string keeps zero bytes in the payload, and the searches below
    // cover all of it.
    const std::string event(itu.messages[0].data.begin(), itu.messages[0].data.end());
    EXPECT_NE(event.find("ITU"), std::string::npos);
    EXPECT_NE(event.find(std::string("\xff\x0f", 2)), std::string::npos);

    // The messenger is told; the reply shows the method the area holds.
    const Outcome method = run("CHANGE_COMM_METHOD:3;");
    EXPECT_EQ(method.status, 4u);
    EXPECT_EQ(method.reply, "Communication method is now NTS");
    // Further messages are allowed here; the checks below look at the first one.
    ASSERT_FALSE(method.messages.empty());
    EXPECT_EQ(method.messages[0].topic, "Process/MSME");
    EXPECT_EQ(method.messages[0].data, Bytes{3});
    // The pause runs on the manual clock, which lets the test check it as exactly one second.
    EXPECT_EQ(clock.sleptMs(), 1000u);
}

TEST_F(NetworkCommands, TheCaptureFileIsWrittenAsTheLoggerReadsItAndUpkeepdAskedToStartIt)
{
    board().writeFile("/data/vtl/etc/.keep", ""); // the board's settings folder
    // The rows share one configuration file, so each GET shows what the SET before it left. Value
    // 0 keeps a file with ENABLE = 0, while 9 deletes it. The refused times are a unit without a
    // number, a nine-digit number, and a word that is neither a date nor a relative time.
    check({
        {"SET_TCPDUMPLOG_CONFIG:6,+3d12h;", 4, captureReply(1, "-t -nn -vv -i rmnet_data0", "+3d12h"), {capture()}},
        {"GET_TCPDUMPLOG_CONFIG:", 4, captureReply(1, "-t -nn -vv -i rmnet_data0", "+3d12h").substr(1)},
        {"SET_TCPDUMPLOG_CONFIG:0;", 4, captureReply(0, "-t -nn -i any", "")},
        {"SET_TCPDUMPLOG_CONFIG:3;", 4, captureReply(1, "-t -nn -i wlan0", ""), {capture()}},
        {"SET_TCPDUMPLOG_CONFIG:1,+d;",
         6,
         "\nERROR: Invalid AutoDisable date/time (relative time must begin with a '+' symbol).\n"},
        {"SET_TCPDUMPLOG_CONFIG:1,+111111111s;",
         6,
         "\nERROR: Invalid AutoDisable date/time (relative time must begin with a '+' symbol).\n"},
        {"SET_TCPDUMPLOG_CONFIG:1,tomorrow;",
         6,
         "\nERROR: Invalid AutoDisable date/time (relative time must begin with a '+' symbol).\n"},
        {"SET_TCPDUMPLOG_CONFIG:", 2,
         "\nERROR: Invalid parameters.\nUsage: SET_TCPDUMPLOG_CONFIG: <0-9>, <auto disable time>;\n"},
        {"SET_TCPDUMPLOG_CONFIG:1,+1h,x;", 3,
         "\nERROR: Invalid parameters.\nUsage: SET_TCPDUMPLOG_CONFIG: <0-9>, <auto disable time>;\n"},
        {"SET_TCPDUMPLOG_CONFIG:9;",
         4,
         "\nTcpDumpLog is fully disabled (configuration file /data/vtl/etc/tcpdump_log.conf is deleted, thread is "
         "stopped).\n"},
        {"GET_TCPDUMPLOG_CONFIG:", 4, "\nTcpDumpLog is fully disabled.\n"},
    });
    // The file must still be absent after the last GET, so reading the configuration does not
    // create it again.
    EXPECT_NE(access(board().path(TCPDUMP_LOG_CONFIG_PATH).c_str(), F_OK), 0);

    // Each accepted switch-off time, written and then read by the capture
    // logger (a stand-in tcpdump answers its version). The logger knows no
    // group without its unit: it keeps capturing without an end then.
    const std::string fake = board().writeFile("/customapps/bin/tcpdump",
                                               "#!/bin/sh\n[ \"$1\" = \"--version\" ] && echo \"tcpdump version "
                                               "4.9.3\" && exit 0\nexec sleep 600\n");
    chmod(fake.c_str(), 0755);
    struct Accepted {
        const char *text;
        bool loggerReadsIt;
    };
    // The bench command accepts all six texts. "+12" has no unit at all and "+1d12" lacks one on
    // its last group, so the logger reports these two.
    for (const Accepted &a : {Accepted{"+3d12h", true}, Accepted{"+2H30m", true}, Accepted{"30.11.2021 20:30", true},
                              Accepted{"15/06/2040", true}, Accepted{"+12", false}, Accepted{"+1d12", false}}) {
        SCOPED_TRACE(a.text);
        // Without this, a line logged for an earlier time could satisfy or spoil the checks for
        // the current one.
        log().clear();
        const Outcome out = run(std::string("SET_TCPDUMPLOG_CONFIG:5,") + a.text + ";");
        ASSERT_EQ(out.status, 4u) << out.reply;
        struct stat st {};
        ASSERT_EQ(stat(board().path(TCPDUMP_LOG_CONFIG_PATH).c_str(), &st), 0);
        // The mask removes the file type bits, leaving the permissions: the owner may write,
        // everyone may read.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        // The logger is a single instance shared by all the cases, so each one stops it before the
        // next rewrites the file.
        TcpDumpLog::getInstance().Start();
        TcpDumpLog::getInstance().Stop();
        EXPECT_TRUE(log().contains("[TCPDUMPLOG] INFO: The configuration is loaded"));
        // This checks both directions: the complaint must appear for "+12" and must be absent for
        // "+3d12h".
        EXPECT_EQ(log().contains("Invalid AUTO_DISABLE date/time"), !a.loggerReadsIt);
    }
}

} // namespace
} // namespace benchtest
