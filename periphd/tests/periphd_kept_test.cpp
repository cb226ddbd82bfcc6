// What periphd keeps of answered radio messages and queued detection
// reports, as a periphd started after a kill finds it.
#include "GenericDevice.h"
#include "KeptDetections.h"
#include "OtherUser.h"
#include "board_testing.h"
#include "msgkit.h"
#include "periphd_fixture.h"
#include "vtllog_capture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <fstream>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace periphdtest;

namespace {

constexpr size_t kSlot = 128;

std::string recordsPath(const paneltest::TempBoardRoot &board)
{
    return board.path(std::string(kept::kFolder) + "/" + kept::kRecords);
}

// The records the file holds (slots whose magic is set), by slot.
std::vector<size_t> liveSlots(const paneltest::TempBoardRoot &board)
{
    const std::string bytes = paneltest::readFile(recordsPath(board));
    std::vector<size_t> live;
    for (size_t at = 0; at + kSlot <= bytes.size(); at += kSlot) {
        if (bytes.compare(at, 4, std::string(4, '\0')) != 0) {
            live.push_back(at / kSlot);
        }
    }
    return live;
}

// Ends a periphd run by a test: what it says comes back to the test, and
// it is killed at once, as a kill ends periphd (nothing is released).
using End = std::function<void(const std::string &said)>;

// Runs body as a periphd of its own: a forked child, which opens the
// records afresh; body calls end where it is to be killed. What it said
// there comes back; "" when it did not end so.
std::string asKilledPeriphd(const std::function<void(const End &end)> &body)
{
    int pipes[2];
    if (pipe(pipes) != 0) {
        return std::string();
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipes[0]);
        body([&](const std::string &said) {
            (void)!write(pipes[1], said.data(), said.size());
            kill(getpid(), SIGKILL);
        });
        _exit(1);
    }
    close(pipes[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; child > 0 && (n = read(pipes[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(pipes[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
        return std::string();
    }
    return out.empty() ? std::string("(nothing said)") : out;
}

struct Reports : RecordingBackend {
    void SendSrfSrtPoseseHandler(uint8_t kind, Device *d) override
    {
        Journal::get().add("report " + std::to_string(kind) + " " + deviceName(d) + " taken at " +
                           std::to_string(msgkit::TakingTime::current()));
    }
};

const std::vector<Event> &opening()
{
    static const std::vector<Event> events = {RF_statuses()[0].set, RF_statuses()[6].set};
    return events;
}

// A door (a Trux) in the full partition, whose entry delay is thirty
// seconds, on a driven clock; its reports journaled with their taking time.
class KeptReportTest : public PeriphdTest {
  protected:
    void SetUp() override
    {
        PeriphdTest::SetUp();
        BackendReport::setInstance(&reports);
        learn(6, 0x11223344, 57);
        door = std::make_unique<GenericDevice>("Trux", 6, 57);
        shm->timerDelay.timerDelay_entryTimer = 30;
    }
    void TearDown() override
    {
        door.reset();
        PeriphdTest::TearDown();
    }

    board::ManualClock clock;
    board::ScopedClock useClock{clock};
    Reports reports;
    std::unique_ptr<GenericDevice> door;
};

} // namespace

// A process killed while it works a message's events (one report queued
// already), with a report that waits for an entry delay and one due at once:
// the next finds the reports first and then the message, but not the report
// the message queued (working it again queues that anew), each with the time
// of its taking; what was done leaves nothing, a slot that is no record is
// cleared, and the payload is never written.
TEST_F(PeriphdTest, AKilledPeriphdsKeptDetectionsAreFoundInOrderWithTheirTimes)
{
    mdl_ovar_msg_type message{};
    message.rfId = 5;
    message.msgNumber = 7;
    message.payloadLength = 5;
    std::memcpy(message.payload, "12345", 5); // a keypad's code, say
    constexpr int64_t kResumedTakenAt = 1765800000123; // the due report is queued by resumed work
    const int64_t from = msgkit::TakingTime::now();
    const std::string kept = asKilledPeriphd([&](const End &end) {
        KeptRecord m = kept::message(5, message, opening());
        KeptRecord fromMessage;
        {
            kept::Working working(m);
            fromMessage = kept::report(5, PARTITION_FULL, STATE_ARM, DEVICE_DETECTION_SRT_3);
        }
        KeptRecord entry = kept::report(6, PARTITION_DAY, STATE_ENTRY_TIME, DEVICE_DETECTION_SRT_2);
        kept::markWaitingForEntryDelay(entry.ref());
        KeptRecord due;
        {
            const msgkit::TakingTime resumed(kResumedTakenAt);
            due = kept::report(7, PARTITION_FULL, STATE_ALARM, DEVICE_DETECTION_SRT_3);
        }
        KeptRecord done = kept::message(8, message, opening());
        done.release();
        KeptRecord none = kept::message(9, message, {});
        std::ostringstream out;
        out << m.sequence() << " " << entry.sequence() << " " << due.sequence() << " " << m.takenAtMs() << " "
            << entry.takenAtMs() << " " << fromMessage.takenAtMs() << " " << none.sequence();
        end(out.str());
    });
    ASSERT_FALSE(kept.empty());
    const int64_t to = msgkit::TakingTime::now();
    uint32_t messageSeq = 0, entrySeq = 0, dueSeq = 0, noneSeq = 99;
    int64_t messageTakenAt = 0, entryTakenAt = 0, reportOfMessageTakenAt = 0;
    std::istringstream(kept) >> messageSeq >> entrySeq >> dueSeq >> messageTakenAt >> entryTakenAt >>
        reportOfMessageTakenAt >> noneSeq;
    EXPECT_EQ(noneSeq, 0u); // nothing kept for no event
    EXPECT_GE(messageTakenAt, from);
    EXPECT_LE(messageTakenAt, to);
    EXPECT_EQ(reportOfMessageTakenAt, messageTakenAt); // its detection is the message's
    EXPECT_GE(entryTakenAt, messageTakenAt);
    EXPECT_LE(entryTakenAt, to);
    EXPECT_EQ(liveSlots(board), (std::vector<size_t>{0, 1, 2, 3})); // the done message's slot 4 is clear
    // A slot that holds no record of periphd's, after the records.
    {
        std::fstream file(recordsPath(board), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(5 * kSlot));
        file << std::string(kSlot, 'x');
    }
    EXPECT_EQ(paneltest::readFile(recordsPath(board)).find("12345"), std::string::npos);

    vtllog::Capture log;
    const std::vector<kept::Found> found = kept::found();
    EXPECT_TRUE(log.contains("Cleared slot 5 of /var/volatile/periphd-kept/records: not a kept detection"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].ref.sequence, entrySeq);
    EXPECT_FALSE(found[0].isMessage);
    EXPECT_EQ(found[0].globalId, 6);
    EXPECT_EQ(found[0].partition, PARTITION_DAY);
    EXPECT_EQ(found[0].kind, DEVICE_DETECTION_SRT_2);
    EXPECT_TRUE(found[0].waitsForEntryDelay);
    EXPECT_EQ(found[0].takenAtMs, entryTakenAt);
    EXPECT_EQ(found[1].ref.sequence, dueSeq);
    EXPECT_EQ(found[1].globalId, 7);
    EXPECT_EQ(found[1].stateWhenQueued, STATE_ALARM);
    EXPECT_FALSE(found[1].waitsForEntryDelay);
    EXPECT_EQ(found[1].takenAtMs, kResumedTakenAt);
    EXPECT_EQ(found[2].ref.sequence, messageSeq);
    EXPECT_TRUE(found[2].isMessage);
    EXPECT_EQ(found[2].globalId, 5);
    EXPECT_EQ(found[2].takenAtMs, messageTakenAt);
    EXPECT_EQ(found[2].message.msgNumber, 7);
    EXPECT_EQ(found[2].message.payloadLength, 0u); // the payload is never written
    ASSERT_EQ(found[2].events.size(), 2u);
    EXPECT_EQ(found[2].events[0].id, TOGGLE_ALARM_1_OPEN_EVENT);
    EXPECT_EQ(found[2].events[1].id, BACK_TAMPER_OPEN_EVENT);
    // The message's report is cleared: working the message queues it anew.
    EXPECT_EQ(liveSlots(board), (std::vector<size_t>{0, 2, 3}));

    // A record kept now takes a free slot and a number after every one found.
    KeptRecord next = kept::message(5, message, opening());
    EXPECT_GT(next.sequence(), std::max({messageSeq, entrySeq, dueSeq}));
    EXPECT_EQ(liveSlots(board), (std::vector<size_t>{0, 1, 2, 3}));
    next.release();
    for (const kept::Found &f : found) {
        kept::adopt(f).release();
    }
    EXPECT_TRUE(liveSlots(board).empty());
}

// Kept reports resumed at a start. One due at once is sent now, with the
// time of its taking. One that waited for its partition's entry delay
// follows what the shared area shows of the partition: disarmed since its
// detection, it is dropped (as a disarm within the delay drops it); in
// alarm (the delay ended without a disarm), it is sent now, built as the
// delay's end built it (or now, if that end is still to come); still in its
// entry time, it waits for the rest of the delay, stays kept meanwhile and
// is built when its timer ends, as a live one is. The rest of the delay is
// counted on the board's monotonic clock: a clock set while periphd was down
// moves neither the delay's end nor the report.
TEST_F(KeptReportTest, AResumedReportOfAnEntryDelayFollowsItsPartition)
{
    partitioninfo_tbl_t &full = shm->controlPanelStatus.partitions[PARTITION_FULL];
    const auto sentTakenAt = [](int64_t at) { return "report 4 6/57 taken at " + std::to_string(at); };
    // Detected (and kept) now, resumed later: what the start does with it.
    const auto keepThenResume = [&](bool waited, int64_t resumedAfterMs, int64_t clockSetMs) {
        const int64_t takenAt = msgkit::TakingTime::now();
        {
            const msgkit::TakingTime taking(takenAt);
            KeptRecord record = kept::report(6, PARTITION_FULL, STATE_ENTRY_TIME, DEVICE_DETECTION_SRT_2);
            if (waited) {
                kept::markWaitingForEntryDelay(record.ref());
            }
            clock.advance(static_cast<uint64_t>(resumedAfterMs));
            if (clockSetMs != 0) {
                const int64_t to = msgkit::TakingTime::now() + clockSetMs;
                clock.setRealtime({static_cast<time_t>(to / 1000), static_cast<long>(to % 1000) * 1000000L});
            }
            Device::resumeKeptReport(door.get(), PARTITION_FULL, DEVICE_DETECTION_SRT_2, waited, std::move(record));
        }
        return takenAt;
    };

    enum class Sent { No, TakenThen, AtTheDelaysEnd, Now };
    struct Case {
        const char *name;
        bool waited;
        sec_state state;
        int64_t disarmedAt;   // ms from the taking; 0: no disarm since
        int64_t resumedAfter; // ms after the taking
        Sent sent;
        const char *line;
    };
    const std::vector<Case> cases = {
        {"due at once", false, STATE_ARM, 0, 100, Sent::TakenThen,
         "Sending the detection report (code 4) of device glob"},
        {"disarmed", true, STATE_DISARM, 5000, 10000, Sent::No, "the part was disarmed within its entry delay"},
        {"disarmed and armed again", true, STATE_ARM, 2000, 10000, Sent::No,
         "the part was disarmed within its entry delay"},
        {"in alarm after the delay", true, STATE_ALARM, 0, 40000, Sent::AtTheDelaysEnd,
         "its entry delay ended in part state"},
        {"armed again after its alarm", true, STATE_ARM, 0, 90000, Sent::AtTheDelaysEnd,
         "its entry delay ended in part state"},
        {"in alarm within the delay", true, STATE_ALARM, 0, 10000, Sent::Now, "its entry delay ended in part state"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Journal::get().clear();
        full.state = c.state;
        const int64_t now = msgkit::TakingTime::now();
        full.lastDisarmTimestamp = c.disarmedAt == 0 ? static_cast<uint32_t>((now - 60000) / 1000)
                                                     : static_cast<uint32_t>((now + c.disarmedAt) / 1000);
        vtllog::Capture log;
        const int64_t takenAt = keepThenResume(c.waited, c.resumedAfter, 0);
        std::vector<std::string> journal;
        if (c.sent == Sent::TakenThen) {
            journal.push_back(sentTakenAt(takenAt));
        } else if (c.sent == Sent::AtTheDelaysEnd) {
            journal.push_back(sentTakenAt(takenAt + 30250)); // the delay and the quarter second
        } else if (c.sent == Sent::Now) {
            journal.push_back(sentTakenAt(0));
        }
        EXPECT_EQ(Journal::get().entries(), journal);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(Device::queuedReports().empty());
        EXPECT_TRUE(liveSlots(board).empty()) << "settled, yet still kept";
    }

    // Still in its entry time, ten seconds into the delay of thirty, the
    // board's clock set (or not) while periphd was down: held for the twenty
    // seconds left and the quarter second.
    full.state = STATE_ENTRY_TIME;
    CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(PARTITION_FULL);
    for (const int64_t clockSet : {int64_t{0}, int64_t{3600000}, int64_t{-3600000}}) {
        SCOPED_TRACE("the clock set by " + std::to_string(clockSet) + " ms");
        Journal::get().clear();
        full.lastDisarmTimestamp = static_cast<uint32_t>((msgkit::TakingTime::now() - 60000) / 1000);
        keepThenResume(true, 10000, clockSet);
        EXPECT_TRUE(Journal::get().entries().empty());
        ASSERT_EQ(Device::queuedReports().size(), 1u);
        ASSERT_NE(timer->GetTimerId(), nullptr);
        EXPECT_EQ(timer->GetInterval(), 20250);
        EXPECT_EQ(liveSlots(board).size(), 1u); // a kill meanwhile still finds it
        // Its timer ends: built then (taken now), as a live report.
        full.state = STATE_ALARM;
        CTimer<DevicePartitionTimerOwner>::TimerThreadFunc(timer->GetSigval());
        full.state = STATE_ENTRY_TIME;
        EXPECT_EQ(Journal::get().entries(), (std::vector<std::string>{sentTakenAt(0)}));
        EXPECT_TRUE(Device::queuedReports().empty());
        EXPECT_TRUE(liveSlots(board).empty());
    }
}

// A report an earlier periphd kept without the monotonic stamp of its
// keeping (bytes 29 and 124 to 127 of its slot zero, as that periphd wrote
// every slot) is still read and resumed: the rest of its delay counted on
// the board's real clock, as that periphd counted it.
TEST_F(KeptReportTest, AReportKeptWithoutItsMonotonicStampIsStillResumed)
{
    partitioninfo_tbl_t &full = shm->controlPanelStatus.partitions[PARTITION_FULL];
    full.state = STATE_ENTRY_TIME;
    const int64_t takenAt = msgkit::TakingTime::now();
    full.lastDisarmTimestamp = static_cast<uint32_t>((takenAt - 60000) / 1000);
    ASSERT_FALSE(asKilledPeriphd([&](const End &end) {
                     const msgkit::TakingTime taking(takenAt);
                     KeptRecord entry = kept::report(6, PARTITION_FULL, STATE_ENTRY_TIME, DEVICE_DETECTION_SRT_2);
                     kept::markWaitingForEntryDelay(entry.ref());
                     end("kept");
                 }).empty());
    {
        std::fstream file(recordsPath(board), std::ios::in | std::ios::out | std::ios::binary);
        const char zero[4] = {};
        file.seekp(29);
        file.write(zero, 1);
        file.seekp(124);
        file.write(zero, 4);
        ASSERT_TRUE(file.good());
    }
    clock.advance(10000); // ten seconds into the delay

    const std::vector<kept::Found> found = kept::found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].kept.valid);
    EXPECT_TRUE(found[0].waitsForEntryDelay);
    EXPECT_EQ(found[0].takenAtMs, takenAt);
    Device::resumeKeptReport(door.get(), found[0].partition, static_cast<DeviceDetectionSrtSrfPoseseType_t>(found[0].kind),
                             found[0].waitsForEntryDelay, kept::adopt(found[0]));
    CTimer<DevicePartitionTimerOwner> *timer = devicePartitionTimer(PARTITION_FULL);
    ASSERT_NE(timer->GetTimerId(), nullptr);
    EXPECT_EQ(timer->GetInterval(), 20250);
    full.state = STATE_ALARM;
    CTimer<DevicePartitionTimerOwner>::TimerThreadFunc(timer->GetSigval());
    EXPECT_EQ(Journal::get().entries(), (std::vector<std::string>{"report 4 6/57 taken at 0"}));
    EXPECT_TRUE(liveSlots(board).empty());
}

// The file holds 512 records: one more is not kept, said once however many
// follow, and once a slot is free again the next record takes it, said once
// too.
TEST_F(PeriphdTest, AFullRowOfSlotsKeepsNoMoreAndSaysSoOnce)
{
    vtllog::Capture log;
    const auto keepReport = [] { return kept::report(6, PARTITION_FULL, STATE_ARM, DEVICE_DETECTION_SRT_3); };
    std::vector<KeptRecord> held;
    for (int i = 0; i < 512; ++i) {
        held.push_back(keepReport());
        ASSERT_NE(held.back().sequence(), 0u) << i;
    }
    EXPECT_EQ(keepReport().sequence(), 0u);
    EXPECT_EQ(keepReport().sequence(), 0u);
    EXPECT_EQ(log.count("All 512 slots of /var/volatile/periphd-kept/records hold a record"), 1u);
    const int freed = held[100].ref().slot;
    held[100].release();
    const KeptRecord next = keepReport();
    EXPECT_EQ(next.ref().slot, freed);
    EXPECT_EQ(log.count("Detections are kept in /var/volatile/periphd-kept/records again"), 1u);
    EXPECT_EQ(liveSlots(board).size(), 512u);
}

// A record whose resume ended periphd at two starts (its work crashes it)
// would end it at every start until the supervisor's power cycle: the third
// start sets it aside with a log line and resumes the others. A record whose
// resume finished and which is held again is not counted against.
TEST_F(PeriphdTest, ARecordWhoseResumeEndedPeriphdTwiceIsSetAside)
{
    mdl_ovar_msg_type message{};
    message.rfId = 5;
    ASSERT_FALSE(asKilledPeriphd([&](const End &end) {
                     KeptRecord m = kept::message(5, message, opening());
                     KeptRecord entry = kept::report(6, PARTITION_DAY, STATE_ENTRY_TIME, DEVICE_DETECTION_SRT_2);
                     kept::markWaitingForEntryDelay(entry.ref());
                     end(std::to_string(m.sequence()));
                 }).empty());
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const std::string resumed = asKilledPeriphd([](const End &end) {
            std::string seen;
            std::vector<KeptRecord> held;
            for (const kept::Found &f : kept::found()) {
                seen += f.isMessage ? "message " : "report ";
                KeptRecord r = kept::adopt(f);
                if (!f.isMessage) {
                    r.resumed(); // held again, for the rest of its delay
                }
                held.push_back(std::move(r));
            }
            end(seen); // the message's work ends periphd
        });
        EXPECT_EQ(resumed, "report message ");
    }
    vtllog::Capture log;
    const std::vector<kept::Found> found = kept::found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].isMessage);
    EXPECT_EQ(found[0].globalId, 6);
    EXPECT_EQ(log.count("Set aside the kept message of device glob 5"), 1u);
    EXPECT_TRUE(log.contains("its resume did not finish at 2 starts"));
    EXPECT_EQ(liveSlots(board).size(), 1u);
}

// The kept folder is in root's "/var/volatile", where no other user can put
// a name, so nothing another user leaves in the shared "/var/volatile/tmp"
// (at the name the records had there, or anywhere) switches the keeping off;
// and in periphd's own folder, whatever stands at the records' name that is
// not its own single-named file is removed without waiting on it (a pipe)
// and the file made anew: a second name of a file is never read as records.
TEST_F(PeriphdTest, NothingAnotherUserLeavesSwitchesTheKeepingOff)
{
    const std::string shared = board.path("/var/volatile/tmp");
    std::filesystem::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(board.path("/var/volatile").c_str(), 0755), 0);
    const std::string name = shared + "/periphd-kept";
    EXPECT_FALSE(paneltest::makeAsOtherUser(board.path(kept::kFolder), std::nullopt))
        << "another user made the kept folder";
    mdl_ovar_msg_type message{};
    message.rfId = 5;
    const auto keeps = [&] {
        return asKilledPeriphd([&](const End &end) {
            const KeptRecord record = kept::message(5, message, opening());
            end(std::to_string(record.sequence()));
        });
    };
    const auto plantAsOtherUser = [&](const std::function<int(int)> &make) {
        const int folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int made = paneltest::asOtherUser([&] { return make(folder); });
        close(folder);
        return made == 0;
    };
    struct Stand {
        const char *name;
        std::function<bool()> plant;
        mode_t type;
    };
    const std::vector<Stand> stands = {
        {"another user's folder",
         [&] { return paneltest::makeAsOtherUser(name, std::nullopt) && paneltest::makeAsOtherUser(name + "/x", "x"); },
         S_IFDIR},
        {"another user's file", [&] { return paneltest::makeAsOtherUser(name, "theirs"); }, S_IFREG},
        {"a dangling link",
         [&] { return plantAsOtherUser([](int at) { return symlinkat("/nowhere", at, "periphd-kept") == 0 ? 0 : 1; }); },
         S_IFLNK},
        {"a pipe",
         [&] { return plantAsOtherUser([](int at) { return mkfifoat(at, "periphd-kept", 0666) == 0 ? 0 : 1; }); },
         S_IFIFO},
    };
    for (const Stand &stand : stands) {
        SCOPED_TRACE(stand.name);
        std::filesystem::remove_all(name);
        ASSERT_TRUE(stand.plant());
        const std::string sequence = keeps();
        EXPECT_NE(sequence, "") << "periphd did not end as killed";
        EXPECT_NE(sequence, "0") << "nothing kept";
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << "what the other user left was removed";
        EXPECT_EQ(st.st_mode & S_IFMT, stand.type);
        EXPECT_EQ(st.st_uid, paneltest::kOtherUser);
    }
    std::filesystem::remove_all(board.path(kept::kFolder));

    // In periphd's own folder: a pipe at the records' name, then a file of
    // records with a second name. A start reads neither and keeps.
    const std::string records = recordsPath(board);
    ASSERT_TRUE(std::filesystem::create_directory(board.path(kept::kFolder)));
    ASSERT_EQ(chmod(board.path(kept::kFolder).c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(records.c_str(), 0600), 0);
    const auto findsAndKeeps = [&] {
        return asKilledPeriphd([&](const End &end) {
            const size_t found = kept::found().size();
            const KeptRecord record = kept::message(5, message, opening());
            end(std::to_string(found) + " " + std::to_string(record.sequence() != 0));
        });
    };
    EXPECT_EQ(findsAndKeeps(), "0 1");
    EXPECT_TRUE(std::filesystem::is_regular_file(records));
    // A record, beside it: a second name is on the same file system.
    board.writeFile("/var/volatile/second-name", paneltest::readFile(records));
    std::filesystem::remove(records);
    ASSERT_EQ(link(board.path("/var/volatile/second-name").c_str(), records.c_str()), 0);
    EXPECT_EQ(findsAndKeeps(), "0 1");
    struct stat st {};
    ASSERT_EQ(stat(records.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(liveSlots(board).size(), 1u);
}

// Where "/var/volatile" is open to others (a tmpfs mounted without mode=),
// another user may put a folder, a file, a link or a pipe at the kept
// folder's name first, or keep making a folder there. periphd (root on the
// board; here a test program with root's rights over files) takes the name
// back for a folder of its own in one step, so a periphd killed after its
// answer still keeps, and the next start finds the message and sends the
// report.
TEST_F(PeriphdTest, WhatAnotherUserPutsAtTheKeptFolderOfAnOpenVolatileIsRemoved)
{
    Reports reports;
    BackendReport::setInstance(&reports);
    learn(6, 0x11223344, 57);
    GenericDevice door("Trux", 6, 57);
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    const std::string volatileFolder = board.path("/var/volatile");
    std::filesystem::create_directories(volatileFolder);
    ASSERT_EQ(chmod(volatileFolder.c_str(), 01777), 0);
    const std::string name = board.path(kept::kFolder);
    mdl_ovar_msg_type message{};
    message.rfId = 6;
    using paneltest::Planted;
    struct Case {
        const char *name;
        std::function<bool()> plant; // nullptr: a loop that makes a folder again each time it is gone
    };
    const std::vector<Case> cases = {
        {"a folder holding a folder and a file",
         [&] { return paneltest::plantAsOtherUser(name, Planted::Folder) == 0; }},
        {"a file", [&] { return paneltest::makeAsOtherUser(name, "theirs"); }},
        {"a dangling link", [&] { return paneltest::plantAsOtherUser(name, Planted::DanglingLink) == 0; }},
        {"a pipe", [&] { return paneltest::plantAsOtherUser(name, Planted::Pipe) == 0; }},
        {"a loop making a folder", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(name); // the folder the case before made
        std::unique_ptr<paneltest::OtherUsersLoop> loop;
        if (c.plant) {
            ASSERT_TRUE(c.plant());
        } else {
            loop = std::make_unique<paneltest::OtherUsersLoop>(paneltest::OtherUsersLoop::Kind::Folder, name);
            ASSERT_TRUE(loop->made()) << loop->error();
            ASSERT_TRUE(loop->madeAgain());
        }
        const std::string said = "that stood at /var/volatile/periphd-kept: not periphd's folder; made anew";
        const std::string keeps = asKilledPeriphd([&](const End &end) {
            vtllog::Capture log;
            const KeptRecord answered = kept::message(6, message, opening());
            const KeptRecord queued = kept::report(6, PARTITION_FULL, STATE_ARM, DEVICE_DETECTION_SRT_3);
            end(std::to_string(answered.sequence() != 0) + std::to_string(queued.sequence() != 0) +
                std::to_string(log.contains(said)));
        });
        EXPECT_EQ(keeps, "111") << "kept the message, the report, and said what it removed";
        if (loop) {
            loop->stop();
        }
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid()) << "the other user has the name";
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        // Started again: the report is sent, the message found for its work.
        const std::string resumed = asKilledPeriphd([&](const End &end) {
            Journal::get().clear();
            std::string seen;
            for (const kept::Found &f : kept::found()) {
                if (f.isMessage) {
                    seen += "message of " + std::to_string(f.events.size()) + " events; ";
                    kept::forget(f);
                } else {
                    Device::resumeKeptReport(&door, f.partition, static_cast<DeviceDetectionSrtSrfPoseseType_t>(f.kind),
                                             f.waitsForEntryDelay, kept::adopt(f));
                }
            }
            for (const std::string &entry : Journal::get().entries()) {
                seen += entry.substr(0, entry.find(" taken at")) + "; ";
            }
            end(seen);
        });
        EXPECT_EQ(resumed, "message of 2 events; report " + std::to_string(DEVICE_DETECTION_SRT_3) + " 6/57; ");
    }
    // Only periphd's folder is left at the side of the name.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(volatileFolder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"periphd-kept"});
    BackendReport::setInstance(nullptr);
}
