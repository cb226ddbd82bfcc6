/*
 * Plays the modem from one background thread on a Unix stream socket. start() binds the socket and
 * launches serve(), which accepts one connection at a time and hands it to handle(). The magic in
 * the first header decides whether a connection is kept for later indications or carries one
 * request, which is answered and closed. Answers come from rules searched newest first, then from
 * built-in defaults. Rules, journals and the listener list are shared with the callers' threads
 * under mutex_, and changed_ wakes those who wait for a listener or an AT command.
 */
#include "ScriptedModem.h"

#include "boardenv.h"
#include "mcm_client.h"
#include "mcm_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// The cellular link's addresses that the default "Net Up" carries.
constexpr const char *kCellAddress = "198.51.100.2";
constexpr const char *kCellGateway = "198.51.100.1";
constexpr const char *kCellDns1 = "198.51.100.53";
constexpr const char *kCellDns2 = "198.51.100.54";

// Copies the record as it lies in memory, so the client has to read it with the same struct
// layout.
template <class T> std::vector<uint8_t> bytesOf(const T &record)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
}

std::string trimLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

// A modem with a working SIM on an LTE network.
const std::vector<std::pair<std::string, std::string>> kDefaultAt = {
    {"AT#SIMDET?", "#SIMDET: 1,1\r\n\r\nOK"},
    {"AT+CREG?", "+CREG: 2,1,\"1A2B\",\"01C2D3E\",7\r\n\r\nOK"},
    {"AT+CGREG?", "+CGREG: 2,1,\"1A2B\",\"01C2D3E\",7\r\n\r\nOK"},
    {"AT+CGATT?", "+CGATT: 1\r\n\r\nOK"},
    {"AT#CIMI", "#CIMI: 425010000000001\r\n\r\nOK"},
    {"AT#CGSN", "#CGSN: 356000000000001\r\n\r\nOK"},
    {"AT#CCID", "#CCID: 89972010000000000017\r\n\r\nOK"},
    {"AT+CGMM", "LE910C1-EU\r\n\r\nOK"},
    {"AT#SWPKGV", "25.30.416-P0F.416300\r\nM0F.410006\r\nP0F.416300\r\nA0F.410006\r\n\r\nOK"},
    {"AT+COPS?", "+COPS: 0,0,\"Simulated Operator\",7\r\n\r\nOK"},
    {"AT+CSQ", "+CSQ: 20,99\r\n\r\nOK"},
    {"AT#SGACT?", "#SGACT: 1,0\r\n\r\nOK"},
    {"AT+CGDCONT?", "+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0\r\n\r\nOK"},
    {"AT+CIREG?", "+CIREG: 2,1\r\n\r\nOK"},
    {"AT#SINGLEAPNSWITCH?", "#SINGLEAPNSWITCH: 0\r\n\r\nOK"},
};

} // namespace

// The defaults go in first and without a use limit. Since answerAt() searches from the back, a
// rule added later with onAt() overrides them, and they apply again once that rule is used up.
ScriptedModem::ScriptedModem()
{
    for (const auto &rule : kDefaultAt) {
        atRules_.push_back(AtRule{rule.first, AtAnswer{rule.second}, -1});
    }
}

// A thread that is still joinable when destroyed ends the program, so the server is stopped here.
// After an earlier stop() this finds nothing left to close.
ScriptedModem::~ScriptedModem()
{
    stop();
}

// Builds the answer used when no canned record applies. An id without a case of its own gets an
// all-zero mcm_response_t.
std::vector<uint8_t> ScriptedModem::defaultRecord(uint32_t requestId)
{
    switch (requestId) {
    case MCM_REQ_SIM_CARD_STATUS: {
        mcm_card_status_response_t r{};
        r.cardInfoValid = 1;
        r.cardState = MCM_CARD_STATE_PRESENT;
        r.cardType = MCM_CARD_TYPE_USIM;
        r.app3gpp.present = 1;
        r.app3gpp.pinState = MCM_PIN_STATE_DISABLED;
        r.app3gpp.pinRetries = 3;
        r.app3gpp.pukRetries = 10;
        return bytesOf(r);
    }
    case MCM_REQ_SIM_VERIFY_PIN: {
        mcm_verify_pin_response_t r{};
        r.retriesValid = 1;
        r.retriesLeft = 3;
        return bytesOf(r);
    }
    case MCM_REQ_NW_REG_STATUS: {
        mcm_reg_status_response_t r{};
        // Voice and data report the same registration. Its cell 0x1C2D3E and area 0x1A2B are those
        // in the default AT+CREG? text, and 425 and 01 are the leading digits of the default
        // AT#CIMI answer; change them together.
        for (mcm_reg_block_t *b : {&r.voice, &r.data}) {
            b->record.valid = 1;
            b->record.techDomain = 1;
            b->record.radioTech = 4;
            b->record.regState = 2;
            b->details3gpp.valid = 1;
            b->details3gpp.techDomain = 1;
            b->details3gpp.radioTech = 4;
            // The lengths 4 and 3 count the terminating zero of each string.
            std::memcpy(b->details3gpp.mcc, "425", 4);
            std::memcpy(b->details3gpp.mnc, "01", 3);
            b->details3gpp.cellId = 0x1C2D3E;
            b->details3gpp.lac = 0x1A2B;
            b->details3gpp.tac = 0x1A2B;
        }
        return bytesOf(r);
    }
    case MCM_REQ_NW_SIGNAL_INFO: {
        mcm_signal_response_t r{};
        r.lteValid = 1;
        r.lteRssi = -70;
        r.lteRsrq = -10;
        r.lteRsrp = -95;
        r.lteSnr = 10;
        return bytesOf(r);
    }
    case MCM_REQ_DATA_START_CALL: {
        mcm_start_call_response_t r{};
        r.callIdValid = 1;
        r.callId = 1;
        return bytesOf(r);
    }
    case MCM_REQ_DATA_CALL_STATUS: {
        mcm_call_status_response_t r{};
        r.statusValid = 1;
        r.status = 3;
        return bytesOf(r);
    }
    case MCM_REQ_DATA_REG_STATUS: {
        mcm_data_reg_response_t r{};
        r.valid = 1;
        r.serviceStatus = 2;
        return bytesOf(r);
    }
    default:
        return bytesOf(mcm_response_t{});
    }
}

// Line ends are removed from the command but not from the pattern, so a pattern that ends in a
// line end matches nothing. "AT+C*" compares the first 4 characters: "AT+CSQ\r" matches, the
// shorter "AT" does not. "*" alone compares none and matches any command. A star elsewhere is an
// ordinary character.
bool ScriptedModem::matches(const std::string &pattern, const std::string &command)
{
    const std::string c = trimLineEnd(command);
    if (!pattern.empty() && pattern.back() == '*') {
        return c.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return c == pattern;
}

void ScriptedModem::onAt(const std::string &pattern, const AtAnswer &answer, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    atRules_.push_back(AtRule{pattern, answer, times});
}

// A later call for the same id takes precedence over earlier ones. The record goes out even with a
// non-zero status, cut by handle() to the length the client asked for.
void ScriptedModem::respond(uint32_t requestId, const std::vector<uint8_t> &record, uint32_t status, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    canned_.push_back(Canned{requestId, record, status, times});
}

void ScriptedModem::setNetUpAfterCall(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    netUpAfterCall_ = on;
}

// Must not be called again before stop(): assigning to thread_ while it is joinable ends the
// program.
bool ScriptedModem::start()
{
    path_ = mcmwire::socketPath();
    error_.clear();
    const std::string folder = path_.substr(0, path_.rfind('/'));
    // The call that failed, for error().
    std::string call;
    if (!boardenv::makeFolders(folder, 0755)) {
        call = "mkdir " + folder;
    } else {
        // A socket file left by an earlier run would make the bind fail, as the name would already
        // exist.
        unlink(path_.c_str());
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) {
            call = "socket";
        } else if (boardenv::bindSocket(listenFd_, path_.c_str()) != 0) {
            call = "bind " + path_;
        } else if (listen(listenFd_, 16) != 0) {
            call = "listen " + path_;
        } else if (pipe2(wakeFd_, O_CLOEXEC) != 0) {
            call = "pipe2";
        }
    }
    if (!call.empty()) {
        // The message is made before stop(), whose close and unlink calls may change errno. stop()
        // leaves error_ alone, so error() still tells the reason afterwards.
        error_ = "modem: " + call + ": " + strerror(errno);
        fprintf(stderr, "%s\n", error_.c_str());
        stop();
        return false;
    }
    // Only the board's own user reaches the modem.
    chmod(path_.c_str(), 0600);
    // The thread starts last, once the socket and the wake pipe exist. stop() relies on this: a
    // joinable thread means there is a pipe to write to.
    thread_ = std::thread([this] { serve(); });
    return true;
}

// Also cleans up after a start() that failed halfway, which is why each descriptor is checked
// first. Rules, canned records and journals are kept, so a later start() goes on with them.
void ScriptedModem::stop()
{
    if (thread_.joinable()) {
        char byte = 0;
        (void)!write(wakeFd_[1], &byte, 1);
        // The join comes before the lock because the server thread takes the same mutex while it
        // handles a request; holding it here could make both wait for ever.
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : listeners_) {
        close(fd);
    }
    listeners_.clear();
    for (int *fd : {&listenFd_, &wakeFd_[0], &wakeFd_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (!path_.empty()) {
        unlink(path_.c_str());
        // The address file goes with the modem, so the address look-up does not find a link that
        // is gone.
        unlink(boardenv::path("/sim/net/rmnet_data0").c_str());
        path_.clear();
    }
}

void ScriptedModem::serve()
{
    for (;;) {
        // The wait has no time limit; a byte in the wake pipe is what ends it for stop().
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake pipe is looked at first, so a stop wins over a connection that is waiting at
        // the same moment.
        if (p[1].revents != 0) {
            return;
        }
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            handle(fd);
        }
    }
}

// Owns fd: it is closed here on each path but one, where it moves to listeners_ and is closed
// later by inject() or stop().
void ScriptedModem::handle(int fd)
{
    mcmwire::RequestHeader header{};
    if (!mcmwire::readAll(fd, &header, sizeof header)) {
        close(fd);
        return;
    }
    if (header.magic == mcmwire::kIndicationMagic) {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.push_back(fd);
        changed_.notify_all();
        return;
    }
    std::vector<uint8_t> request(header.requestLength);
    if (header.magic != mcmwire::kRequestMagic || header.requestLength > mcmwire::kMaxRecord ||
        (!request.empty() && !mcmwire::readAll(fd, request.data(), request.size()))) {
        close(fd);
        return;
    }
    // The status is that of the library call; the record's own result field is separate. A data
    // call counts as up when both are 0.
    uint32_t status = 0;
    std::vector<uint8_t> answer = answerRequest(header.requestId, request, header.responseLength, status);
    bool callUp = false;
    if (header.requestId == MCM_REQ_DATA_START_CALL && status == 0) {
        // The record is copied over a zeroed struct because a canned one may be shorter. An empty
        // record with status 0 therefore has result 0 and counts as a successful start.
        mcm_start_call_response_t r{};
        std::memcpy(&r, answer.data(), std::min(answer.size(), sizeof r));
        callUp = r.result == 0;
        if (callUp) {
            assignAddress(); // the interface has its address when the call is up
        }
    }
    // The client gets no more than it has room for. The reply header carries the length after the
    // cut, so it matches the bytes that follow.
    if (answer.size() > header.responseLength) {
        answer.resize(header.responseLength);
    }
    mcmwire::ReplyHeader reply{status, static_cast<uint32_t>(answer.size())};
    mcmwire::writeAll(fd, &reply, sizeof reply);
    if (!answer.empty()) {
        mcmwire::writeAll(fd, answer.data(), answer.size());
    }
    close(fd);
    bool up;
    {
        // The flag is copied in a scope of its own, as netUp() ends in inject(), which locks the
        // same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        up = netUpAfterCall_;
    }
    // Sent after the reply is written and its connection closed, so that the indication follows
    // the answer to the start request.
    if (callUp && up) {
        netUp();
    }
}

// A negative count is left alone and lasts for ever; a positive one drops by one per use, and at 0
// the rule is skipped. With onAt("AT+CSQ", "ERROR", 2) the count goes 2, 1, 0, and the third
// command gets the default "+CSQ: 20,99" again.
AtAnswer ScriptedModem::answerAt(const std::string &command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = atRules_.rbegin(); it != atRules_.rend(); ++it) {
        if (it->remaining != 0 && matches(it->pattern, command)) {
            if (it->remaining > 0) {
                --it->remaining;
            }
            return it->answer;
        }
    }
    return AtAnswer{"OK"};
}

// AT commands enter both journals and are answered by the pattern rules alone, so a canned record
// for MCM_REQ_AT_COMMAND is not used. Other requests take the newest canned record with uses left,
// or the default.
std::vector<uint8_t> ScriptedModem::answerRequest(uint32_t id, const std::vector<uint8_t> &request,
                                                  uint32_t responseLength, uint32_t &status)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requestJournal_.push_back(ModemRequest{id, request});
    }
    if (id == MCM_REQ_AT_COMMAND) {
        mcm_at_request_t at{};
        std::memcpy(&at, request.data(), std::min(request.size(), sizeof at));
        // A command that fills the whole field would have no terminating zero, so the last byte is
        // forced to one.
        at.command[sizeof at.command - 1] = '\0';
        const std::string command = at.command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            atJournal_.push_back(command);
            // Waiters wake before the answer is sent: waitForAt() tells that the command came in,
            // not that the client has its answer.
            changed_.notify_all();
        }
        // Called with the mutex released, because answerAt() takes it itself and it is not
        // recursive.
        const AtAnswer a = answerAt(command);
        status = a.status;
        mcm_at_response_t r{};
        r.result = a.result;
        r.valid = a.valid;
        snprintf(r.text, sizeof r.text, "%s", a.text.c_str());
        std::vector<uint8_t> bytes = bytesOf(r);
        bytes.resize(std::min<size_t>(bytes.size(), responseLength));
        return bytes;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = canned_.rbegin(); it != canned_.rend(); ++it) {
        if (it->id == id && it->remaining != 0) {
            if (it->remaining > 0) {
                --it->remaining;
            }
            status = it->status;
            return it->record;
        }
    }
    status = 0;
    return defaultRecord(id);
}

void ScriptedModem::netUp()
{
    mcm_data_call_ind_t ind{};
    ind.eventTypeValid = 1;
    ind.eventType = 0x5001;
    ind.callIdValid = 1;
    // The call id is fixed at 1, as in the default start answer. A canned start record with
    // another id does not change it.
    ind.callId = 1;
    ind.callStateValid = 1;
    ind.callState = 3;
    ind.bearerValid = 1;
    ind.bearer = 14;
    ind.addressCountValid = 1;
    ind.addressCount = 1;
    mcm_data_address_t &a = ind.addresses[0];
    a.ipValid = a.gatewayValid = a.dns1Valid = a.dns2Valid = 1;
    snprintf(a.ip, sizeof a.ip, "%s", kCellAddress);
    snprintf(a.gateway, sizeof a.gateway, "%s", kCellGateway);
    snprintf(a.dns1, sizeof a.dns1, "%s", kCellDns1);
    snprintf(a.dns2, sizeof a.dns2, "%s", kCellDns2);
    inject(MCM_IND_DATA_CALL, ind);
}

void ScriptedModem::assignAddress()
{
    // A board without a network namespace of its own has no cellular
    // interface: its address is what the board's address look-up reads.
    const std::string folder = boardenv::path("/sim/net");
    if (boardenv::makeFolders(folder, 0755)) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before handle() sends its reply.
        std::ofstream(folder + "/rmnet_data0") << kCellAddress << "\n";
    }
}

// The lock is held over the whole loop, so two callers cannot mix their headers and records on one
// connection. A client that cannot be written to is closed and dropped, and the others still get
// the indication.
bool ScriptedModem::inject(uint32_t indicationId, const void *record, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mcmwire::IndicationHeader header{indicationId, static_cast<uint32_t>(length)};
    bool sent = false;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (mcmwire::writeAll(*it, &header, sizeof header) && (length == 0 || mcmwire::writeAll(*it, record, length))) {
            sent = true;
            ++it;
        } else {
            close(*it);
            it = listeners_.erase(it);
        }
    }
    return sent;
}

bool ScriptedModem::waitForListener(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !listeners_.empty(); });
}

std::vector<std::string> ScriptedModem::atCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return atJournal_;
}

std::vector<ModemRequest> ScriptedModem::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requestJournal_;
}

size_t ScriptedModem::countAt(const std::string &pattern) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(atJournal_.begin(), atJournal_.end(), [&](const std::string &c) { return matches(pattern, c); }));
}

// The whole journal is searched, so a command received before the call counts too. Call
// clearJournal() first to wait for a new one.
bool ScriptedModem::waitForAt(const std::string &pattern, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(atJournal_.begin(), atJournal_.end(),
                           [&](const std::string &c) { return matches(pattern, c); });
    });
}

void ScriptedModem::clearJournal()
{
    std::lock_guard<std::mutex> lock(mutex_);
    atJournal_.clear();
    requestJournal_.clear();
}

// Rules are added as they are read, so those ahead of a faulty entry stay in force when this
// returns false. Among matching rules the later one in the file wins. A missing "answer" or
// "pattern" throws and ends up in the catch below.
bool ScriptedModem::loadScript(const std::string &path, std::string *error)
{
    try {
        std::ifstream in(path);
        if (!in) {
            throw std::runtime_error("cannot open " + path);
        }
        const nlohmann::json script = nlohmann::json::parse(in);
        for (const auto &rule : script.value("at", nlohmann::json::array())) {
            AtAnswer a;
            a.text = rule.at("answer").get<std::string>();
            a.status = rule.value("status", 0u);
            a.valid = static_cast<uint8_t>(rule.value("valid", 1u));
            a.result = rule.value("result", 0u);
            onAt(rule.at("pattern").get<std::string>(), a, rule.value("times", -1));
        }
        if (script.contains("netUpAfterCall")) {
            setNetUpAfterCall(script.at("netUpAfterCall").get<bool>());
        }
        return true;
    } catch (const std::exception &e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }
}

} // namespace sim
