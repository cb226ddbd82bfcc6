/*
 * The packet-capture logger: runs tcpdump as the configuration file
 * "/data/vtl/etc/tcpdump_log.conf" says and copies every record it prints
 * into the log ("[TCPDUMP] ..."), in a thread of its own that reloads the
 * file when it changes and switches the capture off when the file disables
 * it, when its AUTO_DISABLE time comes or when the file goes. Qub+, Xel and
 * Zep editions; in the Hax edition Start does nothing.
 *
 * The file is read only when it is a regular file owned by root or this
 * program's user and not writable by group or others; TCPDUMP_PATH is taken
 * only under "/customapps/bin/". Its words never pass through a shell.
 */
#ifndef TCPDUMP_LOG_H
#define TCPDUMP_LOG_H

#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#define TCPDUMP_LOG_CONFIG_PATH "/data/vtl/etc/tcpdump_log.conf"

struct TcpDumpLogConfig {
    bool enabled = false;
    std::string arguments = "-t -nn -vv -i any";
    std::string path = "/customapps/bin/tcpdump";
    std::string autoDisableDescription; // local "%d-%b-%Y %H:%M:%S"; empty: none
};

class TcpDumpLog {
  public:
    enum State { STATE_RELOAD = 1, STATE_ENABLED = 2, STATE_DISABLED = 3, STATE_MISSING = 4 };

    static TcpDumpLog &getInstance();

    /* Starts the capture thread: true when it runs. */
    bool Start();
    /* Stops the thread and any tcpdump it runs, then Clear(). True. */
    bool Stop();
    /* Every member back to its initial value; the configuration counts as changed. */
    void Clear();
    void OnConfigurationChanged() { configurationChanged_ = true; }

    /* Whether the capture thread runs (for its callers and tests). */
    bool isRunning() const { return thread_.joinable() && running_; }
    /* The process id of the running tcpdump, 0 when none. */
    pid_t tcpdumpPid() const { return pid_; }

    TcpDumpLog(const TcpDumpLog &) = delete;
    TcpDumpLog &operator=(const TcpDumpLog &) = delete;

  private:
    TcpDumpLog() { Clear(); }
    ~TcpDumpLog() { Stop(); }

    int GetState();
    void LoadConfiguration();
    void ParseConfigurationLine(const std::string &line);
    void ParseAutoDisable(const std::string &value);
    void CheckAutoDisableTime(bool quiet);
    bool CheckTcpDumpVersion();
    void ExecuteTcpDump();
    size_t ReadOutput(char *buffer, size_t size);
    void CloseTcpDump();
    bool SkipCheck(int state);
    void ThreadFunc();
    static void ThreadFuncStatic(TcpDumpLog *self) { self->ThreadFunc(); }

    bool readLine(std::string &line); // one line of the pipe (non-blocking)
    std::string versionOf(const std::string &path);

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> configurationChanged_{true};
    int pipe_ = -1;
    bool pipeAtEnd_ = false;
    std::string pipeBuffer_;
    char logLine_[483] = {};
    std::string pendingLine_;
    bool hasPending_ = false;
    std::atomic<pid_t> pid_{0};
    std::vector<std::string> command_;
    std::string displayedCommand_;
    std::string version_;
    bool oldVersion_ = false;
    struct timespec fileTime_ {};
    time_t autoDisableTime_ = 0;
    int checkCountdown_ = 0;
    TcpDumpLogConfig config_;
    long readDelayUs_ = 10000;
    static constexpr long kInitialReadDelayUs = 10000;
    static constexpr long kMaxReadDelayUs = 50000;
    static constexpr int kCheckPeriod = 50;
};

#endif /* TCPDUMP_LOG_H */
