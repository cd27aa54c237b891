// The port a library opens, told by its own file name, and the texts that name a port. A copy
// of tivrel1.dll named tivrel12.dll opens COM12; a library under any other name opens its
// build's own port. The library, tivprobe and the release checks all go by these functions.
#pragma once
#include "base/hot_path.h"
#include "driver/build.h"

namespace tivrel {

// A library's file name: LibraryStem, the port number, the platform's extension.
constexpr char LibraryStem[] = "tivrel";
#if defined(_WIN32)
constexpr char LibraryExtension[] = ".dll";
#else
constexpr char LibraryExtension[] = ".so";
#endif

// N when the base name of `path` (what follows its last '/' or '\') is LibraryStem, a port
// number N from PORT_FIRST to PORT_LAST with no leading zero, and `extension`, all in any
// case (TIVREL12.DLL gives 12). 0 for any other name or a null path: the build's own port.
SMALL_CALLS unsigned PortOfFileName(const char* path, const char* extension);

// How port n is opened and named.
struct PortTexts {
    char name[16];   // the name it is opened by: "Com1:" to "Com9:", then "\\.\COM10" ...
    char title[40];  // BUILD_TITLE: "phm\xE8tre Handylab2 en Com12:"
    char detail[96]; // BUILD_DETAIL: "DLL pour phm\xE8tre ... en com12:, par ..."
};
SMALL_CALLS PortTexts TextsOfPort(unsigned n);

} // namespace tivrel
