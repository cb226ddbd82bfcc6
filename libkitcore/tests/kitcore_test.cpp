/*
 * Checks the product code, its name and the package code against values fixed at build time, and
 * checks that threads read the code consistently. Name lookups run over the four known codes and
 * over codes past the table. The thread tests share one helper that counts reads outside two
 * accepted values and is ended by a flag its caller owns. With KITCORE_TEST_HOOKS defined, a
 * fixture also replaces the code at run time and resets it after each test.
 */
#include "kitcore.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const char *const kNames[] = {"Qub+", "Hax+", "Xel", "Zep"};

TEST(EditionSelector, ProductNames)
{
    for (unsigned int code = 0; code < 4; ++code) {
        EXPECT_STREQ(getProductName(code), kNames[code]) << code;
    }
    // 4 is the first code past the table, and 0xFFFFFFFF would turn into -1 in a signed comparison
    // and slip under an upper bound.
    for (unsigned int code : {4u, 255u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(getProductName(code), "Unknown product!") << code;
    }
}

TEST(EditionSelector, BuildConstants)
{
    EXPECT_EQ(getProductCodename(), EXPECTED_EDITION);
    EXPECT_EQ(getProductPkgCode(), EXPECTED_PKG_CODE);
    EXPECT_STREQ(getProductName(getProductCodename()), kNames[EXPECTED_EDITION]);
#if EXPECTED_EDITION == 3u
    EXPECT_STREQ(getProductName(getProductCodename()), "Zep");
    EXPECT_EQ(getProductPkgCode(), 233u);
#endif
}

// Four threads read the code at least 20000 times each and until stop is set;
// returns how many reads gave neither a nor b.
int readsOutside(unsigned int a, unsigned int b, const std::atomic<bool> &stop)
{
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Either condition keeps the loop going: with stop already true a thread makes exactly
            // 20000 reads, otherwise it reads on until the flag is set.
            for (int i = 0; i < 20000 || !stop.load(); ++i) {
                unsigned int code = getProductCodename();
                if (code != a && code != b) {
                    ++bad;
                }
            }
        });
    }
    for (auto &r : readers) {
        r.join();
    }
    return bad.load();
}

TEST(EditionSelector, SameValueInEveryThread)
{
    std::atomic<bool> stop{true};
    EXPECT_EQ(readsOutside(EXPECTED_EDITION, EXPECTED_EDITION, stop), 0);
}

#ifdef KITCORE_TEST_HOOKS
class EditionOverride : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so an override cannot leak into the next test.
    void TearDown() override { kitcore_testResetProductCodename(); }
};

TEST_F(EditionOverride, AnswersTheOverrideUntilReset)
{
    for (unsigned int code = 0; code < 4; ++code) {
        kitcore_testSetProductCodename(code);
        EXPECT_EQ(getProductCodename(), code);
        EXPECT_STREQ(getProductName(getProductCodename()), kNames[code]);
    }
    kitcore_testSetProductCodename(7);
    EXPECT_EQ(getProductCodename(), 7u);
    EXPECT_STREQ(getProductName(getProductCodename()), "Unknown product!");
    EXPECT_EQ(getProductPkgCode(), EXPECTED_PKG_CODE); // the package code is not an edition matter

    kitcore_testResetProductCodename();
    EXPECT_EQ(getProductCodename(), EXPECTED_EDITION);
}

TEST_F(EditionOverride, ThreadsSeeTheOverrideAndNoOtherValueWhileItChanges)
{
    // Must differ from the built edition, or set and reset would be indistinguishable: 1 in
    // general, 2 when the build is edition 1.
    const unsigned int other = EXPECTED_EDITION == 1u ? 2u : 1u;
    kitcore_testSetProductCodename(other);
    std::atomic<bool> stop{true};
    EXPECT_EQ(readsOutside(other, other, stop), 0);

    std::atomic<bool> writing{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // Even steps set and odd ones reset, so the last step, 19999, leaves the built edition
            // in place.
            if (i % 2) {
                kitcore_testResetProductCodename();
            } else {
                kitcore_testSetProductCodename(other);
            }
        }
        // Despite its name the flag turns true when the writer has finished; it is the readers'
        // stop signal.
        writing = true;
    });
    EXPECT_EQ(readsOutside(EXPECTED_EDITION, other, writing), 0);
    writer.join();
}
#endif

} // namespace
