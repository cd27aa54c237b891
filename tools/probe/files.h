// The files tivprobe writes: never one that is there already, never a device, and a chart put
// in place whole.
#pragma once

#include <cstdio>
#include <string>

// Whether `path` names a device of Windows rather than a file: its last part is CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1 to COM9 or LPT1 to LPT9 (the digits ¹ ² ³ too), in any case, with
// or without an extension, as Windows reads it (spaces before the extension do not count); or
// it is a path of the device namespace (\\.\COM1). `device` is then the device's name.
bool WindowsDeviceName(const std::string& path, std::string* device);

// `path` itself when nothing of that name is there; else the first free name beside it:
// "run.csv" gives "run-2.csv", "run-3.csv"... The file is created, so that nothing else takes
// the name; `used` is its name. nullptr when none could be made.
FILE* CreateBeside(const std::string& path, std::string* used);

// Writes `text` to a temporary file of a free name beside `path` (created new: never one that
// is there, nor the target of a link) and puts it in place of `path`; on failure, no
// temporary file is left.
bool WriteWhole(const std::string& path, const std::string& text);

// Where the library named `name`, which is not there, may be: the folder of the libraries for
// COM3 to COM9 beside it ("COM3-COM9\tivrel4.dll"); empty when it is not there either.
std::string LibraryElsewhere(const std::string& name);

// Whether `path` is an existing regular file: opened without waiting on it (a pipe, a folder, a
// device is refused). False with the reason.
bool RegularFile(const std::string& path, std::string* why);

// The library named `name`: its absolute path (AbsolutePath), once it is known to be a regular
// file, before anything reads or loads it. False with the reason.
bool LibraryFile(const std::string& name, std::string* full, std::string* why);
