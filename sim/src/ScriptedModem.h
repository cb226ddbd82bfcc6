/*
 * The board's cellular modem as the modem client stand-in (platform/mcm)
 * reaches it: a server on the board's modem socket that answers AT commands
 * by pattern, answers the client's requests with canned records, and sends
 * indications when asked.
 *
 * Out of the box it behaves like a modem with a working SIM (no PIN) on a
 * network: every task of the cellular manager succeeds and the data call comes
 * up, followed by a "Net Up" indication on the cellular interface. Tests and
 * the run board's script change that:
 *   - onAt(pattern, answer, times): the newest rule whose pattern matches the
 *     command (line end removed) answers it; a pattern ending in '*' matches
 *     by prefix; times -1 is for ever. A command no rule matches is answered
 *     "OK". An AtAnswer can also fail the library call or clear the valid flag.
 *   - respond(requestId, record, status, times): the answer of a request id.
 *   - inject(indicationId, record): sends an indication to every client.
 * Everything received is journalled (atCommands(), requests()).
 */
#ifndef SIM_SCRIPTED_MODEM_H
#define SIM_SCRIPTED_MODEM_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct AtAnswer {
    std::string text;    // the answer text
    uint32_t status = 0; // the library call's status
    uint8_t valid = 1;   // the answer's valid flag
    uint32_t result = 0; // the answer's result
};

struct ModemRequest {
    uint32_t id;
    std::vector<uint8_t> bytes;
};

class ScriptedModem {
  public:
    ScriptedModem();
    ~ScriptedModem();
    ScriptedModem(const ScriptedModem &) = delete;
    ScriptedModem &operator=(const ScriptedModem &) = delete;

    /* Listens on the board's modem socket; false when it cannot (error()
     * then names the call that failed and its error). */
    bool start();
    const std::string &error() const { return error_; }
    void stop();

    void onAt(const std::string &pattern, const AtAnswer &answer, int times = -1);
    void onAt(const std::string &pattern, const std::string &text, int times = -1)
    {
        onAt(pattern, AtAnswer{text}, times);
    }
    void respond(uint32_t requestId, const std::vector<uint8_t> &record, uint32_t status = 0, int times = -1);
    template <class T> void respond(uint32_t requestId, const T &record, uint32_t status = 0, int times = -1)
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&record);
        respond(requestId, std::vector<uint8_t>(p, p + sizeof record), status, times);
    }
    /* Fails the request id with a library status. */
    void fail(uint32_t requestId, uint32_t status, int times = -1) { respond(requestId, {}, status, times); }

    /* Sends an indication to every connected client; false when none is. */
    bool inject(uint32_t indicationId, const void *record, size_t length);
    template <class T> bool inject(uint32_t indicationId, const T &record)
    {
        return inject(indicationId, &record, sizeof record);
    }
    /* Bounded wait until a client listens for indications. */
    bool waitForListener(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    /* A "Net Up" indication after each successful data call start (on by
     * default), with the cellular interface's address, gateway and DNS. */
    void setNetUpAfterCall(bool on);

    /* Journal. */
    std::vector<std::string> atCommands() const;
    std::vector<ModemRequest> requests() const;
    size_t countAt(const std::string &pattern) const;
    /* Bounded wait for an AT command matching pattern (as for onAt). */
    bool waitForAt(const std::string &pattern, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void clearJournal();

    /* A script file: {"at": [{"pattern", "answer", "times"?, "status"?,
     * "valid"?, "result"?}], "netUpAfterCall": bool}. False when unreadable. */
    bool loadScript(const std::string &path, std::string *error = nullptr);

    /* The records of the default modem (for tests that change one field). */
    static std::vector<uint8_t> defaultRecord(uint32_t requestId);
    static bool matches(const std::string &pattern, const std::string &command);

  private:
    struct AtRule {
        std::string pattern;
        AtAnswer answer;
        int remaining;
    };
    struct Canned {
        uint32_t id;
        std::vector<uint8_t> record;
        uint32_t status;
        int remaining;
    };

    void serve();
    void handle(int fd);
    std::vector<uint8_t> answerRequest(uint32_t id, const std::vector<uint8_t> &request, uint32_t responseLength,
                                       uint32_t &status);
    AtAnswer answerAt(const std::string &command);
    void netUp();
    void assignAddress();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<AtRule> atRules_;
    std::vector<Canned> canned_;
    std::vector<int> listeners_;
    std::vector<std::string> atJournal_;
    std::vector<ModemRequest> requestJournal_;
    bool netUpAfterCall_ = true;
    std::string path_;
    std::string error_; // why the last start failed
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace sim

#endif
