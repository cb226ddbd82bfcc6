// The process frame: module name, registration in the process registry,
// logging with the stored severity, and the local broker connection.

#include "boardenv.h"
#include "common_vtl.h"
#include "db_ProcessRegistry.h"
#include "logging_vtl.h"
#include "upkeepd_vtl.h"
#include "vtlmqttc.h"
#include "vtlutils_process.h"
#include "vtlutils_strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Set once the frame has subscribed; cleared by cleanup(). The frame runs in
// the main thread before the program starts others, so no lock.
bool processInitDone = false;
bool exitHookRegistered = false;

// The module name the frame registered, whose stored severity a program
// takes again when asked.
char registeredName[64] = {};

// Hands a stored severity to logging; an empty text (no row) keeps the
// threshold.
void takeSeverity(const char *moduleName, const char *severity)
{
    if (severity[0] != '\0' && vtllog_setSeverity(severity) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown log severity [%s] stored for %s", severity, moduleName);
    }
}

// The board environment's lines (a name made again by another process while
// it is made anew) belong in the program's log, from the first one on: the
// reporter is set as the library loads, before any program code runs.
void logBoardLine(int failure, const char *text)
{
    VTLLOG_EXT(failure != 0 ? VTLLOG_LEVEL_ERROR : VTLLOG_LEVEL_WARNING, "%s", text);
}
[[maybe_unused]] const bool boardLinesLogged = (boardenv_setReporter(logBoardLine), true);

} // namespace

extern "C" {

const char libbasicsSender[8] = {0};

char *vtlutils_getShortUpperModName(char *dst, const char *name, size_t size)
{
    if (dst == nullptr) {
        return nullptr;
    }
    if (size == 0) {
        return dst;
    }
    memset(dst, 0, size);
    const char *source = name != nullptr ? name : program_invocation_short_name;
    memcpy(dst, source, strnlen(source, size - 1));
    dst[size - 1] = '\0';
    vtlutils_strncpy2Upper(dst, dst, size - 1);
    return dst;
}

void cleanup(void)
{
    processInitDone = false;
    mqttc_disconnect();
}

int vtlutils_processInit(const char *moduleName, vtlmqttc_messageArrived messageCallback)
{
    if (processInitDone) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "vtlutils_processInit function should be called once only");
        return 0;
    }
    if (!exitHookRegistered) {
        exitHookRegistered = true;
        atexit(cleanup);
    }

    char severity[8];
    memset(severity, 0, sizeof severity);
    int rc = static_cast<int>(vtldb_getSeverityNameByProcName(severity, sizeof severity, moduleName));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "vtldb_getSeverityNameByProcName returned: %d", rc);
        return rc;
    }
    severity[sizeof severity - 1] = '\0';

    // A registry row that cannot be written (a full file system) must not
    // stop the program: the panel still has alarms to take and send, and a
    // program that ended here would only be started again to end the same way.
    // libstore writes a refused row again in the background until it lands,
    // so that the row does not go on naming an earlier run's pid.
    rc = static_cast<int>(vtldb_addProc2Log(moduleName, severity, static_cast<int32_t>(getpid())));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_addProc2Log returned: %d", rc);
    }

    snprintf(registeredName, sizeof registeredName, "%s", moduleName);

    rc = vtllog_init(moduleName);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "VTLLOG_INIT returned: %d", rc);
        return rc;
    }
    // The logging library takes the program's threshold by severity name.
    takeSeverity(moduleName, severity);

    rc = mqttc_connect("127.0.0.1", 1883, moduleName, messageCallback);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mqttc_connect returned: %d", rc);
        if (mqttc_hasClient() != 0) {
            // The client tries the broker again: the frame's topic is
            // subscribed at the connection it makes.
            (void)vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_MULTICAST_WIFI_SYSLOG_APPENDER_STATE));
        }
        return rc;
    }

    rc = vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_MULTICAST_WIFI_SYSLOG_APPENDER_STATE));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "vtlmqttc_topicSubscribe returned: %d", rc);
    }
    processInitDone = true;
    return rc;
}

int vtlutils_processReloadSeverity(void)
{
    if (registeredName[0] == '\0') {
        return VTL_GENERAL_ERROR;
    }
    const char *name = registeredName;
    char severity[8] = {};
    const int rc = static_cast<int>(vtldb_getSeverityNameByProcName(severity, sizeof severity, name));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_getSeverityNameByProcName returned: %d", rc);
        return rc;
    }
    severity[sizeof severity - 1] = '\0';
    // Said before it applies, so that a higher threshold still shows it.
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Log severity '%s' taken again for %s", severity, name);
    takeSeverity(name, severity);
    return 0;
}

} // extern "C"

int vtlutils_sendCfgModificationNotice(uint32_t reason, uint32_t action)
{
    const S_CmdLastCfgModification notice{reason, action};
    return vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), sizeof notice, "UNDEF",
                                   UPKEEPD_LAST_CFG_MODIFICATION, TOPIC_UPKEEPD, &notice);
}
