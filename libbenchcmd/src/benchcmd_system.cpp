// Bench commands of the running system: the command help, uptime, processor,
// memory and disk use, a reboot, programs stopped and started through
// process control, the programs' log severities, and two switches (the
// protector's debug switch, the cancel-forced-reboot setting).
#include "benchcmd.h"

#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "db_ProcessRegistry.h"
#include "kitcore_logs.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "upkeepd_vtl.h"
#include "vtllog.h"
#include "vtlutils_mcu.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr const char *kHelpFile = "/data/vtl/tmp/test_functions.txt";
constexpr const char *kProtectorSwitch = "/data/vtl/etc/protector_dbg.conf";
constexpr size_t kHelpPrefix = 10; // "TEST_PG90_"
constexpr size_t kSystemInfoMax = 1024;
constexpr size_t kMemInfoRead = 1024;
constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr uint32_t kCpuSampleMs = 1000;
constexpr size_t kLogNamesPerPiece = 4;

// The programs the "all" commands walk, in order; MOSQUITTO is started
// first and is terminated only by name.
const char *const kProcesses[] = {"UPKEEPD",        "SUPPLYD",         "SERIALD",      "FILEXFERD",  "SECURITY",
                                  "RADIOD",         "PERIPHD",         "DIAL_MANAGER", "LTE_NETWORK_MGR",
                                  "SMS_COMPROVIDER", "TCP_COMPROVIDER", "VOICE_MGR",    "STUN_COM",   "SIGFOX",
                                  "MESSENGER",      "CERT_UPDATER",    "FILESTORED",   "IP_NETWORK_MGR",
                                  "FRONTD",         "MEMORY_CHECK",    "POST_INIT_LOAD"};
constexpr const char *kBroker = "MOSQUITTO";

// Shown when a program's name is left out; a name is not checked against it. It is kept by hand
// apart from kProcesses, so a program added there must be added here too. It also lists MOSQUITTO
// and CLOUDLINKD, which kProcesses does not hold, so the command that terminates all leaves both
// alone.
const char *const kProcessNameLines = "MOSQUITTO | UPKEEPD | SUPPLYD\n"
                                      "SERIALD | FILEXFERD\n"
                                      "SECURITY | RADIOD | PERIPHD\n"
                                      "DIAL_MANAGER | LTE_NETWORK_MGR | SMS_COMPROVIDER\n"
                                      "TCP_COMPROVIDER | VOICE_MGR | STUN_COM\n"
                                      "SIGFOX | MESSENGER | CERT_UPDATER\n"
                                      "FILESTORED | IP_NETWORK_MGR | CLOUDLINKD\n"
                                      "FRONTD | MEMORY_CHECK | POST_INIT_LOAD\n";

// The help file, a line per command: the bench name (HARDEN_ removed) after
// the ten-character prefix; to the microcontroller with blanks for '_'.
void printHelpFile(benchcmd::Call &call, bool toMicrocontroller)
{
    FILE *file = benchcmd::openForReply(call, kHelpFile);
    if (file == nullptr) {
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text = line;
        static const std::string hardened = "TEST_PG90_HARDEN_";
        // The erase starts behind the prefix, so that what remains still has its ten characters
        // for the skip below: TEST_PG90_HARDEN_PRINT_SYSTEM_INFO loses the 7 characters of HARDEN_
        // and becomes TEST_PG90_PRINT_SYSTEM_INFO.
        if (text.compare(0, hardened.size(), hardened) == 0) {
            text.erase(kHelpPrefix, hardened.size() - kHelpPrefix);
        }
        // A line without the prefix's length says nothing.
        if (text.size() < kHelpPrefix) {
            continue;
        }
        if (toMicrocontroller) {
            // The blanks replace the underscores of the prefix as well, which does no harm because
            // the send starts behind it. The example above goes out as "PRINT SYSTEM INFO" with
            // the line's own newline.
            std::replace(text.begin(), text.end(), '_', ' ');
            benchcmd::sendText(text.c_str() + kHelpPrefix);
        } else {
            std::fputs(text.c_str() + kHelpPrefix, stdout);
        }
    }
    std::fclose(file);
}

// Amounts in kB. The -1 marks a value that was not found, which keeps a missing swap line apart
// from a system with a swap of 0.
struct MemoryInfo {
    double total = -1, available = -1, swapTotal = -1, swapFree = -1;
};

// Fills info from the first kMemInfoRead bytes of /proc/meminfo and returns true when all four
// values were found there. A file that cannot be opened gives an empty head, so the values stay at
// -1 and the result is false.
bool readMemoryInfo(MemoryInfo &info)
{
    std::ifstream in(boardenv::path("/proc/meminfo"));
    std::string head(kMemInfoRead, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    // Cut to what was really read; a short read would otherwise leave zero bytes to be parsed as
    // part of the last line.
    head.resize(static_cast<size_t>(in.gcount()));
    const struct {
        const char *format;
        double *value;
    } fields[] = {{"MemTotal: %lf kB", &info.total},
                  {"MemAvailable: %lf kB", &info.available},
                  {"SwapTotal: %lf kB", &info.swapTotal},
                  {"SwapFree: %lf kB", &info.swapFree}};
    size_t start = 0;
    while (start < head.size()) {
        const size_t end = head.find('\n', start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Each line is tried against the four formats. sscanf writes the value when the label
        // matches and otherwise leaves it alone, so the order of the lines in the file does not
        // matter. A blank in the format matches a run of blanks, which covers the column padding.
        for (const auto &f : fields) {
            std::sscanf(line.c_str(), f.format, f.value);
        }
        // A last line without a newline moves start to the end of the text, which ends the loop.
        start = end == std::string::npos ? head.size() : end + 1;
    }
    for (const auto &f : fields) {
        if (*f.value < 0) {
            return false;
        }
    }
    return true;
}

// A whole of zero gives 0 instead of a division by zero.
double percentOf(double part, double whole)
{
    return whole > 0 ? part * 100.0 / whole : 0;
}

// The whole list of a process-control call over the names: per name its
// line and the count so far; status 5 when one failed.
void everyProcess(benchcmd::Call &call, const char *const *names, size_t count, int (*control)(const char *),
                  const char *done, const char *what)
{
    // A failure does not end the walk. With three names of which the second fails, the count lines
    // read 1, 1 and 2 out of 3, and the failure status set on the way is what the callers test
    // before adding their closing line.
    size_t succeeded = 0;
    for (size_t i = 0; i < count; ++i) {
        if (control(names[i]) == 0) {
            ++succeeded;
            call.add("The processes %s was %s successfully.\n", names[i], done);
        } else {
            call.status(TEST_FAILURE);
            call.add("Failed to %s %s process. \n", what, names[i]);
        }
        call.add("Number of %s processes: %zu out of %zu \n", done, succeeded, count);
    }
}

// The refusal of TERMINATE_PROCESS and START_PROCESS without a name.
bool processNameGiven(benchcmd::Call &call)
{
    if (call.count >= 1) {
        return true;
    }
    call.refuse(TEST_NOT_ENOUGH_PARAMS, "%s: received %d params instead of 1 (A process Name).\n\nProcesses Names: \n%s",
                call.exported, call.count, kProcessNameLines);
    return false;
}

// Answers a severity change that failed with the names that can be used. The severities go in one
// message, the program names in messages of kLogNamesPerPiece: nine names make two messages of
// four and one with the last.
void listLogNames()
{
    std::string piece = "Could not change severity\nSeverity levels: \n";
    for (const std::string &severity : logSeverityNames()) {
        piece += severity + " | ";
    }
    piece += "\n";
    benchcmd::sendText(piece.c_str());
    piece = " \n  processNames: ";
    size_t inPiece = 0;
    for (const std::string &name : logProgramNames()) {
        piece += name + " | ";
        // The count starts again with every message sent, so a value other than zero after the
        // loop means that names are still waiting. Without names the "processNames" heading is not
        // sent either.
        if (++inPiece == kLogNamesPerPiece) {
            benchcmd::sendText(piece.c_str());
            piece = " \n ";
            inPiece = 0;
        }
    }
    if (inPiece != 0) {
        benchcmd::sendText(piece.c_str());
    }
}

} // namespace

BENCH_COMMAND(TEST_PG90_HELP)
{
    printHelpFile(call, true);
}

BENCH_COMMAND(TEST_PG90_HELP_CLI)
{
    printHelpFile(call, false);
}

BENCH_COMMAND(TEST_PG90_HARDEN_PRINT_SYSTEM_INFO)
{
    std::string info = "System info:\n";
    char line[128];
    double uptime = 0, idle = 0;
    if (utils_get_cp_uptime(&uptime, &idle) == 1) {
        const long seconds = static_cast<long>(uptime);
        // The total is split by division and remainder: 93784 seconds give 1 day, 26 % 24 = 2
        // hours, 1563 % 60 = 3 minutes and 4 seconds, printed as "1 days, 2:03:04".
        std::snprintf(line, sizeof line, "uptime     : %ld days, %ld:%02ld:%02ld\n", seconds / 86400,
                      seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
        info += line;
        // The processor use is the difference between two readings, so the command blocks here for
        // kCpuSampleMs.
        board_sleepMs(kCpuSampleMs);
        double uptime2 = 0, idle2 = 0;
        if (utils_get_cp_uptime(&uptime2, &idle2) == 1) {
            const long processors = sysconf(_SC_NPROCESSORS_CONF);
            const double elapsed = uptime2 - uptime;
            // The idle time is taken as the sum over the processors and is divided by their number
            // before it is compared with the elapsed time. With 4 processors, 1 s elapsed and 3 s
            // idle, (1 - 3/4) * 100 / 1 gives 25 %. A processor count that cannot be read counts
            // as 1, and no elapsed time gives 0.
            double usage = elapsed > 0 ? (elapsed - (idle2 - idle) / (processors > 0 ? processors : 1)) * 100 / elapsed
                                       : 0;
            // The two clocks are not read to the same instant or precision, so an idle system can
            // come out slightly below zero; that is shown as 0.
            std::snprintf(line, sizeof line, "cpu usage  : %.2lf %%\n", usage < 0 ? 0.0 : usage);
            info += line;
        } else {
            info += "Error reading cpu infos\n";
        }
    } else {
        info += "Error reading cpu infos\n";
    }
    MemoryInfo memory;
    // The result is kept because the disk figures further down need the swap size as well.
    const bool memoryRead = readMemoryInfo(memory);
    if (memoryRead) {
        const double used = memory.total - memory.available;
        std::snprintf(line, sizeof line, "total RAM  : %0.f Kb\n", memory.total);
        info += line;
        std::snprintf(line, sizeof line, "used RAM   : %0.f Kb (%0.f%%)\n", used, percentOf(used, memory.total));
        info += line;
        // Without swap both lines are left out.
        if (memory.swapTotal > 0) {
            const double usedSwap = memory.swapTotal - memory.swapFree;
            std::snprintf(line, sizeof line, "total SWAP : %0.f Kb\n", memory.swapTotal);
            info += line;
            std::snprintf(line, sizeof line, "used SWAP  : %0.f Kb (%0.f%%)\n", usedSwap,
                          percentOf(usedSwap, memory.swapTotal));
            info += line;
        }
    } else {
        info += "Error reading cpu infos\n";
    }
    struct statvfs disk {};
    if (statvfs(boardenv::path("/customapps/").c_str(), &disk) == 0) {
        const double fragment = static_cast<double>(disk.f_frsize);
        // Swap is given in kB and the disk in bytes, hence the factor 1024. When the memory could
        // not be read, swapTotal may still be -1, so 0 is used instead.
        const double swapBytes = memoryRead ? memory.swapTotal * 1024.0 : 0;
        const double total = fragment * static_cast<double>(disk.f_blocks) / kMegabyte;
        // The swap size is taken off the free space and so counts as used: with 1000 MB in total,
        // 400 MB free and 100 MB of swap, 300 MB remain free and 700 MB (70%) are reported as
        // used.
        const double free = (static_cast<double>(disk.f_bfree) * fragment - swapBytes) / kMegabyte;
        const double used = total - free;
        std::snprintf(line, sizeof line, "total disk : %0.f MB\n", total);
        info += line;
        std::snprintf(line, sizeof line, "used disk  : %0.f MB (%0.f%%)\n", used, percentOf(used, total));
        info += line;
    } else {
        info += "Error reading cpu infos\n";
    }
    // The text contains percent signs of its own, so it is passed as an argument and not as the
    // format. The precision limits the reply to kSystemInfoMax characters.
    call.say("%.*s", static_cast<int>(kSystemInfoMax), info.c_str());
}

BENCH_COMMAND(TEST_PG90_RESET)
{
    // Logged before the reboot call, while the log can still be sent.
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION,
                                    "==================   rebooting... ==============================");
    vtlutils_RebootSystem(1, SOFT_RESET_TYPE_SOFTWARE, 0, "System reboot after PG90 command.");
}

BENCH_COMMAND(TEST_PG90_RESET_DEV_MGR)
{
    const uint32_t fromBench = 0;
    benchcmd::publish(TOPIC_ALL, SYS_BROADCAST_CONFIGURATION, &fromBench, sizeof fromBench);
}

BENCH_COMMAND(TEST_PG90_RESET_RADIOD)
{
    // The start is reached when the terminate call returned 0; otherwise the command ends with the
    // refusal and starts nothing.
    if (benchcmd::terminateProcess("RADIOD") != 0) {
        call.refuse(TEST_FAILURE, "Failed to terminate process\n");
        return;
    }
    benchcmd::startProcess("RADIOD");
}

BENCH_COMMAND(TEST_PG90_RESET_PERIPHD)
{
    // Unlike the RADIOD restart, this one goes through killProcess instead of terminateProcess.
    if (benchcmd::killProcess("PERIPHD") != 0) {
        call.refuse(TEST_FAILURE, "Failed to terminate process\n");
        return;
    }
    benchcmd::startProcess("PERIPHD");
}

BENCH_COMMAND(TEST_PG90_TERMINATE_ALL_PROCESSES)
{
    const size_t count = sizeof kProcesses / sizeof kProcesses[0];
    everyProcess(call, kProcesses, count, benchcmd::terminateProcess, "terminated", "terminate");
    // The status still stands at success when no program of the walk failed, since a failure sets
    // it and later successes do not reset it.
    if (call.status() == TEST_SUCCESS) {
        call.add("All the processes* were terminated successfully.\n* - Besides MOSQUITTO. You can terminate "
                 "MOSQUITTO by the command TERMINATE_PROCESS\n");
    }
}

BENCH_COMMAND(TEST_PG90_START_ALL_PROCESSES)
{
    // One place more than kProcesses for the broker in front; the other places are filled by the
    // copy, so the array follows when a name is added to kProcesses.
    const char *names[1 + sizeof kProcesses / sizeof kProcesses[0]] = {kBroker};
    std::copy(std::begin(kProcesses), std::end(kProcesses), names + 1);
    everyProcess(call, names, sizeof names / sizeof names[0], benchcmd::startProcess, "started", "start");
    if (call.status() == TEST_SUCCESS) {
        call.add("All the processes were started successfully.\n");
    }
}

BENCH_COMMAND(TEST_PG90_TERMINATE_PROCESS)
{
    if (!processNameGiven(call)) {
        return;
    }
    if (benchcmd::terminateProcess(call.param(0)) != 0) {
        call.refuse(TEST_FAILURE, "Failed to terminate the process. \n");
        return;
    }
    call.say("The process was terminated successfully. \n");
}

BENCH_COMMAND(TEST_PG90_START_PROCESS)
{
    if (!processNameGiven(call)) {
        return;
    }
    if (benchcmd::startProcess(call.param(0)) != 0) {
        call.refuse(TEST_FAILURE, "Failed to start the process. \n");
        return;
    }
    call.say("The process was started successfully. \n");
}

BENCH_COMMAND(TEST_PG90_CHANGE_SEVERITY_LOG)
{
    if (!call.atLeast(2)) { // a severity and a program's name
        return;
    }
    // The bench gives the severity first and the name second, while this call takes the name
    // first.
    if (changeAllProcessLogSeverity(call.param(1), call.param(0)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not change the severity of %s to %s", call.param(1), call.param(0));
        call.status(TEST_FAILURE);
        listLogNames();
        call.say("\n\r");
    }
}

BENCH_COMMAND(TEST_PG90_GET_SEVERITY)
{
    // Starts out empty because the free at the end runs on both paths, including the one where the
    // query failed.
    db_reclist_t list{};
    std::string text;
    if (vtldb_getAllProc(&list) != 0) {
        text = "Could not print severity";
    } else {
        for (const db_record_t *r = list.first; r != nullptr; r = r->next) {
            // The first field must be a text before value.text may be read; rows without fields,
            // with another type or with a null text are passed over.
            if (r->fldlen < 1 || r->fields[0].type != DB_FIELD_TEXT || r->fields[0].value.text == nullptr) {
                continue;
            }
            char name[16] = {};
            // Room for 15 characters and the terminator, which LTE_NETWORK_MGR and SMS_COMPROVIDER
            // fill exactly. A longer name is cut, and the lookup below would then search for the
            // cut name.
            std::snprintf(name, sizeof name, "%s", r->fields[0].value.text);
            char severity[16] = {};
            const uint32_t rc = vtldb_getSeverityNameByProcName(severity, sizeof severity, name);
            if (rc == 0) {
                text += std::string(severity) + " | " + name + "\n";
            } else {
                // A program whose severity cannot be found is logged and left out of the reply;
                // the others are still listed.
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[ERROR]: proc_name = %s: (err = %u) %s\n", name, rc,
                           vtl_getErrorString(rc));
            }
        }
    }
    vtldb_reclist_free(&list);
    benchcmd::sendText(text.c_str());
    call.say("\n\r");
}

BENCH_COMMAND(TEST_PG90_SET_DEVLOG_LEVEL)
{
    if (!call.atLeast(2)) { // a severity and a program's name
        return;
    }
    const char *severity = call.param(0);
    const char *name = call.param(1);
    int32_t pid = -1;
    // The order matters: the pid is looked up first, so an unknown name or a negative pid stores
    // no severity. A negative pid must also not reach kill(), which would take it as a process
    // group or, for -1, as every process it may signal.
    if (vtldb_getProcPIDByName(&pid, name) != 0 || pid < 0 || vtldb_setSeverityNameByProcName(severity, name) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // The new severity is already stored here. Zero has to be caught before kill(), where it would
    // address the caller's own process group.
    if (pid == 0) {
        return; // read at the program's next start
    }
    // Only the process that registered is signalled. The row may still name
    // an earlier run (the program ended, or its own registration is not
    // stored yet), whose pid another process may have now: the program is
    // not told, and the bench hears so (the severity stays for its next
    // start).
    if (vtldb_isProcRunning(name, pid) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Application '%s' is not running as pid %d: not signalled", name, pid);
        call.status(TEST_FAILURE);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Application '%s' identified, signalling pid %d to change to '%s'", name, pid,
               severity);
    // Asks the program to take up the stored severity, so the signal has to follow the store. A
    // program that does not handle SIGHUP would be ended by it, as that is the signal's default
    // action.
    kill(pid, SIGHUP);
}

BENCH_COMMAND(TEST_PG90_PROTECTOR_ENABLE_DISABLE)
{
    if (call.count < 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TEST_NOT_ENOUGH_PARAMS");
        call.status(TEST_NOT_ENOUGH_PARAMS);
        return;
    }
    const int on = benchcmd::charSwitch(call.param(0));
    if (on < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "TEST_ILLEGAL_PARAM");
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    // The old content is dropped on opening, so the file holds a single word and a newline.
    std::ofstream out(boardenv::path(kProtectorSwitch), std::ios::trunc);
    out << (on != 0 ? "enable" : "disable") << "\n";
    // The stream buffers its output. Flushing before the test makes a failed write show up here as
    // well as a failed open; otherwise it would surface in the destructor, where nobody looks.
    out.flush();
    if (!out) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "can't open pipe");
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_SET_CANCEL_FORCE_REBOOT)
{
    const int on = benchcmd::onOffParameter(call);
    if (on < 0) {
        return;
    }
    if (vtldb_setCancelForceReboot(static_cast<uint8_t>(on)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // The setting is read back from the database for the reply, so the bench sees what is stored
    // and not merely what it sent.
    call.say("CancelForceReboot parameter is '%s' now\n", vtldb_getCancelForceReboot() != 0 ? "ON" : "OFF");
}

BENCH_COMMAND(TEST_PG90_GET_CANCEL_FORCE_REBOOT)
{
    // When the first check refuses, the parameter count is not examined any more.
    if (call.refusedUnlessZep() || !call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // Read from the shared memory area, whereas the SET command works through the database calls.
    // Without an area no line is said here.
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        call.say("CANCEL_FORCE_REBOOT: %s\n", shm->noDBParameters._cancelForceReboot != 0 ? "ON" : "OFF");
    }
}
