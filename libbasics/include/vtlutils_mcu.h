/*
 * Requests to the panel's microcontroller (through the link process on
 * "Process/MDL"), the radio-chip GPIO request to radiod, and the orderly
 * reboot of the panel.
 *
 * A microcontroller message is the data of a common record on "Process/MDL"
 * (topic id 1), command 0, empty sender: 0x11, the kind, three zero bytes,
 * then the caller's data.
 */
#ifndef VTLUTILS_MCU_H
#define VTLUTILS_MCU_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NXP_MESSAGE_START 0x11u
#define NXP_MESSAGE_HEADER_SIZE 5u
/* Kind and data size of the named requests. */
#define NXP_REQUEST_KIND 4u
#define NXP_REQUEST_SIZE 186u

/* Request codes of the named requests (first data byte). */
typedef enum {
    NXP_REQUEST_SERIAL_NUMBER = 0,
    NXP_REQUEST_UART_PROTOCOL = 8,
    NXP_REQUEST_MANUFACTURE_PARAMS = 9,
    NXP_REQUEST_TAMPER_STATE = 10,
    NXP_REQUEST_PLASTIC_VERSION = 13,
} nxp_request_e;

/* Publishes a microcontroller message of kind with length data bytes. 0;
 * 2 when no buffer could be had; else the publish result. */
uint32_t vtlutils_SendDataToNXP(const uint8_t *data, uint32_t length, uint8_t kind);

/* Named requests; each answers the send result. */
uint32_t vtlutils_updateCPserialNumberInShmem(void);
uint32_t vtlutils_updateNxpUartProtocol(uint8_t protocol); /* always 0 */
uint32_t vtlutils_updateNxpManufactureParamsInShmem(void);
uint32_t vtlutils_GetNxpTamperState(void);
/* Sends the stored plastic version (1 to 3); 1 for another stored value, 2
 * without the shared area, nothing sent then. */
uint32_t vtlutils_setNxpPlasticVersion(void);

/* Asks the microcontroller to reboot the panel (sender "RSU", command 1). */
void request_CP_reboot_from(void);

/* Asks radiod to set a radio-chip GPIO to a level (command 35). */
void controlCC1352Gpio(const char *sender, uint8_t gpio, uint8_t level);

/* True when no event waits to be delivered, checking once a second for at
 * most seconds seconds. */
bool WaitForUnsentData(uint32_t seconds);

/* Reboots the panel and never returns: stores the boot reason (a
 * SoftResetType) when reasonText is not empty, warns the other programs,
 * waits delaySeconds, counts the reboot in the modem statistics, waits at
 * most waitSeconds for unsent events, runs "sync; reboot", then "reboot -idf"
 * every 10 s once 60 s have passed. */
#ifdef __cplusplus
[[noreturn]]
#endif
void vtlutils_RebootSystem(uint32_t delaySeconds, uint32_t reason, uint32_t waitSeconds, const char *reasonText);

#ifdef __cplusplus
}

#include <condition_variable>
#include <mutex>

namespace vtlutils {

/* Ends a reboot of rebootSystemUntilStopped: at its next step it does
 * nothing more and returns. Its pauses are waits on board time
 * (board_time.h) that stop ends at once. */
class RebootStop {
  public:
    void stop();
    /* Waits ms of board time; true once stopped (then at once). */
    bool waitFor(uint32_t ms);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

/* vtlutils_RebootSystem for a thread that its owner must be able to end
 * (the owner's end stops and joins it): the same steps, and a return once
 * stop is stopped. */
void rebootSystemUntilStopped(uint32_t delaySeconds, uint32_t reason, uint32_t waitSeconds, const char *reasonText,
                              RebootStop &stop);

} // namespace vtlutils
#endif

#endif /* VTLUTILS_MCU_H */
