// Commands that drive output devices and single-device tests: sirens, fog
// generators, Danalock locks and their front-panel feedback, the Qmvep lid
// test and the Jy5 requests, on a real broker with recording families.
#include "board_time.h"
#include "inputs/Jy5LogsDownloader.h"
#include "periphd_families.h"
#include "vtllog_capture.h"

#include <thread>

using namespace periphdtest;

namespace {

// The Jy5 logs downloader's queue alone: no worker takes its records away.
struct QueueOnly : Jy5LogsDownloader {
    int initialize() override { return 0; }
};

class DevicesTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(familyFactory);
    }
    void TearDown() override
    {
        ManagerTest::TearDown(); // the message thread parks before the doubles go
        Jy5LogsDownloader::setInstance(nullptr);
    }
    static std::string id(int32_t globalId) { return std::to_string(globalId); }
    bool journal(const std::string &entry) { return Journal::get().waitFor(entry); }
    /* The indications published for frontd, in order. */
    std::vector<uint16_t> indications(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<uint16_t> out;
        for (const auto &r : records) {
            if (r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_INDICATION && r.data.size() == 2) {
                out.push_back(static_cast<uint16_t>(r.data[0] | (r.data[1] << 8)));
            }
        }
        return out;
    }
    bool waitIndications(size_t n)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return indications(all).size() >= n; });
    }

    QueueOnly downloader;
};

TEST_F(DevicesTest, SirensGetTheirRequestsOnceEach)
{
    const int32_t first = learn(1, 0x29000001, types::Wyl);
    const int32_t second = learn(2, 0x29000002, types::Wyl);
    shm->sound.sound_sirenDuration = 90;
    shm->Sirens[1].sirens_siren_wylSound_chime = 2;
    shm->Sirens[2].sirens_siren_wylSound_chime = 0;
    startManager();
    // Start-up restores each learned siren's service mode.
    ASSERT_TRUE(journal("serviceMode " + id(first) + " 0"));
    ASSERT_TRUE(journal("serviceMode " + id(second) + " 0"));

    // Command 39 names sirens; one that is not learned is skipped.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_COMMAND_SIRENS, {2, SIREN_COMMAND_STOP, 5, 2});
    ASSERT_TRUE(journal("device " + id(second) + " topic 44 command 0 0 2 2 0 1 90"));

    // Stop all: one request per siren on the sirens topic; each, handed back
    // as periphd's subscription hands it, reaches its siren once.
    command(TOPIC_MULTICAST_SIRENS_TOPIC, 1, {});
    for (int32_t g : {first, second}) {
        const uint8_t rf = static_cast<uint8_t>(g - SIRENS_GLOBAL_ID_OFFSET);
        const std::vector<uint8_t> expected = {0x29, rf, SIREN_COMMAND_STOP, 0, 0x29, 2};
        ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            return std::any_of(all.begin(), all.end(), [&](const paneltest::SpyRecord &r) {
                return r.topic == "Multicast/SIRENS_TOPIC" && r.command == SIRENS_REQUEST && r.sender == "WYL Tes" &&
                       r.data == expected;
            });
        }));
        command(TOPIC_MULTICAST_SIRENS_TOPIC, SIRENS_REQUEST, expected, "WYL Tes");
        ASSERT_TRUE(journal("device " + id(g) + " topic 44 command 0 41 " + std::to_string(rf) + " 2 0 41 2"));
    }
    // The chime reaches only the siren set to chime.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_ALL_SIRENS_COMMAND, {});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_COMMAND_SIRENS, {1, SIREN_COMMAND_START, 1}); // marker
    ASSERT_TRUE(journal("device " + id(first) + " topic 44 command 0 0 1 1 0 1 90"));
    EXPECT_EQ(Journal::get().count("sirenCommand " + id(first) + " 1 5 0 2 9"), 1u);
    EXPECT_EQ(Journal::get().count("sirenCommand " + id(second) + " 1 5 0 2 9"), 0u);
    for (int32_t g : {first, second}) {
        EXPECT_EQ(Journal::get().count("device " + id(g) + " topic 44 command 0 41 " +
                                       std::to_string(g - SIRENS_GLOBAL_ID_OFFSET) + " 2 0 41 2"),
                  1u);
    }
    // The learn thread's status timer enters service mode.
    DevMgr::getInstance().startSirenStatusTimer(static_cast<uint8_t>(first));
    EXPECT_EQ(Journal::get().count("serviceMode " + id(first) + " 1"), 1u);
}

TEST_F(DevicesTest, FogGeneratorsOneByOneTenSecondsApart)
{
    const int32_t first = learn(1, 0x46000001, types::Fog);
    const int32_t second = learn(2, 0x46000002, types::Fog);
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_START_GENERATING, {2, 7, 0, 0, 0});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_ACTIVATION_DEACTIVATION, {1, 1});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL, {0, 0});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_FOG_RESTORE_ACTIVATION_DEACTIVATION_ALL, {});
    ASSERT_TRUE(waitFor([] { return Journal::get().countPrefix("fogRestore") == 2; }));
    // One fog, then the others 10 s apart in registry order.
    EXPECT_EQ(Journal::get().count("fogStart " + id(second) + " 7"), 1u);
    EXPECT_EQ(Journal::get().count("fogActivation " + id(first) + " 1 0"), 1u);
    for (const char *kind : {"fogActivation", "fogRestore"}) {
        std::map<std::string, std::string> delays; // device -> delay, of the "all" command
        for (const std::string &e : Journal::get().entries()) {
            if (e.rfind(kind, 0) == 0 && e != "fogActivation " + id(first) + " 1 0") {
                const size_t a = e.find(' '), b = e.rfind(' ');
                delays[e.substr(a + 1, e.find(' ', a + 1) - a - 1)] = e.substr(b + 1);
            }
        }
        ASSERT_EQ(delays.size(), 2u) << kind;
        EXPECT_NE(delays[id(first)], delays[id(second)]);
        EXPECT_EQ(std::stoi(delays[id(first)]) + std::stoi(delays[id(second)]), 10000) << kind;
    }
}

TEST_F(DevicesTest, LocksActOnlyWithTheirDoorContactAndPermission)
{
    learn(3, 0x39000003, types::Magnet);
    const int32_t a = learn(1, 0x57000001, types::Danalock);
    const int32_t b = learn(2, 0x57000002, types::Danalock);
    const int32_t c = learn(4, 0x57000004, types::Danalock);
    shm->rfOutputs[1].rfOutputs_dlck_linkedMagnet = 3;
    shm->rfOutputs[2].rfOutputs_dlck_linkedMagnet = 6; // not learned
    shm->rfOutputs[4].rfOutputs_dlck_linkedMagnet = 3;
    shm->rfOutputs[4].rfOutputs_dlck_unlockAfterDisarm = 0;
    startManager();

    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK, {2, 2}); // b: no door contact
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK, {2, 1});
    ASSERT_TRUE(journal("unlock " + id(a)));
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, 99u);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 4);

    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD, {2}); // no door contact
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_GET_STATUS, {1});
    ASSERT_TRUE(journal("device " + id(a) + " topic 5 command 70 1"));
    EXPECT_EQ(Journal::get().countPrefix("device " + id(b)), 0u);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_BUTTON_LOCK_ALL, {1});
    ASSERT_TRUE(journal("lock " + id(c)));
    // A keyfob unlock opens the first lock listed only; a lock closes the
    // others, as far as the user's level allows.
    std::vector<uint8_t> keyfob(16, 0);
    keyfob[4] = 1; // standard security level
    keyfob[8] = 4;
    keyfob[9] = 1;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SET_DANALOCK_MODE, keyfob);
    ASSERT_TRUE(journal("unlock " + id(c)));
    keyfob[0] = 1;
    keyfob[4] = 3; // a level the locks refuse
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SET_DANALOCK_MODE, keyfob);
    keyfob[4] = 2;
    keyfob[10] = 2; // b: no door contact
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SET_DANALOCK_MODE, keyfob);
    // A tag reader's unlock needs the lock's unlock-after-disarm; its lock
    // takes the second position.
    std::vector<uint8_t> reader(12, 0);
    reader[8] = 4;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAGREADER_SET_DANALOCK_MODE, reader);
    reader[0] = 1;
    reader[9] = 4;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_TAGREADER_SET_DANALOCK_MODE, reader);
    ASSERT_TRUE(waitFor([&] { return Journal::get().count("lock " + id(c)) == 2; }));

    // Each lock as often as asked: "lock all" in registry order, the rest in turn.
    EXPECT_EQ(Journal::get().count("unlock " + id(a)), 1u);
    EXPECT_EQ(Journal::get().count("lock " + id(a)), 2u);
    EXPECT_EQ(Journal::get().count("unlock " + id(c)), 1u);
    EXPECT_EQ(Journal::get().count("lock " + id(c)), 2u);
    EXPECT_EQ(Journal::get().count("danalockAction " + id(c) + " 4"), 0u);
    EXPECT_EQ(Journal::get().count("lock " + id(b)) + Journal::get().count("unlock " + id(b)), 0u);
}

TEST_F(DevicesTest, LockFeedbackBeepsOnceForTheGroupAndShowsTheDoor)
{
    ASSERT_EQ(board_timeStart(), 0);
    shm->rfOutputs[1].rfOutputs_dlck_linkedMagnet = 3;
    shm->rfOutputs[2].rfOutputs_dlck_linkedMagnet = 4;
    auto act = [](uint8_t index, uint8_t action) { DevMgr::handleDanalockAction(index, action); };
    // Two locks: the good beep only when both succeeded.
    act(1, DANALOCK_ACTION_START);
    act(2, DANALOCK_ACTION_START);
    act(1, DANALOCK_ACTION_SUCCESS);
    act(2, DANALOCK_ACTION_SUCCESS);
    ASSERT_TRUE(waitIndications(1));
    // One fails: one bad beep and the door's zone; no good beep until a reset.
    act(1, DANALOCK_ACTION_START);
    act(2, DANALOCK_ACTION_START);
    act(1, DANALOCK_ACTION_FAILURE);
    act(2, DANALOCK_ACTION_FAILURE_NO_ZONE_FEEDBACK);
    act(2, DANALOCK_ACTION_START);
    act(2, DANALOCK_ACTION_SUCCESS);
    ASSERT_TRUE(waitIndications(3));
    ASSERT_EQ(board_timeAdvance(5000), 0);
    ASSERT_TRUE(waitIndications(4));
    act(1, DANALOCK_ACTION_RESET);
    act(1, DANALOCK_ACTION_START);
    act(1, DANALOCK_ACTION_SUCCESS);
    ASSERT_TRUE(waitIndications(5));
    EXPECT_EQ(indications(spy->records()), (std::vector<uint16_t>{98, 99, 147, 163, 98}));

    // A lock answer that cannot get the tracking lock in 200 ms gives up.
    vtllog::Capture log;
    {
        std::unique_lock<std::timed_mutex> held(DevMgr::danalockActionMutex);
        std::thread([&] { act(1, DANALOCK_ACTION_START); }).join();
    }
    EXPECT_TRUE(log.contains("Mutex timeout", vtllog::Capture::kAnyKind));
    EXPECT_TRUE(DevMgr::danalockIndexList.empty());
}

TEST_F(DevicesTest, LidTestAndJy5Requests)
{
    const int32_t camera = learn(2, 0x3B000002, types::Qmvep);
    const int32_t other = learn(3, 0x3B000003, types::Qmvep);
    const int32_t jy5 = learn(5, 0x53000005, types::Jy5);
    Jy5LogsDownloader::setInstance(&downloader);
    startManager();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_START_LID_CMD, {3});
    command(TOPIC_DEVICE_MANAGER, PERIPHD_START_LID_CMD, {0});
    std::vector<uint8_t> sound(8, 0);
    sound[0] = 5;
    sound[4] = 12;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_JY5_SOUND_TEST_CMD, sound);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_JY5_GET_SMOKE_LEVEL_CMD, {5});
    // A log request with texts that fill their fields: queued whole.
    std::vector<uint8_t> download(222, 'x');
    download[0] = 0;
    download[1] = 0;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_JY5_LOGS_DOWNLOAD, download);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_JY5_LOGS_DOWNLOADER_EVENT, {9, 8, 7});
    ASSERT_TRUE(journal("jy5Smoke " + id(jy5)));
    EXPECT_EQ(Journal::get().count("lidTest " + id(other)), 2u);
    EXPECT_EQ(Journal::get().count("lidTest " + id(camera)), 1u);
    EXPECT_EQ(Journal::get().count("jy5Sound " + id(jy5) + " 12"), 1u);
    std::deque<Jy5LogsDownloader::Record> queued;
    ASSERT_TRUE(waitFor([&] {
        for (auto &r : Jy5LogsDownloader::getInstance()->takeRequests()) {
            queued.push_back(r);
        }
        return queued.size() == 2;
    }));
    EXPECT_EQ(queued[0][0], Jy5LogsDownloader::kKindDownloadRequest);
    EXPECT_EQ(std::vector<uint8_t>(queued[0].begin() + 4, queued[0].begin() + 226), download);
    EXPECT_EQ(queued[1][0], Jy5LogsDownloader::kKindEvent);
    EXPECT_EQ(std::vector<uint8_t>(queued[1].begin() + 4, queued[1].begin() + 8), (std::vector<uint8_t>{9, 8, 7, 0}));
}

} // namespace
