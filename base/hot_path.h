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
// Code that runs seldom (load, the debug lines): on 32-bit x86, its arguments in registers,
// which makes each call a few bytes shorter; the 32-bit DLL must stay within 16 KiB.
#if defined(__i386__)
#define SMALL_CALLS __attribute__((regparm(3)))
#else
#define SMALL_CALLS
#endif
// A text of the debug lines, kept in .data: in the 32-bit DLL, .data has room for them within
// its last 512-byte block, and .rdata has not, and one block more would take the DLL past
// 16 KiB.
#define SELDOM_TEXT(name, text) static char name[] = text
