#include "SimSupervisor.h"

#include "TestUtil.h"
#include "board_supervisor.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace paneltest {

namespace {

bool answers(const std::string &socketPath)
{
    struct sockaddr_un address {};
    if (socketPath.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = connect(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The queue file system of this process's IPC namespace (the board's) as a
// detached mount: in no mount table, it goes with its last descriptor. The
// supervisor, which holds no capability, lists the board's queues through it
// at a power cycle. -1 where it cannot be made (no CAP_SYS_ADMIN here, a
// kernel before 5.2).
int boardQueueFolder()
{
    const int context = fsopen("mqueue", FSOPEN_CLOEXEC);
    if (context < 0) {
        return -1;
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
    // program holds.
    std::vector<std::string> args{"--table", table};
    std::vector<int> passed;
    const int queues = boardQueueFolder();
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
    process_ = std::make_unique<ChildProcess>(supervisorPath, args, env, std::nullopt, ChildPowers::None, passed);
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
