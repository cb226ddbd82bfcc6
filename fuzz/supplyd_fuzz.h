// supplyd's managers on a fuzz board: one manager per edition over the
// shared record, no broker (publishes fail and are logged), and commands
// that never reach the machine (the cellular-link check reads "UP").
#ifndef PANEL_FUZZ_SUPPLYD_FUZZ_H
#define PANEL_FUZZ_SUPPLYD_FUZZ_H

#include "board_seams.h"
#include "fuzz_board.h"
#include "supplyd.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace supplydfuzz {

class QuietCommands : public board::Commands {
  public:
    int system(const char *) override { return 0; }
    FILE *popen(const char *, const char *) override
    {
        static char text[] = "4: rmnet_data0: <POINTOPOINT,UP,LOWER_UP> mtu 1500\n";
        return fmemopen(text, std::strlen(text), "r");
    }
    int pclose(FILE *stream) override { return std::fclose(stream); }
    pid_t spawn(const char *, char *const[], int, int, int) override { return -1; }
};

inline PowerManager &manager(unsigned edition)
{
    static std::unique_ptr<PowerManager> managers[4];
    static const bool ready = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        area->power.power_v220FailureMessageEnabled = 2;
        area->power.power_v220MessageDelayTimeout = 1;
        static QuietCommands commands;
        board::setCommands(&commands);
        return true;
    }();
    (void)ready;
    edition &= 3u;
    if (!managers[edition]) {
        managers[edition] = PowerManager::create(edition);
    }
    return *managers[edition];
}

/* A record as the broker callback hands it over. */
inline void deliver(PowerManager &m, uint32_t topicId, uint16_t command, const uint8_t *data, size_t size)
{
    program::Received r{};
    r.topic = vtl_getTopicName(topicId);
    std::strcpy(r.record.sender, "FUZZ");
    r.record.command = command;
    r.record.topicId = topicId;
    r.record.length = static_cast<uint32_t>(size);
    r.record.data = data;
    m.handleMessage(r);
}

} // namespace supplydfuzz

#endif
