#include "FileLockHolder.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_testing.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "vtllog_capture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using paneltest::readFile;

std::vector<std::string> linesWith(const std::string &content, const std::string &marker)
{
    std::vector<std::string> out;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(marker) != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

// The texts from the marker on of the lines that hold it, in order.
std::vector<std::string> textsAfter(const std::string &content, const std::string &marker)
{
    std::vector<std::string> texts;
    for (const std::string &line : linesWith(content, marker)) {
        texts.push_back(line.substr(line.find(marker)));
    }
    return texts;
}

// A line that another program appends to the file, as its own logging does.
void appendAsAnotherProgram(const fs::path &file, const std::string &line)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
}

// The file's lines that are not blank (a fill's padding, a piece of a line
// blanked), each of which must be one whole line: one time stamp, at its
// start.
std::vector<std::string> linesNotWhole(const fs::path &file)
{
    static const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    std::vector<std::string> torn;
    std::istringstream in(readFile(file.string()));
    std::string line;
    while (std::getline(in, line)) {
        const auto stamps =
            std::distance(std::sregex_iterator(line.begin(), line.end(), stamp), std::sregex_iterator());
        std::smatch first;
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        if (!blank && (stamps != 1 || !std::regex_search(line, first, stamp) || first.position(0) != 0)) {
            torn.push_back(line);
        }
    }
    return torn;
}

// A temporary board root for the test; logging is started in it.
class VtllogFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vtllog_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        env_.emplace(BOARDENV_ROOT_VAR, root_.string());
        ASSERT_EQ(vtllog_init("VTLTEST12"), 0);
        ASSERT_EQ(vtllog_setSeverity("DEBUG"), 0);
    }

    void TearDown() override
    {
        vtllog_setSeverity("DEBUG");
        env_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path debugLog() const
    {
        return root_ / "customapps/logs" / (std::string("log4cplus_") + program_invocation_short_name + ".log");
    }
    fs::path eventLog() const { return root_ / "customapps/logs/system_events.log"; }

    fs::path root_;
    std::optional<paneltest::ScopedEnv> env_;
};

TEST(VtllogSeverity, NamesMapToThresholds)
{
    const struct {
        const char *name;
        int level;
    } cases[] = {
        {"CTRACE", 0},     {"TRACE", 10000}, {"DEBUG", 20000}, {"VIDEO", 30000}, {"INFO", 40000}, {"WARN", 50000},
        {"SYSTEM", 60000}, {"ERROR", 70000}, {"FATAL", 80000}, {"debug", -1},    {"", -1},        {"WARNING", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vtllog_severityLevel(c.name), c.level) << c.name;
    }
    EXPECT_EQ(vtllog_severityLevel(nullptr), -1);

    ASSERT_EQ(vtllog_setSeverity("ERROR"), 0);
    EXPECT_EQ(vtllog_threshold(), 70000);
    EXPECT_EQ(vtllog_setSeverity("Loud"), -1);
    EXPECT_EQ(vtllog_threshold(), 70000) << "an unknown name leaves the threshold";
    ASSERT_EQ(vtllog_setSeverity("DEBUG"), 0);
}

TEST_F(VtllogFiles, LineCarriesModulePositionAndText)
{
    vtllog::Capture capture;
    const int line = __LINE__ + 1;
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "door %d open\n", 7);
    vtllog_printf("plain %s", "notable");

    const std::string content = readFile(debugLog());
    std::vector<std::string> found = linesWith(content, "door 7 open");
    ASSERT_EQ(found.size(), 1u) << content;
    // time stamp, module (cut to 7), level name, file:line function, text; no trailing line feed kept
    std::regex shape("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} VTLTEST WARN vtllog_test\\.cpp:" +
                     std::to_string(line) + " TestBody: door 7 open$");
    EXPECT_TRUE(std::regex_match(found[0], shape)) << found[0];
    found = linesWith(content, "plain notable");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("VTLTEST INFO plain notable"), std::string::npos) << found[0];

    ASSERT_EQ(capture.count("door 7 open"), 1u);
    EXPECT_EQ(capture.lines()[0].level, VTLLOG_LEVEL_WARNING);
    EXPECT_EQ(capture.lines()[0].kind, VTLLOG_KIND_LINE);
}

TEST_F(VtllogFiles, ThresholdFiltersFileButNotCapture)
{
    vtllog::Capture capture;
    ASSERT_EQ(vtllog_setSeverity("WARN"), 0);
    vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "below-threshold line");
    vtllog_printf_level(VTLLOG_LEVEL_WARNING, "at-threshold line");
    vtllog_printf_level(VTLLOG_LEVEL_ERROR, "above-threshold line");
    vtllog_printf("plain-printf line"); // 40000

    const std::string content = readFile(debugLog());
    EXPECT_EQ(content.find("below-threshold"), std::string::npos);
    EXPECT_EQ(content.find("plain-printf"), std::string::npos);
    EXPECT_NE(content.find("at-threshold"), std::string::npos);
    EXPECT_NE(content.find("above-threshold"), std::string::npos);
    for (const char *text : {"below-threshold", "at-threshold", "above-threshold", "plain-printf"}) {
        EXPECT_TRUE(capture.contains(text)) << text;
    }
}

TEST_F(VtllogFiles, LengthLimitAndNoLimit)
{
    vtllog::Capture capture;
    const std::string longText(5000, 'x');
    vtllog_printf_extend(VTLLOG_LEVEL_NOTABLE, "L%s", __FILE__, __func__, __LINE__, longText.c_str());
    vtllog_printf("P%s", longText.c_str());
    vtllog_printf_noLimit(VTLLOG_LEVEL_DETAIL, "N%s", longText.c_str());

    ASSERT_EQ(capture.size(), 3u);
    const std::vector<vtllog::CapturedLine> lines = capture.lines();
    const std::string cut = "L" + std::string(VTLLOG_LINE_MAX - 1, 'x');
    ASSERT_GE(lines[0].text.size(), cut.size());
    EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - cut.size()), cut) << "text cut to VTLLOG_LINE_MAX";
    EXPECT_EQ(lines[0].text.find(cut + "x"), std::string::npos);
    EXPECT_EQ(lines[1].text.find("P" + std::string(VTLLOG_LINE_MAX, 'x')), std::string::npos);
    EXPECT_NE(lines[2].text.find("N" + longText), std::string::npos) << "noLimit keeps the whole text";
    EXPECT_NE(readFile(debugLog()).find("N" + longText), std::string::npos);
}

TEST_F(VtllogFiles, TransmissionLineIsMarked)
{
    vtllog::Capture capture;
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "VERSION %s\n", "1.2.3");
    std::vector<std::string> found = linesWith(readFile(debugLog()), "VERSION 1.2.3");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("SYSTEM [TRANSMISSION] VERSION 1.2.3"), std::string::npos) << found[0];
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, VTLLOG_LEVEL_TRANSMISSION);
}

TEST_F(VtllogFiles, MemshowDumpsHexAndText)
{
    vtllog::Capture capture;
    const unsigned char data[20] = {'A', 'B', 0x00, 0xFF, 0x10, 'z'};
    VTLLOG_MEMSHOW(data, sizeof data);
    EXPECT_TRUE(capture.contains("20 bytes"));
    EXPECT_TRUE(capture.contains("0000: 41 42 00 FF 10 7A 00"));
    EXPECT_TRUE(capture.contains("|AB...z"));
    EXPECT_TRUE(capture.contains("0010: 00 00 00 00"));
    for (const vtllog::CapturedLine &l : capture.lines()) {
        EXPECT_EQ(l.level, VTLLOG_LEVEL_PROGRESS);
    }
}

TEST_F(VtllogFiles, SystemEventsGoToTheirFileWithCategory)
{
    vtllog::Capture capture;
    ASSERT_EQ(vtllog_setSeverity("FATAL"), 0); // records do not depend on the threshold
    EXPECT_EQ(LOG_system_event(14, "SOCKET OPEN: Server [ 10.0.0.1 ] Port [ 443 ] Name [ NONAME ]"), 0);
    EXPECT_EQ(LOG_system_event_CS(36, "RadioTech:=[LTE]"), 0);
    EXPECT_EQ(LOG_system_event(1, nullptr), -1);

    const std::string events = readFile(eventLog());
    EXPECT_NE(events.find("[14] SOCKET OPEN: Server [ 10.0.0.1 ] Port [ 443 ] Name [ NONAME ]"), std::string::npos)
        << events;
    EXPECT_NE(events.find("[36] RadioTech:=[LTE]"), std::string::npos) << events;
    EXPECT_EQ(readFile(debugLog()).find("SOCKET OPEN"), std::string::npos);

    ASSERT_EQ(capture.count("", VTLLOG_KIND_SYSTEM_EVENT), 2u);
    EXPECT_EQ(capture.lines()[0].level, 14);
}

// A file past its size goes to its first backup and a new file takes the
// next lines; nothing is lost on the way.
TEST_F(VtllogFiles, AFilePastItsSizeRollsOverToItsBackup)
{
    const std::string filler(1000, 'r');
    const int count = 600; // about 600 KiB: past the events file's 512 KiB
    for (int i = 0; i < count; ++i) {
        LOG_system_event(3, ("roll " + std::to_string(i) + " " + filler).c_str());
    }
    const fs::path backup = eventLog().string() + ".1";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_LE(fs::file_size(eventLog()), 512u * 1024u + 2048u);
    const size_t lines =
        linesWith(readFile(backup.string()), "roll ").size() + linesWith(readFile(eventLog().string()), "roll ").size();
    EXPECT_EQ(lines, static_cast<size_t>(count));
    EXPECT_EQ(linesWith(readFile(eventLog().string()), "roll " + std::to_string(count - 1) + " ").size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(eventLog().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(VtllogFiles, RateLimitPerIdFollowsBoardClock)
{
    board::ManualClock clock;
    board::ScopedClock useClock(clock);
    vtllog::Capture capture;

    for (int i = 0; i < VTLLOG_SYSEVENT_LIMIT_COUNT; ++i) {
        EXPECT_EQ(limited_log_system_event(11, 1, ("arm " + std::to_string(i)).c_str()), 0) << i;
        clock.advance(1000);
    }
    EXPECT_EQ(limited_log_system_event(11, 1, "arm dropped"), 1);
    EXPECT_EQ(limited_log_system_event(12, 1, "disarm other id"), 0) << "limits are kept per limitId";

    // The window slides: once the first record is a full window old, one more fits.
    clock.advance(VTLLOG_SYSEVENT_LIMIT_WINDOW_S * 1000 - VTLLOG_SYSEVENT_LIMIT_COUNT * 1000 - 1);
    EXPECT_EQ(limited_log_system_event(11, 1, "still dropped"), 1);
    clock.advance(1);
    EXPECT_EQ(limited_log_system_event(11, 1, "arm again"), 0);
    EXPECT_EQ(limited_log_system_event(11, 1, "and dropped again"), 1);

    EXPECT_FALSE(capture.contains("dropped"));
    EXPECT_TRUE(capture.contains("arm again"));
    const std::string events = readFile(eventLog());
    EXPECT_NE(events.find("arm 9"), std::string::npos);
    EXPECT_EQ(events.find("dropped"), std::string::npos);
}

TEST_F(VtllogFiles, ConcurrentLinesStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    vtllog::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string payload(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "conc t%d i%d %s end", t, i, payload.c_str());
                if (i % 50 == 0) {
                    LOG_system_event(4, "conc event");
                }
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    const std::vector<std::string> found = linesWith(readFile(debugLog()), " conc t");
    ASSERT_EQ(found.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(
        "^\\S+ \\S+ VTLTEST INFO vtllog_test\\.cpp:\\d+ operator\\(\\): conc t(\\d) i\\d+ ([a-h])\\2{99} end$");
    for (const std::string &line : found) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a') << line;
    }
    EXPECT_EQ(capture.count("conc t", VTLLOG_KIND_LINE), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(linesWith(readFile(eventLog()), "conc event").size(), static_cast<size_t>(kThreads * 4));
}

// Every program writes system_events.log, and each rolls it over under its
// lock. A program that is stopped or stalled while it holds the lock holds
// no one's line: the records return and land in the file while it holds,
// and the roll-over they make due waits for the lock, within a short bound
// each time, until the first record after the hold.
TEST_F(VtllogFiles, AProcessHoldingTheFilesLockHoldsNoLineAndTheRollOverWaitsForIt)
{
    LOG_system_event(3, "held: before the hold");
    const std::string filler(1000, 'h');
    constexpr int kWhileHeld = 600; // about 600 KiB: past the file's 512 KiB
    paneltest::FileLockHolder holder(eventLog(), 4000);
    ASSERT_TRUE(holder.hold());
    for (int i = 0; i < kWhileHeld; ++i) {
        LOG_system_event(3, ("held: " + std::to_string(i) + " " + filler).c_str());
    }
    const bool returnedWhileHeld = !holder.released();
    const size_t inTheFileWhileHeld = linesWith(readFile(eventLog()), "held: ").size();
    const bool rolledWhileHeld = fs::exists(eventLog().string() + ".1");
    holder.release();
    LOG_system_event(3, "held: the first after the hold");
    LOG_system_event(3, "held: the second after the hold");

    EXPECT_TRUE(returnedWhileHeld) << "the records waited for the lock";
    EXPECT_EQ(inTheFileWhileHeld, static_cast<size_t>(1 + kWhileHeld));
    EXPECT_FALSE(rolledWhileHeld) << "rolled over under another process's lock";
    std::vector<std::string> texts;
    for (const std::string &line : linesWith(readFile(eventLog().string() + ".1"), "[3] held: ")) {
        texts.push_back(line.substr(line.find("held: "), 9));
    }
    ASSERT_EQ(texts.size(), static_cast<size_t>(kWhileHeld + 2));
    EXPECT_EQ(texts.front(), "held: bef");
    EXPECT_EQ(texts.back(), "held: the");
    EXPECT_EQ(textsAfter(readFile(eventLog()), "held: "), std::vector<std::string>{"held: the second after the hold"});
}

// Writer processes of system_events.log, each with vtllog of its own (its
// file descriptors and locks), that write records when told.
class EventWriters {
  public:
    EventWriters(const fs::path &root, int count)
    {
        for (int k = 0; k < count; ++k) {
            Writer w;
            if (pipe2(w.orders, O_CLOEXEC) != 0 || pipe2(w.answers, O_CLOEXEC) != 0) {
                return;
            }
            w.pid = fork();
            if (w.pid == 0) {
                // The other writers' orders end when this test closes them.
                for (const Writer &other : writers_) {
                    ::close(other.orders[1]);
                    ::close(other.answers[0]);
                }
                run(root, k, w);
            }
            ::close(w.orders[0]);
            ::close(w.answers[1]);
            if (w.pid < 0) {
                ::close(w.orders[1]);
                ::close(w.answers[0]);
                return;
            }
            writers_.push_back(w);
        }
    }
    ~EventWriters()
    {
        for (Writer &w : writers_) {
            ::close(w.orders[1]);
            waitpid(w.pid, nullptr, 0);
            ::close(w.answers[0]);
        }
    }
    EventWriters(const EventWriters &) = delete;
    EventWriters &operator=(const EventWriters &) = delete;

    size_t size() const { return writers_.size(); }

    // Writer k writes its next n records; true once it did.
    bool write(size_t k, int n)
    {
        char done = 0;
        return ::write(writers_[k].orders[1], &n, sizeof n) == sizeof n &&
               ::read(writers_[k].answers[0], &done, 1) == 1;
    }

    static std::string record(int k, int i) { return "rec W" + std::to_string(k) + " " + std::to_string(i) + " "; }

  private:
    struct Writer {
        pid_t pid = -1;
        int orders[2] = {-1, -1};
        int answers[2] = {-1, -1};
    };

    [[noreturn]] static void run(const fs::path &root, int k, const Writer &w)
    {
        ::close(w.orders[1]);
        ::close(w.answers[0]);
        setenv(BOARDENV_ROOT_VAR, root.c_str(), 1);
        boardenv_reload();
        vtllog_init(("WRITER" + std::to_string(k)).c_str());
        const std::string filler(340, static_cast<char>('a' + k));
        int next = 0;
        int n = 0;
        while (::read(w.orders[0], &n, sizeof n) == sizeof n) {
            for (int i = 0; i < n; ++i, ++next) {
                LOG_system_event(3, (record(k, next) + filler).c_str());
            }
            if (::write(w.answers[1], "d", 1) != 1) {
                break;
            }
        }
        _exit(0);
    }

    std::vector<Writer> writers_;
};

// Several programs write system_events.log past its size in turns: each
// rolls it over only when the file at the name is past its size, and one
// whose file another rolled over opens the name again. Every record is in
// the file or its two backups, once, in each writer's order, as long as they
// fit in the room the backups give.
TEST_F(VtllogFiles, RecordsOfSeveralProcessesRollingInTurnsAreAllKept)
{
    constexpr int kWriters = 3;
    constexpr int kTurns = 20;
    constexpr int kPerTurn = 50; // about 400 bytes each: 1.2 MB in all, two roll-overs
    LOG_system_event(3, "opens the file before the writers");
    {
        EventWriters writers(root_, kWriters);
        ASSERT_EQ(writers.size(), static_cast<size_t>(kWriters));
        for (int turn = 0; turn < kTurns; ++turn) {
            for (size_t k = 0; k < writers.size(); ++k) {
                ASSERT_TRUE(writers.write(k, kPerTurn)) << "writer " << k << " turn " << turn;
            }
        }
    }
    LOG_system_event(3, "after the writers");

    const std::string all =
        readFile(eventLog().string() + ".2") + readFile(eventLog().string() + ".1") + readFile(eventLog().string());
    for (int k = 0; k < kWriters; ++k) {
        const std::vector<std::string> found = linesWith(all, " rec W" + std::to_string(k) + " ");
        ASSERT_EQ(found.size(), static_cast<size_t>(kTurns * kPerTurn)) << "writer " << k;
        for (size_t i = 0; i < found.size(); ++i) {
            ASSERT_NE(found[i].find(EventWriters::record(k, static_cast<int>(i))), std::string::npos)
                << "writer " << k << " record " << i << ": " << found[i];
        }
    }
    EXPECT_EQ(linesWith(all, "opens the file before the writers").size(), 1u);
    EXPECT_EQ(linesWith(readFile(eventLog()), "after the writers").size(), 1u);
    EXPECT_FALSE(fs::exists(eventLog().string() + ".3"));
    for (const char *suffix : {"", ".1", ".2"}) {
        // Past the size by the line that rolled it, and each line another
        // writer wrote to it after the roll-over, blanked there.
        EXPECT_LE(fs::file_size(eventLog().string() + suffix), 512u * 1024u + (kWriters + 2) * 1024u) << suffix;
    }
}

// Each write(2) of a line goes to the step of its turn while this is
// installed (the first write to the first step); a step answers as write(2)
// would. The writes after the last step are write(2)'s.
class WriteSteps {
  public:
    using Step = std::function<ssize_t(int fd, const char *bytes, size_t length)>;

    explicit WriteSteps(std::vector<Step> steps) : steps_(std::move(steps))
    {
        vtllog_testSetWriteHook(&WriteSteps::hook, this);
    }
    ~WriteSteps() { vtllog_testSetWriteHook(nullptr, nullptr); }
    WriteSteps(const WriteSteps &) = delete;
    WriteSteps &operator=(const WriteSteps &) = delete;

    size_t calls() const { return calls_; }

    // The file takes at most n bytes of the write (a nearly full file system).
    static Step takes(size_t n)
    {
        return [n](int fd, const char *bytes, size_t length) { return ::write(fd, bytes, std::min(n, length)); };
    }
    // The file takes nothing (a full file system).
    static Step refuses()
    {
        return [](int, const char *, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
    }

  private:
    static ssize_t hook(void *context, int fd, const void *bytes, size_t length)
    {
        WriteSteps &self = *static_cast<WriteSteps *>(context);
        const size_t turn = self.calls_++;
        return turn < self.steps_.size() ? self.steps_[turn](fd, static_cast<const char *>(bytes), length)
                                         : ::write(fd, bytes, length);
    }

    std::vector<Step> steps_;
    size_t calls_ = 0; // under the library's lock, as the hook's calls
};

// A record system_events.log takes in pieces, with another program's record
// between two of them (a nearly full file system that has room again
// meanwhile), or whose rest it refuses after two pieces, leaves no piece of
// itself: each is blanked where it went, the other program's record stays
// whole, and the record lands whole and once before the next one. Pieces
// that follow one another are the record.
TEST_F(VtllogFiles, ARecordTakenInPiecesIsBlankedPieceByPieceWhereItWent)
{
    using Step = WriteSteps::Step;
    // Another program appends its record, then the write goes on.
    const auto afterAnotherProgram = [this](const std::string &record, Step next) -> Step {
        return [this, record, next](int fd, const char *bytes, size_t length) {
            appendAsAnotherProgram(eventLog(), record);
            return next(fd, bytes, length);
        };
    };
    struct Row {
        const char *what;
        bool between;     // another program's record after the first piece
        bool restRefused; // a second piece of 10 bytes, then the file refuses the rest
    };
    for (const Row &row : {Row{"the pieces one after the other", false, false},
                           Row{"another record between, the rest refused", true, true},
                           Row{"another record between, the rest taken", true, false}}) {
        SCOPED_TRACE(row.what);
        const std::string mark = std::string(row.what) + ": ";
        const Step second = WriteSteps::takes(row.restRefused ? 10 : SIZE_MAX);
        std::vector<Step> steps{WriteSteps::takes(20)};
        steps.push_back(
            row.between
                ? afterAnotherProgram("2026-12-25 00:43:53.141 OTHER EVENT [3] " + mark + "another program\n", second)
                : second);
        if (row.restRefused) {
            steps.push_back(WriteSteps::refuses());
        }
        {
            WriteSteps installed(std::move(steps));
            LOG_system_event(3, (mark + "the record").c_str());
        }
        LOG_system_event(3, (mark + "the next record").c_str());

        std::vector<std::string> expected{mark + "the record", mark + "the next record"};
        if (row.between) {
            expected.insert(expected.begin(), mark + "another program");
        }
        EXPECT_EQ(textsAfter(readFile(eventLog()), mark), expected);
        EXPECT_EQ(linesNotWhole(eventLog()), std::vector<std::string>{});
    }
}

// A record that meets, at each of its three tries, a file another program
// rolled over just before the write (the file at the name past its size
// again each time) is not lost: blanked in each, it is kept and lands whole
// before the next record in the file at the name.
TEST_F(VtllogFiles, ARecordThatMeetsARolledFileAtEachTryIsKept)
{
    const auto rolledFirst = [this](int n) -> WriteSteps::Step {
        return [this, n](int fd, const char *bytes, size_t length) -> ssize_t {
            // The file this write goes to is past its size (a sparse one), and
            // the other program moves it away and makes the name's file anew.
            const std::string rolled = eventLog().string() + ".rolled" + std::to_string(n);
            if (ftruncate(fd, 2 * 1024 * 1024) != 0 || ::rename(eventLog().c_str(), rolled.c_str()) != 0) {
                return -1;
            }
            const int fresh = ::open(eventLog().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
            if (fresh < 0) {
                return -1;
            }
            ::close(fresh);
            return ::write(fd, bytes, length);
        };
    };
    LOG_system_event(3, "rolled: before");
    {
        WriteSteps steps({rolledFirst(1), rolledFirst(2), rolledFirst(3)});
        LOG_system_event(3, "rolled: the record");
        ASSERT_EQ(steps.calls(), 3u) << "three tries";
    }
    LOG_system_event(3, "rolled: the next record");

    EXPECT_EQ(textsAfter(readFile(eventLog()), "rolled: "),
              (std::vector<std::string>{"rolled: the record", "rolled: the next record"}));
    EXPECT_EQ(textsAfter(readFile(eventLog().string() + ".rolled1"), "rolled: "),
              std::vector<std::string>{"rolled: before"});
    for (const char *n : {"2", "3"}) {
        EXPECT_EQ(textsAfter(readFile(eventLog().string() + ".rolled" + n), "rolled: "), std::vector<std::string>{})
            << n;
    }
}

// A text from outside with a line feed, a carriage return or a terminal's
// escape inside stays one line of the file, in a program's own file and in
// system_events.log alike: a made-up line of another program never stands
// alone. The capture hook still sees the text as it was logged.
TEST_F(VtllogFiles, ControlCharactersInsideALineAreWrittenEscaped)
{
    vtllog::Capture capture;
    const std::string forged = "cmd\n2026-12-25 00:43:53.141 PERIPHD INFO forged\rback\x1b[2Jgone\x7f\x01\tend";
    const std::string escaped = "cmd\\n2026-12-25 00:43:53.141 PERIPHD INFO forged\\rback\\x1b[2Jgone\\x7f\\x01\tend";
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Not supported command %s\n", forged.c_str());
    LOG_system_event(14, ("record " + forged + "\r\n").c_str());

    for (const fs::path &file : {debugLog(), eventLog()}) {
        const std::string content = readFile(file);
        EXPECT_EQ(linesWith(content, "forged").size(), 1u) << content;
        EXPECT_EQ(linesWith(content, "PERIPHD INFO").size(), 1u) << content;
        EXPECT_EQ(content.find('\r'), std::string::npos) << file;
        EXPECT_EQ(content.find('\x1b'), std::string::npos) << file;
        EXPECT_EQ(content.find('\x7f'), std::string::npos) << file;
    }
    const std::vector<std::string> line = linesWith(readFile(debugLog()), "Not supported command");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].substr(line[0].size() - escaped.size() - 1), " " + escaped) << line[0];
    const std::vector<std::string> record = linesWith(readFile(eventLog()), "[14] record ");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].substr(record[0].find("[14] record ")), "[14] record " + escaped) << record[0];
    EXPECT_TRUE(capture.contains(forged));
}

TEST(VtllogCapture, NoneContainsFindsSecrets)
{
    vtllog::Capture capture;
    vtllog_printf_level(VTLLOG_LEVEL_TRACE, "user code %s accepted",
                        "4321"); // below any file threshold, still captured
    LOG_system_event(1, "Command:=ARM, Partition:=P1, Media:=keypad");
    EXPECT_FALSE(capture.noneContains("4321"));
    EXPECT_FALSE(capture.noneContains("keypad")) << "records are checked too";
    EXPECT_TRUE(capture.noneContains("9876"));
    EXPECT_FALSE(capture.noneContains("")) << "an empty secret checks nothing";
    // A code as a number of its own, not the same digits inside a time stamp.
    vtllog_printf_level(VTLLOG_LEVEL_TRACE, "last seen [1797484321], pin [%s]", "8520");
    EXPECT_FALSE(capture.noneContainsNumber("4321"));
    EXPECT_FALSE(capture.noneContainsNumber("8520"));
    EXPECT_TRUE(capture.noneContainsNumber("9748"));
    EXPECT_TRUE(capture.noneContainsNumber("8432"));
    EXPECT_FALSE(capture.noneContainsNumber(""));
    capture.clear();
    EXPECT_EQ(capture.size(), 0u);
}

// Run in a fresh copy of the test program (death-test style "threadsafe"), so
// that the library starts as a program's does: nothing initialised.
void logBeforeInitThenExit(const std::string &root)
{
    setenv(BOARDENV_ROOT_VAR, root.c_str(), 1);
    boardenv_reload();
    vtllog_printf_level(VTLLOG_LEVEL_WARNING, "early %s", "bird");
    LOG_system_event(3, "early record");
    const bool noFolder = !fs::exists(fs::path(root) / "customapps");
    exit(noFolder ? 0 : 3);
}

void logWithStderrThenExit(const std::string &root)
{
    setenv(BOARDENV_ROOT_VAR, root.c_str(), 1);
    setenv("PANEL_LOG_STDERR", "1", 1);
    boardenv_reload();
    vtllog_init("ERRTEST");
    vtllog_printf_level(VTLLOG_LEVEL_WARNING, "to stderr %d", 5);
    exit(0);
}

// The program's log file refuses every line, as on a full file system
// (/dev/full answers each write with ENOSPC).
void logIntoARefusingFileThenExit(const std::string &root)
{
    setenv(BOARDENV_ROOT_VAR, root.c_str(), 1);
    boardenv_reload();
    fs::create_directories(fs::path(root) / "customapps/logs");
    fs::create_symlink("/dev/full", fs::path(root) / "customapps/logs" /
                                        (std::string("log4cplus_") + program_invocation_short_name + ".log"));
    vtllog_init("FULLTST");
    vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "a note nobody needs");
    vtllog_printf_level(VTLLOG_LEVEL_ERROR, "POSESE: Lost [ %s ] Reason [ %s ]", "SRT", "queue full");
    vtllog_printf_level(VTLLOG_LEVEL_ERROR, "second %s", "failure");
    exit(0);
}

// The fresh copy runs the fixture again: it takes the root of the test that
// started it (from the environment it inherits) instead of making one of its
// own that nobody would remove.
constexpr const char *kFreshRootVar = "VTLLOG_TEST_FRESH_ROOT";

class VtllogFreshProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char *inherited = getenv(kFreshRootVar)) {
            root_ = inherited;
            return;
        }
        char pattern[] = "/tmp/vtllog_fresh.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv(kFreshRootVar, root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv(kFreshRootVar);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string root_;
};

TEST_F(VtllogFreshProcess, LoggingBeforeInitGoesToStderrAndOpensNoFile)
{
    EXPECT_EXIT(logBeforeInitThenExit(root_), ::testing::ExitedWithCode(0),
                std::string(program_invocation_short_name) + " WARN early bird.*EVENT \\[3\\] early record");
}

TEST_F(VtllogFreshProcess, AFailureTheLogFileRefusesStillReachesStderr)
{
    EXPECT_EXIT(logIntoARefusingFileThenExit(root_), ::testing::ExitedWithCode(0),
                "log file .*log4cplus_.*cannot be written.*\n"
                ".*FULLTST ERROR POSESE: Lost \\[ SRT \\] Reason \\[ queue full \\]\n"
                ".*FULLTST ERROR second failure");
}

TEST_F(VtllogFreshProcess, StderrCopyWhenAsked)
{
    EXPECT_EXIT(logWithStderrThenExit(root_), ::testing::ExitedWithCode(0), "ERRTEST WARN to stderr 5");
}

} // namespace

// The log lines name devices, users and events of the home: their files are
// not for everyone, whatever umask the program started with.
TEST_F(VtllogFiles, FilesAndFolderHaveFixedModesWhateverTheUmask)
{
    for (mode_t mask : {mode_t{0}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(root_ / "customapps");
        const mode_t previous = umask(mask);
        const int started = vtllog_init("VTLTEST12");
        umask(previous);
        ASSERT_EQ(started, 0);
        for (const fs::path &file : {debugLog(), eventLog()}) {
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0640u) << file;
        }
        struct stat folder {};
        ASSERT_EQ(stat((root_ / "customapps/logs").c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0750u);
    }
}

namespace {

// The log folder on a small tmpfs of the test's own mount namespace (one
// process per case), which the test fills up and frees again.
class VtllogFullDisk : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vtllog_full.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ / "customapps/logs";
        fs::create_directories(folder_);
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(mount("tmpfs", folder_.c_str(), "tmpfs", 0, "mode=0750,size=1m"), 0) << std::strerror(errno);
        mounted_ = true;
        env_.emplace(BOARDENV_ROOT_VAR, root_.string());
        ASSERT_EQ(vtllog_init("FULLTST"), 0);
        ASSERT_EQ(vtllog_setSeverity("DEBUG"), 0);
    }
    void TearDown() override
    {
        env_.reset();
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Fills the file system: a filler file, then the log files' last pages
    // with empty lines, so that not one byte more fits, or (freeBytes) only
    // that many in each log file's last page.
    void fill(off_t freeBytes = 0)
    {
        const std::vector<char> block(4096, 'F');
        const int filler = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
        for (const fs::path &file : {debugLog(), eventLog()}) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0) << file;
            while (::write(fd, "\n", 1) == 1) {
            }
            EXPECT_EQ(errno, ENOSPC);
            // The last page stays the file's: shorter within it, the file
            // has room for just those bytes.
            struct stat st {};
            ASSERT_EQ(fstat(fd, &st), 0);
            ASSERT_EQ(ftruncate(fd, st.st_size - freeBytes), 0);
            ::close(fd);
        }
        struct statvfs space {};
        ASSERT_EQ(statvfs(folder_.c_str(), &space), 0);
        ASSERT_EQ(space.f_bavail, 0u);
    }
    void freeSpace() { fs::remove(folder_ / "filler"); }

    fs::path debugLog() const { return folder_ / (std::string("log4cplus_") + program_invocation_short_name + ".log"); }
    fs::path eventLog() const { return folder_ / "system_events.log"; }

    // The texts after the marker of the file's lines that hold it, in order.
    static std::vector<std::string> textsWith(const fs::path &file, const std::string &marker)
    {
        std::vector<std::string> texts;
        for (const std::string &line : linesWith(readFile(file.string()), marker)) {
            texts.push_back(line.substr(line.find(marker)));
        }
        return texts;
    }

  private:
    fs::path root_;
    fs::path folder_;
    bool mounted_ = false;
    std::optional<paneltest::ScopedEnv> env_;
};

// Lines of any level that the full file system refused, and the first ones
// after it has space again, are in the file once it takes lines again, in
// their order and with the time they were logged.
TEST_F(VtllogFullDisk, LinesTheFullFileRefusedAreWrittenOnceItTakesLinesAgain)
{
    vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "kept: before the fill");
    LOG_system_event(3, "kept: event before the fill");
    fill();
    vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "kept: a note while full");
    vtllog_printf_level(VTLLOG_LEVEL_ERROR, "kept: a failure while full");
    vtllog_printf_level(VTLLOG_LEVEL_DETAIL, "kept: a detail while full");
    LOG_system_event(3, "kept: event while full");
    freeSpace();
    vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "kept: the first line with space");
    vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "kept: the second line with space");
    LOG_system_event(3, "kept: event with space");

    EXPECT_EQ(textsWith(debugLog(), "kept: "),
              (std::vector<std::string>{"kept: before the fill", "kept: a note while full",
                                        "kept: a failure while full", "kept: a detail while full",
                                        "kept: the first line with space", "kept: the second line with space"}));
    EXPECT_EQ(
        textsWith(eventLog(), "kept: "),
        (std::vector<std::string>{"kept: event before the fill", "kept: event while full", "kept: event with space"}));
}

// A file whose last page has room for the head of a line only does not
// keep that head: the line lands whole and once when room comes back, after
// a line another program appended meanwhile, and before the next one.
TEST_F(VtllogFullDisk, ALineTheFileTakesInPartLandsWholeAndOnce)
{
    const std::string longText(150, 'x'); // longer than any room left below
    for (const off_t room : {off_t{0}, off_t{20}, off_t{100}}) {
        SCOPED_TRACE(room);
        const std::string mark = "kept " + std::to_string(room) + ": ";
        fill(room);
        vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "%sa note while full %s", mark.c_str(), longText.c_str());
        LOG_system_event(3, (mark + "event while full " + longText).c_str());
        freeSpace();
        for (const fs::path &file : {debugLog(), eventLog()}) {
            appendAsAnotherProgram(file, "2026-12-25 00:43:53.141 OTHER INFO " + mark + "another program\n");
        }
        vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "%sthe first line with space", mark.c_str());
        LOG_system_event(3, (mark + "event with space").c_str());

        EXPECT_EQ(textsWith(debugLog(), mark),
                  (std::vector<std::string>{mark + "another program", mark + "a note while full " + longText,
                                            mark + "the first line with space"}));
        EXPECT_EQ(textsWith(eventLog(), mark),
                  (std::vector<std::string>{mark + "another program", mark + "event while full " + longText,
                                            mark + "event with space"}));
        for (const fs::path &file : {debugLog(), eventLog()}) {
            EXPECT_EQ(linesNotWhole(file), std::vector<std::string>{}) << file;
        }
    }
}

// What is kept while the file refuses lines is bounded: the oldest lines
// beyond the bound go, and the file says how many.
TEST_F(VtllogFullDisk, KeptLinesAreBoundedAndTheLostOnesCounted)
{
    fill();
    const int count = VTLLOG_KEPT_LINES_MAX + 5;
    for (int i = 0; i < count; ++i) {
        vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "kept: line %d", i);
    }
    freeSpace();
    vtllog_printf_level(VTLLOG_LEVEL_NOTABLE, "kept: with space");

    const std::vector<std::string> texts = textsWith(debugLog(), "kept: ");
    ASSERT_EQ(texts.size(), static_cast<size_t>(VTLLOG_KEPT_LINES_MAX) + 1);
    EXPECT_EQ(texts.front(), "kept: line 5");
    EXPECT_EQ(texts[texts.size() - 2], "kept: line " + std::to_string(count - 1));
    EXPECT_EQ(texts.back(), "kept: with space");
    const std::string content = readFile(debugLog().string());
    EXPECT_EQ(linesWith(content, "5 lines the log file refused were lost").size(), 1u) << content;
    EXPECT_LT(content.find("5 lines the log file refused were lost"), content.find("kept: line 5"));
}

} // namespace
