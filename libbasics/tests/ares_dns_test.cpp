// Name resolution against small scripted DNS servers of the test's own, in the
// private network namespace of netns_run (UDP port 53 on loopback addresses
// and on "rmnet_data0"); the reply parser on crafted messages; the permanent
// DNS file from a fresh shared area of a test board.
#include "DnsTestServer.h"
#include "NetNamespace.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "ares_dns_reply.h"
#include "shmem.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace paneltest;

namespace {

// Every 127.x.x.x address is loopback on Linux, so two servers can hold port 53 at the same time,
// each bound to an address of its own.
constexpr const char *kPrimary = "127.0.0.2";
constexpr const char *kSecondary = "127.0.0.3";
constexpr const char *kHost = "panel.example.test";
constexpr const char *kAlias = "edge.example.test";

// Level and text must match on the same captured line; the text may be any part of it. Where the
// level does not matter the tests use capture's own contains() or count().
bool loggedAt(const vtllog::Capture &capture, int level, const std::string &text)
{
    for (const vtllog::CapturedLine &line : capture.lines()) {
        if (line.level == level && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

using namespace paneltest::dns;

// googletest builds a new object of this class for each test, so a test starts with an empty
// address_. The bad-argument test counts on that when it checks that nothing was written there.
// board_ is declared before capture_ and so exists before it and outlives it.
class Resolution : public ::testing::Test {
  protected:
    void SetUp() override { PANEL_REQUIRE_NET_NAMESPACE(); }

    TempBoardRoot board_;
    vtllog::Capture capture_;
    char address_[VTLUTILS_DNS_ADDRESS_SIZE] = "";
};

// Uses the steady clock, so setting the wall clock during a test cannot bend a measured time.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- nslookup_ares -----------------------------------------------------------------

TEST_F(Resolution, AresWithOnlyASecondaryUsesItAlone)
{
    DnsServer secondary(kSecondary, answering("192.0.2.10"));
    for (const char *primary : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(primary == nullptr ? "NULL primary" : "empty primary");
        // The fill leaves no terminating zero anywhere in the buffer, so the comparison below
        // holds only if this very call wrote the whole text and its end. It also wipes the result
        // of the round before.
        memset(address_, 'x', sizeof address_);
        EXPECT_EQ(nslookup_ares(kHost, nullptr, primary, kSecondary, address_), 0);
        EXPECT_STREQ(address_, "192.0.2.10");
    }
    EXPECT_TRUE(capture_.contains("p_ns[null] s_ns[127.0.0.3]"));
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_PROGRESS, "Resolved [panel.example.test]"));
    // An ASSERT, not an EXPECT: the next line indexes the first query, which must not happen on an
    // empty list.
    ASSERT_FALSE(secondary.queries().empty());
    EXPECT_EQ(secondary.queries()[0].name, kHost);
}

// Six threads resolve at the same time, each into a buffer on its own stack. They report through
// an atomic counter, and the checks run in the test's thread once all have been joined. A single
// initialisation line in the log shows that the other five calls found the library ready.
TEST_F(Resolution, AresResolvesFromSeveralThreadsAtOnce)
{
    DnsServer server(kSecondary, answering("192.0.2.14"));
    ares_global_library_deinit(); // the threads race for the initialisation too
    std::atomic<int> resolved{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&resolved] {
            char address[VTLUTILS_DNS_ADDRESS_SIZE];
            if (nslookup_ares(kHost, nullptr, nullptr, kSecondary, address) == 0 &&
                strcmp(address, "192.0.2.14") == 0) {
                ++resolved;
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(resolved.load(), 6);
    EXPECT_EQ(capture_.count("ares_library_init(): successful"), 1u);
}

TEST_F(Resolution, AresDropsAnInvalidPrimaryAndResolvesThroughTheSecondary)
{
    DnsServer secondary(kSecondary, answering("192.0.2.11"));
    // Two ways to be no address: a first number above 255, and a host name where a numeric address
    // is expected. Either must be dropped before a query is sent.
    for (const char *primary : {"300.1.2.3", "dns.example.test"}) {
        SCOPED_TRACE(primary);
        // Without this the error line of the first round would satisfy the check in the second.
        capture_.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(nslookup_ares(kHost, nullptr, primary, kSecondary, address_), 0);
        EXPECT_STREQ(address_, "192.0.2.11");
        EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_ERROR, "Invalid address family Invalid argument"));
        // The secondary is the only server: no waiting for a first one.
        EXPECT_FALSE(capture_.contains("First dns server failed"));
        EXPECT_LT(secondsSince(start), 4.5) << "no 5 s wait for a first server";
    }
}

// The one slow test: a primary that never answers costs one query time-out.
TEST_F(Resolution, AresSilentPrimaryHandsOverToTheSecondaryWithinTheFirstAttempt)
{
    DnsServer primary(kPrimary, silent());
    DnsServer secondary(kSecondary, answering("192.0.2.12"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nslookup_ares(kHost, nullptr, kPrimary, kSecondary, address_), 0);
    const double elapsed = secondsSince(start);
    EXPECT_STREQ(address_, "192.0.2.12");
    // The limit lies half a second below the primary's time-out, which leaves room for timer
    // inaccuracy but still fails if the primary was passed over without a wait.
    EXPECT_GE(elapsed, 4.5); // the primary had its 5000 ms
    // The secondary answered in the same attempt (no second attempt logged
    // below), whatever the machine's load made of the time.
    EXPECT_TRUE(
        loggedAt(capture_, VTLLOG_LEVEL_WARNING,
                 "First dns server failed to resolve, waiting for the second dns server! (internal attempt 1)"));
    EXPECT_FALSE(capture_.contains("(internal attempt 2)"));
    EXPECT_FALSE(capture_.contains("Second dns server failed"));
    // Proves that the primary was really asked and kept silent, rather than never having been
    // reached.
    EXPECT_FALSE(primary.queries().empty());
    EXPECT_FALSE(secondary.queries().empty());
}

// A name server whose answer does not fit a datagram: over UDP it answers
// truncated (TC bit, no record), over TCP with the whole answer.
class TcpDnsServer {
  public:
    // The socket listens before the constructor returns, so a client that connects at once waits
    // in the backlog of 4 even if the thread has not reached its first poll(). A failed step is
    // recorded as a test failure, but the construction goes on.
    TcpDnsServer(const std::string &address, Bytes (*answer)(const Bytes &query)) : answer_(answer)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(VTLUTILS_DNS_PORT);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        const int on = 1;
        // Lets bind() succeed while closed connections of an earlier server on the same address
        // and port are still in TIME_WAIT.
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 4) != 0) {
            ADD_FAILURE() << "tcp " << address << ": " << strerror(errno);
        }
        if (pipe(stop_) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
        }
        // Started last, because run() uses the listening socket and the stop pipe from its first
        // line on.
        thread_ = std::thread([this] { run(); });
    }
    // The byte makes the read end of the pipe readable and so wakes run() from a poll() that has
    // no time-out. The descriptors are closed after the join; closed earlier, their numbers could
    // be reused while the thread still polls them.
    ~TcpDnsServer()
    {
        if (write(stop_[1], "x", 1) != 1) {
            ADD_FAILURE() << "cannot stop the TCP DNS server";
        }
        thread_.join();
        for (int fd : {listen_, stop_[0], stop_[1]}) {
            close(fd);
        }
    }
    // May be called while the server thread is running, since the counter is atomic.
    int answered() const { return answered_.load(); }

  private:
    // TCP is a byte stream, and one read() may bring less than was asked for, so this loops until
    // n bytes are in. An end of stream or an error before that gives false; n of 0 gives true
    // without reading.
    static bool readAll(int fd, uint8_t *data, size_t n)
    {
        for (size_t got = 0; got < n;) {
            const ssize_t r = read(fd, data + got, n - got);
            if (r <= 0) {
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // Serves one connection at a time and one query per connection, then closes it. An incomplete
    // length or query gets no answer, just the close. The loop ends on the stop byte or on a
    // poll() error.
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // The stop pipe is looked at before accept4(), so a pending connection cannot hold up
            // the destructor.
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                return;
            }
            const int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                continue;
            }
            // Over TCP each DNS message is preceded by its length in two bytes, high byte first:
            // 0x01 0x02 announces 258 bytes. The answer below gets the same kind of prefix.
            uint8_t length[2];
            Bytes query;
            if (readAll(conn, length, 2)) {
                query.resize(static_cast<size_t>(length[0] << 8 | length[1]));
                if (readAll(conn, query.data(), query.size())) {
                    Bytes reply = answer_(query);
                    Bytes framed;
                    put16(framed, static_cast<uint16_t>(reply.size()));
                    framed.insert(framed.end(), reply.begin(), reply.end());
                    // Counted before the write: the client may have the
                    // answer (and the test its verdict) before write returns.
                    ++answered_;
                    if (write(conn, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) {
                        ADD_FAILURE() << "the TCP answer was not written whole";
                    }
                }
            }
            close(conn);
        }
    }

    // A plain function pointer, so the answer must come from the query alone; a lambda with
    // captures does not fit here.
    Bytes (*answer_)(const Bytes &);
    int listen_ = -1;
    // run() polls the read end [0]; the destructor writes to the write end [1].
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<int> answered_{0};
};

// The question of a query: from the end of its header to its end.
Bytes questionOf(const Bytes &query)
{
    // A query of 12 bytes or fewer has no question. The size is tested first because otherwise the
    // start iterator would lie beyond the end.
    return query.size() > VTLUTILS_DNS_HEADER_SIZE ? Bytes(query.begin() + VTLUTILS_DNS_HEADER_SIZE, query.end())
                                                   : Bytes{};
}

// Forty address records, 192.0.2.1 to .40: far more than 512 bytes.
Bytes largeAnswer(const Bytes &query)
{
    // Each record takes 16 bytes: a 2-byte pointer to the question's name, type, class, time to
    // live and data length in 10 bytes, and a 4-byte address. Forty of them make 640 bytes, over
    // the limit of 512 even without header and question.
    std::vector<Record> records;
    for (int i = 1; i <= 40; ++i) {
        records.push_back(addressRecord(pointer(kQuestionName), "192.0.2." + std::to_string(i)));
    }
    // The reply must carry the query's id, which is in its first two bytes, high byte first: 0x12
    // 0x34 gives 0x1234. A query too short to hold one is answered with id 0.
    const uint16_t id = query.size() >= 2 ? static_cast<uint16_t>(query[0] << 8 | query[1]) : 0;
    return message(id, kReplyFlags, questionOf(query), records);
}

TEST_F(Resolution, AresResolvesAnAnswerThatNeedsTcp)
{
    // The usual reply flags with the truncation bit added, which tells the client to ask again
    // over TCP.
    constexpr uint16_t kTruncated = kReplyFlags | 0x0200;
    DnsServer udp(kPrimary, [](const Query &q) {
        return std::vector<Datagram>{{Via::Server, message(q.id, kTruncated, q.question, {})}};
    });
    // UDP and TCP have separate port spaces, so both servers can be bound to port 53 of the same
    // address.
    TcpDnsServer tcp(kPrimary, largeAnswer);
    // Checks the test's own premise. The 30 zero bytes stand for a 12-byte header and an 18-byte
    // question, so the answer has 12 + 18 + 640 = 670 bytes.
    ASSERT_GT(largeAnswer(Bytes(30, 0)).size(), 512u);
    EXPECT_EQ(nslookup_ares(kHost, nullptr, kPrimary, nullptr, address_), 0);
    EXPECT_STREQ(address_, "192.0.2.1");
    EXPECT_GE(tcp.answered(), 1);
    // The change to TCP has to happen inside the first attempt; a second attempt would mean that
    // the truncated reply was taken for a failure.
    EXPECT_FALSE(capture_.contains("(internal attempt 2)"));
}

// Asks the same server twice, first with the interface name and then with an empty one. The server
// notes the device for each query, which shows that an empty text means no binding, just like a
// null pointer, and is not passed on as an interface name.
TEST_F(Resolution, AresBindsItsQueriesToTheInterfaceWhenOneIsGiven)
{
    DnsServer server(netns::kAddress, answering("192.0.2.13"));
    EXPECT_EQ(nslookup_ares(kHost, netns::kInterface, netns::kAddress, nullptr, address_), 0);
    EXPECT_STREQ(address_, "192.0.2.13");
    EXPECT_EQ(nslookup_ares(kHost, "", netns::kAddress, nullptr, address_), 0);
    const std::vector<Query> queries = server.queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].device, netns::kInterface);
    EXPECT_EQ(queries[1].device, "");
}

TEST_F(Resolution, AresReportsAHostNoServerKnowsAfterEveryAttempt)
{
    DnsServer server(kPrimary, noSuchName());
    // Filled with 'x' so that the empty text expected below can only come from the call: on
    // failure nslookup_ares clears the output and leaves no old address behind.
    memset(address_, 'x', sizeof address_);
    EXPECT_EQ(nslookup_ares("nowhere.example.test", "lo", kPrimary, nullptr, address_), -1);
    EXPECT_STREQ(address_, "");
    // One line per attempt: the answer "no such name" does not end the attempts early, so the
    // count equals ARES_MAX_RETRY.
    EXPECT_EQ(capture_.count("DNS server could not find the host, status [Domain name not found]"),
              static_cast<size_t>(ARES_MAX_RETRY));
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_TRANSMISSION,
                         "NETWORK: fail to retrieve host ip url[nowhere.example.test], iface[lo]"));
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_ERROR, "Could not resolve [nowhere.example.test] "));

    // nslookup_ares_n repeats the whole resolution, at least once.
    capture_.clear();
    // The last argument is the number of whole resolutions. With 2 the final error is logged
    // twice; with 0, further down, it still appears once.
    EXPECT_EQ(nslookup_ares_n("nowhere.example.test", nullptr, kPrimary, nullptr, address_, 0, 2), -1);
    EXPECT_EQ(capture_.count("Could not resolve"), 2u);
    EXPECT_TRUE(
        loggedAt(capture_, VTLLOG_LEVEL_TRANSMISSION, "NETWORK: fail to retrieve host ip url[nowhere.example.test]"));
    capture_.clear();
    EXPECT_EQ(nslookup_ares_n("nowhere.example.test", nullptr, kPrimary, nullptr, address_, 0, 0), -1);
    EXPECT_EQ(capture_.count("Could not resolve"), 1u);
}

TEST_F(Resolution, AresRefusesMissingArguments)
{
    // One call per row, each returning -1. A missing host, output buffer or pair of servers is
    // logged as fatal. Servers that are given but cannot be read as addresses, as in the last row,
    // are logged as an ordinary error.
    struct Case {
        const char *host;
        const char *primary;
        const char *secondary;
        bool output;
        int level;
        const char *message;
    } cases[] = {
        {kHost, nullptr, nullptr, true, VTLLOG_LEVEL_FATAL, "bad arguments: no dns"},
        {kHost, "", "", true, VTLLOG_LEVEL_FATAL, "bad arguments: no dns"},
        {nullptr, kPrimary, nullptr, true, VTLLOG_LEVEL_FATAL, "Bad arguments"},
        {"", kPrimary, nullptr, true, VTLLOG_LEVEL_FATAL, "Bad arguments"},
        {kHost, kPrimary, nullptr, false, VTLLOG_LEVEL_FATAL, "Bad arguments"},
        {kHost, "999.0.0.1", "name.example.test", true, VTLLOG_LEVEL_ERROR, "No valid dns servers provided"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Several rows expect the same message, so a line left from the row before would hide a
        // missing one.
        capture_.clear();
        EXPECT_EQ(nslookup_ares(c.host, nullptr, c.primary, c.secondary, c.output ? address_ : nullptr), -1);
        EXPECT_TRUE(loggedAt(capture_, c.level, c.message));
    }
}

// Eight threads make 50 calls each. All 400 must return 1, while the log shows one real
// initialisation, so a call that finds the library ready reports success too.
TEST(AresLibrary, InitialisesOncePerProcessWhateverTheThreads)
{
    TempBoardRoot board;
    vtllog::Capture capture;
    // The library state belongs to the process, and an earlier test may have left it initialised;
    // the count of one below needs a released library.
    ares_global_library_deinit();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&failures] {
            for (int n = 0; n < 50; ++n) {
                if (ares_global_library_init("dnstest") != 1) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(capture.count("ares_library_init(): successful"), 1u);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, "dnstest ares_library_init(): successful"));

    // After a release the next call initialises again; untagged this time.
    ares_global_library_deinit();
    capture.clear();
    EXPECT_EQ(ares_global_library_init(nullptr), 1);
    ASSERT_EQ(capture.count("ares_library_init(): successful"), 1u);
    // With a null tag the line appears without the "dnstest" prefix that the threads' call put in
    // front of it.
    EXPECT_EQ(capture.count("dnstest"), 0u);
    // Leaves the library released, so that later tests do not depend on this one having run.
    ares_global_library_deinit();
}

// ---- NgetHostByName --------------------------------------------------------------

TEST_F(Resolution, OwnClientLeavesTheLastOfTwoAddressesBehindAnAlias)
{
    DnsServer server(kPrimary, [](const Query &q) {
        const Bytes alias = name(kAlias);
        return std::vector<Datagram>{
            {Via::Server, message(q.id, kReplyFlags, q.question,
                                  {{pointer(kQuestionName), VTLUTILS_DNS_TYPE_CNAME, alias},
                                   addressRecord(alias, "192.0.2.21"),
                                   addressRecord(alias, "192.0.2.22")},
                                  {{name("example.test"), VTLUTILS_DNS_TYPE_NS, name("ns1.example.test")}},
                                  {addressRecord(name("ns1.example.test"), "192.0.2.53")})}};
    });
    NgetHostByName(kHost, VTLUTILS_DNS_TYPE_A, kPrimary, strlen(kPrimary), address_, sizeof address_);
    EXPECT_STREQ(address_, "192.0.2.22");
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_PROGRESS, "alias name:[edge.example.test]"));
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_PROGRESS, "found ipv4 address:[192.0.2.21]"));
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_PROGRESS, "has nameserver : ns1.example.test"));
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_PROGRESS, "has IPv4 address : 192.0.2.53"));
    // Counts the records of the answer section, not the addresses: one alias and two addresses
    // make 3.
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_PROGRESS, "[3] Answers."));

    // The query: recursion desired only, one question of the asked type and
    // class 1; a final dot makes no difference.
    NgetHostByName("panel.example.test.", 2, kPrimary, strlen(kPrimary), address_, sizeof address_);
    const std::vector<Query> queries = server.queries();
    ASSERT_EQ(queries.size(), 2u);
    for (const Query &q : queries) {
        EXPECT_EQ(q.flags, VTLUTILS_DNS_FLAG_RD);
        EXPECT_EQ(q.questions, 1u);
        EXPECT_EQ(q.otherCounts, 0u);
        EXPECT_EQ(q.name, kHost);
        EXPECT_EQ(q.qclass, VTLUTILS_DNS_CLASS_IN);
    }
    EXPECT_EQ(queries[0].type, VTLUTILS_DNS_TYPE_A);
    EXPECT_EQ(queries[1].type, 2u);
}

// One query brings five datagrams: from a wrong port, from a wrong address, with a wrong id, one
// of 3 bytes that is too short for a header, and at last the right one. The client must pass over
// the first four and go on waiting. Each false reply has an address of its own, so a failure shows
// which one was taken.
TEST_F(Resolution, OwnClientTakesOnlyTheServersReplyWithTheQueryId)
{
    DnsServer server(kPrimary, [](const Query &q) {
        auto reply = [&q](uint16_t id, const char *address) {
            return message(id, kReplyFlags, q.question, {addressRecord(pointer(kQuestionName), address)});
        };
        return std::vector<Datagram>{
            {Via::OtherPort, reply(q.id, "198.18.0.1")},
            {Via::OtherAddress, reply(q.id, "198.18.0.2")},
            {Via::Server, reply(static_cast<uint16_t>(q.id + 1), "198.18.0.3")},
            {Via::Server, Bytes{0x00, 0x01, 0x02}},
            {Via::Server, reply(q.id, "192.0.2.31")},
        };
    });
    const auto start = std::chrono::steady_clock::now();
    NgetHostByName(kHost, VTLUTILS_DNS_TYPE_A, kPrimary, strlen(kPrimary), address_, sizeof address_);
    EXPECT_STREQ(address_, "192.0.2.31");
    // Exactly one reply got as far as being evaluated; the four others were dropped before that.
    EXPECT_EQ(capture_.count("[1] Answers."), 1u);
    EXPECT_LT(secondsSince(start), 15.0) << "the reply was taken, not waited out (20 s)";
}

TEST_F(Resolution, OwnClientLeavesTheOutputAloneOnAMalformedReply)
{
    // The question takes 24 bytes, 20 for the name and 4 for type and class, after a header of 12.
    // The answer therefore starts at offset 36, and its owner name is a pointer to offset 36.
    // Following it without a limit would never end.
    DnsServer server(kPrimary, [](const Query &q) {
        // The answer's owner name points at itself.
        const uint16_t ownerAt = static_cast<uint16_t>(VTLUTILS_DNS_HEADER_SIZE + q.question.size());
        return std::vector<Datagram>{
            {Via::Server, message(q.id, kReplyFlags, q.question, {addressRecord(pointer(ownerAt), "198.18.0.4")})}};
    });
    // A marker that is neither empty nor an address, so both clearing and overwriting the output
    // would be noticed.
    strcpy(address_, "untouched");
    NgetHostByName(kHost, VTLUTILS_DNS_TYPE_A, kPrimary, strlen(kPrimary), address_, sizeof address_);
    EXPECT_STREQ(address_, "untouched");
    EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_ERROR, "malformed reply from name server[127.0.0.2]"));
}

TEST_F(Resolution, OwnClientRefusesBadArgumentsWithoutAQuery)
{
    // This server would answer at once. It runs so that its empty query list at the end proves
    // that no refused call sent anything.
    DnsServer server(kPrimary, answering("198.18.0.5"));
    // Both labels are within the 63 characters that DNS allows, so the total length is the one
    // reason left to refuse this name.
    const std::string longHost = std::string(60, 'a') + "." + std::string(38, 'b'); // 99 characters
    // One character over the label limit of 63, while the whole name is short.
    const std::string longLabel = std::string(64, 'a') + ".test";
    struct Case {
        const char *host;
        const char *server;
        size_t serverLength;
        bool output;
        const char *message;
    } cases[] = {
        {nullptr, kPrimary, 9, true, "bad arguments"},
        {kHost, nullptr, 9, true, "bad arguments"},
        {kHost, kPrimary, 0, true, "bad arguments"},
        {kHost, kPrimary, 9, false, "bad arguments"},
        {longHost.c_str(), kPrimary, 9, true, "invalid hostname"},
        {longLabel.c_str(), kPrimary, 9, true, "invalid hostname"},
        {"a..test", kPrimary, 9, true, "invalid hostname"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        capture_.clear();
        NgetHostByName(c.host, VTLUTILS_DNS_TYPE_A, c.server, c.serverLength, c.output ? address_ : nullptr,
                       sizeof address_);
        EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_ERROR, c.message));
    }
    EXPECT_STREQ(address_, "");
    EXPECT_TRUE(server.queries().empty());
}

// ---- nslookup_vtl and the system resolver --------------------------------------------

TEST_F(Resolution, ChainAsksTheSecondaryWhenThePrimaryHasNoAddress)
{
    DnsServer primary(kPrimary, noSuchName());
    DnsServer secondary(kSecondary, answering("192.0.2.41"));
    EXPECT_EQ(nslookup_vtl(kHost, kPrimary, kSecondary, address_, sizeof address_), 0);
    EXPECT_STREQ(address_, "192.0.2.41");
    // One query each: a "no such name" from the primary leads straight to the secondary, without a
    // repeat.
    EXPECT_EQ(primary.queries().size(), 1u);
    EXPECT_EQ(secondary.queries().size(), 1u);
}

TEST_F(Resolution, ChainEndsWithTheSystemResolver)
{
    // A dotted text needs no name server at the end of the chain.
    DnsServer primary(kPrimary, noSuchName());
    DnsServer secondary(kSecondary, noSuchName());
    EXPECT_EQ(nslookup_vtl("192.0.2.42", kPrimary, kSecondary, address_, sizeof address_), 0);
    EXPECT_STREQ(address_, "192.0.2.42");
    // Shows that the secondary was asked before the system resolver gave the result, although the
    // host was already a dotted address.
    EXPECT_EQ(secondary.queries().size(), 1u);

    // Each round leaves out one of the four pointers (host, primary, secondary, output) and passes
    // the other three. Unlike nslookup_ares, this function accepts no missing server.
    for (int missing = 0; missing < 4; ++missing) {
        capture_.clear();
        EXPECT_EQ(nslookup_vtl(missing == 0 ? nullptr : kHost, missing == 1 ? nullptr : kPrimary,
                               missing == 2 ? nullptr : kSecondary, missing == 3 ? nullptr : address_, sizeof address_),
                  -1);
        EXPECT_TRUE(loggedAt(capture_, VTLLOG_LEVEL_ERROR, "bad arguments"));
    }
    // An output buffer of size 0 is refused as well, since not even a terminating zero would fit.
    EXPECT_EQ(nslookup_vtl(kHost, kPrimary, kSecondary, address_, 0), -1);
}

TEST(ResolveHostname, CopiesADottedAddressWithoutAsking)
{
    TempBoardRoot board;
    vtllog::Capture capture;
    char address[VTLUTILS_DNS_ADDRESS_SIZE];
    EXPECT_EQ(vtlutils_resolve_hostname("10.20.30.40", address), 0);
    EXPECT_STREQ(address, "10.20.30.40");
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, "Received valid IPv4 10.20.30.40 -> 10.20.30.40."));
    // Zero padding beyond the 16 bytes is not cut into another address.
    EXPECT_EQ(vtlutils_resolve_hostname("0010.020.030.040", address), 0);
    EXPECT_STREQ(address, "10.20.30.40");
    // A null host gives 2, not the -1 of the nslookup functions.
    EXPECT_EQ(vtlutils_resolve_hostname(nullptr, address), 2);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "Unable to continue with NULL pointer."));
}

// ---- The reply parser -------------------------------------------------------------

const Bytes kQuestion = [] {
    // In wire form the name takes 20 bytes: 1+5, 1+7 and 1+4 for the labels and a closing zero.
    // Type and class add 4, so the question has 24 bytes.
    Bytes q = name(kHost);
    put16(q, VTLUTILS_DNS_TYPE_A);
    put16(q, VTLUTILS_DNS_CLASS_IN);
    return q;
}();
// 12 + 24 = 36, the offset of the first answer in a message with this question. Must stay below
// kQuestion, because variables of one file are initialised from top to bottom.
const uint16_t kAfterQuestion = static_cast<uint16_t>(VTLUTILS_DNS_HEADER_SIZE + kQuestion.size());

TEST(DnsReplyParser, RefusesEveryReadOutsideTheReply)
{
    const Bytes good = message(7, kReplyFlags, kQuestion, {addressRecord(pointer(kQuestionName), "192.0.2.1")});
    // The A record's data length field is 10 bytes before its 4 data bytes.
    Bytes longData = good;
    // The record ends with its 4 address bytes, so size() - 5 is the low byte of the length in
    // front of them. Raised from 4 to 5, it claims one byte more than the message has.
    longData[longData.size() - 5] = 5;
    Bytes moreAnswers = good;
    // Bytes 6 and 7 of the header hold the number of answers. With 2 in the low byte the parser
    // looks for a second record where the message has ended.
    moreAnswers[7] = 2;
    // The two top bits of a length byte give its kind: 00 is a plain label and 11 a pointer. 0x40
    // has 01, which is neither.
    Bytes label64 = message(7, kReplyFlags, {}, {{Bytes{0x40, 0}, 1, ipv4("1.1.1.1")}});
    Bytes longName; // 5 labels of 63: 320 bytes on the wire
    // Each label has the allowed 63 characters, so the name can be refused for its total length
    // alone.
    for (int i = 0; i < 5; ++i) {
        longName.push_back(63);
        longName.insert(longName.end(), 63, 'a');
    }
    longName.push_back(0);

    // Each row breaks one rule. The forward pointer at offset 36 leads to 38, the first byte after
    // itself. The ring is a label 'a' at offset 12 whose pointer goes back to 12, so the name
    // would grow without end. The cut pointer is the first of its two bytes, directly after a
    // 12-byte header.
    struct Case {
        const char *what;
        Bytes reply;
    } cases[] = {
        {"short header", Bytes(good.begin(), good.begin() + 11)},
        {"cut record", Bytes(good.begin(), good.end() - 1)},
        {"data length past the end", longData},
        {"more answers than records", moreAnswers},
        {"pointer to itself", message(7, kReplyFlags, kQuestion, {addressRecord(pointer(kAfterQuestion), "1.1.1.1")})},
        {"forward pointer",
         message(7, kReplyFlags, kQuestion, {addressRecord(pointer(kAfterQuestion + 2), "1.1.1.1")})},
        {"pointers in a ring",
         message(7, kReplyFlags, {}, {{Bytes{1, 'a', 0xC0, 12}, 1, ipv4("1.1.1.1")}})}, // 'a' then back to 12
        {"pointer cut", Bytes{0, 7, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"reserved label type", label64},
        {"name over 255 bytes", message(7, kReplyFlags, {}, {{longName, 1, ipv4("1.1.1.1")}})},
    };
    auto reply = std::make_unique<vtlutils_dnsReply_s>();
    // The unchanged message has to be accepted first; otherwise the refusals below could have a
    // cause common to all of them.
    ASSERT_TRUE(vtlutils_dnsParseReply(good.data(), good.size(), reply.get()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap copy, so that any read past the end is seen.
        const Bytes copy = c.reply;
        EXPECT_FALSE(vtlutils_dnsParseReply(copy.data(), copy.size(), reply.get()));
    }
}

TEST(DnsReplyParser, KeepsTwentyRecordsPerSectionAndCutsLongData)
{
    // The answer section gets 27 records: 25 addresses, then two with more data than the parser
    // keeps. An authority record follows, which can be read correctly only if all 27 were stepped
    // over by their full length on the wire.
    std::vector<Record> answers;
    for (int i = 1; i <= 25; ++i) {
        answers.push_back(addressRecord(pointer(kQuestionName), "10.0.0." + std::to_string(i)));
    }
    answers.push_back({pointer(kQuestionName), 16, Bytes(2000, 'x')}); // a long TXT record
    answers.push_back({pointer(kQuestionName), 1, Bytes(1100, 1)});    // an address record of 1100 bytes
    const Bytes reply =
        message(7, kReplyFlags, kQuestion, answers, {{name("example.test"), 2, name("ns1.example.test")}});

    auto parsed = std::make_unique<vtlutils_dnsReply_s>();
    ASSERT_TRUE(vtlutils_dnsParseReply(reply.data(), reply.size(), parsed.get()));
    // answerCount is the number in the header, answersKept the number of filled entries. Code that
    // walks the table has to stop at answersKept, here 20.
    EXPECT_EQ(parsed->answerCount, 27u);
    EXPECT_EQ(parsed->answersKept, 20u);
    char address[VTLUTILS_DNS_ADDRESS_SIZE];
    // Index 19 is the twentieth record; its address .20 shows that the first records are kept, in
    // their order.
    ASSERT_TRUE(vtlutils_dnsRecordAddress(&parsed->answers[19], address));
    EXPECT_STREQ(address, "10.0.0.20");
    EXPECT_STREQ(parsed->answers[0].name, kHost);
    // The records past the table were read over: the next section is intact.
    ASSERT_EQ(parsed->authoritiesKept, 1u);
    EXPECT_STREQ(parsed->authorities[0].name, "example.test");
    EXPECT_STREQ(reinterpret_cast<const char *>(parsed->authorities[0].data), "ns1.example.test");

    // Long data is cut at 1024 bytes; such an address record is no address.
    const Bytes longRecords = message(7, kReplyFlags, kQuestion, {answers[26], answers[25]});
    // The two long records are sent again in front, since behind 25 others they did not get into
    // the table. The address record now comes first: its 1100 bytes are cut to 1024, which is not
    // the 4 bytes of an IPv4 address.
    ASSERT_TRUE(vtlutils_dnsParseReply(longRecords.data(), longRecords.size(), parsed.get()));
    EXPECT_EQ(parsed->answers[0].dataLength, VTLUTILS_DNS_MAX_DATA);
    EXPECT_FALSE(vtlutils_dnsRecordAddress(&parsed->answers[0], address));
    // Data that holds no name is kept as an empty text.
    EXPECT_EQ(parsed->answers[1].dataLength, 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(parsed->answers[1].data), "");
}

// ---- write_permanent_dns ------------------------------------------------------------

// First of its kind: a process keeps its mapping of the shared area for life.
TEST(PermanentDnsNoSharedArea, IsRefused)
{
    TempBoardRoot board;
    // The folder is there, so the refusal below can only come from the missing shared area.
    ASSERT_EQ(mkdir(board.path("/data").c_str(), 0755), 0);
    EXPECT_EQ(write_permanent_dns(), 2);
    struct stat st {};
    EXPECT_NE(stat(board.path(VTLUTILS_PERMANENT_DNS_PATH).c_str(), &st), 0);
}

// Gives each test a board root with a /data folder and a shared area whose server table is all
// zero. set() fills one entry of that table, write_permanent_dns() reads the table, and file()
// returns what was written.
class PermanentDns : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(board_.path("/data").c_str(), 0755), 0);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm_ = getSharedMemoryWritable();
        ASSERT_NE(shm_, nullptr);
        // The mapping lasts as long as the process, so entries set by an earlier test would
        // otherwise show up in this one.
        memset(shm_->noDBParameters._dnsServers, 0, sizeof shm_->noDBParameters._dnsServers);
    }
    void set(uint32_t interfaceIndex, int which, const char *text)
    {
        // Copies at most one byte less than the entry holds. The last byte keeps the zero from
        // SetUp(), so even a text that is too long stays terminated.
        strncpy(shm_->noDBParameters._dnsServers[interfaceIndex][which], text, NODB_DNS_SERVER_SIZE - 1);
    }
    std::string file() const { return readFile(board_.path(VTLUTILS_PERMANENT_DNS_PATH)); }

    TempBoardRoot board_;
    shared_memory_s *shm_ = nullptr;
};

TEST_F(PermanentDns, ListsTheServersEthernetWifiCellularSkippingShortTexts)
{
    board_.writeFile(VTLUTILS_PERMANENT_DNS_PATH, "nameserver 203.0.113.99\n");
    set(NODB_DNS_LTE, 0, "10.3.0.1");
    set(NODB_DNS_LTE, 1, "123456"); // 6 characters: no server
    set(NODB_DNS_WIFI, 0, "10.2.0.1");
    set(NODB_DNS_WIFI, 1, "1.2.3.4");
    set(NODB_DNS_ETH, 1, "2001:db8::53");
    EXPECT_EQ(write_permanent_dns(), 0);
    EXPECT_EQ(file(), "nameserver 2001:db8::53\n"
                      "nameserver 10.2.0.1\n"
                      "nameserver 1.2.3.4\n"
                      "nameserver 10.3.0.1\n");
    struct stat st {};
    ASSERT_EQ(stat(board_.path(VTLUTILS_PERMANENT_DNS_PATH).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    set(NODB_DNS_ETH, 0, "10.1.0.1");
    EXPECT_EQ(write_permanent_dns(), 0);
    // rfind() with position 0 tests whether the file begins with this text. The first Ethernet
    // entry comes before the second, although it was set later.
    EXPECT_EQ(file().rfind("nameserver 10.1.0.1\nnameserver 2001:db8::53\n", 0), 0u);
}

TEST_F(PermanentDns, SixEmptyTextsGiveAnEmptyFile)
{
    // With no server to list, the old line must still go: the file is emptied, not left as it was.
    board_.writeFile(VTLUTILS_PERMANENT_DNS_PATH, "nameserver 203.0.113.99\n");
    EXPECT_EQ(write_permanent_dns(), 0);
    struct stat st {};
    ASSERT_EQ(stat(board_.path(VTLUTILS_PERMANENT_DNS_PATH).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(PermanentDns, ATextCannotAddLinesToTheFile)
{
    vtllog::Capture capture;
    set(NODB_DNS_ETH, 0, "10.1.0.1\noptions debug");
    set(NODB_DNS_ETH, 1, "10.1.0.2");
    EXPECT_EQ(write_permanent_dns(), 0);
    // The text with the line break is dropped as a whole. Its first line alone would look like a
    // good address, but it is not used, and the entry after it is still written.
    EXPECT_EQ(file(), "nameserver 10.1.0.2\n");
    EXPECT_TRUE(capture.contains("DNS server text with a blank or control character skipped"));
}

TEST_F(PermanentDns, NoFolderMeansNothingWritten)
{
    set(NODB_DNS_ETH, 0, "10.1.0.1");
    // Puts a plain file where the folder was, so that nothing can be created below it, whatever
    // rights the test runs with. The return value is 0 here too; that nothing was written shows in
    // the unchanged file.
    ASSERT_EQ(rmdir(board_.path("/data").c_str()), 0);
    board_.writeFile("/data", "not a folder");
    EXPECT_EQ(write_permanent_dns(), 0);
    EXPECT_EQ(readFile(board_.path("/data")), "not a folder");
}

} // namespace
