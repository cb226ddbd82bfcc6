/*
 * The service tool's end of the panel's service UART on the simulated board:
 * a pseudo-terminal whose slave is linked at the board's "/dev/ttyHS0". What
 * the panel writes is collected; bench lines and maintenance frames are
 * written as a tool would.
 */
#ifndef SIM_SERVICE_PORT_SIM_H
#define SIM_SERVICE_PORT_SIM_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class ServicePortSim {
  public:
    explicit ServicePortSim(const std::string &uartPath = "/dev/ttyHS0");
    ~ServicePortSim();
    ServicePortSim(const ServicePortSim &) = delete;
    ServicePortSim &operator=(const ServicePortSim &) = delete;

    /* Writes bytes to the panel (false when the write failed). */
    bool write(const std::vector<uint8_t> &bytes);
    /* A bench line: the marker 0xAF, the text, "\r\n". */
    bool writeLine(const std::string &text);

    /* Everything the panel wrote so far. */
    std::vector<uint8_t> received() const;
    void clear();
    /* Waits until the received bytes satisfy pred (called under the lock:
     * it reads only its argument); false at the limit. */
    bool waitFor(const std::function<bool(const std::vector<uint8_t> &)> &pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    /* The maintenance frames among the received bytes, whole. */
    std::vector<std::vector<uint8_t>> frames() const;
    static std::vector<std::vector<uint8_t>> framesOf(const std::vector<uint8_t> &bytes);

    /* The slave's path (a tool may read its speed). */
    const std::string &slaveName() const { return slaveName_; }

  private:
    void run();

    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::string linkPath_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<uint8_t> received_;
    bool stop_ = false;
    std::thread thread_;
};

/* A maintenance frame as the tool writes it (checksum and end byte). */
std::vector<uint8_t> toolFrame(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command,
                               const std::vector<uint8_t> &payload = {});

/* Installs seriald's plug-ins where the board keeps them
 * ("/customapps/lib"): benchLibrary as libbenchcmd.so and the seven
 * maintenance plug-ins of maintenanceFolder. false when one cannot be
 * placed; then *error (where given) names the first call that failed and
 * its error. */
bool installSerialdPlugins(const std::string &maintenanceFolder, const std::string &benchLibrary,
                           std::string *error = nullptr);

} // namespace sim

#endif
