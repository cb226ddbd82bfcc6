// Records of radiod's queue "/RfMqttQ" (periphd's writes and broker
// messages): a radio message to transmit is built into the chip's transmit
// object, whatever its fields say, without writing past the object; every
// command's data length is checked by its row before a handler reads it;
// an image request (command 9) is refused unless it names a regular file of
// the update folder (none exists on the fuzz board: nothing reaches a chip).
#include "MqttMessageProcessor.h"
#include "OvarParser/OvarParser.h"
#include "RsuManager/RsuManager.h"
#include "common_vtl.h"
#include "fuzz_board.h"
#include "program_commands.h"
#include "radiod_vtl.h"
#include "rf_mdl_vtl.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> record(RF_MQTT_QUEUE_MESSAGE_SIZE, 0);
    if (size > 0) {
        std::memcpy(record.data(), data, size < record.size() ? size : record.size());
    }
    vtl_payload_view view;
    if (!vtl_decodePayload(record.data(), record.size(), &view)) {
        return 0;
    }
    const program::CommandRow *row = program::findCommand(MqttMessageProcessor_CommandTable(), view.command);
    if (row == nullptr || view.length < row->minLength || view.length > row->maxLength) {
        return 0; // refused before any handler
    }
    if (view.command == RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352) {
        (void)fuzzboard::boardArea(); // a board root of its own: no update folder
        RadioManager_HandleUpdateImageInCC1352Req(view.data, view.length);
        return 0;
    }
    if (view.command != 0 || view.length < MDL_OVAR_MSG_SIZE) {
        return 0;
    }
    mdl_ovar_msg_type message;
    std::memcpy(&message, view.data, sizeof message);
    std::vector<uint8_t> object(OVAR_TX_OBJECT_SIZE);
    const uint32_t length = OvarParser_BuildCmdMessage(&message, object.data());
    if (length > OVAR_TX_OBJECT_SIZE ||
        (length != 0 && length != OVAR_TX_HEADER_SIZE + static_cast<uint32_t>(object[33]))) {
        __builtin_trap();
    }
    return 0;
}
