// The RTSP upload's stream, run by hand (not a test): one clip of raw H.264
// read in 1506-byte blocks into Debian's ffmpeg through its 1 MiB pipe and
// published to a second ffmpeg listening as the RTSP server on the loopback.
// Prints the clip bytes per second of each attempt (the program's start and
// its connection included) and of the whole run.
//
//   cd build/test && tests/support/ipcns_run --test-program periphd/periphd_rtsp_bench [clips] [seconds of video]
#include "DataUpload/RtspUpload.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "periphd_loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

// Starts a program with its input and output on /dev/null and returns its process id without
// waiting. argv[0] must be a full path, since execv does not search PATH. Each process started has
// to be passed to finish() to be reaped.
pid_t start(const std::vector<std::string> &argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the child
        // has inherited from the bench, and 127 reaches finish() as the exit code.
        _exit(127);
    }
    return pid;
}

// Blocks until the process ends. Gives its exit code, or -1 when a signal ended it.
int finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int clips = argc > 1 ? std::atoi(argv[1]) : 3;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    paneltest::TempBoardRoot board;
    const std::string program = board.path(kFfmpegProgram);
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    // Puts the system's ffmpeg where the upload looks for its program under the temporary board
    // root.
    if (symlink("/usr/bin/ffmpeg", program.c_str()) != 0) {
        std::perror("symlink");
        return 1;
    }
    const std::string source = board.path("/sim/source.h264");
    std::filesystem::create_directories(board.path("/sim"));
    // The clip is encoded once, before any timing. At 2 Mbit/s, 20 seconds make about 5 MB. The
    // bitstream filter gives raw H.264 with start codes.
    if (finish(start({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=15",
                      "-t", std::to_string(seconds), "-c:v", "libx264", "-b:v", "2M", "-bsf:v", "h264_mp4toannexb",
                      "-f", "h264", "-y", source})) != 0) {
        std::fprintf(stderr, "the clip could not be made\n");
        return 1;
    }
    const uintmax_t bytes = std::filesystem::file_size(source);
    double total = 0;
    for (int i = 0; i < clips; ++i) {
        const int port = periphdtest::freeLoopbackPort();
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/bench";
        const pid_t server = start({"/usr/bin/ffmpeg", "-loglevel", "error", "-rtsp_flags", "listen", "-i", url, "-c",
                                    "copy", "-f", "null", "-"});
        // Without this wait the upload could try to connect before the server has opened its port.
        if (!paneltest::waitUntil([&] { return periphdtest::listeningOnLoopback(port); }, std::chrono::seconds(20),
                                  std::chrono::milliseconds(10))) {
            std::fprintf(stderr, "the server does not listen\n");
            return 1;
        }
        const std::string clip = "/customapps/photos/1/SECURITY_bench.bin";
        std::filesystem::create_directories(board.path("/customapps/photos/1"));
        // Overwriting lets the copy succeed whether or not the last attempt's clip is still there.
        std::filesystem::copy_file(source, board.path(clip), std::filesystem::copy_options::overwrite_existing);
        RtspRequest request(clip, url, "0a1b2c3d-0000-4000-8000-00000000000a", 1, 59, 1, tm{}, 15, VIDEO_FORMAT_H264);
        const auto begin = Clock::now();
        const int result = request.offlineRtspUpload();
        // The time is taken before waiting for the server, so the server's own ending is not
        // counted.
        const double s = std::chrono::duration<double>(Clock::now() - begin).count();
        finish(server);
        total += s;
        std::printf("clip %d: %ju bytes in %.3f s (%.1f MB/s), result %d\n", i + 1, bytes, s, bytes / s / 1e6, result);
    }
    // total holds the upload times only: 3 clips of 5,000,000 bytes in 1.5 s would give 10 MB/s.
    std::printf("%d clips of %ju bytes: %.1f MB/s\n", clips, bytes, clips * bytes / total / 1e6);
    return 0;
}
