#include "configjson_fixture.h"

namespace {

TEST_F(ConfigJsonTest, SixNumberListJoinsTheBytesWithCommas)
{
    const uint8_t bytes[6] = {0, 1, 10, 100, 200, 255};
    std::string text = "left over";
    EXPECT_EQ(ConfigJson::sixNumberList(text, bytes), "0,1,10,100,200,255");
    EXPECT_EQ(text, "0,1,10,100,200,255");
}

} // namespace
