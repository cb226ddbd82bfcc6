// Device learning from the keypad: the learn modes asked of periphd, and
// periphd's learn messages as the dispatcher hands them to the trigger
// (the test plays periphd).
#include "db_DeviceLearning.h"
#include "db_PlimsotKeys.h"
#include "frontd_keypad_fixture.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace keypadtest;
using paneltest::SpyRecord;

constexpr uint64_t kStandardTag = 0x1122334455667788ull;
constexpr uint64_t kSecureTag = 0x0A0B0C0D0E0F1011ull;

class Learning : public KeypadFixture {
  protected:
    void program(const std::string &digits)
    {
        in->newInput(BUTTONS_PROGRAM);
        code(kMaster);
        for (char c : digits) {
            in->newInput(Buttons::integer2nxp_buttons(static_cast<unsigned char>(c - '0')));
        }
    }
    // A record periphd's topic carries, as frontd's dispatcher hands it to trigger 6.
    void overhear(uint16_t command, const std::vector<uint8_t> &data)
    {
        std::vector<uint8_t> bytes(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size());
        vtl_encodePayload(bytes.data(), bytes.size(), "PERIPHD", command, TOPIC_DEVICE_MANAGER, data.data(),
                          static_cast<uint32_t>(data.size()));
        in->checkTrigger(TRIGGER_LEARN_MODE_END, bytes.data());
    }
    static std::vector<uint8_t> tagPresented(uint32_t type, uint64_t uid, uint8_t reader)
    {
        std::vector<uint8_t> data(17, 0);
        std::memcpy(data.data(), &type, 4);
        std::memcpy(data.data() + 8, &uid, 8);
        data[16] = reader;
        return data;
    }
};

TEST_F(Learning, TheTagReaderOutdoorAndTheKeyFobsUser)
{
    vtllog::Capture capture;
    program("03");
    std::vector<SpyRecord> seen = settle();
    ASSERT_EQ(periphdIn(seen, PERIPHD_ENTER_LEARN_MODE).size(), 1u);
    EXPECT_EQ(periphdIn(seen, PERIPHD_ENTER_LEARN_MODE)[0].data, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(in->m_learnState, CPUI_Input::LEARN_WAIT_CHOICE);
    in->newInput(BUTTONS_NUM_2); // outdoor
    seen = settle();
    ASSERT_EQ(periphdIn(seen, PERIPHD_ENTER_LQ5_LEARN_MODE).size(), 1u);
    EXPECT_EQ(periphdIn(seen, PERIPHD_ENTER_LQ5_LEARN_MODE)[0].data.size(), 202u);
    EXPECT_EQ(in->m_learnState, CPUI_Input::LEARN_TAG_READER);

    // periphd learned the reader and ends the learn mode.
    const int32_t reader = vtldb_addDevice(2, 0x47000002, 1, RF_API_DEV_TYPE_LQ5, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(reader, 0);
    std::vector<uint8_t> end(12, 0);
    end[0] = 1;
    std::memcpy(end.data() + 4, &reader, 4);
    overhear(PERIPHD_EXIT_LEARN_MODE, end);
    EXPECT_TRUE(capture.contains("LQ5 learned as outdoor"));
    EXPECT_EQ(in->m_learnState, CPUI_Input::LEARN_NONE);
    EXPECT_EQ(in->triggerCount(), 0u);

    // A key fob for a user whose record is in use is refused; a free one is learned.
    program("02"
            "3");
    EXPECT_TRUE(capture.contains("user 3 is not available."));
    EXPECT_TRUE(periphdIn(settle(), PERIPHD_ENTER_KEYFOB_LEARN_MODE).empty());
    program("02"
            "5");
    EXPECT_EQ(periphdIn(settle(), PERIPHD_ENTER_KEYFOB_LEARN_MODE).size(), 1u);
    EXPECT_EQ(in->m_learnState, CPUI_Input::LEARN_KEY_FOB);
    // Leaving the dialogue ends periphd's learn mode.
    in->initModes();
    EXPECT_EQ(periphdIn(settle(), PERIPHD_EXIT_LEARN_MODE).size(), 1u);
}

TEST_F(Learning, PresentedTagsBecomeUsers)
{
    program("04"
            "00");
    std::vector<SpyRecord> seen = settle();
    ASSERT_EQ(periphdIn(seen, PERIPHD_LQ5_ENTER_TAG_LEARNING).size(), 1u);
    EXPECT_EQ(in->m_learnState, CPUI_Input::LEARN_TAGS);
    EXPECT_EQ(in->globalTimer().GetInterval(), 20000);

    // A standard tag becomes a user at once; a second one meanwhile is ignored.
    overhear(29, tagPresented(0, kStandardTag, 2));
    overhear(29, tagPresented(0, kStandardTag + 1, 2));
    seen = settle();
    const int32_t user = vtldb_findUserInterface(shm, 0, kStandardTag);
    ASSERT_GT(user, 0);
    EXPECT_EQ(shm->userInterfaces[user].userInterfaces_type, USERINTERFACE_TYPE_TAG);
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, kStandardTag + 1), -1);
    EXPECT_EQ(eventsIn(seen), std::vector<std::string>{"PUI"});
    ASSERT_EQ(periphdIn(seen, PERIPHD_LQ5_EXIT_TAG_LEARNING).size(), 1u);
    // Learned: result 1 and the new user interface (the reader's good beep).
    EXPECT_EQ(periphdIn(seen, PERIPHD_LQ5_EXIT_TAG_LEARNING)[0].data,
              (std::vector<uint8_t>{1, 0, 0, 0, static_cast<uint8_t>(user), 0, 0, 0, 0, 0, 0, 0}));
    overhear(PERIPHD_LQ5_EXIT_TAG_LEARNING, std::vector<uint8_t>(12, 0)); // the end comes back
    EXPECT_EQ(in->m_learnState, CPUI_Input::LEARN_NONE);

    // A secure tag: its key is asked of periphd; the lock's acknowledgement makes it a user.
    program("04"
            "00");
    settle();
    overhear(29, tagPresented(1, kSecureTag, 3));
    seen = settle();
    const std::vector<SpyRecord> keyRequests = periphdIn(seen, PERIPHD_PLIMSOT_KEY_REQUEST);
    ASSERT_EQ(keyRequests.size(), 1u);
    const std::vector<uint8_t> &request = keyRequests[0].data;
    ASSERT_EQ(request.size(), 58u);
    EXPECT_EQ(request[0], 0); // locked
    EXPECT_EQ(request[1], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(request.data() + 2)), "0A0B0C0D0E0F1011");
    EXPECT_EQ(request[57], 5); // the first free user record
    std::vector<uint8_t> ack = request;
    const uint32_t ok = 0;
    std::memcpy(ack.data() + 53, &ok, 4);
    overhear(28, ack);
    seen = settle();
    const int32_t secure = vtldb_findUserInterface(shm, 0, kSecureTag);
    ASSERT_GT(secure, 0);
    EXPECT_EQ(shm->userInterfaces[secure].userInterfaces_tag_is_KTZ, 1);
    EXPECT_EQ(periphdIn(seen, PERIPHD_LQ5_EXIT_TAG_LEARNING).size(), 1u);
    overhear(PERIPHD_LQ5_EXIT_TAG_LEARNING, std::vector<uint8_t>(12, 0));

    // Presented again with its key stored: the learning ends, no new user, no request.
    ASSERT_EQ(vtldb_addPlimsotKey("0A0B0C0D0E0F1011", "00112233445566778899AABBCCDDEEFF", 1), 0u);
    program("04"
            "00");
    settle();
    overhear(29, tagPresented(1, kSecureTag, 3));
    seen = settle();
    EXPECT_TRUE(periphdIn(seen, PERIPHD_PLIMSOT_KEY_REQUEST).empty());
    EXPECT_EQ(periphdIn(seen, PERIPHD_LQ5_EXIT_TAG_LEARNING).size(), 1u);
    EXPECT_TRUE(eventsIn(seen).empty());
}

} // namespace
