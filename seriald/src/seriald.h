/*
 * seriald: the service port. Bytes of the UART go through a lock-free ring
 * from a reader thread to a parser thread, which hands maintenance frames
 * (0x7E) to the maintenance handler and bench lines (0xAF) to the bench
 * handler; the same protocols also come by broker (the microcontroller link,
 * the Bluetooth manager, filexferd).
 */
#ifndef SERIALD_H
#define SERIALD_H

#include "program_frame.h"
#include "seriald_vtl.h"
#include "shmem.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define SERIALD_UART_PATH "/dev/ttyHS0"
/* Where the plug-ins are: a setting ("plugin_dir=<folder>") with this
 * default. */
#define SERIALD_PLUGIN_SETTINGS "/data/vtl/etc/seriald_plugins.conf"
#define SERIALD_PLUGIN_DIR_DEFAULT "/customapps/lib"
#define BENCH_LIBRARY_NAME "libbenchcmd.so"
/* Two quiet hours (board time): of the port, they end maintenance mode; of
 * a logged-in tool, its login. */
constexpr uint64_t kSerialdQuietMs = 2ULL * 60 * 60 * 1000;

// ---- the ring --------------------------------------------------------------------------------------

/* Single producer, single consumer; N usable cells (one more stays free so
 * that full and empty differ). */
template <class T, size_t N> class CircularFifo {
  public:
    bool push(const T &item)
    {
        const size_t write = write_.load();
        const size_t next = (write + 1) % (N + 1);
        if (next == read_.load()) {
            return false;
        }
        cells_[write] = item;
        write_.store(next);
        return true;
    }
    bool pop(T &item)
    {
        const size_t read = read_.load();
        if (read == write_.load()) {
            return false;
        }
        item = cells_[read];
        read_.store((read + 1) % (N + 1));
        return true;
    }
    bool empty() const { return read_.load() == write_.load(); }
    size_t size() const { return (write_.load() + N + 1 - read_.load()) % (N + 1); }
    /* Only while neither side runs. */
    void reset()
    {
        read_.store(0);
        write_.store(0);
    }

  private:
    T cells_[N + 1] = {};
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
};

// ---- the bench handler --------------------------------------------------------------------------------

class PG90_proto_handler {
  public:
    static PG90_proto_handler &getInstance();
    virtual ~PG90_proto_handler();
    virtual const char *name() const = 0;

    /* Loads libbenchcmd from the plug-in folder; 1, or 0 on failure. */
    int initialize();
    /* For tests: the library at path instead. */
    int initialize(const std::string &path);
    bool hasLibrary() const { return libHandle_ != nullptr; }
    void setSerialPort(int fd) { serialPort_ = fd; }

    /* A bench line (its first byte is the marker and is skipped). */
    void run_command(const std::string &line);
    /* The microcontroller's answer line. */
    void get_answer(const std::string &line);
    /* Whether a line may run while bench commands are disabled: only
     * SET_PROG90 itself. */
    static bool allowedWhileDisabled(const std::string &line);
    /* The bench enable rule for a line from the port or the broker: true
     * when it may run (otherwise logged, maintenance mode switched off).
     * While the bench is disabled only SET_PROG90 runs, and only for a tool
     * logged in on the maintenance protocol. */
    static bool admitLine(const std::string &line);
    /* A bench line from the port or the broker: admitted (admitLine) and
     * run. A bench that the line enabled (a logged-in tool's SET_PROG90) is
     * that tool's: it closes when the tool's session ends. False when
     * refused. */
    bool intake(const std::string &line);
    /* The tool's session ended: a bench that it enabled is switched off
     * (the keypad's bench stays as it is). */
    void closeToolBench();
    /* At seriald's start no tool is logged in: a bench that a tool enabled
     * before the restart (SET_BAUD_RATE_LEVEL, a crash, a reboot) is
     * switched off. */
    void closeBenchOfAnEndedSession();

    // Parsing and the call, public for the tests.
    int decode(const std::string &line);
    TEST_RESULT run_function(int commandType);
    const std::string &commandName() const { return name_; }
    int paramCount() const { return paramCount_; }
    std::string param(int i) const { return params_[i] != nullptr ? params_[i] : ""; }
    const char *replyText() const { return reply_; }

    /* The reply text with "\r\nOK\r\n", in 185-byte pieces of kind 2. */
    void sendBuffToNXP_UART0();
    /* NXP_CMD and the first 185 reply bytes as a 186-byte command (kind 4). */
    void sendCmdToNXP(uint32_t nxpCommand);

  protected:
    PG90_proto_handler() = default;

  private:
    void *libHandle_ = nullptr;
    int serialPort_ = -1;
    std::string line_;
    std::vector<char> lineCopy_;
    std::string name_;
    char *params_[BENCH_MAX_PARAMS] = {};
    int paramCount_ = 0;
    char reply_[BENCH_REPLY_SIZE] = {};
    std::recursive_mutex callMutex_; // one handler call at a time, whatever the thread
    /* Whose the enabled bench is: kept in memory and, for seriald's next
     * start, as a file (SERIALD_TOOL_BENCH_MARK). */
    void markToolBench(bool byTool);
    bool unmarkToolBench();
    void switchBenchOff(const char *why);
    std::atomic<bool> openedByTool_{false};
};

/* Exists while the enabled bench is a service tool's. */
#define SERIALD_TOOL_BENCH_MARK "/data/vtl/tool_bench"


class PG90_proto_handler_ZEP : public PG90_proto_handler {
  public:
    const char *name() const override { return "PG90_proto_handler_ZEP"; }
};

class PG90_proto_handler_NXP : public PG90_proto_handler {
  public:
    const char *name() const override { return "PG90_proto_handler_NXP"; }
};

// ---- the maintenance handler ------------------------------------------------------------------------------

class SerialPort_mgr;

/* A received frame's fields. */
struct MaintFrame {
    uint8_t flags = 0;
    uint16_t sequence = 0;
    uint8_t protocol = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    uint16_t checksum = 0;
    uint8_t end = 0;
};

/* Frame helpers (the layout of the service tool's frames). */
uint16_t maintFrameChecksum(const uint8_t *frame, size_t payloadLength);
std::vector<uint8_t> buildMaintFrame(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command,
                                     const uint8_t *payload, size_t length);

class Maintenance_proto_handler {
  public:
    Maintenance_proto_handler();
    virtual ~Maintenance_proto_handler();

    /* Loads the protocols' plug-ins from the plug-in folder (or folder). */
    bool initialize(const std::string &folder = std::string());
    /* Runs a command; replyOut (when given) gets the reply record it made. */
    TEST_RESULT run_command(int commandType, const Maint_proto_data &request, void *extra,
                            Maint_proto_data *replyOut = nullptr);
    void checkTrigger(uint32_t trigger, void *data);
    void OnTimeOut(void *timerId);
    /* Runs a protocol-0 port event (0xE1 connected, 0xE2 disconnected). */
    void processMaintProtoMsgCmd(const char *symbol);
    uint32_t awaitedTrigger() const { return awaitedTrigger_; }

    static constexpr uint32_t kNoTrigger = 5;

  protected:
    TEST_RESULT run_function(int commandType, const Maint_proto_data &request, void *extra, Maint_proto_data &reply);
    void *libraryOf(uint32_t protocol) const;

    struct Library {
        uint32_t protocol;
        const char *label;
        void *handle;
    };
    std::vector<Library> m_libraries;
    // One plug-in call at a time, whatever the thread (the port's parser, the
    // broker's callback with a trigger, the timer's expiry).
    mutable std::mutex callMutex_;
    Maint_proto_data waiting_{};
    std::atomic<uint32_t> awaitedTrigger_{kNoTrigger};
    CTimer<Maintenance_proto_handler> timer_;
};

class BT_UART_maintenance_proto_handler : public Maintenance_proto_handler {
  public:
    void setPort(SerialPort_mgr *port) { port_ = port; }
    /* One frame: from the port (bytes null: the start byte was taken) or
     * from memory (the bytes after the start byte, size of them). */
    void readMaintFrame(const uint8_t *bytes, size_t size = 0);
    void sendMaintFrame(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command, const uint8_t *payload,
                        size_t length);
    void forwardFrameToPC(const uint8_t *message, size_t size);
    void forwardIPFrameToPC(const uint8_t *message, size_t size);
    void toolAuthOpenLock();
    /* The tool's session ended (Bluetooth or cable gone, UART session
     * closed, two quiet hours): the port-disconnected event, and the tool is
     * logged out, so that the next tool logs in again; what it left open
     * (its file transfer, the bench it enabled) is closed. */
    void toolSessionEnded();
    /* A frame or a bench line of the tool came: two hours without one end
     * its login. Board monotonic ms of the last one. */
    void noteToolActivity();
    uint64_t lastToolActivityMs() const { return lastActivityMs_.load(); }
    /* 0 allowed, 1 refused, 2 login blocked. */
    int validateToolsAuth(const Maint_proto_data &request);
    void passwordAuthHandler(uint32_t status, const Maint_proto_data &request);
    bool loggedIn() const { return loggedIn_.load(); }
    int wrongPasswords() const { return wrongPasswords_; }
    std::mutex &frameMutex() { return m_mtxReadMaintFrame; }

    static bool allowedBeforeLogin(uint32_t protocol, uint32_t command);
    static bool isLogin(uint32_t protocol, uint32_t command);
    static constexpr int64_t kBlockSeconds = 300;

  private:
    bool readFrame(const uint8_t *bytes, size_t size, MaintFrame &frame);
    /* true when the session is to close afterwards. */
    bool handleFrame(const MaintFrame &frame);
    /* Under the frame lock: the login ends and the protocol in use is none
     * again; a file transfer of the login is cancelled in filexferd. True
     * when a tool was logged in. */
    bool endLoginLocked();

    SerialPort_mgr *port_ = nullptr;
    std::mutex m_mtxReadMaintFrame;
    std::atomic<bool> loggedIn_{false}; // changed under the frame lock
    int wrongPasswords_ = 0;
    int64_t blockStart_ = 0; // board monotonic seconds; 0: no block
    uint16_t lastSequence_ = 0;
    uint16_t eventCounter_ = 0;
    bool transferUsed_ = false; // the login ran a file-transfer command (under the frame lock)
    bool loginEnded_ = false;   // a frame's status logged the tool out (under the frame lock)
    std::atomic<uint64_t> lastActivityMs_{0};
};

extern "C" {
/* The protocol in use; the plug-ins may set it. */
extern int gCurrentProtocol;
}

// ---- the port --------------------------------------------------------------------------------------------

class SerialPort_mgr {
  public:
    virtual int startSession(long timeout) = 0;
    virtual ~SerialPort_mgr() = default;
    virtual int writeSerialPort(const unsigned char *bytes, unsigned length) = 0;
    virtual bool isConnected() = 0;
    virtual void closeSession() = 0;
    virtual int initialize();
    virtual void sessionThread() = 0;
    virtual void maintenancePortConnected() = 0;
    virtual void maintenancePortDisconnected() = 0;
    virtual void changeBaudRate() = 0;
    virtual int getUartId() = 0;

    /* Up to length bytes from the ring; waits for each up to timeoutMs
     * (board time). The count taken. */
    unsigned readSerialPort(unsigned char *buffer, unsigned length, long timeoutMs);

    static CircularFifo<unsigned char, 2048> &m_rxBuff();
    static std::mutex m_mtxRing;
    static std::condition_variable m_cvClient; // bytes were pushed
    static std::condition_variable m_cvServer; // bytes were popped
    static std::recursive_mutex m_mtxStopSession;
    static std::atomic<uint64_t> stats_dataReceive;
    static std::atomic<uint64_t> stats_dataProcess;
    static std::atomic<uint64_t> stats_maxBufSize;
    static std::atomic<uint64_t> stats_dataSent;
};

/* Speed of a baud-rate level (0..3), 0 for another value. */
unsigned seriald_baudOfLevel(unsigned level);

class UartSerialPort_mgr : public SerialPort_mgr {
  public:
    UartSerialPort_mgr();
    int startSession(long timeout) override;
    int writeSerialPort(const unsigned char *bytes, unsigned length) override;
    bool isConnected() override { return connected_.load(); }
    void closeSession() override;
    int initialize() override;
    void sessionThread() override;
    void maintenancePortConnected() override;
    void maintenancePortDisconnected() override;
    void changeBaudRate() override;
    int getUartId() override { return uart_; }

    BT_UART_maintenance_proto_handler &maintenance() { return maintenance_; }
    void clearBluetoothSession() { bluetoothSession_ = false; }
    /* Takes one byte of the parser: true when it started a frame or a line. */
    bool processInputData(unsigned char byte);
    void maintenanceModeOff();
    bool sessionOpen() const { return session_.load(); }

    static constexpr const char *kBanner = "***** Welcome To Trevalin2 TestShell *****\n\r";

  private:
    void readerThread();
    void parserThread();
    bool readBenchLine(std::string &line);

    BT_UART_maintenance_proto_handler maintenance_;
    std::atomic<bool> bluetoothSession_{false};
    std::atomic<bool> session_{false};
    std::atomic<bool> connected_{false};
    int uart_ = -1;
    const shared_memory_s *shm_ = nullptr;
    std::atomic<bool> readerRunning_{false};
    std::atomic<bool> parserRunning_{false};
    std::thread::id readerId_;
    std::thread::id parserId_;
    std::atomic<bool> readerFailed_{false};
};

// ---- the program ---------------------------------------------------------------------------------------------

class seriald {
  public:
    static UartSerialPort_mgr &serialPortMgr();
    /* 0, or the failing step's result. */
    static int initialize(int argc, char **argv);
    static void onBrokerMessage(const program::Received &message);
    static int mqttMessageArrived(void *context, char *topic, int length, MQTTAsync_message *message);
};

#endif
