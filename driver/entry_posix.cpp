// Entry points of the shared object: run at dlopen and at dlclose (or process exit).
#include "driver/lifecycle.h"

#include <dlfcn.h>

// The file this library was loaded from names its port (tivrel12.so); when the loader cannot
// say, the build's own port.
__attribute__((constructor)) static void Load()
{
    Dl_info self = {};
    const bool known = dladdr(reinterpret_cast<void*>(&Load), &self) != 0;
    LibraryStart(known ? self.dli_fname : nullptr);
}

// A destructor cannot tell dlclose from exit; closing the descriptor is harmless in both.
__attribute__((destructor)) static void Unload() { LibraryStop(false); }
