// Bench commands of the network and reporting paths and of the service
// link: the home router's Wi-Fi settings, the back-end broker's interfaces,
// the flood protection, the messenger's communication method, the
// packet-capture log; station frames and technical reports injected into
// the event path; and the service link's connect, disconnect and frames on
// seriald's Bluetooth-manager topic.
#include "benchcmd.h"

#include "TcpDumpLog.h"
#include "boardenv.h"
#include "board_seams.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "kitcore_files.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "shmem_mainBroker.h"
#include "upkeepd_vtl.h"
#include "vtlutils_strings.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kFrameLengthAt = 5; // the sixth and seventh characters: the low digits of the frame's length
constexpr size_t kFrameHeader = 7;
constexpr uint32_t kAllDevices = 99;
constexpr uint16_t kNoSession = 4095;
constexpr uint32_t kCommMethodPauseMs = 1000;
// Also the last index of kNames in sayBrokerInterfaces, so a higher limit needs another name
// there.
constexpr uint32_t kMaxBrokerInterfaces = 3;
// Equals 256 hex characters on the bench line, and sizes the local buffer of the command that
// sends them.
constexpr size_t kMaxBluetoothBytes = 128;
// sayCapture adds one for the terminator, so replyBuffer must hold at least 186 bytes.
constexpr size_t kTcpdumpReplyMax = 185;
// Mode 9 deletes the configuration file, whereas mode 0 keeps a file that says ENABLE = 0.
constexpr int kCaptureOff = 9;
constexpr size_t kMaxTimeGroupDigits = 8;
constexpr const char *kTcpdumpPath = "/customapps/bin/tcpdump";
// An array and not a pointer, so that sizeof gives the 12 bytes of the text with its terminator
// when it is published.
constexpr char kWifiRestart[] = "restart_cmd";
constexpr uint16_t kWifiManagerCommand = 1;

void sayBrokerInterfaces(benchcmd::Call &call, uint8_t value)
{
    static const char *const kNames[] = {"NONE", "CELLULAR_ONLY", "WIFI_ONLY", "CELLULAR_AND_WIFI"};
    // A stored value above 3 is shown as a bare number, because the table has no name for it.
    if (value <= kMaxBrokerInterfaces) {
        call.say("MQTT_INTERFACE = %u (%s)\n", value, kNames[value]);
    } else {
        call.say("MQTT_INTERFACE = %u\n", value);
    }
}

// The capture's arguments by mode: 2 to 8 one interface each, with or without
// -vv; every other mode all interfaces.
const char *captureArguments(int mode)
{
    static const char *const kArguments[] = {
        "-t -nn -i any",        "-t -nn -i any",        "-t -nn -i rmnet_data0", "-t -nn -i wlan0",
        "-t -nn -i eth0",       "-t -nn -vv -i any",    "-t -nn -vv -i rmnet_data0", "-t -nn -vv -i wlan0",
        "-t -nn -vv -i eth0",
    };
    // Entries 5 to 8 repeat 1 to 4 with -vv: mode 3 captures on wlan0, and mode 7 does the same
    // with more detail. Entry 0 serves the modes outside 1 to 8, for which captureSettings writes
    // ENABLE = 0.
    return mode >= 1 && mode <= 8 ? kArguments[mode] : kArguments[0];
}

// A relative switch-off time: "+", then groups of at most eight digits each
// ended by a unit (d, h, m or s, either case); the last group may go without
// its unit.
bool validRelativeTime(const char *text)
{
    // Steps over the "+", which validSwitchOffTime has already seen; a "+" with nothing after it
    // is refused.
    const char *c = text + 1;
    if (*c == '\0') {
        return false;
    }
    // One group per round: "+1d12h" passes in two rounds and "+90" ends after its digits, while
    // "+h" has no digits and "+123456789s" has nine, so both are refused. The units may come in
    // any order.
    while (*c != '\0') {
        size_t digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*c))) {
            ++digits;
            ++c;
        }
        if (digits == 0 || digits > kMaxTimeGroupDigits) {
            return false;
        }
        // Has to come before the unit check: strchr also finds the terminator of its list, so the
        // end of the text would pass as a unit and the loop would read beyond it.
        if (*c == '\0') {
            return true;
        }
        if (std::strchr("dhmsDHMS", *c) == nullptr) {
            return false;
        }
        ++c;
    }
    return true;
}

// An absolute local time whose beginning matches one of the forms.
bool validAbsoluteTime(const char *text)
{
    static const char *const kForms[] = {"%d-%m-%Y %H:%M", "%d.%m.%Y %H:%M", "%d/%m/%Y %H:%M",
                                         "%d-%m-%Y",       "%d.%m.%Y",       "%d/%m/%Y"};
    // strptime returns null when a form does not fit. Each form gets a fresh structure, and the
    // parsed time is dropped, since only the fact of a match counts here.
    for (const char *form : kForms) {
        struct tm parsed {};
        if (strptime(text, form, &parsed) != nullptr) {
            return true;
        }
    }
    return false;
}

// An empty text is valid and means that the capture does not end by itself. A leading "+" chooses
// the relative check, anything else the absolute one.
bool validSwitchOffTime(const char *text)
{
    return text[0] == '\0' || (text[0] == '+' ? validRelativeTime(text) : validAbsoluteTime(text));
}

// Builds the four settings lines that are both written to the file and shown as the reply. Mode 3
// with "+2h" gives ENABLE = 1, the wlan0 arguments and AUTO_DISABLE = +2h.
std::string captureSettings(int mode, const char *switchOff)
{
    char lines[512];
    std::snprintf(lines, sizeof lines, "ENABLE = %d\nTCPDUMP_PATH = %s\nTCPDUMP_ARGS = %s\nAUTO_DISABLE = %s\n",
                  mode >= 1 && mode <= 8 ? 1 : 0, kTcpdumpPath, captureArguments(mode), switchOff);
    return lines;
}

// Each line starts with "#", which is how TEST_PG90_GET_TCPDUMPLOG_CONFIG recognises it and leaves
// it out of its reply.
const char *const kCaptureComments = "# Packet capture of the panel, read by the capture logger.\n"
                                     "# ENABLE: 1 captures, 0 does not.\n"
                                     "# TCPDUMP_PATH: the capture program (under /customapps/bin/).\n"
                                     "# TCPDUMP_ARGS: its arguments.\n"
                                     "# AUTO_DISABLE: when the capture ends by itself: empty for never,\n"
                                     "#   +<n>d<n>h<n>m<n>s after the file was written, or a local time\n"
                                     "#   DD.MM.YYYY HH:MM.\n";

// Writes straight into the reply buffer and cuts the text at kTcpdumpReplyMax characters. A second
// call replaces the first text instead of adding to it. The attribute lets the compiler check the
// arguments against the format.
void sayCapture(benchcmd::Call &call, const char *format, ...) __attribute__((format(printf, 2, 3)));
void sayCapture(benchcmd::Call &call, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(call.replyBuffer, kTcpdumpReplyMax + 1, format, args);
    va_end(args);
}

} // namespace

BENCH_COMMAND(TEST_PG90_GET_CPIP_ADDRESS)
{
    if (!call.exactlySilent(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // Used as the precision of both prints, so the address field is read no further than its own
    // size, with or without a terminator.
    const int size = static_cast<int>(sizeof shm->noDBParameters._ipAddress);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "cpIp: %.*s\n", size, shm->noDBParameters._ipAddress);
    call.say("%.*s\n", size, shm->noDBParameters._ipAddress);
}

BENCH_COMMAND(TEST_PG90_SEND_POSESO)
{
    if (!call.atLeastSilent(1)) {
        return;
    }
    // A copy, because the length digits may be written into it before it is passed on.
    std::string frame = call.param(0);
    // The frame's length may be typed as zeros: the characters after the
    // seventh are counted and written there.
    if (frame.size() > kFrameHeader && frame[kFrameLengthAt] == '0' && frame[kFrameLengthAt + 1] == '0') {
        // A frame of 27 characters typed with "00" has 20 after the header, so 14 in hex is
        // written. Frames with other digits there, or with nothing after the header, go on as
        // typed.
        vtlutils_num2hexstr(frame.size() - kFrameHeader, &frame[kFrameLengthAt], 2);
    }
    MESSENGER_ProcessIncomeMessage(frame.data(), static_cast<uint32_t>(frame.size()), E_SOURCE_TYPE_NET, nullptr);
}

BENCH_COMMAND(TEST_PG90_SEND_ITU_ALL)
{
    transmitTechnicalInfo(kAllDevices, kAllDevices, kNoSession);
}

BENCH_COMMAND(TEST_PG90_CHANGE_COMM_METHOD)
{
    if (!call.atLeast(1)) {
        return;
    }
    const uint32_t method = benchcmd::dec(call.param(0), 1);
    // Compared at full width before the cast to eight bits below, so a large number cannot shrink
    // into a valid method.
    if (method != MESSENGER_COMM_METHOD_NTS && method != MESSENGER_COMM_METHOD_ITS &&
        method != MESSENGER_COMM_METHOD_CCS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong comm method : %u", method);
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    // Here 0 means failure, unlike the vtldb calls in these commands, where 0 means success.
    if (MESSENGER_changeCommunicationMethod(static_cast<uint8_t>(method)) == 0) {
        call.refuse(TEST_FAILURE, "MESSENGER_changeCommunicationMethod() failed");
        return;
    }
    // The messenger changes it: its new method shows after a moment.
    board_sleepMs(kCommMethodPauseMs);
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // Read after the pause, so the reply names the method in force at that moment, which need not
    // be the one asked for.
    const uint8_t now = shm->panelParameters.panel_config_communicationMethod;
    call.say("Communication method is now %s", MESSENGER_CommMethodName(now));
    if (now == MESSENGER_COMM_METHOD_ITS) {
        call.add(", will change to %s", MESSENGER_CommMethodName(shm->controlPanelStatus.communicationMethodRevert));
    }
}

// Shared by the on and off commands; a nonzero result from vtlutils_wifi_enable is the failure
// case.
static void wifiRadio(benchcmd::Call &call, bool on)
{
    if (vtlutils_wifi_enable(on ? 1 : 0, 0) != 0) {
        call.refuse(TEST_FAILURE, "failed to run test\n");
        return;
    }
    call.say("Succeed to %s WiFi\n", on ? "enable" : "disable");
}

BENCH_COMMAND(TEST_PG90_WIFI_RADIO_ON)
{
    wifiRadio(call, true);
}

BENCH_COMMAND(TEST_PG90_WIFI_RADIO_OFF)
{
    wifiRadio(call, false);
}

BENCH_COMMAND(TEST_PG90_PROGRAM_HOME_ROUTER)
{
    // Expects the on/off switch, the SSID, the password and the encryption type, in this order.
    // The switch and the type are checked before anything is stored.
    if (call.count != 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, call.count < 4 ? "TEST_NOT_ENOUGH_PARAMS" : "TEST_TOO_MANY_PARAMS");
        call.status(call.count < 4 ? TEST_NOT_ENOUGH_PARAMS : TEST_TOO_MANY_PARAMS);
        return;
    }
    const int enable = benchcmd::charSwitch(call.param(0));
    if (enable < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TEST_ILLEGAL_PARAM: station_on_off");
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    const char *encryption = call.param(3);
    // Exactly one character from 0 to 3 is accepted, so "12" is refused. An empty text already
    // fails the first comparison, and the second character is then not read.
    if (encryption[0] < '0' || encryption[0] > '3' || encryption[1] != '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TEST_ILLEGAL_PARAM: encription[%s]", encryption);
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // The update takes the whole record, so the fields this command does not set are carried over
    // from the shared area.
    wifi_s wifi = shm->wifi;
    wifi.wifi_enableWifi = static_cast<uint8_t>(enable);
    vtlutils_FixedStringCopyAndTrimRight(wifi.wifi_homeRouter_ssid, sizeof wifi.wifi_homeRouter_ssid, call.param(1),
                                         std::strlen(call.param(1)));
    vtlutils_FixedStringCopyAndTrimRight(wifi.wifi_homeRouter_password, sizeof wifi.wifi_homeRouter_password,
                                         call.param(2), std::strlen(call.param(2)));
    wifi.wifi_homeRouter_encryptionType = static_cast<uint32_t>(encryption[0] - '0');
    // The passphrase is a secret: never logged.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Home router: enable %d, SSID [%s], encryption %u", enable,
               wifi.wifi_homeRouter_ssid, wifi.wifi_homeRouter_encryptionType);
    if (vtldb_updateWifiParameters(&wifi, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Update DB fail");
        call.status(TEST_FAILURE);
        return;
    }
    // The restart follows the store, so that the Wi-Fi manager comes up with the new settings. If
    // publishing fails, the command reports failure with the settings already in the database.
    if (benchcmd::publish(TOPIC_WIFI_MANAGER_TOPIC, kWifiManagerCommand, kWifiRestart, sizeof kWifiRestart) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
        call.status(TEST_FAILURE);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PROGRAM_HOME_ROUTER OK");
}

BENCH_COMMAND(TEST_PG90_GET_MQTT_INTERFACE)
{
    if (call.refusedUnlessZep() || !call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        sayBrokerInterfaces(call, shm->mainBroker.server_mqtt_supported_interfaces);
    }
}

BENCH_COMMAND(TEST_PG90_SET_MQTT_INTERFACE)
{
    if (call.refusedUnlessZep() || !call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t value = benchcmd::digit(call.param(0));
    // Checked before the cast to eight bits and before the database is touched, so a refused value
    // changes nothing.
    if (value > kMaxBrokerInterfaces) {
        call.refuse(TEST_FAILURE, "%s: Invalid value for mqttSupportedInterfaces (allowed values are 0 - 3).\n",
                    call.exported);
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    if (vtldb_programMainPBrokerSupportedInterfaces(static_cast<uint8_t>(value)) != 0) {
        call.refuse(TEST_FAILURE, "%s: DB update failed!\n", call.exported);
        return;
    }
    // The configuration broadcast: cloudlinkd connects again.
    const uint32_t fromBench = 0;
    benchcmd::publish(TOPIC_ALL, SYS_BROADCAST_CONFIGURATION, &fromBench, sizeof fromBench);
    // Shows the value held in the shared area after the update, not the one typed.
    sayBrokerInterfaces(call, shm->mainBroker.server_mqtt_supported_interfaces);
}

BENCH_COMMAND(TEST_PG90_SET_DDOS_PREVENTION)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // The parameter is reduced to 0 or 1 before it is stored. Only a failed update produces a
    // text.
    if (vtldb_Modify_ddos_prevention(benchcmd::dig(call.param(0)) ? 1 : 0) != 0) {
        call.refuse(TEST_FAILURE, "%s: Failed to update DDOS PREVENTION parameter \n", call.exported);
    }
}

BENCH_COMMAND(TEST_PG90_START_BLUETOOTH)
{
    // Publishes the same event topic as the stop and send commands, without data. The reply speaks
    // of the event, not of the state of a link.
    benchcmd::publish(TOPIC_BT_MANAGER, SERIALD_BT_PORT_CONNECTED, nullptr, 0);
    call.say("MAINT_PORT_CONNECTED sent");
}

BENCH_COMMAND(TEST_PG90_STOP_BLUETOOTH)
{
    benchcmd::publish(TOPIC_BT_MANAGER, SERIALD_BT_PORT_DISCONNECTED, nullptr, 0);
    call.say("MAINT_PORT_DISCONNECTED sent");
}

BENCH_COMMAND(TEST_PG90_SEND_FROM_BLUETOOTH)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const char *text = call.param(0);
    // Two hex characters make one byte, and an odd last character is left out: five characters
    // give two bytes. An empty text gives a frame of no bytes.
    const size_t count = std::strlen(text) / 2;
    // Must stay ahead of the loop, which fills a buffer of exactly this many bytes.
    if (count > kMaxBluetoothBytes) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: %zu bytes, at most %zu can be sent.\n", call.exported, count,
                    kMaxBluetoothBytes);
        return;
    }
    uint8_t bytes[kMaxBluetoothBytes];
    for (size_t i = 0; i < count; ++i) {
        // Byte i comes from the characters at 2i and 2i + 1: for "A1B2", byte 1 is read from "B2".
        bytes[i] = static_cast<uint8_t>(benchcmd::hex(text + 2 * i, 2));
    }
    benchcmd::publish(TOPIC_BT_MANAGER, SERIALD_BT_FRAME, bytes, static_cast<uint32_t>(count));
    call.say("%zu bytes sent to UART MGR BT topic", count);
}

BENCH_COMMAND(TEST_PG90_SET_TCPDUMPLOG_CONFIG)
{
    if (call.count < 1 || call.count > 2) {
        call.status(call.count < 1 ? TEST_NOT_ENOUGH_PARAMS : TEST_TOO_MANY_PARAMS);
        sayCapture(call, "\nERROR: Invalid parameters.\nUsage: SET_TCPDUMPLOG_CONFIG: <0-9>, <auto disable time>;\n");
        return;
    }
    const int mode = safe_atoi(call.param(0));
    // Read even when only the mode was given; the check below and the settings text both need a
    // string here, not null.
    const char *switchOff = call.param(1);
    // Comes before the mode is acted on, so a bad time also stops mode 9 from deleting the file.
    if (!validSwitchOffTime(switchOff)) {
        call.status(TEST_ILLEGAL_PARAM);
        sayCapture(call,
                   "\nERROR: Invalid AutoDisable date/time (relative time must begin with a '+' symbol).\n");
        return;
    }
    const std::string path = boardenv::path(TCPDUMP_LOG_CONFIG_PATH);
    if (mode == kCaptureOff) {
        // A file that is already absent counts as deleted, so switching off twice succeeds both
        // times.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            call.status(TEST_FAILURE);
            sayCapture(call, "\nERROR: Deleting file %s failed\n", TCPDUMP_LOG_CONFIG_PATH);
            return;
        }
        sayCapture(call, "\nTcpDumpLog is fully disabled (configuration file %s is deleted, thread is stopped).\n",
                   TCPDUMP_LOG_CONFIG_PATH);
        return;
    }
    // Kept apart from the explanatory comments, so that the file gets both and the short reply
    // only the settings.
    const std::string settings = captureSettings(mode, switchOff);
    try {
        // The logger reads only a file others cannot change.
        kitcore::replaceFile(path, std::string(kCaptureComments) + settings, 0644);
    } catch (const std::exception &e) {
        // The exception ends here: its reason goes to the log, and the bench gets a failure status
        // with a general text.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", e.what());
        call.status(TEST_FAILURE);
        sayCapture(call, "\nERROR: Cannot open file %s.\n", TCPDUMP_LOG_CONFIG_PATH);
        return;
    }
    sayCapture(call, "\n%s", settings.c_str());
    // upkeepd is told only after the file has been written, and only for modes that capture. Mode
    // 0 changes the file without sending an event.
    if (mode >= 1 && mode <= 8) {
        benchcmd::publish(TOPIC_UPKEEPD, UPKEEPD_START_PACKET_CAPTURE, nullptr, 0);
    }
}

BENCH_COMMAND(TEST_PG90_GET_TCPDUMPLOG_CONFIG)
{
    const std::string path = boardenv::path(TCPDUMP_LOG_CONFIG_PATH);
    struct stat st {};
    // A missing file is the normal switched-off state and no error. Other problems fall through to
    // the open below, which reports a failure.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        sayCapture(call, "\nTcpDumpLog is fully disabled.\n");
        return;
    }
    std::ifstream in(path);
    if (!in) {
        call.status(TEST_FAILURE);
        sayCapture(call, "ERROR: Cannot open file %s.\n", TCPDUMP_LOG_CONFIG_PATH);
        return;
    }
    std::string settings;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines whose first visible character is "#" are dropped; a carriage
        // return counts as blank. Lines that are kept retain their indentation.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') {
            settings += line + "\n";
        }
    }
    // The file's text goes in as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    sayCapture(call, "%s", settings.c_str());
}
