/*
 * Carries out one request and reply with the supervisor of a simulated board over a local socket,
 * with a fresh connection for each call. The reply is awaited until a deadline on the monotonic
 * clock and checked before it is handed over. Failure is -1 with errno set.
 */
#include "board_supervisor.h"

#include "boardenv.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t monotonicMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for events on fd until the deadline; a signal does not shorten it.
int waitFor(int fd, short events, int64_t deadline)
{
    for (;;) {
        // Worked out anew in each round, so an interrupted poll does not restart the full timeout.
        // A poll that runs out returns 0 and ends here in the next round.
        int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd p {
            fd, events, 0
        };
        int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) {
            return 0;
        }
        if (n < 0 && errno != EINTR) {
            return -1;
        }
    }
}

} // namespace

extern "C" int board_supervisorCall(const board_supervisorRequest_s *request, board_supervisorReply_s *reply,
                                    int timeoutMs)
{
    if (!request || !reply || timeoutMs <= 0) {
        errno = EINVAL;
        return -1;
    }
    if (!boardenv_isSimulated()) {
        // The same errno as a missing socket file, so a caller handles both as having no
        // supervisor.
        errno = ENOENT;
        return -1;
    }
    const std::string path = boardenv::path(BOARD_SUPERVISOR_SOCKET_PATH);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int64_t deadline = monotonicMs() + timeoutMs;
    int rc = -1;
    int savedErrno = 0;
    do {
        if (boardenv::connectSocket(fd, path.c_str()) != 0) {
            break;
        }
        ssize_t sent;
        do {
            // With MSG_NOSIGNAL a closed peer shows up as an error instead of a SIGPIPE that could
            // end the program.
            sent = send(fd, request, sizeof *request, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(sizeof *request)) {
            if (sent >= 0) {
                errno = EPROTO;
            }
            break;
        }
        if (waitFor(fd, POLLIN, deadline) != 0) {
            break;
        }
        // Received into a local, so the caller's reply stays untouched unless all checks pass.
        board_supervisorReply_s answer{};
        ssize_t got;
        do {
            got = recv(fd, &answer, sizeof answer, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof answer) || answer.magic != BOARD_SUPERVISOR_MAGIC ||
            answer.call != request->call) {
            // 0 bytes: the supervisor closed without answering (a bad request).
            errno = got < 0 ? errno : EPROTO;
            break;
        }
        *reply = answer;
        rc = 0;
    } while (false);
    // Saved because close may overwrite the errno that explains the failure.
    savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return rc;
}
