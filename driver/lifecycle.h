// Load and unload of the library, called from the platform's entry point.
#pragma once
#include "base/hot_path.h"
#include "driver/port_name.h"

namespace tivrel {

// The port this library opens, by name, and its texts (returned by titre and detail): the
// port that the library's file name gives (tivrel12.dll: COM12), else the build's own. Set
// at load.
extern PortTexts OwnPort;

// At load: meter state to its start values, the port of the library's file `ownPath` (null:
// the build's port) and the build's settings, open the port. Nothing here can fail the load.
SMALL_CALLS void LibraryStart(const char* ownPath = nullptr);

// At unload. When the library is being unloaded from a running process the port is closed,
// so that loading the library again can open it; when the whole process is ending the
// operating system releases it.
void LibraryStop(bool processEnding);

} // namespace tivrel
