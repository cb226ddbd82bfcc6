/*
 * The messenger: every monitoring event leaves the panel through it, every
 * remote command enters through it.
 *
 * Threads: the broker callback (intake, delivery reports, the answers of the
 * synchronous waits), the event thread (reader of the event queue: grouping,
 * communication method, station frames) and the command thread (reader of
 * the command queue: remote commands). The timer expiries only queue
 * messages. The two queues are the only hand-over between the threads.
 */
#ifndef MESSENGER_H
#define MESSENGER_H

#include "common_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "program_frame.h"
#include "security_vtl.h"
#include "shmem.h"

#include <cstddef>
#include <cstdint>
#include <mqueue.h>
#include <string>

/* ---- Process and intake (messenger_task.cpp) ------------------------------ */

extern char MOD_NAME[MOD_NAME_SIZE];

/* Fixed senders. */
#define MESSENGER_SENDER_DIAL_MANAGER "MSNGR"
#define MESSENGER_SENDER_REQUEST "messenger"
#define MESSENGER_SENDER_CFG "UNDEF"

/* Commands on "Process/MSME". */
enum {
    MSME_CMD_POSESE_EVENT = 0,
    MSME_CMD_POSESO_COMMAND = 1,
    MSME_CMD_DELIVERY_REPORT = 2,
    MSME_CMD_COMM_METHOD = 3,
};

/* Event queue "/messengerPoseseHandler". */
#define MESSENGER_EVENT_QUEUE "/messengerPoseseHandler"
#define MESSENGER_EVENT_QUEUE_DEPTH 128
#define MESSENGER_EVENT_DATA_SIZE 384
#define MESSENGER_EVENT_MESSAGE_SIZE 388
/* Types of its messages. */
enum {
    MESSENGER_MSG_EVENT = 0,
    MESSENGER_MSG_FLUSH = 1,
    MESSENGER_MSG_PAUSE = 2,
    MESSENGER_MSG_COMM_METHOD = 3,
    MESSENGER_MSG_ITS_EXPIRED = 4,
    MESSENGER_MSG_TYPES = 5,
};
/* The queue priority of flush, pause and timer messages: above every event. */
#define MESSENGER_PRIORITY_CONTROL 28u
#define MESSENGER_PRIORITY_MAX_EVENT 27u
/* An event record of 380 bytes or more is no event. */
#define MESSENGER_MAX_RECORD_LENGTH 380u
/* Longest group of event texts in one frame (each text + its "#" or "/"). */
#define MESSENGER_MAX_GROUP_TEXT 108u

struct MessengerEventMessage {
    uint32_t type;
    uint8_t data[MESSENGER_EVENT_DATA_SIZE];
};
static_assert(sizeof(MessengerEventMessage) == MESSENGER_EVENT_MESSAGE_SIZE, "event message is 388 bytes");

/* Command queue "/messengerPosesoHandler". */
#define MESSENGER_COMMAND_QUEUE "/messengerPosesoHandler"
#define MESSENGER_COMMAND_QUEUE_DEPTH 10
#define MESSENGER_COMMAND_RECORD_SIZE 256u
#define MESSENGER_COMMAND_MESSAGE_SIZE 264

struct MessengerCommandMessage {
    uint32_t type; /* always 0 */
    uint8_t command[MESSENGER_COMMAND_RECORD_SIZE];
    uint16_t length;
    uint8_t reserved[2];
};
static_assert(sizeof(MessengerCommandMessage) == MESSENGER_COMMAND_MESSAGE_SIZE, "command message is 264 bytes");

/* The whole program: start-up, then it runs until stopped. */
int messenger_main(int argc, char **argv);

/* Broker messages, one at a time, in the callback thread. */
void MESSENGER_onMessage(const program::Received &message);
int MESSENGER_mqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message);

/* 1 when the message was queued, 0 otherwise (logged; a refused event is
 * reported as lost). */
int MESSENGER_Send2eventHandler(uint32_t type, const void *data, uint32_t length, uint32_t priority);
/* Logs an event record that will never reach the station and writes it as
 * the system event "POSESE: Lost [ code ] Reason [ why ]". */
void MESSENGER_ReportLostEvent(const void *record, uint32_t length, const char *why);
int MESSENGER_Send2PosesoEventHandler(uint32_t type, const void *data, uint32_t length, uint32_t priority,
                                      uint32_t timeoutSeconds);

/* Publishes a common record on a topic by id: 0 or the broker library's code. */
int MESSENGER_Publish(uint32_t topic, const char *sender, uint16_t command, const void *data, uint32_t length);
/* The three-letter event code at code is name. */
bool MESSENGER_isCode(const char *code, const char *name);
/* Three decimal digits; false when one is not a digit. */
bool MESSENGER_ThreeDigits(const char *digits, uint32_t &value);

/* The group offset of a two-letter device code, -1 for an unknown one. */
int DevPosesoIdentificator2DevEntry(const char *code);

/* Event intake of one record ("Process/MSME" command 0). */
void MESSENGER_EventIntake(const uint8_t *data, uint32_t length);
/* The time an event was taken (PoseseEvent::takenAt, stamped by the program
 * that built it, else by the messenger when it took it): a kept or refused
 * event is sent later with its own time, in its frame's date and its time
 * status. */
inline uint32_t MESSENGER_TakenAt(const PoseseEvent &record)
{
    return record.takenAt;
}
/* Stamps the time of taking and the time status as of that time. */
void MESSENGER_StampTaken(PoseseEvent &record, time_t now);
/* Intake's stamp: a record stamped by its program (POSESE_HasStamp) keeps
 * its time and time status (made distinct from an equal event's within a
 * minute of it); any other is stamped now when clockSet, else carries no
 * time (takenAt 0) until the event thread takes it. */
void MESSENGER_StampAtIntake(PoseseEvent &record, time_t now, bool clockSet);

/* The queues and threads (each 0 on success). Stop ends both threads and
 * closes the queues (program stop and tests). */
int MESSENGER_InitPoseseHandler();
int MESSENGER_InitPosesoHandler();
/* reportLost (a program stop): what is still queued, grouped or kept is
 * written as lost ("stopped") first. */
void MESSENGER_StopHandlers(bool reportLost = false);
/* The queues alone, without their threads (tests read them directly). */
bool MESSENGER_OpenEventQueue();
bool MESSENGER_OpenCommandQueue();
mqd_t MESSENGER_eventQueue();
mqd_t MESSENGER_commandQueue();

/* The wait of a remote arm or disarm on security's state change. */
struct MessengerSecuritySynch {
    uint32_t expectedPartition; /* MESSENGER_NO_PARTITION: nobody waits */
    bool answered;
    Sec_mqtt_output_msg reply;
};
#define MESSENGER_NO_PARTITION 0xFFFFFFFFu
/* Under the wait object's lock. */
void MESSENGER_SecurityWaitBegin(uint32_t partition);
bool MESSENGER_SecurityWaitFor(uint32_t timeoutMs, Sec_mqtt_output_msg &reply);
void MESSENGER_SecurityWaitEnd();
void MESSENGER_HandleSecurityState(const uint8_t *data, uint32_t length);

/* ---- Event thread, grouping, communication method (messenger_posese_handler.cpp) */

struct MessengerGroupKey {
    uint32_t dialSequence;
    uint32_t comFaultClass;
    uint16_t session;
    uint8_t dialerList[8];
};

#define MESSENGER_GROUP_EVENTS 10
struct MessengerEventText {
    char text[MESSENGER_MAX_RECORD_LENGTH];
    uint16_t length;
    uint8_t priority; /* of its record: a refused event is re-sent with it */
    uint32_t takenAt; /* board seconds the messenger took it; 0: not known */
};
struct MessengerAccGroup {
    uint16_t totalLength;
    uint16_t count;
    MessengerEventText events[MESSENGER_GROUP_EVENTS];
};

void *MESSENGER_event_handler(void *);
/* One message of the event queue as the event thread handles it. */
void MESSENGER_HandleEventMessage(const MessengerEventMessage &message, size_t size);
/* The timer expiries: each queues its message (type 1 or 4). */
void MESSENGER_GroupTimerExpired();
void MESSENGER_ItsTimerExpired();
bool MESSENGER_CreateTimers();
void MESSENGER_DestroyTimers();
/* The time status of an event code after de-duplication, as of the time
 * the event was taken (board seconds). */
uint32_t MESSENGER_updateTimeStatusTable(const char *code, uint32_t timeStatus, time_t takenAt);
void MESSENGER_resetTimeStatusTable();
bool changeCommunicationMethod(uint8_t method);
void handleCommunicationMethodITSTimeout();
/* Seconds of installer test. */
#define MESSENGER_ITS_SECONDS 7200
/* Writes each event of the group not yet framed as lost (after the event
 * thread ended); how many. */
size_t MESSENGER_ReportGroupAsLost(const char *why);
/* Forget the group and the last event (tests). */
void MESSENGER_resetEventThreadState();

/* ---- Station envelope (posesa.cpp) ----------------------------------------- */

#define POSESA_HEADER_LENGTH 39
#define POSESA_FOOTER_LENGTH 5
#define DIAL_MANAGER_HEAD_SIZE 36
#define DIAL_MANAGER_CMD_SEND 0
#define DIAL_MANAGER_CMD_FLUSH 8
/* Largest frame: header, an account of 8, the group's texts, footer. */
#define POSESA_MAX_FRAME (POSESA_HEADER_LENGTH + 8 + MESSENGER_MAX_GROUP_TEXT + POSESA_FOOTER_LENGTH)
#define POSESA_CHECKSUM_MASK_FILE "/data/vtl/etc/posesa.conf"
#define POSESA_CHECKSUM_MASK_NAME "checksum_mask"

char POSESA_ConvertAck(uint32_t ack);
char POSESA_ConvertProtocolType(uint32_t type);
void OSAL_num2hexstr(uint32_t value, char *out, uint32_t n);
void OSAL_num2decstr(uint32_t value, char *out, uint32_t n);
/* The account as the frame carries it (4 to 8 characters, NUL-terminated);
 * its length. */
uint32_t MESSENGER_FormatAccount(const char *account, char out[9]);
/* 8 upper-case hex digits from the SIM number. */
void MESSENGER_PanelIdentifier(const char *simNumber, char out[9]);
uint16_t POSESA_CalculateCRC(const char *text, size_t length);
/* The checksum mask: read once from its settings file (never logged). */
void POSESA_LoadChecksumMask();
void POSESA_SetChecksumMask(const uint8_t mask[8]);
uint32_t MESSENGER_BuildPosesaFooter(char *frame, uint32_t length);
/* The frame of a group into out (at most limit bytes); its length, 0 when
 * the shared state cannot be read or the frame does not fit. Empties the
 * group. */
uint32_t MESSENGER_BuildPosesa(char *out, uint32_t limit, MessengerAccGroup &group, uint32_t session);
/* message: DIAL_MANAGER_HEAD_SIZE bytes of head, then the frame. false when
 * it could not be published (written as a lost frame). */
bool MESSENGER_SendPoseseMessageToDialManager(uint8_t *message, uint32_t frameLength, const PoseseEvent *record);
/* A copy of an event text with the data of secret-carrying events masked. */
void MESSENGER_MaskSecretEvent(char *text, size_t length);
/* The same over every event of a frame (after the first "#"). */
void MESSENGER_MaskSecretFrame(char *frame, size_t length);
void MESSENGER_resetDialManagerCounter();

/* The events of a frame's content, from the first "#": each call gives the
 * next event [start, end). false at the footer, or at a malformed event,
 * which ends the walk (its reason logged once when logErrors). */
class PoseseEventWalker {
  public:
    PoseseEventWalker(const char *content, size_t length);
    bool next(size_t &start, size_t &end, bool logErrors = true);
    bool failed() const { return !error_.empty(); }

  private:
    const char *content_;
    size_t length_;
    size_t next_ = 0;
    bool done_ = false;
    bool reported_ = false;
    std::string error_;
};

/* ---- Delivery reports and fault recovery (messenger_tfc.cpp) ---------------- */

struct MessengerDeliveryReport {
    uint32_t session;
    uint32_t dialSequence;
    uint32_t contentLength;
    uint32_t ack;
    uint32_t comFaultClass;
};
static_assert(sizeof(MessengerDeliveryReport) == 20, "delivery report head is 20 bytes");
#define MESSENGER_REPORT_MAX_CONTENT 160u
#define MESSENGER_DIAL_SEQUENCES 3
#define MESSENGER_CLASSES 5
#define MESSENGER_TFC_MAX_MINUTES 99999u

void MESSENGER_HandleDeliveryReport(const uint8_t *data, uint32_t length);
/* An event whose dial sequence is in fault (intake step 5). */
void MESSENGER_HandleEventDuringFault(const PoseseEvent &record, uint32_t length);
bool MESSENGER_isComFault(uint32_t dialSequence);
/* The ledger of frames handed to the dial manager (event thread): each event
 * of a frame is noted before the frame leaves, and forgotten when it could
 * not leave. A refusal or our own flush keeps what is not answered. */
void MESSENGER_NoteHandedOver(const PoseseEvent &record);
void MESSENGER_ForgetHandedOver(const PoseseEvent &record);
/* Writes every event still kept through a fault as lost with a reason and
 * forgets it; how many. */
size_t MESSENGER_ReportKeptAsLost(const char *why);
void MESSENGER_FlushQueue(uint32_t dialSequence);
uint32_t get_time_in_min();
void MESSENGER_resetFaultState();
const char *MESSENGER_DialSequenceName(uint32_t sequence);
const char *MESSENGER_ClassName(uint32_t comFaultClass);
/* The TLB device of an event text, -1 when none (or unmapped key fob: -2). */
int MESSENGER_TlbDevice(const char *text, size_t length);

/* ---- Remote-command dispatch (messenger_poseso_handler.cpp) ----------------- */

struct PosesoResult {
    uint32_t status;
    uint16_t session;
    uint8_t detail;
};

enum {
    POSESO_STATUS_DONE = 0,
    POSESO_STATUS_UNKNOWN = 2,
    POSESO_STATUS_INVALID_ARGUMENTS = 16,
    POSESO_STATUS_FAILED = 17,
    POSESO_STATUS_REFUSED = 19,
    POSESO_STATUS_OWN_ANSWER = 21,
};

using PosesoHandler = void (*)(PosesoResult &result, const char *arguments, uint32_t source, const char *origin,
                               uint16_t session);
struct PosesoCommandRow {
    char code[2];
    uint8_t zero[2];
    PosesoHandler handler; /* every row has one; a null one is answered as not supported */
};
extern const PosesoCommandRow POSESO_CMD_TBL[];
extern const size_t POSESO_CMD_TBL_SIZE;
#define POSESO_CMD_COUNT 130

void *MESSENGER_poseso_event_handler(void *);
/* One queued command as the command thread runs it. */
void MESSENGER_RunCommandMessage(const MessengerCommandMessage &message);
void operate_poseso(PosesoResult &result, uint32_t source, const char *origin, char first, char second,
                    const char *arguments, uint32_t argumentLength, uint16_t session);
int handleDDOSAttack(char first, char second);
void MESSENGER_resetFloodGuard();
void sendNonConcatenatedUSM(uint16_t session);
/* The session a handler runs with: 4095 for DTMF and for sessions above 4095. */
uint16_t MESSENGER_HandlerSession(uint32_t source, uint16_t session);
/* A command the queue could not take: answered as refused. */
void MESSENGER_AnswerLostCommand(const uint8_t *data, uint32_t length);
/* The indication (98, 99) on the panel for a DTMF command. */
void MESSENGER_SendIndication(uint16_t state);
/* "Process/UPKEEPD" command 142 {reason, action}, sender "UNDEF". */
bool MESSENGER_SendCfgChangeNotice(uint32_t reason, uint32_t action);
const char *MESSENGER_SourceName(uint32_t source);

/* ---- Configuration commands (messenger_poseso_config.cpp, _panel.cpp) ----- */

namespace poseso {

/* Family starts of the device rows: a device number n of a family is the row
 * of global id start + n, n from 1 to the family's last number. */
constexpr int kDetectors = RFDETECTORS_GLOBAL_ID_OFFSET;
constexpr int kTagReaders = TAGREADERS_GLOBAL_ID_OFFSET;
constexpr int kRfInputs = RFINPUTS_GLOBAL_ID_OFFSET;
constexpr int kRfOutputs = RFOUTPUTS_GLOBAL_ID_OFFSET;
constexpr int kLastDetector = MAX_RF_DETECTORS_DEVICES;
constexpr int kLastTagReader = MAX_TAG_READERS_DEVICES;
constexpr int kLastRfInput = MAX_RF_INPUTS_DEVICES;
constexpr int kLastRfOutput = MAX_RF_OUTPUTS_DEVICES; /* the locks */
/* The configuration request that has a device apply its stored settings. */
constexpr uint32_t kApplyConfiguration = 16;

/* The shared area; without it "SHARED MEMORY ACCESS FAILED" (or failure) is
 * logged and nullptr returned. */
const shared_memory_s *area(const char *failure = "SHARED MEMORY ACCESS FAILED");
/* The same for a handler: without the area its status becomes 17. */
const shared_memory_s *area(PosesoResult &result, const char *failure = "SHARED MEMORY ACCESS FAILED");
/* The device row of number in a family; nullptr past the last row. */
const Devices_s *row(const shared_memory_s *shm, int start, int number);
/* Learned: state 1 or 2; active: state 1. */
bool learned(const Devices_s *row);
bool active(const Devices_s *row);
bool isType(const Devices_s *row, uint32_t type);
/* A decimal field of the arguments, read as the station's fields are read
 * (vtlutils_StringToNum: letters count as digits of 10 and more). */
uint32_t field(const char *arguments, int at, int width);
/* "Process/DEVICE_MANAGER" command 19 (one device) or 20 (every device of the
 * type) with S_Periphd_ConfigCmd_tag: true when published. */
bool configRequest(uint16_t command, uint32_t request, uint32_t deviceType, uint8_t number,
                   const char *sender = nullptr);
/* A record to periphd ("Process/DEVICE_MANAGER"): true when published. */
bool toPeriphd(uint16_t command, const void *data, uint32_t length, const char *sender = nullptr);
/* The configuration-change notice {1 (remote command), 2 (time and CFU)}. */
void notifyChange();
/* The command came from a caller on the voice line. */
bool isDtmf(uint32_t source);
/* The length characters of a station argument are all decimal digits, or
 * all hexadecimal digits (either case). */
bool allDigits(const char *text, size_t length);
bool allHex(const char *text, size_t length);
/* A fixed-width text field up to its first NUL, trailing blanks removed. */
std::string trimmedText(const char *text, size_t length);
/* The good or bad beep for a DTMF command by its final status (0 and 21 are
 * success); nothing for another source. */
void dtmfAck(uint32_t source, uint32_t status);
/* A handler's last step decides its answer: status 0 when it worked,
 * otherwise failStatus and the failure line (level 70000). */
void answerOutcome(PosesoResult &result, bool worked, const char *failure, uint32_t failStatus = POSESO_STATUS_REFUSED);
/* The answer of a command that ends in one publish and logs it by its two
 * letters: rc 0 answers 0 and logs "<code> command is translated and
 * published with rc 0" (30000) unless quiet; another rc answers 19 and logs
 * "<code> command is failed to be published, rc <rc>" at failureLevel. A
 * command without a code logs " published with rc %d" and " failed to be
 * published, rc %d". */
enum class SuccessLine { Logged, Quiet };
void answerPublished(PosesoResult &result, int rc, const char *code, int failureLevel = VTLLOG_LEVEL_ERROR,
                     SuccessLine success = SuccessLine::Logged);
/* The USM answer with status 0, sent by the handler itself. */
void answerDone(uint16_t session);
/* The same, then 200 ms before the handler's own event. */
void answerThenPause(uint16_t session);

} // namespace poseso

/* The handlers of the remote commands (rows of POSESO_CMD_TBL). Every
 * handler has the row's signature, whether it reads each argument or not. */
#define POSESO_HANDLER(name)                                                                                           \
    void name(PosesoResult &result, [[maybe_unused]] const char *arguments, [[maybe_unused]] uint32_t source,          \
              [[maybe_unused]] const char *origin, [[maybe_unused]] uint16_t session)
POSESO_HANDLER(POSESO_CMD_Z9_CONFIGURATION_REQUEST);
POSESO_HANDLER(POSESO_CMD_CONFIG_TRUX_SENSITIVITY);
POSESO_HANDLER(POSESO_CMD_CONFIG_MAGNET_MSG);
POSESO_HANDLER(POSESO_CMD_CONFIG_QMVE);
POSESO_HANDLER(POSESO_CMD_LED_CONFIGURATION);
POSESO_HANDLER(POSESO_CMD_PERIMITER_DETECTOR_FLASH_ENABLE);
POSESO_HANDLER(POSESO_CMD_JY5_CONFIGURATION_REQUEST);
POSESO_HANDLER(POSESO_CMD_CONFIG_JY_MSG);
POSESO_HANDLER(POSESO_CMD_LOCK_CONFIGURATION_REQUEST);
POSESO_HANDLER(POSESO_CMD_LINK_DEVICES_REQUEST);
POSESO_HANDLER(POSESO_CMD_CONFIG_LQ5_ENTRY_BEEPS);
POSESO_HANDLER(POSESO_CMD_FOG_GENERATOR_ENABLE_DISABLE);
POSESO_HANDLER(POSESO_CMD_CONFIG_FOG_GENARATOR_WIRED_INPUT);
POSESO_HANDLER(POSESO_CMD_CONFIG_FOG_GENERATION_PHOTO_TIME);
POSESO_HANDLER(POSESO_CMD_FOG_JY_MASKING_WINDOW);
POSESO_HANDLER(POSESO_CMD_BYPASS_ZONE);
POSESO_HANDLER(POSESO_CMD_UNBYPASS_ZONE);
POSESO_HANDLER(POSESO_CMD_CONFIG_INACTIVITY_TIME_WINDOW);
POSESO_HANDLER(POSESO_CMD_INACTIVITY_STATUS);
POSESO_HANDLER(POSESO_CMD_CONFIG_SUPERVISORY_LOSS);
POSESO_HANDLER(POSESO_CMD_CONFIG_CP_TAMPERS);
POSESO_HANDLER(POSESO_CMD_CONFIG_DELAY_INFORMATION);
POSESO_HANDLER(POSESO_CMD_PROGRAM_SCENARIO);
POSESO_HANDLER(POSESO_CMD_PANEL_STATUS_INFORMATION);
POSESO_HANDLER(POSESO_CMD_SIRENS_STOP);
POSESO_HANDLER(POSESO_CMD_CALL_SD);
POSESO_HANDLER(POSESO_CMD_CALL_BUTTON);
POSESO_HANDLER(POSESO_CMD_SET_GSM_LED_STATUS);
POSESO_HANDLER(POSESO_CMD_VOICE_DISCONNECT);
POSESO_HANDLER(POSESO_CMD_GET_SET_SERIAL_NUMBER);
POSESO_HANDLER(POSESO_CMD_CONFIGURATION_UPDATE_REQUEST);
POSESO_HANDLER(POSESO_CMD_END_OF_INSTALL);
POSESO_HANDLER(POSESO_CMD_GET_ENTRY_COUNT);
POSESO_HANDLER(POSESO_CMD_JY5_GET_SMOKE_LEVEL);
POSESO_HANDLER(POSESO_CMD_JY5_SOUND_TEST_REQUEST);
POSESO_HANDLER(POSESO_CMD_START_BIT_REQUEST);
POSESO_HANDLER(POSESO_CMD_LID_TEST_REQUEST);
POSESO_HANDLER(POSESO_CMD_QMVEP_DELETE_CONTENT_REQUEST);
POSESO_HANDLER(POSESO_CMD_QMVEP_ENABLE_WALK_TEST);
POSESO_HANDLER(POSESO_CMD_ZURK_SHUTTER_STATUS);
POSESO_HANDLER(POSESO_CMD_AUTO_CALIBRATION_REQUEST);
POSESO_HANDLER(POSESO_CMD_FOG_TEST);
POSESO_HANDLER(POSESO_CMD_FOG_GENERATION_START);
POSESO_HANDLER(POSESO_CMD_CALIBRATION_START);
POSESO_HANDLER(POSESO_CMD_GET_FREQUENCY_VALUE);
POSESO_HANDLER(POSESO_CMD_PERIPHERAL_QUALITY_REPORT);
POSESO_HANDLER(POSESO_CMD_PROGRAM_KEY_BUTTON);
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM);
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_CPA_REQUEST);
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_USER_REQUEST);
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_ROUND_USER_REQUEST);
POSESO_HANDLER(POSESO_CMD_SEND_MULTIPLE_VIDEO_USER_REQUEST);
POSESO_HANDLER(POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUEST);
POSESO_HANDLER(POSESO_CMD_COMM_MQTT_SYSLOG);
POSESO_HANDLER(POSESO_CMD_COMM_ENTRIES_SYSLOG);
POSESO_HANDLER(POSESO_CMD_GET_PANEL_LOG_FILE);
POSESO_HANDLER(POSESO_CMD_PROGRAM_GET_CONFIG_FILE);
POSESO_HANDLER(POSESO_CMD_JY5_GET_DEVICE_LOGS);
POSESO_HANDLER(POSESO_CMD_PROGRAM_RSU_SERVER_PARAMETERS);
POSESO_HANDLER(POSESO_CMD_SET_QNB_LOG_FILE_CONFIG);
POSESO_HANDLER(POSESO_CMD_CONFIG_CERT_PARAMS);
POSESO_HANDLER(POSESO_CMD_SEND_CERT_DOWNLOAD);
POSESO_HANDLER(POSESO_CMD_COMM_METHOD_INFO);
POSESO_HANDLER(POSESO_CMD_GET_PLASTIC_REVISION);
POSESO_HANDLER(POSESO_CMD_PRODUCTION_RECORD);
POSESO_HANDLER(POSESO_CMD_INVENTORY);
POSESO_HANDLER(POSESO_CMD_INITIALISATION_REPORT);
POSESO_HANDLER(POSESO_CMD_VOICE_WINDOW_INFO);
POSESO_HANDLER(POSESO_CMD_CONSULT_STATION_STATE);
POSESO_HANDLER(POSESO_CMD_CFG_BLUETOOTH_PARAMETERS);
POSESO_HANDLER(POSESO_CMD_VOICE_CODEC_MODE);
POSESO_HANDLER(POSESO_CMD_GET_MIREL_INFO);
POSESO_HANDLER(POSESO_CMD_RESET_SYSTEM);
POSESO_HANDLER(POSESO_CMD_CONSULT_TECHNICAL_INFORMATION);
POSESO_HANDLER(POSESO_CMD_EDIT_CP_DIALERS);
POSESO_HANDLER(POSESO_CMD_CONFIG_MQTT_INTERFACE);
POSESO_HANDLER(POSESO_CMD_SET_PANEL_LED_STATUS);
POSESO_HANDLER(POSESO_CMD_SIGFOX_ID);
POSESO_HANDLER(POSESO_CMD_SIGFOX_COMM);
POSESO_HANDLER(POSESO_CMD_PROVIDER_LOCK_ACTIVATION);
POSESO_HANDLER(POSESO_CMD_PARAMETER_NETWORK_BANNED);
POSESO_HANDLER(POSESO_CMD_CONFIG_INACTIVITY_CHIME_DEVICE);
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM_DTMF);
POSESO_HANDLER(POSESO_CMD_SEND_FAILED_VIDEO_ALARM_OR_PRE_ALARM);
POSESO_HANDLER(POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES);
POSESO_HANDLER(POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES_AND_TAKE);
POSESO_HANDLER(POSESO_CMD_COMMUNICATION_METHOD);
POSESO_HANDLER(POSESO_CMD_CODE_FOR_CHANGE_STATUS_OF_TRANSMISSION_OF_NTS_TO_TEST);
POSESO_HANDLER(POSESO_CMD_CONFIG_INCOMING_PHONE);
POSESO_HANDLER(POSESO_CMD_CONFIG_OUTGOING_PHONE);
POSESO_HANDLER(POSESO_CMD_SIM_NUMBER);
POSESO_HANDLER(POSESO_CMD_CONFIG_PERIODIC_MESSAGE);
POSESO_HANDLER(POSESO_CMD_CONFIG_PERIODIC_ITR_MSG);
POSESO_HANDLER(POSESO_CMD_PROGRAM_COMM_STATUS_PERIODIC_MSG);
POSESO_HANDLER(POSESO_CMD_CONFIG_VALUE_RPLMN);
POSESO_HANDLER(POSESO_CMD_MODEM_SCANNING);
POSESO_HANDLER(POSESO_CMD_PROGRAM_GSM_JAMMING_DETECTION);
POSESO_HANDLER(POSESO_CMD_SET_APNS);
POSESO_HANDLER(POSESO_CMD_PROGRAM_PERIODIC_PING_PERIODICITY);
POSESO_HANDLER(POSESO_CMD_PROGRAM_HOME_ROUTER);
POSESO_HANDLER(POSESO_CMD_MAIN_PBROKER_CONNECT_PARAMETERS);
POSESO_HANDLER(POSESO_CMD_MAIN_PBROKER_AUTH_PARAMETERS);
POSESO_HANDLER(POSESO_CMD_MAIN_PBROKER_UPDATE_TOPIC);
POSESO_HANDLER(POSESO_CMD_SET_MQTT_CYCLE_PERMANENT);
POSESO_HANDLER(POSESO_CMD_SIGFOX_ENABLE);
POSESO_HANDLER(POSESO_CMD_SIGFOX_KEEP_ALIVE_PERIOD);
POSESO_HANDLER(POSESO_CMD_PROGRAM_RSU_FILE_PATH);
POSESO_HANDLER(POSESO_CMD_PROGRAM_SET_CONFIG_FILE);
POSESO_HANDLER(POSESO_CMD_SET_TOOLS_AUTH_PASSWORD);
POSESO_HANDLER(POSESO_CMD_INIT_MIREL_INFO);
POSESO_HANDLER(POSESO_CMD_ARM_PANEL_IN_TOTAL);
POSESO_HANDLER(POSESO_CMD_ARM_PANEL_IN_PARTIAL);
POSESO_HANDLER(POSESO_CMD_ARM_PANEL_IN_PERIMETER);
POSESO_HANDLER(POSESO_CMD_DISARM_PANEL);
POSESO_HANDLER(POSESO_CMD_FORCE_OR_ANNEX_ARM_PANEL);
POSESO_HANDLER(POSESO_CMD_ANNEX_DISARM);
POSESO_HANDLER(POSESO_CMD_GET_DOOR_STATUS_REQUEST);
POSESO_HANDLER(POSESO_CMD_CHANGE_DOOR_STATUS_REQUEST);
POSESO_HANDLER(POSESO_CMD_USER_CHANGE_DOOR_STATUS_REQUEST);
POSESO_HANDLER(POSESO_CMD_SET_USER_INDIRECT_LOCK_INTERACTION);
POSESO_HANDLER(POSESO_CMD_CONFIG_PANEL);
POSESO_HANDLER(POSESO_CMD_CONFIG_DTMF_CODE);
POSESO_HANDLER(POSESO_CMD_CONFIG_MAINTENANCE_PARAMS);
POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_CPA_REQUEST_DTMF);
POSESO_HANDLER(POSESO_CMD_RESET_PANEL_OR_DEVICE);
POSESO_HANDLER(POSESO_CMD_PROGRAM_PING_DESTINATION_ADDRESS);
POSESO_HANDLER(POSESO_CMD_LEARN_SECURITY_DEVICE);
POSESO_HANDLER(POSESO_CMD_PROGRAM_KEYPAD);
POSESO_HANDLER(POSESO_CMD_LEARN_HOME_AUTOMATION_DEVICE);
POSESO_HANDLER(POSESO_CMD_PROGRAM_USER_INTERFACE);
/* The entry beeps of one tag reader: 0 when stored and applied or not
 * learned, -1 when a store or the request failed. */
int POSESO_UpdateLq5BeepEnable(const shared_memory_s *shm, int reader, bool on);

/* ---- Jamming-detection request (messenger_jamm_handler.cpp) ----------------- */

#define JAMM_RESULT_OK 0
#define JAMM_RESULT_FAILED 1
#define JAMM_RESULT_NO_ANSWER 64

int SetGSMJammingDetection(uint8_t value);
int POSESO_JammSynchWithExecuterBlocking(uint8_t value);
void handle_Jamming_Update_Topic(const program::Received &message);

#endif
