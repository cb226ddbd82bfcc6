// Entering and leaving the learn modes: the mode lives in the shared area so
// that every program sees it; the learn thread does the learning.
#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "db_DeviceLearning.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"

#include <algorithm>
#include <cstring>

namespace {

// Panel statuses of the back-end report.
constexpr uint32_t kStatusLearnEntered = 8;
constexpr uint32_t kStatusLearnSucceeded = 9;
constexpr uint32_t kStatusLearnWrongType = 10;
constexpr uint32_t kStatusLearnFailed = 11;

const S_Periphd_IpmLearnModeCmd kIpmIdle = {14, 10, 0};

void report(uint32_t status)
{
    BackendReport::getInstance()->reportPanelStatusChanged(status);
}

} // namespace

void DevMgr::enterLearningMode()
{
    // Mode 6 needs both product codename 1 and a tag reader as the requested type; other
    // combinations use mode 1.
    const bool tagReader = getProductCodename() == 1 && m_deviceTypeToLearn.load() == RF_API_DEV_TYPE_TAG_READER;
    vtldb_setLearnMode(MOD_NAME, tagReader ? 6 : 1);
    report(kStatusLearnEntered);
}

void DevMgr::enterIPMLearningMode()
{
    vtldb_setLearnMode(MOD_NAME, 2);
}

void DevMgr::setIPMDevData(const S_Periphd_IpmLearnModeCmd &request)
{
    std::lock_guard<std::mutex> lock(m_ipmMutex);
    m_ipmModeLearnigDevData = request;
}

// Returns a copy made under the mutex, so the caller never sees a half-written request.
S_Periphd_IpmLearnModeCmd DevMgr::getIpmModeLearnigDevData()
{
    std::lock_guard<std::mutex> lock(m_ipmMutex);
    return m_ipmModeLearnigDevData;
}

void DevMgr::enterLQ5LearningMode()
{
    vtldb_setLearnMode(MOD_NAME, 3);
    report(kStatusLearnEntered);
}

void DevMgr::enterUX3LearningMode()
{
    vtldb_setLearnMode(MOD_NAME, 4);
}

void DevMgr::enterRfInputLearningMode()
{
    vtldb_setLearnMode(MOD_NAME, 5);
    report(kStatusLearnEntered);
}

// Wraps the id in a success record and uses the common exit, so the same state is reset as after a
// failure.
void DevMgr::exitLearningModeLearned(uint8_t globalId)
{
    S_Periphd_ExitLearnModeCmd exit{};
    exit.success = 1;
    exit.word1 = globalId;
    exitLearningMode(reinterpret_cast<const uint8_t *>(&exit), sizeof exit, false);
}

void DevMgr::exitLearningMode(const uint8_t *record, uint32_t length, bool wrongType)
{
    // Starts as zeros, so a null record, or one too short to reach the success field, counts as a
    // failure.
    S_Periphd_ExitLearnModeCmd exit{};
    if (record != nullptr) {
        std::memcpy(&exit, record, std::min<uint32_t>(length, sizeof exit));
    }
    // Mode, UID, IPM data and requested type are cleared before the result is chosen, so the early
    // returns below cannot leave old learn state behind.
    vtldb_setLearnMode(MOD_NAME, 0);
    m_learningModeUID = 0;
    setIPMDevData(kIpmIdle);
    m_deviceTypeToLearn = 0;
    // Success is tested first and outranks wrongType. Only the low byte counts: 0x0100 would still
    // be a failure.
    if ((exit.success & 0xFF) != 0) {
        report(kStatusLearnSucceeded);
        return;
    }
    if (wrongType) {
        report(kStatusLearnWrongType);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Exit learning mode unsuccessfully");
    // The bad beep belongs to the general failure; a wrong type returned earlier with its status
    // report alone.
    Device::publishFrontd(FRONTD_INDICATION, FRONTD_INDICATION_BAD_BEEP);
    report(kStatusLearnFailed);
}
