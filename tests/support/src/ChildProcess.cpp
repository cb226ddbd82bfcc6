/*
 * Runs a program as a child whose standard output and error go to one temporary file, readable
 * while it runs and after its end. The child is reaped in wait() alone: running(), waitForOutput()
 * and the destructor go through it and share ended_. The file goes with the object.
 */
#include "ChildProcess.h"

#include "BoardUser.h"
#include "TestUtil.h"
#include "Unprivileged.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace paneltest {

ChildProcess::ChildProcess(const std::string &path, const std::vector<std::string> &args,
                           const std::map<std::string, std::string> &env, std::optional<uid_t> user, ChildPowers powers,
                           const std::vector<int> &passed)
{
    std::string templ = (std::filesystem::temp_directory_path() / "panel-child-XXXXXX").string();
    // Close-on-exec holds for this descriptor only: the dup2 copies on 1 and 2 stay open across
    // execve.
    int outFd = mkostemp(&templ[0], O_CLOEXEC);
    if (outFd < 0) {
        throw std::runtime_error("ChildProcess: cannot create the output file");
    }
    outputPath_ = templ;

    // Everything the child needs is built before fork.
    std::vector<std::string> envStrings;
    // Inherited variables stay unless env names them, and an empty value removes one: with A=1 and
    // B=2 inherited, env {A: "", C: "3"} gives B=2 and C=3.
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (env.find(name) == env.end()) {
            envStrings.push_back(entry);
        }
    }
    for (const auto &kv : env) {
        if (!kv.second.empty()) {
            envStrings.push_back(kv.first + "=" + kv.second);
        }
    }
    // Points into envStrings, which must not change from here to execve.
    std::vector<char *> envp;
    for (std::string &s : envStrings) {
        envp.push_back(&s[0]);
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings;
    argStrings.push_back(path);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : argStrings) {
        argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(outFd);
        throw std::runtime_error("ChildProcess: fork failed");
    }
    if (pid == 0) {
        int nullFd = open("/dev/null", O_RDONLY);
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        if (user && becomeBoardUser(*user, 0) != 0) {
            _exit(126);
        }
        // After the change of user, which itself needs capabilities.
        if (powers == ChildPowers::None && dropEveryCapabilityBeforeExec() != 0) {
            _exit(126);
        }
        for (int fd : passed) {
            if (fcntl(fd, F_SETFD, 0) != 0) {
                _exit(126);
            }
        }
        // Returns only on failure: exit code 127 then, against 126 for a failed step before it.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(outFd);
    pid_ = pid;
}

ChildProcess::~ChildProcess()
{
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
    removeTree(outputPath_);
}

bool ChildProcess::wait(std::chrono::milliseconds timeout)
{
    auto ended = [this] {
        if (!ended_) {
            pid_t r = waitpid(pid_, &status_, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                // An end by signal has no exit code and gives -1.
                exitCode_ = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
            } else if (r < 0 && errno != EINTR) {
                // No such child to wait for: counted as ended, with exitCode_ left as it was.
                ended_ = true;
            }
        }
        return ended_;
    };
    return waitUntil(ended, timeout, std::chrono::milliseconds(5));
}

bool ChildProcess::running()
{
    wait(std::chrono::milliseconds(0));
    return !ended_;
}

bool ChildProcess::waitForOutput(const std::string &text, std::chrono::milliseconds timeout)
{
    auto seen = [&] { return output().find(text) != std::string::npos; };
    waitUntil([&] { return seen() || !running(); }, timeout, std::chrono::milliseconds(5));
    // Looks once more: the child may have written the text and ended between the two checks above.
    return seen();
}

std::string ChildProcess::output() const
{
    return readFile(outputPath_);
}

void ChildProcess::kill(int signal)
{
    // Once reaped, the pid may name another process, so nothing is sent.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, signal);
    }
}

} // namespace paneltest
