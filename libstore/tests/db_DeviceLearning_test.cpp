// Learning and removal of devices and user interfaces, and the learn mode, on
// a test board's database and shared area; the messages of a removal through
// a real broker.
#include "ChildProcess.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "db_DeviceLearning.h"
#include "db_KeyFobs.h"
#include "db_PlimsotKeys.h"
#include "db_RfDetectors.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "db_UserInterfaces.h"
#include "device_store_fixture.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "periphd_vtl.h"
#include "shmem_reflection.h"
#include "vtlutils_panelstate.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kQmv = 38, kLq5 = 40, kWyl = 41, kCvo = 43, kJy2 = 55, kTrux = 57, kQmvep = 59, kQmve = 60,
                   kUx3 = 61, kZurk = 67, kFog = 70, kJy5 = 83, kZ9 = 85, kDanalock = 87, kQlv = 132, kGav = 133,
                   kQmv2 = 134, kUx2 = 135, kJy2b = 138, kTrkpd = 145, kSniffer = 254;

// A family as the tests see it: its table, the prefix of its columns and the
// global id offset of its device rows.
struct Family {
    const char *table;
    const char *prefix;
    uint32_t offset;
};
const Family kDetectors{"rf_detectors", "rfDetectors", RFDETECTORS_GLOBAL_ID_OFFSET};
const Family kKeyFobs{"key_fobs", "keyfobs", KEYFOBS_GLOBAL_ID_OFFSET};
const Family kTagReaders{"tag_readers", "tagReaders", TAGREADERS_GLOBAL_ID_OFFSET};
const Family kInputs{"rf_inputs", "rfInputs", RFINPUTS_GLOBAL_ID_OFFSET};
const Family kOutputs{"rf_outputs", "rfOutputs", RFOUTPUTS_GLOBAL_ID_OFFSET};
const Family kSirens{"sirens", "sirens", SIRENS_GLOBAL_ID_OFFSET};

std::string hex8(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

class DeviceLearning : public storetest::DeviceStoreTest {
  protected:
    void TearDown() override
    {
#ifdef KITCORE_TEST_HOOKS
        kitcore_testResetProductCodename();
#endif
        DeviceStoreTest::TearDown();
    }

    static int32_t add(uint32_t type, uint32_t serial, int32_t localId = 0, uint8_t learned = LEARNED_STATE_CANDIDATE,
                       uint8_t userId = 0)
    {
        return vtldb_addDevice(localId, serial, VTLDB_MANUFACTURER_VANTREL, type, learned, userId);
    }

    int32_t counterOf(const Family &f) const
    {
        switch (f.offset) {
        case RFDETECTORS_GLOBAL_ID_OFFSET:
            return shm->rfDetectorsCount;
        case KEYFOBS_GLOBAL_ID_OFFSET:
            return shm->keyFobsCount;
        case TAGREADERS_GLOBAL_ID_OFFSET:
            return shm->tagReadersCount;
        case RFINPUTS_GLOBAL_ID_OFFSET:
            return shm->rfInputsCount;
        case RFOUTPUTS_GLOBAL_ID_OFFSET:
            return shm->rfOutputsCount;
        default:
            return shm->sirensCount;
        }
    }

    // A column of the row of localId (-1 / "" without a row), and the number of rows.
    int32_t rowInt(const Family &f, const std::string &suffix, int localId)
    {
        return queryInt(select(f, suffix, localId));
    }
    std::string rowText(const Family &f, const std::string &suffix, int localId)
    {
        return queryText(select(f, suffix, localId));
    }
    int32_t rowCount(const std::string &table)
    {
        return queryInt("SELECT COUNT(*) FROM " + table);
    }

    // A stub prepared by configuration: row and device row with serial
    // number 1 and learned state 2.
    void prepareStub(const Family &f, int localId, uint32_t type, uint32_t (*load)(shared_memory_s *, int32_t))
    {
        const std::string p = f.prefix;
        exec("INSERT INTO " + std::string(f.table) + " (" + p + "_device_id, " + p + "_device_serialNumber, " + p +
             "_device_deviceType, " + p + "_status_learned) VALUES (" + std::to_string(localId) + ", '00000001', " +
             std::to_string(type) + ", 2)");
        ASSERT_EQ(load(shm, localId), 0u);
        ASSERT_EQ(shm->Devices[f.offset + localId].status._learned, LEARNED_STATE_STUB);
    }

    // A user interface added as a remote command would.
    static int32_t addUserInterface(int32_t id, uint64_t serial, uint8_t type)
    {
        return vtldb_addUserInterface(id, serial, type, 1, 0, 0, 0, 1, 0, 98, 0, 0, 0, 0, 0, 0, 0);
    }

  private:
    static std::string select(const Family &f, const std::string &suffix, int localId)
    {
        return "SELECT " + std::string(f.prefix) + suffix + " FROM " + f.table + " WHERE " + f.prefix +
               "_device_id = " + std::to_string(localId);
    }
};

// ---- Adding ------------------------------------------------------------------

TEST_F(DeviceLearning, EachTypeJoinsItsFamilyInTheFirstFreeSlot)
{
    struct Case {
        uint32_t type;
        uint32_t learnMode;
        const Family *family;
        int tableLearned; // the siren table always stores 1
    };
    const Case cases[] = {
        {kQmv, 1, &kDetectors, 3},     {kQmv2, 1, &kDetectors, 3},   {kTrux, 1, &kDetectors, 3},
        {kSniffer, 1, &kDetectors, 3}, {kTrux, 5, &kInputs, 3},      {kCvo, 5, &kInputs, 3},
        {kCvo, 2, &kInputs, 3},        {kJy2, 1, &kInputs, 3},       {kJy5, 0, &kInputs, 3},
        {kJy2b, 1, &kInputs, 3},       {kWyl, 1, &kSirens, 1},       {kGav, 1, &kSirens, 1},
        {kLq5, 3, &kTagReaders, 3},    {kTrkpd, 1, &kTagReaders, 3}, {kUx2, 4, &kKeyFobs, 3},
        {kDanalock, 1, &kOutputs, 3},
    };
    uint32_t serial = 0x00A0B0C0;
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " in learn mode " + std::to_string(c.learnMode));
        const Family &f = *c.family;
        vtldb_setLearnMode(VTLDB_LEARN_MODE_OWNER, c.learnMode);
        ++serial;
        ASSERT_EQ(add(c.type, serial), static_cast<int32_t>(f.offset + 1));

        const Devices_s &d = shm->Devices[f.offset + 1];
        EXPECT_EQ(d.serialNumber, serial);
        EXPECT_EQ(d.deviceType, c.type);
        EXPECT_EQ(d.status._learned, LEARNED_STATE_CANDIDATE);
        EXPECT_EQ(d.localId, 1);
        EXPECT_EQ(d.lastSeen, 0);
        EXPECT_EQ(d.infoInterval, 0);
        EXPECT_STREQ(d.constData.CD_manufacturer, "151617");
        EXPECT_EQ(counterOf(f), 1);
        EXPECT_EQ(rowText(f, "_device_serialNumber", 1), hex8(serial));
        EXPECT_EQ(rowInt(f, "_device_deviceType", 1), static_cast<int32_t>(c.type));
        EXPECT_EQ(rowInt(f, "_status_learned", 1), c.tableLearned);

        // The next case starts from an empty panel again.
        exec(std::string("DELETE FROM ") + f.table + "; DELETE FROM user_interfaces WHERE userInterfaces_id < 32");
        std::memset(shm, 0, sizeof *shm);
    }
}

TEST_F(DeviceLearning, ASerialNumberIsLearnedOncePerType)
{
    ASSERT_EQ(add(kQmv, 0x1234), 2);
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(shm), reinterpret_cast<uint8_t *>(shm + 1));
    vtllog::Capture capture;
    EXPECT_EQ(add(kQmv, 0x1234), VTLDB_ADD_DEVICE_EXISTS);
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "Device already exists deviceType 0x26, serialNumber 0x00001234"));
    EXPECT_EQ(std::memcmp(before.data(), shm, before.size()), 0);
    EXPECT_EQ(rowCount("rf_detectors"), 1);
    // Another type with the same serial number is another device.
    EXPECT_EQ(add(kWyl, 0x1234), 198);
    EXPECT_EQ(add(kQmve, 0x1234), 3);
}

TEST_F(DeviceLearning, FullFamiliesTakenSlotsAndBadIndexesAreRefused)
{
    for (uint32_t i = 1; i <= MAX_SIRENS_DEVICES; ++i) {
        ASSERT_EQ(add(kWyl, 0x100 + i), static_cast<int32_t>(SIRENS_GLOBAL_ID_OFFSET + i));
    }
    vtllog::Capture capture;
    EXPECT_EQ(add(kWyl, 0x200), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Can't add another Siren. Reached the limit of: 8"));
    // The counter says one slot is left, but every slot holds a siren.
    shm->sirensCount = 7;
    EXPECT_EQ(add(kWyl, 0x200), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "id = 8 , deviceIndex = 205 learned NOT 0"));
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Can't add another Siren. Bad index: 9"));
    EXPECT_EQ(rowCount("sirens"), 8);

    shm->rfDetectorsCount = MAX_RF_DETECTORS_DEVICES;
    EXPECT_EQ(add(kQmv, 0x300), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Can't add another RF Detector. Reached the limit of: 128"));
    shm->rfDetectorsCount = 0;

    // A requested slot must be free; 0 takes the lowest free one.
    ASSERT_EQ(add(kQmv, 0x301, 1), 2);
    ASSERT_EQ(add(kQmv, 0x303, 3), 4);
    capture.clear();
    EXPECT_EQ(add(kQmv, 0x304, 3), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, " DeviceIndex = 3 is learned with other device"));
    EXPECT_EQ(add(kQmv, 0x302), 3);

    // Local ids past the family, also ones that do not fit 8 bits: a stub at
    // local id 2 (258 cut to 8 bits) is not activated.
    prepareStub(kTagReaders, 2, kLq5, vtldb_getTagReaders);
    EXPECT_EQ(add(kLq5, 0x400, 9), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 70000,
                                    "Can't add another Tag reader. Bad index: 9. The maximum value for TR can be 8."));
    EXPECT_EQ(add(kLq5, 0x401, 258), -1);
    EXPECT_EQ(shm->Devices[TAGREADERS_GLOBAL_ID_OFFSET + 2].serialNumber, DEVICE_STUB_SERIAL_NUMBER);
    EXPECT_EQ(add(kUx2, 0x402, 11), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Can't add another Key Fob. Bad index: 11"));
    EXPECT_EQ(add(kWyl, 0x403, -1), -1);
    EXPECT_EQ(rowCount("key_fobs"), 0);
}

TEST_F(DeviceLearning, TwoThreadsOfOneProgramLearnIntoDistinctSlots)
{
    // periphd's learning thread and its broker callbacks both add devices.
    std::vector<int32_t> ids[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([t, &ids] {
            for (uint32_t i = 0; i < 4; ++i) {
                ids[t].push_back(add(kWyl, 0x1000u * (t + 1) + i));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::vector<int32_t> all = ids[0];
    all.insert(all.end(), ids[1].begin(), ids[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int32_t>{198, 199, 200, 201, 202, 203, 204, 205}));
    EXPECT_EQ(shm->sirensCount, 8);
    EXPECT_EQ(rowCount("sirens"), 8);
}

TEST_F(DeviceLearning, RefusedTypesManufacturersAndLearnModesChangeNothing)
{
    vtllog::Capture capture;
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(shm), reinterpret_cast<uint8_t *>(shm + 1));
    for (uint32_t type : {0u, 37u, 39u, 146u, 200u, 253u, 255u}) {
        EXPECT_EQ(add(type, 0x500), -1) << type;
    }
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Device is not supported 0x25"));
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Device is not supported 0x27"));
    for (uint32_t manufacturer : {0u, 2u}) {
        EXPECT_EQ(vtldb_addDevice(0, 0x501, manufacturer, kQmv, 3, 0), -1) << manufacturer;
    }
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Manufacturer is currently not supported"));
    // A Cvo only while inputs or one announced device are learned.
    for (uint32_t mode : {0u, 1u, 3u, 4u, 6u}) {
        vtldb_setLearnMode(VTLDB_LEARN_MODE_OWNER, mode);
        EXPECT_EQ(add(kCvo, 0x502), -1) << mode;
    }
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, "Adding new CVO device failed. Not Input Learning Mode"));
    shm->controlPanelStatus.learnMode = 0;
    EXPECT_EQ(std::memcmp(before.data(), shm, before.size()), 0);
    EXPECT_EQ(rowCount("rf_detectors") + rowCount("rf_inputs"), 0);
}

TEST_F(DeviceLearning, ANinthDanalockIsRefused)
{
    EXPECT_EQ(vtldb_isAddDeviceAllowed(kDanalock), 1);
    for (int i = 1; i <= MAX_DANALOCK_DEVICES; ++i) {
        ASSERT_EQ(add(kDanalock, 0x600 + i), RFOUTPUTS_GLOBAL_ID_OFFSET + i);
    }
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_isAddDeviceAllowed(kDanalock), 0);
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "Dev Counter [8]"));
    EXPECT_EQ(add(kDanalock, 0x700), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "Achived max allowed devices of type [57]"));
    EXPECT_EQ(vtldb_isAddDeviceAllowed(kQmv), 1);
    EXPECT_EQ(vtldb_isAddDeviceAllowed(kWyl), 1);

    // A lock removed frees its place for another; a requested taken slot is refused.
    shm->Devices[RFOUTPUTS_GLOBAL_ID_OFFSET + 8].status._learned = LEARNED_STATE_FREE;
    exec("UPDATE rf_outputs SET rfOutputs_status_learned = 0 WHERE rfOutputs_device_id = 8");
    EXPECT_EQ(add(kDanalock, 0x701, 2), -1);
    EXPECT_TRUE(storetest::loggedAt(capture, 70000, " DeviceIndex = 2 is learned with other device"));
    EXPECT_EQ(add(kDanalock, 0x702), RFOUTPUTS_GLOBAL_ID_OFFSET + 8);

    // Without its table the count fails, and so does the lock.
    exec("ALTER TABLE rf_outputs RENAME TO rf_outputs_elsewhere");
    EXPECT_EQ(vtldb_isAddDeviceAllowed(kDanalock), 0);
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "Dev Counter fail"));
}

#ifdef KITCORE_TEST_HOOKS
TEST_F(DeviceLearning, NewDetectorsTakeTheirTypeAndEditionDefaultsInTheSharedRecordOnly)
{
    struct Expected {
        uint32_t type;
        unsigned edition;
        // zone: mode, full, scenario1, scenario2, perimetral, type, inactivity; zone2 mode and type
        int mode, full, sc1, sc2, perimetral, zoneType, inactivity, mode2, type2;
        int supervisory, armAwareness, enableLed, magnet, grossShock, irWindow, tampered;
    };
    const Expected cases[] = {
        {kQmvep, PRODUCT_CODENAME_ZEP, 1, 1, 1, 0, 0, 3, 1, 0, 0, 20, 0, 0, 0, 0, 12, 0},
        {kQmvep, PRODUCT_CODENAME_HAX, 1, 1, 0, 0, 0, 3, 1, 0, 0, 20, 1, 0, 0, 0, 12, 0},
        {kZ9, PRODUCT_CODENAME_ZEP, 2, 1, 1, 0, 0, 1, 1, 3, 6, 20, 0, 1, 1, 4, 0, 0},
        {kZ9, PRODUCT_CODENAME_HAX, 1, 1, 0, 0, 0, 1, 0, 0, 0, 60, 0, 1, 0, 44, 3, 0},
        {kTrux, PRODUCT_CODENAME_ZEP, 2, 1, 1, 0, 0, 0, 1, 3, 0, 60, 0, 1, 1, 0, 0, 1},
        {kQmv, PRODUCT_CODENAME_ZEP, 1, 1, 1, 0, 0, 0, 1, 0, 0, 60, 0, 0, 0, 0, 0, 0},
        {kQmve, PRODUCT_CODENAME_ZEP, 1, 1, 1, 0, 0, 0, 1, 0, 0, 60, 0, 0, 0, 0, 0, 0},
        {kQmv2, PRODUCT_CODENAME_ZEP, 1, 1, 0, 0, 0, 3, 0, 0, 0, 60, 1, 0, 0, 0, 0, 0},
        {kZurk, PRODUCT_CODENAME_ZEP, 1, 0, 0, 0, 1, 0, 1, 0, 0, 60, 1, 0, 0, 0, 0, 0},
        {kQlv, PRODUCT_CODENAME_ZEP, 1, 1, 0, 0, 0, 1, 0, 0, 0, 60, 0, 1, 1, 0, 0, 0},
        {kFog, PRODUCT_CODENAME_ZEP, 2, 0, 0, 0, 0, 0, 1, 0, 0, 60, 0, 0, 0, 0, 0, 0},
        {kSniffer, PRODUCT_CODENAME_HAX, 2, 0, 0, 0, 0, 0, 1, 0, 0, 60, 0, 0, 0, 0, 0, 0},
    };
    uint32_t serial = 0x800;
    for (const Expected &e : cases) {
        SCOPED_TRACE("type " + std::to_string(e.type) + " edition " + std::to_string(e.edition));
        kitcore_testSetProductCodename(e.edition);
        const int32_t globalId = add(e.type, ++serial);
        ASSERT_GT(globalId, 1);
        const int localId = globalId - 1;
        const rfdetectors_tbl_t &r = shm->detectors[localId];
        EXPECT_EQ(r.zoneMode.mode_hours24DirectEntryexitWalkThrough, e.mode);
        EXPECT_EQ(r.zoneMode.scenario_full, e.full);
        EXPECT_EQ(r.zoneMode.scenario_scenario1, e.sc1);
        EXPECT_EQ(r.zoneMode.scenario_scenario2, e.sc2);
        EXPECT_EQ(r.zoneMode.scenario_perimetral, e.perimetral);
        EXPECT_EQ(r.zoneMode.mode_type, e.zoneType);
        EXPECT_EQ(r.zoneMode.mode_inactivity, e.inactivity);
        EXPECT_EQ(r.zoneMode2.mode_hours24DirectEntryexitWalkThrough, e.mode2);
        EXPECT_EQ(r.zoneMode2.mode_type, e.type2);
        EXPECT_EQ(r.rfDetectors_periodicSupervisory, static_cast<uint32_t>(e.supervisory));
        EXPECT_EQ(r.rfDetectors_cameraParams_armAwareness, e.armAwareness);
        EXPECT_EQ(r.rfDetectors_magnetParams_enableLed, e.enableLed);
        EXPECT_EQ(r.rfDetectors_magnetParams_magnet, e.magnet);
        EXPECT_EQ(r.rfDetectors_bvq_grossShock, e.grossShock);
        EXPECT_EQ(r.rfDetectors_mefa_irSlidingWindow, e.irWindow);
        EXPECT_EQ(shm->Devices[globalId].status._isTampered, e.tampered);
    }
    // The rows keep what the insert gave them.
    const int32_t qmvep = 1;
    EXPECT_EQ(rowInt(kDetectors, "_periodicSupervisory", qmvep), 60);
    EXPECT_EQ(rowInt(kDetectors, "_zoneMode_mode_hours24DirectEntryexitWalkThrough", qmvep), 2);
    EXPECT_EQ(rowInt(kDetectors, "_mefa_irSlidingWindow", qmvep), 0);
    EXPECT_EQ(rowInt(kDetectors, "_zoneMode_mode_type", qmvep), 0);
}
#endif

TEST_F(DeviceLearning, AGavSirenStartsWithEverySoundAtLevelThree)
{
    // Rows that start quieter than a Gav must be, with the perimeter sound on.
    exec("CREATE TRIGGER quiet AFTER INSERT ON sirens BEGIN UPDATE sirens SET "
         "sirens_siren_wylSound_enablePerimeterSound = 1, sirens_siren_wylSound_perimeterSound = 1, "
         "sirens_siren_wylSound_securitySound = 1, sirens_siren_wylSound_entryExitBeeps = 1, "
         "sirens_siren_wylSound_chime = 1 WHERE sirens_device_id = NEW.sirens_device_id; END");
    ASSERT_EQ(add(kWyl, 0x900), 198);
    ASSERT_EQ(add(kGav, 0x901), 199);
    const sirens_s &wyl = shm->Sirens[1];
    const sirens_s &gav = shm->Sirens[2];
    EXPECT_EQ(gav.sirens_siren_wylSound_enablePerimeterSound, 1);
    EXPECT_EQ(gav.sirens_siren_wylSound_perimeterSound, 3u);
    EXPECT_EQ(gav.sirens_siren_wylSound_securitySound, 3u);
    EXPECT_EQ(gav.sirens_siren_wylSound_entryExitBeeps, 3u);
    EXPECT_EQ(gav.sirens_siren_wylSound_chime, 3u);
    EXPECT_EQ(wyl.sirens_siren_wylSound_chime, 1u);
    for (const char *column : {"_siren_wylSound_perimeterSound", "_siren_wylSound_securitySound",
                               "_siren_wylSound_entryExitBeeps", "_siren_wylSound_chime"}) {
        EXPECT_EQ(rowInt(kSirens, column, 2), 3) << column;
        EXPECT_EQ(rowInt(kSirens, column, 1), 1) << column;
    }
    EXPECT_EQ(rowInt(kSirens, "_siren_wylSound_enablePerimeterSound", 2), 1);
    EXPECT_EQ(shm->Devices[199].infoInterval, 0);
}

TEST_F(DeviceLearning, APreparedStubIsActivatedInsteadOfAdded)
{
    prepareStub(kSirens, 4, kWyl, vtldb_getSirens);
    EXPECT_EQ(add(kWyl, 0xA00, 4), 201);
    EXPECT_EQ(shm->Devices[201].serialNumber, 0xA00u);
    EXPECT_EQ(rowText(kSirens, "_device_serialNumber", 4), "00000A00");
    EXPECT_EQ(shm->sirensCount, 0) << "a stub is no new device";
    EXPECT_EQ(rowCount("sirens"), 1);
    // Another type at the stub's place is added elsewhere, not activated.
    prepareStub(kDetectors, 5, kQmv, vtldb_getRfDetectors);
    EXPECT_EQ(add(kQmve, 0xA01, 0), 2);
    EXPECT_EQ(add(kQmve, 0xA02, 5), -1);
    EXPECT_EQ(shm->Devices[6].serialNumber, DEVICE_STUB_SERIAL_NUMBER);
}

TEST_F(DeviceLearning, AKeyFobGetsAUserInterfaceUnlessOneHoldsItsSerialNumber)
{
    // No user given: a key-fob user interface is added in the first free record from 2.
    ASSERT_EQ(add(kUx3, 0xB00), 131);
    const userinterfaces_tbl_t &ui = shm->userInterfaces[2];
    EXPECT_EQ(ui.userInterfaces_type, USERINTERFACE_TYPE_KEY_FOB);
    EXPECT_EQ(ui.userInterfaces_serialNumber, 0xB00u);
    EXPECT_EQ(ui.userInterfaces_securityLevel, 1);
    EXPECT_EQ(ui.userInterfaces_active, 1);
    EXPECT_EQ(ui.userInterfaces_pinCodeColor, 98u);
    EXPECT_EQ(shm->userInterfacesCount, 1);
    EXPECT_EQ(queryInt("SELECT userInterfaces_type FROM user_interfaces WHERE userInterfaces_id = 2"), 2);
    EXPECT_EQ(shm->keyFobs[1].keyfobs_user_userId, 2) << "the Ux3 belongs to its user interface";

    // One that already holds the serial number is used.
    ASSERT_EQ(addUserInterface(7, 0xB01, USERINTERFACE_TYPE_KEY_FOB), 7);
    ASSERT_EQ(add(kUx3, 0xB01), 132);
    EXPECT_EQ(shm->userInterfacesCount, 2);
    EXPECT_EQ(shm->keyFobs[2].keyfobs_user_userId, 7);

    // A given user: a Ux3 gets its user interface there; a Ux2 none.
    ASSERT_EQ(add(kUx3, 0xB02, 0, LEARNED_STATE_CANDIDATE, 12), 133);
    EXPECT_EQ(shm->userInterfaces[12].userInterfaces_serialNumber, 0xB02u);
    ASSERT_EQ(add(kUx2, 0xB03, 0, LEARNED_STATE_CANDIDATE, 13), 134);
    EXPECT_EQ(shm->userInterfaces[13].userInterfaces_type, 0);
    EXPECT_EQ(shm->keyFobs[4].keyfobs_user_userId, 13);
    EXPECT_EQ(shm->userInterfacesCount, 3);
}

// ---- Removing user interfaces --------------------------------------------------

TEST_F(DeviceLearning, AUserInterfaceIsRemovedOnlyWithItsIdAndType)
{
    ASSERT_EQ(addUserInterface(3, 0xC00, USERINTERFACE_TYPE_KEY_FOB), 3);
    ASSERT_EQ(vtldb_modifyUserInterfaceLockInterraction(3, 1, 2, 3, 4, 5, 6), 0u);
    ASSERT_EQ(shm->userInterfacesCount, 1);
    vtllog::Capture capture;
    struct Refused {
        int32_t id;
        uint8_t type;
    };
    // Another type, ids outside 1 to 31 (the guard user 32 included), and a
    // free record whatever type is asked for.
    for (const Refused r : {Refused{3, USERINTERFACE_TYPE_TAG}, Refused{0, 0}, Refused{32, USERINTERFACE_TYPE_PIN_CODE},
                            Refused{-1, 2}, Refused{33, 2}, Refused{4, 0}}) {
        EXPECT_EQ(vtldb_removeUserInterface(r.id, r.type), 4u) << r.id;
    }
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "User Interface Id[3] type: 3 not found"));
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "User Interface Id[4] type: 0 not found"));
    EXPECT_EQ(shm->userInterfacesCount, 1);

    ASSERT_EQ(vtldb_removeUserInterface(3, USERINTERFACE_TYPE_KEY_FOB), 0u);
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "Removing user interface of id: 3"));
    const userinterfaces_tbl_t &ui = shm->userInterfaces[3];
    EXPECT_EQ(ui.userInterfaces_serialNumber, USERINTERFACE_SERIAL_FREE);
    EXPECT_EQ(ui.userInterfaces_type, 0);
    EXPECT_EQ(ui.userInterfaces_id, 0);
    EXPECT_EQ(ui.userInterfaces_active, 0);
    EXPECT_EQ(ui.userInterfaces_securityLevel, 0);
    EXPECT_EQ(ui.userInterfaces_pinCodeColor, 98u);
    EXPECT_EQ(ui.userInterfaces_linkedDanalockForUnlock, 0);
    EXPECT_EQ(ui.userInterfaces_linkedDanalockForLock5, 0);
    EXPECT_EQ(shm->userInterfacesCount, 0);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM user_interfaces WHERE userInterfaces_id = 3"), 0);
    // Removed once only; the counter never wraps below 0.
    EXPECT_EQ(vtldb_removeUserInterface(3, USERINTERFACE_TYPE_KEY_FOB), 4u);
    ASSERT_EQ(addUserInterface(5, 0xC01, USERINTERFACE_TYPE_KEY_FOB), 5);
    shm->userInterfacesCount = 0;
    EXPECT_EQ(vtldb_removeUserInterface(5, USERINTERFACE_TYPE_KEY_FOB), 0u);
    EXPECT_EQ(shm->userInterfacesCount, 0);

    // A row that cannot be deleted leaves the record as it was.
    ASSERT_EQ(addUserInterface(6, 0xC02, USERINTERFACE_TYPE_KEY_FOB), 6);
    exec("CREATE TRIGGER refuse BEFORE DELETE ON user_interfaces BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const userinterfaces_tbl_t kept = shm->userInterfaces[6];
    EXPECT_NE(vtldb_removeUserInterface(6, USERINTERFACE_TYPE_KEY_FOB), 0u);
    EXPECT_EQ(std::memcmp(&kept, &shm->userInterfaces[6], sizeof kept), 0);
    EXPECT_EQ(shm->userInterfacesCount, 1);
}

// ---- Removing devices ---------------------------------------------------------

TEST_F(DeviceLearning, RemovalRefusesBadIdsEmptyFamiliesAndFreeSlots)
{
    // Without a broker the requests to periphd fail; the removal goes on.
    vtllog::Capture capture;
    for (uint32_t id : {0u, 206u, 300u, 1u, 130u, 141u, 146u, 155u, 164u, 197u}) {
        EXPECT_EQ(vtldb_removeDevice(id), 4u) << id;
    }
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "Removing device of absolute id :206 ..."));
    EXPECT_TRUE(storetest::loggedAt(capture, 30000, "Delete device from map failed"));

    ASSERT_EQ(add(kWyl, 0xD00), 198);
    ASSERT_EQ(add(kWyl, 0xD01), 199);
    // The family row 0 and ids of empty families.
    EXPECT_EQ(vtldb_removeDevice(197), 4u);
    EXPECT_EQ(vtldb_removeDevice(2), 4u);
    EXPECT_TRUE(
        storetest::loggedAt(capture, 30000, "Attempt Remove device Id 0 from Sirens. Current Number of Sirens: 2"));
    // A slot that holds no siren leaves the counter to the sirens there are.
    EXPECT_EQ(vtldb_removeDevice(200), 4u);
    EXPECT_EQ(shm->sirensCount, 2);

    // A row that cannot be changed: the error, and nothing removed.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON sirens BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const uint32_t refused = vtldb_removeDevice(199);
    EXPECT_NE(refused, 0u);
    EXPECT_NE(refused, 4u) << "the database's own error";
    EXPECT_EQ(shm->sirensCount, 2);
    EXPECT_EQ(shm->Devices[199].serialNumber, 0xD01u);
    exec("DROP TRIGGER refuse");
    EXPECT_EQ(vtldb_removeDevice(199), 0u);
    EXPECT_EQ(shm->sirensCount, 1);
    EXPECT_EQ(vtldb_removeDevice(199), 4u) << "removed once only";
    EXPECT_EQ(shm->sirensCount, 1);

    // Keypads have no table: only their counter.
    EXPECT_EQ(vtldb_removeDevice(142), 4u);
    shm->keypadsCount = 1;
    EXPECT_EQ(vtldb_removeDevice(142), 0u);
    EXPECT_EQ(shm->keypadsCount, 0);
}

#ifdef KITCORE_TEST_HOOKS
TEST_F(DeviceLearning, RemovalThroughTheBrokerClearsEverythingAndTellsPeriphdAndFrontd)
{
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    spy.subscribe(topicNameTable[TOPIC_DEVICE_MANAGER]);
    spy.subscribe(topicNameTable[TOPIC_FRONTD_TOPIC]);
    // The caller's own connection (periphd's learning thread, say).
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    struct Disconnect {
        ~Disconnect() { mqttc_disconnect(); }
    } disconnect;
    vtllog::Capture capture;

    // Everything received since the last call, up to a marker published
    // after the removal (so nothing that came later is missed).
    int marker = 0;
    size_t seen = 0;
    auto receivedSince = [&]() {
        const std::string tag = "MARK" + std::to_string(++marker);
        // The marker goes through the same client as the messages under test: the
        // broker keeps one client's messages in order, not those of two clients.
        EXPECT_EQ(vtlmqttc_messagePublish(topicNameTable[TOPIC_DEVICE_MANAGER], 0, tag.c_str(), 0, TOPIC_DEVICE_MANAGER,
                                          nullptr),
                  0u);
        EXPECT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            for (size_t i = seen; i < all.size(); ++i) {
                if (all[i].sender == tag) {
                    return true;
                }
            }
            return false;
        }));
        std::vector<paneltest::SpyRecord> all = spy.records();
        std::vector<paneltest::SpyRecord> fresh;
        for (size_t i = seen; i < all.size(); ++i) {
            if (all[i].sender.rfind("MARK", 0) != 0) {
                fresh.push_back(all[i]);
            }
        }
        seen = all.size();
        return fresh;
    };
    struct Message {
        std::string topic;
        std::string sender;
        uint16_t command;
        std::vector<uint8_t> data;
    };
    auto expectMessages = [&](const std::vector<Message> &expected) {
        const std::vector<paneltest::SpyRecord> got = receivedSince();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_TRUE(got[i].valid);
            EXPECT_EQ(got[i].topic, expected[i].topic);
            EXPECT_EQ(got[i].sender, expected[i].sender);
            EXPECT_EQ(got[i].command, expected[i].command);
            EXPECT_EQ(got[i].data, expected[i].data);
            EXPECT_EQ(got[i].topicId, got[i].topic == topicNameTable[TOPIC_FRONTD_TOPIC]
                                          ? static_cast<uint32_t>(TOPIC_FRONTD_TOPIC)
                                          : static_cast<uint32_t>(TOPIC_DEVICE_MANAGER));
        }
    };
    const std::string periphd = topicNameTable[TOPIC_DEVICE_MANAGER];
    const std::string frontd = topicNameTable[TOPIC_FRONTD_TOPIC];
    const Message refresh{frontd, "DB_SO", FRONTD_STATUS_REFRESH, {0, 0}};

    // Ids that hold no device: periphd is asked all the same, before the check.
    kitcore_testSetProductCodename(PRODUCT_CODENAME_ZEP);
    EXPECT_EQ(vtldb_removeDevice(1), 4u);
    EXPECT_EQ(vtldb_removeDevice(130), 4u);
    EXPECT_EQ(vtldb_removeDevice(146), 4u);
    EXPECT_EQ(vtldb_removeDevice(300), 4u); // one byte cannot name it: not asked
    expectMessages({{periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {1}},
                    {periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {130}},
                    {periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {146}}});

    // A camera that also takes part in the beacon decision, with its constant data.
    ASSERT_EQ(add(kQmvep, 0xE00, 7), 8);
    exec("INSERT INTO const_data (CD_device_local_id, CD_device_type, CD_manufacturer) VALUES (7, 59, '151617')");
    ASSERT_EQ(vtldb_removeDevice(8), 0u);
    expectMessages({{periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {8}},
                    {periphd, "DB_lib", PERIPHD_DELETE_ERASED_VIDEO_CAMERAS, {0}},
                    refresh,
                    {periphd, "DB_lib", PERIPHD_VIRTUAL_BEACON_DECISION, {0}}});
    EXPECT_EQ(shm->Devices[8].serialNumber, DEVICE_NO_SERIAL_NUMBER);
    EXPECT_EQ(shm->Devices[8].status._learned, LEARNED_STATE_FREE);
    EXPECT_EQ(shm->Devices[8].deviceType, kQmvep);
    EXPECT_EQ(shm->rfDetectorsCount, 0);
    EXPECT_EQ(rowInt(kDetectors, "_device_serialNumber", 7), -1);
    EXPECT_EQ(rowInt(kDetectors, "_status_learned", 7), 0);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM const_data"), 0);
    EXPECT_TRUE(storetest::loggedAt(capture, 30000,
                                    "Attempt Remove device Id 7 from Rf detectors. Current Number of rf detectors: 1"));
    // The slot takes a new device.
    EXPECT_EQ(add(kQmv, 0xE01, 7), 8);

    // A Jy5 and a Danalock are no cameras; a plain input neither.
    ASSERT_EQ(add(kJy5, 0xE02), 156);
    ASSERT_EQ(add(kDanalock, 0xE03), 165);
    ASSERT_EQ(add(kJy2, 0xE04), 157);
    ASSERT_EQ(vtldb_removeDevice(156), 0u);
    ASSERT_EQ(vtldb_removeDevice(165), 0u);
    ASSERT_EQ(vtldb_removeDevice(157), 0u);
    const Message beacon{periphd, "DB_lib", PERIPHD_VIRTUAL_BEACON_DECISION, {0}};
    expectMessages({{periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {156}},
                    refresh,
                    beacon,
                    {periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {165}},
                    refresh,
                    beacon,
                    {periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {157}},
                    refresh});
    EXPECT_EQ(shm->rfInputsCount, 0);
    EXPECT_EQ(shm->rfOutputsCount, 0);

    // A key fob takes its user interface with it, and the Plimsot key of a
    // tag that no user interface holds any more; another tag's key stays.
    ASSERT_EQ(add(kUx3, 0xDEADBEEF), 131);
    ASSERT_EQ(addUserInterface(0, 0x0102030405060708ull, USERINTERFACE_TYPE_TAG), 3);
    const std::string keyFobKey = "00112233445566778899AABBCCDDEEFF";
    ASSERT_EQ(vtldb_addPlimsotKey("00000000DEADBEEF", keyFobKey.c_str(), 0), 0u);
    ASSERT_EQ(vtldb_addPlimsotKey("0102030405060708", "FFEEDDCCBBAA99887766554433221100", 1), 0u);
    ASSERT_EQ(shm->userInterfaces[2].userInterfaces_serialNumber, 0xDEADBEEFu);
    ASSERT_EQ(shm->userInterfacesCount, 2);
    receivedSince();
    ASSERT_EQ(vtldb_removeDevice(131), 0u);
    expectMessages({{periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {131}},
                    {periphd, "DB_SO", PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, {}},
                    refresh});
    EXPECT_EQ(shm->keyFobsCount, 0);
    EXPECT_EQ(shm->Devices[131].serialNumber, DEVICE_NO_SERIAL_NUMBER);
    EXPECT_EQ(shm->userInterfaces[2].userInterfaces_serialNumber, USERINTERFACE_SERIAL_FREE);
    EXPECT_EQ(shm->userInterfacesCount, 1);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM user_interfaces WHERE userInterfaces_id = 2"), 0);
    EXPECT_EQ(rowInt(kKeyFobs, "_device_serialNumber", 1), -1);
    EXPECT_EQ(rowInt(kKeyFobs, "_status_learned", 1), 0);
    EXPECT_EQ(vtldb_getPlimsots(nullptr, nullptr), 1);
    EXPECT_STREQ(shm->plimsotKeys[1].plimsotkeys_tagUid, "0102030405060708");
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM plimsot_keys WHERE plimsotkeys_tagUid = '00000000DEADBEEF'"), 0);
    EXPECT_TRUE(capture.noneContains(keyFobKey));

    // The Hax edition's frontd has no open-tamper indication to refresh.
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    ASSERT_EQ(add(kWyl, 0xE05), 198);
    ASSERT_EQ(vtldb_removeDevice(198), 0u);
    expectMessages({{periphd, "DB_lib", PERIPHD_DELETE_DEVICE, {198}}});
    EXPECT_EQ(shm->sirensCount, 0);
    EXPECT_FALSE(capture.contains("from map failed"));
}
#endif

// ---- Learn mode ------------------------------------------------------------------

TEST_F(DeviceLearning, ACommitTheDatabaseRefusesIsAFailureAndChangesNothing)
{
    const int32_t detector = add(kTrux, 0x0D0D0D0D, 0, LEARNED_STATE_LEARNED);
    ASSERT_GT(detector, 0);
    vtldb_reflectPanelDBTablesOnShmem(); // the record as a program sees it
    const int32_t detectors = shm->rfDetectorsCount;
    const int32_t keyFobs = shm->keyFobsCount;
    const uint8_t userInterfaces = shm->userInterfacesCount;
    {
        // Another program reads the database past the busy bound: no commit
        // can pass it.
        storetest::HeldReadLock reader(dbPath);
        vtllog::Capture log;
        EXPECT_EQ(add(kUx3, 0x0F0F0F0F, 0, LEARNED_STATE_LEARNED), VTLDB_ADD_DEVICE_REFUSED);
        EXPECT_NE(vtldb_removeDevice(static_cast<uint32_t>(detector)), 0u);
        EXPECT_TRUE(log.contains("not learned: the database refused it"));
        EXPECT_TRUE(log.contains("not removed: the database refused it"));
    }
    auto learnedFob = [&] {
        for (uint32_t id = KEYFOBS_GLOBAL_ID_OFFSET + 1; id <= KEYFOBS_GLOBAL_ID_OFFSET + MAX_KEYFOBS_DEVICES; ++id) {
            if (shm->Devices[id].serialNumber == 0x0F0F0F0F) {
                return true;
            }
        }
        return false;
    };
    // The shared record shows what the database holds, before and after a refill.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as left" : "after a refill");
        EXPECT_FALSE(learnedFob());
        EXPECT_EQ(shm->keyFobsCount, keyFobs);
        EXPECT_EQ(shm->userInterfacesCount, userInterfaces);
        EXPECT_EQ(shm->Devices[detector].serialNumber, 0x0D0D0D0Du);
        EXPECT_EQ(shm->rfDetectorsCount, detectors);
        vtldb_reflectPanelDBTablesOnShmem();
    }
    EXPECT_EQ(rowCount("key_fobs"), 0);
    EXPECT_EQ(rowText(kDetectors, "_device_serialNumber", detector - RFDETECTORS_GLOBAL_ID_OFFSET), "0D0D0D0D");
}

TEST_F(DeviceLearning, OnlyPeriphdChangesTheLearnMode)
{
    EXPECT_EQ(vtldb_getLearnMode(), 0u);
    vtldb_setLearnMode("PERIPHD", 5);
    EXPECT_EQ(vtldb_getLearnMode(), 5u);
    EXPECT_EQ(shm->controlPanelStatus.learnMode, 5u);
    vtllog::Capture capture;
    for (const char *caller : {"FRONTD", "MESSENG", "PERIPHD ", "periphd", "", static_cast<const char *>(nullptr)}) {
        vtldb_setLearnMode(caller, 1);
        EXPECT_EQ(vtldb_getLearnMode(), 5u) << (caller != nullptr ? caller : "(null)");
    }
    EXPECT_TRUE(storetest::loggedAt(capture, 80000, "FRONTD : vtldb_setLearnMode() api for PERIPHD only"));
    vtldb_setLearnMode("PERIPHD", 0);
    EXPECT_EQ(vtldb_getLearnMode(), 0u);
}

} // namespace

namespace {

// A reboot as the shared record sees it: every field back from the tables.
void reloadSharedRecord(shared_memory_s *shm)
{
    std::memset(shm, 0, sizeof *shm);
    vtldb_reflectPanelDBTablesOnShmem();
}

TEST_F(DeviceLearning, RemovingAKeyFobLeavesAnotherKeyFobsUserInterface)
{
    // User interface 7 is a PIN user, so B's own is refused; A (user 31) and
    // B both end with user interface 31 in their rows.
    ASSERT_EQ(addUserInterface(7, 0x4711, USERINTERFACE_TYPE_PIN_CODE), 7);
    const int32_t a = add(kUx3, 0xA0A0, 0, LEARNED_STATE_CANDIDATE, 31);
    const int32_t b = add(kUx3, 0xB0B0, 0, LEARNED_STATE_CANDIDATE, 7);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(shm->keyFobs[b - KEYFOBS_GLOBAL_ID_OFFSET].keyfobs_user_userId, 31);

    EXPECT_EQ(vtldb_removeDevice(static_cast<uint32_t>(b)), 0u);
    reloadSharedRecord(shm);
    const userinterfaces_tbl_t &ui = shm->userInterfaces[31];
    EXPECT_EQ(ui.userInterfaces_type, USERINTERFACE_TYPE_KEY_FOB);
    EXPECT_EQ(ui.userInterfaces_serialNumber, 0xA0A0u) << "A keeps its user interface";
    EXPECT_EQ(shm->Devices[a].status._learned, LEARNED_STATE_CANDIDATE);
    EXPECT_EQ(shm->userInterfaces[7].userInterfaces_type, USERINTERFACE_TYPE_PIN_CODE);
}

TEST_F(DeviceLearning, ARemovedOrSecondGenerationKeyFobIsNoUsersKeyFob)
{
    const int32_t ux3 = add(kUx3, 0xC0C0, 0, LEARNED_STATE_CANDIDATE, 12);
    ASSERT_GT(add(kUx2, 0xD0D0, 0, LEARNED_STATE_CANDIDATE, 13), 0);
    ASSERT_EQ(getUX3IdFromUser(12), static_cast<uint32_t>(ux3 - KEYFOBS_GLOBAL_ID_OFFSET));
    EXPECT_EQ(getUX3IdFromUser(13), 0u);

    EXPECT_EQ(vtldb_removeDevice(static_cast<uint32_t>(ux3)), 0u);
    reloadSharedRecord(shm);
    EXPECT_EQ(getUX3IdFromUser(12), 0u) << "a new user 12 owns no key fob";
    EXPECT_EQ(getUX3IdFromUser(13), 0u);
    // The removed row reads back as "no device", as the removal left it.
    EXPECT_EQ(shm->Devices[ux3].serialNumber, DEVICE_NO_SERIAL_NUMBER);
}

// A key-fob user interface without its key fob (left by a program that ended
// between the two rows, before they were one transaction) is removed by the
// next fill.
TEST_F(DeviceLearning, FillRemovesAKeyFobUserInterfaceWithoutItsKeyFob)
{
    const int32_t fob = add(kUx3, 0xE0E0, 0, LEARNED_STATE_CANDIDATE, 0);
    ASSERT_GT(fob, 0);
    const int32_t uiId = shm->keyFobs[fob - KEYFOBS_GLOBAL_ID_OFFSET].keyfobs_user_userId;
    ASSERT_EQ(shm->userInterfaces[uiId].userInterfaces_type, USERINTERFACE_TYPE_KEY_FOB);
    exec("UPDATE key_fobs SET keyfobs_status_learned = 0, keyfobs_device_serialNumber = 'FFFFFFFF'");

    vtllog::Capture capture;
    reloadSharedRecord(shm);
    EXPECT_TRUE(capture.contains("Key-fob user interface " + std::to_string(uiId) + " has no learned key fob: removed"));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM user_interfaces WHERE userInterfaces_id = " + std::to_string(uiId)), 0);
    EXPECT_EQ(shm->userInterfaces[uiId].userInterfaces_serialNumber, USERINTERFACE_SERIAL_FREE);
    // The guard and a PIN user are no key fobs' and stay.
    EXPECT_EQ(shm->userInterfaces[USERINTERFACE_GUARD_ID].userInterfaces_id, USERINTERFACE_GUARD_ID);
}

} // namespace

namespace {

// A program killed while it learns and removes a key fob, again and again:
// the rows of the key fob and of its user interface change together, so no
// user interface is ever left without its key fob, nor a key fob without its
// user interface.
// Twelve kill points, four per case: each round starts a process that opens
// the keyed database, which takes seconds on a busy machine.
class KillWhileLearning : public DeviceLearning, public ::testing::WithParamInterface<int> {};

TEST_P(KillWhileLearning, LeavesNoUserInterfaceWithoutItsKeyFob)
{
    // User interfaces keep serials as 16 hexadecimal digits, key fobs as 8.
    const char *const orphans = "SELECT COUNT(*) FROM user_interfaces WHERE userInterfaces_type = 2 AND "
                                "userInterfaces_serialNumber = '00000000A1B2C3D4' AND NOT EXISTS (SELECT 1 FROM key_fobs WHERE "
                                "keyfobs_status_learned != 0 AND keyfobs_device_serialNumber = 'A1B2C3D4')";
    const char *const bareFobs = "SELECT COUNT(*) FROM key_fobs WHERE keyfobs_status_learned != 0 AND NOT EXISTS "
                                 "(SELECT 1 FROM user_interfaces WHERE userInterfaces_type = 2 AND "
                                 "userInterfaces_serialNumber = '00000000' || keyfobs_device_serialNumber)";
    for (int round = GetParam(); round < GetParam() + 4; ++round) {
        SCOPED_TRACE(round);
        paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"keyfob-cycle", "A1B2C3D4"}, board.environment());
        // Killed after a few cycles, at a point that differs from round to round.
        const std::string after = "cycle " + std::to_string(2 + round % 3) + "\n";
        ASSERT_TRUE(child.waitForOutput(after)) << child.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
        child.kill(SIGKILL);
        ASSERT_TRUE(child.wait());
        EXPECT_EQ(queryInt(orphans), 0);
        EXPECT_EQ(queryInt(bareFobs), 0);
        EXPECT_EQ(queryText("PRAGMA integrity_check"), "ok");
        // The next program starts from what the tables hold.
        reloadSharedRecord(shm);
        exec("DELETE FROM user_interfaces WHERE userInterfaces_type = 2; DELETE FROM key_fobs;");
        reloadSharedRecord(shm);
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, KillWhileLearning, ::testing::Values(0, 4, 8));

} // namespace
