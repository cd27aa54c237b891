// What distinguishes the builds tivrel1 to tivrel9: the port each one opens, its settings and
// the texts that name it, and the ports a library may be named for. This is the one place for
// them. Each build is linked with its own port number (build_constants.cpp compiled with
// TIVREL_PORT set to 1 to 9); driver/port_name.cpp forms the port's open name and texts from
// the patterns below; the build (cmake/builds.cmake) takes the texts of the version resources
// from here, and scripts/check-release.py what it checks. Those two read the #define lines
// themselves: keep each on one line, in this form.
//
// N is a port number as a string literal ("4"). Texts are Windows-1252: \xE8 is the e grave of
// "phm\xE8tre".
#pragma once

// The builds: tivrel1 to tivrel9. The first BUILD_LAST_MAIN_PORT of them are the main ones, at
// the top of the dist folder and of the archives; the others are in BUILD_EXTRA_FOLDER.
#define BUILD_FIRST_PORT 1
#define BUILD_LAST_PORT 9
#define BUILD_LAST_MAIN_PORT 2
#define BUILD_EXTRA_FOLDER "COM3-COM9"

// The ports that exist, COM1 to COM256: a library named tivrelN opens COM N. Windows opens
// COM1 to COM9 by the name "ComN:", the ports above only by their device name "\\.\COMN".
#define PORT_FIRST 1
#define PORT_LAST 256
#define PORT_LAST_SHORT_NAME 9

#define BUILD_PORT_NAME(N) "Com" N ":"
#define PORT_DEVICE_NAME(N) "\\\\.\\COM" N
#define BUILD_PORT_MODE "baud=4800 parity=n data=8 stop=1"
#define BUILD_TITLE(N) "phm\xE8tre Handylab2 en Com" N ":"
#define BUILD_DETAIL(N)                                                                            \
    "DLL pour phm\xE8tre Schott Handylab2 en com" N ":, par Vosquet, le 23 janvier 2003"

extern const unsigned BuildPort;   // the port of this build: 1 for tivrel1 ... 9 for tivrel9
extern const char BuildPortMode[]; // BUILD_PORT_MODE
