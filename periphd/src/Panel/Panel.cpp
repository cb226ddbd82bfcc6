/*
 * Turns the button and tamper commands from periphd's topic into status bits, security events,
 * camera requests and messages to other modules. In the Panel family InternalMqttMsgHandler checks
 * the record, then picks test output or the real handlers; CpTamperEventHandler records the change
 * through IsTamperStateChanged and decides by arming state what to report. Xel adds the input
 * reader and the meaning of a press, while Zep puts a restore timer in front of the common tilt
 * handling. HaxPanel stands directly on Device with a tamper path of its own, in which the stored
 * status bit marks an event in progress. Timer callbacks take the registry lock before they touch
 * tamper state.
 */
#include "Panel/Panel.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DeviceDB.h"
#include "Panel/HwTamperButtonEventDiscovery.h"
#include "SecurityMdl/SecurityMdl.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "frontd_vtl.h"
#include "jsoncommEvents.h"
#include "jsonprotocol_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kPanelSession = 4095;
// The tilt has its own enabling rule, tiltTamperEnabled; the other identifiers depend on
// tamperEnabled.
constexpr uint8_t kTilt = 0;
constexpr uint8_t kTamper1 = 1;
constexpr uint8_t kTamper2 = 2;
constexpr uint32_t kScenarioTamper = 5;
constexpr uint32_t kScenarioPanic = 17;
// An index into the shared videoProfiles table. It equals kScenarioTamper by number only; that one
// is passed along as the scenario.
constexpr uint32_t kTamperVideoProfile = 5;
constexpr uint8_t kNxpTamperPrint = 2;
constexpr uint16_t kLedManagerCommand = 8;
constexpr uint16_t kLedManagerState = 60;
constexpr uint32_t kUpsPanelButton = 27;

// May be null, so callers test it before reading a setting.
const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// Panel settings, 0 without the shared area.
uint8_t tamperEnabled()
{
    return area() != nullptr ? area()->panelParameters.panel_config_tamperEnabled : 0;
}

void ledRefresh()
{
    Device::publishFrontd(FRONTD_STATUS_REFRESH, 0);
}

// Xel and Hax share this. The message carries one byte of 1 and gives "LEDMIF" as its module name
// instead of MOD_NAME.
void announceToLedManager()
{
    const uint8_t on = 1;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_LED_MANAGER_TOPIC), sizeof on, "LEDMIF", kLedManagerCommand,
                                TOPIC_LED_MANAGER_TOPIC, &on) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The LED manager was not told");
    }
}

} // namespace

// The setting is in seconds: 30 becomes 30000. Without the shared area the result is 0, which the
// timers take as a restore at once.
long panelTamperRestoreMs()
{
    return area() != nullptr ? static_cast<long>(area()->haxSysConfig.tamperRestoreDuration) * 1000L : 0;
}

// ---- Panel -------------------------------------------------------------------------------

Panel::Panel(uint8_t rfId) : Device(rfId)
{
    setFamilyDefaults(RF_API_DEV_TYPE_CP);
}

uint32_t Panel::getFullDeviceSerial()
{
    return area() != nullptr ? area()->panelParameters.panel_config_serialNumber : 0;
}

// Mode 1 enables the tilt in every arming state, mode 2 while the full partition is above
// STATE_DISARM. Where neither applies, the enableTiltTamper flag decides, so in mode 2 a disarmed
// panel with the flag set still reports tilts.
bool Panel::tiltTamperEnabled()
{
    if (area() == nullptr) {
        return false;
    }
    const panelParameters_s &p = area()->panelParameters;
    if (p.panel_config_tamperOperative == 1) {
        return true;
    }
    if (p.panel_config_tamperOperative == 2 && partitionState(PARTITION_FULL) > STATE_DISARM) {
        return true;
    }
    return p.panel_config_enableTiltTamper != 0;
}

// False in one case only: the perimeter is exactly in STATE_ARM, the four other partitions are
// disarmed and there is no alarm. A perimeter in any other state, its exit time for instance,
// gives true.
bool Panel::IsPanelTamperSecurityEvent()
{
    if (partitionState(PARTITION_PERIMETER) != STATE_ARM) {
        return true;
    }
    for (sec_partition p : {PARTITION_FULL, PARTITION_DAY, PARTITION_NIGHT, PARTITION_ANNEX}) {
        if (partitionState(p) != STATE_DISARM) {
            return true;
        }
    }
    return IsPanelInAlarm() != 0;
}

// Returns 0 for a command taken, even if a setting then makes it do nothing, and -1 for another
// topic, an unknown command or a record that is too short.
int Panel::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Internal Message TopicIndx = [%d] command = [%d]", topicId, command);
    if (topicId != TOPIC_DEVICE_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Not supported topic\n");
        return -1;
    }
    switch (command) {
    case PERIPHD_CP_BUTTON_PRESS: {
        S_Periphd_ButtonPress press{};
        if (data == nullptr || length < sizeof press) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Panel: a button press of %u bytes dropped", length);
            return -1;
        }
        // Copied out because the message bytes need not be aligned for the structure; bytes beyond
        // it are ignored.
        std::memcpy(&press, data, sizeof press);
        // In test mode the length is just logged, so trying the button cannot raise a panic or a
        // reboot.
        if (m_buttonTest != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PUSHBUTTON PRESS duration: %u seconds", press.duration);
        } else {
            cpButtonPressHandler(&press);
        }
        return 0;
    }
    case PERIPHD_SEND_CP_TAMPER_TEST_CMD:
    case PERIPHD_SEND_CP_PUSHBUTTON_TEST_CMD:
        if (data == nullptr || length < 1) {
            return -1;
        }
        (command == PERIPHD_SEND_CP_TAMPER_TEST_CMD ? m_tamperTest : m_buttonTest) = data[0] != 0 ? 1 : 0;
        return 0;
    case PERIPHD_CP_TAMPER_OPEN:
    case PERIPHD_CP_TAMPER_CLOSE: {
        const uint8_t *user = data == nullptr ? nullptr : extractMqttMsgUserPayload(data);
        // At least one byte must follow the start of the user payload. If that starts 4 bytes in,
        // a length of 4 is refused and 5 is enough.
        if (user == nullptr || length <= static_cast<uint32_t>(user - data)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Panel: a tamper record of %u bytes dropped", length);
            return -1;
        }
        const uint8_t tamperId = user[0];
        // Test mode comes before the enabling settings, so a tamper that is switched off can still
        // be tested.
        if (m_tamperTest != 0) {
            CpTamperTestEventHandler(command, tamperId);
        } else if ((tamperId == kTilt && tiltTamperEnabled()) || (tamperId != kTilt && tamperEnabled() != 0)) {
            CpTamperEventHandler(command, tamperId);
            limited_log_system_event(4, 2, "EVENT: DeviceType [ PANEL ] Event [ TAMPER ]");
        }
        // The tamper may change which device acts as the virtual beacon.
        const uint8_t decision[PERIPHD_VIRTUAL_MSG_DECISION_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0};
        // Reached for every tamper record that was long enough, including those in test mode and
        // those a setting suppressed.
        DevMgr::getInstance().virtualBeaconDecision(decision, sizeof decision);
        return 0;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Not supported command\n");
        return -1;
    }
}

// Tests and records in one step: the new state is stored before true is returned, so a second call
// for the same command returns false. It must run once per command. An unknown command or
// identifier changes nothing and returns false.
bool Panel::IsTamperStateChanged(uint16_t command, uint8_t tamperId)
{
    if (command != PERIPHD_CP_TAMPER_OPEN && command != PERIPHD_CP_TAMPER_CLOSE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Not supported command = [%d]\n", command);
        return false;
    }
    uint8_t *state = tamperId == kTilt ? &m_tilt : tamperId == kTamper1 ? &m_tamper1 : tamperId == kTamper2 ? &m_tamper2 : nullptr;
    if (state == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Invalid TamperId = %d:", tamperId);
        return false;
    }
    const uint8_t next = command == PERIPHD_CP_TAMPER_OPEN ? 1 : 0;
    if (*state == next) {
        return false;
    }
    // Saved before the assignment for the log line, in its order of tilt, tamper 2, tamper 1.
    const uint8_t before[3] = {m_tilt, m_tamper2, m_tamper1};
    *state = next;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Panel: bTamperStateChanged = [%d], Current Tampers State:  [%d]  [%d]  [%d]; Previous Tampers State:  "
               "[%d]  [%d]  [%d]",
               1, m_tilt, m_tamper2, m_tamper1, before[0], before[1], before[2]);
    return true;
}

// The change flag and the tampered state are separate questions here. Restores and disarmed
// tampers are reported on a change, while an armed panel reports on each command that finds it
// tampered.
void Panel::CpTamperEventHandler(uint16_t command, uint8_t tamperId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: IN CpTamperEventHandler() command = [%d], Tamper Id = [%d] \n", command,
               tamperId);
    const bool open = command == PERIPHD_CP_TAMPER_OPEN;
    if (tamperId == kTilt) {
        // A close passes even when the tilt is disabled. In mode 2 the panel may be disarmed
        // between the opening and ZepPanel's timed restore, and the recorded tilt would otherwise
        // stay open.
        if (!tiltTamperEnabled() && command != PERIPHD_CP_TAMPER_CLOSE) {
            return;
        }
    } else if (tamperId == kTamper1 || tamperId == kTamper2) {
        // The status bit is written before the setting is looked at, so it follows the tamper even
        // when tampers are disabled; then just the LEDs are refreshed.
        modifyStatus([open](deviceStatus_s &s) { s._isTampered = open ? 1 : 0; });
        if (tamperEnabled() == 0) {
            ledRefresh();
            return;
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Not supported Tamper = [%d]\n", tamperId);
    }
    const bool changed = IsTamperStateChanged(command, tamperId);
    if (changed && area() != nullptr && area()->panelParameters.panel_config_enableTamperEvent != 0) {
        // The third argument is 0 for an opening and 1 for a restore, the reverse of the stored
        // state.
        MESSENGER_SendTTSEvent(PANEL_GLOBAL_ID, tamperId, open ? 0 : 1, kPanelSession);
        BackendReport::getInstance()->sendDeviceInfoReport(this, 0, 0, 0);
    }
    const bool disarmed = IsCP_Disarmed();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: bStateDisarm = [%d] \n", disarmed ? 1 : 0);
    // Taken from the panel's state, not from this command: a close can still go through the
    // tampered branches below when isCpTampered reports true.
    const bool tampered = isCpTampered();
    setBitTamper(tampered ? DEVICE_TAMPER_IS_OPEN : DEVICE_TAMPER_IS_CLOSE);
    if (!tampered) {
        if (changed) {
            MESSENGER_SendINIEvent(kPanelSession, 1);
        }
    } else if (!disarmed) {
        // On every tamper command while armed, changed or not.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Sending security event = [%x] partition Id = [%x]", SEC_TAMPER_EVENT,
                   PARTITION_24_HOURS);
        // With just the perimeter armed, someone may be at home: the security event, the cameras
        // and the log entry are left out, but the two steps after this block still run.
        if (IsPanelTamperSecurityEvent()) {
            SecurityMdl::publishSecurityInput(PARTITION_24_HOURS, SEC_TAMPER_EVENT);
            TakeAssociatedForCpTamper(tamperId);
            writeSecurityEventToSystemLog(SEC_TAMPER_EVENT, PARTITION_24_HOURS, "PANEL");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Only PARTITION_PERIMETER is armed, don't send panel tamper event to security");
        }
        vtldb_updateWinOnTimeStampOnEvent(1);
        MESSENGER_SendINIEvent(kPanelSession, 1);
    } else if (changed) {
        // While disarmed, a new tamper still asks for pictures but publishes no security event.
        TakeAssociatedForCpTamper(tamperId);
        vtldb_updateWinOnTimeStampOnEvent(1);
        MESSENGER_SendINIEvent(kPanelSession, 1);
    }
    if (changed) {
        ledRefresh();
    }
}

// Asks the two cameras of the tamper video profile for a recording. A tilt does so only on product
// codename 3, or on codename 0 with plastic version 3; codename 0 with plastic version 2 returns
// early. Other tampers skip that test.
void Panel::TakeAssociatedForCpTamper(uint8_t tamperId)
{
    if (tamperId == kTilt) {
        const uint32_t edition = getProductCodename();
        const bool plastic3 = area() != nullptr && area()->panelParameters.panel_config_plasticVersion == 3;
        if (!(edition == 3 || (edition == 0 && plastic3))) {
            return;
        }
    }
    if (area() == nullptr) {
        return;
    }
    const videoprofiles_tbl_t &profile = area()->videoProfiles[kTamperVideoProfile];
    DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(profile.videoProfiles_relatedCameras_firstPriorityCamera,
                                                                 profile.videoProfiles_relatedCameras_secondPriorityCamera,
                                                                 kScenarioTamper, 1);
}

// Prints the switch's position instead of raising events: an open tamper is a "released" switch
// and a closed one is "pressed".
void Panel::CpTamperTestEventHandler(uint16_t command, uint8_t tamperId)
{
    if (command != PERIPHD_CP_TAMPER_OPEN && command != PERIPHD_CP_TAMPER_CLOSE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Not supported command = [%d]\n", command);
        return;
    }
    const char *state = command == PERIPHD_CP_TAMPER_OPEN ? "released" : "pressed";
    if (tamperId == kTilt) {
        // The tilt's state is not followed in test mode.
        TamperUartPrint("TAMPER TILT", state);
    } else if (tamperId == kTamper1 || tamperId == kTamper2) {
        // This updates the same state the normal handler uses, so a tamper opened during the test
        // already counts as open when test mode ends.
        if (IsTamperStateChanged(command, tamperId)) {
            TamperUartPrint("TAMPER", state);
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Not supported Tamper = [%d]\n", tamperId);
    }
}

// The default for panels that give the button no meaning; XelPanel overrides it.
void Panel::cpButtonPressHandler(const S_Periphd_ButtonPress *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Umsupported command");
}

void Panel::TamperUartPrint(const char *label, const char *state)
{
    // The longest text sent from here, "TAMPER TILT released" with its newline, is 21 characters
    // and fits with its terminator. snprintf would cut a longer one.
    char text[25] = {};
    std::snprintf(text, sizeof text, "%s %s\n", label, state);
    // strlen leaves the terminating zero out of what is sent.
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(std::strlen(text)),
                           kNxpTamperPrint);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", text);
}

// ---- Qub+ ----------------------------------------------------------------------------------

QubPlusPanel::QubPlusPanel(uint8_t rfId) : Panel(rfId)
{
    // The result is tested as success or failure alone; the panel is built either way.
    if (vtlutils_GetNxpTamperState() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlutils_GetNxpTamperState failed");
    }
}

void QubPlusPanel::notifyStateChange(uint16_t state)
{
    // The payload is the two bytes of the state in the machine's own byte order.
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), sizeof state, MOD_NAME, 0, TOPIC_FRONTD_TOPIC,
                                &state) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The state %u was not passed to frontd", state);
    }
}

// ---- Xel ------------------------------------------------------------------------------------

XelPanel::XelPanel(uint8_t rfId) : Panel(rfId)
{
    // The first call loads the module and sleeps a second, so building this panel takes at least
    // that long. The result is not kept: the reader lives until destroyInstance, and without one
    // the panel runs without button or case tamper input.
    HwTamperButtonEventDiscovery::getInstance();
}

// Lengths are whole seconds already rounded down by the reader: 0 to 3 is a panic, 5 to 7 the
// maintenance session, 10 and more a reboot. 4, 8 and 9 do nothing and keep the actions apart. A
// press of 3.9 seconds arrives as 3 and is still a panic.
void XelPanel::cpButtonPressHandler(const S_Periphd_ButtonPress *press)
{
    const uint32_t seconds = press->duration;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Button pressin duration [%d]", seconds);
    if (seconds <= 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PANIC");
        // The alarm goes out before the cameras are asked and does not depend on the shared area,
        // which is needed only to find them.
        SecurityMdl::publishSecurityInput(PARTITION_PANIC, SEC_PANIC_EVENT);
        writeSecurityEventToSystemLog(SEC_PANIC_EVENT, PARTITION_PANIC, "CALL SOS");
        MESSENGER_SendUPSEvent(PANEL_GLOBAL_ID, kUpsPanelButton, 0, kPanelSession);
        if (area() != nullptr) {
            DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler(
                area()->panelParameters.panel_relatedCameras_firstPriorityCamera,
                area()->panelParameters.panel_relatedCameras_secondPriorityCamera, kScenarioPanic, 1);
        }
        vtldb_updateWinOnTimeStampOnEvent(1);
    } else if (seconds >= 5 && seconds <= 7) {
        // The service tool's maintenance session.
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_BT_MANAGER), 0, MOD_NAME, 0, TOPIC_BT_MANAGER, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The Bluetooth manager was not told");
        }
    } else if (seconds >= 10) {
        vtlutils_RebootSystem(0, SOFT_RESET_TYPE_SOFTWARE, 0, "Reboot after pressing CP Button");
    }
}

void XelPanel::notifyStateChange(uint16_t state)
{
    // Other states are ignored without a log entry.
    if (state == kLedManagerState) {
        announceToLedManager();
    }
}

// Replaces the base version, so on this panel the test text goes to the log and not to the NXP.
void XelPanel::TamperUartPrint(const char *label, const char *state)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s %s\n", label, state);
}

// ---- Zep ------------------------------------------------------------------------------------

ZepPanel::ZepPanel(uint8_t rfId) : Panel(rfId), m_restoreTimer(std::make_unique<CTimer<ZepPanel>>(this))
{
    m_restoreTimer->SetTimerType(SINGLE_SHOT);
    // No restore timer is running yet, so an open bit at this point would have nothing to close
    // it.
    setBitTamper(DEVICE_TAMPER_IS_CLOSE);
}

ZepPanel::~ZepPanel()
{
    // Set before the timer is stopped, so that a callback already under way sees it and leaves the
    // object alone.
    m_destroying = true;
    m_restoreTimer->Stop();
}

void ZepPanel::CpTamperEventHandler(uint16_t command, uint8_t tamperId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ZepPanel: IN CpTamperEventHandler() command = [%d]", command);
    if (tamperId == kTilt) {
        // Further tilts within the window are dropped and do not lengthen it: with 30 seconds,
        // reports at 0 and 10 still restore at 30. HaxPanel restarts its timer instead.
        if (m_restoreTimerRunning != 0) {
            return;
        }
        // The tilt sensor reports movement, not a state: every report opens
        // the tamper for the restore window.
        startTamperRestoreTimer();
        command = PERIPHD_CP_TAMPER_OPEN;
    }
    // Other tampers come here with their command unchanged and can open or close during a tilt
    // window.
    Panel::CpTamperEventHandler(command, tamperId);
}

void ZepPanel::startTamperRestoreTimer()
{
    const long ms = panelTamperRestoreMs();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set restore timer to %u seconds", static_cast<unsigned>(ms / 1000));
    // Stopping first ends a shot still pending, so one window is counted at a time.
    m_restoreTimer->Stop();
    m_restoreTimer->SetTimerType(SINGLE_SHOT);
    // A window of 0 s restores at once (a single-shot timer of no time fires at once).
    m_restoreTimer->Start(ms);
    m_restoreTimerRunning = 1;
}

void ZepPanel::OnTimeOut(void *timerId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ZepPanel::OnTimeOut");
    // The tamper states belong to the message thread: the registry lock
    // keeps the restore out of its way.
    RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    // Tested again under the lock, because destruction may have begun during the wait. The
    // identifier check drops a shot that does not belong to the current timer.
    if (m_destroying || timerId != m_restoreTimer->GetTimerId()) {
        return;
    }
    restoreTamper();
}

void ZepPanel::restoreTamper()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ZepPanel::restoreTamper()");
    // Cleared so that the next tilt can open a new window.
    m_restoreTimerRunning = 0;
    // The base handler is called by name: ZepPanel's own would turn this close into an open and
    // start another window.
    Panel::CpTamperEventHandler(PERIPHD_CP_TAMPER_CLOSE, kTilt);
}

// ---- Hax -------------------------------------------------------------------------------------

HaxPanel::HaxPanel(uint8_t rfId) : Device(0), m_restoreTimer(std::make_unique<CTimer<HaxPanel>>(this))
{
    if (rfId != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "HaxPanel is instanciated with wrong device id ('%d'), ignoring parameter",
                   rfId);
    }
    setFamilyDefaults(RF_API_DEV_TYPE_CP);
    m_restoreTimer->SetTimerType(SINGLE_SHOT);
    // As no timer runs yet, an open bit would make the next tamper look like one in progress and
    // suppress its alarm.
    setTamperBit(false);
}

HaxPanel::~HaxPanel()
{
    m_destroying = true;
    m_restoreTimer->Stop();
}

// The payload is not read, so the tamper's identifier makes no difference here, and no enabling
// setting is consulted.
int HaxPanel::InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t, const uint8_t *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxPanel: Internal Message TopicIndx = [%d] command = [%d]", topicId, command);
    if (topicId != TOPIC_DEVICE_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxPanel: Not supported topic");
        return -1;
    }
    if (command == PERIPHD_CP_TAMPER_OPEN) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxPanel: got TAMPER_OPEN_CMD");
        CpTamperEventHandler(command);
    } else if (command == PERIPHD_CP_TAMPER_CLOSE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxPanel: got TAMPER_CLOSE_CMD");
        restoreTamper();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxPanel: Not supported command");
        return -1;
    }
    return 0;
}

// Writes under PANEL_GLOBAL_ID. A failed write is logged and the caller goes on with its messages.
void HaxPanel::setTamperBit(bool open)
{
    if (modifyDeviceStatus(PANEL_GLOBAL_ID, [open](deviceStatus_s &s) { s._isTampered = open ? 1 : 0; }) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to set panel tamper bit in shared memory and database!");
    }
}

void HaxPanel::startTamperRestoreTimer()
{
    const long ms = panelTamperRestoreMs();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set restore timer to %d seconds", static_cast<int>(ms / 1000));
    m_restoreTimer->Stop();
    m_restoreTimer->SetTimerType(SINGLE_SHOT);
    m_restoreTimer->Start(ms);
}

void HaxPanel::CpTamperEventHandler(uint16_t command)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxPanel: IN CpTamperEventHandler() command = [%d]", command);
    if (command != PERIPHD_CP_TAMPER_OPEN) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel: Not supported command = [%d]\n", command);
        return;
    }
    // Started before the check below, so a repeated opening prolongs the event without announcing
    // it again: with 30 seconds, openings at 0 and 10 restore at 40.
    startTamperRestoreTimer();
    // The stored bit is the mark of an event in progress; there is no separate flag.
    if (readStatus()._isTampered != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel tamper bit already set to 'true' (Ongoing panel tamper event)");
        return;
    }
    setTamperBit(true);
    announceToLedManager();
    if (jsoncommEvents::sendPanelStatusChanged(1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "HaxPanel: failed to send 'panelStatusChanged' event to JsonProtocol module");
    }
    // Each of the two partitions beyond its exit time gets its own alarm, so with both armed two
    // are raised. With neither armed, the status bit, the LED message and the status event above
    // have still been sent.
    for (sec_partition partition : {PARTITION_FDN, PARTITION_PERIMETER}) {
        if (partitionState(partition) <= STATE_EXIT_TIME) {
            continue;
        }
        S_Json_AlarmEvent alarm{};
        alarm.deviceId = 0;
        alarm.deviceType = RF_API_DEV_TYPE_CP;
        alarm.partition = partition;
        alarm.alarmType = 4;
        alarm.deviceStatus = 2; // tamper open
        // Without a trigger list the JSON alarm is left out, but the security input below is still
        // published.
        if (Triggers<DevMgr> *triggers = DevMgr::getInstance().triggers()) {
            triggers->add<S_Json_AlarmEvent>(0, 0, &alarm);
        }
        SecurityMdl::publishSecurityInput(partition, SEC_TAMPER_EVENT);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HaxPanel: Sending security event SEC_TAMPER_EVENT to partition Id = [%s]",
                   stringFromSec_partition(partition));
        writeSecurityEventToSystemLog(SEC_TAMPER_EVENT, partition, "PANEL");
    }
}

// Shared by the close command and the timer. Sends status 2, where an opening sends 1, and
// publishes nothing to security.
void HaxPanel::restoreTamper()
{
    setTamperBit(false);
    if (jsoncommEvents::sendPanelStatusChanged(2) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "HaxPanel: failed to send 'panelStatusChanged' event to JsonProtocol module");
    }
}

void HaxPanel::OnTimeOut(void *timerId)
{
    // Taken before the bit is cleared, so that a restore does not fall into the middle of an
    // opening being handled.
    RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    if (m_destroying || timerId != m_restoreTimer->GetTimerId()) {
        return;
    }
    restoreTamper();
}
