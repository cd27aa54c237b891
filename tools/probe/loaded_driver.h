// A driver library as a host holds it: the loaded library and the four calls that show its
// texts and readings. tivprobe's poll, the tests' host (tests/host.h) and the Wine tests'
// scripted host (tests/wine/hostcheck.cpp) hold a library so. Standard headers only: the Wine
// host includes it in a program of its own.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TIV_STDCALL __stdcall
#else
#define TIV_STDCALL
#endif

// On Windows the calls are resolved from the stdcall forms (stdtitre, stddetail, stdead,
// stdnea), plain __stdcall on 32-bit Windows unlike the register-convention titre, ead, ...;
// on Linux every form is a plain C function.
struct LoadedDriver {
    void* handle = nullptr;
    const char*(TIV_STDCALL* titre)() = nullptr;      // the library's title
    const char*(TIV_STDCALL* detail)() = nullptr;     // its description
    double(TIV_STDCALL* ead)(int32_t) = nullptr;      // a channel's value
    const char*(TIV_STDCALL* nea)(int32_t) = nullptr; // a channel's label
};
