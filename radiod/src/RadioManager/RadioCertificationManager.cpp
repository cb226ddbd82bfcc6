// Radio certification mode.
#include "RadioCertificationManager.h"

#include "RadioCom/RadioCom.h"
#include "RadioManager.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "rf_mdl.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Holds the test number exactly as the file gave it, stored before the range check, so
// RadioCertificationManager_ExecuteTest has to cope with any value and not just 1 to 6.
std::atomic<uint8_t> certificationMode{0};
std::atomic<int8_t> tx_power{20};
// Becomes 1 only after a number from 1 to 6 was read. ExecuteTest puts it back to 0 when it meets
// a number it does not know.
std::atomic<int> IsInCertificationMode{0};

constexpr int8_t kDefaultPower = 20;

// Keeps the calling thread inside the test for good; the one-hour sleep is only the length of each
// wait, and nothing ends the loop.
[[noreturn]] void sleepForever()
{
    for (;;) {
        os_utils_sleep(3600u * 1000u);
    }
}

// Sets one object of container 3 with the single byte modulated as its payload: object 1 starts
// the carrier and object 2 stops it. True needs an answer from the chip that also reports success.
bool setCarrier(uint8_t object, uint8_t modulated)
{
    const uint16_t result = RadioCom_SetObject(3, object, &modulated, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    return RADIOCOM_SET_OK(result);
}

} // namespace

// Both outputs get their defaults before anything can fail, so each early exit and each parse
// error leaves test 0 with 20 dBm. The caller sees no separate error code; test 0 is the sign of
// failure.
void RadioCertificationManager_ReadFromCertificationFile(uint8_t *test, int8_t *power)
{
    *test = 0;
    *power = kDefaultPower;
    const std::string path = boardenv::path(RF_CERTIFICATION_FILE);
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error, Couldn't parse file, ret %d, errno %s\r\n", -1, strerror(errno));
        return;
    }
    // The scan goes into locals because fscanf may fill the first value and then fail on the
    // second; the outputs change only when the whole line is good.
    unsigned char number = 0;
    signed char dbm = 0;
    // A successful library call does not clear errno, so it is zeroed here to let the EOF branches
    // below tell an empty file from a read error.
    errno = 0;
    // "4,10" yields 2 items, "4" or "4 ,10" yields 1 because the comma must follow the digits
    // directly, and an empty file yields EOF.
    const int read = fscanf(file, "%hhu,%hhd", &number, &dbm);
    // The power check rejects the line as a whole: "2,25" gives test 0 and power 20, not test 2
    // with a limited power.
    if (read == 2 && (dbm < -20 || dbm > 20)) {
        // A power the chip cannot take is a line that cannot be used.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error, Couldn't parse file, power %d out of [-20, 20]\r\n", dbm);
    } else if (read == 2) {
        *test = number;
        *power = dbm;
    } else if (read == EOF && errno == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error, Couldn't parse file, Hit EOF %d\r\n", read);
    } else if (read == EOF) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error, Couldn't parse file, ret %d, errno %s\r\n", read, strerror(errno));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error, Couldn't parse file, %d\r\n", read);
    }
    fclose(file);
}

int RadioCertificationManager_ReadCertificationFile(void)
{
    const std::string path = boardenv::path(RF_CERTIFICATION_FILE);
    // A missing file is the normal case and must be told apart here, since the parser would report
    // it as test 0, which counts as invalid further down.
    if (access(path.c_str(), F_OK) != 0) {
        return 1;
    }
    uint8_t test = 0;
    int8_t power = kDefaultPower;
    RadioCertificationManager_ReadFromCertificationFile(&test, &power);
    certificationMode = test;
    tx_power = power;
    // With "7,10" the function returns 0 and the mode stays off; an unreadable file ends here too,
    // through its test number 0.
    if (test < 1 || test > 6) {
        return 0;
    }
    IsInCertificationMode = 1;
    SetMdlTxPower(power);
    return 1;
}

int RadioCertificationManager_IsInCertificationMode(void)
{
    return IsInCertificationMode.load();
}

// Without toggle it returns 1 after a second and leaves the carrier on. With toggle it alternates
// one second on and one second off, and returns only with 0, when a set fails.
int test_tx_only(int toggle, uint8_t modulated)
{
    for (;;) {
        if (!setCarrier(1, modulated)) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to start carrier\r\n");
            return 0;
        }
        os_utils_sleep(1000);
        if (toggle == 0) {
            return 1;
        }
        if (!setCarrier(2, modulated)) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to stop carrier\r\n");
            return 0;
        }
        os_utils_sleep(1000);
    }
}

void RadioCertificationManager_ExecuteTest(void)
{
    // Read once, so that the switch and the log text of the default branch work on the same
    // number.
    const uint8_t test = certificationMode.load();
    switch (test) {
    case 1:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test mode - Rx only mode\r\n");
        RadioManager_HandleSetRadioMode(3);
        break;
    case 2:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test mode - Tx only mode (CW)\r\n");
        test_tx_only(0, 0);
        break;
    case 3:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test mode - Modulated Tx only mode (modulated CW)\r\n");
        test_tx_only(0, 1);
        break;
    case 4:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test mode - Toggled Tx only mode (Toggle CW)\r\n");
        test_tx_only(1, 0);
        break;
    case 5:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test mode - Toggled modulated Tx only mode (Toggle modulated CW)\r\n");
        test_tx_only(1, 1);
        break;
    // Sends nothing to the chip; the test consists of the endless sleep after the switch.
    case 6:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test mode - Blocking mode\r\n");
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Test number invalid %d\r\n", test);
        IsInCertificationMode = 0;
        return;
    }
    sleepForever();
}
