#include "SimSupervisor.h"

#include "TestUtil.h"
#include "board_supervisor.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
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
    process_ = std::make_unique<ChildProcess>(supervisorPath, std::vector<std::string>{"--table", table}, env);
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
