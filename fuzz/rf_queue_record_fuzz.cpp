// Records of radiod's queue "/RfMqttQ" (periphd's writes and broker
// messages): a radio message to transmit is built into the chip's transmit
// object, whatever its fields say, without writing past the object.
#include "OvarParser/OvarParser.h"
#include "common_vtl.h"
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
    if (!vtl_decodePayload(record.data(), record.size(), &view) || view.command != 0 ||
        view.length < MDL_OVAR_MSG_SIZE) {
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
