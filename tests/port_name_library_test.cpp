// The built shared objects under other file names: a copy named tivrelN.so opens COM N,
// /dev/ttyS(N-1), and names it in its texts; under any other name it opens its build's port.
// Every port from COM1 to COM16 is a pseudo-terminal of the private /dev (tests/host.h), each
// with a meter that sends a pH of its own, so the reading shows which port was opened.
#include "tests/host.h"
#include "tests/pty.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using std::string;

Pty meters[SerialPortCount];
string skipReason;

// The pH that the meter of COM n sends: 2.25 for COM1, up by 0.25 a port.
double PhOf(int n) { return 2.0 + 0.25 * n; }
string LineOf(int n)
{
    char line[32];
    snprintf(line, sizeof line, "pH  %4.2f   25.0 C\r\n", PhOf(n));
    return line;
}

bool Copy(const string& from, const string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

class LibraryNamedForAPort : public ::testing::Test {
protected:
    string folder;

    static void SetUpTestSuite() { MakePrivateDev(&skipReason); }

    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        char made[] = "/tmp/tivrel-names.XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        folder = made;
    }
    void TearDown() override
    {
        if (!folder.empty())
            ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
    }

    // A library is never loaded unless every port is our pseudo-terminal.
    static void ReadyAll()
    {
        for (int n = 0; n < SerialPortCount; ++n) {
            string why;
            ASSERT_TRUE(ReadyPort(n, &meters[n], &why)) << why;
        }
    }
};

TEST_F(LibraryNamedForAPort, OpensThePortItsFileNameGives)
{
    const struct {
        const char* build;
        const char* name; // relative to the test's folder
        int port;         // COM number
    } cases[] = {
        {TIVREL1_PATH, "tivrel12.so", 12},
        {TIVREL1_PATH, "TIVREL16.SO", 16},
        {TIVREL2_PATH, "tivrel7.so", 7},
        {TIVREL1_PATH, "tivrel10.so", 10},
        {TIVREL1_PATH, "phmetre.so", 1},
        {TIVREL2_PATH, "phmetre.so", 2},
        {TIVREL1_PATH, "tivrel012.so", 1},
        {TIVREL1_PATH, "tivrel12.so.so", 1},
        {TIVREL1_PATH, "tivrel3/x.so", 1},
    };
    ASSERT_EQ(mkdir((folder + "/tivrel3").c_str(), 0755), 0);
    for (const auto& c : cases) {
        const string file = folder + "/" + c.name;
        SCOPED_TRACE(string(c.build) + " as " + c.name);
        ASSERT_NO_FATAL_FAILURE(ReadyAll());
        ASSERT_TRUE(Copy(c.build, file));

        Driver d;
        ASSERT_TRUE(Load(file.c_str(), &d));
        const string number = std::to_string(c.port);
        EXPECT_EQ(string(d.titre()), "phm\xE8tre Handylab2 en Com" + number + ":");
        EXPECT_EQ(string(d.detail()), "DLL pour phm\xE8tre Schott Handylab2 en com" + number +
                                          ":, par Vosquet, le 23 janvier 2003");

        for (int n = 0; n < SerialPortCount; ++n)
            ASSERT_TRUE(SendToPort(meters[n], LineOf(n + 1)));
        EXPECT_EQ(ReadUntil(d, PhOf(c.port)), PhOf(c.port));
        EXPECT_EQ(d.ea(1), 25);
        // No other port was opened: each still holds what its meter sent.
        for (int n = 0; n < SerialPortCount; ++n)
            if (n != c.port - 1)
                EXPECT_GT(WaitUntilQueued(meters[n], 1), 0) << SerialDevices[n];
        Unload(&d);
        EXPECT_EQ(SentByPort(meters[c.port - 1]), "");
        ASSERT_EQ(unlink(file.c_str()), 0);
    }
}

} // namespace
