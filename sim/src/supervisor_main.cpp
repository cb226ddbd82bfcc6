/*
 * pcd_supervisor --table FILE [--queues-fd N]
 *
 * Runs the programs of one simulated board, the one that the board
 * environment names (PANEL_BOARD_ROOT, PANEL_IPC_PREFIX, PANEL_BROKER_HOST,
 * PANEL_BROKER_PORT): it listens on the board's supervisor socket, writes the
 * board's supervisor journal and gives every program those variables. It
 * refuses to run without a board root and an instance prefix, so that it can
 * never act on the machine's own objects. SIGTERM, SIGINT or SIGHUP stop every
 * program and end it; so does the end of the process that started it, so
 * that a board never outlives the test or bench that runs it.
 *
 * It needs no capability. A power cycle lists the board's queues through a
 * queue file system of the board's IPC namespace: descriptor N, when its
 * starter gives one (a detached mount made while the starter could, see
 * tests/support's SimSupervisor), else one it mounts itself for the moment
 * (which needs CAP_SYS_ADMIN).
 */
#include "BoardIpcObjects.h"
#include "Supervisor.h"
#include "SupervisorTable.h"
#include "board_supervisor.h"
#include "boardenv.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: pcd_supervisor --table FILE [--queues-fd N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const pid_t starter = getppid();
    std::string tableFile;
    int queueFolder = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0 && i + 1 < argc) {
            tableFile = argv[++i];
        } else if (std::strcmp(argv[i], "--queues-fd") == 0 && i + 1 < argc) {
            char *end = nullptr;
            const long fd = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || fd < 0 || fd > 65535) {
                return usage();
            }
            queueFolder = static_cast<int>(fd);
        } else {
            return usage();
        }
    }
    if (tableFile.empty()) {
        return usage();
    }
    if (queueFolder >= 0) {
        // Never the programs': they get no descriptor of the supervisor's.
        if (fcntl(queueFolder, F_SETFD, FD_CLOEXEC) != 0 || !sim::isBoardQueueFolder(queueFolder)) {
            std::fprintf(stderr, "pcd_supervisor: descriptor %d is no queue file system\n", queueFolder);
            return 2;
        }
    }
    if (!boardenv_isSimulated() || boardenv_ipcPrefix()[0] == '\0') {
        std::fprintf(stderr, "pcd_supervisor: %s and %s must name the simulated board\n", BOARDENV_ROOT_VAR,
                     BOARDENV_IPC_PREFIX_VAR);
        return 2;
    }
    if (!sim::isBoardIpcPrefix(boardenv_ipcPrefix())) {
        // A power cycle removes every object whose name begins with the
        // prefix: it must not be the beginning of another board's names.
        std::fprintf(stderr, "pcd_supervisor: %s must be 1 to 32 letters or digits and one '_' (e.g. board1_)\n",
                     BOARDENV_IPC_PREFIX_VAR);
        return 2;
    }

    sim::SupervisorTable table;
    try {
        table = sim::loadSupervisorTable(tableFile);
    } catch (const sim::TableError &e) {
        std::fprintf(stderr, "pcd_supervisor: table %s\n", e.what());
        return 2;
    }

    sim::SupervisorOptions options;
    options.socketPath = boardenv::path(BOARD_SUPERVISOR_SOCKET_PATH);
    options.journalPath = boardenv::path(BOARD_SUPERVISOR_JOURNAL_PATH);
    options.boardRoot = boardenv_root();
    options.ipcPrefix = boardenv_ipcPrefix();
    options.queueFolder = queueFolder;
    options.environment = {
        std::string(BOARDENV_ROOT_VAR) + "=" + boardenv_root(),
        std::string(BOARDENV_IPC_PREFIX_VAR) + "=" + boardenv_ipcPrefix(),
        std::string(BOARDENV_BROKER_HOST_VAR) + "=" + boardenv_brokerHost(),
        std::string(BOARDENV_BROKER_PORT_VAR) + "=" + std::to_string(boardenv_brokerPort()),
    };

    sim::Supervisor supervisor(std::move(table), options);
    std::string error;
    if (!supervisor.open(error)) {
        std::fprintf(stderr, "pcd_supervisor: %s\n", error.c_str());
        return 1;
    }
    // SIGTERM is taken by the supervisor's own loop (open blocked it): the
    // starter's end stops the programs as a normal stop does.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != starter) {
        std::fprintf(stderr, "pcd_supervisor: the process that started it has ended\n");
        return 1;
    }
    return supervisor.run();
}
