// Maintenance commands: the protocols' plug-ins, a command's call, waiting
// for periphd's answer or a time-out, and the reply record on "Process/MDL".
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "seriald.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_settings.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

extern "C" {
// Loads one plug-in per protocol and turns each request into a call of the exported function named
// after its protocol and command. run_command lets run_function make the call, then acts on the
// returned status: it publishes a record, stays silent, or keeps the request and waits for a
// trigger. While it waits, either checkTrigger or OnTimeOut runs the kept request again, with
// command type 1 or 2. initialize has to fill the library list first, since a protocol without a
// library ends as an unknown command.
int gCurrentProtocol = 0;
}

namespace {

struct ProtocolFile {
    uint32_t protocol;
    const char *label;
};

// One plug-in per protocol: "libmaint_<label>.so" in the plug-in folder.
const ProtocolFile kProtocols[] = {
    {MAINT_PROTOCOL_CP, "cp"},   {MAINT_PROTOCOL_IP, "ip"}, {MAINT_PROTOCOL_RBP, "rbp"}, {MAINT_PROTOCOL_AP, "ap"},
    {MAINT_PROTOCOL_UDP, "udp"}, {MAINT_PROTOCOL_MP, "mp"}, {MAINT_PROTOCOL_AFP, "afp"},
};

// Accepts absolute paths only; ".." is refused anywhere in the text, so "/opt/a..b" fails as well,
// and so does an empty value.
int validFolder(const char *value)
{
    return value[0] == '/' && std::strstr(value, "..") == nullptr ? 1 : 0;
}

} // namespace

std::string seriald_pluginFolder()
{
    char folder[256] = {};
    if (vtlutils_readSettingsFile(SERIALD_PLUGIN_SETTINGS, "plugin_dir", validFolder, folder, sizeof folder) ==
        VTLUTILS_SETTING_FOUND) {
        return folder;
    }
    return SERIALD_PLUGIN_DIR_DEFAULT;
}

Maintenance_proto_handler::Maintenance_proto_handler() : timer_(this)
{
    timer_.SetTimerType(SINGLE_SHOT);
}

Maintenance_proto_handler::~Maintenance_proto_handler()
{
    timer_.StopTimer();
}

// Stops at the first plug-in that cannot be opened. RTLD_NOW resolves all symbols here, so an
// incomplete plug-in fails at start and not in the middle of a command.
bool Maintenance_proto_handler::initialize(const std::string &folder)
{
    const std::string base = boardenv::path(folder.empty() ? seriald_pluginFolder() : folder);
    m_libraries.clear();
    for (const ProtocolFile &p : kProtocols) {
        const std::string file = base + "/libmaint_" + p.label + ".so";
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Loading library %s ...", file.c_str());
        void *handle = dlopen(file.c_str(), RTLD_NOW);
        if (handle == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error : unable to open %s : %s", file.c_str(), dlerror());
            return false;
        }
        m_libraries.push_back({p.protocol, p.label, handle});
    }
    return true;
}

void *Maintenance_proto_handler::libraryOf(uint32_t protocol) const
{
    for (const Library &l : m_libraries) {
        if (l.protocol == protocol) {
            return l.handle;
        }
    }
    return nullptr;
}

TEST_RESULT Maintenance_proto_handler::run_function(int commandType, const Maint_proto_data &request, void *extra,
                                                    Maint_proto_data &reply)
{
    std::lock_guard<std::mutex> lock(callMutex_);
    TEST_RESULT result{};
    char symbol[64];
    // Protocol 0x00 with command 0xE1 gives MAINT_PROTO_0x00_CMD_CODE_0xE1. Only the low byte of
    // each goes into the name, while libraryOf compares the whole protocol value.
    std::snprintf(symbol, sizeof symbol, "MAINT_PROTO_0x%02X_CMD_CODE_0x%02X", request.protocol & 0xFF,
                  request.command & 0xFF);
    void *library = libraryOf(request.protocol);
    auto fn = library != nullptr ? reinterpret_cast<maint_handler_t>(dlsym(library, symbol)) : nullptr;
    // The reply starts as a copy of the request so that it keeps the protocol and command; data,
    // length and error are then cleared for the plug-in to fill.
    reply = request;
    std::memset(reply.data, 0, sizeof reply.data);
    reply.length = 0;
    reply.handlerError = 0;
    if (fn == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unknown maintenance command : protocol %02x cmd %02x", request.protocol,
                   request.command);
        result.TEST_STATUS = TEST_FAILURE;
        reply.handlerError = MAINT_HANDLER_ERROR_UNKNOWN_COMMAND;
        return result;
    }
    Maint_proto_data current = request;
    // Set before the call, so a handler that leaves the status alone counts as successful.
    result.TEST_STATUS = TEST_SUCCESS;
    fn(&result, commandType, &current, &reply, extra);
    switch (result.TEST_STATUS) {
    case TEST_SUCCESS:
    case TEST_MAINT_EVENT:
    case TEST_MAINT_WAIT_TRIGGER:
    case TEST_MAINT_NO_REPLY:
    case TEST_MAINT_LOGGED_OUT:
    case TEST_MAINT_RESET_REQUIRED:
        break;
    default:
        reply.handlerError = MAINT_HANDLER_ERROR_BAD_PARAMETERS;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MAINT_PARAMS_ERROR in maintenance cmd");
        break;
    }
    if (reply.length > MAINT_PROTO_DATA_SIZE) {
        reply.length = MAINT_PROTO_DATA_SIZE; // a plug-in's length never reads past the data
    }
    return result;
}

TEST_RESULT Maintenance_proto_handler::run_command(int commandType, const Maint_proto_data &request, void *extra,
                                                   Maint_proto_data *replyOut)
{
    Maint_proto_data reply{};
    const TEST_RESULT result = run_function(commandType, request, extra, reply);
    if (replyOut != nullptr) {
        *replyOut = reply;
    }
    switch (result.TEST_STATUS) {
    case TEST_MAINT_WAIT_TRIGGER:
        // The request is stored before the trigger is armed, because checkTrigger reads waiting_
        // as soon as the trigger matches.
        waiting_ = request;
        awaitedTrigger_ = result.triggerId;
        timer_.StopTimer();
        // Zero, or a value that turns negative as a signed number such as 0xFFFFFFFF, starts no
        // timer: the command then waits for its trigger alone.
        if (static_cast<int32_t>(result.timeoutMs) > 0) {
            timer_.StartTimer(static_cast<long>(result.timeoutMs));
        }
        break;
    case TEST_MAINT_NO_REPLY:
        break;
    case TEST_SEND_CMD_TO_NXP:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "TEST_SEND_CMD_TO_NXP in maintenance protocol is not supported - Ask NXP directly instead");
        break;
    // Failures land here too, so an unknown command or bad parameters still produce a record, with
    // handlerError set.
    default: {
        sICC_MSG message{};
        message.bytes[0] = SICC_MSG_START;
        message.bytes[1] = 1;
        Maint_proto_data record = reply;
        // The published length is one more than the data length: 4 data bytes are announced as 5.
        record.length = reply.length + 1;
        std::memcpy(message.bytes + SICC_MSG_PROTOCOL_AT, &record, sizeof record);
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MDL), sizeof message, "SERIALD", 0, TOPIC_MDL, &message);
        if (result.TEST_STATUS == TEST_MAINT_RESET_REQUIRED) {
            vtldb_updateResetRequiredDueToConfUpdateByMp(1);
        }
        break;
    }
    }
    return result;
}

void Maintenance_proto_handler::checkTrigger(uint32_t trigger, void *data)
{
    if (trigger != awaitedTrigger_.load()) {
        return;
    }
    timer_.StopTimer();
    // Cleared before the call, because the handler may ask for another wait; clearing it
    // afterwards would wipe the new trigger.
    awaitedTrigger_ = kNoTrigger;
    run_command(1, waiting_, data);
}

void Maintenance_proto_handler::OnTimeOut(void *)
{
    if (awaitedTrigger_.load() == kNoTrigger) {
        return; // the answer came first
    }
    awaitedTrigger_ = kNoTrigger;
    run_command(2, waiting_, nullptr);
}

void Maintenance_proto_handler::processMaintProtoMsgCmd(const char *symbol)
{
    void *library = libraryOf(MAINT_PROTOCOL_CP);
    auto fn = library != nullptr ? reinterpret_cast<maint_handler_t>(dlsym(library, symbol)) : nullptr;
    if (fn == nullptr) {
        return;
    }
    TEST_RESULT result{};
    Maint_proto_data request{};
    // The handler gets a zeroed request and a null reply, and its result is dropped, so nothing is
    // published from here.
    fn(&result, 0, &request, nullptr, nullptr);
}
