// The modem client stand-in: requests and indications over the board's
// modem socket (mcm_wire.h).
#include "mcm_client.h"

#include "mcm_wire.h"

#include "boardenv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The records cross the socket as raw bytes, so their sizes are part of the protocol and a changed
// field or padding must stop the build. The AT answer, for example, is 4 + 4 + 1 + 4103 = 4112
// bytes.
static_assert(sizeof(mcm_at_request_t) == 520, "AT request is 520 bytes");
static_assert(sizeof(mcm_at_response_t) == 4112, "AT answer is 4112 bytes");
static_assert(sizeof(mcm_start_call_request_t) == 415, "start request is 415 bytes");
static_assert(sizeof(mcm_start_call_response_t) == 32, "start answer is 32 bytes");
static_assert(sizeof(mcm_call_status_response_t) == 16, "call status is 16 bytes");
static_assert(sizeof(mcm_data_reg_response_t) == 20, "data registration is 20 bytes");
static_assert(sizeof(mcm_card_status_response_t) == 116, "card status is 116 bytes");
static_assert(sizeof(mcm_verify_pin_request_t) == 24, "PIN request is 24 bytes");
static_assert(sizeof(mcm_verify_pin_response_t) == 12, "PIN answer is 12 bytes");
static_assert(sizeof(mcm_selection_request_t) == 16, "selection is 16 bytes");
static_assert(sizeof(mcm_preferred_mode_request_t) == 24, "preferred mode is 24 bytes");
static_assert(sizeof(mcm_reg_status_response_t) == 208, "registration status is 208 bytes");
static_assert(sizeof(mcm_signal_response_t) == 52, "signal information is 52 bytes");

namespace {

// Opens a new connection at each call; the caller owns the descriptor and closes it. Gives -1 when
// no socket can be made or nobody listens.
int connectModem()
{
    const std::string path = mcmwire::socketPath();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (boardenv::connectSocket(fd, path.c_str()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One client: its handle, callbacks and indication thread.
class Client {
  public:
    // The pipe must be there before the thread starts, as the thread polls it at once. If it
    // cannot be made, both ends stay -1 and waitReadable looks at stop_ at intervals.
    Client(mcm_client_handle_type handle, mcm_client_ind_cb callback) : handle_(handle), callback_(callback)
    {
        if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            stopPipe_[0] = stopPipe_[1] = -1;
        }
        thread_ = std::thread([this] { indications(); });
    }
    // Sets stop_ before writing the byte, so that the woken thread finds it set. The join waits
    // for a callback that is still running; hence this must run in another thread than the
    // client's own, which cannot join itself.
    ~Client()
    {
        stop_ = true;
        const char byte = 0;
        // The byte is never read back: the pipe stays readable, and each later poll returns at
        // once as well.
        if (stopPipe_[1] >= 0 && write(stopPipe_[1], &byte, 1) < 0) {
        }
        thread_.join();
        for (int fd : stopPipe_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

  private:
    // Asleep until fd is readable (fd -1: until waitMs pass) or the client
    // ends: an idle modem wakes nobody. False when the client ends or the
    // wait fails.
    bool waitReadable(int fd, int waitMs = -1)
    {
        while (!stop_) {
            // poll skips a negative descriptor, so a missing stop pipe or an fd of -1 needs no
            // case of its own.
            pollfd p[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
            // Without a stop pipe (none could be made) the stop is seen
            // every 100 ms.
            const int n = poll(p, 2, stopPipe_[0] >= 0 ? waitMs : (waitMs < 0 ? 100 : std::min(waitMs, 100)));
            // A hang-up or socket error counts as readable too; the read that follows then fails
            // and ends the connection.
            if (n > 0 && p[1].revents != 0) {
                return true;
            }
            // A time-out ends the wait when there is a stop pipe, or when there is only a delay to
            // wait out. Without the pipe and with a real fd, it is just the 100 ms look at stop_,
            // and the loop goes on.
            if ((n < 0 && errno != EINTR) || (n == 0 && (fd < 0 || stopPipe_[0] >= 0))) {
                return false;
            }
        }
        return false;
    }

    // Thread body: connects, announces itself, then passes on one indication after another until a
    // read fails or the client ends. Any failure closes the connection and starts over with a new
    // one.
    void indications()
    {
        pthread_setname_np(pthread_self(), "mcmIndications"); // a name tells it in a thread list
        while (!stop_) {
            int fd = connectModem();
            if (fd < 0) {
                waitReadable(-1, kReconnectMs); // while no modem listens
                continue;
            }
            // This magic makes the connection an indication channel; the request fields have no
            // use here and are 0.
            mcmwire::RequestHeader hello{mcmwire::kIndicationMagic, handle_, 0, 0, 0, 0};
            if (mcmwire::writeAll(fd, &hello, sizeof hello)) {
                for (;;) {
                    mcmwire::IndicationHeader header{};
                    // Too long a record ends the connection, since skipping its bytes unread would
                    // leave the next header in the wrong place. 65536 bytes are still accepted.
                    if (!waitReadable(fd) || !mcmwire::readAll(fd, &header, sizeof header) ||
                        header.length > mcmwire::kMaxRecord) {
                        break;
                    }
                    std::vector<unsigned char> data(header.length);
                    if (header.length > 0 && !mcmwire::readAll(fd, data.data(), data.size())) {
                        break;
                    }
                    // Without a callback the records are read all the same, which keeps the stream
                    // in step.
                    if (callback_ != nullptr && !stop_) {
                        // The bytes live only until the callback returns; an empty indication
                        // arrives as a null pointer with length 0.
                        callback_(handle_, header.indicationId, data.empty() ? nullptr : data.data(),
                                  static_cast<uint32_t>(data.size()));
                    }
                }
            }
            close(fd);
            // The pause keeps a modem that accepts and closes at once from causing a busy loop.
            if (!stop_) {
                waitReadable(-1, kReconnectMs);
            }
        }
    }

    static constexpr int kReconnectMs = 100;
    mcm_client_handle_type handle_;
    mcm_client_ind_cb callback_;
    // Set by the destroying thread and read by the indication thread, hence atomic.
    std::atomic<bool> stop_{false};
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

// Guards gClients and gNextHandle. It is not held while a request waits or a thread is joined.
std::mutex gMutex;
std::map<mcm_client_handle_type, std::unique_ptr<Client>> gClients;
// Counts up from 1, and a failed creation uses up its number too.
mcm_client_handle_type gNextHandle = 1;

// True only for the moment of the call. A release right after it does no harm to a request, which
// has its own connection and does not touch the Client.
bool known(mcm_client_handle_type handle)
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gClients.count(handle) != 0;
}

} // namespace

extern "C" uint32_t mcm_client_init(mcm_client_handle_type *handle, mcm_client_ind_cb indicationCallback,
                                    mcm_client_async_cb asyncCallback)
{
    (void)asyncCallback; // no asynchronous request is ever answered
    if (handle == nullptr) {
        return MCM_STATUS_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    const mcm_client_handle_type h = gNextHandle++;
    try {
        // The indication thread starts here, so a callback may run before the caller's handle is
        // written; it should use the handle it is passed.
        gClients[h] = std::make_unique<Client>(h, indicationCallback);
    } catch (const std::exception &) {
        // Starting the thread can throw; no entry without a client may stay in the map.
        gClients.erase(h);
        return MCM_STATUS_INTERNAL_ERROR;
    }
    *handle = h;
    return MCM_STATUS_SUCCESS;
}

// Each request has a connection of its own, so requests from several threads cannot mix up their
// answers, nor mix with indications.
extern "C" uint32_t mcm_client_execute_command_sync_ex(mcm_client_handle_type handle, int32_t requestId, void *request,
                                                       uint32_t requestLength, void *response, uint32_t responseLength,
                                                       uint32_t timeoutMs)
{
    if (!known(handle)) {
        return MCM_STATUS_INVALID_CLIENT_ID;
    }
    // A null pointer is accepted only with length 0.
    if ((request == nullptr && requestLength > 0) || (response == nullptr && responseLength > 0) ||
        requestLength > mcmwire::kMaxRecord || responseLength > mcmwire::kMaxRecord) {
        return MCM_STATUS_BAD_PARAMETER;
    }
    int fd = connectModem();
    if (fd < 0) {
        return MCM_STATUS_SERVICES_NOT_AVAILABLE;
    }
    mcmwire::RequestHeader header{mcmwire::kRequestMagic, handle,         static_cast<uint32_t>(requestId),
                                  requestLength,          responseLength, timeoutMs};
    // Stays the result when a write fails, the modem closes early or its answer is longer than the
    // caller's area.
    uint32_t status = MCM_STATUS_SERVICES_NOT_AVAILABLE;
    if (mcmwire::writeAll(fd, &header, sizeof header) &&
        (requestLength == 0 || mcmwire::writeAll(fd, request, requestLength))) {
        pollfd p{fd, POLLIN, 0};
        // poll takes a signed int: 0xffffffff would become -1 and wait for ever, so large values
        // are cut to 0x7fffffff.
        const int waitMs = timeoutMs > 0x7fffffffu ? 0x7fffffff : static_cast<int>(timeoutMs);
        int n;
        do {
            n = poll(&p, 1, waitMs);
        } while (n < 0 && errno == EINTR);
        mcmwire::ReplyHeader reply{};
        if (n == 0) {
            status = MCM_STATUS_INTERNAL_ERROR; // no answer in time
        } else if (n > 0 && mcmwire::readAll(fd, &reply, sizeof reply) && reply.length <= responseLength &&
                   (reply.length == 0 || mcmwire::readAll(fd, response, reply.length))) {
            if (reply.length < responseLength) {
                // Clears what a short answer leaves unfilled: with 8 bytes for a 116-byte card
                // status, bytes 8 to 115 become 0 and cardInfoValid reads as not valid.
                std::memset(static_cast<char *>(response) + reply.length, 0, responseLength - reply.length);
            }
            status = reply.status;
        }
    }
    close(fd);
    return status;
}

extern "C" uint32_t mcm_client_release(mcm_client_handle_type handle)
{
    std::unique_ptr<Client> client;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = gClients.find(handle);
        if (it == gClients.end()) {
            return MCM_STATUS_INVALID_CLIENT_ID;
        }
        // Taken out of the map under the lock, so of two releases of one handle only one gets the
        // client, and the other answers MCM_STATUS_INVALID_CLIENT_ID.
        client = std::move(it->second);
        gClients.erase(it);
    }
    // A callback still running may make a request, which takes gMutex in known(); joining under
    // the lock would then deadlock.
    client.reset(); // joins the indication thread outside the lock
    return MCM_STATUS_SUCCESS;
}
