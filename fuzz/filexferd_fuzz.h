// filexferd's core on a fuzz board: the shared record, its two queues, board
// time that runs ten thousand times as fast as real time (its record pauses
// and its bounded waits pass at once) and no broker (publishes fail and are
// logged). The queues go at exit with the board.
#ifndef PANEL_FUZZ_FILEXFERD_FUZZ_H
#define PANEL_FUZZ_FILEXFERD_FUZZ_H

#include "board_time.h"
#include "boardenv.h"
#include "filexferd.h"
#include "fuzz_board.h"

#include <cstdlib>
#include <filesystem>
#include <mqueue.h>

namespace filexferdfuzz {

inline void removeQueues()
{
    mq_unlink(boardenv::ipcName(FILEXFERD_QUEUE_NAME).c_str());
    mq_unlink(boardenv::ipcName(FILEXFERD_POST_OP_QUEUE_NAME).c_str());
}

inline void setUp()
{
    static const bool done = [] {
        fuzzboard::boardArea();
        std::filesystem::create_directories(boardenv::path("/tmp"));
        if (board_timeStart() != 0 || board_timeSetRate(10000) != 0 ||
            filexferd::openQueues() == static_cast<mqd_t>(-1)) {
            std::abort();
        }
        std::atexit(removeQueues);
        return true;
    }();
    (void)done;
}

} // namespace filexferdfuzz

#endif
