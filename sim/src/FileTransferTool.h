/*
 * The service tool's side of the file transfer, for tests: a read of a panel
 * file and a write of a file to the panel, segment by segment, over a link
 * that reaches filexferd. Two links: the service port (maintenance frames of
 * protocol 6 through seriald and its plug-in, ServicePortLink below) and,
 * in filexferd's own tests, its queue.
 *
 *   sim::ServicePortSim port;
 *   sim::ServicePortLink link(port);
 *   link.open(password);                     // login, protocol 6
 *   sim::FileTransferTool tool(link);
 *   std::vector<uint8_t> file;
 *   tool.read(1, 200, file);                 // the configuration file
 *   tool.write({1, 1, 200, 0, 3, 0}, file);  // {1, 0} once imported
 */
#ifndef SIM_FILE_TRANSFER_TOOL_H
#define SIM_FILE_TRANSFER_TOOL_H

#include "ServicePortSim.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sim {

/* A frame of the panel as the tool reads it: an answer to the tool's
 * command (its response data) or a command of the panel. */
struct PanelFrame {
    uint8_t command = 0;
    bool answer = false;
    std::vector<uint8_t> data;
};

class FileTransferLink {
  public:
    virtual ~FileTransferLink() = default;
    /* A command of the tool. */
    virtual bool command(uint8_t command, const std::vector<uint8_t> &data) = 0;
    /* The tool's acknowledgement of the panel's command. */
    virtual bool acknowledge(uint8_t command, const std::vector<uint8_t> &data) = 0;
    /* The panel's next frame; false when none came within the limit. */
    virtual bool next(PanelFrame &out, std::chrono::milliseconds limit) = 0;
};

class FileTransferTool {
  public:
    /* whileWaiting runs between looks for a frame (a test steps board time
     * there while the panel waits out a bound). */
    explicit FileTransferTool(FileTransferLink &link, std::function<void()> whileWaiting = {});

    /* Reads a file of the type: true with its bytes; false with the panel's
     * answer (lastAnswer) or without one. */
    bool read(uint8_t type, uint16_t recordSize, std::vector<uint8_t> &file);
    /* Writes a file with the request's record size, the records of the first
     * segment in heldBack sent only when the panel asks for them; the answer
     * to the post operation ({1, 0}, or {0, error}), the request's refusal,
     * or empty when none came. */
    std::vector<uint8_t> write(const std::vector<uint8_t> &request, const std::vector<uint8_t> &content,
                               const std::set<uint16_t> &heldBack = {});

    /* The panel's answers to the tool's missing-records questions, in order. */
    const std::vector<std::vector<uint8_t>> &missingAnswers() const { return missingAnswers_; }
    const std::vector<uint8_t> &lastAnswer() const { return lastAnswer_; }

  private:
    bool await(PanelFrame &out, bool answer, uint8_t command, std::chrono::milliseconds limit);
    bool sendRecord(uint16_t number, const std::vector<uint8_t> &content, uint16_t recordSize, size_t first);

    FileTransferLink &link_;
    std::function<void()> whileWaiting_;
    std::vector<std::vector<uint8_t>> missingAnswers_;
    std::vector<uint8_t> lastAnswer_;
};

/* The configuration file as the tool makes it and reads it: the document,
 * gzip, then AES-128-ECB with PKCS#7 padding under the key (32 hexadecimal
 * digits). Empty when the file cannot be made or read (a wrong key, a damaged
 * file). */
std::vector<uint8_t> toolConfigFile(const std::string &document, const std::string &hexKey);
std::string toolConfigDocument(const std::vector<uint8_t> &file, const std::string &hexKey);

/* The tool on the service port: its commands as checked frames, its
 * acknowledgements as unchecked ones, the panel's file-transfer frames read
 * from the port. */
class ServicePortLink : public FileTransferLink {
  public:
    explicit ServicePortLink(ServicePortSim &port) : port_(port) {}
    /* Logs in with the service-tool password and makes protocol 6 the one
     * in use; false when the login was not welcomed. */
    bool open(const std::string &password);
    bool command(uint8_t command, const std::vector<uint8_t> &data) override;
    bool acknowledge(uint8_t command, const std::vector<uint8_t> &data) override;
    bool next(PanelFrame &out, std::chrono::milliseconds limit) override;

  private:
    ServicePortSim &port_;
    uint16_t sequence_ = 100;
    size_t seen_ = 0; // file-transfer frames of the panel already taken
};

} // namespace sim

#endif
