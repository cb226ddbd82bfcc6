// The task chain of the back-end link and its error handler.
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "cloudlinkd.h"
#include "common_vtl.h"
#include "dialmgr_vtl.h"
#include "frontd_vtl.h"
#include "kitcore_net.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_net.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/select.h>

namespace {

// Keeps one link to the back-end broker alive as a chain of tasks: select an interface, create a
// client, connect, subscribe, then monitor. The monitor waits on the program's queue and branches
// to a delivery, a STUN keep-alive or a new selection. A task names its follower through setNext
// and returns a code; the error table decides whether cloudlinkd_ErrorHandler tears the link down
// and starts again or retries the delivery in progress. Tasks and handler share the data object,
// and library callbacks answer waiting tasks through its flags and conditions.
struct ErrorRow {
    const char *name;
    const char *text;
    // True sends the error handler to the full rebuild; false leads to the retry of a delivery, if
    // one is in progress.
    bool reconnect;
};

// The error code is the index, so the rows have to stay in the order of the code values: code 2
// gives the third row.
const ErrorRow kErrors[] = {
    {"MQTT_COM_OK", "No error", false},
    {"MQTT_COM_ARG_ERR", "bad arguments error", true},
    {"MQTT_COM_MQTT_ERR", "MQTT error", true},
    {"MQTT_COM_GEN_ERR", "generic error", true},
    {"MQTT_COM_INT_ERR", "internal error", true},
    {"MQTT_COM_INITIALIZATION_ERR", "Initialization error", true},
    {"MQTT_COM_DELIVERY_FAIL_ERR", "delivery error", false},
    {"MQTT_COM_CONNECTION_LOST", "Connection with broker Lost", true},
    {"MQTT_NETWORK_REG_ERR", "Network registration lost", false},
    {"MQTT_COM_CON_ERR", "connection fail", true},
    {"MQTT_COM_IFR_SEL_ERR", "interface selection fail", false},
    {"MQTT_COM_FAILED_GW_ERR", "failed to retrieve default gateway", true},
    {"MQTT_COM_END", "Last Error", false},
};
constexpr int kErrorCount = sizeof kErrors / sizeof kErrors[0];

constexpr const char *kPersistenceFolder = "/var/volatile/prsst/";
constexpr const char *kTrustStore = "/tmp/certificates/ca/certificate_authority_filename";
constexpr const char *kKeyStore = "/tmp/certificates/crt/publick_key_filename";
constexpr const char *kPrivateKey = "/tmp/certificates/key/private_key_filename";

// Begins with a code that no task here returns, so the first error is logged. A repeated code is
// not logged again until a different one has come between.
int lastLoggedError = MQTT_COM_END;
// The level-10000 copies of the selection lines stop after the first
// selection or gateway failure.
bool traceSelection = true;

void setNext(cloudlinkd_task task)
{
    // The last call before the next round counts, so a task can set a default follower first and
    // override it later, and the error handler can override both.
    cloudlinkd_base_task_ptr = task;
}

uint32_t secondsToMs(uint32_t seconds)
{
    // Wraps above 4294967 seconds; a 16-bit time plus one, at most 65536, stays far below.
    return seconds * 1000u;
}

// A wait on a condition (mutex held) until flag is set or a board-time
// deadline passes: 0, ETIMEDOUT or another error number. Wake-ups without the
// flag are spurious and waited through.
int waitForFlag(pthread_cond_t *cond, pthread_mutex_t *mutex, volatile int *flag, uint32_t seconds)
{
    // One absolute deadline serves the whole wait, so spurious wake-ups do not lengthen it. The
    // flag is tested before the first wait, which catches an answer that came earlier, and again
    // at the end, so a flag set just as the time runs out counts as success.
    const uint64_t deadline = board_waitDeadline(secondsToMs(seconds));
    int rc = 0;
    while (!*flag && rc == 0) {
        rc = board_condWaitUntil(cond, mutex, deadline);
    }
    return *flag ? 0 : rc;
}

void logTimedWaitFailure(int rc)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Conditional timed wait, failed.");
    if (rc == EINVAL) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The value specified by abstime, cond or mutex is invalid.");
    } else if (rc == ETIMEDOUT) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The time specified by abstime to pthread_cond_timedwait() has passed.");
    } else if (rc == EPERM) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The mutex was not owned by the current thread at the time of the call.");
    }
}

const mainBroker_s &brokerOf(cloudlinkdConfObj *conf)
{
    // Needs the broker pointer to be set. MQTTComNetConf and MQTTComMonitor see to it through
    // haveArea, and the other tasks are reached through these two.
    return *conf->broker;
}

// The area may have been missing at start; every task needs it.
bool haveArea(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    if (data->shm == nullptr) {
        data->shm = vtldb_getSharedMemory();
    }
    if (data->shm != nullptr) {
        conf->broker = &data->shm->mainBroker;
    }
    return data->shm != nullptr;
}

// A queued delivery that a wait consumes unhandled is answered as failed, so
// the dial manager can send it another way at once instead of waiting for
// its own time-out.
void answerDiscarded(const MQTTCom_msg &msg)
{
    // Other requests can be dropped unanswered, as the link is set up anew after the wait anyway.
    if (msg.type != TYPE_MESSAGE_DELIVERY_REQUEST) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "delivery of dialer %d not sent: the link is being rebuilt",
               msg.dialer.dialers_id);
    cloudlinkd_logTransmission(msg.text, msg.dialer.dialers_id, false);
    cloudlinkd_reply(DIALER_REPLY_DELIVERY, msg.dialer.dialers_id, false);
}

// Reads the queue until a read times out after `seconds`, discarding what
// comes (each read followed by a 100 ms pause).
MqttComError drainQueueFor(cloudlinkdDataObj *data, uint32_t seconds)
{
    while (true) {
        MQTTCom_msg discarded{};
        // The time-out starts anew with each read, so it is the quiet time at the end and not the
        // total: with 10 seconds and a message after 8, the function returns after about 18.
        const ssize_t got = mq_timedreceive_monotonic(data->queue, reinterpret_cast<char *>(&discarded),
                                                      sizeof discarded, nullptr, static_cast<int>(seconds));
        if (got < 0) {
            if (errno == ETIMEDOUT) {
                return MQTT_COM_OK;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mq_timedreceive_monotonic %s", std::strerror(errno));
            return MQTT_COM_INT_ERR;
        }
        answerDiscarded(discarded);
        board_sleepMs(100);
    }
}

} // namespace

const char *cloudlinkd_errorName(int code)
{
    return code >= 0 && code < kErrorCount ? kErrors[code].name : "Undefined";
}

const char *cloudlinkd_errorText(int code)
{
    return code >= 0 && code < kErrorCount ? kErrors[code].text : "unknown error";
}

bool cloudlinkd_isReconnectionCode(int code)
{
    // An unknown code is not a reconnection code and so takes the handler's retry path.
    return code >= 0 && code < kErrorCount && kErrors[code].reconnect;
}

void cloudlinkd_destroyClient(cloudlinkdDataObj *data, bool disconnect)
{
    // The caller must not hold this lock already. With no client to destroy, the generation stays
    // as it is.
    std::lock_guard<std::mutex> lock(data->clientMutex);
    if (data->client == nullptr) {
        return;
    }
    if (disconnect && MQTTAsync_isConnected(data->client)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "disconnect old client");
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.onSuccess = onDisconnectSuccess;
        options.onFailure = onDisconnectFailure;
        options.context = data;
        MQTTAsync_disconnect(data->client, &options);
    }
    if (disconnect) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Destroying old client.");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Destroying old client cid[%p] ... ", data->client);
    }
    MQTTAsync_destroy(&data->client);
    data->client = nullptr;
    // Log lines queued for the old client carry the old number, and the sending thread drops them
    // by comparing it.
    ++data->clientGeneration;
}

uint8_t cloudlinkd_nextProgressiveWait(uint8_t current)
{
    // From 30 the waits go 40, 50 and so on to 120 and stay there. The error handler compares with
    // exactly 50 and 80, so the start value and the step must keep hitting both.
    return current < 120 ? static_cast<uint8_t>(current + 10) : 120;
}

// ---- interface selection ----------------------------------------------------------------------

MqttComError MQTTComNetConf(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    if (!haveArea(data, conf)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "shmem failed \n");
        setNext(MQTTComMonitor);
        return MQTT_COM_INT_ERR;
    }
    // The interface wanted for this attempt is taken over and then cleared, so that an early
    // return leaves no old wish behind. An empty name leaves the choice to mqtt_get_iface.
    std::memcpy(data->iface, data->nextIface, sizeof data->iface);
    data->nextIface[0] = '\0';
    const char *shown = data->iface[0] != '\0' ? data->iface : "auto";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "selecting interface before connection attempt [%s]...", shown);
    if (traceSelection) {
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "selecting interface before connection attempt [%s]...", shown);
    }
    char ip[KITCORE_ADDRESS_SIZE] = {};
    const int selected = mqtt_get_iface(data->iface, ip);
    if (selected < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "====== iface selection fail [%s] =====", data->iface);
        if (traceSelection) {
            VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "====== iface selection fail [%s] =====", data->iface);
        }
        traceSelection = false;
        // MQTTCleintConf does not run after this: MQTT_COM_INT_ERR is a reconnection code, and the
        // error handler sets MQTTComNetConf after its pause.
        setNext(MQTTCleintConf);
        return MQTT_COM_INT_ERR;
    }
    // No interface is not an error. nextIface is empty here, so the monitor blocks on the queue
    // without a tick until a request comes.
    if (selected == 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "========== no available ifr, moving to monitor state ================");
        setNext(MQTTComMonitor);
        return MQTT_COM_OK;
    }
    traceSelection = false;
    const mainBroker_s &broker = brokerOf(conf);
    // The broker's setting overrules the choice made above: with WIFI_ONLY an iface of eth0
    // becomes wlan0. A filled nextIface has two uses: it is the first wish when the selection runs
    // again, and it is one of the two conditions for the monitor's tick.
    switch (broker.server_mqtt_supported_interfaces) {
    case MQTT_SUPPORTED_INTERFACES_NONE:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "no available ifr, moving to monitor state (mqttSupportedInterfaces = NONE)");
        setNext(MQTTComMonitor);
        return MQTT_COM_OK;
    case MQTT_SUPPORTED_INTERFACES_WIFI_ONLY:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Reconnect to wlan0 (mqttSupportedInterfaces = WIFI_ONLY)");
        std::snprintf(data->iface, sizeof data->iface, "%s", "wlan0");
        std::snprintf(data->nextIface, sizeof data->nextIface, "%s", "wlan0");
        break;
    case MQTT_SUPPORTED_INTERFACES_CELLULAR_ONLY:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Reconnect to cellular (mqttSupportedInterfaces = CELLULAR_ONLY)");
        std::snprintf(data->iface, sizeof data->iface, "%s", "rmnet_data0");
        std::snprintf(data->nextIface, sizeof data->nextIface, "%s", "rmnet_data0");
        break;
    default:
        // This attempt keeps the interface already chosen; just the wish for the next run is
        // prepared. If a try over wlan0 fails while WiFi is not operational, the next one asks for
        // rmnet_data0.
        if (are_wlan_and_ntp_operational(&broker) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WiFi is back, reconnect to wlan0");
            std::snprintf(data->nextIface, sizeof data->nextIface, "%s", "wlan0");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WiFi is not reachable, reconnect to cellular");
            std::snprintf(data->nextIface, sizeof data->nextIface, "%s", "rmnet_data0");
        }
        break;
    }
    data->stunSeconds = 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=iface SELECTED NIC[%s] IP[%s]=", data->iface, ip);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "retrieving gateway for [======== %s ========] ... ", data->iface);
    char gateway[VTLUTILS_IPV4_TEXT_SIZE] = {};
    if (retrieveDefGateway(nullptr, gateway, data->iface) != 0) {
        traceSelection = false;
        setNext(MQTTCleintConf);
        return MQTT_COM_FAILED_GW_ERR;
    }
    std::memcpy(conf->gateway, gateway, sizeof conf->gateway);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "retrieved gateway [%s] for [%s] ... ", conf->gateway, data->iface);
    if (std::strcmp(data->iface, "rmnet_data0") == 0) {
        // The default route over cellular is added with metric 233, and the other branch
        // recognises it by that number: a cellular route with metric 233 is removed, one with
        // another metric is left. The results are logged and do not stop the attempt.
        const int rc = checkRouteAndAdd("0.0.0.0", conf->gateway, "0.0.0.0", "rmnet_data0", 233, 3);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "checkRouteAndAdd() = %d", rc);
    } else {
        char cellularGateway[VTLUTILS_IPV4_TEXT_SIZE] = {};
        int metric = 0;
        const bool high =
            get_gateway_for_interface_with_metric("rmnet_data0", cellularGateway, &metric) == 0 && metric == 233;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "is there high-priority gw for cellular ? = %s", high ? "Yes" : "No");
        if (high) {
            const int rc = checkRouteAndDel("0.0.0.0", cellularGateway, "0.0.0.0", "rmnet_data0", 233, 3);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "checkRouteAndDel() = %d", rc);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "going for client configuration");
    setNext(MQTTCleintConf);
    return MQTT_COM_OK;
}

// ---- client configuration ---------------------------------------------------------------------

MqttComError MQTTCleintConf(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    setNext(MQTTComConnect);
    MQTTAsync_setTraceCallback(traceCallback);
    MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_PROTOCOL);
    // When a request interrupts a working link, the old client still exists and is destroyed here
    // without an MQTT disconnect; after the error handler's rebuild path there is none left and
    // the call returns at once.
    cloudlinkd_destroyClient(data, false);
    char clientId[CLOUDLINKD_CLIENT_ID_SIZE] = {};
    if (GenUniqueMQTTClientName(clientId, sizeof clientId) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "generation of mqtt client fail ");
        return MQTT_COM_INT_ERR;
    }
    const mainBroker_s &broker = brokerOf(conf);
    // One byte more than the field, zeroed, because the stored address may fill its field without
    // a NUL.
    char address[MAIN_BROKER_ADDRESS_SIZE + 1] = {};
    std::memcpy(address, broker.server_address, MAIN_BROKER_ADDRESS_SIZE);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "client unique name [%s] url[%s] p[%d] tls[%d] generating broker URL...", clientId,
               address, broker.server_port, broker.server_secure);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "tls is [%d]", broker.server_secure);
    // The 32 extra bytes cover the scheme with its separator (6), the colon (1), a port of up to
    // 11 characters and the NUL: 19 at most.
    char url[MAIN_BROKER_ADDRESS_SIZE + 32];
    std::snprintf(url, sizeof url, broker.server_secure ? "ssl://%s:%d" : "tcp://%s:%d", address, broker.server_port);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "broker url [%s] creating mqtt client instance...", url);
    // Made aside and handed over under the lock, with its callbacks set.
    MQTTAsync client = nullptr;
    int rc;
    // QoS 0 needs no store, as such messages are not repeated. QoS 1 and 2 keep unfinished
    // messages in files. A higher value ends in an error before a client exists.
    if (broker.server_qos == 0) {
        rc = MQTTAsync_create(&client, url, clientId, MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    } else if (broker.server_qos <= 2) {
        MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
        options.struct_version = 2;
        // A send without a connection fails at once instead of being buffered, so
        // MQTTComPublishMessage can report the failure straight away.
        options.sendWhileDisconnected = 0;
        options.maxBufferedMessages = 100;
        options.MQTTVersion = 0;
        options.allowDisconnectedSendAtAnyTime = 0;
        options.deleteOldestMessages = 1;
        options.restoreMessages = 1;
        options.persistQoS0 = 1;
        const std::string folder = boardenv::path(kPersistenceFolder);
        boardenv::makeFolders(folder, 0700);
        rc = MQTTAsync_createWithOptions(&client, url, clientId, MQTTCLIENT_PERSISTENCE_DEFAULT,
                                         const_cast<char *>(folder.c_str()), &options);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Incorrect value for quality of service!");
        return MQTT_COM_INT_ERR;
    }
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Public client has failed to MQTTAsync_create, return code [%s]",
                   MQTTAsync_strerror(rc));
        return MQTT_COM_INT_ERR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setting callback , client id [%p]...", client);
    rc = MQTTAsync_setCallbacks(client, nullptr, connectionlostCb, messagearrivedCb, deliverycompleteCb);
    {
        std::lock_guard<std::mutex> lock(data->clientMutex);
        data->client = client;
    }
    // Tested after the hand-over, so the client is already in the data object and the error
    // handler's cloudlinkd_destroyClient frees it even when setting the callbacks failed.
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Public client has failed to sMQTTAsync_setCallbacks [%s]",
                   MQTTAsync_strerror(rc));
        return MQTT_COM_INT_ERR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "going for connection attempt");
    return MQTT_COM_OK;
}

// ---- connection -------------------------------------------------------------------------------------

MqttComError MQTTComConnect(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    setNext(MQTTComSubscribe);
    const mainBroker_s &broker = brokerOf(conf);
    if (data->firstConnection) {
        const unsigned low = broker.server_connectfaultrandomtimemin;
        const unsigned high = broker.server_connectfaultrandomtimemax;
        // Both ends are possible: 5 and 20 give 5 plus a remainder of 0 to 15. If the maximum is
        // below the minimum, the minimum is used, which also keeps the divisor above zero.
        const unsigned wait = high >= low ? low + static_cast<unsigned>(std::rand()) % (high - low + 1) : low;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " ----- Randomize timeout ... %ds", wait);
        // Cleared before the wait, so a failure in it does not bring the random wait back.
        data->firstConnection = 0;
        if (drainQueueFor(data, wait) != MQTT_COM_OK) {
            return MQTT_COM_INT_ERR;
        }
    }
    const bool cellular = std::strcmp(data->iface, "rmnet_data0") == 0;
    const int keepAlive = cellular ? broker.server_keep_alive_over_cellular : broker.server_keep_alive;
    if (keepAlive == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MQTT keep alive messages are disabled (interface is %s)", data->iface);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MQTT keep alive messages are set to %d seconds (interface is %s)", keepAlive,
                   data->iface);
    }
    data->randomMin = broker.server_connectfaultrandomtimemin;
    data->randomMax = broker.server_connectfaultrandomtimemax;
    // paho reads the TLS files by name: another user's authority or key (a
    // "/tmp/certificates" made first) is never handed over.
    if (broker.server_secure && !vtlutils_ownTlsFiles(kTrustStore, kKeyStore, kPrivateKey)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[APP] no TLS connection without the panel's own TLS files");
        return MQTT_COM_CON_ERR;
    }
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = keepAlive;
    // With a clean session the broker keeps no subscriptions, so MQTTComSubscribe has to follow
    // each connect.
    options.cleansession = 1;
    options.maxInflight = 65535;
    options.will = nullptr;
    options.connectTimeout = 60;
    options.retryInterval = 0;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // The library must not reconnect on its own: the task chain replaces the client and selects
    // the interface for each attempt.
    options.automaticReconnect = 0;
    options.minRetryInterval = 0;
    options.maxRetryInterval = 0;
    options.onSuccess = onConnectSuccess;
    options.onFailure = onConnectFailure;
    options.context = data;
    char user[MAIN_BROKER_USER_NAME_SIZE + 1] = {};
    char password[MAIN_BROKER_PASSWORD_SIZE + 1] = {};
    if (broker.server_pwd) {
        // Copied into longer zeroed buffers because the stored fields may lack a NUL. The options
        // hold pointers to them, so they have to live until MQTTAsync_connect has returned.
        std::memcpy(user, broker.server_username, MAIN_BROKER_USER_NAME_SIZE);
        std::memcpy(password, broker.server_userpwd, MAIN_BROKER_PASSWORD_SIZE);
        options.username = user;
        options.password = password;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "password enabled");
    }
    // Named strings, not temporaries, because the TLS options point into them until the connect
    // call.
    const std::string trustStore = boardenv::path(kTrustStore);
    const std::string keyStore = boardenv::path(kKeyStore);
    const std::string privateKey = boardenv::path(kPrivateKey);
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (broker.server_secure) {
        // The server's name is checked against its certificate too, not
        // only the certificate's chain.
        ssl.struct_version = 2;
        // Paho reads verify from struct version 2 on; with a lower version the name check would be
        // left out without an error.
        ssl.verify = 1;
        ssl.trustStore = trustStore.c_str();
        ssl.keyStore = keyStore.c_str();
        ssl.privateKey = privateKey.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.sslVersion = MQTT_SSL_VERSION_TLS_1_2;
        options.ssl = &ssl;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TLS on. Searching for keys ... [%s][%s][%s]", kTrustStore, kKeyStore,
                   kPrivateKey);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[APP] connecting client to broker...");
    // The mutex is held from clearing the flag until the wait, so a callback that sets the flag
    // under it cannot slip in between. The order here, connMutex first and the client's lock
    // inside it, is the same in the subscribe and keep-alive tasks and has to stay so, or two
    // threads could block each other.
    pthread_mutex_lock(&data->connMutex);
    data->connectAnswered = 0;
    int rc;
    {
        // The client's lock is released before the wait, so other threads can ask for the client
        // during it.
        CurrentClient client(data);
        rc = MQTTAsync_connect(client.handle(), &options);
    }
    std::memset(password, 0, sizeof password);
    if (rc != MQTTASYNC_SUCCESS) {
        pthread_mutex_unlock(&data->connMutex);
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Public client has failed to connect [%s], id [%p]", MQTTAsync_strerror(rc),
                   data->client);
        return MQTT_COM_CON_ERR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[APP] cid [%p] is waiting for connection with broker...", data->client);
    // One wait: the connect callback signals success and failure alike.
    waitForFlag(&data->connCond, &data->connMutex, &data->connectAnswered, 2 * 60 + 5);
    pthread_mutex_unlock(&data->connMutex);
    if (!cloudlinkd_isConnected(data)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[APP] failed connecting to broker cid[%p]", data->client);
        return MQTT_COM_CON_ERR;
    }
    char address[MAIN_BROKER_ADDRESS_SIZE + 1] = {};
    std::memcpy(address, broker.server_address, MAIN_BROKER_ADDRESS_SIZE);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[APP] Configuring: url[%s] p[%d] ka[%d],pe[%d],qos[%d],tls[%d]", address,
               broker.server_port, keepAlive, broker.server_pwd, broker.server_qos, broker.server_secure);
    // The link must stay up through four checks a second apart.
    for (int check = 0; check < 4; ++check) {
        board_sleepMs(1000);
        if (!cloudlinkd_isConnected(data)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Public client has failed connecting to broker");
            return MQTT_COM_CON_ERR;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TOPIC for %s", data->iface);
    if (std::strcmp(data->iface, "eth0") == 0 || std::strcmp(data->iface, "wlan0") == 0 || cellular) {
        mqtt_topicsAutogen(data->iface);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unknown interface %s for topic", data->iface);
    }
    const uint16_t stunInterval = data->shm->dialerConfig.stunMqtt_mqttStunInterval;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[STUN]ka interval [%d]", stunInterval);
    data->monitorTimeoutPtr = nullptr;
    // 0 and values above 9998 switch the STUN message off. Over cellular the tick is needed even
    // so, because the monitor looks for a return to WiFi after it.
    const bool stunValid = stunInterval >= 1 && stunInterval <= 9998;
    if (cellular) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Initialize the Wi-Fi Switching Timer to %d sec",
                   broker.server_wifirestoreconnectretry);
        mqtt_set_next_wifi_check(data, conf);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "is_stun_valid = %d, is_cellular = %d", stunValid ? 1 : 0, cellular ? 1 : 0);
    if (stunValid || cellular) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "reset tv_interval");
        // Zero makes the monitor's first wait end at once as a tick, unless a request is there;
        // the tick then sets the interval to one second.
        data->monitorTimeout.tv_sec = 0;
        data->monitorTimeout.tv_usec = 0;
        data->monitorTimeoutPtr = &data->monitorTimeout;
    }
    exec_onConnectionChange(true, &data->progressiveWait);
    // From now on the error handler may send its commands to the WiFi manager.
    data->firstConnectionSuccess = 1;
    return MQTT_COM_OK;
}

// ---- subscription --------------------------------------------------------------------------------------

MqttComError MQTTComSubscribe(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    const mainBroker_s &broker = brokerOf(conf);
    const std::string cmd = cloudlinkd_topicName(MQTT_TOPIC_CMD);
    const std::string ack = cloudlinkd_topicName(MQTT_TOPIC_ACK);
    char *topics[2] = {const_cast<char *>(cmd.c_str()), const_cast<char *>(ack.c_str())};
    const int qos[2] = {broker.server_qos, broker.server_qos};
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Subscribing to topics [%s] and [%s] for public server using QoS %d and %d",
               topics[0], topics[1], qos[0], qos[1]);
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = onSubscribeSuccess;
    options.onFailure = onSubscribeFailure;
    options.context = data;
    pthread_mutex_lock(&data->connMutex);
    data->subscribed = 0;
    int rc;
    {
        CurrentClient client(data);
        rc = MQTTAsync_subscribeMany(client.handle(), 2, topics, qos, &options);
    }
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Public client has failed to subscribe: %d", rc);
    }
    // A keep-alive of 60 gives 61 seconds; a disabled one, 0, gives 120.
    const uint32_t limit = broker.server_keep_alive == 0 ? 120u : broker.server_keep_alive + 1u;
    const uint64_t deadline = board_waitDeadline(secondsToMs(limit));
    int waited = 0;
    const uint64_t start = board_monotonicMs();
    while (!data->subscribed && waited == 0) {
        waited = board_condWaitUntil(&data->connCond, &data->connMutex, deadline);
    }
    // Read under the mutex, so the tests below work on one value even if a callback comes later.
    const bool subscribed = data->subscribed != 0;
    pthread_mutex_unlock(&data->connMutex);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "reply from back-end, rc = %d, time = %d", waited,
               static_cast<int>((board_monotonicMs() - start) / 1000));
    // Both failures lead to a rebuild, as both codes are reconnection codes; they differ in what
    // is logged. A subscription confirmed just at the deadline still counts, since the flag is
    // looked at first.
    if (!subscribed && waited != 0 && waited != ETIMEDOUT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pthread_cond_timedwait error [%s]", std::strerror(waited));
        setNext(MQTTComMonitor);
        return MQTT_COM_INITIALIZATION_ERR;
    }
    setNext(MQTTComMonitor);
    if (!subscribed) {
        logTimedWaitFailure(waited);
        return MQTT_COM_CONNECTION_LOST;
    }
    return MQTT_COM_OK;
}

// ---- the monitor --------------------------------------------------------------------------------------

ReconnectDecision cloudlinkd_decideReconnection(const char *text, bool connected, const char *currentIface,
                                                bool wifiCheckDue, uint8_t supportedInterfaces)
{
    // Works on its arguments alone and changes no shared state. The first rule that fits returns,
    // so their order matters: the discards come before the choices of an interface. The text is a
    // sender's name, a power event or an interface name.
    const std::string t(text);
    const std::string cur(currentIface);
    const bool wifiUp = t == "wlan0";
    const bool wifiDown = t == "WIFID";
    const bool lteUp = t == "LTEMNG";
    const bool powerUp = t == "PowerUp";
    const bool powerDown = t == "PowerDown";
    // These two match by their first letters, so longer names fit too; the names above have to
    // match in full.
    const bool mx = t.compare(0, 7, "MESSENG") == 0;
    const bool mq = t.compare(0, 6, "MQ_MSG") == 0;
    const bool overCellular = cur == "rmnet_data0";
    const bool overWifi = cur == "wlan0";
    // Without a connection nothing is skipped. While connected over cellular, wlan0 is skipped
    // until a WiFi check is due; then it passes on to the last return, which switches to it.
    // LTEMNG is skipped while WiFi carries the link.
    const bool skip =
        connected && (((powerUp || powerDown) && overCellular) || (wifiUp && overCellular && !wifiCheckDue) ||
                      (lteUp && overWifi) || (wifiDown && overCellular));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "buff: %s, connected (%d) mqtt_ifr: %s, up: %s", text, connected ? 1 : 0,
               currentIface, text);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "ev_wifi_up %d, ev_wifi_down %d, ev_lte_up %d, is_already_connected %d, is_connected_over_cellular %d, "
               "is_connected_over_wifi %d, power lost %d, power up %d, skip %d, Mx %d, MQ %d",
               wifiUp, wifiDown, lteUp, connected, overCellular, overWifi, powerDown, powerUp, skip, mx, mq);
    if (skip && !mx && !mq) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "discard reconnect to %s connected (%d) over %s", text, connected ? 1 : 0,
                   currentIface);
        return {ReconnectDecision::Discard, std::string(), false};
    }
    // The present link already meets the setting, so a rebuild would gain nothing. Under AUTOMATIC
    // a connection over whichever interface will do.
    if (connected && mq &&
        ((supportedInterfaces == MQTT_SUPPORTED_INTERFACES_CELLULAR_ONLY && overCellular) ||
         (supportedInterfaces == MQTT_SUPPORTED_INTERFACES_WIFI_ONLY && overWifi) ||
         supportedInterfaces == MQTT_SUPPORTED_INTERFACES_AUTOMATIC)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "discard reconnect for is_poseso_mq to %s connected (%d) over %s", text,
                   connected ? 1 : 0, currentIface);
        return {ReconnectDecision::Discard, std::string(), false};
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "reconnect to %s cmd", text);
    if (connected && mx && !mq) {
        return {ReconnectDecision::Reconnect, cur, false};
    }
    if (mq) {
        switch (supportedInterfaces) {
        case MQTT_SUPPORTED_INTERFACES_NONE:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MQTT_SUPPORTED_INTERFACES_NONE, cannot reconnect to %s", text);
            return {ReconnectDecision::NoInterface, std::string(), false};
        case MQTT_SUPPORTED_INTERFACES_CELLULAR_ONLY:
            return {ReconnectDecision::Reconnect, "rmnet_data0", false};
        case MQTT_SUPPORTED_INTERFACES_WIFI_ONLY:
            return {ReconnectDecision::Reconnect, "wlan0", true};
        case MQTT_SUPPORTED_INTERFACES_AUTOMATIC:
            // Reached just without a connection, since a connected link was discarded above; the
            // last interface is tried again.
            return {ReconnectDecision::Reconnect, cur, false};
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown mqttSupportedInterfaces %d", supportedInterfaces);
            // An empty name means automatic selection in MQTTComNetConf.
            return {ReconnectDecision::Reconnect, std::string(), false};
        }
    }
    // The loss of WiFi moves the link to cellular if WiFi was its interface, whether or not the
    // client still counts as connected.
    if (wifiDown && overWifi) {
        return {ReconnectDecision::Reconnect, "rmnet_data0", false};
    }
    if (powerDown) {
        return {ReconnectDecision::Reconnect, "rmnet_data0", false};
    }
    if (powerUp) {
        return {ReconnectDecision::Reconnect, "wlan0", false};
    }
    // Text such as eth0 or wlan0 is itself the interface and is cut to fit the field with its NUL.
    return {ReconnectDecision::Reconnect, t.substr(0, MQTTCOM_IFACE_SIZE - 1), false};
}

MqttComError MQTTComMonitor(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    setNext(MQTTComMonitor);
    if (!haveArea(data, conf)) {
        board_sleepMs(1000);
        return MQTT_COM_INT_ERR;
    }
    bool ready = true;
    // With an interface recorded and a time-out set, the monitor also wakes
    // for the one-second tick; otherwise it only reads the queue.
    if (data->nextIface[0] != '\0' && data->monitorTimeoutPtr != nullptr) {
        // The queue's descriptor is a file descriptor on Linux.
        while (true) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(data->queue, &readable);
            struct timeval timeout = *data->monitorTimeoutPtr;
            const uint64_t deadline =
                board_waitDeadline(static_cast<uint32_t>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000));
            int rc = 0;
            // Board time may run faster than the kernel's: wait in slices.
            while (true) {
                // A slice of 1500000000 ns becomes 1 s and 500000 us. An expired deadline leaves
                // rc at 0, which is taken as a tick.
                const int64_t slice = board_waitSliceNs(deadline);
                if (slice <= 0) {
                    rc = 0;
                    break;
                }
                struct timeval part {
                    static_cast<time_t>(slice / 1000000000), static_cast<suseconds_t>((slice % 1000000000) / 1000)
                };
                // select overwrites the set, so it is filled again for each slice.
                FD_ZERO(&readable);
                FD_SET(data->queue, &readable);
                rc = select(data->queue + 1, &readable, nullptr, nullptr, &part);
                if (rc != 0) {
                    break;
                }
            }
            if (rc < 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "select: err %d - %s", errno, std::strerror(errno));
                if (errno == EINTR) {
                    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                               "Signal interrupted waiting for descriptor, returning to wait for descriptor");
                    // Starts again with a fresh deadline, so the interrupted tick gets its full
                    // length anew.
                    continue;
                }
                return MQTT_COM_INT_ERR;
            }
            ready = rc > 0;
            break;
        }
    }
    if (ready) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "reading new command from application...");
        // The request stays in the data object after this call: MQTTComPublishMessage sends from
        // it, and the error handler checks its type before a retry.
        std::memset(&data->msg, 0, sizeof data->msg);
        if (mq_timedreceive_monotonic(data->queue, reinterpret_cast<char *>(&data->msg), sizeof data->msg, nullptr,
                                      2147483647) < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_timedreceive_monotonic %s", std::strerror(errno));
            return MQTT_COM_INT_ERR;
        }
        data->msg.text[sizeof data->msg.text - 1] = '\0';
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "cmd[%s]", cloudlinkd_typeName(data->msg.type));
        switch (data->msg.type) {
        case TYPE_RECONNECTION_REQUEST: {
            const bool connected = cloudlinkd_isConnected(data);
            const ReconnectDecision decision =
                cloudlinkd_decideReconnection(data->msg.text, connected, data->iface, cloudlinkd_wifiCheckDue(data),
                                              brokerOf(conf).server_mqtt_supported_interfaces);
            // A discarded request leaves the link untouched and the monitor as the next task.
            if (decision.action == ReconnectDecision::Discard) {
                break;
            }
            // The count towards the next keep-alive belongs to the link, so a rebuild starts it at
            // zero.
            data->stunSeconds = 0;
            if (decision.action == ReconnectDecision::NoInterface) {
                data->iface[0] = '\0';
                data->nextIface[0] = '\0';
                return MQTT_COM_CONNECTION_LOST;
            }
            if (decision.clearReturnedToWifi) {
                data->returnedToWifi = 0;
            }
            std::snprintf(data->nextIface, sizeof data->nextIface, "%s", decision.nextIface.c_str());
            setNext(MQTTComNetConf);
            return MQTT_COM_OK;
        }
        case TYPE_MESSAGE_DELIVERY_REQUEST: {
            const dialers_tbl_t &d = data->msg.dialer;
            const char *slotName = getVerboseType(static_cast<int>(data->msg.topic));
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delivery request < | id:[%d] Com_chan:[%d] tid[%d]t[%s] Port:[%d] |> ",
                       d.dialers_id, d.dialers_commChannel, static_cast<int>(data->msg.topic), slotName,
                       brokerOf(conf).server_port);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[%d][%.*s]", data->msg.length, static_cast<int>(data->msg.length),
                       data->msg.text);
            const dialerconfig_tbl_t &dialer = data->shm->dialerConfig;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Configuring... <| AckTo:%d RetryTo:%d Retries:%d |>",
                       dialer.mqtt_ackTimeout, dialer.mqtt_retryTimeout, dialer.mqtt_numberOfRetries);
            // Counts sends, not repeats, because the error handler subtracts before it tests: 3
            // allows the first send and two more, 1 allows no repeat. A setting of 0 stands for 3.
            conf->retriesLeft = dialer.mqtt_numberOfRetries == 0 ? 3 : dialer.mqtt_numberOfRetries;
            setNext(MQTTComPublishMessage);
            return MQTT_COM_OK;
        }
        case TYPE_CONNECTION_LOST:
            return MQTT_COM_CONNECTION_LOST;
        case TYPE_RECONNECTION_TO_WIFI_REQUEST:
            // This request names its target itself and goes past cloudlinkd_decideReconnection, so
            // WiFi is tried even while another link works.
            data->returnedToWifi = 0;
            std::snprintf(data->nextIface, sizeof data->nextIface, "%s", "wlan0");
            setNext(MQTTComNetConf);
            return MQTT_COM_OK;
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "unknown command");
            break;
        }
    } else {
        // The one-second tick.
        data->monitorTimeout.tv_sec = 1;
        data->monitorTimeout.tv_usec = 0;
        ++data->stunSeconds;
        // Read anew at each tick, so a changed interval takes effect without a new connection. 5
        // is raised to 10, so the message is due at the tenth tick; an invalid interval resets the
        // counter without sending.
        uint32_t interval = data->shm->dialerConfig.stunMqtt_mqttStunInterval;
        const bool valid = interval >= 1 && interval <= 9998;
        if (valid && interval < 10) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mqttStunInterval to small [%u], set to 10s", interval);
            interval = 10;
        }
        if (data->stunSeconds >= interval) {
            if (valid) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "interval stun:%u sec", interval);
                setNext(MQTTComPublishStunKeepAlive);
            }
            data->stunSeconds = 0;
        }
    }
    // Reached after a tick, a discarded request or an unknown command; requests that change the
    // task have returned above.
    if (std::strcmp(data->iface, "rmnet_data0") == 0) {
        MQTTCom_ReturnToWiFiIfPossible(data, conf);
    }
    return MQTT_COM_OK;
}

// ---- one delivery ------------------------------------------------------------------------------------

MqttComError MQTTComPublishMessage(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    setNext(MQTTComMonitor);
    // A reference, not a copy: the request has to stay in the data object for a repeat.
    const MQTTCom_msg &msg = data->msg;
    const std::string topic = cloudlinkd_topicName(static_cast<int>(msg.topic));
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(msg.text);
    message.payloadlen = msg.length;
    message.qos = brokerOf(conf).server_qos;
    message.retained = 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = onSendSuccess;
    options.onFailure = onSendFailure;
    options.context = data;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "publishing on topic: [%s] ...", topic.c_str());
    // Has its counterpart near the end; nothing between returns early, so the busy indication is
    // ended whatever the outcome.
    cloudlinkd_requestIndication(FRONTD_STATE_GSM_BUSY_ON_STATE);
    MqttComError result = MQTT_COM_OK;
    // Waiting from before the send: the back-end may answer before the send
    // call returns, and that answer settles this delivery.
    pthread_mutex_lock(&data->replyMutex);
    data->replyType = MQTT_REPLY_WAITING;
    pthread_mutex_unlock(&data->replyMutex);
    int rc;
    {
        CurrentClient client(data);
        rc = MQTTAsync_sendMessage(client.handle(), topic.c_str(), &message, &options);
    }
    if (rc != MQTTASYNC_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MQTTAsync_sendMessage Error: %d", rc);
        cloudlinkd_logTransmission(msg.text, msg.dialer.dialers_id, false);
        result = MQTT_COM_INT_ERR;
    } else {
        const uint16_t ackTimeout = data->shm->dialerConfig.mqtt_ackTimeout;
        // A configured 0 stands for 30 seconds.
        const uint32_t limit = ackTimeout == 0 ? 30u : ackTimeout;
        pthread_mutex_lock(&data->replyMutex);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "waiting for positive or negative reply from the back-end (token=%d)...",
                   options.token);
        // The answer callback sets the reply type from "waiting" to ACK or NACK.
        int waited = 0;
        const uint64_t deadline = board_waitDeadline(secondsToMs(limit));
        while (data->replyType == MQTT_REPLY_WAITING && waited == 0) {
            waited = board_condWaitUntil(&data->replyCond, &data->replyMutex, deadline);
        }
        // An answer that came just as the time ran out counts, not the time-out.
        if (data->replyType != MQTT_REPLY_WAITING) {
            waited = 0;
        }
        const uint32_t replyType = data->replyType;
        pthread_mutex_unlock(&data->replyMutex);
        if (waited == ETIMEDOUT) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "time out occurred waiting for reply");
            cloudlinkd_logTransmission(msg.text, msg.dialer.dialers_id, false);
            // The dial manager gets no answer yet: this code takes the error handler's retry path,
            // which answers once the sends are used up.
            result = MQTT_COM_DELIVERY_FAIL_ERR;
        } else if (waited != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pthread_cond_timedwait. Error: %d", waited);
            cloudlinkd_logTransmission(msg.text, msg.dialer.dialers_id, false);
            result = MQTT_COM_INT_ERR;
        } else if (replyType == MQTT_REPLY_ACK) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delivery Success: [%s]", msg.text);
            cloudlinkd_logTransmission(msg.text, msg.dialer.dialers_id, true);
            cloudlinkd_reply(DIALER_REPLY_DELIVERY, msg.dialer.dialers_id, true);
        } else if (replyType == MQTT_REPLY_NACK) {
            // A refusal is a final answer: the result stays MQTT_COM_OK, so the delivery is not
            // repeated.
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Delivery Fail: %s. Reason: Negative acknowledge", msg.text);
            cloudlinkd_logTransmission(msg.text, msg.dialer.dialers_id, false);
            cloudlinkd_reply(DIALER_REPLY_DELIVERY, msg.dialer.dialers_id, false);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported reply type: [%u]", replyType);
        }
    }
    cloudlinkd_requestIndication(FRONTD_STATE_GSM_BUSY_OFF_STATE);
    // MQTT_COM_INT_ERR leads to a rebuild that clears the request, so it is answered here. A
    // time-out is left out, or the dial manager would get a second answer after the repeats.
    if (result == MQTT_COM_INT_ERR) {
        cloudlinkd_reply(DIALER_REPLY_DELIVERY, msg.dialer.dialers_id, false);
    }
    return result;
}

// ---- STUN keep-alive ------------------------------------------------------------------------------------

MqttComError MQTTComPublishStunKeepAlive(cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    setNext(MQTTComMonitor);
    MQTT_BuildStunKeepAlive(data);
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = data->stunRecord;
    // The fixed record size is used, not the length of a text.
    message.payloadlen = STUN_RECORD_SIZE;
    message.qos = brokerOf(conf).server_qos;
    message.retained = 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = onSendSuccess;
    options.onFailure = onSendFailure;
    options.context = data;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[STUN][%s]", MQTT_ConvertStunToTextInBuff(data->stunRecord).c_str());
    const std::string topic = cloudlinkd_topicName(MQTT_TOPIC_STUN);
    pthread_mutex_lock(&data->connMutex);
    data->sendAnswered = 0;
    int rc;
    {
        CurrentClient client(data);
        rc = MQTTAsync_sendMessage(client.handle(), topic.c_str(), &message, &options);
    }
    if (rc != MQTTASYNC_SUCCESS) {
        pthread_mutex_unlock(&data->connMutex);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed start sending message %d", rc);
        return MQTT_COM_CONNECTION_LOST;
    }
    const uint16_t keepAlive = brokerOf(conf).server_keep_alive;
    const uint64_t start = board_monotonicMs();
    // Waits one second more than the keep-alive time, or 120 if that is 0. A keep-alive that is
    // not confirmed by then counts as a lost link, so the error handler rebuilds it.
    const int waited =
        waitForFlag(&data->connCond, &data->connMutex, &data->sendAnswered, keepAlive == 0 ? 120u : keepAlive + 1u);
    pthread_mutex_unlock(&data->connMutex);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "reply from back-end, rc = %d, time = %d", waited,
               static_cast<int>((board_monotonicMs() - start) / 1000));
    if (waited != 0) {
        logTimedWaitFailure(waited);
        return MQTT_COM_CONNECTION_LOST;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[STUN][%s]", topic.c_str());
    return MQTT_COM_OK;
}

// ---- the error handler ---------------------------------------------------------------------------------

void cloudlinkd_ErrorHandler(int code, cloudlinkdDataObj *data, cloudlinkdConfObj *conf)
{
    if (code != lastLoggedError) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MQTT COMM error [%s]: %s ", cloudlinkd_errorName(code),
                   cloudlinkd_errorText(code));
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "MQTT COMM error: %s ", cloudlinkd_errorText(code));
        vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "MQTT COMM error [%s]: %s ",
                                        cloudlinkd_errorName(code), cloudlinkd_errorText(code));
        lastLoggedError = code;
    }
    if (data == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "pdh is NULL");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s: first_connect_success = %d, first_connect = %d", __func__,
               data->firstConnectionSuccess, data->firstConnection);
    const bool connected = cloudlinkd_isConnected(data);
    // The shared status is compared with the client's real state first, so an error that leaves
    // both in agreement does not run the change routine.
    if (data->shm != nullptr && (data->shm->noDBParameters._mqttConnStatus != 0) != connected) {
        exec_onConnectionChange(false, &data->progressiveWait);
    }
    if (cloudlinkd_isReconnectionCode(code)) {
        const uint8_t zero = 0;
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_LED_MANAGER_TOPIC), 1, "LEDMIF", 2, TOPIC_LED_MANAGER_TOPIC,
                                &zero);
        // Clears the last request as well, so that nothing is repeated over the new link;
        // MQTTComPublishMessage has already answered a delivery that ended in MQTT_COM_INT_ERR.
        std::memset(&data->msg, 0, sizeof data->msg);
        cloudlinkd_destroyClient(data, true);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " ----- Progressive timeout ... %ds", data->progressiveWait);
        if (data->firstConnectionSuccess) {
            // Counting up from 30, this is the third failure in a row (30, 40, 50), and 80 is the
            // sixth. The test is for equality, so one climb to 120 sends each command once. The
            // length includes the NUL: 12 bytes for restart_cmd.
            if (data->progressiveWait == 50) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " ----- Send restart to WIFI no internet access");
                static const char kRestart[] = "restart_cmd";
                if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_WIFI_MANAGER_TOPIC), sizeof kRestart,
                                            CLOUDLINKD_MODULE_NAME, 1, TOPIC_WIFI_MANAGER_TOPIC, kRestart) != 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish restart_cmd for IP_MNG fail ");
                }
            } else if (data->progressiveWait == 80) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " ----- Send rebind to WIFI no internet access");
                static const char kRebind[] = "rebind_cmd";
                if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_WIFI_MANAGER_TOPIC), sizeof kRebind,
                                            CLOUDLINKD_MODULE_NAME, 1, TOPIC_WIFI_MANAGER_TOPIC, kRebind) != 0) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish rebind_cmd for IP_MNG fail ");
                }
            }
        }
        MQTTCom_msg consumed{};
        // The pause is a read of the queue, so a request ends it early: one that comes 5 seconds
        // into a pause of 120 starts the rebuild at once. Its content is not kept, and at most one
        // message is taken.
        if (mq_timedreceive_monotonic(data->queue, reinterpret_cast<char *>(&consumed), sizeof consumed, nullptr,
                                      data->progressiveWait) < 0) {
            if (errno != ETIMEDOUT) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "mq_timedreceive_monotonic %s", std::strerror(errno));
            }
        } else {
            answerDiscarded(consumed);
        }
        data->progressiveWait = cloudlinkd_nextProgressiveWait(data->progressiveWait);
        setNext(MQTTComNetConf);
        return;
    }
    // The retry path: the delivery in progress.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "retriesLeft: %d", conf->retriesLeft);
    const MQTTCom_msg &msg = data->msg;
    if (msg.type != TYPE_MESSAGE_DELIVERY_REQUEST) {
        setNext(MQTTComMonitor); // no delivery in progress
        return;
    }
    if (conf->retriesLeft > 0) {
        // Counted before the tests below, so the send that just failed is included.
        --conf->retriesLeft;
    }
    if (!cloudlinkd_isConnected(data)) {
        // A retry needs a link; without one the request is given up and the selection starts
        // without the progressive pause.
        cloudlinkd_refuseNotConnected(msg);
        setNext(MQTTComNetConf);
        return;
    }
    if (conf->retriesLeft == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Message delivery fail: %s", msg.text);
        cloudlinkd_reply(DIALER_REPLY_RETRIES_EXHAUSTED, msg.dialer.dialers_id, true);
        setNext(MQTTComMonitor);
        return;
    }
    // The whole pause, also after a signal.
    board_sleepMs(secondsToMs(data->shm != nullptr ? data->shm->dialerConfig.mqtt_retryTimeout : 0));
    setNext(MQTTComPublishMessage);
}
