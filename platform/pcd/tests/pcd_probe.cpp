/*
 * pcd_probe --label L [options]: a small program of a simulated board for the
 * process-control tests. It links the process-control library as a program of
 * the panel does and is started by the board's supervisor.
 *
 * At every start it appends "<pid> <broker port> <ipc prefix>" to the board
 * file "/tmp/<L>.starts". Then, polling every 5 ms until SIGTERM:
 *   --ready               reports ready at once ...
 *   --ready-when PATH     ... or once the board file PATH exists;
 *                         the result goes to "/tmp/<L>.ready"
 *   --ignore-term         ignores SIGTERM
 *   --ipc NAME            creates the board's shared memory object and queue
 *                         "/NAME" (instance prefix added), empty
 *   --reboot-when PATH    when PATH appears: removes it and reboots the board
 *                         through the reboot seam ("/tmp/<L>.reboot": result)
 *   --system-when PATH CMD  the same, running CMD through the command seam
 *   --exit-when PATH      when PATH appears: ends with exit code 3
 *   --escaped-child       starts a child that leaves the session (setsid)
 *                         and waits for ever; its pid goes to "/tmp/<L>.escaped"
 * Every call that would act on the machine is replaced by a tripwire that
 * writes "/sim/machine-touched" and fails.
 */
#include "board_machine.h"
#include "board_seams.h"
#include "boardenv.h"
#include "pcd_api.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mqueue.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};

void onTerm(int)
{
    g_stop = true;
}

void append(const std::string &systemPath, const std::string &line);

void touched(const char *what)
{
    append("/sim/machine-touched", what);
}

void installTripwires()
{
    board::detail::setMachineOps(board::detail::MachineOps{
        [] { touched("sync"); },
        [](int) { return touched("reboot"), -1; },
        [](clockid_t, const struct timespec *) { return touched("clock"), -1; },
        [](int, char *, int) { return touched("klog"), -1; },
        [](const char *) { return touched("command"), -1; },
        [](const char *, const char *) { return touched("command"), static_cast<FILE *>(nullptr); },
        [](FILE *) { return -1; },
        [](const char *, char *const[], int, int, int) { return touched("command"), pid_t{-1}; },
    });
}

bool exists(const std::string &systemPath)
{
    struct stat st {};
    return !systemPath.empty() && stat(boardenv::path(systemPath).c_str(), &st) == 0;
}

bool takeTrigger(const std::string &systemPath)
{
    return exists(systemPath) && unlink(boardenv::path(systemPath).c_str()) == 0;
}

void append(const std::string &systemPath, const std::string &line)
{
    std::string file = boardenv::path(systemPath);
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        mkdir(file.substr(0, slash).c_str(), 0755);
    }
    std::ofstream(file, std::ios::app) << line << "\n";
}

bool createIpc(const std::string &name)
{
    std::string object = boardenv::ipcName("/" + name);
    int fd = shm_open(object.c_str(), O_CREAT | O_RDWR, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0) {
        return false;
    }
    close(fd);
    struct mq_attr attr {};
    attr.mq_maxmsg = 4;
    attr.mq_msgsize = 64;
    mqd_t q = mq_open(object.c_str(), O_CREAT | O_RDWR, 0600, &attr);
    if (q == static_cast<mqd_t>(-1)) {
        return false;
    }
    mq_close(q);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string label = "probe", readyWhen, ipc, rebootWhen, systemWhen, systemCommand, exitWhen;
    bool ready = false, ignoreTerm = false, escapedChild = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--label" && more) {
            label = argv[++i];
        } else if (a == "--ready") {
            ready = true;
        } else if (a == "--ready-when" && more) {
            ready = true;
            readyWhen = argv[++i];
        } else if (a == "--ignore-term") {
            ignoreTerm = true;
        } else if (a == "--ipc" && more) {
            ipc = argv[++i];
        } else if (a == "--reboot-when" && more) {
            rebootWhen = argv[++i];
        } else if (a == "--system-when" && i + 2 < argc) {
            systemWhen = argv[++i];
            systemCommand = argv[++i];
        } else if (a == "--escaped-child") {
            escapedChild = true;
        } else if (a == "--exit-when" && more) {
            exitWhen = argv[++i];
        } else {
            std::fprintf(stderr, "pcd_probe: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!boardenv_isSimulated()) {
        std::fprintf(stderr, "pcd_probe: runs only on a simulated board\n");
        return 2;
    }
    installTripwires();
    std::signal(SIGTERM, ignoreTerm ? SIG_IGN : onTerm);

    append("/tmp/" + label + ".starts",
           std::to_string(getpid()) + " " + std::to_string(boardenv_brokerPort()) + " " + boardenv_ipcPrefix());
    if (!ipc.empty() && !createIpc(ipc)) {
        std::perror("pcd_probe: ipc");
        return 1;
    }
    if (escapedChild) {
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            for (;;) {
                pause();
            }
        }
        append("/tmp/" + label + ".escaped", std::to_string(child));
    }
    while (!g_stop) {
        if (ready && (readyWhen.empty() || exists(readyWhen))) {
            ready = false;
            append("/tmp/" + label + ".ready", std::to_string(PCD_api_send_process_ready(0)));
        }
        if (takeTrigger(rebootWhen)) {
            append("/tmp/" + label + ".reboot", std::to_string(board_reboot(("pcd_probe " + label).c_str())));
        }
        if (takeTrigger(systemWhen)) {
            append("/tmp/" + label + ".reboot", std::to_string(board_system(systemCommand.c_str())));
        }
        if (takeTrigger(exitWhen)) {
            return 3;
        }
        usleep(5000);
    }
    return 0;
}
