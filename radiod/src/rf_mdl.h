/*
 * radiod's frame: the radio configuration record, the chip reset and radio
 * open, the queue "/DevMqttQ" into periphd with its watch for an undrained
 * queue, the broker callback and the start-up.
 */
#ifndef RF_MDL_H
#define RF_MDL_H

#include "program_frame.h"

#include <mqueue.h>
#include <stdint.h>
#include <time.h>

#define RADIOD_MODULE_NAME "RADIOD"
#define RADIOD_UART_PATH "/dev/ttyHSL0"

/* Modem types of the radio open. */
#define MODEM_TYPE_INVALID 0
#define MODEM_TYPE_OVAR1 1
#define MODEM_TYPE_OVAR2 2
#define MODEM_TYPE_OVAR1_PLUS 5

#pragma pack(push, 1)
typedef struct {
    uint32_t frequency;      /* Hz, radio 0 */
    int32_t frequencyOffset; /* Hz, radio 0 */
    int8_t txPower;          /* dBm */
    uint32_t panelSerial;    /* the virtual serial number when not 0 */
    char uartPath[30];
    uint8_t modemType;
    uint8_t channel;   /* radio 0, second generation only */
    uint8_t radioMode; /* 3 normal reception, 1 sleep */
    uint8_t openVariant;
} mdlConfig_t;
#pragma pack(pop)
static_assert(sizeof(mdlConfig_t) == 47, "the radio configuration record is 47 bytes");

#define RADIO_OPEN_OBJECT_SIZE 57

uint8_t ConvertProductCodenameToModemType(unsigned int edition);
uint8_t ConvertRfProtocolStringToModemType(const char *text);
/* Re-reads the shared-area values and the edition; returns the record. */
mdlConfig_t *GetmdlConfig(void);
void ReadConfigFromSharedMemory(void);
void SetMdlTxPower(int8_t power);
void PrintConfig(const mdlConfig_t *config);
/* Builds the 57-byte radio-open object from a configuration. */
void RadioManager_BuildRadioOpenObject(const mdlConfig_t *config, uint8_t object[RADIO_OPEN_OBJECT_SIZE]);

/* The radio-open state. */
int RfMdl_IsRsuInProgress(void);
void RfMdl_SetRsuInProgress(int inProgress);
int RfMdl_IsPowerUpReceived(void);
void RfMdl_SetPowerUpReceived(void);
int RfMdl_IsRfOpenSuccess(void);

/* Queue to periphd. */
int RfMdl_DirectQueueToDevMgrInit(void);
/* 0 sent; 1 not sent: the queue stayed full, the record is dropped, counted
 * and logged (the panel is rebooted once the queue has refused every record
 * for more than five minutes); 3 more than 650 bytes. */
int RfMdl_SendDirectlyToDevQueue(const char *sender, uint16_t command, const void *data, uint32_t length);
void CheckAndResetQueue(const struct mq_attr *attributes, const struct timespec *stamp);

/* Chip reset and radio open. */
int initModules(void);
/* The reverse of initModules for a process that goes on without its chip (a
 * test): the periodic carriers end, then the link closes (its UART's receive
 * thread ended and joined). The board's radiod keeps both to its end. */
void closeModules(void);
void RfMdl_ResetRadioChip(void);
int RfMdl_ResetAndWaitForRadioOpen(uint32_t attempts, uint32_t ms);
int resetSlaveAndWaitForRfOpen(uint8_t openVariant, uint8_t radioMode, uint32_t attempts, uint32_t ms);
int resetSlaveAndDisableRfOpen(uint32_t attempts, uint32_t ms);
void resetSlaveAndDontWaitForRfOpen(uint8_t openVariant, uint8_t radioMode);
void RfMdl_TriggerRadioOpen(void);
void RadioManager_HandleRadioOpen(void);
void *RadioManager_HandleRadioOpenFromThread(void *);
int RadioManager_ConfigureRadio(void);
int RadioManager_CalcFreqErrorRatio(uint32_t frequency, int32_t offset, int32_t *out);
int SendCwOnStartUp(void);

/* The broker's messages: "RadioCom/Slave" goes to the chip pipe, every other
 * topic into the command queue. */
void RfMdl_OnBrokerMessage(const program::Received &message);
int RfMdl_MqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message);

/* The whole start-up; returns 1 on a failure, otherwise never. */
int radiod_main(int argc, char **argv);

#endif /* RF_MDL_H */
