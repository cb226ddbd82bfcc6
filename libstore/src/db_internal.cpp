// Opening of the configuration database and the pieces every transaction
// call shares: binding parameters, reading rows into a record list.

#include "db_internal.h"

#include "boardenv.h"
#include "common_vtl.h"
#include "db_backgroundWriter.h"
#include "logging_vtl.h"
#include "vtlutils_crypto.h"
#include "vtlutils_strings.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace db_internal {

namespace {

// The process's connection. The mutex serialises opening and closing; the
// connection itself is serialised by SQLite (SQLITE_THREADSAFE=1).
std::mutex g_mutex;
sqlite3 *g_db = nullptr;
bool g_hooksInstalled = false;

constexpr char kCipherSettings[] = "PRAGMA cipher_default_kdf_algorithm = PBKDF2_HMAC_SHA512; "
                                   "PRAGMA cipher_default_hmac_algorithm = HMAC_SHA512; "
                                   "PRAGMA cipher_default_plaintext_header_size = 0; "
                                   "PRAGMA cipher_default_use_hmac = 1; "
                                   "PRAGMA cipher_default_page_size = 4096; "
                                   "PRAGMA cipher_default_kdf_iter = 1000;";

constexpr char kSqliteHeader[16] = "SQLite format 3"; // with its terminating NUL

const char *processName()
{
    return program_invocation_short_name;
}

std::atomic<bool> g_abandoned{false};

// The signal watcher: the handler writes the stop signal's number into the
// pipe, the watcher thread stores the queued writes and ends the process
// with that signal. Only the process that started the watcher hands stops
// to it (a forked child has no watcher).
int g_stopPipe[2] = {-1, -1};
pid_t g_watcherPid = 0;
std::atomic<bool> g_stopTaken{false};
std::atomic<int64_t> g_stopTakenMs{0}; // monotonic ms of the first stop signal

void watchStopSignals()
{
    pthread_setname_np(pthread_self(), "dbStopSignals"); // one per process: a name tells it in a thread list
    unsigned char number = 0;
    for (;;) {
        ssize_t n = read(g_stopPipe[0], &number, 1);
        if (n == 1) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return; // the pipe is gone: nothing to watch
    }
    const int sig = number;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Signal %d: storing the queued database writes before stopping", sig);
    db_backgroundWriter::stopForExit();
    // The default effect, on this thread: unblocked here, so it ends the
    // process now.
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

bool startSignalWatcher()
{
    if (pipe2(g_stopPipe, O_CLOEXEC) != 0) {
        return false;
    }
    // The watcher takes no signal itself: the handler runs on the others.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread(watchStopSignals).detach();
    } catch (const std::system_error &) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        close(g_stopPipe[0]);
        close(g_stopPipe[1]);
        g_stopPipe[0] = g_stopPipe[1] = -1;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No signal watcher: a stop by signal loses the queued database writes");
        return false;
    }
    g_watcherPid = getpid();
    return true;
}

void installProcessHooks()
{
    if (g_hooksInstalled) {
        return;
    }
    g_hooksInstalled = true;
    atexit(db_cleanup);
    startSignalWatcher();
    struct sigaction action {};
    action.sa_handler = proc_signal_handler;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGSEGV}) {
        sigaction(sig, &action, nullptr);
    }
}

// SQLite's own waiting schedule for a busy database (1, 2, 5 ... 100 ms
// steps up to the time-out), in slices that an abandonment cuts short.
int busyWait(void * /*context*/, int count)
{
    static const int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static const int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int kSteps = static_cast<int>(sizeof kDelays / sizeof kDelays[0]);
    if (g_abandoned.load()) {
        return 0;
    }
    int delay = 100;
    int prior = kTotals[kSteps - 1] + (count - (kSteps - 1)) * 100;
    if (count < kSteps) {
        delay = kDelays[count];
        prior = kTotals[count];
    }
    if (prior + delay > VTLDB_BUSY_TIMEOUT_MS) {
        delay = VTLDB_BUSY_TIMEOUT_MS - prior;
        if (delay <= 0) {
            return 0;
        }
    }
    while (delay > 0) {
        const int slice = delay < 10 ? delay : 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        delay -= slice;
        if (g_abandoned.load()) {
            return 0;
        }
    }
    return 1;
}

// Removes the key from memory before the buffer goes out of scope.
struct KeyBuffer {
    char text[VTLDB_KEY_LENGTH + 1] = {};
    ~KeyBuffer() { explicit_bzero(text, sizeof text); }
};

} // namespace

bool is_db_encrypted(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Opening the file %s for reading failed", path);
        return true;
    }
    char head[sizeof kSqliteHeader] = {};
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Reading from file %s failed", path);
            break;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Only a file that is already a plain SQLite database is opened without a
    // key; a new (missing or empty) file becomes a keyed one.
    return !(got == sizeof head && memcmp(head, kSqliteHeader, sizeof head) == 0);
}

// The database's folder and file as they must be before the file is opened:
// no other user may write the folder (and so swap the file for one of their
// own), and the file must be this user's. Empty when they are; else why not.
static std::string unsafePlace(const char *path)
{
    const std::string file(path);
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0) {
        return "its folder " + folder + " is writable by others";
    }
    if (lstat(file.c_str(), &st) == 0 && st.st_uid != geteuid()) {
        return "it is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    }
    return std::string();
}

uint32_t openConnection(const char *path, bool forcePlain, sqlite3 **out)
{
    *out = nullptr;
    const std::string unsafe = unsafePlace(path);
    if (!unsafe.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "The database %s is not opened: %s", path, unsafe.c_str());
        return mapResult(SQLITE_CANTOPEN);
    }
    // A new database holds PINs and keys: it is its owner's only, whatever
    // the umask (SQLite gives its journals the database file's mode).
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open(path, &db);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return mapResult(rc);
    }
    if (forcePlain || !is_db_encrypted(path)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Opened <not secured> db for process [%s][%p]", processName(),
                   static_cast<void *>(db));
        *out = db;
        return 0;
    }

    KeyBuffer key;
    if (vtlutils_getDBcypher(key.text) != 0 || strlen(key.text) != VTLDB_KEY_LENGTH) {
        // Without the key the file must not be opened at all: an unkeyed
        // connection would write a plain database.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "The database key is not available: %s not opened", path);
        sqlite3_close(db);
        return VTL_DB_CANTOPEN;
    }
    rc = armBusyWait(db);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kCipherSettings, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_key(db, key.text, VTLDB_KEY_LENGTH);
    }
    if (rc != SQLITE_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Setting up the keyed database failed: %d", rc);
        sqlite3_close(db);
        return mapResult(rc);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Opened <secured> db for process [%s][%p]", processName(), static_cast<void *>(db));
    // A diagnostic only: it does not wait for a database another program
    // holds (the statements that follow do).
    sqlite3_busy_handler(db, nullptr, nullptr);
    const int check = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    armBusyWait(db);
    if (check == SQLITE_BUSY || check == SQLITE_LOCKED) {
        // Another program holds the database: the key is not in question.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The database is busy at its opening: %s", sqlite3_errstr(check));
    } else if (check != SQLITE_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "BAD key or PRAGMA config");
    }
    *out = db;
    return 0;
}

uint32_t _sqlite3_open()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_db != nullptr) {
        return 0;
    }
    installProcessHooks();
    std::string path = boardenv::path(VTLDB_PATH);
    return openConnection(path.c_str(), false, &g_db);
}

void installExitHooks()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    installProcessHooks();
}

sqlite3 *handle()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_db;
}

namespace {
std::recursive_mutex g_statementMutex;
int g_transactionDepth = 0; // guarded by g_statementMutex
} // namespace

std::unique_lock<std::recursive_mutex> statementLock()
{
    return std::unique_lock<std::recursive_mutex>(g_statementMutex);
}

WriteTransaction::WriteTransaction() : lock_(g_statementMutex)
{
    outermost_ = g_transactionDepth++ == 0;
    if (outermost_) {
        const uint32_t rc = transact_fast("BEGIN IMMEDIATE;");
        open_ = rc == 0;
        if (!open_) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot begin a write transaction: %u", static_cast<unsigned>(rc));
        }
    }
}

WriteTransaction::~WriteTransaction()
{
    commit();
    --g_transactionDepth;
}

uint32_t WriteTransaction::commit()
{
    if (!outermost_ || !open_) {
        return 0;
    }
    open_ = false;
    uint32_t rc = transact_fast("COMMIT;");
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot commit a write transaction: %u", static_cast<unsigned>(rc));
        transact_fast("ROLLBACK;");
    }
    return rc;
}

void WriteTransaction::rollback()
{
    if (!outermost_) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "A nested write transaction cannot be undone on its own");
        return;
    }
    if (open_) {
        open_ = false;
        transact_fast("ROLLBACK;");
    }
}

int armBusyWait(sqlite3 *db)
{
    return sqlite3_busy_handler(db, busyWait, nullptr);
}

void abandonWaits()
{
    g_abandoned.store(true);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_db != nullptr) {
        sqlite3_interrupt(g_db);
    }
}

bool passStopToWatcher(int signal)
{
    if (g_stopPipe[1] < 0 || getpid() != g_watcherPid) {
        return false;
    }
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    const int64_t nowMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (g_stopTaken.exchange(true)) {
        // A repeated stop (a second Ctrl-C, a supervisor that repeats its
        // SIGTERM) must not cut short the storing the first one started:
        // ignored until the bound of that storing has passed.
        return nowMs - g_stopTakenMs.load() < db_backgroundWriter::kExitFlushMs.count();
    }
    g_stopTakenMs.store(nowMs);
    const unsigned char number = static_cast<unsigned char>(signal);
    const int savedErrno = errno;
    const bool passed = write(g_stopPipe[1], &number, 1) == 1;
    errno = savedErrno;
    return passed;
}

void closeHandle()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_db == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Closing db for process %s", processName());
    sqlite3_close_v2(g_db);
    g_db = nullptr;
}

int dobind(sqlite3_stmt *stmt, const db_record_t *params)
{
    if (params == nullptr || params->fields == nullptr) {
        return SQLITE_OK;
    }
    for (uint32_t i = 0; i < params->fldlen; ++i) {
        const db_field_t &field = params->fields[i];
        int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        switch (field.type) {
        case DB_FIELD_TEXT:
            rc = sqlite3_bind_text(stmt, index, field.value.text != nullptr ? field.value.text : "", -1,
                                   SQLITE_TRANSIENT);
            break;
        case DB_FIELD_BLOB:
            rc = sqlite3_bind_blob(stmt, index, field.value.blob, static_cast<int>(field.length), SQLITE_TRANSIENT);
            break;
        case DB_FIELD_INTEGER:
            rc = sqlite3_bind_int(stmt, index, field.value.integer);
            break;
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "DB warn: unknown SQL type: %d", static_cast<int>(field.type));
            break;
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

int dostep_reclist(sqlite3_stmt *stmt, db_reclist_t *list)
{
    db_record_t *tail = nullptr;
    if (list != nullptr) {
        for (tail = list->first; tail != nullptr && tail->next != nullptr; tail = tail->next) {
        }
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        int columns = sqlite3_column_count(stmt);
        auto *record = static_cast<db_record_t *>(calloc(1, sizeof(db_record_t)));
        auto *fields =
            static_cast<db_field_t *>(calloc(columns > 0 ? static_cast<size_t>(columns) : 1, sizeof(db_field_t)));
        if (record == nullptr || fields == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "malloc() failed");
            free(record);
            free(fields);
            return SQLITE_NOMEM;
        }
        record->fldlen = static_cast<uint32_t>(columns);
        record->fields = fields;
        bool copyFailed = false;
        for (int c = 0; c < columns; ++c) {
            db_field_t &field = fields[c];
            int type = sqlite3_column_type(stmt, c);
            if (type == SQLITE_INTEGER || type == SQLITE_TEXT || type == SQLITE_BLOB) {
                const char *name = sqlite3_column_name(stmt, c);
                field.name = strdup(name != nullptr ? name : "");
                copyFailed = copyFailed || field.name == nullptr;
            }
            switch (type) {
            case SQLITE_INTEGER:
                field.type = DB_FIELD_INTEGER;
                field.value.integer = sqlite3_column_int(stmt, c);
                break;
            case SQLITE_TEXT: {
                field.type = DB_FIELD_TEXT;
                const unsigned char *text = sqlite3_column_text(stmt, c);
                field.value.text = strdup(text != nullptr ? reinterpret_cast<const char *>(text) : "");
                copyFailed = copyFailed || field.value.text == nullptr;
                break;
            }
            case SQLITE_BLOB:
                field.type = DB_FIELD_BLOB;
                field.length = static_cast<uint32_t>(sqlite3_column_bytes(stmt, c));
                break;
            case SQLITE_FLOAT:
                printf("SQLITE_FLOAT - NOT IMPLEMENT\n");
                break;
            default: // NULL: left empty
                break;
            }
        }
        if (list == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Internal error: precord is NULL (dostep_reclist)");
            db_record_free(record);
            free(record);
        } else {
            if (tail == nullptr) {
                list->first = record;
            } else {
                tail->next = record;
            }
            tail = record;
            list->reclen++;
        }
        if (copyFailed) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "malloc() failed");
            return SQLITE_NOMEM;
        }
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void finalizeStatement(sqlite3_stmt *stmt)
{
    if (stmt == nullptr) {
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    sqlite3_finalize(stmt);
}

Params::~Params()
{
    // The field array is the vector's: free only what the fields own.
    for (db_field_t &field : fields_) {
        free(field.name);
        if (field.type == DB_FIELD_TEXT) {
            free(field.value.text);
        }
    }
    for (std::vector<uint8_t> &bytes : blobs_) {
        explicit_bzero(bytes.data(), bytes.size());
    }
}

void Params::add(uint32_t type, const char *column)
{
    db_field_t field{};
    field.type = type;
    field.name = strdup(column != nullptr ? column : "");
    fields_.push_back(field);
}

Params &Params::integer(const char *column, int32_t value)
{
    add(DB_FIELD_INTEGER, column);
    fields_.back().value.integer = value;
    return *this;
}

Params &Params::text(const char *column, const char *value)
{
    add(DB_FIELD_TEXT, column);
    fields_.back().value.text = strdup(value != nullptr ? value : "");
    return *this;
}

Params &Params::blob(const char *column, const void *data, uint32_t length)
{
    // One byte at least: a NULL pointer would bind SQL NULL, not an empty blob.
    std::vector<uint8_t> bytes(length > 0 ? length : 1u, 0);
    if (data != nullptr && length > 0) {
        std::memcpy(bytes.data(), data, length);
    } else {
        length = 0;
    }
    blobs_.push_back(std::move(bytes));
    add(DB_FIELD_BLOB, column);
    fields_.back().length = length;
    fields_.back().value.blob = blobs_.back().data();
    return *this;
}

const db_record_t *Params::record()
{
    record_.fldlen = static_cast<uint32_t>(fields_.size());
    record_.fields = fields_.data();
    record_.next = nullptr;
    return &record_;
}

} // namespace db_internal
