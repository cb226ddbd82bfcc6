// libkitcore general helpers: the edition selector.

#include "kitcore.h"

#include <cstdint>

#ifdef KITCORE_TEST_HOOKS
#include <atomic>
#endif

#if !defined(PANEL_EDITION_CODE) || !defined(PANEL_PKG_CODE)
#error "the build must define PANEL_EDITION_CODE and PANEL_PKG_CODE"
#endif

namespace {

constexpr unsigned int kBuildEdition = PANEL_EDITION_CODE;
constexpr unsigned int kBuildPkgCode = PANEL_PKG_CODE;
static_assert(kBuildEdition <= PRODUCT_CODENAME_ZEP, "PANEL_EDITION must be 0 to 3");

#ifdef KITCORE_TEST_HOOKS
// One word holds both "overridden" and the code, so a reader never sees one
// without the other: any value above 32 bits means no override.
constexpr uint64_t kNoOverride = UINT64_MAX;
std::atomic<uint64_t> g_editionOverride{kNoOverride};
#endif

} // namespace

unsigned int getProductCodename()
{
#ifdef KITCORE_TEST_HOOKS
    uint64_t code = g_editionOverride.load();
    if (code != kNoOverride) {
        return static_cast<unsigned int>(code);
    }
#endif
    return kBuildEdition;
}

unsigned int getProductPkgCode()
{
    return kBuildPkgCode;
}

const char *getProductName(unsigned int code)
{
    switch (code) {
    case PRODUCT_CODENAME_QUBP:
        return "Qub+";
    case PRODUCT_CODENAME_HAX:
        return "Hax+";
    case PRODUCT_CODENAME_XEL:
        return "Xel";
    case PRODUCT_CODENAME_ZEP:
        return "Zep";
    default:
        return "Unknown product!";
    }
}

#ifdef KITCORE_TEST_HOOKS
void kitcore_testSetProductCodename(unsigned int code)
{
    g_editionOverride.store(code);
}

void kitcore_testResetProductCodename()
{
    g_editionOverride.store(kNoOverride);
}
#endif
