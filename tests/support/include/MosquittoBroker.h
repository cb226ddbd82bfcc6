/*
 * A real Mosquitto broker for one test, on a free loopback port (never 1883),
 * with its own configuration in a temporary folder: listener on 127.0.0.1,
 * anonymous clients, a store saved when it stops (in its folder, or in a
 * folder of its own on the machine's memory file system), large queues, and a
 * log (connections, subscriptions, saves of the store) that tests can read.
 *
 * The constructor starts it and waits until it answers as a broker (an MQTT
 * connection acknowledged on a socket of its own folder, whatever the port
 * needs: its loop runs, so a stop from then on is taken); it throws
 * std::runtime_error when it cannot. It runs without any of the test
 * program's capabilities and with "no new privileges" (Unprivileged.h). With setEnvironment (the default) the
 * process's local broker becomes this one: PANEL_BROKER_HOST=127.0.0.1 and
 * PANEL_BROKER_PORT=port(), then boardenv_reload(); the destructor stops the
 * broker and restores both variables.
 *
 * Its folder goes also when the process ends by exit() before the destructor
 * runs (a death test's child, see ExitCleanup).
 *
 * stop() and start() again keep the same port (tests of broker loss). The
 * broker gets SIGTERM when the thread that created it ends, so keep the
 * object in the test's main thread.
 */
#ifndef PANEL_TEST_MOSQUITTO_BROKER_H
#define PANEL_TEST_MOSQUITTO_BROKER_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

namespace paneltest {

class ExitCleanup;
class ScopedEnv;

/* Where the broker keeps its store (persistence_location). */
enum class BrokerStore {
    OwnFolder, // beside its configuration, in the temporary folder
    Memory,    // a folder of its own made in "/dev/shm" (a tmpfs: a save is
               // flushed to no disk), removed with the broker's folder
};

class MosquittoBroker {
  public:
    explicit MosquittoBroker(bool setEnvironment = true);
    /* listenerLines: more configuration lines for the listener (e.g. TLS:
     * "cafile ...", "certfile ...", "keyfile ...", "require_certificate true";
     * or when to save the store: "autosave_interval ..."). */
    MosquittoBroker(bool setEnvironment, const std::string &listenerLines,
                    BrokerStore store = BrokerStore::OwnFolder);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    int port() const { return port_; }
    const std::string &host() const { return host_; }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    /* Its own plain socket, in its folder (0700), where a start asks it;
     * its path may be longer than a socket address holds: reach it with
     * boardenv::connectSocket. */
    const std::string &socketPath() const { return socketPath_; }
    /* The folder of its store ("mosquitto.db"), which a restart reads. */
    const std::string &storeFolder() const { return storeDir_; }

    /* Stops the broker and waits for it: SIGTERM, again every half second
     * until it ends, then SIGKILL after 15 s. True when it ended by itself
     * (exit code 0: its store saved) or was not running; false when it had
     * to be killed. */
    bool stop();
    /* Kills the broker at once (SIGKILL, as a crash or a power loss ends
     * it: it saves nothing on the way out) and waits for it. */
    void kill();
    /* Starts it again on the same port; throws when it does not answer
     * within 30 s. No effect when running. */
    void start();

    /* The broker's log so far ("New client connected from ... as <id>",
     * "<id> 1 <topic>" for each subscription, ...), without the lines of the
     * client that asks at each start whether it answers. */
    std::string log() const;
    /* Polls the log until it contains text; false at the time limit. */
    bool waitForLog(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    /* How many times text occurs in the log. */
    int countInLog(const std::string &text) const;

    /* The variables that point a child process at this broker. */
    std::map<std::string, std::string> environment() const;

    static constexpr const char *kBrokerPath = "/usr/sbin/mosquitto";

  private:
    bool launch();
    void writeConfig();
    /* Whether it acknowledges an MQTT connection on its socket by then. */
    bool answersAsBroker(std::chrono::steady_clock::time_point deadline) const;

    std::string dir_;
    std::string storeDir_;
    std::string configPath_;
    std::string listenerLines_;
    std::string logPath_;
    std::string socketPath_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    pid_t pid_ = -1;
    std::unique_ptr<ScopedEnv> env_; // with setEnvironment
    std::unique_ptr<ExitCleanup> removal_;
};

/* A port on 127.0.0.1 that was free a moment ago (never 1883). */
int freeLoopbackPort();
/* True when something accepts TCP connections on host:port. */
bool acceptsConnections(const std::string &host, int port);

} // namespace paneltest

#endif
