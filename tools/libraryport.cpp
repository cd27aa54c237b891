// libraryport EXTENSION FILE...: for each FILE, one line "N<TAB>NAME<TAB>TITLE<TAB>DETAIL": the
// port that a library file of that name opens (tivrel12.dll: 12) with the name it opens it by
// and its texts (Windows-1252 bytes), or "0" when the name gives no port and the library keeps
// its build's own. EXTENSION is the libraries' extension: .dll or .so. The release checks ask
// it, so that they go by the library's own rule and texts rather than a copy of them.
#include "driver/port_name.h"

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: libraryport .dll|.so FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const unsigned port = PortOfFileName(argv[i], argv[1]);
        if (port == 0) {
            printf("0\n");
            continue;
        }
        const PortTexts t = TextsOfPort(port);
        printf("%u\t%s\t%s\t%s\n", port, t.name, t.title, t.detail);
    }
    return 0;
}
