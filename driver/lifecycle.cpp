#include "driver/lifecycle.h"
#include "driver/build.h"
#include "base/text.h"
#include "driver/measure.h"
#include "serial/link.h"

namespace tivrel {

PortTexts OwnPort;

SELDOM_TEXT(SaidNoPort, ": %S; opening COM%P, the port of this build\n");
SELDOM_TEXT(NotWhole, "name not read whole");
SELDOM_TEXT(NoPortInName, "no port in the file's name");

// The name of the debug lines: the library's by its file name ("tivrel12"), or "tivrel" when
// the name gives no port.
static void NameForSaying(unsigned named)
{
    SayName.length = 0;
    Add(&SayName, LibraryStem);
    if (named != 0)
        AddNumber(&SayName, named);
}

SMALL_CALLS void LibraryStart(const char* ownPath)
{
    ResetMeter();
    const unsigned named = PortOfFileName(ownPath, LibraryExtension);
    const unsigned port = named != 0 ? named : BuildPort;
    OwnPort = TextsOfPort(port);
    NameForSaying(named);
    SayPort = port;
    if (named == 0)
        Say(SaidNoPort, 0, ownPath == nullptr ? NotWhole : NoPortInName);
    SetText(PortName, PortNameCapacity, OwnPort.name);
    SetText(PortMode, PortModeCapacity, BuildPortMode);
    OpenPort();
}

void LibraryStop(bool processEnding)
{
    if (!processEnding)
        ClosePort();
}

} // namespace tivrel
