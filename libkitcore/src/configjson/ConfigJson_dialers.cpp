/*
 * Writes the sections for incoming and outgoing phone numbers, dialers, dialer settings and dial
 * sequences. The phone and dialer builders walk fixed tables and leave out unused slots, whereas
 * the settings and sequences are copied from single records into nested objects. Each builder
 * reads shared memory and sets its own top-level key, so none depends on another having run first.
 */
#include "ConfigJson.h"
#include "configjson_internal.h"

#include <cstring>

namespace {

/* Dialer communication types. */
constexpr uint8_t kCommMessage = 0;
constexpr uint8_t kCommStun = 1;
constexpr uint8_t kCommVideo = 2;
// The highest type known here. The type values also index the four arrays in to_json_dialers, so a
// fifth type needs a larger byType, a new upper limit and a key in the section.
constexpr uint8_t kCommVoice = 3;

/* A phone number that is stored: neither empty nor the placeholder. */
bool phoneSet(const std::string &number)
{
    // The placeholder is exactly eight zeros; a shorter run such as "0000" counts as a stored
    // number.
    return !number.empty() && number != "00000000";
}

// Pairs a formatted step list with its retry count. text is scratch space owned by the caller; the
// returned json holds its own copy of the string, so the same buffer can serve the next call at
// once.
nlohmann::json dialSequence(std::string &text, const uint8_t steps[DIAL_SEQUENCE_STEPS], uint8_t retries)
{
    return {{"sequence", ConfigJson::sixNumberList(text, steps)}, {"retries", retries}};
}

// Gives a single step the same shape as a step list, with the sequence as text: step 2 becomes
// "2". std::to_string takes the byte as a number, so it yields digits and not a character code.
nlohmann::json oneStepSequence(uint8_t step, uint8_t retries)
{
    return {{"sequence", std::to_string(step)}, {"retries", retries}};
}

} // namespace

int ConfigJson::to_json_incomingPhones(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_incomingPhones");
    nlohmann::json numbers = nlohmann::json::array();
    for (int slot = 0; slot < INCOMING_PHONES_RECORDS; ++slot) {
        const std::string number = fieldText(state->incomingPhones[slot].incomingphones_number);
        if (phoneSet(number)) {
            // The id is the slot counted from 1 and not the place in the output, so skipped slots
            // leave gaps: numbers in slots 0 and 2 get ids 1 and 3.
            numbers.push_back({{"id", slot + 1}, {"phoneNumber", number}});
        }
    }
    // The switch is kept in otherParameters, apart from the numbers, and is written even when no
    // number is stored.
    document["incomingPhones"]["useWhiteList"] = state->otherParameters.incomingPhones_useWhiteList != 0;
    document["incomingPhones"]["phoneNumbers"] = numbers;
    CONFIGJSON_OUT("to_json_incomingPhones");
    return 1;
}

int ConfigJson::to_json_outgoingPhones(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_outgoingPhones");
    nlohmann::json numbers = nlohmann::json::array();
    for (int slot = 0; slot < OUTGOING_PHONES_RECORDS; ++slot) {
        const std::string number = fieldText(state->outgoingPhones[slot].outgoingphones_number);
        if (phoneSet(number)) {
            // Outgoing ids are the slot itself, counted from 0: numbers in slots 0 and 2 get ids 0
            // and 2. The incoming list counts from 1, so ids of the two lists are not comparable.
            numbers.push_back({{"id", slot}, {"phoneNumber", number}});
        }
    }
    document["outgoingPhones"]["phoneNumbers"] = numbers;
    CONFIGJSON_OUT("to_json_outgoingPhones");
    return 1;
}

int ConfigJson::to_json_dialers(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_dialers");
    // Indexed by communication type. Starting each element as an array makes a type without
    // dialers come out as [] and not as null.
    nlohmann::json byType[4] = {nlohmann::json::array(), nlohmann::json::array(), nlohmann::json::array(),
                                nlohmann::json::array()};
    for (int slot = 0; slot < MAX_DIALERS; ++slot) {
        const dialers_tbl_t &dialer = state->Dialers[slot];
        // An id of 0 marks an unused slot.
        if (dialer.dialers_id == 0) {
            continue;
        }
        const uint8_t type = dialer.dialers_commType;
        // Guards the index into byType: type 4 or above is logged and skipped. The type is
        // unsigned, so no lower limit is needed.
        if (type > kCommVoice) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unsupported dialers type: %d", type);
            continue;
        }
        nlohmann::json entry = {{"id", dialer.dialers_id}, {"commType", type}};
        // A voice dialer is described by its phone number alone. Message dialers get both the
        // server members and the number, while stun and video dialers get the server members
        // without a number.
        if (type != kCommVoice) {
            entry["commChannel"] = dialer.dialers_commChannel;
            entry["ipOrDomain"] = fieldText(dialer.dialers_ipOrDomain);
            entry["port"] = dialer.dialers_srvPort;
        }
        if (type == kCommMessage || type == kCommVoice) {
            entry["phoneNumber"] = fieldText(dialer.dialers_phoneNumber);
        }
        byType[type].push_back(entry);
    }
    // Besides the four dialer arrays, the section takes in two single records, the KTZ key channel
    // and the firmware report endpoints. They are written even if no dialer is configured.
    document["dialers"] = {
        {"messages", byType[kCommMessage]},
        {"stuns", byType[kCommStun]},
        {"videos", byType[kCommVideo]},
        {"voices", byType[kCommVoice]},
        {"kTZKeys",
         {{"commChannel", state->ktzKeys.ktzKeys_commChannel}, {"domain", fieldText(state->ktzKeys.ktzKeys_domain)}}},
        {"firmwareVersionsReportUrls",
         {{"fotaPublicEndpoint", fieldText(state->firmwareVersionsUrls.firmwareVersionsUrls_fotaPublicEndpoint)},
          {"fotaPrivateEndpoint", fieldText(state->firmwareVersionsUrls.firmwareVersionsUrls_fotaPrivateEndpoint)}}},
    };
    CONFIGJSON_OUT("to_json_dialers");
    return 1;
}

int ConfigJson::to_json_dialerConfig(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_dialerConfig");
    // The cellular, SMS and cycle settings all come from this record, although many of its columns
    // start with dialerConfig_. The dialerConfig record supplies just the mqtt and stun parts.
    const cellular_s &cellular = state->cellular;
    const dialerconfig_tbl_t &config = state->dialerConfig;
    const sigfox_s &sigfox = state->sigfox;
    // Two keys do not follow their columns: minCellularLevel is read from the MinRssiLevel
    // columns, and lowPowerInterval from stunCellular_lowPowerMessageInterval. Go by the column
    // when tracing a value back to the table.
    nlohmann::json section = {
        {"cellular",
         {{"ackTimeout", cellular.dialerConfig_gprsAckTimeout},
          {"numberOfRetries", cellular.dialerConfig_gprsNumberOfRetry},
          {"retryTimeout", cellular.dialerConfig_gprsRetryTimeout},
          {"minCellularLevel", cellular.dialerConfig_gprsMinRssiLevel},
          {"minCellularVoiceLevel", cellular.dialerConfig_minCellularVoiceLevel}}},
        {"sms",
         {{"ackTimeout", cellular.dialerConfig_smsAckTimeout},
          {"numberOfRetries", cellular.dialerConfig_smsNumberOfRetry},
          {"retryTimeout", cellular.dialerConfig_smsRetryTimeout},
          {"minCellularLevel", cellular.dialerConfig_smsMinRssiLevel}}},
        {"mqtt",
         {{"ackTimeout", config.mqtt_ackTimeout},
          {"numberOfRetries", config.mqtt_numberOfRetries},
          {"retryTimeout", config.mqtt_retryTimeout}}},
        {"stun",
         {{"cellular",
           {{"armEnabled", config.stunCellular_armEnabled != 0},
            {"armMessageInterval", config.stunCellular_armMessageInterval},
            {"disarmEnabled", config.stunCellular_disarmEnabled != 0},
            {"disarmMessageInterval", config.stunCellular_disarmMessageInterval},
            {"lowPowerEnabled", config.stunCellular_lowPowerEnabled != 0},
            {"lowPowerInterval", config.stunCellular_lowPowerMessageInterval}}},
          {"mqtt",
           {{"mqttStunInterval", config.stunMqtt_mqttStunInterval},
            {"cellularIntervalWhenMqttIsWorking", config.stunMqtt_cellularIntervalWhenMqttIsWorking}}}}},
        {"cycle", {{"sms", cellular.cycle_sms}, {"cellular", cellular.cycle_cellular}, {"mqtt", cellular.cycle_mqtt}}},
        {"sigfox",
         {{"enable", sigfox.sigfox_enable != 0},
          {"enableBootReason", sigfox.sigfox_enableBootReason != 0},
          {"keepAlivePeriod", sigfox.sigfox_keepAlivePeriod},
          {"keepAliveWindowHourStartTime", sigfox.sigfox_keepAliveWindowHourStartTime},
          {"keepAliveWindowMinuteStartTime", sigfox.sigfox_keepAliveWindowMinuteStartTime},
          {"maximumDailyMessages", sigfox.sigfox_maximumDailyMessages},
          {"finalHourForRandomWindow", sigfox.sigfox_finalHourForRandomWindow},
          {"finalMinuteForRandomWindow", sigfox.sigfox_finalMinuteForRandomWindow}}},
    };
    document["dialerConfiguration"] = section;
    CONFIGJSON_OUT("to_json_dialerConfig");
    return 1;
}

int ConfigJson::to_json_dialersSequence(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_dialersSequence");
    const dialsequences_tbl_t &s = state->dialSequences;
    std::string text; // one buffer, emptied by the formatter before each use
    // Elements of a braced list are evaluated in order, so each dialSequence call has returned its
    // json before the next one reuses text. Messages and videos have a list of steps per protocol;
    // stun and voice have one step, which for stun is the protocolId column.
    nlohmann::json section = {
        {"message",
         {{"protocolTest", dialSequence(text, s.dialersSequences_message_protocolTest_sequence,
                                        s.dialersSequences_message_protocolTest_retries)},
          {"protocolComfort", dialSequence(text, s.dialersSequences_message_protocolComfort_sequence,
                                           s.dialersSequences_message_protocolComfort_retries)},
          {"protocolSecurity", dialSequence(text, s.dialersSequences_message_protocolSecurity_sequence,
                                            s.dialersSequences_message_protocolSecurity_retries)}}},
        {"video",
         {{"protocolTest", dialSequence(text, s.dialersSequences_video_protocolTest_sequence,
                                        s.dialersSequences_video_protocolTest_retries)},
          {"protocolComfort", dialSequence(text, s.dialersSequences_video_protocolComfort_sequence,
                                           s.dialersSequences_video_protocolComfort_retries)},
          {"protocolSecurity", dialSequence(text, s.dialersSequences_video_protocolSecurity_sequence,
                                            s.dialersSequences_video_protocolSecurity_retries)}}},
        {"stun",
         {{"protocolStun",
           oneStepSequence(s.dialersSequences_stun_protocolId, s.dialersSequences_stun_protocolRetries)}}},
        {"voice",
         {{"protocolVoice", oneStepSequence(s.dialersSequences_voice_sequence, s.dialersSequences_voice_retries)}}},
    };
    document["dialSequences"] = section;
    CONFIGJSON_OUT("to_json_dialersSequence");
    return 1;
}
