// Running outside programs with a time limit, and finding running programs by
// name; see vtlutils_process_exec.h.

#include "board_seams.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "vtlutils_process_exec.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void closeIfOpen(int &fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Real monotonic time: the limit is on a real child, which a driven clock
// cannot hurry.
int64_t realMonotonicMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pauseMs(long ms)
{
    struct timespec left {
        0, ms * 1000000L
    };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// After SIGTERM: a program gets this long to end before SIGKILL.
constexpr int64_t kTermGraceMs = 1000;

// Sends SIGTERM and reaps the child, so that none stays behind as a zombie; a
// child that ignores SIGTERM is killed rather than waited for without limit.
void terminateAndReap(pid_t pid)
{
    kill(pid, SIGTERM);
    const int64_t deadline = realMonotonicMs() + kTermGraceMs;
    long step = 1;
    for (;;) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            return; // reaped, or not ours to reap (SIGCHLD ignored)
        }
        if (realMonotonicMs() >= deadline) {
            break;
        }
        pauseMs(step);
        step = step < 50 ? step * 2 : 50;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "pid %d did not end on SIGTERM, killing it", static_cast<int>(pid));
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Errors of the program itself, as opposed to the system refusing a new
// process.
bool isExecError(int error)
{
    return error != EAGAIN && error != ENOMEM;
}

} // namespace

extern "C" {

pid_t popen2(const char *const argv[], int *stdinOut, int *stdoutOut, int *errnoOut)
{
    if (argv == nullptr || argv[0] == nullptr) {
        if (errnoOut != nullptr) {
            *errnoOut = EINVAL;
        }
        return -1;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        if (errnoOut != nullptr) {
            *errnoOut = errno;
        }
        closeIfOpen(in[0]);
        closeIfOpen(in[1]);
        return -1;
    }
    // The seam starts the program (PATH search for a bare name) and resolves
    // board paths on a simulated board.
    pid_t pid = board_spawn(argv[0], const_cast<char *const *>(argv), in[0], out[1], -1);
    const int error = errno;
    closeIfOpen(in[0]);
    closeIfOpen(out[1]);
    if (pid < 0) {
        if (isExecError(error)) {
            fprintf(stderr, "execvp: %s\n", strerror(error));
        }
        if (errnoOut != nullptr) {
            *errnoOut = error;
        }
        closeIfOpen(in[1]);
        closeIfOpen(out[0]);
        return pid;
    }
    if (stdinOut != nullptr) {
        *stdinOut = in[1];
    } else {
        closeIfOpen(in[1]);
    }
    if (stdoutOut != nullptr) {
        *stdoutOut = out[0];
    } else {
        closeIfOpen(out[0]);
    }
    return pid;
}

int exec_cmd(const char *command, int timeoutSeconds, const char *endText, char *outputOut)
{
    // Whatever the result, the caller never reads an older text as output.
    if (outputOut != nullptr) {
        outputOut[0] = '\0';
    }
    if (command == nullptr || command[0] == '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "given command is empty: %s", command != nullptr ? command : "(null)");
        return -2;
    }
    if (strnlen(command, EXEC_CMD_MAX_LENGTH) >= EXEC_CMD_MAX_LENGTH) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Command execution is too long: %s", command);
        return -2;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Executing command with timeout %d: %s", timeoutSeconds, command);

    std::string copy(command);
    const char *words[EXEC_CMD_MAX_WORDS + 1] = {};
    int count = 0;
    char *save = nullptr;
    for (char *w = strtok_r(&copy[0], " \t", &save); w != nullptr; w = strtok_r(nullptr, " \t", &save)) {
        if (count == EXEC_CMD_MAX_WORDS) {
            // The figure in this line has always been 20.
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Too many parameters in command, max value is %d", 20);
            return -2;
        }
        words[count++] = w;
    }
    if (count == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "given command is empty: %s", command);
        return -2;
    }
    for (int i = 0; i < count; ++i) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "command[%d]: %s", i, words[i]);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Run executable for %d seconds...", timeoutSeconds);

    int fd = -1;
    int error = 0;
    pid_t pid = popen2(words, nullptr, &fd, &error);
    if (pid < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error popen2, returned %d, errno(%d): %s", static_cast<int>(pid), error,
                   strerror(error));
        return -2;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "reading output...");

    // One budget for the whole run: a program that keeps printing without the
    // end text is cut off at the limit too.
    const int64_t deadline = realMonotonicMs() + static_cast<int64_t>(timeoutSeconds > 0 ? timeoutSeconds : 0) * 1000;
    // One byte short of the output buffer, so the kept chunk is always a
    // terminated text.
    char chunk[EXEC_CMD_OUTPUT_SIZE];
    size_t kept = 0;
    const size_t endLength = endText != nullptr ? strlen(endText) : 0;
    int ret = 0;
    for (;;) {
        const int64_t left = deadline - realMonotonicMs();
        if (left <= 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "probing timed out");
            ret = -1;
            break;
        }
        struct pollfd pfd {
            fd, POLLIN, 0
        };
        int ready = poll(&pfd, 1, left < INT_MAX ? static_cast<int>(left) : INT_MAX);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "select(): %s", strerror(errno));
            ret = -2;
            break;
        }
        if (ready == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "probing timed out");
            ret = -1;
            break;
        }
        // The end of the output shows as a hang-up; a read then returns 0.
        if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected error, select_retval %d", ready);
            ret = -2;
            break;
        }
        ssize_t n = read(fd, chunk, sizeof chunk - 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            chunk[n] = '\0';
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "output:\n%.300s", chunk);
            if (endText != nullptr && memmem(chunk, static_cast<size_t>(n), endText, endLength) != nullptr) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "End string detected");
                kept = static_cast<size_t>(n);
                ret = 1;
                break;
            }
            continue;
        }
        ret = 0; // end of output, or a failed read
        break;
    }
    if (outputOut != nullptr) {
        memset(outputOut, 0, EXEC_CMD_OUTPUT_SIZE);
        memcpy(outputOut, chunk, kept);
    }
    close(fd);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "killing executable");
    terminateAndReap(pid);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "exec_cmd() ret value: %d", ret);
    return ret;
}

int vtlutils_findProcessId(const char *name)
{
    if (name == nullptr || *name == '\0') {
        return -1;
    }
    // The live process list of the machine, never a board path: the programs
    // looked for run here, whatever the board root.
    DIR *dir = opendir("/proc");
    if (dir == nullptr) {
        fprintf(stderr, "can't open /proc: %s\n", strerror(errno));
        return -1;
    }
    const size_t length = strlen(name);
    int found = -1;
    // A list that cannot be read through finds nothing further (said by readFolder).
    boardenv::readFolder(dir, "/proc", [&](const struct dirent &entry) {
        const char *d = entry.d_name;
        if (*d == '\0' || strspn(d, "0123456789") != strlen(d)) {
            return true;
        }
        std::string path = std::string("/proc/") + d + "/cmdline";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return true; // ended meanwhile, or not ours to read
        }
        // The first word and the NUL after it are all that is compared.
        std::string first(length + 1, '\0');
        size_t got = 0;
        while (got < first.size()) {
            ssize_t n = read(fd, &first[got], first.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        close(fd);
        // Kernel threads have an empty command line.
        if (got > 0 && got >= length && memcmp(first.data(), name, length) == 0 && first[length] == '\0') {
            found = atoi(d);
        }
        return found < 0;
    });
    closedir(dir);
    return found;
}

} // extern "C"
