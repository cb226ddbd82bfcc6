// The configuration-change notice: the time and reason of the last change,
// and one CFU event once the panel's clock is set.
#include "SystemManager.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "shmem_status.h"

#include <thread>

namespace upkeepd {

namespace {

// kClockSyncWaitS: no notice waits; less: the seconds a waiting notice has left.
std::atomic<uint16_t> g_clockSyncCounter{kClockSyncWaitS};
// A notice thread runs. Kept apart from the counter, which is back at 300
// after every reset: a notice in the thread's first second must not start a
// second thread (and a second event).
std::atomic<bool> g_noticeWaiting{false};
constexpr uint16_t kCfuSession = 65535;

bool clockIsSet()
{
    return static_cast<int64_t>(board_time()) > kClockSetAfter;
}

const char *actionName(uint32_t action)
{
    switch (action) {
    case CFG_MODIFICATION_UPDATE_TIME:
        return "Update last time only";
    case CFG_MODIFICATION_SEND_CFU:
        return "Send posese CFU only";
    default:
        return "Update last time and send CFU";
    }
}

} // namespace

uint16_t clockSyncCounter()
{
    return g_clockSyncCounter.load();
}

void runCfgNotice()
{
    do {
        const uint16_t left = g_clockSyncCounter.load();
        if (left % 10 == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Last CFG modification handler : Wait for clock sync. Timeout in [%d] sec",
                       left);
        }
        board_sleepMs(1000);
    } while (--g_clockSyncCounter != 0 && !clockIsSet());
    g_clockSyncCounter = kClockSyncWaitS;
    // From here a new notice starts its own wait: this event may already
    // have read the stored time.
    g_noticeWaiting = false;
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area != nullptr && static_cast<int64_t>(area->panelParameters.cfg_last_modification_time) <= kClockSetAfter) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Last CFG modification handler : Fix current date-time");
        updateCfgLastModificationTime(area->panelParameters.cfg_last_modification_reason);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Last CFG modification handler : sending CFU");
    MESSENGER_SendCFUEvent(kCfuSession);
}

int HandleLastCfgModification(const S_CmdLastCfgModification *notice)
{
    if (notice == nullptr) {
        return VTL_NULL_POINTER;
    }
    const uint32_t action = notice->action;
    if (action > CFG_MODIFICATION_UPDATE_TIME_AND_CFU) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Last CFG modification handler : bad action id [%d]", static_cast<int>(action));
        return VTL_INVALID_PARAMETER;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Last CFG modification handler : action [%s]", actionName(action));
    if (action != CFG_MODIFICATION_SEND_CFU) {
        const uint32_t stored = updateCfgLastModificationTime(notice->reason);
        if (action == CFG_MODIFICATION_UPDATE_TIME || stored == VTL_DB_ERROR) {
            return VTL_NO_ERROR;
        }
    }
    if (!g_noticeWaiting.exchange(true)) {
        std::thread([] { runCfgNotice(); }).detach();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Last CFG modification handler : already waiting [time = %d], reseting to [%d]",
                   g_clockSyncCounter.load(), kClockSyncWaitS);
        g_clockSyncCounter = kClockSyncWaitS;
    }
    return VTL_NO_ERROR;
}

} // namespace upkeepd
