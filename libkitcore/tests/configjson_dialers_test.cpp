/*
 * Checks the parts of the document that deal with calling out: phone numbers, dialers, dial
 * sequences and dialer settings. The phone test builds the complete document with each edition,
 * because whole sections differ between them; the others call one Qub+ section builder at a time.
 * Entries left at zero matter as much as filled ones, since the builders must either skip them or
 * write defaults.
 */
#include "configjson_fixture.h"

namespace {

using nlohmann::json;

TEST_F(ConfigJsonTest, PhonesSkipUnsetNumbers)
{
    setText(state().incomingPhones[0].incomingphones_number, "+34600111222");
    // Eight zeros count as unset, and so does slot 2, which is left empty.
    setText(state().incomingPhones[1].incomingphones_number, "00000000");
    setText(state().incomingPhones[3].incomingphones_number, "600333444");
    setText(state().outgoingPhones[0].outgoingphones_number, "112");
    state().otherParameters.incomingPhones_useWhiteList = 1;

    json qubp;
    qubp_.to_json(qubp, &state());
    // The id is the slot index plus one, so slots 0 and 3 give 1 and 4. Skipped slots do not
    // renumber the later ones.
    EXPECT_EQ(qubp["incomingPhones"], json::parse(R"({"useWhiteList": true, "phoneNumbers": [
                                          {"id": 1, "phoneNumber": "+34600111222"},
                                          {"id": 4, "phoneNumber": "600333444"}]})"));
    // Outgoing numbers count from zero: slot 0 has id 0.
    EXPECT_EQ(qubp["outgoingPhones"], json::parse(R"({"phoneNumbers": [{"id": 0, "phoneNumber": "112"}]})"));
    json xel;
    xel_.to_json(xel, &state());
    // The same record holds numbers, but Xel leaves out both sections instead of writing them
    // empty.
    EXPECT_FALSE(xel.contains("incomingPhones"));
    EXPECT_FALSE(xel.contains("outgoingPhones"));
}

TEST_F(ConfigJsonTest, DialersAreGroupedByCommunicationType)
{
    // Types 0 to 3 are message, stun, video and voice. The second row has a valid type but id 0,
    // which marks it as unused, so "stuns" holds just id 5.
    struct Row {
        uint8_t id, type;
    } rows[] = {{3, 0}, {0, 1}, {5, 1}, {6, 2}, {7, 3}, {8, 7}};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        dialers_tbl_t &d = state().Dialers[i];
        d.dialers_id = rows[i].id;
        d.dialers_commType = rows[i].type;
        // Each row gets the same channel, port and texts, so the differences below show which
        // members a kind writes.
        d.dialers_commChannel = 2;
        d.dialers_srvPort = 5060;
        setText(d.dialers_phoneNumber, "900100200");
        setText(d.dialers_ipOrDomain, "station.example");
    }
    state().ktzKeys.ktzKeys_commChannel = 1;
    setText(state().ktzKeys.ktzKeys_domain, "keys.example");

    json document;
    qubp_.to_json_dialers(document, &state());
    const json &dialers = document["dialers"];
    EXPECT_EQ(dialers["messages"], json::parse(R"([{"id": 3, "commType": 0, "commChannel": 2,
        "ipOrDomain": "station.example", "phoneNumber": "900100200", "port": 5060}])"));
    // A stun entry has no phoneNumber although the row holds one.
    EXPECT_EQ(dialers["stuns"], json::parse(R"([{"id": 5, "commType": 1, "commChannel": 2,
        "ipOrDomain": "station.example", "port": 5060}])"));
    EXPECT_EQ(dialers["videos"].size(), 1u);
    // A voice entry has just the phone number, without channel, address or port.
    EXPECT_EQ(dialers["voices"], json::parse(R"([{"id": 7, "commType": 3, "phoneNumber": "900100200"}])"));
    EXPECT_EQ(dialers["kTZKeys"], json::parse(R"({"commChannel": 1, "domain": "keys.example"})"));
    EXPECT_EQ(dialers["firmwareVersionsReportUrls"],
              json::parse(R"({"fotaPublicEndpoint": "", "fotaPrivateEndpoint": ""})"));
    // An unknown type is logged and left out of the lists.
    EXPECT_TRUE(log_.contains("Unsupported dialers type: 7"));
}

TEST_F(ConfigJsonTest, DialSequencesAndDialerConfiguration)
{
    dialsequences_tbl_t &s = state().dialSequences;
    const uint8_t steps[6] = {1, 2, 0, 0, 0, 0};
    std::memcpy(s.dialersSequences_message_protocolTest_sequence, steps, sizeof steps);
    // 200 is above 127, so a signed byte would turn it negative.
    s.dialersSequences_message_protocolTest_retries = 200;
    s.dialersSequences_stun_protocolId = 7;
    s.dialersSequences_stun_protocolRetries = 3;
    state().sigfox.sigfox_finalHourForRandomWindow = 23;
    state().sigfox.sigfox_finalMinuteForRandomWindow = 59;
    setText(state().sigfox.sigfox_key, "SECRETSIGFOXKEY");
    state().cellular.cycle_mqtt = 4;

    json document;
    qubp_.to_json_dialersSequence(document, &state());
    qubp_.to_json_dialerConfig(document, &state());
    const json &sequences = document["dialSequences"];
    EXPECT_EQ(sequences["message"]["protocolTest"], json::parse(R"({"sequence": "1,2,0,0,0,0", "retries": 200})"));
    // An untouched sequence is still written with all six numbers.
    EXPECT_EQ(sequences["message"]["protocolComfort"]["sequence"], "0,0,0,0,0,0");
    // Stun and voice have a single protocol id instead of six steps, but it is written as text
    // too: 7 becomes "7".
    EXPECT_EQ(sequences["stun"], json::parse(R"({"protocolStun": {"sequence": "7", "retries": 3}})"));
    EXPECT_EQ(sequences["voice"], json::parse(R"({"protocolVoice": {"sequence": "0", "retries": 0}})"));
    EXPECT_EQ(sequences.size(), 4u);
    const json &config = document["dialerConfiguration"];
    std::vector<std::string> keys;
    for (auto it = config.begin(); it != config.end(); ++it) {
        keys.push_back(it.key());
    }
    // The keys come out in alphabetical order, whatever order the builder adds them in.
    EXPECT_EQ(keys, (std::vector<std::string>{"cellular", "cycle", "mqtt", "sigfox", "sms", "stun"}));
    EXPECT_EQ(config["sigfox"]["finalHourForRandomWindow"], 23);
    EXPECT_EQ(config["sigfox"]["finalMinuteForRandomWindow"], 59);
    // The value is stored in the cellular record but appears under "cycle".
    EXPECT_EQ(config["cycle"]["mqtt"], 4);
    // The key is set above just for this search through the text of both sections.
    EXPECT_EQ(document.dump().find("SECRETSIGFOXKEY"), std::string::npos);
}

} // namespace
