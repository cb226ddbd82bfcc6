/*
 * Checks the document that to_json_controlPanel builds from the shared state, for the two builders
 * qubp_ and xel_. A test fills fields of state(), has a document built and compares single keys or
 * whole objects with fixed values. The state carries over within a test, so a later document
 * differs from an earlier one just by the fields changed in between. Some checks also read the
 * captured log, both for messages that must appear and for text that must not.
 */
#include "DrivenClock.h"
#include "configjson_fixture.h"

namespace {

using nlohmann::json;

// The words are told apart by their M0F, P0F and A0F beginnings, and the firmware version is the
// part behind the dot of the A0F word, here "12". Without the closing OK all four values are
// empty, though the keys remain.
TEST_F(ConfigJsonTest, TelitFirmwareVersionComesFromAnOkAnswer)
{
    struct Case {
        const char *answer;
        json expected;
    } cases[] = {
        {"25.30.226 M0F.223006 P0F.224700 A0F.12 OK",
         {{"firmwareVersion", "12"},
          {"modemVersion", "M0F.223006"},
          {"appsVersion", "A0F.12"},
          {"productVersion", "P0F.224700"}}},
        {"25.30.226 M0F.223006 P0F.224700 A0F.12 ERROR",
         {{"firmwareVersion", ""}, {"modemVersion", ""}, {"appsVersion", ""}, {"productVersion", ""}}},
        {"", {{"firmwareVersion", ""}, {"modemVersion", ""}, {"appsVersion", ""}, {"productVersion", ""}}},
    };
    for (const Case &c : cases) {
        setText(state().noDBParameters._modemSoftwarePackageVersion, c.answer);
        json document;
        qubp_.to_json_controlPanel(document, &state());
        EXPECT_EQ(document["telitFirmwareVersion"], c.expected) << c.answer;
    }
    // Two of the three cases lack the OK, the ERROR answer and the empty one, and each must log
    // the message once.
    EXPECT_EQ(log_.count("AT command AT#SWPKGV didn't return OK"), 2u);
}

TEST_F(ConfigJsonTest, ControlPanelValuesAreTransformedAsDocumented)
{
    // The fixed clock makes panelDate and panelTime below predictable.
    paneltest::DrivenClock clock(1000, 1700000000); // 2023-11-14 22:13:20 UTC; the board zone is UTC
    state().panelParameters.panel_config_serialNumber = 0x1A2B;
    state().panelParameters.panel_config_communicationMethod = 2;
    state().panelParameters.cfg_last_modification_time = 1700000000;
    state().mainBroker.server_secure = 1;
    state().mainBroker.server_pwd = 0;
    setText(state().wifi.wifi_homeRouter_password, "wifi-secret");
    setText(state().mqttTopics[2].topic_name, "panel/sec");
    state().controlPanelMirelParams.panelinstalledasmirel = 1;
    state().controlPanelMirelParams.batteryinstallationdatetimemirel = 1700000000;
    state().otherParameters.inactivity_featureEnable = 2;
    struct Profile {
        uint32_t id;
        const char *name;
    } profiles[] = {{2, "alarm"}, {3, "comfort"}, {5, "panic"}, {11, "fog"}};
    // The profiles go into slots 1 to 4, so slot and id differ: "comfort" sits in slot 2 with id
    // 3. This shows that the id is taken from the field and not from the position.
    for (int i = 0; i < 4; ++i) {
        state().videoProfiles[i + 1].videoProfiles_id = profiles[i].id;
        setText(state().videoProfiles[i + 1].videoProfiles_name, profiles[i].name);
    }

    json document;
    qubp_.to_json_controlPanel(document, &state());
    EXPECT_EQ(document["configurationFileLastUpdateTime"], "231114221320");
    const json &cp = document["controlPanel"];
    // Eight hexadecimal digits in capitals, padded with zeros; an unset number gives eight zeros.
    EXPECT_EQ(cp["serialNumber"], "00001A2B");
    EXPECT_EQ(cp["virtualSerialNumber"], "00000000");
    EXPECT_EQ(cp["panel"]["config"]["communicationMethod"], -1);
    // Secure without the password flag is 2. Further down, setting the flag gives 1, and dropping
    // server_secure gives 0 although the flag is still set.
    EXPECT_EQ(cp["wifi"]["mqtt"]["broker"]["authenticationType"], 2);
    // The password was set above, yet the document must show an empty one, and the last check of
    // this test makes sure it is not logged either.
    EXPECT_EQ(cp["wifi"]["homeRouter"]["passphrase"], "");
    // The whole array is compared, so the seven places and the position of the third topic are
    // checked together.
    EXPECT_EQ(cp["wifi"]["mqtt"]["topics"], json::parse(R"(["", "", "panel/sec", "", "", "", ""])"));
    EXPECT_EQ(cp["localization"]["panelDate"], "2023-11-14");
    EXPECT_EQ(cp["localization"]["panelTime"], "22:13:20Z");
    EXPECT_EQ(cp["inactivity"]["featureEnable"], 2);
    // Installed as a battery bank but not started: no installation date.
    EXPECT_EQ(cp["mirel"]["batteryInstallationDateTime"], "");
    for (const char *withCameras : {"alarm", "panic", "fog"}) {
        EXPECT_TRUE(cp["videoProfiles"][withCameras].contains("relatedCameras")) << withCameras;
    }
    EXPECT_FALSE(cp["videoProfiles"]["comfort"].contains("relatedCameras"));
    EXPECT_EQ(cp["videoProfiles"]["comfort"]["id"], 3);

    state().mainBroker.server_pwd = 1;
    // The installation time has been in the state since the start; setting this flag is what makes
    // the date appear.
    state().controlPanelMirelParams.MirelStarted = 1;
    json second;
    qubp_.to_json_controlPanel(second, &state());
    EXPECT_EQ(second["controlPanel"]["wifi"]["mqtt"]["broker"]["authenticationType"], 1);
    EXPECT_EQ(second["controlPanel"]["mirel"]["batteryInstallationDateTime"], "14-11-2023 22:13");
    state().mainBroker.server_secure = 0;
    json third;
    qubp_.to_json_controlPanel(third, &state());
    EXPECT_EQ(third["controlPanel"]["wifi"]["mqtt"]["broker"]["authenticationType"], 0);
    EXPECT_TRUE(log_.noneContains("wifi-secret"));
}

// Both builders get the same state, so the differences in keys and values come from the builders
// alone.
TEST_F(ConfigJsonTest, EditionKeysOfTheControlPanel)
{
    panelParameters_s &panel = state().panelParameters;
    panel.panel_config_plasticVersion = 3;
    // This value differs from the one on the next line on purpose: the document's enableTiltTamper
    // must be 2, the value set here, and not 1.
    panel.panel_config_tamperOperative = 2;
    panel.panel_config_enableTiltTamper = 1;
    panel.panel_config_requirePinCode = 0;
    // Set opposite to the field above so that a mix-up shows: requirePinCode in the document must
    // follow this one, and requirePinCodeForArming the other.
    panel.panel_config_requirePinCodeForDisarm = 1;
    panel.panel_config_enableLed = 1;
    setText(panel.bluetooth_friendly_name, "Hall");
    state().sound.sound_enablePerimeterSirenInPanel = 1;

    json qubp;
    qubp_.to_json_controlPanel(qubp, &state());
    const json &config = qubp["controlPanel"]["panel"]["config"];
    EXPECT_EQ(config["enableTiltTamper"], 2);
    EXPECT_EQ(config["requirePinCode"], true);
    EXPECT_EQ(config["requirePinCodeForArming"], false);
    EXPECT_EQ(config["plasticVersion"], 3);
    EXPECT_EQ(qubp["controlPanel"]["sound"]["enablePerimeterSirenInPanel"], true);
    EXPECT_FALSE(qubp["controlPanel"].contains("bluetooth"));
    EXPECT_FALSE(config.contains("enablePanelLed"));

    json xel;
    xel_.to_json_controlPanel(xel, &state());
    const json &xelConfig = xel["controlPanel"]["panel"]["config"];
    // The stored 3 appears as 4 here, while the first builder passes it on unchanged.
    EXPECT_EQ(xelConfig["plasticVersion"], 4);
    EXPECT_EQ(xelConfig["enablePanelLed"], true);
    EXPECT_EQ(xel["controlPanel"]["bluetooth"]["friendlyName"], "Hall");
    EXPECT_FALSE(xelConfig.contains("enableTiltTamper"));
    // Comparing the whole object also proves that the siren key is left out, although its field is
    // set.
    EXPECT_EQ(xel["controlPanel"]["sound"], json::parse(R"({"sirenDuration": 0})"));
}

} // namespace
