// periphd's core in the test process: a board with the fixture database and
// the shared record, learned devices, a recording device family per radio
// generation, and recording doubles of the services the core calls.
#ifndef PERIPHD_TESTS_PERIPHD_FIXTURE_H
#define PERIPHD_TESTS_PERIPHD_FIXTURE_H

#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DevMgr.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "FixtureDatabase.h"
#include "GenericDevice.h"
#include "MosquittoBroker.h"
#include "RadioPeer.h"
#include "SecurityMdl/SecurityMdl.h"
#include "SpySubscriber.h"
#include "Supervision.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "kitcore.h"
#include "msgkit.h"
#include "program_frame.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mqueue.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace periphdtest {

/* Calls into the doubles and the recording family, in order. */
class Journal {
  public:
    // One journal serves the whole process, since the doubles have no reference to the fixture.
    // Entries stay until clear is called, which SetUp does for each test.
    static Journal &get()
    {
        static Journal j;
        return j;
    }
    // May run on the manager's message thread or a timer's thread while the test thread reads, so
    // each access to the list takes the mutex. Every new entry wakes the waiters, which then check
    // for their own text.
    void add(const std::string &entry)
    {
        std::lock_guard<std::mutex> lock(m_);
        entries_.push_back(entry);
        cv_.notify_all();
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // adding.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return entries_;
    }
    // Needed between two phases of a test that expect the same text; otherwise waitFor would be
    // satisfied at once by the entry of the first phase.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_);
        entries_.clear();
    }
    size_t count(const std::string &entry) const
    {
        std::lock_guard<std::mutex> lock(m_);
        size_t n = 0;
        for (const std::string &e : entries_) {
            // The whole entry must be equal; use countPrefix when the trailing arguments are not
            // known.
            n += e == entry ? 1 : 0;
        }
        return n;
    }
    size_t countPrefix(const std::string &prefix) const
    {
        std::lock_guard<std::mutex> lock(m_);
        size_t n = 0;
        for (const std::string &e : entries_) {
            // rfind with position 0 can match only at the start, which makes this a starts-with
            // test. It knows nothing of word ends: the prefix "take 1" also counts "take 12 17 1",
            // so end the prefix with a space where ids may have several digits.
            n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // Looks at all entries since the last clear, not just new ones, and so returns at once when
    // the text is already there. It cannot wait for a second occurrence. On timeout it returns
    // false, which the caller has to assert.
    bool waitFor(const std::string &entry, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const std::string &e : entries_) {
                if (e == entry) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
};

inline std::string deviceName(const Device *d)
{
    // Rf id 4 with type 0x46 gives "4/70": both parts are decimal.
    return std::to_string(d->getRfId()) + "/" + std::to_string(d->getDeviceType());
}

/* A handler of generation Base that records what the core asks of it. */
template <class Base> class RecordingHandler : public Base {
  public:
    // The base handler is not called, so the message ends here: the test sees that the core routed
    // it to this device, but none of its usual effects follow.
    void ExternalRfMessageHandler(mdl_ovar_msg_type *m, Device *d) override
    {
        Journal::get().add("handle " + deviceName(d) + " op " + std::to_string(m->opcode) + "/" +
                           std::to_string(m->subOpcode) + " n " + std::to_string(m->msgNumber));
    }
    std::vector<Event> getNewEvents(mdl_ovar_msg_type *m, Device *d) override
    {
        // The one override in this class that also runs the real code: the call is noted and the
        // events are still decoded by the generation's own rules.
        Journal::get().add("getNewEvents " + deviceName(d));
        return Base::getNewEvents(m, d);
    }
    int sendRfHandshakeMsg(std::vector<Event> &, mdl_ovar_msg_type *, Device *d) override
    {
        // Returns 0 without sending, so no handshake reaches the radio side; the event list and
        // the message are not recorded.
        Journal::get().add("handshake " + deviceName(d));
        return 0;
    }
    int StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t type, Device *d) override
    {
        Journal::get().add("sendConfiguration " + deviceName(d) + " " + std::to_string(type));
        return 0;
    }
};

/* A device of the recording family: records what reaches it. */
class RecordingDevice : public GenericDevice {
  public:
    RecordingDevice(const char *className, uint8_t rfId, uint32_t type) : GenericDevice(className, rfId, type)
    {
        // The handler left by the base constructor is freed before it is replaced, or it would
        // leak. The base constructor must also have set m_protocol by now, since the switch reads
        // it.
        delete m_handler;
        // The recording handler has to derive from the handler of the device's own radio
        // generation, because its getNewEvents passes the message on to that base.
        switch (m_protocol) {
        case MDL_OVAR1:
            m_handler = new RecordingHandler<OVAR1Handler>();
            break;
        case MDL_OVAR1_OLD:
            m_handler = new RecordingHandler<OVAR1OldHandler>();
            break;
        case MDL_OVAR2:
            m_handler = new RecordingHandler<OVAR2Handler>();
            break;
        case MDL_OVAR1_PLUS:
            m_handler = new RecordingHandler<OVAR1PlusHandler>();
            break;
        // Every protocol not listed above ends up with the OVAR2Plus handler.
        default:
            m_handler = new RecordingHandler<OVAR2PlusHandler>();
            break;
        }
    }
    // The payload is dropped here, whereas FamilyDouble appends up to 12 bytes of it. An expected
    // entry therefore depends on which factory built the device.
    int InternalMqttMsgHandler(uint32_t topic, uint16_t command, uint32_t, const uint8_t *) override
    {
        Journal::get().add("device " + std::to_string(getGlobalId()) + " topic " + std::to_string(topic) + " command " +
                           std::to_string(command));
        return 0;
    }
    void RfEventUniqueHandler(const S_Radiod_Event *event) override
    {
        Journal::get().add("rfEvent " + deviceName(this) + " " + std::to_string(event->rfEvent));
    }
    // The answer to whether a repeated message should be processed; false until a test sets it on
    // the device.
    bool processRetry = false;
    bool processRetryMsg(mdl_ovar_msg_type *) override { return processRetry; }
};

inline Device *recordingFactory(const char *className, uint8_t rfId, uint32_t type)
{
    return new RecordingDevice(className, rfId, type);
}

// Only the two answers are replaced; the rest of the retry service stays real, so a test can still
// look up a waiting message with elementOf. Keys appear in the journal as the decimal value that
// makeKey builds from rf id, type and token.
struct RecordingRetry : DeviceRfMessageAppRetry {
    void ackHandler(U_AppRetryKey_t key) override { Journal::get().add("ack " + std::to_string(key)); }
    int nackHandler(U_AppRetryKey_t key) override
    {
        Journal::get().add("nack " + std::to_string(key));
        // The value is fixed, so a test cannot vary what the core sees after a negative
        // acknowledgement.
        return 1;
    }
};

struct RecordingInactivity : InactivityService {
    void internalMqttMsgHandler(const vtl_payload_view &r) override
    {
        // Records the topic and the command but not the payload.
        Journal::get().add("inactivity topic " + std::to_string(r.topicId) + " command " + std::to_string(r.command));
    }
};

// The other functions of SecurityMdl stay as they are; this one notes the partition and skips the
// real work.
struct RecordingSecurity : SecurityMdl {
    void postExittimeRoutine(DeviceDB *, uint32_t partition) override
    {
        Journal::get().add("postExittimeRoutine " + std::to_string(partition));
    }
};

// Replaces the reports with journal entries, so with this double installed they do not reach the
// broker. A fixture that wants to see real monitoring events must take it out again after SetUp,
// as the fog tests do with setInstance(nullptr).
struct RecordingBackend : BackendReport {
    void clearUcuInfo(const uint8_t *, uint32_t) override { Journal::get().add("clearUcuInfo"); }
    void reportPanelStatusChanged(uint32_t status) override
    {
        Journal::get().add("panelStatus " + std::to_string(status));
    }
    void sendDeviceAddedEvent(uint8_t localId, uint32_t type, uint32_t serial) override
    {
        // Local id 4, type 0x46 and serial 7 give "deviceAdded 4/70 7".
        Journal::get().add("deviceAdded " + std::to_string(localId) + "/" + std::to_string(type) + " " +
                           std::to_string(serial));
    }
    void sendDeviceInfoReportByGlobalId(uint8_t globalId) override
    {
        Journal::get().add("deviceInfoReport " + std::to_string(globalId));
    }
    void sendDeviceModifiedEvent(uint8_t globalId) override
    {
        Journal::get().add("deviceModified " + std::to_string(globalId));
    }
    int sendDeviceStatusChangedEvent(uint8_t localId, uint32_t type, uint32_t status, bool, bool) override
    {
        // The two flags are not recorded, so calls that differ only in them give the same entry.
        Journal::get().add("deviceStatus " + std::to_string(localId) + "/" + std::to_string(type) + " " +
                           std::to_string(status));
        return 0;
    }
    vtl_error_e createRfAllDevicesStatusJsonFile() override
    {
        Journal::get().add("statusFile");
        // No file is written, and the caller is told VTL_TIMEOUT.
        return VTL_TIMEOUT;
    }
    int sendSecurityReportByEvent(dev_mgmt_ovar_events_enum event, Device *d) override
    {
        Journal::get().add("securityReport " + std::to_string(event) + " " + deviceName(d));
        return 0;
    }
    void sendVcfAfterDelete(uint8_t globalId, uint32_t scenario) override
    {
        Journal::get().add("vcfAfterDelete " + std::to_string(globalId) + " " + std::to_string(scenario));
    }
    void videoUploadStatus(uint8_t rfId, uint32_t, const std::string &uuid, uint32_t scenario, uint32_t status) override
    {
        // The second argument is left out of the entry; the uuid goes in as text between the rf id
        // and the scenario.
        Journal::get().add("videoUploadStatus " + std::to_string(rfId) + " " + uuid + " " + std::to_string(scenario) +
                           " " + std::to_string(status));
    }
    void sendAlarmEvent(Device *d, uint32_t kind, uint32_t reason) override
    {
        Journal::get().add("alarmEvent " + deviceName(d) + " " + std::to_string(kind) + " " + std::to_string(reason));
    }
    void sendDeviceInfoReport(Device *d, uint8_t battery, int8_t temperature, uint8_t strength) override
    {
        // The small integer types are promoted to int, so a temperature of -5 prints as "-5".
        Journal::get().add("deviceInfo " + deviceName(d) + " " + std::to_string(battery) + " " +
                           std::to_string(temperature) + " " + std::to_string(strength));
    }
};

struct RecordingRtsp : RtspUpload {
    int OfflineRtspUpload_init() override { return 0; } // no thread on a double
    void SendConnectionRestoreToOfflineRtspUpload() override { Journal::get().add("connectionRestore"); }
};

/* The board, the shared record and the doubles; each test case runs in a
 * process of its own, so the core's process-wide state starts fresh. */
class PeriphdTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Set before the database and the shared record are built. It is process-wide state, so
        // TearDown resets it.
        kitcore_testSetProductCodename(3);
        paneltest::makeFixtureDatabase(board);
        // The order matters: the database must exist first, then the shared memory, and only then
        // can the tables be copied into it. A failed ASSERT leaves SetUp at once, so later steps
        // never run on a half-built record.
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        ASSERT_EQ(vtldb_setCpData2ShMem(0), 0u); // the panel's own row, as upkeepd fills it
        // Fetched after the shared memory has been set up; tests write device and panel settings
        // straight through this pointer.
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // Must be in place before the manager creates device objects. A derived fixture may
        // install another factory after this SetUp, as long as it does so before startManager.
        DeviceDB::setFamilyFactory(recordingFactory);
        // The services receive addresses of members of this fixture, not copies, so they stay
        // valid only as long as the test object does.
        DeviceRfMessageAppRetry::setInstance(&retry);
        InactivityService::setInstance(&inactivity);
        SecurityMdl::setInstance(&security);
        BackendReport::setInstance(&backend);
        RtspUpload::setInstance(&rtsp);
        // Done last, so that entries caused by the setup itself do not count towards a test.
        Journal::get().clear();
    }
    void TearDown() override
    {
        // The registered doubles are about to be destroyed with the fixture, so every pointer
        // installed by SetUp is withdrawn here.
        DeviceDB::setFamilyFactory(nullptr);
        DeviceRfMessageAppRetry::setInstance(nullptr);
        InactivityService::setInstance(nullptr);
        SecurityMdl::setInstance(nullptr);
        BackendReport::setInstance(nullptr);
        RtspUpload::setInstance(nullptr);
        kitcore_testResetProductCodename();
    }

    /* A learned device row: its global id (the test fails without one). */
    int32_t learn(uint8_t localId, uint32_t serial, uint32_t type, uint8_t state = LEARNED_STATE_LEARNED)
    {
        // The returned global id indexes shm->Devices, whereas settings in shm->detectors are
        // indexed by the local id; the two need not be equal.
        const int32_t id = vtldb_addDevice(localId, serial, 1, type, state, 0);
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
        // test is marked as failed but carries on with the bad id.
        EXPECT_GT(id, 0) << "type " << type << " local id " << int(localId);
        return id;
    }
    // The id indexes the array directly, so it must be one that learn returned.
    void setVersion(uint32_t globalId, uint8_t major) { shm->Devices[globalId].constData.CD_softwareVersion = major; }
    /* Waits for a condition (checked every 10 ms, at most 20 s). */
    static bool waitFor(const std::function<bool()> &done)
    {
        return paneltest::waitUntil(done, std::chrono::seconds(20), std::chrono::milliseconds(10));
    }

    // Declared first and therefore destroyed last among these members: the board's files outlast
    // the doubles.
    paneltest::TempBoardRoot board;
    // Null until SetUp has run; the fixture does not own the memory.
    shared_memory_s *shm = nullptr;
    RecordingRetry retry;
    RecordingInactivity inactivity;
    RecordingSecurity security;
    RecordingBackend backend;
    RecordingRtsp rtsp;
};

/* A 32-bit value as the records carry it (little-endian). */
inline std::vector<uint8_t> le32(uint32_t v)
{
    // Each cast keeps the lowest eight bits: 0x46A1B204 becomes 04 B2 A1 46, whatever the host's
    // byte order.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

/* Hands one record to periphd's dispatch as its message thread would. */
inline void handleRecord(uint32_t topic, uint16_t command, const std::vector<uint8_t> &data,
                         const char *sender = "TESTER")
{
    // Sized for exactly the header plus the data, so empty data gives a record that is just a
    // header.
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size());
    vtl_encodePayload(record.data(), record.size(), sender, command, topic, data.data(),
                      static_cast<uint32_t>(data.size()));
    // Runs the dispatch on the calling thread, so its direct effects are there on return.
    // brokerRecord takes the longer way through the broker callback, and its users have to wait
    // for the result.
    DevMgr::handleQueueRecord(record.data(), record.size());
}

/* An Ovar1 message of a device as radiod decodes it. */
inline mdl_ovar_msg_type ovar1Message(uint8_t rfId, uint8_t type, uint32_t serial, uint8_t opcode, uint8_t subOpcode,
                                      uint8_t number, uint16_t status = 0)
{
    // Everything not set below is zero, including payload and payloadLength; a caller with a
    // payload must fill in both.
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1;
    m.rfId = rfId;
    m.deviceType = type;
    m.serialNumber = serial;
    // Kept in step with the full serial: 0x46A1B204 gives 0x04.
    m.serialLsb = static_cast<uint8_t>(serial & 0xFF);
    m.msgNumber = number;
    m.opcode = opcode;
    m.subOpcode = subOpcode;
    m.statusBits = status;
    m.rssi = -60;
    m.lqi = 200;
    return m;
}

/* The radio messages periphd gave radiod (command 0, whole records), only
 * those of an opcode and sub-opcode when they are given. */
inline std::vector<mdl_ovar_msg_type> radioMessagesIn(const std::vector<sim::PeerRecord> &records, int opcode = -1,
                                                      int subOpcode = -1)
{
    std::vector<mdl_ovar_msg_type> out;
    for (const sim::PeerRecord &r : records) {
        mdl_ovar_msg_type m{};
        // The size is checked before the copy, so a record that is not exactly one message is
        // skipped and never read past its end.
        if (r.command != 0 || r.data.size() != sizeof m) {
            continue;
        }
        std::memcpy(&m, r.data.data(), sizeof m);
        // A negative argument matches everything, and the two filters work independently: (6, -1)
        // keeps all sub-opcodes of opcode 6.
        if ((opcode < 0 || m.opcode == opcode) && (subOpcode < 0 || m.subOpcode == subOpcode)) {
            out.push_back(m);
        }
    }
    return out;
}

/* The monitoring-event code of a record to the messenger. */
inline std::string codeOf(const paneltest::SpyRecord &r)
{
    // The code is the three characters at offsets 22 to 24 after the prefix. A record too short
    // for prefix and header gives an empty string, which equals no three-letter code, so callers
    // need no length check of their own.
    return r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH
               ? std::string(reinterpret_cast<const char *>(r.data.data()) + POSESE_PREFIX_SIZE + 22, 3)
               : std::string();
}

inline std::string textOf(const paneltest::SpyRecord &r)
{
    // Drops the binary prefix and keeps the header and data. The text is built with an explicit
    // length because the record need not end in a zero byte.
    return r.data.size() > POSESE_PREFIX_SIZE
               ? std::string(reinterpret_cast<const char *>(r.data.data()) + POSESE_PREFIX_SIZE,
                             r.data.size() - POSESE_PREFIX_SIZE)
               : std::string();
}

/* A record from another program, as periphd's broker callback hands it on. */
inline void brokerRecord(uint32_t topic, uint16_t code, const std::vector<uint8_t> &data, const char *sender = "TESTER")
{
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size());
    // An ASSERT leaves only this function: the test is marked as failed, but its caller continues
    // and may then wait for an effect that never comes.
    ASSERT_GT(vtl_encodePayload(record.data(), record.size(), sender, code, topic, data.data(),
                                static_cast<uint32_t>(data.size())),
              0u);
    program::Received r{};
    // The decoder expects the topic's name, as a broker delivers it, so the number is translated
    // first.
    ASSERT_TRUE(program::decodeRecord(record.data(), record.size(), vtl_getTopicName(topic), r));
    DevMgr::mqttMessageArrived(r);
}

/* The core started as at start-up, radiod played by the radio peer on the
 * real queues, a real broker with a spy on every topic. */
class ManagerTest : public PeriphdTest {
  protected:
    void SetUp() override
    {
        PeriphdTest::SetUp();
        // Message queues are kernel objects that outlive the process. Removing them before the
        // peer opens its side keeps records of an earlier run out of this test; an error because a
        // queue does not exist is ignored.
        for (const char *name : {DEV_MQTT_QUEUE_NAME, RF_MQTT_QUEUE_NAME}) {
            mq_unlink(boardenv::ipcName(name).c_str());
        }
        peer = std::make_unique<sim::RadioPeer>();
        spy = std::make_unique<paneltest::SpySubscriber>(broker.port(), broker.host());
        // Subscribed to all topics before periphd's client connects and before the manager starts,
        // so nothing published at start-up is missed.
        spy->subscribe("#");
        // The client uses the same name that published() requires as the sender of a record.
        ASSERT_EQ(mqttc_connect(broker.host().c_str(), broker.port(), "PERIPHD", nullptr), 0);
    }
    void TearDown() override
    {
        // Stopped as the program stops it: its message thread parks before the
        // broker client and the board go, rather than meeting them gone.
        DevMgr::beforeDisconnect();
        peer.reset(); // radiod's side ends with the case
        mqttc_disconnect();
        PeriphdTest::TearDown();
    }
    // Separate from SetUp so that a test can first learn devices, set up the shared record and
    // choose a factory for the manager to start with.
    void startManager() { ASSERT_EQ(DevMgr::getInstance().internalInit(), 0); }
    void command(uint32_t topic, uint16_t code, std::vector<uint8_t> data, const char *sender = "TESTER")
    {
        // Does not wait for the command to take effect; tests follow it with waitFor, waitCode or
        // published.
        brokerRecord(topic, code, data, sender);
    }
    /* Waits for periphd's record of a topic and command (and data, when
     * given): its data, or nothing. */
    bool published(const std::string &topic, uint16_t code, std::vector<uint8_t> *data = nullptr,
                   const std::vector<uint8_t> *expected = nullptr)
    {
        std::vector<uint8_t> found;
        // The spy's records are kept from the start of the test, so an older record satisfies this
        // too, and the first match wins. Pass the expected data when the same topic and command
        // occur repeatedly.
        const bool ok = spy->waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
            for (const auto &r : records) {
                if (r.topic == topic && r.command == code && r.sender == "PERIPHD" &&
                    (expected == nullptr || r.data == *expected)) {
                    // Copied inside the predicate, since the list is only handed in for the
                    // duration of this call.
                    found = r.data;
                    return true;
                }
            }
            return false;
        });
        // On a timeout the caller's vector is left unchanged, so the return value must be checked
        // before it is used.
        if (ok && data != nullptr) {
            *data = found;
        }
        return ok;
    }
    /* The registry's object of a device, as a family class (null otherwise). */
    template <class T> T *device(uint8_t rfId, uint32_t type)
    {
        // The lock covers the lookup alone and is released on return. To read changing state, the
        // caller must hold the registry lock itself; the fog tests do so and call this function
        // meanwhile, so the same thread must be able to take the lock twice.
        RegistryLock lock = lockRegistry();
        // A device that is not registered and one of another class both give null.
        return dynamic_cast<T *>(DevMgr::m_deviceDb->getDeviceById(rfId, type));
    }
    /* How many monitoring events of a code were sent so far; waits for n. */
    size_t codes(const std::string &code)
    {
        // Stored in a variable because each call to eventCodes returns a new vector; begin and end
        // taken from two calls would not belong together.
        const std::vector<std::string> all = eventCodes();
        return static_cast<size_t>(std::count(all.begin(), all.end(), code));
    }
    // n is the total since the test began, not the number of new events: after one SFG, waiting
    // for the next means n = 2. More than n also passes, so exact counts need codes().
    bool waitCode(const std::string &code, size_t n)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            const std::vector<std::string> c = eventCodesIn(all);
            return static_cast<size_t>(std::count(c.begin(), c.end(), code)) >= n;
        });
    }
    /* The codes of the monitoring events sent so far. */
    std::vector<std::string> eventCodes() { return eventCodesIn(spy->records()); }
    static std::vector<std::string> eventCodesIn(const std::vector<paneltest::SpyRecord> &records)
    {
        // A record too short to hold a code adds an empty string, so this list always has one
        // element per monitoring event.
        std::vector<std::string> codes;
        for (const auto &r : msme(records)) {
            codes.push_back(codeOf(r));
        }
        return codes;
    }
    /* The monitoring events among the records. */
    static std::vector<paneltest::SpyRecord> msme(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<paneltest::SpyRecord> out;
        for (const auto &r : records) {
            // Both the topic and command 0 are required; records with another command on the same
            // topic are left out.
            if (r.topic == "Process/MSME" && r.command == 0) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Created in SetUp instead of with the fixture, because the stale queues have to be removed
    // first.
    std::unique_ptr<sim::RadioPeer> peer;
    // Members are destroyed in reverse order, so the spy goes before the broker it is connected
    // to. The broker is constructed with the fixture, so its host and port are known when SetUp
    // runs.
    paneltest::MosquittoBroker broker;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

} // namespace periphdtest

#endif
