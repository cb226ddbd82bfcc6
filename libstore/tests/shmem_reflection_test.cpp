// Filling the shared area from the database: counters, partitions, the
// panel's row and the broker block after a boot fill; a refill after a
// configuration change gives what a new area gets; a reader in another
// process never meets a partition in the alarm state while the area is
// re-created and refilled.
#include "ChildProcess.h"
#include "DrivenClock.h"
#include "TestUtil.h"
#include "device_store_fixture.h"
#include "security_vtl.h"
#include "shmem_reflection.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using storetest::DeviceStoreTest;

// Ties one device table to its counter in the shared area. The prefix builds the column names, so
// "sirens" gives sirens_device_id and sirens_status_learned. The counter is a plain function
// pointer, and its result is cast to int so that it compares with the number queryInt returns.
struct FamilyRows {
    const char *table;
    const char *prefix;
    uint32_t globalOffset;
    int (*counter)(const shared_memory_s &);
};

// The order matters: populate() picks the families by index, 0 for detectors up to 5 for outputs.
// A new family belongs at the end, or the indexes there must change with it. The tests that loop
// over this array then check its counter without further code.
const FamilyRows kFamilies[] = {
    {"rf_detectors", "rfDetectors", RFDETECTORS_GLOBAL_ID_OFFSET,
     [](const shared_memory_s &s) { return static_cast<int>(s.rfDetectorsCount); }},
    {"sirens", "sirens", SIRENS_GLOBAL_ID_OFFSET,
     [](const shared_memory_s &s) { return static_cast<int>(s.sirensCount); }},
    {"tag_readers", "tagReaders", TAGREADERS_GLOBAL_ID_OFFSET,
     [](const shared_memory_s &s) { return static_cast<int>(s.tagReadersCount); }},
    {"key_fobs", "keyfobs", KEYFOBS_GLOBAL_ID_OFFSET,
     [](const shared_memory_s &s) { return static_cast<int>(s.keyFobsCount); }},
    {"rf_inputs", "rfInputs", RFINPUTS_GLOBAL_ID_OFFSET,
     [](const shared_memory_s &s) { return static_cast<int>(s.rfInputsCount); }},
    {"rf_outputs", "rfOutputs", RFOUTPUTS_GLOBAL_ID_OFFSET,
     [](const shared_memory_s &s) { return static_cast<int>(s.rfOutputsCount); }},
};

class ReflectionTest : public DeviceStoreTest {
  protected:
    // The base class must run first, as newArea() writes through shm. A fatal failure in newArea()
    // returns only from that method, but googletest then skips the test body.
    void SetUp() override
    {
        DeviceStoreTest::SetUp();
        newArea();
    }

    // What a new object gives: all zero but the partitions, disarmed.
    void newArea()
    {
        // Clearing also sets the partition states to 0, which is the alarm state, so the loop
        // below has to disarm each partition before the area is used.
        std::memset(shm, 0, sizeof *shm);
        for (partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
        }
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    }

    // upkeepd's sequence: creation, the reflection, the panel row.
    uint32_t fill(uint8_t keep)
    {
        // EXPECT and not ASSERT, because the googletest ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(vtldb_initSharedMemory(keep), 0u);
        return refill(keep);
    }
    // The same steps without the creation, so whatever the area held before is still there when
    // the reflection starts. The reflection's result is returned for the caller to judge, as one
    // test expects an error from it; the panel row must succeed in either case and is checked
    // here.
    uint32_t refill(uint8_t keep)
    {
        const uint32_t result = vtldb_reflectPanelDBTablesOnShmem();
        EXPECT_EQ(vtldb_setCpData2ShMem(keep), 0u);
        return result;
    }

    // Writes one row of a family's table, replacing a row with the same local id; columns that are
    // not named get the table's defaults. The serial number is passed as hexadecimal text:
    // '0A0B0C15' in the table is expected as 0x0A0B0C15 in the shared area.
    void device(const FamilyRows &f, int localId, const char *serial, uint32_t type, int learned)
    {
        exec(std::string("INSERT OR REPLACE INTO ") + f.table + " (" + f.prefix + "_device_id, " + f.prefix +
             "_device_serialNumber, " + f.prefix + "_device_deviceType, " + f.prefix + "_status_learned) VALUES (" +
             std::to_string(localId) + ", '" + serial + "', " + std::to_string(type) + ", " + std::to_string(learned) +
             ")");
    }
    // The values are given by position, with no column names, so they must match the order and
    // number of columns of user_interfaces.
    void userInterface(int id, int type, const char *serial)
    {
        exec("INSERT OR REPLACE INTO user_interfaces VALUES (" + std::to_string(id) + ", " + std::to_string(type) +
             ", '" + serial + "', 'ui', 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    }
    // An UPDATE changes nothing when the row does not exist, so this relies on the factory
    // database having a row for the partition.
    void partitionState(int id, uint32_t state)
    {
        exec("UPDATE partition_info SET state = " + std::to_string(state) + " WHERE id = " + std::to_string(id));
    }

    // Devices in every family with gaps in the local ids, a removed device
    // (serial all ones, not learned) and a prepared stub in some; phones,
    // user interfaces, tags, users, dialers, armed partitions and the main
    // broker.
    void populate()
    {
        const FamilyRows &detectors = kFamilies[0], &sirens = kFamilies[1], &readers = kFamilies[2],
                         &fobs = kFamilies[3], &inputs = kFamilies[4], &outputs = kFamilies[5];
        // The remainder keeps the last two digits between 10 and 99, so each serial number stays
        // eight characters long: id 5 gives 0A0B0C15 and id 128 gives 0A0B0C48. Local id 128 is
        // also the last one of the detector group.
        for (int id : {1, 2, 5, 128}) {
            device(detectors, id, ("0A0B0C" + std::to_string(10 + id % 90)).c_str(), 38, LEARNED_STATE_LEARNED);
        }
        // With the four detectors above, the stub on the next line makes five rows with a learned
        // state other than 0. This free row must not be counted, although it has a device type and
        // a serial number.
        device(detectors, 7, "FFFFFFFF", 38, LEARNED_STATE_FREE);
        device(detectors, 9, "00000001", 59, LEARNED_STATE_STUB);
        device(sirens, 1, "00C0FFEE", 41, LEARNED_STATE_LEARNED);
        device(sirens, 8, "00C0FFEF", 133, LEARNED_STATE_LEARNED);
        device(sirens, 4, "FFFFFFFF", 41, LEARNED_STATE_FREE);
        device(readers, 2, "00400001", 40, LEARNED_STATE_LEARNED);
        device(readers, 8, "00400002", 40, LEARNED_STATE_LEARNED);
        device(fobs, 1, "00610001", 61, LEARNED_STATE_LEARNED);
        device(fobs, 10, "00610002", 61, LEARNED_STATE_LEARNED);
        device(inputs, 1, "00430001", 43, LEARNED_STATE_LEARNED);
        device(inputs, 3, "00830001", 83, LEARNED_STATE_LEARNED);
        device(inputs, 8, "FFFFFFFF", 43, LEARNED_STATE_FREE);
        device(outputs, 1, "00870001", 87, LEARNED_STATE_LEARNED);
        device(outputs, 32, "00870002", 87, LEARNED_STATE_LEARNED);
        device(outputs, 16, "FFFFFFFF", 87, LEARNED_STATE_FREE);
        exec("INSERT INTO const_data (CD_device_local_id, CD_device_type, CD_manufacturer, CD_hardwareVersion) "
             "VALUES (5, 38, '151617', 7), (8, 133, '151618', 9)");

        // Three rows but two phones: a number of all zeros stands for an empty entry and is not
        // counted.
        exec("INSERT INTO incoming_phones VALUES (1, '0541234567'), (4, '00000000'), (10, '0529876543')");
        // Four rows but two phones: entry 0 and the empty number of entry 5 are left out, so
        // entries 3 and 19 remain.
        exec("INSERT INTO outgoing_phones VALUES (0, '0500000000'), (3, '0501111111'), (5, ''), (19, '0502222222')");
        // Only this one of the three rows adds to the user count. The next has the all-ones serial
        // number of a free entry and the last has a type that is not counted; the factory guard
        // user brings the expected count to 2.
        userInterface(2, USERINTERFACE_TYPE_TAG, "A1B2C3D4");
        userInterface(5, USERINTERFACE_TYPE_PIN_CODE, "FFFFFFFFFFFFFFFF"); // free
        userInterface(7, 4, "12345678");                                   // no type of a user
        // Ids 1, 2 and 5 leave the first gap at 3, which is the first free index the tags header
        // must show. The serial number 1000000001 is hexadecimal and needs more than 32 bits, so a
        // truncated one would be noticed.
        exec("INSERT INTO tags VALUES (1, '1000000001', 0, '1111', 1), (2, '00000002', 1, '2222', 2), "
             "(5, '00000005', 0, '5555', 3)");
        exec("INSERT INTO users VALUES (1, '9999', 0, 0, '', '', '', ''), (4, '8888', 1, 5, '', '', '', '')");
        exec("INSERT INTO dialers VALUES (1, 1, 1, 0, '0541234567', ''), (3, 3, 2, 8883, '', 'mqtt.example')");
        exec("INSERT INTO mqtt_servers (server_index, server_address, server_port, server_keep_alive) "
             "VALUES (0, 'broker.example', 8884, 30)");
        exec("INSERT INTO mqtt_server_topics (topic_index, topic_name) VALUES (0, 'panel/cmd'), (2, 'panel/sec')");
        partitionState(PARTITION_FULL, STATE_ARM);
        partitionState(PARTITION_PERIMETER, STATE_EXIT_TIME);
    }

    // The learned rows of a family's table.
    int learnedRows(const FamilyRows &f)
    {
        // Counts any state other than 0, so a stub is included and a free row is not. It asks the
        // database directly, which gives the tests a number that does not depend on the counters
        // they check.
        return queryInt(std::string("SELECT COUNT(*) FROM ") + f.table + " WHERE " + f.prefix + "_status_learned != 0");
    }

    // Copies the whole record as raw bytes, so that a comparison covers unused slots and padding
    // as well as the fields. An entry left over from an earlier fill therefore shows up even when
    // its counter is right.
    std::vector<uint8_t> snapshot()
    {
        std::vector<uint8_t> bytes(sizeof *shm);
        std::memcpy(bytes.data(), shm, sizeof *shm);
        // Stamped by every creation.
        std::memset(bytes.data() + offsetof(shared_memory_s, noDBParameters) + offsetof(noDBParameters_s, _startTime),
                    0, sizeof(noDBMonotonicTime_s));
        return bytes;
    }

    // As a member it exists before SetUp() makes the first area. The boot test depends on a known
    // time when it compares lastSeen with the clock's default.
    paneltest::DrivenClock clock;
};

// The byte ranges in which two records differ, for the failure message.
std::string differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Ranges are half open and the list stops after twelve: records that differ in bytes 4, 5 and
    // 9 give " [4, 6) [9, 10)". Both records must have the same length, as only the size of the
    // first is checked.
    std::ostringstream out;
    size_t shown = 0;
    for (size_t i = 0; i < a.size() && shown < 12; ++i) {
        if (a[i] != b[i]) {
            size_t end = i;
            while (end < a.size() && a[end] != b[end]) {
                ++end;
            }
            out << " [" << i << ", " << end << ")";
            // The byte at end is equal in both records or past the last one, so the loop's own
            // increment may skip it.
            i = end;
            ++shown;
        }
    }
    return out.str();
}

// Fills a new area once from a database with known gaps, free rows and stubs, then compares the
// area with what populate() wrote. The log is captured after populate(), so the messages checked
// come from the fill.
TEST_F(ReflectionTest, BootFillTakesEveryTableAndCountsLearnedRows)
{
    populate();
    vtllog::Capture log;
    ASSERT_EQ(fill(0), 0u);

    for (const FamilyRows &f : kFamilies) {
        EXPECT_EQ(f.counter(*shm), learnedRows(f)) << f.table;
    }
    EXPECT_EQ(shm->rfDetectorsCount, 5) << "gaps, a stub counted, a removed row not";
    EXPECT_EQ(shm->rfInputsCount, 2) << "a removed input keeps a serial number but is not learned";
    EXPECT_EQ(shm->keypadsCount, 0);
    EXPECT_EQ(shm->incomingPhonesCount, 2);
    EXPECT_EQ(shm->outgoingPhonesCount, 2) << "entry 0 and empty numbers are not counted";
    EXPECT_EQ(shm->userInterfacesCount, 2) << "the tag user and the factory guard user";
    EXPECT_EQ(shm->dialersCount, 2);
    EXPECT_TRUE(storetest::loggedAt(log, VTLLOG_LEVEL_DETAIL, "rfInputsCount[2]"));
    EXPECT_TRUE(storetest::loggedAt(log, VTLLOG_LEVEL_DETAIL, "rfOutputsCount[2]"));
    EXPECT_TRUE(storetest::loggedAt(log, VTLLOG_LEVEL_NOTABLE, "-[SHMEM]- vtldb_reflectPanelDBTablesOnShmem [IN]"));
    EXPECT_TRUE(storetest::loggedAt(log, VTLLOG_LEVEL_NOTABLE, "-[SHMEM]- vtldb_reflectPanelDBTablesOnShmem [OUT]"));
    // This is how the message of a failed step begins, so its absence shows that no step logged an
    // error.
    EXPECT_FALSE(log.contains("[SHMEM] rc["));

    // Device rows, their constant data and last-seen times.
    const Devices_s &detector5 = shm->Devices[RFDETECTORS_GLOBAL_ID_OFFSET + 5];
    // Local id 5 was given the last digits 10 + 5 = 15.
    EXPECT_EQ(detector5.serialNumber, 0x0A0B0C15u);
    EXPECT_STREQ(detector5.constData.CD_manufacturer, "151617");
    EXPECT_EQ(detector5.constData.CD_hardwareVersion, 7);
    EXPECT_STREQ(shm->Devices[SIRENS_GLOBAL_ID_OFFSET + 8].constData.CD_manufacturer, "151618");
    EXPECT_EQ(detector5.lastSeen, board::ManualClock::kDefaultRealtimeSec);
    // Detector 7 is the free row with the all-ones serial number, so the fill must not stamp it as
    // seen.
    EXPECT_NE(shm->Devices[RFDETECTORS_GLOBAL_ID_OFFSET + 7].lastSeen, board::ManualClock::kDefaultRealtimeSec)
        << "not learned";

    // Partitions: the table's states, FDN disarmed.
    const partitioninfo_tbl_t *partitions = shm->controlPanelStatus.partitions;
    EXPECT_EQ(partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_ARM));
    EXPECT_EQ(partitions[PARTITION_PERIMETER].state, static_cast<uint32_t>(STATE_EXIT_TIME));
    EXPECT_EQ(partitions[PARTITION_DAY].state, static_cast<uint32_t>(STATE_DISARM));
    EXPECT_EQ(partitions[PARTITION_FDN].state, static_cast<uint32_t>(STATE_DISARM));

    // Tags and users headers.
    tags_header_s tags;
    // Slot 0 of the array holds a header and not a tag. Copying it into a header object reads it
    // without accessing the slot through a pointer of another type.
    std::memcpy(&tags, &shm->tags[0], sizeof tags);
    EXPECT_EQ(tags.numberOfTags, 3u);
    EXPECT_EQ(tags.firstFreeTagIndex, 3u);
    EXPECT_EQ(shm->tags[1].tag_serialNumber, 0x1000000001u);
    users_header_s users;
    std::memcpy(&users, &shm->users[0], sizeof users);
    EXPECT_EQ(users.numberOfUsers, 2u);

    // The broker block and its topic slots.
    EXPECT_STREQ(shm->mainBroker.server_address, "broker.example");
    EXPECT_EQ(shm->mainBroker.server_port, 8884);
    EXPECT_EQ(shm->mainBroker.server_keep_alive, 30);
    // Topics 0 and 2 are stored without a topic 1, so these two checks show that the slot follows
    // topic_index and not the order of the rows.
    EXPECT_STREQ(shm->mqttTopics[0].topic_name, "panel/cmd");
    EXPECT_STREQ(shm->mqttTopics[2].topic_name, "panel/sec");

    // The panel's own row and start values.
    const Devices_s &panel = shm->Devices[PANEL_GLOBAL_ID];
    EXPECT_EQ(panel.deviceType, 8u);
    EXPECT_EQ(panel.localId, 0);
    EXPECT_EQ(panel.status._radioLevel, -1);
    EXPECT_EQ(panel.status._lqi, 128);
    EXPECT_EQ(panel.status._learned, LEARNED_STATE_LEARNED);
    // Compares the whole field with its closing zero byte. The explicit length 7 is needed because
    // a string built from the literal alone would end before that byte.
    EXPECT_EQ(std::string(panel.constData.CD_manufacturer, sizeof panel.constData.CD_manufacturer),
              std::string("7QX2R5\0", 7));
    EXPECT_EQ(shm->power.power_v220Present, 1);
    EXPECT_NE(shm->noDBParameters._startTime.seconds, 0) << "the creation's stamp survives the boot reset";
}

TEST_F(ReflectionTest, FactoryDatabaseGivesADisarmedPanelAndBrokerDefaults)
{
    // No partition row for partition 2, and no broker tables at all.
    exec("DELETE FROM partition_info WHERE id = 2");
    exec("DROP TABLE mqtt_servers; DROP TABLE mqtt_server_users; DROP TABLE mqtt_server_topics");
    // Partition 2 has lost its row, so no state from the table can replace this one; the fill
    // itself has to disarm it.
    shm->controlPanelStatus.partitions[2].state = STATE_ARM; // what a re-created area still holds
    // A value other than the expected 5, so that the check below can only pass when the fill has
    // set it.
    shm->noDBParameters._prevArmType = 0;

    vtllog::Capture log;
    const uint32_t result = fill(0);
    // The reflection returns the broker step's error only after its remaining work: the closing
    // [OUT] message is still logged. The failing-tables test shows the other side, where steps
    // before it fail and the result is 0.
    EXPECT_EQ(result, static_cast<uint32_t>(VTL_DB_ERROR)) << "the broker step's result";
    EXPECT_TRUE(
        storetest::loggedAt(log, VTLLOG_LEVEL_FATAL, "[SHMEM] rc[16] SQLerr[DB: The SQLite generic error code]"));
    EXPECT_TRUE(storetest::loggedAt(log, VTLLOG_LEVEL_NOTABLE, "-[SHMEM]- vtldb_reflectPanelDBTablesOnShmem [OUT]"));

    EXPECT_EQ(shm->mainBroker.server_port, 8883);
    EXPECT_EQ(shm->mainBroker.server_keep_alive, 60);
    EXPECT_EQ(shm->mainBroker.server_keep_alive_over_cellular, 60);
    EXPECT_STREQ(shm->mainBroker.server_address, "");
    EXPECT_EQ(shm->mainBroker.server_loaded, 0);

    // A partition without its row is disarmed, never left in the alarm state.
    for (const partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
        EXPECT_EQ(p.state, static_cast<uint32_t>(STATE_DISARM));
    }
    EXPECT_EQ(shm->noDBParameters._prevArmType, 5u) << "all disarmed";
    EXPECT_EQ(shm->userInterfacesCount, 1) << "the factory guard user";
}

TEST_F(ReflectionTest, FactoryIgnoreListsAreStoredEmptyNotNull)
{
    vtllog::Capture log;
    fill(0);
    EXPECT_FALSE(log.contains("Column ignoredDevices has a value of null"));
    // After the prefix come 192 zero digits, that is 96 zero bytes.
    EXPECT_EQ(queryText("SELECT hex(ignoredDevices) FROM panel_status"), "00C1" + std::string(192, '0'));
    for (const auto &bitmap : shm->controlPanelStatus.ignoredDevices) {
        for (uint8_t byte : bitmap) {
            EXPECT_EQ(byte, 0);
        }
    }
}

TEST_F(ReflectionTest, FailingTablesAreLoggedAndTheFillGoesOn)
{
    populate();
    // The first fill puts the armed state and the device rows into the area, so that the second
    // has something to keep when two tables can no longer be read.
    ASSERT_EQ(fill(0), 0u);
    // A table that cannot be read keeps what the area holds; a partition table
    // that fails for a moment must not disarm an armed panel.
    exec("ALTER TABLE sirens RENAME TO sirens_elsewhere");
    exec("ALTER TABLE partition_info RENAME TO partition_info_elsewhere");
    vtllog::Capture log;
    // The result is 0 although two tables fail, because those failures are only logged. A caller
    // cannot learn from the result alone that every table was read.
    EXPECT_EQ(fill(1), 0u);
    EXPECT_TRUE(storetest::loggedAt(log, VTLLOG_LEVEL_FATAL, "[SHMEM] rc[16] SQLerr["));
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_ARM));
    // The counter starts again from 0 in this fill and no siren row could be read to raise it,
    // while the armed state checked above is kept.
    EXPECT_EQ(shm->sirensCount, 0);
    EXPECT_EQ(shm->rfDetectorsCount, 5) << "the steps after the failing ones still run";
    EXPECT_EQ(shm->rfOutputsCount, 2);
    EXPECT_STREQ(shm->mainBroker.server_address, "broker.example");
}

// One way of changing the database between two fills. The changes are SQL statements separated by
// semicolons and run in a single exec().
struct RefillCase {
    const char *name;
    bool recreate; // upkeepd's refill after a download re-creates the area (keeping the run-time block)
    const char *changes;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefillCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const RefillCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefillTest : public ReflectionTest, public ::testing::WithParamInterface<RefillCase> {};

// No expected record is written down. The area filled twice is compared with a new one filled once
// from the same changed database, so anything the second fill leaves behind or adds again makes
// the two differ.
TEST_P(RefillTest, SecondFillGivesTheRecordOfAFreshFill)
{
    const RefillCase &c = GetParam();
    populate();
    ASSERT_EQ(fill(0), 0u);
    exec(c.changes);

    if (c.recreate) {
        ASSERT_EQ(fill(1), 0u);
    } else {
        ASSERT_EQ(refill(1), 0u);
    }
    const std::vector<uint8_t> refilled = snapshot();
    for (const FamilyRows &f : kFamilies) {
        EXPECT_EQ(f.counter(*shm), learnedRows(f)) << f.table << ": nothing counted twice";
    }

    // The refilled record is already copied, so the area can be cleared and used again for the one
    // to compare with.
    newArea();
    ASSERT_EQ(fill(0), 0u);
    const std::vector<uint8_t> fresh = snapshot();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both vectors on a failure. The
    // message, and with it the call of differences(), is evaluated only when the check fails.
    EXPECT_TRUE(refilled == fresh) << "differing bytes:" << differences(refilled, fresh);
}

// Both cases remove, add and change rows, so stale entries and stale counters would each be
// noticed. In the first, detector 2 goes and 3 comes, which leaves the count at 5, while outputs
// rise from 2 to 3. In the second, detectors fall from 5 to 4 and key fobs rise from 2 to 3, with
// no creation in between to clear anything.
const RefillCase kRefills[] = {
    {"RecreatedKeepingRunTime", true,
     "UPDATE rf_detectors SET rfDetectors_device_serialNumber = 'FFFFFFFF', rfDetectors_status_learned = 0 "
     "WHERE rfDetectors_device_id = 2;"
     "INSERT INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber, "
     "rfDetectors_device_deviceType, rfDetectors_status_learned) VALUES (3, '0A0B0C33', 38, 1);"
     "INSERT INTO rf_outputs (rfOutputs_device_id, rfOutputs_device_serialNumber, rfOutputs_device_deviceType, "
     "rfOutputs_status_learned) VALUES (20, '00870003', 87, 1);"
     "UPDATE incoming_phones SET incomingphones_number = '0531112222' WHERE incomingphones_id = 4;"
     "DELETE FROM tags WHERE tag_id = 2; DELETE FROM users WHERE user_id = 4;"
     "INSERT INTO dialers VALUES (2, 1, 1, 0, '0549999999', '');"
     "UPDATE partition_info SET state = 1 WHERE id = 0; UPDATE partition_info SET state = 3 WHERE id = 1;"
     "UPDATE panel_config SET accountNumber = '4321';"},
    {"RefilledInPlace", false,
     "UPDATE rf_detectors SET rfDetectors_device_serialNumber = 'FFFFFFFF', rfDetectors_status_learned = 0 "
     "WHERE rfDetectors_device_id = 2;"
     "INSERT INTO key_fobs (keyfobs_device_id, keyfobs_device_serialNumber, keyfobs_device_deviceType, "
     "keyfobs_status_learned) VALUES (4, '00610004', 61, 1);"
     "UPDATE outgoing_phones SET outgoingphones_number = '00000000' WHERE outgoingphones_id = 3;"
     "INSERT INTO tags VALUES (3, '00000003', 0, '3333', 1);"
     "INSERT INTO users VALUES (9, '7777', 0, 0, '', '', '', '');"
     "UPDATE partition_info SET state = 1 WHERE id = 0; UPDATE partition_info SET state = 4 WHERE id = 5;"},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Refills, RefillTest, ::testing::ValuesIn(kRefills),
                         [](const ::testing::TestParamInfo<RefillCase> &info) { return info.param.name; });

TEST_F(ReflectionTest, PanelRowAndRunTimeBlockFollowTheKeepFlag)
{
    ASSERT_EQ(fill(0), 0u);
    // A marker that the fill above did not give: it must survive the call with the keep flag and
    // be gone after the one without it.
    shm->noDBParameters._csqLevel = 17;
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u);
    EXPECT_EQ(shm->noDBParameters._csqLevel, 17) << "kept";
    const noDBMonotonicTime_s started = shm->noDBParameters._startTime;
    ASSERT_EQ(vtldb_setCpData2ShMem(0), 0u);
    EXPECT_EQ(shm->noDBParameters._csqLevel, 0) << "cleared";
    EXPECT_EQ(std::memcmp(&started, &shm->noDBParameters._startTime, sizeof started), 0);
    EXPECT_EQ(shm->noDBParameters._prevArmType, 5u);
    EXPECT_EQ(shm->noDBParameters._prevArmChangeTimeValue, 0xFFFFFFFFu) << "no arm change known";
}

// upkeepd refills the area in one process while another program reads the
// partition states through its own read-only mapping: it must never read 0
// (the alarm state), which the database holds for no partition.
// Sixteen refills per case, with the keep flag set and then not: each case
// is its own process, as each refill from the keyed database takes seconds
// on a busy machine.
class RefillUnderAReader : public ReflectionTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(RefillUnderAReader, ReaderNeverSeesAlarmWhileAreaIsRecreatedAndRefilled)
{
    populate();
    // This has to come before the first child starts. From here on the test process leaves the
    // database alone and only the probes fill or read the area.
    db_cleanup(); // the children open the database themselves
    const auto env = board.environment();
    {
        // One complete fill before the reader starts, so that it maps an area that already holds
        // the armed partition from populate().
        paneltest::ChildProcess boot(LIBSTORE_SHMEM_PROBE, {"refill", "1", "0"}, env);
        ASSERT_TRUE(boot.wait());
        ASSERT_EQ(boot.exitCode(), 0) << boot.output();
    }
    paneltest::ChildProcess reader(LIBSTORE_SHMEM_PROBE, {"watch-partitions"}, env);
    // Wait until the reader has mapped the area; otherwise the refills could be over before it
    // reads its first state.
    ASSERT_TRUE(paneltest::waitUntil([&] { return reader.output().find("watching") != std::string::npos; },
                                     std::chrono::seconds(20)))
        << reader.output();
    {
        paneltest::ChildProcess upkeep(LIBSTORE_SHMEM_PROBE, {"refill", "16", GetParam()}, env);
        ASSERT_TRUE(upkeep.wait(std::chrono::seconds(120)));
        ASSERT_EQ(upkeep.exitCode(), 0) << upkeep.output();
    }
    // The signal only sets the reader's stop flag. It then leaves its loop, prints its totals and
    // returns the exit code, both of which are checked below.
    reader.kill(SIGUSR1);
    ASSERT_TRUE(reader.wait());
    EXPECT_EQ(reader.exitCode(), 0) << reader.output();
    // Shows that the reader did see an armed partition. Without this check, a reader that met
    // nothing but disarmed partitions would pass as well.
    EXPECT_NE(reader.output().find("armed-seen=1"), std::string::npos) << reader.output();
}

// The keep flag is text because it is handed to the probe as a command-line argument.
INSTANTIATE_TEST_SUITE_P(Keep, RefillUnderAReader, ::testing::Values("1", "0"));

} // namespace
