/*
 * The modem connection manager client library: a client per caller, a
 * synchronous request call, an indication callback and an asynchronous
 * callback. Requests and answers are fixed records named by a request id;
 * every answer begins with a 32-bit result and a 32-bit error code.
 *
 * This stand-in carries the records to the board's modem over the local
 * socket "/sim/modem.sock" (under the board root). Creating a client never
 * needs the modem: without one, requests fail with
 * MCM_STATUS_SERVICES_NOT_AVAILABLE and no indication arrives until a modem
 * appears.
 */
#ifndef MCM_CLIENT_H
#define MCM_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t mcm_client_handle_type;

/* Runs in the library's indication thread. */
typedef void (*mcm_client_ind_cb)(mcm_client_handle_type handle, uint32_t indicationId, void *indication,
                                  uint32_t length);
/* Answers to asynchronous requests (never made by this system's callers). */
typedef void (*mcm_client_async_cb)(mcm_client_handle_type handle, uint32_t requestId, void *response, uint32_t length,
                                    void *token);

/* Library statuses (also the error codes inside answers). */
enum {
    MCM_STATUS_SUCCESS = 0,
    MCM_STATUS_CONDITIONAL_SUCCESS = 1,
    MCM_STATUS_SERVICES_NOT_AVAILABLE = 2,
    MCM_STATUS_GENERIC_ERROR = 3,
    MCM_STATUS_BAD_PARAMETER = 4,
    MCM_STATUS_INTERNAL_ERROR = 9,
    MCM_STATUS_CLIENT_IDS_EXHAUSTED = 11,
    MCM_STATUS_INVALID_CLIENT_ID = 13,
    MCM_STATUS_INCORRECT_PIN = 18,
    MCM_STATUS_NO_NETWORK_FOUND = 19,
    MCM_STATUS_CALL_FAILED = 20,
    MCM_STATUS_SIM_NOT_FOUND = 101,
    MCM_STATUS_LAST = 124,
};

/* Request ids. */
enum {
    MCM_REQ_DATA_START_CALL = 0x100,
    MCM_REQ_DATA_STOP_CALL = 0x101,
    MCM_REQ_DATA_CALL_STATUS = 0x107,
    MCM_REQ_DATA_EVENT_REGISTER = 0x10a,
    MCM_REQ_DATA_REG_STATUS = 0x10b,
    MCM_REQ_NW_PREFERRED_MODE = 0x500,
    MCM_REQ_NW_REG_STATUS = 0x502,
    MCM_REQ_NW_SCREEN_ON_OFF = 0x505,
    MCM_REQ_NW_SELECTION = 0x506,
    MCM_REQ_NW_SIGNAL_INFO = 0x507,
    MCM_REQ_NW_EVENT_REGISTER = 0x50a,
    MCM_REQ_AT_COMMAND = 0x600,
    MCM_REQ_CLIENT_CONFIG = 0x800,
    MCM_REQ_SIM_VERIFY_PIN = 0xb07,
    MCM_REQ_SIM_CARD_STATUS = 0xb0c,
    MCM_REQ_SIM_EVENT_REGISTER = 0xb0f,
};

/* Indication ids. */
enum {
    MCM_IND_DATA_CALL = 0x10C,
    MCM_IND_VOICE_REGISTRATION = 0x50B,
    MCM_IND_DATA_REGISTRATION = 0x50C,
    MCM_IND_SIGNAL_STRENGTH = 0x50D,
    MCM_IND_CELL_ACCESS = 0x50E,
    MCM_IND_NITZ_TIME = 0x50F,
    MCM_IND_SIM_CARD_STATUS = 0xB10,
    MCM_IND_SIM_REFRESH = 0xB11,
};

/* Card states, card types and PIN states. */
enum {
    MCM_CARD_STATE_UNKNOWN = 0xB01,
    MCM_CARD_STATE_ABSENT = 0xB02,
    MCM_CARD_STATE_PRESENT = 0xB03,
    MCM_CARD_STATE_ERROR_UNKNOWN = 0xB04,
    MCM_CARD_STATE_ERROR_POWER_DOWN = 0xB05,
    MCM_CARD_STATE_ERROR_POLL = 0xB06,
    MCM_CARD_STATE_ERROR_NO_ATR = 0xB07,
    MCM_CARD_STATE_ERROR_VOLTAGE = 0xB08,
    MCM_CARD_STATE_ERROR_PARITY = 0xB09,
    MCM_CARD_STATE_ERROR_TECHNICAL = 0xB0A,
};
enum {
    MCM_CARD_TYPE_UNKNOWN = 0xB00,
    MCM_CARD_TYPE_SIM = 0xB01,
    MCM_CARD_TYPE_USIM = 0xB02,
};
enum {
    MCM_PIN_STATE_UNKNOWN = 0xB01,
    MCM_PIN_STATE_ENABLED_NOT_VERIFIED = 0xB02,
    MCM_PIN_STATE_ENABLED_VERIFIED = 0xB03,
    MCM_PIN_STATE_DISABLED = 0xB04,
    MCM_PIN_STATE_BLOCKED = 0xB05,
    MCM_PIN_STATE_PERMANENTLY_BLOCKED = 0xB06,
};

/* Every answer begins with this. */
typedef struct {
    uint32_t result;
    uint32_t error;
} mcm_response_t;

/* 0x600: the AT command and its answer. */
#define MCM_AT_COMMAND_MAX 513
typedef struct {
    char command[516];
    uint32_t length;
} mcm_at_request_t;
typedef struct {
    uint32_t result;
    uint32_t error;
    uint8_t valid;
    char text[4103];
} mcm_at_response_t;

/* 0x100: start a data call (415 bytes, packed). */
#pragma pack(push, 1)
typedef struct {
    uint8_t one;
    uint8_t four;
    uint8_t apnPresent;
    char apn[150];
    uint8_t userPresent;
    char user[127];
    uint8_t passwordPresent;
    char password[127];
    uint8_t tail[6];
} mcm_start_call_request_t;
#pragma pack(pop)
typedef struct {
    uint32_t result;
    uint32_t error;
    uint8_t callIdValid;
    uint8_t pad[3];
    uint32_t callId;
    uint8_t reserved[16];
} mcm_start_call_response_t;

/* 0x107 call status: 1 invalid, 2 connecting, 3 connected, 4 disconnecting,
 * 5 disconnected. */
typedef struct {
    uint32_t result;
    uint32_t error;
    uint8_t statusValid;
    uint8_t pad[3];
    uint32_t status;
} mcm_call_status_response_t;

/* 0x10b data registration: service 1 out of service, 2 in service. */
typedef struct {
    uint32_t result;
    uint32_t error;
    uint8_t valid;
    uint8_t pad[3];
    uint32_t serviceStatus;
    uint32_t reserved;
} mcm_data_reg_response_t;

/* 0xb0c card status: slot 1, then the card and its three applications
 * (3GPP, 3GPP2, ISIM). */
typedef struct {
    uint8_t present;
    uint8_t pad[3];
    uint32_t appState;
    uint32_t pinState;
    uint32_t pinRetries;
    uint32_t pukRetries;
    uint32_t pin2State;
    uint32_t reserved[2];
} mcm_card_app_t;
typedef struct {
    uint32_t result;
    uint32_t error;
    uint8_t cardInfoValid;
    uint8_t pad[3];
    uint32_t cardState;
    uint32_t cardType;
    mcm_card_app_t app3gpp;
    mcm_card_app_t app3gpp2;
    mcm_card_app_t appIsim;
} mcm_card_status_response_t;

/* 0xb07 verify PIN. */
typedef struct {
    uint32_t slot;
    uint32_t pinId;
    uint32_t application;
    uint32_t pinLength;
    char pin[8];
} mcm_verify_pin_request_t;
typedef struct {
    uint32_t result;
    uint32_t error;
    uint8_t retriesValid;
    uint8_t retriesLeft;
    uint8_t pad[2];
} mcm_verify_pin_response_t;

/* 0x506 network selection: type 0 automatic, 1 manual. */
typedef struct {
    uint32_t type;
    char mcc[4];
    char mnc[4];
    uint32_t preference;
} mcm_selection_request_t;

/* 0x500 preferred mode. */
#pragma pack(push, 1)
typedef struct {
    uint8_t modeValid;
    uint8_t pad[7];
    uint64_t modeMask;
    uint8_t prefValid;
    uint8_t pad2[3];
    uint32_t preference;
} mcm_preferred_mode_request_t;
#pragma pack(pop)

/* Registration records (0x502 answer, 0x50B and 0x50C indications). */
typedef struct {
    uint8_t valid;
    uint8_t pad[3];
    uint32_t techDomain;
    uint32_t radioTech;
    uint32_t denyReason;
    uint32_t regState; /* 0 none, 1 emergency only, 2 full service */
} mcm_reg_record_t;
typedef struct {
    uint8_t valid;
    uint8_t pad[3];
    uint32_t techDomain;
    uint32_t radioTech;
    char mcc[4];
    char mnc[4];
    uint8_t roaming;
    uint8_t forbidden;
    uint8_t pad2[2];
    uint32_t cellId;
    uint32_t lac;
    uint16_t psc;
    uint16_t tac;
    uint32_t reserved;
} mcm_reg_3gpp_t;
typedef struct {
    uint8_t valid;
    uint8_t pad[3];
    uint32_t techDomain;
    uint32_t radioTech;
    char mcc[4];
    char mnc[4];
    uint8_t roaming;
    uint8_t forbidden;
    uint8_t inPrl;
    uint8_t concurrentService;
    uint16_t sid;
    uint16_t nid;
    uint16_t bsid;
    uint8_t pad2[2];
    uint32_t reserved[2];
} mcm_reg_3gpp2_t;
typedef struct {
    mcm_reg_record_t record;
    mcm_reg_3gpp_t details3gpp;
    mcm_reg_3gpp2_t details3gpp2;
} mcm_reg_block_t;
typedef struct {
    uint32_t result;
    uint32_t error;
    mcm_reg_block_t voice;
    mcm_reg_block_t data;
} mcm_reg_status_response_t;

/* 0x507 signal information. */
typedef struct {
    uint32_t result;
    uint32_t error;
    uint8_t gsmValid, pad0;
    int16_t gsmRssi;
    uint8_t wcdmaValid, pad1;
    int16_t wcdmaRssi, wcdmaEcio;
    uint8_t tdscdmaValid, pad2;
    int16_t tdscdmaRssi, tdscdmaRscp, tdscdmaEcio;
    uint8_t hdrValid, pad3;
    int16_t hdrRssi, hdrEcio, hdrSinr, hdrIo;
    uint8_t cdmaValid, pad4;
    int16_t cdmaRssi, cdmaEcio;
    uint8_t lteValid, pad5;
    int16_t lteRssi, lteRsrq, lteRsrp, lteSnr;
} mcm_signal_response_t;

/* 0x10C data call event. Texts of addresses may be longer than an IPv4
 * address: the caller checks. */
#define MCM_ADDRESS_TEXT_SIZE 48
#define MCM_MAX_ADDRESSES 2
typedef struct {
    uint32_t ipValid;
    char ip[MCM_ADDRESS_TEXT_SIZE];
    uint32_t gatewayValid;
    char gateway[MCM_ADDRESS_TEXT_SIZE];
    uint32_t dns1Valid;
    char dns1[MCM_ADDRESS_TEXT_SIZE];
    uint32_t dns2Valid;
    char dns2[MCM_ADDRESS_TEXT_SIZE];
} mcm_data_address_t;
typedef struct {
    uint32_t eventTypeValid;
    uint32_t eventType; /* 0x5001 net up ... 0x5007 dormancy */
    uint32_t callIdValid;
    uint32_t callId;
    uint32_t callStateValid;
    uint32_t callState;
    uint32_t bearerValid;
    uint32_t bearer;
    uint32_t serviceValid;
    uint32_t serviceStatus; /* 1 lost, 2 registered */
    uint32_t serviceBearer;
    uint32_t dormancyValid;
    uint32_t dormant;
    uint32_t addressCountValid;
    uint32_t addressCount;
    mcm_data_address_t addresses[MCM_MAX_ADDRESSES];
    uint32_t endReasonValid;
    uint32_t endReasonType;
    uint32_t endReasonCode;
} mcm_data_call_ind_t;

/* 0x50E cell access, 0x50F network time, 0xB10 SIM status. */
typedef struct {
    uint32_t valid;
    uint32_t state;
} mcm_cell_access_ind_t;
typedef struct {
    uint32_t timeValid;
    char time[32];
    uint32_t absValid;
    uint32_t absHigh;
    uint32_t absLow;
    uint32_t leapValid;
    int32_t leapSeconds;
} mcm_nitz_ind_t;
typedef struct {
    uint32_t cardTypeValid;
    uint32_t cardType;
    uint32_t cardStateValid;
    uint32_t cardState;
} mcm_sim_status_ind_t;

/* Creates a client: its handle, the indication and asynchronous callbacks.
 * Succeeds without a modem. Returns a status. */
uint32_t mcm_client_init(mcm_client_handle_type *handle, mcm_client_ind_cb indicationCallback,
                         mcm_client_async_cb asyncCallback);

/* Sends one request and waits for its answer at most timeoutMs (the modem
 * fills the response area up to responseLength). Returns a status. */
uint32_t mcm_client_execute_command_sync_ex(mcm_client_handle_type handle, int32_t requestId, void *request,
                                            uint32_t requestLength, void *response, uint32_t responseLength,
                                            uint32_t timeoutMs);

/* Ends a client: no callback runs after it returns. Returns a status. */
uint32_t mcm_client_release(mcm_client_handle_type handle);

#ifdef __cplusplus
}
#endif

#endif /* MCM_CLIENT_H */
