// Device learning from the keypad: periphd's learn modes started with
// PROGRAM, the master code and a function number, and followed through the
// learn messages frontd overhears on periphd's topic. Tags presented during
// tag learning become tag users; a secure (KTZ) tag's key is fetched through
// periphd first.
#include "CPUI_Commands.h"
#include "common_vtl.h"
#include "db_PlimsotKeys.h"
#include "db_UserInterfaces.h"
#include "db_Users.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "vtlmqttc.h"
#include "vtlutils_strings.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kLearnSession = 4095;
constexpr size_t kZeroesTo202 = 202;
constexpr size_t kEndTagLearningSize = 12;
constexpr uint8_t kTagUserLevel = 1; // a standard user

// The payload is all zero bytes and only its length varies by command. With a count of 0 the
// message goes out with a null pointer and length 0. A failed publish is logged and not returned,
// so cmdRun still sets the learn mode and asks for the good beep.
void toPeriphd(uint16_t command, size_t zeroes)
{
    const std::vector<uint8_t> data(zeroes, 0);
    if (publishFromKeypad(TOPIC_DEVICE_MANAGER, command, data.empty() ? nullptr : data.data(),
                          static_cast<uint32_t>(data.size())) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Learn command %u to periphd failed", command);
    }
}

// The end of an Lq5 learning: result byte 1 and the new user interface when
// a tag was learned (the presenting reader gives the good learning beep),
// else all zero (the bad one).
void endTagLearning(int32_t learnedUser = 0)
{
    // Bytes 1 to 3 and 8 to 11 stay zero. For user 5 on a little-endian host the record is 01 00
    // 00 00 05 00 00 00 00 00 00 00. The default of 0 and negative results leave it all zero, so
    // callers can pass addTagUser's result unchecked.
    uint8_t data[kEndTagLearningSize] = {};
    if (learnedUser >= 1) {
        data[0] = 1;
        const uint32_t id = static_cast<uint32_t>(learnedUser);
        std::memcpy(data + 4, &id, sizeof id);
    }
    if (publishFromKeypad(TOPIC_DEVICE_MANAGER, PERIPHD_LQ5_EXIT_TAG_LEARNING, data, sizeof data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Learn command %u to periphd failed", PERIPHD_LQ5_EXIT_TAG_LEARNING);
    }
}

const char *tagTypeName(uint32_t type)
{
    static const char *const names[] = {"TAG_TYPE_STANDARD", "TAG_TYPE_KTZ_LOCKED", "TAG_TYPE_KTZ_UNLOCKED"};
    // This bound must match the three names above. onTagPresented logs the name before it rejects
    // types over 2, so invalid values do reach this function.
    if (type <= 2) {
        return names[type];
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%d is not a valid E_TagType_t", static_cast<int>(type));
    return "ERR ENUM";
}

// The index counts 4-byte words: index 1 needs at least 8 bytes and reads bytes 4 to 7. A record
// too short for the word gives 0, which the caller cannot tell from a stored 0. The memcpy avoids
// an unaligned read.
uint32_t wordOf(const uint8_t *data, uint32_t length, size_t index)
{
    uint32_t value = 0;
    if (length >= (index + 1) * sizeof value) {
        std::memcpy(&value, data + index * sizeof value, sizeof value);
    }
    return value;
}

// A new tag user; its index, or below 1.
int32_t addTagUser(uint64_t uid)
{
    return vtldb_addUserInterface(0, uid, USERINTERFACE_TYPE_TAG, kTagUserLevel, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void reportNewUser(int32_t index)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The index is used directly on the shared memory array, so failed adds (below 1) and indexes
    // past the table are dropped here without an event.
    if (shm != nullptr && index >= 1 && index < USERINTERFACES_RECORDS) {
        MESSENGER_SendPUIEvent(4, 1, static_cast<uint32_t>(index), &shm->userInterfaces[index], kLearnSession);
    }
}

} // namespace

learnDevice::learnDevice(const char *name, Kind kind, unsigned function, std::vector<Buttons> parameters)
    : ProgramCommand(name, function, std::move(parameters)), m_kind(kind)
{
}

bool learnDevice::cmdRunAllowed()
{
    // A key fob goes into the user slot typed as digit 8, so an occupied slot is refused before
    // learning starts. This path returns without calling the base check, which is why it resets
    // the keypad modes itself.
    if (m_kind == Kind::KeyFob) {
        const unsigned user = digitAt(8);
        if (vtldb_IsUserInterfaceRecordFree(vtldb_getSharedMemory(), static_cast<int32_t>(user)) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "user %d is not available.", user);
            keypadEngine().initModes();
            return false;
        }
    }
    return ProgramCommand::cmdRunAllowed();
}

// Runs once for most kinds and twice for a tag reader, with m_learnState telling the passes apart.
// From LEARN_NONE it starts the mode for its kind. From LEARN_WAIT_CHOICE a TagReader moves on to
// the reader learn mode, while other kinds send nothing and only beep.
void learnDevice::cmdRun()
{
    CPUI_Input &in = keypadEngine();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s : Entering learning mode...", name.c_str());
    in.setTrigger(TRIGGER_LEARN_MODE_END, this, in.m_armUser);
    if (in.m_learnState == CPUI_Input::LEARN_NONE) {
        switch (m_kind) {
        case Kind::Tag:
            toPeriphd(PERIPHD_LQ5_ENTER_TAG_LEARNING, kZeroesTo202);
            in.setLearnMode(CPUI_Input::LEARN_TAGS, 20000);
            break;
        case Kind::KeyFob:
            // The fob command below carries no data, so the chosen slot is stored through the
            // database first.
            vtldb_setUserIdInUsersCommon(digitAt(8));
            toPeriphd(PERIPHD_ENTER_KEYFOB_LEARN_MODE, 0);
            in.setLearnMode(CPUI_Input::LEARN_KEY_FOB, 40000);
            break;
        case Kind::RfInput:
            toPeriphd(PERIPHD_ENTER_RF_INPUT_LEARN_MODE, kZeroesTo202);
            in.setLearnMode(CPUI_Input::LEARN_DEVICE, 40000);
            break;
        case Kind::Device:
        case Kind::TagReader:
            sequence.push_back(btnsNum1_2); // 1 or 2 next: a tag reader, indoor or outdoor
            toPeriphd(PERIPHD_ENTER_LEARN_MODE, 4);
            in.setLearnMode(CPUI_Input::LEARN_WAIT_CHOICE, 40000);
            break;
        }
    } else if (in.m_learnState == CPUI_Input::LEARN_WAIT_CHOICE && m_kind == Kind::TagReader) {
        toPeriphd(PERIPHD_ENTER_LQ5_LEARN_MODE, kZeroesTo202);
        in.setLearnMode(CPUI_Input::LEARN_TAG_READER, 40000);
    }
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
}

// Handles the overheard learn messages. Only the two exit messages end the session and return
// true; a presented tag or a key result returns false and leaves the learn state as it is.
bool learnDevice::cmdTrigger(int trigger, void *data, unsigned value)
{
    (void)value;
    if (trigger != TRIGGER_LEARN_MODE_END || data == nullptr) {
        return false;
    }
    // The whole record overheard on periphd's topic; its length was checked when it arrived.
    vtl_payload_view record{};
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t length = 0;
    // The payload length sits at byte 16 of the header. Adding the header size gives the full
    // record size that the decoder needs.
    std::memcpy(&length, bytes + 16, sizeof length);
    if (!vtl_decodePayload(bytes, VTL_MQTTPAYLOAD_HEADER_SIZE + length, &record)) {
        return false;
    }
    switch (record.command) {
    case PERIPHD_EXIT_LEARN_MODE:
    case PERIPHD_LQ5_EXIT_TAG_LEARNING: {
        // The one-tag latch set in onTagPresented is released here, so a further tag is ignored
        // until an exit message arrives, whether learning succeeded or not.
        m_tagInHand = 0;
        // A non-zero first byte means something was learned, the same layout endTagLearning
        // writes.
        if (record.length > 0 && record.data[0] != 0) {
            if (m_kind == Kind::TagReader) {
                const shared_memory_s *shm = vtldb_getSharedMemory();
                const uint32_t globalId = wordOf(record.data, record.length, 1);
                // The id comes from the message, so it is checked against the device table before
                // indexing. The table then gives the reader's local id.
                if (shm != nullptr && globalId < sizeof shm->Devices / sizeof shm->Devices[0]) {
                    const int32_t reader = shm->Devices[globalId].localId;
                    vtldb_setLq5Indoor(reader, getEntry(7) == BUTTONS_NUM_1 ? 1 : 0);
                    // Read back from shared memory after the set, so the log shows the stored
                    // setting and not the key pressed.
                    const bool indoor = reader >= 0 && reader < TAGREADERS_SHMEM_RECORDS &&
                                        shm->TagReaders[reader].tagReaders_lq5_functionality == 1;
                    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LQ5 learned as %s", indoor ? "indoor" : "outdoor");
                }
            } else if (m_kind == Kind::Tag) {
                sendConfigurationNotice();
            }
        }
        // cmdRun starts a new learning only from LEARN_NONE, so the state is cleared after
        // failures too.
        keypadEngine().m_learnState = CPUI_Input::LEARN_NONE;
        keypadEngine().initModes();
        return true;
    }
    case PERIPHD_TAG_LEARNING_TAG_PRESENTED:
        return onTagPresented(record.data, record.length);
    case PERIPHD_PLIMSOT_KEY_RESULT:
        onTagLocked(record.data, record.length);
        return false;
    default:
        return false;
    }
}

bool learnDevice::onTagPresented(const uint8_t *data, uint32_t length)
{
    // The reader's RF id is the last field read: a shorter record is not one.
    if (length < offsetof(S_Periphd_TagPresented, readerRfId) + 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "A presented tag's record of %u bytes ignored", length);
        return false;
    }
    S_Periphd_TagPresented presented{};
    // Fields beyond a shorter record stay zero, and extra bytes of a longer one are ignored.
    std::memcpy(&presented, data, std::min<size_t>(length, sizeof presented));
    const uint32_t type = presented.tagType;
    const uint64_t uid = presented.serialNumber;
    const uint8_t reader = presented.readerRfId;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Learn TAG : tag presented UID : %016" PRIX64 " Type : %s Lq5 RfId : %d Ignored : %s", uid,
               tagTypeName(type), reader, m_tagInHand != 0 ? "YES" : "NO");
    // Tested before the latch, so an unknown type ends the learning even while another tag is
    // being handled.
    if (type > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid tag type %d during learning of UID : %016" PRIX64,
                   static_cast<int>(type), uid);
        endTagLearning();
        return false;
    }
    if (m_tagInHand != 0) {
        return false; // one tag at a time
    }
    m_tagInHand = 1;
    // A standard tag needs no key, so it is added and the learning ended in one step.
    if (type == 0) {
        const int32_t index = addTagUser(uid);
        if (index >= 1) {
            reportNewUser(index);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Adding the tag as a user failed (%d)", index);
        }
        endTagLearning(index);
        return false;
    }
    char uidText[sizeof(S_Periphd_Plimsot_KeyRequest::uid)] = {};
    // The text is zero-padded to 16 upper-case digits, so 0x04A1B2C3 becomes 0000000004A1B2C3's
    // equal-width form, 0000000004A1B2C3. The buffer has the size of the request's uid field,
    // which the memcpy below relies on.
    std::snprintf(uidText, sizeof uidText, "%016" PRIX64, uid);
    char key[40] = {};
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The key is looked up only when the UID already belongs to a user. If both exist there is
    // nothing to learn, and the code falls through to the all-zero ending.
    if (vtldb_findUserInterface(shm, 0, uid) < 1 || vtldb_getPlimsotKey(uidText, key, nullptr) != 0) {
        // The key of a secure tag comes through periphd's key handler.
        S_Periphd_Plimsot_KeyRequest request{};
        request.lockTag = type == 2 ? 1 : 0;
        request.rfId = reader;
        std::memcpy(request.uid, uidText, sizeof request.uid);
        // Takes the first free slot from 2 upwards; userId stays 0 when none is free. The user
        // reported later has the index addTagUser returns, not this one.
        for (int32_t id = 2; id < USERINTERFACES_RECORDS; ++id) {
            if (vtldb_IsUserInterfaceRecordFree(shm, id) != 0) {
                request.userId = static_cast<uint8_t>(id);
                break;
            }
        }
        if (publishFromKeypad(TOPIC_DEVICE_MANAGER, PERIPHD_PLIMSOT_KEY_REQUEST, &request, sizeof request) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The secure tag's key request was not sent");
        }
        // The learning stays open here, with the latch set, and is finished by onTagLocked when
        // the key result arrives.
        return false;
    }
    endTagLearning();
    return false;
}

void learnDevice::onTagLocked(const uint8_t *data, uint32_t length)
{
    S_Periphd_Plimsot_KeyRequest result{};
    // Preset to failure, so a record too short to include the status adds no user.
    result.status = 1;
    int32_t learned = 0;
    if (length >= offsetof(S_Periphd_Plimsot_KeyRequest, status) + sizeof result.status) {
        std::memcpy(&result, data, std::min<size_t>(length, sizeof result));
    }
    const uint32_t status = result.status;
    if (status == 0) {
        char uidText[sizeof result.uid] = {};
        // Copying one byte less than the buffer keeps the text terminated even if the received
        // field is not.
        std::memcpy(uidText, result.uid, sizeof uidText - 1);
        uint8_t bytes[8] = {};
        uint64_t uid = 0;
        // All 8 bytes must convert, and the number must equal the one onTagPresented printed, or
        // the user would be stored under another UID.
        if (vtlutils_hexStringToBinary(uidText, bytes, sizeof bytes, true) == static_cast<int>(sizeof bytes)) {
            std::memcpy(&uid, bytes, sizeof uid);
            const int32_t index = addTagUser(uid);
            if (index >= 1) {
                // Marked before reporting, because the event is given the shared record itself.
                vtldb_setTagAsKTZ(index);
                reportNewUser(index);
                learned = index;
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Adding the secure tag as a user failed (%d)", index);
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The locked tag's UID is not hexadecimal");
        }
    }
    // Reached on every path, so a refused or failed key also ends the learning, with 0.
    endTagLearning(learned);
}
