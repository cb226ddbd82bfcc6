/*
 * radiod's side of its two queues with periphd, for periphd's tests: what it
 * writes into "/DevMqttQ" (decoded radio messages, radio events, the panel
 * tamper, sender "RADIOD") is scripted by the test, and every record periphd
 * writes into "/RfMqttQ" is recorded.
 *
 * Both queues are opened with radiod's attributes on the board's IPC prefix
 * (full size: run the test under ipcns_run, panel_gtest(... IPC_NAMESPACE)).
 */
#ifndef SIM_RADIO_PEER_H
#define SIM_RADIO_PEER_H

#include "rf_mdl_vtl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mqueue.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

/* One record periphd sent radiod. */
struct PeerRecord {
    std::string sender;
    uint16_t command = 0;
    uint32_t topicId = 0;
    std::vector<uint8_t> data;
    size_t size = 0; // bytes of the queue message
};

class RadioPeer {
  public:
    /* Opens both queues (created when absent) and starts recording; throws
     * std::runtime_error when a queue cannot be opened. */
    RadioPeer();
    /* Stops (below) and closes its queue descriptors. */
    ~RadioPeer();
    RadioPeer(const RadioPeer &) = delete;
    RadioPeer &operator=(const RadioPeer &) = delete;

    /* Writes one record into "/DevMqttQ" as radiod does (topic id 5, message
     * length data + 23, a 10 ms deadline); false when it could not. */
    bool send(uint16_t command, const void *data, uint32_t length, const std::string &sender = "RADIOD");
    bool sendRadioMessage(const mdl_ovar_msg_type &message);
    bool sendEvent(const std::vector<uint8_t> &event);
    bool sendTamper(uint8_t tamperId, bool open);

    /* Every record read from "/RfMqttQ", in order. */
    std::vector<PeerRecord> received() const;
    /* Bounded wait until pred holds for the records. */
    bool waitFor(const std::function<bool(const std::vector<PeerRecord> &)> &pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void clearReceived();
    /* Ends the recording: its thread has returned when this does (within
     * its receive's bound of 50 ms); what periphd writes later stays in the
     * queue. Once is enough; sending still works. */
    void stop();

  private:
    void run();

    mqd_t toPeriphd_ = static_cast<mqd_t>(-1);
    mqd_t fromPeriphd_ = static_cast<mqd_t>(-1);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<PeerRecord> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sim

#endif
