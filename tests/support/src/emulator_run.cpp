/*
 * emulator_run RULE LD_PREFIX PROGRAM [ARGS...]
 *
 * Runs a program built for another architecture (the board's), and every
 * program of that architecture it starts in turn, under the user-mode
 * emulator that RULE names: a binfmt_misc rule as the distribution ships it
 * (/usr/lib/binfmt.d/qemu-arm.conf), with the target's libraries under
 * LD_PREFIX (QEMU_LD_PREFIX, which the emulator reads in every process).
 *
 * The rule is registered only in a binfmt_misc of a user namespace of this
 * run's own (Linux 6.7 and later), mounted in a mount namespace of its own:
 * the machine's registrations and mounts are never touched. Every user and
 * group id maps to itself in that namespace, so root stays root to the
 * files, and a test can become any user as before; what needs the machine's
 * own privileges (its clock, its routes, its modules) is refused there as
 * well. Where the kernel has no binfmt_misc of a user namespace's own, a
 * rule of the same name that the machine registered serves; without either
 * it stops with a message.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kBinfmt = "/proc/sys/fs/binfmt_misc";

bool writeFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

bool readFile(const char *path, std::string &text)
{
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    char buffer[1024];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(f);
    return true;
}

// Every id of the machine maps to itself in the user namespace that `target`
// is about to make: written by a child that stays in the machine's user
// namespace (a process cannot map other ids than its own into a namespace it
// is already in), once `target` says on the pipe that it made it.
pid_t startIdMapper(pid_t target, const int pipeFds[2])
{
    const pid_t helper = fork();
    if (helper != 0) {
        return helper;
    }
    close(pipeFds[1]); // an end of file, should `target` end first
    const int ready = pipeFds[0];
    char go = 0;
    if (read(ready, &go, 1) != 1) {
        _exit(1);
    }
    const std::string base = "/proc/" + std::to_string(target);
    const bool ok = writeFile(base + "/uid_map", "0 0 4294967295\n") &&
                    writeFile(base + "/gid_map", "0 0 4294967295\n");
    _exit(ok ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: emulator_run RULE LD_PREFIX PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string rule;
    if (!readFile(argv[1], rule) || rule.size() < 3 || rule[0] != ':') {
        std::fprintf(stderr, "emulator_run: %s holds no binfmt_misc rule (is the emulator installed?)\n", argv[1]);
        return 126;
    }
    const std::string name = rule.substr(1, rule.find(':', 1) - 1);
    struct stat prefix{};
    if (stat(argv[2], &prefix) != 0 || !S_ISDIR(prefix.st_mode)) {
        std::fprintf(stderr, "emulator_run: no folder %s for the target's libraries\n", argv[2]);
        return 126;
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("emulator_run: pipe");
        return 126;
    }
    const pid_t helper = startIdMapper(getpid(), pipeFds);
    if (helper < 0) {
        std::perror("emulator_run: fork");
        return 126;
    }
    close(pipeFds[0]);
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "emulator_run: unshare of a user and mount namespace failed: %s\n", std::strerror(errno));
        return 126;
    }
    const char go = 1;
    (void)!write(pipeFds[1], &go, 1);
    close(pipeFds[1]);
    int status = 0;
    if (waitpid(helper, &status, 0) != helper || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "emulator_run: the user namespace's ids could not be mapped\n");
        return 126;
    }
    // Nothing mounted here reaches the machine's mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "emulator_run: cannot make the mounts private: %s\n", std::strerror(errno));
        return 126;
    }
    if (mount("binfmt_misc", kBinfmt, "binfmt_misc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
        if (!writeFile(std::string(kBinfmt) + "/register", rule)) {
            std::fprintf(stderr, "emulator_run: cannot register the rule %s: %s\n", name.c_str(), std::strerror(errno));
            return 126;
        }
    } else {
        std::string enabled;
        if (!readFile((std::string(kBinfmt) + "/" + name).c_str(), enabled) ||
            enabled.rfind("enabled", 0) != 0) {
            std::fprintf(stderr,
                         "emulator_run: this kernel has no binfmt_misc of a user namespace's own (Linux 6.7 and "
                         "later) and this machine registers no rule %s: programs of the target cannot start "
                         "each other here\n",
                         name.c_str());
            return 126;
        }
    }
    setenv("QEMU_LD_PREFIX", argv[2], 1);
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "emulator_run: cannot run %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
