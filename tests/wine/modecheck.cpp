// modecheck: a mode string read by Windows' BuildCommDCBA, which sets up the drivers' ports on
// Windows, and by serial/mode.h, which the POSIX seam sets up a tty with and tivprobe takes the
// drivers' settings from: both must read the same speed, parity, data bits and stop bits. The
// strings are the builds' own and those that tivprobe's --check tries (every speed it tries,
// 8N1, 7E1, 7O1), in other cases and orders too: each names all four settings, as every string
// the drivers and tivprobe hand over does (without stop=, BuildCommDCBA sets one stop bit,
// where a tty keeps its own). Prints "ok MODE" or "FAIL MODE: ..." for each; exits 1 when one
// fails.
#include <windows.h>

#include <cstdio>
#include <string>

#include "driver/build.h"
#include "serial/mode.h"

namespace {

using std::string;

// What BuildCommDCBA makes of a DCB with these settings when the string does not name them.
constexpr DWORD UnnamedBaud = 110;
constexpr BYTE UnnamedParity = MARKPARITY, UnnamedData = 6, UnnamedStop = ONE5STOPBITS;

BYTE ParityOf(char p) { return p == 'e' ? EVENPARITY : p == 'o' ? ODDPARITY : NOPARITY; }

// "" when both read `mode` alike, else what differs.
string Differences(const char* mode)
{
    const tivrel::SerialMode m = tivrel::ParseMode(mode);
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = UnnamedBaud;
    dcb.Parity = UnnamedParity;
    dcb.ByteSize = UnnamedData;
    dcb.StopBits = UnnamedStop;
    if (!BuildCommDCBA(mode, &dcb))
        return m.whole ? "BuildCommDCBA refuses it, serial/mode.h reads it whole" : "";
    string d;
    auto compare = [&d](const char* what, unsigned long windows, unsigned long ours) {
        if (windows != ours)
            d += string(" ") + what + ": BuildCommDCBA " + std::to_string(windows) +
                 ", serial/mode.h " + std::to_string(ours) + ";";
    };
    if (!m.whole)
        d += " serial/mode.h does not read it whole;";
    compare("baud", dcb.BaudRate, m.baud != 0 ? m.baud : UnnamedBaud);
    compare("parity", dcb.Parity, m.parity != '\0' ? ParityOf(m.parity) : UnnamedParity);
    compare("data bits", dcb.ByteSize, m.data != 0 ? m.data : UnnamedData);
    compare("stop bits", dcb.StopBits,
            m.stop == 0   ? UnnamedStop
            : m.stop == 2 ? TWOSTOPBITS
                          : ONESTOPBIT);
    return d;
}

} // namespace

int main()
{
    static_assert(tivrel::ParseMode(BUILD_PORT_MODE).whole, "the builds' mode string");
    const string modes[] = {BUILD_PORT_MODE, "BAUD=19200 PARITY=E DATA=7 STOP=2",
                            "stop=1 data=7 parity=o baud=2400"};
    bool failed = false;
    auto check = [&failed](const string& mode) {
        const string d = Differences(mode.c_str());
        printf("%s %s%s%s\n", d.empty() ? "ok" : "FAIL", mode.c_str(), d.empty() ? "" : ":",
               d.c_str());
        failed = failed || !d.empty();
    };
    for (const string& mode : modes)
        check(mode);
    for (unsigned baud : {1200, 2400, 4800, 9600, 19200})
        for (const char* format : {"parity=n data=8", "parity=e data=7", "parity=o data=7"})
            check("baud=" + std::to_string(baud) + " " + format + " stop=1");
    return failed ? 1 : 0;
}
