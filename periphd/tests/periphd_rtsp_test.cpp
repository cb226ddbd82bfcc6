// The offline RTSP upload: the queue "/rUMq", its thread and the requests,
// with "/customapps/bin/ffmpeg" a script under the board root that records
// its arguments and standard input and exits as the test chooses.
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUploadSM.h"
#include "DataUpload/RtspUpload.h"
#include "DeviceDB.h"
#include "cameras/Cameras.h"
#include "jsoncommEvents.h"
#include "kitcore_state.h"
#include "periphd_fixture.h"
#include "periphd_loopback.h"
#include "security_vtl.h"
#include "vtllog_capture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace periphdtest;

namespace {

// Records the arguments (one a line) and the input of each run n in
// ffmpeg.args.n / ffmpeg.stdin.n; writes ffmpeg.line to its output; exits
// with ffmpeg.status. With ffmpeg.stall present it stops reading (once);
// with ffmpeg.hang it reads its input and then never ends.
constexpr const char *kScript = R"(#!/bin/sh
if [ "$1" = other ]; then sleep 60; exit 0; fi
n=1
while [ -e "$0.args.$n" ]; do n=$((n+1)); done
for a in "$@"; do printf '%s\n' "$a"; done > "$0.args.tmp.$n"
if [ -e "$0.stall" ]; then rm -f "$0.stall"; mv "$0.args.tmp.$n" "$0.args.$n"; exec sleep 60; fi
cat > "$0.stdin.$n"
mv "$0.args.tmp.$n" "$0.args.$n"
if [ -e "$0.hang" ]; then exec sleep 60; fi
[ -f "$0.line" ] && cat "$0.line"
exit $(cat "$0.status" 2>/dev/null || echo 0)
)";

// Each of these is 36 characters long, the most that publishResponse copies, so it fills the
// identifier's characters and leaves the zero after it in place. They differ only in the last
// character, so a mixed-up identifier shows as another clip and not as a malformed one.
constexpr const char *kUuidA = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr const char *kUuidB = "0a1b2c3d-0000-4000-8000-00000000000b";
constexpr const char *kUuidC = "0a1b2c3d-0000-4000-8000-00000000000c";
constexpr const char *kUuidD = "0a1b2c3d-0000-4000-8000-00000000000d";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string just like an
// empty file, so a test that must tell the two apart asks exists() as well.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes a path of the real file system, so a path as periphd knows it goes through board.path()
// first. It follows links: a link whose target is gone counts as absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Splits at newlines without an empty entry for the one that ends the text: "a\nb\n" gives {"a",
// "b"}, while "a\n\nb" gives an empty middle entry. The script writes one argument a line, so the
// last entry is the program's last argument.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further newline end is npos; the length is then huge and substr cuts it to
        // what is left of the text.
        out.push_back(text.substr(start, end - start));
        // The case of npos is apart because npos + 1 wraps to 0, which would start the walk over
        // and never end it.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// One fixed day with a chosen hour and minute, so clips of a test differ in age only by these two.
// tm_year counts from 1900 and tm_mon from 0; the fields not named, tm_gmtoff among them, stay
// zero.
struct tm captureAt(int hour, int minute)
{
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

// Builds the back end's answer in a zeroed record: the identifier at its start, the address at
// kPublishUuidField. Both copies are bounded by their field. An address shorter than
// kPublishUrlField is ended by the zeros already there; one of that length or more fills the field
// and leaves it without an end, which the test of bad answers uses.
std::vector<uint8_t> publishResponse(const std::string &uuid, const std::string &url)
{
    std::vector<uint8_t> r(kVideoPublishResponseSize, 0);
    std::memcpy(r.data(), uuid.data(), std::min<size_t>(uuid.size(), 36));
    std::memcpy(r.data() + kPublishUuidField, url.data(), std::min<size_t>(url.size(), kPublishUrlField));
    return r;
}

} // namespace

// ---- Records and texts, without the thread ----------------------------------------------------

TEST(RtspRecords, ANewClipRecordReadsBackAndEveryBadFieldIsRefused)
{
    RtspNewClip clip{
        "/customapps/photos/5/SECURITY_" + std::string(kUuidA) + ".bin", kUuidA, 5, 0x3b, 1, captureAt(3, 4), 15, 2};
    // captureAt leaves the offset at zero, where a field lost on the way would still compare
    // equal. With 3600 the check below shows that the record carries it.
    clip.captureTime.tm_gmtoff = 3600;
    const sRtspUploadMsg record = encodeRtspNewClip(clip);
    const RtspUploadRecord back = decodeRtspUploadMsg(record.bytes, sizeof record);
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.clip.fileName, clip.fileName);
    EXPECT_EQ(back.clip.uuid, clip.uuid);
    EXPECT_EQ(back.clip.deviceId, 5);
    EXPECT_EQ(back.clip.deviceType, 0x3bu);
    EXPECT_EQ(back.clip.captureTime.tm_hour, 3);
    EXPECT_EQ(back.clip.captureTime.tm_gmtoff, 3600);
    EXPECT_EQ(back.clip.fps, 15);
    EXPECT_EQ(back.clip.format, 2u);
    EXPECT_EQ(record.bytes[180 + 8], 3) << "the hour is the third field of the 44-byte time";

    struct Bad {
        const char *why;
        // Changes one thing in an otherwise good record, so a refusal can come from that field
        // alone.
        std::function<void(sRtspUploadMsg &)> spoil;
    };
    // The offsets follow the record: the type at 0, 128 bytes of path at 4, the identifier at 132
    // with its last character at +35 and its ending zero at +36. The copied lengths include the
    // zero: "/customapps/photos/../x" has 23 characters, so 24 bytes are copied and the rest of
    // the old path is cut off.
    const std::vector<Bad> bad = {
        {"path outside the photos", [](sRtspUploadMsg &r) { std::memcpy(r.bytes + 4, "/etc/passwd\0", 12); }},
        {"a .. step", [](sRtspUploadMsg &r) { std::memcpy(r.bytes + 4, "/customapps/photos/../x\0", 24); }},
        {"the root itself", [](sRtspUploadMsg &r) { std::memcpy(r.bytes + 4, "/customapps/photos/\0", 20); }},
        {"unterminated path", [](sRtspUploadMsg &r) { std::memset(r.bytes + 4, 'a', 128); }},
        {"short uuid", [](sRtspUploadMsg &r) { r.bytes[132 + 35] = 0; }},
        {"uuid with a slash", [](sRtspUploadMsg &r) { r.bytes[132 + 3] = '/'; }},
        {"unterminated uuid", [](sRtspUploadMsg &r) { r.bytes[132 + 36] = 'a'; }},
        {"unknown type", [](sRtspUploadMsg &r) { r.bytes[0] = 9; }},
    };
    for (const Bad &b : bad) {
        // A fresh copy for each case; spoiling the same record again would let an earlier fault
        // cause the later refusals.
        sRtspUploadMsg spoilt = record;
        b.spoil(spoilt);
        EXPECT_NE(decodeRtspUploadMsg(spoilt.bytes, sizeof spoilt).error, "") << b.why;
    }
    EXPECT_NE(decodeRtspUploadMsg(record.bytes, sizeof record - 1).error, "") << "a short record";

    std::string uuid;
    std::string url;
    std::string error;
    std::vector<uint8_t> answer = publishResponse(kUuidA, "rtsp://h/p");
    EXPECT_TRUE(decodeVideoPublishResponse(answer.data(), answer.size(), uuid, url, error));
    EXPECT_EQ(url, "rtsp://h/p");
    // Fills the address field to its last byte, so there is no zero left in it to end the text.
    // The same answer was accepted just before, which puts the refusal down to this.
    std::memset(answer.data() + kPublishUuidField, 'x', kPublishUrlField);
    EXPECT_FALSE(decodeVideoPublishResponse(answer.data(), answer.size(), uuid, url, error)) << "URL unterminated";
    EXPECT_FALSE(decodeVideoPublishResponse(answer.data(), 164, uuid, url, error)) << "short answer";
}

TEST(RtspRecords, TheLogNumberIsTheLastStatusOnAFailedLine)
{
    // The cases pin three rules. A number counts only on a line with "failed:", so "status 401 but
    // no failure" gives 0. On such a line the first status is taken even when it stands before the
    // word, so "a 500 before failed: 404" gives 500. A later failed line with a number replaces
    // the earlier one, but one without a number leaves it: 404 then "nothing" stays 404.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0},
        {"frame= 10\n", 0},
        {"[rtsp] method ANNOUNCE failed: 404 Not Found\n", 404},
        {"x failed: 404 Not Found\ny failed: 503 Service Unavailable\n", 503},
        {"status 401 but no failure\n", 0},
        {"failed: Connection refused\n", 0},
        {"a 500 before failed: 404\n", 500},
        {"x failed: 404\nlater failed: nothing\n", 404},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RtspUpload::errorNumberInLog(c.first), c.second) << c.first;
    }
}

TEST(RtspRecords, TheProgramsArgumentsByScenarioAndFormat)
{
    const std::string url = "rtsp://u:p@h/x";
    // Builds a request without starting it and joins its argument list with spaces, so that a
    // whole command can be compared as one text. The frame rate is 8 throughout, which is where
    // the 8 after -framerate, -r and -g comes from.
    auto args = [&](uint32_t scenario, uint32_t format) {
        RtspRequest r("/customapps/photos/1/a.bin", url, kUuidA, 1, 0x3b, scenario, tm{}, 8, format);
        std::string joined;
        for (const std::string &a : r.ffmpegArguments()) {
            joined += (joined.empty() ? "" : " ") + a;
        }
        return joined;
    };
    const std::string p = "/customapps/bin/ffmpeg ";
    // Scenario 7 is the live view and has commands of its own: with format 2 it adds -re to what
    // scenario 1 gets, and with format 0 it drops to minimal probing and is limited by -t
    // 00:00:32. Format 2 is copied as it comes, while format 0 is pictures that must be encoded.
    // The address comes last, after "--", so it cannot be read as an option.
    EXPECT_EQ(args(7, 2), p + "-re -framerate 8 -i pipe: -c copy -f rtsp -rtsp_transport tcp -- " + url);
    EXPECT_EQ(args(1, 2), p + "-framerate 8 -i pipe: -c copy -f rtsp -rtsp_transport tcp -- " + url);
    EXPECT_EQ(args(8, 0), p +
                              "-framerate 8 -f jpeg_pipe -i pipe:0 -c:v libx264 -g 8 -preset superfast -pix_fmt "
                              "yuv420p -tune zerolatency -f rtsp -rtsp_transport tcp -muxdelay 0.1 -- " +
                              url);
    EXPECT_EQ(args(7, 0), p +
                              "-fflags nobuffer -probesize 32 -analyzeduration 1000 -f jpeg_pipe -r 8 -i pipe:0 "
                              "-c:v libx264 -r 8 -g 8 -preset superfast -pix_fmt yuv420p -tune zerolatency -f rtsp "
                              "-rtsp_transport tcp -muxdelay 0.1 -t 00:00:32 -- " +
                              url);
    // An unknown format gives an empty list, not a partial command; whoever starts the program
    // must expect that.
    EXPECT_EQ(args(1, 1), "") << "no command for another format";
}

// ---- The service with its thread and queue ----------------------------------------------------

class RtspTest : public ManagerTest {
  protected:
    // The order matters. The base fixture must exist before board and the shared memory are used;
    // the instances are reset and the recorded calls cleared before anything can run; time is
    // slowed and the script put in place before startManager(), since a request may start the
    // program from then on.
    void SetUp() override
    {
        ManagerTest::SetUp();
        kitcore_testSetProductCodename(1);
        BackendReport::setInstance(nullptr); // the Hax edition's own reports
        RtspUpload::setInstance(nullptr);    // the service itself
        jsoncommEvents::testing::clear();
        ASSERT_EQ(board_timeStart(), 0);
        // At this rate a real second moves board time by 1 ms. The 200 ms of settle() therefore
        // cost 0.2 ms, and a deadline 20 s away is not reached by waiting but by
        // board_timeAdvance().
        ASSERT_EQ(board_timeSetRate(0.001), 0); // waits pass only when the test steps board time
        script = board.writeFile(kFfmpegProgram, kScript);
        // A script without an execute bit is refused by exec, so the program would fail before it
        // recorded a run.
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        beforeStart();
        startManager();
    }
    /* Devices learned before the core starts. */
    virtual void beforeStart() {}
    // Asks for the instance at each call and keeps no reference, because derived fixtures put
    // another instance in its place.
    RtspUpload &service() { return *RtspUpload::getInstance(); }

    // The path as the service knows it, without the board root; wrap it in board.path() to look at
    // the file. The folder is that of camera 5, the device number newClip() sends.
    std::string clipPath(const char *uuid, const char *prefix = "SECURITY") const
    {
        return std::string("/customapps/photos/5/") + prefix + "_" + uuid + ".bin";
    }
    /* A clip file of n bytes (a pattern that shows order) and its request. */
    std::string newClip(const char *uuid, uint32_t scenario, size_t bytes = 3012, struct tm at = captureAt(3, 0),
                        uint32_t format = 2)
    {
        std::string content(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) {
            // i * 7 alone repeats after 256 bytes, so swapped blocks of that size would go unseen.
            // The term i / 251 shifts the pattern: byte 0 is 0, and byte 256 is 1792 + 1, which is
            // 1 in its low eight bits.
            content[i] = static_cast<char>(i * 7 + i / 251);
        }
        const std::string path = clipPath(uuid);
        board.writeFile(path, content);
        service().SendRtspRequestToOfflineRtspUpload(path, uuid, 5, 0x3b, scenario, at, 15, format);
        return content;
    }
    // Goes the way of a real command through the device manager. The identifier picks the waiting
    // request, so an answer before the request is made, or for another clip, starts nothing; tests
    // wait for "videoPublishRequest" first.
    void answer(const std::string &uuid, const std::string &url)
    {
        command(TOPIC_DEVICE_MANAGER, PERIPHD_VIDEO_PUBLISH_RESPONSE, publishResponse(uuid, url));
    }
    /* The back end's calls of a name (and clip). */
    static std::vector<jsoncommEvents::testing::Call> calls(const std::string &name, const std::string &uuid = "")
    {
        std::vector<jsoncommEvents::testing::Call> out;
        for (const auto &c : jsoncommEvents::testing::calls()) {
            if (c.name == name && (uuid.empty() || c.text == uuid)) {
                out.push_back(c);
            }
        }
        return out;
    }
    // Asks for at least n calls, so it also succeeds when there are more. A test that means
    // exactly n compares the size afterwards.
    bool waitCalls(const std::string &name, size_t n, const std::string &uuid = "")
    {
        return waitFor([&] { return calls(name, uuid).size() >= n; });
    }
    /* The completion statuses reported for a clip. */
    std::vector<uint32_t> completions(const std::string &uuid)
    {
        std::vector<uint32_t> out;
        for (const auto &c : calls("videoCompletionNotification", uuid)) {
            out.push_back(c.arguments.back());
        }
        return out;
    }
    // Counts ffmpeg.args.1, .2 and so on up to the first gap. The script renames its argument file
    // into place only after it has read its input to the end, so a counted run has a complete
    // stdin file, though the program may not have exited yet. With ffmpeg.stall the rename comes
    // at once and no input is stored.
    size_t runs() const
    {
        size_t n = 0;
        while (exists(script + ".args." + std::to_string(n + 1))) {
            ++n;
        }
        return n;
    }
    // Runs are numbered from 1, in the order the script was started. A run that has not been
    // recorded yet reads as an empty text.
    std::string runArgs(size_t n) const { return fileText(script + ".args." + std::to_string(n)); }
    std::string runInput(size_t n) const { return fileText(script + ".stdin." + std::to_string(n)); }
    /* Steps board time in 5-s steps until done (the pauses between attempts). */
    /* A real program's upload to a server that answers: waited for in real
     * time, board time left alone (stepping it would run out the program's
     * bound while a busy machine still starts the program). */
    static bool waitUploaded(const std::function<bool()> &done)
    {
        return paneltest::waitUntil(done, std::chrono::seconds(60), std::chrono::milliseconds(10));
    }
    // Looks for the result for up to 100 ms of real time before each step, so that the thread can
    // act on the last step and no time is added once the result is there. The normal course is
    // steps * stepMs, 60 s with the defaults, but the second loop may go further; a test that
    // reckons with the time passed must take it from stepped.
    bool stepUntil(const std::function<bool()> &done, uint64_t stepMs = 5000, int steps = 12,
                   uint64_t *stepped = nullptr)
    {
        for (int i = 0; i < steps; ++i) {
            if (paneltest::waitUntil(done, std::chrono::milliseconds(100), std::chrono::milliseconds(5))) {
                return true;
            }
            EXPECT_EQ(board_timeAdvance(stepMs), 0);
            if (stepped != nullptr) {
                *stepped += stepMs;
            }
        }
        // On a busy machine the request may take its deadline only after
        // those steps (a step before that does not reach it): the steps go
        // on for as long as a wait would.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (paneltest::waitUntil(done, std::chrono::milliseconds(100), std::chrono::milliseconds(5))) {
                return true;
            }
            EXPECT_EQ(board_timeAdvance(stepMs), 0);
            if (stepped != nullptr) {
                *stepped += stepMs;
            }
        }
        // One more look, for a result that came with the last step just as the real time ran out.
        return done();
    }
    /* Waits until the thread has nothing left in its queue and no request running. */
    void settle()
    {
        // The condition is never met, so this takes its full 200 ms. Tests call it before they
        // check that something did not happen, to give the thread time in which it could have.
        paneltest::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    }

    std::string script;
};

TEST_F(RtspTest, AClipIsAskedForThenStreamedAsOneArgumentAndDeletedOnSuccess)
{
    const std::string content = newClip(kUuidA, 1);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    EXPECT_EQ(runs(), 0u) << "nothing streams before the address comes";

    // The address holds a space, quotes and characters that a shell would act on. Passed through a
    // shell it would be split or changed, and the last recorded argument would no longer equal it.
    const std::string url = "rtsp://127.0.0.1:8554/a b;'c'$(touch x)`id` \"&&";
    answer(kUuidA, url);
    ASSERT_TRUE(waitCalls("videoCompletionNotification", 1, kUuidA));
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{0});
    ASSERT_EQ(runs(), 1u);
    const std::vector<std::string> argv = lines(runArgs(1));
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.back(), url) << "the address reaches the program unchanged, as one argument";
    // The script records "$@", which leaves out the program's own name, so the first entry is
    // already an option.
    EXPECT_EQ(argv.front(), "-framerate");
    EXPECT_EQ(runInput(1), content);
    EXPECT_FALSE(exists(board.path(clipPath(kUuidA))));

    // Exit 0 with an RTSP failure in the log: deleted, reported with the number.
    board.writeFile(kFfmpegProgram + std::string(".line"), "[rtsp] method ANNOUNCE failed: 404 Not Found\n");
    // Another length than the first clip's 3012 bytes, so the size of the second input shows that
    // it belongs to this clip.
    newClip(kUuidB, 21, 1507);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidB));
    answer(kUuidB, "rtsp://127.0.0.1:8554/b");
    ASSERT_TRUE(waitCalls("videoCompletionNotification", 1, kUuidB));
    EXPECT_EQ(completions(kUuidB), std::vector<uint32_t>{404});
    EXPECT_FALSE(exists(board.path(clipPath(kUuidB))));
    EXPECT_EQ(runInput(2).size(), 1507u);
    EXPECT_EQ(fileText(board.path(kFfmpegOutputLog)), "[rtsp] method ANNOUNCE failed: 404 Not Found\n");

    // An answer for a clip that is not waiting changes nothing.
    answer(kUuidC, "rtsp://127.0.0.1:8554/c");
    settle();
    EXPECT_EQ(runs(), 2u);
}

TEST_F(RtspTest, AFailingProgramKeepsTheClipAfterFiveAttemptsFiveSecondsApart)
{
    // The script reads both files anew at each run, so every attempt below exits with 1 and prints
    // the same 503.
    board.writeFile(kFfmpegProgram + std::string(".status"), "1\n");
    board.writeFile(kFfmpegProgram + std::string(".line"), "x failed: 503 Service Unavailable\n");
    newClip(kUuidA, 1);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    answer(kUuidA, "rtsp://127.0.0.1:8554/a");
    ASSERT_TRUE(waitFor([&] { return runs() == 1; }));
    // Steps of 1 s instead of the default 5 s make the pause measurable: an attempt that came
    // after 4 s would leave stepped at 4000 and fail the check. The count starts at zero for each
    // attempt, from the moment the run before it was seen.
    for (size_t n = 2; n <= 5; ++n) {
        uint64_t stepped = 0;
        ASSERT_TRUE(stepUntil([&] { return runs() == n; }, 1000, 20, &stepped)) << n;
        EXPECT_GE(stepped, 5000u) << "attempt " << n << " waits 5 s";
    }
    ASSERT_TRUE(waitCalls("videoCompletionNotification", 1, kUuidA));
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{503});
    EXPECT_EQ(runs(), 5u);
    EXPECT_TRUE(exists(board.path(clipPath(kUuidA)))) << "a failed program keeps the clip";
    // The request outlives its failure: a later session finds it waiting and tries the kept file
    // again.
    EXPECT_EQ(service().waitingRequests(), 1u);
}

TEST_F(RtspTest, AMissingClipIsReported899AndWaits)
{
    // Sent directly and not through newClip(), so that no file exists for it. The address is still
    // asked for; the missing file shows when the upload starts.
    service().SendRtspRequestToOfflineRtspUpload(clipPath(kUuidA), kUuidA, 5, 0x3b, 1, captureAt(3, 0), 15, 2);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    answer(kUuidA, "rtsp://127.0.0.1:8554/a");
    // Time is stepped because the result may come only after the pauses between attempts.
    ASSERT_TRUE(stepUntil([&] { return !completions(kUuidA).empty(); }));
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{899});
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(service().waitingRequests(), 1u);
}

TEST_F(RtspTest, AnAddressThatIsNotRtspIsRefusedWith899AndNeitherRunNorKept)
{
    vtllog::Capture log;
    // Words the program would read as options, other schemes, no address.
    const std::vector<std::string> refused = {"-version",
                                              "-y",
                                              "--",
                                              "",
                                              "rtsp:/127.0.0.1/a",
                                              "rtsp://",
                                              " rtsp://127.0.0.1/a",
                                              "file:///etc/passwd",
                                              "http://127.0.0.1/a",
                                              "RTSPS"};
    for (size_t i = 0; i < refused.size(); ++i) {
        // The fixed part has 34 characters, and the digit and the final 0 make 36. The digit comes
        // from a text of ten, so the list above may hold ten addresses at most; one more would put
        // a zero byte into the identifier.
        const std::string uuid = "0a1b2c3d-0000-4000-8000-0000000001" + std::string(1, "0123456789"[i]) + "0";
        newClip(uuid.c_str(), 1);
        ASSERT_TRUE(waitCalls("videoPublishRequest", 1, uuid)) << refused[i];
        answer(uuid, refused[i]);
        // No board time is stepped here, so the report has to come without the 5 s pauses between
        // attempts: a refused address is not tried again.
        ASSERT_TRUE(waitCalls("videoCompletionNotification", 1, uuid)) << refused[i];
        EXPECT_EQ(completions(uuid), std::vector<uint32_t>{899}) << refused[i];
        EXPECT_TRUE(exists(board.path(clipPath(uuid.c_str())))) << refused[i];
    }
    EXPECT_EQ(runs(), 0u) << "the program never ran";
    EXPECT_FALSE(log.contains("offlineRtspUpload Success"));
    EXPECT_EQ(service().waitingRequests(), refused.size());

    // A refused address is not kept: the next session asks for a new one.
    jsoncommEvents::testing::clear();
    command(TOPIC_CCMBROADCAST, 0, {});
    ASSERT_TRUE(waitCalls("videoPublishRequest", refused.size()));
    EXPECT_EQ(runs(), 0u);
}

TEST_F(RtspTest, WithoutAnAnswerTheAddressIsAskedSixTimesThen822)
{
    newClip(kUuidA, 1);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    // Each turn stops 100 ms short of the 20 s, checks that nothing new was asked, and then steps
    // over the limit. The margin is far larger than the 0.2 ms that settle() adds. The requests
    // come at 0, 20, 40, 60, 80 and 100 s, and after a last wait of 20 s the clip is given up at
    // 120 s.
    for (size_t n = 2; n <= 6; ++n) {
        ASSERT_EQ(board_timeAdvance(19900), 0);
        settle();
        EXPECT_EQ(calls("videoPublishRequest", kUuidA).size(), n - 1) << "not before 20 s";
        ASSERT_EQ(board_timeAdvance(100), 0);
        ASSERT_TRUE(waitCalls("videoPublishRequest", n, kUuidA)) << n;
    }
    EXPECT_TRUE(completions(kUuidA).empty());
    ASSERT_EQ(board_timeAdvance(20000), 0);
    ASSERT_TRUE(waitCalls("videoCompletionNotification", 1, kUuidA));
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{822});
    EXPECT_EQ(calls("videoPublishRequest", kUuidA).size(), 6u);
    EXPECT_EQ(service().waitingRequests(), 1u);
}

TEST_F(RtspTest, AnAddressIsKeptForFiveMinutesOfLaterSessions)
{
    board.writeFile(kFfmpegProgram + std::string(".status"), "1\n");
    newClip(kUuidA, 1);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    answer(kUuidA, "rtsp://127.0.0.1:8554/a");
    uint64_t stepped = 0; // board time since the answer
    // Steps of 500 ms keep the measured time close to the real one. The five attempts have four
    // pauses of 5 s between them, so stepped ends at about 20000.
    ASSERT_TRUE(stepUntil([&] { return !completions(kUuidA).empty(); }, 500, 100, &stepped));
    EXPECT_EQ(runs(), 5u);
    // 299 s after the answer the address is reused.
    ASSERT_EQ(board_timeAdvance(299000 - stepped), 0);
    command(TOPIC_CCMBROADCAST, 0, {});
    // A session with a kept address makes a single attempt, so the count goes from five to six and
    // stays there, although the script still fails.
    ASSERT_TRUE(waitFor([&] { return runs() == 6; })) << "one attempt with the kept address";
    settle();
    EXPECT_EQ(calls("videoPublishRequest", kUuidA).size(), 1u);
    EXPECT_EQ(lines(runArgs(6)).back(), "rtsp://127.0.0.1:8554/a");
    // 301 s after it, a new one is asked for.
    ASSERT_EQ(board_timeAdvance(2000), 0);
    // Code 2 starts a session here just as code 0 did above; the address is too old by now, so it
    // is asked for and the program is not run.
    command(TOPIC_CCMBROADCAST, 2, {});
    ASSERT_TRUE(waitCalls("videoPublishRequest", 2, kUuidA));
    EXPECT_EQ(runs(), 6u);
}

TEST_F(RtspTest, AnUploadThatAConnectionRestoreStartsWithAKeptAddressIsSettled)
{
    board.writeFile(kFfmpegProgram + std::string(".status"), "1\n");
    newClip(kUuidA, 1);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    answer(kUuidA, "rtsp://127.0.0.1:8554/a");
    ASSERT_TRUE(stepUntil([&] { return !completions(kUuidA).empty(); }, 500, 100));
    ASSERT_EQ(runs(), 5u);
    // The program works again: the kept address uploads at once, and the
    // result is reported and the request leaves.
    board.writeFile(kFfmpegProgram + std::string(".status"), "0\n");
    command(TOPIC_CCMBROADCAST, 0, {});
    // The first entry is the report of the failed session, so the test waits for a second one and
    // then looks at the last.
    ASSERT_TRUE(waitFor([&] { return completions(kUuidA).size() == 2; }));
    EXPECT_EQ(completions(kUuidA).back(), 0u);
    EXPECT_FALSE(exists(board.path(clipPath(kUuidA))));
    ASSERT_TRUE(waitFor([&] { return service().waitingRequests() == 0; }));
    EXPECT_EQ(calls("videoPublishRequest", kUuidA).size(), 1u);
}

TEST_F(RtspTest, AConnectionRestoreStartsWaitingClipsByRankNewestFirst)
{
    // No files are written: the test looks at the order of the requests for addresses, and these
    // come before a clip is read.
    service().SendRtspRequestToOfflineRtspUpload(clipPath(kUuidA), kUuidA, 5, 0x3b, 22, captureAt(3, 0), 8, 2);
    service().SendRtspRequestToOfflineRtspUpload(clipPath(kUuidB), kUuidB, 5, 0x3b, 8, captureAt(3, 1), 8, 2);
    service().SendRtspRequestToOfflineRtspUpload(clipPath(kUuidC), kUuidC, 5, 0x3b, 21, captureAt(3, 2), 8, 2);
    service().SendRtspRequestToOfflineRtspUpload(clipPath(kUuidD), kUuidD, 5, 0x3b, 8, captureAt(3, 5), 8, 2);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 4));
    jsoncommEvents::testing::clear();
    command(TOPIC_CCMBROADCAST, 0, {});
    ASSERT_TRUE(waitCalls("videoPublishRequest", 4));
    std::vector<std::string> order;
    for (const auto &c : calls("videoPublishRequest")) {
        order.push_back(c.text);
    }
    // Rank goes before age: scenario 21 of 3:02 comes before both clips of scenario 8, though one
    // of them is from 3:05. Within scenario 8 the newer clip, 3:05, precedes 3:01. Scenario 22 is
    // last.
    EXPECT_EQ(order, (std::vector<std::string>{kUuidC, kUuidD, kUuidB, kUuidA}));
}

TEST_F(RtspTest, ARuleSecurityClipWaitsForADisarmOrAnAlarm)
{
    // Sends the panel's security update as the device manager receives it: a zeroed record of 32
    // bytes with the new state's command in byte 4.
    auto security = [&](uint32_t code) {
        std::vector<uint8_t> update(32, 0);
        update[4] = static_cast<uint8_t>(code);
        command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, update);
    };
    newClip(kUuidA, 24);
    newClip(kUuidB, 1);
    // The rule clip was handed over before this one, so once this one is asked for, the thread has
    // had the rule clip's record and held it back.
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidB));
    settle();
    EXPECT_TRUE(calls("videoPublishRequest", kUuidA).empty()) << "a rule-security clip waits";

    security(SECURITY_UPDATE_TO_ARM_STATE_CMD);
    settle();
    EXPECT_TRUE(calls("videoPublishRequest", kUuidA).empty()) << "an arm is no reason";

    security(SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    EXPECT_EQ(calls("videoPublishRequest", kUuidA)[0].arguments[2], 2u) << "sent as a rule clip (22)";
    EXPECT_EQ(calls("videoPublishRequest", kUuidB).size(), 1u) << "other clips untouched";

    // A new clip is needed for the alarm, since the disarm has already sent the first one on its
    // way. A rule-security clip thus has two outcomes: third argument 2 after a disarm, 0 after an
    // alarm.
    newClip(kUuidC, 24);
    security(SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidC));
    EXPECT_EQ(calls("videoPublishRequest", kUuidC)[0].arguments[2], 0u) << "sent as a security clip (8)";
    std::vector<uint8_t> notice;
    ASSERT_TRUE(published("Process/SMART_RULES", SMART_RULES_VIDEO, &notice));
    ASSERT_EQ(notice.size(), sizeof(S_SmartRules_Video));
    S_SmartRules_Video v{};
    std::memcpy(&v, notice.data(), sizeof v);
    // The notice keeps the scenario the clip had while it waited, 24, although the clip itself is
    // sent as 8.
    EXPECT_EQ(v.scenario, 24);
    EXPECT_EQ(v.completion, 0u);
    EXPECT_EQ(std::string(v.videoUuid), kUuidC);
    EXPECT_EQ(calls("videoPublishRequest", kUuidB).size(), 1u);
}

TEST_F(RtspTest, AProgramThatStopsReadingIsKilledByItsPidAndTheClipKept)
{
    // Another program of the same name, not ours: it must live on.
    const pid_t other = fork();
    if (other == 0) {
        // The script runs its sleep as a child of its own. In a process group apart from the
        // test's, both can be ended with one signal to the group, without touching the test.
        setpgid(0, 0);
        const int quiet = open("/dev/null", O_RDWR);
        // The child gives up the test's input and outputs, so that it cannot hold them open for as
        // long as it sleeps.
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl(script.c_str(), script.c_str(), "other", static_cast<char *>(nullptr));
        // Reached only when exec fails. _exit leaves at once, without the exit handlers and
        // buffered output that the child copied from the test.
        _exit(127);
    }
    ASSERT_GT(other, 0);
    // The script removes this mark when it finds it, so the first attempt stalls and the later
    // ones read all their input and exit with 1.
    board.writeFile(kFfmpegProgram + std::string(".stall"), "");
    board.writeFile(kFfmpegProgram + std::string(".status"), "1\n");
    // More than the pipe holds.
    newClip(kUuidA, 1, 3u << 20);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    answer(kUuidA, "rtsp://127.0.0.1:8554/a");
    ASSERT_TRUE(stepUntil([&] { return !completions(kUuidA).empty(); }, 5000, 200));
    EXPECT_TRUE(exists(board.path(clipPath(kUuidA))));
    // Signal 0 delivers nothing and tells whether the process can still be found. The other
    // program runs the same script, so ending programs by name would have hit it.
    EXPECT_EQ(kill(other, 0), 0) << "only our child is killed";
    // The minus sign addresses the whole group, so the script's sleep ends along with the shell.
    kill(-other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_F(RtspTest, AProgramThatPeriphdEndsIsReported899AndTheClipKept)
{
    struct Case {
        const char *why;
        const char *mark; // the script's behaviour
        size_t bytes;
    };
    // A program that stops reading (more than the pipe holds), and one that
    // read everything and never ends.
    const std::vector<Case> cases = {{"stops reading", ".stall", 3u << 20}, {"never ends", ".hang", 3012}};
    for (const Case &c : cases) {
        board.writeFile(kFfmpegProgram + std::string(c.mark), "");
        board.writeFile(clipPath(kUuidA), std::string(c.bytes, 'v'));
        // Used without the service, so that the raw result of a single attempt can be seen before
        // it is turned into the reported status.
        RtspRequest request(clipPath(kUuidA), "rtsp://127.0.0.1:8554/a", kUuidA, 5, 0x3b, 1, tm{}, 15, 2);
        // The attempt blocks until the program ends, so it needs a thread of its own while this
        // one moves board time. The future is declared after the request and so destroyed first;
        // its destructor waits for the thread, which keeps the request alive for as long as the
        // thread uses it, even when an assertion leaves the test early.
        auto attempt = std::async(std::launch::async, [&] { return request.offlineRtspUpload(); });
        ASSERT_TRUE(
            stepUntil([&] { return attempt.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000, 20))
            << c.why;
        const int result = attempt.get();
        EXPECT_EQ(result, RTSP_PROGRAM_ENDED) << c.why;
        EXPECT_EQ(RtspUpload::RtspErrorToJsonEvent(result), 899) << c.why;
        EXPECT_TRUE(exists(board.path(clipPath(kUuidA)))) << c.why;
        // No child is left on record, so nothing can later signal a process number that the system
        // has given to someone else.
        EXPECT_EQ(request.childPid(), -1) << c.why;
        // The script removes only the stall mark itself. A hang mark left behind would make every
        // later run hang.
        std::remove(board.path(kFfmpegProgram + std::string(c.mark)).c_str());
    }
}

TEST_F(RtspTest, BadRecordsAndAnswersAreRefusedWithoutTouchingFiles)
{
    const std::string outside = board.writeFile("/customapps/keep.bin", "keep");
    // Opens the service's queue by its name on this board and writes to it directly, since the
    // records below have to reach the thread as they are.
    const mqd_t q = mq_open(board.ipcName(RtspUpload::kQueueName).c_str(), O_WRONLY);
    ASSERT_NE(q, static_cast<mqd_t>(-1));
    RtspNewClip clip{"/customapps/photos/../keep.bin", kUuidA, 5, 0x3b, 1, captureAt(3, 0), 15, 2};
    sRtspUploadMsg record = encodeRtspNewClip(clip);
    ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(record.bytes), sizeof record, 0), 0);
    // The path is made good again, so that the second record can be refused only for its
    // identifier. That one has exactly 36 characters, so its length gives it away no more than the
    // path does.
    clip.fileName = clipPath(kUuidA);
    clip.uuid = "../../../../customapps/keep.bin-----";
    record = encodeRtspNewClip(clip);
    ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(record.bytes), sizeof record, 0), 0);
    // A record cut to 100 bytes ends inside the path field, before the identifier begins.
    ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(record.bytes), 100, 0), 0);
    mq_close(q);

    // A well-formed clip and an answer whose address has no end.
    newClip(kUuidB, 1);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidB));
    // As many characters as the field holds, so publishResponse leaves no zero to end it. The
    // answer must be dropped whole: the clip goes on waiting, and the good answer below still
    // completes it.
    std::vector<uint8_t> unterminated = publishResponse(kUuidB, std::string(kPublishUrlField, 'r'));
    command(TOPIC_DEVICE_MANAGER, PERIPHD_VIDEO_PUBLISH_RESPONSE, unterminated);
    settle();
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(calls("videoPublishRequest").size(), 1u) << "the bad records made no request";
    EXPECT_EQ(fileText(outside), "keep");
    answer(kUuidB, "rtsp://127.0.0.1:8554/b");
    ASSERT_TRUE(waitCalls("videoCompletionNotification", 1, kUuidB)) << "the thread goes on";
    EXPECT_EQ(fileText(outside), "keep");
}

// ---- The Hax edition's upload machine ---------------------------------------------------------

namespace {

constexpr uint32_t kQmvType = RF_API_DEV_TYPE_QMV_ALT;

/* New clips handed to the RTSP upload. */
struct RecordingClips : RtspUpload {
    void SendRtspRequestToOfflineRtspUpload(const std::string &fileName, const std::string &uuid, uint8_t, uint32_t,
                                            uint32_t scenario, const struct tm &, uint8_t, uint32_t) override
    {
        clips.push_back(fileName + " " + uuid + " " + std::to_string(scenario));
    }
    std::vector<std::string> clips;
};

// A picture only in its outline: the JPEG start mark FF D8, n equal bytes and the end mark FF D9,
// n + 4 bytes together. It is enough for code that looks for the bounds of pictures, but it cannot
// be decoded. A different fill tells two pictures apart.
std::string jpeg(uint8_t fill, size_t n)
{
    std::string p = "\xFF\xD8";
    p += std::string(n, static_cast<char>(fill));
    return p + "\xFF\xD9";
}

} // namespace

TEST(HaxClipFolder, ACameraFolderKeepsItsFourBestClipsAndNothingElse)
{
    paneltest::TempBoardRoot board;
    const std::string dir = "/customapps/photos/5/";
    // name, age in seconds
    const std::vector<std::pair<std::string, int>> files = {
        {"RULE_a.bin", 10},   {"RULE_b.bin", 20}, {"RULE_c.bin", 30}, {"SAFETY_d.bin", 50}, {"SAFETY_e.bin", 40},
        {"SAFETY_f.bin", 60}, {"notes.txt", 1},   {"OTHER_g.bin", 1}, {"SECURITY", 1},      {"SAFETYx_h.bin", 1},
    };
    const time_t now = time(nullptr);
    for (const auto &f : files) {
        const std::string real = board.writeFile(dir + f.first, "x");
        // The files are written within moments of each other, so their ages are set by hand. The
        // first time is that of the last access, the second that of the last change; both get the
        // same value.
        const struct timespec times[2] = {{now - f.second, 0}, {now - f.second, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, real.c_str(), times, 0), 0);
    }
    DataUploadHaxSM::deleteFifthFile(dir);
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(board.path(dir))) {
        left.push_back(e.path().filename().string());
    }
    // A directory is listed in no particular order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"RULE_a.bin", "SAFETY_d.bin", "SAFETY_e.bin", "SAFETY_f.bin"}));
}

// Calls the upload machine directly on the test's thread, with an upload object of the test's own.
// The usual course is current() for a record, start() for its session and file, a completion or
// stop on machine(), and dropCurrent() before the next record. Finished clips end in the recorder.
class HaxUploadTest : public RtspTest {
  protected:
    void SetUp() override
    {
        RtspTest::SetUp();
        // After the base's SetUp, which resets the instance; set before it, the recorder would be
        // lost.
        RtspUpload::setInstance(&clips);
        cam = device<Cameras>(1, kQmvType);
        ASSERT_NE(cam, nullptr);
    }
    // The camera has to be in the shared memory before the core starts, because SetUp looks up its
    // object right afterwards. Two indexes are in play: Devices goes by the global number that
    // learn() returns, detectors by the camera's own number, here 1.
    void beforeStart() override
    {
        DeviceDB::setFamilyFactory(nullptr); // the panel's own cameras
        const int32_t gid = learn(1, (kQmvType << 24) | 1, kQmvType);
        shm->Devices[gid].constData.CD_softwareVersion = 3;
        shm->detectors[1].zoneMode.scenario_full = 1;
        shm->Devices[gid].status._supervisory = 0;
    }
    void TearDown() override
    {
        // The recorder is a member of this fixture, so the global pointer to it is taken back
        // before the core is shut down and the member goes.
        RtspUpload::setInstance(nullptr);
        RtspTest::TearDown();
    }
    /* A record of the camera made the current one of the test's upload. */
    VideoInfo *current(uint32_t scenario, const std::string &uuid, uint32_t format = 0, const std::string &url = "")
    {
        RegistryLock lock = lockRegistry();
        VideoInfo *r = cam->InsertVideoInfoToInfoList(scenario, 0, 200, 7, 5, format, url, uuid);
        upload.setCurrent(r);
        upload.releaseCurrent = false;
        return r;
    }
    /* Starts the record's session; its clip file then gets the content. */
    int start(const std::string &content = "")
    {
        const int rc = machine().startDataUploadSession(upload);
        if (rc >= 0 && !content.empty()) {
            upload.writeClip(reinterpret_cast<const uint8_t *>(content.data()), content.size());
        }
        return rc;
    }
    DataUploadHaxSM &machine() { return *DataUploadHaxSM::getInstance(); }
    // A real path under the board root, ready for exists() and fileText(), in the folder of camera
    // 1. The path handed to the RTSP upload lacks the root, which is why the tests spell that one
    // out.
    std::string clipFile(const std::string &prefix, const char *uuid) const
    {
        return board.path("/customapps/photos/1/" + prefix + "_" + uuid + ".bin");
    }

    RecordingClips clips;
    DataUpload upload;
    Cameras *cam = nullptr;
};

TEST_F(HaxUploadTest, ARuleClipBecomesSecurityOutsideEntryAndRuleOrSecurityInIt)
{
    VideoInfo *r = current(22, kUuidA);
    // Marks the clip as taken in an alarm. With the partition not in its entry time the rule clip
    // then becomes a security clip: the file is renamed from RULE to SECURITY and handed on with
    // scenario 8.
    r->isTakenInAlarm = true;
    ASSERT_EQ(start("clip a"), 0);
    EXPECT_TRUE(exists(clipFile("RULE", kUuidA)));
    machine().videoClipTransferComplete(upload);
    EXPECT_FALSE(exists(clipFile("RULE", kUuidA)));
    EXPECT_EQ(fileText(clipFile("SECURITY", kUuidA)), "clip a");
    ASSERT_EQ(clips.clips.size(), 1u);
    EXPECT_EQ(clips.clips[0], "/customapps/photos/1/SECURITY_" + std::string(kUuidA) + ".bin " + kUuidA + " 8");
    std::vector<uint8_t> notice;
    ASSERT_TRUE(published("Process/SMART_RULES", SMART_RULES_VIDEO, &notice));
    S_SmartRules_Video v{};
    std::memcpy(&v, notice.data(), sizeof v);
    EXPECT_EQ(v.scenario, 24);
    EXPECT_EQ(v.completion, 0u);
    // The finished record has to leave before current() puts the next one in its place.
    upload.dropCurrent();

    // During the entry time it is not yet known whether the alarm will come, so the clip gets the
    // RULEORSECURITY name and scenario 24, which the RTSP upload holds until a disarm or an alarm.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ENTRY_TIME;
    current(22, kUuidB);
    ASSERT_EQ(start("clip b"), 0);
    machine().videoClipTransferComplete(upload);
    EXPECT_EQ(fileText(clipFile("RULEORSECURITY", kUuidB)), "clip b");
    ASSERT_EQ(clips.clips.size(), 2u);
    EXPECT_EQ(clips.clips[1], "/customapps/photos/1/RULEORSECURITY_" + std::string(kUuidB) + ".bin " + kUuidB + " 24");
}

TEST_F(HaxUploadTest, ASecurityClipEqualToTheCamerasLastIsNotSentAgain)
{
    current(1, kUuidA);
    ASSERT_EQ(start("same pictures"), 0);
    machine().videoClipTransferComplete(upload);
    upload.dropCurrent();
    current(1, kUuidB);
    ASSERT_EQ(start("same pictures"), 0);
    machine().videoClipTransferComplete(upload);
    upload.dropCurrent();
    current(1, kUuidC);
    ASSERT_EQ(start("other pictures"), 0);
    machine().videoClipTransferComplete(upload);
    // Three clips were completed and two handed on. The third shows that the comparison withholds
    // equal content and does not simply stop after the first clip.
    ASSERT_EQ(clips.clips.size(), 2u);
    EXPECT_NE(clips.clips[0].find(kUuidA), std::string::npos);
    EXPECT_NE(clips.clips[1].find(kUuidC), std::string::npos);
    EXPECT_TRUE(exists(clipFile("SECURITY", kUuidB))) << "the file stays";
}

TEST_F(HaxUploadTest, AQmvClipStoppedEarlyIsCutAndFilledToFourPictures)
{
    const std::string one = jpeg(1, 3000);
    const std::string two = jpeg(2, 2000);
    current(1, kUuidA);
    // The pictures take 3004 and 2004 bytes, and a third begins but has no end mark. The clip is
    // cut after 5008 bytes, and the last whole picture is added twice to reach four: 3004 + 3 *
    // 2004 = 9016 bytes.
    ASSERT_EQ(start(one + two + "\xFF\xD8" + std::string(500, '\3')), 0);
    upload.packetCounter = 40; // packets came: no more retries for a Qmv
    EXPECT_EQ(machine().stopCurrentDataUpload(upload, 802), 1);
    EXPECT_EQ(fileText(clipFile("SECURITY", kUuidA)), one + two + two + two);
    ASSERT_EQ(clips.clips.size(), 1u);
    upload.dropCurrent();

    // Its last picture complete: nothing to save, the stop is reported.
    current(1, kUuidB);
    ASSERT_EQ(start(one + two), 0);
    upload.packetCounter = 40;
    EXPECT_EQ(machine().stopCurrentDataUpload(upload, 802), 1);
    EXPECT_FALSE(exists(clipFile("SECURITY", kUuidB)));
    EXPECT_EQ(completions(kUuidB), std::vector<uint32_t>{802});
    EXPECT_EQ(clips.clips.size(), 1u);
    upload.dropCurrent();

    // The fill cannot be written (files may not grow past the cut here, as
    // on a full disk): no clip is sent, the stop is reported.
    current(1, kUuidD);
    ASSERT_EQ(start(one + two + "\xFF\xD8" + std::string(500, '\3')), 0);
    upload.packetCounter = 40;
    {
        struct rlimit before {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct sigaction ignore {};
        struct sigaction old {};
        // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error, as a full disk would.
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without privileges.
        struct rlimit small = before;
        // 5008 bytes, exactly the length after the cut: the cut clip still fits, and the first
        // byte of the fill does not.
        small.rlim_cur = (one + two).size();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_EQ(machine().stopCurrentDataUpload(upload, 802), 1);
        // The limit goes back first and the signal second. The other way round, a write by any
        // thread in between could end the process.
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &old, nullptr);
    }
    EXPECT_EQ(completions(kUuidD), std::vector<uint32_t>{802});
    EXPECT_EQ(clips.clips.size(), 1u);
    upload.dropCurrent();

    // Without a packet a Qmv clip is tried twice, then reported.
    VideoInfo *r = current(1, kUuidC);
    // The first two stops put the record back on the waiting list without a report; the third
    // reports it and puts nothing back. The test then empties the list and makes the record
    // current again itself, as it has no upload thread here to do so.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_EQ(start("x"), 0);
        upload.packetCounter = 0;
        EXPECT_EQ(machine().stopCurrentDataUpload(upload, 899), 1);
        EXPECT_EQ(completions(kUuidC).size(), attempt <= 2 ? 0u : 1u) << attempt;
        EXPECT_EQ(upload.waitingList.size(), attempt <= 2 ? 1u : 0u) << attempt;
        upload.waitingList.clear();
        upload.setCurrent(r);
    }
}

TEST_F(HaxUploadTest, ALiveViewStreamsAndGivesWayToANewCapture)
{
    const std::string url = "rtsp://127.0.0.1:8554/live";
    current(7, kUuidA, 0, url);
    ASSERT_EQ(start(), 0);
    const std::string frame = jpeg(9, 4000);
    // start() has opened the stream already, so the picture goes straight to the running program;
    // 0 means it was taken.
    EXPECT_EQ(machine().rtspRequest().rtspDataSend(reinterpret_cast<const uint8_t *>(frame.data()),
                                                   static_cast<uint32_t>(frame.size())),
              0);
    VideoInfo *next = nullptr;
    {
        // The camera's list is shared with the core's threads, so the new record is added under
        // the registry's lock, which is let go before the upload is called.
        RegistryLock lock = lockRegistry();
        next = cam->InsertVideoInfoToInfoList(1, 0, 201, 8, 5, 0, "", kUuidB);
    }
    sDataUploadMsg m{};
    m.type = DATA_UPLOAD_MSG_VIDEO_INFO;
    PoolHandle h{};
    // The message carries a handle to the record and not a pointer, so the receiver looks the
    // record up again in the camera's pool.
    ASSERT_TRUE(cam->handleOf(next, h));
    std::memcpy(m.payload, &h, sizeof h);
    m.length = sizeof h;
    EXPECT_EQ(machine().insertVideoInfoToQ(upload, &m), 0);
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{2});
    ASSERT_FALSE(upload.waitingList.empty());
    EXPECT_EQ(upload.waitingList.front(), next);
    // Asserted without a wait: the new capture closes the live program's input before the call
    // returns, and the script has recorded its run by then.
    ASSERT_EQ(runs(), 1u);
    const std::vector<std::string> argv = lines(runArgs(1));
    EXPECT_EQ(argv.back(), url);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "00:00:32"), argv.end());
    EXPECT_EQ(runInput(1), frame);
    // With no program behind it the stream refuses data and does not start a new one.
    EXPECT_EQ(machine().rtspRequest().rtspDataSend(reinterpret_cast<const uint8_t *>(frame.data()), 10), -1)
        << "the stream is over";
}

TEST_F(HaxUploadTest, ScenariosThatOnlyANameChangeReachAreRefusedAsNewRecords)
{
    // These scenarios are given to a clip later, when its name changes; a record that arrives with
    // one is refused before a session starts.
    for (uint32_t scenario : {8u, 24u, 9u}) {
        current(scenario, kUuidA);
        EXPECT_EQ(start(), -1) << scenario;
        upload.dropCurrent();
    }
    // Scenario 22 is accepted in the tests above, so this refusal is due to the identifier alone.
    // It becomes part of a file name, where its steps upward would lead out of the folder.
    current(22, "../../etc/passwd-aaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(start(), -1) << "a clip identifier that is no uuid";
}

// ---- The Nopv camera --------------------------------------------------------------------------

namespace {

constexpr uint32_t kNopvType = RF_API_DEV_TYPE_NOPV;
constexpr uint8_t kNopvId = 2;

/* Stops and kill acknowledgements the camera gives the upload. */
struct RecordingStops : DataUpload {
    void SendVideoStopToDataUpload(uint32_t reason) override { stops.push_back(reason); }
    void SendKillAckedToDataUpload() override { ++killAcks; }
    std::vector<uint32_t> stops;
    int killAcks = 0;
};

} // namespace

// Adds a learned Nopv camera to the running service. Tests call the camera's methods under the
// registry lock through locked(), and read what the panel sent to the camera's radio through
// sent().
class NopvTest : public RtspTest {
  protected:
    void beforeStart() override
    {
        DeviceDB::setFamilyFactory(nullptr);
        // The second argument holds the type in its top byte and the camera's number at the
        // bottom. The radio tests build their messages with the same value.
        const int32_t gid = learn(kNopvId, (kNopvType << 24) | kNopvId, kNopvType);
        shm->detectors[kNopvId].zoneMode.scenario_full = 1;
        shm->detectors[kNopvId].zoneMode.mode_inactivity = 1;
        shm->Devices[gid].status._supervisory = 0;
    }
    void SetUp() override
    {
        RtspTest::SetUp();
        cam = device<Nopv>(kNopvId, kNopvType);
        ASSERT_NE(cam, nullptr);
    }
    // Runs f under the registry lock and returns a copy of its result, made before the lock is let
    // go. Waits are put around calls of this and not inside f, so the core's threads get the lock
    // between two looks.
    template <class F> auto locked(F f)
    {
        RegistryLock registry = lockRegistry();
        return f();
    }
    // The messages of one kind that the radio peer has received for this camera, in order of
    // arrival. The list grows over the whole test, so a test compares with an earlier count or
    // takes back().
    std::vector<mdl_ovar_msg_type> sent(uint8_t opcode, uint8_t subOpcode)
    {
        std::vector<mdl_ovar_msg_type> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), opcode, subOpcode)) {
            if (m.rfId == kNopvId) {
                out.push_back(m);
            }
        }
        return out;
    }
    static S_Radiod_Event txEvent(uint8_t code, uint16_t token)
    {
        S_Radiod_Event e{};
        e.rfEvent = code;
        e.data[RADIOD_EVENT_RF_ID_AT] = kNopvId;
        e.data[RADIOD_EVENT_DEVICE_TYPE_AT] = kNopvType;
        // The token is spread over two bytes, the low one first: token 2 becomes 02 00.
        e.data[RADIOD_EVENT_TOKEN_AT] = static_cast<uint8_t>(token);
        e.data[RADIOD_EVENT_TOKEN_AT + 1] = static_cast<uint8_t>(token >> 8);
        return e;
    }
    Nopv *cam = nullptr;
};

TEST_F(NopvTest, TheRegistryMakesANopvOnTheHaxEditionWithItsClipFolder)
{
    EXPECT_STREQ(cam->className(), "Nopv");
    EXPECT_EQ(cam->getProtocol(), MDL_OVAR2_PLUS);
    struct stat st {};
    ASSERT_EQ(stat(board.path("/customapps/photos/2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NopvTest, TheCaptureKindByteFollowsTheScenario)
{
    struct Case {
        uint32_t scenario;
        uint8_t kind;
        uint8_t live;
        uint32_t fps;
    };
    // Read as scenario, kind byte, live byte and frame rate. Only scenario 7 sets the live byte,
    // and only 21 and 23 film at 15 frames a second; 21 and 23 share a kind, while 22 and 1 differ
    // in theirs.
    const Case cases[] = {{7, 6, 1, 8}, {21, 5, 0, 15}, {23, 5, 0, 15}, {22, 7, 0, 8}, {1, 0, 0, 8}};
    size_t n = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(locked([&] { return cam->TakeVideoHandler(c.scenario, 1, "rtsp://u:p@h/x", kUuidA); }), 0);
        ++n;
        // The messages of earlier turns stay in the list, so the wait is for the nth one; without
        // it back() could still be the previous scenario's.
        ASSERT_TRUE(waitFor([&] { return sent(1, 3).size() >= n; })) << c.scenario;
        const mdl_ovar_msg_type m = sent(1, 3).back();
        EXPECT_EQ(m.payloadLength, 3u);
        EXPECT_EQ(m.payload[0], c.kind) << c.scenario;
        EXPECT_EQ(m.payload[1], c.live) << c.scenario;
        // The newest record is at the front, so this is the one the call above has just made.
        EXPECT_EQ(locked([&] { return cam->videoInfoList().front()->fps; }), c.fps) << c.scenario;
        EXPECT_EQ(m.payload[2], locked([&] { return cam->videoInfoList().front()->videoToken; }));
    }
}

TEST_F(NopvTest, AnAlarmClipIsAwaitedOnlyWithTheLidOpen)
{
    // The lid is closed at the start, so the alarm makes no record. It is still reported, with 803
    // and an identifier made for the occasion, since there is no record to take one from.
    EXPECT_EQ(locked([&] { return cam->Alarm2Handler(true); }), -1);
    EXPECT_TRUE(locked([&] { return cam->videoInfoList().empty(); }));
    ASSERT_EQ(calls("videoCompletionNotification").size(), 1u);
    EXPECT_EQ(calls("videoCompletionNotification")[0].arguments.back(), 803u);
    EXPECT_TRUE(isValidVideoUuid(calls("videoCompletionNotification")[0].text));

    locked([&] {
        cam->SetDeviceStatusBits(TOGGLE_ALARM_1_OPEN_EVENT);
        return 0;
    });
    EXPECT_EQ(shm->Devices[cam->getGlobalId()].status._isOpen, 1);
    EXPECT_EQ(locked([&] { return cam->Alarm2Handler(true); }), 0);
    const VideoInfo *r = locked([&] { return cam->videoInfoList().front(); });
    EXPECT_EQ(r->kind, 1u);
    EXPECT_EQ(r->fps, 15u);
    EXPECT_EQ(r->videoFormat, 2u);
    EXPECT_TRUE(isValidVideoUuid(r->videoUuid));
}

TEST_F(NopvTest, ALiveViewWithoutVideoReadyIsGivenUpAfterSixtySecondsWithoutAGet)
{
    ASSERT_EQ(locked([&] { return cam->TakeVideoHandler(7, 1, "rtsp://h/live", kUuidA); }), 0);
    // 59.9 s are short of the limit; the 200 ms added afterwards bring the sum to 60.1 s, past it.
    ASSERT_EQ(board_timeAdvance(59900), 0);
    settle();
    EXPECT_TRUE(completions(kUuidA).empty());
    ASSERT_EQ(board_timeAdvance(200), 0);
    ASSERT_TRUE(waitFor([&] { return !completions(kUuidA).empty(); }));
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{802});
    EXPECT_TRUE(sent(1, 1).empty()) << "no GET for a live view";
    EXPECT_TRUE(locked([&] { return cam->videoInfoList().empty(); }));
}

TEST_F(NopvTest, InactivityIsSentOnCommand62)
{
    settle();
    // The start of the core may have sent this message already, so the test looks for one more
    // than before and not for the first.
    const size_t before = sent(4, 0x15).size();
    command(TOPIC_DEVICE_MANAGER, PERIPHD_INACTIVITY_NOPV, {});
    ASSERT_TRUE(waitFor([&] { return sent(4, 0x15).size() > before; }));
    const mdl_ovar_msg_type m = sent(4, 0x15).back();
    ASSERT_EQ(m.payloadLength, 4u);
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + 4), (std::vector<uint8_t>{0x15, 0x00, 0x01, 0x01}));
}

TEST_F(NopvTest, RadioEventsOfTheTransferReachTheUpload)
{
    RecordingStops upload;
    // The recorder lives on this test's stack. The pointer to it is taken back right after the
    // events, before the test can end.
    DataUpload::setInstance(&upload);
    const struct {
        uint8_t code;
        uint16_t token;
    } events[] = {{RF_EVENT_TX_FAIL, 1}, {RF_EVENT_TX_TIMEOUT, 2}, {RF_EVENT_TX_MSG_ACKED, 2}};
    for (const auto &e : events) {
        const S_Radiod_Event event = txEvent(e.code, e.token);
        locked([&] {
            cam->RfEventUniqueHandler(&event);
            return 0;
        });
    }
    DataUpload::setInstance(nullptr);
    // Three events went in, and each has to count once: one stop with 802 and two kill
    // acknowledgements.
    EXPECT_EQ(upload.stops, std::vector<uint32_t>{802});
    EXPECT_EQ(upload.killAcks, 2);
}

TEST_F(NopvTest, MotionWhileDisarmedOnlyTriggersTheSmartRule)
{
    for (dev_mgmt_ovar_events_enum event : {PULSE_ALARM_1_EVENT, PULSE_ALARM_2_EVENT, INFO_SHOCK_EVENT}) {
        EXPECT_FALSE(locked([&] { return cam->needToSendEventToServer(event); })) << event;
        devicePartitionInformation_t partition{};
        partition.partition = PARTITION_FULL;
        partition.state = STATE_DISARM;
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_NONE;
        // The command is the same in both calls; only the partition's state differs, and it
        // decides: disarmed the motion is no security event, armed it is.
        EXPECT_FALSE(locked([&] { return cam->IsThisSecurityEvent(SEC_CMD_DISARM, event, partition, kind); }));
        partition.state = STATE_ARM;
        EXPECT_TRUE(locked([&] { return cam->IsThisSecurityEvent(SEC_CMD_DISARM, event, partition, kind); }));
    }
    // A copy of the whole status, compared byte by byte afterwards, so a change in a field the
    // test does not name would show too.
    const deviceStatus_s before = shm->Devices[cam->getGlobalId()].status;
    locked([&] {
        cam->SetDeviceStatusBits(INFO_SHOCK_EVENT);
        return 0;
    });
    ASSERT_TRUE(published("Process/SMART_RULES", 7));
    EXPECT_EQ(std::memcmp(&before, &shm->Devices[cam->getGlobalId()].status, sizeof before), 0) << "no status change";
}

// ---- With the real program and a real RTSP server ---------------------------------------------

namespace {

/* Runs a program of this machine to its end: its exit status (-1 when it
 * could not run); its standard output into out when given. */
int runProgram(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    // Bounded: a program that hangs ends the case, not the run. Made before
    // the fork: the child of this process's threads (a lock held by one of
    // them, the allocator's say) may call only what takes no lock.
    std::vector<char *> args{const_cast<char *>("/usr/bin/timeout"), const_cast<char *>("60")};
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    int fds[2];
    // Both ends close themselves on exec, so a program that the service starts at the same moment
    // cannot inherit the write end and hold the pipe open. The copy that dup2 makes for the
    // child's output does not have the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 2);
        close(fds[0]);
        execv(args[0], args.data());
        _exit(127);
    }
    // While this process holds the write end, the read below would wait for it and never see the
    // end of the output.
    close(fds[1]);
    char buffer[256];
    ssize_t n;
    // The output is read to its end before the child is waited for. In the other order a program
    // that fills the pipe would wait for a reader, and this process for the program.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        if (out != nullptr) {
            out->append(buffer, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, a failed exec 127. The timeout program exits with 124
    // when the 60 s are over, so a hanging program shows as a failure too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The back end's RTSP server: a second ffmpeg that takes one publish and
 * writes the H.264 stream it receives to a file (with the parameter sets
 * in the stream, which an encoding publisher sends only in its SDP). */
class RtspServer {
  public:
    // The port is initialised before the body runs, since url() is made from it.
    RtspServer(const std::string &output) : m_port(periphdtest::freeLoopbackPort()), m_output(output)
    {
        const std::string address = url(); // made before the fork, as in runProgram
        m_pid = fork();
        if (m_pid == 0) {
            const int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, 0);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execl("/usr/bin/ffmpeg", "ffmpeg", "-loglevel", "error", "-rtsp_flags", "listen", "-listen_timeout", "60",
                  "-i", address.c_str(), "-c", "copy", "-bsf:v", "dump_extra", "-f", "h264", "-y", m_output.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~RtspServer()
    {
        // After finished() the number is -1, as it is when fork failed. kill() with -1 would
        // signal every process the user may reach, so this check must stay.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const
    {
        return paneltest::waitUntil([&] { return periphdtest::listeningOnLoopback(m_port); }, std::chrono::seconds(20),
                                    std::chrono::milliseconds(20));
    }
    /* The server ends once the publisher has torn its stream down. */
    bool finished()
    {
        // WNOHANG returns 0 while the server still runs, which keeps the wait bounded. The
        // matching call also reaps it.
        const bool done = paneltest::waitUntil([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                                               std::chrono::seconds(30), std::chrono::milliseconds(20));
        if (done) {
            // The number is free for reuse once the child is reaped, so the destructor must not
            // signal it.
            m_pid = -1;
        }
        return done;
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/backend/clip"; }

  private:
    int m_port;
    std::string m_output;
    pid_t m_pid = -1;
};

/* A loopback peer that takes connections and never says a word. */
class SilentPeer {
  public:
    SilentPeer()
    {
        // Non-blocking, so that taken() returns at once when nobody is waiting to be accepted.
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // The address has port 0, which lets the system choose a free one; getsockname then tells
        // which. If a step fails the port stays 0.
        if (bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(m_listener, 8) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &length) == 0) {
            m_port = ntohs(a.sin_port);
        }
    }
    ~SilentPeer()
    {
        for (int c : m_taken) {
            close(c);
        }
        close(m_listener);
    }
    /* Connections taken so far (each kept open, unanswered). */
    size_t taken()
    {
        int c;
        while ((c = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            m_taken.push_back(c);
        }
        return m_taken.size();
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/backend/clip"; }

  private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_taken;
};

/* Children of this process that run Debian's ffmpeg. A process that ends
 * between the open and the read of its status fails the read (ESRCH), which
 * a stream iterator throws: read through the test library's reader. */
size_t ffmpegChildren()
{
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string status = paneltest::readFile(entry.path().string() + "/status");
        // A child that has ended but has not been waited for still has its entry here, so a count
        // of zero means the children are reaped as well as ended. An RtspServer of this process
        // would be counted too, so tests use this before they start one.
        if (status.find("Name:\tffmpeg\n") != std::string::npos &&
            status.find("\nPPid:\t" + std::to_string(getpid()) + "\n") != std::string::npos) {
            ++n;
        }
    }
    return n;
}

// ffprobe decodes the stream and counts its pictures, so this is what really arrived and not what
// a header claims. -1 means that the file could not be read.
int framesIn(const std::string &path)
{
    std::string out;
    if (runProgram({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=nb_read_frames", "-of", "csv=p=0", path},
                   &out) != 0) {
        return -1;
    }
    return std::atoi(out.c_str());
}

} // namespace

/* A fixture whose board program is Debian's ffmpeg. */
template <class Base> class WithDebianFfmpeg : public Base {
  protected:
    void SetUp() override
    {
        Base::SetUp();
        // symlink() does not replace an existing file, so the script is removed first. The base is
        // a template parameter, so its member is reached through this.
        ASSERT_EQ(std::remove(this->script.c_str()), 0);
        ASSERT_EQ(symlink("/usr/bin/ffmpeg", this->script.c_str()), 0);
    }
};

class RealFfmpegTest : public WithDebianFfmpeg<RtspTest> {
  protected:
    /* Streams one clip through the service to a fresh server: the frames it received. */
    int upload(const std::string &clip, const char *uuid, uint32_t format, uint8_t fps)
    {
        RtspServer server(board.path("/received.h264"));
        EXPECT_TRUE(server.ready());
        const std::string path = clipPath(uuid);
        const std::string real = board.path(path);
        // The copy does not make missing folders, unlike the board's writeFile() that newClip()
        // uses.
        std::filesystem::create_directories(std::filesystem::path(real).parent_path());
        std::filesystem::copy_file(clip, real, std::filesystem::copy_options::overwrite_existing);
        service().SendRtspRequestToOfflineRtspUpload(path, uuid, 2, RF_API_DEV_TYPE_NOPV, 1, captureAt(3, 0), fps,
                                                     format);
        EXPECT_TRUE(waitCalls("videoPublishRequest", 1, uuid));
        answer(uuid, server.url());
        EXPECT_TRUE(waitUploaded([&] { return !completions(uuid).empty(); }))
            << fileText(board.path(kFfmpegOutputLog));
        const std::string log = fileText(board.path(kFfmpegOutputLog));
        // On a failure the message shows the last 1500 bytes of the program's log, where its error
        // is.
        EXPECT_EQ(completions(uuid), std::vector<uint32_t>{0}) << log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
        EXPECT_FALSE(exists(real)) << "an uploaded clip is deleted";
        EXPECT_TRUE(server.finished());
        return framesIn(board.path("/received.h264"));
    }
};

TEST_F(RealFfmpegTest, AnH264ClipAndAJpegClipReachTheServerWithEveryFrame)
{
    const std::string h264 = board.path("/sim/clip.h264");
    ASSERT_EQ(
        runProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15",
                    "-frames:v", "30", "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264", "-y", h264}),
        0);
    // Checks the source first, so that a wrong count after the upload is due to the upload.
    ASSERT_EQ(framesIn(h264), 30);
    EXPECT_EQ(upload(h264, kUuidA, VIDEO_FORMAT_H264, 15), 30);

    // Ten camera pictures, encoded on the way.
    const std::string frame = fileText(std::string(PERIPHD_FIXTURES) + "/comfort_frame.jpg");
    ASSERT_FALSE(frame.empty());
    // A JPEG clip is simply its pictures one after the other, with nothing between them.
    std::string pictures;
    for (int i = 0; i < 10; ++i) {
        pictures += frame;
    }
    const std::string jpegs = board.writeFile("/sim/clip.jpgs", pictures);
    EXPECT_EQ(upload(jpegs, kUuidB, VIDEO_FORMAT_JPEG, 8), 10);
}

TEST_F(RealFfmpegTest, AProgramWhosePeerNeverAnswersIsEndedAtItsBoundAndTheNextClipGoes)
{
    vtllog::Capture log;
    const std::string h264 = board.path("/sim/clip.h264");
    ASSERT_EQ(
        runProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15",
                    "-frames:v", "15", "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264", "-y", h264}),
        0);
    auto queue = [&](const char *uuid) {
        std::filesystem::create_directories(std::filesystem::path(board.path(clipPath(uuid))).parent_path());
        std::filesystem::copy_file(h264, board.path(clipPath(uuid)));
        service().SendRtspRequestToOfflineRtspUpload(clipPath(uuid), uuid, 2, RF_API_DEV_TYPE_NOPV, 1, captureAt(3, 0),
                                                     15, VIDEO_FORMAT_H264);
    };
    SilentPeer peer;
    queue(kUuidA);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidA));
    answer(kUuidA, peer.url());
    // The program must have reached the peer before board time moves. Stepped earlier, its bound
    // could run out while it was still starting.
    ASSERT_TRUE(waitFor([&] { return peer.taken() >= 1; })) << "the program reached the peer";
    // Queued while the first upload is running, to show below that it has to wait its turn.
    queue(kUuidB);

    // Within its bound the program is waited for, and the next clip waits;
    // at the bound it is ended.
    ASSERT_EQ(board_timeAdvance(RtspRequest::kProgramEndWaitMs - 1000), 0);
    settle();
    EXPECT_TRUE(completions(kUuidA).empty());
    EXPECT_EQ(ffmpegChildren(), 1u);
    EXPECT_TRUE(calls("videoPublishRequest", kUuidB).empty());
    ASSERT_EQ(board_timeAdvance(1000), 0);
    EXPECT_TRUE(waitFor([] { return ffmpegChildren() == 0; }));

    // So is each of the other four attempts.
    ASSERT_TRUE(stepUntil([&] { return !completions(kUuidA).empty(); }, 10000, 60));
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{899});
    // The first attempt and the four after it each log this once.
    EXPECT_EQ(log.count("The program did not end within"), 5u);
    EXPECT_TRUE(exists(board.path(clipPath(kUuidA)))) << "kept for the retry";
    EXPECT_FALSE(log.contains("offlineRtspUpload Success"));
    EXPECT_TRUE(waitFor([] { return ffmpegChildren() == 0; })) << "every program it started is gone";

    // The service goes on with the next clip.
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, kUuidB));
    // Made only now, because it is itself an ffmpeg child of this process and would have upset the
    // counts above.
    RtspServer server(board.path("/received.h264"));
    ASSERT_TRUE(server.ready());
    answer(kUuidB, server.url());
    ASSERT_TRUE(waitUploaded([&] { return !completions(kUuidB).empty(); }));
    EXPECT_EQ(completions(kUuidB), std::vector<uint32_t>{0});
    EXPECT_TRUE(server.finished());
}

TEST(RtspRecords, DebiansProgramTakesTheWordAfterTheEndOfOptionsAsItsOutput)
{
    // The argument list as periphd builds it, with an address that is an
    // option of the program: it must not answer that option.
    RtspRequest request("", "-version", kUuidA, 2, RF_API_DEV_TYPE_NOPV, 1, tm{}, 15, VIDEO_FORMAT_H264);
    std::vector<std::string> argv = request.ffmpegArguments();
    ASSERT_FALSE(argv.empty());
    // The list names the board's path for the program; only that is replaced, so the order of the
    // options and the "--" are tested as periphd builds them.
    argv.front() = "/usr/bin/ffmpeg";
    std::string out;
    // There is no input to copy, so the program must fail. Had it taken "-version" for an option,
    // it would have printed its version and exited with 0.
    EXPECT_NE(runProgram(argv, &out), 0);
    EXPECT_EQ(out, "") << "the version was not printed";
}

using RealLiveViewTest = WithDebianFfmpeg<HaxUploadTest>;

TEST_F(RealLiveViewTest, ALiveViewStreamsItsPicturesToTheServer)
{
    RtspServer server(board.path("/received.h264"));
    ASSERT_TRUE(server.ready());
    current(7, kUuidA, VIDEO_FORMAT_JPEG, server.url());
    ASSERT_EQ(start(), 0);
    const std::string frame = fileText(std::string(PERIPHD_FIXTURES) + "/comfort_frame.jpg");
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(machine().rtspRequest().rtspDataSend(reinterpret_cast<const uint8_t *>(frame.data()),
                                                       static_cast<uint32_t>(frame.size())),
                  0);
    }
    // Ends the stream and reports its result, so the completion can be checked without a wait.
    machine().videoStreamTransferComplete(upload, 0);
    EXPECT_EQ(completions(kUuidA), std::vector<uint32_t>{0});
    ASSERT_TRUE(server.finished());
    // A live stream starts with as little probing as it can: its first
    // picture may go to the probe.
    const int frames = framesIn(board.path("/received.h264"));
    EXPECT_GE(frames, 8);
    EXPECT_LE(frames, 10);
}

// ---- A clip from the camera's radio packets ---------------------------------------------------

/* The Nopv as the radio peer plays it: its alarm with the lid open, its
 * video-ready, the clip in frames of 16 packets of 106 bytes (each frame
 * waits for the panel's answer, as the camera does) and its result. */
class NopvRadioTest : public NopvTest {
  protected:
    void SetUp() override
    {
        NopvTest::SetUp();
        // Must come after the base's SetUp. The stored lid state lets a later alarm event find the
        // lid open.
        SecurityMdl::setInstance(nullptr); // the edition's own: it keeps the lid's state
        shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    }
    // Sends one message as the camera. An assertion that fails in here leaves only this method,
    // not the test that called it.
    void say(uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload,
             E_Rf_MsgType type = RF_MSG_TYPE_CMD)
    {
        // Message numbers run from 1 to 255: after 255 the increment gives 0, and the second one
        // makes it 1, so 0 is not sent.
        mdl_ovar_msg_type m = ovar1Message(kNopvId, kNopvType, (kNopvType << 24) | kNopvId, opcode, subOpcode,
                                           ++m_number == 0 ? ++m_number : m_number);
        m.protocol = MDL_OVAR2_PLUS;
        m.msgType = type;
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        ASSERT_TRUE(peer->sendRadioMessage(m));
    }
    /* An alarm-2 event with the lid open: the uuid of the clip awaited. */
    std::string alarm()
    {
        // The list may already hold records, so the new one is recognised by the growth of the
        // list.
        const size_t before = locked([&] { return cam->videoInfoList().size(); });
        say(6, 6, {0, 0x21, 0}); // the status word: lid open (bit 0), alarm 2 (bit 5)
        std::string uuid;
        // The lock is taken anew for each look, so the core can add the record in between. If it
        // does not come, the identifier stays empty, and callers check it with isValidVideoUuid().
        EXPECT_TRUE(waitFor([&] {
            return locked([&] {
                if (cam->videoInfoList().size() <= before) {
                    return false;
                }
                const VideoInfo *r = cam->videoInfoList().front();
                EXPECT_EQ(r->kind, 1u);
                EXPECT_EQ(r->fps, 15u);
                EXPECT_EQ(r->videoFormat, static_cast<uint32_t>(VIDEO_FORMAT_H264));
                uuid = r->videoUuid;
                return true;
            });
        }));
        return uuid;
    }
    /* The camera's clip from video-ready to result. */
    void sendClip(const std::string &clip, uint8_t videoId)
    {
        // Both counts are taken before anything is sent, so the answers to an earlier clip of the
        // same test are not mistaken for this one's.
        const size_t gets = sent(1, 1).size();
        const size_t answers = sent(1, 6).size();
        const uint32_t size = static_cast<uint32_t>(clip.size());
        std::vector<uint8_t> ready(15, 0);
        ready[0] = videoId;
        ready[1] = 0x5a; // not the record's token: the alarm record awaits any clip
        for (int i = 0; i < 4; ++i) {
            // The size goes into bytes 3 to 6, the low byte first: 5000 is 0x1388 and becomes 88
            // 13 00 00.
            ready[3 + i] = static_cast<uint8_t>(size >> (8 * i));
        }
        say(1, 4, ready);
        ASSERT_TRUE(waitFor([&] { return sent(1, 1).size() > gets; })) << "the panel asks for the clip";
        EXPECT_EQ(sent(1, 1).back().payload[0], videoId);

        // The first frame starts with the camera's 11-byte media head (fps 15).
        std::string body(11, '\0');
        std::memcpy(&body[0], &size, 4);
        body[9] = 15;
        body += clip;
        constexpr size_t kPacket = 106;
        constexpr size_t kFrame = 16 * kPacket;
        // With a clip of 5000 bytes the body has 5011. A frame holds 16 * 106 = 1696 bytes, so
        // there are two full frames and a third of 1619, which takes 15 full packets and one with
        // 29 bytes.
        for (size_t frame = 0; frame * kFrame < body.size(); ++frame) {
            const std::string part = body.substr(frame * kFrame, kFrame);
            const size_t packets = (part.size() + kPacket - 1) / kPacket;
            for (size_t i = 0; i < packets; ++i) {
                // The head of a packet: the frame's number from 1, low byte first, then the
                // packet's index from 0, with 0x80 added on the frame's last. The 16th packet of a
                // full frame has 0x8f.
                std::vector<uint8_t> p = {static_cast<uint8_t>(frame + 1), static_cast<uint8_t>((frame + 1) >> 8),
                                          static_cast<uint8_t>(i | (i + 1 == packets ? 0x80 : 0))};
                std::string data = part.substr(i * kPacket, kPacket);
                // A packet has a fixed size, so the last is filled up with zeros. For that reason
                // the tests compare a stored file with the clip only over the clip's length.
                data.resize(kPacket, '\0');
                p.insert(p.end(), data.begin(), data.end());
                say(1, 5, p, RF_MSG_TYPE_DATA);
            }
            // The next frame goes out only when the panel has answered this one; the answers are
            // counted from the number before the clip.
            ASSERT_TRUE(waitFor([&] { return sent(1, 6).size() >= answers + frame + 1; })) << "frame " << frame;
            EXPECT_EQ(sent(1, 6).back().payload[0], 0) << "frame " << frame << " taken whole";
        }
        say(1, 0x22, {0});
    }
    std::string folderFile(const std::string &uuid) const
    {
        return board.path("/customapps/photos/" + std::to_string(kNopvId) + "/SECURITY_" + uuid + ".bin");
    }
    /* An H.264 clip of n pictures at 15 fps from Debian's ffmpeg. */
    std::string h264Clip(int pictures, const char *source = "testsrc")
    {
        const std::string path = board.path("/sim/clip.h264");
        EXPECT_EQ(runProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                              std::string(source) + "=size=160x120:rate=15", "-frames:v", std::to_string(pictures),
                              "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264", "-y", path}),
                  0);
        return fileText(path);
    }

  private:
    uint8_t m_number = 0;
};

TEST_F(NopvRadioTest, ASecurityClipFromTheCameraEqualToItsLastIsKeptButNotSent)
{
    const std::string clip = h264Clip(5);
    ASSERT_FALSE(clip.empty());
    const std::string first = alarm();
    ASSERT_TRUE(isValidVideoUuid(first));
    sendClip(clip, 3);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, first));
    const std::string stored = fileText(folderFile(first));
    EXPECT_EQ(stored.substr(0, clip.size()), clip) << "the file is the camera's clip";

    const std::string second = alarm();
    ASSERT_NE(second, first);
    sendClip(clip, 4);
    // This clip is not asked for, so its stored file is what can be waited for.
    ASSERT_TRUE(waitFor([&] { return exists(folderFile(second)); }));
    const std::string third = alarm();
    sendClip(h264Clip(5, "smptebars"), 5);
    // The third clip follows the second through the same upload, so when it is asked for, the
    // second has been decided on and the absence of its request below means something.
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, third)) << "the camera's next clip goes";
    EXPECT_TRUE(calls("videoPublishRequest", second).empty()) << "the same pictures are not sent twice";
    // Both files hold the same bytes, the filling of the last packet included.
    EXPECT_EQ(fileText(folderFile(second)), stored) << "the file stays";
}

using RealFfmpegNopvTest = WithDebianFfmpeg<NopvRadioTest>;

TEST_F(RealFfmpegNopvTest, AnAlarmClipFromTheCamerasPacketsReachesTheServerWithEveryFrame)
{
    const std::string clip = h264Clip(30);
    ASSERT_EQ(framesIn(board.path("/sim/clip.h264")), 30);
    RtspServer server(board.path("/received.h264"));
    ASSERT_TRUE(server.ready());

    const std::string uuid = alarm();
    ASSERT_TRUE(isValidVideoUuid(uuid));
    sendClip(clip, 7);
    ASSERT_TRUE(waitCalls("videoPublishRequest", 1, uuid));
    // Compared before the answer is given, because a successful upload deletes the file.
    EXPECT_EQ(fileText(folderFile(uuid)).substr(0, clip.size()), clip) << "the clip as the packets brought it";
    static_assert(kVideoPublishResponseSize == 165, "command 54's record");
    answer(uuid, server.url());
    ASSERT_TRUE(waitUploaded([&] { return !completions(uuid).empty(); }))
        << fileText(board.path(kFfmpegOutputLog));
    EXPECT_EQ(completions(uuid), std::vector<uint32_t>{0});
    EXPECT_FALSE(exists(folderFile(uuid))) << "an uploaded clip is deleted";
    // The server has to end first, so that the file it writes holds the whole stream when its
    // frames are counted.
    ASSERT_TRUE(server.finished());
    EXPECT_EQ(framesIn(board.path("/received.h264")), 30);
}
