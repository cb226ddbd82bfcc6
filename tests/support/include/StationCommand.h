/*
 * A remote command of the station as the dial manager hands it to the
 * messenger: the data of "Process/MSME" command 1 (libmsgkit's
 * PosesoCommand, cut after the arguments). Header only; the includer sees
 * libmsgkit's headers.
 */
#ifndef PANEL_TEST_STATION_COMMAND_H
#define PANEL_TEST_STATION_COMMAND_H

#include "msgkit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace paneltest {

inline std::vector<uint8_t> stationCommand(const char *code, const std::string &arguments,
                                           uint32_t source = E_SOURCE_TYPE_NET, uint16_t session = 12)
{
    PosesoCommand command{};
    command.source = source;
    std::memset(command.origin, '0', 15);
    command.session = session;
    command.code[0] = code[0];
    command.code[1] = code[1];
    const size_t length = std::min(arguments.size(), sizeof command.arguments);
    std::memcpy(command.arguments, arguments.data(), length);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&command);
    return std::vector<uint8_t>(bytes, bytes + POSESO_COMMAND_HEADER_SIZE + length);
}

} // namespace paneltest

#endif
