// The port a library's file name gives, and the names and texts of a port.
#include "driver/port_name.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct NameCase {
    // Each case pairs a file name with the port PortOfFileName must return: the COM number only
    // when "tivrel", a number with no leading zero and the extension make up the whole last path
    // component, so a leading zero, trailing text, 257 or more, or a number on a folder give 0.
    const char* name; // with the extension left to the test: "{}" stands for it
    unsigned port;    // 0: the build's own port
};

const NameCase NameCases[] = {
    {"tivrel1{}", 1},
    {"TIVREL12{}", 12},
    {"tivrel256{}", 256},
    {"TivRel9{}", 9},
    {"C:\\Program Files\\Host\\drivers\\tivrel12{}", 12},
    {"/opt/host/drivers/tivrel30{}", 30},
    {"D:/mixed\\slashes/tivrel7{}", 7},
    {"tivrel0{}", 0},
    {"tivrel257{}", 0},
    {"tivrel1000{}", 0},
    {"tivrel99999999999999999999{}", 0},
    {"tivrel012{}", 0},
    {"tivrel12a{}", 0},
    {"tivrel{}", 0},
    {"tivrel12{}{}", 0},
    {"tivrel12", 0},
    {"tivrel-12{}", 0},
    {"tivrel 12{}", 0},
    {"tivrel12{} ", 0},
    {"xtivrel12{}", 0},
    {"phmetre{}", 0},
    {"tivrel3/x{}", 0},
    {"C:\\labo\\tivrel3\\x{}", 0},
    {"tivrel3{}/", 0},
    {"", 0},
};

// Every "{}" is replaced, so "tivrel12{}{}" becomes "tivrel12.so.so"; each search restarts from
// the front, which ends only because no extension used here holds "{}".
std::string WithExtension(const char* pattern, const std::string& extension)
{
    std::string s = pattern;
    for (size_t at; (at = s.find("{}")) != std::string::npos;)
        s.replace(at, 2, extension);
    return s;
}

TEST(PortName, FileNameGivesThePort)
{
    for (std::string extension : {".dll", ".so", ".DLL", ".So"}) {
        for (const NameCase& c : NameCases) {
            std::string name = WithExtension(c.name, extension);
            // The extension is matched in any case too.
            std::string wanted = extension[1] == 'd' || extension[1] == 'D' ? ".dll" : ".so";
            // The extension passed is always lower case while the name may carry ".DLL" or ".So",
            // so the match must ignore case.
            EXPECT_EQ(PortOfFileName(name.c_str(), wanted.c_str()), c.port) << name;
        }
    }
}

// A name with the other platform's extension gives no port, as does a null name; only the build's
// own LibraryExtension is read.
TEST(PortName, OtherPlatformsExtensionIsNotALibraryName)
{
    EXPECT_EQ(PortOfFileName("tivrel12.so", ".dll"), 0u);
    EXPECT_EQ(PortOfFileName("tivrel12.dll", ".so"), 0u);
    EXPECT_EQ(PortOfFileName(nullptr, ".dll"), 0u);
    EXPECT_EQ(PortOfFileName((std::string("tivrel12") + LibraryExtension).c_str(),
                             LibraryExtension),
              12u);
}

// One port's expected texts: the name the port is opened by, and the title and detail strings
// shown for it.
struct TextCase {
    unsigned port;
    const char* name;
    const char* title;
    const char* detail;
};

// The texts of ports 1 to 9 are those the builds tivrel1 to tivrel9 have always returned.
const TextCase TextCases[] = {
    {1, "Com1:", "phm\xE8tre Handylab2 en Com1:",
     "DLL pour phm\xE8tre Schott Handylab2 en com1:, par Vosquet, le 23 janvier 2003"},
    {2, "Com2:", "phm\xE8tre Handylab2 en Com2:",
     "DLL pour phm\xE8tre Schott Handylab2 en com2:, par Vosquet, le 23 janvier 2003"},
    {9, "Com9:", "phm\xE8tre Handylab2 en Com9:",
     "DLL pour phm\xE8tre Schott Handylab2 en com9:, par Vosquet, le 23 janvier 2003"},
    {10, "\\\\.\\COM10", "phm\xE8tre Handylab2 en Com10:",
     "DLL pour phm\xE8tre Schott Handylab2 en com10:, par Vosquet, le 23 janvier 2003"},
    {12, "\\\\.\\COM12", "phm\xE8tre Handylab2 en Com12:",
     "DLL pour phm\xE8tre Schott Handylab2 en com12:, par Vosquet, le 23 janvier 2003"},
    {256, "\\\\.\\COM256", "phm\xE8tre Handylab2 en Com256:",
     "DLL pour phm\xE8tre Schott Handylab2 en com256:, par Vosquet, le 23 janvier 2003"},
};

// Ports below 10 are named "ComN:", 10 and above "\\.\COMN", while the title and detail say
// "ComN:" / "comN:" in both cases.
TEST(PortName, TextsNameThePort)
{
    for (const TextCase& c : TextCases) {
        PortTexts t = TextsOfPort(c.port);
        EXPECT_STREQ(t.name, c.name) << c.port;
        EXPECT_STREQ(t.title, c.title) << c.port;
        EXPECT_STREQ(t.detail, c.detail) << c.port;
    }
}

TEST(PortName, EveryPortIsReachedByItsFileName)
{
    // The bounds are inclusive, so both PORT_FIRST and PORT_LAST must parse back to themselves.
    for (unsigned n = PORT_FIRST; n <= PORT_LAST; ++n) {
        std::string file = "tivrel" + std::to_string(n) + ".dll";
        EXPECT_EQ(PortOfFileName(file.c_str(), ".dll"), n) << file;
    }
}

} // namespace
