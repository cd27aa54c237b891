#include "driver/build.h"

#if !defined(TIVREL_PORT) || TIVREL_PORT < BUILD_FIRST_PORT || TIVREL_PORT > BUILD_LAST_PORT
#error "TIVREL_PORT must be the port number of a build, 1 to 9"
#endif

// The port number as a string literal: TIVREL_PORT 5 gives "5".
#define PORT_TEXT(n) #n
#define PORT_DIGIT_OF(n) PORT_TEXT(n)
#define PORT_DIGIT PORT_DIGIT_OF(TIVREL_PORT)

const char BuildPortName[] = BUILD_PORT_NAME(PORT_DIGIT);
const char BuildPortMode[] = BUILD_PORT_MODE;
const char BuildTitle[] = BUILD_TITLE(PORT_DIGIT);
const char BuildDetail[] = BUILD_DETAIL(PORT_DIGIT);
