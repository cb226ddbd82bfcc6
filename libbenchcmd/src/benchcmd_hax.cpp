// Bench commands of the Hax edition: JSON messages to the JSON protocol
// module ("Process/JsonProtocol"), which runs them as if the back-end had
// sent them (arming, disarming, alarms, entry beeps, installation mode and
// signal tests, the security timers), a JSON file to it or to the
// smart-rules engine, and a few direct actions (a device's status flags, the
// LED manager's test, a siren).
#include "benchcmd.h"

#include "boardenv.h"
#include "board_seams.h"
#include "common_vtl.h"
#include "jWrite.h"
#include "jsonprotocol_vtl.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "shmem_status.h"
#include "vtlutils_panelstate.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds a whole message, header and closing zero included. The security timers get four times as
// much because each of their groups adds an object with a nested array of two more objects.
constexpr size_t kJsonBuffer = 1024;
constexpr size_t kTimersJsonBuffer = 4096;
constexpr int kPretty = 1;
// Limits only the copy shown in the reply. The file itself is published whole.
constexpr size_t kFileEcho = 4000;
// A JSON file handed on from the bench: under "/tmp/", regular, at most this.
constexpr off_t kMaxJsonFile = 64 * 1024;
// The trailing slash is lost when realpath resolves this folder, which is why sendJsonFile tests
// for a slash after the prefix by itself.
constexpr const char *kJsonFolder = "/tmp/";
constexpr const char *kLedSender = "LEDMIF";
constexpr uint16_t kLedTest = 5;
constexpr uint8_t kGavDuration = 2;

// The limits passed to withinLimit are these counts minus one, and accepted values go straight to
// the name functions. If the two sides drift apart, the build stops here.
static_assert(HAX_ZONE_TYPE_COUNT == MAX_HAX_ZONE_TYPE && HAX_ARM_TYPE_COUNT == MAX_HAX_ARM_TYPE,
              "the name tables cover libstore's zones and arm types");

// The message time: local time with its real offset from UTC.
std::string messageTimestamp()
{
    // The milliseconds are a fixed ".000", since the clock is read in whole seconds. The longest
    // usual result, such as "2024-05-01T10:20:30.000+05:30", takes 29 characters and so fits the
    // 48-byte buffer.
    const time_t now = board_time();
    struct tm local {};
    localtime_r(&now, &local);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%FT%T.000", &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed separately, so the division works on the absolute value; otherwise hours
    // and minutes would both carry a minus. An offset of -12600 seconds gives 210 minutes and
    // prints "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

// A JSON message being written into its buffer; the header first.
struct JsonMessage {
    // The jWrite calls take no handle: they write to the one message opened last. Keep a single
    // JsonMessage in progress at a time, and keep it alive while the text from close() is in use,
    // because that text lies in this buffer.
    std::vector<char> buffer;
    std::string time;
    // The time is taken once, at construction, so that a message with several time fields shows
    // the same instant in each of them.
    explicit JsonMessage(size_t size) : buffer(size, '\0'), time(messageTimestamp())
    {
        jwOpen(buffer.data(), static_cast<unsigned int>(buffer.size()), JW_OBJECT, kPretty);
    }
    // Adds to the object that is open at the moment, so it has to be called while the writer is
    // still at the top level. The guid is generated anew on each call.
    void header()
    {
        jwObj_string("messageTimestamp", time.c_str());
        jwObj_string("guid", generateUuid().c_str());
    }
    const char *close()
    {
        // jWrite keeps the first error it meets and reports it on closing, together with the
        // number of the call that caused it. This one check therefore covers the whole series of
        // writes before it.
        const int error = jwClose();
        if (error != JWRITE_OK) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "JSON writer: %s at call %d", jwErrorToString(error), jwErrorPos());
        }
        return buffer.data();
    }
};

// The length comes from strlen, so the closing zero is not part of what is published.
int publishJson(const char *text)
{
    return benchcmd::publish(TOPIC_JSONPROTOCOL, JSON_EXECUTE_MESSAGE, text, static_cast<uint32_t>(std::strlen(text)));
}

// Closes the message first, because until then its outermost object has no end brace. The reply
// then shows the very text that was published.
void sendJsonMessage(benchcmd::Call &call, JsonMessage &message)
{
    const char *text = message.close();
    publishJson(text);
    call.say("json sent to sysmgr :\n%s", text);
}

// "<exported>: received <n> params instead of <n> minimum.\n", status 2.
bool atLeastMinimum(benchcmd::Call &call, int minimum)
{
    return call.atLeast(minimum, TEST_NOT_ENOUGH_PARAMS, " minimum.\n");
}

// A value that must not pass its limit; parameter `argument` counts from 1.
bool withinLimit(benchcmd::Call &call, uint32_t value, uint32_t limit, const char *what, int argument)
{
    // The limit itself is accepted, so callers pass a count minus one. On failure the refusal is
    // already written, and callers chain these checks with || so that the first bad value ends the
    // chain and is the one reported.
    if (value <= limit) {
        return true;
    }
    call.refuse(TEST_FAILURE, "%s: bad %s value %u for arg %d.\n", call.exported, what, value, argument);
    return false;
}

// Shared by the commands without parameters. They differ only in the value of the "panelCommand"
// field, while "name" stays the same.
void panelCommand(benchcmd::Call &call, const char *command)
{
    if (!call.exactly(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    JsonMessage m(kJsonBuffer);
    m.header();
    jwObj_string("name", "panelCommand");
    jwObj_string("panelCommand", command);
    sendJsonMessage(call, m);
}

// Takes the device id and then the device type, which is passed on as text. The header fields are
// written here one by one because an event time goes between them; it equals the message time.
void deviceMessage(benchcmd::Call &call, const char *name)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    JsonMessage m(kJsonBuffer);
    jwObj_string("messageTimestamp", m.time.c_str());
    jwObj_string("eventTimestamp", m.time.c_str());
    jwObj_string("guid", generateUuid().c_str());
    jwObj_string("name", name);
    jwObj_int("deviceId", static_cast<int>(benchcmd::dec(call.param(0), 2)));
    jwObj_string("deviceType", call.param(1));
    sendJsonMessage(call, m);
}

// The partition a zone stands for: the one of its partitions that is not
// disarmed, else its full arming's.
bool partitionOfZone(const char *zone, uint32_t &partition)
{
    // Both lookups return 0 on success. The second one runs only when the first finds nothing, and
    // then it supplies the partition number.
    return vtlutils_getSecPartition(zone, VTLUTILS_FIND_ARM_TYPE, &partition) == 0 ||
           vtlutils_getSecPartition(zone, "full", &partition) == 0;
}

// A JSON file handed on unchanged: only a regular file of bounded size under
// "/tmp/" (the file's bytes go to another program and back to the bench).
void sendJsonFile(benchcmd::Call &call, uint32_t topic, uint16_t command)
{
    // The checks go from the name to the content: where the path really leads, then what the
    // opened file is, then whether all its bytes arrive. Nothing is published before the last of
    // them has passed.
    if (!call.exactlySilent(1, TEST_NOT_ENOUGH_PARAMS)) {
        call.say("%s: received %d params instead of 1.\n", "sendJsonFile", call.count);
        return;
    }
    const char *path = call.param(0);
    char folder[PATH_MAX];
    char resolved[PATH_MAX];
    // Both paths are resolved, so links and ".." are gone before the comparison, and the folder
    // may itself be a link. "/tmp/../etc/x" becomes "/etc/x" and is refused. "/tmpx/a.json"
    // matches the prefix "/tmp" but has 'x' where the slash must be. A file that does not exist
    // fails in realpath and gets the same refusal.
    if (realpath(boardenv::path(kJsonFolder).c_str(), folder) == nullptr ||
        realpath(boardenv::path(path).c_str(), resolved) == nullptr ||
        std::strncmp(resolved, folder, std::strlen(folder)) != 0 || resolved[std::strlen(folder)] != '/') {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: only a file under %s can be sent.\n", call.exported, kJsonFolder);
        return;
    }
    // The resolved path ends in no link, so O_NOFOLLOW makes the open fail if one has been put in
    // the file's place since.
    const int fd = open(resolved, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        call.refuse(TEST_FAILURE, "Could not open file %s", path);
        return;
    }
    struct stat st {};
    // The descriptor is examined instead of the path, so type and size belong to the file that
    // will be read, even if the name now leads elsewhere.
    if (fstat(fd, &st) != 0) {
        close(fd);
        call.refuse(TEST_FAILURE, "Could not access file %s", path);
        return;
    }
    // The size limit also bounds the allocation below. Each early return from here on has to close
    // the descriptor first.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxJsonFile) {
        close(fd);
        call.refuse(TEST_ILLEGAL_PARAM, "%s: %s is not a regular file of at most %ld bytes.\n", call.exported, path,
                    static_cast<long>(kMaxJsonFile));
        return;
    }
    // The buffer is exactly the size fstat reported. An empty file skips the read and is refused
    // as unreadable, and so is one that yields fewer bytes than reported.
    std::vector<char> bytes(static_cast<size_t>(st.st_size));
    const ssize_t read = bytes.empty() ? 0 : ::read(fd, bytes.data(), bytes.size());
    close(fd);
    if (read <= 0 || static_cast<size_t>(read) != bytes.size()) {
        call.refuse(TEST_FAILURE, "Could not read file %s", path);
        return;
    }
    benchcmd::publish(topic, command, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The bytes have no closing zero, so the precision tells the formatter where to stop. A
    // 10000-byte file is published in full but echoed only up to byte 4000.
    call.say("json sent to sysmgr :\n%.*s", static_cast<int>(std::min(bytes.size(), kFileEcho)), bytes.data());
}

// A device's status block by global id, changed and stored; null after the
// refusal of an id without a row.
bool changeDeviceStatus(benchcmd::Call &call, uint32_t globalId, void (*change)(deviceStatus_s &, bool, bool),
                        bool first, bool second)
{
    // The area is read-only here, so the change is made on a copy and handed to the database
    // function. The whole block is written back, which carries the fields that `change` leaves
    // alone. `change` is a plain function pointer: a lambda passed here can capture nothing, and
    // its two values travel as `first` and `second`.
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return false;
    }
    // The id is used directly as an index into Devices, so it has to be checked before the row is
    // read.
    if (globalId >= DEVICES_SHMEM_RECORDS) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: no device %u.\n", call.exported, globalId);
        return false;
    }
    deviceStatus_s status = shm->Devices[globalId].status;
    change(status, first, second);
    if (vtldb_updateDeviceStatus(globalId, status) != 0) {
        call.status(TEST_FAILURE);
        return false;
    }
    return true;
}

const char *openText(uint8_t flag)
{
    return flag != 0 ? "open" : "close";
}

} // namespace

// The parameters are the user id, the arming delay, and then one triplet of zone, arm type and
// force flag for each zone. Five is thus the minimum, for a single zone.
BENCH_COMMAND(TEST_PG90_ARM_HAX)
{
    if (!atLeastMinimum(call, 5)) {
        return;
    }
    // Eight parameters leave six, which is two zones. Seven leave five, and the unfinished triplet
    // is refused.
    if ((call.count - 2) % 3 != 0) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS, "%s: incomplete zones triplets.\n", call.exported);
        return;
    }
    // All triplets are checked before the message is opened, so one bad value means that nothing
    // is sent, not even for the zones before it. The index starts at 0 while the refusal counts
    // from 1, hence i + 1 to i + 3.
    for (int i = 2; i < call.count; i += 3) {
        if (!withinLimit(call, benchcmd::dec(call.param(i), 2), HAX_ZONE_TYPE_COUNT - 1, "zone", i + 1) ||
            !withinLimit(call, benchcmd::dec(call.param(i + 1), 2), HAX_ARM_TYPE_COUNT - 1, "armType", i + 2) ||
            !withinLimit(call, benchcmd::dec(call.param(i + 2), 2), 1, "forceArm", i + 3)) {
            return;
        }
    }
    JsonMessage m(kJsonBuffer);
    m.header();
    jwObj_string("name", "arm");
    jwObj_int("initiatorUserId", static_cast<int>(benchcmd::dec(call.param(0), 2)));
    jwObj_array("zones");
    for (int i = 2; i < call.count; i += 3) {
        jwArr_object();
        jwObj_string("zone", hax_zoneType_str(benchcmd::dec(call.param(i), 2)));
        jwObj_string("armType", hax_armType_str(benchcmd::dec(call.param(i + 1), 2)));
        jwObj_bool("force", benchcmd::dec(call.param(i + 2), 2) != 0);
        jwEnd();
    }
    // Ends the zones array. "armDelay" has to come after this call to become a field of the
    // message itself.
    jwEnd();
    jwObj_int("armDelay", static_cast<int>(benchcmd::dec(call.param(1), 2)));
    sendJsonMessage(call, m);
}

// The first parameter is the user id and each further one a zone. The message names just those
// zones whose partition has something to end; the others are explained in the reply.
BENCH_COMMAND(TEST_PG90_DISARM_HAX)
{
    if (!atLeastMinimum(call, 2)) {
        return;
    }
    for (int i = 1; i < call.count; ++i) {
        if (!withinLimit(call, benchcmd::dec(call.param(i), 2), HAX_ZONE_TYPE_COUNT - 1, "zone", i + 1)) {
            return;
        }
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    JsonMessage m(kJsonBuffer);
    m.header();
    jwObj_string("name", "disarm");
    jwObj_int("initiatorUserId", static_cast<int>(benchcmd::dec(call.param(0), 2)));
    jwObj_array("zones");
    bool any = false;
    for (int i = 1; i < call.count; ++i) {
        const char *zone = hax_zoneType_str(benchcmd::dec(call.param(i), 2));
        uint32_t partition = 0;
        if (!partitionOfZone(zone, partition)) {
            continue;
        }
        const uint32_t state = shm->controlPanelStatus.partitions[partition].state;
        // Safety and panic are "disarmed" by ending their alarm.
        const bool alarmOnly = partition == PARTITION_SAFETY || partition == PARTITION_PANIC;
        // An ordinary partition qualifies in any state but disarmed. Safety and panic qualify only
        // during an alarm, so in any other state they are reported as already being in it.
        if (alarmOnly ? state == STATE_ALARM : state != STATE_DISARM) {
            jwArr_object();
            jwObj_string("zone", zone);
            jwEnd();
            any = true;
        } else {
            call.add("\nzone %s already %s for arg %d.", zone, stringFromSec_state(state), i + 1);
        }
    }
    jwEnd();
    // With no zone left, the handler returns before closing or publishing, so the JSON protocol
    // module never gets a disarm message with an empty zone list.
    if (!any) {
        call.add("\nno zone to disarm.");
        return;
    }
    // Does the work of sendJsonMessage by hand, because the reply may already hold lines about
    // skipped zones and the text has to be appended to them.
    const char *text = m.close();
    publishJson(text);
    call.add("\njson sent to sysmgr :\n%s", text);
}

// Expects zone, arm type, alarm type and remaining duration; further parameters are ignored. The
// first three are checked before the message is opened, the duration is passed on as parsed.
BENCH_COMMAND(TEST_PG90_SET_ALARM_HAX)
{
    if (!call.atLeast(4)) {
        return;
    }
    const uint32_t zone = benchcmd::dec(call.param(0), 2);
    const uint32_t armType = benchcmd::dec(call.param(1), 2);
    const uint32_t alarmType = benchcmd::dec(call.param(2), 2);
    // The alarm type's limit is its highest accepted value, not a count, so unlike the other two
    // it has no minus one.
    if (!withinLimit(call, zone, HAX_ZONE_TYPE_COUNT - 1, "zone", 1) ||
        !withinLimit(call, armType, HAX_ARM_TYPE_COUNT - 1, "armType", 2) ||
        !withinLimit(call, alarmType, HAX_ALARM_TYPE_PANIC, "alarmType", 3)) {
        return;
    }
    JsonMessage m(kJsonBuffer);
    m.header();
    jwObj_string("name", "setAlarm");
    jwObj_string("zone", hax_zoneType_str(zone));
    jwObj_string("armType", hax_armType_str(armType));
    jwObj_string("alarmType", hax_alarmType_str(alarmType));
    jwObj_int("alarmRemainingDuration", static_cast<int>(benchcmd::dec(call.param(3), 2)));
    sendJsonMessage(call, m);
}

// Expects zone, arm type and duration. As with the alarm command, more parameters than needed are
// accepted and ignored.
BENCH_COMMAND(TEST_PG90_START_ENTRY_BEEPS_HAX)
{
    if (!call.atLeast(3)) {
        return;
    }
    const uint32_t zone = benchcmd::dec(call.param(0), 2);
    const uint32_t armType = benchcmd::dec(call.param(1), 2);
    if (!withinLimit(call, zone, HAX_ZONE_TYPE_COUNT - 1, "zone", 1) ||
        !withinLimit(call, armType, HAX_ARM_TYPE_COUNT - 1, "armType", 2)) {
        return;
    }
    JsonMessage m(kJsonBuffer);
    m.header();
    jwObj_string("name", "startEntryBeeps");
    jwObj_string("zone", hax_zoneType_str(zone));
    jwObj_string("armType", hax_armType_str(armType));
    jwObj_int("duration", static_cast<int>(benchcmd::dec(call.param(2), 2)));
    sendJsonMessage(call, m);
}

BENCH_COMMAND(TEST_PG90_UPDATE_DEVICE_STATUS_HAX)
{
    if (!call.atLeast(3)) {
        return;
    }
    const uint32_t globalId = benchcmd::dec(call.param(0), 2);
    // Captures nothing, so it converts to the function pointer that changeDeviceStatus takes. The
    // flags are stored as exactly 0 or 1, whatever nonzero number was given.
    const auto change = [](deviceStatus_s &s, bool magnet, bool tamper) {
        s._isOpen = magnet ? 1 : 0;
        s._isTampered = tamper ? 1 : 0;
    };
    if (changeDeviceStatus(call, globalId, change, benchcmd::dec(call.param(1), 2) != 0,
                           benchcmd::dec(call.param(2), 2) != 0)) {
        // The row is read again from shared memory, so the reply shows what is stored there after
        // the update instead of echoing the parameters. The index has been checked by
        // changeDeviceStatus.
        const deviceStatus_s &s = vtldb_getSharedMemory()->Devices[globalId].status;
        call.say("device glob id %u : magnet [%s] tamper [%s]", globalId, openText(s._isOpen), openText(s._isTampered));
    }
}

BENCH_COMMAND(TEST_PG90_START_IM_HAX)
{
    panelCommand(call, "startInstallationMode");
}

BENCH_COMMAND(TEST_PG90_EXTEND_IM_HAX)
{
    panelCommand(call, "extendInstallationMode");
}

BENCH_COMMAND(TEST_PG90_END_IM_HAX)
{
    panelCommand(call, "endInstallationMode");
}

// Ending the test names no device, so it goes out as a panel command. Starting it needs a device
// id and type and therefore uses deviceMessage.
BENCH_COMMAND(TEST_PG90_END_SST_HAX)
{
    panelCommand(call, "endSignalStrengthTest");
}

BENCH_COMMAND(TEST_PG90_IM_RETURN_DEFLT_HAX)
{
    deviceMessage(call, "deviceInfoReturnToDefault");
}

BENCH_COMMAND(TEST_PG90_START_SST_HAX)
{
    deviceMessage(call, "startSignalStrengthTest");
}

// The alarm and entry timers come first, then groups of four: zone, arm type, and the exit delays
// for "KF" and "TR". Ten parameters make two groups; eight leave six, which is not a multiple of
// four, and are refused.
BENCH_COMMAND(TEST_PG90_SET_SECU_TIMERS_HAX)
{
    if (!atLeastMinimum(call, 6)) {
        return;
    }
    if ((call.count - 2) % 4 != 0) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS, "%s: incomplete zones definition.\n", call.exported);
        return;
    }
    JsonMessage m(kTimersJsonBuffer);
    // These three fields are written before the header, so in this message they precede the time
    // and the guid.
    jwObj_bool("encrypted", 0);
    jwObj_string("name", "setConfiguration");
    jwObj_string("type", "securityTimers");
    m.header();
    jwObj_object("configuration");
    jwObj_object("controlPanel");
    jwObj_object("securityTimers");
    jwObj_int("alarmTimer", static_cast<int>(benchcmd::dec(call.param(0), 3)));
    jwObj_int("entryTimer", static_cast<int>(benchcmd::dec(call.param(1), 3)));
    jwObj_array("partitionSoundExitBeeps");
    for (int i = 2; i < call.count; i += 4) {
        jwArr_object();
        jwObj_string("zone", hax_zoneType_str(benchcmd::dec(call.param(i), 1)));
        jwObj_string("armType", hax_armType_str(benchcmd::dec(call.param(i + 1), 1)));
        jwObj_array("deviceTypesDelays");
        jwArr_object();
        jwObj_string("deviceType", "KF");
        jwObj_int("delay", static_cast<int>(benchcmd::dec(call.param(i + 2), 3)));
        jwEnd();
        jwArr_object();
        jwObj_string("deviceType", "TR");
        jwObj_int("delay", static_cast<int>(benchcmd::dec(call.param(i + 3), 3)));
        jwEnd();
        // Closes the "deviceTypesDelays" array; the next call closes the zone's own object. Each
        // object or array opened in the loop needs its jwEnd inside the loop, or the next group
        // would be nested in this one.
        jwEnd();
        jwEnd();
    }
    // From here the calls close, in order, the exit beeps array, "securityTimers", "controlPanel"
    // and "configuration". The outermost object is left to close().
    jwEnd();
    jwEnd();
    jwEnd();
    jwEnd();
    const char *text = m.close();
    publishJson(text);
    const size_t size = std::strlen(text);
    call.say("json sent to sysmgr (size = %zu) :\n%s", size, text);
    // The reply holds an introduction as well as the JSON, so a reply shorter than the JSON alone
    // must have been cut. The published message is not affected, as it was sent from its own
    // buffer.
    if (std::strlen(call.replyBuffer) < size) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not all JSON chars were written");
    }
}

BENCH_COMMAND(TEST_PG90_RUN_JSON_FILE)
{
    sendJsonFile(call, TOPIC_JSONPROTOCOL, JSON_EXECUTE_MESSAGE);
}

// Takes the same path as the JSON file command, with the same folder and size rules; only the
// topic and the command number differ.
BENCH_COMMAND(TEST_PG90_SIMUL_ZWAVE_RULE_EVENT)
{
    sendJsonFile(call, TOPIC_SMART_RULES, SMART_RULES_RULE_EVENT);
}

BENCH_COMMAND(TEST_PG90_TEST_LED_HAX)
{
    if (!call.exactlySilent(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // Only the value 1 switches the test on. Any other number, 2 for example, sends 0 and is
    // reported as "Off".
    const uint8_t on = benchcmd::hex(call.param(0), 2) == 1 ? 1 : 0;
    benchcmd::publish(TOPIC_LED_MANAGER_TOPIC, kLedTest, &on, sizeof on, kLedSender);
    call.say("test led %s\n", on != 0 ? "On" : "Off");
}

BENCH_COMMAND(TEST_PG90_START_GAV)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // The values are positional and must follow the member order of the structure: the first
    // parameter lands in the second member, the second parameter in the fifth. The casts are
    // needed because braces do not allow narrowing.
    const S_Periphd_SirenRequestCmd_tag request{RF_API_DEV_TYPE_WYL,
                                                static_cast<uint8_t>(benchcmd::hex(call.param(0), 1)),
                                                SIREN_COMMAND_START,
                                                0,
                                                static_cast<uint8_t>(benchcmd::hex(call.param(1), 1)),
                                                kGavDuration};
    const int rc =
        benchcmd::publish(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, &request, sizeof request, benchcmd::kWylSender);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL: Test Send Siren Command failed, %d\r\n", rc);
    }
}

BENCH_COMMAND(TEST_PG90_SET_SUPERVISIONLOSS)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t globalId = benchcmd::dec(call.param(0), 3);
    const uint32_t flag = benchcmd::dec(call.param(1), 1);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "this device id %u and the bool %u", globalId, flag);
    // Only a flag of 1 sets the loss; other values clear it. The second value is unused by this
    // lambda and is passed as false. A refusal or failure status has already been set inside the
    // helper, so the result needs no handling here.
    changeDeviceStatus(
        call, globalId, [](deviceStatus_s &s, bool lost, bool) { s._supervisory = lost ? 1 : 0; }, flag == 1, false);
}
