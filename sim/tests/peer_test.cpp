// The peer tool against a real broker: what it publishes, another expects
// and a third watches.
#include "ChildProcess.h"
#include "MosquittoBroker.h"

#include <gtest/gtest.h>

namespace {

TEST(PanelPeer, PublishesExpectsAndWatchesRecords)
{
    paneltest::MosquittoBroker broker;
    const auto env = broker.environment();
    paneltest::ChildProcess watch(PANEL_PEER, {"watch"}, env);
    paneltest::ChildProcess expect(PANEL_PEER, {"expect", "Process/UPKEEPD", "142", "--sender", "UNDEF"}, env);
    ASSERT_TRUE(watch.waitForOutput("panel_peer: watching"));
    ASSERT_TRUE(expect.waitForOutput("panel_peer: expecting Process/UPKEEPD command 142"));

    // Another command, another sender: not what expect waits for.
    paneltest::ChildProcess other(PANEL_PEER, {"publish", "13", "141", "--sender", "PERIPHD"}, env);
    ASSERT_TRUE(other.wait());
    paneltest::ChildProcess publish(PANEL_PEER,
                                    {"publish", "13", "142", "--sender", "UNDEF", "--hex", "0400000001000000"}, env);
    ASSERT_TRUE(publish.wait());
    EXPECT_EQ(publish.exitCode(), 0) << publish.output();

    ASSERT_TRUE(expect.wait());
    EXPECT_EQ(expect.exitCode(), 0);
    const std::string line = "Process/UPKEEPD sender=UNDEF command=142 topicId=13 length=8 data=0400000001000000";
    EXPECT_NE(expect.output().find(line), std::string::npos) << expect.output();
    EXPECT_EQ(expect.output().find("command=141"), std::string::npos);
    ASSERT_TRUE(watch.waitForOutput(line));
    EXPECT_NE(watch.output().find("Process/UPKEEPD sender=PERIPHD command=141 topicId=13 length=0 data="),
              std::string::npos);

    paneltest::ChildProcess late(PANEL_PEER, {"expect", "Process/ALL", "4", "--timeout", "1"}, env);
    ASSERT_TRUE(late.wait());
    EXPECT_EQ(late.exitCode(), 1); // nothing came
    paneltest::ChildProcess bad(PANEL_PEER, {"publish", "99", "1"}, env);
    ASSERT_TRUE(bad.wait());
    EXPECT_EQ(bad.exitCode(), 2);
}

} // namespace
