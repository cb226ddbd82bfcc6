/*
 * radiod's command intake: "/RfMqttQ" (periphd's direct writes and every
 * broker message) served by the command thread, and "/RfOutCmdMsgsQ", the
 * deferred radio transmissions served by the outgoing thread.
 */
#ifndef MQTT_MESSAGE_PROCESSOR_H
#define MQTT_MESSAGE_PROCESSOR_H

#include "program_commands.h"

#include <stdint.h>

#define RF_OUT_CMD_QUEUE_NAME "/RfOutCmdMsgsQ"

/* 1 when both queues and both threads exist. A later start ends the
 * threads of the one before and reads the queues it opens itself. */
int MqttMessageProcessor_Init(void);
/* Ends both threads (each after the record it is running) and closes both
 * queues; nothing before a start. For a process that goes on after radiod's
 * intake (a test, whose board and queues go at its end). */
void MqttMessageProcessor_Close(void);
/* 1 when "Process/ALL" and "Process/RF_MANAGER" are subscribed. */
int MqttMessageProcessor_Subscribe(void);
/* Queues one 226-byte record on "/RfMqttQ". */
void MqttMessageProcessor_NewMessageEvent(const uint8_t *record);

int RadioManager_IsDuringRsu(void);
int RadioManager_IsAllowedCmdDuringRsu(uint16_t command);
int RadioManager_IsValidTopic(uint32_t topicId);

/* One record of "/RfMqttQ" (226 bytes), as the command thread runs it. */
void MqttMessageProcessor_HandleRecord(const uint8_t *record);
/* One record of "/RfOutCmdMsgsQ", as the outgoing thread runs it. */
void MqttMessageProcessor_HandleOutgoingRecord(const uint8_t *record);

/* The command tables of the two threads. */
const program::CommandTable &MqttMessageProcessor_CommandTable(void);
const program::CommandTable &MqttMessageProcessor_OutgoingTable(void);

#endif /* MQTT_MESSAGE_PROCESSOR_H */
