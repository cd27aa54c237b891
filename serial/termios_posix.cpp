// The POSIX serial settings shared by the library and the tools: the one table of speeds and
// the raw set-up.
#include "serial/port_posix.h"

namespace tivrel {

namespace {

// Pairs a numeric baud rate with its termios speed constant; both lookups below scan the table
// linearly.
struct Speed {
    unsigned long baud;
    speed_t code;
};

const Speed speeds[] = {{50, B50},         {75, B75},        {110, B110},     {134, B134},
                        {150, B150},       {200, B200},      {300, B300},     {600, B600},
                        {1200, B1200},     {1800, B1800},    {2400, B2400},   {4800, B4800},
                        {9600, B9600},     {19200, B19200},  {38400, B38400}, {57600, B57600},
                        {115200, B115200}, {230400, B230400}};

} // namespace

bool SetSpeed(termios* t, unsigned long baud)
{
    for (const Speed& s : speeds) {
        if (s.baud == baud) {
            // Input and output get the same code; a baud not listed, such as 14400, leaves t
            // untouched and returns false.
            cfsetispeed(t, s.code);
            cfsetospeed(t, s.code);
            return true;
        }
    }
    return false;
}

unsigned long SpeedBaud(speed_t code)
{
    for (const Speed& s : speeds)
        if (s.code == code)
            return s.baud;
    // A code with no row, such as B0, gives 0.
    return 0;
}

void SetRaw(termios* t)
{
    cfmakeraw(t);
    t->c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t->c_oflag &= ~tcflag_t(OPOST);
    t->c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    // Clearing CSIZE before setting CS8 gives 8 data bits, no parity, one stop bit and no hardware
    // flow control.
    t->c_cflag &= ~tcflag_t(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
    // CLOCAL ignores modem control lines and CREAD enables the receiver.
    t->c_cflag |= CLOCAL | CREAD | CS8;
}

} // namespace tivrel
