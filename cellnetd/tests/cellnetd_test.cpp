// cellnetd's modules in the test process, against the scripted modem, a real
// broker and the fixture database, in a network namespace of their own (the
// cellular link "rmnet_data0", and "wlan0" when a case gives it an address).
// Pauses pass on a driven clock.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "ScriptedModem.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "cellnetd.h"
#include "db.h"
#include "frontd_vtl.h"
#include "program_commands.h"
#include "shmem_cellular.h"
#include "shmem_cellularNetworks.h"
#include "shmem_reflection.h"
#include "shmem_status.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Thrown instead of rebooting, so that a case can check the reason and text it was asked with. The
// text is copied into a std::string because the caller's buffer need not survive the unwinding.
struct RebootRequested {
    uint32_t reason;
    std::string text;
};

// SetUp installs this as the reboot function. Throwing cuts the calling code off exactly where it
// asks for the reboot, so nothing after that point runs and the test process lives on. A null text
// becomes an empty string, because building a std::string from null is undefined.
void throwingReboot(uint32_t, uint32_t reason, const char *text)
{
    throw RebootRequested{reason, text != nullptr ? text : ""};
}

uint16_t frontdState(const paneltest::SpyRecord &r)
{
    uint16_t state = 0;
    if (r.data.size() >= 2) {
        // The state is the first two bytes of the record in host byte order. memcpy is used
        // because the byte buffer has no guaranteed alignment for a uint16_t. A shorter record
        // gives 0, which a caller cannot tell from a real state of 0.
        std::memcpy(&state, r.data.data(), 2);
    }
    return state;
}

// Bounded wait for an event record with this code on "Process/MSME".
bool eventSent(paneltest::SpySubscriber &spy, const std::string &code)
{
    // The search covers the whole vector handed to the predicate, and the code may stand anywhere
    // in the text. A record from an earlier step would therefore match at once, so cases call
    // spy.clear() before the action when the same event could already have been sent.
    return spy.waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        return std::any_of(records.begin(), records.end(), [&](const paneltest::SpyRecord &r) {
            return r.topic == "Process/MSME" && r.dataText().find(code) != std::string::npos;
        });
    });
}

// Runs the modules in this process and calls their task functions and callbacks directly.
// GoogleTest builds a new fixture object for each case, but the modules' globals stay, so SetUp
// has to return them to a known start or one case would influence the next.
class Cellnetd : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        // The fixture database is laid down first, then shared memory is initialised, then the
        // tables are reflected into it. Fields set by hand, here and in the cases, come after the
        // reflection so that it cannot replace them.
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->power.power_v220Present = 1;
        // The last-provider file belongs to the SIM in use.
        ASSERT_EQ(vtldb_updateICCID("89972010000000000017"), 0u);
        // The subscription comes before the modules connect and publish, since a broker does not
        // deliver an ordinary message to a client that subscribes later. The wildcard takes in
        // every topic below Process/.
        spy.subscribe("Process/#");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "LTE_NET", nullptr), 0);
        std::snprintf(MOD_NAME, sizeof MOD_NAME, "%s", "LTE_NET");
        ASSERT_TRUE(modem.start());
        state = plteNetworkMngrDataHandle;
        config = pConfig_paramhndle;
        // state and config point to process-wide objects that still hold the previous case's
        // values. They are zeroed before the queue, the client handle and the shm pointer are
        // stored in them; doing it later would wipe those out.
        std::memset(state, 0, sizeof *state);
        std::memset(config, 0, sizeof *config);
        config->shm = shm;
        ASSERT_TRUE(cellnetd_openSupervisorQueue(state));
        ASSERT_EQ(mcm_client_init(&state->client, LTE_ind_cb, LTE_async_cb), 0u);
        // An indication injected before the client's listener is connected could get lost, so no
        // case starts until the modem has seen it.
        ASSERT_TRUE(modem.waitForListener());
        cellnetd_setRebootFunction(throwingReboot);
        // These counters and windows live outside the fixture. Without the resets, errors from one
        // case would count towards a limit in the next, such as the fifty generic errors in an
        // hour or the six data-call losses.
        LTE_resetTaskCounters();
        cellnetd_resetErrorHandler();
        cellnetd_resetMcmErrorWindow();
        cellnetd_resetFirstSelection();
        cellnetd_resetWatchdog();
        LTE_setApnRebootCount(0);
        resetCommInfoSyslog();
    }
    void TearDown() override
    {
        // The client is released while the scripted modem still runs, and the broker connection is
        // closed after both. The reboot function is put back to null so that throwingReboot is not
        // left installed beyond the case.
        mcm_client_release(state->client);
        mq_close(state->supervisorQueue);
        cellnetd_setRebootFunction(nullptr);
        modem.stop();
        mqttc_disconnect();
        db_cleanup();
    }

    // Runs the task loop until `until` is current; false when a task fails
    // or more than `steps` task calls pass.
    bool runUntil(cellnetd_task until, int steps = 200, int *failure = nullptr)
    {
        for (int i = 0; i < steps && cellnetd_current_task_ptr != nullptr; ++i) {
            // The pointer is compared before the call, so the task named by until is not run:
            // runUntil(LTE_datcall) returns with LTE_datcall still to be called. A task moves the
            // chain on by changing the pointer, and one that keeps polling is stopped by the step
            // limit.
            if (cellnetd_current_task_ptr == until) {
                return true;
            }
            const int code = cellnetd_current_task_ptr(state, config);
            if (code != 0) {
                if (failure != nullptr) {
                    *failure = code;
                }
                // The failure is not passed to cellnetd_ErrorHandler here. A case that wants the
                // recovery calls the handler itself with the code.
                return false;
            }
        }
        return cellnetd_current_task_ptr == until;
    }

    // The supervisor events queued so far, in order.
    std::vector<uint32_t> takeEvents()
    {
        std::vector<uint32_t> events;
        // The buffer must be at least as large as the queue's message size, or the receive fails
        // with EMSGSIZE and the queue would look empty.
        char message[SUPERVISOR_QUEUE_MESSAGE_SIZE];
        // The timeout of mq_timedreceive is an absolute time, so zero lies in the past: a waiting
        // message is still returned, while an empty queue fails at once instead of blocking. That
        // failure ends the loop.
        const timespec past{0, 0};
        while (mq_timedreceive(state->supervisorQueue, message, sizeof message, nullptr, &past) >= 0) {
            uint32_t code = 0;
            std::memcpy(&code, message, sizeof code);
            events.push_back(code);
        }
        return events;
    }

    // ASSERT_TRUE returns from this helper alone. After a failed send the calling case is marked
    // as failed but carries on with its next line.
    void queueEvent(uint32_t code) { ASSERT_TRUE(LTE_send_notification(code)); }

    // The broker's records so far, up to a marker published after them.
    std::vector<paneltest::SpyRecord> published()
    {
        // The marker's arrival takes the place of a fixed wait. Once it is there, the records
        // published before it are in hand too, so a case can count them or conclude that one is
        // missing.
        EXPECT_EQ(vtlmqttc_messagePublish("Process/MARK", 0, "marker", 0, 0, nullptr), 0);
        std::vector<paneltest::SpyRecord> before;
        EXPECT_TRUE(spy.takeUntilSender("marker", before));
        return before;
    }

    // Counts over the modem's journal, which also holds requests from earlier steps of the same
    // case. Callers therefore expect running totals, as in the PIN case, where the count goes from
    // 1 to 2.
    size_t requestsWithId(uint32_t id) const
    {
        size_t n = 0;
        for (const sim::ModemRequest &r : modem.requests()) {
            n += r.id == id ? 1 : 0;
        }
        return n;
    }

    // C++ builds these members from top to bottom and destroys them in reverse, so the broker
    // exists before the subscriber and outlives it. Keep that in mind when adding or moving one.
    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    sim::ScriptedModem modem;
    paneltest::DrivenClock clock;
    vtllog::Capture log;
    // These three are borrowed from the modules' globals. The fixture does not free them, and they
    // are null until SetUp has run far enough.
    shared_memory_s *shm = nullptr;
    lteNetworkMngrData_s *state = nullptr;
    config_param *config = nullptr;
};

// ---- The chain ----------------------------------------------------------------------------

TEST_F(Cellnetd, TheChainBringsAWorkingModemToMonitoringAndStoresItsFacts)
{
    // The permanent statistic need not start at 0, so its value is kept here and the end of the
    // case checks for an increase of exactly one.
    const uint16_t attachmentsBefore = shm->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERMANENT_FIRST + 6];
    LTE_Task_init();
    ASSERT_TRUE(runUntil(LTE_monitor));

    const char *const chain[] = {"LTE_sim_ide", "LTE_sim_cfg", "LTE_gen_cfg", "LTE_gsm_reg", "LTE_lte_reg",
                                 "LTE_pdp_cfg", "LTE_evt_sub", "LTE_datcall", "LTE_monitor"};
    // Nine names give eight neighbouring pairs. The bound i + 1 keeps chain[i + 1] inside the
    // array on the last pass.
    for (size_t i = 0; i + 1 < sizeof chain / sizeof chain[0]; ++i) {
        EXPECT_TRUE(log.contains(std::string("Transitioning cellnetd task: ") + chain[i] + " -> " + chain[i + 1]))
            << chain[i];
    }
    EXPECT_TRUE(log.contains("LTE: State [ GSM INIT DONE SUCCESSFULLY ] RSSI [ ", VTLLOG_KIND_SYSTEM_EVENT));
    const noDBParameters_s &p = shm->noDBParameters;
    // Building the string with an explicit length reads exactly that many characters and needs no
    // terminator in the field. The comparison also pins the lengths, at 15 for the IMEI and 20 for
    // the ICCID.
    EXPECT_EQ(std::string(p._imei, NODB_IMEI_LENGTH), "356000000000001");
    EXPECT_EQ(std::string(p._iccid, NODB_ICCID_LENGTH), "89972010000000000017");
    EXPECT_STREQ(p._simMcc, "425");
    EXPECT_STREQ(p._simMnc, "01");
    EXPECT_STREQ(p._modemModel, "LE910C1-EU");
    EXPECT_NE(std::string(p._modemSoftwarePackageVersion).find("25.30.416"), std::string::npos);
    EXPECT_EQ(p._isSimCardAvailable, 1);
    EXPECT_EQ(p._isCellularRegistered, 1);
    // The permanent and the periodic block share one layout, so the same offset addresses the
    // attachment count in both.
    for (int first : {MODEM_STATISTICS_PERMANENT_FIRST, MODEM_STATISTICS_PERIODIC_FIRST}) {
        EXPECT_GE(shm->controlPanelStatus.modemStatistics[first + 6], 1) << first;
    }
    EXPECT_EQ(shm->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERMANENT_FIRST + 6], attachmentsBefore + 1);

    // frontd hears that the SIM error is over.
    bool off = false;
    for (const paneltest::SpyRecord &r : published()) {
        off = off || (r.topic == "Process/FRONTD_TOPIC" && frontdState(r) == FRONTD_STATE_SIM_ERROR_OFF_STATE);
    }
    EXPECT_TRUE(off);
    // The context is defined with the APN in use, and the call started.
    EXPECT_EQ(modem.countAt("AT+CGDCONT=1,\"IP\",\"\""), 1u);
    EXPECT_EQ(requestsWithId(MCM_REQ_DATA_START_CALL), 1u);
}

TEST_F(Cellnetd, TheMonitorServesItsEvents)
{
    // Every step below queues one event and calls LTE_monitor once. That call takes the event and
    // either serves it and returns 0, or returns a code meant for the error handler.
    LTE_Task_init();
    ASSERT_TRUE(runUntil(LTE_monitor));
    // The chain has already sent many AT commands. With the journal emptied, the counts below
    // belong to the monitor alone.
    modem.clearJournal();
    // Cleared so that the 1 expected later must come from the time-off event and not from the
    // chain.
    shm->noDBParameters._posesoTimeApplied = 0;

    queueEvent(SUPERVISOR_DEREGISTER);
    ASSERT_EQ(LTE_monitor(state, config), 0);
    EXPECT_EQ(modem.countAt("AT+COPS=2"), 1u);

    queueEvent(SUPERVISOR_NETWORK_TIME_OFF);
    ASSERT_EQ(LTE_monitor(state, config), 0);
    EXPECT_EQ(modem.countAt("AT#NITZ=6,0"), 1u);
    EXPECT_EQ(modem.countAt("AT+CTZU=0"), 1u);
    EXPECT_EQ(shm->noDBParameters._posesoTimeApplied, 1);

    // An INI sent while the chain ran would satisfy eventSent at once, whatever the monitor did.
    spy.clear();
    queueEvent(SUPERVISOR_VOLTE_STATUS_AND_INI);
    ASSERT_EQ(LTE_monitor(state, config), 0);
    EXPECT_TRUE(eventSent(spy, "INI"));

    queueEvent(SUPERVISOR_SIGNAL_QUALITY);
    ASSERT_EQ(LTE_monitor(state, config), 0);
    EXPECT_EQ(modem.countAt("AT+CSQ"), 1u);
    EXPECT_EQ(shm->noDBParameters._csqLevel, 20);

    queueEvent(SUPERVISOR_DATA_CALL_LOST);
    EXPECT_EQ(LTE_monitor(state, config), CELLNETD_ERR_SUPERVISORY_DATA_CALL);
    // Registration lost while the call is still connected: nothing to do.
    queueEvent(SUPERVISOR_DATA_REGISTRATION_LOST);
    EXPECT_EQ(LTE_monitor(state, config), 0);
    // The outcome of a lost registration depends on what the modem reports about the call. The
    // same event gave 0 with the modem's usual answer; with this one it gives the data-call error.
    // statusValid has to be set, since the rest of the record is zero.
    mcm_call_status_response_t disconnected{};
    disconnected.statusValid = 1;
    disconnected.status = 5;
    modem.respond(MCM_REQ_DATA_CALL_STATUS, disconnected);
    queueEvent(SUPERVISOR_DATA_REGISTRATION_LOST);
    EXPECT_EQ(LTE_monitor(state, config), CELLNETD_ERR_SUPERVISORY_DATA_CALL);
}

TEST_F(Cellnetd, QueuedEventsAreDroppedWhenTheDataCallComesUpButAnIniIsSent)
{
    LTE_Task_init();
    // runUntil stops just before LTE_datcall, so the three events are waiting in the queue when
    // the call comes up. LTE_datcall empties the queue before monitoring, and its log line counts
    // all three, the INI event included.
    ASSERT_TRUE(runUntil(LTE_datcall));
    queueEvent(SUPERVISOR_DEREGISTER);
    queueEvent(SUPERVISOR_SIGNAL_QUALITY);
    queueEvent(SUPERVISOR_VOLTE_STATUS_AND_INI);
    spy.clear();
    ASSERT_EQ(LTE_datcall(state, config), 0);
    EXPECT_EQ(cellnetd_current_task_ptr, LTE_monitor);
    EXPECT_TRUE(log.contains("mq flushed [3] moving to monitoring..."));
    EXPECT_TRUE(takeEvents().empty());
    // The deregistration was thrown away with the flush. Had it been left for the monitor, it
    // would have sent this command and dropped the fresh registration.
    EXPECT_EQ(modem.countAt("AT+COPS=2"), 0u);
    // An INI asked for while the chain ran still reaches the station.
    EXPECT_TRUE(eventSent(spy, "INI"));
}

// ---- The modem client -------------------------------------------------------------------------

TEST_F(Cellnetd, AClientIsMadeWithoutAModemAndItsRequestsThenFail)
{
    modem.stop();
    mcm_client_handle_type handle = 0;
    ASSERT_EQ(mcm_client_init(&handle, LTE_ind_cb, LTE_async_cb), 0u);
    // The fixture's own client is still alive, so the new one has to get a different handle, and
    // here a higher one.
    EXPECT_GT(handle, state->client);
    mcm_response_t response{};
    uint16_t value = 60;
    EXPECT_EQ(mcm_client_execute_command_sync_ex(handle, MCM_REQ_CLIENT_CONFIG, &value, sizeof value, &response,
                                                 sizeof response, 1000),
              static_cast<uint32_t>(MCM_STATUS_SERVICES_NOT_AVAILABLE));
    // This goes through the client in state, which was made while the modem ran. A client from
    // before the stop fails in the same way as one made during it.
    EXPECT_FALSE(LTE_Driver_Config(state, config, 60));
    EXPECT_EQ(mcm_client_release(handle), 0u);
    // The first release gave the handle up, so a second one reports an invalid client and does no
    // further harm.
    EXPECT_EQ(mcm_client_release(handle), static_cast<uint32_t>(MCM_STATUS_INVALID_CLIENT_ID));

    // The modem comes back: the same client reaches it, indications too.
    ASSERT_TRUE(modem.start());
    // No new mcm_client_init is made after the restart, so the client has to find its way back by
    // itself. Its listener does so separately, which is why the next step waits for it before
    // injecting anything.
    EXPECT_TRUE(LTE_Driver_Config(state, config, 60));
    ASSERT_TRUE(modem.waitForListener());
    mcm_sim_status_ind_t sim{1, MCM_CARD_TYPE_USIM, 1, MCM_CARD_STATE_ABSENT};
    // Set to 1 first so that the 0 can only come from the injected indication. The indication
    // arrives asynchronously, hence the wait and not a direct check.
    shm->noDBParameters._isSimCardAvailable = 1;
    ASSERT_TRUE(modem.inject(MCM_IND_SIM_CARD_STATUS, sim));
    EXPECT_TRUE(paneltest::waitUntil([&] { return shm->noDBParameters._isSimCardAvailable == 0; }));
}

// ---- The control layer -----------------------------------------------------------------------

TEST_F(Cellnetd, AtCommandsRetryFailOnAnInvalidAnswerAndHideThePassword)
{
    modem.onAt("AT+XTEST", sim::AtAnswer{"ERROR", 0, 1, 1});
    // The 3 is the number of repeats after the first try, so a command that keeps failing is sent
    // 1 + 3 = 4 times.
    EXPECT_FALSE(MCM_SendATCmd(state, "AT+XTEST\r\n", 3, 1, 1000));
    EXPECT_EQ(modem.countAt("AT+XTEST"), 4u);

    // The text says OK, but the remaining fields differ from a normal answer and the command still
    // fails. The text alone does not decide success.
    modem.onAt("AT+XVALID", sim::AtAnswer{"OK", 0, 0, 0});
    EXPECT_FALSE(MCM_SendATCmd(state, "AT+XVALID\r\n", 0, 1, 1000));
    EXPECT_TRUE(log.contains("AT response is invalid"));

    modem.onAt("AT+XLINES", "first\r\nsecond\r\n\r\nOK");
    ASSERT_TRUE(LTE_at(state, "AT+XLINES\r\n"));
    // Each carriage return and each line feed becomes one space and none are merged: the single
    // line end after "first" gives two spaces, and the two line ends before OK give four.
    EXPECT_STREQ(LTE_atAnswer(state), "first  second    OK");

    ASSERT_TRUE(LTE_at(state, "AT#SGACT=1,1,\"operator\",\"s3cr3t-pw\"\r\n"));
    EXPECT_TRUE(log.noneContains("s3cr3t-pw"));
    EXPECT_TRUE(log.contains("AT#SGACT=1,1,\"operator\",\"*********\""));
}

TEST_F(Cellnetd, APinIsCheckedBeforeAnyRequestAndNeverLogged)
{
    // Nine digits are too many and a length of 0 is none at all. Both are refused before a request
    // goes out, because a SIM counts wrong PIN attempts and blocks the PIN when they run out.
    EXPECT_FALSE(LTE_VerifyPinCode(state, 0xB01, "123456789", 9));
    EXPECT_FALSE(LTE_VerifyPinCode(state, 0xB01, "1234", 0));
    EXPECT_EQ(requestsWithId(MCM_REQ_SIM_VERIFY_PIN), 0u);
    EXPECT_TRUE(LTE_VerifyPinCode(state, 0xB01, "4711", 4));
    ASSERT_EQ(requestsWithId(MCM_REQ_SIM_VERIFY_PIN), 1u);
    EXPECT_TRUE(log.contains("Remaining Retries : 3"));
    EXPECT_TRUE(log.noneContains("4711"));

    // A SIM that asks for its PIN while the panel has none: 14, no request.
    mcm_card_status_response_t card{};
    // Fields not set here stay zero. The answer remains in force for the rest of the case, so the
    // two LTE_sim_cfg calls differ only in the panel's own PIN settings.
    card.cardInfoValid = 1;
    card.cardState = MCM_CARD_STATE_PRESENT;
    card.app3gpp.present = 1;
    card.app3gpp.pinState = MCM_PIN_STATE_ENABLED_NOT_VERIFIED;
    modem.respond(MCM_REQ_SIM_CARD_STATUS, card);
    shm->cellular.cellular_enableSimPinCode = 0;
    // An unverified PIN does not fail the identification step. The decision is left to
    // LTE_sim_cfg, which is called next.
    ASSERT_EQ(LTE_sim_ide(state, config), 0);
    EXPECT_EQ(LTE_sim_cfg(state, config), CELLNETD_ERR_PIN_3GPP_NOT_VERIFIED);
    // Still 1, the request from the direct call above: LTE_sim_cfg gave up without sending one.
    EXPECT_EQ(requestsWithId(MCM_REQ_SIM_VERIFY_PIN), 1u);

    // With the PIN configured it is verified, and the log does not show it.
    shm->cellular.cellular_enableSimPinCode = 1;
    std::snprintf(shm->cellular.cellular_simPinCode, sizeof shm->cellular.cellular_simPinCode, "%s", "8642");
    EXPECT_EQ(LTE_sim_cfg(state, config), 0);
    EXPECT_EQ(requestsWithId(MCM_REQ_SIM_VERIFY_PIN), 2u);
    EXPECT_TRUE(log.noneContains("8642"));
}

TEST_F(Cellnetd, TheFiftiethGenericErrorWithinAnHourRebootsThePanel)
{
    // Sixty is more than the limit of fifty, so if this status were counted the reboot function
    // would throw here and fail the case.
    for (int i = 0; i < 60; ++i) {
        CheckMcmErrorRebootCondition(MCM_STATUS_BAD_PARAMETER); // never counted
    }
    // Stops one short of the limit.
    for (int i = 0; i < 49; ++i) {
        CheckMcmErrorRebootCondition(MCM_STATUS_GENERIC_ERROR);
    }
    // An hour later the window starts again.
    clock.advance(3601 * 1000);
    // If the window had not restarted after 3601 seconds, the first of these errors would be the
    // fiftieth and would throw. All 49 pass, so the count began again, and the next error is the
    // fiftieth of the new window.
    for (int i = 0; i < 49; ++i) {
        CheckMcmErrorRebootCondition(MCM_STATUS_GENERIC_ERROR);
    }
    try {
        CheckMcmErrorRebootCondition(MCM_STATUS_GENERIC_ERROR);
        // FAIL() records the failure and returns from the test, so the catch block below runs only
        // when the reboot was really asked for.
        FAIL() << "no reboot";
    } catch (const RebootRequested &r) {
        EXPECT_EQ(r.reason, static_cast<uint32_t>(SOFT_RESET_TYPE_CONNECTION_LOSS));
        EXPECT_EQ(r.text, "Too many MCM errors");
    }
}

TEST_F(Cellnetd, TheLastOperatorIsTriedOnceAndForgottenWhenItFails)
{
    // With this setting on, the first selection names the stored operator. The setting alone is
    // not enough: the last-provider file has to exist as well, which the next two steps see to.
    shm->cellular.cellular_connectToLastConnectedCellularOperator = 1;
    ASSERT_EQ(vtldb_updateProviderCodesInShmem("425", "03"), 0u); // writes the last-provider file
    const std::string file = boardenv::path(VTLDB_LAST_PROVIDER_FILE);
    ASSERT_TRUE((access(file.c_str(), F_OK) == 0));

    // Every match overwrites r, so the last selection request in the journal wins. The copy is
    // limited to the smaller of the two sizes, and a shorter request leaves the remaining fields
    // at zero.
    auto lastSelection = [this] {
        mcm_selection_request_t r{};
        for (const sim::ModemRequest &q : modem.requests()) {
            if (q.id == MCM_REQ_NW_SELECTION) {
                std::memcpy(&r, q.bytes.data(), std::min(q.bytes.size(), sizeof r));
            }
        }
        return r;
    };
    // The first call asks for the stored operator, with type 1 and its codes. The second call in
    // the same run goes out with type 0, because the stored operator is offered for one selection
    // only.
    ASSERT_TRUE(LTE_NwSelection(state, 0));
    EXPECT_EQ(lastSelection().type, 1u);
    EXPECT_STREQ(lastSelection().mcc, "425");
    EXPECT_STREQ(lastSelection().mnc, "03");
    ASSERT_TRUE(LTE_NwSelection(state, 0));
    EXPECT_EQ(lastSelection().type, 0u);

    // Makes the next selection count as the first again, so the stored operator is tried once
    // more, this time with the modem refusing it.
    cellnetd_resetFirstSelection();
    modem.fail(MCM_REQ_NW_SELECTION, MCM_STATUS_NO_NETWORK_FOUND);
    try {
        LTE_NwSelection(state, 0);
        FAIL() << "no reboot";
    } catch (const RebootRequested &r) {
        EXPECT_EQ(r.reason, static_cast<uint32_t>(SOFT_RESET_TYPE_CONNECTION_LOSS));
        EXPECT_EQ(r.text, "Soft Reset: failed to connect to last stored mcc:mnc - switches to auto");
    }
    // The file has to be gone by the time the reboot is asked for. If it survived, the restarted
    // panel would pick the same failing operator again and could reboot over and over.
    EXPECT_FALSE((access(file.c_str(), F_OK) == 0));
}

// ---- The error handler -------------------------------------------------------------------------

TEST_F(Cellnetd, SearchingTooLongEndsInTheAirplaneCycle)
{
    // The second number of the +CREG answer is the registration status, and 2 means not registered
    // but searching. With this answer standing, the search can never succeed.
    modem.onAt("AT+CREG?", "+CREG: 2,2\r\n\r\nOK");
    // The task is called directly below, but the error handler names the failing state in its log,
    // so the current task must be the one that failed.
    LTE_setTask(LTE_gsm_reg);
    // Drops the pauses recorded during SetUp, so that the count of six-second polls belongs to
    // this search.
    clock.clock().clearSleeps();
    int code = 0;
    int calls = 0;
    // The limit of 100 calls keeps a task that never gives up from hanging the test.
    while (code == 0 && calls < 100) {
        code = LTE_gsm_reg(state, config);
        ++calls;
    }
    EXPECT_EQ(code, CELLNETD_ERR_GSM_SEARCHING);
    EXPECT_EQ(calls, 63); // three cycles of 20 polls and a selection
    // Three cycles but two requests: the third cycle ends in the searching error where the first
    // two ask for a new selection. The 60 polls of six seconds come to 360 seconds, which pass on
    // the driven clock and not in real time.
    EXPECT_EQ(requestsWithId(MCM_REQ_NW_SELECTION), 2u);
    size_t sixSecondPolls = 0;
    for (uint32_t ms : clock.clock().sleeps()) {
        sixSecondPolls += ms == 6000 ? 1 : 0;
    }
    EXPECT_EQ(sixSecondPolls, 60u);

    modem.clearJournal();
    cellnetd_ErrorHandler(code, state, config);
    EXPECT_TRUE(log.contains("act = lte_airplane"));
    // The full list is compared, so both order and completeness count: deregister, radio off,
    // radio on, then automatic selection. The journal was cleared just before, so the polls do not
    // appear in it.
    const std::vector<std::string> expected = {"AT+COPS=2", "AT+CFUN=4", "AT+CFUN=1", "AT+COPS=0"};
    EXPECT_EQ(modem.atCommands(), expected);
    EXPECT_EQ(cellnetd_current_task_ptr, LTE_sim_ide);
    EXPECT_TRUE(
        log.contains("state:= GSM registration, error:= searching too long , RSSI:=", VTLLOG_KIND_SYSTEM_EVENT));
}

TEST_F(Cellnetd, RebootsFollowTheFlagsAndTheReason)
{
    // A failing airplane step reboots for a connection loss.
    modem.onAt("AT+CFUN=4", sim::AtAnswer{"ERROR", 0, 1, 1});
    try {
        handleLteAirplaneTask(state, config);
        FAIL() << "no reboot";
    } catch (const RebootRequested &r) {
        EXPECT_EQ(r.reason, 13u);
        EXPECT_EQ(r.text, "Connection loss");
    }
    // The three escaped bytes are a dash in UTF-8. The space after them matters, because a hex
    // escape takes in every hex digit that follows, and the "a" of "aborting" is one.
    EXPECT_TRUE(log.contains("FAIL [AT+CFUN=4] \xE2\x80\x93 aborting sequence."));

    // The cancel flag stops a connection-loss reboot, not an APN update.
    shm->noDBParameters._cancelForceReboot = 1;
    LTE_setTask(LTE_gsm_reg);
    // The installed reboot function throws, so the absence of an exception shows that it was not
    // called. The registration flag is cleared all the same, although the reboot was cancelled.
    EXPECT_NO_THROW(cellnetd_ErrorHandler(CELLNETD_ERR_GSM_AT_HANG, state, config));
    EXPECT_TRUE(log.contains("== Reboot canceled =="));
    EXPECT_EQ(shm->noDBParameters._isCellularRegistered, 0);
    try {
        // The cancel flag is still 1 at this point, and the APN update reboots in spite of it. It
        // also raises the APN reboot count, on which LTE_gen_cfg bases its limit.
        cellnetd_ErrorHandler(CELLNETD_ERR_VOLTE_UPDATE, state, config);
        FAIL() << "no reboot";
    } catch (const RebootRequested &r) {
        EXPECT_EQ(r.reason, 8u);
        EXPECT_EQ(r.text, "apn update");
    }
    EXPECT_EQ(LTE_apnRebootCount(), 1u);

    // While the service tool works on the panel nothing reboots.
    shm->noDBParameters._cancelForceReboot = 0;
    shm->noDBParameters._maintenanceProtoActive = 1;
    LTE_setTask(LTE_pdp_cfg);
    EXPECT_NO_THROW(cellnetd_ErrorHandler(CELLNETD_ERR_PDP_AT_HANG, state, config));
    // Where the reboot is held back, the handler starts the chain again from the SIM step, so the
    // daemon does not stay in the failed task.
    EXPECT_EQ(cellnetd_current_task_ptr, LTE_sim_ide);
}

TEST_F(Cellnetd, SimErrorsAndContextDefinitionFailures)
{
    // The same SIM error twice shows the SIM error once.
    mcm_card_status_response_t absent{};
    absent.cardInfoValid = 1;
    absent.cardState = MCM_CARD_STATE_ABSENT;
    modem.respond(MCM_REQ_SIM_CARD_STATUS, absent);
    LTE_Task_init();
    // The handler is called after each failure, as in a real run. It has to remember the last
    // error shown, because the task returns the same code both times.
    for (int i = 0; i < 2; ++i) {
        const int code = LTE_sim_ide(state, config);
        ASSERT_EQ(code, CELLNETD_ERR_SIM_ABSENT);
        cellnetd_ErrorHandler(code, state, config);
    }
    size_t shown = 0;
    for (const paneltest::SpyRecord &r : published()) {
        shown += r.topic == "Process/FRONTD_TOPIC" && frontdState(r) == FRONTD_STATE_SIM_ERROR_ON_STATE ? 1 : 0;
    }
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(shm->noDBParameters._isSimCardAvailable, 0);

    // A context definition that answers OK only the third time fails.
    modem.onAt("AT+CGDCONT=1,*", "ERROR", 2);
    EXPECT_EQ(LTE_pdp_cfg(state, config), CELLNETD_ERR_PDP_AT_HANG);
    EXPECT_EQ(modem.countAt("AT+CGDCONT=1,*"), 3u);
}

TEST_F(Cellnetd, SixDataCallLossesWithinTwelveHoursDeactivateTheContext)
{
    // The losses fall at 0, 1, 2, 3 and 4 hours and the sixth at 5 hours, well inside the twelve.
    // Five of them do not touch the context.
    for (int i = 0; i < 5; ++i) {
        cellnetd_ErrorHandler(CELLNETD_ERR_SUPERVISORY_DATA_CALL, state, config);
        clock.advance(3600 * 1000);
    }
    EXPECT_EQ(modem.countAt("AT#SGACT=1,0"), 0u);
    cellnetd_ErrorHandler(CELLNETD_ERR_SUPERVISORY_DATA_CALL, state, config);
    EXPECT_EQ(modem.countAt("AT#SGACT=1,0"), 1u);
    EXPECT_EQ(cellnetd_current_task_ptr, LTE_sim_ide);

    // A gap of more than twelve hours starts the count again.
    for (int i = 0; i < 5; ++i) {
        cellnetd_ErrorHandler(CELLNETD_ERR_SUPERVISORY_DATA_CALL, state, config);
    }
    // Counting on from the five losses above, the next one would be the sixth and would bring a
    // second deactivation. Thirteen hours exceed the window, so it counts as the first and the
    // total stays at 1.
    clock.advance(13 * 3600 * 1000);
    cellnetd_ErrorHandler(CELLNETD_ERR_SUPERVISORY_DATA_CALL, state, config);
    EXPECT_EQ(modem.countAt("AT#SGACT=1,0"), 1u);
}

// ---- Indications -------------------------------------------------------------------------------

// The routes of the namespace's main table: "destination gateway metric".
std::vector<std::string> routes()
{
    std::vector<std::string> out;
    std::ifstream in("/proc/net/route");
    std::string line;
    // The first line of the file holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        char name[32];
        unsigned destination, gateway, flags, refs, use, metric, mask;
        // The kernel prints the addresses and flags in hex and the counters and metric in decimal.
        // The width of 31 leaves room for the terminator in name, and a line that does not yield
        // all eight fields is skipped.
        if (std::sscanf(line.c_str(), "%31s %x %x %x %u %u %u %x", name, &destination, &gateway, &flags, &refs, &use,
                        &metric, &mask) == 8) {
            char d[INET_ADDRSTRLEN], g[INET_ADDRSTRLEN];
            // The kernel prints each address as the 32-bit word it holds in memory, so the value
            // read back goes into in_addr unchanged. A call to htonl would reverse the address.
            in_addr a{destination}, b{gateway};
            inet_ntop(AF_INET, &a, d, sizeof d);
            inet_ntop(AF_INET, &b, g, sizeof g);
            out.push_back(std::string(d) + " " + g + " " + std::to_string(metric));
        }
    }
    return out;
}

bool hasRoute(const std::string &route)
{
    const std::vector<std::string> all = routes();
    // The whole string has to match, metric included, so the same destination and gateway under
    // another metric is a different route.
    return std::find(all.begin(), all.end(), route) != all.end();
}

TEST_F(Cellnetd, NetUpFixesTheRoutesAndAnnouncesTheLink)
{
    mcm_data_call_ind_t up{};
    up.eventTypeValid = 1;
    up.eventType = 0x5001;
    up.addressCountValid = 1;
    up.addressCount = 1;
    mcm_data_address_t &a = up.addresses[0];
    a.ipValid = a.gatewayValid = a.dns1Valid = a.dns2Valid = 1;
    std::snprintf(a.ip, sizeof a.ip, "%s", paneltest::netns::kAddress);
    std::snprintf(a.gateway, sizeof a.gateway, "%s", paneltest::netns::kGateway);
    std::snprintf(a.dns1, sizeof a.dns1, "%s", "198.51.100.53");
    std::snprintf(a.dns2, sizeof a.dns2, "%s", "198.51.100.153.1"); // 16 characters: not an address
    // The starting point: the default route has metric 0. Without this check the later test that
    // it is gone could pass for the wrong reason.
    ASSERT_TRUE(hasRoute("0.0.0.0 198.51.100.1 0"));
    // The callback runs on the test's own thread, so the routes and shared memory are already
    // changed when it returns and no wait is needed.
    LTE_ind_cb(state->client, MCM_IND_DATA_CALL, &up, sizeof up);

    EXPECT_TRUE(hasRoute("0.0.0.0 198.51.100.1 333")) << ::testing::PrintToString(routes());
    EXPECT_FALSE(hasRoute("0.0.0.0 198.51.100.1 0"));
    EXPECT_TRUE(hasRoute("198.51.100.53 198.51.100.1 100"));
    // The three are the default route at metric 333, the host route to the first DNS server and
    // the subnet. The rejected second DNS address adds none, even though its valid flag is set.
    EXPECT_EQ(routes().size(), 3u) << ::testing::PrintToString(routes()); // and the subnet's own
    EXPECT_STREQ(shm->noDBParameters._dnsServers[NODB_DNS_LTE][0], "198.51.100.53");
    EXPECT_STREQ(shm->noDBParameters._dnsServers[NODB_DNS_LTE][1], "");
    EXPECT_TRUE(log.contains("Invalid DNS2 IP size"));

    bool stun = false, reconnect = false;
    for (const paneltest::SpyRecord &r : published()) {
        // The record is 36 bytes long: a four-byte kind followed by 32 bytes that must all be
        // zero.
        if (r.topic == "Process/DIAL_MANAGER" && r.sender == "LTEMNG" && r.command == 1 && r.data.size() == 36) {
            uint32_t kind = 0;
            std::memcpy(&kind, r.data.data(), 4);
            stun = kind == 255 && std::all_of(r.data.begin() + 4, r.data.end(), [](uint8_t b) { return b == 0; });
        }
        // The command text travels with its terminating zero, so 13 characters make 14 bytes. A
        // record without the zero would not match.
        if (r.topic == "Process/MQTTCOM_TOPIC" && r.sender == "LTEMNG" && r.command == 1 &&
            r.data == std::vector<uint8_t>{'r', 'e', 'c', 'o', 'n', 'n', 'e', 'c', 't', '_', 'c', 'm', 'd', 0}) {
            reconnect = true;
        }
    }
    EXPECT_TRUE(stun);
    EXPECT_TRUE(reconnect);
}

TEST_F(Cellnetd, IndicationsKeepTheSharedStateAndRaiseEvents)
{
    // A disconnected call is a data-call loss for the task thread.
    mcm_data_call_ind_t down{};
    down.callStateValid = 1;
    down.callState = 5;
    LTE_ind_cb(state->client, MCM_IND_DATA_CALL, &down, sizeof down);
    // A lost registration is an event too, unless the queue is full.
    mcm_data_call_ind_t lost{};
    lost.serviceValid = 1;
    lost.serviceStatus = 1;
    LTE_ind_cb(state->client, MCM_IND_DATA_CALL, &lost, sizeof lost);
    // The events come out in the order in which the indications raised them. Reading them also
    // empties the queue, which the filling loop below relies on.
    EXPECT_EQ(takeEvents(), (std::vector<uint32_t>{SUPERVISOR_DATA_CALL_LOST, SUPERVISOR_DATA_REGISTRATION_LOST}));
    for (int i = 0; i < SUPERVISOR_QUEUE_MESSAGES; ++i) {
        queueEvent(SUPERVISOR_SIGNAL_QUALITY);
    }
    // With the queue full, the event is dropped and logged. The callback must not block here,
    // since it would hold up the indications that follow.
    LTE_ind_cb(state->client, MCM_IND_DATA_CALL, &lost, sizeof lost);
    EXPECT_TRUE(log.contains("Failed to send notification "));
    // Drains the filler events so that the queue is free for the rest of the case.
    takeEvents();

    // Data registration: provider codes, the last-provider file, technology.
    mcm_reg_block_t registration{};
    registration.record.valid = 1;
    registration.record.radioTech = 4;
    registration.record.regState = 2;
    registration.details3gpp.valid = 1;
    registration.details3gpp.radioTech = 4;
    // The lengths of 4 and 3 take the terminating zero along with the digits.
    std::memcpy(registration.details3gpp.mcc, "425", 4);
    std::memcpy(registration.details3gpp.mnc, "07", 3);
    LTE_ind_cb(state->client, MCM_IND_DATA_REGISTRATION, &registration, sizeof registration);
    EXPECT_STREQ(shm->noDBParameters._providerMcc, "425");
    EXPECT_STREQ(shm->noDBParameters._providerMnc, "07");
    char mcc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "", mnc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "";
    ASSERT_EQ(vtldb_getLastProviderMccMnc(mcc, mnc), 0u);
    EXPECT_STREQ(mcc, "425");
    EXPECT_STREQ(mnc, "07");
    EXPECT_EQ(shm->noDBParameters._radioTechDetailed, 4u);

    // The SIM's presence.
    mcm_sim_status_ind_t sim{};
    sim.cardStateValid = 1;
    sim.cardState = MCM_CARD_STATE_PRESENT;
    LTE_ind_cb(state->client, MCM_IND_SIM_CARD_STATUS, &sim, sizeof sim);
    EXPECT_EQ(shm->noDBParameters._isSimCardAvailable, 1);
    sim.cardState = MCM_CARD_STATE_ABSENT;
    LTE_ind_cb(state->client, MCM_IND_SIM_CARD_STATUS, &sim, sizeof sim);
    EXPECT_EQ(shm->noDBParameters._isSimCardAvailable, 0);

    // Records shorter than their layout: only what came is read.
    sim.cardState = MCM_CARD_STATE_PRESENT;
    // Only the first 8 bytes are announced. The new card state lies beyond them and must not be
    // read, so the shared value stays at 0 from the step before, although the struct now says
    // present.
    LTE_ind_cb(state->client, MCM_IND_SIM_CARD_STATUS, &sim, 8);
    EXPECT_EQ(shm->noDBParameters._isSimCardAvailable, 0);
    LTE_ind_cb(state->client, MCM_IND_DATA_CALL, nullptr, 0);
    LTE_ind_cb(state->client, 0x777, nullptr, 0);
    EXPECT_TRUE(log.contains(" Notification [IN]: UNKNOWN INDICATION"));
}

// The texts of the indications' lines, in order, from the first line that
// ends with first.
std::vector<std::string> linesFrom(const vtllog::Capture &capture, const std::string &first, size_t count)
{
    std::vector<std::string> texts;
    for (const vtllog::CapturedLine &line : capture.lines()) {
        // Cuts off the logger's prefix at the first ": ". Later colons belong to the message and
        // stay, so a text such as "In PRL: Yes " is kept whole.
        const size_t colon = line.text.find(": ");
        const std::string text = colon == std::string::npos ? line.text : line.text.substr(colon + 2);
        // Lines are skipped until one equals first. After that each line is taken as it comes, up
        // to count, so a stray line in between shows up as a difference. An empty result means
        // that first was not logged.
        if (texts.empty() && text != first) {
            continue;
        }
        if (texts.size() < count) {
            texts.push_back(text);
        }
    }
    return texts;
}

TEST_F(Cellnetd, RegistrationDetailsAndTheEndReasonAreLoggedInTheirOwnWords)
{
    mcm_reg_block_t registration{};
    // Only the 3GPP2 part is marked valid. The other parts of the block are zero, so they should
    // add no lines of their own in between.
    registration.details3gpp2.valid = 1;
    std::memcpy(registration.details3gpp2.mcc, "310", 4);
    std::memcpy(registration.details3gpp2.mnc, "12", 3);
    registration.details3gpp2.inPrl = 1;
    registration.details3gpp2.concurrentService = 0;
    registration.details3gpp2.sid = 4001;
    registration.details3gpp2.nid = 12;
    registration.details3gpp2.bsid = 77;
    const struct {
        uint32_t indication;
        const char *banner;
    } cases[] = {{MCM_IND_VOICE_REGISTRATION, "Voice registration details for 3GPP2: "},
                 {MCM_IND_DATA_REGISTRATION, "Data registration details for 3GPP2: "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.banner);
        // Both indications log the same eleven lines apart from the banner, so each pass needs an
        // empty log.
        log.clear();
        LTE_ind_cb(state->client, c.indication, &registration, sizeof registration);
        const std::vector<std::string> expected = {c.banner,
                                                   "Base station ID 77",
                                                   "Concurrent services supported: No",
                                                   "In PRL: Yes ",
                                                   "CDMA network ID 12",
                                                   "CDMA system ID: 4001",
                                                   "inPRL = Yes",
                                                   "Concurrent services support: No",
                                                   "CDMA system ID = 4001",
                                                   "CDMA network ID = 12",
                                                   "Base station ID = 77"};
        EXPECT_EQ(linesFrom(log, c.banner, expected.size()), expected);
    }

    const struct {
        uint32_t type;
        const char *text;
    } reasons[] = {{0, "Unspecified"},         {3, "Call manager-defined"},    {6, "3GPP specification-defined"},
                   {7, "Point-to-Point protocol"}, {9, "IPV6"}};
    for (const auto &r : reasons) {
        SCOPED_TRACE(r.type);
        log.clear();
        mcm_data_call_ind_t ended{};
        ended.endReasonValid = 1;
        ended.endReasonType = r.type;
        // The code stays the same for every type, so between the cases only the line naming the
        // type may change.
        ended.endReasonCode = 36;
        LTE_ind_cb(state->client, MCM_IND_DATA_CALL, &ended, sizeof ended);
        EXPECT_EQ(linesFrom(log, "Data call end reason type:", 3),
                  (std::vector<std::string>{"Data call end reason type:", r.text, "Data Call end reason code: 36"}));
    }
}

// ---- APN options and contexts ------------------------------------------------------------------

TEST_F(Cellnetd, TheOperatorFileGivesAlternativesInFileOrder)
{
    const std::string file = boardenv::path(LTE_APN_FILE);
    ASSERT_TRUE(boardenv::makeFolders(file.substr(0, file.rfind('/')), 0755));
    // The fields are country, operator, APN, user name, password, MCC and MNC, and further fields
    // may follow. The temporary stream is destroyed at the end of the statement, so the file is
    // closed and complete before it is read.
    std::ofstream(file) << "Israel,Pelephone,sphone,,,425,03\n"
                           "Israel,Cellcom,internet.cellcom,user1,pass1,425,02\r\n"
                           "Israel,Partner,uinternet,,,425,01\n"
                           "Israel,Partner,second.apn,u2,p2,425,01,extra\n"
                           "Israel,Partner,third.apn,,,425,01\n"
                           "Israel,Golan,quote\"apn,,,425,08\n"
                           "Israel,Hot,last.apn,,,425,07";

    ApnOption options[3] = {};
    // Three rows match 425 and 01 but the limit is 2, so the third is left out and the full table
    // is logged. The array has a spare element beyond the limit passed in.
    EXPECT_EQ(LTE_getAltAPN("425", "01", options, 2), 2u);
    EXPECT_STREQ(options[0].apn, "uinternet");
    EXPECT_STREQ(options[0].userName, "");
    EXPECT_STREQ(options[1].apn, "second.apn");
    EXPECT_STREQ(options[1].password, "p2");
    EXPECT_TRUE(log.contains("apb table reach the maximum length"));
    EXPECT_TRUE(log.noneContains("p2]"));

    struct Case {
        const char *mnc;
        uint32_t count;
        const char *apn;
    } const cases[] = {
        {"03", 1, "sphone"},           // two empty fields in a row
        {"02", 1, "internet.cellcom"}, // a carriage return before the line feed
        {"07", 0, ""},                 // the last line has no line end: never matched
        {"08", 0, ""},                 // a quote would end the AT argument: skipped
        {"99", 0, ""},
    };
    for (const Case &c : cases) {
        // Zeroed for each case, so an APN that is expected to be empty cannot be left over from
        // the case before.
        ApnOption o[2] = {};
        EXPECT_EQ(LTE_getAltAPN("425", c.mnc, o, 2), c.count) << c.mnc;
        EXPECT_STREQ(o[0].apn, c.apn) << c.mnc;
    }

    // Option 0 is the configured APN, the file fills the other two.
    std::snprintf(shm->gprsApns.securityScenarioConfiguration.apn, APN_SIZE, "%s", "configured.apn");
    std::snprintf(shm->gprsApns.securityScenarioConfiguration.password, APN_PASSWORD_SIZE, "%s", "cfg-secret");
    // The operator file is searched by these provider codes, so they have to be in shared memory
    // before LTE_collectApnOptions runs. The copies include the terminator.
    std::memcpy(shm->noDBParameters._providerMcc, "425", 4);
    std::memcpy(shm->noDBParameters._providerMnc, "01", 3);
    LTE_collectApnOptions(config);
    ASSERT_EQ(config->optionCount, 3u);
    EXPECT_STREQ(config->options[0].apn, "configured.apn");
    EXPECT_STREQ(config->options[1].apn, "uinternet");
    EXPECT_STREQ(config->options[2].apn, "second.apn");

    // Its password reaches the modem, not the log.
    ASSERT_EQ(LTE_pdp_cfg(state, config), 0);
    // No user name was configured, so the command carries an empty one, but the password is sent
    // with it all the same.
    EXPECT_EQ(modem.countAt("AT#SGACT=1,1,\"\",\"cfg-secret\""), 1u);
    EXPECT_TRUE(log.noneContains("cfg-secret"));
}

TEST_F(Cellnetd, VolteAndSosContextsAreReprogrammedOnlyOnADifference)
{
    modem.onAt("AT+CGDCONT?",
               "+CGDCONT: 1,\"IP\",\"internet\"\r\n+CGDCONT: 2,\"IPV4V6\",\"ims\"\r\n+CGDCONT: 3,\"IPV4V6\",\"sos\""
               "\r\n\r\nOK");
    modem.onAt("AT#IMSPDPSET?", "#IMSPDPSET: ims\r\n\r\nOK");
    std::snprintf(shm->gprsApns.VoLTE.apn, APN_SIZE, "%s", "ims");
    std::snprintf(shm->gprsApns.SOS.apn, APN_SIZE, "%s", "sos");
    // False means that nothing was changed and true that a context was programmed. Here the
    // modem's contexts 2 and 3 already hold the configured names, so no command that writes one
    // may go out.
    EXPECT_FALSE(LTE_Set_Volte_APN(state, config));
    EXPECT_FALSE(LTE_Set_Sos_APN(state, config));
    EXPECT_EQ(modem.countAt("AT+CGDCONT=*"), 0u);
    EXPECT_EQ(modem.countAt("AT#IMSPDPSET=*"), 0u);

    std::snprintf(shm->gprsApns.VoLTE.apn, APN_SIZE, "%s", "ims.new");
    std::snprintf(shm->gprsApns.SOS.apn, APN_SIZE, "%s", "sos.new");
    EXPECT_TRUE(LTE_Set_Volte_APN(state, config));
    EXPECT_EQ(modem.countAt("AT+CGDCONT=2,\"IPV4V6\",\"ims.new\""), 1u);
    EXPECT_EQ(modem.countAt("AT#IMSPDPSET=\"ims.new\""), 1u);
    EXPECT_TRUE(LTE_Set_Sos_APN(state, config));
    EXPECT_EQ(modem.countAt("AT+CGDCONT=3,\"IPV4V6\",\"sos.new\""), 1u);

    // A changed context ends the general configuration with the APN-update
    // reboot, three times in a row at most.
    LTE_setTask(LTE_gen_cfg);
    EXPECT_EQ(LTE_gen_cfg(state, config), CELLNETD_ERR_VOLTE_UPDATE);
    // The scripted answer still lists the old names, so the contexts differ however often they are
    // written. At a count of 3 the step returns 0 and the chain goes on, which keeps such a modem
    // from rebooting the panel without end.
    LTE_setApnRebootCount(3);
    EXPECT_EQ(LTE_gen_cfg(state, config), 0);
    EXPECT_TRUE(log.contains("APN contexts still differ after 3 reboots"));
}

// ---- Command topic and watchdog ------------------------------------------------------------------

TEST_F(Cellnetd, TheCommandTableIsWellFormedAndTheClockTextIsChecked)
{
    EXPECT_TRUE(program::isWellFormed(cellnetd_commandTable()));
    struct Case {
        const char *text;
        bool valid;
    } const cases[] = {
        {"26/12/16,14:30:00+04", true},
        {"26/12/16,14:30:00-12", true},
        {"26/12/16,14:30:00+4", false},
        {"26/12/16 14:30:00+04", false},
        {"26/12/16,14:30:00+04\"", false},
        {"26/12/16,14:30:00+04;AT", false},
        {"", false},
    };
    for (const Case &c : cases) {
        // The whole text must fit the pattern, including a sign and two digits for the zone.
        // Anything left over after it is refused.
        EXPECT_EQ(LTE_isModemClockText(c.text), c.valid) << c.text;
    }
    // The text is placed between quotes in an AT command, so a quote inside it would end the
    // argument early and let the rest through as more parameters. It is refused before anything is
    // sent, which the count of 0 confirms.
    EXPECT_FALSE(UpdateTelitClock("26/12/16,14:30:00+04\",\"x"));
    EXPECT_EQ(modem.countAt("AT+CCLK=*"), 0u);
    EXPECT_TRUE(UpdateTelitClock("26/12/16,14:30:00+04"));
    EXPECT_EQ(modem.countAt("AT+CCLK=\"26/12/16,14:30:00+04\""), 1u);
}

// A record of the topic as the broker callback hands it over.
void deliver(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data)
{
    // Leaves 64 bytes for the header and names that the encoder puts around the data.
    std::vector<uint8_t> bytes(64 + data.size());
    const size_t size = vtl_encodePayload(bytes.data(), bytes.size(), "TEST", command, topicId, data.data(),
                                          static_cast<uint32_t>(data.size()));
    program::Received message{};
    // The record is encoded and then decoded again, so the handler gets the same kind of message
    // as from the broker and the data takes the same length checks.
    ASSERT_TRUE(program::decodeRecord(bytes.data(), size, vtl_getTopicName(topicId), message));
    cellnetd_onBrokerMessage(message);
}

TEST_F(Cellnetd, CommandsAndAlarmsBecomeSupervisorEvents)
{
    struct Case {
        uint16_t command;
        std::vector<uint32_t> events;
    } const cases[] = {
        {LTE_NET_CMD_SIGNAL_QUALITY, {SUPERVISOR_SIGNAL_QUALITY}},
        {LTE_NET_CMD_APN_CHANGED, {SUPERVISOR_VOLTE_APN}},
        {LTE_NET_CMD_UPDATE_VOLTE_STATUS, {SUPERVISOR_VOLTE_STATUS_AND_INI}},
        {LTE_NET_CMD_POSESA_TIME_CHECKED, {SUPERVISOR_NETWORK_TIME_OFF}},
        {LTE_NET_CMD_CHECK_BANNED_NETWORKS, {SUPERVISOR_BANNED_NETWORKS}},
        {LTE_NET_CMD_DISCONNECT, {SUPERVISOR_DEREGISTER}},
        {LTE_NET_CMD_SEEN_NETWORKS_PERIOD, {SUPERVISOR_SEEN_NETWORKS}},
        {1, {}},
        {15, {}},
    };
    for (const Case &c : cases) {
        deliver(TOPIC_LTE_NET_TOPIC, c.command, {});
        // Reading the events also empties the queue, so nothing carries over to the next command.
        // The commands 1 and 15 are expected to leave it empty.
        EXPECT_EQ(takeEvents(), c.events) << c.command;
    }
    // An alarm: on the panic partition INI follows; only while registered.
    struct Alarm {
        uint32_t partition, update;
        uint8_t registered;
        std::vector<uint32_t> events;
    } const alarms[] = {
        {7, 5, 1, {SUPERVISOR_VOLTE_STATUS_AND_INI}},
        {1, 5, 1, {SUPERVISOR_VOLTE_STATUS}},
        {7, 5, 0, {}},
        {7, 4, 1, {}},
    };
    for (const Alarm &a : alarms) {
        shm->noDBParameters._isCellularRegistered = a.registered;
        // The partition and the update are the first two of eight words, and the other six are
        // zero. The record is sent as 32 bytes.
        uint32_t words[8] = {a.partition, a.update};
        deliver(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1,
                std::vector<uint8_t>(reinterpret_cast<uint8_t *>(words), reinterpret_cast<uint8_t *>(words + 8)));
        EXPECT_EQ(takeEvents(), a.events) << a.partition << " " << a.update << " " << int(a.registered);
    }
    // The watchdog's commands carry a word: a short one is dropped.
    deliver(TOPIC_LTE_NET_TOPIC, LTE_NET_CMD_WATCHDOG_SUCCEEDED, {1, 0});
    // Checked before the complete record is delivered, because the log is not cleared in between.
    // Two bytes cannot hold the 32-bit word, so the handler must drop the record and not read past
    // its end.
    EXPECT_FALSE(log.contains("WD_Succeeded"));
    deliver(TOPIC_LTE_NET_TOPIC, LTE_NET_CMD_WATCHDOG_SUCCEEDED, {1, 0, 0, 0});
    EXPECT_TRUE(log.contains("WD_Succeeded: 1"));
}

// Holds both ends of a TCP connection to one local address, so the kernel's connection table lists
// it while the object lives. The constructor hands back the port, which the cases pass to the code
// that looks for it.
class Connection {
  public:
    Connection(const char *address, uint16_t &port)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t length = sizeof a;
        // The port is 0, so the kernel picks a free one and cases cannot collide on a fixed
        // number. getsockname then reads it back into the same struct, which serves as the target
        // for connect.
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The kernel completes the connection into the listener's backlog, so connect returns
        // before accept is called. That is why one thread can play both ends.
        ok_ = connect(client_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        server_ = accept(listener_, nullptr, nullptr);
    }
    ~Connection()
    {
        // A descriptor still at -1 just makes close fail, so a partly built object can be
        // destroyed as well.
        for (int fd : {client_, server_, listener_}) {
            close(fd);
        }
    }
    bool ok() const { return ok_ && server_ >= 0; }

  private:
    int listener_ = -1, client_ = -1, server_ = -1;
    bool ok_ = false;
};

TEST_F(Cellnetd, TheBackEndConnectionsInterfaceIsFound)
{
    uint16_t port = 0;
    {
        // The inner block closes the cellular connection before the one over wlan0 is made. The
        // search therefore gives 1 for a port on the cellular address, then 2 for a port on the
        // wlan0 address.
        Connection cellular(paneltest::netns::kAddress, port);
        ASSERT_TRUE(cellular.ok());
        EXPECT_EQ(get_netstat(port), 1);
    }
    ASSERT_EQ(paneltest::netns::bringUp("wlan0", "192.0.2.2", "255.255.255.0"), "");
    Connection wifi("192.0.2.2", port);
    ASSERT_TRUE(wifi.ok());
    EXPECT_EQ(get_netstat(port), 2);
    // Nothing is connected on the next port, and the answer is 0.
    EXPECT_EQ(get_netstat(static_cast<uint16_t>(port + 1)), 0);
    EXPECT_TRUE(log.contains("No connection found on port"));
}

TEST_F(Cellnetd, TheWatchdogAsksForAirplaneCyclesThenAFullReboot)
{
    shm->mainBroker.server_port = 1; // no connection at all
    cellnetd_watchdogFailure(0);
    EXPECT_TRUE(takeEvents().empty()); // the first failure only arms
    std::vector<uint32_t> decisions;
    for (int decision = 1; decision <= 7; ++decision) {
        // The wait grows by five minutes with every decision, from 5 minutes before the first to
        // 35 before the seventh.
        clock.advance(static_cast<uint64_t>(5 * decision) * 60 * 1000);
        cellnetd_watchdogFailure(1);
        const std::vector<uint32_t> events = takeEvents();
        // An ASSERT, because the next line reads events[0].
        ASSERT_EQ(events.size(), 1u) << decision;
        decisions.push_back(events[0]);
        // Within the window nothing more is decided.
        cellnetd_watchdogFailure(1);
        EXPECT_TRUE(takeEvents().empty()) << decision;
    }
    // Six airplane cycles come first, and the seventh decision is the full reboot.
    EXPECT_EQ(decisions, (std::vector<uint32_t>{13, 13, 13, 13, 13, 13, 12}));

    // A success returns the watchdog to its first state.
    cellnetd_watchdogReset(1);
    EXPECT_TRUE(log.contains("WD_Succeeded: 1"));
    cellnetd_watchdogFailure(0);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(Cellnetd, TheWatchdogLeavesAWorkingCellularLinkAndRespectsTheWiFiSetting)
{
    uint16_t port = 0;
    {
        Connection cellular(paneltest::netns::kAddress, port);
        ASSERT_TRUE(cellular.ok());
        shm->mainBroker.server_port = port;
        // Arms the watchdog. The second failure, five minutes later, would be the first decision,
        // but the back-end connection is found on the cellular link and no event is raised.
        cellnetd_watchdogFailure(0);
        clock.advance(5 * 60 * 1000);
        cellnetd_watchdogFailure(0);
        EXPECT_TRUE(takeEvents().empty());
        EXPECT_TRUE(log.contains("LTE connection active - no reboot or airplane mode needed"));
    }
    ASSERT_EQ(paneltest::netns::bringUp("wlan0", "192.0.2.2", "255.255.255.0"), "");
    Connection wifi("192.0.2.2", port);
    ASSERT_TRUE(wifi.ok());
    // The second Connection has stored a new port in the same variable, so the broker's port has
    // to be set again.
    shm->mainBroker.server_port = port;
    shm->cellular.cellular_ModemResetInErrorWhenWifiConnected = 0;
    cellnetd_watchdogFailure(0); // counters were reset: arms again
    EXPECT_TRUE(log.contains("total minutes = 5"));
    // Eight rounds go past the seventh, where the other case gets its full reboot. With this
    // setting at 0 and the connection on Wi-Fi, every decision remains an airplane cycle.
    for (int decision = 1; decision <= 8; ++decision) {
        clock.advance(static_cast<uint64_t>(5 * decision) * 60 * 1000);
        cellnetd_watchdogFailure(0);
        EXPECT_EQ(takeEvents(), (std::vector<uint32_t>{SUPERVISOR_WD_AIRPLANE})) << decision;
    }
    EXPECT_TRUE(log.contains("LTE_WD_REBOOT_DISABLED_BY_CONFIG"));
}

// ---- Communication-info system log ---------------------------------------------------------------

// The texts of the category-14 system events written so far.
std::vector<std::string> commInfoEvents(const vtllog::Capture &log)
{
    std::vector<std::string> out;
    for (const vtllog::CapturedLine &line : log.lines()) {
        // The kind, the level and the tag must all match, so an ordinary line that happens to
        // contain the tag is left out. The tag with its space is five characters long, hence the
        // offset below.
        const size_t at = line.text.find("[14] ");
        if (line.kind == VTLLOG_KIND_SYSTEM_EVENT && line.level == 14 && at != std::string::npos) {
            out.push_back(line.text.substr(at + 5));
        }
    }
    return out;
}

TEST_F(Cellnetd, TheCsCommandStartsConsultsAndEndsTheCommunicationInfoLog)
{
    // Before the module is initialised a consult is answered as a system message.
    handlePosesoCsCommands(0, 0);
    EXPECT_TRUE(eventSent(spy, "USM"));

    // An expiry of 0 means that the log is off, so the initialisation leaves it inactive.
    shm->controlPanelStatus.syslogCommInfoExpire_time = 0;
    ASSERT_EQ(vtldb_updateIMEI("356000000000001"), 0u);
    ASSERT_EQ(vtldb_updateIpAddress("10.1.2.3"), 0u);
    initCommInfoSyslog();
    EXPECT_TRUE(log.contains("Communication info syslog deactivated"));
    // Filled in while the log is off. The values are cached and appear in the report at the start:
    // DATA shows full service and LTE, while VOICE was given nothing and shows no data.
    mcm_reg_record_t data{};
    data.valid = 1;
    data.radioTech = 4;
    data.regState = 2;
    updateCommInfoSyslogData(&data);
    updateCommInfoSyslog(7);
    EXPECT_TRUE(commInfoEvents(log).empty()); // inactive: only cached

    spy.clear();
    // The first argument selects the action: 1 starts the log for the given number of minutes, 0
    // consults it and 2 ends it.
    handlePosesoCsCommands(1, 10);
    const std::vector<std::string> events = commInfoEvents(log);
    const std::vector<std::string> order = {"Modem IMEI [356000000000001]",
                                            "SIM CCID [89972010000000000017]",
                                            "SIM Service Center Number is [",
                                            "SIM Phone Number is [",
                                            "VOICE: Not registered or no data",
                                            "DATA: Registered full service",
                                            "VOICE: Radio Technology [No technology selected.]",
                                            "DATA: Radio Technology [RadioTech: LTE]",
                                            "VOICE: Cell ID 0 (3GPP system) ",
                                            "DATA: Cell ID 0 (3GPP system) ",
                                            "VOICE: Location area code (3GPP system) 0",
                                            "DATA: Location area code (3GPP system) 0",
                                            "MNC[",
                                            "Network interface IP: [10.1.2.3]",
                                            "volte active = 0"};
    // An ASSERT, so that the loop below cannot index past the end of a shorter list.
    ASSERT_EQ(events.size(), order.size()) << ::testing::PrintToString(events);
    for (size_t i = 0; i < order.size(); ++i) {
        // rfind with position 0 tries the start of the string alone, so this is a test for a
        // prefix. Entries that stop at an opening bracket leave their value open.
        EXPECT_EQ(events[i].rfind(order[i], 0), 0u) << i << ": " << events[i];
    }
    EXPECT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        return std::any_of(records.begin(), records.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/ALL" && r.command == 7 && r.data.empty();
        });
    }));
    EXPECT_TRUE(eventSent(spy, "CSL"));
    // The value 1 is taken, as it marks a log without an end. A timed start must therefore store
    // something greater.
    EXPECT_GT(shm->controlPanelStatus.syslogCommInfoExpire_time, 1);

    // While active: the IMEI at every report, the IP address only on change.
    log.clear();
    // Argument 0 reports the IMEI and 7 the IP address. The two calls with 0 give two lines, the
    // first call with 7 gives none because the address was already reported at the start, and the
    // second gives one after the change.
    updateCommInfoSyslog(0);
    updateCommInfoSyslog(0);
    updateCommInfoSyslog(7);
    ASSERT_EQ(vtldb_updateIpAddress("10.1.2.4"), 0u);
    updateCommInfoSyslog(7);
    EXPECT_EQ(commInfoEvents(log),
              (std::vector<std::string>{"Modem IMEI [356000000000001]", "Modem IMEI [356000000000001]",
                                        "Network interface IP: [10.1.2.4]"}));

    // A consult four minutes later: six minutes left.
    clock.advance(4 * 60 * 1000);
    handlePosesoCsCommands(0, 0);
    EXPECT_TRUE(log.contains("Remaininig duration in seconds = 360"));
    // After the end the stored time becomes 0 at the first check.
    clock.advance(7 * 60 * 1000);
    log.clear();
    updateCommInfoSyslog(0);
    EXPECT_TRUE(commInfoEvents(log).empty());
    EXPECT_EQ(shm->controlPanelStatus.syslogCommInfoExpire_time, 0);

    // 14400 minutes or more: permanent, consulted as 14400.
    handlePosesoCsCommands(1, 20000);
    // 20000 minutes is over the limit of 14400, so the marker 1 is stored in place of a time. A
    // consult then answers 14400 × 60 = 864000 seconds.
    EXPECT_EQ(shm->controlPanelStatus.syslogCommInfoExpire_time, 1);
    handlePosesoCsCommands(0, 0);
    EXPECT_TRUE(log.contains("Remaininig duration in seconds = 864000"));
    handlePosesoCsCommands(2, 0);
    EXPECT_EQ(shm->controlPanelStatus.syslogCommInfoExpire_time, 0);
}

// ---- Clock and time zone -------------------------------------------------------------------------

TEST_F(Cellnetd, TheModemsNetworkTimeSetsTheZoneAndTheClock)
{
    shm->localization.localization_automaticTimeZone = 1;
    std::snprintf(shm->localization.localization_timeZone, sizeof shm->localization.localization_timeZone, "%s",
                  "Europe/Madrid");
    const std::string zoneinfo = board.path("/data/timezone/zoneinfo");
    // Pyongyang and Tokyo are both nine hours ahead, so the first case also fixes which of two
    // equal zones is chosen. The files hold just the four letters that open a zone file, as the
    // case checks where the link points and not the content.
    for (const char *zone : {"Asia/Pyongyang", "Asia/Tokyo", "Europe/Helsinki", "Europe/Istanbul", "Europe/Madrid"}) {
        const std::string file = zoneinfo + "/" + zone;
        ASSERT_TRUE(boardenv::makeFolders(file.substr(0, file.rfind('/')), 0755));
        std::ofstream(file) << "TZif";
    }
    auto linked = [&] {
        char target[512] = "";
        // readlink does not add a terminator, so the string is built from the returned length. A
        // missing link gives an empty string, which the cases read as no zone applied. The 9 below
        // skips "zoneinfo/".
        const ssize_t n = readlink(board.path("/data/timezone/localtime").c_str(), target, sizeof target - 1);
        const std::string t = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        const size_t at = t.find("zoneinfo/");
        return at == std::string::npos ? t : t.substr(at + 9);
    };
    // Network times of this software's own years; the clock set is the
    // modem's local time less its zone.
    const int year = LTE_buildYear();
    auto text = [](int y, const char *rest) {
        char t[40];
        std::snprintf(t, sizeof t, "%02d/%s", y % 100, rest);
        return std::string(t);
    };
    // timegm reads these fields as UTC, so the result is the local time before the zone is taken
    // off. A zone counts quarter hours of 900 seconds: +36 takes off 32400 seconds, nine hours,
    // and 14:30 becomes 05:30 UTC.
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 14;
    local.tm_min = 30;
    const int64_t decemberSixteenth = timegm(&local);
    // kKept and kRejected both leave the clock alone. A rejected time is also logged as not
    // applied and changes no zone, whereas a kept one may still bring in the configured zone.
    enum Outcome { kSet, kKept, kRejected };
    struct Case {
        std::string time;
        const char *zone; // applied, or "" when none
        Outcome outcome;
        int quarters; // the zone of a clock set
    } const cases[] = {
        {text(year, "12/16,14:30:00+36,0"), "Asia/Pyongyang", kSet, 36},
        {text(year, "12/16,14:30:00+12,1"), "Europe/Helsinki", kSet, 12},
        {text(year, "12/16,14:30:00+12,0"), "Europe/Istanbul", kSet, 12},
        {"80/01/06,00:00:10+00,0", "Europe/Madrid", kKept, 0}, // no network time: the configured zone
        {text(year, "12/16,14:30:00+00,0"), "", kKept, 0},     // the panel's own offset: nothing changes
        // Times the network cannot mean: neither the zone nor the clock changes.
        {text(year, "13/16,14:30:00+12,0"), "", kRejected, 0},
        {text(year, "12/45,14:30:00+12,0"), "", kRejected, 0},
        {text(year, "04/31,14:30:00+12,0"), "", kRejected, 0},
        {text(year, "12/16,99:99:99+12,0"), "", kRejected, 0},
        {text(year, "12/16,14:30:00+99,0"), "", kRejected, 0},
        {text(year, "12/16,14:30:00-99,0"), "", kRejected, 0},
        {"00/12/16,14:30:00+12,0", "", kRejected, 0},
        {"99/12/16,14:30:00+12,0", "", kRejected, 0},
        {text(year - 1, "12/16,14:30:00+12,0"), "", kRejected, 0},
    };
    for (const Case &c : cases) {
        // Without the link, an unchanged zone shows as an empty string and cannot be confused with
        // one set by the case before.
        unlink(board.path("/data/timezone/localtime").c_str());
        log.clear();
        const int64_t before = clock.clock().realtime().tv_sec;
        modem.onAt("AT#CCLK?", "#CCLK: \"" + c.time + "\"\r\n\r\nOK", 1);
        LTE_set_date(state);
        EXPECT_EQ(linked(), c.zone) << c.time;
        EXPECT_EQ(clock.clock().realtime().tv_sec,
                  c.outcome == kSet ? decemberSixteenth - c.quarters * 900 : before)
            << c.time;
        EXPECT_EQ(log.contains("The network time [" + c.time + "] is not applied"), c.outcome == kRejected)
            << c.time;
        // Puts the clock back after a case that set it, so that every case starts from the same
        // time.
        clock.clock().setRealtime(timespec{before, 0});
    }
    EXPECT_EQ(LTE_zoneForOffset(36, false), std::string("Asia/Pyongyang"));
}

// ---- Banned and seen networks ---------------------------------------------------------------------

TEST_F(Cellnetd, BannedNetworksAreWrittenToAndRemovedFromTheSim)
{
    struct Code {
        const char *mccmnc;
        const char *bcd;
        bool valid;
    } const codes[] = {
        {"42501", "24F510", true}, {"310260", "130062", true}, {"4250", "FFFFFF", false}, {"42a01", "FFFFFF", false}};
    // The digits are swapped in pairs, and F fills the place of a missing third MNC digit: 425 and
    // 01 give 24, F5, 10, while 310 and 260 give 13, 00, 62. A code of the wrong length or with a
    // letter gives FFFFFF.
    for (const Code &c : codes) {
        char out[7];
        EXPECT_EQ(MccMncToBCD(c.mccmnc, out), c.valid) << c.mccmnc;
        EXPECT_STREQ(out, c.bcd) << c.mccmnc;
    }

    cellular_s &cell = shm->cellular;
    auto setList = [&](const char *list, int64_t expiry) {
        std::snprintf(cell.banned_networks_list, sizeof cell.banned_networks_list, "%s", list);
        cell.banned_networks_exparation_time = static_cast<uint32_t>(expiry);
    };
    const int64_t now = clock.clock().realtime().tv_sec;
    // The SIM's list takes 12 bytes, which is four networks of three bytes each or 24 hex digits.
    // FFFFFF marks a free place, so this answer is an empty list.
    modem.onAt("AT+CRSM=176,28539,0,0,12", "+CRSM: 144,0,\"FFFFFFFFFFFFFFFFFFFFFFFF\"\r\n\r\nOK");
    setList("42501", now + 3600);
    EXPECT_TRUE(LTE_UpdateBannedNetworks(state, config));
    EXPECT_EQ(modem.countAt("AT+CRSM=214,28539,0,0,12,\"24F510FFFFFFFFFFFFFFFFFF\""), 1u);

    // Five networks: four are written.
    setList("42501,42502,42503,42507,42508", now + 3600);
    EXPECT_TRUE(LTE_UpdateBannedNetworks(state, config));
    // The networks stand in the order of the configured list, and the fifth, 42508, has no place
    // left.
    EXPECT_EQ(modem.countAt("AT+CRSM=214,28539,0,0,12,\"24F51024F52024F53024F570\""), 1u);

    // The first monitoring pass finds the list missing and saves it again.
    setList("42501", now + 3600);
    modem.clearJournal();
    EXPECT_TRUE(LTE_CheckBannedNetworks(state, config));
    EXPECT_EQ(modem.countAt("AT+CRSM=214,*"), 1u);
    // The SIM now reports the configured network, so the check finds nothing missing and writes
    // nothing. This spares the SIM a write at every pass.
    modem.onAt("AT+CRSM=176,28539,0,0,12", "+CRSM: 144,0,\"24F510FFFFFFFFFFFFFFFFFF\"\r\n\r\nOK");
    modem.clearJournal();
    EXPECT_TRUE(LTE_CheckBannedNetworks(state, config));
    EXPECT_EQ(modem.countAt("AT+CRSM=214,*"), 0u);

    // An expiry of 0: removed from the SIM, the list cleared.
    setList("42501", 0);
    EXPECT_TRUE(LTE_UpdateBannedNetworks(state, config));
    EXPECT_EQ(modem.countAt("AT+CRSM=214,28539,0,0,12,\"FFFFFFFFFFFFFFFFFFFFFFFF\""), 1u);
    EXPECT_STREQ(cell.banned_networks_list, "");

    // Event 10 through command 9 reaches the same update.
    setList("", 0);
    // With the list empty and nothing left to remove, the update has no work, returns false and
    // says so in the log.
    EXPECT_FALSE(LTE_UpdateBannedNetworks(state, config));
    EXPECT_TRUE(log.contains("bannedNetworksList and bannedNetworksToRemoveList are empty. Nothing to update"));
}

TEST_F(Cellnetd, AScanOfFourteenNetworksIsReportedInTwoRecords)
{
    std::string answer = "+COPS: ";
    for (int i = 0; i < 14; ++i) {
        char group[64];
        std::snprintf(group, sizeof group, "%s(2,\"Op %d\",\"O%d\",\"425%02d\",%d)", i == 0 ? "" : ",", i, i, i,
                      i % 2 == 0 ? 7 : 2);
        answer += group;
    }
    // After the networks a scan answer lists the supported modes and formats, also in brackets.
    // They must not be counted as networks.
    answer += ",,(0-4),(0-2)\r\n\r\nOK";
    std::vector<std::string> records;
    EXPECT_EQ(LTE_parseSeenNetworks(answer.c_str(), [&](const char *r) { records.emplace_back(r); }), 2u);
    ASSERT_EQ(records.size(), 2u);
    // Each network takes seven characters: the technology digit, the five digits of its code and a
    // space. Eleven of them fill a record of 77, so 14 networks need two.
    EXPECT_EQ(records[0].size(), 77u);
    EXPECT_EQ(records[0].substr(0, 14), "742500 242501 ");
    EXPECT_EQ(records[1].substr(0, 21), "242511 742512 242513 ");
    // The second record holds the remaining three networks in 21 characters. It is padded with
    // spaces to the same 77, that is eight empty places of seven.
    EXPECT_EQ(records[1].substr(21), std::string(56, ' '));
    EXPECT_EQ(LTE_parseSeenNetworks("+COPS: ,,(0-4)", [&](const char *) {}), 0u);

    modem.onAt("AT+COPS=?", answer);
    spy.clear();
    EXPECT_TRUE(LTE_scan_cellular_networks(state));
    // Waits until the count is exactly 2, one message for each record that the parser produced
    // above.
    EXPECT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return std::count_if(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
                   return r.topic == "Process/MSME" && r.dataText().find("SMI") != std::string::npos;
               }) == 2;
    }));
}

} // namespace
