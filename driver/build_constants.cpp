// Texts are Windows-1252: \xE8 is the e grave of "phm\xE8tre".
#include "driver/build.h"

#if !defined(TIVREL_PORT) || TIVREL_PORT < 1 || TIVREL_PORT > 9
#error "TIVREL_PORT must be 1 to 9"
#endif

// The port number as a one-character string literal: TIVREL_PORT 5 gives "5".
#define PORT_TEXT(n) #n
#define PORT_DIGIT_OF(n) PORT_TEXT(n)
#define PORT_DIGIT PORT_DIGIT_OF(TIVREL_PORT)

const char BuildPortName[] = "Com" PORT_DIGIT ":";
const char BuildPortMode[] = "baud=4800 parity=n data=8 stop=1";
const char BuildTitle[] = "phm\xE8tre Handylab2 en Com" PORT_DIGIT ":";
const char BuildDetail[] =
    "DLL pour phm\xE8tre Schott Handylab2 en com" PORT_DIGIT ":, par Vosquet, le 23 janvier 2003";
