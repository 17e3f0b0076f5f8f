#include "startup/entry.h"

#include <cstdio>
#include <cstring>

namespace zelk {

int runEntry(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("Zelk 1.3.0\r\n", stdout);
            return 0;
        }
    }
    return 1;
}

}  // namespace zelk
