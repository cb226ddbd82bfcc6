/*
 * A listener in the broker's place that speaks only the first step of MQTT,
 * for the cases of a broker that is there and refuses, or is there and
 * silent, before a real broker takes its port:
 *
 *   paneltest::BrokerStandIn standIn(paneltest::BrokerStandIn::Mode::Refuse);
 *   paneltest::ScopedEnv env(BOARDENV_BROKER_PORT_VAR, std::to_string(standIn.port()));
 *   ... a client is refused ...
 *   std::unique_ptr<paneltest::MosquittoBroker> broker = standIn.replaceWithBroker();
 *
 * Refuse: answers each CONNECT with a CONNACK of the given code (3, "server
 * unavailable") and closes once the client has. Hold: takes each connection
 * and answers nothing, holding the socket (a slow broker, such as one whose
 * store went with a power cycle), until replaceWithBroker drops them all.
 *
 * The port (handOverPort) lies below the kernel's range of automatic ports,
 * which no bind to port 0 and no outgoing connection of another process
 * takes: it stays free between the stand-in's end and the real broker's
 * bind, and between an earlier listener's end and the stand-in's.
 *
 * One thread of its own, which replaceWithBroker and the destructor join.
 */
#ifndef PANEL_TEST_BROKER_STAND_IN_H
#define PANEL_TEST_BROKER_STAND_IN_H

#include "MosquittoBroker.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace paneltest {

/* A port on 127.0.0.1 that was free a moment ago and that the kernel gives to
 * no automatic bind (below net.ipv4.ip_local_port_range, never 1883). Where
 * that range leaves no such port, a free port of the range (freeLoopbackPort). */
int handOverPort();

/* A real broker (MosquittoBroker, its store empty, the environment left as
 * it is) that listens on 127.0.0.1:port besides its own port: the broker a
 * client pointed at that port meets, before or after a stand-in. */
std::unique_ptr<MosquittoBroker> brokerOnPort(int port);

class BrokerStandIn {
  public:
    enum class Mode { Refuse, Hold };

    /* Listens on 127.0.0.1:port (0: a handOverPort of its own); throws
     * std::runtime_error when it cannot. */
    explicit BrokerStandIn(Mode mode, int port = 0, uint8_t connackCode = 3);
    ~BrokerStandIn();
    BrokerStandIn(const BrokerStandIn &) = delete;
    BrokerStandIn &operator=(const BrokerStandIn &) = delete;

    int port() const { return port_; }
    /* Connections taken so far, and CONNACKs sent (Refuse). */
    size_t connections() const;
    size_t refusals() const;
    /* Bounded waits until at least n of them. */
    bool waitForConnections(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool waitForRefusals(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    /* Ends the stand-in and puts a real broker in its place: it stops
     * listening, a MosquittoBroker (its store empty, the environment left as
     * it is) starts with a listener on this port besides its own, and then
     * every socket the stand-in still held is dropped, so that a client
     * whose connection it held meets the broker at its next try. */
    std::unique_ptr<MosquittoBroker> replaceWithBroker();

  private:
    void run();
    void stop();
    void serve(int fd);

    const Mode mode_;
    const uint8_t code_;
    int port_ = -1;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    size_t connections_ = 0;
    size_t refusals_ = 0;
    // The thread's own: the sockets taken, with what each sent so far.
    struct Peer {
        int fd;
        std::vector<uint8_t> in;
        bool answered;
    };
    std::vector<Peer> peers_;
};

} // namespace paneltest

#endif
