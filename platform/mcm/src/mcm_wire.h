/*
 * The stand-in's records on the board's modem socket (little-endian words).
 *
 * A request is one connection: the client writes a RequestHeader and the
 * request bytes; the modem answers with a ReplyHeader and at most
 * responseLength bytes, then closes. An indication channel is a connection
 * opened with kIndicationMagic: the modem writes an IndicationHeader and the
 * bytes of each indication.
 */
#ifndef MCM_WIRE_H
#define MCM_WIRE_H

#include <cstdint>
#include <string>

namespace mcmwire {

constexpr uint32_t kRequestMagic = 0x524d434d;    // "MCMR"
constexpr uint32_t kIndicationMagic = 0x494d434d; // "MCMI"
constexpr uint32_t kMaxRecord = 64 * 1024;

struct RequestHeader {
    uint32_t magic;
    uint32_t handle;
    uint32_t requestId;
    uint32_t requestLength;
    uint32_t responseLength;
    uint32_t timeoutMs;
};

struct ReplyHeader {
    uint32_t status;
    uint32_t length;
};

struct IndicationHeader {
    uint32_t indicationId;
    uint32_t length;
};

// The modem's socket on this board ("/sim/modem.sock" under the root).
std::string socketPath();

// Whole reads and writes on a stream socket; false at an error or the end.
bool writeAll(int fd, const void *data, size_t length);
bool readAll(int fd, void *data, size_t length);

} // namespace mcmwire

#endif
