// The Lq5 tag reader with the panel's own classes, on the tag readers' bench
// (periphd_tag_reader.h): keys, tags, clones and security's answers in; feedback
// blocks, requests to security and events to the messenger out.
#include "periphd_tag_reader.h"

using namespace periphdtest;
using namespace tagreadertest;

namespace {

// ---- Free mode: a key arms ------------------------------------------------------------------------

TEST_F(TagReaderTest, FreeModeKeyArmsAndTheExitTimeShowsTheGoodArmBlock)
{
    // The reader runs in free mode here, because SetUp() leaves the functionality at 1.
    // authenticationMode(true) sets it to 2.
    startManager();
    ASSERT_NE(reader(), nullptr);
    key(kKeyFull);
    settle();
    // requests() collects from the start of the test, so comparing the whole list also proves that
    // the key caused no second request.
    EXPECT_EQ(requests(), std::vector<Request>{request(PARTITION_FULL, SEC_CMD_ARM_PARTITION)});
    // An arming by key alone is recorded with type 10 and id 99. When a user's tag arms, the test
    // below expects type 2 and the user's id instead.
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 10);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, 99u);
    EXPECT_TRUE(
        capture.contains("[ LQ5 BUTTON EVENT ] Lq5Id [ 2 ] BUTTON [ TR_LEFT_BUTTON_CMD ]", VTLLOG_KIND_SYSTEM_EVENT));
    EXPECT_EQ(scenario(), TR_FULL_ARM_SCENARIO);

    // Security starts the exit time: good beep, the blinking full light for
    // the delay + 1, the exit beeps, the tone, the good beep at the end.
    state(PARTITION_FULL, STATE_EXIT_TIME);
    // The test plays security: it sets the partition's state in shared memory first and then
    // publishes the change, so a handler that looks up the state finds it in line with the
    // message.
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    settle();
    ASSERT_EQ(blocks().size(), 1u);
    // The times come from the exit delay of 30 set in SetUp(): the light gets 30 + 1 = 31, the
    // beeps and the tone get 30, and the closing good beep starts at 31. block() puts two zero
    // bytes and the number of items, here 5, in front.
    EXPECT_EQ(blocks()[0], block({{0, 7, 5, 0}, {0, 1, 4, 31}, {1, 7, 8, 30}, {0, 7, 11, 30}, {31, 7, 5, 0}}));
    // ucu() joins the action, a fixed 1, the reader and the user in three digits each. Reader 2
    // without a user therefore ends in 1002000.
    EXPECT_EQ(events(), std::vector<std::string>{ucu(E_ARM_ACTION_TYPE_FULL_ARM, 0)});
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
    // Both marks outlast the return to the sleep scenario. A refused arming, by contrast, must
    // leave armSentByMe false once its window has run out.
    EXPECT_TRUE(reader()->armSentByMe);
    EXPECT_TRUE(reader()->exitBeepsPlayed);

    // With the certification report the arming waits for the exit time's
    // end: no UCU now, an entry in the report's list.
    shm->panelParameters.entryExitDeviceAccordingToCertification = 1;
    // The first round left the partition in exit time. It goes back to disarmed so that the second
    // press starts from the same state as the first.
    state(PARTITION_FULL, STATE_DISARM);
    key(kKeyFull);
    state(PARTITION_FULL, STATE_EXIT_TIME);
    answer(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    settle();
    // The one event is still the first round's UCU, so the second arming has added none to the
    // messenger.
    EXPECT_EQ(events().size(), 1u);
    const std::vector<QubpBackendReports::sUcuInfo_s> held = QubpBackendReports::getInstance()->ucuInfo();
    ASSERT_EQ(held.size(), 1u);
    // The held entry names the reader by its global id (the offset plus 2), while the UCU text
    // carries the plain reader number 2 and user 0.
    EXPECT_EQ(held[0].user, kReaderGlobalId);
    EXPECT_EQ(held[0].action, E_ARM_ACTION_TYPE_FULL_ARM);
    EXPECT_EQ(held[0].interface, 0u);
    EXPECT_EQ(held[0].partition, PARTITION_FULL);
}

// ---- Authentication mode: a key with a valid tag -------------------------------------------

TEST_F(TagReaderTest, AuthenticationModeKeyWaitsForATagWhichArmsAndCounts)
{
    authenticationMode(true);
    startManager();
    key(kKeyFull);
    settle();
    // No valid tag in the last 6 s: the reader waits, a bad beep 7 s ahead.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(running(reader()->waitTagPresentTimer));
    // The board clock runs at a rate of 0.001, so this timer hardly moves while the test waits for
    // messages. It expires when advance() steps the clock.
    EXPECT_EQ(reader()->waitTagPresentTimer->GetInterval(), 6000);
    // The first number of the item is its start: 7 s is one second after the 6 s wait ends, so a
    // tag in time comes before the bad beep.
    EXPECT_EQ(blocks(), std::vector<Block>{block({{7, 7, 6, 0}})});
    // Despite its name this holds the user's connection count before the tag, so that the check
    // below asks for exactly one more.
    const uint8_t armed = shm->userInterfaces[kStandard.id].userInterfaces_numOfConnections;
    tag(kStandard.serial);
    settle();
    EXPECT_EQ(requests(), std::vector<Request>{request(PARTITION_FULL, SEC_CMD_ARM_PARTITION)});
    EXPECT_EQ(shm->userInterfaces[kStandard.id].userInterfaces_numOfConnections, armed + 1);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 2);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, static_cast<uint32_t>(kStandard.id));
    // The tag swaps the timers: the wait for a tag ends and the tag's own validity starts.
    EXPECT_FALSE(running(reader()->waitTagPresentTimer));
    EXPECT_TRUE(running(reader()->tagValidTimer));

    // The tag stays valid 6 s: a key now arms at once (its partition).
    toSleep();
    {
        // The reader's fields are shared with the manager's handlers, so they are changed under
        // the registry lock. The inner block releases it before settle() takes it again.
        RegistryLock registry = lockRegistry();
        // toSleep() cleared the last tag and stopped its timer. Setting both by hand stands for a
        // tag read a moment ago; sending a real one to a sleeping reader would start a disarm
        // instead.
        reader()->lastTagSerial = kStandard.serial;
        reader()->tagValidTimer->Start(6000);
    }
    key(kKeyDay);
    settle();
    EXPECT_EQ(requests().back(), request(PARTITION_DAY, SEC_CMD_ARM_PARTITION));
    // Its expiry forgets the tag.
    toSleep();
    {
        RegistryLock registry = lockRegistry();
        reader()->lastTagSerial = kStandard.serial;
        reader()->tagValidTimer->Start(6000);
    }
    // advance() returns after none of the reader's four timers is running and the messages they
    // caused have arrived, so the serial can be read right away.
    advance(6000);
    EXPECT_EQ(reader()->lastTagSerial, 0u);

    // No tag within 6 s: the interaction ends once, back to sleep.
    key(kKeyFull);
    settle();
    ASSERT_EQ(scenario(), TR_FULL_ARM_SCENARIO);
    // The count is taken before the clock moves. One more afterwards shows that the expiry puts
    // the reader to sleep once, not twice.
    const size_t slept = capture.count("Set Sleep Scenario");
    advance(6000);
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
    EXPECT_EQ(capture.count("Set Sleep Scenario"), slept + 1);
    // The two requests are the full arming by tag and the day arming with the valid tag. The last
    // key, left without a tag, has added none.
    EXPECT_EQ(requests().size(), 2u);
}

// Each row presses a key, shows a tag and compares what this pair added to the requests, the
// reader's blocks and the messenger's events. No answer from security is played, so an accepted
// arming ends at its request.
TEST_F(TagReaderTest, AuthenticationModeTagsByKind)
{
    authenticationMode(true);
    startManager();
    struct Row {
        const char *name;
        uint8_t key;
        uint64_t tag;
        std::vector<Request> requests; // after the key's wait block
        std::vector<Block> blocks;
        std::vector<std::string> events;
    };
    // An empty list means that nothing of that kind may appear. The event of the access-only row
    // reads as 2, reader 002, user 012. Key 4 of the last row has no constant of its own, and by
    // the row's name it is the annex key.
    const Row rows[] = {
        {"full-arm-only tag arms full",
         kKeyFull,
         kFullOnly.serial,
         {request(PARTITION_FULL, SEC_CMD_ARM_PARTITION)},
         {},
         {}},
        {"access-only tag in full: green, UAC 2",
         kKeyFull,
         kAccess.serial,
         {},
         {block({{0, 5, 3, 3}})},
         {"UAC2002012"}},
        {"access-only tag in day: red", kKeyDay, kAccess.serial, {}, {block({{0, 6, 3, 3}})}, {}},
        {"unknown tag: red flash, no bad beep", kKeyFull, kUnknownTag, {}, {block({{0, 6, 1, 0}})}, {}},
        {"a standard tag cannot arm the annex", 4, kStandard.serial, {}, {block({{0, 6, 1, 0}})}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // An accepted arming leaves its scenario open and its tag valid. Without this reset the
        // next row's key could arm at once with the previous row's tag and send no wait block.
        toSleep();
        // The three collectors return everything since the start of the test, so their sizes are
        // kept here and only the tail behind them is compared.
        const size_t requestsBefore = requests().size();
        const size_t blocksBefore = blocks().size();
        const size_t eventsBefore = events().size();
        // Key and tag go out back to back, since the tag has to meet the wait that the key has
        // just opened.
        key(row.key);
        tag(row.tag);
        settle();
        const std::vector<Request> q = requests();
        EXPECT_EQ(std::vector<Request>(q.begin() + static_cast<long>(requestsBefore), q.end()), row.requests);
        const std::vector<Block> b = blocks();
        // This has to be an ASSERT: the next line indexes the first new block and would read past
        // the end if the key had sent none.
        ASSERT_GE(b.size(), blocksBefore + 1);
        EXPECT_EQ(b[blocksBefore], block({{7, 7, 6, 0}}));
        // The tail starts one block later, because the wait block has already been checked on its
        // own.
        EXPECT_EQ(std::vector<Block>(b.begin() + static_cast<long>(blocksBefore) + 1, b.end()), row.blocks);
        const std::vector<std::string> e = events();
        EXPECT_EQ(std::vector<std::string>(e.begin() + static_cast<long>(eventsBefore), e.end()), row.events);
        // A row with a request still waits for security's answer, so sleep is expected just where
        // the tag was turned down.
        if (row.requests.empty()) {
            EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
        }
    }
}

// ---- Refusals ------------------------------------------------------------------------------------

TEST_F(TagReaderTest, ATamperRefusalOpensTheForceWindowForASecondPress)
{
    startManager();
    key(kKeyFull);
    state(PARTITION_FULL, STATE_DISARM);
    // The reason decides what follows. answer() sends 20 unless told otherwise, so the refusals in
    // these tests name theirs.
    answer(PARTITION_FULL, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_TAMPER_OPEN);
    settle();
    // A refusal is shown in two places: the reader gets its bad beep and light in this block, and
    // the panel is told to beep through a separate indication to frontd.
    EXPECT_EQ(blocks(), std::vector<Block>{block({{0, 7, 6, 0}, {0, 1, 3, 3}})});
    EXPECT_EQ(indications(FRONTD_INDICATION_BAD_BEEP), 1u);
    EXPECT_TRUE(running(reader()->forceTimer));
    EXPECT_EQ(reader()->forceTimer->GetInterval(), 6000);
    // The arm scenario stays open during the window. That is how the same key can count as the
    // second press and not as a fresh arming.
    EXPECT_EQ(scenario(), TR_FULL_ARM_SCENARIO);
    // Within the window the same key sends the force command in place of the plain one, for the
    // same partition.
    key(kKeyFull);
    settle();
    EXPECT_EQ(requests(), (std::vector<Request>{request(PARTITION_FULL, SEC_CMD_ARM_PARTITION),
                                                request(PARTITION_FULL, SEC_CMD_FORCE_ARM_PARTITION)}));
    // An open zone opens the window too; nothing within it: back to sleep.
    answer(PARTITION_FULL, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN);
    settle();
    EXPECT_TRUE(running(reader()->forceTimer));
    advance(6000);
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
    EXPECT_FALSE(reader()->armSentByMe);
}

// With the automatic perimeter arming switched on, one key runs two armings in turn: full first,
// and the perimeter once full has reached its exit time. The three rounds differ in how security
// answers the second one.
TEST_F(TagReaderTest, PerimeterWithFullArmsThePerimeterAfterFull)
{
    shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm = 1;
    startManager();
    // Plays the part common to the three rounds and stops where the perimeter's request is out but
    // unanswered. It puts both partitions back to disarmed first, because an earlier round leaves
    // them in exit time.
    const auto armFullThenPerimeterRequest = [&] {
        state(PARTITION_FULL, STATE_DISARM);
        state(PARTITION_PERIMETER, STATE_DISARM);
        key(kKeyFull);
        state(PARTITION_FULL, STATE_EXIT_TIME);
        answer(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
        settle();
        EXPECT_EQ(requests().back(), request(PARTITION_PERIMETER, SEC_CMD_ARM_PARTITION));
        // The scenario must still be the full arming here, since it has to judge the perimeter's
        // answer as well.
        EXPECT_EQ(scenario(), TR_FULL_ARM_SCENARIO);
    };
    // Both accepted: the feedback and both UCUs with the perimeter's answer.
    armFullThenPerimeterRequest();
    // Full is already in exit time, yet the reader is told nothing until the perimeter is decided.
    // Feedback at this point could announce an arming that is taken back.
    EXPECT_TRUE(blocks().empty());
    state(PARTITION_PERIMETER, STATE_EXIT_TIME);
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    settle();
    EXPECT_EQ(events(),
              (std::vector<std::string>{ucu(E_ARM_ACTION_TYPE_FULL_ARM, 0), ucu(E_ARM_ACTION_TYPE_PERIMETER_ARM, 0)}));
    ASSERT_EQ(blocks().size(), 1u);
    // Compared with full alone there is one item more, {0, 3, 4, 31}, the perimeter's light. It
    // also lasts 30 + 1, although the part-arm exit delay is set to 20.
    EXPECT_EQ(blocks()[0],
              block({{0, 7, 5, 0}, {0, 1, 4, 31}, {0, 3, 4, 31}, {1, 7, 8, 30}, {0, 7, 11, 30}, {31, 7, 5, 0}}));
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);

    // The perimeter is empty while full is in exit time: full stands and is
    // reported; the panel plays no bad beep for it.
    armFullThenPerimeterRequest();
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_EMPTY_PARTITION);
    settle();
    EXPECT_TRUE(capture.contains("Keep FULL armed when PERIMETER is empty."));
    EXPECT_EQ(events().back(), ucu(E_ARM_ACTION_TYPE_FULL_ARM, 0));
    // Two events come from the first round and one from this round, the full arming. The perimeter
    // that did not arm gets none.
    EXPECT_EQ(events().size(), 3u);
    EXPECT_EQ(blocks().size(), 2u);
    EXPECT_EQ(indications(FRONTD_INDICATION_BAD_BEEP), 0u);
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);

    // Any other refusal of the perimeter disarms full again.
    armFullThenPerimeterRequest();
    answer(PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN);
    settle();
    // The last request takes full back, and the event count below stays at three, so an arming
    // that was undone is not reported.
    EXPECT_EQ(requests().back(), request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION));
    EXPECT_EQ(events().size(), 3u);
    EXPECT_EQ(indications(FRONTD_INDICATION_BAD_BEEP), 0u);
}

// ---- The dispatch of security's answers ------------------------------------------------------

// A scenario that records which answer the dispatch chose.
class RecordingScenario : public TrBaseScenario {
  public:
    using TrBaseScenario::TrBaseScenario;
    // Holds the handler's name and the partition number, such as "arm 1". It is empty when no
    // handler ran, which lets the table express "no action" as an empty string.
    std::string call;
    // Returns 0 for each handler, the same value the test expects from SecurityResponse() itself,
    // so a result other than 0 would come from the dispatch.
    int record(const std::string &what, sec_partition p)
    {
        call = what + " " + std::to_string(p);
        return 0;
    }
    int SecurityUpdateToArmResponse(TagReader &, sec_partition p) override { return record("arm", p); }
    // This handler gets no partition, so PARTITION_FULL is filled in. The table therefore expects
    // "alarm 0" even for an alarm of the day partition.
    int SecurityUpdateToAlarmResponse(TagReader &) override { return record("alarm", PARTITION_FULL); }
    int SecurityUpdateToEntryTimeResponse(TagReader &, sec_partition p) override { return record("entry", p); }
    int SecurityUpdateToExitTimeResponse(TagReader &, sec_partition p) override { return record("exit", p); }
    int SecurityUpdateToDisarmResponse(TagReader &, sec_partition p) override { return record("disarm", p); }
    int SecurityUpdateFailTamperOpenResponse(TagReader &, sec_partition p) override { return record("tamper", p); }
    int SecurityUpdateFailPartitionOpenResponse(TagReader &, sec_partition p) override { return record("open", p); }
    int SecurityUpdateFailPartitionAlreadyArmedResponse(TagReader &, sec_partition p) override
    {
        return record("alreadyArmed", p);
    }
    int SecurityUpdateFailOtherPartitionArmedResponse(TagReader &, sec_partition p) override
    {
        return record("otherArmed", p);
    }
    // The flag is worked into the recorded text, so the table can check the argument along with
    // the choice of handler.
    int SecurityUpdateFailPartitionEmptyResponse(TagReader &, sec_partition p, bool playBadBeep) override
    {
        return record(playBadBeep ? "empty+beep" : "empty", p);
    }
    int SecurityUpdateFailAlreadyDisarmedResponse(TagReader &, sec_partition p) override
    {
        return record("alreadyDisarmed", p);
    }
    int SecurityUpdateFailSosAlarmResponse(TagReader &, sec_partition p) override { return record("sos", p); }
};

TEST_F(TagReaderTest, EachStateChangeReachesItsAnswerAndRefusalsBeepOnThePanel)
{
    startManager();
    // These scenarios are not installed in the reader. The test calls their dispatch directly, and
    // what sets them apart is the id passed to the constructor, which decides whether a refusal
    // beeps on the panel.
    RecordingScenario sleep(TR_SLEEP_SCENARIO);
    RecordingScenario full(TR_FULL_ARM_SCENARIO);
    RecordingScenario day(TR_DAY_ARM_SCENARIO);
    struct Row {
        RecordingScenario *scenario;
        sec_partition partition;
        uint32_t update;
        uint32_t reason;
        std::string call; // empty: no action
        bool panelBeep;
    };
    // The beep on the panel and the flag handed to the empty-partition handler are separate
    // decisions. An empty partition beeps on the panel but records plain "empty"; a linked
    // partition that can't be armed records "empty+beep" without a beep on the panel.
    const Row rows[] = {
        {&day, PARTITION_DAY, SECURITY_UPDATE_TO_DISARM_STATE_CMD, 20, "disarm 1", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_TO_ARM_STATE_CMD, 20, "arm 1", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_TO_EXIT_STATE_CMD, 20, "exit 1", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_TO_ENTRY_STATE_CMD, 20, "entry 1", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_TO_ALARM_STATE_CMD, 20, "alarm 0", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_LINKED_ARM_STATE_CMD, 20, "", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_TAMPER_OPEN, "tamper 1", true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_IN_PARTITION_TAMPER_OPEN, "tamper 1",
         true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN, "open 1", true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_STOP_EXIT_FOR_CERTIFICATION, "open 1", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_FDN_ALREADY_ARMED, "otherArmed 1",
         true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_NOT_DISARM, "alreadyArmed 1", true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_EMPTY_PARTITION, "empty 1", true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_ALREADY_DISARM, "alreadyDisarmed 1",
         false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_CP_IN_MAINTENANCE_MODE, "", true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_DEVICE_SUPERVISORY_LOST, "empty+beep 1", true},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_CANT_ARM_LINKED_PART, "empty+beep 1", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_PANIC_IN_ALARM, "sos 1", false},
        {&day, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_CP_IN_LEARN_MODE, "", false},
        {&day, PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN, "open 3", true},
        // The full arming answers a refused perimeter itself.
        {&full, PARTITION_PERIMETER, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN, "open 3", false},
        {&full, PARTITION_FULL, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN, "open 0", true},
        // A sleeping reader never asks for the panel's bad beep.
        {&sleep, PARTITION_DAY, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_TAMPER_OPEN, "tamper 1", false},
    };
    // A running total, because indications() counts from the start of the test. It grows with each
    // row that expects a beep.
    size_t beeps = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.scenario->id()) + " partition " + std::to_string(row.partition) + " update " +
                     std::to_string(row.update) + " reason " + std::to_string(row.reason));
        row.scenario->call.clear();
        const size_t unanswered = capture.count("SecurityResponse with no action");
        // The first three words are read as partition, update and reason, in the order answer()
        // uses. The rest pads the record to 32 bytes.
        uint32_t words[8] = {row.partition, row.update, row.reason, 0, 0, 0, 0, 0};
        {
            // The dispatch runs on the test's own thread, so it needs the registry lock. The block
            // ends before settle(), which takes the lock itself.
            RegistryLock registry = lockRegistry();
            EXPECT_EQ(row.scenario->SecurityResponse(*reader(), TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, sizeof words,
                                                     reinterpret_cast<const uint8_t *>(words)),
                      0);
        }
        EXPECT_EQ(row.scenario->call, row.call);
        // An update without a handler must leave its line in the log, and one with a handler must
        // not, so the count is compared in both cases.
        EXPECT_EQ(capture.count("SecurityResponse with no action"), unanswered + (row.call.empty() ? 1 : 0));
        beeps += row.panelBeep ? 1 : 0;
        settle();
        // Compared after each row, so that a beep too many or too few is reported under the trace
        // of the row that caused it.
        EXPECT_EQ(indications(FRONTD_INDICATION_BAD_BEEP), beeps);
    }
    // A record too short for its three words, or of a partition that does
    // not exist, changes nothing.
    uint32_t bad[8] = {12, SECURITY_UPDATE_TO_ARM_STATE_CMD, 20, 0, 0, 0, 0, 0};
    RegistryLock registry = lockRegistry();
    day.call.clear();
    // Eight bytes hold just two of the three words, so the reason is cut off.
    day.SecurityResponse(*reader(), TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, 8, reinterpret_cast<uint8_t *>(bad));
    // This record has its full 32 bytes, so its length can't be what rejects it. Partition 12 has
    // to be.
    day.SecurityResponse(*reader(), TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, sizeof bad,
                         reinterpret_cast<uint8_t *>(bad));
    EXPECT_TRUE(day.call.empty());
}

// ---- Disarm by tag ---------------------------------------------------------------------------------

TEST_F(TagDisarmTest, WhatATagDisarmsAndHowTheReaderAnswers)
{
    startManager();
    using Answer = std::array<uint32_t, 3>; // partition, update code, fail reason
    const Block goodDisarm = block({{0, 7, 5, 0}, {0, 5, 3, 3}});
    const Request safety = request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION);
    // Three words of four bytes, low byte first: 0, the perimeter partition and lock 1. The first
    // row expects them, because the linked lock's door belongs to the perimeter alone.
    const std::vector<uint8_t> unlockPerimeter = {0, 0, 0, 0, PARTITION_PERIMETER, 0, 0, 0, kLock, 0, 0, 0};
    struct Row {
        const char *name;
        bool authentication;
        TagUser user;
        // Sets the partitions as the tag will find them. It runs after disarmAll(), so a row names
        // just those that are not disarmed.
        std::function<void()> arrange;
        std::vector<Request> requests;
        std::vector<Answer> answers;
        std::vector<Block> blocks;
        std::vector<std::string> events;
        std::vector<std::vector<uint8_t>> doorCommands; // command 79
        size_t sirenStops;
        size_t doorUnlocks; // by the reader itself
    };
    const Row rows[] = {
        {"full and perimeter armed: one disarm of all, two answers",
         true,
         kStandard,
         [&] {
             // With two partitions armed the reader sends a single SEC_CMD_DISARM with
             // MAX_PARTITION_ID in place of a partition. A single armed partition gets
             // SEC_CMD_DISARM_PARTITION with its own number. The two answers still lead to one
             // block for the reader, but to an event each: action 6 for full and 7 for the
             // perimeter, both with reader 002 and user 010.
             state(PARTITION_FULL, STATE_ARM);
             state(PARTITION_PERIMETER, STATE_ARM);
         },
         {safety, request(MAX_PARTITION_ID, SEC_CMD_DISARM)},
         {{PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD, 20},
          {PARTITION_PERIMETER, SECURITY_UPDATE_TO_DISARM_STATE_CMD, 20}},
         {goodDisarm},
         {"UCU61002010", "UCU71002010"},
         {unlockPerimeter},
         0,
         0},
        {"only day armed, free mode",
         false,
         kStandard,
         [&] { state(PARTITION_DAY, STATE_ARM); },
         {safety, request(PARTITION_DAY, SEC_CMD_DISARM_PARTITION)},
         {{PARTITION_DAY, SECURITY_UPDATE_TO_DISARM_STATE_CMD, 20}},
         {goodDisarm},
         {"UCU61002010"},
         {},
         0,
         0},
        {"perimeter user, nothing armed: the door opens",
         true,
         kPerimeterUser,
         [] {},
         {},
         {},
         {block({{0, 5, 1, 0}})},
         {},
         {},
         1,
         1},
        {"annex user: always asked, already disarmed",
         false,
         kAnnexUser,
         [] {},
         {request(PARTITION_ANNEX, SEC_CMD_DISARM_PARTITION)},
         {{PARTITION_ANNEX, SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_ALREADY_DISARM}},
         {block({{0, 5, 1, 0}})},
         {},
         {},
         0,
         0},
        {"full-arm-only tag, nothing armed: green",
         false,
         kFullOnly,
         [] {},
         {},
         {},
         {block({{0, 5, 3, 3}})},
         {},
         {},
         0,
         0},
        {"full-arm-only tag, full armed: red",
         false,
         kFullOnly,
         [&] { state(PARTITION_FULL, STATE_ARM); },
         {},
         {},
         {block({{0, 6, 3, 3}})},
         {},
         {},
         0,
         0},
        {"panic alarm: safety, panic, alarm cancelled",
         false,
         kStandard,
         [&] {
             // Full is armed while panic is in alarm, so both are requested after the safety
             // partition. Security answers panic with the armed state and not with disarm, and the
             // row still expects the good feedback. The cancel event ends in 000, not in the
             // user's 010.
             state(PARTITION_FULL, STATE_ARM);
             state(PARTITION_PANIC, STATE_ALARM);
         },
         {safety, request(PARTITION_PANIC, SEC_CMD_DISARM_PARTITION),
          request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION)},
         {{PARTITION_FULL, SECURITY_UPDATE_TO_DISARM_STATE_CMD, 20},
          {PARTITION_PANIC, SECURITY_UPDATE_TO_ARM_STATE_CMD, 20}},
         {goodDisarm},
         {"UCC11002000", "UCU61002010"},
         {},
         0,
         0},
        {"24 hours armed after an alarm: flag cleared, both feedbacks",
         false,
         kStandard,
         [&] {
             // Here the request for the 24-hour partition comes before the one for safety. The row
             // plays no answer from security, so both blocks must come from handling the tag
             // itself.
             state(PARTITION_24_HOURS, STATE_ARM);
             shm->controlPanelStatus.partitions[PARTITION_24_HOURS].armedAfterAlarm = 1;
         },
         {request(PARTITION_24_HOURS, SEC_CMD_DISARM_PARTITION), safety},
         {},
         {block({{0, 6, 1, 0}}), goodDisarm},
         {},
         {},
         1,
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The states and the armed-after-alarm flags of the previous row must be gone before this
        // row arranges its own.
        disarmAll();
        authenticationMode(row.authentication);
        // The baselines are taken before the tag is sent, so that each check below sees just what
        // this row added.
        const size_t requestsBefore = requests().size();
        const size_t blocksBefore = blocks().size();
        const size_t eventsBefore = events().size();
        const size_t doorBefore = published("Process/DEVICE_MANAGER", PERIPHD_TAGREADER_SET_DANALOCK_MODE).size();
        const size_t sirensBefore = published("Multicast/SIRENS_TOPIC", 1).size();
        const size_t unlocksBefore = unlocks();
        row.arrange();
        // The rows can follow each other at once, even with the same tag, because SetUp() leaves
        // the blocking period at 15, for which no block timer is started.
        tag(row.user.serial);
        settle();
        // The requests are read after settle() and before the partitions are reset. The reader
        // picks what to disarm from the states it finds, so an earlier reset could leave it
        // nothing to disarm.
        const std::vector<Request> q = requests();
        EXPECT_EQ(std::vector<Request>(q.begin() + static_cast<long>(requestsBefore), q.end()), row.requests);
        disarmAll(); // as security leaves the panel once it answered
        for (const Answer &a : row.answers) {
            answer(static_cast<sec_partition>(a[0]), a[1], a[2]);
        }
        settle();
        const std::vector<Block> b = blocks();
        EXPECT_EQ(std::vector<Block>(b.begin() + static_cast<long>(blocksBefore), b.end()), row.blocks);
        const std::vector<std::string> e = events();
        EXPECT_EQ(std::vector<std::string>(e.begin() + static_cast<long>(eventsBefore), e.end()), row.events);
        // This local list hides the member of the same name, the door's device id, for the rest of
        // the loop body.
        const auto door = published("Process/DEVICE_MANAGER", PERIPHD_TAGREADER_SET_DANALOCK_MODE);
        EXPECT_EQ(std::vector<std::vector<uint8_t>>(door.begin() + static_cast<long>(doorBefore), door.end()),
                  row.doorCommands);
        EXPECT_EQ(published("Multicast/SIRENS_TOPIC", 1).size() - sirensBefore, row.sirenStops);
        EXPECT_EQ(unlocks() - unlocksBefore, row.doorUnlocks);
        // Holds for each row, including the one without an answer, so the next row starts from
        // sleep without a call to toSleep().
        EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
    }
    // The panic's alarm was reported cancelled to the back-end module.
    EXPECT_EQ(published("Process/JsonProtocol", 112), (std::vector<std::vector<uint8_t>>{{PARTITION_PANIC, 0, 0, 0}}));
}

// Runs the same tag three times: once to start the block, once within it and once after it with
// the period set to 15. One request more at the end shows that the second read was dropped and not
// merely delayed.
TEST_F(TagDisarmTest, ATagBlocksTheReaderFor1200MsUnlessThePeriodIs15)
{
    shm->panelParameters.panel_efmLq5_tagBlockingPeriod = 30;
    startManager();
    tag(kStandard.serial);
    settle();
    EXPECT_TRUE(running(reader()->tagBlockTimer));
    // The interval is 1200 ms although the period is set to 30, so the setting is not simply used
    // as the length of the block.
    EXPECT_EQ(reader()->tagBlockTimer->GetInterval(), 1200);
    // A tag within the period is not taken.
    const size_t before = requests().size();
    tag(kStandard.serial);
    settle();
    EXPECT_EQ(requests().size(), before);
    EXPECT_TRUE(capture.contains("TR: TAG BLOCKED !!!"));
    // Ends the block by stepping the clock. advance() waits for the timer to stop, so the next tag
    // can't meet the tail of the block.
    advance(1200);
    shm->panelParameters.panel_efmLq5_tagBlockingPeriod = 15;
    tag(kStandard.serial);
    settle();
    EXPECT_EQ(requests().size(), before + 1);
    EXPECT_FALSE(running(reader()->tagBlockTimer));
}

// ---- The reader's messages ----------------------------------------------------------------------

struct RecordingRsu : DeviceRsu {
    // Lets each update start, so whether one begins depends on the reader's own conditions.
    int canStartRsu(Device *) override { return RSU_CONTINUE; }
    // Notes the call in the journal and leaves the update's state machine alone, so no update
    // really runs.
    void sendRfMessageToRsuSM(DeviceRsuStateSystem *, Device *d, mdl_ovar_msg_type *m) override
    {
        Journal::get().add("rsu " + std::to_string(d->getGlobalId()) + " op " + std::to_string(m->opcode));
    }
};

// Follows the stored sequence number: 5 is accepted after 4, a second 5 is refused, and a damaged
// 6 is refused without being stored.
TEST_F(TagReaderTest, EncipheredMessagesStoreTheirNumberAndFailuresAreDropped)
{
    RecordingRsu rsu;
    // The instance is a local object of this test, so the pointer has to be cleared before the
    // test returns. Otherwise it would dangle in later tests.
    DeviceRsu::setInstance(&rsu);
    shm->Devices[readerId].status._rsuRequired = 1; // a key or tag message starts the update
    startManager();
    // Builds a real key press, enciphers it with the reader's serial and the given number, and
    // then sets the sub-opcode to 2 again, so that the message still counts as a key whatever the
    // cipher call left there.
    const auto enciphered = [&](uint32_t sequence) {
        mdl_ovar_msg_type m = message(2, {kKeyFull, 1});
        EXPECT_EQ(ovar1DeviceEncryption(&m, sequence, kReaderSerial), 0u);
        m.subOpcode = 2;
        return m;
    };
    // The stored number is the last one accepted, so 5 is the next fresh one.
    shm->Devices[readerId].lastSequenceNumber = 4;
    send(enciphered(5));
    settle();
    EXPECT_EQ(requests(), std::vector<Request>{request(PARTITION_FULL, SEC_CMD_ARM_PARTITION)});
    EXPECT_EQ(shm->Devices[readerId].lastSequenceNumber, 5u);
    EXPECT_EQ(Journal::get().count("rsu " + std::to_string(kReaderGlobalId) + " op 6"), 1u);
    // The accepted key left the full arming open. The reader goes back to sleep so that a message
    // wrongly let through would show as a new scenario and request.
    toSleep();

    // A number already used (a replay) and a forged payload are dropped:
    // no scenario, no configuration, no update.
    const size_t configurations = capture.count("Send Configuration to LQ5");
    send(enciphered(5));
    // Its number 6 would be accepted, so the changed bit in the payload is the one reason for the
    // drop.
    mdl_ovar_msg_type forged = enciphered(6);
    forged.payload[3] ^= 0x40;
    send(forged);
    settle();
    EXPECT_EQ(capture.count("Failed to decrypt LQ5 message"), 2u);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(capture.count("Send Configuration to LQ5"), configurations);
    EXPECT_EQ(Journal::get().countPrefix("rsu "), 1u);
    // The number of the forged message must not be stored. If it were, the reader's genuine
    // message 6 would then be refused as already used.
    EXPECT_EQ(shm->Devices[readerId].lastSequenceNumber, 5u);

    // Only key and tag messages start an update, and only when one is due.
    mdl_ovar_msg_type other = message(99, {1});
    mdl_ovar_msg_type keyMessage = message(2, {kKeyReset, 1});
    RegistryLock registry = lockRegistry();
    // 5 is the result when no update is started. RSU_CONTINUE in the next check is what
    // RecordingRsu returned, which proves that it was asked.
    EXPECT_EQ(reader()->StartLq5Rsu(&other), 5);
    EXPECT_EQ(reader()->StartLq5Rsu(&keyMessage), RSU_CONTINUE);
    shm->Devices[readerId].status._rsuRequired = 0;
    EXPECT_EQ(reader()->StartLq5Rsu(&keyMessage), 5);
    DeviceRsu::setInstance(nullptr);
}

// Goes from the record format to whole messages: first the parser alone, then a short tag, keys
// without effect, and cloned tags. The event and block lists keep growing, so the later checks
// count on top of the earlier ones.
TEST_F(TagReaderTest, KeysTagsAndClonesAsTheReaderSendsThem)
{
    startManager();
    // Tag records: an 8-byte and a 4-byte UID; too short to hold them.
    uint64_t serial = 0;
    // A record is a length byte, a zero byte and the UID with its highest byte first. The length
    // counts the whole record: 2 + 8 = 10 here and 2 + 4 = 6 for the short UID.
    EXPECT_TRUE(Lq5::ExtractTagSerialNumber(uidRecord(kStandard.serial).data(), 10, serial));
    EXPECT_EQ(serial, kStandard.serial);
    EXPECT_TRUE(Lq5::ExtractTagSerialNumber(uidRecord(kShortUid.serial, false).data(), 6, serial));
    EXPECT_EQ(serial, kShortUid.serial);
    // One byte less than the record claims must be refused, or the last byte of the UID would be
    // read from behind the buffer. The same holds for 5 of 6 bytes below.
    EXPECT_FALSE(Lq5::ExtractTagSerialNumber(uidRecord(kStandard.serial).data(), 9, serial));
    EXPECT_FALSE(Lq5::ExtractTagSerialNumber(uidRecord(kShortUid.serial, false).data(), 5, serial));
    EXPECT_FALSE(Lq5::ExtractTagSerialNumber(nullptr, 0, serial));
    tag(kShortUid.serial, false);
    settle();
    EXPECT_EQ(reader()->lastTagSerial, kShortUid.serial);
    // The stored length is the record's 6, not the 4 bytes of the UID.
    EXPECT_EQ(reader()->lastTagUidLength, 6);
    // With nothing armed, a standard user's tag still asks for the safety partition to be
    // disarmed, and for nothing else.
    EXPECT_EQ(requests(), std::vector<Request>{request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION)});

    // The manual reset, a key without a function and one whose function has
    // no scenario (the door lock) change nothing; the configuration follows.
    for (uint32_t function : std::vector<uint32_t>{TR_BUTTON_NONE, TR_BUTTON_DOOR_LOCK, TR_BUTTON_RF_OUTPUT, 42}) {
        shm->TagReaders[kReader].tagReaders_lq5_center = function;
        // Four functions with three codes make twelve presses. The function is set for the center
        // key, while 15 is the reset and 99 is no key of the reader.
        for (uint8_t code : {kKeyReset, kKeyCenter, uint8_t{99}}) {
            SCOPED_TRACE(std::to_string(function) + " key " + std::to_string(code));
            const size_t configurations = capture.count("Send Configuration to LQ5");
            key(code);
            settle();
            EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
            EXPECT_EQ(reader()->lastButton, 0);
            // Exactly one configuration is expected for each press, hence a fresh count inside the
            // loop.
            EXPECT_EQ(capture.count("Send Configuration to LQ5"), configurations + 1);
        }
    }
    // Not while the panel is armed or in alarm.
    const size_t configurations = capture.count("Send Configuration to LQ5");
    state(PARTITION_DAY, STATE_ARM);
    key(kKeyReset);
    state(PARTITION_DAY, STATE_DISARM);
    state(PARTITION_24_HOURS, STATE_ALARM);
    key(kKeyReset);
    settle();
    // Neither press may add a configuration: the first comes with a partition armed, the second
    // with one in alarm.
    EXPECT_EQ(capture.count("Send Configuration to LQ5"), configurations);
    state(PARTITION_24_HOURS, STATE_DISARM);

    // A cloned tag: bad beep and red flash, SRC with the scenario's code
    // (asleep: the tag scenario's, here disarming full).
    const size_t blocksBefore = blocks().size();
    state(PARTITION_FULL, STATE_ARM);
    clone(kStandard.serial);
    settle();
    EXPECT_EQ(blocks().back(), block({{0, 7, 6, 0}, {0, 6, 1, 0}}));
    // The text reads as scenario code 6, reader 002 and user 010. The clone during the full arming
    // below gives code 1 in the same place.
    EXPECT_EQ(events().back(), "SRC6002010");
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);
    state(PARTITION_FULL, STATE_DISARM);
    key(kKeyFull);
    clone(kStandard.serial);
    // The unknown tag has no user. Three clone reports therefore give three blocks but just two
    // SRC events.
    clone(kUnknownTag);
    settle();
    EXPECT_EQ(events(), (std::vector<std::string>{"SRC6002010", "SRC1002010"}));
    EXPECT_EQ(blocks().size(), blocksBefore + 3);
}

// A second press of the same key means different things by state: after a refusal it forces the
// arming, but while a tag is awaited it begins the wait afresh, with a new wait block and no
// request to security.
TEST_F(TagReaderTest, TheSameKeyWhileATagIsAwaitedStartsAgain)
{
    authenticationMode(true);
    startManager();
    key(kKeyFull);
    key(kKeyFull);
    settle();
    EXPECT_EQ(capture.count("first button Press"), 2u);
    EXPECT_EQ(blocks(), (std::vector<Block>{block({{7, 7, 6, 0}}), block({{7, 7, 6, 0}})}));
    EXPECT_TRUE(requests().empty());
    // The wait is still open after the second press, so a tag could now complete the arming.
    EXPECT_TRUE(running(reader()->waitTagPresentTimer));
}

TEST_F(TagReaderTest, ReceiverOpenTimes)
{
    startManager();
    // The time is handed in, and the call may raise it. A key turns 0 into 2 and an enciphered tag
    // turns 1 into 2, but the clone report keeps its 3. With minor version 6 the result is 15,
    // whether a configuration is pending or not.
    struct Row {
        const char *name;
        uint8_t minor; // version 6.minor: above 5 handles secure tags
        uint8_t opcode;
        uint8_t subOpcode;
        uint32_t pending; // the configuration-update word
        bool armed;
        uint8_t before;
        uint8_t after;
    };
    const Row rows[] = {
        {"a key waits for its feedback", 0, 5, 2, 0, false, 0, 2},
        {"an enciphered tag too", 0, 0xFE, 3, 0, false, 1, 2},
        {"a clone report", 0, 0xFE, 12, 0, false, 3, 3},
        {"another message without a configuration", 0, 5, 16, 0, false, 0, 0},
        {"a pending configuration", 0, 5, 16, 0x10, false, 0, 2},
        {"not while armed", 0, 5, 16, 0x10, true, 0, 0},
        {"a secure-tag reader", 6, 5, 16, 0, false, 0, 15},
        {"a secure-tag reader's configuration", 6, 5, 16, 0x10, false, 0, 15},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp() stores main version 6 and this line adds the minor one, so the rows compare 6.0
        // with 6.6.
        shm->Devices[readerId].constData.CD_softwareSubVersion = row.minor;
        shm->Devices[readerId].status._configurationUpdateRequired = row.pending;
        state(PARTITION_NIGHT, row.armed ? STATE_ARM : STATE_DISARM);
        mdl_ovar_msg_type m = message(row.subOpcode, {});
        m.opcode = row.opcode;
        uint8_t rxOpen = row.before;
        // Declared inside the loop body, so the lock is released at the end of each row.
        RegistryLock registry = lockRegistry();
        reader()->GetOpenRxTimeAccordingToRfMessage(rxOpen, &m);
        EXPECT_EQ(rxOpen, row.after);
    }
}

// ---- The tag reader base ------------------------------------------------------------------------

TEST_F(TagReaderTest, LearningCommandsTamperEventsAndANewReadersTamper)
{
    startManager();
    // Command 30 outside tag learning does nothing; 26 enters it, 30 ends it.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_EXIT_TAG_LEARNING, std::vector<uint8_t>(12, 0));
    // settle() makes the negative check below meaningful: by then the command has been handled, so
    // a missing log line means that it had no effect.
    settle();
    EXPECT_FALSE(capture.contains("Exit Learning Mode"));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_ENTER_TAG_LEARNING, std::vector<uint8_t>(202, 0));
    settle();
    EXPECT_EQ(scenario(), TR_TAG_LEARNING_SCENARIO);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_EXIT_TAG_LEARNING, std::vector<uint8_t>(12, 0));
    settle();
    EXPECT_TRUE(capture.contains("Lq5 #2: Exit Learning Mode"));
    EXPECT_EQ(scenario(), TR_SLEEP_SCENARIO);

    // Only a tamper opening of a reader in a partition that is not
    // disarmed, its zone not bypassed, is a security event.
    struct Row {
        sec_cmd command;
        dev_mgmt_ovar_events_enum event;
        sec_state state;
        uint8_t bypass;
        bool security;
    };
    // The first two rows are the positive cases. Each of the other four changes one condition of
    // the first row: the tamper closes, the partition is disarmed, the zone is bypassed, or the
    // command is a different one.
    const Row rows[] = {
        {SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, STATE_ARM, 0, true},
        {SEC_TAMPER_EVENT, FRONT_TAMPER_OPEN_EVENT, STATE_EXIT_TIME, 0, true},
        {SEC_TAMPER_EVENT, BACK_TAMPER_CLOSE_EVENT, STATE_ARM, 0, false},
        {SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, STATE_DISARM, 0, false},
        {SEC_TAMPER_EVENT, BACK_TAMPER_OPEN_EVENT, STATE_ARM, 1, false},
        {MAX_SEC_CMD, BACK_TAMPER_OPEN_EVENT, STATE_ARM, 0, false},
    };
    // Held over the table and the status checks, and released by hand further down, because
    // settle() has to take the lock.
    RegistryLock registry = lockRegistry();
    for (const Row &row : rows) {
        shm->TagReaders[kReader].tagReaders_lq5_bypass = row.bypass;
        devicePartitionInformation_t info;
        info.state = row.state;
        // Starts with a value other than the expected one, so the check for DEVICE_DETECTION_NONE
        // proves that the call wrote the result.
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_SRT_2;
        EXPECT_EQ(reader()->IsThisSecurityEvent(row.command, row.event, info, kind), row.security)
            << row.event << " state " << row.state << " bypass " << int(row.bypass);
        EXPECT_EQ(kind, DEVICE_DETECTION_NONE);
    }
    shm->TagReaders[kReader].tagReaders_lq5_bypass = 0;
    // The opening sets the summary bit and the closing clears it, which shows that the summary
    // follows the event in both directions.
    reader()->SetDeviceStatusBits(BACK_TAMPER_OPEN_EVENT);
    EXPECT_EQ(shm->Devices[readerId].status._tamperSummary, 1);
    reader()->SetDeviceStatusBits(BACK_TAMPER_CLOSE_EVENT);
    EXPECT_EQ(shm->Devices[readerId].status._tamperSummary, 0);

    // A reader made while its row shows the back tamper open has frontd
    // refresh its tamper indication; every reader stores revision 3.
    shm->Devices[readerId].status._tamperBack = 1;
    // The lower right key is put on the annex on purpose, so that the constructor's change back to
    // the perimeter arming becomes visible.
    shm->TagReaders[kReader].tagReaders_lq5_lowerRight = TR_BUTTON_ANNEX_ARM;
    // Counts the refreshes with two zero bytes of data, so that refreshes with other contents
    // don't disturb the comparison.
    const auto refreshes = [&] {
        size_t n = 0;
        for (const auto &r : spy->recordsOn("Process/FRONTD_TOPIC")) {
            n += r.command == FRONTD_STATUS_REFRESH && r.data == std::vector<uint8_t>{0, 0};
        }
        return n;
    };
    registry.unlock();
    settle();
    // Taken after settle(), when earlier refreshes have reached the spy. One more later on can
    // then be put down to the new reader.
    const size_t before = refreshes();
    {
        RegistryLock again = lockRegistry();
        // A second object for the same row of the tables. The test needs just its constructor's
        // effect on shared memory and on frontd, so the object goes away at the end of the block.
        Lq5 fresh(kReader);
        EXPECT_EQ(fresh.currentScenario, &Lq5::sleepScenario);
    }
    EXPECT_EQ(shm->TagReaders[kReader].tagReaders_lq5_revision, 3);
    EXPECT_EQ(shm->TagReaders[kReader].tagReaders_lq5_lowerRight, TR_BUTTON_PERIMETER_ARM);
    settle();
    EXPECT_EQ(refreshes(), before + 1);
}

// ---- The blocking period ----------------------------------------------------------------------------

TEST_F(TagReaderTest, ATagInAnArmScenarioOutsideAuthenticationDisarmsDespiteTheBlockingPeriod)
{
    // The period is 30, a value for which a tag read in sleep does start the block timer.
    shm->panelParameters.panel_efmLq5_tagBlockingPeriod = 30;
    startManager();
    key(kKeyFull);
    state(PARTITION_FULL, STATE_ARM);
    tag(kStandard.serial);
    settle();
    // The tag first asks for safety and then for full, the same order as when it wakes a sleeping
    // reader.
    EXPECT_EQ(requests(), (std::vector<Request>{request(PARTITION_FULL, SEC_CMD_ARM_PARTITION),
                                                request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION),
                                                request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION)}));
    // Security has not answered the disarm, so the reader is still in the tag scenario that took
    // over from the arming.
    EXPECT_EQ(scenario(), TR_TAG_SCENARIO);
}

// Shows the tag in both roles, first to arm in authentication mode and then to disarm from sleep.
// With a period of 0 the first read must not start the timer, and the second must get through
// without the clock being moved.
TEST_F(TagReaderTest, ABlockingPeriodOfNoTimeBlocksNothing)
{
    shm->panelParameters.panel_efmLq5_tagBlockingPeriod = 0;
    authenticationMode(true);
    startManager();
    key(kKeyFull);
    tag(kStandard.serial);
    settle();
    EXPECT_FALSE(running(reader()->tagBlockTimer));
    // Ends the arming that is still waiting for security, so the next tag is taken as a new one
    // and not as part of that arming.
    toSleep();
    tag(kStandard.serial);
    settle();
    EXPECT_FALSE(capture.contains("TR: TAG BLOCKED !!!"));
    // The request for the safety partition is the positive proof that the second tag was handled.
    // The missing log line alone would not show that.
    EXPECT_EQ(requests().back(), request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION));
}

} // namespace
