#include "app/DesktopMain.h"

#include "app/CQuarvel31App.h"

int runDesktop(int argc, char** argv) {
    CQuarvel31App app(argc, argv);
    if (!app.initInstance()) {
        return 1;
    }
    return app.exec();
}
