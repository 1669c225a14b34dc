// Headless commands: the same windows, driven on the offscreen platform.
#include <cstdio>

#include "app/commandline.h"

int RunHeadless(const CommandLine&) {
    std::fprintf(stderr, "tarnix: evaluate is not available yet\n");
    return kExitFailure;
}
