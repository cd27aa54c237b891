#include "driver/lifecycle.h"
#include "driver/build.h"
#include "base/text.h"
#include "driver/measure.h"
#include "serial/ucommw32.h"

PortTexts OwnPort;

void LibraryStart(const char* ownPath)
{
    ResetMeter();
    const unsigned named = PortOfFileName(ownPath, LibraryExtension);
    OwnPort = TextsOfPort(named != 0 ? named : BuildPort);
    SetText(PortName, PortNameCapacity, OwnPort.name);
    SetText(PortMode, PortModeCapacity, BuildPortMode);
    OpenPort();
}

void LibraryStop(bool processEnding)
{
    if (!processEnding)
        ClosePort();
}
