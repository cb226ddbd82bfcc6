// The Lq5 reader of the old protocol on the tag readers' bench
// (periphd_tag_reader.h): raw keys and tags in, the panel's short replies,
// requests to security and user events out.
#include "periphd_tag_reader.h"
#include "tag_readers/Lq5Old.h"

using namespace periphdtest;
using namespace tagreadertest;

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the tag reader's old-protocol class from the radio side and checks what leaves the panel:
// replies to the reader, requests to security, user events and log lines. SetUp() prepares shared
// memory, lets beforeStart() add to it, then starts the manager. A test sends keys or tags with
// oldMessage() and oldTag(), calls settle(), and reads back what was recorded; answerFull() plays
// security's answer. The records of replies and requests grow over the whole test, so later checks
// compare totals. Security is not running here, so a test must change partition states itself with
// state().
class Lq5OldTest : public TagReaderTest {
  protected:
    void SetUp() override
    {
        TagReaderTest::SetUp();
        // At rest: the 24-hour and panic partitions armed, the others disarmed.
        state(PARTITION_24_HOURS, STATE_ARM);
        state(PARTITION_PANIC, STATE_ARM);
        // The version goes into shared memory before startManager(), together with whatever
        // beforeStart() adds, so that the device found below is an Lq5_Ovar1Old.
        shm->Devices[readerId].constData.CD_softwareVersion = 3; // the old protocol
        beforeStart();
        startManager();
        // A fatal failure in SetUp() makes gtest skip the test body, so the tests may use old()
        // without a null check.
        ASSERT_NE(old(), nullptr);
    }
    // Runs after the reader is set up and before the manager starts; a fixture that needs more
    // devices learns them here.
    virtual void beforeStart() {}
    Lq5_Ovar1Old *old() { return device<Lq5_Ovar1Old>(kReader, kLq5); }

    /* A message of the reader in the old protocol. */
    void oldMessage(uint8_t type, const Bytes &payload = {}, uint32_t protocol = MDL_OVAR1_OLD, uint8_t sub = 0)
    {
        // The increment gives each message its own number, even when the same key is sent twice.
        mdl_ovar_msg_type m = ovar1Message(kReader, kLq5, kReaderSerial, type, sub, ++number);
        m.protocol = protocol;
        // The payload must fit in m.payload, as nothing checks its size here; the longest one sent
        // by these tests is the 13 bytes of tagPayload().
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        send(m);
    }
    /* The tag payload: two bytes, the UID, one more byte, the CRC of those nine. */
    static Bytes tagPayload(uint64_t serial, bool goodCrc = true)
    {
        Bytes p = {0, 0};
        // Most significant byte first: serial 0x1122334455667788 puts 0x11 at index 2 and 0x88 at
        // index 9.
        for (int i = 7; i >= 0; --i) {
            p.push_back(static_cast<uint8_t>(serial >> (8 * i)));
        }
        p.push_back(0x5A);
        // Starts at index 2 and runs through index 10, so the two leading bytes are left out and
        // the byte after the UID is covered.
        uint16_t crc = Lq5_Ovar1Old::getTagSerialNumberCRC16(p.data() + 2, 9);
        if (!goodCrc) {
            // Flipping one bit of the computed value guarantees a mismatch whatever the serial is.
            crc ^= 1;
        }
        // High byte first, at index 11, then the low byte at index 12: a CRC of 0x29B1 would go
        // out as 29 B1.
        p.push_back(static_cast<uint8_t>(crc >> 8));
        p.push_back(static_cast<uint8_t>(crc));
        return p;
    }
    void oldTag(uint64_t serial, bool goodCrc = true)
    {
        oldMessage(Lq5_Ovar1Old::TAG_8_BYTE_PRESENT, tagPayload(serial, goodCrc));
    }
    /* The panel's old-protocol replies of a type: their payloads. */
    std::vector<Bytes> replies(uint8_t type)
    {
        std::vector<Bytes> out;
        // Searches everything the peer has received since the test began, so replies of earlier
        // steps come first in the result.
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), type, 0)) {
            if (m.rfId == kReader && m.protocol == MDL_OVAR1_OLD) {
                out.emplace_back(m.payload, m.payload + m.payloadLength);
            }
        }
        return out;
    }
    /* The receiver times of the panel's handshakes to the reader. */
    std::vector<uint8_t> handshakes()
    {
        std::vector<uint8_t> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received())) {
            // A handshake counts in either form: opcode 1 of the old protocol, or opcode 6 with
            // sub-opcode 2 of the newer one.
            if (m.rfId == kReader && ((m.protocol == MDL_OVAR1_OLD && m.opcode == 1) ||
                                      (m.protocol == MDL_OVAR1 && m.opcode == 6 && m.subOpcode == 2))) {
                out.push_back(m.openRxTime);
            }
        }
        return out;
    }
    // Builds the expected 13 bytes: two of 0xFF, the serial with its highest byte first, then the
    // state, the alarm flag and the last byte at index 12.
    static Bytes tagReply(uint64_t serial, uint8_t state, uint8_t alarm, uint8_t byte12)
    {
        Bytes r = {0xFF, 0xFF};
        for (int i = 7; i >= 0; --i) {
            r.push_back(static_cast<uint8_t>(serial >> (8 * i)));
        }
        r.insert(r.end(), {state, alarm, byte12});
        return r;
    }
    static Request arm(uint32_t partition, uint32_t cmd, uint32_t exitTime = 0)
    {
        Request r = request(partition, cmd);
        r[3] = exitTime;
        return r;
    }
    // Multicasts a state update for the full partition as if security had sent it. It does not
    // touch the state in shared memory, so a test that needs both calls state() first.
    void answerFull(uint32_t update, uint32_t reason = 20, uint32_t exitTime = 0)
    {
        // The message has its full fixed size; the eight words fill the first 32 bytes and the
        // rest stays zero.
        std::vector<uint8_t> data(SEC_MQTT_OUTPUT_MSG_SIZE, 0);
        const uint32_t words[8] = {PARTITION_FULL, update, reason, 0, exitTime, MAX_PARTITION_ID, 0, 20};
        std::memcpy(data.data(), words, sizeof words);
        command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, SECURITY_SEND_EVENT_FROM_SECURITY_MANAGER, data);
    }
    // Moves the board's clock instead of sleeping. A failing assertion leaves only this helper;
    // the calling test goes on.
    void step(uint64_t ms) { ASSERT_EQ(board_timeAdvance(ms), 0); }
};

TEST(Lq5OldCrc, CcittFalseOfTheCheckString)
{
    const char *check = "123456789";
    // 0x29B1 is the published check value of this CRC variant for the digits 1 to 9.
    EXPECT_EQ(Lq5_Ovar1Old::getTagSerialNumberCRC16(reinterpret_cast<const uint8_t *>(check), 9), 0x29B1);
    // With no bytes to process the initial value 0xFFFF comes back, and the null pointer is not
    // read.
    EXPECT_EQ(Lq5_Ovar1Old::getTagSerialNumberCRC16(nullptr, 0), 0xFFFF);
}

TEST_F(Lq5OldTest, FreeModeKeyArmsAndTheExitTimeIsAnswered)
{
    EXPECT_EQ(std::string(old()->className()), "Lq5_Ovar1Old");
    oldMessage(Lq5_Ovar1Old::TR_LEFT_BUTTON_CMD);
    settle();
    EXPECT_EQ(requests(), std::vector<Request>{arm(PARTITION_FULL, SEC_CMD_ARM_PARTITION)});
    // Receiver time 1 goes with a key that led to a request; the refused key of the next test gets
    // 0.
    EXPECT_EQ(handshakes(), std::vector<uint8_t>{1});
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 10);
    EXPECT_EQ(indications(12), 1u);

    answerFull(SECURITY_UPDATE_TO_EXIT_STATE_CMD, 20, 30);
    settle();
    // The first byte is the exit time of 30 that answerFull() passed in.
    EXPECT_EQ(replies(Lq5_Ovar1Old::TR_REQ_APRV_MASTER), std::vector<Bytes>{Bytes({30, 1, 0})});
    EXPECT_EQ(events(), std::vector<std::string>{ucu(E_ARM_ACTION_TYPE_FULL_ARM, 0)}); // no tag user
    EXPECT_EQ(old()->picState, Lq5_Ovar1Old::LQ5_PIC_EXIT_TIME);
}

TEST_F(Lq5OldTest, AuthenticationModeArmsWithinFiveSecondsOfATagAndForceArmsAfterAnOpenZone)
{
    authenticationMode(true);
    // A key alone arms nothing.
    oldMessage(Lq5_Ovar1Old::TR_LEFT_BUTTON_CMD);
    settle();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(handshakes(), std::vector<uint8_t>{0});

    // A tag (nothing to disarm: the unset reply), then the key within 5 s.
    oldTag(kStandard.serial);
    settle();
    ASSERT_EQ(replies(Lq5_Ovar1Old::TAG_8_BYTE_UNSET_APRV).size(), 1u);
    EXPECT_EQ(replies(Lq5_Ovar1Old::TAG_8_BYTE_UNSET_APRV)[0], tagReply(kStandard.serial, 2, 0, 1));
    // The tag itself may have led to requests, so their number is kept as the base for the counts
    // below.
    const size_t disarms = requests().size(); // a disarm on disarm
    // 4 s is inside the five-second window that the tag opened.
    step(4000);
    oldMessage(Lq5_Ovar1Old::TR_LEFT_BUTTON_CMD);
    settle();
    ASSERT_EQ(requests().size(), disarms + 1);
    EXPECT_EQ(requests().back(), arm(PARTITION_FULL, SEC_CMD_ARM_PARTITION));
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 2);
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorId, static_cast<uint32_t>(kStandard.id));

    // An open zone refuses it: not approved with the zone bit, bad beep, force option.
    answerFull(SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_RFD_OPEN);
    settle();
    // The middle byte 2 marks the open zone; a refusal without that cause, as for the master
    // user's tag, has 0 there.
    EXPECT_EQ(replies(Lq5_Ovar1Old::TR_REQ_N_APRV_MASTER), std::vector<Bytes>{Bytes({0, 2, 1})});
    EXPECT_EQ(indications(99), 1u);
    // Within 30 s the key alone force-arms.
    step(20000);
    oldMessage(Lq5_Ovar1Old::TR_LEFT_BUTTON_CMD);
    settle();
    ASSERT_EQ(requests().size(), disarms + 2);
    EXPECT_EQ(requests().back(), arm(PARTITION_FULL, SEC_CMD_FORCE_ARM_PARTITION));
    // Already disarmed (reason 6) is ignored; after 30 s more the key alone is nothing again.
    answerFull(SECURITY_UPDATE_STATE_FAIL_CMD, SEC_REASON_PARTITION_ALREADY_DISARM);
    step(31000);
    oldMessage(Lq5_Ovar1Old::TR_LEFT_BUTTON_CMD);
    settle();
    EXPECT_EQ(requests().size(), disarms + 2);
    // Still the one refusal from the open zone, which shows that reason 6 added no reply.
    EXPECT_EQ(replies(Lq5_Ovar1Old::TR_REQ_N_APRV_MASTER).size(), 1u);
}

TEST_F(Lq5OldTest, TagRepliesDisarmAndABadCrcGetsNoReply)
{
    state(PARTITION_FULL, STATE_ARM);
    state(PARTITION_FDN, STATE_ARM);
    oldTag(kStandard.serial, false);
    settle();
    EXPECT_TRUE(capture.contains("LQ5 PIC #2 : CRC failed for tag serial number 1122334455667788."));
    EXPECT_TRUE(replies(Lq5_Ovar1Old::TAG_8_BYTE_UNSET_APRV).empty());
    EXPECT_TRUE(requests().empty());

    shm->controlPanelStatus.partitions[PARTITION_FULL].alarmInMemory = 1;
    oldTag(kStandard.serial);
    settle();
    // The 13-byte reply: armed state, alarm in memory, beeps; then the disarm.
    EXPECT_EQ(replies(Lq5_Ovar1Old::TAG_8_BYTE_UNSET_APRV), std::vector<Bytes>{tagReply(kStandard.serial, 6, 1, 1)});
    EXPECT_EQ(requests(), std::vector<Request>{request(MAX_PARTITION_ID, SEC_CMD_DISARM)});
    EXPECT_TRUE(capture.contains("State [ TAG EVENT ] LQ5Id  [ 2 ] TagSN [1122334455667788], TagId [ 10 ] ",
                                 VTLLOG_KIND_SYSTEM_EVENT));
    // Plays security carrying out the disarm: the state changes first, then the update is
    // multicast, and only then is the user event expected.
    state(PARTITION_FULL, STATE_DISARM);
    answerFull(SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    settle();
    EXPECT_EQ(events(), std::vector<std::string>{ucu(6, kStandard.id)});

    // A master user has nothing to disarm: no request, the not-approved reply.
    shm->userInterfaces[kStandard.id].userInterfaces_securityLevel = USERINTERFACE_LEVEL_MASTER;
    state(PARTITION_FULL, STATE_ARM);
    oldTag(kStandard.serial);
    settle();
    // The total is still the one disarm of the standard user, so the master's tag added nothing.
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(replies(Lq5_Ovar1Old::TR_REQ_N_APRV_MASTER), std::vector<Bytes>{Bytes({0, 0, 1})});
}

TEST_F(Lq5OldTest, PanicKeyThenATagIsADuress)
{
    authenticationMode(true);
    state(PARTITION_FULL, STATE_ARM);
    oldMessage(Lq5_Ovar1Old::TR_PANIC_COMMAND);
    settle();
    EXPECT_TRUE(requests().empty()); // only a handshake in authentication mode
    step(5000);
    oldTag(kStandard.serial);
    settle();
    EXPECT_EQ(requests(), std::vector<Request>{request(MAX_PARTITION_ID, SEC_CMD_DISARM)});
    EXPECT_EQ(codes("UDS"), 1u);
    EXPECT_EQ(codes("INI"), 1u);
    EXPECT_EQ(indications(50), 1u);
    state(PARTITION_FULL, STATE_DISARM);
    answerFull(SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    settle();
    // The tag is the standard user's, yet after the panic key the event names user 999 instead of
    // that user's id.
    EXPECT_EQ(events(), std::vector<std::string>{ucu(6, 999)});

    // In free mode the key is a panic: reply 167 {0, 2, 0}, UPS, the panic request.
    authenticationMode(false);
    oldMessage(Lq5_Ovar1Old::TR_PANIC_COMMAND);
    settle();
    EXPECT_EQ(replies(Lq5_Ovar1Old::TR_REQ_APRV_MASTER), std::vector<Bytes>{Bytes({0, 2, 0})});
    EXPECT_EQ(requests().back(), request(PARTITION_PANIC, SEC_PANIC_EVENT));
    EXPECT_EQ(codes("UPS"), 1u);
    // The reader polls the panic's delivery.
    oldMessage(Lq5_Ovar1Old::CHECK_SOS_ACK);
    settle();
    shm->noDBParameters._posesePanicAcked = 1;
    oldMessage(Lq5_Ovar1Old::CHECK_SOS_ACK);
    settle();
    // One empty payload in the list means that one reply was sent with no bytes; an empty list
    // would mean no reply.
    EXPECT_EQ(replies(Lq5_Ovar1Old::DIDNT_RECV_SOS_ACK), std::vector<Bytes>{Bytes()});
    EXPECT_EQ(replies(Lq5_Ovar1Old::RECEIVED_SOS_ACK), std::vector<Bytes>{Bytes()});
}

TEST_F(Lq5OldTest, StarKeyShowsTheStatus)
{
    oldMessage(Lq5_Ovar1Old::TR_STAR_BUTTON_COMMAND);
    settle();
    state(PARTITION_FULL, STATE_ARM);
    state(PARTITION_FDN, STATE_ARM);
    oldMessage(Lq5_Ovar1Old::TR_STAR_BUTTON_COMMAND);
    settle();
    state(PARTITION_FULL, STATE_DISARM);
    state(PARTITION_FDN, STATE_DISARM);
    state(PARTITION_PERIMETER, STATE_ARM);
    shm->controlPanelStatus.partitions[PARTITION_DAY].alarmInMemory = 1;
    oldMessage(Lq5_Ovar1Old::TR_STAR_BUTTON_COMMAND);
    settle();
    // One reply per key press, in order. The first byte is 0 with none of the tested partitions
    // armed, 1 with the full one and 64 with the perimeter; the second is set by the day
    // partition's alarm in memory; the third is 6 while the full and FDN partitions are armed and
    // 2 otherwise. The outer parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(replies(Lq5_Ovar1Old::TR_REQ_APRV_MASTER),
              (std::vector<Bytes>{Bytes({0, 0, 2}), Bytes({1, 0, 6}), Bytes({64, 1, 2})}));
}

TEST_F(Lq5OldTest, TagLearningReportsTheTagAndAnswersTheOutcome)
{
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_ENTER_TAG_LEARNING, {});
    settle();
    step(5000);
    oldTag(kUnknownTag);
    settle();
    // After 5 s of learning the receiver time has dropped from 128 by 4 per second, to 108.
    EXPECT_EQ(handshakes(), std::vector<uint8_t>{128 - 4 * 5});
    const auto presented = spy->recordsOn("Process/DEVICE_MANAGER");
    const auto it = std::find_if(presented.begin(), presented.end(), [](const paneltest::SpyRecord &r) {
        return r.command == PERIPHD_TAG_LEARNING_TAG_PRESENTED && r.sender == "PERIPHD";
    });
    ASSERT_NE(it, presented.end());
    S_Periphd_TagPresented record{};
    // The size must match before the bytes are copied into the record.
    ASSERT_EQ(it->data.size(), sizeof record);
    std::memcpy(&record, it->data.data(), sizeof record);
    EXPECT_EQ(record.tagType, 0u);
    EXPECT_EQ(record.serialNumber, kUnknownTag);
    EXPECT_EQ(record.readerRfId, kReader);
    EXPECT_TRUE(requests().empty());

    // frontd learned it as user 10: reply 182 and the good beeps.
    const uint32_t words[3] = {1, static_cast<uint32_t>(kStandard.id), 0};
    const auto *b = reinterpret_cast<const uint8_t *>(words);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_EXIT_TAG_LEARNING, Bytes(b, b + sizeof words));
    settle();
    // The outcome message carries only a user id, so the serial in the reply is the one stored for
    // that user, not the tag just presented.
    EXPECT_EQ(replies(Lq5_Ovar1Old::TAG_8_BYTE_APPROVED), std::vector<Bytes>{tagReply(kStandard.serial, 0, 0, 1)});
    EXPECT_EQ(indications(254), 1u);
    // Learning is over: the next tag is a user's tag again.
    oldTag(kStandard.serial);
    settle();
    EXPECT_EQ(replies(Lq5_Ovar1Old::TAG_8_BYTE_UNSET_APRV).size(), 1u);
}

TEST_F(Lq5OldTest, APendingResetIsSentAfterASupervisionUntilTheConstantData)
{
    {
        // The registry is held only for the direct call on the device and released at the end of
        // the block, before the radio message is sent.
        RegistryLock registry = lockRegistry();
        old()->SetConfigurationOn(1, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    }
    EXPECT_TRUE(old()->resetRequired);
    oldMessage(Lq5_Ovar1Old::MSG_STATUS_SUPERVISORY);
    auto resets = [&] {
        size_t n = 0;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 4, 1)) {
            // Each matching message adds one. The reset is looked for in the newer protocol,
            // although this reader otherwise talks the old one.
            n += m.rfId == kReader && m.protocol == MDL_OVAR1 && m.payloadLength == 1 && m.payload[0] == 0;
        }
        return n;
    };
    // One supervision is expected to bring three reset messages.
    ASSERT_TRUE(waitFor([&] { return resets() == 3; }));
    // The constant data end it.
    {
        RegistryLock registry = lockRegistry();
        mdl_ovar_msg_type m{};
        old()->ConstDataHandler(&m);
    }
    EXPECT_FALSE(old()->resetRequired);
    oldMessage(Lq5_Ovar1Old::MSG_STATUS_SUPERVISORY);
    settle();
    // The total stays at three after another supervision, since the pending flag is gone.
    EXPECT_EQ(resets(), 3u);
}

} // namespace

namespace {

// The reader's linked lock, its door a magnet.
class Lq5OldLockTest : public Lq5OldTest {
  protected:
    void beforeStart() override
    {
        // learn() returns the index into Devices, while detectors, rfOutputs and TagReaders are
        // indexed by the local number; the two must not be mixed up below.
        const int32_t door = learn(kDoor, 0x39000003, types::Magnet);
        const int32_t lock = learn(kLock, 0x57000001, types::Danalock);
        shm->Devices[door].constData.CD_softwareVersion = 2;
        shm->Devices[lock].constData.CD_softwareVersion = 2;
        shm->Devices[door].status._supervisory = shm->Devices[lock].status._supervisory = 1;
        shm->detectors[kDoor].rfDetectors_magnetParams_magnet = 1;
        shm->rfOutputs[kLock].rfOutputs_common_enabled = 1;
        shm->rfOutputs[kLock].rfOutputs_dlck_linkedMagnet = kDoor;
        // Completes the chain from the reader to the lock, which itself points to the door magnet.
        shm->TagReaders[kReader].tagReaders_linkedDanalockForUnlock = kLock;
    }
};

// In authentication mode a disarming tag unlocks the reader's linked lock
// when the lock's unlock-after-disarm option is on.
TEST_F(Lq5OldLockTest, ADisarmingTagUnlocksTheLinkedLock)
{
    ASSERT_NE(device<Danalock>(kLock, types::Danalock), nullptr);
    auto unlocks = [&] {
        size_t n = 0;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 21, 4)) {
            // Only messages whose first payload byte is 0 count as unlocks.
            n += m.payload[0] == 0 ? 1 : 0;
        }
        return n;
    };
    authenticationMode(true);
    shm->rfOutputs[kLock].rfOutputs_dlck_unlockAfterDisarm = 1;
    state(PARTITION_FULL, STATE_ARM);
    oldTag(kStandard.serial);
    settle();
    EXPECT_EQ(requests(), std::vector<Request>{request(MAX_PARTITION_ID, SEC_CMD_DISARM)});
    // No answer from security was played, so the unlock follows the tag's disarm request and does
    // not wait for the new state.
    EXPECT_EQ(unlocks(), 1u);
    // In free mode a tag disarms and leaves the lock alone.
    authenticationMode(false);
    // The partition is still armed and the unlock option still on, so only the change of mode can
    // keep the lock still.
    oldTag(kStandard.serial);
    settle();
    EXPECT_EQ(unlocks(), 1u);
}

} // namespace
