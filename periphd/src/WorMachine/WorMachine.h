/*
 * The wake-on-radio queue: messages to sleeping peripherals gather for 100 ms
 * and leave together, the newest protocol generation first; the Ovar1
 * devices of a batch are first woken by one broadcast that opens their
 * receivers (the accurate RX open), old-Ovar1 messages go out as wake-up
 * messages with a long preamble.
 *
 * The queue holds its own copies. A message's owner (the retry machine) may
 * take it back with removeMessage before the batch leaves; its ticket is
 * withdrawn first, so a copy whose removal missed the lock is never sent.
 */
#ifndef PERIPHD_WOR_MACHINE_H
#define PERIPHD_WOR_MACHINE_H

#include "rf_mdl_vtl.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

/* Names the queued copies of one owner's message. */
struct WorTicket {
    std::atomic<bool> withdrawn{false};
};

class WorMachine {
  public:
    /* The RX-open payload lists 2 bytes per device after the open time. */
    static constexpr size_t kMaxDevicesPerRxOpen = (MDL_OVAR_PAYLOAD_MAX - 1) / 2;
    static constexpr long kWindowMs = 100;

    static WorMachine *getInstance();

    /* Queues a copy of message (with the owner's ticket, or none): 0, or -1
     * when the queue's lock could not be taken within 200 ms. */
    int sendLongPreamble(const mdl_ovar_msg_type *message, std::shared_ptr<WorTicket> ticket = nullptr);
    /* Withdraws the ticket's copies and removes them: 0, or -1 on a lock
     * time-out (the copies are then skipped when the batch leaves). */
    int removeMessage(const std::shared_ptr<WorTicket> &ticket);
    void startTimer(long ms);
    void OnTimeOut(void *timerId);
    void OnStart();
    void OnStop();
    int rfEventsHandler(S_Radiod_Event *event);

    /* Holds the queue's lock as a batch being sent does (tests). */
    std::unique_lock<std::timed_mutex> holdQueue();
    size_t queued();

  private:
    struct Entry {
        mdl_ovar_msg_type message;
        std::shared_ptr<WorTicket> ticket;
        bool live() const { return !ticket || !ticket->withdrawn.load(); }
    };

    WorMachine();
    static bool IsMsgFromSameDevice(const mdl_ovar_msg_type &a, const mdl_ovar_msg_type &b);
    void CareMsgFromSameDevice(const mdl_ovar_msg_type &message);
    static void upgradeMsgOvarType(mdl_ovar_msg_type &message);
    static void downgradeMsgOvarType(mdl_ovar_msg_type &message);
    void sendAccurateRxOpen();
    void sendAllMessagesFromQueue();

    std::timed_mutex m_mutex;
    std::deque<Entry> m_queue;
    CTimer<WorMachine> m_transmitTimer;
};

#endif
