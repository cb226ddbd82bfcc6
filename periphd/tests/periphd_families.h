/*
 * Recording doubles of the device families the manager's commands drive:
 * each records on the Journal what it was asked, in the form
 * "<operation> <global id> [arguments]".
 */
#ifndef PERIPHD_FAMILIES_H
#define PERIPHD_FAMILIES_H

#include "cameras/Cameras.h"
#include "fog/Fog.h"
#include "frontd_vtl.h"
#include "inputs/Jy5.h"
#include "outputs/Danalock.h"
#include "outputs/Siren.h"
#include "periphd_fixture.h"

#include <map>

namespace periphdtest {

/* Device types of the families below. */
namespace types {
// Each of these values fits in one byte, which ovar1Message relies on: it takes the device type as
// uint8_t.
constexpr uint32_t Qmv = 0x26;
constexpr uint32_t Wyl = 0x29;
constexpr uint32_t Magnet = 0x39;
constexpr uint32_t Qmvep = 0x3B;
constexpr uint32_t Qmve = 0x3C;
constexpr uint32_t Zurk = 0x43;
constexpr uint32_t Fog = 0x46;
constexpr uint32_t Jy5 = 0x53;
constexpr uint32_t Danalock = 0x57;
} // namespace types

// Family doubles key their journal entries by global id, while deviceName in the fixture gives
// "<rf id>/<type>". An expected string has to use the form of the double that wrote the entry.
inline std::string gid(const Device *d)
{
    return std::to_string(d->getGlobalId());
}

/* Command 10: a camera (0 every camera), the scenario, the user, and the two
 * flags (skip the camera's own capture, no broadcast). */
inline std::vector<uint8_t> takeVideoRequest(uint8_t camera, uint32_t scenario, uint8_t user, uint8_t skip = 0,
                                             uint8_t noBroadcast = 0)
{
    // Bytes 1 to 3 and byte 11 are never set below, so they go out as zero.
    std::vector<uint8_t> r(12, 0);
    r[0] = camera;
    // Copied in the host's byte order, so on a little-endian machine scenario 17 becomes 11 00 00
    // 00 in bytes 4 to 7.
    std::memcpy(&r[4], &scenario, 4);
    r[8] = user;
    r[9] = skip;
    r[10] = noBroadcast;
    return r;
}

/* What every family must define, recorded. */
template <class Base> class FamilyDouble : public Base {
  public:
    // Only the pointer to the name is kept, so the string must outlive the device. Base receives
    // just the rf id; the type reaches it through setFamilyDefaults.
    FamilyDouble(const char *name, uint8_t rfId, uint32_t type) : Base(rfId), m_name(name)
    {
        this->setFamilyDefaults(type);
    }
    // Left empty, so a family-specific radio message given to a double changes nothing and leaves
    // no journal entry.
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        // No event counts as a security event for a double, whatever its partition or detection
        // data.
        return false;
    }
    /* "device <global id> topic <t> command <c> [<byte> ...]" (at most 12 bytes). */
    int InternalMqttMsgHandler(uint32_t topic, uint16_t command, uint32_t length, const uint8_t *data) override
    {
        // For global id 5, topic 3, command 10 and data {4, 1} the entry reads "device 5 topic 3
        // command 10 4 1".
        std::string entry =
            "device " + gid(this) + " topic " + std::to_string(topic) + " command " + std::to_string(command);
        // The length is tested before data is read, so a null pointer with length 0 is fine. Bytes
        // past the twelfth are dropped without a mark, so two long payloads that differ only there
        // give the same entry.
        for (uint32_t i = 0; i < length && i < 12; ++i) {
            entry += " " + std::to_string(data[i]);
        }
        Journal::get().add(entry);
        return 0;
    }
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}
    // Returns the name the factory was called with, so "Qmve", "Qmve_V2x" and "Zurk" stay
    // distinguishable although they share one double.
    const char *className() const override { return m_name; }

  private:
    const char *m_name;
};

/* Camera operations; results come from the public fields. */
template <class Base> class CameraDouble : public FamilyDouble<Base> {
  public:
    using FamilyDouble<Base>::FamilyDouble;
    // A test sets these fields on the registry's object before it sends the command, and the
    // overrides below return them unchanged. takeResult serves both forms of TakeVideoHandler.
    int takeResult = 0;
    bool allowRule = true;
    int contentCheck = 1;
    int passwordResult = 0;
    uint32_t videos = 0;
    time_t captured = 0;

    void SetAssociatedToSecurity() override { Journal::get().add("associated " + gid(this)); }
    // The bool is not recorded, so a test cannot see it in the journal. Scenario 17 for user 1 on
    // global id 5 gives "take 5 17 1", the form the fog tests wait for.
    int TakeVideoHandler(uint32_t scenario, bool, uint8_t user) override
    {
        // std::to_string promotes the uint8_t user to int, so it prints as a number; streaming it
        // would print a character.
        Journal::get().add("take " + gid(this) + " " + std::to_string(scenario) + " " + std::to_string(user));
        return takeResult;
    }
    int TakeVideoHandler(uint32_t scenario, uint32_t user, const std::string &stream, const std::string &clip) override
    {
        // The separate word keeps this overload apart from the other one: a search for the prefix
        // "take " with its space does not match "takeHax".
        Journal::get().add("takeHax " + gid(this) + " " + std::to_string(scenario) + " " + std::to_string(user) + " " +
                           stream + " " + clip);
        return takeResult;
    }
    int MissingVideoReadyHandler() override
    {
        Journal::get().add("missingReady " + gid(this));
        return 0;
    }
    int deleteContentHandler(bool tell) override
    {
        // The flag prints as 1 or 0.
        Journal::get().add("deleteContent " + gid(this) + " " + std::to_string(tell));
        return 0;
    }
    int deleteContentCheck() override { return contentCheck; }
    void GetSpecificVideo(uint8_t index, uint32_t token, uint16_t number) override
    {
        Journal::get().add("specific " + gid(this) + " " + std::to_string(index) + " " + std::to_string(token) + " " +
                           std::to_string(number));
    }
    void removeOldInfoVideoFromList() override { Journal::get().add("removeOld " + gid(this)); }
    // The pointer is neither read nor released here; the entry shows only which camera was asked.
    void returnVideoInfoToPool(VideoInfo *) override { Journal::get().add("returnToPool " + gid(this)); }
    bool isAllowTakeRuleVideo(uint32_t, uint8_t) override { return allowRule; }
    int sendRfMsgUpdatePassword(const uint8_t *) override
    {
        Journal::get().add("password " + gid(this));
        return passwordResult;
    }
    uint32_t numberOfVideos() const override { return videos; }
    time_t lastCaptureTime() const override { return captured; }

    /* The radio side of a capture: nothing is sent. */
    int SendRfMsgTakeVideo(VideoInfo *) override { return 0; }
    // The reference arguments are not written, so the caller goes on with the values it put there.
    void ParseVideoReadyMessage(mdl_ovar_msg_type *, uint8_t &, uint8_t &, uint32_t &, uint64_t &) override {}
    int videoStartSessionHandler(DataUpload &) override { return 0; }
    int videoPacketHandler(DataUpload &, mdl_ovar_msg_type *) override { return 0; }
    // This handler and killAckHandler return 1, while the other upload handlers here return 0.
    // Nothing of an upload reaches the journal.
    int videoResultHandler(DataUpload &, mdl_ovar_msg_type *) override { return 1; }
    int videoStopHandler(DataUpload &, uint16_t) override { return 0; }
    int killAckHandler(DataUpload &) override { return 1; }
    int videoOverflowHandler(DataUpload &, mdl_ovar_msg_type *) override { return 0; }
    int videoTimerTimeoutHandler(DataUpload &, void *) override { return 0; }
};

class TestCameraSd : public CameraDouble<CamerasSd> {
  public:
    using CameraDouble<CamerasSd>::CameraDouble;
    // Kept apart from takeResult, so a test can make registering for a broadcast fail or succeed
    // independently of a direct capture.
    int registerResult = 0;
    int RegisterBroadcastTakeVideoHandler(uint32_t scenario, uint8_t user) override
    {
        Journal::get().add("register " + gid(this) + " " + std::to_string(scenario) + " " + std::to_string(user));
        return registerResult;
    }
    int SendBroadcastRfMsgTakeVideoHandler(uint32_t scenario, const uint8_t cameras[8]) override
    {
        // Unlike the other camera entries this one carries no global id: after the word come the
        // scenario and then the eight camera bytes.
        std::string entry = "broadcast " + std::to_string(scenario);
        // The array parameter is really a pointer, so the 8 in the signature is not enforced; the
        // caller must supply eight readable bytes.
        for (int i = 0; i < 8; ++i) {
            entry += " " + std::to_string(cameras[i]);
        }
        Journal::get().add(entry);
        return 0;
    }
};

class TestQmvep : public CameraDouble<Qmvep> {
  public:
    using CameraDouble<Qmvep>::CameraDouble;
    int SendRfMsgTestLidState() override
    {
        Journal::get().add("lidTest " + gid(this));
        return 1;
    }
};

class TestNopv : public CameraDouble<Nopv> {
  public:
    using CameraDouble<Nopv>::CameraDouble;
    int SendRfMsgInactivity() override
    {
        Journal::get().add("inactivity " + gid(this));
        return 0;
    }
    // Leaves no entry, so a test cannot tell from the journal whether a session was cancelled.
    int cancelLastVideoSession() override { return 0; }
};

class TestSiren : public FamilyDouble<Siren> {
  public:
    using FamilyDouble<Siren>::FamilyDouble;
    int SendSirenCommandHandler(uint8_t command, uint8_t type, uint16_t delay, uint8_t duration, bool,
                                sec_partition partition) override
    {
        // The order is global id, command, type, delay, duration, partition. The bool argument is
        // left out, so calls that differ only in it look alike.
        Journal::get().add("sirenCommand " + gid(this) + " " + std::to_string(command) + " " + std::to_string(type) +
                           " " + std::to_string(delay) + " " + std::to_string(duration) + " " +
                           std::to_string(partition));
        return 0;
    }
    void initServiceMode(bool enter) override
    {
        Journal::get().add("serviceMode " + gid(this) + " " + std::to_string(enter));
    }
};

class TestFog : public FamilyDouble<Fog> {
  public:
    using FamilyDouble<Fog>::FamilyDouble;
    void RequestForDeploymetKey(bool, int) override {}
    void StartGenerating(const uint8_t *request) override
    {
        // Byte 0 of the request names the generator, so byte 1 is the first one worth recording;
        // at least two bytes must be readable. A request {4, 9, 8, 7, 6} for global id 5 gives
        // "fogStart 5 9".
        Journal::get().add("fogStart " + gid(this) + " " + std::to_string(request[1]));
    }
    void ActivationDeactivation(const uint8_t *request, uint32_t delay) override
    {
        // Byte 1 is the requested mode. The delay is recorded as well, so a test can check how
        // commands to several generators are spread out.
        Journal::get().add("fogActivation " + gid(this) + " " + std::to_string(request[1]) + " " +
                           std::to_string(delay));
    }
    void RestoreActivationDeactivation(uint32_t delay) override
    {
        Journal::get().add("fogRestore " + gid(this) + " " + std::to_string(delay));
    }
};

class TestDanalock : public FamilyDouble<Danalock> {
  public:
    using FamilyDouble<Danalock>::FamilyDouble;
    /* Security levels that may operate the lock. */
    std::set<uint32_t> permitted{1, 2};
    void sendLockUnlockCmd(bool lock) override
    {
        Journal::get().add(std::string(lock ? "lock " : "unlock ") + gid(this));
    }
    bool checkUserPermissions(uint32_t level) override { return permitted.count(level) != 0; }
    void setDanalockAction(uint8_t action) override
    {
        Journal::get().add("danalockAction " + gid(this) + " " + std::to_string(action));
    }
};

class TestJy5 : public FamilyDouble<Jy5> {
  public:
    using FamilyDouble<Jy5>::FamilyDouble;
    using Jy5::playSoundOnJy5;
    // An override hides the other functions of the same name in the base class; the
    // using-declaration above keeps them callable on this type.
    void playSoundOnJy5(uint32_t sound) override
    {
        Journal::get().add("jy5Sound " + gid(this) + " " + std::to_string(sound));
    }
    void requestSmokeLevelToJy5() override { Journal::get().add("jy5Smoke " + gid(this)); }
};

/* The registry builds these doubles for their families, recording devices
 * for the rest. */
inline Device *familyFactory(const char *className, uint8_t rfId, uint32_t type)
{
    // Made into a std::string so that the comparisons below look at the text, not at pointers.
    // Names must match in full: "Qmv" does not catch "QmvSd" or "Qmvep", so the order of the tests
    // does not matter.
    const std::string n = className;
    if (n == "QmvSd") {
        // Each branch returns a newly allocated object that the caller has to take over.
        return new TestCameraSd(className, rfId, type);
    }
    if (n == "Qmv") {
        // Built on Cameras rather than CamerasSd, so this double has no recording of broadcast
        // captures.
        return new CameraDouble<Cameras>(className, rfId, type);
    }
    if (n == "Qmvep") {
        return new TestQmvep(className, rfId, type);
    }
    if (n == "Nopv") {
        return new TestNopv(className, rfId, type);
    }
    if (n == "Qmve" || n == "Qmve_V2x" || n == "Zurk") {
        return new CameraDouble<Cameras>(className, rfId, type);
    }
    if (n == "Wyl" || n == "Wyl_Ovar1Old" || n == "Gav") {
        return new TestSiren(className, rfId, type);
    }
    if (n == "Fog") {
        return new TestFog(className, rfId, type);
    }
    if (n == "Danalock") {
        return new TestDanalock(className, rfId, type);
    }
    if (n == "Jy5") {
        return new TestJy5(className, rfId, type);
    }
    // A name not listed above still gives a working device, but one whose entries lack the payload
    // bytes that FamilyDouble adds.
    return recordingFactory(className, rfId, type);
}

/* The panel's own classes, with recording cameras for the linked cameras'
 * video. */
inline Device *panelWithRecordingCameras(const char *className, uint8_t rfId, uint32_t type)
{
    // Just these two names are replaced. A fog generator therefore runs its real class while the
    // captures it asks of its linked cameras show up in the journal.
    if (std::string(className) == "Qmve" || std::string(className) == "Qmve_V2x") {
        return new CameraDouble<Cameras>(className, rfId, type);
    }
    return DeviceDB::panelFamilyFactory(className, rfId, type);
}

} // namespace periphdtest

#endif
