// Record layouts of the users' tables: user interfaces, phones, tags, users
// and Plimsot key slots. Field offsets are fixed by static_assert in the
// headers; here the blocks these records form in the shared area and the
// headers that lie over record 0 of the tags and users arrays.
#include "db_IncomingPhones.h"
#include "db_OutgoingPhones.h"
#include "db_PlimsotKeys.h"
#include "db_Tags.h"
#include "db_UserInterfaces.h"
#include "db_Users.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(UsersLayout, SharedBlocksHaveTheirFixedSizes)
{
    struct {
        const char *block;
        size_t actual;
        size_t expected;
    } const cases[] = {
        {"userInterfaces", sizeof(userinterfaces_tbl_t[USERINTERFACES_RECORDS]), 33u * 104u},
        {"outgoingPhones", sizeof(outgoingphones_tbl_t[OUTGOING_PHONES_RECORDS]), 20u * 20u},
        {"incomingPhones", sizeof(incomingphones_tbl_t[INCOMING_PHONES_RECORDS]), 10u * 20u},
        {"tags", sizeof(tags_tbl_t[TAGS_RECORDS]), 33u * 24u},
        {"users", sizeof(users_tbl_t[USERS_RECORDS]), 33u * 256u},
        {"plimsot key slots", sizeof(plimsotkeys_tbl_t[MAX_PLIMSOT_TAGS]), 10u * 51u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.block;
    }
}

// The headers share record 0 with a tag or user that is never used: writing
// them must stay inside record 0, and record 1 must keep its bytes.
TEST(UsersLayout, HeadersStayInsideRecordZero)
{
    tags_tbl_t tags[TAGS_RECORDS];
    memset(tags, 0xA5, sizeof tags);
    const tags_header_s tagsHeader = {2, 1};
    memcpy(&tags[0], &tagsHeader, sizeof tagsHeader);
    tags_header_s tagsBack;
    memcpy(&tagsBack, &tags[0], sizeof tagsBack);
    EXPECT_EQ(tagsBack.firstFreeTagIndex, 2u);
    EXPECT_EQ(tagsBack.numberOfTags, 1u);
    EXPECT_EQ(static_cast<unsigned char>(tags[0].tag_passcode[0]), 0xA5u);
    EXPECT_EQ(tags[1].tag_serialNumber, UINT64_C(0xA5A5A5A5A5A5A5A5));

    users_tbl_t users[USERS_RECORDS];
    memset(users, 0, sizeof users);
    const users_header_s usersHeader = {7, 3};
    memcpy(&users[0], &usersHeader, sizeof usersHeader);
    users_header_s usersBack;
    memcpy(&usersBack, &users[0], sizeof usersBack);
    EXPECT_EQ(usersBack.currentUserId, 7u);
    EXPECT_EQ(usersBack.numberOfUsers, 3u);
    EXPECT_EQ(users[1].user_id, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&users[1]) % alignof(users_header_s), 0u);
}
