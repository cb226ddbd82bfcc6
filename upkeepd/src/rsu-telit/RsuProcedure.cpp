// The software-update procedure and its thread (RsuProcedure.h).
#include "RsuProcedure.h"

#include "SystemManager.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "rsu-common/rsu.h"
#include "shmem.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Runs the update procedure as an endless loop over a state machine whose starting stage comes
// from the stored status word. Init registers the states and then loads the progress, which is
// looked up among them. The thread function keeps one procedure object, runs it to its end, logs
// the result, removes the reboot marker and starts again.
constexpr char kNoComponent[] = "xxx_0.0.0.0.0.0";

} // namespace

const char *RSU_StatusName(int status)
{
    switch (status) {
    case Status::ABORT:
        return "ABORT";
    case Status::FAIL:
        return "FAIL";
    case Status::INIT:
        return "INIT";
    case Status::IDLE:
        return "IDLE";
    case Status::BUSY:
        return "BUSY";
    case Status::SUCCESS:
        return "SUCCESS";
    case Status::DONE:
        return "DONE";
    case Status::CUSTOM:
        return "CUSTOM";
    default:
        return "UNKNOWN STATUS";
    }
}

// Logs a missing area but still returns null, so the caller has to check the result.
const shared_memory_s *RSU_StateSharedMemory()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SHARED MEMORY ACCESS FAILED");
    }
    return area;
}

RSU::RSU() = default;

void RSU::Init()
{
    m_componentNames.fill(kNoComponent);
    // The states in their positions; the distribution and after-reboot
    // states join here when they are built.
    AddState(new RsuStateActivationAndConfiguration());
    AddState(new RsuStateRemoteLocalDownload());
    AddState(new RsuStateVerificationAndNotification());
    // Must follow the AddState calls, because loading the progress looks up the state that belongs
    // to it. Without shared memory the progress becomes -1.
    setProgress(getRsuProgressFromShmem());
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "RSU Init progress is set to %d", getProgress());
}

int RSU::getRsuProgressFromShmem()
{
    if (vtldb_getSharedMemory() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "DB fail");
        return -1;
    }
    const int progress = RSU_GetSuStat();
    // The lookup serves the log line only: a progress without a state is logged as "(no state)"
    // and still returned. A status word of 0x0743 gives progress 3, its low four bits.
    State *state = Progress2Iterator(progress);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "===============  Loaded progress %s - %d ===============",
               state != nullptr ? state->getName().c_str() : "(no state)", progress);
    return progress;
}

// Never returns, so it needs a thread of its own.
void RSU_CreateStateMachine()
{
    // One procedure for the program's life.
    static RSU *const procedure = new RSU();
    for (;;) {
        const int status = procedure->Go();
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "State Machine ended with status #%s, progress #%d", RSU_StatusName(status),
                   procedure->getProgress());
        const std::string marker = boardenv::path(UPKEEPD_NEED_REBOOT_MARKER);
        // Removed after each pass so that the marker does not carry over into the next one.
        // Testing for it first keeps its normal absence from being logged as an error.
        if (access(marker.c_str(), F_OK) == 0 && unlink(marker.c_str()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file /var/volatile/tmp/NEED-REBOOT %s", strerror(errno));
        }
    }
}
