/*
 * One RTSP upload: the clip file is read in radio-packet-sized blocks and
 * written into the standard input of "/customapps/bin/ffmpeg", which
 * publishes it to the back end's address. The program is started with an
 * argument array (the address is one argument after "--", and only an
 * rtsp or rtsps one) and is waited for by its own pid, for a bounded time;
 * its output goes to "/customapps/logs/ffmpeg_output", where the service
 * reads the RTSP status it met.
 */
#include "BackendReports/BackendReport.h"
#include "DataUpload/RtspUpload.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "curlw.h"
#include "logging_vtl.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

static_assert(5 * (RtspRequest::kProgramEndWaitMs + RtspUpload::kAttemptPauseMs) <=
                  RtspRequest::kUrlValidSeconds * 1000,
              "the attempts of one address end within its life");

int64_t systemSeconds()
{
    struct timespec now {};
    board_clockRealtime(&now);
    return static_cast<int64_t>(now.tv_sec);
}

/* A write that meets a reader gone answers EPIPE instead of ending periphd:
 * SIGPIPE is held for the call and a pending one is taken back. */
ssize_t writeHoldingSigpipe(int fd, const uint8_t *data, size_t length)
{
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t n = write(fd, data, length);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
        const struct timespec zero {
        };
        sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

std::string loggable(const std::string &url)
{
    return CurlW_LoggableUrl(url.c_str());
}

/* Reaps the child once it ends, until the board-time deadline: its pid, 0
 * when it still runs then, -1 when it is no child to wait for. */
pid_t reapUntil(pid_t child, int &status, uint64_t deadline)
{
    for (;;) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r != 0 && !(r < 0 && errno == EINTR)) {
            return r;
        }
        const int64_t slice = board_waitSliceNs(deadline);
        if (slice <= 0) {
            return 0;
        }
        // A look every 10 ms at most: an ended program is noticed at once.
        const struct timespec pause {
            0, static_cast<long>(std::min<int64_t>(slice, 10000000))
        };
        nanosleep(&pause, nullptr);
    }
}

} // namespace

RtspRequest::RtspRequest() : RtspRequest("", "", "", 0, 0, 0, tm{}, 0, 0) {}

RtspRequest::RtspRequest(std::string fileName, std::string url, std::string uuid, uint8_t deviceId, uint32_t deviceType,
                         uint32_t scenario, const struct tm &captureTime, uint8_t fps, uint32_t format)
    : m_Url(std::move(url)), m_FileName(std::move(fileName)), m_DeviceId(deviceId), m_DeviceType(deviceType),
      m_GetUrlTimer(std::make_unique<CTimer<RtspRequest>>(this)), m_Uuid(std::move(uuid)), m_Scenario(scenario),
      m_CaptureTime(captureTime), m_Fps(fps), m_Format(format)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspRequest::RtspRequest() [%p]", static_cast<void *>(this));
}

RtspRequest::~RtspRequest()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "~RtspRequest::RtspRequest() [%p]", static_cast<void *>(this));
    // Waits for a running expiry.
    m_GetUrlTimer.reset();
    if (m_Pipe >= 0) {
        rtspTeardown();
    }
}

// ---- Sessions and addresses -------------------------------------------------------------------

int RtspRequest::startOfflineSession()
{
    m_GetUrlRetries = 5;
    m_UploadAttempts = 5;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspRequest::startOfflineSession");
    const int64_t now = systemSeconds();
    if (now < m_UrlTime) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "RtspRequest url clock mismatch!");
        return -1;
    }
    if (now - m_UrlTime > kUrlValidSeconds || m_FileName.empty()) {
        return getUrlFromBackend(m_Uuid);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "URL is still valid!!!");
    if (offlineRtspUpload() < 0) {
        RtspUpload::getInstance()->countFailure();
        return 0;
    }
    return 1;
}

int RtspRequest::getUrlFromBackend(const std::string &uuid)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspRequest::getUrlFromBackend");
    // The wait runs from the request on.
    ArmGetURlTimer();
    BackendReport::getInstance()->videoPublishRequest(m_DeviceId, m_DeviceType, uuid, m_Scenario, m_CaptureTime);
    return 0;
}

int RtspRequest::urlResponseFromBackend(const std::string &url)
{
    DisarmGetUrlTimer();
    if (!isRtspAddress(url)) {
        // Not an address the program may be given: no attempt with it, and
        // nothing kept, so the next session asks for a new one.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RTSP address refused [%s]", loggable(url).c_str());
        m_Url.clear();
        m_UrlTime = 0;
        m_UploadAttempts = 0;
        return RTSP_OPEN_FAILED;
    }
    m_UrlTime = systemSeconds();
    m_Url = url;
    return offlineRtspUpload();
}

void RtspRequest::ArmGetURlTimer()
{
    m_GetUrlTimer->Stop();
    m_GetUrlTimer->SetTimerType(SINGLE_SHOT);
    m_GetUrlTimer->SetInterval(kGetUrlWaitMs);
    m_GetUrlTimer->Start();
}

void RtspRequest::DisarmGetUrlTimer()
{
    m_GetUrlTimer->Stop();
}

void RtspRequest::OnTimeOut(void *)
{
    // The request belongs to the RTSP thread: the expiry is handled there.
    RtspUpload::getInstance()->SendGetUrlTimeoutToOfflineRtspUpload(m_Uuid);
}

void RtspRequest::getUrlTimedOut()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspRequest::OnTimeOut");
    if (m_GetUrlRetries > 0) {
        --m_GetUrlRetries;
        getUrlFromBackend(m_Uuid);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspRequest::Get url retries exceeded");
    BackendReport::getInstance()->videoUploadStatus(m_DeviceId, m_DeviceType, m_Uuid, m_Scenario, 822);
}

// ---- One attempt ------------------------------------------------------------------------------

int RtspRequest::offlineRtspUpload()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RtspRequest::offlineRtspUpload url [%s] file [%s] attempt [%d]",
               loggable(m_Url).c_str(), m_FileName.c_str(), 6 - m_UploadAttempts);
    if (m_UploadAttempts > 0) {
        --m_UploadAttempts;
    }
    const std::string path = boardenv::path(m_FileName);
    std::ifstream clip(path, std::ios::binary);
    if (!clip.is_open()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Could not open file [%s] error [%s] ", m_FileName.c_str(),
                   std::strerror(errno));
        return RTSP_OPEN_FAILED;
    }
    if (rtspSetup() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pipe failed to open");
        return RTSP_OPEN_FAILED;
    }
    uint8_t block[kReadBlock];
    for (;;) {
        clip.read(reinterpret_cast<char *>(block), sizeof block);
        const std::streamsize n = clip.gcount();
        if (n > 0 && rtspDataSend(block, static_cast<uint32_t>(n)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "fwrite failed with EPIPE");
            break;
        }
        if (clip.eof()) {
            break;
        }
        if (!clip) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "file could not be read : %s", m_FileName.c_str());
            break;
        }
    }
    clip.close();
    const int status = rtspTeardown();
    if (m_ChildKilled) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The program was ended, the clip is kept: %s", m_FileName.c_str());
        return RTSP_PROGRAM_ENDED;
    }
    if (status != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rtspTeardown error");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Error in file Rts video");
        return RTSP_COMMAND_FAILED;
    }
    if (std::remove(path.c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to delete file %s", m_FileName.c_str());
    }
    return RTSP_UPLOADED;
}

// ---- The program ------------------------------------------------------------------------------

std::vector<std::string> RtspRequest::ffmpegArguments() const
{
    // The JPEG pictures are encoded to H.264 on the way; H.264 is copied.
    static const char *const kEncode =
        "-c:v libx264 -g FPS -preset superfast -pix_fmt yuv420p -tune zerolatency -f rtsp -rtsp_transport tcp "
        "-muxdelay 0.1";
    std::string words;
    if (m_Format == VIDEO_FORMAT_H264) {
        words = m_Scenario == 7 ? "-re " : "";
        words += "-framerate FPS -i pipe: -c copy -f rtsp -rtsp_transport tcp";
    } else if (m_Format == VIDEO_FORMAT_JPEG && m_Scenario != 7) {
        words = std::string("-framerate FPS -f jpeg_pipe -i pipe:0 ") + kEncode;
    } else if (m_Format == VIDEO_FORMAT_JPEG) {
        words = "-fflags nobuffer -probesize 32 -analyzeduration 1000 -f jpeg_pipe -r FPS -i pipe:0 " +
                std::string(kEncode).replace(0, 12, "-c:v libx264 -r FPS") + " -t 00:00:32";
    } else {
        return {};
    }
    std::vector<std::string> a{kFfmpegProgram};
    size_t start = 0;
    while (start < words.size()) {
        const size_t end = std::min(words.find(' ', start), words.size());
        const std::string word = words.substr(start, end - start);
        a.push_back(word == "FPS" ? std::to_string(m_Fps) : word);
        start = end + 1;
    }
    // The address is one argument of its own, whatever it holds, and comes
    // after "--": the program takes it as the output even if it began with '-'.
    a.push_back("--");
    a.push_back(m_Url);
    return a;
}

int RtspRequest::rtspSetup()
{
    if (m_Pipe >= 0) {
        rtspTeardown();
    }
    m_ChildKilled = false;
    if (!isRtspAddress(m_Url)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RTSP address refused [%s]", loggable(m_Url).c_str());
        return -1;
    }
    const std::vector<std::string> arguments = ffmpegArguments();
    if (arguments.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No command for video format [%u]", m_Format);
        return -1;
    }
    std::string shown;
    for (size_t i = 0; i < arguments.size(); ++i) {
        shown += (i ? " " : "") + (i + 1 == arguments.size() ? loggable(arguments[i]) : arguments[i]);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "running command [%s] ", shown.c_str());

    const std::string logPath = boardenv::path(kFfmpegOutputLog);
    const std::string logFolder = logPath.substr(0, logPath.rfind('/'));
    mkdir(logFolder.c_str(), 0755);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int fds[2];
    if (log < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The program's pipe or log could not be opened: %s", std::strerror(errno));
        if (log >= 0) {
            close(log);
        }
        return -1;
    }
    if (fcntl(fds[1], F_SETPIPE_SZ, kPipeCapacity) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to set the pipe buffer,closing the pipe [%s]", std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        close(log);
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "pipe size is %d", fcntl(fds[1], F_GETPIPE_SZ));
    std::vector<char *> argv;
    for (const std::string &s : arguments) {
        argv.push_back(const_cast<char *>(s.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = board_spawn(kFfmpegProgram, argv.data(), fds[0], log, log);
    close(fds[0]);
    close(log);
    if (child < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The program could not be started: %s", std::strerror(errno));
        close(fds[1]);
        return -1;
    }
    // Each write waits for room itself, within its bound.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    m_Pipe = fds[1];
    m_Child = child;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pipe opened");
    return 0;
}

int RtspRequest::rtspDataSend(const uint8_t *buffer, uint32_t length)
{
    if (m_Pipe < 0) {
        return -1;
    }
    size_t done = 0;
    while (done < length) {
        struct pollfd p {
            m_Pipe, POLLOUT, 0
        };
        const int ready = poll(&p, 1, kWriteWaitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "select error");
            return -1;
        }
        if (ready == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "select() returned with [%ld sec %ld usec]", 0L, 0L);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "fd is not part of the set");
            killChild();
            return -1;
        }
        const ssize_t n = writeHoldingSigpipe(m_Pipe, buffer + done, length - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

void RtspRequest::killChild()
{
    // Only our own child: another program of that name is none of ours.
    if (m_Child > 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Kill ffmpeg (pid %d)", static_cast<int>(m_Child));
        kill(m_Child, SIGKILL);
        m_ChildKilled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

int RtspRequest::rtspTeardown()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start rtspTeardown");
    if (m_Pipe < 0) {
        return -1;
    }
    if (close(m_Pipe) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pipe close failed: error [%s] ", std::strerror(errno));
    }
    m_Pipe = -1;
    int status = 0;
    pid_t r = reapUntil(m_Child, status, board_waitDeadline(kProgramEndWaitMs));
    if (r == 0) {
        // Its peer may never answer: the service's one thread must go on.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The program did not end within %ld ms", kProgramEndWaitMs);
        killChild();
        do {
            r = waitpid(m_Child, &status, 0);
        } while (r < 0 && errno == EINTR);
    }
    m_Child = -1;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pipe closed");
    if (r < 0 || !WIFEXITED(status)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "The WIFEXITED didn't success");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "rtspTeardown rc [%d]", WEXITSTATUS(status));
    return WEXITSTATUS(status);
}
