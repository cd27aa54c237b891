// The constants of one build, compiled once for each port with TIVREL_PORT set to it.
#include "driver/build.h"
#include "serial/mode.h"

#if !defined(TIVREL_PORT) || TIVREL_PORT < BUILD_FIRST_PORT || TIVREL_PORT > BUILD_LAST_PORT
#error "TIVREL_PORT must be the port number of a build, 1 to 9"
#endif

namespace tivrel {

static_assert(ParseMode(BUILD_PORT_MODE).whole, "BUILD_PORT_MODE: a word that is not a setting");

const unsigned BuildPort = TIVREL_PORT;
const char BuildPortMode[] = BUILD_PORT_MODE;

} // namespace tivrel
