/*
 * The Jy5 log downloader: on a remote request (periphd command 75) it fetches
 * the event log of one Jy5 or of every Jy5 over the radio, writes it as a text
 * file of one line per entry under "/tmp/" and hands the file to filestored
 * for upload; each detector's outcome is one QWI event.
 *
 * One worker thread (every edition but Hax) is fed by a queue of 228-byte
 * records: u32 kind, then up to 224 bytes. Producers (periphd's message
 * thread: commands 75 and 78, the detector's log messages) append under the
 * queue's mutex and wake the thread; the thread alone runs the download.
 * It keeps local ids, never device pointers: each radio request looks its
 * detector up again under the registry lock.
 */
#ifndef PERIPHD_JY5_LOGS_DOWNLOADER_H
#define PERIPHD_JY5_LOGS_DOWNLOADER_H

#include "Replaceable.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

/* The download request of command 75, 222 bytes (little-endian). */
constexpr size_t kJy5LogRequestSize = 222;
constexpr size_t kJy5LogRequestIfaceAt = 3;      // 16 bytes, NUL-terminated
constexpr size_t kJy5LogRequestUrlAt = 20;       // 200 bytes, NUL-terminated
constexpr size_t kJy5LogRequestCompressAt = 220; // u16

/* The detector's log: 5-byte records (event id 1 to 15, u32 UTC time,
 * little-endian), at most 250 bytes. */
constexpr uint32_t kJy5LogRecordSize = 5;
constexpr uint32_t kJy5LogBufferSize = 250;

enum eJy5LogsDownloaderStates : uint32_t {
    E_JY5_LOGS_DOWN_STATE_IDLE = 0,
    E_JY5_LOGS_DOWN_STATE_SEND_GET_LOG_DATA = 1,
    E_JY5_LOGS_DOWN_STATE_WAIT_FOR_DEVICE_LOG_READY = 2,
    E_JY5_LOGS_DOWN_STATE_WAIT_FOR_GET_LOG_DATA = 3,
    E_JY5_LOGS_DOWN_STATE_TRANSLATE_DATA_TO_HR = 4,
    E_JY5_LOGS_DOWN_STATE_SEND_FILE_TO_SD = 5,
    E_JY5_LOGS_DOWN_STATE_WAIT_FOR_UPLOAD_ACK = 6,
};

/* QWI results. */
enum Jy5LogsUploadResult : uint32_t {
    JY5_LOGS_UPLOADED = 0,
    JY5_LOGS_UPLOAD_FAILED = 1,
    JY5_LOGS_UPLOAD_ACK_TIMEOUT = 2,
    JY5_LOGS_NOT_RECEIVED = 3,
};

/* The log bytes of one download: appends are bounded by what the detector
 * announced and by the buffer, whatever the detector sends. */
class Jy5LogAccumulator {
  public:
    /* A new download of `announced` bytes (at most the buffer is kept). */
    void start(uint8_t announced);
    /* Appends what fits: false when the data ran past the announced count
     * or the buffer (what fitted is kept, the rest dropped). */
    bool append(const uint8_t *data, uint32_t length);
    bool complete() const { return m_received == m_expected; }
    uint8_t expected() const { return m_expected; }
    uint32_t received() const { return m_received; }
    const uint8_t *data() const { return m_buffer.data(); }
    void clear();

  private:
    std::array<uint8_t, kJy5LogBufferSize> m_buffer{};
    uint8_t m_expected = 0;
    uint32_t m_received = 0;
};

class Jy5LogsDownloader : public Replaceable<Jy5LogsDownloader> {
  public:
    /* A queued record: u32 kind, then up to 224 bytes of data. */
    static constexpr size_t kRecordSize = 228;
    static constexpr size_t kRecordDataSize = kRecordSize - 4;
    static constexpr uint32_t kKindDownloadRequest = 0;
    static constexpr uint32_t kKindNewState = 1;
    static constexpr uint32_t kKindRadioMessage = 2;
    static constexpr uint32_t kKindEvent = 3;
    using Record = std::array<uint8_t, kRecordSize>;

    virtual ~Jy5LogsDownloader() = default;
    /* Starts the worker thread (detached) once; periphd calls it at start:
     * 0, or -1 (logged) when no thread could be made or the instance is a
     * replacement. */
    virtual int initialize();
    /* Appends a record (data past 224 bytes is cut) and wakes the thread. */
    void queueRequest(uint32_t kind, const uint8_t *data, size_t length);
    /* The records queued so far, oldest first; the queue is emptied. */
    std::deque<Record> takeRequests();
    /* Queues a change of state for the thread. */
    void moveToNewState(uint32_t state);
    /* Writes the log of detector `id` as text lines into a new file under
     * "/tmp/" (the system path, resolved under the board root when written),
     * whose path is handed back before the file is written: false (logged)
     * for a length that is no whole number of records or past the buffer, an
     * unknown event id, a time that cannot be formatted, or a file error (the
     * lines written so far stay). */
    bool translateBytesToText(uint8_t id, uint8_t length, const uint8_t *data, std::string &path) const;

  protected:
    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::deque<Record> m_queue;

  private:
    void run();
    /* Waits for a record or the end of the state's time-out: whether one came. */
    bool next(Record &record);
    void enterState(uint32_t state);
    void act(bool have, const Record &record);
    void takeUpRequest(const Record &record);
    void sendGetLogData();
    void waitForLogReady(bool have, uint32_t kind, const Record &record);
    void waitForLogData(bool have, uint32_t kind, const Record &record);
    void translate();
    void sendFile();
    void waitForUploadAck(bool have, uint32_t kind, const Record &record);
    /* The current detector is done: the next one starts, or the thread idles. */
    void nextDevice();
    void report(uint32_t result, bool withFile);
    void deleteFile();
    uint8_t current() const { return m_devices.empty() ? 0 : m_devices.front(); }
    bool sendUploadRequest();

    std::once_flag m_started;
    // The worker's own state.
    std::deque<uint8_t> m_devices; // local ids, the current one first
    uint32_t m_state = E_JY5_LOGS_DOWN_STATE_IDLE;
    uint64_t m_deadline = 0; // board_waitDeadline of the state's time-out
    uint32_t m_retries = 0;
    uint32_t m_attempts = 0; // get-log requests to the current detector
    Jy5LogAccumulator m_log;
    std::string m_path; // the system path of the current log file
    bool m_ackTimedOut = false;
    std::array<uint8_t, kJy5LogRequestSize> m_request{};
};

#endif
