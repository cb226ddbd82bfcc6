// The supervisor channel of a simulated board, against a stand-in listener:
// the real supervisor (sim/) has tests of its own.
#include "board_root_fixture.h"
#include "board_supervisor.h"

#include <cerrno>
#include <cstring>
#include <future>
#include <sys/socket.h>

namespace {

using boardtest::SimulatedBoard;
using boardtest::Tripwires;

// Listens on the board's supervisor socket and answers one request as told.
class FakeSupervisor {
  public:
    // Reply sends the given result, CloseSilently hangs up after reading the request, and Never
    // keeps the connection open until the caller closes it.
    enum class Answer { Reply, CloseSilently, Never };

    // The path is taken from the board root in force now, so the root must be set first. A socket
    // file left by an earlier instance would make bind fail, hence the unlink. The thread starts
    // last, when the socket already listens, so a caller can connect as soon as the constructor
    // returns.
    FakeSupervisor(Answer answer, int32_t result) : answer_(answer), result_(result)
    {
        std::string path = boardenv::path(BOARD_SUPERVISOR_SOCKET_PATH);
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        unlink(path.c_str());
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        EXPECT_EQ(boardenv::bindSocket(fd_, path.c_str()), 0) << path << ": " << strerror(errno);
        EXPECT_EQ(listen(fd_, 4), 0);
        served_ = std::async(std::launch::async, [this] { return serveOne(); });
    }
    ~FakeSupervisor()
    {
        // Wakes a thread still blocked in accept, which then returns a zeroed request. Without it
        // the future's destructor would wait forever when nobody had connected.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
    }
    // The request it received (waits for it).
    board_supervisorRequest_s request() { return served_.get(); }

  private:
    board_supervisorRequest_s serveOne()
    {
        board_supervisorRequest_s request{};
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) {
            return request;
        }
        // A SOCK_SEQPACKET socket keeps message boundaries, so one recv takes the whole request.
        EXPECT_EQ(recv(client, &request, sizeof request, 0), static_cast<ssize_t>(sizeof request));
        if (answer_ == Answer::Reply) {
            board_supervisorReply_s reply{BOARD_SUPERVISOR_MAGIC, request.call, 0, result_, 0};
            EXPECT_EQ(send(client, &reply, sizeof reply, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof reply));
        } else if (answer_ == Answer::Never) {
            char byte;
            // Returns once the caller closes its end after its timeout, which lets the thread
            // finish.
            recv(client, &byte, 1, 0); // until the caller gives up
        }
        close(client);
        return request;
    }

    Answer answer_;
    int32_t result_;
    int fd_ = -1;
    // get() empties the future, so request() can be called only once per supervisor.
    std::future<board_supervisorRequest_s> served_;
};

TEST_F(SimulatedBoard, RebootAsksTheBoardsSupervisorForAPowerCycle)
{
    struct Case {
        const char *how;
        int32_t supervisorResult;
        int expected;
    };
    // The last case has the supervisor refuse: its -4 reaches the caller of board_reboot as plain
    // -1.
    for (const Case &c : {Case{"seam", 0, 0}, Case{"command", 0, 0}, Case{"seam", -4, -1}}) {
        SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.supervisorResult));
        // The cases share one fixture; without this the journal would hold two entries in the
        // second round and fail the size check.
        board::clearJournal();
        FakeSupervisor supervisor(FakeSupervisor::Answer::Reply, c.supervisorResult);
        // The shell command must take the same path as the seam: a power cycle request and a
        // "reboot" entry, with no command run on the machine.
        int rc = std::string(c.how) == "seam" ? board_reboot("Reboot after pressing CP Button")
                                              : (board_system("sync && reboot") == 0 ? 0 : -1);
        EXPECT_EQ(rc, c.expected);
        board_supervisorRequest_s request = supervisor.request();
        EXPECT_EQ(request.magic, BOARD_SUPERVISOR_MAGIC);
        EXPECT_EQ(request.version, BOARD_SUPERVISOR_VERSION);
        EXPECT_EQ(request.call, BOARD_SUPERVISOR_POWER_CYCLE);
        ASSERT_EQ(board::journal().size(), 1u); // the journal entry comes as well
        EXPECT_EQ(board::journal()[0].seam, "reboot");
    }
    EXPECT_EQ(Tripwires::total(), 0);
}

TEST_F(SimulatedBoard, RebootWithTheSocketOfAnEndedSupervisorIsJournalledOnly)
{
    {
        FakeSupervisor ended(FakeSupervisor::Answer::CloseSilently, 0);
    } // its socket file stays, nobody listens
    // Makes sure the file is still there, since without it this would test a board that has no
    // supervisor socket at all.
    ASSERT_EQ(access(boardenv::path(BOARD_SUPERVISOR_SOCKET_PATH).c_str(), F_OK), 0);
    // A socket nobody answers on does not count as failure: the request is journalled and 0
    // returned, unlike a refusal by a live supervisor.
    EXPECT_EQ(board_reboot("All Devices lost"), 0);
    EXPECT_EQ(board::journal(), (std::vector<board::JournalEntry>{{"reboot", "All Devices lost"}}));
    EXPECT_EQ(Tripwires::total(), 0);
}

TEST_F(SimulatedBoard, SupervisorCallFailsClearlyWithoutAnAnswer)
{
    board_supervisorRequest_s request{
        BOARD_SUPERVISOR_MAGIC, BOARD_SUPERVISOR_VERSION, BOARD_SUPERVISOR_STATE, "ZEP", "RADIOD", 0};
    board_supervisorReply_s reply{};
    // Cleared so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(board_supervisorCall(&request, &reply, 1000), -1);
    EXPECT_EQ(errno, ENOENT); // no supervisor on this board
    {
        FakeSupervisor silent(FakeSupervisor::Answer::CloseSilently, 0);
        // The connection ends with no reply, which is reported at once as EPROTO and kept apart
        // from a timeout.
        EXPECT_EQ(board_supervisorCall(&request, &reply, 1000), -1);
        EXPECT_EQ(errno, EPROTO);
    }
    {
        FakeSupervisor slow(FakeSupervisor::Answer::Never, 0);
        EXPECT_EQ(board_supervisorCall(&request, &reply, 50), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
    }
    // No supervisor listens any more, yet the error is EINVAL: a null request is told apart from a
    // missing peer.
    EXPECT_EQ(board_supervisorCall(nullptr, &reply, 1000), -1);
    EXPECT_EQ(errno, EINVAL);

}

// A board root deeper than a socket address reaches: the call reaches its
// supervisor all the same.
TEST_F(SimulatedBoard, SupervisorCallReachesTheSupervisorOfADeepBoardRoot)
{
    // The 120-character folder name alone exceeds the 108 bytes of a Linux socket address. It lies
    // under root_, so TearDown removes it too.
    const std::string deepRoot = root_ + "/" + std::string(120, 'r');
    ASSERT_EQ(mkdir(deepRoot.c_str(), 0755), 0);
    // Set before the supervisor is built, so that listener and caller both derive their path from
    // the deep root; the fixture's root returns at scope end.
    paneltest::ScopedEnv deep(BOARDENV_ROOT_VAR, deepRoot);
    FakeSupervisor supervisor(FakeSupervisor::Answer::Reply, 3);
    board_supervisorRequest_s request{
        BOARD_SUPERVISOR_MAGIC, BOARD_SUPERVISOR_VERSION, BOARD_SUPERVISOR_STATE, "ZEP", "RADIOD", 0};
    board_supervisorReply_s reply{};
    EXPECT_EQ(board_supervisorCall(&request, &reply, 10000), 0) << strerror(errno);
    // The return value tells whether an answer came; what the supervisor answered, here 3, is in
    // the reply.
    EXPECT_EQ(reply.result, 3);
    EXPECT_EQ(supervisor.request().call, BOARD_SUPERVISOR_STATE);
}

TEST(BoardSupervisorOnTheBoard, ThereIsNoChannel)
{
    paneltest::ScopedEnv noRoot(BOARDENV_ROOT_VAR, std::nullopt);
    board_supervisorRequest_s request{
        BOARD_SUPERVISOR_MAGIC, BOARD_SUPERVISOR_VERSION, BOARD_SUPERVISOR_READY, "", "", 0};
    board_supervisorReply_s reply{};
    // With no board root the error is the same ENOENT as for a root without a socket.
    EXPECT_EQ(board_supervisorCall(&request, &reply, 1000), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
