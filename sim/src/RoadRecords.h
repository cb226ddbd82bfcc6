/*
 * The records of an alarm's road in words, for a person watching the board's
 * broker (panel_peer watch), and the dial manager's side of a delivery (the
 * delivery report panel_peer dial-manager answers with, and its delivery
 * requests to the communication providers).
 */
#ifndef SIM_ROAD_RECORDS_H
#define SIM_ROAD_RECORDS_H

#include "common_vtl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

/* Named fields of a detection or arm request, a security state change, an
 * event record, a delivery report, a station message or a flush; empty for
 * any other record. */
std::string describeRoadRecord(const std::string &topic, const vtl_payload_view &record);

/* A record's data in hexadecimal, with "**" for each byte that carries a
 * secret (a station command's credential argument, an event's secret data,
 * the fog generator's trigger key): what a person watching the broker sees. */
std::string recordDataHex(const std::string &topic, const vtl_payload_view &record);

/* The board's state in one line for a person watching it: each partition's
 * state (as the shared area holds it), the last event for the station and
 * the station frames sent and answered (as they pass on the broker):
 *   partitions full=disarm day=disarm ... 24_hours=arm ... | last event IOR (info)
 *   | station frames 3 sent, 3 answered (1 refused) */
class RoadSummary {
  public:
    /* Takes a record that passed on the broker; true when the line changed. */
    bool take(const std::string &topic, const vtl_payload_view &record);
    /* Takes the partitions' states (sec_state, by sec_partition; empty while
     * the board has no shared area); true when the line changed. */
    bool takePartitions(const std::vector<uint32_t> &states);
    std::string line() const;

  private:
    std::vector<uint32_t> partitions_;
    std::string lastEvent_;
    unsigned sent_ = 0;
    unsigned answered_ = 0;
    unsigned refused_ = 0;
};

/* The delivery report ("Process/MSME" command 2) of a station message
 * ("Process/DIAL_MANAGER" command 0: 36-byte head, then the frame); empty
 * when the message is too short. */
std::vector<uint8_t> deliveryReport(const uint8_t *message, size_t size, bool ack);

/* A delivery request of the dial manager ("Multicast/DIALER_MULTICAST_TOPIC"
 * command 1): the 8-byte head (content kind, content length, dialer id),
 * then the content. */
std::vector<uint8_t> deliveryRequest(uint32_t contentKind, uint8_t dialerId, const std::string &content);

} // namespace sim

#endif
