// The road of the tag readers on the simulated board: the Lq5's enciphered
// key and tag messages and the keypad's codes and keys through the chip,
// radiod and periphd to security; the readers' answers back over the UART;
// the events at the station; the running frontd's bad beep when security
// refuses an arming and its tag learning; the keypad locked after three
// wrong codes, also across a restart of periphd; a secure-tag reader's
// enciphered tags.
#include "alarm_road.h"
#include "board_time.h"
#include "db_PlimsotKeys.h"
#include "db_ProcessRegistry.h"
#include "db_TagReaders.h"
#include "db_Tags.h"
#include "db_UserInterfaces.h"
#include "db_const_data.h"
#include "jsonprotocol_vtl.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "tag_readers/Lq5.h"

#include <functional>
#include <gtest/gtest.h>

using namespace alarmroad;

namespace {

using Block = std::vector<uint8_t>;

// The feedback blocks radiod gave the chip for the reader (opcode 5,
// sub-opcode 1: the payload after the message's 9-byte head).
std::vector<Block> readerBlocks(const std::vector<sim::ChipFrame> &frames)
{
    std::vector<Block> out;
    for (const sim::ChipFrame &f : frames) {
        const std::vector<uint8_t> m = sim::RadioChipSim::transmittedMessage(f);
        if (f.container == 1 && f.object == 1 && f.payload.size() > kTxHeader &&
            f.payload[sim::RadioChipSim::kTxDeviceIdAt] == sim::kDemoLq5RfId &&
            f.payload[sim::RadioChipSim::kTxDeviceTypeAt] == sim::kDemoLq5Type && m.size() > 9 && m[3] == 0xFA &&
            m[4] == 5 && m[5] == 1) {
            out.emplace_back(m.begin() + 9, m.end());
        }
    }
    return out;
}

std::string threeDigits(unsigned n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03u", n % 1000);
    return text;
}

bool isReaderRequest(const paneltest::SpyRecord &x)
{
    return x.topic == "Process/SECURITY_MANAGER" && x.command == 0 && x.sender == "PERIPHD" &&
           x.data.size() == sizeof(Sec_input_msg);
}

/* Bounded wait for security's multicast of this update of the full partition. */
bool fullPartitionReaches(const Road &r, uint32_t update)
{
    return r.spy->waitFor([update](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [update](const paneltest::SpyRecord &x) {
                   return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_FULL &&
                          word(x.data, 1) == update;
               }) >= 0;
    });
}

/* The installer's learn-tags keys on the panel (program, the master code,
 * function 04, 00): frontd puts the Lq5 in tag learning. */
bool pressTagLearningKeys(Road &r)
{
    static const uint8_t digitKeys[10] = {20, 13, 12, 11, 10, 9, 16, 17, 18, 19};
    bool pressed = r.press(21);
    for (char c : std::to_string(sim::kDemoMasterCode) + "0400") {
        pressed = pressed && r.press(digitKeys[c - '0']);
    }
    return pressed;
}

/* Shows a tag (present sends it) until periphd reports it to frontd's tag
 * learning: the reader takes the learning command in its own time. */
bool presentUntilReported(const Road &r, const std::function<bool()> &present)
{
    return paneltest::waitUntil([&] {
        return present() && r.spy->waitFor(
                                [](const std::vector<paneltest::SpyRecord> &all) {
                                    return indexOf(all, [](const paneltest::SpyRecord &x) {
                                               return x.topic == "Process/DEVICE_MANAGER" &&
                                                      x.command == PERIPHD_TAG_LEARNING_TAG_PRESENTED;
                                           }) >= 0;
                                },
                                std::chrono::seconds(2));
    });
}

} // namespace

TEST(TagReaderRoad, AKeyArmsATagDisarmsAnUnknownTagAndARefusalAnswer)
{
    Road r;
    // frontd writes the line of the bad beep it plays at this level.
    ASSERT_EQ(vtldb_setSeverityNameByProcName("VIDEO", "FRONTD"), 0u);
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    uint8_t number = 0;
    uint32_t sequence = 0;
    const auto key = [&](uint8_t code) {
        return r.chip->sendObject(1, 2, sim::demoLq5KeyMessage(code, ++number, ++sequence));
    };
    const auto tag = [&](uint64_t serial) {
        return r.chip->sendObject(1, 2, sim::demoLq5TagMessage(serial, ++number, ++sequence));
    };
    const auto blockSent = [&](const Block &expected) {
        return r.chip->waitFor([&](const std::vector<sim::ChipFrame> &frames) {
            const std::vector<Block> blocks = readerBlocks(frames);
            return std::find(blocks.begin(), blocks.end(), expected) != blocks.end();
        });
    };
    const auto requests = [&](uint32_t command) {
        size_t n = 0;
        for (const auto &x : r.spy->records()) {
            n += isReaderRequest(x) && word(x.data, 2) == command ? 1 : 0;
        }
        return n;
    };
    const auto state = [&](uint32_t update) { return fullPartitionReaches(r, update); };

    // Key 1 (upper left, full arm): security starts the exit time; the
    // good-arm beeps (good beep, the blinking full light, the exit beeps and
    // their tone, the good beep at the end) reach the reader; UCU at the station.
    ASSERT_TRUE(key(1));
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_EXIT_STATE_CMD)) << r.diagnostics();
    EXPECT_EQ(requests(SEC_CMD_ARM_PARTITION), 1u);
    ASSERT_TRUE(blockSent({0, 0, 5, 0, 7, 5, 0, 0, 1, 4, 31, 1, 7, 8, 30, 0, 7, 11, 30, 31, 7, 5, 0}))
        << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("UCU1")) << r.diagnostics();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    ASSERT_EQ(board_timeAdvance((shm->timerDelay.timerDelay_exitTimer + 2) * 1000u), 0);
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_ARM_STATE_CMD)) << r.diagnostics();

    // The user's tag disarms: the good-disarm feedback, UCU 6 at the station.
    ASSERT_TRUE(tag(sim::kDemoTagSerial));
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_DISARM_STATE_CMD)) << r.diagnostics();
    ASSERT_TRUE(blockSent({0, 0, 2, 0, 7, 5, 0, 0, 5, 3, 3})) << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("UCU6")) << r.diagnostics();

    // A tag no user has: a red flash and nothing to security (the next
    // request is the key's; periphd handles the two in order).
    const size_t before = requests(SEC_CMD_DISARM_PARTITION) + requests(SEC_CMD_DISARM);
    ASSERT_TRUE(tag(sim::kDemoUnknownTagSerial));
    ASSERT_TRUE(blockSent({0, 0, 1, 0, 6, 1, 0})) << r.receivedFrames() << r.diagnostics();

    // The door is open: security refuses the arming, the reader shows it and
    // frontd plays the panel's bad beep.
    r.openMagnet(1);
    ASSERT_TRUE(key(1));
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_FULL &&
                          word(x.data, 1) == SECURITY_UPDATE_STATE_FAIL_CMD && word(x.data, 2) == SEC_REASON_RFD_OPEN;
               }) >= 0;
    })) << r.diagnostics();
    EXPECT_EQ(requests(SEC_CMD_ARM_PARTITION), 2u);
    EXPECT_EQ(requests(SEC_CMD_DISARM_PARTITION) + requests(SEC_CMD_DISARM), before);
    ASSERT_TRUE(blockSent({0, 0, 2, 0, 7, 6, 0, 0, 1, 3, 3})) << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return r.logsContain("Execute CPUI_BAD_BEEP_STATE"); })) << r.diagnostics();

    // Tag learning through the running frontd: the installer's learn-tags
    // keys (program, the master code, function 04, 00) put the Lq5 in tag
    // learning; the new tag it is shown becomes a user in frontd, whose end
    // of the learning gives the good learning beep on the reader.
    ASSERT_TRUE(pressTagLearningKeys(r));
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Process/DEVICE_MANAGER" && x.command == PERIPHD_LQ5_ENTER_TAG_LEARNING;
               }) >= 0;
    })) << r.diagnostics();
    // The reader takes the command in its own time: the tag is shown until
    // periphd reports it (shown before, it is an unknown tag: a red flash).
    ASSERT_TRUE(presentUntilReported(r, [&] { return tag(sim::kDemoUnknownTagSerial); })) << r.diagnostics();
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Process/DEVICE_MANAGER" && x.command == PERIPHD_LQ5_EXIT_TAG_LEARNING &&
                          !x.data.empty() && x.data[0] == 1;
               }) >= 0;
    })) << r.diagnostics();
    ASSERT_TRUE(blockSent({0, 0, 2, 0, 7, 7, 0, 0, 5, 1, 0})) << r.receivedFrames() << r.diagnostics();
    EXPECT_GT(vtldb_findUserInterface(shm, 0, sim::kDemoUnknownTagSerial), 0);

    // The keypad tag reader: the user's code disarms what the Lq5 armed; the
    // keypad's reply 166 with state 6 goes out on the UART.
    uint8_t keypadNumber = 0;
    const auto keypadReplies = [&](int opcode) {
        std::vector<Block> out;
        for (const sim::ChipFrame &f : r.chip->received()) {
            std::vector<uint8_t> payload;
            if (sim::demoKeypadReply(f, payload) == opcode) {
                out.push_back(payload);
            }
        }
        return out;
    };
    const auto updates = [&](uint32_t update) {
        size_t n = 0;
        for (const auto &x : r.spy->records()) {
            n += x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_FULL &&
                 word(x.data, 1) == update;
        }
        return n;
    };
    r.closeMagnet(2);
    const size_t exits = updates(SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return key(1) && paneltest::waitUntil([&] { return updates(SECURITY_UPDATE_TO_EXIT_STATE_CMD) > exits; },
                                              std::chrono::seconds(3));
    })) << r.diagnostics();
    const size_t disarms = updates(SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoKeypadCodeMessage(sim::kDemoUserCode, ++keypadNumber)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return updates(SECURITY_UPDATE_TO_DISARM_STATE_CMD) > disarms; }))
        << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] {
        const std::vector<Block> unset = keypadReplies(0xA6);
        return !unset.empty() && unset.back().size() == 3 && unset.back()[0] == 6;
    })) << r.receivedFrames()
        << r.diagnostics();
    // The keypad reports its disarm to the back-end JSON module, not to the
    // station: one disarm record for the full partition, with the code's
    // user (row) and no tag.
    const auto keypadRecords = [&](uint16_t command) {
        std::vector<Block> out;
        for (const auto &x : r.spy->recordsOn("Process/JsonProtocol")) {
            if (x.command == command && !x.data.empty() && x.data[0] == sim::kDemoKeypadRfId) {
                out.push_back(x.data);
            }
        }
        return out;
    };
    ASSERT_TRUE(paneltest::waitUntil([&] { return !keypadRecords(JSON_EVENT_DISARM).empty(); })) << r.diagnostics();
    const std::vector<Block> disarmRecords = keypadRecords(JSON_EVENT_DISARM);
    ASSERT_EQ(disarmRecords.size(), 1u);
    EXPECT_EQ(disarmRecords[0].size(), sizeof(S_Json_ArmEvent));
    EXPECT_EQ(word(disarmRecords[0], 1), static_cast<uint32_t>(sim::kDemoKeypadType));
    EXPECT_EQ(word(disarmRecords[0], 2), static_cast<uint32_t>(PARTITION_FULL));
    EXPECT_EQ(disarmRecords[0][offsetof(S_Json_ArmEvent, user)], sim::kDemoTagUserId);
    EXPECT_EQ(disarmRecords[0][offsetof(S_Json_ArmEvent, delayed)], 0); // the tag index: a code has none

    // A tag item the keypad could not read whole (5 bytes) is no tag. In the
    // learn mode for tags (set as the learning procedure of another edition
    // sets it) it is refused as serial 0 is: 168, learn mode left with
    // failure, nothing stored.
    const auto fullDisarms = [&] {
        size_t n = 0;
        for (const auto &x : r.spy->records()) {
            n += isReaderRequest(x) &&
                 ((word(x.data, 0) == PARTITION_FULL && word(x.data, 2) == SEC_CMD_DISARM_PARTITION) ||
                  (word(x.data, 0) == MAX_PARTITION_ID && word(x.data, 2) == SEC_CMD_DISARM));
        }
        return n;
    };
    const auto learnExits = [&] {
        std::vector<Block> out;
        for (const auto &x : r.spy->recordsOn("Process/DEVICE_MANAGER")) {
            if (x.command == PERIPHD_EXIT_LEARN_MODE && x.sender == "PERIPHD") {
                out.push_back(x.data);
            }
        }
        return out;
    };
    const std::vector<uint8_t> shortTag = {0, 1, 0, 5, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    area->controlPanelStatus.learnMode = 6;
    const size_t refused = keypadReplies(0xA8).size();
    const size_t learnEnds = learnExits().size();
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoKeypadMessage(sim::kDemoKeypadCode, shortTag, ++keypadNumber)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return learnExits().size() > learnEnds; })) << r.diagnostics();
    EXPECT_EQ(learnExits().back(), Block(12, 0));
    ASSERT_TRUE(paneltest::waitUntil([&] { return keypadReplies(0xA8).size() > refused; })) << r.diagnostics();
    EXPECT_EQ(vtldb_checkTagSerialNumberIndex(UINT64_MAX), 0u);
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelStatus.learnMode == 0; }));
    // With the panel armed it disarms nothing, though a row holds the serial
    // a failed read once gave (as an earlier learning stored it); the tag is
    // refused (173) and the user's code disarms as ever.
    tags_tbl_t marker{};
    marker.tag_serialNumber = UINT64_MAX;
    marker.tag_userId = sim::kDemoTagUserId;
    ASSERT_EQ(vtldb_insertTagByIndex(&marker, 1, 1), 0u);
    const size_t armings = updates(SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return key(1) && paneltest::waitUntil([&] { return updates(SECURITY_UPDATE_TO_EXIT_STATE_CMD) > armings; },
                                              std::chrono::seconds(3));
    })) << r.diagnostics();
    const size_t disarmed = fullDisarms();
    const size_t tagRefused = keypadReplies(0xAD).size();
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoKeypadMessage(sim::kDemoKeypadCode, shortTag, ++keypadNumber)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return keypadReplies(0xAD).size() > tagRefused; })) << r.diagnostics();
    const size_t disarmUpdates = updates(SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    const size_t approved = keypadReplies(0xA6).size();
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoKeypadCodeMessage(sim::kDemoUserCode, ++keypadNumber)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return updates(SECURITY_UPDATE_TO_DISARM_STATE_CMD) > disarmUpdates; }))
        << r.diagnostics();
    EXPECT_EQ(fullDisarms(), disarmed + 1); // the code's
    // The keypad's own answer ends that interaction: a code sent before it
    // would find the reader still waiting for security.
    ASSERT_TRUE(paneltest::waitUntil([&] { return keypadReplies(0xA6).size() > approved; })) << r.diagnostics();

    // Three wrong codes: three refusals (168), the keypad locked in the database.
    const size_t refusedBefore = keypadReplies(0xA8).size();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoKeypadCodeMessage("9999", ++keypadNumber)));
    }
    ASSERT_TRUE(paneltest::waitUntil([&] { return keypadReplies(0xA8).size() >= refusedBefore + 3; }))
        << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->TagReaders[sim::kDemoKeypadRfId].tagReaders_islocked != 0; }));
    // The shared area takes the flag first, the database right after.
    auto stored = std::make_unique<shared_memory_s>();
    EXPECT_TRUE(paneltest::waitUntil([&] {
        return vtldb_getTagReaders(stored.get(), sim::kDemoKeypadRfId) == 0u &&
               stored->TagReaders[sim::kDemoKeypadRfId].tagReaders_islocked == 1;
    })) << "the keypad's lock never reached the database";

    // Its panic key still works: the panic request to security, which puts
    // the panic partition in alarm; the keypad's panic reply (178); the alarm
    // record for the back-end JSON module (the keypad's report of a panic:
    // panic partition, alarm type 5, device status 24).
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoKeypadMessage(sim::kDemoKeypadPanic, {}, ++keypadNumber)));
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return isReaderRequest(x) && word(x.data, 0) == PARTITION_PANIC &&
                          word(x.data, 2) == SEC_PANIC_EVENT;
               }) >= 0;
    })) << r.diagnostics();
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_PANIC &&
                          word(x.data, 1) == SECURITY_UPDATE_TO_ALARM_STATE_CMD;
               }) >= 0;
    })) << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return !keypadRecords(JSON_EVENT_ALARM).empty(); })) << r.diagnostics();
    const std::vector<Block> alarms = keypadRecords(JSON_EVENT_ALARM);
    ASSERT_EQ(alarms.size(), 1u);
    ASSERT_EQ(alarms[0].size(), sizeof(S_Json_AlarmEvent));
    EXPECT_EQ((std::vector<uint32_t>{word(alarms[0], 1), word(alarms[0], 2), word(alarms[0], 3), word(alarms[0], 4)}),
              (std::vector<uint32_t>{sim::kDemoKeypadType, PARTITION_PANIC, 5, 24}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return keypadReplies(0xB2).size() == 1; })) << r.diagnostics();

    // Neither the keypad's disarm nor its panic is an event for the station:
    // the keypad reports both to the back-end JSON module only, and security
    // multicasts the panic alarm but sends no event of its own. periphd
    // handed the messenger no UCU of the keypad (any would have gone out
    // before the panic's records) and no UPS (none on this road: no Lq5
    // panic key).
    const std::string keypadDevice = "1" + threeDigits(sim::kDemoKeypadRfId); // kind 1 (tag reader), its id
    const size_t deviceAt = POSESE_PREFIX_SIZE + 26;                          // after the code and the arm action
    size_t keypadUcus = 0;
    size_t upses = 0;
    for (const auto &x : r.spy->recordsOn("Process/MSME")) {
        const std::string code = eventCode(x);
        keypadUcus += code == "UCU" && x.data.size() >= deviceAt + keypadDevice.size() &&
                      std::equal(keypadDevice.begin(), keypadDevice.end(), x.data.begin() + deviceAt);
        upses += code == "UPS";
    }
    EXPECT_EQ(keypadUcus, 0u);
    EXPECT_EQ(upses, 0u);
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();

    // periphd started again during the keypad's 5-minute lock: the lock
    // holds, ends when its time is up on board time (status 16 for the
    // back-end JSON module), and the user's code is taken again.
    const auto keypadStatuses = [&](uint32_t status) {
        size_t n = 0;
        for (const Block &b : keypadRecords(JSON_DEVICE_STATUS_CHANGED)) {
            n += b.size() == 16 && word(b, 3) == status;
        }
        return n;
    };
    EXPECT_EQ(r.board.terminate("PERIPHD"), "exit 0");
    ASSERT_TRUE(r.board.startAgain("PERIPHD")) << r.diagnostics();
    EXPECT_EQ(shm->TagReaders[sim::kDemoKeypadRfId].tagReaders_islocked, 1);
    EXPECT_EQ(keypadStatuses(16), 0u);
    ASSERT_EQ(board_timeAdvance(301 * 1000), 0);
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->TagReaders[sim::kDemoKeypadRfId].tagReaders_islocked == 0; }))
        << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return keypadStatuses(16) == 1; })) << r.diagnostics();
    const size_t unset = keypadReplies(0xA6).size();
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoKeypadCodeMessage(sim::kDemoUserCode, ++keypadNumber)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return keypadReplies(0xA6).size() > unset; })) << r.diagnostics();
}

TEST(TagReaderRoad, TheOldProtocolReaderArmsByKeyAndDisarmsByTag)
{
    Road r;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    uint8_t number = 0;
    // The old reader's replies the chip was given: message type and payload.
    const auto replySent = [&](uint8_t type, const Block &payload) {
        return r.chip->waitFor([&](const std::vector<sim::ChipFrame> &frames) {
            for (const sim::ChipFrame &f : frames) {
                const std::vector<uint8_t> m = sim::RadioChipSim::transmittedMessage(f);
                if (f.container == 1 && f.object == 1 && f.payload.size() > kTxHeader &&
                    f.payload[sim::RadioChipSim::kTxDeviceIdAt] == sim::kDemoLq5OldRfId &&
                    f.payload[sim::RadioChipSim::kTxDeviceTypeAt] == sim::kDemoLq5Type && m.size() >= 4 &&
                    m[3] == type && Block(m.begin() + 4, m.end()) == payload) {
                    return true;
                }
            }
            return false;
        });
    };
    const auto state = [&](uint32_t update) { return fullPartitionReaches(r, update); };

    // Its upper-left key arms the full partition: the approval with the exit
    // time, UCU 1 at the station.
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoLq5OldKeyMessage(1, ++number)));
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_EXIT_STATE_CMD)) << r.diagnostics();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    const uint8_t exitTime = static_cast<uint8_t>(shm->timerDelay.timerDelay_exitTimer);
    ASSERT_TRUE(replySent(167, {exitTime, 1, 0})) << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("UCU1")) << r.diagnostics();
    ASSERT_EQ(board_timeAdvance((shm->timerDelay.timerDelay_exitTimer + 2) * 1000u), 0);
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_ARM_STATE_CMD)) << r.diagnostics();

    // The user's tag (its CRC as the reader computes it) disarms: the 13-byte
    // reply, UCU 6 at the station.
    ASSERT_TRUE(r.chip->sendObject(1, 2, sim::demoLq5OldTagMessage(sim::kDemoTagSerial, ++number)));
    ASSERT_TRUE(state(SECURITY_UPDATE_TO_DISARM_STATE_CMD)) << r.diagnostics();
    Block reply = {0xFF, 0xFF};
    for (int i = 7; i >= 0; --i) {
        reply.push_back(static_cast<uint8_t>(sim::kDemoTagSerial >> (8 * i)));
    }
    reply.insert(reply.end(), {6, 0, 1});
    ASSERT_TRUE(replySent(184, reply)) << r.receivedFrames() << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("UCU6")) << r.diagnostics();
}

TEST(TagReaderRoad, ASecureTagReadersEncipheredTagsDisarmAndAreLearned)
{
    Road r;
    // The board's Lq5 at software 6.06, a reader of secure tags: its tag
    // messages carry the secure-tag information behind the UID record. The
    // user's tag is a locked secure tag whose key the panel holds, already
    // written into the tag.
    ASSERT_EQ(vtldb_fillGeneralConstData(sim::kDemoLq5RfId, sim::kDemoLq5Type, 1, 24, 10, 1, 6, 6, 0, "VTL"), 0u);
    char uid[PLIMSOT_TAG_UID_SIZE];
    std::snprintf(uid, sizeof uid, "%016llX", static_cast<unsigned long long>(sim::kDemoTagSerial));
    const char *key = "5C0FFEE15C0FFEE15C0FFEE15C0FFEE1";
    ASSERT_EQ(vtldb_addPlimsotKey(uid, key, 1), 0u);
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    uint8_t number = 0;
    uint32_t sequence = 0;
    const auto tag = [&](uint64_t serial, uint8_t info) {
        return r.chip->sendObject(1, 2, sim::demoLq5SecureTagMessage(serial, info, ++number, ++sequence));
    };
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);

    // Armed, the user's tag, verified by the reader with its key, disarms;
    // the user's tag becomes a secure one and the station hears of it (PUI).
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    ASSERT_TRUE(tag(sim::kDemoTagSerial, PLIMSOT_TAG_INFO_PLIMSOT | PLIMSOT_TAG_INFO_LOCKED |
                                             PLIMSOT_TAG_INFO_IN_TABLE | PLIMSOT_TAG_INFO_VERIFIED));
    ASSERT_TRUE(fullPartitionReaches(r, SECURITY_UPDATE_TO_DISARM_STATE_CMD)) << r.diagnostics();
    ASSERT_TRUE(r.waitForEvent("PUI")) << r.diagnostics();
    EXPECT_TRUE(
        paneltest::waitUntil([&] { return shm->userInterfaces[sim::kDemoTagUserId].userInterfaces_tag_is_KTZ != 0; }));

    // Tag learning through the running frontd (the installer's learn-tags
    // keys): a new standard tag from this reader becomes a user.
    ASSERT_TRUE(pressTagLearningKeys(r));
    ASSERT_TRUE(presentUntilReported(r, [&] { return tag(sim::kDemoUnknownTagSerial, 0); })) << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return vtldb_findUserInterface(shm, 0, sim::kDemoUnknownTagSerial) > 0; }))
        << r.diagnostics();
    EXPECT_FALSE(r.logsContain(key));
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
