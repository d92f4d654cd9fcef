// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DesktopMain.h"

#include "app/CQuarvel31App.h"
#include "platform/SecretServiceKeyRing.h"

int runDesktop(int argc, char** argv) {
    DesktopOptions options;
    options.keyRing = &SecretServiceKeyRing::instance();
    CQuarvel31App app(argc, argv, options);
    // initInstance has already shown its message when it returns false, so only the exit status is
    // left to give.
    if (!app.initInstance()) {
        return 1;
    }
    return app.exec();
}
