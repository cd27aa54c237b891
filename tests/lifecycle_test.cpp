// Load and unload, against a scripted port.
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "serial/ucommw32.h"
#include "tests/fake_port.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Lifecycle, LoadOpensTheBuildsPortWithItsMode)
{
    fakeport::Reset();
    LibraryStart();
    EXPECT_EQ(fakeport::OpenedName(), "Com1:");
    EXPECT_EQ(fakeport::OpenedMode(), "baud=4800 parity=n data=8 stop=1");
    EXPECT_EQ(fakeport::OpenedTimeout(), 1000u);
    EXPECT_EQ(fakeport::Counted().opens, 1u);
    EXPECT_STREQ(titre(), "phm\xE8tre Handylab2 en Com1:");
    EXPECT_STREQ(detail(),
                 "DLL pour phm\xE8tre Schott Handylab2 en com1:, par Vosquet, le 23 janvier 2003");
    LibraryStop(false);
}

TEST(Lifecycle, ProcessEndLeavesThePortToTheSystem)
{
    fakeport::Reset();
    LibraryStart();
    LibraryStop(true);
    EXPECT_EQ(fakeport::Counted().closes, 0u);
}

} // namespace
