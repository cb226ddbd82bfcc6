// Records per second on a read (run by hand, not a test): filexferd's core
// in this process with its queue reader on a thread of its own, as the
// program runs it, a real broker, and the tool at the queue reading a file
// of a given number of records. The panel spaces its records 20 ms apart, so
// about 50 records a second is the ceiling; the bench shows how near the
// rest of the road (queue, broker, records) keeps it.
//
//   filexferd_read_bench [records, 250] [record size, 600]
#include "FileTransferTool.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "filexferd.h"
#include "filexferd_tool.h"
#include "vtlmqttc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

int main(int argc, char **argv)
{
    const size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 250;
    const size_t recordSize = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 600;
    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    spy.subscribe("Process/MDL");
    if (mqttc_connect("127.0.0.1", 1883, "FILEXFE", filexferd::mqttMessageArrived) != 0) {
        std::fprintf(stderr, "no broker\n");
        return 1;
    }
    const mqd_t queue = filexferd::openQueues();
    if (queue == static_cast<mqd_t>(-1)) {
        std::fprintf(stderr, "no queues\n");
        return 1;
    }
    std::thread([queue] { filexferd::readQueue(queue); }).detach();
    // A package of whole records and one byte more: the last record is short.
    board.writeFile("/customapps/versions/cp_upgrade/boot_package.tgz",
                    std::string(records * recordSize - recordSize + 1, 'p'));

    filexferdtest::QueueLink link(spy);
    sim::FileTransferTool tool(link);
    std::vector<uint8_t> file;
    const auto start = std::chrono::steady_clock::now();
    const bool read = tool.read(FT_FILE_BOOT, static_cast<uint16_t>(recordSize), file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("read %s: %zu records of %zu bytes (%zu bytes) in %.2f s: %.1f records/s, %.0f bytes/s\n",
                read ? "complete" : "FAILED", records, recordSize, file.size(), seconds, records / seconds,
                file.size() / seconds);
    mqttc_disconnect();
    std::_Exit(read ? 0 : 1);
}
