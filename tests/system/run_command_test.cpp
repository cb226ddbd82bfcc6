// The README's run step as a person runs it: the panel starts on a fresh
// board, upkeepd boots it, and Ctrl-C or SIGTERM ends it with nothing left
// behind. Two whole boards run side by side.
#include "ChildProcess.h"
#include "TestUtil.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string field(const std::string &output, const std::string &label)
{
    std::smatch match;
    const std::regex line(label + R"(:\s+(\S+))");
    return std::regex_search(output, match, line) ? match[1].str() : std::string();
}

bool listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

bool anyShmWithPrefix(const std::string &prefix)
{
    for (const auto &entry : fs::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename();
        if (name.rfind(prefix, 0) == 0 || name.rfind("sem." + prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(RunCommand, TwoBoardsBootSideBySideAndLeaveNothingBehind)
{
    // setsid: the run gets a process group of its own, as in a terminal.
    std::vector<std::unique_ptr<paneltest::ChildProcess>> runs;
    for (int board = 0; board < 2; ++board) {
        runs.push_back(std::make_unique<paneltest::ChildProcess>(
            "/usr/bin/setsid", std::vector<std::string>{"bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR}));
    }
    struct Board {
        std::string root, prefix;
        int port;
    };
    std::vector<Board> boards;
    for (auto &run : runs) {
        ASSERT_TRUE(run->waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", std::chrono::seconds(60)))
            << run->output();
        EXPECT_TRUE(run->waitForOutput("get_rule_state\tPOST_INIT_LOAD\t0 state 3")) << run->output();
        EXPECT_TRUE(run->waitForOutput("Process/ALL sender=sysmgr command=4 topicId=0 length=4")) << run->output();
        // Each board's queues are charged to a user of its own: two whole
        // boards fit side by side.
        EXPECT_TRUE(run->waitForOutput("journal  MESSENGER\tready\tMESSENGER\t0")) << run->output();
        const std::string output = run->output();
        boards.push_back({field(output, "Board root"), field(output, "IPC prefix"),
                          std::stoi(field(output, "Broker").substr(std::string("127.0.0.1:").size()))});
    }
    // filestored waits for requests; the board has no certificate for it.
    for (const Board &b : boards) {
        const std::string log = b.root + "/customapps/logs/log4cplus_filestored.log";
        EXPECT_TRUE(paneltest::waitUntil([&] {
            const std::string text = paneltest::readFile(log);
            return text.find("Initialization successful") != std::string::npos &&
                   text.find("KEY certificate is missing") != std::string::npos;
        })) << paneltest::readFile(log);
    }
    EXPECT_NE(boards[0].root, boards[1].root);
    EXPECT_NE(boards[0].prefix, boards[1].prefix);
    EXPECT_NE(boards[0].port, boards[1].port);

    // Ctrl-C (SIGINT to the whole foreground group) ends the first; SIGTERM
    // to the command alone ends the second just as well.
    ASSERT_EQ(kill(-runs[0]->pid(), SIGINT), 0);
    ASSERT_EQ(kill(runs[1]->pid(), SIGTERM), 0);
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(runs[i]->wait(std::chrono::seconds(40))) << runs[i]->output();
        EXPECT_EQ(runs[i]->exitCode(), 0) << runs[i]->output();
        EXPECT_NE(runs[i]->output().find("panel-board: stopped"), std::string::npos);
        EXPECT_FALSE(fs::exists(boards[i].root)) << boards[i].root;
        EXPECT_FALSE(anyShmWithPrefix(boards[i].prefix)) << boards[i].prefix;
        EXPECT_FALSE(listening(boards[i].port)) << boards[i].port;
        EXPECT_TRUE(paneltest::waitUntil([&] { return paneltest::boardProcesses(boards[i].root).empty(); },
                                         std::chrono::seconds(10)));
    }
}

} // namespace
