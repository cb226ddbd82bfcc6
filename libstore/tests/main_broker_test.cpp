// The main back-end broker and its topic slots, filled from the server
// tables (the body of vtldb_getMainPBrokerParameters).
#include "common_vtl.h"
#include "db.h"
#include "db_ProcessRegistry.h"
#include "db_Servers.h"
#include "db_internal.h"
#include "kitcore.h"
#include "store_fixture.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using storetest::StoreTest;

namespace {

// The loader fills blocks owned by its caller. Here they are members, so a test can inspect each
// byte after the call, including those the loader must leave alone.
class MainBroker : public StoreTest {
  protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The pattern is neither zero nor one of the defaults. A field that reads 0, empty or 8883
        // after a load was therefore written by the loader, and a slot that still holds 0x5A was
        // not touched. A flag left unwritten is also not 1, so server_loaded is only checked to
        // differ from 1.
        memset(&broker, 0x5A, sizeof broker);
        memset(topics, 0x5A, sizeof topics);
    }
    void TearDown() override
    {
#ifdef KITCORE_TEST_HOOKS
        // The codename a test sets would otherwise outlast it. Resetting it here also covers a
        // test that a failed assertion ended early.
        kitcore_testResetProductCodename();
#endif
        StoreTest::TearDown();
    }

    // Stores one server row, its user and the topics through the setters. A failed ASSERT returns
    // from this helper only, so the calling test still runs on to its own checks.
    void storeServerZero(uint8_t secure)
    {
        mqttserver_tbl_t server{};
        server.server_index = 0;
        strcpy(server.server_address, "backend.example.net");
        server.server_port = 1884;
        server.server_secure = secure;
        server.server_qos = 1;
        // Stored as 7 but expected as 1 after the load: the flag is reduced to 0 or 1, not copied.
        server.server_retained = 7;
        server.server_pwd = 1;
        server.server_keep_alive = 90;
        server.server_connectfaultrandomtimemin = 5;
        server.server_connectfaultrandomtimemax = 50;
        server.server_wifirestoreconnectretry = 3;
        server.server_keep_alive_over_cellular = 240;
        server.server_mqtt_supported_interfaces = 2;
        ASSERT_EQ(vtldb_setMqttServerByIndex(&server), 0u);
        mqttsrvuser_flds_t user{};
        user.server_index = 0;
        strcpy(user.server_username, "panel-0001");
        strcpy(user.server_userpwd, "0123456789012345678901234567890123456789"); // longer than the block's 31
        ASSERT_EQ(vtldb_setMqttSrvUserByIndex(&user), 0u);
        // Eight rows for seven back-end slots: since topic 7 exists in the table, an untouched
        // slot 7 shows the loader's limit and not a missing row.
        for (int32_t i = 0; i < 8; ++i) {
            mqttsservertopic_flds_t topic{};
            topic.topic_index = i;
            snprintf(topic.topic_name, sizeof topic.topic_name, "panel/topic%d", i);
            ASSERT_EQ(vtldb_setMqttSrvTopicByIndex(&topic), 0u);
        }
    }

    mainBroker_s broker;
    mqttTopic_s topics[MQTT_TOPIC_SLOTS];
};

TEST_F(MainBroker, ServerZeroItsUserAndTheSevenTopicsAreCopied)
{
    storeServerZero(1);
    ASSERT_EQ(db_internal::loadMainBroker(&broker, topics), 0u);
    EXPECT_STREQ(broker.server_address, "backend.example.net");
    // The address takes 20 bytes with its terminator, so a 0 in byte 255 shows that the loader
    // also overwrote the pattern at the far end.
    EXPECT_EQ(broker.server_address[255], '\0');
    EXPECT_EQ(broker.server_port, 1884);
    EXPECT_EQ(broker.server_keep_alive, 90);
    EXPECT_EQ(broker.server_pwd, 1);
    EXPECT_EQ(broker.server_secure, 1);
    EXPECT_EQ(broker.server_qos, 1);
    EXPECT_EQ(broker.server_retained, 1);
    EXPECT_EQ(broker.server_loaded, 1);
    EXPECT_EQ(broker.server_connectfaultrandomtimemin, 5);
    EXPECT_EQ(broker.server_connectfaultrandomtimemax, 50);
    EXPECT_EQ(broker.server_wifirestoreconnectretry, 3);
    EXPECT_EQ(broker.server_keep_alive_over_cellular, 240);
    EXPECT_EQ(broker.server_mqtt_supported_interfaces, 2);
    EXPECT_STREQ(broker.server_username, "panel-0001");
    // Of the 40 stored digits 31 remain, which leaves the last byte of the block for the
    // terminator.
    EXPECT_STREQ(broker.server_userpwd, "0123456789012345678901234567890");
    for (int i = 0; i < MQTT_BACKEND_TOPIC_SLOTS; ++i) {
        EXPECT_EQ(std::string(topics[i].topic_name), "panel/topic" + std::to_string(i));
    }
    EXPECT_EQ(static_cast<unsigned char>(topics[7].topic_name[0]), 0x5Au) << "only the seven back-end slots";
}

TEST_F(MainBroker, WithoutServerTablesTheDefaultsStayAndTheResultIs16)
{
    // The cleanup has to come before the removal, because a connection still open would go on
    // using the unlinked file.
    db_cleanup();
    std::filesystem::remove(dbPath);
    ASSERT_EQ(transact_fast("CREATE TABLE other (x);"), 0u); // a database without the server tables
    // The error does not leave the block half filled: the defaults are in place and the seven
    // topic names are emptied, replacing the pattern.
    EXPECT_EQ(db_internal::loadMainBroker(&broker, topics), static_cast<uint32_t>(VTL_DB_ERROR));
    EXPECT_EQ(broker.server_port, 8883);
    EXPECT_EQ(broker.server_keep_alive, 60);
    EXPECT_EQ(broker.server_keep_alive_over_cellular, 60);
    EXPECT_EQ(broker.server_qos, 0);
    for (int i = 0; i < MQTT_BACKEND_TOPIC_SLOTS; ++i) {
        EXPECT_STREQ(topics[i].topic_name, "") << i;
    }
}

// Tables without a row 0 are not an error, unlike missing tables: the result is 0 and
// server_loaded is not set to 1.
TEST_F(MainBroker, NoRowZeroKeepsTheDefaultsAndEmptyCredentials)
{
    EXPECT_EQ(db_internal::loadMainBroker(&broker, topics), 0u);
    EXPECT_EQ(broker.server_port, 8883);
    EXPECT_EQ(broker.server_keep_alive, 60);
    EXPECT_NE(broker.server_loaded, 1);
    EXPECT_STREQ(broker.server_username, "");
    EXPECT_STREQ(broker.server_userpwd, "");
}

#ifdef KITCORE_TEST_HOOKS
TEST_F(MainBroker, HaxWithSecureAboveOneKeepsTheDefaultsButCopiesTopics)
{
    // With this codename a secure value of 2 makes the loader pass over the server row, yet it
    // still returns 0 and copies the topics.
    storeServerZero(2);
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    ASSERT_EQ(db_internal::loadMainBroker(&broker, topics), 0u);
    EXPECT_EQ(broker.server_port, 8883);
    EXPECT_EQ(broker.server_keep_alive, 60);
    EXPECT_EQ(broker.server_keep_alive_over_cellular, 60);
    EXPECT_NE(broker.server_loaded, 1);
    EXPECT_STREQ(topics[6].topic_name, "panel/topic6");

    // Another edition takes the row.
    kitcore_testSetProductCodename(PRODUCT_CODENAME_ZEP);
    // The same stored row is loaded again into the same block, so the port changing from 8883 to
    // 1884 depends on the codename alone.
    ASSERT_EQ(db_internal::loadMainBroker(&broker, topics), 0u);
    EXPECT_EQ(broker.server_port, 1884);
}
#endif

} // namespace
