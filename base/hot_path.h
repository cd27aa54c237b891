// Marks for the code on the path of every poll of the port (ea(0) with nothing waiting).
#pragma once

// A function on the path of every poll. The compiler gives hot functions a section of their
// own, so that a poll touches as few code pages as possible after the port query's system call.
#define POLL_PATH __attribute__((hot))
// An export that polls the port: the poll path is inlined into it, so that the port query's
// system call returns straight into the export's own frame. Where the kernel refills the
// return-stack buffer at every system-call exit, each return above the query would be
// mispredicted.
#define POLL_ENTRY __attribute__((hot, flatten))
// Work that a poll does only when bytes arrived: kept out of line, out of the exports.
#define NOINLINE __attribute__((noinline))
