// The station's panel parameters, service commands and remote programming
// through the real path: the fixture database, a spy on the peers.
#include "db_Dialers.h"
#include "db_KeyFobs.h"
#include "db_PlimsotKeys.h"
#include "db_UserInterfaces.h"
#include "dialmgr_vtl.h"
#include "messenger_fixture.h"
#include "rf_api_vtl.h"
#include "shmem_reports.h"
#include "shmem_runtimeFlags.h"
#include "upkeepd_vtl.h"

#include <cstdio>

using namespace msgtest;

namespace {

class RemoteProgramming : public RemoteCommandTest {
  protected:
    static std::string p0(int action, const char *account, int entryFull, int entryPartial, int exitFull,
                          int exitPartial, int sirenVolume, int sirenTime, int beep, int mainsMode, int mainsDelay,
                          int mainsRandom, int clock, int led, int whiteList)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%d%s%03d%03d%03d%03d%02d%03d%02d%d%04d%04d%d%d%d", action, account, entryFull,
                      entryPartial, exitFull, exitPartial, sirenVolume, sirenTime, beep, mainsMode, mainsDelay,
                      mainsRandom, clock, led, whiteList);
        EXPECT_EQ(std::strlen(text), 40u);
        return text;
    }
    // "P1": 34 characters, 9 to 25 not read.
    static std::string p1(int action, char letter, int mode, int full, int partial, int perimeterAnnex, int number,
                          uint32_t serial)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%d%c%d%d%d%d%03d%017d%08X", action, letter, mode, full, partial,
                      perimeterAnnex, number, 0, serial);
        EXPECT_EQ(std::strlen(text), 34u);
        return text;
    }
    // "PK" (31 characters) and "P3" (33): serial number at 22, description or mode at 30.
    static std::string pk(int action, int type, int number, uint32_t serial, int description)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%d%d%03d%017d%08X%d", action, type, number, 0, serial, description);
        EXPECT_EQ(std::strlen(text), 31u);
        return text;
    }
    static std::string p3(int action, int kind, int number, uint32_t serial)
    {
        return pk(action, kind, number, serial, 0) + "00";
    }
    // "I4": 38 characters; the serial number or PIN at 13 (25 characters).
    static std::string i4(int action, int id, int type, int privilege, int attendance, int active, int colour,
                          int functionality, const std::string &serial)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%d%02d%d0%02d%d%d%02d%02d%25s", action, id, type, privilege, attendance,
                      active, colour, functionality, serial.c_str());
        EXPECT_EQ(std::strlen(text), 38u);
        return text;
    }
    std::vector<paneltest::SpyRecord> upkeepd(const Outcome &o, uint16_t command)
    {
        std::vector<paneltest::SpyRecord> out;
        auto it = o.on.find("Process/UPKEEPD");
        for (const auto &r : it != o.on.end() ? it->second : std::vector<paneltest::SpyRecord>{}) {
            if (r.command == command) {
                out.push_back(r);
            }
        }
        return out;
    }
};

TEST_F(RemoteProgramming, PanelParametersDtmfCodeAndMaintenance)
{
    // "P0" consult: PSD with action 0, then the command thread's USM.
    Outcome o = run("P0", p0(0, "00000000", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0));
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PSD"}));
    EXPECT_EQ(o.usm, "00");
    EXPECT_TRUE(notices(o).empty());

    // A siren volume of 11 refuses the command before anything is stored.
    const timerDelay_s timers = shm->timerDelay;
    const std::string account(shm->accountNumber.accountNumber);
    o = run("P0", p0(2, "00004321", 30, 30, 45, 45, 11, 60, 3, 1, 5, 5, 1, 0, 0));
    EXPECT_EQ(o.usm, "16");
    EXPECT_TRUE(o.events.empty());
    EXPECT_EQ(std::string(shm->accountNumber.accountNumber), account);
    EXPECT_EQ(shm->timerDelay.timerDelay_exitTimer, timers.timerDelay_exitTimer);

    // Entry 000 and siren time 200 keep their values; the rest is taken.
    const sound_s sound = shm->sound;
    o = run("P0", p0(2, "00004321", 0, 20, 45, 50, 7, 200, 4, 2, 10, 20, 2, 0, 1));
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PSD"}));
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(notices(o), kNotified);
    EXPECT_STREQ(shm->accountNumber.accountNumber, "00004321");
    EXPECT_EQ(shm->timerDelay.timerDelay_entryTimer, timers.timerDelay_entryTimer);
    EXPECT_EQ(shm->timerDelay.timerDelay_partArmEntryTimer, 20);
    EXPECT_EQ(shm->timerDelay.timerDelay_exitTimer, 45);
    EXPECT_EQ(shm->sound.sound_sirenDuration, sound.sound_sirenDuration);
    EXPECT_EQ(shm->sound.sound_internalSirenSoundLevel, 7);
    EXPECT_EQ(shm->sound.sound_beepLevel, 4);
    EXPECT_EQ(shm->power.power_v220MessageDelayTimeout, 10);
    EXPECT_EQ(shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork, 0);
    EXPECT_EQ(shm->otherParameters.incomingPhones_useWhiteList, 1);
    // The low-battery LED: 0 on, 1 off, 5 keeps it.
    for (const auto &[digit, expected] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {5, 0}}) {
        run("P0", p0(2, "00000000", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, digit, 0));
        EXPECT_EQ(shm->panelParameters.panel_config_enableLowBatteryLed, expected) << digit;
    }
    EXPECT_EQ(run("P0", p0(1, "00000000", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0)).usm, "16");

    // 40 decimal digits, the account number included: anything else refuses
    // the whole command and stores nothing.
    const std::string storedAccount(shm->accountNumber.accountNumber);
    const uint16_t storedEntry = shm->timerDelay.timerDelay_entryTimer;
    const std::string good = p0(2, "00005678", 30, 30, 45, 45, 7, 60, 3, 1, 5, 5, 1, 0, 0);
    std::string letterElsewhere = good;
    letterElsewhere[23] = 'A'; // the siren time
    for (const std::string &arguments : {p0(2, "../../x1", 30, 30, 45, 45, 7, 60, 3, 1, 5, 5, 1, 0, 0),
                                         p0(2, "0000/tmp", 30, 30, 45, 45, 7, 60, 3, 1, 5, 5, 1, 0, 0),
                                         p0(2, "000..000", 30, 30, 45, 45, 7, 60, 3, 1, 5, 5, 1, 0, 0),
                                         p0(2, "0000ABCD", 30, 30, 45, 45, 7, 60, 3, 1, 5, 5, 1, 0, 0),
                                         p0(2, "1234 567", 30, 30, 45, 45, 7, 60, 3, 1, 5, 5, 1, 0, 0), letterElsewhere,
                                         good + "0", good.substr(0, 39)}) {
        o = run("P0", arguments);
        EXPECT_EQ(o.usm, "16") << arguments;
        EXPECT_TRUE(o.events.empty()) << arguments;
        EXPECT_TRUE(notices(o).empty()) << arguments;
        EXPECT_EQ(std::string(shm->accountNumber.accountNumber), storedAccount) << arguments;
        EXPECT_EQ(shm->timerDelay.timerDelay_entryTimer, storedEntry) << arguments;
    }
    o = run("P0", good);
    EXPECT_EQ(o.usm, "00");
    EXPECT_STREQ(shm->accountNumber.accountNumber, "00005678");

    // "E7": digits only; 0000 answers as a consult; the code is never logged.
    o = run("E7", "112A4");
    EXPECT_EQ(o.usm, "16");
    EXPECT_TRUE(log.contains("Bad code "));
    o = run("E7", "17391");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"ICD"}));
    EXPECT_EQ(notices(o), kNotified);
    EXPECT_STREQ(shm->passwords.password_cmsDtmfCode, "7391");
    o = run("E7", "10000");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"ICD"}));
    EXPECT_TRUE(notices(o).empty());
    EXPECT_STREQ(shm->passwords.password_cmsDtmfCode, "7391");
    EXPECT_EQ(run("E7", "27391").usm, "16");
    EXPECT_TRUE(log.noneContains("7391"));

    // "37": parameter 4 sets the thirteen capture flags, not Jy3.
    o = run("37", "041000000");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IMD"}));
    EXPECT_EQ(shm->panelParameters.panel_log_captureDanalockSignals, 1);
    EXPECT_EQ(shm->panelParameters.panel_log_captureZ9MagnetShockSignals, 1);
    EXPECT_EQ(shm->panelParameters.panel_log_captureJy3Signals, 0);
    EXPECT_EQ(run("37", "051072360").usm, "16"); // minute 60
    o = run("37", "051072330");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IMD"}));
    EXPECT_EQ(shm->periodic.periodic_periodicResetPeriod_days, 7);
    EXPECT_EQ(shm->periodic.periodic_periodicResetPeriod_hours, 23);
    EXPECT_EQ(shm->periodic.periodic_periodicResetPeriod_minutes, 30);
    ASSERT_EQ(upkeepd(o, UPKEEPD_PERIODIC_RESET_CHANGED).size(), 1u);
    EXPECT_EQ(upkeepd(o, UPKEEPD_PERIODIC_RESET_CHANGED)[0].sender, "messeng");
    EXPECT_EQ(run("37", "009000000").usm, "00"); // parameter 0 with action 9 is a consult
    EXPECT_EQ(run("37", "019000000").usm, "16");
    EXPECT_EQ(run("37", "151000000").usm, "16");
}

TEST_F(RemoteProgramming, ClipsResetsAndTheKeepAliveDestination)
{
    // "22": outside a voice window and an alarm, the bad beep only.
    Outcome o = run("22", "00", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
    EXPECT_TRUE(requests(o).empty());
    vtldb_updateWinOnTimeStampOnEvent(1);
    o = run("22", "05", E_SOURCE_TYPE_DTMF, 0); // global id 6 is no camera
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
    learn(5, RF_API_DEV_TYPE_QMVEP);
    getSharedMemoryWritable()->videoProfiles[8].videoProfiles_enable = 1;
    o = run("22", "05", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"10:5,0,0,0,8,0,0,0,1,0,0,0"}));
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"][0].sender, "22 Proc");
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:98"}));

    // "97": the panel answers, reports IOR, and asks upkeepd for the reboot.
    o = run("97", "0000");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IOR"}));
    EXPECT_EQ(requests(o), (std::vector<std::string>{"58:"}));
    EXPECT_EQ(upkeepd(o, UPKEEPD_REBOOT_REMOTE).size(), 1u);
    // RF output 12: its configuration request, IOR with reason 8.
    learn(12, RF_API_DEV_TYPE_DANALOCK);
    o = run("97", "0712");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"19:1,87,12"}));
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"][0].sender, "Periphd");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"IOR"}));
    EXPECT_TRUE(upkeepd(o, UPKEEPD_REBOOT_REMOTE).empty());
    // A device beyond its family is refused before any answer: one USM.
    o = run("97", "0599");
    EXPECT_EQ(o.usm, "17");
    EXPECT_EQ(o.usmCount, 1);
    EXPECT_TRUE(o.events.empty());
    EXPECT_TRUE(requests(o).empty());
    EXPECT_EQ(run("97", "0210").usm, "17"); // keypads are 1 to 4
    EXPECT_EQ(run("97", "0800").usm, "16");
    EXPECT_EQ(run("97", "01A1").usm, "16");

    // "PY": an IPv4 address in hexadecimal, then the dial manager's STUN event.
    const std::string blanks(35, ' ');
    o = run("PY", "20301" + std::string("0A000001") + blanks + "1F90");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IPY"}));
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(notices(o), kNotified);
    const dialers_tbl_t *dialer = nullptr;
    for (const dialers_tbl_t &d : shm->Dialers) {
        dialer = d.dialers_id == 3 ? &d : dialer;
    }
    ASSERT_NE(dialer, nullptr);
    EXPECT_STREQ(dialer->dialers_ipOrDomain, "10.0.0.1");
    EXPECT_EQ(dialer->dialers_srvPort, 8080);
    std::vector<paneltest::SpyRecord> stun;
    for (const auto &r : o.on["Process/DIAL_MANAGER"]) {
        if (r.command == DIAL_MANAGER_CMD_STUN_EVENT) {
            stun.push_back(r);
        }
    }
    ASSERT_EQ(stun.size(), 1u);
    EXPECT_EQ(stun[0].sender, "LTEMNG");
    ASSERT_EQ(stun[0].data.size(), 36u);
    EXPECT_EQ(u32At(stun[0].data, 0), 255u);
    EXPECT_EQ(run("PY", "20301" + std::string("0a000001") + blanks + "1F90").usm, "16");
    EXPECT_EQ(run("PY", "20300" + std::string("stun.example.net") + std::string(27, ' ') + "1f90").usm, "16");
    EXPECT_EQ(codes(run("PY", "00301" + std::string(43, ' ') + "0000")), (std::vector<std::string>{"IPY"}));
    // A dialer of another kind is not a keep-alive destination.
    ASSERT_EQ(vtldb_programPingDestinationAddress(5, 0, 3, 1, "video.example.net", 443), 0u);
    EXPECT_EQ(run("PY", "00501" + std::string(43, ' ') + "0000").usm, "16");
    EXPECT_EQ(run("PY", "20321" + std::string("0A000001") + blanks + "1F90").usm, "16"); // device type 2
    EXPECT_EQ(run("PY", "21701" + std::string("0A000001") + blanks + "1F90").usm, "16"); // dialer 17
}

TEST_F(RemoteProgramming, Detectors)
{
    learn(3, RF_API_DEV_TYPE_TRUX);
    learn(5, RF_API_DEV_TYPE_QMV);
    Outcome o = run("P1", p1(0, '0', 0, 0, 0, 0, 999, 0));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PDE", "PDE"}));
    EXPECT_EQ(o.events[0].substr(4, 3), "20B"); // consult, magnet with its shock input
    EXPECT_EQ(o.events[1].substr(4, 3), "204"); // consult, camera
    EXPECT_EQ(o.usm, "00");

    // Add a magnet in the first free slot: in full arming, in neither partial arming.
    o = run("P1", p1(1, 'C', 2, 2, 9, 0, 0, 0x0000ABCD));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PDE"}));
    EXPECT_EQ(o.events[0].substr(4, 3), "21C");
    EXPECT_EQ(notices(o), kNotified);
    EXPECT_EQ(shm->Devices[2].serialNumber, 0x0000ABCDu); // detector 1
    const rfdetectors_tbl_t &added = shm->detectors[1];
    EXPECT_EQ(added.zoneMode.scenario_full, 1);
    EXPECT_EQ(added.zoneMode.scenario_scenario1, 0);
    EXPECT_EQ(added.zoneMode.mode_hours24DirectEntryexitWalkThrough, 2);
    EXPECT_EQ(added.rfDetectors_magnetParams_magnet, 1);
    EXPECT_EQ(added.rfDetectors_magnetParams_shock, 0);

    // Perimeter clears full and both partial scenarios; periphd hears the
    // arming change of a learned detector.
    o = run("P1", p1(2, 'C', 0, 0, 0, 2, 3, 0));
    EXPECT_EQ(shm->detectors[3].zoneMode.scenario_perimetral, 1);
    EXPECT_EQ(shm->detectors[3].zoneMode.scenario_full, 0);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"44:3,57"}));

    // "L" on a Z9: the first zone kept (type 0), the digits in the second (type 6).
    learn(7, RF_API_DEV_TYPE_Z9);
    const zoneMode_s first = shm->detectors[7].zoneMode;
    o = run("P1", p1(2, 'L', 1, 2, 0, 0, 7, 0));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PDE"}));
    EXPECT_EQ(shm->detectors[7].zoneMode.scenario_full, first.scenario_full);
    EXPECT_EQ(shm->detectors[7].zoneMode.mode_type, 0);
    EXPECT_EQ(shm->detectors[7].zoneMode2.mode_type, 6);
    EXPECT_EQ(shm->detectors[7].zoneMode2.scenario_full, 1);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"44:7,85", "19:16,85,7"}));

    // Refusals.
    EXPECT_EQ(run("P1", p1(2, 'I', 1, 0, 0, 0, 7, 0)).usm, "02");
    EXPECT_EQ(run("P1", p1(2, 'C', 0, 2, 0, 1, 3, 0)).usm, "16"); // full with annex
    EXPECT_EQ(run("P1", p1(2, 'C', 0, 0, 0, 0, 129, 0)).usm, "16");
    EXPECT_EQ(run("P1", p1(1, 'C', 0, 0, 0, 0, 3, 0x1234)).usm, "16"); // slot in use

    // Delete with another serial number still deletes the stored device.
    o = run("P1", p1(3, '0', 0, 0, 0, 0, 5, 0xDEADBEEF));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PDE"}));
    EXPECT_EQ(shm->Devices[6].status._learned, LEARNED_STATE_FREE);
}

TEST_F(RemoteProgramming, TagReadersAndRfOutputs)
{
    // "PK": a consult takes any keypad type.
    learn(3, RF_API_DEV_TYPE_LQ5);
    Outcome o = run("PK", pk(0, 1, 3, 0, 0));
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUK"}));
    // Add in the first free slot: an EFM build has revision 3; authenticated is outdoor.
    o = run("PK", pk(1, 5, 0, 0x00C0FFEE, 4));
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUK"}));
    EXPECT_EQ(notices(o), kNotified);
    EXPECT_EQ(shm->Devices[147].serialNumber, 0x00C0FFEEu);
    EXPECT_EQ(shm->TagReaders[1].tagReaders_lq5_revision, 3);
    EXPECT_EQ(shm->TagReaders[1].tagReaders_lq5_functionality, 2);
    // A PIC build not authenticated: revision 2, exit beeps on.
    o = run("PK", pk(2, 4, 1, 0, 3));
    EXPECT_EQ(shm->TagReaders[1].tagReaders_lq5_revision, 2);
    EXPECT_EQ(shm->TagReaders[1].tagReaders_lq5_enableExitBeeps, 1);
    EXPECT_EQ(run("PK", pk(1, 4, 0, 0x1111, 1)).usm, "16");     // indoor is refused
    EXPECT_EQ(run("PK", pk(1, 2, 0, 0x1111, 0)).usm, "16");     // not an Lq5
    EXPECT_EQ(run("PK", pk(3, 4, 1, 0x12345678, 0)).usm, "19"); // another serial number
    o = run("PK", pk(3, 4, 1, 0x00C0FFEE, 0));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUK"}));
    EXPECT_EQ(shm->Devices[147].status._learned, LEARNED_STATE_FREE);

    // "P3": Danalocks answered as kind 1; a delete with serial 0 deletes.
    learn(2, RF_API_DEV_TYPE_DANALOCK);
    learn(4, RF_API_DEV_TYPE_DANALOCK);
    o = run("P3", p3(0, 0, 999, 0));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PHD", "PHD"}));
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(run("P3", p3(2, 1, 2, 0)).usm, "16");
    o = run("P3", p3(1, 1, 0, 0x00BEEF01));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PHD"}));
    EXPECT_EQ(shm->Devices[165].serialNumber, 0x00BEEF01u); // output 1
    o = run("P3", p3(3, 1, 4, 0));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PHD"}));
    EXPECT_EQ(shm->Devices[168].status._learned, LEARNED_STATE_FREE);
    EXPECT_EQ(run("P3", p3(1, 1, 2, 0x00BEEF02)).usm, "16"); // slot in use
}

TEST_F(RemoteProgramming, UserInterfaces)
{
    // Consult of all: one PUI per present user 1 to 31.
    size_t present = 0;
    for (int id = 1; id <= 31; ++id) {
        const uint64_t s = shm->userInterfaces[id].userInterfaces_serialNumber;
        present += s != 0 && s != UINT64_MAX ? 1 : 0;
    }
    Outcome o = run("I4", i4(0, 99, 0, 0, 0, 0, 0, 0, ""));
    EXPECT_EQ(codes(o), std::vector<std::string>(present, "PUI"));
    EXPECT_EQ(o.usm, "00");

    // PIN users: above 9999 refused, the duress code refused by libstore, a good one added.
    passwords_s passwords = shm->passwords;
    std::memcpy(passwords.password_duressPinCode, "5550", 5);
    ASSERT_EQ(vtldb_updatePasswordsConfiguration(&passwords), 0u);
    EXPECT_EQ(run("I4", i4(1, 0, 1, 4, 1, 1, 0, 0, "12345")).usm, "16");
    EXPECT_EQ(run("I4", i4(1, 0, 1, 4, 1, 1, 0, 0, "5550")).usm, "18");
    o = run("I4", i4(1, 0, 1, 4, 1, 1, 0, 0, "4821"));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUI"}));
    EXPECT_EQ(notices(o), kNotified);
    int pinUser = -1;
    for (int id = 2; id <= 31; ++id) {
        if (shm->userInterfaces[id].userInterfaces_serialNumber == 0x4821) {
            pinUser = id;
        }
    }
    ASSERT_GT(pinUser, 0);
    EXPECT_EQ(shm->userInterfaces[pinUser].userInterfaces_pinCodeColor, 4821u);
    EXPECT_EQ(shm->userInterfaces[pinUser].userInterfaces_fullArm, 1);

    // Modify with type 0 and privilege, attendance and active 0: the stored values stay.
    const userinterfaces_tbl_t before = shm->userInterfaces[pinUser];
    o = run("I4", i4(2, pinUser, 0, 0, 0, 0, 0, 0, "4821"));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUI"}));
    EXPECT_EQ(shm->userInterfaces[pinUser].userInterfaces_securityLevel, before.userInterfaces_securityLevel);
    EXPECT_EQ(shm->userInterfaces[pinUser].userInterfaces_active, before.userInterfaces_active);
    EXPECT_EQ(shm->userInterfaces[pinUser].userInterfaces_attendance, before.userInterfaces_attendance);
    // An empty PIN field keeps the PIN.
    o = run("I4", i4(2, pinUser, 1, 4, 0, 0, 0, 0, ""));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUI"}));
    EXPECT_EQ(shm->userInterfaces[pinUser].userInterfaces_pinCodeColor, 4821u);
    EXPECT_EQ(shm->userInterfaces[pinUser].userInterfaces_serialNumber, 0x4821u);

    // A key fob with functionality 99: scenario 11 in its new slot.
    o = run("I4", i4(1, 0, 2, 4, 1, 1, 5, 99, std::string(17, '0') + "00AB0001"));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUI"}));
    int slot = 0;
    for (int s = 1; s <= MAX_KEYFOBS_DEVICES; ++s) {
        slot = shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + s].serialNumber == 0x00AB0001u ? s : slot;
    }
    ASSERT_GT(slot, 0);
    EXPECT_EQ(shm->keyFobs[slot].keyfobs_scenario_scenarioId, 11);
    EXPECT_EQ(run("I4", i4(1, 0, 2, 4, 1, 1, 5, 13, std::string(17, '0') + "00AB0002")).usm, "16");

    // KTZ tags: the key request; the eleventh is refused and removed.
    o = run("I4", i4(1, 0, 4, 4, 1, 1, 5, 0, "1122334455667788"));
    EXPECT_TRUE(codes(o).empty());
    ASSERT_EQ(o.on["Process/DEVICE_MANAGER"].size(), 1u);
    const paneltest::SpyRecord &key = o.on["Process/DEVICE_MANAGER"][0];
    EXPECT_EQ(key.command, PERIPHD_PLIMSOT_KEY_REQUEST);
    ASSERT_EQ(key.data.size(), 58u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(key.data.data()) + 2), "1122334455667788");
    EXPECT_NE(key.data[57], 0);
    for (int i = 0; i < MAX_PLIMSOT_TAGS; ++i) {
        char uid[17];
        std::snprintf(uid, sizeof uid, "%016X", 0xA0 + i);
        ASSERT_EQ(vtldb_addPlimsotKey(uid, "00112233445566778899AABBCCDDEEFF", 0), 0u);
    }
    o = run("I4", i4(1, 0, 4, 4, 1, 1, 5, 0, "99AA"));
    EXPECT_EQ(o.usm, "20");
    for (int id = 1; id <= 31; ++id) {
        EXPECT_NE(shm->userInterfaces[id].userInterfaces_serialNumber, 0x99AAu) << id;
    }

    // Deletes: 1 and 32 refused; a key fob user takes its key fob with it.
    EXPECT_EQ(run("I4", i4(3, 1, 1, 0, 0, 0, 0, 0, "")).usm, "16");
    EXPECT_EQ(run("I4", i4(3, 32, 1, 0, 0, 0, 0, 0, "")).usm, "16");
    const int fobUser = shm->keyFobs[slot].keyfobs_user_userId;
    o = run("I4", i4(3, fobUser, 0, 0, 0, 0, 0, 0, ""));
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PUI"}));
    EXPECT_EQ(shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + slot].status._learned, LEARNED_STATE_FREE);
    EXPECT_TRUE(log.noneContains("4821"));
    EXPECT_TRUE(log.noneContains("5550"));
}

} // namespace
