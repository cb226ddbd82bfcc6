// In a test executable run with PANEL_CASE_BOUND (seconds; ctest sets it to
// the case's bound of the registration), no case runs past that bound: a
// case still running then is named on standard error, the processes it
// started are ended, the removals registered with at_quick_exit run (the
// boards and brokers of ExitCleanup), and the program ends with 124. The
// stretches around the cases (a suite's set-up and tear-down, the program's
// start and end) have the same bound each. Without the setting (a run by
// hand) there is no bound, and a process under a debugger is never ended.
#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kSetting = "PANEL_CASE_BOUND";
constexpr int kOverrunExit = 124;

// Whether a debugger (any tracer) holds this process: its stops are not
// the case's time.
bool traced()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return false;
    }
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) {
            break;
        }
    }
    std::fclose(f);
    return tracer != 0;
}

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

// The watch of one process: one thread, armed anew at each stretch. It is
// never destroyed (the thread may still wait while the program exits).
class Watch {
  public:
    explicit Watch(double boundSeconds)
        : bound_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(boundSeconds))),
          boundText_(seconds(boundSeconds))
    {
    }

    void arm(std::string what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            started_ = true; // at the first case, not while a listing of the cases is asked for
            std::thread([this] { run(); }).detach();
        }
        what_ = std::move(what);
        deadline_ = std::chrono::steady_clock::now() + bound_;
        changed_.notify_one();
    }

  private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (deadline_ == std::chrono::steady_clock::time_point::max()) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            if (changed_.wait_until(lock, deadline) != std::cv_status::timeout || deadline_ != deadline) {
                continue; // armed anew meanwhile
            }
            if (traced()) {
                deadline_ = std::chrono::steady_clock::time_point::max(); // the debugger's time is not the case's
                continue;
            }
            end(what_);
        }
    }

    [[noreturn]] void end(const std::string &what)
    {
        const std::string line = what + " ran past its bound of " + boundText_ + ": ended\n";
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        std::fflush(stdout); // what the case printed so far
        const std::vector<paneltest::ProcessEntry> ended = paneltest::endDescendants(getpid());
        if (!ended.empty()) {
            std::string names = "  with what it started:";
            for (const paneltest::ProcessEntry &e : ended) {
                names += " " + e.name + " (" + std::to_string(e.pid) + ")";
            }
            names += "\n";
            ignored = write(STDERR_FILENO, names.data(), names.size());
        }
        (void)ignored;
        // No exit(): the case's thread still runs, and destructors of
        // what it uses would pull the ground from under it.
        std::quick_exit(kOverrunExit);
    }

    const std::chrono::steady_clock::duration bound_;
    const std::string boundText_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

class CaseBound : public testing::EmptyTestEventListener {
  public:
    explicit CaseBound(Watch &watch) : watch_(watch) {}

    void OnTestProgramStart(const testing::UnitTest &) override
    {
        watch_.arm("the program's start (its test environments' set-up)");
    }
    void OnTestSuiteStart(const testing::TestSuite &suite) override
    {
        watch_.arm(std::string("the set-up of suite ") + suite.name());
    }
    void OnTestStart(const testing::TestInfo &test) override
    {
        watch_.arm(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo &test) override
    {
        watch_.arm(std::string("the tear-down of suite ") + test.test_suite_name());
    }
    void OnTestSuiteEnd(const testing::TestSuite &suite) override
    {
        watch_.arm(std::string("the program's end after suite ") + suite.name() +
                   " (its test environments' tear-down, its exit)");
    }

  private:
    Watch &watch_;
};

bool install()
{
    const char *setting = std::getenv(kSetting);
    if (setting == nullptr || *setting == '\0') {
        return false;
    }
    char *end = nullptr;
    const double bound = std::strtod(setting, &end);
    if (end == setting || *end != '\0' || !std::isfinite(bound) || bound <= 0) {
        std::fprintf(stderr, "%s=%s: not a number of seconds; no case bound\n", kSetting, setting);
        return false;
    }
    static Watch *const watch = new Watch(bound);
    testing::UnitTest::GetInstance()->listeners().Append(new CaseBound(*watch));
    return true;
}

const bool g_installed = install();

} // namespace
