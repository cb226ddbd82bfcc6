// The link frame, the object exchange with the chip, and the radio message
// parsers and builders.
#include "OvarParser/OvarParser.h"
#include "RadioCom/RadioCom.h"
#include "RadioSystem/sysOsVtl/sysOsVtl.h"
#include "RadioSystem/sysOsVtl/sysUtils.h"
#include "TestUtil.h"
#include "radiod_fixture.h"
#include "vtllog_capture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using radiodtest::rxObject;
using sim::ChipAnswer;

namespace {

// An empty frame is nine bytes: seven of header, then a two-byte CRC over those seven, low byte
// first. The builder's output is held against the simulator's own framing, so a change of layout
// on one side alone fails here.
TEST(RadiodLink, FrameSizesCrcCheckValuesAndTheSimulatorAgree)
{
    vtllog::Capture log;
    uint8_t frame[RADIOCOM_FRAME_MAX];
    EXPECT_EQ(RadioCom_BuildPacket(1, 2, RADIOCOM_TYPE_SET, nullptr, 0, frame), 9u);
    EXPECT_EQ(sysUtils_Crc16(0xFFFF, frame, 7), static_cast<uint16_t>(frame[7] | frame[8] << 8));

    // 256 payload bytes are the most one frame takes: 256 + 9 = 265. One byte more returns length
    // 0 and logs the refusal, so a caller has to treat 0 as "nothing to send".
    const std::vector<uint8_t> full(256, 0x5A);
    ASSERT_EQ(RadioCom_BuildPacket(1, 1, RADIOCOM_TYPE_SET, full.data(), 256, frame), 265u);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 265), sim::RadioChipSim::frame(RADIOCOM_TYPE_SET, 1, 1, full));
    EXPECT_EQ(RadioCom_BuildPacket(1, 1, RADIOCOM_TYPE_SET, full.data(), 257, frame), 0u);
    EXPECT_TRUE(log.contains("Sim Tx too large!"));

    // The ASCII digits 1 to 9 are the customary check input of CRC catalogues. The two 16-bit
    // results come from one function and differ only in the start value passed in.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(sysUtils_Crc16(0xFFFF, check, 9), 0xAEE7);   // CRC-16/CMS
    EXPECT_EQ(sysUtils_Crc16(0x0000, check, 9), 0xFEE8);   // CRC-16/UMTS
    EXPECT_EQ(sim::RadioChipSim::crc16(check, 9), 0xAEE7); // the chip's own, bit by bit
    EXPECT_EQ(sysUtils_CRC32(0, check, 9), 0xCBF43926u);   // CRC-32
    // With no bytes to read, the value passed in comes back unchanged, and the null pointer is not
    // followed.
    EXPECT_EQ(sysUtils_CRC32(7, nullptr, 0), 7u);
    EXPECT_EQ(sysUtils_Invert4Bytes(0x11223344), 0x44332211u);
}

// The name limit counts the leading slash: 15 characters are refused, 14 accepted. The case then
// pins what a wait of 0 does on an empty queue or semaphore: it returns -1 at once.
TEST(RadiodOsLayer, MailNamesSleepsAndSemaphores)
{
    paneltest::TempBoardRoot board;
    vtllog::Capture log;
    sysOsVtl_mail_t mail;
    EXPECT_EQ(sysOsVtl_MailCreate("/fifteen_chars_", 3, 16, &mail), -1);
    EXPECT_TRUE(log.contains("mail queue name too large: /fifteen_chars_"));
    ASSERT_EQ(sysOsVtl_MailCreate("/fourteen_char", 3, 16, &mail), 0);
    // The queue was created for 16-byte messages, so the buffers on both sides have that size,
    // whatever the length of the text.
    const char message[16] = "one";
    ASSERT_EQ(sysOsVtl_MailSend(&mail, message, SYS_OS_WAIT_FOREVER), 0);
    EXPECT_EQ(sysOsVtl_MailGetNumPending(&mail), 1);
    char got[16] = {};
    ASSERT_EQ(sysOsVtl_MailGet(&mail, got, 0), 0);
    EXPECT_STREQ(got, "one");
    EXPECT_EQ(sysOsVtl_MailGet(&mail, got, 0), -1);
    mq_close(mail.queue);

    // The manual clock records each sleep asked of it instead of waiting. A long sleep is cut into
    // pieces of at most 1000: 1500 becomes 1000 and 500, while exactly 1000 stays one piece with
    // no empty sleep after it.
    board::ManualClock clock;
    board::ScopedClock useClock(clock);
    sysOsVtl_Sleep(1500);
    sysOsVtl_Sleep(1000);
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{1000, 500, 1000}));

    sem_t semaphore;
    ASSERT_EQ(sysOsVtl_SemaphoreCreate(&semaphore, 0), 0);
    EXPECT_EQ(sysOsVtl_SemaphoreWait(&semaphore, 0), -1);
    sysOsVtl_SemaphorePost(&semaphore);
    sysOsVtl_SemaphorePost(&semaphore);
    // Two posts are outstanding here. One clear has to take both, or the wait that follows would
    // succeed.
    EXPECT_EQ(sysOsVtl_SemaphoreClear(&semaphore), 0);
    EXPECT_EQ(sysOsVtl_SemaphoreWait(&semaphore, 0), -1);
}

// Radio messages of each generation, decoded as periphd receives them.
struct RxCase {
    const char *name;
    // The whole object as the chip sends it: the radio message inside the chip's own header, which
    // rxObject builds.
    std::vector<uint8_t> object;
    mdl_ovar_msg_type expected;
};

// The fields a decoded record takes from the chip's header. They have to match the values rxObject
// puts there by default; a case then overrides what its message supplies. serialLsb is the lowest
// byte of serialNumber, 0x44 of 0x11223344.
mdl_ovar_msg_type commonHeader(uint32_t protocol)
{
    mdl_ovar_msg_type r{};
    r.protocol = protocol;
    r.rfId = 5;
    r.deviceType = 57;
    r.serialLsb = 0x44;
    r.serialNumber = 0x11223344;
    r.rssi = -60;
    r.lqi = 200;
    r.frequencyOffset = -240;
    r.radioInfo = 0xA4A3A2A1;
    r.msgType = 3;
    return r;
}

std::vector<RxCase> rxCases()
{
    std::vector<RxCase> cases;
    {
        mdl_ovar_msg_type e = commonHeader(MDL_OVAR1);
        // Status travels low byte first, so 0x02, 0x01 reads as 0x0102.
        e.statusBits = 0x0102;
        e.msgNumber = 0x33;
        e.opcode = 6;
        e.subOpcode = 6;
        e.deviceType = 0x3A; // from the message, not the chip header
        // The message has 12 bytes, nine of them ahead of the payload, which leaves 3. The 0xFA in
        // the fourth byte is what sets this form apart from the old one, where that byte is the
        // opcode.
        e.payloadLength = 3;
        e.payload[0] = 9;
        e.payload[1] = 8;
        e.payload[2] = 7;
        cases.push_back({"Ovar1", rxObject(1, {0x02, 0x01, 0x33, 0xFA, 6, 6, 0x3A, 8, 0, 9, 8, 7}), e});
    }
    {
        // Three bytes, status and message number, are a complete message of the old form: opcode
        // and payload length stay zero. The second case reuses the record and adds an opcode and
        // two bytes, 6 - 4 = 2 of payload.
        mdl_ovar_msg_type e = commonHeader(MDL_OVAR1_OLD);
        e.statusBits = 0x0102;
        e.msgNumber = 0x33;
        cases.push_back({"old Ovar1, length 3", rxObject(1, {0x02, 0x01, 0x33}), e});
        e.opcode = 0x21;
        e.payloadLength = 2;
        e.payload[0] = 0xAA;
        e.payload[1] = 0xBB;
        cases.push_back({"old Ovar1", rxObject(1, {0x02, 0x01, 0x33, 0x21, 0xAA, 0xBB}), e});
    }
    // Both plus protocols share one message layout: number, opcode, sub-opcode, then the payload,
    // here 7 - 3 = 4 bytes.
    for (uint32_t protocol : {MDL_OVAR1_PLUS, MDL_OVAR2_PLUS}) {
        mdl_ovar_msg_type e = commonHeader(protocol);
        e.msgNumber = 0x44;
        e.opcode = 6;
        e.subOpcode = 1;
        e.isUrgent = 1;
        e.payloadLength = 4;
        for (uint8_t i = 0; i < 4; ++i) {
            e.payload[i] = static_cast<uint8_t>(i + 1);
        }
        // Modem kind 2 carries both Ovar2 and Ovar2+, so the kind alone cannot tell them apart;
        // the last argument of rxObject makes the difference. Ovar1+ has a kind of its own, 5.
        const bool ovar2 = protocol == MDL_OVAR2_PLUS;
        cases.push_back({ovar2 ? "Ovar2+" : "Ovar1+",
                         rxObject(ovar2 ? 2 : 5, {0x44, 6, 1, 1, 2, 3, 4}, 0x11223344, 5, 57, ovar2), e});
    }
    {
        mdl_ovar_msg_type e = commonHeader(MDL_OVAR2);
        e.msgNumber = 0x42;
        e.opcode = 0x20;
        e.payloadLength = 10; // the second generation counts its opcode
        std::vector<uint8_t> message{0x20};
        // The opcode fills the first message byte, so message byte i lands in payload[i - 1]. Nine
        // bytes are stored although the length says 10.
        for (uint8_t i = 1; i <= 9; ++i) {
            message.push_back(i);
            e.payload[i - 1] = i;
        }
        cases.push_back({"Ovar2, length 10", rxObject(2, message), e});
    }
    return cases;
}

TEST(RadiodParsers, EachGenerationDecodesToItsRecord)
{
    for (const RxCase &c : rxCases()) {
        // Left uninitialised on purpose of the comparison below: the parser has to write the whole
        // record, since memcmp also covers unused payload bytes and fields this generation does
        // not carry.
        mdl_ovar_msg_type got;
        ASSERT_EQ(OvarParser_DecodeMessageFromRf(c.object.data(), static_cast<uint32_t>(c.object.size()), &got), 1)
            << c.name;
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0) << c.name;
    }
}

// Each case is refused with 0 and its own log line. The "Length issue" figure is the message
// length less the bytes ahead of the payload: 2 - 4 = -2 for the old form, 8 - 9 = -1 for the one
// with the marker.
TEST(RadiodParsers, ShortOverlongAndUnknownMessagesAreDropped)
{
    vtllog::Capture log;
    struct Drop {
        const char *name;
        std::vector<uint8_t> object;
        const char *line;
    };
    // Three bytes precede a plus payload, so 164 bytes leave 161, one over the limit of 160.
    std::vector<uint8_t> overlong(164, 0);
    overlong[0] = 0x44;
    std::vector<uint8_t> truncated = rxObject(5, {1, 2, 3, 4, 5});
    // Cutting the end off the finished object leaves its header announcing five message bytes
    // where only three remain.
    truncated.resize(truncated.size() - 2);
    const std::vector<Drop> drops = {
        {"old Ovar1, length 2", rxObject(1, {0x02, 0x01}), "Length issue -2"},
        {"Ovar1 with the marker, length 8", rxObject(1, {0, 0, 0, 0xFA, 1, 1, 1, 8}), "Length issue -1"},
        {"plus payload of 161 bytes", rxObject(5, overlong), "is longer than 160"},
        {"unknown modem kind", rxObject(7, {1, 2, 3}), "Cannot transmit data msg from unknown modem type"},
        {"message longer than its object", truncated, "does not fit its object"},
    };
    // One capture serves all the cases and is not emptied between them, so the expected lines have
    // to differ, or an earlier case could satisfy a later one.
    for (const Drop &d : drops) {
        mdl_ovar_msg_type got;
        EXPECT_EQ(OvarParser_DecodeMessageFromRf(d.object.data(), static_cast<uint32_t>(d.object.size()), &got), 0)
            << d.name;
        EXPECT_TRUE(log.contains(d.line)) << d.name;
    }
}

// A command record ready for the builder, with payload bytes 0, 1, 2 and so on. The fill stops at
// the array's size while payloadLength keeps the value asked for, so a case can claim 5000 bytes
// without writing past the record.
mdl_ovar_msg_type txRecord(uint32_t protocol, uint32_t payloadLength = 2)
{
    mdl_ovar_msg_type r{};
    r.protocol = protocol;
    r.rfId = 7;
    r.deviceType = 57;
    r.serialNumber = 0x11223344;
    r.serialLsb = 0x44;
    r.msgType = RF_MSG_TYPE_CMD;
    r.opcode = 0x06;
    r.subOpcode = 0x02;
    r.token = 0xBEEF;
    r.payloadLength = payloadLength;
    for (uint32_t i = 0; i < payloadLength && i < MDL_OVAR_PAYLOAD_MAX; ++i) {
        r.payload[i] = static_cast<uint8_t>(i);
    }
    return r;
}

// The four destination bytes of a transmit object. Their order depends on the protocol, so they
// are compared as bytes and not as a number.
std::vector<uint8_t> destination(const uint8_t *object)
{
    return {object[27], object[28], object[29], object[30]};
}

// A transmit object is a 34-byte header followed by the radio message, and the builder returns the
// length of both or 0 for a refusal. Byte 1 of the header holds the modem kind: 2, 1 and 5 in the
// cases here.
TEST(RadiodBuilders, DestinationsHeadersAndRefusals)
{
    uint8_t object[OVAR_TX_OBJECT_SIZE];
    mdl_ovar_msg_type r = txRecord(MDL_OVAR2);
    ASSERT_EQ(OvarParser_BuildCmdMessage(&r, object), 34u + 3u);
    // Ovar2 is addressed by the full serial, highest byte first. Ovar1 below uses only serialLsb
    // and three zeros, and the old form's broadcast the full serial, lowest byte first.
    EXPECT_EQ(destination(object), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(object[1], 2);

    r = txRecord(MDL_OVAR1);
    r.isWaitForAck = 1;
    r.isLongResponseWait = 1;
    r.expectedOpcode = 6;
    r.expectedSubOpcode = 7;
    r.statusBits = 0x0102;
    r.openRxTime = 4;
    ASSERT_EQ(OvarParser_BuildCmdMessage(&r, object), 34u + 9u + 2u);
    EXPECT_EQ(destination(object), (std::vector<uint8_t>{0x44, 0, 0, 0}));
    EXPECT_EQ(object[1], 1);
    EXPECT_EQ(object[2], 2); // retries while awaiting the answer
    EXPECT_EQ(object[6] | object[7] << 8, 0x2801);
    EXPECT_EQ(object[10], 1);
    EXPECT_EQ(object[12], 6);
    EXPECT_EQ(object[13], 7);
    EXPECT_EQ(object[24] | object[25] << 8, 0xBEEF);
    EXPECT_EQ(object[31], 7);
    EXPECT_EQ(object[32], 57);
    const uint8_t *message = object + 34;
    // The builder assigns the message number and writes it back into the record, which is why r is
    // passed by address and read here. The bytes end with openRxTime, 4, and the two payload bytes
    // 0 and 1.
    EXPECT_EQ(std::vector<uint8_t>(message, message + 11),
              (std::vector<uint8_t>{0x02, 0x01, r.msgNumber, 0xFA, 6, 2, 8, 57, 4, 0, 1}));

    r = txRecord(MDL_OVAR1_OLD);
    r.isBroadcast = 1;
    ASSERT_EQ(OvarParser_BuildCmdMessage(&r, object), 34u + 4u + 2u);
    EXPECT_EQ(destination(object), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(object[6] & OVAR_TX_FLAG_BROADCAST, OVAR_TX_FLAG_BROADCAST);

    // The largest object is 196 bytes, a message of 162. Ovar1 puts nine bytes ahead of its
    // payload, so 34 + 9 + 153 just fits and 154 does not; the plus forms put three, so 159 fits
    // and 160 does not.
    r = txRecord(MDL_OVAR1, 153);
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 196u);
    r = txRecord(MDL_OVAR1, 154);
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 0u);
    // Urgent and broadcast exclude each other for Ovar1: with both set the record is refused.
    r = txRecord(MDL_OVAR1);
    r.isUrgent = 1;
    r.isBroadcast = 1;
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 0u);
    r = txRecord(MDL_OVAR1_PLUS, 159);
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 196u);
    r = txRecord(MDL_OVAR2_PLUS, 160);
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 0u);
    r = txRecord(MDL_OVAR2, 160);
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 34u + 161u);
    r = txRecord(MDL_OVAR2, 5000);
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 0u);
    // This 5 is a protocol number the builder does not know, not the modem kind 5 that Ovar1+ gets
    // below.
    r = txRecord(5);
    EXPECT_EQ(OvarParser_BuildCmdMessage(&r, object), 0u);

    r = txRecord(MDL_OVAR1_PLUS);
    r.isWakeupMsg = 1;
    ASSERT_GT(OvarParser_BuildCmdMessage(&r, object), 0u);
    EXPECT_EQ(std::vector<uint8_t>(object + 21, object + 24), (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(object[1], 5);
}

// Ovar1 and old Ovar1 draw on one counter of a single byte, kept by the builder between calls. The
// loop alternates the two protocols, and every build has to advance the number by one.
TEST(RadiodBuilders, EachFirstGenerationCounterWrapsAfter255)
{
    uint8_t object[OVAR_TX_OBJECT_SIZE];
    mdl_ovar_msg_type r = txRecord(MDL_OVAR1);
    ASSERT_GT(OvarParser_BuildCmdMessage(&r, object), 0u);
    // The counter's start depends on what was built earlier in the process, so it is read and not
    // assumed. From 250, for example, the tenth step gives 260, which the cast below turns into 4.
    const uint8_t first = r.msgNumber;
    for (int i = 1; i < 256; ++i) {
        r = txRecord(i % 2 == 0 ? MDL_OVAR1 : MDL_OVAR1_OLD);
        ASSERT_GT(OvarParser_BuildCmdMessage(&r, object), 0u);
        EXPECT_EQ(r.msgNumber, static_cast<uint8_t>(first + i));
        EXPECT_EQ(object[34 + 2], r.msgNumber);
    }
    // 256 messages have been built by now, the last numbered first + 255, so the next one is back
    // at the first number.
    r = txRecord(MDL_OVAR1);
    OvarParser_BuildCmdMessage(&r, object);
    EXPECT_EQ(r.msgNumber, first);
    r = txRecord(MDL_OVAR2);
    OvarParser_BuildCmdMessage(&r, object);
    EXPECT_EQ(r.msgNumber, 0) << "Ovar2 messages carry no counter";
}

// The object handler of these cases: every object the chip sends unasked.
std::mutex g_objectsLock;
// Signals two things: a new object for waitObjects, and the end of a hold for captureObject. Both
// kinds of waiter share it, so each change notifies all of them.
std::condition_variable g_objectsChanged;
std::vector<RadioComRxObject> g_objects;

bool g_objectThreadHeld = false; // the handler waits while set (a busy object thread)

// Stores a copy before it waits, so waitObjects already counts an object whose handler is still
// held. The wait gives up the lock, which lets the test read the list meanwhile.
void captureObject(const RadioComRxObject *object, int)
{
    std::unique_lock<std::mutex> lock(g_objectsLock);
    g_objects.push_back(*object);
    g_objectsChanged.notify_all();
    g_objectsChanged.wait(lock, [] { return !g_objectThreadHeld; });
}

void holdObjectThread(bool held)
{
    std::lock_guard<std::mutex> lock(g_objectsLock);
    g_objectThreadHeld = held;
    g_objectsChanged.notify_all();
}

// Waits until at least n objects are stored, counted from the first and not from this call.
// Returns false after 30 seconds, so a lost object fails the case instead of hanging it.
bool waitObjects(size_t n)
{
    std::unique_lock<std::mutex> lock(g_objectsLock);
    return g_objectsChanged.wait_for(lock, std::chrono::seconds(30), [&] { return g_objects.size() >= n; });
}

class RadiodLinkTest : public radiodtest::RadiodTest {
  protected:
    void SetUp() override
    {
        // The base set-up comes first: it provides the simulated chip that the link opened below
        // talks to.
        RadiodTest::SetUp();
        UartDrv_Settings settings{UART_DRV_BAUD_921600, "/dev/ttyHSL0"};
        ASSERT_NE(RadioCom_Init(captureObject, &settings), 0);
    }
};

// The link closes for a process that goes on without its chip: the UART's
// receive thread ends (radiod ends when its UART hangs up under the
// thread), sets fail at once, and the chip can go.
TEST_F(RadiodLinkTest, ClosingTheLinkEndsItsReceiveThreadAndTheChipCanGo)
{
    ASSERT_TRUE(paneltest::waitUntil([] { return paneltest::threadsNamed("uartRxThread") == 1; }));
    RadioCom_Close();
    // Joined; listed until the kernel has reaped it.
    EXPECT_TRUE(paneltest::waitUntil([] { return paneltest::threadsNamed("uartRxThread") == 0; }));
    const uint8_t one = 1;
    EXPECT_FALSE(RADIOCOM_SET_ANSWERED(RadioCom_SetObject(3, 41, &one, 1, RADIOCOM_DEFAULT_TIMEOUT_MS)));
    // The set was refused before anything was written: not even its frame reached the chip.
    EXPECT_TRUE(chip->received(3, 41).empty());
    chip.reset();     // the program goes on
    RadioCom_Close(); // a closed link: nothing more
}

// Each disturbance is followed by a good frame, whose arrival shows that the receiver found its
// place again.
TEST_F(RadiodLinkTest, ReceiverSkipsNoiseDropsBadFramesAndResynchronises)
{
    vtllog::Capture log;
    chip->sendRaw({0x00, 0x11, 0x22});
    chip->sendObject(6, 0, {'h', 'i'});
    ASSERT_TRUE(waitObjects(1));
    // Every byte that is not the delimiter 0x43 is skipped and logged singly, hence three lines
    // for three noise bytes.
    EXPECT_EQ(log.count("Expected Delimiter 0x43"), 3u);

    chip->sendWithBadCrc(8, 0, {2});
    chip->sendObject(9, 3, {1, 1});
    ASSERT_TRUE(waitObjects(2));
    EXPECT_TRUE(log.contains("bad radiocom packet crc"));

    // A frame announcing 255 payload bytes cannot come whole: dropped, and
    // the receiver finds the next frame.
    std::vector<uint8_t> tooLong{0x43, 3, 4, 1, 2, 0xFF, 0x00};
    // 257 is the announced 255 payload bytes plus the two of the CRC.
    tooLong.resize(tooLong.size() + 257, 0);
    chip->sendRaw(tooLong);
    chip->sendObject(4, 0, {1, 2, 3});
    ASSERT_TRUE(waitObjects(3));
    EXPECT_TRUE(log.contains("Failed to read RadioCom's Payload, expected 257 bytes"));

    std::lock_guard<std::mutex> lock(g_objectsLock);
    // Exactly three: neither the frame with the bad CRC nor the overlong one reached the handler.
    ASSERT_EQ(g_objects.size(), 3u);
    EXPECT_EQ(g_objects[0].container, 6);
    EXPECT_EQ(g_objects[0].length, 2);
    EXPECT_EQ(g_objects[1].container, 9);
    EXPECT_EQ(g_objects[2].container, 4);
    EXPECT_EQ(g_objects[2].payload[3], 0) << "zero-filled past the length";
}

TEST_F(RadiodLinkTest, SetsAndGetsTakeWhatTheChipAnswers)
{
    vtllog::Capture log;
    // The scripted answers are used up in order: the first set gets status -6, the second none.
    chip->scriptSet(3, 41, {ChipAnswer::withStatus(-6), ChipAnswer::silence()});
    const uint8_t on = 1;
    // The returned 16 bits hold both whether an answer came and its signed status. The macros
    // separate them, so a refusal by the chip and a missing answer stay distinguishable.
    uint16_t set = RadioCom_SetObject(3, 41, &on, 1, 100);
    EXPECT_TRUE(RADIOCOM_SET_ANSWERED(set));
    EXPECT_EQ(RADIOCOM_SET_STATUS(set), -6);
    set = RadioCom_SetObject(3, 41, &on, 1, 100);
    EXPECT_FALSE(RADIOCOM_SET_ANSWERED(set));
    EXPECT_EQ(log.count("Failed to wait for STATUS response"), 1u);

    // Time-out 0: sent, no answer waited for.
    chip->scriptSet(9, 1, {ChipAnswer::silence()});
    EXPECT_EQ(RadioCom_SetObject(9, 1, &on, 1, 0), 0);
    EXPECT_EQ(log.count("Failed to wait for STATUS response"), 1u);
    // Nothing was waited for above, so the frame may still be on its way to the chip.
    ASSERT_TRUE(chip->waitForFrames(9, 1));

    RadioComGetResult result;
    chip->scriptGet(3, 16, {ChipAnswer::withStatus(-4)});
    RadioCom_GetObject(3, 16, nullptr, 0, &result, 100);
    // The result kind says which part of the structure counts: the status after
    // RADIOCOM_GET_STATUS, the object after RADIOCOM_GET_OBJECT.
    EXPECT_EQ(result.result, static_cast<uint32_t>(RADIOCOM_GET_STATUS));
    EXPECT_EQ(result.status, -4);
    chip->scriptGet(3, 16, {ChipAnswer::withObject({0xC4, 0, 0})});
    RadioCom_GetObject(3, 16, nullptr, 0, &result, 100);
    EXPECT_EQ(result.result, static_cast<uint32_t>(RADIOCOM_GET_OBJECT));
    EXPECT_EQ(result.object.length, 3);
    EXPECT_EQ(result.object.payload[0], 0xC4);
    chip->scriptGet(3, 16, {ChipAnswer::silence()});
    RadioCom_GetObject(3, 16, nullptr, 0, &result, 100);
    EXPECT_EQ(result.result, static_cast<uint32_t>(RADIOCOM_GET_NO_ANSWER));

    // The tool pipe: a raw set comes back as the chip's status frame.
    chip->scriptSet(3, 41, {ChipAnswer::withStatus(0)});
    const std::vector<uint8_t> request = sim::RadioChipSim::frame(RADIOCOM_TYPE_SET, 3, 41, {1});
    uint8_t answer[RADIOCOM_FRAME_MAX];
    uint32_t length = 0;
    ASSERT_EQ(RadioCom_PipeMessage(request.data(), request.size(), answer, &length), 1);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + length),
              sim::RadioChipSim::frame(RADIOCOM_TYPE_STATUS, 3, 41, {0}));
    // The request is 10 bytes long; its first 7 are just the header, which still announces one
    // payload byte.
    EXPECT_EQ(RadioCom_PipeMessage(request.data(), 7, answer, &length), 0) << "announces more than it carries";
}

// The object thread stuck (its handler waits) while the chip sends object
// after object: the UART thread holds back what the object queue cannot take,
// so the status answering a set still reaches it in time; past the held
// frames an object is dropped and counted, and the rest arrive in order.
TEST_F(RadiodLinkTest, AFullObjectQueueNeitherStopsSetAnswersNorLosesOrder)
{
    vtllog::Capture log;
    // Held before the first object goes out, so that the handler is sure to stop on it.
    holdObjectThread(true);
    uint8_t n = 0;
    ASSERT_TRUE(chip->sendObject(6, 0, {n++}));
    ASSERT_TRUE(waitObjects(1)); // the object thread now waits in the handler
    constexpr int kQueued = 3;   // "/RadComRxQ"
    constexpr int kHeld = RADIOCOM_HELD_FRAMES_MAX;
    constexpr int kDropped = 5;
    // One object sits in the handler, so these fill the queue, then the held frames, and leave
    // exactly five over. The payload is a running number that shows later which ones got through.
    for (int i = 0; i < kQueued + kHeld + kDropped; ++i) {
        ASSERT_TRUE(chip->sendObject(6, 0, {n++}));
    }
    chip->scriptSet(3, 41, {ChipAnswer::withStatus(0)});
    const uint8_t on = 1;
    const uint16_t set = RadioCom_SetObject(3, 41, &on, 1, 100);
    EXPECT_TRUE(RADIOCOM_SET_OK(set)) << "the answer waited behind object frames";
    // The first drop is logged, the other four are only counted; the total follows once the queue
    // takes frames again.
    EXPECT_EQ(log.count("RadioCom object queue full: object 6.0 dropped"), 1u);

    holdObjectThread(false);
    ASSERT_TRUE(waitObjects(1 + kQueued + kHeld));
    ASSERT_TRUE(chip->sendObject(6, 0, {n++}));
    ASSERT_TRUE(waitObjects(2 + kQueued + kHeld));
    EXPECT_TRUE(log.contains("RadioCom object queue takes frames again: 5 frames dropped while it was full (5 in all)"));
    std::lock_guard<std::mutex> lock(g_objectsLock);
    ASSERT_EQ(g_objects.size(), static_cast<size_t>(2 + kQueued + kHeld));
    // The last object is left out, as its number is not consecutive. Numbers 0 to kHeld + 3 were
    // kept, the next five dropped, and the one sent after the release carries kHeld + 9.
    for (size_t i = 0; i + 1 < g_objects.size(); ++i) {
        EXPECT_EQ(g_objects[i].payload[0], i % 256) << "in the chip's order";
    }
    EXPECT_EQ(g_objects.back().payload[0], static_cast<uint8_t>(n - 1)) << "the first object after the dropped ones";
}

// A quiet link wakes nobody: the UART thread sleeps until a frame's first
// byte (the 0.1 s read slices apply only inside a frame), and the next frame
// is read at once.
TEST_F(RadiodLinkTest, TheUartThreadSleepsWhileTheLinkIsQuiet)
{
    ASSERT_TRUE(chip->sendObject(6, 0, {1}));
    ASSERT_TRUE(waitObjects(1));
    // The first object has arrived by now, so the count starts on a link that has gone quiet.
    const long before = paneltest::threadSleeps(0, "uartRxThread");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Waking every 0.1 s would add about ten sleeps in this second. One is allowed, for the thread
    // settling down after the first frame.
    EXPECT_LE(paneltest::threadSleeps(0, "uartRxThread") - before, 1) << "woke on a quiet link";
    ASSERT_TRUE(chip->sendObject(6, 0, {2}));
    ASSERT_TRUE(waitObjects(2));
}

} // namespace
