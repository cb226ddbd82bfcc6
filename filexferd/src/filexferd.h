/*
 * filexferd: the panel side of the service tool's file transfer. It reads
 * the tool's commands and acknowledgements from its queue "/filexferd",
 * hands each to the one protocol object, and sends what it has to say to the
 * tool as 726-byte sICC_MSG records on "Process/MDL", which seriald frames
 * for the port. Its broker callback takes the broadcasts that end a post
 * operation ("Process/ALL" 2, 3 and 5) into "/filexferd_post_op" and the
 * answers of other programs on "Process/FILEXFERD_TOPIC".
 */
#ifndef FILEXFERD_FILEXFERD_H
#define FILEXFERD_FILEXFERD_H

#include "FileTransferProtocol.h"
#include "common_vtl.h"
#include "program_commands.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mqueue.h>
#include <mutex>

/* The module name every record is sent with ("FILEXFE"). */
extern char MOD_NAME[MOD_NAME_SIZE];

/* Publishes a panel command as an sICC_MSG on "Process/MDL": the command,
 * size data bytes (none for null), length size + 1. The publish result. */
int FP_SendCommand(const uint8_t *data, size_t size, uint8_t command);
/* Publishes a response (the tool's CACK): command | 0x80, length the
 * answered frame's length + 3, the error code and the response data (frame
 * length - 1 bytes). The publish result. */
int FP_SendCmdAcknowledge(const uint8_t *data, size_t frameLength, uint32_t errorCode, uint8_t command);

namespace filexferd {

/* The one protocol object. */
FileTransferProtocol &protocol();

/* "/filexferd_post_op": the broker callback writes, the post operations
 * read (with a time-out). -1 until openQueues. */
mqd_t postOpQueue();
/* Creates both queues anew ("/filexferd" for the plug-in, the other for this
 * process alone); the command queue's descriptor, or -1 (logged). */
mqd_t openQueues();
/* Empties the post-operation queue: nothing that came for an earlier
 * operation stands for the next one's answer. */
void drainPostOpQueue();

/* The wait of a read of the all-devices status file for periphd's answer. */
struct StatusWait {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
};
StatusWait &statusWait();

/* The broker callback's work: "Process/FILEXFERD_TOPIC" and "Process/ALL". */
void onBrokerMessage(const program::Received &message);
int mqttMessageArrived(void *context, char *topic, int length, MQTTAsync_message *message);

/* One message of "/filexferd" through the queue's command table to the
 * protocol (a record shorter than its header or its length is dropped). */
void handleQueueMessage(const uint8_t *bytes, size_t size);
extern const program::CommandTable kQueueTable;

/* How long a transfer under way waits for the tool's next frame (board
 * time) before it ends as a cancel ends it. */
#define FILEXFERD_TOOL_ANSWER_MS 60000
/* One message of "/filexferd" to the protocol, to completion; while a
 * transfer is under way, at most FILEXFERD_TOOL_ANSWER_MS for it. */
void readNext(mqd_t queue);
/* The reader of "/filexferd": each message to the protocol, to completion,
 * before the next. Never returns. */
[[noreturn]] void readQueue(mqd_t queue);

} // namespace filexferd

#endif
