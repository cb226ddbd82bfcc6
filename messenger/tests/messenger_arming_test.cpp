// Remote arming and disarming with the test playing security, and the door
// locks, through the real path.
#include "db_TagReaders.h"
#include "db_UserInterfaces.h"
#include "messenger_fixture.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

using namespace msgtest;

namespace {

using Answer = std::function<std::optional<Sec_mqtt_output_msg>(const Sec_input_msg &)>;

// Fixture that plays the security manager next to the messenger. A second thread polls the spy's
// records on "Process/SECURITY_MANAGER" and publishes its answer on the state multicast, while the
// test body sits in run(). A test therefore calls playSecurity() before run(), and stopSecurity()
// where a request should stay unanswered. The flag and the thread handle are all the fixture adds
// to its base.
class RemoteArming : public RemoteCommandTest {
  protected:
    void SetUp() override
    {
        // A fatal assertion in the base only returns from the base's own SetUp(), so the failure
        // has to be asked for here before spy is used.
        RemoteCommandTest::SetUp();
        if (!HasFatalFailure()) {
            spy->subscribe("Process/SECURITY_MANAGER");
        }
    }
    void TearDown() override
    {
        // The thread reads through the spy and publishes on it, so it is joined before the base
        // takes its parts down.
        stopSecurity();
        RemoteCommandTest::TearDown();
    }
    // The test as security: each request is answered on the state multicast.
    void playSecurity(Answer answer)
    {
        // The earlier thread must be joined first: assigning to a std::thread that is still
        // joinable ends the program. Clearing the flag before that join could also leave the old
        // loop running for ever.
        stopSecurity();
        done = false;
        // Requests are told apart by when the spy received them (a case's
        // run clears the spy's list): each newer one is answered once.
        const auto since = std::chrono::steady_clock::now();
        // The answer is captured by value because the thread runs on after this call returns. The
        // captured this stays valid since TearDown() joins the thread.
        security = std::thread([this, answer, since] {
            auto last = since;
            while (!done) {
                for (const paneltest::SpyRecord &r : on("Process/SECURITY_MANAGER")) {
                    // The whole list is scanned again on each poll, so the time of the newest
                    // answered record is what stops a second answer to it. With since as the
                    // start, requests from an earlier case stay unanswered too.
                    if (r.at <= last) {
                        continue;
                    }
                    last = r.at;
                    Sec_input_msg request{};
                    // The smaller of the two sizes is copied into a zeroed struct: a short record
                    // leaves the remaining fields at 0, a long one is cut.
                    std::memcpy(&request, r.data.data(), std::min(sizeof request, r.data.size()));
                    // An answer function may return nullopt, which leaves that request without a
                    // reply.
                    if (const auto state = answer(request)) {
                        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&*state);
                        spy->publishRecord("Multicast/SECURITY_UPDATE_STATE", "SECURIT", 0,
                                           TOPIC_MULTICAST_SECURITY_UPDATE_STATE,
                                           std::vector<uint8_t>(bytes, bytes + sizeof *state));
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void stopSecurity()
    {
        // The loop looks at the flag only between scans, so the join can last for the scan in
        // progress and one 5 ms pause. Calling this again, or with no thread started, does nothing
        // more, as joinable() is then false.
        done = true;
        if (security.joinable()) {
            security.join();
        }
    }
    // Builds an answer that gives the same result to whatever is asked, echoing the partition of
    // the request. The values are copied into the lambda, and fields not set here stay 0.
    static Answer reply(uint32_t updateCode, uint32_t failReason = 0, uint32_t deviceId = 0)
    {
        return [=](const Sec_input_msg &request) -> std::optional<Sec_mqtt_output_msg> {
            Sec_mqtt_output_msg state{};
            state.partition = request.partition;
            state.updateCode = updateCode;
            state.failReason = failReason;
            state.deviceId = deviceId;
            state.linkedPartition = MAX_PARTITION_ID;
            return state;
        };
    }
    // Written by the test's thread and read by the playing one, hence atomic. It starts as true
    // because no thread runs yet.
    std::atomic<bool> done{true};
    std::thread security;
};

TEST_F(RemoteArming, SecuritysAnswersBecomeTheStationsReports)
{
    // One command, security's answer to it and the report expected from the two. The detail
    // carries the device of a failure in two digits: SEC_REASON_RFD_OPEN with device 7 becomes
    // "03" with "07". A refusal because the partition is already armed is still reported as "00",
    // with the IAE event of a successful arming.
    struct Case {
        const char *name;
        const char *code;
        const char *arguments;
        Answer answer;
        std::string usm;
        std::string detail;
        uint32_t comFaultClass;
        std::vector<std::string> events;
    } cases[] = {
        {"already armed",
         "11",
         "",
         reply(SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_NOT_DISARM),
         "00",
         "00",
         POSESE_CLASS_SECURITY,
         {"IAE", "IUS"}},
        {"open detector",
         "11",
         "",
         reply(SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN, 7),
         "03",
         "07",
         POSESE_CLASS_INFO,
         {"IUS"}},
        {"panel tamper",
         "11",
         "",
         reply(SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_TAMPER_OPEN, 0),
         "05",
         "00",
         POSESE_CLASS_INFO,
         {"IUS"}},
        {"maintenance",
         "15",
         "",
         reply(SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_CP_IN_MAINTENANCE_MODE),
         "10",
         "00",
         POSESE_CLASS_INFO,
         {"IUS"}},
        {"disarmed",
         "14",
         "",
         reply(SECURITY_UPDATE_TO_DISARM_STATE_CMD),
         "00",
         "00",
         POSESE_CLASS_INFO,
         {"IDE", "IUS"}},
        {"perimeter armed",
         "13",
         "",
         reply(SECURITY_UPDATE_TO_ARM_STATE_CMD),
         "00",
         "00",
         POSESE_CLASS_SECURITY,
         {"IAE", "IUS"}},
        {"night armed",
         "12",
         "02",
         reply(SECURITY_UPDATE_TO_ARM_STATE_CMD),
         "00",
         "00",
         POSESE_CLASS_SECURITY,
         {"IAE", "IUS"}},
    };
    for (const Case &c : cases) {
        // The answer has to be in place before the command runs, because the handler waits for it.
        playSecurity(c.answer);
        const Outcome o = run(c.code, c.arguments);
        EXPECT_EQ(o.usm, c.usm) << c.name;
        EXPECT_EQ(o.usmDetail, c.detail) << c.name;
        EXPECT_EQ(o.usmClass, c.comFaultClass) << c.name;
        EXPECT_EQ(o.usmCount, 1) << c.name;
        EXPECT_EQ(codes(o), c.events) << c.name;
        // Fatal, because at() in the next check would throw if no request had been recorded.
        ASSERT_EQ(o.on.count("Process/SECURITY_MANAGER"), 1u) << c.name;
        EXPECT_EQ(o.on.at("Process/SECURITY_MANAGER")[0].data.size(), sizeof(Sec_input_msg)) << c.name;
    }
    stopSecurity();
    // The log is read after the loop, so these lines may come from earlier cases than the last
    // one.
    EXPECT_TRUE(log.contains("ArmState [ Perimetral ]  Media [ Poseso ]"));
    EXPECT_TRUE(log.contains("ArmState [ Disarm ] Media [Poseso]"));
    // The arm types: full 1, perimeter 3, night 5.
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 7);
    // Checked once after the loop, so this is the initiator left by the last case.
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, 99u);
}

// The steps share one panel state and run in order. Arming the full partition directly in shared
// memory comes last, since it stays armed from then on.
TEST_F(RemoteArming, TheRequestTheWaitAndWhatNeedsNoSecurity)
{
    // The full arm's request, and the arm type in IAE.
    playSecurity(reply(SECURITY_UPDATE_TO_ARM_STATE_CMD));
    Outcome o = run("11", "");
    ASSERT_EQ(o.on["Process/SECURITY_MANAGER"].size(), 1u);
    // A reference into o, valid only until o is assigned again by the next run().
    const paneltest::SpyRecord &request = o.on["Process/SECURITY_MANAGER"][0];
    EXPECT_EQ(request.sender, "messeng");
    Sec_input_msg sent{};
    std::memcpy(&sent, request.data.data(), sizeof sent);
    EXPECT_EQ(sent.partition, uint32_t(PARTITION_FULL));
    EXPECT_EQ(sent.linkedPartition, 9u);
    EXPECT_EQ(sent.command, uint32_t(SEC_CMD_ARM_PARTITION_IMMEDIATE));
    EXPECT_EQ(sent.exitTime, 0);
    EXPECT_EQ(sent.updatePrevState, 1);
    EXPECT_EQ(sent.deviceId, 0u);
    // Fatal, because the first event is indexed next. The offset 4 there skips the three letters
    // of the code and the space.
    ASSERT_EQ(codes(o), (std::vector<std::string>{"IAE", "IUS"}));
    EXPECT_EQ(o.events[0].substr(4, 2), "11"); // first 1, arm type 1

    // Security silent: 17 after the wait, the initiator as it was.
    stopSecurity();
    // An answered command leaves 7 here, so starting from 3 shows whether the old value is put
    // back after the wait fails.
    getSharedMemoryWritable()->noDBParameters._armDisarmInitiatorType = 3;
    o = run("14", "");
    EXPECT_EQ(o.usm, "17");
    EXPECT_TRUE(codes(o).empty());
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 3);
    EXPECT_TRUE(log.contains("Error with POSESO_SynchWithExecuterBlocking()"));

    // The state topic is heard only during a wait.
    const size_t ignoredBefore = log.count("partition_id received");
    // The content does not matter, only that it arrives while no command is waiting. The log line
    // is counted rather than searched for, as the arming above may already have written it.
    Sec_mqtt_output_msg late{};
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&late);
    ASSERT_TRUE(spy->publishRecord("Multicast/SECURITY_UPDATE_STATE", "SECURIT", 0,
                                   TOPIC_MULTICAST_SECURITY_UPDATE_STATE,
                                   std::vector<uint8_t>(bytes, bytes + sizeof late)));
    run("ZZ", ""); // a round trip through the broker after it
    EXPECT_EQ(log.count("partition_id received"), ignoredBefore);

    // "12" with a partition that does not exist: 9 with the value, nothing to security.
    o = run("12", "03");
    EXPECT_EQ(o.usm, "09");
    EXPECT_EQ(o.usmDetail, "03");
    EXPECT_EQ(o.on.count("Process/SECURITY_MANAGER"), 0u);
    // The same refusal by DTMF is given as a beep, "0:99", in place of the USM.
    o = run("12", "03", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
    EXPECT_EQ(o.usmCount, 0);
    EXPECT_EQ(o.on.count("Process/SECURITY_MANAGER"), 0u);

    // By DTMF with the full partition armed: the good beep, no request, no USM.
    getSharedMemoryWritable()->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    // The state in shared memory decides alone here: security is not being played, so a request
    // would only run into the wait.
    o = run("11", "", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:98"}));
    EXPECT_EQ(o.usmCount, 0);
    EXPECT_EQ(o.on.count("Process/SECURITY_MANAGER"), 0u);
}

TEST_F(RemoteArming, DoorLocks)
{
    // learn() returns 171 for lock 7, but the commands and rfOutputs use the lock's own number, 7.
    const int32_t lock = learn(7, RF_API_DEV_TYPE_DANALOCK);
    ASSERT_EQ(lock, 164 + 7);
    getSharedMemoryWritable()->rfOutputs[7].rfOutputs_common_enabled = 1;

    // Requests are written as the command, a colon and its fields: "53" with "2007" gives
    // "66:2,7,0", action 2 on lock 7. Lock 8 is not learned, and the answer to that depends on the
    // command: 16 from "53", 17 from "55".
    struct Case {
        const char *code;
        const char *arguments;
        std::string usm;
        std::vector<std::string> requests;
    } cases[] = {
        {"55", "07", "00", {"70:7"}},
        {"53", "2007", "00", {"66:2,7,0"}},
        {"53", "1007", "00", {"66:1,7,0"}},
        {"53", "9007", "00", {"66:9,7,0"}},
        {"UC", "00701", "00", {"67:0,7,1"}},
        {"UC", "00731", "16", {}},
        {"53", "2008", "16", {}},
        {"55", "08", "17", {}}, // lock 8 is not learned
        {"UC", "00001", "16", {}},
    };
    for (const Case &c : cases) {
        const Outcome o = run(c.code, c.arguments);
        EXPECT_EQ(o.usm, c.usm) << c.code << c.arguments;
        // The full list is compared, so a refused command must have sent nothing at all.
        EXPECT_EQ(requests(o), c.requests) << c.code << c.arguments;
    }
    // The lock stays learned and only its enabled flag is cleared: the "55" that gave "00" above
    // now gives "19".
    getSharedMemoryWritable()->rfOutputs[7].rfOutputs_common_enabled = 0;
    Outcome o = run("55", "07");
    EXPECT_EQ(o.usm, "19");
    EXPECT_TRUE(requests(o).empty());
    o = run("55", "07", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
}

TEST_F(RemoteArming, LockLinksOfKeyFobsTagReadersAndThePanel)
{
    learn(7, RF_API_DEV_TYPE_DANALOCK);
    // The ids are fixed because later commands name user 3, and these three fobs account for the
    // three LII events of the first command.
    for (int id = 2; id <= 4; ++id) {
        ASSERT_EQ(vtldb_addUserInterface(id, 0xA000 + id, USERINTERFACE_TYPE_KEY_FOB, 3, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0,
                                         0, 0, 0),
                  id);
    }
    const std::string none = "0000000000"; // five lock-only locks

    // The arguments are an action digit, a target digit (0 key fobs, 1 tag readers, 2 the panel),
    // a three-digit id with 000 for the whole group, the unlock lock in two digits, then the
    // lock-only locks. "10003", "07", "07" and zeros thus stores lock 7 for fob 3 in both roles.
    Outcome o = run("LI", "00000" + std::string("00") + none);
    EXPECT_EQ(codes(o), (std::vector<std::string>{"LII", "LII", "LII"}));
    EXPECT_EQ(o.sessions, (std::vector<uint16_t>{255, 255, 255}));
    EXPECT_EQ(o.usm, "00");

    // One key fob user: unlock 7, lock-only 7; stored in the row.
    o = run("LI", "10003" + std::string("07") + "07" + "00000000");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"LII"}));
    EXPECT_EQ(notices(o), kNotified);
    EXPECT_EQ(vtldb_get_linkedDanalockForUnlock_Value(3), 7);
    EXPECT_EQ(shm->userInterfaces[3].userInterfaces_linkedDanalockForLock1, 7);
    // A lock that is not learned is refused.
    EXPECT_EQ(run("LI", "10003" + std::string("09") + none).usm, "16");

    // Tag readers: with one indoor reader, none is linked.
    const int32_t reader = learn(1, RF_API_DEV_TYPE_LQ5);
    ASSERT_GT(reader, 0);
    learn(2, RF_API_DEV_TYPE_LQ5);
    // Reader 1, with 2 here, can be linked when named alone. The command for the whole group is
    // refused because of reader 2.
    getSharedMemoryWritable()->TagReaders[1].tagReaders_lq5_functionality = 2;
    getSharedMemoryWritable()->TagReaders[2].tagReaders_lq5_functionality = 1;
    o = run("LI", "11000" + std::string("07") + none);
    EXPECT_EQ(o.usm, "20");
    EXPECT_TRUE(o.events.empty());
    // Reader 1 could have been linked, yet it is untouched: the group is checked before anything
    // is stored.
    EXPECT_EQ(shm->TagReaders[1].tagReaders_linkedDanalockForUnlock, 0);
    o = run("LI", "11001" + std::string("07") + none);
    EXPECT_EQ(codes(o), (std::vector<std::string>{"LII"}));
    EXPECT_EQ(shm->TagReaders[1].tagReaders_linkedDanalockForUnlock, 7);

    // The panel: lock-only locks are refused, the unlock lock stored.
    EXPECT_EQ(run("LI", "12000" + std::string("07") + "01" + "00000000").usm, "20");
    // The same command without a lock-only lock is accepted, so it was the "01" that caused the
    // refusal before.
    o = run("LI", "12000" + std::string("07") + none);
    EXPECT_EQ(codes(o), (std::vector<std::string>{"LII"}));
    EXPECT_EQ(shm->panelParameters.panel_danalocks_linked_danalock_for_unlock, 7);
    EXPECT_EQ(run("LI", "02001" + std::string("00") + none).usm, "16"); // the panel's id must be 0
    EXPECT_EQ(run("LI", "30000" + std::string("00") + none).usm, "16");
}

} // namespace
