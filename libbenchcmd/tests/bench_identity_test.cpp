// The panel's identity and service-port commands: the bench's switches, the
// port's baud rate through process control, serial numbers and versions,
// maintenance requests through the microcontroller, the service tool's
// password, the hardening of the panel and the factory reset.
#include "BenchBoard.h"

#include "TestUtil.h"
#include "board_seams.h"
#include "board_testing.h"
#include "db.h"
#include "Manifest.h"
#include "shmem_panelSettings.h"
#include "zepboard_testing.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace benchtest {
namespace {

// The text of the answer's pieces on their way to the port.
std::string answerOf(const std::vector<Message> &messages)
{
    std::string text;
    for (const Message &m : messages) {
        // The size is tested before data[1] is read and before five bytes are skipped. Kind 2 in
        // the second byte marks a piece of an answer; requests to the microcontroller go to the
        // same topic with kind 4 and are left out.
        if (m.topic == "Process/MDL" && m.data.size() > 5 && m.data[1] == 2) {
            text.append(m.data.begin() + 5, m.data.end());
        }
    }
    return text;
}

class ServicePortCommands : public BenchCommands {};

TEST_F(ServicePortCommands, TheBenchSwitchIsStoredToldToTheMicrocontrollerAndPowersThePort)
{
    // The words are compared with their case, so "on" is refused.
    check({{"SET_PROG90:on;", 6, "TEST_PG90_HARDEN_SET_PROG90 : Error, received 'on' instead or ON or OFF.\n"},
           {"SET_PROG90:", 2, "TEST_PG90_HARDEN_SET_PROG90: received 0 params instead of 1.\n"}});
    // Neither refused call may have touched the switch.
    EXPECT_EQ(shared().controlPanelStatus.prog90Enable, 0);

    for (const char *value : {"ON", "OFF"}) {
        const bool on = std::string(value) == "ON";
        // Calls of the round before are dropped, so the comparison at the end of the loop sees the
        // single call of this one.
        zepboard::clearCalls();
        const Outcome out = run(std::string("SET_PROG90:") + value + ";");
        EXPECT_EQ(out.status, 4u) << value;
        EXPECT_EQ(out.reply, std::string("Program 90 is now '") + value + "'\n");
        EXPECT_EQ(shared().controlPanelStatus.prog90Enable, on ? 1 : 0);
        // The microcontroller's UART protocol request: 90, or 0.
        ASSERT_EQ(out.messages.size(), 1u) << value;
        const Message &request = out.messages[0];
        EXPECT_EQ(request.topic, "Process/MDL");
        // Five header bytes and then the request record, which is sent in its full length whatever
        // it holds.
        ASSERT_EQ(request.data.size(), 5u + 186u);
        EXPECT_EQ(request.data[1], 4);
        EXPECT_EQ(request.data[5], 8);
        EXPECT_EQ(request.data[6], on ? 90 : 0);
        EXPECT_EQ(zepboard::calls(), (std::vector<zepboard::Call>{{"usb_minib_power", on ? "1" : "0", 0}}));
    }
    // The second switch takes the same two words and refuses others in the same way.
    check({{"SET_PROG91:ON;", 4, "Program 91 is now 'ON'\n"},
           {"SET_PROG91:yes;", 6, "TEST_PG90_SET_PROG91 : Error, received 'yes' instead or ON or OFF.\n"}});
}

// seriald applies a new level at its start: it is killed and started again.
TEST_F(ServicePortCommands, ABaudRateLevelIsStoredAndSerialdStartedAgain)
{
    supervisor(); // up before the commands ask it
    // The accepted level comes first. The refused rows after it must neither change the stored
    // level nor start seriald again, which the two checks below rely on.
    check({{"SET_BAUD_RATE_LEVEL:2;", 4, "The baud rate level is now '2'\n"},
           {"SET_BAUD_RATE_LEVEL:4;",
            6,
            "TEST_PG90_HARDEN_SET_BAUD_RATE_LEVEL : Error. received 4, although the possible range is [0 , 3].\n"},
           {"SET_BAUD_RATE_LEVEL:",
            2,
            "TEST_PG90_HARDEN_SET_BAUD_RATE_LEVEL: received 0 params instead of 1 (baud rate level).\n"}});
    EXPECT_EQ(shared().noDBParameters._baudRateLevel, 2);
    std::vector<std::string> calls;
    // Other requests to the supervisor are passed over; what remains is joined as call and result.
    for (const paneltest::SupervisorCall &c : askedOfSupervisor()) {
        if (c.name == "SERIALD" && (c.call == "kill" || c.call == "start")) {
            calls.push_back(c.call + " " + c.result);
        }
    }
    // Exactly one kill followed by one start, both successful. A second pair would mean that a
    // refused level caused a restart as well.
    EXPECT_EQ(calls, (std::vector<std::string>{"kill 0", "start 0"}));
}

TEST_F(ServicePortCommands, SerialNumbersAndMaintenanceRequestsGoThroughTheMicrocontroller)
{
    // Status 7 hands the command over to the microcontroller, with the parameter as the reply. The
    // long row has four hex digits for protocol and command, then 1402 digits, which make 701 data
    // bytes, one more than allowed. 0xC0FFEE is shown with leading zeros, as eight digits.
    check({
        {"SET_NXP_SERIAL_NUMBER:0012ab9F;", 7, "0012ab9F"},
        {"SET_NXP_SERIAL_NUMBER:0012ab9;", 6, "Invalid serial number (0012ab9). Length is 7 numbers instead of 8.\n"},
        {"SET_NXP_SERIAL_NUMBER:0012ab9G;", 6, "Invalid serial number format (0012ab9G) : [0-9a-fA-F] only\n"},
        {"SET_NXP_SERIAL_NUMBER:0012AB9F;", 4, "0012AB9F", {}, nullptr, PRODUCT_CODENAME_ZEP, 1},
        {"SET_NXP_SERIAL_NUMBER:0012AB9F;", 2, "Qub+ command only.", {}, nullptr, PRODUCT_CODENAME_HAX},
        {"GET_NXP_SERIAL_NUMBER:",
         4,
         "NXP serial is 00C0FFEE\n",
         {},
         [](shared_memory_s &s) { s.panelParameters.panel_config_serialNumber = 0xC0FFEE; }},
        {"GET_NXP_SERIAL_NUMBER:", 7, "", {}, nullptr, PRODUCT_CODENAME_QUBP},
        {"GET_NXP_SERIAL_NUMBER:1A2B3C4D;", 4, "NXP serial is 1A2B3C4D\n", {}, nullptr, PRODUCT_CODENAME_QUBP, 1},
        {"RUN_MAINTENANCE_CMD:06G3;", 6, "06G3 is not a valid hex number."},
        {"RUN_MAINTENANCE_CMD:" + std::string(4 + 1402, 'A') + ";",
         6,
         "TEST_PG90_RUN_MAINTENANCE_CMD: 701 data bytes, at most 700.\n"},
        {"SET_VIRTUAL_SERIAL_NUMBER:1A2B3C4D;", 4, "A New VirtualSerialNumber = [0x1A2B3C4D]\n"},
        {"GET_VIRTUAL_SERIAL_NUMBER:",
         4,
         "The Panel VirtualSerialNumber = [00001234]\n",
         {},
         [](shared_memory_s &s) { s.panelParameters.virtualSerialNumber = 1234; }},
    });

    // A maintenance request as the microcontroller gets it: command 7, then
    // protocol, command and data of the request record.
    const Outcome asked = run("RUN_MAINTENANCE_CMD:0603A1B2;");
    // run() shows how the command ended; the request itself is sent on the way through type(),
    // which is why the line is given twice.
    EXPECT_EQ(asked.status, 7u);
    EXPECT_EQ(asked.nxpCommand, 7u);
    const std::vector<Message> sent = type("RUN_MAINTENANCE_CMD:0603A1B2;");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].data.size(), 5u + 186u);
    // The header is skipped and the first eleven bytes are taken: one for the command, four for
    // the protocol, four for the maintenance command and two of data.
    const Bytes request(sent[0].data.begin() + 5, sent[0].data.begin() + 5 + 11);
    // 06 and 03 were typed as one byte and arrive as four, lowest byte first; A1 and B2 follow as
    // they were typed.
    EXPECT_EQ(request, (Bytes{7, 6, 0, 0, 0, 3, 0, 0, 0, 0xA1, 0xB2}));
}

TEST_F(ServicePortCommands, VersionsAndManufactureDataAreShown)
{
    // Has to run before the manifest is written below, as it checks the answer without one.
    check({{"GET_PANEL_SW_VERSION:",
            5,
            "Could not get panel sw version, check manifest or install rsu\n"}});
    // The versions differ from component to component, so a mix-up would show in the replies. The
    // first three parts of the package version come back as major 1, minor 2 and micro 13 in the
    // manufacture data.
    board().writeFile(MANIFEST_UPGRADE_PATH, R"({
  "PackageVersion": "1.2.13.233.0.7", "ReleaseDateTime": "2026-11-30 10:00",
  "ManifestContent": {
    "nxp": {"newSWVersion": "3.1.4", "BinaryName": "nxp.bin", "minSWVersionToUpdate": "3.0.0"},
    "vtlTelit": {"newSWVersion": "25.30.216", "BinaryName": "telit.bin", "minSWVersionToUpdate": "25.0.0"},
    "cc1352": {"newSWVersion": "7.2.0", "BinaryName": "cc.bin", "minSWVersionToUpdate": "7.0.0"}}})");
    board().writeFile("/var/run/version", "M0F.660006\n");
    // Without a product named the nxp version is left out; Qub+ lists it as the second line. The
    // ADB_SERIAL row runs while its file is still absent, and its error gives the path as the
    // panel knows it, without the test's root directory.
    check({
        {"GET_PANEL_SW_VERSION:", 4, "1.2.13.233.0.7\n7.2.0\n25.30.216\nM0F.660006\n"},
        {"GET_PANEL_SW_VERSION:", 4, "1.2.13.233.0.7\n3.1.4\n7.2.0\n25.30.216\nM0F.660006\n", {}, nullptr,
         PRODUCT_CODENAME_QUBP},
        {"GET_MANUFACTURE_PARAMS:",
         4,
         "NXP serial is 00ABCDEF\n         manufacturerWeek is 21\n         manufacturerYear is 19\n         "
         "manufacturerNumber is 02\n         hardwareVersion is 07\n         plasticVersion is 03\n         SW Version "
         "Major is 1\n         SW Version Minor is 2\n         SW Version Micro is 13",
         {},
         [](shared_memory_s &s) {
             // Week and year hold their decimal digits in hex form: 0x21 is printed as 21 and 0x19
             // as 19.
             panelParameters_s &p = s.panelParameters;
             p.panel_config_serialNumber = 0xABCDEF;
             p.panel_config_manufacturerWeek = 0x21;
             p.panel_config_manufacturerYear = 0x19;
             p.panel_config_manufacturerNumber = 2;
             p.panel_config_hardwareVersion = 7;
             p.panel_config_plasticVersion = 3;
         }},
        {"ADB_SERIAL:", 5, "Error: file inaccessible: '/sys/class/android_usb/android0/iSerial'\n"},
    });
    board().writeFile("/sys/class/android_usb/android0/iSerial", "0123456789ABCDEF");
    // 5000 bytes are more than a reply can hold, which brings about the cut checked next.
    board().writeFile("/data/vtl/etc/VantrelManufactureInfo.json", std::string(5000, 'x'));
    // The reply ends one byte short of its buffer, which leaves room for the terminating zero. The
    // serial number's file has no line break, so the one in the reply is added by the command.
    check({{"ADB_SERIAL:", 4, "0123456789ABCDEF\n"},
           {"PRINT_MANUFACTURE_INFO:", 4, std::string(BENCH_REPLY_SIZE - 1, 'x')}});
    EXPECT_TRUE(log().contains("Manufacture Info file larger than buffer, not fully read"));
}

// The tool's password reaches the bench, never the log.
TEST_F(ServicePortCommands, TheToolsPasswordIsStoredAndShownButNeverLogged)
{
    const char *password = "Pw3xQ9kLm2Za";
    // The valid change comes first. The three that follow fail in one part each, the password, its
    // id or the month 13, and must leave the stored values as they are.
    check({
        {std::string("SET_TOOLS_AUTH_PASSWORD:ToolId000001,") + password + ",31/12/2030;",
         4,
         "The service tool's password is changed: Password Id: ToolId000001\nPassword Expiration Date: 31/12/2030"},
        {"SET_TOOLS_AUTH_PASSWORD:ToolId000001,short,31/12/2030;",
         6,
         "TEST_PG90_SET_TOOLS_AUTH_PASSWORD: received Wrond password\n"},
        {"SET_TOOLS_AUTH_PASSWORD:Tool1,Pw3xQ9kLm2Zb,31/12/2030;",
         6,
         "TEST_PG90_SET_TOOLS_AUTH_PASSWORD: received Wrond password ID\n"},
        {"SET_TOOLS_AUTH_PASSWORD:ToolId000001,Pw3xQ9kLm2Zb,31/13/2030;",
         6,
         "TEST_PG90_SET_TOOLS_AUTH_PASSWORD: received Wrond date\n"},
        {"GET_TOOLS_AUTH_PASSWORD:", 5, "TEST_PG90_GET_TOOLS_AUTH_PASSWORD: not available on product Xel.\n", {},
         nullptr, PRODUCT_CODENAME_XEL},
    });
    // Still the first password, after three refused changes.
    EXPECT_STREQ(shared().passwords.panel_tools_password, password);
    // Sent through type() because the answer is wanted as it goes out to the port, with the
    // closing OK line.
    const std::string answer = answerOf(type("GET_TOOLS_AUTH_PASSWORD:"));
    EXPECT_EQ(answer, std::string("TOOLS AUTH PASSWORD - \nPassword:  ") + password +
                          "\nPassword Id: ToolId000001\nPassword Expiration Date: 31/12/2030\r\nOK\r\n");
    // Checked last, so that both storing and showing the password are covered.
    EXPECT_TRUE(log().noneContains(password));
}

// A hardened panel runs only the hardened commands: a plain one gets no
// answer at all. The test process may not set the immutable attribute, so
// the marker stays removable.
class HardenedPanel : public BenchCommands {
  public:
    // Runs once before the suite's tests and gives up the capability first, so that processes the
    // bench's setup starts inherit the reduced set.
    static void SetUpTestSuite()
    {
        // Taken out of the bounding set, the capability cannot come back through an exec. The
        // result is ignored: without the right to do this, the test goes on.
        prctl(PR_CAPBSET_DROP, CAP_LINUX_IMMUTABLE, 0, 0, 0);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface spreads the capabilities over two records of 32 bits.
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            // CAP_LINUX_IMMUTABLE is 9, so the bit is 1 << 9 in record 0. The sets read by capget
            // are changed in this one bit, which keeps the other capabilities.
            const uint32_t bit = 1u << (CAP_LINUX_IMMUTABLE % 32);
            data[CAP_LINUX_IMMUTABLE / 32].effective &= ~bit;
            data[CAP_LINUX_IMMUTABLE / 32].permitted &= ~bit;
            syscall(SYS_capset, &header, data);
        }
        BenchCommands::SetUpTestSuite();
    }
};

TEST_F(HardenedPanel, AfterPanelOnlyHardenedCommandsAnswer)
{
    const std::string marker = board().path("/data/.LOCK");
    // Creates the /data directory, in which the command puts its marker.
    board().writeFile("/data/.keep", "");
    check({{"HARDEN_STATUS:", 4, "NOT Hardened\n"}});
    const Outcome hardened = run("PANEL:");
    // Should the attribute have been set after all, it is cleared again.
    if (hardened.reply.find("(ioctl_iflags)") == std::string::npos) {
        // Clears just the immutable flag and writes the others back as they were. Without this the
        // marker could not be removed at the end.
        const int fd = open(marker.c_str(), O_RDONLY);
        int flags = 0;
        ioctl(fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
        close(fd);
    }
    // The command reports success even though the attribute could not be set; the failure shows in
    // the text alone.
    EXPECT_EQ(hardened.status, 4u);
    EXPECT_EQ(hardened.reply.rfind("Reboot panel in order to complete hardening process \n", 0), 0u);
    // The expected ending " (ioctl_iflags)\n" is 16 characters long, hence the number.
    EXPECT_EQ(hardened.reply.substr(hardened.reply.size() - 16), " (ioctl_iflags)\n") << hardened.reply;
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);

    // From here on the marker decides: the plain command, which answers on other panels, ends in
    // status 14 with an empty reply.
    check({{"HARDEN_STATUS:", 4, "Hardened\n"}, {"GET_VIRTUAL_SERIAL_NUMBER:", 14, ""}});
    EXPECT_EQ(answerOf(type("HARDEN_STATUS:")), "Hardened\n\r\nOK\r\n");
    // Not even an error line goes out to the port.
    EXPECT_EQ(type("GET_TOOLS_AUTH_PASSWORD:"), std::vector<Message>{});
    // Leaves the board unhardened for what follows, and fails if the marker still had the
    // immutable attribute.
    EXPECT_EQ(unlink(marker.c_str()), 0);
}

// The factory reset ends in the board's reboot; the test's clock ends the
// reboot's loop.
struct RebootReached {};
// Adds up the sleeps of the code under test without waiting for them and throws once they reach
// 75000 ms. The exception is the way out of a loop that would otherwise not return.
class EndingClock : public board::ManualClock {
  public:
    void sleepMs(uint32_t ms) override
    {
        ManualClock::sleepMs(ms);
        if (sleptMs() >= 75000) {
            throw RebootReached{};
        }
    }
};

class FactoryReset : public BenchCommands {
  protected:
    // Lays out what the reset should remove, next to what it should keep, so that both can be
    // checked. The live and the factory log settings differ in content, to show which of them is
    // in use afterwards.
    void SetUp() override
    {
        board().writeFile("/data/vtl/etc/log4cplus.properties", "live\n");
        board().writeFile("/data/vtl/etc/log4cplus.properties.factory", "factory\n");
        board().writeFile("/data/vtl/tmp/xel.backup.db", "backup");
        board().writeFile("/customapps/versions/radio/Radio.vtl", "image");
        board().writeFile("/customapps/versions/cp_backup/manifest.json", "{}");
        board().writeFile("/customapps/versions/cp_backup/package.ipk", "package");
        board().writeFile("/data/vtl/certs/client.pem", "certificate");
        board().writeFile("/data/vtl/tmp/certs.db", "certificates");
        board().writeFile("/customapps/photos/clip1.jpg", "photo");
        board().writeFile("/customapps/logs/old.log", "log");
    }
    // access() follows links, so a link whose target is gone counts as missing.
    bool exists(const std::string &systemPath) { return access(board().path(systemPath).c_str(), F_OK) == 0; }
};

TEST_F(FactoryReset, WithoutTheFactoryDatabaseNothingElseIsTouched)
{
    // The result is ignored, as the file may not be there in the first place.
    unlink(board().path("/data/vtl/tmp/xel.factory.db").c_str());
    check({{"RESTORE_FACTORY_STATE:", 5, ""}, {"RESTORE_FACTORY_STATE:1;", 3, ""}});
    // The reset has to look for the factory database before it deletes anything. Otherwise a panel
    // without one would lose its backup and images and gain nothing.
    EXPECT_TRUE(exists("/data/vtl/tmp/xel.backup.db"));
    EXPECT_TRUE(exists("/customapps/versions/radio/Radio.vtl"));
    EXPECT_TRUE(exists("/customapps/photos/clip1.jpg"));
}

TEST_F(FactoryReset, TheFactoryStateIsPutInPlaceAndThePanelRebooted)
{
    const std::string database = paneltest::fixtureDatabasePath(board());
    // Read before the live database is changed below, so these bytes are the state to return to.
    const std::string factoryBytes = paneltest::readFile(database);
    board().writeFile("/data/vtl/tmp/xel.factory.db", factoryBytes);
    struct stat before {};
    ASSERT_EQ(stat(database.c_str(), &before), 0);
    // Without a change the live file would equal the factory one, and the comparison after the
    // reset would prove nothing.
    ASSERT_EQ(vtldb_setCancelForceReboot(1), 0u); // the live database changes

    // Declared before useClock, so that it is still there when the scope gives the clock back.
    EndingClock clock;
    board::ScopedClock useClock(clock);
    // The exception takes the place of an outcome, so there is no status or reply to check; what
    // follows looks at the files, the log and the journal.
    EXPECT_THROW(run("RESTORE_FACTORY_STATE:"), RebootReached);

    char link[256] = {};
    // readlink() adds no terminating zero. The array starts out zeroed and one byte is held back,
    // so the text is ended in either case.
    ASSERT_GT(readlink(board().path("/data/vtl/etc/log4cplus.properties").c_str(), link, sizeof link - 1), 0);
    // The target is a bare file name, so the link works under the test's root directory as well as
    // on the panel.
    EXPECT_STREQ(link, "log4cplus.properties.factory");
    EXPECT_EQ(paneltest::readFile(board().path("/data/vtl/etc/log4cplus.properties")), "factory\n");
    struct stat after {};
    ASSERT_EQ(stat(database.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file took the old one's place
    EXPECT_EQ(paneltest::readFile(database), factoryBytes);
    EXPECT_FALSE(exists("/data/vtl/tmp/xel.backup.db"));
    // The folder stays and just its image goes, while in cp_backup the manifest stays and the
    // package is removed.
    EXPECT_TRUE(exists("/customapps/versions/radio"));
    EXPECT_FALSE(exists("/customapps/versions/radio/Radio.vtl"));
    EXPECT_TRUE(exists("/customapps/versions/cp_backup/manifest.json"));
    EXPECT_FALSE(exists("/customapps/versions/cp_backup/package.ipk"));
    EXPECT_FALSE(exists("/data/vtl/certs/client.pem"));
    EXPECT_FALSE(exists("/data/vtl/tmp/certs.db"));
    EXPECT_FALSE(exists("/customapps/photos/clip1.jpg"));
    EXPECT_FALSE(exists("/customapps/logs/old.log"));
    EXPECT_TRUE(log().contains("REBOOT CP, boot reason = 8, [Reset to Factory state]"));
    // Commands to the system are written to this journal, so the reboot shows up as a line of
    // text, with the sync placed before it.
    const std::string journal = paneltest::readFile(board().path(board::kJournalPath));
    EXPECT_NE(journal.find("reboot\tsync; reboot\n"), std::string::npos) << journal;
}

} // namespace
} // namespace benchtest
