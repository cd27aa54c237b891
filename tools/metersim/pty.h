// metersim's device: the pseudo-terminal the meter writes to, and the --link to it.
#pragma once

#include <string>

#include "uart.h"

struct Pty {
    int master = -1;
    int device = -1; // our own descriptor on the device end
    std::string path;
};

// A new pseudo-terminal, its device end raw at 9600 baud with 2 stop bits; false and `error`
// when the system gives none.
bool OpenPty(Pty* p, std::string* error);

// Closes both ends: a driver that has the device end open sees it hang up.
void ClosePty(Pty* p);

// The format the reading side set on the device end.
Format ReadSide(const Pty& p);

// The settings of the device end in words, as the driver left them.
std::string Settings(const Pty& p);

// Holds `link` for this process (an abstract socket named after its full path), so that a
// second metersim for the same link is refused and told which process has it. Returns the
// socket, held until exit.
int HoldLink(const std::string& link);

// Points `link` at `target`; false and `error` when it cannot, or when something that is not
// a symbolic link is there.
bool MakeLink(const std::string& link, const std::string& target, std::string* error);

// Removes the link if it still points at `target`.
void RemoveLink(const std::string& link, const std::string& target);
