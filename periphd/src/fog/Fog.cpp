// The fog generator: its keys, service modes, ignition, errors and events.
#include "fog/Fog.h"

#include "DataUpload/DataUpload.h"
#include "DevMgr.h"
#include "DevRsuState/DeviceOvar1RsuStateSystem.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "board_seams.h"
#include "db_DeviceLearning.h"
#include "db_RfDetectors.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_ignoreLists.h"
#include "shmem_runtimeFlags.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kSession = 0xFFF;
constexpr uint8_t kRsuTarget = 31;

// Opcodes and sub-opcodes of the generator's messages.
constexpr uint8_t kOpInfo = 4;
constexpr uint8_t kSubConfigDeviceResp = 22;
constexpr uint8_t kSubGetDeviceInfoResp = 24;
constexpr uint8_t kSubAskForTimestamp = 39;
constexpr uint8_t kSubRxFailure = 42;
constexpr uint8_t kOpSkc = 6;
constexpr uint8_t kSubSkcAskForKey = 16;
constexpr uint8_t kSubSkcNewKey = 17;
constexpr uint8_t kSubSkcError = 18;
constexpr uint8_t kOpFog = 14;
constexpr uint8_t kSubChangeMode = 1;
constexpr uint8_t kSubIgnition = 2;
constexpr uint8_t kSubFogError = 3;
constexpr uint8_t kSubDeploymentKey = 4;
constexpr uint8_t kSubGetDeploymentKey = 5;
constexpr uint8_t kOpBit = 15;
constexpr uint8_t kSubRunNow = 1;
constexpr uint8_t kSubBitResult = 2;

constexpr size_t kKeySize = 4;
// An item of a configuration answer is a two-byte tag and one more byte.
constexpr uint32_t kConfigItemSize = 3;
constexpr uint8_t kPdeFogLetter = 73;
constexpr uint32_t kCameraScenario = 17;
constexpr uint8_t kCameraUser = 1;
constexpr uint8_t kWiredModelTag[2] = {0x15, 0x00};

// SFG codes.
constexpr uint32_t kSfgDeployed = 0;
constexpr uint32_t kSfgNoAnswer = 1;
constexpr uint32_t kSfgNotAvailable = 2;
constexpr uint32_t kSfgInvalidKey = 3;
constexpr uint32_t kSfgOverTemperature = 4;
constexpr uint32_t kSfgGeneralFailure = 5;
// IFH codes.
constexpr uint32_t kIfhChanged = 0;
constexpr uint32_t kIfhFailed = 1;
constexpr uint32_t kIfhNotAllowed = 2;

// The first payload byte (an error code), 0 when the payload is empty.
uint8_t codeOf(const mdl_ovar_msg_type *message, uint32_t length)
{
    // An empty error message thus reads as code 0, which falls to the default case: not available
    // for an SKC error, general failure for a generation error.
    return length == 0 ? 0 : message->payload[0];
}

} // namespace

Fog::Fog(uint8_t rfId) : Device(rfId)
{
    m_groupOffset = RFDETECTORS_GLOBAL_ID_OFFSET;
    SetIsWorDevice(true);
    m_protocol = MDL_OVAR1;
    m_handler = new OVAR1Handler();
    m_builder = FogRfTlvParameterBuilder::Instance();
    m_rsuContext = new DeviceOvar1RsuStateSystem(this);
    m_imagePath = "/customapps/versions/fog/Fog.vtl";
    m_rsuTarget = kRsuTarget;

    bool tampered = false;
    modifyStatus([&](deviceStatus_s &s) {
        // The back tamper wins when it is set; otherwise the summary takes the front value. With
        // back 0 and front 1 it becomes 1, and the refresh below is published.
        s._tamperSummary = s._tamperBack != 0 ? s._tamperBack : s._isTampered;
        tampered = s._tamperSummary != 0;
    });
    for (WaitTimer &t : m_timers) {
        t.timer = std::make_unique<CTimer<Fog>>(this);
    }
    // The panel's communication method picks the pair of states: in or out of service under CCS,
    // enabled or disabled elsewhere. A missing detector row counts as not enabled.
    if (communicationIsCcs()) {
        m_activationState = storedEnabled() ? kStateInService : kStateOutOfService;
    } else {
        m_activationState = storedEnabled() ? kStateEnabled : kStateDisabled;
    }
    if (tampered) {
        publishFrontd(FRONTD_STATUS_REFRESH, 0);
    }
    // Clears the time of the last firing, so a firing from before this object was created no
    // longer counts. deploymentDone writes the next one.
    vtldb_updateFogLastDoneIgnitionTime(rfId, 0);
}

Fog::~Fog()
{
    // Set before the timers are stopped: an expiry that is already under way then finds the flag
    // in OnTimeOut and leaves the object alone.
    m_destroying = true;
    for (WaitTimer &t : m_timers) {
        t.timer->Stop();
    }
    m_triggerKey.fill(0);
}

// ---- Settings and state ---------------------------------------------------------------------

bool Fog::bypassed() const
{
    return vtlutils_isZoneBypassed(getGlobalId(), 0);
}

bool Fog::communicationIsCcs() const
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    // Without shared memory the answer is false, so the generator is treated as one outside CCS
    // and StartGenerating refuses to fire.
    return area != nullptr && area->panelParameters.panel_config_communicationMethod == MESSENGER_COMM_METHOD_CCS;
}

bool Fog::storedEnabled() const
{
    const rfdetectors_tbl_t *d = detectorRecord(getRfId());
    return d != nullptr && d->rfdetectors_fog_enabled != 0;
}

uint16_t Fog::session() const
{
    return kSession;
}

void Fog::clearTriggerKey()
{
    m_triggerKey.fill(0);
}

// Only logs. The callers go on with the answer even when the last request was a different one.
void Fog::logTokenMismatch(uint16_t expected, const char *name) const
{
    if (mResponseRetryToken != expected) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mResponseRetryToken [%d] is diferent from %s", mResponseRetryToken, name);
    }
}

// ---- Timers ---------------------------------------------------------------------------------

void Fog::StartWaitTimer(TimerIndex index, long ms)
{
    // Starting a running timer begins its wait anew. An arming at 1000 ms for 500 ms is due at
    // 1500, so an expiry left over from an earlier arming that gets the lock at 1200 is ignored in
    // OnTimeOut.
    WaitTimer &t = m_timers[index];
    t.timer->Stop();
    t.timer->SetTimerType(SINGLE_SHOT);
    t.timer->SetInterval(ms);
    // Taken before the start: the expiry of this arming is never earlier.
    t.dueMs = board_monotonicMs() + static_cast<uint64_t>(ms);
    // Set before the start, because OnTimeOut drops the expiry of a timer that is not marked as
    // armed.
    t.armed = true;
    t.timer->Start();
}

void Fog::stopWaitTimer(TimerIndex index)
{
    // Stopping alone is not enough: an expiry may already be waiting for the registry lock, and
    // the cleared flag makes it a stale one.
    m_timers[index].armed = false;
    m_timers[index].timer->Stop();
}

void Fog::OnStart()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait FOG Deployment Key Timer started");
}

void Fog::OnStop()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait FOG Deployment Key Timer Stopped");
}

void Fog::OnTimeOut(void *timerId)
{
    // A timer thread: the generator is used under the registry lock, as the
    // message thread uses it, so an expiry never interleaves with a message.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (!registry.owns_lock()) {
        return;
    }
    for (size_t i = 0; i < kTimers; ++i) {
        WaitTimer &t = m_timers[i];
        if (timerId != t.timer->GetTimerId()) {
            continue;
        }
        // Stopped, or started again, while this expiry waited for the lock.
        if (!t.armed || board_monotonicMs() < t.dueMs) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog %d : a stale expiry of timer %zu ignored", getRfId(), i);
            return;
        }
        // Cleared before the expiry is handled, since the handler may start the same timer again,
        // as the deployment key wait does. Clearing it afterwards would void that new arming.
        t.armed = false;
        timerExpired(static_cast<TimerIndex>(i));
        return;
    }
}

// Runs under the registry lock taken by OnTimeOut, with the expired timer already marked as not
// armed.
void Fog::timerExpired(TimerIndex index)
{
    switch (index) {
    case kDeploymentKeyTimer: {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait FOG Deployment Key timer timed out");
        // Counts the waits that ran out. With a limit of 3, for example, the first two expiries
        // ask again and the third gives up. Asking with request 0 keeps the count; a first request
        // resets it.
        ++m_deploymentKeyAttempts;
        if (m_deploymentKeyAttempts < kDeploymentKeyAttempts) {
            RequestForDeploymetKey(m_newlyLearned != 0, 0);
            return;
        }
        // A generator that was known before is kept. The next constant data message can start a
        // new round through ConstDataHandler, with the count back at 0.
        if (m_newlyLearned == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fog %d : no deployment key after %d requests", getRfId(),
                       kDeploymentKeyAttempts);
            return;
        }
        // A newly learned generator that never gave its key is removed;
        // the store tells the manager, which deletes this object later.
        const uint8_t rfId = getRfId();
        // The serial number and the id are read before the removal, because the PDE event after it
        // still needs them.
        const uint32_t serial = getFullDeviceSerial();
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fog %d : no deployment key after learning, the generator is removed", rfId);
        if (vtldb_removeDevice(getGlobalId()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fog %d : the generator could not be removed", rfId);
        }
        MESSENGER_SendPDEEvent(4, 3, rfId, kPdeFogLetter, serial, session());
        return;
    }
    // One timer covers both the wait for the SKC key and the wait for the answer to the command
    // sent with it, so its expiry can mean that either is missing.
    case kSkcTimer:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait FOG SKC key or command response timed out");
        clearTriggerKey();
        // With no operation pending, a key that arrives after the timeout matches neither branch
        // of skcKeyAnswer and no command is sent.
        m_pendingOperation = kPendingNone;
        m_activationState = kStateLost;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mResponseRetryToken [%d] ", mResponseRetryToken);
        // The remembered token names the retry started last, whether that was the key request, the
        // mode change or the ignition.
        stopRetrying(mResponseRetryToken);
        MESSENGER_SendSFGEvent(getGlobalId(), kSfgNoAnswer, 0, 0, session());
        return;
    // The delay of a mode change is over. The wait for the answer starts only now, so the delay
    // does not shorten it.
    case kDelayedRequestTimer:
        sendSkcKeyRequest(kPendingModeChange);
        StartWaitTimer(kSkcTimer, kSkcWaitMs);
        return;
    case kFirstCameraTimer:
    case kSecondCameraTimer: {
        const bool first = index == kFirstCameraTimer;
        // The camera as the fog's row names it now.
        const rfdetectors_tbl_t *d = detectorRecord(getRfId());
        const uint8_t camera = d == nullptr ? 0
                               : first      ? d->rfDetectors_common_firstPriorityCamera
                                            : d->rfDetectors_common_secondPriorityCamera;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, first ? "VideoPIRHighPriority [%d] " : "VideoPIRLowPriority [%d] ", camera);
        DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(camera, 0, kCameraScenario, kCameraUser);
        return;
    }
    }
}

// ---- Requests to the generator --------------------------------------------------------------

bool Fog::fillRequest(mdl_ovar_msg_type &message, uint8_t opcode, uint8_t subOpcode, uint8_t openRx, bool wakeUp,
                      bool waitForAck, uint8_t urgent, uint32_t payloadLength, uint16_t token)
{
    // Builds the header shared by the requests below. On false, which a missing handler also
    // gives, the senders return without sending or starting a retry.
    const uint32_t serial = getFullDeviceSerial();
    if (m_handler == nullptr ||
        m_handler->deviceRfMessage_FillHeaderMsg2Send(&message, opcode, subOpcode, MDL_OVAR1, getRfId(),
                                                      static_cast<uint8_t>(getDeviceType()),
                                                      static_cast<uint8_t>(serial & 0xFF), 0, openRx, 0, urgent, serial,
                                                      wakeUp, waitForAck, payloadLength, RF_MSG_TYPE_CMD, token) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fog %d : the header of request %d/%d could not be built", getRfId(), opcode,
                   subOpcode);
        return false;
    }
    return true;
}

void Fog::retry(mdl_ovar_msg_type &message, uint16_t token, uint32_t firstInterval, uint32_t firstAttempts,
                uint32_t limit)
{
    // Remembered so that a timeout or a generation error can stop the request that is out, without
    // knowing which one it was. Only the latest token is kept.
    mResponseRetryToken = token;
    DeviceRfMessageAppRetry::getInstance()->StartRetrying(
        message, DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), token), 0,
        firstInterval, firstAttempts, 0, 5, limit, nullptr);
}

void Fog::stopRetrying(uint16_t token)
{
    // The key must be built from the same id, device type and token as at the start, or the retry
    // is not found.
    DeviceRfMessageAppRetry::getInstance()->StopRetrying(
        DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), token));
}

// The first request goes directly to the radio queue, once and without wake-up. Later ones ask for
// wake-up and use the event-driven retry; only those set the remembered token.
void Fog::sendDeploymentKeyRequest(bool first)
{
    mdl_ovar_msg_type message;
    if (!fillRequest(message, kOpFog, kSubGetDeploymentKey, 2, !first, false, 0, 1, FOG_GET_DEP_KEY)) {
        return;
    }
    message.payload[0] = m_newlyLearned;
    if (first) {
        if (PERIPHD_SendDirectlyToRadiodQueue("FOG", 0, &message, sizeof message) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Master Learn from Panel Failed");
        }
        return;
    }
    mResponseRetryToken = FOG_GET_DEP_KEY;
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
        message, DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), FOG_GET_DEP_KEY),
        nullptr);
}

// The operation goes on the air as the sub-opcode of the command to come, so the values of
// kPendingModeChange and kPendingIgnition are part of the message and cannot be renumbered freely.
void Fog::sendSkcKeyRequest(uint8_t operation)
{
    mdl_ovar_msg_type message;
    if (!fillRequest(message, kOpSkc, kSubSkcAskForKey, 10, true, false, 0, 2, FOG_GET_SKC_KEY)) {
        return;
    }
    // The opcode and sub-opcode of the command the key is for.
    message.payload[0] = kOpFog;
    message.payload[1] = operation;
    retry(message, FOG_GET_SKC_KEY, 3, 2, 3);
}

void Fog::sendChangeMode(const uint8_t key[4])
{
    mdl_ovar_msg_type message;
    if (!fillRequest(message, kOpFog, kSubChangeMode, 0, false, false, 0, kKeySize + 1, FOG_CHANGE_MODE)) {
        return;
    }
    std::memcpy(message.payload, key, kKeySize);
    // The fifth byte is 1 only for the in-service state; the other states, kStateEnabled among
    // them, send 0. The state must therefore hold the wanted mode before the key is asked for.
    message.payload[kKeySize] = m_activationState == kStateInService ? 1 : 0;
    retry(message, FOG_CHANGE_MODE, 3, 2, 3);
    // The local message still holds the key, so it is overwritten before the function returns.
    std::memset(&message, 0, sizeof message);
}

void Fog::sendIgnition(const uint8_t key[4])
{
    mdl_ovar_msg_type message;
    if (!fillRequest(message, kOpFog, kSubIgnition, 0, false, true, 1, 2 * kKeySize, FOG_IGNITION)) {
        return;
    }
    std::memcpy(message.payload, key, kKeySize);
    // The eight payload bytes are the SKC key just received, then the trigger key that
    // StartGenerating kept from the request.
    std::memcpy(message.payload + kKeySize, m_triggerKey.data(), kKeySize);
    retry(message, FOG_IGNITION, 1, 3, 4);
    // Held only until the ignition is handed over.
    clearTriggerKey();
    std::memset(&message, 0, sizeof message);
}

// The request has no payload. The outcome arrives later as a message of its own and is reported by
// bitResult.
void Fog::startBitHandler()
{
    mdl_ovar_msg_type message;
    if (!fillRequest(message, kOpBit, kSubRunNow, 0, true, true, 0, 0, FOG_RUN_BIT_NOW)) {
        return;
    }
    mResponseRetryToken = FOG_RUN_BIT_NOW;
    DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(
        message, DeviceRfMessageAppRetry::makeKey(getRfId(), static_cast<uint8_t>(getDeviceType()), FOG_RUN_BIT_NOW),
        nullptr);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog %d : the BIT request was published", getRfId());
}

// ---- Deployment key -------------------------------------------------------------------------

void Fog::RequestForDeploymetKey(bool added, int request)
{
    // A nonzero request starts a new round and resets the attempt count; 0 repeats the question
    // within the round, as the timer does.
    const bool first = request != 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start Wait Deployment Key Timer to [%d] value",
               static_cast<int>(kDeploymentKeyWaitMs));
    StartWaitTimer(kDeploymentKeyTimer, kDeploymentKeyWaitMs);
    // Must be set before the request is sent, as its single payload byte carries this flag. It
    // also decides later whether a silent generator is removed.
    m_newlyLearned = added ? 1 : 0;
    if (first) {
        m_deploymentKeyAttempts = 0;
    }
    sendDeploymentKeyRequest(first);
}

// Constant data opens a round of key requests unless one is already waiting. Without that check
// each such message would restart the wait and reset the attempt count.
void Fog::ConstDataHandler(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog::ConstDataHandler");
    if (m_rsuContext != nullptr) {
        DeviceRsu::getInstance()->sendRfMessageToRsuSM(m_rsuContext, this, message);
    }
    ITUSentAfterPairing = false;
    // The configuration waits for the deployment key.
    if (!isTimerStarted(kDeploymentKeyTimer)) {
        RequestForDeploymetKey(false, 1);
    }
}

void Fog::deploymentKeyAnswer(const mdl_ovar_msg_type *message, uint32_t length)
{
    // A short answer changes nothing: the wait and the retry go on, so the key can still arrive or
    // be asked for again.
    if (length < kKeySize) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fog %d : a deployment key of %u bytes ignored", getRfId(), length);
        return;
    }
    stopWaitTimer(kDeploymentKeyTimer);
    m_deploymentKeyAttempts = 0;
    logTokenMismatch(FOG_GET_DEP_KEY, "FOG_GET_DEP_KEY");
    stopRetrying(FOG_GET_DEP_KEY);
    if (m_handler != nullptr) {
        // The configuration is started here, only after the key has come, and is sent on a message
        // from the generator.
        m_handler->StartSendConfigurationParams(E_DEV_CONFIGURATION_SEND_ON_MESSAGE, this);
    }
    // The station is told the key: its protocol asks for it.
    MESSENGER_SendTFGEvent(getGlobalId(), message->payload, session());
}

// ---- Service mode and ignition --------------------------------------------------------------

void Fog::StartGenerating(const uint8_t *request)
{
    // A bypassed generator ignores the request without any event, while one outside CCS answers
    // with SFG code 2, not available.
    if (bypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog %d is bypassed: no generation", getRfId());
        return;
    }
    if (!communicationIsCcs()) {
        MESSENGER_SendSFGEvent(getGlobalId(), kSfgNotAvailable, 0, 0, session());
        return;
    }
    // The trigger key is bytes 1 to 4 of the request, which must hold at least 5 bytes. It waits
    // here until the SKC key arrives; then sendIgnition uses and clears it.
    std::memcpy(m_triggerKey.data(), request + 1, kKeySize);
    m_pendingOperation = kPendingIgnition;
    sendSkcKeyRequest(kPendingIgnition);
    StartWaitTimer(kSkcTimer, kSkcWaitMs);
}

// Sets the wanted state first and then asks for an SKC key; the mode itself is sent from
// skcKeyAnswer. The state is thus a target until modeChangeDone hears from the generator.
void Fog::ActivationDeactivation(const uint8_t *request, uint32_t delayMs)
{
    if (bypassed()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog %d is bypassed: no mode change", getRfId());
        return;
    }
    const uint8_t mode = request[1];
    if (communicationIsCcs()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CCS Change to [%d]", mode);
        // The mode byte becomes the state as it is, so the values in the request have to match the
        // state constants.
        m_activationState = mode;
    } else if (mode == 0 || mode == 2) {
        m_activationState = storedEnabled() ? kStateEnabled : kStateDisabled;
    } else {
        MESSENGER_SendIFHEvent(getGlobalId(), kIfhNotAllowed, 0, 0, session());
        return;
    }
    m_pendingOperation = kPendingModeChange;
    requestModeChange(delayMs);
}

// Takes the target from the stored setting instead of a request, and uses the in-service pair of
// states whatever the communication method is.
void Fog::RestoreActivationDeactivation(uint32_t delayMs)
{
    m_activationState = storedEnabled() ? kStateInService : kStateOutOfService;
    m_pendingOperation = kPendingModeChange;
    requestModeChange(delayMs);
}

void Fog::requestModeChange(uint32_t delayMs)
{
    // With a delay, neither the key request nor its wait starts now; the expiry of
    // kDelayedRequestTimer does both. The pending operation is already set by the callers.
    if (delayMs != 0) {
        StartWaitTimer(kDelayedRequestTimer, static_cast<long>(delayMs));
        return;
    }
    sendSkcKeyRequest(kPendingModeChange);
    StartWaitTimer(kSkcTimer, kSkcWaitMs);
}

// Second step of a mode change or an ignition: the key ends its own request and goes straight into
// the pending command. With nothing pending, the key is dropped.
void Fog::skcKeyAnswer(const mdl_ovar_msg_type *message, uint32_t length)
{
    if (length < kKeySize) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fog %d : an SKC key of %u bytes ignored", getRfId(), length);
        return;
    }
    logTokenMismatch(FOG_GET_SKC_KEY, "FOG_GET_SKC_KEY");
    stopRetrying(FOG_GET_SKC_KEY);
    if (m_pendingOperation == kPendingModeChange) {
        sendChangeMode(message->payload);
        // Restarts the same timer, which now guards the answer to the command. The time spent on
        // the key does not count against it.
        StartWaitTimer(kSkcTimer, kSkcWaitMs);
    } else if (m_pendingOperation == kPendingIgnition) {
        sendIgnition(message->payload);
        StartWaitTimer(kSkcTimer, kSkcWaitMs);
    }
}

namespace {

// What the generator's error answers are reported as: the log line and the
// event, SFG (or IFH) with its code.
struct ErrorReport {
    const char *log;
    // Picks the event: true sends the code as IFH, false as SFG. The same number means different
    // things in the two lists, so the flag and the code must be set together.
    bool ifh;
    uint32_t code;
};

ErrorReport skcErrorReport(uint8_t code)
{
    switch (code) {
    case 1:
    case 5:
        return {"SKC ERROR [KEY_TIMEOUT/MISSING_REQUEST_KEY]", false, kSfgNoAnswer};
    case 2:
        return {"SKC ERROR [INVALID_KEY]", false, kSfgInvalidKey};
    default:
        return {"SKC ERROR [COMMAND_ERROR/COMMAND_NOT_SUPPORTED]", false, kSfgNotAvailable};
    }
}

// Codes 5 and 6 concern a mode change and are the ones reported as IFH; the rest become SFG. Code
// 7, for example, gives SFG 4, and an unknown code gives SFG 5.
ErrorReport generationErrorReport(uint8_t code)
{
    switch (code) {
    case 1:
    case 2:
        return {"FOG ERROR: [FG_AT_BM/FG_AT_OOS]", false, kSfgNotAvailable};
    case 3:
        return {"FOG ERROR: [KEY_INVALID]", false, kSfgInvalidKey};
    case 4:
        return {"FOG ERROR: [HW_FAIL]", false, kSfgNotAvailable};
    case 5:
    case 6:
        return {"FOG ERROR: [CHANGE_ERR_FG_AT_OOS/CHANGE_ERR_INVALID_MODE]", true, kIfhFailed};
    case 7:
        return {"FOG ERROR: [OVER_TEMPERATURE]", false, kSfgOverTemperature};
    default:
        return {"FOG ERROR: [GENERAL_FAILURE]", false, kSfgGeneralFailure};
    }
}

void reportError(uint8_t globalId, const ErrorReport &report, const mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", report.log);
    if (report.ifh) {
        MESSENGER_SendIFHEvent(globalId, report.code, message->rssi, message->lqi, kSession);
    } else {
        MESSENGER_SendSFGEvent(globalId, report.code, message->rssi, message->lqi, kSession);
    }
}

} // namespace

// The event follows the pending operation. Code 2 during an ignition is reported as SFG 3, but
// during a mode change as IFH 1, whatever the code was. With nothing pending, no event is sent and
// only the retry, the wait and the trigger key are cleared.
void Fog::skcErrorAnswer(const mdl_ovar_msg_type *message, uint32_t length)
{
    logTokenMismatch(FOG_GET_SKC_KEY, "FOG_GET_SKC_KEY");
    stopRetrying(FOG_GET_SKC_KEY);
    stopWaitTimer(kSkcTimer);
    if (m_pendingOperation == kPendingModeChange) {
        MESSENGER_SendIFHEvent(getGlobalId(), kIfhFailed, message->rssi, message->lqi, session());
    } else if (m_pendingOperation == kPendingIgnition) {
        reportError(getGlobalId(), skcErrorReport(codeOf(message, length)), message);
    }
    clearTriggerKey();
}

void Fog::generationErrorAnswer(const mdl_ovar_msg_type *message, uint32_t length)
{
    const uint8_t code = codeOf(message, length);
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FOG Error [%d]", code);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mResponseRetryToken [%d] ", mResponseRetryToken);
    // The error can answer a mode change or an ignition, so the retry is stopped by the remembered
    // token rather than a fixed one. The event then depends on the error code alone, not on the
    // pending operation.
    stopRetrying(mResponseRetryToken);
    stopWaitTimer(kSkcTimer);
    reportError(getGlobalId(), generationErrorReport(code), message);
    clearTriggerKey();
}

// ---- Messages from the generator ------------------------------------------------------------

void Fog::ProcessUniqueMessage(mdl_ovar_msg_type *message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Process for Device ID: %d", getRfId());
    const uint32_t length = rfPayloadBytes(message);
    // A branch that breaks ends in the log line for an unsupported sub-opcode. Unknown opcodes,
    // and unknown sub-opcodes of kOpFog, return without a log.
    switch (message->opcode) {
    case kOpInfo:
        if (message->subOpcode == kSubRxFailure) {
            MESSENGER_SendPRFEvent(getGlobalId(), 2, message->rssi, message->lqi, session());
            return;
        }
        break;
    case kOpSkc:
        if (message->subOpcode == kSubSkcNewKey) {
            skcKeyAnswer(message, length);
            return;
        }
        if (message->subOpcode == kSubSkcError) {
            skcErrorAnswer(message, length);
            return;
        }
        break;
    case kOpFog:
        if (message->subOpcode == kSubFogError) {
            generationErrorAnswer(message, length);
        } else if (message->subOpcode == kSubDeploymentKey) {
            deploymentKeyAnswer(message, length);
        }
        return;
    case kOpBit:
        if (message->subOpcode == kSubBitResult) {
            bitResult(message, length);
            return;
        }
        break;
    default:
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unsupported SubOpCode %d", message->subOpcode);
}

void Fog::bitResult(const mdl_ovar_msg_type *message, uint32_t length)
{
    if (vtlutils_isZoneBypassed(getGlobalId(), 0)) {
        return;
    }
    // The log line and the CST event use four status bytes, so a shorter result is not reported at
    // all.
    if (length < 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fog %d : a BIT result of %u bytes ignored", getRfId(), length);
        return;
    }
    const uint8_t *p = message->payload;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "BIT status %x %x %x %x", p[0], p[1], p[2], p[3]);
    MESSENGER_SendCSTEvent(getGlobalId(), p, message->rssi, message->lqi, session());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "BIT Result operation is %d(%s)", 0, "No error");
}

int Fog::ConfigDeviceRespHandler(mdl_ovar_msg_type *message)
{
    const uint8_t op = message->opcode;
    const uint8_t sub = message->subOpcode;
    if (op == kOpInfo && sub == kSubConfigDeviceResp) {
        const uint32_t length = rfPayloadLength(message);
        // The loop below is bounded by this length, so one beyond the payload array must be
        // refused before anything is read.
        if (length < 1 || length > MDL_OVAR_PAYLOAD_MAX) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WRONG LENGHT");
            return 0;
        }
        // Whole items only: an answer whose last item runs past its payload
        // is not read at all.
        if (length % kConfigItemSize != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fog %d : a configuration answer of %u bytes is not whole 3-byte items",
                       getRfId(), length);
            return 0;
        }
        // The input counts as 1 unless one of the items carries the wired model tag, which turns
        // it to 0. The third byte of an item is not looked at.
        uint32_t inputState = 1;
        for (uint32_t at = 0; at < length; at += kConfigItemSize) {
            if (message->payload[at] == kWiredModelTag[0] && message->payload[at + 1] == kWiredModelTag[1]) {
                inputState = 0;
            }
        }
        // The event answers a request made through InternalMqttMsgHandler. Clearing the flag gives
        // one event for it, and several requests before the answer share that one.
        if (m_ibhRequest != 0) {
            MESSENGER_SendIBHEvent(getGlobalId(), inputState, message->rssi, message->lqi, session());
            m_ibhRequest = 0;
        }
    } else if (op == kOpInfo && sub == kSubGetDeviceInfoResp) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Get Device Info Response");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unsupported opcode[%x][%x]", op, sub);
    }
    return 0;
}

void Fog::GetOpenRxTimeAccordingToRfMessage(uint8_t &value, mdl_ovar_msg_type *message)
{
    // Checked before the busy conditions, so the window for a deployment key message is raised to
    // at least 2 even during an update, an alarm or an upload.
    if (message->opcode == kOpFog && message->subOpcode == kSubDeploymentKey) {
        value = std::max<uint8_t>(value, 2);
        return;
    }
    const bool rsu = IsDeviceDuringRsu();
    const bool alarm = IsOnePartitionInAlarm(getGlobalId());
    const uint8_t video = DataUpload::getInstance()->GetCurrentDeviceDataUpload();
    // Only when the panel is idle is the window raised for message 6/6. During an update, an alarm
    // or a clip upload the value stays as the caller gave it.
    if (!rsu && !alarm && video == 0) {
        if (message->opcode == 6 && message->subOpcode == 6) {
            value = std::max<uint8_t>(value, 2);
        }
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IsRsu[%x] isAlarm[%x] Video[%x]", rsu, alarm, video);
}

bool Fog::processRetryMsg(mdl_ovar_msg_type *message)
{
    // The request for the time is the one message for which a repeat is accepted; true lets it
    // through.
    if (message->opcode == kOpInfo && message->subOpcode == kSubAskForTimestamp) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Allow retry msg for FOG GET_TIME");
        return true;
    }
    return false;
}

// Commands from other topics are ignored, and the command's data is not used. The IBH request only
// sets a flag; its event follows with the next valid configuration answer.
int Fog::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t, const uint8_t *)
{
    if (topicId != TOPIC_DEVICE_MANAGER) {
        return 0;
    }
    if (command == PERIPHD_DEVICE_COMMAND) {
        SetConfigurationOn(8, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    } else if (command == PERIPHD_FOG_IBH_REQUEST) {
        m_ibhRequest = 1;
    }
    return 0;
}

// ---- Events ---------------------------------------------------------------------------------

uint8_t Fog::SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event)
{
    // Tamper, button-cut and battery-tamper events take their receive time from the protocol
    // handler. Other events, or a missing handler, give 0.
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
    case BACK_TAMPER_CLOSE_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_CLOSE_EVENT:
    case FOG_EXTERNAL_BUTTON_CUT_EVENT:
    case FOG_EXTERNAL_BUTTON_CUT_RESTORE_EVENT:
    case FOG_BATTERY_TAMPER_OPEN_EVENT:
    case FOG_BATTERY_TAMPER_CLOSE_EVENT:
        return m_handler == nullptr ? 0 : m_handler->SetRsuOpenRxTime4HsMsg(this, event);
    default:
        return 0;
    }
}

// True means the event was dealt with here, even when a bypass kept its report back; false leaves
// it unhandled. A mode change and a deployment are passed on during bypass too, because their
// timers and retries still have to end.
bool Fog::SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed)
{
    const uint8_t globalId = getGlobalId();
    switch (event) {
    case TOGGLE_ALARM_1_OPEN_EVENT:
    case FOG_EXTERNAL_BUTTON_CUT_EVENT:
        if (!bypassed) {
            MESSENGER_SendTTSEvent(globalId, 2, 0, session());
            vtldb_updateWinOnTimeStampOnEvent(1);
        }
        return true;
    case TOGGLE_ALARM_1_CLOSE_EVENT:
    case FOG_EXTERNAL_BUTTON_CUT_RESTORE_EVENT:
        if (!bypassed) {
            MESSENGER_SendTTSEvent(globalId, 2, 1, session());
        }
        return true;
    case TOGGLE_ALARM_4_OPEN_EVENT:
    case FOG_EXTERNAL_BUTTON_PRESSED_EVENT:
        if (!bypassed) {
            MESSENGER_SendUFGEvent(globalId, session());
        }
        return true;
    case FOG_MODE_WAS_CHANGED_EVENT:
        modeChangeDone(bypassed);
        return true;
    case FOG_DEPLOYMENT_SUCCEEDED_EVENT:
        deploymentDone(bypassed);
        return true;
    case FOG_BATTERY_TAMPER_OPEN_EVENT:
        if (!bypassed) {
            MESSENGER_SendTTSEvent(globalId, 3, 0, session());
            MESSENGER_SendINIEvent(session(), 1);
            vtldb_updateWinOnTimeStampOnEvent(1);
        }
        return true;
    case FOG_BATTERY_TAMPER_CLOSE_EVENT:
        if (!bypassed) {
            MESSENGER_SendTTSEvent(globalId, 3, 1, session());
        }
        return true;
    default:
        return false;
    }
}

void Fog::modeChangeDone(bool bypassed)
{
    // The comparison leans on the order of the state constants: states from kStateDisabled upwards
    // are not written to the database, so inserting a new one can change what is stored.
    if (m_activationState < kStateDisabled) {
        vtldb_updateFogStatusDB(getRfId(), m_activationState == kStateInService ? 1 : 0);
    }
    stopWaitTimer(kSkcTimer);
    if (mResponseRetryToken != FOG_CHANGE_MODE) {
        logTokenMismatch(FOG_CHANGE_MODE, "FOG_CHANGE_MODE");
        // The last request was an ignition, yet the generator reports a mode change while the
        // state is out of service. The firing is then answered with SFG code 2, and the IFH event
        // below is sent as well.
        if (mResponseRetryToken == FOG_IGNITION && m_activationState == kStateOutOfService) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Received chnaged event OUT OF SERVICE MODE after ignition, reporting SFG 2 "
                       "(FOG in disabled state)");
            if (!bypassed) {
                MESSENGER_SendSFGEvent(getGlobalId(), kSfgNotAvailable, 0, 0, session());
            }
        }
    }
    stopRetrying(FOG_CHANGE_MODE);
    if (!bypassed) {
        MESSENGER_SendIFHEvent(getGlobalId(), kIfhChanged, 0, 0, session());
    }
}

void Fog::deploymentDone(bool bypassed)
{
    stopWaitTimer(kSkcTimer);
    logTokenMismatch(FOG_IGNITION, "FOG_IGNITION");
    stopRetrying(FOG_IGNITION);
    // A bypass holds back the cameras and the SFG event. The wait and the retry have ended by
    // then, and the ignition time below is stored in either case.
    if (!bypassed) {
        const rfdetectors_tbl_t *d = detectorRecord(getRfId());
        // Without a detector row no camera is started, but the deployment is still reported.
        if (d != nullptr) {
            startConnectedCamerasTimer(d->rfDetectors_common_firstPriorityCamera,
                                       d->rfdetectors_fog_firstprioritycameradelay, kFirstCameraTimer);
            startConnectedCamerasTimer(d->rfDetectors_common_secondPriorityCamera,
                                       d->rfdetectors_fog_secondprioritycameradelay, kSecondCameraTimer);
        }
        MESSENGER_SendSFGEvent(getGlobalId(), kSfgDeployed, 0, 0, session());
    }
    // The smoke detectors mask their smoke for a while after a real firing.
    vtldb_updateFogLastDoneIgnitionTime(getRfId(), static_cast<int32_t>(board_time()));
}

void Fog::startConnectedCamerasTimer(uint8_t cameraRfId, uint16_t delaySeconds, TimerIndex index)
{
    // A camera id of 0 in the row means that no camera is set for this priority.
    if (cameraRfId == 0) {
        return;
    }
    // The row holds the radio id, while the bypass and ignore checks work with the global id, so
    // the offset is added first.
    const uint32_t cameraGlobalId = static_cast<uint32_t>(cameraRfId) + RFDETECTORS_GLOBAL_ID_OFFSET;
    if (vtlutils_isZoneBypassed(cameraGlobalId, 0) || vtldb_isDeviceIgnored(PARTITION_FDN, cameraGlobalId) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Fog %d : camera %d is bypassed or ignored", getRfId(), cameraRfId);
        return;
    }
    if (delaySeconds != 0) {
        // The row holds seconds and the timer takes milliseconds: 5 becomes 5000. The widest
        // 16-bit delay gives 65535000, which still fits a 32-bit long.
        StartWaitTimer(index, static_cast<long>(delaySeconds) * 1000);
        return;
    }
    DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(cameraRfId, 0, kCameraScenario, kCameraUser);
}

void Fog::SetDeviceStatusBits(dev_mgmt_ovar_events_enum event)
{
    // The status is read afresh at each call, so the answer includes changes made earlier in the
    // same event.
    const auto tamperBytesClear = [this] {
        const deviceStatus_s s = readStatus();
        return s._tamperBack == 0 && s._isTampered == 0;
    };
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
    case FOG_BATTERY_TAMPER_OPEN_EVENT:
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
        break;
    case BACK_TAMPER_CLOSE_EVENT:
    case FRONT_TAMPER_CLOSE_EVENT:
    case FOG_BATTERY_TAMPER_CLOSE_EVENT:
        // One closed tamper does not clear the summary while another cause remains. If the button
        // is cut and the back tamper closes, _alarm is still 1 and the device stays marked as
        // tampered.
        if (tamperBytesClear() && readStatus()._alarm == 0) {
            setBitTamper(DEVICE_TAMPER_IS_CLOSE);
        }
        break;
    case FOG_EXTERNAL_BUTTON_CUT_EVENT:
        // _alarm remembers the cut button apart from the tamper bytes, so that closing a tamper
        // cannot hide it. The restore event resets it, then closes the tamper only if both bytes
        // are clear.
        modifyStatus([](deviceStatus_s &s) { s._alarm = 1; });
        setBitTamper(DEVICE_TAMPER_IS_OPEN);
        break;
    case FOG_EXTERNAL_BUTTON_CUT_RESTORE_EVENT:
        modifyStatus([](deviceStatus_s &s) { s._alarm = 0; });
        if (tamperBytesClear()) {
            setBitTamper(DEVICE_TAMPER_IS_CLOSE);
        }
        break;
    default:
        break;
    }
    writeRfmEventToSystemLog(getDeviceType(), getRfId(), event);
}

// Only the four opening or cutting events count, and only while the partition is not disarmed.
// Their restores return false, and the detection kind is set to none in either case.
bool Fog::IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                              DeviceDetectionSrtSrfPoseseType_t &kind)
{
    kind = DEVICE_DETECTION_NONE;
    switch (event) {
    case BACK_TAMPER_OPEN_EVENT:
    case FRONT_TAMPER_OPEN_EVENT:
    case FOG_EXTERNAL_BUTTON_CUT_EVENT:
    case FOG_BATTERY_TAMPER_OPEN_EVENT:
        return partition.state != STATE_DISARM;
    default:
        return false;
    }
}
