// The verdict on a port, and the exit statuses of tivprobe.
#pragma once

// What --check and --scan say of a port.
enum Verdict {
    Found,           // the meter's lines arrive and the library reads a value from each
    Absent,          // no such port, or not a serial device
    Lost,            // the port went away while the probe listened (an adapter unplugged)
    Busy,            // another program has it, or access is denied
    Silent,          // nothing arrived, or only part of a line
    Garbled,         // bytes that are not text: other serial settings
    OtherLayout,     // text lines in another layout than the meter's
    UnreadableValue, // lines in the meter's layout whose value the library cannot read
};

// How tivprobe ends, for scripts (listed in --help).
enum class Status {
    Done = 0,             // polling done; --check, --scan: the meter's lines read
    WrongUse = 1,         // a wrong option or file name
    LibraryFailed = 2,    // the library cannot be loaded (or, with --check, read)
    ExportMissing = 3,    // the library lacks an export: not a tivrel library
    DeviceNotPut = 4,     // Linux: the device cannot be put in place of the port
    NoPort = 5,           // Absent and Lost
    PortBusy = 6,         // Busy
    NothingReceived = 7,  // Silent
    NotText = 8,          // Garbled
    OtherText = 9,        // OtherLayout
    ValueUnreadable = 10, // UnreadableValue
    WriteFailed = 11,     // polling: a reading did not reach the CSV or SVG file
    NotMade = 12,         // --make-driver: no file made
    Driver64 = 13,        // --check, --scan: the meter's lines read, but the driver file is
                          // 64-bit, which the acquisition program (32-bit) cannot load; and
                          // a 64-bit driver given to the 32-bit tivprobe
};

constexpr Status StatusOf(Verdict v)
{
    switch (v) {
    case Found: return Status::Done;
    case Absent:
    case Lost: return Status::NoPort;
    case Busy: return Status::PortBusy;
    case Silent: return Status::NothingReceived;
    case Garbled: return Status::NotText;
    case OtherLayout: return Status::OtherText;
    case UnreadableValue: return Status::ValueUnreadable;
    }
    return Status::NoPort;
}

constexpr int ExitCode(Status s) { return int(s); }
