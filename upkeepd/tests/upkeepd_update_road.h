// The station's side of a software update and the board's opkg, shared by
// upkeepd's process cases and the whole board's update road: the "PF" and
// "PX" commands as the dial manager hands them to the messenger, and the
// package manager played by a script under the board root.
#ifndef UPKEEPD_TESTS_UPKEEPD_UPDATE_ROAD_H
#define UPKEEPD_TESTS_UPKEEPD_UPDATE_ROAD_H

#include "StationCommand.h"
#include "TempBoardRoot.h"
#include "db.h"
#include "shmem.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace upkeepdtest {

inline std::string padded(const std::string &text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

// "PF": rsu_type, server address (43), port (4 hex digits), user and password (12 each, blank).
inline std::vector<uint8_t> serverCommand(uint8_t type, const std::string &address, int port, uint16_t session)
{
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, "%04X", port);
    return paneltest::stationCommand("PF", std::to_string(type) + padded(address, 43) + hexPort + std::string(24, ' '),
                                     E_SOURCE_TYPE_NET, session);
}

// "PX": target "00" (the panel's package), then the path in 70 places.
inline std::vector<uint8_t> pathCommand(const std::string &path, uint16_t session)
{
    return paneltest::stationCommand("PX", "00" + padded(path, 70), E_SOURCE_TYPE_NET, session);
}

// The board's opkg: lists the installed "ZEP" package (once "hold" is gone);
// an install makes the new version the installed one, or fails once when
// "install.exit" is there. Its calls are listed in "/data/opkg/bin/calls".
inline void installOpkg(paneltest::TempBoardRoot &root, const std::string &installed, const std::string &next,
                        bool fails)
{
    if (fails) {
        root.writeFile("/data/opkg/bin/install.exit", "1");
    }
    root.writeFile("/data/opkg/bin/installed", "ZEP - " + installed + "\n");
    root.writeFile("/data/opkg/bin/next", "ZEP - " + next + "\n");
    root.writeFile("/data/opkg/bin/opkg", "#!/bin/sh\nd=$(dirname \"$0\")\necho \"$1\" >> \"$d/calls\"\n"
                                          "if [ \"$1\" = list-installed ]; then\n"
                                          "  while [ -e \"$d/hold\" ]; do sleep 0.05; done\n"
                                          "  cat \"$d/installed\"\n"
                                          "fi\n"
                                          "[ \"$1\" = install ] || exit 0\n"
                                          "if [ -e \"$d/install.exit\" ]; then rm \"$d/install.exit\"; exit 1; fi\n"
                                          "cp \"$d/next\" \"$d/installed\"\n");
    ASSERT_EQ(chmod(root.path("/data/opkg/bin/opkg").c_str(), 0755), 0);
}

// The status word in the board's database as a program started now reads it,
// 0xFFFF when the read fails. A rollback renames the database's copy into the
// file's place: a connection this process opened before would go on reading
// the file it replaced (and, finding the new file's journal, take it for its
// own). So the read has a connection of its own, closed again after it.
inline uint32_t storedStatusWord()
{
    vtldb_close();
    uint32_t word = 0xFFFF;
    const bool read = transact_getvalue(&word, sizeof word, "SELECT rsuStatus FROM panel_status;", nullptr) == 0;
    vtldb_close();
    return read ? word : 0xFFFF;
}

} // namespace upkeepdtest

#endif
