// panel_peer: a peer on the board's broker that plays the programs that do
// not run here. It publishes common records, waits for expected ones, and in
// watch mode prints every record that passes.
//
//   panel_peer publish <topic id> <command> [--sender NAME] [--hex BYTES | --text TEXT]
//   panel_peer expect <topic> <command> [--sender NAME] [--timeout SECONDS]
//   panel_peer watch [<topic filter> ...]                  (default "#")
//   panel_peer dial-manager [--refuse N]
//   panel_peer transfer <download|upload|logs|history> <file name> [--compress]
//   panel_peer command <code> [<arguments>] [--dtmf] [--session N]
//   panel_peer button <board key code> [--hold SECONDS]
//   panel_peer mdl
//   panel_peer summary
//
// The broker is the board's (PANEL_BROKER_HOST, PANEL_BROKER_PORT): the tool
// ends with a word on the variable when PANEL_BROKER_PORT is not set, since
// the board's broker is never the machine's own on 1883; button and
// transfer act on the board's files and need PANEL_BOARD_ROOT. A record
// is printed as one line:
//   <topic> sender=<s> command=<c> topicId=<t> length=<n> data=<hex>
// and a record of an alarm's road (a detection request, a state change, an
// event, a station frame, a delivery report) also as a second line of named
// fields. dial-manager plays the dial manager: it answers every station frame
// with its delivery report, refusing the first N (default 0), until stopped,
// and, as the dial manager does, marks itself up and running in the board's
// shared area (the panel holds its reports until then).
// transfer asks upkeepd, as the messenger does for the station's remote
// commands, to download a configuration document, upload the configuration,
// upload the system log or the log history (a 552-byte transfer request,
// sender "MESSENG"); the servers are the board's file server when the run
// command started one ("<board root>/sim/file-server.conf": its "url=" and
// "interface=" lines), else names that lead nowhere.
// command hands the messenger a remote command of the station (as the dial
// manager does; --dtmf as from the voice line), session 1 unless given.
// button presses one of the Zep panel's own buttons (the board's key code,
// e.g. 22 STATUS, 34 PROGRAM, 1 the digit 1): the keypad controller's event
// and its announcement on the board's input device, then the release after
// a moment or after SECONDS (a held key); frontd must be reading the device.
// mdl plays the microcontroller link for seriald's bench commands that ask
// the panel microcontroller (a 186-byte command on "Process/MDL"): the
// microcontroller here answers a command whose text is a bench line (it
// holds ':') with that text ("\xAF" + text + "\r\n", opcode 3 of protocol 2
// on "Process/SERIALD"), so the handler gets its answer call; each command
// is printed. Other commands (the LED reads, which frontd answers on a Zep
// board, and the named requests of libbasics) get no bench answer.
// summary prints the board's state in one line whenever it changes (each
// partition's state from the shared area, the last event for the station,
// the station frames sent and answered).
// expect prints the record it waited for and ends with 0, or ends with 1
// when none came in time; a bad command line ends with 2. expect and watch
// say on standard error when they listen.
#include "RoadRecords.h"
#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "filestored_vtl.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"
#include "upkeepd_vtl.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "zepboard_testing.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Expectation {
    std::string topic;
    int command = -1;
    std::string sender;
};

Expectation g_expected;
bool g_expecting = false;
bool g_dialManager = false;
bool g_mdl = false;
bool g_summary = false;
sim::RoadSummary g_road;
std::string g_roadPrinted;
std::mutex g_roadMutex;
long g_refuse = 0;
std::atomic<long> g_answered{0};
std::atomic<bool> g_matched{false};
std::atomic<bool> g_stop{false};

void onSignal(int)
{
    g_stop = true;
}

std::string hex(const uint8_t *data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// One line of output. What a record brings (its sender, its topic, a
// command's or an event's text) comes from anyone who may publish on the
// board's broker, and the output is the run command's terminal: its control
// characters are written escaped, as a log line has them.
void printLine(const std::string &line)
{
    std::printf("%s\n", vtllog::escapedControls(line).c_str());
}

// The summary's line, once for each new text (g_roadMutex held).
void printRoadLine()
{
    const std::string line = g_road.line();
    if (line != g_roadPrinted) {
        printLine(line);
        std::fflush(stdout);
        g_roadPrinted = line;
    }
}

int onMessage(void *, char *topicName, int topicLength, MQTTAsync_message *message)
{
    const std::string topic =
        topicLength > 0 ? std::string(topicName, static_cast<size_t>(topicLength)) : std::string(topicName);
    vtl_payload_view record{};
    const auto *bytes = static_cast<const uint8_t *>(message->payload);
    const size_t size = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
    if (g_dialManager) {
        if (vtl_decodePayload(bytes, size, &record) && record.command == 0) {
            const bool ack = g_answered++ >= g_refuse;
            const std::vector<uint8_t> report = sim::deliveryReport(record.data, record.length, ack);
            if (!report.empty() &&
                vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MSME), static_cast<uint32_t>(report.size()), "DIALMGR",
                                        2, TOPIC_MSME, report.data()) == 0) {
                std::printf("answered station frame %ld with %s\n", g_answered.load(), ack ? "ACK" : "NACK");
            }
        }
    } else if (g_mdl) {
        if (vtl_decodePayload(bytes, size, &record) && record.command == 0 && record.length == 5 + 186 &&
            record.data[0] == 0x11 && record.data[1] == 4) {
            const char *text = reinterpret_cast<const char *>(record.data + 6);
            const std::string command(text, strnlen(text, 185));
            if (command.find(':') != std::string::npos) {
                const std::string line = "\xAF" + command + "\r\n";
                std::vector<uint8_t> answer{0, 3, 2, 0, 0}; // opcode 3 (answer), protocol 2 (bench)
                answer.insert(answer.end(), line.begin(), line.end());
                vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SERIALD), static_cast<uint32_t>(answer.size()), "MDL", 0,
                                        TOPIC_SERIALD, answer.data());
                printLine("answered microcontroller command " + std::to_string(record.data[5]) + " (" + line.substr(1) +
                          ")");
            } else {
                std::printf("microcontroller command %u left to the board\n", record.data[5]);
            }
        }
    } else if (g_summary) {
        std::lock_guard<std::mutex> lock(g_roadMutex);
        if (vtl_decodePayload(bytes, size, &record) && g_road.take(topic, record)) {
            printRoadLine();
        }
    } else if (!vtl_decodePayload(bytes, size, &record)) {
        printLine(topic + " raw=" + hex(bytes, size));
    } else if (!g_expecting || (topic == g_expected.topic && record.command == g_expected.command &&
                                (g_expected.sender.empty() || g_expected.sender == record.sender))) {
        printLine(topic + " sender=" + record.sender + " command=" + std::to_string(record.command) +
                  " topicId=" + std::to_string(record.topicId) + " length=" + std::to_string(record.length) +
                  " data=" + sim::recordDataHex(topic, record));
        const std::string words = sim::describeRoadRecord(topic, record);
        if (!words.empty()) {
            printLine("    " + words);
        }
        g_matched = true;
    }
    std::fflush(stdout);
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

bool parseBytes(const std::string &text, std::vector<uint8_t> &out)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end == nullptr || *end != '\0') {
            return false;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

bool parseNumber(const char *text, long low, long high, long &out)
{
    char *end = nullptr;
    out = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && out >= low && out <= high;
}

// Where transfer sends the requests.
struct FileServer {
    std::string url = "https://files.example.net";
    std::string interface;
};

FileServer boardFileServer()
{
    FileServer server;
    FILE *conf = std::fopen(boardenv::path("/sim/file-server.conf").c_str(), "re");
    if (conf == nullptr) {
        return server;
    }
    char line[256];
    while (std::fgets(line, sizeof line, conf) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        if (text.rfind("url=", 0) == 0) {
            server.url = text.substr(4);
        } else if (text.rfind("interface=", 0) == 0) {
            server.interface = text.substr(10);
        }
    }
    std::fclose(conf);
    return server;
}

// Reads or writes size bytes at offset of the board's shared area as it is
// now: a power cycle of the board makes the area anew, and this tool, unlike
// the board's programs, is not started again. Through the descriptor, never
// a mapping: the power cycle empties the area in place, and a mapping would
// fault past its end if that came between the size's check and the use.
// False while there is no area of its full size.
bool areaBytes(bool writable, size_t offset, void *bytes, size_t size)
{
    const int fd = shm_open(boardenv::ipcName(SHARED_MEMORY_NAME).c_str(), writable ? O_RDWR : O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool done = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(shared_memory_s);
    if (done) {
        // (A write into an area emptied meanwhile lands below its full size:
        // upkeepd still takes it as a new area, and no program attaches.)
        const ssize_t n = writable ? pwrite(fd, bytes, size, static_cast<off_t>(offset))
                                   : pread(fd, bytes, size, static_cast<off_t>(offset));
        done = n == static_cast<ssize_t>(size);
    }
    close(fd);
    return done;
}

// The partitions' states in the board's shared area; empty while there is none.
std::vector<uint32_t> partitionStates()
{
    std::vector<uint32_t> states;
    controlPanelStatus_s status;
    if (areaBytes(false, offsetof(shared_memory_s, controlPanelStatus), &status, sizeof status)) {
        for (uint32_t p = PARTITION_FULL; p <= PARTITION_PANIC; ++p) {
            states.push_back(status.partitions[p].state);
        }
    }
    return states;
}

// The dial manager's marks in the board's shared area: up and running, and
// the voice module idle.
void markDialManagerUp()
{
    const size_t record = offsetof(shared_memory_s, noDBParameters);
    uint8_t up = 1;
    uint32_t idle = 16;
    areaBytes(true, record + offsetof(noDBParameters_s, _dialMngUpAndRunning), &up, sizeof up);
    areaBytes(true, record + offsetof(noDBParameters_s, _voiceOperationMode), &idle, sizeof idle);
}

int usage()
{
    std::fprintf(stderr, "usage: panel_peer publish <topic id> <command> [--sender NAME] [--hex BYTES | --text TEXT]\n"
                         "       panel_peer expect <topic> <command> [--sender NAME] [--timeout SECONDS]\n"
                         "       panel_peer watch [<topic filter> ...]\n"
                         "       panel_peer dial-manager [--refuse N]\n"
                         "       panel_peer transfer <download|upload|logs|history> <file name> [--compress]\n"
                         "       panel_peer mdl\n"
                         "       panel_peer command <code> [<arguments>] [--dtmf] [--session N]\n"
                         "       panel_peer button <board key code> [--hold SECONDS]\n"
                         "       panel_peer summary\n");
    return 2;
}

// A variable of the board the run command prints (its "export" line).
bool boardVariableSet(const char *name, const char *why)
{
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
        return true;
    }
    std::fprintf(stderr,
                 "panel_peer: %s is not set: %s. Paste the \"export PANEL_BROKER_PORT=... PANEL_BOARD_ROOT=...\" "
                 "line the run command printed.\n",
                 name, why);
    return false;
}

bool connect(const char *clientId)
{
    if (!boardVariableSet(BOARDENV_BROKER_PORT_VAR, "the board's broker listens on a port of its own, never on 1883")) {
        return false;
    }
    if (mqttc_connect("127.0.0.1", 1883, clientId, onMessage) != 0) {
        std::fprintf(stderr, "panel_peer: no broker\n");
        return false;
    }
    return true;
}

// One event of the keypad controller and its announcement on the input device.
bool buttonEvent(bool pressed, int code)
{
    timespec now{};
    board_clockRealtime(&now);
    const std::vector<uint8_t> pair = zepboard::inputEventPair(
        static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000), 1, 4, pressed ? 1 : 0);
    const std::string device = boardenv::path("/dev/input/event1");
    if (!zepboard::announceBoardKeypadEvents({zepboard::keypadEvent(pressed, code)}, device, pair)) {
        std::fprintf(stderr, "panel_peer: the button could not be pressed at %s (is frontd reading it?)\n",
                     device.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return usage();
    }
    const std::string mode = argv[1];
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const std::string clientId = "panel_peer_" + std::to_string(getpid());

    if ((mode == "button" || mode == "transfer") &&
        !boardVariableSet(BOARDENV_ROOT_VAR, "it names the board whose files this acts on")) {
        return 1;
    }

    if (mode == "button") {
        long code = 0;
        long hold = 0;
        if (argc < 3 || !parseNumber(argv[2], 1, 127, code) ||
            (argc >= 5 && (std::string(argv[3]) != "--hold" || !parseNumber(argv[4], 0, 60, hold))) || argc == 4 ||
            argc > 5) {
            return usage();
        }
        if (!buttonEvent(true, static_cast<int>(code))) {
            return 1;
        }
        board_sleepMs(hold > 0 ? static_cast<uint32_t>(hold) * 1000u : 300u);
        return buttonEvent(false, static_cast<int>(code)) ? 0 : 1;
    }

    if (mode == "publish") {
        long topicId = 0;
        long command = 0;
        if (argc < 4 || !parseNumber(argv[2], 0, VTL_TOPIC_COUNT - 1, topicId) ||
            !parseNumber(argv[3], 0, 0xFFFF, command)) {
            return usage();
        }
        std::string sender = "PEER";
        std::vector<uint8_t> data;
        for (int i = 4; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--sender") {
                sender = argv[i + 1];
            } else if (option == "--hex" && parseBytes(argv[i + 1], data)) {
            } else if (option == "--text") {
                data.assign(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]) + 1);
            } else {
                return usage();
            }
        }
        if (!connect(clientId.c_str())) {
            return 1;
        }
        const int rc = vtlmqttc_messagePublish(
            vtl_getTopicName(static_cast<uint32_t>(topicId)), static_cast<uint32_t>(data.size()), sender.c_str(),
            static_cast<uint16_t>(command), static_cast<uint32_t>(topicId), data.data());
        mqttc_disconnect();
        return rc == 0 ? 0 : 1;
    }

    if (mode == "expect") {
        long command = 0;
        if (argc < 4 || !parseNumber(argv[3], 0, 0xFFFF, command)) {
            return usage();
        }
        g_expected.topic = argv[2];
        g_expected.command = static_cast<int>(command);
        long timeout = 30;
        for (int i = 4; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--sender") {
                g_expected.sender = argv[i + 1];
            } else if (option != "--timeout" || !parseNumber(argv[i + 1], 1, 86400, timeout)) {
                return usage();
            }
        }
        g_expecting = true;
        if (!connect(clientId.c_str()) || vtlmqttc_topicSubscribe(g_expected.topic.c_str()) != 0) {
            return 1;
        }
        std::fprintf(stderr, "panel_peer: expecting %s command %ld\n", g_expected.topic.c_str(), command);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
        while (!g_matched && !g_stop && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mqttc_disconnect();
        return g_matched ? 0 : 1;
    }

    if (mode == "dial-manager") {
        if (argc == 4 && std::string(argv[2]) == "--refuse") {
            if (!parseNumber(argv[3], 0, 1000000, g_refuse)) {
                return usage();
            }
        } else if (argc != 2) {
            return usage();
        }
        g_dialManager = true;
        if (!connect(clientId.c_str()) || vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_DIAL_MANAGER)) != 0) {
            return 1;
        }
        std::fprintf(stderr, "panel_peer: answering as the dial manager\n");
        std::fflush(stdout);
        // The area may not exist yet, and the board's start makes it anew:
        // the flag is set again every second, in the area as it is then. The
        // voice module is not on this board either: it is shown idle (16),
        // as it is between calls.
        for (int tick = 0; !g_stop; ++tick) {
            if (tick % 10 == 0) {
                markDialManagerUp();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        mqttc_disconnect();
        return 0;
    }

    if (mode == "mdl") {
        if (argc != 2) {
            return usage();
        }
        g_mdl = true;
        if (!connect(clientId.c_str()) || vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_MDL)) != 0) {
            return 1;
        }
        std::fprintf(stderr, "panel_peer: answering as the microcontroller link\n");
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        mqttc_disconnect();
        return 0;
    }

    if (mode == "transfer") {
        if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "--compress")) {
            return usage();
        }
        const std::string kind = argv[2];
        const std::string name = argv[3];
        const FileServer server = boardFileServer();
        FilestoredRequest request{};
        uint16_t command = 0;
        if (kind == "download") {
            command = UPKEEPD_JSON_DOWNLOAD;
            std::snprintf(request.form.download.url, FILESTORED_URL_SIZE, "%s/%s", server.url.c_str(), name.c_str());
            request.form.download.port = 5000;
            std::snprintf(request.form.download.iface, FILESTORED_IFACE_SIZE, "%s", server.interface.c_str());
            std::snprintf(request.form.download.localPath, FILESTORED_PATH_SIZE, "%s", name.c_str());
        } else if (kind == "upload" || kind == "logs" || kind == "history") {
            command = kind == "upload" ? UPKEEPD_JSON_UPLOAD
                      : kind == "logs" ? UPKEEPD_LOG_UPLOAD
                                       : UPKEEPD_LOG_HISTORY_UPLOAD;
            std::snprintf(request.form.upload.localPath, FILESTORED_PATH_SIZE, "%s", name.c_str());
            std::snprintf(request.form.upload.url, FILESTORED_URL_SIZE, "%s/upload", server.url.c_str());
            std::snprintf(request.form.upload.iface, FILESTORED_IFACE_SIZE, "%s", server.interface.c_str());
            request.form.upload.port = 5000;
            request.compress = argc == 5 ? 1 : 0;
        } else {
            return usage();
        }
        if (!connect(clientId.c_str())) {
            return 1;
        }
        const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), sizeof request, "MESSENG", command,
                                               TOPIC_UPKEEPD, &request);
        mqttc_disconnect();
        return rc == 0 ? 0 : 1;
    }

    if (mode == "command") {
        if (argc < 3 || std::strlen(argv[2]) != 2) {
            return usage();
        }
        PosesoCommand command{};
        command.source = E_SOURCE_TYPE_NET;
        command.session = 1;
        std::memset(command.origin, '0', 15);
        command.code[0] = argv[2][0];
        command.code[1] = argv[2][1];
        std::string arguments;
        for (int i = 3; i < argc; ++i) {
            const std::string option = argv[i];
            long session = 0;
            if (option == "--dtmf") {
                command.source = E_SOURCE_TYPE_DTMF;
                command.session = 0;
            } else if (option == "--session" && i + 1 < argc && parseNumber(argv[i + 1], 0, 0xFFFF, session)) {
                command.session = static_cast<uint16_t>(session);
                ++i;
            } else if (arguments.empty() && option.size() <= POSESO_MAX_ARGUMENTS) {
                arguments = option;
            } else {
                return usage();
            }
        }
        std::memcpy(command.arguments, arguments.data(), arguments.size());
        if (!connect(clientId.c_str())) {
            return 1;
        }
        const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MSME),
                                               static_cast<uint32_t>(POSESO_COMMAND_HEADER_SIZE + arguments.size()),
                                               "DIALMGR", 1, TOPIC_MSME, &command);
        mqttc_disconnect();
        return rc == 0 ? 0 : 1;
    }

    if (mode == "summary") {
        if (argc != 2) {
            return usage();
        }
        g_summary = true;
        if (!connect(clientId.c_str()) || vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_MSME)) != 0 ||
            vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_DIAL_MANAGER)) != 0) {
            return 1;
        }
        std::fprintf(stderr, "panel_peer: summing up the board\n");
        while (!g_stop) {
            {
                std::lock_guard<std::mutex> lock(g_roadMutex);
                if (g_road.takePartitions(partitionStates())) {
                    printRoadLine();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        mqttc_disconnect();
        return 0;
    }

    if (mode == "watch") {
        if (!connect(clientId.c_str())) {
            return 1;
        }
        std::vector<std::string> filters(argv + 2, argv + argc);
        if (filters.empty()) {
            filters.push_back("#");
        }
        for (const std::string &filter : filters) {
            if (vtlmqttc_topicSubscribe(filter.c_str()) != 0) {
                std::fprintf(stderr, "panel_peer: cannot watch %s\n", filter.c_str());
                return 1;
            }
        }
        std::fprintf(stderr, "panel_peer: watching\n");
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        mqttc_disconnect();
        return 0;
    }
    return usage();
}
