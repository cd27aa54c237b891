// metersim: plays a Schott Handylab 2 pH/mV meter on a pseudo-terminal.
//
// It opens a pseudo-terminal, prints the path of its device end (the end a driver opens as
// its serial port) and writes meter lines to it at the pace of the real line: 4800 baud 8N1
// is ten bits a byte, 480 bytes a second, byte by byte. Everything the device side writes
// back is read and counted (and shown with --watch), so a run can prove that a driver sent
// nothing to the meter.
//
// With --data or --parity, --baud and those are the meter's own settings, and each line comes
// out as a UART set as the reading side set the port would take it: clean when the settings
// match, garbled (deterministically) when they differ.
//
// options.cpp reads the command line, scenarios.cpp makes the lines, uart.cpp garbles them,
// pty.cpp holds the pseudo-terminal and the link; this file paces it all. Between two things
// to do it sleeps: a meter that sends nothing costs no processor time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "options.h"
#include "pty.h"
#include "scenarios.h"
#include "text.h"
#include "uart.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::string;

const Clock::time_point Never = Clock::time_point::max();

volatile std::sig_atomic_t stopSignal = 0;
void OnSignal(int signal) { stopSignal = signal; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
Clock::duration After(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Waits until `wake` (Never: with no time limit) or until the master has something to read or
// a stop signal comes. The signals are blocked everywhere else, so that one coming just
// before the wait still ends it.
int Wait(pollfd* fds, nfds_t n, Clock::time_point wake, const sigset_t& during)
{
    timespec t = {};
    timespec* timeout = nullptr;
    if (wake != Never) {
        auto left = std::max(Clock::duration::zero(), wake - Clock::now());
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        t.tv_sec = time_t(ns / 1000000000);
        t.tv_nsec = long(ns % 1000000000);
        timeout = &t;
    }
    return ppoll(fds, n, timeout, &during);
}

// Settings changes on the device end come with no event: they are looked at this often.
const Clock::duration PollStep = std::chrono::milliseconds(20);

// One run of the meter: its options, its device and where it is in its lines.
struct Run {
    explicit Run(const Options& options) : o(options), meter(o) {}
    Options o;
    Meter meter; // reads o
    int linkHold = -1;
    Pty pty;
    Pty stalePty; // --stale: the device end left open and silent by the unplug
    bool garble = false;
    Format meterFormat = {};
    Clock::duration byteTime = {};
    Clock::time_point start;
    Clock::time_point meterStart; // the scenario's clock: --ramp, --interval, --drop-after
    Clock::time_point end = Never;

    string pending; // bytes of the line on its way
    string pendingSaid;
    long pendingNumber = 0;
    Clock::time_point nextLine, nextByte, nextCheck;
    Clock::time_point slotStart; // start of the current line, or of the current burst
    Clock::time_point lingerEnd = Never;
    Clock::time_point dropAt = Never, backAt = Never;
    Clock::time_point listenFrom; // the device side's writes are watched from then on
    bool sending = true;          // until --count is reached
    bool out = false;             // hung up (--drop-after), until --back-after
    unsigned long sent = 0, received = 0;
    string initialSettings;
    string settings;
    bool started = false;
    string why = "stopped";
    bool failed = false; // stopped because it cannot go on
};

// Blocks the stop signals, which then end only the wait (see Wait), and ignores SIGPIPE;
// `during` is the mask to wait with.
void CatchStops(sigset_t* during)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, during);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void StartSending(Run& r, Clock::time_point now)
{
    r.started = true;
    r.meterStart = r.slotStart = r.nextLine = r.nextByte = now;
    if (r.o.dropAfter >= 0)
        r.dropAt = now + After(r.o.dropAfter);
}

void CutOff(Run& r, const char* how)
{
    if (!r.pending.empty() && r.sending)
        std::printf("line %ld cut off%s: %zu bytes not sent\n", r.pendingNumber, how,
                    r.pending.size());
    r.pending.clear();
}

// The silent meter has none: its next line's time never comes.
bool LinesToCome(const Run& r)
{
    return r.started && r.sending && !r.out && r.o.scenario != "silent";
}

// Makes the device (and the link), prints its path and starts the clocks.
void SetUp(Run& r)
{
    const Options& o = r.o;
    r.linkHold = o.link.empty() ? -1 : HoldLink(o.link);
    string error;
    if (!OpenPty(&r.pty, &error) || (!o.link.empty() && !MakeLink(o.link, r.pty.path, &error)))
        Fail(error);
    r.garble = o.data != 0;
    r.meterFormat = {o.baud, o.data, o.parity};
    std::printf("%s\n", r.pty.path.c_str());

    r.start = Clock::now();
    const double frameBits = r.garble ? 2 + o.data + (o.parity != 'n' ? 1 : 0) : 10;
    r.byteTime = o.baud > 0 ? After(frameBits / double(o.baud)) : Clock::duration(0);
    r.end = o.duration >= 0 ? r.start + After(o.duration) : Never;
    r.meterStart = r.nextLine = r.nextByte = r.nextCheck = r.slotStart = r.listenFrom = r.start;
    r.initialSettings = Settings(r.pty);
    if (!o.waitSetup)
        StartSending(r, r.start);
}

// True when the run is over: a stop signal, --duration or the end of --linger.
bool TimeToStop(Run& r, Clock::time_point now)
{
    if (stopSignal != 0)
        r.why = stopSignal == SIGINT ? "interrupted" : "terminated";
    else if (now >= r.end)
        r.why = "time is up";
    else if (now >= r.lingerEnd)
        r.why = "done";
    else
        return false;
    return true;
}

// The adapter unplugged: the device end hangs up (or, --stale, stays open and silent), the
// link goes.
void Drop(Run& r, Clock::time_point now)
{
    const Options& o = r.o;
    CutOff(r, o.stale ? " by the unplug" : " by the hang-up");
    if (!o.link.empty())
        RemoveLink(o.link, r.pty.path);
    string was = r.pty.path;
    if (o.stale)
        r.stalePty = r.pty;
    else
        ClosePty(&r.pty);
    r.pty = Pty{};
    r.out = true;
    r.dropAt = Never;
    r.backAt = o.backAfter >= 0 ? now + After(o.backAfter) : Never;
    char back[64] = "it stays out";
    if (o.backAfter >= 0)
        std::snprintf(back, sizeof back, "back in %g s", o.backAfter);
    std::printf("drop: %s %s%s; %s\n", was.c_str(),
                o.stale ? "stays open and silent, as an adapter unplugged on a driver that "
                          "does not report it"
                        : "hung up, as an unplugged adapter",
                o.link.empty() ? "" : (", " + o.link + " removed").c_str(), back);
}

// Plugged in again: a new device, under the same link. False when it cannot be made.
bool ComeBack(Run& r, Clock::time_point now)
{
    const Options& o = r.o;
    string error;
    if (!OpenPty(&r.pty, &error) || (!o.link.empty() && !MakeLink(o.link, r.pty.path, &error))) {
        r.why = "cannot come back: " + error;
        r.failed = true;
        return false;
    }
    r.out = false;
    r.backAt = Never;
    if (o.backPh > -1e9)
        r.o.ph = o.backPh; // the meter's own options: the scenario reads them
    r.settings.clear();
    r.nextLine = std::max(r.nextLine, now);
    r.nextByte = now;
    r.listenFrom = now;
    std::printf("back: %s, a new pseudo-terminal%s\n", r.pty.path.c_str(),
                o.link.empty() ? "" : (", " + o.link + " points at it").c_str());
    return true;
}

// --watch: prints the settings of the device end when they have changed.
void ShowSettings(Run& r)
{
    string s = Settings(r.pty);
    if (s != r.settings)
        std::printf("port: %s\n", s.c_str());
    r.settings = s;
}

// Makes the next line, cut (--cut) and garbled as the port takes it, and sets when the one
// after it is due.
void StartLine(Run& r, Clock::time_point now)
{
    const Options& o = r.o;
    Line l = NextLine(r.meter, Seconds(now - r.meterStart));
    r.pending = l.bytes;
    r.pendingSaid = l.said;
    r.pendingNumber = r.meter.line;
    bool last = o.count > 0 && r.meter.line >= o.count;
    if (last && o.cut >= 0 && size_t(o.cut) < r.pending.size()) {
        r.pending.resize(size_t(o.cut));
        r.pendingSaid += ", cut after " + std::to_string(o.cut) + " bytes";
    }
    if (r.garble) {
        Format reader = ReadSide(r.pty);
        if (reader != r.meterFormat) {
            r.pending = Garble(r.pending, r.meterFormat, reader);
            r.pendingSaid += ", garbled: the port is set to " + Shown(reader) +
                             ", the meter sends at " + Shown(r.meterFormat);
        }
    }
    if (o.verbose)
        std::printf("line %ld: %s\n", r.pendingNumber, r.pendingSaid.c_str());
    // A burst is its lines back to back; the pause comes after the last of them.
    bool burst = o.scenario == "burst";
    if (!burst || (r.meter.line - 1) % o.burst == 0)
        r.slotStart = now;
    bool inBurst = burst && r.meter.line % o.burst != 0;
    r.nextLine = inBurst ? now : std::max(now, r.slotStart + After(o.interval));
    if (r.nextByte < now)
        r.nextByte = now;
}

// One byte when the line allows it; all at once when there is no pacing. False when the
// pseudo-terminal takes no more.
bool SendBytes(Run& r, Clock::time_point now)
{
    size_t n = r.o.baud > 0 ? 1 : r.pending.size();
    ssize_t w = write(r.pty.master, r.pending.data(), n);
    if (w > 0) {
        r.pending.erase(0, size_t(w));
        r.sent += (unsigned long)w;
        r.nextByte += r.byteTime * w;
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        r.why = string("cannot write to the pseudo-terminal: ") + std::strerror(errno);
        r.failed = true;
        return false;
    } else {
        r.nextByte = now + std::chrono::milliseconds(5); // the input queue is full
    }
    return true;
}

// --count reached: the last line is out; the port stays open --linger seconds more.
void EndSending(Run& r, Clock::time_point now)
{
    r.sending = false;
    std::printf("done: %ld lines sent, %lu bytes in %.3f s\n", r.meter.line, r.sent,
                Seconds(now - r.meterStart));
    r.lingerEnd = now + After(r.o.linger);
}

// Reads what the device side wrote, and counts it.
void Listen(Run& r)
{
    char buf[512];
    ssize_t got = read(r.pty.master, buf, sizeof buf);
    if (got > 0) {
        r.received += (unsigned long)got;
        if (r.o.watch)
            std::printf("received %zd bytes: \"%s\"\n", got,
                        Escape(string(buf, size_t(got))).c_str());
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // A hang-up or an error that reading does not clear: look again a little later
        // rather than at once.
        r.listenFrom = Clock::now() + PollStep;
    }
}

// Sleeps until the next thing to do, or until the device side writes.
void Sleep(Run& r, Clock::time_point now, const sigset_t& during)
{
    Clock::time_point wake = std::min({r.end, r.lingerEnd, r.dropAt, r.backAt});
    if (!r.out && (r.o.watch || !r.started))
        wake = std::min(wake, now + PollStep);
    if (LinesToCome(r) && r.pending.empty())
        wake = std::min(wake, r.nextLine);
    if (!r.pending.empty())
        wake = std::min(wake, r.nextByte);
    pollfd pfd = {r.pty.master, POLLIN, 0};
    nfds_t watched = !r.out && now >= r.listenFrom ? 1 : 0;
    if (!r.out && !watched)
        wake = std::min(wake, r.listenFrom);
    if (Wait(&pfd, watched, wake, during) > 0 && pfd.revents != 0)
        Listen(r);
}

// The end of the run: the last settings change, the line cut off, the link and the devices
// gone, and the totals. Returns the exit status.
int Finish(Run& r)
{
    if (r.o.watch && !r.out)
        ShowSettings(r); // a change made just before the stop
    CutOff(r, "");
    if (!r.o.link.empty() && !r.out)
        RemoveLink(r.o.link, r.pty.path);
    if (r.stalePty.master >= 0) {
        char buf[512];
        for (ssize_t got; (got = read(r.stalePty.master, buf, sizeof buf)) > 0;)
            r.received += (unsigned long)got; // anything written to it while it was stale
        ClosePty(&r.stalePty);
    }
    std::printf("stop: %s; %ld lines, %lu bytes sent, %lu bytes received\n", r.why.c_str(),
                r.meter.line, r.sent, r.received);
    ClosePty(&r.pty);
    if (r.linkHold >= 0)
        close(r.linkHold);
    return r.failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    Run r(Parse(argc, argv));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    sigset_t during;
    CatchStops(&during);
    SetUp(r);

    for (;;) {
        Clock::time_point now = Clock::now();
        if (TimeToStop(r, now))
            break;
        if (!r.out && now >= r.dropAt)
            Drop(r, now);
        if (r.out && now >= r.backAt && !ComeBack(r, now))
            break;
        if (!r.out && r.o.watch && now >= r.nextCheck) {
            ShowSettings(r);
            r.nextCheck = now + PollStep;
        }
        if (!r.started && Settings(r.pty) != r.initialSettings) {
            StartSending(r, now);
            std::printf("start: the port is set up\n");
        }
        // Start the next line when its time has come and the one before is out.
        if (LinesToCome(r) && r.pending.empty() && now >= r.nextLine)
            StartLine(r, now);
        if (!r.pending.empty() && now >= r.nextByte && !SendBytes(r, now))
            break;
        if (r.sending && r.pending.empty() && r.o.count > 0 && r.meter.line >= r.o.count)
            EndSending(r, now);
        Sleep(r, now, during);
    }
    return Finish(r);
}
