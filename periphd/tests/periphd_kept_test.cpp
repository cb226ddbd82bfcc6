// What periphd keeps of answered radio messages and queued detection
// reports, as a periphd started after a kill finds it.
#include "GenericDevice.h"
#include "KeptDetections.h"
#include "msgkit.h"
#include "periphd_fixture.h"
#include "vtllog_capture.h"

#include <csignal>
#include <dirent.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace periphdtest;

namespace {

std::set<std::string> keptFiles(const paneltest::TempBoardRoot &board)
{
    std::set<std::string> names;
    DIR *dir = opendir(board.path(kept::kFolder).c_str());
    while (const dirent *e = dir != nullptr ? readdir(dir) : nullptr) {
        if (e->d_name[0] != '.') {
            names.insert(e->d_name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return names;
}

struct Reports : RecordingBackend {
    void SendSrfSrtPoseseHandler(uint8_t kind, Device *d) override
    {
        Journal::get().add("report " + std::to_string(kind) + " " + deviceName(d));
    }
};

} // namespace

// A process killed while it works a message's events (one report queued
// already), with a report that waits for an entry delay and one due at once:
// the next finds the reports first and then the message, but not the report
// the message queued (working it again queues that anew), each with the time
// of its taking; what was done leaves nothing, a file that is no record is
// removed, and a record of the earlier format (no time of taking) is found.
TEST_F(PeriphdTest, AKilledPeriphdsKeptDetectionsAreFoundAndResumedAsAStopWouldSettleThem)
{
    const auto &table = RF_statuses();
    const std::vector<Event> opening = {table[0].set, table[6].set};
    mdl_ovar_msg_type message{};
    message.rfId = 5;
    message.msgNumber = 7;
    message.payloadLength = 5;
    std::memcpy(message.payload, "12345", 5); // a keypad's code, say
    std::string messageName;
    std::string entryName;
    std::string dueName;
    int64_t messageTakenAt = 0;
    int64_t entryTakenAt = 0;
    constexpr int64_t kResumedTakenAt = 1765800000123; // the due report is queued by resumed work
    const int64_t from = msgkit::TakingTime::now();
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipes[0]);
        KeptRecord m = kept::message(5, message, opening);
        KeptRecord fromMessage;
        {
            kept::Working working(m.name(), m.takenAtMs());
            fromMessage = kept::report(5, PARTITION_FULL, STATE_ARM, DEVICE_DETECTION_SRT_3);
        }
        KeptRecord entry = kept::report(6, PARTITION_DAY, STATE_ENTRY_TIME, DEVICE_DETECTION_SRT_2);
        kept::markWaitingForEntryDelay(entry.name());
        KeptRecord due;
        {
            const msgkit::TakingTime resumed(kResumedTakenAt);
            due = kept::report(7, PARTITION_FULL, STATE_ALARM, DEVICE_DETECTION_SRT_3);
        }
        KeptRecord done = kept::message(8, message, opening);
        done.release();
        KeptRecord none = kept::message(9, message, {});
        const std::string names = m.name() + " " + entry.name() + " " + due.name() + " " +
                                  std::to_string(m.takenAtMs()) + " " + std::to_string(entry.takenAtMs()) + " " +
                                  std::to_string(fromMessage.takenAtMs()) + " " + none.name() + "\n";
        (void)!write(pipes[1], names.data(), names.size());
        kill(getpid(), SIGKILL); // ends as a kill ends periphd: nothing is released
    }
    close(pipes[1]);
    char names[256] = {};
    (void)!read(pipes[0], names, sizeof names - 1);
    close(pipes[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const int64_t to = msgkit::TakingTime::now();
    int64_t reportOfMessageTakenAt = 0;
    std::istringstream(names) >> messageName >> entryName >> dueName >> messageTakenAt >> entryTakenAt >>
        reportOfMessageTakenAt;
    ASSERT_FALSE(dueName.empty()) << names;
    EXPECT_GE(messageTakenAt, from);
    EXPECT_LE(messageTakenAt, to);
    EXPECT_EQ(reportOfMessageTakenAt, messageTakenAt); // its detection is the message's
    EXPECT_GE(entryTakenAt, messageTakenAt);
    EXPECT_LE(entryTakenAt, to);
    board.writeFile(std::string(kept::kFolder) + "/junk", "not a record");
    // A report due at once, as a periphd of the earlier format kept it: 132
    // bytes, magic "PKD1", no time of taking.
    std::string earlier(132, '\0');
    earlier.replace(0, 4, "PKD1");
    earlier[4] = 99;                      // sequence
    earlier[8] = 2;                       // a report
    earlier[9] = 7;                       // device
    earlier[16] = STATE_ARM;              // state when queued
    earlier[20] = DEVICE_DETECTION_SRT_3; // kind
    board.writeFile(std::string(kept::kFolder) + "/1-99", earlier);
    EXPECT_EQ(keptFiles(board).size(), 6u); // the message, three reports, the junk, the earlier one

    vtllog::Capture log;
    const std::vector<kept::Found> found = kept::found();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].name, entryName);
    EXPECT_FALSE(found[0].isMessage);
    EXPECT_EQ(found[0].globalId, 6);
    EXPECT_EQ(found[0].partition, PARTITION_DAY);
    EXPECT_EQ(found[0].kind, DEVICE_DETECTION_SRT_2);
    EXPECT_TRUE(found[0].waitsForEntryDelay);
    EXPECT_EQ(found[0].takenAtMs, entryTakenAt);
    EXPECT_EQ(found[1].name, dueName);
    EXPECT_EQ(found[1].globalId, 7);
    EXPECT_FALSE(found[1].waitsForEntryDelay);
    EXPECT_EQ(found[1].takenAtMs, kResumedTakenAt);
    EXPECT_EQ(found[2].name, "1-99");
    EXPECT_FALSE(found[2].isMessage);
    EXPECT_EQ(found[2].globalId, 7);
    EXPECT_EQ(found[2].stateWhenQueued, STATE_ARM);
    EXPECT_EQ(found[2].kind, DEVICE_DETECTION_SRT_3);
    EXPECT_EQ(found[2].takenAtMs, 0);
    EXPECT_TRUE(log.contains("1-99 in /var/volatile/tmp/periphd-kept keeps no time of its taking"));
    EXPECT_EQ(found[3].name, messageName);
    EXPECT_TRUE(found[3].isMessage);
    EXPECT_EQ(found[3].globalId, 5);
    EXPECT_EQ(found[3].takenAtMs, messageTakenAt);
    EXPECT_EQ(found[3].message.msgNumber, 7);
    EXPECT_EQ(found[3].message.payloadLength, 0u); // the payload is never written
    EXPECT_EQ(paneltest::readFile(board.path(std::string(kept::kFolder) + "/" + messageName)).find("12345"),
              std::string::npos);
    ASSERT_EQ(found[3].events.size(), 2u);
    EXPECT_EQ(found[3].events[0].id, TOGGLE_ALARM_1_OPEN_EVENT);
    EXPECT_EQ(found[3].events[1].id, BACK_TAMPER_OPEN_EVENT);
    EXPECT_EQ(keptFiles(board), (std::set<std::string>{messageName, entryName, dueName, "1-99"}));
    EXPECT_TRUE(log.contains("Removed junk"));

    // Resumed as a stop settles them: the report due at once is sent, the
    // one that waited for an entry delay is told lost.
    Reports reports;
    BackendReport::setInstance(&reports);
    learn(6, 0x11223344, 57);
    learn(7, 0x55667788, 57);
    GenericDevice door("Trux", 6, 57);
    GenericDevice other("Trux", 7, 57);
    Device::resumeKeptReport(&door, found[0].partition, DEVICE_DETECTION_SRT_2, found[0].waitsForEntryDelay);
    Device::resumeKeptReport(&other, found[1].partition, DEVICE_DETECTION_SRT_3, found[1].waitsForEntryDelay);
    EXPECT_EQ(Journal::get().entries(), (std::vector<std::string>{"report 8 7/57"}));
    EXPECT_TRUE(log.contains("Lost the detection report (code 4)"));
    for (const kept::Found &f : found) {
        kept::forget(f.name);
    }
    EXPECT_TRUE(keptFiles(board).empty());
    BackendReport::setInstance(nullptr);
}
