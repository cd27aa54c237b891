// What distinguishes the builds tivrel1 to tivrel9: the port each one opens, its settings and
// the texts that name it. This is the one place for them. Each build is linked with its own
// copy of the constants below (build_constants.cpp compiled with TIVREL_PORT set to 1 to 9);
// tivprobe takes from here which port a build opens and how; the build (cmake/builds.cmake)
// takes the texts of the version resources from here, and scripts/check-release.py what it
// checks. Those two read the #define lines themselves: keep each on one line, in this form.
//
// N is the port number of a build as a string literal ("4"). Texts are Windows-1252: \xE8 is
// the e grave of "phm\xE8tre".
#pragma once

#define BUILD_FIRST_PORT 1
#define BUILD_LAST_PORT 9
#define BUILD_PORT_NAME(N) "Com" N ":"
#define BUILD_PORT_MODE "baud=4800 parity=n data=8 stop=1"
#define BUILD_TITLE(N) "phm\xE8tre Handylab2 en Com" N ":"
#define BUILD_DETAIL(N)                                                                            \
    "DLL pour phm\xE8tre Schott Handylab2 en com" N ":, par Vosquet, le 23 janvier 2003"

extern const char BuildPortName[]; // BUILD_PORT_NAME of this build: "Com1:" ... "Com9:"
extern const char BuildPortMode[]; // BUILD_PORT_MODE
extern const char BuildTitle[];    // BUILD_TITLE of this build, returned by titre
extern const char BuildDetail[];   // BUILD_DETAIL of this build, returned by detail
