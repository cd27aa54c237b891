#include "driver/build.h"

#if !defined(TIVREL_PORT) || TIVREL_PORT < BUILD_FIRST_PORT || TIVREL_PORT > BUILD_LAST_PORT
#error "TIVREL_PORT must be the port number of a build, 1 to 9"
#endif

const unsigned BuildPort = TIVREL_PORT;
const char BuildPortMode[] = BUILD_PORT_MODE;
