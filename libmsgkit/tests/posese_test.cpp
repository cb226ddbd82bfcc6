// The letters and codes of the posese header: the code table, the letter
// conversions, the device code by event code and stored device, and the
// header as the completion step writes it.
#include "msgkit.h"
#include "msgkit_fixture.h"
#include "vtllog_capture.h"

#include <gtest/gtest.h>
#include <string>

using msgkittest::MsgkitTest;

namespace {

TEST(PoseseCodes, CodeIndexesGiveTheirLettersAndGapsGiveDashes)
{
    // The indexes are picked at the edges of the table: 98 is a gap between 97 and 99, which have
    // codes, and 219 still gets the message for a gap, while 220 gets a different one, so the
    // range check starts there.
    struct Case {
        uint32_t index;
        const char *code;
        const char *log; // expected log line, or nullptr
    } const cases[] = {
        {0, "CMI", nullptr},
        {11, "IFH", nullptr},
        {20, "IFH", nullptr},
        {93, "TBB", nullptr},
        {97, "TBR", nullptr},
        {99, "TEB", nullptr},
        {134, "CST", nullptr},
        {183, "PNN", nullptr},
        {98, "---", "Event id '98' not in eventId list"},
        {219, "---", "Event id '219' not in eventId list"},
        {220, "---", "POSESE_ERROR_EVENT_CODE_ID"},
    };
    for (const Case &c : cases) {
        // The capture lives for one pass of the loop, so a message logged for one index can
        // neither satisfy nor spoil the check of the next.
        vtllog::Capture capture;
        EXPECT_STREQ(POSESE_ConvertEventCodeId(c.index), c.code) << c.index;
        if (c.log != nullptr) {
            EXPECT_TRUE(capture.contains(c.log)) << c.index;
        } else {
            EXPECT_EQ(capture.size(), 0u) << c.index;
        }
    }
}

TEST(PoseseCodes, LettersOfTheHeaderAndTheirLimits)
{
    EXPECT_EQ(POSESE_ConvertArmType(0), 'T');
    EXPECT_EQ(POSESE_ConvertArmType(5), 'D');
    EXPECT_EQ(POSESE_ConvertArmType(16), 'N');
    EXPECT_EQ(POSESE_ConvertArmForce(0), 'N');
    EXPECT_EQ(POSESE_ConvertArmForce(2), 'B');
    EXPECT_EQ(POSESE_ConvertEventType(E_EVENT_TYPE_SECURITY), 'S');
    EXPECT_EQ(POSESE_ConvertEventType(E_EVENT_TYPE_TECHNICAL), 'T');
    EXPECT_EQ(POSESE_ConvertEventStatus(0), 'A');
    EXPECT_EQ(POSESE_ConvertEventStatus(5), 'N');
    EXPECT_EQ(POSESE_ConvertBooleanFlag(7), 'S');
    EXPECT_EQ(POSESE_ConvertBooleanFlag(0), 'N');

    // The order below matters: the size check must come before the arm type and arm force calls,
    // because those two do log when their value has no letter.
    vtllog::Capture capture;
    EXPECT_EQ(POSESE_ConvertEventType(5), '-');
    EXPECT_EQ(POSESE_ConvertEventStatus(6), '-');
    EXPECT_EQ(capture.size(), 0u) << "type and status beyond their letters are not logged";
    EXPECT_EQ(POSESE_ConvertArmType(17), '-');
    EXPECT_EQ(POSESE_ConvertArmForce(3), '-');
    EXPECT_TRUE(capture.contains("CONFIG: ARM TYPE NOT SUPPORTED in SHMEM. See: '-' in spite"));
    EXPECT_TRUE(capture.contains("CONFIG: ARM FORCE NOT SUPPORTED in SHMEM. See: '-' in spite"));

    char digits[7] = "xxxxxx";
    // The field is six digits wide and keeps the lowest ones: 1234567 loses its leading 1. The
    // seventh byte of the buffer holds the terminator from its initializer, which the string
    // comparison relies on.
    POSESE_ConvertTimeStatus(1234567, digits);
    EXPECT_STREQ(digits, "234567");
    char three[4] = "xxx";
    // Shorter numbers are filled with zeros up to the width, and the width is what comes back: 7
    // in three places is "007" and returns 3.
    EXPECT_EQ(UtilsNum2decstr(7, three, 3), 3u);
    EXPECT_STREQ(three, "007");
}

class DeviceCode : public MsgkitTest {
  protected:
    // The two characters are taken by length, not up to a terminator, so a code made of two zero
    // bytes can still be compared as a string of length 2.
    std::string code(uint32_t type, uint32_t eventCode, uint32_t globalId)
    {
        return std::string(POSESE_ConvertDeviceType(type, eventCode, globalId), 2);
    }
    // Detector records are indexed by the local id, not by the global one: after learn(5, 4, ...)
    // the settings of device 5 are in record 4.
    rfdetectors_tbl_t &detector(uint8_t localId) { return shm->detectors[localId]; }
};

// Pins the precedence of the rules. IMF gives MR even with the external and perimeter flags set;
// otherwise external gives MC and perimeter gives MP. With neither set, shock alone gives SR, and
// with shock and magnet both on the event code decides: SRT gives MR, SRF gives SR.
TEST_F(DeviceCode, MagnetContactsByTheirSettingsAndTheEventCode)
{
    learn(5, 4, msgkittest::kTrux);
    struct Case {
        uint8_t external, perimeter, shock, magnet;
        uint32_t eventCode;
        const char *expected;
    } const cases[] =
        {
            {1, 0, 0, 1, POSESE_CODE_TBB, "MC"}, {1, 1, 1, 1, POSESE_CODE_IMF, "MR"},
            {0, 1, 0, 1, POSESE_CODE_TBB, "MP"}, {0, 1, 0, 1, POSESE_CODE_IMF, "MR"},
            {0, 1, 0, 0, POSESE_CODE_SRF, "MP"}, // perimeter scenario, SRF: the last rule
            {0, 0, 1, 0, POSESE_CODE_TBB, "SR"}, {0, 0, 1, 0, POSESE_CODE_SRT, "SR"}, // shock only
            {0, 0, 1, 1, POSESE_CODE_SRT, "MR"}, {0, 0, 1, 1, POSESE_CODE_SRF, "SR"},
            {0, 0, 0, 1, POSESE_CODE_TBB, "MR"},
        };
    // Each pass writes all four settings, so no case inherits a flag from the one before it.
    for (const Case &c : cases) {
        detector(4).rfDetectors_trux_externalMagnet = c.external;
        detector(4).zoneMode.scenario_perimetral = c.perimeter;
        detector(4).rfDetectors_magnetParams_shock = c.shock;
        detector(4).rfDetectors_magnetParams_magnet = c.magnet;
        EXPECT_EQ(code(msgkittest::kTrux, c.eventCode, 5), c.expected)
            << int(c.external) << int(c.perimeter) << int(c.shock) << int(c.magnet) << " code " << c.eventCode;
    }
}

TEST_F(DeviceCode, EventCodesPanelTagReadersAndDefaults)
{
    learn(0, 0, msgkittest::kPanel);
    // Local id 1 is what ties row 147 to TagReaders[1], whose functionality is changed below: 1
    // gives TI, 2 gives TO and 0 gives dashes.
    learn(147, 1, msgkittest::kLq5);
    learn(10, 9, 38); // Qmv: the default code of its type
    learn(11, 10, 132);
    EXPECT_EQ(code(msgkittest::kPanel, POSESE_CODE_ICS, 0), "FR");
    EXPECT_EQ(code(msgkittest::kPanel, POSESE_CODE_IMF, 0), "MR");
    EXPECT_EQ(code(msgkittest::kPanel, POSESE_CODE_TBB, 0), "CE");
    EXPECT_EQ(code(38, POSESE_CODE_SRA, 10), "CE") << "SRA whatever the device";
    // The event code can override the type's default: under CMI this type gives SR, while under
    // TBB it falls through to XR below.
    EXPECT_EQ(code(38, POSESE_CODE_CMI, 10), "SR");

    shm->TagReaders[1].tagReaders_lq5_functionality = 1;
    EXPECT_EQ(code(msgkittest::kLq5, POSESE_CODE_TBB, 147), "TI");
    shm->TagReaders[1].tagReaders_lq5_functionality = 2;
    EXPECT_EQ(code(msgkittest::kLq5, POSESE_CODE_TBB, 147), "TO");
    shm->TagReaders[1].tagReaders_lq5_functionality = 0;
    EXPECT_EQ(code(msgkittest::kLq5, POSESE_CODE_TBB, 147), "--");

    vtllog::Capture capture;
    EXPECT_EQ(code(38, POSESE_CODE_TBB, 10), "XR");
    EXPECT_TRUE(capture.contains("Did not recognized device type, setting default: XR"));
    EXPECT_EQ(code(132, POSESE_CODE_TBB, 11), std::string(2, '\0')) << "a type without a default code";
    // Either argument can spoil the lookup on its own: here the type is unknown although row 10
    // exists, and in the next call the type is known but the row is out of range.
    EXPECT_EQ(code(255, POSESE_CODE_TBB, 10), "--");
    EXPECT_EQ(code(38, POSESE_CODE_TBB, 206), "--");
    EXPECT_TRUE(capture.contains("deviceId=206 is outside the bounds of the shmem->Devices array"));
}

TEST_F(DeviceCode, HeaderOfADeviceEvent)
{
    learn(5, 4, msgkittest::kTrux);
    detector(4).rfDetectors_magnetParams_magnet = 1;
    // Event status 1 becomes the D in front of TBB in the expected text. Read from the left, that
    // text is X, the arm letters D and N, six digits of time status, three flags, the event type
    // S, the device code MR, the manufacturer, the event status and the event code.
    PoseseEventDescriptor descriptor{POSESE_CODE_TBB, msgkittest::kTrux, 1, E_EVENT_TYPE_SECURITY, 0};
    // The manufacturer (15 to 20) is the completion step's; the rest here.
    std::string text = header(descriptor, 5);
    text.replace(15, 6, "......");
    EXPECT_EQ(text, "XDN999999NNNSMR......DTBB");

    vtllog::Capture capture;
    PosesePanelStatus status{};
    // Each call gets a single null, first the output text and then the panel status, and each must
    // log the error once, which makes the count of 2.
    EXPECT_EQ(POSESX_UserEventToPoseseEvent(&descriptor, &status, nullptr, 5), POSESE_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(POSESE_SetPanelStatus(nullptr, text.data()), POSESE_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(capture.count("POSESE_ERROR_INVALID_ARGUMENTS"), 2u);
}

} // namespace
