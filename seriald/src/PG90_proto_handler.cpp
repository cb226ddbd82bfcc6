// Bench lines: parsing, the handler looked up by name in libbenchcmd, the
// call, and the reply text or microcontroller command.
#include "boardenv.h"
#include "db_PartitionInfo.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "vtlutils_sysfiles.h"
#include "seriald.h"
#include "vtlutils_mcu.h"
#include "zepboard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// Takes one text line, splits it into a command name and parameters, and calls the library
// function whose name is built from the command. intake is the way in for received lines:
// admitLine decides whether the line may run, and run_command then decodes it, calls the handler
// and sends the outcome. The decoded parameters and the reply buffer are members shared by these
// steps, so a recursive lock is held from decoding to sending. A bench that a tool's line switched
// on is remembered in a flag and in a mark file, by which it is switched off when that session
// ends or after a restart.
std::string seriald_pluginFolder();

namespace {

constexpr size_t kPieceSize = 185;
// The leading line break separates the ending from a reply that has none of its own.
constexpr const char *kReplyEnd = "\r\nOK\r\n";

// Without shared memory the bench counts as switched off.
bool benchEnabled()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && shm->controlPanelStatus.prog90Enable != 0;
}

// Only the marker's existence counts; its content is not read.
bool lockMarkerPresent()
{
    struct stat st {};
    return stat(boardenv::path(SERIALD_LOCK_MARKER).c_str(), &st) == 0;
}

} // namespace

// The product is looked at once, on the first call, and the choice stays for the life of the
// process. The cast gives both branches of the conditional a common type.
PG90_proto_handler &PG90_proto_handler::getInstance()
{
    // Never destroyed: handlers may still run on a session thread at exit.
    static PG90_proto_handler *instance = getProductCodename() == PRODUCT_CODENAME_QUBP
                                              ? static_cast<PG90_proto_handler *>(new PG90_proto_handler_NXP())
                                              : new PG90_proto_handler_ZEP();
    return *instance;
}

PG90_proto_handler::~PG90_proto_handler()
{
    if (libHandle_ != nullptr) {
        dlclose(libHandle_);
    }
}

int PG90_proto_handler::initialize()
{
    return initialize(boardenv::path(seriald_pluginFolder() + "/" + BENCH_LIBRARY_NAME));
}

int PG90_proto_handler::initialize(const std::string &path)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Loading library %s ...", path.c_str());
    void *handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error : unable to open %s : %s", path.c_str(), dlerror());
        return 0;
    }
    // The old library is released only after the new one is open, so a failed load leaves the
    // previous handlers usable.
    if (libHandle_ != nullptr) {
        dlclose(libHandle_);
    }
    libHandle_ = handle;
    return 1;
}

// Splits a line whose first byte is the start byte. With "#" standing for that byte, "#A B:10,
// 20;\r\n" gives the name "A B" and the parameters "10" and "20". Returns 0 with an error text in
// reply_ when the line is malformed, otherwise 1.
int PG90_proto_handler::decode(const std::string &line)
{
    line_ = line;
    // params_ points into this writable copy, so it has to stay unchanged until the handler has
    // returned.
    lineCopy_.assign(line.begin(), line.end());
    lineCopy_.push_back('\0');
    paramCount_ = 0;
    std::fill(std::begin(params_), std::end(params_), nullptr);
    name_.clear();
    char *text = lineCopy_.data();
    const size_t size = line.size();
    const char *colon = size > 1 ? std::strchr(text + 1, ':') : nullptr;
    if (colon == nullptr) {
        std::snprintf(reply_, sizeof reply_, "PG90 message without ':'.\n");
        return 0;
    }
    name_.assign(static_cast<const char *>(text + 1), colon);
    size_t at = static_cast<size_t>(colon - text) + 1;
    const char *crlf = std::strstr(text + at, "\r\n");
    // Parameters are read only up to the line break. A line without one still decodes, but with no
    // parameters.
    const size_t end = crlf != nullptr ? static_cast<size_t>(crlf - text) : at;
    while (at < end) {
        while (at < end && text[at] == ' ') {
            ++at;
        }
        if (at >= end) {
            break;
        }
        size_t separator = at;
        while (separator < size && text[separator] != ',' && text[separator] != ';') {
            ++separator;
        }
        // The last parameter needs its separator too: "#A:10\r\n" is refused, "#A:10;\r\n" is not.
        if (separator >= size) {
            std::snprintf(reply_, sizeof reply_, "PG90 message without ',' or ';'.\n");
            return 0;
        }
        // An empty parameter takes no slot, so "1,,2;" yields two parameters and the handler
        // cannot tell that one was left out.
        if (separator > at) {
            if (paramCount_ == BENCH_MAX_PARAMS) {
                std::snprintf(reply_, sizeof reply_, "PG90 message with too much params\n");
                return 0;
            }
            // Overwriting the separator ends the parameter in place, which is what lets params_
            // hold plain C strings without further copies.
            text[separator] = '\0';
            params_[paramCount_++] = text + at;
        }
        at = separator + 1;
    }
    return 1;
}

// Looks for the HARDEN variant of the command first and for the plain one only if the lock marker
// is absent. The name "A B" leads to TEST_PG90_HARDEN_A_B, then TEST_PG90_A_B. The caller must
// have run decode before.
TEST_RESULT PG90_proto_handler::run_function(int commandType)
{
    std::lock_guard<std::recursive_mutex> lock(callMutex_);
    TEST_RESULT result{};
    result.TEST_STATUS = TEST_SUCCESS;
    std::string name = name_;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string hardened = "TEST_PG90_HARDEN_" + name;
    const std::string plain = "TEST_PG90_" + name;
    if (libHandle_ == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "!lib_handle");
        result.TEST_STATUS = TEST_FAILURE;
        return result;
    }
    // Drops any older error text, so that a later dlerror() speaks of this lookup.
    dlerror();
    auto fn = reinterpret_cast<bench_handler_t>(dlsym(libHandle_, hardened.c_str()));
    const char *symbol = hardened.c_str();
    if (fn == nullptr) {
        if (lockMarkerPresent()) {
            const char *why = dlerror();
            reply_[0] = '\0';
            // This status makes run_command send nothing at all, not even the closing OK.
            result.TEST_STATUS = TEST_LOCKED_PANEL;
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to run %s(). Undefined symbol or not allowed with HARDENED CP. [%s]",
                       plain.c_str(), why != nullptr ? why : "");
            return result;
        }
        dlerror();
        fn = reinterpret_cast<bench_handler_t>(dlsym(libHandle_, plain.c_str()));
        symbol = plain.c_str();
        if (fn == nullptr) {
            const char *why = dlerror();
            std::snprintf(reply_, sizeof reply_, "Unknow command '%s' (%s)\n", name_.c_str(),
                          why != nullptr ? why : "");
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", reply_);
            result.TEST_STATUS = TEST_FAILURE;
            return result;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Calling %s()", symbol);
    reply_[0] = '\0';
    TEST_RESULT *answer = fn(&result, commandType, params_, paramCount_, reply_);
    // The handler is not told the size of the buffer and may leave it without a terminator; the
    // senders treat the reply as a string.
    reply_[sizeof reply_ - 1] = '\0';
    // A handler may fill the result it was given or return one of its own. A null return keeps the
    // one passed in.
    if (answer != nullptr && answer != &result) {
        result = *answer;
    }
    return result;
}

void PG90_proto_handler::run_command(const std::string &line)
{
    std::lock_guard<std::recursive_mutex> lock(callMutex_);
    reply_[0] = '\0';
    TEST_RESULT result{};
    // When decoding fails no handler is called, and the error text that decode left in reply_ is
    // what gets sent.
    if (decode(line) == 1) {
        result = run_function(0);
    }
    if (result.TEST_STATUS == TEST_SEND_CMD_TO_NXP) {
        sendCmdToNXP(result.NXP_CMD);
    } else if (result.TEST_STATUS != TEST_LOCKED_PANEL) {
        sendBuffToNXP_UART0();
    }
}

// Runs the line's handler with command type 1 in place of 0. The status is not looked at: whatever
// text is in reply_ goes out with the ending.
void PG90_proto_handler::get_answer(const std::string &line)
{
    std::lock_guard<std::recursive_mutex> lock(callMutex_);
    reply_[0] = '\0';
    if (decode(line) == 1) {
        run_function(1);
    }
    sendBuffToNXP_UART0();
}

void PG90_proto_handler::sendCmdToNXP(uint32_t nxpCommand)
{
    uint8_t message[1 + kPieceSize] = {};
    message[0] = static_cast<uint8_t>(nxpCommand);
    // The handler leaves the command's payload in reply_. A fixed 185 bytes are copied whatever
    // the content, so zero bytes inside the payload survive.
    std::memcpy(message + 1, reply_, kPieceSize);
    vtlutils_SendDataToNXP(message, sizeof message, 4);
}

void PG90_proto_handler::sendBuffToNXP_UART0()
{
    const size_t room = sizeof reply_ - 1;
    size_t length = strnlen(reply_, room);
    const size_t endLength = std::strlen(kReplyEnd);
    // A long reply loses its tail so that the ending always fits.
    if (length + endLength > room) {
        length = room - endLength;
    }
    std::memcpy(reply_ + length, kReplyEnd, endLength + 1);
    length += endLength;
    // A 400-character reply grows to 406 with the ending and, if the buffer holds that much,
    // leaves in pieces of 185, 185 and 36 bytes.
    for (size_t at = 0; at < length; at += kPieceSize) {
        const size_t piece = std::min(kPieceSize, length - at);
        vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(reply_ + at), static_cast<uint32_t>(piece), 2);
    }
}

bool PG90_proto_handler::allowedWhileDisabled(const std::string &line)
{
    // The command name itself, not a line that merely mentions it.
    const size_t colon = line.find(':', 1);
    // In "#SET_PROG90:1;" the colon is at index 11, so the 10 characters from index 1 are
    // compared. The colon is checked first because compare throws when its start lies past the end
    // of the line.
    return line.size() > 1 && colon != std::string::npos && line.compare(1, colon - 1, "SET_PROG90") == 0;
}

// Decides whether a line may run. An enabled bench admits every line; a disabled one admits only
// SET_PROG90 from a logged-in tool. Each refusal also calls for maintenance mode to be switched
// off.
bool PG90_proto_handler::admitLine(const std::string &line)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const uint8_t enabled = shm != nullptr ? shm->controlPanelStatus.prog90Enable : 0;
    if (enabled != 0) {
        return true;
    }
    // Switched off meanwhile (a line, the keypad): whoever enables it next owns it.
    getInstance().unmarkToolBench();
    if (!allowedWhileDisabled(line)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't start PG90: m_shmem->controlPanelStatus._prog90Enable  = %d", enabled);
        vtldb_setMaintenanceMode(0, 1);
        return false;
    }
    // An enabled bench runs every command for whoever is at the port
    // (factory reset, disarming, the tool's password): it is enabled by a
    // tool logged in on the maintenance protocol, or from the keypad.
    if (!seriald::serialPortMgr().maintenance().loggedIn()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "SET_PROG90 refused: the bench is enabled only by a tool logged in on the maintenance protocol "
                   "or from the keypad");
        vtldb_setMaintenanceMode(0, 1);
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received %s", line.c_str() + 1);
    return true;
}

bool PG90_proto_handler::intake(const std::string &line)
{
    if (!admitLine(line)) {
        return false;
    }
    // Comes after admission, so a refused line does not count as activity of the tool.
    seriald::serialPortMgr().maintenance().noteToolActivity();
    std::lock_guard<std::recursive_mutex> lock(callMutex_);
    // Sampled before the command runs: only a change from off to on during this line makes the
    // bench the tool's own.
    const bool wasEnabled = benchEnabled();
    if (!wasEnabled) {
        // Only a logged-in tool's SET_PROG90 runs here (admitLine), and the
        // bench it enables stays open for that tool's session only. The mark
        // comes first: a seriald that dies once the bench is on leaves the
        // mark, and its next start switches the bench off.
        markToolBench(true);
    }
    run_command(line);
    if (!wasEnabled) {
        if (benchEnabled()) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The bench is enabled for the service tool's session");
        } else {
            unmarkToolBench(); // still off: nothing of the tool's to close
        }
    }
    return true;
}

void PG90_proto_handler::markToolBench(bool byTool)
{
    if (!byTool) {
        unmarkToolBench();
        return;
    }
    // The flag serves this process, the file the next one. The flag is set first and stays set
    // even if the file cannot be created.
    openedByTool_ = true;
    const int fd = vtlutils_createFresh(SERIALD_TOOL_BENCH_MARK, 0600);
    if (fd < 0) {
        // This session still closes it; a restart of seriald would not.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The tool's bench could not be marked: %s", std::strerror(errno));
        return;
    }
    close(fd);
}

bool PG90_proto_handler::unmarkToolBench()
{
    // The exchange lets only one of several callers see true and remove the file.
    const bool was = openedByTool_.exchange(false);
    if (was) {
        unlink(boardenv::path(SERIALD_TOOL_BENCH_MARK).c_str());
    }
    return was;
}

// The mark goes only once the bench is off: a seriald that dies in between
// still finds it at its next start.
void PG90_proto_handler::closeToolBench()
{
    std::lock_guard<std::recursive_mutex> lock(callMutex_);
    // A bench that no tool opened, for instance one enabled from the keypad, is left alone.
    if (!openedByTool_) {
        return;
    }
    if (benchEnabled()) {
        switchBenchOff("The service tool's session ended: the bench it enabled is switched off");
    }
    unmarkToolBench();
}

void PG90_proto_handler::closeBenchOfAnEndedSession()
{
    std::lock_guard<std::recursive_mutex> lock(callMutex_);
    const std::string mark = boardenv::path(SERIALD_TOOL_BENCH_MARK);
    struct stat st {};
    // The file is the only trace of an earlier process, whose flag is gone. This has to run before
    // a tool can open the bench in the present process, since it would close that bench as well.
    if (lstat(mark.c_str(), &st) != 0) {
        return;
    }
    if (benchEnabled()) {
        switchBenchOff("The service tool's session ended with seriald's restart: the bench it enabled is switched off");
    }
    unlink(mark.c_str());
    openedByTool_ = false;
}

void PG90_proto_handler::switchBenchOff(const char *why)
{
    // As SET_PROG90 OFF switches it off.
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", why);
    // A failure is only logged; the UART protocol and the USB power are still switched back.
    if (vtldb_setProgram90(0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The bench could not be switched off");
    }
    vtlutils_updateNxpUartProtocol(0);
    usb_minib_power(0);
}
