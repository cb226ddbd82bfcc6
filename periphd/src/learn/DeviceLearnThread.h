/*
 * The learn thread: learn messages of candidates, radiod's encryption result
 * and the one-device learn mode arrive on "/DeviceLearnMq"; each becomes a
 * learn event that a state table of the message's radio generation turns
 * into a handler and a next state. One learn timer bounds every attempt.
 */
#ifndef PERIPHD_DEVICE_LEARN_THREAD_H
#define PERIPHD_DEVICE_LEARN_THREAD_H

#include "DeviceLearn.h"
#include "ExtRFMsgHandler.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mqueue.h>
#include <pthread.h>
#include <string>

class DeviceLearnThread : public DeviceLearn {
  public:
    /* The learn events: 0 none, 1 CD, 2 SL, 3 HS of the candidate, 4 to 6
     * the same of another device, 7 the encryption result, 8 the start of a
     * one-device learn mode. */
    enum Event : uint32_t {
        EV_NONE,
        EV_CD,
        EV_SL,
        EV_HS,
        EV_OTHER_CD,
        EV_OTHER_SL,
        EV_OTHER_HS,
        EV_ENCRYPTION,
        EV_IPM
    };

    using Handler = int (DeviceLearnThread::*)(const uint8_t *data, uint32_t length);
    struct Cell {
        Handler handler; /* null: no handler, next state 0 */
        const char *name;
        uint32_t next;
    };
    /* Creates the protocol handler a completion uses (tests record it). */
    using HandlerFactory = ExtRFMsgHandler *(*)(uint32_t protocol, uint8_t deviceType);

    static DeviceLearnThread &instance();

    int threadInit() override;
    /* Bounded: a full queue drops the record (logged) instead of holding the
     * message thread. */
    int sendMessageToMq(const void *record, uint32_t size) override;
    uint32_t learnCandidateType(const mdl_ovar_msg_type *message) override;

    /* One queued record, as the thread takes it. */
    void handleRecord(const uint8_t *record, size_t size);
    /* The cell of a generation's table (protocol 0 to 4, others Ovar1). */
    static const Cell &cell(uint32_t protocol, uint32_t state, uint32_t event);
    uint32_t getCommandFromMessage(const uint8_t *record, size_t size) const;
    static s_DeviceNode getDeviceNodeFromLearnRfMsg(const mdl_ovar_msg_type &message);
    static uint8_t findDeviceInShMem(uint32_t serial, uint8_t status);

    uint32_t currentState() const { return m_currentState.load(); }
    uint32_t candidateSerial() const { return m_candidateSerial.load(); }
    static void setHandlerFactory(HandlerFactory factory);

    /* The learn timer's expiry. */
    void OnTimeOut(void *timerId);
    /* A failed attempt: candidate rows removed, table idle, learn mode left
     * with result 0. */
    void exitLearnFail();

    // The cells' handlers.
    int illegalMsgHandler(const uint8_t *data, uint32_t length);
    int firstCDMsgHandler(const uint8_t *data, uint32_t length);
    int hsHandler(const uint8_t *data, uint32_t length);
    int newCdtHandler(const uint8_t *data, uint32_t length);
    int startLearningMsgHandler(const uint8_t *data, uint32_t length);
    int wrongStateSLOvar2MsgHandler(const uint8_t *data, uint32_t length);
    int slHandler(const uint8_t *data, uint32_t length);
    int secondCdtHandler(const uint8_t *data, uint32_t length);
    int secondCdtOvar1PlusHandler(const uint8_t *data, uint32_t length);
    int secondCdtOvar2PlusHandler(const uint8_t *data, uint32_t length);
    int establishEncryptionHandler(const uint8_t *data, uint32_t length);

  private:
    DeviceLearnThread();
    static void *threadMain(void *self);
    void setNewCandidate(const mdl_ovar_msg_type &message);
    int startLearningTimer(uint32_t seconds);
    void expireNow();
    void disarmTimer();
    ExtRFMsgHandler *makeHandler(uint32_t protocol, uint8_t type);
    void deviceLearn_CleanLearnCandidate();
    static void publishExit(bool success, uint32_t globalId);
    static bool publishGoodBeep();
    static void RequestVirtualBeaconUpdate(uint32_t type);
    static void UpdateDeviceParametersInDB(uint8_t globalId, uint32_t type);

    std::atomic<uint32_t> m_currentState{0};
    std::atomic<uint32_t> m_candidateSerial{0};
    std::atomic<mqd_t> m_queue{static_cast<mqd_t>(-1)};
    std::unique_ptr<CTimer<DeviceLearnThread>> m_timer;
    /* An armed learn timer (under the registry lock): an expiry that finds it
     * cleared came after the attempt ended and does nothing. */
    bool m_timerArmed = false;
};

#endif
