// Load and unload, against a scripted port.
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "serial/link.h"
#include "tests/fake_port.h"

#include <gtest/gtest.h>
#include <string>

using namespace tivrel;

namespace {

TEST(Lifecycle, LoadOpensTheBuildsPortWithItsMode)
{
    // Reset first, so that the recorded name, mode, timeout and open count describe only this
    // load.
    fakeport::Reset();
    LibraryStart();
    EXPECT_EQ(fakeport::OpenedName(), "Com1:");
    EXPECT_EQ(fakeport::OpenedMode(), "baud=4800 parity=n data=8 stop=1");
    EXPECT_EQ(fakeport::OpenedTimeout(), 1000u);
    EXPECT_EQ(fakeport::Counted().opens, 1u);
    EXPECT_STREQ(titre(), "phm\xE8tre Handylab2 en Com1:");
    EXPECT_STREQ(detail(),
                 "DLL pour phm\xE8tre Schott Handylab2 en com1:, par Vosquet, le 23 janvier 2003");
    // False is the ordinary unload, leaving the library stopped for the next test.
    LibraryStop(false);
}

// The library's own file name chooses the port: its number when it is named for one, the
// build's (COM1 here) otherwise.
TEST(Lifecycle, FileNameChoosesThePort)
{
    const std::string ext = LibraryExtension;
    struct {
        std::string file;
        const char* opened;
        const char* title;
    } cases[] = {
        {"/lab/drivers/tivrel12" + ext, "\\\\.\\COM12", "phm\xE8tre Handylab2 en Com12:"},
        {"/lab/drivers/TIVREL4" + ext, "Com4:", "phm\xE8tre Handylab2 en Com4:"},
        {"/lab/drivers/phmetre" + ext, "Com1:", "phm\xE8tre Handylab2 en Com1:"},
        {"/lab/tivrel12/x" + ext, "Com1:", "phm\xE8tre Handylab2 en Com1:"},
    };
    // Names from COM10 up open through the "\\.\COM" device path and lower ones as "ComN:". The
    // prefix matches in either case, a number in a directory is ignored, and a name without a
    // number falls back to COM1.
    for (const auto& c : cases) {
        fakeport::Reset();
        LibraryStart(c.file.c_str());
        EXPECT_EQ(fakeport::OpenedName(), c.opened) << c.file;
        EXPECT_EQ(fakeport::OpenedMode(), "baud=4800 parity=n data=8 stop=1") << c.file;
        EXPECT_STREQ(titre(), c.title) << c.file;
        // Stopped inside the loop, so each case's load starts afresh.
        LibraryStop(false);
    }
}

TEST(Lifecycle, ProcessEndLeavesThePortToTheSystem)
{
    fakeport::Reset();
    LibraryStart();
    // True means the process is ending: the port is left open, and the close count stays 0.
    LibraryStop(true);
    EXPECT_EQ(fakeport::Counted().closes, 0u);
}

} // namespace
