/*
 * Client library of the local broker (our stand-in, on libmosquitto's
 * threaded client; records reach the callback as paho's MQTTAsync_message).
 * One connection per process.
 *
 * The broker address always comes from the board environment (boardenv.h):
 * whatever host and port a caller passes, the client connects to
 * PANEL_BROKER_HOST:PANEL_BROKER_PORT (127.0.0.1:1883 on the board).
 *
 * Messages are published and subscribed with QoS 1. The connection
 * reconnects by itself and subscribes again to every topic it had, and to
 * every topic asked for while it was down or not yet taken by the broker.
 *
 * Results are vtl_error_e codes: 0 success, 2 a null argument, 49 to 62 the
 * client's failures (48 minus the matching paho result: 49 a failure, 53 a
 * topic the broker cannot take, 60 a full buffer), 51 not connected (also
 * while the connection is down and being re-established), 63 no answer from
 * the broker in time, 4 a record too large for one message.
 *
 * Thread-safe: any thread may publish, subscribe or unsubscribe at any time.
 */
#ifndef VTLMQTTC_H
#define VTLMQTTC_H

#include <MQTTAsync.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The message callback: paho's own signature. It runs in the client's thread
 * for every message on a subscribed topic, frees the message and the topic
 * (MQTTAsync_freeMessage, MQTTAsync_free) and returns 1. */
typedef int (*vtlmqttc_messageArrived)(void *context, char *topicName, int topicLen, MQTTAsync_message *message);

/* Connects (and waits for the broker's answer, at most 10 s). A second call
 * disconnects first, and starts from scratch. A NULL callback drops every
 * message.
 * When the broker is not there (nothing listens, or no answer in time) the
 * result is the failure (49, or 63), and the client stays and tries again in
 * the background, 1 to 5 s apart, until it connects (a line says so) or
 * mqttc_disconnect drops it: a program that goes on after a failed start is
 * served once the broker is back. A broker that answers and refuses the
 * client (a CONNACK other than 0) gives 49 too, and the client stays the
 * same way, asking again 1 to 30 s apart (doubling); the refusal is logged
 * once, until the connection. Until that first connection a publish fails
 * with 51 and is not kept; a subscribe fails with 51 and the topic is
 * subscribed at the connection. */
int mqttc_connect(const char *host, int port, const char *clientId, vtlmqttc_messageArrived callback);
/* Disconnects and drops the client. Harmless when not connected. */
void mqttc_disconnect(void);
/* 1 when the client is connected now. */
int mqttc_isConnected(void);
/* 1 while the process has a client: connected, or trying to connect (a lost
 * connection, or a failed first connection left trying). */
int mqttc_hasClient(void);

/* Builds the common message record (sender, command, topic id, length, data)
 * and publishes it on the named topic. sender may be NULL or empty (an empty
 * sender); data may be NULL when length is 0. */
int vtlmqttc_messagePublish(const char *topic, uint32_t length, const char *sender, uint16_t command, uint32_t topicId,
                            const void *data);
/* Subscribe (QoS 1) and unsubscribe, waiting for the broker's acknowledgement
 * (at most 10 s). Called from within the message callback they cannot wait
 * (the answer arrives in that thread): there they return 0 once the request
 * is sent. A subscribe while the client is not connected (no connection, or
 * one the broker has not yet acknowledged) returns 51 at once, and one whose
 * connection goes before the answer returns 51 then: either way the topic is
 * subscribed at every connection that follows. A topic the broker refuses
 * (49) is not subscribed again. */
int vtlmqttc_topicSubscribe(const char *topic);
int vtlmqttc_topicUnSubscribe(const char *topic);

#ifdef __cplusplus
}
#endif

#endif /* VTLMQTTC_H */
