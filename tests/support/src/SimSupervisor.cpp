#include "SimSupervisor.h"

#include "TestUtil.h"
#include "board_supervisor.h"
#include "boardenv.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace paneltest {

namespace {

bool answers(const std::string &socketPath)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = boardenv::connectSocket(fd, socketPath.c_str()) == 0;
    close(fd);
    return ok;
}

// Where no detached mount can be made (a kernel before 5.2, an emulator
// without the calls): a child mounts the file system on a folder in a
// private mount namespace of its own and hands over a descriptor of it,
// which keeps the mount when the child and its namespace are gone.
int queueFolderFromAChild(const std::string &mountPoint)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        // System calls only: a fork of a process with threads.
        close(pair[0]);
        int folder = -1;
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("mqueue", mountPoint.c_str(), "mqueue", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
            folder = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        if (folder >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &folder, sizeof folder);
        }
        _exit(sendmsg(pair[1], &message, MSG_NOSIGNAL) == 1 ? 0 : 1);
    }
    close(pair[1]);
    int folder = -1;
    if (child > 0) {
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) == 1) {
            const cmsghdr *rights = CMSG_FIRSTHDR(&message);
            if (rights != nullptr && rights->cmsg_level == SOL_SOCKET && rights->cmsg_type == SCM_RIGHTS) {
                std::memcpy(&folder, CMSG_DATA(rights), sizeof folder);
            }
        }
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(pair[0]);
    return folder;
}

// The queue file system of this process's IPC namespace (the board's), in
// no mount table of the machine's: a detached mount, which goes with its
// last descriptor. The supervisor, which holds no capability, lists the
// board's queues through it at a power cycle. -1 where it cannot be made
// (no CAP_SYS_ADMIN here).
int boardQueueFolder(const std::string &mountPoint)
{
    const int context = fsopen("mqueue", FSOPEN_CLOEXEC);
    if (context < 0) {
        return queueFolderFromAChild(mountPoint);
    }
    int folder = -1;
    if (fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0) {
        folder = fsmount(context, FSMOUNT_CLOEXEC,
                         MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC);
    }
    close(context);
    return folder;
}

} // namespace

SimSupervisor::SimSupervisor(const std::string &supervisorPath, const TempBoardRoot &board,
                             const std::string &tableJson, const std::map<std::string, std::string> &extraEnv)
    : journalPath_(board.path(BOARD_SUPERVISOR_JOURNAL_PATH))
{
    std::string table = board.writeFile("/sim/table.json", tableJson);
    auto env = board.environment();
    for (const auto &kv : extraEnv) {
        env[kv.first] = kv.second;
    }
    // It runs beside the board without a capability, whatever this test
    // program holds: from the board's own copy, as the board's programs do,
    // since without one it cannot reach a build in a closed folder ("/root").
    const std::string placed = "/sim/tools/pcd_supervisor";
    if (!board.placeBuildFile(supervisorPath, placed)) {
        throw std::runtime_error("the supervisor " + supervisorPath + " could not be placed on the board");
    }
    std::vector<std::string> args{"--table", table};
    std::vector<int> passed;
    const int queues = boardQueueFolder(board.path("/sim"));
    if (queues >= 0) {
        args.insert(args.end(), {"--queues-fd", std::to_string(queues)});
        passed.push_back(queues);
    }
    struct Closed {
        int fd;
        ~Closed()
        {
            if (fd >= 0) {
                close(fd);
            }
        }
    } closed{queues}; // the supervisor has its own once started
    process_ =
        std::make_unique<ChildProcess>(board.path(placed), args, env, std::nullopt, ChildPowers::None, passed);
    std::string socketPath = board.path(BOARD_SUPERVISOR_SOCKET_PATH);
    if (!waitUntil([&] { return answers(socketPath) || !process_->running(); }, std::chrono::seconds(30),
                   std::chrono::milliseconds(5)) ||
        !process_->running()) {
        throw std::runtime_error("the supervisor did not start: " + process_->output());
    }
}

SimSupervisor::~SimSupervisor()
{
    stop();
}

bool SimSupervisor::stop(std::chrono::milliseconds timeout)
{
    if (!process_->running()) {
        return process_->exitCode() == 0;
    }
    process_->kill(SIGTERM);
    if (!process_->wait(timeout)) {
        process_->kill(SIGKILL);
        process_->wait(std::chrono::seconds(5));
        return false;
    }
    return process_->exitCode() == 0;
}

std::vector<SupervisorCall> SimSupervisor::journal() const
{
    std::vector<SupervisorCall> out;
    std::istringstream in(readFile(journalPath_));
    std::string line;
    while (std::getline(in, line)) {
        SupervisorCall c;
        std::istringstream fields(line);
        std::getline(fields, c.caller, '\t');
        std::getline(fields, c.call, '\t');
        std::getline(fields, c.name, '\t');
        std::getline(fields, c.result);
        out.push_back(c);
    }
    return out;
}

bool SimSupervisor::waitForJournal(const std::function<bool(const std::vector<SupervisorCall> &)> &condition,
                                   std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return condition(journal()); }, timeout, std::chrono::milliseconds(5));
}

size_t SimSupervisor::count(const SupervisorCall &line) const
{
    size_t n = 0;
    for (const SupervisorCall &c : journal()) {
        n += c == line ? 1 : 0;
    }
    return n;
}

void SimSupervisor::installProgram(const TempBoardRoot &board, const std::string &systemPath,
                                   const std::string &program)
{
    if (!board.placeBuildFile(program, systemPath)) {
        throw std::runtime_error("cannot install " + program + " into the board");
    }
}

} // namespace paneltest
