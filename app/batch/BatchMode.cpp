#include "app/batch/BatchMode.h"

#include <cstring>
#include <iostream>

bool isBatchInvocation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--publish") || !std::strcmp(argv[i], "--help") ||
            !std::strcmp(argv[i], "--version")) {
            return true;
        }
    }
    return false;
}

int runBatch(int, char**) {
    std::cerr << "quarvel31: batch mode is not built yet\n";
    return 2;
}
