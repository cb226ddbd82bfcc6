// The status model, the radio message record and its fill, the Device base
// class and the registry, on prepared rows of the shared record.
#include "Device.h"
#include "DrivenClock.h"
#include "board_seams.h"
#include "periphd_fixture.h"
#include "vtllog_capture.h"

#include <bitset>
#include <cstdlib>
#include <ctime>

using namespace periphdtest;

namespace {

// Copies each event's name in the order the handler gave it, so a comparison with an expected list
// checks both the events and their sequence. Holding std::string makes the comparison go by text
// and not by pointer.
std::vector<std::string> names(const std::vector<Event> &events)
{
    std::vector<std::string> out;
    for (const Event &e : events) {
        out.push_back(e.name);
    }
    return out;
}

// Builds a 6/6 message whose payload carries event ids from offset 5 on, two bytes each, high byte
// first unless littleEndian is set. For 0x2016 that is payload[5] = 0x20 and payload[6] = 0x16.
// The loop does not check the payload's size, so callers keep the list short.
mdl_ovar_msg_type eventMessage(uint32_t serial, std::vector<uint16_t> ids, bool littleEndian = false)
{
    mdl_ovar_msg_type m = ovar1Message(5, 57, serial, 6, 6, 1);
    for (size_t i = 0; i < ids.size(); ++i) {
        const uint16_t id = ids[i];
        m.payload[5 + 2 * i] = littleEndian ? static_cast<uint8_t>(id) : static_cast<uint8_t>(id >> 8);
        m.payload[6 + 2 * i] = littleEndian ? static_cast<uint8_t>(id >> 8) : static_cast<uint8_t>(id);
    }
    // The length covers the five bytes before the ids as well: one id gives 7, two give 9. Some
    // cases overwrite it afterwards to test how far the handler reads.
    m.payloadLength = static_cast<uint32_t>(5 + 2 * ids.size());
    return m;
}

// Gives each case a registry holding one learned device of type 57 at rest. Cases write the shared
// row or call the object, then look at the other side, so globalId must be the row that magnet
// works on.
class ModelTest : public PeriphdTest {
  protected:
    void SetUp() override
    {
        PeriphdTest::SetUp();
        globalId = learn(5, 0x11223344, 57);
        // The version has to be in the row before the registry makes the object, because the class
        // depends on it: RegistryTest gets Trux_Ovar1Old for type 57 at version 1 and Trux at
        // version 2.
        setVersion(globalId, 3);
        // A new row starts with its tampers open; these cases start from rest.
        shm->Devices[globalId].status._isTampered = 0;
        // The case with two ids expects BACK_TAMPER_OPEN_EVENT as a change, which it could not be
        // if this flag were already set in the row.
        shm->Devices[globalId].status._tamperBack = 0;
        db.addDeviceToDeviceDB(5, 57, false, true, false);
        magnet = db.getDeviceById(5, 57);
        // A fatal failure in SetUp makes the test framework skip the test body, so the cases use
        // magnet and handler without checking them again.
        ASSERT_NE(magnet, nullptr);
        // getNewEvents is called through the OVAR1 common class. The cast gives null if the
        // registry chose a handler outside that family, and the next assertion then stops the
        // case.
        handler = dynamic_cast<OVAR1CommonHandler *>(magnet->getHandler());
        ASSERT_NE(handler, nullptr);
    }
    // Takes the message by value, so the handler works on a copy and a record can be reused by the
    // caller. The call also updates the shared row, so its result depends on the messages passed
    // before it.
    std::vector<std::string> eventsOf(mdl_ovar_msg_type m) { return names(handler->getNewEvents(&m, magnet)); }

    DeviceDB db;
    int32_t globalId = 0;
    Device *magnet = nullptr;
    OVAR1CommonHandler *handler = nullptr;
};

} // namespace

TEST(RfStatusTable, EventMapAndNames)
{
    // Every id of the table sends its bit the right way; 8214 is bit 27.
    const struct {
        uint16_t id;
        uint8_t bit;
        bool set;
    } ids[] = {{0x2001, 0, true},  {0x2002, 0, false},  {0x2005, 2, true},  {0x200B, 6, true},   {0x200E, 7, false},
               {0x200F, 13, true}, {0x2013, 13, false}, {0x2010, 14, true}, {0x2011, 32, true},  {0x2014, 33, false},
               {0x2015, 24, true}, {0x2016, 27, true},  {0x2019, 28, true}, {0x201A, 28, false}, {0x2023, 41, true}};
    // Bits do not follow from the ids by arithmetic: 0x200E is bit 7 but the next id, 0x200F, is
    // bit 13. An opening and a closing id can share one bit and differ only in direction, as
    // 0x200F and 0x2013 do on bit 13.
    for (const auto &c : ids) {
        const Event *e = findStatusEvent(c.id);
        ASSERT_NE(e, nullptr) << std::hex << c.id;
        EXPECT_EQ(e->bit, c.bit) << std::hex << c.id;
        EXPECT_EQ(e->set, c.set) << std::hex << c.id;
    }
    // These are zero, a hole inside the range (0x201F), the id right after 0x2023, and one just
    // below the range. A lookup that only checked the limits would wrongly accept 0x201F.
    for (uint16_t id : {0x0000, 0x201F, 0x2024, 0x1FFF}) {
        EXPECT_EQ(findStatusEvent(id), nullptr) << std::hex << id;
    }
    // The name lookup gives a text even where findStatusEvent gives null. Zero has a name of its
    // own, while 8223 (0x201F) and 8228 (0x2024) share the unknown one.
    EXPECT_STREQ(getDeviceEventName(0), "NO_EVENT");
    EXPECT_STREQ(getDeviceEventName(8223), "UNKNOWN_EVENT");
    EXPECT_STREQ(getDeviceEventName(8228), "UNKNOWN_EVENT");
    EXPECT_STREQ(getDeviceEventName(8227), "INFO_SHOCK_EVENT");
    EXPECT_STREQ(getDeviceEventName(8213), "FOG_CRITICAL_BATTERY_EVENT");
    // The status table is indexed by bit, not by id: entry 27 holds the event that id 0x2016 leads
    // to.
    EXPECT_STREQ(RF_statuses()[27].set.name, "FG_MODE_WAS_CHANGED_EVENT");
}

TEST_F(ModelTest, StatusBitsBecomeEventsAndAreStored)
{
    // Alarm 1 opens: one event, stored; stays open: nothing again.
    EXPECT_EQ(eventsOf(ovar1Message(5, 57, 0x11223344, 6, 2, 1, 0x0001)),
              std::vector<std::string>{"TOGGLE_ALARM_1_OPEN_EVENT"});
    EXPECT_EQ(shm->Devices[globalId].status._alarm, 1);
    EXPECT_TRUE(eventsOf(ovar1Message(5, 57, 0x11223344, 6, 2, 2, 0x0001)).empty());
    // Supervisory stays set: reported with every message. Pulse clears: nothing.
    EXPECT_EQ(eventsOf(ovar1Message(5, 57, 0x11223344, 6, 2, 3, 0x4011)),
              (std::vector<std::string>{"PULSE_ALARM_1_EVENT", "SUPERVISORY_EVENT"}));
    EXPECT_EQ(eventsOf(ovar1Message(5, 57, 0x11223344, 6, 2, 4, 0x4001)),
              std::vector<std::string>{"SUPERVISORY_EVENT"});
    // Closing and low battery, in bit order.
    EXPECT_EQ(eventsOf(ovar1Message(5, 57, 0x11223344, 6, 2, 5, 0x2000)),
              (std::vector<std::string>{"TOGGLE_ALARM_1_CLOSE_EVENT", "LOW_BAT_EVENT"}));
    EXPECT_EQ(shm->Devices[globalId].status._alarm, 0);
    EXPECT_EQ(shm->Devices[globalId].status._lowBat, 1);
}

// The times a device keeps and sends are the board's: a driven clock far
// from this machine's moves them.
TEST_F(ModelTest, TheTimesADeviceKeepsAndSendsAreTheBoardsTime)
{
    paneltest::DrivenClock clock;
    clock.advance(90 * 1000);
    const time_t now = board_time();
    // If both clocks were close together, the checks below would pass even for code that reads the
    // machine's time. The absolute value allows the driven clock to be ahead or behind.
    ASSERT_GT(std::llabs(static_cast<long long>(now - time(nullptr))), 3600);
    EXPECT_EQ(magnet->GetPanelTimeStamp(), now);
    magnet->setLedPulseDetection();
    EXPECT_EQ(shm->Devices[globalId].status._ledPulseDetectionTime, static_cast<int32_t>(now));
}

TEST_F(ModelTest, GeneralEventIdsAndConstantData)
{
    // 0x2016 sets bit 27 (not stored): one mode-change event; ids outside the
    // table change nothing; a length below 5 reads no id.
    EXPECT_EQ(eventsOf(eventMessage(0x11223344, {0x2016})), std::vector<std::string>{"FG_MODE_WAS_CHANGED_EVENT"});
    EXPECT_TRUE(eventsOf(eventMessage(0x11223344, {0x201F, 0x0000, 0x2024})).empty());
    mdl_ovar_msg_type shortOne = eventMessage(0x11223344, {0x2005});
    // The id bytes are in the payload, but a length of 4 ends before offset 5. In unsigned
    // arithmetic 4 - 5 would wrap to a huge value, so the lower limit needs its own case.
    shortOne.payloadLength = 4;
    EXPECT_TRUE(eventsOf(shortOne).empty());
    // A length beyond the payload reads only the payload.
    mdl_ovar_msg_type huge = eventMessage(0x11223344, {0x2005});
    huge.payloadLength = 0xFFFFFFFFu;
    // Alarm 3 can still open here because the short message with the same id stored nothing. The
    // payload after the id adds no further event.
    EXPECT_EQ(eventsOf(huge), std::vector<std::string>{"TOGGLE_ALARM_3_OPEN_EVENT"});
    // Ids apply on top of the status word of the message.
    mdl_ovar_msg_type two = eventMessage(0x11223344, {0x2003, 0x200B});
    // Bit 2 is alarm 3, which the previous message left open. Repeating it in the status word
    // means it does not change, so only the two ids give events and _alarm3 is still 1 afterwards.
    two.statusBits = 0x0004;
    EXPECT_EQ(eventsOf(two), (std::vector<std::string>{"TOGGLE_ALARM_2_OPEN_EVENT", "BACK_TAMPER_OPEN_EVENT"}));
    EXPECT_EQ(shm->Devices[globalId].status._tamperBack, 1);
    EXPECT_EQ(shm->Devices[globalId].status._alarm3, 1);

    // Constant data with status bits: no event, no store.
    const deviceStatus_s before = shm->Devices[globalId].status;
    EXPECT_TRUE(eventsOf(ovar1Message(5, 57, 0x11223344, 6, 7, 9, 0x00FF)).empty());
    EXPECT_EQ(std::memcmp(&before, &shm->Devices[globalId].status, sizeof before), 0);
}

TEST(RfMessageFill, HeaderFillOfEachGeneration)
{
    OVAR1Handler ovar1;
    mdl_ovar_msg_type m;
    // The pattern makes the zero checks below meaningful: a field the fill left alone would read
    // 0xEE and not 0.
    std::memset(&m, 0xEE, sizeof m);
    ASSERT_EQ(ovar1.deviceRfMessage_FillHeaderMsg2Send(&m, 6, 2, MDL_OVAR1, 5, 57, 0x44, 0, 8, 0, 1, 0x11223344, false,
                                                       false, 0, RF_MSG_TYPE_CMD, 0),
              kFillOk);
    EXPECT_EQ(m.rssi, 0);
    EXPECT_EQ(m.lqi, 0);
    EXPECT_EQ(m.radioInfo, 0u);
    EXPECT_EQ(m.payload[0], 0);
    EXPECT_EQ(m.openRxTime, 8);
    EXPECT_EQ(m.isUrgent, 1);
    EXPECT_EQ(m.serialNumber, 0x11223344u);
    EXPECT_EQ(m.msgType, RF_MSG_TYPE_CMD);
    // For 6/2 the expected answer carries the same opcode and sub-opcode as the request. The rows
    // below differ: there the answer has the next sub-opcode, such as 4/22 for 4/21.
    EXPECT_EQ(m.expectedOpcode, 6);
    EXPECT_EQ(m.expectedSubOpcode, 2);
    EXPECT_EQ(m.txDelay, 1);

    const struct {
        uint8_t opcode, sub, type, expOp, expSub, delay, rfId;
    } delays[] = {
        {4, 21, 57, 4, 22, 10, 5}, {4, 23, 57, 4, 24, 10, 5}, {9, 1, 61, 9, 2, 10, 32}, {9, 1, 57, 9, 2, 10, 5}};
    for (const auto &c : delays) {
        ASSERT_EQ(ovar1.deviceRfMessage_FillHeaderMsg2Send(&m, c.opcode, c.sub, MDL_OVAR1, 5, c.type, 0, 0, 0, 0, 0, 0,
                                                           false, true, 0, RF_MSG_TYPE_CMD, 0),
                  kFillOk);
        EXPECT_EQ(m.expectedOpcode, c.expOp);
        EXPECT_EQ(m.expectedSubOpcode, c.expSub);
        EXPECT_EQ(m.txDelay, c.delay);
        // All rows pass radio id 5, yet type 61 ends up with 32. The last row sends the same 9/1
        // to type 57 and keeps 5, so the type decides this and not the opcode.
        EXPECT_EQ(m.rfId, c.rfId);
    }

    // Protocol 5 is accepted, 6 refused and the record untouched; null refused.
    EXPECT_EQ(ovar1.deviceRfMessage_FillHeaderMsg2Send(&m, 6, 2, static_cast<mdl_ovar_protocol_enum>(5), 5, 57, 0, 0, 0,
                                                       0, 0, 0, false, false, 0, RF_MSG_TYPE_CMD, 0),
              kFillOk);
    // The pattern is restored because the accepted call before has filled the record. A refused
    // fill must leave rfId at 0xEE, where a completed one would have put 5.
    std::memset(&m, 0xEE, sizeof m);
    EXPECT_EQ(ovar1.deviceRfMessage_FillHeaderMsg2Send(&m, 6, 2, static_cast<mdl_ovar_protocol_enum>(6), 5, 57, 0, 0, 0,
                                                       0, 0, 0, false, false, 0, RF_MSG_TYPE_CMD, 0),
              kFillRefused);
    EXPECT_EQ(m.rfId, 0xEE);
    EXPECT_EQ(ovar1.deviceRfMessage_FillHeaderMsg2Send(nullptr, 6, 2, MDL_OVAR1, 5, 57, 0, 0, 0, 0, 0, 0, false, false,
                                                       0, RF_MSG_TYPE_CMD, 0),
              kFillRefused);

    // Old generation: always 1/0, delay 10. Ovar2+: serial low byte from the
    // serial, no delay.
    OVAR1OldHandler old;
    // The same 4/23 request expects 4/24 from the newer handler above, but 1/0 here.
    old.deviceRfMessage_FillHeaderMsg2Send(&m, 4, 23, MDL_OVAR1_OLD, 5, 38, 0, 0, 0, 0, 0, 0, false, false, 0,
                                           RF_MSG_TYPE_CMD, 0);
    EXPECT_EQ(m.expectedOpcode, 1);
    EXPECT_EQ(m.expectedSubOpcode, 0);
    EXPECT_EQ(m.txDelay, 10);
    OVAR2PlusHandler plus;
    plus.deviceRfMessage_FillHeaderMsg2Send(&m, 6, 2, MDL_OVAR2_PLUS, 5, 59, 0x99, 0, 0, 0, 0, 0xAABBCC12, false, false,
                                            0, RF_MSG_TYPE_CMD, 7);
    // The low byte passed in is 0x99 and is ignored: 0xAABBCC12 ends in 0x12, and that is what the
    // record gets.
    EXPECT_EQ(m.serialLsb, 0x12);
    EXPECT_EQ(m.txDelay, 0);
    EXPECT_EQ(m.expectedOpcode, 0);
    EXPECT_EQ(m.token, 7);
}

TEST(RfMessageFill, HandlerFactory)
{
    const struct {
        uint32_t protocol;
        uint8_t type;
        const char *name;
    } cases[] = {{0, 57, "OVAR1Handler"},        {1, 0x3C, "RF_OVAR1_QMVE2x_handler"},
                 {1, 0x28, "RF_LQ5Pic_handler"}, {1, 38, "OVAR1OldHandler"},
                 {2, 132, "OVAR2Handler"},       {3, 83, "OVAR1PlusHandler"},
                 {4, 59, "OVAR2PlusHandler"}};
    for (const auto &c : cases) {
        // The creator hands over a new object that the caller has to delete, hence the unique_ptr.
        // Within protocol 1 the type also counts: 0x3C, 0x28 and 38 give three different handlers.
        std::unique_ptr<ExtRFMsgHandler> h(ovar_handler_creator(c.protocol, c.type));
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->handlerName(), c.name);
    }
    // Protocol 5 has no handler, although the header fill above accepts that number. Callers of
    // the creator have to expect null.
    EXPECT_EQ(ovar_handler_creator(5, 57), nullptr);
    std::unique_ptr<ExtRFMsgHandler> lq5(ovar_handler_creator(1, 0x28));
    // The handler for 0x28 is still an old-generation handler by inheritance, so code that casts
    // to OVAR1OldHandler accepts it too.
    EXPECT_NE(dynamic_cast<OVAR1OldHandler *>(lq5.get()), nullptr);
}

TEST_F(ModelTest, DeviceBaseTables)
{
    const uint32_t bits[] = {1, 2, 4, 6, 8, 16, 32, 64};
    const uint8_t subs[] = {1, 23, 23, 0, 23, 21, 21, 0};
    for (size_t i = 0; i < 8; ++i) {
        // The lookup takes one bit at a time: 2 and 4 both give 23, but their combination 6 gives
        // 0, as the unlisted 64 does. A mask with several bits must be split before the call.
        EXPECT_EQ(magnet->getCfgSubOpCode(bits[i]), subs[i]) << bits[i];
    }
    const struct {
        int8_t rssi;
        uint8_t bar;
    } bars[] = {{-106, 0}, {-105, 1}, {-96, 1}, {-95, 2}, {-91, 2}, {-90, 3}, {-81, 3}, {-80, 4}, {-61, 4}, {-60, 5}};
    for (const auto &c : bars) {
        // The values sit on both sides of each step, for example -96 for one bar and -95 for two,
        // so a limit moved by one shows up. The cast to int makes the failure text print a number
        // and not a character.
        EXPECT_EQ(magnet->RfStrengthTranslated(100, c.rssi), c.bar) << int(c.rssi);
    }
    EXPECT_EQ(magnet->RfStrengthTranslatedForHaxDevicesWithCC1352(44, -90), 2);
    // Both arguments count: at -90, going from 44 to 43 costs one bar, while 43 with a stronger
    // -50 is back at 2. Below, -101 gives 0 even with 44.
    EXPECT_EQ(magnet->RfStrengthTranslatedForHaxDevicesWithCC1352(43, -90), 1);
    EXPECT_EQ(magnet->RfStrengthTranslatedForHaxDevicesWithCC1352(43, -50), 2);
    EXPECT_EQ(magnet->RfStrengthTranslatedForHaxDevicesWithCC1352(44, -101), 0);
    EXPECT_EQ(magnet->RfStrengthTranslatedForHaxOldDevices(100, -9), 6);
    EXPECT_EQ(magnet->RfStrengthTranslatedForHaxOldDevices(100, -90), 0);
    // Raising the first argument from 100 to 101 lifts the same -90 from 0 to 3.
    EXPECT_EQ(magnet->RfStrengthTranslatedForHaxOldDevices(101, -90), 3);
    EXPECT_FALSE(Device::isWobDevice(83));
    EXPECT_TRUE(Device::isWobDevice(57));
}

TEST_F(ModelTest, RepeatsAndHandshakeBlackList)
{
    mdl_ovar_msg_type first = ovar1Message(5, 57, 0x11223344, 6, 6, 7);
    // Stores the identity of this message in the device. The checks that follow compare against it
    // until the next SetLastMsgRfIdf call.
    magnet->SetLastMsgRfIdf(&first);
    EXPECT_TRUE(magnet->checkIsRetryMsg(&first));
    mdl_ovar_msg_type other = first;
    other.subOpcode = 2;
    EXPECT_FALSE(magnet->checkIsRetryMsg(&other)); // another sub-opcode
    other.protocol = MDL_OVAR1_OLD;
    EXPECT_TRUE(magnet->checkIsRetryMsg(&other)); // old generation: no sub-opcode
    other = first;
    other.protocol = MDL_OVAR2;
    other.subOpcode = 9;
    EXPECT_FALSE(magnet->checkIsRetryMsg(&other));
    mdl_ovar_msg_type zero = first;
    zero.msgNumber = 0;
    magnet->SetLastMsgRfIdf(&zero);
    EXPECT_FALSE(magnet->checkIsRetryMsg(&zero)); // number 0 is never a repeat
    zero.opcode = 1;
    zero.subOpcode = 4;
    magnet->SetLastMsgRfIdf(&zero);
    EXPECT_TRUE(magnet->checkIsRetryMsg(&zero)); // unless it reports a ready video
    // The identity packs the message number in the low byte, then the opcode, then the sub-opcode:
    // 7, 6 and 6 give 0x060607.
    EXPECT_EQ(Device::createMsgIdf(&first), 7u | 6u << 8 | 6u << 16);

    const struct {
        uint32_t protocol;
        uint8_t op, sub;
        bool black;
    } list[] = {{1, 71, 0, true}, {1, 1, 0, true},  {3, 6, 6, true},  {4, 6, 6, true}, {0, 6, 2, true},
                {0, 6, 17, true}, {0, 7, 11, true}, {0, 4, 40, true}, {0, 1, 5, true}, {0, 6, 6, false},
                {0, 7, 3, false}, {1, 6, 6, false}, {0, 4, 21, false}};
    // The protocol is part of the decision: 6/6 is listed for protocols 3 and 4 but not for 0 and
    // 1. The helper takes no protocol, so it is set on the finished record.
    for (const auto &c : list) {
        mdl_ovar_msg_type m = ovar1Message(5, 57, 1, c.op, c.sub, 1);
        m.protocol = c.protocol;
        EXPECT_EQ(magnet->IsMsgInHandshakeBlackList(&m), c.black)
            << c.protocol << " " << int(c.op) << "/" << int(c.sub);
    }
}

TEST_F(ModelTest, ConfigurationBitsAndPendingMark)
{
    vtllog::Capture log;
    shm->Devices[globalId].status._configurationUpdateRequired = 0x14;
    // With the WOR kind the new bit replaces what was pending, 0x14 becoming 1, and the
    // configuration is sent at once, as the journal shows.
    magnet->SetConfigurationOn(1, E_DEV_CONFIGURATION_SEND_WOR);
    EXPECT_EQ(shm->Devices[globalId].status._configurationUpdateRequired, 1u);
    EXPECT_EQ(Journal::get().count("sendConfiguration 5/57 1"), 1u);
    shm->Devices[globalId].status._configurationUpdateRequired = 0x10;
    Journal::get().clear();
    // With the on-message kind the bit is added, 0x10 | 4 = 0x14, and nothing is sent yet. The
    // journal was cleared first so that the earlier sending does not count here.
    magnet->SetConfigurationOn(4, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    EXPECT_EQ(shm->Devices[globalId].status._configurationUpdateRequired, 0x14u);
    EXPECT_TRUE(Journal::get().entries().empty());
    magnet->setConfigurationOff(0x10);
    EXPECT_EQ(shm->Devices[globalId].status._configurationUpdateRequired, 0x04u);
    EXPECT_EQ(magnet->ReadOpenRxRequest(), 2);
    shm->Devices[globalId].status._resetRequired = 1;
    // Bit 4 is still pending and alone gave 2; a required reset takes precedence over it and gives
    // 10. With both gone the answer is 0.
    EXPECT_EQ(magnet->ReadOpenRxRequest(), 10);
    magnet->ConfigClearBits();
    shm->Devices[globalId].status._resetRequired = 0;
    EXPECT_EQ(magnet->ReadOpenRxRequest(), 0);

    // Only a walk-test request: the mark stays on, nothing is sent.
    shm->Devices[globalId].status._walkTestRequest = 1;
    magnet->disablePendingBit();
    // The text is compared letter by letter, including the spelling WakTestRequested, so a change
    // to the log line has to be made here too.
    EXPECT_TRUE(log.contains("Keep pending bit ON for device glob ID " + std::to_string(globalId) +
                             " because WakTestRequested, requested"));
    EXPECT_GT(magnet->GetConfigurationSendingType(1), 0u);
    EXPECT_EQ(magnet->GetConfigurationSendingType(8), E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
}

TEST_F(ModelTest, ArmTypesAndOpenTamperBits)
{
    // The detector table is indexed by radio id 5, not by the global id used for the status row.
    // The plain arm type is read from zoneMode and the shock one from zoneMode2.
    shm->detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = 2;
    shm->detectors[5].zoneMode2.mode_hours24DirectEntryexitWalkThrough = 9;
    EXPECT_EQ(magnet->getDeviceArmType(), 2u);
    vtllog::Capture log;
    // 9 is not a known arm type, so the answer falls back to 0 and the log names the value.
    EXPECT_EQ(magnet->getMagnetShockArmType(), 0u);
    EXPECT_TRUE(log.contains("Unknown deviceArmType 9 for device glob id " + std::to_string(globalId) + " (shock)"));

    magnet->setBitOpen(DEVICE_STATE_IS_OPEN);
    EXPECT_EQ(shm->Devices[globalId].status._isOpen, 1);
    // setBitOpen refuses a tamper state with a log line and leaves _isOpen as it was. The same
    // state is valid for setBitTamper, which sets the summary flag.
    magnet->setBitOpen(DEVICE_TAMPER_IS_OPEN);
    EXPECT_TRUE(log.contains("Invalid status DEVICE_TAMPER_IS_OPEN for setBitOpen."));
    EXPECT_EQ(shm->Devices[globalId].status._isOpen, 1);
    magnet->setBitTamper(DEVICE_TAMPER_IS_OPEN);
    EXPECT_EQ(shm->Devices[globalId].status._tamperSummary, 1);
    // The stored delay is multiplied by 1000, so 30 would come back as 30000. Full and night
    // arming read different timers.
    EXPECT_EQ(Device::getPartitonEntryTime(PARTITION_FULL), 1000u * shm->timerDelay.timerDelay_entryTimer);
    EXPECT_EQ(Device::getPartitonEntryTime(PARTITION_NIGHT), 1000u * shm->timerDelay.timerDelay_partArmEntryTimer);
}

namespace {

// Starts without a learned device; each case fills the rows it needs and makes its own registry.
class RegistryTest : public PeriphdTest {};

} // namespace

TEST_F(RegistryTest, ClassByTypeVersionAndEdition)
{
    const struct {
        unsigned edition;
        uint8_t rfId;
        uint32_t type;
        uint8_t version;
        const char *name;
    } cases[] = {{3, 5, 57, 1, "Trux_Ovar1Old"}, {3, 6, 57, 2, "Trux"},    {1, 7, 59, 0, "Nopv"},
                 {0, 7, 59, 0, "Qmvep"},         {1, 8, 85, 0, "Z9_haxp"}, {3, 8, 85, 0, "Z9_sd"},
                 {3, 9, 60, 2, "Qmve_V2x"},      {3, 10, 60, 3, "Qmve"},   {3, 1, 40, 3, "Lq5_Ovar1Old"},
                 {3, 2, 40, 4, "Lq5"},           {3, 11, 38, 9, "QmvSd"},  {3, 1, 145, 0, "TrKpd"}};
    for (const auto &c : cases) {
        // The edition is set outside the registry and must be in place before the object is made:
        // type 59 at version 0 gives Nopv in edition 1 and Qmvep in edition 0.
        kitcore_testSetProductCodename(c.edition);
        const uint8_t offset = DeviceDB::getDeviceIdGlobalOffset(c.type);
        // The row number is the type's offset plus the radio id. The version is written there
        // first because it also selects the class: type 40 gives Lq5_Ovar1Old at 3 and Lq5 at 4.
        setVersion(static_cast<uint8_t>(offset + c.rfId), c.version);
        DeviceDB db;
        Device *d = db.constructDevice(c.rfId, c.type, false);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_STREQ(d->className(), c.name);
        EXPECT_EQ(db.getDeviceByEntry(c.rfId, offset), d);
    }
    kitcore_testSetProductCodename(3);
    EXPECT_EQ(DeviceDB::getOvarTypeByDevType(59, 2), MDL_OVAR1_PLUS);
    EXPECT_EQ(DeviceDB::getOvarTypeByDevType(132, 2), MDL_OVAR2);
    EXPECT_EQ(DeviceDB::getOvarTypeByDevType(55, 2), MDL_OVAR1_OLD);
    EXPECT_EQ(DeviceDB::getOvarTypeByDevType(37, 2), MDL_OVAR1);
    EXPECT_EQ(DeviceDB::getOvarTypeByDevType(146, 2), MDL_OVAR1);
    kitcore_testSetProductCodename(1);
    EXPECT_EQ(DeviceDB::getOvarTypeByDevType(85, 2), MDL_OVAR2_PLUS);
}

TEST_F(RegistryTest, PanelLookupsDeletesAndExitRequests)
{
    vtllog::Capture log;
    DeviceDB db;
    db.addControlPanelToDeviceDB();
    Device *panel = db.getDeviceById(0, 8);
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->className(), "ZepPanel");
    EXPECT_EQ(db.getDeviceByEntry(0, 1), panel);
    EXPECT_EQ(panel->getGlobalId(), 0);
    // The panel is registered under radio id 0 plus offset 1, so key 1 is the panel although its
    // getGlobalId returns 0. Deletion goes by the key and refuses this one.
    db.deleteDevice(1);
    EXPECT_TRUE(log.contains("Can't delete the device global ID [1] : it's the CP"));
    EXPECT_EQ(db.getDeviceById(0, 8), panel);

    const int32_t id = learn(5, 0x55667788, 57);
    setVersion(id, 2);
    db.addDeviceToDeviceDB(5, 57, false, true, false);
    Device *magnet = db.getDeviceById(5, 57);
    ASSERT_NE(magnet, nullptr);
    // Offset 1 plus radio id 5 gives 6, the same number that learn returned and that the log lines
    // below show.
    EXPECT_EQ(magnet->getGlobalId(), 6);
    EXPECT_EQ(db.getDeviceBySerial(57, 0x55667788), magnet);
    // The serial alone is not enough; the type has to match as well.
    EXPECT_EQ(db.getDeviceBySerial(60, 0x55667788), nullptr);
    EXPECT_EQ(db.getAllDevicesByType(57).size(), 1u);
    EXPECT_EQ(db.getAllDevicesByEntry(1).size(), 2u); // the panel's offset is the detectors'

    // Another type under the same key: found, with the line.
    EXPECT_EQ(db.getDeviceById(5, 60), magnet);
    EXPECT_TRUE(log.contains("Device global Id 6 is of type 0x39 instead of 0x3c."));

    // No offset for the type: both lines, no object.
    EXPECT_EQ(db.getDeviceById(5, 99), nullptr);
    EXPECT_TRUE(log.contains("Missing device type in deviceOffsetLookUp: 0x63"));
    EXPECT_TRUE(log.contains("Device type offset not found"));
    // 255 means that the type has no offset and must be tested before use. Added to radio id 5 in
    // eight bits it would wrap to 4, which is a valid row.
    EXPECT_EQ(DeviceDB::getDeviceIdGlobalOffset(99), 255);

    // Exit request of type 254: the store drops global id 4, nothing is made.
    const int32_t exiting = learn(3, 0x01020304, 57);
    ASSERT_EQ(exiting, 4);
    const size_t before = db.size();
    // Null is the normal result here, not a failure. The row is found as for a detector, 3 + 1 =
    // 4, and is set free in the shared record.
    EXPECT_EQ(db.constructDevice(3, 254, false), nullptr);
    EXPECT_EQ(db.size(), before);
    EXPECT_EQ(shm->Devices[4].status._learned, LEARNED_STATE_FREE);

    EXPECT_EQ(db.constructDevice(3, 9, false), nullptr);
    EXPECT_TRUE(log.contains("Failed to add device to deviceDB (device type offset not found)"));

    db.deleteDevice(6);
    EXPECT_TRUE(log.contains("Device global ID [6] deleted"));
    EXPECT_EQ(db.getDeviceById(5, 57), nullptr);
    // A second deletion of the same id is harmless and only logs that nothing was found.
    db.deleteDevice(6);
    EXPECT_TRUE(log.contains("Device global ID [6] not found"));
}

TEST_F(RegistryTest, StartUpFillAndDeleteAll)
{
    const int32_t a = learn(5, 0x0A0B0C0D, 57);
    // This row differs from the first in its learned state, which is what keeps the start-up fill
    // from making an object for it.
    const int32_t b = learn(7, 0x0A0B0C0E, 57, LEARNED_STATE_STUB);
    setVersion(a, 2);
    setVersion(b, 2);
    DeviceDB db;
    db.addAllLearnedDevicesFromSmToDeviceDB();
    db.addControlPanelToDeviceDB();
    EXPECT_NE(db.getDeviceById(5, 57), nullptr);
    EXPECT_EQ(db.getDeviceById(7, 57), nullptr); // not yet activated
    EXPECT_EQ(db.size(), 2u);
    db.deleteAllDevices();
    EXPECT_EQ(db.size(), 1u); // the panel stays
    EXPECT_EQ(db.getDeviceById(5, 57), nullptr);
    // Deleting all devices also frees their rows in the shared record, so a later start-up fill
    // would not bring this one back.
    EXPECT_EQ(shm->Devices[a].status._learned, LEARNED_STATE_FREE);
}
