/*
 * The logging library of the board, on log4cplus.
 *
 * Every line is formatted here ("<module> <LEVEL> <file>:<line> <function>:
 * <text>"), handed to the capture hook whatever the threshold, and written
 * through log4cplus when its level reaches the threshold. log4cplus adds the
 * time stamp; this library's file appender writes and rolls the files. All
 * state sits in one object that is never destroyed, so threads that still log
 * while the process exits find it intact.
 */
#include "vtllog.h"

#include "board_seams.h"
#include "boardenv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The levels this library itself writes at: progress (hex dumps), notable
// (plain lines) and warning (its own failures).
constexpr int kLevelProgress = 20000;
constexpr int kLevelNotable = 40000;
constexpr int kLevelWarning = 50000;

// Rolling limits of the files: the board's flash is small, and the log upload
// packs every file of a program into one archive.
constexpr long kDebugLogMaxBytes = 1024L * 1024L;
constexpr int kDebugLogBackups = 3;
constexpr long kEventLogMaxBytes = 512L * 1024L;
constexpr int kEventLogBackups = 2;

constexpr const char *kLogFolder = "/customapps/logs";
constexpr size_t kModuleNameMax = 7;

struct Severity {
    const char *name;
    int level;
};

// Ordered by level: the name of a line's level is the last entry at or below it.
constexpr Severity kSeverities[] = {
    {"CTRACE", 0},   {"TRACE", 10000},  {"DEBUG", 20000}, {"VIDEO", 30000}, {"INFO", 40000},
    {"WARN", 50000}, {"SYSTEM", 60000}, {"ERROR", 70000}, {"FATAL", 80000},
};

const char *levelName(int level)
{
    const char *name = kSeverities[0].name;
    for (const Severity &s : kSeverities) {
        if (level >= s.level) {
            name = s.name;
        }
    }
    return name;
}

struct State {
    std::mutex mutex; // configuration and file output
    bool configured = false;
    bool exiting = false;     // log4cplus is being torn down: no more calls into it
    bool lineRefused = false; // a log file refused the line just handed to it
    std::string module;
    std::atomic<int> threshold{kLevelProgress};
    log4cplus::Logger debugLogger;
    log4cplus::Logger eventLogger;
    std::vector<log4cplus::SharedAppenderPtr> files; // the LogFileAppenders of the two loggers

    std::mutex hookMutex; // held while the hook runs, so removing it waits for a running call
    vtllog_capture_fn hook = nullptr;
    std::atomic<bool> hookSet{false}; // lets a line nobody takes skip its formatting
    void *hookContext = nullptr;

    std::mutex limitMutex;
    std::map<int, std::deque<uint64_t>> limitStamps; // accepted records per limitId, oldest first

#ifdef VTLLOG_TEST_HOOKS
    vtllog_test_write_fn writeHook = nullptr; // under mutex, as the file output
    void *writeHookContext = nullptr;
#endif
};

void onExit();
void writeKeptAtExitLocked(State &s);

State &state()
{
    static State *s = [] {
        // log4cplus needs its own set-up before the first logger; it is never
        // torn down, for the same reason as the state.
        log4cplus::initialize();
        State *created = new State();
        // log4cplus's own static state is destroyed at exit, after the exit
        // handlers registered later than its load (this one). Timer and
        // callback threads may still log then: from here on they must not
        // reach log4cplus.
        std::atexit(onExit);
        return created;
    }();
    return *s;
}

// One write(2) of a line, or of what is left of it, to a log file. Caller
// holds the mutex.
ssize_t writeLocked(int fd, const char *bytes, size_t length)
{
#ifdef VTLLOG_TEST_HOOKS
    const State &s = state();
    if (s.writeHook != nullptr) {
        return s.writeHook(s.writeHookContext, fd, bytes, length);
    }
#endif
    return ::write(fd, bytes, length);
}

void onExit()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    writeKeptAtExitLocked(s);
    s.exiting = true;
}

// A line that arrives while the process exits, or that its file refused
// (which keeps it for later): warnings and failures reach stderr now, the
// rest is not written there. Caller holds the mutex.
void emitToStderrLocked(int level, const std::string &record)
{
    if (level >= kLevelWarning) {
        std::fprintf(stderr, "%s\n", record.c_str());
    }
}

std::string programName()
{
    const char *name = program_invocation_short_name;
    return (name != nullptr && name[0] != '\0') ? std::string(name) : std::string("panel");
}

bool stderrWanted()
{
    const char *v = getenv("PANEL_LOG_STDERR");
    return v != nullptr && strcmp(v, "1") == 0;
}

// Log files and their folder have fixed modes, whatever the process's umask:
// the lines name devices, users and events of the home.
constexpr mode_t kLogFileMode = 0640;
constexpr mode_t kLogFolderMode = 0750;

void createLogFile(const std::string &path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kLogFileMode);
    if (fd >= 0) {
        fchmod(fd, kLogFileMode);
        ::close(fd);
    }
}

// Every file the appender opens (the first and each one after a rotation)
// exists with its mode before it is opened. Each line is formatted whole and
// written with one write(2) on the appender's own descriptor, in append mode:
// lines of several writers (every program writes system_events.log) never mix
// within a line, and no line waits for another process. The offset the write
// leaves is the file's size then.
//
// A file past its size rolls over (the file to its first backup, each backup
// to the next, the last one going) after the line that took it there, under
// an exclusive lock of the file (flock) that each of its writers takes for
// that, and only when the file at the name is still the one this appender
// writes. So each roll-over moves one file, and the backups keep what they
// should. The lock is tried without blocking, for a short bound
// (kLockWaitUs): a writer stopped or stalled while it holds it delays the
// roll-over, and the line that took the file past its size returns only
// after that bound (the line itself is in the file by then); while the lock
// stays held, each later line past the size tries once, without waiting. An
// appender whose file another writer rolled over finds out at its next line,
// which then ends past the size (only such a file rolls) in a file that is
// no longer at the name: that line is blanked where it went (below) and
// written again to the file at the name, which the appender opens instead of
// rolling once more; a line that meets a rolled file at each of its tries is
// kept (below). The new file is opened without truncating: another writer
// may have made it and written to it first.
//
// A write the file takes only in part (a nearly full file system: its last
// page had a few bytes free) is followed by one for the rest. Each piece
// lands at the file's end of its time, so another writer's line may come
// between two: a line whose pieces do not follow one another, or whose rest
// the file refuses, has each piece overwritten in place with blanks and a
// line feed: no piece of the line stays to be glued to another line or to
// its later copy, and no line another process appended before, between or
// after them is touched (each piece is exactly the bytes before the offset
// its write left). Such a line,
// as one the file refuses whole, is kept, with the time it was logged, and
// written before the next line once the file takes lines again (the file is
// opened again at each line meanwhile); what is kept is bounded, the oldest
// lines going first, and the file is told how many went. The refusal is
// marked in *refused, so that a warning or failure also reaches stderr at
// once; the start and the end of the refusal are said once each on stderr.
// Lines still kept when the process exits get one more try then.
class LogFileAppender : public log4cplus::RollingFileAppender {
  public:
    LogFileAppender(const std::string &path, long maxBytes, int backups, bool *refused)
        : log4cplus::RollingFileAppender((createLogFile(path), path), maxBytes, backups, true, true), refused_(refused)
    {
        // The base opened its stream before this class's open() was in
        // place; the lines go through the descriptor instead.
        out.close();
        out.clear();
        openName();
    }
    ~LogFileAppender() override { closeFile(); }

    void close() override
    {
        closeFile();
        log4cplus::RollingFileAppender::close();
    }

    // The kept lines, as far as the file takes them (at exit).
    void writeKeptNow() { writeKept(); }

  protected:
    void open(std::ios_base::openmode) override { openName(); }

    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        const std::string line = formatted(event);
        const bool refused = !writeKept() || !write(line);
        if (refused) {
            keep(line);
        }
        if (refused != refusing_) {
            refusing_ = refused;
            std::fprintf(stderr,
                         refused ? "%s: log file %s cannot be written: its lines are kept until it takes lines "
                                   "again, and its warnings and failures go to stderr\n"
                                 : "%s: log file %s is written again\n",
                         programName().c_str(), filename.c_str());
        }
        *refused_ = refused;
    }

  private:
    // The longest a roll-over waits for the file's lock, in steps that grow
    // from 100 us to 5 ms.
    static constexpr long kLockWaitUs = 40000;

    std::string formatted(const log4cplus::spi::InternalLoggingEvent &event) const
    {
        std::ostringstream line;
        layout->formatAndAppend(line, event);
        return line.str();
    }

    void keep(const std::string &line)
    {
        keptBytes_ += line.size();
        kept_.push_back(line);
        while (kept_.size() > VTLLOG_KEPT_LINES_MAX || (keptBytes_ > VTLLOG_KEPT_BYTES_MAX && kept_.size() > 1)) {
            keptBytes_ -= kept_.front().size();
            kept_.pop_front();
            ++lost_;
        }
    }

    void openName()
    {
        closeFile();
        createLogFile(filename);
        fd_ = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) != 0) {
            closeFile();
        }
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }

    void closeFile()
    {
        if (fd_ >= 0) {
            ::close(fd_); // a lock goes with it
            fd_ = -1;
        }
    }

    // The file at the name is the one this appender writes; *size, when
    // given, is set to its size.
    bool atTheName(long *size = nullptr) const
    {
        struct stat st {};
        if (::stat(filename.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
            return false;
        }
        if (size != nullptr) {
            *size = static_cast<long>(st.st_size);
        }
        return true;
    }

    // The file's lock, tried within the bound when wait is set. True when
    // this appender holds it, or the file system has no such locks.
    bool lock(bool wait)
    {
        long waitedUs = 0;
        for (long stepUs = 100;;) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK) {
                return true; // a file system without such locks: rolled unlocked, as before there were any
            }
            if (!wait || waitedUs >= kLockWaitUs) {
                return false;
            }
            const long us = std::min(stepUs, kLockWaitUs - waitedUs);
            const struct timespec pause {
                0, us * 1000
            };
            nanosleep(&pause, nullptr);
            waitedUs += us;
            stepUs = std::min(stepUs * 2, 5000L);
        }
    }

    // After a line that took the file at the name past its size.
    void rollOverIfDue()
    {
        const bool locked = lock(!lockHeld_);
        lockHeld_ = !locked;
        long size = 0;
        if (!locked || !atTheName(&size) || size <= maxFileSize) {
            // Held by another process (the roll-over waits for a later line),
            // or rolled over meanwhile by the writer that held it.
            if (locked) {
                flock(fd_, LOCK_UN);
            }
            return;
        }
        for (int i = maxBackupIndex - 1; i >= 1; --i) {
            ::rename((filename + "." + std::to_string(i)).c_str(), (filename + "." + std::to_string(i + 1)).c_str());
        }
        if (maxBackupIndex < 1 || ::rename(filename.c_str(), (filename + ".1").c_str()) != 0) {
            if (!rollFailed_) {
                std::fprintf(stderr, "%s: log file %s cannot roll over: %s\n", programName().c_str(), filename.c_str(),
                             std::strerror(errno));
            }
            rollFailed_ = true;
            flock(fd_, LOCK_UN);
            return;
        }
        rollFailed_ = false;
        closeFile(); // and its lock; the next line opens the new file
    }

    // One line at the file's end. True when the file took the whole line;
    // otherwise nothing of it stays, and the file is opened again for the
    // next one (also after three tries that each met a file another writer
    // had rolled over).
    bool write(const std::string &line)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (fd_ < 0) {
                openName();
                if (fd_ < 0) {
                    return false;
                }
            }
            off_t end = 0;
            if (!writeWhole(line, &end)) {
                return false;
            }
            if (end <= maxFileSize) {
                return true;
            }
            if (atTheName()) {
                rollOverIfDue();
                return true;
            }
            // Another writer rolled this file over (only a file past its
            // size rolls): the line goes to the file at the name instead.
            blank(end, line.size());
            closeFile();
        }
        return false;
    }

    // What one write put in the file: its bytes, ending at end.
    struct Piece {
        off_t end;
        size_t bytes;
    };

    // The line at the end of the descriptor's file, in one piece or in
    // pieces that follow one another, or nothing of it (the file is closed
    // then); *end is the offset the last write left.
    bool writeWhole(const std::string &line, off_t *end)
    {
        std::vector<Piece> pieces;
        bool together = true; // no other writer's bytes between two pieces
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = writeLocked(fd_, line.data() + done, line.size() - done);
            if (n > 0) {
                // In append mode the offset is the end of what this write put
                // there, whatever other writers appended before or after it.
                const Piece piece{lseek(fd_, 0, SEEK_CUR), static_cast<size_t>(n)};
                const off_t start = piece.end - static_cast<off_t>(piece.bytes);
                together = together && (pieces.empty() || start == pieces.back().end);
                pieces.push_back(piece);
                done += piece.bytes;
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        *end = pieces.empty() ? 0 : pieces.back().end;
        if (done == line.size() && together) {
            return true;
        }
        for (const Piece &piece : pieces) {
            blank(piece.end, piece.bytes);
        }
        closeFile();
        return false;
    }

    // The bytes of this appender's write that end at end become blanks and
    // a line feed, in place: a piece of a line the file took in part or with
    // another writer's bytes between, or a line that went to a file another
    // writer rolled over.
    void blank(off_t end, size_t bytes)
    {
        const int flags = fcntl(fd_, F_GETFL);
        std::string blanks(bytes, ' ');
        blanks.back() = '\n';
        // pwrite on a descriptor in append mode would append.
        const bool blanked =
            end >= static_cast<off_t>(bytes) && flags >= 0 && fcntl(fd_, F_SETFL, flags & ~O_APPEND) == 0 &&
            pwrite(fd_, blanks.data(), bytes, end - static_cast<off_t>(bytes)) == static_cast<ssize_t>(bytes);
        if (!blanked) {
            std::fprintf(stderr, "%s: log file %s keeps a part of a line it took: %s\n", programName().c_str(),
                         filename.c_str(), std::strerror(errno));
        }
        if (flags >= 0) {
            fcntl(fd_, F_SETFL, flags);
        }
    }

    // The kept lines, oldest first, as far as the file takes them. True when
    // none is left.
    bool writeKept()
    {
        if (kept_.empty()) {
            return true;
        }
        if (lost_ > 0) {
            const log4cplus::spi::InternalLoggingEvent note(
                "vtllog", log4cplus::WARN_LOG_LEVEL,
                programName() + ": " + std::to_string(lost_) + " lines the log file refused were lost", nullptr, 0);
            if (!write(formatted(note))) {
                return false;
            }
            lost_ = 0;
        }
        while (!kept_.empty() && write(kept_.front())) {
            keptBytes_ -= kept_.front().size();
            kept_.pop_front();
        }
        return kept_.empty();
    }

    bool *refused_;           // the logger's mark, written under the stand-in's mutex
    bool refusing_ = false;   // the file refused its last line
    bool lockHeld_ = false;   // the last roll-over found the lock held by another process
    bool rollFailed_ = false; // the last roll-over failed (said once)
    int fd_ = -1;             // the file the lines go to; -1 until it opens again
    dev_t device_ = 0;        // what fd_ holds, to tell it from the file at the name
    ino_t inode_ = 0;
    std::deque<std::string> kept_;
    size_t keptBytes_ = 0;
    size_t lost_ = 0; // kept lines that went for newer ones, not yet told
};

log4cplus::SharedAppenderPtr makeFileAppender(const std::string &path, long maxBytes, int backups, bool *refused)
{
    log4cplus::SharedAppenderPtr appender(new LogFileAppender(path, maxBytes, backups, refused));
    appender->setLayout(
        std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%D{%Y-%m-%d %H:%M:%S.%q} %m%n")));
    return appender;
}

void writeKeptAtExitLocked(State &s)
{
    for (const log4cplus::SharedAppenderPtr &file : s.files) {
        static_cast<LogFileAppender *>(file.get())->writeKeptNow();
    }
}

log4cplus::SharedAppenderPtr makeStderrAppender()
{
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
    appender->setLayout(
        std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%D{%Y-%m-%d %H:%M:%S.%q} %m%n")));
    return appender;
}

void resetLoggersLocked(State &s)
{
    s.files.clear();
    s.debugLogger = log4cplus::Logger::getInstance("vtllog.debug");
    s.eventLogger = log4cplus::Logger::getInstance("vtllog.events");
    for (log4cplus::Logger *logger : {&s.debugLogger, &s.eventLogger}) {
        logger->removeAllAppenders();
        logger->setAdditivity(false);
        logger->setLogLevel(log4cplus::ALL_LOG_LEVEL);
    }
}

// Until vtllog_init the files stay closed and lines go to stderr: the program
// has not yet said where it runs, and a test process without a board root
// must not create folders on the machine.
void configureEarlyLocked(State &s)
{
    resetLoggersLocked(s);
    log4cplus::SharedAppenderPtr err = makeStderrAppender();
    s.debugLogger.addAppender(err);
    s.eventLogger.addAppender(err);
    s.configured = true;
}

// Opens the files under the current board root; caller holds mutex. Returns
// false when the log folder cannot be made (lines then reach only the hook
// and, when asked for, stderr).
bool configureLocked(State &s)
{
    resetLoggersLocked(s);
    s.configured = true;
    bool folderOk = true;
    std::error_code ec;
    const std::string folder = boardenv::path(kLogFolder);
    // Each folder made here gets the log folder's mode, whatever the umask.
    if (!boardenv::makeFolders(folder, kLogFolderMode) || !std::filesystem::is_directory(folder, ec)) {
        folderOk = false;
    } else {
        chmod(folder.c_str(), kLogFolderMode);
        s.files = {
            makeFileAppender(folder + "/log4cplus_" + programName() + ".log", kDebugLogMaxBytes, kDebugLogBackups,
                             &s.lineRefused),
            makeFileAppender(folder + "/system_events.log", kEventLogMaxBytes, kEventLogBackups, &s.lineRefused)};
        s.debugLogger.addAppender(s.files[0]);
        s.eventLogger.addAppender(s.files[1]);
    }
    if (stderrWanted()) {
        log4cplus::SharedAppenderPtr err = makeStderrAppender();
        s.debugLogger.addAppender(err);
        s.eventLogger.addAppender(err);
    }
    return folderOk;
}

void toHook(State &s, int kind, int level, const std::string &text)
{
    std::lock_guard<std::mutex> lock(s.hookMutex);
    if (s.hook != nullptr) {
        s.hook(s.hookContext, kind, level, text.c_str());
    }
}

// Removes the line feeds that many formats end with: one record is one line.
void trimEnd(std::string &text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
}

// A line that breaks or rewrites the lines around it (a text from outside
// with a line feed, a carriage return or a terminal's escape) stays one line
// of the file: its control characters are written escaped, "\n", "\r" and
// "\xHH" for the others and DEL. A tab is left, since it breaks nothing and
// the programs indent with it; a backslash stands for itself.
bool breaksLine(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

void escapeControls(std::string &record)
{
    const auto first =
        std::find_if(record.begin(), record.end(), [](char c) { return breaksLine(static_cast<unsigned char>(c)); });
    if (first == record.end()) {
        return;
    }
    std::string escaped(record.begin(), first);
    escaped.reserve(record.size() + 16);
    for (auto it = first; it != record.end(); ++it) {
        const unsigned char c = static_cast<unsigned char>(*it);
        if (!breaksLine(c)) {
            escaped += static_cast<char>(c);
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else {
            static const char hex[] = "0123456789abcdef";
            escaped += "\\x";
            escaped += hex[c >> 4];
            escaped += hex[c & 0xf];
        }
    }
    record.swap(escaped);
}

std::string formatText(bool limited, const char *format, va_list args)
{
    if (format == nullptr) {
        return std::string();
    }
    if (limited) {
        char buffer[VTLLOG_LINE_MAX + 1];
        int n = vsnprintf(buffer, sizeof buffer, format, args);
        return n < 0 ? std::string() : std::string(buffer);
    }
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

const char *baseName(const char *file)
{
    if (file == nullptr) {
        return "?";
    }
    const char *slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

// A line below the threshold is still formatted when a capture hook wants it.
bool wanted(int level)
{
    State &s = state();
    return s.hookSet.load() || level >= s.threshold.load(std::memory_order_relaxed);
}

std::string moduleName(State &s)
{
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.module.empty()) {
        s.module = programName();
    }
    return s.module;
}

// One line: to the hook always, to the files when the level reaches the threshold.
void emitLine(int level, const char *marker, const char *file, const char *function, int line, std::string text)
{
    State &s = state();
    trimEnd(text);
    std::string record = moduleName(s);
    record += ' ';
    record += levelName(level);
    if (marker != nullptr) {
        record += ' ';
        record += marker;
    }
    if (file != nullptr) {
        record += ' ';
        record += baseName(file);
        record += ':';
        record += std::to_string(line);
        record += ' ';
        record += function != nullptr ? function : "?";
        record += ':';
    }
    record += ' ';
    record += text;

    toHook(s, VTLLOG_KIND_LINE, level, record);
    if (level < s.threshold.load(std::memory_order_relaxed)) {
        return;
    }
    escapeControls(record);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.exiting) {
        emitToStderrLocked(level, record);
        return;
    }
    if (!s.configured) {
        configureEarlyLocked(s);
    }
    s.lineRefused = false;
    s.debugLogger.forcedLog(log4cplus::INFO_LOG_LEVEL, record);
    if (s.lineRefused) {
        emitToStderrLocked(level, record);
    }
}

// The printf forms: a line nobody takes is not even formatted. limited cuts
// the text at VTLLOG_LINE_MAX.
void emitFormatted(int level, const char *marker, bool limited, const char *file, const char *function, int line,
                   const char *format, va_list args)
{
    if (!wanted(level)) {
        return;
    }
    emitLine(level, marker, file, function, line, formatText(limited, format, args));
}

int emitSystemEvent(const char *marker, int category, const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    State &s = state();
    std::string body(text);
    trimEnd(body);
    std::string record = moduleName(s);
    record += ' ';
    record += marker;
    record += " [";
    record += std::to_string(category);
    record += "] ";
    record += body;

    toHook(s, VTLLOG_KIND_SYSTEM_EVENT, category, record);
    escapeControls(record);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.exiting) {
        emitToStderrLocked(kLevelWarning, record);
        return 0;
    }
    if (!s.configured) {
        configureEarlyLocked(s);
    }
    s.lineRefused = false;
    s.eventLogger.forcedLog(log4cplus::INFO_LOG_LEVEL, record);
    if (s.lineRefused) {
        emitToStderrLocked(kLevelWarning, record);
    }
    return 0;
}

} // namespace

std::string vtllog::escapedControls(std::string text)
{
    escapeControls(text);
    return text;
}

extern "C" {

int vtllog_init(const char *moduleName)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.exiting) {
        return -1;
    }
    if (moduleName != nullptr && moduleName[0] != '\0') {
        s.module.assign(moduleName, strnlen(moduleName, kModuleNameMax));
    } else {
        s.module = programName();
    }
    return configureLocked(s) ? 0 : -1;
}

int vtllog_severityLevel(const char *severityName)
{
    if (severityName == nullptr) {
        return -1;
    }
    for (const Severity &sev : kSeverities) {
        if (strcmp(sev.name, severityName) == 0) {
            return sev.level;
        }
    }
    return -1;
}

int vtllog_setSeverity(const char *severityName)
{
    int level = vtllog_severityLevel(severityName);
    if (level < 0) {
        return -1;
    }
    state().threshold.store(level, std::memory_order_relaxed);
    return 0;
}

int vtllog_threshold(void)
{
    return state().threshold.load(std::memory_order_relaxed);
}

void vtllog_printf_extend(int level, const char *format, const char *file, const char *function, int line, ...)
{
    va_list args;
    va_start(args, line);
    emitFormatted(level, nullptr, true, file != nullptr ? file : "?", function, line, format, args);
    va_end(args);
}

void vtllog_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(kLevelNotable, nullptr, true, nullptr, nullptr, 0, format, args);
    va_end(args);
}

void vtllog_printf_level(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(level, nullptr, true, nullptr, nullptr, 0, format, args);
    va_end(args);
}

void vtllog_printf_noLimit(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(level, nullptr, false, nullptr, nullptr, 0, format, args);
    va_end(args);
}

void vtllog_printf_mqtt_transmission(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(level, "[TRANSMISSION]", true, nullptr, nullptr, 0, format, args);
    va_end(args);
}

void vtllog_memshow(const void *data, size_t length, const char *file, const char *function, int line)
{
    if (!wanted(kLevelProgress)) {
        return;
    }
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    if (bytes == nullptr) {
        emitLine(kLevelProgress, nullptr, file, function, line, "memshow: no data");
        return;
    }
    emitLine(kLevelProgress, nullptr, file, function, line, "memshow: " + std::to_string(length) + " bytes");
    for (size_t offset = 0; offset < length; offset += 16) {
        char hex[16 * 3 + 1] = {0};
        char ascii[16 + 1] = {0};
        size_t n = std::min<size_t>(16, length - offset);
        for (size_t i = 0; i < n; ++i) {
            unsigned char b = bytes[offset + i];
            snprintf(hex + i * 3, 4, "%02X ", b);
            ascii[i] = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        }
        char text[96];
        snprintf(text, sizeof text, "%04zX: %-48s|%s|", offset, hex, ascii);
        emitLine(kLevelProgress, nullptr, file, function, line, text);
    }
}

int LOG_system_event(int category, const char *text)
{
    return emitSystemEvent("EVENT", category, text);
}

int LOG_system_event_CS(int category, const char *text)
{
    return emitSystemEvent("EVENT_CS", category, text);
}

int limited_log_system_event(int limitId, int category, const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    State &s = state();
    {
        const uint64_t now = board_monotonicMs();
        const uint64_t window = static_cast<uint64_t>(VTLLOG_SYSEVENT_LIMIT_WINDOW_S) * 1000u;
        std::lock_guard<std::mutex> lock(s.limitMutex);
        std::deque<uint64_t> &stamps = s.limitStamps[limitId];
        while (!stamps.empty() && now - stamps.front() >= window) {
            stamps.pop_front();
        }
        if (stamps.size() >= static_cast<size_t>(VTLLOG_SYSEVENT_LIMIT_COUNT)) {
            return 1;
        }
        stamps.push_back(now);
    }
    return emitSystemEvent("EVENT", category, text);
}

void vtllog_setCaptureHook(vtllog_capture_fn hook, void *context)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.hookMutex);
    s.hook = hook;
    s.hookContext = context;
    s.hookSet.store(hook != nullptr);
}

#ifdef VTLLOG_TEST_HOOKS
void vtllog_testSetWriteHook(vtllog_test_write_fn hook, void *context)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.writeHook = hook;
    s.writeHookContext = context;
}
#endif

} // extern "C"
