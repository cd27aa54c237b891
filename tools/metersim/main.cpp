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

} // namespace

int main(int argc, char** argv)
{
    Options o = Parse(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    sigset_t stops, during;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, &during);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int linkHold = o.link.empty() ? -1 : HoldLink(o.link);
    Pty pty;
    Pty stalePty; // --stale: the device end left open and silent by the unplug
    string error;
    if (!OpenPty(&pty, &error) || (!o.link.empty() && !MakeLink(o.link, pty.path, &error)))
        Fail(error);
    const bool garble = o.data != 0;
    const Format meterFormat = {o.baud, o.data, o.parity};
    std::printf("%s\n", pty.path.c_str());

    const Clock::time_point start = Clock::now();
    Meter meter(o);
    Clock::time_point meterStart = start; // the scenario's clock: --ramp, --interval, --drop-after
    const double frameBits = garble ? 2 + o.data + (o.parity != 'n' ? 1 : 0) : 10;
    const Clock::duration byteTime =
        o.baud > 0 ? After(frameBits / double(o.baud)) : Clock::duration(0);
    // Settings changes on the device end come with no event: they are looked at this often.
    const Clock::duration pollStep = std::chrono::milliseconds(20);
    const Clock::time_point end = o.duration >= 0 ? start + After(o.duration) : Never;

    string pending; // bytes of the line on its way
    string pendingSaid;
    long pendingNumber = 0;
    Clock::time_point nextLine = start, nextByte = start, nextCheck = start;
    Clock::time_point slotStart = start; // start of the current line, or of the current burst
    Clock::time_point lingerEnd = Never;
    Clock::time_point dropAt = Never, backAt = Never;
    Clock::time_point listenFrom = start; // the device side's writes are watched from then on
    bool sending = true;                  // until --count is reached
    bool out = false;                     // hung up (--drop-after), until --back-after
    unsigned long sent = 0, received = 0;
    const string initialSettings = Settings(pty);
    string settings;
    bool started = false;
    string why = "stopped";
    bool failed = false; // stopped because it cannot go on

    auto startSending = [&](Clock::time_point now) {
        started = true;
        meterStart = slotStart = nextLine = nextByte = now;
        if (o.dropAfter >= 0)
            dropAt = now + After(o.dropAfter);
    };
    auto cutOff = [&](const char* how) {
        if (!pending.empty() && sending)
            std::printf("line %ld cut off%s: %zu bytes not sent\n", pendingNumber, how,
                        pending.size());
        pending.clear();
    };
    // The silent meter has none: its next line's time never comes.
    auto linesToCome = [&] { return started && sending && !out && o.scenario != "silent"; };
    if (!o.waitSetup)
        startSending(start);

    for (;;) {
        Clock::time_point now = Clock::now();
        if (stopSignal != 0) {
            why = stopSignal == SIGINT ? "interrupted" : "terminated";
            break;
        }
        if (now >= end) {
            why = "time is up";
            break;
        }
        if (now >= lingerEnd) {
            why = "done";
            break;
        }

        // The adapter unplugged: the device end hangs up (or, --stale, stays open and silent),
        // the link goes.
        if (!out && now >= dropAt) {
            cutOff(o.stale ? " by the unplug" : " by the hang-up");
            if (!o.link.empty())
                RemoveLink(o.link, pty.path);
            string was = pty.path;
            if (o.stale)
                stalePty = pty;
            else
                ClosePty(&pty);
            pty = Pty{};
            out = true;
            dropAt = Never;
            backAt = o.backAfter >= 0 ? now + After(o.backAfter) : Never;
            char back[64] = "it stays out";
            if (o.backAfter >= 0)
                std::snprintf(back, sizeof back, "back in %g s", o.backAfter);
            std::printf("drop: %s %s%s; %s\n", was.c_str(),
                        o.stale ? "stays open and silent, as an adapter unplugged on a driver that "
                                  "does not report it"
                                : "hung up, as an unplugged adapter",
                        o.link.empty() ? "" : (", " + o.link + " removed").c_str(), back);
        }
        // Plugged in again: a new device, under the same link.
        if (out && now >= backAt) {
            if (!OpenPty(&pty, &error) ||
                (!o.link.empty() && !MakeLink(o.link, pty.path, &error))) {
                why = "cannot come back: " + error;
                failed = true;
                break;
            }
            out = false;
            backAt = Never;
            if (o.backPh > -1e9)
                o.ph = o.backPh; // the meter's own options: the scenario reads them
            settings.clear();
            nextLine = std::max(nextLine, now);
            nextByte = now;
            listenFrom = now;
            std::printf("back: %s, a new pseudo-terminal%s\n", pty.path.c_str(),
                        o.link.empty() ? "" : (", " + o.link + " points at it").c_str());
        }

        if (!out && o.watch && now >= nextCheck) {
            string s = Settings(pty);
            if (s != settings)
                std::printf("port: %s\n", s.c_str());
            settings = s;
            nextCheck = now + pollStep;
        }

        if (!started && Settings(pty) != initialSettings) {
            startSending(now);
            std::printf("start: the port is set up\n");
        }

        // Start the next line when its time has come and the one before is out.
        if (linesToCome() && pending.empty() && now >= nextLine) {
            Line l = NextLine(meter, Seconds(now - meterStart));
            pending = l.bytes;
            pendingSaid = l.said;
            pendingNumber = meter.line;
            bool last = o.count > 0 && meter.line >= o.count;
            if (last && o.cut >= 0 && size_t(o.cut) < pending.size()) {
                pending.resize(size_t(o.cut));
                pendingSaid += ", cut after " + std::to_string(o.cut) + " bytes";
            }
            if (garble) {
                Format reader = ReadSide(pty);
                if (reader != meterFormat) {
                    pending = Garble(pending, meterFormat, reader);
                    pendingSaid += ", garbled: the port is set to " + Shown(reader) +
                                   ", the meter sends at " + Shown(meterFormat);
                }
            }
            if (o.verbose)
                std::printf("line %ld: %s\n", pendingNumber, pendingSaid.c_str());
            // A burst is its lines back to back; the pause comes after the last of them.
            bool burst = o.scenario == "burst";
            if (!burst || (meter.line - 1) % o.burst == 0)
                slotStart = now;
            bool inBurst = burst && meter.line % o.burst != 0;
            nextLine = inBurst ? now : std::max(now, slotStart + After(o.interval));
            if (nextByte < now)
                nextByte = now;
        }

        // One byte when the line allows it; all at once when there is no pacing.
        if (!pending.empty() && now >= nextByte) {
            size_t n = o.baud > 0 ? 1 : pending.size();
            ssize_t w = write(pty.master, pending.data(), n);
            if (w > 0) {
                pending.erase(0, size_t(w));
                sent += (unsigned long)w;
                nextByte += byteTime * w;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                why = string("cannot write to the pseudo-terminal: ") + std::strerror(errno);
                failed = true;
                break;
            } else {
                nextByte = now + std::chrono::milliseconds(5); // the input queue is full
            }
        }
        if (sending && pending.empty() && o.count > 0 && meter.line >= o.count) {
            sending = false;
            std::printf("done: %ld lines sent, %lu bytes in %.3f s\n", meter.line, sent,
                        Seconds(now - meterStart));
            lingerEnd = now + After(o.linger);
        }

        // Sleep until the next thing to do, or until the device side writes.
        Clock::time_point wake = std::min({end, lingerEnd, dropAt, backAt});
        if (!out && (o.watch || !started))
            wake = std::min(wake, now + pollStep);
        if (linesToCome() && pending.empty())
            wake = std::min(wake, nextLine);
        if (!pending.empty())
            wake = std::min(wake, nextByte);
        pollfd pfd = {pty.master, POLLIN, 0};
        nfds_t watched = !out && now >= listenFrom ? 1 : 0;
        if (!out && !watched)
            wake = std::min(wake, listenFrom);
        if (Wait(&pfd, watched, wake, during) > 0 && pfd.revents != 0) {
            char buf[512];
            ssize_t r = read(pty.master, buf, sizeof buf);
            if (r > 0) {
                received += (unsigned long)r;
                if (o.watch)
                    std::printf("received %zd bytes: \"%s\"\n", r,
                                Escape(string(buf, size_t(r))).c_str());
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // A hang-up or an error that reading does not clear: look again a little later
                // rather than at once.
                listenFrom = Clock::now() + pollStep;
            }
        }
    }

    if (o.watch && !out) {
        // A change made just before the stop.
        string s = Settings(pty);
        if (s != settings)
            std::printf("port: %s\n", s.c_str());
    }
    cutOff("");
    if (!o.link.empty() && !out)
        RemoveLink(o.link, pty.path);
    if (stalePty.master >= 0) {
        char buf[512];
        for (ssize_t r; (r = read(stalePty.master, buf, sizeof buf)) > 0;)
            received += (unsigned long)r; // anything written to it while it was stale
        ClosePty(&stalePty);
    }
    std::printf("stop: %s; %ld lines, %lu bytes sent, %lu bytes received\n", why.c_str(),
                meter.line, sent, received);
    ClosePty(&pty);
    if (linkHold >= 0)
        close(linkHold);
    return failed ? 1 : 0;
}
