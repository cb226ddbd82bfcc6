// The clip upload's hot path, run by hand (not a test): a camera's clips come
// packet by packet into "/DevMqttQ" as radiod writes them, through the message
// thread, the camera and "/dUMq" to the upload thread, which answers each
// frame, writes, encrypts and reports the clip (VPB on a real broker). Prints
// the clip bytes per second from the video-ready to the report, the deepest
// "/dUMq" seen, and, for a frame one of whose packets never comes, how often
// the frame is asked for again before the transfer is given up (limit 100).
//
//   cd build/test && tests/support/ipcns_run --test-program periphd/periphd_upload_bench [clips] [clip bytes]
#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DeviceDB.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "RadioPeer.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_time.h"
#include "boardenv.h"
#include "db_DeviceLearning.h"
#include "kitcore.h"
#include "periphd_test_camera.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mqueue.h>
#include <thread>

using Clock = std::chrono::steady_clock;
using periphdtest::TestQmve;

namespace {

constexpr uint8_t kType = 0x3C;
constexpr uint32_t kPacket = 128;

Device *factory(const char *className, uint8_t rfId, uint32_t type)
{
    return std::string(className) == "Qmve" ? new TestQmve(rfId, type)
                                            : DeviceDB::panelFamilyFactory(className, rfId, type);
}

mdl_ovar_msg_type says(uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload)
{
    static uint8_t number = 0;
    number = static_cast<uint8_t>(number % 255 + 1);
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1;
    m.rfId = 1;
    m.deviceType = kType;
    m.serialNumber = 0x3C000001;
    m.serialLsb = 0x01;
    m.msgNumber = number;
    m.opcode = opcode;
    m.subOpcode = subOpcode;
    std::memcpy(m.payload, payload.data(), payload.size());
    m.payloadLength = static_cast<uint32_t>(payload.size());
    return m;
}

std::vector<uint8_t> packet(uint32_t absolute, bool last)
{
    std::vector<uint8_t> p = {static_cast<uint8_t>(absolute >> 8), static_cast<uint8_t>(absolute),
                              static_cast<uint8_t>(absolute % 2), static_cast<uint8_t>(last ? 1 : 0)};
    p.resize(4 + kPacket, static_cast<uint8_t>(absolute));
    return p;
}

// Messages of an opcode, sub-opcode and first payload byte (-1: any) periphd sent the camera.
size_t sent(const sim::RadioPeer &peer, uint8_t opcode, uint8_t subOpcode, int first = -1)
{
    size_t n = 0;
    for (const sim::PeerRecord &r : peer.received()) {
        mdl_ovar_msg_type m{};
        if (r.command != 0 || r.data.size() != sizeof m) {
            continue;
        }
        std::memcpy(&m, r.data.data(), sizeof m);
        n += m.opcode == opcode && m.subOpcode == subOpcode && (first < 0 || m.payload[0] == first) ? 1 : 0;
    }
    return n;
}

uint8_t lastTakeVideoToken(const sim::RadioPeer &peer)
{
    uint8_t token = 0;
    for (const sim::PeerRecord &r : peer.received()) {
        mdl_ovar_msg_type m{};
        if (r.command == 0 && r.data.size() == sizeof m) {
            std::memcpy(&m, r.data.data(), sizeof m);
            token = m.opcode == 1 && m.subOpcode == 3 ? m.payload[10] : token;
        }
    }
    return token;
}

bool until(const std::function<bool()> &done)
{
    return paneltest::waitUntil(done, std::chrono::seconds(30), std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char **argv)
{
    const int clips = argc > 1 ? std::atoi(argv[1]) : 20;
    const uint32_t bytes = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 32768;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    kitcore_testSetProductCodename(3);
    shared_memory_s *area = getSharedMemoryWritable();
    const int32_t id = vtldb_addDevice(1, 0x3C000001, 1, kType, LEARNED_STATE_LEARNED, 0);
    area->Devices[id].constData.CD_softwareVersion = 3;
    area->detectors[1].zoneMode.scenario_full = 1;
    area->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    area->videoProfiles[1].videoProfiles_enable = 1;
    area->videoProfiles[1].videoProfiles_transmitVideoAutomatically = 0;
    paneltest::MosquittoBroker broker;
    mqttc_connect(broker.host().c_str(), broker.port(), "PERIPHD", nullptr);
    DeviceDB::setFamilyFactory(factory);
    board_timeStart();
    sim::RadioPeer *peer = new sim::RadioPeer(); // lives to the end: periphd reads its queue
    if (DevMgr::getInstance().internalInit() != 0) {
        std::fprintf(stderr, "periphd's core did not start\n");
        return 1;
    }
    DataUpload &upload = *DataUpload::getInstance();
    TestQmve *camera = nullptr;
    {
        RegistryLock lock = lockRegistry();
        camera = dynamic_cast<TestQmve *>(DevMgr::m_deviceDb->getDeviceById(1, kType));
    }
    if (camera == nullptr) {
        std::fprintf(stderr, "no camera\n");
        return 1;
    }
    // The depth of "/dUMq", sampled while the clips come.
    std::atomic<bool> sampling{true};
    std::atomic<long> deepest{0};
    std::thread sampler([&] {
        const mqd_t queue = mq_open(boardenv::ipcName(DataUpload::kQueueName).c_str(), O_RDONLY);
        while (sampling) {
            struct mq_attr a {};
            if (mq_getattr(queue, &a) == 0) {
                deepest = std::max<long>(deepest, a.mq_curmsgs);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        mq_close(queue);
    });

    const uint32_t packets = (bytes + kPacket - 1) / kPacket;
    const auto take = [&](uint8_t videoId, uint32_t size) {
        board_timeAdvance(11000); // past the repeat window
        const size_t takes = sent(*peer, 1, 3);
        {
            RegistryLock lock = lockRegistry();
            camera->TakeVideoHandler(1, false, 1);
        }
        until([&] { return sent(*peer, 1, 3) > takes; });
        const size_t gets = sent(*peer, 1, 1);
        peer->sendRadioMessage(says(1, 4,
                                    {lastTakeVideoToken(*peer), videoId, static_cast<uint8_t>(size >> 16),
                                     static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)}));
        return until([&] { return sent(*peer, 1, 1) > gets && upload.state.load() == DATA_UPLOAD_STATE_EXEC; });
    };
    double seconds = 0;
    int stored = 0;
    for (int c = 0; c < clips; ++c) {
        if (!take(static_cast<uint8_t>(c % 100 + 1), bytes)) {
            std::fprintf(stderr, "clip %d did not start\n", c);
            break;
        }
        const auto start = Clock::now();
        for (uint32_t i = 0; i < packets; ++i) {
            peer->sendRadioMessage(says(1, 5, packet(i, i % 2 == 1 || i + 1 == packets)));
        }
        until([&] { return upload.packetCounter >= packets; });
        peer->sendRadioMessage(says(4, 0x11, {2}));
        if (!until(
                [&] { return upload.state.load() == DATA_UPLOAD_STATE_IDLE && Cameras::camerasTakingVideo() == 0; })) {
            std::fprintf(stderr, "clip %d did not end\n", c);
            break;
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++stored;
    }
    sampling = false;
    sampler.join();
    std::printf("clips %d of %u bytes (%u packets): %.0f bytes/s through the upload, deepest /dUMq %ld of %ld\n",
                stored, bytes, packets, seconds > 0 ? stored * static_cast<double>(bytes) / seconds : 0.0,
                deepest.load(), DataUpload::kQueueMessages);

    // A frame whose first packet never comes: the camera sends the frame's
    // last packet again and again; the upload asks for the frame again each
    // time and gives the transfer up past the limit.
    if (take(101, 2 * kPacket)) {
        const size_t killsBefore = sent(*peer, 1, 6, 2);
        for (int i = 0; i < 120; ++i) {
            peer->sendRadioMessage(says(1, 5, packet(1, true)));
        }
        until([&] { return sent(*peer, 1, 6, 2) > killsBefore; });
        const auto session = upload.lockSession();
        std::printf("repeats of an incomplete frame taken before the give-up: %u (limit 100)\n",
                    upload.current == nullptr ? 0u : upload.current->retries);
    }
    std::fflush(stdout);
    std::_Exit(0); // periphd's threads never end
}
