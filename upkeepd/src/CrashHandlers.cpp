// The crash report: a block of lines with the signal, the faulting address
// and a backtrace, written with async-signal-safe calls only, then the
// signal's default action.
#include "SystemManager.h"
#include "logging_vtl.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace upkeepd {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 50;
constexpr char kRule[] = "==============================================================\n";

void writeText(const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

/* Decimal or hexadecimal digits of value into out (no snprintf here). */
void writeNumber(unsigned long value, unsigned base)
{
    char digits[32];
    int i = static_cast<int>(sizeof digits) - 1;
    digits[i] = '\0';
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        digits[--i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0 && i > 0);
    writeText(digits + i);
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGILL:
        return "SIGILL (Illegal Instruction)";
    case SIGABRT:
        return "SIGABRT (Abort)";
    case SIGBUS:
        return "SIGBUS (Bus Error)";
    case SIGFPE:
        return "SIGFPE (Floating Point Exception)";
    case SIGSEGV:
        return "SIGSEGV (Segmentation Fault)";
    default:
        return "Unknown Signal";
    }
}

void crash_signal_handler(int signal, siginfo_t *info, void * /*context*/)
{
    writeText(kRule);
    writeText("UPKEEPD CRASH: ");
    writeText(signalName(signal));
    writeText(" (signal ");
    writeNumber(static_cast<unsigned long>(signal), 10);
    writeText(")\nFault address: 0x");
    writeNumber(reinterpret_cast<unsigned long>(info != nullptr ? info->si_addr : nullptr), 16);
    writeText("\n");
    writeText(kRule);
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    writeText("Backtrace:\n");
    // backtrace_symbols_fd writes one line a frame without allocating.
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    writeText(kRule);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

} // namespace

void install_crash_handlers()
{
    // The first backtrace() loads the unwinder (dlopen, malloc): done here,
    // so that the handler's does neither and cannot wait for ever on a lock
    // the crashed or another thread held.
    void *warm[1];
    backtrace(warm, 1);
    struct sigaction action {};
    action.sa_sigaction = crash_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND;
    for (int signal : kCrashSignals) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        if (sigaction(signal, &action, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to install signal handler for signal %d", signal);
            return;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Crash signal handlers installed successfully");
}

} // namespace upkeepd
