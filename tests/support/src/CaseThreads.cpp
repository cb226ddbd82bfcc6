// In every test executable: a case that leaves a thread of its own running
// past its end fails, with the thread's name and where it was started. Such
// a thread may still hold what the case destroyed (a fixture's double, a
// board, a broker) and meets it gone some time later, in another case or at
// the program's exit, where a sanitizer reports it now and then and far
// from its cause. Threads that
// belong to the whole process (the libraries', the frame's and a program's
// singletons', started once and kept to the end on objects that are never
// destroyed) are allowed by name, in the table below; every other thread a
// case starts ends with it.
//
// A thread that is ending when its case ends (a detached worker on its last
// step) is waited for, within a bound. PANEL_CASE_THREADS=report names the
// threads on standard error without failing the case.
#include "ProcessTree.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The sanitizers' symbolizer, where the program has them (a build without
// them names the starter's addresses).
extern "C" void __sanitizer_symbolize_pc(void *pc, const char *format, char *out, size_t size) __attribute__((weak));

namespace {

// Where each running thread was started (the starter's return addresses),
// by thread id: a failure names the code that started the thread. Threads
// the C library starts itself (a timer's) have none.
struct Origins {
    std::mutex mutex;
    std::map<pid_t, std::vector<void *>> byThread;
};

Origins &origins()
{
    static Origins *const o = new Origins(); // threads still end while the program exits
    return *o;
}

struct Start {
    void *(*body)(void *);
    void *argument;
    std::vector<void *> starter;
};

// Removes the thread's origin when it ends.
struct OriginKept {
    pid_t tid = 0;
    ~OriginKept()
    {
        if (tid != 0) {
            std::lock_guard<std::mutex> lock(origins().mutex);
            origins().byThread.erase(tid);
        }
    }
};

void *startWithOrigin(void *context)
{
    Start *start = static_cast<Start *>(context);
    void *(*body)(void *) = start->body;
    void *argument = start->argument;
    static thread_local OriginKept kept;
    kept.tid = static_cast<pid_t>(gettid());
    {
        std::lock_guard<std::mutex> lock(origins().mutex);
        origins().byThread[kept.tid] = std::move(start->starter);
    }
    delete start;
    return body(argument);
}

// The code that started a thread: its first frames outside the thread
// libraries, symbolized.
std::string originOf(pid_t tid)
{
    std::vector<void *> frames;
    {
        std::lock_guard<std::mutex> lock(origins().mutex);
        const auto found = origins().byThread.find(tid);
        if (found == origins().byThread.end()) {
            return "started by the C library (a timer's, or before the program's start)";
        }
        frames = found->second;
    }
    std::string text;
    int shown = 0;
    for (size_t i = 1; i < frames.size() && shown < 3; ++i) {
        char line[512];
        if (__sanitizer_symbolize_pc != nullptr) {
            // The return address is past the call: one byte back names its line.
            __sanitizer_symbolize_pc(static_cast<char *>(frames[i]) - 1, "%F %L", line, sizeof line);
        } else {
            std::snprintf(line, sizeof line, "at %p", frames[i]);
        }
        const std::string frame = line;
        if (frame.find("std::thread") != std::string::npos || frame.find("libstdc++") != std::string::npos ||
            frame.find("os_utils_create") != std::string::npos || frame.find("CaseThreads.cpp") != std::string::npos ||
            frame.find("std::") == 3) {
            continue;
        }
        text += (text.empty() ? "started " : " < ") + frame;
        ++shown;
    }
    return text.empty() ? "started at an unknown place" : text;
}

// The threads that belong to the process, not to a case: each is started
// once by a library, the program frame or a program's singleton, and runs on
// objects that live until the process ends.
const char *const kProcessWide[] = {
    "dbStopSignals",  // libstore: takes the stop signals from the first database open on
    "dbWriter",       // libstore: the background writer, joined at the exit
    "boardTimers",    // the board clock's timer scheduler, from the first board timer on
    "mqttcNetwork",   // the broker client's network loop, while the process is connected
    "MQTTAsync_send", // the broker client library's, while any of its clients lives
    "MQTTAsync_rcv",
    "mergedRuns",     // merged refreshes of a process-wide object (periphd's, frontd's indications)
    "mcmIndications", // the modem client's, while the program's client is open
    "rcomRxThread",   // radiod's chip objects, from its module's queue: the module lives to the end
    "framerThread",   // radiod's framer, idle on its event queue between exchanges, kept to the end
    "zepAudio",       // frontd's sound player, on the LED and sound singleton, from its first start on
    "msgArrived",     // periphd's message thread, on its queue and the manager (never destroyed)
    "deviceLearn",    // periphd's learn thread, on its class's own instance (never destroyed)
    "dataUpload",     // periphd's clip upload thread, on the upload's own instance (never destroyed)
    "rtspUpload",     // periphd's RTSP upload thread, on the service's own instance (never destroyed)
    "jy5Logs",        // periphd's Jy5 logs downloader, on its own instance (never destroyed)
    nullptr,          // end of the table
};

bool processWide(const std::string &name)
{
    for (const char *const *n = kProcessWide; *n != nullptr; ++n) {
        if (name == *n) {
            return true;
        }
    }
    return false;
}

using ThreadList = std::map<pid_t, paneltest::ProcessEntry>; // by thread id

// The process's live threads (a thread id and its start time name one).
ThreadList liveThreads()
{
    ThreadList threads;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (const dirent *d = readdir(tasks)) {
        char *end = nullptr;
        const long tid = std::strtol(d->d_name, &end, 10);
        paneltest::ProcessEntry e;
        if (end != d->d_name && *end == '\0' && paneltest::readProcessEntry(static_cast<pid_t>(tid), e) &&
            e.state != 'Z' && e.state != 'X') {
            threads.emplace(e.pid, e);
        }
    }
    closedir(tasks);
    return threads;
}

// The threads of `now` that are not in `before` and not the process's own.
ThreadList startedSince(const ThreadList &before, const ThreadList &now)
{
    ThreadList started;
    for (const auto &t : now) {
        const auto b = before.find(t.first);
        if ((b == before.end() || b->second.start != t.second.start) && !processWide(t.second.name)) {
            started.insert(t);
        }
    }
    return started;
}

class CaseThreads : public testing::EmptyTestEventListener {
  public:
    explicit CaseThreads(bool report) : report_(report) {}

    void OnTestProgramStart(const testing::UnitTest &) override
    {
        // The C library starts one helper thread for all timers that run a
        // function on expiry, at the first such timer, and keeps it: made
        // here, before any case, so that no case counts it as its own.
        struct sigevent event {};
        event.sigev_notify = SIGEV_THREAD;
        event.sigev_notify_function = [](sigval) {};
        timer_t timer;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
            timer_delete(timer);
        }
    }
    void OnTestStart(const testing::TestInfo &) override { before_ = liveThreads(); }
    void OnTestEnd(const testing::TestInfo &test) override
    {
        ThreadList left = startedSince(before_, liveThreads());
        // A thread on its last step ends within moments; one that waits for
        // something does not.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = startedSince(before_, liveThreads());
        }
        if (left.empty()) {
            return;
        }
        std::string names;
        for (const auto &t : left) {
            names += "\n  " + t.second.name + " (" + std::to_string(t.first) + "), " + originOf(t.first);
        }
        const std::string what = std::string(test.test_suite_name()) + "." + test.name() +
                                 " left threads of its own running past its end: " + names;
        if (report_) {
            std::fprintf(stderr, "CASE-THREADS %s\n", what.c_str());
        } else {
            ADD_FAILURE() << what;
        }
        // Counted once: the next case starts from what is running now.
    }

  private:
    const bool report_;
    ThreadList before_;
};

bool installCaseThreads()
{
    const char *setting = std::getenv("PANEL_CASE_THREADS");
    const bool report = setting != nullptr && std::strcmp(setting, "report") == 0;
    testing::UnitTest::GetInstance()->listeners().Append(new CaseThreads(report));
    return true;
}

const bool g_caseThreadsInstalled = installCaseThreads();

} // namespace

// Every thread of a test program starts here (the program's own, the
// libraries' and the standard library's): its starter is kept for the
// listener above.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*body)(void *),
                              void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    void *frames[16];
    const int n = backtrace(frames, 16);
    Start *start = new Start{body, argument, std::vector<void *>(frames, frames + (n > 0 ? n : 0))};
    const int rc = next(thread, attributes, startWithOrigin, start);
    if (rc != 0) {
        delete start;
    }
    return rc;
}
