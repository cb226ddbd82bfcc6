// Main back-end broker settings: server 0 and the topic slots (see
// shmem_mainBroker.h).

#include "shmem_mainBroker.h"

#include "common_vtl.h"
#include "db_ProcessRegistry.h"
#include "db_Servers.h"
#include "shmem.h"
#include "vtlutils_strings.h"

#include <cstring>

namespace {

// Reading and writing failures of the database are both folded into this one code. A missing
// shared area is reported as VTL_NULL_POINTER instead.
constexpr uint32_t kRefused = VTL_DB_BUFFER_TOO_SMALL;
constexpr uint32_t kStored = VTL_NO_ERROR;

// The server 0 row: the stored one with the shared copy's values over it,
// then change(row); written whole. 0, or 45.
template <typename Change> uint32_t writeServer(const mainBroker_s &broker, Change change)
{
    // The stored row supplies whatever the assignments below do not cover. If it cannot be read,
    // nothing is written, since a whole-row write would put zeros into those columns.
    mqttserver_tbl_t row{};
    if (vtldb_getMqttServerByIndex(&row, 0) != VTL_NO_ERROR) {
        return kRefused;
    }
    row.server_index = 0;
    // From here the shared copy wins over the table: a column that differs from it is overwritten,
    // even when the caller changes only another field.
    vtlutils_strlcpy(row.server_address, broker.server_address, sizeof row.server_address);
    row.server_port = broker.server_port;
    row.server_keep_alive = broker.server_keep_alive;
    row.server_pwd = broker.server_pwd;
    row.server_secure = broker.server_secure;
    row.server_qos = broker.server_qos;
    row.server_retained = broker.server_retained;
    row.server_mqtt_supported_interfaces = broker.server_mqtt_supported_interfaces;
    row.server_connectfaultrandomtimemin = broker.server_connectfaultrandomtimemin;
    row.server_connectfaultrandomtimemax = broker.server_connectfaultrandomtimemax;
    row.server_wifirestoreconnectretry = broker.server_wifirestoreconnectretry;
    row.server_keep_alive_over_cellular = broker.server_keep_alive_over_cellular;
    // Must come after the copies above, which would otherwise put the old shared values back over
    // the new ones.
    change(row);
    return vtldb_setMqttServerByIndex(&row) == VTL_NO_ERROR ? kStored : kRefused;
}

} // namespace

extern "C" {

// The table is written first and the shared copy follows only on success, so after a refusal
// readers of the area still see the old address, port and keep-alive.
uint32_t vtldb_programMainPBrokerConnectParameters(const char *address, uint16_t port, uint16_t keepAlive)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr || address == nullptr) {
        return VTL_NULL_POINTER;
    }
    mainBroker_s &broker = shm->mainBroker;
    const uint32_t result = writeServer(broker, [&](mqttserver_tbl_t &row) {
        vtlutils_strlcpy(row.server_address, address, sizeof row.server_address);
        row.server_port = port;
        row.server_keep_alive = keepAlive;
    });
    if (result != VTL_NO_ERROR) {
        return result;
    }
    // Address, port and keep-alive are three separate writes with no lock taken here. The text is
    // bounded by the size of this field, not by that of the row's field.
    vtlutils_strlcpy(broker.server_address, address, sizeof broker.server_address);
    broker.server_port = port;
    broker.server_keep_alive = keepAlive;
    return VTL_NO_ERROR;
}

uint32_t vtldb_programMainPBrokerSupportedInterfaces(uint8_t interfaces)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const uint32_t result =
        writeServer(shm->mainBroker, [&](mqttserver_tbl_t &row) { row.server_mqtt_supported_interfaces = interfaces; });
    if (result == VTL_NO_ERROR) {
        shm->mainBroker.server_mqtt_supported_interfaces = interfaces;
    }
    return result;
}

// Touches two tables, the server row for the flags and the user row for the credentials. The
// shared copy changes only once both writes have succeeded.
uint32_t vtldb_programMainPBrokerAuthParameters(uint8_t passwordUsed, uint8_t secure, const char *userName,
                                                const char *password)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Any nonzero argument becomes 1, so passwordUsed 2 is stored as 1 in both the row and the
    // shared copy.
    const uint8_t pwd = passwordUsed != 0 ? 1 : 0;
    const uint8_t tls = secure != 0 ? 1 : 0;
    uint32_t result = writeServer(shm->mainBroker, [&](mqttserver_tbl_t &row) {
        row.server_pwd = pwd;
        row.server_secure = tls;
    });
    if (result != VTL_NO_ERROR) {
        return result;
    }
    mqttsrvuser_flds_t user{};
    user.server_index = 0;
    // A null user name or password is accepted and stored as an empty string. The shared copy
    // below treats null the same way.
    vtlutils_strlcpy(user.server_username, userName != nullptr ? userName : "", sizeof user.server_username);
    vtlutils_strlcpy(user.server_userpwd, password != nullptr ? password : "", sizeof user.server_userpwd);
    result = vtldb_setMqttSrvUserByIndex(&user) == VTL_NO_ERROR ? kStored : kRefused;
    // Placed ahead of the result check so that it covers the local password copy on the failed
    // path as well as on the stored one.
    std::memset(user.server_userpwd, 0, sizeof user.server_userpwd);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    mainBroker_s &broker = shm->mainBroker;
    broker.server_pwd = pwd;
    broker.server_secure = tls;
    vtlutils_strlcpy(broker.server_username, userName != nullptr ? userName : "", sizeof broker.server_username);
    vtlutils_strlcpy(broker.server_userpwd, password != nullptr ? password : "", sizeof broker.server_userpwd);
    return VTL_NO_ERROR;
}

uint32_t vtldb_programMainPBrokerTopic(uint32_t index, uint8_t type, uint8_t subtype, const char *name,
                                       uint8_t concatenation, uint8_t group, const char *message, uint8_t save)
{
    // The index is unsigned, so a negative number converted by a caller arrives as a large one and
    // is refused too. This check also bounds the mqttTopics access below.
    if (index >= MAIN_BROKER_TOPIC_INDEXES) {
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // With save 0 only the shared slot changes and the table keeps its row. Otherwise the row goes
    // first, and a refusal returns before the slot is touched.
    if (save != 0) {
        mqttsservertopic_flds_t topic{};
        topic.topic_index = static_cast<int32_t>(index);
        topic.topic_type = type;
        topic.topic_subtype = subtype;
        vtlutils_strlcpy(topic.topic_name, name != nullptr ? name : "", sizeof topic.topic_name);
        topic.topic_concat = concatenation;
        topic.topic_group = group;
        vtlutils_strlcpy(topic.topic_message, message != nullptr ? message : "", sizeof topic.topic_message);
        if (vtldb_setMqttSrvTopicByIndex(&topic) != VTL_NO_ERROR) {
            return kRefused;
        }
    }
    // The slot receives type, subtype and name only. Concatenation, group and message go to the
    // table alone, so with save 0 these three arguments have no effect.
    mqttTopic_s &slot = shm->mqttTopics[index];
    slot.topic_type = type;
    slot.topic_subtype = subtype;
    vtlutils_strlcpy(slot.topic_name, name != nullptr ? name : "", sizeof slot.topic_name);
    return VTL_NO_ERROR;
}

} // extern "C"
