// The running system's bench commands: the help, the system figures from the
// board's "/proc", programs stopped and started through the supervisor, and
// the programs' log severities.
#include "BenchBoard.h"

#include "TestUtil.h"
#include "board_testing.h"
#include "db.h"
#include "db_ProcessRegistry.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace benchtest {
namespace {

const std::vector<std::string> kAllProcesses = {
    "UPKEEPD",         "SUPPLYD",         "SERIALD",   "FILEXFERD", "SECURITY", "RADIOD",       "PERIPHD",
    "DIAL_MANAGER",    "LTE_NETWORK_MGR", "SMS_COMPROVIDER", "TCP_COMPROVIDER", "VOICE_MGR", "STUN_COM", "SIGFOX",
    "MESSENGER",       "CERT_UPDATER",    "FILESTORED", "IP_NETWORK_MGR", "FRONTD", "MEMORY_CHECK", "POST_INIT_LOAD"};

// The texts sent on the microcontroller's text channel.
std::vector<std::string> textsOf(const std::vector<Message> &messages)
{
    std::vector<std::string> texts;
    for (const Message &m : messages) {
        if (m.topic == "Process/MDL" && m.data.size() >= 5 && m.data[1] == 2) {
            texts.emplace_back(m.data.begin() + 5, m.data.end());
        }
    }
    return texts;
}

// The supervisor's calls of one kind, "<name> <result>" in order.
std::vector<std::string> callsOf(const std::string &call)
{
    std::vector<std::string> out;
    for (const paneltest::SupervisorCall &c : askedOfSupervisor()) {
        if (c.call == call) {
            out.push_back(c.name + " " + c.result);
        }
    }
    return out;
}

// A child that runs /bin/sleep under the name given.
pid_t startChildNamed(const std::string &path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl(path.c_str(), path.c_str(), "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

class SystemCommands : public BenchCommands {};

TEST_F(SystemCommands, TheHelpShowsEveryCommandByItsBenchName)
{
    check({{"HELP:", 5, "Error: file inaccessible: '/data/vtl/tmp/test_functions.txt'\n"}});
    board().writeFile("/data/vtl/tmp/test_functions.txt",
                      "TEST_PG90_HARDEN_GET_RF_VERSION reads the radio chip's version\n"
                      "TEST_PG90_READ_RTC reads the clock\n"
                      "short\n");
    const Outcome help = run("HELP:");
    EXPECT_EQ(help.status, 4u);
    EXPECT_EQ(help.reply, "");
    EXPECT_EQ(textsOf(help.messages),
              (std::vector<std::string>{"GET RF VERSION reads the radio chip's version\n", "READ RTC reads the clock\n"}));

    testing::internal::CaptureStdout();
    const Outcome cli = run("HELP_CLI:");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GET_RF_VERSION reads the radio chip's version\nREAD_RTC reads the clock\n");
    EXPECT_TRUE(cli.messages.empty());
}

TEST_F(SystemCommands, SystemFiguresComeFromTheBoardsProcFiles)
{
    board::ManualClock clock;
    board::ScopedClock useClock(clock); // the second reading of the processor
    board().writeFile("/customapps/.keep", "");
    board().writeFile("/proc/uptime", "98765.43 150000.00\n");
    board().writeFile("/proc/meminfo", "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     600 kB\n"
                                       "SwapTotal:          0 kB\nSwapFree:           0 kB\n");
    const Outcome noSwap = run("PRINT_SYSTEM_INFO:");
    EXPECT_EQ(noSwap.status, 4u);
    EXPECT_EQ(noSwap.reply.rfind("System info:\nuptime     : 1 days, 3:26:05\ncpu usage  : 0.00 %\n"
                                 "total RAM  : 1000 Kb\nused RAM   : 400 Kb (40%)\ntotal disk : ",
                                 0),
              0u)
        << noSwap.reply;
    EXPECT_EQ(noSwap.reply.find("SWAP"), std::string::npos);
    EXPECT_NE(noSwap.reply.find("used disk  : "), std::string::npos);

    board().writeFile("/proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 600 kB\nSwapTotal: 2048 kB\nSwapFree: 512 kB\n");
    const Outcome swap = run("PRINT_SYSTEM_INFO:");
    EXPECT_NE(swap.reply.find("total SWAP : 2048 Kb\nused SWAP  : 1536 Kb (75%)\n"), std::string::npos) << swap.reply;

    // All four figures are needed.
    board().writeFile("/proc/meminfo", "MemTotal: 1000 kB\n");
    const Outcome partial = run("PRINT_SYSTEM_INFO:");
    EXPECT_EQ(partial.reply.find("RAM"), std::string::npos);
    EXPECT_NE(partial.reply.find("cpu usage  : 0.00 %\nError reading cpu infos\ntotal disk"), std::string::npos)
        << partial.reply;
}

// The names are asked in order; the supervisor refuses the ones its table
// lacks, and the reply says so per name.
TEST_F(SystemCommands, ProgramsAreStoppedAndStartedThroughProcessControl)
{
    supervisor(); // up before the commands ask it
    const Outcome terminated = run("TERMINATE_ALL_PROCESSES:");
    std::vector<std::string> names;
    std::vector<std::string> refused;
    for (const std::string &call : callsOf("terminate")) {
        const std::string name = call.substr(0, call.find(' '));
        names.push_back(name);
        if (call.substr(call.find(' ') + 1) != "0") {
            refused.push_back(name);
            EXPECT_NE(terminated.reply.find("Failed to terminate " + name + " process. \n"), std::string::npos)
                << name;
        } else {
            EXPECT_NE(terminated.reply.find("The processes " + name + " was terminated successfully.\n"),
                      std::string::npos)
                << name;
        }
    }
    EXPECT_EQ(names, kAllProcesses);
    EXPECT_EQ(refused, std::vector<std::string>{kProgramNotOnTheBoard});
    EXPECT_EQ(terminated.status, 5u);
    EXPECT_NE(terminated.reply.find("Number of terminated processes: " + std::to_string(21 - refused.size()) +
                                    " out of 21 \n"),
              std::string::npos);

    const Outcome started = run("START_ALL_PROCESSES:");
    std::vector<std::string> startedNames;
    for (const std::string &call : callsOf("start")) {
        startedNames.push_back(call.substr(0, call.find(' ')));
    }
    ASSERT_FALSE(startedNames.empty());
    EXPECT_EQ(startedNames.front(), "MOSQUITTO");
    EXPECT_EQ(std::vector<std::string>(startedNames.begin() + 1, startedNames.end()), kAllProcesses);
    EXPECT_NE(started.reply.find("out of 22 \n"), std::string::npos);

    check({
        {"TERMINATE_PROCESS:",
         2,
         "TEST_PG90_TERMINATE_PROCESS: received 0 params instead of 1 (A process Name).\n\nProcesses Names: \n"
         "MOSQUITTO | UPKEEPD | SUPPLYD\nSERIALD | FILEXFERD\nSECURITY | RADIOD | PERIPHD\n"
         "DIAL_MANAGER | LTE_NETWORK_MGR | SMS_COMPROVIDER\nTCP_COMPROVIDER | VOICE_MGR | STUN_COM\n"
         "SIGFOX | MESSENGER | CERT_UPDATER\nFILESTORED | IP_NETWORK_MGR | CLOUDLINKD\n"
         "FRONTD | MEMORY_CHECK | POST_INIT_LOAD\n"},
        {"TERMINATE_PROCESS:RADIOD;", 4, "The process was terminated successfully. \n"},
        {"START_PROCESS:RADIOD;", 4, "The process was started successfully. \n"},
        {"TERMINATE_PROCESS:NO_SUCH;", 5, "Failed to terminate the process. \n"},
        {"RESET_PERIPHD:", 4, ""},
        {"RESET_RADIOD:", 4, ""},
        {"RESET_DEV_MGR:", 4, "", {to("Process/ALL", 3, u32(0))}},
    });
    const std::vector<std::string> kills = callsOf("kill");
    EXPECT_EQ(kills.back(), "PERIPHD 0");
    const std::vector<std::string> terminations = callsOf("terminate");
    EXPECT_EQ(terminations.back(), "RADIOD 0");
    EXPECT_EQ(callsOf("start").back(), "RADIOD 0");
}

// The severity is stored; the program registered under the name is told
// with a hang-up signal, but only the process that registered: a row whose
// pid an ended run left, or whose pid another process has now, is no program
// told, and the bench hears that it failed. Programs register under their
// module name, which need not be their executable's (cloudlinkd is
// "MQTTCOM").
TEST_F(SystemCommands, ALogSeverityIsStoredAndOnlyTheRegisteredProgramSignalled)
{
    board().writeFile("/customapps/devlog/.keep", "");
    const std::string program = board().path("/customapps/devlog/cloudlinkd");
    ASSERT_EQ(symlink("/bin/sleep", program.c_str()), 0);
    const pid_t registered = startChildNamed(program);
    const pid_t other = startChildNamed("/bin/sleep");
    ASSERT_GT(registered, 0);
    ASSERT_GT(other, 0);
    ASSERT_EQ(vtldb_addProc2Log("MQTTCOM", "INFO", registered), 0u);
    check({{"SET_DEVLOG_LEVEL:DEBUG,MQTTCOM;", 4, ""}});

    // FRONTD's row names a pid that an earlier run registered and another
    // process has now: that process started later than the registered one.
    ASSERT_EQ(vtldb_addProc2Log("FRONTD", "INFO", other), 0u);
    ASSERT_EQ(transact_fast("UPDATE log_runtime SET started = '1' WHERE name = 'FRONTD';"), 0u);
    int status = 0;
    const pid_t ended = startChildNamed(program); // an earlier run of a program, gone since
    ASSERT_GT(ended, 0);
    ASSERT_EQ(vtldb_addProc2Log("SUPPLYD", "INFO", ended), 0u);
    kill(ended, SIGKILL);
    ASSERT_EQ(waitpid(ended, &status, 0), ended);

    check({{"SET_DEVLOG_LEVEL:WARN,FRONTD;", 5, ""},
           {"SET_DEVLOG_LEVEL:WARN,SUPPLYD;", 5, ""},
           {"SET_DEVLOG_LEVEL:", 2, "TEST_PG90_SET_DEVLOG_LEVEL: received 0 params instead of 2.\n"},
           {"SET_DEVLOG_LEVEL:DEBUG,NOSUCH;", 5, ""},
           {"CHANGE_SEVERITY_LOG:", 2, "TEST_PG90_CHANGE_SEVERITY_LOG: received 0 params instead of 2.\n"}});
    ASSERT_EQ(waitpid(registered, &status, 0), registered);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0); // still running, not signalled
    kill(other, SIGKILL);
    waitpid(other, &status, 0);
    char severity[16] = {};
    ASSERT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "MQTTCOM"), 0u);
    EXPECT_STREQ(severity, "DEBUG");
    ASSERT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "FRONTD"), 0u);
    EXPECT_STREQ(severity, "WARN");
    ASSERT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "SUPPLYD"), 0u);
    EXPECT_STREQ(severity, "WARN"); // read at its next start
    EXPECT_TRUE(log().contains("Application 'MQTTCOM' identified, signalling pid " + std::to_string(registered) +
                               " to change to 'DEBUG'"));
    EXPECT_TRUE(log().contains("Application 'FRONTD' is not running as pid"));
    EXPECT_TRUE(log().contains("Application 'SUPPLYD' is not running as pid"));

    // The registry on the text channel, a line per program.
    const Outcome listed = run("GET_SEVERITY:");
    EXPECT_EQ(listed.reply, "\n\r");
    const std::vector<std::string> texts = textsOf(listed.messages);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("DEBUG | MQTTCOM\n"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("INFO | PERIPHD\n"), std::string::npos) << texts[0];

    // An unknown severity: the names that can be given, on the text channel.
    const Outcome refused = run("CHANGE_SEVERITY_LOG:LOUD,seriald;");
    EXPECT_EQ(refused.status, 5u);
    EXPECT_EQ(refused.reply, "\n\r");
    std::string all;
    for (const std::string &t : textsOf(refused.messages)) {
        all += t;
    }
    EXPECT_EQ(all.rfind("Could not change severity\nSeverity levels: \nDEBUG | INFO | ", 0), 0u) << all;
    EXPECT_NE(all.find(" \n  processNames: all | upkeepd | seriald | security |  \n supplyd | "), std::string::npos) << all;
}

TEST_F(SystemCommands, SwitchesAreStored)
{
    board().writeFile("/data/vtl/etc/.keep", "");
    check({
        {"PROTECTOR_ENABLE_DISABLE:1;", 4, ""},
        {"PROTECTOR_ENABLE_DISABLE:2;", 6, ""},
        {"PROTECTOR_ENABLE_DISABLE:", 2, ""},
        {"SET_CANCEL_FORCE_REBOOT:ON;", 4, "CancelForceReboot parameter is 'ON' now\n"},
        {"SET_CANCEL_FORCE_REBOOT:on;",
         6,
         "TEST_PG90_SET_CANCEL_FORCE_REBOOT : Error, received 'on' instead or ON or OFF.\n"},
        {"GET_CANCEL_FORCE_REBOOT:", 4, "CANCEL_FORCE_REBOOT: ON\n"},
        {"GET_CANCEL_FORCE_REBOOT:", 5, "TEST_PG90_GET_CANCEL_FORCE_REBOOT: not available on product Xel.\n", {},
         nullptr, PRODUCT_CODENAME_XEL},
    });
    EXPECT_EQ(paneltest::readFile(board().path("/data/vtl/etc/protector_dbg.conf")), "enable\n");
}

} // namespace
} // namespace benchtest
