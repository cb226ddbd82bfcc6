/*
 * Checks the system-event records that the vtlutils logging functions write for security commands,
 * security events, HTTP transfers and sockets. The tests call those functions, and a log capture
 * keeps what they wrote; records() then reduces it to categories and bare texts to compare. The
 * rate-limit tests also drive the clock, so a minute passes without waiting. The socket tests need
 * real connected sockets, which a loopback pair supplies. The last one runs in a forked child with
 * its own network namespace and sends its record back through a pipe.
 */
#include "DrivenClock.h"
#include "TempBoardRoot.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

struct Record {
    // Taken from the captured line's level field, which carries the category for a system event.
    int category;
    std::string text;
};

// The system-event records captured, without the logger's "<module> EVENT
// [<category>] " prefix.
std::vector<Record> records(const vtllog::Capture &capture)
{
    std::vector<Record> out;
    for (const vtllog::CapturedLine &line : capture.lines()) {
        // Ordinary log lines, such as the complaint about an invalid enum number, are left out, so
        // a test can expect exactly one record even when a complaint came with it.
        if (line.kind != VTLLOG_KIND_SYSTEM_EVENT) {
            continue;
        }
        // It has to be the first "] ", the one that closes the category: the record text has more
        // of them, as in "Type [ SEC_PANIC_EVENT ] Partition [ ...". A line without one is kept
        // whole.
        size_t at = line.text.find("] ");
        out.push_back({line.level, at == std::string::npos ? line.text : line.text.substr(at + 2)});
    }
    return out;
}

// GoogleTest builds a new fixture for each test. Within a test the capture keeps growing, so tests
// that go through a table clear it before each case.
class SystemLog : public ::testing::Test {
  protected:
    TempBoardRoot board;
    vtllog::Capture capture;
};

TEST_F(SystemLog, SecurityRecordsNameCommandAndPartition)
{
    // The same number is named from a different table for a command and for an event: 4 as an
    // event is SEC_CMD_DISARM_PARTITION, 12 as an event is SEC_PANIC_EVENT. A number without a
    // name still gives a record, with ERR ENUM in the name's place.
    struct Case {
        bool event;
        uint32_t command;
        uint32_t partition;
        const char *media;
        // 6 for the panic event on the panic partition, 1 in the other rows.
        int category;
        const char *text;
        const char *logLine; // the name function's complaint, if any
    } const cases[] = {
        {false, 5, 0, "KEYPAD", 1, "Command:=SEC_CMD_DISARM, Partition:=PARTITION_FULL, Media:=KEYPAD", nullptr},
        {false, 3, 3, "UX2", 1,
         "Command:=SEC_CMD_FORCE_ARM_PARTITION_IMMEDIATE, Partition:=PARTITION_PERIMETER, Media:=UX2", nullptr},
        {false, 25, 1, "PG90", 1, "Command:=ERR ENUM, Partition:=PARTITION_DAY, Media:=PG90",
         "25 is not a valid sec_cmd"},
        {false, 0, 12, "KEYFOB", 1, "Command:=SEC_CMD_ARM_PARTITION, Partition:=ERR ENUM, Media:=KEYFOB",
         "12 is not a valid sec_partition"},
        {true, 12, 7, "CALL SOS", 6,
         "SECURITY EVENT: Type [ SEC_PANIC_EVENT ] Partition [ PARTITION_PANIC ] Media [ CALL SOS ]", nullptr},
        {true, 4, 3, "KEYFOB", 1,
         "SECURITY EVENT: Type [ SEC_CMD_DISARM_PARTITION ] Partition [ PARTITION_PERIMETER ] Media [ KEYFOB ]",
         nullptr},
        {true, 20, 10, "PANEL", 1, "SECURITY EVENT: Type [ ERR ENUM ] Partition [ ERR ENUM ] Media [ PANEL ]",
         "10 is not a valid sec_partition"},
    };
    for (const Case &c : cases) {
        capture.clear();
        if (c.event) {
            writeSecurityEventToSystemLog(c.command, c.partition, c.media);
        } else {
            writeSecurityCmdToSystemLog(c.command, c.partition, c.media);
        }
        std::vector<Record> got = records(capture);
        // Stops the test here when the count is wrong, because got[0] is read next.
        ASSERT_EQ(got.size(), 1u) << c.text;
        EXPECT_EQ(got[0].category, c.category) << c.text;
        EXPECT_EQ(got[0].text, c.text);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(capture.contains(c.logLine, VTLLOG_KIND_LINE)) << c.logLine;
        }
    }

    // Cut to 199 characters.
    capture.clear();
    // Longer than the limit by itself, so both records are cut whatever text stands before the
    // media.
    const std::string media(300, 'M');
    writeSecurityCmdToSystemLog(9, 5, media.c_str());
    writeSecurityEventToSystemLog(9, 5, media.c_str());
    for (const Record &r : records(capture)) {
        EXPECT_EQ(r.text.size(), 199u) << r.text;
    }
}

// Which calls carry a rate limit, and which limit, shows in what the logging
// library drops: at most 10 records per limit within a minute.
class SecurityRateLimits : public SystemLog {
  protected:
    // Each test starts its own minute, far from the others' records.
    DrivenClock clock{10000000 + 1000000 * static_cast<uint64_t>(++testNumber)};
    // Static, so it outlives the fixture and is ready before the clock member is built from it.
    // The first test starts at 11000000, the second at 12000000: a gap of 1000000 ms, far more
    // than the 60000 ms a limit looks back.
    static inline int testNumber = 0;

    // The capture is not cleared in these tests, so the expected counts are running totals.
    size_t count() { return records(capture).size(); }
};

TEST_F(SecurityRateLimits, DisarmCommandsShareOneLimitAndArmCommandsAnother)
{
    // Exactly fills the disarm limit, so the next disarm command is the first one dropped.
    for (int i = 0; i < 10; ++i) {
        writeSecurityCmdToSystemLog(5, 0, "KEYPAD");
    }
    EXPECT_EQ(count(), 10u);
    writeSecurityCmdToSystemLog(4, 0, "KEYPAD"); // same limit as 5: dropped
    EXPECT_EQ(count(), 10u);
    for (uint32_t command : {0u, 1u, 2u}) {
        writeSecurityCmdToSystemLog(command, 0, "KEYPAD"); // another limit
    }
    EXPECT_EQ(count(), 13u);
    // The commands run 0, 1, 2, 0, 1, 2, 0. With the three before them they make ten arm records,
    // which fills that limit: 13 + 7 = 20 in total.
    for (int i = 0; i < 7; ++i) {
        writeSecurityCmdToSystemLog(static_cast<uint32_t>(i % 3), 0, "KEYPAD");
    }
    EXPECT_EQ(count(), 20u);
    writeSecurityCmdToSystemLog(2, 0, "KEYPAD"); // arm limit reached
    EXPECT_EQ(count(), 20u);
    // Every other command has no limit.
    for (uint32_t command : {3u, 3u, 3u, 6u, 9u, 12u, 18u, 19u, 25u}) {
        writeSecurityCmdToSystemLog(command, 0, "KEYPAD");
    }
    // 20 + 9: none of the nine is dropped, though command 3 comes three times and both limits are
    // full.
    EXPECT_EQ(count(), 29u);

    clock.advance(60000); // a minute later the limits have room again
    writeSecurityCmdToSystemLog(5, 0, "KEYPAD");
    writeSecurityCmdToSystemLog(0, 0, "KEYPAD");
    EXPECT_EQ(count(), 31u);
}

TEST_F(SecurityRateLimits, OnlyAPanicOnThePanicPartitionIsLimited)
{
    // One more than the limit, so the eleventh is dropped.
    for (int i = 0; i < 11; ++i) {
        writeSecurityEventToSystemLog(12, 7, "CALL SOS");
    }
    EXPECT_EQ(count(), 10u);
    // Each call matches the panic case in only one half: a panic on another partition, then
    // another event on the panic partition. Neither is limited, so 10 + 2 * 11 = 32.
    for (int i = 0; i < 11; ++i) {
        writeSecurityEventToSystemLog(12, 5, "PANEL");
        writeSecurityEventToSystemLog(9, 7, "PANEL");
    }
    EXPECT_EQ(count(), 32u);
    // The panic limit is not the disarm or arm limit of the commands.
    writeSecurityCmdToSystemLog(5, 0, "KEYPAD");
    writeSecurityCmdToSystemLog(0, 0, "KEYPAD");
    EXPECT_EQ(count(), 34u);
}

TEST_F(SystemLog, HttpRecords)
{
    // An empty or null interface is shown as <auto>. The rows with 99 and 100 mark the border:
    // results below 100 are shown as CURL codes, from 100 on as HTTP status codes.
    struct Case {
        const char *interface;
        int result;
        const char *text;
    } const cases[] = {
        {"eth0", 404,
         "HTTP: Action [ Get file ] Server [ https://files.example ] Iface [ eth0 ] Result [ HTTP Status "
         "Code (404) ]"},
        {"", 7, "HTTP: Action [ Get file ] Server [ https://files.example ] Iface [ <auto> ] Result [ CURL (7) ]"},
        {nullptr, 0, "HTTP: Action [ Get file ] Server [ https://files.example ] Iface [ <auto> ] Result [ CURL (0) ]"},
        {"wwan0", 99,
         "HTTP: Action [ Get file ] Server [ https://files.example ] Iface [ wwan0 ] Result [ CURL (99) ]"},
        {"wlan0", 100,
         "HTTP: Action [ Get file ] Server [ https://files.example ] Iface [ wlan0 ] Result [ HTTP Status Code (100) "
         "]"},
    };
    for (const Case &c : cases) {
        capture.clear();
        EXPECT_EQ(vtlutils_sysLogHTTPSPrinter("Get file", "https://files.example", c.interface, c.result), 0);
        std::vector<Record> got = records(capture);
        ASSERT_EQ(got.size(), 1u) << c.text;
        EXPECT_EQ(got[0].category, 14);
        EXPECT_EQ(got[0].text, c.text);
    }

    capture.clear();
    // 8 + 300 = 308 characters, more than the whole record may have. The limit here is 229, not
    // the 199 of the security records.
    const std::string server = "https://" + std::string(300, 's');
    vtlutils_sysLogHTTPSPrinter("Send file", server.c_str(), "eth0", 200);
    std::vector<Record> got = records(capture);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.size(), 229u);
}

// A connected loopback pair: the accepted socket's peer is the client.
struct LoopbackPair {
    // -1 means not opened; the destructor closes only descriptors from 0 up.
    int server = -1;
    int client = -1;
    int accepted = -1;

    // Any failed step returns early and leaves accepted at -1, so callers check that one member
    // before they use the pair.
    explicit LoopbackPair(const char *clientAddress = "127.0.0.1")
    {
        server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        // The port in the address is 0, so the kernel picks a free one. getsockname then writes it
        // back into the same address, which the connect below needs.
        if (bind(server, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(server, 1) != 0 ||
            getsockname(server, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
            return;
        }
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, clientAddress, &from.sin_addr);
        // Binding the client before it connects fixes the address that the accepted socket sees as
        // its peer.
        if (bind(client, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            connect(client, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
            return;
        }
        // The connection is already complete in the listen queue, so one thread can connect first
        // and accept afterwards without blocking.
        accepted = accept(server, nullptr, nullptr);
    }
    ~LoopbackPair()
    {
        for (int fd : {server, client, accepted}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // Gives the port in host byte order, of the far end if peer is true, or -1 on failure.
    static int port(int fd, bool peer)
    {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&a), &length)
                      : getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        return rc == 0 ? ntohs(a.sin_port) : -1;
    }
};

TEST_F(SystemLog, SocketRecordsShowThePeer)
{
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0) << strerror(errno);
    const int clientPort = LoopbackPair::port(pair.client, false);
    // The client's peer is the accepted socket, which has the listening socket's port.
    const int serverPort = LoopbackPair::port(pair.server, false);

    EXPECT_EQ(vtlutils_sysLogSocketPrinter(pair.accepted, true), 0);
    EXPECT_EQ(vtlutils_sysLogSocketPrinter(pair.client, false), 0);
    // The peer without an IP address (a local socket pair).
    int local[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, local), 0);
    EXPECT_EQ(vtlutils_sysLogSocketPrinter(local[0], true), 0);
    close(local[0]);
    close(local[1]);

    std::vector<Record> got = records(capture);
    ASSERT_EQ(got.size(), 3u);
    for (const Record &r : got) {
        EXPECT_EQ(r.category, 14);
    }
    // 127.0.0.1 is named by the hosts file.
    EXPECT_EQ(got[0].text,
              "SOCKET OPEN: Server [ 127.0.0.1 ] Port [ " + std::to_string(clientPort) + " ] Name [ localhost ]");
    EXPECT_EQ(got[1].text,
              "SOCKET CLOSE: Server [ 127.0.0.1 ] Port [ " + std::to_string(serverPort) + " ] Name [ localhost ]");
    EXPECT_EQ(got[2].text, "SOCKET OPEN: Server [ 0.0.0.0 ] Port [ 0 ] Name [ NONAME ]");
}

// A peer address without a host name, in a network namespace of its own: there
// the resolver cannot reach any name server, so the lookup fails at once
// instead of waiting on this machine's resolver.
TEST_F(SystemLog, APeerWithoutAHostNameIsNONAME)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        // Never returns: it sends the text and ends the child, so each check below stops there.
        // _exit keeps the child from running the test program's own exit work.
        auto say = [&](const std::string &text) {
            ssize_t n = write(report[1], text.data(), text.size());
            _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
        };
        if (unshare(CLONE_NEWNET) != 0) {
            say(std::string("SKIP: no network namespace: ") + strerror(errno));
        }
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Loopback starts switched off in a new network namespace. The flags are read first so
        // that only IFF_UP is added to them.
        ifreq ifr{};
        strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0 ||
            (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr)) != 0) {
            say(std::string("SKIP: loopback cannot be brought up: ") + strerror(errno));
        }
        LoopbackPair pair("127.0.0.2");
        if (pair.accepted < 0) {
            say(std::string("SKIP: no loopback pair: ") + strerror(errno));
        }
        vtllog::Capture inChild;
        vtlutils_sysLogSocketPrinter(pair.accepted, true);
        std::vector<Record> got = records(inChild);
        // The parent cannot know the port chosen in the child, so it is sent after the record,
        // behind a bar.
        say(got.size() == 1 ? got[0].text + "|" + std::to_string(LoopbackPair::port(pair.accepted, true))
                            : std::string("no record"));
    }
    // The parent's copy of the write end must go, or the read below would never see the end of the
    // pipe when the child exits.
    close(report[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // Waits 100 ms at most, so the deadline is checked even while the child sends nothing.
        pollfd pfd{report[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0) {
            char buffer[512];
            ssize_t n = read(report[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(report[0]);
    waitpid(pid, nullptr, 0);
    // The skip is declared here because the child's process cannot report a result to the parent's
    // test run.
    if (text.rfind("SKIP:", 0) == 0) {
        GTEST_SKIP() << text;
    }
    // Without a bar, as after "no record" or a killed child that sent nothing, the test fails and
    // shows what arrived.
    size_t bar = text.rfind('|');
    ASSERT_NE(bar, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, bar),
              "SOCKET OPEN: Server [ 127.0.0.2 ] Port [ " + text.substr(bar + 1) + " ] Name [ NONAME ]");
}

} // namespace
