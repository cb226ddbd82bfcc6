// The packet-capture logger (TcpDumpLog.h).
#include "TcpDumpLog.h"

#include "board_seams.h"
#include "boardenv.h"
#include "kitcore.h"
#include "vtllog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultPath = "/customapps/bin/tcpdump";
constexpr const char *kSystemTcpdump = "tcpdump";
// The only folder a configured executable may come from: the program runs
// with upkeepd's rights.
constexpr const char *kExecutableFolder = "/customapps/bin/";
constexpr size_t kPrefixLength = 10; // "[TCPDUMP] "
// Longest piece readLine hands out. A line of 600 bytes comes as pieces of 255, 255 and 90.
constexpr size_t kMaxLine = 255;

// Strips spaces alone; tabs stay. Text made up of spaces becomes empty.
std::string trim(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string localTime(time_t when)
{
    struct tm local {};
    localtime_r(&when, &local);
    char text[64] = "";
    strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S", &local);
    return text;
}

// Splits at white space and knows no quoting, so a quoted filter in TCPDUMP_ARGS still falls apart
// into separate arguments.
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

// Takes the bare name "tcpdump" or a path below the folder above. "/customapps/bin/../x" is
// refused, and so is the folder name alone.
bool acceptableExecutable(const std::string &path)
{
    return path == kSystemTcpdump || (path.rfind(kExecutableFolder, 0) == 0 && path.find("/../") == std::string::npos &&
                                      path.size() > std::strlen(kExecutableFolder));
}

// argv for board_spawn; the strings live as long as words.
std::vector<char *> argvOf(std::vector<std::string> &words)
{
    // The pointers lead into the caller's strings, so that vector must stay unchanged until the
    // spawn call has returned. The closing null pointer marks the end of the list.
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace

TcpDumpLog &TcpDumpLog::getInstance()
{
    static TcpDumpLog instance;
    return instance;
}

// Returns true only when the thread has been created. A missing file or a disabled configuration
// gives false, and Start has to be called again after that is changed.
bool TcpDumpLog::Start()
{
    Stop();
    if (getProductCodename() == PRODUCT_CODENAME_HAX) {
        return false;
    }
    struct stat st {};
    if (stat(boardenv::path(TCPDUMP_LOG_CONFIG_PATH).c_str(), &st) != 0) {
        vtllog_printf("[TCPDUMPLOG] INFO: Missing configuration file. TcpDumpLog will be fully disabled!");
        return false;
    }
    // Called for its side effect: it stores the file's modification time, which LoadConfiguration
    // needs for a relative AUTO_DISABLE. The thread's first GetState then finds the same time and
    // does not load the file twice.
    GetState();
    LoadConfiguration();
    if (!config_.enabled) {
        vtllog_printf("[TCPDUMPLOG] INFO: TcpDumpLog is disabled");
        return false;
    }
    // Set before the thread exists, because ThreadFunc leaves its loop as soon as it reads false
    // here.
    running_ = true;
    try {
        thread_ = std::thread(&TcpDumpLog::ThreadFuncStatic, this);
    } catch (const std::system_error &) {
        running_ = false;
        vtllog_printf("[TCPDUMPLOG] FATAL: Failed to create TcpDumpLog thread\n");
        return false;
    }
    return true;
}

bool TcpDumpLog::Stop()
{
    // The thread looks at the flag between passes, so the join can last as long as a sleep in
    // progress, for instance the 5 seconds in CloseTcpDump. Only after the join may this thread
    // touch the pipe and the buffers.
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
    // A tcpdump still running when the thread was stopped from outside ends
    // with it.
    CloseTcpDump();
    Clear();
    return true;
}

void TcpDumpLog::Clear()
{
    if (thread_.joinable()) {
        return; // the thread's own state: Stop clears it once the thread has ended
    }
    running_ = false;
    configurationChanged_ = true;
    if (pipe_ >= 0) {
        close(pipe_);
    }
    pipe_ = -1;
    pipeAtEnd_ = false;
    pipeBuffer_.clear();
    std::memset(logLine_, 0, sizeof logLine_);
    pendingLine_.clear();
    hasPending_ = false;
    pid_ = 0;
    command_.clear();
    displayedCommand_.clear();
    version_.clear();
    oldVersion_ = false;
    // A zero time means that no file has been seen yet, so the next GetState asks for a load
    // without reporting a change.
    fileTime_ = {};
    autoDisableTime_ = 0;
    checkCountdown_ = 0;
    config_ = TcpDumpLogConfig();
    readDelayUs_ = kInitialReadDelayUs;
}

// Compares the modification time, nanoseconds included, with the one stored last. An unchanged
// file also gets the expiry check, which is how AUTO_DISABLE takes effect during a capture.
int TcpDumpLog::GetState()
{
    struct stat st {};
    if (stat(boardenv::path(TCPDUMP_LOG_CONFIG_PATH).c_str(), &st) != 0) {
        vtllog_printf("[TCPDUMPLOG] INFO: Missing configuration file. TcpDumpLog will be fully disabled!");
        return STATE_MISSING;
    }
    if (st.st_mtim.tv_sec == fileTime_.tv_sec && st.st_mtim.tv_nsec == fileTime_.tv_nsec) {
        CheckAutoDisableTime(false);
        return config_.enabled ? STATE_ENABLED : STATE_DISABLED;
    }
    if (fileTime_.tv_sec != 0 || fileTime_.tv_nsec != 0) {
        vtllog_printf("[TCPDUMPLOG] INFO: Configuration file change has been detected");
    }
    // Stored before the load takes place, so one change yields STATE_RELOAD once and the following
    // call reports enabled or disabled.
    fileTime_ = st.st_mtim;
    return STATE_RELOAD;
}

// Replaces the whole configuration, ends a running capture and builds the command line for the
// next one. Starting the program is left to ThreadFunc.
void TcpDumpLog::LoadConfiguration()
{
    configurationChanged_ = false;
    vtllog_printf("[TCPDUMPLOG] INFO: (Re)loading configuration ...");
    // Back to the defaults first, so an option removed from the file does not keep its old value.
    config_ = TcpDumpLogConfig();
    autoDisableTime_ = 0;

    const std::string path = boardenv::path(TCPDUMP_LOG_CONFIG_PATH);
    // The file chooses a program to run: only a file of root or of this
    // program's user that nobody else may change is taken.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // The checks use the opened descriptor, so they apply to the very file that is read
    // afterwards. O_NOFOLLOW refuses a symbolic link as the last path part, and O_NONBLOCK keeps
    // open from hanging on a FIFO.
    struct stat st {};
    bool readable = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    std::string content;
    if (readable) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) {
            content.append(chunk, static_cast<size_t>(n));
        }
        // Zero is the end of the file. After a read error the part already read is dropped instead
        // of being parsed as a complete configuration.
        readable = n == 0;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (!readable) {
        vtllog_printf("[TCPDUMPLOG] ERROR: Unable to read file %s", TCPDUMP_LOG_CONFIG_PATH);
    } else {
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            ParseConfigurationLine(line);
        }
    }

    // This sets pid_ to 0, so the thread starts tcpdump afresh with the new command on a later
    // pass.
    CloseTcpDump();
    if (config_.enabled) {
        // Has to come before command_ is built, since it may replace config_.path or switch the
        // logger off. The expiry check is quiet because ParseAutoDisable has already logged an
        // expired time.
        CheckTcpDumpVersion();
        CheckAutoDisableTime(true);
    }
    command_ = {config_.path};
    for (const std::string &w : words(config_.arguments)) {
        command_.push_back(w);
    }
    if (!oldVersion_) {
        command_.push_back("--immediate-mode");
    }
    // Makes tcpdump flush after each line. Writing to a pipe it would otherwise collect output in
    // blocks, and packets would reach the log late.
    command_.push_back("-l");
    displayedCommand_.clear();
    for (const std::string &w : command_) {
        displayedCommand_ += (displayedCommand_.empty() ? "" : " ") + w;
    }
    vtllog_printf("[TCPDUMPLOG] INFO: The configuration is loaded (%s, PATH=\"%s\", ARGS=\"%s\", AUTO_DISABLE=\"%s\")",
                  config_.enabled ? "ENABLED" : "DISABLED", config_.path.c_str(), config_.arguments.c_str(),
                  config_.autoDisableDescription.c_str());
}

// The first '=' separates key and value, so tcpdump arguments may contain further ones. Keys are
// matched without regard to case, and when a key is repeated the later line wins. Lines without
// '=' are passed over silently.
void TcpDumpLog::ParseConfigurationLine(const std::string &line)
{
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return;
    }
    std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (key.empty() || key[0] == '#') {
        return;
    }
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    if (key == "ENABLE") {
        // Text that does not begin with a number reads as 0, so "yes" leaves the logger off.
        config_.enabled = std::strtol(value.c_str(), nullptr, 10) != 0;
    } else if (key == "TCPDUMP_PATH" && !value.empty()) {
        config_.path = value;
    } else if (key == "TCPDUMP_ARGS") {
        config_.arguments = value;
    } else if (key == "AUTO_DISABLE") {
        ParseAutoDisable(value);
    } else {
        vtllog_printf("[TCPDUMPLOG] ERROR: Unknown option (%s) in configuration file ?", line.c_str());
    }
}

// Reads either an absolute local date or a '+' duration into autoDisableTime_, where 0 stands for
// no limit. An invalid value is logged and leaves no limit.
void TcpDumpLog::ParseAutoDisable(const std::string &value)
{
    autoDisableTime_ = 0;
    config_.autoDisableDescription.clear();
    if (value.empty()) {
        return;
    }
    bool valid = false;
    time_t when = 0;
    std::string suffix;
    if (value[0] != '+') {
        // The order matters: strptime accepts text left over after a match, so a date-only format
        // tried first would take "24.12.2030 18:00" and lose the time. A date alone means midnight
        // at its start.
        static const char *const kFormats[] = {"%d-%m-%Y %H:%M", "%d.%m.%Y %H:%M", "%d/%m/%Y %H:%M",
                                               "%d-%m-%Y",       "%d.%m.%Y",       "%d/%m/%Y"};
        for (const char *format : kFormats) {
            struct tm local {};
            if (strptime(value.c_str(), format, &local) != nullptr) {
                local.tm_isdst = -1;
                when = mktime(&local);
                valid = when != static_cast<time_t>(-1);
                break;
            }
        }
    } else {
        // Each group is a number and a unit, in free order. "+1d12h" gives 86400 + 43200 = 129600
        // seconds, and a repeated unit overwrites its earlier number.
        long long parts[4] = {0, 0, 0, 0}; // d h m s
        const char *units = "dhms";
        size_t i = 1;
        bool anyGroup = false;
        valid = true;
        while (valid && i < value.size()) {
            size_t digits = 0;
            long long number = 0;
            while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) {
                number = number * 10 + (value[i] - '0');
                ++digits;
                ++i;
            }
            // A unit without digits, a number of nine or more digits, and a number at the end
            // without a unit make the whole value invalid, as in "+30".
            if (digits == 0 || digits >= 9 || i >= value.size()) {
                valid = false;
                break;
            }
            const char *unit = std::strchr(units, std::tolower(static_cast<unsigned char>(value[i])));
            // strchr also finds the terminating zero of the unit list, so a zero byte has to be
            // ruled out separately.
            if (unit == nullptr || *unit == '\0') {
                valid = false;
                break;
            }
            parts[unit - units] = number;
            anyGroup = true;
            ++i;
        }
        valid = valid && anyGroup;
        if (valid) {
            // Counted from the file's modification time and not from now, so restarting the
            // program does not prolong the limit, while saving the file starts it again.
            when = fileTime_.tv_sec + parts[0] * 86400 + parts[1] * 3600 + parts[2] * 60 + parts[3];
            suffix = " (" + localTime(fileTime_.tv_sec) + " " + value + ")";
        }
    }
    if (!valid) {
        vtllog_printf("[TCPDUMPLOG] ERROR: Invalid AUTO_DISABLE date/time in configuration file (AUTO_DISABLE = %s). "
                      "The allowed formats are 'DD.MM.YYYY HH:MM' or '+##d##h##m##s' (relative time must begin "
                      "with a '+' symbol)",
                      value.c_str());
        return;
    }
    autoDisableTime_ = when;
    const std::string formatted = localTime(when);
    // Expiry is just logged here. CheckAutoDisableTime does the switching off after the whole file
    // is parsed, so ENABLE may stand above or below AUTO_DISABLE.
    if (when > board_time()) {
        vtllog_printf("[TCPDUMPLOG] INFO: TcpDumpLog will be automatically disabled on %s%s", formatted.c_str(),
                      suffix.c_str());
        config_.autoDisableDescription = formatted;
    } else {
        vtllog_printf("[TCPDUMPLOG] INFO: AUTO_DISABLE date/time has expired (%s%s). TcpDumpLog will be disabled now",
                      formatted.c_str(), suffix.c_str());
    }
}

// Clears the flag in memory and leaves the file alone. Because the flag must still be set to get
// in here, the message appears once.
void TcpDumpLog::CheckAutoDisableTime(bool quiet)
{
    if (autoDisableTime_ != 0 && config_.enabled && autoDisableTime_ <= board_time()) {
        config_.enabled = false;
        if (!quiet) {
            vtllog_printf(
                "[TCPDUMPLOG] INFO: AUTO_DISABLE date/time has occurred (%s). TcpDumpLog will be disabled now",
                config_.autoDisableDescription.c_str());
        }
    }
}

// Runs the program with --version and returns the version text from its first line, or an empty
// string for a refused path, a failed start or an answer that does not fit.
std::string TcpDumpLog::versionOf(const std::string &path)
{
    if (!acceptableExecutable(path)) {
        return "";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return "";
    }
    std::vector<std::string> args{path, "--version"};
    std::vector<char *> argv = argvOf(args);
    const pid_t pid = board_spawn(path.c_str(), argv.data(), -1, fds[1], fds[1]);
    // The parent must give up its writing end, or the read below would not see the end of the
    // output when the program exits.
    close(fds[1]);
    std::string first;
    if (pid > 0) {
        // The first line, at most 63 characters, within a few seconds.
        const uint64_t deadline = board_monotonicMs() + 5000;
        char c = 0;
        while (first.size() < 63) {
            // Waiting in steps of 100 ms lets the deadline be noticed even when the program prints
            // nothing.
            struct pollfd wait {
                fds[0], POLLIN, 0
            };
            if (poll(&wait, 1, 100) <= 0) {
                if (board_monotonicMs() >= deadline) {
                    break;
                }
                continue;
            }
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            first += c;
        }
        // The program may still be running, for instance after the deadline. Killing it keeps
        // waitpid from blocking for long, and waitpid clears away the ended process.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    const size_t at = first.find("tcpdump version ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t digit = first.find_first_of("0123456789", at);
    if (digit == std::string::npos) {
        return "";
    }
    std::string version = first.substr(digit);
    while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) {
        version.pop_back();
    }
    return version;
}

// Tries the configured path and, if that gives no version, the system tcpdump, so the loop runs at
// most twice. If both fail the logger is disabled.
bool TcpDumpLog::CheckTcpDumpVersion()
{
    oldVersion_ = true;
    version_.clear();
    for (;;) {
        version_ = versionOf(config_.path);
        if (!version_.empty()) {
            unsigned major = 0, minor = 0, patch = 0;
            std::sscanf(version_.c_str(), "%u.%u.%u", &major, &minor, &patch);
            major %= 1024;
            minor %= 1024;
            patch %= 1024;
            // Each part gets ten bits, so a single comparison orders whole versions; the
            // remainders above keep a part from spilling into its neighbour. Parts 4, 7, 9 give
            // 4201481, which is below 4202496 for 4, 8, 0. Missing parts count as 0.
            oldVersion_ = (major << 20 | minor << 10 | patch) < (4u << 20 | 8u << 10 | 0u);
            vtllog_printf("[TCPDUMPLOG] INFO: %s version is %s", config_.path.c_str(), version_.c_str());
            if (oldVersion_) {
                vtllog_printf("[TCPDUMPLOG] WARNING: tcpdump %s is an old version. Version %d.%d.%d or later is "
                              "recommended",
                              version_.c_str(), 4, 8, 0);
            }
            return true;
        }
        if (config_.path != kSystemTcpdump) {
            vtllog_printf("[TCPDUMPLOG] ERROR: Missing or incorrect executable (%s)? Will try to use system default "
                          "tcpdump ...",
                          config_.path.c_str());
            config_.path = kSystemTcpdump;
            continue;
        }
        vtllog_printf("[TCPDUMPLOG] ERROR: Cannot get %s version - missing or incorrect executable?%s",
                      config_.path.c_str(), config_.enabled ? " TcpDumpLog will be disabled!" : "");
        config_.enabled = false;
        return false;
    }
}

// Throws when the pipe or the process cannot be made; ThreadFunc catches that and tries again
// after a pause. pid_ and pipe_ are set only after a successful start.
void TcpDumpLog::ExecuteTcpDump()
{
    CloseTcpDump();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe() failed");
    }
    std::vector<std::string> words = command_;
    std::vector<char *> argv = argvOf(words);
    const pid_t pid = board_spawn(config_.path.c_str(), argv.data(), -1, fds[1], fds[1]);
    // With a copy of the writing end left open here, the end of tcpdump would never show as end of
    // file and ReadOutput could not report it.
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        throw std::runtime_error("tcpdump could not be started");
    }
    pid_ = pid;
    pipe_ = fds[0];
    pipeAtEnd_ = false;
    pipeBuffer_.clear();
    // readLine reads until nothing is left. On a blocking pipe it would hang on a quiet network,
    // and the thread would notice neither Stop nor a changed file.
    const int flags = fcntl(pipe_, F_GETFL);
    if (flags < 0 || fcntl(pipe_, F_SETFL, flags | O_NONBLOCK) != 0) {
        vtllog_printf("[TCPDUMPLOG] ERROR: fcntl() failed to set non-blocking");
    }
    vtllog_printf("[TCPDUMPLOG] INFO: tcpdump was executed successfully (PID=%d, CMD='%s')", static_cast<int>(pid),
                  displayedCommand_.c_str());
    pendingLine_.clear();
    hasPending_ = false;
}

// Hands out one line with its newline. False means nothing for now, or the end of the output if
// pipeAtEnd_ is set.
bool TcpDumpLog::readLine(std::string &line)
{
    for (;;) {
        const size_t newline = pipeBuffer_.find('\n');
        // A piece is ready when there is a newline, when the buffer holds a full piece, or when
        // the output has ended and an unfinished last line remains.
        if (newline != std::string::npos || pipeBuffer_.size() >= kMaxLine || (pipeAtEnd_ && !pipeBuffer_.empty())) {
            const size_t take = std::min(newline != std::string::npos ? newline + 1 : pipeBuffer_.size(), kMaxLine);
            line = pipeBuffer_.substr(0, take);
            pipeBuffer_.erase(0, take);
            return true;
        }
        if (pipeAtEnd_) {
            return false;
        }
        char chunk[512];
        const ssize_t n = read(pipe_, chunk, sizeof chunk);
        if (n > 0) {
            pipeBuffer_.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            pipeAtEnd_ = true;
        } else {
            return false; // nothing now (EAGAIN) or a read error
        }
    }
}

// Gathers one log entry: a line and the lines after it that begin with a tab. The first line of
// the next entry is held in pendingLine_ for the next call. The buffer needs at least kMaxLine + 2
// bytes, for a full piece, an added newline and the terminating zero; a piece that does not fit
// stays pending.
size_t TcpDumpLog::ReadOutput(char *buffer, size_t size)
{
    size_t length = 0;
    size_t lines = 0;
    bool waited = false;
    buffer[0] = '\0';
    for (;;) {
        if (hasPending_) {
            const bool continuation = !pendingLine_.empty() && pendingLine_[0] == '\t';
            // An entry that opens with a tab line is the rest of a longer one, so a newline puts
            // it on a row of its own below the log prefix.
            const size_t extra = (lines == 0 && continuation) ? 1 : 0;
            if ((lines > 0 && !continuation) || length + extra + pendingLine_.size() >= size) {
                break;
            }
            if (extra != 0) {
                buffer[length++] = '\n';
            }
            std::memcpy(buffer + length, pendingLine_.data(), pendingLine_.size());
            length += pendingLine_.size();
            buffer[length] = '\0';
            pendingLine_.clear();
            hasPending_ = false;
            ++lines;
        }
        if (pipe_ < 0) {
            break;
        }
        std::string line;
        if (readLine(line)) {
            readDelayUs_ = kInitialReadDelayUs;
            pendingLine_ = line;
            hasPending_ = true;
            continue;
        }
        // Thrown only with nothing gathered, so the last lines of an ended tcpdump are delivered
        // first and the following call reports the end.
        if (length == 0 && pipeAtEnd_) {
            throw std::runtime_error("tcpdump process is closed");
        }
        if (waited) {
            break;
        }
        // One pause per call gives continuation lines time to arrive. The pause grows by 1 ms with
        // each idle call up to the limit and falls back once a line is read.
        board_sleepMs(static_cast<uint32_t>(readDelayUs_ / 1000));
        readDelayUs_ = std::min(readDelayUs_ + 1000, kMaxReadDelayUs);
        waited = true;
    }
    if (length > 0 && buffer[length - 1] == '\n') {
        buffer[--length] = '\0';
    }
    return length;
}

void TcpDumpLog::CloseTcpDump()
{
    // Taking the pid and setting 0 in one step means the same process cannot be killed or waited
    // for twice. Calling this with nothing running does nothing.
    const pid_t pid = pid_.exchange(0);
    if (pid > 0) {
        vtllog_printf("[TCPDUMPLOG] INFO: Terminates tcpdump (pid=%d)", static_cast<int>(pid));
        kill(pid, SIGKILL);
        board_sleepMs(100);
    }
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
        pipeBuffer_.clear();
        pipeAtEnd_ = false;
    }
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A process that had already ended keeps its own exit status despite the kill. One ended
        // by SIGKILL (9) is logged as 128 + 9 = 137.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        vtllog_printf("[TCPDUMPLOG] INFO: tcpdump exit code is %d", code);
        // A tcpdump that failed on its own is not started again at once.
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            board_sleepMs(5000);
        }
    }
}

// Saves a stat call on most passes while the capture runs. With a period of 3 the countdown goes
// 3, 2, 1 and skips, then reaches 0 and checks. In other states the file is looked at on each
// pass.
bool TcpDumpLog::SkipCheck(int state)
{
    if (state != STATE_ENABLED) {
        return false;
    }
    if (--checkCountdown_ < 0) {
        checkCountdown_ = kCheckPeriod;
    }
    return checkCountdown_ > 0;
}

void TcpDumpLog::ThreadFunc()
{
    vtllog_printf("[TCPDUMPLOG] INFO: Thread is started");
    // Written once and without its terminating zero; ReadOutput puts each entry directly behind
    // it.
    std::memcpy(logLine_, "[TCPDUMP] ", kPrefixLength);
    configurationChanged_ = true;
    int state = GetState();
    while (running_) {
        try {
            if (!SkipCheck(state)) {
                state = GetState();
            }
            if (state == STATE_ENABLED) {
                if (pid_ == 0) {
                    ExecuteTcpDump();
                }
                const size_t n = ReadOutput(logLine_ + kPrefixLength, sizeof logLine_ - kPrefixLength);
                if (n > 0) {
                    // Packet text may contain percent signs, so it is passed as an argument and
                    // not as the format.
                    vtllog_printf("%s", logLine_);
                }
            } else if (state == STATE_RELOAD) {
                LoadConfiguration();
            } else {
                CloseTcpDump();
                board_sleepMs(1000);
                // A disabled or missing configuration ends the thread for good. Enabling it in the
                // file later has no effect until Start is called.
                running_ = false;
            }
        } catch (const std::exception &e) {
            vtllog_printf("[TCPDUMPLOG] ERROR: %s", e.what()[0] != '\0' ? e.what() : "Unknown error ?");
            // Resets pid_ to 0, so the next pass after the pause starts a new tcpdump.
            CloseTcpDump();
            board_sleepMs(2000);
        }
    }
    vtllog_printf("[TCPDUMPLOG] INFO: Exits the TcpDumpLog thread (TcpDumpLog is fully disabled now)");
}
