#include "app/DesktopMain.h"

#include <iostream>

int runDesktop(int, char**) {
    std::cerr << "quarvel31: the desktop program is not built yet\n";
    return 1;
}
