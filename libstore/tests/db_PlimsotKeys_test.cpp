// The Plimsot keys table and key slots: loading the table into the slots, add,
// mark written, the look-ups, and the synchronisation with the user
// interfaces that tells periphd over a real broker, on a test board's database
// and shared area. Keys never reach the log.
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "db_PlimsotKeys.h"
#include "db_UserInterfaces.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "periphd_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The UID text of a tag serial number, as the readers and the table write it.
std::string uidText(uint64_t serial)
{
    char text[PLIMSOT_TAG_UID_SIZE];
    snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(serial));
    return text;
}

// A 32-digit key that differs per n, so a leak of any key shows.
std::string keyText(int n)
{
    char text[PLIMSOT_TAG_KEY_SIZE];
    snprintf(text, sizeof text, "C0FFEE%02d%024X", n, 0xA5A5A5u + static_cast<unsigned>(n));
    return text;
}

// A UID as callers pass it: a 17-byte buffer.
struct UidBuffer {
    explicit UidBuffer(const std::string &text) { std::strncpy(bytes, text.c_str(), sizeof bytes - 1); }
    char bytes[PLIMSOT_TAG_UID_SIZE] = {};
};

class PlimsotKeys : public storetest::KeyedTableTest {
  protected:
    PlimsotKeys() : KeyedTableTest("plimsot_keys", "plimsotkeys_tagUid") {}

    plimsotkeys_tbl_t &slot(int index) { return shm->plimsotKeys[index]; }
    int32_t rowCount() { return queryInt("SELECT COUNT(*) FROM plimsot_keys"); }
    std::string storedKey(const std::string &uid)
    {
        return queryText("SELECT plimsotkeys_tagKey FROM plimsot_keys WHERE plimsotkeys_tagUid = '" + uid + "'");
    }
    void insertRow(const std::string &uid, const std::string &key, int written = 0)
    {
        exec("INSERT INTO plimsot_keys VALUES ('" + uid + "', '" + key + "', " + std::to_string(written) + ")");
    }
    uint32_t add(uint64_t serial, int key, uint8_t written = 0)
    {
        const UidBuffer uid(uidText(serial));
        const std::string k = keyText(key);
        return vtldb_addPlimsotKey(uid.bytes, k.c_str(), written);
    }
    // An active user interface of a tag with that serial number.
    void tagUser(int id, uint64_t serial, uint8_t active = 1)
    {
        userinterfaces_tbl_t &ui = shm->userInterfaces[id];
        ui.userInterfaces_id = static_cast<uint8_t>(id);
        ui.userInterfaces_type = USERINTERFACE_TYPE_TAG;
        ui.userInterfaces_serialNumber = serial;
        ui.userInterfaces_active = active;
    }
    void expectNoKeyLogged(const vtllog::Capture &capture, int keys)
    {
        for (int n = 0; n <= keys; ++n) {
            EXPECT_TRUE(capture.noneContains(keyText(n))) << n;
            EXPECT_TRUE(capture.noneContains(keyText(n).substr(8))) << n;
        }
    }
};

TEST_F(PlimsotKeys, LoadFillsTenSlotsInOrderAndStopsAtTheEleventhRow)
{
    for (int n = 1; n <= 12; ++n) {
        insertRow(uidText(0x100 + n), keyText(n), n % 2);
    }
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_getPlimsotKeys(shm), 19u);
    for (int i = 0; i < MAX_PLIMSOT_TAGS; ++i) {
        EXPECT_STREQ(slot(i).plimsotkeys_tagUid, uidText(0x101 + i).c_str()) << i;
        EXPECT_STREQ(slot(i).plimsotkeys_tagKey, keyText(i + 1).c_str()) << i;
        EXPECT_EQ(slot(i).plimsotkeys_written, (i + 1) % 2) << i;
    }
    EXPECT_EQ(capture.count("The plimsot_keys table has more than 10 rows (MAX_PLIMSOT_TAGS=10). The extra rows "
                            "will be ignored!"),
              1u);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_ERROR, "The plimsot_keys table has more than"));
    EXPECT_EQ(vtldb_getPlimsotKeys(nullptr), 2u);
    expectNoKeyLogged(capture, 12);
}

TEST_F(PlimsotKeys, LoadKeepsUsedSlotsAndGivesEachUidOneSlot)
{
    // A slot the area already holds stays; rows take the free ones around it.
    std::strcpy(slot(0).plimsotkeys_tagUid, uidText(0xAA).c_str());
    std::strcpy(slot(0).plimsotkeys_tagKey, keyText(9).c_str());
    insertRow("", keyText(1)); // an empty UID leaves its slot free: the next row takes it
    insertRow(uidText(0xB1), keyText(2), 5);
    insertRow(uidText(0xB2), keyText(3));
    ASSERT_EQ(vtldb_getPlimsotKeys(shm), 0u);
    EXPECT_STREQ(slot(0).plimsotkeys_tagUid, uidText(0xAA).c_str());
    EXPECT_STREQ(slot(1).plimsotkeys_tagUid, uidText(0xB1).c_str());
    EXPECT_STREQ(slot(1).plimsotkeys_tagKey, keyText(2).c_str());
    EXPECT_EQ(slot(1).plimsotkeys_written, 1);
    EXPECT_STREQ(slot(2).plimsotkeys_tagUid, uidText(0xB2).c_str());
    EXPECT_EQ(slot(3).plimsotkeys_tagUid[0], '\0');

    // Loading again refreshes the same slots rather than filling new ones.
    exec("UPDATE plimsot_keys SET plimsotkeys_tagKey = '" + keyText(4) + "' WHERE plimsotkeys_tagUid = '" +
         uidText(0xB2) + "'");
    ASSERT_EQ(vtldb_getPlimsotKeys(shm), 0u);
    EXPECT_EQ(vtldb_getPlimsots(nullptr, nullptr), 3u);
    EXPECT_STREQ(slot(2).plimsotkeys_tagKey, keyText(4).c_str());
}

TEST_F(PlimsotKeys, AddStoresRowAndSlotAndAnEleventhTagIsRefused)
{
    vtllog::Capture capture;
    for (int n = 0; n < MAX_PLIMSOT_TAGS; ++n) {
        ASSERT_EQ(add(0xE0040150000000A0u + n, n, n == 3), 0u) << n;
    }
    EXPECT_EQ(rowCount(), MAX_PLIMSOT_TAGS);
    EXPECT_STREQ(slot(3).plimsotkeys_tagUid, uidText(0xE0040150000000A3u).c_str());
    EXPECT_STREQ(slot(3).plimsotkeys_tagKey, keyText(3).c_str());
    EXPECT_EQ(slot(3).plimsotkeys_written, 1);
    EXPECT_EQ(storedKey(uidText(0xE0040150000000A3u)), keyText(3));
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                                    "Plimsot key of tag UID " + uidText(0xE0040150000000A9u) + " added at index 9."));

    const shared_memory_s before = *shm;
    EXPECT_EQ(add(0xE0040150000000FFu, 10), 1u);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_ERROR,
                                    "Can't add Plimsot key of tag UID " + uidText(0xE0040150000000FFu) +
                                        " : Max number (10) reached."));
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(rowCount(), MAX_PLIMSOT_TAGS);

    // Nothing usable as a UID or key is refused before anything is written.
    EXPECT_EQ(vtldb_addPlimsotKey("", keyText(1).c_str(), 0), 4u);
    EXPECT_EQ(vtldb_addPlimsotKey(nullptr, keyText(1).c_str(), 0), 4u);
    EXPECT_EQ(vtldb_addPlimsotKey(UidBuffer(uidText(1)).bytes, nullptr, 0), 4u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    expectNoKeyLogged(capture, 10);
}

// A new key for a tag that already has one replaces it in the table (one row
// per UID) and in the same slot, so that the readers, the look-up and the
// next start all see the new key.
TEST_F(PlimsotKeys, AKeyAddedAgainForTheSameTagReplacesTheOldOneInTableAndSlot)
{
    const uint64_t tag = 0xE004015012345678u;
    ASSERT_EQ(add(0x11, 1), 0u);
    ASSERT_EQ(add(tag, 2, 1), 0u);
    ASSERT_EQ(add(tag, 3, 0), 0u);

    EXPECT_EQ(vtldb_getPlimsots(nullptr, nullptr), 2u);
    EXPECT_STREQ(slot(1).plimsotkeys_tagUid, uidText(tag).c_str());
    EXPECT_STREQ(slot(1).plimsotkeys_tagKey, keyText(3).c_str());
    EXPECT_EQ(slot(1).plimsotkeys_written, 0);
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(storedKey(uidText(tag)), keyText(3));

    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    uint8_t written = 9;
    ASSERT_EQ(vtldb_getPlimsotKey(UidBuffer(uidText(tag)).bytes, key, &written), 0u);
    EXPECT_EQ(std::string(key), keyText(3));
    EXPECT_EQ(written, 0);

    // A reload from the table gives the same slots.
    const shared_memory_s live = *shm;
    std::memset(shm->plimsotKeys, 0, sizeof shm->plimsotKeys);
    ASSERT_EQ(vtldb_getPlimsotKeys(shm), 0u);
    EXPECT_EQ(std::memcmp(shm->plimsotKeys, live.plimsotKeys, sizeof live.plimsotKeys), 0);

    // With every slot used, a tag that has one still gets its new key.
    for (int n = 0; n < MAX_PLIMSOT_TAGS - 2; ++n) {
        ASSERT_EQ(add(0x200 + n, 4 + n), 0u);
    }
    ASSERT_EQ(add(tag, 20, 1), 0u);
    EXPECT_STREQ(slot(1).plimsotkeys_tagKey, keyText(20).c_str());
    EXPECT_EQ(storedKey(uidText(tag)), keyText(20));
}

TEST_F(PlimsotKeys, AddWritesTheSlotEvenWhenTheDatabaseRefuses)
{
    breakTable();
    vtllog::Capture capture;
    const uint32_t result = add(0x77, 7);
    EXPECT_NE(result, 0u);
    EXPECT_STREQ(slot(0).plimsotkeys_tagUid, uidText(0x77).c_str());
    EXPECT_STREQ(slot(0).plimsotkeys_tagKey, keyText(7).c_str());
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_FATAL, uidText(0x77)));
    expectNoKeyLogged(capture, 7);
}

TEST_F(PlimsotKeys, WrittenFlagGoesIntoRowAndSlot)
{
    ASSERT_EQ(add(0x31, 1), 0u);
    ASSERT_EQ(add(0x32, 2), 0u);
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_setPlimsotWritten(UidBuffer(uidText(0x32)).bytes), 0u);
    EXPECT_EQ(slot(1).plimsotkeys_written, 1);
    EXPECT_EQ(slot(0).plimsotkeys_written, 0);
    EXPECT_EQ(
        queryInt("SELECT plimsotkeys_written FROM plimsot_keys WHERE plimsotkeys_tagUid = '" + uidText(0x32) + "'"), 1);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                                    "Plimsot written flag of tag UID " + uidText(0x32) + " set to true."));

    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_setPlimsotWritten(UidBuffer(uidText(0x33)).bytes), 1u);
    EXPECT_TRUE(
        storetest::loggedAt(capture, VTLLOG_LEVEL_ERROR,
                            "Can't update Plimsot written flag of tag UID " + uidText(0x33) + " : tag not found."));
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    // A refused statement is logged with its text; the slot is marked anyway.
    ASSERT_EQ(add(0x34, 4), 0u);
    breakTable();
    EXPECT_NE(vtldb_setPlimsotWritten(UidBuffer(uidText(0x34)).bytes), 0u);
    EXPECT_EQ(slot(2).plimsotkeys_written, 1);
    EXPECT_TRUE(storetest::loggedAt(
        capture, VTLLOG_LEVEL_FATAL,
        "while executing [UPDATE plimsot_keys SET plimsotkeys_written = 1 WHERE plimsotkeys_tagUid = ?1]."));
    expectNoKeyLogged(capture, 4);
}

TEST_F(PlimsotKeys, LookUpsCompareAll17BytesAndListUsedSlotsInOrder)
{
    ASSERT_EQ(add(0x41, 1), 0u);
    ASSERT_EQ(add(0x42, 2, 1), 0u);
    ASSERT_EQ(add(0x43, 3), 0u);
    ASSERT_EQ(vtldb_addPlimsotKey(UidBuffer("ABCD").bytes, keyText(4).c_str(), 0), 0u);
    std::memset(&slot(1), 0, sizeof(plimsotkeys_tbl_t)); // a gap

    vtllog::Capture capture;
    char key[PLIMSOT_TAG_KEY_SIZE] = {};
    ASSERT_EQ(vtldb_getPlimsotKey(UidBuffer(uidText(0x43)).bytes, key, nullptr), 0u);
    EXPECT_EQ(std::string(key), keyText(3));
    EXPECT_EQ(vtldb_getPlimsotKey(UidBuffer(uidText(0x42)).bytes, key, nullptr), 70u);
    EXPECT_TRUE(
        storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL, "No Plimsot key found for tag UID [" + uidText(0x42) + "]"));
    // Bytes after the terminator count.
    UidBuffer trailing("ABCD");
    trailing.bytes[10] = 'X';
    EXPECT_EQ(vtldb_getPlimsotKey(trailing.bytes, key, nullptr), 70u);
    EXPECT_EQ(vtldb_getPlimsotKey(UidBuffer("ABCD").bytes, key, nullptr), 0u);
    // A free slot is never found, not even by an empty UID.
    EXPECT_EQ(vtldb_getPlimsotKey(UidBuffer("").bytes, key, nullptr), 70u);

    EXPECT_EQ(vtldb_getPlimsots(nullptr, nullptr), 3u);
    char uids[MAX_PLIMSOT_TAGS][PLIMSOT_TAG_UID_SIZE] = {};
    char keys[MAX_PLIMSOT_TAGS][PLIMSOT_TAG_KEY_SIZE] = {};
    EXPECT_EQ(vtldb_getPlimsots(uids, keys), 3u);
    EXPECT_EQ(std::string(uids[0]), uidText(0x41));
    EXPECT_EQ(std::string(keys[0]), keyText(1));
    EXPECT_EQ(std::string(uids[1]), uidText(0x43));
    EXPECT_EQ(std::string(keys[1]), keyText(3));
    EXPECT_EQ(std::string(uids[2]), "ABCD");
    EXPECT_EQ(uids[3][0], '\0');
    EXPECT_EQ(vtldb_getPlimsots(uids, nullptr), 3u); // one array only: counts
    expectNoKeyLogged(capture, 4);
}

TEST_F(PlimsotKeys, SyncDropsKeysOfTagsWithoutAUserAndTellsPeriphdOnce)
{
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    spy.subscribe(topicNameTable[TOPIC_DEVICE_MANAGER]);
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FRONTD", nullptr), 0);
    struct Disconnect {
        ~Disconnect() { mqttc_disconnect(); }
    } disconnect;

    const uint64_t kept = 0xE004015012345678u;
    const uint64_t inactive = 0xE004015000000002u;
    const uint64_t gone = 0x0000000000000ABCu;
    tagUser(1, kept);
    tagUser(32, inactive, 0);
    ASSERT_EQ(add(gone, 1), 0u);
    ASSERT_EQ(add(kept, 2), 0u);
    ASSERT_EQ(add(inactive, 3), 0u);
    ASSERT_EQ(vtldb_addPlimsotKey(UidBuffer("XYZ").bytes, keyText(4).c_str(), 0), 0u); // no number

    vtllog::Capture capture;
    vtldb_syncPlimsotKeys();
    EXPECT_EQ(vtldb_getPlimsots(nullptr, nullptr), 1u);
    EXPECT_STREQ(slot(1).plimsotkeys_tagUid, uidText(kept).c_str());
    EXPECT_STREQ(slot(1).plimsotkeys_tagKey, keyText(2).c_str());
    const plimsotkeys_tbl_t cleared{};
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(std::memcmp(&slot(i), &cleared, sizeof cleared), 0) << i;
    }
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(storedKey(uidText(kept)), keyText(2));
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                                    "Plimsot key of tag UID " + uidText(gone) + " removed from index 0."));
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                                    "Plimsot key of tag UID " + uidText(inactive) + " removed from index 2."));

    ASSERT_TRUE(spy.waitForCount(1));
    const paneltest::SpyRecord r = spy.records().at(0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.sender, "DB_SO");
    EXPECT_EQ(r.command, PERIPHD_PLIMSOT_UPDATE_ALL_LQ5);
    EXPECT_EQ(r.topicId, static_cast<uint32_t>(TOPIC_DEVICE_MANAGER));
    EXPECT_TRUE(r.data.empty());

    // A synchronisation that removes nothing publishes nothing (a record sent
    // after it arrives after anything it could have sent).
    vtldb_syncPlimsotKeys();
    EXPECT_EQ(vtldb_getPlimsots(nullptr, nullptr), 1u);
    ASSERT_EQ(vtlmqttc_messagePublish(topicNameTable[TOPIC_DEVICE_MANAGER], 0, "TEST", 0, TOPIC_DEVICE_MANAGER, nullptr), 0u);
    ASSERT_TRUE(spy.waitForCount(2));
    EXPECT_EQ(spy.records().at(1).sender, "TEST");
    expectNoKeyLogged(capture, 4);
}

} // namespace
